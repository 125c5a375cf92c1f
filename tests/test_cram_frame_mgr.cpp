// JX CRAM frames: set-up and timing results, frame layout, instruction
// frames, the EDCRC and column EDCRCs, LUTRAM handling, traced bits, S4
// re-lay and the option overrides.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_cram_frame_mgr.h"
#include "tavex_dblock.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace {

// Two stamp words: make_jx gives them to the device record, and every traced-bit list begins with
// them. A list whose first word is kStamp0 + 1 is ignored (ListsThatDoNotFitAreIgnored).
constexpr DWORD kStamp0 = 0x5EED0004;
constexpr DWORD kStamp1 = 0x00020001;
// Marks a map entry with no counterpart. It fills the reverse maps that make_jx builds, and it
// stands for a SOF bit that has no error-detection position.
constexpr DWORD kNone = 0xFFFFFFFFu;

// Consecutive values from start, e.g. iota(3, 5) = {5, 6, 7}. It serves as the identity map for
// frames, bits and address lines, and as the default DRA order.
std::vector<DWORD> iota(DWORD n, DWORD start = 0) {
  std::vector<DWORD> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = start + i;
  return v;
}

// Bits are numbered LSB first within each byte: bit n is bit n % 8 of byte n / 8, so bit 9 is bit
// 1 of byte 1. This is the order in which the core bytes are checked.
bool get_bit(const BYTE* data, uint64_t n) { return (data[n / 8] >> (n % 8)) & 1; }
// Sets or clears a single bit in the same LSB-first order as get_bit. It builds both the SOF image
// and the expected core and error-detection images.
void put_bit(BYTE* data, uint64_t n, bool v) {
  if (v) {
    data[n / 8] |= static_cast<BYTE>(1u << (n % 8));
  } else {
    data[n / 8] &= static_cast<BYTE>(~(1u << (n % 8)));
  }
}

// One argument that a SETUP replaces or adds: its width, values and element type. make_jx copies
// all three over the defaults it would otherwise use.
struct ARG_ROWS {
  DWORD width;
  std::vector<DWORD> values;
  // Arguments that hold bytes, such as the DRA and LUTRAM tables, use NPCF_ARG::U8 instead.
  NPCF_ARG::ELEMENT element = NPCF_ARG::U32;
};

// Device data of one JX CRAM block. Bitstream frames are `dras` words per
// slot times the DRA count, 32 bits a word; the SOF frame is the bitstream
// frame without its EDCRC word, and SOF bit b lands on frame bit
// sof_bits - 1 - b unless a test gives its own map.
struct SETUP {
  // SOF frame count. With the identity bs_to_sof default it is also the number of bitstream frames
  // built.
  DWORD frames = 4;
  DWORD lines_per_row = 0;  // 0: one LUTRAM row of all frames
  // Words per DRA, one entry per DRA. frame_bits uses dras[0] for every slot, so the default {4}
  // gives a 128-bit frame and a 96-bit SOF frame.
  std::vector<DWORD> dras{4};
  std::vector<DWORD> dras_order;    // empty: 0, 1, ...
  DWORD sof_bits = 0;               // 0: frame bits - 32
  std::vector<DWORD> sof_to_rbf;    // empty: reversed
  std::vector<DWORD> sof_to_edcrc;  // empty: identity
  std::vector<DWORD> bs_to_sof;     // empty: identity
  // Start bits of the LUTRAM data lines. The cases treat each line as 16 bits wide, e.g. a line at
  // 8 covers bits 8-23.
  std::vector<DWORD> datalines{8};
  std::vector<DWORD> remap;        // empty: identity
  std::vector<DWORD> dra_s4_info;  // empty: all 0
  // Header words of FRAME_INFO. The default 3 gives the 12-byte head of
  // SerialisedFrameMatchesBytesWorkedByHand: opcode, a fixed second word and the DRA word.
  DWORD header_words = 3;
  std::map<DWORD, std::vector<DWORD>> params;  // further parameters
  std::map<DWORD, ARG_ROWS> args;              // replaced or further arguments
  std::vector<DWORD> drop_args;                // arguments to leave out
  // When false, make_jx adds no option-bits block, and init stops on "ob_block != NULL".
  bool option_block = true;
  // Packed into ob_dyn as 16-bit fields in key order. The values feed the timing example, and
  // NWB_CNT through ADDEN_LOW make up the 1 + 2 + 3 + 4 of the write-last pad count 28.
  std::map<DWORD, DWORD> options = {
      {NPCF_OB_DATA_CFG_WRITE_NWB_CNT, 1}, {NPCF_OB_DATA_CFG_WRITE_ADDEN_HIGH, 2},
      {NPCF_OB_DATA_CFG_WRITE_WB_CNT, 3},  {NPCF_OB_DATA_CFG_WRITE_ADDEN_LOW, 4},
      {NPCF_OB_DATA_N_EDCRC_COLUMNS, 3},   {NPCF_OB_DATA_USR_READ_7, 5},
      {NPCF_OB_DATA_USR_READ_13, 2},       {NPCF_OB_DATA_USR_WRITE_16, 4},
      {NPCF_OB_DATA_USR_R2W_10, 0},        {NPCF_OB_DATA_USR_W2R_9, 1}};
  // Instruction type -> {opcode, pad words}.
  std::map<DWORD, std::pair<DWORD, int>> instructions = {
      {NPCF_INSTRUCTION_ASSERT_ARIN, {0x104, 0}},
      {NPCF_INSTRUCTION_CLEAR_AR, {0x105, 0}},
      {NPCF_INSTRUCTION_SKIP_DOWN, {0x106, -1}},
      {NPCF_INSTRUCTION_FIRST_FRAME, {0xA7, 0}},
      {NPCF_INSTRUCTION_LAST_FRAME, {0xA8, 0}},
      {NPCF_INSTRUCTION_DEFAULT_FRAME, {0xA9, 0}},
      {NPCF_INSTRUCTION_FIRST_S4_FRAME, {0xAA, 0}},
      {NPCF_INSTRUCTION_LAST_S4_FRAME, {0xAB, 0}},
      {NPCF_INSTRUCTION_DEFAULT_S4_FRAME, {0xAC, 0}},
      {NPCF_INSTRUCTION_WRITE_LAST_FRAME, {0x10D, -1}},
      {NPCF_INSTRUCTION_CONFIG_DONE, {0x10E, 0}}};
  // When false, init_frame_mgr is left to the case itself, so a failing init can be expected.
  bool init = true;

  // dras[0] words × 32 bits × DRA count. The default gives 4 × 32 × 1 = 128; {16, 16, 8} gives
  // 1536, not the 1280 that summing the sizes would give.
  DWORD frame_bits() const { return dras[0] * 32 * static_cast<DWORD>(dras.size()); }
  // The default drops one 32-bit word, the EDCRC word: 128 − 32 = 96.
  DWORD sof_frame_bits() const { return sof_bits != 0 ? sof_bits : frame_bits() - 32; }
};

// One generator that holds an option-bits block and a CRAM block, plus the manager and the SOF
// image. The instruction records are owned here, while the block keeps only their pointers.
struct JX {
  // make_jx fills this device record with parameters and arguments and hands it to the manager
  // before init.
  NPCF_DEVICE_INFO device{NPCF_DEVICE_ASH1, kStamp0, kStamp1};
  // Option-bit data read by the option block. Some cases change its type or reset its list
  // afterwards so that init fails on them.
  NPCF_DYN_DATA ob_dyn{NPCF_DYN_DATA_OPTION_BITS, 0, 0, 256};
  std::vector<std::unique_ptr<NPCF_INSTRUCTION>> instructions;
  std::unique_ptr<TAVEX_GEN> gen = std::make_unique<TAVEX_GEN>();
  TAVEX_DBLOCK* block = nullptr;
  TAVEX_CRAM_FRAME_MGR* mgr = nullptr;
  // The SOF image, frames × sof_bits bits packed LSB first. Cases set bits here after make_jx, and
  // the next process picks them up.
  std::vector<BYTE> image;
  // Bits per SOF frame. set uses it as the stride from one frame to the next.
  DWORD sof_bits = 0;
  std::vector<DWORD> sof_to_rbf;
  std::vector<DWORD> sof_to_edcrc;

  TAVEX_MGR_PARAM& param() { return *gen->get_mgr_param(); }
  TAVEX_MGR_TALKBACK& talkback() { return *gen->get_mgr_talkback(); }
  // SOF frame f, bit b is image bit f × sof_bits + b. For example, frame 1 bit 10 with 96-bit
  // frames is image bit 106.
  void set(DWORD frame, DWORD bit, bool v = true) {
    put_bit(image.data(), uint64_t{frame} * sof_bits + bit, v);
  }
  // Runs the block's full process. Each call rebuilds the frames from the frame range, as
  // RunsAppendOrStartAfresh-style checks in this file show.
  bool process() { return block->process(false); }
  TAVEX_FRAME* frame(DWORD i) const { return block->get_frame_at(i); }
  // Copy of the core segment: the converted frame bits followed by the EDCRC word. With the
  // default it is 16 bytes, and the EDCRC is in bytes 12-15.
  std::vector<BYTE> core(DWORD i) const {
    const TAVEX_FRAME_SEGMENT* seg = frame(i)->find_segment(TAVEX_SEGMENT_CORE);
    return std::vector<BYTE>(seg->data(), seg->data() + seg->size());
  }
  // The whole serialised frame: header, core, filler and a two-byte CRC.
  std::vector<BYTE> bytes(DWORD i) const {
    std::vector<BYTE> out(block->get_frame_size(i));
    block->get_frame_data(i, out.data());
    return out;
  }
  // Header word, read little-endian. Word 0 is the opcode and word 2 the DRA word, as the S4 cases
  // check.
  DWORD header_word(DWORD i, DWORD word) const {
    return read_u32_le(frame(i)->find_segment(TAVEX_SEGMENT_HEADER)->data() + 4 * word);
  }
};

