#include "tavex_xr_bbus_frame_mgr.h"

#include <memory>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_sblock.h"

namespace {

// CNT header of a chain frame.
constexpr DWORD kCntWriteOp = 6;
constexpr DWORD kCntAreg = 2;
// BBUS header values: CH of chain 0 and of the other chains, OP of the
// clock variants and of a plain chain frame.
constexpr DWORD kChannelChain0 = 2;
constexpr DWORD kChannelOther = 3;
constexpr DWORD kOpVariant = 3;
constexpr DWORD kOpPlain = 0;
// The plain frame of a chain; variants 0-2 mask chain 0.
constexpr DWORD kPlainVariant = 3;
constexpr DWORD kVariantCount = 3;
// Segment sizes, kinds and indexes are packed in 16-bit halves.
constexpr DWORD kHalfMax = 0xFFFF;
constexpr uint64_t kMaxSegmentRows = 0x10000;

enum class SEGMENT_ACTION { KEEP, CLEAR, TRIPLE };

// What variant v does to a segment of `kind`.
SEGMENT_ACTION segment_action(DWORD kind, DWORD v) {
  switch (kind) {
    case 0:
      return SEGMENT_ACTION::KEEP;
    case 1:
      return v == 2 ? SEGMENT_ACTION::KEEP : SEGMENT_ACTION::CLEAR;
    case 2:
      return v == 0 ? SEGMENT_ACTION::CLEAR
                    : (v == 1 ? SEGMENT_ACTION::TRIPLE : SEGMENT_ACTION::KEEP);
    case 3:
      return SEGMENT_ACTION::CLEAR;
    default:
      return v == 0 ? SEGMENT_ACTION::CLEAR : SEGMENT_ACTION::KEEP;
  }
}

void put_bit(BYTE* data, uint64_t n, bool on) {
  const BYTE mask = static_cast<BYTE>(1u << (n % 8));
  data[n / 8] = static_cast<BYTE>(on ? (data[n / 8] | mask) : (data[n / 8] & ~mask));
}

}  // namespace

// Where the frames of one run go: with or without the CNOC and CNT headers,
// and the sector's configuration-network position.
struct TAVEX_XR_BBUS_FRAME_MGR::FRAME_PLACE {
  bool headers = false;
  DWORD x = 0;
  DWORD y = 0;
};

TAVEX_XR_BBUS_FRAME_MGR::TAVEX_XR_BBUS_FRAME_MGR() = default;

TAVEX_XR_BBUS_FRAME_MGR::~TAVEX_XR_BBUS_FRAME_MGR() = default;

void TAVEX_XR_BBUS_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_BBUS_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_BBUS_FRAME_MGR::get_number_of_potential_frames() { return m_total_frames; }

void TAVEX_XR_BBUS_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_BBUS_FRAME_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

bool TAVEX_XR_BBUS_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");
  // The chain sizes and overwrite bits of all sectors live in the array.
  TAVEX_BLOCK_CONFIG* array_config = tavex_sector_array_config(m_block);
  const TAVEX_MBLOCK* mblock = tavex_require_sector(m_block);
  const DWORD x = mblock->m_x;
  const DWORD y = mblock->m_y;

  // 1-3. Chains and their sizes, from this sector's row of the array table.
  m_total_frames = config->get_param_value(NPCF_PARAMETER_BBUS_BIT_COUNT, 0);
  const DWORD xcount = array_config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);
  NPCF_ARG* arg = array_config->get_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES);
  TAVEX_CHECK(arg != nullptr, "arg != NULL");
  DWORD arg_width = 0;
  const std::vector<const DWORD*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
  TAVEX_CHECK(arg_width == m_total_frames, "arg_width == m_total_frames");
  if (m_chain_sizes.empty()) {
    const uint64_t row = uint64_t{x} + uint64_t{y} * xcount;
    if (row >= rows.size()) {
      TAVEX_FATAL(
          safe_sprintf("BBUS_CHAIN_SIZES has no row %d for the sector at (%d, %d): it has "
                       "%d rows",
                       row, x, y, rows.size()));
    }
    m_chain_sizes.assign(rows[row], rows[row] + m_total_frames);
    uint64_t total = 0;
    for (DWORD size : m_chain_sizes) total += (uint64_t{size} + 7) & ~uint64_t{7};
    // The host hands the chains over with a 32-bit bit count.
    TAVEX_CHECK(total <= 0xFFFFFFFFu, "m_total_bits <= 0xFFFFFFFF");
    m_total_bits = static_cast<DWORD>(total);
  }

  // 4-5. Clock-network variants of chain 0 and the bits variant 0 forces.
  read_variants(config);
  read_overwrite_bits(array_config, x, y);

  // 6. Header blocks of the sector's own generator.
  TAVEX_GEN* gen = tavex_header_generator(m_block, TAVEX_HEADER_SOURCE::OWN_GENERATOR);
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  m_bbus_hdr_blk = tavex_header_block(gen, "BBUS_HEADER");
  m_headers.find(gen);
  TAVEX_CHECK(m_bbus_hdr_blk != nullptr && m_headers.cnt != nullptr && m_headers.cnoc != nullptr,
              "m_bbus_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL");
  m_headers.read_sizes();
  return true;
}

