// Frame manager of UIB CSR-chain blocks: each frame carries the chain array
// of the chains the device data's channel map gives it (one chain per frame
// without a map), behind CNOC and CNT headers. Data without the last two
// chains send those chains as zeros in the last two frames. Writes the
// chains as the element's golden image.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_UIB_CSR_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_UIB_CSR_FRAME_MGR();
  ~TAVEX_XR_UIB_CSR_FRAME_MGR() override;

  // Checks the data's size, clears the block's frames and builds all.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends frames first .. last - 1; false (nothing appended) when last
  // is above the frame count.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The number of frames.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  // One bit-text line per chain: its bytes as the host gave them, zeros for
  // the two chains that data without them leave out.
  void dump_expected_data(const std::string& path) override;

  const std::vector<DWORD>& chain_sizes() const { return m_chain_sizes; }
  const std::vector<DWORD>& chain_offsets() const { return m_chain_offsets; }
  // For each frame, its chains in position order.
  const std::vector<std::vector<DWORD>>& frame_chains() const { return m_frame_chains; }

 private:
  // The user data's size in bits: the whole chains, or with more than two
  // chains, the chains without the last two.
  uint64_t full_bits() const;
  uint64_t short_bits() const;
  // Fatal unless the block's user data are absent or of one of those sizes.
  void check_user_data_size(const TAVEX_USER_DATA& user) const;
  // Whether chain c lies whole in the user data.
  bool chain_present(const TAVEX_USER_DATA& user, DWORD chain) const;
  // Fatal, naming the row, when the frames of the channel map `named`
  // ((frame, position) -> row) would pass 64 MiB of frames.
  void check_map_sizes(const std::map<std::pair<DWORD, DWORD>, DWORD>& named) const;
  void build_frame(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user, DWORD frame_no, bool headers,
                   DWORD x, DWORD y) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_frame_count_override = 0;
  TAVEX_CNOC_CNT_HEADERS m_headers;  // borrowed blocks of the array's generator
  DWORD m_num_chains = 0;
  std::vector<DWORD> m_chain_offsets;     // byte offset of each chain in the user data
  std::vector<DWORD> m_chain_sizes;       // bits of each chain
  std::vector<DWORD> m_chain_word_bytes;  // each chain in whole words, in bytes
  DWORD m_num_frames = 0;
  std::vector<std::vector<DWORD>> m_frame_chains;
};
