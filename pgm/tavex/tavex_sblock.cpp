/*
 * Builds and maintains a settings block: a byte image of `length_words` little-endian 32-bit
 * words, optionally followed by a CRC word. Constants and named dynamic values, which are bit
 * fields spread over configuration words by a word mask, are written into the image. `process`
 * runs a fixed order of steps: shadow masks decide which options to skip, constants are stored,
 * unmasked option defaults are written, and the CRC word is computed last. `update_links` is a
 * later step that needs the link records `process_dyn` collects and the final sizes of the other
 * blocks. The device data owns the constant, dynamic and option objects; the block only holds
 * pointers to them.
 */
#include "tavex_sblock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tavex_base.h"

namespace {

// The largest bit address the image may use, because `copy_bits` takes 32-bit bit positions.
constexpr uint64_t kMaxBitAddress = 0xFFFFFFFFu;

// Low `n` bits set.
DWORD low_mask(DWORD n) { return n >= 32 ? 0xFFFFFFFFu : ((DWORD{1} << n) - 1); }

}  // namespace

TAVEX_SBLOCK::TAVEX_SBLOCK(unsigned int block_type, bool crc, unsigned int length_words,
                           bool init_one, TAVEX_GEN* gen)
    : m_crc(crc), m_init_one(init_one), m_length_words(length_words) {
  m_block_type = block_type;
  m_gen = gen;
  // Bit addresses into the image are 32-bit values.
  TAVEX_CHECK(uint64_t{length_words} * 32 <= kMaxBitAddress, "length_words * 32 <= 0xFFFFFFFF");
  // For example, 10 words give a 40-byte image; the CRC word is kept apart in `m_crc_word` and is
  // never part of `m_data`.
  m_block_length = length_words * 4;
  // A failed allocation is reported, not thrown at the host.
  m_data.reset(new (std::nothrow) BYTE[m_block_length]());
  TAVEX_ASSERT(m_data != nullptr);
  // Without `init_one` the image stays zero, because the `()` in the new-expression
  // value-initialises the bytes.
  if (init_one) std::memset(m_data.get(), 0xFF, m_block_length);
}

TAVEX_SBLOCK::TAVEX_SBLOCK() = default;

// The lists' objects belong to the device data.
TAVEX_SBLOCK::~TAVEX_SBLOCK() = default;

void TAVEX_SBLOCK::set_const_values(std::vector<NPCF_CONST_DATA*> values) {
  m_const_values = std::move(values);
}

void TAVEX_SBLOCK::set_dyn_values(std::vector<NPCF_DYN_DATA*> values) {
  m_dyn_values = std::move(values);
  // Cached sizes are keyed only by names, so they are dropped whenever the dynamic values are
  // replaced.
  m_option_size_cache.clear();  // a new layout
}

// Scans in list order and returns the first match, so among duplicate names only the first is
// reachable. Any entry whose type has no name is fatal, even when a later entry would match.
NPCF_DYN_DATA* TAVEX_SBLOCK::get_dyn_data_by_name(const std::string& dyn) const {
  for (NPCF_DYN_DATA* dyn_data : m_dyn_values) {
    TAVEX_ASSERT(dyn_data != nullptr);
    std::string name;
    if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA,
                                                 dyn_data->get_dyn_data_type(), &name))
      TAVEX_FATAL("Unrecognized Dynamic Data type");
    if (name == dyn) return dyn_data;
  }
  return nullptr;
}

NPCF_OB_DATA* TAVEX_SBLOCK::get_ob_data_by_name(const std::string& option,
                                                const std::string& dyn) const {
  NPCF_DYN_DATA* dyn_data = get_dyn_data_by_name(dyn);
  if (dyn_data == nullptr || dyn_data->get_ob_list() == nullptr) return nullptr;
  for (NPCF_OB_DATA* ob_data : *dyn_data->get_ob_list()) {
    TAVEX_ASSERT(ob_data != nullptr);
    std::string name;
    if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB_DATA, ob_data->get_ob_type(),
                                                 &name))
      TAVEX_FATAL("Unrecognized OB Data type");
    if (name == option) return ob_data;
  }
  return nullptr;
}

DWORD TAVEX_SBLOCK::get_dword_data(DWORD offset) const {
  TAVEX_CHECK(uint64_t{offset} * sizeof(DWORD) < m_block_length,
              "offset * sizeof(DWORD) < m_block_length");
  return read_u32_le(m_data.get() + uint64_t{offset} * sizeof(DWORD));
}

