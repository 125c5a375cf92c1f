// Firmware blocks: the hexadecimal-record and ROM readers with their
// standard-output lines, the images they build, and the frame sequences of
// every header mode and firmware type.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_mgr_param.h"
#include "tavex_xr_fw_file_mgr.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// A small record writer: the test's own encoding of an image.
// ---------------------------------------------------------------------------

std::string hex_byte(DWORD b) {
  // Only the low eight bits of b are used, one table digit per nibble, so 0x1A3 gives "A3" and
  // every result is two uppercase digits.
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[(b >> 4) & 15], digits[b & 15]};
}

// One record line: count, address, type, data and the two's-complement
// checksum of all of them.
std::string record(DWORD type, DWORD address, const std::vector<BYTE>& data) {
  // The count byte is data.size() cut to eight bits, and only the low 16 bits of address are
  // written, high byte first, so 0x12345 is written as 23 45.
  std::vector<BYTE> bytes = {static_cast<BYTE>(data.size()), static_cast<BYTE>(address >> 8),
                             static_cast<BYTE>(address), static_cast<BYTE>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  DWORD sum = 0;
  for (BYTE b : bytes) sum += b;
  // The checksum makes all bytes of the line sum to zero modulo 256. For the end record, 00 00 00
  // 01 sums to 1 and gives 0xFF. A sum whose low byte is zero gives 0x100, which the cast turns
  // into 0x00.
  bytes.push_back(static_cast<BYTE>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  for (BYTE b : bytes) line += hex_byte(b);
  return line + "\n";
}

// `image` as data records of at most `chunk` bytes, skipping runs of zero
// chunks, with an extended linear address record at every 64 KB boundary.
std::string encode_image(const std::vector<BYTE>& image, DWORD chunk) {
  std::string text;
  DWORD window = 0;
  // The last chunk is shorter when chunk does not divide the size: 70000 bytes in chunks of 32 end
  // with a chunk of 16.
  for (DWORD at = 0; at < image.size(); at += chunk) {
    const DWORD n = std::min<DWORD>(chunk, static_cast<DWORD>(image.size()) - at);
    const std::vector<BYTE> data(image.begin() + at, image.begin() + at + n);
    // All-zero chunks get no record, so a reader must fill the gaps with zeros. A trailing run of
    // zeros leaves the image shorter than the input.
    if (std::all_of(data.begin(), data.end(), [](BYTE b) { return b == 0; })) continue;
    // window holds the upper 16 bits of the offset. It starts at 0, so no extended linear address
    // record (type 4) comes before offsets below 64 KB, and one is written only when a non-empty
    // chunk enters a new window.
    if (at >> 16 != window) {
      window = at >> 16;
      text += record(4, 0, {static_cast<BYTE>(window >> 8), static_cast<BYTE>(window)});
    }
    // Inside a window the record address is the offset modulo 64 KB.
    text += record(0, at & 0xFFFF, data);
  }
  // Every encoding ends with the end record: type 1, no data.
  return text + record(1, 0, {});
}

// ---------------------------------------------------------------------------
// A firmware block of the generator's, and its frames as plain bytes.
// ---------------------------------------------------------------------------

struct FRAME_BYTES {
  // One entry per frame segment, in frame order, each a copy of that segment's bytes. The flags
  // mirror the frame's nonzero control and delay-after fields.
  std::vector<std::vector<BYTE>> segments;
  bool control = false;
  bool delay_after = false;

  bool operator==(const FRAME_BYTES& o) const {
    return segments == o.segments && control == o.control && delay_after == o.delay_after;
  }
};

// Google Test calls PrintTo to show a FRAME_BYTES in a failure message. Each segment is printed in
// brackets as little-endian 32-bit hex words, which makes header words readable next to the
// le_words lists in the tests.
void PrintTo(const FRAME_BYTES& f, std::ostream* out) {
  for (const auto& seg : f.segments) {
    *out << "[";
    for (size_t i = 0; i < seg.size(); i += 4) {
      DWORD w = 0;
      // A final group of fewer than four bytes is printed as one partial word built from the bytes
      // that remain.
      for (size_t k = 0; k < 4 && i + k < seg.size(); ++k) w |= DWORD{seg[i + k]} << (8 * k);
      *out << (i ? " " : "") << std::hex << "0x" << w << std::dec;
    }
    *out << "]";
  }
  if (f.control) *out << " control";
  if (f.delay_after) *out << " delay";
}

// Each word becomes four bytes, least significant first. The result is the byte form of a header
// segment that the frames compare against.
std::vector<BYTE> le_words(const std::vector<DWORD>& words) {
  std::vector<BYTE> out;
  for (DWORD w : words) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<BYTE>(w >> (8 * k)));
  }
  return out;
}

// A frame of one segment holding `words`.
FRAME_BYTES words_frame(const std::vector<DWORD>& words, bool control = false,
                        bool delay_after = false) {
  // The flags default to false, as on data frames.
  return {{le_words(words)}, control, delay_after};
}

// A data frame: its header segment's words and its core bytes.
FRAME_BYTES data_frame(const std::vector<DWORD>& header, std::vector<BYTE> core) {
  // Header words first, then the core bytes as a second segment, with both flags false.
  return {{le_words(header), std::move(core)}};
}

// Counts up from first, wrapping modulo 256, and then appends zeros. bytes_from(0xA8, 4, 4) gives
// A8 A9 AA AB 00 00 00 00.
std::vector<BYTE> bytes_from(BYTE first, DWORD count, DWORD zeros = 0) {
  std::vector<BYTE> out;
  for (DWORD i = 0; i < count; ++i) out.push_back(static_cast<BYTE>(first + i));
  out.resize(out.size() + zeros, 0);
  return out;
}

class FwFile : public ::testing::Test {
 protected:
  // Tests call SetUp again inside their case loops for a fresh block and manager. m_gen is not
  // recreated, so each case sets again every parameter it depends on.
  void SetUp() override {
    m_dir = tavex_test::scratch_dir();
    // The block is bound to m_gen, so param() changes reach the manager the block creates.
    m_block = std::make_unique<TAVEX_DBLOCK>(NPCF_BLOCK_CNT_FW, &m_gen);
    auto* info = new FRAME_INFO();
    info->frame_type = NPCF_FRAME_XR_FW_FILE;
    m_block->set_frame_info(info);
    // init_frame_mgr builds the manager chosen by the frame type set just above. The cast then
    // confirms that it is the firmware file manager, and the ASSERT stops the test if it is not.
    EXPECT_TRUE(m_block->init_frame_mgr());
    m_mgr = dynamic_cast<TAVEX_XR_FW_FILE_MGR*>(m_block->frame_mgr());
    ASSERT_NE(m_mgr, nullptr);
  }

