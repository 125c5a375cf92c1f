// Partial reconfiguration in a block group: the frame ranges a host names per
// block, moved past the spare rows, merged, widened to whole rows or
// equalised across a lane, and turned into frame bitmaps, step maps and the
// command records the lane streams carry.

// Part of the block group: fatal errors name the group's source.
#define TAVEX_SOURCE_FILE "tavex_block_group.cpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_cfg.h"
#include "npcf.h"
#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_block_group.h"
#include "tavex_block_group_lane.h"
#include "tavex_dblock.h"
#include "tavex_mblock.h"

namespace {

// A range-map value with another end (and no chained mark).
DWORD with_end(DWORD value, DWORD end) { return (value & 0xFFFF0000u) | end; }
// A range-map key equal to PR_DUMMY_START marks the padding entry of a YV-row lane, not a real
// range. Its value holds PR_DUMMY_START plus the padding count minus one, so loops over frames and
// commands pass it over.
bool is_dummy(DWORD start) { return start == PR_DUMMY_START; }

// The CRAM_ALGO value under which a block has a second spare row. adjust_spare_row then steps past
// that row as well as the first.
constexpr DWORD kAlgoTwoSpareRows = 5;
// First word of each embedded-RAM range record that write_eram_pr_record writes, ahead of the row
// word.
constexpr DWORD kEramRangeCommand = 0x1014;
// Delays around the records, in the decompressor's units.
constexpr DWORD kCramCommandDelay = 1280;
constexpr DWORD kEramRecordDelay = 256;
// Extra delay, on a second header, before the first range of any block other than the lane's block
// 0.
constexpr DWORD kEramFirstRangeDelay = 100;
// The step flags an interleave-map entry may carry besides a frame number.
constexpr DWORD kStepFlags = PR_SPARSE_CMD_FLAG | PR_SPARSE_SKIP_FLAG | PR_SPARSE_PAD_FLAG;

// Frames of a range; 0 for a range whose end lies before its start.
uint64_t range_frames(DWORD start, DWORD value) {
  const DWORD end = tavex_pr_range_end(value);
  // Counts the frames inclusively, in 64 bits: start 10 with end 12 gives 3.
  return end >= start ? uint64_t{end} - start + 1 : 0;
}

// A range must lie within its block's frames before any bit marks them.
void check_in_block(uint64_t start, uint64_t end, DWORD frames) {
  // Only the end is tested. With 100 frames, frames 0 to 99 are valid, and a range ending at 100
  // is fatal.
  if (end >= frames) {
    TAVEX_FATAL(safe_sprintf(
        "Invalid PR parameter, frame range [%d, %d] must end below the block's frame count (%d)",
        start, end, frames));
  }
}

}  // namespace

// Packs a range start into a position field: the row number, counted from 1, goes in the low byte,
// and the offset within that row goes in the next byte. With 50 frames per row, start 130 gives
// row 3 and offset 30, so 0x1E03. frames_per_row must not be 0.
DWORD tavex_pr_range_position(DWORD start, DWORD frames_per_row) {
  return tavex_group_field(start % frames_per_row, 8, "range start within its row") << 8 |
         tavex_group_field(start / frames_per_row + 1, 8, "range start row");
}

// ---------------------------------------------------------------------------
// Spare rows
// ---------------------------------------------------------------------------

