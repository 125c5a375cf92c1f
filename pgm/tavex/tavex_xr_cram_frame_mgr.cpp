/*
 * Turns a sector's configuration-RAM image (m_rows rows of m_cols bits) into one frame per
 * bitstream frame, and writes that image as a golden image. init must run first: it fills the
 * conversion record m_member, the DR0/DR1 widths in m_dras, the header blocks and the bit-swap
 * table, which every later call reads. process picks the frame range and may attach a 2D engine;
 * partial_process sets up a LAYOUT and a bit map for the run, then checks each bitstream frame's
 * SOF frame and builds it. A frame's core holds DR0 then DR1 bits, either behind CNOC/CNT header
 * pairs, after a gap, or as 4-bit S4 codes.
 */
#include "tavex_xr_cram_frame_mgr.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_frame.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"

namespace {

// CNT op and offset values for the DR0 and DR1 headers; write_headers passes them to
// write_cnt_header unchanged.
constexpr DWORD kCntWriteOpDr0 = 3;
constexpr DWORD kCntWriteOpDr1 = 5;
constexpr DWORD kCntOffsetDr0 = 0x24000;
constexpr DWORD kCntOffsetDr1 = 0x25000;
// Sector that never takes part in 2D prediction unless advanced S4 is on.
constexpr DWORD kExcludedSectorX = 5;
constexpr DWORD kExcludedSectorY = 2;
// Without headers, DR1 starts 4 bytes later when DR0's width has this bit.
constexpr DWORD kDr1GapBit = 32;
constexpr DWORD kDr1GapBytes = 4;
constexpr DWORD kS4PairBit = 0x80000000u;
constexpr DWORD kS4EmptyGroup = 0xFFFFFFFFu;

// Bits are numbered LSB first within each byte: n = 10 reads bit 2 of byte 1.
inline bool image_bit(const BYTE* data, uint64_t n) { return ((data[n / 8] >> (n % 8)) & 1u) != 0; }

void debug_line(const std::string& text) { gen_debug_print(2, "%s", text.c_str()); }

// Sum of the spare rows of a phantom argument, or 0 when the argument is absent; the argument must
// have two columns.
DWORD phantom_total(TAVEX_BLOCK_CONFIG* config, NPCF_ARGUMENT_TYPE type) {
  NPCF_ARG* arg = config->get_arg(type);
  if (arg == nullptr) return 0;
  const DWORD total = NPCF_MANAGER::get_total_spare_rows(arg);
  DWORD width = 0;
  NPCF_MANAGER::get_uint_arg_list(arg, width);
  TAVEX_ASSERT(width == 2);
  return total;
}

}  // namespace

// Per-run frame layout, built by partial_process and read by the mapping and header writers.
struct TAVEX_XR_CRAM_FRAME_MGR::LAYOUT {
  bool headers = false;
  bool s4_capable = false;
  bool ignore_s4 = false;
  DWORD gap = 0;  // bytes between DR0 and DR1 without headers
  DWORD x = 0;
  DWORD y = 0;
};

// ---------------------------------------------------------------------------
// Bit swaps of the golden image
// ---------------------------------------------------------------------------