// The record must be complete before init reads it, so make_jx first builds the option block, the
// CRAM block and its frame info and instructions, then the parameters and arguments, a zeroed
// image and the manager with its device info. Only then does it run init, when setup.init is set.
std::unique_ptr<JX> make_jx(const SETUP& setup) {
  auto jx = std::make_unique<JX>();
  const DWORD frame_bits = setup.frame_bits();
  const DWORD sof_bits = setup.sof_frame_bits();
  const DWORD dras = static_cast<DWORD>(setup.dras.size());
  // By default there is a single LUTRAM row that spans every frame.
  const DWORD lines_per_row = setup.lines_per_row != 0 ? setup.lines_per_row : setup.frames;
  jx->sof_bits = sof_bits;
  // The 32-bit configuration width is the "32 bits a word" of frame_bits; init checks dra_bits ==
  // dras[0] × config_data_width against it.
  jx->gen->test_set_config_width(32);

  // Fields go at bits 0, 16, 32 and so on. std::map iterates in key order, so the layout follows
  // the option types, not the order in which they are listed.
  DWORD bit = 0;
  for (const auto& [type, value] : setup.options) {
    jx->ob_dyn.add_ob(type, bit, 16, value);
    bit += 16;
  }
  // The option block is the source that init reads the option values from
  // (OptionsComeFromTheOptionBitsBlock).
  if (setup.option_block) {
    auto* ob = new TAVEX_SBLOCK(NPCF_BLOCK_OPTION_BITS, true, 8, false, jx->gen.get());
    ob->set_dyn_values({&jx->ob_dyn});
    jx->gen->test_add_block(ob, NPCF_BLOCK_OPTION_BITS);
  }

  auto* block = new TAVEX_DBLOCK(NPCF_BLOCK_CRAM, jx->gen.get());
  jx->gen->test_add_block(block, NPCF_BLOCK_CRAM);
  jx->block = block;
  // Frame info with the CRAM frame type; it always has a one-word trailer.
  auto* info = new FRAME_INFO();
  info->frame_type = NPCF_FRAME_CRAM;
  info->header_words = setup.header_words;
  info->trailer_words = 1;
  block->set_frame_info(info);
  // Each record carries its opcode and pad-word count, with its other fields zero. A pad of −1 is
  // one the manager fills in itself.
  for (const auto& [type, instr] : setup.instructions) {
    jx->instructions.push_back(
        std::make_unique<NPCF_INSTRUCTION>(type, instr.first, 0, 0, 0, instr.second, 0));
    block->set_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(type), jx->instructions.back().get());
  }

  TAVEX_BLOCK_CONFIG* config = block->block_config();
  auto dropped = [&](DWORD type) {
    return std::find(setup.drop_args.begin(), setup.drop_args.end(), type) != setup.drop_args.end();
  };
  // Records which parameters make_jx builds. A setup.params entry of the same type replaces the
  // value, and only the remaining entries are added afterwards.
  std::vector<DWORD> made_params;
  auto param = [&](DWORD type, std::vector<DWORD> values) {
    made_params.push_back(type);
    const auto given = setup.params.find(type);
    if (given != setup.params.end()) values = given->second;
    config->add_param(jx->device.add_parameter(NPCF_BLOCK_CRAM, type, values));
  };
  // Dropped arguments are also recorded as made, so a setup.args entry of a dropped type is never
  // added later; dropping takes precedence.
  std::vector<DWORD> made;
  auto arg = [&](DWORD type, DWORD width, std::vector<DWORD> values,
                 NPCF_ARG::ELEMENT element = NPCF_ARG::U32) {
    made.push_back(type);
    if (dropped(type)) return;
    const auto given = setup.args.find(type);
    if (given != setup.args.end()) {
      width = given->second.width;
      values = given->second.values;
      element = given->second.element;
    }
    config->add_arg(jx->device.add_arg(NPCF_BLOCK_CRAM, type, width, std::move(values), element));
  };
  // Algorithm 0 is accepted; the case that gives 3 fails the JX-flow check.
  param(NPCF_PARAMETER_CRAM_ALGO, {0});
  param(NPCF_PARAMETER_CRAM_FRAME_COUNT, {setup.frames});
  param(NPCF_PARAMETER_CRAM_BIT_COUNT, {sof_bits});
  param(NPCF_PARAMETER_DRAS, setup.dras);
  param(NPCF_PARAMETER_DRAS_ORDER, setup.dras_order.empty() ? iota(dras) : setup.dras_order);
  for (const auto& [type, values] : setup.params) {
    if (std::find(made_params.begin(), made_params.end(), type) == made_params.end())
      param(type, values);
  }

  // bs_to_sof is inverted into sof_to_bs. Entries at or past frames are skipped, and SOF frames
  // that no bitstream frame names stay kNone.
  const std::vector<DWORD> bs_to_sof =
      setup.bs_to_sof.empty() ? iota(setup.frames) : setup.bs_to_sof;
  std::vector<DWORD> sof_to_bs(setup.frames, kNone);
  for (DWORD a = 0; a < bs_to_sof.size(); ++a)
    if (bs_to_sof[a] < setup.frames) sof_to_bs[bs_to_sof[a]] = a;
  // The SOF-to-bitstream map has one entry per SOF frame, and the reverse map is as long as
  // bs_to_sof.
  arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, setup.frames, sof_to_bs);
  arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, static_cast<DWORD>(bs_to_sof.size()),
      bs_to_sof);

  // Reversed by default: SOF bit b lands on frame bit sof_bits − 1 − b. With 96 bits, bit 0 goes
  // to 95 and bit 10 to 85.
  jx->sof_to_rbf = setup.sof_to_rbf;
  if (jx->sof_to_rbf.empty()) {
    for (DWORD b = 0; b < sof_bits; ++b) jx->sof_to_rbf.push_back(sof_bits - 1 - b);
  }
  // The inverse has frame_bits entries. Frame bits that no SOF bit reaches (96-127 by default)
  // stay kNone, and targets at or past frame_bits are left out of it.
  std::vector<DWORD> rbf_to_sof(frame_bits, kNone);
  for (DWORD b = 0; b < sof_bits; ++b)
    if (jx->sof_to_rbf[b] < frame_bits) rbf_to_sof[jx->sof_to_rbf[b]] = b;
  arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, sof_bits, jx->sof_to_rbf);
  arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, frame_bits, rbf_to_sof);

  // Identity by default; the inverse over frame_bits is built the same way as the RBF one.
  jx->sof_to_edcrc = setup.sof_to_edcrc.empty() ? iota(sof_bits) : setup.sof_to_edcrc;
  std::vector<DWORD> edcrc_to_sof(frame_bits, kNone);
  for (DWORD b = 0; b < sof_bits; ++b)
    if (jx->sof_to_edcrc[b] < frame_bits) edcrc_to_sof[jx->sof_to_edcrc[b]] = b;
  arg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP, sof_bits, jx->sof_to_edcrc);
  arg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP, frame_bits, edcrc_to_sof);

  // One zero byte per bit of a DRA. Its width must equal dras[0] × 32, which is why a width of 64
  // fails against 128 in DraGeometryMustHold.
  arg(NPCF_ARGUMENT_DRA_BIT_INFO, setup.dras[0] * 32, std::vector<DWORD>(setup.dras[0] * 32, 0),
      NPCF_ARG::U8);
  // One byte per frame, holding a DRA mask. make_s4 puts the mask in frame 1, and that frame's
  // header DRA word then ends in the same mask.
  arg(NPCF_ARGUMENT_DRA_S4_INFO, setup.frames,
      setup.dra_s4_info.empty() ? std::vector<DWORD>(setup.frames, 0) : setup.dra_s4_info,
      NPCF_ARG::U8);
  arg(NPCF_ARGUMENT_LUTRAM_DATALINES, static_cast<DWORD>(setup.datalines.size()), setup.datalines);
  // lines_per_row entries: identity by default, or the permutation the case gives.
  arg(NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES, lines_per_row,
      setup.remap.empty() ? iota(lines_per_row) : setup.remap);
  for (const auto& [type, rows] : setup.args) {
    if (std::find(made.begin(), made.end(), type) == made.end())
      arg(type, rows.width, rows.values, rows.element);
  }

  // Zeroed and rounded up to whole bytes. The bit count given to set_data must equal frame count ×
  // frame bits, which process checks.
  jx->image.assign((uint64_t{setup.frames} * sof_bits + 7) / 8, 0);
  block->set_data(TAVEX_BLOCK_DATA_CRAM, jx->image.data(), setup.frames * sof_bits, nullptr);

  // The manager is installed directly and gets its device record here; without a record, init
  // stops on "device_pcf != NULL".
  jx->mgr = new TAVEX_CRAM_FRAME_MGR();
  block->test_set_frame_mgr(jx->mgr);
  jx->mgr->test_set_device_info(&jx->device);
  // These small blocks have fewer than 51 address lines per LUTRAM row.
  jx->param().cram_lutram_info = 0;
  // Without init, process stops on the image-size check (OptionsComeFromTheOptionBitsBlock).
  if (setup.init) {
    EXPECT_TRUE(block->init_frame_mgr());
  }
  return jx;
}

// An instruction frame, reduced to its header opcode and its count of padding words.
struct SUB_FRAME {
  DWORD opcode;
  DWORD pad_words;
  bool operator==(const SUB_FRAME&) const = default;
};

// The opcode is header word 0; padding bytes / 4 gives the pad words.
std::vector<SUB_FRAME> sub_frames(const std::vector<std::unique_ptr<TAVEX_FRAME>>& frames) {
  std::vector<SUB_FRAME> out;
  for (const auto& f : frames) {
    out.push_back({read_u32_le(f->find_segment(TAVEX_SEGMENT_HEADER)->data()),
                   f->get_segment_size(TAVEX_SEGMENT_PADDING) / 4});
  }
  return out;
}

// Writes "opcode/pad " in decimal, e.g. 0x10D with 28 gives "269/28 ", so mismatches read as text.
std::string sub_text(const std::vector<SUB_FRAME>& frames) {
  std::string out;
  for (const SUB_FRAME& f : frames)
    out += std::to_string(f.opcode) + "/" + std::to_string(f.pad_words) + " ";
  return out;
}

// ---------------------------------------------------------------------------
// init: record checks, DRA words and timing results
// ---------------------------------------------------------------------------

TEST(JxCramInit, FrameTypeFiveSelectsTheManager) {
  // A CRAM frame type alone is enough for the block to supply a CRAM frame manager.
  TAVEX_GEN gen;
  auto* block = new TAVEX_DBLOCK(NPCF_BLOCK_CRAM, &gen);
  gen.test_add_block(block, NPCF_BLOCK_CRAM);
  auto* info = new FRAME_INFO();
  info->frame_type = NPCF_FRAME_CRAM;
  block->set_frame_info(info);
  block->set_random_filler(0x1234);
  auto* mgr = dynamic_cast<TAVEX_CRAM_FRAME_MGR*>(block->frame_mgr());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->get_block(), block);
  // A filler that fits in 16 bits is kept as given; 0x1BEEF is cut to 0xBEEF in
  // SerialisedFrameMatchesBytesWorkedByHand.
  EXPECT_EQ(mgr->filler(), 0x1234);
  // Nothing has given this manager a device record.
  EXPECT_FATAL(block->init_frame_mgr(), "device_pcf != NULL");

  // A manager with no block fails both init and process.
  TAVEX_CRAM_FRAME_MGR lone;
  EXPECT_FATAL(lone.init(), "block != NULL");
  EXPECT_FATAL(lone.process(nullptr, nullptr), "block != NULL");
  // A block without a configuration record fails init_frame_mgr.
  TAVEX_DBLOCK bare;
  bare.test_set_frame_mgr(new TAVEX_CRAM_FRAME_MGR());
  EXPECT_FATAL(bare.init_frame_mgr(), "config != NULL");
}

// The flag is 1 while 4 × N ≤ B − 6. For N = 3 that is 12 ≤ 17; N = 4 gives 16 ≤ 17; N = 5 gives
// 20 > 17, so 0. Without USR_READ_13 (value 2), A drops from 35 to 33 and 12 ≤ 15 still holds.
TEST(JxCramInit, TimingResultsFollowTheWorkedExample) {
  struct CASE {
    DWORD n_edcrc_columns;
    bool usr_read_13;
    DWORD a, b, frame_words;
    BYTE flag;
  };
  // B = 2 + 0 + 1 + 2 x 4 + 12 = 23; A = 4 x N + B; C = 5 + 3.
  const CASE cases[] = {{3, true, 35, 8, 4, 1},
                        {4, true, 39, 8, 4, 1},  // 16 <= 23 - 6
                        {5, true, 43, 8, 4, 0},
                        {3, false, 33, 8, 4, 1}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.a);
    SETUP setup;
    setup.options[NPCF_OB_DATA_N_EDCRC_COLUMNS] = c.n_edcrc_columns;
    if (!c.usr_read_13) setup.options.erase(NPCF_OB_DATA_USR_READ_13);
    auto jx = make_jx(setup);
    EXPECT_EQ(jx->talkback().cram_timing_a, c.a);
    EXPECT_EQ(jx->talkback().cram_timing_b, c.b);
    EXPECT_EQ(jx->talkback().cram_frame_words, c.frame_words);
    EXPECT_EQ(jx->talkback().cram_timing_flag, c.flag);
    EXPECT_EQ(jx->mgr->get_number_of_potential_frames(), 4u);
  }
}

// With order {2, 0, 1} the sizes are 16, 16 and 8. ((16 << 14) | 8) << 4 is 0x400080 and ((16 <<
// 14) | 16) << 4 is 0x400100.
TEST(JxCramInit, DraWordsPackTheFirstAndLastSizes) {
  SETUP setup;
  setup.dras = {16, 16, 8};
  setup.dras_order = {2, 0, 1};
  auto jx = make_jx(setup);
  EXPECT_EQ(jx->mgr->s4_dra_word(), ((16u << 14) | 8u) << 4);
  EXPECT_EQ(jx->mgr->dra_word(), ((16u << 14) | 16u) << 4);
  // 16 × 32 × 3: every slot is sized by dras[0], not by its own DRA.
  EXPECT_EQ(jx->mgr->member().bs_frame_bits, 1536u);
  // The default-frame opcode 0xA9 sits at index 2 of the header words.
  EXPECT_EQ(jx->mgr->member().frame_header_words[2], 0xA9u);
}

