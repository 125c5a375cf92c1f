// Block groups: the object and its host operations, lane assignment from
// sectors, the page interleave of group data, raw lanes and the literal
// codebook checks.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"

namespace {

using namespace bg_test;

using GROUP_PTR = std::unique_ptr<TAVEX_MBLOCK_GROUP>;

// ---------------------------------------------------------------------------
// Construction and host operations
// ---------------------------------------------------------------------------

TEST(BlockGroup, ConstructionReadsOptionsRowsAndHeaderClones) {
  // Options set before fx.group are the ones the group reads. The fixture's sector array gives 4
  // rows of 3 frames, and each lane copies those values.
  GROUP_FIXTURE fx;
  // Each option maps to a flag checked below: test mode to m_SeparateCnoc, compress_groups to
  // m_Compress, yv_mode to m_YvMode.
  fx.params().xr_test_mode = 1;
  fx.params().compress_groups = 1;
  fx.params().yv_mode = 1;
  GROUP_PTR g = fx.group("CRAM");
  EXPECT_TRUE(g->m_SeparateCnoc);
  EXPECT_TRUE(g->m_Compress);
  EXPECT_TRUE(g->m_YvMode);
  EXPECT_EQ(g->m_num_rows, 4u);
  EXPECT_EQ(g->m_frames_per_row, 3u);
  for (const TAVEX_DC_THREAD& lane : g->m_DcThreads) {
    EXPECT_EQ(lane.m_num_rows, 4u);
    EXPECT_EQ(lane.m_frames_per_row, 3u);
    EXPECT_EQ(lane.m_CompRatio, 100);
    EXPECT_EQ(lane.m_PrRows[3], 1u);
  }
  for (DWORD size : g->m_PostPayloadSize) EXPECT_EQ(size, 1u);
  ASSERT_NE(g->m_cnt_blk, nullptr);
  EXPECT_EQ(g->m_cnt_blk->get_block_size(), 8u);
  // The group keeps its own copy of the fixture's 8-byte "CNT_HEADER" block.
  EXPECT_NE(g->m_cnt_blk.get(), fx.gen().get_block("CNT_HEADER", false)) << "a clone";
  EXPECT_NE(g->m_sector_grp_dc_params, nullptr);
  EXPECT_EQ(g->get_comp_ratio(1), 100);
  EXPECT_EQ(g->m_DescriptorSize, 0u);

  // Options read at construction: changing them later changes nothing.
  fx.params().yv_mode = 0;
  EXPECT_TRUE(g->m_YvMode);
}

TEST(BlockGroup, MissingHeaderBlocksStayNull) {
  FIXTURE_OPTIONS options;
  options.family_blocks = R"(
    block { type: "COMP_FRAME_HDR" is_static: true length_words: 2
      dyn { type: "COMP_FRAME_HDR" bit_count: 64 } })";
  // The family defines only "COMP_FRAME_HDR". The action header and the sector-group parameters
  // have no block to copy, so they stay null and construction still succeeds.
  GROUP_FIXTURE fx(options);
  GROUP_PTR g = fx.group("CRAM");
  EXPECT_EQ(g->m_action_hdr_blk, nullptr);
  EXPECT_EQ(g->m_sector_grp_dc_params, nullptr);
}

TEST(BlockGroup, ConstructionNeedsTheSectorArrayRows) {
  // Each case replaces the sector array's row arguments: BROW_SIZE missing, BROW_SIZE with width
  // 2, and BROW_FRAME_SIZE with no values. Each fails with its own check when the group is
  // created.
  const struct {
    const char* brow;
    const char* text;
  } cases[] = {
      {R"(argument { block: "SECTOR_ARRAY" type: "BROW_FRAME_SIZE" width: 1 values: [3] })",
       "arg != nullptr"},
      {R"(argument { block: "SECTOR_ARRAY" type: "BROW_SIZE" width: 2 values: [4, 4] })",
       "width == 1"},
      {R"(argument { block: "SECTOR_ARRAY" type: "BROW_SIZE" width: 1 values: [4] }
          argument { block: "SECTOR_ARRAY" type: "BROW_FRAME_SIZE" width: 1 })",
       "invalid vector subscript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FIXTURE_OPTIONS options;
    options.brow = c.brow;
    GROUP_FIXTURE fx(options);
    EXPECT_FATAL(fx.gen().create_group(), c.text);
  }
  // A group built without a generator fails in its constructor.
  EXPECT_FATAL(TAVEX_MBLOCK_GROUP(nullptr), "m_Gen != nullptr");
}

