// The road of an older device, one without sector arrays: load the device
// data, hand each CRAM block its image and the IOCSR and ERAM blocks their
// bits, process every block and write the whole configuration image
// (config.bin), its text dump and a manifest with the results the frame
// managers report.
#pragma once
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "road_common.h"

// What a --trace list is checked against: a CRAM block of the JX flow, its
// image shape and the maps that take a SOF frame to its bitstream frame and
// a SOF bit to its frame and error-detection positions.
struct ROAD_TRACE_BLOCK {
  std::string name;
  DWORD rows = 0, row_bits = 0;
  DWORD bs_frames = 0, bs_frame_bits = 0;
  std::span<const DWORD> sof_to_bs, sof_to_rbf, sof_to_edcrc;
};

// Reads the --trace list at `path`: one "frame bit" pair per line, '#'
// starts a comment. Every pair must be listed once and name a user bit that
// reaches a frame position and an error-detection position of every block.
// Returns the pairs in file order, and in `lines`, when given, the line of
// each; throws ROAD_INPUT_ERROR naming the file (and the line) otherwise, or
// when it lists none.
std::vector<std::pair<DWORD, DWORD>> road_read_trace(const std::string& path,
                                                     const std::vector<ROAD_TRACE_BLOCK>& blocks,
                                                     std::vector<uint64_t>* lines = nullptr);

// Runs the older road; throws ROAD_INPUT_ERROR or ROAD_INTERNAL_ERROR.
ROAD_REPORT run_older_road(const ROAD_OPTIONS& options,
                           const ROAD_SETTINGS& settings = ROAD_SETTINGS());
