// Register-scan frames: frames of the core size or the host's custom sizes,
// the counter mode, the headers, and the faults of the set-up and the data.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "periph_fixture.h"
#include "tavex_xr_regscan_frame_mgr.h"

using namespace periph_test;

namespace {

// Each frame with headers starts with these bytes, so its data begins at this offset; for example
// a 4096-byte data frame is 4108 bytes long.
constexpr DWORD kHeaderBytes = 12;  // CNOC 4 + CNT 8
// Counter mode needs exactly this many data bytes, which is 2952 words of 4 bytes; a counter frame
// adds an 8-byte end marker after them.
constexpr DWORD kCounterBytes = 11808;

// Describes one block for make_regscan. The defaults give 10000 random bytes, a 4096-byte core
// size, headers on, counter mode off, and an initialised frame manager.
struct SETUP {
  DWORD core_words = 4096;  // a byte count for this block kind
  size_t bytes = 10000;
  DWORD bits = 0;  // 0: 8 x bytes
  std::vector<DWORD> custom;
  bool headers = true;
  bool counter = false;
  // This is handed to make_sector; the tests turn off its mblock or its cnoc_header to provoke the
  // manager's checks.
  SECTOR_OPTIONS sector;
  // When false, the manager is created but its init is left for the test to call, so init faults
  // can be seen there.
  bool init = true;
};

// The block is obtained from the sector s. The frame manager reads the bytes of data when it runs,
// as the test that edits data after set_data shows, so data must keep its storage while the block
// uses it.
struct REGSCAN {
  std::unique_ptr<SECTOR> s;
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> data;

