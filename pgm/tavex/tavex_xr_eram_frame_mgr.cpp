#include "tavex_xr_eram_frame_mgr.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_frame.h"
#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"

namespace {

constexpr DWORD kCntWriteOp = 4;
constexpr DWORD kCntWriteOpLastColumn = 6;
constexpr DWORD kCntOffset = 0x26000;
// The last column block of a row group ends in this many zero bytes per
// column block, when the frames carry headers.
constexpr DWORD kTrailingBytesPerColumn = 40;
// In YV mode the ERAM address of column block 0 is 2.
constexpr DWORD kYvAddressBase = 2;
constexpr const char* kEramHeader = "ERAM_HEADER";

void debug_line(const std::string& text) { gen_debug_print(2, "%s", text.c_str()); }

}  // namespace

struct TAVEX_XR_ERAM_FRAME_MGR::LAYOUT {
  bool headers = false;
  bool yv = false;
  DWORD x = 0;
  DWORD y = 0;
};

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

TAVEX_XR_ERAM_FRAME_MGR::TAVEX_XR_ERAM_FRAME_MGR() = default;

TAVEX_XR_ERAM_FRAME_MGR::~TAVEX_XR_ERAM_FRAME_MGR() = default;

void TAVEX_XR_ERAM_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_ERAM_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_ERAM_FRAME_MGR::get_number_of_potential_frames() { return m_num_frames; }

void TAVEX_XR_ERAM_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_ERAM_FRAME_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

bool TAVEX_XR_ERAM_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");

  // 1. The image's shape and the blocks it is cut into.
  m_rows = config->get_param_value(NPCF_PARAMETER_ERAM_ROW_COUNT, 0);
  TAVEX_ASSERT(m_rows > 0);
  m_cols = config->get_param_value(NPCF_PARAMETER_ERAM_COL_COUNT, 0);
  TAVEX_ASSERT(m_cols > 0);
  m_rows_per_block = config->get_param_value(NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK, 0);
  TAVEX_ASSERT(m_rows_per_block > 0);
  m_cols_per_block = config->get_param_value(NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, 0);
  TAVEX_ASSERT(m_cols_per_block > 0);
  // Each data row fills cols_per_block / 8 whole bytes; other widths would
  // make rows overlap.
  TAVEX_ASSERT(m_cols_per_block % 8 == 0);
  // The image size is handed over in 32 bits.
  TAVEX_CHECK(uint64_t{m_rows} * m_cols <= 0xFFFFFFFFu, "m_rows * m_cols <= 0xFFFFFFFF");

  // 2. Spare rows and the frame count; columns and rows that do not fill a
  // whole block are left out.
  m_spare_rows = NPCF_MANAGER::get_total_spare_rows(config->get_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS));
  TAVEX_CHECK(m_spare_rows <= m_rows, "m_spare_rows <= m_rows");
  const uint64_t frames =
      uint64_t{(m_rows - m_spare_rows) / m_rows_per_block} * (m_cols / m_cols_per_block);
  m_num_frames = static_cast<DWORD>(frames);  // at most rows x columns

  // 3. The spare ranges, by first row. An argument without values (as one of
  // width 0) or of a single column holds no ranges; its total is 0 too.
  const DWORD arg_size = m_block->get_arg_size("ERAM_SPARE_ROWS");
  const DWORD arg_width = arg_size != 0 ? m_block->get_arg_width("ERAM_SPARE_ROWS") : 0;
  if (arg_width >= 2) {
    const DWORD ranges = arg_size / arg_width;
    for (DWORD i = 0; i < ranges; ++i) {
      m_spare_map[m_block->get_arg_value("ERAM_SPARE_ROWS", i, 0)] =
          m_block->get_arg_value("ERAM_SPARE_ROWS", i, 1);
    }
  }

  // 4. Header blocks of this (sector) generator; all three are needed even
  // when the frames go without headers.
  TAVEX_GEN* gen = m_block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  m_eram_hdr_blk = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block(kEramHeader, false));
  m_cnoc_blk = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block("CNOC_HEADER", false));
  m_cnt_blk = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block("CNT_HEADER", false));
  TAVEX_CHECK(m_eram_hdr_blk != nullptr && m_cnt_blk != nullptr && m_cnoc_blk != nullptr,
              "m_eram_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL");

  // 5. Sizes.
  m_cnoc_size = m_cnoc_blk->get_block_size();
  m_cnt_size = m_cnt_blk->get_block_size();
  m_eram_hdr_size = m_eram_hdr_blk->get_block_size();
  const uint64_t header = uint64_t{m_cnoc_size} + m_cnt_size + m_eram_hdr_size;
  TAVEX_CHECK(header <= 0xFFFFFFFFu, "m_header_size <= 0xFFFFFFFF");
  m_header_size = static_cast<DWORD>(header);
  const uint64_t block_bytes = (uint64_t{m_rows_per_block} * m_cols_per_block + 7) / 8;
  TAVEX_CHECK(block_bytes <= 0xFFFFFFFFu, "m_block_bytes <= 0xFFFFFFFF");
  m_block_bytes = static_cast<DWORD>(block_bytes);
  return true;
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

