// Firmware-parameter blocks: the LSM records of the sectors (fields, timer
// arithmetic, clock masks, order and column halves), the IO and UIB element
// frames, the firmware types without frames, and the set-up and data faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "ddbgen.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"
#include "tavex_xr_ssm_params_mgr.h"
#include "test_support.h"

using bg_test::decode_lsm_record;
using bg_test::LSM_RECORD;

namespace {

// One sector: its row of the array's "CNOC_ADDRESSES" and
// "BBUS_CHAIN_SIZES", its "ARRAY_TYPE", and the parameters of its own blocks.
struct SECTOR_SPEC {
  DWORD cnoc_x = 0, cnoc_y = 0, timer = 0, type = 1;
  std::vector<DWORD> chains = {112, 100, 200};
  DWORD ret_path_sel = 0;
  std::vector<DWORD> cntr_sel = {0, 0};
  std::vector<DWORD> dras = {64, 64};
  std::vector<DWORD> dras_eram = {40, 40};
  DWORD eram_cols_per_block = 40;
  std::vector<DWORD> ip_info = {0, 1, 0, 2, 7, 0};
  std::vector<DWORD> ip_sizes = {5, 7, 11, 13, 17, 19, 23, 29};  // one row
  bool has_ip_sizes = true;
  // "CLK_NTW_SEGMENTS" rows {length, kind, class} and "CLK_NTW_VARIANTS".
  std::vector<DWORD> segments = {8, 0, 1, 64, 0, 2, 40, 0, 3, 20, 0, 0, 261, 0, 1, 319, 0, 2};
  DWORD segment_width = 3;
  std::vector<DWORD> variants = {112, 600};
};

struct SETUP {
  DWORD columns = 2, rows = 2;
  std::vector<SECTOR_SPEC> sectors;  // scan order
  DWORD device_type = NPCF_DEVICE_XR_FAKE;
  DWORD header_words = 0;                 // of the parameter block's frames
  DWORD cnoc_words = 2, cnt_words = 3;    // header blocks: 8 + 12 bytes
  DWORD io_columns = 3, uib_columns = 2;  // elements in one row
  DWORD cnoc_width = 4, chain_width = 3;
  // Blocks a case leaves out of every sector, by name.
  std::vector<std::string> without;
};

// A top generator with the CNOC and CNT header blocks, a "SECTOR_ARRAY" whose
// sectors hold "REGSCAN", "CRAM", "ERAM" and "BBUS" blocks with their device
// data, the "IO_ARRAY" and "UIB_ARRAY", and the "FW_PARAMS" block under test.
class SSM {
 public:
  explicit SSM(const SETUP& s, bool init = true) {
    m_gen = std::make_unique<TAVEX_GEN>();
    m_gen->test_set_config_width(32);
    auto* info = new NPCF_INFO();
    m_device = info->make_device_info(NPCF_DEVICE_XR_FAKE);
    m_device->set_caller_device_type(s.device_type);
    m_gen->test_set_device_pcf_info(info);
    if (s.cnoc_words != 0) add_sblock(NPCF_BLOCK_CNOC_HEADER, s.cnoc_words);
    if (s.cnt_words != 0) add_sblock(NPCF_BLOCK_CNT_HEADER, s.cnt_words);

    m_array = new TAVEX_EBLOCK(NPCF_BLOCK_SECTOR_ARRAY, m_gen.get());
    m_gen->test_add_block(m_array, NPCF_BLOCK_SECTOR_ARRAY);
    std::vector<DWORD> types, cnoc, chains;
    for (const SECTOR_SPEC& sp : s.sectors) {
      types.push_back(sp.type);
      const DWORD row[4] = {sp.cnoc_x, sp.cnoc_y, 0, sp.timer};
      cnoc.insert(cnoc.end(), row, row + s.cnoc_width);
      chains.insert(chains.end(), sp.chains.begin(), sp.chains.begin() + s.chain_width);
    }
    array_param(m_array, NPCF_PARAMETER_ARRAY_COUNT, {s.columns, s.rows});
    array_param(m_array, NPCF_PARAMETER_ARRAY_TYPE, types);
    array_arg(m_array, NPCF_ARGUMENT_CNOC_ADDRESSES, s.cnoc_width, cnoc);
    array_arg(m_array, NPCF_ARGUMENT_BBUS_CHAIN_SIZES, s.chain_width, chains);
    m_array->set_grid_sizes(s.columns, s.rows);
    m_array->create_sectors();
    for (size_t k = 0; k < s.sectors.size(); ++k) {
      add_sector_blocks(*m_array->get_sector(k % s.columns, k / s.columns), s.sectors[k],
                        s.without);
    }
    add_element_array(NPCF_BLOCK_IO_ARRAY, s.io_columns);
    add_element_array(NPCF_BLOCK_UIB_ARRAY, s.uib_columns);

    m_block = new TAVEX_DBLOCK(NPCF_BLOCK_FW_PARAMS, m_gen.get());
    auto* frame_info = new FRAME_INFO();
    frame_info->frame_type = NPCF_FRAME_XR_FW_PARAMS;
    frame_info->header_words = s.header_words;
    m_block->set_frame_info(frame_info);
    m_gen->test_add_block(m_block, NPCF_BLOCK_FW_PARAMS);
    if (init) {
      EXPECT_TRUE(m_block->init_frame_mgr());
    }
  }

