/*
 * Sizes the data of register blocks and payloads and checks data files against that size.
 * road_register_shape chooses the least size by frame type: HNOC blocks from their SOF_OFFSETS
 * rows, the other register kinds from ddb_fixed_register_bytes, and payloads from their made-up
 * chunks. It caps the size at ROAD_REGISTER_MAX_BYTES and builds the `what` text.
 * road_register_check later quotes that text in its errors. road_read_chunks checks a payload's
 * chunk sizes against its byte count.
 */
#include "road_registers.h"

#include <algorithm>
#include <numeric>

#include "npcf.h"
#include "road_errors.h"
#include "road_images.h"

namespace {

const char* const kSofOffsets = "SOF_OFFSETS";
// "SOF_OFFSETS" columns of the HNOC blocks: the end register index and the
// register offset (both in words), and the row's selector.
constexpr DWORD kHnocColumns = 6;
constexpr DWORD kColEnd = 1;
constexpr DWORD kColOffset = 2;
constexpr DWORD kColSelector = 5;
// HNOC frames hold their two lead words and a piece's two tag words.
constexpr uint64_t kHnocOverhead = 16;

// The frame size of a block in bytes: its core words.
uint64_t frame_bytes(TAVEX_IBLOCK* block) {
  // Blocks that are not data blocks, or that have no frame info, give 0. The register cases then
  // reject a 0 as a broken frame size.
  const auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block);
  if (dblock == nullptr || dblock->frame_info() == nullptr) return 0;
  return uint64_t{dblock->frame_info()->core_words} * 4;
}

std::string frames_of(uint64_t n) { return "frames of " + std::to_string(n) + " bytes"; }

// The HNOC rows of element k: the rows whose selector is 1 for an element
// off network row 1, else 0; the bytes their ranges reach.
uint64_t hnoc_reach(TAVEX_IBLOCK* block, const std::string& name, TAVEX_IBLOCK* array, DWORD k,
                    const std::string& element) {
  // Rows are read by column index, so a width other than six would misplace the end, offset and
  // selector columns.
  if (block->get_arg_width(kSofOffsets) != kHnocColumns) {
    throw ROAD_INPUT_ERROR("element " + element + ": block " + name +
                           " has no SOF_OFFSETS of six columns in its device data");
  }
  // Column 1 of CNOC_ADDRESSES row k is the element's network row. Without that argument the row
  // counts as 0.
  const DWORD y = array != nullptr && array->get_arg_size("CNOC_ADDRESSES") > 0
                      ? array->get_arg_value("CNOC_ADDRESSES", k, 1)
                      : 0;
  // Example: network row 1 picks selector 0; rows 0 or 2 pick selector 1.
  const DWORD selector = y != 1 ? 1 : 0;
  uint64_t reach = 0;
  const DWORD rows = block->get_arg_size(kSofOffsets) / kHnocColumns;
  for (DWORD r = 0; r < rows; ++r) {
    if (block->get_arg_value(kSofOffsets, r, kColSelector) != selector) continue;
    // Offset and end are word counts, so their sum times 4 gives bytes. For example, offset 0x100
    // and end 0x20 reach 4 × 0x120 = 1152 bytes. The largest reach among matching rows wins, and
    // no matching row leaves 0.
    reach = std::max(reach, 4 * (uint64_t{block->get_arg_value(kSofOffsets, r, kColOffset)} +
                                 block->get_arg_value(kSofOffsets, r, kColEnd)));
  }
  return reach;
}

}  // namespace

bool road_is_register_kind(DWORD frame_type) {
  switch (frame_type) {
    case NPCF_FRAME_XR_HNOC_AVMM:
    case NPCF_FRAME_XR_HNOC_AXI4LITE:
    case NPCF_FRAME_XR_UIB_MMR:
    case NPCF_FRAME_XR_IO_VAMM:
    case NPCF_FRAME_XR_IO_AHB:
    case NPCF_FRAME_BRAM_XCVR:
      return true;
    default:
      return false;
  }
}

