// Legacy CRAM frames: the opcode header, the core through the SOF-to-RBF
// map, the EDCRC word against an MSB-first CRC over slices assembled in the
// test, LUTRAM clearing worked by hand, S4 pair codes, the CRC-16's reach,
// and the checks on device data.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cram_fixture.h"
#include "tavex_legacy_cram_frame_mgr.h"

namespace {

using cram_test::bit;
using cram_test::CRAM_BLOCK;
using cram_test::iota;
using cram_test::put;

constexpr DWORD kPoly = 0xF4ACFB13u;
constexpr DWORD kSkip = 0xFFFFFFFEu;  // SOF bit not converted

// Width 8: eight slices of P32 = 6 bits less their DRA, after P31 = 3 bits,
// so a SOF frame has 3 + 48 - 9 = 42 bits; bitstream frames have 48.
struct SETUP {
  DWORD width = 8;
  DWORD frames = 4;
  DWORD p31 = 3;
  DWORD p32 = 6;
  std::vector<DWORD> dras{1, 0, 2, 0, 3, 1, 0, 2};
  DWORD sof_bits = 0;              // 0: P31 + the slices
  DWORD bs_bits = 48;              // width of RBF_TO_SOF_MAP
  std::vector<DWORD> sof_to_rbf;   // empty: bits below P31 skipped, the others in place
  DWORD s4_bits = 0;               // width of S4_SOF_TO_RBF_MAP; 0: four per pair after P31
  DWORD bs_s4_bits = 88;           // width of S4_RBF_TO_SOF_MAP
  std::vector<DWORD> s4_map;       // empty: identity
  std::vector<DWORD> lutram_info;  // empty: 255 (no LUTRAM) everywhere
  std::vector<DWORD> mram_frames;
  std::vector<DWORD> lutram_cols{0}, lutram_rows{0};
  // Odd-bit flip, blocks, block bits, gap, row size, column and row offsets.
  std::map<DWORD, std::vector<DWORD>> params = {{NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP, {0}},
                                                {NPCF_PARAMETER_LUTRAM_BLOCK_COUNT, {1}},
                                                {NPCF_PARAMETER_LUTRAM_BLOCK_BITS, {1}},
                                                {NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET, {0}},
                                                {NPCF_PARAMETER_LUTRAM_ROW_SIZE, {1}},
                                                {NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET, {0}},
                                                {NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET, {0}},
                                                {NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, {1}},
                                                {NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, {1}}};
  std::vector<DWORD> drop;  // parameters or arguments to leave out (by type, args negated)
  DWORD algo = 2;
  DWORD header_words = 1;
  DWORD trailer_words = 1;
  bool init = true;

  DWORD frame_bits() const {
    if (sof_bits != 0) return sof_bits;
    DWORD n = p31;
    for (DWORD d : dras) n += p32 - d;
    return n;
  }
};

// Arguments are left out through SETUP::drop by their negated type.
DWORD arg_drop(DWORD type) { return 0x80000000u | type; }

struct LEGACY : CRAM_BLOCK {
  using CRAM_BLOCK::CRAM_BLOCK;
  TAVEX_LEGACY_CRAM_FRAME_MGR* mgr = nullptr;
  DWORD sof_bits = 0;

