// Options and results records shared in memory with the host. The field
// order, widths and defaults are part of the host interface: do not reorder.
#pragma once
#include <cstddef>
#include <type_traits>
#include <vector>

#include "npcf.h"
#include "tavex_types.h"

// Number of entries of the per-block-type arrays.
constexpr size_t TAVEX_BLOCK_TYPE_COUNT = NPCF_BLOCK_MAX;
// skip_block, first_frame and last_frame have one entry per block type. The offsets asserted below
// assume 102 entries: 2 + 102 = 104 bytes before first_frame, and 102 × 4 = 408 bytes per DWORD
// array.
static_assert(TAVEX_BLOCK_TYPE_COUNT == 102, "one entry per device-data block type");

// Payload bytes of a firmware data frame when fw_payload_size is 0.
constexpr DWORD TAVEX_FW_DEFAULT_PAYLOAD = 2052;

// Split firmware (TAVEX_XR_SPLIT_FW): a head frame of image bytes 0-1023,
// then data frames of 2048 bytes, the first 256 read from the low window
// and the later ones from the high window; the image end counts from
// TAVEX_SPLIT_FW_END_BASE, in data-frame offsets.
constexpr DWORD TAVEX_SPLIT_FW_HEAD_BYTES = 1024;
// A data frame covers 2048 image bytes, so the 256 low-window frames span 0x80000 bytes from
// 0x1000000.
constexpr DWORD TAVEX_SPLIT_FW_PAYLOAD = 2048;
constexpr DWORD TAVEX_SPLIT_FW_LOW_FRAMES = 256;
constexpr DWORD TAVEX_SPLIT_FW_LOW_ADDRESS = 0x1000000;
constexpr DWORD TAVEX_SPLIT_FW_HIGH_ADDRESS = 0x5000000;
// The image address of data-frame offset 0 in the high window.
constexpr DWORD TAVEX_SPLIT_FW_END_BASE =
    TAVEX_SPLIT_FW_HIGH_ADDRESS - TAVEX_SPLIT_FW_LOW_FRAMES * TAVEX_SPLIT_FW_PAYLOAD;
// 0x5000000 - 256 × 2048 = 0x5000000 - 0x80000 = 0x4F80000. Data-frame offset 256 therefore lands
// on the start of the high window.
static_assert(TAVEX_SPLIT_FW_END_BASE == 0x4F80000);

// Options the host fills before processing; the module only reads them.
struct TAVEX_MGR_PARAM {
  BYTE insert_start_instructions = 1;
  BYTE insert_end_instructions = 1;
  // All block types start unskipped.
  BYTE skip_block[TAVEX_BLOCK_TYPE_COUNT] = {};
  // These have no member initializer; the constructor sets every entry to TAVEX_INVALID_DWORD.
  DWORD first_frame[TAVEX_BLOCK_TYPE_COUNT];
  DWORD last_frame[TAVEX_BLOCK_TYPE_COUNT];
  DWORD no_frame_headers = 0;
  TAVEX_XR_FW_TYPE fw_type = TAVEX_XR_NO_FW;
  DWORD random_filler = 0;
  BYTE compress_groups = 0;
  DWORD xr_2d_compression = 0;
  BYTE deflate_store_only = 0;
  BYTE cram_bit_swap_dir = 1;
  DWORD fw_payload_size = 0;
  std::vector<DWORD> fw_sizes;
  DWORD fw_params_mode = 2;
  BYTE xr_test_mode = 0;
  BYTE sg_flag_bit2 = 0;
  BYTE regscan_cntr_mode = 0;
  BYTE use_literals_codebook = 0;
  TAVEX_XR_PR_MODE pr_mode = TAVEX_XR_PR_NONE;
  DWORD yv_mode = 0;
  BYTE ignore_s4_device_data = 0;
  BYTE advanced_s4 = 0;
  BYTE advanced_s4_mode = 1;
  DWORD dra_fake_s4_segment = 0;
  DWORD dra_fake_s4_limit = 0;
  BYTE cram_start_instructions = 1;
  BYTE cram_end_instructions = 1;
  BYTE cram_lutram_remap = 1;
  BYTE cram_lutram_info = 1;
  BYTE cram_skip_conversion = 0;
  BYTE cram_clear_ar = 0;
  BYTE cram_fill_unmapped = 0;
  BYTE cram_allow_skip_conv = 0;
  BYTE cram_s4_pair_check = 0;
  BYTE cram_s4_pair_lookup = 0;
  BYTE cram_skip_eram_frame = 0;
  BYTE memory_remap_mode = 0;
  std::vector<DWORD> memory_remap_user_cram_data;
  BYTE cram_column_edcrc = 0;
  BYTE cram_edcrc_mode = 0;
  BYTE cram_alt_write_command = 0;
  BYTE eram_end_instructions = 1;

  // A loop is used because a brace initializer gives an explicit value only to the entries it
  // lists and zero to the rest, while these arrays need TAVEX_INVALID_DWORD in all 102 entries.
  TAVEX_MGR_PARAM() {
    for (size_t i = 0; i < TAVEX_BLOCK_TYPE_COUNT; ++i) {
      first_frame[i] = TAVEX_INVALID_DWORD;
      last_frame[i] = TAVEX_INVALID_DWORD;
    }
  }
};

