// Sector ERAM frames: blocks of rows cut from the image in the device's row
// order, the three headers, spare rows in both modes, frame ranges, the 2D
// engine and the golden image. Expected frames are never built the way the
// manager builds them: the test rebuilds the image from the frames and
// compares it with the input.
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "npcf.h"
#include "periph_fixture.h"
#include "sample_device.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"
#include "tavex_xr_eram_frame_mgr.h"
#include "test_support.h"
#include "two_d_fixture.h"

namespace {

using periph_test::FIELD;
using periph_test::field;

constexpr DWORD kNoValue = 0xFFFFFFFFu;

// The sample family's ERAM header: two words.
const std::vector<FIELD> kEramFields = {{NPCF_OB_DATA_ERAM_HDR_ADDR, 0, 16},
                                        {NPCF_OB_DATA_ERAM_HDR_CMD, 16, 4},
                                        {NPCF_OB_DATA_ERAM_HDR_RESERVED, 20, 12},
                                        {NPCF_OB_DATA_ERAM_HDR_SIZE, 32, 16}};

bool get_bit(const std::vector<BYTE>& data, uint64_t n) { return (data[n / 8] >> (n % 8)) & 1; }
void put_bit(std::vector<BYTE>& data, uint64_t n, bool v) {
  if (v) data[n / 8] = static_cast<BYTE>(data[n / 8] | (1u << (n % 8)));
}

// Device data and placement of one sector ERAM block.
struct SETUP {
  DWORD rows = 18;  // two row groups of 8 above 2 spare rows
  DWORD cols = 160;
  DWORD rows_per_block = 8;
  DWORD cols_per_block = 40;  // C = 4
  std::vector<DWORD> spare = {0, 1};  // {first, last} rows; empty: no argument
  DWORD spare_width = 2;
  bool mblock = true;
  DWORD x = 3;
  DWORD y = 1;
  bool cnoc_header = true;
  bool eram_header = true;
  std::vector<FIELD> eram_fields = kEramFields;
  bool user_data = true;
  bool init = true;
  bool two_d = false;  // the device data of an ERAM 2D engine
};

// The image rebuilt from the frames: frame a holds the rows of row group
// a / C at column block a % C, the group's top row first, each row in
// cols_per_block / 8 bytes from `data_offset` on; bases[rg] is the lowest
// row of group rg. Rows and columns no frame holds stay 0.
std::vector<BYTE> rebuild_image(const std::vector<std::vector<BYTE>>& frames, const SETUP& shape,
                                const std::vector<DWORD>& bases, DWORD data_offset,
                                size_t image_bytes) {
  std::vector<BYTE> out(image_bytes, 0);
  const DWORD rpb = shape.rows_per_block, cpb = shape.cols_per_block;
  const DWORD columns = shape.cols / cpb;
  for (DWORD a = 0; a < frames.size(); ++a) {
    const DWORD rg = a / columns, cb = a % columns;
    for (DWORD i = 0; i < rpb; ++i) {
      const DWORD row = bases.at(rg) + rpb - 1 - i;
      for (DWORD k = 0; k < cpb; ++k) {
        put_bit(out, uint64_t{row} * shape.cols + cb * cpb + k,
                get_bit(frames[a], 8 * (data_offset + i * (cpb / 8)) + k));
      }
    }
  }
  return out;
}

struct SECTOR {
  std::vector<BYTE> image;  // outlives the block that borrows it
  std::unique_ptr<periph_test::SECTOR> s;
  TAVEX_DBLOCK* block = nullptr;
  NPCF_DYN_DATA* eram_dyn = nullptr;
  SETUP setup;

  TAVEX_XR_ERAM_FRAME_MGR* mgr() const {
    return dynamic_cast<TAVEX_XR_ERAM_FRAME_MGR*>(block->frame_mgr());
  }
  TAVEX_MGR_PARAM& param() { return s->param(); }
  TAVEX_SBLOCK* eram_header() const {
    return dynamic_cast<TAVEX_SBLOCK*>(s->gen->get_block("ERAM_HEADER", false));
  }
  bool process() { return mgr()->process(block, block->block_config()); }
  std::vector<BYTE> frame(DWORD f) const { return periph_test::frame_of(block, f); }
  std::vector<std::vector<BYTE>> frames() const { return periph_test::frames_of(block); }
  DWORD columns() const { return setup.cols / setup.cols_per_block; }

