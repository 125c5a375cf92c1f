// Programming-data intake: blocks from the family descriptors, device
// parameters and arguments to their blocks, device option bits over the
// family defaults, the ".ddb" fallback, skips, and every fatal the files can cause.
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "gen_fixtures.h"

namespace {

using gen_fixture::block_bytes;
using gen_fixture::loaded_paths;
using tavex_test::modbus_crc;
using gen_fixture::new_generator;
using gen_fixture::write_file;

// Settings blocks, two data blocks of the dummy frame type, a padding block
// and an array block without "ARRAY_COUNT" (so no sectors).
const char kFamily[] = R"(family {
  family_type: "XERITH" data_width: 32
  block { type: "CB_HEADER1" is_static: true length_words: 2 crc: true
    constant { word: 0 value: 0x5AA5C3C3 } }
  block { type: "OPTION_BITS" is_static: true length_words: 2 crc: true
    dyn { type: "OPTION_BITS" bit_count: 64
      option { type: "STARTUP_CLOCK" bit_index: 0 size: 2 value: 1 }
      option { type: "POF_ID" bit_index: 8 size: 16 value: 0x1234 }
      option { type: "USERCODE" bit_index: 32 size: 32 value: 0xFFFFFFFF } } }
  block { type: "CRAM"
    frame { frame_type: "YV_ESRAM_BBUS" header_words: 1 core_words: 2 frame_mode: 6
            fill_ones: true }
    instruction { type: "WRITE_LAST_FRAME" opcode: 7 } }
  block { type: "ERAM" frame { frame_type: "WQ_ESRAM_BBUS" } }
  block { type: "PAD5" is_static: true length_words: 3 }
  block { type: "SECTOR_ARRAY" }
}
)";

// Device option bits replace POF_ID and USERCODE, keeping their family bit_index and size, while
// STARTUP_CLOCK keeps its family value; arguments are rows of `width` values, so CRAM_SPARE_ROWS
// [1, 2] with width 2 is one row whose offset 1 holds 2.
const char kDevice[] = R"(device {
  device_type: "XR_FAKE"
  parameter { block: "CRAM" type: "CRAM_FRAME_COUNT" values: [20] }
  parameter { block: "OPTION_BITS" type: "CRAM_ALGO" values: [1] }
  parameter { block: "SECTOR_ARRAY" type: "ARRAY_TYPE" values: [1, 2] }
  parameter { block: "ERAM" type: "ERAM_ROW_COUNT" values: [7] }
  argument { block: "CRAM" type: "CRAM_SPARE_ROWS" width: 2 values: [1, 2] }
  argument { block: "SECTOR_ARRAY" type: "CNOC_ADDRESSES" width: 3 values: [1, 2, 3] }
  argument { block: "OPTION_BITS" type: "BROW_SIZE" width: 1 values: [4] }
  option_bit { type: "POF_ID" bit_index: 8 size: 16 value: 0xBEEF }
  option_bit { type: "USERCODE" bit_index: 32 size: 32 value: 0x01020304 }
}
)";

// Each test gets its own scratch directory and a fresh generator; the load records are shared
// static state, so SetUp clears them before any test reads get_load_records.
struct Intake : ::testing::Test {
  std::string dir = tavex_test::scratch_dir();
  std::unique_ptr<TAVEX_GEN> gen = new_generator();

  void SetUp() override { NPCF_DATA_SERVER::reset_load_records(); }
  // Writes the two files with the ".ddb" extension; the generator names them without.
  void files(const std::string& family, const std::string& device) {
    write_file(dir + "/family.ddb", family);
    write_file(dir + "/device.ddb", device);
    // Both paths must be set before process_pcfs, which loads the family first and then the
    // device.
    gen->set_family_pcf(dir + "/family");
    gen->set_device_pcf(dir + "/device");
  }
  // All three flags false: the family file must exist on disk, and the load records show
  // host_lookup and, for the device load, skip_s4 false; NPCF_DEVICE_XR5 is the caller device type
  // stored in the device section.
  TAVEX_ERROR_CODE load() {
    return gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR5);
  }
  template <class T>
  T* block(const char* name) {
    // get_block(name, false) returns the registered block itself, not a copy; dynamic_cast gives
    // null when the block is of another kind, so a non-null result checks the kind as well.
    return dynamic_cast<T*>(gen->get_block(name, false));
  }
};

