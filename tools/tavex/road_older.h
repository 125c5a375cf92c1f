// The road of an older device, one without sector arrays: load the device
// data, hand each CRAM block its image and the IOCSR and ERAM blocks their
// bits, process every block and write the whole configuration image
// (config.bin), its text dump and a manifest with the results the frame
// managers report.
#pragma once
#include <string>

#include "road.h"

class NPCF_INFO;

// True when the family describes an array block (a block that is neither a
// settings block nor a data block): a sector-based device.
bool road_has_array_blocks(const NPCF_INFO& family);

// The family file beside `device`: the one file of the device file's
// directory whose name ends in "family_npcf" or "family_npcf.ddb" and is not
// a sector family ("sector_family_npcf"). Throws ROAD_INPUT_ERROR when there
// is none or more than one.
std::string road_family_beside(const std::string& device);

// Runs the older road; throws ROAD_INPUT_ERROR or ROAD_INTERNAL_ERROR.
ROAD_REPORT run_older_road(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings);