  std::vector<BYTE> rebuild(const std::vector<DWORD>& bases, DWORD data_offset) const {
    return rebuild_image(frames(), setup, bases, data_offset, image.size());
  }
  // The input image with only the rows of the given groups and the columns
  // of whole column blocks kept.
  std::vector<BYTE> covered(const std::vector<DWORD>& bases) const {
    std::vector<BYTE> out(image.size(), 0);
    for (DWORD base : bases) {
      for (DWORD row = base; row < base + setup.rows_per_block; ++row) {
        for (DWORD k = 0; k < columns() * setup.cols_per_block; ++k) {
          const uint64_t n = uint64_t{row} * setup.cols + k;
          put_bit(out, n, get_bit(image, n));
        }
      }
    }
    return out;
  }
};

// A data block whose generator is gone.
class ORPHAN_DBLOCK : public TAVEX_DBLOCK {
 public:
  explicit ORPHAN_DBLOCK(TAVEX_GEN* gen) : TAVEX_DBLOCK(NPCF_BLOCK_ERAM, gen) { m_gen = nullptr; }
};

std::unique_ptr<SECTOR> make_sector(const SETUP& setup, unsigned seed = 1) {
  auto t = std::make_unique<SECTOR>();
  t->setup = setup;
  periph_test::SECTOR_OPTIONS o;
  o.mblock = setup.mblock;
  o.x = setup.x;
  o.y = setup.y;
  o.cnoc_header = setup.cnoc_header;
  t->s = periph_test::make_sector(o);
  periph_test::SECTOR& s = *t->s;
  if (setup.eram_header) {
    t->eram_dyn = s.add_header_block(NPCF_BLOCK_ERAM_HEADER, NPCF_DYN_DATA_ERAM_HEADER, 2,
                                     setup.eram_fields);
  }
  t->block = s.add_data_block(NPCF_BLOCK_ERAM, NPCF_FRAME_XR_ERAM);
  s.param_of(t->block, NPCF_PARAMETER_ERAM_ROW_COUNT, {setup.rows});
  s.param_of(t->block, NPCF_PARAMETER_ERAM_COL_COUNT, {setup.cols});
  s.param_of(t->block, NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK, {setup.rows_per_block});
  s.param_of(t->block, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {setup.cols_per_block});
  if (!setup.spare.empty())
    s.arg_of(t->block, NPCF_ARGUMENT_ERAM_SPARE_ROWS, setup.spare_width, setup.spare);
  if (setup.two_d) {
    two_d_test::BLOCK_SPEC spec;
    spec.rows = (setup.rows - (setup.spare.empty() ? 0 : setup.spare[1] + 1)) /
                setup.rows_per_block;
    spec.height = 1;
    spec.ip_info = {16};
    spec.dras.clear();  // the block's parameters are its own
    two_d_test::give_2d_device_data(*t->block, s.device, spec);
    two_d_test::give_device_type(*s.gen, NPCF_DEVICE_XR_FAKE);
  }

  std::mt19937 rng(seed);
  if (setup.user_data) {
    t->image.resize((uint64_t{setup.rows} * setup.cols + 7) / 8);
    for (BYTE& b : t->image) b = static_cast<BYTE>(rng());
    t->block->set_data(TAVEX_BLOCK_DATA_ERAM, t->image.data(), setup.rows * setup.cols, nullptr);
  }
  s.param().no_frame_headers = 1;
  if (setup.init) {
    EXPECT_TRUE(t->block->init_frame_mgr());
  }
  return t;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

TEST(XrEramSetup, ReadsShapeSpareRangesAndHeaderSizes) {
  SETUP setup;
  setup.rows = 30;
  setup.cols = 100;  // 2 whole column blocks; 20 columns left over
  setup.spare = {0, 1, 12, 14, 12, 13};  // a later range of the same start wins
  auto t = make_sector(setup);
  // (30 - 7) / 8 = 2 row groups (7 rows left over) x 2 column blocks.
  EXPECT_EQ(t->mgr()->get_number_of_potential_frames(), 4u);
  EXPECT_EQ(t->block->get_number_of_potential_frames(), 4u);
  EXPECT_EQ(t->mgr()->spare_rows(), 7u);
  EXPECT_EQ(t->mgr()->spare_map(), (std::map<DWORD, DWORD>{{0, 1}, {12, 13}}));
  EXPECT_EQ(t->mgr()->block_bytes(), 40u);
  EXPECT_EQ(t->mgr()->header_size(), 4u + 8u + 8u);
}

TEST(XrEramSetup, InconsistentSetUpIsAnInternalError) {
  using EDIT = std::function<void(SETUP&)>;
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) { s.rows = 0; }, "m_rows > 0"},
      {[](SETUP& s) { s.cols = 0; }, "m_cols > 0"},
      {[](SETUP& s) { s.rows_per_block = 0; }, "m_rows_per_block > 0"},
      {[](SETUP& s) { s.cols_per_block = 0; }, "m_cols_per_block > 0"},
      {[](SETUP& s) { s.cols_per_block = 36; }, "m_cols_per_block % 8 == 0"},
      {[](SETUP& s) { s.spare = {0, 18}; }, "m_spare_rows <= m_rows"},
      {[](SETUP& s) { s.eram_header = false; },
       "m_eram_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL"},
      {[](SETUP& s) { s.cnoc_header = false; },
       "m_eram_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL"},
      {[](SETUP& s) {
         s.rows = 0x10000;
         s.cols = 0x10000;
       },
       "m_rows * m_cols <= 0xFFFFFFFF"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    setup.init = false;
    setup.user_data = false;
    edit(setup);
    auto t = make_sector(setup);
    EXPECT_FATAL(t->block->init_frame_mgr(), text);
  }

