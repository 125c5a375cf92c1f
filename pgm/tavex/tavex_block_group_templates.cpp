// Decompressor templates: the 24-byte records that tell the device's
// decompressor, per block of a lane, where the decompressed frames go.

// Part of the block group: fatal errors name the group's source.
#define TAVEX_SOURCE_FILE "tavex_block_group.cpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_cfg.h"
#include "tavex_base.h"
#include "tavex_block_group.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_names.h"
#include "tavex_sblock.h"

namespace {

// Own-target bit, ORed into the control word (word 0) of records for own-target blocks; it lands
// in bit 0 of the record's second byte, which is the bit TEMPLATE_SORT_LIST reads.
constexpr DWORD kOwnTarget = 0x100;
// Replaces the configuration-network header in word 1 when a write goes to every sector instead of
// one (x, y).
constexpr DWORD kMulticastWord = 0x20000;
constexpr DWORD kNopWord = 0xFBF00000;
// Used when the tavex_xr_fw_load_dly setting is 0.
constexpr DWORD kDefaultFwLoadDelay = 200000;
constexpr DWORD kEramColumnDelay = 200;

// Both configuration-RAM kinds share one record layout here and in get_num_templates.
bool is_cram_type(DWORD type) { return type == NPCF_BLOCK_CRAM || type == NPCF_BLOCK_CRAM_HIPI; }

// These register-bus kinds share one layout: two parameter records for the first block of a kind,
// then three writes per block.
bool is_register_bus_type(DWORD type) {
  switch (type) {
    case NPCF_BLOCK_PELLAM_CSR:
    case NPCF_BLOCK_HIP_AVMM:
    case NPCF_BLOCK_AVMM2:
    case NPCF_BLOCK_EHIP_AVMM:
    case NPCF_BLOCK_HNOC_AVMM:
    case NPCF_BLOCK_HNOC_AXI4LITE:
      return true;
    default:
      return false;
  }
}

// Asserts that the device information exists rather than falling back to an unknown type.
DWORD device_type_of(TAVEX_GEN* gen) {
  NPCF_INFO* device = gen->get_device_pcf_info();
  NPCF_DEVICE_INFO* device_info = device ? device->get_device_info() : nullptr;
  TAVEX_ASSERT(device_info != nullptr);
  return device_info->get_device_type();
}

// A run of template records ordered by own-target bit, then slot.
class TEMPLATE_SORT_LIST {
 public:
  // The key is the own-target bit shifted to bit 8 above the low five bits of the first byte. For
  // example, control 0x30105 gives rec[0] = 0x05 and rec[1] = 0x01, so the key is 0x105. Every
  // own-target record therefore sorts after every shared one.
  TEMPLATE_SORT_LIST(BYTE* start, DWORD count, DWORD size) : m_start(start), m_size(size) {
    TAVEX_ASSERT(m_size > 0);
    for (DWORD i = 0; i < count; ++i) {
      // The offset is widened so that a large count times the size cannot wrap.
      const BYTE* rec = m_start + uint64_t{i} * m_size;
      m_keys.push_back({static_cast<DWORD>((rec[1] & 1) << 8 | (rec[0] & 0x1F)), i});
    }
  }
  // Rewrites the run in ascending key order; equal keys keep their order.
  void sort() {
    // A stable sort keeps records with equal keys in the order they were written.
    std::stable_sort(m_keys.begin(), m_keys.end(),
                     [](const ENTRY& a, const ENTRY& b) { return a.key < b.key; });
    // The whole run is copied first because writing in place would overwrite records that have not
    // yet been moved.
    std::vector<BYTE> copy(m_start, m_start + m_keys.size() * uint64_t{m_size});
    for (size_t i = 0; i < m_keys.size(); ++i)
      std::memcpy(m_start + i * m_size, copy.data() + uint64_t{m_keys[i].index} * m_size, m_size);
  }

 private:
  struct ENTRY {
    DWORD key;
    // Position of the record in the unsorted run.
    DWORD index;
  };
  BYTE* m_start;
  DWORD m_size;
  std::vector<ENTRY> m_keys;
};

}  // namespace

// Integer division drops any remainder. For example, 12 and 4 give 3 columns, and 10 and 4 give 2.
// The assert keeps the divisor nonzero.
DWORD tavex_eram_columns(TAVEX_BLOCK* blk) {
  const DWORD col_count = blk->get_param_value("ERAM_COL_COUNT", DWORD{0});
  const DWORD bits_per_col = blk->get_param_value("ERAM_COLS_PER_BLOCK", DWORD{0});
  TAVEX_ASSERT(col_count > 0 && bits_per_col > 0);
  return col_count / bits_per_col;
}

