// Group descriptors of the sample device, read back by a walker that steps
// through the actions; words compared with values worked out by hand.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "descr_fixture.h"
#include "host_cfg.h"
#include "tavex_block_group.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace {

using namespace descr_fixture;

struct ACTION {
  DWORD opcode;
  DWORD size;
  size_t at;
};

// The descriptor cut into its actions: the pre-actions, the one sector-group
// action and the post-actions.
struct WALK {
  std::vector<ACTION> pre;
  ACTION group{0, 0, 0};
  std::vector<ACTION> post;
};

WALK walk(const std::vector<BYTE>& d) {
  WALK w;
  size_t at = 0;
  bool seen_group = false;
  while (at < d.size()) {
    if (at + 8 > d.size()) {
      ADD_FAILURE() << "action header past the end at " << at;
      break;
    }
    const ACTION a{word_at(d, at), word_at(d, at + 4), at};
    if (a.size < 8 || at + a.size > d.size()) {
      ADD_FAILURE() << "action of size " << a.size << " at " << at;
      break;
    }
    EXPECT_TRUE(a.opcode == 22 || a.opcode == 23 || a.opcode == 24 || a.opcode == 29) << a.opcode;
    if (a.opcode == 23) {
      EXPECT_FALSE(seen_group) << "second sector-group action";
      w.group = a;
      seen_group = true;
    } else {
      (seen_group ? w.post : w.pre).push_back(a);
    }
    at += a.size;
  }
  EXPECT_EQ(at, d.size());
  EXPECT_TRUE(seen_group);
  DWORD pre = 0;
  DWORD post = 0;
  for (const ACTION& a : w.pre) pre += a.size;
  for (const ACTION& a : w.post) post += a.size;
  EXPECT_EQ(w.group.size, d.size() - pre - post);
  return w;
}

// A configuration-network send as read back.
struct SEND {
  DWORD dc_select;
  DWORD x;
  DWORD y;
  DWORD op_areg;
  DWORD offset;
  std::vector<BYTE> payload;
};

SEND read_send(const std::vector<BYTE>& d, const ACTION& a) {
  EXPECT_EQ(a.opcode, 22u);
  EXPECT_EQ(word_at(d, a.at + 12), 0u);
  const DWORD cnoc = word_at(d, a.at + 16);
  return {
      word_at(d, a.at + 8),  cnoc & 63,
      cnoc >> 6 & 63,        word_at(d, a.at + 20),
      word_at(d, a.at + 24), std::vector<BYTE>(d.begin() + a.at + 28, d.begin() + a.at + a.size)};
}

std::vector<BYTE> descriptor(TAVEX_MBLOCK_GROUP* group) {
  std::vector<BYTE> d(group->get_group_descriptor_size());
  group->get_group_descriptor_data(d.data(), static_cast<DWORD>(d.size()));
  return d;
}

std::vector<DWORD> words(const std::vector<BYTE>& d, size_t at, size_t count) {
  std::vector<DWORD> out;
  for (size_t i = 0; i < count; ++i) out.push_back(word_at(d, at + 4 * i));
  return out;
}

// Places sectors on lanes: {x, y, lane}.
struct PLACE {
  DWORD x;
  DWORD y;
  DWORD lane;
};

// The first `count` actions are sends of `size` bytes to places[i], each with
// the same counter word, offset and payload.
void expect_sends(const std::vector<BYTE>& d, const std::vector<ACTION>& actions,
                  const PLACE* places, size_t count, DWORD size, DWORD op_areg, DWORD offset,
                  const std::vector<BYTE>& payload) {
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const SEND send = read_send(d, actions[i]);
    EXPECT_EQ(actions[i].size, size);
    EXPECT_EQ(send.dc_select, places[i].lane + 1);
    EXPECT_EQ(send.x, places[i].x);
    EXPECT_EQ(send.y, places[i].y);
    EXPECT_EQ(send.op_areg, op_areg);
    EXPECT_EQ(send.offset, offset);
    EXPECT_EQ(send.payload, payload);
  }
}

void add_sectors(SAMPLE& s, TAVEX_MBLOCK_GROUP* group, const std::vector<PLACE>& places) {
  for (const PLACE& p : places)
    group->add_mblock(s.gen->get_meta_block("SECTOR_ARRAY", p.x, p.y), p.lane);
}

// The sample's group of `type` over the placed sectors.
TAVEX_MBLOCK_GROUP* sector_group(SAMPLE& s, const char* type, const std::vector<PLACE>& places) {
  TAVEX_MBLOCK_GROUP* group = s.group();
  group->set_group_type(type, "");
  add_sectors(s, group, places);
  return group;
}