// Six descriptors give indices 0 to 5 in file order: static descriptors become settings blocks
// (TAVEX_SBLOCK), framed ones data blocks (TAVEX_DBLOCK) and SECTOR_ARRAY an array block
// (TAVEX_EBLOCK).
TEST_F(Intake, EachDescriptorBecomesABlockOfItsKindInOrder) {
  files(kFamily, kDevice);
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  EXPECT_EQ(gen->config_width(), 32u);
  EXPECT_EQ(gen->get_family_pcf_type(), NPCF_FAMILY_XERITH);

  const char* names[] = {"CB_HEADER1", "OPTION_BITS", "CRAM", "ERAM", "PAD5", "SECTOR_ARRAY"};
  ASSERT_EQ(gen->max_block_index(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gen->block_index(names[i]), i) << names[i];
  EXPECT_NE(block<TAVEX_SBLOCK>("CB_HEADER1"), nullptr);
  EXPECT_NE(block<TAVEX_SBLOCK>("PAD5"), nullptr);
  // PAD5 keeps its length_words of 3 here; only the jaxtor5 file pair stretches it to 31.
  EXPECT_EQ(block<TAVEX_SBLOCK>("PAD5")->get_length(), 3u);
  EXPECT_NE(block<TAVEX_EBLOCK>("SECTOR_ARRAY"), nullptr);

  auto* cram = block<TAVEX_DBLOCK>("CRAM");
  ASSERT_NE(cram, nullptr);
  ASSERT_NE(cram->frame_info(), nullptr);
  EXPECT_EQ(cram->frame_type(), NPCF_FRAME_YV_ESRAM_BBUS);
  EXPECT_EQ(cram->frame_info()->frame_mode, 6u);
  // The descriptor's fill_ones: true is read back as 1.
  EXPECT_EQ(cram->frame_info()->fill_ones, 1);
  EXPECT_EQ(cram->frame_info()->core_words, 2u);
  ASSERT_NE(cram->get_instruction(NPCF_INSTRUCTION_WRITE_LAST_FRAME), nullptr);
  EXPECT_EQ(cram->get_instruction(NPCF_INSTRUCTION_WRITE_LAST_FRAME)->get_opcode(), 7u);
  // Every data block has its frame manager, initialised.
  EXPECT_NE(cram->frame_mgr(), nullptr);
  EXPECT_NE(block<TAVEX_DBLOCK>("ERAM")->frame_mgr(), nullptr);

  // Parameters and arguments reach data and array blocks; settings blocks pass them over.
  EXPECT_EQ(cram->get_param_value("CRAM_FRAME_COUNT", DWORD{0}), 20u);
  // get_arg_value(name, row, offset): row 0, offset 1 of the values [1, 2] is 2.
  EXPECT_EQ(cram->get_arg_value("CRAM_SPARE_ROWS", 0, 1), 2u);
  // Only CRAM_FRAME_COUNT names CRAM; the CRAM_SPARE_ROWS argument is not counted among the
  // params.
  EXPECT_EQ(cram->block_config()->number_of_params(), 1u);
  EXPECT_EQ(block<TAVEX_DBLOCK>("ERAM")->get_param_value("ERAM_ROW_COUNT", DWORD{0}), 7u);
  auto* array = block<TAVEX_EBLOCK>("SECTOR_ARRAY");
  // The second argument selects the value index: ARRAY_TYPE [1, 2] at index 1 gives 2, just as
  // DWORD{0} above picks the first value.
  EXPECT_EQ(array->get_param_value("ARRAY_TYPE", DWORD{1}), 2u);
  EXPECT_EQ(array->get_arg_value("CNOC_ADDRESSES", 0, 2), 3u);
  EXPECT_EQ(array->sector_count(), 0u) << "no ARRAY_COUNT, no sectors";

  // The caller's device type goes into the device section.
  EXPECT_EQ(gen->get_device_pcf_info()->get_device_info()->get_caller_device_type(),
            NPCF_DEVICE_XR5);
  // Exactly two loads, family then device; an array block without ARRAY_COUNT adds no sector
  // loads.
  const auto& loads = NPCF_DATA_SERVER::get_load_records();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_FALSE(loads[0].host_lookup);
  EXPECT_FALSE(loads[1].skip_s4);
}

TEST_F(Intake, FamilyFileIsFoundWithOrWithoutTheDdbExtension) {
  struct CASE {
    const char* written;  // file name on disk, or null
    TAVEX_ERROR_CODE code;
  } cases[] = {
      {"family.ddb", TAVEX_NO_ERROR},
      {"family", TAVEX_NO_ERROR},
      {nullptr, TAVEX_ERROR_NO_FAMILY_PCF},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.written ? c.written : "(none)");
    const std::string case_dir = tavex_test::scratch_dir();
    // A null name writes no family file, so only the device file is on disk.
    if (c.written) write_file(case_dir + "/" + c.written, kFamily);
    write_file(case_dir + "/device.ddb", kDevice);
    // The fixture's SetUp clears the records once, so each case clears them again before its own
    // loads.
    NPCF_DATA_SERVER::reset_load_records();
    auto g = new_generator();
    g->set_family_pcf(case_dir + "/family");
    g->set_device_pcf(case_dir + "/device");
    EXPECT_EQ(g->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE), c.code);
    if (c.code == TAVEX_NO_ERROR) {
      // The load names the path as set; the loader resolves the extension.
      EXPECT_EQ(loaded_paths(),
                (std::vector<std::string>{case_dir + "/family", case_dir + "/device"}));
    } else {
      // A missing family file returns the code before any load, even though the device file
      // exists, and leaves no blocks and no device section.
      EXPECT_TRUE(loaded_paths().empty());
      EXPECT_EQ(g->max_block_index(), 0);
      EXPECT_EQ(g->get_device_pcf_info(), nullptr);
    }
  }
}

