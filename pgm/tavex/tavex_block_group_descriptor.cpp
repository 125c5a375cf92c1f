// The group descriptor: configuration actions (configuration-network sends,
// delays, interrupt waits), the pre- and post-actions of each group type and
// the sector-group action with its lane records, templates and page bitmap.

// Part of the block group: fatal errors name the group's source.
#define TAVEX_SOURCE_FILE "tavex_block_group.cpp"

#include <cstring>
#include <string>
#include <vector>

#include "host_cfg.h"
#include "tavex_base.h"
#include "tavex_block_group.h"
#include "tavex_mblock.h"
#include "tavex_names.h"
#include "tavex_sblock.h"

namespace {

// Pre-action kinds by group type and options.
enum class PRE_ACTIONS { NONE, CRAM, CRAM_PR_ROWS, ERAM, REGSCAN };

// Pre-action payload words.
constexpr DWORD kCramWrite = 0x1008;
constexpr DWORD kCramHipiWrite = 0x100A;
constexpr DWORD kCramAltWrite = 0x1037;
constexpr DWORD kEramWrite = 0x1009;
constexpr DWORD kRegscanCounter = 0x1038;
constexpr DWORD kRegscanCounterArg = 0xB8A01;

// Descriptor flags.
constexpr DWORD kFlag2dPrediction = 0x10;
constexpr DWORD kFlagSeparateCnoc = 0x2;
constexpr DWORD kFlagBit2 = 0x4;
constexpr DWORD kFlagLiterals = 0x8;
constexpr DWORD kFlagPrRows2d = 0x20;
constexpr DWORD kFlagAdvancedS4 = 0x800;
constexpr DWORD kFlagIo = 0x1000000;

// Appends `count` zero bytes and returns where they start.
BYTE* grow(std::vector<BYTE>& out, uint64_t count) {
  // Resizes with zero fill and returns a pointer into the vector, valid only until the next
  // resize, so each caller finishes writing a record before appending anything else.
  const size_t at = out.size();
  out.resize(at + count, 0);
  return out.data() + at;
}

// Chooses the pre-action from group type and manager parameters: CRAM depends on the
// partial-reconfiguration mode, ERAM only acts without partial reconfiguration, and REGSCAN only
// when the counter mode is on. Any other combination, such as CRAM under some other mode, yields
// NONE.
PRE_ACTIONS pre_actions_of(const TAVEX_MBLOCK_GROUP& group) {
  const TAVEX_MGR_PARAM* param = group.m_Gen->get_mgr_param();
  const DWORD code = group.m_GroupTypeCode;
  if (code == TAVEX_GROUP_CRAM && param->pr_mode == TAVEX_XR_PR_NONE) return PRE_ACTIONS::CRAM;
  if (code == TAVEX_GROUP_CRAM && param->pr_mode == TAVEX_XR_PR_ROWS)
    return PRE_ACTIONS::CRAM_PR_ROWS;
  if (code == TAVEX_GROUP_ERAM && param->pr_mode == TAVEX_XR_PR_NONE) return PRE_ACTIONS::ERAM;
  if (code == TAVEX_GROUP_REGSCAN && param->regscan_cntr_mode) return PRE_ACTIONS::REGSCAN;
  return PRE_ACTIONS::NONE;
}

// Guards every 64-bit size sum before it is narrowed into a 32-bit descriptor field.
DWORD checked_u32(uint64_t value) {
  TAVEX_ASSERT(value <= 0xFFFFFFFFu);
  return static_cast<DWORD>(value);
}

}  // namespace

// Rejects negatives and values of `bits` bits or more. For example, 256 in an 8-bit field is fatal
// while 255 passes. At 32 bits or more only the 0xFFFFFFFF ceiling applies. The error names
// `field` and the value.
DWORD tavex_group_field(int64_t value, unsigned bits, const char* field) {
  if (value < 0 || (bits < 32 && value >= (int64_t{1} << bits)) || value > 0xFFFFFFFFll) {
    TAVEX_FATAL(safe_sprintf("%s (%lld) does not fit its %u-bit field", field,
                             static_cast<long long>(value), bits));
  }
  return static_cast<DWORD>(value);
}

