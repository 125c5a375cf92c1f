// The prepared bit map of plain sector CRAM frames, against setting each
// mapped bit one at a time, on maps that copy runs and maps that scatter.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tavex_cram_common.h"
#include "test_support.h"

namespace {

constexpr DWORD kNone = 0xFFFFFFFFu;

bool get_bit(const BYTE* data, uint64_t n) { return (data[n / 8] >> (n % 8)) & 1; }

// Destination bit d(i) takes source bit map[i] (kNone: no source).
struct MAP {
  std::vector<DWORD> src;
  std::vector<uint64_t> dst;
  DWORD split = 0;
  uint64_t low = 0;
  uint64_t high = 0;
};

// Destinations in the manager's layout: the first `split` bits `low` bits
// further on, the rest `high` bits further on.
MAP layout(std::vector<DWORD> src, DWORD split, uint64_t low, uint64_t high) {
  MAP m;
  m.dst.resize(src.size());
  for (size_t i = 0; i < src.size(); ++i) m.dst[i] = i + (i < split ? low : high);
  m.src = std::move(src);
  m.split = split;
  m.low = low;
  m.high = high;
  return m;
}

std::vector<DWORD> identity(DWORD n) {
  std::vector<DWORD> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<DWORD> strided(DWORD n, DWORD step, DWORD offset) {
  std::vector<DWORD> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = static_cast<DWORD>((uint64_t{step} * i + offset) % n);
  return v;
}

// Whole 32-bit chunks moved about, with some bits left without a source.
std::vector<DWORD> shuffled_chunks(DWORD n, std::mt19937& rng) {
  std::vector<DWORD> chunks(n / 32);
  for (DWORD c = 0; c < chunks.size(); ++c) chunks[c] = c;
  std::shuffle(chunks.begin(), chunks.end(), rng);
  std::vector<DWORD> v(n, kNone);
  for (DWORD c = 0; c < chunks.size(); ++c)
    for (DWORD k = 0; k < 32; ++k) v[c * 32 + k] = chunks[c] * 32 + k;
  for (DWORD i = 0; i < n; i += 37) v[i] = kNone;
  return v;
}

// Any source for any bit, repeats and missing sources included.
std::vector<DWORD> random_sources(DWORD n, std::mt19937& rng) {
  std::vector<DWORD> v(n);
  for (DWORD& s : v) s = rng() % 5 == 0 ? kNone : static_cast<DWORD>(rng() % n);
  return v;
}

TAVEX_BIT_GATHER prepare(const MAP& m) {
  return TAVEX_BIT_GATHER(m.src.data(), static_cast<DWORD>(m.src.size()), m.split, m.low, m.high);
}

TEST(CramBitGather, MatchesBitByBitOnRunsAndScatteredMaps) {
  std::mt19937 rng(7);
  struct CASE {
    std::string name;
    MAP map;
    bool runs;
  };
  const DWORD n = 1024;
  const CASE cases[] = {
      {"identity", layout(identity(n), n / 2, 0, 32), true},
      {"identity, unaligned regions", layout(identity(n), 301, 5, 13), true},
      {"identity, one region", layout(identity(n), n, 64, 0), true},
      {"shuffled chunks", layout(shuffled_chunks(n, rng), n / 2, 64, 128), true},
      {"stride 13", layout(strided(n, 13, 5), n / 2, 0, 32), false},
      {"random sources", layout(random_sources(n, rng), 700, 9, 3), false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const TAVEX_BIT_GATHER gather = prepare(c.map);
    EXPECT_EQ(gather.copies_runs(), c.runs);
    const uint64_t dst_bits = *std::max_element(c.map.dst.begin(), c.map.dst.end()) + 1;
    // Frames at byte and odd bit offsets, the last one ending the buffer.
    const uint64_t frames = 5;
    for (const uint64_t lead : {uint64_t{0}, uint64_t{3}, uint64_t{61}}) {
      std::vector<BYTE> image((lead + frames * n + 7) / 8);
      for (BYTE& b : image) b = rng() % 4 == 0 ? static_cast<BYTE>(rng()) : 0;
      for (uint64_t f = 0; f < frames; ++f) {
        const uint64_t base = lead + f * n;
        std::vector<BYTE> expected((dst_bits + 7) / 8);
        for (size_t i = 0; i < c.map.src.size(); ++i) {
          if (c.map.src[i] == kNone || !get_bit(image.data(), base + c.map.src[i])) continue;
          expected[c.map.dst[i] / 8] |= static_cast<BYTE>(1u << (c.map.dst[i] % 8));
        }
        std::vector<BYTE> got(expected.size());
        gather.apply(image.data(), base, got.data());
        ASSERT_EQ(got, expected) << "lead " << lead << ", frame " << f;
      }
    }
  }
}

TEST(CramBitGather, ShortFramesAndFrameEnds) {
  // Frames shorter than a word, and words cut by the frame's end, read only
  // the frame's bytes (the image ends with the last frame).
  std::mt19937 rng(3);
  for (const DWORD n : {1u, 7u, 63u, 64u, 65u, 129u}) {
    for (const bool scatter : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (scatter ? " scattered" : " runs"));
      const MAP map = layout(scatter ? strided(n, n > 2 ? n - 2 : 1, 1) : identity(n), n, 0, 0);
      const TAVEX_BIT_GATHER gather = prepare(map);
      for (const uint64_t lead : {uint64_t{0}, uint64_t{5}}) {
        std::vector<BYTE> image((lead + n + 7) / 8);
        for (BYTE& b : image) b = static_cast<BYTE>(rng());
        std::vector<BYTE> expected((n + 7) / 8);
        for (DWORD i = 0; i < n; ++i)
          if (get_bit(image.data(), lead + map.src[i]))
            expected[map.dst[i] / 8] |= static_cast<BYTE>(1u << (map.dst[i] % 8));
        std::vector<BYTE> got(expected.size());
        gather.apply(image.data(), lead, got.data());
        EXPECT_EQ(got, expected) << "lead " << lead;
      }
    }
  }
}

}  // namespace