  void set(DWORD frame, DWORD b, bool v = true) { put(image, uint64_t{frame} * sof_bits + b, v); }
  bool process() { return block->process(false); }
  // A fresh S4 entry for SOF frame `sof`; its first bit list is list 0.
  S4_SII* s4_entry(DWORD sof) { return device.set_s4_entry(1, sof, std::make_unique<S4_SII>()); }
};

std::unique_ptr<LEGACY> make_legacy(const SETUP& s) {
  auto lg =
      std::make_unique<LEGACY>(NPCF_FRAME_LEGACY_CRAM, s.width, s.header_words, s.trailer_words);
  const DWORD bits = s.frame_bits();
  lg->sof_bits = bits;
  auto dropped = [&](DWORD key) { return std::count(s.drop.begin(), s.drop.end(), key) != 0; };
  auto param = [&](DWORD type, const std::vector<DWORD>& values) {
    if (!dropped(type)) lg->param(type, values);
  };
  auto arg = [&](DWORD type, DWORD width, std::vector<DWORD> values,
                 NPCF_ARG::ELEMENT element = NPCF_ARG::U32) {
    if (!dropped(arg_drop(type))) lg->arg(type, width, std::move(values), element);
  };
  param(NPCF_PARAMETER_CRAM_ALGO, {s.algo});
  param(NPCF_PARAMETER_CRAM_FRAME_COUNT, {s.frames});
  param(NPCF_PARAMETER_CRAM_BIT_COUNT, {bits});
  param(NPCF_PARAMETER_DRAS, s.dras);
  param(NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS, {s.p31});
  param(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, {s.p32});
  for (const auto& [type, values] : s.params) param(type, values);

  arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, s.frames, iota(s.frames));
  arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, s.frames, iota(s.frames));
  std::vector<DWORD> sof_to_rbf = s.sof_to_rbf;
  if (sof_to_rbf.empty()) {
    for (DWORD b = 0; b < bits; ++b) sof_to_rbf.push_back(b < s.p31 ? kSkip : b);
  }
  std::vector<DWORD> rbf_to_sof(s.bs_bits, 0xFFFFFFFFu);
  for (DWORD b = 0; b < bits; ++b)
    if (sof_to_rbf[b] < s.bs_bits) rbf_to_sof[sof_to_rbf[b]] = b;
  arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, bits, sof_to_rbf);
  arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, s.bs_bits, rbf_to_sof);
  const DWORD s4_bits = s.s4_bits != 0 ? s.s4_bits : s.p31 + 4 * ((bits - s.p31 + 1) / 2);
  arg(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP, s4_bits, s.s4_map.empty() ? iota(s4_bits) : s.s4_map);
  arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP, s.bs_s4_bits, iota(s.bs_s4_bits));
  const DWORD frame_bytes = (s.frames + 7) / 8;
  arg(NPCF_ARGUMENT_DRA_S4_INFO, frame_bytes, std::vector<DWORD>(frame_bytes, 0), NPCF_ARG::U8);
  std::vector<DWORD> mram(frame_bytes, 0);
  for (DWORD f : s.mram_frames) mram[f / 8] |= 1u << (f % 8);
  arg(NPCF_ARGUMENT_MRAM_INFO, frame_bytes, mram, NPCF_ARG::U8);
  arg(NPCF_ARGUMENT_LUTRAM_INFO, s.frames,
      s.lutram_info.empty() ? std::vector<DWORD>(s.frames, 255) : s.lutram_info, NPCF_ARG::U8);
  lg->device.set_simplified_lutram(s.lutram_cols, s.lutram_rows);
  lg->device.make_s4_list(1, s.frames);
  for (DWORD type = NPCF_INSTRUCTION_FIRST_FRAME; type <= NPCF_INSTRUCTION_DEFAULT_S4_FRAME; ++type)
    lg->instruction(type, 0xA0 + type);
  lg->set_image(uint64_t{s.frames} * bits);

  lg->mgr = new TAVEX_LEGACY_CRAM_FRAME_MGR();
  lg->block->test_set_frame_mgr(lg->mgr);
  lg->mgr->test_set_device_info(&lg->device);
  if (s.init) {
    EXPECT_TRUE(lg->block->init_frame_mgr());
  }
  return lg;
}

// The reference: an MSB-first CRC-32, bit by bit, from 1, no final XOR.
DWORD msb_crc(const std::vector<bool>& bits) {
  DWORD crc = 1;
  for (bool b : bits) crc = (crc << 1) ^ ((b != ((crc >> 31) != 0)) ? kPoly : 0);
  return crc;
}

// One slice of the EDCRC input: `zeros` zero bits, then SOF bits first..
// first + count - 1.
struct SLICE {
  DWORD zeros, first, count;
};

std::vector<bool> assemble(const std::vector<BYTE>& frame, const std::vector<SLICE>& slices) {
  std::vector<bool> bits;
  for (const SLICE& s : slices) {
    bits.insert(bits.end(), s.zeros, false);
    for (DWORD b = s.first; b < s.first + s.count; ++b) bits.push_back(bit(frame, b));
  }
  return bits;
}

// The default layout, slices from DRA 7 down to DRA 0.
const std::vector<SLICE> kSlices = {{2, 3, 4},  {0, 7, 6},  {1, 13, 5}, {3, 18, 3},
                                    {0, 21, 6}, {2, 27, 4}, {0, 31, 6}, {1, 37, 5}};

