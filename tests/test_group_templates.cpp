// Decompressor templates: the count of get_num_templates against the
// records fill_templates writes, and records worked out by hand.
#include <memory>
#include <string>
#include <vector>

#include "descr_fixture.h"
#include "host_cfg.h"
#include "tavex_block_group.h"
#include "tavex_names.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace {

using namespace descr_fixture;

std::vector<DWORD> record(const std::vector<BYTE>& out, size_t r) {
  std::vector<DWORD> words;
  for (size_t i = 0; i < 6; ++i) words.push_back(word_at(out, 24 * r + 4 * i));
  return words;
}

// Reads the header sizes as the descriptor build does before it writes any
// template.
void take_header_sizes(TAVEX_MBLOCK_GROUP* group) {
  group->m_cnoc_blk_size = group->m_cnoc_blk->get_block_size();
  group->m_cnt_blk_size = group->m_cnt_blk->get_block_size();
  group->m_action_hdr_blk_size = group->m_action_hdr_blk->get_block_size();
  group->m_eram_hdr_blk_size = group->m_eram_hdr_blk->get_block_size();
}

// A one-row NOP table (YV mode needs exactly one).
const EDIT kOneNopRow = {"xr_fake.ddb", "width: 2\n    values: [63, 63, 63, 0, 63, 1]",
                         "width: 2\n    values: [63, 63]"};

// Data blocks of any type in the sample's sectors, with the device data the
// templates read.
class BLOCKS {
 public:
  explicit BLOCKS(SAMPLE& s) : m_sample(s) {}
  TAVEX_DBLOCK* make(DWORD type, DWORD x, DWORD y, DWORD frame_bytes = 32) {
    TAVEX_GEN* gen = m_sample.sector_gen(x, y);
    m_blocks.push_back(std::make_unique<TAVEX_DBLOCK>(type, gen));
    TAVEX_DBLOCK* block = m_blocks.back().get();
    m_data.param(block, NPCF_PARAMETER_ERAM_COL_COUNT, {8});
    m_data.param(block, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {2});
    m_data.named(block, NPCF_PARAMETER_LSM_DELAY_WRITE,
                 {{"CRAM_INTER_FRAME_DELAY_CONFIG_xr", 16},
                  {"CRAM_INTER_ROW_DELAY_CONFIG_xr", 64},
                  {"CRAM_INTER_FRAME_DELAY_SINGLE_xr", 32},
                  {"CRAM_INTER_ROW_DELAY_SINGLE_xr", 128},
                  {"CRAM_INTER_FRAME_DELAY_PR_xr", 48},
                  {"CRAM_INTER_FRAME_DELAY_PR_SINGLE_xr", 96}});
    add_frames(block, 1, frame_bytes);
    return block;
  }

 private:
  SAMPLE& m_sample;
  PARAMS m_data;
  std::vector<std::unique_ptr<TAVEX_DBLOCK>> m_blocks;
};

