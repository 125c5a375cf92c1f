// Block-RAM and transceiver payload frames: chunks of the host's sizes cut
// into frames of at most 2048 bytes, their records on the block, the lane
// stream built from them read back to the payload, and repeated runs.
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "periph_fixture.h"
#include "tavex_bram_frame_mgr.h"

using namespace bg_test;

namespace {

using GROUP_PTR = std::unique_ptr<TAVEX_MBLOCK_GROUP>;

// A payload block of an element whose array's generator (the fixture's)
// holds the header blocks.
struct PAYLOAD {
  GROUP_FIXTURE fx;
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> payload;

  explicit PAYLOAD(DWORD type = NPCF_BLOCK_BRAM) {
    fx.params().compress_groups = 1;
    fx.make_sectors(1, 1);
    TAVEX_GEN* gen = GROUP_FIXTURE::sector_gen(fx.sector(0, 0));
    block = new TAVEX_DBLOCK(type, gen);
    gen->test_add_block(block, type);
    auto* info = new FRAME_INFO();
    info->frame_type = NPCF_FRAME_BRAM_XCVR;
    block->set_frame_info(info);
    EXPECT_TRUE(block->init_frame_mgr());
  }
  void give(size_t bytes, std::vector<DWORD> sizes, unsigned seed = 1) {
    payload = periph_test::random_bytes(bytes, seed);
    block->set_data(TAVEX_BLOCK_DATA_BRAM, payload.data(), static_cast<DWORD>(8 * bytes), nullptr);
    block->set_custom_frame_sizes(sizes.data(), static_cast<DWORD>(sizes.size()));
  }
  bool process() { return block->frame_mgr()->process(block, block->block_config()); }
  std::vector<std::pair<DWORD, DWORD>> chunks() const {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const CHUNK_INFO& c : block->get_chunks()) out.emplace_back(c.frame_start, c.frame_num);
    return out;
  }
  std::vector<size_t> frame_sizes() const {
    std::vector<size_t> out;
    for (const auto& f : periph_test::frames_of(block)) out.push_back(f.size());
    return out;
  }
  std::vector<BYTE> joined_frames() const {
    std::vector<BYTE> out;
    for (const auto& f : periph_test::frames_of(block)) out.insert(out.end(), f.begin(), f.end());
    return out;
  }
  // The block's group, collected; the lane decoded.
  CHUNK_STREAM lane(const char* type, DWORD* templates = nullptr) {
    GROUP_PTR g = fx.group(type);
    g->add_mblock(fx.sector(0, 0), 0);
    g->collect_data(false);
    if (templates != nullptr) *templates = g->get_num_templates(0, false);
    return read_chunk_stream(decode_lane(fx, *g, 0));
  }
};

using CHUNKS = std::vector<std::pair<DWORD, DWORD>>;

}  // namespace

