// Firmware on the road: the files a host attaches to the top generator's
// firmware blocks and the sizes it declares for them, the sector-parameter
// blocks, and the processing of each on its own. The firmware type changes
// the lane stream of every group, so it is set only while a firmware or
// parameter block is processed and its group collected; every other group is
// built with no firmware type.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host_msg.h"
#include "tavex.h"

struct ROAD_FW_FILE {
  std::string path;
  uint64_t bytes = 0;  // the file's size
  DWORD fw_size = 0;   // its line of <BLOCK>/fw_sizes: the size of its firmware image
  uint64_t image_end = 0;  // the end of its highest data record
  // Its record bytes that lie where no frame of the firmware type reads:
  // how many, and the address of the first.
  uint64_t unread_bytes = 0;
  uint64_t first_unread = 0;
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

// The firmware sizes of a block (the lines of its fw_sizes) add up to at
// most this: the zero-filled frames up to each size are made and held, and
// real firmware images are a few MiB. For split firmware a size counts the
// 1024-byte head frame and the 2048-byte data frames, not addresses.
constexpr uint64_t ROAD_FW_MAX_SIZE = uint64_t{64} << 20;
// A firmware file is read up to this size.
constexpr uint64_t ROAD_FW_MAX_FILE_BYTES = uint64_t{64} << 20;
// The data frames of one firmware block: a small --fw-payload-size would
// otherwise make one frame, and its memory, per few bytes of the sizes.
constexpr uint64_t ROAD_FW_MAX_FRAMES = 65536;

// The committed sample firmware: one <BLOCK>/ directory per firmware block.
std::string road_sample_firmware();

// The top generator's firmware blocks (frame type XR_FW_FILE), each with the
// files of root/<BLOCK>/: only names ending in .hex, .thex or .rom (in any
// case) and the sizes file fw_sizes, one size a line in file order. Throws
// ROAD_INPUT_ERROR for any other entry, a fw_sizes without exactly one line
// for each file or whose sizes pass ROAD_FW_MAX_SIZE, or a file that
// road_check_firmware_text refuses. Each file's unread bytes are those of
// the firmware type `fw_type` its frames will be built with.
std::vector<ROAD_FW_BLOCK> road_find_firmware(TAVEX_IGEN* gen, const std::string& root,
                                              DWORD fw_type = TAVEX_XR_NO_FW);

// The stage line's note on the block's record bytes that no frame reads:
// "; <file>: N record bytes that no frame reads, the first at 0x..." for
// each file that has some; empty when none has.
std::string road_firmware_unread_note(const ROAD_FW_BLOCK& fw);

// Checks the text of the firmware file `path` before the module reads it,
// so that what the module would not read, and what it would read wrongly,
// is bad input "<path>:<line>: <reason>". Record files (.hex, .thex): up to
// the end-of-file record, which must come, every line at most 1021
// characters, no zero byte, and ended by its line end or white space; every
// line starting with ':' a record of an even number of hexadecimal digits
// whose byte count matches its length (at most 64 bytes), whose checksum
// holds and whose type the module takes (00 to 05, 02 and 04 of 2 bytes, 03
// and 05 of 4); no two data records writing the same byte at the addresses
// the module gives them. ROM files (.rom): every line at most 1021
// characters, starting with three hexadecimal digits.
void road_check_firmware_text(const std::string& path, std::string_view text);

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