// The records fill_templates writes equal what get_num_templates counts, for
// every block type, first and other blocks of a kind, own and shared targets,
// YV mode, the firmware-parameter mode, the multi-frame-chunk flag and the
// partial-reconfiguration modes; and the counts of two shared blocks are
// those of the block type's table.
TEST(GroupTemplates, CountsMatchRecords) {
  struct TYPE_CASE {
    DWORD type;
    DWORD first;  // records of the first block of a kind
    DWORD other;  // records of a later block of the kind
  };
  // ERAM: 8 columns / 2 per block = 4 columns.
  const TYPE_CASE types[] = {
      {NPCF_BLOCK_CRAM, 4, 2},           {NPCF_BLOCK_CRAM_HIPI, 4, 2},
      {NPCF_BLOCK_ERAM, 5, 4},           {NPCF_BLOCK_BBUS, 4, 1},
      {NPCF_BLOCK_PELLAM_CSR, 5, 3},     {NPCF_BLOCK_HIP_AVMM, 5, 3},
      {NPCF_BLOCK_AVMM2, 5, 3},          {NPCF_BLOCK_EHIP_AVMM, 5, 3},
      {NPCF_BLOCK_HNOC_AVMM, 5, 3},      {NPCF_BLOCK_HNOC_AXI4LITE, 5, 3},
      {NPCF_BLOCK_PELLAM_CAL, 2, 2},     {NPCF_BLOCK_AIB_CSR, 2, 1},
      {NPCF_BLOCK_IO_CSR, 2, 1},         {NPCF_BLOCK_IO_BBUS, 2, 1},
      {NPCF_BLOCK_CNT_FW, 3, 3},         {NPCF_BLOCK_FW_PARAMS, 3, 3},
      {NPCF_BLOCK_FW_PARAMS_WEST, 3, 3}, {NPCF_BLOCK_FW_PARAMS_EAST, 3, 3},
      {NPCF_BLOCK_REGSCAN, 3, 1},        {NPCF_BLOCK_UIB_BBUS, 2, 1},
      {NPCF_BLOCK_UIB_CSR, 2, 1},        {NPCF_BLOCK_DIB_BBUS, 2, 1},
      {NPCF_BLOCK_UIB_MMR, 2, 1},        {NPCF_BLOCK_AIBAUX_REFCLK, 2, 1},
      {NPCF_BLOCK_BRAM, 4, 4},           {NPCF_BLOCK_XCVR, 4, 4},
      {NPCF_BLOCK_IO_VAMM, 2, 2},        {NPCF_BLOCK_IO_AHB, 2, 2},
      {NPCF_BLOCK_SYNC1, 0, 0},
  };
  // Own-target flags of the two blocks.
  const std::vector<std::vector<bool>> kinds = {{false, false}, {false, true}, {true, true}};
  struct MODE {
    bool yv;
    DWORD fw_params_mode;
    bool multi_frame_chunk;
    TAVEX_XR_PR_MODE pr = TAVEX_XR_PR_NONE;
  };
  const MODE modes[] = {{false, 2, false},
                        {true, 2, false},
                        {false, 1, false},
                        {false, 2, true},
                        {false, 2, false, TAVEX_XR_PR_ROWS},
                        {false, 2, false, TAVEX_XR_PR_SPARSE},
                        {true, 2, false, TAVEX_XR_PR_SPARSE}};

  for (const MODE& mode : modes) {
    SAMPLE s(mode.yv ? std::vector<EDIT>{kOneNopRow} : std::vector<EDIT>{});
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->fw_params_mode = mode.fw_params_mode;
    s.gen->get_mgr_param()->yv_mode = mode.yv ? 1 : 0;
    s.gen->get_mgr_param()->pr_mode = mode.pr;
    TAVEX_MBLOCK_GROUP* group = s.group();
    take_header_sizes(group);
    BLOCKS blocks(s);
    for (const TYPE_CASE& t : types) {
      for (const std::vector<bool>& own : kinds) {
        TAVEX_DC_THREAD& lane = group->m_DcThreads[0];
        lane.m_DBlocksArray = {blocks.make(t.type, 0, 0), blocks.make(t.type, 1, 0)};
        lane.m_OwnCnoc[0] = own[0];
        lane.m_OwnCnoc[1] = own[1];
        lane.m_ThreadSize = 64;
        lane.m_MultiFrameChunk = mode.multi_frame_chunk;
        group->m_SeparateCnoc = own[0] || own[1];
        lane.m_SeparateCnoc = group->m_SeparateCnoc;
        group->m_YvMode = mode.yv;

        std::vector<BYTE> out;
        const DWORD bytes = group->fill_templates(out, 0);
        const DWORD shared = group->get_num_templates(0, false);
        const DWORD owned = group->get_num_templates(0, true);
        const std::string label = std::string(s_block_type_names[t.type]) + " own " +
                                  std::to_string(own[0]) + std::to_string(own[1]) + " yv " +
                                  std::to_string(mode.yv) + " fw " +
                                  std::to_string(mode.fw_params_mode) + " chunk " +
                                  std::to_string(mode.multi_frame_chunk) + " pr " +
                                  std::to_string(mode.pr);
        EXPECT_EQ(bytes, out.size()) << label;
        EXPECT_EQ(out.size(), 24u * (shared + owned)) << label;

        DWORD first = t.first;
        DWORD other = t.other;
        const bool pr = mode.pr != TAVEX_XR_PR_NONE;
        const bool cram = t.type == NPCF_BLOCK_CRAM || t.type == NPCF_BLOCK_CRAM_HIPI;
        if (cram && mode.pr == TAVEX_XR_PR_SPARSE) first = 6, other = 3;
        if (t.type == NPCF_BLOCK_ERAM && mode.yv) first = pr ? 6 : 3, other = pr ? 3 : 2;
        if (t.type == NPCF_BLOCK_ERAM && !mode.yv && pr) first = 11, other = 0;
        const bool fw_params = t.type == NPCF_BLOCK_FW_PARAMS ||
                               t.type == NPCF_BLOCK_FW_PARAMS_WEST ||
                               t.type == NPCF_BLOCK_FW_PARAMS_EAST;
        if (fw_params && mode.fw_params_mode == 1) first = 2, other = 2;
        if ((t.type == NPCF_BLOCK_BRAM || t.type == NPCF_BLOCK_XCVR) && mode.multi_frame_chunk)
          first = 5, other = 5;
        if (own[0] == own[1]) {
          EXPECT_EQ(own[0] ? owned : shared, first + other) << label;
          EXPECT_EQ(own[0] ? shared : owned, 0u) << label;
        } else {
          EXPECT_EQ(shared, first) << label;
          EXPECT_EQ(owned, first) << label;
        }
      }
    }
  }
}