void apply_cram_bit_swaps(BYTE* row, const DWORD* table, DWORD count, bool reverse_dir,
                          DWORD row_bits) {
  // Each entry packs the operation in its upper 16 bits and the row bit in its lower 16:
  // 0x00020010 is op 2 at bit 16.
  for (DWORD i = 0; i < count; ++i) {
    const DWORD op = table[i] >> 16;
    const uint64_t a = table[i] & 0xFFFFu;
    // Every bit touched must lie inside the row, padding included, or the run is fatal.
    auto in_row = [&](DWORD offset) {
      TAVEX_CHECK(a + offset < row_bits,
                  safe_sprintf("Bit swap at row bit %d (op %d) reaches past the row of %d bits",
                               a + offset, op, row_bits));
      return static_cast<DWORD>(a + offset);
    };
    auto swap_all = [&](std::initializer_list<std::pair<DWORD, DWORD>> swaps) {
      for (const auto& [x, y] : swaps) swap_bits(row, in_row(x), row, in_row(y));
    };
    // Copies the two bits a+from and a+from+1 to a+to and a+to+1; in_row(from + 1) checks the
    // higher bit of each pair.
    auto copy2 = [&](DWORD from, DWORD to) {
      copy_bits(row, in_row(from + 1) - 1, row, in_row(to + 1) - 1, 2, true);
    };
    switch (op) {
      case 0:
        if (!reverse_dir) {
          // Each swap is its own inverse, so running the same swaps in reverse order undoes the
          // forward sequence.
          swap_all({{5, 6}, {3, 6}, {2, 4}, {1, 2}});
        } else {
          swap_all({{1, 2}, {2, 4}, {3, 6}, {5, 6}});
        }
        break;
      case 1:
        if (!reverse_dir) {
          // The reverse direction copies the same two-bit pair the other way.
          copy2(32, 3);
        } else {
          copy2(3, 32);
        }
        break;
      case 2:
        if (!reverse_dir) {
          copy2(60, 0);
        } else {
          copy2(0, 60);
        }
        break;
      case 4:  // its own inverse
        swap_all({{0, 56}, {1, 57}});
        break;
      case 5:
        if (!reverse_dir) {
          swap_all({{5, 7}, {4, 5}, {3, 4}, {2, 4}, {1, 6}, {0, 4}});
        } else {
          swap_all({{0, 4}, {1, 6}, {2, 4}, {3, 4}, {4, 5}, {5, 7}});
        }
        break;
      default:  // 3 and every unknown operation leave the row as it is
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

TAVEX_XR_CRAM_FRAME_MGR::TAVEX_XR_CRAM_FRAME_MGR() = default;

// Releases the arrays fill_cram_member put into m_member.
TAVEX_XR_CRAM_FRAME_MGR::~TAVEX_XR_CRAM_FRAME_MGR() { free_cram_member_arrays(m_member); }

void TAVEX_XR_CRAM_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_CRAM_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_CRAM_FRAME_MGR::get_number_of_potential_frames() { return m_num_frames; }

void TAVEX_XR_CRAM_FRAME_MGR::set_random_filler(WORD filler) {}

// Kept for process, which passes it to tavex_frame_range.
void TAVEX_XR_CRAM_FRAME_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

// A test device, when set, wins; otherwise the device comes through the block's generator, and a
// null at any step gives null, which init rejects.
NPCF_DEVICE_INFO* TAVEX_XR_CRAM_FRAME_MGR::device_info() const {
  if (m_test_device != nullptr) return m_test_device;
  const TAVEX_GEN* gen = m_block != nullptr ? m_block->gen() : nullptr;
  NPCF_INFO* info = gen != nullptr ? gen->get_device_pcf_info() : nullptr;
  return info != nullptr ? info->get_device_info() : nullptr;
}

bool TAVEX_XR_CRAM_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");

  // 1. Device data; three small devices have S4 off by default.
  NPCF_DEVICE_INFO* device = device_info();
  TAVEX_CHECK(device != nullptr, "device_pcf != NULL");
  const DWORD device_type = device->get_caller_device_type();
  // This default is used only when advanced_s4_mode is 1.
  if (device_type == NPCF_DEVICE_XR_MINICHIP || device_type == NPCF_DEVICE_XR_MINIMINICHIP ||
      device_type == NPCF_DEVICE_XR5)
    m_s4_device_default = 0;

  // 2-3. The conversion record and the array's shape.
  fill_cram_member(m_member, device, m_block, config);
  m_rows = config->get_param_value(NPCF_PARAMETER_CRAM_FRAME_COUNT, 0);
  TAVEX_ASSERT(m_rows > 0);
  m_cols = config->get_param_value(NPCF_PARAMETER_CRAM_BIT_COUNT, 0);
  TAVEX_ASSERT(m_cols > 0);
  // The image size is handed over in 32 bits.
  TAVEX_CHECK(uint64_t{m_rows} * m_cols <= 0xFFFFFFFFu, "m_rows * m_cols <= 0xFFFFFFFF");

  // 4. Phantom rows are checked but play no part in the frames.
  const DWORD dr0_phantom = phantom_total(config, NPCF_ARGUMENT_XR_DR0_ERAM_PHTOM);
  const DWORD dr1_phantom = phantom_total(config, NPCF_ARGUMENT_XR_DR1_ERAM_PHTOM);

  // 5. Bitstream frames.
  m_spare_rows = NPCF_MANAGER::get_total_spare_rows(config->get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS));
  // Spare rows are not sent: 100 rows with 4 spare give 96 frames.
  TAVEX_CHECK(m_spare_rows <= m_rows, "m_spare_rows <= m_rows");
  m_num_frames = m_rows - m_spare_rows;

  // 6. Header blocks of this (sector) generator.
  TAVEX_GEN* gen = m_block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  m_cnoc_blk = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block("CNOC_HEADER", false));
  m_cnt_blk = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block("CNT_HEADER", false));
  TAVEX_CHECK(m_cnoc_blk != nullptr && m_cnt_blk != nullptr,
              "m_cnoc_blk != NULL && m_cnt_blk != NULL");
  // Both headers together make one header pair; with headers, DR0 and DR1 each get one pair.
  m_cnoc_size = m_cnoc_blk->get_block_size();
  m_cnt_size = m_cnt_blk->get_block_size();
  TAVEX_CHECK(uint64_t{m_cnoc_size} + m_cnt_size <= 0xFFFFFFFFu,
              "m_cnoc_size + m_cnt_size <= 0xFFFFFFFF");
  m_header_size = m_cnoc_size + m_cnt_size;

  // 7. DR0 and DR1 widths (entries past the first two serve the lane records).
  // The count is checked before any value is copied.
  const DWORD dras_count = config->checked_param_size(NPCF_PARAMETER_DRAS);
  // Only the first two entries are DR0 and DR1; after phantom rows are taken off, each must be
  // whole 32-bit words.
  TAVEX_ASSERT(dras_count == 2 || dras_count == 4);
  m_dras = config->param_value_list(NPCF_PARAMETER_DRAS);
  const DWORD m_dr0_data = m_dras[0] - dr0_phantom;
  const DWORD m_dr1_data = m_dras[1] - dr1_phantom;
  TAVEX_ASSERT(m_dr0_data % 32 == 0);
  TAVEX_ASSERT(m_dr1_data % 32 == 0);

  // 8. Golden-image bit swaps, read once.
  if (!m_bit_swap_idx.empty()) return true;
  const DWORD size = m_block->get_arg_size("CRAM_BIT_SWAP_IDX");
  if (size == 0) return true;
  const DWORD arg_width = m_block->get_arg_width("CRAM_BIT_SWAP_IDX");
  TAVEX_ASSERT(arg_width > 0);
  // Only columns 0 and 1 of each entry are read: a size of 6 at width 2 gives 3 entries.
  const DWORD count = size / arg_width;
  std::vector<DWORD> table(count, 0);
  for (DWORD i = 0; i < count; ++i) {
    const DWORD bit_pos = m_block->get_arg_value("CRAM_BIT_SWAP_IDX", i, 0);
    const DWORD op = m_block->get_arg_value("CRAM_BIT_SWAP_IDX", i, 1);
    // Each half has 16 bits; a wider value would change the other half.
    TAVEX_ASSERT(bit_pos <= 0xFFFF && op <= 0xFFFF);
    // Packed as apply_cram_bit_swaps unpacks it.
    table[i] = (op << 16) | bit_pos;
  }
  m_bit_swap_idx = std::move(table);
  return true;
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

