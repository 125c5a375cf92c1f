// The records of loaded device data.
//
// An NPCF_INFO owns everything reachable from it. Lists are handed out as
// nullable `std::vector<T*>*` whose entries may be null too; tests build the
// same objects in code through the public constructors and the `edit_*` and
// `add_*` members, which give every owner its items.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_types.h"
#include "npcf_enums.h"

// A nullable list of owned, nullable items.
template <class T>
class NPCF_LIST {
 public:
  NPCF_LIST() = default;
  NPCF_LIST(const NPCF_LIST&) = delete;
  NPCF_LIST& operator=(const NPCF_LIST&) = delete;
  ~NPCF_LIST() { reset(); }

  // The list, or null when there is none.
  std::vector<T*>* get() const { return m_list.get(); }
  // The list, created empty when absent.
  std::vector<T*>& ensure() {
    if (!m_list) m_list = std::make_unique<std::vector<T*>>();
    return *m_list;
  }
  // Appends `item` (null allowed) and returns it; the list owns it.
  T* add(std::unique_ptr<T> item) {
    std::vector<T*>& list = ensure();
    list.push_back(nullptr);  // grow first so the release below cannot leak
    list.back() = item.release();
    return list.back();
  }
  // Deletes the list and its items, then takes `list` (and its items), which may be null.
  void reset(std::vector<T*>* list = nullptr) {
    if (list != nullptr && list == m_list.get()) return;
    if (m_list) {
      for (T* item : *m_list) delete item;
    }
    m_list.reset(list);
  }

 private:
  std::unique_ptr<std::vector<T*>> m_list;
};

// A constant word of a settings block, or a datum of a parameter.
class NPCF_CONST_DATA {
 public:
  explicit NPCF_CONST_DATA(DWORD offset = 0, DWORD value = 0, std::string name = std::string());
  virtual ~NPCF_CONST_DATA();

  // Settings block: word index; parameter: data slot.
  DWORD get_offset() const { return m_offset; }
  void set_offset(DWORD offset) { m_offset = offset; }
  DWORD get_value() const { return m_value; }
  void set_value(DWORD value) { m_value = value; }
  // Datum name; may be empty.
  const std::string& get_name() const { return m_name; }
  void set_name(std::string name) { m_name = std::move(name); }

 private:
  DWORD m_offset;
  DWORD m_value;
  std::string m_name;
};

// One option of a dynamic value: its four leading words, a link word and its
// default bits (bit n is bit n % 8 of byte n / 8).
class NPCF_OB_DATA {
 public:
  // The default starts as `size` zero bits.
  explicit NPCF_OB_DATA(DWORD ob_type = 0, DWORD bit_index = 0, DWORD aux = 0, DWORD size = 0,
                        DWORD link = 0);
  virtual ~NPCF_OB_DATA();

  NPCF_OB_DATA_TYPE get_ob_type() const { return static_cast<NPCF_OB_DATA_TYPE>(m_ob_type); }
  DWORD get_bit_index() const { return m_bit_index; }
  // A further number carried with the option.
  DWORD get_aux() const { return m_aux; }
  // Size in bits.
  DWORD get_size() const { return m_size; }
  // Bits 0-7: first linked block (1-based); bits 16-31: further blocks; 0: no link.
  DWORD get_link() const { return m_link; }
  // True when type, bit index, aux and size all equal those of `other`.
  bool same_record(const NPCF_OB_DATA& other) const;

  // The default bits (writable) and their count; null when there are none.
  BYTE* get_data(DWORD& length);
  const BYTE* get_data(DWORD& length) const;

  void set_ob_type(DWORD ob_type) { m_ob_type = ob_type; }
  void set_bit_index(DWORD bit_index) { m_bit_index = bit_index; }
  void set_aux(DWORD aux) { m_aux = aux; }
  void set_size(DWORD size) { m_size = size; }
  void set_link(DWORD link) { m_link = link; }
  // Replaces the default by `bits` bits of `data`.
  void set_data(const BYTE* data, DWORD bits);
  // Replaces the default by `bits` bits, the low ones from `value`, the rest 0.
  void set_value(uint64_t value, DWORD bits);

