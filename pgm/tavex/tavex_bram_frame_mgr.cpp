#include "tavex_bram_frame_mgr.h"

#include <algorithm>

#include "tavex_base.h"
#include "tavex_dblock.h"

TAVEX_BRAM_FRAME_MGR::TAVEX_BRAM_FRAME_MGR() = default;

TAVEX_BRAM_FRAME_MGR::~TAVEX_BRAM_FRAME_MGR() = default;

bool TAVEX_BRAM_FRAME_MGR::init() { return setup(); }

bool TAVEX_BRAM_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user =
      tavex_word_user_data(block, TAVEX_BLOCK_DATA_BRAM, "Mismatch in user data size");
  // Chunks of an earlier run would point at frames that are gone.
  block->clear_frames();
  block->clear_chunks();
  m_num_frames = 0;
  if (user.empty()) return true;
  return partial_process(block, config, 0, 0);
}

bool TAVEX_BRAM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                           DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_BRAM);
  const DWORD* sizes = block->custom_frame_sizes();
  const DWORD count = block->num_custom_frames();
  if (user.empty() || sizes == nullptr || count == 0) return true;
  // Chunks count from the frames already on the block, so records of a
  // further run never point at older frames.
  DWORD frame_start = block->get_number_of_frames();
  uint64_t start = 0;
  for (DWORD k = 0; k < count; ++k) {
    TAVEX_CHECK(start < user.bytes(), "start_loc < user_data_bytes");
    // A size of 2^30 words or more must not wrap into a small chunk.
    const uint64_t bytes = uint64_t{sizes[k]} * 4;
    TAVEX_CHECK(bytes <= NW_BUFFER_SIZE, "data_size_bytes <= static_cast<DWORD>(NW_BUFFER_SIZE)");
    // A chunk cut short by the payload's end records the frames it has.
    const uint64_t held = std::min(bytes, user.bytes() - start);
    const DWORD frames = static_cast<DWORD>((held + FRAME_BYTES - 1) / FRAME_BYTES);
    block->add_chunk({frame_start, frames});
    for (uint64_t at = 0; at < held; at += FRAME_BYTES) {
      TAVEX_CORE_FRAME frame(std::min<uint64_t>(FRAME_BYTES, held - at));
      user.copy_bytes(start + at, frame.core(), frame.size());
      frame.append_to(block);
    }
    start += bytes;
    frame_start += frames;
    m_num_frames += frames;
  }
  return true;
}
