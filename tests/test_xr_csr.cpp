// IO CSR-chain frames: the chain array worked by hand, the chains rebuilt
// from the frames of every frame mode and io-aux mode, slices, lead words,
// the golden image, and the set-up and data faults.
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csr_fixture.h"
#include "ddbgen.h"
#include "tavex_mblock.h"
#include "tavex_xr_csr_frame_mgr.h"

using namespace periph_test;
using chain_test::chain_as_sent;
using chain_test::chain_from_area;
using chain_test::parse_chain_array;
using csr_test::bytes_of;
using csr_test::read_lines;

namespace {

constexpr DWORD kHeaderBytes = 12;  // the sample layouts' CNOC and CNT headers
constexpr DWORD kLeadBytes = 4 + kHeaderBytes;

// Device data and placement of one IO CSR block. The element sits at (3, 1)
// of a 4 x 2 array, so its auxiliary-master value is entry 7.
struct SETUP {
  std::vector<DWORD> chains = {40, 70};  // "CSR_OFFSETS"
  DWORD core_words = 16;                 // 64-byte pieces
  DWORD frame_mode = 1;
  std::vector<DWORD> aux;  // "IOSSM_AUX_MASTER"; empty: none
  bool headers = true;     // the outer CNOC and CNT headers
  bool header_blocks = true;
  bool init = true;
};

// Eight "IOSSM_AUX_MASTER" values in which only entry 7 is `value`; the
// others say the opposite, so a wrong entry shows.
std::vector<DWORD> aux_of_element(DWORD value) {
  std::vector<DWORD> values(8, value == 1 ? 0 : 1);
  values[7] = value;
  return values;
}

struct CSR : csr_test::ELEMENT {
  TAVEX_XR_CSR_FRAME_MGR* mgr() const {
    return dynamic_cast<TAVEX_XR_CSR_FRAME_MGR*>(block->frame_mgr());
  }
};

std::unique_ptr<CSR> make_csr(const SETUP& setup) {
  csr_test::ELEMENT_SETUP e;
  e.core_words = setup.core_words;
  e.frame_mode = setup.frame_mode;
  e.chains = setup.chains;
  e.headers = setup.headers;
  e.header_blocks = setup.header_blocks;
  auto c = std::make_unique<CSR>();
  csr_test::make_element(*c, e);
  if (!setup.aux.empty()) c->s->array_param(NPCF_PARAMETER_IOSSM_AUX_MASTER, setup.aux);
  c->make_manager(setup.init);
  return c;
}

// The host's data for `chains` sent as chains, then `aux_bits` of the
// auxiliary chain: pseudo-random, padding bits included.
void give_random_data(CSR& c, const std::vector<DWORD>& chains, DWORD aux_bits, unsigned seed) {
  size_t bytes = (aux_bits + 7) / 8;
  for (DWORD bits : chains) bytes += (bits + 7) / 8;
  c.data = random_bytes(bytes, seed);
  c.set_data(static_cast<DWORD>(8 * bytes));
}

std::vector<BYTE> cut(const std::vector<BYTE>& frame, size_t from) {
  return std::vector<BYTE>(frame.begin() + std::min(from, frame.size()), frame.end());
}

// What a run's frames carry, read back: the chains' data areas, the
// auxiliary chain's area, and the closing frame's count.
struct READ_BACK {
  std::vector<std::vector<DWORD>> areas;
  std::vector<DWORD> aux_area;
  DWORD aux_index = 0;
  DWORD closing = 0;
};

// Frames of the whole array (every mode but 2) lose their headers and are
// joined; frames of mode 2 each hold a slice of every chain, and the
// auxiliary block comes alone, without headers.
READ_BACK read_back(const std::vector<std::vector<BYTE>>& frames, DWORD mode, bool headers, DWORD n,
                    bool aux) {
  READ_BACK out;
  out.areas.resize(n);
  const size_t p = headers ? kHeaderBytes : 0;
  if (mode == 2) {
    const size_t slices = frames.size() - (aux ? 1 : 0);
    for (size_t f = 0; f < slices; ++f) {
      const chain_test::CHAIN_ARRAY slice = parse_chain_array(cut(frames[f], p));
      EXPECT_EQ(slice.end, frames[f].size() - p) << "slice " << f;
      EXPECT_EQ(slice.length, slice.end) << "slice " << f;
      for (DWORD i = 0; i < slice.chains.size() && i < n; ++i) {
        EXPECT_EQ(slice.chains[i].index, i);
        out.areas[i].insert(out.areas[i].end(), slice.chains[i].words.begin(),
                            slice.chains[i].words.end());
      }
    }
    if (aux) {
      const chain_test::CHAIN_ARRAY block = parse_chain_array(frames.back());
      EXPECT_EQ(block.length, frames.back().size());
      if (block.chains.size() == 1) {
        out.aux_area = block.chains[0].words;
        out.aux_index = block.chains[0].index;
      }
    }
    return out;
  }
  std::vector<BYTE> joined;
  const size_t pieces = frames.size() - (mode == 1 ? 1 : 0);
  for (size_t f = 0; f < pieces; ++f) {
    const std::vector<BYTE> piece = cut(frames[f], p + (mode == 1 ? kLeadBytes : 0));
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  if (mode == 1) {
    EXPECT_EQ(frames.back().size(), 16u) << "closing frame";
    out.closing = chain_test::le32(frames.back(), 0);
  }
  const chain_test::CHAIN_ARRAY array = parse_chain_array(joined);
  EXPECT_EQ(array.length, array.end);
  for (DWORD i = 0; i < array.chains.size() && i < n; ++i) {
    EXPECT_EQ(array.chains[i].index, i);
    out.areas[i] = array.chains[i].words;
  }
  if (aux) {
    const chain_test::CHAIN_ARRAY block = parse_chain_array(joined, array.end);
    EXPECT_EQ(block.length, block.end - array.end);
    EXPECT_EQ(block.end, joined.size());
    if (block.chains.size() == 1) {
      out.aux_area = block.chains[0].words;
      out.aux_index = block.chains[0].index;
    }
  } else {
    EXPECT_EQ(array.end, joined.size());
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The chain array, worked by hand
// ---------------------------------------------------------------------------

// Chains of 40 and 70 bits with C = 64: areas of M = 12 bytes, an 88-byte
// array cut into 64 and 24 bytes. Chain 0 is 01 02 03 04 A5, chain 1 is 11
// .. 18 and a top byte FF of which 6 bits belong to it.
TEST(XrCsrFrames, ChainArrayOfTheWorkedExample) {
  const std::vector<DWORD> array = {88,   32,         0,          2, 0, 0, 0, 0,  // array header
                                    28,   0,          0,          0,              // chain 0
                                    0,    0xA5,       0x04030201,                 // top word first
                                    28,   1,          0,          0,              // chain 1
                                    0x3F, 0x18171615, 0x14131211};
  const std::vector<DWORD> first(array.begin(), array.begin() + 16);
  const std::vector<DWORD> second(array.begin() + 16, array.end());
  auto join = [](std::vector<DWORD> a, const std::vector<DWORD>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // CNOC: X 3, Y 1, LEN at bit 12; CNT: write op 4, LEN (in words) at bit 8.
  auto cnoc = [](DWORD len) { return 3u | 1u << 6 | len << 12; };
  auto cnt = [](DWORD len) { return 4u | len << 8; };
  const DWORD inner_cnt = 6u | 6u << 4;
  struct CASE {
    const char* name;
    DWORD mode;
    bool headers;
    std::vector<std::vector<DWORD>> frames;
  };
  const CASE cases[] = {
      {"mode 1 with headers",
       1,
       true,
       {join({cnoc(92), cnt(23), 0, 0x1301, 0, inner_cnt, 0}, first),
        join({cnoc(52), cnt(13), 0, 0x902, 0, inner_cnt, 0}, second),
        {3, 0, 0, 0}}},
      {"mode 1 without headers",
       1,
       false,
       {join({0x1301, 0, inner_cnt, 0}, first),
        join({0x902, 0, inner_cnt, 0}, second),
        {3, 0, 0, 0}}},
      {"mode 0 with headers",
       0,
       true,
       {join({cnoc(76), cnt(19), 0}, first), join({cnoc(36), cnt(9), 0}, second)}},
      {"mode 3 without headers", 3, false, {first, second}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    SETUP setup;
    setup.frame_mode = k.mode;
    setup.headers = k.headers;
    auto c = make_csr(setup);
    c->data = {0x01, 0x02, 0x03, 0x04, 0xA5, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xFF};
    c->set_data(112);
    EXPECT_EQ(c->mgr()->max_frame_size(), 12u);
    EXPECT_EQ(c->mgr()->total_chain_bytes(), 14u);
    ASSERT_TRUE(c->process());
    const std::vector<std::vector<BYTE>> frames = frames_of(c->block);
    ASSERT_EQ(frames.size(), k.frames.size());
    for (size_t f = 0; f < frames.size(); ++f) EXPECT_EQ(frames[f], bytes_of(k.frames[f])) << f;
  }
}

// ---------------------------------------------------------------------------
// Parse-back: every chain rebuilt from the frames
// ---------------------------------------------------------------------------

TEST(XrCsrFrames, EveryModeCarriesTheChainsAsGiven) {
  struct CASE {
    const char* name;
    std::vector<DWORD> chains;  // the last one is the auxiliary chain when aux is set
    DWORD core_words;
    DWORD mode;
    bool headers;
    std::vector<DWORD> aux;
    DWORD frames;  // frames of the run
  };
  const CASE cases[] = {
      // Whole arrays: 32 + 3 * (16 + 16) = 128 bytes in 64-byte pieces.
      {"mode 1", {40, 70, 100}, 16, 1, true, {}, 3},
      {"mode 0, no headers", {40, 70, 100}, 16, 0, false, {}, 2},
      // The auxiliary block (48 + 8 bytes) follows the array: 184 bytes.
      {"mode 1, aux sent", {40, 70, 100, 45}, 16, 1, true, aux_of_element(1), 4},
      {"mode 1, aux dropped", {40, 70, 100, 45}, 16, 1, true, aux_of_element(0), 3},
      {"mode 1, aux value 5 drops it", {40, 70, 100, 45}, 16, 1, false, aux_of_element(5), 3},
      // M = 100, C = 64: slices of 64 and 36 bytes of each chain.
      {"mode 2", {800, 40, 333}, 16, 2, true, {}, 2},
      {"mode 2, aux sent", {800, 40, 333, 70}, 16, 2, true, aux_of_element(1), 3},
      {"mode 2, aux dropped", {800, 40, 333, 70}, 16, 2, false, aux_of_element(2), 2},
      // M = 64 = C: one slice.
      {"mode 2, one slice", {512, 7}, 16, 2, true, {}, 1},
      // One-word pieces: every frame carries one array word.
      {"mode 1, 4-byte pieces", {9, 33}, 1, 1, false, {}, 21},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    SETUP setup;
    setup.chains = k.chains;
    setup.core_words = k.core_words;
    setup.frame_mode = k.mode;
    setup.headers = k.headers;
    setup.aux = k.aux;
    auto c = make_csr(setup);
    const bool aux_sent = !k.aux.empty() && k.aux[7] == 1;
    const DWORD n = static_cast<DWORD>(k.chains.size()) - (k.aux.empty() ? 0 : 1);
    const std::vector<DWORD> sent(k.chains.begin(), k.chains.begin() + n);
    give_random_data(*c, sent, aux_sent ? k.chains.back() : 0, 7);
    EXPECT_EQ(c->mgr()->io_aux_mode(), k.aux.empty() ? 0 : (aux_sent ? 2 : 1));
    EXPECT_EQ(c->mgr()->get_number_of_potential_frames(), k.chains.size());
    ASSERT_TRUE(c->process());
    const std::vector<std::vector<BYTE>> frames = frames_of(c->block);
    ASSERT_EQ(frames.size(), k.frames);

    const READ_BACK back = read_back(frames, k.mode, k.headers, n, aux_sent);
    if (k.mode == 1) {
      EXPECT_EQ(back.closing, k.frames);
    }
    size_t offset = 0;
    for (DWORD i = 0; i < n; ++i) {
      SCOPED_TRACE("chain " + std::to_string(i));
      EXPECT_EQ(back.areas[i].size() * 4, c->mgr()->max_frame_size());
      EXPECT_EQ(chain_from_area(back.areas[i], k.chains[i]),
                chain_as_sent(c->data, offset, k.chains[i]));
      offset += (k.chains[i] + 7) / 8;
    }
    if (aux_sent) {
      EXPECT_EQ(back.aux_index, 32u);
      EXPECT_EQ(back.aux_area.size(), (k.chains.back() + 31) / 32);
      EXPECT_EQ(chain_from_area(back.aux_area, k.chains.back()),
                chain_as_sent(c->data, offset, k.chains.back()));
    }
    // With headers, each frame's CNOC length is its size and CNT length its words.
    for (size_t f = 0; k.headers && f < frames.size(); ++f) {
      const bool bare = (k.mode == 1 && f + 1 == frames.size()) ||
                        (k.mode == 2 && aux_sent && f + 1 == frames.size());
      if (bare) continue;
      EXPECT_EQ(field(frames[f].data(), *c->s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_LEN),
                frames[f].size());
      EXPECT_EQ(field(frames[f].data() + 4, *c->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_LEN),
                frames[f].size() / 4);
      EXPECT_EQ(field(frames[f].data() + 4, *c->s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 4u);
    }
  }
}

// Slices of a chain of 800 bits (M = 100) with C = 64: the first slice holds
// area words 0-15 (chain words 24 down to 9), the second words 16-24; the
// 40-bit chain's two words stand at the end of the second slice.
TEST(XrCsrFrames, SlicesCutEveryChainsAreaAlike) {
  SETUP setup;
  setup.chains = {800, 40};
  setup.frame_mode = 2;
  setup.headers = false;
  auto c = make_csr(setup);
  give_random_data(*c, setup.chains, 0, 3);
  ASSERT_TRUE(c->process());
  const std::vector<std::vector<BYTE>> frames = frames_of(c->block);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size(), 32u + 2 * (64 + 16));
  EXPECT_EQ(frames[1].size(), 32u + 2 * (36 + 16));
  auto chain_word = [&](size_t byte_offset, DWORD k) {
    return chain_test::le32(c->data, byte_offset + 4 * k);
  };
  const chain_test::CHAIN_ARRAY first = parse_chain_array(frames[0]);
  const chain_test::CHAIN_ARRAY second = parse_chain_array(frames[1]);
  ASSERT_EQ(first.chains.size(), 2u);
  ASSERT_EQ(second.chains.size(), 2u);
  EXPECT_EQ(first.chains[0].words[0], chain_word(0, 24));
  EXPECT_EQ(first.chains[0].words[15], chain_word(0, 9));
  EXPECT_EQ(second.chains[0].words[0], chain_word(0, 8));
  EXPECT_EQ(second.chains[0].words[8], chain_word(0, 0));
  EXPECT_EQ(first.chains[1].words, std::vector<DWORD>(16, 0));
  EXPECT_EQ(second.chains[1].words[7], c->data[104]);  // chain word 1: the top byte
  EXPECT_EQ(second.chains[1].words[8], chain_word(100, 0));
}

// A 33-bit chain in mode 2: its top word holds bit 32 alone.
TEST(XrCsrFrames, TopWordOfA33BitChainHoldsItsLastBitAlone) {
  SETUP setup;
  setup.chains = {33};
  setup.frame_mode = 2;
  setup.headers = false;
  auto c = make_csr(setup);
  c->data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  c->set_data(40);
  ASSERT_TRUE(c->process());
  ASSERT_EQ(c->block->get_number_of_frames(), 1u);
  EXPECT_EQ(frame_of(c->block, 0),
            bytes_of({32 + 8 + 16, 32, 0, 1, 0, 0, 0, 0, 8 + 16, 0, 0, 0, 1, 0xFFFFFFFF}));
}

// Past 255 frames the frame number wraps in its byte and leaves the length
// above it alone; the closing frame counts on.
TEST(XrCsrFrames, LeadWordsKeepTheFrameNumberInItsByte) {
  SETUP setup;
  setup.chains = {8000};  // M = 1000: 1048 array bytes
  setup.core_words = 1;
  setup.headers = false;
  auto c = make_csr(setup);
  give_random_data(*c, setup.chains, 0, 5);
  ASSERT_TRUE(c->process());
  const DWORD K = 1048 / 4;
  ASSERT_EQ(c->block->get_number_of_frames(), K + 1);
  const DWORD length_bits = (kHeaderBytes + 4) << 6;
  for (DWORD i : {0u, 254u, 255u, 256u, K - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chain_test::le32(frame_of(c->block, i), 0), ((i + 1) & 0xFF) | length_bits);
  }
  EXPECT_EQ(chain_test::le32(frame_of(c->block, K), 0), K + 1);
}

TEST(XrCsrFrames, PartialProcessBuildsTheWholeArrayAndProcessRepeats) {
  SETUP setup;
  setup.chains = {800, 40};
  setup.frame_mode = 2;
  setup.headers = false;
  auto c = make_csr(setup);
  give_random_data(*c, setup.chains, 0, 11);
  // Whatever first and last say, and in mode 2 too: the whole array in
  // 64-byte pieces (32 + 2 * 116 = 264 bytes), appended.
  ASSERT_TRUE(c->block->partial_process(5, 2));
  EXPECT_EQ(c->block->get_number_of_frames(), 5u);
  const READ_BACK back = read_back(frames_of(c->block), 0, false, 2, false);
  EXPECT_EQ(chain_from_area(back.areas[0], 800), chain_as_sent(c->data, 0, 800));
  ASSERT_TRUE(c->block->partial_process(0, 0));
  EXPECT_EQ(c->block->get_number_of_frames(), 10u);

  // process starts again from no frames, and twice gives the same frames.
  ASSERT_TRUE(c->process());
  const std::vector<std::vector<BYTE>> once = frames_of(c->block);
  ASSERT_TRUE(c->process());
  EXPECT_EQ(frames_of(c->block), once);
  EXPECT_EQ(once.size(), 2u);
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

// One line per sent chain, its bytes as given (padding included, not
// reversed); the auxiliary chain has none.
TEST(XrCsrGolden, LinesHoldTheSentChainsAsGiven) {
  const std::string dir = tavex_test::scratch_dir();
  for (DWORD aux : {1u, 0u}) {
    SCOPED_TRACE(aux);
    SETUP setup;
    setup.chains = {12, 9, 30};
    setup.aux = aux_of_element(aux);
    auto c = make_csr(setup);
    // 12 bits in 2 bytes, 9 in 2, then the auxiliary chain's 4 bytes.
    c->data = {0x01, 0x80, 0xFF, 0x00, 0x81, 0xA5, 0x5A, 0x3C};
    if (aux == 0) c->data.resize(4);
    c->set_data(static_cast<DWORD>(8 * c->data.size()));
    const std::string path = dir + "/IO_CSR" + std::to_string(aux) + ".img";
    c->block->dump_expected_data(path);
    EXPECT_EQ(read_lines(path), (std::vector<std::string>{"1000000000000001", "1111111100000000"}));
  }
}

// A pointer with 0 bits is no data: no frames, no golden image.
TEST(XrCsrGolden, ZeroBitsAreNoData) {
  auto c = make_csr(SETUP{});
  c->data.assign(14, 0xFF);
  c->set_data(0);
  ASSERT_TRUE(c->process());
  EXPECT_EQ(c->block->get_number_of_frames(), 0u);
  const std::string path = tavex_test::scratch_dir() + "/IO_CSR.img";
  c->block->dump_expected_data(path);
  EXPECT_FALSE(std::ifstream(path).good());
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

// The data must hold the sent chains, plus the auxiliary chain when it is
// sent; every reader checks it.
TEST(XrCsrFaults, DataOfAnotherSizeEndsTheRun) {
  struct CASE {
    std::vector<DWORD> aux;
    DWORD bytes;
    const char* error;
  };
  const CASE cases[] = {
      {{},
       13,
       "Mismatch in user data size: csr_user_size (13 bytes) != csr_pcf_size (20 bytes), where "
       "total chain size is 20 bytes"},
      {aux_of_element(1), 14,
       "Mismatch in user data size: csr_user_size (14 bytes) != csr_pcf_size (20 bytes), where "
       "total chain size is 14 bytes"},
      {aux_of_element(0), 20,
       "Mismatch in user data size: csr_user_size (20 bytes) != csr_pcf_size (14 bytes), where "
       "total chain size is 14 bytes"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.bytes);
    SETUP setup;
    setup.chains = {40, 70, 45};
    setup.aux = k.aux;
    auto c = make_csr(setup);
    c->data.assign(k.bytes, 0);
    c->set_data(8 * k.bytes);
    EXPECT_FATAL(c->process(), k.error);
    EXPECT_FATAL(c->block->partial_process(0, 1), k.error);
    EXPECT_FATAL(c->block->dump_expected_data(tavex_test::scratch_dir() + "/x.img"), k.error);
  }
}

TEST(XrCsrFaults, SetUpChecksTheDeviceData) {
  struct CASE {
    const char* name;
    std::function<void(SETUP&)> edit;
    const char* error;  // null: init succeeds
  };
  const CASE cases[] = {
      {"no chains in mode 0", [](SETUP& s) { s.chains.clear(), s.frame_mode = 0; },
       "m_total_frames > 0"},
      {"no chains in mode 1", [](SETUP& s) { s.chains.clear(); }, nullptr},
      {"no chains in mode 2", [](SETUP& s) { s.chains.clear(), s.frame_mode = 2; }, nullptr},
      // Taking the auxiliary chain off would leave no chain to send.
      {"one chain, aux dropped", [](SETUP& s) { s.chains = {40}, s.aux = aux_of_element(0); },
       "n > 0"},
      {"one chain, aux sent", [](SETUP& s) { s.chains = {40}, s.aux = aux_of_element(1); },
       "n > 0"},
      {"no core words", [](SETUP& s) { s.core_words = 0; }, "m_core_frame_size > 0"},
      {"no header blocks", [](SETUP& s) { s.header_blocks = false; },
       "m_cnt_blk != NULL && m_cnoc_blk != NULL"},
      {"aux table too short",
       [](SETUP& s) {
         s.aux = {1, 1, 1};
       },
       "IOSSM_AUX_MASTER has no value 7 for the element at (3, 1): it has 3 values"},
      {"chain array past 32 bits", [](SETUP& s) { s.chains.assign(9, 0xFFFFFFFF); },
       "CSR chain array of 4831838384 bytes exceeds 32-bit sizes"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    SETUP setup;
    k.edit(setup);
    setup.init = false;
    auto c = make_csr(setup);
    if (k.error != nullptr) {
      EXPECT_FATAL_AT(c->mgr()->init(), k.error, "tavex_xr_csr_frame_mgr");
      continue;
    }
    EXPECT_TRUE(c->mgr()->init());
    // Without data nothing is built; data cannot match no chains.
    EXPECT_TRUE(c->process());
    EXPECT_EQ(c->block->get_number_of_frames(), 0u);
    c->data.assign(4, 0);
    c->set_data(32);
    EXPECT_FATAL(c->process(),
                 "Mismatch in user data size: csr_user_size (4 bytes) != csr_pcf_size (0 bytes), "
                 "where total chain size is 0 bytes");
  }
}

TEST(XrCsrFaults, ManagerNeedsItsBlockConfigurationAndSector) {
  TAVEX_XR_CSR_FRAME_MGR mgr;
  EXPECT_FATAL(mgr.init(), "block != NULL");
  EXPECT_FATAL(mgr.process(nullptr, nullptr), "block != NULL");
  EXPECT_FATAL(mgr.dump_expected_data(""), "!path.empty()");
  EXPECT_FATAL(mgr.dump_expected_data("x.img"), "parent_block != NULL");
  TAVEX_DBLOCK bare;  // neither configuration nor generator
  mgr.set_block(&bare);
  EXPECT_EQ(mgr.get_block(), &bare);
  EXPECT_FATAL(mgr.init(), "config != NULL");

  // A block of the host's own generator has no array to take headers from.
  SECTOR_OPTIONS alone;
  alone.mblock = false;
  auto host = make_sector(alone);
  TAVEX_DBLOCK* block = host->add_data_block(NPCF_BLOCK_IO_CSR, NPCF_FRAME_XR_CSR, 16);
  host->param_of(block, NPCF_PARAMETER_CSR_OFFSETS, {8});
  EXPECT_FATAL(block->init_frame_mgr(), "mblock != NULL");
}

// The IO elements' auxiliary masters are read while an element still sits at
// its grid position: on a device whose CNOC x runs against the grid order
// (element k at CNOC x 1 - k), element 0 still takes value 0 of
// "IOSSM_AUX_MASTER" (1: its 45-bit chain is sent) and element 1 value 1 (0:
// its 24-bit chain is left out).
TEST(XrCsrRoad, AuxMasterFollowsTheGridIndexNotTheCnocPosition) {
  DDBGEN_PARAMS shape;
  shape.cnoc_x_reversed = true;
  const std::string dir = tavex_test::scratch_dir();
  std::string error;
  ASSERT_TRUE(ddbgen_write(shape, dir, false, &error)) << error;
  TAVEX_GEN gen;
  gen.set_family_pcf(dir + "/" + DDBGEN_FAMILY_STEM);
  gen.set_device_pcf(dir + "/" + DDBGEN_DEVICE_STEM);
  ASSERT_EQ(gen.process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE), TAVEX_NO_ERROR);
  const BYTE modes[2] = {2, 1};
  const DWORD sent[2] = {3, 2};
  for (DWORD k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    auto* element = dynamic_cast<TAVEX_MBLOCK*>(gen.get_meta_block("IO_ARRAY", k, 0));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->m_x, 1 - k);
    auto* block = dynamic_cast<TAVEX_DBLOCK*>(element->get_generator()->get_block("IO_CSR", false));
    ASSERT_NE(block, nullptr);
    auto* mgr = dynamic_cast<TAVEX_XR_CSR_FRAME_MGR*>(block->frame_mgr());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->io_aux_mode(), modes[k]);
    EXPECT_EQ(mgr->num_sent_chains(), sent[k]);
  }
}
