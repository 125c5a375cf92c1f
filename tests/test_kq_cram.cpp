// KQ CRAM frames: the length header, the lane-interleaved core read back by a
// de-interleaver, the trailer and the 0xFF tail, phantom rows left out, the
// user-data CRC against zlib, and the checks on device data and images.
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cram_fixture.h"
#include "tavex_kq_cram_frame_mgr.h"

namespace {

using cram_test::bit;
using cram_test::CRAM_BLOCK;
using cram_test::iota;
using cram_test::put;

constexpr DWORD kFlash = 0x80000000u;
constexpr DWORD kExtraFill = 0x40000000u;
constexpr DWORD kPhantom = 0x20000000u;

// One phantomless row: its info word and the SOF bits that carry data;
// `real` replaces the count of those bits when it is set.
struct ROW {
  DWORD info = 0;
  std::vector<DWORD> bits;
  DWORD real = 0xFFFFFFFFu;
};

// Every SOF bit of a frame carries data.
ROW full_row(DWORD bits, DWORD info = 0) { return ROW{info, iota(bits)}; }

struct SETUP {
  DWORD width = 32;
  DWORD sof_bits = 64;
  DWORD bs_bits = 0;  // 0: sof_bits
  std::vector<ROW> rows = std::vector<ROW>(4, full_row(64));
  std::vector<DWORD> dras{8, 4};
  std::vector<DWORD> bs_to_sof;   // empty: identity
  std::vector<DWORD> sof_to_rbf;  // empty: identity
  // Sequence off, lowest frame and lowest bit: SOF frame s is image bits
  // s * sof_bits .. + sof_bits - 1 for the user arrays.
  std::map<DWORD, std::vector<DWORD>> params = {{NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, {1}},
                                                {NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, {1}}};
  DWORD algo = 1;
  DWORD header_words = 1;
  bool phantomless_map = true;
  bool init = true;
};

struct KQ : CRAM_BLOCK {
  using CRAM_BLOCK::CRAM_BLOCK;
  TAVEX_KQ_CRAM_FRAME_MGR* mgr = nullptr;
  DWORD sof_frames = 0;
  DWORD sof_bits = 0;

  // SOF bit l of SOF frame s, as the frames read the image: column-major.
  void set(DWORD s, DWORD l, bool v = true) {
    put(image, uint64_t{s} + uint64_t{l} * sof_frames, v);
  }
  bool process() { return block->process(false); }
  DWORD header(DWORD frame) const {
    return read_u32_le(segment(frame, TAVEX_SEGMENT_HEADER).data());
  }
};

std::unique_ptr<KQ> make_kq(const SETUP& s) {
  auto kq = std::make_unique<KQ>(NPCF_FRAME_KQ_CRAM, s.width, s.header_words, 1);
  const DWORD frames = static_cast<DWORD>(s.rows.size());
  const DWORD bs_bits = s.bs_bits != 0 ? s.bs_bits : s.sof_bits;
  kq->sof_frames = frames;
  kq->sof_bits = s.sof_bits;
  kq->param(NPCF_PARAMETER_CRAM_ALGO, {s.algo});
  kq->param(NPCF_PARAMETER_CRAM_FRAME_COUNT, {frames});
  kq->param(NPCF_PARAMETER_CRAM_BIT_COUNT, {s.sof_bits});
  kq->param(NPCF_PARAMETER_DRAS, s.dras);
  for (const auto& [type, values] : s.params) kq->param(type, values);

  const std::vector<DWORD> bs_to_sof = s.bs_to_sof.empty() ? iota(frames) : s.bs_to_sof;
  kq->arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, frames,
          cram_test::invert(bs_to_sof, frames));
  kq->arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, static_cast<DWORD>(bs_to_sof.size()),
          bs_to_sof);
  const std::vector<DWORD> sof_to_rbf = s.sof_to_rbf.empty() ? iota(s.sof_bits) : s.sof_to_rbf;
  std::vector<DWORD> rbf_to_sof(bs_bits, 0xFFFFFFFFu);
  for (DWORD b = 0; b < s.sof_bits; ++b)
    if (sof_to_rbf[b] < bs_bits) rbf_to_sof[sof_to_rbf[b]] = b;
  kq->arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, s.sof_bits, sof_to_rbf);
  kq->arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, bs_bits, rbf_to_sof);

  if (s.phantomless_map) {
    const DWORD row_bytes = 16 + (s.sof_bits + 7) / 8;
    std::vector<DWORD> rows;
    for (const ROW& r : s.rows) {
      std::vector<BYTE> row(row_bytes, 0);
      const DWORD real = r.real != 0xFFFFFFFFu ? r.real : static_cast<DWORD>(r.bits.size());
      write_u32_le(r.info, row.data());
      write_u32_le(real, row.data() + 4);
      for (DWORD l : r.bits) put(row, 128 + l);
      rows.insert(rows.end(), row.begin(), row.end());
    }
    kq->arg(NPCF_ARGUMENT_PHANTOMLESS_MAP, row_bytes, rows, NPCF_ARG::U8);
  }
  kq->set_image(uint64_t{frames} * s.sof_bits);

  kq->mgr = new TAVEX_KQ_CRAM_FRAME_MGR();
  kq->block->test_set_frame_mgr(kq->mgr);
  kq->mgr->test_set_device_info(&kq->device);
  if (s.init) {
    EXPECT_TRUE(kq->block->init_frame_mgr());
  }
  return kq;
}

