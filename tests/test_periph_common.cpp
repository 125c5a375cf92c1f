// The pieces the peripheral frame managers share: the walk to the sector's
// array and its generator, where header blocks come from, the core-segment
// frame and the bounded user-data reader.
#include <vector>

#include "periph_fixture.h"
#include "tavex_periph_common.h"

using namespace periph_test;

TEST(PeriphCommon, WalkFindsTheSectorTheArrayAndItsGenerator) {
  auto s = make_sector();
  TAVEX_DBLOCK* block = s->add_data_block(NPCF_BLOCK_BBUS, NPCF_FRAME_XR_BBUS);
  EXPECT_EQ(tavex_block_sector(block), s->mblock.get());
  EXPECT_EQ(tavex_sector_array(s->mblock.get()), s->array.get());
  EXPECT_EQ(tavex_array_generator(block), s->top_gen.get());
  EXPECT_EQ(tavex_sector_array_config(block), s->array->block_config());
  EXPECT_EQ(tavex_header_generator(block, TAVEX_HEADER_SOURCE::OWN_GENERATOR), s->gen);
  EXPECT_EQ(tavex_header_generator(block, TAVEX_HEADER_SOURCE::ARRAY_GENERATOR), s->top_gen.get());
  TAVEX_CNOC_CNT_HEADERS headers;
  headers.find(s->gen);
  headers.read_sizes();
  EXPECT_EQ(headers.size(), 12u);

  // A block of the host's own generator has no sector: the walk ends in
  // null, and a manager that needs the sector reports it.
  SECTOR_OPTIONS alone;
  alone.mblock = false;
  auto host = make_sector(alone);
  TAVEX_DBLOCK* top = host->add_data_block(NPCF_BLOCK_BBUS, NPCF_FRAME_XR_BBUS);
  EXPECT_EQ(tavex_block_sector(top), nullptr);
  EXPECT_EQ(tavex_array_generator(top), nullptr);
  EXPECT_EQ(tavex_header_generator(top, TAVEX_HEADER_SOURCE::ARRAY_GENERATOR), nullptr);
  EXPECT_EQ(tavex_header_block(host->gen, "BBUS_HEADER"), nullptr);
  // The shared pieces report at their caller's source, here this test's.
  EXPECT_FATAL_AT(tavex_require_sector(top), "mblock != NULL", "test_periph_common");
  EXPECT_FATAL(tavex_sector_array_config(top), "mblock != NULL");
  // A meta-block whose parent is not an array block.
  TAVEX_MBLOCK stray(0, 0, top);
  EXPECT_EQ(tavex_sector_array(&stray), nullptr);
}

// Words near the end read zeros past the data's last byte; copies that pass
// it are internal errors, as are frame writes past the frame.
TEST(PeriphCommon, ReadsAndWritesStayInsideTheirBuffers) {
  auto s = make_sector();
  TAVEX_DBLOCK* block = s->add_data_block(NPCF_BLOCK_REGSCAN, NPCF_FRAME_XR_REGSCAN);
  std::vector<BYTE> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0xFF};
  block->set_data(TAVEX_BLOCK_DATA_REGSCAN, data.data(), 43, nullptr);  // 6 bytes, 43 bits
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_REGSCAN);
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(user.bytes(), 6u);
  EXPECT_EQ(user.word(0), 0x44332211u);
  EXPECT_EQ(user.word(4), 0x0000FF55u);
  EXPECT_EQ(user.word(6), 0u);
  BYTE out[8] = {};
  user.copy_bytes(4, out, 2);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_FATAL(user.copy_bytes(4, out, 3),
               "Read of 24 bits at bit 32 passes the user data's end (6 bytes)");
  EXPECT_FATAL(user.copy_bits(47, out, 0, 2),
               "Read of 2 bits at bit 47 passes the user data's end (6 bytes)");

  block->set_data(TAVEX_BLOCK_DATA_REGSCAN, data.data(), 0, nullptr);
  EXPECT_TRUE(TAVEX_USER_DATA(block, TAVEX_BLOCK_DATA_REGSCAN).empty());
  EXPECT_TRUE(TAVEX_USER_DATA(block, TAVEX_BLOCK_DATA_BBUS).empty());

  TAVEX_CORE_FRAME frame(10);
  frame.put_u32(6, 0xA1B2C3D4u);
  EXPECT_EQ(frame.core()[6], 0xD4);
  EXPECT_EQ(frame.core()[9], 0xA1);
  EXPECT_FATAL_AT(frame.put_u32(7, 0),
                  "Write of 4 bytes at byte 7 passes the frame's end (10 bytes)",
                  "test_periph_common");
  EXPECT_FATAL(TAVEX_CORE_FRAME(uint64_t{1} << 32), "Frame of 4294967296 bytes is too large");
  frame.append_to(block);
  ASSERT_EQ(block->get_number_of_frames(), 1u);
  EXPECT_EQ(block->get_frame_size(0), 10u);
}