void TAVEX_XR_CRAM_FRAME_MGR::check_user_data_size(TAVEX_DBLOCK* block) const {
  const DWORD user_size = block->get_user_data_size(TAVEX_BLOCK_DATA_CRAM);
  const DWORD pcf_size = m_rows * m_cols;  // fits: checked by init
  if (user_size != 0 && user_size != pcf_size) {
    TAVEX_FATAL(safe_sprintf("Mismatch in user data size:user_cram_size %d != %d: cram_pcf_size",
                             user_size, pcf_size));
  }
}

bool TAVEX_XR_CRAM_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  check_user_data_size(block);
  block->clear_frames();
  debug_line("Generating CRAM frames ...");

  // Frame range: the override, then the host's range where it narrows it.
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  DWORD first = 0;
  DWORD last = 0;
  // Sets first and last from the frame count, the override and the host's range.
  tavex_frame_range(*param, NPCF_BLOCK_CRAM, m_num_frames, m_frame_count_override, first, last);

  const bool result = partial_process(block, config, first, last);
  const DWORD frames = block->get_number_of_frames();
  debug_line(safe_sprintf("Generated %d frames", frames));

  // Without a meta-block there is no sector position to exclude.
  const TAVEX_MBLOCK* mblock = gen->mblock();
  // Exclusion needs the sector position, so a block without a meta-block is never excluded.
  const bool excluded = param->advanced_s4 == 0 && mblock != nullptr &&
                        mblock->m_x == kExcludedSectorX && mblock->m_y == kExcludedSectorY;

  const DWORD arg_size = block->get_arg_size("BROW_FRAME_SIZE");
  TAVEX_ASSERT(arg_size > 0);
  const DWORD frames_per_row = block->get_arg_value("BROW_FRAME_SIZE", 0, 0);
  TAVEX_ASSERT(frames_per_row > 0);

  const FRAME_INFO* info = block->frame_info();
  const DWORD frame_mode = info != nullptr ? info->frame_mode : 0;
  // The 2D engine is attached only once, to whole rows: 96 frames at 8 per row qualify, 95 do not.
  if ((param->xr_2d_compression & TAVEX_CRAM_2D_COMP_CHECK_BIT) != 0 && frame_mode != 1 &&
      frames != 0 && !excluded && frames % frames_per_row == 0 &&
      block->get_2d_engine() == nullptr) {
    block->set_2d_engine(new TAVEX_XR_2D_ENGINE(block, true));
  }
  return result;
}

