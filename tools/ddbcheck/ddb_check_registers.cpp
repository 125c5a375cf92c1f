// The check of what the elements' register and chain blocks ask of their
// data: the registers and windows of a HIP block, the ranges of an HNOC
// block, the fixed frames of a family's register blocks and the CSR chains,
// each within what one block's data may hold. The roads size and read the
// data from the same items, past this check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ddb_check.h"
#include "ddb_check_internal.h"
#include "npcf.h"

namespace {

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

const std::string kPast = ", past the " + std::to_string(DDB_MAX_REGISTER_BYTES) +
                          " bytes of register data a block takes";

}  // namespace

uint64_t ddb_fixed_register_bytes(uint32_t frame_type, uint64_t n) {
  switch (frame_type) {
    case NPCF_FRAME_XR_UIB_MMR:
      return 0x33000 + n;  // eight frames from 0x2C000 on, 4096 bytes apart
    case NPCF_FRAME_XR_IO_VAMM:
      // 1024 bytes, 246 frames from byte 1024 and two from byte 0x80400.
      return std::max(1024 + 246 * n, 0x80400 + 2 * n);
    case NPCF_FRAME_XR_IO_AHB:
      return 8 * n;  // eight frames at least
    default:
      return 0;
  }
}

namespace ddb_check_internal {

// The registers row 0 of a HIP block's SOF_OFFSETS configures, and the
// windows of its rows, which the kinds 5, 7 and 8 send without a message:
// a window no register data can hold is the device data's fault, message or
// not.
void check_hip_reach(const BLOCK_ITEMS& b) {
  const NPCF_ARG& rows = b.need_arg("SOF_OFFSETS", 4, false, 1);
  const std::vector<DWORD>& v = rows.get_values();
  const uint64_t w = rows.get_width();
  const int64_t registers = int64_t{v[1]} - int64_t{v[0]} + 1;
  if (registers > 0 && uint64_t(registers) * 4 > DDB_MAX_REGISTER_BYTES) {
    b.fail("SOF_OFFSETS", "row 0 configures " + std::to_string(registers) + " registers" + kPast);
  }
  const DWORD kind = v[3];
  if (kind != 5 && kind != 7 && kind != 8) return;
  for (uint64_t r = 0; r < rows.get_row_count(); ++r) {
    const uint64_t first = v[r * w], last = v[r * w + 1];
    if (last < first) continue;
    const uint64_t start = uint64_t{v[r * w + 2]} * 4, end = start + (last - first) * 4;
    if (end > DDB_MAX_REGISTER_BYTES) {
      b.fail("SOF_OFFSETS", "the window [" + hex(start) + ", " + hex(end) + ") of row " +
                                std::to_string(r) + " ends at byte " + hex(end) + kPast);
    }
  }
}

// The register-pair image that a HIP block of another kind than 5 to 9
// sends, in a frame mode other than 1 (channel blocks) or 2 (the data as
// they are), carries each register's byte address, from row 0's offset on,
// in 32 bits.
void check_hip_addresses(const BLOCK_ITEMS& b, uint32_t frame_mode) {
  const NPCF_ARG& rows = b.need_arg("SOF_OFFSETS", 4, false, 1);
  const std::vector<DWORD>& v = rows.get_values();
  if ((v[3] >= 5 && v[3] <= 9) || frame_mode == 1 || frame_mode == 2) return;
  const int64_t registers = int64_t{v[1]} - int64_t{v[0]} + 1;
  if (registers <= 0) return;
  const uint64_t first = uint64_t{v[2]} * 4, last = first + 4 * (uint64_t(registers) - 1);
  if (last > 0xFFFFFFFFu) {
    b.fail("SOF_OFFSETS", "row 0 addresses its " + std::to_string(registers) +
                              " registers from byte " + hex(first) + " to " + hex(last) +
                              ", past the 32-bit addresses of the register pairs that frame_mode " +
                              std::to_string(frame_mode) + " sends");
  }
}

// The ranges of an HNOC block's rows of either selector an element takes
// (0 and 1), each reaching byte 4 x (offset + end register).
void check_hnoc_reach(const BLOCK_ITEMS& b) {
  const NPCF_ARG& rows = b.need_arg("SOF_OFFSETS", 6, true, 1);
  const std::vector<DWORD>& v = rows.get_values();
  for (uint64_t r = 0; r < rows.get_row_count(); ++r) {
    if (v[r * 6 + 5] > 1) continue;
    const uint64_t reach = 4 * (uint64_t{v[r * 6 + 2]} + v[r * 6 + 1]);
    if (reach > DDB_MAX_REGISTER_BYTES) {
      b.fail("SOF_OFFSETS",
             "row " + std::to_string(r) + " reaches byte " + std::to_string(reach) + kPast);
    }
  }
}

// Each HNOC range of the selectors an element takes goes to the address in
// its fifth column on, which the range's bytes may not carry past 32 bits.
void check_hnoc_targets(const BLOCK_ITEMS& b) {
  const NPCF_ARG& rows = b.need_arg("SOF_OFFSETS", 6, true, 1);
  const std::vector<DWORD>& v = rows.get_values();
  for (uint64_t r = 0; r < rows.get_row_count(); ++r) {
    const DWORD* row = &v[r * 6];
    if (row[5] > 1 || row[1] < row[0]) continue;
    const uint64_t bytes = 4 * (uint64_t{row[1]} - row[0]);
    if (bytes > 0x100000000ull - row[4]) {
      b.fail("SOF_OFFSETS", "row " + std::to_string(r) + " sends " + std::to_string(bytes) +
                                " bytes to the address " + hex(row[4]) + " on, past 0xFFFFFFFF");
    }
  }
}

// A block's CSR chains, each in whole bytes, go over in one 32-bit bit
// count; an auxiliary chain may be sent with the others.
void check_chain_bytes(const BLOCK_ITEMS& b) {
  const NPCF_PARAMETER& sizes = b.need_param("CSR_OFFSETS", 1);
  uint64_t bytes = 0;
  for (DWORD c = 0; c < sizes.get_size(); ++c)
    bytes += (uint64_t{BLOCK_ITEMS::value(sizes, c)} + 7) / 8;
  if (8 * bytes > 0xFFFFFFFFu) {
    b.fail("CSR_OFFSETS", "chains of " + std::to_string(bytes) +
                              " bytes in all, each in whole bytes, do not fit in 32 bits");
  }
}

// The frame size a family gives its fixed-frame register blocks places the
// frames within the data a block takes.
void check_register_frames(const NPCF_FAMILY_INFO& f) {
  if (f.get_block_list() == nullptr) return;
  for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
    if (bi == nullptr || bi->get_frame() == nullptr) continue;
    const uint64_t words = bi->get_frame()->core_words;
    const uint64_t least = ddb_fixed_register_bytes(bi->get_frame()->frame_type, words * 4);
    if (least > DDB_MAX_REGISTER_BYTES) {
      throw BAD_ITEM{name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) + " core_words: " +
                     std::to_string(words) + ", frames of " + std::to_string(words * 4) +
                     " bytes, whose places reach byte " + std::to_string(least) + kPast};
    }
  }
}

}  // namespace ddb_check_internal
