// Setup images of the generator: literal codebooks, the decompressor-setup
// action, the S4 setup table and the 2D-library getters, against bytes
// worked out by hand.
#include <memory>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "descr_fixture.h"
#include "tavex_block_group.h"
#include "test_support.h"

namespace {

using namespace descr_fixture;

// The sample's "GZIP_CORVANE_LITERALS_CRAM" list ends with these values.
const std::string kCodebookEnd = "24, 191, 102]";

// Builds a generator straight from the factory with no family or device description loaded, so it
// has no blocks and no family data. The unique_ptr deletes it when it goes out of scope, and
// dynamic_cast yields null if the factory's object is not a TAVEX_GEN.
std::unique_ptr<TAVEX_GEN> empty_generator() {
  return std::unique_ptr<TAVEX_GEN>(
      dynamic_cast<TAVEX_GEN*>(tavex_get_factory()->create_generator()));
}

TEST(SetupImages, CodebookTypes) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  // The list is seeded with a stale 5, so the check shows that the call replaces the list rather
  // than appending to it. The sample device lists exactly one block type with a literal codebook,
  // the CRAM block.
  std::vector<unsigned int> types = {5};
  s.gen->get_corvane_codebook_types(types);
  EXPECT_EQ(types, (std::vector<unsigned int>{NPCF_BLOCK_CRAM}));

  // Without blocks the caller's list is emptied too.
  types = {5};
  empty_generator()->get_corvane_codebook_types(types);
  EXPECT_TRUE(types.empty());
}

TEST(SetupImages, SampleCodebook) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  // 2048 bytes are the sample list's 256 values at 8 bytes each, with entry 255 as the last one.
  EXPECT_EQ(s.gen->get_corvane_codebook_size(NPCF_BLOCK_CRAM), 2048u);
  std::vector<BYTE> high(2048, 0xEE);
  std::vector<BYTE> low(2048, 0xEE);
  // The flag picks where each value sits in its 8-byte slot. With false it is in the slot's last
  // byte, with true in its first, and the other seven bytes are zero.
  EXPECT_EQ(s.gen->copy_corvane_codebook(high.data(), 2048, NPCF_BLOCK_CRAM, false), 2048u);
  EXPECT_EQ(s.gen->copy_corvane_codebook(low.data(), 2048, NPCF_BLOCK_CRAM, true), 2048u);
  // Entries 0, 1 and 255 of the list are 13, 180 and 102.
  const std::pair<size_t, BYTE> entries[] = {{0, 13}, {1, 180}, {255, 102}};
  // Entry i fills bytes 8*i to 8*i+7, so entry 255 takes bytes 2040 to 2047, the end of the
  // buffer.
  for (auto [i, value] : entries) {
    EXPECT_EQ(std::vector<BYTE>(high.begin() + 8 * i, high.begin() + 8 * i + 8),
              (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, value}));
    EXPECT_EQ(std::vector<BYTE>(low.begin() + 8 * i, low.begin() + 8 * i + 8),
              (std::vector<BYTE>{value, 0, 0, 0, 0, 0, 0, 0}));
  }
  EXPECT_FATAL_AT(s.gen->copy_corvane_codebook(nullptr, 2048, NPCF_BLOCK_CRAM, false),
                  "addr != nullptr", "tavex_base");
  // The buffer must hold at least one full codebook, and one byte short is already fatal.
  EXPECT_FATAL_AT(s.gen->copy_corvane_codebook(high.data(), 2047, NPCF_BLOCK_CRAM, false),
                  "bytes >= YV_GZIP_CORVANE_CODEBOOK_SIZE", "tavex_base");
}

