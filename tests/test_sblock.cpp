// Settings blocks: bit addressing of dynamic values, options, shadow masks,
// constants, links and the CRC word.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "npcf.h"
#include "tavex_base.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<BYTE>;

using tavex_test::modbus_crc;

// Bits are numbered from the least significant bit of byte 0 upwards, so bit 10 is bit 2 of byte
// 1; the reference model and the block's images use this same order.
bool get_bit(const BYTE* data, uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1; }
// Sets or clears one bit in the same LSB-first numbering as get_bit and leaves its neighbours
// untouched, so expected images can be built up one value bit at a time.
void put_bit(BYTE* data, uint64_t bit, bool v) {
  if (v)
    data[bit / 8] |= BYTE(1u << (bit % 8));
  else
    data[bit / 8] &= BYTE(~(1u << (bit % 8)));
}

// The stream has get_block_size() bytes, and the tests show that this includes the CRC word when
// the block has one: a 4-word block with a CRC gives 20 bytes, and image bytes 16 onwards are
// filler and CRC.
Bytes image_of(TAVEX_SBLOCK& block) {
  Bytes out(block.get_block_size());
  block.read_block_data(out.data());
  return out;
}

// Image bit of every value bit, found by laying the value's slots out one by
// one (row order: each word's mask positions, then the next word; column
// order: one position down every word, then the next position).
std::vector<uint64_t> reference_slots(const NPCF_DYN_DATA& dyn, uint64_t image_words,
                                      uint64_t bits_per_word) {
  // Every slot from the base word to the end of the image, in layout order; the value's bits are
  // then a window of this list.
  std::vector<uint64_t> all;
  // Each set bit of the mask is one position used in every word. For example, 0x0000FF00 gives
  // positions 8 to 15.
  const DWORD mask = dyn.get_word_mask();
  // Row order with base 2 and mask 0x0000FF00 lists word 2 bits 8 to 15, then word 3 bits 8 to 15,
  // and so on.
  if (!dyn.is_column_first()) {
    for (uint64_t w = dyn.get_base_word(); w < image_words; ++w)
      for (DWORD p = 0; p < 32; ++p)
        if (mask >> p & 1) all.push_back(w * bits_per_word + p);
  } else {
    // Column first lists position 8 in every word from the base word down, then position 9, and so
    // on, so consecutive value bits step across words.
    for (DWORD p = 0; p < 32; ++p)
      if (mask >> p & 1)
        for (uint64_t w = dyn.get_base_word(); w < image_words; ++w)
          all.push_back(w * bits_per_word + p);
  }
  // The start skips that many leading slots, so value bit i lands in slot start + i.
  const uint64_t start = dyn.get_start_bit();
  // A layout whose value runs past the last slot is reported here, before the slice below is
  // taken.
  EXPECT_LE(start + dyn.get_bit_count(), all.size()) << "layout does not fit the block";
  return std::vector<uint64_t>(all.begin() + start, all.begin() + start + dyn.get_bit_count());
}

// base, start, count, mask and column_first are passed to NPCF_DYN_DATA in this order.
struct LAYOUT {
  const char* what;
  DWORD width;  // configuration width in bits
  DWORD words;  // block length in 32-bit words
  DWORD base, start, count, mask;
  BYTE column_first;
};

