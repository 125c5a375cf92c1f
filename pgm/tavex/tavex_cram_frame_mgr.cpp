/*
 * Turns the user configuration frames (SOF frames) of a JX-flow CRAM block into bitstream data
 * frames. Each frame gets header words, a DRA word, a converted core, an EDCRC, optional S4
 * re-coding and a CRC-16 trailer. The calls run in a set order. init fills and checks m_member
 * once, then publishes timing values. prepare/set_up runs before each process: it rebuilds the
 * per-frame user arrays, the LUTRAM remap and flags, the traced-bit locations, the fake S4
 * settings and the column accumulators. partial_process then walks bitstream frames first..last
 * through build_frame, convert and relay_s4, reading that shared state and adding start and end
 * instruction sub-frames.
 */
#include "tavex_cram_frame_mgr.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"
#include "tavex_sblock.h"

namespace {

// Second header word of every data frame.
constexpr DWORD kHeaderMarker = 0xFFFFFFFCu;
// DRA sizes are 14-bit fields of the DRA word.
constexpr DWORD kDraMaxMask = ~DWORD{0x3FFF};
// The first DRA size sits above the 14-bit second size field of the DRA word.
constexpr DWORD kDraWordSizeShift = 14;
// The combined size pair is shifted up by this much, which leaves the low bits free for the S4
// mask that build_frame ORs in.
constexpr DWORD kDraWordShift = 4;
// Each LUTRAM row flags its active data lines in this address line.
constexpr DWORD kLutramInfoLine = 50;
// A LUTRAM data line spans 16 consecutive bits from its start position; the bit just past the span
// is its active flag in the info line.
constexpr DWORD kLutramLineBits = 16;
// A SOF bit without error-detection position.
constexpr DWORD kNoEdcrcPosition = 0xFFFFFFFFu;
// The EDCRC takes the last 4 bytes of a plain frame.
constexpr DWORD kEdcrcBytes = 4;
// In S4 coding each EDCRC bit pair becomes a nibble, so 32 bits grow to 64 (8 bytes).
constexpr DWORD kS4EdcrcBytes = 8;

// Writes value into bit n by setting or clearing it.
inline void put_bit(BYTE* data, uint64_t n, bool value) {
  if (value) {
    tavex_set_bit(data, n);
  } else {
    tavex_clear_bit(data, n);
  }
}
// Tests bit dra of mask. The shift needs dra below 32; callers pass DRA indices, which init keeps
// below 8.
inline bool has_dra(DWORD mask, DWORD dra) { return ((mask >> dra) & 1u) != 0; }

}  // namespace

// What one frame's conversion steps share.
struct TAVEX_CRAM_FRAME_MGR::CONVERSION {
  const BYTE* user = nullptr;        // the SOF frame after the LUTRAM remap
  const BYTE* lutram_row = nullptr;  // active flags of the frame's LUTRAM row, or null
};

TAVEX_CRAM_FRAME_MGR::TAVEX_CRAM_FRAME_MGR() = default;

TAVEX_CRAM_FRAME_MGR::~TAVEX_CRAM_FRAME_MGR() = default;

// The count comes from m_member, which init fills.
DWORD TAVEX_CRAM_FRAME_MGR::get_number_of_potential_frames() { return m_member.bs_frame_count; }

// Returns the per-frame copy that set_up built, after any LUTRAM remap; sof must be below the
// image frame count.
const std::vector<BYTE>& TAVEX_CRAM_FRAME_MGR::user_frame(DWORD sof) const {
  TAVEX_CHECK(sof < m_memory_remap_user_cram_data.size(),
              "sof < m_memory_remap_user_cram_data_count");
  return m_memory_remap_user_cram_data[sof];
}

// Walks generator, OPTION_BITS block, dyn-data name from NPCF_MANAGER and option list, then reads
// the option through get_ob_value. With required false a local found flag is passed and its value
// is not used afterwards; with required true null is passed.
DWORD TAVEX_CRAM_FRAME_MGR::option_value(DWORD ob_type, bool required) const {
  TAVEX_CHECK(m_block != nullptr, "m_block != NULL");
  TAVEX_GEN* gen = m_block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  // A missing block, or one that is not a TAVEX_SBLOCK, fails the check.
  auto* ob_block = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block("OPTION_BITS", false));
  TAVEX_CHECK(ob_block != nullptr, "ob_block != NULL");
  std::string ob_name;
  TAVEX_CHECK(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA,
                                                      NPCF_DYN_DATA_OPTION_BITS, &ob_name),
              "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, "
              "NPCF_DYN_DATA_OPTION_BITS, &ob_name)");
  const NPCF_DYN_DATA* dyn_data = ob_block->get_dyn_data_by_name(ob_name);
  TAVEX_CHECK(dyn_data != nullptr, "dyn_data != NULL");
  const std::vector<NPCF_OB_DATA*>* ob_list = dyn_data->get_ob_list();
  TAVEX_CHECK(ob_list != nullptr, "ob_list != NULL");
  // The default bits of the option: the device's values, copied over the
  // family's at load, not what the host wrote into the block since.
  bool found = false;
  return get_ob_value(ob_list, ob_type, required ? nullptr : &found);
}

// ---------------------------------------------------------------------------
// init: the conversion record and the timing results
// ---------------------------------------------------------------------------