// The sample's "CRAM" group of two sectors on lane 0 and one on lane 1,
// compressed, each sector with three frames of 24 bytes.
TEST(GroupDescriptor, SampleCramGroup) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  s.gen->get_mgr_param()->compress_groups = 1;
  for (auto [x, y] : {std::pair<DWORD, DWORD>{0, 0}, {1, 0}, {0, 1}})
    add_frames(s.cram(x, y), 3, 24);
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}});
  group->collect_data(false);

  const std::vector<BYTE> d = descriptor(group);
  ASSERT_EQ(d.size(), 108u + 436u + 156u);
  const WALK w = walk(d);

  // Pre-actions: a CRAM write command to each sector, then the write delay.
  ASSERT_EQ(w.pre.size(), 4u);
  const PLACE expected[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
  expect_sends(d, w.pre, expected, 3, 32, cnt_word0(6, 1), 0, {0x08, 0x10, 0, 0});
  EXPECT_EQ(words(d, w.pre[3].at, 3), (std::vector<DWORD>{24, 12, 20480}));

  // Sector-group action: pages, flags, type, then each lane.
  const size_t g = w.group.at;
  EXPECT_EQ(words(d, g, 6), (std::vector<DWORD>{23, 436, 2, 0, 1, 0}));
  size_t at = g + 24;
  EXPECT_EQ(words(d, at, 3), (std::vector<DWORD>{2, 6, 0x404}));
  at += 12;
  // Records: doubled DRAS widths (384 / 32), no spare-row word, the S4 row word.
  for (DWORD slot = 0; slot < 2; ++slot, at += 48) {
    std::vector<DWORD> rec = words(d, at, 12);
    EXPECT_EQ(rec, (std::vector<DWORD>{0x000C000C, 0, 0, 0, 0, 0, 0, 0, 0x80000000, 0, 0, 0}))
        << slot;
  }
  // Templates of lane 0: L = (4 + 8 + 24) / 4 = 9; NOP from row 1 (63, 0);
  // delays the larger of the cl and f1 sectors' values.
  const std::vector<std::vector<DWORD>> lane0 = {
      {0x2F010, 0x3F, 15, 0, 0, 20},
      {0x2F011, 0x3F, 15, 0, 0, 72},
      {0x30000, cnoc_image(0, 0, 9), cnt_word0(4, 4), 0, 0, 0},
      {0x38001, cnoc_image(0, 0, 9), cnt_word0(6, 4), 4096, 0, 0},
      {0x30004, cnoc_image(1, 0, 9), cnt_word0(4, 4), 0, 0, 0},
      {0x03039005, cnoc_image(1, 0, 9), cnt_word0(6, 4), 4096, 0, 0}};
  for (size_t r = 0; r < lane0.size(); ++r, at += 24) EXPECT_EQ(words(d, at, 6), lane0[r]) << r;

  EXPECT_EQ(words(d, at, 3), (std::vector<DWORD>{1, 4, 0x404}));
  at += 12;
  EXPECT_EQ(words(d, at, 12),
            (std::vector<DWORD>{0x000C000C, 0, 0, 0, 0, 0, 0, 0, 0x80000001, 0, 0, 0}));
  at += 48;
  // A single block takes the single-sector delays of its cl sector.
  const std::vector<std::vector<DWORD>> lane1 = {
      {0x2F010, 0x7F, 15, 0, 0, 32},
      {0x2F011, 0x7F, 15, 0, 0, 128},
      {0x30000, cnoc_image(0, 1, 9), cnt_word0(4, 4), 0, 0, 0},
      {0x38001, cnoc_image(0, 1, 9), cnt_word0(6, 4), 4096, 0, 0}};
  for (size_t r = 0; r < lane1.size(); ++r, at += 24) EXPECT_EQ(words(d, at, 6), lane1[r]) << r;
  // Bitmap: global page 1 is lane 1's page 0.
  EXPECT_EQ(words(d, at, 1), (std::vector<DWORD>{0x2}));
  at += 4;
  EXPECT_EQ(at, g + w.group.size);

  // Post-actions: DRAS[1] / 8 = 24 zero bytes to each sector's areg 4.
  ASSERT_EQ(w.post.size(), 3u);
  expect_sends(d, w.post, expected, 3, 52, cnt_word0(6, 4), 4096, std::vector<BYTE>(24, 0));
}

// Global pages in get_group_data order: lane 1's page k is 2k + 1 while lane
// 0 still has a page k, then follows lane 0's last page.
TEST(GroupDescriptor, PageBitmap) {
  struct CASE {
    DWORD lane0_frames;
    DWORD lane1_frames;
    DWORD pages0;
    DWORD pages1;
    BYTE bitmap;
  };
  // Frames of 4000 bytes, uncompressed: the lane size is the block size.
  for (const CASE& c : {CASE{3, 1, 3, 1, 0x02}, CASE{1, 3, 1, 3, 0x0E}, CASE{2, 2, 2, 2, 0x0A}}) {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    add_frames(s.cram(0, 0), c.lane0_frames, 4000);
    add_frames(s.cram(1, 0), c.lane1_frames, 4000);
    TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}, {1, 0, 1}});
    group->collect_data(false);
    const std::vector<BYTE> d = descriptor(group);
    const WALK w = walk(d);
    EXPECT_EQ(word_at(d, w.group.at + 8), c.pages0 + c.pages1);
    const size_t bitmap_at = w.group.at + w.group.size - 4;
    EXPECT_EQ(words(d, bitmap_at, 1), (std::vector<DWORD>{c.bitmap}))
        << c.lane0_frames << "+" << c.lane1_frames;
    EXPECT_EQ(group->get_group_full_size(), d.size() + 4096 * (c.pages0 + c.pages1));
  }
}

