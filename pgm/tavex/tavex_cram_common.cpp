/*
 * Fills the CRAM conversion record from a block's configuration parameters and arguments and from
 * the device data, then binds the frame opcodes and the user image to it. set_cram_image checks
 * the image size against the frame counts fill_cram_member stored, so it must run after that fill.
 * The free helpers turn remap lists into SOF terms, spread the image into one array per SOF frame,
 * and append header and trailer segments to frames. TAVEX_CRAM_MGR_BASE ties the record to a block
 * and drives process through the flow's prepare and partial_process. TAVEX_BIT_GATHER prepares a
 * frame bit map once, then applies it per frame by copying runs or scattering set bits.
 */
#include "tavex_cram_common.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"
#include "tavex_mgr_param.h"

namespace {

// The standard library's text for an index past the end of a list.
[[noreturn]] void out_of_range() { TAVEX_FATAL("invalid vector subscript"); }

// Reads only value 0 of the parameter. When the parameter is absent it returns false and leaves
// `field` untouched, so the record's default stays in place.
bool param_flag(const TAVEX_BLOCK_CONFIG* config, NPCF_PARAMETER_TYPE type, bool& field) {
  if (config->get_param(type) == nullptr) return false;
  field = config->get_param_value(type, 0) != 0;
  return true;
}

// Same as param_flag but keeps the whole word; callers such as the fake error-detection count use
// the return value to tell "absent" from "present".
bool param_word(const TAVEX_BLOCK_CONFIG* config, NPCF_PARAMETER_TYPE type, DWORD& field) {
  if (config->get_param(type) == nullptr) return false;
  field = config->get_param_value(type, 0);
  return true;
}

// Copies the values of a parameter into `out`; returns their count.
DWORD param_array(const TAVEX_BLOCK_CONFIG* config, NPCF_PARAMETER_TYPE type,
                  std::vector<DWORD>& out) {
  // The vector is replaced outright, so any earlier contents are dropped; the count is narrowed to
  // DWORD for the record's count fields.
  out = config->param_value_list(type);
  return static_cast<DWORD>(out.size());
}

// At least the two stamp words plus one frame/bit pair, whole pairs only, and the first two words
// must equal the stamp.
bool remap_list_is_well_formed(const DWORD stamp[2], const std::vector<DWORD>& list) {
  return list.size() >= 4 && list.size() % 2 == 0 && list[0] == stamp[0] && list[1] == stamp[1];
}

// Each pair is checked against the limits and mapped through frame_map and bit_map. For example,
// if the pair is (5, 3), frame_map[5] is 2 and bit_map[3] is 17, the output is {stamp0, stamp1, 2,
// 17}.
std::vector<DWORD> build_sof_remap_list(const DWORD stamp[2], const DWORD* frame_map,
                                        const DWORD* bit_map, DWORD frame_limit, DWORD bit_limit,
                                        const std::vector<DWORD>& list, bool skip_edcrc) {
  std::vector<DWORD> out;
  // A malformed list returns empty before the maps are touched, so a null map is only fatal once a
  // pair is actually processed.
  if (!remap_list_is_well_formed(stamp, list)) return out;
  for (size_t i = 2; i < list.size(); i += 2) {
    const DWORD frame = list[i];
    const DWORD bit = list[i + 1];
    // Any out-of-range pair throws away every pair kept so far, not just itself.
    if (frame >= frame_limit || bit >= bit_limit) return {};
    TAVEX_CHECK(frame_map != nullptr && bit_map != nullptr, "frame_map != NULL && bit_map != NULL");
    const DWORD sof_bit = bit_map[bit];
    if (sof_bit == SOF_TO_RBF_SKIP_CONV_PB3) continue;
    if (skip_edcrc && sof_bit == SOF_TO_RBF_SKIP_CONV_EDCRC) continue;
    // The stamp is written only when the first pair survives, so a list whose pairs are all
    // skipped gives an empty result rather than a bare stamp.
    if (out.empty()) out.assign(stamp, stamp + 2);
    out.push_back(frame_map[frame]);
    out.push_back(sof_bit);
  }
  return out;
}

}  // namespace

