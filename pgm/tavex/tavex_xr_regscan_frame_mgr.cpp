/*
 * Cuts sector register-scan data into frames and appends them to the block. geometry decides how
 * many frames the data make, either from the block's custom frame sizes or by cutting at the core
 * frame size, and span gives each frame its byte offset, byte count and bit count. process checks
 * the core frame size and, in counter mode, the data size, then turns counter-mode data into one
 * custom frame before calling partial_process for every frame. init must follow set_block, since
 * it reads the header sizes and core frame size the runs rely on.
 */
#include "tavex_xr_regscan_frame_mgr.h"

#include <vector>

#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_sblock.h"

namespace {

constexpr DWORD kExpectedCoreFrameSize = 4096;
// Counter mode accepts only data of exactly this size, which process makes one frame of 2952
// words.
constexpr DWORD kCounterDataBytes = 11808;
// CNT header fields: write op, address register and offset.
constexpr DWORD kNormalWriteOp = 3;
constexpr DWORD kNormalAreg = 0;
constexpr DWORD kNormalOffset = 0x21000;
constexpr DWORD kCounterWriteOp = 5;
constexpr DWORD kCounterAreg = 4;
constexpr DWORD kCounterOffset = 0;
// Counter mode marks every data word, and the end of the data, with bit 31.
constexpr DWORD kCounterMark = 0x80000000u;
// The counter-mode trailer after the data words of the last frame: the mark word, then a zero
// word.
constexpr DWORD kCounterTrailerBytes = 8;

}  // namespace

// How the data of one run fall into frames.
struct TAVEX_XR_REGSCAN_FRAME_MGR::GEOMETRY {
  bool counter = false;
  const DWORD* custom = nullptr;  // the block's custom sizes, when it has them
  std::vector<uint64_t> custom_offsets;
  uint64_t frames = 0;
};

// The data of one frame: D(i) bytes from byte O(i), n bits of them.
struct TAVEX_XR_REGSCAN_FRAME_MGR::SPAN {
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint64_t bits = 0;
  bool short_last = false;  // the last core-size frame, cut to what is left
};

TAVEX_XR_REGSCAN_FRAME_MGR::TAVEX_XR_REGSCAN_FRAME_MGR() = default;

TAVEX_XR_REGSCAN_FRAME_MGR::~TAVEX_XR_REGSCAN_FRAME_MGR() = default;

void TAVEX_XR_REGSCAN_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_REGSCAN_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_REGSCAN_FRAME_MGR::get_number_of_potential_frames() { return 0; }

void TAVEX_XR_REGSCAN_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_REGSCAN_FRAME_MGR::overwrite_frame_count(DWORD count) {
  m_frame_count_override = count;
}

void TAVEX_XR_REGSCAN_FRAME_MGR::dump_expected_data(const std::string& path) {}

// Takes the header sizes from the block's own generator and the core frame size from the frame
// record; both feed every later run, and a zero core size is fatal.
bool TAVEX_XR_REGSCAN_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_CHECK(m_block->block_config() != nullptr, "config != NULL");
  TAVEX_GEN* gen = tavex_header_generator(m_block, TAVEX_HEADER_SOURCE::OWN_GENERATOR);
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  m_headers.find(gen);
  m_headers.read_sizes();
  const FRAME_INFO* info = m_block->frame_info();
  m_core_frame_size = info != nullptr ? info->core_words : 0;
  TAVEX_CHECK(m_core_frame_size > 0, "m_core_frame_size > 0");
  return true;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

void TAVEX_XR_REGSCAN_FRAME_MGR::check_counter_size(const TAVEX_USER_DATA& user,
                                                    bool counter) const {
  // Only counter mode with data checks the size; empty data pass because process builds nothing
  // for them.
  if (!counter || user.empty() || user.bytes() == kCounterDataBytes) return;
  TAVEX_FATAL(safe_sprintf(
      "Mismatch in user data size: regscan_user_size (%d bytes) != expected size (%d bytes)",
      user.bytes(), kCounterDataBytes));
}

TAVEX_XR_REGSCAN_FRAME_MGR::GEOMETRY TAVEX_XR_REGSCAN_FRAME_MGR::geometry(
    TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user, bool counter) const {
  GEOMETRY g;
  g.counter = counter;
  // Custom sizes are laid end to end: sizes 100, 200 and 50 give offsets 0, 100 and 300 and need
  // at least 350 bytes of data.
  if (block->is_custom()) {
    g.custom = block->custom_frame_sizes();
    uint64_t offset = 0;
    for (DWORD i = 0; i < block->num_custom_frames(); ++i) {
      g.custom_offsets.push_back(offset);
      offset += g.custom[i];
    }
    // The sizes are block state that outlives a run (a counter-mode run
    // leaves its own); sizes past the data would read past the user data.
    if (offset > user.bytes()) {
      TAVEX_FATAL(safe_sprintf(
          "Custom frame sizes add up to %d bytes, more than the %d bytes of register-scan data",
          offset, user.bytes()));
    }
    g.frames = block->num_custom_frames();
  } else {
    TAVEX_CHECK(m_core_frame_size > 0, "m_core_frame_size > 0");
    // Without custom sizes the data are cut at the core size, rounding up: 10000 bytes at 4096
    // give 3 frames.
    g.frames = (user.bytes() + m_core_frame_size - 1) / m_core_frame_size;
  }
  return g;
}