// Block types without a codebook give 0 (after an error line): one whose
// sector-array parameter is absent, one past the block-type table.
TEST(SetupImages, NoCodebook) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  std::vector<BYTE> buf(2048, 0xEE);
  // Each of these types must give size 0 and copy 0 bytes rather than raise a fatal error.
  for (unsigned int type : {unsigned{NPCF_BLOCK_ERAM}, 102u, 5000u}) {
    EXPECT_EQ(s.gen->get_corvane_codebook_size(type), 0u) << type;
    EXPECT_EQ(s.gen->copy_corvane_codebook(buf.data(), 2048, type, false), 0u) << type;
  }
  // The untouched 0xEE fill shows that none of the three copy calls wrote to the buffer.
  EXPECT_EQ(buf, std::vector<BYTE>(2048, 0xEE));
}

// A top-level data block with its own "GZIP_CORVANE_LITERALS" (values 0 to
// 299): its codebook comes from that block, and the sector array's are not
// listed.
TEST(SetupImages, TopLevelDataBlockCodebook) {
  const std::string array_block = "  block {\n    type: \"SECTOR_ARRAY\"\n  }\n";
  const std::string eram_block =
      "  block { type: \"ERAM\" frame { frame_type: \"YV_ESRAM_BBUS\" } }\n";
  const std::string cnoc_addresses =
      "  argument {\n    block: \"SECTOR_ARRAY\"\n    type: \"CNOC_ADDRESSES\"";
  std::string values = "0";
  for (int i = 1; i < 300; ++i) values += ", " + std::to_string(i);
  const std::string codebook =
      "  parameter { block: \"ERAM\" type: \"GZIP_CORVANE_LITERALS\" values: [" + values + "] }\n";
  // Each triple names a sample file, a text in it and the text put in its place. The family gets
  // an ERAM block before the sector array, and the device gets the ERAM codebook parameter ahead
  // of its CNOC_ADDRESSES argument.
  SAMPLE s({{"xerith_family_npcf.ddb", array_block, eram_block + array_block},
            {"xr_fake.ddb", cnoc_addresses, codebook + cnoc_addresses}});
  ASSERT_TRUE(s.loaded);

  std::vector<unsigned int> types;
  s.gen->get_corvane_codebook_types(types);
  EXPECT_EQ(types, (std::vector<unsigned int>{NPCF_BLOCK_ERAM}));
  // 300 values at 8 bytes each give 2400 bytes.
  EXPECT_EQ(s.gen->get_corvane_codebook_size(NPCF_BLOCK_ERAM), 2400u);
  std::vector<BYTE> image(2400, 0xEE);
  EXPECT_EQ(s.gen->copy_corvane_codebook(image.data(), 2400, NPCF_BLOCK_ERAM, true), 2400u);
  std::vector<BYTE> expected(2400, 0);
  // In the first-byte form value i lands at byte 8*i. Values above 255 keep only their low byte,
  // so value 299 (0x12B) is stored as 0x2B.
  for (int i = 0; i < 300; ++i) expected[8 * i] = static_cast<BYTE>(i);
  EXPECT_EQ(image, expected);
}

// 300 values: 2400 bytes, which a 2048-byte buffer cannot hold.
TEST(SetupImages, LargeCodebook) {
  // The sample's 256 values end with 24, 191, 102. This adds 421 as entry 256 and 43 sevens as
  // entries 257 to 299, which makes 300 values in all.
  std::string values = "24, 191, 102, 421";
  for (int i = 257; i < 300; ++i) values += ", 7";
  SAMPLE s({{"xr_fake.ddb", kCodebookEnd, values + "]"}});
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(s.gen->get_corvane_codebook_size(NPCF_BLOCK_CRAM), 2400u);
  std::vector<BYTE> small(2048);
  // A buffer smaller than the codebook is fatal even though it passes the minimum-size check that
  // 2048 bytes meet.
  EXPECT_FATAL_AT(s.gen->copy_corvane_codebook(small.data(), 2048, NPCF_BLOCK_CRAM, false),
                  "GZIP_CORVANE_LITERALS_CRAM codebook size (2400) can't be greater than buffer "
                  "size (2048)",
                  "tavex_base");
  std::vector<BYTE> big(4096, 0xEE);
  EXPECT_EQ(s.gen->copy_corvane_codebook(big.data(), 4096, NPCF_BLOCK_CRAM, false), 2400u);
  // Value 0x1A5 keeps its low byte.
  EXPECT_EQ(std::vector<BYTE>(big.begin() + 256 * 8, big.begin() + 257 * 8),
            (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0xA5}));
  // The bytes past the 2400 written keep their 0xEE fill.
  EXPECT_EQ(std::vector<BYTE>(big.begin() + 2400, big.end()), std::vector<BYTE>(4096 - 2400, 0xEE));
}

