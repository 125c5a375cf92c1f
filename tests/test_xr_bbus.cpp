// Bus-chain frames: chain placement, clock-variant masks, frame lengths and
// headers, runs over chains, the golden image, and the set-up and data faults.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "periph_fixture.h"
#include "sample_device.h"
#include "tavex_xr_bbus_frame_mgr.h"

using namespace periph_test;

namespace {

constexpr DWORD kBbusHeaderBytes = 4;
constexpr DWORD kCnocCntBytes = 12;

// Device data and placement of one bus-chain block. The sector sits at
// (3, 1) of a 4 x 2 array, so its chain sizes are row 7 of the table.
struct SETUP {
  std::vector<DWORD> chains = {13, 20, 7};
  DWORD bit_count = 0;    // "BBUS_BIT_COUNT"; 0: the number of chains
  DWORD chain_width = 0;  // width of "BBUS_CHAIN_SIZES"; 0: the number of chains
  DWORD table_rows = 8;
  bool chain_table = true;
  std::vector<DWORD> variants = {13};  // "CLK_NTW_VARIANTS"; empty: none
  std::vector<DWORD> segments = {13, 0, 0};
  DWORD segment_width = 3;
  bool segment_table = true;
  std::vector<DWORD> overwrite;  // "BBUS_BIT_OVERWRITE"; empty: none
  DWORD overwrite_width = 1;
  std::vector<FIELD> bbus_fields = {{NPCF_OB_DATA_BBUS_HDR_CH, 0, 2},
                                    {NPCF_OB_DATA_BBUS_HDR_OP, 2, 2},
                                    {NPCF_OB_DATA_BBUS_HDR_SDL, 16, 16}};
  bool bbus_header = true;
  SECTOR_OPTIONS sector;
  bool init = true;
  bool user_data = true;
};

struct BBUS {
  std::unique_ptr<SECTOR> s;
  TAVEX_DBLOCK* block = nullptr;
  NPCF_DYN_DATA* bbus_dyn = nullptr;
  std::vector<BYTE> data;

  TAVEX_XR_BBUS_FRAME_MGR* mgr() const {
    return dynamic_cast<TAVEX_XR_BBUS_FRAME_MGR*>(block->frame_mgr());
  }
  bool process() { return block->frame_mgr()->process(block, block->block_config()); }
  bool partial(DWORD first, DWORD last) { return block->partial_process(first, last); }
  void set_data(DWORD bits) { block->set_data(TAVEX_BLOCK_DATA_BBUS, data.data(), bits, nullptr); }
};

DWORD padded_bytes(const std::vector<DWORD>& chains) {
  DWORD bytes = 0;
  for (DWORD c : chains) bytes += (c + 7) / 8;
  return bytes;
}

std::unique_ptr<BBUS> make_bbus(const SETUP& setup, unsigned seed = 1) {
  auto b = std::make_unique<BBUS>();
  b->s = make_sector(setup.sector);
  SECTOR& s = *b->s;
  if (s.array) {
    s.array_param(NPCF_PARAMETER_ARRAY_COUNT, {4, 2});
    const DWORD width =
        setup.chain_width != 0 ? setup.chain_width : static_cast<DWORD>(setup.chains.size());
    if (setup.chain_table) {
      // Other rows hold sizes of their own, so a wrong row shows.
      std::vector<DWORD> table;
      for (DWORD r = 0; r < setup.table_rows; ++r) {
        for (DWORD c = 0; c < width; ++c) {
          table.push_back(r == 7 && c < setup.chains.size() ? setup.chains[c] : 90 + r);
        }
      }
      s.array_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, width, table);
    }
    if (!setup.overwrite.empty())
      s.array_arg(NPCF_ARGUMENT_BBUS_BIT_OVERWRITE, setup.overwrite_width, setup.overwrite);
  }
  if (setup.bbus_header) {
    b->bbus_dyn =
        s.add_header_block(NPCF_BLOCK_BBUS_HEADER, NPCF_DYN_DATA_BBUS_HEADER, 1, setup.bbus_fields);
  }
  b->block = s.add_data_block(NPCF_BLOCK_BBUS, NPCF_FRAME_XR_BBUS);
  const DWORD bit_count =
      setup.bit_count != 0 ? setup.bit_count : static_cast<DWORD>(setup.chains.size());
  s.param_of(b->block, NPCF_PARAMETER_BBUS_BIT_COUNT, {bit_count});
  if (!setup.variants.empty())
    s.param_of(b->block, NPCF_PARAMETER_CLK_NTW_VARIANTS, setup.variants);
  if (!setup.variants.empty() && setup.segment_table)
    s.arg_of(b->block, NPCF_ARGUMENT_CLK_NTW_SEGMENTS, setup.segment_width, setup.segments);

