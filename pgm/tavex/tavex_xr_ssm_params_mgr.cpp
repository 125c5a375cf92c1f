#include "tavex_xr_ssm_params_mgr.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_mgr_param.h"

// The timer words depend on every step being rounded to single precision, as
// the device computes them; an optimiser that may reassociate or replace the
// division by a reciprocal gives other words.
#if defined(__FAST_MATH__)
#error "tavex_xr_ssm_params_mgr needs strict floating point: build without -ffast-math or -Ofast"
#endif

namespace {

// The record, counted from its timer word; the full record has the three
// REGSCAN words in front of it.
constexpr DWORD kRegscanBytes = 12;
constexpr DWORD kTimerWord = 0;
constexpr DWORD kCramWord = 4;
constexpr DWORD kEramWord = 8;
constexpr DWORD kChainWord = 12;
constexpr DWORD kClockWord = 16;
constexpr DWORD kMlabOffsets = 20;
constexpr DWORD kMlabAreaBytes = 40;
constexpr DWORD kClockMasks = 60;
constexpr DWORD kClockMaskBytes = 32;
constexpr DWORD kMlabSlots = 20;
constexpr DWORD kSmallMlabSlots = 10;
constexpr DWORD kMlabIpType = 0;

// Sectors with a CNOC x below this come first; the two halves of a split
// block serve the sectors below it and those from it on.
constexpr DWORD kColumnSplit = 32;
constexpr DWORD kAllColumnsEnd = 0xFFFF;
constexpr DWORD kNoSector = 63;

// Timer rates of the plain and the advanced-S4 clocks, per 10^6 counts.
constexpr float kPlainW = 133.0f;
constexpr float kPlainX = 200.0f;
constexpr float kAdvancedW = 200.0f;
constexpr float kAdvancedX = 250.0f;
constexpr float kMillion = 1.0e6f;
constexpr float kTimerMargin = 3.0f;

// Element frames: 16 bytes per IO element, 4 per UIB element; the first IO
// frame without header space holds 1.
constexpr DWORD kIoFrameBytes = 16;
constexpr DWORD kUibFrameBytes = 4;
constexpr DWORD kIoFirstWord = 1;

constexpr const char* kSizeMismatch =
    "Mismatch in lsm param size: m_lsm_blk_param_size (%d bytes) != fw_lsm_param_size (%d bytes)";

bool is_ten_slot_device(DWORD device_type) {
  return device_type == NPCF_DEVICE_XR_MINICHIP || device_type == NPCF_DEVICE_XR_MINIMINICHIP ||
         device_type == NPCF_DEVICE_XR5;
}

DWORD device_type_of(TAVEX_GEN* gen) {
  NPCF_INFO* info = gen->get_device_pcf_info();
  NPCF_DEVICE_INFO* device = info != nullptr ? info->get_device_info() : nullptr;
  TAVEX_CHECK(device != nullptr, "device_pcf != NULL");
  return device->get_caller_device_type();
}

// The rows of a device argument, read only inside its rows and width.
class ARG_TABLE {
 public:
  ARG_TABLE(const TAVEX_BLOCK_CONFIG* config, NPCF_ARGUMENT_TYPE type, const char* name)
      : m_arg(config->get_arg(type)), m_name(name) {
    m_rows = NPCF_MANAGER::get_uint_arg_list(m_arg, m_width);
  }
  bool exists() const { return m_arg != nullptr; }
  DWORD width() const { return m_width; }
  uint64_t rows() const { return m_rows.size(); }
  DWORD at(uint64_t row, uint64_t column) const {
    if (row >= m_rows.size() || column >= m_width) {
      TAVEX_FATAL(safe_sprintf("%s has no value at row %d, column %d: it has %d rows of %d values",
                               m_name, row, column, m_rows.size(), m_width));
    }
    return m_rows[row][column];
  }

