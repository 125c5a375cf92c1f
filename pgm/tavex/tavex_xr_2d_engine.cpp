/*
 * Compresses the frames of one sector or ERAM block by grouping them into rows of m_IpHeight
 * frames, each row cut into cells whose widths and types come from the block's IP_INFO list. The
 * constructor reads the device sizes, lays out the cells, and builds the type table, the per-cell
 * type nibbles and a zeroed bitmap. hash_ip_rows must then run once to give every row's cell a
 * 64-bit entry in m_FullHashInfo (CRC, type, 4-bit code) and to count the CRCs per library type.
 * Library extraction, marking and the target, row and combined predictions read and set those
 * codes, skip cells already coded, and XOR chosen cells in the frames in place. build_bbm then
 * turns the codes into the bitmap and a run list of the byte ranges still sent, and the copy
 * methods hand the structures out.
 */
#include "tavex_xr_2d_engine.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "host_cfg.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"
#include "tavex_mblock.h"

namespace {

// Widths in bytes by IP type, plain and with S4 widths.
const DWORD s_ip_sizes[XR_IP_TYPE_TOTAL_CNT] = {6, 6, 12, 12, 12, 12, 12, 2,   12,
                                                5, 1, 2,  2,  3,  4,  0,  2560};
// read_ip_sizes requires the device data to give these same widths for the types it checks; in YV
// mode the DRAS entries of both tables replace the device's.
const DWORD s_ip_s4_sizes[XR_IP_TYPE_TOTAL_CNT] = {8, 8, 16, 16, 24, 16, 24, 8,   16,
                                                   8, 8, 8,  8,  8,  8,  0,  2560};
// Byte classes of the cells of types 0-3, one 2-bit field per pair of bytes.
const DWORD s_row_masks[XR_CRAM_LIB_TYPES] = {0x1, 0x1, 0, 0};
// For example, in the byte_class lookup 0xA5 puts bytes 0-3 in class 1, bytes 4-7 in class 2 and
// bytes 8 on in class 0, which row prediction never compares; the constructor picks one of these
// four tables by YV mode and S4 widths.
const DWORD s_row_masks_s4[XR_CRAM_LIB_TYPES] = {0xA5, 0xA5, 0x5A5A, 0x5A5A};
const DWORD s_yv_row_masks[XR_CRAM_LIB_TYPES] = {0x60, 0x9, 0x900, 0x90};
const DWORD s_yv_row_masks_s4[XR_CRAM_LIB_TYPES] = {0x180, 0x9, 0x2400, 0x90};

// Every cell CRC of hash_ip_rows uses it, and those CRCs are the library hash keys.
constexpr DWORD kHashPoly = 0x88010000;  // the error-detection polynomial, reflected
// Bytes of the DRAS cell that build_ip_list inserts into a row; it adds to the row width but not
// to the running bit count that places it.
constexpr DWORD kDrasCellWidth = 4;
// The DRAS parameter must carry this bit for a DRAS cell to be inserted; the whole parameter, this
// bit included, is then the bit count after which the cell goes.
constexpr DWORD kDrasGapBit = 0x20;
// The low half-word of a run-list entry that opens a row, whose number fills the upper half-word;
// range entries hold start << 16 | end instead.
constexpr DWORD kRowMarker = 0xFFFF;
// Run-list ends and row markers are 16-bit, and an end of 0xFFFF would read as a marker.
constexpr uint64_t kMaxRowWidth = 0xFFFE;
// Row numbers go into the upper half-word of a row marker, so they must fit 16 bits.
constexpr uint64_t kMaxRows = 0xFFFF;
// The expansion of one IP type lists its DC types in the nibbles of a 32-bit column.
constexpr DWORD kMaxDcCellsPerType = 8;
// Row prediction: distance to the reference frame and the frames it predicts.
constexpr DWORD kSectorDistance = 4;
// Non-YV sector rows: frames 4 through 39 and 60 onward are predicted from the frame four earlier;
// frames 0-3 and 40-59 are not.
constexpr DWORD kSectorWindowEnd = 39;
constexpr DWORD kSectorWindowRestart = 60;
// YV rows: frames 26 onward are predicted from the frame 18 earlier, which stays inside the row
// since 26 - 18 = 8.
constexpr DWORD kYvDistance = 18;
constexpr DWORD kYvWindowStart = 26;
// ERAM: every frame after the first is predicted from the one before it.
constexpr DWORD kEramDistance = 1;

// Debug text is built only when this holds, so the safe_sprintf calls behind it cost nothing at
// lower thresholds.
bool debug_on() { return msg_get_debug_threshold() >= 2; }
// The text goes through "%s", so a '%' inside it is printed rather than read as a conversion.
void debug_line(const std::string& text) { gen_debug_print(2, "%s", text.c_str()); }

// Rounds up to a multiple of 8: 13 gives 16, while 16 and 0 stay as they are.
uint64_t round8(uint64_t n) { return (n + 7) / 8 * 8; }

// True when all n bytes are 0, and for n == 0. It reads eight bytes at a time through memcpy,
// which needs no alignment, then the remaining bytes one by one.
bool all_zero(const BYTE* p, DWORD n) {
  DWORD i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word != 0) return false;
  }
  for (; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Whether frame position h (of a row, or of the block for ERAM) is row-predicted.
bool row_predicted(bool sector, bool yv, DWORD h) {
  // ERAM passes the frame index within the whole block as h, so only frame 0 lacks a reference; a
  // sector passes the frame position within its row.
  if (!sector) return h >= 1;
  if (yv) return h >= kYvWindowStart;
  return (h >= kSectorDistance && h <= kSectorWindowEnd) || h >= kSectorWindowRestart;
}

// The distance back to the reference frame that row_predicted's windows assume; each window starts
// at or past it, so h - distance never underflows.
DWORD row_distance(bool sector, bool yv) {
  if (!sector) return kEramDistance;
  return yv ? kYvDistance : kSectorDistance;
}

}  // namespace