// A block without a sector is never own-target. In a two-column lane, every block after the first
// is own-target. Otherwise the per-block flag decides, and only when the group has a separate
// configuration network.
bool TAVEX_MBLOCK_GROUP::is_own_target(DWORD lane, DWORD k) {
  TAVEX_ASSERT(lane < XR_MAX_DC_THREADS);
  const TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  TAVEX_ASSERT(k < thr.m_DBlocksArray.size());
  TAVEX_BLOCK* blk = thr.m_DBlocksArray[k];
  if (tavex_block_sector(blk) == nullptr) return false;
  if (thr.m_TwoColumn2d && k > 0) return true;
  if (!m_SeparateCnoc) return false;
  TAVEX_CHECK(k < XR_MAX_BLOCKS_PER_THREAD, "i<XR_MAX_BLOCKS_PER_THREAD");
  return thr.m_OwnCnoc[k];
}

// Counts the records fill_templates writes for the blocks of one own-target kind, so the counts
// for false and true together equal its records for the lane. "first" is the first block of that
// kind, as e == 0 is in fill_templates. Kinds that neither function handles add nothing.
DWORD TAVEX_MBLOCK_GROUP::get_num_templates(DWORD lane, bool own_target) {
  // A lane out of range gives 0 here, while fill_templates asserts instead.
  if (lane >= XR_MAX_DC_THREADS) return 0;
  const TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  const DWORD num_blks = static_cast<DWORD>(thr.m_DBlocksArray.size());
  if (num_blks == 0) return 0;
  NPCF_INFO* device = m_Gen->get_device_pcf_info();
  NPCF_DEVICE_INFO* device_info = device ? device->get_device_info() : nullptr;
  TAVEX_ASSERT(device_info != nullptr);
  // A two-column lane must hold exactly two blocks.
  if (thr.m_TwoColumn2d) TAVEX_ASSERT(num_blks == 2);
  const TAVEX_MGR_PARAM* param = m_Gen->get_mgr_param();

  // The count is accumulated in 64 bits so that the check at the end can catch a total above 32
  // bits.
  uint64_t count = 0;
  bool first = true;
  for (DWORD k = 0; k < num_blks; ++k) {
    TAVEX_BLOCK* blk = thr.m_DBlocksArray[k];
    TAVEX_ASSERT(blk != nullptr);
    // The skip comes before "first = false", so the first block of the requested kind is the one
    // that counts its prologue records.
    if (is_own_target(lane, k) != own_target) continue;
    const DWORD type = blk->block_type();
    // Only blocks at lane index 0 to 7 get a write record, matching "k <= 7" in fill_templates.
    const DWORD write = k <= 7 ? 1 : 0;
    const bool pr = param->pr_mode != TAVEX_XR_PR_NONE;
    if (is_cram_type(type)) {
      if (param->pr_mode == TAVEX_XR_PR_SPARSE)
        count += first ? 6 : 3;
      else
        count += first ? 4 : 2;
    } else if (type == NPCF_BLOCK_ERAM) {
      const DWORD columns = tavex_eram_columns(blk);
      if (m_YvMode)
        count += first ? (pr ? 6 : 3) : (pr ? 3 : 2);
      else if (pr)
        count += first ? 11 : 0;
      else
        count += first ? uint64_t{columns} + 1 + (device_type_of(m_Gen) == NPCF_DEVICE_YV5 ? 1 : 0)
                       : columns;
    } else if (type == NPCF_BLOCK_BBUS) {
      count += (first ? 3 : 0) + write;
    } else if (is_register_bus_type(type)) {
      count += first ? 5 : 3;
    } else if (type == NPCF_BLOCK_PELLAM_CAL) {
      count += 2;
    } else if (type == NPCF_BLOCK_AIB_CSR || type == NPCF_BLOCK_IO_CSR ||
               type == NPCF_BLOCK_IO_BBUS || type == NPCF_BLOCK_UIB_BBUS ||
               type == NPCF_BLOCK_UIB_CSR || type == NPCF_BLOCK_DIB_BBUS ||
               type == NPCF_BLOCK_UIB_MMR || type == NPCF_BLOCK_AIBAUX_REFCLK) {
      count += first ? 2 : 1;
    } else if (type == NPCF_BLOCK_CNT_FW) {
      count += 3;
    } else if (type == NPCF_BLOCK_FW_PARAMS || type == NPCF_BLOCK_FW_PARAMS_WEST ||
               type == NPCF_BLOCK_FW_PARAMS_EAST) {
      // Mode 1 drops the counter-only record that fill_templates otherwise writes.
      count += param->fw_params_mode == 1 ? 2 : 3;
    } else if (type == NPCF_BLOCK_REGSCAN) {
      count += (first ? 2 : 0) + write;
    } else if (type == NPCF_BLOCK_BRAM || type == NPCF_BLOCK_XCVR) {
      count += thr.m_MultiFrameChunk ? 5 : 4;
    } else if (type == NPCF_BLOCK_IO_VAMM || type == NPCF_BLOCK_IO_AHB) {
      count += 2;
    }
    first = false;
  }
  TAVEX_CHECK(count <= 0xFFFFFFFFu, "template_count <= 0xFFFFFFFF");
  return static_cast<DWORD>(count);
}