bool TAVEX_CRAM_FRAME_MGR::init() {
  // 1-2. The record, from the device data of the generator that owns the block.
  fill_member();

  // 3. What a JX block must have.
  const TAVEX_CRAM_MEMBER& m = m_member;
  // Only the JX flow is handled here; every later step assumes its maps.
  TAVEX_CHECK(m.algo == TAVEX_CRAM_JX_FLOW, "m_member.algo == TAVEX_CRAM_JX_FLOW");
  TAVEX_CHECK(m.sof_to_rbf_map != nullptr, "m_member.sof_to_rbf_map != NULL");
  // Every bitstream bit is looked up in the RBF-to-SOF map.
  TAVEX_CHECK(m.rbf_to_sof_map_width >= m.bs_frame_bits,
              "m_member.rbf_to_sof_map_width >= m_member.bs_frame_bits");
  // The JX flow has no S4 bit map or S4 frame width; S4 coding is done by relay_s4 instead.
  TAVEX_CHECK(m.s4_sof_to_rbf_map == nullptr && m.image_s4_frame_bits == TAVEX_INVALID_DWORD,
              "m_member.s4_sof_to_rbf_map == NULL && m_member.image_s4_frame_bits == "
              "TAVEX_INVALID_DWORD");
  // One to eight DRAs keeps shifts such as 1 << dras_count defined and lets a DRA mask fit in the
  // BYTE m_dra_fake_s4_segment.
  TAVEX_CHECK(m.dras_count > 0 && m.dras_count <= 8,
              "m_member.dras_count > 0 && m_member.dras_count <= 8");
  TAVEX_CHECK(!m.dras.empty(), "m_member.dras != NULL");
  TAVEX_CHECK(!m.dras_order.empty(), "m_member.dras_order != NULL");
  TAVEX_CHECK(m.dra_bits != TAVEX_INVALID_DWORD, "m_member.dra_bits != TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.dra_bit_info != nullptr, "m_member.dra_bit_info != NULL");
  TAVEX_CHECK(m.dra_s4_info != nullptr, "m_member.dra_s4_info != NULL");
  TAVEX_CHECK(m.lutram_datalines_count > 0 && m.lutram_datalines_count != TAVEX_INVALID_DWORD,
              "m_member.lutram_datalines_count > 0");
  TAVEX_CHECK(m.lutram_datalines != nullptr, "m_member.lutram_datalines != NULL");
  TAVEX_CHECK(m.addrlines_per_row > 0 && m.addrlines_per_row != TAVEX_INVALID_DWORD,
              "m_member.addrlines_per_row > 0");
  TAVEX_CHECK(m.lutram_remap_addrlines != nullptr, "m_member.lutram_remap_addrlines != NULL");
  TAVEX_CHECK(m.sof_to_edcrc_map != nullptr, "m_member.sof_to_edcrc_map != NULL");
  TAVEX_CHECK(m.edcrc_to_sof_map != nullptr, "m_member.edcrc_to_sof_map != NULL");

  // 4. Nothing of the other flows.
  TAVEX_ASSERT(m_member.phantomless_map.size() == 0);
  TAVEX_ASSERT(m_member.sof_in_frame_seq == false);
  TAVEX_ASSERT(m_member.sof_filled_with_lowest_frame == false);
  TAVEX_ASSERT(m_member.sof_filled_with_lowest_bit == false);
  TAVEX_ASSERT(m_member.sof_include_edcrc_bits == TAVEX_INVALID_DWORD);
  TAVEX_ASSERT(m_member.parallel_frame_size == TAVEX_INVALID_DWORD);
  TAVEX_ASSERT(m_member.lutram_odd_bit_flip == false);
  TAVEX_CHECK(m_member.lutram_info == nullptr, "m_member.lutram_info == NULL");
  TAVEX_ASSERT(m_member.lutram_block_count == TAVEX_INVALID_DWORD);
  TAVEX_ASSERT(m_member.lutram_block_bits == TAVEX_INVALID_DWORD);
  TAVEX_ASSERT(m_member.lutram_block_bits_offset == TAVEX_INVALID_DWORD);
  TAVEX_ASSERT(m_member.lutram_row_size == TAVEX_INVALID_DWORD);
  TAVEX_ASSERT(m_member.rscnt26_bit_col_offset == TAVEX_INVALID_DWORD);
  TAVEX_ASSERT(m_member.rscnt26_bit_row_offset == TAVEX_INVALID_DWORD);

  // 5. DRA words of plain and S4 frames.
  m_s4_dra_word = ((m.dras[0] << kDraWordSizeShift) | m.dras[m.dras_count - 1]) << kDraWordShift;
  m_dra_word = ((m.dras[0] << kDraWordSizeShift) | m.dras[0]) << kDraWordShift;

  // 6. Frame opcodes.
  fill_cram_opcodes(m_member, m_block);

  // 7-9. Timing results, in 32-bit arithmetic.
  TAVEX_GEN* gen = m_block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  TAVEX_MGR_TALKBACK* talkback = gen->get_mgr_talkback();
  // The EDCRC column count is required; a missing option fails inside option_value.
  const DWORD n = option_value(NPCF_OB_DATA_N_EDCRC_COLUMNS, true);
  // Example: read 1, r2w 1, w2r 1, write 2 give b = 1 + 1 + 1 + 4 + 12 = 19. When the terms do not
  // wrap, b is at least 12, so b - 6 below stays positive.
  const DWORD b = option_value(NPCF_OB_DATA_USR_READ_13, false) +
                  option_value(NPCF_OB_DATA_USR_R2W_10, false) +
                  option_value(NPCF_OB_DATA_USR_W2R_9, false) +
                  2 * option_value(NPCF_OB_DATA_USR_WRITE_16, false) + 12;
  const DWORD c = option_value(NPCF_OB_DATA_USR_READ_7, true) + 3;
  // With n = 2 and b = 19, timing a = 8 + 19 = 27.
  talkback->cram_timing_a = 4 * n + b;
  talkback->cram_timing_b = c;
  // Frame words are 32 bits, so the frame size must be a whole number of words.
  TAVEX_CHECK((m_member.bs_frame_bits % 32) == 0, "(m_member.bs_frame_bits % 32) == 0");
  talkback->cram_frame_words = m_member.bs_frame_bits / 32;
  // The flag is 1 when 4 * n fits within b - 6; for n = 2 and b = 19, 8 <= 13 gives 1.
  talkback->cram_timing_flag = 4 * n <= b - 6 ? 1 : 0;
  return true;
}

// ---------------------------------------------------------------------------
// The set-up of every run
// ---------------------------------------------------------------------------

void TAVEX_CRAM_FRAME_MGR::prepare(TAVEX_DBLOCK* block) {
  // Forwards the generator's parameter and talkback records to set_up.
  TAVEX_GEN* gen = block->gen();
  set_up(block, *gen->get_mgr_param(), *gen->get_mgr_talkback());
}

// The order matters. The image must be set before check_dras, the user arrays must exist before
// the LUTRAM remap, and the remap must run before build_lutram_info so that the flags are read
// from the remapped frames.
void TAVEX_CRAM_FRAME_MGR::set_up(TAVEX_DBLOCK* block, const TAVEX_MGR_PARAM& param,
                                  TAVEX_MGR_TALKBACK& talkback) {
  // 1-2. The image of this run and the DRA geometry it is cut into.
  set_cram_image(m_member, block);
  check_dras();

  // 3-4. Per-frame user arrays, rebuilt from the image.
  m_memory_remap_user_cram_data.clear();
  m_jx_lutram_info.clear();
  m_column_edcrc.clear();
  const DWORD frame_bits = m_member.image_frame_bits;
  // Bytes are rounded up; a 1001-bit frame takes 126 bytes and the tail bits stay zero.
  const size_t frame_bytes = (uint64_t{frame_bits} + 7) / 8;
  m_memory_remap_user_cram_data.resize(m_member.image_frame_count);
  for (DWORD f = 0; f < m_member.image_frame_count; ++f) {
    std::vector<BYTE>& frame = m_memory_remap_user_cram_data[f];
    frame.assign(frame_bytes, 0);
    // Image frames lie end to end, so frame f starts at bit f * frame_bits of the image.
    copy_bits64(m_member.image_data, uint64_t{f} * frame_bits, frame.data(), 0, frame_bits, true);
  }

  // 5-6. LUTRAM remap and information.
  if (param.cram_lutram_remap != 0) remap_lutram();
  if (param.cram_lutram_info != 0) build_lutram_info();

  // 7. Fake S4 DRAs, only with S4 on and a mask that names existing DRAs.
  m_dra_fake_s4_segment = 0;
  // The mask may only name existing DRAs. With 4 DRAs, 0x0F is kept and 0x10 is refused, which
  // leaves the segment at 0.
  if (param.dra_fake_s4_segment != 0 && param.advanced_s4_mode != 0 &&
      param.dra_fake_s4_segment < (DWORD{1} << m_member.dras_count))
    m_dra_fake_s4_segment = static_cast<BYTE>(param.dra_fake_s4_segment & 0xFF);
  m_dra_fake_s4_limit = 0;
  // The limit is kept only with a live mask and at most dras_count; 0 means s4_mask adds fake DRAs
  // without a cap.
  if (m_dra_fake_s4_segment != 0 && param.dra_fake_s4_limit <= m_member.dras_count)
    m_dra_fake_s4_limit = param.dra_fake_s4_limit;

  // 8-9. Traced bits and their reports.
  trace_user_bits(block, param);
  // The reports are emptied so that flip_traced_bits appends only this run's entries.
  talkback.remap_sof_bits.clear();
  talkback.remap_rbf_bits.clear();
  talkback.remap_edcrc_bits.clear();

  // 10. The host's filler replaces the block's.
  if (param.random_filler != 0) set_random_filler(static_cast<WORD>(param.random_filler & 0xFFFF));

  // 11. Column accumulators: whatever the switch holds, so any non-zero
  // value finds them.
  m_column_edcrc.assign(m_member.dras[0] - 1, 0);

  // 12. Option overrides.
  publish_option_overrides(param, talkback);
}

// Rejects a DRA geometry that convert and relay_s4 could not lay out.
void TAVEX_CRAM_FRAME_MGR::check_dras() const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  // Each DRA size must fit the 14-bit field of the DRA word.
  for (DWORD dra = 0; dra < m.dras_count; ++dra) {
    TAVEX_CHECK((m.dras[dra] & kDraMaxMask) == 0, "(m_member.dras[dra] & dra_max_mask) == 0");
  }
  std::vector<bool> dra_checked(m.dras_count, false);
  // dras_order must be a permutation of the DRA indices: each entry is in range and appears once.
  for (DWORD dra = 0; dra < m.dras_count; ++dra) {
    TAVEX_CHECK(m.dras_order[dra] < m.dras_count && dra_checked[m.dras_order[dra]] == false,
                "m_member.dras_order[dra] < m_member.dras_count && "
                "dra_checked[m_member.dras_order[dra]] == false");
    dra_checked[m.dras_order[dra]] = true;
  }
  // A frame of empty slots has no room for its EDCRC.
  TAVEX_CHECK(m.dras[0] > 0, "m_member.dras[0] > 0");
  // A slot is dras[0] words of config_data_width bits. Example: 100 words of 32 bits give dra_bits
  // 3200, and 4 DRAs give bs_frame_bits 12800.
  TAVEX_CHECK(uint64_t{m.dra_bits} == uint64_t{m.dras[0]} * m.config_data_width,
              "m_member.dra_bits == (m_member.dras[0] * m_member.config_data_width)");
  TAVEX_CHECK(uint64_t{m.bs_frame_bits} == uint64_t{m.dra_bits} * m.dras_count &&
                  (m.bs_frame_bits % m.config_data_width) == 0,
              "m_member.bs_frame_bits == m_member.dra_bits * m_member.dras_count && "
              "(m_member.bs_frame_bits % m_member.config_data_width) == 0");
}

