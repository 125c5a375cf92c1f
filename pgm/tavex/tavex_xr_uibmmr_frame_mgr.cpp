/*
 * Builds the UIB MMR frames. process checks that the user data come in whole words, then clears
 * the block's frames and the frame count. partial_process then copies eight equal slices of the
 * data, m_frame_size bytes each, into core frames that it appends to the block in order.
 */
#include "tavex_xr_uibmmr_frame_mgr.h"

#include "tavex_base.h"
#include "tavex_dblock.h"

TAVEX_XR_UIBMMR_FRAME_MGR::TAVEX_XR_UIBMMR_FRAME_MGR() = default;

TAVEX_XR_UIBMMR_FRAME_MGR::~TAVEX_XR_UIBMMR_FRAME_MGR() = default;

bool TAVEX_XR_UIBMMR_FRAME_MGR::init() { return setup(); }

bool TAVEX_XR_UIBMMR_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user =
      tavex_word_user_data(block, TAVEX_BLOCK_DATA_UIB_MMR, "User data is not DWORD aligned");
  block->clear_frames();
  m_num_frames = 0;
  if (user.empty()) return true;
  // No data leave no frames and a count of zero; otherwise partial_process builds all eight
  // frames, which ignores its 0, 0 range.
  return partial_process(block, config, 0, 0);
}

bool TAVEX_XR_UIBMMR_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_UIB_MMR);
  if (user.empty()) return true;
  TAVEX_CHECK(block->gen() != nullptr, "gen != nullptr");
  // The last frame reads furthest.
  user.require_bytes(uint64_t{FIRST_SOURCE} + uint64_t{SOURCE_STEP} * (FRAMES - 1) + m_frame_size,
                     "UIB MMR frames");
  // Frame 7 starts at 0x2C000 + 7 x 0x1000 = 0x33000, so the check above asks for 0x33000 plus the
  // frame size. m_num_frames counts from wherever it stands, which process sets to zero.
  for (DWORD i = 0; i < FRAMES; ++i) {
    TAVEX_CORE_FRAME frame(m_frame_size);
    user.copy_bytes(uint64_t{FIRST_SOURCE} + uint64_t{SOURCE_STEP} * i, frame.core(), m_frame_size);
    frame.append_to(block);
    ++m_num_frames;
  }
  return true;
}