std::vector<TAVEX_PR_SPARE> tavex_pr_spare_frames(TAVEX_BLOCK* block, const std::string& type,
                                                  DWORD frames_per_row) {
  TAVEX_CHECK(block != nullptr, "blk != nullptr");
  // The argument name is built from the block type, so CRAM reads CRAM_SPARE_ROWS and ERAM reads
  // ERAM_SPARE_ROWS. The numeric type found for that name is what fetches the argument from the
  // configuration below.
  const std::string name = type + "_SPARE_ROWS";
  DWORD arg_type = 0;
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_ARGUMENT, name, &arg_type))
    TAVEX_FATAL(safe_sprintf("Unrecognized argument name: %s", name));
  const DWORD arg_size = block->get_arg_size(name);
  TAVEX_CHECK(arg_size > 0, "arg_size > 0");
  auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block);
  TAVEX_BLOCK_CONFIG* config = dblock != nullptr ? dblock->block_config() : nullptr;
  TAVEX_CHECK(config != nullptr, "config != nullptr");
  const DWORD width = block->get_arg_width(name);
  // The argument's size divided by its width gives the spare-row count. A width of 0 yields 0 and
  // fails the next check.
  const DWORD num_spare_rows = width != 0 ? arg_size / width : 0;
  TAVEX_CHECK(num_spare_rows > 0, "num_spare_rows > 0");
  // The type is tested only after the lookups, so a type that names no known argument fails
  // earlier, with the argument-name error.
  if (type != "CRAM" && type != "ERAM")
    TAVEX_FATAL("PR frame range setting only supported for CRAM or ERAM");

  // Frames one spare row covers: a CRAM row's, or the ERAM frames of the
  // row blocks a spare range spans.
  uint64_t g = frames_per_row;
  if (type == "ERAM") {
    const int64_t p =
        int64_t{block->get_arg_value(name, 0, 1)} - int64_t{block->get_arg_value(name, 0, 0)} + 1;
    TAVEX_CHECK(p > 0, "frames_per_ip_row > 0");
    const DWORD cols_count = block->get_param_value("ERAM_COL_COUNT", DWORD{0});
    TAVEX_CHECK(cols_count > 0, "cols_count > 0");
    const DWORD rows_per_block = block->get_param_value("ERAM_ROWS_PER_BLOCK", DWORD{0});
    TAVEX_CHECK(rows_per_block > 0, "rows_per_block > 0");
    const DWORD cols_per_block = block->get_param_value("ERAM_COLS_PER_BLOCK", DWORD{0});
    TAVEX_CHECK(cols_per_block > 0, "cols_per_block > 0");
    // Both divisions truncate. With 8 columns in blocks of 2, and a span of 16 frames over 4 rows
    // per block, g is 4 * 4 = 16. A span under 4 would give 0.
    g = uint64_t{cols_count / cols_per_block} * (static_cast<uint64_t>(p) / rows_per_block);
  }
  // A spare range shorter than a row block covers no frame: every range
  // would otherwise be checked against a wrapped one.
  TAVEX_CHECK(g > 0, "g > 0");

  const NPCF_ARG* arg = config->get_arg(static_cast<NPCF_ARGUMENT_TYPE>(arg_type));
  std::vector<TAVEX_PR_SPARE> spares;
  for (DWORD s = 0; s < num_spare_rows; ++s) {
    // Spare row s covers g frames, starting at g times its location: with g = 50 and location 3,
    // that is frames 150 to 199.
    const uint64_t location = NPCF_MANAGER::get_spare_row_location(arg, s);
    spares.push_back({g * location, g * location + g - 1});
  }
  return spares;
}

// Maps a range given in the block's frames to the same range counted without spare rows, by
// subtracting the size of each spare row that lies wholly below its start. With a spare row at
// [50, 99], [120, 130] becomes [70, 80]. [40, 60] overlaps that row, so the function returns
// false, reports the row through overlapped if it is not null, and leaves start and end as given.
bool tavex_pr_skip_spare_rows(const std::vector<TAVEX_PR_SPARE>& spares, DWORD& start, DWORD& end,
                              TAVEX_PR_SPARE* overlapped) {
  uint64_t shift = 0;
  for (const TAVEX_PR_SPARE& spare : spares) {
    // A range around a whole spare row overlaps it as much as one ending in it.
    if (start <= spare.last && end >= spare.first) {
      if (overlapped != nullptr) *overlapped = spare;
      return false;
    }
    // Spare rows above the range do not move it, so their sizes are not added.
    if (spare.last < start) shift += spare.last - spare.first + 1;
  }
  // Reached only when no spare row overlapped. The shift can exceed start only if the spare rows
  // below it overlap one another.
  TAVEX_CHECK(shift <= start, "spare rows below the range overlap each other");
  start -= static_cast<DWORD>(shift);
  end -= static_cast<DWORD>(shift);
  return true;
}

// ---------------------------------------------------------------------------
// Host interface
// ---------------------------------------------------------------------------

