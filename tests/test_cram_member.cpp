// The CRAM conversion record: filling it from device data, opcodes, the
// image binding, the small bit helpers and the remap lists.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_cram_common.h"
#include "tavex_dblock.h"
#include "test_support.h"

namespace {

// One device argument given as rows: the values are stored end to end, so their count divided by
// width gives the number of rows. For example, 32 values at width 16 make two rows, which the
// single-row checks reject.
struct ARG_ROWS {
  DWORD width;
  std::vector<DWORD> values;
  NPCF_ARG::ELEMENT element = NPCF_ARG::U32;
};

// Device data of one CRAM block, as tables a test can edit before building.
struct CONFIG_TABLES {
  // Parameter values keyed by parameter type, and argument rows keyed by argument type; build
  // registers both under the CRAM block.
  std::map<DWORD, std::vector<DWORD>> params;
  std::map<DWORD, ARG_ROWS> args;

  // 10 SOF frames of 16 bits, two of them spare, sector flow 3.
  CONFIG_TABLES() {
    params[NPCF_PARAMETER_CRAM_ALGO] = {3};
    params[NPCF_PARAMETER_CRAM_FRAME_COUNT] = {10};
    params[NPCF_PARAMETER_CRAM_BIT_COUNT] = {16};
    params[NPCF_PARAMETER_DRAS] = {8, 8};
    // Spare SOF frames 4 and 5 have no bitstream frame, so the two maps below skip them and the
    // bitstream count becomes 10 - 2 = 8.
    args[NPCF_ARGUMENT_CRAM_SPARE_ROWS] = {2, {4, 5}};
    // Each entry is the bitstream frame of one SOF frame; the spare frames 4 and 5 point at 9, and
    // SOF frame 9 lands on bitstream frame 7.
    args[NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP] = {10, {0, 1, 2, 3, 9, 9, 4, 5, 6, 7}};
    // The inverse of the map above, of width 8: bitstream frame 4 is SOF frame 6.
    args[NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP] = {8, {0, 1, 2, 3, 6, 7, 8, 9}};
  }
};

// Keeps the device data and the config drawn from it in one heap object, handed out by unique_ptr,
// so the pair always travels together.
struct BUILT {
  NPCF_DEVICE_INFO device{38};
  TAVEX_BLOCK_CONFIG config;
};

// Adds each parameter and argument to the device under the CRAM block and hands the returned entry
// to the config, in ascending type order because the tables are std::map.
std::unique_ptr<BUILT> build(const CONFIG_TABLES& tables) {
  auto built = std::make_unique<BUILT>();
  for (const auto& [type, values] : tables.params)
    built->config.add_param(built->device.add_parameter(NPCF_BLOCK_CRAM, type, values));
  for (const auto& [type, arg] : tables.args) {
    built->config.add_arg(
        built->device.add_arg(NPCF_BLOCK_CRAM, type, arg.width, arg.values, arg.element));
  }
  return built;
}

// Returns n consecutive values from start; iota(3, 100) gives {100, 101, 102}.
std::vector<DWORD> iota(DWORD n, DWORD start = 0) {
  std::vector<DWORD> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = start + i;
  return v;
}

TEST(CramMember, FillsRequiredFieldsAndLeavesAbsentOnesUnset) {
  CONFIG_TABLES tables;
  auto built = build(tables);
  TAVEX_CRAM_MEMBER m;
  fill_cram_member(m, &built->device, nullptr, &built->config);
  EXPECT_EQ(m.algo, 3u);
  EXPECT_EQ(m.image_frame_count, 10u);
  EXPECT_EQ(m.image_frame_bits, 16u);
  // 10 SOF frames minus the 2 spare rows gives 8.
  EXPECT_EQ(m.bs_frame_count, 8u) << "two spare rows";
  // These are the rows set in the default tables: bitstream frame 4 maps to SOF 6 and SOF 9 maps
  // to bitstream 7.
  EXPECT_EQ(m.bs_frame_to_sof_frame_map[4], 6u);
  EXPECT_EQ(m.sof_frame_to_bs_frame_map[9], 7u);
  EXPECT_EQ(m.dras_count, 2u);
  EXPECT_EQ(m.dras, (std::vector<DWORD>{8, 8}));
  // Absent arguments and parameters leave their unset values.
  EXPECT_EQ(m.sof_to_rbf_map, nullptr);
  EXPECT_EQ(m.rbf_to_sof_map, nullptr);
  // bs_frame_bits stays unset because it is only filled from a SOF-to-RBF map pair, and none is
  // given here.
  EXPECT_EQ(m.bs_frame_bits, TAVEX_INVALID_DWORD);
  EXPECT_EQ(m.s4_4bit_mask_count, 0u);
  EXPECT_EQ(m.s4_s2_list, nullptr);
  EXPECT_EQ(m.s4_s2_list_count, TAVEX_INVALID_DWORD);
  EXPECT_EQ(m.fake_edcrc_frame_count, 0u);
  EXPECT_EQ(m.lutram_row_size, TAVEX_INVALID_DWORD);
  EXPECT_FALSE(m.sof_in_frame_seq);

  // Without spare rows every SOF frame is a bitstream frame.
  tables.args.erase(NPCF_ARGUMENT_CRAM_SPARE_ROWS);
  // Without spare rows the bitstream count is 10, and the inverse map's width must match it, so
  // the 8-wide default is replaced.
  tables.args[NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP] = {10, iota(10)};
  auto plain = build(tables);
  TAVEX_CRAM_MEMBER n;
  fill_cram_member(n, &plain->device, nullptr, &plain->config);
  EXPECT_EQ(n.bs_frame_count, n.image_frame_count);
}

TEST(CramMember, FillsOptionalMapsWithTheirWidths) {
  CONFIG_TABLES tables;
  // Maps come in pairs. A map given alone is fatal, as the failure cases below show.
  tables.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP] = {16, iota(16)};
  tables.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP] = {20, iota(20)};
  tables.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32] = {16, iota(16, 100)};
  tables.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32] = {24, iota(24, 200)};
  tables.args[NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP] = {6, iota(6)};
  tables.args[NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP] = {7, iota(7)};
  tables.args[NPCF_ARGUMENT_S4_4BIT_MASK] = {16, iota(16)};
  tables.args[NPCF_ARGUMENT_SECTOR_S4_FS] = {3, {1, 2, 3}};
  // Under algo 3 this map takes one byte per SOF frame, so its width is the frame count of 10.
  tables.args[NPCF_ARGUMENT_DRA_S4_INFO] = {10, iota(10), NPCF_ARG::U8};
  tables.args[NPCF_ARGUMENT_DRA_BIT_INFO] = {5, iota(5), NPCF_ARG::U8};
  tables.args[NPCF_ARGUMENT_SOF_TO_EDCRC_MAP] = {16, iota(16)};
  // The width must equal bs_frame_bits, which is 24 here, taken from the REV32 map.
  tables.args[NPCF_ARGUMENT_EDCRC_TO_SOF_MAP] = {24, iota(24)};
  // 36 values at width 18 form two rows, and phantomless_map keeps both.
  tables.args[NPCF_ARGUMENT_PHANTOMLESS_MAP] = {18, std::vector<DWORD>(36, 7), NPCF_ARG::U8};
  // One bit per SOF frame: (10 + 7) / 8 = 2 bytes.
  tables.args[NPCF_ARGUMENT_MRAM_INFO] = {2, {1, 2}, NPCF_ARG::U8};
  tables.args[NPCF_ARGUMENT_LUTRAM_INFO] = {10, iota(10), NPCF_ARG::U8};
  // The length must equal dras_count, which is 2 from the default DRAS parameter.
  tables.params[NPCF_PARAMETER_DRAS_ORDER] = {1, 0};
  tables.params[NPCF_PARAMETER_SOF_IN_FRAME_SEQ] = {1};
  tables.params[NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT] = {4};
  tables.params[NPCF_PARAMETER_LUTRAM_ROW_SIZE] = {40};
  auto built = build(tables);
  TAVEX_CRAM_MEMBER m;
  fill_cram_member(m, &built->device, nullptr, &built->config);

  EXPECT_EQ(m.sof_to_rbf_map_width, 16u);
  EXPECT_EQ(m.rbf_to_sof_map_width, 20u);
  EXPECT_EQ(m.rbf_to_sof_map_rev32_width, 24u);
  EXPECT_EQ(m.rbf_to_sof_map_rev32[0], 200u);
  // The plain RBF-to-SOF width is 20 and the REV32 one is 24. bs_frame_bits takes 24.
  EXPECT_EQ(m.bs_frame_bits, 24u) << "the alternative map's width replaces the plain one";
  EXPECT_EQ(m.image_s4_frame_bits, 6u);
  EXPECT_EQ(m.bs_s4_frame_bits, 7u);
  EXPECT_EQ(m.s4_4bit_mask_count, 16u);
  EXPECT_EQ(m.sector_s4_fs_count, 3u);
  EXPECT_EQ(m.dra_s4_info_width, 10u);
  EXPECT_EQ(m.dra_s4_info[9], 9);
  EXPECT_EQ(m.dra_bits, 5u);
  EXPECT_EQ(m.phantomless_map.size(), 2u);
  EXPECT_EQ(m.dras_order, (std::vector<DWORD>{1, 0}));
  EXPECT_TRUE(m.sof_in_frame_seq);
  EXPECT_EQ(m.fake_edcrc_frame_count, 4u);
  EXPECT_EQ(m.lutram_row_size, 40u);
  // Rows are borrowed: the record points into the device data.
  DWORD width = 0;
  // Pointer equality with the first row in the config's argument shows that the record holds no
  // copy of the row.
  EXPECT_EQ(m.s4_4bit_mask, NPCF_MANAGER::get_uint_arg_list(
                                built->config.get_arg(NPCF_ARGUMENT_S4_4BIT_MASK), width)[0]);

  // The owned arrays are held by value: a copy outlives the original's release.
  TAVEX_CRAM_MEMBER copy = m;
  // Only the record passed in is cleared; the copy taken before keeps its own DRAS vector.
  free_cram_member_arrays(m);
  EXPECT_TRUE(m.dras.empty());
  EXPECT_EQ(copy.dras, (std::vector<DWORD>{8, 8}));
}

