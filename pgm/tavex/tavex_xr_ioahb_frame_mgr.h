// Frame manager of IO AHB register blocks: cuts the user data into frames of
// the block's frame size, each behind a header word that holds its register
// address from 0x47B000 on; a remainder shorter than a frame is not sent. No
// golden image.
#pragma once
#include <string>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_IOAHB_FRAME_MGR : public TAVEX_FRAME_MGR {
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
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The whole frames in the data of the last process.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  // Has no effect: the data give the count.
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