void TAVEX_CRAM_FRAME_MGR::remap_lutram() {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const DWORD lines_per_row = m.addrlines_per_row;
  // Only whole rows are remapped.
  TAVEX_CHECK((m.image_frame_count % lines_per_row) == 0,
              "(m_member.image_frame_count % m_member.addrlines_per_row) == 0");
  for (DWORD line = 0; line < lines_per_row; ++line) {
    TAVEX_CHECK(m.lutram_remap_addrlines[line] < lines_per_row,
                "m_member.lutram_remap_addrlines[line] < m_member.addrlines_per_row");
  }
  for (DWORD k = 0; k < m.lutram_datalines_count; ++k) {
    // Each 16-bit span must lie inside a frame.
    TAVEX_CHECK(uint64_t{m.lutram_datalines[k]} + kLutramLineBits <= m.image_frame_bits,
                "m_member.lutram_datalines[line] + 16 <= m_member.image_frame_bits");
  }
  // Each row takes its data lines from the row as it was, so the row's
  // frames are saved before any of them is written.
  for (DWORD row = 0; row < m.image_frame_count / lines_per_row; ++row) {
    // The row's frames are copied into saved so that a line written earlier is not read as a
    // source later.
    const auto first = m_memory_remap_user_cram_data.begin() + uint64_t{row} * lines_per_row;
    const std::vector<std::vector<BYTE>> saved(first, first + lines_per_row);
    for (DWORD line = 0; line < lines_per_row; ++line) {
      const BYTE* src = saved[m.lutram_remap_addrlines[line]].data();
      BYTE* dst = (first + line)->data();
      for (DWORD k = 0; k < m.lutram_datalines_count; ++k) {
        const DWORD s = m.lutram_datalines[k];
        copy_bits(src, s, dst, s, kLutramLineBits, true);
      }
    }
  }
}

void TAVEX_CRAM_FRAME_MGR::build_lutram_info() {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const DWORD lines_per_row = m.addrlines_per_row;
  // Runs once per set-up; set_up clears the table first.
  TAVEX_CHECK(m_jx_lutram_info.empty() && (m.image_frame_count % lines_per_row) == 0,
              "m_jx_lutram_info == NULL && "
              "(m_member.image_frame_count % m_member.addrlines_per_row) == 0");
  TAVEX_CHECK(lines_per_row > kLutramInfoLine, "m_member.addrlines_per_row > 50");
  for (DWORD k = 0; k < m.lutram_datalines_count; ++k) {
    // The check is strict because the flag bit at start + 16 must lie inside the frame.
    TAVEX_CHECK(uint64_t{m.lutram_datalines[k]} + kLutramLineBits < m.image_frame_bits,
                "m_member.lutram_datalines[line] + 16 < m_member.image_frame_bits");
  }
  const DWORD rows = m.image_frame_count / lines_per_row;
  // Data lines lie side by side in a frame, so a table larger than the
  // image is a malformed line list.
  TAVEX_CHECK(uint64_t{rows} * m.lutram_datalines_count <= m.image_bits,
              "lutram_rows * m_member.lutram_datalines_count <= m_member.image_bits");
  // The table is rows by lutram_datalines_count, indexed later by sof / addrlines_per_row.
  m_jx_lutram_info.assign(rows, std::vector<BYTE>(m.lutram_datalines_count, 0));
  for (DWORD row = 0; row < rows; ++row) {
    const BYTE* info_line =
        m_memory_remap_user_cram_data[uint64_t{row} * lines_per_row + kLutramInfoLine].data();
    for (DWORD k = 0; k < m.lutram_datalines_count; ++k) {
      m_jx_lutram_info[row][k] =
          tavex_bit(info_line, uint64_t{m.lutram_datalines[k]} + kLutramLineBits) ? 1 : 0;
    }
  }
}

