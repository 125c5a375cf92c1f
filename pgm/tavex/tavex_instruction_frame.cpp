// Instruction frames of the older configuration flows.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "tavex_frame.h"

namespace {

// CRC-16 over whole bytes, fed in pieces small enough for a 32-bit bit count.
WORD crc16_bytes(const BYTE* data, DWORD bytes, WORD crc) {
  // Chunks of 2^28 bytes keep n * 8 at most 2^31, which fits the 32-bit bit count passed to
  // crc16_update.
  constexpr DWORD kChunk = 1u << 28;
  while (bytes > 0) {
    const DWORD n = bytes < kChunk ? bytes : kChunk;
    crc = crc16_update(data, 0, n * 8, crc);
    data += n;
    bytes -= n;
  }
  return crc;
}

}  // namespace

// Builds a frame of header (one or two words), optional core, one trailer word (filler, then CRC)
// and optional padding; the caller owns the returned frame.
TAVEX_FRAME* make_instruction_frame(DWORD opcode, DWORD word_bytes, bool two_header_words,
                                    DWORD core_words, bool core_zero, DWORD pad_words,
                                    bool pad_zero, WORD filler) {
  // A negative count from the device data arrives here as a huge one.
  TAVEX_CHECK(core_words < 0x80000000u, "core_words < 0x80000000");
  TAVEX_CHECK(pad_words < 0x80000000u, "pad_words < 0x80000000");
  // Sizes are computed in 64 bits so the checks below catch overflow before the narrowing casts.
  const uint64_t header_bytes = uint64_t{word_bytes} * (two_header_words ? 2 : 1);
  const uint64_t core_bytes = uint64_t{word_bytes} * core_words;
  const uint64_t pad_bytes = uint64_t{word_bytes} * pad_words;
  TAVEX_CHECK(header_bytes <= UINT32_MAX, "header_bytes <= 0xFFFFFFFF");
  TAVEX_CHECK(core_bytes <= UINT32_MAX, "word_bytes * core_words <= 0xFFFFFFFF");
  TAVEX_CHECK(pad_bytes <= UINT32_MAX, "word_bytes * pad_words <= 0xFFFFFFFF");

  auto frame = std::make_unique<TAVEX_FRAME>();
  frame->add_segment(
      new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_HEADER, static_cast<DWORD>(header_bytes), true));
  // With zero core words no core segment exists, so find_segment later returns null and the CRC
  // skips it.
  if (core_words > 0) {
    BYTE* core_address = new (std::nothrow) BYTE[core_bytes];
    TAVEX_CHECK(core_address != nullptr, "core_address != NULL");
    // core_zero picks 0x00 fill, otherwise 0xFF; the same rule applies to padding with pad_zero.
    std::fill_n(core_address, core_bytes, core_zero ? 0x00 : 0xFF);
    frame->add_segment(
        new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, static_cast<DWORD>(core_bytes), core_address));
  }
  // The trailer word holds the filler at byte 0 and the CRC at byte 2.
  frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_TRAILER, word_bytes, true));
  frame->write_segment_u16(TAVEX_SEGMENT_TRAILER, filler, 0);
  if (pad_words > 0) {
    BYTE* padd_address = new (std::nothrow) BYTE[pad_bytes];
    TAVEX_CHECK(padd_address != nullptr, "padd_address != NULL");
    std::fill_n(padd_address, pad_bytes, pad_zero ? 0x00 : 0xFF);
    frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_PADDING, static_cast<DWORD>(pad_bytes),
                                               padd_address));
  }

  // Word 0 is the opcode; the optional word 1, at offset word_bytes, holds the core plus padding
  // word count.
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, opcode, 0);
  // Both counts are below 2^31, so their sum fits the 32-bit field.
  if (two_header_words)
    frame->write_segment_u32(TAVEX_SEGMENT_HEADER, core_words + pad_words, word_bytes);

  // The CRC runs over header, core and the two filler bytes; padding and the CRC field itself are
  // not covered.
  WORD crc = 0xFFFF;
  const TAVEX_FRAME_SEGMENT* header = frame->find_segment(TAVEX_SEGMENT_HEADER);
  crc = crc16_bytes(header->data(), header->size(), crc);
  if (const TAVEX_FRAME_SEGMENT* core = frame->find_segment(TAVEX_SEGMENT_CORE))
    crc = crc16_bytes(core->data(), core->size(), crc);
  // The filler is fed in the little-endian byte order the trailer stores it in.
  BYTE filler_bytes[2];
  write_u16_le(filler, filler_bytes);
  crc = crc16_bytes(filler_bytes, 2, crc);
  frame->write_segment_u16(TAVEX_SEGMENT_TRAILER, crc, 2);
  return frame.release();
}
