// The block interface every host, generator, group and frame manager uses,
// and the base class that gives each of its operations a neutral body.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "npcf.h"
#include "tavex_types.h"
#include "tavex_util.h"

// Only pointers to TAVEX_GEN appear here; tavex_block.cpp includes the full class to call
// config_width.
class TAVEX_GEN;
namespace PB {
// Taken only by pointer in set_programming_seq_vdata, so a declaration suffices.
class BLOCKS_PROGRAMMING_SEQUENCE;
}

// Covers all three block kinds at once; most operations mean something for
// one kind only. Slot order is part of the host interface.
class TAVEX_API TAVEX_IBLOCK {
 public:
  TAVEX_IBLOCK() = default;
  // Copying stays allowed at the interface, but TAVEX_BLOCK deletes it, so no kind deriving from
  // that base can be copied.
  TAVEX_IBLOCK(const TAVEX_IBLOCK&) = default;
  TAVEX_IBLOCK& operator=(const TAVEX_IBLOCK&) = default;
  // Virtual so that the generator, which holds and deletes its blocks as TAVEX_IBLOCK pointers,
  // runs each kind's own destructor.
  virtual ~TAVEX_IBLOCK();

  virtual DWORD write_dyn_value(const std::string& dyn, const BYTE* src, DWORD first_bit,
                                DWORD bit_count, BYTE* dest) = 0;
  virtual DWORD read_dyn_value(const std::string& dyn, BYTE* dst, DWORD first_bit,
                               DWORD bit_count) = 0;
  virtual DWORD get_dyn_value_size(const std::string& dyn) = 0;
  virtual TAVEX_ERROR_CODE write_option_bits(const std::string& option, const std::string& dyn,
                                             BYTE* value, DWORD bits, BYTE* dest) = 0;
  virtual DWORD read_option_bits(const std::string& option, const std::string& dyn, BYTE* dst,
                                 DWORD bits) = 0;
  virtual DWORD get_option_size(const std::string& option, const std::string& dyn) = 0;
  virtual void set_option_shadow_mask(const std::string& dyn, const BYTE* mask, DWORD bit_size) = 0;
  virtual void get_option_info(const std::string& option, const std::string& dyn, DWORD& index,
                               DWORD& second, DWORD& size) = 0;
  virtual void set_data(TAVEX_BLOCK_DATA_TYPE type, BYTE* data, DWORD bits, BYTE* second) = 0;
  virtual void set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE* seq) = 0;
  virtual void set_data_from_file(TAVEX_BLOCK_DATA_TYPE type, const std::string& path) = 0;
  virtual void set_custom_frame_sizes(DWORD* sizes, DWORD count) = 0;
  virtual void set_custom_interframe_delay(DWORD delay) = 0;
  // The base answers 0 for both frame counts, so a loop over the frames of a kind without frames
  // runs zero times.
  virtual DWORD get_number_of_frames() = 0;
  virtual DWORD get_number_of_potential_frames() = 0;
  virtual DWORD get_frame_size(DWORD index) = 0;
  virtual DWORD get_frame_data(DWORD index, BYTE* dst) = 0;
  virtual BYTE* get_frame_data_ptr(DWORD index) = 0;
  virtual bool get_frame_single_byte(DWORD index, DWORD pos, BYTE& out) = 0;
  virtual bool update_frame_data(DWORD index, DWORD pos, BYTE value) = 0;
  virtual void set_user_value(DWORD value) = 0;
  virtual DWORD get_block_size() = 0;
  virtual void read_block_data(BYTE* dst) = 0;
  virtual NPCF_FRAME_TYPE frame_type() = 0;
  virtual unsigned int block_type() = 0;
  // With two overloads, a call passing a literal 0 as the second argument resolves to the DWORD
  // one: int to DWORD is a standard conversion, while reaching std::string needs a user-defined
  // one.
  virtual DWORD get_param_value(const std::string& param, std::string datum) = 0;
  virtual DWORD get_param_value(const std::string& param, DWORD index) = 0;
  virtual DWORD get_param_size(const std::string& param) = 0;
  virtual DWORD get_arg_value(const std::string& arg, DWORD row, DWORD column) = 0;
  virtual DWORD get_arg_size(const std::string& arg) = 0;
  virtual DWORD get_arg_width(const std::string& arg) = 0;
  virtual void clean_up() = 0;
  virtual void crc_update() = 0;
  virtual void set_random_filler(WORD filler) = 0;
  // This is the only slot TAVEX_BLOCK leaves pure, so that class stays abstract and each concrete
  // kind must write its own dump.
  virtual void dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) = 0;
  virtual bool process(bool defer_2d) = 0;
  virtual DWORD get_user_data_lfsr(DWORD a, DWORD b, uint64_t seed, DWORD c) = 0;
};

