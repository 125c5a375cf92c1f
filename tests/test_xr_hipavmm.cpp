// HIP register frames: channel frames per frame mode, range frames from the
// "SOF_OFFSETS" windows, from programming-sequence messages and from the
// fixed address map (checked against the interval model of hip_fixture.h),
// control frames, the settings that shape them, and the faults of the
// device data, the settings and the host's message values.
#include <google/protobuf/text_format.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hip_fixture.h"
#include "periph_fixture.h"
#include "tavex_xr_hipavmm_frame_mgr.h"

using namespace periph_test;
using namespace hip_test;
using MGR = TAVEX_XR_HIPAVMM_FRAME_MGR;

namespace {

// Builds one HIP AVMM data block per case through make_hip, runs its frame manager and checks the
// frames it emits. SETUP describes a run: block type, frame words, frame mode, SOF_OFFSETS rows,
// register data, an optional text-format message and settings. make_hip clears and applies the
// settings, creates the sector and block, attaches rows, data and message, reads the CNOC and CNT
// header layouts from the array's generator and, unless told not to, initialises the frame
// manager. HIP keeps on the heap everything the block points into, and parses the frames back with
// those layouts. Tests then compare raw bytes, parsed pieces or whole streams with hand-worked
// numbers or the hip_fixture.h models, and reach fatal paths through EXPECT_FATAL.
constexpr DWORD kHeaderBytes = 12;  // CNOC 4 + CNT 8
// Size of the shared register data of the fixed-map tests; DataShorterThanTheMapIsAnInternalError
// also claims 4 bytes less than this through SETUP::bits to reach the short-data checks.
constexpr uint64_t kFixedMapEnd = 0x3100000;

// Register data of the fixed-map kinds reach to the map's end (49 MiB): made
// once per test binary.
const std::vector<BYTE>& fixed_map_data() {
  // A function-local static is built on first use and then reused, so every fixed-map case reads
  // the same bytes without rebuilding 49 MiB.
  static const std::vector<BYTE> data = [] {
    std::vector<BYTE> d(kFixedMapEnd);
    // A fixed seed makes the content the same on every run, so a failing byte can be found again.
    uint32_t state = 0x9E3779B9u;
    for (size_t i = 0; i < d.size(); i += 4) {
      // A 32-bit linear congruential step; each state is stored as the next 4 bytes. kFixedMapEnd
      // is a multiple of 4, so the last memcpy ends exactly at d.size().
      state = state * 1664525u + 1013904223u;
      std::memcpy(d.data() + i, &state, 4);
    }
    return d;
  }();
  return data;
}

// The block name a message must carry for its sections to count for register kind `kind`;
// SectionsOfMatchingBlocksGoOutInMessageOrder shows blocks under other names being passed over.
std::string tile(DWORD kind) { return tavex_hip_tile_codes.at(kind); }

// A message of one block named `name` with one section of `type` holding
// the {start, length} pairs (the programming-sequence field counts up).
std::string message_block(const std::string& name, const std::vector<std::array<int, 2>>& sections,
                          const std::string& type = "AVMM") {
  // Builds a protobuf text-format block by string concatenation; `name` and `type` are pasted in
  // unescaped inside the quotes.
  std::string text = "block { block_name: \"" + name + "\" block_sections { section_type: \"" +
                     type + "\"";
  // The counter restarts at 0 on each call, so two blocks built by separate calls both number
  // their sections from 0.
  int seq = 0;
  for (const auto& s : sections) {
    // Values are written in words as the message carries them; the frame manager reads start and
    // length as word counts, e.g. {10, 4} comes out as bytes [40, 56).
    text += " block_address_section { start_address: " + std::to_string(s[0]) +
            " data_length: " + std::to_string(s[1]) +
            " programming_sequence: " + std::to_string(seq++) + " }";
  }
  // The trailing newline lets callers concatenate several blocks into one message. An empty
  // `sections` still yields a block with one section that has only a type.
  return text + " } }\n";
}

// One run's inputs. The defaults give an AVMM2 block with 256-byte frames and three kind-7 windows
// that all lie inside 0x800 bytes of data, so a case only changes what it tests.
struct SETUP {
  DWORD block_type = NPCF_BLOCK_AVMM2;
  DWORD core_words = 64;  // frame size 256
  DWORD mode = 0;
  // Four columns per row, the last being the register kind. For windows, column 2 is the start
  // word and columns 1 minus 0 the length in words: the third row covers words 0x100 to 0x200,
  // bytes 0x400 to 0x800.
  std::vector<SOF_ROW> rows = {{0, 0x40, 0, 7}, {0x10, 0x30, 0x50, 7}, {0, 0x100, 0x100, 7}};
  // Ends exactly where the third default row ends; the "a window past the data" fault sets 0x7FC
  // to push that row one word past the data.
  size_t bytes = 0x800;
  // Any other value is handed to set_data as the bit count, which lets a test claim a size that
  // disagrees with the buffer, e.g. 40 bits, or less than the fixed map.
  DWORD bits = 0;                // 0: 8 x bytes
  bool fixed_map_data = false;   // the shared 49 MiB register data
  std::string message;           // text form; empty: none
  bool headers = true;
  std::vector<std::pair<std::string, std::string>> settings;
  // Header blocks are placed in the array's generator, because init_frame_mgr fails when they sit
  // only in the element's generator (InitTakesTheHeadersOfTheArrayGenerator).
  SECTOR_OPTIONS sector = [] {
    SECTOR_OPTIONS o;
    o.headers_in_array_gen = true;
    return o;
  }();
  // False leaves init_frame_mgr to the test, so it can run under EXPECT_FATAL.
  bool init = true;
};

// Returned inside a unique_ptr, so own_data and message keep their addresses after make_hip
// returns. The block holds raw pointers to both, so neither may be reassigned or resized while the
// block is used.
struct HIP {
  std::unique_ptr<SECTOR> s;
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> own_data;
  // Points either at own_data or at the shared fixed-map buffer; check_stream reads the expected
  // bytes through it.
  const std::vector<BYTE>* data = nullptr;
  PB::BLOCKS_PROGRAMMING_SEQUENCE message;
  // Set only when the owning generator has a CNT_HEADER block. headers(), parsed() and stream()
  // dereference them, so only such runs can be parsed.
  std::unique_ptr<bg_test::HDR_LAYOUT> cnoc, cnt;
  // Always 4 * core_words, the block's own frame size; a setting may give range frames a different
  // one.
  DWORD frame_size = 0;

