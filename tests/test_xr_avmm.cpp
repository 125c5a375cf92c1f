// AVMM register frames of HNOC, UIB MMR, IO AVMM and IO AHB blocks: HNOC
// frames parsed back into the registers they write, the fixed frames of the
// other three against the data at their places, the data sizes each accepts,
// and the set-up and data faults the family shares.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "periph_fixture.h"
#include "register_fixture.h"
#include "tavex_xr_hnocavmm_frame_mgr.h"
#include "tavex_xr_ioahb_frame_mgr.h"
#include "tavex_xr_iovamm_frame_mgr.h"
#include "tavex_xr_uibmmr_frame_mgr.h"

using namespace periph_test;
using namespace register_test;

namespace {

std::vector<BYTE> slice(const std::vector<BYTE>& data, size_t from, size_t count) {
  return std::vector<BYTE>(data.begin() + from, data.begin() + from + count);
}

struct KIND {
  DWORD block_type;
  DWORD frame_type;
  TAVEX_BLOCK_DATA_TYPE slot;
  const char* misaligned;  // the fatal text of data that are not whole words
  const char* stem;        // the manager's source, which its internal errors name
};

const KIND kHnoc = {NPCF_BLOCK_HNOC_AVMM, NPCF_FRAME_XR_HNOC_AVMM, TAVEX_BLOCK_DATA_HNOC_AVMM,
                    "Mismatch in user data size", "tavex_xr_hnocavmm_frame_mgr"};
const KIND kHnocAxi = {NPCF_BLOCK_HNOC_AXI4LITE, NPCF_FRAME_XR_HNOC_AXI4LITE,
                       TAVEX_BLOCK_DATA_HNOC_AVMM, "Mismatch in user data size",
                       "tavex_xr_hnocavmm_frame_mgr"};
const KIND kUibMmr = {NPCF_BLOCK_UIB_MMR, NPCF_FRAME_XR_UIB_MMR, TAVEX_BLOCK_DATA_UIB_MMR,
                      "User data is not DWORD aligned", "tavex_xr_uibmmr_frame_mgr"};
const KIND kIoAvmm = {NPCF_BLOCK_IO_VAMM, NPCF_FRAME_XR_IO_VAMM, TAVEX_BLOCK_DATA_IO_VAMM,
                      "User data is not DWORD aligned", "tavex_xr_iovamm_frame_mgr"};
const KIND kIoAhb = {NPCF_BLOCK_IO_AHB, NPCF_FRAME_XR_IO_AHB, TAVEX_BLOCK_DATA_IO_AHB,
                     "User data is not DWORD aligned", "tavex_xr_ioahb_frame_mgr"};
// The payload manager shares the family's set-up and word-size check.
const KIND kBram = {NPCF_BLOCK_BRAM, NPCF_FRAME_BRAM_XCVR, TAVEX_BLOCK_DATA_BRAM,
                    "Mismatch in user data size", "tavex_bram_frame_mgr"};

// One register block of an element at (x, y) of an array whose generator
// holds the header blocks; the manager is made and set up unless asked not to.
struct ELEMENT {
  std::unique_ptr<SECTOR> s;
  TAVEX_DBLOCK* block = nullptr;
  KIND kind;
  std::vector<BYTE> data;

