/*
 * Builds legacy CRAM frames from the user image. prepare lays out each SOF frame's user bits in
 * SOF bit order and sets the core sizes. partial_process then walks a bitstream range, maps each
 * bitstream frame to its SOF frame and asks build_frame for it. build_frame writes an opcode
 * header, a core, an error-detection segment led by edcrc_word and a CRC-16 trailer. The core is
 * converted directly through the SOF-to-RBF map, or as 4-bit S4 codes when the frame has an S2 bit
 * list. init must run first: it checks the record and loads the LUTRAM column and row lists that
 * lutram_cleared reads.
 */
#include "tavex_legacy_cram_frame_mgr.h"

#include <cstdint>
#include <memory>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"

namespace {

// Largest number of LUTRAM columns: a SOF frame's LUTRAM information is a
// byte, and 255 says it has none.
constexpr size_t kMaxLutramColumns = 255;

}  // namespace

TAVEX_LEGACY_CRAM_FRAME_MGR::TAVEX_LEGACY_CRAM_FRAME_MGR() = default;

TAVEX_LEGACY_CRAM_FRAME_MGR::~TAVEX_LEGACY_CRAM_FRAME_MGR() = default;

// The first and last flags passed to build_frame depend only on this call's range, so splitting
// one run into several calls changes which frames are marked first and last.
bool TAVEX_LEGACY_CRAM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                  DWORD start_frame, DWORD end_frame) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // The user arrays and core sizes come from the last process.
  TAVEX_CHECK(!m_user_sof_data.empty(), "m_user_sof_data != NULL");
  // The header and trailer word counts come from this one record and apply to every frame of the
  // range.
  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");
  const TAVEX_CRAM_MEMBER& m = m_member;
  // The range is inclusive: with 10 bitstream frames the widest call is 0..9, and a single frame
  // has start_frame == end_frame, so it is both first and last.
  TAVEX_CHECK(start_frame <= end_frame && end_frame < m.bs_frame_count,
              "start_frame <= end_frame && end_frame < m_member.bs_frame_count");
  for (DWORD index = start_frame; index <= end_frame; ++index) {
    const DWORD sof_index = m.bs_frame_to_sof_frame_map[index];
    // Each bitstream index must round-trip through both maps. A frame reached through a map entry
    // that points elsewhere stops the run rather than writing that SOF frame twice.
    TAVEX_CHECK(sof_index < m.image_frame_count && m.sof_frame_to_bs_frame_map[sof_index] == index,
                "sof_index < m_member.image_frame_count && "
                "m_member.sof_frame_to_bs_frame_map[sof_index] == index");
    // A null S2 list selects the plain conversion; a non-null one selects the S4 core and also
    // changes the opcode choice.
    TAVEX_FRAME* frame = build_frame(*info, sof_index, index == start_frame, index == end_frame,
                                     s2_bit_list(sof_index));
    TAVEX_CHECK(frame != nullptr, "frame != NULL");
    block->add_frame(frame);
  }
  return true;
}

// The legacy flow skips no rows, so every bitstream frame is a potential frame.
DWORD TAVEX_LEGACY_CRAM_FRAME_MGR::get_number_of_potential_frames() {
  return m_member.bs_frame_count;
}