  // Null if the block's frame manager is not a TAVEX_XR_HIPAVMM_FRAME_MGR.
  MGR* mgr() const { return dynamic_cast<MGR*>(block->frame_mgr()); }
  // Runs the full frame build with the block's own config, replacing any frames from an earlier
  // run (NoUserDataBuildsNoFramesAtAll).
  bool process() { return block->frame_mgr()->process(block, block->block_config()); }
  HEADERS headers() const { return {*cnoc, *cnt}; }
  // Splits each emitted frame into headers, lead words and pieces with the two header layouts, in
  // frame order.
  std::vector<HIP_FRAME> parsed() const {
    std::vector<HIP_FRAME> out;
    for (const std::vector<BYTE>& f : frames_of(block)) out.push_back(parse_frame(f, headers()));
    return out;
  }
  // The expectation lists, in order: whether range frames are followed by an interrupt wait,
  // whether a closing frame ends the stream, and the range-frame size, e.g. {false, mode != 2,
  // 40}.
  STREAM stream(const STREAM_EXPECT& e) const { return check_stream(parsed(), data, e); }
};

std::unique_ptr<HIP> make_hip(const SETUP& setup, unsigned seed = 1) {
  // Settings are global, so they are cleared first to keep values from an earlier case out of this
  // one.
  cfg_clear();
  // Applied before the block is created and initialised, so both init_frame_mgr and process see
  // them.
  for (const auto& [key, value] : setup.settings) cfg_set_value(key, value);
  auto h = std::make_unique<HIP>();
  h->s = make_sector(setup.sector);
  // core_words sets the block's frame size; 0 is allowed here and rejected later by the frame
  // manager.
  h->block = h->s->add_data_block(setup.block_type, NPCF_FRAME_XR_HIP_AVMM, setup.core_words);
  h->block->frame_info()->frame_mode = setup.mode;
  std::vector<DWORD> values;
  // The rows are flattened row by row into one list of four-column values. With no rows the
  // SOF_OFFSETS argument is left out altogether.
  for (const SOF_ROW& r : setup.rows) values.insert(values.end(), r.begin(), r.end());
  if (!values.empty()) h->s->arg_of(h->block, NPCF_ARGUMENT_SOF_OFFSETS, 4, values);
  if (setup.fixed_map_data) {
    h->data = &fixed_map_data();
  } else {
    h->own_data = random_bytes(setup.bytes, seed);
    h->data = &h->own_data;
  }
  // Default: 8 bits for each byte of the attached data, e.g. 0x800 bytes give 16384 bits.
  const DWORD bits = setup.bits != 0 ? setup.bits : static_cast<DWORD>(8 * h->data->size());
  // set_data takes a non-const pointer, so the const shared buffer is cast.
  h->block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, const_cast<BYTE*>(h->data->data()), bits, nullptr);
  // An empty string means no message. A case that needs an empty message passes " ", which parses
  // to a message with no blocks.
  if (!setup.message.empty()) {
    // A parse failure is recorded, but the run goes on with whatever was parsed.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(setup.message, &h->message));
    h->block->set_programming_seq_vdata(&h->message);
  }
  // headers false drops the outer CNOC and CNT headers, so the frame payload starts at byte 0
  // instead of byte 12.
  h->s->param().no_frame_headers = setup.headers ? 0 : 1;
  // Header blocks are looked up in the array's generator when the sector has one, matching where
  // init_frame_mgr looks for them.
  TAVEX_GEN* owner = h->s->top_gen ? h->s->top_gen.get() : h->s->gen;
  if (owner->get_block("CNT_HEADER", false) != nullptr) {
    h->cnoc = std::make_unique<bg_test::HDR_LAYOUT>(*owner, "CNOC_HEADER");
    h->cnt = std::make_unique<bg_test::HDR_LAYOUT>(*owner, "CNT_HEADER");
  }
  // EXPECT_TRUE rather than ASSERT_TRUE, because ASSERT cannot be used in a function that returns
  // a value.
  if (setup.init) {
    EXPECT_TRUE(h->block->init_frame_mgr());
  }
  h->frame_size = 4 * setup.core_words;
  return h;
}

// Writes each word little-endian, 4 bytes per word, so expected images can be compared byte for
// byte with frames.
std::vector<BYTE> le_words(const std::vector<DWORD>& words) {
  std::vector<BYTE> out(4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) write_u32_le(words[i], out.data() + 4 * i);
  return out;
}

// Reads field `ob` of the header that starts at byte `at`, using the layout in `dyn`.
DWORD field_of(const std::vector<BYTE>& frame, size_t at, const NPCF_DYN_DATA& dyn, DWORD ob) {
  return field(frame.data() + at, dyn, ob);
}