  if (setup.user_data) {
    b->data = random_bytes(padded_bytes(setup.chains), seed);
    b->set_data(8 * static_cast<DWORD>(b->data.size()));
  }
  s.param().no_frame_headers = 1;
  if (setup.init) {
    EXPECT_TRUE(b->block->init_frame_mgr());
  } else {
    b->block->set_random_filler(0);  // makes the manager without init
  }
  return b;
}

// Bits first..first+count-1 of a buffer as '0'/'1', lowest first.
std::string bit_string(const std::vector<BYTE>& bytes, uint64_t first, DWORD count) {
  std::string out;
  for (DWORD i = 0; i < count; ++i) out += get_bit(bytes.data(), first + i) ? '1' : '0';
  return out;
}

// The chain bits of a frame, turned back into chain order: frame bit
// `start` + i holds chain bit bits - 1 - i.
std::string chain_of_frame(const std::vector<BYTE>& frame, DWORD start_byte, DWORD bits) {
  std::string s = bit_string(frame, uint64_t{start_byte} * 8, bits);
  std::reverse(s.begin(), s.end());
  return s;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

TEST(XrBbusFrames, ChainGoesOutLastBitFirstBehindTheBbusHeader) {
  auto b = make_bbus(SETUP{});
  // Chain 0 has 13 bits: bits 1 and 12 set; byte 1's bits above bit 4 are
  // padding and never sent.
  b->data[0] = 0x02;
  b->data[1] = 0xF0 | 0x10;
  ASSERT_TRUE(b->process());
  ASSERT_EQ(b->block->get_number_of_frames(), 4u);
  const std::vector<BYTE> frame = frame_of(b->block, 3);
  // Bit 12 becomes the first bit after the header, bit 1 the twelfth.
  const std::vector<BYTE> expected = {0x01, 0x08};
  ASSERT_EQ(frame.size(), 8u);  // 4 header bytes, 2 chain bytes, 2 of fill
  EXPECT_EQ(std::vector<BYTE>(frame.begin() + 4, frame.begin() + 6), expected);
  EXPECT_EQ(frame[6], 0);
  EXPECT_EQ(frame[7], 0);
}

// Segments of every kind over an 18-bit chain 0 of ones, except 1,1,1,1,0,1
// in the kind-2 segment; bit 4 is this sector's overwrite bit.
TEST(XrBbusFrames, VariantMasksFollowTheKindTable) {
  SETUP setup;
  setup.chains = {18, 9};
  setup.variants = {18};
  setup.segments = {3, 0, 0, 3, 1, 0, 6, 2, 0, 3, 3, 0, 3, 4, 0};
  setup.overwrite = {(3u << 28) | (1u << 24) | 4,   // this sector
                     (2u << 28) | (1u << 24) | 5,   // another column
                     (3u << 28) | (0u << 24) | 7};  // another row
  auto b = make_bbus(setup);
  b->data = {0xFF, 0xFB, 0xFF, 0x00, 0x00};  // bit 10 clear; bits 18-23 pad
  b->set_data(40);
  ASSERT_TRUE(b->process());
  ASSERT_EQ(b->block->get_number_of_frames(), 4u);
  const std::string expected[4] = {
      "111010000000000000",  // variant 0: kind 0 only, then bit 4 forced
      "111000111000000111",  // variant 1: triples kept only when whole, kind 4 kept
      "111111111101000111",  // variant 2: only kind 3 cleared
      "111111111101111111",  // the plain chain
  };
  for (DWORD v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(chain_of_frame(frame_of(b->block, v), kBbusHeaderBytes, 18), expected[v]);
  }
}

// Variant 1's triple filter over one kind-2 segment of 12 ones and zeros:
// only a triple whose three bits are all set survives.
TEST(XrBbusFrames, TripleFilterKeepsOnlyWholeTriples) {
  SETUP setup;
  setup.chains = {12, 9};
  setup.variants = {12};
  setup.segments = {12, 2, 0};
  auto b = make_bbus(setup);
  // Chain bits 0-11: triples 110, 011, 101, 111.
  b->data = {0x73, 0x0F, 0x00, 0x00};
  b->set_data(32);
  ASSERT_TRUE(b->process());
  EXPECT_EQ(chain_of_frame(frame_of(b->block, 1), kBbusHeaderBytes, 12), "000000000111");
  EXPECT_EQ(chain_of_frame(frame_of(b->block, 3), kBbusHeaderBytes, 12), "110011101111");
}

// A chain 0 of 13 bits matches the second variant: its segments are rows 1
// and 2 (10 kept, 3 cleared in variant 0), not those of the first variant.
TEST(XrBbusFrames, LaterVariantTakesTheRowsAfterTheEarlierOnes) {
  SETUP setup;
  setup.variants = {3, 13};
  setup.segments = {3, 1, 0, 10, 0, 0, 3, 1, 0};
  auto b = make_bbus(setup);
  std::fill(b->data.begin(), b->data.end(), 0xFF);
  ASSERT_TRUE(b->process());
  EXPECT_EQ(chain_of_frame(frame_of(b->block, 0), kBbusHeaderBytes, 13), "1111111111000");
}

TEST(XrBbusFrames, EqualVariantSizesKeepTheFirstVariantsSegments) {
  SETUP setup;
  setup.variants = {13, 13};
  setup.segments = {13, 1, 0, 13, 0, 0};  // first: cleared in variant 0; second: kept
  auto b = make_bbus(setup);
  std::fill(b->data.begin(), b->data.end(), 0xFF);
  ASSERT_TRUE(b->process());
  EXPECT_EQ(chain_of_frame(frame_of(b->block, 0), kBbusHeaderBytes, 13), std::string(13, '0'));
}

TEST(XrBbusFrames, LengthsRoundUpToWordsAndCountTheHeaders) {
  const std::vector<DWORD> chains = {1, 8, 9, 32, 33, 100};
  // ceil(bits / 8) + 4 BBUS header bytes (+ 12 CNOC and CNT bytes), to words.
  const DWORD plain[] = {8, 8, 8, 8, 12, 20};
  const DWORD headed[] = {20, 20, 20, 20, 24, 32};
  const DWORD cnt_len[] = {1, 1, 1, 1, 2, 4};
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers);
    SETUP setup;
    setup.chains = chains;
    setup.variants = {1};
    setup.segments = {1, 0, 0};
    auto b = make_bbus(setup);
    b->s->param().no_frame_headers = headers ? 0 : 1;
    ASSERT_TRUE(b->partial(0, 5));
    ASSERT_EQ(b->block->get_number_of_frames(), 9u);
    for (DWORD c = 0; c < chains.size(); ++c) {
      SCOPED_TRACE(chains[c]);
      const std::vector<BYTE> frame = frame_of(b->block, 3 + c);
      EXPECT_EQ(frame.size(), headers ? headed[c] : plain[c]);
      if (headers) {
        EXPECT_EQ(field(frame.data(), *b->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_LEN), frame.size());
        EXPECT_EQ(field(frame.data() + 4, *b->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_LEN), cnt_len[c]);
      }
    }
  }
}

