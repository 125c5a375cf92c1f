/*
 * Builds the tree of loaded device-data records and the accessors that read and grow it. An
 * NPCF_INFO owns a family section (blocks, each holding constants, dynamic values with their
 * options, an optional frame record and instructions) or a device section (parameters, arguments,
 * option bits and per-kind S4 lists). Each add_* or make_* member constructs the item, hands
 * ownership to the enclosing NPCF_LIST, vector or unique_ptr, and returns a raw pointer that stays
 * valid until that owner resets or is destroyed. Failed preconditions are passed to NPCF_REQUIRE,
 * which reports the condition text, file and line as an internal error.
 */
#include "npcf_records.h"

#include <algorithm>

#include "host_msg.h"

// The do/while(0) wrapper lets the macro stand as one statement after an if or else, and #cond
// passes the failed expression as text.
#define NPCF_REQUIRE(cond)                                                      \
  do {                                                                          \
    if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "NPCF", __FILE__, __LINE__); \
  } while (0)

NPCF_CONST_DATA::NPCF_CONST_DATA(DWORD offset, DWORD value, std::string name)
    : m_offset(offset), m_value(value), m_name(std::move(name)) {}
NPCF_CONST_DATA::~NPCF_CONST_DATA() = default;

NPCF_OB_DATA::NPCF_OB_DATA(DWORD ob_type, DWORD bit_index, DWORD aux, DWORD size, DWORD link)
    : m_ob_type(ob_type), m_bit_index(bit_index), m_aux(aux), m_size(size), m_link(link) {
  // Gives the option `size` zero default bits, e.g. size 12 gives two zero bytes and a bit count
  // of 12.
  set_value(0, size);
}
NPCF_OB_DATA::~NPCF_OB_DATA() = default;

// The link word and the default bits are not compared, so two options that differ only in those
// count as the same record.
bool NPCF_OB_DATA::same_record(const NPCF_OB_DATA& other) const {
  return m_ob_type == other.m_ob_type && m_bit_index == other.m_bit_index && m_aux == other.m_aux &&
         m_size == other.m_size;
}

// `length` is a bit count, not a byte count; the pointer is null only when the default has no
// bytes, which means 0 bits.
BYTE* NPCF_OB_DATA::get_data(DWORD& length) {
  length = m_data_bits;
  return m_data.empty() ? nullptr : m_data.data();
}

const BYTE* NPCF_OB_DATA::get_data(DWORD& length) const {
  length = m_data_bits;
  return m_data.empty() ? nullptr : m_data.data();
}

// Bits round up to whole bytes, e.g. 12 bits copy 2 bytes; null `data` is accepted only when there
// is nothing to copy.
void NPCF_OB_DATA::set_data(const BYTE* data, DWORD bits) {
  const size_t bytes = (static_cast<size_t>(bits) + 7) / 8;
  NPCF_REQUIRE(data != nullptr || bytes == 0);
  m_data.assign(data, data + bytes);
  // Clears the bits above `bits` in the last byte, e.g. 12 bits keep mask 0x0F on byte 1, so
  // unused bits are always zero.
  if (bits % 8 != 0) m_data.back() &= static_cast<BYTE>((1u << (bits % 8)) - 1);
  m_data_bits = bits;
}

// Only the first 8 bytes take bits from the 64-bit `value`; any further bytes stay zero. Example:
// value 0x1234 at 12 bits gives bytes 0x34 and 0x12 & 0x0F = 0x02.
void NPCF_OB_DATA::set_value(uint64_t value, DWORD bits) {
  const size_t bytes = (static_cast<size_t>(bits) + 7) / 8;
  m_data.assign(bytes, 0);
  for (size_t i = 0; i < bytes && i < 8; ++i) m_data[i] = static_cast<BYTE>(value >> (8 * i));
  if (bits % 8 != 0) m_data.back() &= static_cast<BYTE>((1u << (bits % 8)) - 1);
  m_data_bits = bits;
}

NPCF_DYN_DATA::NPCF_DYN_DATA(DWORD type, DWORD base_word, DWORD start_bit, DWORD bit_count,
                             DWORD word_mask, BYTE column_first)
    : m_type(type),
      m_base_word(base_word),
      m_start_bit(start_bit),
      m_bit_count(bit_count),
      m_word_mask(word_mask),
      m_column_first(column_first) {}
NPCF_DYN_DATA::~NPCF_DYN_DATA() = default;

NPCF_OB_DATA* NPCF_DYN_DATA::add_ob(DWORD ob_type, DWORD bit_index, DWORD size, uint64_t value,
                                    DWORD link, DWORD aux) {
  // The constructor takes aux before size, unlike add_ob's parameter order; the zero default it
  // sets is then replaced by `value`.
  auto ob = std::make_unique<NPCF_OB_DATA>(ob_type, bit_index, aux, size, link);
  ob->set_value(value, size);
  return m_obs.add(std::move(ob));
}