  TAVEX_MGR_PARAM& param() { return *m_gen.get_mgr_param(); }
  // Written straight into the block's frame info, the mode takes effect at the next process call.
  void set_frame_mode(DWORD mode) { m_block->frame_info()->frame_mode = mode; }

  // Writes `text` as file `name` of the scratch directory and attaches it.
  std::string attach(const std::string& name, const std::string& text) {
    // Each call adds one more file to the block. The order of calls gives the file index that
    // selects its entry in fw_sizes.
    const std::string path = m_dir + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before the block is
    // given the path. Binary mode keeps "\r\n" and zero bytes exactly as written.
    std::ofstream(path, std::ios::binary) << text;
    m_block->set_data_from_file(TAVEX_BLOCK_DATA_CRAM, path);
    return path;
  }

  // Processes the block; what it printed goes to `printed`.
  bool process(std::string* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    bool ok = false;
    try {
      ok = m_block->process(false);
    } catch (...) {
      // Capturing is stopped and its text kept before the exception goes on, so a fatal run does
      // not leave capture switched on for the next case.
      const std::string text = ::testing::internal::GetCapturedStdout();
      if (printed != nullptr) *printed = text;
      throw;
    }
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = text;
    return ok;
  }

  // A snapshot by value of every frame built, so it stays valid after the block is reset by a
  // later SetUp.
  std::vector<FRAME_BYTES> frames() const {
    std::vector<FRAME_BYTES> out;
    for (DWORD i = 0; i < m_block->get_number_of_frames(); ++i) {
      const TAVEX_FRAME* f = m_block->get_frame_at(i);
      FRAME_BYTES b;
      for (const auto& seg : f->m_segments) {
        b.segments.emplace_back(seg->data(), seg->data() + seg->size());
      }
      b.control = f->m_control_frame != 0;
      b.delay_after = f->m_delay_after != 0;
      out.push_back(std::move(b));
    }
    return out;
  }

  std::vector<BYTE> image() const {
    // Copies the manager's image of the last file read, image_size() bytes from its start.
    return std::vector<BYTE>(m_mgr->image(), m_mgr->image() + m_mgr->image_size());
  }

  std::string m_dir;
  TAVEX_GEN m_gen;
  std::unique_ptr<TAVEX_DBLOCK> m_block;
  TAVEX_XR_FW_FILE_MGR* m_mgr = nullptr;
};

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

TEST(FwRecordWriter, ReproducesAKnownRecordAndItsChecksum) {
  const std::vector<BYTE> data = {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01,
                                  0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
  // The data bytes and the first four fields sum to 0x3C0. Its low byte 0xC0 gives the checksum
  // 0x100 - 0xC0 = 0x40.
  EXPECT_EQ(record(0, 0x0100, data), ":10010000214601360121470136007EFE09D2190140\n");
  EXPECT_EQ(record(1, 0, {}), ":00000001FF\n");
}

TEST_F(FwFile, RecordLinesGiveTheirResultAndStandardOutput) {
  struct CASE {
    const char* what;
    std::string text;
    bool ok;
    std::string printed;
  };
  // Count 4, address 0, type 0 and data 01 02 03 04 sum to 0x0E, so the checksum is 0xF2.
  const std::string good = ":0400000001020304F2\n";
  const std::string eof = ":00000001FF\n";
  // 130 digits are 65 bytes, so with the colon the line is 131 characters; the "131 characters"
  // case expects the file to fail.
  const std::string long_record = ":" + std::string(130, '0') + "\n";        // 65 bytes
  // Count 0x3B is 59 data bytes. With the four fixed bytes and the checksum 0x100 - 0x3B = 0xC5
  // that makes 64 bytes, and this case expects the line to be accepted.
  const std::string longest = ":3B000000" + std::string(118, '0') + "C5\n";  // 64 bytes
  const std::vector<CASE> cases = {
      {"records and end", good + eof, true, ""},
      {"wrong checksum", ":0400000001020304FF\n" + eof, true, ""},
      {"no end record", good, true, ""},
      {"lines after the end record are not read", eof + ":zz\n", true, ""},
      {"CRLF line ends", ":0400000001020304F2\r\n:00000001FF\r\n", true, ""},
      {"blank and comment lines", "\n  \n# note\n" + good + eof, true, ""},
      {"longest record", longest + eof, true, ""},
      {"count too large", "\n# note\n:0500000001020304F2\n", false,
       "Error: bad line length or unspported record type 0 at line 3\n"},
      {"record shorter than its fixed fields", ":00\n", false,
       "Error: bad line length or unspported record type 0 at line 1\n"},
      {"type 03 with count 3", good + ":03000003AABBCCCC\n", false,
       "Error: bad type 05 record with incorrect byte count 3 at line 2\n"},
      {"type 05 with count 2", ":02000005AABBCC\n", false,
       "Error: bad type 05 record with incorrect byte count 2 at line 1\n"},
      {"type 05 with count 5", ":05000005AABBCCDDEEFA\n" + eof, false,
       "Error: bad type 05 record with incorrect byte count 5 at line 1\n"},
      {"count smaller than the data", ":0100000001020304F2\n" + eof, false,
       "Error: bad line length or unspported record type 0 at line 1\n"},
      {"type 02 with count 1", ":0100000210EE\n", false,
       "Error: bad type 02 record with incorrect byte count 1 at line 1\n"},
      {"type 04 with count 3", ":03000004000100F8\n", false,
       "Error: bad type 04 record with incorrect byte count 3 at line 1\n"},
      {"type 06", ":00000006FA\n", false,
       "Error: bad line length or unspported record type 6 at line 1\n"},
      {"odd digit count", ":0400000001020304F\n" + eof, false, ""},
      {"131 characters", long_record + eof, false, ""},
      {"non-hexadecimal digit", ":04000000010203G4F2\n" + eof, false, ""},
      {"non-hexadecimal digit and a wrong count", ":05000000010203G4F2\n", false,
       "Error: bad line length or unspported record type 0 at line 1\n"},
      {"non-hexadecimal digit in a bad extended address", ":01000002G0EE\n", false,
       "Error: bad type 02 record with incorrect byte count 1 at line 1\n"},
      {"no final line end", good + ":00000001FF", false, ""},
      {"a last line ended by white space alone", good + ":00000001FF ", true, ""},
      {"comment line without a line end", good + "# end", false, ""},
      {"a long line", std::string(1100, '#') + "\n" + eof, false, ""},
      {"1021 characters and the line end", std::string(1021, '#') + "\n" + good + eof, true, ""},
      {"1022 characters and the line end", std::string(1022, '#') + "\n" + good + eof, false, ""},
      {"1022 characters ending in white space",
       std::string(1021, '#') + " \n" + ":0500000001\n", false,
       "Error: bad line length or unspported record type 0 at line 2\n"},
      {"a read cut by the limit after white space", std::string(1021, '#') + "  #\n" + good + eof,
       false, ""},
      {"a line starting with a zero byte is empty", std::string("\0:05zz\n", 7) + good + eof, true,
       ""},
      {"a zero byte ends the record",
       std::string(":04000000\0"
                   "01020304F2\n",
                   21) +
           eof,
       false, "Error: bad line length or unspported record type 0 at line 1\n"},
      {"reading stops at the first failure", ":0500000001\n:00000006FA\n", false,
       "Error: bad line length or unspported record type 0 at line 1\n"},
  };
  param().fw_sizes = {4096};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh block per case, so frames and the image of one case do not carry into the next.
    SetUp();
    // 4096 bytes hold every record of every case, so no case fails the size check.
    param().fw_sizes = {4096};
    attach("case.hex", c.text);
    std::string printed;
    EXPECT_EQ(process(&printed), c.ok);
    EXPECT_EQ(printed, c.printed);
    // A failed file yields no frames.
    EXPECT_EQ(m_block->get_number_of_frames() > 0, c.ok);
  }
}