// Writes only the send header, 16 bytes of action head followed by the configuration-network and
// counter headers. It returns that header size, and the caller appends the `payload_bytes` of
// payload directly after it.
DWORD TAVEX_MBLOCK_GROUP::cnoc_send_no_cmd_packet(std::vector<BYTE>& out, TAVEX_BLOCK* block,
                                                  DWORD payload_bytes, DWORD lane, DWORD index,
                                                  DWORD areg, DWORD offset) {
  TAVEX_ASSERT(lane < XR_MAX_DC_THREADS);
  TAVEX_MBLOCK* mblk = tavex_block_sector(block);
  TAVEX_ASSERT(mblk != nullptr);
  const uint64_t result = 16 + uint64_t{m_cnoc_blk_size} + m_cnt_blk_size;
  TAVEX_ASSERT(result == CNOC_SEND_ACTION_SIZE);

  // Lane 0 selects 1 and lane 1 selects 2; under separate configuration networks a block with its
  // own network uses 4 or 8 instead.
  DWORD dc_select = lane + 1;
  if (m_SeparateCnoc) {
    TAVEX_ASSERT(index < XR_MAX_BLOCKS_PER_THREAD);
    if (m_DcThreads[lane].m_OwnCnoc[index]) dc_select = 4 * (lane + 1);
  }
  BYTE* p = grow(out, CNOC_SEND_ACTION_SIZE);
  write_u32_le(TAVEX_ACTION_CNOC_SEND, p);
  // The size field covers the header plus the payload that follows, not just the bytes written
  // here.
  write_u32_le(checked_u32(uint64_t{CNOC_SEND_ACTION_SIZE} + payload_bytes), p + 4);
  write_u32_le(dc_select, p + 8);
  write_u32_le(0, p + 12);
  // Each header is filled in its block's own image and then copied out, so the two copies land at
  // offsets 16 and 16 plus the network header size.
  write_cnoc_header(m_cnoc_blk.get(), 0, 0, 0, mblk->m_x, mblk->m_y, nullptr);
  m_cnoc_blk->read_block_data(p + 16);
  write_cnt_header(m_cnt_blk.get(), 6, 0, areg, offset, 0, nullptr);
  m_cnt_blk->read_block_data(p + 16 + m_cnoc_blk_size);
  return CNOC_SEND_ACTION_SIZE;
}

// Three words: action kind, its own size and the delay value; intr_wait below uses the same
// layout.
DWORD TAVEX_MBLOCK_GROUP::cnoc_delay(std::vector<BYTE>& out, DWORD delay) {
  BYTE* p = grow(out, CNOC_DELAY_ACTION_SIZE);
  write_u32_le(TAVEX_ACTION_CNOC_DELAY, p);
  write_u32_le(CNOC_DELAY_ACTION_SIZE, p + 4);
  write_u32_le(delay, p + 8);
  return CNOC_DELAY_ACTION_SIZE;
}

DWORD TAVEX_MBLOCK_GROUP::intr_wait(std::vector<BYTE>& out, DWORD value) {
  BYTE* p = grow(out, INTR_WAIT_ACTION_SIZE);
  write_u32_le(TAVEX_ACTION_INTR_WAIT, p);
  write_u32_le(INTR_WAIT_ACTION_SIZE, p + 4);
  write_u32_le(value, p + 8);
  return INTR_WAIT_ACTION_SIZE;
}

// Sends to every block of both lanes, lane 0 first, with `n` as the running block index across
// lanes. With `sizes`, block n receives sizes[n] / 4 copies of `word`; without it, one copy. Each
// send is followed by `extra_words` zero words and, if `delay` is nonzero, a delay action. Returns
// the bytes appended.
DWORD TAVEX_MBLOCK_GROUP::cnoc_send_to_cnts(std::vector<BYTE>& out, DWORD word, DWORD delay,
                                            DWORD areg, DWORD offset, DWORD extra_words,
                                            const DWORD* sizes) {
  const size_t start = out.size();
  DWORD n = 0;
  for (DWORD lane = 0; lane < XR_MAX_DC_THREADS; ++lane) {
    const std::vector<TAVEX_BLOCK*>& blocks = m_DcThreads[lane].m_DBlocksArray;
    for (DWORD j = 0; j < blocks.size(); ++j, ++n) {
      TAVEX_BLOCK* bl = blocks[j];
      TAVEX_ASSERT(bl != nullptr);
      // Payload sizes come one per block of the group.
      TAVEX_ASSERT(sizes == nullptr || n < XR_MAX_DC_THREADS * XR_MAX_BLOCKS_PER_THREAD);
      const DWORD payload = sizes ? sizes[n] : 4;
      cnoc_send_no_cmd_packet(out, bl, checked_u32(uint64_t{payload} + 4 * uint64_t{extra_words}),
                              lane, j, areg, offset);
      const DWORD repeats = sizes ? sizes[n] / 4 : 1;
      // The payload is reserved zero-filled, so the extra words after the repeated word stay 0.
      BYTE* p = grow(out, 4 * (uint64_t{repeats} + extra_words));
      for (DWORD r = 0; r < repeats; ++r) write_u32_le(word, p + 4 * r);
      if (delay != 0) cnoc_delay(out, delay);
    }
  }
  return checked_u32(out.size() - start);
}

