// Frames of a data block: typed byte segments with instruction or control
// frames serialised before and after them, and the records that describe a
// data block's frame geometry and payload chunks.
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host_types.h"
#include "npcf.h"
#include "tavex_util.h"

// Kind of a frame segment.
enum TAVEX_SEGMENT_TYPE : int {
  TAVEX_SEGMENT_HEADER = 0,   // header or address words
  TAVEX_SEGMENT_CORE = 1,     // core data
  TAVEX_SEGMENT_EDCRC = 2,    // error-detection words
  TAVEX_SEGMENT_TRAILER = 3,  // 16-bit filler at byte 0, CRC-16 at byte 2
  TAVEX_SEGMENT_PADDING = 4,  // padding words
};

// One typed run of bytes; owns its buffer.
class TAVEX_API TAVEX_FRAME_SEGMENT {
 public:
  // `size` bytes of 0x00 (zero) or 0xFF (!zero).
  TAVEX_FRAME_SEGMENT(int type, DWORD size, bool zero);
  // Takes over `data`, which must come from new BYTE[] and hold `size` bytes.
  TAVEX_FRAME_SEGMENT(int type, DWORD size, BYTE* data);
  TAVEX_FRAME_SEGMENT(const TAVEX_FRAME_SEGMENT&) = delete;
  TAVEX_FRAME_SEGMENT& operator=(const TAVEX_FRAME_SEGMENT&) = delete;
  ~TAVEX_FRAME_SEGMENT();

  int type() const { return m_type; }
  BYTE* data() const { return m_data.get(); }
  DWORD size() const { return m_size; }

  int m_type;
  std::unique_ptr<BYTE[]> m_data;
  DWORD m_size;
};

// A frame: pre-frames, then segments in insertion order, then post-frames.
// Owns its segments and sub-frames.
class TAVEX_API TAVEX_FRAME {
 public:
  TAVEX_FRAME();
  TAVEX_FRAME(const TAVEX_FRAME&) = delete;
  TAVEX_FRAME& operator=(const TAVEX_FRAME&) = delete;
  ~TAVEX_FRAME();

  // Appends `segment` and takes it over.
  void add_segment(TAVEX_FRAME_SEGMENT* segment);
  // Appends `frame` to the frames written before (pre) or after the segments.
  void add_sub_frame(TAVEX_FRAME* frame, bool pre);

  // Bytes of the serialised frame, sub-frames included.
  DWORD frame_size() const;
  // Serialises the frame into dst; 0 and nothing written when `bytes` is too
  // small, else the frame size.
  DWORD read_frame_data(BYTE* dst, DWORD bytes) const;

  // First segment of a type, null when none.
  TAVEX_FRAME_SEGMENT* find_segment(int type) const;
  DWORD get_segment_size(int type) const;
  // Copies up to `count` bytes at `offset` of the first segment of `type`,
  // clipped to the segment; returns the bytes copied.
  DWORD read_segment_bytes(int type, BYTE* dst, DWORD count, DWORD offset) const;
  DWORD write_segment_bytes(int type, const BYTE* src, DWORD count, DWORD offset);
  // Little-endian writes, clipped like write_segment_bytes.
  DWORD write_segment_u32(int type, DWORD value, DWORD offset);
  DWORD write_segment_u16(int type, DWORD value, DWORD offset);

  // Dumps the frame in serialised order; the label goes with the first
  // pre-frame or segment written.
  void dump_frame(std::ostream& out, TAVEX_OUTPUT_FORMAT format, std::string label) const;

  std::vector<std::unique_ptr<TAVEX_FRAME_SEGMENT>> m_segments;
  std::vector<std::unique_ptr<TAVEX_FRAME>> m_pre_frames;
  std::vector<std::unique_ptr<TAVEX_FRAME>> m_post_frames;
  BYTE m_control_frame;  // lane stream writes a control-channel header for it
  BYTE m_delay_after;    // lane stream adds a no-operation entry after it
};

// Frame geometry of a data block, copied from the family data's frame record.
struct TAVEX_API FRAME_INFO {
  DWORD frame_type = 0;  // NPCF_FRAME_TYPE; selects the frame manager
  DWORD header_words = 0;
  DWORD core_words = 0;
  DWORD trailer_words = 0;
  DWORD padding_words = 0;
  DWORD reserved = 0;
  DWORD frame_mode = 0;  // bits 0-30 of record word 7
  BYTE crc_covers_header = 0;
  BYTE fill_ones = 0;  // bit 31 of record word 7

  // From the frame record of a family block descriptor (its word 1 is not used).
  static FRAME_INFO from_record(const NPCF_FRAME_DATA& record);
};

// First frame and frame count of one chunk of a data block's payload.
struct CHUNK_INFO {
  DWORD frame_start = 0;
  DWORD frame_num = 0;
};

