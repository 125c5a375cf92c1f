// Processing drivers and outputs: do_all_blocks and the single-block drivers,
// the text dump of all blocks and the golden-image directory tree.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gen_fixtures.h"

namespace {

using gen_fixture::new_generator;
using gen_fixture::read_file;
using gen_fixture::RECORDING_MGR;
using gen_fixture::write_file;
using tavex_test::modbus_crc;
using Log = std::vector<std::string>;

// CB_HEADER1 word 1 links the sizes of blocks 2 and 3 (OPTION_BITS and CRAM).
const char kFamily[] = R"(family { family_type: "XERITH" data_width: 32
  block { type: "CB_HEADER1" is_static: true length_words: 2
    constant { word: 0 value: 0x5AA5C3C3 }
    dyn { type: "LINK_BLOCK_SIZE" base_word: 1 bit_count: 32
      option { type: "LINK_BLOCK_SIZE" size: 32 link: 0x10002 } } }
  block { type: "OPTION_BITS" is_static: true length_words: 1 crc: true
    dyn { type: "OPTION_BITS" bit_count: 32
      option { type: "STARTUP_CLOCK" bit_index: 0 size: 2 value: 1 } } }
  block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } }
  block { type: "ERAM" frame { frame_type: "YV_ESRAM_BBUS" } }
  block { type: "SECTOR_ARRAY" } })";

// The array is 2 by 1, so the generator has sectors at (0,0) and (1,0); the CNOC address argument
// has width 3 and holds two rows of three values.
const char kDevice[] = R"(device { device_type: "XR_FAKE"
  parameter { block: "SECTOR_ARRAY" type: "ARRAY_COUNT" values: [2, 1] }
  parameter { block: "SECTOR_ARRAY" type: "ARRAY_TYPE" values: [1, 1] }
  argument { block: "SECTOR_ARRAY" type: "CNOC_ADDRESSES" width: 3 values: [4, 5, 0, 6, 7, 0] } })";

// Sector family and device text, written in SetUp under fixed file names; the sector generators
// are expected to find them by these names and get one CRAM block each.
const char kSectorFamily[] = R"(family { family_type: "XERITH_SECTOR" data_width: 32
  block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } } })";

const char kSectorDevice[] = R"(device { device_type: "XR_FAKE"
  parameter { block: "CRAM" type: "CRAM_FRAME_COUNT" values: [4] } })";

// Fixture: a generator loaded from the four description files, with recording managers on its CRAM
// and ERAM and on each sector's CRAM, all appending to one shared log under their own prefixes.
struct Drivers : ::testing::Test {
  // The trailing slash lets file names be appended directly.
  std::string dir = tavex_test::scratch_dir() + "/";
  std::unique_ptr<TAVEX_GEN> gen = new_generator();
  Log log;
  RECORDING_MGR* cram = nullptr;
  RECORDING_MGR* eram = nullptr;
  RECORDING_MGR* sector[2] = {};

  void SetUp() override {
    write_file(dir + "family.ddb", kFamily);
    write_file(dir + "device.ddb", kDevice);
    write_file(dir + "xerith_sector_family_npcf.ddb", kSectorFamily);
    write_file(dir + "xr_sector_cl.ddb", kSectorDevice);
    gen->set_family_pcf(dir + "family");
    gen->set_device_pcf(dir + "device");
    // Paths are given without the .ddb extension the files were written with.
    ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
    cram = gen_fixture::record(gen.get(), "CRAM", &log, "cram");
    cram->core_bytes = 4;  // two frames of four bytes
    eram = gen_fixture::record(gen.get(), "ERAM", &log, "eram");
    // ERAM records one frame of two bytes.
    eram->frames = 1;
    eram->core_bytes = 2;
    // One recorder per sector, prefixed s0 and s1, attached through that sector's own generator.
    for (DWORD x = 0; x < 2; ++x) {
      TAVEX_GEN* sub = sub_gen(x);
      sector[x] = gen_fixture::record(sub, "CRAM", &log, "s" + std::to_string(x));
    }
  }
  TAVEX_GEN* sub_gen(DWORD x) {
    // Sectors are the meta blocks of SECTOR_ARRAY at (x, 0); the cast yields null if the
    // sub-generator is not a TAVEX_GEN.
    return dynamic_cast<TAVEX_GEN*>(gen->get_meta_block("SECTOR_ARRAY", x, 0)->get_generator());
  }
  DWORD link_word() {
    // Word 1 of CB_HEADER1 receives the linked size of blocks 2 and 3 set up in kFamily.
    return static_cast<TAVEX_SBLOCK*>(gen->get_block("CB_HEADER1", false))->get_dword_data(1);
  }
};

