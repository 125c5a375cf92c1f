// Partial reconfiguration in block groups: the ranges a host sets, moved past
// spare rows, widened to rows or equalised across a lane, and the lanes that
// carry them, inflated with zlib and walked record by record against records
// worked out by hand.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "host_cfg.h"
#include "tavex_block_group_lane.h"

namespace {

using namespace bg_test;

using GROUP_PTR = std::unique_ptr<TAVEX_MBLOCK_GROUP>;

// A fixture whose sector array has `frames_per_row` frames per IP row and
// `rows` rows; its CRAM blocks' spare row lies past those rows unless a test
// says otherwise.
struct PR_FIXTURE {
  GROUP_FIXTURE fx;
  explicit PR_FIXTURE(DWORD frames_per_row = 10, DWORD rows = 5)
      : fx(options(frames_per_row, rows)) {
    cfg_clear();
    fx.make_sectors(4, 2);
    fx.params().compress_groups = 1;
    fx.cram_spare_rows = {frames_per_row * rows, frames_per_row * rows + frames_per_row - 1};
  }
  static FIXTURE_OPTIONS options(DWORD frames_per_row, DWORD rows) {
    FIXTURE_OPTIONS o;
    o.brow = "argument { block: \"SECTOR_ARRAY\" type: \"BROW_SIZE\" width: 1 values: [" +
             std::to_string(rows) +
             "] }\n"
             "argument { block: \"SECTOR_ARRAY\" type: \"BROW_FRAME_SIZE\" width: 1 values: [" +
             std::to_string(frames_per_row) + "] }";
    return o;
  }
  // Sector (x, 0) with a block of `type` and `frames` 8-byte frames tagged
  // from `tag`, added to `lane`.
  TAVEX_DBLOCK* block(TAVEX_MBLOCK_GROUP& g, DWORD x, DWORD type, DWORD frames, DWORD tag,
                      DWORD lane = 0) {
    TAVEX_DBLOCK* b = fx.add_block(fx.sector(x, 0), type, std::vector<DWORD>(frames, 8), tag);
    g.add_mblock(fx.sector(x, 0), lane);
    return b;
  }
};

struct RANGE {
  DWORD start, end, opcode;
  bool operator==(const RANGE&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RANGE& r) {
  return os << r.start << ".." << r.end << " op " << r.opcode;
}

std::vector<RANGE> ranges_of(const TAVEX_MBLOCK_GROUP& g, DWORD lane, DWORD index) {
  std::vector<RANGE> out;
  for (const TAVEX_PR_RANGE& r : g.get_pr_ranges(lane, index)) {
    EXPECT_FALSE(r.dummy);
    out.push_back({r.start, r.end, r.opcode});
  }
  return out;
}

std::vector<BYTE> le_words(const std::vector<DWORD>& words) {
  std::vector<BYTE> out;
  for (DWORD w : words)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<BYTE>(w >> (8 * b)));
  return pad8(out);
}

// A configuration-RAM range command: {0x1013, count << 16 | start within its
// row << 8 | row + 1, opcode, 0}, then its delay.
std::vector<REC> command(DWORD thr, DWORD count, DWORD start, DWORD frames_per_row,
                         DWORD opcode, DWORD delay = 1280) {
  return {REC{2, 0, 0, thr, 3, 0, 0,
              le_words({0x1013, count << 16 | (start % frames_per_row) << 8 |
                                    (start / frames_per_row + 1),
                        opcode, 0})},
          delay_rec(delay, thr)};
}

// The dummy frame before a block's later range (DR1 of 64 bits: two words)
// and the delay after it.
std::vector<REC> dummy(DWORD thr, DWORD delay = 1280) {
  return {REC{1, 0, 0, thr, 2, 0, 0, std::vector<BYTE>(8, 0)}, delay_rec(delay, thr)};
}

void append(std::vector<REC>& to, const std::vector<REC>& recs) {
  to.insert(to.end(), recs.begin(), recs.end());
}

void expect_records(const std::vector<REC>& got, const std::vector<REC>& want) {
  EXPECT_EQ(got.size(), want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    EXPECT_EQ(got[i], want[i]) << "record " << i;
}

// ---------------------------------------------------------------------------
// The rules' worked examples
// ---------------------------------------------------------------------------

// One row per worked example: ranges set on a lane of blocks of 50 frames
// (10 frames per row, 5 rows), the group collected under the row's mode, and
// either the internal error or each block's ranges afterwards.
TEST(PrRanges, WorkedExamples) {
  struct SET {
    DWORD start, end, index, opcode;
    bool adjust;
  };
  struct CASE {
    const char* name;
    const char* group;  // its blocks are of this type too
    TAVEX_XR_PR_MODE mode;
    DWORD yv_mode;
    std::vector<DWORD> spare_rows;  // the CRAM spare row's frames; empty: past the rows
    std::vector<SET> sets;
    const char* error;                      // null: `want`
    std::vector<std::vector<RANGE>> want;   // per block; one block per entry
    DWORD equal_frames;                     // sparse CRAM lanes
  };
  const CASE cases[] = {
      {"start after end", "CRAM", TAVEX_XR_PR_NONE, 0, {}, {{10, 5, 0, 0, false}},
       "Invalid PR parameter, frame range must be start (10) <= end (5)", {{}}, 0},
      {"moved past the spare row at row 1", "CRAM", TAVEX_XR_PR_NONE, 0, {10, 19},
       {{25, 28, 0, 0, true}}, nullptr, {{{15, 18, 0}}}, 0},
      {"reaching into the spare row at row 1", "CRAM", TAVEX_XR_PR_NONE, 0, {10, 19},
       {{8, 12, 0, 0, true}},
       "Invalid parameter(s), frame range [8, 12] can't overlap spare row location [10, 19]",
       {{}}, 0},
      {"rows widen to the lane's rows", "CRAM", TAVEX_XR_PR_ROWS, 0, {},
       {{5, 7, 0, 0, false}, {33, 40, 1, 0, false}}, nullptr, {{{0, 49, 0}}, {{0, 49, 0}}}, 0},
      {"sparse totals 5 and 4", "CRAM", TAVEX_XR_PR_SPARSE, 0, {},
       {{0, 3, 0, 0, false}, {10, 11, 1, 0, false}}, nullptr, {{{0, 3, 0}}, {{9, 11, 0}}}, 5},
      {"YV merge", "BBUS", TAVEX_XR_PR_ROWS, 1, {},
       {{4, 7, 0, 1, false}, {8, 9, 0, 2, false}}, nullptr, {{{4, 9, 1}}}, 0},
  };
  const std::map<std::string, DWORD> types = {{"CRAM", NPCF_BLOCK_CRAM},
                                              {"BBUS", NPCF_BLOCK_BBUS}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    PR_FIXTURE p(10, 5);
    if (!c.spare_rows.empty()) p.fx.cram_spare_rows = c.spare_rows;
    p.fx.params().pr_mode = c.mode;
    p.fx.params().yv_mode = c.yv_mode;
    GROUP_PTR g = p.fx.group(c.group);
    for (DWORD k = 0; k < c.want.size(); ++k) p.block(*g, k, types.at(c.group), 50, 100 * k);
    auto run = [&] {
      for (const SET& s : c.sets)
        g->set_sector_frame_range(s.start, s.end, 0, s.index, s.opcode, "CRAM", s.adjust);
      g->collect_data(false);
    };
    if (c.error != nullptr) {
      EXPECT_FATAL_AT(run(), c.error, "tavex_block_group");
      continue;
    }
    run();
    for (DWORD k = 0; k < c.want.size(); ++k)
      EXPECT_EQ(ranges_of(*g, 0, k), c.want[k]) << "block " << k;
    EXPECT_EQ(g->m_DcThreads[0].m_PrEqualFrames, c.equal_frames);
  }
}

// ---------------------------------------------------------------------------
// Setting ranges
// ---------------------------------------------------------------------------

// The range checks in their order, and the move past the spare rows: a CRAM
// block whose spare row is row 1 of 10 frames (frames 10-19).
TEST(PrRanges, SetRangeChecksAndSpareRows) {
  struct CASE {
    const char* name;
    DWORD start, end, lane, index, opcode;
    const char* type;
    bool adjust;
    const char* error;  // null: stored as `want`
    RANGE want;
  };
  const CASE cases[] = {
      {"start after end", 10, 5, 0, 0, 0, "CRAM", false,
       "Invalid PR parameter, frame range must be start (10) <= end (5)", {}},
      {"lane 2", 0, 1, 2, 0, 0, "CRAM", false,
       "Invalid PR parameter, thr_index (2) can't be greater than max allowed value (1)", {}},
      {"frame past 0x3FFF", 0, 0x4000, 0, 0, 0, "CRAM", false,
       "Invalid PR parameter(s), can't be greater than max allowed values (frame <= 16383, "
       "opcode <= 0x1F)",
       {}},
      {"opcode 32", 0, 1, 0, 0, 32, "CRAM", false,
       "Invalid PR parameter(s), can't be greater than max allowed values (frame <= 16383, "
       "opcode <= 0x1F)",
       {}},
      {"block 4", 0, 1, 0, 4, 0, "CRAM", false,
       "Invalid PR parameter, sector_idx (4) can't be greater than max allowed value (3)", {}},
      {"ends in the spare row", 8, 12, 0, 0, 0, "CRAM", true,
       "Invalid parameter(s), frame range [8, 12] can't overlap spare row location [10, 19]", {}},
      {"ends on the spare row's first frame", 8, 10, 0, 0, 0, "CRAM", true,
       "Invalid parameter(s), frame range [8, 10] can't overlap spare row location [10, 19]", {}},
      {"starts in the spare row", 19, 22, 0, 0, 0, "CRAM", true,
       "Invalid parameter(s), frame range [19, 22] can't overlap spare row location [10, 19]", {}},
      {"encloses the spare row", 5, 25, 0, 0, 0, "CRAM", true,
       "Invalid parameter(s), frame range [5, 25] can't overlap spare row location [10, 19]", {}},
      {"no sector at the position", 0, 1, 0, 2, 0, "CRAM", true, "mblk != nullptr", {}},
      {"no block of the type", 0, 1, 0, 0, 0, "BBUS", true, "blk != nullptr", {}},
      // 256 spare rows of a 512-row block: no ERAM frame is a spare row's.
      {"spare range shorter than a row block", 0, 1, 0, 1, 0, "ERAM", true, "g > 0", {}},
      {"above the spare row", 25, 28, 0, 0, 9, "CRAM", true, nullptr, {15, 18, 9}},
      {"below the spare row", 2, 3, 0, 0, 0, "CRAM", true, nullptr, {2, 3, 0}},
      {"not moved without adjust", 25, 28, 1, 3, 31, "CRAM", false, nullptr, {25, 28, 31}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    PR_FIXTURE p(10, 5);
    p.fx.cram_spare_rows = {10, 19};
    GROUP_PTR g = p.fx.group("CRAM");
    p.block(*g, 0, NPCF_BLOCK_CRAM, 4, 0);
    TAVEX_DBLOCK* eram = p.block(*g, 1, NPCF_BLOCK_ERAM, 4, 0);
    p.fx.add_arg(eram->block_config(), NPCF_BLOCK_ERAM, NPCF_ARGUMENT_ERAM_SPARE_ROWS, 2, {0, 255});
    p.fx.add_param(eram->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK, {512});
    if (c.error != nullptr) {
      EXPECT_FATAL_AT(g->set_sector_frame_range(c.start, c.end, c.lane, c.index, c.opcode, c.type,
                                                c.adjust),
                      c.error, "tavex_block_group");
      EXPECT_TRUE(g->get_pr_ranges(0, 0).empty());
    } else {
      g->set_sector_frame_range(c.start, c.end, c.lane, c.index, c.opcode, c.type, c.adjust);
      EXPECT_EQ(ranges_of(*g, c.lane, c.index), std::vector<RANGE>{c.want});
    }
  }
}

// An ERAM block of four columns whose spare range (rows 0-511) spans one row
// block: its four frames come first and the ranges above move down by them.
TEST(PrRanges, EramSpareRangeCoversARowOfFrames) {
  PR_FIXTURE p;
  GROUP_PTR g = p.fx.group("ERAM");
  TAVEX_DBLOCK* eram = p.block(*g, 0, NPCF_BLOCK_ERAM, 8, 0);
  TAVEX_BLOCK_CONFIG* config = eram->block_config();
  p.fx.add_arg(config, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_ERAM_SPARE_ROWS, 2, {0, 511});
  p.fx.add_param(config, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT, {160});
  p.fx.add_param(config, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {40});
  p.fx.add_param(config, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK, {512});
  EXPECT_FATAL(g->set_sector_frame_range(2, 5, 0, 0, 0, "ERAM", true),
               "Invalid parameter(s), frame range [2, 5] can't overlap spare row location [0, 3]");
  g->set_sector_frame_range(5, 9, 0, 0, 1, "ERAM", true);
  EXPECT_EQ(ranges_of(*g, 0, 0), (std::vector<RANGE>{{1, 5, 1}}));
}

// ---------------------------------------------------------------------------
// Rows mode and the YV merge
// ---------------------------------------------------------------------------

// Ranges 5..7 and 33..40 of a lane with 10 frames per row: every block with
// ranges takes rows 0-4, keeping its first range's opcode; a block without
// ranges gets none. The blocks go out whole.
TEST(PrRows, RangesWidenToTheLanesRows) {
  PR_FIXTURE p(10, 5);
  p.fx.params().pr_mode = TAVEX_XR_PR_ROWS;
  GROUP_PTR g = p.fx.group("CRAM");
  for (DWORD x = 0; x < 3; ++x) p.block(*g, x, NPCF_BLOCK_CRAM, 50, 100 * x);
  g->set_sector_frame_range(5, 7, 0, 0, 2, "CRAM", false);
  g->set_sector_frame_range(33, 40, 0, 1, 3, "CRAM", false);
  g->set_sector_frame_range(45, 46, 0, 1, 4, "CRAM", false);
  g->collect_data(false);

  const TAVEX_DC_THREAD& lane = g->m_DcThreads[0];
  EXPECT_EQ(ranges_of(*g, 0, 0), (std::vector<RANGE>{{0, 49, 2}}));
  EXPECT_EQ(ranges_of(*g, 0, 1), (std::vector<RANGE>{{0, 49, 3}}));
  EXPECT_TRUE(ranges_of(*g, 0, 2).empty());
  // Rows 0 to 5 (end exclusive), each moved past the spare row below it.
  EXPECT_EQ(lane.m_PrRowsRaw[0], 5u << 16);
  EXPECT_EQ(lane.m_PrRows[0], 1u | 6u << 16);
  EXPECT_EQ(lane.m_PrRowsRaw[2], 0u);
  EXPECT_EQ(lane.m_DcThreadFrames, 150u);
  const std::vector<REC> got = decode_lane(p.fx, *g, 0);
  ASSERT_EQ(got.size(), 150u);
  EXPECT_EQ(got[149], frame_rec(249, 8, 0, 1, 2));
}

// YV lanes announce the rows past the spare rows below them: past the first
// spare row (row 1), and with algorithm 5 past the second one (row 3) too,
// which a row moved onto it reaches. Ranges 25..27 widen to rows 2-3.
TEST(PrRows, YvRowsSkipTheSecondSpareRowOfAlgorithmFive) {
  struct CASE {
    DWORD algo;
    DWORD rows;  // first | end << 16
  };
  const CASE cases[] = {{3, 3u | 4u << 16}, {5, 4u | 5u << 16}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.algo);
    PR_FIXTURE p(10, 5);
    p.fx.cram_spare_rows = {10, 19, 30, 39};
    p.fx.params().yv_mode = 1;
    p.fx.params().pr_mode = TAVEX_XR_PR_ROWS;
    GROUP_PTR g = p.fx.group("CRAM");
    TAVEX_DBLOCK* b = p.block(*g, 0, NPCF_BLOCK_CRAM, 50, 0);
    p.fx.add_param(b->block_config(), NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_ALGO, {c.algo});
    g->set_sector_frame_range(25, 27, 0, 0, 0, "CRAM", false);
    g->collect_data(false);
    const TAVEX_DC_THREAD& lane = g->m_DcThreads[0];
    EXPECT_EQ(ranges_of(*g, 0, 0), (std::vector<RANGE>{{20, 29, 0}}));
    EXPECT_EQ(lane.m_PrRowsRaw[0], 2u | 3u << 16);
    EXPECT_EQ(lane.m_PrRows[0], c.rows);
  }
}

// A widened range that no longer fits a block ends the build before any
// frame bit is set.
TEST(PrRows, WidenedRangePastABlocksFramesIsAnInternalError) {
  PR_FIXTURE p(10, 5);
  p.fx.params().pr_mode = TAVEX_XR_PR_ROWS;
  GROUP_PTR g = p.fx.group("CRAM");
  p.block(*g, 0, NPCF_BLOCK_CRAM, 50, 0);
  p.block(*g, 1, NPCF_BLOCK_CRAM, 40, 100);
  g->set_sector_frame_range(45, 47, 0, 0, 0, "CRAM", false);
  g->set_sector_frame_range(0, 1, 0, 1, 0, "CRAM", false);
  EXPECT_FATAL_AT(g->collect_data(false),
                  "Invalid PR parameter, frame range [0, 49] must end below the block's frame "
                  "count (40)",
                  "tavex_block_group");
  for (const auto& bitmap : g->m_DcThreads[0].m_FrameBitmaps) EXPECT_EQ(bitmap, nullptr);
}

// YV lanes merge abutting ranges under any partial mode, whatever the group:
// 4..7 and 8..9 become 4..9 with the first range's opcode; 11..12 stays.
TEST(PrRows, YvLanesMergeAbuttingRanges) {
  PR_FIXTURE p;
  p.fx.params().yv_mode = 1;
  p.fx.params().pr_mode = TAVEX_XR_PR_ROWS;
  GROUP_PTR g = p.fx.group("BBUS");
  p.block(*g, 0, NPCF_BLOCK_BBUS, 2, 0);
  g->set_sector_frame_range(4, 7, 0, 0, 3, "CRAM", false);
  g->set_sector_frame_range(8, 9, 0, 0, 5, "CRAM", false);
  g->set_sector_frame_range(11, 12, 0, 0, 6, "CRAM", false);
  g->collect_data(false);
  EXPECT_EQ(ranges_of(*g, 0, 0), (std::vector<RANGE>{{4, 9, 3}, {11, 12, 6}}));
  EXPECT_EQ(g->m_DcThreads[0].m_DcThreadFrames, 2u) << "rows mode adds no step";
}

// ---------------------------------------------------------------------------
// Sparse configuration RAM
// ---------------------------------------------------------------------------

struct SPARSE_CASE {
  const char* name;
  DWORD yv_mode;
  std::vector<std::vector<RANGE>> ranges;  // per block of lane 0
  DWORD equal_frames;
  std::vector<std::vector<RANGE>> final_ranges;
  DWORD padding;  // padding steps of the last block (YV rows)
  std::function<std::vector<REC>()> records;
};

// Blocks of 20 frames, 10 frames per row, 8-byte frames tagged 100 k + f.
std::vector<SPARSE_CASE> sparse_cases() {
  std::vector<SPARSE_CASE> cases;
  // Totals 5 (4 frames, a command) and 4 (2 frames, its command and block
  // 0's, which it passes over): block 1's range moves down one frame.
  cases.push_back({"TotalsFiveAndFour", 0, {{{0, 3, 1}}, {{10, 11, 2}}}, 5,
                   {{{0, 3, 1}}, {{9, 11, 2}}}, 0, [] {
                     std::vector<REC> r;
                     append(r, command(0, 4, 0, 10, 1));
                     for (DWORD f = 0; f < 4; ++f) r.push_back(frame_rec(f, 8, 0, 1, 0));
                     append(r, command(1, 3, 9, 10, 2));
                     for (DWORD f = 9; f < 12; ++f) r.push_back(frame_rec(100 + f, 8, 0, 1, 1));
                     return r;
                   }});
  // A block's later range comes after a dummy frame; block 1 passes over
  // both of block 0's command steps.
  cases.push_back({"LaterRangeAfterADummyFrame", 0, {{{0, 1, 1}, {5, 6, 2}}, {{10, 11, 3}}}, 6,
                   {{{0, 1, 1}, {5, 6, 2}}, {{9, 11, 3}}}, 0, [] {
                     std::vector<REC> r;
                     append(r, command(0, 2, 0, 10, 1));
                     r.push_back(frame_rec(0, 8, 0, 1, 0));
                     r.push_back(frame_rec(1, 8, 0, 1, 0));
                     append(r, dummy(0));
                     append(r, command(0, 2, 5, 10, 2));
                     r.push_back(frame_rec(5, 8, 0, 1, 0));
                     r.push_back(frame_rec(6, 8, 0, 1, 0));
                     append(r, command(1, 3, 9, 10, 3));
                     for (DWORD f = 9; f < 12; ++f) r.push_back(frame_rec(100 + f, 8, 0, 1, 1));
                     return r;
                   }});
  // A block without ranges is given the frames from 0 that fill its steps.
  cases.push_back({"BlockWithoutRangesIsFilledFromFrameZero", 0, {{{0, 3, 1}}, {}}, 5,
                   {{{0, 3, 1}}, {{0, 2, 0}}}, 0, [] {
                     std::vector<REC> r;
                     append(r, command(0, 4, 0, 10, 1));
                     for (DWORD f = 0; f < 4; ++f) r.push_back(frame_rec(f, 8, 0, 1, 0));
                     append(r, command(1, 3, 0, 10, 0));
                     for (DWORD f = 0; f < 3; ++f) r.push_back(frame_rec(100 + f, 8, 0, 1, 1));
                     return r;
                   }});
  // A block's deficit moves its later range down to one frame past the end
  // of the range before it (5..6 to 3..6), and the rest lengthens it: 3..9.
  cases.push_back({"RangeMovesDownToOneFramePastThePreviousEnd", 0,
                   {{{0, 1, 1}, {5, 6, 2}}, {{0, 7, 3}}}, 11,
                   {{{0, 1, 1}, {3, 9, 2}}, {{0, 7, 3}}}, 0, [] {
                     std::vector<REC> r;
                     append(r, command(0, 2, 0, 10, 1));
                     r.push_back(frame_rec(0, 8, 0, 1, 0));
                     r.push_back(frame_rec(1, 8, 0, 1, 0));
                     append(r, dummy(0));
                     append(r, command(0, 7, 3, 10, 2));
                     for (DWORD f = 3; f < 10; ++f) r.push_back(frame_rec(f, 8, 0, 1, 0));
                     append(r, command(1, 8, 0, 10, 3));
                     for (DWORD f = 0; f < 8; ++f) r.push_back(frame_rec(100 + f, 8, 0, 1, 1));
                     return r;
                   }});
  // A block without ranges needs its command and at least one frame: three
  // steps with block 0's command it passes over, so block 0 takes a frame more.
  cases.push_back({"BlockWithoutRangesTakesACommandAndAFrame", 0, {{{0, 0, 1}}, {}}, 3,
                   {{{0, 1, 1}}, {{0, 0, 0}}}, 0, [] {
                     std::vector<REC> r;
                     append(r, command(0, 2, 0, 10, 1));
                     r.push_back(frame_rec(0, 8, 0, 1, 0));
                     r.push_back(frame_rec(1, 8, 0, 1, 0));
                     append(r, command(1, 1, 0, 10, 0));
                     r.push_back(frame_rec(100, 8, 0, 1, 1));
                     return r;
                   }});
  // YV rows: block 0's two ranges of one shape in rows 0 and 1 are one run
  // of two rows under one command; block 1 (its own target, 2) is padded by
  // one padding step. Commands carry the run's rows; delays the settings'.
  cases.push_back({"YvRowsRunsAndPadding", 1, {{{0, 1, 1}, {10, 11, 1}}, {{3, 5, 2}}}, 5,
                   {{{0, 1, 1}, {10, 11, 1}}, {{3, 5, 2}}}, 1, [] {
                     std::vector<REC> r;
                     append(r, command(0, 2 * 2, 0, 10, 1 | (2 | 0x4000) << 16 | 2 << 8, 500));
                     for (DWORD f : {0, 1, 10, 11}) r.push_back(frame_rec(f, 8, 0, 1, 0));
                     append(r, command(2, 3, 3, 10, 2 | (3 | 0x4000) << 16 | 1 << 8, 500));
                     for (DWORD f = 3; f < 6; ++f) r.push_back(frame_rec(100 + f, 8, 0, 1, 2));
                     r.push_back(delay_rec(140, 2));
                     return r;
                   }});
  return cases;
}

void PrintTo(const SPARSE_CASE& c, std::ostream* os) { *os << c.name; }

class PrSparse : public ::testing::TestWithParam<SPARSE_CASE> {};

TEST_P(PrSparse, LaneCarriesCommandsAndTheFramesOfTheEqualisedRanges) {
  const SPARSE_CASE& c = GetParam();
  PR_FIXTURE p(10, 2);
  p.fx.params().pr_mode = TAVEX_XR_PR_SPARSE;
  p.fx.params().yv_mode = c.yv_mode;
  GROUP_PTR g = p.fx.group("CRAM");
  for (DWORD k = 0; k < c.ranges.size(); ++k) {
    p.block(*g, k, NPCF_BLOCK_CRAM, 20, 100 * k);
    for (const RANGE& r : c.ranges[k])
      g->set_sector_frame_range(r.start, r.end, 0, k, r.opcode, "CRAM", false);
  }
  g->collect_data(false);

  const TAVEX_DC_THREAD& lane = g->m_DcThreads[0];
  EXPECT_EQ(lane.m_PrEqualFrames, c.equal_frames);
  EXPECT_EQ(lane.m_DcThreadFrames, c.equal_frames * c.ranges.size());
  for (DWORD k = 0; k < c.ranges.size(); ++k) {
    SCOPED_TRACE(k);
    std::vector<RANGE> want = c.final_ranges[k];
    std::vector<RANGE> got;
    for (const TAVEX_PR_RANGE& r : g->get_pr_ranges(0, k)) {
      if (r.dummy) {
        EXPECT_EQ(r.end + 1, c.padding);
        continue;
      }
      got.push_back({r.start, r.end, r.opcode});
    }
    EXPECT_EQ(got, want);
    // Equal step counts, every step in every block's map.
    EXPECT_EQ(lane.m_InterleaveMap[k].size(), c.equal_frames);
    if (!lane.m_InterleaveMap[k].empty()) {
      EXPECT_EQ(lane.m_InterleaveMap[k].rbegin()->first, c.equal_frames - 1);
    }
  }
  expect_records(decode_lane(p.fx, *g, 0), c.records());
}

INSTANTIATE_TEST_SUITE_P(Lanes, PrSparse, ::testing::ValuesIn(sparse_cases()),
                         [](const ::testing::TestParamInfo<SPARSE_CASE>& info) {
                           return info.param.name;
                         });

// What stops an equalised lane: a range a block's deficit cannot move below
// the previous one's end + 1, a last range that would grow past the block's
// rows, a range past the block's frames.
TEST(PrSparseErrors, EqualisingAndFrameChecks) {
  struct CASE {
    const char* name;
    std::vector<std::vector<RANGE>> ranges;
    const char* error;
  };
  const CASE cases[] = {
      {"touching ranges with a deficit", {{{0, 3, 0}, {4, 5, 0}}, {{0, 9, 0}}},
       "start_bit >= top_frame_range"},
      {"deficit past the rows", {{{0, 1, 0}}, {{0, 19, 0}}},
       "dummy_frames + end_bit < (m_frames_per_row * m_num_rows)"},
      {"range past the frames", {{{18, 25, 0}}},
       "Invalid PR parameter, frame range [18, 25] must end below the block's frame count (20)"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    PR_FIXTURE p(10, 2);
    p.fx.params().pr_mode = TAVEX_XR_PR_SPARSE;
    GROUP_PTR g = p.fx.group("CRAM");
    for (DWORD k = 0; k < c.ranges.size(); ++k) {
      p.block(*g, k, NPCF_BLOCK_CRAM, 20, 100 * k);
      for (const RANGE& r : c.ranges[k])
        g->set_sector_frame_range(r.start, r.end, 0, k, r.opcode, "CRAM", false);
    }
    EXPECT_FATAL_AT(g->collect_data(false), c.error, "tavex_block_group");
  }
}

// The stream reads every step from the step map and every command's range
// from the range map: a missing one is an internal error, not frame 0.
TEST(PrSparseErrors, StepsAndCommandsNeedTheirEntries) {
  PR_FIXTURE p(10, 2);
  p.fx.params().pr_mode = TAVEX_XR_PR_SPARSE;
  p.fx.params().compress_groups = 0;
  GROUP_PTR g = p.fx.group("CRAM");
  p.block(*g, 0, NPCF_BLOCK_CRAM, 20, 0);
  g->set_sector_frame_range(2, 4, 0, 0, 0, "CRAM", false);
  g->collect_data(false);
  TAVEX_DC_THREAD& lane = g->m_DcThreads[0];
  ASSERT_EQ(lane.m_InterleaveMap[0].size(), 4u);

  TAVEX_LANE_WRITER out(4096, lane.m_CompFrmHdrBlk.get(), 8);
  EXPECT_FATAL(lane.write_cram_pr_command(out, 0, 0, 3),
               "m_PrRangeMap[blk_index].count(start) != 0");
  lane.m_InterleaveMap[0].erase(2);
  EXPECT_FATAL(lane.build_thread_stream(), "m_InterleaveMap[blk_index].count(step) != 0");
}

// Step maps of unequal length print their sizes and end the build.
TEST(PrSparseErrors, UnequalStepMapsAreReported) {
  PR_FIXTURE p(10, 2);
  GROUP_PTR g = p.fx.group("CRAM");
  TAVEX_DC_THREAD& lane = g->m_DcThreads[0];
  lane.m_DBlocksArray = {p.block(*g, 0, NPCF_BLOCK_CRAM, 20, 0),
                         p.block(*g, 1, NPCF_BLOCK_CRAM, 20, 100)};
  g->set_sector_frame_range(0, 3, 0, 0, 0, "CRAM", false);
  g->set_sector_frame_range(0, 0, 0, 1, 0, "CRAM", false);
  lane.m_Gen = &p.fx.gen();
  testing::internal::CaptureStdout();
  EXPECT_FATAL(lane.build_interleave_maps(), "size == m_InterleaveMap[i].size()");
  // Block 0: a command and 4 frames; block 1: block 0's command passed
  // over, its own, one frame.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first block size = 5 but block #1 size is 3\n");
}

// ---------------------------------------------------------------------------
// Sparse embedded RAM and the other groups
// ---------------------------------------------------------------------------

// Two ERAM blocks of four columns (12 and 8 frames). Block 0's ranges lie
// two rows apart and each gets a record; block 1's second range starts in
// the row of its first one and goes out under the first one's record. Every
// frame follows its column's mark: channel and target from the column, + 3
// on the row's last column within the ranges.
TEST(PrSparse, EramLaneCarriesColumnRecordsAndTheFramesOfTheRanges) {
  PR_FIXTURE p;
  p.fx.params().pr_mode = TAVEX_XR_PR_SPARSE;
  GROUP_PTR g = p.fx.group("ERAM");
  const DWORD frames[] = {12, 8};
  for (DWORD k = 0; k < 2; ++k) {
    TAVEX_DBLOCK* b = p.block(*g, k, NPCF_BLOCK_ERAM, frames[k], 100 * k);
    p.fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT, {4});
  }
  g->set_sector_frame_range(1, 2, 0, 0, 0, "ERAM", false);
  g->set_sector_frame_range(9, 10, 0, 0, 0, "ERAM", false);
  g->set_sector_frame_range(0, 0, 0, 1, 0, "ERAM", false);
  g->set_sector_frame_range(2, 3, 0, 1, 0, "ERAM", false);
  g->collect_data(false);

  // The chain's first range announces the rows up to the chained range's end.
  const std::vector<TAVEX_PR_RANGE> chained = g->get_pr_ranges(0, 1);
  ASSERT_EQ(chained.size(), 2u);
  EXPECT_EQ(chained[0].end, 3u);
  EXPECT_FALSE(chained[0].merged);
  EXPECT_EQ(chained[1].end, 3u);
  EXPECT_TRUE(chained[1].merged);
  EXPECT_EQ(g->m_DcThreads[0].m_DcThreadFrames, 2 * 13u) << "one step past the largest block";

  // A record {0x1014, first row + 1 | rows << 16}, header CH 3 to target 1.
  auto record = [](DWORD row, DWORD rows) {
    return REC{3, 0, 0, 1, 3, 0, 0, le_words({0x1014, row | rows << 16, 0, 0})};
  };
  const std::vector<REC> want = {
      record(1, 1),           delay_rec(256, 0, 1),
      frame_rec(1, 8, 1, 0, 0),  // column 1
      frame_rec(2, 8, 1, 0, 1),  // column 2, the last: 2 + 3 = 5
      delay_rec(256, 0, 1),   record(3, 1),
      delay_rec(256, 0, 1),   frame_rec(9, 8, 1, 0, 0),
      frame_rec(10, 8, 1, 0, 1),
      // Block 1: the first range of a later block waits for block 0.
      delay_rec(256, 0, 1),   delay_rec(100, 1),
      record(1, 1),           delay_rec(256, 0, 1),
      frame_rec(100, 8, 0, 0, 0), frame_rec(102, 8, 2, 0, 0),
      frame_rec(103, 8, 2, 0, 1),  // column 3, the last: 3 + 3 = 6
  };
  expect_records(decode_lane(p.fx, *g, 0), want);
}

// ERAM ranges 1..2 and 5..6 of four columns lie in consecutive rows: one
// record announces both rows, and the second range goes out under it.
TEST(PrSparse, EramRangesInConsecutiveRowsShareOneRecord) {
  PR_FIXTURE p;
  p.fx.params().pr_mode = TAVEX_XR_PR_SPARSE;
  GROUP_PTR g = p.fx.group("ERAM");
  TAVEX_DBLOCK* b = p.block(*g, 0, NPCF_BLOCK_ERAM, 12, 0);
  p.fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT, {4});
  g->set_sector_frame_range(1, 2, 0, 0, 0, "ERAM", false);
  g->set_sector_frame_range(5, 6, 0, 0, 0, "ERAM", false);
  g->collect_data(false);

  const std::vector<TAVEX_PR_RANGE> ranges = g->get_pr_ranges(0, 0);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].end, 6u);
  EXPECT_FALSE(ranges[0].merged);
  EXPECT_TRUE(ranges[1].merged);
  const std::vector<REC> want = {
      REC{3, 0, 0, 1, 3, 0, 0, le_words({0x1014, 1 | 2 << 16, 0, 0})},  // rows 1-2
      delay_rec(256, 0, 1),
      frame_rec(1, 8, 1, 0, 0),
      frame_rec(2, 8, 1, 0, 1),  // column 2, row 0's last: 2 + 3 = 5
      frame_rec(5, 8, 1, 0, 0),
      frame_rec(6, 8, 1, 0, 1),  // row 1's last
  };
  expect_records(decode_lane(p.fx, *g, 0), want);
}

// Under sparse mode every other group takes one step more per block than its
// largest one has frames; its blocks go out whole, and a bus-chain lane's
// last block keeps its delays on the extra step.
TEST(PrSparse, OtherGroupsTakeOneMoreStep) {
  PR_FIXTURE p;
  p.fx.params().pr_mode = TAVEX_XR_PR_SPARSE;
  GROUP_PTR g = p.fx.group("BBUS");
  p.block(*g, 0, NPCF_BLOCK_BBUS, 2, 0);
  g->collect_data(false);
  EXPECT_EQ(g->m_DcThreads[0].m_DcThreadFrames, 3u);
  const std::vector<REC> delays = {delay_rec(100, 1), delay_rec(4, 0, 16)};
  std::vector<REC> want = {frame_rec(0, 8, 0, 0, 0)};
  append(want, delays);
  want.push_back(frame_rec(1, 8, 0, 0, 0));
  append(want, delays);
  append(want, delays);
  expect_records(decode_lane(p.fx, *g, 0), want);
}

}  // namespace
