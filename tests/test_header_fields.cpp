// Header-field writers: fields packed into little-endian words by hand.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_util.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace {

// Tests the header writers by describing each header's fields to a settings block, calling a
// writer and reading back the block's 32-bit words or a caller's byte buffer. A field's index is
// its bit offset counted from bit 0 of word 0, so offsets 32 and up land in word 1. HEADER fills
// its dynamic value with the fields before handing it to the block. The factory functions give the
// sample layouts, and can leave out the optional fields so tests can show when a missing field is
// tolerated and when it is fatal.
struct FIELD {
  DWORD ob_type;
  DWORD index;
  DWORD size;
};

// A header settings block whose dynamic value (named like the block) holds
// the given fields.
struct HEADER {
  // Declared before block, so it is built first. The last argument is words * 32, the image width
  // in bits: 64 for the two-word headers.
  NPCF_DYN_DATA dyn;
  TAVEX_SBLOCK block;
  HEADER(DWORD block_type, DWORD dyn_type, DWORD words, std::vector<FIELD> fields)
      : dyn(dyn_type, 0, 0, words * 32), block(block_type, false, words, false, nullptr) {
    // Fields are added in list order, which need not be bit order: cnt_header adds RSVD (bits
    // 24-31) after OFFSET (bits 32-63), and packing still comes out right.
    for (const FIELD& f : fields) dyn.add_ob(f.ob_type, f.index, f.size);
    block.set_dyn_values({&dyn});
  }
  // Reads the block's own image. A writer given a dest buffer leaves this image at zero, as the
  // dest-buffer test checks.
  DWORD word(DWORD i) { return block.get_dword_data(i); }
};

// The sample layouts: CNOC X 0/6, Y 6/6, LEN 12/14, MSG_TYPE 26/2, SRC 28/4.
std::unique_ptr<HEADER> cnoc_header() {
  // One word with every bit in a field: 6 + 6 + 14 + 2 + 4 = 32.
  return std::make_unique<HEADER>(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER, 1,
                                  std::vector<FIELD>{{NPCF_OB_DATA_CNOC_HDR_X, 0, 6},
                                                     {NPCF_OB_DATA_CNOC_HDR_Y, 6, 6},
                                                     {NPCF_OB_DATA_CNOC_HDR_LEN, 12, 14},
                                                     {NPCF_OB_DATA_CNOC_HDR_MSG_TYPE, 26, 2},
                                                     {NPCF_OB_DATA_CNOC_HDR_SRC, 28, 4}});
}

// WRITE_OP 0/4, AREG 4/4, LEN 8/16, RSVD 24/8, OFFSET 32/32.
std::unique_ptr<HEADER> cnt_header(bool with_rsvd = true) {
  std::vector<FIELD> fields = {{NPCF_OB_DATA_CNT_HDR_WRITE_OP, 0, 4},
                               {NPCF_OB_DATA_CNT_HDR_AREG, 4, 4},
                               {NPCF_OB_DATA_CNT_HDR_LEN, 8, 16},
                               {NPCF_OB_DATA_CNT_HDR_OFFSET, 32, 32}};
  // Without RSVD, bits 24-31 belong to no field. A writer then succeeds only while rsvd is 0.
  if (with_rsvd) fields.push_back({NPCF_OB_DATA_CNT_HDR_RSVD, 24, 8});
  return std::make_unique<HEADER>(NPCF_BLOCK_CNT_HEADER, NPCF_DYN_DATA_CNT_HEADER, 2, fields);
}

// CH 0/5, FRTYPE 5/3, S4 8/1, THR 9/3, CHEXT 12/4, BANK 16/4, ULEN 32/24.
std::unique_ptr<HEADER> comp_header(bool with_ext = true) {
  // CH through THR cover bits 0-11 and ULEN takes the low 24 bits of word 1. CHEXT and BANK, when
  // added, fill bits 12-19.
  std::vector<FIELD> fields = {{NPCF_OB_DATA_COMP_HDR_CH, 0, 5},
                               {NPCF_OB_DATA_COMP_HDR_FRTYPE, 5, 3},
                               {NPCF_OB_DATA_COMP_HDR_S4, 8, 1},
                               {NPCF_OB_DATA_COMP_HDR_THR, 9, 3},
                               {NPCF_OB_DATA_COMP_HDR_ULEN, 32, 24}};
  if (with_ext) {
    fields.push_back({NPCF_OB_DATA_COMP_HDR_CHEXT, 12, 4});
    fields.push_back({NPCF_OB_DATA_COMP_HDR_BANK, 16, 4});
  }
  return std::make_unique<HEADER>(NPCF_BLOCK_COMP_FRAME_HDR, NPCF_DYN_DATA_COMP_FRAME_HDR, 2,
                                  fields);
}