// Each layout gets random partial writes and reads, and each result is checked against images
// built from reference_slots. Both the full-mask row-order case and the masked or column-first
// cases are covered.
TEST(SettingsBlockAddressing, RandomValuesMatchReferenceModelOnAllPaths) {
  // The 12-bit case has wb = (12 + 7) / 8 = 2, so each word takes a 16-bit slot and positions 12
  // to 15 of each slot are never used.
  const LAYOUT layouts[] = {
      {"full words, row order (fast path)", 32, 8, 1, 5, 150, 0xFFFFFFFF, 0},
      {"partial mask, row order", 32, 10, 2, 3, 80, 0x00F0F00F, 0},
      {"scattered mask, row order", 32, 12, 0, 1, 40, 0x80010204, 0},
      {"partial mask, column first", 32, 9, 2, 5, 40, 0x0000FF00, 1},
      {"full mask, column first", 32, 6, 1, 7, 100, 0xFFFFFFFF, 1},
      {"16-bit words, full mask (fast path)", 16, 6, 2, 3, 120, 0x0000FFFF, 0},
      {"16-bit words, column first", 16, 5, 3, 0, 50, 0x00000F0F, 1},
      {"12-bit words in 16-bit slots, row order", 12, 6, 1, 2, 100, 0x00000FFF, 0},
  };
  // A fixed seed keeps any failure repeatable.
  std::mt19937 rng(1234);
  for (const LAYOUT& l : layouts) {
    SCOPED_TRACE(l.what);
    // A fresh generator is used per layout, so the configuration width set next applies only to
    // this block.
    TAVEX_GEN gen;
    gen.test_set_config_width(l.width);
    NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, l.base, l.start, l.count, l.mask, l.column_first);
    // The tests below show that the second argument adds a CRC word and the fourth fills the image
    // with ones. Both are off here, so the image starts at zero.
    TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, false, l.words, false, &gen);
    block.set_dyn_values({&dyn});
    // Bytes per configuration word: 4 for width 32 and 2 for widths 16 and 12. A 6-DWORD block
    // with 16-bit width gives 6 * 4 / 2 = 12 words of 16 bits.
    const uint64_t wb = (l.width + 7) / 8;
    const std::vector<uint64_t> slots = reference_slots(dyn, l.words * 4 / wb, wb * 8);

    // Writes persist across iterations, so each trial also checks that earlier bits outside its
    // range survive.
    for (int iter = 0; iter < 200; ++iter) {
      const DWORD first = rng() % l.count;
      // The length may run up to 7 bits past the value's end, to check that the block clips the
      // write rather than spilling into other slots.
      const DWORD bits = rng() % (l.count - first + 8);  // sometimes past the value's end
      // One spare byte, so the source is never shorter than the bit count needs.
      Bytes src((bits + 7) / 8 + 1);
      for (BYTE& b : src) b = BYTE(rng());
      Bytes before = image_of(block);
      Bytes dest(before.size());
      // The destination is random rather than zero, so a write that touched bits outside its slots
      // would show up.
      for (BYTE& b : dest) b = BYTE(rng());
      Bytes dest_before = dest;

      // Only bits inside the value are written. For example, count 40, first 35 and bits 10 give
      // inside = 5, and write and read must both return 5.
      const DWORD inside = std::min<DWORD>(bits, l.count - first);
      Bytes expected = before;
      Bytes expected_dest = dest;
      // Expected results come from placing source bit i at slot first + i, in both the image and
      // the caller's buffer.
      for (DWORD i = 0; i < inside; ++i) {
        put_bit(expected.data(), slots[first + i], get_bit(src.data(), i));
        put_bit(expected_dest.data(), slots[first + i], get_bit(src.data(), i));
      }

      // Without a destination, the write goes into the block's own image.
      ASSERT_EQ(block.write_dyn_value("OPTION_BITS", src.data(), first, bits, nullptr), inside);
      ASSERT_EQ(image_of(block), expected);
      // With a destination, the same layout addressing is applied to the caller's buffer instead.
      // The next checks show that the block's image does not change.
      ASSERT_EQ(block.write_dyn_value("OPTION_BITS", src.data(), first, bits, dest.data()), inside);
      ASSERT_EQ(dest, expected_dest);
      ASSERT_EQ(image_of(block), expected) << "a write into dest must leave the image alone";

      // The read-back buffer starts at zero, and only the bits inside the value are compared,
      // since the read is clipped like the write.
      Bytes back((bits + 7) / 8 + 1, 0);
      ASSERT_EQ(block.read_dyn_value("OPTION_BITS", back.data(), first, bits), inside);
      for (DWORD i = 0; i < inside; ++i) ASSERT_EQ(get_bit(back.data(), i), get_bit(src.data(), i));
    }
  }
}

// Single value bits of the worked examples, located by hand.
TEST(SettingsBlockAddressing, WorkedExamples) {
  // All cases share base 2, start 5, 16 bits and mask 0x0000FF00 (8 positions, 8 to 15) over 6
  // words. Column first then has g = 6 - 2 = 4 words to step through.
  struct CASE {
    BYTE column_first;
    DWORD words;
    DWORD value_bit;
    uint64_t image_bit;
  } cases[] = {
      {0, 6, 0, 2 * 32 + 8 + 5},  // row order: word 2, position 8 + 5
      {0, 6, 3, 3 * 32 + 8},      // d = 8 -> word 2 + 8 / 8, position p[0]
      {1, 6, 0, 3 * 32 + 9},      // g = 4: word 2 + 5 % 4, position p[5 / 4]
  };
  // There is no generator here, and the expected image bits assume 32 bits per word (word * 32 +
  // position).
  for (const CASE& c : cases) {
    NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 2, 5, 16, 0x0000FF00, c.column_first);
    TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, false, c.words, false, nullptr);
    block.set_dyn_values({&dyn});
    const BYTE one = 1;
    ASSERT_EQ(block.write_dyn_value("OPTION_BITS", &one, c.value_bit, 1, nullptr), 1u);
    Bytes image = image_of(block);
    // A fresh block starts at zero, so exactly the one traced image bit may be set: 77, 104 or
    // 105.
    for (uint64_t bit = 0; bit < image.size() * 8; ++bit)
      EXPECT_EQ(get_bit(image.data(), bit), bit == c.image_bit) << "bit " << bit;
  }
}

// Each layout drives the write into an internal check whose text names the broken condition. The
// block is 4 words throughout.
TEST(SettingsBlockAddressing, BadLayoutsAreInternalErrors) {
  // All source bits are ones, so every write has bits to place.
  const BYTE ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct CASE {
    const char* what;
    DWORD base, start, count, mask;
    BYTE column_first;
    DWORD first, bits;
    const char* text;
  } cases[] = {
      {"mask without set bits", 0, 0, 8, 0, 0, 0, 1, "mask_bit_cnt > 0"},
      {"column-first base at the word count", 4, 0, 8, 0xFF, 1, 0, 1, "base_word < word_count"},
      {"column-first base past the word count", 9, 0, 8, 0xFF, 1, 0, 1, "base_word < word_count"},
      {"column-first value deeper than the mask", 2, 0, 8, 0x3, 1, 4, 1,
       "position_index < mask_bit_cnt"},
      {"row address past the image", 3, 0, 64, 0xFFFF, 0, 16, 4,
       "dest_base_address < m_block_length"},
      {"fast-path address past the image", 3, 16, 64, 0xFFFFFFFF, 0, 0, 32,
       "dest_base_address < m_block_length"},
      {"row address wrapping 32 bits", 0x08000000, 0, 64, 0xFF, 0, 0, 1,
       "bit_address <= 0xFFFFFFFF"},
      {"fast-path address wrapping 32 bits", 0xFFFFFFF0, 0, 64, 0xFFFFFFFF, 0, 0, 8,
       "bit_address <= 0xFFFFFFFF"},
  };
  // Traces for a few of the cases: mask 0x3 with base 2 of 4 words gives g = 2, so value bit 4
  // needs position 4 / 2 = 2 of only 2. Row mask 0xFFFF with first 16 reaches word 4. Base
  // 0x08000000 times 32 is 2^32.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, c.base, c.start, c.count, c.mask, c.column_first);
    TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, false, 4, false, nullptr);
    block.set_dyn_values({&dyn});
    EXPECT_FATAL(block.write_dyn_value("OPTION_BITS", ones, c.first, c.bits, nullptr), c.text);
  }
  // Reading past the image names the source side.
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 3, 0, 64, 0xFFFF, 0);
  TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, false, 4, false, nullptr);
  block.set_dyn_values({&dyn});
  BYTE out[8] = {};
  EXPECT_FATAL(block.read_dyn_value("OPTION_BITS", out, 16, 4),
               "src_base_address < m_block_length");
}