  TAVEX_XR_ERAM_FRAME_MGR lone;
  EXPECT_FATAL(lone.init(), "block != NULL");
  EXPECT_FATAL(lone.process(nullptr, nullptr), "block != NULL");
  EXPECT_FATAL(lone.partial_process(nullptr, nullptr, 0, 0), "block != NULL");
  TAVEX_DBLOCK bare;
  bare.test_set_frame_mgr(new TAVEX_XR_ERAM_FRAME_MGR());
  EXPECT_FATAL(bare.init_frame_mgr(), "config != NULL");
}

// A spare argument without ranges (no columns, or one) skips nothing in
// either mode, instead of dividing by its width.
TEST(XrEramSetup, SpareArgumentWithoutRangesSkipsNothing) {
  for (DWORD width : {0u, 1u}) {
    SCOPED_TRACE(width);
    SETUP setup;
    setup.rows = 16;
    setup.spare = width == 1 ? std::vector<DWORD>{0, 1} : std::vector<DWORD>{};
    setup.spare_width = width;
    setup.init = false;
    auto t = make_sector(setup);
    if (width == 0) t->s->arg_of(t->block, NPCF_ARGUMENT_ERAM_SPARE_ROWS, 0, {});
    ASSERT_TRUE(t->block->init_frame_mgr());
    EXPECT_TRUE(t->mgr()->spare_map().empty());
    EXPECT_EQ(t->mgr()->spare_rows(), 0u);
    for (DWORD yv : {0u, 1u}) {
      t->param().yv_mode = yv;
      ASSERT_TRUE(t->process());
      ASSERT_EQ(t->block->get_number_of_frames(), 8u);
      EXPECT_EQ(t->rebuild({0, 8}, 0), t->covered({0, 8})) << "yv " << yv;
    }
  }
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// C = 4 column blocks, 8-row blocks of 40 bytes, headers of 4 + 8 + 8 bytes.
TEST(XrEramFrames, LayoutsOfTheColumnBlocks) {
  struct CASE {
    const char* name;
    bool headers;
    DWORD yv;
    std::vector<DWORD> spare;
    std::vector<DWORD> bases;
    DWORD first_address;
  };
  const CASE cases[] = {
      {"headers", true, 0, {0, 1}, {2, 10}, 0},
      {"no headers", false, 0, {0, 1}, {2, 10}, 0},
      {"headers, YV", true, 1, {0, 1}, {2, 10}, 2},
      {"no spare rows", true, 0, {}, {0, 8}, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    SETUP setup;
    setup.spare = c.spare;
    setup.x = 37;
    setup.y = 12;
    if (c.spare.empty()) setup.rows = 16;
    auto t = make_sector(setup, 7);
    t->param().no_frame_headers = c.headers ? 0 : 1;
    t->param().yv_mode = c.yv;
    // Fields the frames take over from the header block as it stands.
    BYTE cmd = 5;
    BYTE reserved[2] = {0xBC, 0x0A};
    t->eram_header()->write_option_bits("ERAM_HDR_CMD", "ERAM_HEADER", &cmd, 4, nullptr);
    t->eram_header()->write_option_bits("ERAM_HDR_RESERVED", "ERAM_HEADER", reserved, 12, nullptr);
    ASSERT_TRUE(t->process());
    ASSERT_EQ(t->block->get_number_of_frames(), 8u);

    const DWORD header = c.headers ? 20 : 0;
    EXPECT_EQ(t->rebuild(c.bases, header), t->covered(c.bases));
    for (DWORD a = 0; a < 8; ++a) {
      SCOPED_TRACE(a);
      const std::vector<BYTE> f = t->frame(a);
      const DWORD cb = a % 4;
      const bool last = cb == 3;
      // Only frames with headers grow: by the headers, and the last column
      // block by 40 zero bytes per column block.
      const DWORD size = 40 + header + (c.headers && last ? 160 : 0);
      ASSERT_EQ(f.size(), size);
      EXPECT_EQ(t->block->get_frame_at(a)->m_segments.size(), 1u);
      if (!c.headers) continue;
      EXPECT_EQ(field(f.data(), *t->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_LEN), size / 4);
      EXPECT_EQ(field(f.data(), *t->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_SRC), 0u);
      EXPECT_EQ(field(f.data(), *t->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_MSG_TYPE), 0u);
      EXPECT_EQ(field(f.data(), *t->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_X), 37u);
      EXPECT_EQ(field(f.data(), *t->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_Y), 12u);
      const BYTE* cnt = f.data() + 4;
      EXPECT_EQ(field(cnt, *t->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_WRITE_OP), last ? 6u : 4u);
      EXPECT_EQ(field(cnt, *t->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_LEN), 0u);
      EXPECT_EQ(field(cnt, *t->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_AREG), 0u);
      EXPECT_EQ(field(cnt, *t->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_OFFSET), 0x26000u);
      EXPECT_EQ(field(cnt, *t->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_RSVD), 0u);
      const BYTE* eram = f.data() + 12;
      EXPECT_EQ(field(eram, *t->eram_dyn, NPCF_OB_DATA_ERAM_HDR_ADDR), c.first_address + cb);
      EXPECT_EQ(field(eram, *t->eram_dyn, NPCF_OB_DATA_ERAM_HDR_SIZE), 8u);
      EXPECT_EQ(field(eram, *t->eram_dyn, NPCF_OB_DATA_ERAM_HDR_CMD), 5u);
      EXPECT_EQ(field(eram, *t->eram_dyn, NPCF_OB_DATA_ERAM_HDR_RESERVED), 0xABCu);
      for (DWORD i = 60; i < size; ++i) ASSERT_EQ(f[i], 0) << "trailing byte " << i;
    }
    // The generator's header block keeps the last frame's fields.
    if (c.headers) {
      std::vector<BYTE> image(t->eram_header()->get_block_size());
      t->eram_header()->read_block_data(image.data());
      EXPECT_EQ(field(image.data(), *t->eram_dyn, NPCF_OB_DATA_ERAM_HDR_ADDR),
                c.first_address + 3);
      EXPECT_EQ(field(image.data(), *t->eram_dyn, NPCF_OB_DATA_ERAM_HDR_SIZE), 8u);
    }
  }
}

// One row group, one column block: row 9 (the block's top row) comes first,
// its 8 bytes exactly as the image's bytes of that row.
TEST(XrEramFrames, RowsGoFromTheTopRowOfTheBlockDown) {
  SETUP setup;
  setup.rows = 10;
  setup.cols = 64;
  setup.cols_per_block = 64;
  auto t = make_sector(setup);
  ASSERT_TRUE(t->process());
  ASSERT_EQ(t->block->get_number_of_frames(), 1u);
  std::vector<BYTE> expected;
  for (DWORD row = 9; row >= 2; --row)
    expected.insert(expected.end(), t->image.begin() + 8 * row, t->image.begin() + 8 * row + 8);
  EXPECT_EQ(t->frame(0), expected);
}

// YV: the spare range 8..9 starts where row group 1 would, so it takes rows
// 10..17 and every later group is shifted by 2; without YV the spare rows lie
// below the data rows.
TEST(XrEramFrames, SpareRowsOfBothModes) {
  struct CASE {
    DWORD yv;
    std::vector<DWORD> spare;
    std::vector<DWORD> bases;
  };
  const CASE cases[] = {
      {1, {8, 9}, {0, 10, 18}},
      {0, {8, 9}, {2, 10, 18}},
      {1, {0, 1}, {2, 10, 18}},
      {1, {3, 4}, {0, 8, 16}},  // a range inside a group moves nothing
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.yv) + "/" + std::to_string(c.spare[0]));
    SETUP setup;
    setup.rows = 26;
    setup.spare = c.spare;
    auto t = make_sector(setup, 3);
    t->param().yv_mode = c.yv;
    ASSERT_TRUE(t->process());
    ASSERT_EQ(t->block->get_number_of_frames(), 12u);
    for (DWORD rg = 0; rg < 3; ++rg) EXPECT_EQ(t->mgr()->row_base(rg, c.yv == 1), c.bases[rg]);
    EXPECT_EQ(t->rebuild(c.bases, 0), t->covered(c.bases));
  }
}