void TAVEX_MBLOCK_GROUP::set_sector_frame_range(DWORD start, DWORD end, DWORD lane, DWORD index,
                                                DWORD opcode, const std::string& type,
                                                bool adjust) {
  // All bounds are checked before the lane's maps are touched, so a rejected call stores nothing.
  if (end < start) {
    TAVEX_FATAL(safe_sprintf("Invalid PR parameter, frame range must be start (%d) <= end (%d)",
                             start, end));
  }
  // Only lanes 0 and 1 take frame ranges.
  if (lane > 1) {
    TAVEX_FATAL(safe_sprintf(
        "Invalid PR parameter, thr_index (%d) can't be greater than max allowed value (%d)", lane,
        1));
  }
  if (start > PR_MAX_FRAME || end > PR_MAX_FRAME || opcode > PR_MAX_OPCODE) {
    TAVEX_FATAL(
        safe_sprintf("Invalid PR parameter(s), can't be greater than max allowed values "
                     "(frame <= %d, opcode <= 0x%X)",
                     PR_MAX_FRAME, PR_MAX_OPCODE));
  }
  if (index > XR_MAX_BLOCKS_PER_THREAD - 1) {
    TAVEX_FATAL(safe_sprintf(
        "Invalid PR parameter, sector_idx (%d) can't be greater than max allowed value (%d)", index,
        XR_MAX_BLOCKS_PER_THREAD - 1));
  }
  TAVEX_DC_THREAD& thr = m_DcThreads[lane];
  // With adjust, the spare rows come from the block of this type that the generator of the lane's
  // index-th sector block returns, and the range is stored shifted past them. Without adjust, the
  // range is stored as given.
  if (adjust) {
    TAVEX_MBLOCK* mblk = index < thr.m_MBlocksArray.size() ? thr.m_MBlocksArray[index] : nullptr;
    TAVEX_CHECK(mblk != nullptr, "mblk != nullptr");
    TAVEX_IGEN* gen = mblk->get_generator();
    TAVEX_CHECK(gen != nullptr, "gen != nullptr");
    auto* blk = dynamic_cast<TAVEX_BLOCK*>(gen->get_block(type, false));
    TAVEX_CHECK(blk != nullptr, "blk != nullptr");
    const std::vector<TAVEX_PR_SPARE> spares = tavex_pr_spare_frames(blk, type, m_frames_per_row);
    TAVEX_PR_SPARE hit;
    const DWORD given_start = start;
    const DWORD given_end = end;
    if (!tavex_pr_skip_spare_rows(spares, start, end, &hit)) {
      TAVEX_FATAL(safe_sprintf(
          "Invalid parameter(s), frame range [%d, %d] can't overlap spare row location [%d, %d]",
          given_start, given_end, hit.first, hit.last));
    }
  }
  // Keyed by start, with the end in the low 16 bits and the opcode above it. A second call with
  // the same start replaces the first range; ranges with other starts are kept even when they
  // overlap.
  thr.m_PrRangeMap[index][start] = end | opcode << 16;
}

// Returns one block's ranges in ascending start order, with the PR_DUMMY_START entry reported as
// dummy. An out-of-range lane or index gives an empty list rather than a fatal error.
std::vector<TAVEX_PR_RANGE> TAVEX_MBLOCK_GROUP::get_pr_ranges(DWORD lane, DWORD index) const {
  std::vector<TAVEX_PR_RANGE> ranges;
  if (lane >= XR_MAX_DC_THREADS || index >= XR_MAX_BLOCKS_PER_THREAD) return ranges;
  for (const auto& [start, value] : m_DcThreads[lane].m_PrRangeMap[index]) {
    TAVEX_PR_RANGE r;
    r.opcode = tavex_pr_range_opcode(value);
    if (is_dummy(start)) {
      r.dummy = true;
      // The dummy's end is the padding count minus one: three padding steps are stored as
      // PR_DUMMY_START + 2 and read back as end 2.
      r.end = (value & 0xFFFF) - PR_DUMMY_START;
    } else {
      r.start = start;
      r.end = tavex_pr_range_end(value);
      r.merged = (value & PR_MERGED_MARK) != 0;
    }
    ranges.push_back(r);
  }
  return ranges;
}

// ---------------------------------------------------------------------------
// Lane preparation
// ---------------------------------------------------------------------------

void TAVEX_DC_THREAD::merge_pr_ranges() {
  // Joins ranges whose frames follow on directly, keeping the first range's opcode: [0, 9] and
  // [10, 19] become [0, 19]. [0, 9] and [12, 19] stay apart, and overlapping ranges are not
  // joined.
  const size_t blk_count = m_DBlocksArray.size();
  TAVEX_CHECK(blk_count <= XR_MAX_BLOCKS_PER_THREAD,
              "blk_count can't be greater than array boundary");
  for (size_t i = 0; i < blk_count; ++i) {
    std::map<DWORD, DWORD>& ranges = m_PrRangeMap[i];
    // A map with zero or one range has nothing to join.
    if (ranges.size() < 2) continue;
    std::map<DWORD, DWORD> merged;
    auto last = merged.end();
    for (const auto& [start, value] : ranges) {
      // The end plus one is taken in 64 bits, so an end at the top of the DWORD range cannot wrap
      // to start 0.
      if (last != merged.end() && uint64_t{tavex_pr_range_end(last->second)} + 1 == start) {
        last->second = with_end(last->second, tavex_pr_range_end(value));
      } else {
        last = merged.emplace(start, value).first;
      }
    }
    ranges = std::move(merged);
  }
}