// A codebook far larger than the buffer is refused before any of it is
// copied: the size alone decides.
TEST(SetupImages, OversizedCodebookIsRefusedBeforeItIsCopied) {
  // The size field after the list sets the codebook to 8388608 values, which is 67108864 bytes at
  // 8 each. The list itself still holds only the usual 256.
  SAMPLE s({{"xr_fake.ddb", kCodebookEnd, "24, 191, 102] size: 8388608"}});
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(s.gen->get_corvane_codebook_size(NPCF_BLOCK_CRAM), 67108864u);
  std::vector<BYTE> buf(4096, 0xEE);
  tavex_test::LARGEST_ALLOCATION largest;
  EXPECT_FATAL_AT(s.gen->copy_corvane_codebook(buf.data(), 4096, NPCF_BLOCK_CRAM, false),
                  "GZIP_CORVANE_LITERALS_CRAM codebook size (67108864) can't be greater than "
                  "buffer size (4096)",
                  "tavex_base");
  // The largest allocation during the call stays under 1 MiB. So the 64 MiB image was never built
  // before the size check failed.
  EXPECT_LT(largest.bytes(), 1u << 20);
  EXPECT_EQ(buf, std::vector<BYTE>(4096, 0xEE));
}

TEST(SetupImages, DecompressorSetup) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  // The plain action is six 32-bit words, and the extended form adds 16 more bytes.
  EXPECT_EQ(s.gen->get_decomp_setup_size(false), 24u);
  EXPECT_EQ(s.gen->get_decomp_setup_size(true), 40u);

  // A codebook announced on lane 1 in the extended form: 40 bytes written,
  // 24 returned.
  std::vector<BYTE> buf(48, 0xEE);
  // The arguments are the buffer, the byte count, the DC thread index, the group, the block type
  // and the extended flag.
  EXPECT_EQ(s.gen->copy_decomp_setup(buf.data(), 40, 1, nullptr, NPCF_BLOCK_CRAM, true), 24u);
  std::vector<BYTE> expected(48, 0xEE);
  // Word 1 holds the action size: 40 here, 24 in the plain call below. Word 2 is 1 for the
  // sample's 2048-byte codebook. Words 3 and 5 are 1 here and 0 in the plain thread-0 call. The 16
  // extra bytes are zero, and bytes 40 to 47 keep their fill.
  const DWORD words[] = {21, 40, 1, 1, 2, 1};
  for (int i = 0; i < 6; ++i) write_u32_le(words[i], expected.data() + 4 * i);
  std::fill(expected.begin() + 24, expected.begin() + 40, 0);
  EXPECT_EQ(buf, expected);

  std::vector<BYTE> plain(24, 0xEE);
  EXPECT_EQ(s.gen->copy_decomp_setup(plain.data(), 24, 0, nullptr, NPCF_BLOCK_CRAM, false), 24u);
  EXPECT_EQ(word_at(plain, 4), 24u);
  EXPECT_EQ(word_at(plain, 12), 0u);
  EXPECT_EQ(word_at(plain, 20), 0u);

  // A real group is needed so that the group and block-type check can be reached.
  std::unique_ptr<TAVEX_IMBLOCK_GROUP> group(s.gen->create_group());
  EXPECT_FATAL_AT(s.gen->copy_decomp_setup(nullptr, 24, 0, nullptr, NPCF_BLOCK_CRAM, false),
                  "addr != nullptr", "tavex_base");
  EXPECT_FATAL_AT(
      s.gen->copy_decomp_setup(plain.data(), 24, 0, group.get(), NPCF_BLOCK_CRAM, false),
      "group == nullptr || block_type == 0", "tavex_base");
  EXPECT_FATAL_AT(s.gen->copy_decomp_setup(plain.data(), 24, 2, nullptr, NPCF_BLOCK_CRAM, false),
                  "DC thread index (2) must be < 2", "tavex_base");
  // 23 bytes is one short of the plain action.
  EXPECT_FATAL_AT(s.gen->copy_decomp_setup(plain.data(), 23, 0, nullptr, NPCF_BLOCK_CRAM, false),
                  "bytes >= data_size", "tavex_base");
  // The extended form needs 40 bytes, so a 24-byte count fails the same check.
  EXPECT_FATAL_AT(s.gen->copy_decomp_setup(buf.data(), 24, 0, nullptr, NPCF_BLOCK_CRAM, true),
                  "bytes >= data_size", "tavex_base");
  // Neither a group's 2D setup data nor 2D libraries exist yet.
  EXPECT_FATAL_AT(s.gen->copy_decomp_setup(plain.data(), 24, 0, group.get(), 0, false),
                  "data_size > 0", "tavex_base");
  EXPECT_FATAL_AT(s.gen->copy_decomp_setup(plain.data(), 24, 0, nullptr, 0, false), "data_size > 0",
                  "tavex_base");
}

