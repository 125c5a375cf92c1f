// Frame manager of UIB memory-mapped register blocks: sends eight frames of
// the block's frame size, taken from fixed 4 KiB steps of the user data. No
// headers, no golden image.
#pragma once
#include <string>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_UIBMMR_FRAME_MGR : public TAVEX_FRAME_MGR {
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
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The frames built since the last process.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  // Has no effect: the frames are fixed.
  void overwrite_frame_count(DWORD count) override;
  // UIB registers have no golden image.
  void dump_expected_data(const std::string& path) override;

  DWORD frame_size() const { return m_frame_size; }

 private:
  TAVEX_DBLOCK* m_block = nullptr;     // borrowed
  TAVEX_SBLOCK* m_cnoc_blk = nullptr;  // borrowed; required, but the frames carry no headers
  TAVEX_SBLOCK* m_cnt_blk = nullptr;   // borrowed
  DWORD m_frame_size = 0;              // bytes
  DWORD m_num_frames = 0;
};
