// manifest.json: what a run wrote and how the top bitstream is laid out, so
// that a reader with only the manifest and bitstream.bin can check the
// files and verify the hash chain.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_types.h"

// What proves a manifest.json to be ours: its "tool" and "format" fields.
inline constexpr const char* MANIFEST_TOOL = "tavex";
inline constexpr const char* MANIFEST_FORMAT = "tavex-manifest-1";

struct MANIFEST_FILE {
  std::string path;  // relative to the output directory
  uint64_t size = 0;
  std::string sha256;
};

// A partial-reconfiguration range of a block as its group holds it after
// collecting: frames past the spare rows, moved or lengthened to even out a
// sparse lane, widened to rows; or padding steps.
struct MANIFEST_PR_RANGE {
  DWORD first = 0, last = 0, opcode = 0;
  bool chained = false;  // an embedded-RAM range sent under an earlier range's record
  DWORD padding = 0;     // a count of padding steps instead of frames
};

struct MANIFEST_SECTOR {
  std::string name;              // "<ARRAY>X<x>Y<y>", the name of its directories
  std::string array;             // the array block
  DWORD x = 0, y = 0;            // grid column and row
  DWORD cnoc_x = 0, cnoc_y = 0;  // configuration-network coordinates
  std::string block;             // the data block that got the image
  std::string image;             // image file, or "synthetic"
  std::string message;           // a HIP block's programming-sequence message file, if any
  std::string chunk_sizes;       // a payload's chunk-sizes file, or "synthetic"
  std::vector<std::pair<DWORD, DWORD>> chunks;  // a payload's chunks: first frame, frames
  uint64_t image_bytes = 0;
  // A HIP block's register kind and the least register data it takes
  // without a message.
  bool hip = false;
  DWORD register_kind = 0;
  uint64_t least_bytes = 0;
  DWORD frames = 0;
  uint64_t frame_bytes = 0;
  int group = -1, lane = -1, position = -1;  // -1: in no group
  bool has_2d = false;                       // the block had a 2D engine
  std::vector<DWORD> codes_2d;               // its cells per prediction code (index: the code)
  std::string note;                          // what reaches the bitstream, when not all
  bool pr = false;                           // named by the --pr range file
  std::vector<MANIFEST_PR_RANGE> pr_ranges;  // its ranges after collecting
};

// The 2D libraries: their image's size and where each IP type's libraries
// and the ERAM library start in it.
struct MANIFEST_2D {
  bool enabled = false;
  bool target = false;
  DWORD libs_size = 0;
  std::vector<DWORD> lib_offsets;  // bytes: IP types 0-3, then ERAM
};

struct MANIFEST_LANE {
  int lane = 0;
  std::vector<std::string> sectors;  // in stream order
  std::vector<std::string> blocks;   // blocks added to the lane directly, in stream order
  std::string file;                  // lane<k>.bin
  uint64_t raw_size = 0;             // the lane stream before deflate
  uint64_t compressed_size = 0;      // the deflate stream and its 8 zero bytes
  DWORD pages = 0;
};

struct MANIFEST_GROUP {
  int index = 0;
  std::string type;
  std::string descriptor_file;
  uint64_t descriptor_size = 0;
  std::string data_file;
  uint64_t data_size = 0;
  std::vector<MANIFEST_LANE> lanes;  // active lanes only
};

struct MANIFEST_FW_FILE {
  std::string path;
  uint64_t size = 0;
  DWORD fw_size = 0;  // the size of its firmware image, from fw_sizes
};

// A firmware block, the files it read and the group of its frames.
struct MANIFEST_FIRMWARE {
  std::string block;
  std::string dir;  // the block's firmware directory; empty when it has none
  DWORD fw_type = 0;
  DWORD payload_size = 0;
  std::vector<MANIFEST_FW_FILE> files;
  DWORD frames = 0;
  uint64_t frame_bytes = 0;
  int group = -1;  // -1: in no group
};

// A sector-parameter block: per firmware type it was built with (0 the
// sectors' records, 2 the IO elements' frames, 5 the UIB elements') its
// frames and the group that took them.
struct MANIFEST_PARAMS_BUILD {
  DWORD fw_type = 0;
  DWORD frames = 0;
  uint64_t frame_bytes = 0;
  int group = -1;  // -1: no frames, no group
};

struct MANIFEST_PARAMS {
  std::string block;
  std::vector<MANIFEST_PARAMS_BUILD> builds;  // in the order built
};