// A mask with more positions than the configuration width has bits: the
// scratch list of positions must hold all of them.
TEST(SettingsBlockAddressing, MaskWiderThanNarrowWords) {
  // With an 8-bit width, the mask 0xFFFF0000 still has 16 positions (16 to 31), twice the word's
  // bit count.
  TAVEX_GEN gen;
  gen.test_set_config_width(8);
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 2, 0, 64, 0xFFFF0000, 0);
  TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, false, 4, false, &gen);
  block.set_dyn_values({&dyn});
  const BYTE one = 1;
  // Value bit 29 is the only one written, to trace where a position beyond the word width lands.
  ASSERT_EQ(block.write_dyn_value("OPTION_BITS", &one, 29, 1, nullptr), 1u);
  // d = 29: word 2 + 29 / 16 = 3 of 8 bits, position p[13] = 29.
  Bytes image = image_of(block);
  // Word 3 starts at image bit 24, and position 29 is added to that, so bit 53 in a later byte is
  // the only bit that may be set.
  for (uint64_t bit = 0; bit < image.size() * 8; ++bit)
    EXPECT_EQ(get_bit(image.data(), bit), bit == 3 * 8 + 29) << "bit " << bit;
}

// 0x08000000 words times 32 bits is exactly 2^32, one more than a 32-bit bit address can hold.
TEST(SettingsBlock, ImageWhoseBitAddressesOverflowIsInternalError) {
  EXPECT_FATAL(TAVEX_SBLOCK(NPCF_BLOCK_OPTION_BITS, false, 0x08000000, false, nullptr),
               "length_words * 32 <= 0xFFFFFFFF");
}

// The probe is armed with the image's byte size (1000 words times 4). The constructor must hit the
// allocation check, and exactly one request must have been refused.
TEST(SettingsBlock, ImageThatCannotBeAllocatedIsInternalError) {
  tavex_test::FAIL_NOTHROW_NEW fail(1000 * 4);
  EXPECT_FATAL_AT(TAVEX_SBLOCK(NPCF_BLOCK_OPTION_BITS, false, 1000, false, nullptr),
                  "m_data != nullptr", "tavex_sblock");
  EXPECT_EQ(fail.refused(), 1);
}

// A block with one "OPTION_BITS" value of 64 bits over words 0-1 holding the
// options STARTUP_CLOCK (bits 0-7, default 0x5A) and POF_ID (bits 8-23,
// default 0x1234).
struct OPTION_BLOCK {
  // One 64-bit value over words 0 and 1, from base 0 and start 0, with no mask or order given.
  NPCF_DYN_DATA dyn{NPCF_DYN_DATA_OPTION_BITS, 0, 0, 64};
  // With a CRC word, 4 words long, and starting at zero, so the stream is 20 bytes.
  TAVEX_SBLOCK block{NPCF_BLOCK_OPTION_BITS, true, 4, false, nullptr};
  OPTION_BLOCK() {
    dyn.add_ob(NPCF_OB_DATA_STARTUP_CLOCK, 0, 8, 0x5A);
    // Per get_option_info below, this option is at bit index 8 with size 16, and 77 is the second
    // index it reports.
    dyn.add_ob(NPCF_OB_DATA_POF_ID, 8, 16, 0x1234, 0, 77);
    block.set_dyn_values({&dyn});
  }
  // Word 0 holds both options: STARTUP_CLOCK in bits 0 to 7 and POF_ID in bits 8 to 23.
  DWORD word0() { return block.get_dword_data(0); }
};

