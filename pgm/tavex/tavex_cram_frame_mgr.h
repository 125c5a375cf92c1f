// Frame manager of the JX configuration-RAM flow: converts the user CRAM
// image, SOF frame by SOF frame, into bitstream frames of data-register
// regions (DRAs) with an error-detection CRC each, optional S4 coding, LUTRAM
// handling and traced bits, framed by the instructions that open and close
// the CRAM section.
#pragma once
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_cram_common.h"

class TAVEX_FRAME;
struct TAVEX_MGR_PARAM;
struct TAVEX_MGR_TALKBACK;

// Polynomials of the frame EDCRC (reflected) and of the column EDCRCs.
constexpr DWORD TAVEX_JX_EDCRC_POLY = 0x88010000u;
constexpr DWORD TAVEX_JX_COLUMN_EDCRC_POLY = 0x8011u;

// process runs the set-up of each run (prepare), then the frame range.
class TAVEX_API TAVEX_CRAM_FRAME_MGR : public TAVEX_CRAM_MGR_BASE {
 public:
  TAVEX_CRAM_FRAME_MGR();
  ~TAVEX_CRAM_FRAME_MGR() override;

  // Builds frames first..last from what the last set-up left; runs no set-up.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  DWORD get_number_of_potential_frames() override;
  // Fills the conversion record, checks it describes a JX block and
  // publishes the timing results.
  bool init() override;

  DWORD dra_word() const { return m_dra_word; }
  DWORD s4_dra_word() const { return m_s4_dra_word; }
  BYTE fake_s4_segment() const { return m_dra_fake_s4_segment; }
  DWORD fake_s4_limit() const { return m_dra_fake_s4_limit; }
  const TAVEX_REMAP_LOCATIONS& remap_locations() const { return m_remap_locations; }
  const std::vector<DWORD>& column_edcrc() const { return m_column_edcrc; }
  // SOF frame `sof` after the LUTRAM remap, as the last set-up left it.
  const std::vector<BYTE>& user_frame(DWORD sof) const;
  // Per LUTRAM row, one flag per data line; empty without LUTRAM information.
  const std::vector<std::vector<BYTE>>& lutram_info() const { return m_jx_lutram_info; }

 protected:
  void prepare(TAVEX_DBLOCK* block) override;

 private:
  using S2_LISTS = std::vector<std::vector<S4_SII_BIT*>*>;
  struct CONVERSION;

  // The default value of an option of the generator's "OPTION_BITS" block;
  // 0 for an absent optional one.
  DWORD option_value(DWORD ob_type, bool required) const;

  void set_up(TAVEX_DBLOCK* block, const TAVEX_MGR_PARAM& param, TAVEX_MGR_TALKBACK& talkback);
  void check_dras() const;
  void remap_lutram();
  void build_lutram_info();
  void trace_user_bits(const TAVEX_DBLOCK* block, const TAVEX_MGR_PARAM& param);
  void publish_option_overrides(const TAVEX_MGR_PARAM& param, TAVEX_MGR_TALKBACK& talkback) const;

  // The block's instruction of `type`, which must be there and be of it.
  const NPCF_INSTRUCTION* instruction(const TAVEX_DBLOCK* block, NPCF_INSTRUCTION_TYPE type,
                                      const char* type_text) const;
  void attach(TAVEX_FRAME* frame, const NPCF_INSTRUCTION* instruction, DWORD pad_words,
              bool pre) const;
  // The S2 bit lists of SOF frame `sof`, or null when it has none.
  const S2_LISTS* s2_lists(DWORD sof, bool s4) const;
  // The S4 DRA mask of a frame (0: no S4 DRA).
  DWORD s4_mask(DWORD sof, bool has_s2) const;
  TAVEX_FRAME* build_frame(TAVEX_DBLOCK* block, const TAVEX_MGR_PARAM& param,
                           TAVEX_MGR_TALKBACK& talkback, DWORD index, DWORD sof, bool first,
                           bool last, const std::vector<DWORD>& traced, const S2_LISTS* s2);
  std::vector<BYTE> convert(const TAVEX_MGR_PARAM& param, TAVEX_MGR_TALKBACK& talkback, DWORD index,
                            DWORD sof, DWORD s, const std::vector<DWORD>& traced,
                            const S2_LISTS* s2);
  void feed_lutram_bits(const CONVERSION& c, const TAVEX_MGR_PARAM& param, BYTE* edcrc_image,
                        bool& any) const;
  void flip_traced_bits(const CONVERSION& c, TAVEX_MGR_TALKBACK& talkback, DWORD index, DWORD sof,
                        DWORD s, const std::vector<DWORD>& traced, BYTE* frame, BYTE* edcrc_image,
                        bool& any) const;
  std::vector<BYTE> relay_s4(const std::vector<BYTE>& frame, DWORD sof, DWORD s, const S2_LISTS* s2,
                             DWORD edcrc, const TAVEX_MGR_PARAM& param) const;
  // True when the item's user bit is set in the host's image; fetches its
  // flag and value.
  bool s4_item_set(const S4_SI* item, bool& flag, BYTE& value) const;

  // Per SOF frame, its user bytes after the LUTRAM remap.
  std::vector<std::vector<BYTE>> m_memory_remap_user_cram_data;
  DWORD m_s4_dra_word = 0;
  DWORD m_dra_word = 0;
  std::vector<std::vector<BYTE>> m_jx_lutram_info;
  BYTE m_dra_fake_s4_segment = 0;
  DWORD m_dra_fake_s4_limit = 0;
  TAVEX_REMAP_LOCATIONS m_remap_locations;
  std::vector<DWORD> m_column_edcrc;
};