TEST_F(FwFile, ExtendedAddressRecordsSetTheBase) {
  struct CASE {
    std::string base_record;
    DWORD address;
  };
  // Type 2 sets the base to its value times 16 (0x1000 gives 0x10000). Type 4 sets it to its value
  // shifted left by 16 (0x0004 gives 0x40000). In the third case the later type 2 record replaces
  // the base of the earlier type 4: 0x0020 times 16 gives 0x200.
  for (const CASE& c :
       {CASE{record(2, 0, {0x10, 0x00}), 0x10000}, CASE{record(4, 0, {0x00, 0x04}), 0x40000},
        CASE{record(4, 0, {0x00, 0x00}) + record(2, 0, {0x00, 0x20}), 0x200}}) {
    SCOPED_TRACE(c.address);
    SetUp();
    // 0x50000 is above the largest base plus 0x14, so the size check passes in all three cases.
    param().fw_sizes = {0x50000};
    attach("base.hex", c.base_record + record(0, 0x12, {0x55, 0xAA}) + record(1, 0, {}));
    ASSERT_TRUE(process());
    const std::vector<BYTE> img = image();
    // The image starts at address 0, not at the base, and ends after the last data byte: base +
    // 0x12 + 2.
    ASSERT_EQ(img.size(), c.address + 0x14);
    EXPECT_EQ(img[c.address + 0x12], 0x55);
    EXPECT_EQ(img[c.address + 0x13], 0xAA);
    // Everything but the two data bytes is zero-filled.
    EXPECT_EQ(std::count(img.begin(), img.end(), 0), static_cast<long>(img.size()) - 2);
    // For file 0, the start and length of its last data block are reported, here the one two-byte
    // record at base + 0x12.
    EXPECT_EQ(m_mgr->last_blk_address(0), c.address + 0x12);
    EXPECT_EQ(m_mgr->last_blk_len(0), 2u);
  }
}

TEST_F(FwFile, EncodedImageReadsBackAndFillsTheDataFrames) {
  // 70000 bytes over two 64 KB windows, with runs of zeros the writer skips.
  std::vector<BYTE> image_in(70000, 0);
  // A fixed seed and a linear congruential step give the same pseudo-random bytes on every run.
  uint32_t state = 0x2468ACE;
  for (size_t i = 0; i < image_in.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // Every fifth 512-byte block (index 3, 8, 13, ...) stays zero. Those zeros hold whole 32-byte
    // chunks, which the writer skips, so the reader's zero fill is tested.
    if ((i / 512) % 5 != 3) image_in[i] = static_cast<BYTE>(state >> 16);
  }
  // A nonzero last byte keeps the final chunk in the file, so the image read back reaches all
  // 70000 bytes. With trailing zeros skipped it would be shorter.
  image_in.back() = 0x5A;
  // The size is above the image, so the last data frame is padded with zeros.
  param().fw_sizes = {71000};
  // A ".thex" name is read as hexadecimal records, like ".hex".
  attach("round.thex", encode_image(image_in, 32));
  ASSERT_TRUE(process());
  EXPECT_EQ(image(), image_in);

  // Mode 0: three start frames, then the data frames, whose core segments
  // laid end to end are the image padded with zeros to the firmware size.
  std::vector<BYTE> cores;
  const std::vector<FRAME_BYTES> f = frames();
  // 35 frames of 2052 bytes cover 71820 bytes, enough for the 71000-byte size. Without a header
  // mode the sequence is three start frames, the data frames and one closing frame.
  ASSERT_EQ(f.size(), 3u + 35u + 1u);  // ceil(71000 / 2052) = 35
  for (size_t i = 3; i < 3 + 35; ++i) {
    ASSERT_EQ(f[i].segments.size(), 2u);
    // In mode 0 the header is a single word, the byte offset of the frame's core.
    EXPECT_EQ(f[i].segments[0], le_words({static_cast<DWORD>(2052 * (i - 3))}));
    cores.insert(cores.end(), f[i].segments[1].begin(), f[i].segments[1].end());
  }
  std::vector<BYTE> padded = image_in;
  // The cores add up to exactly the size: the last one holds 71000 - 34 * 2052 = 1232 bytes, not a
  // full 2052.
  padded.resize(71000, 0);
  EXPECT_EQ(cores, padded);
}