// Turns the host's list of bits to flip into per-frame locations. An empty list leaves no
// locations.
void TAVEX_CRAM_FRAME_MGR::trace_user_bits(const TAVEX_DBLOCK* block,
                                           const TAVEX_MGR_PARAM& param) {
  m_remap_locations.clear();
  const std::vector<DWORD>& list = param.memory_remap_user_cram_data;
  if (list.empty()) return;
  const NPCF_DEVICE_INFO* device = device_info(block);
  TAVEX_CHECK(device != nullptr, "device_pcf != NULL");
  const DWORD* stamp = device->get_stamp();
  const TAVEX_CRAM_MEMBER& m = m_member;
  std::vector<DWORD> working;
  // The list's coordinates depend on the mode. Modes 1 and the default are translated through the
  // frame and bit maps, and mode 2 is used as given. build_remap_locations then places the result
  // in the image geometry.
  switch (param.memory_remap_mode) {
    case 1:  // bitstream frame and RBF bit
      working = build_rbf_remap_list(stamp, m.bs_frame_to_sof_frame_map, m.rbf_to_sof_map,
                                     m.bs_frame_count, m.bs_frame_bits, list);
      break;
    case 2:  // SOF frame and SOF bit as given
      working = list;
      break;
    // Mode 0 and every mode other than 1 and 2 take this branch.
    default:  // bitstream frame and error-detection position
      working = build_edcrc_remap_list(stamp, m.bs_frame_to_sof_frame_map, m.edcrc_to_sof_map,
                                       m.bs_frame_count, m.bs_frame_bits, list);
      break;
  }
  m_remap_locations =
      build_remap_locations(stamp, m.image_frame_count, m.image_frame_bits, working);
}

// Publishes EDCRC option overrides. Modes 0 and 1 push nine syndrome values and EN_EC_GEN 0, with
// flag 1 for mode 0 and flag 0 for mode 1. Any other mode pushes only EN_EC_GEN 1 with flag 0.
void TAVEX_CRAM_FRAME_MGR::publish_option_overrides(const TAVEX_MGR_PARAM& param,
                                                    TAVEX_MGR_TALKBACK& talkback) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const DWORD fake = m.fake_edcrc_frame_count;
  // A fake frame count that is nonzero and differs from the real count stops the EDCRC early, and
  // it also sets how many frames the vertical syndromes span.
  const bool stop_frame = fake != 0 && fake != m.bs_frame_count;
  if (param.cram_edcrc_mode == 0 || param.cram_edcrc_mode == 1) {
    const BYTE flag = param.cram_edcrc_mode == 0 ? 1 : 0;
    // Taps of the EDCRC polynomial 0x8011.
    static constexpr BYTE kTaps[32] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint64_t frame_bits = uint64_t{m.dras[0]} * m.config_data_width * m.dras_count;
    const uint64_t frames = stop_frame ? fake : m.bs_frame_count;
    // Example: 10 frames, 4 DRAs and width 32 give (10 * 4 + 1) * 32 = 1312 column bits.
    const uint64_t column_bits = (frames * m.dras_count + 1) * m.config_data_width;
    TAVEX_CHECK(frame_bits <= 0xFFFFFFFFu && column_bits <= 0xFFFFFFFFu,
                "(edcrc_frames * m_member.dras_count + 1) * m_member.config_data_width <= "
                "0xFFFFFFFF");
    const DWORD h = static_cast<DWORD>(frame_bits);
    const DWORD v = static_cast<DWORD>(column_bits);
    // Each entry pairs an option with a length and an offset that are passed to edcrc_syndrome
    // with offset argument 0 and the taps; h entries use the frame length, v entries the column
    // length.
    const std::pair<DWORD, std::pair<DWORD, DWORD>> syndromes[] = {
        {NPCF_OB_DATA_HORIZONTAL_EC_1, {h, 0}},  {NPCF_OB_DATA_HORIZONTAL_EC_2, {h, 1}},
        {NPCF_OB_DATA_HORIZONTAL_EC_3, {h, 97}}, {NPCF_OB_DATA_VERTICAL_EC_1, {v, 0}},
        {NPCF_OB_DATA_VERTICAL_EC_2, {v, 1}},    {NPCF_OB_DATA_VERTICAL_EC_3, {v, 31}},
        {NPCF_OB_DATA_VERTICAL_EC_4, {v, 32}},   {NPCF_OB_DATA_VERTICAL_EC_5, {v, 96}},
        {NPCF_OB_DATA_VERTICAL_EC_6, {v, 128}}};
    for (const auto& [type, vector] : syndromes) {
      talkback.option_overrides.push_back(
          {type, edcrc_syndrome(vector.first, 0, vector.second, kTaps), flag});
    }
    talkback.option_overrides.push_back({NPCF_OB_DATA_EN_EC_GEN, 0, flag});
  } else {
    talkback.option_overrides.push_back({NPCF_OB_DATA_EN_EC_GEN, 1, 0});
  }
  // The stop frame is published as the last counted frame index, fake - 1.
  if (stop_frame) talkback.option_overrides.push_back({NPCF_OB_DATA_EDCRC_STOP_FRAME, fake - 1, 1});
}

// ---------------------------------------------------------------------------
// partial_process: frames first..last with their instruction frames
// ---------------------------------------------------------------------------

