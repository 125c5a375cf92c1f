// Bit copies, bit queries and little-endian stores, checked against a plain
// per-bit model of the bit addressing (bit n = bit n % 8 of byte n / 8).
#include <random>
#include <vector>

#include "tavex_util.h"
#include "test_support.h"

namespace {

// Reads bit n under the model's addressing: bit n % 8 of byte n / 8, counted from the least
// significant bit, so n = 11 is bit 3 of byte 1; n must stay below 8 * buf.size().
bool get_bit(const std::vector<BYTE>& buf, uint64_t n) { return (buf[n / 8] >> (n % 8)) & 1; }

// Changes only the addressed bit and leaves the other seven bits of its byte as they were, so
// expected results can be built one position at a time.
void set_bit(std::vector<BYTE>& buf, uint64_t n, bool v) {
  if (v)
    buf[n / 8] |= static_cast<BYTE>(1u << (n % 8));
  else
    buf[n / 8] &= static_cast<BYTE>(~(1u << (n % 8)));
}

// Each byte takes the low 8 bits of one draw, so a fixed seed gives the same buffers on every run
// and a failing iteration repeats.
std::vector<BYTE> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<BYTE> v(n);
  for (BYTE& b : v) b = static_cast<BYTE>(rng());
  return v;
}

}  // namespace

TEST(UtilLittleEndian, StoresLowByteFirstAndReadsBack) {
  BYTE buf[8] = {};
  // Given 0xABCD1234, only 34 12 is written and buf[2] stays zero, so exactly two bytes are
  // stored.
  write_u16_le(0xABCD1234, buf);  // only the low 16 bits
  EXPECT_EQ(buf[0], 0x34);
  EXPECT_EQ(buf[1], 0x12);
  EXPECT_EQ(buf[2], 0x00);
  write_u32_le(0x11223344, buf);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 4), (std::vector<BYTE>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(read_u32_le(buf), 0x11223344u);
  write_u64_le(0x0102030405060708ull, buf);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 8),
            (std::vector<BYTE>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  // Reading from buf + 4 picks up the upper half of the 64-bit store: bytes 04 03 02 01 read
  // little-endian give 0x01020304.
  EXPECT_EQ(read_u32_le(buf + 4), 0x01020304u);
}

