#include "tavex_xr_uib_csr_frame_mgr.h"

#include <algorithm>
#include <map>
#include <utility>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_sblock.h"

namespace {

// CNT header of a frame.
constexpr DWORD kWriteOp = 6;
constexpr DWORD kAreg = 6;
// Columns of a "CHANNEL_MAP" row: the frame and the position in it.
constexpr DWORD kMapWidth = 2;
// Data may leave out this many chains at the end; they go out as zeros.
constexpr DWORD kOptionalChains = 2;

uint64_t chain_bytes(uint64_t bits) { return (bits + 7) / 8; }

}  // namespace

TAVEX_XR_UIB_CSR_FRAME_MGR::TAVEX_XR_UIB_CSR_FRAME_MGR() = default;

TAVEX_XR_UIB_CSR_FRAME_MGR::~TAVEX_XR_UIB_CSR_FRAME_MGR() = default;

void TAVEX_XR_UIB_CSR_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_UIB_CSR_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_UIB_CSR_FRAME_MGR::get_number_of_potential_frames() { return m_num_frames; }

void TAVEX_XR_UIB_CSR_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_UIB_CSR_FRAME_MGR::overwrite_frame_count(DWORD count) {
  m_frame_count_override = count;
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

bool TAVEX_XR_UIB_CSR_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");
  TAVEX_CHECK(m_block->gen() != nullptr, "gen != NULL");

  // 1. Chains: sizes, whole words, places in the user data.
  m_num_chains = config->get_param_size(NPCF_PARAMETER_CSR_OFFSETS);
  m_chain_sizes.clear();
  m_chain_word_bytes.clear();
  m_chain_offsets.clear();
  uint64_t offset = 0;
  for (DWORD c = 0; c < m_num_chains; ++c) {
    const DWORD bits = config->get_param_value(NPCF_PARAMETER_CSR_OFFSETS, c);
    m_chain_sizes.push_back(bits);
    m_chain_word_bytes.push_back(static_cast<DWORD>(tavex_chain_words(bits) * 4));
    m_chain_offsets.push_back(static_cast<DWORD>(offset));
    offset += chain_bytes(bits);
    if (offset > 0xFFFFFFFFu) {
      TAVEX_FATAL(safe_sprintf("UIB chains of %d bytes and more exceed 32-bit sizes", offset));
    }
  }

  // Header blocks of the generator that owns the array: their size is part
  // of every frame, which the map's check below needs.
  tavex_require_sector(m_block);
  m_headers.find(tavex_header_generator(m_block, TAVEX_HEADER_SOURCE::ARRAY_GENERATOR));
  m_headers.read_sizes();

  // 2-3. Frames: as the channel map places the chains, else one per chain.
  m_frame_chains.clear();
  if (NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_CHANNEL_MAP)) {
    DWORD arg_width = 0;
    const std::vector<const DWORD*> arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    TAVEX_CHECK(arg_width == kMapWidth && arg_list.size() == m_num_chains,
                "arg_width == 2 && arg_list.size() == m_num_chains");
    std::map<std::pair<DWORD, DWORD>, DWORD> named;  // (frame, position) -> row
    for (DWORD c = 0; c < m_num_chains; ++c) {
      const DWORD* arg_line = arg_list[c];
      TAVEX_CHECK(arg_line != nullptr, "arg_line");
      const auto [it, added] = named.emplace(std::make_pair(arg_line[0], arg_line[1]), c);
      if (!added) {
        TAVEX_FATAL(safe_sprintf("CHANNEL_MAP rows %u and %u both name frame %u, position %u",
                                 it->second, c, arg_line[0], arg_line[1]));
      }
    }
    check_map_sizes(named);
    for (const auto& [place, c] : named) {
      const auto [frame, position] = place;
      // Frames no row names carry no chain; positions no row names carry
      // chain 0.
      if (m_frame_chains.size() <= frame) m_frame_chains.resize(uint64_t{frame} + 1);
      std::vector<DWORD>& chains = m_frame_chains[frame];
      if (chains.size() <= position) chains.resize(uint64_t{position} + 1, 0);
      chains[position] = c;
    }
  } else {
    for (DWORD c = 0; c < m_num_chains; ++c) m_frame_chains.push_back({c});
  }

  // 4. At least one frame.
  m_num_frames = static_cast<DWORD>(m_frame_chains.size());
  TAVEX_CHECK(m_num_frames > 0, "m_num_frames > 0");

  // 5. Every frame within 32-bit sizes.
  for (DWORD f = 0; f < m_num_frames; ++f) {
    uint64_t length = uint64_t{TAVEX_CHAIN_ARRAY_HEADER_BYTES} + m_headers.size();
    for (DWORD c : m_frame_chains[f])
      length += uint64_t{m_chain_word_bytes[c]} + TAVEX_CHAIN_HEADER_BYTES;
    if (length > 0xFFFFFFFFu) {
      TAVEX_FATAL(safe_sprintf("UIB frame %d of %d bytes exceeds 32-bit sizes", f, length));
    }
  }
  return true;
}

