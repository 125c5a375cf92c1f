// Name/value look-ups, argument row views and spare rows of NPCF_MANAGER.
#include <string>
#include <vector>

#include "npcf.h"
#include "test_support.h"

namespace {

// The nine kinds, in the same order as the expected counts in EveryEntryRoundTrips; both tests
// walk this array.
const NPCF_ENUM_KIND kAllKinds[] = {
    NPCF_ENUM_TYPE_FAMILY,    NPCF_ENUM_TYPE_DEVICE,      NPCF_ENUM_TYPE_BLOCK,
    NPCF_ENUM_TYPE_DYN_DATA,  NPCF_ENUM_TYPE_OB_DATA,     NPCF_ENUM_TYPE_FRAME,
    NPCF_ENUM_TYPE_PARAMETER, NPCF_ENUM_TYPE_INSTRUCTION, NPCF_ENUM_TYPE_ARGUMENT};

// For each kind, every value from 1 up to one less than the count maps to a name, and that name
// maps back to the same value. Value 0 is skipped because it has no name.
TEST(NpcfManagerNames, EveryEntryRoundTrips) {
  // Expected get_type_count per kind, in step with kAllKinds. The count is one past the last named
  // value, so 27 for the family kind means values 1 through 26 are checked.
  const DWORD counts[] = {27, 77, 102, 36, 454, 28, 89, 17, 55};
  int index = 0;
  for (NPCF_ENUM_KIND kind : kAllKinds) {
    const DWORD count = NPCF_MANAGER::get_type_count(kind);
    EXPECT_EQ(count, counts[index++]) << "kind " << kind;
    for (DWORD v = 1; v < count; ++v) {
      std::string name;
      // This starts true, so the EXPECT_FALSE below proves the look-up writes the flag.
      bool flag = true;
      ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(kind, v, &name, &flag));
      EXPECT_FALSE(flag);
      // A marker value, so a look-up that succeeded without writing would fail the comparison.
      DWORD back = 0xDEAD;
      ASSERT_TRUE(NPCF_MANAGER::check_type_name_supported(kind, name, &back)) << name;
      EXPECT_EQ(back, v) << name;
    }
  }
}

// Refused values and names must return false and leave their output untouched; the markers set
// here prove that after all the calls.
TEST(NpcfManagerNames, UnnamedAndUnknownAreNotSupported) {
  for (NPCF_ENUM_KIND kind : kAllKinds) {
    std::string name = "untouched";
    DWORD value = 0xDEAD;
    EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(kind, 0, &name));
    EXPECT_FALSE(
        NPCF_MANAGER::check_type_enum_supported(kind, NPCF_MANAGER::get_type_count(kind), &name));
    EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(kind, 0xFFFFFFFFu, &name));
    EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(kind, "", &value));
    EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(kind, "NO_SUCH_NAME", &value));
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(value, 0xDEADu);
  }
  DWORD value = 0;
  // Name look-up is exact: a lower-case spelling, or one with a trailing space, is not accepted.
  EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, "cram", &value));
  EXPECT_FALSE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, "CRAM ", &value));
  // The unknown sentinels have no name.
  EXPECT_FALSE(
      NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DEVICE, NPCF_DEVICE_UNKNOWN, nullptr));
  EXPECT_FALSE(
      NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_FAMILY, NPCF_FAMILY_UNKNOWN, nullptr));
  EXPECT_FALSE(NPCF_MANAGER::check_type_enum_supported(static_cast<NPCF_ENUM_KIND>(9), 1, nullptr));
}

