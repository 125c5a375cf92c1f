// Frame manager of sector bus-chain blocks: turns the bits of a sector's bus
// chains into one frame per chain (bits last to first behind the bus-chain
// header), with up to three clock-variant frames of chain 0 in which the
// clock-network segments are cleared or filtered, and writes the chains as
// the sector's golden image.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_SBLOCK;

class TAVEX_API TAVEX_XR_BBUS_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_BBUS_FRAME_MGR();
  ~TAVEX_XR_BBUS_FRAME_MGR() override;

  // Clears the block's frames and builds the clock variants and chain 0.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the clock variants of chain 0, then the frames of chains
  // first..last; false (nothing appended) when last is not a chain.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The number of chains.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  // One bit-text line per chain: its bytes as the host gave them.
  void dump_expected_data(const std::string& path) override;

  // Bits of user data the chains take: each chain rounded up to whole bytes.
  DWORD total_bits() const { return m_total_bits; }
  const std::vector<DWORD>& chain_sizes() const { return m_chain_sizes; }

 private:
  struct FRAME_PLACE;

  void read_variants(TAVEX_BLOCK_CONFIG* config);
  void read_overwrite_bits(TAVEX_BLOCK_CONFIG* array_config, DWORD x, DWORD y);
  // Fatal unless the block's user data are absent or exactly the chains' size.
  void check_user_data_size(const TAVEX_USER_DATA& user) const;
  // Byte offset of chain c in the user data.
  uint64_t chain_offset(DWORD chain) const;
  void build_frame(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& user, DWORD chain, DWORD variant,
                   const FRAME_PLACE& place);
  void write_bbus_header(DWORD ch, DWORD op, DWORD sdl);
  void apply_variant_mask(BYTE* chain, DWORD bits, DWORD variant) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_total_bits = 0;
  DWORD m_total_frames = 0;
  DWORD m_frame_count_override = 0;
  TAVEX_CNOC_CNT_HEADERS m_headers;        // borrowed blocks of the sector's generator
  TAVEX_SBLOCK* m_bbus_hdr_blk = nullptr;  // borrowed
  std::vector<DWORD> m_chain_sizes;        // bits of each chain
  std::map<DWORD, DWORD> m_variants;       // variant bits -> first segment | last segment << 16
  std::vector<DWORD> m_VariantsSegs;       // segment bits | segment kind << 16
  std::vector<DWORD> m_overwrite_bits;     // bits of chain 0 that variant 0 sets
};
