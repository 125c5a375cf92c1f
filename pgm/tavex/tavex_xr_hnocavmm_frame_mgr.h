// Frame manager of HNOC register blocks (AVMM and AXI4-Lite): takes the
// register ranges that the element's rows of "SOF_OFFSETS" name in the user
// data and sends them in frames of address-tagged pieces, a range longer
// than a frame continuing in the next. No headers, no golden image.
#pragma once
#include <string>
#include <vector>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_HNOCAVMM_FRAME_MGR : public TAVEX_REGISTER_FRAME_MGR {
 public:
  TAVEX_XR_HNOCAVMM_FRAME_MGR();
  ~TAVEX_XR_HNOCAVMM_FRAME_MGR() override;

  // Checks the data's size, clears the block's frames and builds all of them.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the frames of every range; first and last are not used.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  bool init() override;

 private:
  // The ranges of the element's rows, checked against the data.
  std::vector<TAVEX_REGISTER_RANGE> element_ranges(TAVEX_DBLOCK* block,
                                                   const TAVEX_USER_DATA& user) const;
};