// The sample marks sector (1, 1) as having its own target ("CNOC_ADDRESSES"
// word 2); in test mode it is addressed with DC select 8 on lane 1, and its
// record goes to slot 2.
TEST(GroupDescriptor, OwnTargetOnLane1) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  s.gen->get_mgr_param()->xr_test_mode = 1;
  add_frames(s.cram(0, 0), 2, 24);
  add_frames(s.cram(1, 1), 2, 24);
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}, {1, 1, 1}});
  group->collect_data(false);

  const std::vector<BYTE> d = descriptor(group);
  const WALK w = walk(d);
  ASSERT_EQ(w.pre.size(), 3u);
  EXPECT_EQ(read_send(d, w.pre[0]).dc_select, 1u);
  const SEND own = read_send(d, w.pre[1]);
  EXPECT_EQ(own.dc_select, 8u);
  EXPECT_EQ(own.x, 1u);
  EXPECT_EQ(own.y, 1u);
  ASSERT_EQ(w.post.size(), 2u);
  EXPECT_EQ(read_send(d, w.post[1]).dc_select, 8u);

  const size_t g = w.group.at;
  EXPECT_EQ(word_at(d, g + 12), 0x2u);  // separate CNOC targets
  size_t at = g + 24;
  EXPECT_EQ(words(d, at, 3), (std::vector<DWORD>{1, 4, 0x404}));
  at += 12 + 48 + 4 * 24;
  // Lane 1: three records, the own-target block in slot 2; four own-target templates.
  EXPECT_EQ(words(d, at, 3), (std::vector<DWORD>{3, 4 << 8, 0x404}));
  at += 12;
  EXPECT_EQ(words(d, at, 12), std::vector<DWORD>(12, 0));
  EXPECT_EQ(words(d, at + 48, 12), std::vector<DWORD>(12, 0));
  EXPECT_EQ(words(d, at + 96, 12),
            (std::vector<DWORD>{0x000C000C, 0, 0, 0, 0, 0, 0, 0, 0x80000001, 0, 0, 0}));
  at += 3 * 48;
  const std::vector<std::vector<DWORD>> lane1 = {
      {0x2F110, 0x7F, 15, 0, 0, 36},
      {0x2F111, 0x7F, 15, 0, 0, 136},
      {0x30100, cnoc_image(1, 1, 9), cnt_word0(4, 4), 0, 0, 0},
      {0x38101, cnoc_image(1, 1, 9), cnt_word0(6, 4), 4096, 0, 0}};
  for (size_t r = 0; r < lane1.size(); ++r, at += 24) EXPECT_EQ(words(d, at, 6), lane1[r]) << r;
}

// Own-target records start at slot 2: with a third shared block two records
// would land in one slot.
TEST(GroupDescriptor, OwnTargetLaneHoldsAtMostTwoSharedBlocks) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  s.gen->get_mgr_param()->xr_test_mode = 1;
  TAVEX_MBLOCK_GROUP* group = s.group();
  group->set_group_type("CRAM", "");
  for (DWORD y = 0; y < 2; ++y)
    for (DWORD x = 0; x < 2; ++x) add_frames(s.cram(x, y), 1, 24);
  add_sectors(s, group, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  EXPECT_FATAL_AT(group->collect_data(false),
                  "a lane with own-target blocks can't have more than two other blocks",
                  "tavex_block_group");
}

// Record slots of a lane: shared blocks from slot 0, own-target blocks from
// slot 2; the count is the own-target blocks + 2 when there are any.
TEST(GroupDescriptor, LaneRecordSlots) {
  struct CASE {
    std::vector<PLACE> sectors;
    DWORD extra_own_x;  // a further sector given its own target (column; y is 1)
    std::vector<bool> used_slots;
  };
  const CASE cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 9, {true, true, true}},
      {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 0, {true, false, true, true}},
  };
  for (const CASE& c : cases) {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->xr_test_mode = 1;
    if (c.extra_own_x != 9) s.sector(c.extra_own_x, 1)->m_own_cnoc_target = 1;
    for (const PLACE& p : c.sectors) add_frames(s.cram(p.x, p.y), 1, 24);
    TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", c.sectors);
    group->collect_data(false);
    const std::vector<BYTE> d = descriptor(group);
    const WALK w = walk(d);
    const size_t at = w.group.at + 24;
    ASSERT_EQ(word_at(d, at), c.used_slots.size());
    for (size_t slot = 0; slot < c.used_slots.size(); ++slot) {
      const DWORD dras_word = word_at(d, at + 12 + 48 * slot);
      EXPECT_EQ(dras_word, c.used_slots[slot] ? 0x000C000Cu : 0u) << slot;
    }
  }
}