// Sizes in words; each chunk's frames follow the earlier chunks'; a chunk
// cut short by the payload's end records the frames it has.
TEST(BramFrames, ChunksOfTheHostsSizes) {
  struct CASE {
    const char* name;
    size_t bytes;
    std::vector<DWORD> sizes;
    CHUNKS chunks;
    std::vector<size_t> frames;
  };
  const CASE cases[] = {
      {"a frame and a full buffer",
       16384,
       {512, 3584},
       {{0, 1}, {1, 7}},
       std::vector<size_t>(8, 2048)},
      {"a short last frame", 5000, {1250}, {{0, 3}}, {2048, 2048, 904}},
      {"an empty chunk", 8, {0, 2}, {{0, 0}, {0, 1}}, {8}},
      {"sizes adding up to the payload", 16, {2, 2}, {{0, 1}, {1, 1}}, {8, 8}},
      {"a last chunk cut short", 4096, {512, 3584}, {{0, 1}, {1, 1}}, {2048, 2048}},
      {"a last chunk cut shorter", 2100, {1250}, {{0, 2}}, {2048, 52}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    PAYLOAD p;
    p.give(c.bytes, c.sizes);
    ASSERT_TRUE(p.process());
    EXPECT_EQ(p.chunks(), c.chunks);
    EXPECT_EQ(p.frame_sizes(), c.frames);
    EXPECT_EQ(p.joined_frames(), p.payload);
    EXPECT_EQ(p.block->get_number_of_potential_frames(), c.frames.size());
  }
}

TEST(BramFrames, NothingToCutGivesNoFramesAndNoChunks) {
  PAYLOAD p;
  EXPECT_TRUE(p.process());
  p.give(64, {});
  EXPECT_TRUE(p.process());
  p.give(0, {4});
  EXPECT_TRUE(p.process());
  EXPECT_EQ(p.block->get_number_of_frames(), 0u);
  EXPECT_TRUE(p.chunks().empty());
}

// A chunk past the buffer, also one whose byte count would wrap 32 bits, a
// chunk after the payload's end and a payload of part words are internal
// errors; the chunks before the failing one stay on the block.
TEST(BramFrames, OversizeChunksAndChunksPastThePayloadAreInternalErrors) {
  const std::string too_big = "data_size_bytes <= static_cast<DWORD>(NW_BUFFER_SIZE)";
  struct CASE {
    const char* name;
    size_t bytes;
    std::vector<DWORD> sizes;
    DWORD bits;  // 0: the payload's
    const char* error;
    CHUNKS before;
  };
  const CASE cases[] = {
      {"3585 words", 16384, {2, 3585}, 0, too_big.c_str(), {{0, 1}}},
      {"2^30 words", 16384, {0x40000000}, 0, too_big.c_str(), {}},
      {"2^30 + 512 words", 16384, {0x40000200}, 0, too_big.c_str(), {}},
      {"a chunk after the payload",
       16,
       {2, 2, 1},
       0,
       "start_loc < user_data_bytes",
       {{0, 1}, {1, 1}}},
      {"an empty chunk after the payload", 16, {4, 0}, 0, "start_loc < user_data_bytes", {{0, 1}}},
      {"part words", 16, {4}, 120, "Mismatch in user data size", {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    PAYLOAD p;
    p.give(c.bytes, c.sizes);
    if (c.bits != 0) p.block->set_data(TAVEX_BLOCK_DATA_BRAM, p.payload.data(), c.bits, nullptr);
    EXPECT_FATAL_AT(p.process(), c.error, "tavex_bram_frame_mgr");
    EXPECT_EQ(p.chunks(), c.before);
  }
}

// The records count frames from the block's current count: a direct
// partial_process appends frames and chunks after the earlier ones; the
// next process starts again from none.
TEST(BramFrames, RunsAppendOrStartAfresh) {
  PAYLOAD p;
  p.give(16, {2, 2});
  ASSERT_TRUE(p.process());
  ASSERT_TRUE(p.block->partial_process(0, 0));
  EXPECT_EQ(p.chunks(), (CHUNKS{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(p.block->get_number_of_frames(), 4u);
  ASSERT_TRUE(p.process());
  EXPECT_EQ(p.chunks(), (CHUNKS{{0, 1}, {1, 1}}));
  EXPECT_EQ(p.block->get_number_of_frames(), 2u);
  EXPECT_EQ(p.block->get_number_of_potential_frames(), 2u);
}

// The lane carries every chunk into the alternating buffers, its frames at
// 2048-byte steps, and reads back to the payload; processing twice gives
// the same chunks and the same lane.
TEST(BramFrames, LaneStreamReadsBackToThePayloadAndRepeats) {
  for (DWORD type : {NPCF_BLOCK_BRAM, NPCF_BLOCK_XCVR}) {
    SCOPED_TRACE(type);
    const bool bram = type == NPCF_BLOCK_BRAM;
    PAYLOAD p(type);
    p.give(5000 + 14336 + 8, {1250, 3584, 2});
    ASSERT_TRUE(p.process());
    const CHUNKS chunks = p.chunks();
    DWORD templates = 0;
    const CHUNK_STREAM first = p.lane(bram ? "BRAM" : "XCVR", &templates);
    EXPECT_EQ(first.load_word, bram ? 0xA014u : 0xA018u);
    EXPECT_EQ(first.count_word, bram ? 0xA012u : 0xA016u);
    EXPECT_EQ(first.chunk_delays, (std::vector<DWORD>(2, bram ? 10000 : 12000)));
    ASSERT_EQ(first.chunks.size(), 3u);
    std::vector<BYTE> joined;
    const DWORD base[3] = {0, 0x3800, 0};
    const size_t frames[3] = {3, 7, 1};
    for (size_t c = 0; c < 3; ++c) {
      ASSERT_EQ(first.chunks[c].size(), frames[c]) << "chunk " << c;
      for (size_t i = 0; i < frames[c]; ++i) {
        EXPECT_EQ(first.chunks[c][i].address, base[c] + 2048 * i) << "chunk " << c;
        joined.insert(joined.end(), first.chunks[c][i].bytes.begin(),
                      first.chunks[c][i].bytes.end());
      }
    }
    EXPECT_EQ(joined, p.payload);
    EXPECT_EQ(templates, 5u);  // chunks of several frames

    ASSERT_TRUE(p.process());
    EXPECT_EQ(p.chunks(), chunks);
    const CHUNK_STREAM second = p.lane(bram ? "BRAM" : "XCVR");
    EXPECT_EQ(second.chunks, first.chunks);
    EXPECT_EQ(second.announced, 3u);
  }
}

// A last chunk cut short sends the frames it has: the stream is built (its
// chunks fit the block's frames) and the templates count no chunk of
// several frames.
TEST(BramFrames, ShortLastChunkReachesTheLaneAsBuilt) {
  PAYLOAD p;
  p.give(4096, {512, 3584});
  ASSERT_TRUE(p.process());
  DWORD templates = 0;
  const CHUNK_STREAM lane = p.lane("BRAM", &templates);
  ASSERT_EQ(lane.chunks.size(), 2u);
  ASSERT_EQ(lane.chunks[0].size(), 1u);
  ASSERT_EQ(lane.chunks[1].size(), 1u);
  EXPECT_EQ(lane.chunks[1][0].address, 0x3800u);
  EXPECT_EQ(lane.chunks[1][0].bytes, std::vector<BYTE>(p.payload.begin() + 2048, p.payload.end()));
  EXPECT_EQ(templates, 4u);
}