TEST(BlockGroup, GroupTypeNamesGiveCodeAndLaneType) {
  // Names match exactly and case-sensitively, so "cram", "HIP_AVMM" and "" get code 0. Both lanes
  // take the lane type, which is nonzero only for the CRAM and ERAM names here.
  const struct {
    const char* name;
    DWORD code;
    DWORD lane_type;
  } cases[] = {{"CRAM", 1, 1},     {"CRAM_HIPI", 1, 1}, {"ERAM", 2, 2}, {"FW", 4, 0},
               {"REGSCAN", 5, 0},  {"BRAM", 6, 0},      {"XCVR", 6, 0}, {"cram", 0, 0},
               {"HIP_AVMM", 0, 0}, {"", 0, 0}};
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("CRAM");
  for (const auto& c : cases) {
    // Each call overwrites the previous type and subtype, so one group serves every case.
    g->set_group_type(c.name, "IO");
    EXPECT_EQ(g->m_GroupTypeCode, c.code) << c.name;
    EXPECT_EQ(g->m_DcThreads[0].m_LaneType, c.lane_type) << c.name;
    EXPECT_EQ(g->m_DcThreads[1].m_LaneType, c.lane_type) << c.name;
    EXPECT_EQ(g->m_GroupType, c.name);
    EXPECT_EQ(g->m_GroupSubType, "IO");
  }
}

// A meta block that is not a sector. add_mblock rejects it with the same check as a null block.
class NOT_A_SECTOR : public TAVEX_IMBLOCK {
 public:
  TAVEX_IGEN* get_generator() override { return nullptr; }
  void* get_parent_block() override { return nullptr; }
};

TEST(BlockGroup, LanesHoldSectorsAndBlocks) {
  GROUP_FIXTURE fx;
  fx.make_sectors(3, 1);
  GROUP_PTR g = fx.group("CRAM");
  g->add_mblock(fx.sector(0, 0), 0);
  g->add_mblock(fx.sector(1, 0), 1);
  g->add_mblock(fx.sector(2, 0), 1);
  EXPECT_EQ(g->group_num_blocks(0), 1u);
  EXPECT_EQ(g->group_num_blocks(1), 2u);
  // block(index, lane): index 1 of lane 1 is the second sector added to that lane. An index past
  // the end, or negative, gives null.
  EXPECT_EQ(g->block(1, 1), fx.sector(2, 0));
  EXPECT_EQ(g->block(2, 1), nullptr);
  EXPECT_EQ(g->block(-1, 1), nullptr);

  NOT_A_SECTOR other;
  EXPECT_FATAL(g->add_mblock(&other, 0), "b != nullptr");
  EXPECT_FATAL(g->add_dblock(nullptr, 0), "b != nullptr");
}

TEST(BlockGroup, LaneIndexIsChecked) {
  GROUP_FIXTURE fx;
  fx.make_sectors(1, 1);
  GROUP_PTR g = fx.group("CRAM");
  // Lane 2 is the first index out of range. The adding and 2-D setup methods fail with this check,
  // while the queries return 0, false or null, and get_thread_data writes nothing.
  const char* text = "thr_index < XR_MAX_DC_THREADS";
  EXPECT_FATAL(g->add_mblock(fx.sector(0, 0), 2), text);
  EXPECT_FATAL(g->add_dblock(fx.free_block(NPCF_BLOCK_CRAM, {4}, 1), 2), text);
  EXPECT_FATAL(g->get_2d_setup_size(2), text);
  EXPECT_FATAL(g->get_2d_setup_data(nullptr, 2), text);
  EXPECT_EQ(g->group_num_blocks(2), 0u);
  EXPECT_EQ(g->block(0, 2), nullptr);
  EXPECT_EQ(g->get_thread_size(2), 0u);
  EXPECT_FALSE(g->is_thread_active(2));
  EXPECT_EQ(g->get_comp_ratio(2), 0);
  EXPECT_FALSE(g->get_thread_interelave_en(2));
  EXPECT_FALSE(g->check_is_fw_block(2, 0));
  g->get_thread_data(nullptr, 100, 2);  // writes nothing
}

TEST(BlockGroup, TwoDimensionalSetupIsEmptyWithoutEngines) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("CRAM");
  // A data block without engines gives an empty 2-D setup. A TAVEX_SBLOCK added to the same lane
  // then fails the data-block check.
  g->add_dblock(fx.free_block(NPCF_BLOCK_CRAM, {8}, 1), 1);
  EXPECT_EQ(g->get_2d_setup_size(1), 0u);
  EXPECT_EQ(g->get_2d_setup_data(nullptr, 1), 0u);
  TAVEX_SBLOCK settings;
  g->add_dblock(&settings, 1);
  EXPECT_FATAL(g->get_2d_setup_size(1), "blk != nullptr");
}

