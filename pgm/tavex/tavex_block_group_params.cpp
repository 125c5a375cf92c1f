// Lane parameter records: per block of a lane, the geometry the device's
// decompressor needs to rebuild the block's frames (data-register widths,
// spare rows, sector row, S4 field sizes, the place of its 2D setup data,
// embedded-RAM columns).

// Part of the block group: fatal errors name the group's source.
#define TAVEX_SOURCE_FILE "tavex_block_group.cpp"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_block_group.h"
#include "tavex_dblock.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"

namespace {

constexpr DWORD kAlgoTwoSpareRows = 5;

// Sector columns per column group, by the device string the host gave.
const std::map<std::string, std::vector<std::vector<DWORD>>> kColumnGroups = {
    {"ql8", {{1, 2}, {3, 4, 5, 6}, {7, 8}}},
};

// Stores a word of a lane record, inside the record.
void put_word(BYTE* rec, DWORD rec_size, DWORD offset, DWORD value) {
  TAVEX_ASSERT(offset + 4 <= rec_size);
  write_u32_le(value, rec + offset);
}

}  // namespace

DWORD TAVEX_MBLOCK_GROUP::get_num_sector_threads(DWORD lane) {
  TAVEX_ASSERT(lane < XR_MAX_DC_THREADS);
  const TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  if (thr.m_MBlocksArray.size() > XR_MAX_BLOCKS_PER_THREAD) return 0;
  TAVEX_CHECK(thr.m_DBlocksArray.size() <= XR_MAX_BLOCKS_PER_THREAD,
              "num_blks can't be greater than array boundary");
  DWORD own = 0;
  if (m_SeparateCnoc) {
    for (size_t i = 0; i < thr.m_DBlocksArray.size(); ++i) {
      TAVEX_BLOCK* blk = thr.m_DBlocksArray[i];
      if (blk != nullptr && tavex_block_sector(blk) != nullptr && thr.m_OwnCnoc[i]) ++own;
    }
  }
  const DWORD others = static_cast<DWORD>(thr.m_DBlocksArray.size()) - own;
  // Own-target records start at slot 2: a third shared record would take it.
  TAVEX_CHECK(own == 0 || others <= 2,
              "a lane with own-target blocks can't have more than two other blocks");
  const DWORD result = own != 0 ? own + 2 : static_cast<DWORD>(thr.m_DBlocksArray.size());
  TAVEX_ASSERT(result <= XR_MAX_BLOCKS_PER_THREAD);
  return result;
}