// Each case starts from a word 0 of all ones, so the expected word shows which bits the write
// changed: 0x3C in 8 bits gives 0xFFFFFF3C, and a 9-bit write into an 8-bit option changes
// nothing.
TEST(SettingsBlockOptions, WriteResultsAndRoundTrips) {
  struct CASE {
    const char* option;
    const char* dyn;
    DWORD value;
    DWORD bits;
    TAVEX_ERROR_CODE code;
    DWORD word0_after;  // starts as 0xFFFFFFFF
  } cases[] = {
      {"STARTUP_CLOCK", "OPTION_BITS", 0x3C, 8, TAVEX_NO_ERROR, 0xFFFFFF3C},
      {"STARTUP_CLOCK", "OPTION_BITS", 0x0, 4, TAVEX_NO_ERROR, 0xFFFFFFF0},  // rest kept
      {"STARTUP_CLOCK", "OPTION_BITS", 0x1FF, 9, TAVEX_ERROR_OPTION_TOO_LONG, 0xFFFFFFFF},
      {"POF_ID", "OPTION_BITS", 0xBEEF, 16, TAVEX_NO_ERROR, 0xFFBEEFFF},
      {"USERCODE", "OPTION_BITS", 1, 1, TAVEX_ERROR_UNKNOWN_OPTION, 0xFFFFFFFF},
      {"STARTUP_CLOCK", "JTAG_ID", 1, 1, TAVEX_ERROR_UNKNOWN_OPTION, 0xFFFFFFFF},
      {"NO_SUCH_OPTION", "OPTION_BITS", 1, 1, TAVEX_ERROR_UNKNOWN_OPTION, 0xFFFFFFFF},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.option) + "/" + c.dyn + " bits " + std::to_string(c.bits));
    OPTION_BLOCK f;
    const BYTE ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Value bits 0 to 31 are set to ones before each case, so bits that a write leaves alone stay
    // visible as ones.
    f.block.write_dyn_value("OPTION_BITS", ones, 0, 32, nullptr);
    BYTE value[4];
    std::memcpy(value, &c.value, 4);
    EXPECT_EQ(f.block.write_option_bits(c.option, c.dyn, value, c.bits, nullptr), c.code);
    EXPECT_EQ(f.word0(), c.word0_after);
    // After a successful write, a read of the same length must return the written value and report
    // that many bits.
    if (c.code == TAVEX_NO_ERROR) {
      DWORD back = 0;
      EXPECT_EQ(f.block.read_option_bits(c.option, c.dyn, reinterpret_cast<BYTE*>(&back), c.bits),
                c.bits);
      EXPECT_EQ(back, c.value);
    } else {
      // After a failed write, a read of 8 bits is still attempted. An unknown option or value
      // reads 0 bits, while the too-long case names a real option and so reads its 8 bits.
      DWORD back = 0;
      EXPECT_EQ(f.block.read_option_bits(c.option, c.dyn, reinterpret_cast<BYTE*>(&back), 8),
                c.code == TAVEX_ERROR_UNKNOWN_OPTION ? 0u : 8u);
    }
  }
}

// The outputs are preset to 9 so that the unknown-option call must visibly clear them.
TEST(SettingsBlockOptions, InfoSizesAndDest) {
  OPTION_BLOCK f;
  DWORD index = 9, second = 9, size = 9;
  f.block.get_option_info("POF_ID", "OPTION_BITS", index, second, size);
  EXPECT_EQ(index, 8u);
  EXPECT_EQ(second, 77u);
  EXPECT_EQ(size, 16u);
  f.block.get_option_info("USERCODE", "OPTION_BITS", index, second, size);
  // An option that is not in the value reports index, second index and size all as zero.
  EXPECT_EQ(index + second + size, 0u);
  EXPECT_EQ(f.block.get_option_size("POF_ID", "OPTION_BITS"), 16u);
  // A value's size is its bit count (64 here). A value name the block does not hold gives 0.
  EXPECT_EQ(f.block.get_dyn_value_size("OPTION_BITS"), 64u);
  EXPECT_EQ(f.block.get_dyn_value_size("JTAG_ID"), 0u);

  // A write into a caller's buffer uses the image's layout and leaves the image alone.
  Bytes dest(16, 0);
  BYTE v[2] = {0xCD, 0xAB};
  EXPECT_EQ(f.block.write_option_bits("POF_ID", "OPTION_BITS", v, 16, dest.data()), TAVEX_NO_ERROR);
  EXPECT_EQ(dest[1], 0xCD);
  EXPECT_EQ(dest[2], 0xAB);
  // Word 0 is still zero, because this block has never been processed or written.
  EXPECT_EQ(f.word0(), 0u);
  // Reads may run on past the option, into the rest of the value.
  f.block.write_option_bits("POF_ID", "OPTION_BITS", v, 16, nullptr);
  DWORD back = 0;
  // Reading 24 bits from STARTUP_CLOCK's bit 0 also takes in POF_ID. STARTUP_CLOCK is still zero
  // and POF_ID is now 0xABCD, giving 0xABCD00.
  EXPECT_EQ(
      f.block.read_option_bits("STARTUP_CLOCK", "OPTION_BITS", reinterpret_cast<BYTE*>(&back), 24),
      24u);
  EXPECT_EQ(back, 0xABCD00u);
}

// Type 0 names no value or option, and looking up an entry of that type by name is an internal
// error.
TEST(SettingsBlockOptions, UnnamedTypesAreInternalErrors) {
  NPCF_DYN_DATA unnamed_dyn(0, 0, 0, 32);
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 0, 0, 32);
  dyn.add_ob(0, 0, 4);
  TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, false, 2, false, nullptr);
  block.set_dyn_values({&unnamed_dyn, &dyn});
  EXPECT_FATAL(block.get_dyn_data_by_name("OPTION_BITS"), "Unrecognized Dynamic Data type");
  block.set_dyn_values({&dyn});
  // The value is found, but its only option has type 0, so the option lookup fails instead.
  EXPECT_FATAL(block.get_ob_data_by_name("POF_ID", "OPTION_BITS"), "Unrecognized OB Data type");
  // A 2-word block holds 8 bytes, and offset 2 would start at byte 8, which is past its end.
  EXPECT_FATAL(block.get_dword_data(2), "offset * sizeof(DWORD) < m_block_length");
}