// The de-interleaver: reads a core back into the row's data bits, lane by
// lane, each lane from its top position down. Returns them in SOF order.
std::vector<bool> deinterleave(const std::vector<BYTE>& core, DWORD width, DWORD lanes,
                               DWORD zero_words, DWORD real) {
  const DWORD data_words = (real + width - 1) / width;
  const DWORD per_lane = (real + lanes - 1) / lanes;
  const DWORD positions = (data_words * width + lanes - 1) / lanes;
  const DWORD long_lanes = real - lanes * (per_lane - 1);
  std::vector<bool> bits;
  for (DWORD lane = 0; lane < lanes; ++lane) {
    const DWORD n = lane < long_lanes ? per_lane : per_lane - 1;
    for (DWORD k = 0; k < n; ++k)
      bits.push_back(bit(core, uint64_t{zero_words} * width + lanes * (positions - 1 - k) + lane));
  }
  return bits;
}

DWORD set_bits(const std::vector<BYTE>& bytes) {
  DWORD n = 0;
  for (BYTE b : bytes) n += static_cast<DWORD>(__builtin_popcount(b));
  return n;
}

// Row of the worked example: SOF bits 0..124 but every fifth carry data, so
// data bit n is SOF bit n + n / 4.
ROW example_row(DWORD info) {
  ROW r{info, {}};
  for (DWORD l = 0; l < 125; ++l)
    if (l % 5 != 4) r.bits.push_back(l);
  return r;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// 100 data bits, 32-bit words, a flash row of 8 lanes: 4 data words but at
// least 6, so 2 leading zero words; lanes 0-3 take 13 bits, 4-7 take 12, each
// from position 15 down.
TEST(KqCramFrame, WorkedExampleLaysTheLanesOutByHand) {
  SETUP s;
  s.sof_bits = 128;
  s.rows = {example_row(kFlash | 0x25), example_row(0)};
  auto kq = make_kq(s);
  // The first data bit of each lane (data bits 0, 13, 26, 39, 52, 64, 76,
  // 88) and the last of lane 7 (data bit 99, at position 4).
  for (DWORD n : {0u, 13u, 26u, 39u, 52u, 64u, 76u, 88u, 99u}) kq->set(0, n + n / 4);
  ASSERT_TRUE(kq->process());
  ASSERT_EQ(kq->frames(), 2u);
  EXPECT_EQ(kq->header(0), (7u << 24) | (0x25u << 16));
  const std::vector<BYTE> core = kq->segment(0, TAVEX_SEGMENT_CORE);
  ASSERT_EQ(core.size(), 24u);
  std::vector<BYTE> expected(24, 0);
  for (DWORD lane = 0; lane < 8; ++lane) put(expected, 64 + 8 * 15 + lane);
  put(expected, 64 + 8 * 4 + 7);
  EXPECT_EQ(core, expected);

  // Every pattern of data bits comes back through the de-interleaver.
  std::vector<bool> want;
  for (DWORD n = 0; n < 100; ++n) {
    const bool v = (n * 7) % 3 == 0;
    kq->set(0, n + n / 4, v);
    want.push_back(v);
  }
  ASSERT_TRUE(kq->process());
  EXPECT_EQ(deinterleave(kq->segment(0, TAVEX_SEGMENT_CORE), 32, 8, 2, 100), want);
}

// Lane counts, widths and fill: each core reads back to its row's bits and
// holds nothing else; a header word of 8 bits each way gives W + 1.
TEST(KqCramFrame, LanesReadBackForEveryLaneCountAndWidth) {
  struct CASE {
    const char* what;
    DWORD width, lanes, real, core_words;
  };
  const CASE cases[] = {
      {"real a multiple of the lanes", 32, 8, 96, 6},
      {"4 lanes, minimum 5 words", 32, 4, 70, 5},
      {"4 lanes, more data than the minimum", 32, 4, 200, 7},
      {"16 lanes, minimum 11 words", 32, 16, 100, 11},
      {"32 lanes, minimum 31 words", 32, 32, 100, 31},
      {"32 lanes, one bit", 32, 32, 1, 31},
      {"8-bit words, 4 lanes", 8, 4, 30, 5},
      {"8-bit words, 8 lanes", 8, 8, 61, 8},
      {"8-bit words, 16 lanes, whole lane rows", 8, 16, 32, 11},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s;
    s.width = c.width;
    s.sof_bits = 256;
    ROW row{0x7F, {}};
    for (DWORD l = 0; l < c.real; ++l) row.bits.push_back(l * 256 / c.real);
    s.rows = {row, row};
    s.dras = {4, c.lanes};
    auto kq = make_kq(s);
    std::vector<bool> want;
    for (DWORD n = 0; n < c.real; ++n) {
      const bool v = n % 3 != 1;
      kq->set(1, row.bits[n], v);
      want.push_back(v);
    }
    ASSERT_TRUE(kq->process());
    const std::vector<BYTE> core = kq->segment(1, TAVEX_SEGMENT_CORE);
    ASSERT_EQ(core.size(), c.core_words * c.width / 8);
    const DWORD data_words = (c.real + c.width - 1) / c.width;
    EXPECT_EQ(deinterleave(core, c.width, c.lanes, c.core_words - data_words, c.real), want);
    EXPECT_EQ(set_bits(core), static_cast<DWORD>(std::count(want.begin(), want.end(), true)));
    const std::vector<BYTE> header = kq->segment(1, TAVEX_SEGMENT_HEADER);
    if (c.width == 32) {
      EXPECT_EQ(read_u32_le(header.data()), ((c.core_words + 1) << 24) | (0x7Fu << 16));
    } else {
      EXPECT_EQ(header, std::vector<BYTE>{0}) << "a one-byte header keeps the low byte";
    }
  }
}

// The CRC-16 covers every header word, the core and the filler; an 8-bit
// trailer holds only the filler's low byte.
TEST(KqCramFrame, TrailerCarriesFillerAndCrcOverHeaderCoreAndFiller) {
  for (const DWORD width : {32u, 8u}) {
    SCOPED_TRACE(width);
    SETUP s;
    s.width = width;
    s.header_words = 2;
    auto kq = make_kq(s);
    kq->block->set_random_filler(0xA55A);
    kq->set(2, 5);
    kq->set(2, 40);
    ASSERT_TRUE(kq->process());
    const std::vector<BYTE> header = kq->segment(2, TAVEX_SEGMENT_HEADER);
    const std::vector<BYTE> core = kq->segment(2, TAVEX_SEGMENT_CORE);
    const std::vector<BYTE> trailer = kq->segment(2, TAVEX_SEGMENT_TRAILER);
    ASSERT_EQ(header.size(), 2 * width / 8);
    EXPECT_EQ(std::count(header.begin() + width / 8, header.end(), 0), std::ptrdiff_t{width / 8});
    std::vector<BYTE> covered = header;
    covered.insert(covered.end(), core.begin(), core.end());
    covered.insert(covered.end(), {0x5A, 0xA5});
    const WORD crc = tavex_test::modbus_crc(covered);
    if (width == 32) {
      EXPECT_EQ(trailer, (std::vector<BYTE>{0x5A, 0xA5, static_cast<BYTE>(crc),
                                            static_cast<BYTE>(crc >> 8)}));
    } else {
      EXPECT_EQ(trailer, std::vector<BYTE>{0x5A});
    }
    // Header, core and trailer are the whole frame.
    covered.resize(header.size() + core.size());
    covered.insert(covered.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(kq->bytes(2), covered);
  }
}

// The 64 0xFF bytes follow a row that asks for them and is of the first
// bitstream frame's kind (flash or not); they are outside the CRC. Swapped:
// bitstream frame 0 shows SOF row 1, so row 0 is not the first frame's.
TEST(KqCramFrame, TailFollowsRowsOfTheFirstFramesKind) {
  struct CASE {
    DWORD first_info, info;
    bool tail;
    bool swapped = false;
  };
  const CASE cases[] = {
      {kFlash, kFlash | kExtraFill, true},
      {kFlash, kExtraFill, false},
      {0, kExtraFill, true},
      {0, kFlash | kExtraFill, false},
      {kFlash, kFlash, false},
      {kFlash, kExtraFill, false, true},
      {0, kFlash | kExtraFill, false, true},
      {0, kExtraFill, true, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_info) + " " + std::to_string(c.info) +
                 (c.swapped ? " swapped" : ""));
    SETUP s;
    s.rows = {full_row(64, c.first_info), full_row(64, c.info)};
    if (c.swapped) {
      std::swap(s.rows[0], s.rows[1]);
      s.bs_to_sof = {1, 0};
    }
    auto kq = make_kq(s);
    ASSERT_TRUE(kq->process());
    const TAVEX_FRAME* frame = kq->block->get_frame_at(1);
    const DWORD core = static_cast<DWORD>(kq->segment(1, TAVEX_SEGMENT_CORE).size());
    ASSERT_EQ(frame->frame_size(), 4 + core + 4 + (c.tail ? 64u : 0u));
    const std::vector<BYTE> bytes = kq->bytes(1);
    if (c.tail) {
      EXPECT_TRUE(std::all_of(bytes.end() - 64, bytes.end(), [](BYTE b) { return b == 0xFF; }));
    }
    std::vector<BYTE> covered(bytes.begin(), bytes.begin() + 4 + core);
    covered.insert(covered.end(), {0, 0});
    EXPECT_EQ(read_u32_le(bytes.data() + 4 + core), DWORD{tavex_test::modbus_crc(covered)} << 16);
  }
}

// ---------------------------------------------------------------------------
// Phantom rows and the frame range
// ---------------------------------------------------------------------------

// Bitstream frame a shows SOF row bs_to_sof[a]; with the skip option the
// three phantom rows drop out of the count and of the map.
TEST(KqCramPhantom, SkipLeavesOutPhantomRowsInBitstreamOrder) {
  SETUP s;
  s.rows.clear();
  for (DWORD r = 0; r < 6; ++r) s.rows.push_back(full_row(64, (r % 2 == 1 ? kPhantom : 0) | r));
  s.bs_to_sof = {4, 1, 5, 0, 3, 2};
  auto kq = make_kq(s);
  EXPECT_EQ(kq->mgr->phantom_count(), 3u);
  EXPECT_EQ(kq->mgr->frame_map_without_memory(), (std::vector<DWORD>{4, 0, 2}));
  EXPECT_EQ(kq->block->get_number_of_potential_frames(), 6u);
  ASSERT_TRUE(kq->process());
  ASSERT_EQ(kq->frames(), 6u);
  for (DWORD a = 0; a < 6; ++a) EXPECT_EQ((kq->header(a) >> 16) & 0x7F, s.bs_to_sof[a]);

  kq->options().cram_skip_eram_frame = 1;
  EXPECT_EQ(kq->block->get_number_of_potential_frames(), 3u);
  ASSERT_TRUE(kq->process());
  ASSERT_EQ(kq->frames(), 3u);
  const DWORD rows[] = {4, 0, 2};
  for (DWORD k = 0; k < 3; ++k) EXPECT_EQ((kq->header(k) >> 16) & 0x7F, rows[k]);
  // The range counts frames without the phantom rows.
  EXPECT_TRUE(kq->block->partial_process(2, 2));
  EXPECT_EQ((kq->header(3) >> 16) & 0x7F, 2u);
  EXPECT_FATAL_AT(kq->block->partial_process(2, 3),
                  "start_frame <= end_frame && end_frame < final_frame_count",
                  "tavex_kq_cram_frame_mgr");
}

TEST(KqCramPhantom, RangeTakesOverrideAndHostEntries) {
  SETUP s;
  s.rows.clear();
  for (DWORD r = 0; r < 6; ++r) s.rows.push_back(full_row(64, r));
  auto kq = make_kq(s);
  kq->block->overwrite_frame_count(4);
  kq->options().first_frame[NPCF_BLOCK_CRAM] = 1;
  kq->options().last_frame[NPCF_BLOCK_CRAM] = 2;
  ASSERT_TRUE(kq->process());
  ASSERT_EQ(kq->frames(), 2u);
  EXPECT_EQ((kq->header(0) >> 16) & 0x7F, 1u);
  EXPECT_EQ((kq->header(1) >> 16) & 0x7F, 2u);
}

// ---------------------------------------------------------------------------
// User arrays and the user-data CRC
// ---------------------------------------------------------------------------

// With identity maps, whole-byte frames and no phantom rows the arrays are
// the image itself, so the CRC (no final XOR) is zlib's CRC-32 complemented.
TEST(KqCramUserCrc, IsZlibsCrcComplementedAndCountsPhantomRowsAsZeros) {
  SETUP s;
  auto kq = make_kq(s);
  for (DWORD i = 0; i < 4 * 64; i += 3) put(kq->image, i * 7 % 256);
  ASSERT_TRUE(kq->process());
  const DWORD zlib_crc = static_cast<DWORD>(crc32(0, kq->image.data(), 32));
  EXPECT_EQ(kq->results().user_data_crc, ~zlib_crc);

  // Recomputed over every frame after a partial run too, from the arrays of
  // the last process.
  kq->results().user_data_crc = 0;
  ASSERT_TRUE(kq->block->partial_process(1, 1));
  EXPECT_EQ(kq->results().user_data_crc, ~zlib_crc);

  // Phantom rows 1 and 3 count as zeros.
  s.rows[1].info = kPhantom;
  s.rows[3].info = kPhantom;
  auto phantoms = make_kq(s);
  phantoms->image = kq->image;
  phantoms->block->set_data(TAVEX_BLOCK_DATA_CRAM, phantoms->image.data(), 256, nullptr);
  ASSERT_TRUE(phantoms->process());
  std::vector<BYTE> zeroed = kq->image;
  for (size_t k = 0; k < zeroed.size(); ++k)
    if (k / 8 == 1 || k / 8 == 3) zeroed[k] = 0;
  EXPECT_EQ(phantoms->results().user_data_crc, ~static_cast<DWORD>(crc32(0, zeroed.data(), 32)));
}

// Image bit 22 of 4 frames of 16 bits, through the three SOF flags, lands in
// frame s at bit b, then on the SOF-to-RBF map's target; the map's sentinels
// are dropped.
TEST(KqCramUserCrc, UserArraysFollowTheSofFlagsAndTheMap) {
  struct CASE {
    DWORD seq, lowest_frame, lowest_bit;
    DWORD s, b;
  };
  const CASE cases[] = {
      {0, 1, 1, 1, 6}, {1, 1, 1, 2, 5}, {0, 0, 1, 2, 6}, {0, 1, 0, 1, 9}, {1, 0, 0, 1, 10},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.seq) + std::to_string(c.lowest_frame) +
                 std::to_string(c.lowest_bit));
    SETUP s;
    s.sof_bits = 16;
    s.bs_bits = 32;
    s.rows = std::vector<ROW>(4, full_row(16));
    s.params = {{NPCF_PARAMETER_SOF_IN_FRAME_SEQ, {c.seq}},
                {NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, {c.lowest_frame}},
                {NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, {c.lowest_bit}}};
    s.sof_to_rbf = iota(16, 16);  // SOF bit b to bitstream bit 16 + b
    auto kq = make_kq(s);
    put(kq->image, 22);
    ASSERT_TRUE(kq->process());
    for (DWORD f = 0; f < 4; ++f) {
      std::vector<BYTE> want(4, 0);
      if (f == c.s) put(want, 16 + c.b);
      EXPECT_EQ(kq->mgr->user_frame(f), want) << f;
    }
  }
  SETUP s;
  s.sof_to_rbf = iota(64);
  s.sof_to_rbf[5] = SOF_TO_RBF_INVALID;
  s.sof_to_rbf[6] = SOF_TO_RBF_SKIP_CONV_EDCRC;
  s.sof_to_rbf[7] = SOF_TO_RBF_SKIP_CONV_PB3;
  s.sof_to_rbf[9] = 64;  // past the frame
  auto kq = make_kq(s);
  for (DWORD b : {4u, 5u, 6u, 7u}) put(kq->image, 64 + b);
  ASSERT_TRUE(kq->process());
  EXPECT_EQ(kq->mgr->user_frame(1), (std::vector<BYTE>{0x10, 0, 0, 0, 0, 0, 0, 0}));
  put(kq->image, 64 + 9);
  EXPECT_FATAL_AT(kq->process(), "rbf_index < m_member.bs_frame_bits", "tavex_cram_common");
}