NPCF_INSTRUCTION::NPCF_INSTRUCTION(DWORD type, DWORD opcode, BYTE two_header_words,
                                   DWORD core_words, BYTE core_fill, int pad_words, BYTE pad_fill)
    : m_type(type),
      m_opcode(opcode),
      m_two_header_words(two_header_words),
      m_core_words(core_words),
      m_core_fill(core_fill),
      m_pad_words(pad_words),
      m_pad_fill(pad_fill) {}
NPCF_INSTRUCTION::~NPCF_INSTRUCTION() = default;

NPCF_BLOCK_INFO::NPCF_BLOCK_INFO(DWORD block_type) : m_block_type(block_type) {}
NPCF_BLOCK_INFO::~NPCF_BLOCK_INFO() = default;

void NPCF_BLOCK_INFO::set_static(BYTE is_static, DWORD length, BYTE crc, BYTE fill_ones) {
  m_static = is_static;
  m_length = length;
  m_crc = crc;
  m_fill_ones = fill_ones;
}

// Any previous frame record is destroyed; passing null leaves the block without one.
NPCF_FRAME_DATA* NPCF_BLOCK_INFO::set_frame(std::unique_ptr<NPCF_FRAME_DATA> frame) {
  m_frame = std::move(frame);
  return m_frame.get();
}

NPCF_FRAME_DATA* NPCF_BLOCK_INFO::make_frame(DWORD frame_type) {
  auto frame = std::make_unique<NPCF_FRAME_DATA>();
  frame->frame_type = frame_type;
  return set_frame(std::move(frame));
}

NPCF_CONST_DATA* NPCF_BLOCK_INFO::add_const(DWORD word, DWORD value) {
  return m_consts.add(std::make_unique<NPCF_CONST_DATA>(word, value));
}

NPCF_DYN_DATA* NPCF_BLOCK_INFO::add_dyn(DWORD type, DWORD base_word, DWORD start_bit,
                                        DWORD bit_count, DWORD word_mask, BYTE column_first) {
  return m_dyns.add(std::make_unique<NPCF_DYN_DATA>(type, base_word, start_bit, bit_count,
                                                    word_mask, column_first));
}

NPCF_INSTRUCTION* NPCF_BLOCK_INFO::add_instr(std::unique_ptr<NPCF_INSTRUCTION> instr) {
  return m_instrs.add(std::move(instr));
}

NPCF_FAMILY_INFO::NPCF_FAMILY_INFO(DWORD family_type, DWORD data_width)
    : m_type(family_type), m_data_width(data_width) {}
NPCF_FAMILY_INFO::~NPCF_FAMILY_INFO() = default;

NPCF_BLOCK_INFO* NPCF_FAMILY_INFO::add_block(DWORD block_type) {
  return m_blocks.add(std::make_unique<NPCF_BLOCK_INFO>(block_type));
}

NPCF_PARAMETER::NPCF_PARAMETER(DWORD block_type, DWORD param_type, DWORD size)
    : m_block_type(block_type), m_param_type(param_type), m_size(size) {}

NPCF_PARAMETER::NPCF_PARAMETER(DWORD block_type, DWORD param_type, const std::vector<DWORD>& values)
    : m_block_type(block_type), m_param_type(param_type), m_size(0) {
  // The slot count is stored as a DWORD, so more values than a DWORD can count are rejected.
  NPCF_REQUIRE(values.size() <= 0xFFFFFFFFu);
  m_size = static_cast<DWORD>(values.size());
  // Creates the list and reserves it up front so the appends below do not reallocate one by one;
  // datum i gets offset i.
  std::vector<NPCF_CONST_DATA*>& list = m_data.ensure();
  list.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    m_data.add(std::make_unique<NPCF_CONST_DATA>(static_cast<DWORD>(i), values[i]));
  }
}
NPCF_PARAMETER::~NPCF_PARAMETER() = default;

NPCF_CONST_DATA* NPCF_PARAMETER::add_datum(DWORD offset, DWORD value, std::string name) {
  return m_data.add(std::make_unique<NPCF_CONST_DATA>(offset, value, std::move(name)));
}