TEST(XrBbusFrames, HeaderFieldsDecodeBack) {
  for (bool headers : {true, false}) {
    SCOPED_TRACE(headers);
    auto b = make_bbus(SETUP{});
    b->s->param().no_frame_headers = headers ? 0 : 1;
    ASSERT_TRUE(b->partial(0, 2));
    ASSERT_EQ(b->block->get_number_of_frames(), 6u);
    const DWORD chains[6] = {0, 0, 0, 0, 1, 2};
    const DWORD bits[3] = {13, 20, 7};
    const DWORD p = headers ? kCnocCntBytes : 0;
    for (DWORD f = 0; f < 6; ++f) {
      SCOPED_TRACE(f);
      const std::vector<BYTE> frame = frame_of(b->block, f);
      const DWORD c = chains[f];
      if (headers) {
        const NPCF_DYN_DATA& cnoc = *b->s->cnoc_dyn;
        const NPCF_DYN_DATA& cnt = *b->s->cnt_dyn;
        EXPECT_EQ(field(frame.data(), cnoc, NPCF_OB_DATA_CNOC_HDR_SRC), 0u);
        EXPECT_EQ(field(frame.data(), cnoc, NPCF_OB_DATA_CNOC_HDR_MSG_TYPE), 0u);
        EXPECT_EQ(field(frame.data(), cnoc, NPCF_OB_DATA_CNOC_HDR_X), 3u);
        EXPECT_EQ(field(frame.data(), cnoc, NPCF_OB_DATA_CNOC_HDR_Y), 1u);
        EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 6u);
        EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_AREG), 2u);
        EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_OFFSET), 0u);
        EXPECT_EQ(field(frame.data() + 4, cnt, NPCF_OB_DATA_CNT_HDR_RSVD), 0u);
      }
      // Without headers the BBUS header starts the frame.
      const BYTE* bbus = frame.data() + p;
      EXPECT_EQ(field(bbus, *b->bbus_dyn, NPCF_OB_DATA_BBUS_HDR_CH), c == 0 ? 2u : 3u);
      EXPECT_EQ(field(bbus, *b->bbus_dyn, NPCF_OB_DATA_BBUS_HDR_OP), f < 3 ? 3u : 0u);
      EXPECT_EQ(field(bbus, *b->bbus_dyn, NPCF_OB_DATA_BBUS_HDR_SDL), bits[c]);
      // The chain's bytes as the host gave them, at S(c) = 0, 2, 5.
      const DWORD start[3] = {0, 2, 5};
      std::string chain = bit_string(b->data, uint64_t{start[c]} * 8, bits[c]);
      EXPECT_EQ(chain_of_frame(frame, p + kBbusHeaderBytes, bits[c]), chain);
    }
  }
}