// Turns the stored ranges into the form the streams need, in this order. Rows mode widens them.
// Sparse CRAM pads them and builds the step maps. Then each block's frame bitmap and embedded-RAM
// column data are rebuilt from the result. cram gates only the sparse step; the block type decides
// the ERAM handling.
void TAVEX_DC_THREAD::prepare_pr_frames(bool cram) {
  const DWORD blk_count = static_cast<DWORD>(m_DBlocksArray.size());
  TAVEX_CHECK(blk_count <= XR_MAX_BLOCKS_PER_THREAD,
              "blk_count can't be greater than array boundary");
  TAVEX_CHECK(m_Gen != nullptr, "m_Gen != nullptr");
  const TAVEX_MGR_PARAM* param = m_Gen->get_mgr_param();

  // 1. Rows: every block with ranges takes the whole rows that the lane's
  //    ranges reach, from the first range's row to the last one's.
  if (param->pr_mode == TAVEX_XR_PR_ROWS) {
    TAVEX_CHECK(m_frames_per_row > 0, "m_frames_per_row > 0");
    const uint64_t f = m_frames_per_row;
    // first stays UINT64_MAX when the lane has no real range, and the widening loop below then
    // does nothing.
    uint64_t first = UINT64_MAX;
    uint64_t last = 0;
    for (DWORD i = 0; i < blk_count; ++i) {
      for (const auto& [start, value] : m_PrRangeMap[i]) {
        if (is_dummy(start)) continue;
        first = std::min<uint64_t>(first, start);
        last = std::max<uint64_t>(last, tavex_pr_range_end(value));
      }
    }
    for (DWORD i = 0; i < blk_count && first != UINT64_MAX; ++i) {
      std::map<DWORD, DWORD>& ranges = m_PrRangeMap[i];
      if (ranges.empty()) continue;
      TAVEX_CHECK(m_DBlocksArray[i] != nullptr, "bl != nullptr");
      // Covers whole rows, from the first range's row to the last range's row. With 50 frames per
      // row, first 120 and last 130 give [100, 149]. Every block with ranges gets that same range,
      // keeping the opcode of its own first range; blocks without ranges stay empty.
      const uint64_t start = f * (first / f);
      const uint64_t end = f * (last / f + 1) - 1;
      // The widened rows must still be the block's; checked before the end
      // is cut to its field.
      check_in_block(start, end, m_DBlocksArray[i]->get_number_of_frames());
      // The end shares its 16-bit field with the merged mark, so an end reaching the mark would
      // read back as a merged range.
      TAVEX_CHECK(end < PR_MERGED_MARK, "widened end < 0x8000");
      const DWORD opcode = tavex_pr_range_opcode(ranges.begin()->second);
      ranges = {{static_cast<DWORD>(start), static_cast<DWORD>(end) | opcode << 16}};
    }
  }

  // 2. Sparse configuration RAM: equal step counts, then the step maps.
  if (param->pr_mode == TAVEX_XR_PR_SPARSE && cram) {
    // equalize_pr_frames fills the padding and m_partial_request_frame_info, which
    // build_interleave_maps reads, so it must run first.
    equalize_pr_frames();
    build_interleave_maps();
  }

  // 3. Frame bitmaps; embedded-RAM column marks and chains.
  for (DWORD i = 0; i < blk_count; ++i) {
    TAVEX_BLOCK* bl = m_DBlocksArray[i];
    TAVEX_CHECK(bl != nullptr, "bl != nullptr");
    const DWORD type = bl->block_type();
    if (type != NPCF_BLOCK_CRAM && type != NPCF_BLOCK_ERAM) {
      TAVEX_FATAL(
          "NPCF_BLOCK_CRAM == (NPCF_BLOCK_TYPE)bl->block_type() || NPCF_BLOCK_ERAM == "
          "(NPCF_BLOCK_TYPE)bl->block_type()");
    }
    const bool eram = type == NPCF_BLOCK_ERAM;
    if (eram) {
      const DWORD col_count = bl->get_param_value("ERAM_COL_COUNT", DWORD{0});
      const DWORD per_block = bl->get_param_value("ERAM_COLS_PER_BLOCK", DWORD{0});
      // Column blocks per embedded-RAM row: for example, ERAM_COL_COUNT 8 over ERAM_COLS_PER_BLOCK
      // 2 gives 4.
      m_EramCols[i] = per_block != 0 ? col_count / per_block : 0;
      TAVEX_CHECK(m_EramCols[i] > 0, "eram_cols > 0");
    }
    std::map<DWORD, DWORD>& ranges = m_PrRangeMap[i];
    const DWORD frames = bl->get_number_of_frames();
    for (const auto& [start, value] : ranges) {
      // Ranges are checked here, after widening and padding, because both can move them.
      if (!is_dummy(start)) check_in_block(start, tavex_pr_range_end(value), frames);
    }
    m_FrameBitmaps[i].reset();
    m_EramColumnMap[i].clear();
    // One zeroed bit per frame, rounded up to whole bytes, so 10 frames take 2 bytes. A block of 0
    // frames gets no bitmap, and any real range on it fails the check above before a bit is set.
    if (frames > 0) m_FrameBitmaps[i].reset(new BYTE[(uint64_t{frames} + 7) / 8]());
    BYTE* bitmap = m_FrameBitmaps[i].get();

    const DWORD cols = m_EramCols[i];
    auto chain = ranges.end();  // the first range of the current chain
    DWORD prev_end = 0;
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
      const DWORD start = it->first;
      if (is_dummy(start)) continue;
      const DWORD end = tavex_pr_range_end(it->second);
      for (DWORD f = start; f <= end; ++f) {
        // Frame 10, for example, sets bit 2 of byte 1.
        bitmap[f / 8] = static_cast<BYTE>(bitmap[f / 8] | 1u << (f & 7));
        // For each row a range touches, keeps the column of the last frame marked in it.
        // write_eram_pr_record compares against this value.
        if (eram) m_EramColumnMap[i][f / cols] = f % cols;
      }
      if (!eram) continue;
      // A range that starts in the row of the previous range's end, or in
      // the next row, goes out under the chain's first record.
      const DWORD row = start / cols;
      const DWORD prev_row = prev_end / cols;
      if (chain != ranges.end() && (row == prev_row || row == prev_row + 1)) {
        chain->second = with_end(chain->second, std::max(tavex_pr_range_end(chain->second), end));
        it->second |= PR_MERGED_MARK;
      } else {
        chain = it;
      }
      // prev_end follows every range, chained or not, so a chain can keep growing row by row.
      prev_end = end;
    }
  }
}