 private:
  DWORD m_ob_type;
  DWORD m_bit_index;
  DWORD m_aux;
  DWORD m_size;
  DWORD m_link;
  DWORD m_data_bits = 0;
  std::vector<BYTE> m_data;
};

// A named bit field (dynamic value) of a settings block, with its options.
class NPCF_DYN_DATA {
 public:
  explicit NPCF_DYN_DATA(DWORD type = 0, DWORD base_word = 0, DWORD start_bit = 0,
                         DWORD bit_count = 0, DWORD word_mask = 0xFFFFFFFFu, BYTE column_first = 0);
  virtual ~NPCF_DYN_DATA();

  NPCF_DYN_DATA_TYPE get_dyn_data_type() const { return static_cast<NPCF_DYN_DATA_TYPE>(m_type); }
  DWORD get_base_word() const { return m_base_word; }
  DWORD get_start_bit() const { return m_start_bit; }
  DWORD get_bit_count() const { return m_bit_count; }
  DWORD get_word_mask() const { return m_word_mask; }
  BYTE is_column_first() const { return m_column_first; }
  // Options; may be null.
  std::vector<NPCF_OB_DATA*>* get_ob_list() const { return m_obs.get(); }

  void set_dyn_data_type(DWORD type) { m_type = type; }
  void set_base_word(DWORD v) { m_base_word = v; }
  void set_start_bit(DWORD v) { m_start_bit = v; }
  void set_bit_count(DWORD v) { m_bit_count = v; }
  void set_word_mask(DWORD v) { m_word_mask = v; }
  void set_column_first(BYTE v) { m_column_first = v; }
  NPCF_LIST<NPCF_OB_DATA>& edit_ob_list() { return m_obs; }
  // Appends an option whose default is `size` bits of `value`.
  NPCF_OB_DATA* add_ob(DWORD ob_type, DWORD bit_index, DWORD size, uint64_t value = 0,
                       DWORD link = 0, DWORD aux = 0);

 private:
  DWORD m_type;
  DWORD m_base_word;
  DWORD m_start_bit;
  DWORD m_bit_count;
  DWORD m_word_mask;
  BYTE m_column_first;
  NPCF_LIST<NPCF_OB_DATA> m_obs;
};

// An instruction of a data block.
class NPCF_INSTRUCTION {
 public:
  explicit NPCF_INSTRUCTION(DWORD type = 0, DWORD opcode = 0, BYTE two_header_words = 0,
                            DWORD core_words = 0, BYTE core_fill = 0, int pad_words = 0,
                            BYTE pad_fill = 0);
  virtual ~NPCF_INSTRUCTION();

  NPCF_INSTRUCTION_TYPE get_type() const { return static_cast<NPCF_INSTRUCTION_TYPE>(m_type); }
  DWORD get_opcode() const { return m_opcode; }
  BYTE two_header_words() const { return m_two_header_words; }
  DWORD get_core_words() const { return m_core_words; }
  // 0: core bytes are 0xFF; non-zero: 0x00.
  BYTE core_fill() const { return m_core_fill; }
  // Negative: the caller computes the padding.
  int get_pad_words() const { return m_pad_words; }
  BYTE pad_fill() const { return m_pad_fill; }

 private:
  DWORD m_type;
  DWORD m_opcode;
  BYTE m_two_header_words;
  DWORD m_core_words;
  BYTE m_core_fill;
  int m_pad_words;
  BYTE m_pad_fill;
};

