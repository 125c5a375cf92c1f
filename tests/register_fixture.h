// Read-backs of AVMM register frames, as the device reads them, for the
// frame-manager tests and the end-to-end suite: HNOC frames into the register
// bytes their pieces write, and the register bytes that "SOF_OFFSETS" rows
// ask for; frames behind an address word into address and data.
#pragma once
#include <array>
#include <map>
#include <vector>

#include "test_support.h"

namespace register_test {

using tavex_test::le32;

struct PIECE {
  DWORD target;
  std::vector<BYTE> bytes;
};

// HNOC frames: word 1, the frame's length, then pieces of target, byte count
// and bytes that fill the frame exactly.
inline std::vector<std::vector<PIECE>> parse_hnoc(const std::vector<std::vector<BYTE>>& frames) {
  std::vector<std::vector<PIECE>> out;
  for (size_t f = 0; f < frames.size(); ++f) {
    const std::vector<BYTE>& b = frames[f];
    EXPECT_EQ(le32(b, 0), 1u) << "frame " << f;
    EXPECT_EQ(le32(b, 4), b.size()) << "frame " << f;
    std::vector<PIECE> pieces;
    size_t at = 8;
    while (at + 8 <= b.size()) {
      const DWORD count = le32(b, at + 4);
      if (at + 8 + count > b.size()) {
        ADD_FAILURE() << "piece past the frame's end in frame " << f;
        break;
      }
      pieces.push_back(
          {le32(b, at), std::vector<BYTE>(b.begin() + at + 8, b.begin() + at + 8 + count)});
      at += 8 + count;
    }
    EXPECT_EQ(at, b.size()) << "frame " << f;
    out.push_back(std::move(pieces));
  }
  return out;
}

using REGISTERS = std::map<DWORD, BYTE>;

// The register bytes the pieces write; none twice.
inline REGISTERS written(const std::vector<std::vector<PIECE>>& frames) {
  REGISTERS regs;
  for (const auto& frame : frames) {
    for (const PIECE& p : frame) {
      for (size_t i = 0; i < p.bytes.size(); ++i) {
        EXPECT_TRUE(regs.emplace(static_cast<DWORD>(p.target + i), p.bytes[i]).second)
            << "register 0x" << std::hex << p.target + i << " written twice";
      }
    }
  }
  return regs;
}

// "SOF_OFFSETS" rows {first, end, offset, -, target, selector} of an HNOC block.
using HNOC_ROW = std::array<DWORD, 6>;

// The register bytes the rows of `selector` ask for: row r sends bytes
// 4 (offset + first) to 4 (offset + end) of the data to its target on.
inline REGISTERS hnoc_registers(const std::vector<BYTE>& data, const std::vector<HNOC_ROW>& rows,
                                DWORD selector) {
  REGISTERS want;
  for (const HNOC_ROW& r : rows) {
    if (r[5] != selector) continue;
    for (size_t i = 4 * (r[2] + r[0]); i < 4 * (r[2] + r[1]); ++i)
      want[static_cast<DWORD>(r[4] + (i - 4 * (r[2] + r[0])))] = data.at(i);
  }
  return want;
}

// A frame of a 4-byte address word and its data.
struct ADDRESSED {
  DWORD address;
  std::vector<BYTE> core;
  bool operator==(const ADDRESSED&) const = default;
};

inline ADDRESSED addressed(const std::vector<BYTE>& frame) {
  return {le32(frame, 0), frame.size() < 4 ? std::vector<BYTE>()
                                           : std::vector<BYTE>(frame.begin() + 4, frame.end())};
}

}  // namespace register_test