// Each edit leaves out a record that JX flow needs, or adds one it refuses. init is not run by
// make_jx here, so each case expects its own failure from init.
TEST(JxCramInit, MissingOrForeignFieldsAreInternalErrors) {
  using EDIT = std::function<void(SETUP&)>;
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) { s.params[NPCF_PARAMETER_CRAM_ALGO] = {3}; },
       "m_member.algo == TAVEX_CRAM_JX_FLOW"},
      {[](SETUP& s) {
         // Only the REV32 maps are given; init still wants the plain SOF-to-RBF map.
         s.drop_args = {NPCF_ARGUMENT_SOF_TO_RBF_MAP, NPCF_ARGUMENT_RBF_TO_SOF_MAP};
         s.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32] = {96, iota(96)};
         s.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32] = {128, iota(128)};
       },
       "m_member.sof_to_rbf_map != NULL"},
      {[](SETUP& s) {
         // S4 SOF/RBF maps are refused in JX flow.
         s.args[NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP] = {4, {0, 1, 2, 3}};
         s.args[NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP] = {4, {0, 1, 2, 3}};
       },
       "m_member.s4_sof_to_rbf_map == NULL && m_member.image_s4_frame_bits == TAVEX_INVALID_DWORD"},
      {[](SETUP& s) {
         // Nine DRAs exceed the limit of eight.
         s.dras = {1, 1, 1, 1, 1, 1, 1, 1, 1};
         s.sof_bits = 96;
       },
       "m_member.dras_count > 0 && m_member.dras_count <= 8"},
      {[](SETUP& s) { s.drop_args = {NPCF_ARGUMENT_DRA_BIT_INFO}; },
       "m_member.dra_bits != TAVEX_INVALID_DWORD"},
      {[](SETUP& s) { s.drop_args = {NPCF_ARGUMENT_DRA_S4_INFO}; }, "m_member.dra_s4_info != NULL"},
      {[](SETUP& s) { s.drop_args = {NPCF_ARGUMENT_LUTRAM_DATALINES}; },
       "m_member.lutram_datalines_count > 0"},
      {[](SETUP& s) { s.drop_args = {NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES}; },
       "m_member.addrlines_per_row > 0"},
      {[](SETUP& s) { s.drop_args = {NPCF_ARGUMENT_SOF_TO_EDCRC_MAP}; },
       "m_member.sof_to_edcrc_map != NULL"},
      {[](SETUP& s) { s.drop_args = {NPCF_ARGUMENT_EDCRC_TO_SOF_MAP}; },
       "m_member.edcrc_to_sof_map != NULL"},
      {[](SETUP& s) { s.params[NPCF_PARAMETER_SOF_IN_FRAME_SEQ] = {1}; },
       "m_member.sof_in_frame_seq == false"},
      {[](SETUP& s) { s.params[NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE] = {4}; },
       "m_member.parallel_frame_size == TAVEX_INVALID_DWORD"},
      {[](SETUP& s) {
         s.args[NPCF_ARGUMENT_LUTRAM_INFO] = {4, {0, 0, 0, 0}, NPCF_ARG::U8};
       },
       "m_member.lutram_info == NULL"},
      {[](SETUP& s) { s.params[NPCF_PARAMETER_LUTRAM_ROW_SIZE] = {4}; },
       "m_member.lutram_row_size == TAVEX_INVALID_DWORD"},
      {[](SETUP& s) { s.params[NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET] = {4}; },
       "m_member.rscnt26_bit_row_offset == TAVEX_INVALID_DWORD"},
      {[](SETUP& s) { s.options.erase(NPCF_OB_DATA_USR_READ_7); }, "found_ob || found != NULL"},
      {[](SETUP& s) { s.options.erase(NPCF_OB_DATA_N_EDCRC_COLUMNS); },
       "found_ob || found != NULL"},
      {[](SETUP& s) {
         // An 80-wide RBF-to-SOF map gives an 80-bit frame, which 32 does not divide. The EDCRC
         // map is widened to match so that only that check fails.
         s.sof_bits = 64;
         s.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP] = {80, std::vector<DWORD>(80, kNone)};
         s.args[NPCF_ARGUMENT_EDCRC_TO_SOF_MAP] = {80, std::vector<DWORD>(80, kNone)};
       },
       "(m_member.bs_frame_bits % 32) == 0"},
      // The alternative maps widen the frame past the plain RBF-to-SOF map.
      {[](SETUP& s) {
         // The REV32 map is 160 wide while the plain RBF-to-SOF map stays 128, so the plain map is
         // narrower than the frame.
         s.args[NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32] = {96, iota(96)};
         s.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32] = {160, std::vector<DWORD>(160, kNone)};
         s.args[NPCF_ARGUMENT_EDCRC_TO_SOF_MAP] = {160, std::vector<DWORD>(160, kNone)};
       },
       "m_member.rbf_to_sof_map_width >= m_member.bs_frame_bits"},
      {[](SETUP& s) { s.option_block = false; }, "ob_block != NULL"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    setup.init = false;
    edit(setup);
    auto jx = make_jx(setup);
    EXPECT_FATAL(jx->block->init_frame_mgr(), text);
  }
}

// Each error below is reached by hiding the option data from the manager: a wrong dyn-data type,
// then an empty option list.
TEST(JxCramInit, OptionsComeFromTheOptionBitsBlock) {
  SETUP setup;
  setup.init = false;
  auto jx = make_jx(setup);
  // A foreign dyn-data type leaves no option-bit data to be found.
  jx->ob_dyn.set_dyn_data_type(NPCF_DYN_DATA_CNOC_HEADER);
  EXPECT_FATAL(jx->mgr->init(), "dyn_data != NULL");
  jx->ob_dyn.set_dyn_data_type(NPCF_DYN_DATA_OPTION_BITS);
  // The option data is found, but it has no list.
  jx->ob_dyn.edit_ob_list().reset();
  EXPECT_FATAL(jx->mgr->init(), "ob_list != NULL");

  // A manager processing without init stops on the image, whose size the
  // record lacks (a data block runs init first).
  auto fresh = make_jx(setup);
  // Only init sets the image size; process on its own trips the size check.
  EXPECT_FATAL(fresh->mgr->process(fresh->block, fresh->block->block_config()),
               "m.image_bits == (m.image_frame_count * m.image_frame_bits)");
}

// ---------------------------------------------------------------------------
// Set-up of every process
// ---------------------------------------------------------------------------

TEST(JxCramSetup, DraGeometryMustHold) {
  using EDIT = std::function<void(SETUP&)>;
  // Each geometry error comes from the checks of process, not init; the file is checked as well by
  // EXPECT_FATAL_AT.
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) {
         // 16384 is 1 << 14, the shift of the DRA word's upper field, and the mask refuses it.
         s.dras = {4, 16384};
         s.sof_bits = 200;
       },
       "(m_member.dras[dra] & dra_max_mask) == 0"},
      {[](SETUP& s) {
         // Order {0, 0, 1} repeats DRA 0.
         s.dras = {4, 4, 4};
         s.dras_order = {0, 0, 1};
       },
       "m_member.dras_order[dra] < m_member.dras_count && "
       "dra_checked[m_member.dras_order[dra]] == false"},
      {[](SETUP& s) {
         // Order {0, 2} names a third DRA when there are only two.
         s.dras = {4, 4};
         s.dras_order = {0, 2};
       },
       "m_member.dras_order[dra] < m_member.dras_count && "
       "dra_checked[m_member.dras_order[dra]] == false"},
      {[](SETUP& s) {
         // 64 DRA bits do not equal 4 × 32 = 128.
         s.args[NPCF_ARGUMENT_DRA_BIT_INFO] = {64, std::vector<DWORD>(64, 0), NPCF_ARG::U8};
       },
       "m_member.dra_bits == (m_member.dras[0] * m_member.config_data_width)"},
      {[](SETUP& s) {
         // 256-wide maps give a 256-bit frame, while dra_bits × count is 128.
         s.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP] = {256, std::vector<DWORD>(256, kNone)};
         s.args[NPCF_ARGUMENT_EDCRC_TO_SOF_MAP] = {256, std::vector<DWORD>(256, kNone)};
       },
       "m_member.bs_frame_bits == m_member.dra_bits * m_member.dras_count && "
       "(m_member.bs_frame_bits % m_member.config_data_width) == 0"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    edit(setup);
    auto jx = make_jx(setup);
    // Mode 2 publishes no syndromes (EdcrcModesPublishTheirOptionSets), so the geometry check is
    // the first to fail.
    jx->param().cram_edcrc_mode = 2;
    EXPECT_FATAL_AT(jx->process(), text, "tavex_cram_frame_mgr");
  }
}

// The mask keeps only DRAs that exist, and only with S4 mode on. A limit survives only when the
// mask is kept and the limit is not past the DRA count.
TEST(JxCramSetup, FakeS4MaskNeedsS4AndExistingDras) {
  struct CASE {
    DWORD segment, limit;
    BYTE s4_mode;
    BYTE mask;
    DWORD kept_limit;
  };
  // Three DRAs make 0x7 the largest mask; 0x10 names a fourth, so mask and limit both become 0.
  const CASE cases[] = {
      {0x5, 2, 1, 0x5, 2}, {0x10, 0, 1, 0, 0},  // 0x10 names a fourth DRA of three
      {0x3, 4, 1, 0x3, 0},                      // a limit past the DRA count is ignored
      {0x3, 1, 0, 0, 0},                        // S4 off
      {0x0, 2, 1, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.segment);
    SETUP setup;
    setup.dras = {4, 4, 4};
    auto jx = make_jx(setup);
    jx->param().dra_fake_s4_segment = c.segment;
    jx->param().dra_fake_s4_limit = c.limit;
    jx->param().advanced_s4_mode = c.s4_mode;
    ASSERT_TRUE(jx->process());
    EXPECT_EQ(jx->mgr->fake_s4_segment(), c.mask);
    EXPECT_EQ(jx->mgr->fake_s4_limit(), c.kept_limit);
  }
}

// Six frames. A host first or last replaces the default only when it differs from it and keeps
// first ≤ last, and host entries take precedence over the override count. E.g. first 2 gives
// frames 2-5, so 4 frames; first 3 with last 2 drops the last, leaving frames 3-5.
TEST(JxCramSetup, FrameRangeTakesOverrideAndHostEntries) {
  struct CASE {
    DWORD override_count, host_first, host_last;
    DWORD first, count;
  };
  const CASE cases[] = {
      {0, kNone, kNone, 0, 6}, {3, kNone, kNone, 0, 3}, {6, kNone, kNone, 0, 6},
      {0, 2, kNone, 2, 4},     {0, 5, kNone, 0, 6},  // equal to the default last: ignored
      {0, 1, 3, 1, 3},         {0, 3, 2, 3, 3},      // a last below the first is ignored
      {4, 1, 3, 1, 3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.override_count << " " << c.host_first << " " << c.host_last);
    SETUP setup;
    setup.frames = 6;
    auto jx = make_jx(setup);
    // An override count of 0 leaves the frame count as it is.
    jx->block->overwrite_frame_count(c.override_count);
    jx->param().first_frame[NPCF_BLOCK_CRAM] = c.host_first;
    jx->param().last_frame[NPCF_BLOCK_CRAM] = c.host_last;
    ASSERT_TRUE(jx->process());
    // The first frame of the range gets 0xA7 even when it is not SOF frame 0.
    ASSERT_EQ(jx->block->get_number_of_frames(), c.count);
    // The first frame built carries the first-frame opcode.
    EXPECT_EQ(jx->header_word(0, 0), 0xA7u);
    EXPECT_EQ(jx->header_word(c.count - 1, 0), 0xA8u);
  }
}