// ADDR 0/16, CMD 16/4, RESERVED 20/12, SIZE 32/16.
std::unique_ptr<HEADER> eram_header(bool with_reserved = true) {
  std::vector<FIELD> fields = {{NPCF_OB_DATA_ERAM_HDR_ADDR, 0, 16},
                               {NPCF_OB_DATA_ERAM_HDR_CMD, 16, 4},
                               {NPCF_OB_DATA_ERAM_HDR_SIZE, 32, 16}};
  // Unlike CNT's RSVD, leaving RESERVED out makes every ERAM write fatal, even with a reserved
  // value of 0.
  if (with_reserved) fields.push_back({NPCF_OB_DATA_ERAM_HDR_RESERVED, 20, 12});
  return std::make_unique<HEADER>(NPCF_BLOCK_ERAM_HEADER, NPCF_DYN_DATA_ERAM_HEADER, 2, fields);
}

TEST(HeaderFields, EachWriterPacksItsFields) {
  auto cnoc = cnoc_header();
  // The arguments are src, len, msg_type, x, y. For example, 0x25 lands in X at bits 0-5, and
  // 0x1234 (under the 14-bit maximum 0x3FFF) lands in LEN at bit 12.
  write_cnoc_header(&cnoc->block, 0xA, 0x1234, 2, 0x25, 0x1B, nullptr);
  EXPECT_EQ(cnoc->word(0), 0x25u | 0x1Bu << 6 | 0x1234u << 12 | 2u << 26 | 0xAu << 28);

  auto cnt = cnt_header();
  // The arguments are write_op, len, areg, offset, rsvd. Offset 0x26000 fills word 1 alone.
  write_cnt_header(&cnt->block, 0x3, 0xBEEF, 0x9, 0x26000, 0x5C, nullptr);
  EXPECT_EQ(cnt->word(0), 0x3u | 0x9u << 4 | 0xBEEFu << 8 | 0x5Cu << 24);
  EXPECT_EQ(cnt->word(1), 0x26000u);

  // Arguments come as ch, frtype, s4, thr, ulen; the fields as CH, FRTYPE, ULEN, S4, THR.
  auto comp = comp_header();
  // The two values after ulen are chext (0xC, bit 12) and bank (0x9, bit 16).
  write_comp_frame_header(&comp->block, 0x11, 0x5, 0x1, 0x6, 0x5000, 0xC, 0x9, nullptr);
  EXPECT_EQ(comp->word(0), 0x11u | 0x5u << 5 | 0x1u << 8 | 0x6u << 9 | 0xCu << 12 | 0x9u << 16);
  EXPECT_EQ(comp->word(1), 0x5000u);

  auto eram = eram_header();
  // The arguments are addr, cmd, size, reserved. 0x321 fits RESERVED's 12 bits at bit 20.
  write_eram_header(&eram->block, 0xABCD, 0x7, 512, 0x321, nullptr);
  EXPECT_EQ(eram->word(0), 0xABCDu | 0x7u << 16 | 0x321u << 20);
  EXPECT_EQ(eram->word(1), 512u);
}

TEST(HeaderFields, DestBufferTakesTheFieldsAndKeepsOtherBits) {
  auto cnt = cnt_header();
  BYTE dest[8];
  // The 0xFF fill shows which bytes the writer touched: untouched bytes stay 0xFF.
  std::memset(dest, 0xFF, sizeof dest);
  write_cnt_header(&cnt->block, 0, 0, 0, 0, 0, dest);  // rsvd 0: its field untouched
  // Little-endian: bytes 0-2 (bits 0-23) and 4-7 (OFFSET) are zeroed. Byte 3 is RSVD, which is not
  // written while rsvd is 0.
  const BYTE expected_unset[8] = {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(dest, expected_unset, 8), 0);
  EXPECT_EQ(cnt->word(0), 0u) << "the block's image is not the target";
  // A nonzero rsvd is written, so byte 3 now holds it.
  write_cnt_header(&cnt->block, 0, 0, 0, 0, 1, dest);
  EXPECT_EQ(dest[3], 0x01);
}

TEST(HeaderFields, ValuesAreCutToTheirFieldWidth) {
  auto cnoc = cnoc_header();
  // All-ones values are cut to their field width: src keeps 0xF at bits 28-31 and x keeps 0x3F at
  // bits 0-5, with nothing spilling into their neighbours.
  write_cnoc_header(&cnoc->block, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, nullptr);
  EXPECT_EQ(cnoc->word(0), 0x3Fu | 0xFu << 28);
}