// The first lane record's words for device-data and option variants.
TEST(GroupDescriptor, CramLaneRecordWords) {
  struct CASE {
    const char* label;
    std::vector<EDIT> edits;
    BYTE advanced_s4_mode;
    const char* device_string;  // replaces the generator's device path when set
    DWORD x;                    // the sector's column (CNOC x)
    std::vector<DWORD> words;   // words 0, 7, 8 and 9 of the record
  };
  const std::string dras = "type: \"DRAS\"\n    values: [192, 192]";
  const std::string spare = "type: \"CRAM_SPARE_ROWS\"\n    width: 2\n    values: [16, 19]";
  const std::string algo = "type: \"CRAM_ALGO\"\n    values: [3]";
  const CASE cases[] = {
      {"plain widths", {}, 0, nullptr, 0, {0x00060006, 0, 0, 0}},
      {"doubled for S4", {}, 1, nullptr, 0, {0x000C000C, 0, 0x80000000, 0}},
      {"2048 and 1024 bits",
       {{"xr_sector_cl.ddb", dras, "type: \"DRAS\"\n    values: [2048, 1024]"}},
       0,
       nullptr,
       0,
       {0x00200040, 0, 0, 0}},
      {"two spare rows",
       {{"xr_sector_cl.ddb", spare,
         "type: \"CRAM_SPARE_ROWS\"\n    width: 2\n    values: [8, 11, 16, 19]"},
        {"xr_sector_cl.ddb", algo, "type: \"CRAM_ALGO\"\n    values: [5]"}},
       0,
       nullptr,
       0,
       {0x00060006, 0x402, 0, 0}},
      {"spare row 0 gives row 1",
       {{"xr_sector_cl.ddb", spare, "type: \"CRAM_SPARE_ROWS\"\n    width: 2\n    values: [0, 3]"}},
       1,
       nullptr,
       0,
       {0x000C000C, 0, 0x80000100, 0}},
      {"column group", {}, 0, "ql8", 4, {0x00060006, 0x01000000, 0, 0}},
  };
  for (const CASE& c : cases) {
    SAMPLE s(c.edits);
    ASSERT_TRUE(s.loaded) << c.label;
    s.gen->get_mgr_param()->advanced_s4_mode = c.advanced_s4_mode;
    if (c.device_string) s.gen->set_device_pcf(c.device_string);
    s.sector(0, 0)->m_x = c.x;
    add_frames(s.cram(0, 0), 1, 24);
    TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}});
    group->collect_data(false);
    const std::vector<BYTE> d = descriptor(group);
    const WALK w = walk(d);
    const size_t rec = w.group.at + 36;
    EXPECT_EQ((std::vector<DWORD>{word_at(d, rec), word_at(d, rec + 28), word_at(d, rec + 32),
                                  word_at(d, rec + 36)}),
              c.words)
        << c.label;
  }
}

// A column-group device whose sector column is in no group.
TEST(GroupDescriptor, ColumnOutsideTheColumnGroups) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  s.gen->set_device_pcf("ql8");
  s.sector(0, 0)->m_x = 9;
  add_frames(s.cram(0, 0), 1, 24);
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}});
  EXPECT_FATAL_AT(group->collect_data(false), "found == TRUE", "tavex_block_group");
}

// An advanced-S4 block takes its widths from DRAS[2] and DRAS[3] and lists
// its sector's S4 field sizes as nibbles from byte 36.
const std::string kS4Anchor = "  argument {\n    block: \"CRAM\"\n    type: \"BROW_SIZE\"";
std::string s4_args(const std::string& fs_size, const std::string& fields, DWORD width) {
  return "  argument {\n    block: \"CRAM\"\n    type: \"S4_FS_SIZE\"\n    width: 1\n    values: "
         "[" +
         fs_size +
         "]\n  }\n  argument {\n    block: \"CRAM\"\n    type: \"SECTOR_S4_FS\"\n    width: " +
         std::to_string(width) + "\n    values: [" + fields + "]\n  }\n" + kS4Anchor;
}

std::vector<BYTE> advanced_s4_descriptor(const std::string& fs_size, const std::string& fields,
                                         DWORD width) {
  SAMPLE s({{"xr_sector_cl.ddb", "type: \"DRAS\"\n    values: [192, 192]",
             "type: \"DRAS\"\n    values: [192, 192, 512, 256]"},
            {"xr_sector_cl.ddb", kS4Anchor, s4_args(fs_size, fields, width)}});
  EXPECT_TRUE(s.loaded);
  add_frames(s.cram(0, 0), 1, 24);
  s.cram(0, 0)->set_advanced_s4(true);
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}});
  group->collect_data(false);
  return descriptor(group);
}

TEST(GroupDescriptor, AdvancedS4Record) {
  const std::vector<BYTE> d = advanced_s4_descriptor("3", "5, 10, 15", 3);
  const WALK w = walk(d);
  const size_t rec = w.group.at + 36;
  EXPECT_EQ(word_at(d, rec), 0x00080010u);
  EXPECT_EQ(word_at(d, rec + 32), 0xC0000000u);
  EXPECT_EQ(word_at(d, rec + 36), 0x00000FA5u);
}

TEST(GroupDescriptor, AdvancedS4FieldChecks) {
  EXPECT_FATAL_AT(advanced_s4_descriptor("3", "5, 16, 1", 3), "value <= 15", "tavex_block_group");
  EXPECT_FATAL_AT(advanced_s4_descriptor("2", "5, 6, 1", 3), "arg_size <= fs_size",
                  "tavex_block_group");
  EXPECT_FATAL_AT(advanced_s4_descriptor("0", "5", 1), "arg_val > 0", "tavex_block_group");
  // 25 nibbles need 13 bytes from byte 36 of a 48-byte record.
  std::string fields = "1";
  for (int i = 1; i < 25; ++i) fields += ", 1";
  EXPECT_FATAL_AT(advanced_s4_descriptor("25", fields, 25), "field_end <= rec_size",
                  "tavex_block_group");
}

