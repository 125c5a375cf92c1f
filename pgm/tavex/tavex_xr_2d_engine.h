// 2D prediction engine of one sector CRAM or ERAM data block. Only the parts
// that data blocks and the generator reach exist so far; prediction itself is
// not available yet.
#pragma once
#include <vector>

#include "host_types.h"
#include "tavex_util.h"

class TAVEX_DBLOCK;

class TAVEX_API TAVEX_XR_2D_ENGINE {
 public:
  // A null block with is_sector true is the generator's merged engine.
  TAVEX_XR_2D_ENGINE(TAVEX_DBLOCK* block, bool is_sector);
  TAVEX_XR_2D_ENGINE(const TAVEX_XR_2D_ENGINE&) = delete;
  TAVEX_XR_2D_ENGINE& operator=(const TAVEX_XR_2D_ENGINE&) = delete;
  virtual ~TAVEX_XR_2D_ENGINE();

  // Hashes every cell of every row of the block's frames.
  void hash_ip_rows();
  // Clears the block's pointer to this engine without deleting anything.
  void detach_from_block();

  TAVEX_DBLOCK* m_blk;  // borrowed; null for the merged engine
  // Per row: a marker row << 16 | 0xFFFF, then the byte ranges of the row's
  // frames still sent, each start << 16 | end (end exclusive).
  std::vector<DWORD> m_runs;
  bool m_is_sector;
};