bool TAVEX_XR_CRAM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                              DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // Hosts reach this directly too, so the size check is repeated here.
  check_user_data_size(block);
  const BYTE* user = block->get_user_data(TAVEX_BLOCK_DATA_CRAM);
  // An image declared as 0 bits holds nothing that may be read.
  if (user == nullptr || block->get_user_data_size(TAVEX_BLOCK_DATA_CRAM) == 0) return true;
  // A range past the last frame appends nothing and returns false.
  if (last >= m_num_frames) return false;

  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  LAYOUT layout;
  layout.headers = param->no_frame_headers == 0;
  layout.ignore_s4 = param->ignore_s4_device_data != 0;
  const FRAME_INFO* info = block->frame_info();
  const DWORD frame_mode = info != nullptr ? info->frame_mode : 0;
  layout.s4_capable = param->advanced_s4_mode != 0 && frame_mode != 1;
  // S4 coding replaces the whole core, so it cannot be combined with header pairs.
  if (layout.s4_capable && layout.headers) TAVEX_FATAL("S4 and LSM mode not supported");

  m_advanced_s4 = param->advanced_s4;
  // Mode 1 takes the device default, 2 forces S4 off, 3 forces it on, and any other mode keeps the
  // parameter's own value.
  switch (param->advanced_s4_mode) {
    case 1:
      m_advanced_s4 = m_s4_device_default;
      break;
    case 2:
      m_advanced_s4 = 0;
      break;
    case 3:
      m_advanced_s4 = 1;
      break;
    default:
      break;
  }
  block->set_advanced_s4(m_advanced_s4 != 0);

  // Advanced S4 selects the rev32 bit map; the selected map is what the gather table and the plain
  // mapping read.
  if (m_advanced_s4 != 0) {
    m_rbf_to_sof_map = m_member.rbf_to_sof_map_rev32;
    m_rbf_to_sof_map_width = m_member.rbf_to_sof_map_rev32_width;
  } else {
    m_rbf_to_sof_map = m_member.rbf_to_sof_map;
    m_rbf_to_sof_map_width = m_member.rbf_to_sof_map_width;
  }
  TAVEX_ASSERT(m_rbf_to_sof_map);

  // Core size: both regions, plus headers, or the S4 code space.
  TAVEX_CHECK(m_dras.size() >= 2, "dras_count == 2 || dras_count == 4");
  // DR0 of 4096 and DR1 of 2048 bits give 768 data bytes; two header pairs are added when headers
  // are on.
  const uint64_t data_bytes = (uint64_t{m_dras[0]} + m_dras[1] + 7) / 8;
  uint64_t core = data_bytes + (layout.headers ? 2 * uint64_t{m_header_size} : 0);
  // Advanced S4 cores hold one 4-bit code per mask entry, which must fill whole 8-byte units: 32
  // entries give 16 bytes.
  if (layout.s4_capable && m_advanced_s4 != 0) {
    TAVEX_CHECK(m_member.s4_4bit_mask_count > 0 && m_member.s4_4bit_mask != nullptr,
                "m_member.s4_4bit_mask_count > 0 && m_member.s4_4bit_mask != NULL");
    TAVEX_CHECK(((uint64_t{m_member.s4_4bit_mask_count} * 4) % 64) == 0,
                "((m_member.s4_4bit_mask_count * 4) % 64) == 0");
    core = uint64_t{m_member.s4_4bit_mask_count} * 4 / 8;
  } else if (layout.s4_capable) {
    core = 2 * data_bytes;
  } else if (!layout.headers) {
    TAVEX_CHECK((core % 4) == 0, "(m_core_size % 4) == 0");
    // The gap depends on DR0's width having the value-32 bit: DR0 of 4128 bits gives a 4-byte gap,
    // 4096 gives none.
    layout.gap = (m_dras[0] & kDr1GapBit) != 0 ? kDr1GapBytes : 0;
    core = data_bytes + layout.gap;
  } else {
    // The second header pair sits at DR0's word count while DR1's bits follow
    // DR0's bit count; the two agree only on whole words.
    TAVEX_CHECK(m_dras[0] % 32 == 0, "m_dras[0] % 32 == 0");
  }
  // The regions are parts of a frame, whose bits the map lists and the image
  // rows hold: larger regions would be frames of padding, sized by the device
  // data alone.
  if (!(layout.s4_capable && m_advanced_s4 != 0)) {
    // The map width or the image frame, whichever is larger, bounds the two regions.
    const uint64_t frame_bits = std::max(m_rbf_to_sof_map_width, m_member.image_frame_bits);
    TAVEX_CHECK(uint64_t{m_dras[0]} + m_dras[1] <= frame_bits,
                "m_dras[0] + m_dras[1] <= frame_bits");
  }
  TAVEX_CHECK(core <= 0xFFFFFFFFu, "m_core_size <= 0xFFFFFFFF");
  m_core_size = static_cast<DWORD>(core);

  if (layout.headers) {
    const TAVEX_MBLOCK* mblock = gen->mblock();
    TAVEX_CHECK(mblock != nullptr, "mblock != NULL");
    layout.x = mblock->m_x;
    layout.y = mblock->m_y;
  }

  const BYTE* second = block->get_user_second_data(TAVEX_BLOCK_DATA_CRAM);
  // Every frame of the run maps its bits the same way: prepare that once.
  std::unique_ptr<TAVEX_BIT_GATHER> gather;
  // S4 runs and empty ranges get no table; a null table makes build_frame fall back to
  // map_plain_bits.
  if (!layout.s4_capable && first <= last) gather = plain_gather(layout);
  for (DWORD a = first; a <= last; ++a) {
    // A bitstream frame must map to an SOF frame that maps straight back to it; otherwise the
    // range is fatal.
    const DWORD sof =
        a < m_member.bs_frame_count ? m_member.bs_frame_to_sof_frame_map[a] : TAVEX_INVALID_DWORD;
    if (sof >= m_member.image_frame_count || m_member.sof_frame_to_bs_frame_map[sof] != a)
      TAVEX_FATAL("Invalid frame range");
    const std::vector<S4_SII_BIT*>* s2 = s2_bit_list(sof, layout);
    block->add_frame(build_frame(user, sof, s2, layout, gather.get()));
    // With second data, each SOF frame yields two frames in a row, the second from that data.
    if (second != nullptr) block->add_frame(build_frame(second, sof, s2, layout, gather.get()));
  }
  return true;
}

