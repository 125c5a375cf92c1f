// Frame manager of sector CRAM blocks: turns one sector's configuration-RAM
// image into one frame per CRAM row (DR0 and DR1, with configuration-network
// headers, without headers, or S4-coded), and writes the sector's golden
// image.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_cram_common.h"
#include "tavex_frame_mgr.h"

class TAVEX_SBLOCK;
class TAVEX_FRAME;

// Kind of one S4 group of a frame.
enum TAVEX_S4_GROUP_KIND : DWORD {
  TAVEX_S4_GROUP_PAIR = 0,  // a pair of bits, maybe refined by the S2 list
  TAVEX_S4_GROUP_RUN = 1,   // four bits going down
  TAVEX_S4_GROUP_EMPTY = 2,
};

// Applies `count` bit-swap entries (op << 16 | start bit) to one row of
// `row_bits` bits, forward or in the reverse direction. A position at or
// past `row_bits` is an internal error.
TAVEX_API void apply_cram_bit_swaps(BYTE* row, const DWORD* table, DWORD count, bool reverse_dir,
                                    DWORD row_bits);

class TAVEX_API TAVEX_XR_CRAM_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_CRAM_FRAME_MGR();
  ~TAVEX_XR_CRAM_FRAME_MGR() override;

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
  DWORD get_user_data_lfsr(TAVEX_DBLOCK* block, DWORD first, DWORD last, uint64_t seed,
                           DWORD c) override;

  const TAVEX_CRAM_MEMBER& member() const { return m_member; }
  DWORD core_size() const { return m_core_size; }
  DWORD header_size() const { return m_header_size; }
  bool advanced_s4() const { return m_advanced_s4 != 0; }
  const std::vector<DWORD>& bit_swap_table() const { return m_bit_swap_idx; }
  const std::vector<DWORD>& s4_decode() const { return m_s4_decode; }

  // Test hook: the device section to read instead of the generator's loaded
  // one (tests build generators without loading files).
  void test_set_device_info(NPCF_DEVICE_INFO* device) { m_test_device = device; }

 private:
  struct LAYOUT;

  NPCF_DEVICE_INFO* device_info() const;
  // Fatal when the block's CRAM user data size is neither 0 nor rows x columns.
  void check_user_data_size(TAVEX_DBLOCK* block) const;
  // The S2 bit list of SOF frame `sof`, or null when the frame has none.
  const std::vector<S4_SII_BIT*>* s2_bit_list(DWORD sof, const LAYOUT& layout) const;
  // `gather`, when given, maps a plain frame's bits in place of map_plain_bits.
  TAVEX_FRAME* build_frame(const BYTE* user, DWORD sof, const std::vector<S4_SII_BIT*>* s2,
                           const LAYOUT& layout, const TAVEX_BIT_GATHER* gather);
  // The bit table of plain frames, or null when the map or layout has a
  // fault that map_plain_bits reports.
  std::unique_ptr<TAVEX_BIT_GATHER> plain_gather(const LAYOUT& layout) const;
  void map_plain_bits(const BYTE* user, DWORD sof, BYTE* core, const LAYOUT& layout) const;
  void map_s4_groups(const BYTE* user, DWORD sof, BYTE* core, const std::vector<S4_SII_BIT*>* s2,
                     const LAYOUT& layout);
  BYTE pair_code(const BYTE* user, uint64_t base, DWORD h,
                 const std::vector<S4_SII_BIT*>* s2) const;
  void set_core_bit(BYTE* core, uint64_t position) const;
  void write_headers(BYTE* core, const LAYOUT& layout) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_rows = 0;
  DWORD m_cols = 0;
  DWORD m_core_size = 0;
  DWORD m_num_frames = 0;
  DWORD m_spare_rows = 0;
  DWORD m_frame_count_override = 0;
  std::vector<DWORD> m_dras;
  DWORD m_header_size = 0;
  DWORD m_cnoc_size = 0;
  DWORD m_cnt_size = 0;
  TAVEX_SBLOCK* m_cnoc_blk = nullptr;       // borrowed
  TAVEX_SBLOCK* m_cnt_blk = nullptr;        // borrowed
  std::vector<DWORD> m_bit_swap_idx;        // op << 16 | start bit, one per row of the table
  const DWORD* m_rbf_to_sof_map = nullptr;  // borrowed from m_member
  DWORD m_rbf_to_sof_map_width = 0;
  std::vector<DWORD> m_s4_decode;  // TAVEX_S4_GROUP_KIND of each group of the first frame
  bool m_s4_decode_recorded = false;
  TAVEX_CRAM_MEMBER m_member;
  BYTE m_s4_device_default = 1;
  BYTE m_advanced_s4 = 1;
  NPCF_DEVICE_INFO* m_test_device = nullptr;  // borrowed
};