bool TAVEX_CRAM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                           DWORD first, DWORD last) {
  // Requires init and set_up to have run, since every frame reads the maps, user arrays and remap
  // locations they build.
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // The frame maps come from init.
  TAVEX_CHECK(m_member.bs_frame_to_sof_frame_map != nullptr,
              "m_member.bs_frame_to_sof_frame_map != NULL");
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM& param = *gen->get_mgr_param();
  TAVEX_MGR_TALKBACK& talkback = *gen->get_mgr_talkback();
  // Start instructions need both the insert switch and the CRAM switch; the same holds for end
  // instructions.
  const bool start = param.insert_start_instructions != 0 && param.cram_start_instructions != 0;
  const bool end = param.insert_end_instructions != 0 && param.cram_end_instructions != 0;
  const bool s4 = param.advanced_s4_mode != 0;

  const TAVEX_CRAM_MEMBER& m = m_member;
  TAVEX_CHECK(first <= last && last < m.bs_frame_count,
              "start_frame <= end_frame && end_frame < m_member.bs_frame_count");
  // A single frame has no second entry to compare with.
  const bool ascending =
      m.bs_frame_count < 2 || m.bs_frame_to_sof_frame_map[0] < m.bs_frame_to_sof_frame_map[1];
  // Shared by all frames of the range, so next_remap_location can resume where the previous frame
  // stopped.
  DWORD cursor = 0;

  for (DWORD index = first; index <= last; ++index) {
    const DWORD sof_index = m.bs_frame_to_sof_frame_map[index];
    // The two frame maps must be inverses for this frame.
    TAVEX_CHECK(sof_index < m.image_frame_count && m.sof_frame_to_bs_frame_map[sof_index] == index,
                "sof_index < m_member.image_frame_count && "
                "m_member.sof_frame_to_bs_frame_map[sof_index] == index");
    const std::vector<DWORD> traced =
        next_remap_location(m_remap_locations, sof_index, cursor, ascending);
    const S2_LISTS* s2 = s2_lists(sof_index, s4);
    std::unique_ptr<TAVEX_FRAME> frame(build_frame(block, param, talkback, index, sof_index,
                                                   index == first, index == last, traced, s2));

    // Start instructions go before the first frame. SKIP_DOWN is added only when the range does
    // not begin at frame 0, and a negative pad becomes the starting frame index.
    if (index == first && start) {
      const NPCF_INSTRUCTION* arin = instruction(block, NPCF_INSTRUCTION_ASSERT_ARIN,
                                                 "NPCF_INSTRUCTION_TYPE(type) == "
                                                 "NPCF_INSTRUCTION_ASSERT_ARIN");
      attach(frame.get(), arin, static_cast<DWORD>(arin->get_pad_words()), true);
      if (index != 0) {
        const NPCF_INSTRUCTION* skip = instruction(block, NPCF_INSTRUCTION_SKIP_DOWN,
                                                   "NPCF_INSTRUCTION_TYPE(type) == "
                                                   "NPCF_INSTRUCTION_SKIP_DOWN");
        const int pad = skip->get_pad_words();
        attach(frame.get(), skip, pad < 0 ? index : static_cast<DWORD>(pad), true);
      }
    }
    // End instructions follow the last frame: WRITE_LAST_FRAME, then CLEAR_AR when ERAM is skipped
    // and clearing is asked for, then CONFIG_DONE.
    if (index == last && end) {
      const NPCF_INSTRUCTION* write_last = instruction(block, NPCF_INSTRUCTION_WRITE_LAST_FRAME,
                                                       "NPCF_INSTRUCTION_TYPE(type) == "
                                                       "NPCF_INSTRUCTION_WRITE_LAST_FRAME");
      const int pad = write_last->get_pad_words();
      DWORD pad_words = static_cast<DWORD>(pad);
      if (pad < 0) {
        // A sum past 31 bits is refused by the instruction builder.
        const uint64_t sum = uint64_t{option_value(NPCF_OB_DATA_CFG_WRITE_NWB_CNT, true)} +
                             option_value(NPCF_OB_DATA_CFG_WRITE_ADDEN_HIGH, true) +
                             option_value(NPCF_OB_DATA_CFG_WRITE_WB_CNT, true) +
                             option_value(NPCF_OB_DATA_CFG_WRITE_ADDEN_LOW, true) +
                             4 * uint64_t{m.dras[0]} + 2;
        pad_words = static_cast<DWORD>(std::min<uint64_t>(sum, 0xFFFFFFFFu));
      }
      attach(frame.get(), write_last, pad_words, false);
      if (param.skip_block[NPCF_BLOCK_ERAM] != 0 && param.cram_clear_ar != 0) {
        const NPCF_INSTRUCTION* clear = instruction(block, NPCF_INSTRUCTION_CLEAR_AR,
                                                    "NPCF_INSTRUCTION_TYPE(type) == "
                                                    "NPCF_INSTRUCTION_CLEAR_AR");
        attach(frame.get(), clear, static_cast<DWORD>(clear->get_pad_words()), false);
      }
      const NPCF_INSTRUCTION* done = instruction(block, NPCF_INSTRUCTION_CONFIG_DONE,
                                                 "NPCF_INSTRUCTION_TYPE(type) == "
                                                 "NPCF_INSTRUCTION_CONFIG_DONE");
      attach(frame.get(), done, static_cast<DWORD>(done->get_pad_words()), false);
    }
    // The block takes ownership of the frame.
    block->add_frame(frame.release());
  }

  // Prints the column accumulators once the range is done, so they include every frame converted
  // since set_up.
  if (param.cram_column_edcrc != 0) {
    std::string text;
    for (DWORD j = 0; j < m_column_edcrc.size(); ++j) {
      text += "Column edcrc for col " + std::to_string(j) + " is " +
              to_hex_string(m_column_edcrc[j]) + ".\n";
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  return true;
}

// Fetches the block's instruction of this type and checks its type; type_text is the failure
// message.
const NPCF_INSTRUCTION* TAVEX_CRAM_FRAME_MGR::instruction(const TAVEX_DBLOCK* block,
                                                          NPCF_INSTRUCTION_TYPE type,
                                                          const char* type_text) const {
  const NPCF_INSTRUCTION* found = block->get_instruction(type);
  TAVEX_CHECK(found != nullptr, "instruction != NULL");
  TAVEX_CHECK(found->get_type() == type, type_text);
  return found;
}

// Wraps an instruction as its own sub-frame using the block's word width and filler; pre is true
// for start instructions and false for end instructions.
void TAVEX_CRAM_FRAME_MGR::attach(TAVEX_FRAME* frame, const NPCF_INSTRUCTION* instruction,
                                  DWORD pad_words, bool pre) const {
  // A negative count the caller does not replace reaches the builder as a
  // value past 31 bits, which it refuses.
  frame->add_sub_frame(
      make_instruction_frame(instruction->get_opcode(), m_member.config_data_bytes,
                             instruction->two_header_words() != 0, instruction->get_core_words(),
                             instruction->core_fill() != 0, pad_words, instruction->pad_fill() != 0,
                             m_filler),
      pre);
}

// Null when S4 is off or the device data gives the frame no S4 DRA; otherwise the frame's S2 list,
// which must exist.
const TAVEX_CRAM_FRAME_MGR::S2_LISTS* TAVEX_CRAM_FRAME_MGR::s2_lists(DWORD sof, bool s4) const {
  if (!s4 || m_member.dra_s4_info[sof] == 0) return nullptr;
  const std::vector<S4_SII*>* frames = m_member.s4_s2_list;
  TAVEX_CHECK(frames != nullptr, "m_member.s4_s2_list != NULL");
  if (sof >= frames->size()) TAVEX_FATAL("invalid vector subscript");
  const S4_SII* entry = (*frames)[sof];
  const S2_LISTS* s2_bits_list = entry != nullptr ? entry->get_data_list() : nullptr;
  TAVEX_CHECK(s2_bits_list != nullptr, "s2_bits_list != NULL");
  return s2_bits_list;
}

// Starts from the frame's device S4 DRAs, masked to dras_count, and adds fake DRAs in index order
// while the set count stays below the limit. Example: 4 DRAs, device 0b0001, fake 0b0110 and limit
// 2: DRA 1 is added (count 1 < 2), DRA 2 is not, result 0b0011. Returns 0 when there is neither an
// S2 list nor a fake mask.
DWORD TAVEX_CRAM_FRAME_MGR::s4_mask(DWORD sof, bool has_s2) const {
  if (!has_s2 && m_dra_fake_s4_segment == 0) return 0;
  const DWORD dras = m_member.dras_count;
  DWORD s = m_member.dra_s4_info[sof] & ((DWORD{1} << dras) - 1);
  for (DWORD dra = 0; dra < dras; ++dra) {
    if (!has_dra(m_dra_fake_s4_segment, dra) || has_dra(s, dra)) continue;
    if (m_dra_fake_s4_limit == 0 || static_cast<DWORD>(std::popcount(s)) < m_dra_fake_s4_limit)
      s |= DWORD{1} << dra;
  }
  return s;
}

// ---------------------------------------------------------------------------
// One frame: header, converted core, trailer with filler and CRC-16
// ---------------------------------------------------------------------------

TAVEX_FRAME* TAVEX_CRAM_FRAME_MGR::build_frame(TAVEX_DBLOCK* block, const TAVEX_MGR_PARAM& param,
                                               TAVEX_MGR_TALKBACK& talkback, DWORD index, DWORD sof,
                                               bool first, bool last,
                                               const std::vector<DWORD>& traced,
                                               const S2_LISTS* s2) {
  // Frame 0 can only appear as the first of a range, and the device's last frame only as the last.
  TAVEX_CHECK(index != 0 || first, "first");
  TAVEX_CHECK(index != m_member.bs_frame_count - 1 || last, "last");
  const bool has_s2 = s2 != nullptr;
  const DWORD s = s4_mask(sof, has_s2);
  const DWORD opcode = select_frame_opcode(m_member, first, last, has_s2);
  // The plain DRA word is used when nothing in the frame is S4; otherwise the S4 word carries the
  // mask in its low bits.
  const DWORD dra_word = !has_s2 && m_dra_fake_s4_segment == 0 ? m_dra_word : (m_s4_dra_word | s);

  std::vector<BYTE> core = convert(param, talkback, index, sof, s, traced, s2);
  const uint64_t frame_bits = uint64_t{core.size()} * 8;
  // relay_s4 can make the core longer than bs_frame_bits, so the size is checked against 32 bits
  // here.
  TAVEX_CHECK(!core.empty() && frame_bits > 0 && (frame_bits % 8) == 0 && frame_bits <= 0xFFFFFFFFu,
              "core_data != NULL && frame_bits > 0 && (frame_bits % 8) == 0");

  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");
  const DWORD w = m_member.config_data_bytes;

  auto frame = std::make_unique<TAVEX_FRAME>();
  // The header marker goes at byte 4 and the DRA word at byte 8 of the header segment.
  const TAVEX_FRAME_SEGMENT* header = add_cram_header(frame.get(), info->header_words, w, opcode);
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, kHeaderMarker, 4);
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, dra_word, 8);

  // The core is copied into a raw array that the segment keeps after release.
  auto core_data = std::make_unique<BYTE[]>(core.size());
  std::copy(core.begin(), core.end(), core_data.get());
  frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, static_cast<DWORD>(core.size()),
                                             core_data.get()));
  core_data.release();

  // The CRC covers the header, the core and the whole filler, even where
  // the trailer is too narrow to hold them.
  WORD crc = 0xFFFF;
  // The CRC starts at 0xFFFF, runs over the header bits and then the core bits, and the result
  // goes to the trailer.
  crc = crc16_update(header->data(), 0, header->size() * 8, crc);
  crc = crc16_update(core.data(), 0, static_cast<DWORD>(frame_bits), crc);
  add_cram_trailer(frame.get(), w, m_filler, crc);
  return frame.release();
}

