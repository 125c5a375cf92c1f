// Data blocks of an older device built in code for the frame-manager suites,
// and a CRAM block among them: a generator of a chosen configuration width,
// blocks with their frame information, device parameters, arguments and
// instructions from a device section the test owns, and the CRAM user image. Bits are numbered as
// everywhere: bit n is bit n % 8 of byte n / 8.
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

// Data blocks of an older device built in code: a generator of a chosen
// configuration width and blocks whose parameters, arguments and
// instructions come from a device section the test owns.
struct OLDER_BLOCKS {
  // Declared first, so it outlives the generator whose blocks borrow from it.
  NPCF_DEVICE_INFO device{NPCF_DEVICE_ASH1, 0x5EED0004, 0x00020001};
  std::vector<std::unique_ptr<NPCF_INSTRUCTION>> instructions;
  std::unique_ptr<TAVEX_GEN> gen = std::make_unique<TAVEX_GEN>();

  explicit OLDER_BLOCKS(DWORD width) { gen->test_set_config_width(width); }

  // A data block of `block_type` with the frame information `info`, owned
  // by the generator.
  TAVEX_DBLOCK* data_block(DWORD block_type, const FRAME_INFO& info) {
    auto* block = new TAVEX_DBLOCK(block_type, gen.get());
    gen->test_add_block(block, block_type);
    block->set_frame_info(new FRAME_INFO(info));
    return block;
  }
  void param(TAVEX_DBLOCK* block, DWORD type, const std::vector<DWORD>& values) {
    block->block_config()->add_param(device.add_parameter(block->block_type(), type, values));
  }
  void arg(TAVEX_DBLOCK* block, DWORD type, DWORD width, std::vector<DWORD> values,
           NPCF_ARG::ELEMENT element = NPCF_ARG::U32) {
    block->block_config()->add_arg(
        device.add_arg(block->block_type(), type, width, std::move(values), element));
  }
  void instruction(TAVEX_DBLOCK* block, DWORD type, DWORD opcode, BYTE two_header_words = 0,
                   DWORD core_words = 0, BYTE core_fill = 0, int pad_words = 0, BYTE pad_fill = 0) {
    instructions.push_back(std::make_unique<NPCF_INSTRUCTION>(
        type, opcode, two_header_words, core_words, core_fill, pad_words, pad_fill));
    block->set_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(type), instructions.back().get());
  }
};

inline FRAME_INFO frame_info(DWORD frame_type, DWORD header_words, DWORD trailer_words) {
  FRAME_INFO info;
  info.frame_type = frame_type;
  info.header_words = header_words;
  info.trailer_words = trailer_words;
  return info;
}

struct CRAM_BLOCK : OLDER_BLOCKS {
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> image;

  CRAM_BLOCK(DWORD frame_type, DWORD width, DWORD header_words, DWORD trailer_words)
      : OLDER_BLOCKS(width) {
    block = data_block(NPCF_BLOCK_CRAM, frame_info(frame_type, header_words, trailer_words));
  }

  using OLDER_BLOCKS::arg;
  using OLDER_BLOCKS::instruction;
  using OLDER_BLOCKS::param;
  void param(DWORD type, const std::vector<DWORD>& values) { param(block, type, values); }
  void arg(DWORD type, DWORD width, std::vector<DWORD> values,
           NPCF_ARG::ELEMENT element = NPCF_ARG::U32) {
    arg(block, type, width, std::move(values), element);
  }
  void instruction(DWORD type, DWORD opcode) { instruction(block, type, opcode); }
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
