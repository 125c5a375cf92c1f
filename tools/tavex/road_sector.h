// The road of a sector-based device, as a host drives the library: load the
// device data, hand every sector its configuration-RAM image, build the
// frames, compress them into "CRAM" block groups, chain the groups and the
// setup images into a hashed top bitstream, and write it all with the dumps,
// golden images and a manifest. A device without sector arrays takes the
// road of road_older.h; what both roads use lies in road_common.h. The
// stages are a class of the road's own files (road_sector_stages.h).
#pragma once

#include "road_common.h"

// Routings the host gives its pieces of the top bitstream (2 is the hash
// blocks' own).
constexpr DWORD ROAD_ROUTE_SETUP = 0;
constexpr DWORD ROAD_ROUTE_DESCRIPTOR = 1;
constexpr DWORD ROAD_ROUTE_DATA = 3;
constexpr DWORD ROAD_BLOCK_SIZE = 4096;
// Lanes per group.
constexpr DWORD ROAD_GROUP_LANES = 2;

// Runs the sector road with `options` as road_resolve_family gives them.
// Throws ROAD_INPUT_ERROR (also for the options that serve only devices
// without sector arrays) or ROAD_INTERNAL_ERROR. Internal errors of the
// module go to the installed fatal-error handler.
ROAD_REPORT run_sector_road(const ROAD_OPTIONS& options,
                            const ROAD_SETTINGS& settings = ROAD_SETTINGS());