// Word 2 counts the 4096-byte pages the codebook payload takes, the last one
// possibly partial.
TEST(SetupImages, DecompressorSetupCountsWholePages) {
  struct CASE {
    DWORD values;  // 8 bytes each
    DWORD pages;
  } cases[] = {{256, 1}, {512, 1}, {513, 2}};
  // 256 values are 2048 bytes, one page. 512 values are 4096 bytes, still exactly one page. 513
  // values are 4104 bytes, which spill 8 bytes into a second page.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.values);
    std::string values = "24, 191, 102";
    // Appends c.values - 256 sevens after the sample's 256 values.
    for (DWORD i = 256; i < c.values; ++i) values += ", 7";
    SAMPLE s({{"xr_fake.ddb", kCodebookEnd, values + "]"}});
    ASSERT_TRUE(s.loaded);
    ASSERT_EQ(s.gen->get_corvane_codebook_size(NPCF_BLOCK_CRAM), c.values * 8);
    std::vector<BYTE> action(24);
    EXPECT_EQ(s.gen->copy_decomp_setup(action.data(), 24, 0, nullptr, NPCF_BLOCK_CRAM, false), 24u);
    EXPECT_EQ(word_at(action, 8), c.pages);
  }
}

TEST(SetupImages, XerithS4Setup) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(s.gen->get_s4_setup_size(), 48u);
  std::vector<BYTE> image(48);
  s.gen->copy_s4_setup(image.data(), 48);
  const DWORD words[] = {0x1EF01EF0, 0x03DEF00F, 0x03DEF1E0, 0xFFFF0FFF, 0xFFFFFFFF, 0x03DE00FF,
                         0x00000000, 0x00000000, 0x30303030, 0x20283030, 0x30302020, 0x20181010};
  // The 12 words are the fixed Xerith image, and they are checked only against these values.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(word_at(image, 4 * i), words[i]) << i;
  std::vector<BYTE> part(8, 0xEE);
  // A shorter copy gives the image's leading bytes.
  s.gen->copy_s4_setup(part.data(), 8);
  EXPECT_EQ(part, std::vector<BYTE>(image.begin(), image.begin() + 8));
  // Asking for more than the 48-byte image is fatal, and so is a null address or a zero byte
  // count.
  EXPECT_FATAL_AT(s.gen->copy_s4_setup(image.data(), 49), "bytes <= m_s4_setup_size", "tavex_base");
  EXPECT_FATAL_AT(s.gen->copy_s4_setup(nullptr, 8), "addr != nullptr && bytes > 0", "tavex_base");
  EXPECT_FATAL_AT(s.gen->copy_s4_setup(image.data(), 0), "addr != nullptr && bytes > 0",
                  "tavex_base");
  // The image outlives the 2D data.
  s.gen->clear_2d_data();
  EXPECT_EQ(s.gen->get_s4_setup_size(), 48u);
}

