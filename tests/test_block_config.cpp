// Block configuration: lookups by type, parameter data by offset and name,
// and the named access of data and array blocks with its exact messages.
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_block_config.h"
#include "test_support.h"

namespace {

// Caller path passed to the named accessors. The reported file stem comes from this path, as the
// last test shows with a different one.
constexpr const char* kDblock = "pgm/tavex/tavex_dblock.cpp";

// CRAM_FRAME_COUNT of size 4 with data 7 at offset 0 and 9 at offset 2, a
// second CRAM_FRAME_COUNT that lookups must not reach, LSM_DELAY_WRITE with
// named data, and IP_INFO with 3 rows of 2.
struct CONFIG {
  // Declared size 4, so get_param_values returns four slots, with 0 at the two offsets that hold
  // no datum.
  NPCF_PARAMETER frames{NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT, 4};
  // Same type as frames and added after it. Lookups by type must return frames, so a wrong pick
  // shows up as values 100 to 500.
  NPCF_PARAMETER frames_again{NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT,
                              std::vector<DWORD>{100, 200, 300, 400, 500}};
  NPCF_PARAMETER delays{NPCF_BLOCK_CRAM, NPCF_PARAMETER_LSM_DELAY_WRITE, 2};
  // Given a size of 3, but no datum is added and no list is ensured, so the value accessors fail
  // at "data != nullptr".
  NPCF_PARAMETER no_data{NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_BIT_COUNT, 3};
  // Size 0, but with a data list ensured. A lookup with an unknown name reads 0, while an unnamed
  // request fails on the empty size.
  NPCF_PARAMETER empty{NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_ALGO, 0};
  // Width 2 over six values gives three rows: 1 2, 3 4, 5 6.
  NPCF_ARG ip_info{NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_INFO, 2, {1, 2, 3, 4, 5, 6}};
  NPCF_ARG ip_info_again{NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_INFO, 1, {9}};
  // Width 0 makes named_arg_width fail with "arg_width > 0".
  NPCF_ARG no_width{NPCF_BLOCK_CRAM, NPCF_ARGUMENT_BROW_SIZE, 0, {}};
  TAVEX_BLOCK_CONFIG cfg;

  CONFIG() {
    frames.add_datum(0, 7);
    frames.add_datum(2, 9);
    delays.add_datum(0, 16, "CRAM_INTER_FRAME_DELAY_CONFIG_xr");
    delays.add_datum(1, 64, "CRAM_INTER_ROW_DELAY_CONFIG_xr");
    empty.edit_data_list().ensure();
    // The configuration holds these objects by pointer (get_param returns &c.frames), so writes
    // through cfg change the CONFIG members themselves.
    for (NPCF_PARAMETER* p : {&frames, &frames_again, &delays, &no_data, &empty}) cfg.add_param(p);
    for (NPCF_ARG* a : {&ip_info, &ip_info_again, &no_width}) cfg.add_arg(a);
  }
};

TEST(BlockConfig, LookupsTakeTheFirstEntryOfAType) {
  CONFIG c;
  EXPECT_EQ(c.cfg.number_of_params(), 5u);
  EXPECT_EQ(c.cfg.number_of_args(), 3u);
  EXPECT_EQ(c.cfg.get_param(NPCF_PARAMETER_CRAM_FRAME_COUNT), &c.frames);
  EXPECT_EQ(c.cfg.get_arg(NPCF_ARGUMENT_IP_INFO), &c.ip_info);
  // A type never added gives null, and a size of 0, without an internal error.
  EXPECT_EQ(c.cfg.get_param(NPCF_PARAMETER_DRAS), nullptr);
  EXPECT_EQ(c.cfg.get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS), nullptr);
  EXPECT_EQ(c.cfg.get_param_size(NPCF_PARAMETER_CRAM_FRAME_COUNT), 4u);
  EXPECT_EQ(c.cfg.get_param_size(NPCF_PARAMETER_DRAS), 0u);
}