// ---------------------------------------------------------------------------
// Conversion of one SOF frame into a bitstream frame
// ---------------------------------------------------------------------------

std::vector<BYTE> TAVEX_CRAM_FRAME_MGR::convert(const TAVEX_MGR_PARAM& param,
                                                TAVEX_MGR_TALKBACK& talkback, DWORD index,
                                                DWORD sof, DWORD s,
                                                const std::vector<DWORD>& traced,
                                                const S2_LISTS* s2) {
  const TAVEX_CRAM_MEMBER& m = m_member;
  // 1. The set-up of a process must have run.
  TAVEX_CHECK(sof < m_memory_remap_user_cram_data.size() && (m.dra_bits % 32) == 0,
              "user_data != NULL && (m_member.dra_bits % 32) == 0");
  const DWORD bits = m.bs_frame_bits;
  const size_t bytes = bits / 8;
  std::vector<BYTE> frame(bytes, 0);
  CONVERSION c;
  c.user = m_memory_remap_user_cram_data[sof].data();
  // Frames of one row share the row's LUTRAM flags.
  if (!m_jx_lutram_info.empty()) c.lutram_row = m_jx_lutram_info[sof / m.addrlines_per_row].data();

  // 2-3. The user bits through the SOF-to-RBF map; the column image takes
  // their error-detection positions.
  const bool columns = param.cram_column_edcrc != 0;
  std::vector<BYTE> column_image(columns ? bytes : 0, 0);
  const bool convert_bits = param.cram_skip_conversion == 0;
  if (convert_bits) {
    for (DWORD b = 0; b < m.image_frame_bits; ++b) {
      // A zero byte is skipped whole; b |= 7 and the loop's ++b move, for example, from 17 to 23
      // and then 24.
      if (c.user[b / 8] == 0) {
        b |= 7;  // a zero byte: on to the next one
        continue;
      }
      if (!tavex_bit(c.user, b)) continue;
      const DWORD rbf_index = m.sof_to_rbf_map[b];
      // Bits marked as skipped by the map get no bitstream position.
      if (rbf_index == SOF_TO_RBF_SKIP_CONV_EDCRC || rbf_index == SOF_TO_RBF_SKIP_CONV_PB3)
        continue;
      TAVEX_CHECK(rbf_index < bits, "rbf_index < m_member.bs_frame_bits");
      tavex_set_bit(frame.data(), rbf_index);
      if (!columns) continue;
      const DWORD edcrc_index = m.sof_to_edcrc_map[b];
      if (edcrc_index == kNoEdcrcPosition) continue;
      TAVEX_CHECK(edcrc_index < bits, "edcrc_index < m_member.bs_frame_bits");
      tavex_set_bit(column_image.data(), edcrc_index);
    }
  }

  // 4-6. The EDCRC image of LUTRAM and traced bits, and its CRC.
  std::vector<BYTE> edcrc_image(bytes, 0);
  bool any = false;
  // LUTRAM bits are already in the frame from the loop above; here they only feed the EDCRC image.
  if (c.lutram_row != nullptr && convert_bits) feed_lutram_bits(c, param, edcrc_image.data(), any);
  if (!traced.empty())
    flip_traced_bits(c, talkback, index, sof, s, traced, frame.data(), edcrc_image.data(), any);
  // The CRC-32 covers all but the last 32 bits, starting from 0. With no fed bit the EDCRC is 0
  // and nothing is written in its place.
  const DWORD edcrc =
      any ? crc32_lsb_update(edcrc_image.data(), 0, bits - 32, 0, TAVEX_JX_EDCRC_POLY) : 0;

  // 7. Column accumulators, one per configuration word of a slot but the last.
  if (columns) {
    // Example: 4 DRAs of width 32 give 128 bits per accumulator; accumulator k reads bits k*128
    // onward.
    const DWORD column_bits = m.dras_count * m.config_data_width;
    for (DWORD k = 0; k < m_column_edcrc.size(); ++k) {
      m_column_edcrc[k] = crc32_msb_update(column_image.data(), k * column_bits, column_bits,
                                           m_column_edcrc[k], TAVEX_JX_COLUMN_EDCRC_POLY);
    }
  }

  // 8-10. The EDCRC's place, then the frame as it is or re-laid for S4.
  std::fill(frame.end() - kEdcrcBytes, frame.end(), 0);
  std::vector<BYTE> result;
  if (s == 0) {
    if (edcrc != 0) write_u32_le(edcrc, frame.data() + bytes - kEdcrcBytes);
    result = std::move(frame);
  } else {
    result = relay_s4(frame, sof, s, s2, edcrc, param);
  }

  // 11. Bitstream bits without a source bit, set on request.
  if (param.advanced_s4_mode == 0 && param.cram_fill_unmapped != 0) {
    TAVEX_CHECK(uint64_t{result.size()} * 8 == bits, "frame_bits == m_member.bs_frame_bits");
    for (DWORD k = 0; k < bits; ++k)
      if (m.rbf_to_sof_map[k] == RBF_TO_SOF_SKIP_CONV_DUMMY) tavex_set_bit(result.data(), k);
  }
  return result;
}