// One option value the host is to apply after processing.
struct TAVEX_OPTION_OVERRIDE {
  DWORD ob_type = 0;
  DWORD value = 0;
  BYTE flag = 0;
};

// Results the frame managers leave for the host; nothing in the module reads
// them back.
struct TAVEX_MGR_TALKBACK {
  std::vector<TAVEX_OPTION_OVERRIDE> option_overrides;
  DWORD cram_timing_a = 0;
  DWORD cram_timing_b = 0;
  DWORD cram_frame_words = 0;
  // The field starts at TAVEX_INVALID_DWORD, so an unchanged value tells the host no CRC was
  // published.
  DWORD user_data_crc = TAVEX_INVALID_DWORD;
  BYTE cram_timing_flag = 0;
  std::vector<std::vector<DWORD>> remap_sof_bits;
  std::vector<std::vector<DWORD>> remap_rbf_bits;
  std::vector<std::vector<DWORD>> remap_edcrc_bits;
};

// The layout the host compiles against: every field in order at its natural
// alignment.
static_assert(std::is_standard_layout_v<TAVEX_MGR_PARAM>);
// Both enum fields must take 4 bytes for the fixed offsets of fw_type and of the fields after
// pr_mode.
static_assert(sizeof(TAVEX_XR_FW_TYPE) == 4 && sizeof(TAVEX_XR_PR_MODE) == 4);
static_assert(offsetof(TAVEX_MGR_PARAM, insert_start_instructions) == 0);
static_assert(offsetof(TAVEX_MGR_PARAM, insert_end_instructions) == 1);
static_assert(offsetof(TAVEX_MGR_PARAM, skip_block) == 2);
// Offset 104 is already 4-byte aligned, so there is no padding between skip_block and first_frame.
static_assert(offsetof(TAVEX_MGR_PARAM, first_frame) == 104);
static_assert(offsetof(TAVEX_MGR_PARAM, last_frame) == 104 + 408);
// 104 + 2 × 408 = 920; the two DWORD arrays sit back to back.
static_assert(offsetof(TAVEX_MGR_PARAM, no_frame_headers) == 920);
static_assert(offsetof(TAVEX_MGR_PARAM, fw_type) == 924);
static_assert(offsetof(TAVEX_MGR_PARAM, random_filler) == 928);
// Three padding bytes follow compress_groups, so xr_2d_compression starts at 936.
static_assert(offsetof(TAVEX_MGR_PARAM, compress_groups) == 932);
static_assert(offsetof(TAVEX_MGR_PARAM, xr_2d_compression) == 936);
static_assert(offsetof(TAVEX_MGR_PARAM, deflate_store_only) == 940);
static_assert(offsetof(TAVEX_MGR_PARAM, cram_bit_swap_dir) == 941);
// Two padding bytes follow cram_bit_swap_dir at 941, so fw_payload_size starts at 944.
static_assert(offsetof(TAVEX_MGR_PARAM, fw_payload_size) == 944);
// fw_payload_size ends at 948, and the vector starts at 952, the next multiple of 8.
static_assert(offsetof(TAVEX_MGR_PARAM, fw_sizes) == 952);
static_assert(offsetof(TAVEX_MGR_PARAM, fw_params_mode) ==
              offsetof(TAVEX_MGR_PARAM, fw_sizes) + sizeof(std::vector<DWORD>));
// Offsets from here on are relative to the previous fields, so they hold whatever the vector's
// size.
static_assert(offsetof(TAVEX_MGR_PARAM, xr_test_mode) ==
              offsetof(TAVEX_MGR_PARAM, fw_params_mode) + 4);
static_assert(offsetof(TAVEX_MGR_PARAM, sg_flag_bit2) ==
              offsetof(TAVEX_MGR_PARAM, xr_test_mode) + 1);
static_assert(offsetof(TAVEX_MGR_PARAM, regscan_cntr_mode) ==
              offsetof(TAVEX_MGR_PARAM, xr_test_mode) + 2);
static_assert(offsetof(TAVEX_MGR_PARAM, use_literals_codebook) ==
              offsetof(TAVEX_MGR_PARAM, xr_test_mode) + 3);
// xr_test_mode and the three byte fields after it fill exactly 4 bytes, so pr_mode follows with no
// padding.
static_assert(offsetof(TAVEX_MGR_PARAM, pr_mode) == offsetof(TAVEX_MGR_PARAM, xr_test_mode) + 4);
static_assert(offsetof(TAVEX_MGR_PARAM, yv_mode) == offsetof(TAVEX_MGR_PARAM, pr_mode) + 4);
static_assert(offsetof(TAVEX_MGR_PARAM, ignore_s4_device_data) ==
              offsetof(TAVEX_MGR_PARAM, yv_mode) + 4);
