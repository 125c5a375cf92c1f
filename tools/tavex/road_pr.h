// Partial reconfiguration on the road: the range file of --pr, each line
// checked against the device before the library sees it, so that a range the
// library would refuse is the user's input to fix, named by file and line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavex.h"

// A range file is read up to this size.
constexpr uint64_t ROAD_PR_MAX_FILE_BYTES = uint64_t{1} << 20;

// One line of a range file: "<sector> <block> <first frame> <last frame>
// [opcode]".
struct ROAD_PR_LINE {
  DWORD line = 0;      // in the file, from 1
  std::string sector;  // "SECTOR_ARRAYX<x>Y<y>"
  std::string block;   // "CRAM" or "ERAM"
  DWORD first = 0, last = 0, opcode = 0;  // as the file gives them
  // Set by road_pr_check: the frames past the block's spare rows, as the
  // library will hold them, and the block's frame count.
  DWORD start = 0, end = 0, frames = 0;
  // Whether the block has spare rows, past which the library moves the range
  // itself; a block without them has nothing to move.
  bool spare_rows = false;
};

// "rows" or "sparse" as a partial-reconfiguration mode; anything else is
// bad input.
TAVEX_XR_PR_MODE road_pr_mode(const std::string& name);
const char* road_pr_mode_name(DWORD mode);

// Parses a range file's text: one range a line, '#' to the line's end a
// comment, blank lines allowed; frames 0 to 16383 and opcodes 0 to 31, in
// decimal or hexadecimal after 0x; the first frame not after the last.
// Throws ROAD_INPUT_ERROR "<path>:<line>: <reason>".
std::vector<ROAD_PR_LINE> road_pr_parse(const std::string& text, const std::string& path);
// Reads the file (at most ROAD_PR_MAX_FILE_BYTES) and parses it.
std::vector<ROAD_PR_LINE> road_pr_read(const std::string& path);

// The data block a line names, as the run has it: null when the device has
// no such sector or the sector no such block; `has_data` says whether the
// block got an image (and so has frames to rewrite).
using ROAD_PR_FIND =
    std::function<TAVEX_IBLOCK*(const std::string& sector, const std::string& block,
                                bool* has_data)>;

// Checks every line against the device and sets its start, end and frames
// (a file without lines is bad input too): the sector and its block exist and have data, the range neither reaches
// into nor encloses a spare row of the block (`frames_per_row`: the array's
// frames per IP row), it ends below the block's frames once moved past the
// spare rows, and no two ranges of one block overlap or touch. Throws
// ROAD_INPUT_ERROR naming the file and line; where the block's spare rows
// cannot be counted in frames (an ERAM spare range shorter than a block of
// rows, two spare ranges on the same frames), naming the sector's device
// file, the item and the line.
void road_pr_check(std::vector<ROAD_PR_LINE>& lines, const std::string& path,
                   const ROAD_PR_FIND& find, DWORD frames_per_row);

// Rows mode widens the ranges of a lane to the rows from its first range's
// to its last one's, in every block of the lane that has ranges: `lane`
// holds those blocks' lines (checked), all of which must take the widened
// rows. Throws ROAD_INPUT_ERROR naming the file, the line of the last range
// and `where` (the group and lane).
void road_pr_check_rows(const std::vector<const ROAD_PR_LINE*>& lane, const std::string& path,
                        DWORD frames_per_row, const std::string& where);