// A lane of three "CRAM" blocks with interleaving and no own targets shares
// one template program: the first write announces it, the last block's
// second write carries F << 24.
TEST(GroupTemplates, InterleavedCramLane) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  for (auto [x, y] : {std::pair<DWORD, DWORD>{0, 0}, {1, 0}, {0, 1}})
    add_frames(s.cram(x, y), 2, 24);
  TAVEX_MBLOCK_GROUP* group = s.group();
  group->set_group_type("CRAM", "");
  group->enable_interleaving(true);
  for (auto [x, y] : {std::pair<DWORD, DWORD>{0, 0}, {1, 0}, {0, 1}})
    group->add_mblock(s.gen->get_meta_block("SECTOR_ARRAY", x, y), 0);
  group->collect_data(false);
  take_header_sizes(group);

  std::vector<BYTE> out;
  group->fill_templates(out, 0);
  ASSERT_EQ(out.size(), 24u * 8);
  // F = 4 frames per row; 4K - 3 = 9.
  EXPECT_EQ(record(out, 2), (std::vector<DWORD>{0x1034000, cnoc_image(0, 0, 9), cnt_word0(4, 4), 0,
                                                0, 0x03000009}));
  EXPECT_EQ(record(out, 3)[0], 0x38001u);
  EXPECT_EQ(record(out, 4)[0], 0x30004u);
  EXPECT_EQ(record(out, 5)[0], 0x03039005u);
  EXPECT_EQ(record(out, 6)[0], 0x30008u);
  EXPECT_EQ(record(out, 7),
            (std::vector<DWORD>{0x04039009, cnoc_image(0, 1, 9), cnt_word0(6, 4), 4096, 0, 0}));
}

// Settings replace the computed delays; the alternative write command fixes
// both at 1024.
TEST(GroupTemplates, CramDelaySettings) {
  struct CASE {
    const char* ifr;
    const char* irow;
    BYTE alt;
    DWORD frame;
    DWORD row;
  };
  for (const CASE& c : {CASE{nullptr, nullptr, 0, 32, 128}, CASE{"77", nullptr, 0, 77, 128},
                        CASE{nullptr, "99", 0, 32, 99}, CASE{nullptr, nullptr, 1, 1024, 1024}}) {
    cfg_clear();
    if (c.ifr) cfg_set_value("tavex_xr_cram_ifr_dly", c.ifr);
    if (c.irow) cfg_set_value("tavex_xr_cram_irow_dly", c.irow);
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->cram_alt_write_command = c.alt;
    add_frames(s.cram(0, 0), 1, 24);
    TAVEX_MBLOCK_GROUP* group = s.group();
    group->set_group_type("CRAM", "");
    group->add_mblock(s.gen->get_meta_block("SECTOR_ARRAY", 0, 0), 0);
    group->collect_data(false);
    std::vector<BYTE> out;
    group->fill_templates(out, 0);
    ASSERT_EQ(out.size(), 24u * 4);
    EXPECT_EQ(record(out, 0)[5], c.frame);
    EXPECT_EQ(record(out, 1)[5], c.row);
    EXPECT_EQ(record(out, 3)[0], 0x38001u);
  }
  cfg_clear();
}

// Under partial reconfiguration a lone block's delays are
// "CRAM_INTER_FRAME_DELAY_PR_SINGLE" (48), in YV mode the setting's (140 by
// default).
TEST(GroupTemplates, PartialReconfigurationDelays) {
  struct CASE {
    BYTE yv;
    const char* single;
    DWORD delay;
  };
  for (const CASE& c : {CASE{0, nullptr, 48}, CASE{1, nullptr, 140}, CASE{1, "150", 150}}) {
    cfg_clear();
    if (c.single) cfg_set_value("tavex_pr_interframe_delay_size_single", c.single);
    SAMPLE s(c.yv ? std::vector<EDIT>{kOneNopRow} : std::vector<EDIT>{});
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->pr_mode = TAVEX_XR_PR_ROWS;
    s.gen->get_mgr_param()->yv_mode = c.yv;
    add_frames(s.cram(0, 0), 16, 24);
    TAVEX_MBLOCK_GROUP* group = s.group();
    group->set_group_type("CRAM", "");
    group->add_mblock(s.gen->get_meta_block("SECTOR_ARRAY", 0, 0), 0);
    group->set_sector_frame_range(0, 1, 0, 0, 0, "CRAM", false);
    group->collect_data(false);
    std::vector<BYTE> out;
    group->fill_templates(out, 0);
    ASSERT_EQ(out.size(), 24u * 4);
    EXPECT_EQ(record(out, 0)[5], c.delay);
    EXPECT_EQ(record(out, 1)[5], c.delay);
  }
  cfg_clear();
}