// prepare and partial_process index the maps and lists checked here without testing them again, so
// each of these checks must hold before either runs.
bool TAVEX_LEGACY_CRAM_FRAME_MGR::init() {
  // 1. The record, from the device data of the generator that owns the block.
  NPCF_DEVICE_INFO* device = fill_member();

  // 2. What a legacy block has, and nothing of the other flows.
  const TAVEX_CRAM_MEMBER& m = m_member;
  TAVEX_CHECK(m.algo == TAVEX_CRAM_LEGACY_FLOW, "m_member.algo == TAVEX_CRAM_LEGACY_FLOW");
  TAVEX_CHECK(m.sof_to_rbf_map != nullptr, "m_member.sof_to_rbf_map != NULL");
  TAVEX_CHECK(m.s4_sof_to_rbf_map != nullptr && m.image_s4_frame_bits != TAVEX_INVALID_DWORD,
              "m_member.s4_sof_to_rbf_map != NULL && m_member.image_s4_frame_bits != "
              "TAVEX_INVALID_DWORD");
  // prepare also requires dras_count to equal config_data_width, because edcrc_word reads one DRA
  // per lane.
  TAVEX_CHECK(m.dras_count != TAVEX_INVALID_DWORD, "m_member.dras_count != TAVEX_INVALID_DWORD");
  TAVEX_CHECK(!m.dras.empty(), "m_member.dras != NULL");
  TAVEX_CHECK(m.dras_order.empty(), "m_member.dras_order == NULL");
  TAVEX_CHECK(m.dra_bits == TAVEX_INVALID_DWORD, "m_member.dra_bits == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.dra_bit_info == nullptr, "m_member.dra_bit_info == NULL");
  TAVEX_CHECK(m.dra_s4_info != nullptr, "m_member.dra_s4_info != NULL");
  TAVEX_CHECK(m.lutram_datalines_count == TAVEX_INVALID_DWORD,
              "m_member.lutram_datalines_count == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_datalines == nullptr, "m_member.lutram_datalines == NULL");
  TAVEX_CHECK(m.addrlines_per_row == TAVEX_INVALID_DWORD,
              "m_member.addrlines_per_row == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_remap_addrlines == nullptr, "m_member.lutram_remap_addrlines == NULL");
  TAVEX_CHECK(m.sof_to_edcrc_map == nullptr, "m_member.sof_to_edcrc_map == NULL");
  TAVEX_CHECK(m.edcrc_to_sof_map == nullptr, "m_member.edcrc_to_sof_map == NULL");
  TAVEX_CHECK(m.phantomless_map.size() == 0, "m_member.phantomless_map.size() == 0");
  // sof_include_edcrc_bits is the first SOF bit that convert_s4 and edcrc_word read, and
  // parallel_frame_size is the width of one lane's EDCRC slice.
  TAVEX_CHECK(m.sof_include_edcrc_bits != TAVEX_INVALID_DWORD,
              "m_member.sof_include_edcrc_bits != TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.parallel_frame_size != TAVEX_INVALID_DWORD,
              "m_member.parallel_frame_size != TAVEX_INVALID_DWORD");
  // lutram_info has one byte per SOF frame, either a column index or TAVEX_LEGACY_NO_LUTRAM.
  TAVEX_CHECK(m.lutram_info != nullptr, "m_member.lutram_info != NULL");
  TAVEX_CHECK(m.lutram_block_count != TAVEX_INVALID_DWORD,
              "m_member.lutram_block_count != TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_block_bits != TAVEX_INVALID_DWORD,
              "m_member.lutram_block_bits != TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_block_bits_offset != TAVEX_INVALID_DWORD,
              "m_member.lutram_block_bits_offset != TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_row_size != TAVEX_INVALID_DWORD,
              "m_member.lutram_row_size != TAVEX_INVALID_DWORD");
  // These two offsets locate the enable frame (a column offset) and the enable bit (a row offset)
  // in lutram_cleared.
  TAVEX_CHECK(m.rscnt26_bit_col_offset != TAVEX_INVALID_DWORD,
              "m_member.rscnt26_bit_col_offset != TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.rscnt26_bit_row_offset != TAVEX_INVALID_DWORD,
              "m_member.rscnt26_bit_row_offset != TAVEX_INVALID_DWORD");

  // 3. The LUTRAM columns and row offsets.
  device->get_simplified_lutram(m_lutram_simplified_col, m_lutram_simplified_row);
  // At most 254 columns are allowed, so every column index a frame can hold stays below the 255
  // that means no LUTRAM.
  TAVEX_CHECK(m_lutram_simplified_col.size() < kMaxLutramColumns,
              "m_lutram_simplified_col.size() < 255");

  // 4. Frame opcodes and the size of a user array.
  fill_cram_opcodes(m_member, m_block);
  // Bits are rounded up to whole bytes: 1001 bits give (1001 + 7) / 8 = 126 bytes. The 64-bit sum
  // keeps a bit count near 0xFFFFFFFF from wrapping before the division.
  m_sof_bytes = static_cast<DWORD>((uint64_t{m.image_frame_bits} + 7) / 8);
  return true;
}

// The reference points into arrays that the next prepare replaces, so it is only valid until then.
const std::vector<BYTE>& TAVEX_LEGACY_CRAM_FRAME_MGR::user_frame(DWORD sof) const {
  TAVEX_CHECK(sof < m_user_sof_data.size(), "sof < m_memory_user_sof_data_count");
  return m_user_sof_data[sof];
}

// The core sizes are bs_frame_bits / 8 and bs_s4_frame_bits / 8. The checks keep both frame kinds
// an exact number of bits per lane: 3200 bits over 32 lanes give 100 bits per lane and a 400-byte
// core.
void TAVEX_LEGACY_CRAM_FRAME_MGR::prepare(TAVEX_DBLOCK* block) {
  set_cram_image(m_member, block);
  const TAVEX_CRAM_MEMBER& m = m_member;
  TAVEX_CHECK((m.bs_frame_bits % m.config_data_width) == 0,
              "(m_member.bs_frame_bits % m_member.config_data_width) == 0");
  TAVEX_CHECK((m.bs_s4_frame_bits % m.config_data_width) == 0,
              "(m_member.bs_s4_frame_bits % m_member.config_data_width) == 0");
  TAVEX_CHECK(m.dras_count == m.config_data_width,
              "m_member.dras_count == m_member.config_data_width");
  m_s4_core_bytes = m.bs_s4_frame_bits / 8;
  m_core_bytes = m.bs_frame_bits / 8;
  m_user_sof_data = cram_user_sof_arrays(m_member, m.image_frame_bits, nullptr);
}

// This returns null, meaning a plain frame, when there is no S4 list, when sof is past either
// count, or when the entry is null. A listed entry must hold at least one S2 list, and only the
// first one is used.
const TAVEX_LEGACY_CRAM_FRAME_MGR::S2_BIT_LIST* TAVEX_LEGACY_CRAM_FRAME_MGR::s2_bit_list(
    DWORD sof) const {
  const std::vector<S4_SII*>* frames = m_member.s4_s2_list;
  if (frames == nullptr || sof >= m_member.s4_s2_list_count || sof >= frames->size())
    return nullptr;
  const S4_SII* entry = (*frames)[sof];
  if (entry == nullptr) return nullptr;
  const std::vector<S2_BIT_LIST*>* s2_bits_list = entry->get_data_list();
  TAVEX_CHECK(s2_bits_list != nullptr, "s2_bits_list != NULL");
  if (s2_bits_list->empty()) TAVEX_FATAL("invalid vector subscript");
  const S2_BIT_LIST* s2_bit_list = s2_bits_list->front();
  TAVEX_CHECK(s2_bit_list != nullptr, "s2_bit_list != NULL");
  return s2_bit_list;
}

// ---------------------------------------------------------------------------
// One frame: opcode header, core, error-detection segment, trailer
// ---------------------------------------------------------------------------

TAVEX_FRAME* TAVEX_LEGACY_CRAM_FRAME_MGR::build_frame(const FRAME_INFO& info, DWORD sof, bool first,
                                                      bool last, const S2_BIT_LIST* s2) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const DWORD width = m.config_data_width;
  const DWORD bytes = m.config_data_bytes;
  // The CRC-16 reads header word 0, which a header of no words lacks.
  TAVEX_CHECK(info.header_words > 0, "frame_info->header_words > 0");

  // 1. Header.
  auto frame = std::make_unique<TAVEX_FRAME>();
  // The header segment is kept because its word 0 seeds the trailer CRC.
  const TAVEX_FRAME_SEGMENT* header = add_cram_header(
      frame.get(), info.header_words, bytes, select_frame_opcode(m, first, last, s2 != nullptr));

  // 2. S4 and memory frames carry no EDCRC word.
  const bool mram = m.mram_info != nullptr && tavex_bit(m.mram_info, sof);
  // When trailer_words is nonzero, the segment is still written for S4 and memory frames. It just
  // gets no EDCRC in word 0.
  const bool edcrc_wanted = info.trailer_words != 0 && s2 == nullptr && !mram;

  // 3. Core.
  const DWORD core_size = s2 != nullptr ? m_s4_core_bytes : m_core_bytes;
  // The converters only set bits, so any core bit they do not reach keeps the segment's initial
  // value.
  auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, core_size, true);
  frame->add_segment(core);
  if (s2 != nullptr) {
    convert_s4(sof, *s2, core->data());
  } else {
    convert_plain(sof, core->data());
  }
  const DWORD edcrc = edcrc_wanted ? edcrc_word(sof) : 0;

  // 4. Error-detection segment, its word 0 the EDCRC when there is one.
  const TAVEX_FRAME_SEGMENT* edcrc_segment = nullptr;
  if (info.trailer_words != 0) {
    // The product is taken in 64 bits, for example 2 words of 4 bytes give 8 bytes. The check
    // keeps the segment's bit count within 32 bits for the DWORD size.
    const uint64_t edcrc_bytes = uint64_t{info.trailer_words} * bytes;
    TAVEX_CHECK(edcrc_bytes * 8 <= 0xFFFFFFFFu,
                "trailer_words * m_member.config_data_width <= 0xFFFFFFFF");
    auto* segment =
        new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_EDCRC, static_cast<DWORD>(edcrc_bytes), true);
    frame->add_segment(segment);
    // Only word 0 is written; any further words of the segment keep their initial value.
    if (edcrc_wanted) frame->write_segment_u32(TAVEX_SEGMENT_EDCRC, edcrc, 0);
    edcrc_segment = segment;
  }

  // 5. Trailer: the CRC-16 covers header word 0 only, then the core, the
  // error-detection segment and the filler.
  WORD crc = crc16_update(header->data(), 0, width, 0xFFFF);
  // The header contributes just its first word (width bits from bit 0), starting from 0xFFFF. The
  // CRC then runs over the whole core and the whole error-detection segment.
  crc = crc16_update(core->data(), 0, core_size * 8, crc);
  if (edcrc_segment != nullptr)
    crc = crc16_update(edcrc_segment->data(), 0, edcrc_segment->size() * 8, crc);
  add_cram_trailer(frame.get(), bytes, m_filler, crc);
  // The unique_ptr gives up ownership here; partial_process hands the frame to the block through
  // add_frame.
  return frame.release();
}

