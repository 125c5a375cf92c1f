// Sector arrays: each sector's sub-generator loads its family and device files
// by name, in column-outer order; a repeated device file shares the first
// load's S4 list; host overrides of sector types; errors passed up.
#include <string>
#include <vector>

#include "gen_fixtures.h"

namespace {

using gen_fixture::loaded_paths;
using gen_fixture::new_generator;
using gen_fixture::write_file;
using Paths = std::vector<std::string>;

const char kTopFamily[] = R"(family { family_type: "XERITH" data_width: 32
  block { type: "CB_HEADER1" is_static: true length_words: 1 }
  block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } }
  block { type: "SECTOR_ARRAY" } })";

// A 3 x 2 grid; sector k = x + 3y has type 1 ("cl") for even k, 2 ("f1") for
// odd k, and the configuration-network row {10 + k, 20 + k, own}: own is 1
// for k = 4, and 2 (not an own target: only 1 is) for k = 2.
const char kTopDevice[] = R"(device { device_type: "XR_FAKE"
  parameter { block: "SECTOR_ARRAY" type: "ARRAY_COUNT" values: [3, 2] }
  parameter { block: "SECTOR_ARRAY" type: "ARRAY_TYPE" values: [1, 2, 1, 2, 1, 2] }
  argument { block: "SECTOR_ARRAY" type: "CNOC_ADDRESSES" width: 3
    values: [10, 20, 0, 11, 21, 0, 12, 22, 2, 13, 23, 0, 14, 24, 1, 15, 25, 0] } })";

const char kSectorFamily[] = R"(family { family_type: "XERITH_SECTOR" data_width: 32
  block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } } })";

// "cl" sectors carry an S4 list, "f1" sectors do not.
const char kClDevice[] = R"(device { device_type: "XR_FAKE"
  parameter { block: "CRAM" type: "CRAM_FRAME_COUNT" values: [4] }
  s4_list { kind: 1 frame_count: 2 companion: 77 frame { sof_frame: 1 list { bit { bit: 3 } } } } })";
const char kF1Device[] = R"(device { device_type: "XR_FAKE"
  parameter { block: "CRAM" type: "CRAM_FRAME_COUNT" values: [6] } })";

struct Sectors : ::testing::Test {
  std::string dir = tavex_test::scratch_dir() + "/";
  std::unique_ptr<TAVEX_GEN> gen = new_generator();

  void SetUp() override {
    write_file(dir + "top_family.ddb", kTopFamily);
    write_file(dir + "top_device.ddb", kTopDevice);
    write_file(dir + "xerith_sector_family_npcf.ddb", kSectorFamily);
    write_file(dir + "xr_sector_cl.ddb", kClDevice);
    write_file(dir + "xr_sector_f1.ddb", kF1Device);
    gen->set_family_pcf(dir + "top_family");
    gen->set_device_pcf(dir + "top_device");
    NPCF_DATA_SERVER::reset_load_records();
  }
  TAVEX_ERROR_CODE load() {
    return gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR5);
  }
  TAVEX_GEN* sector_gen(DWORD x, DWORD y) {
    TAVEX_IMBLOCK* sector = gen->get_meta_block("SECTOR_ARRAY", x, y);
    EXPECT_NE(sector, nullptr);
    return sector ? dynamic_cast<TAVEX_GEN*>(sector->get_generator()) : nullptr;
  }
  NPCF_DEVICE_INFO* sector_device(DWORD x, DWORD y) {
    NPCF_INFO* info = sector_gen(x, y)->get_device_pcf_info();
    return info ? info->get_device_info() : nullptr;
  }
  // The sector files expected for the types of sectors k = 0, 3, 1, 4, 2, 5.
  Paths expected_loads(const std::vector<const char*>& types) {
    Paths paths = {dir + "top_family", dir + "top_device"};
    for (const char* type : types) {
      paths.push_back(dir + "xerith_sector_family_npcf");
      paths.push_back(dir + "xr_sector_" + type);
    }
    return paths;
  }
};