TEST(BlockGroup, ClearGroupRemovesSectorsOnly) {
  GROUP_FIXTURE fx;
  fx.make_sectors(4, 2);
  fx.params().xr_test_mode = 1;
  // A type without pre- or post-actions (they address sectors, which the
  // kept block lacks); own targets on the last two of four blocks.
  GROUP_PTR g = fx.group("BBUS");
  // Sectors 2 and 3 ask for their own target, so after collect_data lane 0's flag at index 3 is
  // set. This is checked before clearing.
  for (DWORD k = 0; k < 4; ++k) {
    fx.add_block(fx.sector(k, 0), NPCF_BLOCK_BBUS, {4}, k);
    fx.sector(k, 0)->m_own_cnoc_target = k >= 2;
    g->add_mblock(fx.sector(k, 0), 0);
  }
  TAVEX_DBLOCK* kept = fx.free_block(NPCF_BLOCK_BBUS, {4}, 9);
  g->add_dblock(kept, 1);
  g->collect_data(false);
  ASSERT_TRUE(g->m_DcThreads[0].m_OwnCnoc[3]);
  g->enable_interleaving(true);
  // Turned off by hand so that clear_group's reset of the ERAM interleave flag shows.
  g->m_DcThreads[0].m_EramInterleave = false;
  // More sectors than there are own-target flags: clearing stays inside them.
  for (DWORD k = 0; k < 2; ++k) g->add_mblock(fx.sector(k, 1), 0);
  g->clear_group();
  EXPECT_EQ(g->group_num_blocks(0), 0u);
  for (bool own : g->m_DcThreads[0].m_OwnCnoc) EXPECT_FALSE(own);
  EXPECT_TRUE(g->m_DcThreads[0].m_EramInterleave);
  // Clearing removes the sectors and resets their flags. The data blocks collect_data placed in
  // lane 0 and the block added straight to lane 1 remain.
  EXPECT_EQ(g->m_DcThreads[0].m_DBlocksArray.size(), 4u) << "blocks stay";
  ASSERT_EQ(g->m_DcThreads[1].m_DBlocksArray.size(), 1u);
  EXPECT_EQ(g->m_DcThreads[1].m_DBlocksArray[0], kept);
}

TEST(BlockGroup, CollectDataRunsOnce) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("BBUS");
  g->add_dblock(fx.free_block(NPCF_BLOCK_CRAM, {8}, 1), 0);
  g->collect_data(true);
  // collect_data may run only once per group.
  EXPECT_FATAL(g->collect_data(true), "Block group collect_data() called more than once");
}

TEST(BlockGroup, DescriptorCopyIsBoundedBySize) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("CRAM");
  EXPECT_EQ(g->get_group_descriptor_size(), 0u);
  // A zero-byte copy from the empty descriptor is accepted even with a null buffer. One byte more
  // than the descriptor size fails.
  g->get_group_descriptor_data(nullptr, 0);
  BYTE byte = 0;
  EXPECT_FATAL(g->get_group_descriptor_data(&byte, 1), "bytes <= m_DescriptorSize");
}

// ---------------------------------------------------------------------------
// Lane assignment
// ---------------------------------------------------------------------------

struct SECTOR_AT {
  DWORD lane;
  DWORD x;  // the sector's column (its m_x)
};

// One collect_data run. Sector i is given column x and a block tagged 10 * i, then added to its
// lane. An error case must stop at the expected message; a passing case checks lane 0's flags,
// block order and mode flags.
struct ASSIGN_CASE {
  const char* name;
  const char* type;
  bool yv;
  // Sets xr_2d_compression to TAVEX_CRAM_2D_COMP_CHECK_BIT.
  bool bit0;
  // Passed to enable_interleaving before any sector is added.
  bool interleave;
  std::vector<SECTOR_AT> sectors;
  const char* error;              // null when collect_data succeeds
  std::vector<bool> flags = {};   // lane 0's own-target flags
  std::vector<DWORD> order = {};  // lane 0's blocks, by sector index
  // Expected m_SeparateCnoc of both the group and lane 0.
  bool separate = false;
  // Expected m_TwoColumn2d of lane 0.
  bool two_column = false;
  // Expected get_thread_interelave_en(0) after collect_data.
  bool lane_interleave = false;
};

