// Command-line options of the tavex program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tavex_types.h"

struct ROAD_OPTIONS {
  std::string family;    // family programming-data file; empty: the sample's
  std::string device;    // device programming-data file; empty: the sample's
  std::string data_dir;  // user images; empty: synthetic images
  std::string settings;  // INI file of "tavex_" keys; empty: none
  std::string out_dir = "tavex-out";
  uint64_t seed = 1;
  std::string trace;          // devices without sector arrays: user bits to trace
  bool column_edcrc = false;  // devices without sector arrays: print column EDCRCs
  // Devices without sector arrays: KQ CRAM blocks leave out their phantom rows.
  bool skip_eram_frames = false;
  bool sha384 = false;
  bool store_only = false;
  bool regscan_counter = false;  // register scan in counter mode
  bool two_d = false;         // 2D prediction of the sectors' CRAM
  bool two_d_target = false;  // with target prediction (implies two_d)
  bool hip_fixed = false;     // synthetic register data for the HIP fixed address map
  bool dumps = true;          // the text dumps (blocks.hex, blocks/)
  bool golden = true;         // the golden images (golden/)
  std::string pr_file;        // partial reconfiguration: the ranges to rewrite; empty: none
  DWORD pr_mode = TAVEX_XR_PR_NONE;  // with pr_file: rows or sparse
  unsigned debug_level = 0;
  DWORD fw_type = TAVEX_XR_NO_FW;  // firmware type of the firmware blocks
  DWORD fw_payload_size = 0;       // payload bytes per firmware data frame; 0: 2052
  bool help = false;
  bool version = false;
  bool list_settings = false;
};

// The sample's device data and firmware (ddb/, fw/): installed beside the
// program (<prefix>/share/tavex), else in the source tree it was built from.
std::string road_sample_data();
// The sample device's family and device files.
std::string road_sample_family();
std::string road_sample_device();
// The family and device files a run reads: as given, or the sample's.
std::string road_family_path(const ROAD_OPTIONS& options);
std::string road_device_path(const ROAD_OPTIONS& options);

// Parses argv[1..]; throws ROAD_INPUT_ERROR on an unknown or repeated option,
// a missing or bad value, or a value that looks like an option.
ROAD_OPTIONS parse_road_options(const std::vector<std::string>& args);

std::string road_usage();
// The project's version ("0.1").
std::string road_version();
