// Array blocks: the sector grid and its meta-blocks, processing and golden
// images through the sector sub-generators, the sector-type tables and the
// named access with the array block's own messages.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gen_fixtures.h"

namespace {

using gen_fixture::RECORDING_MGR;
using Log = std::vector<std::string>;

TAVEX_GEN* generator_of(TAVEX_MBLOCK* sector) {
  return dynamic_cast<TAVEX_GEN*>(sector->get_generator());
}

// Gives the sub-generator of every sector one data block "CRAM" with a
// recording manager labelled "x,y".
std::vector<RECORDING_MGR*> give_sectors_a_block(TAVEX_EBLOCK& block, Log* log) {
  // Managers are pushed with y outer and x inner, so on a grid with X columns the manager of
  // sector (x, y) sits at index y * X + x. On a 3x1 grid, mgrs[1] is sector (1,0).
  std::vector<RECORDING_MGR*> mgrs;
  for (DWORD y = 0; y < block.y_sector_count(); ++y) {
    for (DWORD x = 0; x < block.x_sector_count(); ++x) {
      TAVEX_GEN* sub = generator_of(block.get_sector(x, y));
      // The data block is tied to the sector's sub-generator rather than the host, so every sector
      // carries its own CRAM block.
      auto* dblock = new TAVEX_DBLOCK(NPCF_BLOCK_CRAM, sub);
      sub->test_add_block(dblock, NPCF_BLOCK_CRAM);
      // The label starts each line the manager writes to the shared log, so sector (1,0) logs
      // entries such as "1,0 process".
      auto* mgr = new RECORDING_MGR(log, std::to_string(x) + "," + std::to_string(y));
      dblock->test_set_frame_mgr(mgr);
      mgrs.push_back(mgr);
    }
  }
  return mgrs;
}

// create_sectors builds one sector per grid cell. Each sector records its coordinates, has a zero
// own CNoC target, points back at the array block as its parent, and owns a sub-generator whose
// mblock is that sector.
TEST(ArrayBlock, GridOfSectorsInFlatOrderWithTheirOwnGenerators) {
  TAVEX_GEN gen;
  TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
  block.set_grid_sizes(3, 2);
  block.create_sectors();
  // A 3 by 2 grid gives 3 * 2 = 6 sectors.
  ASSERT_EQ(block.sector_count(), 6u);
  std::vector<TAVEX_IGEN*> generators;
  for (DWORD y = 0; y < 2; ++y) {
    for (DWORD x = 0; x < 3; ++x) {
      TAVEX_MBLOCK* sector = block.get_sector(x, y);
      ASSERT_NE(sector, nullptr);
      EXPECT_EQ(sector->m_x, x);
      EXPECT_EQ(sector->m_y, y);
      EXPECT_EQ(sector->m_own_cnoc_target, 0);
      EXPECT_EQ(sector->get_parent_block(), static_cast<void*>(&block));
      TAVEX_GEN* sub = generator_of(sector);
      ASSERT_NE(sub, nullptr);
      EXPECT_EQ(sub->mblock(), sector);
      generators.push_back(sub);
    }
  }
  // Only neighbours in flat order are compared, which is enough to show that consecutive sectors
  // never share a generator.
  for (size_t i = 1; i < generators.size(); ++i) EXPECT_NE(generators[i], generators[i - 1]);
  // An x equal to the column count (3) or a y equal to the row count (2) is out of range, and
  // get_sector answers nullptr instead of indexing the list.
  EXPECT_EQ(block.get_sector(3, 0), nullptr);
  EXPECT_EQ(block.get_sector(0, 2), nullptr);
  EXPECT_EQ(gen.mblock(), nullptr) << "a host's generator serves no sector";
}

TEST(ArrayBlock, GetSectorOnlyReturnsSectorsThatExist) {
  TAVEX_GEN gen;
  TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
  // With counts set but no sectors built, every lookup inside the grid still finds nothing.
  block.set_grid_sizes(2, 2);  // counts set, sectors not made
  EXPECT_EQ(block.get_sector(0, 0), nullptr);
  EXPECT_EQ(block.get_sector(1, 1), nullptr);
  // Processing a grid whose sectors are missing is an error, not a read past the list.
  EXPECT_FATAL(block.process(false), "sector != nullptr");
  // The golden-image dump walks the same missing sectors and stops on its own assertion text.
  EXPECT_FATAL(block.dump_expected_data("x"), "mblock != nullptr");
}

// Both counts must lie in 1..4095. A zero trips the first check, and 4096 or more trips the
// second. 0xFFFFFFFF passes the zero check and fails the upper bound. After any of these fatals no
// sector is left behind.
TEST(ArrayBlock, GridSizeLimits) {
  struct CASE {
    DWORD x, y;
    const char* message;
  } cases[] = {
      {0, 2, "m_XSectorCount > 0 && m_YSectorCount > 0"},
      {2, 0, "m_XSectorCount > 0 && m_YSectorCount > 0"},
      {4096, 1, "m_XSectorCount < 4096 && m_YSectorCount < 4096"},
      {1, 4096, "m_XSectorCount < 4096 && m_YSectorCount < 4096"},
      {0xFFFFFFFF, 0xFFFFFFFF, "m_XSectorCount < 4096 && m_YSectorCount < 4096"},
  };
  for (const CASE& c : cases) {
    TAVEX_GEN gen;
    TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
    block.set_grid_sizes(c.x, c.y);
    EXPECT_FATAL(block.create_sectors(), c.message);
    EXPECT_EQ(block.sector_count(), 0u);
  }
  TAVEX_GEN gen;
  TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
  // 4095 is the largest count accepted, so the last column index is 4094.
  block.set_grid_sizes(4095, 1);
  block.create_sectors();
  EXPECT_NE(block.get_sector(4094, 0), nullptr);
}

// Sectors are processed in flat order, and the first false result ends the run: sector (2,0) is
// never asked.
TEST(ArrayBlock, ProcessStopsAtTheFirstFailingSector) {
  TAVEX_GEN gen;
  TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
  block.set_grid_sizes(3, 1);
  block.create_sectors();
  Log log;
  std::vector<RECORDING_MGR*> mgrs = give_sectors_a_block(block, &log);
  mgrs[1]->process_result = false;
  // Setting skip does not stop the array block from processing its sectors.
  block.set_skip(true);  // array blocks do not test the flag
  Log lines;
  // The sink writes "module level text" lines, and the threshold of 2 lets the level-2 "Processing
  // sector x y" messages through. Both are restored after the call so later tests see neither.
  msg_set_debug_sink([&](const std::string& module, MSG_D_LEVEL level, const std::string& text) {
    lines.push_back(module + " " + std::to_string(level) + " " + text);
  });
  msg_set_debug_threshold(2);
  EXPECT_FALSE(block.process(false));
  msg_set_debug_sink(nullptr);
  msg_set_debug_threshold(0);
  EXPECT_EQ(log, (Log{"0,0 process", "1,0 process"}));
  EXPECT_EQ(lines, (Log{"TAVEX 2 Processing sector 0 0", "TAVEX 2 Processing sector 1 0"}));
  log.clear();
  mgrs[1]->process_result = true;
  // Once the failing manager succeeds, all three sectors are asked, and the log shows sector (0,0)
  // being processed again as well.
  EXPECT_TRUE(block.process(true));
  EXPECT_EQ(log, (Log{"0,0 process", "1,0 process", "2,0 process"}));
}

TEST(ArrayBlock, ResetReachesTheSectorBlocks) {
  TAVEX_GEN gen;
  TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
  block.set_grid_sizes(1, 1);
  block.create_sectors();
  Log log;
  give_sectors_a_block(block, &log);
  // The CRAM block is fetched from the sector's own generator, because the host generator holds no
  // such block.
  TAVEX_IBLOCK* cram = generator_of(block.get_sector(0, 0))->get_block("CRAM", false);
  ASSERT_TRUE(cram->process(true));
  // A block already processed returns true without calling its manager again. This is the state
  // that reset_process must clear.
  ASSERT_TRUE(cram->process(true));  // processed already: the manager is not asked
  EXPECT_EQ(log, Log{"0,0 process"});
  // The reset on the array block reaches into each sector's generator and clears the processed
  // mark of its blocks, so the next process call asks the manager once more.
  block.reset_process();
  ASSERT_TRUE(cram->process(true));
  EXPECT_EQ(log, (Log{"0,0 process", "0,0 process"}));
  block.register_2d_engine();  // no engines: nothing to hand over
}

TEST(ArrayBlock, GoldenImagesPerSectorColumnOuter) {
  TAVEX_GEN gen;
  TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
  block.set_grid_sizes(2, 2);
  block.create_sectors();
  Log log;
  give_sectors_a_block(block, &log);
  const std::string prefix = tavex_test::scratch_dir() + "/ARR";
  // Each sector writes to prefix + "X<x>Y<y>/<block>.img". The walk is column-outer (x outer, y
  // inner), which differs from the row-outer order used by process.
  block.dump_expected_data(prefix);
  EXPECT_EQ(
      log,
      (Log{"0,0 golden " + prefix + "X0Y0/CRAM.img", "0,1 golden " + prefix + "X0Y1/CRAM.img",
           "1,0 golden " + prefix + "X1Y0/CRAM.img", "1,1 golden " + prefix + "X1Y1/CRAM.img"}));
  // The manager's golden call actually creates the file on disk, so each sector directory must
  // exist afterwards.
  for (const char* sector : {"X0Y0", "X0Y1", "X1Y0", "X1Y1"})
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + sector + "/CRAM.img")) << sector;
}