TEST_F(Sectors, EachSectorLoadsItsFilesColumnOuter) {
  gen->get_mgr_param()->fw_type = TAVEX_XR_IO_FW;  // the host's options stay with the host
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  EXPECT_EQ(loaded_paths(), expected_loads({"cl", "f1", "f1", "cl", "cl", "f1"}));

  for (DWORD y = 0; y < 2; ++y) {
    for (DWORD x = 0; x < 3; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const DWORD k = x + 3 * y;
      auto* sector = dynamic_cast<TAVEX_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", x, y));
      ASSERT_NE(sector, nullptr);
      EXPECT_EQ(sector->m_x, 10 + k);
      EXPECT_EQ(sector->m_y, 20 + k);
      EXPECT_EQ(sector->m_own_cnoc_target, k == 4 ? 1 : 0);
      TAVEX_GEN* sub = sector_gen(x, y);
      EXPECT_EQ(sub->mblock(), sector);
      EXPECT_EQ(sub->get_family_pcf_type(), NPCF_FAMILY_XERITH_SECTOR);
      // Sub-generators are told the parent section's own device type.
      EXPECT_EQ(sector_device(x, y)->get_caller_device_type(), NPCF_DEVICE_XR_FAKE);
      EXPECT_EQ(sub->get_mgr_param()->fw_type, TAVEX_XR_NO_FW);
      auto* cram = dynamic_cast<TAVEX_DBLOCK*>(sub->get_block("CRAM", false));
      ASSERT_NE(cram, nullptr);
      EXPECT_EQ(cram->get_param_value("CRAM_FRAME_COUNT", DWORD{0}), k % 2 == 0 ? 4u : 6u);
      EXPECT_NE(cram->frame_mgr(), nullptr);
    }
  }
  EXPECT_EQ(gen->get_meta_block("SECTOR_ARRAY", 3, 0), nullptr);
  EXPECT_EQ(gen->get_meta_block("SECTOR_ARRAY", 0, 2), nullptr);
  EXPECT_FATAL(gen->get_meta_block("CB_HEADER1", 0, 0), "meta_block != nullptr");
  EXPECT_FATAL(gen->get_meta_block("NO_SUCH_BLOCK", 0, 0), "meta_block != nullptr");
}

TEST_F(Sectors, ARepeatedDeviceFileBorrowsTheFirstLoadsS4List) {
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  const auto& loads = NPCF_DATA_SERVER::get_load_records();
  ASSERT_EQ(loads.size(), 14u);
  // Device loads of sectors 0, 3, 1, 4, 2, 5: only the first "cl" reads its S4 list.
  const bool skipped[] = {false, false, false, true, true, false};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(loads[3 + 2 * i].skip_s4, skipped[i]) << i;

  NPCF_DEVICE_INFO* owner = sector_device(0, 0);
  ASSERT_NE(owner->get_s4_s2_list(1), nullptr);
  for (auto [x, y] : {std::pair<DWORD, DWORD>{1, 1}, {2, 0}}) {
    NPCF_DEVICE_INFO* borrower = sector_device(x, y);
    EXPECT_EQ(borrower->get_s4_s2_list(1), nullptr);
    EXPECT_EQ(borrower->get_fake_s4_list(), owner->get_s4_s2_list(1));
    EXPECT_EQ(borrower->get_fake_s4_value(), 77u);
  }
  EXPECT_EQ(sector_device(1, 0)->get_fake_s4_list(), nullptr);
  // Sectors are deleted from the last; borrowers never touch the owner's list.
  gen.reset();
}

TEST_F(Sectors, FirstRecordedOverrideWinsAndIsWrittenBack) {
  gen->overwrite_block_param_type("SECTOR_ARRAY", 1, 0, 1);  // sector 1: f1 -> cl
  gen->overwrite_block_param_type("SECTOR_ARRAY", 1, 0, 2);  // later: ignored
  gen->overwrite_block_param_type("OTHER_ARRAY", 0, 0, 2);   // another block
  gen->overwrite_block_param_type("SECTOR_ARRAY", 2, 1, 1);  // sector 5: f1 -> cl
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  EXPECT_EQ(loaded_paths(), expected_loads({"cl", "f1", "cl", "cl", "cl", "cl"}));
  TAVEX_IBLOCK* array = gen->get_block("SECTOR_ARRAY", false);
  const DWORD types[] = {1, 1, 1, 2, 1, 1};
  for (DWORD k = 0; k < 6; ++k) EXPECT_EQ(array->get_param_value("ARRAY_TYPE", k), types[k]) << k;
}