  ELEMENT(const KIND& k, DWORD core_words, DWORD y = 1, bool init = true, bool header_blocks = true)
      : kind(k) {
    SECTOR_OPTIONS o;
    o.y = y;
    o.headers_in_array_gen = true;
    o.cnoc_header = o.cnt_header = header_blocks;
    s = make_sector(o);
    block = s->add_data_block(k.block_type, k.frame_type, core_words);
    if (init) {
      EXPECT_TRUE(block->init_frame_mgr());
    } else {
      block->set_random_filler(0);  // makes the manager without init
    }
  }
  void give(std::vector<BYTE> bytes, DWORD bits) {
    data = std::move(bytes);
    block->set_data(kind.slot, data.data(), bits, nullptr);
  }
  void give(std::vector<BYTE> bytes) {
    const DWORD bits = static_cast<DWORD>(8 * bytes.size());
    give(std::move(bytes), bits);
  }
  bool process() { return block->frame_mgr()->process(block, block->block_config()); }
  bool partial(DWORD first, DWORD last) {
    return block->frame_mgr()->partial_process(block, block->block_config(), first, last);
  }
  // "SOF_OFFSETS" rows {first, end, offset, unused, target, selector}.
  void rows(const std::vector<HNOC_ROW>& rows) {
    std::vector<DWORD> values;
    for (const auto& r : rows) values.insert(values.end(), r.begin(), r.end());
    s->arg_of(block, NPCF_ARGUMENT_SOF_OFFSETS, 6, values);
  }
};

// The frames of a block that carry a header segment: its address word, then
// the core bytes.
std::vector<ADDRESSED> addressed_frames(TAVEX_DBLOCK* block) {
  std::vector<ADDRESSED> out;
  for (DWORD i = 0; i < block->get_number_of_frames(); ++i) {
    EXPECT_EQ(block->get_frame_at(i)->get_segment_size(TAVEX_SEGMENT_HEADER), 4u) << "frame " << i;
    out.push_back(addressed(frame_of(block, i)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// HNOC: frames parsed back into register writes
// ---------------------------------------------------------------------------

// Rows of both selectors, interleaved as device data may list them: rows 0-1
// belong to elements on network row 1 (selector 0), rows 2-3 to the others.
const std::vector<HNOC_ROW> kTwoSelectorRows = {
    {0, 4, 0, 9, 0x1000, 0},   // bytes [0, 16) to 0x1000
    {2, 10, 8, 9, 0x2000, 0},  // bytes [40, 72) to 0x2000
    {0, 6, 20, 9, 0x3000, 1},  // bytes [80, 104) to 0x3000
    {1, 3, 30, 9, 0x4000, 1},  // bytes [124, 132) to 0x4000
};

// Data bytes start..end written from `target` on (ranges worked by hand).
void expect_row(REGISTERS& want, const std::vector<BYTE>& data, DWORD start, DWORD end,
                DWORD target) {
  for (DWORD i = start; i < end; ++i) want[target + (i - start)] = data.at(i);
}

}  // namespace

// 32-byte frames hold 16 data bytes behind the lead and one tag: row 0 fills
// frame 0, row 1's 32 bytes go out in two frames, the second with its target
// advanced by the 16 bytes sent. Elements off network row 1 take rows 2-3.
TEST(XrHnocFrames, RowsOfTheElementsSelectorRebuildTheDataAtTheirTargets) {
  struct CASE {
    const char* name;
    KIND kind;
    DWORD y;
    DWORD core_words;
    std::vector<std::vector<DWORD>> frames;  // per frame: (target, count) of each piece
  };
  const CASE cases[] = {
      {"AVMM element on row 1", kHnoc, 1, 8, {{0x1000, 16}, {0x2000, 16}, {0x2010, 16}}},
      {"AXI4-Lite element on row 1", kHnocAxi, 1, 8, {{0x1000, 16}, {0x2000, 16}, {0x2010, 16}}},
      {"element on row 2", kHnoc, 2, 8, {{0x3000, 16}, {0x3010, 8}, {0x4000, 8}}},
      // 64-byte frames: row 0 (16 bytes) and the first 24 bytes of row 1 fill frame 0
      // behind the lead and two tags; the last 8 bytes of row 1 follow.
      {"several pieces a frame", kHnoc, 1, 16, {{0x1000, 16, 0x2000, 24}, {0x2018, 8}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ELEMENT e(c.kind, c.core_words, c.y);
    e.rows(kTwoSelectorRows);
    e.give(random_bytes(136, 7));
    ASSERT_TRUE(e.process());
    const std::vector<std::vector<BYTE>> frames = frames_of(e.block);
    const std::vector<std::vector<PIECE>> parsed = parse_hnoc(frames);
    ASSERT_EQ(parsed.size(), c.frames.size());
    for (size_t f = 0; f < parsed.size(); ++f) {
      EXPECT_LE(frames[f].size(), 4u * c.core_words) << "frame " << f;
      std::vector<DWORD> shape;
      for (const PIECE& p : parsed[f]) {
        shape.push_back(p.target);
        shape.push_back(static_cast<DWORD>(p.bytes.size()));
      }
      EXPECT_EQ(shape, c.frames[f]) << "frame " << f;
    }
    REGISTERS want;
    if (c.y == 1) {
      expect_row(want, e.data, 0, 16, 0x1000);
      expect_row(want, e.data, 40, 72, 0x2000);
    } else {
      expect_row(want, e.data, 80, 104, 0x3000);
      expect_row(want, e.data, 124, 132, 0x4000);
    }
    EXPECT_EQ(written(parsed), want);
    EXPECT_EQ(e.block->get_number_of_potential_frames(), c.frames.size());
  }
}

// With the single-segment setting every frame carries one piece, however
// much room it has left.
TEST(XrHnocFrames, SingleSegmentSettingSendsOnePieceAFrame) {
  cfg_set_value("tavex_avmm_single_segment", "1");
  ELEMENT e(kHnoc, 64, 2);
  e.rows(kTwoSelectorRows);
  e.give(random_bytes(136, 3));
  ASSERT_TRUE(e.process());
  cfg_clear();
  const std::vector<std::vector<PIECE>> parsed = parse_hnoc(frames_of(e.block));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].size(), 1u);
  EXPECT_EQ(parsed[1].size(), 1u);
  REGISTERS want;
  expect_row(want, e.data, 80, 104, 0x3000);
  expect_row(want, e.data, 124, 132, 0x4000);
  EXPECT_EQ(written(parsed), want);
}

// No row of the element's selector: no frames, and the log says 0. A second
// process starts from an empty list and a zero count.
TEST(XrHnocFrames, ElementWithoutRowsSendsNothingAndLogsZero) {
  ELEMENT e(kHnoc, 8, 2);
  e.rows({{0, 4, 0, 9, 0x1000, 0}});
  e.give(random_bytes(16, 1));
  std::vector<std::string> lines;
  msg_set_debug_sink([&](const std::string&, MSG_D_LEVEL level, const std::string& text) {
    if (level == 2) lines.push_back(text);
  });
  msg_set_debug_threshold(2);
  EXPECT_TRUE(e.process());
  EXPECT_TRUE(e.process());
  msg_set_debug_sink(nullptr);
  msg_set_debug_threshold(0);
  EXPECT_EQ(e.block->get_number_of_frames(), 0u);
  EXPECT_EQ(e.block->get_number_of_potential_frames(), 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{"Total number of avmm2 frames generated : 0",
                                             "Total number of avmm2 frames generated : 0"}));
}

TEST(XrHnocFrames, InconsistentRowsAndFrameSizesAreInternalErrors) {
  struct CASE {
    const char* name;
    DWORD core_words;
    std::vector<HNOC_ROW> rows;
    size_t bytes;
    const char* error;
  };
  const CASE cases[] = {
      {"another selector's row inside the run",
       8,
       {{0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 0}},
       16,
       "SOF_OFFSETS row 1 of selector 1 lies within the 2 rows of selector 0 from row 0"},
      {"end below start",
       8,
       {{5, 3, 0, 0, 0x100, 0}},
       16,
       "SOF_OFFSETS row 0 ends at byte 12, below its start at byte 20"},
      // A row whose end word wraps 32 bits must not pass as a short range.
      {"end below start in 64 bits",
       8,
       {{0xFFFFFFFF, 0, 1, 0, 0x100, 0}},
       16,
       "SOF_OFFSETS row 0 ends at byte 4, below its start at byte 17179869184"},
      {"range past the data",
       8,
       {{0, 5, 0, 0, 0, 0}},
       16,
       "(seg_size + start_offset) <= user_data_size"},
      {"range past 32-bit addresses",
       8,
       {{0, 2, 0, 0, 0xFFFFFFFC, 0}},
       16,
       "Register range [0, 8) bound for 0xFFFFFFFC passes 32-bit addresses"},
      {"frame of 16 bytes",
       4,
       {{0, 1, 0, 0, 0, 0}},
       16,
       "A frame of 16 bytes has no room for register data after its 8-byte lead and a piece's "
       "8-byte tag"},
      {"no frame size",
       0,
       {{0, 1, 0, 0, 0, 0}},
       16,
       "A frame of 0 bytes has no room for register data after its 8-byte lead and a piece's "
       "8-byte tag"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ELEMENT e(kHnoc, c.core_words);
    e.rows(c.rows);
    e.give(random_bytes(c.bytes, 2));
    EXPECT_FATAL_AT(e.process(), c.error, "tavex_xr_hnocavmm_frame_mgr");
  }
  ELEMENT e(kHnoc, 8);
  e.give(random_bytes(16, 2));
  EXPECT_FATAL_AT(e.process(), "seg_arg_width > 0", "tavex_xr_hnocavmm_frame_mgr");
}

// ---------------------------------------------------------------------------
// UIB MMR, IO AVMM, IO AHB: fixed frames
// ---------------------------------------------------------------------------

// Eight frames of N bytes from 0x2C000 + 4096 i; the data must reach the
// last of them.
TEST(XrUibMmrFrames, EightFramesFromFixedPlacesAndTheSizesTheyNeed) {
  struct CASE {
    DWORD core_words;
    size_t bytes;
    const char* error;  // null: eight frames
  };
  const CASE cases[] = {
      {16, 0x33000 + 64, nullptr},
      {16, 0x33000 + 64 + 4, nullptr},
      {16, 0x33000 + 60, "UIB MMR frames read 208960 bytes of user data, which has 208956"},
      {1024, 0x33000 + 4096, nullptr},  // frames of 4 KiB: the data in one piece
      {1024, 0x33000, "UIB MMR frames read 212992 bytes of user data, which has 208896"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.core_words << " words, " << c.bytes << " bytes");
    ELEMENT e(kUibMmr, c.core_words);
    e.give(random_bytes(c.bytes, 4));
    if (c.error != nullptr) {
      EXPECT_FATAL_AT(e.process(), c.error, "tavex_xr_uibmmr_frame_mgr");
      continue;
    }
    ASSERT_TRUE(e.process());
    const std::vector<std::vector<BYTE>> frames = frames_of(e.block);
    ASSERT_EQ(frames.size(), 8u);
    const size_t n = 4 * c.core_words;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(frames[i], slice(e.data, 0x2C000 + 4096 * i, n)) << i;
    EXPECT_EQ(e.block->get_frame_at(0)->get_segment_size(TAVEX_SEGMENT_HEADER), 0u);
    EXPECT_EQ(e.block->get_number_of_potential_frames(), 8u);
  }
}

// 1 + 246 + 2 frames: 1 KiB at 0 from byte 0, then N-byte frames from
// 0x400000 (data from 1024) and from 0x47F000 (data from 0x80400, not where
// the second group's pattern would put them).
TEST(XrIoAvmmFrames, ProcessBuildsTheThreeGroupsOnce) {
  ELEMENT e(kIoAvmm, 16);
  const size_t n = 64;
  e.give(random_bytes(0x80400 + 2 * n, 5));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(e.process());
    const std::vector<ADDRESSED> frames = addressed_frames(e.block);
    ASSERT_EQ(frames.size(), 249u);
    EXPECT_EQ(e.block->get_number_of_potential_frames(), 249u);
    struct WANT {
      size_t frame;
      DWORD address;
      size_t source, bytes;
    };
    for (const WANT& w :
         {WANT{0, 0, 0, 1024}, WANT{1, 0x400000, 1024, n},
          WANT{246, 0x400000 + 245 * n, 1024 + 245 * n, n}, WANT{247, 0x47F000, 0x80400, n},
          WANT{248, 0x47F000 + n, 0x80400 + n, n}}) {
      EXPECT_EQ(frames[w.frame].address, w.address) << "frame " << w.frame;
      EXPECT_EQ(frames[w.frame].core, slice(e.data, w.source, w.bytes)) << "frame " << w.frame;
    }
  }
}

TEST(XrIoAvmmFrames, PartialGroupsAndTheDataTheyNeed) {
  const size_t n = 64;
  {
    ELEMENT e(kIoAvmm, 16);
    e.give(random_bytes(1024 + n, 6));
    ASSERT_TRUE(e.partial(1, 1));
    const std::vector<ADDRESSED> frames = addressed_frames(e.block);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].address, 0x400000u);
    EXPECT_EQ(frames[0].core, slice(e.data, 1024, n));
    // The group of frame 0 in 1 KiB frames, appended.
    ASSERT_TRUE(e.partial(0, 0));
    EXPECT_EQ(e.block->get_number_of_frames(), 2u);
    EXPECT_EQ(e.block->get_number_of_potential_frames(), 2u);
  }
  struct CASE {
    const char* name;
    DWORD core_words;
    size_t bytes;
    DWORD first, last;
    const char* error;
  };
  const CASE cases[] = {
      {"group 2", 16, 0x80400 + 2 * n, 2, 5, "false"},
      {"last before first", 16, 0x80400 + 2 * n, 255, 254, "end_frame >= start_frame"},
      {"second group past the data", 16, 1024 + 246 * n - 4, 1, 246,
       "IO AVMM frames read 16768 bytes of user data, which has 16764"},
      {"third group past the data", 16, 0x80400 + n, 255, 256,
       "IO AVMM frames read 525440 bytes of user data, which has 525376"},
      // The whole 32-bit range of frames is computed in 64 bits.
      {"every frame number", 16, 2048, 0, 0xFFFFFFFF,
       "IO AVMM frames read 4398046511104 bytes of user data, which has 2048"},
      {"frames without data", 0, 2048, 1, 0xFFFFFFFF, "m_frame_size > 0"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ELEMENT e(kIoAvmm, c.core_words);
    e.give(random_bytes(c.bytes, 6));
    EXPECT_FATAL_AT(e.partial(c.first, c.last), c.error, "tavex_xr_iovamm_frame_mgr");
    EXPECT_EQ(e.block->get_number_of_frames(), 0u);
  }
  // Data for the first two groups only: process stops at the third.
  ELEMENT e(kIoAvmm, 16);
  e.give(random_bytes(1024 + 246 * n, 6));
  EXPECT_FATAL(e.process(), "IO AVMM frames read 525440 bytes of user data, which has 16768");
}

// floor(bits / 8N) frames of N bytes from byte N i to 0x47B000 + N i; the
// remainder is not sent.
TEST(XrIoAhbFrames, WholeFramesOfTheDataAtConsecutiveAddresses) {
  struct CASE {
    DWORD core_words;
    size_t bytes;
    size_t frames;
  };
  const CASE cases[] = {
      {16, 0, 0}, {16, 60, 0}, {16, 64, 1}, {16, 68, 1}, {16, 3 * 64 + 60, 3}, {1, 12, 3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.core_words << " words, " << c.bytes << " bytes");
    ELEMENT e(kIoAhb, c.core_words);
    e.give(random_bytes(c.bytes, 8));
    ASSERT_TRUE(e.process());
    const std::vector<ADDRESSED> frames = addressed_frames(e.block);
    ASSERT_EQ(frames.size(), c.frames);
    EXPECT_EQ(e.block->get_number_of_potential_frames(), c.frames);
    const size_t n = 4 * c.core_words;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].address, 0x47B000 + n * i) << i;
      EXPECT_EQ(frames[i].core, slice(e.data, n * i, n)) << i;
    }
  }
  ELEMENT e(kIoAhb, 0);
  e.give(random_bytes(64, 8));
  EXPECT_FATAL_AT(e.process(), "m_frame_size > 0", "tavex_xr_ioahb_frame_mgr");
}