// A family and its _SECTOR variant select the same table for the "sector_" prefix. Index 0 is
// "dummy", index 1 is the first real type, and an index equal to the table size yields "".
TEST(SectorTypeTables, FamiliesPointTheSectorPrefixAtTheirTable) {
  struct CASE {
    NPCF_FAMILY_TYPE family;
    size_t size;
    const char* first_type;  // entry 1
  } cases[] = {
      {NPCF_FAMILY_YVENNA, 50, "fs"},   {NPCF_FAMILY_YVENNA_SECTOR, 50, "fs"},
      {NPCF_FAMILY_WOLQEN, 2, "cbssm"}, {NPCF_FAMILY_WOLQEN_SECTOR, 2, "cbssm"},
      {NPCF_FAMILY_XERITH, 37, "cl"},   {NPCF_FAMILY_XERITH_SECTOR, 37, "cl"},
  };
  for (const CASE& c : cases) {
    TAVEX_EBLOCK::init_static_data(c.family);
    // at() throws if init_static_data left no "sector_" entry, which turns a missing table into a
    // test error rather than a silent size of 0.
    EXPECT_EQ(TAVEX_EBLOCK::s_npcf_map.at("sector_").size(), c.size) << c.family;
    EXPECT_STREQ(TAVEX_EBLOCK::get_npcf_mapped_name("sector_", 1), c.first_type);
    EXPECT_STREQ(TAVEX_EBLOCK::get_npcf_mapped_name("sector_", 0), "dummy");
    // Past the end of the table there is no name.
    EXPECT_STREQ(TAVEX_EBLOCK::get_npcf_mapped_name("sector_", static_cast<DWORD>(c.size)), "");
  }
  // Any other family leaves "sector_" with the table set last.
  TAVEX_EBLOCK::init_static_data(static_cast<NPCF_FAMILY_TYPE>(4));
  EXPECT_EQ(TAVEX_EBLOCK::s_npcf_map.at("sector_").data(), TAVEX_EBLOCK::s_xr_sector_types);
}

