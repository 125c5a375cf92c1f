// Command-line options of the tavex program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tavex_types.h"

struct ROAD_OPTIONS {
  std::string family;    // family programming-data file
  std::string device;    // device programming-data file
  std::string data_dir;  // user images; empty: synthetic images
  std::string settings;  // INI file of "tavex_" keys; empty: none
  std::string out_dir = "tavex-out";
  uint64_t seed = 1;
  bool family_given = false;  // without it, the family file beside a given device
  bool device_given = false;
  std::string trace;          // devices without sector arrays: user bits to trace
  bool column_edcrc = false;  // devices without sector arrays: print column EDCRCs
  bool sha384 = false;
  bool store_only = false;
  bool regscan_counter = false;  // register scan in counter mode
  unsigned debug_level = 0;
  DWORD fw_type = TAVEX_XR_NO_FW;  // firmware type of the firmware blocks
  DWORD fw_payload_size = 0;       // payload bytes per firmware data frame; 0: 2052
  bool help = false;
};

// The sample device's family and device files.
std::string road_sample_family();
std::string road_sample_device();

// Parses argv[1..]; throws ROAD_INPUT_ERROR on an unknown option or a bad value.
ROAD_OPTIONS parse_road_options(const std::vector<std::string>& args);

std::string road_usage();