TEST(UtilCopyBits, HandExamples) {
  // Count 0 changes nothing.
  BYTE src[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  BYTE dst[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  copy_bits(src, 3, dst, 1, 0, true);
  EXPECT_EQ(std::vector<BYTE>(dst, dst + 4), (std::vector<BYTE>{0x5A, 0x5A, 0x5A, 0x5A}));

  // src_bit 3, dst_bit 0, count 16: bits 3..18 of the source land in the
  // first two bytes; the third destination byte stays as it was.
  BYTE s2[3] = {0b10101000, 0b11001100, 0b00000110};
  BYTE d2[3] = {0x00, 0x00, 0x77};
  // Read from bit 0 up, d2[0] takes bits 3..7 of s2[0] (1,0,1,0,1) and then bits 0..2 of s2[1]
  // (0,0,1), which gives 0b10010101.
  copy_bits(s2, 3, d2, 0, 16, true);
  EXPECT_EQ(d2[0], 0b10010101);
  EXPECT_EQ(d2[1], 0b11011001);
  EXPECT_EQ(d2[2], 0x77);

  // Without keep, aligned whole bytes receive their complements.
  BYTE s3[3] = {0x00, 0x0F, 0xA5};
  BYTE d3[4] = {0x11, 0x22, 0x33, 0x44};
  // The destination starts at bit 8, so d3[0] is untouched, and 0x00, 0x0F, 0xA5 arrive as 0xFF,
  // 0xF0, 0x5A.
  copy_bits(s3, 0, d3, 8, 24, false);
  EXPECT_EQ(std::vector<BYTE>(d3, d3 + 4), (std::vector<BYTE>{0x11, 0xFF, 0xF0, 0x5A}));

  // Single bits, both values, both keep modes.
  BYTE one = 0x01, zero = 0x00, d4 = 0x0F;
  // Trace from 0x0F: a kept 1 at bit 7 gives 0x8F, a complemented 1 at bit 0 gives 0x8E, and a
  // complemented 0 at bit 4 gives 0x9E.
  copy_bits(&one, 0, &d4, 7, 1, true);
  copy_bits(&one, 0, &d4, 0, 1, false);
  copy_bits(&zero, 0, &d4, 4, 1, false);
  EXPECT_EQ(d4, 0x9E);
}

// Random ranges of every alignment and length (single bits, sub-byte, the
// 64-bit body, long unaligned tails), in separate buffers and as disjoint
// ranges inside one buffer.
TEST(UtilCopyBits, MatchesBitModelOnRandomRanges) {
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 4000; ++iter) {
    const size_t size = 80;
    std::vector<BYTE> src = random_bytes(rng, size);
    std::vector<BYTE> dst = random_bytes(rng, size);
    bool keep = rng() & 1;
    // One iteration in four draws a count below 12, so single bits and sub-byte copies come up
    // often. The others go up to 319 bits, half of the 640-bit buffer.
    uint64_t count = (iter % 4 == 0) ? rng() % 12 : rng() % (size * 8 / 2);
    // The bound keeps sb + count at or below 640, so the range fits the buffer.
    uint64_t sb = rng() % (size * 8 - count + 1);
    uint64_t db = rng() % (size * 8 - count + 1);
    bool same_buffer = iter % 3 == 0;
    if (same_buffer) {
      // Disjoint ranges in one buffer, possibly sharing a byte at the seam.
      if (count * 2 > size * 8) count = size * 4;
      // Room is left after sb for two ranges of count bits each.
      sb = rng() % (size * 8 - 2 * count + 1);
      // db starts at or after sb + count, so the ranges never overlap, yet they share a byte when
      // sb + count is not a multiple of 8. The bound keeps db + count at or below 640.
      db = sb + count + rng() % (size * 8 - sb - 2 * count + 1);
      // The swap puts the destination before the source half the time.
      if (rng() & 1) std::swap(sb, db);
      dst = src;
    }
    std::vector<BYTE> expected = dst;
    const std::vector<BYTE>& from = same_buffer ? dst : src;
    // get_bit == keep copies the bit when keep is true and writes its complement when keep is
    // false.
    for (uint64_t i = 0; i < count; ++i) set_bit(expected, db + i, get_bit(from, sb + i) == keep);
    if (same_buffer)
      copy_bits(dst.data(), sb, dst.data(), db, count, keep);
    else
      copy_bits(src.data(), sb, dst.data(), db, count, keep);
    // The message prints every parameter, so a failing case can be replayed by hand.
    ASSERT_EQ(dst, expected) << "iter " << iter << " src " << sb << " dst " << db << " count "
                             << count << " keep " << keep;
  }
}

TEST(UtilCopyBits, ReversedMatchesBitModel) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 3000; ++iter) {
    const size_t size = 64;
    std::vector<BYTE> src = random_bytes(rng, size);
    std::vector<BYTE> dst = random_bytes(rng, size);
    bool keep = rng() & 1;
    uint64_t count = rng() % (size * 8);
    // With the starts also rounded down below, one iteration in five has whole bytes at byte
    // boundaries.
    if (iter % 5 == 0) count &= ~uint64_t{7};  // the byte-aligned path
    uint64_t sb = rng() % (size * 8 - count + 1);
    uint64_t db = rng() % (size * 8 - count + 1);
    if (iter % 5 == 0) {
      // Rounding down only moves a start lower, so start + count still fits in the buffer.
      sb &= ~uint64_t{7};
      db &= ~uint64_t{7};
    }
    std::vector<BYTE> expected = dst;
    for (uint64_t i = 0; i < count; ++i)
      set_bit(expected, db + i, get_bit(src, sb + count - 1 - i) == keep);
    // The returned value must equal count.
    ASSERT_EQ(copy_bits_reversed(src.data(), sb, dst.data(), db, count, keep), count);
    ASSERT_EQ(dst, expected) << "iter " << iter;
  }
}