TEST(SectorTypeTables, OtherPrefixesAreNumbered) {
  // Clearing the map first makes family 4 leave no "sector_" entry at all, so sector lookups
  // return "".
  TAVEX_EBLOCK::s_npcf_map.clear();
  TAVEX_EBLOCK::init_static_data(static_cast<NPCF_FAMILY_TYPE>(4));
  EXPECT_EQ(TAVEX_EBLOCK::s_npcf_map.count("sector_"), 0u);
  EXPECT_STREQ(TAVEX_EBLOCK::get_npcf_mapped_name("sector_", 1), "");
  struct CASE {
    const char* prefix;
    DWORD size;
  } cases[] = {{"aib_", 10},  {"io_", 4},     {"uib_", 3}, {"dib_", 1},
               {"esram_", 1}, {"crypto_", 1}, {"hnoc_", 1}};
  for (const CASE& c : cases) {
    for (DWORD i = 0; i < c.size; ++i)
      EXPECT_EQ(TAVEX_EBLOCK::get_npcf_mapped_name(c.prefix, i), std::to_string(i + 1)) << c.prefix;
    EXPECT_STREQ(TAVEX_EBLOCK::get_npcf_mapped_name(c.prefix, c.size), "") << c.prefix;
  }
  // A prefix with no table gives "" even at index 0.
  EXPECT_STREQ(TAVEX_EBLOCK::get_npcf_mapped_name("nope_", 0), "");
  EXPECT_STREQ(TAVEX_EBLOCK::s_xr_sector_types[36], "rlprime_top");
  EXPECT_STREQ(TAVEX_EBLOCK::s_xr_sector_types[18], "f6_top");
  EXPECT_STREQ(TAVEX_EBLOCK::s_yv_sector_types[13], "ansfn");
  EXPECT_STREQ(TAVEX_EBLOCK::s_yv_sector_types[49], "vrnff");
}

// ARRAY_COUNT holds {3, 2}. CNOC_ADDRESSES has width 4 and 12 values, which makes three rows of
// four.
struct NamedAccess : ::testing::Test {
  TAVEX_GEN gen;
  TAVEX_EBLOCK block{NPCF_BLOCK_SECTOR_ARRAY, &gen};
  NPCF_PARAMETER count{NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_COUNT,
                       std::vector<DWORD>{3, 2}};
  NPCF_ARG cnoc{NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES, 4,
                std::vector<DWORD>{0, 0, 0, 10, 1, 0, 1, 11, 2, 0, 0, 12}};
  void SetUp() override {
    block.block_config()->add_param(&count);
    block.block_config()->add_arg(&cnoc);
  }
};

