// User data for the blocks of an older sample beside its CRAM block: the
// IOCSR block's CSR and MCU bits and the ERAM image, sized from their device
// data, so that every block of the sample processes.
#pragma once
#include <cstdint>
#include <vector>

#include "tavex.h"

namespace older_sample {

// The bits of the segments of parameter `param` (0 when the block has none).
inline DWORD segment_bits(TAVEX_IBLOCK* block, const char* param) {
  uint64_t bits = 0;
  for (DWORD i = 0; i < block->get_param_size(param); ++i) bits += block->get_param_value(param, i);
  return static_cast<DWORD>(bits);
}

// The bits a block of `type` takes in `slot`: IOCSR and MCU segments, or
// the ERAM array; 0 for other blocks and slots.
inline DWORD slot_bits(TAVEX_IBLOCK* block, TAVEX_BLOCK_DATA_TYPE slot) {
  if (block->frame_type() == NPCF_FRAME_IOCSR && slot == TAVEX_BLOCK_DATA_CSR)
    return segment_bits(block, "IOCSR_CFF");
  if (block->frame_type() == NPCF_FRAME_IOCSR && slot == TAVEX_BLOCK_DATA_MCU)
    return segment_bits(block, "MCU_CFF");
  if (block->frame_type() == NPCF_FRAME_ERAM && slot == TAVEX_BLOCK_DATA_ERAM)
    return block->get_param_value("ERAM_ROW_COUNT", DWORD{0}) *
           block->get_param_value("ERAM_COL_COUNT", DWORD{0});
  return 0;
}

// Hands every IOCSR and ERAM block of `gen` the bytes `fill` makes of a
// zero image of the right size (fill(slot, bytes) may set bits); the
// buffers live here.
struct DATA {
  std::vector<std::vector<BYTE>> buffers;

  template <class FILL>
  void feed(TAVEX_IGEN& gen, FILL fill) {
    for (int i = 0; i < gen.max_block_index(); ++i) {
      TAVEX_IBLOCK* block = gen.get_block_by_index(static_cast<DWORD>(i));
      if (block == nullptr) continue;
      for (TAVEX_BLOCK_DATA_TYPE slot :
           {TAVEX_BLOCK_DATA_CSR, TAVEX_BLOCK_DATA_MCU, TAVEX_BLOCK_DATA_ERAM}) {
        const DWORD bits = slot_bits(block, slot);
        if (bits == 0) continue;
        std::vector<BYTE>& bytes = buffers.emplace_back((uint64_t{bits} + 7) / 8, 0);
        fill(slot, bytes);
        block->set_data(slot, bytes.data(), bits, nullptr);
      }
    }
  }
  void feed(TAVEX_IGEN& gen) {
    feed(gen, [](TAVEX_BLOCK_DATA_TYPE, std::vector<BYTE>&) {});
  }
};

}  // namespace older_sample