  // Runs the whole block with its own configuration and returns the manager's result.
  bool process() { return block->frame_mgr()->process(block, block->block_config()); }
  // Builds frames first through last, both inclusive; for example partial(0, 2) gives three
  // frames.
  bool partial(DWORD first, DWORD last) { return block->partial_process(first, last); }
};

// The parameters are written before init_frame_mgr, so the manager starts with the header and
// counter settings of the setup. The seed makes random_bytes give the same data on every call.
std::unique_ptr<REGSCAN> make_regscan(const SETUP& setup, unsigned seed = 1) {
  auto r = std::make_unique<REGSCAN>();
  r->s = make_sector(setup.sector);
  r->block = r->s->add_data_block(NPCF_BLOCK_REGSCAN, NPCF_FRAME_XR_REGSCAN, setup.core_words);
  r->data = random_bytes(setup.bytes, seed);
  // A zero bit count means every byte counts; for example 10000 bytes give 80000 bits.
  const DWORD bits = setup.bits != 0 ? setup.bits : static_cast<DWORD>(8 * setup.bytes);
  r->block->set_data(TAVEX_BLOCK_DATA_REGSCAN, r->data.data(), bits, nullptr);
  if (!setup.custom.empty()) {
    std::vector<DWORD> sizes = setup.custom;
    r->block->set_custom_frame_sizes(sizes.data(), static_cast<DWORD>(sizes.size()));
  }
  // The sector parameter is inverted: a 1 suppresses the headers.
  r->s->param().no_frame_headers = setup.headers ? 0 : 1;
  r->s->param().regscan_cntr_mode = setup.counter ? 1 : 0;
  if (setup.init) {
    EXPECT_TRUE(r->block->init_frame_mgr());
  } else {
    r->block->set_random_filler(0);  // makes the manager without init
  }
  return r;
}

// Reads a little-endian 32-bit word. The top byte is cast before the shift so that values of 0x80
// and above are not shifted into the sign bit of an int.
DWORD le32(const std::vector<BYTE>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

TEST(XrRegscanFrames, DataFallIntoFramesOfTheCoreOrCustomSizes) {
  struct FRAME {
    DWORD length;
    size_t from, count;  // the data bytes the frame carries
  };
  struct CASE {
    const char* what;
    SETUP setup;
    std::vector<FRAME> frames;
  };
  // Only the size, headers, custom sizes and core size vary between the cases; the other fields
  // keep the SETUP defaults.
  auto setup = [](size_t bytes, bool headers, std::vector<DWORD> custom = {}, DWORD core = 4096) {
    SETUP s;
    s.bytes = bytes;
    s.headers = headers;
    s.custom = std::move(custom);
    s.core_words = core;
    return s;
  };
  // Each case lists a frame's length with the data range it carries. For example, 10000 bytes
  // split as 4096 + 4096 + 1808, each plus 12 header bytes. 4098 bytes leave 2 bytes that pad to
  // one 4-byte word, giving 12 + 4 = 16. The custom sizes are used even with a core size of 1000,
  // which alone is a fault.
  const std::vector<CASE> cases = {
      {"10000 bytes with headers",
       setup(10000, true),
       {{4108, 0, 4096}, {4108, 4096, 4096}, {1820, 8192, 1808}}},
      {"10000 bytes without headers",
       setup(10000, false),
       {{4096, 0, 4096}, {4096, 4096, 4096}, {1808, 8192, 1808}}},
      {"a short last frame rounds up to words",
       setup(4098, true),
       {{4108, 0, 4096}, {16, 4096, 2}}},
      {"custom sizes", setup(400, true, {100, 200}), {{112, 0, 100}, {212, 100, 200}}},
      {"custom sizes allow another core size",
       setup(300, false, {100, 200}, 1000),
       {{100, 0, 100}, {200, 100, 200}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = make_regscan(c.setup);
    ASSERT_TRUE(r->process());
    ASSERT_EQ(r->block->get_number_of_frames(), c.frames.size());
    // The data of a frame starts after the 12-byte header, or at byte 0 without headers.
    const DWORD p = c.setup.headers ? kHeaderBytes : 0;
    for (DWORD i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<BYTE> frame = frame_of(r->block, i);
      ASSERT_EQ(frame.size(), c.frames[i].length);
      EXPECT_EQ(std::memcmp(frame.data() + p, r->data.data() + c.frames[i].from, c.frames[i].count),
                0);
      // The bytes after the data, up to the word boundary, must be zero.
      for (size_t k = p + c.frames[i].count; k < frame.size(); ++k) EXPECT_EQ(frame[k], 0) << k;
      if (!c.setup.headers) continue;
      const NPCF_DYN_DATA& cnoc = *r->s->cnoc_dyn;
      const NPCF_DYN_DATA& cnt = *r->s->cnt_dyn;
      // The CNOC header's length counts bytes, while the CNT header's length counts 4-byte words
      // (frame.size() / 4).
      EXPECT_EQ(field(frame.data(), cnoc, NPCF_OB_DATA_CNOC_HDR_LEN), frame.size());
      EXPECT_EQ(field(frame.data(), cnoc, NPCF_OB_DATA_CNOC_HDR_X), 3u);
      EXPECT_EQ(field(frame.data(), cnoc, NPCF_OB_DATA_CNOC_HDR_Y), 1u);
      // The CNT header follows the 4-byte CNOC header. A plain frame uses write op 3, AREG 0 and
      // offset 0x21000; counter mode uses 5, 4 and 0.
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 3u);
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_LEN), frame.size() / 4);
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_AREG), 0u);
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_OFFSET), 0x21000u);
    }
  }
}

// The data's last byte holds 5 bits of data and 3 the host did not count.
TEST(XrRegscanFrames, ShortLastFrameCarriesOnlyTheDataBits) {
  // The data needs 4098 bytes, but 4097 full bytes plus 5 bits are declared, so the second frame
  // carries one full byte and 5 bits.
  SETUP setup;
  setup.bytes = 4098;
  setup.bits = 8 * 4097 + 5;
  setup.headers = false;
  auto r = make_regscan(setup);
  r->data[4096] = 0xA5;
  r->data[4097] = 0xFF;
  ASSERT_TRUE(r->process());
  ASSERT_EQ(r->block->get_number_of_frames(), 2u);
  // 0xA5 passes whole, while 0xFF keeps its low 5 bits as 0x1F. The frame is then zero-padded to 4
  // bytes.
  EXPECT_EQ(frame_of(r->block, 1), (std::vector<BYTE>{0xA5, 0x1F, 0x00, 0x00}));
}

