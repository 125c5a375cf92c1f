#include "tavex_xr_hnocavmm_frame_mgr.h"

#include "host.h"
#include "tavex_base.h"
#include "tavex_dblock.h"

namespace {

const char* const kSofOffsets = "SOF_OFFSETS";
// "SOF_OFFSETS" columns: the first and the end register index and a
// register offset, all in 32-bit words; the target address; the selector.
constexpr DWORD kColFirst = 0;
constexpr DWORD kColEnd = 1;
constexpr DWORD kColOffset = 2;
constexpr DWORD kColTarget = 4;
constexpr DWORD kColSelector = 5;
// A frame opens with the word 1 and its own length in bytes.
constexpr DWORD kLeadBytes = 8;
constexpr DWORD kLeadMark = 1;

}  // namespace

TAVEX_XR_HNOCAVMM_FRAME_MGR::TAVEX_XR_HNOCAVMM_FRAME_MGR() = default;

TAVEX_XR_HNOCAVMM_FRAME_MGR::~TAVEX_XR_HNOCAVMM_FRAME_MGR() = default;

bool TAVEX_XR_HNOCAVMM_FRAME_MGR::init() { return setup(); }

bool TAVEX_XR_HNOCAVMM_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user =
      tavex_word_user_data(block, TAVEX_BLOCK_DATA_HNOC_AVMM, "Mismatch in user data size");
  block->clear_frames();
  m_num_frames = 0;
  if (user.empty()) return true;
  return partial_process(block, config, 0, 0);
}

std::vector<TAVEX_REGISTER_RANGE> TAVEX_XR_HNOCAVMM_FRAME_MGR::element_ranges(
    TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user) const {
  // 1. The rows of the element's selector: 1 for elements off network row 1.
  const DWORD width = block->get_arg_width(kSofOffsets);
  TAVEX_CHECK(width > 0, "seg_arg_width > 0");
  const DWORD rows = block->get_arg_size(kSofOffsets) / width;
  const DWORD selector = tavex_require_sector(block)->m_y != 1 ? 1 : 0;
  DWORD first = 0;
  while (first < rows && block->get_arg_value(kSofOffsets, first, kColSelector) != selector)
    ++first;
  if (first == rows) return {};
  DWORD count = 0;
  for (DWORD r = first; r < rows; ++r)
    count += block->get_arg_value(kSofOffsets, r, kColSelector) == selector ? 1 : 0;

  // 2. The element's rows are taken as one run from the first of them; a
  // run holding another selector's row would send that element's registers.
  std::vector<TAVEX_REGISTER_RANGE> ranges;
  for (DWORD r = first; r < first + count; ++r) {
    const DWORD row_selector = block->get_arg_value(kSofOffsets, r, kColSelector);
    if (row_selector != selector) {
      TAVEX_FATAL(safe_sprintf(
          "SOF_OFFSETS row %d of selector %d lies within the %d rows of selector %d from row %d", r,
          row_selector, count, selector, first));
    }
    const uint64_t offset = block->get_arg_value(kSofOffsets, r, kColOffset);
    TAVEX_REGISTER_RANGE range;
    range.start = 4 * (offset + block->get_arg_value(kSofOffsets, r, kColFirst));
    range.end = 4 * (offset + block->get_arg_value(kSofOffsets, r, kColEnd));
    range.target = block->get_arg_value(kSofOffsets, r, kColTarget);
    if (range.end < range.start) {
      TAVEX_FATAL(safe_sprintf("SOF_OFFSETS row %d ends at byte %d, below its start at byte %d", r,
                               range.end, range.start));
    }
    TAVEX_CHECK(range.end <= user.bytes(), "(seg_size + start_offset) <= user_data_size");
    ranges.push_back(range);
  }
  return ranges;
}

bool TAVEX_XR_HNOCAVMM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                  DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_HNOC_AVMM);
  if (user.empty()) return true;
  TAVEX_CHECK(block->gen() != nullptr, "gen != nullptr");
  std::vector<TAVEX_REGISTER_RANGE> ranges = element_ranges(block, user);

  // 3. Frames of pieces behind the word 1 and the frame's length.
  const bool single = cfg_is_on("tavex_avmm_single_segment", 0) != 0;
  DWORD frames = 0;
  if (!ranges.empty()) {
    for (const TAVEX_PIECE_FRAME& f :
         tavex_pack_register_ranges(std::move(ranges), kLeadBytes, m_frame_size, single)) {
      TAVEX_CORE_FRAME frame(f.bytes);
      frame.put_u32(0, kLeadMark);
      frame.put_u32(4, frame.size());
      uint64_t at = kLeadBytes;
      for (const TAVEX_REGISTER_RANGE& piece : f.pieces) {
        const uint64_t count = piece.end - piece.start;
        frame.put_u32(at, piece.target);
        frame.put_u32(at + 4, static_cast<DWORD>(count));
        user.copy_bytes(piece.start, frame.core() + at + 8, count);
        at += 8 + count;
      }
      frame.append_to(block);
      ++frames;
    }
  }
  m_num_frames += frames;
  // 4. The count, for the diagnostic log.
  gen_debug_print(2, "Total number of avmm2 frames generated : %d", frames);
  return true;
}