// Predicts the byte count that write_pre_actions emits: per-block send cost times the block count,
// plus any trailing delay or wait. create_descriptor asserts the two agree.
DWORD TAVEX_MBLOCK_GROUP::get_pre_descriptor_size() {
  const uint64_t c = m_DcThreads[0].m_MBlocksArray.size() + m_DcThreads[1].m_MBlocksArray.size();
  // The count here comes from the sector-block arrays of both lanes, whereas the writer walks the
  // block arrays.
  if (c == 0) return 0;
  const uint64_t a = m_action_hdr_blk_size;
  const uint64_t n = uint64_t{m_cnoc_blk_size} + m_cnt_blk_size;
  switch (pre_actions_of(*this)) {
    case PRE_ACTIONS::CRAM:
    case PRE_ACTIONS::ERAM:
      // One send with a one-word payload per block, then one trailing delay.
      return checked_u32(a + c * (a + n + 12) + 4);
    case PRE_ACTIONS::CRAM_PR_ROWS:
      // Three payload words per block and no trailing action.
      return checked_u32(c * (a + n + 20));
    case PRE_ACTIONS::REGSCAN:
      // Three payload words per block, then a delay and an interrupt wait.
      return checked_u32(c * (a + n + 20) + 2 * a + 8);
    case PRE_ACTIONS::NONE:
      break;
  }
  return 0;
}

