// The option-bit pad: its length by either rule worked by hand, its one
// frame of 0xFF bytes, and the operations it refuses.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cram_fixture.h"
#include "tavex_dyn_pad_frame_mgr.h"
#include "tavex_sblock.h"

namespace {

using cram_test::frame_info;
using cram_test::OLDER_BLOCKS;

struct SETUP {
  DWORD width = 32;
  DWORD padding_words = 0;  // non-zero: the CRAM-frame rule
  DWORD header_words = 4;   // H of the size-instruction rule
  DWORD frame_mode = 0;
  // Size-instruction rule: the sizes of "CRAM" and "ERAM" (no block when
  // absent) and the opcodes of the two size instructions (none when absent).
  int cram_bytes = 10, eram_bytes = 6;
  int cram_opcode = 0, eram_opcode = 0;
  bool other_instruction = true;  // a further instruction of opcode 0, never counted
  // CRAM-frame rule: P32, P35 and the CRAM block's header, trailer and
  // padding words; the option-bit block's words (with a CRC word).
  DWORD cram_words[5] = {12, 2, 1, 1, 0};
  int ob_words = 8;
};

struct PAD : OLDER_BLOCKS {
  using OLDER_BLOCKS::OLDER_BLOCKS;
  TAVEX_DBLOCK* block = nullptr;
};

// A data block of `type` holding one frame of `bytes` bytes.
TAVEX_DBLOCK* sized_block(PAD& x, DWORD type, DWORD bytes) {
  TAVEX_DBLOCK* b = x.data_block(type, frame_info(NPCF_FRAME_YV_ESRAM_BBUS, 0, 0));
  auto* frame = new TAVEX_FRAME();
  frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, bytes, true));
  b->add_frame(frame);
  return b;
}

std::unique_ptr<PAD> make_pad(const SETUP& s) {
  auto x = std::make_unique<PAD>(s.width);
  if (s.padding_words != 0) {
    FRAME_INFO info = frame_info(NPCF_FRAME_LEGACY_CRAM, s.cram_words[2], s.cram_words[3]);
    info.padding_words = s.cram_words[4];
    TAVEX_DBLOCK* cram = x->data_block(NPCF_BLOCK_CRAM, info);
    x->param(cram, NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, {s.cram_words[0]});
    x->param(cram, NPCF_PARAMETER_CRAM_RBF_PADDING, {s.cram_words[1]});
  } else {
    if (s.cram_bytes >= 0) sized_block(*x, NPCF_BLOCK_CRAM, static_cast<DWORD>(s.cram_bytes));
    if (s.eram_bytes >= 0) sized_block(*x, NPCF_BLOCK_ERAM, static_cast<DWORD>(s.eram_bytes));
  }
  if (s.ob_words >= 0) {
    auto* ob = new TAVEX_SBLOCK(NPCF_BLOCK_OPTION_BITS, true, static_cast<DWORD>(s.ob_words), false,
                                x->gen.get());
    x->gen->test_add_block(ob, NPCF_BLOCK_OPTION_BITS);
  }
  FRAME_INFO info = frame_info(NPCF_FRAME_DYN_OB_PAD, s.header_words, 0);
  info.padding_words = s.padding_words;
  info.frame_mode = s.frame_mode;
  x->block = x->data_block(NPCF_BLOCK_DYN_OB_PAD, info);
  if (s.cram_opcode >= 0)
    x->instruction(x->block, NPCF_INSTRUCTION_CRAM_SIZE, static_cast<DWORD>(s.cram_opcode));
  if (s.eram_opcode >= 0)
    x->instruction(x->block, NPCF_INSTRUCTION_ERAM_SIZE, static_cast<DWORD>(s.eram_opcode));
  if (s.other_instruction) x->instruction(x->block, NPCF_INSTRUCTION_WRITE_LAST_FRAME, 0);
  EXPECT_TRUE(x->block->init_frame_mgr());
  return x;
}