 private:
  NPCF_ARG* m_arg;
  const char* m_name;
  DWORD m_width = 0;
  std::vector<const DWORD*> m_rows;
};

// a × rate / 10^6 with each step rounded to single precision.
float scaled(DWORD a, float rate) {
  const float count = static_cast<float>(a);
  const float product = count * rate;
  const float quotient = product / kMillion;
  return quotient;
}

// The two timer limits of the array: ceil(F × rate / 10^6) + 3.
DWORD timer_limit(DWORD f, float rate) {
  const float limit = std::ceil(scaled(f, rate)) + kTimerMargin;
  return static_cast<DWORD>(limit);
}

// nearest(a × rate / 10^6), halves away from zero.
DWORD timer_count(DWORD a, float rate) { return static_cast<DWORD>(std::round(scaled(a, rate))); }

// A data block of the sector's generator, or null.
TAVEX_DBLOCK* sector_block(TAVEX_IGEN* sgen, const char* name) {
  return dynamic_cast<TAVEX_DBLOCK*>(sgen->get_block(name, false));
}

const TAVEX_BLOCK_CONFIG& config_of(TAVEX_DBLOCK* block) {
  TAVEX_CHECK(block->block_config() != nullptr, "config != NULL");
  return *block->block_config();
}

// The array block `name` of the generator and its grid of elements, both
// counts non-zero.
struct ARRAY_GRID {
  ARRAY_GRID(TAVEX_GEN* gen, const char* name)
      : array(dynamic_cast<TAVEX_EBLOCK*>(gen->get_block(name, false))) {
    TAVEX_CHECK(array != nullptr, "blk != NULL");
    config = array->block_config();
    TAVEX_CHECK(config != nullptr, "config != NULL");
    columns = config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);
    rows = config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 1);
    TAVEX_CHECK(columns > 0 && rows > 0, "xSectors > 0 && ySectors > 0");
  }
  TAVEX_EBLOCK* array;
  const TAVEX_BLOCK_CONFIG* config = nullptr;
  uint64_t columns = 0;
  uint64_t rows = 0;
};

// Where a record stands in the block: sectors below column 32 in scan order,
// then the others row by row, each row in reverse scan order.
class RECORD_ORDER {
 public:
  explicit RECORD_ORDER(bool scan_order) : m_scan_order(scan_order) {}

  // How many frames made so far go after the next record of row `row`.
  DWORD after(DWORD cnoc_x, uint64_t row) {
    if (m_scan_order) return 0;
    if (row != m_row) {
      m_row = row;
      m_in_row = 0;
    }
    return cnoc_x < kColumnSplit ? m_high : m_in_row;
  }
  void placed(DWORD cnoc_x) {
    if (m_scan_order || cnoc_x < kColumnSplit) return;
    ++m_high;
    ++m_in_row;
  }

 private:
  bool m_scan_order;
  uint64_t m_row = 0;
  DWORD m_high = 0;    // records from column 32 on, all rows so far
  DWORD m_in_row = 0;  // the same, of the current row
};

// The clock-network mask bytes of a sector whose clock chain has s bits:
// the run of segments that adds up to s, encoded from its last segment back.
void clock_masks(const TAVEX_BLOCK_CONFIG& bbus, DWORD s, BYTE (&masks)[kClockMaskBytes]) {
  const ARG_TABLE segments(&bbus, NPCF_ARGUMENT_CLK_NTW_SEGMENTS, "CLK_NTW_SEGMENTS");
  TAVEX_CHECK(segments.width() > 0, "arg_width > 0");
  TAVEX_CHECK(segments.rows() > 0, "arg_size > 0");
  const std::vector<DWORD> variants = bbus.get_param_size(NPCF_PARAMETER_CLK_NTW_VARIANTS) > 0
                                          ? bbus.param_value_list(NPCF_PARAMETER_CLK_NTW_VARIANTS)
                                          : std::vector<DWORD>();
  TAVEX_CHECK(!variants.empty(), "num_variants > 0");

  // Search: sums restart at each variant's first row; sums in 64 bits so
  // that no row count wraps them onto s.
  uint64_t sum = 0;
  size_t v = 0;
  uint64_t size = variants[0];
  uint64_t first = 0;
  uint64_t last = segments.rows();
  for (uint64_t r = 0; r < segments.rows(); ++r) {
    sum += segments.at(r, 0);
    if (sum == s) {
      last = r;
      break;
    }
    if (sum >= size) {
      if (v + 1 < variants.size()) size = variants[++v];
      sum = 0;
      first = r + 1;
    }
  }
  if (last == segments.rows()) TAVEX_FATAL(safe_sprintf("Clock network size %d not found!", s));
  if (s == 0) return;

  // Encoding, walking back over the run: one byte for a length that is a
  // whole number of 32-bit units or below 32, else two bytes while both fit.
  uint64_t acc = 0;
  DWORD q = 0;
  for (uint64_t r = last + 1; r-- > first && q < kClockMaskBytes && acc < s;) {
    const DWORD length = segments.at(r, 0);
    const BYTE cls = static_cast<BYTE>(segments.at(r, 2) << 6);
    if (length % 32 == 0 || length < 32) {
      masks[q++] =
          static_cast<BYTE>(cls | (length >= 32 ? 0x20 : 0) | (length < 32 ? length : length / 32));
    } else if (q + 2 <= kClockMaskBytes) {
      if (length < 256) {
        masks[q++] = cls;
        masks[q++] = static_cast<BYTE>(length);
      } else {
        masks[q++] = static_cast<BYTE>(cls | 0x20 | length / 32);
        masks[q++] = static_cast<BYTE>(cls | length % 32);
      }
    }
    acc += length;
  }
}

}  // namespace