TEST(CramMember, S4ListsAreTheDevicesOwnElseTheBorrowedOnes) {
  CONFIG_TABLES tables;
  auto built = build(tables);
  // A second device supplies an S4 list that the built device only refers to through set_fake_s4.
  NPCF_DEVICE_INFO lender(38);
  std::vector<S4_SII*>& borrowed = lender.make_s4_list(1, 10);
  built->device.set_fake_s4(&borrowed, 0);
  TAVEX_CRAM_MEMBER m;
  fill_cram_member(m, &built->device, nullptr, &built->config);
  // With no list of its own, the device yields the borrowed list by address, and its count is the
  // 10 entries the lender made.
  EXPECT_EQ(m.s4_s2_list, &borrowed);
  EXPECT_EQ(m.s4_s2_list_count, 10u);

  // Once the device makes its own list, that list takes precedence over the borrowed one.
  std::vector<S4_SII*>& own = built->device.make_s4_list(1, 3);
  TAVEX_CRAM_MEMBER n;
  fill_cram_member(n, &built->device, nullptr, &built->config);
  EXPECT_EQ(n.s4_s2_list, &own);
  EXPECT_EQ(n.s4_s2_list_count, 3u);
}

TEST(CramMember, InconsistentDeviceDataIsAnInternalError) {
  using EDIT = std::function<void(CONFIG_TABLES&)>;
  // Each case edits a fresh copy of the default tables and names the check message that
  // fill_cram_member must fail with.
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](CONFIG_TABLES& s) { s.params[NPCF_PARAMETER_CRAM_FRAME_COUNT] = {0}; },
       "m.image_frame_count > 0"},
      {[](CONFIG_TABLES& s) { s.params[NPCF_PARAMETER_CRAM_BIT_COUNT] = {0}; },
       "m.image_frame_bits > 0"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_CRAM_SPARE_ROWS] = {2, {0, 10}};
       },
       "spare_rows <= m.image_frame_count"},
      {[](CONFIG_TABLES& s) { s.args.erase(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP); },
       "arg != NULL"},
      {[](CONFIG_TABLES& s) {
         // The width of 9 does not match the 10 SOF frames.
         s.args[NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP] = {9, iota(9)};
       },
       "arg_width == m.image_frame_count && uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) { s.args.erase(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP); },
       "arg != NULL"},
      {[](CONFIG_TABLES& s) {
         // The width of 8 is right, but 16 values make two rows.
         s.args[NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP] = {8, iota(16)};
       },
       "arg_width == m.bs_frame_count && uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP] = {15, iota(15)};
       },
       "arg_width == m.image_frame_bits && uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         // A SOF-to-RBF map with the right width still fails without its RBF-to-SOF partner.
         s.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP] = {16, iota(16)};
       },
       "arg != NULL"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP] = {16, iota(16)};
         s.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP] = {16, iota(32)};
       },
       "uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         // The reverse case: an RBF-to-SOF map without the SOF-to-RBF map is fatal.
         s.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP] = {16, iota(16)};
       },
       "config->get_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP) == NULL"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32] = {16, iota(16)};
       },
       "arg != NULL"},
      {[](CONFIG_TABLES& s) {
         // An argument with no values fails on reading its first row, before any pairing check.
         s.args[NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP] = {4, {}};
       },
       "invalid vector subscript"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP] = {4, iota(4)};
       },
       "arg != NULL"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP] = {4, iota(4)};
       },
       "config->get_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP) == NULL"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_S4_4BIT_MASK] = {16, iota(32)};
       },
       "uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         // Three order entries against two DRAS values.
         s.params[NPCF_PARAMETER_DRAS_ORDER] = {0, 1, 2};
       },
       "param_length == m.dras_count"},
      {[](CONFIG_TABLES& s) {
         // An order list given without the DRAS parameter it orders.
         s.params.erase(NPCF_PARAMETER_DRAS);
         s.params[NPCF_PARAMETER_DRAS_ORDER] = {0, 1};
       },
       "config->get_param(NPCF_PARAMETER_DRAS_ORDER) == NULL"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_DRA_BIT_INFO] = {2, iota(4), NPCF_ARG::U8};
       },
       "byte_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         // Algo 3 takes one byte per frame, so width 2 fails against the 10 frames.
         s.args[NPCF_ARGUMENT_DRA_S4_INFO] = {2, {0, 0}, NPCF_ARG::U8};
       },
       "m.image_frame_count == arg_width"},
      {[](CONFIG_TABLES& s) {
         // Algo 1 takes one bit per frame, so width 10 fails against (10 + 7) / 8 = 2.
         s.params[NPCF_PARAMETER_CRAM_ALGO] = {1};
         s.args[NPCF_ARGUMENT_DRA_S4_INFO] = {10, iota(10), NPCF_ARG::U8};
       },
       "(m.image_frame_count + 7)/8 == arg_width"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_LUTRAM_DATALINES] = {2, iota(4)};
       },
       "uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_SOF_TO_EDCRC_MAP] = {8, iota(8)};
       },
       "arg_width == m.image_frame_bits && uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         // bs_frame_bits is unset here because no RBF map is given, so no width can match it.
         s.args[NPCF_ARGUMENT_EDCRC_TO_SOF_MAP] = {8, iota(8)};
       },
       "arg_width == m.bs_frame_bits && uint_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_PHANTOMLESS_MAP] = {17, std::vector<DWORD>(17), NPCF_ARG::U8};
       },
       "(PGM_PHANTOMLESS_INFO_REVERSED_BYTE + (m.image_frame_bits + 7)/8) == arg_width"},
      {[](CONFIG_TABLES& s) {
         // Width 1 falls short of the 2 bytes needed for 10 frames.
         s.args[NPCF_ARGUMENT_MRAM_INFO] = {1, {0}, NPCF_ARG::U8};
       },
       "(arg_width == (m.image_frame_count + 7)/8) && byte_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) {
         s.args[NPCF_ARGUMENT_LUTRAM_INFO] = {10, iota(20), NPCF_ARG::U8};
       },
       "arg_width == m.image_frame_count && byte_arg_list.size() == 1"},
      {[](CONFIG_TABLES& s) { s.params[NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT] = {0}; },
       "m.fake_edcrc_frame_count != 0"},
  };
  // SCOPED_TRACE tags any failure with the expected message and case index, so a miss can be
  // traced back to its edit.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second + " (case " + std::to_string(i) + ")");
    CONFIG_TABLES tables;
    cases[i].first(tables);
    auto built = build(tables);
    TAVEX_CRAM_MEMBER m;
    EXPECT_FATAL(fill_cram_member(m, &built->device, nullptr, &built->config), cases[i].second);
  }
}