// Fields shared by the settings, data and array blocks; every slot but dump
// has a body that does nothing useful, so each kind overrides only its own.
class TAVEX_API TAVEX_BLOCK : public TAVEX_IBLOCK {
 public:
  // Leaves m_gen null, so config_width_or_default falls back to 32 and gen() returns null until a
  // derived kind sets m_gen.
  TAVEX_BLOCK() = default;
  ~TAVEX_BLOCK() override;

  // m_data uniquely owns the settings image, so copying is deleted and two blocks can never share
  // the image or free it twice.
  TAVEX_BLOCK(const TAVEX_BLOCK&) = delete;
  TAVEX_BLOCK& operator=(const TAVEX_BLOCK&) = delete;

  DWORD write_dyn_value(const std::string& dyn, const BYTE* src, DWORD first_bit, DWORD bit_count,
                        BYTE* dest) override;
  DWORD read_dyn_value(const std::string& dyn, BYTE* dst, DWORD first_bit,
                       DWORD bit_count) override;
  DWORD get_dyn_value_size(const std::string& dyn) override;
  TAVEX_ERROR_CODE write_option_bits(const std::string& option, const std::string& dyn, BYTE* value,
                                     DWORD bits, BYTE* dest) override;
  DWORD read_option_bits(const std::string& option, const std::string& dyn, BYTE* dst,
                         DWORD bits) override;
  DWORD get_option_size(const std::string& option, const std::string& dyn) override;
  void set_option_shadow_mask(const std::string& dyn, const BYTE* mask, DWORD bit_size) override;
  void get_option_info(const std::string& option, const std::string& dyn, DWORD& index,
                       DWORD& second, DWORD& size) override;
  void set_data(TAVEX_BLOCK_DATA_TYPE type, BYTE* data, DWORD bits, BYTE* second) override;
  void set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE* seq) override;
  void set_data_from_file(TAVEX_BLOCK_DATA_TYPE type, const std::string& path) override;
  void set_custom_frame_sizes(DWORD* sizes, DWORD count) override;
  void set_custom_interframe_delay(DWORD delay) override;
  DWORD get_number_of_frames() override;
  DWORD get_number_of_potential_frames() override;
  DWORD get_frame_size(DWORD index) override;
  DWORD get_frame_data(DWORD index, BYTE* dst) override;
  BYTE* get_frame_data_ptr(DWORD index) override;
  bool get_frame_single_byte(DWORD index, DWORD pos, BYTE& out) override;
  bool update_frame_data(DWORD index, DWORD pos, BYTE value) override;
  void set_user_value(DWORD value) override;
  DWORD get_block_size() override;
  void read_block_data(BYTE* dst) override;
  NPCF_FRAME_TYPE frame_type() override;
  unsigned int block_type() override;
  DWORD get_param_value(const std::string& param, std::string datum) override;
  DWORD get_param_value(const std::string& param, DWORD index) override;
  DWORD get_param_size(const std::string& param) override;
  DWORD get_arg_value(const std::string& arg, DWORD row, DWORD column) override;
  DWORD get_arg_size(const std::string& arg) override;
  DWORD get_arg_width(const std::string& arg) override;
  void clean_up() override;
  void crc_update() override;
  void set_random_filler(WORD filler) override;
  bool process(bool defer_2d) override;
  DWORD get_user_data_lfsr(DWORD a, DWORD b, uint64_t seed, DWORD c) override;

  // These four hooks are not in TAVEX_IBLOCK, so calling them needs a TAVEX_BLOCK pointer; each
  // base body does nothing.
  virtual void reset_process();
  virtual void register_2d_engine();
  virtual void do_post_processing();
  virtual void update_links();

  // The owning generator's configuration width in bits, 32 without one.
  DWORD config_width_or_default() const;
  // May be null; check it before dereferencing.
  TAVEX_GEN* gen() const { return m_gen; }
  bool get_skip() const { return m_skip; }
  // Only stores the flag; nothing in TAVEX_BLOCK reads it.
  void set_skip(bool skip) { m_skip = skip; }
  DWORD get_user_value() const { return m_user_value; }
  WORD get_random_filler() const { return m_random_filler; }

 protected:
  // unique_ptr<BYTE[]> carries no size, so m_block_length is the only record of how many bytes
  // m_data holds and must be kept in step with it.
  std::unique_ptr<BYTE[]> m_data;  // settings-block image; null in the other kinds
  DWORD m_block_length = 0;        // image length in bytes
  // Stored as a DWORD, but the base block_type() returns 0 rather than this field.
  DWORD m_block_type = 0;          // NPCF_BLOCK_TYPE
  // Written by set_user_value and read back by get_user_value; the base attaches no meaning to it.
  DWORD m_user_value = 0;
  TAVEX_GEN* m_gen = nullptr;  // null for a block made without a generator
  bool m_skip = false;
  // A 16-bit value stored by set_random_filler; the base never uses it itself.
  WORD m_random_filler = 0;
};
