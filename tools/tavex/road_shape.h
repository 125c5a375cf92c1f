// What image a sector block takes: the kind of its data block and the shape
// of its image. The kinds, the HIP register blocks and the AVMM register
// blocks and payloads all say it in these terms.
#pragma once

#include <cstdint>
#include <string>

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
  // The least size of an any_size file (register data: what the frames read;
  // a HIP block's without a message).
  uint64_t min_bytes = 0;
  DWORD register_kind = 0;  // a HIP block's: column 3 of its SOF_OFFSETS row 0
};