NPCF_ARG::NPCF_ARG(DWORD block_type, DWORD arg_type, DWORD width, std::vector<DWORD> values,
                   ELEMENT element)
    : m_block_type(block_type),
      m_arg_type(arg_type),
      m_width(width),
      m_element(element),
      m_u32(std::move(values)) {
  // Width 0 is only allowed for an empty table, and the second check ensures every row is
  // complete.
  NPCF_REQUIRE(width > 0 || m_u32.empty());
  NPCF_REQUIRE(width == 0 || m_u32.size() % width == 0);
  // Both views are made now, never on request, so row pointers stay put.
  m_u8.resize(m_u32.size());
  for (size_t i = 0; i < m_u32.size(); ++i) {
    // For U8 tables the widened and byte views must agree, e.g. 0x1FF becomes 0xFF in both; U32
    // tables keep the full value and the byte view holds only its low byte.
    if (element == U8) m_u32[i] &= 0xFFu;
    m_u8[i] = static_cast<BYTE>(m_u32[i]);
  }
  // Example: 6 values at width 3 give 2 rows starting at elements 0 and 3. Neither value vector is
  // resized afterwards, so these pointers stay valid for the argument's life.
  const size_t rows = width == 0 ? 0 : m_u32.size() / width;
  m_u32_rows.reserve(rows);
  m_u8_rows.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    m_u32_rows.push_back(m_u32.data() + r * width);
    m_u8_rows.push_back(m_u8.data() + r * width);
  }
}
NPCF_ARG::~NPCF_ARG() = default;

S4_SI::S4_SI(DWORD frame, DWORD bit, bool flag, BYTE value)
    : m_frame(frame), m_bit(bit), m_flag(flag), m_value(value) {}

// Returns the value and writes the frame, bit and flag through the out parameters.
BYTE S4_SI::get_data(DWORD& frame, DWORD& bit, bool& flag) const {
  frame = m_frame;
  bit = m_bit;
  flag = m_flag;
  return m_value;
}

S4_SII_BIT::S4_SII_BIT(DWORD bit) : m_bit(bit) {}
// The bit owns its sources as raw pointers; copying is deleted so each is freed once.
S4_SII_BIT::~S4_SII_BIT() {
  for (S4_SI* s : m_sources) delete s;
}

const std::vector<S4_SI*>* S4_SII_BIT::get_data(DWORD& bit) const {
  bit = m_bit;
  return &m_sources;
}

S4_SI* S4_SII_BIT::add_source(DWORD frame, DWORD bit, bool flag, BYTE value) {
  auto source = std::make_unique<S4_SI>(frame, bit, flag, value);
  // The slot is appended before ownership is released, so a failed push_back leaves the item with
  // the unique_ptr instead of leaking it.
  m_sources.push_back(nullptr);
  m_sources.back() = source.release();
  return m_sources.back();
}

S4_SII::S4_SII() = default;
S4_SII::~S4_SII() { clear_lists(); }

// Null inner lists are skipped; each non-null one has its bits freed before itself, and the outer
// list ends as null, not empty.
void S4_SII::clear_lists() {
  if (m_lists) {
    for (std::vector<S4_SII_BIT*>* list : *m_lists) {
      if (list == nullptr) continue;
      for (S4_SII_BIT* bit : *list) delete bit;
      delete list;
    }
  }
  m_lists.reset();
}

std::vector<std::vector<S4_SII_BIT*>*>& S4_SII::ensure_lists() {
  if (!m_lists) m_lists = std::make_unique<std::vector<std::vector<S4_SII_BIT*>*>>();
  return *m_lists;
}

// A null entry still takes an index, but add_bit rejects it, so only non-null lists can hold bits.
DWORD S4_SII::add_list(bool is_null) {
  ensure_lists();
  m_lists->push_back(nullptr);
  if (!is_null) m_lists->back() = new std::vector<S4_SII_BIT*>();
  return static_cast<DWORD>(m_lists->size() - 1);
}

S4_SII_BIT* S4_SII::add_bit(DWORD list, DWORD bit) {
  // The list must exist at index `list` and not be a null entry.
  NPCF_REQUIRE(m_lists != nullptr && list < m_lists->size() && (*m_lists)[list] != nullptr);
  std::vector<S4_SII_BIT*>& bits = *(*m_lists)[list];
  auto item = std::make_unique<S4_SII_BIT>(bit);
  bits.push_back(nullptr);
  bits.back() = item.release();
  return bits.back();
}

NPCF_DEVICE_INFO::NPCF_DEVICE_INFO(DWORD device_type, DWORD stamp0, DWORD stamp1)
    : m_stamp{stamp0, stamp1}, m_type(device_type) {}

// The borrowed S4 list is left alone: its owner may already be gone.
NPCF_DEVICE_INFO::~NPCF_DEVICE_INFO() = default;

NPCF_PARAMETER* NPCF_DEVICE_INFO::add_parameter(DWORD block_type, DWORD param_type,
                                                const std::vector<DWORD>& values) {
  return m_params.add(std::make_unique<NPCF_PARAMETER>(block_type, param_type, values));
}