// Replaces word with the first dword of a configuration-network header addressed to a row of
// SECTOR_ARRAY's NOP_CNOC_ADDRESSES. If that argument is absent, word keeps its value.
void TAVEX_MBLOCK_GROUP::fill_nop_cnoc_header(DWORD& word, DWORD lane) {
  auto* blk = dynamic_cast<TAVEX_EBLOCK*>(m_Gen->get_block("SECTOR_ARRAY", false));
  TAVEX_ASSERT(blk != nullptr);
  if (!blk->arg_exists("NOP_CNOC_ADDRESSES")) return;
  DWORD width = 0;
  const DWORD rows = blk->get_arg_depth("NOP_CNOC_ADDRESSES", width);
  // Row lane + 1 is used by default, so lane 2 needs at least four rows. YV mode and IO groups use
  // row 0.
  DWORD index = lane + 1;
  if (m_YvMode) {
    TAVEX_CHECK(rows == 1, "Only one NOP entry for YV to the first CNT (0,0)");
    index = 0;
  } else if (m_GroupType == "IO_CSR" || m_GroupType == "IO_SERIAL" ||
             (m_GroupType == "FW" && m_GroupSubType == "IO")) {
    index = 0;
  }
  TAVEX_CHECK(index < rows, "Invalid Access");
  TAVEX_ASSERT(m_cnoc_blk != nullptr);
  const DWORD x = blk->get_arg_value("NOP_CNOC_ADDRESSES", index, 0);
  const DWORD y = blk->get_arg_value("NOP_CNOC_ADDRESSES", index, 1);
  // m_cnoc_blk is scratch space that TEMPLATE_WRITER later overwrites, so only the dword read on
  // the next line survives.
  write_cnoc_header(m_cnoc_blk.get(), 0, 0, 0, x, y, nullptr);
  word = m_cnoc_blk->get_dword_data(0);
}

namespace {

// Appends template records to a descriptor under construction.
class TEMPLATE_WRITER {
 public:
  // Each record is XR_TEMPLATE_SIZE zeroed bytes appended to out. Offsets are returned instead of
  // pointers because each append can move the vector's data.
  TEMPLATE_WRITER(std::vector<BYTE>& out, TAVEX_MBLOCK_GROUP& group, DWORD nop)
      : m_out(out), m_group(group), m_nop(nop) {}

  // Byte offset of the next record.
  size_t at() const { return m_out.size(); }
  // The pointer is valid only until the next append.
  BYTE* record(size_t offset) { return m_out.data() + offset; }

  // Parameter record: code, NOP word, 15, a, 0, b.
  size_t param(DWORD code, DWORD a = 0, DWORD b = 0) { return fixed({code, m_nop, 15, a, 0, b}); }

  // Configuration-network write: header to the sector (x, y) or the
  // multicast word, then the counter header.
  size_t write(DWORD control, DWORD length, DWORD op, DWORD areg, DWORD offset, DWORD x, DWORD y,
               bool multicast = false) {
    // The control word goes in word 0. The network header or the multicast word is copied in from
    // byte 4, and the counter header from byte 8.
    const size_t r = fixed({control});
    if (multicast) {
      write_u32_le(kMulticastWord, record(r) + 4);
    } else {
      write_cnoc_header(m_group.m_cnoc_blk.get(), 0, length, 0, x, y, nullptr);
      m_group.m_cnoc_blk->read_block_data(record(r) + 4);
    }
    counter(r, op, areg, offset);
    return r;
  }

  // Embedded-RAM write: a write to areg 4 at 8192 carrying the RAM header.
  size_t eram(DWORD control, DWORD op, DWORD address, DWORD x, DWORD y) {
    // The RAM header is copied at byte 16 after the write, so the counter header written by
    // write() stays intact.
    const size_t r = write(control, 0, op, 4, 8192, x, y);
    write_eram_header(m_group.m_eram_hdr_blk.get(), address, 1, 512, 0, nullptr);
    m_group.m_eram_hdr_blk->read_block_data(record(r) + 16);
    return r;
  }