std::vector<BYTE> sof_frame(const LEGACY& lg, DWORD frame) {
  std::vector<BYTE> out((lg.sof_bits + 7) / 8, 0);
  for (DWORD b = 0; b < lg.sof_bits; ++b)
    if (bit(lg.image, uint64_t{frame} * lg.sof_bits + b)) put(out, b);
  return out;
}

// Word 0 of a frame's error-detection segment, as far as the segment holds it.
DWORD edcrc_of(const LEGACY& lg, DWORD frame) {
  const std::vector<BYTE> segment = lg.segment(frame, TAVEX_SEGMENT_EDCRC);
  DWORD word = 0;
  for (size_t k = 0; k < segment.size() && k < 4; ++k) word |= DWORD{segment[k]} << (8 * k);
  return word;
}

// ---------------------------------------------------------------------------
// Core, EDCRC word and CRC-16
// ---------------------------------------------------------------------------

TEST(LegacyCramFrame, EdcrcIsAnMsbFirstCrcOverTheAssembledSlices) {
  SETUP s;
  s.width = 32;
  s.p31 = 3;
  s.p32 = 6;
  s.dras = std::vector<DWORD>(32, 0);
  // Width 32 needs 32 DRAs; keep the 8-bit layout's slices in DRAs 7..0
  // and make the others whole.
  const std::vector<DWORD> low = {1, 0, 2, 0, 3, 1, 0, 2};
  std::copy(low.begin(), low.end(), s.dras.begin());
  s.bs_bits = 224;
  s.bs_s4_bits = 448;
  auto lg = make_legacy(s);
  ASSERT_EQ(lg->sof_bits, 3u + 24 * 6 + 39);
  for (DWORD b = 0; b < lg->sof_bits; b += 1 + b % 3) lg->set(1, b);
  ASSERT_TRUE(lg->process());
  std::vector<SLICE> slices;
  for (DWORD k = 31; k >= 8; --k) slices.push_back({0, 3 + (31 - k) * 6, 6});
  for (const SLICE& sl : kSlices) slices.push_back({sl.zeros, sl.first + 144, sl.count});
  EXPECT_EQ(edcrc_of(*lg, 1), msb_crc(assemble(sof_frame(*lg, 1), slices)));
  EXPECT_EQ(edcrc_of(*lg, 0), msb_crc(std::vector<bool>(32 * 6, false)));
}

// The 8-bit layout by hand: the core carries the converted bits, the
// one-byte segments keep the low bytes.
TEST(LegacyCramFrame, EightBitFrameMatchesItsHandLayout) {
  SETUP s;
  s.sof_to_rbf.assign(42, kSkip);
  for (DWORD b = 3; b < 42; ++b) s.sof_to_rbf[b] = 47 - (b - 3);  // reversed into the frame
  auto lg = make_legacy(s);
  ASSERT_EQ(lg->sof_bits, 42u);
  lg->block->set_random_filler(0x1234);
  for (DWORD b : {0u, 3u, 4u, 10u, 20u, 41u}) lg->set(2, b);
  ASSERT_TRUE(lg->process());
  ASSERT_EQ(lg->frames(), 4u);
  const std::vector<BYTE> frame = sof_frame(*lg, 2);
  const DWORD edcrc = msb_crc(assemble(frame, kSlices));
  // An 8-bit segment keeps the EDCRC's low byte.
  EXPECT_EQ(lg->segment(2, TAVEX_SEGMENT_EDCRC), std::vector<BYTE>{static_cast<BYTE>(edcrc)});
  std::vector<BYTE> core(6, 0);
  for (DWORD b : {3u, 4u, 10u, 20u, 41u}) put(core, 47 - (b - 3));
  EXPECT_EQ(lg->segment(2, TAVEX_SEGMENT_CORE), core);
  EXPECT_EQ(lg->segment(2, TAVEX_SEGMENT_HEADER), std::vector<BYTE>{0xA9});
  // An 8-bit trailer holds the filler's low byte; the CRC-16 is cut off.
  EXPECT_EQ(lg->segment(2, TAVEX_SEGMENT_TRAILER), std::vector<BYTE>{0x34});
  EXPECT_EQ(lg->bytes(2).size(), 1u + 6 + 1 + 1);
}