TEST(XrRegscanFrames, CounterModeSendsMarkedWordsAndAnEndMarker) {
  for (bool headers : {true, false}) {
    SCOPED_TRACE(headers);
    SETUP setup;
    setup.bytes = kCounterBytes;
    setup.counter = true;
    setup.headers = headers;
    setup.custom = {100, 200};  // the host's sizes give way to the counter frame's
    auto r = make_regscan(setup);
    ASSERT_TRUE(r->process());
    ASSERT_EQ(r->block->get_number_of_frames(), 1u);
    const std::vector<BYTE> frame = frame_of(r->block, 0);
    const DWORD p = headers ? kHeaderBytes : 0;
    ASSERT_EQ(frame.size(), p + kCounterBytes + 8);
    for (DWORD w = 0; w < kCounterBytes / 4; ++w)
      ASSERT_EQ(le32(frame, p + 4 * w), le32(r->data, 4 * w) | 0x80000000u) << w;
    // The end marker is a word with only the top bit set, followed by a zero word.
    EXPECT_EQ(le32(frame, p + kCounterBytes), 0x80000000u);
    EXPECT_EQ(le32(frame, p + kCounterBytes + 4), 0u);
    if (headers) {
      const NPCF_DYN_DATA& cnt = *r->s->cnt_dyn;
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 5u);
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_AREG), 4u);
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_OFFSET), 0u);
      // 12 header bytes plus 11808 data bytes plus the 8-byte marker make 11828 bytes, which is
      // 2957 words.
      EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_LEN), (12u + 11816u) / 4);
    }
    // The counter run has replaced the host's two sizes with its single fixed size.
    ASSERT_EQ(r->block->num_custom_frames(), 1u);
    EXPECT_EQ(r->block->custom_frame_sizes()[0], kCounterBytes);
  }
}

// A counter-mode run leaves the block its one frame size, which a later run
// without counter mode follows, and which data shorter than it cannot fill.
TEST(XrRegscanFrames, CounterModeLeavesItsFrameSizeForLaterRuns) {
  SETUP setup;
  setup.bytes = kCounterBytes;
  setup.counter = true;
  auto r = make_regscan(setup);
  ASSERT_TRUE(r->process());
  // The fixed size set by the counter run stays on the block, so this plain run makes one
  // 11808-byte frame with no marked words and no end marker.
  r->s->param().regscan_cntr_mode = 0;
  ASSERT_TRUE(r->process());
  ASSERT_EQ(r->block->get_number_of_frames(), 1u);
  const std::vector<BYTE> frame = frame_of(r->block, 0);
  ASSERT_EQ(frame.size(), kHeaderBytes + kCounterBytes);
  EXPECT_EQ(std::memcmp(frame.data() + kHeaderBytes, r->data.data(), kCounterBytes), 0);
  EXPECT_EQ(field(frame.data() + 4, *r->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 3u);

  // With only 10000 bytes, the remaining 11808-byte custom size no longer fits.
  r->block->set_data(TAVEX_BLOCK_DATA_REGSCAN, r->data.data(), 8 * 10000, nullptr);
  EXPECT_FATAL_AT(r->process(),
                  "Custom frame sizes add up to 11808 bytes, more than the 10000 bytes of "
                  "register-scan data",
                  "tavex_xr_regscan_frame_mgr");
}

// Before any run has set the counter frame's size, a partial run cuts the
// data at the core size, and only the last frame ends with the marker.
TEST(XrRegscanFrames, CounterModePartialRunBeforeAnyRunUsesTheCoreSize) {
  SETUP setup;
  setup.bytes = kCounterBytes;
  setup.counter = true;
  auto r = make_regscan(setup);
  ASSERT_TRUE(r->partial(0, 2));
  ASSERT_EQ(r->block->get_number_of_frames(), 3u);
  // 11808 bytes cut at 4096 give 4096 + 4096 + 3616 bytes, which is 1024, 1024 and 904 words.
  const size_t from[] = {0, 4096, 8192};
  const size_t words[] = {1024, 1024, 904};
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<BYTE> frame = frame_of(r->block, i);
    const bool last = i == 2;
    ASSERT_EQ(frame.size(), kHeaderBytes + 4 * words[i] + (last ? 8 : 0));
    for (size_t w = 0; w < words[i]; ++w)
      ASSERT_EQ(le32(frame, kHeaderBytes + 4 * w), le32(r->data, from[i] + 4 * w) | 0x80000000u)
          << w;
    if (last) {
      EXPECT_EQ(le32(frame, kHeaderBytes + 4 * words[i]), 0x80000000u);
      EXPECT_EQ(le32(frame, kHeaderBytes + 4 * words[i] + 4), 0u);
    }
    EXPECT_EQ(field(frame.data() + 4, *r->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_LEN), frame.size() / 4);
  }
  // A partial run leaves no custom size behind, unlike a whole counter-mode run.
  EXPECT_FALSE(r->block->is_custom());
}

