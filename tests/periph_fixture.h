// A sector for the peripheral frame-manager tests: a host generator with a
// "SECTOR_ARRAY" array block and one meta-block, whose sub-generator holds the
// CNOC and CNT header blocks (the sample family's layouts), the data block
// under test and whatever settings blocks a test adds. Header fields are read
// back through their option layouts.
#pragma once
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_periph_common.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace periph_test {

struct SECTOR_OPTIONS {
  bool mblock = true;  // false: the block's generator is the host's own
  DWORD x = 3;
  DWORD y = 1;
  bool cnoc_header = true;
  bool cnt_header = true;
  // The header blocks in the generator that owns the array (where the
  // register-bus managers take them from) instead of the sector's.
  bool headers_in_array_gen = false;
};

// One option of a header layout: type, first bit, size.
using FIELD = std::array<DWORD, 3>;

// The sample family's CNOC header (one word) and CNT header (two words).
inline const std::vector<FIELD> kCnocFields = {{NPCF_OB_DATA_CNOC_HDR_X, 0, 6},
                                               {NPCF_OB_DATA_CNOC_HDR_Y, 6, 6},
                                               {NPCF_OB_DATA_CNOC_HDR_LEN, 12, 14},
                                               {NPCF_OB_DATA_CNOC_HDR_MSG_TYPE, 26, 2},
                                               {NPCF_OB_DATA_CNOC_HDR_SRC, 28, 4}};
inline const std::vector<FIELD> kCntFields = {{NPCF_OB_DATA_CNT_HDR_WRITE_OP, 0, 4},
                                              {NPCF_OB_DATA_CNT_HDR_AREG, 4, 4},
                                              {NPCF_OB_DATA_CNT_HDR_LEN, 8, 16},
                                              {NPCF_OB_DATA_CNT_HDR_RSVD, 24, 8},
                                              {NPCF_OB_DATA_CNT_HDR_OFFSET, 32, 32}};

inline void add_fields(NPCF_DYN_DATA& dyn, const std::vector<FIELD>& fields) {
  for (const FIELD& f : fields) dyn.add_ob(f[0], f[1], f[2]);
}

// The generators of a sector: a host generator with a "SECTOR_ARRAY" array
// block and one meta-block at (x, y), whose sub-generator is `gen`; or, for a
// block outside any sector, a lone generator. A fixture derives from it after
// what its blocks borrow, so the blocks go first.
struct SECTOR_GENS {
  std::unique_ptr<TAVEX_GEN> top_gen;
  std::unique_ptr<TAVEX_EBLOCK> array;
  std::unique_ptr<TAVEX_MBLOCK> mblock;
  std::unique_ptr<TAVEX_GEN> own_gen;
  TAVEX_GEN* gen = nullptr;

  void make_gens(bool with_sector, DWORD x, DWORD y) {
    if (with_sector) {
      top_gen = std::make_unique<TAVEX_GEN>();
      top_gen->test_set_config_width(32);
      array = std::make_unique<TAVEX_EBLOCK>(NPCF_BLOCK_SECTOR_ARRAY, top_gen.get());
      mblock =
          std::make_unique<TAVEX_MBLOCK>(static_cast<int>(x), static_cast<int>(y), array.get());
      gen = dynamic_cast<TAVEX_GEN*>(mblock->get_generator());
      gen->set_parent_mblock(mblock.get());
    } else {
      own_gen = std::make_unique<TAVEX_GEN>();
      gen = own_gen.get();
    }
    gen->test_set_config_width(32);
    if (top_gen) top_gen->test_set_config_width(32);
  }
};

// The device records the blocks borrow.
struct SECTOR_RECORDS {
  NPCF_DEVICE_INFO device{NPCF_DEVICE_XR_FAKE};
  std::vector<std::unique_ptr<NPCF_DYN_DATA>> dyns;
};

struct SECTOR : SECTOR_RECORDS, SECTOR_GENS {
  NPCF_DYN_DATA* cnoc_dyn = nullptr;
  NPCF_DYN_DATA* cnt_dyn = nullptr;

  TAVEX_MGR_PARAM& param() { return *gen->get_mgr_param(); }

  void array_param(DWORD type, const std::vector<DWORD>& values) {
    array->block_config()->add_param(device.add_parameter(NPCF_BLOCK_SECTOR_ARRAY, type, values));
  }
  void array_arg(DWORD type, DWORD width, const std::vector<DWORD>& values) {
    array->block_config()->add_arg(device.add_arg(NPCF_BLOCK_SECTOR_ARRAY, type, width, values));
  }
  static void block_param(NPCF_DEVICE_INFO& device, TAVEX_DBLOCK* block, DWORD type,
                          const std::vector<DWORD>& values) {
    block->block_config()->add_param(device.add_parameter(block->block_type(), type, values));
  }
  void param_of(TAVEX_DBLOCK* block, DWORD type, const std::vector<DWORD>& values) {
    block_param(device, block, type, values);
  }
  void arg_of(TAVEX_DBLOCK* block, DWORD type, DWORD width, const std::vector<DWORD>& values) {
    block->block_config()->add_arg(device.add_arg(block->block_type(), type, width, values));
  }

  // A settings block of one dynamic value named like the block, in `owner`
  // (the sector's generator by default).
  NPCF_DYN_DATA* add_header_block(DWORD block_type, DWORD dyn_type, DWORD words,
                                  const std::vector<FIELD>& fields, TAVEX_GEN* owner = nullptr) {
    if (owner == nullptr) owner = gen;
    dyns.push_back(std::make_unique<NPCF_DYN_DATA>(dyn_type, 0, 0, 32 * words));
    add_fields(*dyns.back(), fields);
    auto* block = new TAVEX_SBLOCK(block_type, false, words, false, owner);
    block->set_dyn_values({dyns.back().get()});
    owner->test_add_block(block, block_type);
    return dyns.back().get();
  }

  // A data block of the sector, selected by `frame_type` like a loaded one.
  TAVEX_DBLOCK* add_data_block(DWORD block_type, DWORD frame_type, DWORD core_words = 0) {
    auto* block = new TAVEX_DBLOCK(block_type, gen);
    gen->test_add_block(block, block_type);
    auto* info = new FRAME_INFO();
    info->frame_type = frame_type;
    info->core_words = core_words;
    block->set_frame_info(info);
    return block;
  }
};

inline std::unique_ptr<SECTOR> make_sector(const SECTOR_OPTIONS& o = {}) {
  auto s = std::make_unique<SECTOR>();
  s->make_gens(o.mblock, o.x, o.y);
  TAVEX_GEN* owner = o.headers_in_array_gen && s->top_gen ? s->top_gen.get() : s->gen;
  if (o.cnoc_header) {
    s->cnoc_dyn = s->add_header_block(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER, 1,
                                      kCnocFields, owner);
  }
  if (o.cnt_header) {
    s->cnt_dyn =
        s->add_header_block(NPCF_BLOCK_CNT_HEADER, NPCF_DYN_DATA_CNT_HEADER, 2, kCntFields, owner);
  }
  return s;
}

inline bool get_bit(const BYTE* data, uint64_t n) { return (data[n / 8] >> (n % 8)) & 1; }

// A header field decoded through the option layout of its dynamic value.
inline DWORD field(const BYTE* bytes, const NPCF_DYN_DATA& dyn, DWORD ob_type) {
  for (const NPCF_OB_DATA* ob : *dyn.get_ob_list()) {
    if (ob->get_ob_type() != ob_type) continue;
    DWORD value = 0;
    for (DWORD b = 0; b < ob->get_size(); ++b)
      value |= DWORD{get_bit(bytes, dyn.get_start_bit() + ob->get_bit_index() + b)} << b;
    return value;
  }
  ADD_FAILURE() << "no option " << ob_type;
  return 0;
}

// The bytes of frame `index` of a block.
inline std::vector<BYTE> frame_of(TAVEX_DBLOCK* block, DWORD index) {
  std::vector<BYTE> bytes(block->get_frame_size(index));
  block->get_frame_data(index, bytes.data());
  return bytes;
}

inline std::vector<std::vector<BYTE>> frames_of(TAVEX_DBLOCK* block) {
  std::vector<std::vector<BYTE>> out;
  for (DWORD i = 0; i < block->get_number_of_frames(); ++i) out.push_back(frame_of(block, i));
  return out;
}

inline std::vector<BYTE> random_bytes(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> out(count);
  for (BYTE& b : out) b = static_cast<BYTE>(rng());
  return out;
}

}  // namespace periph_test