// With yv_mode, sectors sharing a column must be an adjacent pair placed first, at most two per
// column, one lane per column and at most four columns per lane. Without yv_mode, five sectors
// overflow the lane's block array. With ERAM interleaving, four columns are ordered 0, 2, 1, 3
// with alternating own targets. A shared pair stays interleaved without own targets, and three
// sectors turn lane interleave off.
std::vector<ASSIGN_CASE> assign_cases() {
  // In the CRAM cases with yv_mode, sectors after the shared or first column get their own target.
  // With the 2-D check bit and exactly two columns, m_TwoColumn2d is set instead.
  return {
      {"RepeatThenOwnColumns",
       "CRAM",
       true,
       true,
       false,
       {{0, 3}, {0, 3}, {0, 4}, {0, 5}},
       nullptr,
       {false, false, true, true},
       {0, 1, 2, 3},
       true},
      {"TwoColumns2d",
       "CRAM",
       true,
       true,
       false,
       {{0, 3}, {0, 4}},
       nullptr,
       {false, false},
       {0, 1},
       true,
       true},
      {"TwoColumnsWithout2d",
       "CRAM",
       true,
       false,
       false,
       {{0, 3}, {0, 4}},
       nullptr,
       {false, true},
       {0, 1},
       true},
      {"OneSector", "REGSCAN", true, false, false, {{0, 3}}, nullptr, {false}, {0}},
      {"ColumnOnBothLanes",
       "CRAM",
       true,
       false,
       false,
       {{0, 3}, {0, 3}, {1, 3}},
       "Can't have multiple DC (CNOC) address the same sector x column"},
      {"RepeatAtPositionTwo",
       "CRAM",
       true,
       false,
       false,
       {{0, 3}, {0, 4}, {0, 4}},
       "Sectors with same sector x column must be grouped before others in block group"},
      {"RepeatNotAdjacent",
       "CRAM",
       true,
       false,
       false,
       {{0, 3}, {0, 4}, {0, 3}},
       "Sectors with same sector x column must be grouped together"},
      {"ThreeInOneColumn",
       "CRAM",
       true,
       false,
       false,
       {{0, 3}, {0, 3}, {0, 3}},
       "No more than 2 sectors allowed per sector x column in block group"},
      {"FiveSectorsYv",
       "CRAM",
       true,
       false,
       false,
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
       "dc_blk_count must be < max 4 sector x columns per DC in block group"},
      {"FiveSectors",
       "CRAM",
       false,
       false,
       false,
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
       "num_blks can't be greater than array boundary"},
      {"EramInterleaveFour",
       "ERAM",
       true,
       false,
       true,
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}},
       nullptr,
       {false, true, false, true},
       {0, 2, 1, 3},
       true,
       false,
       true},
      {"EramInterleaveSharedPair",
       "ERAM",
       true,
       false,
       true,
       {{0, 6}, {0, 6}},
       nullptr,
       {false, false},
       {0, 1},
       false,
       false,
       true},
      {"EramInterleaveOddCount",
       "ERAM",
       true,
       false,
       true,
       {{0, 0}, {0, 1}, {0, 2}},
       nullptr,
       {false, false, true},
       {0, 1, 2},
       true,
       false,
       false},
      {"NotYvNoFlags",
       "CRAM",
       false,
       true,
       false,
       {{0, 3}, {0, 4}, {0, 5}},
       nullptr,
       {false, false, false},
       {0, 1, 2}},
  };
}

// Prints only the case name, so gtest reports the failing case by name rather than dumping its
// fields.
void PrintTo(const ASSIGN_CASE& c, std::ostream* os) { *os << c.name; }

class LaneAssignment : public ::testing::TestWithParam<ASSIGN_CASE> {};