// Appends one configuration-network send per block of both lanes, with address register 1 and
// offset 0, whose payload depends on the pre-action kind. It then appends the closing delay or
// wait for that kind. In the row mode it also records each block's rows in the lane's records.
// Returns the bytes appended.
DWORD TAVEX_MBLOCK_GROUP::write_pre_actions(std::vector<BYTE>& out) {
  const size_t start = out.size();
  const PRE_ACTIONS kind = pre_actions_of(*this);
  const TAVEX_MGR_PARAM* param = m_Gen->get_mgr_param();
  if (kind == PRE_ACTIONS::NONE) return 0;
  // Without blocks there is nothing to prepare, nor to wait for.
  if (m_DcThreads[0].m_DBlocksArray.empty() && m_DcThreads[1].m_DBlocksArray.empty()) return 0;

  for (DWORD lane = 0; lane < XR_MAX_DC_THREADS; ++lane) {
    TAVEX_DC_THREAD& thr = m_DcThreads[lane];
    const std::vector<TAVEX_BLOCK*>& blocks = thr.m_DBlocksArray;
    // The row records are fixed arrays indexed by block, so the block count is bounded before
    // indexing them.
    if (kind == PRE_ACTIONS::CRAM_PR_ROWS) {
      TAVEX_CHECK(blocks.size() <= XR_MAX_BLOCKS_PER_THREAD,
                  "blk_count can't be greater than array boundary");
    }
    for (DWORD j = 0; j < blocks.size(); ++j) {
      TAVEX_BLOCK* bl = blocks[j];
      TAVEX_ASSERT(bl != nullptr);
      std::vector<DWORD> payload;
      if (kind == PRE_ACTIONS::CRAM_PR_ROWS) {
        // The rows of the block's (widened) range, announced to its sector;
        // the rows, past the spare rows, also go to the lane records.
        DWORD start = 0, end = 0, opcode = 0;
        // A block without a range keeps start = end = 0, and announces a one-frame range at the
        // first position with opcode 0.
        if (!thr.m_PrRangeMap[j].empty()) {
          start = thr.m_PrRangeMap[j].begin()->first;
          end = tavex_pr_range_end(thr.m_PrRangeMap[j].begin()->second);
          opcode = tavex_pr_range_opcode(thr.m_PrRangeMap[j].begin()->second);
        }
        TAVEX_ASSERT(m_frames_per_row > 0);
        TAVEX_ASSERT(end >= start);
        const DWORD f = m_frames_per_row;
        // Command word, then the frame count in the upper 16 bits with the start position below,
        // then the range opcode. For example, frames 8 to 15 give a count of 8.
        payload = {PR_CRAM_RANGE_COMMAND,
                   tavex_group_field(int64_t{end} - start + 1, 16, "range frame count") << 16 |
                       tavex_pr_range_position(start, f),
                   opcode};
        auto rows = [](DWORD first, DWORD last) {
          return tavex_group_field(first, 16, "first partial-reconfiguration row") |
                 tavex_group_field(last, 16, "last partial-reconfiguration row") << 16;
        };
        // With 4 frames per row, frames 8 to 15 give first row 8 / 4 = 2 and end row 16 / 4 = 4;
        // each row goes into 16 bits of the record.
        DWORD first_row = start / f;
        DWORD end_row = (end + 1) / f;
        // The raw record keeps the rows as computed; m_PrRows gets them after adjust_spare_row has
        // moved them past the spare rows.
        thr.m_PrRowsRaw[j] = rows(first_row, end_row);
        thr.adjust_spare_row(j, first_row);
        thr.adjust_spare_row(j, end_row);
        thr.m_PrRows[j] = rows(first_row, end_row);
      } else if (kind == PRE_ACTIONS::CRAM) {
        // The CRAM_HIPI type takes precedence over the alternate-write parameter.
        payload = {m_GroupType == "CRAM_HIPI"      ? kCramHipiWrite
                   : param->cram_alt_write_command ? kCramAltWrite
                                                   : kCramWrite};
      } else if (kind == PRE_ACTIONS::ERAM) {
        payload = {kEramWrite};
      } else {
        TAVEX_MBLOCK* mblk = tavex_block_sector(bl);
        TAVEX_ASSERT(mblk != nullptr);
        TAVEX_IGEN* sector_gen = mblk->get_generator();
        TAVEX_IBLOCK* regscan_blk = sector_gen ? sector_gen->get_block("REGSCAN", false) : nullptr;
        TAVEX_ASSERT(regscan_blk != nullptr);
        // Both CNTR_SEL entries are read from the sector's REGSCAN block, and the payload carries
        // the complement of their union.
        const DWORD sel0 = regscan_blk->get_param_value("CNTR_SEL", DWORD{0});
        const DWORD sel1 = regscan_blk->get_param_value("CNTR_SEL", DWORD{1});
        payload = {kRegscanCounter, kRegscanCounterArg, ~(sel0 | sel1)};
      }
      // The payload is sized before it is written, so the send's size field matches the words that
      // follow.
      cnoc_send_no_cmd_packet(out, bl, static_cast<DWORD>(4 * payload.size()), lane, j, 1, 0);
      BYTE* p = grow(out, 4 * payload.size());
      for (size_t w = 0; w < payload.size(); ++w) write_u32_le(payload[w], p + 4 * w);
    }
  }
  // The CRAM delay defaults to 20480 unless the configuration value overrides it.
  if (kind == PRE_ACTIONS::CRAM) {
    cnoc_delay(out, static_cast<DWORD>(cfg_get_int_value("tavex_usr_cram_wr_dly", 20480)));
  } else if (kind == PRE_ACTIONS::CRAM_PR_ROWS) {
    // The sectors are told their rows; no wait follows.
  } else if (kind == PRE_ACTIONS::ERAM) {
    cnoc_delay(out, 8192);
  } else {
    cnoc_delay(out, 1280);
    intr_wait(out, 20480);
  }
  return checked_u32(out.size() - start);
}