// Constants are placed at words 0 and 3, and option defaults into a 40-bit value from word 1 bit
// 4. The filler 0x1357 fills the low half of the CRC word.
TEST(SettingsBlockProcess, ConstantsDefaultsAndCrcWord) {
  NPCF_CONST_DATA c0(0, 0x5AA5C3C3);
  NPCF_CONST_DATA c3(3, 0x01020304);
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 1, 4, 40);
  dyn.add_ob(NPCF_OB_DATA_STARTUP_CLOCK, 0, 4, 0x9);
  dyn.add_ob(NPCF_OB_DATA_POF_ID, 20, 16, 0xBEEF);
  TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, true, 4, false, nullptr);
  block.set_const_values({&c0, &c3});
  block.set_dyn_values({&dyn});
  block.set_random_filler(0x1357);
  ASSERT_TRUE(block.process(false));

  // The 16-byte image is followed by 4 bytes of CRC word.
  EXPECT_EQ(block.get_block_size(), 20u);
  Bytes stream = image_of(block);
  Bytes image(stream.begin(), stream.begin() + 16);
  // Value bits start at bit 4 of word 1: STARTUP_CLOCK at image bits 36-39,
  // POF_ID at bits 56-71.
  const Bytes expected_image = {0xC3, 0xC3, 0xA5, 0x5A, 0x90, 0x00, 0x00, 0xEF,
                                0xBE, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(image, expected_image);

  // The CRC covers the image and then the filler's two bytes, low byte first. It is stored after
  // them, also low byte first.
  Bytes covered = image;
  covered.push_back(0x57);
  covered.push_back(0x13);
  const WORD crc = modbus_crc(covered);
  EXPECT_EQ(stream[16], 0x57);
  EXPECT_EQ(stream[17], 0x13);
  EXPECT_EQ(stream[18], crc & 0xFF);
  EXPECT_EQ(stream[19], crc >> 8);
  // The CRC word packs the CRC in the high 16 bits above the filler.
  EXPECT_EQ(block.get_crc_word(), (DWORD{crc} << 16) | 0x1357);
  EXPECT_EQ(modbus_crc(stream), 0) << "residue over image, filler and CRC";
}

TEST(SettingsBlockProcess, InitOneImageAndItsCrcWord) {
  // A ones-filled, 2-word block with a CRC word: its 8 image bytes are all 0xFF and the residue
  // still checks.
  TAVEX_SBLOCK ones(NPCF_BLOCK_POSTAMBLE, true, 2, true, nullptr);
  ASSERT_TRUE(ones.process(false));
  Bytes stream = image_of(ones);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), Bytes(8, 0xFF));
  EXPECT_EQ(modbus_crc(stream), 0);

  TAVEX_SBLOCK plain(NPCF_BLOCK_POSTAMBLE, false, 3, true, nullptr);
  // Without a CRC word, the size is the image alone: 3 words make 12 bytes.
  EXPECT_EQ(plain.get_block_size(), 12u);
}

// The constant at word 2 lies outside the 2-word image, so process fails. The constant after it
// and the STARTUP_CLOCK default (word 1) are then never written.
TEST(SettingsBlockProcess, ConstantOutsideImageStopsTheRest) {
  NPCF_CONST_DATA inside(0, 0x11111111);
  NPCF_CONST_DATA outside(2, 0x22222222);
  NPCF_CONST_DATA later(1, 0x33333333);
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 1, 0, 32);
  dyn.add_ob(NPCF_OB_DATA_STARTUP_CLOCK, 0, 8, 0x77);
  TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, true, 2, false, nullptr);
  block.set_const_values({&inside, &outside, &later});
  block.set_dyn_values({&dyn});
  EXPECT_FALSE(block.process(false));
  EXPECT_EQ(block.get_dword_data(0), 0x11111111u);
  EXPECT_EQ(block.get_dword_data(1), 0u) << "neither the later constant nor the defaults";
  Bytes stream = image_of(block);
  EXPECT_EQ(modbus_crc(stream), 0) << "the CRC word is still computed";

  // A null entry in the constant list is an internal error rather than being skipped.
  NPCF_CONST_DATA* null_const = nullptr;
  block.set_const_values({null_const});
  EXPECT_FATAL(block.process(false), "const_data != nullptr");
}

// process reports success without writing anything, so all 20 bytes, including the CRC word, stay
// zero.
TEST(SettingsBlockProcess, SkippedBlockIsLeftAlone) {
  OPTION_BLOCK f;
  f.block.set_skip(true);
  EXPECT_TRUE(f.block.process(false));
  EXPECT_EQ(image_of(f.block), Bytes(20, 0));
}