// The counter mode's fixed size is the whole run's: a partial run takes
// data of any size, cut at the core size, the last frame with the marker.
TEST(XrRegscanFrames, CounterModePartialRunTakesDataOfAnySize) {
  SETUP setup;
  // 8192 bytes is not the counter size, yet the partial run accepts it.
  setup.bytes = 8192;
  setup.counter = true;
  auto r = make_regscan(setup);
  ASSERT_TRUE(r->partial(0, 1));
  ASSERT_EQ(r->block->get_number_of_frames(), 2u);
  EXPECT_EQ(frame_of(r->block, 0).size(), kHeaderBytes + 4096);
  const std::vector<BYTE> last = frame_of(r->block, 1);
  ASSERT_EQ(last.size(), kHeaderBytes + 4096 + 8);
  EXPECT_EQ(le32(last, kHeaderBytes), le32(r->data, 4096) | 0x80000000u);
  EXPECT_EQ(le32(last, kHeaderBytes + 4096), 0x80000000u);
  EXPECT_EQ(le32(last, kHeaderBytes + 4100), 0u);
  // The whole run still asks the fixed size.
  EXPECT_FATAL(r->process(),
               "Mismatch in user data size: regscan_user_size (8192 bytes) != expected size "
               "(11808 bytes)");
}

