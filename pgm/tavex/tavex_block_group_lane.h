// The writer of a lane stream, shared by the stream builder and the
// partial-reconfiguration records of a block group's lanes.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "tavex_sblock.h"
#include "tavex_util.h"

// Frame-type field of a delay record.
constexpr DWORD TAVEX_DELAY_FRTYPE = 3;

inline uint64_t tavex_pad8(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

// The writer's errors are the block group's, whichever of its sources uses it.
[[noreturn]] inline void tavex_lane_writer_fatal(const std::string& text, int line) {
  MSG_INTERNAL_ERROR::report(text, TAVEX_MODULE, "tavex_block_group.cpp", line);
}

// The input buffer of a lane stream and its write position. Every write
// checks the room first, so nothing passes the buffer's end. The stream reads
// as if the buffer were zero-filled: each record's bytes are zeroed when
// reserved (frame payloads are copied in and only their padding zeroed), so
// the buffer is never filled twice.
class TAVEX_LANE_WRITER {
 public:
  TAVEX_LANE_WRITER(uint64_t size, TAVEX_SBLOCK* header_block, DWORD header_size)
      : m_buf(new (std::nothrow) BYTE[size]),
        m_size(size),
        m_header_block(header_block),
        m_header_size(header_size) {
    if (m_buf == nullptr) tavex_lane_writer_fatal("data_to_compress != nullptr", __LINE__);
  }

  // `bytes` zero bytes at the write position.
  BYTE* reserve(uint64_t bytes) {
    BYTE* at = reserve_unfilled(bytes);
    std::memset(at, 0, bytes);
    return at;
  }
  // Takes back the last `bytes` reserved and not written.
  void unreserve(uint64_t bytes) {
    if (bytes > m_offset) tavex_lane_writer_fatal("bytes <= m_offset", __LINE__);
    m_offset -= bytes;
  }
  // `bytes` at the write position that the caller fills completely.
  BYTE* reserve_unfilled(uint64_t bytes) {
    const uint64_t end = m_offset + bytes;
    if (end > m_size) {
      tavex_lane_writer_fatal(
          safe_sprintf("Memory Corruption: data_to_compress_size (%d) < offset (%d)", m_size, end),
          __LINE__);
    }
    BYTE* at = m_buf.get() + m_offset;
    m_offset = end;
    return at;
  }
  // A compressed-frame header; fields whose value is 0 stay as the zeroed
  // buffer holds them.
  void header(DWORD ch, DWORD frtype, DWORD s4, DWORD thr, uint64_t ulen, DWORD chext) {
    BYTE* at = reserve(m_header_size);
    write_comp_frame_header(m_header_block, ch, frtype, s4, thr, static_cast<DWORD>(ulen), chext, 0,
                            at);
  }
  void delay(DWORD value, DWORD thr, DWORD s4, DWORD ch = 0) {
    header(ch, TAVEX_DELAY_FRTYPE, s4, thr, value, 0);
  }
  // A header filled in the header block's own image and copied from it: the
  // fields passed as 0 that the writer skips keep the image's values.
  void image_header(DWORD ch, DWORD frtype, DWORD s4, DWORD thr, uint64_t ulen) {
    write_comp_frame_header(m_header_block, ch, frtype, s4, thr, static_cast<DWORD>(ulen), 0, 0,
                            nullptr);
    m_header_block->read_block_data(reserve_unfilled(m_header_size));
  }
  // Little-endian words, zero-padded to a multiple of 8 bytes.
  void words(std::initializer_list<DWORD> values) {
    BYTE* at = reserve(tavex_pad8(4 * values.size()));
    for (DWORD v : values) {
      write_u32_le(v, at);
      at += 4;
    }
  }

  BYTE* data() { return m_buf.get(); }
  uint64_t offset() const { return m_offset; }
  uint64_t size() const { return m_size; }

 private:
  std::unique_ptr<BYTE[]> m_buf;
  uint64_t m_size;
  TAVEX_SBLOCK* m_header_block;
  DWORD m_header_size;
  uint64_t m_offset = 0;
};