// SOF bit i goes to core bit sof_to_rbf_map[i], and only set bits are copied. Positions marked
// SOF_TO_RBF_SKIP_CONV_EDCRC are left out of the core, and any other destination must fall inside
// it.
void TAVEX_LEGACY_CRAM_FRAME_MGR::convert_plain(DWORD sof, BYTE* core) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const BYTE* user = m_user_sof_data[sof].data();
  const uint64_t core_data_bit_size = uint64_t{m_core_bytes} * 8;
  for (DWORD i = 0; i < m.image_frame_bits; ++i) {
    const DWORD dest = m.sof_to_rbf_map[i];
    if (dest == SOF_TO_RBF_SKIP_CONV_EDCRC) continue;
    TAVEX_CHECK(dest < core_data_bit_size, "dest < core_data_bit_size");
    if (tavex_bit(user, i)) tavex_set_bit(core, dest);
  }
}

// Each pair of SOF bits from sof_include_edcrc_bits on becomes a 4-bit code, with bit k written at
// S4 map entry s4_index + k. For example, pair bits low=1 and high=0 give code 1. If an S4 item
// whose referenced user bit is set has flag true and value 2, the code becomes 1 + 2 + 8 = 11
// (binary 1011), setting positions +0, +1 and +3.
void TAVEX_LEGACY_CRAM_FRAME_MGR::convert_s4(DWORD sof, const S2_BIT_LIST& s2, BYTE* core) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const BYTE* user = m_user_sof_data[sof].data();
  const uint64_t core_data_bit_size = uint64_t{m_s4_core_bytes} * 8;
  const uint64_t bits = m.image_frame_bits;
  // SOF bits below P31 are not carried; each pair after them takes four
  // positions of the S4 map, in order.
  uint64_t s4_index = m.sof_include_edcrc_bits;
  // The cursor only moves forward, so the S2 list must be in ascending bit order. An entry below
  // the current pair's bit is never looked at again.
  size_t cursor = 0;  // the first S4 bit at or past the pair's set bit
  for (uint64_t o = m.sof_include_edcrc_bits; o < bits; o += 2) {
    // A partner past the frame reads as 0.
    const bool low = tavex_bit(user, o);
    const bool high = o + 1 < bits && tavex_bit(user, o + 1);
    BYTE code = static_cast<BYTE>((low ? 1 : 0) | (high ? 2 : 0));
    if (s4_pair_code(code, false)) {
      // One bit of the pair is set: the S4 bit of that bit may refine its code.
      const uint64_t w = low ? o : o + 1;
      while (cursor < s2.size() && s4_bit_number(s2[cursor], nullptr) < w) ++cursor;
      const std::vector<S4_SI*>* items = nullptr;
      // The first item whose referenced user bit is set decides the code. Items whose bit is clear
      // are passed over, and if none is set the pair keeps its plain code.
      if (cursor < s2.size() && s4_bit_number(s2[cursor], &items) == w && items != nullptr) {
        for (const S4_SI* item : *items) {
          TAVEX_CHECK(item != nullptr, "s4_si != NULL");
          DWORD frame = 0;
          DWORD bit = 0;
          bool flag = false;
          const BYTE value = item->get_data(frame, bit, flag);
          TAVEX_CHECK(frame < m.image_frame_count && bit < m.image_frame_bits,
                      "s4_si_frame < m_member.image_frame_count && "
                      "s4_si_bit < m_member.image_frame_bits");
          if (!tavex_bit(m_user_sof_data[frame].data(), bit)) continue;
          code = static_cast<BYTE>(1 + 2 * (flag ? 1 : 0) + 4 * (value & 3));
          break;
        }
      }
    }
    // s4_index advances by four for every pair, even when the code is 0, so pair n always uses map
    // entries sof_include_edcrc_bits + 4n through + 4n + 3.
    for (DWORD k = 0; k < 4; ++k, ++s4_index) {
      TAVEX_CHECK(s4_index < m.image_s4_frame_bits, "s4_index < m_member.image_s4_frame_bits");
      const DWORD dest = m.s4_sof_to_rbf_map[s4_index];
      TAVEX_CHECK(dest < core_data_bit_size, "dest < core_data_bit_size");
      if (((code >> k) & 1u) != 0) tavex_set_bit(core, dest);
    }
  }
}