TEST_F(Sectors, OverridesThatCannotBePackedAreRefusedWithAnErrorLine) {
  set_util_debug_level(1);
  TAVEX_CONSOLE_CHECK previous = set_util_console_check([] { return true; });
  ::testing::internal::CaptureStdout();
  // Packed as given, these would turn sector (0, 1) into "cl" and sector (0, 0)
  // into type 3 or 2.
  gen->overwrite_block_param_type("SECTOR_ARRAY", 4096, 0, 1);
  gen->overwrite_block_param_type("SECTOR_ARRAY", 0, 4096, 2);
  gen->overwrite_block_param_type("SECTOR_ARRAY", 0, 0, 0x102);
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_util_console_check(previous);
  set_util_debug_level(0);
  size_t lines = 0;
  for (size_t at = out.find("Error: "); at != std::string::npos; at = out.find("Error: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << out;
  EXPECT_NE(out.find("SECTOR_ARRAY (4096, 0) to type 1"), std::string::npos) << out;
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  EXPECT_EQ(loaded_paths(), expected_loads({"cl", "f1", "f1", "cl", "cl", "f1"}));
}

TEST_F(Sectors, MissingSectorFamilyFileIsCodeOneThroughTheParent) {
  std::remove((dir + "xerith_sector_family_npcf.ddb").c_str());
  EXPECT_EQ(load(), TAVEX_ERROR_NO_FAMILY_PCF);
  // The first sector stops the loop; the parent's own blocks are complete.
  EXPECT_EQ(loaded_paths(), (Paths{dir + "top_family", dir + "top_device"}));
  EXPECT_NE(dynamic_cast<TAVEX_DBLOCK*>(gen->get_block("CRAM", false))->frame_mgr(), nullptr);
  auto* first = dynamic_cast<TAVEX_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", 0, 0));
  EXPECT_EQ(first->m_x, 10u) << "the failing sector still takes its coordinates";
  EXPECT_EQ(sector_gen(0, 0)->max_block_index(), 0);
  auto* next = dynamic_cast<TAVEX_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", 0, 1));
  EXPECT_EQ(next->m_x, 0u);
  EXPECT_EQ(next->m_y, 1u);
  EXPECT_EQ(sector_gen(0, 1)->get_family_pcf(), "");
}

TEST_F(Sectors, ArrayWithoutArrayCountHasNoSectors) {
  write_file(dir + "top_device.ddb",
             R"(device { device_type: "XR_FAKE"
  parameter { block: "SECTOR_ARRAY" type: "ARRAY_TYPE" values: [1] } })");
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  EXPECT_EQ(gen->get_meta_block("SECTOR_ARRAY", 0, 0), nullptr);
  EXPECT_EQ(loaded_paths().size(), 2u);
}

// Replaces the first occurrence of `from` in `text`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(Sectors, BadArrayDataEndsTheRun) {
  struct CASE {
    std::string family;
    std::string device;
    const char* message;
  } cases[] = {
      // The array block's name has no "_" to end a prefix.
      {with(kTopFamily, R"(block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } })",
            R"(block { type: "CRAM" })"),
       R"(device { device_type: "XR_FAKE"
          parameter { block: "CRAM" type: "ARRAY_COUNT" values: [1, 1] } })",
       "i != STL_STRING::npos"},
      // Type 37 lies past the 37 names of the XR table.
      {kTopFamily, with(kTopDevice, "values: [1, 2, 1, 2, 1, 2]", "values: [37, 2, 1, 2, 1, 2]"),
       "dev_type.size() > 0"},
      {kTopFamily, with(kTopDevice, "\"XR_FAKE\"", "\"77\""), "d_type != NPCF_DEVICE_UNKNOWN"},
      {kTopFamily, with(kTopDevice, "type: \"ARRAY_TYPE\"", "type: \"CRAM_ALGO\""), "p != nullptr"},
      {kTopFamily, with(kTopDevice, "width: 3", "width: 2"),
       "index < uint_arg_list.size() && offset < arg_width"},
      {kTopFamily, with(kTopDevice, "values: [3, 2]", "values: [3, 0]"),
       "m_XSectorCount > 0 && m_YSectorCount > 0"},
      {kTopFamily, with(kTopDevice, "values: [3, 2]", "values: [4096, 1]"),
       "m_XSectorCount < 4096 && m_YSectorCount < 4096"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(dir + "top_family.ddb", c.family);
    write_file(dir + "top_device.ddb", c.device);
    auto g = new_generator();
    g->set_family_pcf(dir + "top_family");
    g->set_device_pcf(dir + "top_device");
    EXPECT_FATAL(g->process_pcfs(false, false, false, nullptr, 0), c.message);
  }
}

