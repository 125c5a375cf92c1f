// Frame manager of IO AVMM register blocks: sends the user data in three
// fixed groups of frames, each frame behind a header word that holds its
// register address: 1 KiB at address 0, 246 frames of the block's frame size
// from 0x400000 and two more from 0x47F000. No golden image.
#pragma once
#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_IOVAMM_FRAME_MGR : public TAVEX_REGISTER_FRAME_MGR {
 public:
  TAVEX_XR_IOVAMM_FRAME_MGR();
  ~TAVEX_XR_IOVAMM_FRAME_MGR() override;

  // Checks the data's size, clears the block's frames and builds the groups
  // (0, 0), (1, 246) and (255, 256).
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends frames first..last of the group that begins at `first` (0, 1 or
  // 255; any other is an internal error).
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  bool init() override;
};