// With two header words the second is zero and left out of the CRC-16, which
// covers header word 0, the core, the error-detection segment and the filler.
TEST(LegacyCramFrame, CrcCoversOnlyHeaderWordZero) {
  SETUP s;
  s.width = 32;
  s.dras = std::vector<DWORD>(32, 4);
  s.p31 = 5;
  s.p32 = 100;
  s.bs_bits = 32 * 97;
  s.bs_s4_bits = 32 * 194;
  s.header_words = 2;
  s.trailer_words = 2;
  auto lg = make_legacy(s);
  // 32 slices of 96 bits after P31, each behind 4 zero bits.
  ASSERT_EQ(lg->sof_bits, 5u + 32 * 96);
  lg->block->set_random_filler(0xBEEF);
  for (DWORD b = 0; b < lg->sof_bits; b += 7) lg->set(0, b);
  ASSERT_TRUE(lg->process());
  std::vector<SLICE> slices;
  for (DWORD k = 0; k < 32; ++k) slices.push_back({4, 5 + 96 * k, 96});
  const DWORD edcrc = msb_crc(assemble(sof_frame(*lg, 0), slices));
  const std::vector<BYTE> header = lg->segment(0, TAVEX_SEGMENT_HEADER);
  const std::vector<BYTE> core = lg->segment(0, TAVEX_SEGMENT_CORE);
  const std::vector<BYTE> edcrc_segment = lg->segment(0, TAVEX_SEGMENT_EDCRC);
  ASSERT_EQ(header.size(), 8u);
  EXPECT_EQ(read_u32_le(header.data()), 0xA7u) << "first frame";
  EXPECT_EQ(read_u32_le(header.data() + 4), 0u);
  ASSERT_EQ(edcrc_segment.size(), 8u);
  EXPECT_EQ(read_u32_le(edcrc_segment.data()), edcrc);
  EXPECT_EQ(read_u32_le(edcrc_segment.data() + 4), 0u);
  std::vector<BYTE> covered = header;
  covered.resize(4);
  covered.insert(covered.end(), core.begin(), core.end());
  covered.insert(covered.end(), edcrc_segment.begin(), edcrc_segment.end());
  covered.insert(covered.end(), {0xEF, 0xBE});
  const WORD crc = tavex_test::modbus_crc(covered);
  EXPECT_EQ(lg->segment(0, TAVEX_SEGMENT_TRAILER),
            (std::vector<BYTE>{0xEF, 0xBE, static_cast<BYTE>(crc), static_cast<BYTE>(crc >> 8)}));
  // The core carries SOF bit b at bit b, the skipped first P31 bits aside.
  for (DWORD b = 0; b < lg->sof_bits; ++b) EXPECT_EQ(bit(core, b), b >= 5 && b % 7 == 0) << b;
}

// Opcodes by place in the range and by S4, segments by S4, memory frames and
// trailer words.
TEST(LegacyCramFrame, OpcodesAndSegmentsFollowTheRangeAndTheFrameKind) {
  SETUP s;
  s.mram_frames = {1};
  auto lg = make_legacy(s);
  lg->s4_entry(2)->add_list();
  for (DWORD f = 0; f < 4; ++f) lg->set(f, 12);
  ASSERT_TRUE(lg->process());
  const BYTE opcodes[] = {0xA7, 0xA9, 0xAC, 0xA8};
  const DWORD cores[] = {6, 6, 11, 6};
  for (DWORD f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(lg->segment(f, TAVEX_SEGMENT_HEADER), std::vector<BYTE>{opcodes[f]});
    EXPECT_EQ(lg->segment(f, TAVEX_SEGMENT_CORE).size(), cores[f]);
    // Memory and S4 frames keep a zero error-detection segment.
    const bool edcrc = f == 0 || f == 3;
    const DWORD want = edcrc ? msb_crc(assemble(sof_frame(*lg, f), kSlices)) & 0xFF : 0;
    EXPECT_EQ(lg->segment(f, TAVEX_SEGMENT_EDCRC), std::vector<BYTE>{static_cast<BYTE>(want)});
  }
  // A range of one frame takes the first-frame opcode; S4 frames their own.
  EXPECT_TRUE(lg->block->partial_process(3, 3));
  EXPECT_TRUE(lg->block->partial_process(2, 2));
  EXPECT_EQ(lg->segment(4, TAVEX_SEGMENT_HEADER), std::vector<BYTE>{0xA7});
  EXPECT_EQ(lg->segment(5, TAVEX_SEGMENT_HEADER), std::vector<BYTE>{0xAA});

  // Without trailer words there is no error-detection segment; an absent
  // instruction leaves the opcode all ones.
  s.trailer_words = 0;
  s.mram_frames.clear();
  auto bare = make_legacy(s);
  ASSERT_TRUE(bare->process());
  EXPECT_EQ(bare->block->get_frame_at(0)->find_segment(TAVEX_SEGMENT_EDCRC), nullptr);
  EXPECT_EQ(bare->bytes(1).size(), 1u + 6 + 1);
}