// Steps run in order because later checks read widths set earlier: step 15 compares against the
// bs_frame_bits set in steps 5 and 6. If neither bit map exists, that field still holds
// TAVEX_INVALID_DWORD.
void fill_cram_member(TAVEX_CRAM_MEMBER& m, NPCF_DEVICE_INFO* device, TAVEX_DBLOCK* block,
                      TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(config != nullptr, "config != NULL");
  TAVEX_CHECK(device != nullptr, "device_pcf != NULL");
  DWORD arg_width = 0;
  std::vector<const DWORD*> uint_arg_list;
  std::vector<const BYTE*> byte_arg_list;
  // Each call overwrites arg_width and the list, so every check has to read them before the next
  // argument is read.
  auto read_u32 = [&](NPCF_ARG* arg) {
    uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
  };
  auto read_u8 = [&](NPCF_ARG* arg) {
    byte_arg_list = NPCF_MANAGER::get_byte_arg_list(arg, arg_width);
  };

  // 1. The three parameters every flow has.
  m.algo = config->get_param_value(NPCF_PARAMETER_CRAM_ALGO, 0);
  m.image_frame_count = config->get_param_value(NPCF_PARAMETER_CRAM_FRAME_COUNT, 0);
  m.image_frame_bits = config->get_param_value(NPCF_PARAMETER_CRAM_BIT_COUNT, 0);
  TAVEX_ASSERT(m.image_frame_count > 0);
  TAVEX_ASSERT(m.image_frame_bits > 0);

  // 2. Bitstream frames leave out the spare rows.
  m.bs_frame_count = m.image_frame_count;
  // For example, 100 image frames with 4 spare rows give 96 bitstream frames; the check below
  // keeps the subtraction from wrapping.
  if (NPCF_ARG* spare = config->get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS)) {
    const DWORD spare_rows = NPCF_MANAGER::get_total_spare_rows(spare);
    TAVEX_CHECK(spare_rows <= m.image_frame_count, "spare_rows <= m.image_frame_count");
    m.bs_frame_count = m.image_frame_count - spare_rows;
  }

  // 3-4. Frame maps, both required.
  NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP);
  TAVEX_CHECK(arg != nullptr, "arg != NULL");
  read_u32(arg);
  TAVEX_CHECK(arg_width == m.image_frame_count && uint_arg_list.size() == 1,
              "arg_width == m.image_frame_count && uint_arg_list.size() == 1");
  // Only row 0 of the argument is kept, as a pointer into the device data; the record does not
  // copy it.
  m.sof_frame_to_bs_frame_map = uint_arg_list[0];
  TAVEX_CHECK(m.sof_frame_to_bs_frame_map != nullptr, "m.sof_frame_to_bs_frame_map != NULL");

  arg = config->get_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP);
  TAVEX_CHECK(arg != nullptr, "arg != NULL");
  read_u32(arg);
  TAVEX_CHECK(arg_width == m.bs_frame_count && uint_arg_list.size() == 1,
              "arg_width == m.bs_frame_count && uint_arg_list.size() == 1");
  m.bs_frame_to_sof_frame_map = uint_arg_list[0];
  TAVEX_CHECK(m.bs_frame_to_sof_frame_map != nullptr, "m.bs_frame_to_sof_frame_map != NULL");

  // 5. Bit maps; the RBF-to-SOF map comes only with its partner.
  if ((arg = config->get_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(arg_width == m.image_frame_bits && uint_arg_list.size() == 1,
                "arg_width == m.image_frame_bits && uint_arg_list.size() == 1");
    m.sof_to_rbf_map = uint_arg_list[0];
    m.sof_to_rbf_map_width = arg_width;
    // The RBF-to-SOF width is taken as the bitstream frame bits without comparing it to anything,
    // because it defines that count.
    arg = config->get_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP);
    TAVEX_CHECK(arg != nullptr, "arg != NULL");
    read_u32(arg);
    m.bs_frame_bits = arg_width;
    TAVEX_CHECK(uint_arg_list.size() == 1, "uint_arg_list.size() == 1");
    m.rbf_to_sof_map = uint_arg_list[0];
    m.rbf_to_sof_map_width = arg_width;
  } else {
    TAVEX_CHECK(config->get_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP) == nullptr,
                "config->get_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP) == NULL");
  }

  // 6. The alternative bit maps; their width replaces the bitstream frame bits.
  if ((arg = config->get_arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(arg_width == m.image_frame_bits && uint_arg_list.size() == 1,
                "arg_width == m.image_frame_bits && uint_arg_list.size() == 1");
    m.sof_to_rbf_map_rev32 = uint_arg_list[0];
    m.sof_to_rbf_map_rev32_width = arg_width;
    arg = config->get_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32);
    TAVEX_CHECK(arg != nullptr, "arg != NULL");
    read_u32(arg);
    // This overwrites any bs_frame_bits set in step 5, so when both map pairs are present the
    // rev32 width wins.
    m.bs_frame_bits = arg_width;
    TAVEX_CHECK(uint_arg_list.size() == 1, "uint_arg_list.size() == 1");
    m.rbf_to_sof_map_rev32 = uint_arg_list[0];
    m.rbf_to_sof_map_rev32_width = arg_width;
  }

  // 7. S4 bit maps, again as a pair.
  if ((arg = config->get_arg(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP)) != nullptr) {
    read_u32(arg);
    m.image_s4_frame_bits = arg_width;
    // Only emptiness is checked here, so a list with several rows is accepted and row 0 is taken.
    if (uint_arg_list.empty()) out_of_range();
    m.s4_sof_to_rbf_map = uint_arg_list[0];
    arg = config->get_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP);
    TAVEX_CHECK(arg != nullptr, "arg != NULL");
    read_u32(arg);
    m.bs_s4_frame_bits = arg_width;
    TAVEX_CHECK(uint_arg_list.size() == 1, "uint_arg_list.size() == 1");
    m.s4_rbf_to_sof_map = uint_arg_list[0];
  } else {
    TAVEX_CHECK(config->get_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP) == nullptr,
                "config->get_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP) == NULL");
  }

  // 8-9. S4 group table and sector S4 values.
  if ((arg = config->get_arg(NPCF_ARGUMENT_S4_4BIT_MASK)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(uint_arg_list.size() == 1, "uint_arg_list.size() == 1");
    m.s4_4bit_mask_count = arg_width;
    m.s4_4bit_mask = uint_arg_list[0];
  }
  if ((arg = config->get_arg(NPCF_ARGUMENT_SECTOR_S4_FS)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(uint_arg_list.size() == 1, "uint_arg_list.size() == 1");
    m.sector_s4_fs_count = arg_width;
    m.sector_s4_fs = uint_arg_list[0];
  }

  // 10. The device's own S4 lists, else the ones it borrowed.
  std::vector<S4_SII*>* s4_list = device->get_s4_s2_list(1);
  // get_s4_s2_list is tried first and the borrowed list is used only when it returns null. If both
  // are null, s4_s2_list_count keeps TAVEX_INVALID_DWORD.
  if (s4_list == nullptr) s4_list = device->get_fake_s4_list();
  m.s4_s2_list = s4_list;
  if (s4_list != nullptr) m.s4_s2_list_count = static_cast<DWORD>(s4_list->size());

  // 11. Data-register regions and their order.
  if (config->get_param(NPCF_PARAMETER_DRAS) != nullptr) {
    // The order list is read only together with the region list, and its length must match. An
    // order list without regions is rejected in the else branch.
    m.dras_count = param_array(config, NPCF_PARAMETER_DRAS, m.dras);
    if (config->get_param(NPCF_PARAMETER_DRAS_ORDER) != nullptr) {
      const DWORD param_length = param_array(config, NPCF_PARAMETER_DRAS_ORDER, m.dras_order);
      TAVEX_ASSERT(param_length == m.dras_count);
    }
  } else {
    TAVEX_CHECK(config->get_param(NPCF_PARAMETER_DRAS_ORDER) == nullptr,
                "config->get_param(NPCF_PARAMETER_DRAS_ORDER) == NULL");
  }

  // 12-13. Per-bit and per-frame DRA information.
  if ((arg = config->get_arg(NPCF_ARGUMENT_DRA_BIT_INFO)) != nullptr) {
    read_u8(arg);
    TAVEX_CHECK(byte_arg_list.size() == 1, "byte_arg_list.size() == 1");
    m.dra_bit_info = byte_arg_list[0];
    m.dra_bits = arg_width;
  }
  if ((arg = config->get_arg(NPCF_ARGUMENT_DRA_S4_INFO)) != nullptr) {
    read_u8(arg);
    TAVEX_CHECK(byte_arg_list.size() == 1, "byte_arg_list.size() == 1");
    m.dra_s4_info = byte_arg_list[0];
    m.dra_s4_info_width = arg_width;
    // Flows 0 and 3-6 carry one info byte per frame; the others carry one bit per frame. For
    // example, 10 frames need 10 bytes in the first case and (10+7)/8 = 2 bytes otherwise.
    const bool byte_per_frame = m.algo == 0 || (m.algo >= 3 && m.algo <= 6);
    if (byte_per_frame) {
      TAVEX_CHECK(m.image_frame_count == arg_width, "m.image_frame_count == arg_width");
    } else {
      TAVEX_CHECK((uint64_t{m.image_frame_count} + 7) / 8 == arg_width,
                  "(m.image_frame_count + 7)/8 == arg_width");
    }
  }

  // 14. LUTRAM lines.
  if ((arg = config->get_arg(NPCF_ARGUMENT_LUTRAM_DATALINES)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(uint_arg_list.size() == 1, "uint_arg_list.size() == 1");
    m.lutram_datalines_count = arg_width;
    m.lutram_datalines = uint_arg_list[0];
  }
  if ((arg = config->get_arg(NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(uint_arg_list.size() == 1, "uint_arg_list.size() == 1");
    m.addrlines_per_row = arg_width;
    m.lutram_remap_addrlines = uint_arg_list[0];
  }

  // 15. Error-detection maps.
  if ((arg = config->get_arg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(arg_width == m.image_frame_bits && uint_arg_list.size() == 1,
                "arg_width == m.image_frame_bits && uint_arg_list.size() == 1");
    m.sof_to_edcrc_map = uint_arg_list[0];
  }
  if ((arg = config->get_arg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP)) != nullptr) {
    read_u32(arg);
    TAVEX_CHECK(arg_width == m.bs_frame_bits && uint_arg_list.size() == 1,
                "arg_width == m.bs_frame_bits && uint_arg_list.size() == 1");
    m.edcrc_to_sof_map = uint_arg_list[0];
  }

  // 16. Phantomless rows: information bytes, then the frame's bit map.
  if ((arg = config->get_arg(NPCF_ARGUMENT_PHANTOMLESS_MAP)) != nullptr) {
    read_u8(arg);
    // Unlike the other arguments, every row pointer is kept, not just row 0. Each row must hold 16
    // info bytes plus the frame's bits, for example 16 + (1000+7)/8 = 141 bytes for 1000 bits.
    m.phantomless_map = byte_arg_list;
    TAVEX_CHECK(
        PGM_PHANTOMLESS_INFO_REVERSED_BYTE + (uint64_t{m.image_frame_bits} + 7) / 8 == arg_width,
        "(PGM_PHANTOMLESS_INFO_REVERSED_BYTE + (m.image_frame_bits + 7)/8) == arg_width");
  }

  // 17. Flags carried for the flows that read them.
  param_flag(config, NPCF_PARAMETER_SOF_IN_FRAME_SEQ, m.sof_in_frame_seq);
  param_flag(config, NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, m.sof_filled_with_lowest_frame);
  param_flag(config, NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, m.sof_filled_with_lowest_bit);
  param_word(config, NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS, m.sof_include_edcrc_bits);
  param_word(config, NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, m.parallel_frame_size);

  // 18. Per-frame memory information.
  if ((arg = config->get_arg(NPCF_ARGUMENT_MRAM_INFO)) != nullptr) {
    read_u8(arg);
    // One bit per frame, rounded up to whole bytes, with the sum done in 64 bits so a count near
    // the DWORD limit cannot wrap.
    TAVEX_CHECK((arg_width == (uint64_t{m.image_frame_count} + 7) / 8) && byte_arg_list.size() == 1,
                "(arg_width == (m.image_frame_count + 7)/8) && byte_arg_list.size() == 1");
    m.mram_info = byte_arg_list[0];
  }
  if ((arg = config->get_arg(NPCF_ARGUMENT_LUTRAM_INFO)) != nullptr) {
    read_u8(arg);
    TAVEX_CHECK(arg_width == m.image_frame_count && byte_arg_list.size() == 1,
                "arg_width == m.image_frame_count && byte_arg_list.size() == 1");
    m.lutram_info = byte_arg_list[0];
  }

  // 19. LUTRAM geometry and the error-detection stop frame count.
  param_flag(config, NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP, m.lutram_odd_bit_flip);
  param_word(config, NPCF_PARAMETER_LUTRAM_BLOCK_COUNT, m.lutram_block_count);
  param_word(config, NPCF_PARAMETER_LUTRAM_BLOCK_BITS, m.lutram_block_bits);
  param_word(config, NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET, m.lutram_block_bits_offset);
  param_word(config, NPCF_PARAMETER_LUTRAM_ROW_SIZE, m.lutram_row_size);
  param_word(config, NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET, m.rscnt26_bit_col_offset);
  param_word(config, NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET, m.rscnt26_bit_row_offset);
  // A present parameter must be nonzero; an absent one leaves the record's default of 0.
  if (param_word(config, NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT, m.fake_edcrc_frame_count))
    TAVEX_ASSERT(m.fake_edcrc_frame_count != 0);
}

void fill_cram_opcodes(TAVEX_CRAM_MEMBER& m, TAVEX_DBLOCK* block) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // The entry index is type - NPCF_INSTRUCTION_FIRST_FRAME, so the instruction types in this range
  // must follow the TAVEX_CRAM_FRAME_OPCODE order and be no more than TAVEX_CRAM_OPCODE_COUNT in
  // number.
  for (DWORD type = NPCF_INSTRUCTION_FIRST_FRAME; type <= NPCF_INSTRUCTION_DEFAULT_S4_FRAME;
       ++type) {
    const NPCF_INSTRUCTION* instr =
        block->get_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(type));
    if (instr != nullptr)
      m.frame_header_words[type - NPCF_INSTRUCTION_FIRST_FRAME] = instr->get_opcode();
  }
}

void set_cram_image(TAVEX_CRAM_MEMBER& m, TAVEX_DBLOCK* block) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // Only 8- or 32-bit configuration words are accepted, giving 1 or 4 bytes per word.
  m.config_data_width = block->config_width_or_default();
  TAVEX_ASSERT(m.config_data_width == 8 || m.config_data_width == 32);
  m.config_data_bytes = m.config_data_width / 8;

  m.image_bits = block->get_user_data_size(TAVEX_BLOCK_DATA_CRAM);
  m.image_data = block->get_user_data(TAVEX_BLOCK_DATA_CRAM);
  TAVEX_CHECK(m.image_data != nullptr, "m.image_data != NULL");
  // The product is formed in 64 bits so a large frame count times frame bits cannot wrap and pass
  // by accident.
  TAVEX_CHECK(uint64_t{m.image_bits} == uint64_t{m.image_frame_count} * m.image_frame_bits,
              "m.image_bits == (m.image_frame_count * m.image_frame_bits)");
}

// For example, a frame that is both first and last takes index 0. A middle S4 frame takes 2 + 3 =
// 5.
DWORD select_frame_opcode(const TAVEX_CRAM_MEMBER& m, bool first, bool last, bool s4) {
  DWORD index =
      first ? TAVEX_CRAM_OPCODE_FIRST : (last ? TAVEX_CRAM_OPCODE_LAST : TAVEX_CRAM_OPCODE_DEFAULT);
  if (s4) index += TAVEX_CRAM_OPCODE_FIRST_S4;
  return m.frame_header_words[index];
}

// For example, pair 1 (first set) becomes 8 and returns true unless plain. Pair 2 becomes 4, and
// pair 3 becomes 12 and returns false.
bool s4_pair_code(BYTE& pair, bool plain) {
  const BYTE two_bits = pair;
  TAVEX_ASSERT(two_bits < 4);
  const BYTE first = two_bits & 1;
  const BYTE second = (two_bits >> 1) & 1;
  pair = static_cast<BYTE>(first * 8 + second * 4);
  return (first ^ second) != 0 && !plain;
}

// The first bit read is at `index`, which advances before each later bit. For example, value
// 0b1011 with index 1 and count 3 reads bits 1, 2 and 3 as 1, 0, 1, returns 0b101 and leaves index
// at 3.
BYTE extract_word_bits(DWORD value, DWORD& index, DWORD count) {
  TAVEX_CHECK(count > 0 && count <= 8 && index < 32 && (uint64_t{index} + count) <= 32,
              "count > 0 && count <= 8 && index < 32 && (index + count) <= 32");
  BYTE result = 0;
  for (DWORD j = 0; j < count; ++j) {
    if (j > 0) ++index;
    result |= static_cast<BYTE>(((value >> index) & 1u) << j);
  }
  return result;
}

// Going down, index 5 with count 3 reads bits 5, 4 and 3 into result bits 0, 1 and 2 and leaves
// index at 3. The caller must start at index count-1 or above.
BYTE read_image_bits(const BYTE* data, DWORD& index, DWORD count, bool up) {
  TAVEX_ASSERT(count > 0 && count <= 8);
  BYTE result = 0;
  for (DWORD j = 0; j < count; ++j) {
    if (j > 0) {
      if (up) {
        ++index;
      } else {
        TAVEX_ASSERT(index > 0);
        --index;
      }
    }
    result |= static_cast<BYTE>(((data[index / 8] >> (index % 8)) & 1u) << j);
  }
  return result;
}

std::vector<DWORD> build_rbf_remap_list(const DWORD stamp[2], const DWORD* frame_map,
                                        const DWORD* bit_map, DWORD frame_limit, DWORD bit_limit,
                                        const std::vector<DWORD>& list) {
  // RBF remaps drop bits whose map entry is the error-detection sentinel as well as the PB3 one.
  return build_sof_remap_list(stamp, frame_map, bit_map, frame_limit, bit_limit, list, true);
}

std::vector<DWORD> build_edcrc_remap_list(const DWORD stamp[2], const DWORD* frame_map,
                                          const DWORD* bit_map, DWORD frame_limit, DWORD bit_limit,
                                          const std::vector<DWORD>& list) {
  // Error-detection remaps keep error-detection sentinel bits and drop only PB3 ones.
  return build_sof_remap_list(stamp, frame_map, bit_map, frame_limit, bit_limit, list, false);
}

// For example, the pairs (4,7), (2,1) and (4,3) give [{2,1}, {4,3,7}]. Entries stay sorted by
// frame through lower_bound, and bits stay sorted within each entry.
TAVEX_REMAP_LOCATIONS build_remap_locations(const DWORD stamp[2], DWORD frame_limit,
                                            DWORD bit_limit, const std::vector<DWORD>& list) {
  TAVEX_REMAP_LOCATIONS locations;
  if (!remap_list_is_well_formed(stamp, list)) return locations;
  for (size_t i = 2; i < list.size(); i += 2) {
    const DWORD frame = list[i];
    const DWORD bit = list[i + 1];
    // As with the SOF lists, one bad pair empties the whole result.
    if (frame >= frame_limit || bit >= bit_limit) return {};
    auto entry =
        std::lower_bound(locations.begin(), locations.end(), frame,
                         [](const TAVEX_REMAP_LOCATION& loc, DWORD f) { return loc.front() < f; });
    if (entry == locations.end() || entry->front() != frame) {
      locations.insert(entry, TAVEX_REMAP_LOCATION{frame, bit});
      continue;
    }
    // The search starts past the frame number at front so that only bits are compared.
    auto place = std::lower_bound(entry->begin() + 1, entry->end(), bit);
    if (place != entry->end() && *place == bit) return {};
    entry->insert(place, bit);
  }
  return locations;
}

// For example, with frames [2,4,9] ascending and cursor 0, asking for frame 4 passes 2, matches 4
// and leaves cursor at 2. Asking next for frame 5 stops at 9, leaves cursor at 2 and returns
// empty.
std::vector<DWORD> next_remap_location(const TAVEX_REMAP_LOCATIONS& locations, DWORD frame,
                                       DWORD& cursor, bool ascending) {
  const DWORD index = cursor;
  TAVEX_ASSERT(index <= DWORD(locations.size()));
  const DWORD count = static_cast<DWORD>(locations.size());
  while (cursor < count) {
    // Descending visits count from the back, so cursor c reads entry count-1-c.
    const auto iter = locations.begin() + (ascending ? cursor : count - 1 - cursor);
    TAVEX_ASSERT((*iter).size() > 1);
    const DWORD entry_frame = iter->front();
    if (entry_frame == frame) {
      ++cursor;
      return std::vector<DWORD>(iter->begin() + 1, iter->end());
    }
    // Entries behind the visiting order are passed; one ahead ends the search.
    const bool behind = ascending ? entry_frame < frame : entry_frame > frame;
    if (!behind) break;
    ++cursor;
  }
  return {};
}

void free_cram_member_arrays(TAVEX_CRAM_MEMBER& m) {
  m.dras.clear();
  // clear alone keeps the capacity; shrink_to_fit asks for it to be released as well. Borrowed map
  // pointers are left as they are.
  m.dras.shrink_to_fit();
  m.dras_order.clear();
  m.dras_order.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// What the CRAM managers share beyond the record
// ---------------------------------------------------------------------------

TAVEX_CRAM_MGR_BASE::~TAVEX_CRAM_MGR_BASE() { free_cram_member_arrays(m_member); }

bool TAVEX_CRAM_MGR_BASE::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // Frames are cleared before prepare so the flow's set-up starts from an empty block.
  block->clear_frames();
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  prepare(block);
  DWORD first = 0;
  DWORD last = 0;
  // Fills first and last from the options, the potential frame count and the override;
  // partial_process then works only on that range.
  tavex_frame_range(*gen->get_mgr_param(), NPCF_BLOCK_CRAM, get_number_of_potential_frames(),
                    m_frame_count_override, first, last);
  return partial_process(block, config, first, last);
}

void TAVEX_CRAM_MGR_BASE::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_CRAM_MGR_BASE::get_block() { return m_block; }

void TAVEX_CRAM_MGR_BASE::set_random_filler(WORD filler) { m_filler = filler; }

void TAVEX_CRAM_MGR_BASE::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

void TAVEX_CRAM_MGR_BASE::dump_expected_data(const std::string& path) {}

NPCF_DEVICE_INFO* TAVEX_CRAM_MGR_BASE::fill_member() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");
  NPCF_DEVICE_INFO* device = device_info(m_block);
  TAVEX_CHECK(device != nullptr, "device_pcf != NULL");
  fill_cram_member(m_member, device, m_block, config);
  return device;
}

