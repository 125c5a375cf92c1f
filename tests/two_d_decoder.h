// A reference decoder of 2D-predicted frames, written from the format the
// device's decompressor receives: the 2D-library image with its offsets, a
// block's IP-type table, frame structure and block bitmap, and the bytes each
// frame still carries. It rebuilds every frame; it shares no code with the
// module.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host_types.h"

namespace two_d_ref {

// Cell codes.
enum : DWORD { SENT = 0, ZERO = 1, LIB0 = 2, LIB1 = 3, ROW1 = 8, ROW2 = 9, TGT0 = 10, TGT1 = 11 };

// Byte classes of IP types 0-3: one 2-bit field per pair of bytes, the first
// pair lowest.
inline const DWORD kRowMasks[4] = {0x1, 0x1, 0, 0};
inline const DWORD kRowMasksS4[4] = {0xA5, 0xA5, 0x5A5A, 0x5A5A};
inline const DWORD kYvRowMasks[4] = {0x60, 0x9, 0x900, 0x90};
inline const DWORD kYvRowMasksS4[4] = {0x180, 0x9, 0x2400, 0x90};

inline DWORD le32(const std::vector<BYTE>& b, size_t at) {
  return at + 4 > b.size()
             ? 0
             : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}

inline DWORD nibble(const std::vector<BYTE>& b, uint64_t n) {
  return n / 2 < b.size() ? (b[n / 2] >> (4 * (n & 1))) & 0xF : 0;
}

struct LIBRARIES {
  std::vector<BYTE> image;
  DWORD offset[5] = {};  // bytes: IP types 0-3, then the ERAM library
  bool align = false;    // library strides aligned (advanced S4 on)
};

struct MODE {
  bool yv = false;
  bool s4_widths = false;
};

// One sector CRAM block's part of a lane's 2D setup data.
struct SECTOR_SETUP {
  std::vector<BYTE> bstruct;  // 64 bytes
  std::vector<BYTE> frame_struct;
  std::vector<BYTE> bbm;
  DWORD cells = 0;  // cells per row
};

struct CELL {
  DWORD type = 0, width = 0, offset = 0;
};

inline std::vector<CELL> sector_cells(const SECTOR_SETUP& s) {
  std::vector<CELL> cells;
  DWORD offset = 0;
  for (DWORD k = 0; k < s.cells; ++k) {
    const DWORD type = nibble(s.frame_struct, k) - 1;
    const DWORD width = type < 15 ? ((le32(s.bstruct, 4 * type) >> 4) & 0xFFF) / 8 : 0;
    cells.push_back({type, width, offset});
    offset += width;
  }
  return cells;
}

inline DWORD sector_height(const SECTOR_SETUP& s) { return le32(s.bstruct, 0) >> 16; }

inline DWORD lib_stride(const LIBRARIES& libs, DWORD width) {
  if (!libs.align) return width;
  const DWORD unit = width < 12 ? 4 : 8;
  return (width + unit - 1) / unit * unit;
}

// Payload bytes of each frame of row `row`: the cells whose code sends them.
inline DWORD sector_payload_size(const SECTOR_SETUP& s, DWORD row) {
  const std::vector<CELL> cells = sector_cells(s);
  DWORD size = 0;
  for (DWORD k = 0; k < cells.size(); ++k) {
    const DWORD code = nibble(s.bbm, uint64_t{2} * row * s.frame_struct.size() + k);
    if (code == SENT || code >= ROW1) size += cells[k].width;
  }
  return size;
}

inline DWORD byte_class(const MODE& m, DWORD type, DWORD i) {
  if (type >= 4 || i >= 32) return 0;
  const DWORD* masks =
      m.yv ? (m.s4_widths ? kYvRowMasksS4 : kYvRowMasks) : (m.s4_widths ? kRowMasksS4 : kRowMasks);
  return (masks[type] >> (i & ~1u)) & 3;
}

inline bool predicted(const MODE& m, DWORD h) {
  if (m.yv) return h >= 26;
  return (h >= 4 && h <= 39) || h >= 60;
}

// Rebuilds the frames (their cell bytes) of one sector block; payloads[f]
// holds what frame f still carries. Sets `error` and stops on bad input.
inline std::vector<std::vector<BYTE>> decode_sector(const SECTOR_SETUP& s, const LIBRARIES& libs,
                                                    const MODE& mode,
                                                    const std::vector<std::vector<BYTE>>& payloads,
                                                    std::string* error) {
  const std::vector<CELL> cells = sector_cells(s);
  const DWORD height = sector_height(s);
  const DWORD d = mode.yv ? 18 : 4;
  DWORD row_width = 0;
  for (const CELL& c : cells) row_width += c.width;
  std::vector<std::vector<BYTE>> out;
  if (height == 0 || s.frame_struct.empty()) {
    *error = "no frame height or frame structure";
    return out;
  }
  for (DWORD f = 0; f < payloads.size(); ++f) {
    const DWORD r = f / height, h = f % height;
    const std::vector<BYTE>& in = payloads[f];
    std::vector<BYTE> frame(row_width, 0);
    size_t p = 0;
    for (DWORD k = 0; k < cells.size(); ++k) {
      const CELL& c = cells[k];
      const DWORD code = nibble(s.bbm, uint64_t{2} * r * s.frame_struct.size() + k);
      const bool sent = code == SENT || code >= ROW1;
      if (sent && p + c.width > in.size()) {
        *error = "frame " + std::to_string(f) + " carries too few bytes";
        return out;
      }
      const DWORD a = lib_stride(libs, c.width);
      const DWORD lib_size = (a * height + 7) / 8 * 8;
      for (DWORD i = 0; i < c.width; ++i) {
        BYTE v = sent ? in[p + i] : 0;
        auto lib_byte = [&](DWORD j) -> BYTE {
          const uint64_t at =
              uint64_t{libs.offset[c.type < 4 ? c.type : 0]} + j * lib_size + uint64_t{h} * a + i;
          return at < libs.image.size() ? libs.image[at] : 0;
        };
        switch (code) {
          case SENT:
          case ZERO:
            break;
          case LIB0:
          case LIB1:
            v = lib_byte(code - LIB0);
            break;
          case TGT0:
          case TGT1:
            v ^= lib_byte(code - TGT0);
            break;
          case ROW1:
          case ROW2:
            if (predicted(mode, h) && byte_class(mode, c.type, i) == code - 7)
              v ^= out[f - d][c.offset + i];
            break;
          default:
            *error = "unknown code " + std::to_string(code) + " in row " + std::to_string(r);
            return out;
        }
        frame[c.offset + i] = v;
      }
      if (sent) p += c.width;
    }
    if (p != in.size()) {
      *error = "frame " + std::to_string(f) + " carries " + std::to_string(in.size()) +
               " bytes, its cells " + std::to_string(p);
      return out;
    }
    out.push_back(std::move(frame));
  }
  return out;
}

// Rebuilds the frames of one ERAM block: one cell of `width` bytes per frame,
// the frame's code in nibble f of the bitmap.
inline std::vector<std::vector<BYTE>> decode_eram(const std::vector<BYTE>& bbm, DWORD width,
                                                  const LIBRARIES& libs,
                                                  const std::vector<std::vector<BYTE>>& payloads,
                                                  std::string* error) {
  std::vector<std::vector<BYTE>> out;
  for (DWORD f = 0; f < payloads.size(); ++f) {
    const DWORD code = nibble(bbm, f);
    const bool sent = code == SENT || code >= ROW1;
    const std::vector<BYTE>& in = payloads[f];
    if (in.size() != (sent ? width : 0)) {
      *error =
          "ERAM frame " + std::to_string(f) + " carries " + std::to_string(in.size()) + " bytes";
      return out;
    }
    std::vector<BYTE> frame(width, 0);
    for (DWORD i = 0; i < width; ++i) {
      const uint64_t at = uint64_t{libs.offset[4]} + i;
      const BYTE lib = at < libs.image.size() ? libs.image[at] : 0;
      BYTE v = sent ? in[i] : 0;
      if (code == LIB0) {
        v = lib;
      } else if (code == TGT0) {
        v ^= lib;
      } else if (code == ROW1) {
        if (f >= 1) v ^= out[f - 1][i];
      } else if (code != SENT && code != ZERO && code != ROW2) {  // no ERAM byte is class 2
        *error = "unknown ERAM code " + std::to_string(code);
        return out;
      }
      frame[i] = v;
    }
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace two_d_ref