TEST(XrBbusFrames, RunsOverChainsAsATable) {
  struct CASE {
    const char* what;
    std::function<bool(BBUS&)> run;
    bool result;
    DWORD frames;
  };
  const std::vector<CASE> cases = {
      {"process: variants 0-2 and chain 0", [](BBUS& b) { return b.process(); }, true, 4},
      {"process in YV mode: variant 0 and chain 0",
       [](BBUS& b) {
         b.s->param().yv_mode = 1;
         return b.process();
       },
       true, 2},
      {"partial 2..1: the variants only", [](BBUS& b) { return b.partial(2, 1); }, true, 3},
      {"partial 1..2", [](BBUS& b) { return b.partial(1, 2); }, true, 5},
      {"partial up to a chain that does not exist", [](BBUS& b) { return b.partial(0, 3); }, false,
       0},
      {"no user data",
       [](BBUS& b) {
         b.block->set_data(TAVEX_BLOCK_DATA_BBUS, nullptr, 0, nullptr);
         return b.process() && b.partial(0, 2);
       },
       true, 0},
      {"a data pointer with 0 bits is no data",
       [](BBUS& b) {
         b.set_data(0);
         return b.process() && b.partial(0, 2);
       },
       true, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = make_bbus(SETUP{});
    EXPECT_EQ(c.run(*b), c.result);
    EXPECT_EQ(b->block->get_number_of_frames(), c.frames);
  }
}

// Chains of 13, 20 and 7 bits take 2 + 3 + 1 whole bytes.
TEST(XrBbusFrames, PotentialFramesAreTheChainsAndTheDataTheirWholeBytes) {
  auto b = make_bbus(SETUP{});
  EXPECT_EQ(b->block->get_number_of_potential_frames(), 3u);
  EXPECT_EQ(b->mgr()->total_bits(), 48u);
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

TEST(XrBbusGolden, EachChainsRawBytesLeastSignificantBitFirst) {
  auto b = make_bbus(SETUP{});
  b->data = {0x01, 0x80, 0xF0, 0x0F, 0x35, 0x03};
  b->set_data(48);
  const std::string path = tavex_test::scratch_dir() + "/BBUS.img";
  b->block->dump_expected_data(path);
  EXPECT_EQ(read_lines(path),
            (std::vector<std::string>{"1000000000000001", "000011111111000010101100", "11000000"}));
}

TEST(XrBbusGolden, NothingWrittenWithoutDataOrInitAndOneLineForAFileThatDoesNotOpen) {
  const std::string dir = tavex_test::scratch_dir();
  SETUP none;
  none.user_data = false;
  make_bbus(none)->block->dump_expected_data(dir + "/none.img");
  auto zero = make_bbus(SETUP{});
  zero->set_data(0);
  zero->block->dump_expected_data(dir + "/zero.img");
  SETUP lazy;
  lazy.init = false;
  make_bbus(lazy)->block->dump_expected_data(dir + "/lazy.img");
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  set_util_debug_level(1);
  const TAVEX_CONSOLE_CHECK previous = set_util_console_check([] { return true; });
  ::testing::internal::CaptureStdout();
  make_bbus(SETUP{})->block->dump_expected_data(dir + "/missing/BBUS.img");
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_util_console_check(previous);
  set_util_debug_level(0);
  EXPECT_EQ(out, "\x1b[91mError: Cannot open the golden image file " + dir +
                     "/missing/BBUS.img\n\x1b[0m");

  TAVEX_XR_BBUS_FRAME_MGR lone;
  EXPECT_FATAL(lone.dump_expected_data(""), "!path.empty()");
  EXPECT_FATAL(lone.dump_expected_data(dir + "/x.img"), "parent_block != NULL");
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

TEST(XrBbusFaults, SetUpFaultsAreInternalErrors) {
  using EDIT = std::function<void(SETUP&)>;
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) { s.chain_table = false; }, "arg != NULL"},
      {[](SETUP& s) { s.chain_width = 2; }, "arg_width == m_total_frames"},
      {[](SETUP& s) { s.table_rows = 7; },
       "BBUS_CHAIN_SIZES has no row 7 for the sector at (3, 1): it has 7 rows"},
      {[](SETUP& s) {
         s.chains = {0xFFFFFFF9u, 8, 0};
         s.user_data = false;
       },
       "m_total_bits <= 0xFFFFFFFF"},
      {[](SETUP& s) { s.segment_table = false; }, "arg != NULL"},
      {[](SETUP& s) {
         s.segment_width = 2;
         s.segments = {13, 0};
       },
       "arg_width == 3"},
      {[](SETUP& s) { s.segments = {10, 0, 0, 5, 0, 0}; }, "NPCF incorrect bbus variant size"},
      {[](SETUP& s) { s.segments = {13, 0, 0, 2, 0, 0}; },
       "NPCF incorrect bbus segment chain size"},
      {[](SETUP& s) {
         s.variants = {65536};
         s.segments = {65536, 0, 0};
       },
       "seg_size <= 0xFFFF && seg_kind <= 0xFFFF"},
      {[](SETUP& s) {
         s.segments = {13, 65536, 0};
       },
       "seg_size <= 0xFFFF && seg_kind <= 0xFFFF"},
      {[](SETUP& s) { s.segments.assign(3 * 65537, 0); }, "row_count <= 0x10000"},
      {[](SETUP& s) {
         s.overwrite = {1, 2};
         s.overwrite_width = 2;
       },
       "arg_width == 1"},
      {[](SETUP& s) { s.overwrite = {(3u << 28) | (1u << 24) | 13}; },
       "(val & 0xFFFFF) < m_chain_sizes[0]"},
      {[](SETUP& s) { s.sector.cnt_header = false; },
       "m_bbus_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL"},
      {[](SETUP& s) { s.bbus_header = false; },
       "m_bbus_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL"},
      {[](SETUP& s) { s.sector.mblock = false; }, "mblock != NULL"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    setup.init = false;
    edit(setup);
    auto b = make_bbus(setup);
    EXPECT_FATAL_AT(b->block->init_frame_mgr(), text, "tavex_xr_bbus_frame_mgr");
  }

  TAVEX_XR_BBUS_FRAME_MGR lone;
  EXPECT_FATAL(lone.init(), "block != NULL");
  TAVEX_DBLOCK bare;
  bare.test_set_frame_mgr(new TAVEX_XR_BBUS_FRAME_MGR());
  EXPECT_FATAL(bare.init_frame_mgr(), "config != NULL");
}

TEST(XrBbusFaults, FrameFaultsAreInternalErrors) {
  using EDIT = std::function<void(SETUP&)>;
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) { s.variants.clear(); }, "Variant size not found"},
      {[](SETUP& s) {
         s.variants = {20};
         s.segments = {20, 0, 0};
       },
       "Variant size not found"},
      {[](SETUP& s) { s.segments = {4, 2, 0, 9, 0, 0}; }, "(seg_size % 3) == 0"},
      {[](SETUP& s) {
         s.bbus_fields = {{NPCF_OB_DATA_BBUS_HDR_OP, 2, 2}, {NPCF_OB_DATA_BBUS_HDR_SDL, 16, 16}};
       },
       "ch_opt_size > 0"},
      {[](SETUP& s) {
         s.bbus_fields = {{NPCF_OB_DATA_BBUS_HDR_CH, 0, 2}, {NPCF_OB_DATA_BBUS_HDR_OP, 2, 2}};
       },
       "sdl_size > 0"},
      {[](SETUP& s) { s.bbus_fields[0][2] = 1; },
       "BBUS header field BBUS_HDR_CH of 1 bits cannot hold 2"},
      {[](SETUP& s) { s.bbus_fields[1][2] = 1; },
       "BBUS header field BBUS_HDR_OP of 1 bits cannot hold 3"},
      {[](SETUP& s) { s.bbus_fields[2][2] = 3; },
       "BBUS header field BBUS_HDR_SDL of 3 bits cannot hold 13"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    edit(setup);
    auto b = make_bbus(setup);
    EXPECT_FATAL_AT(b->process(), text, "tavex_xr_bbus_frame_mgr");
  }

  // A layout without an OP field leaves it out.
  SETUP no_op;
  no_op.bbus_fields = {{NPCF_OB_DATA_BBUS_HDR_CH, 0, 2}, {NPCF_OB_DATA_BBUS_HDR_SDL, 16, 16}};
  auto b = make_bbus(no_op);
  ASSERT_TRUE(b->process());
  EXPECT_EQ(frame_of(b->block, 0)[0], 2);  // CH 2, nothing at OP's bits
}