TAVEX_XR_SSM_PARAMS_MGR::TAVEX_XR_SSM_PARAMS_MGR() = default;

TAVEX_XR_SSM_PARAMS_MGR::~TAVEX_XR_SSM_PARAMS_MGR() = default;

void TAVEX_XR_SSM_PARAMS_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_SSM_PARAMS_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_SSM_PARAMS_MGR::get_number_of_potential_frames() { return m_num_frames; }

void TAVEX_XR_SSM_PARAMS_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_SSM_PARAMS_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

void TAVEX_XR_SSM_PARAMS_MGR::dump_expected_data(const std::string& path) {}

bool TAVEX_XR_SSM_PARAMS_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_CHECK(m_block->block_config() != nullptr, "config != NULL");
  TAVEX_GEN* gen = tavex_header_generator(m_block, TAVEX_HEADER_SOURCE::OWN_GENERATOR);
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  m_headers.find(gen);
  m_headers.read_sizes();  // both blocks must be there
  m_lsm_blk_param_size = is_ten_slot_device(device_type_of(gen)) ? TAVEX_LSM_SMALL_RECORD_BYTES
                                                                 : TAVEX_LSM_RECORD_BYTES;
  m_first_column = 0;
  m_end_column = kAllColumnsEnd;
  const FRAME_INFO* info = m_block->frame_info();
  const DWORD header_words = info != nullptr ? info->header_words : 0;
  if (header_words == 1) m_end_column = kColumnSplit;
  if (header_words == 2) m_first_column = kColumnSplit;
  return true;
}

bool TAVEX_XR_SSM_PARAMS_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  if (m_lsm_blk_param_size != 0 && m_lsm_blk_param_size != TAVEX_LSM_RECORD_BYTES) {
    TAVEX_FATAL(safe_sprintf(kSizeMismatch, m_lsm_blk_param_size, TAVEX_LSM_RECORD_BYTES));
  }
  block->clear_frames();
  return partial_process(block, config, 0, 0);
}

uint64_t TAVEX_XR_SSM_PARAMS_MGR::header_space(const TAVEX_MGR_PARAM& param) const {
  if (param.no_frame_headers != 0) return 0;
  // Only a manager that never ran init lacks them: its frames would come
  // out without their header space.
  TAVEX_CHECK(m_headers.cnt != nullptr && m_headers.cnoc != nullptr,
              "m_cnt_blk != NULL && m_cnoc_blk != NULL");
  return m_headers.size();
}

bool TAVEX_XR_SSM_PARAMS_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                              DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM& param = *gen->get_mgr_param();
  const DWORD fw_type = param.fw_type;
  TAVEX_CHECK(fw_type < TAVEX_XR_FW_TYPE_MAX, "fw_type >= 0 && fw_type < TAVEX_XR_FW_TYPE_MAX");
  m_num_frames = 0;
  const DWORD before = block->get_number_of_frames();
  if (fw_type == TAVEX_XR_SSM_FW) {
    build_records(block, gen, param);
  } else if (fw_type == TAVEX_XR_IO_FW || fw_type == TAVEX_XR_UIB_FW) {
    build_element_frames(block, gen, param);
  }
  m_num_frames = block->get_number_of_frames() - before;
  return true;
}

void TAVEX_XR_SSM_PARAMS_MGR::build_element_frames(TAVEX_DBLOCK* block, TAVEX_GEN* gen,
                                                   const TAVEX_MGR_PARAM& param) {
  const bool io = param.fw_type == TAVEX_XR_IO_FW;
  const ARRAY_GRID grid(gen, io ? "IO_ARRAY" : "UIB_ARRAY");
  // One frame per element: the grid must be as real as its elements.
  const uint64_t elements = grid.columns * grid.rows;
  TAVEX_CHECK(elements <= grid.array->sector_count(),
              safe_sprintf("ARRAY_COUNT of %d x %d elements, but the array holds %d", grid.columns,
                           grid.rows, grid.array->sector_count()));
  const uint64_t h = header_space(param);
  const uint64_t bytes = h + (io ? kIoFrameBytes : kUibFrameBytes);
  for (uint64_t e = 0; e < elements; ++e) {
    TAVEX_CORE_FRAME frame(bytes);
    if (io && h == 0 && e == 0) frame.put_u32(0, kIoFirstWord);
    frame.append_to(block);
  }
}