// Post-action payloads are whole words: DRAS[1] / 8 = 25 bytes cannot be sent.
TEST(GroupDescriptor, PostPayloadNotWholeWords) {
  SAMPLE s({{"xr_sector_cl.ddb", "type: \"DRAS\"\n    values: [192, 192]",
             "type: \"DRAS\"\n    values: [192, 200]"}});
  ASSERT_TRUE(s.loaded);
  add_frames(s.cram(0, 0), 1, 24);
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}});
  EXPECT_FATAL_AT(group->collect_data(false), "post_written == post_action_size",
                  "tavex_block_group");
}

// The descriptor layout and the templates are built for fixed header sizes.
TEST(GroupDescriptor, HeaderBlockChecks) {
  struct CASE {
    std::unique_ptr<TAVEX_SBLOCK> TAVEX_MBLOCK_GROUP::*clone;
    DWORD words;  // 0: no clone
    const char* message;
  };
  const CASE cases[] = {
      {&TAVEX_MBLOCK_GROUP::m_action_hdr_blk, 0, "m_action_hdr_blk != nullptr"},
      {&TAVEX_MBLOCK_GROUP::m_cnt_blk, 0, "m_cnt_blk != nullptr"},
      {&TAVEX_MBLOCK_GROUP::m_sector_grp_dc_params, 0, "m_sector_grp_dc_params != nullptr"},
      {&TAVEX_MBLOCK_GROUP::m_action_hdr_blk, 3, "m_action_hdr_blk_size == XR_ACTION_HDR_SIZE"},
      {&TAVEX_MBLOCK_GROUP::m_sector_grp_action_blk, 3,
       "sector_grp_action_size == XR_SECTOR_GROUP_ACTION_SIZE"},
      {&TAVEX_MBLOCK_GROUP::m_sector_grp_half_block, 4,
       "sector_grp_half_size == XR_SECTOR_GROUP_HALF_SIZE"},
      {&TAVEX_MBLOCK_GROUP::m_cnoc_blk, 2, "m_cnoc_blk_size == XR_CNOC_HEADER_SIZE"},
      {&TAVEX_MBLOCK_GROUP::m_cnt_blk, 1, "m_cnt_blk_size == XR_CNT_HEADER_SIZE"},
      {&TAVEX_MBLOCK_GROUP::m_eram_hdr_blk, 3, "m_eram_hdr_blk_size == XR_ERAM_HEADER_SIZE"},
      {&TAVEX_MBLOCK_GROUP::m_eram_hdr_blk, 0, "m_eram_hdr_blk != nullptr"},
      // Lane records of 32 bytes cannot hold the S4 row word at byte 32.
      {&TAVEX_MBLOCK_GROUP::m_sector_grp_dc_params, 8, "offset + 4 <= rec_size"},
  };
  for (const CASE& c : cases) {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    add_frames(s.cram(0, 0), 1, 24);
    TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}});
    (group->*c.clone)
        .reset(c.words ? new TAVEX_SBLOCK(NPCF_BLOCK_ACTION_HDR, false, c.words, false, s.gen.get())
                       : nullptr);
    EXPECT_FATAL_AT(group->collect_data(false), c.message, "tavex_block_group");
  }
}

TEST(GroupDescriptor, Flags) {
  struct CASE {
    const char* type;
    const char* subtype;
    DWORD xr_2d;
    BYTE sg_flag_bit2;
    BYTE literals;
    BYTE advanced_s4;
    TAVEX_XR_PR_MODE pr_mode;
    bool separate;
    bool skip_2d;
    DWORD flags;
  };
  const CASE cases[] = {
      {"FW", "IO_CONF", 0, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0x1000000},
      {"FW", "IO", 0, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0x1000000},
      {"FW", "IO_CSR", 0, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0},
      {"IO_CSR", "", 0, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0x1000000},
      {"IO_BBUS", "", 0, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0x1000000},
      {"CRAM", "", 1, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0x10},
      {"CRAM", "", 1, 0, 0, 0, TAVEX_XR_PR_NONE, false, true, 0},
      {"CRAM", "", 1, 0, 0, 0, TAVEX_XR_PR_ROWS, false, false, 0x30},
      {"CRAM", "", 2, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0},
      {"ERAM", "", 2, 0, 0, 0, TAVEX_XR_PR_NONE, false, false, 0x10},
      {"CRAM_HIPI", "", 1, 0, 0, 1, TAVEX_XR_PR_NONE, false, false, 0},
      {"BBUS", "", 0, 1, 0, 0, TAVEX_XR_PR_NONE, false, false, 0x4},
      {"BBUS", "", 0, 1, 0, 0, TAVEX_XR_PR_NONE, true, false, 0x2},
      {"CRAM", "", 0, 0, 1, 0, TAVEX_XR_PR_NONE, false, false, 0x8},
      {"ERAM", "", 0, 0, 1, 0, TAVEX_XR_PR_NONE, false, false, 0},
      {"CRAM", "", 0, 0, 0, 1, TAVEX_XR_PR_NONE, false, false, 0x800},
  };
  for (const CASE& c : cases) {
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    TAVEX_MGR_PARAM* param = s.gen->get_mgr_param();
    param->xr_2d_compression = c.xr_2d;
    param->sg_flag_bit2 = c.sg_flag_bit2;
    param->use_literals_codebook = c.literals;
    param->advanced_s4 = c.advanced_s4;
    param->pr_mode = c.pr_mode;
    TAVEX_MBLOCK_GROUP* group = s.group();
    group->set_group_type(c.type, c.subtype);
    group->m_SeparateCnoc = c.separate;
    group->m_Skip2dFlag = c.skip_2d;
    EXPECT_EQ(group->descriptor_flags(), c.flags) << c.type << "/" << c.subtype;
  }
}