TEST_F(FwFile, OverlappingRecordsKeepTheHigherAddressAndTheLaterRecord) {
  struct CASE {
    const char* what;
    std::string records;
    std::vector<BYTE> image;
  };
  // In the second case the record at address 0 comes later and covers bytes 0 to 3, yet bytes 2
  // and 3 keep the 3s of the record at address 2. In the third case the image is 6 bytes long, set
  // by the record ending at 4 + 2, although the last record ends at 1.
  const std::vector<CASE> cases = {
      {"equal starts: the later record wins",
       record(0, 0, {1, 1, 1, 1}) + record(0, 0, {2, 2, 2, 2}),
       {2, 2, 2, 2}},
      {"partial overlap: the higher address wins",
       record(0, 2, {3, 3, 3, 3}) + record(0, 0, {1, 1, 1, 1}),
       {1, 1, 3, 3, 3, 3}},
      {"the image reaches the highest end, not the last record's",
       record(0, 4, {7, 8}) + record(0, 0, {5}),
       {5, 0, 0, 0, 7, 8}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    param().fw_sizes = {64};
    attach("overlap.hex", c.records + record(1, 0, {}));
    ASSERT_TRUE(process());
    EXPECT_EQ(image(), c.image);
  }
}

TEST_F(FwFile, RomLinesHoldOneWordEach) {
  struct CASE {
    const char* what;
    std::string text;
    bool ok;
    std::vector<BYTE> image;
  };
  // Each line's first three hex digits form a 12-bit word stored low byte first, so "1A3" gives A3
  // 01 and "0ff" gives FF 00. Lowercase is accepted, text after the third digit is ignored, and
  // the last line needs no line end. "1A\n" fails without a fatal error, because its line end
  // stands in the third place and is not a digit.
  const std::vector<CASE> cases = {
      {"one line", "1A3\n", true, {0xA3, 0x01}},
      {"rest of the line ignored",
       "1A3\r\n1a3 ; note\n0ff\nFFF",
       true,
       {0xA3, 0x01, 0xA3, 0x01, 0xFF, 0x00, 0xFF, 0x0F}},
      {"empty file", "", true, {}},
      {"not a digit among the first three", "1A3\n1G3\n", false, {}},
      {"two digits and the line end", "1A\n", false, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    param().fw_sizes = {64};
    attach("words.rom", c.text);
    EXPECT_EQ(process(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(image(), c.image);
    const DWORD lines = static_cast<DWORD>(c.image.size() / 2);
    // The last block of a ROM file is its last word: two bytes at 2 * (lines - 1). An empty file
    // reports 0 and 0.
    EXPECT_EQ(m_mgr->last_blk_address(0), lines == 0 ? 0 : 2 * (lines - 1));
    EXPECT_EQ(m_mgr->last_blk_len(0), lines == 0 ? 0u : 2u);
  }
  // Each of these lines holds fewer than three characters counted up to a zero byte: the blank
  // line after the word, "1\n", and a line starting with a zero byte. Each stops the run with the
  // fatal check text.
  for (const std::string& text : {std::string("1A3\n\n"), std::string("1\n"),
                                  std::string("\0"
                                              "A3\n",
                                              4)}) {
    SetUp();
    param().fw_sizes = {64};
    attach("short.rom", text);
    EXPECT_FATAL(process(), "strlen(line) >= 3");
  }
}

TEST_F(FwFile, FormatFollowsTheExtensionInAnyCase) {
  // One size per attached file, in attach order.
  param().fw_sizes = {64, 64, 64};
  attach("a.HEX", ":0100000011EE\n");
  attach("b.Thex", ":0100000022DD\n");
  attach("c.ROM", "0FF\n");
  EXPECT_TRUE(process());
  // After a run of three files the manager's image is the one of the last file read: c.ROM's word
  // 0x0FF.
  EXPECT_EQ(image(), (std::vector<BYTE>{0xFF, 0x00}));

  // Only the last extension counts, and it must name a known format, so "fw.hex.txt" and a name
  // with no extension are refused like ".bin".
  for (const char* name : {"fw.bin", "fw", "fw.hex.txt"}) {
    SCOPED_TRACE(name);
    SetUp();
    param().fw_sizes = {64};
    attach(name, ":00000001FF\n");
    EXPECT_FATAL(process(), "Unknown firmware format");
  }
  SetUp();
  param().fw_sizes = {64};
  // The path is set without writing the file, so opening it fails and the message names the path.
  m_block->set_data_from_file(TAVEX_BLOCK_DATA_CRAM, m_dir + "/missing.hex");
  EXPECT_FATAL(process(), "Unable to open firmware file (" + m_dir + "/missing.hex)");
}

TEST_F(FwFile, SizesAreCheckedBeforeTheImageIsMade) {
  // The type 4 base 0xFFFF0000 plus 0xFFF0 puts the two bytes at 0xFFFFFFF0, so the image would
  // end at 0xFFFFFFF2, far past the size of 64.
  const std::string far_record = record(4, 0, {0xFF, 0xFF}) + record(0, 0xFFF0, {1, 2});
  struct CASE {
    const char* what;
    DWORD fw_type;
    std::vector<DWORD> sizes;
    std::string text;
    std::string fatal;
    bool second_file = false;
    DWORD payload = 0;
  };
  const std::string size_check = "fw_size >= (m_last_blk_address + m_last_blk_len)";
  // In the split case the base 0x04F70000 plus 0xFFF0 lies below 0x4F80000, from which the later
  // split tests count image addresses. The "frames past a block's size" message counts 4 header
  // bytes per frame plus the size: 2093064 * 4 + 4294967295 = 4303339551. The last case gives 2^30
  // * (4 + 1) = 5368709120.
  const std::vector<CASE> cases = {
      {"one record near 4 GB", TAVEX_XR_NO_FW, {64}, far_record, size_check},
      {"image one byte past the size",
       TAVEX_XR_NO_FW,
       {4},
       record(0, 0, {1, 2, 3, 4, 5}),
       size_check},
      {"split image below the high window",
       TAVEX_XR_SPLIT_FW,
       {0x100000},
       record(4, 0, {0x04, 0xF7}) + record(0, 0xFFF0, {1, 2}),
       size_check},
      {"no size for the second file",
       TAVEX_XR_NO_FW,
       {64},
       "",
       "fw_sizes holds 1 entries: none for firmware file 1 (" + m_dir + "/b.hex)",
       true},
      {"split size below its head frame",
       TAVEX_XR_SPLIT_FW,
       {1023},
       "",
       "fw_sizes entry 0 (1023) of split firmware file (" + m_dir + "/a.hex) is below 1024"},
      // Frames that no 32-bit block size holds are refused before they are
      // made: ceil(4294967295 / 2052) frames of 4 + 2052 bytes, or 2^30
      // frames of 4 + 1 bytes, whose headers alone pass 4 GiB.
      {"frames past a block's size",
       TAVEX_XR_NO_FW,
       {0xFFFFFFFF},
       "",
       "Frames of firmware file 0 (" + m_dir +
           "/a.hex) exceed a block: 2093064 data frames of 2052 bytes for its size of 4294967295 "
           "take 4303339551 bytes (at most 4294967295)"},
      {"frame headers past a block's size",
       TAVEX_XR_NO_FW,
       {0x40000000},
       "",
       "Frames of firmware file 0 (" + m_dir +
           "/a.hex) exceed a block: 1073741824 data frames of 1 bytes for its size of 1073741824 "
           "take 5368709120 bytes (at most 4294967295)",
       false,
       1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    param().fw_type = static_cast<TAVEX_XR_FW_TYPE>(c.fw_type);
    param().fw_sizes = c.sizes;
    // A payload of 0 selects the default frame core of 2052 bytes, as the message of the "frames
    // past a block's size" case shows.
    param().fw_payload_size = c.payload;
    // Every file gets an end record, so only the size checks can fail.
    attach("a.hex", c.text + record(1, 0, {}));
    // Two files with one size entry: the check runs for file index 1.
    if (c.second_file) attach("b.hex", record(1, 0, {}));
    EXPECT_FATAL_AT(process(), c.fatal, "tavex_xr_fw_file_mgr");
    // A fatal size check leaves no frames, and the manager makes no image.
    EXPECT_EQ(m_block->get_number_of_frames(), 0u);
    EXPECT_EQ(m_mgr->image(), nullptr);
  }
  // The highest address that fits: the image ends exactly at the size.
  SetUp();
  param().fw_type = TAVEX_XR_NO_FW;
  param().fw_payload_size = 0;
  // Five bytes at 0 end exactly at the size of 5, which passes the size check.
  param().fw_sizes = {5};
  attach("fits.hex", record(0, 0, {1, 2, 3, 4, 5}) + record(1, 0, {}));
  EXPECT_TRUE(process());
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// Image bytes 0xA0..0xAB; S = 20, N = 8: data frames of 8, 8 and 4 bytes.
const std::string kTwelveBytes = record(0, 0, bytes_from(0xA0, 12)) + record(1, 0, {});

TEST_F(FwFile, FrameSequencePerModeTypeAndYvMode) {
  // The 12-byte image and payload 8 over size 20 give cores of 8 bytes, 4 image bytes plus 4
  // zeros, and 4 zeros.
  const auto d0 = bytes_from(0xA0, 8);
  const auto d1 = bytes_from(0xA8, 4, 4);
  const auto d2 = bytes_from(0, 0, 4);
  const FRAME_BYTES count4 = words_frame({0, 0, 0, 4, 0, 0});
  const FRAME_BYTES barrier = words_frame({0, 0, 0, 0x202B, 0, 0});
  const FRAME_BYTES control = words_frame({0x2020, 0, 0x10006, 0, 0x3019, 0, 0}, true);
  // In header modes 1 and 2, word 0 is (12 + core bytes) * 64 with its low byte replaced by the
  // frame number: 8 bytes give 0x500 | 1, 4 bytes give 0x400 | 3. Word 3 is the byte offset 0, 8
  // and 16.
  const std::vector<FRAME_BYTES> mode2_data = {
      data_frame({0x501, 0, 0x40004, 0}, d0),
      data_frame({0x502, 0, 0x40004, 8}, d1),
      data_frame({0x403, 0, 0x40004, 16}, d2),
  };
  // In mode 3, word 0 counts 20 + core bytes in the same way (8 bytes give 0x700). Word 4 is the
  // core length times 128 with the frame number in its low byte, and word 5 carries the flag. Each
  // data frame is followed by a barrier, and the counting frame holds the last frame number plus
  // one: 4 + 1 = 5.
  auto mode3 = [&](DWORD flag) {
    return std::vector<FRAME_BYTES>{
        data_frame({0x701, 0, 0x20006, 0, 0x401, flag}, d0), barrier,
        data_frame({0x702, 0, 0x20006, 0, 0x402, flag}, d1), barrier,
        data_frame({0x603, 0, 0x20006, 0, 0x203, flag}, d2), barrier,
        words_frame({0x504, 0, 0x20006, 0, 4, flag}),        words_frame({0, 0, 0, 5, 0, 0}),
    };
  };
  // a is taken by value, so concatenating never changes the lists it is built from.
  auto plus = [](std::vector<FRAME_BYTES> a, const std::vector<FRAME_BYTES>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct CASE {
    const char* what;
    DWORD frame_mode;
    DWORD fw_type;
    DWORD yv_mode;
    std::vector<FRAME_BYTES> frames;
    // 20 bytes with payload 8 give the three data frames of 8, 8 and 4 bytes used by most cases.
    DWORD fw_size = 20;
  };
  // S = 21: the last data frame carries 5 bytes, its length word 6 x 128.
  std::vector<FRAME_BYTES> mode3_odd = mode3(0);
  // Index 4 is the third data frame, after two data frames and their barriers. Its 5 bytes give
  // word 0 (20 + 5) * 64 = 0x640, whose low byte is replaced by 3, and a length word of 0x300, 6
  // times 128.
  mode3_odd[4] = data_frame({0x603, 0, 0x20006, 0, 0x303, 0}, bytes_from(0, 0, 5));
  // Mode 0 data frames carry only the offset word and are followed by one closing frame, shared by
  // both mode 0 cases.
  const std::vector<FRAME_BYTES> mode0_data = {data_frame({0}, d0), data_frame({8}, d1),
                                               data_frame({16}, d2),
                                               words_frame({0x40000E8, 0, 2})};
  // Each case fixes frame mode, firmware type and yv_mode, and the expected list is the block's
  // whole frame sequence in order. The counting frame of mode 1 and mode 2 holds 4: the last frame
  // number 3 plus one.
  const std::vector<CASE> cases = {
      {"mode 0", 0, TAVEX_XR_NO_FW, 0,
       plus({words_frame({7, 0}), words_frame({0, 0, 0}), words_frame({0x4000148, 3, 0})},
            mode0_data)},
      {"mode 0, YV", 0, TAVEX_XR_SSM_FW, 1,
       plus({words_frame({7, 0}), words_frame({0, 0, 0}), words_frame({0x4000168, 1, 0}),
             words_frame({0x4000148, 7, 0})},
            mode0_data)},
      {"mode 1",
       1,
       TAVEX_XR_UIB_FW,
       1,
       {words_frame({0x2020, 0, 0x10006, 0, 7, 0}), words_frame({0x2020, 0, 0, 0, 0, 0}),
        data_frame({0x501, 0, 4, 0}, d0), data_frame({0x502, 0, 4, 8}, d1),
        data_frame({0x403, 0, 4, 16}, d2), count4, words_frame({0x2020, 0, 4, 0x40000E8, 0, 2}),
        words_frame({0, 0, 0, 0x2026, 0, 0})}},
      {"mode 2", 2, TAVEX_XR_NO_FW, 0, plus(mode2_data, {count4, control})},
      {"type 4 replaces mode 0", 0, TAVEX_XR_PELLAM_FW2, 0, plus(mode2_data, {count4, control})},
      {"mode 5 builds as mode 2 without control frames", 5, TAVEX_XR_NO_FW, 0,
       plus(mode2_data, {count4})},
      {"mode 3", 3, TAVEX_XR_NO_FW, 0, mode3(0)},
      {"mode 3, a last frame of odd length", 3, TAVEX_XR_NO_FW, 0, mode3_odd, 21},
      {"type 6 replaces mode 1", 1, TAVEX_XR_FRAMED_FW, 0, mode3(0)},
      {"type 7 replaces mode 0 and flags its frames", 0, TAVEX_XR_FRAMED_FW_EXT, 1,
       mode3(0x1000000)},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    set_frame_mode(c.frame_mode);
    param().fw_type = static_cast<TAVEX_XR_FW_TYPE>(c.fw_type);
    param().yv_mode = c.yv_mode;
    param().fw_payload_size = 8;
    param().fw_sizes = {c.fw_size};
    attach("fw.hex", kTwelveBytes);
    ASSERT_TRUE(process());
    EXPECT_EQ(frames(), c.frames);
    // The potential frame count equals the number of frames built for a single file.
    EXPECT_EQ(m_block->get_number_of_potential_frames(), c.frames.size());
  }
}

TEST_F(FwFile, DefaultPayloadFramesTheWorkedImage) {
  // S = 5000 over 2052-byte frames; the image of 4100 bytes ends inside the
  // second frame.
  const std::vector<BYTE> image_in = bytes_from(1, 4100);
  // No payload is set here, so the frames take the default 2052-byte core.
  param().fw_sizes = {5000};
  attach("fw.hex", encode_image(image_in, 50));
  ASSERT_TRUE(process());
  const std::vector<FRAME_BYTES> f = frames();
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[3], data_frame({0}, std::vector<BYTE>(image_in.begin(), image_in.begin() + 2052)));
  std::vector<BYTE> second(image_in.begin() + 2052, image_in.end());
  second.resize(2052, 0);
  EXPECT_EQ(f[4], data_frame({2052}, second));
  // The third core holds the rest of the size, 5000 - 2 * 2052 = 896 bytes, all zero because the
  // image ends at 4100.
  EXPECT_EQ(f[5], data_frame({4104}, std::vector<BYTE>(896, 0)));
  EXPECT_EQ(f[6], words_frame({0x40000E8, 0, 2}));

  // With headers, a full frame's word 0 carries 12 + 2052 bytes and number 1.
  SetUp();
  set_frame_mode(1);
  param().fw_sizes = {2052};
  attach("fw.hex", record(1, 0, {}));
  ASSERT_TRUE(process());
  // The file holds only an end record, so index 2 is the first data frame after the two start
  // frames. Its word 0 is (12 + 2052) * 64 = 0x20400 with frame number 1.
  EXPECT_EQ(frames().at(2).segments[0], le_words({0x20401, 0, 4, 0}));
}

TEST_F(FwFile, SequenceNumbersWrapInTheirByteWhileCountsStayWhole) {
  // 300 data frames of 4 bytes.
  for (DWORD type : {DWORD{TAVEX_XR_NO_FW}, DWORD{TAVEX_XR_FRAMED_FW}}) {
    SCOPED_TRACE(type);
    SetUp();
    set_frame_mode(1);
    param().fw_type = static_cast<TAVEX_XR_FW_TYPE>(type);
    // 1200 bytes with payload 4 make 300 data frames, numbered 1 to 300.
    param().fw_payload_size = 4;
    param().fw_sizes = {1200};
    attach("fw.hex", record(1, 0, {}));
    ASSERT_TRUE(process());
    const std::vector<FRAME_BYTES> f = frames();
    if (type == TAVEX_XR_NO_FW) {
      // Frames 255 and 256 (numbers 256 and 257) after two start frames.
      EXPECT_EQ(f[2 + 255].segments[0], le_words({0x400, 0, 4, 1020}));
      EXPECT_EQ(f[2 + 256].segments[0], le_words({0x401, 0, 4, 1024}));
      // The counting frame keeps the whole count 301, unlike the one-byte frame number.
      EXPECT_EQ(f[2 + 300], words_frame({0, 0, 0, 301, 0, 0}));
    } else {
      // Each data frame is followed by its barrier.
      EXPECT_EQ(f[2 * 255].segments[0], le_words({0x600, 0, 0x20006, 0, 0x200, 0}));
      // The words frame after the last barrier is number 301. Its low byte 0x2D sits in word 0,
      // while word 4 keeps 301 whole.
      EXPECT_EQ(f[2 * 300], words_frame({0x500 | (301 & 0xFF), 0, 0x20006, 0, 301, 0}));
      EXPECT_EQ(f[2 * 300 + 1], words_frame({0, 0, 0, 302, 0, 0}));
    }
  }
}

TEST_F(FwFile, SplitFirmwareCrossesIntoTheHighWindowAtFrame256) {
  // Records at the head, at both ends of the low window and in the high
  // window; the image reaches 0x5000000 + 4096.
  std::string text;
  auto at = [&](DWORD address, const std::vector<BYTE>& data) {
    // Each call writes its own type 4 record with the address's upper 16 bits, then a data record
    // with the lower 16.
    text += record(4, 0, {static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16)});
    text += record(0, address & 0xFFFF, data);
  };
  at(0x0, {0x11, 0x12});
  at(0x3FE, {0x13, 0x14});
  at(0x1000000, {0x21});
  at(0x107FFFF, {0x22});
  at(0x5000000, {0x31});
  at(0x5000FF0, bytes_from(0x40, 16));
  set_frame_mode(1);
  param().fw_type = TAVEX_XR_SPLIT_FW;
  param().fw_payload_size = 100;  // split frames are always 2048 bytes
  // A 1024-byte head frame plus 258 data frames of 2048 bytes.
  param().fw_sizes = {1024 + 258 * 2048};
  attach("split.hex", text + record(1, 0, {}));
  ASSERT_TRUE(process());
  // The last block address is counted from 0x4F80000: 0x5000FF0 - 0x4F80000 = 0x80FF0.
  EXPECT_EQ(m_mgr->last_blk_address(0), 0x5000FF0u - 0x4F80000u);

  const std::vector<FRAME_BYTES> f = frames();
  // Two start frames, the head frame, 258 data frames, count and two closing.
  ASSERT_EQ(f.size(), 2u + 1u + 258u + 3u);
  std::vector<BYTE> head(1024, 0);
  // The head frame takes image bytes 0 to 0x3FF and has four zero header words.
  head[0] = 0x11, head[1] = 0x12, head[0x3FE] = 0x13, head[0x3FF] = 0x14;
  EXPECT_EQ(f[2], data_frame({0, 0, 0, 0}, head));
  auto data = [&](DWORD i) { return f[3 + i]; };
  auto header = [](DWORD i, DWORD address) {
    // (12 + 2048) * 64 = 0x20300. Its low byte is replaced by the frame number, which starts at 1
    // and wraps at 256.
    return le_words({((12 + 2048) * 64 & ~0xFFu) | ((i + 1) & 0xFF), 0, 4, address});
  };
  EXPECT_EQ(data(0).segments[0], header(0, 0x1000000));
  EXPECT_EQ(data(0).segments[1][0], 0x21);
  EXPECT_EQ(data(1).segments[0], header(1, 0x1000800));
  // Frames 0 to 255 step through the low window from 0x1000000 by 0x800, so frame 255 starts at
  // 0x107F800 and its byte 2047 is 0x107FFFF.
  EXPECT_EQ(data(255).segments[0], header(255, 0x107F800));
  EXPECT_EQ(data(255).segments[1][2047], 0x22);
  // Frame 256 continues at 0x5000000 in the high window.
  EXPECT_EQ(data(256).segments[0], header(256, 0x5000000));
  EXPECT_EQ(data(256).segments[1][0], 0x31);
  EXPECT_EQ(data(257).segments[0], header(257, 0x5000800));
  std::vector<BYTE> last(2048, 0);
  // The 16 bytes at 0x5000FF0 are 0x7F0 bytes into frame 257, which starts at 0x5000800.
  for (DWORD k = 0; k < 16; ++k) last[0x7F0 + k] = static_cast<BYTE>(0x40 + k);
  EXPECT_EQ(data(257).segments[1], last);
  // The counting frame holds the last frame number 258 plus one.
  EXPECT_EQ(f[3 + 258], words_frame({0, 0, 0, 259, 0, 0}));
}

// The head frame carries image bytes 0-1023 even where the image ends
// (counted from the high window) 1 byte into the data frames.
TEST_F(FwFile, SplitHeadFrameCarriesItsBytesWhereverTheImageEnds) {
  std::string text = record(0, 0x0, {0x11, 0x12}) + record(0, 0x3FE, {0x13, 0x14});
  // This single byte at 0x4F80000 sets the image end, counted from the high window, at one byte.
  text += record(4, 0, {0x04, 0xF8}) + record(0, 0, {0x31});  // at 0x4F80000
  set_frame_mode(1);
  param().fw_type = TAVEX_XR_SPLIT_FW;
  // The head frame plus one data frame.
  param().fw_sizes = {1024 + 2048};
  attach("split.hex", text + record(1, 0, {}));
  ASSERT_TRUE(process());
  std::vector<BYTE> head(1024, 0);
  head[0] = 0x11, head[1] = 0x12, head[0x3FE] = 0x13, head[0x3FF] = 0x14;
  EXPECT_EQ(frames().at(2), data_frame({0, 0, 0, 0}, head));
}

// Frames past the image end carry no image bytes, though the low window
// holds some there: the image end of split firmware counts from the high
// window, here 1 byte into the data frames.
TEST_F(FwFile, SplitFramesPastTheImageEndCarryNoImageBytes) {
  std::string text = record(4, 0, {0x01, 0x00}) + record(0, 0, {0x21, 0x22});
  // 0x1000800 would be the first byte of data frame 1.
  text += record(0, 0x800, {0x23});                           // frame 1's first byte
  // The image end falls one byte into the data frames, so of the low-window bytes only 0x21 lies
  // before it.
  text += record(4, 0, {0x04, 0xF8}) + record(0, 0, {0x31});  // at 0x4F80000
  set_frame_mode(1);
  param().fw_type = TAVEX_XR_SPLIT_FW;
  param().fw_sizes = {1024 + 2 * 2048};
  attach("split.hex", text + record(1, 0, {}));
  ASSERT_TRUE(process());
  const std::vector<FRAME_BYTES> f = frames();
  // Two start frames, the head frame, 2 data frames, count and two closing.
  ASSERT_EQ(f.size(), 2u + 1u + 2u + 3u);
  std::vector<BYTE> first(2048, 0);
  first[0] = 0x21;
  // Only byte 0 is kept, and 0x22 at byte 1 lies past the image end.
  EXPECT_EQ(f[3].segments.at(1), first);
  // Frame 1's 0x23 is dropped too: the frame lies wholly past the image end.
  EXPECT_EQ(f[4].segments.at(1), std::vector<BYTE>(2048, 0));
}

// ---------------------------------------------------------------------------
// Runs over several files
// ---------------------------------------------------------------------------

TEST_F(FwFile, AFailedFileFailsTheRunAndTheOthersKeepTheirFrames) {
  // Type 02 with count 3 and a single data byte.
  const std::string bad = ":0300000211\n";  // count 3 for 2 bytes: a bad length
  struct CASE {
    const char* what;
    DWORD failing;
  };
  for (const CASE& c : {CASE{"second of three", 1}, CASE{"last of three", 2}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    param().fw_payload_size = 8;
    // Payload 8 over sizes 8, 16 and 24 gives 1, 2 and 3 data frames.
    param().fw_sizes = {8, 16, 24};
    for (DWORD i = 0; i < 3; ++i) {
      // "xyz" is no hex word, so that file fails without a message. The others hold one word each.
      attach("f" + std::to_string(i) + ".rom", i == c.failing ? "1A3\nxyz\n" : "1A3\n");
    }
    std::string printed;
    EXPECT_FALSE(process(&printed));
    EXPECT_EQ(printed, "");
    // Mode 0: four frames around ceil(S / 8) data frames of each good file.
    DWORD expected = 0;
    for (DWORD i = 0; i < 3; ++i) {
      // Four frames per good file: three start frames and one closing frame around its data
      // frames.
      if (i != c.failing) expected += 4 + (i + 1);
    }
    EXPECT_EQ(m_block->get_number_of_frames(), expected);
    // The potential frame count follows the last file: 4 + 3 = 7 when it succeeds, 0 when it
    // fails.
    EXPECT_EQ(m_block->get_number_of_potential_frames(), c.failing == 2 ? 0u : 7u);
  }
  SetUp();
  param().fw_sizes = {8, 8, 8};
  attach("a.hex", record(1, 0, {}));
  attach("b.hex", bad);
  attach("c.hex", record(1, 0, {}));
  std::string printed;
  EXPECT_FALSE(process(&printed));
  // Only the failing file prints, with the record type and its line in that file.
  EXPECT_EQ(printed, "Error: bad line length or unspported record type 2 at line 1\n");
}

TEST_F(FwFile, ModeTwoPutsABarrierBetweenFiles) {
  set_frame_mode(2);
  param().fw_payload_size = 8;
  param().fw_sizes = {4, 4, 4};
  // Each ROM file gives the image 23 01 56 04, which fills one 4-byte data frame under payload 8.
  for (const char* name : {"a.rom", "b.rom", "c.rom"}) attach(name, "123\n456\n");
  const FRAME_BYTES control = words_frame({0x2020, 0, 0x10006, 0, 0x3019, 0, 0}, true);
  // Between files the barrier frame is marked as a control frame with a delay after it.
  const FRAME_BYTES barrier = words_frame({0, 0, 0, 0x202B, 0, 0}, true, true);
  auto file_frames = [&](bool last) {
    // Word 0 is (12 + 4) * 64 = 0x400 with frame number 1. The counting frame holds 2, and each
    // file ends with its control frame.
    std::vector<FRAME_BYTES> out = {data_frame({0x401, 0, 0x40004, 0}, {0x23, 0x01, 0x56, 0x04}),
                                    words_frame({0, 0, 0, 2, 0, 0}), control};
    // No barrier follows the last file.
    if (!last) out.push_back(barrier);
    return out;
  };
  std::vector<FRAME_BYTES> expected;
  for (int i = 0; i < 3; ++i) {
    const auto part = file_frames(i == 2);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  // A second run of the same block builds the same frames: its flags and
  // its header mode start afresh.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // process runs twice on the same block and files. The second run must rebuild the same frames,
    // not add to the first run's.
    ASSERT_TRUE(process());
    EXPECT_EQ(frames(), expected);
  }
}

TEST_F(FwFile, EveryRunDerivesItsHeaderModeFromTheFrameModeAndType) {
  set_frame_mode(1);
  param().fw_sizes = {4};
  attach("fw.rom", "123\n456\n");
  param().fw_type = TAVEX_XR_FRAMED_FW;
  ASSERT_TRUE(process());
  // Mode 1 with type 6 gives header mode 3.
  EXPECT_EQ(m_mgr->header_mode(), 3u);
  param().fw_type = TAVEX_XR_NO_FW;
  ASSERT_TRUE(process());
  // The same block, with type 0 and mode 1 kept, gives header mode 1 again, so the mode is derived
  // again on every run.
  EXPECT_EQ(m_mgr->header_mode(), 1u);
  // The first frame is again the mode 1 start frame.
  EXPECT_EQ(frames().front(), words_frame({0x2020, 0, 0x10006, 0, 7, 0}));
}

TEST_F(FwFile, WithoutFilesTheFramesStayAndPartialProcessNeedsACurrentFile) {
  // A frame added by hand before any file is attached.
  m_block->add_frame(new TAVEX_FRAME());
  // With no file attached the run succeeds and keeps the frame already there.
  EXPECT_TRUE(process());
  EXPECT_EQ(m_block->get_number_of_frames(), 1u);
  // Nothing is current, so a partial run fails.
  EXPECT_FALSE(m_block->partial_process(0, 1));

  param().fw_sizes = {4};
  attach("fw.rom", "123\n");
  ASSERT_TRUE(process());
  const DWORD built = m_block->get_number_of_frames();
  // Mode 0 with one word in a 4-byte size: three start frames, one data frame and one closing
  // frame.
  EXPECT_EQ(built, 5u);
  // After the run no file is current.
  EXPECT_FALSE(m_block->partial_process(0, 1));
  // The failed partial run leaves the frames of the full run as they were.
  EXPECT_EQ(m_block->get_number_of_frames(), built);
}

}  // namespace