// For each active LUTRAM line of the row, every set user bit marks any and sets its EDCRC
// position. Skip markers fail the check unless skipping is allowed, and map values above
// SOF_TO_RBF_INVALID are passed over.
void TAVEX_CRAM_FRAME_MGR::feed_lutram_bits(const CONVERSION& c, const TAVEX_MGR_PARAM& param,
                                            BYTE* edcrc_image, bool& any) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const bool allow_skip = param.cram_allow_skip_conv != 0;
  for (DWORD k = 0; k < m.lutram_datalines_count; ++k) {
    if (c.lutram_row[k] == 0) continue;
    const DWORD start = m.lutram_datalines[k];  // the line lies inside the frame (set-up)
    for (DWORD b = start; b < start + kLutramLineBits; ++b) {
      if (!tavex_bit(c.user, b)) continue;
      any = true;
      const DWORD rbf_index = m.sof_to_rbf_map[b];
      if (!allow_skip) {
        TAVEX_CHECK(rbf_index != SOF_TO_RBF_SKIP_CONV_EDCRC,
                    "rbf_index != SOF_TO_RBF_SKIP_CONV_EDCRC");
        TAVEX_CHECK(rbf_index != SOF_TO_RBF_SKIP_CONV_PB3, "rbf_index != SOF_TO_RBF_SKIP_CONV_PB3");
      }
      if (rbf_index > SOF_TO_RBF_INVALID) continue;
      const DWORD dest_index = m.sof_to_edcrc_map[b];
      TAVEX_CHECK(dest_index != kNoEdcrcPosition, "dest_index != UINT(-1)");
      TAVEX_CHECK(dest_index < m.bs_frame_bits, "dest_index < m_member.bs_frame_bits");
      tavex_set_bit(edcrc_image, dest_index);
    }
  }
}

// Inverts each traced bit in the frame and adds its EDCRC position. Bits on an active LUTRAM line
// and bits in an S4 DRA are passed over. Reports go to talkback as one list per frame: first the
// frame index pair, then one entry per flipped bit.
void TAVEX_CRAM_FRAME_MGR::flip_traced_bits(const CONVERSION& c, TAVEX_MGR_TALKBACK& talkback,
                                            DWORD index, DWORD sof, DWORD s,
                                            const std::vector<DWORD>& traced, BYTE* frame,
                                            BYTE* edcrc_image, bool& any) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const DWORD slot_bits = m.bs_frame_bits / m.dras_count;
  // The cursor only moves forward, so the line test depends on traced and lutram_datalines both
  // being in ascending order.
  DWORD cursor = 0;  // data line at or below the traced bit
  std::vector<DWORD> sof_bits;
  std::vector<DWORD> rbf_bits;
  std::vector<DWORD> edcrc_bits;
  for (const DWORD b : traced) {
    const DWORD rbf_index = b < m.image_frame_bits ? m.sof_to_rbf_map[b] : SOF_TO_RBF_INVALID;
    TAVEX_CHECK(b < m.image_frame_bits && rbf_index != SOF_TO_RBF_INVALID &&
                    rbf_index != SOF_TO_RBF_SKIP_CONV_EDCRC &&
                    rbf_index != SOF_TO_RBF_SKIP_CONV_PB3,
                "*iter < m_member.image_frame_bits && m_member.sof_to_rbf_map[*iter] != "
                "SOF_TO_RBF_INVALID && m_member.sof_to_rbf_map[*iter] != "
                "SOF_TO_RBF_SKIP_CONV_EDCRC && m_member.sof_to_rbf_map[*iter] != "
                "SOF_TO_RBF_SKIP_CONV_PB3");
    TAVEX_CHECK(rbf_index < m.bs_frame_bits, "rbf_index < m_member.bs_frame_bits");

    // A bit on an active LUTRAM line of its row keeps its value.
    bool on_active_line = false;
    if (c.lutram_row != nullptr) {
      while (cursor < m.lutram_datalines_count && b >= m.lutram_datalines[cursor]) {
        if (uint64_t{b} < uint64_t{m.lutram_datalines[cursor]} + kLutramLineBits &&
            c.lutram_row[cursor] != 0) {
          on_active_line = true;
          break;
        }
        ++cursor;
      }
    }
    if (on_active_line) continue;
    // So does a bit of an S4 DRA of the frame.
    if (s != 0 && has_dra(s, m.dras_order[rbf_index / slot_bits])) continue;

    any = true;
    const DWORD edcrc_index = m.sof_to_edcrc_map[b];
    TAVEX_CHECK(edcrc_index < m.bs_frame_bits, "edcrc_index < m_member.bs_frame_bits");
    tavex_set_bit(edcrc_image, edcrc_index);
    // Each report list begins with the SOF frame and bitstream frame indices before the bit
    // entries.
    if (sof_bits.empty()) {
      sof_bits.push_back(sof);
      rbf_bits.push_back(index);
      edcrc_bits.push_back(index);
    }
    sof_bits.push_back(b);
    rbf_bits.push_back(rbf_index);
    edcrc_bits.push_back(edcrc_index);
    // The frame bit becomes the inverse of the user bit, whatever the earlier mapping wrote there.
    put_bit(frame, rbf_index, !tavex_bit(c.user, b));
  }
  if (sof_bits.empty()) return;
  talkback.remap_sof_bits.push_back(std::move(sof_bits));
  talkback.remap_rbf_bits.push_back(std::move(rbf_bits));
  talkback.remap_edcrc_bits.push_back(std::move(edcrc_bits));
}

// ---------------------------------------------------------------------------
// S4 re-lay: every bit pair of an S4 DRA becomes a 4-bit code
// ---------------------------------------------------------------------------

bool TAVEX_CRAM_FRAME_MGR::s4_item_set(const S4_SI* item, bool& flag, BYTE& value) const {
  TAVEX_CHECK(item != nullptr, "s4_si != NULL");
  DWORD frame = 0;
  DWORD bit = 0;
  value = item->get_data(frame, bit, flag);
  TAVEX_CHECK(frame < m_member.image_frame_count && bit < m_member.image_frame_bits,
              "s4_si_frame < m_member.image_frame_count && s4_si_bit < m_member.image_frame_bits");
  return tavex_bit(m_member.image_data, uint64_t{frame} * m_member.image_frame_bits + bit);
}