// A zero size for an unknown option is cached as well, so it stays zero until `set_dyn_values`
// clears the cache.
DWORD TAVEX_SBLOCK::cached_option_size(const std::string& option, const std::string& dyn) {
  auto key = std::make_pair(option, dyn);
  auto it = m_option_size_cache.find(key);
  if (it != m_option_size_cache.end()) return it->second;
  DWORD size = get_option_size(option, dyn);
  m_option_size_cache.emplace(std::move(key), size);
  return size;
}

DWORD TAVEX_SBLOCK::config_bytes() const {
  // Rounds the configuration width up to whole bytes; a 12-bit width gives 2 bytes.
  return static_cast<DWORD>((uint64_t{config_width_or_default()} + 7) / 8);
}

DWORD TAVEX_SBLOCK::transfer_dyn_bits(const NPCF_DYN_DATA* dyn, DIRECTION dir, BYTE* image,
                                      const BYTE* src, BYTE* dst, DWORD first_bit,
                                      DWORD bit_count) const {
  // Returns the number of bits moved. Reads and writes past the value's end are cut short, so the
  // result can be less than `bit_count`.
  const uint64_t reg_bit_cnt = dyn->get_bit_count();
  if (bit_count == 0 || first_bit >= reg_bit_cnt) return 0;

  const uint64_t base = dyn->get_base_word();
  const uint64_t start = dyn->get_start_bit();
  const DWORD mask = dyn->get_word_mask();
  const bool column_first = dyn->is_column_first() != 0;
  const DWORD wb = config_bytes();
  TAVEX_CHECK(wb != 0, "data_width > 0");
  const uint64_t stride = uint64_t{wb} * 8;  // bits per configuration word
  const char* range_text = dir == DIRECTION::WRITE ? "dest_base_address < m_block_length"
                                                   : "src_base_address < m_block_length";

  WORD positions[32];
  const DWORD mask_bit_cnt = mask_to_bit_list(positions, mask);
  TAVEX_ASSERT(mask_bit_cnt > 0);

  // Whole words in row order are one contiguous run of image bits.
  if (!column_first && mask_bit_cnt == config_width_or_default() && stride == mask_bit_cnt &&
      mask == low_mask(mask_bit_cnt) && uint64_t{first_bit} + bit_count <= reg_bit_cnt) {
    const uint64_t first = base * stride + start + first_bit;
    const uint64_t last = first + bit_count - 1;
    TAVEX_CHECK(last <= kMaxBitAddress, "bit_address <= 0xFFFFFFFF");
    TAVEX_CHECK(last / 8 < m_block_length, range_text);
    if (dir == DIRECTION::WRITE)
      copy_bits(src, 0, image, static_cast<DWORD>(first), bit_count, true);
    else
      copy_bits(image, static_cast<DWORD>(first), dst, 0, bit_count, true);
    return bit_count;
  }

  // For example, a 40-byte image with 4-byte words has 10 words; with base word 6, word_count is
  // 4.
  uint64_t word_count = 0;  // column-first: words from the base word to the block's end
  if (column_first) {
    const uint64_t block_words = m_block_length / wb;
    TAVEX_CHECK(base < block_words, "base_word < word_count");
    word_count = block_words - base;
  }

  DWORD done = 0;
  // Otherwise bits are moved one at a time. Each value bit is mapped to a word and to one of the
  // mask's set-bit positions in `positions`.
  for (DWORD i = 0; i < bit_count && uint64_t{first_bit} + i < reg_bit_cnt; ++i) {
    const uint64_t bit_no = uint64_t{first_bit} + i;
    TAVEX_ASSERT(bit_no < reg_bit_cnt);
    const uint64_t d = start + bit_no;
    uint64_t word = 0;
    uint64_t position_index = 0;
    if (column_first) {
      // Column-first fills one mask position across all words before moving to the next. With
      // word_count 4, d = 7 gives word base + 3 and position index 1.
      word = base + d % word_count;
      position_index = d / word_count;
      TAVEX_CHECK(position_index < mask_bit_cnt, "position_index < mask_bit_cnt");
    } else {
      // Row order fills all mask positions of a word before moving to the next word. With 4 mask
      // bits, d = 7 gives word base + 1 and position index 3.
      word = base + d / mask_bit_cnt;
      position_index = d % mask_bit_cnt;
    }
    const DWORD position = positions[position_index];
    // Checked as a division so that `word * stride + position` cannot pass the 32-bit bit-address
    // limit.
    TAVEX_CHECK(word <= (kMaxBitAddress - position) / stride, "bit_address <= 0xFFFFFFFF");
    const uint64_t address = word * stride + position;
    TAVEX_CHECK(address / 8 < m_block_length, range_text);
    if (dir == DIRECTION::WRITE)
      copy_bits(src, i, image, static_cast<DWORD>(address), 1, true);
    else
      copy_bits(image, static_cast<DWORD>(address), dst, i, 1, true);
    ++done;
  }
  return done;
}

