// The check of family files: the header and group blocks the frame
// managers take, and every settings block's options and links.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ddb_check_internal.h"
#include "npcf.h"
#include "tavex_block_group.h"
#include "tavex_eblock.h"

namespace ddb_check_internal {

// The size of option `option` of the first settings block named `header`,
// in its value of that name; 0 without one.
DWORD header_field_bits(const NPCF_FAMILY_INFO& family, const std::string& header,
                        const char* option) {
  if (family.get_block_list() == nullptr) return 0;
  for (const NPCF_BLOCK_INFO* bi : *family.get_block_list()) {
    if (bi == nullptr || name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) != header) continue;
    if (bi->get_dyn_list() == nullptr) return 0;
    for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
      if (dyn == nullptr || dyn->get_ob_list() == nullptr ||
          name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type()) != header)
        continue;
      for (const NPCF_OB_DATA* ob : *dyn->get_ob_list()) {
        if (ob != nullptr && name_of(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type()) == option)
          return ob->get_size();
      }
      return 0;
    }
    return 0;
  }
  return 0;
}

DWORD cnoc_field_bits(const NPCF_FAMILY_INFO& family, const char* option) {
  return header_field_bits(family, "CNOC_HEADER", option);
}

// A settings block's constants and option values lie inside its words, and
// a link names a block: processing writes every option's default (as wide
// as the option) and a link's value there.
void check_settings_blocks(const NPCF_FAMILY_INFO& f, DWORD width) {
  if (f.get_block_list() == nullptr) return;
  for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
    if (bi == nullptr || bi->is_static() == 0) continue;
    const std::string block = "block " + name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type());
    const uint64_t words = bi->get_length();
    if (bi->get_const_list() != nullptr) {
      for (const NPCF_CONST_DATA* c : *bi->get_const_list()) {
        if (c != nullptr && c->get_offset() >= words) {
          throw BAD_ITEM{block + ": a constant at word " + std::to_string(c->get_offset()) +
                         ", past its " + std::to_string(words) + " words"};
        }
      }
    }
    if (bi->get_dyn_list() == nullptr) continue;
    const uint64_t bits = words * 32, wb = (uint64_t{width} + 7) / 8, stride = wb * 8;
    for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
      if (dyn == nullptr || dyn->get_ob_list() == nullptr) continue;
      const std::string what =
          block + " value " + name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type());
      std::vector<DWORD> positions;
      for (DWORD m = dyn->get_word_mask(); m != 0; m &= m - 1)
        positions.push_back(std::countr_zero(m));
      for (const NPCF_OB_DATA* ob : *dyn->get_ob_list()) {
        if (ob == nullptr) continue;
        const std::string option = "option " + name_of(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type());
        if (ob->get_link() != 0 && (ob->get_link() & 0xFF) == 0) {
          throw BAD_ITEM{what + ": " + option + " links from block 0 (link " +
                         std::to_string(ob->get_link()) +
                         "; its low 8 bits count the blocks from 1)"};
        }
        DWORD length = 0;
        if (ob->get_data(length) == nullptr || length == 0 ||
            ob->get_bit_index() >= dyn->get_bit_count())
          continue;
        if (wb == 0) throw BAD_ITEM{"data_width: 0, not a width of words"};
        // The option's last bit held in the value, where the block holds it.
        const uint64_t d =
            dyn->get_start_bit() +
            std::min<uint64_t>(uint64_t{ob->get_bit_index()} + length, dyn->get_bit_count()) - 1;
        if (positions.empty())
          throw BAD_ITEM{what + ": a word mask of no bits, but " + option + " has bits"};
        uint64_t address = 0;
        if (dyn->is_column_first() != 0) {
          const uint64_t block_words = words * 4 / wb;
          if (dyn->get_base_word() >= block_words ||
              d / (block_words - dyn->get_base_word()) >= positions.size()) {
            throw BAD_ITEM{what + ": " + option + " lies past the block's " +
                           std::to_string(words) + " words"};
          }
        } else {
          address = (dyn->get_base_word() + d / positions.size()) * stride +
                    positions[d % positions.size()];
          if (address >= bits) {
            throw BAD_ITEM{what + ": " + option + " lies past the block's " +
                           std::to_string(words) + " words"};
          }
        }
      }
    }
  }
}

// A settings block of the family that a frame manager takes: there, and
// long enough for each of its values.
void need_header(const NPCF_FAMILY_INFO& f, const std::string& header, const std::string& user) {
  if (f.get_block_list() != nullptr) {
    for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
      if (bi == nullptr || bi->is_static() == 0 ||
          name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) != header)
        continue;
      if (bi->get_dyn_list() != nullptr) {
        for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
          if (dyn != nullptr && uint64_t{dyn->get_base_word()} * 32 + dyn->get_bit_count() >
                                    uint64_t{bi->get_length()} * 32) {
            throw BAD_ITEM{header + " length_words: " + std::to_string(bi->get_length()) +
                           " words, too few for its value " +
                           name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type()) + " of " +
                           std::to_string(dyn->get_bit_count()) + " bits"};
          }
        }
      }
      return;
    }
  }
  throw BAD_ITEM{header + ": missing (the frames of " + user + " carry it)"};
}