// The chains read at offsets of padded chains: data of any other size end
// every reader, unless they are 0 bits (no data).
TEST(XrBbusFaults, UserDataOfTheWrongSizeEndsEveryReader) {
  const std::string text =
      "Mismatch in user data size: bbus_user_size (5 bytes) != bbus_pcf_size (6 bytes)";
  auto b = make_bbus(SETUP{});
  b->set_data(13 + 20 + 7);  // the chains without their padding
  EXPECT_FATAL(b->process(), text);
  EXPECT_FATAL(b->partial(0, 1), text);
  EXPECT_FATAL(b->block->dump_expected_data(tavex_test::scratch_dir() + "/x.img"), text);
}

// ---------------------------------------------------------------------------
// The sample device
// ---------------------------------------------------------------------------

// Every sector of a loaded device reads its own row of the chain table and
// its overwrite bit; chain 0 matches one of its clock variants. The frame
// managers are set up while a sector still sits at its grid position, so
// the row and the overwrite entry are those of its grid index k = x + y *
// columns, also on a device whose CNOC x runs against the grid (there the
// row at the CNOC position is another sector's, of other sizes).
TEST(XrBbusRoad, SectorsBuildTheChainFramesOfTheirGridRow) {
  struct CASE {
    const char* what;
    DWORD columns, rows;
    bool reversed;  // a generated device with --cnoc-x-reversed; else the sample
  };
  const CASE cases[] = {{"the committed sample", 2, 2, false},
                        {"CNOC x against the grid", 3, 2, true}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TAVEX_GEN> gen;
    if (!c.reversed) {
      gen = tavex_test::load_sample_device();
    } else {
      DDBGEN_PARAMS shape;
      shape.columns = c.columns;
      shape.rows = c.rows;
      shape.cnoc_x_reversed = true;
      const std::string dir = tavex_test::scratch_dir();
      std::string error;
      ASSERT_TRUE(ddbgen_write(shape, dir, false, &error)) << error;
      gen = std::make_unique<TAVEX_GEN>();
      gen->set_family_pcf(dir + "/" + DDBGEN_FAMILY_STEM);
      gen->set_device_pcf(dir + "/" + DDBGEN_DEVICE_STEM);
      ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE),
                TAVEX_NO_ERROR);
    }
    ASSERT_NE(gen, nullptr);
    TAVEX_IBLOCK* array = gen->get_block("SECTOR_ARRAY", false);
    auto bbus_of = [&](DWORD x, DWORD y) {
      return dynamic_cast<TAVEX_DBLOCK*>(
          gen->get_meta_block("SECTOR_ARRAY", x, y)->get_generator()->get_block("BBUS", false));
    };
    auto row = [&](DWORD k) {
      std::vector<DWORD> chains;
      for (DWORD ch = 0; ch < 3; ++ch)
        chains.push_back(array->get_arg_value("BBUS_CHAIN_SIZES", k, ch));
      return chains;
    };
    std::map<std::pair<DWORD, DWORD>, std::vector<BYTE>> images;
    for (DWORD y = 0; y < c.rows; ++y) {
      for (DWORD x = 0; x < c.columns; ++x) {
        auto* mblock = dynamic_cast<TAVEX_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", x, y));
        ASSERT_NE(mblock, nullptr);
        const DWORD cnoc_x = c.reversed ? c.columns - 1 - x : x;
        EXPECT_EQ(mblock->m_x, cnoc_x);
        EXPECT_EQ(mblock->m_y, y);
        TAVEX_DBLOCK* block = bbus_of(x, y);
        ASSERT_NE(block, nullptr);
        const std::vector<DWORD> chains = row(x + y * c.columns);
        if (cnoc_x != x) {
          EXPECT_NE(chains, row(cnoc_x + y * c.columns));
        }
        std::vector<BYTE>& image = images[{x, y}];
        image.assign(padded_bytes(chains), 0xFF);  // all ones: the masks show
        block->set_data(TAVEX_BLOCK_DATA_BBUS, image.data(), 8 * static_cast<DWORD>(image.size()),
                        nullptr);
      }
    }
    ASSERT_TRUE(gen->do_all_blocks());
    for (const auto& [xy, image] : images) {
      const auto [x, y] = xy;
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      TAVEX_DBLOCK* block = bbus_of(x, y);
      const std::vector<DWORD> chains = row(x + y * c.columns);
      EXPECT_EQ(dynamic_cast<TAVEX_XR_BBUS_FRAME_MGR*>(block->frame_mgr())->total_bits(),
                8 * padded_bytes(chains));
      ASSERT_EQ(block->get_number_of_frames(), 4u);
      // The frames start with the CNOC and CNT headers unless the device
      // loader turned them off.
      const DWORD p = gen->get_meta_block("SECTOR_ARRAY", x, y)
                              ->get_generator()
                              ->get_mgr_param()
                              ->no_frame_headers != 0
                          ? 0
                          : kCnocCntBytes;
      // Variant 0 keeps only the kind-0 segments, and the sector's overwrite bit.
      const std::string v0 = chain_of_frame(frame_of(block, 0), p + kBbusHeaderBytes, chains[0]);
      EXPECT_EQ(v0[3 + x + y], '1');
      EXPECT_NE(v0, std::string(chains[0], '1'));
      EXPECT_EQ(chain_of_frame(frame_of(block, 3), p + kBbusHeaderBytes, chains[0]),
                std::string(chains[0], '1'));
      EXPECT_TRUE(block->partial_process(1, 2));
      ASSERT_EQ(block->get_number_of_frames(), 9u);
      for (DWORD ch = 1; ch < 3; ++ch) {
        EXPECT_EQ(chain_of_frame(frame_of(block, 3 + 3 + ch), p + kBbusHeaderBytes, chains[ch]),
                  std::string(chains[ch], '1'));
      }
    }
  }
}