// Embedded-RAM groups with partial reconfiguration have neither pre- nor
// post-actions; a group of another type without counters has none either.
TEST(GroupDescriptor, ActionSizesOfOtherGroups) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  s.gen->get_mgr_param()->pr_mode = TAVEX_XR_PR_ROWS;
  TAVEX_MBLOCK_GROUP* group = s.group();
  add_sectors(s, group, {{0, 0, 0}, {1, 0, 1}});
  group->set_group_type("ERAM", "");
  EXPECT_EQ(group->get_pre_descriptor_size(), 0u);
  EXPECT_EQ(group->get_post_descriptor_size(), 0u);
  group->set_group_type("REGSCAN", "");
  EXPECT_EQ(group->get_pre_descriptor_size(), 0u);
  EXPECT_EQ(group->get_post_descriptor_size(), 0u);
}

// Register-scan counters: each sector's counter select is masked from its
// "REGSCAN" block's two "CNTR_SEL" values, then a delay and an interrupt wait.
TEST(GroupDescriptor, RegscanCounterPreActions) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  s.gen->get_mgr_param()->regscan_cntr_mode = 1;
  for (DWORD x = 0; x < 2; ++x) {
    // The sample's register-scan block, with counter selects of the test's own.
    auto* block = dynamic_cast<TAVEX_DBLOCK*>(s.sector_gen(x, 0)->get_block("REGSCAN", false));
    ASSERT_NE(block, nullptr);
    block->block_config()->set_param_value(NPCF_PARAMETER_CNTR_SEL, 0, 0x0F);
    block->block_config()->set_param_value(NPCF_PARAMETER_CNTR_SEL, 1, 0xF0F0u << x);
    add_frames(block, 1, 16);
  }
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "REGSCAN", {{0, 0, 0}, {1, 0, 0}});
  group->collect_data(false);

  const std::vector<BYTE> d = descriptor(group);
  const WALK w = walk(d);
  ASSERT_EQ(w.pre.size(), 4u);
  for (DWORD x = 0; x < 2; ++x) {
    const SEND send = read_send(d, w.pre[x]);
    EXPECT_EQ(w.pre[x].size, 40u);
    EXPECT_EQ(send.x, x);
    EXPECT_EQ(send.op_areg, cnt_word0(6, 1));
    ASSERT_EQ(send.payload.size(), 12u);
    EXPECT_EQ(word_at(send.payload, 0), 0x1038u);
    EXPECT_EQ(word_at(send.payload, 4), 0xB8A01u);
    EXPECT_EQ(word_at(send.payload, 8), ~(0x0Fu | 0xF0F0u << x));
  }
  EXPECT_EQ(words(d, w.pre[2].at, 3), (std::vector<DWORD>{24, 12, 1280}));
  EXPECT_EQ(words(d, w.pre[3].at, 3), (std::vector<DWORD>{29, 12, 20480}));
  EXPECT_TRUE(w.post.empty());
  // Type code 5; templates: two parameters and one counter write per block
  // (3 + 1), each write with opcode 5 to areg 4.
  EXPECT_EQ(word_at(d, w.group.at + 16), 5u);
  EXPECT_EQ(word_at(d, w.group.at + 28), 4u);
}

TEST(GroupDescriptor, LaneRecordCounts) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  TAVEX_MBLOCK_GROUP* group = s.group();
  TAVEX_DC_THREAD& lane = group->m_DcThreads[0];
  std::vector<std::unique_ptr<TAVEX_DBLOCK>> blocks;
  for (int i = 0; i < 5; ++i) {
    blocks.push_back(std::make_unique<TAVEX_DBLOCK>(NPCF_BLOCK_CRAM, s.gen.get()));
    lane.m_DBlocksArray.push_back(blocks.back().get());
  }
  EXPECT_FATAL_AT(group->get_num_sector_threads(0), "num_blks can't be greater than array boundary",
                  "tavex_block_group");
  lane.m_DBlocksArray.pop_back();
  EXPECT_EQ(group->get_num_sector_threads(0), 4u);
  // More than four sectors: no records at all.
  for (int i = 0; i < 5; ++i) lane.m_MBlocksArray.push_back(s.sector(0, 0));
  EXPECT_EQ(group->get_num_sector_threads(0), 0u);
}

// The write command and the delay of the configuration-RAM pre-actions.
TEST(GroupDescriptor, CramWriteCommand) {
  struct CASE {
    BYTE alt;
    const char* delay;
    DWORD command;
    DWORD wait;
  };
  for (const CASE& c : {CASE{0, nullptr, 0x1008, 20480}, CASE{1, "300", 0x1037, 300}}) {
    cfg_clear();
    if (c.delay) cfg_set_value("tavex_usr_cram_wr_dly", c.delay);
    SAMPLE s;
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->cram_alt_write_command = c.alt;
    add_frames(s.cram(1, 0), 1, 24);
    TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{1, 0, 1}});
    group->collect_data(false);
    const std::vector<BYTE> d = descriptor(group);
    const WALK w = walk(d);
    ASSERT_EQ(w.pre.size(), 2u);
    const SEND send = read_send(d, w.pre[0]);
    EXPECT_EQ(send.dc_select, 2u);
    EXPECT_EQ(word_at(send.payload, 0), c.command);
    EXPECT_EQ(word_at(d, w.pre[1].at + 8), c.wait);
  }
  cfg_clear();
}

