#include "tavex_xr_csr_frame_mgr.h"

#include <algorithm>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_sblock.h"

namespace {

// Frame modes: 1 adds a lead word and inner headers to every frame and a
// closing frame; 2 sends slices.
constexpr DWORD kLeadFrameMode = 1;
constexpr DWORD kSliceFrameMode = 2;
// CNT header of the outer headers and of the inner ones.
constexpr DWORD kOuterWriteOp = 4;
constexpr DWORD kOuterAreg = 0;
constexpr DWORD kInnerWriteOp = 6;
constexpr DWORD kInnerAreg = 6;
constexpr DWORD kLeadWordBytes = 4;
constexpr DWORD kClosingFrameBytes = 16;
// The auxiliary block: its own array header and one chain header.
constexpr DWORD kAuxBlockOverhead = TAVEX_CHAIN_ARRAY_HEADER_BYTES + TAVEX_CHAIN_HEADER_BYTES;
// The auxiliary chain's header names it by the array header's size.
constexpr DWORD kAuxChainIndex = 32;
// "IOSSM_AUX_MASTER" value that sends the auxiliary chain.
constexpr DWORD kAuxSent = 1;

uint64_t chain_bytes(uint64_t bits) { return (bits + 7) / 8; }

}  // namespace

// Where the frames of one run go: with or without the outer headers, and the
// element's configuration-network position.
struct TAVEX_XR_CSR_FRAME_MGR::PLACE {
  bool headers = false;
  DWORD x = 0;
  DWORD y = 0;
};

TAVEX_XR_CSR_FRAME_MGR::TAVEX_XR_CSR_FRAME_MGR() = default;

TAVEX_XR_CSR_FRAME_MGR::~TAVEX_XR_CSR_FRAME_MGR() = default;

void TAVEX_XR_CSR_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_CSR_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_CSR_FRAME_MGR::get_number_of_potential_frames() { return m_total_frames; }

void TAVEX_XR_CSR_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_CSR_FRAME_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

bool TAVEX_XR_CSR_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");
  TAVEX_CHECK(m_block->gen() != nullptr, "gen != NULL");
  const FRAME_INFO* info = m_block->frame_info();
  m_frame_mode = info != nullptr ? info->frame_mode : 0;

  // 1. Chains, the auxiliary one included. Modes 1 and 2 may have none.
  m_total_frames = config->get_param_size(NPCF_PARAMETER_CSR_OFFSETS);
  if (m_total_frames == 0) {
    if (m_frame_mode == kLeadFrameMode || m_frame_mode == kSliceFrameMode) return true;
    TAVEX_FATAL("m_total_frames > 0");
  }

  // 2. Chain sizes and the area every chain gets.
  m_chain_sizes.clear();
  uint64_t max_bytes = 0;
  for (DWORD i = 0; i < m_total_frames; ++i) {
    m_chain_sizes.push_back(config->get_param_value(NPCF_PARAMETER_CSR_OFFSETS, i));
    max_bytes = std::max(max_bytes, chain_bytes(m_chain_sizes.back()));
  }
  const uint64_t area = (max_bytes + 3) / 4 * 4;

  // 3. Header blocks of the generator that owns the array; the core size.
  tavex_require_sector(m_block);
  m_headers.find(tavex_header_generator(m_block, TAVEX_HEADER_SOURCE::ARRAY_GENERATOR));
  m_headers.read_sizes();
  const DWORD core_words = info != nullptr ? info->core_words : 0;
  TAVEX_CHECK(core_words > 0, "m_core_frame_size > 0");
  TAVEX_CHECK(core_words <= 0xFFFFFFFFu / 4, "core_words * 4 <= 0xFFFFFFFF");
  m_core_frame_size = core_words * 4;

  // 4. The element's auxiliary master, from the array's table; the element
  // still sits at its grid position while its generator is set up.
  TAVEX_BLOCK_CONFIG* econfig = tavex_sector_array_config(m_block, "econfig != NULL");
  m_io_aux_mode = 0;
  const DWORD aux_values = econfig->get_param_size(NPCF_PARAMETER_IOSSM_AUX_MASTER);
  if (aux_values > 0) {
    const TAVEX_MBLOCK* mblock = tavex_require_sector(m_block);
    const uint64_t index =
        uint64_t{mblock->m_x} +
        uint64_t{mblock->m_y} * econfig->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);
    if (index >= aux_values) {
      TAVEX_FATAL(safe_sprintf(
          "IOSSM_AUX_MASTER has no value %d for the element at (%d, %d): it has %d values", index,
          mblock->m_x, mblock->m_y, aux_values));
    }
    const DWORD value =
        econfig->get_param_value(NPCF_PARAMETER_IOSSM_AUX_MASTER, static_cast<DWORD>(index));
    m_io_aux_mode = value == kAuxSent ? 2 : 1;
  }

  // 5. The auxiliary chain in whole words.
  const uint64_t aux = m_io_aux_mode == 2 ? tavex_chain_words(m_chain_sizes.back()) * 4 : 0;

  // 6. The chains sent as chains and where they lie in the user data.
  m_num_sent_chains = m_io_aux_mode != 0 ? m_total_frames - 1 : m_total_frames;
  // Without a sent chain there is no array to send the auxiliary chain in.
  TAVEX_CHECK(m_num_sent_chains > 0, "n > 0");
  const uint64_t array_len = TAVEX_CHAIN_ARRAY_HEADER_BYTES +
                             m_num_sent_chains * (area + TAVEX_CHAIN_HEADER_BYTES) +
                             (m_io_aux_mode == 2 ? aux + kAuxBlockOverhead : 0);
  // Its fields are 32-bit, and every other size is below it.
  if (array_len > 0xFFFFFFFFu) {
    TAVEX_FATAL(safe_sprintf("CSR chain array of %d bytes exceeds 32-bit sizes", array_len));
  }
  m_max_frame_size = static_cast<DWORD>(area);
  m_io_aux_size = static_cast<DWORD>(aux);
  m_chain_data_addresses.clear();
  uint64_t address = 0;
  for (DWORD i = 0; i < m_num_sent_chains; ++i) {
    m_chain_data_addresses.push_back(static_cast<DWORD>(address));
    address += chain_bytes(m_chain_sizes[i]);
  }
  m_total_chain_bytes = static_cast<DWORD>(address);
  return true;
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

