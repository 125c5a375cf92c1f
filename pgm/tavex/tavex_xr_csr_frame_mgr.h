// Frame manager of IO CSR-chain blocks: packs the chains of one IO element
// into a chain array (each chain's words reversed and right-aligned in an
// area of the longest chain's size), cuts it into frames of the core size
// behind CNOC and CNT headers, or sends one slice of every chain per frame;
// the chain of an IO auxiliary master is dropped or sent as a block of its
// own. Writes the chains as the element's golden image.
#pragma once
#include <string>
#include <vector>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_CSR_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_CSR_FRAME_MGR();
  ~TAVEX_XR_CSR_FRAME_MGR() override;

  // Checks the data's size and clears the block's frames; frame mode 2
  // sends slices, every other mode the whole array.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the frames of the whole array, whatever the frame mode; first
  // and last are not used.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The number of chains, the auxiliary one included.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  // One bit-text line per sent chain: its bytes as the host gave them.
  void dump_expected_data(const std::string& path) override;

  // 0: no auxiliary master; 1: its chain is dropped; 2: sent on its own.
  BYTE io_aux_mode() const { return m_io_aux_mode; }
  // Chains sent as chains (the auxiliary one left out).
  DWORD num_sent_chains() const { return m_num_sent_chains; }
  // The area of every chain: the longest chain in whole words, in bytes.
  DWORD max_frame_size() const { return m_max_frame_size; }
  DWORD core_frame_size() const { return m_core_frame_size; }
  // Bytes of user data the sent chains take; the auxiliary chain follows.
  DWORD total_chain_bytes() const { return m_total_chain_bytes; }
  // The auxiliary chain in whole words, in bytes (io-aux mode 2 only).
  DWORD io_aux_size() const { return m_io_aux_size; }
  const std::vector<DWORD>& chain_sizes() const { return m_chain_sizes; }

 private:
  struct PLACE;

  // Fatal unless the block's user data are absent or of the chains' size.
  void check_user_data_size(const TAVEX_USER_DATA& user) const;
  // Where the frames of a run go; fatal without the block's generator.
  PLACE place_of(TAVEX_DBLOCK* block) const;
  void build_whole_array(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user, const PLACE& place);
  void build_slices(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user, const PLACE& place);
  // The auxiliary block, appended to `array`.
  void put_aux_block(TAVEX_CHAIN_ARRAY& array, const TAVEX_USER_DATA& user) const;
  // Frame `index` of a run carrying `bytes` bytes of the array from `data`.
  void add_frame(TAVEX_DBLOCK* block, const PLACE& place, DWORD index, const BYTE* data,
                 DWORD bytes) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_total_frames = 0;
  DWORD m_frame_count_override = 0;
  DWORD m_max_frame_size = 0;
  DWORD m_core_frame_size = 0;
  DWORD m_frame_mode = 0;
  TAVEX_CNOC_CNT_HEADERS m_headers;           // borrowed blocks of the array's generator
  std::vector<DWORD> m_chain_sizes;           // bits of each chain
  std::vector<DWORD> m_chain_data_addresses;  // byte offset of each sent chain
  DWORD m_total_chain_bytes = 0;
  DWORD m_num_sent_chains = 0;
  BYTE m_io_aux_mode = 0;
  DWORD m_io_aux_size = 0;
};