TEST(CramMember, DraS4InfoWidthFollowsTheFlow) {
  // These algos take one byte per frame, so the width stays at the frame count of 10.
  for (DWORD algo : {0u, 3u, 4u, 5u, 6u}) {
    CONFIG_TABLES tables;
    tables.params[NPCF_PARAMETER_CRAM_ALGO] = {algo};
    tables.args[NPCF_ARGUMENT_DRA_S4_INFO] = {10, iota(10), NPCF_ARG::U8};
    auto built = build(tables);
    TAVEX_CRAM_MEMBER m;
    fill_cram_member(m, &built->device, nullptr, &built->config);
    EXPECT_EQ(m.dra_s4_info_width, 10u) << algo;
  }
  CONFIG_TABLES tables;
  // Algo 2 packs one bit per frame: (10 + 7) / 8 = 2 bytes.
  tables.params[NPCF_PARAMETER_CRAM_ALGO] = {2};
  tables.args[NPCF_ARGUMENT_DRA_S4_INFO] = {2, {1, 0}, NPCF_ARG::U8};
  auto built = build(tables);
  TAVEX_CRAM_MEMBER m;
  fill_cram_member(m, &built->device, nullptr, &built->config);
  EXPECT_EQ(m.dra_s4_info_width, 2u) << "one bit per frame";
}

