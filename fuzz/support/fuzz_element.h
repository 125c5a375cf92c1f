// An element of an array for the peripheral fuzz targets: a host generator
// holding the sample's CNOC and CNT header layouts and an array block of one
// element, whose generator takes the block under test. Also a reader of the
// fuzz input.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"

namespace tavex_fuzz {

// Reads the input front to back; bytes past its end read as 0.
struct READER {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  DWORD byte() { return at < size ? data[at++] : 0; }
  DWORD u16() { return byte() | byte() << 8; }
  DWORD u32() { return u16() | u16() << 16; }
};

struct ELEMENT {
  NPCF_DEVICE_INFO device{NPCF_DEVICE_XR_FAKE};
  NPCF_DYN_DATA cnoc{NPCF_DYN_DATA_CNOC_HEADER, 0, 0, 32};
  NPCF_DYN_DATA cnt{NPCF_DYN_DATA_CNT_HEADER, 0, 0, 64};
  TAVEX_GEN top;
  TAVEX_EBLOCK array;
  TAVEX_MBLOCK mblock;
  TAVEX_GEN* gen = nullptr;

  ELEMENT(DWORD array_type, int x, int y) : array(array_type, &top), mblock(x, y, &array) {
    top.test_set_config_width(32);
    gen = dynamic_cast<TAVEX_GEN*>(mblock.get_generator());
    gen->set_parent_mblock(&mblock);
    gen->test_set_config_width(32);
    for (const auto& f : {std::array<DWORD, 3>{NPCF_OB_DATA_CNOC_HDR_X, 0, 6},
                          {NPCF_OB_DATA_CNOC_HDR_Y, 6, 6},
                          {NPCF_OB_DATA_CNOC_HDR_LEN, 12, 14},
                          {NPCF_OB_DATA_CNOC_HDR_MSG_TYPE, 26, 2},
                          {NPCF_OB_DATA_CNOC_HDR_SRC, 28, 4}})
      cnoc.add_ob(f[0], f[1], f[2]);
    for (const auto& f : {std::array<DWORD, 3>{NPCF_OB_DATA_CNT_HDR_WRITE_OP, 0, 4},
                          {NPCF_OB_DATA_CNT_HDR_AREG, 4, 4},
                          {NPCF_OB_DATA_CNT_HDR_LEN, 8, 16},
                          {NPCF_OB_DATA_CNT_HDR_RSVD, 24, 8},
                          {NPCF_OB_DATA_CNT_HDR_OFFSET, 32, 32}})
      cnt.add_ob(f[0], f[1], f[2]);
    add_header(NPCF_BLOCK_CNOC_HEADER, 1, &cnoc);
    add_header(NPCF_BLOCK_CNT_HEADER, 2, &cnt);
  }
  void add_header(DWORD type, DWORD words, NPCF_DYN_DATA* dyn) {
    auto* block = new TAVEX_SBLOCK(type, false, words, false, &top);
    block->set_dyn_values({dyn});
    top.test_add_block(block, type);
  }
};

}  // namespace tavex_fuzz
