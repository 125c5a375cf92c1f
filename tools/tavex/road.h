// The main road of a sector-based device, as a host drives the library:
// load the device data, hand every sector its configuration-RAM image,
// build the frames, compress them into "CRAM" block groups, chain the
// groups and the setup images into a hashed top bitstream, and write it
// all with the dumps, golden images and a manifest.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "road_images.h"
#include "road_options.h"

// One stage of a run, as reported on its line and to the caller.
struct ROAD_STAGE {
  std::string name;
  double seconds = 0;
  uint64_t bytes = 0;         // the bytes the stage works through (see road_stage_bytes_meaning)
  bool main_road = false;     // part of the main-road time
  uint64_t peak_rss_kib = 0;  // the process's peak resident memory at the stage's end
  std::string detail;
};

struct ROAD_REPORT {
  std::vector<ROAD_STAGE> stages;
  DWORD sectors = 0;
  DWORD elements = 0;  // of the arrays other than "SECTOR_ARRAY" (IO, UIB)
  uint64_t frames = 0;
  uint64_t frame_bytes = 0;
  uint64_t image_bytes = 0;
  uint64_t lane_raw_bytes = 0;
  uint64_t lane_compressed_bytes = 0;
  uint64_t bitstream_bytes = 0;
  DWORD groups = 0;
  std::string out_dir;
};

struct ROAD_SETTINGS {
  SYNTH_PROFILE synth;
  bool print = true;  // stage lines, progress and the summary on standard output
  std::function<void(const ROAD_STAGE&)> on_stage;
};

// Routings the host gives its pieces of the top bitstream (2 is the hash
// blocks' own).
constexpr DWORD ROAD_ROUTE_SETUP = 0;
constexpr DWORD ROAD_ROUTE_DESCRIPTOR = 1;
constexpr DWORD ROAD_ROUTE_DATA = 3;
constexpr DWORD ROAD_BLOCK_SIZE = 4096;
// Sectors per lane and lanes per group.
constexpr DWORD ROAD_LANE_SECTORS = 4;
constexpr DWORD ROAD_GROUP_LANES = 2;

// Runs the road; throws ROAD_INPUT_ERROR or ROAD_INTERNAL_ERROR. Internal
// errors of the module go to the installed fatal-error handler.
ROAD_REPORT run_road(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings = ROAD_SETTINGS());