TEST(LegacyCramFrame, RangeTakesOverrideAndHostEntries) {
  SETUP s;
  s.frames = 6;
  auto lg = make_legacy(s);
  lg->block->overwrite_frame_count(5);
  lg->options().first_frame[NPCF_BLOCK_CRAM] = 2;
  ASSERT_TRUE(lg->process());
  ASSERT_EQ(lg->frames(), 3u);
  EXPECT_EQ(lg->segment(0, TAVEX_SEGMENT_HEADER), std::vector<BYTE>{0xA7});
  EXPECT_EQ(lg->segment(2, TAVEX_SEGMENT_HEADER), std::vector<BYTE>{0xA8});
}

// ---------------------------------------------------------------------------
// LUTRAM clearing
// ---------------------------------------------------------------------------

// SOF frame 1 is LUTRAM column 0, which the column list puts at 2; with the
// column offset 1 its enable bits lie in SOF frame 3, at the row offset 5
// plus each row's offset (rows 0 and 20). A row walks two blocks of three
// bits with a gap of two. Row 0 is enabled and clears bits 0-2 and 5-7; row
// 20 is not, so only the odd-bit flip clears its bits 21, 22, 26 and 27.
TEST(LegacyCramLutram, ClearingWorkedByHand) {
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    SETUP s;
    s.lutram_info = {255, 0, 255, 255};
    s.lutram_cols = {2};
    s.lutram_rows = {0, 20};
    s.params[NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP] = {flip ? 1u : 0u};
    s.params[NPCF_PARAMETER_LUTRAM_BLOCK_COUNT] = {2};
    s.params[NPCF_PARAMETER_LUTRAM_BLOCK_BITS] = {3};
    s.params[NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET] = {2};
    s.params[NPCF_PARAMETER_LUTRAM_ROW_SIZE] = {8};
    s.params[NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET] = {1};
    s.params[NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET] = {5};
    auto lg = make_legacy(s);
    for (DWORD b = 0; b < 42; ++b) lg->set(1, b);
    lg->set(3, 5);  // row 0 enabled; bit 25 (row 20) stays clear
    ASSERT_TRUE(lg->process());
    std::vector<BYTE> cleared = sof_frame(*lg, 1);
    for (DWORD b : {0u, 1u, 2u, 5u, 6u, 7u}) put(cleared, b, false);
    if (flip) {
      for (DWORD b : {21u, 22u, 26u, 27u}) put(cleared, b, false);
    }
    EXPECT_EQ(edcrc_of(*lg, 1) & 0xFF, msb_crc(assemble(cleared, kSlices)) & 0xFF);
    EXPECT_NE(msb_crc(assemble(cleared, kSlices)), msb_crc(assemble(sof_frame(*lg, 1), kSlices)));
    // The core still carries every bit.
    EXPECT_EQ(lg->segment(1, TAVEX_SEGMENT_CORE),
              (std::vector<BYTE>{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}));
  }
}

// ---------------------------------------------------------------------------
// S4 frames
// ---------------------------------------------------------------------------

