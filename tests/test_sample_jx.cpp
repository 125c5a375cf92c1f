// The older sample device (no sector arrays, JX CRAM flow): its generator,
// the committed files, and runs through the module with S4 off and on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "npcf.h"
#include "older_sample_fixture.h"
#include "tavex_base.h"
#include "tavex_cram_frame_mgr.h"
#include "tavex_dblock.h"
#include "tavex_dyn_pad_frame_mgr.h"
#include "tavex_eram_frame_mgr.h"
#include "tavex_iocsr_frame_mgr.h"
#include "test_support.h"

namespace {

std::string sample_dir() { return tavex_test::source_path("data/ddb/jx_fake"); }

constexpr DWORD kFrames = 104;
constexpr DWORD kSofBits = 320;

struct RUN {
  std::unique_ptr<TAVEX_GEN> gen = std::make_unique<TAVEX_GEN>();
  TAVEX_DBLOCK* cram = nullptr;
  std::vector<BYTE> image;
  older_sample::DATA others;  // zero IOCSR, MCU and ERAM bits
};

// Loads the committed sample and hands its CRAM block an image whose bits
// avoid the SOF bits without a frame position (306 and 307).
std::unique_ptr<RUN> load_sample() {
  auto run = std::make_unique<RUN>();
  run->gen->set_family_pcf(sample_dir() + "/" + DDBGEN_JX_FAMILY_STEM);
  run->gen->set_device_pcf(sample_dir() + "/" + DDBGEN_JX_DEVICE_STEM);
  EXPECT_EQ(run->gen->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
  run->cram = dynamic_cast<TAVEX_DBLOCK*>(run->gen->get_block("CRAM", false));
  EXPECT_NE(run->cram, nullptr);
  run->image.assign(kFrames * kSofBits / 8, 0);
  for (DWORD f = 0; f < kFrames; ++f) {
    for (DWORD b = 0; b < 300; b += 7 + f % 5) {
      const uint64_t n = uint64_t{f} * kSofBits + b;
      run->image[n / 8] |= static_cast<BYTE>(1u << (n % 8));
    }
  }
  if (run->cram != nullptr)
    run->cram->set_data(TAVEX_BLOCK_DATA_CRAM, run->image.data(), kFrames * kSofBits, nullptr);
  run->others.feed(*run->gen);
  return run;
}

TEST(SampleJx, RegeneratingGivesTheCommittedFiles) {
  const std::string dir = tavex_test::scratch_dir();
  std::string error;
  ASSERT_TRUE(ddbgen_jx_write(dir, false, &error)) << error;
  older_sample::expect_committed_files(dir, sample_dir(), DDBGEN_JX_FAMILY_STEM,
                                       DDBGEN_JX_DEVICE_STEM, ddbgen_jx_command());
  // The binary form loads to the same records.
  const std::string binary = dir + "/bin";
  ASSERT_TRUE(ddbgen_jx_write(binary, true, &error)) << error;
  older_sample::expect_binary_loads_the_same(dir, binary, DDBGEN_JX_FAMILY_STEM,
                                             DDBGEN_JX_DEVICE_STEM);
}

// Values worked out by hand from the sample's description.
TEST(SampleJx, RunsTheJxFlowWithTheWorkedValues) {
  auto run = load_sample();
  ASSERT_NE(run->cram, nullptr);
  auto* mgr = dynamic_cast<TAVEX_CRAM_FRAME_MGR*>(run->cram->frame_mgr());
  ASSERT_NE(mgr, nullptr);
  // 104 SOF frames less 2 spare; two slots of 6 words.
  EXPECT_EQ(mgr->get_number_of_potential_frames(), 102u);
  EXPECT_EQ(mgr->member().bs_frame_bits, 384u);
  const TAVEX_MGR_TALKBACK& t = *run->gen->get_mgr_talkback();
  // N = 6 (the device's value over the family's 5), B = 2 + 0 + 0 + 2 x 4 + 12.
  EXPECT_EQ(t.cram_timing_a, 4u * 6 + 22);
  EXPECT_EQ(t.cram_timing_b, 7u + 3);
  EXPECT_EQ(t.cram_frame_words, 12u);
  EXPECT_EQ(t.cram_timing_flag, 0);

  run->gen->get_mgr_param()->advanced_s4_mode = 0;
  ASSERT_TRUE(run->gen->do_all_blocks());
  ASSERT_EQ(run->cram->get_number_of_frames(), 102u);
  // Settings blocks 4 + 8 + 2 words with their CRC words; frames of 3 + 12 + 1
  // words; ASSERT_ARIN with 2 pad words, WRITE_LAST_FRAME with two header
  // words and 2 + 1 + 3 + 1 + 4 x 6 + 2 = 33 pad words, CONFIG_DONE with 4 core words.
  const DWORD settings = 4 * (4 + 8 + 2) + 3 * 4;
  const DWORD instructions = 4 * (1 + 1 + 2) + 4 * (2 + 1 + 33) + 4 * (1 + 4 + 1);
  // IOCSR: 10 frames of 2 + 8 + 1 words. ERAM: 11 frames of 2 + 3 + 1
  // words, the closing frame of 21 words and CONFIG_DONE of 1 + 1 + 1 + 2.
  // The pad: CRAM and ERAM (7080 bytes) up to 7088, plus 8.
  const DWORD cram = 102 * 64 + instructions;
  const DWORD eram = 11 * 24 + 4 * 21 + 4 * 5;
  ASSERT_EQ(cram + eram, 7080u);
  EXPECT_EQ(run->gen->bt_size(), settings + 10 * 44 + cram + eram + 16);
  // Nine syndromes, the enable, and the stop frame 100 - 1.
  ASSERT_EQ(t.option_overrides.size(), 11u);
  EXPECT_EQ(t.option_overrides.back().ob_type, NPCF_OB_DATA_EDCRC_STOP_FRAME);
  EXPECT_EQ(t.option_overrides.back().value, 99u);
}

// The blocks beside CRAM, worked out from the sample's description: IOCSR
// lanes of one bit (largest MCU segment 12, IOCSR 64, no lead) in frames
// of 8 words; ERAM rows 11 down to 0 without the spare row 5, 80 bits in
// 3 words; the pad.
TEST(SampleJx, IocsrEramAndPadWithTheWorkedValues) {
  auto run = load_sample();
  auto block = [&](const char* name) {
    return dynamic_cast<TAVEX_DBLOCK*>(run->gen->get_block(name, false));
  };
  TAVEX_DBLOCK* iocsr = block("IOCSR");
  TAVEX_DBLOCK* eram = block("ERAM");
  TAVEX_DBLOCK* pad = block("DYN_OB_PAD");
  ASSERT_TRUE(iocsr != nullptr && eram != nullptr && pad != nullptr);
  auto* iocsr_mgr = dynamic_cast<TAVEX_IOCSR_FRAME_MGR*>(iocsr->frame_mgr());
  auto* eram_mgr = dynamic_cast<TAVEX_ERAM_FRAME_MGR*>(eram->frame_mgr());
  ASSERT_TRUE(iocsr_mgr != nullptr && eram_mgr != nullptr);
  EXPECT_EQ(iocsr_mgr->max_mcu_bits(), 12u);
  EXPECT_EQ(iocsr_mgr->max_iocsr_bits(), 64u);
  EXPECT_EQ(iocsr_mgr->lead_bits(), 0u);
  EXPECT_EQ(iocsr_mgr->get_number_of_potential_frames(), 10u);
  EXPECT_EQ(eram_mgr->get_number_of_potential_frames(), 11u);
  EXPECT_EQ(eram_mgr->core_size(), 12u);

  run->gen->get_mgr_param()->advanced_s4_mode = 0;
  // One ERAM bit per row: row r's bit r (r 0..11).
  for (auto& bytes : run->others.buffers) {
    if (bytes.size() != 120) continue;
    for (DWORD r = 0; r < 12; ++r) bytes[(r * 80 + r) / 8] |= static_cast<BYTE>(1u << (r % 8));
  }
  ASSERT_TRUE(run->gen->do_all_blocks());
  ASSERT_EQ(iocsr->get_number_of_frames(), 10u);
  EXPECT_EQ(read_u32_le(iocsr->get_frame_at(9)->find_segment(TAVEX_SEGMENT_HEADER)->data()), 0x48u);
  ASSERT_EQ(eram->get_number_of_frames(), 11u);
  for (DWORD a = 0; a < 11; ++a) {
    const DWORD row = a < 6 ? 11 - a : 10 - a;
    const BYTE* core = eram->get_frame_at(a)->find_segment(TAVEX_SEGMENT_CORE)->data();
    EXPECT_EQ(read_u32_le(core + 4 * (row / 32)), 1u << (row % 32)) << a;
  }
  // Frame 10 closes the run: 24 bytes, then 84 and 20 of closing frames.
  EXPECT_EQ(eram->get_frame_size(10), 24u + 84 + 20);
  EXPECT_EQ(pad->get_block_size(), 16u);
}

TEST(SampleJx, SecondRunWithS4CodesTheListedFrames) {
  auto run = load_sample();
  ASSERT_NE(run->cram, nullptr);
  run->gen->get_mgr_param()->advanced_s4_mode = 1;
  ASSERT_TRUE(run->gen->do_all_blocks());
  const DWORD s4_word = (((6u << 14) | 5u) << 4) | 0x2;
  // SOF frames 10, 11 and 70 (bitstream frame 68, after the spare 60 and 61):
  // DRA 1 doubles to 10 words, so the core has 16 words.
  for (DWORD i = 0; i < 102; ++i) {
    SCOPED_TRACE(i);
    const bool s4 = i == 10 || i == 11 || i == 68;
    const TAVEX_FRAME* frame = run->cram->get_frame_at(i);
    EXPECT_EQ(frame->get_segment_size(TAVEX_SEGMENT_CORE), s4 ? 64u : 48u);
    const BYTE* header = frame->find_segment(TAVEX_SEGMENT_HEADER)->data();
    if (s4) {
      EXPECT_EQ(read_u32_le(header), 0x56u) << "default S4 opcode";
      EXPECT_EQ(read_u32_le(header + 8), s4_word);
    }
  }
}

}  // namespace
