// IOCSR lanes as the device reads them from the frame cores: a
// de-interleaver, the segments cut from user bits, and each lane's content
// worked from its segments. Bit n of a buffer is bit n % 8 of byte n / 8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host_types.h"

namespace iocsr_lanes {

inline bool bit_of(const std::vector<BYTE>& b, uint64_t n) {
  return ((b[n / 8] >> (n % 8)) & 1u) != 0;
}

// The cores of a block's frames laid end to end: lane l at lane position q
// is bit l + n x (q mod lane bits) of configuration word q / lane bits.
struct LANES {
  std::vector<BYTE> cores;
  DWORD width = 0, n = 0;

  DWORD lane_bits() const { return width / n; }
  bool at(DWORD l, uint64_t q) const {
    return bit_of(cores, q / lane_bits() * width + l + n * (q % lane_bits()));
  }
  uint64_t positions() const { return uint64_t{cores.size()} * 8 / width * lane_bits(); }
  // Lane l over every position, as '0' and '1'.
  std::string lane(DWORD l) const {
    std::string out;
    for (uint64_t q = 0; q < positions(); ++q) out += at(l, q) ? '1' : '0';
    return out;
  }
};

// Segments of `sizes` bits cut from `data` in place order: place k holds
// segment order[k] (segment k without an order).
inline std::vector<std::vector<bool>> segments(const std::vector<BYTE>& data,
                                               const std::vector<DWORD>& sizes,
                                               const std::vector<DWORD>& order) {
  std::vector<std::vector<bool>> out(sizes.size());
  uint64_t at = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const size_t j = order.empty() ? k : order[k];
    for (DWORD i = 0; i < sizes[j]; ++i) out[j].push_back(bit_of(data, at++));
  }
  return out;
}

// Lane content over `positions`: the MCU segment from position 0 (zeros up
// to `max_mcu`), the IOCSR segment ending at max_mcu + max_iocsr + lead
// (the largest segments' sizes), then fill; the first `lead` positions of
// the block are ones.
inline std::string expected_lane(const std::vector<bool>& mcu, DWORD max_mcu,
                                 const std::vector<bool>& iocsr, DWORD max_iocsr, DWORD lead,
                                 bool fill_ones, uint64_t positions) {
  const uint64_t end = uint64_t{max_mcu} + max_iocsr + lead;
  const uint64_t start = end - iocsr.size();
  std::string out;
  for (uint64_t q = 0; q < positions; ++q) {
    bool v = fill_ones;
    if (q < max_mcu) {
      v = q < mcu.size() && mcu[q];
    } else if (q < end) {
      v = q >= start && iocsr[q - start];
    }
    out += q < lead || v ? '1' : '0';
  }
  return out;
}

}  // namespace iocsr_lanes