  TAVEX_GEN& gen() { return *m_gen; }
  TAVEX_MGR_PARAM& param() { return *m_gen->get_mgr_param(); }
  TAVEX_DBLOCK* block() { return m_block; }
  TAVEX_EBLOCK* array() { return m_array; }
  TAVEX_XR_SSM_PARAMS_MGR* mgr() {
    return dynamic_cast<TAVEX_XR_SSM_PARAMS_MGR*>(m_block->frame_mgr());
  }

  // Processes the block with `fw_type`; the frames' bytes.
  std::vector<std::vector<BYTE>> build(DWORD fw_type) {
    param().fw_type = static_cast<TAVEX_XR_FW_TYPE>(fw_type);
    EXPECT_TRUE(m_block->process(false));
    std::vector<std::vector<BYTE>> frames;
    for (DWORD i = 0; i < m_block->get_number_of_frames(); ++i) {
      std::vector<BYTE> bytes(m_block->get_frame_size(i));
      m_block->get_frame_data(i, bytes.data());
      frames.push_back(std::move(bytes));
    }
    return frames;
  }

  // The records of a type-0 build, each after `header` bytes of header space.
  std::vector<LSM_RECORD> records(size_t header = 20) {
    std::vector<LSM_RECORD> out;
    for (const std::vector<BYTE>& f : build(TAVEX_XR_SSM_FW)) {
      EXPECT_EQ(f.size(), header + 104);
      out.push_back(decode_lsm_record(f, header));
    }
    return out;
  }

  void array_param(TAVEX_EBLOCK* array, DWORD type, const std::vector<DWORD>& values) {
    array->block_config()->add_param(m_device->add_parameter(array->block_type(), type, values));
  }
  void array_arg(TAVEX_EBLOCK* array, DWORD type, DWORD width, const std::vector<DWORD>& values) {
    array->block_config()->add_arg(m_device->add_arg(array->block_type(), type, width, values));
  }

 private:
  void add_sblock(DWORD type, DWORD words) {
    m_gen->test_add_block(new TAVEX_SBLOCK(type, false, words, false, m_gen.get()), type);
  }

  TAVEX_DBLOCK* add_dblock(TAVEX_GEN* gen, DWORD type) {
    auto* block = new TAVEX_DBLOCK(type, gen);
    gen->test_add_block(block, type);
    return block;
  }
  void param(TAVEX_DBLOCK* block, DWORD type, const std::vector<DWORD>& values) {
    block->block_config()->add_param(m_device->add_parameter(block->block_type(), type, values));
  }
  void arg(TAVEX_DBLOCK* block, DWORD type, DWORD width, const std::vector<DWORD>& values) {
    block->block_config()->add_arg(m_device->add_arg(block->block_type(), type, width, values));
  }

  void add_sector_blocks(TAVEX_MBLOCK& sector, const SECTOR_SPEC& sp,
                         const std::vector<std::string>& without) {
    auto* gen = dynamic_cast<TAVEX_GEN*>(sector.get_generator());
    ASSERT_NE(gen, nullptr);
    auto wanted = [&](const char* name) {
      return std::find(without.begin(), without.end(), name) == without.end();
    };
    if (wanted("REGSCAN")) {
      TAVEX_DBLOCK* regscan = add_dblock(gen, NPCF_BLOCK_REGSCAN);
      param(regscan, NPCF_PARAMETER_RET_PATH_SEL, {sp.ret_path_sel});
      param(regscan, NPCF_PARAMETER_CNTR_SEL, sp.cntr_sel);
    }
    if (wanted("CRAM")) {
      TAVEX_DBLOCK* cram = add_dblock(gen, NPCF_BLOCK_CRAM);
      param(cram, NPCF_PARAMETER_DRAS, sp.dras);
      if (!sp.ip_info.empty()) arg(cram, NPCF_ARGUMENT_IP_INFO, 1, sp.ip_info);
      if (sp.has_ip_sizes) {
        arg(cram, NPCF_ARGUMENT_IP_SIZES, static_cast<DWORD>(sp.ip_sizes.size()), sp.ip_sizes);
      }
    }
    if (wanted("ERAM")) {
      TAVEX_DBLOCK* eram = add_dblock(gen, NPCF_BLOCK_ERAM);
      param(eram, NPCF_PARAMETER_DRAS_ERAM, sp.dras_eram);
      param(eram, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {sp.eram_cols_per_block});
    }
    if (wanted("BBUS")) {
      TAVEX_DBLOCK* bbus = add_dblock(gen, NPCF_BLOCK_BBUS);
      if (!sp.variants.empty()) param(bbus, NPCF_PARAMETER_CLK_NTW_VARIANTS, sp.variants);
      arg(bbus, NPCF_ARGUMENT_CLK_NTW_SEGMENTS, sp.segment_width, sp.segments);
    }
  }