TEST(DynObPad, PadLengthByEitherRule) {
  struct CASE {
    const char* what;
    SETUP setup;
    DWORD pad;
  };
  std::vector<CASE> cases;
  auto add = [&](const char* what, auto edit, DWORD pad) {
    SETUP s;
    edit(s);
    cases.push_back({what, s, pad});
  };
  add(
      "sizes 10 + 6 = 16 with H = 4: a whole H", [](SETUP&) {}, 4);
  add(
      "the same plus frame mode 3", [](SETUP& s) { s.frame_mode = 3; }, 7);
  add(
      "sum 17: up to 20", [](SETUP& s) { s.cram_bytes = 11; }, 3);
  add(
      "CRAM size instruction of opcode 0x10: not counted", [](SETUP& s) { s.cram_opcode = 0x10; },
      2);
  add(
      "no ERAM size instruction", [](SETUP& s) { s.eram_opcode = -1; }, 2);
  add(
      "no ERAM block", [](SETUP& s) { s.eram_bytes = -1; }, 2);
  add(
      "no size instruction at all", [](SETUP& s) { s.cram_opcode = s.eram_opcode = -1; }, 4);
  add(
      "H = 0: the frame mode alone",
      [](SETUP& s) {
        s.header_words = 0;
        s.frame_mode = 9;
      },
      9);
  add(
      "H = 0 and frame mode 0: an empty pad", [](SETUP& s) { s.header_words = 0; }, 0);
  // 4 x (12 + 2 + 1 + 1 + 0) = 64 bytes less the option bits' 8 words and
  // CRC word, less one word.
  add(
      "CRAM-frame rule", [](SETUP& s) { s.padding_words = 1; }, 64 - 36 - 4);
  add(
      "CRAM-frame rule filled exactly",
      [](SETUP& s) {
        s.padding_words = 1;
        s.ob_words = 14;
      },
      0);
  add(
      "CRAM-frame rule at width 8",
      [](SETUP& s) {
        s.padding_words = 1;
        s.width = 8;
        s.ob_words = 2;
      },
      16 - 12 - 1);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    auto x = make_pad(c.setup);
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(x->block->process(false));
      ASSERT_EQ(x->block->get_number_of_frames(), 1u);
      const TAVEX_FRAME* frame = x->block->get_frame_at(0);
      ASSERT_EQ(frame->m_segments.size(), 1u);
      const TAVEX_FRAME_SEGMENT* core = frame->find_segment(TAVEX_SEGMENT_CORE);
      ASSERT_NE(core, nullptr);
      EXPECT_EQ(std::vector<BYTE>(core->data(), core->data() + core->size()),
                std::vector<BYTE>(c.pad, 0xFF));
      EXPECT_EQ(x->block->get_block_size(), c.pad);
    }
    EXPECT_EQ(x->block->get_number_of_potential_frames(), 1u);
  }
}

// An empty pad is still a frame, which the dump shows by its label line.
TEST(DynObPad, EmptyPadDumpsItsLabel) {
  SETUP s;
  s.header_words = 0;
  auto x = make_pad(s);
  ASSERT_TRUE(x->block->process(false));
  std::ostringstream text;
  x->block->dump_frames(text, TAVEX_OUTPUT_HEX_TEXT);
  EXPECT_EQ(text.str(), "\t// DYN_OB_PAD - Index 0 - 0 Bytes\n");
}

TEST(DynObPad, RefusesWhatItCannotDo) {
  auto x = make_pad(SETUP());
  EXPECT_FATAL_AT(x->block->partial_process(0, 0), "Should not be called",
                  "tavex_dyn_pad_frame_mgr");
  EXPECT_FATAL(x->block->set_random_filler(1), "Should not be called");
  EXPECT_FATAL(x->block->overwrite_frame_count(2), "Should not be called");

  struct BAD {
    const char* what;
    SETUP setup;
    std::string error;
  };
  std::vector<BAD> cases;
  SETUP s;
  s.padding_words = 1;
  s.ob_words = 15;
  cases.push_back({"option bits past the CRAM frame", s,
                   "cram_frame_bytes >= ob_block_size + config_width_bytes && pad_len <= "
                   "0xFFFFFFFF"});
  s.ob_words = -1;
  cases.push_back({"no option-bit block", s, "ob_block != NULL"});
  for (const BAD& c : cases) {
    SCOPED_TRACE(c.what);
    auto y = make_pad(c.setup);
    EXPECT_FATAL(y->block->process(false), c.error);
  }
  {
    // The CRAM-frame rule needs a CRAM data block.
    auto y = std::make_unique<PAD>(32);
    FRAME_INFO info = frame_info(NPCF_FRAME_DYN_OB_PAD, 4, 0);
    info.padding_words = 1;
    y->block = y->data_block(NPCF_BLOCK_DYN_OB_PAD, info);
    EXPECT_FATAL(y->block->process(false), "cram_block != NULL");
  }
  TAVEX_DYN_OB_PAD_FRAME_MGR bare;
  EXPECT_FATAL(bare.init(), "block != NULL");
  EXPECT_FATAL(bare.process(nullptr, nullptr), "block != NULL");
  TAVEX_DBLOCK unconfigured;
  bare.set_block(&unconfigured);
  EXPECT_FATAL(bare.init(), "config != NULL");
}

}  // namespace
