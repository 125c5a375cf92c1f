// Frame manager of the firmware-parameter blocks: for the sector firmware,
// one LSM parameter record per sector of the sector array (timer delta,
// sector type, data-register widths, bus-chain lengths, MLAB byte offsets and
// clock-network masks); for the IO and UIB firmware, one zero frame per
// element of that array. Frames may open with header space the size of the
// CNOC and CNT headers, left zero.
#pragma once
#include <cstdint>
#include <string>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_GEN;
struct TAVEX_MGR_PARAM;

// An LSM parameter record, and the record of the devices with ten MLAB
// slots, which the manager refuses to build (its layout is not known).
inline constexpr DWORD TAVEX_LSM_RECORD_BYTES = 104;
inline constexpr DWORD TAVEX_LSM_SMALL_RECORD_BYTES = 92;

class TAVEX_API TAVEX_XR_SSM_PARAMS_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_SSM_PARAMS_MGR();
  ~TAVEX_XR_SSM_PARAMS_MGR() override;

  // Refuses any record size but 104 bytes once init has set one, whatever
  // the firmware type; then clears the frames and builds them all.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Builds and appends what the generator's firmware type asks for: sector
  // records (0), IO element frames (2), UIB element frames (5), nothing for
  // the other types below 14. first and last are not used: the frames of a
  // block serve all its sectors or elements.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The frames the last run built (0 before any run, and after a run whose
  // firmware type has no frames): what the same options build again.
  DWORD get_number_of_potential_frames() override;
  // The header blocks, the record size of the device and the CNOC columns
  // the block serves: all, those below 32 (header words 1) or those from 32
  // on (header words 2).
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  // Stored and never applied: a shorter run would leave sectors or elements
  // without their parameters while the rest look complete.
  void overwrite_frame_count(DWORD count) override;
  // Parameter blocks have no golden image.
  void dump_expected_data(const std::string& path) override;

  // 104, 92 on the ten-slot devices; 0 until init.
  DWORD record_size() const { return m_lsm_blk_param_size; }
  // The CNOC x range [first, end) of the sectors the block serves.
  DWORD first_column() const { return m_first_column; }
  DWORD end_column() const { return m_end_column; }
  DWORD frame_count_override() const { return m_frame_count_override; }

 private:
  // Bytes of header space at the front of each frame.
  uint64_t header_space(const TAVEX_MGR_PARAM& param) const;
  void build_records(TAVEX_DBLOCK* block, TAVEX_GEN* gen, const TAVEX_MGR_PARAM& param);
  void build_element_frames(TAVEX_DBLOCK* block, TAVEX_GEN* gen, const TAVEX_MGR_PARAM& param);

  TAVEX_DBLOCK* m_block = nullptr;   // borrowed
  TAVEX_CNOC_CNT_HEADERS m_headers;  // borrowed blocks of the block's own generator
  DWORD m_lsm_blk_param_size = 0;
  DWORD m_first_column = 0;
  DWORD m_end_column = 0xFFFF;
  DWORD m_frame_count_override = 0;
  DWORD m_num_frames = 0;
};