// The frame record of a data-block descriptor: consecutive 32-bit words.
struct NPCF_FRAME_DATA {
  DWORD frame_type = 0;        // word 0: NPCF_FRAME_TYPE
  DWORD word1 = 0;             // word 1: carried, unused
  DWORD header_words = 0;      // word 2
  DWORD core_words = 0;        // word 3
  DWORD trailer_words = 0;     // word 4
  DWORD padding_words = 0;     // word 5
  DWORD reserved = 0;          // word 6
  DWORD mode = 0;              // word 7: bit 31 fill with ones, bits 0-30 frame mode
  BYTE crc_covers_header = 0;  // byte 0 of word 8
};

// A block descriptor of a family section.
class NPCF_BLOCK_INFO {
 public:
  explicit NPCF_BLOCK_INFO(DWORD block_type = 0);
  virtual ~NPCF_BLOCK_INFO();

  NPCF_BLOCK_TYPE get_block_type() const { return static_cast<NPCF_BLOCK_TYPE>(m_block_type); }
  // Non-zero: a settings block.
  BYTE is_static() const { return m_static; }
  // Length in configuration words (settings blocks).
  DWORD get_length() const { return m_length; }
  BYTE has_crc() const { return m_crc; }
  // The settings image starts as 0xFF bytes.
  BYTE fill_ones() const { return m_fill_ones; }
  std::vector<NPCF_CONST_DATA*>* get_const_list() const { return m_consts.get(); }
  std::vector<NPCF_DYN_DATA*>* get_dyn_list() const { return m_dyns.get(); }
  // Null for settings and array blocks.
  NPCF_FRAME_DATA* get_frame() const { return m_frame.get(); }
  std::vector<NPCF_INSTRUCTION*>* get_instr_list() const { return m_instrs.get(); }

  void set_block_type(DWORD type) { m_block_type = type; }
  // Makes this a settings block of `length` words.
  void set_static(BYTE is_static, DWORD length = 0, BYTE crc = 0, BYTE fill_ones = 0);
  void set_length(DWORD length) { m_length = length; }
  void set_crc(BYTE crc) { m_crc = crc; }
  void set_fill_ones(BYTE fill_ones) { m_fill_ones = fill_ones; }
  // Gives the block a frame record (null removes it) and returns it.
  NPCF_FRAME_DATA* set_frame(std::unique_ptr<NPCF_FRAME_DATA> frame);
  NPCF_FRAME_DATA* make_frame(DWORD frame_type);
  NPCF_LIST<NPCF_CONST_DATA>& edit_const_list() { return m_consts; }
  NPCF_LIST<NPCF_DYN_DATA>& edit_dyn_list() { return m_dyns; }
  NPCF_LIST<NPCF_INSTRUCTION>& edit_instr_list() { return m_instrs; }
  NPCF_CONST_DATA* add_const(DWORD word, DWORD value);
  NPCF_DYN_DATA* add_dyn(DWORD type, DWORD base_word, DWORD start_bit, DWORD bit_count,
                         DWORD word_mask = 0xFFFFFFFFu, BYTE column_first = 0);
  NPCF_INSTRUCTION* add_instr(std::unique_ptr<NPCF_INSTRUCTION> instr);

 private:
  DWORD m_block_type;
  BYTE m_static = 0;
  DWORD m_length = 0;
  BYTE m_crc = 0;
  BYTE m_fill_ones = 0;
  NPCF_LIST<NPCF_CONST_DATA> m_consts;
  NPCF_LIST<NPCF_DYN_DATA> m_dyns;
  std::unique_ptr<NPCF_FRAME_DATA> m_frame;
  NPCF_LIST<NPCF_INSTRUCTION> m_instrs;
};

// The family section of a family file.
class NPCF_FAMILY_INFO {
 public:
  explicit NPCF_FAMILY_INFO(DWORD family_type = 0, DWORD data_width = 0);
  virtual ~NPCF_FAMILY_INFO();

  NPCF_FAMILY_TYPE get_family_type() const { return static_cast<NPCF_FAMILY_TYPE>(m_type); }
  // Configuration data width in bits.
  DWORD get_data_width() const { return m_data_width; }
  // Block descriptors in bitstream order.
  std::vector<NPCF_BLOCK_INFO*>* get_block_list() const { return m_blocks.get(); }