// An "ERAM" lane of two blocks with four columns each (the sample's 160
// columns in blocks of 40): the delay parameter, then one RAM write per
// column, the last one closing the block.
TEST(GroupTemplates, EramLane) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  for (DWORD x = 0; x < 2; ++x) {
    auto* block = dynamic_cast<TAVEX_DBLOCK*>(s.sector_gen(x, 0)->get_block("ERAM", false));
    ASSERT_NE(block, nullptr);
    add_frames(block, 4, 16);
  }
  TAVEX_MBLOCK_GROUP* group = s.group();
  group->set_group_type("ERAM", "");
  for (DWORD x = 0; x < 2; ++x) group->add_mblock(s.gen->get_meta_block("SECTOR_ARRAY", x, 0), 0);
  group->collect_data(false);

  std::vector<BYTE> d(group->get_group_descriptor_size());
  group->get_group_descriptor_data(d.data(), static_cast<DWORD>(d.size()));
  // Pre-actions: two RAM write commands (32 bytes each) and a delay of 8192.
  ASSERT_EQ(word_at(d, 0), 22u);
  EXPECT_EQ(word_at(d, 28), 0x1009u);
  EXPECT_EQ(word_at(d, 64), 24u);
  EXPECT_EQ(word_at(d, 72), 8192u);
  const size_t g = 76;
  ASSERT_EQ(word_at(d, g), 23u);
  EXPECT_EQ(word_at(d, g + 16), 2u);
  EXPECT_EQ(word_at(d, g + 24), 2u);  // records
  EXPECT_EQ(word_at(d, g + 28), 9u);  // 5 + 4 templates
  // Records: the column count in word 4, nothing else.
  for (size_t r = 0; r < 2; ++r)
    for (size_t w = 0; w < 12; ++w)
      EXPECT_EQ(word_at(d, g + 36 + 48 * r + 4 * w), w == 4 ? 4u : 0u) << r << " " << w;

  const std::vector<BYTE> t(d.begin() + g + 36 + 96, d.begin() + g + 36 + 96 + 9 * 24);
  EXPECT_EQ(record(t, 0), (std::vector<DWORD>{0x2F010, 0x3F, 15, 0, 0, 200}));
  const DWORD controls[] = {0x40000, 0x40001, 0x40002, 0x48003, 0x40004, 0x40005, 0x40006, 0x48007};
  for (DWORD i = 0; i < 8; ++i) {
    const DWORD column = i % 4;
    const DWORD x = i / 4;
    EXPECT_EQ(record(t, 1 + i),
              (std::vector<DWORD>{controls[i], cnoc_image(x, 0), cnt_word0(column == 3 ? 6 : 4, 4),
                                  8192, eram_word0(column), kEramWord1}))
        << i;
  }
  // No post-actions outside configuration RAM.
  EXPECT_EQ(d.size(), g + word_at(d, g + 4));
}

