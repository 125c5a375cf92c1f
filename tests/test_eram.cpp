// Classic ERAM frames: the rows rebuilt from the cores through the frame map,
// headers and trailers against the reference CRC-16, the opcodes and the
// closing frames over the frame ranges, the size checks and the device-data
// checks.
#include <memory>
#include <string>
#include <vector>

#include "cram_fixture.h"
#include "tavex_eram_frame_mgr.h"
#include "tavex_mgr_param.h"

namespace {

using cram_test::bit;
using cram_test::frame_info;
using cram_test::OLDER_BLOCKS;
using cram_test::put;
using tavex_test::le32;

constexpr WORD kFiller = 0x5AC3;
constexpr DWORD kFirst = 0x2C907, kLast = 0x3F783, kDefault = 0x368C1;
constexpr DWORD kNone = 0xFFFFFFFFu;

struct SETUP {
  DWORD width = 32;
  DWORD rows = 6;
  DWORD cols = 120;
  std::vector<DWORD> spare = {2, 2};               // ERAM_SPARE_ROWS ranges; empty: none
  std::vector<DWORD> bs_to_sof = {4, 0, 3, 5, 1};  // the rows of the bitstream frames
  std::vector<DWORD> sof_to_bs;                    // empty: the inverse of bs_to_sof
  bool reverse_order = true;                       // ERAM_REVERSE_SOF_FRAME_ORDER present
  int done_pad = 1;                                // CONFIG_DONE's pad words
  bool done = true;
};

struct ERAM : OLDER_BLOCKS {
  using OLDER_BLOCKS::OLDER_BLOCKS;
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> image;
  DWORD cols = 0;

