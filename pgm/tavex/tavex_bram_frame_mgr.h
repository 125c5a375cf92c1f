// Frame manager of block-RAM and transceiver payload blocks: cuts the
// payload into the chunks whose sizes the host gives as the block's custom
// frame sizes (in 32-bit words), each chunk into at most seven frames of at
// most 2048 bytes, and records each chunk's frames on the block for the
// lane stream, which loads a chunk into one of two alternating buffers.
#pragma once
#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_BRAM_FRAME_MGR : public TAVEX_REGISTER_FRAME_MGR {
 public:
  // The device's chunk buffer, and the frames a chunk fills.
  static constexpr DWORD NW_BUFFER_SIZE = 0x3800;
  static constexpr DWORD FRAME_BYTES = 2048;

  TAVEX_BRAM_FRAME_MGR();
  ~TAVEX_BRAM_FRAME_MGR() override;

  // Checks the payload's size, clears the block's frames and chunks and
  // builds them.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the frames and chunks of every custom size; first and last are
  // not used.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  bool init() override;
};