void TAVEX_XR_BBUS_FRAME_MGR::read_variants(TAVEX_BLOCK_CONFIG* config) {
  m_variants.clear();
  m_VariantsSegs.clear();
  DWORD count = config->get_param_size(NPCF_PARAMETER_CLK_NTW_VARIANTS);
  if (count == 0) return;
  const std::unique_ptr<DWORD[]> sizes(
      config->get_param_values(NPCF_PARAMETER_CLK_NTW_VARIANTS, count));
  NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_CLK_NTW_SEGMENTS);
  TAVEX_CHECK(arg != nullptr, "arg != NULL");
  DWORD arg_width = 0;
  const std::vector<const DWORD*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
  TAVEX_CHECK(arg_width == 3, "arg_width == 3");
  // Row indexes are kept in 16 bits.
  TAVEX_CHECK(rows.size() <= kMaxSegmentRows, "row_count <= 0x10000");

  // Rows belong to the variants in order; each variant's rows sum exactly
  // to its size, and the last variant ends with the last row.
  uint64_t sum = 0;
  DWORD variant = 0;
  DWORD first = 0;
  for (DWORD r = 0; r < rows.size(); ++r) {
    const DWORD seg_size = rows[r][0];
    const DWORD seg_kind = rows[r][1];
    TAVEX_CHECK(seg_size <= kHalfMax && seg_kind <= kHalfMax,
                "seg_size <= 0xFFFF && seg_kind <= 0xFFFF");
    m_VariantsSegs.push_back(seg_size | seg_kind << 16);
    sum += seg_size;
    if (sum < sizes[variant]) continue;
    if (sum > sizes[variant]) TAVEX_FATAL("NPCF incorrect bbus variant size");
    // A second variant of the same size keeps the first one's segments.
    m_variants.emplace(sizes[variant], first | r << 16);
    sum = 0;
    first = r + 1;
    if (variant + 1 == count) {
      if (r + 1 != rows.size()) TAVEX_FATAL("NPCF incorrect bbus segment chain size");
      break;
    }
    ++variant;
  }
}

void TAVEX_XR_BBUS_FRAME_MGR::read_overwrite_bits(TAVEX_BLOCK_CONFIG* array_config, DWORD x,
                                                  DWORD y) {
  m_overwrite_bits.clear();
  NPCF_ARG* arg = array_config->get_arg(NPCF_ARGUMENT_BBUS_BIT_OVERWRITE);
  if (arg == nullptr) return;
  DWORD arg_width = 0;
  const std::vector<const DWORD*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
  TAVEX_CHECK(arg_width == 1, "arg_width == 1");
  // Without chains no bit can lie in chain 0.
  const DWORD chain0 = m_chain_sizes.empty() ? 0 : m_chain_sizes[0];
  for (const DWORD* row : rows) {
    const DWORD val = row[0];
    if ((val >> 28) != x || ((val >> 24) & 0xF) != y) continue;  // another sector's
    TAVEX_CHECK((val & 0xFFFFF) < chain0, "(val & 0xFFFFF) < m_chain_sizes[0]");
    m_overwrite_bits.push_back(val & 0xFFFFF);
  }
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

void TAVEX_XR_BBUS_FRAME_MGR::check_user_data_size(const TAVEX_USER_DATA& user) const {
  if (user.empty() || user.bits() == m_total_bits) return;
  TAVEX_FATAL(safe_sprintf(
      "Mismatch in user data size: bbus_user_size (%d bytes) != bbus_pcf_size (%d bytes)",
      user.bytes(), m_total_bits / 8));
}

uint64_t TAVEX_XR_BBUS_FRAME_MGR::chain_offset(DWORD chain) const {
  uint64_t offset = 0;
  for (DWORD j = 0; j < chain; ++j) offset += (uint64_t{m_chain_sizes[j]} + 7) / 8;
  return offset;
}

bool TAVEX_XR_BBUS_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  check_user_data_size(TAVEX_USER_DATA(block, TAVEX_BLOCK_DATA_BBUS));
  block->clear_frames();
  // A whole-block run sends chain 0 and its variants only; the host asks for
  // the other chains with partial runs.
  return partial_process(block, config, 0, 0);
}