  void set_family_type(DWORD type) { m_type = type; }
  void set_data_width(DWORD width) { m_data_width = width; }
  NPCF_LIST<NPCF_BLOCK_INFO>& edit_block_list() { return m_blocks; }
  NPCF_BLOCK_INFO* add_block(DWORD block_type);

 private:
  DWORD m_type;
  DWORD m_data_width;
  NPCF_LIST<NPCF_BLOCK_INFO> m_blocks;
};

// A device parameter: data slots of one type, for the first block of a type.
class NPCF_PARAMETER {
 public:
  explicit NPCF_PARAMETER(DWORD block_type = 0, DWORD param_type = 0, DWORD size = 0);
  // Data at offsets 0..n-1 and size n.
  NPCF_PARAMETER(DWORD block_type, DWORD param_type, const std::vector<DWORD>& values);
  virtual ~NPCF_PARAMETER();

  NPCF_BLOCK_TYPE get_block_type() const { return static_cast<NPCF_BLOCK_TYPE>(m_block_type); }
  NPCF_PARAMETER_TYPE get_param_type() const {
    return static_cast<NPCF_PARAMETER_TYPE>(m_param_type);
  }
  // Number of data slots; may exceed the number of data.
  DWORD get_size() const { return m_size; }
  // May be null.
  std::vector<NPCF_CONST_DATA*>* get_data_list() const { return m_data.get(); }

  void set_block_type(DWORD type) { m_block_type = type; }
  void set_param_type(DWORD type) { m_param_type = type; }
  void set_size(DWORD size) { m_size = size; }
  NPCF_LIST<NPCF_CONST_DATA>& edit_data_list() { return m_data; }
  // Appends a datum; the size is left as it is.
  NPCF_CONST_DATA* add_datum(DWORD offset, DWORD value, std::string name = std::string());

 private:
  DWORD m_block_type;
  DWORD m_param_type;
  DWORD m_size;
  NPCF_LIST<NPCF_CONST_DATA> m_data;
};

// A device argument: a table of rows of `width` values, of 32-bit or 8-bit
// elements. Both row views are built here once; their addresses never change.
class NPCF_ARG {
 public:
  enum ELEMENT : BYTE { U32 = 0, U8 = 1 };

  // `values` holds the rows one after the other; its size must be a multiple
  // of `width` (width 0 needs no values). U8 tables keep the low byte.
  NPCF_ARG(DWORD block_type, DWORD arg_type, DWORD width, std::vector<DWORD> values,
           ELEMENT element = U32);
  NPCF_ARG(const NPCF_ARG&) = delete;
  NPCF_ARG& operator=(const NPCF_ARG&) = delete;
  virtual ~NPCF_ARG();

  NPCF_BLOCK_TYPE get_block_type() const { return static_cast<NPCF_BLOCK_TYPE>(m_block_type); }
  NPCF_ARGUMENT_TYPE get_arg_type() const { return static_cast<NPCF_ARGUMENT_TYPE>(m_arg_type); }
  DWORD get_width() const { return m_width; }
  DWORD get_row_count() const { return static_cast<DWORD>(m_u32_rows.size()); }
  ELEMENT get_element() const { return m_element; }
  // The values, row after row (U8 tables widened).
  const std::vector<DWORD>& get_values() const { return m_u32; }
  // One pointer per row; read them through NPCF_MANAGER.
  const std::vector<const DWORD*>& u32_rows() const { return m_u32_rows; }
  const std::vector<const BYTE*>& u8_rows() const { return m_u8_rows; }

 private:
  DWORD m_block_type;
  DWORD m_arg_type;
  DWORD m_width;
  ELEMENT m_element;
  std::vector<DWORD> m_u32;
  std::vector<BYTE> m_u8;
  std::vector<const DWORD*> m_u32_rows;
  std::vector<const BYTE*> m_u8_rows;
};