// Rows of four address lines: frames 0-3 form row 0 and frames 4-7 row 1. Data lines at 8 and 40
// cover bits 8-23 and 40-55.
TEST(JxCramSetup, LutramRemapTakesDataLinesFromTheRemappedAddressLine) {
  SETUP setup;
  setup.frames = 8;  // two rows of four address lines
  setup.lines_per_row = 4;
  setup.remap = {2, 0, 3, 1};
  setup.datalines = {8, 40};
  auto jx = make_jx(setup);
  // Row 1 (frames 4-7): address line 2 (frame 6) has bits 9 and 41 on its
  // data lines and bit 0 outside them.
  jx->set(6, 9);
  jx->set(6, 41);
  jx->set(6, 0);
  jx->param().cram_edcrc_mode = 2;
  ASSERT_TRUE(jx->process());
  // Line 0 of the row takes line 2's data-line bits; line 2 takes line 3's.
  const std::vector<BYTE>& line0 = jx->mgr->user_frame(4);
  EXPECT_TRUE(get_bit(line0.data(), 9));
  EXPECT_TRUE(get_bit(line0.data(), 41));
  EXPECT_FALSE(get_bit(line0.data(), 0));
  const std::vector<BYTE>& line2 = jx->mgr->user_frame(6);
  EXPECT_FALSE(get_bit(line2.data(), 9));
  EXPECT_TRUE(get_bit(line2.data(), 0)) << "bits outside the data lines stay";
  for (DWORD f : {0u, 1u, 2u, 3u, 5u, 7u})
    EXPECT_EQ(jx->mgr->user_frame(f), std::vector<BYTE>(12, 0)) << f;
  // The frames carry the remapped bits: SOF bit 9 of SOF frame 4 at frame bit 86.
  EXPECT_TRUE(get_bit(jx->core(4).data(), 95 - 9));
  EXPECT_FALSE(get_bit(jx->core(6).data(), 95 - 9));

  // Switched off, the user bits stay where they are.
  jx->param().cram_lutram_remap = 0;
  ASSERT_TRUE(jx->process());
  EXPECT_FALSE(get_bit(jx->mgr->user_frame(4).data(), 9));
  EXPECT_TRUE(get_bit(jx->mgr->user_frame(6).data(), 9));
}

// Each case breaks one size rule of the LUTRAM tables. With cram_lutram_info 1 a row needs more
// than 50 lines, and a data line must end strictly before the frame's last bit.
TEST(JxCramSetup, LutramTablesMustFitTheFrame) {
  struct CASE {
    std::function<void(SETUP&)> edit;
    BYTE info;
    std::string text;
  };
  // Six frames do not split into rows of four; remap entry 4 is past four lines; 81 + 16 = 97
  // overruns 96 bits.
  const std::vector<CASE> cases = {
      {[](SETUP& s) {
         s.frames = 6;
         s.lines_per_row = 4;
       },
       0, "(m_member.image_frame_count % m_member.addrlines_per_row) == 0"},
      {[](SETUP& s) {
         s.remap = {0, 1, 4, 3};
       },
       0, "m_member.lutram_remap_addrlines[line] < m_member.addrlines_per_row"},
      {[](SETUP& s) { s.datalines = {81}; }, 0,
       "m_member.lutram_datalines[line] + 16 <= m_member.image_frame_bits"},
      {[](SETUP& s) {}, 1, "m_member.addrlines_per_row > 50"},
      {[](SETUP& s) {
         // With 51 lines the flag check passes, but 80 + 16 < 96 is false.
         s.frames = 51;
         s.lines_per_row = 51;
         s.datalines = {80};
       },
       1, "m_member.lutram_datalines[line] + 16 < m_member.image_frame_bits"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    SETUP setup;
    c.edit(setup);
    auto jx = make_jx(setup);
    jx->param().cram_lutram_info = c.info;
    EXPECT_FATAL(jx->process(), c.text);
  }
  // A data line that ends on the frame's last bit is fine without the flag bit.
  SETUP setup;
  // 80 + 16 = 96 ≤ 96 passes the check that applies without the flag.
  setup.datalines = {80};
  EXPECT_TRUE(make_jx(setup)->process());
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

TEST(JxCramFrame, SerialisedFrameMatchesBytesWorkedByHand) {
  // Frame 1 is 12 header bytes, 16 core bytes, a 2-byte filler and a 2-byte CRC, 32 in all. The
  // block adds three 8-byte instruction frames and the write-last frame's 28 padding words, giving
  // 4 × 32 + 3 × 8 + 28 × 4.
  SETUP setup;
  auto jx = make_jx(setup);
  // Only the low 16 bits, 0xBEEF, are kept as filler.
  jx->param().random_filler = 0x1BEEF;
  // SOF bits 0 and 10 of SOF frame 1 land on frame bits 95 and 85.
  jx->set(1, 0);
  jx->set(1, 10);
  ASSERT_TRUE(jx->process());
  ASSERT_EQ(jx->block->get_number_of_frames(), 4u);
  EXPECT_EQ(jx->mgr->filler(), 0xBEEF);

  // Core byte 10 = 0x20 is bit 85 (10 × 8 + 5), and core byte 11 = 0x80 is bit 95. The DRA word
  // ((4 << 14) | 4) << 4 is 0x100040.
  const std::vector<BYTE> expected_head = {0xA9, 0x00, 0x00, 0x00,  // default-frame opcode
                                           0xFC, 0xFF, 0xFF, 0xFF,  //
                                           0x40, 0x00, 0x10, 0x00,  // ((4 << 14) | 4) << 4
                                           0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00,  // core: frame bits 0-63
                                           0x00, 0x00, 0x20, 0x80,  // bits 85 and 95
                                           0x00, 0x00, 0x00, 0x00,  // no EDCRC
                                           0xEF, 0xBE};             // filler
  const std::vector<BYTE> bytes = jx->bytes(1);
  ASSERT_EQ(bytes.size(), expected_head.size() + 2);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.end() - 2), expected_head);
  // The CRC covers the 30 bytes before it and is stored low byte first.
  const WORD crc = tavex_test::modbus_crc(expected_head);
  EXPECT_EQ(bytes[30], crc & 0xFF);
  EXPECT_EQ(bytes[31], crc >> 8);

  // The block image is the frames back to back, instruction frames included.
  EXPECT_EQ(jx->block->get_block_size(), 4 * 32 + 3 * 8 + 28 * 4);
}

// Two header words keep the opcode and the fixed second word but drop the DRA word, so the frame
// is 8 + 16 + 2 filler + 2 CRC = 28 bytes.
TEST(JxCramFrame, NarrowHeadersKeepWhatFits) {
  SETUP setup;
  setup.header_words = 2;
  auto jx = make_jx(setup);
  jx->param().cram_edcrc_mode = 2;
  // With no instruction frames, frame 2 alone is serialised.
  jx->param().cram_start_instructions = 0;
  jx->param().cram_end_instructions = 0;
  jx->block->set_random_filler(0x0102);
  ASSERT_TRUE(jx->process());
  // The CRC covers header, core and filler, the first 26 bytes.
  const std::vector<BYTE> bytes = jx->bytes(2);
  const std::vector<BYTE> head(bytes.begin(), bytes.begin() + 8 + 16 + 2);
  EXPECT_EQ(read_u32_le(bytes.data()), 0xA9u);
  EXPECT_EQ(read_u32_le(bytes.data() + 4), 0xFFFFFFFCu);
  EXPECT_EQ(bytes.size(), 8u + 16 + 4);
  EXPECT_EQ(bytes[24], 0x02);
  EXPECT_EQ(bytes[25], 0x01);
  const WORD crc = tavex_test::modbus_crc(head);
  EXPECT_EQ(bytes[26] | (bytes[27] << 8), crc);
}

// Start instructions need both cram_start_instructions and insert_start_instructions, and end
// instructions need both end flags. CLEAR_AR is added only when ERAM is skipped and cram_clear_ar
// is set. Skip-down's pad is the first frame's index unless the record gives its own.
TEST(JxCramFrame, InstructionFramesOpenAndCloseTheRange) {
  struct CASE {
    std::string name;
    std::function<void(SETUP&)> setup;
    std::function<void(TAVEX_MGR_PARAM&)> options;
    std::vector<SUB_FRAME> pre;   // of the first frame built
    std::vector<SUB_FRAME> post;  // of the last frame built
  };
  // Pad 1 + 2 + 3 + 4 + 4 × 4 + 2 = 28. With dras {10} the same sum gives 1 + 2 + 3 + 4 + 4 × 10 +
  // 2 = 52, so the fourth term follows the DRA size.
  const SUB_FRAME arin{0x104, 0}, write_last{0x10D, 1 + 2 + 3 + 4 + 4 * 4 + 2}, clear{0x105, 0},
      done{0x10E, 0};
  const std::vector<CASE> cases = {
      {"whole range", [](SETUP&) {}, [](TAVEX_MGR_PARAM&) {}, {arin}, {write_last, done}},
      {"from frame 2",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) { p.first_frame[NPCF_BLOCK_CRAM] = 2; },
       {arin, {0x106, 2}},
       {write_last, done}},
      {"own skip pad",
       [](SETUP& s) { s.instructions[NPCF_INSTRUCTION_SKIP_DOWN].second = 7; },
       [](TAVEX_MGR_PARAM& p) { p.first_frame[NPCF_BLOCK_CRAM] = 2; },
       {arin, {0x106, 7}},
       {write_last, done}},
      {"start off",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) { p.cram_start_instructions = 0; },
       {},
       {write_last, done}},
      {"insert start off",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) { p.insert_start_instructions = 0; },
       {},
       {write_last, done}},
      {"end off",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) { p.insert_end_instructions = 0; },
       {arin},
       {}},
      {"cram end off",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) { p.cram_end_instructions = 0; },
       {arin},
       {}},
      {"clear AR",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) {
         // Needed together with cram_clear_ar; either one alone adds nothing, as the next two
         // cases show.
         p.skip_block[NPCF_BLOCK_ERAM] = 1;
         p.cram_clear_ar = 1;
       },
       {arin},
       {write_last, clear, done}},
      {"clear AR without skipped ERAM",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) { p.cram_clear_ar = 1; },
       {arin},
       {write_last, done}},
      {"ERAM skipped without clear AR",
       [](SETUP&) {},
       [](TAVEX_MGR_PARAM& p) { p.skip_block[NPCF_BLOCK_ERAM] = 1; },
       {arin},
       {write_last, done}},
      {"own write-last pad",
       [](SETUP& s) { s.instructions[NPCF_INSTRUCTION_WRITE_LAST_FRAME].second = 9; },
       [](TAVEX_MGR_PARAM&) {},
       {arin},
       {{0x10D, 9}, done}},
      {"52 pad words",
       [](SETUP& s) { s.dras = {10}; },
       [](TAVEX_MGR_PARAM&) {},
       {arin},
       {{0x10D, 52}, done}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    SETUP setup;
    c.setup(setup);
    auto jx = make_jx(setup);
    c.options(jx->param());
    ASSERT_TRUE(jx->process());
    const DWORD n = jx->block->get_number_of_frames();
    ASSERT_GT(n, 0u);
    // Instruction frames hang on the frames themselves: the first frame carries the start set and
    // the last frame the end set.
    EXPECT_EQ(sub_text(sub_frames(jx->frame(0)->m_pre_frames)), sub_text(c.pre));
    EXPECT_EQ(sub_text(sub_frames(jx->frame(n - 1)->m_post_frames)), sub_text(c.post));
    // No frame between the first and the last carries any instruction frames.
    for (DWORD i = 1; i < n; ++i) EXPECT_TRUE(jx->frame(i)->m_pre_frames.empty()) << i;
    for (DWORD i = 0; i + 1 < n; ++i) EXPECT_TRUE(jx->frame(i)->m_post_frames.empty()) << i;
  }
}