// YV: adjacent spare ranges are skipped as one, in every column block of the
// group, by a full run and by partial runs alike; no spare row carries data.
TEST(XrEramFrames, AdjacentSpareRangesAreSkippedWhole) {
  struct CASE {
    std::vector<DWORD> spare;
    std::vector<DWORD> bases;
  };
  const CASE cases[] = {
      {{8, 9, 10, 11}, {0, 12, 20}},
      {{10, 11, 8, 9}, {0, 12, 20}},  // the rows of the argument in any order
      {{0, 1, 2, 3}, {4, 12, 20}},
      {{8, 8, 9, 10, 11, 11}, {0, 12, 20}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.spare[0]) + ".." + std::to_string(c.spare[1]));
    SETUP setup;
    setup.rows = 28;
    setup.cols = 80;  // C = 2
    setup.spare = c.spare;
    auto t = make_sector(setup, 7);
    t->param().yv_mode = 1;
    ASSERT_TRUE(t->process());
    const std::vector<std::vector<BYTE>> full = t->frames();
    ASSERT_EQ(full.size(), 6u);
    for (DWORD rg = 0; rg < 3; ++rg) EXPECT_EQ(t->mgr()->row_base(rg, true), c.bases[rg]);
    EXPECT_EQ(t->rebuild(c.bases, 0), t->covered(c.bases));

    // Partial runs that start in either column block of a shifted group.
    t->block->clear_frames();
    ASSERT_TRUE(t->block->partial_process(3, 3));
    ASSERT_TRUE(t->block->partial_process(2, 5));
    const std::vector<std::vector<BYTE>> parts = t->frames();
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0], full[3]);
    for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(parts[1 + i], full[2 + i]) << i;
  }
}