// One source item of an S4 bit: SOF frame, SOF bit, flag and value.
class S4_SI {
 public:
  explicit S4_SI(DWORD frame = 0, DWORD bit = 0, bool flag = false, BYTE value = 0);
  BYTE get_data(DWORD& frame, DWORD& bit, bool& flag) const;

 private:
  DWORD m_frame;
  DWORD m_bit;
  bool m_flag;
  BYTE m_value;
};

// One S4 bit (its SOF bit number) with its source items.
class S4_SII_BIT {
 public:
  explicit S4_SII_BIT(DWORD bit = 0);
  ~S4_SII_BIT();
  S4_SII_BIT(const S4_SII_BIT&) = delete;
  S4_SII_BIT& operator=(const S4_SII_BIT&) = delete;

  const std::vector<S4_SI*>* get_data(DWORD& bit) const;
  S4_SI* add_source(DWORD frame, DWORD bit, bool flag, BYTE value);

 private:
  DWORD m_bit;
  std::vector<S4_SI*> m_sources;
};

// The S4 bits of one SOF frame: a list of bit lists (one per DRA in the JX
// flow; the other flows read the first). The outer list and inner lists may be null.
class S4_SII {
 public:
  S4_SII();
  ~S4_SII();
  S4_SII(const S4_SII&) = delete;
  S4_SII& operator=(const S4_SII&) = delete;

  std::vector<std::vector<S4_SII_BIT*>*>* get_data_list() const { return m_lists.get(); }

  // Creates the outer list (empty) when absent.
  std::vector<std::vector<S4_SII_BIT*>*>& ensure_lists();
  // Appends an empty bit list (or a null entry) and returns its index.
  DWORD add_list(bool is_null = false);
  // Appends a bit to list `list` (which must exist and not be null).
  S4_SII_BIT* add_bit(DWORD list, DWORD bit);
  // Drops every list, leaving a null outer list.
  void clear_lists();

 private:
  std::unique_ptr<std::vector<std::vector<S4_SII_BIT*>*>> m_lists;
};

// The device section of a device file.
class NPCF_DEVICE_INFO {
 public:
  explicit NPCF_DEVICE_INFO(DWORD device_type = 0, DWORD stamp0 = 0, DWORD stamp1 = 0);
  ~NPCF_DEVICE_INFO();
  NPCF_DEVICE_INFO(const NPCF_DEVICE_INFO&) = delete;
  NPCF_DEVICE_INFO& operator=(const NPCF_DEVICE_INFO&) = delete;

  // The two stamp words that remapped user data must start with.
  const DWORD* get_stamp() const { return m_stamp; }
  void set_stamp(DWORD stamp0, DWORD stamp1) {
    m_stamp[0] = stamp0;
    m_stamp[1] = stamp1;
  }

  NPCF_DEVICE_TYPE get_device_type() const { return static_cast<NPCF_DEVICE_TYPE>(m_type); }
  void set_device_type(DWORD type) { m_type = type; }
  // The device type the loading generator was given (written by the module).
  DWORD get_caller_device_type() const { return m_caller_type; }
  void set_caller_device_type(DWORD type) { m_caller_type = type; }

  std::vector<NPCF_PARAMETER*>* get_parameter_list() const { return m_params.get(); }
  std::vector<NPCF_ARG*>* get_arg_list() const { return m_args.get(); }
  // Device option-bit values.
  std::vector<NPCF_OB_DATA*>* get_ob_list() const { return m_obs.get(); }
  NPCF_LIST<NPCF_PARAMETER>& edit_parameter_list() { return m_params; }
  NPCF_LIST<NPCF_ARG>& edit_arg_list() { return m_args; }
  NPCF_LIST<NPCF_OB_DATA>& edit_ob_list() { return m_obs; }
  NPCF_PARAMETER* add_parameter(DWORD block_type, DWORD param_type,
                                const std::vector<DWORD>& values);
  NPCF_ARG* add_arg(DWORD block_type, DWORD arg_type, DWORD width, std::vector<DWORD> values,
                    NPCF_ARG::ELEMENT element = NPCF_ARG::U32);