// After P31 = 3 each pair of SOF bits (o, o + 1) gives a nibble at S4 map
// positions 3 + 4q ..: pairs 00, 01, 10, 11 code 0, 4, 8, 12; a single set
// bit with an S2 bit of its own takes the code of its first set source item.
// Only the entry's first list counts: a second one would refine bit 11 to 9.
TEST(LegacyCramS4, PairCodesAndOneRefinement) {
  SETUP s;
  auto lg = make_legacy(s);
  S4_SII* entry = lg->s4_entry(2);
  entry->add_list();
  entry->add_bit(0, 6)->add_source(0, 30, false, 1);  // source clear: the code stays 4
  S4_SII_BIT* refined = entry->add_bit(0, 11);
  refined->add_source(0, 4, false, 3);  // clear
  refined->add_source(3, 8, true, 6);   // set: 1 + 2 + 4 x (6 & 3) = 11
  entry->add_list();
  entry->add_bit(1, 11)->add_source(3, 8, false, 2);  // set: 1 + 0 + 4 x 2 = 9
  lg->set(3, 8);
  lg->set(2, 6);  // pair q = 1 (5, 6): second bit only, 4
  lg->set(2, 7);  // q = 2 (7, 8): first only, 8
  lg->set(2, 9);  // q = 3 (9, 10): both, 12
  lg->set(2, 10);
  lg->set(2, 11);  // q = 4 (11, 12): refined to 11
  lg->set(2, 41);  // q = 19 (41, past the frame): first only, 8
  lg->set(2, 1);   // below P31: not carried
  ASSERT_TRUE(lg->process());
  std::vector<BYTE> core(11, 0);
  for (DWORD b : {9u, 14u, 17u, 18u, 19u, 20u, 22u, 82u}) put(core, b);
  EXPECT_EQ(lg->segment(2, TAVEX_SEGMENT_CORE), core);
  EXPECT_EQ(lg->segment(2, TAVEX_SEGMENT_EDCRC), std::vector<BYTE>{0});
}

// ---------------------------------------------------------------------------
// What must hold
// ---------------------------------------------------------------------------

