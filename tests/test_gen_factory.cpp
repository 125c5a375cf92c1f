// The two process-wide factories and what a new generator offers before any
// device data is loaded.
#include <string>

#include "gen_fixtures.h"
#include "tavex_block_factory.h"
#include "tavex_mblock.h"
#include "tavex_xr_top_bitstream.h"

namespace {

// tavex_get_factory returns the same object until the caller deletes it; the next call must then
// give a new, working factory.
TEST(GeneratorFactory, OneFactoryUntilTheHostDeletesIt) {
  TAVEX_IGEN_FACTORY* f = tavex_get_factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(tavex_get_factory(), f);
  // The caller owns the factory, so deleting it must also clear the singleton.
  delete f;
  // A stale singleton would be used after free here (AddressSanitizer).
  TAVEX_IGEN_FACTORY* again = tavex_get_factory();
  ASSERT_NE(again, nullptr);
  std::unique_ptr<TAVEX_IGEN> gen(again->create_generator());
  EXPECT_NE(dynamic_cast<TAVEX_GEN*>(gen.get()), nullptr);
  // A sector makes its sub-generator through the factory, recreating it when gone.
  delete again;
  // A sector at (1, 2) with no parent still gets a TAVEX_GEN sub-generator, although the factory
  // was just deleted.
  TAVEX_MBLOCK sector(1, 2, nullptr);
  EXPECT_NE(dynamic_cast<TAVEX_GEN*>(sector.get_generator()), nullptr);
  EXPECT_EQ(sector.m_x, 1u);
  EXPECT_EQ(sector.m_y, 2u);
  EXPECT_EQ(sector.get_parent_block(), nullptr);
  // A factory exists again once the sector has made one.
  EXPECT_NE(tavex_get_factory(), nullptr);
}

TEST(GeneratorFactory, NewGeneratorBeforeAnyIntake) {
  // A fresh generator reports zero width, no family file, no meta block and zero size, while the
  // talkback CRC starts at all ones.
  std::unique_ptr<TAVEX_GEN> gen = gen_fixture::new_generator();
  EXPECT_EQ(gen->config_width(), 0u);
  EXPECT_EQ(gen->get_family_pcf(), "");
  EXPECT_EQ(gen->mblock(), nullptr);
  EXPECT_EQ(gen->max_block_index(), 0);
  EXPECT_EQ(gen->bt_size(), 0u);
  EXPECT_EQ(gen->get_mgr_param()->fw_type, TAVEX_XR_NO_FW);
  EXPECT_EQ(gen->get_mgr_talkback()->user_data_crc, 0xFFFFFFFFu);
  // Asking for the family type before any family is loaded is a fatal error.
  EXPECT_FATAL(gen->get_family_pcf_type(), "m_family_pcf_info != nullptr");
  gen->set_family_pcf("a/b");
  // Setting the path to the value it already holds leaves it as it is.
  gen->set_family_pcf(gen->get_family_pcf());  // itself: unchanged
  EXPECT_EQ(gen->get_family_pcf(), "a/b");
  // Clearing twice is accepted and leaves no engines.
  gen->clear_2d_data();
  gen->clear_2d_data();
  EXPECT_TRUE(gen->get_2d_engines().empty());
}

TEST(GeneratorFactory, LsmSuffixMaps) {
  std::unique_ptr<TAVEX_GEN> gen = gen_fixture::new_generator();
  // Both getters return the address of the shared static maps, not a copy of them.
  EXPECT_EQ(gen->get_device_lsm_delays(), &TAVEX_GEN::s_device_lsm_delays);
  EXPECT_EQ(gen->get_family_lsm_delays(), &TAVEX_GEN::s_family_lsm_delays);
  EXPECT_EQ(*gen->get_device_lsm_delays(), (TAVEX_GEN::LSM_SUFFIX_MAP{{38, "_xr"}, {63, "_xr5"}}));
  EXPECT_EQ(*gen->get_family_lsm_delays(),
            (TAVEX_GEN::LSM_SUFFIX_MAP{{10, "_xr"}, {16, "_yv"}, {22, "_wq"}}));
}

TEST(GeneratorFactory, DebugLevelIsForTheProcessAndCapped) {
  std::unique_ptr<TAVEX_GEN> gen = gen_fixture::new_generator();
  std::unique_ptr<TAVEX_GEN> other = gen_fixture::new_generator();
  // The level is one process-wide value: 9 is capped at 5, and another generator's setting
  // replaces it.
  gen->set_util_debug_level(9);
  EXPECT_EQ(get_util_debug_level(), 5u);
  other->set_util_debug_level(3);
  EXPECT_EQ(get_util_debug_level(), 3u);
  // Returns the level to 0 for later tests.
  gen->set_util_debug_level(0);
}

TEST(GeneratorFactory, TopBitstreamBelongsToTheHost) {
  std::unique_ptr<TAVEX_GEN> gen = gen_fixture::new_generator();
  std::unique_ptr<TAVEX_ITOP_BITSTREAM> top(gen->create_top_bitstream());
  ASSERT_NE(dynamic_cast<TAVEX_XR_TOP_BITSTREAM*>(top.get()), nullptr);
  BYTE bytes[3] = {1, 2, 3};
  // The bitfield keeps the caller's pointer: get_bitfield_data gives back the same address.
  top->add_bitfield(bytes, 3, TAVEX_XR_BLOCK_ROUTING(0), true, false);
  // Destroying the generator must leave the top bitstream and its bitfield usable.
  gen.reset();  // independent of the generator
  EXPECT_EQ(top->get_bitfield_count(), 1u);
  EXPECT_EQ(top->get_bitfield_data(0), bytes);
}

TEST(BlockFactory, OneFactoryUntilTheHostDeletesIt) {
  TAVEX_IBLOCK_FACTORY* f = tavex_get_block_factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(tavex_get_block_factory(), f);
  // A CNOC header settings block made before the factory is deleted; its size must be 4 bytes.
  std::unique_ptr<TAVEX_SBLOCK> made(f->create_sblock(NPCF_BLOCK_CNOC_HEADER, false, 1, false));
  // The made block must stay usable after the factory is deleted, and the next call must make a
  // new factory.
  delete f;
  // Blocks outlive the factory; a stale singleton would be used after free.
  EXPECT_EQ(made->get_block_size(), 4u);
  std::unique_ptr<TAVEX_SBLOCK> more(
      tavex_get_block_factory()->create_sblock(NPCF_BLOCK_CNOC_HEADER, false, 1, false));
  EXPECT_NE(more, nullptr);
}

TEST(BlockFactory, SettingsBlocksWithoutGenerator) {
  struct CASE {
    bool crc;
    bool init_one;
    DWORD size;
    BYTE fill;
  } cases[] = {{false, true, 12, 0xFF}, {false, false, 12, 0x00}, {true, true, 16, 0xFF}};
  for (const CASE& c : cases) {
    std::unique_ptr<TAVEX_SBLOCK> block(
        tavex_get_block_factory()->create_sblock(NPCF_BLOCK_PAD5, c.crc, 3, c.init_one));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->gen(), nullptr);
    // With no generator, the default width of 32 is used.
    EXPECT_EQ(block->config_width_or_default(), 32u);
    EXPECT_EQ(block->block_type(), NPCF_BLOCK_PAD5);
    EXPECT_EQ(block->get_block_size(), c.size);
    const std::vector<BYTE> bytes = gen_fixture::block_bytes(block.get());
    for (DWORD i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], c.fill) << i;
  }
}

TEST(BlockFactory, DataBlocksBelongToTheCallerNotTheGenerator) {
  TAVEX_GEN gen;
  std::unique_ptr<TAVEX_DBLOCK> block(
      tavex_get_block_factory()->create_dblock(NPCF_BLOCK_CRAM, &gen));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->gen(), &gen);
  EXPECT_EQ(block->block_type(), NPCF_BLOCK_CRAM);
  EXPECT_NE(block->block_config(), nullptr);
  // The generator's block list stays empty: the factory only records the parent.
  EXPECT_EQ(gen.max_block_index(), 0);
  EXPECT_EQ(gen.get_block(NPCF_BLOCK_CRAM, false), nullptr);
  // A null parent is a fatal error.
  EXPECT_FATAL(tavex_get_block_factory()->create_dblock(NPCF_BLOCK_CRAM, nullptr),
               "parent != nullptr");
}

}  // namespace