TEST(CramMember, OpcodesComeFromTheBlocksFrameInstructions) {
  TAVEX_GEN gen;
  TAVEX_DBLOCK block(NPCF_BLOCK_CRAM, &gen);
  std::vector<std::unique_ptr<NPCF_INSTRUCTION>> instrs;
  // Each instruction's opcode is 0x100 plus its type, so every header slot can be traced back to
  // the instruction it came from.
  for (DWORD type : {7u, 8u, 9u, 10u, 12u}) {
    instrs.push_back(std::make_unique<NPCF_INSTRUCTION>(type, 0x100 + type));
    block.set_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(type), instrs.back().get());
  }
  TAVEX_CRAM_MEMBER m;
  // Slot 4 gets none of these five instructions, so the preset value must survive the fill.
  m.frame_header_words[4] = 0x55;  // no LAST_S4_FRAME instruction: kept
  fill_cram_opcodes(m, &block);
  EXPECT_EQ(m.frame_header_words[0], 0x107u);
  EXPECT_EQ(m.frame_header_words[4], 0x55u);
  EXPECT_EQ(m.frame_header_words[5], 0x10Cu);

  // First wins over last; s4 picks the second half.
  EXPECT_EQ(select_frame_opcode(m, true, true, false), 0x107u);
  // The s4 flag moves the pick three slots up: a first frame uses slot 0 or 3, a last frame slot 1
  // or 4, and any other frame slot 2 or 5.
  EXPECT_EQ(select_frame_opcode(m, true, true, true), 0x10Au);
  EXPECT_EQ(select_frame_opcode(m, false, true, false), 0x108u);
  EXPECT_EQ(select_frame_opcode(m, false, true, true), 0x55u);
  EXPECT_EQ(select_frame_opcode(m, false, false, false), 0x109u);
  EXPECT_EQ(select_frame_opcode(m, false, false, true), 0x10Cu);
}