// Checks every map entry once so the table can copy without per-bit checks; any entry that would
// fail returns null instead.
std::unique_ptr<TAVEX_BIT_GATHER> TAVEX_XR_CRAM_FRAME_MGR::plain_gather(
    const LAYOUT& layout) const {
  // A map that the checked bit-by-bit path would reject (or a region of no
  // bits) gets no table, so that path reports it as before.
  const DWORD frame_bits = m_member.image_frame_bits;
  if (m_rbf_to_sof_map_width < frame_bits || m_dras[0] == 0 || m_dras[1] == 0) return nullptr;
  const uint64_t dr0_offset = (layout.headers ? uint64_t{m_header_size} : 0) * 8;
  const uint64_t dr1_offset = (layout.headers ? 2 * uint64_t{m_header_size} : layout.gap) * 8;
  const uint64_t max = uint64_t{m_core_size} * 8;
  for (DWORD i = 0; i < frame_bits; ++i) {
    const DWORD src_bit = m_rbf_to_sof_map[i];
    if (src_bit == RBF_TO_SOF_SKIP_CONV_DUMMY) continue;
    // Frame bit i keeps its index and is shifted by its region's start, so DR1 follows DR0
    // directly after the gap or the second header pair.
    const uint64_t position = (i < m_dras[0] ? dr0_offset : dr1_offset) + i;
    if (src_bit >= frame_bits || position >= max) return nullptr;
  }
  return std::make_unique<TAVEX_BIT_GATHER>(m_rbf_to_sof_map, frame_bits, m_dras[0], dr0_offset,
                                            dr1_offset);
}

