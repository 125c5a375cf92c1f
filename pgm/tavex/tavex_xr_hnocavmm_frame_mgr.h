// Frame manager of HNOC register blocks (AVMM and AXI4-Lite): takes the
// register ranges that the element's rows of "SOF_OFFSETS" name in the user
// data and sends them in frames of address-tagged pieces, a range longer
// than a frame continuing in the next. No headers, no golden image.
#pragma once
#include <string>
#include <vector>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_HNOCAVMM_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_HNOCAVMM_FRAME_MGR();
  ~TAVEX_XR_HNOCAVMM_FRAME_MGR() override;

  // Checks the data's size, clears the block's frames and builds all of them.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the frames of every range; first and last are not used.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The frames built since the last process.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  // Stored; every range is sent whatever the count.
  void overwrite_frame_count(DWORD count) override;
  // HNOC registers have no golden image.
  void dump_expected_data(const std::string& path) override;

  DWORD frame_size() const { return m_frame_size; }

 private:
  // The ranges of the element's rows, checked against the data.
  std::vector<TAVEX_REGISTER_RANGE> element_ranges(TAVEX_DBLOCK* block,
                                                   const TAVEX_USER_DATA& user) const;

  TAVEX_DBLOCK* m_block = nullptr;     // borrowed
  TAVEX_SBLOCK* m_cnoc_blk = nullptr;  // borrowed; required, but the frames carry no headers
  TAVEX_SBLOCK* m_cnt_blk = nullptr;   // borrowed
  DWORD m_frame_size = 0;              // bytes
  DWORD m_num_frames = 0;
  DWORD m_frame_count_override = 0;
};
