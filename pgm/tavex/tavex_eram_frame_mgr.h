// Frame manager of the embedded RAM of the older devices: turns the ERAM
// image into one frame per non-spare row (an opcode and the core length,
// the row's bits, the filler and a CRC-16), and may close the run with a
// closing frame and the CONFIG_DONE instruction.
#pragma once
#include <memory>
#include <string>

#include "tavex_frame_mgr.h"

class TAVEX_FRAME;

// Columns come in blocks of this many bits.
constexpr DWORD ERAM_BLOCK_WIDTH = 40;
// Header word 0 of the first, the last and every other frame.
constexpr DWORD TAVEX_ERAM_FIRST_FRAME_OPCODE = 0x2C907;
constexpr DWORD TAVEX_ERAM_LAST_FRAME_OPCODE = 0x3F783;
constexpr DWORD TAVEX_ERAM_DEFAULT_FRAME_OPCODE = 0x368C1;
// The closing frame: this header word, then 20 words of zeros.
constexpr DWORD TAVEX_ERAM_CLOSING_OPCODE = 0x18A8B;
constexpr DWORD TAVEX_ERAM_CLOSING_PAD_WORDS = 20;

class TAVEX_API TAVEX_ERAM_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_ERAM_FRAME_MGR();
  ~TAVEX_ERAM_FRAME_MGR() override;

  // False, keeping the frames, when the ERAM image is not rows x columns bits.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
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

  DWORD rows() const { return m_rows; }
  DWORD cols() const { return m_cols; }
  DWORD core_size() const { return m_core_size; }
  DWORD spare_rows() const { return m_spare_rows; }

 private:
  // The last frame the opcodes know, before any range option.
  DWORD default_last() const;
  // True when the block's ERAM image has rows x columns bits.
  bool user_size_fits(const TAVEX_DBLOCK* block) const;
  std::unique_ptr<TAVEX_FRAME> build_frame(const TAVEX_DBLOCK* block, DWORD index, DWORD row) const;
  void attach_closing_frames(const TAVEX_DBLOCK* block, TAVEX_FRAME* frame) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_rows = 0;
  DWORD m_cols = 0;
  DWORD m_core_size = 0;
  WORD m_filler = 0;
  DWORD m_total_frames = 0;
  DWORD m_spare_rows = 0;
  DWORD m_frame_count_override = 0;
  const DWORD* m_bs_frame_to_sof_frame_map = nullptr;  // borrowed, m_total_frames entries
  const DWORD* m_sof_frame_to_bs_frame_map = nullptr;  // borrowed, m_rows entries
};