TEST_F(Sectors, SectorsAreMadeOnlyOnceTheirRowsAreThere) {
  struct CASE {
    std::string device;
    const char* message;
    const char* stem;
  } cases[] = {
      // The last sector's row is missing.
      {with(kTopDevice, ", 15, 25, 0]", "]"),
       "index < uint_arg_list.size() && offset < arg_width", "tavex_eblock"},
      {with(kTopDevice, "type: \"ARRAY_TYPE\"", "type: \"CRAM_ALGO\""), "p != nullptr",
       "tavex_block_config"},
      // Asked of a file with six rows, 4095 x 4095 sub-generators would take
      // tens of gigabytes before the first row was missed.
      {with(kTopDevice, "values: [3, 2]", "values: [4095, 4095]"),
       "index < uint_arg_list.size() && offset < arg_width", "tavex_eblock"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(dir + "top_device.ddb", c.device);
    auto g = new_generator();
    g->set_family_pcf(dir + "top_family");
    g->set_device_pcf(dir + "top_device");
    EXPECT_FATAL_AT(g->process_pcfs(false, false, false, nullptr, 0), c.message, c.stem);
    auto* array = dynamic_cast<TAVEX_EBLOCK*>(g->get_block("SECTOR_ARRAY", false));
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->sector_count(), 0u);
  }
}

// A sector family may hold an array block of its own; one whose sectors name
// the files of an enclosing generator, or nest past four levels, would load
// without end.
TEST_F(Sectors, SectorsThatNestWithoutEndAreStopped) {
  // The sector family is of the top family's type, so nested sectors are
  // named like the first ones.
  const std::string nesting_family = R"(family { family_type: "XERITH" data_width: 32
    block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } }
    block { type: "SECTOR_ARRAY" } })";
  // A device of a 1 x 1 grid whose sector has type `next`.
  auto nesting_device = [](int next) {
    return std::string(R"(device { device_type: "XR_FAKE"
      parameter { block: "CRAM" type: "CRAM_FRAME_COUNT" values: [4] }
      parameter { block: "SECTOR_ARRAY" type: "ARRAY_COUNT" values: [1, 1] }
      parameter { block: "SECTOR_ARRAY" type: "ARRAY_TYPE" values: [)") +
           std::to_string(next) + R"(] }
      argument { block: "SECTOR_ARRAY" type: "CNOC_ADDRESSES" width: 3 values: [1, 2, 0] } })";
  };
  write_file(dir + "top_device.ddb", nesting_device(1));
  write_file(dir + "xerith_sector_family_npcf.ddb", nesting_family);
  const std::string family = dir + "xerith_sector_family_npcf";

  // "cl" names itself.
  write_file(dir + "xr_sector_cl.ddb", nesting_device(1));
  {
    auto g = new_generator();
    g->set_family_pcf(dir + "top_family");
    g->set_device_pcf(dir + "top_device");
    EXPECT_FATAL_AT(g->process_pcfs(false, false, false, nullptr, 0),
                    "Sector files " + family + " and " + dir +
                        "xr_sector_cl are those of an enclosing generator",
                    "tavex_base");
  }
  // cl, f1, f6 and fc each name the next type: the sector below fc is a fifth level.
  const char* chain[] = {"cl", "f1", "f6", "fc"};
  for (int level = 0; level < 4; ++level)
    write_file(dir + "xr_sector_" + chain[level] + ".ddb", nesting_device(level + 2));
  auto g = new_generator();
  g->set_family_pcf(dir + "top_family");
  g->set_device_pcf(dir + "top_device");
  EXPECT_FATAL_AT(g->process_pcfs(false, false, false, nullptr, 0),
                  "Sector files " + family + " and " + dir +
                      "xr_sector_ir nest sectors deeper than 4 levels",
                  "tavex_base");
}

