// The module's name tables against the fixed names of the vocabulary.
#include <set>
#include <string>
#include <utility>

#include "npcf.h"
#include "tavex_names.h"
#include "test_support.h"

namespace {

// One expected entry: a table, its size, an index into it and the name that must sit there. The
// size travels with the entry so the index can be bounds-checked before the read.
struct FIXED_NAME {
  const char* const* table;
  DWORD size;
  DWORD index;
  const char* name;
};

// Pins names at chosen indices of each module table. An entry inserted or removed before one of
// these indices shifts it and fails here.
TEST(NameTables, FixedEntries) {
  const FIXED_NAME cases[] = {
      {s_block_type_names, s_block_type_names_size, 1, "UNDEFINED"},
      {s_block_type_names, s_block_type_names_size, 2, "DUMMY1"},
      {s_block_type_names, s_block_type_names_size, 5, "CB_HEADER1"},
      {s_block_type_names, s_block_type_names_size, 26, "PAD5"},
      {s_block_type_names, s_block_type_names_size, 37, "CRAM"},
      {s_block_type_names, s_block_type_names_size, 41, "SECTOR_ARRAY"},
      {s_block_type_names, s_block_type_names_size, 101, "IO_AHB"},
      {s_parameter_names, s_parameter_names_size, 1, "DUMMY1"},
      {s_parameter_names, s_parameter_names_size, 4, "ENABLE_TAVEX"},
      {s_parameter_names, s_parameter_names_size, 25, "CRAM_ALGO"},
      {s_parameter_names, s_parameter_names_size, 82, "GZIP_CORVANE_LITERALS"},
      {s_parameter_names, s_parameter_names_size, 83, "GZIP_CORVANE_LITERALS_CRAM"},
      {s_parameter_names, s_parameter_names_size, 88, "RIF_ROWS_AWAY_BITS"},
      {s_argument_names, s_argument_names_size, 4, "CRAM_SPARE_ROWS"},
      {s_argument_names, s_argument_names_size, 29, "IP_INFO"},
      {s_argument_names, s_argument_names_size, 54, "S4_SW_MASK"},
      {s_frame_type_names, s_frame_type_names_size, 4, "IOCSR"},
      {s_frame_type_names, s_frame_type_names_size, 10, "XR_CRAM"},
      {s_frame_type_names, s_frame_type_names_size, 27, "WQ_ESRAM_BBUS"},
      {s_instruction_names, s_instruction_names_size, 4, "ASSERT_ARIN"},
      {s_instruction_names, s_instruction_names_size, 16, "ERAM_SIZE"},
      {s_dyn_data_names, s_dyn_data_names_size, 10, "OPTION_BITS"},
      {s_dyn_data_names, s_dyn_data_names_size, 35, "SECTOR_GROUP_HALF"},
      {s_ob_data_names, s_ob_data_names_size, 4, "RESERVED_AS_HIGH"},
      {s_ob_data_names, s_ob_data_names_size, 86, "CFG_WRITE_NWB_CNT"},
      {s_ob_data_names, s_ob_data_names_size, 271, "EN_EC_GEN"},
      {s_ob_data_names, s_ob_data_names_size, 375, "CNT_HDR_RSVD"},
      {s_ob_data_names, s_ob_data_names_size, 444, "ENABLE_ALIASL1_KEY"},
      {s_ob_data_names, s_ob_data_names_size, 446, "ATO_RESPONSE_ENABLE"},
      {s_ob_data_names, s_ob_data_names_size, 453, "HPS_CORE"},
      {s_device_names, s_device_names_size, 3, "DUMMY3"},
      {s_device_names, s_device_names_size, 38, "XR_FAKE"},
      {s_device_names, s_device_names_size, 41, "XR_MINICHIP"},
      {s_device_names, s_device_names_size, 53, "XR_MINIMINICHIP"},
      {s_device_names, s_device_names_size, 63, "XR5"},
      {s_device_names, s_device_names_size, 64, "YV6"},
      {s_family_names, s_family_names_size, 10, "XERITH"},
      {s_family_names, s_family_names_size, 11, "XERITH_SECTOR"},
      {s_family_names, s_family_names_size, 16, "YVENNA"},
      {s_family_names, s_family_names_size, 17, "YVENNA_SECTOR"},
      {s_family_names, s_family_names_size, 22, "WOLQEN"},
      {s_family_names, s_family_names_size, 23, "WOLQEN_SECTOR"},
  };
  for (const FIXED_NAME& c : cases) {
    // The ASSERT ends this test before an out-of-range read if a table has shrunk below a listed
    // index.
    ASSERT_LT(c.index, c.size) << c.name;
    EXPECT_STREQ(c.table[c.index], c.name) << "index " << c.index;
  }
}

TEST(NameTables, SizesAndUnnamedFirstEntry) {
  // Each table is paired with its expected entry count. The loop below uses these literal counts,
  // not the exported size variables.
  const std::pair<const char* const*, DWORD> tables[] = {
      {s_block_type_names, 102}, {s_parameter_names, 89},   {s_argument_names, 55},
      {s_frame_type_names, 28},  {s_instruction_names, 17}, {s_dyn_data_names, 36},
      {s_ob_data_names, 454},    {s_device_names, 77},      {s_family_names, 27}};
  // The exported size variables must equal the same counts the loop relies on, so a size variable
  // cannot drift from the table unnoticed.
  EXPECT_EQ(s_block_type_names_size, 102u);
  EXPECT_EQ(s_parameter_names_size, 89u);
  EXPECT_EQ(s_argument_names_size, 55u);
  EXPECT_EQ(s_frame_type_names_size, 28u);
  EXPECT_EQ(s_instruction_names_size, 17u);
  EXPECT_EQ(s_dyn_data_names_size, 36u);
  EXPECT_EQ(s_ob_data_names_size, 454u);
  EXPECT_EQ(s_device_names_size, 77u);
  EXPECT_EQ(s_family_names_size, 27u);
  for (const auto& [table, size] : tables) {
    // Index 0 of every table is the empty string and names start at 1, which is why the inner loop
    // begins at 1.
    EXPECT_STREQ(table[0], "");
    // Every other entry is a non-empty name, unique within its table.
    std::set<std::string> seen;
    for (DWORD i = 1; i < size; ++i) {
      EXPECT_NE(std::string(table[i]), "") << i;
      // std::set::insert sets .second to false for a name already seen, so a duplicate fails and
      // the message names it.
      EXPECT_TRUE(seen.insert(table[i]).second) << table[i];
    }
  }
}

// The module's tables and the device-data library name every value alike.
TEST(NameTables, AgreeWithDeviceDataLibrary) {
  // Each module table is paired with the enum kind under which the device-data library numbers the
  // same values.
  const std::pair<const char* const*, NPCF_ENUM_KIND> tables[] = {
      {s_block_type_names, NPCF_ENUM_TYPE_BLOCK},
      {s_parameter_names, NPCF_ENUM_TYPE_PARAMETER},
      {s_argument_names, NPCF_ENUM_TYPE_ARGUMENT},
      {s_frame_type_names, NPCF_ENUM_TYPE_FRAME},
      {s_instruction_names, NPCF_ENUM_TYPE_INSTRUCTION},
      {s_dyn_data_names, NPCF_ENUM_TYPE_DYN_DATA},
      {s_ob_data_names, NPCF_ENUM_TYPE_OB_DATA},
      {s_device_names, NPCF_ENUM_TYPE_DEVICE},
      {s_family_names, NPCF_ENUM_TYPE_FAMILY}};
  for (const auto& [table, kind] : tables) {
    // The count comes from the library rather than from the table size. Asserting that it is
    // nonzero keeps an empty kind from passing with no checks.
    const DWORD count = NPCF_MANAGER::get_type_count(kind);
    ASSERT_GT(count, 0u);
    for (DWORD i = 1; i < count; ++i) {
      std::string name;
      // The library must accept every index from 1 up to, but not including, its count and must
      // fill in the name. The ASSERT stops the test before table[i] is compared if the library
      // refuses an index.
      ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(kind, i, &name)) << kind << " " << i;
      // Comparing a std::string with table[i] compares the text, not the pointers.
      EXPECT_EQ(name, table[i]);
    }
  }
}

}  // namespace