NPCF_DEVICE_INFO* TAVEX_CRAM_MGR_BASE::device_info(const TAVEX_DBLOCK* block) const {
  // The test device takes precedence; otherwise a null block, generator or info at any step yields
  // null, which fill_member rejects.
  if (m_test_device != nullptr) return m_test_device;
  const TAVEX_GEN* gen = block != nullptr ? block->gen() : nullptr;
  NPCF_INFO* info = gen != nullptr ? gen->get_device_pcf_info() : nullptr;
  return info != nullptr ? info->get_device_info() : nullptr;
}

std::vector<std::vector<BYTE>> cram_user_sof_arrays(const TAVEX_CRAM_MEMBER& m, DWORD array_bits,
                                                    const DWORD* bit_map) {
  // set_cram_image has bound an image of exactly frames x bits bits.
  TAVEX_CHECK(m.image_data != nullptr, "m_member.image_data != NULL");
  // For example, with 4 frames of 10 bits, image bit 22 is frame 2, bit 2 in frame order, or frame
  // 22%4 = 2, bit 22/4 = 5 in sequence order. When lowest frame is false, frame 2 becomes 4-1-2 =
  // 1.
  const DWORD frames = m.image_frame_count;
  const DWORD bits = m.image_frame_bits;
  std::vector<std::vector<BYTE>> arrays(frames,
                                        std::vector<BYTE>((uint64_t{array_bits} + 7) / 8, 0));
  const uint64_t image_bits = m.image_bits;
  for (uint64_t byte = 0; byte * 8 < image_bits; ++byte) {
    const BYTE v = m.image_data[byte];
    // Zero bytes are skipped whole, since each array starts at zero and only set bits need
    // placing.
    if (v == 0) continue;
    for (DWORD k = 0; k < 8; ++k) {
      const uint64_t i = byte * 8 + k;
      if (i >= image_bits || ((v >> k) & 1u) == 0) continue;
      // Frame s and bit b of image bit i.
      DWORD s = m.sof_in_frame_seq ? static_cast<DWORD>(i % frames) : static_cast<DWORD>(i / bits);
      DWORD b = m.sof_in_frame_seq ? static_cast<DWORD>(i / frames) : static_cast<DWORD>(i % bits);
      if (!m.sof_filled_with_lowest_frame) s = frames - 1 - s;
      if (!m.sof_filled_with_lowest_bit) b = bits - 1 - b;
      DWORD target = b;
      if (bit_map != nullptr) {
        target = bit_map[b];
        // The three sentinels are the highest DWORD values, so one comparison drops them all.
        if (target >= SOF_TO_RBF_INVALID) continue;  // not converted
        TAVEX_CHECK(target < array_bits, "rbf_index < m_member.bs_frame_bits");
      }
      arrays[s][target / 8] |= static_cast<BYTE>(1u << (target % 8));
    }
  }
  return arrays;
}