// Partial reconfiguration, record by record. A sparse "CRAM" lane of two
// shared blocks: both delays are the larger "CRAM_INTER_FRAME_DELAY_PR" (24),
// each block adds a write to areg 1 and the first a parameter 0x20014. An
// "ERAM" lane in rows mode: the first block's eleven records serve the lane.
TEST(GroupTemplates, PartialReconfigurationRecords) {
  using WORDS = std::vector<DWORD>;
  {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->pr_mode = TAVEX_XR_PR_SPARSE;
    TAVEX_MBLOCK_GROUP* group = s.group();
    group->set_group_type("CRAM", "");
    for (DWORD x = 0; x < 2; ++x) {
      add_frames(s.cram(x, 0), 16, 24);
      group->add_mblock(s.gen->get_meta_block("SECTOR_ARRAY", x, 0), 0);
      group->set_sector_frame_range(0, 1, 0, x, 0, "CRAM", false);
    }
    group->collect_data(false);
    std::vector<BYTE> out;
    group->fill_templates(out, 0);
    ASSERT_EQ(out.size(), 24u * 9);
    // L = (4 + 8 + 24) / 4 = 9.
    const WORDS want[] = {
        {0x2F010, 0x3F, 15, 0, 0, 28},
        {0x2F011, 0x3F, 15, 0, 0, 28},
        {0x30000, cnoc_image(0, 0, 9), cnt_word0(4, 4), 0, 0, 0},
        {0x38001, cnoc_image(0, 0, 9), cnt_word0(6, 4), 4096, 0, 0},
        {0x30002, cnoc_image(0, 0, 9), cnt_word0(6, 1), 0, 0, 0},
        {0x20014, 0x3F, 15, 0, 0, 0},
        {0x30004, cnoc_image(1, 0, 9), cnt_word0(4, 4), 0, 0, 0},
        {0x03039005, cnoc_image(1, 0, 9), cnt_word0(6, 4), 4096, 0, 0},
        {0x30006, cnoc_image(1, 0, 9), cnt_word0(6, 1), 0, 0, 0},
    };
    for (size_t r = 0; r < 9; ++r) EXPECT_EQ(record(out, r), want[r]) << r;
  }
  {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->pr_mode = TAVEX_XR_PR_ROWS;
    TAVEX_MBLOCK_GROUP* group = s.group();
    group->set_group_type("ERAM", "");
    for (DWORD x = 0; x < 2; ++x) {
      auto* block = dynamic_cast<TAVEX_DBLOCK*>(s.sector_gen(x, 0)->get_block("ERAM", false));
      ASSERT_NE(block, nullptr);
      add_frames(block, 8, 16);
      group->add_mblock(s.gen->get_meta_block("SECTOR_ARRAY", x, 0), 0);
      group->set_sector_frame_range(0, 1, 0, x, 0, "ERAM", false);
    }
    group->collect_data(false);
    std::vector<BYTE> out;
    group->fill_templates(out, 0);
    ASSERT_EQ(out.size(), 24u * 11);
    for (DWORD j = 0; j < 7; ++j) {
      const bool end = j >= 3;
      EXPECT_EQ(record(out, j), (WORDS{(end ? 0x48000u : 0x40000u) | j, cnoc_image(0, 0),
                                       cnt_word0(end ? 6 : 4, 4), 8192,
                                       eram_word0(end ? j - 3 : j), kEramWord1}))
          << j;
    }
    // L = (4 + 8 + 16) / 4 = 7.
    EXPECT_EQ(record(out, 7), (WORDS{0x30007, cnoc_image(0, 0, 7), cnt_word0(6, 1), 0, 0, 0}));
    EXPECT_EQ(record(out, 8), (WORDS{0x2F010, 0x3F, 15, 0, 0, 200}));
    EXPECT_EQ(record(out, 9), (WORDS{0x20011, 0x3F, 15, 0, 0, 4096}));
    EXPECT_EQ(record(out, 10), (WORDS{0x22014, 0x3F, 15, 255, 0, 0}));
  }
}

// YV register-scan lanes with interleaving list their records by own-target
// bit, then slot.
TEST(GroupTemplates, YvRegscanRecordsSorted) {
  SAMPLE s({kOneNopRow});
  ASSERT_TRUE(s.loaded);
  s.gen->get_mgr_param()->yv_mode = 1;
  TAVEX_MBLOCK_GROUP* group = s.group();
  group->set_group_type("REGSCAN", "");
  take_header_sizes(group);
  BLOCKS blocks(s);
  TAVEX_DC_THREAD& lane = group->m_DcThreads[0];
  lane.m_DBlocksArray = {
      blocks.make(NPCF_BLOCK_REGSCAN, 0, 0), blocks.make(NPCF_BLOCK_REGSCAN, 1, 0),
      blocks.make(NPCF_BLOCK_REGSCAN, 0, 1), blocks.make(NPCF_BLOCK_REGSCAN, 1, 1)};
  const bool own[] = {false, true, false, true};
  for (int i = 0; i < 4; ++i) lane.m_OwnCnoc[i] = own[i];
  lane.m_ThreadSize = 64;
  group->m_SeparateCnoc = lane.m_SeparateCnoc = true;
  group->m_Interleave = true;

  std::vector<BYTE> out;
  group->fill_templates(out, 0);
  ASSERT_EQ(out.size(), 24u * 8);
  // The NOP word is the single row (63, 63); registers written with opcode 3
  // at 0x21000.
  const DWORD controls[] = {0x30000, 0x30001, 0x22010, 0x20011, 0x30100, 0x30101, 0x22110, 0x20111};
  for (DWORD r = 0; r < 8; ++r) EXPECT_EQ(record(out, r)[0], controls[r]) << r;
  EXPECT_EQ(record(out, 2), (std::vector<DWORD>{0x22010, cnoc_image(63, 63), 15, 0, 0, 0xF}));
  EXPECT_EQ(record(out, 1),
            (std::vector<DWORD>{0x30001, cnoc_image(0, 1), cnt_word0(3, 0), 0x21000, 0, 0}));
}