#ifndef NDEBUG
TEST(UtilCopyBits, OverlappingRangesAreRejectedInDebugBuilds) {
  BYTE buf[4] = {};
  // Bits 0..7 and 4..11 of buf share bits 4..7.
  EXPECT_FATAL(copy_bits(buf, 0, buf, 4, 8, true),
               "bit_ranges_disjoint(src, src_bit, dst, dst_bit, count)");
  // Bit 8 of buf and bit 0 of buf + 1 are the same bit, so the check must compare absolute bit
  // positions.
  EXPECT_FATAL(copy_bits_reversed(buf, 8, buf + 1, 0, 1, true),
               "bit_ranges_disjoint(src, src_bit, dst, dst_bit, count)");
  // Adjacent ranges in one byte are fine.
  buf[0] = 0x0F;
  // Bits 0..3 land on bits 4..7 of the same byte, so 0x0F becomes 0xFF.
  copy_bits(buf, 0, buf, 4, 4, true);
  EXPECT_EQ(buf[0], 0xFF);
}
#endif

TEST(UtilBits, SwapBits) {
  BYTE a = 0b0000'0100, b = 0b0000'0000;
  // Bit 2 of a is 1 and bit 7 of b is 0, so after the swap a holds 0 and b holds 0x80.
  swap_bits(&a, 2, &b, 7);  // differ: both flip
  EXPECT_EQ(a, 0x00);
  EXPECT_EQ(b, 0x80);
  swap_bits(&a, 0, &b, 0);  // equal: nothing
  EXPECT_EQ(a, 0x00);
  EXPECT_EQ(b, 0x80);
  BYTE c = 0b0000'0001;  // two bits of one byte
  // Bit 0 is set and bit 5 is clear in the same byte, so the swap moves the one bit: 0x01 becomes
  // 0x20.
  swap_bits(&c, 0, &c, 5);
  EXPECT_EQ(c, 0b0010'0000);
}

TEST(UtilBits, BitsAllSetMatchesModel) {
  const BYTE ones[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A count of 0 is true from any start.
  EXPECT_TRUE(bits_all_set(ones, 5, 0));
  EXPECT_TRUE(bits_all_set(ones, 3, 90));
  std::mt19937 rng(99);
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<BYTE> buf(16, 0xFF);
    uint64_t count = rng() % 100;
    // This keeps first + count at or below the 128 bits of buf.
    uint64_t first = rng() % (128 - count + 1);
    uint64_t clear_at = rng() % 128;
    set_bit(buf, clear_at, false);
    // The call must return false only when the cleared bit lies in [first, first + count); a count
    // of 0 holds no bits and is always true.
    bool expected = count == 0 || clear_at < first || clear_at >= first + count;
    ASSERT_EQ(bits_all_set(buf.data(), first, count), expected)
        << first << " " << count << " " << clear_at;
  }
}

TEST(UtilBits, MaskToBitListAndCountBits) {
  WORD out[32] = {};
  // Set bit positions are listed in ascending order and their number is returned.
  EXPECT_EQ(mask_to_bit_list(out, 0x80000001u), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 31);
  EXPECT_EQ(mask_to_bit_list(out, 0), 0u);
  EXPECT_EQ(mask_to_bit_list(out, 0xFFFFFFFFu), 32u);
  for (WORD i = 0; i < 32; ++i) EXPECT_EQ(out[i], i);
  // 0x00F00100 has bit 8 and bits 20..23 set.
  EXPECT_EQ(mask_to_bit_list(out, 0x00F00100u), 5u);
  EXPECT_EQ(std::vector<WORD>(out, out + 5), (std::vector<WORD>{8, 20, 21, 22, 23}));

  EXPECT_EQ(count_bits8(0x00), 0u);
  EXPECT_EQ(count_bits8(0xFF), 8u);
  // 0xA5 is 10100101, which has four ones.
  EXPECT_EQ(count_bits8(0xA5), 4u);
  EXPECT_EQ(count_bits8(0x80), 1u);
}

TEST(UtilHex, ToHexStringAndDigitValues) {
  // Values are rendered as eight uppercase hex digits, padded with zeros.
  EXPECT_EQ(to_hex_string(0xABC), "00000ABC");
  EXPECT_EQ(to_hex_string(0), "00000000");
  EXPECT_EQ(to_hex_string(0xFFFFFFFF), "FFFFFFFF");
  EXPECT_EQ(to_hex_string(0x1234ABCD), "1234ABCD");

  const struct {
    char c;
    DWORD value;
  } cases[] = {{'0', 0},  {'9', 9},  {'A', 10},
               {'F', 15}, {'a', 10}, {'f', 15},
               {'G', 16}, {'z', 35}, {'!', static_cast<DWORD>(33 - 55)}};
  for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
}