// Rows mode: each sector is told the rows of its lane's widened range, a
// 40-byte send each ({0x1013, count << 16 | start within its row << 8 | row
// + 1, opcode}) and no delay; with S4 lane records the first row, past the
// spare row below it, goes into +32, and may not be the spare row itself.
TEST(GroupDescriptor, RowsPreActionsNameTheWidenedRows) {
  const PLACE places[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
  struct RANGE {
    DWORD start, end, lane, index, opcode;
  };
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  s.gen->get_mgr_param()->pr_mode = TAVEX_XR_PR_ROWS;
  s.gen->get_mgr_param()->advanced_s4_mode = 1;
  for (const PLACE& p : places) add_frames(s.cram(p.x, p.y), 16, 24);
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {places[0], places[1], places[2]});
  // Lane 0 reaches frames 5-9 (rows 1-2 of 4 frames), lane 1 frames 1-2.
  for (const RANGE& r : {RANGE{5, 6, 0, 0, 7}, RANGE{9, 9, 0, 1, 0}, RANGE{1, 2, 1, 0, 1}})
    group->set_sector_frame_range(r.start, r.end, r.lane, r.index, r.opcode, "CRAM", true);
  group->collect_data(false);

  const std::vector<BYTE> d = descriptor(group);
  const WALK w = walk(d);
  ASSERT_EQ(w.pre.size(), 3u);
  const std::vector<DWORD> payloads[] = {
      {0x1013, 8 << 16 | 0 << 8 | 2, 7}, {0x1013, 8 << 16 | 0 << 8 | 2, 0}, {0x1013, 4 << 16 | 1, 1}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::vector<BYTE> payload;
    for (DWORD v : payloads[i])
      for (int b = 0; b < 4; ++b) payload.push_back(static_cast<BYTE>(v >> (8 * b)));
    expect_sends(d, std::vector<ACTION>(w.pre.begin() + i, w.pre.end()), places + i, 1, 40,
                 cnt_word0(6, 1), 0, payload);
  }
  EXPECT_EQ(w.group.at, 120u);
  // Rows 1-3 and 0-1, each one up past the spare row (row 4) below them;
  // +32 of each record: 0x80000000 | first row << 8 | y.
  const size_t records = w.group.at + 36;
  EXPECT_EQ(word_at(d, records + 32), 0x80000000u | 2 << 8 | 0);
  EXPECT_EQ(word_at(d, records + 48 + 32), 0x80000000u | 2 << 8 | 0);
  const DWORD templates = word_at(d, w.group.at + 28);
  const size_t lane1 = records + 2 * 48 + 24 * ((templates & 0xFF) + (templates >> 8 & 0xFF)) + 12;
  EXPECT_EQ(word_at(d, lane1 + 32), 0x80000000u | 1 << 8 | 1);
  EXPECT_EQ(group->m_DcThreads[1].m_PrRows[0], 1u | 2u << 16);

  // A range in the last data row starts, past the spare row, on it.
  SAMPLE last;
  ASSERT_TRUE(last.loaded);
  last.gen->get_mgr_param()->pr_mode = TAVEX_XR_PR_ROWS;
  last.gen->get_mgr_param()->advanced_s4_mode = 1;
  add_frames(last.cram(0, 0), 16, 24);
  TAVEX_MBLOCK_GROUP* g = sector_group(last, "CRAM", {{0, 0, 0}});
  g->set_sector_frame_range(12, 13, 0, 0, 0, "CRAM", true);
  EXPECT_FATAL_AT(g->collect_data(false), "start_row != spare_row_lower", "tavex_block_group");
}

// YV lanes: the template word's M field counts the lane's shared (b0) and
// own-target (b1) sectors, and marks two-column 2D lanes.
TEST(GroupDescriptor, YvTemplateWord) {
  struct CASE {
    std::vector<PLACE> sectors;
    DWORD xr_2d;
    DWORD template_word;
    DWORD records;
    DWORD flags;
  };
  const CASE cases[] = {
      // Columns 0, 0, 1: the third sector gets its own target (b0 2, b1 1).
      {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 0, 6 | 4 << 8 | 2 << 16, 3, 0x2},
      // Two columns with CRAM 2D: the second block is written through its own
      // target, the lane is marked two-column (b0 2).
      {{{0, 0, 0}, {1, 0, 0}}, 1, 4 | 4 << 8 | 0x102 << 16, 2, 0x12},
  };
  for (const CASE& c : cases) {
    SAMPLE s({{"xr_fake.ddb", "width: 2\n    values: [63, 63, 63, 0, 63, 1]",
               "width: 2\n    values: [63, 63]"}});
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->yv_mode = 1;
    s.gen->get_mgr_param()->xr_2d_compression = c.xr_2d;
    for (const PLACE& p : c.sectors) add_frames(s.cram(p.x, p.y), 1, 24);
    TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", c.sectors);
    group->collect_data(false);
    const std::vector<BYTE> d = descriptor(group);
    const WALK w = walk(d);
    EXPECT_EQ(word_at(d, w.group.at + 12), c.flags);
    EXPECT_EQ(word_at(d, w.group.at + 24), c.records);
    EXPECT_EQ(word_at(d, w.group.at + 28), c.template_word);
  }
}

