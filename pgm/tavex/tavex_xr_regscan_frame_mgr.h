// Frame manager of sector register-scan blocks: cuts the scan data into
// frames of the block's core frame size (or the host's custom sizes), each
// behind configuration-network and counter headers; in counter mode the data
// go out as one frame of words with their top bit set and an end marker.
#pragma once
#include <cstdint>
#include <string>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

struct TAVEX_MGR_PARAM;

class TAVEX_API TAVEX_XR_REGSCAN_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_REGSCAN_FRAME_MGR();
  ~TAVEX_XR_REGSCAN_FRAME_MGR() override;

  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends frames first..last; false (nothing appended) when last is not a
  // frame of the data.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  // Register scan has no golden image.
  void dump_expected_data(const std::string& path) override;

  DWORD core_frame_size() const { return m_core_frame_size; }

 private:
  struct GEOMETRY;
  struct SPAN;

  // Fatal in counter mode unless the data have the counter mode's size.
  void check_counter_size(const TAVEX_USER_DATA& user, bool counter) const;
  GEOMETRY geometry(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user, bool counter) const;
  SPAN span(const GEOMETRY& g, const TAVEX_USER_DATA& user, DWORD i) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_frame_count_override = 0;
  TAVEX_CNOC_CNT_HEADERS m_headers;  // borrowed blocks of the sector's generator
  DWORD m_core_frame_size = 0;       // bytes, although the frame record calls it words
};