// A missing record fails, and so does a negative pad on a record the manager does not fill in. The
// write-last pad needs every option it sums.
TEST(JxCramFrame, InstructionRecordsAreChecked) {
  struct CASE {
    std::function<void(SETUP&)> edit;
    std::string text;
  };
  // ASSERT_ARIN and CONFIG_DONE keep the pad their record gives, so −1 or −3 reaches the builder
  // unchanged.
  const std::vector<CASE> cases = {
      {[](SETUP& s) { s.instructions.erase(NPCF_INSTRUCTION_ASSERT_ARIN); }, "instruction != NULL"},
      {[](SETUP& s) { s.instructions.erase(NPCF_INSTRUCTION_CONFIG_DONE); }, "instruction != NULL"},
      // A negative count that nothing replaces is refused by the builder.
      {[](SETUP& s) { s.instructions[NPCF_INSTRUCTION_ASSERT_ARIN].second = -1; },
       "pad_words < 0x80000000"},
      {[](SETUP& s) { s.instructions[NPCF_INSTRUCTION_CONFIG_DONE].second = -3; },
       "pad_words < 0x80000000"},
      {[](SETUP& s) { s.options.erase(NPCF_OB_DATA_CFG_WRITE_ADDEN_LOW); },
       "found_ob || found != NULL"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    SETUP setup;
    c.edit(setup);
    auto jx = make_jx(setup);
    EXPECT_FATAL(jx->process(), c.text);
  }

  // A record stored under another type.
  SETUP other;
  // SKIP_DOWN is erased so that make_jx owns no record under that type; the misfiled one takes the
  // slot.
  other.instructions.erase(NPCF_INSTRUCTION_SKIP_DOWN);
  auto jy = make_jx(other);
  // A CLEAR_AR record placed in the SKIP_DOWN slot.
  NPCF_INSTRUCTION misfiled(NPCF_INSTRUCTION_CLEAR_AR, 0x999);
  jy->block->set_instruction(NPCF_INSTRUCTION_SKIP_DOWN, &misfiled);
  // A first frame of 1 makes the manager use skip-down.
  jy->param().first_frame[NPCF_BLOCK_CRAM] = 1;
  EXPECT_FATAL(jy->process(), "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_SKIP_DOWN");
}

TEST(JxCramFrame, PartialProcessRangeAndState) {
  SETUP setup;
  auto jx = make_jx(setup);
  // Before any process there is no user data, so a direct call fails.
  EXPECT_FATAL(jx->block->partial_process(0, 1),
               "user_data != NULL && (m_member.dra_bits % 32) == 0");
  ASSERT_TRUE(jx->process());
  // The range must satisfy start ≤ end < bitstream frame count (4).
  EXPECT_FATAL(jx->block->partial_process(2, 1),
               "start_frame <= end_frame && end_frame < m_member.bs_frame_count");
  EXPECT_FATAL(jx->block->partial_process(0, 4),
               "start_frame <= end_frame && end_frame < m_member.bs_frame_count");
  // A direct call appends to the frames of the last process.
  ASSERT_TRUE(jx->block->partial_process(1, 2));
  // Four frames from process plus frames 1-2 appended.
  EXPECT_EQ(jx->block->get_number_of_frames(), 6u);
  // The appended run opens with ARIN (260) and skip-down (262), whose pad 1 is its start frame.
  EXPECT_EQ(sub_text(sub_frames(jx->frame(4)->m_pre_frames)), "260/0 262/1 ");

  // A manager that has never run init has no frame map.
  TAVEX_CRAM_FRAME_MGR uninitialised;
  EXPECT_FATAL(uninitialised.partial_process(jx->block, nullptr, 0, 0),
               "m_member.bs_frame_to_sof_frame_map != NULL");
}

// The given SOF-to-bitstream map replaces the one make_jx would derive. The identity bitstream map
// says bitstream frame 2 is SOF 2, but SOF 2 names 3.
TEST(JxCramFrame, FrameMapsMustAgree) {
  // SOF frame 2 claims bitstream frame 3.
  SETUP setup;
  setup.args[NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP] = {4, {0, 1, 3, 3}};
  auto jx = make_jx(setup);
  EXPECT_FATAL(jx->process(),
               "sof_index < m_member.image_frame_count && "
               "m_member.sof_frame_to_bs_frame_map[sof_index] == index");
}

// ---------------------------------------------------------------------------
// Conversion targets
// ---------------------------------------------------------------------------

TEST(JxCramConversion, TargetsMustLieInTheFrameOrBeSkipped) {
  // A SOF bit aimed at a skip value is dropped and the frame is still built. Any other target must
  // lie in the frame. An EDCRC position is checked only when column EDCRCs are on.
  struct CASE {
    DWORD rbf;    // target of SOF bit 9
    DWORD edcrc;  // its error-detection position
    BYTE columns;
    std::string text;  // empty: converted
  };
  // A row with no error text leaves a core of just the converted bit; an EDCRC of 0 is expected
  // since no LUTRAM table is on.
  const CASE cases[] = {
      {SOF_TO_RBF_SKIP_CONV_EDCRC, 9, 0, ""},
      {SOF_TO_RBF_SKIP_CONV_PB3, 9, 0, ""},
      {SOF_TO_RBF_INVALID, 9, 0, "rbf_index < m_member.bs_frame_bits"},
      {128, 9, 0, "rbf_index < m_member.bs_frame_bits"},
      {3, kNone, 1, ""},  // no column position: the column image skips it
      {3, 128, 1, "edcrc_index < m_member.bs_frame_bits"},
      {3, 128, 0, ""},  // no column image, no look-up
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rbf << " " << c.edcrc << " " << int{c.columns});
    SETUP setup;
    // The identity map makes frame bit n the target of SOF bit n.
    setup.sof_to_rbf = iota(96);
    setup.sof_to_rbf[9] = c.rbf;
    // SOF bit 3 also points at 50, so when SOF bit 9 targets frame bit 3, it is that position's
    // only source.
    setup.sof_to_rbf[3] = 50;
    setup.sof_to_edcrc = iota(96);
    setup.sof_to_edcrc[9] = c.edcrc;
    auto jx = make_jx(setup);
    // Column EDCRCs are printed on standard output; it is captured below so that nothing is
    // printed.
    jx->param().cram_column_edcrc = c.columns;
    jx->set(2, 9);
    if (!c.text.empty()) {
      EXPECT_FATAL(jx->process(), c.text);
      continue;
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(jx->process());
    testing::internal::GetCapturedStdout();
    // 128 frame bits; targets ≥ 128 (the skip values, and 128 itself) set nothing.
    std::vector<BYTE> expected(16, 0);
    if (c.rbf < 128) put_bit(expected.data(), c.rbf, true);
    EXPECT_EQ(jx->core(2), expected);
  }
}

// With conversion skipped, image bits do not reach the core. Traced bits still act: bit 20 (1 in
// the image) flips to 0 and drops out, bit 21 flips to 1 and lands at 74.
TEST(JxCramConversion, SkippedConversionKeepsOnlyTracedZerosAndTheEdcrc) {
  SETUP setup;
  auto jx = make_jx(setup);
  jx->set(1, 3);
  jx->set(1, 20);  // traced, 1 in the image
  jx->set(2, 4);
  // Frame 2's bit 4 is therefore not converted, so frame 2's core stays zero.
  jx->param().cram_skip_conversion = 1;
  // Mode 2 lists SOF frame/bit pairs: frame 1 bits 20 and 21.
  jx->param().memory_remap_mode = 2;
  jx->param().memory_remap_user_cram_data = {kStamp0, kStamp1, 1, 20, 1, 21};
  ASSERT_TRUE(jx->process());
  // Only traced bit 21 (0 in the image) lands, at frame bit 95 - 21 = 74.
  std::vector<BYTE> edcrc_image(16, 0);
  put_bit(edcrc_image.data(), 20, true);
  put_bit(edcrc_image.data(), 21, true);
  std::vector<BYTE> expected(16, 0);
  put_bit(expected.data(), 74, true);
  write_u32_le(tavex_test::edcrc_reflected(edcrc_image), expected.data() + 12);
  EXPECT_EQ(jx->core(1), expected);
  // Frame 2 has no traced bits, so its EDCRC word is 0 as well.
  EXPECT_EQ(jx->core(2), std::vector<BYTE>(16, 0));

  // Unmapped positions (frame bits 96-127) are set over the EDCRC, with S4 off.
  jx->param().cram_fill_unmapped = 1;
  // Fill-unmapped is set now; this run shows it has no effect while advanced_s4_mode is 1.
  ASSERT_TRUE(jx->process());
  EXPECT_EQ(jx->core(1), expected) << "advanced_s4_mode 1 leaves them";
  // With S4 mode 0 the unmapped frame bits 96-127, the EDCRC word's place, become all ones in
  // every frame.
  jx->param().advanced_s4_mode = 0;
  ASSERT_TRUE(jx->process());
  std::fill(expected.begin() + 12, expected.end(), 0xFF);
  EXPECT_EQ(jx->core(1), expected);
  std::vector<BYTE> plain(16, 0);
  std::fill(plain.begin() + 12, plain.end(), 0xFF);
  EXPECT_EQ(jx->core(2), plain);
}

// ---------------------------------------------------------------------------
// EDCRC of LUTRAM bits and column EDCRCs
// ---------------------------------------------------------------------------

// 51 address lines per LUTRAM row, data lines at bits 8 and 40; error-detection
// position of SOF bit b is 5b mod 128.
SETUP lutram_setup() {
  // A single row of 51 address lines; frame 50 is the line whose bit 24 carries the flag in these
  // cases.
  SETUP setup;
  setup.frames = 51;
  setup.lines_per_row = 51;
  setup.datalines = {8, 40};
  setup.sof_to_edcrc.resize(96);
  // Each bit gets a distinct position, e.g. 9 → 45, 12 → 60, 41 → 205 mod 128 = 77.
  for (DWORD b = 0; b < 96; ++b) setup.sof_to_edcrc[b] = (5 * b) % 128;
  return setup;
}

TEST(JxCramEdcrc, BitsOnActiveLutramLinesFeedTheEdcrc) {
  auto jx = make_jx(lutram_setup());
  // The table is built only when the information flag is set.
  jx->param().cram_lutram_info = 1;
  jx->set(50, 24);  // address line 50 flags data line 0 (bits 8-23) active
  jx->set(3, 9);
  jx->set(3, 12);
  jx->set(3, 41);  // on data line 1, inactive
  jx->set(3, 70);  // outside the data lines
  ASSERT_TRUE(jx->process());
  // Of frame 3's bits, only 9 and 12 lie on the active line; they give error-detection positions
  // 45 and 60. Bit 41 (inactive line) and 70 (outside) do not feed the EDCRC.
  EXPECT_EQ(jx->mgr->lutram_info(), (std::vector<std::vector<BYTE>>{{1, 0}}));

  std::vector<BYTE> edcrc_image(16, 0);
  put_bit(edcrc_image.data(), 45, true);
  put_bit(edcrc_image.data(), 60, true);
  // A nonzero EDCRC lets the comparison tell a computed word from an empty one.
  const DWORD edcrc = tavex_test::edcrc_reflected(edcrc_image);
  ASSERT_NE(edcrc, 0u);
  std::vector<BYTE> expected(16, 0);
  for (DWORD b : {9u, 12u, 41u, 70u}) put_bit(expected.data(), 95 - b, true);
  write_u32_le(edcrc, expected.data() + 12);
  EXPECT_EQ(jx->core(3), expected);
  // Frames without LUTRAM bits on active lines carry EDCRC 0.
  std::vector<BYTE> flag_frame(16, 0);
  put_bit(flag_frame.data(), 95 - 24, true);
  // The flag bit 24 lies outside the data lines, so frame 50 has only bit 95 − 24 = 71 and EDCRC
  // 0.
  EXPECT_EQ(jx->core(50), flag_frame);
  EXPECT_EQ(jx->core(0), std::vector<BYTE>(16, 0));

  // Without the information table, no bit feeds the EDCRC.
  jx->param().cram_lutram_info = 0;
  // Switched off, the table is empty and every EDCRC word is 0. The converted bits themselves are
  // unchanged.
  ASSERT_TRUE(jx->process());
  EXPECT_TRUE(jx->mgr->lutram_info().empty());
  std::fill(expected.begin() + 12, expected.end(), 0);
  EXPECT_EQ(jx->core(3), expected);
}

// SOF bit 9 lies on the active data line. A skip target there fails unless cram_allow_skip_conv is
// set, and its error-detection position must be set and inside the frame.
TEST(JxCramEdcrc, LutramBitTargetsAreChecked) {
  struct CASE {
    DWORD rbf, edcrc;
    BYTE allow;
    std::string text;  // empty: the EDCRC of an empty image, 0
  };
  // With the skip allowed, bit 9 is neither converted nor counted, so the core and its EDCRC stay
  // 0.
  const CASE cases[] = {
      {SOF_TO_RBF_SKIP_CONV_EDCRC, 45, 0, "rbf_index != SOF_TO_RBF_SKIP_CONV_EDCRC"},
      {SOF_TO_RBF_SKIP_CONV_PB3, 45, 0, "rbf_index != SOF_TO_RBF_SKIP_CONV_PB3"},
      {SOF_TO_RBF_SKIP_CONV_EDCRC, 45, 1, ""},
      {SOF_TO_RBF_SKIP_CONV_PB3, 45, 1, ""},
      {86, kNone, 0, "dest_index != UINT(-1)"},
      {86, 128, 0, "dest_index < m_member.bs_frame_bits"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    SETUP setup = lutram_setup();
    // The explicit reversed map is the default one, written out so that entry 9 can be replaced.
    setup.sof_to_rbf.resize(96);
    for (DWORD b = 0; b < 96; ++b) setup.sof_to_rbf[b] = 95 - b;
    setup.sof_to_rbf[9] = c.rbf;
    setup.sof_to_edcrc[9] = c.edcrc;
    auto jx = make_jx(setup);
    jx->param().cram_lutram_info = 1;
    // This flag decides whether a skip target on an active LUTRAM line is refused.
    jx->param().cram_allow_skip_conv = c.allow;
    jx->set(50, 24);
    jx->set(3, 9);
    if (!c.text.empty()) {
      EXPECT_FATAL(jx->process(), c.text);
      continue;
    }
    ASSERT_TRUE(jx->process());
    EXPECT_EQ(jx->core(3), std::vector<BYTE>(16, 0));
  }
}

// Three accumulators each run over 64 bits starting at 64 k of every frame's error-detection
// image, in SOF frame order 0-3. Modes 1 and 2 give the same lines. E.g. bits 0, 5, 17 → 7, 22, 58
// and bit 200 → 95; bits 63, 64, 150 → 196, 199, 201 lie past bit 191 and feed none.
TEST(JxCramEdcrc, ColumnEdcrcsMatchAnMsbFirstCrcOnStandardOutput) {
  for (BYTE mode : {1, 2}) {
    SCOPED_TRACE(int{mode});
    SETUP setup;
    setup.dras = {4, 4};  // columns of 2 x 32 bits, three accumulators
    // Two DRAs of 4 words give 256 frame bits and 224 SOF bits.
    setup.sof_to_edcrc.resize(224);
    for (DWORD b = 0; b < 224; ++b) setup.sof_to_edcrc[b] = (3 * b + 7) % 256;
    // Bit 100 has no position, so the set bit (0, 100) feeds nothing.
    setup.sof_to_edcrc[100] = kNone;
    auto jx = make_jx(setup);
    jx->param().cram_column_edcrc = mode;
    const std::vector<std::pair<DWORD, DWORD>> bits = {{0, 0},  {0, 100}, {1, 5},   {1, 63},
                                                       {2, 64}, {2, 150}, {3, 200}, {3, 17}};
    for (const auto& [f, b] : bits) jx->set(f, b);

    // Each frame's column vector is 32 bytes (256 bits), built as the manager's error-detection
    // image would be.
    DWORD acc[3] = {0, 0, 0};
    for (DWORD f = 0; f < 4; ++f) {
      std::vector<BYTE> column(32, 0);
      for (const auto& [g, b] : bits)
        if (g == f && setup.sof_to_edcrc[b] != kNone)
          put_bit(column.data(), setup.sof_to_edcrc[b], true);
      for (DWORD k = 0; k < 3; ++k)
        acc[k] = tavex_test::edcrc_column_step(column, 64 * k, 64, acc[k]);
    }
    std::string expected;
    for (DWORD k = 0; k < 3; ++k) {
      char line[64];
      // One line per column: its index and the value as eight upper-case hex digits.
      std::snprintf(line, sizeof line, "Column edcrc for col %u is %08X.\n", k, acc[k]);
      expected += line;
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(jx->process());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(jx->mgr->column_edcrc(), (std::vector<DWORD>{acc[0], acc[1], acc[2]}));

    // A direct run goes on from the accumulators; a process starts them anew.
    testing::internal::CaptureStdout();
    // A direct run continues from the accumulators instead of resetting them. Frame 0 feeds
    // position 7 into column 0, so its value moves.
    ASSERT_TRUE(jx->block->partial_process(0, 0));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(jx->mgr->column_edcrc()[0], acc[0]);
    testing::internal::CaptureStdout();
    // A full process resets the accumulators and prints the same three lines again.
    ASSERT_TRUE(jx->process());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  }

  // One configuration word per slot: no column, no line.
  SETUP one;
  // One word per slot: 32 frame bits, 16 SOF bits.
  one.dras = {1};
  one.sof_bits = 16;
  one.sof_to_rbf.resize(16);
  for (DWORD b = 0; b < 16; ++b) one.sof_to_rbf[b] = 15 - b;
  // A data line at 0 covers bits 0-15, which fits the 16-bit frame exactly.
  one.datalines = {0};
  auto jx = make_jx(one);
  jx->param().cram_column_edcrc = 1;
  // Mode 2 avoids syndromes that would not fit a frame this small.
  jx->param().cram_edcrc_mode = 2;
  jx->set(1, 3);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(jx->process());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(jx->mgr->column_edcrc().empty());
}

// ---------------------------------------------------------------------------
// Traced bits
// ---------------------------------------------------------------------------

TEST(JxCramTrace, TracedBitsAreFlippedAndReportedInEveryRemapMode) {
  // Modes 2, 1 and 0 give the same traced bits as SOF bits, RBF bits and error-detection
  // positions. Each report lists a frame and then its bits in ascending SOF bit order, and the
  // frames follow the order the bitstream visits them.
  struct CASE {
    BYTE mode;
    std::vector<DWORD> list;
    std::vector<DWORD> bs_to_sof;
  };
  // Traced: SOF frame 2 bits 5 and 30, SOF frame 1 bit 7. In bitstream terms
  // (identity frame map) RBF bits 90, 65 and 88; error-detection positions
  // 5b mod 128: 25, 22 and 35.
  const CASE cases[] = {
      {2, {kStamp0, kStamp1, 2, 30, 2, 5, 1, 7}, {}},
      {1, {kStamp0, kStamp1, 2, 90, 1, 88, 2, 65}, {}},
      {0, {kStamp0, kStamp1, 1, 35, 2, 25, 2, 22}, {}},
      {2, {kStamp0, kStamp1, 2, 30, 2, 5, 1, 7}, {3, 2, 1, 0}},  // frames visited downward
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << " " << c.bs_to_sof.size());
    SETUP setup = lutram_setup();
    setup.frames = 4;
    setup.lines_per_row = 4;
    setup.bs_to_sof = c.bs_to_sof;
    auto jx = make_jx(setup);
    jx->param().memory_remap_mode = c.mode;
    jx->param().memory_remap_user_cram_data = c.list;
    // Bit 30 is traced, so it flips from 1 to 0; bit 40 is not traced and stays at 95 − 40 = 55.
    jx->set(2, 30);
    jx->set(2, 40);
    ASSERT_TRUE(jx->process());
    // Under the reversed frame map {3, 2, 1, 0}, SOF frame 2 is bitstream frame 1 and SOF frame 1
    // is bitstream frame 2.
    const DWORD bs2 = c.bs_to_sof.empty() ? 2 : 1;
    const DWORD bs1 = c.bs_to_sof.empty() ? 1 : 2;

    std::vector<BYTE> expected(16, 0);
    put_bit(expected.data(), 95 - 40, true);
    put_bit(expected.data(), 90, true);  // 0 in the image: now 1; bit 30 (65) now 0
    // The error-detection image marks both traced bits of the frame (5 → 25, 30 → 22), whatever
    // their new value. The untraced bit 40 is not included.
    std::vector<BYTE> edcrc_image(16, 0);
    put_bit(edcrc_image.data(), 25, true);
    put_bit(edcrc_image.data(), 22, true);
    write_u32_le(tavex_test::edcrc_reflected(edcrc_image), expected.data() + 12);
    EXPECT_EQ(jx->core(bs2), expected);

    const TAVEX_MGR_TALKBACK& t = jx->talkback();
    using LIST = std::vector<DWORD>;
    using LISTS = std::vector<LIST>;
    // The SOF list is sorted: {2, 5, 30}, although mode 2 lists 30 first. The RBF and EDCRC lists
    // keep the same bit order, so they read 90, 65 and 25, 22.
    const LIST sof1{1, 7}, sof2{2, 5, 30};
    const LIST rbf1{bs1, 88}, rbf2{bs2, 90, 65};
    const LIST edc1{bs1, 35}, edc2{bs2, 25, 22};
    const bool up = c.bs_to_sof.empty();
    auto in_order = [&](const LIST& a, const LIST& b) { return up ? LISTS{a, b} : LISTS{b, a}; };
    EXPECT_EQ(t.remap_sof_bits, in_order(sof1, sof2));
    EXPECT_EQ(t.remap_rbf_bits, in_order(rbf1, rbf2));
    EXPECT_EQ(t.remap_edcrc_bits, in_order(edc1, edc2));

    // The next process starts the reports anew.
    jx->param().memory_remap_user_cram_data.clear();
    // An empty list leaves the talkback reports empty, so they do not carry over from the last
    // run.
    ASSERT_TRUE(jx->process());
    EXPECT_TRUE(t.remap_sof_bits.empty());
    EXPECT_TRUE(t.remap_rbf_bits.empty());
    EXPECT_TRUE(t.remap_edcrc_bits.empty());
  }
}

// One misfit is enough to ignore the whole list: a foreign stamp, an odd count, frame 4 of four,
// or a repeated pair.
TEST(JxCramTrace, ListsThatDoNotFitAreIgnored) {
  const std::vector<std::vector<DWORD>> lists = {
      {kStamp0 + 1, kStamp1, 1, 7},    // another device's stamp
      {kStamp0, kStamp1, 1},           // three entries
      {kStamp0, kStamp1, 4, 7},        // frame past the image
      {kStamp0, kStamp1, 1, 7, 1, 7},  // repeated
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    SETUP setup;
    auto jx = make_jx(setup);
    jx->param().memory_remap_mode = 2;
    jx->param().memory_remap_user_cram_data = list;
    ASSERT_TRUE(jx->process());
    // No location is kept, no bit flips and nothing is reported.
    EXPECT_TRUE(jx->mgr->remap_locations().empty());
    EXPECT_EQ(jx->core(1), std::vector<BYTE>(16, 0));
    EXPECT_TRUE(jx->talkback().remap_sof_bits.empty());
  }
}

TEST(JxCramTrace, BitsOnActiveLutramLinesOrInS4DrasKeepTheirValue) {
  // LUTRAM: data line 0 (bits 8-23) active in row 0; bits 9 and 30 traced.
  SETUP setup = lutram_setup();
  auto jx = make_jx(setup);
  jx->param().cram_lutram_info = 1;
  jx->param().memory_remap_mode = 2;
  jx->param().memory_remap_user_cram_data = {kStamp0, kStamp1, 3, 9, 3, 30, 3, 45};
  jx->set(50, 24);
  ASSERT_TRUE(jx->process());
  // Bit 9 is passed over and does not appear in the report.
  EXPECT_EQ(jx->talkback().remap_sof_bits, (std::vector<std::vector<DWORD>>{{3, 30, 45}}));
  EXPECT_FALSE(get_bit(jx->core(3).data(), 95 - 9));
  EXPECT_TRUE(get_bit(jx->core(3).data(), 95 - 30));
  EXPECT_TRUE(get_bit(jx->core(3).data(), 95 - 45));

  // Fake S4 on DRA 1: a traced bit landing in the slot that holds it is
  // passed over. SOF bit 10 lands at 213 (slot 1), SOF bit 150 at 73 (slot
  // 0); with the order {1, 0} slot 0 holds DRA 1.
  struct CASE {
    std::vector<DWORD> order;
    DWORD flipped;
  };
  // Order {0, 1}: slot 1 holds DRA 1, so bit 10 (at 213) is passed over and 150 flips at 73. Order
  // {1, 0}: the reverse.
  for (const CASE& c : {CASE{{0, 1}, 73}, CASE{{1, 0}, 213}}) {
    SCOPED_TRACE(c.flipped);
    SETUP s4;
    s4.dras = {4, 4};
    s4.dras_order = c.order;
    auto jy = make_jx(s4);
    jy->param().dra_fake_s4_segment = 0x2;
    jy->param().memory_remap_mode = 2;
    jy->param().memory_remap_user_cram_data = {kStamp0, kStamp1, 1, 10, 1, 150};
    ASSERT_TRUE(jy->process());
    // Each report lists the bitstream frame and the one flipped RBF bit.
    EXPECT_EQ(jy->talkback().remap_rbf_bits, (std::vector<std::vector<DWORD>>{{1, c.flipped}}));
  }
}

// A traced bit needs a real target inside the frame and an error-detection position inside the
// frame. Unlike conversion with columns off, a missing position (kNone) is refused here.
TEST(JxCramTrace, TracedTargetsAreChecked) {
  struct CASE {
    DWORD rbf, edcrc;
    std::string text;
  };
  // The first check rejects every skip value and the invalid value for a traced bit.
  const std::string sentinel =
      "*iter < m_member.image_frame_bits && m_member.sof_to_rbf_map[*iter] != "
      "SOF_TO_RBF_INVALID && m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_SKIP_CONV_EDCRC && "
      "m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_SKIP_CONV_PB3";
  const CASE cases[] = {
      {SOF_TO_RBF_INVALID, 7, sentinel},
      {SOF_TO_RBF_SKIP_CONV_EDCRC, 7, sentinel},
      {SOF_TO_RBF_SKIP_CONV_PB3, 7, sentinel},
      {128, 7, "rbf_index < m_member.bs_frame_bits"},
      {40, kNone, "edcrc_index < m_member.bs_frame_bits"},
      {40, 128, "edcrc_index < m_member.bs_frame_bits"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rbf << " " << c.edcrc);
    SETUP setup;
    setup.sof_to_rbf = iota(96);
    setup.sof_to_rbf[7] = c.rbf;
    setup.sof_to_edcrc = iota(96);
    setup.sof_to_edcrc[7] = c.edcrc;
    // The list traces SOF frame 1 bit 7, the bit whose targets are edited.
    auto jx = make_jx(setup);
    jx->param().memory_remap_mode = 2;
    jx->param().memory_remap_user_cram_data = {kStamp0, kStamp1, 1, 7};
    EXPECT_FATAL(jx->process(), c.text);
  }
}

// With one frame, the traced bit 7 flips to 1 at 95 − 7 = 88.
TEST(JxCramTrace, SingleFrameBlocksReadOneMapEntry) {
  SETUP setup;
  setup.frames = 1;
  setup.lines_per_row = 1;
  auto jx = make_jx(setup);
  jx->param().cram_edcrc_mode = 2;  // too few frames for the column syndromes
  jx->param().memory_remap_mode = 2;
  jx->param().memory_remap_user_cram_data = {kStamp0, kStamp1, 0, 7};
  ASSERT_TRUE(jx->process());
  ASSERT_EQ(jx->block->get_number_of_frames(), 1u);
  // The frame is first and last at once: the first-frame opcode 0xA7 wins, with ARIN before and
  // write-last plus done after.
  EXPECT_TRUE(get_bit(jx->core(0).data(), 88));
  // First and last at once: the first-frame opcode, both instruction sets.
  EXPECT_EQ(jx->header_word(0, 0), 0xA7u);
  EXPECT_EQ(jx->frame(0)->m_pre_frames.size(), 1u);
  EXPECT_EQ(jx->frame(0)->m_post_frames.size(), 2u);
}

// ---------------------------------------------------------------------------
// S4 re-lay
// ---------------------------------------------------------------------------

// Two DRAs of 4 words; SOF bit b lands on frame bit 223 - b, so the pair at
// frame bits 128 and 129 (the first of slot 1) holds SOF bits 95 and 94.
struct S4_BLOCK {
  // The block built by make_s4, kept together with its S4 entry.
  std::unique_ptr<JX> jx;
  // Points at the entry held by the device's S4 list after set_s4_entry; edits through it show up
  // at the next process.
  S4_SII* entry = nullptr;
};

// Frame 1 is marked S4 with dra_mask. Its entry has one list per DRA, passed true for DRAs outside
// the mask.
S4_BLOCK make_s4(BYTE dra_mask, std::vector<DWORD> sof_to_edcrc = {}) {
  SETUP setup;
  setup.dras = {4, 4};
  setup.dra_s4_info = {0, dra_mask, 0, 0};
  setup.sof_to_edcrc = std::move(sof_to_edcrc);
  S4_BLOCK b;
  b.jx = make_jx(setup);
  // The S4 list must exist before the entry is stored into it.
  b.jx->device.make_s4_list(1, 4);
  auto entry = std::make_unique<S4_SII>();
  // add_list's argument is the negation of that DRA's mask bit: list 0 follows bit 0, list 1
  // follows bit 1.
  entry->add_list(!(dra_mask & 1));
  entry->add_list(!(dra_mask & 2));
  b.entry = b.jx->device.set_s4_entry(1, 1, std::move(entry));
  // fill_cram_member takes the list at init.
  EXPECT_TRUE(b.jx->mgr->init());
  return b;
}

// DRA 1 is S4 in frame 1, so its slot doubles to 8 words. Each SOF pair becomes a 4-bit code, and
// byte 16 holds pair 0 in its low nibble and pair 1 in its high one.
TEST(JxCramS4, SingleSetBitTakesItsCodeFromTheFirstSetSourceItem) {
  struct CASE {
    std::vector<DWORD> sof_bits;                       // set in SOF frame 1
    std::vector<std::pair<DWORD, DWORD>> sources_set;  // set source bits
    BYTE low_byte;                                     // byte 16 of the core: pairs 0 and 1
  };
  // S4 bit 95 has two source items: (frame 0, bit 3, flag 0, value 2) and
  // (frame 2, bit 7, flag 1, value 3). A set item gives 1 + 2 flag + 4 (value & 3).
  const CASE cases[] = {
      {{95}, {{0, 3}}, 0x09},          // 1 + 0 + 8
      {{95}, {{2, 7}}, 0x0F},          // 1 + 2 + 12
      {{95}, {{0, 3}, {2, 7}}, 0x09},  // the first set item wins
      {{95}, {}, 0x08},                // no item set: first bit only
      {{95, 94}, {{0, 3}}, 0x0C},      // both bits: 12, not refined
      {{94}, {{0, 3}}, 0x04},          // bit 94 has no S4 bit: second only
      // Pair 1 (SOF 93, 92): 92 is below the cursor, which never moves back.
      {{95, 92}, {{2, 7}}, 0x4F},
  };
  // Each row starts from a fresh block so the S4 entry holds only the bits added here.
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.sof_bits.size() << " " << c.sources_set.size() << " " << int{c.low_byte});
    S4_BLOCK b = make_s4(0x2);
    // Bit 90 is listed before 95 in DRA 1's list.
    b.entry->add_bit(1, 90);
    S4_SII_BIT* bit = b.entry->add_bit(1, 95);
    bit->add_source(0, 3, false, 2);
    bit->add_source(2, 7, true, 3);
    for (DWORD sof : c.sof_bits) b.jx->set(1, sof);
    for (const auto& [f, s] : c.sources_set) b.jx->set(f, s);
    ASSERT_TRUE(b.jx->process());
    const std::vector<BYTE> core = b.jx->core(1);
    // 16 bytes for slot 0 plus 32 for the doubled DRA 1.
    ASSERT_EQ(core.size(), 48u) << "DRA 1 takes 8 words";
    EXPECT_EQ(core[16], c.low_byte);
    EXPECT_EQ(b.jx->header_word(1, 0), 0xACu) << "default S4 opcode";
    // The S4 DRA word is the plain DRA word with the mask 0x2 in its low bits.
    EXPECT_EQ(b.jx->header_word(1, 2), (((4u << 14) | 4u) << 4) | 0x2);
    EXPECT_EQ(b.jx->core(0).size(), 32u) << "frames without S4 DRAs keep their size";
  }
}

