// Frame manager of IOCSR blocks: turns the MCU and IOCSR bits of a data block
// into CRAM-sized frames read as parallel lanes, one lane per IOCSR segment;
// each configuration word carries a few consecutive bits of every lane.
#pragma once
#include <string>
#include <vector>

#include "tavex_frame_mgr.h"

struct FRAME_INFO;
class TAVEX_FRAME;

// MCU segments exist only as one-bit lanes of a 32-bit word.
constexpr DWORD CONTROL_BLOCK_DATA_WIDTH_32 = 32;

// init reads the segment sizes and orders and sizes the frames; process lays
// the IOCSR data out (each segment behind its zero lead) and builds the frames.
class TAVEX_API TAVEX_IOCSR_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_IOCSR_FRAME_MGR();
  ~TAVEX_IOCSR_FRAME_MGR() override;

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

  DWORD core_words() const { return m_core_words; }
  DWORD lane_bits() const { return m_lane_bits; }
  DWORD lead_bits() const { return m_lead_bits; }
  // The largest IOCSR segment, lead included.
  DWORD max_iocsr_bits() const { return m_max_iocsr_bits; }
  DWORD max_mcu_bits() const { return m_max_mcu_bits; }
  // Sums of the segment sizes the device data give (without lead).
  DWORD pcf_iocsr_size() const { return m_pcf_iocsr_size; }
  DWORD pcf_mcu_size() const { return m_pcf_mcu_size; }
  // Segment sizes (IOCSR ones with lead) and their bit offsets.
  const std::vector<DWORD>& iocsr_segments() const { return m_iocsr_segments; }
  const std::vector<DWORD>& iocsr_offsets() const { return m_iocsr_offsets; }
  const std::vector<DWORD>& mcu_offsets() const { return m_mcu_offsets; }

 private:
  // The core words of a CRAM frame less this block's header, trailer and
  // padding words, when the frame information gives none.
  DWORD derived_core_words(const FRAME_INFO& info) const;
  // The last process's copy of the IOCSR user bits, each segment behind its lead.
  void lay_out_iocsr_data(TAVEX_DBLOCK* block);
  TAVEX_FRAME* build_frame(TAVEX_DBLOCK* block, const FRAME_INFO& info, DWORD a,
                           const BYTE* mcu) const;
  void fill_core(BYTE* core, DWORD a, const BYTE* mcu, bool fill_ones) const;

  DWORD m_max_mcu_bits = 0;
  DWORD m_max_iocsr_bits = 0;  // lead included once init has run
  std::vector<DWORD> m_mcu_segments;
  std::vector<DWORD> m_iocsr_segments;  // lead included
  std::vector<DWORD> m_mcu_offsets;     // in the MCU user data
  std::vector<DWORD> m_iocsr_offsets;   // in m_iocsr_data
  TAVEX_DBLOCK* m_block = nullptr;      // borrowed
  DWORD m_pcf_iocsr_size = 0;
  DWORD m_pcf_mcu_size = 0;
  DWORD m_core_words = 0;
  WORD m_filler = 0;
  DWORD m_num_frames = 0;
  DWORD m_frame_count_override = 0;
  DWORD m_lane_bits = 0;
  DWORD m_lead_bits = 0;
  std::vector<BYTE> m_iocsr_data;  // empty until process lays it out
  std::vector<DWORD> m_iocsr_seg_order;
  bool m_initialised = false;
};
