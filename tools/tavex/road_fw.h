// Firmware on the road: the files a host attaches to the top generator's
// firmware blocks and the sizes it declares for them, and the processing of
// each firmware block on its own. The firmware type changes the lane stream
// of every group, so it is set only while a firmware block is processed and
// its group collected; every other group is built with no firmware type.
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
};

// The committed sample firmware: one <BLOCK>/ directory per firmware block.
std::string road_sample_firmware();

// The top generator's firmware blocks (frame type XR_FW_FILE), each with the
// files of root/<BLOCK>/: only names ending in .hex, .thex or .rom (in any
// case) and the sizes file fw_sizes, one size a line in file order. Throws
// ROAD_INPUT_ERROR for any other entry, a missing or short fw_sizes, or a
// file that cannot be read.
std::vector<ROAD_FW_BLOCK> road_find_firmware(TAVEX_IGEN* gen, const std::string& root);

// Sets the generator's firmware type, payload size and the block's sizes for
// as long as it lives, and puts the earlier values back after.
class ROAD_FW_SCOPE {
 public:
  ROAD_FW_SCOPE(TAVEX_IGEN* gen, const ROAD_FW_BLOCK& fw, DWORD fw_type, DWORD payload_size);
  ~ROAD_FW_SCOPE();
  ROAD_FW_SCOPE(const ROAD_FW_SCOPE&) = delete;
  ROAD_FW_SCOPE& operator=(const ROAD_FW_SCOPE&) = delete;

 private:
  TAVEX_MGR_PARAM* m_param;
  TAVEX_XR_FW_TYPE m_fw_type;
  DWORD m_payload_size;
  std::vector<DWORD> m_sizes;
};

// Within a ROAD_FW_SCOPE: reads each file on its own first, so that a file
// that does not read is named as the user's input (after the module's
// "Error: " line, if any), then processes the block with all its files.
void road_process_firmware(TAVEX_IGEN* gen, ROAD_FW_BLOCK& fw);

// For the fatal-error handler: when the module's internal error came from a
// firmware file being read on its own (a ROM line too short, an image
// beyond its size), the user's words for it; otherwise empty.
std::string road_firmware_input_error(const MSG_FATAL_INFO& info);