TEST(SetupImages, S4ImageThatCannotBeAllocatedIsInternalError) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  std::vector<BYTE> image(48);
  {
    // Refuses the one 48-byte nothrow allocation made inside this scope, so the image cannot be
    // built.
    tavex_test::FAIL_NOTHROW_NEW fail(48);
    EXPECT_FATAL_AT(s.gen->copy_s4_setup(image.data(), 48), "m_s4_setup_data != nullptr",
                    "tavex_base");
    EXPECT_EQ(fail.refused(), 1);
  }
  // Nothing half-built was kept: the next call builds the image.
  s.gen->copy_s4_setup(image.data(), 48);
  // The image's first word matches the one checked in XerithS4Setup.
  EXPECT_EQ(read_u32_le(image.data()), 0x1EF01EF0u);
}

TEST(SetupImages, S4SetupNeedsLoadedData) {
  // Without a loaded family, neither the size nor the copy has family data to work from.
  EXPECT_FATAL_AT(empty_generator()->get_s4_setup_size(), "family_info != nullptr", "tavex_base");
  std::vector<BYTE> image(8);
  EXPECT_FATAL_AT(empty_generator()->copy_s4_setup(image.data(), 8), "family_info != nullptr",
                  "tavex_base");
}

// A YV family whose sector array holds the S4 arguments.
struct YV_DEVICE {
  std::unique_ptr<TAVEX_GEN> gen;
  // Writes a minimal family and device description to the scratch directory and loads them. The
  // device has ERAM_COL_COUNT [1], CORE_IP_LENGTH [4660, 9], CORE_IP_START [7], and an S4_HW_MASK
  // made of mask_width values per row.
  explicit YV_DEVICE(const std::string& mask_values, DWORD mask_width = 2) {
    const std::string dir = tavex_test::scratch_dir() + "/";
    write_text(dir + "yvenna_family_npcf.ddb",
               "family {\n  family_type: \"YVENNA\"\n  data_width: 32\n"
               "  block {\n    type: \"SECTOR_ARRAY\"\n  }\n}\n");
    write_text(dir + "yv_test.ddb",
               "device {\n  device_type: \"YV5\"\n"
               "  parameter {\n    block: \"SECTOR_ARRAY\"\n    type: \"ERAM_COL_COUNT\"\n"
               "    values: [1]\n  }\n"
               "  argument {\n    block: \"SECTOR_ARRAY\"\n    type: \"CORE_IP_LENGTH\"\n"
               "    width: 1\n    values: [4660, 9]\n  }\n"
               "  argument {\n    block: \"SECTOR_ARRAY\"\n    type: \"CORE_IP_START\"\n"
               "    width: 1\n    values: [7]\n  }\n"
               "  argument {\n    block: \"SECTOR_ARRAY\"\n    type: \"S4_HW_MASK\"\n"
               "    width: " +
                   std::to_string(mask_width) + "\n    values: [" + mask_values + "]\n  }\n}\n");
    gen = empty_generator();
    // The paths are passed without their ".ddb" ending.
    gen->set_family_pcf(dir + "yvenna_family_npcf");
    gen->set_device_pcf(dir + "yv_test");
    EXPECT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
  }
};