TAVEX_FRAME_SEGMENT* add_cram_header(TAVEX_FRAME* frame, DWORD header_words, DWORD config_bytes,
                                     DWORD word0) {
  // For example, 3 words of 4 bytes give a 12-byte header; the size is formed in 64 bits and its
  // bit count must fit a DWORD.
  const uint64_t header_bytes = uint64_t{header_words} * config_bytes;
  TAVEX_CHECK(header_bytes * 8 <= 0xFFFFFFFFu,
              "header_words * m_member.config_data_width <= 0xFFFFFFFF");
  auto* header =
      new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_HEADER, static_cast<DWORD>(header_bytes), true);
  frame->add_segment(header);
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, word0, 0);
  return header;
}

void add_cram_trailer(TAVEX_FRAME* frame, DWORD config_bytes, WORD filler, WORD crc) {
  frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_TRAILER, config_bytes, true));
  frame->write_segment_u16(TAVEX_SEGMENT_TRAILER, filler, 0);
  BYTE filler_bytes[2];
  // The CRC continues over both filler bytes in little-endian order, even when the trailer word
  // has only one byte.
  write_u16_le(filler, filler_bytes);
  crc = crc16_update(filler_bytes, 0, 16, crc);
  frame->write_segment_u16(TAVEX_SEGMENT_TRAILER, crc, 2);
}

