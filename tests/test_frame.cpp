// Frames: serialised order, room checks, clipped segment access and dumps.
#include <cstring>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

#include "tavex_frame.h"
#include "test_support.h"

namespace {

// A segment whose bytes are first, first + 1, ...
TAVEX_FRAME_SEGMENT* counting_segment(int type, DWORD size, BYTE first) {
  // A true fill flag starts the segment at zeros. iota then writes first, first + 1, ..., wrapping
  // past 0xFF because BYTE is unsigned.
  auto* seg = new TAVEX_FRAME_SEGMENT(type, size, true);
  std::iota(seg->data(), seg->data() + size, first);
  return seg;
}

std::vector<BYTE> serialise(const TAVEX_FRAME& frame) {
  std::vector<BYTE> out(frame.frame_size());
  // read_frame_data returns the bytes written, which must equal frame_size when the buffer fits
  // exactly.
  EXPECT_EQ(frame.read_frame_data(out.data(), static_cast<DWORD>(out.size())), out.size());
  return out;
}

}  // namespace

TEST(Frame, SerialisesPreFramesSegmentsThenPostFramesWithRoomCheck) {
  // 12-byte instruction pre-frame, 4-byte header, 20-byte core, 4-byte trailer.
  TAVEX_FRAME frame;
  auto* pre = new TAVEX_FRAME();
  pre->add_segment(counting_segment(TAVEX_SEGMENT_HEADER, 12, 0xA0));
  frame.add_sub_frame(pre, true);
  frame.add_segment(counting_segment(TAVEX_SEGMENT_HEADER, 4, 0x00));
  frame.add_segment(counting_segment(TAVEX_SEGMENT_CORE, 20, 0x10));
  frame.add_segment(counting_segment(TAVEX_SEGMENT_TRAILER, 4, 0x40));
  // Size sums the pre-frame and the segments: 12 + 4 + 20 + 4 = 40.
  EXPECT_EQ(frame.frame_size(), 40u);

  std::vector<BYTE> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(static_cast<BYTE>(0xA0 + i));
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<BYTE>(i));
  for (int i = 0; i < 20; ++i) expected.push_back(static_cast<BYTE>(0x10 + i));
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<BYTE>(0x40 + i));

  std::vector<BYTE> buf(41, 0xEE);
  // A buffer one byte short (39 < 40) makes the call write nothing and return 0, rather than
  // writing a partial frame.
  EXPECT_EQ(frame.read_frame_data(buf.data(), 39), 0u);
  EXPECT_EQ(buf, std::vector<BYTE>(41, 0xEE)) << "nothing written without room";
  EXPECT_EQ(frame.read_frame_data(buf.data(), 40), 40u);
  EXPECT_EQ(std::vector<BYTE>(buf.begin(), buf.begin() + 40), expected);
  // The sentinel just past 40 bytes shows the write stops at the frame size.
  EXPECT_EQ(buf[40], 0xEE);

  // Post-frames follow the segments; sub-frames nest.
  auto* post = new TAVEX_FRAME();
  // The nested frame is a pre-frame of the post-frame, so its bytes C0 C1 come before the
  // post-frame's own B0. The size becomes 40 + 3 = 43.
  auto* nested = new TAVEX_FRAME();
  nested->add_segment(counting_segment(TAVEX_SEGMENT_CORE, 2, 0xC0));
  post->add_sub_frame(nested, true);
  post->add_segment(counting_segment(TAVEX_SEGMENT_CORE, 1, 0xB0));
  frame.add_sub_frame(post, false);
  expected.insert(expected.end(), {0xC0, 0xC1, 0xB0});
  EXPECT_EQ(frame.frame_size(), 43u);
  EXPECT_EQ(serialise(frame), expected);
}

