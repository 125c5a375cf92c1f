// Frame manager of block-RAM and transceiver payload blocks: cuts the
// payload into the chunks whose sizes the host gives as the block's custom
// frame sizes (in 32-bit words), each chunk into at most seven frames of at
// most 2048 bytes, and records each chunk's frames on the block for the
// lane stream, which loads a chunk into one of two alternating buffers.
#pragma once
#include <string>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_BRAM_FRAME_MGR : public TAVEX_FRAME_MGR {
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
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The frames built since the last process.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  // Stored; every chunk is sent whatever the count.
  void overwrite_frame_count(DWORD count) override;
  // Payloads have no golden image.
  void dump_expected_data(const std::string& path) override;

 private:
  TAVEX_DBLOCK* m_block = nullptr;     // borrowed
  TAVEX_SBLOCK* m_cnoc_blk = nullptr;  // borrowed; required, but the frames carry no headers
  TAVEX_SBLOCK* m_cnt_blk = nullptr;   // borrowed
  DWORD m_num_frames = 0;
  DWORD m_frame_count_override = 0;
};