DWORD TAVEX_MBLOCK_GROUP::fill_dc_params(std::vector<BYTE>& out, DWORD lane) {
  TAVEX_ASSERT(m_sector_grp_dc_params != nullptr);
  TAVEX_ASSERT(lane < XR_MAX_DC_THREADS);
  const TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  const TAVEX_MGR_PARAM* param = m_Gen->get_mgr_param();
  const DWORD s = m_sector_grp_dc_params->get_block_size();
  const DWORD records = get_num_sector_threads(lane);
  const size_t start = out.size();
  out.resize(start + uint64_t{records} * s, 0);
  const bool cram = m_GroupType == "CRAM" || m_GroupType == "CRAM_HIPI";
  const bool s4_layout = param->advanced_s4_mode != 0 && m_GroupType == "CRAM";

  DWORD earlier_own = 0;
  DWORD earlier_other = 0;
  uint64_t setup_offset = 0;  // in the lane's 2D setup data
  for (DWORD i = 0; i < thr.m_MBlocksArray.size(); ++i) {
    TAVEX_DBLOCK* blk = i < thr.m_DBlocksArray.size()
                            ? dynamic_cast<TAVEX_DBLOCK*>(thr.m_DBlocksArray[i])
                            : nullptr;
    TAVEX_ASSERT(blk != nullptr);
    TAVEX_MBLOCK* mblk = tavex_block_sector(blk);

    // 1. The record's slot: own-target blocks from slot 2.
    DWORD slot = 0;
    if (mblk != nullptr && m_SeparateCnoc && i < XR_MAX_BLOCKS_PER_THREAD && thr.m_OwnCnoc[i]) {
      slot = 2 + earlier_own++;
    } else {
      slot = earlier_other++;
    }
    TAVEX_ASSERT(slot < records);
    BYTE* rec = out.data() + start + uint64_t{slot} * s;

    // 2. Configuration-RAM geometry.
    if (cram) {
      uint64_t dr0_bits = blk->get_param_value("DRAS", DWORD{0});
      uint64_t dr1_bits = blk->get_param_value("DRAS", DWORD{1});
      TAVEX_ASSERT(dr0_bits != 0 && dr1_bits != 0);
      if (s4_layout) {
        if (blk->is_advanced_s4()) {
          dr0_bits = blk->get_param_value("DRAS", DWORD{2});
          dr1_bits = blk->get_param_value("DRAS", DWORD{3});
        } else {
          dr0_bits *= 2;
          dr1_bits *= 2;
        }
      }
      put_word(rec, s, 0,
               tavex_group_field(int64_t(dr1_bits / 32), 16, "dr1_bits / 32") << 16 |
                   tavex_group_field(int64_t(dr0_bits / 32), 16, "dr0_bits / 32"));

      TAVEX_ASSERT(blk->get_arg_size("CRAM_SPARE_ROWS") > 0);
      TAVEX_BLOCK_CONFIG* config = blk->block_config();
      NPCF_ARG* spare_rows = config ? config->get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS) : nullptr;
      TAVEX_ASSERT(spare_rows != nullptr);
      TAVEX_ASSERT(m_frames_per_row > 0);
      const DWORD number_spare_rows =
          NPCF_MANAGER::get_total_spare_rows(spare_rows) / m_frames_per_row;
      TAVEX_ASSERT(number_spare_rows > 0);
      const DWORD spare_row_lower = NPCF_MANAGER::get_spare_row_location(spare_rows, 0);
      TAVEX_ASSERT(blk->get_param_size("CRAM_ALGO") > 0);
      DWORD spare_word = 0;
      if (blk->get_param_value("CRAM_ALGO", DWORD{0}) == kAlgoTwoSpareRows) {
        TAVEX_ASSERT(number_spare_rows == 2);
        const DWORD spare_row_upper = NPCF_MANAGER::get_spare_row_location(spare_rows, 1);
        spare_word = tavex_group_field(spare_row_upper, 16, "spare_row_upper") << 8 |
                     tavex_group_field(spare_row_lower, 8, "spare_row_lower");
      }
      auto groups = kColumnGroups.find(m_Gen->get_device_pcf());
      if (groups != kColumnGroups.end()) {
        bool found = false;
        DWORD group = 0;
        for (DWORD j = 0; mblk != nullptr && j < groups->second.size() && !found; ++j) {
          for (DWORD column : groups->second[j]) {
            if (column == mblk->m_x) {
              found = true;
              group = j;
            }
          }
        }
        TAVEX_CHECK(found, "found == TRUE");
        spare_word |= group << 24;
      }
      put_word(rec, s, 28, spare_word);

      if (s4_layout) {
        // The first row written: past a spare row at 0, or under partial
        // reconfiguration the first row of the ranges, past the spare rows.
        DWORD r = spare_row_lower == 0 ? 1 : 0;
        if (param->pr_mode != TAVEX_XR_PR_NONE) {
          TAVEX_ASSERT(i < XR_MAX_BLOCKS_PER_THREAD);
          r = thr.m_PrRows[i] & 0xFFFF;
          TAVEX_CHECK(r != spare_row_lower, "start_row != spare_row_lower");
        }
        DWORD word = 0x80000000u | tavex_group_field(r, 8, "start_row") << 8 |
                     tavex_group_field(mblk ? mblk->m_y : 0, 8, "m_y");
        if (blk->is_advanced_s4()) word |= 0x40000000u;
        put_word(rec, s, 32, word);
        if (blk->is_advanced_s4()) write_sector_s4_fs(blk, rec, s);
      }
    }

    // 3. Partial-reconfiguration rows in the block's BBM.
    const DWORD b = get_start_end_bbm_offset(lane, i);
    if (b != 0) put_word(rec, s, 24, param->advanced_s4 ? b : ((b >> 16) - (b & 0xFFFF)) << 16);

    // 4. Where the block's 2D setup lies in the lane's 2D setup data: its
    //    IP-type table, then its frame structure and its BBM, exactly as
    //    get_2d_setup_data lays them out (the rows of partial reconfiguration
    //    go only in +24).
    if (const TAVEX_XR_2D_ENGINE* eng = blk->get_2d_engine()) {
      const uint64_t frame_struct = setup_offset + TAVEX_XR_2D_ENGINE::BSTRUCT_SIZE;
      const uint64_t bbm = frame_struct + eng->m_frame_struct_size;
      // The frame structure and BBM offsets share one word, 16 bits each.
      TAVEX_CHECK(bbm / 8 <= 0xFFFF, "bbm_offset / 8 <= 0xFFFF");
      put_word(rec, s, 4, eng->m_NumBlocks << 8 | 15);
      put_word(rec, s, 8, static_cast<DWORD>(setup_offset / 8));
      put_word(rec, s, 12,
               eng->m_frame_struct_size != 0
                   ? static_cast<DWORD>((bbm / 8) << 16 | frame_struct / 8)
                   : 0);
      put_word(rec, s, 20, static_cast<DWORD>(bbm / 8));
      setup_offset = bbm + eng->bbm_size();
    }

    // 5. Embedded-RAM columns.
    if (m_GroupType == "ERAM") {
      put_word(rec, s, 16, tavex_eram_columns(blk));
    }
  }
  return static_cast<DWORD>(out.size() - start);
}