TEST(XrRegscanFrames, RunsAsATable) {
  struct CASE {
    const char* what;
    std::function<bool(REGSCAN&)> run;
    bool result;
    DWORD frames;
  };
  // Every case starts from the default 10000 bytes, which make frames 0 to 2.
  const std::vector<CASE> cases = {
      {"partial 1..1: the middle frame",
       [](REGSCAN& r) { return r.partial(1, 1) && r.block->get_frame_size(0) == 4108; }, true, 1},
      {"partial past the frames", [](REGSCAN& r) { return r.partial(2, 3); }, false, 0},
      {"no user data",
       [](REGSCAN& r) {
         // Without data, both kinds of run succeed and produce no frames.
         r.block->set_data(TAVEX_BLOCK_DATA_REGSCAN, nullptr, 0, nullptr);
         return r.process() && r.partial(0, 0);
       },
       true, 0},
      {"a data pointer with 0 bits is no data",
       [](REGSCAN& r) {
         // A non-null pointer with zero bits counts as no data, just like a null pointer.
         r.block->set_data(TAVEX_BLOCK_DATA_REGSCAN, r.data.data(), 0, nullptr);
         return r.process() && r.partial(0, 0);
       },
       true, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = make_regscan(SETUP{});
    EXPECT_EQ(c.run(*r), c.result);
    EXPECT_EQ(r->block->get_number_of_frames(), c.frames);
  }
}

TEST(XrRegscanFrames, HeadersNeedASectorOnlyWhenWritten) {
  SETUP setup;
  // With no mblock on the sector, only a run that writes headers fails.
  setup.sector.mblock = false;
  setup.headers = false;
  auto r = make_regscan(setup);
  EXPECT_TRUE(r->process());
  EXPECT_EQ(r->block->get_number_of_frames(), 3u);
  r->s->param().no_frame_headers = 0;
  EXPECT_FATAL_AT(r->process(), "mblock != NULL", "tavex_xr_regscan_frame_mgr");
}

TEST(XrRegscanFrames, NoGoldenImageAndNoPotentialFrames) {
  auto r = make_regscan(SETUP{});
  const std::string dir = tavex_test::scratch_dir();
  // The block dumps no image, so the scratch directory stays empty.
  r->block->dump_expected_data(dir + "/REGSCAN.img");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(r->block->get_number_of_potential_frames(), 0u);
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

TEST(XrRegscanFaults, DataThatDoNotFitTheGeometryAreInternalErrors) {
  using EDIT = std::function<void(SETUP&)>;
  // The first case is a core size other than 4096 with no custom sizes. The second is counter-mode
  // data 4 bytes short of 11808. The third has custom sizes that add up to 1 byte more than the
  // data.
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) { s.core_words = 1000; },
       "Mismatch in core frame size: m_core_frame_size (1000 bytes) != expected size (4096 "
       "bytes)"},
      {[](SETUP& s) {
         s.counter = true;
         s.bytes = 11804;
       },
       "Mismatch in user data size: regscan_user_size (11804 bytes) != expected size (11808 "
       "bytes)"},
      {[](SETUP& s) {
         s.bytes = 300;
         s.custom = {100, 201};
       },
       "Custom frame sizes add up to 301 bytes, more than the 300 bytes of register-scan data"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    edit(setup);
    auto r = make_regscan(setup);
    EXPECT_FATAL_AT(r->process(), text, "tavex_xr_regscan_frame_mgr");
    // A direct partial run checks the custom sizes the same way, but neither
    // the core size nor the counter mode's whole size.
    if (setup.core_words == 4096 && !setup.counter) EXPECT_FATAL(r->partial(0, 0), text);
  }
}

TEST(XrRegscanFaults, SetUpFaultsAreInternalErrors) {
  using EDIT = std::function<void(SETUP&)>;
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) { s.core_words = 0; }, "m_core_frame_size > 0"},
      {[](SETUP& s) { s.sector.cnoc_header = false; }, "m_cnt_blk != NULL && m_cnoc_blk != NULL"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    // Init is left undone so that each fault is raised by the explicit init_frame_mgr call below.
    setup.init = false;
    edit(setup);
    auto r = make_regscan(setup);
    EXPECT_FATAL_AT(r->block->init_frame_mgr(), text, "tavex_xr_regscan_frame_mgr");
  }

  // A manager with no block fails its init and its process on the block check.
  TAVEX_XR_REGSCAN_FRAME_MGR lone;
  EXPECT_FATAL(lone.init(), "block != NULL");
  EXPECT_FATAL(lone.process(nullptr, nullptr), "block != NULL");
  // A block without a configuration fails init. After the manager is given that block, a partial
  // run fails on the missing generator.
  TAVEX_DBLOCK bare;  // neither configuration nor generator
  bare.test_set_frame_mgr(new TAVEX_XR_REGSCAN_FRAME_MGR());
  EXPECT_FATAL(bare.init_frame_mgr(), "config != NULL");
  lone.set_block(&bare);
  EXPECT_FATAL(lone.partial_process(&bare, nullptr, 0, 0), "gen != NULL");
}
