// Frame manager of IO AVMM register blocks: sends the user data in three
// fixed groups of frames, each frame behind a header word that holds its
// register address: 1 KiB at address 0, 246 frames of the block's frame size
// from 0x400000 and two more from 0x47F000. No golden image.
#pragma once
#include <string>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_IOVAMM_FRAME_MGR : public TAVEX_FRAME_MGR {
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
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The frames built since the last process.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  // Has no effect: the groups are fixed.
  void overwrite_frame_count(DWORD count) override;
  // IO registers have no golden image.
  void dump_expected_data(const std::string& path) override;

  DWORD frame_size() const { return m_frame_size; }

 private:
  TAVEX_DBLOCK* m_block = nullptr;     // borrowed
  TAVEX_SBLOCK* m_cnoc_blk = nullptr;  // borrowed; required, but the frames carry no headers
  TAVEX_SBLOCK* m_cnt_blk = nullptr;   // borrowed
  DWORD m_frame_size = 0;              // bytes
  DWORD m_num_frames = 0;
};
