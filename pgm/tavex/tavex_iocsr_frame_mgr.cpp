#include "tavex_iocsr_frame_mgr.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_cram_common.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"

namespace {

constexpr uint64_t kMaxDword = 0xFFFFFFFFu;

// Sizes of the segments of parameter `sizes`, with the order of parameter
// `order` (place k of segment i is order datum i; the natural order when
// that parameter has no size), into `segments` and `seg_order`; returns their
// sum. The order must place every segment exactly once.
uint64_t read_segments(const TAVEX_BLOCK_CONFIG& config, NPCF_PARAMETER_TYPE sizes,
                       NPCF_PARAMETER_TYPE order, DWORD count, std::vector<DWORD>& segments,
                       std::vector<DWORD>& seg_order, DWORD& max_bits, const char* order_text) {
  segments.assign(count, 0);
  seg_order.assign(count, TAVEX_INVALID_DWORD);
  const bool ordered = config.get_param_size(order) != 0;
  uint64_t sum = 0;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD size = config.get_param_value(sizes, i);
    sum += size;
    segments[i] = size;
    max_bits = std::max(max_bits, size);
    const DWORD k = ordered ? config.get_param_value(order, i) : i;
    // An order that is no permutation would leave places unset or read past n.
    TAVEX_CHECK(k < count && seg_order[k] == TAVEX_INVALID_DWORD, order_text);
    seg_order[k] = i;
  }
  return sum;
}

}  // namespace

TAVEX_IOCSR_FRAME_MGR::TAVEX_IOCSR_FRAME_MGR() = default;

TAVEX_IOCSR_FRAME_MGR::~TAVEX_IOCSR_FRAME_MGR() = default;

bool TAVEX_IOCSR_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  lay_out_iocsr_data(block);
  block->clear_frames();
  return partial_process(block, config, 0,
                         tavex_default_last_frame(m_num_frames, m_frame_count_override));
}

bool TAVEX_IOCSR_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                            DWORD first, DWORD last) {
  if (last >= m_num_frames) return false;
  TAVEX_CHECK(block != nullptr, "block != NULL");
  const BYTE* mcu = block->get_user_data(TAVEX_BLOCK_DATA_MCU);
  if (m_iocsr_data.empty() && mcu == nullptr) return true;
  // The IOCSR bits are read from the copy process lays out, the MCU bits in
  // place: both must be there, the MCU bits as many as the segments hold.
  TAVEX_CHECK(!m_iocsr_data.empty(), "m_iocsr_data != NULL");
  if (m_pcf_mcu_size > 0) {
    TAVEX_CHECK(mcu != nullptr && block->get_user_data_size(TAVEX_BLOCK_DATA_MCU) == m_pcf_mcu_size,
                "mcu_user_data != NULL && user_mcu_size == m_pcf_mcu_size");
  }
  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");
  for (uint64_t a = first; a <= last; ++a)
    block->add_frame(build_frame(block, *info, static_cast<DWORD>(a), mcu));
  return true;
}

void TAVEX_IOCSR_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_IOCSR_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_IOCSR_FRAME_MGR::get_number_of_potential_frames() { return m_num_frames; }

void TAVEX_IOCSR_FRAME_MGR::set_random_filler(WORD filler) { m_filler = filler; }

void TAVEX_IOCSR_FRAME_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

void TAVEX_IOCSR_FRAME_MGR::dump_expected_data(const std::string& path) {}

