/*
 * Reads and checks a partial-reconfiguration range file, one range per line as "<sector> <block>
 * <first frame> <last frame> [opcode]" with '#' starting a comment. road_pr_read loads the file
 * within a size limit and road_pr_parse turns it into ROAD_PR_LINE records, refusing bad words and
 * numbers. road_pr_check then looks up each block through the caller's finder, moves each range
 * past the block's spare rows into start and end, records the block's frame count, and refuses
 * ranges of one block that overlap or touch. road_pr_check_rows relies on the start, end and
 * frames that road_pr_check fills, so it runs after it on the lines of one lane.
 */
#include "road_pr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <tuple>

#include "road_errors.h"
#include "road_images.h"

namespace {

// The prefix of every message tied to a line, e.g. "ranges.txt" and 3 give "ranges.txt:3: ".
std::string at_line(const std::string& path, DWORD line) {
  return path + ":" + std::to_string(line) + ": ";
}

// Both ends are inclusive: 4 and 9 give "[4, 9]".
std::string range_text(uint64_t first, uint64_t last) {
  return "[" + std::to_string(first) + ", " + std::to_string(last) + "]";
}

// A whole number from 0 to `max`, in decimal or hexadecimal after 0x.
bool read_number(const std::string& word, DWORD max, DWORD* value) {
  // "0x" alone is too short to count as hexadecimal, so it is read as decimal and refused for its
  // 'x'.
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  const std::string digits = hex ? word.substr(2) : word;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // At most ten digits keeps the value below 2^40, so strtoull cannot overflow and the comparison
  // with `max` is exact; leading zeros count, so eleven digits are refused even when small.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of(allowed) != std::string::npos) {
    return false;
  }
  // The digits were checked, so strtoull meets no sign, space or other character.
  const unsigned long long n = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (n > max) return false;
  *value = static_cast<DWORD>(n);
  return true;
}

// The frames of the spare rows of a block that a range file names (`named`:
// "<file>:<line> names <sector>'s <block>"), as the library counts them:
// every spare range takes the frames of range 0's whole blocks of rows (a
// CRAM row's frames), at the place its first row over its length gives.
// None without spare rows. Where that count cannot hold the spare rows, the
// sector's device file is at fault.
std::vector<TAVEX_PR_SPARE> spare_frames(TAVEX_BLOCK* block, const std::string& type,
                                         DWORD frames_per_row, const std::string& named) {
  // The argument is "CRAM_SPARE_ROWS" or "ERAM_SPARE_ROWS", by the block named.
  const std::string item = type + "_SPARE_ROWS";
  if (block->get_arg_size(item) == 0) return {};
  // The device file named in refusals; empty when the block has no generator.
  const std::string file = block->gen() != nullptr
                               ? NPCF_DATA_SERVER::resolve_path(block->gen()->get_device_pcf())
                               : std::string();
  const auto range = [&](DWORD r) {
    return "range " + std::to_string(r) + " (rows " +
           std::to_string(block->get_arg_value(item, r, 0)) + " to " +
           std::to_string(block->get_arg_value(item, r, 1)) + ")";
  };
  const auto refuse = [&](const std::string& what) {
    throw ROAD_INPUT_ERROR(file + ": " + type + " " + item + ": " + what + " (" + named + ")");
  };
  if (type == "ERAM") {
    // Rows are inclusive: range 0 over rows 10 to 13 holds 4, so with 8 rows per block it is
    // refused.
    const uint64_t rows =
        uint64_t{block->get_arg_value(item, 0, 1)} - block->get_arg_value(item, 0, 0) + 1;
    const DWORD per_block = block->get_param_value("ERAM_ROWS_PER_BLOCK", DWORD{0});
    // A zero ERAM_ROWS_PER_BLOCK skips this check.
    if (per_block != 0 && rows < per_block) {
      refuse(range(0) + " is shorter than a block of " + std::to_string(per_block) +
             " rows (ERAM_ROWS_PER_BLOCK): partial reconfiguration gives each spare range the "
             "frames of range 0's whole blocks, and would count none");
    }
  }
  std::vector<TAVEX_PR_SPARE> spares = tavex_pr_spare_frames(block, type, frames_per_row);
  // Two ranges on the same frames would lower a range above them twice.
  for (DWORD a = 0; a < spares.size(); ++a) {
    for (DWORD b = a + 1; b < spares.size(); ++b) {
      if (spares[a].first != spares[b].first) continue;
      refuse(range(a) + " and " + range(b) + " both take frames " +
             range_text(spares[a].first, spares[a].last) +
             " as partial reconfiguration places a spare range (its first row over its "
             "length), which would count those frames twice");
    }
  }
  return spares;
}

