// CRC-16 and the two CRC-32 forms against published check values, zlib, and
// a per-bit reference of their definitions on unaligned ranges.
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "tavex_util.h"
#include "test_support.h"

namespace {

const BYTE kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

unsigned bit_at(const BYTE* data, uint64_t n) { return data ? (data[n / 8] >> (n % 8)) & 1 : 0; }

// The bit-serial definitions, one bit per step.
DWORD ref_lsb(const BYTE* data, uint64_t first, uint64_t count, DWORD crc, DWORD poly) {
  for (uint64_t i = 0; i < count; ++i)
    crc = (crc >> 1) ^ (((bit_at(data, first + i) ^ crc) & 1) ? poly : 0);
  return crc;
}

DWORD ref_msb(const BYTE* data, uint64_t first, uint64_t count, DWORD crc, DWORD poly) {
  for (uint64_t i = 0; i < count; ++i)
    crc = (crc << 1) ^ ((bit_at(data, first + i) != (crc >> 31)) ? poly : 0);
  return crc;
}

std::vector<BYTE> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<BYTE> v(n);
  for (BYTE& b : v) b = static_cast<BYTE>(rng());
  return v;
}

}  // namespace

// The reference every suite checks CRC words against.
TEST(UtilCrc16, SharedTestOracleGivesTheCheckValue) {
  EXPECT_EQ(tavex_test::modbus_crc(std::vector<BYTE>(kCheck, kCheck + 9)), 0x4B37);
}

TEST(UtilCrc16, ModbusCheckValueSplitRunsAndResidue) {
  EXPECT_EQ(crc16_update(kCheck, 0, 72, 0xFFFF), 0x4B37);
  WORD first = crc16_update(kCheck, 0, 32, 0xFFFF);
  EXPECT_EQ(crc16_update(kCheck, 32, 40, first), 0x4B37);
  // Appending the CRC low byte first leaves a zero remainder.
  BYTE msg[11];
  std::memcpy(msg, kCheck, 9);
  msg[9] = 0x37;
  msg[10] = 0x4B;
  EXPECT_EQ(crc16_update(msg, 0, 88, 0xFFFF), 0);
  EXPECT_EQ(crc16_update(kCheck, 5, 0, 0x1234), 0x1234);
}

TEST(UtilCrc32, ReflectedMatchesZlibComplement) {
  std::mt19937 rng(1);
  for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{1000}, size_t{4099}}) {
    std::vector<BYTE> data = random_bytes(rng, n);
    DWORD expected = ~static_cast<DWORD>(crc32(0L, data.data(), static_cast<uInt>(n)));
    EXPECT_EQ(crc32_lsb_update(data.data(), 0, static_cast<DWORD>(n * 8), 0xFFFFFFFF, 0xEDB88320),
              expected)
        << n;
  }
  EXPECT_EQ(crc32_lsb_update(kCheck, 0, 72, 0xFFFFFFFF, 0xEDB88320), ~0xCBF43926u);
}

TEST(UtilCrc32, MsbFirstMpeg2CheckValue) {
  // Feeding bit-reversed bytes least significant bit first is the MSB-first
  // CRC of the original bytes: CRC-32/MPEG-2.
  BYTE reversed[9];
  for (int i = 0; i < 9; ++i) {
    BYTE r = 0;
    for (int b = 0; b < 8; ++b)
      if (kCheck[i] & (1 << b)) r |= static_cast<BYTE>(0x80 >> b);
    reversed[i] = r;
  }
  EXPECT_EQ(crc32_msb_update(reversed, 0, 72, 0xFFFFFFFF, 0x04C11DB7), 0x0376E6E7u);
}

TEST(UtilCrc32, EdcrcTablePathEqualsShiftedBitwisePath) {
  std::mt19937 rng(2);
  std::vector<BYTE> data = random_bytes(rng, 300);
  // The same bytes one bit further on take the bitwise route.
  std::vector<BYTE> shifted(301, 0);
  copy_bits(data.data(), 0, shifted.data(), 1, 300 * 8, true);
  DWORD table = crc32_lsb_update(data.data(), 0, 300 * 8, 0x12345678, 0x88010000);
  EXPECT_EQ(crc32_lsb_update(shifted.data(), 1, 300 * 8, 0x12345678, 0x88010000), table);
  EXPECT_EQ(table, ref_lsb(data.data(), 0, 300 * 8, 0x12345678, 0x88010000));
}