TEST_F(Intake, HostLookupSkipsTheExistenceCheckAndPassesItsFlags) {
  files(kFamily, kDevice);
  ASSERT_EQ(gen->process_pcfs(true, true, true, nullptr, NPCF_DEVICE_XR_FAKE), TAVEX_NO_ERROR);
  const auto& loads = NPCF_DATA_SERVER::get_load_records();
  ASSERT_EQ(loads.size(), 2u);
  // The family and the device load both carry all three flags.
  for (const auto& load : loads) {
    EXPECT_TRUE(load.host_lookup);
    EXPECT_TRUE(load.lookup_option);
    EXPECT_TRUE(load.skip_s4);  // the family load always passes true; the device gets fake_s4
  }
  // With host lookup a missing family file is not a result but a fatal load.
  auto other = new_generator();
  other->set_family_pcf(dir + "/missing");
  // The device path is never set; the run ends at the family load.
  EXPECT_FATAL(other->process_pcfs(true, false, false, nullptr, 0), "Invalid family pcf file");
}

TEST_F(Intake, SkippedBlockTypeGetsNoBlockAndItsParametersAreDropped) {
  files(kFamily, kDevice);
  // skip_block is indexed by block type and only takes effect if set before process_pcfs.
  gen->get_mgr_param()->skip_block[NPCF_BLOCK_CRAM] = 1;
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  EXPECT_EQ(gen->get_block("CRAM", false), nullptr);
  EXPECT_EQ(gen->block_index("CRAM"), -1);
  // Skipping CRAM renumbers what follows: ERAM moves from index 3 to 2, and the count drops from 6
  // to 5.
  EXPECT_EQ(gen->max_block_index(), 5);
  EXPECT_EQ(gen->block_index("ERAM"), 2);
  // Set after the intake, the option removes nothing.
  gen->get_mgr_param()->skip_block[NPCF_BLOCK_ERAM] = 1;
  EXPECT_NE(gen->get_block("ERAM", false), nullptr);
}

TEST_F(Intake, SecondDescriptorOfATypeIsABlockButNotRegistered) {
  std::string family = kFamily;
  // Replacing the last '}', which closes the family, appends a second CRAM descriptor as the
  // seventh block.
  family.replace(family.rfind('}'), 1,
                 R"(block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } } })");
  files(family, kDevice);
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  ASSERT_EQ(gen->max_block_index(), 7);
  auto* first = dynamic_cast<TAVEX_DBLOCK*>(gen->get_block_by_index(2));
  auto* second = dynamic_cast<TAVEX_DBLOCK*>(gen->get_block_by_index(6));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Lookup by type or by name finds only the first CRAM at index 2; the second is reachable only
  // by its index, 6.
  EXPECT_EQ(gen->get_block(NPCF_BLOCK_CRAM, false), first);
  EXPECT_EQ(gen->block_index("CRAM"), 2);
  EXPECT_EQ(first->block_config()->number_of_params(), 1u);
  EXPECT_EQ(first->block_config()->number_of_args(), 1u);
  // Device parameters and arguments go only to the registered block, so the second CRAM gets none.
  EXPECT_EQ(second->block_config()->number_of_params(), 0u);
  EXPECT_EQ(second->block_config()->number_of_args(), 0u);
  // Both are processed.
  std::vector<std::string> log;
  // record installs its manager through the name "CRAM", which reaches only the first block, so
  // the second is given its manager directly.
  gen_fixture::record(gen.get(), "CRAM", &log, "first");
  auto* m2 = new gen_fixture::RECORDING_MGR(&log, "second");
  second->test_set_frame_mgr(m2);
  EXPECT_TRUE(gen->do_all_blocks());
  EXPECT_EQ(log, (std::vector<std::string>{"first process", "second process"}));
}