// The inner CNT header of a channel frame: {write op, len, areg, offset}.
std::array<DWORD, 4> inner_cnt(const HIP& h, const std::vector<BYTE>& frame, size_t p) {
  const NPCF_DYN_DATA& cnt = *h.s->cnt_dyn;
  const size_t at = p + 4 + 4;
  for (size_t i = p + 4; i < p + 8; ++i) EXPECT_EQ(frame.at(i), 0) << "inner CNOC byte " << i;
  return {field_of(frame, at, cnt, NPCF_OB_DATA_CNT_HDR_WRITE_OP),
          field_of(frame, at, cnt, NPCF_OB_DATA_CNT_HDR_LEN),
          field_of(frame, at, cnt, NPCF_OB_DATA_CNT_HDR_AREG),
          field_of(frame, at, cnt, NPCF_OB_DATA_CNT_HDR_OFFSET)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Channel frames
// ---------------------------------------------------------------------------

// Three register words, two of them configured at word 0x10: the image is
// {2, 0, 0, 0, 0x40, w0, 0x44, w1, 0, 0}.
TEST(XrHipChannelFrames, RegisterPairImageGoesOutBehindTheOuterAndInnerHeaders) {
  // Run once with the outer headers and once without, to show that the inner headers and the image
  // do not depend on them.
  for (bool headers : {true, false}) {
    SCOPED_TRACE(headers);
    SETUP setup;
    setup.block_type = NPCF_BLOCK_HIP_AVMM;
    setup.core_words = 16;  // S = 64
    // Registers 0 to 1 from word 0x10 give addresses 0x40 and 0x44; the third data word has no
    // register.
    setup.rows = {{0, 1, 0x10, 4}};
    setup.bytes = 12;
    setup.headers = headers;
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    const std::vector<std::vector<BYTE>> frames = frames_of(h->block);
    ASSERT_EQ(frames.size(), 2u);
    const std::vector<BYTE>& f = frames[0];
    const size_t p = headers ? kHeaderBytes : 0;
    // The image is 2 * 12 + 16 = 40 bytes: four count words, two address/value pairs and two zero
    // words padding it to that length.
    ASSERT_EQ(f.size(), p + 4 + kHeaderBytes + 40);
    const std::vector<DWORD> image = {2, 0, 0, 0, 0x40, le32(*h->data, 0), 0x44,
                                      le32(*h->data, 4), 0, 0};
    EXPECT_EQ(std::vector<BYTE>(f.end() - 40, f.end()), le_words(image));
    // Frame 1 of 12 + 40 bytes: 1 | (52 << 6).
    EXPECT_EQ(le32(f, p), 0xD01u);
    // Op 6 with length 40: a last piece that does not fill the 64-byte frame.
    EXPECT_EQ(inner_cnt(*h, f, p), (std::array<DWORD, 4>{6, 40, 5, 0}));
    if (headers) {
      const NPCF_DYN_DATA& cnoc = *h->s->cnoc_dyn;
      const NPCF_DYN_DATA& cnt = *h->s->cnt_dyn;
      EXPECT_EQ(field_of(f, 0, cnoc, NPCF_OB_DATA_CNOC_HDR_LEN), f.size());
      EXPECT_EQ(field_of(f, 0, cnoc, NPCF_OB_DATA_CNOC_HDR_X), 3u);
      EXPECT_EQ(field_of(f, 0, cnoc, NPCF_OB_DATA_CNOC_HDR_Y), 1u);
      EXPECT_EQ(field_of(f, 4, cnt, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 3u);
      EXPECT_EQ(field_of(f, 4, cnt, NPCF_OB_DATA_CNT_HDR_LEN), 16u);  // S / 4, not the frame's
      EXPECT_EQ(field_of(f, 4, cnt, NPCF_OB_DATA_CNT_HDR_AREG), 0u);
      EXPECT_EQ(field_of(f, 4, cnt, NPCF_OB_DATA_CNT_HDR_OFFSET), 0u);
    }
    // The closing frame counts every frame including itself: one data frame plus the closing one
    // gives 2.
    EXPECT_EQ(frames[1], le_words({2, 0, 0, 0}));
  }
}

// Each frame: its size, lead word, inner CNT header and the bytes of the
// channel image it carries; the closing frame's count, if any. Lead words
// worked by hand: (i + 1) | ((12 + c) << 6) & ~0xFF.
TEST(XrHipChannelFrames, EachFrameModeCutsItsChannelImage) {
  // Where the expected bytes lie in the channel image, and the frame's size, lead word and inner
  // CNT header.
  struct FRAME {
    size_t size;
    DWORD lead;
    std::array<DWORD, 4> cnt;
    size_t from, count;  // bytes of the channel image
  };
  struct CASE {
    const char* what;
    DWORD kind, mode, core_words;
    size_t bytes;
    std::vector<FRAME> frames;
    int closing;  // -1: none
  };
  // Worked example for the first case: 64 registers give 4 + 128 words = 528 bytes, cut into 256,
  // 256 and 16. The lead word of the last frame is 3 | (28 << 6) = 0x703, and its CNT offset is
  // 512.
  const std::vector<CASE> cases = {
      {"kind 4, mode 0: 64 registers, a 528-byte image in 256-byte pieces",
       4,
       0,
       64,
       256,
       {{28 + 256, 0x4301, {4, 256, 5, 0}, 0, 256},
        {28 + 256, 0x4302, {4, 256, 5, 256}, 256, 256},
        {28 + 16, 0x703, {6, 16, 5, 512}, 512, 16}},
       4},
      {"kind 10 is a channel kind too", 10, 0, 64, 256,
       {{28 + 256, 0x4301, {4, 256, 5, 0}, 0, 256},
        {28 + 256, 0x4302, {4, 256, 5, 256}, 256, 256},
        {28 + 16, 0x703, {6, 16, 5, 512}, 512, 16}},
       4},
      {"a last piece that fills its frame keeps op 4", 4, 0, 8, 8,
       {{28 + 32, 0xB01, {4, 32, 5, 0}, 0, 32}}, 2},
      {"mode 1: one whole 2048-byte block of 4092 bytes", 4, 1, 512, 4092,
       {{28 + 48 + 2048, 0x20301, {6, 2048, 4, 0}, 0, 2048}}, 2},
      {"mode 2: the user data with 0x2020 and 0x3300, no closing frame", 4, 2, 16, 100,
       {{28 + 4 + 64, 0x2020, {6, 0, 1, 0}, 0, 64}, {28 + 4 + 36, 0x2020, {6, 0, 1, 64}, 64, 36}},
       -1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP setup;
    setup.block_type = NPCF_BLOCK_HIP_AVMM;
    setup.core_words = c.core_words;
    setup.mode = c.mode;
    setup.bytes = c.bytes;
    // Registers 0 to bytes/4 - 1 from word 0x300, so each register's address is 0xC00 + 4 * i.
    setup.rows = {{0, static_cast<DWORD>(c.bytes / 4 - 1), 0x300, c.kind}};
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    // The channel image as the mode defines it.
    std::vector<BYTE> image = *h->data;
    if (c.mode == 0) {
      std::vector<DWORD> words = {static_cast<DWORD>(c.bytes / 4), 0, 0, 0};
      for (DWORD i = 0; i < c.bytes / 4; ++i) {
        words.push_back(0xC00 + 4 * i);
        words.push_back(le32(*h->data, 4 * i));
      }
      // Pads the image to 2 * bytes + 16. With every data word configured this already holds, and
      // the size check pins it.
      words.resize((2 * c.bytes + 16) / 4, 0);
      image = le_words(words);
      ASSERT_EQ(image.size(), 2 * c.bytes + 16);
    }
    const std::vector<std::vector<BYTE>> frames = frames_of(h->block);
    // The closing frame, when there is one, follows the data frames.
    ASSERT_EQ(frames.size(), c.frames.size() + (c.closing >= 0 ? 1 : 0));
    for (size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<BYTE>& f = frames[i];
      const FRAME& e = c.frames[i];
      ASSERT_EQ(f.size(), e.size);
      EXPECT_EQ(le32(f, kHeaderBytes), e.lead);
      EXPECT_EQ(inner_cnt(*h, f, kHeaderBytes), e.cnt);
      EXPECT_EQ(field_of(f, 0, *h->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_LEN), e.size);
      // Each frame ends with `count` image bytes starting at `from`, whatever headers come before
      // them.
      EXPECT_TRUE(std::equal(f.end() - e.count, f.end(), image.begin() + e.from));
      if (c.mode == 2) {
        // Every mode-2 frame carries 0x3300 right after the outer and inner headers.
        EXPECT_EQ(le32(f, 28), 0x3300u);
      }
      if (c.mode == 1) {
        // The channel block: 1, L, 1, zeros, 1, channel 0 of group 0, S, 0.
        EXPECT_EQ(std::vector<BYTE>(f.begin() + 28, f.begin() + 76),
                  le_words({1, static_cast<DWORD>(e.size), 1, 0, 0, 0, 0, 0, 1, 1, 2048, 0}));
      }
    }
    if (c.closing >= 0) {
      // Same rule as in mode 0: e.g. mode 1's single frame plus the closing frame gives 2.
      EXPECT_EQ(frames.back(), le_words({DWORD(c.closing), 0, 0, 0}));
    }
  }
}

// 260 frames of 4 bytes: the lead word keeps the frame number's low byte, as
// range frames do, so it never runs into the length bits; the closing frame
// counts 261 & 0xFF.
TEST(XrHipChannelFrames, FrameNumbersPast255WrapInTheLeadWord) {
  SETUP setup;
  setup.block_type = NPCF_BLOCK_HIP_AVMM;
  setup.core_words = 1;  // S = 4
  setup.headers = false;
  setup.bytes = 512;  // a 1040-byte image
  setup.rows = {{0, 0, 0, 4}};
  auto h = make_hip(setup);
  ASSERT_TRUE(h->process());
  // A 1040-byte image in 4-byte frames is 260 frames; the closing frame makes 261.
  ASSERT_EQ(h->block->get_number_of_frames(), 261u);
  // (i + 1) & 0xFF | (12 + 4) << 6.
  const std::vector<std::pair<DWORD, DWORD>> leads = {
      {0, 0x401}, {254, 0x4FF}, {255, 0x400}, {256, 0x401}, {259, 0x404}};
  for (const auto& [i, lead] : leads) EXPECT_EQ(le32(frame_of(h->block, i), 0), lead) << i;
  EXPECT_EQ(frame_of(h->block, 260), le_words({261 & 0xFF, 0, 0, 0}));
}

// Channels 0-23 are bits of group 0, 24-27 of group 1, 28-33 of group 2;
// there is no channel 34. The dropped tail of mode 1 is told at level 2.
TEST(XrHipChannelFrames, ModeOneChannelsNameTheirBitAndGroup) {
  std::vector<std::string> lines;
  // Captures every debug line so the test can look for the dropped-tail notice and the frame
  // total.
  msg_set_debug_sink([&](const std::string&, MSG_D_LEVEL, const std::string& text) {
    lines.push_back(text);
  });
  // The dropped-tail notice is written at level 2, so the threshold has to let that level through.
  msg_set_debug_threshold(2);
  SETUP setup;
  setup.block_type = NPCF_BLOCK_HIP_AVMM;
  setup.core_words = 512;
  setup.mode = 1;
  setup.bytes = 34 * 2048 + 8;
  setup.rows = {{0, 0, 0, 4}};
  auto h = make_hip(setup);
  ASSERT_TRUE(h->process());
  // Reset before the next run, so the sink's capture of `lines` is not used after this point.
  msg_set_debug_sink(nullptr);
  // 34 whole 2048-byte channel blocks plus the closing frame. The 8 bytes left over make no frame.
  ASSERT_EQ(h->block->get_number_of_frames(), 35u);
  // The expected word is (group << 24) | (1 << bit), e.g. channel 27 is bit 3 of group 1:
  // 0x1000008.
  const std::vector<std::pair<DWORD, DWORD>> channels = {
      {0, 0x1}, {23, 0x800000}, {24, 0x1000001}, {27, 0x1000008}, {28, 0x2000001}, {33, 0x2000020}};
  for (const auto& [i, word] : channels) {
    const std::vector<BYTE> f = frame_of(h->block, i);
    // The ninth word of the 48-byte channel block that follows the 28 bytes of headers.
    EXPECT_EQ(le32(f, 28 + 36), word) << i;
    EXPECT_EQ(le32(f, kHeaderBytes), (i + 1) | 0x20300) << i;
  }
  EXPECT_EQ(frame_of(h->block, 34), le_words({35, 0, 0, 0}));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Frame mode 1 sends whole 2048-byte channel blocks: the last 8 bytes of the "
                      "register data are not sent"),
            lines.end());
  // The logged total counts only the 34 channel frames, not the closing frame.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Total number of avmm2 frames generated : 34"),
            lines.end());

  // 35 whole blocks would need channel 34, which the device has no bit for.
  setup.bytes = 35 * 2048;
  auto over = make_hip(setup);
  EXPECT_FATAL(over->process(), "frame_no < PELLAM3_MAX_CH_COUNT");
}

// ---------------------------------------------------------------------------
// Range frames from the windows
// ---------------------------------------------------------------------------

// The last window (1 KiB) is longer than a frame: it goes on in the next
// frame from where the piece ended; an interrupt wait follows every range
// frame unless the setting turns it off.
TEST(XrHipRangeFrames, WindowsAreSentInRowOrderAcrossFrames) {
  // The same run with and without interrupt waits, to show they do not change which bytes are
  // sent.
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    SETUP setup;
    // This kind-7 run reads the rnr switch, so turning it off removes the waits.
    if (!wait) setup.settings = {{"tavex_enable_rnr_avmm2_interrupt_wait", "off"}};
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    const STREAM s = h->stream({wait, true, 256});
    EXPECT_EQ(joined(s.items), window_model(setup.rows));
    // 224, then 32 + 128 + 48, then 976 bytes in 224-byte pieces.
    EXPECT_EQ(s.range_frames, 7u);
    // The frame that ends a window starts the next one in its own room.
    ASSERT_GE(s.frames.size(), 3u);
    const std::vector<PIECE>& first = s.frames[0].pieces;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].start, 0u);
    EXPECT_EQ(first[0].bytes.size(), 256u - 32);
    for (const HIP_FRAME& f : s.frames) {
      // The last range frame is 3 frames from the end with a wait after it, and 2 without one.
      if (f.kind == FRAME_KIND::RANGE && &f != &s.frames[s.frames.size() - (wait ? 3 : 2)]) {
        EXPECT_EQ(f.size, 256u);  // every range frame but the last is full
      }
    }
  }
}