bool TAVEX_IOCSR_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  const TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");
  const FRAME_INFO* info = m_block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");

  // 1-3. Width, MCU and IOCSR segment counts.
  const DWORD width = m_block->config_width_or_default();
  TAVEX_CHECK(width > 0, "config_data_width > 0");
  const DWORD m = config->get_param_size(NPCF_PARAMETER_MCU_CFF);
  TAVEX_CHECK(m == 0 || m == CONTROL_BLOCK_DATA_WIDTH_32,
              "pcf_mcu_segments == 0 || pcf_mcu_segments == CONTROL_BLOCK_DATA_WIDTH_32");
  const DWORD n = config->get_param_size(NPCF_PARAMETER_IOCSR_CFF);
  TAVEX_CHECK(n > 0 && (n % 8) == 0, "pcf_iocsr_segments > 0 && (pcf_iocsr_segments % 8) == 0");
  TAVEX_CHECK((width % n) == 0 && n <= width,
              "(config_data_width % pcf_iocsr_segments) == 0 && pcf_iocsr_segments <= "
              "config_data_width");
  TAVEX_CHECK(m == 0 || m == n, "pcf_mcu_segments == 0 || pcf_mcu_segments == pcf_iocsr_segments");
  // Bit j of an MCU word is MCU segment j: a wider word would read past them.
  TAVEX_CHECK(m == 0 || width == m,
              "pcf_mcu_segments == 0 || config_data_width == pcf_mcu_segments");

  // 4-6. Lanes, segment sizes and orders.
  m_lane_bits = width / n;
  TAVEX_CHECK(!m_initialised, "m_mcu_segments == NULL");
  m_initialised = true;
  std::vector<DWORD> mcu_order;
  const uint64_t mcu_size = read_segments(
      *config, NPCF_PARAMETER_MCU_CFF, NPCF_PARAMETER_MCU_CFF_SEQ, m, m_mcu_segments, mcu_order,
      m_max_mcu_bits, "MCU_CFF_SEQ is a permutation of 0 .. pcf_mcu_segments - 1");
  const uint64_t iocsr_size =
      read_segments(*config, NPCF_PARAMETER_IOCSR_CFF, NPCF_PARAMETER_IOCSR_CFF_SEQ, n,
                    m_iocsr_segments, m_iocsr_seg_order, m_max_iocsr_bits,
                    "IOCSR_CFF_SEQ is a permutation of 0 .. pcf_iocsr_segments - 1");
  TAVEX_CHECK(mcu_size <= kMaxDword, "m_pcf_mcu_size <= 0xFFFFFFFF");
  TAVEX_CHECK(iocsr_size <= kMaxDword, "m_pcf_iocsr_size <= 0xFFFFFFFF");
  m_pcf_mcu_size = static_cast<DWORD>(mcu_size);
  m_pcf_iocsr_size = static_cast<DWORD>(iocsr_size);
  const DWORD max_iocsr_data_bits = m_max_iocsr_bits;

  // 7. Core words, given or those of a CRAM frame. The frame count divides by them.
  m_core_words = info->core_words != 0 ? info->core_words : derived_core_words(*info);
  TAVEX_CHECK(m_core_words > 0, "m_core_words > 0");
  TAVEX_CHECK(uint64_t{m_core_words} * width <= kMaxDword,
              "m_core_words * config_data_width <= 0xFFFFFFFF");

  // 8. The lead puts the end of every segment on a word boundary; parameter
  // 62 adds whole words of it.
  const uint64_t r = (uint64_t{m_max_mcu_bits} + m_max_iocsr_bits) % m_lane_bits;
  uint64_t lead = r == 0 ? 0 : m_lane_bits - r;
  if (config->get_param(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT) != nullptr)
    lead += uint64_t{config->get_param_value(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, 0)} *
            m_lane_bits;
  TAVEX_CHECK(lead <= kMaxDword && iocsr_size + n * lead <= kMaxDword,
              "m_pcf_iocsr_size + pcf_iocsr_segments * m_lead_bits <= 0xFFFFFFFF");
  m_lead_bits = static_cast<DWORD>(lead);
  if (m_lead_bits != 0) {
    for (DWORD& size : m_iocsr_segments) size += m_lead_bits;
    m_max_iocsr_bits += m_lead_bits;
  }
  // Frame 0's leading 0xFF bytes stay inside its core.
  TAVEX_CHECK(uint64_t{n} * m_lead_bits / 8 <= uint64_t{m_core_words} * ((width + 7) / 8),
              "pcf_iocsr_segments * m_lead_bits / 8 <= m_core_words * config_width_bytes");

  // 9. Frames over the lane positions; the lead is counted twice.
  const uint64_t w = uint64_t{m_core_words} * m_lane_bits;
  const uint64_t positions =
      info->frame_mode / n + uint64_t{m_max_mcu_bits} + max_iocsr_data_bits + 2 * lead + w - 1;
  TAVEX_CHECK(positions <= kMaxDword,
              "frame_mode / pcf_iocsr_segments + max_mcu_bits + max_iocsr_bits + 2 * m_lead_bits "
              "+ W - 1 <= 0xFFFFFFFF");
  m_num_frames = static_cast<DWORD>(positions / w);
  // The block's size is a 32-bit count of bytes.
  const uint64_t frame_bytes =
      (uint64_t{info->header_words} + m_core_words + 1) * ((width + 7) / 8);
  TAVEX_CHECK(frame_bytes <= kMaxDword && frame_bytes * m_num_frames <= kMaxDword,
              "m_num_frames * iocsr_frame_bytes <= 0xFFFFFFFF");

  // 10. Offsets: place k holds segment order[k].
  m_mcu_offsets.assign(m, 0);
  uint64_t offset = 0;
  for (DWORD k = 0; k < m; ++k) {
    m_mcu_offsets[mcu_order[k]] = static_cast<DWORD>(offset);
    offset += m_mcu_segments[mcu_order[k]];
  }
  m_iocsr_offsets.assign(n, 0);
  offset = 0;
  for (DWORD k = 0; k < n; ++k) {
    m_iocsr_offsets[m_iocsr_seg_order[k]] = static_cast<DWORD>(offset);
    offset += m_iocsr_segments[m_iocsr_seg_order[k]];
  }
  return true;
}