// A configuration-network coordinate that its header field would cut gives
// two sectors one address; the top generator's header (which the groups
// use) and the sector's own (which its frames use) both bound it.
TEST_F(Sectors, CoordinateWiderThanItsHeaderFieldIsInternalError) {
  auto header = [](int x_bits, int y_bits) {
    return R"(block { type: "CNOC_HEADER" is_static: true length_words: 1
      dyn { type: "CNOC_HEADER" bit_count: 32
        option { type: "CNOC_HDR_X" bit_index: 0 size: )" +
           std::to_string(x_bits) + R"( }
        option { type: "CNOC_HDR_Y" bit_index: 6 size: )" +
           std::to_string(y_bits) + " } } }\n";
  };
  const std::string top_with_header = with(kTopFamily, "block { type: \"SECTOR_ARRAY\" }",
                                           header(6, 6) + "block { type: \"SECTOR_ARRAY\" }");
  const std::string sector_with_header =
      with(kSectorFamily, "block { type: \"CRAM\"", header(6, 4) + "block { type: \"CRAM\"");
  struct CASE {
    std::string top_family;
    std::string sector_family;
    std::string top_device;
    const char* message;  // empty: the intake succeeds
  } cases[] = {
      // Sector (1, 0) has x 64, one more than 6 bits hold; 63 fits.
      {top_with_header, kSectorFamily, with(kTopDevice, "11, 21, 0", "64, 21, 0"),
       "Sector SECTOR_ARRAY (1, 0): CNOC coordinate 64 does not fit the 6 bits of CNOC_HDR_X"},
      {top_with_header, kSectorFamily, with(kTopDevice, "11, 21, 0", "63, 21, 0"), ""},
      // The sector's own header has 4 bits of y; sector (0, 0) has y 20.
      {kTopFamily, sector_with_header, kTopDevice,
       "Sector SECTOR_ARRAY (0, 0): CNOC coordinate 20 does not fit the 4 bits of CNOC_HDR_Y"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(dir + "top_family.ddb", c.top_family);
    write_file(dir + "xerith_sector_family_npcf.ddb", c.sector_family);
    write_file(dir + "top_device.ddb", c.top_device);
    auto g = new_generator();
    g->set_family_pcf(dir + "top_family");
    g->set_device_pcf(dir + "top_device");
    if (*c.message != '\0') {
      EXPECT_FATAL_AT(g->process_pcfs(false, false, false, nullptr, 0), c.message, "tavex_base");
      continue;
    }
    ASSERT_EQ(g->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
    EXPECT_EQ(dynamic_cast<TAVEX_MBLOCK*>(g->get_meta_block("SECTOR_ARRAY", 1, 0))->m_x, 63u);
  }
}

TEST(SectorFiles, NamesFollowTheFamilyStemsAndTheArrayPrefix) {
  // Only the sector family file exists: the sector's device load then fails,
  // and the load record shows the name the generator built.
  struct CASE {
    const char* family_type;
    const char* device_type;
    const char* array;
    const char* array_type;  // the sector's type value
    const char* family_file;
    const char* device_file;
  } cases[] = {
      {"XERITH", "XR_FAKE", "SECTOR_ARRAY", "2", "xerith_sector_family_npcf", "xr_sector_f1"},
      {"YVENNA", "YV6", "SECTOR_ARRAY", "1", "yvenna_sector_family_npcf", "yv_reva_sector_fs"},
      {"YVENNA", "XR_FAKE", "SECTOR_ARRAY", "1", "yvenna_sector_family_npcf", "yv_sector_fs"},
      {"YVENNA", "YV6", "AIB_ARRAY", "1", "yvenna_aib_family_npcf", "aib_2"},
      {"WOLQEN", "XR_FAKE", "SECTOR_ARRAY", "1", "wolqen_sector_family_npcf", "wq_sector_cbssm"},
      {"XERITH_SECTOR", "XR_FAKE", "IO_ARRAY", "3", "io_family_npcf", "io_4"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.device_file);
    const std::string dir = tavex_test::scratch_dir() + "/";
    write_file(dir + "f.ddb", std::string("family { family_type: \"") + c.family_type +
                                  "\" data_width: 32 block { type: \"" + c.array + "\" } }");
    write_file(dir + "d.ddb", std::string("device { device_type: \"") + c.device_type +
                                  "\" parameter { block: \"" + c.array +
                                  "\" type: \"ARRAY_COUNT\" values: [1, 1] }"
                                  " parameter { block: \"" +
                                  c.array + "\" type: \"ARRAY_TYPE\" values: [" + c.array_type +
                                  "] } argument { block: \"" + c.array +
                                  "\" type: \"CNOC_ADDRESSES\" width: 3 values: [0, 0, 0] } }");
    write_file(dir + c.family_file + ".ddb", kSectorFamily);
    NPCF_DATA_SERVER::reset_load_records();
    auto g = new_generator();
    g->set_family_pcf(dir + "f");
    g->set_device_pcf(dir + "d");
    EXPECT_FATAL(g->process_pcfs(false, false, false, nullptr, 0), "Invalid device pcf file");
    EXPECT_EQ(loaded_paths(),
              (Paths{dir + "f", dir + "d", dir + c.family_file, dir + c.device_file}));
  }
}

TEST(SectorFiles, AibTypeTenIsNoSector) {
  const std::string dir = tavex_test::scratch_dir() + "/";
  write_file(dir + "f.ddb",
             R"(family { family_type: "YVENNA" data_width: 32 block { type: "AIB_ARRAY" } })");
  write_file(dir + "d.ddb", R"(device { device_type: "YV6"
    parameter { block: "AIB_ARRAY" type: "ARRAY_COUNT" values: [2, 1] }
    parameter { block: "AIB_ARRAY" type: "ARRAY_TYPE" values: [9, 0] }
    argument { block: "AIB_ARRAY" type: "CNOC_ADDRESSES" width: 3 values: [5, 6, 1, 7, 8, 1] } })");
  write_file(dir + "yvenna_aib_family_npcf.ddb", kSectorFamily);
  write_file(dir + "aib_1.ddb", kF1Device);
  NPCF_DATA_SERVER::reset_load_records();
  auto g = new_generator();
  g->set_family_pcf(dir + "f");
  g->set_device_pcf(dir + "d");
  ASSERT_EQ(g->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
  EXPECT_EQ(loaded_paths(),
            (Paths{dir + "f", dir + "d", dir + "yvenna_aib_family_npcf", dir + "aib_1"}));
  auto* skipped = dynamic_cast<TAVEX_MBLOCK*>(g->get_meta_block("AIB_ARRAY", 0, 0));
  EXPECT_EQ(skipped->m_x, 0u);
  EXPECT_EQ(skipped->m_y, 0u);
  EXPECT_EQ(skipped->m_own_cnoc_target, 0);
  EXPECT_EQ(dynamic_cast<TAVEX_GEN*>(skipped->get_generator())->get_device_pcf_info(), nullptr);
  auto* loaded = dynamic_cast<TAVEX_MBLOCK*>(g->get_meta_block("AIB_ARRAY", 1, 0));
  EXPECT_EQ(loaded->m_x, 7u);
  EXPECT_EQ(loaded->m_own_cnoc_target, 1);
}

}  // namespace