// Enumerators carry the value of the name they spell.
TEST(NpcfManagerNames, EnumeratorsMatchTheirNames) {
  struct CASE {
    NPCF_ENUM_KIND kind;
    DWORD value;
    const char* name;
  };
  // Each of the nine kinds appears at least once.
  const CASE cases[] = {
      {NPCF_ENUM_TYPE_BLOCK, NPCF_BLOCK_PAD5, "PAD5"},
      {NPCF_ENUM_TYPE_BLOCK, NPCF_BLOCK_ERAM, "ERAM"},
      {NPCF_ENUM_TYPE_BLOCK, NPCF_BLOCK_BRAM, "BRAM"},
      {NPCF_ENUM_TYPE_BLOCK, NPCF_BLOCK_XCVR, "XCVR"},
      {NPCF_ENUM_TYPE_PARAMETER, NPCF_PARAMETER_DRAS_ORDER, "DRAS_ORDER"},
      {NPCF_ENUM_TYPE_PARAMETER, NPCF_PARAMETER_ERAM_ROW_COUNT, "ERAM_ROW_COUNT"},
      {NPCF_ENUM_TYPE_ARGUMENT, NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP, "S4_RBF_TO_SOF_MAP"},
      {NPCF_ENUM_TYPE_ARGUMENT, NPCF_ARGUMENT_ERAM_SPARE_ROWS, "ERAM_SPARE_ROWS"},
      {NPCF_ENUM_TYPE_FRAME, NPCF_FRAME_XR_HNOC_AXI4LITE, "XR_HNOC_AXI4LITE"},
      {NPCF_ENUM_TYPE_INSTRUCTION, NPCF_INSTRUCTION_DEFAULT_S4_FRAME, "DEFAULT_S4_FRAME"},
      {NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, "OPTION_BITS"},
      {NPCF_ENUM_TYPE_OB_DATA, NPCF_OB_DATA_CNOC_HDR_SRC, "CNOC_HDR_SRC"},
      {NPCF_ENUM_TYPE_OB_DATA, NPCF_OB_DATA_OB_RESERVED_445, "OB_RESERVED_445"},
      {NPCF_ENUM_TYPE_DEVICE, NPCF_DEVICE_XR_MINIMINICHIP, "XR_MINIMINICHIP"},
      {NPCF_ENUM_TYPE_FAMILY, NPCF_FAMILY_YVENNA_SECTOR, "YVENNA_SECTOR"},
  };
  for (const CASE& c : cases) {
    DWORD value = 0;
    EXPECT_TRUE(NPCF_MANAGER::check_type_name_supported(c.kind, c.name, &value));
    EXPECT_EQ(value, c.value) << c.name;
  }
  // Pinning raw values catches renumbering; 453 is the last value of the data kind whose count is
  // 454.
  EXPECT_EQ(NPCF_OB_DATA_OB_RESERVED_445, 445u);
  EXPECT_EQ(NPCF_OB_DATA_HPS_CORE, 453u);
}

// Row views are pointer lists into the argument's tables, and asking again returns the very same
// pointers.
TEST(NpcfManagerRows, ViewsAreBuiltOnceAndStable) {
  // Six values at width 3 make two rows: {1, 2, 3} and {0x104, 5, 0xFFFFFFFF}.
  NPCF_ARG u32(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_INFO, 3, {1, 2, 3, 0x104, 5, 0xFFFFFFFF});
  DWORD width = 0;
  std::vector<const DWORD*> rows = NPCF_MANAGER::get_uint_arg_list(&u32, width);
  ASSERT_EQ(width, 3u);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], 0x104u);
  EXPECT_EQ(rows[1][2], 0xFFFFFFFFu);
  EXPECT_EQ(rows[1], rows[0] + 3);  // one row after the other
  EXPECT_EQ(NPCF_MANAGER::get_uint_arg_list(&u32, width), rows);

  // The byte view of a 32-bit table keeps each value's low byte, so 0x104 reads as 0x04 and
  // 0xFFFFFFFF as 0xFF.
  std::vector<const BYTE*> bytes = NPCF_MANAGER::get_byte_arg_list(&u32, width);
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[1][0], 0x04);  // a 32-bit table narrowed to its low bytes
  EXPECT_EQ(bytes[1][2], 0xFF);
  EXPECT_EQ(NPCF_MANAGER::get_byte_arg_list(&u32, width), bytes);
  // Reading one view never moves the other.
  EXPECT_EQ(NPCF_MANAGER::get_uint_arg_list(&u32, width), rows);

  // An 8-bit table keeps only the low byte. So 0x1FF becomes 0xFF, and the 32-bit view cannot
  // recover the lost bit.
  NPCF_ARG u8(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_DRA_S4_INFO, 2, {0x1FF, 7}, NPCF_ARG::U8);
  EXPECT_EQ(NPCF_MANAGER::get_byte_arg_list(&u8, width)[0][0], 0xFF);
  EXPECT_EQ(NPCF_MANAGER::get_uint_arg_list(&u8, width)[0][0], 0xFFu);  // widened
  EXPECT_EQ(NPCF_MANAGER::get_uint_arg_list(&u8, width)[0][1], 7u);
}