TEST(SetupImages, YvennaS4Setup) {
  // Rows (value 0, value 1): (0x12345, 0x6789), (1, 2), (0xFFFF, 0xFFFF).
  YV_DEVICE yv("74565, 26505, 1, 2, 65535, 65535");
  // 136 bytes are 34 words: two leading words and room for 32 mask rows.
  ASSERT_EQ(yv.gen->get_s4_setup_size(), 136u);
  std::vector<BYTE> image(136, 0xEE);
  yv.gen->copy_s4_setup(image.data(), 136);
  std::vector<BYTE> expected(136, 0);
  // Word 0 is the first CORE_IP_LENGTH value and word 1 is CORE_IP_START. Each row packs value 1
  // into the high 16 bits and value 0 into the low 16. So 0x12345 loses its top bits and the first
  // row becomes 0x67892345. Every later word is zero.
  const DWORD words[] = {4660, 7, 0x67892345, 0x00020001, 0xFFFFFFFF};
  for (int i = 0; i < 5; ++i) write_u32_le(words[i], expected.data() + 4 * i);
  EXPECT_EQ(image, expected);
}

TEST(SetupImages, YvennaS4SetupChecks) {
  {
    // 33 rows do not fit the 32 the image has room for.
    std::string values = "1, 1";
    // The first pair plus 32 more makes 33 rows.
    for (int i = 1; i < 33; ++i) values += ", 1, 1";
    YV_DEVICE yv(values);
    std::vector<BYTE> image(136);
    EXPECT_FATAL_AT(yv.gen->copy_s4_setup(image.data(), 136), "bytes_written <= m_s4_setup_size",
                    "tavex_base");
  }
  {
    // Values of width 3 are refused, since the image packs only pairs.
    YV_DEVICE yv("1, 2, 3", 3);
    std::vector<BYTE> image(136);
    EXPECT_FATAL_AT(yv.gen->copy_s4_setup(image.data(), 136), "width == 2", "tavex_base");
  }
}

TEST(SetupImages, TwoDimensionalLibraryGetters) {
  SAMPLE s;
  ASSERT_TRUE(s.loaded);
  // The sample has no 2D libraries. The size is 0, a zero-byte copy with a null address passes,
  // and asking for even one byte is fatal.
  EXPECT_EQ(s.gen->get_2d_libs_size(), 0u);
  s.gen->copy_2d_libs(nullptr, 0);
  BYTE byte = 0;
  EXPECT_FATAL_AT(s.gen->copy_2d_libs(&byte, 1), "bytes <= m_2d_libs_size", "tavex_base");
  EXPECT_EQ(s.gen->get_2d_ip_libs_count(), 5u);
  // Offsets are kept in bytes and given in 64-bit words; every IP type past 3
  // is the ERAM library's.
  s.gen->test_set_2d_lib_offsets({0, 80, 160, 248}, 328);
  // Byte offsets 0, 80, 160 and 248 come back as words 0, 10, 20 and 31. The ERAM library at byte
  // 328 is word 41, given both for IP 4 and for IP 7.
  const std::pair<DWORD, DWORD> offsets[] = {{0, 0}, {1, 10}, {2, 20}, {3, 31}, {4, 41}, {7, 41}};
  for (auto [ip, words] : offsets) EXPECT_EQ(s.gen->get_ip_offset(ip), words) << ip;
  EXPECT_EQ(s.gen->get_2d_pred_settings(0), 0x00038284u);
  EXPECT_EQ(s.gen->get_2d_pred_settings(1), 0u);
  // The prediction words depend on yv_mode, and word 1 stays zero until yv_mode is set.
  s.gen->get_mgr_param()->yv_mode = 1;
  EXPECT_EQ(s.gen->get_2d_pred_settings(0), 0x00080012u);
  EXPECT_EQ(s.gen->get_2d_pred_settings(1), 0x32651034u);
  EXPECT_FATAL_AT(s.gen->get_2d_pred_settings(2), "wrd_idx == 0 || wrd_idx == 1", "tavex_base");
}

}  // namespace
