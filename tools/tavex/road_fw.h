// Firmware on the road: the files a host attaches to the top generator's
// firmware blocks and the sizes it declares for them, the sector-parameter
// blocks, and the processing of each on its own. The firmware type changes
// the lane stream of every group, so it is set only while a firmware or
// parameter block is processed and its group collected; every other group is
// built with no firmware type.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host_msg.h"
#include "tavex.h"

struct ROAD_FW_FILE {
  std::string path;
  uint64_t bytes = 0;  // the file's size
  DWORD fw_size = 0;   // its line of <BLOCK>/fw_sizes: the size of its firmware image
};

struct ROAD_FW_BLOCK {
  TAVEX_IBLOCK* block = nullptr;
  std::string name;                 // the block type's name, also its directory's
  std::string dir;                  // <root>/<name>; empty when the root has none
  std::vector<ROAD_FW_FILE> files;  // in byte-wise name order
  DWORD frames = 0;
  uint64_t frame_bytes = 0;
  int group = -1;  // the group of its frames; -1: none
};

// One build of a sector-parameter block: the firmware type it was processed
// with (0 the sectors' records, 2 the IO elements' frames, 5 the UIB
// elements'), what it built and the group that took it.
struct ROAD_PARAMS_BUILD {
  DWORD fw_type = TAVEX_XR_NO_FW;
  DWORD frames = 0;
  uint64_t frame_bytes = 0;
  int group = -1;  // -1: no frames, no group
};

// A sector-parameter block of the top generator (frame type XR_FW_PARAMS):
// "FW_PARAMS", or "FW_PARAMS_WEST" and "FW_PARAMS_EAST", which serve the
// sectors below CNOC x 32 and those from 32 on.
struct ROAD_PARAMS_BLOCK {
  TAVEX_IBLOCK* block = nullptr;
  std::string name;
  std::vector<ROAD_PARAMS_BUILD> builds;  // in the order built
};

// The committed sample firmware: one <BLOCK>/ directory per firmware block.
std::string road_sample_firmware();

// The top generator's firmware blocks (frame type XR_FW_FILE), each with the
// files of root/<BLOCK>/: only names ending in .hex, .thex or .rom (in any
// case) and the sizes file fw_sizes, one size a line in file order. Throws
// ROAD_INPUT_ERROR for any other entry, a missing or short fw_sizes, or a
// file that cannot be read.
std::vector<ROAD_FW_BLOCK> road_find_firmware(TAVEX_IGEN* gen, const std::string& root);

// The top generator's sector-parameter blocks, in block order.
std::vector<ROAD_PARAMS_BLOCK> road_find_parameter_blocks(TAVEX_IGEN* gen);

// Sets the generator's firmware type for as long as it lives, and puts the
// earlier one back after.
class ROAD_FW_TYPE_SCOPE {
 public:
  ROAD_FW_TYPE_SCOPE(TAVEX_IGEN* gen, DWORD fw_type);
  ~ROAD_FW_TYPE_SCOPE();
  ROAD_FW_TYPE_SCOPE(const ROAD_FW_TYPE_SCOPE&) = delete;
  ROAD_FW_TYPE_SCOPE& operator=(const ROAD_FW_TYPE_SCOPE&) = delete;

 private:
  TAVEX_MGR_PARAM* m_param;
  TAVEX_XR_FW_TYPE m_fw_type;
};

// Sets the generator's firmware type, payload size and the block's sizes for
// as long as it lives, and puts the earlier values back after.
class ROAD_FW_SCOPE {
 public:
  ROAD_FW_SCOPE(TAVEX_IGEN* gen, const ROAD_FW_BLOCK& fw, DWORD fw_type, DWORD payload_size);
  ~ROAD_FW_SCOPE();
  ROAD_FW_SCOPE(const ROAD_FW_SCOPE&) = delete;
  ROAD_FW_SCOPE& operator=(const ROAD_FW_SCOPE&) = delete;

 private:
  ROAD_FW_TYPE_SCOPE m_type;
  TAVEX_MGR_PARAM* m_param;
  DWORD m_payload_size;
  std::vector<DWORD> m_sizes;
};

// Within a ROAD_FW_SCOPE: reads each file on its own first, so that a file
// that does not read is named as the user's input (after the module's
// "Error: " line, if any), then processes the block with all its files.
void road_process_firmware(TAVEX_IGEN* gen, ROAD_FW_BLOCK& fw);

// Within a ROAD_FW_TYPE_SCOPE: processes the parameter block under the
// generator's firmware type; the build that records it.
ROAD_PARAMS_BUILD road_process_parameters(TAVEX_IGEN* gen, const ROAD_PARAMS_BLOCK& params);

// For the fatal-error handler: when the module's internal error came from a
// firmware file being read on its own (a ROM line too short, an image
// beyond its size), the user's words for it; otherwise empty.
std::string road_firmware_input_error(const MSG_FATAL_INFO& info);
