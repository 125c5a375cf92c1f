// UIB CSR-chain frames: frames worked by hand, channel maps, the chains
// rebuilt from the frames, data without the last two chains, partial runs,
// the golden image, and the set-up and data faults.
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csr_fixture.h"
#include "tavex_xr_uib_csr_frame_mgr.h"

using namespace periph_test;
using chain_test::chain_as_sent;
using chain_test::chain_from_area;
using chain_test::parse_chain_array;
using csr_test::bytes_of;
using csr_test::bytes_of_chains;
using csr_test::read_lines;

namespace {

constexpr DWORD kHeaderBytes = 12;

struct SETUP {
  std::vector<DWORD> chains = {40, 8, 70};  // "CSR_OFFSETS"
  std::vector<DWORD> map;                   // "CHANNEL_MAP" rows (frame, position); empty: none
  DWORD map_width = 2;
  bool headers = true;
  bool header_blocks = true;
  bool init = true;
};

struct UIB : csr_test::ELEMENT {
  TAVEX_XR_UIB_CSR_FRAME_MGR* mgr() const {
    return dynamic_cast<TAVEX_XR_UIB_CSR_FRAME_MGR*>(block->frame_mgr());
  }
};

std::unique_ptr<UIB> make_uib(const SETUP& setup) {
  csr_test::ELEMENT_SETUP e;
  e.block_type = NPCF_BLOCK_UIB_CSR;
  e.frame_type = NPCF_FRAME_XR_UIB_CSR;
  e.chains = setup.chains;
  e.headers = setup.headers;
  e.header_blocks = setup.header_blocks;
  auto u = std::make_unique<UIB>();
  csr_test::make_element(*u, e);
  if (!setup.map.empty())
    u->s->arg_of(u->block, NPCF_ARGUMENT_CHANNEL_MAP, setup.map_width, setup.map);
  u->make_manager(setup.init);
  return u;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// Chains of 40, 8 and 70 bits, no map: a frame each. Chain 0 is 01 02 03 04
// A5, chain 1 is C3, chain 2 is 11 .. 18 and a top byte FF of which 6 bits
// belong to it; the data may stop after chain 0 (5 of the 15 bytes).
TEST(XrUibCsrFrames, FramesOfTheWorkedExample) {
  const std::vector<BYTE> data = {0x01, 0x02, 0x03, 0x04, 0xA5, 0xC3, 0x11, 0x12,
                                  0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xFF};
  // CNOC: X 3, Y 1, LEN at bit 12; CNT: write op 6, areg 6, LEN (words) at bit 8.
  auto headed = [](std::vector<DWORD> words) {
    const DWORD len = kHeaderBytes + 4 * static_cast<DWORD>(words.size());
    words.insert(words.begin(), {3u | 1u << 6 | len << 12, 6u | 6u << 4 | (len / 4) << 8, 0});
    return words;
  };
  struct CASE {
    const char* name;
    DWORD bits;
    bool headers;
    std::vector<std::vector<DWORD>> frames;
  };
  const CASE cases[] = {
      {"all chains",
       120,
       true,
       {headed({56, 32, 0, 1, 0, 0, 0, 0, 24, 0, 0, 0, 0xA5, 0x04030201}),
        headed({52, 32, 0, 1, 0, 0, 0, 0, 20, 0, 0, 0, 0xC3}),
        headed({60, 32, 0, 1, 0, 0, 0, 0, 28, 0, 0, 0, 0x3F, 0x18171615, 0x14131211})}},
      {"chain 0 only",
       40,
       false,
       {{56, 32, 0, 1, 0, 0, 0, 0, 24, 0, 0, 0, 0xA5, 0x04030201},
        {52, 32, 0, 1, 0, 0, 0, 0, 20, 0, 0, 0, 0},
        {60, 32, 0, 1, 0, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0}}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    SETUP setup;
    setup.headers = k.headers;
    auto u = make_uib(setup);
    u->data = data;
    u->set_data(k.bits);
    EXPECT_EQ(u->mgr()->get_number_of_potential_frames(), 3u);
    ASSERT_TRUE(u->process());
    const std::vector<std::vector<BYTE>> frames = frames_of(u->block);
    ASSERT_EQ(frames.size(), k.frames.size());
    for (size_t f = 0; f < frames.size(); ++f) EXPECT_EQ(frames[f], bytes_of(k.frames[f])) << f;
  }
}

// Each map puts chains at (frame, position); a position no row names
// carries chain 0. The chains are rebuilt from every frame's array.
TEST(XrUibCsrFrames, ChannelMapsPlaceTheChains) {
  struct CASE {
    const char* name;
    std::vector<DWORD> chains;
    std::vector<DWORD> map;
    std::vector<std::vector<DWORD>> frames;  // chains of each frame, by position
  };
  const CASE cases[] = {
      {"no map", {40, 8, 70}, {}, {{0}, {1}, {2}}},
      {"chain 1 before chain 0", {40, 8, 70}, {0, 1, 0, 0, 1, 0}, {{1, 0}, {2}}},
      {"a gap carries chain 0", {40, 8, 70}, {0, 0, 0, 2, 1, 0}, {{0, 0, 1}, {2}}},
      {"chains in reverse, one frame", {33, 64, 1, 95}, {0, 3, 0, 2, 0, 1, 0, 0}, {{3, 2, 1, 0}}},
      {"a frame of no chains", {16, 16, 16}, {0, 0, 2, 0, 2, 1}, {{0}, {}, {1, 2}}},
      {"frames past the chain count", {40, 8, 70}, {0, 0, 4, 0, 4, 1}, {{0}, {}, {}, {}, {1, 2}}},
      {"positions past the chain count",
       {40, 8, 70},
       {0, 0, 0, 4, 1, 0},
       {{0, 0, 0, 0, 1}, {2}}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    SETUP setup;
    setup.chains = k.chains;
    setup.map = k.map;
    auto u = make_uib(setup);
    u->data = random_bytes(bytes_of_chains(k.chains, k.chains.size()), 9);
    u->set_data(static_cast<DWORD>(8 * u->data.size()));
    EXPECT_EQ(u->mgr()->frame_chains(), k.frames);
    ASSERT_TRUE(u->process());
    const std::vector<std::vector<BYTE>> frames = frames_of(u->block);
    ASSERT_EQ(frames.size(), k.frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      EXPECT_EQ(field(frames[f].data(), *u->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_LEN),
                frames[f].size());
      const std::vector<BYTE> body(frames[f].begin() + kHeaderBytes, frames[f].end());
      const chain_test::CHAIN_ARRAY array = parse_chain_array(body);
      EXPECT_EQ(array.length, body.size());
      EXPECT_EQ(array.end, body.size());
      ASSERT_EQ(array.chains.size(), k.frames[f].size());
      for (DWORD p = 0; p < array.chains.size(); ++p) {
        const DWORD c = k.frames[f][p];
        EXPECT_EQ(array.chains[p].index, p);
        EXPECT_EQ(chain_from_area(array.chains[p].words, k.chains[c]),
                  chain_as_sent(u->data, bytes_of_chains(k.chains, c), k.chains[c]))
            << "chain " << c;
      }
    }
  }
}

// partial_process builds frames first .. last - 1 and appends them; past
// the frame count it builds nothing. process starts from no frames, and
// twice gives the same frames.
TEST(XrUibCsrFrames, PartialRunsTakeAnExclusiveLast) {
  auto u = make_uib(SETUP{});
  u->data = random_bytes(15, 4);
  u->set_data(120);
  ASSERT_TRUE(u->process());
  const std::vector<std::vector<BYTE>> all = frames_of(u->block);
  ASSERT_EQ(all.size(), 3u);
  ASSERT_TRUE(u->process());
  EXPECT_EQ(frames_of(u->block), all);

  u->block->clear_frames();
  EXPECT_TRUE(u->block->partial_process(1, 1));
  EXPECT_EQ(u->block->get_number_of_frames(), 0u);
  EXPECT_TRUE(u->block->partial_process(1, 3));
  EXPECT_EQ(frames_of(u->block), std::vector<std::vector<BYTE>>(all.begin() + 1, all.end()));
  EXPECT_FALSE(u->block->partial_process(0, 4));
  EXPECT_EQ(u->block->get_number_of_frames(), 2u);
  EXPECT_TRUE(u->block->partial_process(0, 3));
  EXPECT_EQ(u->block->get_number_of_frames(), 5u);
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

// Every chain, its bytes as given; data without the last two chains show
// them as zeros, as the frames send them.
TEST(XrUibCsrGolden, LinesHoldEveryChainAndZerosForAbsentOnes) {
  const std::string dir = tavex_test::scratch_dir();
  SETUP setup;
  setup.chains = {12, 8, 9, 3};
  for (DWORD bytes : {6u, 3u}) {
    SCOPED_TRACE(bytes);
    auto u = make_uib(setup);
    u->data = {0x01, 0x80, 0xF0, 0x81, 0x07, 0x05};
    u->set_data(8 * bytes);
    const std::string path = dir + "/UIB_CSR" + std::to_string(bytes) + ".img";
    u->block->dump_expected_data(path);
    const std::vector<std::string> full = {"1000000000000001", "00001111", "1000000111100000",
                                           "10100000"};
    const std::vector<std::string> without = {"1000000000000001", "00001111", "0000000000000000",
                                              "00000000"};
    EXPECT_EQ(read_lines(path), bytes == 6 ? full : without);
  }
  // A pointer with 0 bits is no data: no frames, no image.
  auto u = make_uib(setup);
  u->data.assign(5, 0xFF);
  u->set_data(0);
  ASSERT_TRUE(u->process());
  EXPECT_EQ(u->block->get_number_of_frames(), 0u);
  u->block->dump_expected_data(dir + "/none.img");
  EXPECT_FALSE(std::ifstream(dir + "/none.img").good());
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

TEST(XrUibCsrFaults, DataSizesAndAbsentChainsAreChecked) {
  struct CASE {
    const char* name;
    std::vector<DWORD> chains;
    std::vector<DWORD> map;
    DWORD bits;
    const char* error;  // of process; the golden image's check when it comes first
  };
  const CASE cases[] = {
      // With two chains the data must hold both.
      {"two chains, one given",
       {40, 70},
       {},
       40,
       "UIB bbus or csr data size (40 bits) doesn't mach the expected size is 112 bits"},
      {"three chains, two given",
       {40, 8, 70},
       {},
       48,
       "UIB bbus or csr data size (48 bits) doesn't mach the expected size is 40 bits"},
      {"more than all",
       {40, 8, 70},
       {},
       128,
       "UIB bbus or csr data size (128 bits) doesn't mach the expected size is 120 bits"},
      // Absent chains go out only in the last two frames of more than two.
      {"absent chain in two frames", {40, 8, 70}, {0, 0, 1, 0, 1, 1}, 40, "m_num_frames > 2"},
      {"absent chain in an early frame",
       {40, 8, 70, 16},
       {1, 0, 2, 0, 0, 0, 2, 1},
       48,
       "frame_no >= m_num_frames - 2"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    SETUP setup;
    setup.chains = k.chains;
    setup.map = k.map;
    auto u = make_uib(setup);
    u->data.assign(16, 0x5A);
    u->set_data(k.bits);
    EXPECT_FATAL_AT(u->process(), k.error, "tavex_xr_uib_csr_frame_mgr");
    EXPECT_FATAL(u->block->partial_process(0, u->mgr()->get_number_of_potential_frames()), k.error);
  }
  // The golden image checks the size as process does.
  auto u = make_uib(SETUP{});
  u->data.assign(16, 0);
  u->set_data(48);
  EXPECT_FATAL(u->block->dump_expected_data(tavex_test::scratch_dir() + "/x.img"),
               "UIB bbus or csr data size (48 bits) doesn't mach the expected size is 40 bits");
}

TEST(XrUibCsrFaults, SetUpChecksTheDeviceData) {
  struct CASE {
    const char* name;
    std::function<void(SETUP&)> edit;
    const char* error;
  };
  const CASE cases[] = {
      {"no chains", [](SETUP& s) { s.chains.clear(); }, "m_num_frames > 0"},
      {"map of width 3", [](SETUP& s) { s.map = {0, 0, 0, 0, 1, 0, 1, 0, 0}, s.map_width = 3; },
       "arg_width == 2 && arg_list.size() == m_num_chains"},
      {"map of two rows",
       [](SETUP& s) {
         s.map = {0, 0, 1, 0};
       },
       "arg_width == 2 && arg_list.size() == m_num_chains"},
      // Indices that would make a frame, or all frames together, pass 64 MiB
      // are refused before anything is allocated for them: 2^21 empty frames
      // of 32 bytes are 64 MiB, 2^22 filler chains of 16 bytes too.
      {"a frame past the bound", [](SETUP& s) { s.map = {0, 0, 0, 1, 0, 0x400000}; },
       "CHANNEL_MAP row 2 places chain 2 at frame 0, position 4194304: the UIB frames would "
       "exceed 64 MiB"},
      {"frames past the bound together",
       [](SETUP& s) { s.map = {0, 0, 0x200000, 0, 1, 0}; },
       "CHANNEL_MAP row 1 places chain 1 at frame 2097152, position 0: the UIB frames would "
       "exceed 64 MiB"},
      // Two frames of 32 MiB and 32 MiB + 4 (see FramesOfExactly64MiBAreAccepted):
      // each fits, only together they pass.
      {"the last frame takes the frames past the bound",
       [](SETUP& s) { s.chains = {268434976, 268435008}, s.map = {0, 0, 1, 0}; },
       "CHANNEL_MAP row 1 places chain 1 at frame 1, position 0: the UIB frames would exceed "
       "64 MiB"},
      {"one place named twice", [](SETUP& s) { s.map = {0, 1, 1, 0, 0, 1}; },
       "CHANNEL_MAP rows 0 and 2 both name frame 0, position 1"},
      {"no header blocks", [](SETUP& s) { s.header_blocks = false; },
       "m_cnt_blk != NULL && m_cnoc_blk != NULL"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    SETUP setup;
    k.edit(setup);
    setup.init = false;
    auto u = make_uib(setup);
    EXPECT_FATAL_AT(u->mgr()->init(), k.error, "tavex_xr_uib_csr_frame_mgr");
  }
}

// The bound takes frames of 64 MiB together: two frames each of the 12
// header bytes, the 32-byte array header, a 16-byte chain header and a chain
// of 268434976 bits (33554372 bytes) are 32 MiB each. Only sizes are
// checked here; nothing of that size is built.
TEST(XrUibCsrFaults, FramesOfExactly64MiBAreAccepted) {
  SETUP setup;
  setup.chains = {268434976, 268434976};
  setup.map = {0, 0, 1, 0};
  setup.init = false;
  auto u = make_uib(setup);
  EXPECT_TRUE(u->mgr()->init());
  EXPECT_EQ(u->mgr()->frame_chains(), (std::vector<std::vector<DWORD>>{{0}, {1}}));
}

TEST(XrUibCsrFaults, ManagerNeedsItsBlockConfigurationAndSector) {
  TAVEX_XR_UIB_CSR_FRAME_MGR mgr;
  EXPECT_FATAL(mgr.init(), "block != NULL");
  EXPECT_FATAL(mgr.process(nullptr, nullptr), "block != NULL");
  EXPECT_FATAL(mgr.dump_expected_data(""), "!path.empty()");
  EXPECT_FATAL(mgr.dump_expected_data("x.img"), "parent_block != NULL");
  TAVEX_DBLOCK bare;
  mgr.set_block(&bare);
  EXPECT_EQ(mgr.get_block(), &bare);
  EXPECT_FATAL(mgr.init(), "config != NULL");

  SECTOR_OPTIONS alone;
  alone.mblock = false;
  auto host = make_sector(alone);
  TAVEX_DBLOCK* block = host->add_data_block(NPCF_BLOCK_UIB_CSR, NPCF_FRAME_XR_UIB_CSR);
  host->param_of(block, NPCF_PARAMETER_CSR_OFFSETS, {8});
  EXPECT_FATAL(block->init_frame_mgr(), "mblock != NULL");
}