TEST(LegacyCramChecks, DeviceDataThatBreaksTheFlowIsAnInternalError) {
  struct CASE {
    const char* what;
    std::function<void(SETUP&)> setup;
    std::function<void(LEGACY&)> act;  // null: init fails
    std::string error;
  };
  auto run = [](LEGACY& lg) { lg.process(); };
  auto lutram = [](SETUP& s) {
    s.lutram_info = {0, 255, 255, 255};
    s.lutram_cols = {1};
    s.lutram_rows = {0};
  };
  const std::vector<CASE> cases = {
      {"not the legacy flow", [](SETUP& s) { s.algo = 1; }, nullptr,
       "m_member.algo == TAVEX_CRAM_LEGACY_FLOW"},
      {"no S4 maps",
       [](SETUP& s) {
         s.drop = {arg_drop(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP),
                   arg_drop(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP)};
       },
       nullptr,
       "m_member.s4_sof_to_rbf_map != NULL && m_member.image_s4_frame_bits != "
       "TAVEX_INVALID_DWORD"},
      {"no S4 DRA information", [](SETUP& s) { s.drop = {arg_drop(NPCF_ARGUMENT_DRA_S4_INFO)}; },
       nullptr, "m_member.dra_s4_info != NULL"},
      {"no P31", [](SETUP& s) { s.drop = {NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS}; }, nullptr,
       "m_member.sof_include_edcrc_bits != TAVEX_INVALID_DWORD"},
      {"255 LUTRAM columns", [](SETUP& s) { s.lutram_cols.assign(255, 0); }, nullptr,
       "m_lutram_simplified_col.size() < 255"},
      {"fewer DRAs than the width", [](SETUP& s) { s.dras.pop_back(); }, run,
       "m_member.dras_count == m_member.config_data_width"},
      {"bitstream frames not whole words", [](SETUP& s) { s.bs_bits = 44; }, run,
       "(m_member.bs_frame_bits % m_member.config_data_width) == 0"},
      {"a map target past the core",
       [](SETUP& s) {
         s.sof_to_rbf = iota(42);
         s.sof_to_rbf[10] = 48;
       },
       run, "dest < core_data_bit_size"},
      {"no header word", [](SETUP& s) { s.header_words = 0; }, run, "frame_info->header_words > 0"},
      // Width 8, P31 0, P32 4, DRAs 5, 3, 0, 4...: the slice of DRA 0 would be
      // 4 - 5 bits, wrapping to a width that still sums to the frame's 4 bits.
      {"a slice that wraps",
       [](SETUP& s) {
         s.p31 = 0;
         s.p32 = 4;
         s.dras = {5, 3, 0, 4, 4, 4, 4, 4};
         s.sof_bits = 4;
         s.bs_bits = 8;
         s.bs_s4_bits = 8;
       },
       run, "m_member.dras[k] <= m_member.parallel_frame_size"},
      {"slices that miss the frame's end", [](SETUP& s) { s.sof_bits = 44; }, run,
       "offset == m_member.image_frame_bits && (calculated_size == "
       "(m_member.parallel_frame_size * m_member.config_data_width))"},
      {"LUTRAM information past the columns",
       [&](SETUP& s) {
         lutram(s);
         s.lutram_info[0] = 1;
       },
       run, "m_member.lutram_info[sof_frame_no] < BYTE(m_lutram_simplified_col.size())"},
      {"no LUTRAM rows",
       [&](SETUP& s) {
         lutram(s);
         s.lutram_rows.clear();
       },
       run, "m_lutram_simplified_col.size() > 0 && m_lutram_simplified_row.size() > 0"},
      {"an enable frame past the image",
       [&](SETUP& s) {
         lutram(s);
         s.params[NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET] = {3};
       },
       run, "lutram_frame < m_member.image_frame_count"},
      {"an enable bit past the frame",
       [&](SETUP& s) {
         lutram(s);
         s.params[NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET] = {48};
       },
       run, "lutram_bit < m_sof_bytes * 8"},
      {"a cleared bit past the frame",
       [&](SETUP& s) {
         lutram(s);
         s.lutram_rows = {45};
         s.params[NPCF_PARAMETER_LUTRAM_BLOCK_BITS] = {4};
         s.params[NPCF_PARAMETER_LUTRAM_ROW_SIZE] = {4};
       },
       run, "lutram_bit < m_sof_bytes * 8"},
      {"a row of the wrong size",
       [&](SETUP& s) {
         lutram(s);
         s.params[NPCF_PARAMETER_LUTRAM_ROW_SIZE] = {2};
       },
       run, "total_lutram_row == m_member.lutram_row_size"},
      {"an S4 entry without lists", [](SETUP&) {},
       [](LEGACY& lg) {
         lg.s4_entry(1)->clear_lists();
         lg.process();
       },
       "s2_bits_list != NULL"},
      {"an S4 entry with a null first list", [](SETUP&) {},
       [](LEGACY& lg) {
         lg.s4_entry(1)->add_list(true);
         lg.process();
       },
       "s2_bit_list != NULL"},
      {"an S4 map narrower than the pairs", [](SETUP& s) { s.s4_bits = 50; },
       [](LEGACY& lg) {
         lg.s4_entry(1)->add_list();
         lg.process();
       },
       "s4_index < m_member.image_s4_frame_bits"},
      {"an S4 map target past the core",
       [](SETUP& s) {
         s.s4_map = iota(83);
         s.s4_map[40] = 88;
       },
       [](LEGACY& lg) {
         lg.s4_entry(1)->add_list();
         lg.process();
       },
       "dest < core_data_bit_size"},
      {"an S4 source outside the image", [](SETUP&) {},
       [](LEGACY& lg) {
         S4_SII* entry = lg.s4_entry(1);
         entry->add_list();
         entry->add_bit(0, 7)->add_source(4, 0, false, 0);
         lg.set(1, 7);
         lg.process();
       },
       "s4_si_frame < m_member.image_frame_count && s4_si_bit < m_member.image_frame_bits"},
      {"a partial run before any process", [](SETUP&) {},
       [](LEGACY& lg) { lg.block->partial_process(0, 0); }, "m_user_sof_data != NULL"},
      {"a range past the frames", [](SETUP&) {},
       [](LEGACY& lg) {
         lg.process();
         lg.block->partial_process(2, 4);
       },
       "start_frame <= end_frame && end_frame < m_member.bs_frame_count"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s;
    c.setup(s);
    s.init = false;
    auto lg = make_legacy(s);
    if (!c.act) {
      EXPECT_FATAL_AT(lg->block->init_frame_mgr(), c.error, "tavex_legacy_cram_frame_mgr");
      continue;
    }
    ASSERT_TRUE(lg->block->init_frame_mgr());
    EXPECT_FATAL_AT(c.act(*lg), c.error, "tavex_legacy_cram_frame_mgr");
  }
}

// The S2 entry of a frame must hold a first list.
TEST(LegacyCramChecks, S4EntryWithAnEmptyListOfListsIsOutOfRange) {
  auto lg = make_legacy(SETUP());
  lg->s4_entry(0)->ensure_lists();
  EXPECT_FATAL(lg->process(), "invalid vector subscript");
}

}  // namespace