// The frames a map makes are bounded before any is allocated, as indices
// may be as large as 32 bits: each frame, and all of them together, must
// fit 64 MiB: the frame list and its chain lists grow with the indices, so
// the 32-bit frame size alone would still let device data ask for
// gigabytes. Walked in (frame, position) order, the bytes only
// grow, so the first row that passes a bound is the one named.
void TAVEX_XR_UIB_CSR_FRAME_MGR::check_map_sizes(
    const std::map<std::pair<DWORD, DWORD>, DWORD>& named) const {
  if (named.empty()) return;
  constexpr uint64_t kMax = uint64_t{64} << 20;
  const uint64_t empty_frame = uint64_t{TAVEX_CHAIN_ARRAY_HEADER_BYTES} + m_headers.size();
  const uint64_t filler = uint64_t{m_chain_word_bytes[0]} + TAVEX_CHAIN_HEADER_BYTES;
  uint64_t before = 0;  // bytes of the frames before the current one
  uint64_t frame_bytes = 0;
  uint64_t next_frame = 0, next_position = 0;
  // bytes + count x unit within kMax, without overflow.
  auto add = [&](uint64_t& bytes, uint64_t count, uint64_t unit) {
    if (count != 0 && (unit > kMax || count > (kMax - std::min(bytes, kMax)) / unit)) return false;
    bytes += count * unit;
    return bytes <= kMax;
  };
  for (const auto& [place, c] : named) {
    const auto [frame, position] = place;
    bool fits = true;
    if (frame >= next_frame) {
      // The frames skipped so far have no chain.
      fits = add(before, frame_bytes, 1) && add(before, frame - next_frame, empty_frame);
      frame_bytes = empty_frame;
      next_frame = uint64_t{frame} + 1;
      next_position = 0;
    }
    fits = fits && add(frame_bytes, position - next_position, filler) &&
           add(frame_bytes, 1, uint64_t{m_chain_word_bytes[c]} + TAVEX_CHAIN_HEADER_BYTES);
    uint64_t total = before;
    fits = fits && add(total, frame_bytes, 1);
    if (!fits) {
      TAVEX_FATAL(safe_sprintf(
          "CHANNEL_MAP row %u places chain %u at frame %u, position %u: the UIB frames would "
          "exceed 64 MiB",
          c, c, frame, position));
    }
    next_position = uint64_t{position} + 1;
  }
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

uint64_t TAVEX_XR_UIB_CSR_FRAME_MGR::full_bits() const {
  if (m_num_chains == 0) return 0;
  return (uint64_t{m_chain_offsets.back()} + chain_bytes(m_chain_sizes.back())) * 8;
}

uint64_t TAVEX_XR_UIB_CSR_FRAME_MGR::short_bits() const {
  // The byte just past chain n - 3 is where chain n - 2 begins.
  return uint64_t{m_chain_offsets[m_num_chains - kOptionalChains]} * 8;
}

void TAVEX_XR_UIB_CSR_FRAME_MGR::check_user_data_size(const TAVEX_USER_DATA& user) const {
  if (user.empty()) return;
  uint64_t expected = full_bits();
  if (user.bits() < expected && m_num_chains > kOptionalChains) expected = short_bits();
  if (user.bits() == expected) return;
  TAVEX_FATAL(
      safe_sprintf("UIB bbus or csr data size (%d bits) doesn't mach the expected size is %d bits",
                   user.bits(), expected));
}

bool TAVEX_XR_UIB_CSR_FRAME_MGR::chain_present(const TAVEX_USER_DATA& user, DWORD chain) const {
  return uint64_t{m_chain_offsets[chain]} * 8 + m_chain_sizes[chain] <= user.bits();
}

bool TAVEX_XR_UIB_CSR_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  check_user_data_size(TAVEX_USER_DATA(block, TAVEX_BLOCK_DATA_CSR));
  block->clear_frames();
  return partial_process(block, config, 0, m_num_frames);
}

