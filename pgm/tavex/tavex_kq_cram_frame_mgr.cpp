#include "tavex_kq_cram_frame_mgr.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"

namespace {

// A phantomless row: the info word, the count of its real bits, then the
// bit map of the SOF bits that carry data.
DWORD row_info(const BYTE* row) { return read_u32_le(row); }
DWORD row_real_bits(const BYTE* row) { return read_u32_le(row + 4); }

// The fewest core words a frame of `lanes` interleaved lanes takes.
DWORD min_core_words(DWORD lanes) {
  switch (lanes) {
    case 4:
      return 5;
    case 8:
      return 6;
    case 16:
      return 11;
    default:
      return 31;
  }
}

// The header's length field is 8 bits wide and holds the core words + 1.
constexpr uint64_t kMaxLengthField = 0xFF;

}  // namespace

TAVEX_KQ_CRAM_FRAME_MGR::TAVEX_KQ_CRAM_FRAME_MGR() = default;

TAVEX_KQ_CRAM_FRAME_MGR::~TAVEX_KQ_CRAM_FRAME_MGR() = default;

bool TAVEX_KQ_CRAM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                              DWORD start_frame, DWORD end_frame) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // The user arrays and the image come from the last process.
  TAVEX_CHECK(!m_user_sof_data.empty(), "m_user_sof_data != NULL");
  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");
  const TAVEX_CRAM_MEMBER& m = m_member;

  // 1-2. Phantom rows are left out of the count and the map when skipped.
  const bool skip = skip_eram_frames();
  const DWORD final_frame_count = get_number_of_potential_frames();
  const DWORD* map =
      skip ? m_bs_frame_to_sof_frame_map_without_memory.data() : m.bs_frame_to_sof_frame_map;
  TAVEX_CHECK(start_frame <= end_frame && end_frame < final_frame_count,
              "start_frame <= end_frame && end_frame < final_frame_count");

  // 3. One frame per row.
  for (DWORD index = start_frame; index <= end_frame; ++index) {
    const DWORD sof_index = map[index];
    TAVEX_CHECK(sof_index < m.image_frame_count &&
                    (m.sof_frame_to_bs_frame_map[sof_index] == index || skip),
                "sof_index < m_member.image_frame_count && "
                "(m_member.sof_frame_to_bs_frame_map[sof_index] == index || "
                "m_parent->get_parent()->get_mgr_param()->cram_skip_eram_frame)");
    TAVEX_FRAME* frame = build_frame(*info, sof_index, skip);
    TAVEX_CHECK(frame != nullptr, "frame != NULL");
    block->add_frame(frame);
  }

  // 4. The user-data CRC over every frame, whatever range was built.
  publish_user_crc(block);
  return true;
}

DWORD TAVEX_KQ_CRAM_FRAME_MGR::get_number_of_potential_frames() {
  return m_member.bs_frame_count - (skip_eram_frames() ? m_phantom_count : 0);
}

