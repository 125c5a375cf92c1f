// IOCSR frames: the lanes read back by a de-interleaver of the test's own
// (each lane its MCU segment left-aligned, its IOCSR segment right-aligned
// behind the zero lead, then fill; frame 0 opening with ones), headers and
// trailers against the reference CRC-16, the frame count and the range, and
// the checks on device data and user data.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cram_fixture.h"
#include "iocsr_lanes.h"
#include "tavex_iocsr_frame_mgr.h"

namespace {

using cram_test::frame_info;
using cram_test::OLDER_BLOCKS;
using cram_test::put;
using tavex_test::le32;

constexpr DWORD kWriteLast = 0xC0DE13;
constexpr WORD kFiller = 0xBEEF;

struct SETUP {
  DWORD width = 32;
  std::vector<DWORD> iocsr;      // IOCSR_CFF: one size per lane
  std::vector<DWORD> iocsr_seq;  // IOCSR_CFF_SEQ; empty: none
  std::vector<DWORD> mcu;        // MCU_CFF; empty: none
  std::vector<DWORD> mcu_seq;    // MCU_CFF_SEQ; empty: none
  std::vector<DWORD> leading;    // IOCSR_LEADING_PADDING_COUNT; empty: none
  DWORD header_words = 2;
  DWORD core_words = 8;
  DWORD trailer_words = 1;
  DWORD frame_mode = 0;
  bool crc_covers_header = false;
  bool fill_ones = false;
  bool write_last = true;
  bool data = true;  // user bits for the segments
  // A "CRAM" block of P32 + P35 and these header/trailer/padding words.
  bool cram = false;
  DWORD cram_words[5] = {12, 2, 1, 1, 0};
};

struct IOCSR : OLDER_BLOCKS {
  using OLDER_BLOCKS::OLDER_BLOCKS;
  TAVEX_DBLOCK* block = nullptr;
  std::vector<std::vector<bool>> seg, mcu_seg;  // by lane: the bits the test gave
  std::vector<BYTE> iocsr_data, mcu_data;