// Splits on spaces and control whitespace; a blank line gives no words.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(" \t\r\v\f", at)) != std::string::npos) {
    const size_t end = line.find_first_of(" \t\r\v\f", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

}  // namespace

TAVEX_XR_PR_MODE road_pr_mode(const std::string& name) {
  if (name == "rows") return TAVEX_XR_PR_ROWS;
  if (name == "sparse") return TAVEX_XR_PR_SPARSE;
  throw ROAD_INPUT_ERROR("invalid value '" + name + "' for --pr-mode (rows or sparse)");
}

// Any mode value other than the two named is shown as "none".
const char* road_pr_mode_name(DWORD mode) {
  return mode == TAVEX_XR_PR_ROWS ? "rows" : mode == TAVEX_XR_PR_SPARSE ? "sparse" : "none";
}

std::vector<ROAD_PR_LINE> road_pr_parse(const std::string& text, const std::string& path) {
  std::vector<ROAD_PR_LINE> lines;
  DWORD number = 0;
  // A last line without a newline is still read; a final newline adds no empty line, since `from`
  // then equals the size.
  for (size_t from = 0; from < text.size();) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    from = to + 1;
    // Lines count from 1, blank and comment lines included, so messages point at the file's own
    // lines.
    ++number;
    // A '#' ends the line wherever it stands, even inside a word.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    const std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    const std::string where = at_line(path, number);
    // The opcode is optional; without it r.opcode keeps the value ROAD_PR_LINE gives it.
    if (words.size() < 4 || words.size() > 5) {
      throw ROAD_INPUT_ERROR(where +
                             "expected '<sector> <block> <first frame> <last frame> [opcode]', "
                             "found " +
                             std::to_string(words.size()) + " words");
    }
    ROAD_PR_LINE r;
    r.line = number;
    r.sector = words[0];
    r.block = words[1];
    if (r.block != "CRAM" && r.block != "ERAM") {
      throw ROAD_INPUT_ERROR(where + "block '" + road_shown_text(r.block, 32) +
                             "' is not one partial reconfiguration rewrites (CRAM or ERAM)");
    }
    const char* names[] = {"first frame", "last frame", "opcode"};
    DWORD* values[] = {&r.first, &r.last, &r.opcode};
    // With four words k takes 0 and 1, with five also 2; the frames are capped at PR_MAX_FRAME,
    // the opcode at PR_MAX_OPCODE.
    for (size_t k = 0; k + 2 < words.size(); ++k) {
      const DWORD max = k < 2 ? PR_MAX_FRAME : PR_MAX_OPCODE;
      if (!read_number(words[k + 2], max, values[k])) {
        throw ROAD_INPUT_ERROR(where + names[k] + " '" + road_shown_text(words[k + 2], 32) +
                               "' is not a number from 0 to " + std::to_string(max));
      }
    }
    // Equal first and last frames name a single frame.
    if (r.last < r.first) {
      throw ROAD_INPUT_ERROR(where + "the first frame " + std::to_string(r.first) +
                             " lies after the last frame " + std::to_string(r.last));
    }
    lines.push_back(std::move(r));
  }
  return lines;
}

std::vector<ROAD_PR_LINE> road_pr_read(const std::string& path) {
  const IMAGE_BUFFER bytes =
      read_image_upto(path, ROAD_PR_MAX_FILE_BYTES, "a partial-reconfiguration range file");
  return road_pr_parse(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size), path);
}

