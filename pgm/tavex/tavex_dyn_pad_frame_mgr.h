// Frame manager of the option-bit pad: one frame of 0xFF bytes whose length
// makes the option bits fill a CRAM-sized frame, or rounds the sizes of the
// CRAM and ERAM blocks that the block's size instructions name up to whole
// header words.
#pragma once
#include <string>

#include "tavex_frame_mgr.h"

struct FRAME_INFO;

class TAVEX_API TAVEX_DYN_OB_PAD_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_DYN_OB_PAD_FRAME_MGR();
  ~TAVEX_DYN_OB_PAD_FRAME_MGR() override;

  // Measures the other blocks as they are now, so they are processed first.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // The pad is one frame: a range, a filler or a frame count makes no sense.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  // This block has no golden image.
  void dump_expected_data(const std::string& path) override;

  DWORD pad_len() const { return m_pad_len; }

 private:
  // The pad that fills a CRAM frame after the option bits and one word.
  DWORD cram_frame_pad(const TAVEX_DBLOCK* block) const;
  // The pad that rounds the measured blocks up to whole header words, plus
  // the frame mode.
  DWORD size_instruction_pad(const TAVEX_DBLOCK* block, const FRAME_INFO& info) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_pad_len = 0;
};