void TAVEX_XR_CSR_FRAME_MGR::check_user_data_size(const TAVEX_USER_DATA& user) const {
  if (user.empty()) return;
  uint64_t expected = m_total_chain_bytes;
  if (m_io_aux_mode == 2) expected += chain_bytes(m_chain_sizes.back());
  if (user.bytes() == expected) return;
  TAVEX_FATAL(safe_sprintf(
      "Mismatch in user data size: csr_user_size (%d bytes) != csr_pcf_size (%d bytes), where "
      "total chain size is %d bytes",
      user.bytes(), expected, m_total_chain_bytes));
}

TAVEX_XR_CSR_FRAME_MGR::PLACE TAVEX_XR_CSR_FRAME_MGR::place_of(TAVEX_DBLOCK* block) const {
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  PLACE place;
  place.headers = gen->get_mgr_param()->no_frame_headers == 0;
  const TAVEX_MBLOCK* mblock = tavex_require_sector(block);
  place.x = mblock->m_x;
  place.y = mblock->m_y;
  // Set up by init; a manager that never ran it has no chains to send.
  TAVEX_CHECK(m_core_frame_size > 0, "m_core_frame_size > 0");
  TAVEX_CHECK(m_num_sent_chains > 0, "n > 0");
  return place;
}

bool TAVEX_XR_CSR_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_CSR);
  check_user_data_size(user);
  block->clear_frames();
  if (m_frame_mode != kSliceFrameMode) return partial_process(block, config, 0, 1);
  if (user.empty()) return true;
  build_slices(block, user, place_of(block));
  return true;
}

bool TAVEX_XR_CSR_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                             DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_CSR);
  if (user.empty()) return true;
  // Hosts reach this directly too; the chains lie where init put them only
  // in data of the expected size.
  check_user_data_size(user);
  build_whole_array(block, user, place_of(block));
  return true;
}

void TAVEX_XR_CSR_FRAME_MGR::put_aux_block(TAVEX_CHAIN_ARRAY& array,
                                           const TAVEX_USER_DATA& user) const {
  TAVEX_CHECK(m_io_aux_size > 0, "m_io_aux_size > 0");
  TAVEX_CHECK(m_io_aux_size % 4 == 0, "(m_io_aux_size % 4 == 0)");
  array.array_header(m_io_aux_size + kAuxBlockOverhead, 1);
  array.chain_header(m_io_aux_size, kAuxChainIndex);
  const DWORD words = m_io_aux_size / 4;
  array.chain_area(user, m_total_chain_bytes, m_chain_sizes.back(), words, 0, words);
}

void TAVEX_XR_CSR_FRAME_MGR::build_whole_array(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user,
                                               const PLACE& place) {
  const DWORD n = m_num_sent_chains;
  const DWORD M = m_max_frame_size;
  TAVEX_CHECK(M % 4 == 0, "(m_max_frame_size % 4 == 0)");
  const DWORD W = M / 4;
  const DWORD length = TAVEX_CHAIN_ARRAY_HEADER_BYTES + n * (M + TAVEX_CHAIN_HEADER_BYTES);
  const uint64_t full_length =
      uint64_t{length} + (m_io_aux_mode == 2 ? m_io_aux_size + kAuxBlockOverhead : 0);

  TAVEX_CHAIN_ARRAY array;
  array.reserve(full_length);
  array.array_header(length, n);
  for (DWORD i = 0; i < n; ++i) {
    TAVEX_CHECK(W >= tavex_chain_words(m_chain_sizes[i]),
                "m_max_frame_size / 4 >= chain_num_words");
    array.chain_header(M, i);
    array.chain_area(user, m_chain_data_addresses[i], m_chain_sizes[i], W, 0, W);
  }
  if (m_io_aux_mode == 2) put_aux_block(array, user);
  TAVEX_CHECK(array.size() == full_length, "p == (m_full_chain_array + m_chain_array_len)");

  // Frames of C array bytes, the last one with what is left.
  const uint64_t C = m_core_frame_size;
  const uint64_t K = (full_length + C - 1) / C;
  for (uint64_t i = 0; i < K; ++i) {
    const uint64_t c = std::min(C, full_length - i * C);
    add_frame(block, place, static_cast<DWORD>(i), array.data() + i * C, static_cast<DWORD>(c));
  }
  if (m_frame_mode == kLeadFrameMode) {
    // The closing frame counts the frames before it, itself included.
    TAVEX_CORE_FRAME closing(kClosingFrameBytes);
    closing.put_u32(0, static_cast<DWORD>(K + 1));
    closing.append_to(block);
  }
}