// Reads the built-in tables, not the device data; an out-of-range type gives 0.
DWORD tavex_xr_2d_required_width(DWORD ip_type, bool s4) {
  if (ip_type >= XR_IP_TYPE_TOTAL_CNT) return 0;
  return s4 ? s_ip_s4_sizes[ip_type] : s_ip_sizes[ip_type];
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TAVEX_XR_2D_ENGINE::TAVEX_XR_2D_ENGINE(TAVEX_DBLOCK* block, bool is_sector)
    : m_blk(block), m_is_sector(is_sector) {
  // Stays 0 when there is no block or no generator, and a sector engine then keeps 0 rows.
  DWORD rows = 0;
  if (block != nullptr && block->gen() != nullptr) {
    // BROW_SIZE is the number of frame rows and BROW_FRAME_SIZE the frames in each; hash_ip_rows
    // only works when their product equals the block's frame count.
    TAVEX_CHECK(block->get_arg_size("BROW_SIZE") > 0, "arg_size > 0");
    rows = block->get_arg_value("BROW_SIZE", 0, 0);
    TAVEX_CHECK(rows > 0, "num_rows > 0");
    TAVEX_CHECK(block->get_arg_size("BROW_FRAME_SIZE") > 0, "arg_size > 0");
    m_IpHeight = block->get_arg_value("BROW_FRAME_SIZE", 0, 0);
    TAVEX_CHECK(m_IpHeight > 0, "frames_per_row > 0");
    // The height goes into the upper half-word of the IP-type table.
    TAVEX_CHECK(m_IpHeight <= 0xFFFF, "frames_per_row <= 0xFFFF");
    // YV mode changes the DRAS sizes, the row masks, the cell count behind m_NumBlocks and the
    // row-prediction window.
    m_yv_mode = block->gen()->get_mgr_param()->yv_mode == 1;
  }
  if (is_sector) {
    m_NumRows = rows;
    // Provisional: build_ip_list sets the multiplier again from the S4 mode, so only an engine
    // without a block keeps this 2.
    m_width_multiplier = 2;
    if (block == nullptr) return;  // the merged engine only sums counts
  } else {
    TAVEX_CHECK(block != nullptr, "m_blk != NULL");
    const DWORD cols = block->get_param_value("ERAM_COL_COUNT", DWORD{0});
    const DWORD per = block->get_param_value("ERAM_COLS_PER_BLOCK", DWORD{0});
    TAVEX_CHECK(per > 0, "eram_bit_per_col > 0");
    // Each block row holds ERAM_COL_COUNT / ERAM_COLS_PER_BLOCK ERAM rows: with 4 block rows, 40
    // columns and 10 per block, c is 4 and m_NumRows is 16.
    const DWORD c = cols / per;
    TAVEX_CHECK(c > 0, "eram_cols > 0");
    const uint64_t eram_rows = uint64_t{rows} * c;
    TAVEX_CHECK(eram_rows <= kMaxRows, "m_NumRows <= 0xFFFF");
    m_NumRows = static_cast<DWORD>(eram_rows);
    // One 4-bit code per ERAM row, rounded to whole 8-byte groups: 16 rows take 8 bytes and 17
    // rows take 16.
    m_eram_bbm_size = (m_NumRows + 15) / 16 * 8;
    m_width_multiplier = 1;
  }
  // Repeats the bound for sector engines, whose row count comes straight from BROW_SIZE.
  TAVEX_CHECK(m_NumRows <= kMaxRows, "m_NumRows <= 0xFFFF");
  // Order matters. The sizes must be read before build_ip_list takes cell widths from them.
  // build_ip_list sets m_s4_widths and m_NumBlocks, which the mask choice and checks below read.
  // build_tables needs the cell list and row count.
  read_ip_sizes();
  build_ip_list();
  if (!m_is_sector) {
    // The ERAM bitmap holds one code per row and a library one frame of one
    // cell, so an ERAM row is one cell of one frame.
    TAVEX_CHECK(m_IpHeight == 1, "frames_per_row == 1");
    TAVEX_CHECK(m_NumBlocks == 1, "m_NumBlocks == 1");
  }
  const DWORD* masks = m_yv_mode ? (m_s4_widths ? s_yv_row_masks_s4 : s_yv_row_masks)
                                 : (m_s4_widths ? s_row_masks_s4 : s_row_masks);
  std::copy(masks, masks + XR_CRAM_LIB_TYPES, m_row_masks);
  build_tables();
}

TAVEX_XR_2D_ENGINE::~TAVEX_XR_2D_ENGINE() = default;

// Loads the per-type widths in bytes from the device data and holds them to the built-in tables.
void TAVEX_XR_2D_ENGINE::read_ip_sizes() {
  TAVEX_CHECK(m_blk != nullptr, "m_blk != NULL");
  TAVEX_CHECK(m_blk->get_arg_size("DC_IP_LENGTH") == XR_IP_TYPE_TOTAL_CNT &&
                  m_blk->get_arg_size("DC_S4_IP_LENGTH") == XR_IP_TYPE_TOTAL_CNT,
              "arg_size == XR_IP_TYPE_TOTAL_CNT");
  // The device data give bits.
  for (DWORD t = 0; t < XR_IP_TYPE_TOTAL_CNT; ++t) {
    // Bits are divided by 8 with truncation, so 47 bits give 5 bytes.
    m_ip_sizes[t] = m_blk->get_arg_value("DC_IP_LENGTH", t, 0) / 8;
    m_ip_s4_sizes[t] = m_blk->get_arg_value("DC_S4_IP_LENGTH", t, 0) / 8;
  }
  // YV mode takes the built-in DRAS widths and skips the consistency checks below for every type.
  if (m_yv_mode) {
    m_ip_sizes[XR_IP_TYPE_DRAS] = s_ip_sizes[XR_IP_TYPE_DRAS];
    m_ip_s4_sizes[XR_IP_TYPE_DRAS] = s_ip_s4_sizes[XR_IP_TYPE_DRAS];
    return;
  }
  // A sector checks types 0 through DRAS and an ERAM engine only the ERAM type; any difference
  // from the built-in table is fatal.
  const DWORD first = m_is_sector ? 0 : XR_IP_TYPE_ERAM;
  const DWORD last = m_is_sector ? XR_IP_TYPE_DRAS : XR_IP_TYPE_ERAM;
  for (DWORD i = first; i <= last; ++i) {
    TAVEX_CHECK(m_ip_sizes[i] == s_ip_sizes[i], "m_ip_sizes[i] == s_ip_sizes[i]");
    TAVEX_CHECK(m_ip_s4_sizes[i] == s_ip_s4_sizes[i], "m_ip_s4_sizes[i] == s_ip_s4_sizes[i]");
  }
}

// Lays out one row's cells from IP_INFO, optionally expanding each entry into DC types and
// inserting a DRAS cell, and fixes the width mode, m_NumBlocks and the frame-structure size.
void TAVEX_XR_2D_ENGINE::build_ip_list() {
  TAVEX_GEN* gen = m_blk->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  const DWORD mode = param->advanced_s4_mode;
  // advanced_s4 turns on the library stride alignment of aligned_width and is required for a DRAS
  // cell.
  m_align_widths = param->advanced_s4 != 0;
  NPCF_INFO* device_pcf = gen->get_device_pcf_info();
  TAVEX_CHECK(device_pcf != nullptr && device_pcf->get_device_info() != nullptr,
              "device_pcf != NULL");
  const DWORD device = device_pcf->get_device_info()->get_device_type();
  // Mode 3 always uses S4 widths, and mode 1 uses them on any device but the three named; mode 0
  // never uses them.
  m_s4_widths = mode == 3 || (mode == 1 && device != NPCF_DEVICE_XR_MINICHIP &&
                              device != NPCF_DEVICE_XR_MINIMINICHIP && device != NPCF_DEVICE_XR5);
  // Plain widths are doubled for a sector with a nonzero mode but without S4 widths; this replaces
  // the constructor's value.
  m_width_multiplier = mode != 0 && m_is_sector && !m_s4_widths ? 2 : 1;

  bool dras = false;
  DWORD dras0 = 0;
  if (m_is_sector) {
    dras0 = m_blk->get_param_value("DRAS", DWORD{0});
    // A DRAS cell is inserted only in mode 0, with advanced_s4 set and a nonzero DRAS parameter
    // that carries the gap bit.
    dras = mode == 0 && m_align_widths && dras0 != 0 && (dras0 & kDrasGapBit) != 0;
  }

  const DWORD aw = m_blk->get_arg_width("IP_INFO");
  TAVEX_CHECK(aw > 0, "arg_width > 0");
  // The number of IP_INFO entries; column 0 of each is its IP type.
  const DWORD ip_count = m_blk->get_arg_size("IP_INFO") / aw;
  TAVEX_CHECK(ip_count > 0, "ip_count > 0");

  // IP types of "IP_INFO" that stand for several DC cells: type -> DC types
  // (one nibble each, the first lowest) and their count.
  std::map<DWORD, std::pair<DWORD, DWORD>> expansion;
  // S4_TO_DC_IP_TYPE rows give the type in column 0, the packed DC types in column 1 and their
  // count in the low nibble of column 3; column 2 is not read. For example, 0x21 with count 2
  // expands to types 1 then 2.
  const DWORD map_size = m_blk->get_arg_size("S4_TO_DC_IP_TYPE");
  if (map_size != 0) {
    const DWORD map_width = m_blk->get_arg_width("S4_TO_DC_IP_TYPE");
    TAVEX_CHECK(map_width > 0, "arg_width > 0");
    for (DWORD i = 0; i < map_size / map_width; ++i) {
      expansion[m_blk->get_arg_value("S4_TO_DC_IP_TYPE", i, 0)] = {
          m_blk->get_arg_value("S4_TO_DC_IP_TYPE", i, 1),
          m_blk->get_arg_value("S4_TO_DC_IP_TYPE", i, 3) & 0xF};
    }
  }

  uint64_t row_width = 0;
  uint64_t row_bits = 0;  // the DRAS cell does not count here
  // Adds a cell at the current row end. Its offset is the width before it, its index is listed
  // under its type, and its m_ip_list word keeps the width in the low half-word and the type from
  // bit 16. Widths 6 then 12 give offsets 0 and 6 and a row width of 18.
  auto append = [&](DWORD type, DWORD width) {
    check_ip_type(type);
    // Sector cells are core types, ERAM cells ERAM cells.
    TAVEX_CHECK(m_is_sector ? type < XR_IP_TYPE_MAX : type == XR_IP_TYPE_ERAM,
                "(ip_type < XR_IP_TYPE_MAX) || (ip_type == XR_IP_TYPE_ERAM)");
    row_width += width;
    TAVEX_CHECK(row_width <= kMaxRowWidth, "row_width < 0xFFFF");
    m_cell_offsets.push_back(static_cast<DWORD>(row_width - width));
    m_type_cells[type].push_back(static_cast<DWORD>(m_ip_list.size()));
    m_ip_list.push_back(width | type << 16);
  };
  uint64_t dc_count = 0;
  for (DWORD i = 0; i < ip_count; ++i) {
    const DWORD t = m_blk->get_arg_value("IP_INFO", i, 0);
    std::vector<DWORD> types;
    if (map_size != 0) {
      auto it = expansion.find(t);
      const DWORD f = it == expansion.end() ? 0 : it->second.second;
      // With a map present, every IP_INFO type must appear in it with a count from 1 to 8; a type
      // absent from the map counts as 0 and is fatal.
      TAVEX_CHECK(f > 0, "dc_ip_cnt > 0");
      TAVEX_CHECK(f <= kMaxDcCellsPerType, "dc_ip_cnt <= 8");
      dc_count += f;
      for (DWORD j = 0; j < f; ++j) types.push_back((it->second.first >> (4 * j)) & 0xF);
    } else {
      types.push_back(t);
    }
    for (DWORD type : types) {
      check_ip_type(type);
      const DWORD width = type_width(type);
      append(type, width);
      row_bits += 8 * uint64_t{width};
      // The DRAS cell follows the first cell after which the running bit count equals the
      // parameter exactly; if no cell ends there, none is inserted.
      if (dras && row_bits == dras0) append(XR_IP_TYPE_DRAS, kDrasCellWidth);
    }
  }

  // YV sectors count the expanded DC cells and the others count the IP_INFO entries; an enabled
  // DRAS cell adds one.
  const uint64_t n = m_is_sector && m_yv_mode ? dc_count : ip_count;
  const uint64_t blocks = n + (dras ? 1 : 0);
  TAVEX_CHECK(blocks <= 0xFFFFFF, "m_NumBlocks <= 0xFFFFFF");
  m_NumBlocks = static_cast<DWORD>(blocks);
  // One type nibble per cell plus one spare, rounded to whole 8-byte groups: 30 cells give (31 +
  // 15) / 16 × 8 = 16 bytes.
  m_frame_struct_size = m_is_sector ? static_cast<DWORD>((n + 1 + 15) / 16 * 8) : 0;
  // A longer list would overrun the frame structure, the bitmap and the hash
  // entries; a shorter one is reported by the hashing.
  TAVEX_CHECK(m_ip_list.size() <= m_NumBlocks, "m_ip_list.size() <= m_NumBlocks");
  m_row_width = static_cast<DWORD>(row_width);
  // The sector coordinates serve only the messages; without an mblock they stay as they were.
  if (const TAVEX_MBLOCK* mblock = gen->mblock()) {
    m_sector_x = mblock->m_x;
    m_sector_y = mblock->m_y;
  }
}

// Builds the type table, the frame structure and the zeroed bitmap; each may be built only once
// per engine.
void TAVEX_XR_2D_ENGINE::build_tables() {
  TAVEX_CHECK(m_BStruct == nullptr, "m_BStruct == NULL");
  m_BStruct = std::make_unique<BYTE[]>(BSTRUCT_SIZE);
  for (DWORD t = 0; t < XR_IP_TYPE_MAX; ++t) {
    const uint64_t width =
        m_s4_widths ? m_ip_s4_sizes[t] : uint64_t{m_ip_sizes[t]} * m_width_multiplier;
    // The width in bits has 12 bits between the type and the height.
    TAVEX_CHECK(width * 8 < 0x1000, "width_bits < 0x1000");
    // Bits 0-3 hold type + 1, bits 4-15 the width in bits and bits 16-31 the row height. For
    // example, type 2 with 12 bytes at height 40 gives 3 | 96 << 4 | 40 << 16 = 0x00280603.
    const DWORD word = (t + 1) | static_cast<DWORD>(width * 8) << 4 | m_IpHeight << 16;
    write_u32_le(word, m_BStruct.get() + 4 * t);
  }
  if (m_frame_struct_size != 0) {
    TAVEX_CHECK(m_FrameStruct == nullptr, "m_FrameStruct == NULL");
    m_FrameStruct = std::make_unique<BYTE[]>(m_frame_struct_size);
    for (size_t k = 0; k < m_ip_list.size(); ++k) {
      // An even cell k takes the low nibble of byte k / 2 and an odd one the high nibble;
      // make_unique zeroes the array, so OR is enough.
      m_FrameStruct[k / 2] |=
          static_cast<BYTE>((cell_type(static_cast<DWORD>(k)) + 1) << (4 * (k & 1)));
    }
  }
  // A sector gives each row a frame-structure-sized slot of code nibbles; ERAM uses its
  // one-nibble-per-row size.
  const uint64_t bbm = m_frame_struct_size != 0 ? uint64_t{m_frame_struct_size} * m_NumRows
                                                : uint64_t{m_eram_bbm_size};
  TAVEX_CHECK(bbm <= 0xFFFFFFFF, "bbm_size <= 0xFFFFFFFF");
  TAVEX_CHECK(m_BBM == nullptr, "m_BBM == NULL");
  // make_unique value-initialises the bitmap to zero, which build_bbm relies on since it ORs codes
  // in.
  m_BBM = std::make_unique<BYTE[]>(bbm);
}

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------

void TAVEX_XR_2D_ENGINE::check_ip_type(DWORD ip_type) const {
  // Only core types below XR_IP_TYPE_MAX and the ERAM type have cells; any other type is fatal.
  TAVEX_CHECK(ip_type < XR_IP_TYPE_MAX || ip_type == XR_IP_TYPE_ERAM,
              "(ip_type < XR_IP_TYPE_MAX) || (ip_type == XR_IP_TYPE_ERAM)");
}

DWORD TAVEX_XR_2D_ENGINE::type_width(DWORD ip_type) const {
  // S4 widths are taken as they are, while plain widths are multiplied, so a 6-byte type is 12
  // bytes with multiplier 2.
  const uint64_t width =
      m_s4_widths ? m_ip_s4_sizes[ip_type] : uint64_t{m_ip_sizes[ip_type]} * m_width_multiplier;
  TAVEX_CHECK(width <= kMaxRowWidth, "row_width < 0xFFFF");
  return static_cast<DWORD>(width);
}

DWORD TAVEX_XR_2D_ENGINE::aligned_width(DWORD ip_type, DWORD width) const {
  // Library slices are stored at this stride. With alignment on, widths below 12 round up to a
  // multiple of 4 and others to a multiple of 8, so 6 gives 8, 10 gives 12, 12 gives 16 and 24
  // stays 24.
  if (ip_type == XR_IP_TYPE_ERAM || !m_align_widths) return width;
  const DWORD unit = width < 12 ? 4 : 8;
  return (width + unit - 1) / unit * unit;
}

DWORD TAVEX_XR_2D_ENGINE::byte_class(DWORD ip_type, DWORD i) const {
  // Every ERAM byte is class 1; other types from XR_CRAM_LIB_TYPES on are class 0 throughout.
  if (ip_type == XR_IP_TYPE_ERAM) return 1;
  if (ip_type >= XR_CRAM_LIB_TYPES) return 0;
  // Bytes 2n and 2n + 1 share the 2-bit field at bit 2n; byte 32 and later are class 0.
  const DWORD shift = i & ~DWORD{1};
  return shift < 32 ? (m_row_masks[ip_type] >> shift) & 3 : 0;
}

void TAVEX_XR_2D_ENGINE::set_code(size_t entry, DWORD code) {
  // Replaces only the 4-bit code in bits 40-43 of the entry, keeping the CRC in bits 0-31 and the
  // type from bit 32.
  m_FullHashInfo[entry] = (m_FullHashInfo[entry] & ~(uint64_t{0xF} << 40)) | uint64_t{code} << 40;
}

DWORD TAVEX_XR_2D_ENGINE::cell_code(DWORD row, DWORD cell) const {
  // Entries are stored row after row, m_NumBlocks per row.
  const uint64_t idx = uint64_t{row} * m_NumBlocks + cell;
  TAVEX_CHECK(idx < m_FullHashInfo.size(), "ip_idx < m_FullHashInfo.size()");
  return code_of(m_FullHashInfo[idx]);
}

BYTE* TAVEX_XR_2D_ENGINE::frame_cells(DWORD frame) const {
  BYTE* data = m_blk->get_frame_data_ptr(frame);
  TAVEX_CHECK(data != nullptr, "frame_data != NULL");
  // Cells are read and rewritten in place, in the frame's core segment.
  const TAVEX_FRAME_SEGMENT* core = m_blk->get_frame_at(frame)->find_segment(TAVEX_SEGMENT_CORE);
  // Fatal unless the core segment starts at the frame data pointer and spans at least the row
  // width, so cell offsets index the returned pointer directly.
  TAVEX_CHECK(core != nullptr && core->data() == data && m_row_width <= core->size(),
              "row_width <= core_size");
  return data;
}

void TAVEX_XR_2D_ENGINE::check_tail(DWORD frame, const BYTE* data) const {
  // A frame's lane payload is only its cells' byte ranges: a byte past the
  // row's cells would never reach the device, which reads the rest as zero.
  const DWORD core = m_blk->get_frame_at(frame)->get_segment_size(TAVEX_SEGMENT_CORE);
  // For example, with a row width of 18 and a 24-byte core, any nonzero byte from 18 to 23 is
  // fatal, and the message names bytes 18 to 23.
  if (all_zero(data + m_row_width, core - m_row_width)) return;
  TAVEX_FATAL(safe_sprintf(
      "2D engine of sector x:%d y:%d: frame %d holds data past its 2D cells (bytes %d to %d), "
      "which its lane would not send",
      m_sector_x, m_sector_y, frame, m_row_width, core - 1));
}

DWORD TAVEX_XR_2D_ENGINE::frame_count() const { return m_blk->get_number_of_frames(); }

bool TAVEX_XR_2D_ENGINE::has_ip_type(DWORD ip_type) const {
  // False for an out-of-range type and for a type with no cell in the row, so the predictions
  // return 0 for such a type.
  return ip_type < XR_IP_TYPE_TOTAL_CNT && !m_type_cells[ip_type].empty();
}

std::array<DWORD, 3> TAVEX_XR_2D_ENGINE::lib_geometry(DWORD ip_type) const {
  check_ip_type(ip_type);
  const DWORD width = type_width(ip_type);
  // Returns the plain width, the library stride and the number of slices of a library of this
  // type.
  return {width, aligned_width(ip_type, width), m_IpHeight};
}

std::array<DWORD, 16> TAVEX_XR_2D_ENGINE::code_counts() const {
  std::array<DWORD, 16> counts{};
  // A histogram over the sixteen possible 4-bit codes of all entries.
  for (uint64_t entry : m_FullHashInfo) ++counts[code_of(entry)];
  return counts;
}

// ---------------------------------------------------------------------------
// Block
// ---------------------------------------------------------------------------

void TAVEX_XR_2D_ENGINE::detach_from_block() {
  // Unregisters only while the block still points at this engine, so an engine registered since
  // then is left in place.
  if (m_blk != nullptr && m_blk->get_2d_engine() == this) m_blk->unregister_2d_engine();
}

// Gives each cell of each row one CRC over its slices in all the row's frames, taken in frame
// order, and appends the entries row by row.
void TAVEX_XR_2D_ENGINE::hash_ip_rows() {
  if (m_blk == nullptr) return;  // the merged engine has no rows of its own
  const DWORD frames = frame_count();
  // Does nothing unless the frames split into m_NumRows rows of m_IpHeight frames; no entries are
  // made in that case.
  if (uint64_t{m_IpHeight} * m_NumRows != frames) return;
  TAVEX_CHECK(!m_ip_list.empty(), "num_ips > 0");
  if (debug_on())
    debug_line(safe_sprintf("Running 2D engine on sector x:%d y:%d", m_sector_x, m_sector_y));

  const size_t cells = m_ip_list.size();
  std::vector<DWORD> crc(cells, 0);
  std::vector<BYTE> zero(cells, 1);
  // Each call appends, and the final check requires the total to be m_NumRows × m_NumBlocks, so
  // the method runs once per engine.
  m_FullHashInfo.reserve(m_FullHashInfo.size() + uint64_t{m_NumRows} * cells);
  for (DWORD f = 0; f < frames; ++f) {
    const BYTE* p = frame_cells(f);
    check_tail(f, p);
    for (size_t k = 0; k < cells; ++k) {
      const DWORD o = m_cell_offsets[k];
      const DWORD w = cell_width(static_cast<DWORD>(k));
      // The CRC continues from the previous frame's value, so a row's slices are hashed as one
      // stream; skipping leading zero slices leaves the same value as hashing them.
      const bool zeros = all_zero(p + o, w);
      // The CRC of zero bytes from 0 stays 0.
      if (!zeros || crc[k] != 0) crc[k] = crc32_lsb_update(p, 8 * o, 8 * w, crc[k], kHashPoly);
      if (!zeros) zero[k] = 0;
    }
    // Only the row's last frame closes the entries; with height 40 these are frames 39, 79 and so
    // on.
    if (f % m_IpHeight != m_IpHeight - 1) continue;
    const DWORD r = f / m_IpHeight;
    for (size_t k = 0; k < cells; ++k) {
      const DWORD type = cell_type(static_cast<DWORD>(k));
      // CRC in bits 0-31 and type from bit 32; the code field stays 0 unless the cell is all zero.
      uint64_t entry = crc[k] | uint64_t{type} << 32;
      if (zero[k] != 0) {
        entry |= uint64_t{TAVEX_2D_ZERO} << 40;
        if (debug_on())
          debug_line(
              safe_sprintf("\t All zero ip found, row:%d ip_index:%d", r, static_cast<DWORD>(k)));
      } else if (type < XR_CRAM_LIB_TYPES || type == XR_IP_TYPE_ERAM) {
        // Only library types (below XR_CRAM_LIB_TYPES, or ERAM) with some nonzero byte become
        // library candidates.
        ++m_hash_counts[type][crc[k]];
      }
      m_FullHashInfo.push_back(entry);
      // The CRC and zero flag reset for the next row.
      crc[k] = 0;
      zero[k] = 1;
    }
  }
  // For m_NumRows > 0 this holds only when the row has exactly m_NumBlocks cells.
  TAVEX_CHECK(m_FullHashInfo.size() == uint64_t{m_NumRows} * m_NumBlocks,
              "m_FullHashInfo.size() == (m_NumRows * m_NumBlocks)");
}

// ---------------------------------------------------------------------------
// Bitmap, run list and setup structures
// ---------------------------------------------------------------------------

void TAVEX_XR_2D_ENGINE::build_bbm() {
  // Writes every cell's code into the bitmap and, per row, a marker followed by the byte ranges of
  // cells not coded 1-7. It reads the entries of hash_ip_rows, and codes set after it are not
  // reflected.
  TAVEX_CHECK(m_BBM != nullptr, "tmp != NULL");
  for (DWORD r = 0; r < m_NumRows; ++r) {
    m_runs.push_back(r << 16 | kRowMarker);
    DWORD o = 0, start = 0, end = 0;
    bool skipping = false;
    for (DWORD k = 0; k < m_NumBlocks; ++k) {
      const DWORD c = cell_code(r, k);
      const DWORD w = cell_width(k);
      if (m_frame_struct_size != 0) {
        // A sector uses nibble k of the row's slot; ERAM uses nibble r of the bitmap, since each
        // ERAM row has one cell.
        m_BBM[uint64_t{r} * m_frame_struct_size + k / 2] |= static_cast<BYTE>(c << (4 * (k & 1)));
      } else {
        m_BBM[r / 2] |= static_cast<BYTE>(c << (4 * (r & 1)));
      }
      // Codes 1-7 mark a cell that is not sent; any other code leaves its bytes in a sent range.
      // For example, widths 6, 12, 6 with codes 0, 3, 0 give the ranges 0 << 16 | 6 and 18 << 16 |
      // 24.
      if (c >= 1 && c <= 7) {
        if (!skipping && end != 0) {
          m_runs.push_back(start << 16 | end);
          start = end = 0;
        }
        skipping = true;
      } else {
        // The first sent cell after skipped ones starts a new range at its own offset.
        if (skipping) start = end = o;
        end += w;
        skipping = false;
      }
      o += w;
    }
    // The last open range is closed here; a row of only skipped cells adds just its marker.
    if (end > start) m_runs.push_back(start << 16 | end);
  }
}

DWORD TAVEX_XR_2D_ENGINE::bbm_size() const {
  // Returns 0 when the tables were never built, as for the merged engine.
  if (m_BBM == nullptr) return 0;
  return m_frame_struct_size != 0 ? m_frame_struct_size * m_NumRows : m_eram_bbm_size;
}

// Each copy returns the bytes written, or 0 without writing when the structure is absent; only in
// that case may dst be null.
DWORD TAVEX_XR_2D_ENGINE::copy_bstruct(BYTE* dst) const {
  if (m_BStruct == nullptr) return 0;
  TAVEX_ASSERT(dst != nullptr);
  std::memcpy(dst, m_BStruct.get(), BSTRUCT_SIZE);
  return BSTRUCT_SIZE;
}

DWORD TAVEX_XR_2D_ENGINE::copy_frame_struct(BYTE* dst) const {
  if (m_FrameStruct == nullptr || m_frame_struct_size == 0) return 0;
  TAVEX_ASSERT(dst != nullptr);
  std::memcpy(dst, m_FrameStruct.get(), m_frame_struct_size);
  return m_frame_struct_size;
}

DWORD TAVEX_XR_2D_ENGINE::copy_bbm(BYTE* dst) const {
  const DWORD size = bbm_size();
  if (size == 0) return 0;
  TAVEX_ASSERT(dst != nullptr);
  std::memcpy(dst, m_BBM.get(), size);
  return size;
}

DWORD TAVEX_XR_2D_ENGINE::setup_size() const {
  if (m_BStruct == nullptr) return 0;
  // The three structures back to back, or 0 without a type table.
  const uint64_t size =
      uint64_t{BSTRUCT_SIZE} + (m_FrameStruct ? m_frame_struct_size : 0) + bbm_size();
  TAVEX_CHECK(size <= 0xFFFFFFFF, "setup_size <= 0xFFFFFFFF");
  return static_cast<DWORD>(size);
}

// ---------------------------------------------------------------------------
// Libraries
// ---------------------------------------------------------------------------

void TAVEX_XR_2D_ENGINE::merge_hash_counts(const TAVEX_XR_2D_ENGINE* other) {
  // Sums another engine's library counts for types 0-3 and ERAM, the only types hash_ip_rows
  // counts.
  TAVEX_ASSERT(other != nullptr);
  for (DWORD t : {0u, 1u, 2u, 3u, XR_IP_TYPE_ERAM}) {
    for (const auto& [hash, count] : other->m_hash_counts[t]) m_hash_counts[t][hash] += count;
  }
}

// Hands out the most frequent CRC of the type and clears its count, so repeated calls yield hashes
// in falling frequency. For example, counts {5: 3, 9: 7, 12: 7} give 9, then 12, then 5, then
// false.
bool TAVEX_XR_2D_ENGINE::extract_next_lib(DWORD ip_type, DWORD& hash) {
  check_ip_type(ip_type);
  auto best = m_hash_counts[ip_type].end();
  for (auto it = m_hash_counts[ip_type].begin(); it != m_hash_counts[ip_type].end(); ++it) {
    // Keys run in ascending order, so of equal counts the smallest hash stays.
    if (best == m_hash_counts[ip_type].end() || it->second > best->second) best = it;
  }
  if (best == m_hash_counts[ip_type].end() || best->second == 0) return false;
  if (debug_on()) debug_line(safe_sprintf("\tFound %d lib instances", best->second));
  hash = best->first;
  best->second = 0;
  return true;
}

// Copies the first uncoded instance of the hash into dst as m_IpHeight slices of the cell's width
// at the aligned stride, leaving the padding bytes of dst as they were. The key carries a zero
// code field, so only such entries match; otherwise the result is false.
bool TAVEX_XR_2D_ENGINE::copy_lib_data(DWORD hash, DWORD ip_type, BYTE* dst) {
  check_ip_type(ip_type);
  const uint64_t key = uint64_t{ip_type} << 32 | hash;
  auto it = std::find(m_FullHashInfo.begin(), m_FullHashInfo.end(), key);
  if (it == m_FullHashInfo.end()) return false;
  const uint64_t pos = static_cast<uint64_t>(it - m_FullHashInfo.begin());
  TAVEX_CHECK(pos < uint64_t{m_NumBlocks} * m_NumRows, "nPos < (m_NumBlocks * m_NumRows)");
  const DWORD r = static_cast<DWORD>(pos / m_NumBlocks);
  const DWORD k = static_cast<DWORD>(pos % m_NumBlocks);
  TAVEX_CHECK(cell_type(k) == ip_type, "cached_ip_info == (DWORD)ip_type");
  TAVEX_ASSERT(dst != nullptr);
  const DWORD w = cell_width(k);
  const DWORD a = aligned_width(ip_type, w);
  const DWORD o = m_cell_offsets[k];
  for (DWORD h = 0; h < m_IpHeight; ++h) {
    const BYTE* p = frame_cells(r * m_IpHeight + h);
    std::memcpy(dst + uint64_t{h} * a, p + o, w);
  }
  return true;
}

// An ERAM library is one slice rounded to 8 bytes; others are the aligned width times the height,
// rounded to 8. For example, 12 bytes at height 40 give 16 × 40 = 640.
DWORD TAVEX_XR_2D_ENGINE::get_lib_size(DWORD ip_type) const {
  check_ip_type(ip_type);
  const uint64_t w = m_s4_widths ? m_ip_s4_sizes[ip_type] : m_ip_sizes[ip_type];
  uint64_t size = 0;
  if (ip_type == XR_IP_TYPE_ERAM) {
    size = round8(w);
  } else {
    const uint64_t width = w * m_width_multiplier;
    TAVEX_CHECK(width <= kMaxRowWidth, "row_width < 0xFFFF");
    size = round8(uint64_t{aligned_width(ip_type, static_cast<DWORD>(width))} * m_IpHeight);
  }
  TAVEX_CHECK(size <= 0xFFFFFFFF, "lib_size <= 0xFFFFFFFF");
  return static_cast<DWORD>(size);
}

// Codes every cell of the type whose entry still matches the library's CRC and whose slices equal
// the library byte for byte; a row's frame pointers are fetched once for all its matching cells.
void TAVEX_XR_2D_ENGINE::mark_lib_instances(DWORD ip_type, DWORD hash, DWORD lib_index,
                                            const BYTE* lib) {
  check_ip_type(ip_type);
  const uint64_t key = uint64_t{ip_type} << 32 | hash;
  DWORD marked = 0;
  std::vector<const BYTE*> row(m_IpHeight);  // the frames of row `cached`
  uint64_t cached = UINT64_MAX;
  // Only whole rows of entries are scanned.
  const uint64_t rows = m_NumBlocks != 0 ? m_FullHashInfo.size() / m_NumBlocks : 0;
  for (uint64_t p0 = 0; p0 < rows * m_NumBlocks; p0 += m_NumBlocks) {
    for (DWORD k : m_type_cells[ip_type]) {
      const uint64_t p = p0 + k;
      if (m_FullHashInfo[p] != key) continue;
      const DWORD r = static_cast<DWORD>(p / m_NumBlocks);
      if (r != cached) {
        for (DWORD h = 0; h < m_IpHeight; ++h) row[h] = frame_cells(r * m_IpHeight + h);
        cached = r;
      }
      const DWORD w = cell_width(k);
      const DWORD a = aligned_width(ip_type, w);
      const DWORD o = m_cell_offsets[k];
      bool equal = true;
      for (DWORD h = 0; h < m_IpHeight && equal; ++h)
        equal = std::memcmp(row[h] + o, lib + uint64_t{h} * a, w) == 0;
      if (!equal) continue;  // a CRC match with other bytes stays a candidate
      // Library codes count up from TAVEX_2D_LIB0 by library index.
      set_code(p, lib_index + TAVEX_2D_LIB0);
      ++marked;
    }
  }
  if (debug_on()) {
    debug_line(safe_sprintf("\t Found %d libs in sector %d %d", marked, m_sector_x, m_sector_y));
  }
}

// ---------------------------------------------------------------------------
// Target prediction
// ---------------------------------------------------------------------------

DWORD TAVEX_XR_2D_ENGINE::run_target_prediction(DWORD ip_type, const BYTE* lib, DWORD lib_size,
                                                DWORD lib_index) {
  // Codes each still uncoded cell of the type whose bytes differ from the library in fewer bytes
  // than the limit over the row's slices, recording it for the XOR pass; returns how many cells
  // were coded.
  if (debug_on()) {
    debug_line(safe_sprintf("Running target prediction on sector x:%d y:%d, IP:%d for lib %d\n",
                            m_sector_x, m_sector_y, ip_type, lib_index));
  }
  check_ip_type(ip_type);
  m_target_cells.clear();
  TAVEX_CHECK(!m_ip_list.empty(), "num_ips > 0");
  // The limit is raised for types 2 and 3; with the default of 80 they get 200 and 120 bytes.
  int64_t limit = cfg_get_int_value("tavex_target_mismatch_limit", 80);
  if (ip_type == 2) limit = limit * 5 / 2;
  if (ip_type == 3) limit = limit * 3 / 2;

  const DWORD cells = static_cast<DWORD>(m_ip_list.size());
  const DWORD frames = frame_count();
  std::vector<uint16_t> mismatches(cells, 0);
  DWORD coded = 0, rows = 0;
  const bool present = has_ip_type(ip_type);
  for (DWORD f = 0; f < frames && present; ++f) {
    const DWORD h = f % m_IpHeight;
    const DWORD r = f / m_IpHeight;
    const BYTE* p = frame_cells(f);
    for (DWORD k : m_type_cells[ip_type]) {
      // A cell at or over the limit is dropped for the rest of the row.
      if (mismatches[k] >= limit) continue;
      const uint64_t idx = uint64_t{r} * m_NumBlocks + k;
      // Only uncoded cells can be chosen, so coded ones need no count.
      if (idx < m_FullHashInfo.size() && code_of(m_FullHashInfo[idx]) != TAVEX_2D_SENT) continue;
      const DWORD w = cell_width(k);
      const BYTE* ref = lib + uint64_t{h} * aligned_width(ip_type, w);
      const BYTE* cell = p + m_cell_offsets[k];
      DWORD diff = 0;
      for (DWORD i = 0; i < w; ++i) diff += cell[i] != ref[i];
      // Saturates at 0xFFFF so the 16-bit counter never wraps.
      mismatches[k] = static_cast<uint16_t>(std::min<DWORD>(0xFFFF, mismatches[k] + diff));
    }
    if (h != m_IpHeight - 1) continue;
    for (DWORD k : m_type_cells[ip_type]) {
      // At the row's last frame, a cell still under the limit and uncoded takes the target code;
      // for example, 150 differing bytes in a type-2 cell stay under 200.
      if (mismatches[k] >= limit) continue;
      const uint64_t idx = uint64_t{r} * m_NumBlocks + k;
      TAVEX_CHECK(idx < m_FullHashInfo.size(), "ip_idx < m_FullHashInfo.size()");
      if (code_of(m_FullHashInfo[idx]) != TAVEX_2D_SENT) continue;
      set_code(idx, TAVEX_2D_TARGET_LIB0 + lib_index);
      // Stores offset << 16 | width per row, which apply_target_prediction unpacks.
      m_target_cells.emplace(r, m_cell_offsets[k] << 16 | cell_width(k));
      ++coded;
      if (debug_on()) {
        debug_line(safe_sprintf("Found target IP at row: %d IP index: %d, num mismatches: %d\n", r,
                                k, static_cast<DWORD>(mismatches[k])));
      }
    }
    // The counts restart for the next row.
    std::fill(mismatches.begin(), mismatches.end(), 0);
    ++rows;
  }
  if (debug_on()) debug_line(safe_sprintf("Found %d target IP", coded));
  // ERAM targets are only coded here, not XORed.
  if (ip_type != XR_IP_TYPE_ERAM) apply_target_prediction(ip_type, lib, lib_size, lib_index, rows);
  return coded;
}

// XORs each recorded cell's slices with the library in place, turning matching bytes to 0; rows is
// the count of completed rows from run_target_prediction.
void TAVEX_XR_2D_ENGINE::apply_target_prediction(DWORD ip_type, const BYTE* lib, DWORD lib_size,
                                                 DWORD lib_index, DWORD rows) {
  check_ip_type(ip_type);
  if (ip_type == XR_IP_TYPE_ERAM) rows = frame_count();
  for (DWORD r = 0; r < rows; ++r) {
    auto [first, last] = m_target_cells.equal_range(r);
    for (auto it = first; it != last; ++it) {
      const DWORD o = it->second >> 16;
      const DWORD w = it->second & 0xFFFF;
      const DWORD a = aligned_width(ip_type, w);
      // lib_size must equal the aligned width times the height exactly, with no rounding to 8
      // bytes.
      TAVEX_CHECK(lib_size == uint64_t{a} * m_IpHeight, "lib_size == (lib_ip_width * m_IpHeight)");
      for (DWORD h = 0; h < m_IpHeight; ++h) {
        BYTE* cell = frame_cells(r * m_IpHeight + h) + o;
        const BYTE* ref = lib + uint64_t{h} * a;
        for (DWORD i = 0; i < w; ++i) cell[i] ^= ref[i];
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Row prediction
// ---------------------------------------------------------------------------

DWORD TAVEX_XR_2D_ENGINE::run_row_prediction(DWORD ip_type, bool sector) {
  // Codes uncoded cells of the type whose bytes of one byte class mostly repeat the frame d
  // earlier, then XORs those bytes with that frame; returns how many cells were coded.
  m_row_cells.clear();
  if (debug_on()) {
    debug_line(safe_sprintf("Running row prediction on sector x:%d y:%d, IP:%d", m_sector_x,
                            m_sector_y, ip_type));
  }
  check_ip_type(ip_type);
  if (!has_ip_type(ip_type)) {
    if (debug_on()) debug_line("Found 0 row IP");
    return 0;
  }
  // sector selects the windows; false treats the frames as one ERAM sequence with distance 1.
  const DWORD d = row_distance(sector, m_yv_mode);
  const DWORD cells = static_cast<DWORD>(m_ip_list.size());
  const DWORD frames = frame_count();
  struct COUNTS {
    uint64_t zero[2] = {};
    uint64_t equal[2] = {};
  };
  std::vector<COUNTS> counts(cells);
  // Scores are percentages, and a class must exceed this limit, 110 by default, to be chosen.
  const int64_t limit =
      cfg_get_int_value("tavex_row_prediction_zero_percentage", 110);
  DWORD coded = 0;

  // 1. Choose the cells, comparing each predicted frame with its reference
  //    as both stand before this pass rewrites anything.
  for (DWORD f = 0; f < frames; ++f) {
    // With sector false, h is the frame index within the whole block.
    const DWORD h = sector ? f % m_IpHeight : f;
    const DWORD r = f / m_IpHeight;
    if (row_predicted(sector, m_yv_mode, h)) {
      const BYTE* cur = frame_cells(f);
      // The reference is an earlier frame; for sector windows it lies in the same row.
      const BYTE* ref = frame_cells(f - d);
      for (DWORD k : m_type_cells[ip_type]) {
        const DWORD w = cell_width(k);
        if (w == 0) continue;
        const uint64_t idx = uint64_t{r} * m_NumBlocks + k;
        TAVEX_CHECK(idx < m_FullHashInfo.size(), "ip_idx < m_FullHashInfo.size()");
        if (code_of(m_FullHashInfo[idx]) != TAVEX_2D_SENT) continue;
        const DWORD o = m_cell_offsets[k];
        for (DWORD i = 0; i < w; ++i) {
          const DWORD c = byte_class(ip_type, i);
          if (c == 0) continue;
          // For each class, this counts the predicted bytes that are zero and the bytes equal to
          // the reference.
          counts[k].zero[c - 1] += cur[o + i] == 0;
          counts[k].equal[c - 1] += cur[o + i] == ref[o + i];
        }
      }
    }
    if (f % m_IpHeight != m_IpHeight - 1) continue;
    for (DWORD k : m_type_cells[ip_type]) {
      const DWORD w = cell_width(k);
      const uint64_t idx = uint64_t{r} * m_NumBlocks + k;
      TAVEX_CHECK(idx < m_FullHashInfo.size(), "ip_idx < m_FullHashInfo.size()");
      const COUNTS c = counts[k];
      counts[k] = COUNTS{};
      // A zero-width cell has no bytes to score.
      if (code_of(m_FullHashInfo[idx]) != TAVEX_2D_SENT || w == 0) continue;
      const uint64_t bits = 8 * uint64_t{w};
      int64_t score[2];
      for (int i = 0; i < 2; ++i) {
        // With zeros present the score is equal × 100 / zeros; with none it is (bits + equal) ×
        // 100 / bits, which is at least 100. For example, class 1 with 50 zeros and 80 equal bytes
        // scores 160, and class 2 with no zeros or equals scores 100.
        score[i] = static_cast<int64_t>(c.zero[i] != 0 ? c.equal[i] * 100 / c.zero[i]
                                                       : (bits + c.equal[i]) * 100 / bits);
      }
      // Either class over the limit codes the cell, taking the higher-scoring class with ties
      // going to class 2; with the numbers above, class 1.
      if (score[0] <= limit && score[1] <= limit) continue;
      const DWORD code = score[1] < score[0] ? TAVEX_2D_ROW_CLASS1 : TAVEX_2D_ROW_CLASS2;
      set_code(idx, code);
      // code - 7 is stored as the byte class that the rewrite XORs.
      m_row_cells.emplace(r, ROW_CELL{m_cell_offsets[k], ip_type, code - 7, w});
      ++coded;
      if (debug_on()) debug_line(safe_sprintf("Found row IP at row: %d IP index: %d\n", r, k));
    }
  }

  // 2. Rewrite: each predicted byte of a chosen cell's class becomes its XOR
  //    with the reference frame's byte as read before this pass. ERAM bytes
  //    are all class 1, so an ERAM cell coded for class 2 keeps its bytes,
  //    as its code tells the decompressor.
  if (!m_row_cells.empty()) {
    // The ring keeps each frame's bytes as they were before rewriting; slot (h - d) % 2d still
    // holds frame h - d when frame h is rewritten.
    const DWORD slots = 2 * d;
    std::vector<BYTE> ring(uint64_t{slots} * m_row_width);
    auto xor_cells = [&](BYTE* frame, const BYTE* ref, DWORD row) {
      auto [first, last] = m_row_cells.equal_range(row);
      for (auto it = first; it != last; ++it) {
        const ROW_CELL& rc = it->second;
        for (DWORD i = 0; i < rc.width; ++i) {
          if (byte_class(rc.ip_type, i) == rc.byte_class)
            frame[rc.offset + i] ^= ref[rc.offset + i];
        }
      }
    };
    if (sector) {
      for (DWORD r = 0; r < m_NumRows && uint64_t{r} * m_IpHeight < frames; ++r) {
        // Rows without a coded cell are left untouched; their references lie within the row, so no
        // later row needs their saved bytes.
        if (m_row_cells.count(r) == 0) continue;
        for (DWORD h = 0; h < m_IpHeight; ++h) {
          BYTE* frame = frame_cells(r * m_IpHeight + h);
          BYTE* slot = ring.data() + uint64_t{h % slots} * m_row_width;
          std::memcpy(slot, frame, m_row_width);
          if (!row_predicted(true, m_yv_mode, h)) continue;
          xor_cells(frame, ring.data() + uint64_t{(h - d) % slots} * m_row_width, r);
        }
      }
    } else {
      for (DWORD r = 0; r < frames; ++r) {
        BYTE* frame = frame_cells(r);
        // ERAM needs two slots: each frame's original bytes are saved before it is XORed with the
        // previous frame's saved bytes.
        std::memcpy(ring.data() + uint64_t{r % 2} * m_row_width, frame, m_row_width);
        if (r > 0) xor_cells(frame, ring.data() + uint64_t{(r - 1) % 2} * m_row_width, r);
      }
    }
  }
  if (debug_on()) debug_line(safe_sprintf("Found %d row IP", coded));
  return coded;
}

// ---------------------------------------------------------------------------
// Combined flow
// ---------------------------------------------------------------------------

DWORD TAVEX_XR_2D_ENGINE::run_combined_prediction(DWORD ip_type, const BYTE* libs, DWORD lib_size,
                                                  DWORD stored) {
  // For each uncoded cell of the type, picks whichever of raw, library 0, library 1, or YV row
  // history of class 1 or 2 leaves the most zero bytes over the row, then writes that encoding
  // into the frames and codes the cell.
  if (debug_on()) {
    debug_line(
        safe_sprintf("Running targeted and row-history prediction on sector x:%d y:%d, IP:%d \n",
                     m_sector_x, m_sector_y, ip_type));
  }
  check_ip_type(ip_type);
  TAVEX_CHECK(!m_ip_list.empty(), "num_ips > 0");
  const DWORD frames = frame_count();
  // Rows are whole; the loop below takes frames / height rows.
  TAVEX_CHECK(frames % m_IpHeight == 0, "num_frames % m_IpHeight == 0");
  if (!has_ip_type(ip_type)) return 0;

  const DWORD H = m_IpHeight;
  std::vector<BYTE*> row(H);
  std::vector<BYTE> candidate;
  DWORD coded = 0;
  for (DWORD r = 0; r < frames / H; ++r) {
    bool read = false;  // the row's frames are read once a cell needs them
    for (DWORD k : m_type_cells[ip_type]) {
      const uint64_t idx = uint64_t{r} * m_NumBlocks + k;
      TAVEX_CHECK(idx < m_FullHashInfo.size(), "ip_idx < m_FullHashInfo.size()");
      // A coded cell keeps its code whatever it would score.
      if (code_of(m_FullHashInfo[idx]) != TAVEX_2D_SENT) continue;
      if (!read) {
        for (DWORD h = 0; h < H; ++h) row[h] = frame_cells(r * H + h);
        read = true;
      }
      const DWORD o = m_cell_offsets[k];
      const DWORD w = cell_width(k);
      const DWORD a = aligned_width(ip_type, w);
      // Zero bytes of each candidate: raw, library 0, library 1, row history
      // of class 1, of class 2.
      uint64_t zeros[5] = {};
      for (DWORD h = 0; h < H; ++h) {
        const BYTE* cell = row[h] + o;
        // stored is the number of libraries libs holds, each lib_size bytes long with slices at
        // the aligned stride.
        const BYTE* lib0 = stored >= 1 ? libs + uint64_t{h} * a : nullptr;
        const BYTE* lib1 = stored >= 2 ? libs + lib_size + uint64_t{h} * a : nullptr;
        // YV history applies to frames 26 on, comparing with the frame 18 earlier in the same row.
        const bool history = m_yv_mode && row_predicted(true, true, h);
        const BYTE* ref = history ? row[h - kYvDistance] + o : nullptr;
        for (DWORD i = 0; i < w; ++i) {
          const BYTE v = cell[i];
          zeros[0] += v == 0;
          if (lib0) zeros[1] += v == lib0[i];
          if (lib1) zeros[2] += v == lib1[i];
          if (m_yv_mode) {
            const DWORD c = byte_class(ip_type, i);
            const bool same = ref != nullptr && v == ref[i];
            // A history candidate XORs only bytes of its class in predicted frames; every other
            // byte stays raw and counts when it is 0.
            zeros[3] += c == 1 && ref != nullptr ? same : v == 0;
            zeros[4] += c == 2 && ref != nullptr ? same : v == 0;
          }
        }
      }
      // Raw wins unless a candidate has strictly more zeros; among tied candidates the earlier one
      // in the list wins: library 0, library 1, class 1, class 2.
      DWORD choice = TAVEX_2D_SENT;
      uint64_t best = zeros[0];
      const std::pair<DWORD, int> order[] = {{TAVEX_2D_TARGET_LIB0, 1},
                                             {TAVEX_2D_TARGET_LIB1, 2},
                                             {TAVEX_2D_ROW_CLASS1, 3},
                                             {TAVEX_2D_ROW_CLASS2, 4}};
      for (const auto& [code, z] : order) {
        // Libraries count only when stored, and row history only in YV mode.
        const bool available = z == 1 ? stored >= 1 : z == 2 ? stored >= 2 : m_yv_mode;
        if (available && zeros[z] > best) {
          choice = code;
          best = zeros[z];
        }
      }
      if (choice == TAVEX_2D_SENT) continue;

      // The chosen candidate, built from the row as read, then written back.
      candidate.resize(uint64_t{H} * w);
      // Writing frame h in place first would make frame h + 18 compare against already rewritten
      // bytes, so the whole candidate is built before any write.
      for (DWORD h = 0; h < H; ++h) {
        const BYTE* cell = row[h] + o;
        BYTE* out = candidate.data() + uint64_t{h} * w;
        for (DWORD i = 0; i < w; ++i) {
          BYTE v = cell[i];
          if (choice == TAVEX_2D_TARGET_LIB0) v ^= libs[uint64_t{h} * a + i];
          if (choice == TAVEX_2D_TARGET_LIB1) v ^= libs[lib_size + uint64_t{h} * a + i];
          if ((choice == TAVEX_2D_ROW_CLASS1 || choice == TAVEX_2D_ROW_CLASS2) &&
              row_predicted(true, true, h) && byte_class(ip_type, i) == choice - 7) {
            v ^= row[h - kYvDistance][o + i];
          }
          out[i] = v;
        }
      }
      // Only the cell's own w bytes of each frame are written back.
      for (DWORD h = 0; h < H; ++h) std::memcpy(row[h] + o, candidate.data() + uint64_t{h} * w, w);
      set_code(idx, choice);
      ++coded;
    }
  }
  return coded;
}