// The NOP word: 0xFBF00000 outside YV mode, 0 in it, replaced by the header
// of a "NOP_CNOC_ADDRESSES" row when the sector array has one.
TEST(GroupTemplates, NopWord) {
  const EDIT no_nop = {
      "xr_fake.ddb",
      "  argument {\n    block: \"SECTOR_ARRAY\"\n    type: \"NOP_CNOC_ADDRESSES\"\n"
      "    width: 2\n    values: [63, 63, 63, 0, 63, 1]\n  }\n",
      ""};
  struct CASE {
    std::vector<EDIT> edits;
    DWORD yv_mode;
    const char* type;
    const char* subtype;
    DWORD lane;
    DWORD nop;
  };
  const CASE cases[] = {
      {{no_nop}, 1, "CRAM", "", 0, 0},
      {{no_nop}, 0, "CRAM", "", 0, 0xFBF00000},
      {{}, 0, "CRAM", "", 1, cnoc_image(63, 1)},
      {{}, 0, "IO_CSR", "", 1, cnoc_image(63, 63)},
      {{}, 0, "FW", "IO", 1, cnoc_image(63, 63)},
      {{}, 0, "FW", "IO_CONF", 1, cnoc_image(63, 1)},
      {{kOneNopRow}, 1, "CRAM", "", 1, cnoc_image(63, 63)},
  };
  for (const CASE& c : cases) {
    SAMPLE s(c.edits);
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->yv_mode = c.yv_mode;
    TAVEX_MBLOCK_GROUP* group = s.group();
    group->set_group_type(c.type, c.subtype);
    DWORD word = c.yv_mode == 0 ? 0xFBF00000 : 0;
    group->fill_nop_cnoc_header(word, c.lane);
    EXPECT_EQ(word, c.nop) << c.type << " " << c.yv_mode << " lane " << c.lane;
  }
}

TEST(GroupTemplates, NopTableChecks) {
  {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->yv_mode = 1;
    DWORD word = 0;
    EXPECT_FATAL_AT(s.group()->fill_nop_cnoc_header(word, 0),
                    "Only one NOP entry for YV to the first CNT (0,0)", "tavex_block_group");
  }
  {
    SAMPLE s({{"xr_fake.ddb", "width: 2\n    values: [63, 63, 63, 0, 63, 1]",
               "width: 2\n    values: [63, 63, 63, 0]"}});
    ASSERT_TRUE(s.loaded);
    DWORD word = 0;
    EXPECT_FATAL_AT(s.group()->fill_nop_cnoc_header(word, 1), "Invalid Access",
                    "tavex_block_group");
  }
}

// A lane marked as two columns holds exactly two blocks.
TEST(GroupTemplates, TwoColumnLaneHoldsTwoBlocks) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  TAVEX_MBLOCK_GROUP* group = s.group();
  BLOCKS blocks(s);
  TAVEX_DC_THREAD& lane = group->m_DcThreads[0];
  lane.m_DBlocksArray = {blocks.make(NPCF_BLOCK_CRAM, 0, 0), blocks.make(NPCF_BLOCK_CRAM, 1, 0),
                         blocks.make(NPCF_BLOCK_CRAM, 0, 1)};
  lane.m_TwoColumn2d = true;
  EXPECT_FATAL_AT(group->get_num_templates(0, false), "num_blks == 2", "tavex_block_group");
}

// Bus-chain and firmware-parameter records carry D - 1 in bits 28-31, D the
// lane-and-kind pairs with data over both lanes.
TEST(GroupTemplates, BusChainAndFirmwareParameterRecords) {
  for (const bool second_lane : {false, true}) {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    TAVEX_MBLOCK_GROUP* group = s.group();
    take_header_sizes(group);
    BLOCKS blocks(s);
    TAVEX_DC_THREAD& lane = group->m_DcThreads[0];
    lane.m_ThreadSize = 64;
    group->m_DcThreads[1].m_ThreadSize = second_lane ? 64 : 0;
    const DWORD d_field = second_lane ? 1u << 28 : 0;

    lane.m_DBlocksArray = {blocks.make(NPCF_BLOCK_BBUS, 0, 0), blocks.make(NPCF_BLOCK_BBUS, 1, 0)};
    std::vector<BYTE> out;
    group->fill_templates(out, 0);
    ASSERT_EQ(out.size(), 24u * 5);
    EXPECT_EQ(record(out, 0), (std::vector<DWORD>{0x23010, 0x3F, 15, 0, 0, d_field | 0xFFFFFF}));
    EXPECT_EQ(record(out, 1), (std::vector<DWORD>{0x20011, 0x3F, 15, 0, 0, 4096}));
    EXPECT_EQ(record(out, 2), (std::vector<DWORD>{0x20014, 0x3F, 15, 0, 0, 0}));
    // The first write enables both chains: (1 << 2) - 1.
    EXPECT_EQ(record(out, 3),
              (std::vector<DWORD>{0x32000, cnoc_image(0, 0), cnt_word0(6, 2), 0, 0, 3}));
    EXPECT_EQ(record(out, 4),
              (std::vector<DWORD>{0x30001, cnoc_image(1, 0), cnt_word0(6, 2), 0, 0, 0}));

    lane.m_DBlocksArray = {blocks.make(NPCF_BLOCK_FW_PARAMS, 0, 0)};
    out.clear();
    group->fill_templates(out, 0);
    ASSERT_EQ(out.size(), 24u * 3);
    EXPECT_EQ(record(out, 0), (std::vector<DWORD>{0x23010, 0x3F, 15, 0, 0, 200000 | d_field}));
    EXPECT_EQ(record(out, 1), (std::vector<DWORD>{0x31001, 0, cnt_word0(6, 3), 0, 0, 0}));
    EXPECT_EQ(record(out, 2), (std::vector<DWORD>{0x20014, 0x3F, 15, 0, 0, 0}));
  }
}