void TAVEX_XR_CSR_FRAME_MGR::build_slices(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user,
                                          const PLACE& place) {
  const DWORD n = m_num_sent_chains;
  const uint64_t M = m_max_frame_size;
  const uint64_t C = m_core_frame_size;
  const uint64_t W = M / 4;
  const uint64_t K = (M + C - 1) / C;
  // Every slice but the last is whole.
  TAVEX_CHECK(K == 0 || M > (K - 1) * C, "m_max_frame_size > (n_frames - 1) * m_core_frame_size");
  if (m_io_aux_mode == 2) TAVEX_CHECK(m_io_aux_size > 0, "m_io_aux_size > 0");

  TAVEX_CHAIN_ARRAY slice;
  for (uint64_t f = 0; f < K; ++f) {
    const uint64_t g = std::min(C, M - f * C);
    TAVEX_CHECK(g / 4 > 0, "words_per_chain > 0");
    const uint64_t length = TAVEX_CHAIN_ARRAY_HEADER_BYTES + n * (g + TAVEX_CHAIN_HEADER_BYTES);
    slice.clear();
    slice.reserve(length);
    slice.array_header(static_cast<DWORD>(length), n);
    for (DWORD i = 0; i < n; ++i) {
      slice.chain_header(static_cast<DWORD>(g), i);
      slice.chain_area(user, m_chain_data_addresses[i], m_chain_sizes[i], W, f * C / 4, g / 4);
    }
    TAVEX_CHECK(slice.size() == length, "p == (m_full_chain_array + m_chain_array_len)");
    add_frame(block, place, static_cast<DWORD>(f), slice.data(), static_cast<DWORD>(length));
  }

  // The auxiliary block goes alone, without headers.
  if (m_io_aux_mode == 2) {
    TAVEX_CHAIN_ARRAY aux;
    put_aux_block(aux, user);
    TAVEX_CORE_FRAME frame(aux.size());
    frame.put_bytes(0, aux.data(), aux.size());
    frame.append_to(block);
  }
}

void TAVEX_XR_CSR_FRAME_MGR::add_frame(TAVEX_DBLOCK* block, const PLACE& place, DWORD index,
                                       const BYTE* data, DWORD bytes) const {
  const bool lead = m_frame_mode == kLeadFrameMode;
  const uint64_t p = place.headers ? m_headers.size() : 0;
  const uint64_t inner = lead ? kLeadWordBytes + m_headers.size() : 0;
  TAVEX_CORE_FRAME frame(p + inner + bytes);
  const DWORD L = frame.size();
  if (place.headers)
    m_headers.write(frame.core(), L, place.x, place.y, kOuterWriteOp, L / 4, kOuterAreg, 0);
  if (lead) {
    // The frame number takes the low byte; the inner headers and data, in
    // words, the bits above it. The number is masked to its byte so that
    // past 255 frames it wraps instead of spilling into the length bits.
    const uint64_t inner_len = uint64_t{m_headers.size()} + bytes;
    frame.put_u32(p, ((index + 1) & 0xFF) | (static_cast<DWORD>(inner_len << 6) & 0xFFFFFF00u));
    m_headers.write(frame.core() + p + kLeadWordBytes, 0, 0, 0, kInnerWriteOp, 0, kInnerAreg, 0);
  }
  frame.put_bytes(p + inner, data, bytes);
  frame.append_to(block);
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

void TAVEX_XR_CSR_FRAME_MGR::dump_expected_data(const std::string& path) {
  TAVEX_CHECK(!path.empty(), "!path.empty()");
  TAVEX_DBLOCK* parent_block = m_block;
  TAVEX_CHECK(parent_block != nullptr, "parent_block != NULL");
  const TAVEX_USER_DATA user(parent_block, TAVEX_BLOCK_DATA_CSR);
  if (user.empty()) return;
  check_user_data_size(user);
  // The sent chains; the auxiliary chain has no line.
  std::vector<TAVEX_CHAIN_LINE> lines;
  for (DWORD i = 0; i < m_num_sent_chains; ++i)
    lines.push_back({m_chain_data_addresses[i], chain_bytes(m_chain_sizes[i])});
  tavex_write_chain_lines(path, user, lines);
}
