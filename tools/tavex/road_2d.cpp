#include "road_2d.h"

namespace {

// The sector the 2D engine leaves out while advanced S4 is off (its
// configuration-network position).
constexpr DWORD kExcludedX = 5;
constexpr DWORD kExcludedY = 2;

// A one-row argument of `count` values, or nothing when the block has
// another size.
bool read_row(TAVEX_IBLOCK* block, const char* arg, DWORD count, std::vector<DWORD>* out) {
  if (count == 0 || block->get_arg_size(arg) != count) return false;
  out->resize(count);
  for (DWORD i = 0; i < count; ++i) (*out)[i] = block->get_arg_value(arg, 0, i);
  return true;
}

}  // namespace

void road_2d_set_options(TAVEX_MGR_PARAM& param, const ROAD_OPTIONS& options) {
  if (!options.two_d) return;
  param.xr_2d_compression |= TAVEX_CRAM_2D_COMP_CHECK_BIT | TAVEX_ERAM_2D_COMP_CHECK_BIT;
  if (options.two_d_target) {
    param.xr_2d_compression |= TAVEX_2D_TARGET_PREDICTION_BIT;
    param.advanced_s4 = 1;
  }
}

bool road_2d_excluded(DWORD cnoc_x, DWORD cnoc_y, const ROAD_OPTIONS& options) {
  return options.two_d && !options.two_d_target && cnoc_x == kExcludedX && cnoc_y == kExcludedY;
}

bool road_2d_codes(TAVEX_IBLOCK* block, std::array<DWORD, 16>* codes) {
  const auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block);
  const TAVEX_XR_2D_ENGINE* engine = dblock != nullptr ? dblock->get_2d_engine() : nullptr;
  if (engine == nullptr) return false;
  *codes = engine->code_counts();
  return true;
}

IMAGE_BUFFER road_2d_synth_image(uint64_t seed, const std::string& name, TAVEX_IBLOCK* block,
                                 DWORD rows, DWORD row_bits, bool rev32_map,
                                 const SYNTH_PROFILE& profile) {
  FRAME_SPACE space;
  auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block);
  std::vector<DWORD> lengths, types, dras;
  // The cells of a frame: "IP_INFO" types and their widths in bits (the road
  // builds frames without S4 coding, so the plain widths).
  const DWORD cells_width = dblock != nullptr ? dblock->get_arg_width("IP_INFO") : 0;
  if (cells_width == 0 || block->get_arg_size("BROW_FRAME_SIZE") == 0 ||
      block->get_arg_size("DC_IP_LENGTH") != 17 || block->get_param_size("DRAS") < 2) {
    return IMAGE_BUFFER();
  }
  space.frames_per_row = block->get_arg_value("BROW_FRAME_SIZE", 0, 0);
  for (DWORD i = 0; i < block->get_arg_size("IP_INFO") / cells_width; ++i) {
    const DWORD type = block->get_arg_value("IP_INFO", i, 0);
    if (type >= 17) return IMAGE_BUFFER();
    space.cell_widths.push_back(block->get_arg_value("DC_IP_LENGTH", type, 0) / 8);
  }
  const DWORD frames = block->get_arg_size("CRAM_BS_FRAME_TO_SOF_FRAME_MAP");
  if (!read_row(block, "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", frames, &space.bs_to_sof) ||
      !read_row(block, rev32_map ? "RBF_TO_SOF_MAP_REV32" : "RBF_TO_SOF_MAP", row_bits,
                &space.rbf_to_sof)) {
    return IMAGE_BUFFER();
  }
  space.dr0_bits = block->get_param_value("DRAS", DWORD{0});
  // Frames without header pairs leave 4 bytes before DR1 when DR0's width
  // has bit value 32.
  space.dr1_gap = (space.dr0_bits & 32) != 0 ? 4 : 0;
  return synth_frame_image(seed, name, rows, row_bits, space, profile);
}
