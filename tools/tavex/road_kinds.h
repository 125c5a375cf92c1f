// The kinds of sector blocks the road feeds and the block groups it builds:
// which data blocks take an image, how big the image must be, whether it has
// a golden image, and the order of the groups in the bitstream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "road_shape.h"
#include "tavex.h"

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
// Sectors a lane of a group takes.
constexpr DWORD ROAD_LANE_SECTORS = 4;
// How many blocks a lane of a group of `type` takes: one for the payloads,
// whose lanes stream a single block's chunks.
size_t road_lane_blocks(const std::string& type);

// The register-scan data of counter mode, in bytes.
constexpr uint64_t ROAD_REGSCAN_COUNTER_BYTES = 11808;
// Synthetic register-scan data: a little over two 4096-byte frames.
constexpr uint64_t ROAD_REGSCAN_SYNTH_BYTES = 10000;

// Synthetic data of an external-file or dummy block.
constexpr uint64_t ROAD_FRAMELESS_SYNTH_BYTES = 256;

// The shape of the image of `block` (of `kind`, named `name`) in sector
// `sector`, the sector k = x + y * columns of the array block `array`.
// Throws ROAD_INPUT_ERROR when the device data lack what sizes the image.
// `hip_fixed` makes synthetic register data of the HIP blocks that send the
// fixed address map (49 MiB each).
ROAD_IMAGE_SHAPE road_image_shape(const ROAD_IMAGE_KIND& kind, TAVEX_IBLOCK* block,
                                  const std::string& name, TAVEX_IBLOCK* array, DWORD k,
                                  const std::string& sector, bool regscan_counter,
                                  bool hip_fixed = false);