TEST_F(Drivers, AllBlocksInOrderThenLinks) {
  // Data blocks run in family order, then each sector of the array in turn.
  EXPECT_TRUE(gen->do_all_blocks());
  EXPECT_EQ(log, (Log{"cram process", "eram process", "s0 process", "s1 process"}));
  // OPTION_BITS (4 + 4 CRC bytes) and CRAM (2 x 4 bytes): 16 bytes, 4 words.
  EXPECT_EQ(link_word(), 4u);
  // Eight bytes each for CB_HEADER1, OPTION_BITS and CRAM, plus ERAM's two: 26 bytes.
  EXPECT_EQ(gen->bt_size(), 8u + 8u + 8u + 2u);
}

TEST_F(Drivers, FirstFailureStopsProcessingButNotLinking) {
  // The first data block fails, so do_all_blocks returns false and ERAM is never processed,
  // leaving it with no frames.
  cram->process_result = false;
  EXPECT_FALSE(gen->do_all_blocks());
  EXPECT_EQ(log, Log{"cram process"});
  EXPECT_EQ(gen->get_block("ERAM", false)->get_number_of_frames(), 0u);
  EXPECT_EQ(link_word(), 4u) << "links run after a failure";
}

TEST_F(Drivers, FailingSectorFailsTheArrayAndStopsTheSectors) {
  // Sector 0 fails, so sector 1 is never processed and the whole call fails.
  sector[0]->process_result = false;
  EXPECT_FALSE(gen->do_all_blocks());
  EXPECT_EQ(log, (Log{"cram process", "eram process", "s0 process"}));
}

// Any non-zero xr_2d_compression runs the merge after the failed processing
// and the links: an engine without a block stops it, which shows that it ran.
TEST(DriversMerge, RunsOnAnyNonZeroCompressionAfterProcessingAndLinking) {
  // A fixture subclass with an empty body, so the loop can build a fresh fixture each time and
  // call SetUp itself.
  struct FRESH : Drivers {
    void TestBody() override {}
  };
  for (DWORD compression : {0u, 1u, 2u, 8u}) {
    SCOPED_TRACE(compression);
    FRESH f;
    // Stops the iteration if an ASSERT inside SetUp failed.
    ASSERT_NO_FATAL_FAILURE(f.SetUp());
    f.gen->get_mgr_param()->xr_2d_compression = compression;
    f.cram->process_result = false;
    // An engine with a null block; the merge failing on it is what shows the merge ran.
    TAVEX_XR_2D_ENGINE engine(nullptr, true);
    f.gen->register_2d_engine(&engine);
    // With compression 0 the engine is never touched and the call just returns the processing
    // failure.
    if (compression == 0) {
      EXPECT_FALSE(f.gen->do_all_blocks());
    } else {
      EXPECT_FATAL(f.gen->do_all_blocks(), "m_blk != NULL");
    }
    // In every case processing stopped at the failed CRAM, and linking still wrote the word.
    EXPECT_EQ(f.log, Log{"cram process"});
    EXPECT_EQ(f.link_word(), 4u);
  }
}