TEST(CramMember, ImageBindingChecksWidthAndSize) {
  TAVEX_GEN gen;
  TAVEX_DBLOCK block(NPCF_BLOCK_CRAM, &gen);
  TAVEX_CRAM_MEMBER m;
  m.image_frame_count = 3;
  m.image_frame_bits = 16;
  std::vector<BYTE> image(6);

  // Width 16 is rejected, since only 8 or 32 are accepted.
  gen.test_set_config_width(16);
  block.set_data(TAVEX_BLOCK_DATA_CRAM, image.data(), 48, nullptr);
  EXPECT_FATAL(set_cram_image(m, &block), "m.config_data_width == 8 || m.config_data_width == 32");

  gen.test_set_config_width(8);
  // At width 8 the record gets 1 byte per config word and borrows the image pointer. The 48 bits
  // equal 3 frames of 16 bits.
  set_cram_image(m, &block);
  EXPECT_EQ(m.config_data_bytes, 1u);
  EXPECT_EQ(m.image_data, image.data());
  EXPECT_EQ(m.image_bits, 48u);

  // 40 bits no longer equals 3 × 16.
  block.set_data(TAVEX_BLOCK_DATA_CRAM, image.data(), 40, nullptr);
  EXPECT_FATAL(set_cram_image(m, &block),
               "m.image_bits == (m.image_frame_count * m.image_frame_bits)");
  block.set_data(TAVEX_BLOCK_DATA_CRAM, nullptr, 48, nullptr);
  EXPECT_FATAL(set_cram_image(m, &block), "m.image_data != NULL");
}

