// Instruction frames: layout by hand, CRC-16/MODBUS from a plain bitwise loop.
#include <algorithm>
#include <memory>
#include <vector>

#include "tavex_frame.h"
#include "test_support.h"

namespace {

using tavex_test::modbus_crc;

std::vector<BYTE> serialise(const TAVEX_FRAME& frame) {
  std::vector<BYTE> out(frame.frame_size());
  frame.read_frame_data(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

std::vector<int> segment_types(const TAVEX_FRAME& frame) {
  std::vector<int> types;
  for (const auto& seg : frame.m_segments) types.push_back(seg->type());
  return types;
}

}  // namespace

TEST(InstructionFrame, OpcodeOnlyFrameMatchesTheWorkedExample) {
  std::unique_ptr<TAVEX_FRAME> frame(make_instruction_frame(0x1234, 4, false, 0, true, 0, true, 0));
  EXPECT_EQ(serialise(*frame), (std::vector<BYTE>{0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0xBC, 0x6C}));
  EXPECT_EQ(modbus_crc({0x34, 0x12, 0x00, 0x00, 0x00, 0x00}), 0x6CBC);
  EXPECT_EQ(segment_types(*frame), (std::vector<int>{TAVEX_SEGMENT_HEADER, TAVEX_SEGMENT_TRAILER}));
}

TEST(InstructionFrame, TwoHeaderWordsCoreAndPaddingOutsideTheCrc) {
  const WORD filler = 0xA55A;
  std::unique_ptr<TAVEX_FRAME> frame(
      make_instruction_frame(0xDEADBEEF, 4, true, 3, true, 2, false, filler));
  EXPECT_EQ(segment_types(*frame),
            (std::vector<int>{TAVEX_SEGMENT_HEADER, TAVEX_SEGMENT_CORE, TAVEX_SEGMENT_TRAILER,
                              TAVEX_SEGMENT_PADDING}));
  // The CRC covers bytes 0-21; the padding after it is not covered.
  const std::vector<BYTE> covered = {0xEF, 0xBE, 0xAD, 0xDE, 5, 0, 0, 0,  // opcode, 3 + 2 words
                                     0,    0,    0,    0,    0, 0, 0, 0,  // zero core
                                     0,    0,    0,    0,                 //
                                     0x5A, 0xA5};                         // filler
  const WORD crc = modbus_crc(covered);
  std::vector<BYTE> expected(32, 0xFF);
  std::copy(covered.begin(), covered.end(), expected.begin());
  expected[22] = static_cast<BYTE>(crc);
  expected[23] = static_cast<BYTE>(crc >> 8);
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_EQ(serialise(*frame), expected);
}

TEST(InstructionFrame, FillFlagsAndNarrowWords) {
  struct Case {
    const char* name;
    DWORD word_bytes;
    bool two_header_words;
    DWORD core_words;
    bool core_zero;
    DWORD pad_words;
    bool pad_zero;
    std::vector<BYTE> header_and_core;
  };
  // Opcode 0x87654321 and filler 0x1357 in every case.
  const Case cases[] = {
      // 0xFF core bytes enter the CRC as 0xFF; zero padding.
      {"w4_ff_core", 4, false, 1, false, 1, true, {0x21, 0x43, 0x65, 0x87, 0xFF, 0xFF, 0xFF, 0xFF}},
      // One-byte words: the header holds the opcode's low byte, the trailer
      // the filler's low byte; the CRC is computed but does not fit.
      {"w1", 1, false, 2, true, 1, false, {0x21, 0x00, 0x00}},
      // Two-byte words: the word count fits the second header word; the
      // trailer holds the filler and no CRC.
      {"w2_two_headers", 2, true, 1, true, 0, true, {0x21, 0x43, 0x01, 0x00, 0x00, 0x00}},
      // Eight-byte words: the rest of the header and trailer stay zero.
      {"w8", 8, false, 0, true, 0, true, {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TAVEX_FRAME> frame(
        make_instruction_frame(0x87654321, c.word_bytes, c.two_header_words, c.core_words,
                               c.core_zero, c.pad_words, c.pad_zero, 0x1357));
    // The CRC covers header, core and both filler bytes, whatever the width.
    std::vector<BYTE> covered = c.header_and_core;
    covered.insert(covered.end(), {0x57, 0x13});
    const WORD crc = modbus_crc(covered);

    std::vector<BYTE> expected = c.header_and_core;
    const BYTE trailer[4] = {0x57, 0x13, static_cast<BYTE>(crc), static_cast<BYTE>(crc >> 8)};
    for (DWORD i = 0; i < c.word_bytes; ++i) expected.push_back(i < 4 ? trailer[i] : 0);
    expected.insert(expected.end(), c.word_bytes * c.pad_words, c.pad_zero ? 0x00 : 0xFF);
    EXPECT_EQ(serialise(*frame), expected);
  }
}

TEST(InstructionFrame, CountsThatCannotBeFramesAreInternalErrors) {
  // A negative pad count from the device data arrives as a huge unsigned one.
  EXPECT_FATAL(make_instruction_frame(1, 4, false, 0, true, static_cast<DWORD>(-1), true, 0),
               "pad_words < 0x80000000");
  EXPECT_FATAL(make_instruction_frame(1, 4, false, 0x80000000u, true, 0, true, 0),
               "core_words < 0x80000000");
  EXPECT_FATAL(make_instruction_frame(1, 0x10000, false, 0x10000, true, 0, true, 0),
               "word_bytes * core_words <= 0xFFFFFFFF");
  EXPECT_FATAL(make_instruction_frame(1, 0x10000, false, 0, true, 0x10000, true, 0),
               "word_bytes * pad_words <= 0xFFFFFFFF");
  EXPECT_FATAL(make_instruction_frame(1, 0x80000000u, true, 0, true, 0, true, 0),
               "header_bytes <= 0xFFFFFFFF");
}
