// A CRAM data block built in code for the frame-manager suites: a generator
// of a chosen configuration width, the block with its frame information,
// device parameters and arguments from a device section the test owns, and
// its user image. Bits are numbered as everywhere: bit n is bit n % 8 of
// byte n / 8.
#pragma once
#include <memory>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"
#include "test_support.h"

namespace cram_test {

inline bool bit(const BYTE* data, uint64_t n) { return ((data[n / 8] >> (n % 8)) & 1u) != 0; }
inline bool bit(const std::vector<BYTE>& data, uint64_t n) { return bit(data.data(), n); }
inline void put(std::vector<BYTE>& data, uint64_t n, bool v = true) {
  if (v) {
    data[n / 8] = static_cast<BYTE>(data[n / 8] | (1u << (n % 8)));
  } else {
    data[n / 8] = static_cast<BYTE>(data[n / 8] & ~(1u << (n % 8)));
  }
}

inline std::vector<DWORD> iota(DWORD n, DWORD start = 0) {
  std::vector<DWORD> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = start + i;
  return v;
}

// The SOF-to-bitstream frame map that inverts `bs_to_sof`.
inline std::vector<DWORD> invert(const std::vector<DWORD>& bs_to_sof, DWORD frames) {
  std::vector<DWORD> sof_to_bs(frames, 0xFFFFFFFFu);
  for (DWORD a = 0; a < bs_to_sof.size(); ++a)
    if (bs_to_sof[a] < frames) sof_to_bs[bs_to_sof[a]] = a;
  return sof_to_bs;
}

struct CRAM_BLOCK {
  // Declared first, so it outlives the generator whose block borrows from it.
  NPCF_DEVICE_INFO device{NPCF_DEVICE_ASH1, 0x5EED0004, 0x00020001};
  std::vector<std::unique_ptr<NPCF_INSTRUCTION>> instructions;
  std::unique_ptr<TAVEX_GEN> gen = std::make_unique<TAVEX_GEN>();
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> image;

  CRAM_BLOCK(DWORD frame_type, DWORD width, DWORD header_words, DWORD trailer_words) {
    gen->test_set_config_width(width);
    block = new TAVEX_DBLOCK(NPCF_BLOCK_CRAM, gen.get());
    gen->test_add_block(block, NPCF_BLOCK_CRAM);
    auto* info = new FRAME_INFO();
    info->frame_type = frame_type;
    info->header_words = header_words;
    info->trailer_words = trailer_words;
    block->set_frame_info(info);
  }

  void param(DWORD type, const std::vector<DWORD>& values) {
    block->block_config()->add_param(device.add_parameter(NPCF_BLOCK_CRAM, type, values));
  }
  void arg(DWORD type, DWORD width, std::vector<DWORD> values,
           NPCF_ARG::ELEMENT element = NPCF_ARG::U32) {
    block->block_config()->add_arg(
        device.add_arg(NPCF_BLOCK_CRAM, type, width, std::move(values), element));
  }
  void instruction(DWORD type, DWORD opcode) {
    instructions.push_back(std::make_unique<NPCF_INSTRUCTION>(type, opcode));
    block->set_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(type), instructions.back().get());
  }
  // A zero image of `bits` bits handed to the block.
  void set_image(uint64_t bits) {
    image.assign((bits + 7) / 8, 0);
    block->set_data(TAVEX_BLOCK_DATA_CRAM, image.data(), static_cast<DWORD>(bits), nullptr);
  }

  TAVEX_MGR_PARAM& options() { return *gen->get_mgr_param(); }
  TAVEX_MGR_TALKBACK& results() { return *gen->get_mgr_talkback(); }
  DWORD frames() const { return block->get_number_of_frames(); }
  std::vector<BYTE> segment(DWORD frame, int type) const {
    const TAVEX_FRAME_SEGMENT* seg = block->get_frame_at(frame)->find_segment(type);
    if (seg == nullptr) return {};
    return std::vector<BYTE>(seg->data(), seg->data() + seg->size());
  }
  std::vector<BYTE> bytes(DWORD frame) const {
    std::vector<BYTE> out(block->get_frame_size(frame));
    block->get_frame_data(frame, out.data());
    return out;
  }
};

}  // namespace cram_test