// SOF bit 94 alone gives code 4. The pair check clears it; with look-up on as well, it is cleared
// only when partner 95's source item at (2, 7) is set.
TEST(JxCramS4, PartnerCheckClearsACodeWhoseClearBitHasAnS4Bit) {
  struct CASE {
    BYTE check, lookup;
    bool partner_source_set;
    BYTE code;
  };
  // SOF bit 94 alone: the first cursor stops on 95, not 94; 95 is the partner.
  const CASE cases[] = {
      {0, 0, false, 0x4}, {1, 0, false, 0x0}, {1, 1, false, 0x4},
      {1, 1, true, 0x0},  {0, 1, true, 0x4},
  };
  // The trace prints check, look-up and partner flag together.
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.check} << int{c.lookup} << c.partner_source_set);
    S4_BLOCK b = make_s4(0x2);
    b.entry->add_bit(1, 95)->add_source(2, 7, false, 1);
    b.jx->set(1, 94);
    if (c.partner_source_set) b.jx->set(2, 7);
    // Check 0 keeps the code whatever the look-up flag is.
    b.jx->param().cram_s4_pair_check = c.check;
    b.jx->param().cram_s4_pair_lookup = c.lookup;
    ASSERT_TRUE(b.jx->process());
    EXPECT_EQ(b.jx->core(1)[16], c.code);
  }
}