TEST(HeaderFields, ConditionalFieldsMayBeAbsentWhileZero) {
  auto comp = comp_header(false);
  // CHEXT and BANK have no field here, yet zero values pass. The calls below give one of them a
  // nonzero value, and that call is fatal.
  write_comp_frame_header(&comp->block, 1, 2, 1, 3, 4, 0, 0, nullptr);
  EXPECT_EQ(comp->word(0), 1u | 2u << 5 | 1u << 8 | 3u << 9);
  EXPECT_FATAL(write_comp_frame_header(&comp->block, 1, 2, 1, 3, 4, 1, 0, nullptr),
               "block->write_option_bits(\"COMP_HDR_CHEXT\", \"COMP_FRAME_HDR\", (BYTE*)&ch_ext, "
               "ch_ext_size, dest) == TAVEX_NO_ERROR");
  EXPECT_FATAL(write_comp_frame_header(&comp->block, 1, 2, 1, 3, 4, 0, 1, nullptr),
               "block->write_option_bits(\"COMP_HDR_BANK\", \"COMP_FRAME_HDR\", (BYTE*)&bank, "
               "bank_size, dest) == TAVEX_NO_ERROR");

  auto cnt = cnt_header(false);
  write_cnt_header(&cnt->block, 1, 2, 3, 4, 0, nullptr);
  EXPECT_FATAL(write_cnt_header(&cnt->block, 1, 2, 3, 4, 5, nullptr),
               "block->write_option_bits(\"CNT_HDR_RSVD\", \"CNT_HEADER\", (BYTE*)&rsvd, "
               "rsvd_size, dest) == TAVEX_NO_ERROR");
}

TEST(HeaderFields, MissingRequiredFieldIsInternalError) {
  auto eram = eram_header(false);
  EXPECT_FATAL(write_eram_header(&eram->block, 1, 2, 3, 0, nullptr),
               "block->write_option_bits(\"ERAM_HDR_RESERVED\", \"ERAM_HEADER\", (BYTE*)&rsrvd, "
               "rsrvd_size, dest) == TAVEX_NO_ERROR");
  // With no fields at all, the first failure reported is SRC's.
  HEADER empty(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER, 1, {});
  EXPECT_FATAL(write_cnoc_header(&empty.block, 1, 2, 3, 4, 5, nullptr),
               "block->write_option_bits(\"CNOC_HDR_SRC\", \"CNOC_HEADER\", (BYTE*)&src, "
               "src_size, dest) == TAVEX_NO_ERROR");
}

TEST(HeaderFields, NullBlockDoesNothingAndWidthsFollowEachBlock) {
  // A null block writes nothing and raises no failure.
  write_cnoc_header(nullptr, 1, 2, 3, 4, 5, nullptr);

  // A second layout in the same process: X and Y of 7 bits each, SRC at the top.
  auto first = cnoc_header();
  // 0x41 needs 7 bits, so in the 6-bit X and Y fields of this layout it is cut to 1.
  write_cnoc_header(&first->block, 1, 1, 1, 0x41, 0x41, nullptr);
  EXPECT_EQ(first->word(0), 0x1u | 0x1u << 6 | 1u << 12 | 1u << 26 | 1u << 28);
  HEADER second(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER, 1,
                {{NPCF_OB_DATA_CNOC_HDR_X, 0, 7},
                 {NPCF_OB_DATA_CNOC_HDR_Y, 7, 7},
                 {NPCF_OB_DATA_CNOC_HDR_LEN, 14, 12},
                 {NPCF_OB_DATA_CNOC_HDR_MSG_TYPE, 26, 2},
                 {NPCF_OB_DATA_CNOC_HDR_SRC, 28, 4}});
  // In a 7-bit layout the same 0x41 is kept whole. Widths come from each block, not from the first
  // layout seen in the process.
  write_cnoc_header(&second.block, 1, 1, 1, 0x41, 0x41, nullptr);
  EXPECT_EQ(second.word(0), 0x41u | 0x41u << 7 | 1u << 14 | 1u << 26 | 1u << 28);
}

TEST(HeaderFields, FieldWiderThan32BitsIsZeroExtended) {
  // Three words. ADDR spans bits 0-39, crossing into word 1, and RESERVED ends the fields at bit
  // 63.
  HEADER wide(NPCF_BLOCK_ERAM_HEADER, NPCF_DYN_DATA_ERAM_HEADER, 3,
              {{NPCF_OB_DATA_ERAM_HDR_ADDR, 0, 40},
               {NPCF_OB_DATA_ERAM_HDR_CMD, 40, 4},
               {NPCF_OB_DATA_ERAM_HDR_SIZE, 44, 16},
               {NPCF_OB_DATA_ERAM_HDR_RESERVED, 60, 4}});
  BYTE dest[12];
  std::memset(dest, 0xFF, sizeof dest);
  // A 32-bit address goes into the 40-bit field. Bytes 0-3 take the value and byte 4 must be
  // written as 0x00, overwriting the 0xFF fill.
  write_eram_header(&wide.block, 0xFFFFFFFF, 0, 0, 0, dest);
  EXPECT_EQ(dest[3], 0xFF);
  EXPECT_EQ(dest[4], 0x00) << "bits 32-39 of the field are zeros, not bytes past the value";
}

}  // namespace