// Without a "CNOC_HEADER" block there is no header to build the NOP word from.
TEST(GroupTemplates, NopWordNeedsTheHeaderBlock) {
  SAMPLE s({{"xerith_family_npcf.ddb", "    type: \"CNOC_HEADER\"\n    is_static: true",
             "    type: \"PAD9\"\n    is_static: true"}});
  ASSERT_TRUE(s.loaded);
  TAVEX_MBLOCK_GROUP* group = s.group();
  ASSERT_EQ(group->m_cnoc_blk, nullptr);
  group->set_group_type("CRAM", "");
  DWORD word = 0xFBF00000;
  EXPECT_FATAL_AT(group->fill_nop_cnoc_header(word, 0), "m_cnoc_blk != nullptr",
                  "tavex_block_group");
}

// The template-word and own-target helpers take any lane index; they are the
// group's own, out of a host's reach.
template <typename GROUP>
constexpr bool kHostReachesTemplateMode = requires(GROUP& g) {
  g.template_mode(DWORD{2});
};
template <typename GROUP>
constexpr bool kHostReachesOwnTarget = requires(GROUP& g) {
  g.is_own_target(DWORD{2}, DWORD{0});
};
static_assert(!kHostReachesTemplateMode<TAVEX_MBLOCK_GROUP>);
static_assert(!kHostReachesOwnTarget<TAVEX_MBLOCK_GROUP>);