// Fake S4 codes plain pairs: first bit only → 8, second only → 4, both → 12. Byte 16 = 0x48 (pair
// 0: 8, pair 1: 4) and byte 17 = 0x0C (pair 2: 12, pair 3: 0).
TEST(JxCramS4, FakeS4DrasUsePlainPairCodes) {
  SETUP setup;
  setup.dras = {4, 4};
  auto jx = make_jx(setup);
  // Mask 0x2 fakes DRA 1 in every frame; no device S4 list is given.
  jx->param().dra_fake_s4_segment = 0x2;
  // Pairs 0-3 of slot 1 hold SOF bits (95, 94), (93, 92), (91, 90), (89, 88).
  jx->set(1, 95);  // 01 -> 8
  jx->set(1, 92);  // 10 -> 4
  jx->set(1, 91);
  jx->set(1, 90);  // 11 -> 12
  ASSERT_TRUE(jx->process());
  const std::vector<BYTE> core = jx->core(1);
  ASSERT_EQ(core.size(), 48u);
  // Pair 0 (95 set) and pair 1 (92 set).
  EXPECT_EQ(core[16], 0x48);
  EXPECT_EQ(core[17], 0x0C);
  // The fake mask still appears in the DRA word, but the opcode stays plain.
  EXPECT_EQ(jx->header_word(1, 0), 0xA9u) << "no S2 list: the plain opcode";
  EXPECT_EQ(jx->header_word(1, 2), (((4u << 14) | 4u) << 4) | 0x2);
  // Slot 0 is copied as it is.
  EXPECT_EQ(std::vector<BYTE>(core.begin(), core.begin() + 16), std::vector<BYTE>(16, 0));
}

// The limit caps the S4 DRAs of a frame at 2. Frame 1 has DRA 0 from the device, so only DRA 1 of
// the fake mask 0x6 is added (0x3); frame 0 takes both fake DRAs (0x6).
TEST(JxCramS4, FakeDrasStopAtTheLimit) {
  SETUP setup;
  setup.dras = {4, 4, 4};
  // Frame 1 takes S4 from the device for DRA 0.
  setup.dra_s4_info = {0, 0x1, 0, 0};
  auto jx = make_jx(setup);
  jx->device.make_s4_list(1, 4);
  auto entry = std::make_unique<S4_SII>();
  // The first list, for DRA 0, holds one bit (added below); the others are passed true.
  entry->add_list();
  entry->add_list(true);
  entry->add_list(true);
  entry->add_bit(0, 0);
  jx->device.set_s4_entry(1, 1, std::move(entry));
  ASSERT_TRUE(jx->mgr->init());
  // 0x6 names DRAs 1 and 2.
  jx->param().dra_fake_s4_segment = 0x6;
  jx->param().dra_fake_s4_limit = 2;
  ASSERT_TRUE(jx->process());
  // The same base DRA word as the plain frames, with the mask in its low bits.
  const DWORD s4_word = ((4u << 14) | 4u) << 4;
  EXPECT_EQ(jx->header_word(1, 2), s4_word | 0x3) << "DRA 0 from the device, DRA 1 fake";
  EXPECT_EQ(jx->header_word(0, 2), s4_word | 0x6) << "no device S4: both fake DRAs";
  // DRAs 0 and 1 double to 8 words each and DRA 2 stays at 4: 20 words, 80 bytes.
  EXPECT_EQ(jx->core(1).size(), 4u * 4 * (2 + 2 + 1));
}

