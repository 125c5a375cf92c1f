// Manager of external-file blocks: the module does not read the file, so the
// block gets no frames and an empty image.
#pragma once
#include "tavex_frame_mgr.h"

class TAVEX_API TAVEX_XR_EXT_FILE_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_EXT_FILE_MGR() = default;
  ~TAVEX_XR_EXT_FILE_MGR() override;
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  void dump_expected_data(const std::string& path) override;

 private:
  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_potential_frames = 0;
  DWORD m_frame_count_override = 0;  // kept, read by nothing
};