NPCF_ARG* NPCF_DEVICE_INFO::add_arg(DWORD block_type, DWORD arg_type, DWORD width,
                                    std::vector<DWORD> values, NPCF_ARG::ELEMENT element) {
  return m_args.add(
      std::make_unique<NPCF_ARG>(block_type, arg_type, width, std::move(values), element));
}

// Null both for an unknown kind and for a kind that has only a companion value and no list.
std::vector<S4_SII*>* NPCF_DEVICE_INFO::get_s4_s2_list(DWORD kind) const {
  auto it = m_s4.find(kind);
  return it == m_s4.end() ? nullptr : it->second->list.get();
}

std::vector<DWORD> NPCF_DEVICE_INFO::get_s4_kinds() const {
  std::vector<DWORD> kinds;
  // std::map iterates in key order, so kinds come out ascending; kinds holding only a value are
  // skipped.
  for (const auto& [kind, own] : m_s4) {
    if (own->list.get() != nullptr) kinds.push_back(kind);
  }
  return kinds;
}

DWORD NPCF_DEVICE_INFO::get_s4_value(DWORD kind) const {
  auto it = m_s4.find(kind);
  return it == m_s4.end() ? 0 : it->second->value;
}

NPCF_LIST<S4_SII>& NPCF_DEVICE_INFO::edit_s4_list(DWORD kind) {
  // operator[] inserts an empty slot for an unknown kind, so this call alone registers the kind
  // with a null list and value 0.
  std::unique_ptr<S4_OWN>& own = m_s4[kind];
  if (!own) own = std::make_unique<S4_OWN>();
  return own->list;
}

void NPCF_DEVICE_INFO::set_s4_value(DWORD kind, DWORD value) {
  // Ensures the kind's entry exists first, so the lookup below always finds an allocated S4_OWN.
  edit_s4_list(kind);
  m_s4[kind]->value = value;
}

std::vector<S4_SII*>& NPCF_DEVICE_INFO::make_s4_list(DWORD kind, DWORD frames, DWORD value) {
  NPCF_LIST<S4_SII>& list = edit_s4_list(kind);
  // Frees the previous list and all its entries, then builds `frames` null slots, e.g. frames 3
  // gives {null, null, null}.
  list.reset();
  list.ensure().assign(frames, nullptr);
  set_s4_value(kind, value);
  return *list.get();
}

S4_SII* NPCF_DEVICE_INFO::set_s4_entry(DWORD kind, DWORD frame, std::unique_ptr<S4_SII> entry) {
  std::vector<S4_SII*>* list = get_s4_s2_list(kind);
  // The kind's list must already exist (made by make_s4_list) and `frame` must be within it.
  NPCF_REQUIRE(list != nullptr && frame < list->size());
  // Any previous entry in the slot is freed (deleting null is a no-op); a null `entry` just clears
  // the slot.
  delete (*list)[frame];
  (*list)[frame] = entry.release();
  return (*list)[frame];
}

void NPCF_DEVICE_INFO::get_simplified_lutram(std::vector<DWORD>& columns,
                                             std::vector<DWORD>& rows) const {
  // Both vectors are copied out, so the caller's vectors do not alias this section's.
  columns = m_lutram_columns;
  rows = m_lutram_rows;
}

void NPCF_DEVICE_INFO::set_simplified_lutram(std::vector<DWORD> columns, std::vector<DWORD> rows) {
  m_lutram_columns = std::move(columns);
  m_lutram_rows = std::move(rows);
}

NPCF_INFO::NPCF_INFO() = default;
NPCF_INFO::~NPCF_INFO() = default;

NPCF_FAMILY_INFO* NPCF_INFO::set_family_info(std::unique_ptr<NPCF_FAMILY_INFO> family) {
  // Replaces and destroys any previous family section; the returned pointer is owned by this
  // NPCF_INFO.
  m_family = std::move(family);
  return m_family.get();
}

NPCF_DEVICE_INFO* NPCF_INFO::set_device_info(std::unique_ptr<NPCF_DEVICE_INFO> device) {
  // Replaces and destroys any previous device section, including its own S4 lists.
  m_device = std::move(device);
  return m_device.get();
}

NPCF_FAMILY_INFO* NPCF_INFO::make_family_info(DWORD family_type, DWORD data_width) {
  return set_family_info(std::make_unique<NPCF_FAMILY_INFO>(family_type, data_width));
}

NPCF_DEVICE_INFO* NPCF_INFO::make_device_info(DWORD device_type, DWORD stamp0, DWORD stamp1) {
  return set_device_info(std::make_unique<NPCF_DEVICE_INFO>(device_type, stamp0, stamp1));
}