// The row order is derived each time: a second run, and ranges that start
// late or repeat, give the frames of one full run.
TEST(XrEramFrames, RunsAndRangesRepeatTheSameFrames) {
  SETUP setup;
  setup.rows = 34;
  setup.spare = {8, 9};
  auto t = make_sector(setup, 5);
  t->param().yv_mode = 1;
  ASSERT_TRUE(t->process());
  const std::vector<std::vector<BYTE>> full = t->frames();
  ASSERT_EQ(full.size(), 16u);
  ASSERT_TRUE(t->process());
  EXPECT_EQ(t->frames(), full);

  t->block->clear_frames();
  ASSERT_TRUE(t->block->partial_process(9, 14));
  ASSERT_TRUE(t->block->partial_process(4, 5));
  ASSERT_TRUE(t->block->partial_process(4, 5));
  const std::vector<std::vector<BYTE>> parts = t->frames();
  ASSERT_EQ(parts.size(), 10u);
  for (DWORD i = 0; i < 6; ++i) EXPECT_EQ(parts[i], full[9 + i]) << i;
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(parts[6 + i], full[4 + i % 2]) << i;

  // Rows past the image are never read: a group beyond the last one has none.
  EXPECT_EQ(t->mgr()->row_base(1, true), 10u);
  EXPECT_FATAL(t->mgr()->row_base(4, true), "base + m_rows_per_block <= m_rows");
  EXPECT_FATAL(t->mgr()->row_base(4, false), "base + m_rows_per_block <= m_rows");
}

TEST(XrEramFrames, FrameRangesAndOverrides) {
  struct CASE {
    DWORD override_count, first, last;
    DWORD want_first, want_count;
  };
  const CASE cases[] = {
      {0, kNoValue, kNoValue, 0, 8},  {8, kNoValue, kNoValue, 0, 8},
      {20, kNoValue, kNoValue, 0, 8}, {3, kNoValue, kNoValue, 0, 3},
      {0, 2, kNoValue, 2, 6},         {0, 2, 5, 2, 4},
      {0, 7, kNoValue, 0, 8},  // a first frame equal to the last is ignored
      {0, 4, 2, 4, 4},         // a last frame below the first is ignored
      {0, kNoValue, 7, 0, 8},  {5, 1, 3, 1, 3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.override_count) + "/" + std::to_string(c.first) + "/" +
                 std::to_string(c.last));
    auto t = make_sector(SETUP{});
    ASSERT_TRUE(t->process());
    const std::vector<std::vector<BYTE>> full = t->frames();
    t->block->overwrite_frame_count(c.override_count);
    t->param().first_frame[NPCF_BLOCK_ERAM] = c.first;
    t->param().last_frame[NPCF_BLOCK_ERAM] = c.last;
    t->param().first_frame[NPCF_BLOCK_CRAM] = 1;  // another block type's range
    ASSERT_TRUE(t->process());
    const std::vector<std::vector<BYTE>> got = t->frames();
    ASSERT_EQ(got.size(), c.want_count);
    for (DWORD i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], full[c.want_first + i]);
  }

  auto t = make_sector(SETUP{});
  EXPECT_FALSE(t->block->partial_process(0, 8));
  EXPECT_TRUE(t->block->partial_process(7, 3));  // nothing to build
  EXPECT_EQ(t->block->get_number_of_frames(), 0u);
}

TEST(XrEramFrames, UserDataAbsentEmptyOrOfTheWrongSize) {
  std::vector<BYTE> bytes(18 * 160 / 8, 0x5A);
  SETUP none;
  none.user_data = false;
  auto t = make_sector(none);
  EXPECT_TRUE(t->process());
  EXPECT_EQ(t->block->get_number_of_frames(), 0u);

  // A size of 0 bits passes the check and builds nothing.
  t->block->set_data(TAVEX_BLOCK_DATA_ERAM, bytes.data(), 0, nullptr);
  EXPECT_TRUE(t->process());
  EXPECT_EQ(t->block->get_number_of_frames(), 0u);

  t->block->set_data(TAVEX_BLOCK_DATA_ERAM, bytes.data(), 8, nullptr);
  const std::string text = "Mismatch in user data size:user_eram_size 8 != 2880: eram_pcf_size";
  EXPECT_FATAL(t->process(), text);
  EXPECT_FATAL(t->block->partial_process(0, 0), text);
  EXPECT_FATAL(t->mgr()->dump_expected_data(tavex_test::scratch_dir() + "/x.img"), text);
}