// Turns a row index into a device row. Without YV mode it only adds 1. In YV mode it steps past
// the first spare row and, under the two-spare-row algorithm, past the second. With spare rows at
// 3 and 7: row 2 stays 2, and row 3 becomes 4. Row 6 becomes 7 and then 8, because the second test
// sees the already-moved row.
void TAVEX_DC_THREAD::adjust_spare_row(DWORD index, DWORD& row) {
  if (!m_YvMode) {
    ++row;
    return;
  }
  auto* blk =
      index < m_DBlocksArray.size() ? dynamic_cast<TAVEX_DBLOCK*>(m_DBlocksArray[index]) : nullptr;
  TAVEX_CHECK(blk != nullptr, "blk != nullptr");
  TAVEX_CHECK(blk->get_param_size("CRAM_ALGO") > 0, "blk->get_param_size(\"CRAM_ALGO\") > 0");
  TAVEX_BLOCK_CONFIG* config = blk->block_config();
  const NPCF_ARG* spare_rows =
      config != nullptr ? config->get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS) : nullptr;
  TAVEX_CHECK(spare_rows != nullptr, "spare_rows != nullptr");
  if (row >= NPCF_MANAGER::get_spare_row_location(spare_rows, 0)) ++row;
  if (blk->get_param_value("CRAM_ALGO", DWORD{0}) == kAlgoTwoSpareRows &&
      row >= NPCF_MANAGER::get_spare_row_location(spare_rows, 1)) {
    ++row;
  }
}