TAVEX_XR_REGSCAN_FRAME_MGR::SPAN TAVEX_XR_REGSCAN_FRAME_MGR::span(const GEOMETRY& g,
                                                                  const TAVEX_USER_DATA& user,
                                                                  DWORD i) const {
  SPAN s;
  if (g.custom != nullptr) {
    s.offset = g.custom_offsets[i];
    s.bytes = g.custom[i];
  } else {
    s.offset = uint64_t{i} * m_core_frame_size;
    s.bytes = m_core_frame_size;
    // Only the last frame takes the remainder: for 10000 bytes, frame 2 starts at byte 8192 with
    // 1808 bytes, and its bit count is what the data's bit length holds past that byte.
    const uint64_t rem = user.bytes() % m_core_frame_size;
    if (i + 1 == g.frames && rem != 0) {
      s.bytes = rem;
      s.bits = user.bits() - 8 * s.offset;
      s.short_last = true;
      return s;
    }
  }
  s.bits = 8 * s.bytes;
  return s;
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

namespace {

const TAVEX_MGR_PARAM* options_of(TAVEX_DBLOCK* block) {
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  return gen->get_mgr_param();
}

}  // namespace

bool TAVEX_XR_REGSCAN_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_REGSCAN);
  if (!user.empty()) {
    // The check reads the block's custom state before counter mode below sets it, so a first
    // counter-mode run on a plain block also needs the 4096-byte core size.
    if (!block->is_custom() && m_core_frame_size != kExpectedCoreFrameSize) {
      TAVEX_FATAL(safe_sprintf(
          "Mismatch in core frame size: m_core_frame_size (%d bytes) != expected size (%d bytes)",
          m_core_frame_size, kExpectedCoreFrameSize));
    }
    const bool counter = options_of(block)->regscan_cntr_mode != 0;
    check_counter_size(user, counter);
    if (counter) {
      // The data go out as one frame, and the block keeps that size for
      // later runs as its custom frame sizes.
      DWORD size = static_cast<DWORD>(user.bytes());
      // With one custom size equal to the whole data, geometry sees exactly one frame of 11808
      // bytes.
      block->set_custom_frame_sizes(&size, 1);
    }
  }
  // Frames are cleared even for empty data, so a run on emptied data leaves the block with none.
  block->clear_frames();
  if (user.empty()) return true;
  const GEOMETRY g = geometry(block, user, options_of(block)->regscan_cntr_mode != 0);
  // A custom block with no sizes has no frames; returning here keeps g.frames - 1 from wrapping.
  if (g.frames == 0) return true;
  return partial_process(block, config, 0, static_cast<DWORD>(g.frames - 1));
}

bool TAVEX_XR_REGSCAN_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                 DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  const TAVEX_MGR_PARAM* param = options_of(block);
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_REGSCAN);
  if (user.empty()) return true;
  // The counter mode's fixed size is the whole run's (process); a partial
  // run cuts whatever data it has.
  const bool counter = param->regscan_cntr_mode != 0;
  const GEOMETRY g = geometry(block, user, counter);
  // Frames past the data would read past it.
  if (last >= g.frames) return false;

  const bool headers = param->no_frame_headers == 0;
  const uint64_t p = headers ? m_headers.size() : 0;
  DWORD x = 0;
  DWORD y = 0;
  if (headers) {
    const TAVEX_MBLOCK* mblock = tavex_require_sector(block);
    x = mblock->m_x;
    y = mblock->m_y;
  }
  for (DWORD i = first; i <= last; ++i) {
    const SPAN s = span(g, user, i);
    const bool last_frame = i + 1 == g.frames;
    // A short last frame is rounded up to whole 32-bit words with its header: 1809 data bytes and
    // no header give (14472 + 31) / 32 x 4 = 1812 bytes; other frames are header plus data
    // exactly.
    uint64_t length = s.short_last ? ((s.bytes + p) * 8 + 31) / 32 * 4 : p + s.bytes;
    // Only the last frame carries the counter trailer, placed after the data words.
    if (counter && last_frame) length += kCounterTrailerBytes;
    TAVEX_CORE_FRAME frame(length);
    if (headers) {
      // The header gets the sector's CNOC position, the mode's write op, address register and
      // offset, and the frame's length in 32-bit words.
      m_headers.write(frame.core(), frame.size(), x, y, counter ? kCounterWriteOp : kNormalWriteOp,
                      frame.size() / 4, counter ? kCounterAreg : kNormalAreg,
                      counter ? kCounterOffset : kNormalOffset);
    }
    if (!counter) {
      // Plain mode copies the data bits to start right after the header, at bit 8 x p.
      user.copy_bits(8 * s.offset, frame.core(), 8 * p, s.bits);
    } else {
      // Each data word goes out with bit 31 set; the 11808-byte counter frame gives 2952 words,
      // and the trailer follows at byte p + 11808.
      const uint64_t words = (s.bits + 31) / 32;
      for (uint64_t w = 0; w < words; ++w)
        frame.put_u32(p + 4 * w, user.word(s.offset + 4 * w) | kCounterMark);
      if (last_frame) {
        frame.put_u32(p + 4 * words, kCounterMark);
        frame.put_u32(p + 4 * words + 4, 0);
      }
    }
    frame.append_to(block);
  }
  return true;
}
