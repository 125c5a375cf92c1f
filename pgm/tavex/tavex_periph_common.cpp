/*
 * Shared helpers for the peripheral frame managers. They walk from a block to its sector and array
 * configuration, borrow the CNOC and CNT header blocks, build core frames, read host user data
 * within bounds, serialize CSR chain arrays and cut register ranges into frames of address-tagged
 * pieces. Each check stops in fatal_at with the manager's own TAVEX_CALLER. TAVEX_CNOC_CNT_HEADERS
 * runs in this order: find, the caller's null check, read_sizes, then write. A TAVEX_CORE_FRAME
 * owns its frame until append_to, or an insert_into that succeeds, hands it to a data block.
 */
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
  // File and line are the checking manager's, not this file's, so the report leads to the
  // manager's code.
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

TAVEX_BLOCK_CONFIG* tavex_sector_array_config(TAVEX_BLOCK* block, const char* missing_config,
                                              const TAVEX_CALLER& caller) {
  TAVEX_EBLOCK* eblock = tavex_sector_array(tavex_require_sector(block, caller));
  if (eblock == nullptr) fatal_at("eblock != NULL", caller);
  TAVEX_BLOCK_CONFIG* config = eblock->block_config();
  if (config == nullptr) fatal_at(missing_config, caller);
  return config;
}

TAVEX_GEN* tavex_header_generator(TAVEX_BLOCK* block, TAVEX_HEADER_SOURCE source) {
  if (block == nullptr) return nullptr;
  // A null block gives null rather than an error; OWN_GENERATOR takes the block's own generator,
  // ARRAY_GENERATOR the array block's.
  return source == TAVEX_HEADER_SOURCE::OWN_GENERATOR ? block->gen() : tavex_array_generator(block);
}

TAVEX_SBLOCK* tavex_header_block(TAVEX_GEN* gen, const char* name) {
  if (gen == nullptr) return nullptr;
  // A block of that name that is not a settings block also yields null through the dynamic_cast,
  // as a missing one does.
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
  // The sum is formed in 64 bits so it cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010 and is
  // caught, where a DWORD sum would wrap to 0x10 and pass.
  if (uint64_t{cnoc_size} + cnt_size > 0xFFFFFFFFu)
    fatal_at("m_cnoc_size + m_cnt_size <= 0xFFFFFFFF", caller);
}

void TAVEX_CNOC_CNT_HEADERS::write(BYTE* core, DWORD cnoc_len, DWORD x, DWORD y, DWORD write_op,
                                   DWORD cnt_len, DWORD areg, DWORD offset) const {
  // CNT goes at core + cnoc_size, so read_sizes must run first; with cnoc_size still 0 the CNT
  // header would land on CNOC. Nothing here checks that core holds size() bytes.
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

TAVEX_CORE_FRAME::TAVEX_CORE_FRAME(uint64_t bytes, DWORD address, const TAVEX_CALLER& caller)
    : m_caller(caller) {
  if (bytes > 0xFFFFFFFFu) fatal_at(safe_sprintf("Frame of %d bytes is too large", bytes), caller);
  m_size = static_cast<DWORD>(bytes);
  m_frame = std::make_unique<TAVEX_FRAME>();
  // The address goes little-endian into a 4-byte header segment added before the core segment, so
  // the segments run header, then core.
  auto header = std::make_unique<TAVEX_FRAME_SEGMENT>(TAVEX_SEGMENT_HEADER, 4, true);
  write_u32_le(address, header->data());
  m_frame->add_segment(header.release());
  auto segment = std::make_unique<TAVEX_FRAME_SEGMENT>(TAVEX_SEGMENT_CORE, m_size, true);
  m_core = segment->data();
  m_frame->add_segment(segment.release());
}

TAVEX_CORE_FRAME::~TAVEX_CORE_FRAME() = default;

void TAVEX_CORE_FRAME::check_inside(uint64_t offset, uint64_t count) const {
  // Tested without forming offset + count, which could wrap: with 16 bytes, offset 12 and count 4
  // pass, count 5 fails, and offset 20 fails the first test.
  if (offset > m_size || count > m_size - offset) {
    fatal_at(safe_sprintf("Write of %d bytes at byte %d passes the frame's end (%d bytes)", count,
                          offset, m_size),
             m_caller);
  }
}

void TAVEX_CORE_FRAME::put_u16(uint64_t offset, DWORD value) {
  check_inside(offset, 2);
  write_u16_le(value, m_core + offset);
}

void TAVEX_CORE_FRAME::put_u32(uint64_t offset, DWORD value) {
  check_inside(offset, 4);
  write_u32_le(value, m_core + offset);
}

void TAVEX_CORE_FRAME::put_bytes(uint64_t offset, const BYTE* src, uint64_t count) {
  check_inside(offset, count);
  // memcpy is skipped for a zero count, since a null pointer is undefined there even with nothing
  // to copy.
  if (count > 0) std::memcpy(m_core + offset, src, count);
}

void TAVEX_CORE_FRAME::mark_control() {
  if (m_frame == nullptr) fatal_at("frame != NULL", m_caller);
  // Both flags are set together: the frame goes on the control channel and a delay follows it.
  m_frame->m_control_frame = 1;
  m_frame->m_delay_after = 1;
}

void TAVEX_CORE_FRAME::append_to(TAVEX_DBLOCK* block) {
  if (m_frame == nullptr) fatal_at("frame != NULL", m_caller);
  // Ownership passes to the block; with m_frame empty, core() is null and a further append_to or
  // insert_into fails with "frame != NULL".
  block->add_frame(m_frame.release());
  m_core = nullptr;
}

bool TAVEX_CORE_FRAME::insert_into(TAVEX_DBLOCK* block, DWORD after) {
  if (m_frame == nullptr) fatal_at("frame != NULL", m_caller);
  // get() rather than release(): if the block refuses, the frame stays owned here, to be appended
  // later or freed with this object.
  if (!block->insert_frame_at_end(m_frame.get(), after)) return false;
  static_cast<void>(m_frame.release());  // the block owns it now
  m_core = nullptr;
  return true;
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
    // Bytes shift in at 8 * i, least significant first, and those at or past bytes() are skipped.
    // With 20 bits, bytes() is 3, so word(0) holds bytes 0 to 2 and a zero top byte.
    if (offset + i < bytes()) value |= DWORD{m_data[offset + i]} << (8 * i);
  }
  return value;
}