// Besides returning the size, this records each block's payload byte count in m_PostPayloadSize.
// write_post_actions reads that array, so this must run first. For example, DRAS[1] = 256 gives a
// 32-byte payload.
DWORD TAVEX_MBLOCK_GROUP::get_post_descriptor_size() {
  if (m_GroupTypeCode != TAVEX_GROUP_CRAM) return 0;
  const uint64_t per_block = uint64_t{m_cnoc_blk_size} + m_cnt_blk_size + m_action_hdr_blk_size + 8;
  uint64_t size = 0;
  DWORD n = 0;
  for (DWORD lane = 0; lane < XR_MAX_DC_THREADS; ++lane) {
    for (TAVEX_BLOCK* bl : m_DcThreads[lane].m_DBlocksArray) {
      TAVEX_ASSERT(bl != nullptr);
      TAVEX_ASSERT(n < XR_MAX_DC_THREADS * XR_MAX_BLOCKS_PER_THREAD);
      const DWORD dr1 = bl->get_param_value("DRAS", DWORD{1});
      TAVEX_ASSERT(dr1 > 0);
      m_PostPayloadSize[n++] = dr1 / 8;
      size += dr1 / 8 + per_block;
    }
  }
  return checked_u32(size);
}

// Each block's send carries DRAS[1] / 8 payload bytes, written as whole
// words: a byte count that is not a multiple of 4 fails the size check.
DWORD TAVEX_MBLOCK_GROUP::write_post_actions(std::vector<BYTE>& out) {
  if (m_GroupTypeCode != TAVEX_GROUP_CRAM) return 0;
  // Sends word 0 repeated per block size to address register 4 at offset 4096, with no extra words
  // and no delay.
  return cnoc_send_to_cnts(out, 0, 0, 4, 4096, 0, m_PostPayloadSize);
}