TEST_P(LaneAssignment, OwnTargetsOrderAndErrors) {
  const ASSIGN_CASE& c = GetParam();
  GROUP_FIXTURE fx;
  // Eight sectors in one row, more than any case uses; each case sets the column of the sectors it
  // adds.
  fx.make_sectors(8, 1);
  fx.params().yv_mode = c.yv ? 1 : 0;
  fx.params().xr_2d_compression = c.bit0 ? TAVEX_CRAM_2D_COMP_CHECK_BIT : 0;
  fx.params().advanced_s4 = 1;  // keeps the (5, 2) sector rule out
  GROUP_PTR g = fx.group(c.type);
  g->enable_interleaving(c.interleave);
  // The block type follows the group type. A group whose sector holds only a block of another type
  // fails, as SectorWithoutTheGroupsBlock shows.
  const DWORD block_type = std::string(c.type) == "ERAM"      ? NPCF_BLOCK_ERAM
                           : std::string(c.type) == "REGSCAN" ? NPCF_BLOCK_REGSCAN
                                                              : NPCF_BLOCK_CRAM;
  std::vector<TAVEX_DBLOCK*> blocks;
  for (DWORD i = 0; i < c.sectors.size(); ++i) {
    TAVEX_MBLOCK* s = fx.sector(i, 0);
    s->m_x = c.sectors[i].x;
    // Each block has two frames of 4 bytes, so lane 0 should count 2 frames and 8 bytes per block,
    // as checked below.
    blocks.push_back(fx.add_block(s, block_type, {4, 4}, 10 * i));
    g->add_mblock(s, c.sectors[i].lane);
  }
  if (c.error != nullptr) {
    EXPECT_FATAL(g->collect_data(false), c.error);
    return;
  }
  g->collect_data(false);
  const TAVEX_DC_THREAD& lane = g->m_DcThreads[0];
  // Only the sectors a case lists are checked; flags past them are not.
  for (size_t k = 0; k < c.flags.size(); ++k) EXPECT_EQ(lane.m_OwnCnoc[k], c.flags[k]) << k;
  ASSERT_EQ(lane.m_DBlocksArray.size(), c.order.size());
  for (size_t k = 0; k < c.order.size(); ++k)
    EXPECT_EQ(lane.m_DBlocksArray[k], blocks[c.order[k]]) << k;
  EXPECT_EQ(g->m_SeparateCnoc, c.separate);
  EXPECT_EQ(lane.m_SeparateCnoc, c.separate);
  EXPECT_EQ(lane.m_TwoColumn2d, c.two_column);
  EXPECT_EQ(g->get_thread_interelave_en(0), c.lane_interleave);
  EXPECT_EQ(lane.m_DcThreadFrames, 2 * c.order.size());
  EXPECT_EQ(lane.m_ThreadSize, 8 * c.order.size());
  EXPECT_EQ(lane.m_YvMode, c.yv);
  EXPECT_EQ(lane.m_YvRowPr, c.yv);
  EXPECT_EQ(lane.m_Gen, &fx.gen());
  ASSERT_NE(lane.m_CompFrmHdrBlk, nullptr);
  EXPECT_EQ(lane.m_CompFrmHdrBlk->get_block_size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaneAssignment, ::testing::ValuesIn(assign_cases()),
                         [](const ::testing::TestParamInfo<ASSIGN_CASE>& info) {
                           return std::string(info.param.name);
                         });

TEST(LaneAssignmentRules, TestModeTakesTheSectorsOwnTargets) {
  GROUP_FIXTURE fx;
  fx.make_sectors(3, 1);
  fx.params().xr_test_mode = 1;
  fx.params().yv_mode = 1;  // test mode keeps the YV rules out
  GROUP_PTR g = fx.group("CRAM");
  // In test mode each sector's m_own_cnoc_target becomes its lane flag directly. This holds even
  // though all three share column 7, which the YV rules reject as three in one column.
  const BYTE own[3] = {0, 1, 1};
  for (DWORD k = 0; k < 3; ++k) {
    fx.sector(k, 0)->m_x = 7;
    fx.sector(k, 0)->m_own_cnoc_target = own[k];
    fx.add_block(fx.sector(k, 0), NPCF_BLOCK_CRAM, {4}, k);
    g->add_mblock(fx.sector(k, 0), 0);
  }
  g->collect_data(false);
  for (DWORD k = 0; k < 3; ++k) EXPECT_EQ(g->m_DcThreads[0].m_OwnCnoc[k], own[k] != 0);
  EXPECT_TRUE(g->m_DcThreads[0].m_SeparateCnoc);
}

TEST(LaneAssignmentRules, BlocksAddedDirectlyAreKept) {
  GROUP_FIXTURE fx;
  fx.make_sectors(2, 1);
  // No pre- or post-actions: the added blocks have no sector to address.
  GROUP_PTR g = fx.group("BBUS");
  // The sector on lane 1 holds a CRAM block, yet the lane ends up with only a and b.
  fx.add_block(fx.sector(0, 0), NPCF_BLOCK_CRAM, {4}, 1);
  g->add_mblock(fx.sector(0, 0), 1);
  TAVEX_DBLOCK* a = fx.free_block(NPCF_BLOCK_CRAM, {4, 4, 4}, 10);
  TAVEX_DBLOCK* b = fx.free_block(NPCF_BLOCK_CRAM, {8, 8, 8, 8, 8}, 20);
  g->add_dblock(a, 1);
  g->add_dblock(b, 1);
  g->collect_data(false);
  const TAVEX_DC_THREAD& lane = g->m_DcThreads[1];
  ASSERT_EQ(lane.m_DBlocksArray.size(), 2u) << "the sector's block is not added";
  // Size adds every frame: 3 × 4 + 5 × 8 = 52 bytes. Frames are the largest count, 5, times the 2
  // blocks, giving 10.
  EXPECT_EQ(lane.m_ThreadSize, 12u + 40u);
  EXPECT_EQ(lane.m_DcThreadFrames, 10u) << "largest frame count times blocks";
  EXPECT_FALSE(g->is_thread_active(0));
  // 52 bytes fit in one page. Lane 0 received nothing and is inactive.
  EXPECT_EQ(g->m_ThreadPages[1], 1u);
}

// Every block of a lane is checked as a data block, not only the last one.
TEST(LaneAssignmentRules, EveryBlockOfALaneIsADataBlock) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("BBUS");
  g->add_dblock(fx.gen().get_block("CNOC_HEADER", false), 0);
  g->add_dblock(fx.free_block(NPCF_BLOCK_BBUS, {4}, 1), 0);
  EXPECT_FATAL(g->collect_data(false), "blk != nullptr");
}

TEST(LaneAssignmentRules, FiveBlocksAddedDirectlyAreRejected) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("CRAM");
  // Five blocks added directly exceed the four a lane holds and fail the same bound as five
  // sectors.
  for (DWORD k = 0; k < 5; ++k) g->add_dblock(fx.free_block(NPCF_BLOCK_CRAM, {4}, k), 0);
  EXPECT_FATAL(g->collect_data(false), "num_blks can't be greater than array boundary");
}

TEST(LaneAssignmentRules, SectorWithoutTheGroupsBlock) {
  GROUP_FIXTURE fx;
  fx.make_sectors(1, 1);
  GROUP_PTR g = fx.group("ERAM");
  fx.add_block(fx.sector(0, 0), NPCF_BLOCK_CRAM, {4}, 1);
  g->add_mblock(fx.sector(0, 0), 0);
  // The ERAM group finds no ERAM block in a sector holding only CRAM.
  EXPECT_FATAL(g->collect_data(false), "Invalid block group type name");
}