// An embedded-RAM group without partial reconfiguration prepares every
// sector with a RAM write command, then waits 8192; it has no post-actions.
TEST(GroupDescriptor, EramGroupPreActions) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  PARAMS data;
  const PLACE places[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
  for (const PLACE& p : places) {
    TAVEX_GEN* sector_gen = s.sector_gen(p.x, p.y);
    auto* block = new TAVEX_DBLOCK(NPCF_BLOCK_ERAM, sector_gen);
    sector_gen->test_add_block(block, NPCF_BLOCK_ERAM);
    data.param(block, NPCF_PARAMETER_ERAM_COL_COUNT, {2});
    data.param(block, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {1});
    add_frames(block, 2, 16);
  }
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "ERAM", {places[0], places[1], places[2]});
  group->collect_data(false);

  const std::vector<BYTE> d = descriptor(group);
  const WALK w = walk(d);
  ASSERT_EQ(w.pre.size(), 4u);
  expect_sends(d, w.pre, places, 3, 32, cnt_word0(6, 1), 0, {0x09, 0x10, 0, 0});
  EXPECT_EQ(words(d, w.pre[3].at, 3), (std::vector<DWORD>{24, 12, 8192}));
  EXPECT_EQ(w.group.at, 3 * 32u + 12);
  EXPECT_EQ(word_at(d, w.group.at + 16), 2u);
  EXPECT_TRUE(w.post.empty());
}

// Device data that does not fit its descriptor or lane-record field ends the
// build naming the field, where it would otherwise become a wrong word.
TEST(GroupDescriptor, DeviceDataThatDoesNotFitItsField) {
  const std::string frame_size = "type: \"BROW_FRAME_SIZE\"\n    width: 1\n    values: [4]";
  const std::string rows = "type: \"BROW_SIZE\"\n    width: 1\n    values: [4]";
  const std::string dras = "type: \"DRAS\"\n    values: [192, 192]";
  const std::string spare = "type: \"CRAM_SPARE_ROWS\"\n    width: 2\n    values: [16, 19]";
  const EDIT algo5 = {"xr_sector_cl.ddb", "type: \"CRAM_ALGO\"\n    values: [3]",
                      "type: \"CRAM_ALGO\"\n    values: [5]"};
  auto brow = [&](const std::string& from, const std::string& value) {
    std::string to = from;
    to.replace(to.size() - 2, 1, value);
    return EDIT{"xr_fake.ddb", from, to};
  };
  struct CASE {
    std::vector<EDIT> edits;
    DWORD m_y;
    const char* text;
  };
  const CASE cases[] = {
      {{brow(frame_size, "256")}, 0, "m_frames_per_row (256) does not fit its 8-bit field"},
      {{brow(rows, "16777216")}, 0, "m_num_rows (16777216) does not fit its 24-bit field"},
      {{brow(frame_size, "0")}, 0, "m_frames_per_row > 0"},
      // 2^20 bits, doubled for S4: 2^16 words.
      {{{"xr_sector_cl.ddb", dras, "type: \"DRAS\"\n    values: [1048576, 192]"}},
       0,
       "dr0_bits / 32 (65536) does not fit its 16-bit field"},
      {{{"xr_sector_cl.ddb", spare,
         "type: \"CRAM_SPARE_ROWS\"\n    width: 2\n    values: [1024, 1027, 2048, 2051]"},
        algo5},
       0,
       "spare_row_lower (256) does not fit its 8-bit field"},
      // Two spare rows in one range: there is no second range to place.
      {{{"xr_sector_cl.ddb", spare, "type: \"CRAM_SPARE_ROWS\"\n    width: 2\n    values: [8, 15]"},
        algo5},
       0,
       "spare_row_upper (4294967295) does not fit its 16-bit field"},
      {{}, 256, "m_y (256) does not fit its 8-bit field"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    SAMPLE s(c.edits);
    ASSERT_TRUE(s.loaded);
    s.gen->get_mgr_param()->advanced_s4_mode = 1;
    s.sector(0, 0)->m_y = c.m_y;
    add_frames(s.cram(0, 0), 1, 24);
    TAVEX_MBLOCK_GROUP* group = sector_group(s, "CRAM", {{0, 0, 0}});
    EXPECT_FATAL_AT(group->collect_data(false), c.text, "tavex_block_group");
  }

  // 300 embedded-RAM column blocks: 301 templates for an 8-bit count.
  SAMPLE s({{"xr_sector_cl.ddb", "type: \"ERAM_COL_COUNT\"\n    values: [160]",
             "type: \"ERAM_COL_COUNT\"\n    values: [12000]"}});
  ASSERT_TRUE(s.loaded);
  auto* block = dynamic_cast<TAVEX_DBLOCK*>(s.sector_gen(0, 0)->get_block("ERAM", false));
  ASSERT_NE(block, nullptr);
  add_frames(block, 1, 16);
  TAVEX_MBLOCK_GROUP* group = sector_group(s, "ERAM", {{0, 0, 0}});
  EXPECT_FATAL_AT(group->collect_data(false),
                  "shared-target templates (301) does not fit its 8-bit field",
                  "tavex_block_group");
}

}  // namespace
