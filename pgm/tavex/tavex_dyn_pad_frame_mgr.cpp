/*
 * Builds the single frame of an option-bit pad block. process clears the block's frames and sizes
 * one core segment by one of two rules. When the block's own frame info has padding words, the pad
 * fills a CRAM frame after the OPTION_BITS block and one configuration word. Otherwise it rounds
 * the sizes of the CRAM and ERAM blocks named by the block's size instructions up to whole header
 * words and adds the frame mode. Both rules look the other blocks up through the block's
 * generator, so those blocks must exist and already be sized. Frame ranges, fillers and
 * frame-count overrides end in a fatal error.
 */
#include "tavex_dyn_pad_frame_mgr.h"

#include <cstdint>
#include <memory>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_cram_common.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"
#include "tavex_sblock.h"

namespace {

// Pad lengths are computed in 64 bits and must not exceed this before they are narrowed to a
// DWORD.
constexpr uint64_t kMaxDword = 0xFFFFFFFFu;

// The generator's block `name` when it is a block of kind T, else null.
template <class T>
T* block_named(const TAVEX_DBLOCK* block, const char* name) {
  // Null comes back for a block without a generator, for a name the generator does not return, or
  // for a block of another class; the dynamic_cast does the class test.
  TAVEX_GEN* gen = block->gen();
  return gen != nullptr ? dynamic_cast<T*>(gen->get_block(name, false)) : nullptr;
}

}  // namespace

TAVEX_DYN_OB_PAD_FRAME_MGR::TAVEX_DYN_OB_PAD_FRAME_MGR() = default;

TAVEX_DYN_OB_PAD_FRAME_MGR::~TAVEX_DYN_OB_PAD_FRAME_MGR() = default;

bool TAVEX_DYN_OB_PAD_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // Each run replaces whatever frames the block held with the one pad frame.
  block->clear_frames();
  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");
  // The pad block's own padding words choose the rule.
  m_pad_len = info->padding_words != 0 ? cram_frame_pad(block) : size_instruction_pad(block, *info);
  auto frame = std::make_unique<TAVEX_FRAME>();
  frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, m_pad_len, false));
  block->add_frame(frame.release());
  return true;
}

bool TAVEX_DYN_OB_PAD_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                 DWORD first, DWORD last) {
  TAVEX_FATAL("Should not be called");
}

void TAVEX_DYN_OB_PAD_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_DYN_OB_PAD_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_DYN_OB_PAD_FRAME_MGR::get_number_of_potential_frames() { return 1; }

// Only checks that a block is bound and configured; the pad length is worked out at process time,
// not here.
bool TAVEX_DYN_OB_PAD_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_CHECK(m_block->block_config() != nullptr, "config != NULL");
  return true;
}

void TAVEX_DYN_OB_PAD_FRAME_MGR::set_random_filler(WORD filler) {
  TAVEX_FATAL("Should not be called");
}

void TAVEX_DYN_OB_PAD_FRAME_MGR::overwrite_frame_count(DWORD count) {
  TAVEX_FATAL("Should not be called");
}

void TAVEX_DYN_OB_PAD_FRAME_MGR::dump_expected_data(const std::string& path) {}

DWORD TAVEX_DYN_OB_PAD_FRAME_MGR::cram_frame_pad(const TAVEX_DBLOCK* block) const {
  const auto* cram = block_named<TAVEX_DBLOCK>(block, "CRAM");
  TAVEX_CHECK(cram != nullptr, "cram_block != NULL");
  auto* ob = block_named<TAVEX_SBLOCK>(block, "OPTION_BITS");
  TAVEX_CHECK(ob != nullptr, "ob_block != NULL");
  const TAVEX_BLOCK_CONFIG* cram_config = cram->block_config();
  TAVEX_CHECK(cram_config != nullptr, "cram_config != NULL");
  const FRAME_INFO* cram_info = cram->frame_info();
  TAVEX_CHECK(cram_info != nullptr, "cram_frame_info != NULL");
  // Example: 100 CRAM words at a 32-bit width give 4 * 100 = 400 frame bytes. With 300 option-bit
  // bytes, taken is 304 and the pad is 96. The width is divided by 8 rounding down.
  const uint64_t words = cram_frame_words(*cram_config, *cram_info);
  const uint64_t word_bytes = block->config_width_or_default() / 8;
  const uint64_t frame_bytes = word_bytes * words;
  const uint64_t taken = uint64_t{ob->get_block_size()} + word_bytes;
  // Option bits larger than the frame leave no pad to make (not a 4 GB one).
  TAVEX_CHECK(frame_bytes >= taken && frame_bytes - taken <= kMaxDword,
              "cram_frame_bytes >= ob_block_size + config_width_bytes && pad_len <= 0xFFFFFFFF");
  return static_cast<DWORD>(frame_bytes - taken);
}

DWORD TAVEX_DYN_OB_PAD_FRAME_MGR::size_instruction_pad(const TAVEX_DBLOCK* block,
                                                       const FRAME_INFO& info) const {
  uint64_t sum = 0;
  for (DWORD t = 0; t < NPCF_INSTRUCTION_MAX; ++t) {
    const NPCF_INSTRUCTION* instruction =
        block->get_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(t));
    if (instruction == nullptr) continue;
    // Only the CRAM and ERAM size instructions are measured; every other instruction type set on
    // the block is skipped.
    const char* measured = t == NPCF_INSTRUCTION_CRAM_SIZE   ? "CRAM"
                           : t == NPCF_INSTRUCTION_ERAM_SIZE ? "ERAM"
                                                             : nullptr;
    if (measured == nullptr) continue;
    TAVEX_IBLOCK* other = block_named<TAVEX_IBLOCK>(block, measured);
    // A named block adds its size only when its instruction's opcode is 0; an absent block adds
    // nothing.
    if (other != nullptr && instruction->get_opcode() == 0) sum += other->get_block_size();
  }
  const uint64_t h = info.header_words;
  // A sum already aligned still gets a whole H.
  const uint64_t pad = (h != 0 ? h - sum % h : 0) + info.frame_mode;
  TAVEX_CHECK(pad <= kMaxDword, "pad_len <= 0xFFFFFFFF");
  return static_cast<DWORD>(pad);
}
