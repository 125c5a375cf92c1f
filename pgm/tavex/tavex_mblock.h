// The sector meta-block: one sector of an array block, with the sector's
// own sub-generator and its configuration-network position.
#pragma once
#include "tavex_util.h"

class TAVEX_IGEN;
class TAVEX_GEN;
class TAVEX_BLOCK;
class TAVEX_EBLOCK;

class TAVEX_API TAVEX_IMBLOCK {
 public:
  virtual ~TAVEX_IMBLOCK();
  virtual TAVEX_IGEN* get_generator() = 0;
  virtual void* get_parent_block() = 0;
};

class TAVEX_API TAVEX_MBLOCK : public TAVEX_IMBLOCK {
 public:
  // Creates the sector's sub-generator through the generator factory; the
  // array block then links the sub-generator back to this sector.
  TAVEX_MBLOCK(int x, int y, void* parent);
  ~TAVEX_MBLOCK() override;
  TAVEX_MBLOCK(const TAVEX_MBLOCK&) = delete;
  TAVEX_MBLOCK& operator=(const TAVEX_MBLOCK&) = delete;

  TAVEX_IGEN* get_generator() override { return m_generator; }
  void* get_parent_block() override { return m_parent; }

  TAVEX_IGEN* m_generator = nullptr;  // owned
  void* m_parent = nullptr;           // the array block (TAVEX_EBLOCK)
  DWORD m_x = 0;                      // grid column, then CNOC x after init_sectors
  DWORD m_y = 0;                      // grid row, then CNOC y after init_sectors
  BYTE m_own_cnoc_target = 0;
};

// The walk from a sector's block to the array that owns the sector, shared
// by the frame managers and the block groups.

// The sector of the block's generator; null for a block of the host's own
// generator (or of none).
TAVEX_MBLOCK* tavex_block_sector(TAVEX_BLOCK* block);
// The array block that owns `sector`; null without a sector or when its
// parent is not an array block.
TAVEX_EBLOCK* tavex_sector_array(const TAVEX_MBLOCK* sector);
// The generator of the array block that owns the block's sector; null when
// any step of the walk is missing.
TAVEX_GEN* tavex_array_generator(TAVEX_BLOCK* block);