// An engine on a block that was not processed for it stops the hand-over;
// the array block passes the call on to every sector's generator.
TEST_F(Drivers, EnginesAreHandedOverOnlyFromBlocksProcessedForIt) {
  // Each owner's CRAM gets an engine in turn, but the call always goes through the top generator,
  // which reaches the sectors through the array block.
  TAVEX_GEN* owners[] = {gen.get(), sub_gen(0), sub_gen(1)};
  for (TAVEX_GEN* owner : owners) {
    auto* block = dynamic_cast<TAVEX_DBLOCK*>(owner->get_block("CRAM", false));
    auto* engine = new TAVEX_XR_2D_ENGINE(nullptr, true);
    // The engine sits on a block that was never processed for it, so the hand-over must stop on
    // m_processed.
    block->set_2d_engine(engine);
    EXPECT_FATAL(gen->register_all_blocks_2d_engine(), "m_processed");
    // The engine is taken off before deleting it, so later iterations and teardown see no stale
    // pointer.
    block->unregister_2d_engine();
    delete engine;
  }
}

TEST_F(Drivers, SingleBlockDrivers) {
  // Unknown names return false; SECTOR_ARRAY processes both sectors.
  EXPECT_TRUE(gen->do_block("CRAM"));
  EXPECT_FALSE(gen->do_block("NO_SUCH_BLOCK"));
  EXPECT_TRUE(gen->do_block("SECTOR_ARRAY"));
  EXPECT_TRUE(gen->do_partial_block("CRAM", 1, 2));
  // Partial processing succeeds only for a data block: the settings block, the array and unknown
  // names all return false.
  EXPECT_FALSE(gen->do_partial_block("OPTION_BITS", 1, 2));
  EXPECT_FALSE(gen->do_partial_block("SECTOR_ARRAY", 1, 2));
  EXPECT_FALSE(gen->do_partial_block("NO_SUCH_BLOCK", 1, 2));
  // Only ERAM logs a count change; OPTION_BITS and the unknown name leave no log entry.
  gen->adjust_num_frames("ERAM", 5);
  gen->adjust_num_frames("OPTION_BITS", 5);
  gen->adjust_num_frames("NO_SUCH_BLOCK", 5);
  EXPECT_EQ(log,
            (Log{"cram process", "s0 process", "s1 process", "cram partial 1..2", "eram count 5"}));
}

TEST_F(Drivers, SkipFlagStopsSettingsAndDataBlocksButNotArrays) {
  // Skipping CRAM drops its processing, skipping SECTOR_ARRAY has no effect on its sectors, and an
  // unknown name is accepted.
  gen->skip_block_processing("CRAM");
  gen->skip_block_processing("SECTOR_ARRAY");
  gen->skip_block_processing("NO_SUCH_BLOCK");
  EXPECT_TRUE(gen->do_all_blocks());
  EXPECT_EQ(log, (Log{"eram process", "s0 process", "s1 process"}));
}

TEST_F(Drivers, ResetReachesSectorBlocks) {
  TAVEX_IBLOCK* s0 = sub_gen(0)->get_block("CRAM", false);
  // The second process of the same block adds no log entry; after the reset the block processes
  // again, so the log holds two entries.
  ASSERT_TRUE(s0->process(true));
  ASSERT_TRUE(s0->process(true));
  gen->reset_all_blocks();
  ASSERT_TRUE(s0->process(true));
  EXPECT_EQ(log, (Log{"s0 process", "s0 process"}));
  // With no engine set anywhere, the call must finish without a fatal error.
  gen->register_all_blocks_2d_engine();  // no engines anywhere
}

TEST_F(Drivers, TextDumpOfEveryBlock) {
  ASSERT_TRUE(gen->do_all_blocks());
  const std::string path = dir + "dump.txt";
  // The longer file written first checks that the dump replaces the file instead of writing over
  // its start.
  write_file(path, std::string(1000, 'x'));  // an earlier, longer file is replaced
  gen->write_to_file(path, TAVEX_OUTPUT_HEX_TEXT);
  char crc_line[8];
  // The expected CRC comes from the test's own Modbus CRC over six bytes, printed like the other
  // lines as four upper-case hex digits.
  std::snprintf(crc_line, sizeof crc_line, "%04X\n", modbus_crc({0x01, 0, 0, 0, 0, 0}));
  // Each line is one 16-bit value, with the low half of each 32-bit word first and a block note
  // after a tab; for example the link word 4 prints as 0004 then 0000.
  const std::string expected = std::string() +
                               "C3C3\t// CB_HEADER1  - 8 Bytes\n"
                               "5AA5\n"
                               "0004\n"
                               "0000\n"
                               "0001\t// OPTION_BITS  - 8 Bytes\n"
                               "0000\n"
                               "0000\n" +
                               crc_line +
                               "0100\t// CRAM - Index 0 - 4 Bytes\n"
                               "0302\n"
                               "1110\t// CRAM - Index 1 - 4 Bytes\n"
                               "1312\n"
                               "0100\t// ERAM - Index 0 - 2 Bytes\n";
  EXPECT_EQ(read_file(path), expected);
}

