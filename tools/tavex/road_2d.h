// 2D prediction on the road: the options it sets on the generators, the
// sector that must stay alone, synthetic images that repeat where 2D
// prediction looks (in the frames, not in the user image's rows) and what
// the manifest tells of each sector's cells.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "road_images.h"
#include "road_options.h"
#include "tavex.h"

// Sets the 2D options of one generator, the top one or a sector's.
void road_2d_set_options(TAVEX_MGR_PARAM& param, const ROAD_OPTIONS& options);

// The sector (by its configuration-network position) whose CRAM block gets
// no 2D engine while advanced S4 is off; a group holding it has no 2D
// prediction, so it goes into a group alone.
bool road_2d_excluded(DWORD cnoc_x, DWORD cnoc_y, const ROAD_OPTIONS& options);

// Cells per prediction code of a block's 2D engine, read before the
// generator's 2D data are cleared; false when the block has no engine.
bool road_2d_codes(TAVEX_IBLOCK* block, std::array<DWORD, 16>* codes);

// A synthetic image of `rows` x `row_bits` bits for a sector CRAM block,
// composed frame by frame: each IP row's cells (the byte ranges of
// "IP_INFO") get zeros, a few repeated contents, near copies of them,
// contents that repeat every four frames, or sparse noise, and every frame
// bit is put where the block's bit map takes it from ("RBF_TO_SOF_MAP", or
// its rev32 form for advanced S4). Empty (size 0) when the block's device
// data lack what that needs.
IMAGE_BUFFER road_2d_synth_image(uint64_t seed, const std::string& name, TAVEX_IBLOCK* block,
                                 DWORD rows, DWORD row_bits, bool rev32_map,
                                 const SYNTH_PROFILE& profile);