  // The counter header in words 2 and 3.
  void counter(size_t r, DWORD op, DWORD areg, DWORD offset) {
    // Uses the group's shared counter block as scratch space, so the header is copied out
    // immediately.
    write_cnt_header(m_group.m_cnt_blk.get(), op, 0, areg, offset, 0, nullptr);
    m_group.m_cnt_blk->read_block_data(record(r) + 8);
  }

  // Words are written in order from byte 0, four bytes each in little-endian order, and the rest
  // of the record stays zero.
  size_t fixed(std::initializer_list<DWORD> words) {
    const size_t r = at();
    m_out.resize(r + XR_TEMPLATE_SIZE, 0);
    DWORD i = 0;
    for (DWORD w : words) write_u32_le(w, record(r) + 4 * i++);
    return r;
  }

  // Patches a record that was already appended, such as the delay records or a bus mask.
  void set_word(size_t r, DWORD index, DWORD value) { write_u32_le(value, record(r) + 4 * index); }

 private:
  // The writer holds a reference, so it must not outlive the vector.
  std::vector<BYTE>& m_out;
  TAVEX_MBLOCK_GROUP& m_group;
  // Goes into word 1 of every parameter record.
  DWORD m_nop;
};

// Embedded-RAM records in YV mode; partial reconfiguration adds the range
// command's write and its parameters.
void fill_yv_eram_templates(TEMPLATE_WRITER& w, bool first, DWORD l, DWORD e, DWORD x, DWORD y,
                            DWORD o, DWORD pr_mode) {
  // Block e uses slots 4e and 4e+1, plus 4e+3 under partial reconfiguration. For example, e = 2
  // gives slots 8, 9 and 11. The record counts match the YV branch of get_num_templates.
  const bool pr = pr_mode != TAVEX_XR_PR_NONE;
  if (first) {
    if (pr) {
      w.param(o | 0x20011, 0, 4096);
      w.param(o | 0x22014, 255);
    }
    w.param(o | 0x2F010, 0, kEramColumnDelay);
  }
  if (pr) w.write(o | 0x30000 | (4 * e + 3), l, 6, 1, 0, x, y);
  w.eram(o | 0x40000 | 4 * e, 4, 0, x, y);
  w.eram(o | 0x48001 | 4 * e, 6, 0, x, y);
}

// The parameter key is the name followed by the device or family suffix.
DWORD lsm_delay(TAVEX_BLOCK* blk, const char* name, const std::string& suffix) {
  return blk->get_param_value("LSM_DELAY_WRITE", std::string(name) + suffix);
}

}  // namespace