const std::vector<S4_SII_BIT*>* TAVEX_XR_CRAM_FRAME_MGR::s2_bit_list(DWORD sof,
                                                                     const LAYOUT& layout) const {
  // S2 bits matter only in S4 runs that use device data and have S4 info for this SOF frame.
  if (!layout.s4_capable || layout.ignore_s4 || m_member.dra_s4_info == nullptr) return nullptr;
  TAVEX_CHECK(sof < m_member.dra_s4_info_width, "sof < m_member.dra_s4_info_width");
  if (m_member.dra_s4_info[sof] == 0) return nullptr;

  const std::vector<S4_SII*>* frames = m_member.s4_s2_list;
  if (frames == nullptr || sof >= frames->size() || (*frames)[sof] == nullptr)
    TAVEX_FATAL(safe_sprintf("No S4 list entry for SOF frame %d", sof));
  const auto* s2_bits_list = (*frames)[sof]->get_data_list();
  TAVEX_ASSERT(s2_bits_list != NULL);
  // Only the first data list of the SOF frame's entry is used.
  if (s2_bits_list->empty()) TAVEX_FATAL("invalid vector subscript");
  const std::vector<S4_SII_BIT*>* s2_bit_list = s2_bits_list->front();
  TAVEX_ASSERT(s2_bit_list != NULL);
  return s2_bit_list;
}

TAVEX_FRAME* TAVEX_XR_CRAM_FRAME_MGR::build_frame(const BYTE* user, DWORD sof,
                                                  const std::vector<S4_SII_BIT*>* s2,
                                                  const LAYOUT& layout,
                                                  const TAVEX_BIT_GATHER* gather) {
  const DWORD dr0_bits = m_dras[0];
  const DWORD dr1_bits = m_dras[1];
  TAVEX_ASSERT(dr0_bits != 0 && dr1_bits != 0);

  // The mappers only set bits, never clear them, so each core starts from its new segment.
  auto frame = std::make_unique<TAVEX_FRAME>();
  auto segment = std::make_unique<TAVEX_FRAME_SEGMENT>(TAVEX_SEGMENT_CORE, m_core_size, true);
  BYTE* core = segment->data();
  frame->add_segment(segment.release());

  if (layout.s4_capable) {
    map_s4_groups(user, sof, core, s2, layout);
  } else if (gather != nullptr) {
    gather->apply(user, uint64_t{sof} * m_member.image_frame_bits, core);
  } else {
    map_plain_bits(user, sof, core, layout);
  }
  // After the first frame, map_s4_groups stops adding group kinds, so m_s4_decode holds one kind
  // per group of one frame.
  m_s4_decode_recorded = true;
  // Headers are written after the bits, into the spaces the mapping left.
  if (layout.headers) write_headers(core, layout);
  return frame.release();
}

// Bits are ORed in at LSB-first positions; a position past the core is fatal.
void TAVEX_XR_CRAM_FRAME_MGR::set_core_bit(BYTE* core, uint64_t position) const {
  const uint64_t max = uint64_t{m_core_size} * 8;
  if (position >= max)
    TAVEX_FATAL(safe_sprintf("Write to out-of-range index %d (max %d)", position, max));
  core[position / 8] |= static_cast<BYTE>(1u << (position % 8));
}

void TAVEX_XR_CRAM_FRAME_MGR::map_plain_bits(const BYTE* user, DWORD sof, BYTE* core,
                                             const LAYOUT& layout) const {
  TAVEX_CHECK(m_rbf_to_sof_map_width >= m_member.image_frame_bits,
              "map_width >= m_member.image_frame_bits");
  // Frame sof starts at bit sof × image_frame_bits of the image.
  const uint64_t base = uint64_t{sof} * m_member.image_frame_bits;
  // With headers of 16 bytes and DR0 of 64 bits, frame bit 70 lands at 2×16×8+70 = 326, byte 40
  // bit 6, just past the second header pair.
  const uint64_t dr0_start = layout.headers ? m_header_size : 0;
  const uint64_t dr1_start = layout.headers ? 2 * uint64_t{m_header_size} : layout.gap;
  for (DWORD i = 0; i < m_member.image_frame_bits; ++i) {
    const DWORD src_bit = m_rbf_to_sof_map[i];
    if (src_bit == RBF_TO_SOF_SKIP_CONV_DUMMY) continue;  // no source: stays 0
    if (src_bit >= m_member.image_frame_bits) {
      TAVEX_FATAL(safe_sprintf("Frame bit %d maps to SOF bit %d outside the frame of %d bits", i,
                               src_bit, m_member.image_frame_bits));
    }
    if (!image_bit(user, base + src_bit)) continue;
    set_core_bit(core, (i < m_dras[0] ? dr0_start : dr1_start) * 8 + i);
  }
}