TEST(Frame, SegmentsStartFilledAndOwnWrappedBuffers) {
  // false fills the segment with 0xFF and true fills it with 0x00.
  TAVEX_FRAME_SEGMENT ones(TAVEX_SEGMENT_PADDING, 3, false);
  TAVEX_FRAME_SEGMENT zeros(TAVEX_SEGMENT_PADDING, 3, true);
  EXPECT_EQ(std::vector<BYTE>(ones.data(), ones.data() + 3), std::vector<BYTE>(3, 0xFF));
  EXPECT_EQ(std::vector<BYTE>(zeros.data(), zeros.data() + 3), std::vector<BYTE>(3, 0x00));

  BYTE* raw = new BYTE[2]{7, 9};
  TAVEX_FRAME frame;
  frame.add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, 2, raw));
  // The pointer constructor uses the given buffer itself, with no copy, so data() is raw.
  EXPECT_EQ(frame.find_segment(TAVEX_SEGMENT_CORE)->data(), raw);
  EXPECT_EQ(serialise(frame), (std::vector<BYTE>{7, 9}));
  // The frame frees the wrapped buffer (checked by the leak sanitizer).
}

TEST(Frame, SegmentAccessIsClippedToTheFirstSegmentOfItsType) {
  TAVEX_FRAME frame;
  frame.add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_HEADER, 4, true));
  frame.add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, 6, true));
  frame.add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, 6, false));

  EXPECT_EQ(frame.find_segment(TAVEX_SEGMENT_TRAILER), nullptr);
  EXPECT_EQ(frame.get_segment_size(TAVEX_SEGMENT_TRAILER), 0u);
  // The two core segments are 6 bytes each, and the size reported is that of the first one only.
  EXPECT_EQ(frame.get_segment_size(TAVEX_SEGMENT_CORE), 6u);
  EXPECT_EQ(frame.find_segment(TAVEX_SEGMENT_CORE), frame.m_segments[1].get());

  // Writes are little-endian and clipped to the segment. At offset 2 of a 4-byte header only 0x44
  // 0x33 fit, and 2 is returned. At offset 4, nothing fits and 0 is returned.
  EXPECT_EQ(frame.write_segment_u32(TAVEX_SEGMENT_HEADER, 0x11223344, 2), 2u);
  EXPECT_EQ(frame.write_segment_u32(TAVEX_SEGMENT_HEADER, 0x55667788, 4), 0u);
  // The value is taken as 16 bits, 0xCDEF. At offset 5 of 6 only the low byte 0xEF fits, so 1 is
  // returned.
  EXPECT_EQ(frame.write_segment_u16(TAVEX_SEGMENT_CORE, 0xABCDEF, 5), 1u);
  EXPECT_EQ(frame.write_segment_u16(TAVEX_SEGMENT_TRAILER, 1, 0), 0u);
  const BYTE src[3] = {1, 2, 3};
  // This write at offset 1 lands in the first core segment, leaving 0 at offset 0 and the 0xEF at
  // offset 5.
  EXPECT_EQ(frame.write_segment_bytes(TAVEX_SEGMENT_CORE, src, 3, 1), 3u);

  BYTE dst[8] = {};
  EXPECT_EQ(frame.read_segment_bytes(TAVEX_SEGMENT_HEADER, dst, 8, 0), 4u);
  EXPECT_EQ(std::vector<BYTE>(dst, dst + 4), (std::vector<BYTE>{0, 0, 0x44, 0x33}));
  EXPECT_EQ(frame.read_segment_bytes(TAVEX_SEGMENT_CORE, dst, 8, 0), 6u);
  EXPECT_EQ(std::vector<BYTE>(dst, dst + 6), (std::vector<BYTE>{0, 1, 2, 3, 0, 0xEF}));
  // Reading from an offset equal to the segment size returns 0, and so does reading a type the
  // frame lacks.
  EXPECT_EQ(frame.read_segment_bytes(TAVEX_SEGMENT_CORE, dst, 8, 6), 0u);
  EXPECT_EQ(frame.read_segment_bytes(TAVEX_SEGMENT_EDCRC, dst, 8, 0), 0u);
  // The second core segment was never touched.
  EXPECT_EQ(frame.m_segments[2]->data()[0], 0xFF);
}

TEST(Frame, NullSegmentsAreInternalErrors) {
  TAVEX_FRAME frame;
  // add_segment rejects null directly.
  EXPECT_FATAL(frame.add_segment(nullptr), "segment != NULL");
  // A null pushed past add_segment makes both size computation and lookup stop on their own
  // checks.
  frame.m_segments.emplace_back(nullptr);
  EXPECT_FATAL(frame.frame_size(), "seg != NULL");
  EXPECT_FATAL(frame.find_segment(TAVEX_SEGMENT_CORE), "seg != NULL");
}