  void add_element_array(DWORD type, DWORD columns) {
    auto* array = new TAVEX_EBLOCK(type, m_gen.get());
    m_gen->test_add_block(array, type);
    array_param(array, NPCF_PARAMETER_ARRAY_COUNT, {columns, 1});
    array->set_grid_sizes(columns, 1);
    array->create_sectors();
  }

  std::unique_ptr<TAVEX_GEN> m_gen;
  NPCF_DEVICE_INFO* m_device = nullptr;  // owned by the generator's device data
  TAVEX_EBLOCK* m_array = nullptr;       // owned by the generator
  TAVEX_DBLOCK* m_block = nullptr;
};

// A grid of sectors at CNOC (x0 + column, row) with the given timers and
// sector types 1, 2, ... in scan order, the rest at SECTOR_SPEC's defaults.
SETUP grid(DWORD columns, DWORD rows, DWORD x0, std::vector<DWORD> timers = {}) {
  SETUP s;
  s.columns = columns;
  s.rows = rows;
  for (DWORD k = 0; k < columns * rows; ++k) {
    SECTOR_SPEC sp;
    sp.cnoc_x = x0 + k % columns;
    sp.cnoc_y = k / columns;
    sp.timer = k < timers.size() ? timers[k] : 1000;
    sp.type = k + 1;
    s.sectors.push_back(sp);
  }
  return s;
}

std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const MSG_FATAL_EXCEPTION& e) {
    EXPECT_EQ(e.info().file_stem, "tavex_xr_ssm_params_mgr");
    return e.info().text;
  }
  return "(no internal error)";
}