DWORD TAVEX_SBLOCK::write_dyn_value(const std::string& dyn, const BYTE* src, DWORD first_bit,
                                    DWORD bit_count, BYTE* dest) {
  NPCF_DYN_DATA* dyn_data = get_dyn_data_by_name(dyn);
  if (dyn_data == nullptr) return 0;
  // A non-null `dest` is written with this block's layout in place of the block's own image; it
  // must be at least as large as the image.
  BYTE* image = dest != nullptr ? dest : m_data.get();
  return transfer_dyn_bits(dyn_data, DIRECTION::WRITE, image, src, nullptr, first_bit, bit_count);
}

DWORD TAVEX_SBLOCK::read_dyn_value(const std::string& dyn, BYTE* dst, DWORD first_bit,
                                   DWORD bit_count) {
  NPCF_DYN_DATA* dyn_data = get_dyn_data_by_name(dyn);
  if (dyn_data == nullptr) return 0;
  return transfer_dyn_bits(dyn_data, DIRECTION::READ, m_data.get(), nullptr, dst, first_bit,
                           bit_count);
}

DWORD TAVEX_SBLOCK::get_dyn_value_size(const std::string& dyn) {
  NPCF_DYN_DATA* dyn_data = get_dyn_data_by_name(dyn);
  return dyn_data != nullptr ? dyn_data->get_bit_count() : 0;
}

TAVEX_ERROR_CODE TAVEX_SBLOCK::write_option_bits(const std::string& option, const std::string& dyn,
                                                 BYTE* value, DWORD bits, BYTE* dest) {
  NPCF_OB_DATA* ob_data = get_ob_data_by_name(option, dyn);
  const DWORD size = ob_data != nullptr ? ob_data->get_size() : 0;
  // A zero-sized option is treated as unknown.
  if (size == 0) return TAVEX_ERROR_UNKNOWN_OPTION;
  if (bits > size) return TAVEX_ERROR_OPTION_TOO_LONG;
  // Bits go to the option's bit index within the value. The count actually written is not passed
  // back to the caller.
  write_dyn_value(dyn, value, ob_data->get_bit_index(), bits, dest);
  return TAVEX_NO_ERROR;
}

DWORD TAVEX_SBLOCK::read_option_bits(const std::string& option, const std::string& dyn, BYTE* dst,
                                     DWORD bits) {
  NPCF_OB_DATA* ob_data = get_ob_data_by_name(option, dyn);
  if (ob_data == nullptr || ob_data->get_size() == 0) return 0;
  // Not limited to the option's size: a caller may read on into the value.
  return read_dyn_value(dyn, dst, ob_data->get_bit_index(), bits);
}

DWORD TAVEX_SBLOCK::get_option_size(const std::string& option, const std::string& dyn) {
  NPCF_OB_DATA* ob_data = get_ob_data_by_name(option, dyn);
  return ob_data != nullptr ? ob_data->get_size() : 0;
}

void TAVEX_SBLOCK::set_option_shadow_mask(const std::string& dyn, const BYTE* mask,
                                          DWORD bit_size) {
  NPCF_DYN_DATA* dyn_data = get_dyn_data_by_name(dyn);
  if (dyn_data == nullptr) return;
  TAVEX_ASSERT(bit_size > 0);
  TAVEX_ASSERT(mask != nullptr);
  // The first mask of a value stays; it is copied so the caller's buffer
  // need not outlive the block.
  if (m_shadow_masks.find(dyn_data) == m_shadow_masks.end()) {
    SHADOW_MASK copy;
    // Copies ceil(bit_size / 8) bytes; for example, 10 bits copy 2 bytes.
    copy.bytes.assign(mask, mask + (uint64_t{bit_size} + 7) / 8);
    copy.bit_size = bit_size;
    m_shadow_masks.emplace(dyn_data, std::move(copy));
  }
  // Updated on every call, even when the mask itself is ignored as a repeat.
  m_mask_bits = bit_size;
}

