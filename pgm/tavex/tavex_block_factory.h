// The process-wide factory of stand-alone blocks: settings blocks bound to no
// generator and data blocks bound to a generator of the caller's choice.
#pragma once
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_sblock.h"

class TAVEX_API TAVEX_IBLOCK_FACTORY {
 public:
  virtual ~TAVEX_IBLOCK_FACTORY();
  // A settings block of length_words 32-bit words (no generator, so 32-bit
  // configuration words), filled with 0xFF when init_one. The caller owns it.
  virtual TAVEX_SBLOCK* create_sblock(unsigned int block_type, bool crc, unsigned int length_words,
                                      bool init_one) = 0;
  // A data block of `parent`, which must not be null; it is not entered into
  // the generator's registry. The caller owns it.
  virtual TAVEX_DBLOCK* create_dblock(unsigned int block_type, TAVEX_GEN* parent) = 0;
};

class TAVEX_BLOCK_FACTORY : public TAVEX_IBLOCK_FACTORY {
 public:
  TAVEX_BLOCK_FACTORY() = default;
  TAVEX_BLOCK_FACTORY(const TAVEX_BLOCK_FACTORY&) = delete;
  TAVEX_BLOCK_FACTORY& operator=(const TAVEX_BLOCK_FACTORY&) = delete;
  // Clears the singleton, so the next tavex_get_block_factory makes a new one.
  ~TAVEX_BLOCK_FACTORY() override;
  TAVEX_SBLOCK* create_sblock(unsigned int block_type, bool crc, unsigned int length_words,
                              bool init_one) override;
  TAVEX_DBLOCK* create_dblock(unsigned int block_type, TAVEX_GEN* parent) override;
};

// The process-wide block factory, created on first use (no lock).
TAVEX_API TAVEX_IBLOCK_FACTORY* tavex_get_block_factory();