void TAVEX_XR_ERAM_FRAME_MGR::check_user_data_size(TAVEX_DBLOCK* block) const {
  const DWORD user_size = block->get_user_data_size(TAVEX_BLOCK_DATA_ERAM);
  const DWORD pcf_size = m_cols * m_rows;  // fits: checked by init
  if (user_size != 0 && user_size != pcf_size) {
    TAVEX_FATAL(safe_sprintf("Mismatch in user data size:user_eram_size %d != %d: eram_pcf_size",
                             user_size, pcf_size));
  }
}

bool TAVEX_XR_ERAM_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  check_user_data_size(block);
  block->clear_frames();

  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  DWORD first = 0, last = 0;
  tavex_frame_range(*param, NPCF_BLOCK_ERAM, m_num_frames, m_frame_count_override, first, last);

  const bool result = partial_process(block, config, first, last);
  const DWORD frames = block->get_number_of_frames();
  debug_line(safe_sprintf("Generated %d frames", frames));

  if ((param->xr_2d_compression & TAVEX_ERAM_2D_COMP_CHECK_BIT) != 0 && frames != 0 &&
      block->get_2d_engine() == nullptr) {
    block->set_2d_engine(new TAVEX_XR_2D_ENGINE(block, false));
  }
  return result;
}

DWORD TAVEX_XR_ERAM_FRAME_MGR::row_base(DWORD rg, bool yv) const {
  const uint64_t group_start = uint64_t{rg} * m_rows_per_block;
  uint64_t base = group_start + m_spare_rows;  // the spare rows lie below the data rows
  if (yv) {
    // A spare range that starts where a row group would start moves that
    // group and every later one past it. Walked from group 0 each time, so
    // any frame range yields the rows of one full run.
    uint64_t offset = 0;
    for (uint64_t g = 0; g <= rg; ++g) {
      // Adjacent spare ranges are skipped as one, so that every column block
      // of the group gets the same rows and no spare row carries data.
      for (;;) {
        const uint64_t h = g * m_rows_per_block + offset;
        if (h > 0xFFFFFFFFu) break;
        auto it = m_spare_map.find(static_cast<DWORD>(h));
        if (it == m_spare_map.end()) break;
        // The device data refuse a reversed range (its total is read in
        // init), so each step moves past the range and the walk ends.
        offset += it->second - h + 1;
      }
    }
    base = group_start + offset;
  }
  TAVEX_CHECK(base + m_rows_per_block <= m_rows, "base + m_rows_per_block <= m_rows");
  return static_cast<DWORD>(base);
}

bool TAVEX_XR_ERAM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                              DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // Hosts reach this directly too, so the size check is repeated here.
  check_user_data_size(block);
  const BYTE* user = block->get_user_data(TAVEX_BLOCK_DATA_ERAM);
  // An image declared as 0 bits holds nothing that may be read.
  if (user == nullptr || block->get_user_data_size(TAVEX_BLOCK_DATA_ERAM) == 0) return true;
  if (last >= m_num_frames) return false;

  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  LAYOUT layout;
  layout.headers = param->no_frame_headers == 0;
  layout.yv = param->yv_mode == 1;
  if (layout.headers) {
    const TAVEX_MBLOCK* mblock = gen->mblock();
    TAVEX_CHECK(mblock != nullptr, "mblock != NULL");
    layout.x = mblock->m_x;
    layout.y = mblock->m_y;
  }
  // The frames of one row group share its rows.
  const DWORD columns = m_cols / m_cols_per_block;  // > 0: there are frames
  DWORD rg = TAVEX_INVALID_DWORD, base = 0;
  for (DWORD a = first; a <= last; ++a) {
    if (a / columns != rg) {
      rg = a / columns;
      base = row_base(rg, layout.yv);
    }
    block->add_frame(build_frame(user, a, base, layout));
  }
  return true;
}