DWORD TAVEX_MBLOCK_GROUP::get_start_end_bbm_offset(DWORD lane, DWORD index) {
  const TAVEX_MGR_PARAM* param = m_Gen->get_mgr_param();
  if (m_GroupType != "CRAM" || param->pr_mode != TAVEX_XR_PR_ROWS || m_Skip2dFlag ||
      (param->xr_2d_compression & TAVEX_CRAM_2D_COMP_CHECK_BIT) == 0)
    return 0;
  TAVEX_ASSERT(lane < XR_MAX_DC_THREADS);
  const TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  auto* blk = index < thr.m_DBlocksArray.size()
                  ? dynamic_cast<TAVEX_DBLOCK*>(thr.m_DBlocksArray[index])
                  : nullptr;
  TAVEX_ASSERT(blk != nullptr);
  const TAVEX_XR_2D_ENGINE* eng = blk->get_2d_engine();
  TAVEX_ASSERT(eng != nullptr);
  const uint64_t bbm_size = eng->bbm_size();
  TAVEX_ASSERT(bbm_size > 0);
  TAVEX_ASSERT(index < XR_MAX_BLOCKS_PER_THREAD);
  const DWORD start_pr_row = thr.m_PrRowsRaw[index] & 0xFFFF;
  const DWORD end_pr_row = thr.m_PrRowsRaw[index] >> 16;
  TAVEX_ASSERT(end_pr_row > 0);
  TAVEX_ASSERT(m_num_rows > 0);
  // The rows as offsets into the BBM, in 8-byte units.
  const uint64_t unit = bbm_size / m_num_rows / 8;
  return tavex_group_field(int64_t(unit * start_pr_row), 16, "start BBM offset") |
         tavex_group_field(int64_t(unit * end_pr_row), 16, "end BBM offset") << 16;
}

// The sector's S4 field sizes, one nibble each from byte 36 of the record.
void TAVEX_MBLOCK_GROUP::write_sector_s4_fs(TAVEX_BLOCK* block, BYTE* out, DWORD rec_size) {
  DWORD arg_size = block->get_arg_size("S4_FS_SIZE");
  TAVEX_ASSERT(arg_size == 1);
  const DWORD arg_val = block->get_arg_value("S4_FS_SIZE", 0, 0);
  TAVEX_ASSERT(arg_val > 0);
  const DWORD fs_size = arg_val;
  arg_size = block->get_arg_size("SECTOR_S4_FS");
  TAVEX_ASSERT(arg_size > 0);
  TAVEX_ASSERT(arg_size <= fs_size);
  const uint64_t field_end = 36 + (uint64_t{arg_size} + 1) / 2;
  TAVEX_ASSERT(field_end <= rec_size);
  for (DWORD i = 0; i < arg_size; ++i) {
    const DWORD value = block->get_arg_value("SECTOR_S4_FS", 0, i);
    TAVEX_ASSERT(value <= 15);
    out[36 + i / 2] |= static_cast<BYTE>(value << (4 * (i & 1)));
  }
}