uint64_t cram_frame_words(const TAVEX_BLOCK_CONFIG& config, const FRAME_INFO& info) {
  // The first term is widened so that the sum of the five DWORDs is formed in 64 bits. For
  // example, 100 + 2 + 3 + 1 + 0 gives 106 words.
  return uint64_t{config.get_param_value(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, 0)} +
         config.get_param_value(NPCF_PARAMETER_CRAM_RBF_PADDING, 0) + info.header_words +
         info.trailer_words + info.padding_words;
}

DWORD s4_bit_number(const S4_SII_BIT* bit, const std::vector<S4_SI*>** sources) {
  TAVEX_CHECK(bit != nullptr, "s2_bit != NULL");
  DWORD number = 0;
  // get_data fills `number` and returns the source items, which are handed out only when `sources`
  // is given.
  const std::vector<S4_SI*>* items = bit->get_data(number);
  if (sources != nullptr) *sources = items;
  return number;
}

// ---------------------------------------------------------------------------
// Bit gather
// ---------------------------------------------------------------------------

namespace {

// Runs shorter than this on average are scattered instead of copied.
constexpr uint64_t kMinMeanRun = 8;

// `count` (1-64) bits from bit `pos`, touching only the bytes that hold them.
uint64_t load_bits_le(const BYTE* p, uint64_t pos, unsigned count) {
  // For example, position 13 with count 10 starts at byte 1, offset 5, and needs (5+10+7)/8 = 2
  // bytes. Position 13 with count 64 needs 9 bytes.
  const BYTE* at = p + (pos >> 3);
  const unsigned off = pos & 7;
  const unsigned bytes = (off + count + 7) / 8;
  uint64_t v = 0;
  if (bytes >= 8) {
    std::memcpy(&v, at, 8);
    // The eight bytes are loaded so that byte 0 is the lowest, matching the loop below.
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  } else {
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t{at[i]} << (8 * i);
  }
  v >>= off;
  // A ninth byte is needed only when offset plus count exceeds 64, which needs a nonzero offset,
  // so the shift 64-off stays below 64.
  if (bytes == 9) v |= uint64_t{at[8]} << (64 - off);
  return count == 64 ? v : v & ((uint64_t{1} << count) - 1);
}

}  // namespace