void TAVEX_SBLOCK::get_option_info(const std::string& option, const std::string& dyn, DWORD& index,
                                   DWORD& second, DWORD& size) {
  NPCF_OB_DATA* ob_data = get_ob_data_by_name(option, dyn);
  index = ob_data != nullptr ? ob_data->get_bit_index() : 0;
  second = ob_data != nullptr ? ob_data->get_aux() : 0;
  size = ob_data != nullptr ? ob_data->get_size() : 0;
}

// For example, a 40-byte image with CRC reports 44 bytes.
DWORD TAVEX_SBLOCK::get_block_size() { return m_block_length + (m_crc ? 4 : 0); }

// `dst` must hold `get_block_size()` bytes. The CRC word is the one from the last `crc_update` or
// `process`, not one computed from the current image.
void TAVEX_SBLOCK::read_block_data(BYTE* dst) {
  if (m_block_length > 0) std::memcpy(dst, m_data.get(), m_block_length);
  if (m_crc) write_u32_le(m_crc_word, dst + m_block_length);
}

unsigned int TAVEX_SBLOCK::block_type() { return m_block_type; }

// The objects belong to the loaded device data (and are shared with clones):
// only the lists are emptied.
void TAVEX_SBLOCK::clean_up() {
  m_const_values.clear();
  m_dyn_values.clear();
}

void TAVEX_SBLOCK::crc_update() { calculate_and_write_crc(); }

void TAVEX_SBLOCK::calculate_and_write_crc() {
  if (!m_crc) return;
  // CRC-16 seeded with 0xFFFF over every image bit, then continued over the two filler bytes in
  // little-endian order.
  WORD crc = crc16_update(m_data.get(), 0, m_block_length * 8, 0xFFFF);
  BYTE filler[2];
  write_u16_le(m_random_filler, filler);
  crc = crc16_update(filler, 0, 16, crc);
  m_crc_word = (DWORD{crc} << 16) | m_random_filler;
}

void TAVEX_SBLOCK::dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) {
  std::string name;  // empty when the type has no name
  NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, m_block_type, &name);
  // The header gives the size including the CRC word; the CRC is then dumped as a separate 4-byte
  // row.
  dump_data(stream, format, m_data.get(), m_block_length,
            safe_sprintf("%s  - %d Bytes", name, get_block_size()));
  if (m_crc) {
    BYTE crc[4];
    write_u32_le(m_crc_word, crc);
    dump_data(stream, format, crc, 4, "");
  }
}

void TAVEX_SBLOCK::process_shadow_masks() {
  for (auto& [dyn, mask] : m_shadow_masks) {
    TAVEX_ASSERT(dyn != nullptr);
    std::vector<NPCF_OB_DATA*>* options = dyn->get_ob_list();
    if (options == nullptr) continue;
    for (NPCF_OB_DATA* ob_data : *options) {
      // Each option is decided once, on its first visit, and keeps that result through later masks
      // and later calls.
      if (ob_data == nullptr || m_masked_options.count(ob_data) != 0) continue;
      const uint64_t index = ob_data->get_bit_index();
      const uint64_t size = ob_data->get_size();
      // Judged against the mask's own size, so the copy is never read past.
      const bool masked =
          index < mask.bit_size && index + size <= mask.bit_size &&
          bits_all_set(mask.bytes.data(), static_cast<DWORD>(index), static_cast<DWORD>(size));
      m_masked_options.emplace(ob_data, masked);
    }
  }
}

bool TAVEX_SBLOCK::process_constants() {
  for (NPCF_CONST_DATA* const_data : m_const_values) {
    TAVEX_ASSERT(const_data != nullptr);
    const DWORD data_width = config_width_or_default();
    TAVEX_ASSERT(data_width > 0);
    // A constant's offset is a word index. The loop stops at the first constant that falls outside
    // the image, after the earlier ones have been written.
    const uint64_t byte = uint64_t{const_data->get_offset()} * 4;
    if (byte + 4 > m_block_length) return false;
    write_u32_le(const_data->get_value(), m_data.get() + byte);
  }
  return true;
}

