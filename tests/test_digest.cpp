// Digests used by the top bitstream, against published test vectors.
#include "tavex_util.h"
#include "test_support.h"

namespace {
// Two lowercase hex digits per byte, high nibble first, so 0xBA becomes "ba".
std::string hex(const BYTE* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
}  // namespace

TEST(Digest, Sha256AndSha384OfAbc) {
  const BYTE abc[] = {'a', 'b', 'c'};
  // 48 bytes hold either digest; SHA-256 fills only the first 32.
  BYTE out[48] = {};
  ASSERT_TRUE(tavex_sha256(abc, 3, out));
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(tavex_sha384(abc, 3, out));
  EXPECT_EQ(hex(out, 48),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
  // Null input fails only when the length is non-zero; null with length 0 succeeds.
  EXPECT_FALSE(tavex_sha256(nullptr, 3, out));
  EXPECT_TRUE(tavex_sha256(nullptr, 0, out));
}