// Which settings a run reads follows the register kind: its frame-size
// key, its interrupt-wait switch, and the single-segment switches.
TEST(XrHipRangeFrames, SettingsFollowTheRegisterKind) {
  struct CASE {
    const char* what;
    DWORD kind;
    std::vector<std::pair<std::string, std::string>> settings;
    DWORD frame_size;
    bool interrupt_wait;
    bool single;
  };
  // Three distinct sizes, so the frame size that was used shows which key the kind read.
  const std::vector<std::pair<std::string, std::string>> sizes = {
      {"tavex_whr_avmm2_frame_size", "96"},
      {"tavex_rnr_avmm2_frame_size", "128"},
      {"tavex_gdr_avmm2_frame_size", "160"}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    more.insert(more.end(), sizes.begin(), sizes.end());
    return more;
  };
  // Kind 5 reads the whr keys, kinds 7 and 8 the rnr keys, and kinds 6 and 9 the gdr keys.
  const std::vector<CASE> cases = {
      {"kind 5: its own size, never an interrupt wait", 5, with({}), 96, false, false},
      {"kind 5 ignores both wait switches", 5,
       with({{"tavex_enable_rnr_avmm2_interrupt_wait", "on"},
             {"tavex_enable_gdr_avmm2_interrupt_wait", "on"}}),
       96, false, false},
      {"kind 7", 7, with({}), 128, true, false},
      {"kind 8 without the rnr wait", 8, with({{"tavex_enable_rnr_avmm2_interrupt_wait", "off"}}),
       128, false, false},
      {"kind 8 keeps its wait when the gdr one is off", 8,
       with({{"tavex_enable_gdr_avmm2_interrupt_wait", "off"}}), 128, true, false},
      {"kind 6", 6, with({}), 160, true, false},
      {"kind 9 without the gdr wait", 9, with({{"tavex_enable_gdr_avmm2_interrupt_wait", "0"}}),
       160, false, false},
      {"the common single-segment switch", 7, with({{"tavex_avmm_single_segment", "on"}}), 128,
       true, true},
      {"the gdr single-segment switch leaves kind 5 alone", 5,
       with({{"tavex_gdr_avmm_single_segment", "on"}}), 96, false, false},
      {"the gdr single-segment switch", 9, with({{"tavex_gdr_avmm_single_segment", "on"}}), 160,
       true, true},
      {"unset, the block's frame size", 7, {}, 256, true, false},
      {"0 takes the block's frame size too", 9, {{"tavex_gdr_avmm2_frame_size", "0"}}, 256, true,
       false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP setup;
    setup.settings = c.settings;
    // Short sections, so several fit a frame unless frames take one each.
    setup.message =
        message_block(tile(c.kind), {{0, 4}, {8, 4}, {16, 4}, {24, 4}, {32, 60}, {100, 2}});
    // All windows get the tested kind. With a matching message the sent bytes come from its
    // sections, not from the windows.
    for (SOF_ROW& r : setup.rows) r[3] = c.kind;
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    const STREAM s = h->stream({c.interrupt_wait, true, c.frame_size});
    // Word to byte: {8, 4} gives [32, 48), {32, 60} gives [128, 368), and {100, 2} gives [400,
    // 408).
    EXPECT_EQ(joined(s.items),
              joined({{false, {0, 16}},
                      {false, {32, 48}},
                      {false, {64, 80}},
                      {false, {96, 112}},
                      {false, {128, 368}},
                      {false, {400, 408}}}));
    size_t longest = 0;
    for (const HIP_FRAME& f : s.frames) {
      longest = std::max(longest, f.size);
      if (f.kind == FRAME_KIND::RANGE && c.single) {
        EXPECT_EQ(f.pieces.size(), 1u);
      }
    }
    // The 240-byte section fills at least one frame to the configured size, so the longest frame
    // equals it.
    EXPECT_EQ(longest, c.frame_size);
    if (!c.single) {
      // Without a single-segment switch the first frame packs several of the 16-byte sections.
      EXPECT_GT(s.frames[0].pieces.size(), 1u);
    }
  }
}

// 300 frames of 8 data bytes each: the counter byte wraps after 255 and the
// closing frame holds 301 & 0xFF; in frame mode 2 no closing frame.
TEST(XrHipRangeFrames, CountersWrapAndModeTwoLeavesOutTheClosingFrame) {
  for (DWORD mode : {0u, 2u}) {
    SCOPED_TRACE(mode);
    SETUP setup;
    setup.mode = mode;
    // Columns 0 to 600 give 600 words, 2400 bytes. 2404 bytes of data keep the window inside it.
    setup.rows = {{0, 600, 0, 5}};  // 2400 bytes of 601 registers
    setup.bytes = 2404;
    // 40 - 24 lead bytes - 8 tag bytes leaves 8 data bytes per frame: 2400 / 8 = 300 frames.
    setup.settings = {{"tavex_whr_avmm2_frame_size", "40"}};
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    const STREAM s = h->stream({false, mode != 2, 40});
    EXPECT_EQ(s.range_frames, 300u);
    // The counter of frame i is (i + 1) & 0xFF, so frame 255 carries 256 & 0xFF = 0.
    EXPECT_EQ(s.frames[255].counter, 0u);
    EXPECT_EQ(joined(s.items), window_model(setup.rows));
    if (mode == 0) {
      // 301 & 0xFF = 45.
      EXPECT_EQ(s.frames.back().counter, 301u & 0xFF);
    }
  }
}

// A 256-byte frame: 24 lead bytes, then an 8-byte tag and 216 bytes fill it
// to 248, where a further tag would leave no room for data; the next range
// starts a frame of its own.
TEST(XrHipRangeFrames, FrameWithRoomOnlyForATagEndsBeforeTheNextRange) {
  SETUP setup;
  setup.rows[0][3] = 5;
  // 54 words is 216 bytes, which fills the first frame to 248. The second section, at byte 400,
  // gets a 40-byte frame of its own.
  setup.message = message_block(tile(5), {{0, 54}, {100, 2}});
  auto h = make_hip(setup);
  ASSERT_TRUE(h->process());
  const STREAM s = h->stream({false, true, 256});
  // Two range frames and the closing frame; kind 5 sends no interrupt wait.
  ASSERT_EQ(s.frames.size(), 3u);
  EXPECT_EQ(s.frames[0].size, 248u);
  ASSERT_EQ(s.frames[0].pieces.size(), 1u);
  EXPECT_EQ(s.frames[0].pieces[0].start, 0u);
  EXPECT_EQ(s.frames[0].pieces[0].bytes.size(), 216u);
  EXPECT_EQ(s.frames[1].size, 40u);
  ASSERT_EQ(s.frames[1].pieces.size(), 1u);
  EXPECT_EQ(s.frames[1].pieces[0].start, 400u);
  EXPECT_EQ(s.frames[1].pieces[0].bytes.size(), 8u);
}

TEST(XrHipRangeFrames, ControlFramesCarryBothFlagsAndRangeFramesNeither) {
  SETUP setup;
  // Kind 9 both waits after range frames and understands the -1/-1 flush marker.
  setup.rows = {{0, 0x10, 0, 9}};
  setup.message = message_block(tile(9), {{0, 4}, {-1, -1}});
  auto h = make_hip(setup);
  ASSERT_TRUE(h->process());
  // Range, interrupt wait, flush, closing.
  ASSERT_EQ(h->block->get_number_of_frames(), 4u);
  // The interrupt wait and the flush are control frames with a delay after them. The range and
  // closing frames have neither flag.
  const std::vector<std::pair<BYTE, BYTE>> flags = {{0, 0}, {1, 1}, {1, 1}, {0, 0}};
  for (DWORD i = 0; i < 4; ++i) {
    const TAVEX_FRAME* f = h->block->get_frame_at(i);
    EXPECT_EQ(f->m_control_frame, flags[i].first) << i;
    EXPECT_EQ(f->m_delay_after, flags[i].second) << i;
  }
}

// ---------------------------------------------------------------------------
// Range frames from programming-sequence messages
// ---------------------------------------------------------------------------

// Matched blocks contribute in message order, their sections unsorted and
// unclipped; for kinds 6 and 9 a -1/-1 section flushes what came before.
TEST(XrHipMessages, SectionsOfMatchingBlocksGoOutInMessageOrder) {
  struct CASE {
    const char* what;
    DWORD kind;
    std::string message;
    std::vector<ITEM> items;
  };
  // The cases use " " for a message with no blocks, since an empty string would attach no message
  // at all. Only kind 5 has no interrupt wait, hence the c.kind != 5 below.
  const std::vector<CASE> cases = {
      {"sections keep their order", 5, message_block(tile(5), {{10, 4}, {0, 2}, {40, 100}}),
       {{false, {40, 56}}, {false, {0, 8}}, {false, {160, 560}}}},
      {"other tiles are passed over; both matching blocks count, first first", 7,
       message_block(tile(5), {{1, 1}}) + message_block(tile(7), {{3, 2}}) +
           message_block("OTHER1", {{5, 5}}) + message_block(tile(7), {{0, 1}}),
       {{false, {12, 20}}, {false, {0, 4}}}},
      {"no block", 7, " ", {}},
      {"no matching block", 8, message_block(tile(7), {{0, 4}}), {}},
      {"a flush before any section sends no range frame", 9,
       message_block(tile(9), {{-1, -1}, {2, 2}}), {{true, {}}, {false, {8, 16}}}},
      {"flushes between sections", 6, message_block(tile(6), {{0, 1}, {-1, -1}, {4, 1}, {-1, -1}}),
       {{false, {0, 4}}, {true, {}}, {false, {16, 20}}, {true, {}}}},
      {"a section may end at the data's end", 5, message_block(tile(5), {{0x1FC, 4}}),
       {{false, {0x7F0, 0x800}}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP setup;
    setup.message = c.message;
    for (SOF_ROW& r : setup.rows) r[3] = c.kind;
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    const STREAM s = h->stream({c.kind != 5, true, 256});
    EXPECT_EQ(joined(s.items), c.items);
    if (c.items.empty()) {
      // With no matching sections nothing is sent, yet the closing frame is still built.
      EXPECT_EQ(h->block->get_number_of_frames(), 1u);  // closing only
    }
  }
}

TEST(XrHipMessages, ProgrammingSequenceValuesDoNotChangeTheFrames) {
  SETUP setup;
  setup.rows = {{0, 0x10, 0, 5}};
  setup.message = message_block(tile(5), {{0, 3}, {5, 7}});
  auto a = make_hip(setup);
  ASSERT_TRUE(a->process());
  std::string other = setup.message;
  // Overwrites the single digit after each "programming_sequence: " (22 characters) with 7, so
  // every section carries the same sequence value.
  for (size_t at = other.find("programming_sequence: "); at != std::string::npos;
       at = other.find("programming_sequence: ", at + 1)) {
    other.replace(at + 22, 1, "7");
  }
  // Guards against a search that found nothing, which would compare a run with itself.
  ASSERT_NE(other, setup.message);
  setup.message = other;
  auto b = make_hip(setup);
  ASSERT_TRUE(b->process());
  // Byte-equal frames show that sections go out in message order, not sorted by
  // programming_sequence.
  EXPECT_EQ(frames_of(a->block), frames_of(b->block));
}

TEST(XrHipMessages, MatchedBlockNeedsExactlyOneAvmmSection) {
  const std::string fail = "Fail to locate the expected programming sequence for AVMM";
  const std::string two_sections = "block { block_name: \"" + tile(7) +
                                   "\" block_sections { section_type: \"AVMM\" } "
                                   "block_sections { section_type: \"AVMM\" } }";
  // The type must be exactly "AVMM" and the block must have one section. Every block whose name
  // matches is checked, so a bad later block fails a run whose first block is fine.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"lower-case avmm", message_block(tile(7), {{0, 1}}, "avmm")},
      {"another type", message_block(tile(7), {{0, 1}}, "AVMM2")},
      {"two sections, the first AVMM", two_sections},
      {"no section", "block { block_name: \"" + tile(7) + "\" }"},
      {"a later matching block", message_block(tile(7), {{0, 1}}) + message_block(tile(7), {}, "x")},
  };
  for (const auto& [what, message] : cases) {
    SCOPED_TRACE(what);
    SETUP setup;
    setup.message = message;
    auto h = make_hip(setup);
    EXPECT_FATAL(h->process(), fail);
  }
}

// The host's values are int32s: each is taken in 64 bits, so a negative or
// huge one never wraps to a start inside the data. Only kinds 6 and 9 know
// the -1/-1 flush marker.
TEST(XrHipMessages, HostileSectionValuesAreRejected) {
  struct CASE {
    const char* what;
    DWORD kind;
    int start, length;
  };
  // Taken as 32-bit word offsets, 0x40000000 * 4 becomes 0 and 0x40000001 * 4 becomes 4. In 64
  // bits both lie far past the 0x800 bytes. The last case ends at 0x7F0 + 20 = 0x804.
  const std::vector<CASE> cases = {
      {"-1/-1 is no marker for kind 5", 5, -1, -1},
      {"-1/-1 is no marker for kind 7", 7, -1, -1},
      {"negative start", 9, -4, 8},
      {"negative length", 9, 8, -4},
      {"start -1, length -2", 6, -1, -2},
      {"start -2, length -1", 6, -2, -1},
      {"start times 4 is 2^32", 5, 0x40000000, 0},
      {"start whose 32-bit product wraps into the data", 5, 0x40000001, 1},
      {"largest length", 7, 0, INT_MAX},
      {"smallest start", 7, INT_MIN, 1},
      {"one word past the data", 5, 0x1FC, 5},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP setup;
    // A valid section comes first, so the bad one is reached after some data has already been
    // taken.
    setup.message = message_block(tile(c.kind), {{0, 1}, {c.start, c.length}});
    for (SOF_ROW& r : setup.rows) r[3] = c.kind;
    auto h = make_hip(setup);
    EXPECT_FATAL(h->process(), "(seg_size + start_offset) <= user_data_size");
  }
}

// ---------------------------------------------------------------------------
// Range frames from the fixed address map
// ---------------------------------------------------------------------------

// The windows cut the fixed map into the bytes that are sent, in the order
// A', Q, C, D, flush, X'. Each layout holds ascending, non-overlapping
// windows.
TEST(XrHipFixedMap, SentBytesMatchTheIntervalModel) {
  struct CASE {
    const char* what;
    DWORD kind;
    std::vector<SOF_ROW> rows;  // the kind column is filled in
    std::vector<ITEM> items;    // when given, also the hand-worked answer
  };
  // Turns a byte window into a row: column 1 holds the length in words (column 0 is 0), column 2
  // the start word. The kind is set later.
  auto row = [](uint64_t start, uint64_t bytes) {
    return SOF_ROW{0, static_cast<DWORD>(bytes / 4), static_cast<DWORD>(start / 4), 0};
  };
  // A piece of every group and of several exclusions.
  const std::vector<SOF_ROW> spread = {row(0x2000D0, 0x50),    row(0x2AC0000, 0x10),
                                       row(0x2C70050, 0x40),   row(0x2C72000, 0x40),
                                       row(0x2C85020, 0x20),   row(0x2CF0000, 0x10),
                                       row(0x3061960, 0x50),   row(0x30F03F0, 0x20),
                                       row(0x30FFFF0, 0x10)};
  const std::vector<CASE> cases = {
      {"pieces of every group, kind 9", 9, spread, {}},
      {"pieces of every group, kind 6", 6, spread, {}},
      {"the window [0x200000, 0x200114) keeps two pieces of A'", 9,
       {row(0x200000, 0x114)},
       {{false, {0x200000, 0x2000E4}}, {false, {0x2000E8, 0x2000F0}}, {true, {}}}},
      {"a range across two adjacent windows", 6, {row(0x200100, 0x20), row(0x200120, 0x20)},
       {{false, {0x200114, 0x200140}}, {true, {}}}},
      {"a range between two windows sends nothing", 9,
       {row(0x2C71000, 0x10), row(0x2C90000, 0x10), row(0x2D72000, 0x8)},
       {{false, {0x2D72000, 0x2D72008}},
        {true, {}},
        {false, {0x2C71000, 0x2C71010}},
        {false, {0x2C90000, 0x2C90010}}}},
      {"windows outside the map", 9, {row(0x1000, 0x10), row(0x20FFFC, 0x4)}, {{true, {}}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP setup;
    setup.fixed_map_data = true;
    setup.rows = c.rows;
    // Only kinds 6 and 9 appear here; these cases attach no message, so the windows are cut
    // against the fixed map.
    for (SOF_ROW& r : setup.rows) r[3] = c.kind;
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    const STREAM s = h->stream({true, true, 256});
    // The interval model is computed on its own from the same rows. Where a case also gives
    // hand-worked items, the model is checked against them too.
    const std::vector<ITEM> model = fixed_map_model(c.kind, setup.rows);
    EXPECT_EQ(joined(s.items), model);
    if (!c.items.empty()) {
      EXPECT_EQ(model, c.items);
    }
  }
}

// Each part of a range lies in one window: a range across adjacent
// windows is two pieces.
TEST(XrHipFixedMap, RangeAcrossAdjacentWindowsIsOnePiecePerWindow) {
  SETUP setup;
  setup.fixed_map_data = true;
  // 0x80045 * 4 = 0x200114 and 0x8004D * 4 = 0x200134.
  setup.rows = {{0, 8, 0x80045, 6}, {0, 8, 0x8004D, 6}};  // [0x200114, +32), [0x200134, +32)
  auto h = make_hip(setup);
  ASSERT_TRUE(h->process());
  const STREAM s = h->stream({true, true, 256});
  ASSERT_EQ(s.frames[0].pieces.size(), 2u);
  EXPECT_EQ(s.frames[0].pieces[0].start, 0x200114u);
  EXPECT_EQ(s.frames[0].pieces[0].bytes.size(), 32u);
  EXPECT_EQ(s.frames[0].pieces[1].start, 0x200134u);
  EXPECT_EQ(s.frames[0].pieces[1].bytes.size(), 32u);
}

// A message makes kinds 6 and 9 follow it unless the setting says no.
TEST(XrHipFixedMap, MessageSettingChoosesBetweenMessageAndMap) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow);
    SETUP setup;
    setup.fixed_map_data = true;
    setup.rows = {{0, 0x10, 0x80000, 9}};
    setup.message = message_block(tile(9), {{0x10, 2}});
    // With the setting off, kind 9 ignores the message and cuts its window against the fixed map.
    if (!follow) setup.settings = {{"tavex_gdr_avmm2_frm_prog_seq", "off"}};
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    const STREAM s = h->stream({true, true, 256});
    const std::vector<ITEM> want =
        follow ? std::vector<ITEM>{{false, {0x40, 0x48}}} : fixed_map_model(9, setup.rows);
    EXPECT_EQ(joined(s.items), want);
  }
}

TEST(XrHipFixedMap, SubtractSplitsEachExclusionOnce) {
  using RANGES = MGR::RANGES;
  // Each exclusion must lie wholly inside one input range; that range is split around it into the
  // part before and the part after.
  EXPECT_EQ(MGR::subtract({{0x200000, 0x20FFFC}}, {{0x2000E4, 0x2000E8}, {0x2000F0, 0x200114}}),
            (RANGES{{0x200000, 0x2000E4}, {0x2000E8, 0x2000F0}, {0x200114, 0x20FFFC}}));
  // Empty halves stay; the result is sorted by start.
  EXPECT_EQ(MGR::subtract({{50, 60}, {10, 20}}, {{10, 20}}),
            (RANGES{{10, 10}, {20, 20}, {50, 60}}));
  const char* const count =
      "The number of address range that need to be excluded does not match the actual number of "
      "address range that has been excluded.";
  // [8, 12) lies in neither [0, 10) nor [10, 20), so no split happens and the counts differ.
  EXPECT_FATAL(MGR::subtract({{0, 10}, {10, 20}}, {{8, 12}}), count);  // straddles a boundary
  EXPECT_FATAL(MGR::subtract({{0, 10}}, {{20, 30}}), count);
}

// The map reaches 0x3100000: shorter data fail at the first range or window
// that reaches past them.
TEST(XrHipFixedMap, DataShorterThanTheMapIsAnInternalError) {
  struct CASE {
    const char* what;
    uint64_t bytes;
    std::vector<SOF_ROW> rows;
    const char* error;
  };
  // 0xC3FFFF * 4 = 0x30FFFFC, which is exactly where the shortened data ends, so a 4-word window
  // from there runs past it.
  const std::vector<CASE> cases = {
      {"the map's last range passes the data", kFixedMapEnd - 4, {{0, 4, 0x80000, 9}},
       "end_addr <= user_data_size"},
      {"A' starts past the data", 0x100000, {{0, 4, 0, 9}}, "addr.start_offset < user_data_size"},
      {"a window past the data", kFixedMapEnd - 4, {{0, 4, 0xC3FFFF, 9}},
       "valid_end_offset <= user_data_size"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP setup;
    setup.fixed_map_data = true;
    // The buffer stays 49 MiB; only the size given to the block shrinks.
    setup.bits = static_cast<DWORD>(8 * c.bytes);
    setup.rows = c.rows;
    auto h = make_hip(setup);
    EXPECT_FATAL(h->process(), c.error);
  }
}

// ---------------------------------------------------------------------------
// Runs, set-up and faults
// ---------------------------------------------------------------------------

TEST(XrHipRuns, NoUserDataBuildsNoFramesAtAll) {
  for (DWORD kind : {4u, 7u}) {
    SETUP setup;
    setup.rows = {{0, 1, 0, kind}};
    auto h = make_hip(setup);
    ASSERT_TRUE(h->process());
    ASSERT_GT(h->block->get_number_of_frames(), 0u);
    // Reuses the first run's manager with 0 bits: the frames built before must go away rather than
    // stay.
    h->block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, h->own_data.data(), 0, nullptr);
    EXPECT_TRUE(h->process());
    EXPECT_EQ(h->block->get_number_of_frames(), 0u) << kind;
    h->block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, nullptr, 0, nullptr);
    // The partial run with no data at all also leaves the block with no frames.
    EXPECT_TRUE(h->block->partial_process(0, 0));
    EXPECT_EQ(h->block->get_number_of_frames(), 0u) << kind;
  }
}