// The runs are counted first, so the choice of mode and the reservation of runs are known before
// any run is built.
TAVEX_BIT_GATHER::TAVEX_BIT_GATHER(const DWORD* map, DWORD frame_bits, DWORD split,
                                   uint64_t low_offset, uint64_t high_offset)
    : m_frame_bits(frame_bits),
      m_split(split),
      m_low_offset(low_offset),
      m_high_offset(high_offset) {
  // Runs first: counted, then kept when they are long enough to copy.
  uint64_t mapped = 0;
  uint64_t runs = 0;
  // Bit i extends the previous run only if both source and destination advance by one. A change of
  // offset at `split` therefore breaks a run.
  auto continues = [&](DWORD i) {
    return i > 0 && map[i - 1] != RBF_TO_SOF_SKIP_CONV_DUMMY && map[i] == map[i - 1] + 1 &&
           destination(i) == destination(i - 1) + 1;
  };
  for (DWORD i = 0; i < frame_bits; ++i) {
    if (map[i] == RBF_TO_SOF_SKIP_CONV_DUMMY) continue;
    TAVEX_CHECK(map[i] < frame_bits, "src_bit < frame_bits");
    ++mapped;
    if (!continues(i)) ++runs;
  }
  // Runs are copied when they average at least 8 bits. For example, 64 mapped bits in 4 runs are
  // copied, while 64 in 20 runs are scattered. A map of only dummies copies nothing.
  m_copy_runs = runs * kMinMeanRun <= mapped;
  if (m_copy_runs) {
    m_runs.reserve(runs);
    for (DWORD i = 0; i < frame_bits; ++i) {
      if (map[i] == RBF_TO_SOF_SKIP_CONV_DUMMY) continue;
      if (continues(i)) {
        ++m_runs.back().length;
      } else {
        m_runs.push_back(RUN{map[i], i, 1});
      }
    }
    return;
  }
  // Otherwise the frame bits of each source bit, grouped by source bit.
  // Counts, then running ends; filling back to front moves each entry down
  // to its group's start.
  m_first.assign(uint64_t{frame_bits} + 1, 0);
  for (DWORD i = 0; i < frame_bits; ++i)
    if (map[i] != RBF_TO_SOF_SKIP_CONV_DUMMY) ++m_first[map[i]];
  for (DWORD b = 1; b < frame_bits; ++b) m_first[b] += m_first[b - 1];
  m_first[frame_bits] = static_cast<DWORD>(mapped);
  m_index.resize(mapped);
  for (DWORD i = frame_bits; i-- > 0;)
    if (map[i] != RBF_TO_SOF_SKIP_CONV_DUMMY) m_index[--m_first[map[i]]] = i;
}

