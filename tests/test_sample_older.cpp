// The KQ and legacy samples (devices without sector arrays): the generator
// gives the committed files, and the module runs each flow on them with the
// values worked out from the samples' descriptions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "npcf.h"
#include "older_sample_fixture.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_dyn_pad_frame_mgr.h"
#include "tavex_iocsr_frame_mgr.h"
#include "tavex_kq_cram_frame_mgr.h"
#include "tavex_legacy_cram_frame_mgr.h"
#include "test_support.h"

namespace {

std::string sample_dir(const DDBGEN_OLDER_SAMPLE& s) { return tavex_test::source_path(s.out); }

// Every older sample regenerates to its committed files, which name the
// command; the binary form loads to the same records.
TEST(SampleOlder, RegeneratingGivesTheCommittedFiles) {
  for (const char* name : {"kq", "legacy"}) {
    SCOPED_TRACE(name);
    const DDBGEN_OLDER_SAMPLE* sample = ddbgen_older_sample(name);
    ASSERT_NE(sample, nullptr);
    const std::string dir = tavex_test::scratch_dir() + "/" + name;
    std::string error;
    ASSERT_TRUE(ddbgen_sample_write(*sample, dir, false, &error)) << error;
    const std::string command = ddbgen_sample_command(*sample);
    EXPECT_EQ(command,
              std::string("ddbgen --sample ") + name + " --out data/ddb/" + name + "_fake");
    older_sample::expect_committed_files(dir, sample_dir(*sample), sample->family_stem,
                                         sample->device_stem, command);
    const std::string binary = dir + "/bin";
    ASSERT_TRUE(ddbgen_sample_write(*sample, binary, true, &error)) << error;
    older_sample::expect_binary_loads_the_same(dir, binary, sample->family_stem,
                                               sample->device_stem);
  }
  EXPECT_EQ(ddbgen_older_sample("xr"), nullptr);
}

struct RUN {
  std::unique_ptr<TAVEX_GEN> gen = std::make_unique<TAVEX_GEN>();
  TAVEX_DBLOCK* cram = nullptr;
  std::vector<BYTE> image;
  older_sample::DATA others;  // zero IOCSR bits
};

// Loads a committed sample and gives its CRAM block a zero image.
std::unique_ptr<RUN> load(const char* name, uint64_t image_bits) {
  const DDBGEN_OLDER_SAMPLE* sample = ddbgen_older_sample(name);
  auto run = std::make_unique<RUN>();
  run->gen->set_family_pcf(sample_dir(*sample) + "/" + sample->family_stem);
  run->gen->set_device_pcf(sample_dir(*sample) + "/" + sample->device_stem);
  EXPECT_EQ(run->gen->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
  run->cram = dynamic_cast<TAVEX_DBLOCK*>(run->gen->get_block("CRAM", false));
  EXPECT_NE(run->cram, nullptr);
  run->image.assign((image_bits + 7) / 8, 0);
  if (run->cram != nullptr) {
    run->cram->set_data(TAVEX_BLOCK_DATA_CRAM, run->image.data(), static_cast<DWORD>(image_bits),
                        nullptr);
  }
  run->others.feed(*run->gen);
  return run;
}

// 48 rows, 6 of them phantom (r mod 8 = 5). Bitstream frame a shows row
// (5a + 3) mod 48, so frame 0 is row 3 (flash, wants the tail: it gets it)
// and frame 22 row 17, whose 20 data bits over 16 lanes take 11 words.
TEST(SampleOlder, KqRunsWithTheWorkedValues) {
  auto run = load("kq", 48 * 320);
  ASSERT_NE(run->cram, nullptr);
  auto* mgr = dynamic_cast<TAVEX_KQ_CRAM_FRAME_MGR*>(run->cram->frame_mgr());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->phantom_count(), 6u);
  EXPECT_TRUE(mgr->first_dr_flash());
  ASSERT_TRUE(run->gen->do_all_blocks());
  ASSERT_EQ(run->cram->get_number_of_frames(), 48u);
  const TAVEX_FRAME* first = run->cram->get_frame_at(0);
  const DWORD first_words = read_u32_le(first->find_segment(TAVEX_SEGMENT_HEADER)->data()) >> 24;
  EXPECT_EQ(first->frame_size(), 4 * first_words + 4 + 64);
  const BYTE* small = run->cram->get_frame_at(22)->find_segment(TAVEX_SEGMENT_HEADER)->data();
  EXPECT_EQ(read_u32_le(small), (12u << 24) | (85u << 16));
  // A zero image: the CRC runs over 48 arrays of 384 zero bits, and without
  // a final XOR it is the complement of zlib's CRC-32 of those bytes.
  const std::vector<BYTE> zeros(48 * 384 / 8, 0);
  const DWORD zero_crc =
      ~static_cast<DWORD>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size())));
  EXPECT_EQ(run->gen->get_mgr_talkback()->user_data_crc, zero_crc);

  run->gen->get_mgr_param()->cram_skip_eram_frame = 1;
  ASSERT_TRUE(run->gen->do_all_blocks());
  EXPECT_EQ(run->cram->get_number_of_frames(), 42u);
}