// ---------------------------------------------------------------------------
// What the family shares
// ---------------------------------------------------------------------------

// Data of 0 bits or none give no frames; data that are not whole words are
// refused with each member's text, before the earlier frames are cleared.
TEST(XrAvmmFamily, EmptyAndMisalignedData) {
  for (const KIND& kind : {kHnoc, kHnocAxi, kUibMmr, kIoAvmm, kIoAhb, kBram}) {
    SCOPED_TRACE(kind.frame_type);
    ELEMENT e(kind, 16);
    EXPECT_TRUE(e.process());
    e.give(random_bytes(8, 9), 0);
    EXPECT_TRUE(e.process());
    EXPECT_EQ(e.block->get_number_of_frames(), 0u);
    EXPECT_TRUE(e.partial(0, 0));
    EXPECT_EQ(e.block->get_number_of_frames(), 0u);
    e.give(random_bytes(8, 9), 48);
    EXPECT_FATAL_AT(e.process(), kind.misaligned, kind.stem);
    EXPECT_FATAL_AT(e.block->frame_mgr()->process(nullptr, nullptr), "block != nullptr", kind.stem);
  }
}

// Set-up: the block must lie in an element whose array's generator holds
// both header blocks; the frame size is the core words in bytes.
TEST(XrAvmmFamily, InitNeedsAnElementAndTheArraysHeaderBlocks) {
  const std::string missing = "m_cnt_blk != nullptr && m_cnoc_blk != nullptr";
  for (const KIND& kind : {kHnoc, kUibMmr, kIoAvmm, kIoAhb, kBram}) {
    SCOPED_TRACE(kind.frame_type);
    {
      ELEMENT e(kind, 0, 1, false, false);
      EXPECT_FATAL_AT(e.block->frame_mgr()->init(), missing, kind.stem);
      // The element's own generator is not where they are looked for.
      e.s->add_header_block(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER, 1, kCnocFields);
      e.s->add_header_block(NPCF_BLOCK_CNT_HEADER, NPCF_DYN_DATA_CNT_HEADER, 2, kCntFields);
      EXPECT_FATAL_AT(e.block->frame_mgr()->init(), missing, kind.stem);
    }
    SECTOR_OPTIONS o;
    o.mblock = false;
    auto s = make_sector(o);
    TAVEX_DBLOCK* block = s->add_data_block(kind.block_type, kind.frame_type, 4);
    block->set_random_filler(0);
    EXPECT_FATAL_AT(block->frame_mgr()->init(), "mblock != NULL", kind.stem);
  }
  ELEMENT e(kIoAhb, 0x123);
  EXPECT_EQ(dynamic_cast<TAVEX_XR_IOAHB_FRAME_MGR*>(e.block->frame_mgr())->frame_size(), 0x48Cu);
}
