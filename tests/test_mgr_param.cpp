// Options and results records of a new generator, and the neutral defaults
// every block kind inherits from the block base.
#include <string>

#include "tavex_base.h"
#include "tavex_block.h"
#include "tavex_xr_2d_engine.h"
#include "test_support.h"

namespace {

// Builds a fresh generator and checks the listed scalar fields of its manager-parameter record
// against their defaults, so a changed default fails here by field name rather than later in
// generated output.
TEST(MgrParam, NewGeneratorDefaults) {
  TAVEX_GEN gen;
  const TAVEX_MGR_PARAM& p = *gen.get_mgr_param();
  // Each row holds a field's name, the value read from the record and the value it must hold; one
  // loop can then report each mismatch by name.
  struct CASE {
    const char* field;
    DWORD value;
    DWORD expected;
  } cases[] = {
      {"insert_start_instructions", p.insert_start_instructions, 1},
      {"insert_end_instructions", p.insert_end_instructions, 1},
      {"no_frame_headers", p.no_frame_headers, 0},
      {"fw_type", p.fw_type, 13},
      {"random_filler", p.random_filler, 0},
      {"compress_groups", p.compress_groups, 0},
      {"xr_2d_compression", p.xr_2d_compression, 0},
      {"deflate_store_only", p.deflate_store_only, 0},
      {"cram_bit_swap_dir", p.cram_bit_swap_dir, 1},
      {"fw_payload_size", p.fw_payload_size, 0},
      {"fw_params_mode", p.fw_params_mode, 2},
      {"xr_test_mode", p.xr_test_mode, 0},
      {"sg_flag_bit2", p.sg_flag_bit2, 0},
      {"regscan_cntr_mode", p.regscan_cntr_mode, 0},
      {"use_literals_codebook", p.use_literals_codebook, 0},
      {"pr_mode", p.pr_mode, 0},
      {"yv_mode", p.yv_mode, 0},
      {"ignore_s4_device_data", p.ignore_s4_device_data, 0},
      {"advanced_s4", p.advanced_s4, 0},
      {"advanced_s4_mode", p.advanced_s4_mode, 1},
      {"dra_fake_s4_segment", p.dra_fake_s4_segment, 0},
      {"dra_fake_s4_limit", p.dra_fake_s4_limit, 0},
      {"cram_start_instructions", p.cram_start_instructions, 1},
      {"cram_end_instructions", p.cram_end_instructions, 1},
      {"cram_lutram_remap", p.cram_lutram_remap, 1},
      {"cram_lutram_info", p.cram_lutram_info, 1},
      {"cram_skip_conversion", p.cram_skip_conversion, 0},
      {"cram_clear_ar", p.cram_clear_ar, 0},
      {"cram_fill_unmapped", p.cram_fill_unmapped, 0},
      {"cram_allow_skip_conv", p.cram_allow_skip_conv, 0},
      {"cram_s4_pair_check", p.cram_s4_pair_check, 0},
      {"cram_s4_pair_lookup", p.cram_s4_pair_lookup, 0},
      {"cram_skip_eram_frame", p.cram_skip_eram_frame, 0},
      {"memory_remap_mode", p.memory_remap_mode, 0},
      {"cram_column_edcrc", p.cram_column_edcrc, 0},
      {"cram_edcrc_mode", p.cram_edcrc_mode, 0},
      {"cram_alt_write_command", p.cram_alt_write_command, 0},
      {"eram_end_instructions", p.eram_end_instructions, 1},
  };
  // The field name is streamed into the failure message, so the report shows which default moved.
  for (const CASE& c : cases) EXPECT_EQ(c.value, c.expected) << c.field;
  // For each block kind, skipping is off and both frame bounds hold the all-ones DWORD, which is
  // what a new generator stores for an unset first or last frame.
  for (size_t i = 0; i < TAVEX_BLOCK_TYPE_COUNT; ++i) {
    EXPECT_EQ(p.skip_block[i], 0) << i;
    EXPECT_EQ(p.first_frame[i], 0xFFFFFFFFu) << i;
    EXPECT_EQ(p.last_frame[i], 0xFFFFFFFFu) << i;
  }
  EXPECT_TRUE(p.fw_sizes.empty());
  EXPECT_TRUE(p.memory_remap_user_cram_data.empty());

  // The talkback record is the generator's results record. Before any run its user-data CRC starts
  // at all ones, and the four CRAM counters are checked together as a single sum.
  const TAVEX_MGR_TALKBACK& t = *gen.get_mgr_talkback();
  EXPECT_EQ(t.user_data_crc, 0xFFFFFFFFu);
  EXPECT_EQ(t.cram_timing_a + t.cram_timing_b + t.cram_frame_words + t.cram_timing_flag, 0u);
  EXPECT_TRUE(t.option_overrides.empty());
  EXPECT_TRUE(t.remap_sof_bits.empty() && t.remap_rbf_bits.empty() && t.remap_edcrc_bits.empty());
}

// Each generator owns its records: repeated calls return the same pointer, and writes through one
// generator leave a second generator's fw_type and CRAM first frame at their defaults.
TEST(MgrParam, RecordsLiveInTheGenerator) {
  TAVEX_GEN gen;
  EXPECT_EQ(gen.get_mgr_param(), gen.get_mgr_param());
  gen.get_mgr_param()->fw_type = TAVEX_XR_IO_FW;
  gen.get_mgr_param()->first_frame[NPCF_BLOCK_CRAM] = 3;
  TAVEX_GEN other;
  EXPECT_EQ(other.get_mgr_param()->fw_type, TAVEX_XR_NO_FW);
  EXPECT_EQ(other.get_mgr_param()->first_frame[NPCF_BLOCK_CRAM], 0xFFFFFFFFu);
}

// Registration keeps first-come order and drops a pointer that is already present, so registering
// a, b, a leaves the list as {a, b}.
TEST(Generator, RegistersEach2dEngineOnce) {
  TAVEX_GEN gen;
  // The engines need only distinct addresses here, so both are built with a null first argument.
  TAVEX_XR_2D_ENGINE a(nullptr, true);
  TAVEX_XR_2D_ENGINE b(nullptr, true);
  gen.register_2d_engine(&a);
  gen.register_2d_engine(&b);
  gen.register_2d_engine(&a);  // a second do_all_blocks registers again
  EXPECT_EQ(gen.get_2d_engines(), (std::vector<TAVEX_XR_2D_ENGINE*>{&a, &b}));
}

// The smallest block kind: the base with a dump.
class PLAIN_BLOCK : public TAVEX_BLOCK {
 public:
  // dump is the only member this subclass supplies, so every other call below reaches the base
  // class's default.
  void dump(corvane_ofstream&, TAVEX_OUTPUT_FORMAT) override {}
};

// Every option and frame query on the bare base answers neutrally. Writes report no error and
// leave the destination untouched, reads and sizes give zero, and out-parameters keep their
// earlier values.
TEST(BlockBase, NeutralDefaults) {
  PLAIN_BLOCK block;
  BYTE value[4] = {1, 2, 3, 4};
  // The destination is filled with 9s so that a write into it would be visible.
  BYTE dest[4] = {9, 9, 9, 9};
  EXPECT_EQ(block.write_option_bits("POF_ID", "OPTION_BITS", value, 8, dest), TAVEX_NO_ERROR);
  EXPECT_EQ(dest[0], 9);
  EXPECT_EQ(block.read_option_bits("POF_ID", "OPTION_BITS", dest, 8), 0u);
  EXPECT_EQ(block.write_dyn_value("OPTION_BITS", value, 0, 8, dest), 0u);
  EXPECT_EQ(block.get_option_size("POF_ID", "OPTION_BITS"), 0u);
  // The out-parameters are preset to 5, 6 and 7 to prove that get_option_info leaves them
  // unchanged.
  DWORD index = 5, second = 6, size = 7;
  block.get_option_info("POF_ID", "OPTION_BITS", index, second, size);
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(second, 6u);
  EXPECT_EQ(size, 7u);
  // A block with no frames reports NPCF_FRAME_MAX as its frame type and zero for its type, size
  // and frame count.
  EXPECT_EQ(block.frame_type(), NPCF_FRAME_MAX);
  EXPECT_EQ(block.block_type(), 0u);
  EXPECT_EQ(block.get_block_size(), 0u);
  EXPECT_EQ(block.get_number_of_frames(), 0u);
  EXPECT_EQ(block.get_frame_data_ptr(0), nullptr);
  // out is preset to 42 so the test can check that a false return leaves it alone.
  BYTE out = 42;
  EXPECT_FALSE(block.get_frame_single_byte(0, 0, out));
  EXPECT_EQ(out, 42);
  EXPECT_FALSE(block.process(false));
  EXPECT_EQ(block.get_param_value("CRAM_ALGO", 0u), 0u);
  EXPECT_EQ(block.get_arg_value("IP_INFO", 0, 0), 0u);

  // The user value and the random filler are plain stored values and read back unchanged.
  block.set_user_value(77);
  EXPECT_EQ(block.get_user_value(), 77u);
  block.set_random_filler(0xBEEF);
  EXPECT_EQ(block.get_random_filler(), 0xBEEF);
  EXPECT_EQ(block.config_width_or_default(), 32u) << "no generator: 32-bit words";
}

}  // namespace