// Traced bits 10-12, all 0 in the image, flip to 1 and put positions 96, 164 and 208 into the
// EDCRC image, whose EDCRC is 1. With S4 on, the last eight core bytes hold that word as pair
// codes, so its set low bit gives code 8. With S4 mode 0, the last four bytes are the word itself.
TEST(JxCramS4, EdcrcOfAnS4DraZeroIsStoredAsEightCodedBytes) {
  // The error-detection image with bits 96, 164 and 208 has EDCRC 1 over
  // its first 224 bits. SOF bits 10-12 land in slot 1 (frame bits 211-213).
  std::vector<DWORD> sof_to_edcrc(224, kNone);
  sof_to_edcrc[10] = 96;
  sof_to_edcrc[11] = 164;
  sof_to_edcrc[12] = 208;
  std::vector<BYTE> edcrc_image(32, 0);
  for (DWORD p : {96u, 164u, 208u}) put_bit(edcrc_image.data(), p, true);
  ASSERT_EQ(tavex_test::edcrc_reflected(edcrc_image), 1u);

  // DRA 0 is the S4 DRA of frame 1.
  S4_BLOCK b = make_s4(0x1, sof_to_edcrc);
  // DRA 0's list needs at least one bit, or process fails on the empty list.
  b.entry->add_bit(0, 200);
  for (BYTE mask : {0x1, 0x0}) {
    SCOPED_TRACE(int{mask});
    b.jx->param().memory_remap_mode = 2;
    b.jx->param().memory_remap_user_cram_data = {kStamp0, kStamp1, 1, 10, 1, 11, 1, 12};
    // Set on the second pass only, and left at 0 for the passes after it.
    if (mask == 0) b.jx->param().advanced_s4_mode = 0;  // no S2 list: a plain frame
    ASSERT_TRUE(b.jx->process());
    const std::vector<BYTE> core = b.jx->core(1);
    // The tail is compared as coded pairs in the S4 frame and as the last word in the plain one.
    const std::vector<BYTE> tail(core.end() - 8, core.end());
    if (mask == 1) {
      ASSERT_EQ(core.size(), 48u);
      EXPECT_EQ(tail, (std::vector<BYTE>{0x08, 0, 0, 0, 0, 0, 0, 0}));
    } else {
      ASSERT_EQ(core.size(), 32u);
      EXPECT_EQ(std::vector<BYTE>(tail.begin() + 4, tail.end()), (std::vector<BYTE>{1, 0, 0, 0}));
    }
  }
}

// Each edit breaks one consistency rule between the S4 entry, its lists and the image. Source
// items must lie inside the image, each S4 DRA needs a non-empty list, other DRAs need none, and
// the list count must equal the DRA count.
TEST(JxCramS4, InconsistentS4DataIsAnInternalError) {
  struct CASE {
    std::string name;
    std::function<void(S4_BLOCK&)> edit;
    std::string text;
  };
  // An item in frame 4 of four, or at bit 224 of 224, is outside the image.
  const std::vector<CASE> cases = {
      {"item outside the image",
       [](S4_BLOCK& b) { b.entry->add_bit(1, 95)->add_source(4, 0, false, 0); },
       "s4_si_frame < m_member.image_frame_count && s4_si_bit < m_member.image_frame_bits"},
      {"item bit outside the frame",
       [](S4_BLOCK& b) { b.entry->add_bit(1, 95)->add_source(0, 224, false, 0); },
       "s4_si_frame < m_member.image_frame_count && s4_si_bit < m_member.image_frame_bits"},
      {"empty list of an S4 DRA", [](S4_BLOCK& b) {},
       "s2_bits_list->at(effective_dra)->size() > 0"},
      {"list of a DRA that is not S4",
       [](S4_BLOCK& b) {
         b.entry->add_bit(1, 95);
         b.entry->clear_lists();
         b.entry->add_list();
         b.entry->add_list();
         b.entry->add_bit(1, 95);
       },
       "s2_bits_list->at(effective_dra) == NULL"},
      {"one list for two DRAs",
       [](S4_BLOCK& b) {
         b.entry->clear_lists();
         b.entry->add_list();
       },
       "s2_bits_list->size() == m_member.dras_count"},
      {"no lists", [](S4_BLOCK& b) { b.entry->clear_lists(); }, "s2_bits_list != NULL"},
      {"no S4 bit number",
       [](S4_BLOCK& b) {
         b.entry->add_bit(1, 95);
         b.jx->device.set_s4_entry(1, 1, nullptr);
       },
       "s2_bits_list != NULL"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    S4_BLOCK b = make_s4(0x2);
    c.edit(b);
    b.jx->set(1, 95);
    EXPECT_FATAL_AT(b.jx->process(), c.text, "tavex_cram_frame_mgr");
  }

  // The frame's entry lies past the device's list, or there is no list.
  S4_BLOCK past = make_s4(0x2);
  // The list now has one entry, so frame 1's entry lies past it; the range-checked vector access
  // fails.
  past.jx->device.make_s4_list(1, 1);
  ASSERT_TRUE(past.jx->mgr->init());
  EXPECT_FATAL(past.jx->process(), "invalid vector subscript");
  // DRA S4 info is given, but there is no device S4 list at all.
  SETUP setup;
  setup.dras = {4, 4};
  setup.dra_s4_info = {0, 2, 0, 0};
  auto none = make_jx(setup);
  EXPECT_FATAL(none->process(), "m_member.s4_s2_list != NULL");

  // A set pair bit whose frame position has no source bit.
  SETUP dummy;
  // SOF bit 95 lands on frame bit 128, the first of slot 1's pair 0. Clearing that reverse entry
  // leaves the pair bit with no source.
  dummy.dras = {4, 4};
  dummy.dra_s4_info = {0, 2, 0, 0};
  std::vector<DWORD> rbf_to_sof(256, kNone);
  for (DWORD b = 0; b < 224; ++b) rbf_to_sof[223 - b] = b;
  // The reverse map is otherwise the default 223 − b layout, widened to 256.
  rbf_to_sof[128] = kNone;
  dummy.args[NPCF_ARGUMENT_RBF_TO_SOF_MAP] = {256, rbf_to_sof};
  auto jd = make_jx(dummy);
  jd->device.make_s4_list(1, 4);
  auto entry = std::make_unique<S4_SII>();
  entry->add_list(true);
  entry->add_list();
  entry->add_bit(1, 95);
  jd->device.set_s4_entry(1, 1, std::move(entry));
  ASSERT_TRUE(jd->mgr->init());
  jd->set(1, 95);
  // SOF 95 is set, so the pair bit at 128 is consulted and fails.
  EXPECT_FATAL(jd->process(), "s2_checked_bit_index != RBF_TO_SOF_SKIP_CONV_DUMMY");

  // A DRA larger than the slot it is read from.
  SETUP wide;
  // DRA 1 has 5 words against a 4-word slot, since frame bits use dras[0].
  wide.dras = {4, 5};
  wide.sof_bits = 224;
  wide.sof_to_rbf.resize(224);
  for (DWORD b = 0; b < 224; ++b) wide.sof_to_rbf[b] = 223 - b;
  auto jw = make_jx(wide);
  // Faking S4 on DRA 0 reads DRA 1's size for the slot check.
  jw->param().dra_fake_s4_segment = 0x1;
  EXPECT_FATAL(jw->process(), "m_member.dras[effective_dra] <= m_member.dras[0]");
}

// ---------------------------------------------------------------------------
// Option overrides
// ---------------------------------------------------------------------------

// The remainder of a `total`-bit vector with bits 0 and `bit` set, through
// the MSB-first CRC of polynomial 0x8011.
DWORD syndrome(DWORD total, DWORD bit) {
  // A total-bit vector with only bits 0 and bit set, LSB-first within bytes as put_bit writes it.
  std::vector<BYTE> v((total + 7) / 8, 0);
  put_bit(v.data(), 0, true);
  put_bit(v.data(), bit, true);
  // MSB-first CRC of the vector with a zero start value, e.g. syndrome(128, 97) for option 290.
  return crc32_msb_update(v.data(), 0, total, 0, 0x8011);
}

// Modes 0 and 1 publish nine syndromes (options 288-296) and 271 = 0, with flag 1 for mode 0 and 0
// for mode 1. Modes 2 and 3 publish only 271 = 1 with flag 0. A fake frame count below the frame
// count sets the column length and adds option 150 = count − 1.
TEST(JxCramOverrides, EdcrcModesPublishTheirOptionSets) {
  struct CASE {
    BYTE mode;
    DWORD fake_frames;  // 0: no P70
    bool syndromes;
    BYTE flag;
    DWORD column_frames;
    bool stop_frame;
  };
  // Fake count 8 equals the frame count, so there is no stop frame and the column stays at 8.
  const CASE cases[] = {
      {0, 0, true, 1, 8, false}, {1, 0, true, 0, 8, false}, {2, 0, false, 0, 0, false},
      {0, 5, true, 1, 5, true},  {0, 8, true, 1, 8, false},  // P70 equal to the frame count
      {3, 5, false, 0, 0, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << " " << c.fake_frames);
    SETUP setup;
    setup.frames = 8;
    // The parameter is added only in the rows that give a fake count.
    if (c.fake_frames != 0) setup.params[NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT] = {c.fake_frames};
    auto jx = make_jx(setup);
    jx->param().cram_edcrc_mode = c.mode;
    ASSERT_TRUE(jx->process());
    std::vector<TAVEX_OPTION_OVERRIDE> expected;
    if (c.syndromes) {
      // The horizontal vector is the 128-bit frame.
      const DWORD h = 128;
      // The vertical vector is (frames + 1) × 32 bits: 8 frames give 288, and a fake count of 5
      // gives 192.
      const DWORD v = (c.column_frames + 1) * 32;
      const std::pair<DWORD, DWORD> rows[] = {
          {288, syndrome(h, 0)},  {289, syndrome(h, 1)},  {290, syndrome(h, 97)},
          {291, syndrome(v, 0)},  {292, syndrome(v, 1)},  {293, syndrome(v, 31)},
          {294, syndrome(v, 32)}, {295, syndrome(v, 96)}, {296, syndrome(v, 128)}};
      for (const auto& [type, value] : rows) expected.push_back({type, value, c.flag});
      // The syndrome rows close with 271 = 0, carrying the same flag.
      expected.push_back({271, 0, c.flag});
    } else {
      // Without syndromes, 271 = 1 with flag 0.
      expected.push_back({271, 1, 0});
    }
    // 150 holds the last frame of the fake count, e.g. 4 for a count of 5.
    if (c.stop_frame) expected.push_back({150, c.fake_frames - 1, 1});

    auto text = [](const std::vector<TAVEX_OPTION_OVERRIDE>& list) {
      std::string out;
      for (const auto& o : list)
        out += std::to_string(o.ob_type) + "=" + std::to_string(o.value) + "/" +
               std::to_string(o.flag) + " ";
      return out;
    };
    EXPECT_EQ(text(jx->talkback().option_overrides), text(expected));
    // The list is never emptied: another run appends another set.
    ASSERT_TRUE(jx->process());
    // The list is never cleared, so a second run appends the same set after the first.
    std::vector<TAVEX_OPTION_OVERRIDE> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(text(jx->talkback().option_overrides), text(twice));
  }
  // A syndrome position past its vector is the syndrome's own error.
  SETUP few;
  // Two frames give a 96-bit vertical vector, and positions 96 and 128 lie past it.
  few.frames = 2;
  few.lines_per_row = 2;
  // The default mode 0 publishes syndromes, so the out-of-range position stops the run.
  EXPECT_FATAL(make_jx(few)->process(), "bit0 < total_bit && bit1 < total_bit");
}

// The write-last pad is read from the option block's default values, not from values written into
// it later.
TEST(JxCramOverrides, PadCountReadsTheDefaultOptionBits) {
  SETUP setup;
  auto jx = make_jx(setup);
  // The option block make_jx added, found by name.
  auto* ob = dynamic_cast<TAVEX_SBLOCK*>(jx->gen->get_block("OPTION_BITS", false));
  ASSERT_NE(ob, nullptr);
  ASSERT_TRUE(ob->process(false));
  // 100 written as a 16-bit little-endian value into CFG_WRITE_NWB_CNT.
  BYTE value[2] = {100, 0};
  ASSERT_EQ(ob->write_option_bits("CFG_WRITE_NWB_CNT", "OPTION_BITS", value, 16, nullptr),
            TAVEX_NO_ERROR);
  // Still 28, built from NWB_CNT's default of 1.
  ASSERT_TRUE(jx->process());
  // 1 + 2 + 3 + 4 + 4 x 4 + 2, not with the 100 written since.
  EXPECT_EQ(sub_text(sub_frames(jx->frame(3)->m_post_frames)), "269/28 270/0 ");
}

}  // namespace
