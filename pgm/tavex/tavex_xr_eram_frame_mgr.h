// Frame manager of sector ERAM blocks: cuts one sector's embedded-RAM image
// into blocks of rows x columns, one frame per block (with or without the
// configuration-network, counter and ERAM headers), skipping the spare rows,
// and writes the sector's golden image.
#pragma once
#include <map>
#include <string>

#include "npcf.h"
#include "tavex_frame_mgr.h"

class TAVEX_SBLOCK;
class TAVEX_FRAME;

class TAVEX_API TAVEX_XR_ERAM_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_ERAM_FRAME_MGR();
  ~TAVEX_XR_ERAM_FRAME_MGR() override;

  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  void dump_expected_data(const std::string& path) override;
  void register_2d_engine(TAVEX_DBLOCK* block) override;

  DWORD block_bytes() const { return m_block_bytes; }
  DWORD header_size() const { return m_header_size; }
  DWORD spare_rows() const { return m_spare_rows; }
  const std::map<DWORD, DWORD>& spare_map() const { return m_spare_map; }
  // The lowest user row of the frames of row group `rg`; their rows run
  // from base + rows per block - 1 down to base.
  DWORD row_base(DWORD rg, bool yv) const;

 private:
  struct LAYOUT;

  // Fatal when the block's ERAM user data size is neither 0 nor rows x columns.
  void check_user_data_size(TAVEX_DBLOCK* block) const;
  // Frame a, whose row group's lowest row is `base`.
  TAVEX_FRAME* build_frame(const BYTE* user, DWORD a, DWORD base, const LAYOUT& layout);
  void write_headers(BYTE* segment, DWORD segment_size, DWORD cb, DWORD columns,
                     const LAYOUT& layout);
  void write_eram_field(const char* field, DWORD value, const char* width_check);

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_rows = 0;
  DWORD m_cols = 0;
  DWORD m_cols_per_block = 0;
  DWORD m_rows_per_block = 0;
  DWORD m_block_bytes = 0;
  DWORD m_num_frames = 0;
  DWORD m_spare_rows = 0;
  DWORD m_frame_count_override = 0;
  DWORD m_header_size = 0;
  TAVEX_SBLOCK* m_eram_hdr_blk = nullptr;  // borrowed
  TAVEX_SBLOCK* m_cnoc_blk = nullptr;      // borrowed
  TAVEX_SBLOCK* m_cnt_blk = nullptr;       // borrowed
  DWORD m_cnoc_size = 0;
  DWORD m_cnt_size = 0;
  DWORD m_eram_hdr_size = 0;
  // First spare row of a range -> its last row. Read, never consumed: the
  // row order of every run is derived from it afresh.
  std::map<DWORD, DWORD> m_spare_map;
};