bool TAVEX_XR_UIB_CSR_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                 DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_CSR);
  if (user.empty()) return true;
  // Hosts reach this directly too; the chains lie where init put them only
  // in data of an expected size.
  check_user_data_size(user);
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  if (last > m_num_frames) return false;  // last is exclusive
  const bool headers = gen->get_mgr_param()->no_frame_headers == 0;
  const TAVEX_MBLOCK* mblock = tavex_require_sector(block);
  for (DWORD f = first; f < last; ++f)
    build_frame(block, user, f, headers, mblock->m_x, mblock->m_y);
  return true;
}

void TAVEX_XR_UIB_CSR_FRAME_MGR::build_frame(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user,
                                             DWORD frame_no, bool headers, DWORD x, DWORD y) const {
  const std::vector<DWORD>& chains = m_frame_chains[frame_no];
  const DWORD num_channels = static_cast<DWORD>(chains.size());
  uint64_t len = TAVEX_CHAIN_ARRAY_HEADER_BYTES;
  for (DWORD c : chains) len += uint64_t{m_chain_word_bytes[c]} + TAVEX_CHAIN_HEADER_BYTES;

  TAVEX_CHAIN_ARRAY array;
  array.reserve(len);
  array.array_header(static_cast<DWORD>(len), num_channels);
  DWORD channel_idx = 0;
  for (DWORD c : chains) {
    const DWORD area = m_chain_word_bytes[c];
    array.chain_header(area, channel_idx++);
    if (chain_present(user, c)) {
      array.chain_area(user, m_chain_offsets[c], m_chain_sizes[c], area / 4, 0, area / 4);
      continue;
    }
    // Only the chains that the data may leave out, and only in the last
    // two frames, go out as zeros.
    TAVEX_CHECK(m_num_frames > 2, "m_num_frames > 2");
    TAVEX_CHECK(frame_no >= m_num_frames - 2, "frame_no >= m_num_frames - 2");
    array.put_zeros(area);
  }
  TAVEX_CHECK(channel_idx == num_channels, "channel_idx == num_channels");
  TAVEX_CHECK(array.size() == len, "p == (frame_data + full_frame_size)");

  const uint64_t p = headers ? m_headers.size() : 0;
  TAVEX_CORE_FRAME frame(p + len);
  const DWORD L = frame.size();
  if (headers) m_headers.write(frame.core(), L, x, y, kWriteOp, L / 4, kAreg, 0);
  frame.put_bytes(p, array.data(), array.size());
  frame.append_to(block);
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

void TAVEX_XR_UIB_CSR_FRAME_MGR::dump_expected_data(const std::string& path) {
  TAVEX_CHECK(!path.empty(), "!path.empty()");
  TAVEX_DBLOCK* parent_block = m_block;
  TAVEX_CHECK(parent_block != nullptr, "parent_block != NULL");
  const TAVEX_USER_DATA user(parent_block, TAVEX_BLOCK_DATA_CSR);
  if (user.empty()) return;
  check_user_data_size(user);
  // Every chain; one the data leave out is zeros, as its frame sends it.
  std::vector<TAVEX_CHAIN_LINE> lines;
  for (DWORD c = 0; c < m_num_chains; ++c)
    lines.push_back({m_chain_offsets[c], chain_bytes(m_chain_sizes[c]), chain_present(user, c)});
  tavex_write_chain_lines(path, user, lines);
}
