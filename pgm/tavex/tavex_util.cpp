/*
 * Low-level helpers shared across the module: little-endian loads and stores, bit-range copies
 * that can invert or mirror bits, CRC engines that pick a table-driven or a bit-serial path by
 * polynomial, option-bit value assembly, hex and bit-text dumps through a buffered writer, a
 * colour console logger gated by a debug level, OpenSSL digests, and builders for instruction
 * frames and option-driven message headers. The bit copier sits under much of the rest:
 * crc_over_range uses copy_bits64 to realign unaligned ranges, and dump_rows_reversed combines it
 * with copy_bits_reversed. The frame builder chains crc16_update over its segments. The logger's
 * debug level and console check are module-wide state, changed only through their setters; the
 * lookup tables are read-only once built.
 */
#include "tavex_util.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_frame.h"
#include "tavex_sblock.h"

// ---------------------------------------------------------------------------
// Little-endian integers
// ---------------------------------------------------------------------------

namespace {

// On little-endian hosts the value passes through unchanged; on big-endian hosts it is
// byte-swapped. Swapping is its own inverse, so this one helper serves both loads and stores.
uint64_t from_le64(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
  return v;
}

// Goes through memcpy, so p need not be 8-byte aligned.
uint64_t load_le64(const BYTE* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return from_le64(v);
}

void store_le64(BYTE* p, uint64_t v) {
  v = from_le64(v);
  std::memcpy(p, &v, 8);
}

// Loads `n` (<= 8) bytes as the low bytes of a little-endian value.
uint64_t load_le_bytes(const BYTE* p, unsigned n) {
  uint64_t v = 0;
  // Byte i lands in bits 8i to 8i+7, so bytes 11 22 33 with n=3 give 0x332211 and the upper bytes
  // stay zero.
  for (unsigned i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Writes only the low n bytes of v, lowest first; higher bytes are dropped, which is how the 16-
// and 32-bit writers truncate.
void store_le_bytes(BYTE* p, unsigned n, uint64_t v) {
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

// Built from single bytes, so it works at any alignment and on either host byte order.
DWORD read_u32_le(const BYTE* p) {
  return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

// Each writer keeps only the low bytes of the value: write_u16_le(0x12345, p) stores 45 23.
void write_u16_le(DWORD value, BYTE* dst) { store_le_bytes(dst, 2, value); }
void write_u32_le(DWORD value, BYTE* dst) { store_le_bytes(dst, 4, value); }
void write_u64_le(uint64_t value, BYTE* dst) { store_le_bytes(dst, 8, value); }

// ---------------------------------------------------------------------------
// Bit utilities
// ---------------------------------------------------------------------------

namespace {

// Entry i holds i with its bit order mirrored, bit b moving to bit 7-b: 0x01 maps to 0x80, and
// 0x0B (00001011) maps to 0xD0 (11010000).
constexpr std::array<BYTE, 256> make_reverse8() {
  std::array<BYTE, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (i & (1u << b)) r |= 0x80u >> b;
    t[i] = static_cast<BYTE>(r);
  }
  return t;
}
constexpr std::array<BYTE, 256> kReverse8 = make_reverse8();

// Swaps neighbouring bits, then 2-bit pairs, then nibbles, which reverses the bits inside each
// byte; the final byte swap then reverses byte order, so bit i ends at bit 63-i.
uint64_t reverse64(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(v);
}

// Shifting a 64-bit value by 64 is undefined, so k of 64 or more is handled separately.
uint64_t low_mask(unsigned k) { return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1; }

// Up to 56 bits starting at bit `pos`, touching only the bytes that hold them.
uint64_t load_bits(const BYTE* p, uint64_t pos, unsigned k) {
  // Reads only (off+k+7)/8 bytes: pos=13 and k=10 give off=5 and two bytes starting at byte 1.
  // Because off can be 7, k is kept to 56 so that the bytes read still fit in 64 bits.
  unsigned off = pos & 7;
  uint64_t w = load_le_bytes(p + (pos >> 3), (off + k + 7) / 8);
  return (w >> off) & low_mask(k);
}

// Read-modify-write over the same bytes load_bits would read: bits outside [pos, pos+k) are
// preserved, and bits of v above k are masked off.
void store_bits(BYTE* p, uint64_t pos, unsigned k, uint64_t v) {
  unsigned off = pos & 7;
  unsigned n = (off + k + 7) / 8;
  BYTE* at = p + (pos >> 3);
  uint64_t mask = low_mask(k) << off;
  uint64_t w = load_le_bytes(at, n);
  store_le_bytes(at, n, (w & ~mask) | ((v << off) & mask));
}

[[maybe_unused]] bool bit_ranges_disjoint(const void* a, uint64_t a_bit, const void* b,
                                          uint64_t b_bit, uint64_t count) {
  // Treats each range as an absolute bit address (pointer times 8 plus offset). The function is
  // referenced only inside TAVEX_DEBUG_ASSERT.
  uint64_t a0 = reinterpret_cast<uintptr_t>(a) * 8 + a_bit;
  uint64_t b0 = reinterpret_cast<uintptr_t>(b) * 8 + b_bit;
  return a0 + count <= b0 || b0 + count <= a0;
}

}  // namespace

// Copies count bits from src_bit to dst_bit, bit 0 being a byte's least significant bit;
// keep=false inverts every copied bit. The work runs in three phases: a partial head that brings
// dst to a byte boundary, a bulk pass over whole bytes, and a partial tail. Destination bits
// outside the range keep their values.
void copy_bits64(const BYTE* src, uint64_t src_bit, BYTE* dst, uint64_t dst_bit, uint64_t count,
                 bool keep) {
  // XOR with zero keeps a bit and XOR with all ones flips it, so both modes share one code path.
  const BYTE inv = keep ? 0 : 0xFF;
  const uint64_t inv64 = keep ? 0 : ~uint64_t{0};
  const BYTE* s = src + (src_bit >> 3);
  unsigned so = src_bit & 7;
  BYTE* d = dst + (dst_bit >> 3);
  unsigned dofs = dst_bit & 7;

  // Bring the destination to a byte boundary.
  if (dofs) {
    // With dofs=5 and count=20, the head takes 3 bits to fill bits 5-7 of the first byte, leaving
    // 17. s[1] is read only when those bits straddle a source byte boundary.
    unsigned take = static_cast<unsigned>(std::min<uint64_t>(8 - dofs, count));
    unsigned v = s[0] >> so;
    if (so + take > 8) v |= unsigned{s[1]} << (8 - so);
    unsigned mask = ((1u << take) - 1) << dofs;
    *d = static_cast<BYTE>((*d & ~mask) | (((v ^ inv) << dofs) & mask));
    // Advances the source by the bits consumed: whole bytes move s forward and only the sub-byte
    // remainder stays in so.
    so += take;
    s += so >> 3;
    so &= 7;
    ++d;
    count -= take;
  }

  uint64_t bytes = count >> 3;
  // When the source is also byte-aligned, the bulk is a plain memcpy, or a complement 64 bits at a
  // time when inverting.
  if (so == 0) {
    if (keep) {
      std::memcpy(d, s, bytes);
      s += bytes;
      d += bytes;
    } else {
      for (; bytes >= 8; bytes -= 8, s += 8, d += 8) store_le64(d, ~load_le64(s));
      for (; bytes; --bytes) *d++ = static_cast<BYTE>(~*s++);
    }
  } else {
    // Each 64 destination bits come from 9 source bytes, all inside the range.
    for (; bytes >= 8; bytes -= 8, s += 8, d += 8) {
      // The low 64-so bits come from the eight loaded bytes shifted down, and the top so bits come
      // from the ninth byte. so is nonzero on this path, so the shift 64-so stays below 64.
      uint64_t v = (load_le64(s) >> so) | (uint64_t{s[8]} << (64 - so));
      store_le64(d, v ^ inv64);
    }
    // Byte-wise remainder: each output byte joins the high 8-so bits of s[0] with the low so bits
    // of s[1].
    for (; bytes; --bytes, ++s) *d++ = static_cast<BYTE>(((s[0] >> so) | (s[1] << (8 - so))) ^ inv);
  }

  // The last count%8 bits go into the low bits of the next destination byte, whose upper bits are
  // kept.
  unsigned rest = count & 7;
  if (rest) {
    unsigned v = s[0] >> so;
    if (so + rest > 8) v |= unsigned{s[1]} << (8 - so);
    unsigned mask = (1u << rest) - 1;
    *d = static_cast<BYTE>((*d & ~mask) | ((v ^ inv) & mask));
  }
}

// A zero count returns without touching either buffer. A single bit is set or cleared in place,
// and anything longer goes to copy_bits64. The two ranges must not overlap.
void copy_bits(const BYTE* src, DWORD src_bit, BYTE* dst, DWORD dst_bit, DWORD count, bool keep) {
  if (count == 0) return;
  TAVEX_DEBUG_ASSERT(bit_ranges_disjoint(src, src_bit, dst, dst_bit, count));
  if (count == 1) {
    // The common case: one option or data bit.
    unsigned bit = (src[src_bit >> 3] >> (src_bit & 7)) & 1;
    BYTE mask = static_cast<BYTE>(1u << (dst_bit & 7));
    BYTE& d = dst[dst_bit >> 3];
    // The destination bit becomes 1 when the source bit matches keep: a source 1 with keep, or a
    // source 0 without it.
    d = (bit != 0) == keep ? static_cast<BYTE>(d | mask) : static_cast<BYTE>(d & ~mask);
    return;
  }
  copy_bits64(src, src_bit, dst, dst_bit, count, keep);
}

// Writes the source bits in mirrored order: src_bit+count-1 lands at dst_bit and src_bit lands at
// dst_bit+count-1. Each bit is inverted when keep is false. Returns count, or 0 for an empty
// range.
DWORD copy_bits_reversed(const BYTE* src, DWORD src_bit, BYTE* dst, DWORD dst_bit, DWORD count,
                         bool keep) {
  if (count == 0) return 0;
  TAVEX_DEBUG_ASSERT(bit_ranges_disjoint(src, src_bit, dst, dst_bit, count));
  // When both offsets and the count are byte multiples, mirroring means reversing the byte order
  // and the bits inside each byte. The source is walked backwards from its end through kReverse8.
  if (((src_bit | dst_bit | count) & 7) == 0) {
    const BYTE inv = keep ? 0 : 0xFF;
    const BYTE* s = src + (src_bit >> 3) + (count >> 3);
    BYTE* d = dst + (dst_bit >> 3);
    for (DWORD i = 0; i < count >> 3; ++i) d[i] = kReverse8[*--s] ^ inv;
    return count;
  }
  // 56 bits at a time: the destination takes the source chunk at the mirrored
  // end of the range, bit-reversed.
  const uint64_t inv = keep ? 0 : ~uint64_t{0};
  uint64_t end = uint64_t{src_bit} + count;
  for (uint64_t i = 0; i < count;) {
    // With count=100, the first pass reads source bits [end-56, end). Reversing those 64 bits and
    // shifting right by 8 puts bit end-1 at dst_bit and bit end-56 at dst_bit+55. The second pass
    // takes the remaining 44 bits from the start of the range.
    unsigned k = static_cast<unsigned>(std::min<uint64_t>(56, count - i));
    uint64_t v = load_bits(src, end - i - k, k);
    store_bits(dst, dst_bit + i, k, (reverse64(v) >> (64 - k)) ^ inv);
    i += k;
  }
  return count;
}

// Exchanges one bit of a with one bit of b. Equal bits need no change; when they differ, flipping
// both swaps them.
void swap_bits(BYTE* a, DWORD bit_a, BYTE* b, DWORD bit_b) {
  BYTE& x = a[bit_a >> 3];
  BYTE& y = b[bit_b >> 3];
  BYTE mx = static_cast<BYTE>(1u << (bit_a & 7));
  BYTE my = static_cast<BYTE>(1u << (bit_b & 7));
  if (((x & mx) != 0) != ((y & my) != 0)) {
    // Two separate flips: a and b may name the same byte.
    x ^= mx;
    y ^= my;
  }
}

// Returns true only if every bit in [first_bit, first_bit+count) is 1, checking a partial head
// byte, then 64-bit words, then bytes, then a partial tail. An empty range gives true.
bool bits_all_set(const BYTE* data, DWORD first_bit, DWORD count) {
  const BYTE* p = data + (first_bit >> 3);
  unsigned off = first_bit & 7;
  uint64_t left = count;
  if (off && left) {
    unsigned take = static_cast<unsigned>(std::min<uint64_t>(8 - off, left));
    unsigned mask = ((1u << take) - 1) << off;
    if ((*p & mask) != mask) return false;
    ++p;
    left -= take;
  }
  for (; left >= 64; left -= 64, p += 8)
    if (load_le64(p) != ~uint64_t{0}) return false;
  for (; left >= 8; left -= 8, ++p)
    if (*p != 0xFF) return false;
  if (left) {
    unsigned mask = (1u << left) - 1;
    if ((*p & mask) != mask) return false;
  }
  return true;
}

DWORD mask_to_bit_list(WORD* out, DWORD mask) {
  DWORD n = 0;
  // mask &= mask-1 clears the lowest set bit on each pass, so 0b10110 writes 1, 2 and 4 and
  // returns 3. out needs room for up to 32 entries.
  for (; mask; mask &= mask - 1) out[n++] = static_cast<WORD>(std::countr_zero(mask));
  return n;
}

DWORD count_bits8(BYTE value) { return static_cast<DWORD>(std::popcount(value)); }

// ---------------------------------------------------------------------------
// CRC utilities
//
// Known polynomials run through byte tables (slicing-by-8 for the reflected
// ones); any other polynomial and the bits of a range that do not fill a
// whole byte go bit by bit. A byte fed least significant bit first into a
// register shifted towards its top bit is the bit-reversed byte fed the usual
// way, which is how the MSB tables are used.
// ---------------------------------------------------------------------------

namespace {

// Polynomial with its own slice tables; crc32_lsb_update also applies an input check when it is
// used.
constexpr DWORD kEdcrcPolyReflected = 0x88010000;

using SliceTables = std::array<std::array<DWORD, 256>, 8>;

// Table 0 is the reflected byte table: entry i is i after eight right-shift steps. Table k gives
// the effect of byte i followed by k zero bytes, built from table k-1 by one more byte step. This
// lets lsb_bytes fold eight input bytes per iteration.
constexpr SliceTables make_lsb_tables(DWORD poly) {
  SliceTables t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i;
    for (int b = 0; b < 8; ++b) c = (c >> 1) ^ ((c & 1) ? poly : 0);
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (DWORD i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

// Entry i is i placed in the top byte of the register and shifted left eight times, with poly
// XORed in whenever the top bit leaves.
constexpr std::array<DWORD, 256> make_msb_table(DWORD poly) {
  std::array<DWORD, 256> t{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c << 1) ^ ((c & 0x80000000u) ? poly : 0);
    t[i] = c;
  }
  return t;
}

constexpr SliceTables kCrc16Tables = make_lsb_tables(0xA001);
constexpr SliceTables kEdcrcLsbTables = make_lsb_tables(kEdcrcPolyReflected);
constexpr SliceTables kCrc32LsbTables = make_lsb_tables(0xEDB88320);

struct MsbTable {
  DWORD poly;
  std::array<DWORD, 256> table;
};
// Polynomials that crc32_msb_update serves by table; any other polynomial goes bit by bit.
constexpr MsbTable kMsbTables[] = {
    {0x00008011, make_msb_table(0x00008011)},  // error-detection columns
    {0xF4ACFB13, make_msb_table(0xF4ACFB13)},  // legacy CRAM user-data check
    {0x04C11DB7, make_msb_table(0x04C11DB7)},
};

// Only these two reflected polynomials have slice tables, and a null result sends crc32_lsb_update
// to its bit-serial path. The CRC-16 tables are used directly by crc16_update instead.
const SliceTables* lsb_tables_for(DWORD poly) {
  switch (poly) {
    case kEdcrcPolyReflected:
      return &kEdcrcLsbTables;
    case 0xEDB88320:
      return &kCrc32LsbTables;
    default:
      return nullptr;
  }
}

const std::array<DWORD, 256>* msb_table_for(DWORD poly) {
  for (const MsbTable& t : kMsbTables)
    if (t.poly == poly) return &t.table;
  return nullptr;
}

// Slicing-by-8: the CRC is XORed into the first four bytes, and each of the eight bytes is looked
// up in the table that matches how many bytes follow it. Leftover bytes take the single-byte step.
// Bytes enter least significant bit first, matching lsb_bit.
DWORD lsb_bytes(const SliceTables& t, DWORD crc, const BYTE* p, size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    DWORD one = read_u32_le(p) ^ crc;
    DWORD two = read_u32_le(p + 4);
    crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
          t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
  }
  for (; n; --n) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

DWORD msb_bytes(const std::array<DWORD, 256>& t, DWORD crc, const BYTE* p, size_t n) {
  // Each byte is bit-reversed before entering the top of the register, so its least significant
  // bit goes in first. This gives the same result as msb_bit applied to bits 0 through 7 in order.
  for (; n; --n) crc = (crc << 8) ^ t[(crc >> 24) ^ kReverse8[*p++]];
  return crc;
}

DWORD lsb_bit(DWORD crc, unsigned b, DWORD poly) {
  // One step of a right-shifting register: poly is XORed in when the incoming bit differs from the
  // bit leaving at the bottom.
  return (crc >> 1) ^ (((b ^ crc) & 1) ? poly : 0);
}

DWORD msb_bit(DWORD crc, unsigned b, DWORD poly) {
  // One step of a left-shifting register: poly is XORed in when the incoming bit differs from bit
  // 31, which is leaving.
  return (crc << 1) ^ ((b != (crc >> 31)) ? poly : 0);
}

// Runs `bytes` over the whole bytes of a bit range (shifted into a scratch
// buffer when the range does not start on a byte boundary; zeros for null
// data) and `bit` over the bits that remain.
template <typename BytesFn, typename BitFn>
DWORD crc_over_range(const BYTE* data, uint64_t first_bit, uint64_t bit_count, DWORD crc,
                     BytesFn bytes, BitFn bit) {
  // An unaligned range is realigned into a 512-byte scratch buffer, so it is hashed in pieces of
  // at most 512 bytes.
  constexpr size_t kChunk = 512;
  uint64_t whole = bit_count >> 3;
  uint64_t pos = first_bit;
  // Null data is hashed as zeros: whole bytes come from chunks of a static zero buffer, and the
  // leftover bits from zero bit steps.
  if (!data) {
    static const BYTE zeros[kChunk] = {};
    for (; whole; whole -= std::min<uint64_t>(whole, kChunk))
      crc = bytes(crc, zeros, std::min<uint64_t>(whole, kChunk));
    for (unsigned i = 0; i < (bit_count & 7); ++i) crc = bit(crc, 0);
    return crc;
  }
  // A byte-aligned start needs no copy: all whole bytes go to the byte engine in one call.
  if ((pos & 7) == 0) {
    crc = bytes(crc, data + (pos >> 3), whole);
    pos += whole * 8;
  } else {
    BYTE buf[kChunk];
    while (whole) {
      size_t n = std::min<uint64_t>(whole, kChunk);
      copy_bits64(data, pos, buf, 0, n * 8, true);
      crc = bytes(crc, buf, n);
      pos += n * 8;
      whole -= n;
    }
  }
  // The last bit_count%8 bits, from pos onward, are fed one at a time, bit 0 of each byte first. A
  // 13-bit aligned range is therefore one byte step plus five bit steps.
  for (unsigned i = 0; i < (bit_count & 7); ++i, ++pos)
    crc = bit(crc, (data[pos >> 3] >> (pos & 7)) & 1);
  return crc;
}

}  // namespace

// Continues crc over the bit range with no final XOR or inversion, so calls can be chained. The
// caller supplies the start value (make_instruction_frame uses 0xFFFF), and the result is
// truncated to 16 bits.
WORD crc16_update(const BYTE* data, DWORD first_bit, DWORD bit_count, WORD crc) {
  auto bytes = [](DWORD c, const BYTE* p, size_t n) { return lsb_bytes(kCrc16Tables, c, p, n); };
  auto bit = [](DWORD c, unsigned b) { return lsb_bit(c, b, 0xA001); };
  return static_cast<WORD>(crc_over_range(data, first_bit, bit_count, crc, bytes, bit));
}

DWORD crc32_lsb_update(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD poly) {
  // For this polynomial with a byte-aligned range, an empty range returns crc unchanged. Null data
  // then fails the check instead of being hashed as zeros.
  if (poly == kEdcrcPolyReflected && (first_bit & 7) == 0 && (bit_count & 7) == 0) {
    if (bit_count == 0) return crc;
    TAVEX_CHECK(data != nullptr, "base_address != NULL && num_bytes > 0");
  }
  auto bit = [poly](DWORD c, unsigned b) { return lsb_bit(c, b, poly); };
  if (const SliceTables* t = lsb_tables_for(poly)) {
    auto bytes = [t](DWORD c, const BYTE* p, size_t n) { return lsb_bytes(*t, c, p, n); };
    return crc_over_range(data, first_bit, bit_count, crc, bytes, bit);
  }
  // Bit-serial fallback for polynomials without tables, feeding bit 0 of each byte first.
  auto bytes = [poly](DWORD c, const BYTE* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      for (unsigned b = 0; b < 8; ++b) c = lsb_bit(c, (p[i] >> b) & 1, poly);
    return c;
  };
  return crc_over_range(data, first_bit, bit_count, crc, bytes, bit);
}

// Same structure as the LSB version but with a left-shifting register; data is still fed least
// significant bit first.
DWORD crc32_msb_update(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD poly) {
  auto bit = [poly](DWORD c, unsigned b) { return msb_bit(c, b, poly); };
  if (const std::array<DWORD, 256>* t = msb_table_for(poly)) {
    auto bytes = [t](DWORD c, const BYTE* p, size_t n) { return msb_bytes(*t, c, p, n); };
    return crc_over_range(data, first_bit, bit_count, crc, bytes, bit);
  }
  auto bytes = [poly](DWORD c, const BYTE* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      for (unsigned b = 0; b < 8; ++b) c = msb_bit(c, (p[i] >> b) & 1, poly);
    return c;
  };
  return crc_over_range(data, first_bit, bit_count, crc, bytes, bit);
}

DWORD edcrc_syndrome(DWORD total_bits, DWORD bit0, DWORD bit1, const BYTE taps[32]) {
  // Returns the register after feeding a total_bits-long vector that is zero except for ones at
  // bit0 and bit1, or a single one when they are equal. taps[n] nonzero sets bit n of the
  // polynomial, and taps[0] is not read. With total_bits=10, bit0=2 and bit1=5, it feeds a 1, two
  // zeros, a 1 and then four zeros.
  TAVEX_CHECK(bit0 < total_bits && bit1 < total_bits, "bit0 < total_bit && bit1 < total_bit");
  // The shift register is the MSB-first CRC whose polynomial has the taps as
  // bits (x^0 always present). The vector is zero but for the two bits, and a
  // zero register stays zero over leading zeros, so only the stretch from the
  // first set bit on needs feeding.
  DWORD poly = 1;
  for (int n = 1; n < 32; ++n)
    if (taps[n]) poly |= DWORD{1} << n;
  DWORD lo = std::min(bit0, bit1);
  DWORD hi = std::max(bit0, bit1);
  static const BYTE one = 1;
  DWORD crc = crc32_msb_update(&one, 0, 1, 0, poly);
  if (hi != lo) {
    crc = crc32_msb_update(nullptr, 0, hi - lo - 1, crc, poly);
    crc = crc32_msb_update(&one, 0, 1, crc, poly);
  }
  return crc32_msb_update(nullptr, 0, total_bits - hi - 1, crc, poly);
}

// ---------------------------------------------------------------------------
// Option-bit values
// ---------------------------------------------------------------------------

DWORD get_ob_value(const std::vector<NPCF_OB_DATA*>* ob_list, DWORD ob_type, bool* found) {
  // Joins the data of every entry of type ob_type, in list order, into a 32-bit little-endian
  // value starting at bit 0. Entries of 3 and 5 bits put the first in bits 0-2 and the second in
  // bits 3-7. Each entry and the total must stay within 32 bits.
  TAVEX_CHECK(ob_list != nullptr, "ob_list != NULL");
  BYTE value[4] = {};
  DWORD dest_index = 0;
  bool found_ob = false;
  for (const NPCF_OB_DATA* ob : *ob_list) {
    if (static_cast<DWORD>(ob->get_ob_type()) != ob_type) continue;
    DWORD length = 0;
    const BYTE* ob_data = ob->get_data(length);
    TAVEX_CHECK(ob_data != nullptr && length > 0 && length <= 32 && dest_index <= 32 &&
                    uint64_t{dest_index} + length <= 32,
                "ob_data != NULL && length > 0 && length <= 32 && dest_index <= 32 && "
                "(dest_index + length) <= 32");
    copy_bits(ob_data, 0, value, dest_index, length, true);
    dest_index += length;
    found_ob = true;
  }
  // found is optional when a match exists. Without a match, found must be non-null; it is set
  // false and 0 is returned.
  if (found_ob) {
    if (found) *found = true;
    return read_u32_le(value);
  }
  TAVEX_CHECK(found != nullptr, "found_ob || found != NULL");
  *found = false;
  return 0;
}

// ---------------------------------------------------------------------------
// Hexadecimal digits
// ---------------------------------------------------------------------------

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}  // namespace

std::string to_hex_string(DWORD value) {
  std::string s(8, '0');
  // Always eight uppercase digits, zero-padded: 0x1A2B gives "00001A2B".
  for (int i = 7; i >= 0; --i, value >>= 4) s[i] = kHexDigits[value & 0xF];
  return s;
}

DWORD hex_digit_value(char c) {
  // Digits map to 0-9; letters are upper-cased and then lowered by 55, so 'A' and 'a' give 10 and
  // 'f' gives 15.
  if (c >= '0' && c <= '9') return static_cast<DWORD>(c - '0');
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
  return static_cast<DWORD>(int{u} - 55);
}

// ---------------------------------------------------------------------------
// Safe formatting and diagnostic lines
// ---------------------------------------------------------------------------

bool safe_format(std::string& out, const char* format, fmt::printf_args args) noexcept {
  // A null format, a bad specifier or arguments that do not fit the format leave "(unprintable)"
  // in out and return false; no exception escapes.
  try {
    if (!format) throw fmt::format_error("null format");
    out = fmt::vsprintf(fmt::string_view(format), args);
    return true;
  } catch (...) {
    out = "(unprintable)";
    return false;
  }
}

void format_mismatch_dump(std::string& out, const char* format, size_t count,
                          fmt::format_args args) noexcept {
  // Lists the format, then each of the count arguments formatted on its own. An argument that
  // cannot be formatted shows "(unprintable)" and the rest still print.
  try {
    out = fmt::format("ERROR: args not compatible with format string\nformat: {}\n",
                      format ? format : "");
    for (size_t i = 0; i < count; ++i) {
      out += fmt::format("arg[{}]: ", i);
      try {
        // "{i}\n" prints argument i alone in its default presentation.
        out += fmt::vformat(fmt::sprintf("{%d}\n", i), args);
      } catch (...) {
        out += "(unprintable)\n";
      }
    }
  } catch (...) {
    // Only allocation can fail here; keep whatever was built.
  }
}

void gen_debug_print(MSG_D_LEVEL level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Forwards the variadic arguments under TAVEX_MODULE; va_end runs only after the forwarded call
  // has consumed them.
  msg_local_vdebug(TAVEX_MODULE, level, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Output files and dumps
// ---------------------------------------------------------------------------

void open_corvane_ofstream(corvane_ofstream& stream, const char* path, int mode, int share) {
  // A stream that is already open is left as it is, whatever path is passed. A null or empty path
  // sets failbit without opening anything. Otherwise the path is expanded by fio_get_unc_full_path
  // and out is always added to the mode.
  if (stream.is_open()) return;
  if (!path || !*path) {
    stream.setstate(std::ios_base::failbit);
    return;
  }
  stream.open(fio_get_unc_full_path(path),
              static_cast<std::ios_base::openmode>(mode) | std::ios_base::out);
  // On success, earlier error flags are cleared so a past failure does not block later writes.
  if (stream.is_open())
    stream.clear();
  else
    stream.setstate(std::ios_base::failbit);
}

bool open_golden_image(corvane_ofstream& out, const std::string& path) {
  open_corvane_ofstream(out, path.c_str(), static_cast<int>(std::ios_base::out),
                        TAVEX_SHARE_DENY_NONE);
  // True only when the stream is open with no error flags; a stream that was already open also
  // passes.
  if (out.is_open() && out) return true;
  log_error("Cannot open the golden image file %s", path.c_str());
  return false;
}

void dump_rows_reversed(corvane_ofstream& out, const BYTE* image, DWORD rows, DWORD cols,
                        const std::function<void(BYTE* row, DWORD row_bits)>& transform) {
  // image holds rows*cols bits laid out row after row. Each row is copied into a zero-padded byte
  // buffer, passed to transform, mirrored over the padded width and written as bit text. With
  // cols=10, row_bits is 16 and each line prints the six padding zeros first, then the row's bits
  // from last to first.
  const uint64_t row_bytes = (uint64_t{cols} + 7) / 8;
  // Keeps the padded row width representable as a 32-bit bit count.
  TAVEX_CHECK(row_bytes * 8 <= 0xFFFFFFFFu, "row_bytes * 8 <= 0xFFFFFFFF");
  const DWORD row_bits = static_cast<DWORD>(row_bytes * 8);
  std::vector<BYTE> row(row_bytes);
  std::vector<BYTE> line(row_bytes);
  for (DWORD r = 0; r < rows; ++r) {
    std::fill(row.begin(), row.end(), 0);
    copy_bits64(image, uint64_t{r} * cols, row.data(), 0, cols, true);
    if (transform) transform(row.data(), row_bits);
    copy_bits_reversed(row.data(), 0, line.data(), 0, row_bits, true);
    dump_data(out, TAVEX_OUTPUT_BIT_TEXT, line.data(), static_cast<DWORD>(row_bytes), "");
  }
}

bool corvane_ofstream::open_for_format(const std::string& path, TAVEX_OUTPUT_FORMAT format) {
  // Only hex text opens a file; any other format returns false and opens nothing. Once the open
  // has been attempted, true is returned whether or not it succeeded.
  if (format != TAVEX_OUTPUT_HEX_TEXT) return false;
  open_corvane_ofstream(*this, path.c_str(), std::ios_base::out, TAVEX_SHARE_DENY_NONE);
  return true;
}

namespace {

struct HexPair {
  char c[2];
};
constexpr std::array<HexPair, 256> make_hex_pairs() {
  std::array<HexPair, 256> t{};
  // Entry i holds its two uppercase digits, high nibble first: 0x3C gives "3C".
  for (unsigned i = 0; i < 256; ++i) t[i] = {{kHexDigits[i >> 4], kHexDigits[i & 15]}};
  return t;
}
constexpr std::array<HexPair, 256> kHexPairs = make_hex_pairs();

struct BitChars {
  char c[8];
};
constexpr std::array<BitChars, 256> make_bit_chars() {
  std::array<BitChars, 256> t{};
  for (unsigned i = 0; i < 256; ++i)
    for (unsigned b = 0; b < 8; ++b) t[i].c[b] = (i >> b) & 1 ? '1' : '0';
  return t;
}
constexpr std::array<BitChars, 256> kBitChars = make_bit_chars();

// Collects text in a fixed buffer and hands it to the stream in large pieces.
class ChunkWriter {
 public:
  static constexpr size_t kSize = 16384;

  explicit ChunkWriter(std::ostream& out) : m_out(out) {}
  // Pending text reaches the stream when the writer leaves scope. Copying is deleted because a
  // copy would flush the same text twice.
  ~ChunkWriter() { flush(); }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  void put(const char* s, size_t n) {
    // Text that does not fit the free space flushes the buffer first; text longer than the whole
    // buffer is then written directly to the stream.
    if (n > kSize - m_used) {
      flush();
      if (n > kSize) {
        m_out.write(s, static_cast<std::streamsize>(n));
        return;
      }
    }
    std::memcpy(m_buf + m_used, s, n);
    m_used += n;
  }
  void put(char c) { put(&c, 1); }
  // Room for `n` (at most kSize) characters written in place; commit them
  // with advance.
  char* room(size_t n) {
    // The caller must request at most kSize characters, write no more than it requested, and then
    // commit exactly what it wrote with advance.
    if (n > kSize - m_used) flush();
    return m_buf + m_used;
  }
  void advance(size_t n) { m_used += n; }
  void flush() {
    if (m_used) m_out.write(m_buf, static_cast<std::streamsize>(m_used));
    m_used = 0;
  }

 private:
  std::ostream& m_out;
  size_t m_used = 0;
  char m_buf[kSize];
};

// One line's digits at `p`, its last byte first, and its newline; returns
// where the next line starts.
inline char* hex_line(char* p, const BYTE* bytes, uint64_t n) {
  // The last byte prints first: bytes 12 34 give "3412\n". The returned pointer is 2n+1 characters
  // further on.
  for (uint64_t j = n; j-- > 0; p += 2) std::memcpy(p, kHexPairs[bytes[j]].c, 2);
  *p = '\n';
  return p + 1;
}

// The four digits of every two-byte line, its second byte first. Built on
// the first frame dump; 256 KB.
struct LineDigits {
  char c[4];
};
const LineDigits* two_byte_line_digits() {
  // A function-local static is initialised once, even under concurrent first calls. Entry v holds
  // the digits of v's high byte and then its low byte, so the index in[0] | in[1]<<8 prints in[1]
  // first, as hex_line would.
  static const std::unique_ptr<LineDigits[]> table = [] {
    auto t = std::make_unique<LineDigits[]>(65536);
    for (unsigned v = 0; v < 65536; ++v) {
      std::memcpy(t[v].c, kHexPairs[v >> 8].c, 2);
      std::memcpy(t[v].c + 2, kHexPairs[v & 0xFF].c, 2);
    }
    return t;
  }();
  return table.get();
}

}  // namespace

void dump_hex_data(std::ostream& out, const BYTE* data, DWORD data_size, DWORD bytes_per_line,
                   const std::string& label) {
  // Writes data in lines of bytes_per_line bytes, each printed from its last byte to its first;
  // the final line may be shorter. Null data is accepted only with a zero size.
  TAVEX_CHECK((data != nullptr || data_size == 0) && bytes_per_line > 0,
              "data != NULL && data_size > 0 && bytes_per_line > 0");
  ChunkWriter w(out);
  auto end_first_line = [&]() {
    if (!label.empty()) {
      w.put("\t// ", 4);
      w.put(label.data(), label.size());
    }
    w.put('\n');
  };
  // An empty segment still shows where it belongs when it carries a label.
  if (data_size == 0) {
    if (!label.empty()) end_first_line();
    return;
  }
  // The first line carries the label; lines that fit the buffer are then
  // written in place, as many at a time as the buffer holds, the rest (very
  // wide lines) a byte at a time.
  const uint64_t first_end = std::min<uint64_t>(bytes_per_line, data_size);
  // The first line goes through put one digit pair at a time, ahead of its optional label.
  for (uint64_t j = first_end; j-- > 0;) w.put(kHexPairs[data[j]].c, 2);
  end_first_line();
  // A line takes two characters per byte plus a newline. Lines too wide for room() are written
  // through put one digit pair at a time.
  const uint64_t line_chars = 2 * uint64_t{bytes_per_line} + 1;
  if (line_chars > ChunkWriter::kSize) {
    for (uint64_t start = first_end; start < data_size; start += bytes_per_line) {
      const uint64_t end = std::min<uint64_t>(start + bytes_per_line, data_size);
      for (uint64_t j = end; j-- > start;) w.put(kHexPairs[data[j]].c, 2);
      w.put('\n');
    }
    return;
  }
  // Two bytes a line is 5 characters, so one 16384-character piece holds 3276 lines.
  const uint64_t lines_per_piece = ChunkWriter::kSize / line_chars;
  for (uint64_t start = first_end; start < data_size;) {
    // Ceiling division counts a short final line too. room reserves full-width lines, but advance
    // commits only the characters actually written.
    const uint64_t lines_left = (data_size - start + bytes_per_line - 1) / bytes_per_line;
    const uint64_t lines = std::min(lines_per_piece, lines_left);
    char* at = w.room(static_cast<size_t>(lines * line_chars));
    char* p = at;
    uint64_t l = 0;
    // Frame dumps are two bytes a line: a whole line is one look-up.
    if (bytes_per_line == 2) {
      const LineDigits* digits = two_byte_line_digits();
      // Only full two-byte lines take the fast path; an odd trailing byte falls through to
      // hex_line as a one-byte line.
      const uint64_t whole = std::min(lines, (data_size - start) / 2);
      for (const BYTE* in = data + start; l < whole; ++l, in += 2, p += 5) {
        std::memcpy(p, digits[in[0] | in[1] << 8].c, 4);
        p[4] = '\n';
      }
      start += 2 * whole;
    }
    for (; l < lines; ++l, start += bytes_per_line)
      p = hex_line(p, data + start, std::min<uint64_t>(bytes_per_line, data_size - start));
    w.advance(static_cast<size_t>(p - at));
  }
}

void dump_bit_text(std::ostream& out, const BYTE* data, DWORD data_size) {
  // Each byte becomes eight '0' or '1' characters, least significant bit first, and the whole dump
  // is one line ending in a single newline. Data goes in 2048-byte pieces, 16384 characters each.
  // A zero size writes just the newline.
  TAVEX_CHECK(data != nullptr || data_size == 0, "data != NULL || data_size == 0");
  ChunkWriter w(out);
  constexpr DWORD kBytesPerPiece = ChunkWriter::kSize / 8;
  for (DWORD i = 0; i < data_size;) {
    const DWORD n = std::min(kBytesPerPiece, data_size - i);
    char* p = w.room(size_t{n} * 8);
    for (DWORD k = 0; k < n; ++k) std::memcpy(p + 8 * size_t{k}, kBitChars[data[i + k]].c, 8);
    w.advance(size_t{n} * 8);
    i += n;
  }
  w.put('\n');
}

void dump_data(std::ostream& out, TAVEX_OUTPUT_FORMAT format, const BYTE* data, DWORD bytes,
               std::string label) {
  // Hex text uses two-byte lines and the label; bit text ignores the label; any other format
  // writes nothing.
  switch (format) {
    case TAVEX_OUTPUT_HEX_TEXT:
      dump_hex_data(out, data, bytes, 2, label);
      break;
    case TAVEX_OUTPUT_BIT_TEXT:
      dump_bit_text(out, data, bytes);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Console logger
// ---------------------------------------------------------------------------

namespace {

// Level 0 silences both log_error and log_debug.
DWORD g_util_debug_level = 0;

// Tests descriptor 1, standard output.
bool stdout_is_terminal() { return isatty(1) != 0; }
TAVEX_CONSOLE_CHECK g_console_check = stdout_is_terminal;

// Bright red and bright blue text; reset afterwards.
constexpr const char* kErrorColour = "\x1b[91m";
constexpr const char* kDebugColour = "\x1b[94m";
constexpr const char* kResetColour = "\x1b[0m";

void write_console_line(const char* colour, const char* word, const char* format, va_list args) {
  // Nothing prints when the console check returns false. The colour code, the "word: text" line
  // and the reset code are written in that order, and the reset is flushed separately after the
  // line.
  if (!g_console_check()) return;
  std::string text;
  stl_vsprintf(&text, format, args);
  std::fputs(colour, stdout);
  std::fprintf(stdout, "%s: %s\n", word, text.c_str());
  std::fflush(stdout);
  std::fputs(kResetColour, stdout);
  std::fflush(stdout);
}

void flush_stdout() {
  // Flushes both the iostream and C stdio layers so earlier output lands ahead of the log line.
  // This runs even when the message is then suppressed.
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

// Levels above 5 are stored as 5.
void set_util_debug_level(DWORD level) { g_util_debug_level = std::min<DWORD>(level, 5); }

DWORD get_util_debug_level() { return g_util_debug_level; }

TAVEX_CONSOLE_CHECK set_util_console_check(TAVEX_CONSOLE_CHECK check) {
  TAVEX_CONSOLE_CHECK previous = g_console_check;
  // Null restores the terminal test. The previous check is returned so the caller can put it back.
  g_console_check = check ? check : stdout_is_terminal;
  return previous;
}

void log_error(const char* format, ...) {
  flush_stdout();
  if (g_util_debug_level < 1) return;
  va_list args;
  va_start(args, format);
  write_console_line(kErrorColour, "Error", format, args);
  va_end(args);
}

void log_debug(DWORD level, const char* format, ...) {
  flush_stdout();
  // A message prints only when the level is at least 1 and not below the message level: at level
  // 3, messages of levels 0 to 3 print and levels 4 and 5 do not.
  if (g_util_debug_level < 1 || g_util_debug_level < level) return;
  va_list args;
  va_start(args, format);
  write_console_line(kDebugColour, "Debug", format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Digests
// ---------------------------------------------------------------------------

namespace {

bool evp_digest(const EVP_MD* md, const BYTE* data, size_t length, BYTE* dest) {
  // Rejects a null md or dest, and null data with a nonzero length; null data with length 0
  // digests empty input. The context is freed on every path, and the chain stops at the first
  // failing step. dest must hold 32 bytes for SHA-256 and 48 bytes for SHA-384.
  if (!md || !dest || (!data && length)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int size = 0;
  return ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data, length) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), dest, &size) == 1;
}

}  // namespace

bool tavex_sha256(const BYTE* data, size_t length, BYTE* dest) {
  return evp_digest(EVP_sha256(), data, length, dest);
}

bool tavex_sha384(const BYTE* data, size_t length, BYTE* dest) {
  return evp_digest(EVP_sha384(), data, length, dest);
}

// ---------------------------------------------------------------------------
// Instruction frames
// ---------------------------------------------------------------------------

namespace {

// CRC-16 over whole bytes, fed in pieces small enough for a 32-bit bit count.
WORD crc16_bytes(const BYTE* data, DWORD bytes, WORD crc) {
  // 2^28 bytes is 2^31 bits, so n*8 never overflows the 32-bit bit count.
  constexpr DWORD kChunk = 1u << 28;
  while (bytes > 0) {
    const DWORD n = bytes < kChunk ? bytes : kChunk;
    crc = crc16_update(data, 0, n * 8, crc);
    data += n;
    bytes -= n;
  }
  return crc;
}

}  // namespace

TAVEX_FRAME* make_instruction_frame(DWORD opcode, DWORD word_bytes, bool two_header_words,
                                    DWORD core_words, bool core_zero, DWORD pad_words,
                                    bool pad_zero, WORD filler) {
  // A negative count from the device data arrives here as a huge one.
  TAVEX_CHECK(core_words < 0x80000000u, "core_words < 0x80000000");
  TAVEX_CHECK(pad_words < 0x80000000u, "pad_words < 0x80000000");
  // The frame is laid out as a header of one or two words, an optional core filled with 0x00 or
  // 0xFF, a one-word trailer and optional padding. With word_bytes=4, two header words,
  // core_words=3 and pad_words=1, that is 8+12+4+4 bytes, and the second header word holds 4.
  const uint64_t header_bytes = uint64_t{word_bytes} * (two_header_words ? 2 : 1);
  const uint64_t core_bytes = uint64_t{word_bytes} * core_words;
  const uint64_t pad_bytes = uint64_t{word_bytes} * pad_words;
  TAVEX_CHECK(header_bytes <= UINT32_MAX, "header_bytes <= 0xFFFFFFFF");
  TAVEX_CHECK(core_bytes <= UINT32_MAX, "word_bytes * core_words <= 0xFFFFFFFF");
  TAVEX_CHECK(pad_bytes <= UINT32_MAX, "word_bytes * pad_words <= 0xFFFFFFFF");

  // Held by unique_ptr while it is built; release at the end hands ownership to the caller.
  auto frame = std::make_unique<TAVEX_FRAME>();
  frame->add_segment(
      new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_HEADER, static_cast<DWORD>(header_bytes), true));
  if (core_words > 0) {
    BYTE* core_address = new (std::nothrow) BYTE[core_bytes];
    TAVEX_CHECK(core_address != nullptr, "core_address != NULL");
    std::fill_n(core_address, core_bytes, core_zero ? 0x00 : 0xFF);
    frame->add_segment(
        new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, static_cast<DWORD>(core_bytes), core_address));
  }
  frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_TRAILER, word_bytes, true));
  // The trailer holds filler at byte 0 and the CRC at byte 2; the CRC is fed from a local copy of
  // filler, not from the trailer.
  frame->write_segment_u16(TAVEX_SEGMENT_TRAILER, filler, 0);
  if (pad_words > 0) {
    BYTE* padd_address = new (std::nothrow) BYTE[pad_bytes];
    TAVEX_CHECK(padd_address != nullptr, "padd_address != NULL");
    std::fill_n(padd_address, pad_bytes, pad_zero ? 0x00 : 0xFF);
    frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_PADDING, static_cast<DWORD>(pad_bytes),
                                               padd_address));
  }

  // The header words are written before the CRC is computed, because the CRC covers them.
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, opcode, 0);
  // Both counts are below 2^31, so their sum fits the 32-bit field.
  if (two_header_words)
    frame->write_segment_u32(TAVEX_SEGMENT_HEADER, core_words + pad_words, word_bytes);

  // The CRC-16 starts at 0xFFFF and covers the header, then the core, then the two filler bytes;
  // the padding is not included.
  WORD crc = 0xFFFF;
  const TAVEX_FRAME_SEGMENT* header = frame->find_segment(TAVEX_SEGMENT_HEADER);
  crc = crc16_bytes(header->data(), header->size(), crc);
  if (const TAVEX_FRAME_SEGMENT* core = frame->find_segment(TAVEX_SEGMENT_CORE))
    crc = crc16_bytes(core->data(), core->size(), crc);
  BYTE filler_bytes[2];
  write_u16_le(filler, filler_bytes);
  crc = crc16_bytes(filler_bytes, 2, crc);
  frame->write_segment_u16(TAVEX_SEGMENT_TRAILER, crc, 2);
  return frame.release();
}

// ---------------------------------------------------------------------------
// Header-field writers
// ---------------------------------------------------------------------------

namespace {

struct HEADER_FIELD {
  const char* option;
  const char* value_name;  // names used in the failure text
  const char* width_name;
  DWORD value;
  bool only_when_set;
};

void write_header(TAVEX_IBLOCK* block, const char* header,
                  std::initializer_list<HEADER_FIELD> fields, BYTE* dest) {
  // Looks up every field's width first, then writes each value's low width bits into dest at that
  // option's place in header. Fields marked only_when_set with a zero value are skipped, though
  // their widths are still looked up. A null block writes nothing, and any failed write is fatal,
  // naming the option, header, value and width.
  if (block == nullptr) return;
  // Widths come from this block and stay with it, so two layouts in one
  // process never mix.
  auto* sblock = dynamic_cast<TAVEX_SBLOCK*>(block);
  std::vector<DWORD> widths;
  for (const HEADER_FIELD& field : fields) {
    // TAVEX_SBLOCK blocks answer from cached_option_size; any other block goes to get_option_size.
    widths.push_back(sblock != nullptr ? sblock->cached_option_size(field.option, header)
                                       : block->get_option_size(field.option, header));
  }

  size_t i = 0;
  for (const HEADER_FIELD& field : fields) {
    const DWORD width = widths[i++];
    if (field.only_when_set && field.value == 0) continue;
    // The value's low `width` bits; a field wider than 32 bits gets zeros above.
    std::vector<BYTE> value(std::max<uint64_t>(4, (uint64_t{width} + 7) / 8), 0);
    write_u32_le(field.value, value.data());
    if (block->write_option_bits(field.option, header, value.data(), width, dest) !=
        TAVEX_NO_ERROR) {
      TAVEX_FATAL(std::string("block->write_option_bits(\"") + field.option + "\", \"" + header +
                  "\", (BYTE*)&" + field.value_name + ", " + field.width_name +
                  ", dest) == TAVEX_NO_ERROR");
    }
  }
}

}  // namespace

void write_cnoc_header(TAVEX_IBLOCK* block, DWORD src, DWORD len, DWORD msg_type, DWORD x, DWORD y,
                       BYTE* dest) {
  // All five fields are written, zero or not.
  write_header(block, "CNOC_HEADER",
               {{"CNOC_HDR_SRC", "src", "src_size", src, false},
                {"CNOC_HDR_LEN", "len", "len_size", len, false},
                {"CNOC_HDR_MSG_TYPE", "type", "type_size", msg_type, false},
                {"CNOC_HDR_X", "x", "x_size", x, false},
                {"CNOC_HDR_Y", "y", "y_size", y, false}},
               dest);
}

void write_cnt_header(TAVEX_IBLOCK* block, DWORD write_op, DWORD len, DWORD areg, DWORD offset,
                      DWORD rsvd, BYTE* dest) {
  // The reserved field is written only when nonzero; the other four are always written.
  write_header(block, "CNT_HEADER",
               {{"CNT_HDR_WRITE_OP", "op", "op_size", write_op, false},
                {"CNT_HDR_LEN", "len", "len_size", len, false},
                {"CNT_HDR_AREG", "areg", "areg_size", areg, false},
                {"CNT_HDR_OFFSET", "offset", "offset_size", offset, false},
                {"CNT_HDR_RSVD", "rsvd", "rsvd_size", rsvd, true}},
               dest);
}

void write_comp_frame_header(TAVEX_IBLOCK* block, DWORD ch, DWORD frtype, DWORD s4, DWORD thr,
                             DWORD ulen, DWORD chext, DWORD bank, BYTE* dest) {
  // The length is written before S4 and THR; the channel extension and bank are skipped when zero.
  write_header(block, "COMP_FRAME_HDR",
               {{"COMP_HDR_CH", "ch", "ch_size", ch, false},
                {"COMP_HDR_FRTYPE", "f_type", "fr_type_size", frtype, false},
                {"COMP_HDR_ULEN", "len", "fr_len_size", ulen, false},
                {"COMP_HDR_S4", "s4", "s4_size", s4, false},
                {"COMP_HDR_THR", "thr", "thr_size", thr, false},
                {"COMP_HDR_CHEXT", "ch_ext", "ch_ext_size", chext, true},
                {"COMP_HDR_BANK", "bank", "bank_size", bank, true}},
               dest);
}

void write_eram_header(TAVEX_IBLOCK* block, DWORD addr, DWORD cmd, DWORD size, DWORD reserved,
                       BYTE* dest) {
  // All four fields are written, including the reserved one when it is zero.
  write_header(block, "ERAM_HEADER",
               {{"ERAM_HDR_ADDR", "addr", "addr_size", addr, false},
                {"ERAM_HDR_CMD", "cmd", "cmd_size", cmd, false},
                {"ERAM_HDR_SIZE", "size", "sz_size", size, false},
                {"ERAM_HDR_RESERVED", "rsrvd", "rsrvd_size", reserved, false}},
               dest);
}