void TAVEX_XR_SSM_PARAMS_MGR::build_records(TAVEX_DBLOCK* block, TAVEX_GEN* gen,
                                            const TAVEX_MGR_PARAM& param) {
  // A manager made without init has no record size: refuse it rather than
  // write a record into a segment sized for none.
  if (m_lsm_blk_param_size == 0) {
    TAVEX_FATAL(safe_sprintf(kSizeMismatch, m_lsm_blk_param_size, TAVEX_LSM_RECORD_BYTES));
  }
  const bool ten_slots = is_ten_slot_device(device_type_of(gen));
  const ARRAY_GRID grid(gen, "SECTOR_ARRAY");
  const TAVEX_BLOCK_CONFIG& config = *grid.config;
  const uint64_t xs = grid.columns;
  const uint64_t ys = grid.rows;
  const ARG_TABLE cnoc(&config, NPCF_ARGUMENT_CNOC_ADDRESSES, "CNOC_ADDRESSES");
  const ARG_TABLE chains(&config, NPCF_ARGUMENT_BBUS_CHAIN_SIZES, "BBUS_CHAIN_SIZES");

  // 2-3. The array's timer limits, from the largest timer value of all
  // sectors (every sector's row must be there).
  DWORD f = 0;
  for (uint64_t k = 0; k < xs * ys; ++k) f = std::max(f, cnoc.at(k, 3));
  const bool advanced = param.advanced_s4 != 0;
  const float w = advanced ? kAdvancedW : kPlainW;
  const float x_rate = advanced ? kAdvancedX : kPlainX;
  const DWORD t1 = timer_limit(f, w);
  const DWORD t2 = timer_limit(f, x_rate);

  // 4-5. One record per sector served.
  const DWORD slots = ten_slots ? kSmallMlabSlots : kMlabSlots;
  gen_debug_print(2, "%s", "LSM Properties:\n");
  const uint64_t h = header_space(param);
  RECORD_ORDER order(param.yv_mode == 1);
  for (uint64_t i = 0; i < ys; ++i) {
    for (uint64_t j = 0; j < xs; ++j) {
      const uint64_t k = i * xs + j;
      const DWORD x = cnoc.at(k, 0);
      const DWORD y = cnoc.at(k, 1);
      if ((x == kNoSector && y == kNoSector) || x < m_first_column || x >= m_end_column) continue;

      TAVEX_CORE_FRAME frame(h + m_lsm_blk_param_size);
      TAVEX_IMBLOCK* mblock =
          gen->get_meta_block("SECTOR_ARRAY", static_cast<DWORD>(j), static_cast<DWORD>(i));
      TAVEX_CHECK(mblock != nullptr, "mBlk != NULL");
      TAVEX_IGEN* sgen = mblock->get_generator();
      TAVEX_CHECK(sgen != nullptr, "sgen != NULL");

      // The REGSCAN words, except on the ten-slot devices.
      uint64_t at = h;
      DWORD regscan_words[3] = {};
      if (!ten_slots) {
        TAVEX_DBLOCK* regscan = sector_block(sgen, "REGSCAN");
        TAVEX_CHECK(regscan != nullptr, "regscan_blk != NULL");
        const TAVEX_BLOCK_CONFIG& rc = config_of(regscan);
        regscan_words[0] = rc.get_param_value(NPCF_PARAMETER_RET_PATH_SEL, 0);
        regscan_words[1] = rc.get_param_value(NPCF_PARAMETER_CNTR_SEL, 0);
        regscan_words[2] = rc.get_param_value(NPCF_PARAMETER_CNTR_SEL, 1);
        for (DWORD n = 0; n < 3; ++n) frame.put_u32(at + 4 * n, regscan_words[n]);
        at += kRegscanBytes;
      }

      // Timer delta and sector type; every part is OR'ed in unmasked.
      const DWORD a = cnoc.at(k, 3);
      const DWORD dt1 = t1 - timer_count(a, w);
      const DWORD dt2 = t2 - timer_count(a, x_rate);
      const DWORD type = config.get_param_value(NPCF_PARAMETER_ARRAY_TYPE, static_cast<DWORD>(k));
      const DWORD timer = dt1 | dt2 << 8 | type << 16 | static_cast<DWORD>(k) << 24;
      frame.put_u32(at + kTimerWord, timer);

      TAVEX_DBLOCK* cram = sector_block(sgen, "CRAM");
      TAVEX_CHECK(cram != nullptr, "cram_blk != NULL");
      const TAVEX_BLOCK_CONFIG& cc = config_of(cram);
      const DWORD dr0_words = cc.get_param_value(NPCF_PARAMETER_DRAS, 0) / 32;
      const DWORD dr1_words = cc.get_param_value(NPCF_PARAMETER_DRAS, 1) / 32;
      frame.put_u32(at + kCramWord, dr0_words | dr1_words << 16);

      TAVEX_DBLOCK* eram = sector_block(sgen, "ERAM");
      TAVEX_CHECK(eram != nullptr, "eramblk != NULL");
      const TAVEX_BLOCK_CONFIG& ec = config_of(eram);
      const DWORD per_col = ec.get_param_value(NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, 0);
      TAVEX_CHECK(per_col > 0, "eram_bits_per_col > 0");
      const DWORD dr0_cols = ec.get_param_value(NPCF_PARAMETER_DRAS_ERAM, 0) / per_col;
      const DWORD dr1_cols = ec.get_param_value(NPCF_PARAMETER_DRAS_ERAM, 1) / per_col;
      frame.put_u32(at + kEramWord, dr0_cols | dr1_cols << 16);

      const DWORD clock_len = chains.at(k, 0);
      const DWORD pwrup_len = chains.at(k, 1);
      const DWORD bias_len = chains.at(k, 2);
      frame.put_u32(at + kChainWord, pwrup_len | bias_len << 16);

      // MLAB byte offsets: where each MLAB IP of a frame starts.
      const ARG_TABLE ips(&cc, NPCF_ARGUMENT_IP_INFO, "IP_INFO");
      TAVEX_CHECK(ips.width() > 0, "arg_width > 0");
      TAVEX_CHECK(ips.rows() > 0, "ip_count > 0");
      TAVEX_CHECK(kMlabAreaBytes / slots == sizeof(int16_t),
                  "mlab_byte_offsets_elem_size == sizeof(int16_t)");
      std::vector<DWORD> mlab;
      if (param.yv_mode != 1) {
        const ARG_TABLE sizes(&cc, NPCF_ARGUMENT_IP_SIZES, "IP_SIZES");
        DWORD total = 0;
        for (uint64_t r = 0; r < ips.rows() && mlab.size() < slots; ++r) {
          const DWORD ip_type = ips.at(r, 0);
          if (ip_type == kMlabIpType) mlab.push_back(total);
          if (sizes.exists()) total += sizes.at(0, ip_type);
        }
      }
      for (size_t m = 0; m < mlab.size(); ++m) frame.put_u16(at + kMlabOffsets + 2 * m, mlab[m]);
      frame.put_u32(at + kClockWord, clock_len | static_cast<DWORD>(mlab.size()) << 16);

      TAVEX_DBLOCK* bbus = sector_block(sgen, "BBUS");
      TAVEX_CHECK(bbus != nullptr, "bbus_blk != NULL");
      BYTE masks[kClockMaskBytes] = {};
      clock_masks(config_of(bbus), clock_len, masks);
      frame.put_bytes(at + kClockMasks, masks, kClockMaskBytes);

      std::string text = safe_sprintf("x: %d, y: %d\n", x, y);
      if (!ten_slots) {
        text += safe_sprintf("ret_path_sel = %d\ncntr_sel0 = %d\ncntr_sel1 = %d\n",
                             regscan_words[0], regscan_words[1], regscan_words[2]);
      }
      text +=
          safe_sprintf("global_tmr_delta = %d\nsector_type = 0x%x\n", timer & 0xFFFF, timer >> 16);
      text += safe_sprintf("dr0_width_words = %d\ndr1_width_words = %d\n", dr0_words, dr1_words);
      text += safe_sprintf("dr0_eram_columns = %d\ndr1_eram_columns = %d\n", dr0_cols, dr1_cols);
      text += safe_sprintf("cram_pwrup_bb_len = %d\nbias_gen_bb_len = %d\n", pwrup_len, bias_len);
      text += safe_sprintf("clk_network_bb_len = %d\nmlab_byte_offsets_len = %d\n", clock_len,
                           mlab.size());
      text += "mlab_byte_offsets[] =";
      for (DWORD offset : mlab) text += safe_sprintf(" %d", offset & 0xFFFF);
      text += param.yv_mode == 1 ? " not supported in YV, thus all zeros\n" : "\n";
      text += "clk_network_masks[] =";
      for (DWORD m = 0; m < kClockMaskBytes; m += 2)
        text += safe_sprintf(" 0x%04x", masks[m] | masks[m + 1] << 8);
      text += "\n";
      gen_debug_print(2, "%s", text.c_str());

      if (!frame.insert_into(block, order.after(x, i))) {
        TAVEX_FATAL("Unable to add sector parameter block");
      }
      order.placed(x);
    }
  }
}