TEST(Frame, DumpPrintsTheLabelOnceWithTheFirstPreFrameOrSegment) {
  // Two segments: the label goes with the first one only.
  TAVEX_FRAME frame;
  frame.add_segment(counting_segment(TAVEX_SEGMENT_HEADER, 3, 1));
  frame.add_segment(counting_segment(TAVEX_SEGMENT_CORE, 2, 0xA));
  std::ostringstream out;
  frame.dump_frame(out, TAVEX_OUTPUT_HEX_TEXT, "L");
  // Hex text prints 16-bit words high byte first, one per line, with an odd trailing byte on its
  // own line. Header bytes 01 02 03 give "0201" then "03", and core 0A 0B gives "0B0A". The tab
  // and "// L" follow the first line only.
  EXPECT_EQ(out.str(), "0201\t// L\n03\n0B0A\n");

  // A pre-frame takes the label; the frame's own segments do not repeat it.
  TAVEX_FRAME with_pre;
  auto* pre = new TAVEX_FRAME();
  pre->add_segment(counting_segment(TAVEX_SEGMENT_HEADER, 2, 0x10));
  with_pre.add_sub_frame(pre, true);
  with_pre.add_segment(counting_segment(TAVEX_SEGMENT_CORE, 2, 0x20));
  std::ostringstream out2;
  with_pre.dump_frame(out2, TAVEX_OUTPUT_HEX_TEXT, "L");
  // The label goes on the pre-frame's first line ("1110"), so the core line "2120" carries none.
  EXPECT_EQ(out2.str(), "1110\t// L\n2120\n");

  // Without pre-frames and segments every post-frame gets the label.
  TAVEX_FRAME only_posts;
  for (BYTE b : {0x30, 0x40}) {
    auto* post = new TAVEX_FRAME();
    post->add_segment(counting_segment(TAVEX_SEGMENT_CORE, 2, b));
    only_posts.add_sub_frame(post, false);
  }
  std::ostringstream out3;
  only_posts.dump_frame(out3, TAVEX_OUTPUT_HEX_TEXT, "L");
  // Each post-frame is dumped with the label passed down, so both lines end with "// L".
  EXPECT_EQ(out3.str(), "3130\t// L\n4140\t// L\n");

  std::ostringstream bits;
  frame.dump_frame(bits, TAVEX_OUTPUT_BIT_TEXT, "L");
  // Bit text writes each byte least significant bit first, one line per segment, with no label. 01
  // becomes "10000000", 03 becomes "11000000", and 0A becomes "01010000".
  EXPECT_EQ(bits.str(),
            "100000000100000011000000\n"
            "0101000011010000\n");
}

TEST(Frame, FrameInfoFromTheFamilyFrameRecord) {
  NPCF_FRAME_DATA record;
  record.frame_type = 10;
  record.word1 = 99;
  record.header_words = 2;
  record.core_words = 3;
  record.trailer_words = 4;
  record.padding_words = 5;
  record.reserved = 6;
  // The top bit of mode becomes fill_ones and the low 31 bits become frame_mode, so 0x80000007
  // gives fill_ones 1 and mode 7.
  record.mode = 0x80000007u;
  record.crc_covers_header = 1;
  const FRAME_INFO info = FRAME_INFO::from_record(record);
  EXPECT_EQ(info.frame_type, 10u);
  EXPECT_EQ(info.header_words, 2u);
  EXPECT_EQ(info.core_words, 3u);
  EXPECT_EQ(info.trailer_words, 4u);
  EXPECT_EQ(info.padding_words, 5u);
  EXPECT_EQ(info.reserved, 6u);
  EXPECT_EQ(info.frame_mode, 7u);
  EXPECT_EQ(info.fill_ones, 1);
  EXPECT_EQ(info.crc_covers_header, 1);
  // With the top bit clear, fill_ones is 0 and all 31 low bits, 0x7FFFFFFF, pass through as the
  // mode.
  record.mode = 0x7FFFFFFFu;
  EXPECT_EQ(FRAME_INFO::from_record(record).fill_ones, 0);
  EXPECT_EQ(FRAME_INFO::from_record(record).frame_mode, 0x7FFFFFFFu);
}