// A null argument yields no rows and sets width to 0. An argument with a width but no values
// yields no rows and reports its width.
TEST(NpcfManagerRows, NullAndRowlessArguments) {
  // Width is set to 99 before each call, so the checks show it is written rather than left as it
  // was.
  DWORD width = 99;
  EXPECT_TRUE(NPCF_MANAGER::get_uint_arg_list(nullptr, width).empty());
  EXPECT_EQ(width, 0u);
  width = 99;
  EXPECT_TRUE(NPCF_MANAGER::get_byte_arg_list(nullptr, width).empty());
  EXPECT_EQ(width, 0u);

  NPCF_ARG width_only(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_BROW_SIZE, 1, {});
  EXPECT_TRUE(NPCF_MANAGER::get_uint_arg_list(&width_only, width).empty());
  EXPECT_EQ(width, 1u);
  NPCF_ARG width_zero(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_BROW_SIZE, 0, {});
  EXPECT_TRUE(NPCF_MANAGER::get_uint_arg_list(&width_zero, width).empty());
  EXPECT_EQ(width, 0u);

  // The value count must divide evenly by a nonzero width: three values at width 2 stop
  // construction with this check.
  EXPECT_FATAL(NPCF_ARG(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_INFO, 2, {1, 2, 3}),
               "width == 0 || m_u32.size() % width == 0");
}

// Each row is an inclusive (first, last) range. The total is the sum of last - first + 1 over all
// rows, and location i is first / (last - first + 1) of row i. For example, {16, 19} has length 4
// and 16 / 4 = 4; {20, 23} gives 20 / 4 = 5.
TEST(NpcfManagerSpareRows, RangeFormulas) {
  struct CASE {
    std::vector<DWORD> ranges;
    DWORD total;
    std::vector<DWORD> locations;
  };
  const CASE cases[] = {
      // One spare IP row of 4 frames at frames 16..19: row 4.
      {{16, 19}, 4, {4}},
      // One spare row at row 1 with 10 frames per row.
      {{10, 19}, 10, {1}},
      // Two spare rows (CRAM_ALGO 5) of 4 frames: rows 0 and 5.
      {{0, 3, 20, 23}, 8, {0, 5}},
      // ERAM: two spare rows at the bottom; single-row ranges.
      {{0, 1}, 2, {0}},
      {{7, 7, 9, 9}, 2, {7, 9}},
  };
  for (const CASE& c : cases) {
    NPCF_ARG arg(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SPARE_ROWS, 2, c.ranges);
    EXPECT_EQ(NPCF_MANAGER::get_total_spare_rows(&arg), c.total);
    for (size_t i = 0; i < c.locations.size(); ++i) {
      EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(&arg, static_cast<DWORD>(i)), c.locations[i]);
    }
    // An index equal to the number of ranges is past the end and gives 0xFFFFFFFF.
    EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(&arg, static_cast<DWORD>(c.locations.size())),
              0xFFFFFFFFu);
  }
  // A null argument counts no spare rows and has no location.
  EXPECT_EQ(NPCF_MANAGER::get_total_spare_rows(nullptr), 0u);
  EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(nullptr, 0), 0xFFFFFFFFu);
  NPCF_ARG none(NPCF_BLOCK_ERAM, NPCF_ARGUMENT_ERAM_SPARE_ROWS, 2, {});
  EXPECT_EQ(NPCF_MANAGER::get_total_spare_rows(&none), 0u);

  // Ranges built in code are not checked on the way in; a reversed one is
  // caught where it is read rather than counted as a huge length.
  NPCF_ARG reversed(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SPARE_ROWS, 2, {5, 4});
  EXPECT_FATAL(NPCF_MANAGER::get_total_spare_rows(&reversed), "spare row range last >= first");
  // The widest range does not overflow the 32-bit length.
  NPCF_ARG all(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SPARE_ROWS, 2, {0, 0xFFFFFFFEu});
  // {0, 0xFFFFFFFE} has length 0xFFFFFFFE - 0 + 1 = 0xFFFFFFFF, the largest total that fits.
  EXPECT_EQ(NPCF_MANAGER::get_total_spare_rows(&all), 0xFFFFFFFFu);
  NPCF_ARG too_many(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SPARE_ROWS, 2, {0, 0xFFFFFFFFu});
  // {0, 0xFFFFFFFF} would be 2^32 rows, one more than fits, so the count stops with this check.
  EXPECT_FATAL(NPCF_MANAGER::get_total_spare_rows(&too_many), "total spare rows <= 0xFFFFFFFF");
}

}  // namespace