// ---------------------------------------------------------------------------
// EDCRC word: slices of the SOF frame, each behind its DRA's zero bits
// ---------------------------------------------------------------------------

DWORD TAVEX_LEGACY_CRAM_FRAME_MGR::edcrc_word(DWORD sof) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const DWORD width = m.config_data_width;
  const DWORD slice_bits = m.parallel_frame_size;
  // The slices must tile the SOF frame after its first P31 bits, each slice
  // P32 - dras[k] bits wide; a DRA wider than P32 would wrap that width.
  uint64_t offset = m.sof_include_edcrc_bits;
  uint64_t calculated_size = 0;
  for (DWORD k = 0; k < width; ++k) {
    TAVEX_CHECK(m.dras[k] <= slice_bits, "m_member.dras[k] <= m_member.parallel_frame_size");
    offset += slice_bits - m.dras[k];
    calculated_size += slice_bits;
  }
  TAVEX_CHECK(
      offset == m.image_frame_bits && calculated_size == uint64_t{slice_bits} * m.config_data_width,
      "offset == m_member.image_frame_bits && (calculated_size == "
      "(m_member.parallel_frame_size * m_member.config_data_width))");

  std::vector<BYTE> cleared;
  const BYTE* source = m_user_sof_data[sof].data();
  // For a frame with LUTRAM, the CRC reads a copy with those bits cleared; the user array itself
  // stays as prepared.
  if (m.lutram_info[sof] != TAVEX_LEGACY_NO_LUTRAM) {
    cleared = lutram_cleared(sof);
    source = cleared.data();
  }
  DWORD crc = TAVEX_LEGACY_EDCRC_INIT;
  DWORD at = m.sof_include_edcrc_bits;
  for (DWORD k = width; k-- > 0;) {
    if (m.dras[k] != 0) crc = crc32_msb_update(nullptr, 0, m.dras[k], crc, TAVEX_LEGACY_EDCRC_POLY);
    const DWORD slice = slice_bits - m.dras[k];
    crc = crc32_msb_update(source, at, slice, crc, TAVEX_LEGACY_EDCRC_POLY);
    at += slice;
  }
  return crc;
}