TEST(SettingsBlockProcess, HostWritesBeforeProcessAreOverwrittenUnlessMasked) {
  // STARTUP_CLOCK (bits 0-7) fully inside the mask, POF_ID (bits 8-23) only half.
  OPTION_BLOCK f;
  // Over bits 0 to 23, 0xFF, 0xF0, 0x00 covers bits 0 to 7 and 12 to 15. STARTUP_CLOCK is fully
  // covered and POF_ID only partly, so process keeps the host's 0x11 and puts back POF_ID's
  // default 0x1234.
  std::vector<BYTE> mask = {0xFF, 0xF0, 0x00};
  f.block.set_option_shadow_mask("OPTION_BITS", mask.data(), 24);
  // The caller's buffer is changed and then freed right after the call, so the expected result
  // holds only if the block took its own copy.
  mask.assign(mask.size(), 0xFF);  // the block keeps its own copy
  mask.clear();
  mask.shrink_to_fit();
  BYTE host[3] = {0x11, 0x22, 0x33};
  f.block.write_dyn_value("OPTION_BITS", host, 0, 24, nullptr);
  ASSERT_TRUE(f.block.process(false));
  EXPECT_EQ(f.word0() & 0xFFFFFF, 0x123411u);

  // The verdicts stay, and a second mask for the same value is ignored.
  const BYTE all[3] = {0xFF, 0xFF, 0xFF};
  // Even a full mask given a second time leaves POF_ID unmasked: the host's 0x3322 is again
  // replaced by 0x1234.
  f.block.set_option_shadow_mask("OPTION_BITS", all, 24);
  f.block.write_dyn_value("OPTION_BITS", host, 0, 24, nullptr);
  ASSERT_TRUE(f.block.process(false));
  EXPECT_EQ(f.word0() & 0xFFFFFF, 0x123411u);

  f.block.set_option_shadow_mask("NO_SUCH_VALUE", nullptr, 0);  // unknown names are ignored
  // A zero-length mask for a known value is an internal error, while an unknown name was simply
  // ignored on the line before.
  EXPECT_FATAL(f.block.set_option_shadow_mask("OPTION_BITS", all, 0), "bit_size > 0");
}

// Fully set masks of several sizes: an option is masked only when it ends at
// or before the mask's last bit.
TEST(SettingsBlockProcess, FullMaskCoversOptionsEndingOnOrBeforeItsLastBit) {
  // In every case the host writes 0x332211. The result shows which options keep the host's bits
  // (masked) and which get their defaults back.
  struct CASE {
    DWORD mask_bits;
    DWORD word0;  // low 24 bits after processing
  } cases[] = {
      {12, 0x123411},  // STARTUP_CLOCK inside, POF_ID runs past
      {23, 0x123411},  // POF_ID one bit past the end
      {24, 0x332211},  // POF_ID ends exactly on the mask's last bit
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.mask_bits);
    OPTION_BLOCK f;
    const BYTE mask[3] = {0xFF, 0xFF, 0xFF};
    f.block.set_option_shadow_mask("OPTION_BITS", mask, c.mask_bits);
    BYTE host[3] = {0x11, 0x22, 0x33};
    f.block.write_dyn_value("OPTION_BITS", host, 0, 24, nullptr);
    ASSERT_TRUE(f.block.process(false));
    EXPECT_EQ(f.word0() & 0xFFFFFF, c.word0);
  }
}

// Blocks of 8, 12, 20 and 4 bytes (the second with a CRC word) followed by a
// block whose link option counts blocks L..L+C in configuration words.
struct LINK_FIXTURE {
  // The blocks added below are 8, 12 (2 words plus CRC), 20 and 4 bytes, with the linker itself 12
  // bytes. Links count them from 1 in the order they were added.
  TAVEX_GEN gen;
  NPCF_DYN_DATA dyn{NPCF_DYN_DATA_LINK_BLOCK_SIZE, 0, 0, 64};
  TAVEX_SBLOCK* linker = nullptr;
  // The link packs the first block L in the low 16 bits and the count C above them. Blocks L to L
  // + C are summed.
  explicit LINK_FIXTURE(DWORD link, DWORD option_bits = 32, uint64_t default_value = 0) {
    gen.test_set_config_width(32);
    gen.test_add_block(new TAVEX_SBLOCK(NPCF_BLOCK_CB_HEADER1, false, 2, false, &gen), 5);
    gen.test_add_block(new TAVEX_SBLOCK(NPCF_BLOCK_OPTION_BITS, true, 2, false, &gen), 33);
    gen.test_add_block(new TAVEX_SBLOCK(NPCF_BLOCK_SYNC1, false, 5, false, &gen), 6);
    gen.test_add_block(new TAVEX_SBLOCK(NPCF_BLOCK_POSTAMBLE, false, 1, false, &gen), 7);
    // The link option sits at value bit 8 with the given width and default, and its last argument
    // is the packed link.
    dyn.add_ob(NPCF_OB_DATA_LINK_BLOCK_SIZE, 8, option_bits, default_value, link);
    linker = new TAVEX_SBLOCK(NPCF_BLOCK_CB_HEADER2, true, 2, false, &gen);
    linker->set_dyn_values({&dyn});
    gen.test_add_block(linker, 8);
  }
  // Word 0 and word 1 are joined, so expected values are shifted left by 8 to match the option's
  // bit index.
  uint64_t word64() {
    return linker->get_dword_data(0) | uint64_t{linker->get_dword_data(1)} << 32;
  }
};