TEST(LaneAssignmentRules, Sector52SkipsTwoDimensionalPrediction) {
  for (DWORD blocks : {1u, 2u}) {
    SCOPED_TRACE(blocks);
    GROUP_FIXTURE fx;
    fx.make_sectors(6, 3);
    fx.params().xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
    GROUP_PTR g = fx.group("CRAM");
    for (DWORD k = 0; k < blocks; ++k) {
      // The sectors are (5, 2), then (4, 2) on the two-block pass. Alone in a lane, (5, 2) sets
      // m_Skip2dFlag; sharing the lane with another block fails the one-block check.
      TAVEX_MBLOCK* s = fx.sector(5 - k, 2);
      fx.add_block(s, NPCF_BLOCK_CRAM, {4}, k);
      g->add_mblock(s, 1);
    }
    if (blocks == 1) {
      g->collect_data(false);
      EXPECT_TRUE(g->m_Skip2dFlag);
    } else {
      EXPECT_FATAL(g->collect_data(false), "m_DcThreads[i].m_DBlocksArray.size() == 1");
    }
  }
  // A block without a sector has nothing to check against.
  GROUP_FIXTURE fx;
  fx.params().xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
  GROUP_PTR g = fx.group("CRAM");
  // With the 2-D check bit set, a block that belongs to no sector fails, because the check looks
  // for its sector.
  g->add_dblock(fx.free_block(NPCF_BLOCK_CRAM, {4}, 1), 0);
  EXPECT_FATAL(g->collect_data(false), "mblk != nullptr");
}

TEST(LaneAssignmentRules, IoAddressCount) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("FW");
  // Only the IO firmware type has an address count; the SSM type fails its check.
  EXPECT_FATAL(g->get_cnoc_address_count(TAVEX_XR_SSM_FW), "fw_type == TAVEX_XR_IO_FW");
  auto* io = dynamic_cast<TAVEX_EBLOCK*>(fx.gen().get_block("IO_ARRAY", false));
  fx.add_param(io->block_config(), NPCF_BLOCK_IO_ARRAY, NPCF_PARAMETER_ARRAY_COUNT, {3, 1});
  // ARRAY_COUNT 3 by 1 with address rows of width 3; the expected count from these rows is 1.
  fx.add_arg(io->block_config(), NPCF_BLOCK_IO_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES, 3,
             {63, 63, 0, 4, 5, 0, 0, 63, 0, 9, 9, 9});  // a fourth row past X * Y
  EXPECT_EQ(g->get_cnoc_address_count(TAVEX_XR_IO_FW), 1u);
}

// ---------------------------------------------------------------------------
// Group data pages and lane data
// ---------------------------------------------------------------------------

// A stored lane of one frame: `frame` bytes plus the 8-byte header, the
// stored-block headers and the 8 trailing zeros.
void add_stored_lane(GROUP_FIXTURE& fx, TAVEX_MBLOCK_GROUP& g, DWORD lane, DWORD frame, DWORD tag) {
  // Adds one single-frame CRAM block, with content chosen by tag, straight to the lane.
  g.add_dblock(fx.free_block(NPCF_BLOCK_CRAM, {frame}, tag), lane);
}

// Groups compressed with store-only deflate. Lane 0 gets frame0 bytes and lane 1 gets frame1
// bytes, collected in one call.
GROUP_PTR paged_group(GROUP_FIXTURE& fx, DWORD frame0, DWORD frame1) {
  fx.params().compress_groups = 1;
  fx.params().deflate_store_only = 1;
  // No pre- or post-actions: the added blocks have no sector to address.
  GROUP_PTR g = fx.group("BBUS");
  add_stored_lane(fx, *g, 0, frame0, 1);
  add_stored_lane(fx, *g, 1, frame1, 2);
  g->collect_data(false);
  return g;
}

