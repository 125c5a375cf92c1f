// Frame manager of IO AHB register blocks: cuts the user data into frames of
// the block's frame size, each behind a header word that holds its register
// address from 0x47B000 on; a remainder shorter than a frame is not sent. No
// golden image.
#pragma once
#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_IOAHB_FRAME_MGR : public TAVEX_REGISTER_FRAME_MGR {
 public:
  static constexpr DWORD FIRST_ADDRESS = 0x47B000;

  TAVEX_XR_IOAHB_FRAME_MGR();
  ~TAVEX_XR_IOAHB_FRAME_MGR() override;

  // Checks the data's size, counts the whole frames the data hold, clears
  // the block's frames and builds them.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the frames process counted; first and last are not used.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  bool init() override;
};
