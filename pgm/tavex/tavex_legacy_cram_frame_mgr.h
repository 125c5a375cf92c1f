// Frame manager of the legacy configuration-RAM flow: turns the user CRAM
// image, SOF frame by SOF frame, into frames of an instruction opcode, a core
// built through the SOF-to-RBF map (or of 4-bit S4 codes for the frames the
// device lists with S4 bits), an error-detection segment led by a CRC-32 of
// the SOF frame, and a trailer. It writes no instruction frames.
#pragma once
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_cram_common.h"

class TAVEX_FRAME;
struct FRAME_INFO;

// The EDCRC word: most significant bit first, from 1, no final XOR.
constexpr DWORD TAVEX_LEGACY_EDCRC_POLY = 0xF4ACFB13u;
constexpr DWORD TAVEX_LEGACY_EDCRC_INIT = 1;
// LUTRAM information of a SOF frame without LUTRAM.
constexpr BYTE TAVEX_LEGACY_NO_LUTRAM = 255;

// process prepares the user arrays and core sizes of each run, then builds
// the range.
class TAVEX_API TAVEX_LEGACY_CRAM_FRAME_MGR : public TAVEX_CRAM_MGR_BASE {
 public:
  TAVEX_LEGACY_CRAM_FRAME_MGR();
  ~TAVEX_LEGACY_CRAM_FRAME_MGR() override;

  // Builds frames first..last from what the last process prepared.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  DWORD get_number_of_potential_frames() override;
  // Fills the conversion record, checks it describes a legacy block, and
  // takes the LUTRAM lists and the frame opcodes.
  bool init() override;

  DWORD core_bytes() const { return m_core_bytes; }
  DWORD s4_core_bytes() const { return m_s4_core_bytes; }
  // SOF frame `sof`'s user bits in SOF bit order, as the last process left them.
  const std::vector<BYTE>& user_frame(DWORD sof) const;

 protected:
  void prepare(TAVEX_DBLOCK* block) override;

 private:
  using S2_BIT_LIST = std::vector<S4_SII_BIT*>;

  // The S2 bit list of SOF frame `sof`, or null when it has none.
  const S2_BIT_LIST* s2_bit_list(DWORD sof) const;
  TAVEX_FRAME* build_frame(const FRAME_INFO& info, DWORD sof, bool first, bool last,
                           const S2_BIT_LIST* s2) const;
  void convert_plain(DWORD sof, BYTE* core) const;
  void convert_s4(DWORD sof, const S2_BIT_LIST& s2, BYTE* core) const;
  DWORD edcrc_word(DWORD sof) const;
  // A copy of SOF frame `sof` with its LUTRAM bits cleared.
  std::vector<BYTE> lutram_cleared(DWORD sof) const;

  // Per SOF frame, its user bits in SOF bit order.
  std::vector<std::vector<BYTE>> m_user_sof_data;
  DWORD m_sof_bytes = 0;
  DWORD m_core_bytes = 0;
  DWORD m_s4_core_bytes = 0;
  std::vector<DWORD> m_lutram_simplified_col;
  std::vector<DWORD> m_lutram_simplified_row;
};