TEST(CramMember, PairCodesAndBitExtractors) {
  // With the flag false, a pair value is reversed and moved up two places: 1 (01) becomes 8, 2
  // (10) becomes 4, and 3 becomes 12. The result is true only for the mixed values 1 and 2.
  const BYTE codes[4] = {0, 8, 4, 12};
  for (BYTE v = 0; v < 4; ++v) {
    BYTE pair = v;
    EXPECT_EQ(s4_pair_code(pair, false), v == 1 || v == 2);
    EXPECT_EQ(pair, codes[v]);
    pair = v;
    // With the flag true, the result is false for every value.
    EXPECT_FALSE(s4_pair_code(pair, true));
  }
  BYTE bad = 4;
  EXPECT_FATAL(s4_pair_code(bad, false), "two_bits < 4");

  DWORD index = 1;
  // 0xA is 1010 in binary; reading 3 bits from bit 1 gives 1, 0, 1 with bit 1 lowest, which is 5.
  // The index is left on the last bit read, 3.
  EXPECT_EQ(extract_word_bits(0xA, index, 3), 5);
  EXPECT_EQ(index, 3u);
  // From bit 30, three bits would run to bit 33, past the 32-bit word.
  index = 30;
  EXPECT_FATAL(extract_word_bits(0, index, 3),
               "count > 0 && count <= 8 && index < 32 && (index + count) <= 32");
  index = 0;
  EXPECT_FATAL(extract_word_bits(0, index, 9),
               "count > 0 && count <= 8 && index < 32 && (index + count) <= 32");

  const BYTE data[2] = {0x03, 0x80};  // bits 0, 1 and 15
  index = 1;
  // A descending read needs index above 0 and leaves the index on the last bit read.
  EXPECT_EQ(read_image_bits(data, index, 2, false), 3);  // bits 1 then 0
  EXPECT_EQ(index, 0u);
  index = 0;
  EXPECT_FATAL(read_image_bits(data, index, 2, false), "index > 0");
  index = 14;
  // Bit 14 is 0 and bit 15 is 1. The first bit read is the low bit, so the result is 2.
  EXPECT_EQ(read_image_bits(data, index, 2, true), 2);  // bits 14, 15
  EXPECT_EQ(index, 15u);
  EXPECT_FATAL(read_image_bits(data, index, 0, true), "count > 0 && count <= 8");
}

// Every remap list must open with these two words; a list whose first word differs gives an empty
// result.
const DWORD kStamp[2] = {0x5EED, 0xCAFE};

