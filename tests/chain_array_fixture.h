// Reading chain arrays back: the array header, each chain's header and data
// area, and the chain rebuilt from its area (words top first, right-aligned).
// The CSR-chain tests and the end-to-end test rebuild every chain the frames
// carry and compare it with the bits the host gave.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace chain_test {

using tavex_test::le32;

struct CHAIN_AREA {
  DWORD index = 0;           // the chain header's index or position
  std::vector<DWORD> words;  // the data area, as sent
};

struct CHAIN_ARRAY {
  DWORD length = 0;  // the array header's length field
  std::vector<CHAIN_AREA> chains;
  size_t end = 0;  // the byte after the last chain read
};

// Reads a chain array at byte `at`: the header {length, 32, 0, count, 16
// zero bytes}, then `count` chains {area bytes + 16, index, 8 zero bytes,
// area}. Failures name what does not match the layout.
inline CHAIN_ARRAY parse_chain_array(const std::vector<BYTE>& bytes, size_t at = 0) {
  CHAIN_ARRAY out;
  out.length = le32(bytes, at);
  EXPECT_EQ(le32(bytes, at + 4), 32u) << "array header size at " << at;
  EXPECT_EQ(le32(bytes, at + 8), 0u) << "array header at " << at;
  const DWORD count = le32(bytes, at + 12);
  for (size_t i = 16; i < 32; i += 4) EXPECT_EQ(le32(bytes, at + i), 0u) << "array header";
  size_t p = at + 32;
  for (DWORD c = 0; c < count && p + 16 <= bytes.size(); ++c) {
    const DWORD chain_len = le32(bytes, p);
    if (chain_len < 16 || chain_len % 4 != 0 || p + chain_len > bytes.size()) {
      ADD_FAILURE() << "chain " << c << " of " << chain_len << " bytes at " << p;
      break;
    }
    CHAIN_AREA area;
    area.index = le32(bytes, p + 4);
    EXPECT_EQ(le32(bytes, p + 8), 0u) << "chain header " << c;
    EXPECT_EQ(le32(bytes, p + 12), 0u) << "chain header " << c;
    for (size_t w = 16; w < chain_len; w += 4) area.words.push_back(le32(bytes, p + w));
    out.chains.push_back(std::move(area));
    p += chain_len;
  }
  EXPECT_EQ(out.chains.size(), count) << "chains of the array at " << at;
  out.end = p;
  return out;
}

// The ceil(bits / 8) bytes of a chain whose data area holds its words top
// word first and ends with word 0; the area's words above the chain's top
// word must be 0, as must the top word's bits above the chain.
inline std::vector<BYTE> chain_from_area(const std::vector<DWORD>& area, DWORD bits) {
  const size_t words = (size_t{bits} + 31) / 32;
  std::vector<BYTE> out((size_t{bits} + 7) / 8, 0);
  if (area.size() < words) {
    ADD_FAILURE() << "area of " << area.size() << " words for a chain of " << bits << " bits";
    return out;
  }
  for (size_t s = 0; s + words < area.size(); ++s) EXPECT_EQ(area[s], 0u) << "area word " << s;
  for (size_t k = 0; k < words; ++k) {
    DWORD w = area[area.size() - 1 - k];
    const uint64_t held = uint64_t{bits} - 32 * k;
    if (held < 32) {
      EXPECT_EQ(w >> held, 0u) << "bits above the chain in its top word";
    }
    for (size_t b = 0; b < 4 && 4 * k + b < out.size(); ++b) out[4 * k + b] = (w >> (8 * b)) & 0xFF;
  }
  return out;
}

// The chain of `bits` bits at byte `offset` of the host's data, with the
// bits of its last byte above the chain cleared (they are not sent).
inline std::vector<BYTE> chain_as_sent(const std::vector<BYTE>& data, size_t offset, DWORD bits) {
  std::vector<BYTE> out(data.begin() + offset, data.begin() + offset + (size_t{bits} + 7) / 8);
  if (bits % 8 != 0) out.back() &= static_cast<BYTE>((1u << (bits % 8)) - 1);
  return out;
}

// The lines of a bit-text golden image: per byte its bits, lowest first.
inline std::string bit_line(const BYTE* bytes, size_t count) {
  std::string line;
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 8; ++b) line += ((bytes[i] >> b) & 1) ? '1' : '0';
  }
  return line;
}

}  // namespace chain_test