TEST(BlockConfig, ParameterDataByOffsetAndName) {
  CONFIG c;
  DWORD length = 0;
  // The returned array is owned by the caller and released with delete[]. length receives the
  // declared size, not the number of data.
  std::unique_ptr<DWORD[]> values(c.cfg.get_param_values(NPCF_PARAMETER_CRAM_FRAME_COUNT, length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(std::vector<DWORD>(values.get(), values.get() + 4), (std::vector<DWORD>{7, 0, 9, 0}));
  EXPECT_EQ(c.cfg.get_param_value(NPCF_PARAMETER_CRAM_FRAME_COUNT, 2u), 9u);
  EXPECT_EQ(c.cfg.get_param_value(NPCF_PARAMETER_CRAM_FRAME_COUNT, 1u), 0u);
  // The read that follows shows the write was dropped; it does not add a datum at that offset.
  c.cfg.set_param_value(NPCF_PARAMETER_CRAM_FRAME_COUNT, 1u, 55);  // no datum there
  EXPECT_EQ(c.cfg.get_param_value(NPCF_PARAMETER_CRAM_FRAME_COUNT, 1u), 0u);

  EXPECT_EQ(c.cfg.get_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE,
                                  std::string("CRAM_INTER_ROW_DELAY_CONFIG_xr")),
            64u);
  // An unknown datum name reads as 0 instead of failing.
  EXPECT_EQ(c.cfg.get_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE, std::string("NO_SUCH_DATUM")),
            0u);

  // Writes change the device-data object, so every configuration borrowing it sees them.
  TAVEX_BLOCK_CONFIG other;
  other.add_param(&c.delays);
  c.cfg.set_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE,
                        std::string("CRAM_INTER_FRAME_DELAY_CONFIG_xr"), 20);
  c.cfg.set_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE, 1u, 80);
  EXPECT_EQ(other.get_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE, 0u), 20u);
  EXPECT_EQ(other.get_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE, 1u), 80u);
}

TEST(BlockConfig, DirectAccessErrors) {
  CONFIG c;
  DWORD length = 0;
  EXPECT_FATAL(c.cfg.get_param_value(NPCF_PARAMETER_DRAS, 0u), "p != nullptr");
  EXPECT_FATAL(c.cfg.get_param_value(NPCF_PARAMETER_DRAS, std::string("X")), "p != nullptr");
  EXPECT_FATAL(c.cfg.get_param_values(NPCF_PARAMETER_DRAS, length), "p != nullptr");
  EXPECT_FATAL(c.cfg.set_param_value(NPCF_PARAMETER_DRAS, 0u, 1), "p != nullptr");
  EXPECT_FATAL(c.cfg.get_param_value(NPCF_PARAMETER_CRAM_BIT_COUNT, 0u), "data != nullptr");
  EXPECT_FATAL(c.cfg.get_param_values(NPCF_PARAMETER_CRAM_BIT_COUNT, length), "data != nullptr");
  EXPECT_FATAL(c.cfg.set_param_value(NPCF_PARAMETER_CRAM_BIT_COUNT, std::string("X"), 1),
               "data != nullptr");
  // An empty datum name is rejected on both the read and the write.
  EXPECT_FATAL(c.cfg.get_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE, std::string()),
               "!name.empty()");
  EXPECT_FATAL(c.cfg.set_param_value(NPCF_PARAMETER_LSM_DELAY_WRITE, std::string(), 1),
               "!name.empty()");

  // Declared size 2 with a datum at offset 2. The datum lies past the slots get_param_values
  // fills, which is the failure checked.
  NPCF_PARAMETER short_size(NPCF_BLOCK_CRAM, NPCF_PARAMETER_DRAS, 2);
  short_size.add_datum(2, 1);
  TAVEX_BLOCK_CONFIG cfg;
  cfg.add_param(&short_size);
  EXPECT_FATAL(cfg.get_param_values(NPCF_PARAMETER_DRAS, length), "(*it)->get_offset() < length");
}

TEST(BlockConfig, NamedAccessValues) {
  CONFIG c;
  // A known name with no entry in this configuration gives size 0 rather than an error.
  EXPECT_EQ(c.cfg.named_param_size("CRAM_FRAME_COUNT", kDblock), 4u);
  EXPECT_EQ(c.cfg.named_param_size("DRAS", kDblock), 0u);
  EXPECT_EQ(c.cfg.named_param_value("CRAM_FRAME_COUNT", 2u, kDblock), 9u);
  EXPECT_EQ(c.cfg.named_param_value("LSM_DELAY_WRITE",
                                    std::string("CRAM_INTER_FRAME_DELAY_CONFIG_xr"), kDblock),
            16u);
  // The size counts every value (3 rows of 2 give 6); the width is the row length.
  EXPECT_EQ(c.cfg.named_arg_size("IP_INFO", kDblock), 6u);
  EXPECT_EQ(c.cfg.named_arg_size("CRAM_SPARE_ROWS", kDblock), 0u);
  EXPECT_EQ(c.cfg.named_arg_width("IP_INFO", kDblock), 2u);
  EXPECT_EQ(c.cfg.named_arg_width("CRAM_SPARE_ROWS", kDblock), 0u);
  // Row 2, offset 1 is value index 2 * 2 + 1 = 5, which holds 6.
  EXPECT_EQ(c.cfg.named_arg_value("IP_INFO", 2, 1, TAVEX_BLOCK_CONFIG::DATA_BLOCK_MESSAGE, kDblock),
            6u);
}