void TAVEX_DC_THREAD::equalize_pr_frames() {
  const DWORD blk_count = static_cast<DWORD>(m_DBlocksArray.size());
  TAVEX_CHECK(blk_count <= XR_MAX_BLOCKS_PER_THREAD,
              "blk_count can't be greater than array boundary");
  TAVEX_CHECK(m_frames_per_row > 0, "m_frames_per_row > 0");
  const DWORD f = m_frames_per_row;
  // Outside YV mode, each block's command steps include every earlier block's commands, which
  // build_interleave_maps reserves as skip steps.
  const bool extras_add_up = m_Gen->get_mgr_param()->yv_mode == 0;
  bool lane_has_ranges = false;
  for (DWORD i = 0; i < blk_count; ++i) lane_has_ranges |= !m_PrRangeMap[i].empty();

  // 1-2. Each block's steps: its frames and its command steps (YV rows: one
  //      per run of equal ranges in consecutive rows; else one per range,
  //      adding up along the lane, where later blocks pass over the earlier
  //      blocks' commands).
  std::vector<uint64_t> total(blk_count, 0);
  uint64_t equal = 0;
  uint64_t extras = 0;
  for (DWORD i = 0; i < blk_count; ++i) {
    const std::map<DWORD, DWORD>& ranges = m_PrRangeMap[i];
    uint64_t frames = 0;
    for (const auto& [start, value] : ranges) frames += range_frames(start, value);
    if (m_YvRowPr) {
      std::vector<TAVEX_PR_FRAME_INFO>& runs = m_partial_request_frame_info[i];
      // The run list must start empty, so this can run only once per lane.
      TAVEX_CHECK(runs.size() == 0, "m_partial_request_frame_info[i].size() == 0");
      // Ranges of one shape (offset in the row, length) share one command per run of consecutive
      // rows. With 10 frames per row, [3, 5], [13, 15] and [33, 35] give runs {3, 3, 2 rows} and
      // {33, 3, 1 row}. The total is then 9 frames plus 2 commands.
      std::set<std::pair<DWORD, DWORD>> shapes;
      for (const auto& [start, value] : ranges)
        shapes.emplace(start % f, static_cast<DWORD>(range_frames(start, value)));
      for (const auto& [offset, length] : shapes) {
        bool have_prev = false;
        DWORD prev_row = 0;
        for (const auto& [start, value] : ranges) {
          if (start % f != offset || range_frames(start, value) != length) continue;
          const DWORD row = start / f;
          if (have_prev && row == prev_row + 1) {
            ++runs.back().rows;
          } else {
            runs.push_back({start, length, 1});
          }
          have_prev = true;
          prev_row = row;
        }
      }
      total[i] = frames + runs.size();
    } else {
      // A block without ranges gets one (below): its command counts, and it
      // needs at least one frame.
      const bool rangeless = ranges.empty() && lane_has_ranges;
      // With blocks of 2, 1 and 3 ranges, extras becomes 2, 3 and 6 when the counts add up, and 2,
      // 1 and 3 otherwise.
      extras = (rangeless ? 1 : ranges.size()) + (extras_add_up ? extras : 0);
      total[i] = frames + extras;
      // A rangeless block's total holds no frame, so equal goes one past it. That leaves at least
      // one padding frame to form its range.
      if (rangeless) equal = std::max(equal, total[i] + 1);
    }
    equal = std::max(equal, total[i]);
  }
  TAVEX_CHECK(equal <= UINT32_MAX, "m_PrEqualFrames <= 0xFFFFFFFF");
  m_PrEqualFrames = static_cast<DWORD>(equal);

  // 3. Padding, into a rebuilt map: YV rows take padding steps; other lanes
  //    move their ranges down into free frames, then lengthen the last one.
  const uint64_t row_frames = uint64_t{f} * m_num_rows;
  for (DWORD i = 0; i < blk_count; ++i) {
    // d is the number of steps this block lacks to match the lane's longest block.
    uint64_t d = equal - total[i];
    if (d == 0) continue;
    std::map<DWORD, DWORD>& ranges = m_PrRangeMap[i];
    if (m_YvRowPr) {
      TAVEX_CHECK(d <= PR_DUMMY_START, "dummy_frames <= 0x8000");
      // YV rows pad with a single dummy entry counting d steps, which build_interleave_maps turns
      // into padding steps.
      ranges[PR_DUMMY_START] = PR_DUMMY_START + static_cast<DWORD>(d) - 1;
      continue;
    }
    std::map<DWORD, DWORD> moved;
    // Each range's start moves down into the free frames above the previous range (or down toward
    // frame 0); its end stays, so the range gains the frames it moved. With d = 5, [3, 4] and [10,
    // 12] become [0, 4] and [8, 12], with one frame kept free between them.
    uint64_t floor = 0;
    for (const auto& [start, value] : ranges) {
      // A range that overlaps the previous one, or starts right after its end, fails here.
      TAVEX_CHECK(start >= floor, "start_bit >= top_frame_range");
      const uint64_t down = std::min<uint64_t>(d, start - floor);
      moved.emplace(static_cast<DWORD>(start - down), value);
      d -= down;
      floor = uint64_t{tavex_pr_range_end(value)} + 2;
    }
    if (d > 0) {
      // Any remaining d lengthens the last range's end. If the block had no range, it forms [0, d
      // - 1].
      const uint64_t end = moved.empty() ? d - 1 : tavex_pr_range_end(moved.rbegin()->second) + d;
      TAVEX_CHECK(end < row_frames, "dummy_frames + end_bit < (m_frames_per_row * m_num_rows)");
      TAVEX_CHECK(end <= PR_MAX_FRAME, "dummy_frames + end_bit <= 0x3FFF");
      if (moved.empty()) {
        moved.emplace(0, static_cast<DWORD>(end));
      } else {
        moved.rbegin()->second = with_end(moved.rbegin()->second, static_cast<DWORD>(end));
      }
    }
    ranges = std::move(moved);
  }
}