  TAVEX_IOCSR_FRAME_MGR* mgr() const {
    return dynamic_cast<TAVEX_IOCSR_FRAME_MGR*>(block->frame_mgr());
  }
  std::vector<BYTE> bytes(DWORD frame) const {
    std::vector<BYTE> out(block->get_frame_size(frame));
    block->get_frame_data(frame, out.data());
    return out;
  }
};

// Pseudo-random user bits for segments of `sizes`, and the segments cut
// from them in place order.
std::vector<BYTE> user_bits(const std::vector<DWORD>& sizes, const std::vector<DWORD>& order,
                            std::vector<std::vector<bool>>& segments, uint32_t seed) {
  uint64_t total = 0;
  for (DWORD size : sizes) total += size;
  std::vector<BYTE> data((total + 7) / 8, 0);
  for (uint64_t n = 0; n < total; ++n) {
    seed = seed * 1103515245u + 12345u;
    put(data, n, (seed >> 16) % 3 == 0);
  }
  segments = iocsr_lanes::segments(data, sizes, order);
  return data;
}

DWORD sum(const std::vector<DWORD>& v) {
  DWORD s = 0;
  for (DWORD x : v) s += x;
  return s;
}

// The block with its device data and user bits; init runs when asked.
std::unique_ptr<IOCSR> make_iocsr(const SETUP& s, bool init = true) {
  auto x = std::make_unique<IOCSR>(s.width);
  FRAME_INFO info = frame_info(NPCF_FRAME_IOCSR, s.header_words, s.trailer_words);
  info.core_words = s.core_words;
  info.frame_mode = s.frame_mode;
  info.crc_covers_header = s.crc_covers_header ? 1 : 0;
  info.fill_ones = s.fill_ones ? 1 : 0;
  x->block = x->data_block(NPCF_BLOCK_IOCSR, info);
  x->param(x->block, NPCF_PARAMETER_IOCSR_CFF, s.iocsr);
  if (!s.iocsr_seq.empty()) x->param(x->block, NPCF_PARAMETER_IOCSR_CFF_SEQ, s.iocsr_seq);
  if (!s.mcu.empty()) x->param(x->block, NPCF_PARAMETER_MCU_CFF, s.mcu);
  if (!s.mcu_seq.empty()) x->param(x->block, NPCF_PARAMETER_MCU_CFF_SEQ, s.mcu_seq);
  if (!s.leading.empty()) x->param(x->block, NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, s.leading);
  if (s.write_last) x->instruction(x->block, NPCF_INSTRUCTION_WRITE_LAST_FRAME, kWriteLast);
  if (s.cram) {
    FRAME_INFO cram_info = frame_info(NPCF_FRAME_LEGACY_CRAM, s.cram_words[2], s.cram_words[3]);
    cram_info.padding_words = s.cram_words[4];
    TAVEX_DBLOCK* cram = x->data_block(NPCF_BLOCK_CRAM, cram_info);
    x->param(cram, NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, {s.cram_words[0]});
    x->param(cram, NPCF_PARAMETER_CRAM_RBF_PADDING, {s.cram_words[1]});
  }
  if (s.data) {
    x->iocsr_data = user_bits(s.iocsr, s.iocsr_seq, x->seg, 0x1234);
    x->block->set_data(TAVEX_BLOCK_DATA_CSR, x->iocsr_data.data(), sum(s.iocsr), nullptr);
  }
  if (s.data && !s.mcu.empty()) {
    x->mcu_data = user_bits(s.mcu, s.mcu_seq, x->mcu_seg, 0x9876);
    x->block->set_data(TAVEX_BLOCK_DATA_MCU, x->mcu_data.data(), sum(s.mcu), nullptr);
  }
  x->block->set_random_filler(kFiller);
  if (init) {
    EXPECT_TRUE(x->block->init_frame_mgr());
  }
  return x;
}

// Every frame's header, core and trailer; the cores go into `lanes`.
iocsr_lanes::LANES read_frames(const IOCSR& x, const SETUP& s, DWORD core_words, DWORD count) {
  const DWORD b = (s.width + 7) / 8;
  iocsr_lanes::LANES lanes{{}, s.width, static_cast<DWORD>(s.iocsr.size())};
  for (DWORD i = 0; i < x.block->get_number_of_frames(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<BYTE> f = x.bytes(i);
    if (f.size() != (s.header_words + core_words + 1) * b) {
      ADD_FAILURE() << "frame of " << f.size() << " bytes";
      return lanes;
    }
    const std::vector<BYTE> header(f.begin(), f.begin() + s.header_words * b);
    const std::vector<BYTE> core(f.begin() + header.size(), f.end() - b);
    lanes.cores.insert(lanes.cores.end(), core.begin(), core.end());
    std::vector<BYTE> covered = s.crc_covers_header ? header : std::vector<BYTE>();
    covered.insert(covered.end(), core.begin(), core.end());
    covered.insert(covered.end(),
                   {static_cast<BYTE>(kFiller & 0xFF), static_cast<BYTE>(kFiller >> 8)});
    if (b == 4) {
      EXPECT_EQ(le32(header, 0), i == count - 1 ? kWriteLast : 0u);
      EXPECT_EQ(le32(header, 4), core_words);
      EXPECT_EQ(le32(f, f.size() - 4), kFiller | DWORD{tavex_test::modbus_crc(covered)} << 16);
    } else {
      // One byte a word: the count's low byte, then the opcode written over
      // both words; the filler's low byte.
      const bool last = i == count - 1;
      EXPECT_EQ(header[0], last ? (kWriteLast & 0xFF) : 0u);
      EXPECT_EQ(header[1], last ? ((kWriteLast >> 8) & 0xFF) : core_words);
      EXPECT_EQ(f.back(), kFiller & 0xFF);
    }
  }
  return lanes;
}

struct CASE {
  const char* what;
  SETUP setup;
  DWORD lead;   // worked by hand
  DWORD count;  // worked by hand
};

// Each lane against its segments: MCU from position 0, IOCSR ending at M +
// I + lead (M, I the largest segments), then fill; frame 0 opens with ones.
void expect_lanes(const IOCSR& x, const CASE& c, const iocsr_lanes::LANES& lanes) {
  const SETUP& s = c.setup;
  DWORD m = 0, i = 0;
  for (DWORD v : s.mcu) m = std::max(m, v);
  for (DWORD v : s.iocsr) i = std::max(i, v);
  for (DWORD l = 0; l < s.iocsr.size(); ++l) {
    SCOPED_TRACE(l);
    const std::vector<bool> none;
    EXPECT_EQ(lanes.lane(l),
              iocsr_lanes::expected_lane(s.mcu.empty() ? none : x.mcu_seg[l], m, x.seg[l], i,
                                         c.lead, s.fill_ones, lanes.positions()));
  }
}

std::vector<DWORD> sizes(DWORD n, DWORD first, int step) {
  std::vector<DWORD> v(n);
  for (DWORD l = 0; l < n; ++l) v[l] = static_cast<DWORD>(static_cast<int>(first) + step * int(l));
  return v;
}

std::vector<CASE> lane_cases() {
  std::vector<CASE> cases;
  // 16 lanes of 2 bits, sizes 99 down to 9: one lead bit; 160 / 16 + 99 +
  // 2 + 16 - 1 = 126 positions over 16 per frame.
  {
    SETUP s;
    s.iocsr = sizes(16, 99, -6);
    s.frame_mode = 160;
    s.fill_ones = true;
    cases.push_back({"lead of one bit", s, 1, 7});
  }
  // 32 one-bit lanes with MCU (largest 15) and IOCSR (largest 37) segments
  // and two lead words; orders that are their own inverse; 15 + 37 + 4 + 5
  // = 61 positions over 6; frame 0's ones cover MCU positions 0 and 1.
  {
    SETUP s;
    for (DWORD l = 0; l < 32; ++l) {
      s.iocsr.push_back(20 + (l * 7) % 18);
      s.mcu.push_back((l * 5) % 13 + 3);
      s.iocsr_seq.push_back(l ^ 1);
      s.mcu_seq.push_back(31 - l);
    }
    s.leading = {2};
    s.core_words = 6;
    s.crc_covers_header = true;
    cases.push_back({"MCU and IOCSR, n = m = 32", s, 2, 10});
  }
  // 8 lanes of 4 bits, sizes 40 down to 5: no lead; 40 + 11 over 12.
  {
    SETUP s;
    s.iocsr = sizes(8, 40, -5);
    s.iocsr_seq = {2, 1, 0, 3, 5, 4, 7, 6};
    s.core_words = 3;
    cases.push_back({"four-bit lanes in a given order", s, 0, 4});
  }
  // Width 8: 8 one-bit lanes, 16 / 8 + 12 + 3 over 4; a trailer of one byte.
  {
    SETUP s;
    s.width = 8;
    s.iocsr = sizes(8, 12, -1);
    s.core_words = 4;
    s.frame_mode = 16;
    s.crc_covers_header = true;
    cases.push_back({"width 8", s, 0, 4});
  }
  return cases;
}

TEST(IocsrFrames, LanesDeinterleaveToTheSegmentsRightAligned) {
  for (const CASE& c : lane_cases()) {
    SCOPED_TRACE(c.what);
    auto x = make_iocsr(c.setup);
    TAVEX_IOCSR_FRAME_MGR* mgr = x->mgr();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->lead_bits(), c.lead);
    EXPECT_EQ(mgr->get_number_of_potential_frames(), c.count);
    ASSERT_TRUE(x->block->process(false));
    ASSERT_EQ(x->block->get_number_of_frames(), c.count);
    const iocsr_lanes::LANES lanes = read_frames(*x, c.setup, c.setup.core_words, c.count);
    expect_lanes(*x, c, lanes);
    // Two runs in a row give the same frames.
    const std::vector<BYTE> first = x->bytes(0);
    ASSERT_TRUE(x->block->process(false));
    EXPECT_EQ(x->bytes(0), first);
  }
}

// With a lead, frame 0 opens with n x lead / 8 bytes of ones, whatever the
// lanes hold there.
TEST(IocsrFrames, FrameZeroOpensWithOnesOverMcuData) {
  const CASE c = lane_cases()[1];
  auto x = make_iocsr(c.setup);
  ASSERT_TRUE(x->block->process(false));
  const std::vector<BYTE> f = x->bytes(0);
  // Header of 2 words, then 32 lanes x 2 lead bits = 8 bytes of ones.
  EXPECT_EQ(std::vector<BYTE>(f.begin() + 8, f.begin() + 16), std::vector<BYTE>(8, 0xFF));
  bool mcu_set = false;
  for (DWORD l = 0; l < 32; ++l) mcu_set = mcu_set || x->mcu_seg[l][0] || x->mcu_seg[l][1];
  EXPECT_TRUE(mcu_set) << "the ones cover MCU bits that were set";
}

// The frame count's override: 0 and counts at or past the frames build all;
// 3 builds frames 0-2, none of them the last potential one.
TEST(IocsrFrames, OverrideLimitsTheFramesBuilt) {
  const CASE c = lane_cases()[0];
  struct OVERRIDE {
    DWORD value, built;
  };
  for (const OVERRIDE o : {OVERRIDE{0, 7}, OVERRIDE{3, 3}, OVERRIDE{7, 7}, OVERRIDE{100, 7}}) {
    SCOPED_TRACE(o.value);
    auto x = make_iocsr(c.setup);
    x->block->overwrite_frame_count(o.value);
    ASSERT_TRUE(x->block->process(false));
    ASSERT_EQ(x->block->get_number_of_frames(), o.built);
    for (DWORD i = 0; i < o.built; ++i)
      EXPECT_EQ(le32(x->bytes(i), 0), i == 6 ? kWriteLast : 0u) << i;
  }
  auto x = make_iocsr(c.setup);
  ASSERT_TRUE(x->block->process(false));
  EXPECT_FALSE(x->block->partial_process(2, 7));
  EXPECT_EQ(x->block->get_number_of_frames(), 7u);
  EXPECT_TRUE(x->block->partial_process(3, 2));
  EXPECT_EQ(x->block->get_number_of_frames(), 7u);
  // A range appends what it builds.
  EXPECT_TRUE(x->block->partial_process(5, 6));
  EXPECT_EQ(x->block->get_number_of_frames(), 9u);
}

// Without core words in the frame information a frame has a CRAM frame's
// words: P32 12 + P35 2 + 1 + 1 + 0 less this block's 2 + 1 + 0.
TEST(IocsrFrames, CoreWordsDerivedFromTheCramBlock) {
  SETUP s = lane_cases()[0].setup;
  s.core_words = 0;
  s.cram = true;
  auto x = make_iocsr(s);
  EXPECT_EQ(x->mgr()->core_words(), 13u);
  // 126 - 16 + 26 = 136 positions over 26.
  EXPECT_EQ(x->mgr()->get_number_of_potential_frames(), 5u);
  ASSERT_TRUE(x->block->process(false));
  CASE c{"derived", s, 1, 5};
  expect_lanes(*x, c, read_frames(*x, s, 13, 5));
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

TEST(IocsrFrames, InitRefusesDeviceDataItCannotServe) {
  const SETUP base = lane_cases()[0].setup;
  const SETUP mcu = lane_cases()[1].setup;
  std::vector<DWORD> iota16(16);
  for (DWORD l = 0; l < 16; ++l) iota16[l] = l;
  struct BAD {
    const char* what;
    SETUP setup;
    std::string error;
  };
  std::vector<BAD> cases;
  auto add = [&](const char* what, SETUP s, const std::string& error) {
    cases.push_back({what, std::move(s), error});
  };
  {
    SETUP s = base;
    s.iocsr.resize(24, 5);
    add("n = 24 does not divide 32", s,
        "(config_data_width % pcf_iocsr_segments) == 0 && pcf_iocsr_segments <= "
        "config_data_width");
    s.iocsr.resize(12);
    add("n = 12 is not a multiple of 8", s,
        "pcf_iocsr_segments > 0 && (pcf_iocsr_segments % 8) == 0");
    s.iocsr.resize(64, 5);
    add("more lanes than bits", s,
        "(config_data_width % pcf_iocsr_segments) == 0 && pcf_iocsr_segments <= "
        "config_data_width");
  }
  {
    SETUP s = base;
    s.mcu.assign(16, 3);
    add("16 MCU segments", s,
        "pcf_mcu_segments == 0 || pcf_mcu_segments == CONTROL_BLOCK_DATA_WIDTH_32");
    s.mcu.assign(32, 3);
    add("32 MCU segments beside 16 lanes", s,
        "pcf_mcu_segments == 0 || pcf_mcu_segments == pcf_iocsr_segments");
    SETUP wide = mcu;
    wide.width = 64;
    add("MCU segments in a 64-bit word", wide,
        "pcf_mcu_segments == 0 || config_data_width == pcf_mcu_segments");
  }
  {
    SETUP s = base;
    s.iocsr_seq = iota16;
    s.iocsr_seq[3] = 16;
    add("an IOCSR order past n", s,
        "IOCSR_CFF_SEQ is a permutation of 0 .. pcf_iocsr_segments - 1");
    s.iocsr_seq[3] = 4;
    add("an IOCSR order placing two segments alike", s,
        "IOCSR_CFF_SEQ is a permutation of 0 .. pcf_iocsr_segments - 1");
    SETUP m = mcu;
    m.mcu_seq[7] = m.mcu_seq[8];
    add("an MCU order placing two segments alike", m,
        "MCU_CFF_SEQ is a permutation of 0 .. pcf_mcu_segments - 1");
  }
  {
    SETUP s = base;
    s.core_words = 0;
    s.cram = true;
    s.cram_words[0] = 0;
    s.cram_words[1] = 0;
    s.cram_words[2] = 2;
    s.cram_words[3] = 1;
    add("derived core words of 0", s, "m_core_words > 0");
    s.cram_words[2] = 1;
    add("a derived difference below zero", s,
        "cram_frame_words >= iocsr_frame_overhead && cram_frame_words - iocsr_frame_overhead "
        "<= 0xFFFFFFFF");
    s.cram = false;
    add("no CRAM block to derive from", s, "cram_block != NULL");
  }
  {
    SETUP s = base;
    s.iocsr = std::vector<DWORD>(16, 0);
    s.iocsr[0] = 0xFFFFFF00u;
    s.data = false;
    s.core_words = 0x100;
    add("a frame count past 32 bits", s,
        "frame_mode / pcf_iocsr_segments + max_mcu_bits + max_iocsr_bits + 2 * m_lead_bits + W "
        "- 1 <= 0xFFFFFFFF");
  }
  {
    // 16 lanes x (1 + 2 x 2) lead bits = 10 bytes of ones in a core of 8.
    SETUP s = base;
    s.leading = {2};
    s.core_words = 2;
    add("frame 0's ones past the core", s,
        "pcf_iocsr_segments * m_lead_bits / 8 <= m_core_words * config_width_bytes");
  }
  for (const BAD& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s = c.setup;
    s.data = false;  // init reads none
    auto x = make_iocsr(s, false);
    EXPECT_FATAL_AT(x->block->init_frame_mgr(), c.error, "tavex_iocsr_frame_mgr");
  }

  auto x = make_iocsr(base);
  EXPECT_FATAL(x->mgr()->init(), "m_mcu_segments == NULL");
  auto zero_width = make_iocsr(base, false);
  zero_width->gen->test_set_config_width(0);
  EXPECT_FATAL(zero_width->block->init_frame_mgr(), "config_data_width > 0");
  TAVEX_IOCSR_FRAME_MGR bare;
  EXPECT_FATAL(bare.init(), "block != NULL");
  TAVEX_DBLOCK unconfigured;
  bare.set_block(&unconfigured);
  EXPECT_FATAL(bare.init(), "config != NULL");
}

TEST(IocsrFrames, ProcessChecksTheUserData) {
  const SETUP mcu = lane_cases()[1].setup;
  {
    // The IOCSR size is checked before the MCU size.
    auto x = make_iocsr(mcu);
    x->block->set_data(TAVEX_BLOCK_DATA_CSR, x->iocsr_data.data(), 8, nullptr);
    x->block->set_data(TAVEX_BLOCK_DATA_MCU, x->mcu_data.data(), 8, nullptr);
    EXPECT_FATAL(x->block->process(false), "user_iocsr_size == m_pcf_iocsr_size");
    x->block->set_data(TAVEX_BLOCK_DATA_CSR, x->iocsr_data.data(), sum(mcu.iocsr), nullptr);
    EXPECT_FATAL(x->block->process(false), "user_mcu_size == m_pcf_mcu_size");
    x->block->set_data(TAVEX_BLOCK_DATA_CSR, nullptr, sum(mcu.iocsr), nullptr);
    x->block->set_data(TAVEX_BLOCK_DATA_MCU, x->mcu_data.data(), sum(mcu.mcu), nullptr);
    EXPECT_FATAL(x->block->process(false), "user_iocsr_size > 0 && cff_user_data != NULL");
  }
  {
    // A range before any process reads no IOCSR bits: none without MCU
    // bits, an error with them; MCU bits of another size are refused too.
    auto x = make_iocsr(mcu);
    x->block->set_data(TAVEX_BLOCK_DATA_MCU, nullptr, 0, nullptr);
    EXPECT_TRUE(x->block->partial_process(0, 9));
    EXPECT_EQ(x->block->get_number_of_frames(), 0u);
    x->block->set_data(TAVEX_BLOCK_DATA_MCU, x->mcu_data.data(), sum(mcu.mcu), nullptr);
    EXPECT_FATAL(x->block->partial_process(0, 9), "m_iocsr_data != NULL");
    ASSERT_TRUE(x->block->process(false));
    x->block->set_data(TAVEX_BLOCK_DATA_MCU, x->mcu_data.data(), 8, nullptr);
    EXPECT_FATAL(x->block->partial_process(0, 9),
                 "mcu_user_data != NULL && user_mcu_size == m_pcf_mcu_size");
  }
  {
    SETUP s = lane_cases()[0].setup;
    s.write_last = false;
    auto x = make_iocsr(s);
    EXPECT_FATAL(x->block->process(false), "instruction != NULL");
  }
}

}  // namespace