TEST(XrHipRuns, FaultsOfDataSettingsAndDeviceData) {
  struct CASE {
    const char* what;
    std::function<void(SETUP&)> change;
    const char* error;
    bool partial = false;  // through the block's partial run
  };
  // Cases that change frames or settings keep the default rows unless they replace them. "range
  // frames of header + 20 bytes" sets 32, exactly 12 + 20, which the check rejects.
  const std::vector<CASE> cases = {
      {"40 bits", [](SETUP& s) { s.bits = 40; }, "Mismatch in user data size"},
      {"40 bits, partial run", [](SETUP& s) { s.bits = 40; }, "Mismatch in user data size", true},
      {"more registers than words",
       [](SETUP& s) {
         s.bytes = 8;
         // Three registers, 0 to 2, but 8 bytes hold only two words.
         s.rows = {{0, 2, 0, 4}};
       },
       "config_regs_cnt <= user_data_wrds"},
      {"last register below the first",
       [](SETUP& s) { s.rows = {{5, 3, 0, 4}}; }, "config_regs_cnt <= user_data_wrds"},
      {"channel frames without a frame size",
       [](SETUP& s) {
         s.core_words = 0;
         // A channel kind, so the channel-frame size check fails before any range-frame check.
         s.rows = {{0, 1, 0, 4}};
       },
       "m_frame_size > 0"},
      {"range frames of header + 20 bytes",
       [](SETUP& s) { s.settings = {{"tavex_rnr_avmm2_frame_size", "32"}}; },
       "frame_size > m_hdr_size + 20"},
      {"range frames without a frame size", [](SETUP& s) { s.core_words = 0; },
       "frame_size > m_hdr_size + 20"},
      {"a negative frame size",
       [](SETUP& s) { s.settings = {{"tavex_rnr_avmm2_frame_size", "-1"}}; },
       "tavex_rnr_avmm2_frame_size >= 0"},
      {"a negative frame size, kind 9",
       [](SETUP& s) {
         for (SOF_ROW& r : s.rows) r[3] = 9;
         s.settings = {{"tavex_gdr_avmm2_frame_size", "-2147483648"}};
       },
       "tavex_gdr_avmm2_frame_size >= 0"},
      {"a window past the data", [](SETUP& s) { s.bytes = 0x7FC; },
       "(seg_size + start_offset) <= user_data_size"},
      {"a window whose second column is below its first",
       [](SETUP& s) { s.rows.push_back({4, 3, 0, 7}); },
       "SOF_OFFSETS row 3: column 1 (3) is below column 0 (4)"},
      {"a window starting at 2^32", [](SETUP& s) { s.rows.push_back({0, 0, 0x40000000, 7}); },
       "SOF_OFFSETS row 3: window [0x100000000, 0x100000000) passes 32-bit addresses"},
      {"a window ending past 2^32",
       [](SETUP& s) { s.rows.push_back({0, 2, 0x3FFFFFFF, 7}); },
       "SOF_OFFSETS row 3: window [0xFFFFFFFC, 0x100000004) passes 32-bit addresses"},
      {"register addresses past 2^32",
       [](SETUP& s) { s.rows = {{0, 1, 0x3FFFFFFF, 4}}; }, "register addresses <= 0xFFFFFFFF"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP setup;
    c.change(setup);
    auto h = make_hip(setup);
    if (c.partial) {
      EXPECT_FATAL(h->block->partial_process(0, 0), c.error);
    } else {
      EXPECT_FATAL(h->process(), c.error);
    }
  }
}

// The header blocks come from the generator that owns the array block, not
// from the element's own generator.
TEST(XrHipRuns, InitTakesTheHeadersOfTheArrayGenerator) {
  SETUP setup;
  auto h = make_hip(setup);
  // A default run: CNOC 4 + CNT 8 header bytes and the block's 256-byte frames.
  EXPECT_EQ(h->mgr()->header_size(), kHeaderBytes);
  EXPECT_EQ(h->mgr()->frame_size(), 256u);
  EXPECT_EQ(h->mgr()->get_block(), h->block);

  struct CASE {
    const char* what;
    SECTOR_OPTIONS sector;
    const char* error;
  };
  SECTOR_OPTIONS own;  // headers in the element's generator only
  // Headers in the array's generator, but no CNT header in it.
  SECTOR_OPTIONS no_cnt;
  no_cnt.headers_in_array_gen = true;
  no_cnt.cnt_header = false;
  SECTOR_OPTIONS alone;
  // A block that belongs to no array block.
  alone.mblock = false;
  const std::vector<CASE> cases = {
      {"headers of the element's own generator", own,
       "m_cnt_blk != nullptr && m_cnoc_blk != nullptr"},
      {"no CNT header", no_cnt, "m_cnt_blk != nullptr && m_cnoc_blk != nullptr"},
      {"a block outside any array", alone, "mblock != NULL"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    setup.sector = c.sector;
    // Each case reuses the default setup; init is left to EXPECT_FATAL so the failure is caught
    // there.
    setup.init = false;
    auto bad = make_hip(setup);
    EXPECT_FATAL(bad->block->init_frame_mgr(), c.error);
  }
}
