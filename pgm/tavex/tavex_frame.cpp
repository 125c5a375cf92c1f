/*
 * Builds and serialises frames: a frame's byte size and image are its pre-frames, then its
 * segments in insertion order, then its post-frames, each sub-frame expanded the same way, so a
 * frame nests to any depth. Segments are found by type, and the first segment of a type is the one
 * read, written or sized. Segment reads and writes are clipped to the segment's end. Frame records
 * from the family data are copied into FRAME_INFO, with word 7 split into mode and fill flag.
 */
#include "tavex_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

TAVEX_FRAME_SEGMENT::TAVEX_FRAME_SEGMENT(int type, DWORD size, bool zero)
    : m_type(type), m_data(new (std::nothrow) BYTE[size]), m_size(size) {
  // The nothrow new yields null instead of throwing, so a failed allocation reaches this check
  // before memset writes through the pointer.
  TAVEX_CHECK(m_data != nullptr, "m_data != NULL");
  std::memset(m_data.get(), zero ? 0x00 : 0xFF, size);
}

TAVEX_FRAME_SEGMENT::TAVEX_FRAME_SEGMENT(int type, DWORD size, BYTE* data)
    : m_type(type), m_data(data), m_size(size) {}

TAVEX_FRAME_SEGMENT::~TAVEX_FRAME_SEGMENT() = default;

TAVEX_FRAME::TAVEX_FRAME() : m_control_frame(0), m_delay_after(0) {}

TAVEX_FRAME::~TAVEX_FRAME() {
  // Segments first, then pre- and post-frames, each list back to front.
  while (!m_segments.empty()) m_segments.pop_back();
  while (!m_pre_frames.empty()) m_pre_frames.pop_back();
  while (!m_post_frames.empty()) m_post_frames.pop_back();
}

void TAVEX_FRAME::add_segment(TAVEX_FRAME_SEGMENT* segment) {
  TAVEX_CHECK(segment != nullptr, "segment != NULL");
  m_segments.emplace_back(segment);
}

// No null check here: a null frame is stored, and frame_size, read_frame_data and dump_frame skip
// it.
void TAVEX_FRAME::add_sub_frame(TAVEX_FRAME* frame, bool pre) {
  (pre ? m_pre_frames : m_post_frames).emplace_back(frame);
}

DWORD TAVEX_FRAME::frame_size() const {
  // Summed in 64 bits so a total past 32 bits is caught by the check below instead of wrapping in
  // the DWORD cast.
  uint64_t size = 0;
  for (const auto& f : m_pre_frames)
    if (f) size += f->frame_size();
  for (const auto& seg : m_segments) {
    TAVEX_CHECK(seg != nullptr, "seg != NULL");
    size += seg->m_size;
  }
  for (const auto& f : m_post_frames)
    if (f) size += f->frame_size();
  TAVEX_CHECK(size <= UINT32_MAX, "frame_size <= 0xFFFFFFFF");
  return static_cast<DWORD>(size);
}

DWORD TAVEX_FRAME::read_frame_data(BYTE* dst, DWORD bytes) const {
  const DWORD frame_size = this->frame_size();
  // Checked against the whole size up front, so every nested call below gets a remainder at least
  // as large as its own size. Example: pre-frame 8, segments 4 and 12, post-frame 2 give 26 bytes;
  // a 25-byte buffer returns 0 and writes nothing.
  if (bytes < frame_size) return 0;
  DWORD current_index = 0;
  for (const auto& f : m_pre_frames)
    if (f) current_index += f->read_frame_data(dst + current_index, bytes - current_index);
  for (const auto& seg : m_segments) {
    TAVEX_CHECK(seg != nullptr, "seg != NULL");
    if (seg->m_size > 0) std::memcpy(dst + current_index, seg->m_data.get(), seg->m_size);
    current_index += seg->m_size;
  }
  for (const auto& f : m_post_frames)
    if (f) current_index += f->read_frame_data(dst + current_index, bytes - current_index);
  TAVEX_CHECK(current_index == frame_size, "current_index == frame_size");
  return frame_size;
}

TAVEX_FRAME_SEGMENT* TAVEX_FRAME::find_segment(int type) const {
  for (const auto& seg : m_segments) {
    TAVEX_CHECK(seg != nullptr, "seg != NULL");
    if (seg->m_type == type) return seg.get();
  }
  return nullptr;
}

DWORD TAVEX_FRAME::get_segment_size(int type) const {
  const TAVEX_FRAME_SEGMENT* seg = find_segment(type);
  return seg ? seg->m_size : 0;
}

DWORD TAVEX_FRAME::read_segment_bytes(int type, BYTE* dst, DWORD count, DWORD offset) const {
  const TAVEX_FRAME_SEGMENT* seg = find_segment(type);
  if (seg == nullptr || offset >= seg->m_size) return 0;
  // Example: a 10-byte segment with offset 8 and count 4 copies 2 bytes; offset 10 copies none.
  const DWORD n = std::min(count, seg->m_size - offset);
  if (n > 0) std::memcpy(dst, seg->m_data.get() + offset, n);
  return n;
}

DWORD TAVEX_FRAME::write_segment_bytes(int type, const BYTE* src, DWORD count, DWORD offset) {
  TAVEX_FRAME_SEGMENT* seg = find_segment(type);
  // Same clipping as read_segment_bytes; bytes past the segment's end are dropped, and the return
  // tells how many landed.
  if (seg == nullptr || offset >= seg->m_size) return 0;
  const DWORD n = std::min(count, seg->m_size - offset);
  if (n > 0) std::memcpy(seg->m_data.get() + offset, src, n);
  return n;
}

DWORD TAVEX_FRAME::write_segment_u32(int type, DWORD value, DWORD offset) {
  BYTE bytes[4];
  write_u32_le(value, bytes);
  return write_segment_bytes(type, bytes, 4, offset);
}

DWORD TAVEX_FRAME::write_segment_u16(int type, DWORD value, DWORD offset) {
  BYTE bytes[2];
  write_u16_le(value, bytes);
  return write_segment_bytes(type, bytes, 2, offset);
}

void TAVEX_FRAME::dump_frame(std::ostream& out, TAVEX_OUTPUT_FORMAT format,
                             std::string label) const {
  // The label is cleared after each pre-frame and each segment, so of those only the first written
  // carries it.
  for (const auto& f : m_pre_frames) {
    if (f) f->dump_frame(out, format, label);
    label.clear();
  }
  for (const auto& seg : m_segments) {
    TAVEX_CHECK(seg != nullptr, "seg != NULL");
    dump_data(out, format, seg->m_data.get(), seg->m_size, label);
    label.clear();
  }
  for (const auto& f : m_post_frames)
    if (f) f->dump_frame(out, format, label);
}

FRAME_INFO FRAME_INFO::from_record(const NPCF_FRAME_DATA& record) {
  FRAME_INFO info;
  info.frame_type = record.frame_type;
  info.header_words = record.header_words;
  info.core_words = record.core_words;
  info.trailer_words = record.trailer_words;
  info.padding_words = record.padding_words;
  info.reserved = record.reserved;
  // Example: mode 0x80000005 gives frame_mode 5 and fill_ones 1; the shift leaves only bit 31, so
  // fill_ones is 0 or 1.
  info.frame_mode = record.mode & 0x7FFFFFFFu;
  info.fill_ones = static_cast<BYTE>(record.mode >> 31);
  info.crc_covers_header = record.crc_covers_header;
  return info;
}