static_assert(offsetof(TAVEX_MGR_PARAM, advanced_s4) == offsetof(TAVEX_MGR_PARAM, yv_mode) + 5);
static_assert(offsetof(TAVEX_MGR_PARAM, advanced_s4_mode) ==
              offsetof(TAVEX_MGR_PARAM, yv_mode) + 6);
// Three byte fields sit at yv_mode + 4, + 5 and + 6. One padding byte aligns dra_fake_s4_segment
// at + 8.
static_assert(offsetof(TAVEX_MGR_PARAM, dra_fake_s4_segment) ==
              offsetof(TAVEX_MGR_PARAM, yv_mode) + 8);
static_assert(offsetof(TAVEX_MGR_PARAM, dra_fake_s4_limit) ==
              offsetof(TAVEX_MGR_PARAM, dra_fake_s4_segment) + 4);
static_assert(offsetof(TAVEX_MGR_PARAM, cram_start_instructions) ==
              offsetof(TAVEX_MGR_PARAM, dra_fake_s4_limit) + 4);
// Eleven byte fields, cram_start_instructions through cram_skip_eram_frame, sit back to back
// before memory_remap_mode.
static_assert(offsetof(TAVEX_MGR_PARAM, memory_remap_mode) ==
              offsetof(TAVEX_MGR_PARAM, cram_start_instructions) + 11);
static_assert(offsetof(TAVEX_MGR_PARAM, memory_remap_user_cram_data) %
                  alignof(std::vector<DWORD>) ==
              0);
// This rounds the byte after memory_remap_mode up to the vector's alignment. If memory_remap_mode
// were at 1003 with 8-byte alignment, (1004 + 7) / 8 × 8 = 1008.
static_assert(offsetof(TAVEX_MGR_PARAM, memory_remap_user_cram_data) ==
              (offsetof(TAVEX_MGR_PARAM, memory_remap_mode) + 1 + alignof(std::vector<DWORD>) - 1) /
                  alignof(std::vector<DWORD>) * alignof(std::vector<DWORD>));
// The last four byte fields follow the vector with no gaps.
static_assert(offsetof(TAVEX_MGR_PARAM, cram_column_edcrc) ==
              offsetof(TAVEX_MGR_PARAM, memory_remap_user_cram_data) + sizeof(std::vector<DWORD>));
static_assert(offsetof(TAVEX_MGR_PARAM, cram_edcrc_mode) ==
              offsetof(TAVEX_MGR_PARAM, cram_column_edcrc) + 1);
static_assert(offsetof(TAVEX_MGR_PARAM, cram_alt_write_command) ==
              offsetof(TAVEX_MGR_PARAM, cram_column_edcrc) + 2);
static_assert(offsetof(TAVEX_MGR_PARAM, eram_end_instructions) ==
              offsetof(TAVEX_MGR_PARAM, cram_column_edcrc) + 3);

static_assert(std::is_standard_layout_v<TAVEX_MGR_TALKBACK>);
static_assert(offsetof(TAVEX_MGR_TALKBACK, option_overrides) == 0);
// cram_timing_a is placed right after the leading vector, with its offset taken as
// sizeof(std::vector<DWORD>).
static_assert(offsetof(TAVEX_MGR_TALKBACK, cram_timing_a) == sizeof(std::vector<DWORD>));
static_assert(offsetof(TAVEX_MGR_TALKBACK, cram_timing_b) ==
              offsetof(TAVEX_MGR_TALKBACK, cram_timing_a) + 4);
static_assert(offsetof(TAVEX_MGR_TALKBACK, cram_frame_words) ==
              offsetof(TAVEX_MGR_TALKBACK, cram_timing_a) + 8);
// The four DWORDs are contiguous, so user_data_crc sits 12 bytes past cram_timing_a.
static_assert(offsetof(TAVEX_MGR_TALKBACK, user_data_crc) ==
              offsetof(TAVEX_MGR_TALKBACK, cram_timing_a) + 12);
static_assert(offsetof(TAVEX_MGR_TALKBACK, cram_timing_flag) ==
              offsetof(TAVEX_MGR_TALKBACK, cram_timing_a) + 16);
// Only the alignment and ordering of remap_sof_bits are fixed; the padding after cram_timing_flag
// follows the vector's alignment.
static_assert(offsetof(TAVEX_MGR_TALKBACK, remap_sof_bits) % alignof(std::vector<DWORD>) == 0 &&
              offsetof(TAVEX_MGR_TALKBACK, remap_sof_bits) >
                  offsetof(TAVEX_MGR_TALKBACK, cram_timing_flag));
static_assert(offsetof(TAVEX_MGR_TALKBACK, remap_rbf_bits) ==
              offsetof(TAVEX_MGR_TALKBACK, remap_sof_bits) + sizeof(std::vector<DWORD>));
static_assert(offsetof(TAVEX_MGR_TALKBACK, remap_edcrc_bits) ==
              offsetof(TAVEX_MGR_TALKBACK, remap_rbf_bits) + sizeof(std::vector<DWORD>));
// ob_type and value take 8 bytes and flag takes 1; three padding bytes round the record to 12 at
// 4-byte alignment.
static_assert(sizeof(TAVEX_OPTION_OVERRIDE) == 12);