TEST(UtilCrc32, EdgeCasesOfTheEdcrcPolynomial) {
  EXPECT_EQ(crc32_lsb_update(nullptr, 0, 0, 0xCAFEF00D, 0x88010000), 0xCAFEF00Du);
  EXPECT_EQ(crc32_lsb_update(kCheck, 8, 0, 0xCAFEF00D, 0x88010000), 0xCAFEF00Du);
  EXPECT_FATAL(crc32_lsb_update(nullptr, 0, 16, 0, 0x88010000),
               "base_address != NULL && num_bytes > 0");
  // Null data off the aligned path feeds zero bits.
  const BYTE zeros[8] = {};
  EXPECT_EQ(crc32_lsb_update(nullptr, 3, 50, 0xFFFFFFFF, 0x88010000),
            crc32_lsb_update(zeros, 3, 50, 0xFFFFFFFF, 0x88010000));
  EXPECT_EQ(crc32_lsb_update(nullptr, 0, 64, 0xFFFFFFFF, 0xEDB88320),
            crc32_lsb_update(zeros, 0, 64, 0xFFFFFFFF, 0xEDB88320));
  EXPECT_EQ(crc32_msb_update(nullptr, 0, 61, 0xFFFFFFFF, 0xF4ACFB13),
            ref_msb(zeros, 0, 61, 0xFFFFFFFF, 0xF4ACFB13));
}

// Every polynomial the module uses, plus ones without tables, over random
// ranges of every alignment, from random running values, with and without data.
TEST(UtilCrc, AllPathsMatchTheBitSerialDefinition) {
  std::mt19937 rng(3);
  const DWORD lsb_polys[] = {0x88010000, 0xEDB88320, 0x82F63B78};
  const DWORD msb_polys[] = {0x00008011, 0xF4ACFB13, 0x04C11DB7, 0x1EDC6F41};
  for (int iter = 0; iter < 1500; ++iter) {
    std::vector<BYTE> data = random_bytes(rng, 1200);
    DWORD count = rng() % (iter % 3 == 0 ? 40 : 9000);
    DWORD first = rng() % (1200 * 8 - count + 1);
    if (iter % 4 == 0) first &= ~7u;
    DWORD crc = rng();
    const BYTE* p = iter % 10 == 9 ? nullptr : data.data();
    for (DWORD poly : lsb_polys) {
      if (!p && poly == 0x88010000 && (first % 8 == 0) && (count % 8 == 0) && count) continue;
      ASSERT_EQ(crc32_lsb_update(p, first, count, crc, poly), ref_lsb(p, first, count, crc, poly))
          << std::hex << poly << std::dec << " " << first << " " << count;
    }
    for (DWORD poly : msb_polys)
      ASSERT_EQ(crc32_msb_update(p, first, count, crc, poly), ref_msb(p, first, count, crc, poly))
          << std::hex << poly << std::dec << " " << first << " " << count;
    if (p) {
      ASSERT_EQ(crc16_update(p, first, count, static_cast<WORD>(crc)),
                ref_lsb(p, first, count, crc & 0xFFFF, 0xA001))
          << first << " " << count;
    }
  }
}

namespace {
// The 32-stage shift register, stage by stage.
DWORD shift_register(DWORD total, DWORD bit0, DWORD bit1, const BYTE taps[32]) {
  int r[32] = {};
  for (DWORD pos = 0; pos < total; ++pos) {
    int x = (pos == bit0 || pos == bit1) ? 1 : 0;
    int fb = x ^ r[31];
    for (int n = 31; n >= 1; --n) r[n] = r[n - 1] ^ (fb && taps[n] != 0);
    r[0] = fb;
  }
  DWORD out = 0;
  for (int k = 0; k < 32; ++k) out |= DWORD(r[k]) << k;
  return out;
}
}  // namespace

TEST(UtilEdcrc, SyndromeMatchesShiftRegister) {
  BYTE taps[32] = {};
  taps[0] = taps[4] = taps[15] = 1;  // 0x8011
  BYTE other[32] = {};
  for (int n : {1, 2, 5, 9, 17, 26, 31}) other[n] = 1;
  const struct {
    DWORD total, bit0, bit1;
  } cases[] = {{1, 0, 0},        {40, 3, 3},         {40, 39, 0}, {100, 10, 90},
               {5000, 17, 4321}, {5000, 4999, 4998}, {33, 0, 32}, {64, 31, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(edcrc_syndrome(c.total, c.bit0, c.bit1, taps),
              shift_register(c.total, c.bit0, c.bit1, taps))
        << c.total << " " << c.bit0 << " " << c.bit1;
    EXPECT_EQ(edcrc_syndrome(c.total, c.bit0, c.bit1, other),
              shift_register(c.total, c.bit0, c.bit1, other));
  }
  // Equal bits set one input bit only, unlike two adjacent bits.
  EXPECT_NE(edcrc_syndrome(50, 7, 7, taps), edcrc_syndrome(50, 7, 8, taps));
  EXPECT_FATAL(edcrc_syndrome(10, 10, 2, taps), "bit0 < total_bit && bit1 < total_bit");
  EXPECT_FATAL(edcrc_syndrome(10, 2, 11, taps), "bit0 < total_bit && bit1 < total_bit");
}
