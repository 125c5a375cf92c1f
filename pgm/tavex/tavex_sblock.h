// Settings block: a fixed-length image of configuration words made of
// constants and dynamic values (named bit fields) with their options.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "npcf.h"
#include "tavex_block.h"

class TAVEX_API TAVEX_SBLOCK : public TAVEX_BLOCK {
 public:
  TAVEX_SBLOCK(unsigned int block_type, bool crc, unsigned int length_words, bool init_one,
               TAVEX_GEN* gen);
  TAVEX_SBLOCK();
  ~TAVEX_SBLOCK() override;

  bool get_crc() const { return m_crc; }
  void set_crc(bool crc) { m_crc = crc; }
  bool get_init_one() const { return m_init_one; }
  DWORD get_length() const { return m_length_words; }
  DWORD get_crc_word() const { return m_crc_word; }

  // The lists are the device data's objects, shared, never owned.
  std::vector<NPCF_CONST_DATA*> get_const_values() const { return m_const_values; }
  void set_const_values(std::vector<NPCF_CONST_DATA*> values);
  std::vector<NPCF_DYN_DATA*> get_dyn_values() const { return m_dyn_values; }
  void set_dyn_values(std::vector<NPCF_DYN_DATA*> values);

  // First dynamic value (in list order) whose type name is exactly `dyn`.
  NPCF_DYN_DATA* get_dyn_data_by_name(const std::string& dyn) const;
  // First option named `option` of the dynamic value named `dyn`.
  NPCF_OB_DATA* get_ob_data_by_name(const std::string& option, const std::string& dyn) const;
  // The little-endian word at byte offset * 4 of the image.
  DWORD get_dword_data(DWORD offset) const;

  // An option's size as first read from this block; later calls return the
  // same value. The header-field writers take their field widths from here.
  DWORD cached_option_size(const std::string& option, const std::string& dyn);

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
  DWORD get_block_size() override;
  void read_block_data(BYTE* dst) override;
  unsigned int block_type() override;
  void clean_up() override;
  void crc_update() override;
  void dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) override;
  bool process(bool defer_2d) override;
  void reset_process() override;
  void register_2d_engine() override;
  void update_links() override;

 private:
  // A shadow mask, copied with its own size.
  struct SHADOW_MASK {
    std::vector<BYTE> bytes;
    DWORD bit_size = 0;
  };
  // The first link option of a dynamic value.
  struct LINK_RECORD {
    DWORD link = 0;       // bits 0-7: first linked block (1-based); 16-31: further blocks
    DWORD bit_index = 0;  // the option's place in its dynamic value
    DWORD bit_count = 0;  // bits of the option's default
  };
  enum class DIRECTION { WRITE, READ };

  void calculate_and_write_crc();
  void process_shadow_masks();
  bool process_constants();
  void process_dyn();
  // Moves bits between a caller's buffer and value bits first_bit.. of `dyn`
  // laid out like the image in `image`.
  DWORD transfer_dyn_bits(const NPCF_DYN_DATA* dyn, DIRECTION dir, BYTE* image, const BYTE* src,
                          BYTE* dst, DWORD first_bit, DWORD bit_count) const;
  DWORD config_bytes() const;

  bool m_crc = false;
  bool m_init_one = false;
  std::vector<NPCF_CONST_DATA*> m_const_values;
  std::vector<NPCF_DYN_DATA*> m_dyn_values;
  std::map<NPCF_DYN_DATA*, SHADOW_MASK> m_shadow_masks;
  std::map<NPCF_OB_DATA*, bool> m_masked_options;
  std::map<NPCF_DYN_DATA*, LINK_RECORD> m_links;
  DWORD m_crc_word = 0;   // CRC-16 in the high half, the filler word in the low half
  DWORD m_mask_bits = 0;  // bit size given with the last shadow mask
  DWORD m_length_words = 0;
  std::map<std::pair<std::string, std::string>, DWORD> m_option_size_cache;
};