  bool user(DWORD row, DWORD col) const { return bit(image, uint64_t{row} * cols + col); }
  std::vector<BYTE> bytes(DWORD frame) const {
    std::vector<BYTE> out(block->get_frame_size(frame));
    block->get_frame_data(frame, out.data());
    return out;
  }
  TAVEX_MGR_PARAM& options() { return *gen->get_mgr_param(); }
};

std::unique_ptr<ERAM> make_eram(const SETUP& s, bool init = true) {
  auto x = std::make_unique<ERAM>(s.width);
  x->cols = s.cols;
  x->block = x->data_block(NPCF_BLOCK_ERAM, frame_info(NPCF_FRAME_ERAM, 2, 1));
  x->param(x->block, NPCF_PARAMETER_ERAM_ROW_COUNT, {s.rows});
  x->param(x->block, NPCF_PARAMETER_ERAM_COL_COUNT, {s.cols});
  if (s.reverse_order) x->param(x->block, NPCF_PARAMETER_ERAM_REVERSE_SOF_FRAME_ORDER, {1});
  if (!s.spare.empty()) x->arg(x->block, NPCF_ARGUMENT_ERAM_SPARE_ROWS, 2, s.spare);
  const DWORD frames = static_cast<DWORD>(s.bs_to_sof.size());
  x->arg(x->block, NPCF_ARGUMENT_ERAM_BS_FRAME_TO_SOF_FRAME_MAP, frames, s.bs_to_sof);
  std::vector<DWORD> sof_to_bs(s.rows, kNone);
  for (DWORD a = 0; a < frames; ++a)
    if (s.bs_to_sof[a] < s.rows) sof_to_bs[s.bs_to_sof[a]] = a;
  if (!s.sof_to_bs.empty()) sof_to_bs = s.sof_to_bs;
  x->arg(x->block, NPCF_ARGUMENT_ERAM_SOF_FRAME_TO_BS_FRAME_MAP, s.rows, sof_to_bs);
  // Two core words of 0xFF bytes, the pad words of 0x00 bytes.
  if (s.done) x->instruction(x->block, NPCF_INSTRUCTION_CONFIG_DONE, 0x45, 0, 2, 0, s.done_pad, 1);
  x->image.assign((uint64_t{s.rows} * s.cols + 7) / 8, 0);
  uint32_t state = 0x7531;
  for (uint64_t n = 0; n < uint64_t{s.rows} * s.cols; ++n) {
    state = state * 1103515245u + 12345u;
    put(x->image, n, (state >> 16) % 3 == 0);
  }
  x->block->set_data(TAVEX_BLOCK_DATA_ERAM, x->image.data(), s.rows * s.cols, nullptr);
  x->block->set_random_filler(kFiller);
  if (init) {
    EXPECT_TRUE(x->block->init_frame_mgr());
  }
  return x;
}

std::vector<BYTE> le_bytes(DWORD value, size_t count) {
  std::vector<BYTE> out;
  for (size_t k = 0; k < count; ++k) out.push_back(k < 4 ? static_cast<BYTE>(value >> (8 * k)) : 0);
  return out;
}

// The closing frames as the device takes them, worked by hand: the closing
// word and 20 zero words; CONFIG_DONE's opcode, two words of 0xFF, the
// filler and the CRC-16 of what precedes it, one zero pad word.
std::vector<BYTE> closing_frames() {
  std::vector<BYTE> out = le_bytes(0x18A8B, 4);
  out.insert(out.end(), 80, 0x00);
  std::vector<BYTE> done = le_bytes(0x45, 4);
  done.insert(done.end(), 8, 0xFF);
  done.insert(done.end(), {0xC3, 0x5A});
  const WORD crc = tavex_test::modbus_crc(done);
  done.insert(done.end(), {static_cast<BYTE>(crc), static_cast<BYTE>(crc >> 8)});
  done.insert(done.end(), 4, 0x00);
  out.insert(out.end(), done.begin(), done.end());
  return out;
}

// Every frame's row comes back from its core through the frame map; the
// core's bits past the columns are 0; the CRC-16 covers header, core and
// filler. A narrow word clips the header words and the trailer.
TEST(EramFrames, RowsComeBackFromTheCoresThroughTheFrameMap) {
  struct CASE {
    DWORD width, cols, core_bytes;
  };
  for (const CASE& c : {CASE{32, 120, 16}, CASE{8, 40, 5}}) {
    SCOPED_TRACE(c.width);
    SETUP s;
    s.width = c.width;
    s.cols = c.cols;
    auto x = make_eram(s);
    auto* mgr = dynamic_cast<TAVEX_ERAM_FRAME_MGR*>(x->block->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->core_size(), c.core_bytes);
    EXPECT_EQ(x->block->get_number_of_potential_frames(), 5u);
    x->options().insert_end_instructions = 0;
    ASSERT_TRUE(x->block->process(false));
    ASSERT_EQ(x->block->get_number_of_frames(), 5u);
    const DWORD b = c.width / 8;
    for (DWORD a = 0; a < 5; ++a) {
      SCOPED_TRACE(a);
      const std::vector<BYTE> f = x->bytes(a);
      ASSERT_EQ(f.size(), 2 * b + c.core_bytes + b);
      const std::vector<BYTE> core(f.begin() + 2 * b, f.end() - b);
      for (DWORD k = 0; k < c.core_bytes * 8; ++k)
        EXPECT_EQ(bit(core, k), k < c.cols && x->user(s.bs_to_sof[a], k)) << k;
      const DWORD opcode = a == 0 ? kFirst : a == 4 ? kLast : kDefault;
      if (b == 4) {
        EXPECT_EQ(le32(f, 0), opcode);
        EXPECT_EQ(le32(f, 4), c.core_bytes / 4);
        std::vector<BYTE> covered(f.begin(), f.end() - 4);
        covered.insert(covered.end(), {0xC3, 0x5A});
        EXPECT_EQ(le32(f, f.size() - 4), kFiller | DWORD{tavex_test::modbus_crc(covered)} << 16);
      } else {
        // Word 1 (5 core words) first, then word 0 over both bytes.
        EXPECT_EQ(f[0], opcode & 0xFF);
        EXPECT_EQ(f[1], (opcode >> 8) & 0xFF);
        EXPECT_EQ(f.back(), 0xC3);
      }
    }
  }
}

// Opcodes go by the frame index against the default last; the closing
// frames follow the last frame built.
TEST(EramFrames, OpcodesAndClosingFramesOverTheRange) {
  struct CASE {
    const char* what;
    std::vector<DWORD> bs_to_sof;
    DWORD override, host_first, host_last;
    bool partial;  // partial_process(1, 2) instead of process
    BYTE insert_end, eram_end;
    std::vector<DWORD> opcodes;  // of the frames built, in order
    bool closing;
  };
  const std::vector<DWORD> four = {0, 1, 2, 3};
  const CASE cases[] = {
      {"four frames",
       four,
       0,
       kNone,
       kNone,
       false,
       1,
       1,
       {kFirst, kDefault, kDefault, kLast},
       true},
      {"one frame: first wins", {0}, 0, kNone, kNone, false, 1, 1, {kFirst}, true},
      {"last_frame 2", four, 0, kNone, 2, false, 1, 1, {kFirst, kDefault, kDefault}, true},
      {"first_frame 1", four, 0, 1, kNone, false, 1, 1, {kDefault, kDefault, kLast}, true},
      {"partial 1..2", four, 0, kNone, kNone, true, 1, 1, {kDefault, kDefault}, true},
      {"override 2", four, 2, kNone, kNone, false, 1, 1, {kFirst, kLast}, true},
      {"override past the frames",
       four,
       9,
       kNone,
       kNone,
       false,
       1,
       1,
       {kFirst, kDefault, kDefault, kLast},
       true},
      {"no end instructions",
       four,
       0,
       kNone,
       kNone,
       false,
       0,
       1,
       {kFirst, kDefault, kDefault, kLast},
       false},
      {"no ERAM end instructions",
       four,
       0,
       kNone,
       kNone,
       false,
       1,
       0,
       {kFirst, kDefault, kDefault, kLast},
       false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SETUP s;
    s.rows = static_cast<DWORD>(c.bs_to_sof.size());
    s.spare.clear();
    s.bs_to_sof = c.bs_to_sof;
    auto x = make_eram(s);
    x->block->overwrite_frame_count(c.override);
    x->options().first_frame[NPCF_BLOCK_ERAM] = c.host_first;
    x->options().last_frame[NPCF_BLOCK_ERAM] = c.host_last;
    x->options().insert_end_instructions = c.insert_end;
    x->options().eram_end_instructions = c.eram_end;
    ASSERT_TRUE(c.partial ? x->block->partial_process(1, 2) : x->block->process(false));
    ASSERT_EQ(x->block->get_number_of_frames(), c.opcodes.size());
    const DWORD frame_bytes = 4 * (2 + 4 + 1);
    for (DWORD i = 0; i < c.opcodes.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<BYTE> f = x->bytes(i);
      EXPECT_EQ(le32(f, 0), c.opcodes[i]);
      const bool closes = c.closing && i + 1 == c.opcodes.size();
      if (!closes) {
        EXPECT_EQ(f.size(), frame_bytes);
        continue;
      }
      ASSERT_EQ(f.size(), frame_bytes + closing_frames().size());
      EXPECT_EQ(std::vector<BYTE>(f.begin() + frame_bytes, f.end()), closing_frames());
    }
  }
}

// A user image of another size stops the run with false and keeps the
// frames; without an image (the size still right) there are no frames.
TEST(EramFrames, WrongImageSizeReturnsFalseAndKeepsTheFrames) {
  SETUP s;
  auto x = make_eram(s);
  ASSERT_TRUE(x->block->process(false));
  ASSERT_EQ(x->block->get_number_of_frames(), 5u);
  const std::vector<BYTE> last = x->bytes(4);
  for (DWORD bits : {s.rows * s.cols - 1, 0u}) {
    SCOPED_TRACE(bits);
    x->block->set_data(TAVEX_BLOCK_DATA_ERAM, x->image.data(), bits, nullptr);
    EXPECT_FALSE(x->block->process(false));
    EXPECT_FALSE(x->block->partial_process(0, 4));
    ASSERT_EQ(x->block->get_number_of_frames(), 5u);
    EXPECT_EQ(x->bytes(4), last);
  }
  x->block->set_data(TAVEX_BLOCK_DATA_ERAM, nullptr, s.rows * s.cols, nullptr);
  EXPECT_TRUE(x->block->process(false));
  EXPECT_EQ(x->block->get_number_of_frames(), 0u);
  EXPECT_TRUE(x->block->partial_process(0, 4));
  EXPECT_EQ(x->block->get_number_of_frames(), 0u);
  EXPECT_FALSE(x->block->partial_process(0, 5));
}

TEST(EramFrames, DeviceDataAndInstructionChecks) {
  struct BAD {
    const char* what;
    SETUP setup;
    std::string error;
  };
  std::vector<BAD> cases;
  {
    SETUP s;
    s.rows = 0;
    cases.push_back({"no rows", s, "m_rows > 0"});
  }
  {
    SETUP s;
    s.cols = 100;
    cases.push_back(
        {"columns not whole blocks", s, "m_cols > 0 && (m_cols % ERAM_BLOCK_WIDTH == 0)"});
  }
  {
    SETUP s;
    s.reverse_order = false;
    cases.push_back({"no reverse-order parameter", s, "p != nullptr"});
  }
  {
    SETUP s;
    s.spare.clear();
    cases.push_back({"a frame map one short of the rows", s,
                     "arg_width == m_total_frames && uint_arg_list.size() == 1"});
  }
  for (const BAD& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = make_eram(c.setup, false);
    EXPECT_FATAL(x->block->init_frame_mgr(), c.error);
  }
  {
    auto x = make_eram(SETUP(), false);
    x->gen->test_set_config_width(0);
    EXPECT_FATAL(x->block->init_frame_mgr(), "config_data_width > 0");
  }
  // The frame map and its inverse must agree, and name rows of the array.
  struct MAPS {
    std::vector<DWORD> bs_to_sof, sof_to_bs;
  };
  for (const MAPS& m : {MAPS{{4, 0, 3, 5, 1}, {1, 4, kNone, 2, 3, 3}}, MAPS{{6, 0, 3, 5, 1}, {}}}) {
    SETUP s;
    s.bs_to_sof = m.bs_to_sof;
    s.sof_to_bs = m.sof_to_bs;
    auto x = make_eram(s);
    EXPECT_FATAL(x->block->process(false),
                 "sof_index < m_rows && m_sof_frame_to_bs_frame_map[sof_index] == index");
  }
  {
    SETUP s;
    s.done_pad = -1;
    auto x = make_eram(s);
    EXPECT_FATAL(x->block->process(false), "pad_words < 0x80000000");
    s.done = false;
    auto y = make_eram(s);
    EXPECT_FATAL(y->block->process(false), "instruction != NULL");
    y->options().eram_end_instructions = 0;
    EXPECT_TRUE(y->block->process(false));
  }
  TAVEX_ERAM_FRAME_MGR bare;
  EXPECT_FATAL(bare.init(), "block != NULL");
  EXPECT_FATAL(bare.process(nullptr, nullptr), "block != NULL");
  TAVEX_DBLOCK unconfigured;
  bare.set_block(&unconfigured);
  EXPECT_FATAL(bare.init(), "config != NULL");
}

}  // namespace