// The multicast forms, word by word: each switch puts 0x20000 in place of
// the configuration-network header of its own block types' first write only;
// the calibration blocks always use it.
TEST(GroupTemplates, MulticastRecordsWordByWord) {
  using RECORDS = std::vector<std::vector<DWORD>>;
  const DWORD nop = cnoc_image(63, 0);  // lane 0 takes NOP row 1
  const DWORD mc = 0x20000;
  struct CASE {
    DWORD type;
    const char* setting;  // switched on for the case; null: none
    RECORDS records;      // of blocks at sectors (0, 0) and (1, 0)
  };
  // Register-bus blocks writing their registers to areg a.
  auto register_bus = [&](DWORD a) {
    return RECORDS{{0x23010, nop, 15, 0, 0, 4096},
                   {0x20014, nop, 15, 0, 0, 0},
                   {0x30000, mc, cnt_word0(6, a), 0, 0, 0},
                   {0x30001, cnoc_image(0, 0), cnt_word0(6, a), 0, 0, 0},
                   {0x30002, cnoc_image(0, 0), cnt_word0(6, 1), 0, 0, 0},
                   {0x30004, mc, cnt_word0(6, a), 0, 0, 0},
                   {0x30005, cnoc_image(1, 0), cnt_word0(6, a), 0, 0, 0},
                   {0x30006, cnoc_image(1, 0), cnt_word0(6, 1), 0, 0, 0}};
  };
  // Blocks of one write each to areg a, in the multicast form or not.
  auto one_write = [&](DWORD a, bool multicast) {
    return RECORDS{{0x20014, nop, 15, 0, 0, 0},
                   {0x30000, multicast ? mc : cnoc_image(0, 0), cnt_word0(6, a), 0, 0, 0},
                   {0x30004, multicast ? mc : cnoc_image(1, 0), cnt_word0(6, a), 0, 0, 0}};
  };
  const CASE cases[] = {
      {NPCF_BLOCK_HIP_AVMM, "tavex_xr_avmm_multicast", register_bus(5)},
      {NPCF_BLOCK_HNOC_AXI4LITE, "tavex_xr_avmm_multicast", register_bus(6)},
      {NPCF_BLOCK_AIB_CSR, "tavex_xr_aib_csr_multicast", one_write(6, true)},
      {NPCF_BLOCK_AIB_CSR, "tavex_xr_avmm_multicast", one_write(6, false)},
      {NPCF_BLOCK_AIBAUX_REFCLK, "tavex_xr_aib_refclk_multicast", one_write(1, true)},
      {NPCF_BLOCK_AIBAUX_REFCLK, "tavex_xr_aib_csr_multicast", one_write(1, false)},
      {NPCF_BLOCK_PELLAM_CAL,
       nullptr,
       {{0x30000, mc, cnt_word0(6, 5), 0, 0, 0},
        {0x30002, mc, cnt_word0(6, 1), 0, 0, 0},
        {0x30000, mc, cnt_word0(6, 5), 0, 0, 0},
        {0x30002, mc, cnt_word0(6, 1), 0, 0, 0}}},
      {NPCF_BLOCK_CNT_FW,
       nullptr,
       {{0x20000, mc, 4, 0, 0, 0},
        {0x20002, mc, 0, 0, 0, 0},
        {0x30003, mc, 0x10006, 0, 0, 0},
        {0x20000, mc, 4, 0, 0, 0},
        {0x20002, mc, 0, 0, 0, 0},
        {0x30003, mc, 0x10006, 0, 0, 0}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(s_block_type_names[c.type]) + " " + (c.setting ? c.setting : "-"));
    cfg_clear();
    if (c.setting) cfg_set_value(c.setting, "on");
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    TAVEX_MBLOCK_GROUP* group = s.group();
    take_header_sizes(group);
    BLOCKS blocks(s);
    TAVEX_DC_THREAD& lane = group->m_DcThreads[0];
    lane.m_DBlocksArray = {blocks.make(c.type, 0, 0), blocks.make(c.type, 1, 0)};
    lane.m_ThreadSize = 64;
    std::vector<BYTE> out;
    group->fill_templates(out, 0);
    ASSERT_EQ(out.size(), 24 * c.records.size());
    for (size_t r = 0; r < c.records.size(); ++r) EXPECT_EQ(record(out, r), c.records[r]) << r;
  }
  cfg_clear();
}

// Values that do not fit their template fields are errors, not cut words:
// the frames per row in 8 bits (F - 1 in the first write of a shared row
// program, F in its last block's second write), the embedded-RAM column slot
// in 8 bits and the firmware load delay below the D field.
TEST(GroupTemplates, ValuesThatDoNotFitTheirFields) {
  auto interleaved = [](DWORD frames_per_row) {
    SAMPLE s;
    EXPECT_TRUE(s.loaded);
    TAVEX_MBLOCK_GROUP* group = s.group();
    group->set_group_type("CRAM", "");
    group->enable_interleaving(true);
    take_header_sizes(group);
    group->m_frames_per_row = frames_per_row;
    BLOCKS blocks(s);
    group->m_DcThreads[0].m_DBlocksArray = {blocks.make(NPCF_BLOCK_CRAM, 0, 0),
                                            blocks.make(NPCF_BLOCK_CRAM, 1, 0)};
    std::vector<BYTE> out;
    group->fill_templates(out, 0);
  };
  EXPECT_FATAL_AT(interleaved(256), "m_frames_per_row (256) does not fit its 8-bit field",
                  "tavex_block_group");
  EXPECT_FATAL_AT(interleaved(0), "m_frames_per_row - 1 (-1) does not fit its 8-bit field",
                  "tavex_block_group");
  interleaved(255);

  {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    TAVEX_MBLOCK_GROUP* group = s.group();
    take_header_sizes(group);
    PARAMS data;
    TAVEX_DBLOCK block(NPCF_BLOCK_ERAM, s.sector_gen(0, 0));
    data.param(&block, NPCF_PARAMETER_ERAM_COL_COUNT, {257});
    data.param(&block, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {1});
    add_frames(&block, 1, 16);
    group->m_DcThreads[0].m_DBlocksArray = {&block};
    std::vector<BYTE> out;
    EXPECT_FATAL_AT(group->fill_templates(out, 0),
                    "embedded-RAM column slot (256) does not fit its 8-bit field",
                    "tavex_block_group");
  }

  for (const char* delay : {"268435455", "268435456"}) {
    cfg_clear();
    cfg_set_value("tavex_xr_fw_load_dly", delay);
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    TAVEX_MBLOCK_GROUP* group = s.group();
    take_header_sizes(group);
    BLOCKS blocks(s);
    group->m_DcThreads[0].m_DBlocksArray = {blocks.make(NPCF_BLOCK_FW_PARAMS, 0, 0)};
    std::vector<BYTE> out;
    if (std::string(delay) == "268435455") {
      group->fill_templates(out, 0);
      EXPECT_EQ(record(out, 0)[5], 0x0FFFFFFFu);
    } else {
      EXPECT_FATAL_AT(group->fill_templates(out, 0),
                      "tavex_xr_fw_load_dly (268435456) does not fit its 28-bit field",
                      "tavex_block_group");
    }
  }
  cfg_clear();
}

}  // namespace