bool TAVEX_XR_BBUS_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                              DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_BBUS);
  if (user.empty()) return true;
  // Hosts reach this directly too; the chains are read at offsets that
  // hold only for data of the expected size.
  check_user_data_size(user);
  if (last >= m_total_frames) return false;

  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  FRAME_PLACE place;
  place.headers = param->no_frame_headers == 0;
  const TAVEX_MBLOCK* mblock = tavex_require_sector(block);
  place.x = mblock->m_x;
  place.y = mblock->m_y;

  for (DWORD v = 0; v < kVariantCount; ++v) {
    if (param->yv_mode == 1 && v != 0) continue;
    build_frame(block, user, 0, v, place);
  }
  for (DWORD c = first; c <= last; ++c) build_frame(block, user, c, kPlainVariant, place);
  return true;
}

void TAVEX_XR_BBUS_FRAME_MGR::build_frame(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user,
                                          DWORD chain, DWORD variant, const FRAME_PLACE& place) {
  const DWORD bits = m_chain_sizes[chain];
  const uint64_t data_bytes = (uint64_t{bits} + 7) / 8;
  const uint64_t h = m_bbus_hdr_blk->get_block_size();
  const uint64_t p = place.headers ? m_headers.size() : 0;
  // Header and chain bytes, rounded up to whole words.
  const uint64_t length = ((data_bytes + h + p) * 8 + 31) / 32 * 4;
  TAVEX_CHECK((p + h) * 8 + bits <= 0xFFFFFFFFu, "frame bits <= 0xFFFFFFFF");
  TAVEX_CORE_FRAME frame(length);
  if (place.headers) {
    m_headers.write(frame.core(), frame.size(), place.x, place.y, kCntWriteOp,
                    static_cast<DWORD>((uint64_t{bits} + 31) / 32), kCntAreg, 0);
  }

  write_bbus_header(chain == 0 ? kChannelChain0 : kChannelOther,
                    variant == kPlainVariant ? kOpPlain : kOpVariant, bits);
  std::vector<BYTE> header(h);
  m_bbus_hdr_blk->read_block_data(header.data());
  frame.put_bytes(p, header.data(), h);

  std::vector<BYTE> scratch(data_bytes);
  user.copy_bytes(chain_offset(chain), scratch.data(), data_bytes);
  if (chain == 0 && variant != kPlainVariant) apply_variant_mask(scratch.data(), bits, variant);
  // The chain goes out last bit first.
  copy_bits_reversed(scratch.data(), 0, frame.core(), static_cast<DWORD>((p + h) * 8), bits, true);
  frame.append_to(block);
}

