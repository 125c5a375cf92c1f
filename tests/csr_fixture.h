// An IO or UIB element for the CSR-chain manager tests: a sector of a 4 x 2
// array at (3, 1), whose header blocks lie in the generator that owns the
// array, with the CSR block under test and the chain data it is given.
#pragma once
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chain_array_fixture.h"
#include "periph_fixture.h"

namespace csr_test {

using periph_test::SECTOR;

struct ELEMENT_SETUP {
  DWORD block_type = NPCF_BLOCK_IO_CSR;
  DWORD frame_type = NPCF_FRAME_XR_CSR;
  DWORD core_words = 0;
  DWORD frame_mode = 0;
  std::vector<DWORD> chains;  // "CSR_OFFSETS"; empty: none
  bool headers = true;        // the outer CNOC and CNT headers
  bool header_blocks = true;
};

struct ELEMENT {
  std::unique_ptr<SECTOR> s;
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> data;

  bool process() { return block->frame_mgr()->process(block, block->block_config()); }
  void set_data(DWORD bits) { block->set_data(TAVEX_BLOCK_DATA_CSR, data.data(), bits, nullptr); }
  // Makes the manager: with init, as a loaded block does, or without.
  void make_manager(bool init) {
    if (init) {
      EXPECT_TRUE(block->init_frame_mgr());
    } else {
      block->set_random_filler(0);
    }
  }
};

// Sets up `e` without its manager: tests add device data first.
inline void make_element(ELEMENT& e, const ELEMENT_SETUP& setup) {
  periph_test::SECTOR_OPTIONS o;
  o.headers_in_array_gen = true;
  o.cnoc_header = o.cnt_header = setup.header_blocks;
  e.s = periph_test::make_sector(o);
  SECTOR& s = *e.s;
  s.array_param(NPCF_PARAMETER_ARRAY_COUNT, {4, 2});
  e.block = s.add_data_block(setup.block_type, setup.frame_type, setup.core_words);
  e.block->frame_info()->frame_mode = setup.frame_mode;
  if (!setup.chains.empty()) s.param_of(e.block, NPCF_PARAMETER_CSR_OFFSETS, setup.chains);
  s.param().no_frame_headers = setup.headers ? 0 : 1;
}

// Bytes of chains 0 .. count - 1, each in whole bytes.
inline size_t bytes_of_chains(const std::vector<DWORD>& chains, size_t count) {
  size_t bytes = 0;
  for (size_t c = 0; c < count; ++c) bytes += (chains[c] + 7) / 8;
  return bytes;
}

// Little-endian words as bytes.
inline std::vector<BYTE> bytes_of(const std::vector<DWORD>& words) {
  std::vector<BYTE> out;
  for (DWORD w : words) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<BYTE>(w >> (8 * b)));
  }
  return out;
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace csr_test