// A settings block the block groups lay their descriptors, templates and
// records out for: there, and of the size they are built for (at least
// `least` bytes when `bytes` is 0).
void need_group_block(const NPCF_FAMILY_INFO& f, const std::string& name, uint64_t bytes,
                      uint64_t least = 1) {
  if (f.get_block_list() != nullptr) {
    for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
      if (bi == nullptr || bi->is_static() == 0 ||
          name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) != name)
        continue;
      const uint64_t size = uint64_t{bi->get_length()} * 4 + (bi->has_crc() ? 4 : 0);
      if (bytes != 0 ? size != bytes : size < least) {
        throw BAD_ITEM{name + " length_words: " + std::to_string(bi->get_length()) + " words" +
                       (bi->has_crc() ? " and a CRC word" : "") + " make " + std::to_string(size) +
                       " bytes, " +
                       (bytes != 0 ? "not the " + std::to_string(bytes)
                                   : "fewer than the " + std::to_string(least)) +
                       " the block groups are laid out for"};
      }
      return;
    }
  }
  throw BAD_ITEM{name + ": missing (the block groups of the sectors carry it)"};
}

// Every field a header writer fills: a header field of no bits ends the run.
void need_fields(const NPCF_FAMILY_INFO& f, const char* header,
                 std::initializer_list<const char*> fields) {
  for (const char* field : fields) {
    if (header_field_bits(f, header, field) == 0) {
      throw BAD_ITEM{std::string(header) + " " + field +
                     ": missing or of no bits (every header of that kind fills it)"};
    }
  }
}

// What the frame managers take from a family file itself: the header blocks
// of their generator, frames that hold their headers and data, and, in the
// sectors' family, the blocks the sector-parameter records read.
void check_family(const NPCF_FAMILY_INFO& f, FAMILY_SEEN& family, const std::string& file,
                  bool arrays) {
  bool params = false, headers = arrays;
  std::vector<std::string> names;
  for (const FAMILY_BLOCK& fb : family.blocks) {
    names.push_back(name_of(NPCF_ENUM_TYPE_BLOCK, fb.type));
    params = params || fb.frame == "XR_FW_PARAMS";
    const std::string& k = fb.frame;
    if (k == "XR_CRAM" || k == "XR_ERAM" || k == "XR_BBUS" || k == "XR_REGSCAN" ||
        k == "XR_FW_PARAMS") {
      need_header(f, "CNOC_HEADER", names.back());
      need_header(f, "CNT_HEADER", names.back());
      headers = true;
    }
    if (k == "XR_BBUS") need_header(f, "BBUS_HEADER", names.back());
    if (k == "XR_ERAM") need_header(f, "ERAM_HEADER", names.back());
  }
  if (arrays) {
    // The elements' frames carry the headers of the array's generator.
    need_header(f, "CNOC_HEADER", "the array elements");
    need_header(f, "CNT_HEADER", "the array elements");
    family.sector_params = params;
  }
  if (arrays) {
    // A family with arrays takes the sector road, whose block groups read
    // the sector array and build their headers from these blocks.
    if (std::find(names.begin(), names.end(), "SECTOR_ARRAY") == names.end())
      throw BAD_ITEM{
          "SECTOR_ARRAY: missing (the family's arrays take the sector road, whose "
          "block groups read it)"};
    need_group_block(f, "ACTION_HDR", XR_ACTION_HDR_SIZE);
    need_group_block(f, "CNOC_HEADER", XR_CNOC_HEADER_SIZE);
    need_group_block(f, "CNT_HEADER", XR_CNT_HEADER_SIZE);
    need_group_block(f, "ERAM_HEADER", XR_ERAM_HEADER_SIZE);
    need_group_block(f, "SECTOR_GROUP_ACTION", XR_SECTOR_GROUP_ACTION_SIZE);
    need_group_block(f, "SECTOR_GROUP_HALF", XR_SECTOR_GROUP_HALF_SIZE);
    need_group_block(f, "COMP_FRAME_HDR", 0);
    // A lane's record takes words up to byte 36.
    need_group_block(f, "DC_THREAD_PARAMS", 0, 36);
    need_fields(f, "ERAM_HEADER",
                {"ERAM_HDR_ADDR", "ERAM_HDR_CMD", "ERAM_HDR_SIZE", "ERAM_HDR_RESERVED"});
    need_fields(f, "COMP_FRAME_HDR",
                {"COMP_HDR_CH", "COMP_HDR_FRTYPE", "COMP_HDR_ULEN", "COMP_HDR_S4", "COMP_HDR_THR"});
  }
  if (headers) {
    need_fields(f, "CNOC_HEADER",
                {"CNOC_HDR_SRC", "CNOC_HDR_LEN", "CNOC_HDR_MSG_TYPE", "CNOC_HDR_X", "CNOC_HDR_Y"});
    need_fields(f, "CNT_HEADER",
                {"CNT_HDR_WRITE_OP", "CNT_HDR_LEN", "CNT_HDR_AREG", "CNT_HDR_OFFSET"});
  }
  if (f.get_block_list() != nullptr) {
    for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
      if (bi == nullptr || bi->get_frame() == nullptr) continue;
      const std::string kind = name_of(NPCF_ENUM_TYPE_FRAME, bi->get_frame()->frame_type);
      const uint64_t bytes = uint64_t{bi->get_frame()->core_words} * 4;
      // A range frame holds the headers, its fixed words and a piece's tag;
      // an HNOC frame its two lead words and a piece's two tag words.
      uint64_t least = 0;
      if (kind == "XR_HIP_AVMM") least = family.array_header_bytes + 20;
      if (kind == "XR_HNOC_AVMM" || kind == "XR_HNOC_AXI4LITE") least = 16;
      if (least == 0 && kind != "XR_REGSCAN" && kind != "XR_CSR" && kind != "XR_IO_VAMM" &&
          kind != "XR_IO_AHB" && kind != "XR_UIB_MMR")
        continue;
      if (bytes <= least) {
        throw BAD_ITEM{name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) +
                       " core_words: " + std::to_string(bi->get_frame()->core_words) +
                       ", frames of " + std::to_string(bytes) + " bytes, more than " +
                       std::to_string(least) + " needed"};
      }
    }
  }
  // The sectors' family, named after the array's prefix.
  const std::string base = file.substr(file.find_last_of('/') + 1);
  if (family.sector_params && !arrays && base.find("sector_family_npcf") != std::string::npos) {
    for (const char* block : {"CRAM", "ERAM", "BBUS", "REGSCAN"}) {
      if (std::find(names.begin(), names.end(), block) == names.end())
        throw BAD_ITEM{std::string(block) + ": missing (the sector-parameter records read it)"};
    }
  }
}