void TAVEX_XR_BBUS_FRAME_MGR::write_bbus_header(DWORD ch, DWORD op, DWORD sdl) {
  const DWORD ch_opt_size = m_bbus_hdr_blk->get_option_size("BBUS_HDR_CH", "BBUS_HEADER");
  TAVEX_CHECK(ch_opt_size > 0, "ch_opt_size > 0");
  const DWORD op_size = m_bbus_hdr_blk->get_option_size("BBUS_HDR_OP", "BBUS_HEADER");
  const DWORD sdl_size = m_bbus_hdr_blk->get_option_size("BBUS_HDR_SDL", "BBUS_HEADER");
  TAVEX_CHECK(sdl_size > 0, "sdl_size > 0");

  // A value that does not fit its field would leave the previous frame's
  // value there; the field is written whole, from a zero-extended value.
  auto write = [this](const char* option, DWORD value, DWORD size, const char* condition) {
    if (size < 32 && (value >> size) != 0) {
      TAVEX_FATAL(
          safe_sprintf("BBUS header field %s of %d bits cannot hold %d", option, size, value));
    }
    std::vector<BYTE> bytes((uint64_t{size} + 7) / 8 + 4, 0);
    write_u32_le(value, bytes.data());
    TAVEX_CHECK(m_bbus_hdr_blk->write_option_bits(option, "BBUS_HEADER", bytes.data(), size,
                                                  nullptr) == TAVEX_NO_ERROR,
                condition);
  };
  write("BBUS_HDR_CH", ch, ch_opt_size,
        "m_bbus_hdr_blk->write_option_bits(\"BBUS_HDR_CH\", \"BBUS_HEADER\", (BYTE*)&ch, "
        "ch_opt_size, NULL) == TAVEX_NO_ERROR");
  // A header layout without an OP field goes without it.
  if (op_size > 0) {
    write("BBUS_HDR_OP", op, op_size,
          "m_bbus_hdr_blk->write_option_bits(\"BBUS_HDR_OP\", \"BBUS_HEADER\", (BYTE*)&op, "
          "op_size, NULL) == TAVEX_NO_ERROR");
  }
  write("BBUS_HDR_SDL", sdl, sdl_size,
        "m_bbus_hdr_blk->write_option_bits(\"BBUS_HDR_SDL\", \"BBUS_HEADER\", (BYTE*)&sdl, "
        "sdl_size, NULL) == TAVEX_NO_ERROR");
}

void TAVEX_XR_BBUS_FRAME_MGR::apply_variant_mask(BYTE* chain, DWORD bits, DWORD variant) const {
  const auto it = m_variants.find(bits);
  if (it == m_variants.end()) TAVEX_FATAL("Variant size not found");
  const DWORD start_idx = it->second & kHalfMax;
  const DWORD end_idx = it->second >> 16;
  TAVEX_CHECK(start_idx < m_VariantsSegs.size() && end_idx < m_VariantsSegs.size(),
              "start_idx < m_VariantsSegs.size() && end_idx < m_VariantsSegs.size()");
  // The variant's segments sum exactly to its size, which is the chain's.
  uint64_t o = 0;
  for (DWORD i = start_idx; i <= end_idx; ++i) {
    const DWORD seg_size = m_VariantsSegs[i] & kHalfMax;
    const DWORD kind = m_VariantsSegs[i] >> 16;
    switch (segment_action(kind, variant)) {
      case SEGMENT_ACTION::KEEP:
        break;
      case SEGMENT_ACTION::CLEAR:
        for (DWORD b = 0; b < seg_size; ++b) put_bit(chain, o + b, false);
        break;
      case SEGMENT_ACTION::TRIPLE:
        TAVEX_CHECK((seg_size % 3) == 0, "(seg_size % 3) == 0");
        // Aligned triples survive only when all three bits are set.
        for (DWORD t = 0; t < seg_size; t += 3) {
          if (bits_all_set(chain, static_cast<DWORD>(o + t), 3)) continue;
          for (DWORD b = 0; b < 3; ++b) put_bit(chain, o + t + b, false);
        }
        break;
    }
    o += seg_size;
  }
  if (variant == 0) {
    for (DWORD bit : m_overwrite_bits) put_bit(chain, bit, true);
  }
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

void TAVEX_XR_BBUS_FRAME_MGR::dump_expected_data(const std::string& path) {
  TAVEX_CHECK(!path.empty(), "!path.empty()");
  TAVEX_DBLOCK* parent_block = m_block;
  TAVEX_CHECK(parent_block != nullptr, "parent_block != NULL");
  const TAVEX_USER_DATA user(parent_block, TAVEX_BLOCK_DATA_BBUS);
  // Nothing to show without data, nor before init has read the chains.
  if (user.empty() || m_chain_sizes.empty()) return;
  check_user_data_size(user);
  std::vector<TAVEX_CHAIN_LINE> lines;
  for (DWORD c = 0; c < m_chain_sizes.size(); ++c)
    lines.push_back({chain_offset(c), (uint64_t{m_chain_sizes[c]} + 7) / 8});
  tavex_write_chain_lines(path, user, lines);
}