TEST(CramMember, RemapLocationsGroupTracedBitsByFrame) {
  // After the stamp come (frame, bit) pairs: (5,7), (5,3), (2,9).
  const std::vector<DWORD> list = {0x5EED, 0xCAFE, 5, 7, 5, 3, 2, 9};
  const TAVEX_REMAP_LOCATIONS locations = build_remap_locations(kStamp, 10, 16, list);
  // The pairs are grouped per frame with frames ascending. Each group holds its frame, then its
  // bits in ascending order.
  EXPECT_EQ(locations, (TAVEX_REMAP_LOCATIONS{{2, 9}, {5, 3, 7}}));

  std::vector<DWORD> repeated = list;
  repeated.insert(repeated.end(), {5, 7});
  // A repeated pair, a frame of 10 or more with 10 frames, an odd count of words and a wrong stamp
  // each empty the whole result.
  EXPECT_TRUE(build_remap_locations(kStamp, 10, 16, repeated).empty());
  std::vector<DWORD> past_limit = list;
  past_limit.insert(past_limit.end(), {10, 0});
  EXPECT_TRUE(build_remap_locations(kStamp, 10, 16, past_limit).empty());
  EXPECT_TRUE(build_remap_locations(kStamp, 10, 16, {0x5EED, 0xCAFE, 1}).empty());
  EXPECT_TRUE(build_remap_locations(kStamp, 10, 16, {0x5EEE, 0xCAFE, 1, 1}).empty());

  // Ascending visit of frames 1, 2, 5.
  DWORD cursor = 0;
  // Ascending: the cursor names the next group. A frame before that group returns nothing and
  // leaves the cursor, while a match returns the bits and advances it.
  EXPECT_TRUE(next_remap_location(locations, 1, cursor, true).empty());
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(next_remap_location(locations, 2, cursor, true), (std::vector<DWORD>{9}));
  EXPECT_EQ(cursor, 1u);
  EXPECT_EQ(next_remap_location(locations, 5, cursor, true), (std::vector<DWORD>{3, 7}));
  EXPECT_EQ(cursor, 2u);
  EXPECT_TRUE(next_remap_location(locations, 6, cursor, true).empty());

  // Descending visit of frames 9, 5, 3, 2: frame 3 is passed without a match.
  cursor = 0;
  // Descending: the cursor counts groups from the end, so cursor 0 means frame 5's group and
  // cursor 2 means both groups are used.
  EXPECT_TRUE(next_remap_location(locations, 9, cursor, false).empty());
  EXPECT_EQ(next_remap_location(locations, 5, cursor, false), (std::vector<DWORD>{3, 7}));
  EXPECT_TRUE(next_remap_location(locations, 3, cursor, false).empty());
  EXPECT_EQ(next_remap_location(locations, 2, cursor, false), (std::vector<DWORD>{9}));
  EXPECT_EQ(cursor, 2u);

  cursor = 3;
  // A cursor past the two groups is fatal.
  EXPECT_FATAL(next_remap_location(locations, 2, cursor, true), "index <= DWORD(locations.size())");
  cursor = 0;
  // A group holding only its frame and no bits is fatal.
  EXPECT_FATAL(next_remap_location(TAVEX_REMAP_LOCATIONS{TAVEX_REMAP_LOCATION{4}}, 4, cursor, true),
               "(*iter).size() > 1");
}

TEST(CramMember, RemapListsTranslateBitstreamPairs) {
  const DWORD frame_map[4] = {3, 2, 1, 0};
  // Each pair (f, b) becomes (frame_map[f], bit_map[b]): (0,0) gives (3,10), (1,1) gives
  // (2,0xFFFFFFFE), (2,2) gives (1,0xFFFFFFFF) and (3,3) gives (0,13).
  const DWORD bit_map[4] = {10, 0xFFFFFFFE, 0xFFFFFFFF, 13};
  const std::vector<DWORD> list = {0x5EED, 0xCAFE, 0, 0, 1, 1, 2, 2, 3, 3};
  // The RBF list drops a pair whose bit maps to either 0xFFFFFFFE or 0xFFFFFFFF. The EDCRC list
  // drops only 0xFFFFFFFF and keeps 0xFFFFFFFE.
  EXPECT_EQ(build_rbf_remap_list(kStamp, frame_map, bit_map, 4, 4, list),
            (std::vector<DWORD>{0x5EED, 0xCAFE, 3, 10, 0, 13}));
  EXPECT_EQ(build_edcrc_remap_list(kStamp, frame_map, bit_map, 4, 4, list),
            (std::vector<DWORD>{0x5EED, 0xCAFE, 3, 10, 2, 0xFFFFFFFE, 0, 13}));
  // Nothing kept: no stamp words either.
  EXPECT_TRUE(
      build_rbf_remap_list(kStamp, frame_map, bit_map, 4, 4, {0x5EED, 0xCAFE, 2, 2}).empty());
  // A pair past a limit empties the whole result.
  EXPECT_TRUE(
      build_rbf_remap_list(kStamp, frame_map, bit_map, 4, 4, {0x5EED, 0xCAFE, 0, 0, 4, 0}).empty());
  // An odd word count after the stamp empties the result.
  EXPECT_TRUE(
      build_edcrc_remap_list(kStamp, frame_map, bit_map, 4, 4, {0x5EED, 0xCAFE, 0}).empty());
  // A first word of 0 instead of the stamp also gives an empty list.
  EXPECT_TRUE(build_edcrc_remap_list(kStamp, frame_map, bit_map, 4, 4, {0, 0xCAFE, 0, 0}).empty());
}

}  // namespace