// ---------------------------------------------------------------------------
// What must hold
// ---------------------------------------------------------------------------

TEST(KqCramChecks, DeviceDataAndImagesThatBreakTheFlowAreInternalErrors) {
  struct CASE {
    const char* what;
    std::function<void(SETUP&)> setup;
    std::function<void(KQ&)> act;  // null: init fails
    std::string error;
  };
  auto row_with = [](std::vector<DWORD> bits, DWORD info = 0, DWORD real = 0xFFFFFFFFu) {
    return ROW{info, std::move(bits), real};
  };
  auto run = [](KQ& kq) { kq.process(); };
  const std::vector<CASE> cases = {
      {"not the KQ flow", [](SETUP& s) { s.algo = 2; }, nullptr,
       "m_member.algo == TAVEX_CRAM_KQ_FLOW"},
      {"three DRAs",
       [](SETUP& s) {
         s.dras = {8, 8, 8};
       },
       nullptr, "m_member.dras_count == 2"},
      {"a field of another flow",
       [](SETUP& s) { s.params[NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS] = {0}; }, nullptr,
       "m_member.sof_include_edcrc_bits == TAVEX_INVALID_DWORD"},
      {"no phantomless map", [](SETUP& s) { s.phantomless_map = false; }, nullptr,
       "m_member.phantomless_map.size() == m_member.image_frame_count"},
      {"no flash lanes",
       [](SETUP& s) {
         s.dras = {0, 8};
       },
       nullptr, "m_flash_dr_segment > 0"},
      {"first map entry past the rows",
       [](SETUP& s) {
         s.bs_to_sof = {4, 1, 2, 3};
       },
       nullptr, "m_member.bs_frame_to_sof_frame_map[0] < m_member.image_frame_count"},
      {"a frame map that visits a row twice",
       [](SETUP& s) {
         s.bs_to_sof = {0, 1, 1, 3};
       },
       nullptr,
       "m_member.bs_frame_to_sof_frame_map[index] < m_member.image_frame_count && "
       "!visited[m_member.bs_frame_to_sof_frame_map[index]]"},
      {"12 lanes",
       [](SETUP& s) {
         s.dras = {8, 12};
       },
       run, "dr_segment == 4 || dr_segment == 8 || dr_segment == 16 || dr_segment == 32"},
      {"a user bit where the bit map is clear",
       [&](SETUP& s) {
         s.rows[2] = row_with({0, 1, 2, 4});
       },
       [](KQ& kq) {
         kq.set(2, 3);
         kq.process();
       },
       "!bit_set"},
      {"fewer mapped bits than real ones",
       [&](SETUP& s) {
         s.rows[0] = row_with({1, 2, 3, 4}, 0, 5);
       },
       run, "real_bit_detection == real_bit"},
      {"more mapped bits than the lanes hold",
       [&](SETUP& s) {
         s.rows[0] = row_with({1, 2, 3, 4, 5, 6}, 0, 5);
       },
       run,
       "current_segment < segment_count && segment_index >= 0 && segment_index < "
       "max_segment_length && segment_detection < segment_length"},
      {"a row without real bits", [&](SETUP& s) { s.rows[1] = row_with({}); }, run,
       "segment_length > 0 && segment_count > 0 && ((segment_count % 4) == 0)"},
      {"a length past the header's 8 bits",
       [&](SETUP& s) { s.rows[3] = row_with({0}, 0, 254 * 32 + 1); }, run,
       "(core_words + 1) <= 0xFF"},
      {"8-bit words with 16 lanes past the core",
       [&](SETUP& s) {
         s.width = 8;
         s.dras = {4, 16};
         s.rows[0] = row_with(iota(20));
       },
       run, "core_bit < core_words * m_member.config_data_width"},
      {"partial run before any process", [](SETUP&) {},
       [](KQ& kq) { kq.block->partial_process(0, 0); }, "m_user_sof_data != NULL"},
      {"range past the frames", [](SETUP&) {},
       [](KQ& kq) {
         kq.process();
         kq.block->partial_process(3, 4);
       },
       "start_frame <= end_frame && end_frame < final_frame_count"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s;
    c.setup(s);
    s.init = false;
    auto kq = make_kq(s);
    if (!c.act) {
      EXPECT_FATAL_AT(kq->block->init_frame_mgr(), c.error, "tavex_kq_cram_frame_mgr");
      continue;
    }
    ASSERT_TRUE(kq->block->init_frame_mgr());
    EXPECT_FATAL_AT(c.act(*kq), c.error, "tavex_kq_cram_frame_mgr");
  }
}

TEST(KqCramChecks, ManagerNeedsItsBlockConfigurationAndDeviceData) {
  TAVEX_KQ_CRAM_FRAME_MGR mgr;
  EXPECT_FATAL(mgr.init(), "block != NULL");
  EXPECT_FATAL(mgr.process(nullptr, nullptr), "block != NULL");
  TAVEX_DBLOCK bare;
  mgr.set_block(&bare);
  EXPECT_EQ(mgr.get_block(), &bare);
  EXPECT_FATAL(mgr.init(), "config != NULL");
  TAVEX_GEN gen;
  TAVEX_DBLOCK block(NPCF_BLOCK_CRAM, &gen);
  mgr.set_block(&block);
  EXPECT_FATAL(mgr.init(), "device_pcf != NULL");
}

}  // namespace