TEST_F(NamedAccess, ValuesSizesAndDepths) {
  EXPECT_EQ(block.get_param_size("ARRAY_COUNT"), 2u);
  // Parameter values are indexed directly, so index 1 of {3, 2} is 2.
  EXPECT_EQ(block.get_param_value("ARRAY_COUNT", DWORD{1}), 2u);
  EXPECT_EQ(block.get_param_size("ARRAY_TYPE"), 0u);
  // Row 2, offset 3 is value 2 * 4 + 3 = 11 in the flat list, which holds 12.
  EXPECT_EQ(block.get_arg_value("CNOC_ADDRESSES", 2, 3), 12u);
  EXPECT_EQ(block.get_arg_size("CNOC_ADDRESSES"), 12u);
  EXPECT_EQ(block.get_arg_width("CNOC_ADDRESSES"), 4u);
  EXPECT_EQ(block.get_arg_width("BROW_SIZE"), 0u);
  EXPECT_TRUE(block.arg_exists("CNOC_ADDRESSES"));
  EXPECT_FALSE(block.arg_exists("BROW_SIZE"));
  DWORD width = 99;
  // Depth is size / width = 12 / 4 = 3. The width out-parameter is written only when the argument
  // exists, so it keeps 99 for BROW_SIZE.
  EXPECT_EQ(block.get_arg_depth("CNOC_ADDRESSES", width), 3u);
  EXPECT_EQ(width, 4u);
  width = 99;
  EXPECT_EQ(block.get_arg_depth("BROW_SIZE", width), 0u);
  EXPECT_EQ(width, 99u);
}

// Row 3 lies past the three rows, offset 4 equals the width, and the absent BROW_SIZE has no rows,
// so all three fail the same check. A parameter index equal to its size of 2 reports the name, its
// id 55, the index and the size. Unknown names are fatal for size, existence and depth queries.
TEST_F(NamedAccess, ErrorsNameTheArrayBlock) {
  struct CASE {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { block.get_arg_value("CNOC_ADDRESSES", 3, 0); },
       "index < uint_arg_list.size() && offset < arg_width"},
      {[&] { block.get_arg_value("CNOC_ADDRESSES", 0, 4); },
       "index < uint_arg_list.size() && offset < arg_width"},
      {[&] { block.get_arg_value("BROW_SIZE", 0, 0); },
       "index < uint_arg_list.size() && offset < arg_width"},
      {[&] { block.get_param_value("ARRAY_COUNT", DWORD{2}); },
       "Parameter ARRAY_COUNT (55) index (2) out of range (2)"},
      {[&] { block.get_param_size("NO_SUCH_PARAM"); }, "Unrecognized parameter name"},
      {[&] { block.arg_exists("NO_SUCH_ARG"); }, "Unrecognized argument name"},
      {[&] {
         DWORD w = 0;
         block.get_arg_depth("NO_SUCH_ARG", w);
       },
       "Unrecognized argument name"},
  };
  for (const CASE& c : cases) {
    try {
      c.call();
      // Reached only when the call returned normally, which means the expected fatal never
      // happened.
      ADD_FAILURE() << "expected: " << c.message;
    } catch (const MSG_FATAL_EXCEPTION& e) {
      EXPECT_EQ(e.info().text, c.message);
      // Every message is tagged with the array block's own file stem and the TAVEX module.
      EXPECT_EQ(e.info().file_stem, "tavex_eblock") << c.message;
      EXPECT_EQ(e.info().module, "TAVEX");
    }
  }
}

TEST(ArrayBlock, NeutralAsABlock) {
  TAVEX_GEN gen;
  TAVEX_EBLOCK block(NPCF_BLOCK_SECTOR_ARRAY, &gen);
  // With no sectors the array block presents as an empty block: type 0, frame type NPCF_FRAME_MAX
  // and size 0.
  EXPECT_EQ(block.block_type(), 0u);
  EXPECT_EQ(block.frame_type(), NPCF_FRAME_MAX);
  EXPECT_EQ(block.get_block_size(), 0u);
  EXPECT_TRUE(block.process(false)) << "no sectors, nothing fails";
  const std::string path = tavex_test::scratch_dir() + "/dump.txt";
  {
    corvane_ofstream out;
    ASSERT_TRUE(out.open_for_format(path, TAVEX_OUTPUT_HEX_TEXT));
    block.dump(out, TAVEX_OUTPUT_HEX_TEXT);
  }
  // dump writes nothing for an array block.
  EXPECT_EQ(gen_fixture::read_file(path), "");

  TAVEX_EBLOCK bare;
  EXPECT_EQ(bare.block_config(), nullptr);
  // A default-constructed block has no configuration, and named access asserts on that instead of
  // dereferencing it.
  EXPECT_FATAL(bare.get_param_size("ARRAY_COUNT"), "m_block_config != nullptr");
}

}  // namespace
