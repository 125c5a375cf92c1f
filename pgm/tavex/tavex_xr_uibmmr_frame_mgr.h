// Frame manager of UIB memory-mapped register blocks: sends eight frames of
// the block's frame size, taken from fixed 4 KiB steps of the user data. No
// headers, no golden image.
#pragma once
#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_UIBMMR_FRAME_MGR : public TAVEX_REGISTER_FRAME_MGR {
 public:
  // Frame i carries the frame size's bytes from byte FIRST_SOURCE + i x SOURCE_STEP.
  static constexpr DWORD FRAMES = 8;
  static constexpr DWORD FIRST_SOURCE = 0x2C000;
  static constexpr DWORD SOURCE_STEP = 0x1000;

  TAVEX_XR_UIBMMR_FRAME_MGR();
  ~TAVEX_XR_UIBMMR_FRAME_MGR() override;

  // Checks the data's size, clears the block's frames and builds all of them.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the eight frames; first and last are not used.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  bool init() override;
};