// The EDCRC word of a legacy sample frame whose SOF bits are all ones, with
// the LUTRAM bits of the three rows (at 0, 100 and 200: three blocks of 16
// bits 8 apart) cleared or not: an MSB-first CRC-32 (polynomial 0xF4ACFB13,
// initial value 1) over DRA 31 down to DRA 0, each slice k mod 3 zero bits
// and then the next 12 - k mod 3 SOF bits after the 8 error-detection bits.
DWORD legacy_edcrc(bool lutram) {
  std::vector<bool> sof(361, true);
  if (lutram) {
    for (DWORD row : {0u, 100u, 200u})
      for (DWORD block = 0; block < 3; ++block)
        for (DWORD j = 0; j < 16; ++j) sof[row + 24 * block + j] = false;
  }
  std::vector<bool> fed;
  DWORD offset = 8;
  for (int k = 31; k >= 0; --k) {
    fed.insert(fed.end(), k % 3, false);
    for (int j = 0; j < 12 - k % 3; ++j) fed.push_back(sof[offset++]);
  }
  EXPECT_EQ(offset, 361u);
  DWORD crc = 1;
  for (bool b : fed) crc = (crc << 1) ^ (b != ((crc >> 31) != 0) ? 0xF4ACFB13u : 0u);
  return crc;
}

// 40 SOF frames less 2 spare; plain frames of 1 + 14 + 1 + 1 words, S4
// frames (SOF 5, 6 and 30: bitstream 5, 6 and 29) with a core of 24 words;
// the settings blocks 4 + 8 + 2 words and a CRC word each.
TEST(SampleOlder, LegacyRunsWithTheWorkedValues) {
  auto run = load("legacy", 40 * 361);
  ASSERT_NE(run->cram, nullptr);
  auto* mgr = dynamic_cast<TAVEX_LEGACY_CRAM_FRAME_MGR*>(run->cram->frame_mgr());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->get_number_of_potential_frames(), 38u);
  // Every SOF bit set (40 x 361 bits fill the image's 1805 bytes), so every
  // EDCRC that is computed is one of ones.
  std::fill(run->image.begin(), run->image.end(), 0xFF);
  ASSERT_TRUE(run->gen->do_all_blocks());
  ASSERT_EQ(run->cram->get_number_of_frames(), 38u);
  EXPECT_EQ(mgr->core_bytes(), 56u);
  EXPECT_EQ(mgr->s4_core_bytes(), 96u);
  // IOCSR: 3 frames of 2 + 13 + 1 words; the pad 4 x 16 - 36 - 4 bytes.
  EXPECT_EQ(run->gen->bt_size(), 4u * 14 + 3 * 4 + 35 * 68 + 3 * 108 + 3 * 64 + 24);
  for (DWORD i = 0; i < 38; ++i) {
    SCOPED_TRACE(i);
    const TAVEX_FRAME* frame = run->cram->get_frame_at(i);
    const bool s4 = i == 5 || i == 6 || i == 29;
    const DWORD opcode = i == 0 ? 0x61 : i == 37 ? 0x62 : s4 ? 0x66 : 0x63;
    EXPECT_EQ(read_u32_le(frame->find_segment(TAVEX_SEGMENT_HEADER)->data()), opcode);
    const DWORD edcrc = read_u32_le(frame->find_segment(TAVEX_SEGMENT_EDCRC)->data());
    // S4 and memory frames (12 and 13) carry no EDCRC word; SOF frames 20-23
    // (bitstream 19-22, after spare SOF frame 15) are LUTRAM frames.
    const DWORD expected = s4 || i == 12 || i == 13 ? 0 : legacy_edcrc(i >= 19 && i <= 22);
    EXPECT_EQ(edcrc, expected);
  }
  EXPECT_NE(legacy_edcrc(true), legacy_edcrc(false));
}

// IOCSR of 16 two-bit lanes, the largest segment 55 bits, so a lead of 1 +
// one word of 2; a CRAM frame's 16 words less 3 in the core: (64 / 16 + 55
// + 6 + 25) / 26 = 3 frames, frame 0 opening with 16 x 3 / 8 = 6 bytes of
// ones. The pad: 64 - 36 - 4 bytes.
TEST(SampleOlder, LegacyIocsrAndPadWithTheWorkedValues) {
  auto run = load("legacy", 40 * 361);
  auto* iocsr = dynamic_cast<TAVEX_DBLOCK*>(run->gen->get_block("IOCSR", false));
  auto* pad = dynamic_cast<TAVEX_DBLOCK*>(run->gen->get_block("DYN_OB_PAD", false));
  ASSERT_TRUE(iocsr != nullptr && pad != nullptr);
  auto* mgr = dynamic_cast<TAVEX_IOCSR_FRAME_MGR*>(iocsr->frame_mgr());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->core_words(), 13u);
  EXPECT_EQ(mgr->lane_bits(), 2u);
  EXPECT_EQ(mgr->lead_bits(), 3u);
  EXPECT_EQ(mgr->get_number_of_potential_frames(), 3u);
  ASSERT_TRUE(run->gen->do_all_blocks());
  ASSERT_EQ(iocsr->get_number_of_frames(), 3u);
  const BYTE* core = iocsr->get_frame_at(0)->find_segment(TAVEX_SEGMENT_CORE)->data();
  EXPECT_EQ(std::vector<BYTE>(core, core + 7),
            (std::vector<BYTE>{255, 255, 255, 255, 255, 255, 0}));
  EXPECT_EQ(dynamic_cast<TAVEX_DYN_OB_PAD_FRAME_MGR*>(pad->frame_mgr())->pad_len(), 24u);
  EXPECT_EQ(pad->get_block_size(), 24u);
}

}  // namespace