TEST(XrEramFrames, HeaderFaultsAreInternalErrors) {
  SETUP lone;
  lone.mblock = false;
  auto t = make_sector(lone);
  t->param().no_frame_headers = 0;
  EXPECT_FATAL(t->process(), "mblock != NULL");
  t->param().no_frame_headers = 1;
  EXPECT_TRUE(t->process()) << "without headers no position is needed";

  struct CASE {
    DWORD missing;
    const char* text;
  };
  for (const CASE& c : {CASE{NPCF_OB_DATA_ERAM_HDR_ADDR, "eram_addr_size > 0"},
                        CASE{NPCF_OB_DATA_ERAM_HDR_SIZE, "eram_blk_size > 0"}}) {
    SCOPED_TRACE(c.text);
    SETUP setup;
    setup.eram_fields.clear();
    for (const FIELD& f : kEramFields)
      if (f[0] != c.missing) setup.eram_fields.push_back(f);
    auto u = make_sector(setup);
    u->param().no_frame_headers = 1;
    EXPECT_TRUE(u->process());
    u->param().no_frame_headers = 0;
    EXPECT_FATAL(u->process(), c.text);
  }

  // A block whose generator is gone.
  auto v = make_sector(SETUP{});
  ORPHAN_DBLOCK orphan(v->s->gen);
  orphan.set_data(TAVEX_BLOCK_DATA_ERAM, v->image.data(), 18 * 160, nullptr);
  EXPECT_FATAL(v->mgr()->process(&orphan, orphan.block_config()), "gen != NULL");
  EXPECT_FATAL(v->mgr()->partial_process(&orphan, orphan.block_config(), 0, 0), "gen != NULL");
  for (DWORD type : {NPCF_PARAMETER_ERAM_ROW_COUNT, NPCF_PARAMETER_ERAM_COL_COUNT,
                     NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK})
    v->s->param_of(&orphan, type, {8});
  v->mgr()->set_block(&orphan);
  EXPECT_FATAL(v->mgr()->init(), "gen != NULL");
  v->mgr()->set_block(v->block);
}

// ---------------------------------------------------------------------------
// 2D engine
// ---------------------------------------------------------------------------

// 512 rows of 40 columns: one 2560-byte cell per frame.
SETUP two_d_setup() {
  SETUP setup;
  setup.rows = 2 * 512 + 512;
  setup.rows_per_block = 512;
  setup.spare = {0, 511};
  setup.two_d = true;
  return setup;
}