DWORD TAVEX_IOCSR_FRAME_MGR::derived_core_words(const FRAME_INFO& info) const {
  TAVEX_GEN* gen = m_block->gen();
  auto* cram =
      gen != nullptr ? dynamic_cast<TAVEX_DBLOCK*>(gen->get_block("CRAM", false)) : nullptr;
  TAVEX_CHECK(cram != nullptr, "cram_block != NULL");
  const TAVEX_BLOCK_CONFIG* cram_config = cram->block_config();
  TAVEX_CHECK(cram_config != nullptr, "cram_config != NULL");
  const FRAME_INFO* cram_info = cram->frame_info();
  TAVEX_CHECK(cram_info != nullptr, "cram_frame_info != NULL");
  const uint64_t cram_words = cram_frame_words(*cram_config, *cram_info);
  const uint64_t own_words = uint64_t{info.header_words} + info.trailer_words + info.padding_words;
  // A difference that wraps would size the frames from a meaningless count.
  TAVEX_CHECK(cram_words >= own_words && cram_words - own_words <= kMaxDword,
              "cram_frame_words >= iocsr_frame_overhead && cram_frame_words - "
              "iocsr_frame_overhead <= 0xFFFFFFFF");
  return static_cast<DWORD>(cram_words - own_words);
}

void TAVEX_IOCSR_FRAME_MGR::lay_out_iocsr_data(TAVEX_DBLOCK* block) {
  const DWORD user_mcu_size = block->get_user_data_size(TAVEX_BLOCK_DATA_MCU);
  const DWORD user_iocsr_size = block->get_user_data_size(TAVEX_BLOCK_DATA_CSR);
  TAVEX_CHECK(user_iocsr_size == m_pcf_iocsr_size, "user_iocsr_size == m_pcf_iocsr_size");
  TAVEX_CHECK(user_mcu_size == m_pcf_mcu_size, "user_mcu_size == m_pcf_mcu_size");
  m_iocsr_data.clear();
  const BYTE* user = block->get_user_data(TAVEX_BLOCK_DATA_CSR);
  TAVEX_CHECK(user_iocsr_size > 0 && user != nullptr,
              "user_iocsr_size > 0 && cff_user_data != NULL");
  if (m_lead_bits == 0) {
    m_iocsr_data.assign(user, user + (uint64_t{user_iocsr_size} + 7) / 8);
    return;
  }
  const DWORD n = static_cast<DWORD>(m_iocsr_segments.size());
  const uint64_t extra_bits = uint64_t{n} * m_lead_bits;
  m_iocsr_data.assign((user_iocsr_size + extra_bits + 7) / 8, 0);
  // Place i takes the segment j whose order entry is i.
  std::vector<DWORD> at_place(n, 0);
  for (DWORD j = 0; j < n; ++j) at_place[m_iocsr_seg_order[j]] = j;
  uint64_t src_index = 0;
  uint64_t dest_index = 0;
  for (DWORD i = 0; i < n; ++i) {
    const DWORD j = at_place[i];
    const DWORD size = m_iocsr_segments[j] - m_lead_bits;
    dest_index += m_lead_bits;
    copy_bits(user, static_cast<DWORD>(src_index), m_iocsr_data.data(),
              static_cast<DWORD>(dest_index), size, true);
    src_index += size;
    dest_index += size;
  }
  TAVEX_CHECK(src_index == user_iocsr_size, "src_index == user_iocsr_size");
  TAVEX_CHECK(dest_index == user_iocsr_size + extra_bits,
              "dest_index == (user_iocsr_size + extra_bits)");
}