BYTE TAVEX_XR_CRAM_FRAME_MGR::pair_code(const BYTE* user, uint64_t base, DWORD h,
                                        const std::vector<S4_SII_BIT*>* s2) const {
  TAVEX_CHECK(uint64_t{h} + 1 < m_member.image_frame_bits,
              safe_sprintf("S4 pair at SOF bit %d lies outside the frame of %d bits", h,
                           m_member.image_frame_bits));
  // p holds bit h as 1 and bit h+1 as 2, and goes to the code's upper two bits: both bits set give
  // code 12.
  const DWORD p = (image_bit(user, base + h) ? 1u : 0u) + (image_bit(user, base + h + 1) ? 2u : 0u);
  BYTE code = static_cast<BYTE>(p * 4);
  // Codes of neither or both bits, and runs without S2 data, keep the plain form.
  if ((p != 1 && p != 2) || s2 == nullptr) return code;

  // A single set bit: the first S2 entry at or past it decides, when it is that bit.
  const DWORD target = p == 2 ? h + 1 : h;
  // Only the first S2 entry at or past the set bit is examined; if it is that bit, the first
  // source whose image bit is set replaces the code.
  for (const S4_SII_BIT* entry : *s2) {
    TAVEX_CHECK(entry != nullptr, "s2_bit != NULL");
    DWORD bit = 0;
    const std::vector<S4_SI*>* sources = entry->get_data(bit);
    if (bit < target) continue;
    if (bit == target && sources != nullptr) {
      for (const S4_SI* source : *sources) {
        TAVEX_CHECK(source != nullptr, "s4_si != NULL");
        DWORD frame = 0;
        DWORD src_bit = 0;
        bool flag = false;
        const BYTE value = source->get_data(frame, src_bit, flag);
        if (frame >= m_member.image_frame_count || src_bit >= m_member.image_frame_bits) {
          TAVEX_FATAL(
              safe_sprintf("S4 source (frame %d, bit %d) lies outside the image", frame, src_bit));
        }
        if (image_bit(user, uint64_t{frame} * m_member.image_frame_bits + src_bit)) {
          // A found source gives 1, plus 2 for its flag, plus 4 × its low two value bits: flag set
          // and value 2 give 11.
          code = static_cast<BYTE>(1 + (flag ? 2 : 0) + 4 * (value & 3));
          break;
        }
      }
    }
    break;
  }
  return code;
}

void TAVEX_XR_CRAM_FRAME_MGR::map_s4_groups(const BYTE* user, DWORD sof, BYTE* core,
                                            const std::vector<S4_SII_BIT*>* s2,
                                            const LAYOUT& layout) {
  const bool advanced = m_advanced_s4 != 0;
  const uint64_t base = uint64_t{sof} * m_member.image_frame_bits;
  // Advanced groups follow the mask entries; plain groups cover the frame in bit pairs, reading
  // map entry 2g for each.
  const DWORD groups = advanced ? m_member.s4_4bit_mask_count : m_member.image_frame_bits / 2;
  if (!advanced) {
    TAVEX_CHECK(m_rbf_to_sof_map_width >= m_member.image_frame_bits,
                "map_width >= m_member.image_frame_bits");
  }
  for (DWORD g = 0; g < groups; ++g) {
    TAVEX_S4_GROUP_KIND kind = TAVEX_S4_GROUP_PAIR;
    BYTE code = 0;
    if (!advanced) {
      const DWORD h = m_rbf_to_sof_map[2 * g];
      if (h != RBF_TO_SOF_SKIP_CONV_DUMMY) code = pair_code(user, base, h, s2);
    } else {
      const DWORD e = m_member.s4_4bit_mask[g];
      // Mask entries are empty groups, four-bit runs starting at SOF bit e, or, with the pair bit
      // set, pairs whose odd bit is given.
      if (e == kS4EmptyGroup) {
        kind = TAVEX_S4_GROUP_EMPTY;
      } else if ((e & kS4PairBit) == 0) {
        kind = TAVEX_S4_GROUP_RUN;
        TAVEX_CHECK(e >= 3 && e < m_member.image_frame_bits,
                    safe_sprintf("S4 run at SOF bit %d lies outside the frame of %d bits", e,
                                 m_member.image_frame_bits));
        DWORD index = static_cast<DWORD>(base + e);
        code = read_image_bits(user, index, 4, false);
      } else {
        const DWORD src_bit = e & ~kS4PairBit;
        TAVEX_ASSERT((src_bit & 0x1) != 0);
        // The pair starts one bit below the odd bit the entry names.
        code = pair_code(user, base, src_bit - 1, s2);
      }
    }
    if (!m_s4_decode_recorded) m_s4_decode.push_back(kind);
    // Group g's code fills core bits 4g to 4g+3, lowest code bit first.
    for (DWORD j = 0; j < 4; ++j) {
      if ((code >> j) & 1u) set_core_bit(core, uint64_t{g} * 4 + j);
    }
  }
}

