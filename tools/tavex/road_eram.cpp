/*
 * Builds a synthetic ERAM image from a block's device data: it reads the rows and columns of each
 * block from the block's parameters and totals its spare rows, then hands them to
 * synth_block_image. It returns an empty image when those values cannot describe the frames.
 */
#include "road_eram.h"

namespace {

// A parameter the block lacks (size 0) reads as 0, which the caller refuses.
DWORD param_or_zero(TAVEX_IBLOCK* block, const char* name) {
  return block->get_param_size(name) != 0 ? block->get_param_value(name, DWORD{0}) : 0;
}

// Rows of the spare ranges {first, last} of "ERAM_SPARE_ROWS"; 0 for an
// argument without ranges.
uint64_t spare_rows(TAVEX_IBLOCK* block) {
  const DWORD size = block->get_arg_size("ERAM_SPARE_ROWS");
  const DWORD width = size != 0 ? block->get_arg_width("ERAM_SPARE_ROWS") : 0;
  // A width below 2 cannot hold a {first, last} pair.
  if (width < 2) return 0;
  uint64_t total = 0;
  for (DWORD r = 0; r < size / width; ++r) {
    const DWORD first = block->get_arg_value("ERAM_SPARE_ROWS", r, 0);
    const DWORD last = block->get_arg_value("ERAM_SPARE_ROWS", r, 1);
    // A range with last below first adds nothing; {10, 12} adds 3 rows, summed in 64 bits so {0,
    // 0xFFFFFFFF} cannot wrap.
    if (last >= first) total += uint64_t{last} - first + 1;
  }
  return total;
}

}  // namespace

IMAGE_BUFFER road_eram_synth_image(uint64_t seed, const std::string& name, TAVEX_IBLOCK* block,
                                   DWORD rows, DWORD cols, const SYNTH_PROFILE& profile) {
  BLOCK_SPACE space;
  space.rows_per_block = param_or_zero(block, "ERAM_ROWS_PER_BLOCK");
  space.cols_per_block = param_or_zero(block, "ERAM_COLS_PER_BLOCK");
  const uint64_t spare = spare_rows(block);
  // Columns must be whole bytes, and spare rows at most `rows`, which also keeps the narrowing
  // cast below in range.
  if (space.rows_per_block == 0 || space.cols_per_block == 0 || space.cols_per_block % 8 != 0 ||
      spare > rows) {
    return IMAGE_BUFFER();
  }
  space.spare_rows = static_cast<DWORD>(spare);
  return synth_block_image(seed, name, rows, cols, space, profile);
}