TAVEX_FRAME* TAVEX_IOCSR_FRAME_MGR::build_frame(TAVEX_DBLOCK* block, const FRAME_INFO& info,
                                                DWORD a, const BYTE* mcu) const {
  const DWORD width = block->config_width_or_default();
  TAVEX_CHECK(width != 0, "config_data_width != 0");
  const DWORD b = (width + 7) / 8;

  // Header: word 1 the core words; word 0 the last potential frame's opcode.
  auto frame = std::make_unique<TAVEX_FRAME>();
  const TAVEX_FRAME_SEGMENT* header = add_cram_header(frame.get(), info.header_words, b, 0);
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, m_core_words, b);
  if (a == m_num_frames - 1) {
    const NPCF_INSTRUCTION* instruction = block->get_instruction(NPCF_INSTRUCTION_WRITE_LAST_FRAME);
    TAVEX_CHECK(instruction != nullptr, "instruction != NULL");
    frame->write_segment_u32(TAVEX_SEGMENT_HEADER, instruction->get_opcode(), 0);
  }

  // Core: the lanes; frame 0 opens with the lead of every lane set to ones.
  TAVEX_CHECK(m_core_words > 0, "core_size > 0");
  const DWORD core_size = m_core_words * b;
  auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, core_size, true);
  frame->add_segment(core);
  TAVEX_CHECK(core->data() != nullptr, "frame_data != NULL");
  fill_core(core->data(), a, mcu, info.fill_ones != 0);
  if (a == 0 && m_lead_bits != 0) {
    const uint64_t totol_lead_padding_bits = uint64_t{m_iocsr_segments.size()} * m_lead_bits;
    TAVEX_CHECK((totol_lead_padding_bits % 8) == 0, "(totol_lead_padding_bits % 8) == 0");
    std::fill_n(core->data(), totol_lead_padding_bits / 8, BYTE{0xFF});
  }

  // Trailer: filler and the CRC-16 over the header (when it is covered), the core and the filler.
  TAVEX_CHECK(b > 0, "crc_segm_size > 0");
  WORD crc = 0xFFFF;
  if (info.crc_covers_header != 0) crc = crc16_update(header->data(), 0, header->size() * 8, crc);
  crc = crc16_update(core->data(), 0, core_size * 8, crc);
  add_cram_trailer(frame.get(), b, m_filler, crc);
  return frame.release();
}

void TAVEX_IOCSR_FRAME_MGR::fill_core(BYTE* core, DWORD a, const BYTE* mcu, bool fill_ones) const {
  const DWORD width = static_cast<DWORD>(m_iocsr_segments.size()) * m_lane_bits;
  const DWORD n = static_cast<DWORD>(m_iocsr_segments.size());
  const DWORD b = (width + 7) / 8;
  const uint64_t mcu_end = m_max_mcu_bits;
  const uint64_t end = mcu_end + m_max_iocsr_bits;
  for (DWORD i = 0; i < m_core_words; ++i) {
    // The lane position of the word's first bits.
    const uint64_t p = (uint64_t{a} * m_core_words + i) * m_lane_bits;
    const uint64_t word_bit = uint64_t{i} * b * 8;
    if (p >= end) {
      if (fill_ones) std::fill_n(core + uint64_t{i} * b, b, BYTE{0xFF});
      continue;
    }
    if (p < mcu_end) {
      // One-bit lanes: bit j is MCU segment j.
      for (DWORD j = 0; j < width; ++j) {
        if (p < m_mcu_segments[j] && tavex_bit(mcu, m_mcu_offsets[j] + p))
          tavex_set_bit(core, word_bit + j);
      }
      continue;
    }
    for (DWORD j = 0; j < width; ++j) {
      const DWORD l = j % n;
      const uint64_t q = p + j / n;
      // Every segment ends at lane position `end`.
      const uint64_t d = m_max_iocsr_bits - m_iocsr_segments[l];
      if (q - mcu_end < d) continue;
      if (tavex_bit(m_iocsr_data.data(), m_iocsr_offsets[l] + (q - mcu_end - d)))
        tavex_set_bit(core, word_bit + j);
    }
  }
}