void TAVEX_USER_DATA::check_inside(uint64_t first_bit, uint64_t count_bits) const {
  const uint64_t limit = bytes() * 8;
  // The limit counts whole bytes in bits, so padding bits are readable: 20 bits give 3 bytes and a
  // limit of 24.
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

void TAVEX_USER_DATA::require_bytes(uint64_t needed, const char* what) const {
  if (bytes() >= needed) return;
  fatal_at(safe_sprintf("%s read %d bytes of user data, which has %d", what, needed, bytes()),
           m_caller);
}

void TAVEX_USER_DATA::copy_bits(uint64_t first, BYTE* dst, uint64_t dst_bit, uint64_t count) const {
  check_inside(first, count);
  if (count > 0) copy_bits64(m_data, first, dst, dst_bit, count, true);
}

// ---------------------------------------------------------------------------
// Golden images of chains
// ---------------------------------------------------------------------------

void tavex_write_chain_lines(const std::string& path, const TAVEX_USER_DATA& user,
                             const std::vector<TAVEX_CHAIN_LINE>& chains) {
  corvane_ofstream out;
  if (!open_golden_image(out, path)) return;
  std::vector<BYTE> chain;
  for (const TAVEX_CHAIN_LINE& line : chains) {
    // Each line starts as zeros of the chain's size. A given chain overwrites them, and copy_bytes
    // stops if its bytes pass the data's end.
    chain.assign(line.bytes, 0);
    if (line.given) user.copy_bytes(line.offset, chain.data(), chain.size());
    dump_data(out, TAVEX_OUTPUT_BIT_TEXT, chain.data(), static_cast<DWORD>(chain.size()), "");
  }
  out.close();
}

// ---------------------------------------------------------------------------
// Chain arrays
// ---------------------------------------------------------------------------

void TAVEX_CHAIN_ARRAY::put_u32(DWORD value) {
  const size_t at = m_bytes.size();
  m_bytes.resize(at + 4);
  write_u32_le(value, m_bytes.data() + at);
}

void TAVEX_CHAIN_ARRAY::array_header(DWORD length, DWORD chains) {
  // Four words and 16 zero bytes make the 32 bytes that the second word states.
  put_u32(length);
  put_u32(TAVEX_CHAIN_ARRAY_HEADER_BYTES);
  put_u32(0);
  put_u32(chains);
  put_zeros(16);
}

void TAVEX_CHAIN_ARRAY::chain_header(DWORD area_bytes, DWORD index) {
  // The first word counts the area plus this header's 16 bytes: two words and 8 zero bytes.
  put_u32(area_bytes + TAVEX_CHAIN_HEADER_BYTES);
  put_u32(index);
  put_zeros(8);
}

void TAVEX_CHAIN_ARRAY::chain_area(const TAVEX_USER_DATA& user, uint64_t offset, uint64_t bits,
                                   uint64_t area_words, uint64_t first, uint64_t count) {
  const uint64_t words = tavex_chain_words(bits);
  // Example: 40 bits give 2 words. With area_words 3, first 0 and count 3, s 0 lies above the
  // chain and gives 0. At s 1, k is 1 and held is 8, so word(offset + 4) is masked to 0xFF. At s
  // 2, k is 0 and the word is read whole.
  for (uint64_t s = first; s < first + count; ++s) {
    DWORD value = 0;
    // s < area_words is tested first, so area_words - 1 - s cannot wrap when the requested words
    // run past the area.
    if (s < area_words && area_words - 1 - s < words) {
      const uint64_t k = area_words - 1 - s;
      const uint64_t held = bits - 32 * k;  // bits of word k that belong to the chain
      value = user.word(offset + 4 * k);
      if (held < 32) value &= (DWORD{1} << held) - 1;
    }
    put_u32(value);
  }
}

// ---------------------------------------------------------------------------
// Register data
// ---------------------------------------------------------------------------

void TAVEX_REGISTER_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_REGISTER_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_REGISTER_FRAME_MGR::get_number_of_potential_frames() { return m_num_frames; }

void TAVEX_REGISTER_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_REGISTER_FRAME_MGR::overwrite_frame_count(DWORD count) {
  m_frame_count_override = count;
}

void TAVEX_REGISTER_FRAME_MGR::dump_expected_data(const std::string& path) {}

bool TAVEX_REGISTER_FRAME_MGR::setup(const TAVEX_CALLER& caller) {
  if (m_block == nullptr) fatal_at("block != nullptr", caller);
  if (m_block->block_config() == nullptr) fatal_at("config != nullptr", caller);
  tavex_require_sector(m_block, caller);
  if (m_block->gen() == nullptr) fatal_at("gen != nullptr", caller);
  TAVEX_GEN* gen = tavex_header_generator(m_block, TAVEX_HEADER_SOURCE::ARRAY_GENERATOR);
  // Only their presence is checked: these frames carry neither header.
  const TAVEX_SBLOCK* cnoc = tavex_header_block(gen, "CNOC_HEADER");
  const TAVEX_SBLOCK* cnt = tavex_header_block(gen, "CNT_HEADER");
  if (cnt == nullptr || cnoc == nullptr)
    fatal_at("m_cnt_blk != nullptr && m_cnoc_blk != nullptr", caller);
  const FRAME_INFO* info = m_block->frame_info();
  const uint64_t bytes = info != nullptr ? uint64_t{info->core_words} * 4 : 0;
  // Bytes are formed in 64 bits: core_words 0x40000000 gives 0x100000000, too large for a DWORD,
  // and that is fatal.
  if (bytes > 0xFFFFFFFFu) {
    fatal_at(safe_sprintf("Frame size of %d words exceeds 32-bit byte counts", info->core_words),
             caller);
  }
  m_frame_size = static_cast<DWORD>(bytes);
  return true;
}

TAVEX_USER_DATA tavex_word_user_data(const TAVEX_DBLOCK* block, TAVEX_BLOCK_DATA_TYPE type,
                                     const char* misaligned, const TAVEX_CALLER& caller) {
  // The size is in bits: 96 bits, three words, pass; 100 bits stop with the misaligned text.
  if (block->get_user_data_size(type) % 32 != 0) fatal_at(misaligned, caller);
  return TAVEX_USER_DATA(block, type, caller);
}

std::vector<TAVEX_PIECE_FRAME> tavex_pack_register_ranges(std::vector<TAVEX_REGISTER_RANGE> ranges,
                                                          uint64_t lead_bytes, uint64_t frame_size,
                                                          bool single_segment,
                                                          const TAVEX_CALLER& caller) {
  constexpr uint64_t kTag = 8;  // a piece's target and byte count
  // Below this a frame has no room for a byte of data: the pieces would
  // never end.
  if (frame_size <= lead_bytes + kTag) {
    fatal_at(safe_sprintf("A frame of %d bytes has no room for register data after its %d-byte "
                          "lead and a piece's 8-byte tag",
                          frame_size, lead_bytes),
             caller);
  }
  for (const TAVEX_REGISTER_RANGE& r : ranges) {
    // Each range must run forward and end by 2^32, counted in 64 bits: at target 0xFFFFFFF0, a
    // range of 0x10 bytes passes and one of 0x11 is fatal.
    if (r.end < r.start || r.end - r.start > 0x100000000ull - r.target) {
      fatal_at(safe_sprintf("Register range [%d, %d) bound for 0x%X passes 32-bit addresses",
                            r.start, r.end, r.target),
               caller);
    }
  }
  std::vector<TAVEX_PIECE_FRAME> frames;
  size_t next = 0;  // ranges before it are sent
  while (next < ranges.size()) {
    TAVEX_PIECE_FRAME frame;
    // Example: lead 4, frame size 32, one range [0, 30) to 0x100. The first frame takes a tag and
    // 20 bytes, reaching 32, and leaves [20, 30) to 0x114. The second takes a tag and 10 bytes, 22
    // in all, and closes with nothing left.
    frame.bytes = lead_bytes;
    // Each piece fits the room the frame has left, so it never passes the
    // frame size, and while it stays below size - tag the next piece gets at
    // least one byte.
    do {
      frame.bytes += kTag;
      const uint64_t room = frame_size - frame.bytes;
      TAVEX_REGISTER_RANGE& r = ranges[next];
      TAVEX_REGISTER_RANGE piece = r;
      if (room < r.end - r.start) {
        piece.end = r.start + room;
        r.start = piece.end;
        // The target moves on by the bytes sent; room is below the range's length, so it stays
        // below 2^32.
        r.target = static_cast<DWORD>(r.target + room);
      } else {
        ++next;
      }
      frame.bytes += piece.end - piece.start;
      frame.pieces.push_back(piece);
    } while (!single_segment && frame.bytes < frame_size - kTag && next < ranges.size());
    frames.push_back(std::move(frame));
  }
  return frames;
}