void TAVEX_SBLOCK::process_dyn() {
  for (NPCF_DYN_DATA* dyn_data : m_dyn_values) {
    TAVEX_ASSERT(dyn_data != nullptr);
    std::vector<NPCF_OB_DATA*>* options = dyn_data->get_ob_list();
    if (options == nullptr) continue;
    for (NPCF_OB_DATA* ob_data : *options) {
      TAVEX_ASSERT(ob_data != nullptr);
      auto masked = m_masked_options.find(ob_data);
      // Options never judged under a mask are written as well; only those marked masked are
      // skipped.
      if (masked != m_masked_options.end() && masked->second) continue;
      std::string dyn_name;
      TAVEX_CHECK(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA,
                                                          dyn_data->get_dyn_data_type(), &dyn_name),
                  "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, "
                  "dyn_data->get_dyn_data_type(), &dyn_name)");
      DWORD length = 0;
      const BYTE* bits = ob_data->get_data(length);
      TAVEX_ASSERT(bits != nullptr || length == 0);
      // Options are written in list order, so where bit ranges overlap, a later option's default
      // wins.
      write_dyn_value(dyn_name, bits, ob_data->get_bit_index(), length, nullptr);
      // Only the first linked option of each value is recorded; `update_links` later overwrites
      // its bits.
      if (ob_data->get_link() != 0 && m_links.count(dyn_data) == 0)
        m_links.emplace(dyn_data,
                        LINK_RECORD{ob_data->get_link(), ob_data->get_bit_index(), length});
    }
  }
}

bool TAVEX_SBLOCK::process(bool) {
  // A skipped block keeps its image as it is and counts as processed.
  if (m_skip) return true;
  // Masks must be judged before `process_dyn` reads them. Constants come before options so that
  // option bits overwrite overlapping constant bits. The CRC is computed last, and also when the
  // constants failed.
  process_shadow_masks();
  const bool result = process_constants();
  if (result) process_dyn();
  calculate_and_write_crc();
  return result;
}

void TAVEX_SBLOCK::reset_process() {}

void TAVEX_SBLOCK::register_2d_engine() {}

void TAVEX_SBLOCK::update_links() {
  for (auto& [dyn, link] : m_links) {
    // Bits 8-15 of the link are ignored.
    const DWORD lblock = link.link & 0xFF;
    TAVEX_ASSERT(lblock > 0);
    const DWORD cblock = link.link >> 16;
    // A block made without a generator has no blocks to link to.
    const uint64_t block_count = m_gen != nullptr ? m_gen->max_block_index() : 0;
    if (uint64_t{lblock} + cblock > block_count) continue;

    uint64_t sum = 0;
    // Covers cblock + 1 blocks from 0-based index lblock - 1. Link 0x00020003 sums blocks 2, 3 and
    // 4, and needs 3 + 2 <= max_block_index.
    for (DWORD i = lblock - 1; i <= lblock - 1 + cblock; ++i) {
      TAVEX_IBLOCK* block_val = m_gen->get_block_by_index(i);
      TAVEX_ASSERT(block_val != nullptr);
      sum += block_val->get_block_size();
    }
    const DWORD config_bytes = this->config_bytes();
    TAVEX_ASSERT(config_bytes != 0);
    // The summed size in configuration words; for example, 120 bytes with 4-byte words give 30.
    const uint64_t link_words = sum / config_bytes;
    TAVEX_CHECK(link_words <= 0xFFFFFFFFu, "link_words <= 0xFFFFFFFF");

    std::string dyn_name;
    TAVEX_CHECK(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA,
                                                        dyn->get_dyn_data_type(), &dyn_name),
                "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, "
                "dyn->get_dyn_data_type(), &dyn_name)");
    // The 32-bit value, zero-extended when the option is wider.
    std::vector<BYTE> value(std::max<uint64_t>(4, (uint64_t{link.bit_count} + 7) / 8), 0);
    write_u32_le(static_cast<DWORD>(link_words), value.data());
    // Writes the option's recorded default width, so an option narrower than 32 bits gets only the
    // low bits of the count.
    write_dyn_value(dyn_name, value.data(), link.bit_index, link.bit_count, nullptr);
  }
}
