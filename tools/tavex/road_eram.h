// Embedded RAM on the road: synthetic images whose row blocks (the ERAM
// frames) repeat the way 2D prediction finds them.
#pragma once
#include <cstdint>
#include <string>

#include "road_images.h"
#include "tavex.h"

// A synthetic ERAM image of rows x cols bits composed frame by frame: each
// block of "ERAM_ROWS_PER_BLOCK" rows by "ERAM_COLS_PER_BLOCK" columns above
// the spare rows (one frame, one 2D cell) is zero, one of a few contents
// shared by every image of the seed, a near copy of one, the frame before it
// with a bit changed, or sparse noise. Empty (size 0) when the block's device
// data lack what that needs.
IMAGE_BUFFER road_eram_synth_image(uint64_t seed, const std::string& name, TAVEX_IBLOCK* block,
                                   DWORD rows, DWORD cols, const SYNTH_PROFILE& profile);