void TAVEX_BIT_GATHER::apply(const BYTE* src, uint64_t base, BYTE* dst) const {
  if (m_copy_runs) {
    // Each run goes to its own destination, so the low and high regions get their offsets through
    // destination().
    for (const RUN& r : m_runs)
      copy_bits64(src, base + r.src, dst, destination(r.index), r.length, true);
    return;
  }
  // The frame is read in 64-bit words, for example 64 and then 36 bits for a 100-bit frame. Only
  // set source bits cost work.
  for (uint64_t word = 0; word < m_frame_bits; word += 64) {
    const unsigned count = static_cast<unsigned>(std::min<uint64_t>(64, m_frame_bits - word));
    uint64_t bits = load_bits_le(src, base + word, count);
    while (bits != 0) {
      const DWORD s = static_cast<DWORD>(word) + static_cast<DWORD>(std::countr_zero(bits));
      // Clearing the lowest set bit moves the loop on to the next set source bit.
      bits &= bits - 1;
      for (DWORD k = m_first[s]; k < m_first[s + 1]; ++k) {
        const uint64_t d = destination(m_index[k]);
        // Bits are only ever ORed in, which is why every destination bit must start at 0.
        dst[d >> 3] |= static_cast<BYTE>(1u << (d & 7));
      }
    }
  }
}