TEST(GroupData, PagesAlternateWhileBothLanesHaveThem) {
  // A 9000-byte frame fills 3 pages of 4096 and a 100-byte frame fills 1. Pages alternate lane 0,
  // then lane 1, while both have one left; the longer lane's remaining pages follow in order.
  const struct {
    DWORD frame0, frame1;
    DWORD pages0, pages1;
    // Source of each 4096-byte slot: lane and page.
    std::vector<std::pair<DWORD, DWORD>> slots;
  } cases[] = {
      {9000, 100, 3, 1, {{0, 0}, {1, 0}, {0, 1}, {0, 2}}},
      {100, 9000, 1, 3, {{0, 0}, {1, 0}, {1, 1}, {1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages0);
    GROUP_FIXTURE fx;
    GROUP_PTR g = paged_group(fx, c.frame0, c.frame1);
    ASSERT_EQ(g->m_ThreadPages[0], c.pages0);
    ASSERT_EQ(g->m_ThreadPages[1], c.pages1);
    // Group data minus the descriptor: one 4096-byte slot per page, 3 + 1 = 4 slots.
    const DWORD bytes = g->get_group_full_size() - g->get_group_descriptor_size();
    ASSERT_EQ(bytes, 4 * TAVEX_PAGE_SIZE);
    // 0xEE marks every byte get_group_data leaves unwritten.
    std::vector<BYTE> out(bytes, 0xEE);
    g->get_group_data(out.data(), bytes);
    const std::vector<BYTE> lanes[2] = {lane_bytes(*g, 0), lane_bytes(*g, 1)};
    for (size_t slot = 0; slot < c.slots.size(); ++slot) {
      const std::vector<BYTE>& src = lanes[c.slots[slot].first];
      const size_t start = size_t{c.slots[slot].second} * TAVEX_PAGE_SIZE;
      // A lane's last page may be short; its length is the lane's size minus the page's start.
      const size_t length = std::min<size_t>(TAVEX_PAGE_SIZE, src.size() - start);
      EXPECT_EQ(std::memcmp(out.data() + slot * TAVEX_PAGE_SIZE, src.data() + start, length), 0)
          << "slot " << slot;
      // A short page leaves the rest of its slot as the caller left it.
      for (size_t i = length; i < TAVEX_PAGE_SIZE; ++i)
        ASSERT_EQ(out[slot * TAVEX_PAGE_SIZE + i], 0xEE) << "slot " << slot << " byte " << i;
    }
    // A buffer one page smaller than the group data fails the size check.
    EXPECT_FATAL(g->get_group_data(out.data(), bytes - TAVEX_PAGE_SIZE), "data_size <= bytes");
  }
}

TEST(GroupData, NothingWithoutCompression) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = fx.group("BBUS");
  add_stored_lane(fx, *g, 0, 100, 1);
  g->collect_data(false);
  EXPECT_TRUE(g->is_thread_active(0)) << "the estimate stands for the size";
  BYTE byte = 0x5A;
  // Without compress_groups there is no group data. A zero-byte request is accepted and leaves the
  // buffer untouched.
  g->get_group_data(&byte, 0);
  EXPECT_EQ(byte, 0x5A);
}

TEST(GroupData, CompressedLaneCopyIsBounded) {
  GROUP_FIXTURE fx;
  GROUP_PTR g = paged_group(fx, 100, 50);
  // For a compressed lane, the thread size is the compressed size, which also bounds the copy.
  const DWORD size = g->get_thread_size(0);
  std::vector<BYTE> out(size + 1);
  g->get_thread_data(out.data(), size, 0);
  EXPECT_EQ(std::memcmp(out.data(), g->m_DcThreads[0].m_CompData.get(), size), 0);
  EXPECT_FATAL(g->get_thread_data(out.data(), size + 1, 0), "bytes <= m_CompSize");
}

// Raw lanes (no compression): frames in stream order.
struct RAW_CASE {
  const char* name;
  DWORD blocks;
  bool interleave;
  bool yv_eram;
  std::vector<std::pair<DWORD, DWORD>> order;  // (block, frame)
};

TEST(RawLaneData, FramesInStreamOrder) {
  // Interleaving takes one frame of each block in turn. ERAM in YV mode with four blocks goes as
  // two pairs, each pair interleaved before the next begins.
  const RAW_CASE cases[] = {
      {"in turn", 2, false, false, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"interleaved", 2, true, false, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"interleaved pairs",
       4,
       true,
       true,
       {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1}}},
      // An odd count does not pair up: all three take turns.
      {"odd count", 3, true, true, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
  };
  for (const RAW_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    GROUP_FIXTURE fx;
    fx.params().yv_mode = c.yv_eram ? 1 : 0;
    // No pre- or post-actions: the added blocks have no sector to address.
    GROUP_PTR g = fx.group("BBUS");
    g->enable_interleaving(c.interleave);
    // Frame sizes differ per block so a wrong order shows in the lengths too.
    for (DWORD k = 0; k < c.blocks; ++k)
      g->add_dblock(
          fx.free_block(c.yv_eram ? NPCF_BLOCK_ERAM : NPCF_BLOCK_CRAM, {4 + k, 4 + k}, 10 * k), 0);
    g->collect_data(false);
    // Block k is tagged 10 * k and has frames of 4 + k bytes, so frame f is expected as
    // frame_bytes(10 * k + f, 4 + k).
    std::vector<BYTE> want;
    for (const auto& [k, f] : c.order) {
      const std::vector<BYTE> bytes = frame_bytes(10 * k + f, 4 + k);
      want.insert(want.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(g->get_thread_size(0), want.size());
    std::vector<BYTE> got(want.size());
    g->get_thread_data(got.data(), static_cast<DWORD>(got.size()), 0);
    EXPECT_EQ(got, want);
    // A buffer one byte short fails the frame bound check.
    EXPECT_FATAL(g->get_thread_data(got.data(), static_cast<DWORD>(got.size() - 1), 0),
                 "offset + frame_size <= bytes");
  }
}

// ---------------------------------------------------------------------------
// Literal codebook
// ---------------------------------------------------------------------------

std::string codebook_text(const std::vector<DWORD>& values, DWORD size) {
  // A sector array parameter of the given declared size. For example, values {1, 2} with size 300
  // end in "size: 300 values: [1, 2] }".
  std::string text =
      R"(parameter { block: "SECTOR_ARRAY" type: "GZIP_CORVANE_LITERALS_CRAM" size: )" +
      std::to_string(size) + " values: [";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "] }";
}

// 0 to n − 1 in order, which for n = 256 is a table with no repeated value.
std::vector<DWORD> identity(DWORD n) {
  std::vector<DWORD> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(LiteralCodebook, SizeIsEightBytesPerEntry) {
  FIXTURE_OPTIONS options;
  options.device_extra = codebook_text(identity(256), 300);
  GROUP_FIXTURE fx(options);
  // The size comes from the declared size, not from the value count: 300 entries at 8 bytes each
  // give 2400.
  EXPECT_EQ(fx.gen().get_corvane_codebook_size(NPCF_BLOCK_CRAM), 2400u);
  // No parameter of that name in the sector array, or no such name at all.
  EXPECT_EQ(fx.gen().get_corvane_codebook_size(NPCF_BLOCK_ERAM), 0u);
  EXPECT_EQ(fx.gen().get_corvane_codebook_size(NPCF_BLOCK_BBUS), 0u);
  EXPECT_EQ(fx.gen().get_corvane_codebook_size(500), 0u);
}

TEST(LiteralCodebook, Errors) {
  // repeated holds 7 at both positions 7 and 200; too_big holds 300, above a byte.
  std::vector<DWORD> repeated = identity(256);
  repeated[200] = 7;
  std::vector<DWORD> too_big = identity(256);
  too_big[3] = 300;
  const struct {
    const char* name;
    std::vector<DWORD> values;
    DWORD size;
    const char* text;
  } cases[] = {
      {"repeated value", repeated, 256, "tmp_map.count(byte_val) == 0"},
      {"255 values", identity(255), 256, "Unsupported literals size (255) != 256"},
      {"value above a byte", too_big, 256, "byte_val <= MAXBYTE"},
      {"larger than the table", identity(256), 300,
       "GZIP_CORVANE_LITERALS_CRAM param size (300) can't be greater than buffer size (256)"},
      {"smaller than a codebook", identity(100), 100,
       "codebook_size >= YV_GZIP_CORVANE_CODEBOOK_SIZE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FIXTURE_OPTIONS options;
    options.device_extra = codebook_text(c.values, c.size);
    GROUP_FIXTURE fx(options);
    fx.make_sectors(1, 1);
    fx.params().compress_groups = 1;
    // With compression and the literals codebook on, collect_data reads the table, and each bad
    // table fails there with its own message.
    fx.params().use_literals_codebook = 1;
    GROUP_PTR g = fx.group("CRAM");
    fx.add_block(fx.sector(0, 0), NPCF_BLOCK_CRAM, {8}, 1);
    g->add_mblock(fx.sector(0, 0), 0);
    EXPECT_FATAL(g->collect_data(false), c.text);
  }
}

TEST(LiteralCodebook, TableArgumentsAreChecked) {
  GROUP_FIXTURE fx;
  TAVEX_DC_THREAD lane;
  BYTE table[256];
  TAVEX_BLOCK_CONFIG* config = fx.array()->block_config();
  EXPECT_FATAL(lane.fill_literals_table(table, 256, nullptr, NPCF_BLOCK_CRAM), "config != nullptr");
  EXPECT_FATAL(lane.fill_literals_table(nullptr, 256, config, NPCF_BLOCK_CRAM), "addr != nullptr");
  EXPECT_FATAL(lane.fill_literals_table(table, 0, config, NPCF_BLOCK_CRAM), "bytes > 0");
  // The default fixture's sector array configuration has no literals parameter, so the lookup
  // fails.
  EXPECT_FATAL(lane.fill_literals_table(table, 256, config, NPCF_BLOCK_CRAM), "param != nullptr");
  // A block's own "GZIP_CORVANE_LITERALS" comes first; a short table is not
  // written past.
  TAVEX_BLOCK_CONFIG own;
  fx.add_param(&own, NPCF_BLOCK_CRAM, NPCF_PARAMETER_GZIP_CORVANE_LITERALS, {2, 0, 1});
  // Each value is a table index, and its position is what gets stored. From 2, 0, 1 this gives
  // table[2] = 0, table[0] = 1 and table[1] = 2, and the return is the count, 3.
  EXPECT_EQ(lane.fill_literals_table(table, 256, &own, NPCF_BLOCK_CRAM), 3u);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[1], 2);
  EXPECT_EQ(table[2], 0);
  TAVEX_BLOCK_CONFIG shorter;
  fx.add_param(&shorter, NPCF_BLOCK_CRAM, NPCF_PARAMETER_GZIP_CORVANE_LITERALS, {1, 9});
  // With a 4-byte table, value 9 would land past its end, so the call fails.
  EXPECT_FATAL(lane.fill_literals_table(table, 4, &shorter, NPCF_BLOCK_CRAM), "byte_val < bytes");
}

}  // namespace
