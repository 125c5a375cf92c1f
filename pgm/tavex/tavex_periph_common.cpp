#include "tavex_periph_common.h"

#include <cstring>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_sblock.h"

namespace {

// An internal error reported at the calling manager's source.
[[noreturn]] void fatal_at(const std::string& text, const TAVEX_CALLER& caller) {
  MSG_INTERNAL_ERROR::report(text, TAVEX_MODULE, caller.file_name(),
                             static_cast<int>(caller.line()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Sector, array and header blocks
// ---------------------------------------------------------------------------

TAVEX_MBLOCK* tavex_require_sector(TAVEX_BLOCK* block, const TAVEX_CALLER& caller) {
  TAVEX_MBLOCK* mblock = tavex_block_sector(block);
  if (mblock == nullptr) fatal_at("mblock != NULL", caller);
  return mblock;
}

TAVEX_BLOCK_CONFIG* tavex_sector_array_config(TAVEX_BLOCK* block, const TAVEX_CALLER& caller) {
  TAVEX_EBLOCK* eblock = tavex_sector_array(tavex_require_sector(block, caller));
  if (eblock == nullptr) fatal_at("eblock != NULL", caller);
  TAVEX_BLOCK_CONFIG* config = eblock->block_config();
  if (config == nullptr) fatal_at("config != NULL", caller);
  return config;
}

TAVEX_GEN* tavex_header_generator(TAVEX_BLOCK* block, TAVEX_HEADER_SOURCE source) {
  if (block == nullptr) return nullptr;
  return source == TAVEX_HEADER_SOURCE::OWN_GENERATOR ? block->gen() : tavex_array_generator(block);
}

TAVEX_SBLOCK* tavex_header_block(TAVEX_GEN* gen, const char* name) {
  if (gen == nullptr) return nullptr;
  return dynamic_cast<TAVEX_SBLOCK*>(gen->get_block(name, false));
}

void TAVEX_CNOC_CNT_HEADERS::find(TAVEX_GEN* gen) {
  cnoc = tavex_header_block(gen, "CNOC_HEADER");
  cnt = tavex_header_block(gen, "CNT_HEADER");
}

void TAVEX_CNOC_CNT_HEADERS::read_sizes(const TAVEX_CALLER& caller) {
  if (cnoc == nullptr || cnt == nullptr)
    fatal_at("m_cnt_blk != NULL && m_cnoc_blk != NULL", caller);
  cnoc_size = cnoc->get_block_size();
  cnt_size = cnt->get_block_size();
  if (uint64_t{cnoc_size} + cnt_size > 0xFFFFFFFFu)
    fatal_at("m_cnoc_size + m_cnt_size <= 0xFFFFFFFF", caller);
}

void TAVEX_CNOC_CNT_HEADERS::write(BYTE* core, DWORD cnoc_len, DWORD x, DWORD y, DWORD write_op,
                                   DWORD cnt_len, DWORD areg, DWORD offset) const {
  write_cnoc_header(cnoc, 0, cnoc_len, 0, x, y, core);
  write_cnt_header(cnt, write_op, cnt_len, areg, offset, 0, core + cnoc_size);
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

TAVEX_CORE_FRAME::TAVEX_CORE_FRAME(uint64_t bytes, const TAVEX_CALLER& caller) : m_caller(caller) {
  if (bytes > 0xFFFFFFFFu) fatal_at(safe_sprintf("Frame of %d bytes is too large", bytes), caller);
  m_size = static_cast<DWORD>(bytes);
  m_frame = std::make_unique<TAVEX_FRAME>();
  auto segment = std::make_unique<TAVEX_FRAME_SEGMENT>(TAVEX_SEGMENT_CORE, m_size, true);
  m_core = segment->data();
  m_frame->add_segment(segment.release());
}

TAVEX_CORE_FRAME::~TAVEX_CORE_FRAME() = default;

void TAVEX_CORE_FRAME::check_inside(uint64_t offset, uint64_t count) const {
  if (offset > m_size || count > m_size - offset) {
    fatal_at(safe_sprintf("Write of %d bytes at byte %d passes the frame's end (%d bytes)", count,
                          offset, m_size),
             m_caller);
  }
}

void TAVEX_CORE_FRAME::put_u32(uint64_t offset, DWORD value) {
  check_inside(offset, 4);
  write_u32_le(value, m_core + offset);
}

void TAVEX_CORE_FRAME::put_bytes(uint64_t offset, const BYTE* src, uint64_t count) {
  check_inside(offset, count);
  if (count > 0) std::memcpy(m_core + offset, src, count);
}

void TAVEX_CORE_FRAME::mark_control() {
  if (m_frame == nullptr) fatal_at("frame != NULL", m_caller);
  m_frame->m_control_frame = 1;
  m_frame->m_delay_after = 1;
}

void TAVEX_CORE_FRAME::append_to(TAVEX_DBLOCK* block) {
  if (m_frame == nullptr) fatal_at("frame != NULL", m_caller);
  block->add_frame(m_frame.release());
  m_core = nullptr;
}

// ---------------------------------------------------------------------------
// User data
// ---------------------------------------------------------------------------

TAVEX_USER_DATA::TAVEX_USER_DATA(const TAVEX_DBLOCK* block, TAVEX_BLOCK_DATA_TYPE type,
                                 const TAVEX_CALLER& caller)
    : m_caller(caller) {
  if (block == nullptr) return;
  m_data = block->get_user_data(type);
  m_bits = m_data != nullptr ? block->get_user_data_size(type) : 0;
}

DWORD TAVEX_USER_DATA::word(uint64_t offset) const {
  DWORD value = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    if (offset + i < bytes()) value |= DWORD{m_data[offset + i]} << (8 * i);
  }
  return value;
}

void TAVEX_USER_DATA::check_inside(uint64_t first_bit, uint64_t count_bits) const {
  const uint64_t limit = bytes() * 8;
  if (first_bit > limit || count_bits > limit - first_bit) {
    fatal_at(safe_sprintf("Read of %d bits at bit %d passes the user data's end (%d bytes)",
                          count_bits, first_bit, bytes()),
             m_caller);
  }
}

void TAVEX_USER_DATA::copy_bytes(uint64_t offset, BYTE* dst, uint64_t count) const {
  check_inside(offset * 8, count * 8);
  if (count > 0) std::memcpy(dst, m_data + offset, count);
}

void TAVEX_USER_DATA::copy_bits(uint64_t first, BYTE* dst, uint64_t dst_bit, uint64_t count) const {
  check_inside(first, count);
  if (count > 0) copy_bits64(m_data, first, dst, dst_bit, count, true);
}