TEST_F(Drivers, TextDumpIsHexTextOnly) {
  // Only the hex text format is accepted; the others fail before any file is created.
  EXPECT_FATAL(gen->write_to_file(dir + "b.txt", TAVEX_OUTPUT_BIT_TEXT), "Invalid output format");
  EXPECT_FATAL(gen->write_to_file(dir + "b.txt", TAVEX_OUTPUT_BINARY), "Invalid output format");
  EXPECT_FALSE(std::filesystem::exists(dir + "b.txt"));
}

// Runs write_to_file with the console logger on and returns what it printed.
std::string logged_write(TAVEX_GEN* gen, const std::string& path) {
  // Level 1 and a console check that always answers yes make the logger print to stdout, where the
  // capture collects it.
  set_util_debug_level(1);
  TAVEX_CONSOLE_CHECK previous = set_util_console_check([] { return true; });
  ::testing::internal::CaptureStdout();
  gen->write_to_file(path, TAVEX_OUTPUT_HEX_TEXT);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The previous console check and level 0 are restored so that later tests print nothing.
  set_util_console_check(previous);
  set_util_debug_level(0);
  return out;
}

TEST_F(Drivers, UnwritableDumpIsReportedWithItsPath) {
  ASSERT_TRUE(gen->do_all_blocks());
  // The directories on this path do not exist; the error must name the path, and no file may
  // appear.
  const std::string missing_dir = dir + "no/such/dir/dump.txt";
  std::string out = logged_write(gen.get(), missing_dir);
  EXPECT_NE(out.find("Error: "), std::string::npos) << out;
  EXPECT_NE(out.find(missing_dir), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(missing_dir));

  // A device that takes no data: the loss shows when the stream is flushed.
  if (std::filesystem::exists("/dev/full")) {
    // /dev/full opens but fails every write for lack of space, so the loss is only reported once
    // the stream is flushed.
    out = logged_write(gen.get(), "/dev/full");
    EXPECT_NE(out.find("Error: "), std::string::npos) << out;
    EXPECT_NE(out.find("/dev/full"), std::string::npos) << out;
  }
  // A file that was written reports nothing.
  EXPECT_EQ(logged_write(gen.get(), dir + "ok.txt"), "");
}

// Lists every entry under root relative to it, directories with a trailing slash and files
// followed by a space and their content, sorted by the set.
std::set<std::string> files_under(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    files.insert(entry.is_directory() ? rel + "/" : rel + " " + read_file(entry.path().string()));
  }
  return files;
}

TEST_F(Drivers, GoldenImageTree) {
  const std::string out = dir + "golden";
  // Each data block writes one image holding the recorder's "10\n", and each sector gets a
  // directory named with its X and Y; no image is expected for a settings block.
  gen->dump_expected_data(out);
  EXPECT_EQ(files_under(out),
            (std::set<std::string>{"CRAM.img 10\n", "ERAM.img 10\n", "SECTOR_ARRAYX0Y0/",
                                   "SECTOR_ARRAYX0Y0/CRAM.img 10\n", "SECTOR_ARRAYX1Y0/",
                                   "SECTOR_ARRAYX1Y0/CRAM.img 10\n"}));
  // The log of the first dump is kept to compare with a second dump to the same path plus a
  // trailing slash.
  const Log with_plain = log;
  log.clear();
  gen->dump_expected_data(out + "/");
  EXPECT_EQ(log, with_plain) << "a trailing separator names the same files";
  // The logged path has a single separator before the file name.
  EXPECT_EQ(log.front(), "cram golden " + out + "/CRAM.img");
}