// Lays out each block's steps, command then frames, in maps keyed by step number, so that all
// blocks of the lane send at the same steps. Map sizes must equal the totals that
// equalize_pr_frames padded to.
void TAVEX_DC_THREAD::build_interleave_maps() {
  const DWORD blk_count = static_cast<DWORD>(m_DBlocksArray.size());
  TAVEX_CHECK(blk_count <= XR_MAX_BLOCKS_PER_THREAD,
              "num_blks can't be greater than array boundary");
  // The maps are rebuilt from scratch, so calling this again leaves no stale steps.
  for (std::map<DWORD, DWORD>& steps : m_InterleaveMap) steps.clear();
  TAVEX_CHECK(m_frames_per_row > 0, "m_frames_per_row > 0");
  const DWORD f = m_frames_per_row;
  const bool reserve = m_Gen->get_mgr_param()->yv_mode == 0;

  for (DWORD i = 0; i < blk_count; ++i) {
    std::map<DWORD, DWORD>& steps = m_InterleaveMap[i];
    DWORD step = 0;
    // The next free step: steps that later blocks keep for an earlier
    // block's command are passed over.
    auto place = [&](DWORD entry) {
      // A step already in the map may only be a skip that an earlier block's command reserved.
      // place passes over such steps and takes the first free one.
      for (auto it = steps.find(step); it != steps.end(); it = steps.find(++step))
        TAVEX_CHECK(it->second == PR_SPARSE_SKIP_FLAG, "imap_it->second == PR_SPARSE_SKIP_FLAG");
      steps[step] = entry;
      return step++;
    };
    auto command = [&](DWORD entry) {
      const DWORD at = place(entry);
      // Outside YV mode, each command's step is reserved in every later block's map;
      // equalize_pr_frames counted these into the later blocks' extras.
      if (reserve) {
        for (DWORD j = i + 1; j < blk_count; ++j) m_InterleaveMap[j][at] = PR_SPARSE_SKIP_FLAG;
      }
    };
    auto frames = [&](DWORD start, DWORD value) {
      for (DWORD frame = start; frame <= tavex_pr_range_end(value); ++frame) place(frame);
    };
    const std::map<DWORD, DWORD>& ranges = m_PrRangeMap[i];
    if (!m_YvRowPr) {
      for (const auto& [start, value] : ranges) {
        if (is_dummy(start)) continue;
        command(start | PR_SPARSE_CMD_FLAG);
        frames(start, value);
      }
    } else {
      // Each run takes one command, at its first range, carrying the run's row count from bit 16.
      // Then come the frames of each same-shape range within the run's rows.
      for (const TAVEX_PR_FRAME_INFO& run : m_partial_request_frame_info[i]) {
        TAVEX_CHECK(run.rows <= 0xFF, "number of row exceeds 0xFF");
        const DWORD first_row = run.start_frame / f;
        for (const auto& [start, value] : ranges) {
          if (is_dummy(start) || start % f != run.start_frame % f ||
              range_frames(start, value) != run.frame_count) {
            continue;
          }
          if (start == run.start_frame) command(start | PR_SPARSE_CMD_FLAG | run.rows << 16);
          const DWORD row = start / f;
          // row >= first_row is tested first, so the unsigned difference cannot wrap.
          if (row >= first_row && row - first_row < run.rows) frames(start, value);
        }
      }
      auto dummy = ranges.find(PR_DUMMY_START);
      if (dummy != ranges.end()) {
        const DWORD count = (dummy->second & 0xFFFF) - PR_DUMMY_START + 1;
        // Padding steps go last, after all commands and frames.
        for (DWORD k = 0; k < count; ++k) place(PR_SPARSE_PAD_FLAG);
      }
    }
  }
  for (DWORD i = 1; i < blk_count; ++i) {
    const size_t size = m_InterleaveMap[0].size();
    // Unequal step counts are printed and flushed to stdout before the fatal error.
    if (size != m_InterleaveMap[i].size()) {
      std::printf("first block size = %zu but block #%u size is %zu\n", size, i,
                  m_InterleaveMap[i].size());
      std::fflush(stdout);
      TAVEX_FATAL("size == m_InterleaveMap[i].size()");
    }
  }
}

// ---------------------------------------------------------------------------
// Stream records
// ---------------------------------------------------------------------------