// Appends the lane's records to out and returns the number of bytes added. Earlier contents of out
// are left untouched.
DWORD TAVEX_MBLOCK_GROUP::fill_templates(std::vector<BYTE>& out, DWORD lane) {
  TAVEX_ASSERT(lane < XR_MAX_DC_THREADS);
  TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  const TAVEX_MGR_PARAM* param = m_Gen->get_mgr_param();
  // Both the sort and the returned size cover only the records appended from here.
  const size_t start = out.size();
  // The writer copies headers into fixed record offsets, so the scratch blocks must have exactly
  // these sizes.
  TAVEX_ASSERT(m_cnoc_blk_size == XR_CNOC_HEADER_SIZE && m_cnt_blk_size == XR_CNT_HEADER_SIZE &&
               m_eram_hdr_blk_size == XR_ERAM_HEADER_SIZE);

  // 1. Settings, S4 mark, NOP word and LSM delay names.
  const DWORD ifr_dly = static_cast<DWORD>(cfg_get_int_value("tavex_xr_cram_ifr_dly", 0));
  const DWORD irow_dly = static_cast<DWORD>(cfg_get_int_value("tavex_xr_cram_irow_dly", 0));
  const DWORD fw_load_dly = static_cast<DWORD>(cfg_get_int_value("tavex_xr_fw_load_dly", 0));
  const bool avmm_multicast = cfg_is_on("tavex_xr_avmm_multicast", false);
  const bool aib_refclk_multicast = cfg_is_on("tavex_xr_aib_refclk_multicast", false);
  const bool aib_csr_multicast = cfg_is_on("tavex_xr_aib_csr_multicast", false);
  const bool pr = param->pr_mode != TAVEX_XR_PR_NONE;
  const DWORD pr_delay =
      static_cast<DWORD>(cfg_get_int_value("tavex_pr_interframe_delay_size", 10));
  const DWORD pr_single_delay =
      static_cast<DWORD>(cfg_get_int_value("tavex_pr_interframe_delay_size_single", 140));
  // The value 8 is ORed into every configuration-RAM write control word when it applies.
  const DWORD s4 = param->advanced_s4_mode == 0 && m_GroupType == "CRAM" && param->advanced_s4 &&
                           (param->xr_2d_compression & TAVEX_2D_TARGET_PREDICTION_BIT) != 0
                       ? 8
                       : 0;
  // The default NOP word is 0 in YV mode. fill_nop_cnoc_header may replace it before any parameter
  // record uses it.
  DWORD nop = param->yv_mode == 0 ? kNopWord : 0;
  fill_nop_cnoc_header(nop, lane);
  const std::string suffix = lsm_delay_suffix();
  // Both delays start at 1 and only grow through std::max, unless a single-block,
  // alternate-command or settings case replaces them.
  DWORD frame_delay = 1;
  DWORD row_delay = 1;

  // 2. Counts per kind and the (lane, kind) pairs in use.
  const DWORD num_blks = static_cast<DWORD>(thr.m_DBlocksArray.size());
  if (thr.m_TwoColumn2d) TAVEX_ASSERT(num_blks == 2);
  // Counts only blocks with a sector, while e below counts every block of the kind.
  DWORD kind_count[2] = {};
  for (DWORD k = 0; k < num_blks; ++k) {
    TAVEX_BLOCK* blk = thr.m_DBlocksArray[k];
    TAVEX_ASSERT(blk != nullptr);
    if (tavex_block_sector(blk) != nullptr) ++kind_count[is_own_target(lane, k) ? 1 : 0];
  }
  // Each active lane adds 1 without a separate configuration network; otherwise it adds 1 for each
  // kind it uses. For example, lanes adding 1, 2 and 1 give d = 4, which becomes 3 << 28.
  DWORD d = 0;
  for (DWORD l = 0; l < XR_MAX_DC_THREADS; ++l) {
    const TAVEX_DC_THREAD& other = m_DcThreads[l];
    if (!is_thread_active(l)) continue;
    if (!other.m_SeparateCnoc) {
      ++d;
      continue;
    }
    bool shared = false;
    bool own = false;
    for (size_t k = 0; k < other.m_DBlocksArray.size(); ++k) {
      if (other.m_DBlocksArray[k] == nullptr ||
          tavex_block_sector(other.m_DBlocksArray[k]) == nullptr)
        continue;
      TAVEX_CHECK(k < XR_MAX_BLOCKS_PER_THREAD, "i<XR_MAX_BLOCKS_PER_THREAD");
      (other.m_OwnCnoc[k] ? own : shared) = true;
    }
    d += (shared ? 1 : 0) + (own ? 1 : 0);
  }
  const DWORD f = m_frames_per_row;

  // 3. Each block's records.
  TEMPLATE_WRITER w(out, *this, nop);
  // Marks that no configuration-RAM prologue has been written yet.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t prologue = kNone;
  DWORD seen[2] = {};
  for (DWORD k = 0; k < num_blks; ++k) {
    TAVEX_BLOCK* blk = thr.m_DBlocksArray[k];
    TAVEX_ASSERT(blk != nullptr);
    const bool own = is_own_target(lane, k);
    const DWORD o = own ? kOwnTarget : 0;
    // e is the block's slot within its own-target kind, and the first block of each kind gets the
    // prologue records.
    const DWORD e = seen[own ? 1 : 0]++;
    const bool first = e == 0;
    const DWORD kk = kind_count[own ? 1 : 0];
    TAVEX_MBLOCK* mblk = tavex_block_sector(blk);
    // A block without a sector is addressed as (0, 0).
    const DWORD x = mblk ? mblk->m_x : 0;
    const DWORD y = mblk ? mblk->m_y : 0;
    const DWORD type = blk->block_type();
    // The length in words is the two header sizes plus the size of frame 0, divided by 4. For
    // example, 8 + 16 + 4096 bytes give 1030 words.
    const uint64_t length =
        (uint64_t{m_cnoc_blk_size} + m_cnt_blk_size + blk->get_frame_size(0)) / 4;
    TAVEX_ASSERT(length <= 0xFFFFFFFFu);
    const DWORD l = static_cast<DWORD>(length);
    // Has one bit per block, up to eight. For example, 3 blocks give 0x7 and 10 blocks give 0xFF.
    const DWORD bus_mask = (1u << std::min<DWORD>(num_blks, 8)) - 1;
    // Puts d - 1 in the top four bits, and 0 when d is 0.
    const DWORD d_field = (d > 0 ? d - 1 : 0) << 28;

    if (is_cram_type(type)) {
      // Interleaved rows apply only to configuration-RAM groups without partial reconfiguration,
      // and only when the kind has more than one sectored block.
      const bool multi = m_Interleave && kk > 1 && param->pr_mode == TAVEX_XR_PR_NONE &&
                         (m_GroupType == "CRAM" || m_GroupType == "CRAM_HIPI");
      if (first) {
        // The offset is kept so the delays can be patched later. The row-delay record must come
        // directly after it, because the patch writes to prologue + XR_TEMPLATE_SIZE.
        prologue = w.param(o | 0x2F010, 0, frame_delay);
        w.param(o | 0x2F011, 0, row_delay);
      }
      DWORD c1 = o | 0x30000 | 4 * e | s4;
      if (first && multi) c1 |= 0x1004000;
      const size_t r = w.write(c1, l, 4, 4, 0, x, y);
      // For example, 4 frames per row and kk = 3 give word 5 = 3 << 24 | 9.
      if (first && multi)
        w.set_word(
            r, 5,
            tavex_group_field(int64_t{f} - 1, 8, "m_frames_per_row - 1") << 24 | (4 * kk - 3));
      const bool last_of_rows = multi && e == kk - 1;
      // The first block carries 0 in the top byte, the last block of an interleaved kind carries
      // the full frames per row, and every other block carries one less.
      const DWORD g = first          ? 0
                      : last_of_rows ? tavex_group_field(f, 8, "m_frames_per_row")
                                     : tavex_group_field(int64_t{f} - 1, 8, "m_frames_per_row - 1");
      const DWORD c2 = first ? 0x38001 : 0x39000 | (4 * e + 1) | g << 24;
      w.write(o | s4 | c2, l, 6, 4, 4096, x, y);
      // Sparse lanes also carry the range commands.
      if (param->pr_mode == TAVEX_XR_PR_SPARSE) {
        // The range-command write uses slot 4e+2, beside the 4e and 4e+1 writes above.
        w.write(o | 0x30000 | (4 * e + 2), l, 6, 1, 0, x, y);
        if (first) w.param(o | 0x20014);
      }
    } else if (type == NPCF_BLOCK_ERAM) {
      const DWORD columns = tavex_eram_columns(blk);
      if (m_YvMode) {
        fill_yv_eram_templates(w, first, l, e, x, y, o, param->pr_mode);
      } else if (param->pr_mode != TAVEX_XR_PR_NONE) {
        // The first block's records serve the lane: three column writes,
        // four more for the column ends, the range command's write and its
        // parameters.
        if (first) {
          for (DWORD j = 0; j < 7; ++j) {
            // Slots 0 to 2 are op-4 writes to columns 0 to 2. Slots 3 to 6 are op-6 writes to
            // columns 0 to 3.
            w.eram(o | j | (j < 3 ? 0x40000 : 0x48000), j < 3 ? 4 : 6, j < 3 ? j : j - 3, x, y);
          }
          w.write(0x30007, l, 6, 1, 0, x, y);
          w.param(o | 0x2F010, 0, kEramColumnDelay);
          w.param(o | 0x20011, 0, 4096);
          w.param(o | 0x22014, 255);
        }
      } else {
        if (first) {
          w.param(o | 0x2F010, 0, kEramColumnDelay);
          // This extra record on YV5 devices matches the extra count in get_num_templates.
          if (device_type_of(m_Gen) == NPCF_DEVICE_YV5) w.param(o | 0x20014);
        }
        for (DWORD c = 0; c < columns; ++c) {
          const bool last = c == columns - 1;
          const DWORD slot = tavex_group_field(int64_t{4} * e + c, 8, "embedded-RAM column slot");
          // Block e takes slots from 4e, and only the last column uses 0x48000 with op 6. For
          // example, e = 1 with 3 columns gives slots 4 and 5 with op 4, then slot 6 with op 6.
          w.eram(o | slot | (last ? 0x48000 : 0x40000), last ? 6 : 4, c, x, y);
        }
      }
    } else if (type == NPCF_BLOCK_BBUS) {
      if (first) {
        w.param(o | 0x23010, 0, d_field | 0xFFFFFF);
        w.param(o | 0x20011, 0, 4096);
        w.param(o | 0x20014);
      }
      // The test uses the block's index in the lane, not e. Only index 0 takes 0x32000 and carries
      // the bus mask in word 5.
      if (k <= 7) {
        const size_t r = w.write(o | e | (k == 0 ? 0x32000 : 0x30000), 0, 6, 2, 0, x, y);
        if (k == 0) w.set_word(r, 5, bus_mask);
      }
    } else if (is_register_bus_type(type)) {
      // AXI4-Lite blocks use areg 6, and the other register buses use areg 5.
      const DWORD a = type == NPCF_BLOCK_HNOC_AXI4LITE ? 6 : 5;
      if (first) {
        w.param(0x23010, 0, 4096);
        w.param(o | 0x20014);
      }
      // Only the first of the three writes can be sent to every sector.
      w.write(o | 0x30000 | 4 * e, 0, 6, a, 0, x, y, avmm_multicast);
      w.write(o | 0x30000 | (4 * e + 1), 0, 6, a, 0, x, y);
      w.write(o | 0x30000 | (4 * e + 2), 0, 6, 1, 0, x, y);
    } else if (type == NPCF_BLOCK_PELLAM_CAL) {
      // Both records carry the multicast word instead of coordinates, with counter headers on areg
      // 5 and areg 1.
      w.counter(w.fixed({0x30000, kMulticastWord}), 6, 5, 0);
      w.counter(w.fixed({0x30002, kMulticastWord}), 6, 1, 0);
    } else if (type == NPCF_BLOCK_AIB_CSR) {
      if (first) w.param(o | 0x20014);
      w.write(o | 0x30000 | 4 * e, 0, 6, 6, 0, x, y, aib_csr_multicast);
    } else if (type == NPCF_BLOCK_IO_CSR || type == NPCF_BLOCK_IO_BBUS) {
      if (first) w.param(0x23010, 0, d_field | 0xFFFFFF);
      w.write(o | 0x30000 | 4 * e, 0, 6, 6, 0, x, y);
    } else if (type == NPCF_BLOCK_CNT_FW) {
      // Three literal records with the multicast word and no counter header.
      w.fixed({0x20000, kMulticastWord, 4});
      w.fixed({0x20002, kMulticastWord, 0});
      w.fixed({0x30003, kMulticastWord, 0x10006});
    } else if (type == NPCF_BLOCK_FW_PARAMS || type == NPCF_BLOCK_FW_PARAMS_WEST ||
               type == NPCF_BLOCK_FW_PARAMS_EAST) {
      const DWORD load_delay = tavex_group_field(
          fw_load_dly != 0 ? fw_load_dly : kDefaultFwLoadDelay, 28, "tavex_xr_fw_load_dly");
      w.param(0x23010, 0, load_delay | d_field);
      // Mode 1 omits this counter-only record.
      if (param->fw_params_mode != 1) w.counter(w.fixed({0x31001, 0}), 6, 3, 0);
      w.param(0x20014);
    } else if (type == NPCF_BLOCK_REGSCAN) {
      if (first) {
        w.param(o | 0x22010, 0, bus_mask);
        w.param(o | 0x20011, 0, 4096);
      }
      if (k <= 7) {
        // With the counter mode set, the write uses op 5 on areg 4 at offset 0; otherwise it uses
        // op 3 on areg 0 at offset 0x21000. The multicast word replaces the header when
        // regscan_no_cnoc_header is set.
        const bool counter = param->regscan_cntr_mode != 0;
        w.write(o | 0x30000 | e, 0, counter ? 5 : 3, counter ? 4 : 0, counter ? 0 : 0x21000, x, y,
                m_SgParam.regscan_no_cnoc_header != 0);
      }
    } else if (type == NPCF_BLOCK_UIB_BBUS || type == NPCF_BLOCK_UIB_CSR ||
               type == NPCF_BLOCK_DIB_BBUS || type == NPCF_BLOCK_UIB_MMR) {
      if (first) w.param(o | 0x20010);
      w.write(o | 0x30000 | 4 * e, 0, 6, 6, 0, x, y);
    } else if (type == NPCF_BLOCK_AIBAUX_REFCLK) {
      if (first) w.param(o | 0x20014);
      w.write(o | 0x30000 | 4 * e, 0, 6, 1, 0, x, y, aib_refclk_multicast);
    } else if (type == NPCF_BLOCK_BRAM || type == NPCF_BLOCK_XCVR) {
      // These records carry neither the own-target bit nor a slot, and a multi-frame chunk adds
      // the op-4 write.
      w.write(0x30000, 0, 6, 1, 0, x, y);
      if (thr.m_MultiFrameChunk) w.write(0x20002, 0, 4, 4, 0, x, y);
      w.write(0x20003, 0, 6, 4, 0, x, y);
      w.param(0x23010, 0, 4096);
      w.param(0x20011);
    } else if (type == NPCF_BLOCK_IO_VAMM || type == NPCF_BLOCK_IO_AHB) {
      // Uses slots 4e and 4e+1 on the 0x20000 base.
      w.write(o | 0x20000 | 4 * e, 0, 4, 2, 0, x, y);
      w.write(o | 0x20000 | (4 * e + 1), 0, 6, 2, 0, x, y);
    }

    // Configuration-RAM delays, kept in the latest prologue. Partial
    // reconfiguration has its own delays (YV: the settings').
    if (prologue != kNone && is_cram_type(type)) {
      // Runs after every configuration-RAM block, so the prologue ends up with the values after
      // the last such block. The values carry over when a second kind starts a new prologue.
      if (pr) {
        const DWORD p = m_YvMode ? pr_delay : lsm_delay(blk, "CRAM_INTER_FRAME_DELAY_PR", suffix);
        frame_delay = std::max(frame_delay, p);
        row_delay = std::max(row_delay, p);
      } else {
        frame_delay =
            std::max(frame_delay, lsm_delay(blk, "CRAM_INTER_FRAME_DELAY_CONFIG", suffix));
        row_delay = std::max(row_delay, lsm_delay(blk, "CRAM_INTER_ROW_DELAY_CONFIG", suffix));
      }
      // A kind with a single block, or a two-column lane, replaces the maximum with the
      // single-block values, even when those are lower.
      if (kk == 1 || thr.m_TwoColumn2d) {
        if (pr) {
          frame_delay = row_delay =
              m_YvMode ? pr_single_delay
                       : lsm_delay(blk, "CRAM_INTER_FRAME_DELAY_PR_SINGLE", suffix);
        } else {
          frame_delay = lsm_delay(blk, "CRAM_INTER_FRAME_DELAY_SINGLE", suffix);
          row_delay = lsm_delay(blk, "CRAM_INTER_ROW_DELAY_SINGLE", suffix);
        }
      }
      // The alternate write command forces both delays to 1024.
      if (param->cram_alt_write_command) frame_delay = row_delay = 1024;
      w.set_word(prologue, 5, ifr_dly != 0 ? ifr_dly : frame_delay);
      // This is the row-delay record written directly after the frame-delay record.
      w.set_word(prologue + XR_TEMPLATE_SIZE, 5, irow_dly != 0 ? irow_dly : row_delay);
    }
  }

  // 4. YV interleaved lanes list the records by own-target bit, then slot.
  const size_t bytes = out.size() - start;
  // Only YV interleaved embedded-RAM and register-scan lanes are reordered, and only the records
  // appended by this call.
  if (m_YvMode && m_Interleave && (m_GroupType == "ERAM" || m_GroupType == "REGSCAN")) {
    // bytes is a whole number of records because every append adds XR_TEMPLATE_SIZE bytes.
    TEMPLATE_SORT_LIST list(out.data() + start, static_cast<DWORD>(bytes / XR_TEMPLATE_SIZE),
                            XR_TEMPLATE_SIZE);
    list.sort();
  }
  TAVEX_ASSERT(bytes <= 0xFFFFFFFFu);
  return static_cast<DWORD>(bytes);
}