// Lays the frame out again DRA by DRA in dras_order. A DRA outside the mask is copied as is. A DRA
// in the mask has each bit pair turned into a 4-bit code, so it doubles in size. The EDCRC is then
// written at the end.
std::vector<BYTE> TAVEX_CRAM_FRAME_MGR::relay_s4(const std::vector<BYTE>& frame, DWORD sof, DWORD s,
                                                 const S2_LISTS* s2, DWORD edcrc,
                                                 const TAVEX_MGR_PARAM& param) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  // 1. S4 DRAs of the device data need their S2 lists; fake ones have none.
  const DWORD a = m.dra_s4_info[sof];
  if (a == 0) {
    TAVEX_CHECK(m_dra_fake_s4_segment != 0 && s2 == nullptr,
                "m_dra_fake_s4_segment != 0 && s2_bits_list == NULL");
  } else {
    TAVEX_CHECK(s2 != nullptr && s2->size() == m.dras_count,
                "s2_bits_list->size() == m_member.dras_count");
  }

  // 2. Words: an S4 DRA takes twice its own.
  uint64_t words = 0;
  for (DWORD u = 0; u < m.dras_count; ++u) {
    const DWORD effective_dra = m.dras_order[u];
    // A DRA is read from its slot, which is dras[0] words wide.
    TAVEX_CHECK(m.dras[effective_dra] <= m.dras[0],
                "m_member.dras[effective_dra] <= m_member.dras[0]");
    // Example: sizes 100, 90, 90 and 80 with only DRA 1 in s give 100 + 180 + 90 + 80 = 450 words.
    words += uint64_t{m.dras[effective_dra]} * (has_dra(s, effective_dra) ? 2 : 1);
    if (a != 0 && has_dra(a, effective_dra)) {
      TAVEX_CHECK(s2->at(effective_dra) != nullptr && s2->at(effective_dra)->size() > 0,
                  "s2_bits_list->at(effective_dra)->size() > 0");
    } else if (has_dra(s, effective_dra)) {
      TAVEX_CHECK(s2 == nullptr || s2->at(effective_dra) == nullptr,
                  "s2_bits_list == NULL || s2_bits_list->at(effective_dra) == NULL");
    } else if (a != 0) {
      TAVEX_CHECK(s2->at(effective_dra) == nullptr, "s2_bits_list->at(effective_dra) == NULL");
    }
  }
  const DWORD w = m.config_data_bytes;
  std::vector<BYTE> result(words * w, 0);

  // 3-4. Slot by slot into the running offset.
  uint64_t offset = 0;  // bytes
  for (DWORD u = 0; u < m.dras_count; ++u) {
    const DWORD d = m.dras_order[u];
    const uint64_t slot_bit = uint64_t{u} * m.dra_bits;
    const uint64_t dra_bytes = uint64_t{m.dras[d]} * w;
    if (!has_dra(s, d)) {
      // Only dras[d] words are taken from the slot's start; a shorter DRA leaves the rest of its
      // dras[0]-word slot out.
      std::copy_n(frame.begin() + slot_bit / 8, dra_bytes, result.begin() + offset);
      offset += dra_bytes;
      continue;
    }
    const bool from_device = a != 0 && has_dra(a, d);
    const std::vector<S4_SII_BIT*>* s4_bits = from_device ? s2->at(d) : nullptr;
    size_t cursor = 0;       // S4 bit at or past the pair's set bit
    size_t pair_cursor = 0;  // S4 bit at or past its clear partner
    // One pair per two bits of the DRA; each pair writes a nibble, so the output is twice the
    // DRA's bytes.
    const uint64_t pairs = uint64_t{m.dras[d]} * m.config_data_width / 2;
    for (uint64_t q = 0; q < pairs; ++q) {
      const uint64_t t = slot_bit + 2 * q;
      const BYTE raw = static_cast<BYTE>((tavex_bit(frame.data(), t) ? 1 : 0) |
                                         (tavex_bit(frame.data(), t + 1) ? 2 : 0));
      BYTE code = raw;
      // When s4_pair_code accepts the pair, raw 1 marks bit t as the set one; otherwise t + 1 is
      // taken as set.
      if (s4_pair_code(code, !from_device)) {
        const uint64_t set_at = raw == 1 ? t : t + 1;
        const uint64_t clear_at = raw == 1 ? t + 1 : t;
        const DWORD s2_checked_bit_index = m.rbf_to_sof_map[set_at];
        const DWORD partner = m.rbf_to_sof_map[clear_at];
        TAVEX_CHECK(s2_checked_bit_index != RBF_TO_SOF_SKIP_CONV_DUMMY,
                    "s2_checked_bit_index != RBF_TO_SOF_SKIP_CONV_DUMMY");
        // The cursor only moves forward, so the S4 bit list is searched in ascending SOF bit
        // order.
        while (cursor < s4_bits->size() &&
               s4_bit_number((*s4_bits)[cursor], nullptr) < s2_checked_bit_index)
          ++cursor;
        const std::vector<S4_SI*>* items = nullptr;
        if (cursor < s4_bits->size() &&
            s4_bit_number((*s4_bits)[cursor], &items) == s2_checked_bit_index) {
          if (items != nullptr) {
            for (const S4_SI* item : *items) {
              bool flag = false;
              BYTE value = 0;
              if (!s4_item_set(item, flag, value)) continue;
              // The first item whose image bit is set decides the code. Example: flag true and
              // value 2 give 1 + 2 + 8 = 11.
              code = static_cast<BYTE>(1 + 2 * (flag ? 1 : 0) + 4 * (value & 3));
              break;
            }
          }
        } else if (param.cram_s4_pair_check != 0 && partner != 0xFFFFFFFFu) {
          while (pair_cursor < s4_bits->size() &&
                 s4_bit_number((*s4_bits)[pair_cursor], nullptr) < partner)
            ++pair_cursor;
          const std::vector<S4_SI*>* partner_items = nullptr;
          if (pair_cursor < s4_bits->size() &&
              s4_bit_number((*s4_bits)[pair_cursor], &partner_items) == partner) {
            bool any_set = param.cram_s4_pair_lookup == 0;
            if (!any_set && partner_items != nullptr) {
              for (const S4_SI* item : *partner_items) {
                bool flag = false;
                BYTE value = 0;
                if (s4_item_set(item, flag, value)) {
                  any_set = true;
                  break;
                }
              }
            }
            if (any_set) code = 0;
          }
        }
      }
      // The nibble of pair q lands 4 * q bits into the DRA's output.
      const uint64_t at = offset * 8 + 4 * q;
      for (DWORD n = 0; n < 4; ++n)
        if ((code >> n) & 1u) tavex_set_bit(result.data(), at + n);
    }
    offset += 2 * dra_bytes;
  }

  // 5. The EDCRC at the end: S4-coded when DRA 0 is S4.
  if (edcrc != 0) {
    // The 8-byte form is used when DRA 0 is in the S4 mask, whatever DRA ends the frame.
    const DWORD length = has_dra(s, 0) ? kS4EdcrcBytes : kEdcrcBytes;
    TAVEX_CHECK(result.size() >= length, "frame_bytes >= edcrc_bytes");
    BYTE* at = result.data() + result.size() - length;
    if (length == kEdcrcBytes) {
      write_u32_le(edcrc, at);
    } else {
      uint64_t coded = 0;
      for (DWORD k = 0; k < 16; ++k) {
        // EDCRC bit 2k becomes 8 and bit 2k+1 becomes 4 in nibble k. Example: low bits 01 give 8,
        // 10 give 4 and 11 give 12.
        const uint64_t nibble = ((edcrc >> (2 * k)) & 1u) * 8 + ((edcrc >> (2 * k + 1)) & 1u) * 4;
        coded |= nibble << (4 * k);
      }
      write_u64_le(coded, at);
    }
  }
  return result;
}