TEST(BlockConfig, NamedAccessMessages) {
  CONFIG c;
  const auto data = TAVEX_BLOCK_CONFIG::DATA_BLOCK_MESSAGE;
  const auto array = TAVEX_BLOCK_CONFIG::ARRAY_BLOCK_MESSAGE;
  // Offset 4 equals the declared size 4, the first offset out of range. DRAS, absent from the
  // configuration, reports a range of 0.
  EXPECT_FATAL(c.cfg.named_param_value("CRAM_FRAME_COUNT", 4u, kDblock),
               "Parameter CRAM_FRAME_COUNT (5) index (4) out of range (4)");
  EXPECT_FATAL(c.cfg.named_param_value("DRAS", 0u, kDblock),
               "Parameter DRAS (20) index (0) out of range (0)");
  // Index 3 equals the row count and offset 2 equals the width; each alone is out of range, and
  // the message states both limits.
  EXPECT_FATAL(
      c.cfg.named_arg_value("IP_INFO", 3, 0, data, kDblock),
      "Invalid PCF argument access (IP_INFO): Index 3 (max size 3), Offset 0 (max size 2)");
  EXPECT_FATAL(
      c.cfg.named_arg_value("IP_INFO", 0, 2, data, kDblock),
      "Invalid PCF argument access (IP_INFO): Index 0 (max size 3), Offset 2 (max size 2)");
  EXPECT_FATAL(c.cfg.named_arg_value("CRAM_SPARE_ROWS", 0, 0, data, kDblock),
               "Invalid PCF argument access (CRAM_SPARE_ROWS): Index 0 (max size 0), Offset 0 "
               "(max size 0)");
  // With ARRAY_BLOCK_MESSAGE, the same bad index fails with a plain check instead of the
  // descriptive message.
  EXPECT_FATAL(c.cfg.named_arg_value("IP_INFO", 3, 0, array, kDblock),
               "index < uint_arg_list.size() && offset < arg_width");
  EXPECT_FATAL(c.cfg.named_arg_width("BROW_SIZE", kDblock), "arg_width > 0");

  // A datum request without a name on a parameter of no slots.
  EXPECT_FATAL(c.cfg.named_param_value("CRAM_ALGO", std::string(), kDblock),
               "Paramter CRAM_ALGO size is 0 but user expected non-empty return value with name "
               "()");
  // By datum name, an absent parameter fails at "p != nullptr", although by offset it gave a range
  // message.
  EXPECT_FATAL(c.cfg.named_param_value("DRAS", std::string("X"), kDblock), "p != nullptr");
  EXPECT_EQ(c.cfg.named_param_value("CRAM_ALGO", std::string("X"), kDblock), 0u);

  // An unknown name and an empty one fail the same way in each of the six named accessors.
  for (const char* bad : {"NO_SUCH_PARAMETER", ""}) {
    EXPECT_FATAL(c.cfg.named_param_size(bad, kDblock), "Unrecognized parameter name");
    EXPECT_FATAL(c.cfg.named_param_value(bad, 0u, kDblock), "Unrecognized parameter name");
    EXPECT_FATAL(c.cfg.named_param_value(bad, std::string("X"), kDblock),
                 "Unrecognized parameter name");
    EXPECT_FATAL(c.cfg.named_arg_size(bad, kDblock), "Unrecognized argument name");
    EXPECT_FATAL(c.cfg.named_arg_width(bad, kDblock), "Unrecognized argument name");
    EXPECT_FATAL(c.cfg.named_arg_value(bad, 0, 0, array, kDblock), "Unrecognized argument name");
  }
}

TEST(BlockConfig, NamedAccessErrorsNameTheCallingBlock) {
  CONFIG c;
  try {
    // Offset 9 is past size 4. The error carries the stem of the caller path given here, not
    // kDblock's, plus the module TAVEX.
    c.cfg.named_param_value("CRAM_FRAME_COUNT", 9u, "pgm/tavex/tavex_eblock.cpp");
    FAIL() << "expected an internal error";
  } catch (const MSG_FATAL_EXCEPTION& e) {
    EXPECT_EQ(e.info().file_stem, "tavex_eblock");
    EXPECT_EQ(e.info().module, "TAVEX");
  }
}

}  // namespace
