// What the 2D engine of a sector's CRAM or ERAM block takes of its device
// data (--2d): the rows it cuts the block's frames into, the cell widths it
// is built for, one cell of its own kind for each IP_INFO row, and a row of
// cells whose byte offsets its run list holds.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ddb_check_internal.h"
#include "npcf.h"
#include "tavex_xr_2d_engine.h"

namespace ddb_check_internal {

namespace {

// Engine rows and frames a row are counted in 16 bits.
constexpr uint64_t kMax2dRows = 0xFFFF;
constexpr uint64_t kMax2dHeight = 0xFFFF;
// The IP-type table holds a cell's width in 12 bits.
constexpr uint64_t kMaxTableBits = 0xFFF;
// With target prediction a sector engine places a cell of this type after
// the cell that ends at data register 0 when that register has bit 0x20.
constexpr DWORD kDrasGapBit = 0x20;

// The single value of a one-value argument the engine reads at row 0,
// from 1 to `high`.
DWORD need_first(const BLOCK_ITEMS& b, const char* name, uint64_t high) {
  const NPCF_ARG& a = b.need_arg(name, 1, false, 1);
  const DWORD v = a.get_values()[0];
  if (v < 1 || v > high) {
    b.fail(name, "value 0 is " + std::to_string(v) + ", not a number from 1 to " +
                     std::to_string(high) + " (--2d)");
  }
  return v;
}

}  // namespace

void check_2d_engine(const BLOCK_ITEMS& b, bool sector, FAMILY_SEEN& family,
                     const std::string& file) {
  // The engine's rows: BROW_SIZE of BROW_FRAME_SIZE frames each for CRAM;
  // for ERAM a row of blocks of its column blocks, one frame each.
  DWORD columns = 1;
  uint64_t frames = 0;
  std::string made;
  if (sector) {
    const DWORD count = BLOCK_ITEMS::value(*b.param("CRAM_FRAME_COUNT"), 0);
    const NPCF_ARG* spare_rows = b.arg("CRAM_SPARE_ROWS");
    const DWORD spare = spare_rows != nullptr ? NPCF_MANAGER::get_total_spare_rows(spare_rows) : 0;
    frames = count - spare;
    made = std::to_string(frames) + " frames (CRAM_FRAME_COUNT " + std::to_string(count) +
           " less " + std::to_string(spare) + " spare rows)";
  } else {
    const DWORD rows = BLOCK_ITEMS::value(*b.param("ERAM_ROW_COUNT"), 0);
    const DWORD per_block = BLOCK_ITEMS::value(*b.param("ERAM_ROWS_PER_BLOCK"), 0);
    columns = BLOCK_ITEMS::value(*b.param("ERAM_COL_COUNT"), 0) /
              BLOCK_ITEMS::value(*b.param("ERAM_COLS_PER_BLOCK"), 0);
    const NPCF_ARG* spare_rows = b.arg("ERAM_SPARE_ROWS");
    const DWORD spare = spare_rows != nullptr ? NPCF_MANAGER::get_total_spare_rows(spare_rows) : 0;
    frames = (rows - spare) / per_block;
    made = std::to_string(rows - spare) + " data rows (ERAM_ROW_COUNT " + std::to_string(rows) +
           " less " + std::to_string(spare) + " spare rows) in " + std::to_string(frames) +
           (frames == 1 ? " row" : " rows") + " of blocks of " + std::to_string(per_block) +
           " (ERAM_ROWS_PER_BLOCK)";
  }
  const DWORD rows = need_first(b, "BROW_SIZE", kMax2dRows / columns);
  const DWORD height = need_first(b, "BROW_FRAME_SIZE", kMax2dHeight);
  if (!sector && height != 1) {
    b.fail("BROW_FRAME_SIZE", std::to_string(height) +
                                  " frames a row, but the 2D engine's embedded-RAM rows are one "
                                  "frame high (--2d)");
  }
  if (uint64_t{rows} * height != frames) {
    b.fail("BROW_SIZE", sector ? std::to_string(rows) + " rows of " + std::to_string(height) +
                                     " frames (BROW_FRAME_SIZE), but the block has " + made +
                                     ", which the 2D engine cuts into its rows (--2d)"
                               : std::to_string(rows) + " rows, but the block has " + made +
                                     ", each of which the 2D engine takes as a row (--2d)");
  }
  // The sectors' CRAM libraries share one image of one row height.
  if (sector && !family.sector_files.empty()) {
    if (family.cram_2d_height == 0) {
      family.cram_2d_height = height;
      family.cram_2d_file = file;
    } else if (height != family.cram_2d_height) {
      b.fail("BROW_FRAME_SIZE", std::to_string(height) + " frames a row, but " +
                                    family.cram_2d_file + " gives " +
                                    std::to_string(family.cram_2d_height) +
                                    ": the sectors' 2D libraries share rows of one height (--2d)");
    }
  }

  // The cell widths of the 17 IP types, in bits; the engine is built for
  // its own types' widths (a sector's core types, the embedded RAM's), and
  // its table holds each core type's width in 12 bits.
  for (const char* name : {"DC_IP_LENGTH", "DC_S4_IP_LENGTH"}) {
    const NPCF_ARG& a = b.need_arg(name, 1, true, XR_IP_TYPE_TOTAL_CNT);
    if (a.get_row_count() != XR_IP_TYPE_TOTAL_CNT) {
      b.fail(name, std::to_string(a.get_row_count()) + " rows, one for each of the " +
                       std::to_string(XR_IP_TYPE_TOTAL_CNT) + " IP types needed (--2d)");
    }
    const bool s4 = std::string(name) == "DC_S4_IP_LENGTH";
    for (DWORD t = 0; t < XR_IP_TYPE_TOTAL_CNT; ++t) {
      const DWORD bits = a.get_values()[t];
      const DWORD need = tavex_xr_2d_required_width(t, s4);
      if (sector ? t < XR_IP_TYPE_MAX : t == XR_IP_TYPE_ERAM) {
        if (bits / 8 == need) continue;
        b.fail(name, "row " + std::to_string(t) + " is " + std::to_string(bits) +
                         " bits, not the " + std::to_string(need) +
                         " bytes of the 2D engine's IP type " + std::to_string(t) + " (--2d)");
      }
      if (!s4 && t < XR_IP_TYPE_MAX && uint64_t{bits} / 8 * 8 > kMaxTableBits) {
        b.fail(name, "row " + std::to_string(t) + " is " + std::to_string(bits) +
                         " bits, wider than the 2D engine's IP-type table holds (" +
                         std::to_string(kMaxTableBits) + ") (--2d)");
      }
    }
  }

  // Each IP_INFO row is one cell of the engine's kind (S4_TO_DC_IP_TYPE
  // renames a type to the cell type in the low nibble of its column 1).
  const NPCF_ARG& cells = b.need_arg("IP_INFO", 1, false, 1);
  if (!sector && cells.get_row_count() != 1) {
    b.fail("IP_INFO", std::to_string(cells.get_row_count()) +
                          " rows, but the 2D engine's embedded-RAM row is one cell (--2d)");
  }
  const NPCF_ARG* map = b.arg("S4_TO_DC_IP_TYPE");
  if (map != nullptr && map->get_values().empty()) map = nullptr;
  std::map<DWORD, uint64_t> row_of;  // a type S4_TO_DC_IP_TYPE lists -> its last row
  if (map != nullptr) {
    if (!sector) {
      b.fail("S4_TO_DC_IP_TYPE",
             "given, but its cell types are of 4 bits and the embedded RAM's is " +
                 std::to_string(XR_IP_TYPE_ERAM) + " (--2d)");
    }
    b.need_arg("S4_TO_DC_IP_TYPE", 4, false, 1);
    for (uint64_t r = 0; r < map->get_row_count(); ++r)
      row_of[map->get_values()[r * map->get_width()]] = r;
  }
  const auto map_value = [&](uint64_t r, DWORD column) {
    return map->get_values()[r * map->get_width() + column];
  };
  uint64_t bits = 0;
  bool dras_cell = false;
  const DWORD dras0 = sector ? BLOCK_ITEMS::value(*b.param("DRAS"), 0) : 0;
  const NPCF_ARG& widths = *b.arg("DC_IP_LENGTH");
  for (uint64_t i = 0; i < cells.get_row_count(); ++i) {
    const DWORD given = cells.get_values()[i * cells.get_width()];
    DWORD type = given;
    if (map != nullptr) {
      const auto it = row_of.find(given);
      if (it == row_of.end()) {
        b.fail("IP_INFO", "row " + std::to_string(i) + " is type " + std::to_string(given) +
                              ", which S4_TO_DC_IP_TYPE does not list (--2d)");
      }
      // Outside YV mode each row of IP_INFO is one cell of the engine's rows.
      const DWORD count = map_value(it->second, 3) & 0xF;
      if (count != 1) {
        b.fail("S4_TO_DC_IP_TYPE", "row " + std::to_string(it->second) + " makes type " +
                                       std::to_string(given) + " " + std::to_string(count) +
                                       " cells, but the 2D engine takes one cell for each row of "
                                       "IP_INFO (--2d)");
      }
      type = map_value(it->second, 1) & 0xF;
    }
    if (sector ? type >= XR_IP_TYPE_MAX : type != XR_IP_TYPE_ERAM) {
      b.fail("IP_INFO",
             "row " + std::to_string(i) + " is a cell of type " + std::to_string(type) +
                 (sector ? ", not a core IP type (0 to " + std::to_string(XR_IP_TYPE_MAX - 1) + ")"
                         : ", not the embedded RAM's " + std::to_string(XR_IP_TYPE_ERAM)) +
                 " (--2d)");
    }
    bits += uint64_t{widths.get_values()[type] / 8} * 8;
    dras_cell = dras_cell || bits == dras0;
  }
  // With target prediction, the engine's rows hold a cell for data register
  // 0 right after the cell that ends where it does.
  if (sector && run_mode().two_d_target && (dras0 & kDrasGapBit) != 0 && !dras_cell) {
    b.fail("DRAS", "data register 0 of " + std::to_string(dras0) +
                       " bits ends where no cell of IP_INFO ends, but the 2D engine with target "
                       "prediction places a cell there (--2d-target)");
  }
}

// The 2D engine's run list holds a row's byte offsets in 16 bits, 0xFFFF
// marking a row: a row of cells (each IP_INFO type as wide as DC_IP_LENGTH
// gives it, S4_TO_DC_IP_TYPE's cells in place of a type it lists, and with
// target prediction the data-register cell) ends at byte 65534 at most.
void check_2d_row(const BLOCK_ITEMS& b, bool sector) {
  const NPCF_ARG* cells = b.arg("IP_INFO");
  const NPCF_ARG* lengths = b.arg("DC_IP_LENGTH");
  const NPCF_ARG* map = b.arg("S4_TO_DC_IP_TYPE");
  // Shapes the engine cannot take are refused before; only the width is
  // counted here.
  if (cells == nullptr || cells->get_width() == 0 || lengths == nullptr ||
      lengths->get_width() == 0 || (map != nullptr && map->get_width() < 4))
    return;
  std::map<DWORD, std::pair<DWORD, DWORD>> expansion;  // type -> cell types, count
  if (map != nullptr) {
    const std::vector<DWORD>& m = map->get_values();
    for (uint64_t i = 0; i + 3 < m.size(); i += map->get_width())
      expansion[m[i]] = {m[i + 1], m[i + 3] & 0xF};
  }
  const DWORD dras0 = b.param("DRAS") != nullptr ? BLOCK_ITEMS::value(*b.param("DRAS"), 0) : 0;
  const bool dras = sector && run_mode().two_d_target && (dras0 & 0x20) != 0;
  uint64_t width = 0, bits = 0;
  for (uint64_t i = 0; i < cells->get_values().size(); i += cells->get_width()) {
    const DWORD t = cells->get_values()[i];
    std::vector<DWORD> types{t};
    if (map != nullptr) {
      const auto it = expansion.find(t);
      types.clear();
      for (DWORD j = 0; it != expansion.end() && j < it->second.second && j < 8; ++j)
        types.push_back((it->second.first >> (4 * j)) & 0xF);
    }
    for (const DWORD type : types) {
      if (type >= lengths->get_row_count()) return;
      const DWORD bytes = lengths->get_values()[uint64_t{type} * lengths->get_width()] / 8;
      width += bytes;
      bits += uint64_t{bytes} * 8;
      if (dras && bits == dras0) width += 4;
    }
  }
  if (width > 0xFFFE) {
    b.fail("IP_INFO", "a row of cells " + std::to_string(width) +
                          " bytes wide, more than the 65534 bytes the 2D engine's run list "
                          "addresses (--2d)");
  }
}

}  // namespace ddb_check_internal