// One host piece inside a bitstream entry.
struct MANIFEST_PIECE {
  // "s4_setup", "decomp_setup", "codebook", "2d_libs", "2d_setup", "descriptor", "page"
  std::string kind;
  std::string label;  // e.g. the codebook's block type
  int group = -1;
  int lane = -1;           // pages: the lane the page belongs to
  int64_t index = -1;      // descriptor piece or page number within the group
  int64_t lane_page = -1;  // pages: the page number within its lane
  std::string file;        // the output file that holds the same bytes
  uint64_t file_offset = 0;
  DWORD offset = 0;  // within the entry
  DWORD size = 0;
};

struct MANIFEST_ENTRY {
  DWORD index = 0;
  uint64_t offset = 0;  // in bitstream.bin
  DWORD routing = 0;
  DWORD size = 0;
  bool hashed = false;
  bool hash_block = false;
  DWORD digests = 0, routes = 0;  // hash blocks
  std::vector<DWORD> covers;      // hash blocks: entries whose digests it holds, in order
  std::vector<DWORD> routed;      // hash blocks: first and last entry its routing codes
                                  // describe; empty without codes
  std::vector<MANIFEST_PIECE> pieces;
};

// What every manifest opens with: the inputs as the command line gave them
// ("sample:<file>" for the sample's files, "synthetic" images), and the
// device by its name.
struct MANIFEST_INPUTS {
  std::string version;  // of the tavex program that wrote it
  std::string family, device, images, settings;
  std::string device_name;
  bool has_seed = false;  // synthetic images only
  uint64_t seed = 0;
  bool dumps = true;  // the text dumps were written
};

struct MANIFEST : MANIFEST_INPUTS {
  bool golden = true;  // the golden images were written
  bool store_only = false;
  bool regscan_counter = false;
  bool hip_fixed = false;  // synthetic fixed-map register data of the HIP blocks
  std::string pr_file;     // the --pr range file; empty: a full configuration
  std::string pr_mode;     // "rows" or "sparse"
  MANIFEST_2D two_d;
  std::vector<MANIFEST_FILE> files;
  std::vector<MANIFEST_SECTOR> sectors;
  std::vector<MANIFEST_FIRMWARE> firmware;
  std::vector<MANIFEST_PARAMS> parameters;
  std::vector<MANIFEST_GROUP> groups;
  std::string bitstream_file;
  uint64_t bitstream_size = 0;
  DWORD block_size = 0;
  std::string digest;  // "sha256" or "sha384"
  DWORD digest_size = 0;
  std::vector<DWORD> hash_block_positions;  // entries that are hash blocks, the chain's first first
  std::vector<MANIFEST_ENTRY> entries;
};

std::string manifest_json(const MANIFEST& m);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF): a JSON string holds nothing else.
bool is_utf8(std::string_view text);
// Refuses a path the manifest is to record when it is not UTF-8: JSON has no
// form for such bytes. `what` says which path it is ("the --data path").
// Throws ROAD_INPUT_ERROR naming the path as written.
void check_manifest_path(const std::string& path, const std::string& what);

class JSON_WRITER;
// The fields that prove a manifest ours ("tool", "format") and the inputs.
void manifest_inputs_json(JSON_WRITER& j, const MANIFEST_INPUTS& m);
// The "files" array of a manifest.
void manifest_files_json(JSON_WRITER& j, const std::vector<MANIFEST_FILE>& files);

// A small JSON text builder: objects, arrays, strings, numbers, booleans.
class JSON_WRITER {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(const std::string& name);
  // Throws ROAD_INPUT_ERROR for text that is not UTF-8, which a JSON reader
  // would refuse.
  void value(const std::string& text);
  void value(const char* text) { value(std::string(text)); }
  void value(uint64_t number);
  void value(int64_t number);
  void value(int number) { value(static_cast<int64_t>(number)); }
  void value(DWORD number) { value(static_cast<uint64_t>(number)); }
  void value(bool flag);
  void null();
  // A key and its value in one call.
  template <typename T>
  void field(const std::string& name, const T& v) {
    key(name);
    value(v);
  }
  // Puts the next array or object on one line.
  void compact_next() { m_compact_next = true; }
  const std::string& str() const { return m_out; }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  struct LEVEL {
    bool first = true;
    bool compact = false;
  };
  std::string m_out;
  std::vector<LEVEL> m_levels;
  bool m_after_key = false;
  bool m_compact_next = false;
};