// Tries the device table first, then the family table, and stops with a fatal error naming both
// when neither holds the type. Missing information is looked up as the unknown type.
std::string TAVEX_MBLOCK_GROUP::lsm_delay_suffix() {
  NPCF_INFO* device = m_Gen->get_device_pcf_info();
  NPCF_DEVICE_INFO* device_info = device ? device->get_device_info() : nullptr;
  NPCF_INFO* family = m_Gen->get_family_pcf_info();
  NPCF_FAMILY_INFO* family_info = family ? family->get_family_info() : nullptr;
  const DWORD d_type =
      device_info ? DWORD{device_info->get_device_type()} : DWORD{NPCF_DEVICE_UNKNOWN};
  const DWORD f_type =
      family_info ? DWORD{family_info->get_family_type()} : DWORD{NPCF_FAMILY_UNKNOWN};
  const auto* devices = m_Gen->get_device_lsm_delays();
  if (devices != nullptr) {
    auto it = devices->find(d_type);
    if (it != devices->end()) return it->second;
  }
  const auto* families = m_Gen->get_family_lsm_delays();
  if (families != nullptr) {
    auto it = families->find(f_type);
    if (it != families->end()) return it->second;
  }
  // Types beyond the name tables are printed as empty names.
  const char* family_name = f_type < s_family_names_size ? s_family_names[f_type] : "";
  const char* device_name = d_type < s_device_names_size ? s_device_names[d_type] : "";
  TAVEX_FATAL(
      safe_sprintf("lsm_delay not found for family: %s, device: %s", family_name, device_name));
}
