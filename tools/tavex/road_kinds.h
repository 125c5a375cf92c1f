// The kinds of sector blocks the road feeds and the block groups it builds:
// which data blocks take an image, how big the image must be, whether it has
// a golden image, and the order of the groups in the bitstream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tavex.h"

// Images go to every data block of the kind's frame type, as <block name>.bin.
struct ROAD_IMAGE_KIND {
  DWORD frame_type;  // the data blocks of this kind
  TAVEX_BLOCK_DATA_TYPE slot;
  bool required;     // with --data, a missing file is bad input; else the block gets no data
  bool golden;       // the module writes golden/<sector>/<block>.img
  const char* note;  // what of the image reaches the bitstream, when not all of it
  // With --data, a file beside the image that the kind reads too, named
  // <block name> with this extension; null: none.
  const char* side_file = nullptr;
};

// The kinds in the order a sector's images are listed.
const std::vector<ROAD_IMAGE_KIND>& road_image_kinds();
// The kind whose data blocks have `frame_type`; null when the road feeds none.
const ROAD_IMAGE_KIND* road_image_kind(DWORD frame_type);

// The group types in bitstream order: the memory groups, then the bus chains
// and the register scan, then the IO and UIB chains, the HIP registers, the
// AVMM registers and the payloads of the element arrays, last the blocks
// without frames (external file, dummy). A group of type T collects its
// sectors' (or elements') block T.
const std::vector<std::string>& road_group_types();
// How many blocks a lane of a group of `type` takes: one for the payloads,
// whose lanes stream a single block's chunks.
size_t road_lane_blocks(const std::string& type);

// The register-scan data of counter mode, in bytes.
constexpr uint64_t ROAD_REGSCAN_COUNTER_BYTES = 11808;
// Synthetic register-scan data: a little over two 4096-byte frames.
constexpr uint64_t ROAD_REGSCAN_SYNTH_BYTES = 10000;

// Synthetic data of an external-file or dummy block.
constexpr uint64_t ROAD_FRAMELESS_SYNTH_BYTES = 256;

// The image one sector block takes.
struct ROAD_IMAGE_SHAPE {
  uint64_t bytes = 0;      // the file's size; for any_size files the synthetic size
  uint64_t bits = 0;       // bits handed to the block; 0: all bits of the bytes
  bool any_size = false;   // a file of any size up to max_bytes
  uint64_t max_bytes = 0;  // the block takes sizes in 32-bit bit counts
  DWORD synth_rows = 0;    // a synthetic image: rows of synth_row_bits
  DWORD synth_row_bits = 0;
  std::string what;           // what the file holds, for messages
  uint64_t golden_bytes = 0;  // the size of its golden image, for kinds that have one
  // A second size the file may have (0: none).
  uint64_t short_bytes = 0;
  // The least size of an any_size file (register data: what the frames read).
  uint64_t min_bytes = 0;
};

// The shape of the image of `block` (of `kind`, named `name`) in sector
// `sector`, the sector k = x + y * columns of the array block `array`.
// Throws ROAD_INPUT_ERROR when the device data lack what sizes the image.
// `hip_fixed` makes synthetic register data of the HIP blocks that send the
// fixed address map (49 MiB each).
ROAD_IMAGE_SHAPE road_image_shape(const ROAD_IMAGE_KIND& kind, TAVEX_IBLOCK* block,
                                  const std::string& name, TAVEX_IBLOCK* array, DWORD k,
                                  const std::string& sector, bool regscan_counter,
                                  bool hip_fixed = false);