TEST_F(Intake, DeviceOptionBitsReplaceTheFamilyDefaults) {
  files(kFamily, kDevice);
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  TAVEX_IBLOCK* ob = gen->get_block("OPTION_BITS", false);
  // process(false) builds the block's bytes from the option fields before block_bytes reads them.
  ASSERT_TRUE(ob->process(false));
  // STARTUP_CLOCK 1 at bit 0 (family), POF_ID 0xBEEF at bit 8 and USERCODE
  // 0x01020304 at bit 32 (device); then the CRC-16 of image and zero filler.
  const std::vector<BYTE> image = {0x01, 0xEF, 0xBE, 0x00, 0x04, 0x03, 0x02, 0x01};
  std::vector<BYTE> crc_input = image;
  crc_input.insert(crc_input.end(), {0x00, 0x00});
  // The CRC covers all ten bytes, the two filler bytes included, and is stored low byte first.
  const WORD crc = modbus_crc(crc_input);
  std::vector<BYTE> expected = image;
  expected.insert(expected.end(),
                  {0x00, 0x00, static_cast<BYTE>(crc & 0xFF), static_cast<BYTE>(crc >> 8)});
  EXPECT_EQ(block_bytes(ob), expected);
  // The family record itself now holds the device value.
  DWORD bits = 0;
  const BYTE* pof =
      static_cast<TAVEX_SBLOCK*>(ob)->get_ob_data_by_name("POF_ID", "OPTION_BITS")->get_data(bits);
  ASSERT_EQ(bits, 16u);
  EXPECT_EQ(pof[0] | pof[1] << 8, 0xBEEF);
}

TEST_F(Intake, PaddingBlockIsThirtyOneWordsOnlyForTheJaxtorFivePair) {
  struct CASE {
    const char* family_name;
    const char* device_name;
    DWORD words;
  } cases[] = {
      {"jaxtor_family", "jaxtor5_dev", 31},
      {"jaxtor_family", "jaxtor_dev", 3},
      {"other_family", "jaxtor5_dev", 3},
      {"Jaxtor_family", "jaxtor5_dev", 3},  // the match is case-sensitive
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.family_name) + " " + c.device_name);
    const std::string case_dir = tavex_test::scratch_dir();
    // Each case writes files under its own names, because the 31-word padding depends on the
    // family and device file names.
    write_file(case_dir + "/" + c.family_name + ".ddb", kFamily);
    write_file(case_dir + "/" + c.device_name + ".ddb", kDevice);
    auto g = new_generator();
    g->set_family_pcf(case_dir + "/" + c.family_name);
    g->set_device_pcf(case_dir + "/" + c.device_name);
    ASSERT_EQ(g->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
    auto* pad = dynamic_cast<TAVEX_SBLOCK*>(g->get_block("PAD5", false));
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->get_length(), c.words);
    // The block size is counted in bytes, four per 32-bit word: 31 words give 124 bytes.
    EXPECT_EQ(pad->get_block_size(), c.words * 4);
  }
}