bool TAVEX_KQ_CRAM_FRAME_MGR::init() {
  // 1. The record, from the device data of the generator that owns the block.
  fill_member();

  // 2. What a KQ block has, and nothing of the other flows.
  const TAVEX_CRAM_MEMBER& m = m_member;
  TAVEX_CHECK(m.algo == TAVEX_CRAM_KQ_FLOW, "m_member.algo == TAVEX_CRAM_KQ_FLOW");
  TAVEX_CHECK(m.sof_to_rbf_map != nullptr, "m_member.sof_to_rbf_map != NULL");
  TAVEX_CHECK(m.s4_sof_to_rbf_map == nullptr && m.image_s4_frame_bits == TAVEX_INVALID_DWORD,
              "m_member.s4_sof_to_rbf_map == NULL && m_member.image_s4_frame_bits == "
              "TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.dras_count == 2, "m_member.dras_count == 2");
  TAVEX_CHECK(!m.dras.empty(), "m_member.dras != NULL");
  TAVEX_CHECK(m.dras_order.empty(), "m_member.dras_order == NULL");
  TAVEX_CHECK(m.dra_bits == TAVEX_INVALID_DWORD, "m_member.dra_bits == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.dra_bit_info == nullptr, "m_member.dra_bit_info == NULL");
  TAVEX_CHECK(m.dra_s4_info == nullptr, "m_member.dra_s4_info == NULL");
  TAVEX_CHECK(m.lutram_datalines_count == TAVEX_INVALID_DWORD,
              "m_member.lutram_datalines_count == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_datalines == nullptr, "m_member.lutram_datalines == NULL");
  TAVEX_CHECK(m.addrlines_per_row == TAVEX_INVALID_DWORD,
              "m_member.addrlines_per_row == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_remap_addrlines == nullptr, "m_member.lutram_remap_addrlines == NULL");
  TAVEX_CHECK(m.sof_to_edcrc_map == nullptr, "m_member.sof_to_edcrc_map == NULL");
  TAVEX_CHECK(m.edcrc_to_sof_map == nullptr, "m_member.edcrc_to_sof_map == NULL");
  TAVEX_CHECK(m.bs_frame_count == m.image_frame_count,
              "m_member.bs_frame_count == m_member.image_frame_count");
  TAVEX_CHECK(m.phantomless_map.size() == m.image_frame_count,
              "m_member.phantomless_map.size() == m_member.image_frame_count");
  TAVEX_CHECK(m.sof_include_edcrc_bits == TAVEX_INVALID_DWORD,
              "m_member.sof_include_edcrc_bits == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.parallel_frame_size == TAVEX_INVALID_DWORD,
              "m_member.parallel_frame_size == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_odd_bit_flip == false, "m_member.lutram_odd_bit_flip == false");
  TAVEX_CHECK(m.lutram_info == nullptr, "m_member.lutram_info == NULL");
  TAVEX_CHECK(m.lutram_block_count == TAVEX_INVALID_DWORD,
              "m_member.lutram_block_count == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_block_bits == TAVEX_INVALID_DWORD,
              "m_member.lutram_block_bits == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_block_bits_offset == TAVEX_INVALID_DWORD,
              "m_member.lutram_block_bits_offset == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.lutram_row_size == TAVEX_INVALID_DWORD,
              "m_member.lutram_row_size == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.rscnt26_bit_col_offset == TAVEX_INVALID_DWORD,
              "m_member.rscnt26_bit_col_offset == TAVEX_INVALID_DWORD");
  TAVEX_CHECK(m.rscnt26_bit_row_offset == TAVEX_INVALID_DWORD,
              "m_member.rscnt26_bit_row_offset == TAVEX_INVALID_DWORD");

  // What depends on the device data alone: the lanes of flash and other
  // frames, whether the first frame is a flash one, the phantom rows and the
  // frame map without them.
  m_flash_dr_segment = m.dras[0];
  m_non_flash_dr_segment = m.dras[1];
  TAVEX_CHECK(m_flash_dr_segment > 0, "m_flash_dr_segment > 0");
  TAVEX_CHECK(m_non_flash_dr_segment > 0, "m_non_flash_dr_segment > 0");
  TAVEX_CHECK(m.bs_frame_to_sof_frame_map[0] < m.image_frame_count,
              "m_member.bs_frame_to_sof_frame_map[0] < m_member.image_frame_count");
  m_first_dr_flash =
      (row_info(m.phantomless_map[m.bs_frame_to_sof_frame_map[0]]) & TAVEX_KQ_INFO_FLASH) != 0;
  m_phantom_count = 0;
  for (DWORD i = 0; i < m.bs_frame_count; ++i)
    if ((row_info(m.phantomless_map[i]) & TAVEX_KQ_INFO_PHANTOM) != 0) ++m_phantom_count;
  // The phantom rows are counted by row but left out through the map: only a
  // map that visits every row once keeps the two in step.
  std::vector<bool> visited(m.image_frame_count, false);
  m_bs_frame_to_sof_frame_map_without_memory.clear();
  m_bs_frame_to_sof_frame_map_without_memory.reserve(m.bs_frame_count - m_phantom_count);
  for (DWORD i = 0; i < m.bs_frame_count; ++i) {
    const DWORD sof_index = m.bs_frame_to_sof_frame_map[i];
    TAVEX_CHECK(sof_index < m.image_frame_count && !visited[sof_index],
                "m_member.bs_frame_to_sof_frame_map[index] < m_member.image_frame_count && "
                "!visited[m_member.bs_frame_to_sof_frame_map[index]]");
    visited[sof_index] = true;
    if ((row_info(m.phantomless_map[sof_index]) & TAVEX_KQ_INFO_PHANTOM) == 0)
      m_bs_frame_to_sof_frame_map_without_memory.push_back(sof_index);
  }
  return true;
}

const std::vector<BYTE>& TAVEX_KQ_CRAM_FRAME_MGR::user_frame(DWORD sof) const {
  TAVEX_CHECK(sof < m_user_sof_data.size(), "sof < m_memory_user_sof_data_count");
  return m_user_sof_data[sof];
}

bool TAVEX_KQ_CRAM_FRAME_MGR::skip_eram_frames() const {
  TAVEX_GEN* gen = m_block != nullptr ? m_block->gen() : nullptr;
  return gen != nullptr && gen->get_mgr_param()->cram_skip_eram_frame != 0;
}

void TAVEX_KQ_CRAM_FRAME_MGR::prepare(TAVEX_DBLOCK* block) {
  // 1. This run's image and width.
  set_cram_image(m_member, block);
  // 2-4. Per SOF frame, its set bits at their bitstream positions.
  m_user_sof_data = cram_user_sof_arrays(m_member, m_member.bs_frame_bits, m_member.sof_to_rbf_map);
}

// ---------------------------------------------------------------------------
// One frame: length header, lane-interleaved core, trailer, optional tail
// ---------------------------------------------------------------------------

TAVEX_FRAME* TAVEX_KQ_CRAM_FRAME_MGR::build_frame(const FRAME_INFO& info, DWORD sof,
                                                  bool skip) const {
  const TAVEX_CRAM_MEMBER& m = m_member;
  const DWORD width = m.config_data_width;
  const BYTE* row = m.phantomless_map[sof];
  const BYTE* bit_map = row + PGM_PHANTOMLESS_INFO_REVERSED_BYTE;

  // 1-3. Data words, lanes and the core they take.
  const DWORD phantomless_info = row_info(row);
  const uint64_t real_bit = row_real_bits(row);
  const uint64_t data_words = (real_bit + width - 1) / width;
  const DWORD dr_segment =
      (phantomless_info & TAVEX_KQ_INFO_FLASH) != 0 ? m_flash_dr_segment : m_non_flash_dr_segment;
  TAVEX_CHECK(dr_segment == 4 || dr_segment == 8 || dr_segment == 16 || dr_segment == 32,
              "dr_segment == 4 || dr_segment == 8 || dr_segment == 16 || dr_segment == 32");
  const uint64_t core_words = std::max<uint64_t>(data_words, min_core_words(dr_segment));
  const uint64_t zero_words = core_words - data_words;

  // 4. A phantom row is never reached through the map without them.
  TAVEX_CHECK(!skip || (phantomless_info & TAVEX_KQ_INFO_PHANTOM) == 0,
              "(phantomless_info & 0x20000000) == 0");
  // The length must fit its field before anything is allocated for it.
  TAVEX_CHECK(core_words + 1 <= kMaxLengthField, "(core_words + 1) <= 0xFF");

  // 5. Header.
  auto frame = std::make_unique<TAVEX_FRAME>();
  const DWORD word0 = static_cast<DWORD>((core_words + 1) << 24) |
                      ((phantomless_info & TAVEX_KQ_INFO_HEADER_MASK) << 16);
  const TAVEX_FRAME_SEGMENT* header =
      add_cram_header(frame.get(), info.header_words, m.config_data_bytes, word0);

  // 6. Core: lane i's bits fill its positions g * j + i from j = M - 1 down,
  // after z leading zero words.
  const uint64_t core_bits = core_words * width;
  auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, static_cast<DWORD>(core_bits / 8), true);
  frame->add_segment(core);
  const uint64_t segment_count = dr_segment;
  const uint64_t segment_length = (real_bit + segment_count - 1) / segment_count;
  TAVEX_CHECK(segment_length > 0 && segment_count > 0 && (segment_count % 4) == 0,
              "segment_length > 0 && segment_count > 0 && ((segment_count % 4) == 0)");
  TAVEX_CHECK(segment_length * segment_count >= real_bit,
              "(segment_length * segment_count) >= real_bit");
  const uint64_t max_segment_length = (data_words * width + segment_count - 1) / segment_count;
  TAVEX_CHECK(segment_length * segment_count - real_bit <= segment_count,
              "safe_segment <= segment_count");
  // The first lanes take one bit more than the rest.
  const uint64_t long_lanes = real_bit - segment_count * (segment_length - 1);

  const uint64_t frames = m.image_frame_count;
  uint64_t current_segment = 0;
  int64_t segment_index = static_cast<int64_t>(max_segment_length) - 1;
  uint64_t segment_detection = 0;
  uint64_t real_bit_detection = 0;
  for (DWORD l = 0; l < m.image_frame_bits; ++l) {
    // The image is read column-major: bit l of every frame, then bit l + 1.
    const bool bit_set = tavex_bit(m.image_data, sof + l * frames);
    if (!tavex_bit(bit_map, l)) {
      TAVEX_CHECK(!bit_set, "!bit_set");
      continue;
    }
    TAVEX_CHECK(current_segment < segment_count && segment_index >= 0 &&
                    static_cast<uint64_t>(segment_index) < max_segment_length &&
                    segment_detection < segment_length,
                "current_segment < segment_count && segment_index >= 0 && segment_index < "
                "max_segment_length && segment_detection < segment_length");
    const uint64_t core_bit =
        zero_words * width + segment_count * static_cast<uint64_t>(segment_index) + current_segment;
    // With 8-bit words and 16 or 32 lanes the positions can pass the core.
    TAVEX_CHECK(core_bit < core_bits, "core_bit < core_words * m_member.config_data_width");
    if (bit_set) tavex_set_bit(core->data(), core_bit);
    --segment_index;
    ++segment_detection;
    ++real_bit_detection;
    const uint64_t lane_bits = current_segment < long_lanes ? segment_length : segment_length - 1;
    if (segment_detection >= lane_bits) {
      ++current_segment;
      segment_index = static_cast<int64_t>(max_segment_length) - 1;
      segment_detection = 0;
    }
  }
  TAVEX_CHECK(real_bit_detection == real_bit, "real_bit_detection == real_bit");

  // 7. Trailer over the whole header, the core and the filler; then the
  // tail of 0xFF bytes that the CRC does not cover.
  WORD crc = crc16_update(header->data(), 0, header->size() * 8, 0xFFFF);
  crc = crc16_update(core->data(), 0, static_cast<DWORD>(core_bits), crc);
  add_cram_trailer(frame.get(), m.config_data_bytes, m_filler, crc);
  const bool flash = (phantomless_info & TAVEX_KQ_INFO_FLASH) != 0;
  if ((phantomless_info & TAVEX_KQ_INFO_EXTRA_FILL) != 0 && flash == m_first_dr_flash)
    frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_TRAILER, TAVEX_KQ_TAIL_BYTES, false));
  return frame.release();
}

void TAVEX_KQ_CRAM_FRAME_MGR::publish_user_crc(TAVEX_DBLOCK* block) const {
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_CRAM_MEMBER& m = m_member;
  // Bitstream frame i counts with the user array of SOF frame i, or as zero
  // bits when the row the frame map names there is a phantom one.
  DWORD crc = 0xFFFFFFFFu;
  for (DWORD i = 0; i < m.bs_frame_count; ++i) {
    const BYTE* row = m.phantomless_map[m.bs_frame_to_sof_frame_map[i]];
    const bool phantom = (row_info(row) & TAVEX_KQ_INFO_PHANTOM) != 0;
    const BYTE* data = phantom ? nullptr : m_user_sof_data[i].data();
    crc = crc32_lsb_update(data, 0, m.bs_frame_bits, crc, TAVEX_KQ_USER_CRC_POLY);
  }
  gen->get_mgr_talkback()->user_data_crc = crc;
}