void TAVEX_XR_CRAM_FRAME_MGR::write_headers(BYTE* core, const LAYOUT& layout) const {
  // Word counts round up: DR0 of 4096 bits gives 128 words.
  const DWORD d0 = static_cast<DWORD>((uint64_t{m_dras[0]} + 31) / 32);
  const DWORD d1 = static_cast<DWORD>((uint64_t{m_dras[1]} + 31) / 32);
  const DWORD header_words = m_header_size / 4;
  // Each CNOC length counts the words of its header pair and its region.
  write_cnoc_header(m_cnoc_blk, 0, header_words + d0, 0, layout.x, layout.y, core);
  write_cnt_header(m_cnt_blk, kCntWriteOpDr0, d0, 0, kCntOffsetDr0, 0, core + m_cnoc_size);
  // The second pair sits after the first pair and DR0's whole words, where DR1's bits begin.
  BYTE* dr1_header = core + m_header_size + 4 * d0;
  write_cnoc_header(m_cnoc_blk, 0, header_words + d1, 0, layout.x, layout.y, dr1_header);
  write_cnt_header(m_cnt_blk, kCntWriteOpDr1, d1, 0, kCntOffsetDr1, 0, dr1_header + m_cnoc_size);
}

// ---------------------------------------------------------------------------
// 2D engine registration and the unused LFSR slot
// ---------------------------------------------------------------------------

void TAVEX_XR_CRAM_FRAME_MGR::register_2d_engine(TAVEX_DBLOCK* block) {
  TAVEX_EBLOCK* eblock = tavex_2d_engine_array(block);
  if (eblock == nullptr) return;
  TAVEX_GEN* egen = eblock->gen();
  TAVEX_CHECK(egen != nullptr, "egen != NULL");
  egen->register_2d_engine(block->get_2d_engine());
}

DWORD TAVEX_XR_CRAM_FRAME_MGR::get_user_data_lfsr(TAVEX_DBLOCK* block, DWORD first, DWORD last,
                                                  uint64_t seed, DWORD c) {
  // Returns 0 for any input.
  return 0;
}

// ---------------------------------------------------------------------------
// Golden image
// ---------------------------------------------------------------------------

void TAVEX_XR_CRAM_FRAME_MGR::dump_expected_data(const std::string& path) {
  TAVEX_ASSERT(!path.empty());
  TAVEX_DBLOCK* parent_block = m_block;
  TAVEX_ASSERT(parent_block != NULL);
  const DWORD dr_size = parent_block->get_param_value("CRAM_BIT_COUNT", DWORD{0});
  TAVEX_ASSERT(dr_size > 0);
  TAVEX_GEN* gen = parent_block->gen();
  TAVEX_ASSERT(gen != NULL);
  const bool reverse_dir = gen->get_mgr_param()->cram_bit_swap_dir != 0;

  const BYTE* user = parent_block->get_user_data(TAVEX_BLOCK_DATA_CRAM);
  // No data means no golden image is written.
  if (user == nullptr || parent_block->get_user_data_size(TAVEX_BLOCK_DATA_CRAM) == 0) return;
  // The image is read row by row below; it must be the size the rows need.
  check_user_data_size(parent_block);

  corvane_ofstream out;
  // A file that cannot be opened ends the dump without writing.
  if (!open_golden_image(out, path)) return;
  // Each row is swapped before it is reversed; the swaps may reach the
  // padding bits past the columns.
  dump_rows_reversed(out, user, m_rows, m_cols, [&](BYTE* row, DWORD row_bits) {
    apply_cram_bit_swaps(row, m_bit_swap_idx.data(), static_cast<DWORD>(m_bit_swap_idx.size()),
                         reverse_dir, row_bits);
  });
  out.close();
}