// Replaces the first occurrence of `from` in `text`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // If `from` is absent the text comes back unchanged, so this expectation reports the bad
  // pattern.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(Intake, InconsistentFilesEndTheRunWithTheirMessage) {
  // This device has an argument but no parameter at all, which is what the parameter_list
  // assertion catches.
  const std::string device_without_params =
      R"(device { device_type: "XR_FAKE" argument { block: "CRAM" type: "BROW_SIZE" width: 1 } })";
  struct CASE {
    std::string family;
    std::string device;
    const char* message;
  } cases[] = {
      {"family { this is not a family", kDevice, "Invalid family pcf file"},
      {kDevice, kDevice, "Invalid family info section"},
      {with(kFamily, "data_width: 32", "data_width: 0"), kDevice,
       "Invalid configuration data width"},
      {with(kFamily, "\"XERITH\"", "\"27\""), kDevice, "f_type != NPCF_FAMILY_UNKNOWN"},
      {with(kFamily, "\"PAD5\"", "\"102\""), kDevice, "block_type_val < NPCF_BLOCK_MAX"},
      {with(kFamily, "instruction { type: \"WRITE_LAST_FRAME\" opcode: 7 }",
            "instruction { type: \"CONFIG_DONE\" } instruction { type: \"CONFIG_DONE\" }"),
       kDevice,
       "type < NPCF_INSTRUCTION_MAX && instruction != nullptr && "
       "m_instructions[static_cast<DWORD>(type)] == nullptr"},
      {kFamily, "device {", "Invalid device pcf file"},
      {kFamily, kFamily, "Invalid device info section"},
      {kFamily, device_without_params, "parameter_list != nullptr && parameter_list->size() > 0"},
      {kFamily, with(kDevice, "block: \"ERAM\"", "block: \"102\""), "btype < NPCF_BLOCK_MAX"},
      {kFamily, with(kDevice, "block: \"ERAM\"", "block: \"0\""),
       "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, btype, &block_name)"},
      {kFamily,
       with(kDevice, "block: \"OPTION_BITS\" type: \"BROW_SIZE\"",
            "block: \"102\" type: \"BROW_SIZE\""),
       "btype < static_cast<NPCF_BLOCK_TYPE>(NPCF_BLOCK_MAX)"},
      {kFamily, with(kDevice, "type: \"POF_ID\" bit_index: 8", "type: \"POF_ID\" bit_index: 9"),
       "Cannot match device option bits with family option bits"},
      {kFamily, with(kDevice, "value: 0xBEEF", "value: 0xEF length: 8"),
       "dev_length == family_length"},
  };
  // Each case gets a fresh directory and generator, so no case sees another case's files or
  // blocks.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string case_dir = tavex_test::scratch_dir();
    write_file(case_dir + "/family.ddb", c.family);
    write_file(case_dir + "/device.ddb", c.device);
    // A file that does not load is still found: the check only looks for the file.
    auto g = new_generator();
    g->set_family_pcf(case_dir + "/family");
    g->set_device_pcf(case_dir + "/device");
    // EXPECT_FATAL expects the run to end with a message that contains c.message.
    EXPECT_FATAL(g->process_pcfs(false, false, false, nullptr, 0), c.message);
    // What was built so far is released with the generator (LeakSanitizer).
  }
}

// Each of the three sizes is the allocation size of one block kind, so each pass makes one kind of
// block fail to allocate.
TEST_F(Intake, ABlockThatCannotBeAllocatedIsInternalError) {
  for (size_t bytes : {sizeof(TAVEX_SBLOCK), sizeof(TAVEX_DBLOCK), sizeof(TAVEX_EBLOCK)}) {
    SCOPED_TRACE(bytes);
    auto g = new_generator();
    write_file(dir + "/family.ddb", kFamily);
    write_file(dir + "/device.ddb", kDevice);
    g->set_family_pcf(dir + "/family");
    g->set_device_pcf(dir + "/device");
    // Armed only after the paths are set; refused() == 1 shows exactly one allocation of that size
    // was turned down.
    tavex_test::FAIL_NOTHROW_NEW fail(bytes);
    EXPECT_FATAL_AT(g->process_pcfs(false, false, false, nullptr, 0), "new_block != nullptr",
                    "tavex_base");
    EXPECT_EQ(fail.refused(), 1);
  }
}

TEST_F(Intake, ASecondIntakeIsAnError) {
  files(kFamily, kDevice);
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  // The first intake left the family section set, so a second one fails its null check.
  EXPECT_FATAL(load(), "m_family_pcf_info == nullptr");
}

TEST_F(Intake, OnlySettingsBlocksCanBeCloned) {
  files(kFamily, kDevice);
  ASSERT_EQ(load(), TAVEX_NO_ERROR);
  // With true the generator returns a new copy that the caller owns, so the unique_ptr deletes it.
  std::unique_ptr<TAVEX_IBLOCK> copy(gen->get_block("OPTION_BITS", true));
  EXPECT_NE(copy.get(), gen->get_block("OPTION_BITS", false));
  // An unknown name gives null rather than a fatal; asking to clone a data or array block is
  // fatal.
  EXPECT_EQ(gen->get_block("NO_SUCH_BLOCK", true), nullptr);
  EXPECT_FATAL(gen->get_block("CRAM", true), "sblock != nullptr");
  EXPECT_FATAL(gen->get_block("SECTOR_ARRAY", true), "sblock != nullptr");
}

}  // namespace
