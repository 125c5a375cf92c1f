/*
 * Cuts IO AHB register data into frames of m_frame_size bytes: process counts how many whole
 * frames the data hold, and partial_process builds that many, each frame's address stepping by the
 * frame size from FIRST_ADDRESS.
 */
#include "tavex_xr_ioahb_frame_mgr.h"

#include "tavex_base.h"
#include "tavex_dblock.h"

TAVEX_XR_IOAHB_FRAME_MGR::TAVEX_XR_IOAHB_FRAME_MGR() = default;

TAVEX_XR_IOAHB_FRAME_MGR::~TAVEX_XR_IOAHB_FRAME_MGR() = default;

bool TAVEX_XR_IOAHB_FRAME_MGR::init() { return setup(); }

bool TAVEX_XR_IOAHB_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user =
      tavex_word_user_data(block, TAVEX_BLOCK_DATA_IO_AHB, "User data is not DWORD aligned");
  block->clear_frames();
  m_num_frames = 0;
  if (user.empty()) return true;
  // The count divides by the frame size.
  TAVEX_CHECK(m_frame_size > 0, "m_frame_size > 0");
  // Whole frames only: 1000 bytes at a 256-byte frame size give 3 frames, and the last 232 bytes
  // are not sent.
  m_num_frames = static_cast<DWORD>(user.bits() / (8 * uint64_t{m_frame_size}));
  return partial_process(block, config, 0, 0);
}

bool TAVEX_XR_IOAHB_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                               DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_IO_AHB);
  if (user.empty()) return true;
  TAVEX_CHECK(block->gen() != nullptr, "gen != nullptr");
  const uint64_t bytes = m_frame_size;
  // The count is the last process's; data changed since may be shorter.
  user.require_bytes(bytes * m_num_frames, "IO AHB frames");
  for (uint64_t i = 0; i < m_num_frames; ++i) {
    // Frame i's address is FIRST_ADDRESS + i x frame size, so those 3 frames go to 0x47B000,
    // 0x47B100 and 0x47B200.
    TAVEX_CORE_FRAME frame(bytes, static_cast<DWORD>(FIRST_ADDRESS + bytes * i));
    user.copy_bytes(bytes * i, frame.core(), bytes);
    frame.append_to(block);
  }
  return true;
}