std::vector<DWORD> indexes(const std::vector<LSM_RECORD>& records) {
  std::vector<DWORD> out;
  for (const LSM_RECORD& r : records) out.push_back(r.index());
  return out;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Four sectors whose every field differs, decoded field by field: with F =
// 1,000,000 the limits are 133 + 3 = 136 and 200 + 3 = 203; a = 500,000
// gives 66.5 -> 67 and 100, a = 250,000 gives 33.25 -> 33 and 50. The MLAB
// offsets of IP rows {0, 1, 0, 2, 7, 0} with sizes {5 + k, 7, 11, .., 29}
// are 0, 12 + k and 57 + 2k. Chains of 112 bits run over the segments 8, 64,
// 40 (classes 1, 2, 3); chains of 600 bits over 20, 261, 319 (classes 0, 1,
// 2) of the second variant.
TEST(SsmParamsRecords, FieldsDecodeFromDistinctSectors) {
  SETUP s = grid(2, 2, 10, {1000000, 0, 500000, 250000});
  for (DWORD k = 0; k < 4; ++k) {
    SECTOR_SPEC& sp = s.sectors[k];
    sp.cnoc_y = 20 + k / 2;
    sp.chains = {k % 2 == 0 ? 112u : 600u, 100 + k, 200 + k};
    sp.ret_path_sel = 0x10 + k;
    sp.cntr_sel = {0x20 + k, 0x30 + k};
    sp.dras = {32 * (2 + k) + 31, 32 * (6 + k)};
    sp.dras_eram = {40 * (1 + k) + 39, 40 * (3 + k)};
    sp.ip_sizes[0] = 5 + k;
  }
  SSM ssm(s);
  const std::vector<BYTE> short_masks = {0xC0, 40, 0xA2, 0x48};
  const std::vector<BYTE> long_masks = {0xA9, 0x9F, 0x68, 0x45, 0x14};
  struct EXPECT_ROW {
    DWORD delta1, delta2;
    std::vector<DWORD> mlab;
    const std::vector<BYTE>* masks;
  };
  const EXPECT_ROW rows[4] = {{3, 3, {0, 12, 57}, &short_masks},
                              {136, 203, {0, 13, 59}, &long_masks},
                              {69, 103, {0, 14, 61}, &short_masks},
                              {103, 153, {0, 15, 63}, &long_masks}};
  const std::vector<BYTE> frame0 = ssm.build(TAVEX_XR_SSM_FW).at(0);
  EXPECT_EQ(frame0.size(), 124u);
  EXPECT_EQ(std::vector<BYTE>(frame0.begin(), frame0.begin() + 20), std::vector<BYTE>(20, 0));
  const std::vector<LSM_RECORD> records = ssm.records();
  ASSERT_EQ(records.size(), 4u);
  for (DWORD k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const LSM_RECORD& r = records[k];
    EXPECT_EQ(r.ret_path_sel, 0x10 + k);
    EXPECT_EQ(r.cntr_sel0, 0x20 + k);
    EXPECT_EQ(r.cntr_sel1, 0x30 + k);
    EXPECT_EQ(r.delta1(), rows[k].delta1);
    EXPECT_EQ(r.delta2(), rows[k].delta2);
    EXPECT_EQ(r.sector_type(), k + 1);
    EXPECT_EQ(r.index(), k);
    EXPECT_EQ(r.dr0_words, 2 + k);
    EXPECT_EQ(r.dr1_words, 6 + k);
    EXPECT_EQ(r.dr0_eram_columns, 1 + k);
    EXPECT_EQ(r.dr1_eram_columns, 3 + k);
    EXPECT_EQ(r.cram_pwrup_len, 100 + k);
    EXPECT_EQ(r.bias_gen_len, 200 + k);
    EXPECT_EQ(r.clk_network_len, k % 2 == 0 ? 112u : 600u);
    EXPECT_EQ(r.mlab_count, 3u);
    std::vector<DWORD> mlab = rows[k].mlab;
    mlab.resize(20, 0);
    EXPECT_EQ(r.mlab_offsets, mlab);
    std::vector<BYTE> masks = *rows[k].masks;
    masks.resize(32, 0);
    EXPECT_EQ(r.clk_masks, masks);
  }
}

// Each case a column of sectors with the timers given, the first being F's
// sector or not: the deltas are T - nearest(a x rate / 10^6) computed in
// single precision step by step. F = 518,797 x 133 = 69,000,001 rounds to
// 69,000,000 in single precision, so T1 = 69 + 3 = 72 (exactly, 73); a =
// 462,406 x 133 = 61,499,998 rounds to 61,500,000, 61.5, nearest 62 (a
// reciprocal multiply or exact arithmetic gives 61).
TEST(SsmParamsRecords, TimerDeltasFollowSinglePrecisionArithmetic) {
  struct CASE {
    const char* what;
    bool advanced;
    std::vector<DWORD> timers;
    std::vector<std::pair<DWORD, DWORD>> deltas;
  };
  const CASE cases[] = {
      {"F = 1,000,000", false, {1000000, 0}, {{3, 3}, {136, 203}}},
      {"advanced S4 rates 200 and 250", true, {1000000, 0}, {{3, 3}, {203, 253}}},
      {"F = 518,797 rounds below its exact value",
       false,
       {518797, 0, 462406},
       {{3, 3}, {72, 107}, {10, 15}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SSM ssm(grid(static_cast<DWORD>(c.timers.size()), 1, 0, c.timers));
    ssm.param().advanced_s4 = c.advanced ? 1 : 0;
    const std::vector<LSM_RECORD> records = ssm.records();
    ASSERT_EQ(records.size(), c.deltas.size());
    for (size_t k = 0; k < records.size(); ++k) {
      EXPECT_EQ(records[k].delta1(), c.deltas[k].first) << k;
      EXPECT_EQ(records[k].delta2(), c.deltas[k].second) << k;
    }
  }
}

// The parts of the timer word are OR'ed in unmasked: with F = 4,000,000 a
// sector at 0 has T1 = 532 + 3 = 0x217 and T2 = 800 + 3 = 0x323, whose bits
// overlap.
TEST(SsmParamsRecords, TimerWordPartsOverlapUnmasked) {
  SSM ssm(grid(2, 1, 0, {4000000, 0}));
  const std::vector<LSM_RECORD> records = ssm.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].timer_word, (0x217u | 0x323u << 8 | 2u << 16 | 1u << 24));
  EXPECT_EQ(records[1].timer_word, 0x01032317u);
}

// Mask bytes of single runs (class C x 64 in the top bits): one byte for a
// length below 32 or a multiple of 32 (then flag 0x20 and the length in
// 32s), else two; a two-byte entry that finds one byte left is left out,
// and the walk stops at 32 bytes. Lengths of 1024 and 2048 or more run into
// the flag and class bits, as the device data give them.
TEST(SsmParamsRecords, ClockMasksEncodeTheRunBackwards) {
  struct CASE {
    const char* what;
    std::vector<DWORD> segments;  // {length, kind, class} rows
    std::vector<DWORD> variants;
    DWORD s;
    std::vector<BYTE> masks;
  };
  std::vector<DWORD> crowded = {32, 0, 0};
  for (int i = 0; i < 16; ++i) crowded.insert(crowded.end(), {33, 0, 0});
  crowded.insert(crowded.end(), {8, 0, 0});
  std::vector<BYTE> crowded_masks = {0x08};
  for (int i = 0; i < 15; ++i) crowded_masks.insert(crowded_masks.end(), {0x00, 0x21});
  crowded_masks.push_back(0x21);
  const CASE cases[] = {
      {"the worked run 8, 64, 40",
       {8, 0, 1, 64, 0, 2, 40, 0, 3},
       {112},
       112,
       {0xC0, 40, 0xA2, 0x48}},
      {"a run in the second variant",
       {8, 0, 1, 64, 0, 2, 40, 0, 3, 20, 0, 0, 261, 0, 1, 319, 0, 2},
       {112, 600},
       600,
       {0xA9, 0x9F, 0x68, 0x45, 0x14}},
      {"a sum that overshoots starts the next variant",
       {50, 0, 0, 70, 0, 0, 31, 0, 1},
       {100, 31},
       31,
       {0x5F}},
      {"only what fits 32 bytes", crowded, {568}, 568, crowded_masks},
      {"lengths past the flag and class bits",
       {2048, 0, 0, 2049, 0, 2},
       {4097},
       4097,
       {0xE0, 0x81, 0x60}},
      {"a clock chain of 0 bits found on an empty row", {0, 0, 0, 5, 0, 0}, {5}, 0, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s = grid(1, 1, 0);
    s.sectors[0].segments = c.segments;
    s.sectors[0].variants = c.variants;
    s.sectors[0].chains[0] = c.s;
    SSM ssm(s);
    const std::vector<LSM_RECORD> records = ssm.records();
    ASSERT_EQ(records.size(), 1u);
    std::vector<BYTE> masks = c.masks;
    masks.resize(32, 0);
    EXPECT_EQ(records[0].clk_masks, masks);
  }
}

// ---------------------------------------------------------------------------
// Order, halves and passed-over sectors
// ---------------------------------------------------------------------------

// Sector indexes in frame order. Four columns at CNOC x 30..33 in two rows:
// x 30 and 31 in scan order, then each row's x 33 and 32; the halves of a
// split block serve one side each; YV appends in scan order; a sector at
// CNOC (63, 63) is passed over but keeps its index.
TEST(SsmParamsRecords, RecordsComeInColumnOrderWithinTheBlocksHalf) {
  struct CASE {
    const char* what;
    SETUP setup;
    DWORD header_words;
    DWORD yv_mode;
    std::vector<DWORD> order;
  };
  SETUP hole = grid(3, 1, 0);
  hole.sectors[1].cnoc_x = 63;
  hole.sectors[1].cnoc_y = 63;
  SETUP edge = grid(2, 1, 62);  // x 62, and 63 with y 0: both served
  const CASE cases[] = {
      {"all columns", grid(4, 2, 30), 0, 0, {0, 1, 4, 5, 3, 2, 7, 6}},
      {"the low half", grid(4, 2, 30), 1, 0, {0, 1, 4, 5}},
      {"the high half", grid(4, 2, 30), 2, 0, {3, 2, 7, 6}},
      {"YV in scan order", grid(4, 2, 30), 0, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"a sector at CNOC (63, 63)", hole, 0, 0, {0, 2}},
      {"high columns alone", edge, 0, 0, {1, 0}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s = c.setup;
    s.header_words = c.header_words;
    SSM ssm(s);
    ssm.param().yv_mode = c.yv_mode;
    EXPECT_EQ(indexes(ssm.records()), c.order);
  }
}

// In YV mode no MLAB offset is filled.
TEST(SsmParamsRecords, YvRecordsHaveNoMlabOffsets) {
  SSM ssm(grid(1, 1, 0));
  ssm.param().yv_mode = 1;
  const std::vector<LSM_RECORD> records = ssm.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mlab_count, 0u);
  EXPECT_EQ(records[0].mlab_offsets, std::vector<DWORD>(20, 0));
  EXPECT_EQ(records[0].clk_masks[0], 0xC0);  // the rest of the record as before
}

// Without header space the record starts at byte 0; without "IP_SIZES"
// every MLAB IP sits at offset 0; at most 20 offsets are filled.
TEST(SsmParamsRecords, HeaderSpaceAndMlabCornerCases) {
  SETUP s = grid(3, 1, 0);
  s.sectors[1].has_ip_sizes = false;
  s.sectors[2].ip_info = std::vector<DWORD>(25, 0);
  SSM ssm(s);
  ssm.param().no_frame_headers = 1;
  const std::vector<LSM_RECORD> records = ssm.records(0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].mlab_count, 3u);
  EXPECT_EQ(records[1].mlab_offsets, std::vector<DWORD>(20, 0));
  EXPECT_EQ(records[2].mlab_count, 20u);
  std::vector<DWORD> steps;
  for (DWORD m = 0; m < 20; ++m) steps.push_back(5 * m);
  EXPECT_EQ(records[2].mlab_offsets, steps);
}

// ---------------------------------------------------------------------------
// Element frames and firmware types
// ---------------------------------------------------------------------------

TEST(SsmParamsElements, OneZeroFramePerIoOrUibElement) {
  struct CASE {
    const char* what;
    DWORD fw_type;
    DWORD no_headers;
    DWORD frames;
    DWORD bytes;
    bool first_word_one;
  };
  const CASE cases[] = {
      {"IO with header space", TAVEX_XR_IO_FW, 0, 3, 20 + 16, false},
      {"IO without header space", TAVEX_XR_IO_FW, 1, 3, 16, true},
      {"UIB with header space", TAVEX_XR_UIB_FW, 0, 2, 20 + 4, false},
      {"UIB without header space", TAVEX_XR_UIB_FW, 1, 2, 4, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SSM ssm(grid(2, 2, 0));
    ssm.param().no_frame_headers = c.no_headers;
    const std::vector<std::vector<BYTE>> frames = ssm.build(c.fw_type);
    ASSERT_EQ(frames.size(), c.frames);
    EXPECT_EQ(ssm.mgr()->get_number_of_potential_frames(), c.frames);
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<BYTE> expected(c.bytes, 0);
      if (c.first_word_one && i == 0) expected[0] = 1;
      EXPECT_EQ(frames[i], expected) << i;
    }
  }
}

// The column halves and the ten-slot devices do not touch element frames.
TEST(SsmParamsElements, ElementFramesIgnoreHalvesAndRecordSize) {
  SETUP s = grid(2, 1, 0);
  s.header_words = 2;
  s.device_type = NPCF_DEVICE_XR_MINICHIP;
  SSM ssm(s);
  TAVEX_DBLOCK* block = ssm.block();
  ssm.param().fw_type = TAVEX_XR_UIB_FW;
  EXPECT_TRUE(block->partial_process(0, 0));
  EXPECT_EQ(block->get_number_of_frames(), 2u);
}

TEST(SsmParamsElements, FirmwareTypesWithoutFramesAndTheTypeLimit) {
  for (DWORD fw_type : {1u, 3u, 4u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
    SCOPED_TRACE(fw_type);
    SSM ssm(grid(2, 2, 0));
    EXPECT_TRUE(ssm.build(fw_type).empty());
    EXPECT_EQ(ssm.mgr()->get_number_of_potential_frames(), 0u);
  }
  SSM ssm(grid(2, 2, 0));
  EXPECT_EQ(fatal_text([&] { ssm.build(TAVEX_XR_FW_TYPE_MAX); }),
            "fw_type >= 0 && fw_type < TAVEX_XR_FW_TYPE_MAX");
}

// The potential frame count is what the last run built; an override is kept
// and not applied.
TEST(SsmParamsElements, FrameCountsReportTheLastRun) {
  SSM ssm(grid(2, 2, 0));
  EXPECT_EQ(ssm.mgr()->get_number_of_potential_frames(), 0u);
  ssm.mgr()->overwrite_frame_count(1);
  EXPECT_EQ(ssm.build(TAVEX_XR_SSM_FW).size(), 4u);
  EXPECT_EQ(ssm.mgr()->get_number_of_potential_frames(), 4u);
  EXPECT_EQ(ssm.mgr()->frame_count_override(), 1u);
  EXPECT_EQ(ssm.block()->get_number_of_potential_frames(), 4u);
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

// The ten-slot devices: process refuses their record size whatever the
// firmware type; a record built directly ends at the MLAB element check.
TEST(SsmParamsFaults, TenSlotDevicesEndWithTheirErrors) {
  for (DWORD device : {NPCF_DEVICE_XR_MINICHIP, NPCF_DEVICE_XR_MINIMINICHIP, NPCF_DEVICE_XR5}) {
    SCOPED_TRACE(device);
    SETUP s = grid(2, 1, 0);
    s.device_type = device;
    SSM ssm(s);
    EXPECT_EQ(ssm.mgr()->record_size(), 92u);
    for (DWORD fw_type : {TAVEX_XR_SSM_FW, TAVEX_XR_NO_FW}) {
      EXPECT_EQ(fatal_text([&] { ssm.build(fw_type); }),
                "Mismatch in lsm param size: m_lsm_blk_param_size (92 bytes) != "
                "fw_lsm_param_size (104 bytes)");
    }
    ssm.param().fw_type = TAVEX_XR_SSM_FW;
    EXPECT_EQ(fatal_text([&] { ssm.block()->partial_process(0, 0); }),
              "mlab_byte_offsets_elem_size == sizeof(int16_t)");
  }
}

// A manager that never ran init (only a direct call makes one) refuses to
// build records rather than write 104 bytes into a segment sized for none,
// and element frames rather than leave out their header space.
TEST(SsmParamsFaults, ManagerWithoutInitRefusesToBuild) {
  SSM ssm(grid(1, 1, 0), false);
  TAVEX_XR_SSM_PARAMS_MGR mgr;
  mgr.set_block(ssm.block());
  EXPECT_EQ(mgr.record_size(), 0u);
  ssm.param().fw_type = TAVEX_XR_SSM_FW;
  EXPECT_EQ(fatal_text([&] { mgr.process(ssm.block(), ssm.block()->block_config()); }),
            "Mismatch in lsm param size: m_lsm_blk_param_size (0 bytes) != fw_lsm_param_size "
            "(104 bytes)");
  EXPECT_EQ(fatal_text([&] { mgr.partial_process(ssm.block(), nullptr, 0, 0); }),
            "Mismatch in lsm param size: m_lsm_blk_param_size (0 bytes) != fw_lsm_param_size "
            "(104 bytes)");
  EXPECT_EQ(ssm.block()->get_number_of_frames(), 0u);
  ssm.param().fw_type = TAVEX_XR_IO_FW;
  EXPECT_EQ(fatal_text([&] { mgr.partial_process(ssm.block(), nullptr, 0, 0); }),
            "m_cnt_blk != NULL && m_cnoc_blk != NULL");
  ssm.param().no_frame_headers = 1;
  EXPECT_TRUE(mgr.partial_process(ssm.block(), nullptr, 0, 0));
  EXPECT_EQ(ssm.block()->get_number_of_frames(), 3u);
}

TEST(SsmParamsFaults, InitNeedsItsHeaderBlocksAndDeviceData) {
  SETUP no_cnt = grid(1, 1, 0);
  no_cnt.cnt_words = 0;
  SSM a(no_cnt, false);
  EXPECT_EQ(fatal_text([&] { a.block()->init_frame_mgr(); }),
            "m_cnt_blk != NULL && m_cnoc_blk != NULL");
  SSM b(grid(1, 1, 0), false);
  b.gen().test_set_device_pcf_info(nullptr);
  EXPECT_EQ(fatal_text([&] { b.block()->init_frame_mgr(); }), "device_pcf != NULL");
}

// Inconsistent device data end the run naming what is missing; argument
// rows and columns are read only where they exist.
TEST(SsmParamsFaults, InconsistentDeviceDataEndTheRun) {
  struct CASE {
    const char* what;
    std::function<void(SETUP&)> change;
    std::string text;
  };
  const CASE cases[] = {
      {"no REGSCAN block", [](SETUP& s) { s.without = {"REGSCAN"}; }, "regscan_blk != NULL"},
      {"no CRAM block", [](SETUP& s) { s.without = {"CRAM"}; }, "cram_blk != NULL"},
      {"no ERAM block", [](SETUP& s) { s.without = {"ERAM"}; }, "eramblk != NULL"},
      {"no BBUS block", [](SETUP& s) { s.without = {"BBUS"}; }, "bbus_blk != NULL"},
      {"no ERAM columns per block", [](SETUP& s) { s.sectors[0].eram_cols_per_block = 0; },
       "eram_bits_per_col > 0"},
      {"no IP_INFO", [](SETUP& s) { s.sectors[0].ip_info.clear(); }, "arg_width > 0"},
      {"no clock variants", [](SETUP& s) { s.sectors[0].variants.clear(); }, "num_variants > 0"},
      {"a clock chain no run adds up to", [](SETUP& s) { s.sectors[0].chains[0] = 77; },
       "Clock network size 77 not found!"},
      {"an IP type past the IP_SIZES columns", [](SETUP& s) { s.sectors[0].ip_sizes.resize(7); },
       "IP_SIZES has no value at row 0, column 7: it has 1 rows of 7 values"},
      {"clock segments without their class column",
       [](SETUP& s) {
         s.sectors[0].segment_width = 2;
         s.sectors[0].segments = {112, 0};
       },
       "CLK_NTW_SEGMENTS has no value at row 0, column 2: it has 1 rows of 2 values"},
      {"bus-chain rows of two chains", [](SETUP& s) { s.chain_width = 2; },
       "BBUS_CHAIN_SIZES has no value at row 0, column 2: it has 2 rows of 2 values"},
      {"CNOC rows without the timer column", [](SETUP& s) { s.cnoc_width = 3; },
       "CNOC_ADDRESSES has no value at row 0, column 3: it has 2 rows of 3 values"},
      {"an ARRAY_COUNT past the CNOC rows", [](SETUP& s) { s.sectors.pop_back(); },
       "CNOC_ADDRESSES has no value at row 1, column 3: it has 1 rows of 4 values"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s = grid(2, 1, 0);
    c.change(s);
    SSM ssm(s);
    EXPECT_EQ(fatal_text([&] { ssm.build(TAVEX_XR_SSM_FW); }), c.text);
  }
}

TEST(SsmParamsFaults, ArraysMustExistWithSectors) {
  SSM ssm(grid(1, 1, 0));
  ssm.array()->block_config()->set_param_value(NPCF_PARAMETER_ARRAY_COUNT, 1, 0);
  EXPECT_EQ(fatal_text([&] { ssm.build(TAVEX_XR_SSM_FW); }), "xSectors > 0 && ySectors > 0");
  // An element count beyond the array's elements would size the frames by
  // device data alone.
  auto* io = dynamic_cast<TAVEX_EBLOCK*>(ssm.gen().get_block("IO_ARRAY", false));
  ASSERT_NE(io, nullptr);
  io->block_config()->set_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0, 0x10000);
  EXPECT_EQ(fatal_text([&] { ssm.build(TAVEX_XR_IO_FW); }),
            "ARRAY_COUNT of 65536 x 1 elements, but the array holds 3");

  TAVEX_GEN gen;
  auto* block = new TAVEX_DBLOCK(NPCF_BLOCK_FW_PARAMS, &gen);
  gen.test_add_block(block, NPCF_BLOCK_FW_PARAMS);
  auto* info = new NPCF_INFO();
  info->make_device_info(NPCF_DEVICE_XR_FAKE);
  gen.test_set_device_pcf_info(info);
  gen.get_mgr_param()->no_frame_headers = 1;
  TAVEX_XR_SSM_PARAMS_MGR mgr;
  mgr.set_block(block);
  for (DWORD fw_type : {TAVEX_XR_IO_FW, TAVEX_XR_UIB_FW}) {
    gen.get_mgr_param()->fw_type = static_cast<TAVEX_XR_FW_TYPE>(fw_type);
    EXPECT_EQ(fatal_text([&] { mgr.partial_process(block, nullptr, 0, 0); }), "blk != NULL");
  }
}

// ---------------------------------------------------------------------------
// The generated device data
// ---------------------------------------------------------------------------

// The sample generator's CNOC x base places four columns at x 30..33: the
// loaded device's parameter block orders its records as the worked case,
// and the split blocks serve one side each. Reversed, grid columns 0..3 sit
// at x 33..30: the order follows the CNOC x, while each record keeps its
// grid index K and the bus-chain row K (the row at the CNOC position is
// another sector's).
TEST(SsmParamsSample, GeneratedDeviceOrdersItsRecords) {
  struct CASE {
    bool halves;
    bool reversed;
    std::vector<std::pair<std::string, std::vector<DWORD>>> blocks;
  };
  const CASE cases[] = {
      {false, false, {{"FW_PARAMS", {0, 1, 4, 5, 3, 2, 7, 6}}}},
      {true, false, {{"FW_PARAMS_WEST", {0, 1, 4, 5}}, {"FW_PARAMS_EAST", {3, 2, 7, 6}}}},
      {false, true, {{"FW_PARAMS", {2, 3, 6, 7, 1, 0, 5, 4}}}},
      {true, true, {{"FW_PARAMS_WEST", {2, 3, 6, 7}}, {"FW_PARAMS_EAST", {1, 0, 5, 4}}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.halves) + " " + std::to_string(c.reversed));
    DDBGEN_PARAMS params;
    params.columns = 4;
    params.rows = 2;
    params.cnoc_x_base = 30;
    params.fw_params_halves = c.halves;
    params.cnoc_x_reversed = c.reversed;
    const std::string dir = tavex_test::scratch_dir();
    std::string error;
    ASSERT_TRUE(ddbgen_write(params, dir, false, &error)) << error;
    TAVEX_GEN gen;
    gen.set_family_pcf(dir + "/" + DDBGEN_FAMILY_STEM);
    gen.set_device_pcf(dir + "/" + DDBGEN_DEVICE_STEM);
    ASSERT_EQ(gen.process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE), TAVEX_NO_ERROR);
    gen.get_mgr_param()->fw_type = TAVEX_XR_SSM_FW;
    for (const auto& [name, order] : c.blocks) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(gen.do_block(name));
      auto* block = dynamic_cast<TAVEX_DBLOCK*>(gen.get_block(name, false));
      ASSERT_NE(block, nullptr);
      std::vector<DWORD> got;
      for (DWORD i = 0; i < block->get_number_of_frames(); ++i) {
        std::vector<BYTE> bytes(block->get_frame_size(i));
        block->get_frame_data(i, bytes.data());
        const LSM_RECORD r = decode_lsm_record(bytes, 12);
        got.push_back(r.index());
        // The sample's timer column: 1000 + 1000 x + 500 y by grid position.
        EXPECT_EQ(r.clk_network_len, r.index() / 4 % 2 == 0 ? 45u : 60u);
        // The generator's chains 1 and 2 of grid position (x, y): 21 + 2x + y
        // and 70 + 5 (x + y) bits.
        const DWORD x = r.index() % 4;
        const DWORD y = r.index() / 4;
        EXPECT_EQ(r.cram_pwrup_len, 21 + 2 * x + y);
        EXPECT_EQ(r.bias_gen_len, 70 + 5 * (x + y));
      }
      EXPECT_EQ(got, order);
    }
  }
}

}  // namespace