// The sum of the linked block sizes, divided by 4 bytes per 32-bit configuration word, is written
// into the option. For example, L = 3 and C = 1 give (20 + 4) / 4 = 6.
TEST(SettingsBlockLinks, SumsLinkedBlocksInConfigurationWords) {
  struct CASE {
    DWORD l, c;
    bool masked;     // the host wrote 0xABCD under a shadow mask covering the option
    DWORD expected;  // value in the option after update_links
  } cases[] = {
      {3, 1, false, (20 + 4) / 4},                // blocks 2 and 3
      {1, 0, false, 8 / 4},                       // block 0 alone
      {2, 2, false, (12 + 20 + 4) / 4},           // the CRC word counts
      {1, 4, false, (8 + 12 + 20 + 4 + 12) / 4},  // including the linking block itself
      {5, 1, false, 0},                           // L + C past the block count: nothing
      {3, 1, true, 0xABCD},                       // a masked option is no link
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.l) + "+" + std::to_string(c.c) + (c.masked ? " masked" : ""));
    LINK_FIXTURE f(c.l | c.c << 16);
    // With the whole value under a shadow mask, the host's 0xABCD must survive update_links.
    if (c.masked) {
      const BYTE mask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      f.linker->set_option_shadow_mask("LINK_BLOCK_SIZE", mask, 64);
      BYTE host[4] = {0xCD, 0xAB, 0, 0};
      ASSERT_EQ(
          f.linker->write_option_bits("LINK_BLOCK_SIZE", "LINK_BLOCK_SIZE", host, 32, nullptr),
          TAVEX_NO_ERROR);
    }
    ASSERT_TRUE(f.linker->process(false));
    // Taken after process, so the check below shows that update_links rewrites the option without
    // refreshing the CRC word.
    const DWORD crc_before = f.linker->get_crc_word();
    f.linker->update_links();
    EXPECT_EQ(f.word64(), uint64_t{c.expected} << 8);
    EXPECT_EQ(f.linker->get_crc_word(), crc_before) << "update_links leaves the CRC word";
  }
}

TEST(SettingsBlockLinks, WideOptionIsZeroExtendedAndIndexKeepsItsBits) {
  // The 40-bit option starts all ones. After linking blocks 3 and 4, it holds 6 and its top 8 bits
  // are cleared.
  LINK_FIXTURE f(3 | 1 << 16, 40, 0xFFFFFFFFFF);
  ASSERT_TRUE(f.linker->process(false));
  EXPECT_EQ(f.word64(), uint64_t{0xFFFFFFFFFF} << 8);
  f.linker->update_links();
  EXPECT_EQ(f.word64(), uint64_t{6} << 8);

  // An option far into a long value: its bit index is kept whole.
  TAVEX_GEN gen;
  gen.test_set_config_width(32);
  // The option is at bit 70000, beyond 16 bits. Block 1 alone is 2500 words, so the link gives
  // 10000 / 4 = 2500.
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_LINK_BLOCK_SIZE, 0, 0, 80000);
  dyn.add_ob(NPCF_OB_DATA_LINK_BLOCK_SIZE, 70000, 32, 0, 1);
  auto* block = new TAVEX_SBLOCK(NPCF_BLOCK_CB_HEADER1, false, 2500, false, &gen);
  block->set_dyn_values({&dyn});
  gen.test_add_block(block, 5);
  ASSERT_TRUE(block->process(false));
  block->update_links();
  // 70000 is word 2187, bit 16, so the 32-bit option spans two words and is put back together from
  // both.
  EXPECT_EQ(block->get_dword_data(70000 / 32) >> (70000 % 32) |
                uint64_t{block->get_dword_data(70000 / 32 + 1)} << (32 - 70000 % 32),
            2500u);
  // 70000 & 0xFFFF is 4464, which is word 139. That word staying zero shows the index was not cut
  // to 16 bits.
  EXPECT_EQ(block->get_dword_data((70000 & 0xFFFF) / 32), 0u);
}

TEST(SettingsBlockLinks, LinkWithoutFirstBlockIsInternalError) {
  // L = 0 with C = 2: link numbering starts at 1, so a zero first block is an internal error.
  LINK_FIXTURE f(0 | 2 << 16);
  ASSERT_TRUE(f.linker->process(false));
  EXPECT_FATAL(f.linker->update_links(), "lblock > 0");
}

TEST(SettingsBlockLinks, BlockWithoutGeneratorLinksNothing) {
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_LINK_BLOCK_SIZE, 0, 0, 32);
  dyn.add_ob(NPCF_OB_DATA_LINK_BLOCK_SIZE, 0, 32, 0x77, 1);
  // Without a generator there are no blocks to sum, so update_links leaves the default 0x77 in
  // place.
  TAVEX_SBLOCK block(NPCF_BLOCK_CB_HEADER1, false, 1, false, nullptr);
  block.set_dyn_values({&dyn});
  ASSERT_TRUE(block.process(false));
  block.update_links();
  EXPECT_EQ(block.get_dword_data(0), 0x77u);
}

// The block gets the lists owned by NPCF_BLOCK_INFO. clean_up only empties the block's copies, and
// the owner must still hold the option and free everything once.
TEST(SettingsBlock, CleanUpOnlyEmptiesTheLists) {
  auto owner = std::make_unique<NPCF_BLOCK_INFO>(NPCF_BLOCK_OPTION_BITS);
  owner->add_const(0, 1);
  owner->add_dyn(NPCF_DYN_DATA_OPTION_BITS, 0, 0, 32)->add_ob(NPCF_OB_DATA_STARTUP_CLOCK, 0, 8, 3);
  TAVEX_SBLOCK block(NPCF_BLOCK_OPTION_BITS, false, 1, false, nullptr);
  block.set_const_values(*owner->get_const_list());
  block.set_dyn_values(*owner->get_dyn_list());
  block.clean_up();
  EXPECT_TRUE(block.get_const_values().empty());
  EXPECT_TRUE(block.get_dyn_values().empty());
  EXPECT_EQ(owner->get_dyn_list()->front()->get_ob_list()->size(), 1u);  // still alive
  owner.reset();  // LeakSanitizer and ASan would catch a double free here
}

