/*
 * Writes the fields of one named header layout (CNOC, CNT, compressed-frame or ERAM) into a
 * caller's buffer. The block's own option writer places each value. Every field width is read from
 * the block before any bits are written. The fields are then written in list order, each as the
 * low bits of its value. A field marked only_when_set with value 0 is skipped, so those bits of
 * dest keep what they held.
 */
#include "tavex_header_fields.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "tavex_sblock.h"

namespace {

struct HEADER_FIELD {
  const char* option;
  // Both names appear only in the fatal text, not in the write itself.
  const char* value_name;  // names used in the failure text
  const char* width_name;
  DWORD value;
  bool only_when_set;
};

void write_header(TAVEX_IBLOCK* block, const char* header,
                  std::initializer_list<HEADER_FIELD> fields, BYTE* dest) {
  // With no block, dest is left unchanged and no error is raised.
  if (block == nullptr) return;
  // Widths come from this block and stay with it, so two layouts in one
  // process never mix.
  auto* sblock = dynamic_cast<TAVEX_SBLOCK*>(block);
  // Widths are gathered before the writes, so every field's width is known before the first bit
  // lands. An SBLOCK answers from its cache; any other block queries its options on each call.
  std::vector<DWORD> widths;
  for (const HEADER_FIELD& field : fields) {
    widths.push_back(sblock != nullptr ? sblock->cached_option_size(field.option, header)
                                       : block->get_option_size(field.option, header));
  }

  size_t i = 0;
  for (const HEADER_FIELD& field : fields) {
    const DWORD width = widths[i++];
    if (field.only_when_set && field.value == 0) continue;
    // The value's low `width` bits; a field wider than 32 bits gets zeros above.
    std::vector<BYTE> value(std::max<uint64_t>(4, (uint64_t{width} + 7) / 8), 0);
    // The buffer has at least 4 bytes so the 32-bit write fits. Example: width 40 gives 5 bytes,
    // the value in the low 4 and zero in the fifth; width 12 still gives 4.
    write_u32_le(field.value, value.data());
    // A failed write stops with a fatal message that names the option, the header, and the field's
    // value and width names.
    if (block->write_option_bits(field.option, header, value.data(), width, dest) !=
        TAVEX_NO_ERROR) {
      TAVEX_FATAL(std::string("block->write_option_bits(\"") + field.option + "\", \"" + header +
                  "\", (BYTE*)&" + field.value_name + ", " + field.width_name +
                  ", dest) == TAVEX_NO_ERROR");
    }
  }
}

}  // namespace

void write_cnoc_header(TAVEX_IBLOCK* block, DWORD src, DWORD len, DWORD msg_type, DWORD x, DWORD y,
                       BYTE* dest) {
  // All five fields are always written, even when zero.
  write_header(block, "CNOC_HEADER",
               {{"CNOC_HDR_SRC", "src", "src_size", src, false},
                {"CNOC_HDR_LEN", "len", "len_size", len, false},
                {"CNOC_HDR_MSG_TYPE", "type", "type_size", msg_type, false},
                {"CNOC_HDR_X", "x", "x_size", x, false},
                {"CNOC_HDR_Y", "y", "y_size", y, false}},
               dest);
}

void write_cnt_header(TAVEX_IBLOCK* block, DWORD write_op, DWORD len, DWORD areg, DWORD offset,
                      DWORD rsvd, BYTE* dest) {
  // Only the reserved field is skipped when zero; the other four are always written.
  write_header(block, "CNT_HEADER",
               {{"CNT_HDR_WRITE_OP", "op", "op_size", write_op, false},
                {"CNT_HDR_LEN", "len", "len_size", len, false},
                {"CNT_HDR_AREG", "areg", "areg_size", areg, false},
                {"CNT_HDR_OFFSET", "offset", "offset_size", offset, false},
                {"CNT_HDR_RSVD", "rsvd", "rsvd_size", rsvd, true}},
               dest);
}

void write_comp_frame_header(TAVEX_IBLOCK* block, DWORD ch, DWORD frtype, DWORD s4, DWORD thr,
                             DWORD ulen, DWORD chext, DWORD bank, BYTE* dest) {
  // The channel extension and bank are written only when non-zero. The length field is written
  // before S4 and the threshold, in the order of this list.
  write_header(block, "COMP_FRAME_HDR",
               {{"COMP_HDR_CH", "ch", "ch_size", ch, false},
                {"COMP_HDR_FRTYPE", "f_type", "fr_type_size", frtype, false},
                {"COMP_HDR_ULEN", "len", "fr_len_size", ulen, false},
                {"COMP_HDR_S4", "s4", "s4_size", s4, false},
                {"COMP_HDR_THR", "thr", "thr_size", thr, false},
                {"COMP_HDR_CHEXT", "ch_ext", "ch_ext_size", chext, true},
                {"COMP_HDR_BANK", "bank", "bank_size", bank, true}},
               dest);
}

void write_eram_header(TAVEX_IBLOCK* block, DWORD addr, DWORD cmd, DWORD size, DWORD reserved,
                       BYTE* dest) {
  // All four fields are always written, the reserved one included.
  write_header(block, "ERAM_HEADER",
               {{"ERAM_HDR_ADDR", "addr", "addr_size", addr, false},
                {"ERAM_HDR_CMD", "cmd", "cmd_size", cmd, false},
                {"ERAM_HDR_SIZE", "size", "sz_size", size, false},
                {"ERAM_HDR_RESERVED", "rsrvd", "rsrvd_size", reserved, false}},
               dest);
}