uint64_t TAVEX_DC_THREAD::write_cram_pr_command(TAVEX_LANE_WRITER& out, DWORD index, DWORD target,
                                                DWORD run) {
  // Writes the CRAM command for the range starting at run's low 16 bits, as found in an
  // interleave-map command entry. Returns the bytes written.
  TAVEX_CHECK(index < m_DBlocksArray.size() && index < XR_MAX_BLOCKS_PER_THREAD,
              "blk_index < blk_count");
  TAVEX_BLOCK* bl = m_DBlocksArray[index];
  TAVEX_CHECK(bl != nullptr, "bl != nullptr");
  const std::map<DWORD, DWORD>& ranges = m_PrRangeMap[index];
  const DWORD start = run & 0xFFFF;
  auto range = ranges.find(start);
  TAVEX_CHECK(range != ranges.end() && !is_dummy(start),
              "m_PrRangeMap[blk_index].count(start) != 0");
  TAVEX_CHECK(m_frames_per_row > 0, "m_frames_per_row > 0");
  const DWORD f = m_frames_per_row;
  // The row count is read only in YV-row mode, from bits 16 to 23 of run.
  const DWORD rows = m_YvRowPr ? (run >> 16) & 0xFF : 0;
  // In YV-row mode the delay comes from the host setting tavex_pr_sparse_cmd_nop, or 500 when it
  // is unset.
  const DWORD delay = m_YvRowPr
                          ? static_cast<DWORD>(cfg_get_int_value("tavex_pr_sparse_cmd_nop", 500))
                          : kCramCommandDelay;

  // The block's first range needs no dummy frame before it (YV rows: the
  // range of the first frame its steps send).
  bool first = range == ranges.begin();
  if (m_YvRowPr) {
    const std::map<DWORD, DWORD>& steps = m_InterleaveMap[index];
    auto plain = std::find_if(steps.begin(), steps.end(),
                              [](const auto& step) { return (step.second & kStepFlags) == 0; });
    // The first step without flags is the block's first sent frame. The command counts as first
    // only if that frame is this range's start.
    first = plain != steps.end() && plain->second == start;
  }

  const uint64_t at = out.offset();
  if (!first) {
    const uint64_t dr1 = bl->get_param_value("DRAS", DWORD{1});
    TAVEX_CHECK(dr1 > 0, "dr1 > 0");
    // A dummy frame of DRAS 1 bits. The header gives its length in 32-bit words, and the reserve
    // gives its bytes in whole 64-bit words. For 100 bits: 13 bytes, 4 words, and 16 reserved
    // bytes.
    out.header(1, 0, 0, target, ((dr1 + 7) / 8 + 3) / 4, 0);
    out.reserve((dr1 + 63) / 64 * 8);
    out.header(0, TAVEX_DELAY_FRTYPE, 0, target, delay, 0);
  }
  const uint64_t count = range_frames(start, range->second);
  uint64_t frames = count;
  DWORD opcode = tavex_pr_range_opcode(range->second);
  if (m_YvRowPr) {
    // In YV rows the frame count covers every row of the run. The opcode carries the per-row count
    // with 0x4000 from bit 16, and the rows in bits 8 to 15. For example, 3 frames over 2 rows
    // send 6 frames and add 0x4003 << 16 | 2 << 8.
    frames = count * rows;
    TAVEX_CHECK(frames <= 0xFFFF, "frame_count <= 0xFFFF");
    opcode |= static_cast<DWORD>(count | 0x4000) << 16 | rows << 8;
  }
  out.header(2, 0, 0, target, 3, 0);
  // The second word packs the frame count above tavex_pr_range_position's row and in-row offset.
  out.words({PR_CRAM_RANGE_COMMAND,
             static_cast<DWORD>(frames) << 16 | tavex_pr_range_position(start, f), opcode, 0});
  out.header(0, TAVEX_DELAY_FRTYPE, 0, target, delay, 0);
  return out.offset() - at;
}

// Writes a record only when frame starts a real range that is not chained under an earlier one. It
// always sets info to the frame's column, plus 0x100 when that column is the last marked column of
// its row. Returns the bytes written, or 0 when no record is written.
uint64_t TAVEX_DC_THREAD::write_eram_pr_record(TAVEX_LANE_WRITER& out, DWORD index, DWORD target,
                                               DWORD frame, DWORD& info) {
  TAVEX_CHECK(index < XR_MAX_BLOCKS_PER_THREAD, "blk_index < XR_MAX_BLOCKS_PER_THREAD");
  const DWORD cols = m_EramCols[index];
  TAVEX_CHECK(cols > 0, "eram_cols > 0");
  const std::map<DWORD, DWORD>& ranges = m_PrRangeMap[index];
  const uint64_t at = out.offset();
  auto range = ranges.find(frame);
  if (range != ranges.end() && !is_dummy(frame) && (range->second & PR_MERGED_MARK) == 0) {
    // Each range but the lane's first waits for the record before it; a later
    // block's first range waits longer.
    const bool first = range == ranges.begin();
    if (!first || index != 0) out.image_header(1, TAVEX_DELAY_FRTYPE, 0, 0, kEramRecordDelay);
    if (first && index != 0) out.image_header(0, TAVEX_DELAY_FRTYPE, 0, 1, kEramFirstRangeDelay);
    // The row count runs to the range's end, which chaining has already widened. With 4 columns,
    // frame 0 with end 6 gives row 0 and 2 rows, so the word is 1 | 2 << 16.
    const DWORD row = frame / cols;
    const DWORD rows = tavex_pr_range_end(range->second) / cols - row + 1;
    // Outside YV mode the record goes to target 1, whatever target was given.
    out.image_header(3, 0, 0, m_YvMode ? target : 1, 3);
    out.words({kEramRangeCommand, (row + 1) | rows << 16, 0, 0});
    out.image_header(1, TAVEX_DELAY_FRTYPE, 0, target & 2, kEramRecordDelay);
  }
  // A row that no range reaches has no last column: taking 0 for it would
  // mark column 0, which then goes out as the unmarked column 3 does, while
  // the row's real last column goes out unmarked.
  info = frame % cols;
  auto last = m_EramColumnMap[index].find(frame / cols);
  // With 4 columns, and row 1 last marked at column 2, frame 6 gives info 0x102.
  if (last != m_EramColumnMap[index].end() && last->second == info) info |= 0x100;
  return out.offset() - at;
}