TEST(XrEram2d, EngineCreatedOnceWithTheEramBitAndFrames) {
  struct CASE {
    const char* name;
    DWORD bits;
    bool user_data;
    bool creates;
  };
  const CASE cases[] = {
      {"ERAM bit", TAVEX_ERAM_2D_COMP_CHECK_BIT, true, true},
      {"both bits", TAVEX_ERAM_2D_COMP_CHECK_BIT | TAVEX_CRAM_2D_COMP_CHECK_BIT, true, true},
      {"CRAM bit only", TAVEX_CRAM_2D_COMP_CHECK_BIT, true, false},
      {"no frames", TAVEX_ERAM_2D_COMP_CHECK_BIT, false, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    SETUP setup = two_d_setup();
    setup.user_data = c.user_data;
    auto t = make_sector(setup);
    t->param().xr_2d_compression = c.bits;
    ASSERT_TRUE(t->block->process(false));
    TAVEX_XR_2D_ENGINE* engine = t->block->get_2d_engine();
    ASSERT_EQ(engine != nullptr, c.creates);
    if (engine == nullptr) continue;
    EXPECT_FALSE(engine->m_is_sector);
    EXPECT_EQ(engine->m_NumRows, 8u) << "one row per frame";
    EXPECT_EQ(engine->m_FullHashInfo.size(), 8u) << "hashed after processing";
    // Registered with the array block's generator, once however often the
    // block is processed; a second run keeps the engine.
    t->block->reset_process();
    ASSERT_TRUE(t->process());
    t->mgr()->register_2d_engine(t->block);
    EXPECT_EQ(t->block->get_2d_engine(), engine);
    EXPECT_EQ(t->s->top_gen->get_2d_engines(), (std::vector<TAVEX_XR_2D_ENGINE*>{engine}));
    t->s->top_gen->clear_2d_data();
  }

  // Without a meta-block, or under a parent that is no array block, the
  // engine is not registered; an array block without generator is an error.
  SETUP lone = two_d_setup();
  lone.mblock = false;
  auto t = make_sector(lone);
  t->param().xr_2d_compression = TAVEX_ERAM_2D_COMP_CHECK_BIT;
  ASSERT_TRUE(t->block->process(false));
  ASSERT_NE(t->block->get_2d_engine(), nullptr);
  EXPECT_TRUE(t->s->gen->get_2d_engines().empty());

  auto u = make_sector(two_d_setup());
  u->block->set_2d_engine(new TAVEX_XR_2D_ENGINE(nullptr, true));
  TAVEX_EBLOCK orphan;
  u->s->mblock->m_parent = &orphan;
  EXPECT_FATAL(u->mgr()->register_2d_engine(u->block), "egen != NULL");
}

// Frames built from images whose 512 x 40 blocks repeat across two sectors
// merge into an ERAM library; the reference decoder rebuilds every frame.
TEST(XrEram2d, FramesOfTwoSectorsDecodeLossless) {
  for (bool target : {false, true}) {
    SCOPED_TRACE(target);
    auto a = make_sector(two_d_setup(), 1);
    auto b = make_sector(two_d_setup(), 2);
    TAVEX_GEN& top = *a->s->top_gen;
    two_d_test::give_device_type(top, NPCF_DEVICE_XR_FAKE);
    const DWORD bits = TAVEX_ERAM_2D_COMP_CHECK_BIT | (target ? TAVEX_2D_TARGET_PREDICTION_BIT : 0);
    top.get_mgr_param()->xr_2d_compression = bits;
    top.get_mgr_param()->advanced_s4 = target ? 1 : 0;
    // Block (row group 1, column block 2) of both images holds the same bits,
    // and one of b's blocks is those bits with one bit changed; block 0 of a
    // is all zero.
    auto block_bits = [](SECTOR& t, DWORD rg, DWORD cb, const std::function<bool(DWORD)>& bit) {
      for (DWORD i = 0; i < 512 * 40; ++i) {
        const uint64_t n = uint64_t{512 + 512 * rg + i / 40} * 160 + cb * 40 + i % 40;
        t.image[n / 8] = static_cast<BYTE>((t.image[n / 8] & ~(1u << (n % 8))) |
                                           (bit(i) ? 1u << (n % 8) : 0));
      }
    };
    auto pattern = [](DWORD i) { return (i * 2654435761u >> 7) % 5 == 0; };
    block_bits(*a, 1, 2, pattern);
    block_bits(*b, 1, 2, pattern);
    block_bits(*b, 0, 1, [&](DWORD i) { return pattern(i) != (i == 77); });
    block_bits(*a, 0, 0, [](DWORD) { return false; });
    std::vector<std::vector<std::vector<BYTE>>> before;
    for (SECTOR* t : {a.get(), b.get()}) {
      t->param().xr_2d_compression = bits;
      t->param().advanced_s4 = top.get_mgr_param()->advanced_s4;
      // The engines go to a's array generator: both sectors hand theirs there.
      t->s->mblock->m_parent = a->s->array.get();
      ASSERT_TRUE(t->block->process(false));
      before.push_back(t->frames());
    }
    top.do_all_blocks();
    ASSERT_EQ(top.get_2d_libs_size(), 2560u);

    two_d_ref::LIBRARIES libs;
    libs.image.resize(top.get_2d_libs_size());
    top.copy_2d_libs(libs.image.data(), static_cast<DWORD>(libs.image.size()));
    for (DWORD k = 0; k < 5; ++k) libs.offset[k] = top.get_ip_offset(k) * 8;
    std::array<DWORD, 16> codes{};
    for (DWORD s = 0; s < 2; ++s) {
      SECTOR& t = s == 0 ? *a : *b;
      const TAVEX_XR_2D_ENGINE* e = t.block->get_2d_engine();
      ASSERT_NE(e, nullptr);
      for (DWORD k = 0; k < 16; ++k) codes[k] += e->code_counts()[k];
      std::vector<BYTE> bbm(e->bbm_size());
      e->copy_bbm(bbm.data());
      std::vector<std::vector<BYTE>> payloads;
      for (DWORD f = 0; f < 8; ++f) {
        std::vector<BYTE> p(t.block->get_frame_size(f));
        p.resize(t.block->get_frame_2d_segments(f, p.data()));
        payloads.push_back(p);
      }
      std::string error;
      const auto decoded = two_d_ref::decode_eram(bbm, 2560, libs, payloads, &error);
      ASSERT_EQ(error, "");
      EXPECT_EQ(decoded, before[s]) << "sector " << s;
    }
    EXPECT_EQ(codes[TAVEX_2D_ZERO], 1u);
    EXPECT_EQ(codes[TAVEX_2D_LIB0], 2u);
    EXPECT_EQ(codes[TAVEX_2D_TARGET_LIB0], target ? 1u : 0u) << "the near copy";
    top.clear_2d_data();
  }
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

// Row r of an image of `cols` columns as its golden line: column c shows
// bit w - 1 - c of the row padded to w = whole bytes.
std::string golden_line(const std::vector<BYTE>& image, DWORD cols, DWORD r) {
  const DWORD width = (cols + 7) / 8 * 8;
  std::string line;
  for (DWORD c = 0; c < width; ++c) {
    const DWORD bit = width - 1 - c;
    line += bit < cols && get_bit(image, uint64_t{r} * cols + bit) ? '1' : '0';
  }
  return line;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(XrEramGolden, EachRowReversedSpareRowsIncluded) {
  for (DWORD cols : {160u, 44u}) {
    SCOPED_TRACE(cols);
    SETUP setup;
    setup.cols = cols;
    auto t = make_sector(setup, 9);
    const std::string path = tavex_test::scratch_dir() + "/ERAM.img";
    t->block->dump_expected_data(path);
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 18u);
    for (DWORD r = 0; r < 18; ++r) EXPECT_EQ(lines[r], golden_line(t->image, cols, r)) << r;
  }

  // A 16-column row 0x01 0x00: fifteen zeros, then the one.
  SETUP small;
  small.rows = 1;
  small.cols = 16;
  small.cols_per_block = 8;
  small.rows_per_block = 1;
  small.spare.clear();
  auto t = make_sector(small);
  t->image[0] = 0x01;
  t->image[1] = 0x00;
  const std::string path = tavex_test::scratch_dir() + "/small.img";
  t->mgr()->dump_expected_data(path);
  EXPECT_EQ(read_lines(path), (std::vector<std::string>{"0000000000000001"}));
}

TEST(XrEramGolden, NothingWrittenWithoutDataAndChecks) {
  const std::string dir = tavex_test::scratch_dir();
  SETUP none;
  none.user_data = false;
  make_sector(none)->mgr()->dump_expected_data(dir + "/none.img");
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.img"));

  auto t = make_sector(SETUP{});
  EXPECT_FATAL(t->mgr()->dump_expected_data(""), "!path.empty()");
  TAVEX_XR_ERAM_FRAME_MGR lone;
  EXPECT_FATAL(lone.dump_expected_data("x.img"), "parent_block != NULL");
}

// ---------------------------------------------------------------------------
// The sample device: every sector's ERAM frames and golden image
// ---------------------------------------------------------------------------

TEST(XrEramRoad, SampleSectorsBuildFramesAndGoldenImages) {
  std::unique_ptr<TAVEX_GEN> gen = tavex_test::load_sample_device();
  ASSERT_NE(gen, nullptr);
  std::map<std::pair<DWORD, DWORD>, std::vector<BYTE>> images;
  SETUP shape;
  for (DWORD x = 0; x < 2; ++x) {
    for (DWORD y = 0; y < 2; ++y) {
      TAVEX_IBLOCK* block =
          gen->get_meta_block("SECTOR_ARRAY", x, y)->get_generator()->get_block("ERAM", false);
      ASSERT_NE(block, nullptr);
      shape.rows = block->get_param_value("ERAM_ROW_COUNT", DWORD{0});
      shape.cols = block->get_param_value("ERAM_COL_COUNT", DWORD{0});
      shape.rows_per_block = block->get_param_value("ERAM_ROWS_PER_BLOCK", DWORD{0});
      shape.cols_per_block = block->get_param_value("ERAM_COLS_PER_BLOCK", DWORD{0});
      std::vector<BYTE>& image = images[{x, y}];
      image.resize(uint64_t{shape.rows} * shape.cols / 8);
      std::mt19937 rng(10 * x + y);
      for (BYTE& b : image) b = static_cast<BYTE>(rng());
      block->set_data(TAVEX_BLOCK_DATA_ERAM, image.data(), shape.rows * shape.cols, nullptr);
    }
  }
  ASSERT_TRUE(gen->do_all_blocks());
  const std::string dir = tavex_test::scratch_dir();
  gen->dump_expected_data(dir);
  for (const auto& [xy, image] : images) {
    SCOPED_TRACE(std::to_string(xy.first) + "," + std::to_string(xy.second));
    auto* block = dynamic_cast<TAVEX_DBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", xy.first,
                                                                  xy.second)
                                                  ->get_generator()
                                                  ->get_block("ERAM", false));
    // 512 spare rows, then two groups of 512 rows in four blocks of 40 columns.
    const std::vector<std::vector<BYTE>> frames = periph_test::frames_of(block);
    ASSERT_EQ(frames.size(), 8u);
    for (const auto& f : frames) EXPECT_EQ(f.size(), 2560u);
    std::vector<BYTE> covered = image;
    std::fill(covered.begin(), covered.begin() + 512 * shape.cols / 8, 0);
    EXPECT_EQ(rebuild_image(frames, shape, {512, 1024}, 0, image.size()), covered);
    const std::vector<std::string> lines = read_lines(
        dir + safe_sprintf("/SECTOR_ARRAYX%dY%d/ERAM.img", xy.first, xy.second));
    ASSERT_EQ(lines.size(), shape.rows);
    for (DWORD r = 0; r < shape.rows; r += 97) EXPECT_EQ(lines[r], golden_line(image, shape.cols, r));
  }
}

}  // namespace