TAVEX_FRAME* TAVEX_XR_ERAM_FRAME_MGR::build_frame(const BYTE* user, DWORD a, DWORD base,
                                                   const LAYOUT& layout) {
  // Frames run column block fastest.
  const DWORD columns = m_cols / m_cols_per_block;  // > 0: a lies below the frame count
  const DWORD cb = a % columns;
  const bool last_column = cb == columns - 1;

  uint64_t size = m_block_bytes;
  if (layout.headers) {
    size += m_header_size;
    if (last_column) size += uint64_t{kTrailingBytesPerColumn} * columns;
  }
  TAVEX_CHECK(size <= 0xFFFFFFFFu, "segment_size <= 0xFFFFFFFF");
  const DWORD segment_size = static_cast<DWORD>(size);

  auto frame = std::make_unique<TAVEX_FRAME>();
  auto segment = std::make_unique<TAVEX_FRAME_SEGMENT>(TAVEX_SEGMENT_CORE, segment_size, true);
  BYTE* data = segment->data();
  frame->add_segment(segment.release());

  if (layout.headers) write_headers(data, segment_size, cb, columns, layout);

  // The block's rows from its top row down to its base row, each in whole bytes.
  const DWORD row_bytes = m_cols_per_block / 8;
  const uint64_t start = layout.headers ? m_header_size : 0;
  for (DWORD i = 0; i < m_rows_per_block; ++i) {
    const uint64_t row = uint64_t{base} + m_rows_per_block - 1 - i;
    copy_bits64(user, row * m_cols + uint64_t{cb} * m_cols_per_block, data,
                8 * (start + uint64_t{i} * row_bytes), m_cols_per_block, true);
  }
  return frame.release();
}

void TAVEX_XR_ERAM_FRAME_MGR::write_eram_field(const char* field, DWORD value,
                                               const char* width_check) {
  const DWORD width = m_eram_hdr_blk->get_option_size(field, kEramHeader);
  if (width == 0) TAVEX_FATAL(width_check);
  // The value's low `width` bits; a field wider than 32 bits gets zeros above.
  std::vector<BYTE> bytes(std::max<uint64_t>(4, (uint64_t{width} + 7) / 8), 0);
  write_u32_le(value, bytes.data());
  const TAVEX_ERROR_CODE code =
      m_eram_hdr_blk->write_option_bits(field, kEramHeader, bytes.data(), width, nullptr);
  TAVEX_CHECK(code == TAVEX_NO_ERROR, "write_option_bits == TAVEX_NO_ERROR");
}

void TAVEX_XR_ERAM_FRAME_MGR::write_headers(BYTE* segment, DWORD segment_size, DWORD cb,
                                            DWORD columns, const LAYOUT& layout) {
  // The CNOC length counts every word of the frame, trailing zeros included.
  write_cnoc_header(m_cnoc_blk, 0, segment_size / 4, 0, layout.x, layout.y, segment);
  write_cnt_header(m_cnt_blk, cb == columns - 1 ? kCntWriteOpLastColumn : kCntWriteOp, 0, 0,
                   kCntOffset, 0, segment + m_cnoc_size);
  // The two fields go into the header block's own image, which keeps them
  // (and its other fields) for whoever reads the block later.
  write_eram_field("ERAM_HDR_ADDR", layout.yv ? cb + kYvAddressBase : cb, "eram_addr_size > 0");
  write_eram_field("ERAM_HDR_SIZE", m_rows_per_block, "eram_blk_size > 0");
  m_eram_hdr_blk->read_block_data(segment + m_cnoc_size + m_cnt_size);
}

// ---------------------------------------------------------------------------
// 2D engine registration
// ---------------------------------------------------------------------------

void TAVEX_XR_ERAM_FRAME_MGR::register_2d_engine(TAVEX_DBLOCK* block) {
  TAVEX_EBLOCK* eblock = tavex_2d_engine_array(block);
  if (eblock == nullptr) return;
  TAVEX_GEN* egen = eblock->gen();
  TAVEX_CHECK(egen != nullptr, "egen != NULL");
  egen->register_2d_engine(block->get_2d_engine());
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

void TAVEX_XR_ERAM_FRAME_MGR::dump_expected_data(const std::string& path) {
  TAVEX_ASSERT(!path.empty());
  TAVEX_DBLOCK* parent_block = m_block;
  TAVEX_ASSERT(parent_block != NULL);
  const BYTE* user = parent_block->get_user_data(TAVEX_BLOCK_DATA_ERAM);
  if (user == nullptr || parent_block->get_user_data_size(TAVEX_BLOCK_DATA_ERAM) == 0) return;
  // The image is read row by row below; it must be the size the rows need.
  check_user_data_size(parent_block);

  corvane_ofstream out;
  if (!open_golden_image(out, path)) return;
  // Every row, spare rows included, reversed; no bit swaps.
  dump_rows_reversed(out, user, m_rows, m_cols, nullptr);
  out.close();
}