TEST_F(Drivers, GoldenImageDirectoryThatCannotBeMade) {
  // A plain file stands where a directory is needed, so the subdirectory cannot be made.
  write_file(dir + "plain", "x");
  EXPECT_FATAL(gen->dump_expected_data(dir + "plain/sub"), "Invalid path for dumping golden image");
}

// The committed sample device: a 2 x 2 array of "cl" and "f1" sectors, two
// IO and two UIB elements, one of each type, two HNOC elements of the one
// HNOC type, and a row of three AIB elements.
TEST(SampleDevice, LoadsProcessesAndWritesItsOutputs) {
  // Clears the record of loaded description files, so loaded_paths holds only this generator's
  // loads.
  NPCF_DATA_SERVER::reset_load_records();
  std::unique_ptr<TAVEX_GEN> gen = new_generator();
  const std::string data = tavex_test::source_path("data/ddb/xr_fake/");
  gen->set_family_pcf(data + "xerith_family_npcf");
  gen->set_device_pcf(data + "xr_fake");
  ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE), TAVEX_NO_ERROR);
  // Column 0 holds the "cl" sectors, column 1 the "f1" ones.
  const char* types[] = {"cl", "cl", "f1", "f1"};  // (0,0), (0,1), (1,0), (1,1)
  // Family and device files come first, then for each sector its sector family file and its type's
  // device file, in the order of types.
  std::vector<std::string> expected = {data + "xerith_family_npcf", data + "xr_fake"};
  for (const char* type : types) {
    expected.push_back(data + "xerith_sector_family_npcf");
    expected.push_back(data + "xr_sector_" + type);
  }
  // hnoc_1 is listed twice because both HNOC elements are of the one HNOC type.
  for (const char* element : {"io_1", "io_2", "uib_1", "uib_2", "hnoc_1", "hnoc_1"}) {
    // The prefix runs up to and including the underscore: "io_1" gives "io_", so the family file
    // is "xerith_io_family_npcf".
    const std::string prefix(element, std::string(element).find('_') + 1);
    expected.push_back(data + "xerith_" + prefix + "family_npcf");
    expected.push_back(data + "xr_" + element);
  }
  // The elements of the "AIB_ARRAY" load files of the AIB type names.
  for (const char* type : {"1", "2", "3"}) {
    expected.push_back(data + "xerith_aib_family_npcf");
    expected.push_back(data + "aib_" + type);
  }
  EXPECT_EQ(gen_fixture::loaded_paths(), expected);
  for (DWORD x = 0; x < 2; ++x) {
    for (DWORD y = 0; y < 2; ++y) {
      TAVEX_IMBLOCK* sector = gen->get_meta_block("SECTOR_ARRAY", x, y);
      ASSERT_NE(sector, nullptr);
      EXPECT_NE(sector->get_generator()->get_block("CRAM", false), nullptr);
    }
  }
  EXPECT_TRUE(gen->do_all_blocks());
  const std::string out = tavex_test::scratch_dir();
  gen->write_to_file(out + "/dump.txt", TAVEX_OUTPUT_HEX_TEXT);
  // rfind at position 0 checks only that the dump begins with the CB_HEADER1 line.
  EXPECT_EQ(read_file(out + "/dump.txt").rfind("C3C3\t// CB_HEADER1", 0), 0u);
  // A golden directory is expected for each of the four sectors and for each IO and UIB element.
  gen->dump_expected_data(out + "/golden");
  for (const char* sector : {"X0Y0", "X0Y1", "X1Y0", "X1Y1"})
    EXPECT_TRUE(std::filesystem::is_directory(out + "/golden/SECTOR_ARRAY" + sector)) << sector;
  for (const char* element : {"IO_ARRAYX0Y0", "IO_ARRAYX1Y0", "UIB_ARRAYX0Y0", "UIB_ARRAYX1Y0"})
    EXPECT_TRUE(std::filesystem::is_directory(out + "/golden/" + element)) << element;
}

}  // namespace