  // The own S4 list of `kind` (entries per SOF frame, may be null); null when
  // there is none. Never the borrowed list.
  std::vector<S4_SII*>* get_s4_s2_list(DWORD kind) const;
  // The kinds that have an own list, ascending.
  std::vector<DWORD> get_s4_kinds() const;
  // The companion value of the own list of `kind` (0 without one).
  DWORD get_s4_value(DWORD kind = 1) const;
  // Replaces the own list of `kind` by `frames` null entries with companion
  // `value`, and returns it.
  std::vector<S4_SII*>& make_s4_list(DWORD kind, DWORD frames, DWORD value = 0);
  // Sets entry `frame` of the own list of `kind` (made by make_s4_list).
  S4_SII* set_s4_entry(DWORD kind, DWORD frame, std::unique_ptr<S4_SII> entry);
  // The own list of `kind`, created as absent (null) when unknown.
  NPCF_LIST<S4_SII>& edit_s4_list(DWORD kind);
  void set_s4_value(DWORD kind, DWORD value);

  // Borrows another section's list: never freed or read by this section's
  // destructor, since its owner may be deleted first.
  void set_fake_s4(std::vector<S4_SII*>* list, DWORD value) {
    m_fake_s4 = list;
    m_fake_s4_value = value;
  }
  std::vector<S4_SII*>* get_fake_s4_list() const { return m_fake_s4; }
  DWORD get_fake_s4_value() const { return m_fake_s4_value; }

  void get_simplified_lutram(std::vector<DWORD>& columns, std::vector<DWORD>& rows) const;
  void set_simplified_lutram(std::vector<DWORD> columns, std::vector<DWORD> rows);

 private:
  struct S4_OWN {
    NPCF_LIST<S4_SII> list;
    DWORD value = 0;
  };

  DWORD m_stamp[2];  // first, as the stamp words lead the section
  DWORD m_type;
  DWORD m_caller_type = 0;
  NPCF_LIST<NPCF_PARAMETER> m_params;
  NPCF_LIST<NPCF_ARG> m_args;
  NPCF_LIST<NPCF_OB_DATA> m_obs;
  std::map<DWORD, std::unique_ptr<S4_OWN>> m_s4;
  std::vector<S4_SII*>* m_fake_s4 = nullptr;  // borrowed
  DWORD m_fake_s4_value = 0;
  std::vector<DWORD> m_lutram_columns;
  std::vector<DWORD> m_lutram_rows;
};

// One loaded file: a family section or a device section.
class NPCF_INFO {
 public:
  NPCF_INFO();
  virtual ~NPCF_INFO();
  NPCF_INFO(const NPCF_INFO&) = delete;
  NPCF_INFO& operator=(const NPCF_INFO&) = delete;

  // Null in a device file.
  NPCF_FAMILY_INFO* get_family_info() const { return m_family.get(); }
  // Null in a family file.
  NPCF_DEVICE_INFO* get_device_info() const { return m_device.get(); }

  NPCF_FAMILY_INFO* set_family_info(std::unique_ptr<NPCF_FAMILY_INFO> family);
  NPCF_DEVICE_INFO* set_device_info(std::unique_ptr<NPCF_DEVICE_INFO> device);
  NPCF_FAMILY_INFO* make_family_info(DWORD family_type, DWORD data_width);
  NPCF_DEVICE_INFO* make_device_info(DWORD device_type, DWORD stamp0 = 0, DWORD stamp1 = 0);

 private:
  std::unique_ptr<NPCF_FAMILY_INFO> m_family;
  std::unique_ptr<NPCF_DEVICE_INFO> m_device;
};