// Computes the full descriptor size, then builds the descriptor in order: pre-actions, the
// sector-group action, then post-actions. Every written part is asserted against its predicted
// size. Only after all of that are the bytes copied into m_Descriptor.
void TAVEX_MBLOCK_GROUP::create_descriptor() {
  TAVEX_ASSERT(m_action_hdr_blk != nullptr);
  m_action_hdr_blk_size = m_action_hdr_blk->get_block_size();
  TAVEX_ASSERT(m_action_hdr_blk_size > 0);
  TAVEX_ASSERT(m_cnoc_blk != nullptr);
  m_cnoc_blk_size = m_cnoc_blk->get_block_size();
  TAVEX_ASSERT(m_cnoc_blk_size > 0);
  TAVEX_ASSERT(m_cnt_blk != nullptr);
  m_cnt_blk_size = m_cnt_blk->get_block_size();
  TAVEX_ASSERT(m_cnt_blk_size > 0);
  TAVEX_ASSERT(m_eram_hdr_blk != nullptr);
  m_eram_hdr_blk_size = m_eram_hdr_blk->get_block_size();
  TAVEX_ASSERT(m_eram_hdr_blk_size > 0);
  TAVEX_ASSERT(m_sector_grp_action_blk != nullptr);
  TAVEX_ASSERT(m_sector_grp_half_block != nullptr);
  TAVEX_ASSERT(m_sector_grp_dc_params != nullptr);

  // The actions and templates are laid out for these header sizes.
  const DWORD sector_grp_action_size = m_sector_grp_action_blk->get_block_size();
  const DWORD sector_grp_half_size = m_sector_grp_half_block->get_block_size();
  TAVEX_ASSERT(m_action_hdr_blk_size == XR_ACTION_HDR_SIZE);
  TAVEX_ASSERT(sector_grp_action_size == XR_SECTOR_GROUP_ACTION_SIZE);
  TAVEX_ASSERT(sector_grp_half_size == XR_SECTOR_GROUP_HALF_SIZE);
  TAVEX_ASSERT(m_cnoc_blk_size == XR_CNOC_HEADER_SIZE);
  TAVEX_ASSERT(m_cnt_blk_size == XR_CNT_HEADER_SIZE);
  TAVEX_ASSERT(m_eram_hdr_blk_size == XR_ERAM_HEADER_SIZE);
  const DWORD record_size = m_sector_grp_dc_params->get_block_size();

  // Inactive lanes keep zeros here, so their half records still get written, holding zero counts.
  DWORD records[XR_MAX_DC_THREADS] = {};
  DWORD templates[XR_MAX_DC_THREADS][2] = {};
  uint64_t size = 0;
  for (DWORD lane = 0; lane < XR_MAX_DC_THREADS; ++lane) {
    if (!is_thread_active(lane)) continue;
    // Ceiling division: a lane one byte over a page, TAVEX_PAGE_SIZE + 1, needs 2 pages.
    m_ThreadPages[lane] = checked_u32(
        (uint64_t{m_DcThreads[lane].m_ThreadSize} + TAVEX_PAGE_SIZE - 1) / TAVEX_PAGE_SIZE);
    // The counts go into 8-bit fields of the template word; checked before
    // they size anything.
    templates[lane][0] =
        tavex_group_field(get_num_templates(lane, false), 8, "shared-target templates");
    templates[lane][1] =
        tavex_group_field(get_num_templates(lane, true), 8, "own-target templates");
    records[lane] = get_num_sector_threads(lane);
    size += uint64_t{XR_TEMPLATE_SIZE} * (uint64_t{templates[lane][0]} + templates[lane][1]) +
            uint64_t{records[lane]} * record_size;
  }
  const uint64_t pages = uint64_t{m_ThreadPages[0]} + m_ThreadPages[1];
  // One bit per page, rounded up to whole 32-bit words. For example, 33 pages take 8 bytes.
  const uint64_t bitmap_bytes = (pages + 31) / 32 * 4;
  size += 2 * uint64_t{sector_grp_half_size} + sector_grp_action_size + m_action_hdr_blk_size +
          bitmap_bytes;
  // Called here before any writing, which also fills m_PostPayloadSize for write_post_actions.
  const DWORD pre_action_size = get_pre_descriptor_size();
  const DWORD post_action_size = get_post_descriptor_size();
  size += uint64_t{pre_action_size} + post_action_size;
  const DWORD descriptor_size = checked_u32(size);

  std::vector<BYTE> out;
  out.reserve(descriptor_size);
  const DWORD pre_written = write_pre_actions(out);
  TAVEX_ASSERT(pre_written == pre_action_size);

  // The sector-group action.
  const size_t action_at = out.size();
  // The action's size field covers the header, both halves, lane records, templates and bitmap,
  // but excludes the pre- and post-actions.
  const DWORD action_size = descriptor_size - pre_action_size - post_action_size;
  // Action kind, action size, total page count, flags and group type code are written, followed by
  // a zero word.
  BYTE* head = grow(out, m_action_hdr_blk_size + sector_grp_action_size);
  write_u32_le(TAVEX_ACTION_SECTOR_GROUP, head);
  write_u32_le(action_size, head + 4);
  write_u32_le(checked_u32(pages), head + 8);
  write_u32_le(descriptor_flags(), head + 12);
  write_u32_le(m_GroupTypeCode, head + 16);
  write_u32_le(0, head + 20);
  // Each lane's half is immediately followed by that lane's records and templates, if the lane is
  // active.
  for (DWORD lane = 0; lane < XR_MAX_DC_THREADS; ++lane) {
    BYTE* half = grow(out, sector_grp_half_size);
    write_u32_le(records[lane], half);
    // Shared-target count in bits 0 to 7, own-target count in bits 8 to 15, template mode in the
    // upper 16 bits.
    write_u32_le(templates[lane][0] | templates[lane][1] << 8 |
                     tavex_group_field(template_mode(lane), 16, "template mode") << 16,
                 half + 4);
    // The row count takes the upper 24 bits and frames per row the low 8.
    write_u32_le(tavex_group_field(m_num_rows, 24, "m_num_rows") << 8 |
                     tavex_group_field(m_frames_per_row, 8, "m_frames_per_row"),
                 half + 8);
    if (!is_thread_active(lane)) continue;
    const DWORD record_bytes = fill_dc_params(out, lane);
    TAVEX_ASSERT(record_bytes == records[lane] * record_size);
    const DWORD template_bytes = fill_templates(out, lane);
    TAVEX_ASSERT(template_bytes == XR_TEMPLATE_SIZE * (templates[lane][0] + templates[lane][1]));
  }

  // Page ownership: bit p is set when global page p belongs to lane 1.
  BYTE* bitmap = grow(out, bitmap_bytes);
  // While lane 0 still has pages, lane 1's pages alternate with them at odd positions, and the
  // rest follow consecutively. With 2 and 4 pages, lane 1 owns pages 1, 3, 4 and 5.
  for (uint64_t k = 0; k < m_ThreadPages[1]; ++k) {
    const uint64_t p = k + 1 <= m_ThreadPages[0] ? 2 * k + 1 : m_ThreadPages[0] + k;
    bitmap[p / 8] |= static_cast<BYTE>(1u << (p & 7));
  }
  TAVEX_ASSERT(out.size() - action_at == action_size);

  const DWORD post_written = write_post_actions(out);
  TAVEX_ASSERT(post_written == post_action_size);
  TAVEX_ASSERT(out.size() == descriptor_size);

  // Size and bytes are published together, once the build is complete.
  m_Descriptor.reset(new BYTE[descriptor_size]());
  std::memcpy(m_Descriptor.get(), out.data(), descriptor_size);
  m_DescriptorSize = descriptor_size;
}