// The enable frame is the frame's LUTRAM column plus rscnt26_bit_col_offset. Each simplified row r
// reads enable bit rscnt26_bit_row_offset + r from that frame, then walks its blocks from bit r.
// For example, 3 blocks of 8 bits with gaps of 4 cover r..r+7, r+12..r+19 and r+24..r+31, a row
// size of 24 + 8 = 32. A bit is cleared when the row is enabled, or when lutram_odd_bit_flip is
// set and j % 4 is 1 or 2.
std::vector<BYTE> TAVEX_LEGACY_CRAM_FRAME_MGR::lutram_cleared(DWORD sof) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  TAVEX_CHECK(m_lutram_simplified_col.size() > 0 && m_lutram_simplified_row.size() > 0,
              "m_lutram_simplified_col.size() > 0 && m_lutram_simplified_row.size() > 0");
  TAVEX_CHECK(m.lutram_info[sof] < BYTE(m_lutram_simplified_col.size()),
              "m_member.lutram_info[sof_frame_no] < BYTE(m_lutram_simplified_col.size())");
  // The frame whose bits enable the clearing, row by row.
  const uint64_t lutram_frame =
      uint64_t{m_lutram_simplified_col[m.lutram_info[sof]]} + m.rscnt26_bit_col_offset;
  TAVEX_CHECK(lutram_frame < m.image_frame_count, "lutram_frame < m_member.image_frame_count");
  // A row walks its blocks and the gaps between them.
  const uint64_t blocks = m.lutram_block_count;
  const uint64_t total_lutram_row =
      blocks * m.lutram_block_bits + (blocks > 0 ? (blocks - 1) * m.lutram_block_bits_offset : 0);
  TAVEX_CHECK(total_lutram_row == m.lutram_row_size,
              "total_lutram_row == m_member.lutram_row_size");

  std::vector<BYTE> copy = m_user_sof_data[sof];
  const uint64_t sof_bits = uint64_t{m_sof_bytes} * 8;
  // The enable bits are read from the unmodified user array, so clearing one row never affects
  // another row's enable bit.
  const BYTE* enable_frame = m_user_sof_data[lutram_frame].data();
  for (const DWORD r : m_lutram_simplified_row) {
    const uint64_t enable_bit = uint64_t{m.rscnt26_bit_row_offset} + r;
    TAVEX_CHECK(enable_bit < sof_bits, "lutram_bit < m_sof_bytes * 8");
    const bool enable = tavex_bit(enable_frame, enable_bit);
    // Blocks without bits clear nothing, however many there are.
    if (m.lutram_block_bits == 0) continue;
    uint64_t c = r;
    for (uint64_t b = 0; b < blocks; ++b) {
      for (DWORD j = 0; j < m.lutram_block_bits; ++j, ++c) {
        TAVEX_CHECK(c < sof_bits, "lutram_bit < m_sof_bytes * 8");
        if (enable || (m.lutram_odd_bit_flip && (j % 4 == 1 || j % 4 == 2)))
          tavex_clear_bit(copy.data(), c);
      }
      if (b + 1 < blocks) c += m.lutram_block_bits_offset;
    }
  }
  return copy;
}