ROAD_IMAGE_SHAPE road_register_shape(const ROAD_IMAGE_KIND& kind, TAVEX_IBLOCK* block,
                                     const std::string& name, TAVEX_IBLOCK* array, DWORD k,
                                     const std::string& element) {
  // These are internal errors, not input errors: the frame sizes come from device data the load
  // check already accepted.
  const uint64_t n = frame_bytes(block);
  // The load check has held the frame sizes and ranges to these.
  auto broken = [&](const std::string& why) {
    throw ROAD_INTERNAL_ERROR("element " + element + ": block " + name + " has " + frames_of(n) +
                              "; " + why);
  };
  ROAD_IMAGE_SHAPE s;
  s.any_size = true;
  s.max_bytes = ROAD_REGISTER_MAX_BYTES;
  std::string reads;
  switch (kind.frame_type) {
    case NPCF_FRAME_XR_HNOC_AVMM:
    case NPCF_FRAME_XR_HNOC_AXI4LITE:
      // Frames no larger than the 16 bytes of lead and tag words have no room for register data.
      if (n <= kHnocOverhead) broken("they need more than 16 bytes");
      s.min_bytes = hnoc_reach(block, name, array, k, element);
      reads = "the ranges of its SOF_OFFSETS rows";
      break;
    case NPCF_FRAME_XR_UIB_MMR:
      s.min_bytes = ddb_fixed_register_bytes(kind.frame_type, n);
      reads = "eight " + frames_of(n) + " from byte 0x2C000 on, 4096 bytes apart";
      break;
    case NPCF_FRAME_XR_IO_VAMM:
      if (n == 0) broken("they must hold data");
      s.min_bytes = ddb_fixed_register_bytes(kind.frame_type, n);
      reads = "1024 bytes, 246 " + frames_of(n) + " from byte 1024 and two from byte 0x80400";
      break;
    case NPCF_FRAME_XR_IO_AHB:
      if (n == 0) broken("they must hold data");
      s.min_bytes = ddb_fixed_register_bytes(kind.frame_type, n);
      reads = "at least eight " + frames_of(n);
      break;
    default: {  // payloads
      const std::vector<DWORD> chunks = road_synthetic_chunks(name);
      // Chunk sizes are words, so the sum times 4 gives bytes. For BRAM, 512 + 3584 + 300 = 4396
      // words, which is 17584 bytes.
      s.bytes = 4 * std::accumulate(chunks.begin(), chunks.end(), uint64_t{0});
      reads = "the chunks of " + name + ROAD_CHUNK_SIZES_EXT;
      break;
    }
  }
  // Synthetic register data are the least the frames read; a payload's, its
  // made-up chunks.
  if (s.min_bytes != 0) s.bytes = s.min_bytes;
  // Either size past the cap means the device data and the load check disagree.
  if (s.min_bytes > s.max_bytes || s.bytes > s.max_bytes) {
    broken("they read more than " + std::to_string(s.max_bytes) + " bytes");
  }
  // Each synthetic row is one 32-bit word, so the row count is the byte count over 4.
  s.synth_rows = static_cast<DWORD>(s.bytes / 4);
  s.synth_row_bits = 32;
  s.what = "the " + name + " data of " + element + ": whole 32-bit words, " + reads;
  return s;
}

void road_register_check(const ROAD_IMAGE_SHAPE& shape, uint64_t bytes,
                         const std::string& data_file) {
  // Example: 10 bytes fail this test, and 12 bytes pass it if the least size is no more than 12.
  if (bytes % 4 != 0) {
    throw ROAD_INPUT_ERROR(data_file + ": " + std::to_string(bytes) +
                           " bytes, not whole 32-bit words (" + shape.what + ")");
  }
  if (bytes < shape.min_bytes) {
    throw ROAD_INPUT_ERROR(data_file + ": " + std::to_string(bytes) + " bytes, at least " +
                           std::to_string(shape.min_bytes) + " expected (" + shape.what + ")");
  }
}

// BRAM's sizes cover a whole frame, a full load buffer and a short last frame. XCVR gets 1250 and
// 2 words. Any other name gets one full-buffer chunk.
std::vector<DWORD> road_synthetic_chunks(const std::string& name) {
  // Chunks of one frame, of the whole load buffer, of a short last frame.
  if (name == "BRAM") return {512, ROAD_MAX_CHUNK_WORDS, 300};
  if (name == "XCVR") return {1250, 2};
  return {ROAD_MAX_CHUNK_WORDS};
}

std::vector<DWORD> road_read_chunks(const std::string& sizes_file, uint64_t bytes,
                                    const std::string& data_file) {
  const std::vector<ROAD_NUMBER_LINE> lines =
      road_read_numbers(sizes_file, "a chunk size in 32-bit words", 1, ROAD_MAX_CHUNK_WORDS);
  if (lines.empty()) {
    throw ROAD_INPUT_ERROR(sizes_file + ": no chunk sizes (one a line, in 32-bit words) for " +
                           data_file);
  }
  std::vector<DWORD> sizes;
  uint64_t start = 0;
  for (const ROAD_NUMBER_LINE& l : lines) {
    // Only each chunk's start must fall inside the payload. For example, against 100 bytes, sizes
    // 20 and 10 start at bytes 0 and 80, so both are accepted.
    if (start >= bytes) {
      throw ROAD_INPUT_ERROR(sizes_file + ":" + std::to_string(l.line) +
                             ": the chunk starts at byte " + std::to_string(start) +
                             ", at or past the end of the " + std::to_string(bytes) + " bytes of " +
                             data_file);
    }
    sizes.push_back(l.value);
    // The running start is kept in 64 bits, so large chunk counts cannot wrap it.
    start += 4 * uint64_t{l.value};
  }
  return sizes;
}