// get_block with true gives a new block that the caller owns. The clone comes out processed, while
// the registered block keeps the host's 0x99 until it is processed itself.
TEST(SettingsBlock, CloneIsASeparateProcessedCopy) {
  TAVEX_GEN gen;
  gen.test_set_config_width(32);
  NPCF_CONST_DATA c(1, 0xCAFEF00D);
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 0, 0, 32);
  dyn.add_ob(NPCF_OB_DATA_STARTUP_CLOCK, 0, 8, 0x42);
  auto* original = new TAVEX_SBLOCK(NPCF_BLOCK_OPTION_BITS, true, 2, false, &gen);
  original->set_const_values({&c});
  original->set_dyn_values({&dyn});
  gen.test_add_block(original, NPCF_BLOCK_OPTION_BITS);
  BYTE host = 0x99;
  original->write_option_bits("STARTUP_CLOCK", "OPTION_BITS", &host, 8, nullptr);

  std::unique_ptr<TAVEX_IBLOCK> clone(gen.get_block(NPCF_BLOCK_OPTION_BITS, true));
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(clone.get(), original);
  EXPECT_EQ(original->get_dword_data(0), 0x99u) << "the registered block is not touched";
  ASSERT_TRUE(original->process(false));
  // Once the original is processed too, both images match, so the clone was processed from the
  // same constants and values.
  EXPECT_EQ(image_of(*static_cast<TAVEX_SBLOCK*>(clone.get())), image_of(*original));
  clone.reset();
  EXPECT_EQ(original->get_dword_data(1), 0xCAFEF00Du);
  EXPECT_EQ(gen.get_block("OPTION_BITS", false), original);
  EXPECT_EQ(gen.get_block("NO_SUCH_BLOCK", false), nullptr);
  // Indices follow registration order, with the one registered block at 0 and −1 for an unknown
  // name.
  EXPECT_EQ(gen.block_index("NO_SUCH_BLOCK"), -1);
  EXPECT_EQ(gen.block_index("OPTION_BITS"), 0);
  EXPECT_EQ(gen.get_block_by_index(gen.max_block_index()), nullptr);
  // bt_size here is the one block's 2 words plus its CRC word, 12 bytes.
  EXPECT_EQ(gen.bt_size(), 12u);
}

// A clone carries the registered block's whole image and its CRC: its
// length, its constants and values, its unset bits at one and its CRC word.
TEST(SettingsBlock, CloneHasTheImageAndCrcOfTheRegisteredBlock) {
  TAVEX_GEN gen;
  gen.test_set_config_width(32);
  NPCF_CONST_DATA c(2, 0x0BADF00D);
  NPCF_DYN_DATA dyn(NPCF_DYN_DATA_OPTION_BITS, 0, 4, 12);
  dyn.add_ob(NPCF_OB_DATA_STARTUP_CLOCK, 0, 8, 0x5A);
  // A 3-word block with a CRC word and ones-filled. Word 0 gets the 12-bit value with
  // STARTUP_CLOCK at bits 4 to 11, word 2 gets the constant, and word 1 is left unset.
  auto* original = new TAVEX_SBLOCK(NPCF_BLOCK_POSTAMBLE, true, 3, true, &gen);
  original->set_const_values({&c});
  original->set_dyn_values({&dyn});
  gen.test_add_block(original, NPCF_BLOCK_POSTAMBLE);
  ASSERT_TRUE(original->process(false));
  const Bytes image = image_of(*original);
  ASSERT_EQ(image.size(), 16u);
  EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 8), Bytes(4, 0xFF)) << "unset word at one";

  std::unique_ptr<TAVEX_IBLOCK> copy(gen.get_block(NPCF_BLOCK_POSTAMBLE, true));
  auto* clone = dynamic_cast<TAVEX_SBLOCK*>(copy.get());
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(clone, original);
  EXPECT_EQ(image_of(*clone), image);
  EXPECT_EQ(clone->get_crc_word(), original->get_crc_word());
  EXPECT_EQ(modbus_crc(image_of(*clone)), 0) << "residue over image, filler and CRC";
}

TEST(SettingsBlock, DumpWritesImageThenCrcWord) {
  NPCF_CONST_DATA c(0, 0x04030201);
  // 1 word with a CRC word and no filler set, so the CRC is taken over the 4 image bytes and two
  // zero filler bytes.
  TAVEX_SBLOCK block(NPCF_BLOCK_CNOC_HEADER, true, 1, false, nullptr);
  block.set_const_values({&c});
  ASSERT_TRUE(block.process(false));
  const WORD crc = modbus_crc({1, 2, 3, 4, 0, 0});
  const std::string path = tavex_test::scratch_dir() + "/dump.txt";
  {
    corvane_ofstream out;
    ASSERT_TRUE(out.open_for_format(path, TAVEX_OUTPUT_HEX_TEXT));
    block.dump(out, TAVEX_OUTPUT_HEX_TEXT);
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  char crc_line[8];
  // Four uppercase hex digits, like the other lines. The dump writes 16-bit halves low first, the
  // first line named and sized at 8 bytes, then filler and CRC.
  std::snprintf(crc_line, sizeof crc_line, "%04X\n", crc);
  EXPECT_EQ(text.str(), std::string("0201\t// CNOC_HEADER  - 8 Bytes\n0403\n0000\n") + crc_line);
}

}  // namespace
