#include "tavex_xr_iovamm_frame_mgr.h"

#include "tavex_base.h"
#include "tavex_dblock.h"

namespace {

// A group of frames: where it starts in the user data and in the register
// space, and the bytes of each frame (0: the block's frame size).
struct GROUP {
  DWORD first;
  uint64_t source;
  uint64_t address;
  DWORD frame_bytes;
};

// The third group's data start at 0x80400, not where the second group's
// pattern would put frame 255.
constexpr GROUP kGroups[] = {
    {0, 0, 0, 1024},
    {1, 1024, 0x400000, 0},
    {255, 0x80400, 0x47F000, 0},
};
constexpr DWORD kProcessRuns[][2] = {{0, 0}, {1, 246}, {255, 256}};

}  // namespace

TAVEX_XR_IOVAMM_FRAME_MGR::TAVEX_XR_IOVAMM_FRAME_MGR() = default;

TAVEX_XR_IOVAMM_FRAME_MGR::~TAVEX_XR_IOVAMM_FRAME_MGR() = default;

bool TAVEX_XR_IOVAMM_FRAME_MGR::init() { return setup(); }

bool TAVEX_XR_IOVAMM_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user =
      tavex_word_user_data(block, TAVEX_BLOCK_DATA_IO_VAMM, "User data is not DWORD aligned");
  block->clear_frames();
  m_num_frames = 0;
  if (user.empty()) return true;
  bool result = false;
  for (const auto& run : kProcessRuns) result |= partial_process(block, config, run[0], run[1]);
  return result;
}

bool TAVEX_XR_IOVAMM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_IO_VAMM);
  if (user.empty()) return true;
  TAVEX_CHECK(block->gen() != nullptr, "gen != nullptr");
  TAVEX_CHECK(last >= first, "end_frame >= start_frame");
  const GROUP* group = nullptr;
  for (const GROUP& g : kGroups) group = g.first == first ? &g : group;
  TAVEX_CHECK(group != nullptr, "false");
  const uint64_t bytes = group->frame_bytes != 0 ? group->frame_bytes : m_frame_size;
  // Frames without data would not be bounded by the data's size.
  TAVEX_CHECK(bytes > 0, "m_frame_size > 0");
  const uint64_t count = uint64_t{last} - first + 1;
  user.require_bytes(group->source + bytes * count, "IO AVMM frames");
  // The data bound the count, and with it every address, below 2^32.
  for (uint64_t i = 0; i < count; ++i) {
    TAVEX_CORE_FRAME frame(bytes, static_cast<DWORD>(group->address + bytes * i));
    user.copy_bytes(group->source + bytes * i, frame.core(), bytes);
    frame.append_to(block);
    ++m_num_frames;
  }
  return true;
}