// Combines per-group flags from the manager parameters. Note that only the exact type "CRAM"
// counts as CRAM here. The separate-network flag and bit 2 are mutually exclusive, with the
// separate network taking precedence.
DWORD TAVEX_MBLOCK_GROUP::descriptor_flags() {
  const TAVEX_MGR_PARAM* param = m_Gen->get_mgr_param();
  const bool cram = m_GroupType == "CRAM";
  // 2D prediction applies to CRAM unless m_Skip2dFlag is set, and to ERAM, each gated by its own
  // compression check bit.
  const bool cram_2d =
      cram && !m_Skip2dFlag && (param->xr_2d_compression & TAVEX_CRAM_2D_COMP_CHECK_BIT) != 0;
  const bool eram_2d =
      m_GroupType == "ERAM" && (param->xr_2d_compression & TAVEX_ERAM_2D_COMP_CHECK_BIT) != 0;
  DWORD flags = 0;
  if (cram_2d || eram_2d) flags |= kFlag2dPrediction;
  if (m_SeparateCnoc) {
    flags |= kFlagSeparateCnoc;
  } else if (param->sg_flag_bit2) {
    flags |= kFlagBit2;
  }
  if (param->use_literals_codebook) {
    std::vector<unsigned int> types;
    m_Gen->get_corvane_codebook_types(types);
    for (unsigned int type : types) {
      // Codebook type indices outside the name table are skipped instead of being looked up.
      if (type < s_block_type_names_size && m_GroupType == s_block_type_names[type]) {
        flags |= kFlagLiterals;
        break;
      }
    }
  }
  if (cram_2d && param->pr_mode == TAVEX_XR_PR_ROWS) flags |= kFlagPrRows2d;
  // Needs both the advanced_s4 parameter and a nonzero advanced_s4 mode.
  if (cram && param->advanced_s4 && param->advanced_s4_mode != 0) flags |= kFlagAdvancedS4;
  if (m_GroupType == "IO_CSR" || m_GroupType == "IO_SERIAL" || m_GroupType == "IO_BBUS" ||
      (m_GroupType == "FW" && (m_GroupSubType == "IO" || m_GroupSubType == "IO_CONF")))
    flags |= kFlagIo;
  return flags;
}

// Builds the 16-bit mode for a lane's template word. The mode is nonzero only under m_YvMode,
// apart from the two-column 2D bit (0x100), which applies regardless.
DWORD TAVEX_MBLOCK_GROUP::template_mode(DWORD lane) {
  TAVEX_ASSERT(lane < XR_MAX_DC_THREADS);
  const TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  DWORD m = 0;
  if (m_YvMode) {
    if (m_GroupType == "ERAM" && thr.m_EramInterleave) m = 1;
    if (!thr.m_MBlocksArray.empty() && (m_GroupType == "CRAM" || m_GroupType == "ERAM")) {
      DWORD b0 = 0;
      DWORD b1 = 0;
      for (size_t i = 0; i < thr.m_MBlocksArray.size(); ++i) {
        TAVEX_ASSERT(i < XR_MAX_BLOCKS_PER_THREAD);
        (thr.m_OwnCnoc[i] ? b1 : b0) += 1;
      }
      // The counts of blocks on shared and on own networks are encoded as 2 × (count − 1) and 8 ×
      // (count − 1). For example, 3 shared and 2 own blocks give 4 | 8 = 12.
      if (b0 > 0) m |= 2 * b0 - 2;
      if (b1 > 0) m |= 8 * b1 - 8;
    }
  }
  if (thr.m_TwoColumn2d) m |= 0x100;
  return m;
}