void road_pr_check(std::vector<ROAD_PR_LINE>& lines, const std::string& path,
                   const ROAD_PR_FIND& find, DWORD frames_per_row) {
  // A file of only comments or blank lines is refused here, not in the parser.
  if (lines.empty()) throw ROAD_INPUT_ERROR(path + ": names no range to rewrite");
  // The spare rows of each block, read once.
  std::map<std::pair<std::string, std::string>, std::vector<TAVEX_PR_SPARE>> spares;
  for (ROAD_PR_LINE& r : lines) {
    const std::string where = at_line(path, r.line);
    const std::string of = r.sector + "'s " + r.block;
    bool has_data = false;
    // A found object that is not a TAVEX_BLOCK is reported as if the sector had no such block.
    auto* block = dynamic_cast<TAVEX_BLOCK*>(find(r.sector, r.block, &has_data));
    if (block == nullptr) {
      throw ROAD_INPUT_ERROR(where + "the device has no sector " + road_shown_text(r.sector, 32) +
                             " with a block " + r.block);
    }
    if (!has_data) {
      throw ROAD_INPUT_ERROR(where + of + " has no data to rewrite (no image for it)");
    }
    // Spare frames are worked out, and their refusals made, once per sector and block, naming the
    // first line that names the block.
    auto known = spares.find({r.sector, r.block});
    if (known == spares.end()) {
      const std::string named = path + ":" + std::to_string(r.line) + " names " + of;
      known = spares
                  .emplace(std::make_pair(r.sector, r.block),
                           spare_frames(block, r.block, frames_per_row, named))
                  .first;
    }
    r.spare_rows = !known->second.empty();
    // start and end begin as the frames given; tavex_pr_skip_spare_rows may move them past spare
    // rows, and on refusal `hit` holds the spare range met.
    r.start = r.first;
    r.end = r.last;
    TAVEX_PR_SPARE hit;
    if (!tavex_pr_skip_spare_rows(known->second, r.start, r.end, &hit)) {
      throw ROAD_INPUT_ERROR(where + "frame range " + range_text(r.first, r.last) +
                             " can't overlap spare row location " +
                             range_text(hit.first, hit.last) + " of " + of);
    }
    r.frames = block->get_number_of_potential_frames();
    // frames is a count, so the last usable frame is frames - 1; the message also shows the moved
    // range when spare rows shifted it.
    if (r.end >= r.frames) {
      throw ROAD_INPUT_ERROR(where + "frame range " + range_text(r.first, r.last) +
                             (r.start != r.first ? ", " + range_text(r.start, r.end) +
                                                       " past the spare rows,"
                                                 : std::string()) +
                             " reaches past the " + std::to_string(r.frames) + " frames of " + of);
    }
  }
  // Ranges of one block stay apart: the library sends a range's frames after
  // its command, and a lane's blocks are evened out by moving ranges into
  // the frames between them.
  std::vector<const ROAD_PR_LINE*> sorted;
  for (const ROAD_PR_LINE& r : lines) sorted.push_back(&r);
  // Stable, so lines with equal keys keep file order; neighbours in this order are all that need
  // comparing.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ROAD_PR_LINE* a, const ROAD_PR_LINE* b) {
    return std::tie(a->sector, a->block, a->start) < std::tie(b->sector, b->block, b->start);
  });
  for (size_t i = 1; i < sorted.size(); ++i) {
    const ROAD_PR_LINE& a = *sorted[i - 1];
    const ROAD_PR_LINE& b = *sorted[i];
    // Touching ranges are refused too: [0, 9] and [10, 12] fail, [0, 9] and [11, 12] pass; the
    // 64-bit sum cannot wrap at the largest frame.
    if (a.sector != b.sector || a.block != b.block || b.start > uint64_t{a.end} + 1) continue;
    // The message stands at the later line of the file and names the earlier one.
    const ROAD_PR_LINE& later = a.line > b.line ? a : b;
    const ROAD_PR_LINE& earlier = a.line > b.line ? b : a;
    throw ROAD_INPUT_ERROR(at_line(path, later.line) + "frame range " +
                           range_text(later.first, later.last) + " of " + later.sector + "'s " +
                           later.block + " overlaps or touches " +
                           range_text(earlier.first, earlier.last) + " of line " +
                           std::to_string(earlier.line) + " (write them as one range)");
  }
}

void road_pr_check_rows(const std::vector<const ROAD_PR_LINE*>& lane, const std::string& path,
                        DWORD frames_per_row, const std::string& where) {
  // No lines, or no row size, leaves nothing to widen.
  if (lane.empty() || frames_per_row == 0) return;
  uint64_t first = UINT64_MAX;
  const ROAD_PR_LINE* last = lane.front();
  for (const ROAD_PR_LINE* r : lane) {
    // `first` becomes the lowest start of the lane and `last` the line with the highest end.
    first = std::min<uint64_t>(first, r->start);
    if (r->end > last->end) last = r;
  }
  const uint64_t f = frames_per_row;
  // Both are widened to whole rows: with 4 frames per row, first 5 and end 10 give start 4 and end
  // 11.
  const uint64_t start = f * (first / f);
  const uint64_t end = f * (last->end / f + 1) - 1;
  for (const ROAD_PR_LINE* r : lane) {
    // Each line's own block size is checked against the widened end; the first too small throws,
    // at the line holding the highest end.
    if (end < r->frames) continue;
    throw ROAD_INPUT_ERROR(at_line(path, last->line) + "in rows mode the ranges of " + where +
                           " widen to frames " + range_text(start, end) + ", past the " +
                           std::to_string(r->frames) + " frames of " + r->sector + "'s " +
                           r->block + " (line " + std::to_string(r->line) + ")");
  }
}