// What the module finds by type, each listed once: lookups take the first
// entry of a type. The device data go to the first block of a type, as does
// every lookup of it (the groups that send an element's frames among them),
// so a second data block has nothing to build from, or frames that go
// nowhere; the option-bit pad and the empty blocks are built from the family
// alone and written where they are listed, as are the other settings blocks
// but the option bits, which take the device's. Writes by name reach the
// first value and option of a type, which a second one's default would
// overwrite as the block is laid out. A data block holds one instruction of
// each type.
void check_listed_once(const NPCF_FAMILY_INFO& f) {
  if (f.get_block_list() == nullptr) return;
  std::set<DWORD> blocks;
  for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
    if (bi == nullptr) continue;
    const bool first = blocks.insert(bi->get_block_type()).second;
    const std::string name = name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type());
    if (bi->is_static() != 0) {
      if (!first && name == "OPTION_BITS") {
        throw BAD_ITEM{
            "block OPTION_BITS: listed twice (the device's option bits and every "
            "write by name go to the first, which leaves the second the family's "
            "defaults)"};
      }
      if (bi->get_dyn_list() == nullptr) continue;
      std::set<DWORD> values;
      for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
        if (dyn == nullptr) continue;
        const std::string value = name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type());
        if (!values.insert(dyn->get_dyn_data_type()).second) {
          throw BAD_ITEM{"block " + name + ": value " + value +
                         " given twice (writes by name reach the first, whose options the "
                         "second's defaults would overwrite)"};
        }
        if (dyn->get_ob_list() == nullptr) continue;
        std::set<DWORD> options;
        for (const NPCF_OB_DATA* ob : *dyn->get_ob_list()) {
          if (ob != nullptr && !options.insert(ob->get_ob_type()).second) {
            throw BAD_ITEM{"block " + name + " value " + value + ": option " +
                           name_of(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type()) +
                           " given twice (writes by name reach the first, whose value the "
                           "second's default would overwrite)"};
          }
        }
      }
      continue;
    }
    if (bi->get_frame() == nullptr) continue;
    const std::string kind = name_of(NPCF_ENUM_TYPE_FRAME, bi->get_frame()->frame_type);
    if (!first && kind != "DYN_OB_PAD" && kind != "YV_ESRAM_BBUS" && kind != "WQ_ESRAM_BBUS") {
      throw BAD_ITEM{"block " + name + ": listed twice (the device data and every lookup by " +
                     "type take the first " + name + " block, which leaves the second nothing " +
                     "to build or to send)"};
    }
    if (bi->get_instr_list() == nullptr) continue;
    std::set<DWORD> types;
    for (const NPCF_INSTRUCTION* i : *bi->get_instr_list()) {
      if (i != nullptr && !types.insert(i->get_type()).second) {
        throw BAD_ITEM{"block " + name + ": instruction " +
                       name_of(NPCF_ENUM_TYPE_INSTRUCTION, i->get_type()) +
                       " given twice (a data block holds one of each type)"};
      }
    }
  }
}

}  // namespace ddb_check_internal
