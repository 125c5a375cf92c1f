#include "ddbgen.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <span>
#include <stdexcept>

#include "npcf_ddb.h"
#include "user_file.h"

namespace {

using npcf_ddb::Argument;
using npcf_ddb::Block;
using npcf_ddb::DeviceSection;
using npcf_ddb::Dyn;
using npcf_ddb::FamilySection;
using npcf_ddb::Option;
using npcf_ddb::Parameter;

constexpr DWORD kTopStamp0 = 0x5EED0038;
constexpr DWORD kTopStamp1 = 0x00010000;
constexpr DWORD kNoSofFrame = 0xFFFFFFFF;  // SOF-to-bitstream entry of a spare frame

// Limits of the generated shape. CNOC coordinates are 6-bit fields and 63 in
// both stands for "no sector"; the descriptor packs frames per row into a byte;
// a sector's user image must stay addressable in 32-bit bit counts.
constexpr DWORD kMaxGrid = 63;
constexpr DWORD kMaxBrowSize = 254;
constexpr DWORD kMaxBrowFrameSize = 255;
constexpr DWORD kMinFrameBits = 384;  // room for the bit-swap entries of "cl"
constexpr DWORD kMaxFrameBits = 1u << 19;
constexpr uint64_t kMaxSectorBits = 0x7FFFFFFF;
// ERAM frames of one sector are the rows of its 2D engine, at most 0xFFFF.
constexpr DWORD kMaxEramBlocks = 255;
// The ERAM 2D cell type: a frame is one cell.
constexpr DWORD kEramIpType = 16;

struct FIELD {
  const char* name;
  DWORD bit;
  DWORD size;
};

// Header layouts shared by every family file: the module's header writers
// read the field widths from these blocks.
constexpr FIELD kCnocHeader[] = {{"CNOC_HDR_X", 0, 6},
                                 {"CNOC_HDR_Y", 6, 6},
                                 {"CNOC_HDR_LEN", 12, 14},
                                 {"CNOC_HDR_MSG_TYPE", 26, 2},
                                 {"CNOC_HDR_SRC", 28, 4}};
constexpr FIELD kCntHeader[] = {{"CNT_HDR_WRITE_OP", 0, 4},
                                {"CNT_HDR_AREG", 4, 4},
                                {"CNT_HDR_LEN", 8, 16},
                                {"CNT_HDR_RSVD", 24, 8},
                                {"CNT_HDR_OFFSET", 32, 32}};
constexpr FIELD kEramHeader[] = {{"ERAM_HDR_ADDR", 0, 16},
                                 {"ERAM_HDR_CMD", 16, 4},
                                 {"ERAM_HDR_RESERVED", 20, 12},
                                 {"ERAM_HDR_SIZE", 32, 16}};
constexpr FIELD kCompFrameHeader[] = {{"COMP_HDR_CH", 0, 5},     {"COMP_HDR_FRTYPE", 5, 3},
                                      {"COMP_HDR_S4", 8, 1},     {"COMP_HDR_THR", 9, 3},
                                      {"COMP_HDR_CHEXT", 12, 4}, {"COMP_HDR_BANK", 16, 4},
                                      {"COMP_HDR_ULEN", 32, 24}};
// Bus-chain header: CH and OP take the values 0-3, SDL the longest chain.
constexpr FIELD kBbusHeader[] = {
    {"BBUS_HDR_CH", 0, 2}, {"BBUS_HDR_OP", 2, 2}, {"BBUS_HDR_SDL", 16, 16}};
constexpr FIELD kActionHeader[] = {{"ACTION_TYPE", 0, 32}, {"ACTION_SIZE", 32, 32}};
constexpr FIELD kSectorGroupAction[] = {{"SECTOR_GRP_ACTION_NUM_BLOCKS", 0, 32},
                                        {"SECTOR_GRP_ACTION_FLAGS", 32, 32},
                                        {"SECTOR_GRP_ACTION_TYPE", 64, 32},
                                        {"SECTOR_GRP_ACTION_AES", 96, 32}};

// Bits per IP type 0-16 of the decompressor, plain and with S4 widths.
constexpr DWORD kDcIpLength[17] = {48, 48, 96, 96, 96, 96, 96, 16,   96,
                                   40, 8,  16, 16, 24, 32, 0,  20480};
constexpr DWORD kDcS4IpLength[17] = {64, 64, 128, 128, 192, 128, 192, 64,   128,
                                     64, 64, 64,  64,  64,  64,  0,   20480};

// One kind of sector: its device file and what tells it apart from the other.
struct SECTOR_KIND {
  DWORD type;  // "ARRAY_TYPE" value: index into the XERITH sector-type names
  const char* name;
  DWORD stamp1;
  DWORD rbf_step;  // frame bit i takes SOF bit (rbf_step * i + rbf_offset) mod bits
  DWORD rbf_offset;
  bool bit_swaps;
  DWORD delays[6];     // the "LSM_DELAY_WRITE" data, in kDelayNames order
  DWORD cntr_sel[2];   // "REGSCAN" counter selects
  DWORD ret_path_sel;  // "REGSCAN" return path
  DWORD dr1_eram_quarters;  // quarters of the ERAM column blocks on data register 1
};

constexpr const char* kDelayNames[6] = {
    "CRAM_INTER_FRAME_DELAY_CONFIG_xr", "CRAM_INTER_ROW_DELAY_CONFIG_xr",
    "CRAM_INTER_FRAME_DELAY_SINGLE_xr", "CRAM_INTER_ROW_DELAY_SINGLE_xr",
    "CRAM_INTER_FRAME_DELAY_PR_xr",     "CRAM_INTER_FRAME_DELAY_PR_SINGLE_xr"};

constexpr SECTOR_KIND kSectorKinds[2] = {
    {1, "cl", 0x00010001, 5, 3, true, {16, 64, 32, 128, 24, 48}, {0x0003, 0x0300}, 1, 2},
    {2, "f1", 0x00010002, 7, 1, false, {20, 72, 36, 136, 28, 52}, {0x000C, 0x0C00}, 2, 1}};

// Bus chains of every sector: chain 0 carries the clock network and has the
// size of one of the clock variants below (by sector row); chains 1 and 2
// grow with the sector's position, so no two rows of the table agree.
constexpr DWORD kBbusChains = 3;
constexpr DWORD kRegscanCoreBytes = 4096;

// A clock variant of chain 0: its segments {bits, kind, class} sum to its
// size; kind-2 segments are whole triples. Both sector kinds know both
// variants, whichever sector they serve.
struct CLOCK_SEGMENT {
  DWORD bits, kind, cls;
};
struct CLOCK_VARIANT {
  DWORD size;
  std::vector<CLOCK_SEGMENT> segments;
};
const std::vector<CLOCK_VARIANT>& clock_variants() {
  static const std::vector<CLOCK_VARIANT> variants = {
      {45, {{9, 0, 0}, {12, 1, 1}, {15, 2, 2}, {6, 3, 3}, {3, 4, 1}}},
      {60, {{12, 0, 0}, {9, 2, 2}, {18, 1, 1}, {6, 4, 3}, {15, 0, 0}}},
  };
  return variants;
}

DWORD bbus_chain_size(DWORD x, DWORD y, DWORD chain) {
  if (chain == 0) return clock_variants()[y % 2].size;
  return chain == 1 ? 21 + 2 * x + y : 70 + 5 * (x + y);
}

// Golden-image bit swaps of "cl" rows: {first bit, operation}.
constexpr DWORD kBitSwaps[5][2] = {{0, 0}, {64, 1}, {128, 2}, {192, 4}, {256, 5}};

const SECTOR_KIND& kind_of_column(DWORD x) { return kSectorKinds[x % 2]; }

std::string sector_device_name(const SECTOR_KIND& kind) {
  return std::string("xr_sector_") + kind.name + ".ddb";
}

// IO and UIB elements: arrays of the top device whose elements are
// generators of their own, each loading the io or uib family file and the
// device file of its element type (both named as intake names them). Their
// CSR blocks take their header blocks from the top generator, which owns the
// arrays. Two elements per array, one of each type; the IO elements sit on
// the network's last row and the UIB elements on the row above (63 is no
// element), apart from the sectors of grids below 62 rows.
constexpr DWORD kElementsPerArray = 2;

struct ELEMENT_KIND {
  DWORD type;  // "ARRAY_TYPE" value; the type names "1".."n" run from value 0
  DWORD stamp1;
  std::vector<DWORD> chains;       // "CSR_OFFSETS": chain sizes in bits
  std::vector<DWORD> channel_map;  // "CHANNEL_MAP" rows (frame, position); empty: none
};

// A register block of an element family: its frames are its core words
// long (the register blocks count them in 32-bit words).
struct REGISTER_BLOCK {
  const char* block;
  const char* frame_type;
  DWORD core_words;
};

struct ELEMENT_ARRAY {
  const char* array;   // the top device's array block
  const char* prefix;  // lower-case name up to its first "_", as intake takes it
  const char* block;   // the CSR block of every element
  const char* frame_type;
  DWORD core_words;  // pieces of the IO chain arrays
  DWORD frame_mode;
  DWORD cnoc_y;
  std::vector<DWORD> aux_master;  // "IOSSM_AUX_MASTER" per element; empty: none
  ELEMENT_KIND kinds[kElementsPerArray];
  std::vector<REGISTER_BLOCK> registers;  // the family's AVMM register blocks
};

// IO element 0 sends its auxiliary chain (45 bits) on its own, element 1
// drops its (24 bits). UIB element 0 maps its chains to four frames, the
// last two chains alone in the last two frames (so data may leave them
// out); element 1 has no map: a frame per chain.
const std::vector<ELEMENT_ARRAY>& element_arrays() {
  static const std::vector<ELEMENT_ARRAY> arrays = {
      {"IO_ARRAY",
       "io_",
       "IO_CSR",
       "XR_CSR",
       16,
       1,
       62,
       {1, 0},
       {{0, 0x00020001, {40, 70, 100, 45}, {}}, {1, 0x00020002, {33, 64, 24}, {}}},
       {{"IO_VAMM", "XR_IO_VAMM", 16}, {"IO_AHB", "XR_IO_AHB", 16}}},
      {"UIB_ARRAY",
       "uib_",
       "UIB_CSR",
       "XR_UIB_CSR",
       0,
       0,
       61,
       {},
       {{0, 0x00030001, {40, 8, 70, 16, 24}, {0, 1, 0, 0, 1, 0, 2, 0, 3, 0}},
        {1, 0x00030002, {40, 8, 70}, {}}},
       {{"UIB_MMR", "XR_UIB_MMR", 64}}},
  };
  return arrays;
}

// The "HNOC_ARRAY": two elements of its one type on network rows 1 and 2,
// so that the elements take the "SOF_OFFSETS" rows of both selectors
// (column 5: 0 for row 1, 1 otherwise). Their family also holds the
// block-RAM and transceiver payload blocks.
constexpr const char* kHnocArray = "HNOC_ARRAY";
constexpr const char* kHnocPrefix = "hnoc_";
constexpr DWORD kHnocStamp1 = 0x00050001;
constexpr DWORD kHnocCnocX = 60;
constexpr DWORD kHnocCnocY[kElementsPerArray] = {1, 2};

const std::vector<REGISTER_BLOCK>& hnoc_blocks() {
  static const std::vector<REGISTER_BLOCK> blocks = {
      {"HNOC_AVMM", "XR_HNOC_AVMM", 64},
      {"HNOC_AXI4LITE", "XR_HNOC_AXI4LITE", 32},
      {"BRAM", "BRAM_XCVR", 0},
      {"XCVR", "BRAM_XCVR", 0},
  };
  return blocks;
}

// "SOF_OFFSETS" rows {first, end, offset, 0, target, selector}; the range
// of a row is bytes 4 (offset + first) to 4 (offset + end) of the data.
// Ranges longer than a frame, and frames of several ranges, occur in both.
const std::vector<DWORD>& hnoc_rows(const std::string& block) {
  static const std::vector<DWORD> avmm = {0, 40,  0,   0, 0x10000, 0,   // bytes 0-160
                                          8, 24,  64,  0, 0x20000, 0,   // bytes 288-352
                                          0, 100, 128, 0, 0x30000, 1,   // bytes 512-912
                                          4, 12,  256, 0, 0x40000, 1};  // bytes 1040-1072
  static const std::vector<DWORD> axi = {0, 6,  0,  0, 0x50000, 0,      // bytes 0-24
                                         0, 50, 10, 0, 0x60000, 0,      // bytes 40-240
                                         2, 70, 60, 0, 0x70000, 1};     // bytes 248-520
  return block == "HNOC_AVMM" ? avmm : axi;
}

std::string element_family_stem(const ELEMENT_ARRAY& a) {
  return std::string("xerith_") + a.prefix + "family_npcf";
}

std::string element_device_name(const ELEMENT_ARRAY& a, const ELEMENT_KIND& k) {
  return std::string("xr_") + a.prefix + std::to_string(k.type + 1) + ".ddb";
}

// Register blocks of an element family.
void add_register_blocks(npcf_ddb::FamilySection* f, const std::vector<REGISTER_BLOCK>& blocks) {
  for (const REGISTER_BLOCK& r : blocks) {
    npcf_ddb::Block* b = f->add_block();
    b->set_type(r.block);
    b->mutable_frame()->set_frame_type(r.frame_type);
    if (r.core_words != 0) b->mutable_frame()->set_core_words(r.core_words);
  }
}

// Elements of the "AIB_ARRAY", one per element type: each carries a
// "HIP_AVMM" block of the channel kind (4) and an "AVMM2" block of a range
// kind, whose "SOF_OFFSETS" rows are {first, last, offset in words, kind}.
struct HIP_ELEMENT {
  DWORD number;  // the device file is "aib_<number>"
  DWORD stamp1;
  std::vector<DWORD> hip_rows;
  std::vector<DWORD> avmm2_rows;
};

// Windows of the fixed-map element: a piece of each fixed group and of
// several of its exclusions; ascending and apart, as the clipping expects.
std::vector<DWORD> fixed_map_windows() {
  static constexpr DWORD kWindows[][2] = {{0x2000D0, 0x50},  {0x2AC0000, 0x10}, {0x2C70050, 0x40},
                                          {0x2C72000, 0x40}, {0x2C85020, 0x20}, {0x2CF0000, 0x10},
                                          {0x3061960, 0x50}, {0x30F03F0, 0x20}, {0x30FFFF0, 0x10}};
  std::vector<DWORD> rows;
  for (const auto& w : kWindows) rows.insert(rows.end(), {0, w[1] / 4, w[0] / 4, 9});
  return rows;
}

const std::vector<HIP_ELEMENT>& hip_elements() {
  static const std::vector<HIP_ELEMENT> elements = {
      // Windows [0, 0x100), [0x140, 0x1C0), [0x400, 0x800); interrupt waits.
      {1, 0x00040001, {0, 63, 0x100, 4}, {0, 0x40, 0, 7, 0x10, 0x30, 0x50, 7, 0, 0x100, 0x100, 7}},
      // The message kind; without a message the windows [0x100, 0x300), [0x400, 0x480).
      {2, 0x00040002, {0, 31, 0x40, 4}, {0, 0x80, 0x40, 5, 0, 0x20, 0x100, 5}},
      // The fixed-map kind, clipped to its windows, or a message with flushes.
      {3, 0x00040003, {0, 15, 0, 4}, fixed_map_windows()},
  };
  return elements;
}

// HIP frames: 256-byte channel pieces, 1024-byte range frames; both with
// a closing frame (frame mode 0).
constexpr DWORD kHipCoreWords = 64;
constexpr DWORD kAibCnocRow = 60;
constexpr DWORD kAvmm2CoreWords = 256;

// ---- family files ----

void add_element_array_blocks(FamilySection* f) {
  for (const ELEMENT_ARRAY& a : element_arrays()) f->add_block()->set_type(a.array);
  f->add_block()->set_type(kHnocArray);
}

Block* add_static_block(FamilySection* f, const char* type, DWORD words, bool crc = false,
                        bool fill_ones = false) {
  Block* b = f->add_block();
  b->set_type(type);
  b->set_is_static(true);
  b->set_length_words(words);
  if (crc) b->set_crc(true);
  if (fill_ones) b->set_fill_ones(true);
  return b;
}

Dyn* add_dyn(Block* b, const char* type, DWORD bit_count, DWORD base_word = 0) {
  Dyn* d = b->add_dyn();
  d->set_type(type);
  if (base_word != 0) d->set_base_word(base_word);
  d->set_bit_count(bit_count);
  return d;
}

Option* set_option(Option* o, const char* type, DWORD bit, DWORD size, uint64_t value = 0) {
  o->set_type(type);
  o->set_bit_index(bit);
  o->set_size(size);
  if (value != 0) o->set_value(value);
  return o;
}

Option* add_option(Dyn* d, const char* type, DWORD bit, DWORD size, uint64_t value = 0) {
  return set_option(d->add_option(), type, bit, size, value);
}

// A header settings block: one dynamic value of the block's name holding the fields.
template <size_t N>
void add_layout_block(FamilySection* f, const char* block, const char* dyn, DWORD words,
                      const FIELD (&fields)[N]) {
  Dyn* d = add_dyn(add_static_block(f, block, words), dyn, words * 32);
  for (const FIELD& field : fields) add_option(d, field.name, field.bit, field.size);
}

void add_cnoc_and_cnt_headers(FamilySection* f) {
  add_layout_block(f, "CNOC_HEADER", "CNOC_HEADER", 1, kCnocHeader);
  add_layout_block(f, "CNT_HEADER", "CNT_HEADER", 2, kCntHeader);
}

// The family file `stem`.ddb of family type `type`, 32-bit words.
FamilySection* start_family(DDBGEN_FILE* out, const char* stem, const char* type,
                            std::string summary) {
  out->name = std::string(stem) + ".ddb";
  out->summary = std::move(summary);
  FamilySection* f = out->file.mutable_family();
  f->set_family_type(type);
  f->set_data_width(32);
  return f;
}

// A sector-parameter block; its header words pick the CNOC columns it
// serves (0 all, 1 those below 32, 2 those from 32 on).
void add_fw_params_block(FamilySection* f, const char* type, DWORD header_words) {
  Block* b = f->add_block();
  b->set_type(type);
  npcf_ddb::Frame* frame = b->mutable_frame();
  frame->set_frame_type("XR_FW_PARAMS");
  if (header_words != 0) frame->set_header_words(header_words);
}

DDBGEN_FILE top_family(const DDBGEN_PARAMS& p) {
  DDBGEN_FILE out;
  FamilySection* f = start_family(
      &out, DDBGEN_FAMILY_STEM, "XERITH",
      std::string("family XERITH with its settings blocks, header layouts, \"SECTOR_ARRAY\", the "
                  "IO, UIB, HNOC and AIB element arrays, the firmware block \"CNT_FW\" and the "
                  "sector-parameter ") +
          (p.fw_params_halves ? "blocks \"FW_PARAMS_WEST\" and \"FW_PARAMS_EAST\"."
                              : "block \"FW_PARAMS\"."));

  // Word 1 receives the size in words of "OPTION_BITS" and "SYNC1" (blocks 2
  // and 3 counted from 1) when the generator links the blocks.
  Block* header = add_static_block(f, "CB_HEADER1", 4, true);
  npcf_ddb::Const* magic = header->add_constant();
  magic->set_word(0);
  magic->set_value(0x5AA5C3C3);
  add_option(add_dyn(header, "LINK_BLOCK_SIZE", 32, 1), "LINK_BLOCK_SIZE", 0, 32)
      ->set_link(2 | 1u << 16);

  Dyn* ob = add_dyn(add_static_block(f, "OPTION_BITS", 8, true), "OPTION_BITS", 256);
  add_option(ob, "STARTUP_CLOCK", 0, 2, 1);
  add_option(ob, "AUTO_RECONFIG", 2, 1);
  add_option(ob, "ERROR_DETECTION", 3, 1, 1);
  add_option(ob, "ERROR_DETECTION_CLOCK_DIVISOR", 4, 4, 2);
  add_option(ob, "DECOMPRESSION", 8, 1, 1);
  add_option(ob, "POF_ID", 32, 32);
  add_option(ob, "SOFTWARE_ID", 64, 32);
  add_option(ob, "USERCODE", 96, 32, 0xFFFFFFFF);
  add_option(ob, "CHECK_ID", 128, 1);

  // Eight bits per word in column order: the value runs down words 2-5
  // before it moves to the next bit position.
  Dyn* jtag = add_dyn(add_static_block(f, "SYNC1", 6, true), "JTAG_ID", 32, 2);
  jtag->set_word_mask(0x0000FF00);
  jtag->set_column_first(true);
  add_option(jtag, "JTAG_ID", 0, 32, 0x0C0DE038);

  add_layout_block(f, "ACTION_HDR", "ACTION_HDR", 2, kActionHeader);
  add_cnoc_and_cnt_headers(f);
  add_layout_block(f, "ERAM_HEADER", "ERAM_HEADER", 2, kEramHeader);
  add_layout_block(f, "COMP_FRAME_HDR", "COMP_FRAME_HDR", 2, kCompFrameHeader);
  add_layout_block(f, "SECTOR_GROUP_ACTION", "SECTOR_GROUP_ACTION", 4, kSectorGroupAction);
  add_dyn(add_static_block(f, "SECTOR_GROUP_HALF", 3), "SECTOR_GROUP_HALF", 96);
  add_dyn(add_static_block(f, "DC_THREAD_PARAMS", 12), "DC_PARAMS", 384);
  f->add_block()->set_type("SECTOR_ARRAY");
  add_element_array_blocks(f);
  // Firmware files attached by the host; frames with headers (mode 1)
  // unless the firmware type asks for another mode.
  Block* fw = f->add_block();
  fw->set_type("CNT_FW");
  npcf_ddb::Frame* fw_frame = fw->mutable_frame();
  fw_frame->set_frame_type("XR_FW_FILE");
  fw_frame->set_frame_mode(1);
  if (p.fw_params_halves) {
    add_fw_params_block(f, "FW_PARAMS_WEST", 1);
    add_fw_params_block(f, "FW_PARAMS_EAST", 2);
  } else {
    add_fw_params_block(f, "FW_PARAMS", 0);
  }
  f->add_block()->set_type("AIB_ARRAY");
  add_static_block(f, "POSTAMBLE", 2, true, true);
  return out;
}

DDBGEN_FILE sector_family() {
  DDBGEN_FILE out;
  FamilySection* f =
      start_family(&out, DDBGEN_SECTOR_FAMILY_STEM, "XERITH_SECTOR",
                   "family XERITH_SECTOR with the header layouts, the CRAM, ERAM, BBUS and REGSCAN "
                   "blocks, an external-file block and a dummy block.");
  add_cnoc_and_cnt_headers(f);
  add_layout_block(f, "BBUS_HEADER", "BBUS_HEADER", 1, kBbusHeader);
  // The ERAM frames' headers come from the sector's own generator.
  add_layout_block(f, "ERAM_HEADER", "ERAM_HEADER", 2, kEramHeader);
  Block* cram = f->add_block();
  cram->set_type("CRAM");
  cram->mutable_frame()->set_frame_type("XR_CRAM");
  // After "CRAM": a sector's CRAM engine registers before its ERAM engine.
  Block* eram = f->add_block();
  eram->set_type("ERAM");
  eram->mutable_frame()->set_frame_type("XR_ERAM");
  Block* bbus = f->add_block();
  bbus->set_type("BBUS");
  bbus->mutable_frame()->set_frame_type("XR_BBUS");
  // The register-scan core size is a byte count.
  Block* regscan = f->add_block();
  regscan->set_type("REGSCAN");
  regscan->mutable_frame()->set_frame_type("XR_REGSCAN");
  regscan->mutable_frame()->set_core_words(kRegscanCoreBytes);
  // Blocks that take part in processing without frames of their own: a file
  // the host places itself, and the embedded-SRAM chains of a dummy block.
  Block* ext_file = f->add_block();
  ext_file->set_type(DDBGEN_EXT_FILE_BLOCK);
  ext_file->mutable_frame()->set_frame_type("XR_EXT_FILE");
  Block* esram = f->add_block();
  esram->set_type(DDBGEN_DUMMY_BLOCK);
  esram->mutable_frame()->set_frame_type("YV_ESRAM_BBUS");
  return out;
}

DDBGEN_FILE element_family(const ELEMENT_ARRAY& a) {
  DDBGEN_FILE out;
  FamilySection* f =
      start_family(&out, element_family_stem(a).c_str(), "XERITH_SECTOR",
                   std::string("family XERITH_SECTOR of the \"") + a.array + "\" elements: the \"" +
                       a.block + "\" block and its register blocks.");
  Block* csr = f->add_block();
  csr->set_type(a.block);
  npcf_ddb::Frame* frame = csr->mutable_frame();
  frame->set_frame_type(a.frame_type);
  if (a.core_words != 0) frame->set_core_words(a.core_words);
  if (a.frame_mode != 0) frame->set_frame_mode(a.frame_mode);
  add_register_blocks(f, a.registers);
  return out;
}

DDBGEN_FILE hnoc_family() {
  DDBGEN_FILE out;
  const std::string stem = std::string("xerith_") + kHnocPrefix + "family_npcf";
  FamilySection* f = start_family(&out, stem.c_str(), "XERITH_SECTOR",
                                  std::string("family XERITH_SECTOR of the \"") + kHnocArray +
                                      "\" elements: the HNOC register blocks and the block-RAM "
                                      "and transceiver payload blocks.");
  add_register_blocks(f, hnoc_blocks());
  return out;
}

DDBGEN_FILE aib_family() {
  DDBGEN_FILE out;
  FamilySection* f =
      start_family(&out, DDBGEN_AIB_FAMILY_STEM, "XERITH_SECTOR",
                   "family of the \"AIB_ARRAY\" elements: the HIP register blocks \"HIP_AVMM\" and "
                   "\"AVMM2\" (their header blocks are the top generator's).");
  add_register_blocks(
      f, {{"HIP_AVMM", "XR_HIP_AVMM", kHipCoreWords}, {"AVMM2", "XR_HIP_AVMM", kAvmm2CoreWords}});
  return out;
}

// ---- device files ----

void add_parameter(DeviceSection* d, const char* block, const char* type,
                   const std::vector<DWORD>& values) {
  Parameter* p = d->add_parameter();
  p->set_block(block);
  p->set_type(type);
  for (DWORD v : values) p->add_values(v);
}

Argument* add_argument(DeviceSection* d, const char* block, const char* type, DWORD width,
                       const std::vector<DWORD>& values) {
  Argument* a = d->add_argument();
  a->set_block(block);
  a->set_type(type);
  a->set_width(width);
  for (DWORD v : values) a->add_values(v);
  return a;
}

std::vector<DWORD> iota(DWORD count) {
  std::vector<DWORD> values(count);
  std::iota(values.begin(), values.end(), 0u);
  return values;
}

// The IO and UIB arrays of the top device: one row of elements each, at
// CNOC x k, or 1 - k when `reversed`.
void add_element_arrays(DeviceSection* d, bool reversed) {
  for (const ELEMENT_ARRAY& a : element_arrays()) {
    std::vector<DWORD> types, cnoc;
    for (DWORD k = 0; k < kElementsPerArray; ++k) {
      types.push_back(a.kinds[k].type);
      cnoc.insert(cnoc.end(), {reversed ? kElementsPerArray - 1 - k : k, a.cnoc_y, 0});
    }
    add_parameter(d, a.array, "ARRAY_COUNT", {kElementsPerArray, 1});
    add_parameter(d, a.array, "ARRAY_TYPE", types);
    add_argument(d, a.array, "CNOC_ADDRESSES", 3, cnoc);
    if (!a.aux_master.empty()) add_parameter(d, a.array, "IOSSM_AUX_MASTER", a.aux_master);
  }
  std::vector<DWORD> cnoc;
  for (DWORD k = 0; k < kElementsPerArray; ++k)
    cnoc.insert(cnoc.end(), {kHnocCnocX + k, kHnocCnocY[k], 0});
  add_parameter(d, kHnocArray, "ARRAY_COUNT", {kElementsPerArray, 1});
  add_parameter(d, kHnocArray, "ARRAY_TYPE", std::vector<DWORD>(kElementsPerArray, 0));
  add_argument(d, kHnocArray, "CNOC_ADDRESSES", 3, cnoc);
}

DDBGEN_FILE hnoc_device() {
  DDBGEN_FILE out;
  out.name = std::string("xr_") + kHnocPrefix + "1.ddb";
  out.summary = std::string("device data of the \"") + kHnocArray +
                "\" elements (the \"SOF_OFFSETS\" rows of their HNOC register blocks).";
  DeviceSection* d = out.file.mutable_device();
  d->set_device_type("XR_FAKE");
  d->add_stamp(kTopStamp0);
  d->add_stamp(kHnocStamp1);
  // A device file holds parameters; these blocks need none but this flag.
  for (const char* block : {"HNOC_AVMM", "HNOC_AXI4LITE"}) {
    add_parameter(d, block, "ENABLE_TAVEX", {1});
    add_argument(d, block, "SOF_OFFSETS", 6, hnoc_rows(block));
  }
  return out;
}

DDBGEN_FILE element_device(const ELEMENT_ARRAY& a, const ELEMENT_KIND& k) {
  DDBGEN_FILE out;
  out.name = element_device_name(a, k);
  out.summary = std::string("device data of the \"") + a.array + "\" elements of type " +
                std::to_string(k.type + 1) + " (their CSR chains" +
                (k.channel_map.empty() ? "" : " and channel map") + ").";
  DeviceSection* d = out.file.mutable_device();
  d->set_device_type("XR_FAKE");
  d->add_stamp(kTopStamp0);
  d->add_stamp(k.stamp1);
  add_parameter(d, a.block, "CSR_OFFSETS", k.chains);
  if (!k.channel_map.empty()) add_argument(d, a.block, "CHANNEL_MAP", 2, k.channel_map);
  return out;
}

// One row of transceiver tiles, one element per HIP element type, on the
// network's row 60 (apart from the sectors of grids below 60 rows and from
// the IO and UIB elements).
void add_aib_array(DeviceSection* d) {
  std::vector<DWORD> types, cnoc;
  for (DWORD i = 0; i < hip_elements().size(); ++i) {
    // The AIB type table names "ARRAY_TYPE" t "t + 1".
    types.push_back(hip_elements()[i].number - 1);
    cnoc.insert(cnoc.end(), {i, kAibCnocRow, 0});
  }
  add_parameter(d, "AIB_ARRAY", "ARRAY_COUNT", {static_cast<DWORD>(types.size()), 1});
  add_parameter(d, "AIB_ARRAY", "ARRAY_TYPE", types);
  add_argument(d, "AIB_ARRAY", "CNOC_ADDRESSES", 3, cnoc);
}

DDBGEN_FILE aib_device(const HIP_ELEMENT& e) {
  DDBGEN_FILE out;
  out.name = "aib_" + std::to_string(e.number) + ".ddb";
  out.summary = "device data of the \"AIB_ARRAY\" elements of type " +
                std::to_string(e.number - 1) +
                " (the \"SOF_OFFSETS\" of their HIP register blocks).";
  DeviceSection* d = out.file.mutable_device();
  d->set_device_type("XR_FAKE");
  d->add_stamp(kTopStamp0);
  d->add_stamp(e.stamp1);
  // A device file holds parameters; these blocks need none but this flag.
  add_parameter(d, "HIP_AVMM", "ENABLE_TAVEX", {1});
  add_parameter(d, "AVMM2", "ENABLE_TAVEX", {1});
  add_argument(d, "HIP_AVMM", "SOF_OFFSETS", 4, e.hip_rows);
  add_argument(d, "AVMM2", "SOF_OFFSETS", 4, e.avmm2_rows);
  return out;
}

DDBGEN_FILE top_device(const DDBGEN_PARAMS& p) {
  DDBGEN_FILE out;
  out.name = std::string(DDBGEN_DEVICE_STEM) + ".ddb";
  out.summary = "device XR_FAKE with a " + std::to_string(p.columns) + " x " +
                std::to_string(p.rows) +
                " \"SECTOR_ARRAY\" of \"cl\" and \"f1\" sectors, two IO, two UIB and two "
                "HNOC elements and three AIB elements.";
  DeviceSection* d = out.file.mutable_device();
  d->set_device_type("XR_FAKE");
  d->add_stamp(kTopStamp0);
  d->add_stamp(kTopStamp1);

  // Sector k = x + y * columns; "cl" in even columns, "f1" in odd ones. The
  // CNOC address of a sector is its grid position, its x moved by the CNOC
  // x base (and run backwards when reversed); the last sector has its own
  // CNOC target (test mode). Its timer value (column 3) grows with its grid
  // position.
  std::vector<DWORD> types, cnoc, chains, overwrite;
  const DWORD count = p.columns * p.rows;
  for (DWORD y = 0; y < p.rows; ++y) {
    for (DWORD x = 0; x < p.columns; ++x) {
      types.push_back(kind_of_column(x).type);
      const DWORD own = (x + y * p.columns == count - 1) ? 1 : 0;
      const DWORD cnoc_x = p.cnoc_x_base + (p.cnoc_x_reversed ? p.columns - 1 - x : x);
      cnoc.insert(cnoc.end(), {cnoc_x, y, own, 1000 + 1000 * x + 500 * y});
      for (DWORD c = 0; c < kBbusChains; ++c) chains.push_back(bbus_chain_size(x, y, c));
      // Overwrite entries name their sector in 4-bit fields by the position
      // the bus-chain frames match them at: the grid position, where a
      // sector still sits while its frame manager is set up. Without
      // reversal the CNOC x stands for it (equal for base 0; too wide for
      // the field from base 16 on, so those sectors have none).
      const DWORD named_x = p.cnoc_x_reversed ? x : cnoc_x;
      if (named_x < 16 && y < 16) overwrite.push_back(named_x << 28 | y << 24 | (3 + x + y));
    }
  }
  // The bus-chain frames (at set-up, before a sector moves to its CNOC
  // position), the sector-parameter records and hosts all find a sector's
  // row at its grid index k. With a CNOC x base the rows from the base on
  // repeat the sectors' rows, those between serve no sector.
  if (p.cnoc_x_base != 0) {
    const std::vector<DWORD> by_grid = chains;
    chains.resize(size_t{kBbusChains} * p.cnoc_x_base, 0);
    chains.insert(chains.end(), by_grid.begin(), by_grid.end());
  }
  add_parameter(d, "SECTOR_ARRAY", "ARRAY_COUNT", {p.columns, p.rows});
  add_parameter(d, "SECTOR_ARRAY", "ARRAY_TYPE", types);
  add_argument(d, "SECTOR_ARRAY", "CNOC_ADDRESSES", 4, cnoc);
  add_argument(d, "SECTOR_ARRAY", "BROW_SIZE", 1, {p.brow_size});
  add_argument(d, "SECTOR_ARRAY", "BROW_FRAME_SIZE", 1, {p.brow_frame_size});
  // Row k = x + y * columns holds sector k's chain sizes; without a CNOC x
  // base a row found by grid index or by CNOC position is the same.
  add_argument(d, "SECTOR_ARRAY", "BBUS_CHAIN_SIZES", kBbusChains, chains);
  add_argument(d, "SECTOR_ARRAY", "BBUS_BIT_OVERWRITE", 1, overwrite);
  // NOP targets: row 0 for IO groups, row lane + 1 for sector groups; column
  // 63 holds no sector.
  add_argument(d, "SECTOR_ARRAY", "NOP_CNOC_ADDRESSES", 2, {63, 63, 63, 0, 63, 1});
  // Literal codebook of "CRAM" lanes: a permutation of the 256 byte values.
  std::vector<DWORD> codebook;
  for (DWORD k = 0; k < 256; ++k) codebook.push_back((k * 167 + 13) & 0xFF);
  add_parameter(d, "SECTOR_ARRAY", "GZIP_CORVANE_LITERALS_CRAM", codebook);

  add_element_arrays(d, p.cnoc_x_reversed);
  add_aib_array(d);

  // Values that replace the family defaults of "OPTION_BITS".
  set_option(d->add_option_bit(), "POF_ID", 32, 32, 0x00C0FFEE);
  set_option(d->add_option_bit(), "SOFTWARE_ID", 64, 32, 0x20261212);
  return out;
}

// Cells of one frame, in frame order, by IP type: the six-cell run of 48
// bytes repeated, the rest filled with 12-, 6- and 2-byte cells.
std::vector<DWORD> ip_cells(DWORD frame_bytes) {
  static constexpr DWORD kRun[] = {0, 1, 2, 3, 0, 1};
  std::vector<DWORD> cells;
  DWORD left = frame_bytes;
  for (; left >= 48; left -= 48) cells.insert(cells.end(), std::begin(kRun), std::end(kRun));
  static constexpr DWORD kFill[][2] = {{2, 12}, {0, 6}, {7, 2}};  // {type, bytes}
  for (const auto& fill : kFill) {
    for (; left >= fill[1]; left -= fill[1]) cells.push_back(fill[0]);
  }
  return cells;  // frame bytes are a multiple of 16, so nothing is left
}

// The sector's ERAM: eram_row_blocks groups of rows above one block's height
// of spare rows (rows 0.., as the partial-reconfiguration adjustment needs a
// spare range that spans a row block), eram_col_blocks blocks across. Its 2D
// engine has a row per frame, each one ERAM cell.
void add_eram(DeviceSection* d, const DDBGEN_PARAMS& p) {
  const DWORD spare = DDBGEN_ERAM_ROWS_PER_BLOCK;
  add_parameter(d, "ERAM", "ERAM_ROW_COUNT",
                {p.eram_row_blocks * DDBGEN_ERAM_ROWS_PER_BLOCK + spare});
  add_parameter(d, "ERAM", "ERAM_COL_COUNT", {p.eram_col_blocks * DDBGEN_ERAM_COLS_PER_BLOCK});
  add_parameter(d, "ERAM", "ERAM_ROWS_PER_BLOCK", {DDBGEN_ERAM_ROWS_PER_BLOCK});
  add_parameter(d, "ERAM", "ERAM_COLS_PER_BLOCK", {DDBGEN_ERAM_COLS_PER_BLOCK});
  add_argument(d, "ERAM", "ERAM_SPARE_ROWS", 2, {0, spare - 1});
  add_argument(d, "ERAM", "BROW_SIZE", 1, {p.eram_row_blocks});
  add_argument(d, "ERAM", "BROW_FRAME_SIZE", 1, {1});
  add_argument(d, "ERAM", "DC_IP_LENGTH", 1,
               std::vector<DWORD>(std::begin(kDcIpLength), std::end(kDcIpLength)));
  add_argument(d, "ERAM", "DC_S4_IP_LENGTH", 1,
               std::vector<DWORD>(std::begin(kDcS4IpLength), std::end(kDcS4IpLength)));
  add_argument(d, "ERAM", "IP_INFO", 1, {kEramIpType});
}

DDBGEN_FILE sector_device(const DDBGEN_PARAMS& p, const SECTOR_KIND& kind) {
  DDBGEN_FILE out;
  out.name = sector_device_name(kind);
  out.summary = std::string("device data of the \"") + kind.name +
                "\" sectors (CRAM geometry, maps and delays; ERAM geometry; bus-chain clock "
                "variants; register-scan selects).";
  DeviceSection* d = out.file.mutable_device();
  // Sectors carry the top device's type, so both device-type words agree.
  d->set_device_type("XR_FAKE");
  d->add_stamp(kTopStamp0);
  d->add_stamp(kind.stamp1);

  const DWORD data_frames = p.brow_size * p.brow_frame_size;
  const DWORD frames = data_frames + p.brow_frame_size;  // one spare IP row at the end
  const DWORD bits = p.frame_bits;
  add_parameter(d, "CRAM", "CRAM_ALGO", {3});
  add_parameter(d, "CRAM", "CRAM_FRAME_COUNT", {frames});
  add_parameter(d, "CRAM", "CRAM_BIT_COUNT", {bits});
  add_parameter(d, "CRAM", "DRAS", {bits / 2, bits / 2});
  Parameter* delays = d->add_parameter();
  delays->set_block("CRAM");
  delays->set_type("LSM_DELAY_WRITE");
  for (DWORD i = 0; i < 6; ++i) {
    npcf_ddb::Datum* datum = delays->add_datum();
    datum->set_offset(i);
    datum->set_value(kind.delays[i]);
    datum->set_name(kDelayNames[i]);
  }

  add_argument(d, "CRAM", "CRAM_SPARE_ROWS", 2, {data_frames, frames - 1});
  std::vector<DWORD> sof_to_bs = iota(data_frames);
  sof_to_bs.resize(frames, kNoSofFrame);
  add_argument(d, "CRAM", "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", frames, sof_to_bs);
  add_argument(d, "CRAM", "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", data_frames, iota(data_frames));

  DWORD step = kind.rbf_step;
  while (std::gcd(step, bits) != 1) step += 2;  // keep the map a permutation
  std::vector<DWORD> rbf_to_sof(bits), sof_to_rbf(bits);
  for (DWORD i = 0; i < bits; ++i) {
    rbf_to_sof[i] = static_cast<DWORD>((static_cast<uint64_t>(step) * i + kind.rbf_offset) % bits);
    sof_to_rbf[rbf_to_sof[i]] = i;
  }
  add_argument(d, "CRAM", "SOF_TO_RBF_MAP", bits, sof_to_rbf);
  add_argument(d, "CRAM", "RBF_TO_SOF_MAP", bits, rbf_to_sof);
  // The maps of advanced S4 frames: the same with each 32-bit word of the
  // frame taken from its top bit down.
  std::vector<DWORD> rbf_to_sof_rev32(bits), sof_to_rbf_rev32(bits);
  for (DWORD i = 0; i < bits; ++i) {
    rbf_to_sof_rev32[i] = rbf_to_sof[(i & ~31u) | (31 - (i & 31))];
    sof_to_rbf_rev32[rbf_to_sof_rev32[i]] = i;
  }
  add_argument(d, "CRAM", "SOF_TO_RBF_MAP_REV32", bits, sof_to_rbf_rev32);
  add_argument(d, "CRAM", "RBF_TO_SOF_MAP_REV32", bits, rbf_to_sof_rev32);

  add_argument(d, "CRAM", "BROW_SIZE", 1, {p.brow_size});
  add_argument(d, "CRAM", "BROW_FRAME_SIZE", 1, {p.brow_frame_size});
  add_argument(d, "CRAM", "DC_IP_LENGTH", 1,
               std::vector<DWORD>(std::begin(kDcIpLength), std::end(kDcIpLength)));
  add_argument(d, "CRAM", "DC_S4_IP_LENGTH", 1,
               std::vector<DWORD>(std::begin(kDcS4IpLength), std::end(kDcS4IpLength)));
  add_argument(d, "CRAM", "IP_INFO", 1, ip_cells(bits / 8));
  // Bytes of each IP type's cell, by which the sector-parameter records
  // count the MLAB (type 0) offsets of a frame.
  std::vector<DWORD> ip_bytes;
  for (DWORD bits_of_type : kDcIpLength) ip_bytes.push_back(bits_of_type / 8);
  add_argument(d, "CRAM", "IP_SIZES", static_cast<DWORD>(ip_bytes.size()), ip_bytes);
  if (kind.bit_swaps) {
    std::vector<DWORD> swaps;
    for (const auto& swap : kBitSwaps) swaps.insert(swaps.end(), {swap[0], swap[1]});
    add_argument(d, "CRAM", "CRAM_BIT_SWAP_IDX", 2, swaps);
  }

  add_eram(d, p);
  // ERAM columns on each data register, whole column blocks.
  const DWORD dr1_blocks = p.eram_col_blocks * kind.dr1_eram_quarters / 4;
  add_parameter(d, "ERAM", "DRAS_ERAM",
                {(p.eram_col_blocks - dr1_blocks) * DDBGEN_ERAM_COLS_PER_BLOCK,
                 dr1_blocks * DDBGEN_ERAM_COLS_PER_BLOCK});

  add_parameter(d, "BBUS", "BBUS_BIT_COUNT", {kBbusChains});
  std::vector<DWORD> sizes, segments;
  for (const CLOCK_VARIANT& v : clock_variants()) {
    sizes.push_back(v.size);
    for (const CLOCK_SEGMENT& seg : v.segments)
      segments.insert(segments.end(), {seg.bits, seg.kind, seg.cls});
  }
  add_parameter(d, "BBUS", "CLK_NTW_VARIANTS", sizes);
  add_argument(d, "BBUS", "CLK_NTW_SEGMENTS", 3, segments);

  add_parameter(d, "REGSCAN", "CNTR_SEL", {kind.cntr_sel[0], kind.cntr_sel[1]});
  add_parameter(d, "REGSCAN", "RET_PATH_SEL", {kind.ret_path_sel});
  return out;
}

// U8 values as hex digits: long byte tables stay readable.
Argument* add_byte_argument(DeviceSection* d, const char* block, const char* type, DWORD width,
                            const std::vector<BYTE>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  Argument* a = d->add_argument();
  a->set_block(block);
  a->set_type(type);
  a->set_width(width);
  a->set_elem(Argument::U8);
  std::string hex;
  for (BYTE b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  a->set_hex(hex);
  return a;
}

// The inverse of a frame or bit map that sends index i to map[i]; entries
// past `size` (and those of `size` entries nobody sends to) are `none`.
std::vector<DWORD> inverse_map(const std::vector<DWORD>& map, DWORD size, DWORD none) {
  std::vector<DWORD> inverse(size, none);
  for (DWORD i = 0; i < map.size(); ++i)
    if (map[i] < size) inverse[map[i]] = i;
  return inverse;
}

struct OLDER_OPTION {
  const char* name;
  DWORD bit;
  DWORD size;
  DWORD value;
};

// The options of an older family without options of its flow.
constexpr OLDER_OPTION kOlderOptions[] = {{"STARTUP_CLOCK", 0, 2, 1},
                                          {"USERCODE", 96, 32, 0xFFFFFFFF}};

// An older sample's family file: its name and summary, the family type, a
// 32-bit configuration width, and the settings blocks it opens with (the
// header with its magic word, then the option bits).
template <size_t N>
FamilySection* older_family(DDBGEN_FILE& out, const char* stem, const char* summary,
                            const char* type, DWORD magic_value, const OLDER_OPTION (&options)[N]) {
  FamilySection* f = start_family(&out, stem, type, summary);
  npcf_ddb::Const* magic = add_static_block(f, "CB_HEADER1", 4, true)->add_constant();
  magic->set_word(0);
  magic->set_value(magic_value);
  Dyn* ob = add_dyn(add_static_block(f, "OPTION_BITS", 8, true), "OPTION_BITS", 256);
  for (const OLDER_OPTION& o : options) add_option(ob, o.name, o.bit, o.size, o.value);
  return f;
}

// The "CRAM" data block of an older family.
Block* add_cram_block(FamilySection* f, const char* frame_type, DWORD header_words,
                      DWORD trailer_words) {
  Block* cram = f->add_block();
  cram->set_type("CRAM");
  npcf_ddb::Frame* frame = cram->mutable_frame();
  frame->set_frame_type(frame_type);
  frame->set_header_words(header_words);
  frame->set_trailer_words(trailer_words);
  return cram;
}

// An older sample's device file: its name and summary, the device type and
// stamps, and the CRAM block's flow and image shape.
DeviceSection* older_device(DDBGEN_FILE& out, const char* stem, const char* summary,
                            const char* type, DWORD stamp0, DWORD stamp1, DWORD algo, DWORD frames,
                            DWORD bits) {
  out.name = std::string(stem) + ".ddb";
  out.summary = summary;
  DeviceSection* d = out.file.mutable_device();
  d->set_device_type(type);
  d->add_stamp(stamp0);
  d->add_stamp(stamp1);
  add_parameter(d, "CRAM", "CRAM_ALGO", {algo});
  add_parameter(d, "CRAM", "CRAM_FRAME_COUNT", {frames});
  add_parameter(d, "CRAM", "CRAM_BIT_COUNT", {bits});
  return d;
}

// ---- the blocks beside an older sample's "CRAM" ----

struct OLDER_INSTRUCTION {
  const char* type;
  DWORD opcode;
  bool two_header_words;
  DWORD core_words;
  bool core_fill;
  int pad_words;  // negative: the manager computes it
};

// Pad words of the instructions are 0x00 bytes.
void add_instruction(Block* b, const OLDER_INSTRUCTION& i) {
  npcf_ddb::Instruction* in = b->add_instruction();
  in->set_type(i.type);
  in->set_opcode(i.opcode);
  if (i.two_header_words) in->set_two_header_words(true);
  if (i.core_words != 0) in->set_core_words(i.core_words);
  if (i.core_fill) in->set_core_fill(true);
  if (i.pad_words != 0) in->set_pad_words(i.pad_words);
  in->set_pad_fill(true);
}

// A data block of two header words and a trailer word.
Block* add_older_data_block(FamilySection* f, const char* type, const char* frame_type) {
  Block* b = f->add_block();
  b->set_type(type);
  npcf_ddb::Frame* frame = b->mutable_frame();
  frame->set_frame_type(frame_type);
  frame->set_header_words(2);
  frame->set_trailer_words(1);
  return b;
}

// The IO configuration bits: frames of `core_words` (0: a CRAM frame's),
// the last one opened by WRITE_LAST_FRAME.
Block* add_iocsr_block(FamilySection* f, DWORD core_words, DWORD frame_mode, bool fill_ones,
                       bool crc_covers_header, DWORD write_last) {
  Block* b = add_older_data_block(f, "IOCSR", "IOCSR");
  npcf_ddb::Frame* frame = b->mutable_frame();
  if (core_words != 0) frame->set_core_words(core_words);
  if (frame_mode != 0) frame->set_frame_mode(frame_mode);
  if (fill_ones) frame->set_fill_ones(true);
  if (crc_covers_header) frame->set_crc_covers_header(true);
  add_instruction(b, {"WRITE_LAST_FRAME", write_last, false, 0, false, 0});
  return b;
}

// The option-bit pad: the CRAM-frame rule with `padding_words`, else the
// size instructions of "CRAM" and "ERAM" rounded to `header_words`.
void add_pad_block(FamilySection* f, DWORD header_words, DWORD padding_words, DWORD frame_mode) {
  Block* b = f->add_block();
  b->set_type("DYN_OB_PAD");
  npcf_ddb::Frame* frame = b->mutable_frame();
  frame->set_frame_type("DYN_OB_PAD");
  if (header_words != 0) frame->set_header_words(header_words);
  if (padding_words != 0) frame->set_padding_words(padding_words);
  if (frame_mode != 0) frame->set_frame_mode(frame_mode);
  if (padding_words == 0) {
    add_instruction(b, {"CRAM_SIZE", 0, false, 0, false, 0});
    add_instruction(b, {"ERAM_SIZE", 0, false, 0, false, 0});
  }
}

// IOCSR and MCU segment sizes by lane, with their orders when given.
void add_iocsr_segments(DeviceSection* d, const std::vector<DWORD>& iocsr,
                        const std::vector<DWORD>& iocsr_seq, const std::vector<DWORD>& mcu,
                        const std::vector<DWORD>& mcu_seq) {
  add_parameter(d, "IOCSR", "IOCSR_CFF", iocsr);
  if (!iocsr_seq.empty()) add_parameter(d, "IOCSR", "IOCSR_CFF_SEQ", iocsr_seq);
  if (!mcu.empty()) add_parameter(d, "IOCSR", "MCU_CFF", mcu);
  if (!mcu_seq.empty()) add_parameter(d, "IOCSR", "MCU_CFF_SEQ", mcu_seq);
}

// The S4 list of a device of `frame_count` SOF frames: each of `frames` has
// (behind a null list when `null_first`) one list of `bits`. Bit q takes two
// source items, k = 0 and 1: SOF frame f + 1 + k, bit (bit + step k) mod
// `bit_mod`, flagged when q + k is odd, of value q + k.
void add_s4_list(DeviceSection* d, DWORD frame_count, std::span<const DWORD> frames,
                 bool null_first, std::span<const DWORD> bits, DWORD step, DWORD bit_mod) {
  npcf_ddb::S4List* list = d->add_s4_list();
  list->set_frame_count(frame_count);
  for (DWORD f : frames) {
    npcf_ddb::S4Frame* frame = list->add_frame();
    frame->set_sof_frame(f);
    if (null_first) frame->add_list()->set_is_null(true);
    npcf_ddb::S4BitList* list_of_bits = frame->add_list();
    for (DWORD q = 0; q < bits.size(); ++q) {
      npcf_ddb::S4Bit* bit = list_of_bits->add_bit();
      bit->set_bit(bits[q]);
      for (DWORD k = 0; k < 2; ++k) {
        npcf_ddb::S4Source* source = bit->add_source();
        source->set_frame((f + 1 + k) % frame_count);
        source->set_bit((bits[q] + step * k) % bit_mod);
        if ((q + k) % 2 != 0) source->set_flag(true);
        source->set_value(q + k);
      }
    }
  }
}

// ---- the older sample: a device without sector arrays, JX CRAM flow ----

// 104 SOF frames of 320 bits in two LUTRAM rows of 52 address lines; SOF
// frames 60 and 61 are spare, so 102 bitstream frames reach the bitstream.
// A bitstream frame has two slots of 6 words: slot 0 holds DRA 1 (5 words
// used), slot 1 DRA 0, whose last word is the EDCRC.
constexpr DWORD kJxStamp0 = 0x5EED0004;
constexpr DWORD kJxStamp1 = 0x00010000;
constexpr DWORD kJxFrames = 104;
constexpr DWORD kJxLinesPerRow = 52;
constexpr DWORD kJxSofBits = 320;
constexpr DWORD kJxSpare[2] = {60, 61};
constexpr DWORD kJxDras[2] = {6, 5};
constexpr DWORD kJxDrasOrder[2] = {1, 0};
constexpr DWORD kJxSlotBits = 6 * 32;
constexpr DWORD kJxFrameBits = 2 * kJxSlotBits;
// SOF bits from here on are not converted: two without a frame position,
// four error-detection bits and eight others.
constexpr DWORD kJxMappedBits = 306;
constexpr DWORD kJxInvalidEnd = 308;
constexpr DWORD kJxEdcrcSkipEnd = 312;
constexpr DWORD kJxDataLines[4] = {16, 48, 96, 200};
// SOF frames whose DRA 1 is S4-coded.
constexpr DWORD kJxS4Frames[3] = {10, 11, 70};
constexpr DWORD kJxS4Pairs = 6;
constexpr DWORD kJxNone = 0xFFFFFFFF;

// The options the JX flow reads, with their family defaults.
constexpr OLDER_OPTION kJxOptions[] = {
    {"CFG_WRITE_NWB_CNT", 0, 8, 2}, {"CFG_WRITE_ADDEN_HIGH", 8, 8, 1},
    {"CFG_WRITE_WB_CNT", 16, 8, 3}, {"CFG_WRITE_ADDEN_LOW", 24, 8, 1},
    {"N_EDCRC_COLUMNS", 32, 8, 5},  {"USR_READ_7", 40, 8, 7},
    {"USR_READ_13", 48, 8, 2},      {"USR_WRITE_16", 56, 8, 4},
    {"STARTUP_CLOCK", 64, 2, 1},    {"USERCODE", 96, 32, 0xFFFFFFFF},
};

constexpr OLDER_INSTRUCTION kJxInstructions[] = {
    {"ASSERT_ARIN", 0x41, false, 0, false, 2},      {"CLEAR_AR", 0x42, false, 0, false, 0},
    {"SKIP_DOWN", 0x43, true, 0, false, -1},        {"FIRST_FRAME", 0x51, false, 0, false, 0},
    {"LAST_FRAME", 0x52, false, 0, false, 0},       {"DEFAULT_FRAME", 0x53, false, 0, false, 0},
    {"FIRST_S4_FRAME", 0x54, false, 0, false, 0},   {"LAST_S4_FRAME", 0x55, false, 0, false, 0},
    {"DEFAULT_S4_FRAME", 0x56, false, 0, false, 0}, {"WRITE_LAST_FRAME", 0x44, true, 0, false, -1},
    {"CONFIG_DONE", 0x45, false, 4, false, 0},
};

// IOCSR: 32 one-bit lanes, each an MCU segment of 4 + (5l mod 9) bits and
// an IOCSR segment of 24 + (13l mod 41) bits (the largest 12 and 64), in
// orders that are their own inverse; frames of 8 words, so (12 + 64 + 7) / 8
// = 10 frames, their CRC-16 over the header too.
constexpr DWORD kJxIocsrLanes = 32;
constexpr DWORD kJxIocsrCoreWords = 8;
constexpr DWORD kJxIocsrWriteLast = 0x48;
// ERAM: 12 rows of 80 bits, row 5 spare; the bitstream frames take the rows
// from the top down.
constexpr DWORD kJxEramRows = 12;
constexpr DWORD kJxEramCols = 80;
constexpr DWORD kJxEramSpare = 5;
constexpr OLDER_INSTRUCTION kJxEramConfigDone = {"CONFIG_DONE", 0x49, false, 1, false, 2};
// The pad rounds CRAM and ERAM to 16 bytes and adds 8.
constexpr DWORD kJxPadHeaderWords = 16;
constexpr DWORD kJxPadFrameMode = 8;

DDBGEN_FILE jx_family() {
  DDBGEN_FILE out;
  FamilySection* f =
      older_family(out, DDBGEN_JX_FAMILY_STEM,
                   "family ASHEN: settings blocks, \"IOCSR\", a \"CRAM\" block of the JX flow, "
                   "\"ERAM\" and the option-bit pad.",
                   "ASHEN", 0xA5C30004, kJxOptions);
  add_iocsr_block(f, kJxIocsrCoreWords, 0, false, true, kJxIocsrWriteLast);
  Block* cram = add_cram_block(f, "CRAM", 3, 1);
  for (const OLDER_INSTRUCTION& i : kJxInstructions) add_instruction(cram, i);
  Block* eram = add_older_data_block(f, "ERAM", "ERAM");
  add_instruction(eram, kJxEramConfigDone);
  add_pad_block(f, kJxPadHeaderWords, 0, kJxPadFrameMode);
  add_static_block(f, "POSTAMBLE", 2, true, true);
  return out;
}

// Frame bit of meaningful position k of a frame (0 .. 319): the used words
// of slot 0, then those of slot 1 before the EDCRC word.
DWORD jx_position(DWORD k) { return k < 160 ? k : kJxSlotBits + (k - 160); }

DDBGEN_FILE jx_device() {
  DDBGEN_FILE out;
  DeviceSection* d =
      older_device(out, DDBGEN_JX_DEVICE_STEM,
                   "device ASH1 without sector arrays: JX CRAM geometry, maps, LUTRAM and S4 "
                   "data; IOCSR and MCU segments; the ERAM array.",
                   "ASH1", kJxStamp0, kJxStamp1, 0, kJxFrames, kJxSofBits);
  add_parameter(d, "CRAM", "DRAS", {kJxDras[0], kJxDras[1]});
  add_parameter(d, "CRAM", "DRAS_ORDER", {kJxDrasOrder[0], kJxDrasOrder[1]});
  add_parameter(d, "CRAM", "FAKE_EDCRC_FRAME_COUNT", {100});

  // Frame maps around the spare frames.
  add_argument(d, "CRAM", "CRAM_SPARE_ROWS", 2, {kJxSpare[0], kJxSpare[1]});
  std::vector<DWORD> sof_to_bs(kJxFrames, kNoSofFrame), bs_to_sof;
  for (DWORD f = 0; f < kJxFrames; ++f) {
    if (f == kJxSpare[0] || f == kJxSpare[1]) continue;
    sof_to_bs[f] = static_cast<DWORD>(bs_to_sof.size());
    bs_to_sof.push_back(f);
  }
  add_argument(d, "CRAM", "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", kJxFrames, sof_to_bs);
  add_argument(d, "CRAM", "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", static_cast<DWORD>(bs_to_sof.size()),
               bs_to_sof);

  // Bit maps: the mapped SOF bits spread over the meaningful positions;
  // error-detection positions spread over the frame before its EDCRC word.
  std::vector<DWORD> sof_to_rbf(kJxSofBits), rbf_to_sof(kJxFrameBits, kJxNone);
  std::vector<DWORD> sof_to_edcrc(kJxSofBits, kJxNone), edcrc_to_sof(kJxFrameBits, kJxNone);
  for (DWORD b = 0; b < kJxSofBits; ++b) {
    if (b >= kJxMappedBits) {
      sof_to_rbf[b] = b < kJxInvalidEnd     ? 0xFFFFFFFD
                      : b < kJxEdcrcSkipEnd ? 0xFFFFFFFE
                                            : 0xFFFFFFFF;
      continue;
    }
    sof_to_rbf[b] = jx_position((7 * b + 3) % kJxSofBits);
    rbf_to_sof[sof_to_rbf[b]] = b;
    sof_to_edcrc[b] = (13 * b + 5) % (kJxFrameBits - 32);
    edcrc_to_sof[sof_to_edcrc[b]] = b;
  }
  add_argument(d, "CRAM", "SOF_TO_RBF_MAP", kJxSofBits, sof_to_rbf);
  add_argument(d, "CRAM", "RBF_TO_SOF_MAP", kJxFrameBits, rbf_to_sof);
  add_argument(d, "CRAM", "SOF_TO_EDCRC_MAP", kJxSofBits, sof_to_edcrc);
  add_argument(d, "CRAM", "EDCRC_TO_SOF_MAP", kJxFrameBits, edcrc_to_sof);

  // Per-bit DRA information: the word of each bit of a slot.
  std::vector<DWORD> bit_info(kJxSlotBits);
  for (DWORD i = 0; i < kJxSlotBits; ++i) bit_info[i] = i / 32;
  add_argument(d, "CRAM", "DRA_BIT_INFO", kJxSlotBits, bit_info)->set_elem(Argument::U8);
  std::vector<DWORD> s4_info(kJxFrames, 0);
  for (DWORD f : kJxS4Frames) s4_info[f] = 1u << 1;
  add_argument(d, "CRAM", "DRA_S4_INFO", kJxFrames, s4_info)->set_elem(Argument::U8);

  // LUTRAM: four 16-bit data lines; address line i of a row takes the data
  // lines of address line 5i + 1 (mod 52).
  add_argument(d, "CRAM", "LUTRAM_DATALINES", 4,
               std::vector<DWORD>(std::begin(kJxDataLines), std::end(kJxDataLines)));
  std::vector<DWORD> remap(kJxLinesPerRow);
  for (DWORD i = 0; i < kJxLinesPerRow; ++i) remap[i] = (5 * i + 1) % kJxLinesPerRow;
  add_argument(d, "CRAM", "LUTRAM_REMAP_ADDRLINES", kJxLinesPerRow, remap);

  // S4 bits of DRA 1: the first bits of its first pairs, each with two
  // source items.
  std::vector<DWORD> s4_bits;
  for (DWORD q = 0; q < kJxS4Pairs; ++q) s4_bits.push_back(rbf_to_sof[2 * q]);
  std::sort(s4_bits.begin(), s4_bits.end());
  add_s4_list(d, kJxFrames, kJxS4Frames, true, s4_bits, 3, kJxMappedBits);

  // A device value replacing a family default of "OPTION_BITS".
  set_option(d->add_option_bit(), "N_EDCRC_COLUMNS", 32, 8, 6);

  std::vector<DWORD> iocsr, iocsr_seq, mcu, mcu_seq;
  for (DWORD l = 0; l < kJxIocsrLanes; ++l) {
    iocsr.push_back(24 + (13 * l) % 41);
    iocsr_seq.push_back(l ^ 1);
    mcu.push_back(4 + (5 * l) % 9);
    mcu_seq.push_back(kJxIocsrLanes - 1 - l);
  }
  add_iocsr_segments(d, iocsr, iocsr_seq, mcu, mcu_seq);

  add_parameter(d, "ERAM", "ERAM_ROW_COUNT", {kJxEramRows});
  add_parameter(d, "ERAM", "ERAM_COL_COUNT", {kJxEramCols});
  add_parameter(d, "ERAM", "ERAM_REVERSE_SOF_FRAME_ORDER", {1});
  add_argument(d, "ERAM", "ERAM_SPARE_ROWS", 2, {kJxEramSpare, kJxEramSpare});
  std::vector<DWORD> eram_bs_to_sof;
  for (DWORD r = kJxEramRows; r-- > 0;)
    if (r != kJxEramSpare) eram_bs_to_sof.push_back(r);
  add_argument(d, "ERAM", "ERAM_BS_FRAME_TO_SOF_FRAME_MAP",
               static_cast<DWORD>(eram_bs_to_sof.size()), eram_bs_to_sof);
  add_argument(d, "ERAM", "ERAM_SOF_FRAME_TO_BS_FRAME_MAP", kJxEramRows,
               inverse_map(eram_bs_to_sof, kJxEramRows, kNoSofFrame));
  return out;
}

// ---- the KQ sample: a device without sector arrays, KQ CRAM flow ----

// 48 SOF frames of 320 bits; the frames read SOF bit l of frame s at image
// bit s + 48 l. Bitstream frame a shows SOF row (5a + 3) mod 48. Each row's
// bit map keeps between half and nine tenths of SOF bits 0-311 (row 17 only
// the even bits below 40); bits 312-319 carry data in no row and reach no
// bitstream position. Every third row is a flash row of 8 lanes, the others
// have 16; rows r with r mod 8 = 5 are phantom rows, and rows with r mod 6 =
// 1 or 3 want the 0xFF tail, which only the flash ones (of the first
// frame's kind) get.
constexpr DWORD kKqStamp0 = 0x5EED0005;
constexpr DWORD kKqStamp1 = 0x00010000;
constexpr DWORD kKqFrames = 48;
constexpr DWORD kKqSofBits = 320;
constexpr DWORD kKqDataBits = 312;
constexpr DWORD kKqBsBits = 384;
constexpr DWORD kKqLanes[2] = {8, 16};  // flash rows, the others
constexpr DWORD kKqSmallRow = 17;

DDBGEN_FILE kq_family() {
  DDBGEN_FILE out;
  FamilySection* f =
      older_family(out, DDBGEN_KQ_FAMILY_STEM,
                   "family BRAMBLE: settings blocks and a \"CRAM\" block of the KQ flow.",
                   "BRAMBLE", 0xA5C30005, kOlderOptions);
  add_cram_block(f, "KQ_CRAM", 1, 1);
  add_static_block(f, "POSTAMBLE", 2, true, true);
  return out;
}

DDBGEN_FILE kq_device() {
  DDBGEN_FILE out;
  DeviceSection* d = older_device(
      out, DDBGEN_KQ_DEVICE_STEM,
      "device BRM1 without sector arrays: KQ CRAM geometry, maps and phantomless rows.", "BRM1",
      kKqStamp0, kKqStamp1, 1, kKqFrames, kKqSofBits);
  add_parameter(d, "CRAM", "DRAS", {kKqLanes[0], kKqLanes[1]});
  // The user arrays read the image as the frames do, column by column.
  add_parameter(d, "CRAM", "SOF_IN_FRAME_SEQ", {1});
  add_parameter(d, "CRAM", "SOF_FILLED_WITH_LOWEST_FRAME", {1});
  add_parameter(d, "CRAM", "SOF_FILLED_WITH_LOWEST_BIT", {1});

  std::vector<DWORD> bs_to_sof(kKqFrames);
  for (DWORD a = 0; a < kKqFrames; ++a) bs_to_sof[a] = (5 * a + 3) % kKqFrames;
  add_argument(d, "CRAM", "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", kKqFrames,
               inverse_map(bs_to_sof, kKqFrames, kNoSofFrame));
  add_argument(d, "CRAM", "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", kKqFrames, bs_to_sof);

  // SOF bits without data take the three not-converted values in turn.
  std::vector<DWORD> sof_to_rbf(kKqSofBits);
  for (DWORD b = 0; b < kKqSofBits; ++b)
    sof_to_rbf[b] = b < kKqDataBits ? (7 * b + 11) % kKqBsBits : 0xFFFFFFFD + b % 3;
  add_argument(d, "CRAM", "SOF_TO_RBF_MAP", kKqSofBits, sof_to_rbf);
  add_argument(d, "CRAM", "RBF_TO_SOF_MAP", kKqBsBits,
               inverse_map(sof_to_rbf, kKqBsBits, 0xFFFFFFFF));

  // Phantomless rows: the info word, the count of data bits, 8 reserved
  // bytes, then the bit map.
  const DWORD row_bytes = 16 + kKqSofBits / 8;
  std::vector<BYTE> rows;
  for (DWORD r = 0; r < kKqFrames; ++r) {
    std::vector<BYTE> row(row_bytes, 0);
    DWORD real = 0;
    for (DWORD l = 0; l < kKqDataBits; ++l) {
      const bool data = r == kKqSmallRow ? l < 40 && l % 2 == 0 : (13 * l + 7 * r) % 10 < 5 + r % 5;
      if (!data) continue;
      row[16 + l / 8] = static_cast<BYTE>(row[16 + l / 8] | (1u << (l % 8)));
      ++real;
    }
    DWORD info = (5 * r) % 128;
    if (r % 3 == 0) info |= 0x80000000u;                // flash
    if (r % 6 == 1 || r % 6 == 3) info |= 0x40000000u;  // wants the tail
    if (r % 8 == 5) info |= 0x20000000u;                // phantom
    for (DWORD k = 0; k < 4; ++k) {
      row[k] = static_cast<BYTE>(info >> (8 * k));
      row[4 + k] = static_cast<BYTE>(real >> (8 * k));
    }
    rows.insert(rows.end(), row.begin(), row.end());
  }
  add_byte_argument(d, "CRAM", "PHANTOMLESS_MAP", row_bytes, rows);
  return out;
}

// ---- the legacy sample: a device without sector arrays, legacy CRAM flow ----

// 40 SOF frames of 361 bits, frame after frame in the image; frames 15 and
// 33 are spare, so 38 reach the bitstream. A bitstream frame has 14 words:
// the parallel frame of 12 and 2 of padding. SOF bits 0-7 are
// error-detection bits and not converted; the EDCRC reads the other 353 in
// 32 slices, DRA k's of 12 - (k mod 3) bits behind k mod 3 zero bits. SOF
// frames 5, 6 and 30 are S4 frames, 12 and 13 memory frames; LUTRAM columns
// 0-2 are SOF frames 20-23, enabled from frames 3, 11 and 31.
constexpr DWORD kLgStamp0 = 0x5EED0006;
constexpr DWORD kLgStamp1 = 0x00010000;
constexpr DWORD kLgFrames = 40;
constexpr DWORD kLgSpare[2] = {15, 33};
constexpr DWORD kLgEdcrcBits = 8;  // P31
constexpr DWORD kLgParallel = 12;  // P32
constexpr DWORD kLgPadding = 2;    // P35
constexpr DWORD kLgWidth = 32;
constexpr DWORD kLgSofBits = 361;
constexpr DWORD kLgBsBits = (kLgParallel + kLgPadding) * kLgWidth;
constexpr DWORD kLgS4Bits = kLgEdcrcBits + 4 * ((kLgSofBits - kLgEdcrcBits + 1) / 2);
constexpr DWORD kLgBsS4Bits = 24 * kLgWidth;
constexpr DWORD kLgS4Frames[3] = {5, 6, 30};
constexpr DWORD kLgS4Bit[6] = {9, 20, 33, 101, 250, 360};
constexpr DWORD kLgMramFrames[2] = {12, 13};
constexpr DWORD kLgLutramFrames[4] = {20, 21, 22, 23};
constexpr DWORD kLgLutramColumns[3] = {2, 10, 30};
constexpr DWORD kLgLutramRows[3] = {0, 100, 200};

struct OPCODE {
  const char* type;
  DWORD opcode;
};
// IOCSR: 16 lanes of two bits, segments of 40 + (5l mod 16) bits (the
// largest 55, so one lead bit) behind one more lead word; frames of a CRAM
// frame's 16 words less 3 (13 core words), ones as fill: (64 / 16 + 55 +
// 2 x 3 + 26 - 1) / 26 = 3 frames.
constexpr DWORD kLgIocsrLanes = 16;
constexpr DWORD kLgIocsrFrameMode = 64;
constexpr DWORD kLgIocsrWriteLast = 0x67;
// The pad fills a CRAM frame of 16 words after the option bits and a word.
constexpr DWORD kLgPadPaddingWords = 1;

constexpr OPCODE kLgOpcodes[] = {{"FIRST_FRAME", 0x61},   {"LAST_FRAME", 0x62},
                                 {"DEFAULT_FRAME", 0x63}, {"FIRST_S4_FRAME", 0x64},
                                 {"LAST_S4_FRAME", 0x65}, {"DEFAULT_S4_FRAME", 0x66}};

DDBGEN_FILE legacy_family() {
  DDBGEN_FILE out;
  FamilySection* f =
      older_family(out, DDBGEN_LEGACY_FAMILY_STEM,
                   "family CINDER: settings blocks, \"IOCSR\", a \"CRAM\" block of the legacy "
                   "flow and the option-bit pad.",
                   "CINDER", 0xA5C30006, kOlderOptions);
  add_iocsr_block(f, 0, kLgIocsrFrameMode, true, false, kLgIocsrWriteLast);
  // One error-detection word per frame.
  Block* cram = add_cram_block(f, "LEGACY_CRAM", 1, 1);
  for (const OPCODE& o : kLgOpcodes) {
    npcf_ddb::Instruction* in = cram->add_instruction();
    in->set_type(o.type);
    in->set_opcode(o.opcode);
  }
  add_pad_block(f, 0, kLgPadPaddingWords, 0);
  add_static_block(f, "POSTAMBLE", 2, true, true);
  return out;
}

DDBGEN_FILE legacy_device() {
  DDBGEN_FILE out;
  DeviceSection* d = older_device(out, DDBGEN_LEGACY_DEVICE_STEM,
                                  "device CND1 without sector arrays: legacy CRAM geometry, maps, "
                                  "S4, memory and LUTRAM data; IOCSR segments.",
                                  "CND1", kLgStamp0, kLgStamp1, 2, kLgFrames, kLgSofBits);
  std::vector<DWORD> dras(kLgWidth);
  for (DWORD k = 0; k < kLgWidth; ++k) dras[k] = k % 3;
  add_parameter(d, "CRAM", "DRAS", dras);
  add_parameter(d, "CRAM", "SOF_CRAM_INCLUDE_EDCRC_BITS", {kLgEdcrcBits});
  add_parameter(d, "CRAM", "CRAM_PARALLEL_FRAME_SIZE", {kLgParallel});
  add_parameter(d, "CRAM", "CRAM_RBF_PADDING", {kLgPadding});
  add_parameter(d, "CRAM", "SOF_FILLED_WITH_LOWEST_FRAME", {1});
  add_parameter(d, "CRAM", "SOF_FILLED_WITH_LOWEST_BIT", {1});
  // LUTRAM rows: three blocks of 16 bits with gaps of 8, every second and
  // third bit of four flipped off as well.
  add_parameter(d, "CRAM", "LUTRAM_ODD_BIT_FLIP", {1});
  add_parameter(d, "CRAM", "LUTRAM_BLOCK_COUNT", {3});
  add_parameter(d, "CRAM", "LUTRAM_BLOCK_BITS", {16});
  add_parameter(d, "CRAM", "LUTRAM_BLOCK_BITS_OFFSET", {8});
  add_parameter(d, "CRAM", "LUTRAM_ROW_SIZE", {3 * 16 + 2 * 8});
  add_parameter(d, "CRAM", "RSCNT26_BIT_COL_OFFSET", {1});
  add_parameter(d, "CRAM", "RSCNT26_BIT_ROW_OFFSET", {4});

  add_argument(d, "CRAM", "CRAM_SPARE_ROWS", 2,
               {kLgSpare[0], kLgSpare[0], kLgSpare[1], kLgSpare[1]});
  std::vector<DWORD> bs_to_sof;
  for (DWORD f = 0; f < kLgFrames; ++f)
    if (f != kLgSpare[0] && f != kLgSpare[1]) bs_to_sof.push_back(f);
  add_argument(d, "CRAM", "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", kLgFrames,
               inverse_map(bs_to_sof, kLgFrames, kNoSofFrame));
  add_argument(d, "CRAM", "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", static_cast<DWORD>(bs_to_sof.size()),
               bs_to_sof);

  std::vector<DWORD> sof_to_rbf(kLgSofBits);
  for (DWORD b = 0; b < kLgSofBits; ++b)
    sof_to_rbf[b] = b < kLgEdcrcBits ? 0xFFFFFFFE : ((b - kLgEdcrcBits) * 5 + 3) % kLgBsBits;
  add_argument(d, "CRAM", "SOF_TO_RBF_MAP", kLgSofBits, sof_to_rbf);
  add_argument(d, "CRAM", "RBF_TO_SOF_MAP", kLgBsBits,
               inverse_map(sof_to_rbf, kLgBsBits, 0xFFFFFFFF));
  // Four S4 positions per SOF bit pair after the error-detection bits.
  std::vector<DWORD> s4_to_rbf(kLgS4Bits);
  for (DWORD j = 0; j < kLgS4Bits; ++j)
    s4_to_rbf[j] = j < kLgEdcrcBits ? j : ((j - kLgEdcrcBits) * 7) % kLgBsS4Bits;
  add_argument(d, "CRAM", "S4_SOF_TO_RBF_MAP", kLgS4Bits, s4_to_rbf);
  add_argument(d, "CRAM", "S4_RBF_TO_SOF_MAP", kLgBsS4Bits,
               inverse_map(s4_to_rbf, kLgBsS4Bits, 0xFFFFFFFF));

  // One bit per SOF frame: its S4 DRAs, its memory frames.
  const DWORD frame_bytes = (kLgFrames + 7) / 8;
  std::vector<BYTE> s4_info(frame_bytes, 0), mram(frame_bytes, 0);
  for (DWORD f : kLgS4Frames) s4_info[f / 8] = static_cast<BYTE>(s4_info[f / 8] | 1u << (f % 8));
  for (DWORD f : kLgMramFrames) mram[f / 8] = static_cast<BYTE>(mram[f / 8] | 1u << (f % 8));
  add_byte_argument(d, "CRAM", "DRA_S4_INFO", frame_bytes, s4_info);
  add_byte_argument(d, "CRAM", "MRAM_INFO", frame_bytes, mram);
  std::vector<BYTE> lutram(kLgFrames, 255);
  for (DWORD k = 0; k < 4; ++k) lutram[kLgLutramFrames[k]] = static_cast<BYTE>(k % 3);
  add_byte_argument(d, "CRAM", "LUTRAM_INFO", kLgFrames, lutram);
  for (DWORD c : kLgLutramColumns) d->add_lutram_simplified_col(c);
  for (DWORD r : kLgLutramRows) d->add_lutram_simplified_row(r);

  // The S4 bits of each S4 frame, each with two source items.
  add_s4_list(d, kLgFrames, kLgS4Frames, false, kLgS4Bit, 5, kLgSofBits);

  std::vector<DWORD> iocsr;
  for (DWORD l = 0; l < kLgIocsrLanes; ++l) iocsr.push_back(40 + (5 * l) % 16);
  add_iocsr_segments(d, iocsr, {}, {}, {});
  add_parameter(d, "IOCSR", "IOCSR_LEADING_PADDING_COUNT", {1});
  return out;
}

// Words that read better in hexadecimal: constants, option values and
// links, stamps.
class HEX_PRINTER : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  void PrintUInt32(uint32_t value,
                   google::protobuf::TextFormat::BaseTextGenerator* out) const override {
    PrintUInt64(value, out);
  }
  void PrintUInt64(uint64_t value,
                   google::protobuf::TextFormat::BaseTextGenerator* out) const override {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    out->PrintString(text);
  }
};

std::string flag(const char* name, DWORD value, DWORD default_value) {
  return value == default_value ? std::string()
                                : std::string(" --") + name + " " + std::to_string(value);
}

}  // namespace

std::string ddbgen_check(const DDBGEN_PARAMS& p) {
  auto range = [](const char* what, DWORD value, DWORD low, DWORD high) -> std::string {
    if (value >= low && value <= high) return std::string();
    return std::string(what) + " must lie in " + std::to_string(low) + ".." + std::to_string(high) +
           ", not " + std::to_string(value);
  };
  for (const std::string& e :
       {range("columns", p.columns, 1, kMaxGrid), range("rows", p.rows, 1, kMaxGrid),
        range("brow-size", p.brow_size, 1, kMaxBrowSize),
        range("brow-frame-size", p.brow_frame_size, 1, kMaxBrowFrameSize),
        range("frame-bits", p.frame_bits, kMinFrameBits, kMaxFrameBits),
        range("eram-col-blocks", p.eram_col_blocks, 1, kMaxEramBlocks),
        range("eram-row-blocks", p.eram_row_blocks, 1, kMaxEramBlocks)}) {
    if (!e.empty()) return e;
  }
  // CNOC x is a 6-bit field and 63 stands for no sector.
  if (uint64_t{p.cnoc_x_base} + p.columns > kMaxGrid) {
    return "cnoc-x-base + columns must be at most " + std::to_string(kMaxGrid) +
           " (CNOC x 63 stands for no sector), not " +
           std::to_string(uint64_t{p.cnoc_x_base} + p.columns);
  }
  if (p.cnoc_x_base != 0 && p.cnoc_x_base < p.columns * p.rows) {
    return "cnoc-x-base must be 0 or at least the " + std::to_string(p.columns * p.rows) +
           " sectors (the bus-chain rows by grid index and by CNOC position would overlap), "
           "not " +
           std::to_string(p.cnoc_x_base);
  }
  // Even DR halves that are whole 64-bit units keep the DR1 gap flag (bit 5
  // of DR0) clear and the frame a whole number of 16-byte IP cells.
  if (p.frame_bits % 128 != 0) {
    return "frame-bits must be a multiple of 128, not " + std::to_string(p.frame_bits);
  }
  const uint64_t sector_bits =
      static_cast<uint64_t>(p.brow_size + 1) * p.brow_frame_size * p.frame_bits;
  if (sector_bits > kMaxSectorBits) {
    return "a sector's CRAM image of " + std::to_string(sector_bits) + " bits exceeds " +
           std::to_string(kMaxSectorBits) + " bits";
  }
  return std::string();
}

namespace {

// The flags of the shape options that differ from the defaults.
std::string shape_flags(const DDBGEN_PARAMS& p) {
  const DDBGEN_PARAMS d;
  return flag("columns", p.columns, d.columns) + flag("rows", p.rows, d.rows) +
         flag("brow-size", p.brow_size, d.brow_size) +
         flag("brow-frame-size", p.brow_frame_size, d.brow_frame_size) +
         flag("frame-bits", p.frame_bits, d.frame_bits) +
         flag("eram-col-blocks", p.eram_col_blocks, d.eram_col_blocks) +
         flag("eram-row-blocks", p.eram_row_blocks, d.eram_row_blocks) +
         flag("cnoc-x-base", p.cnoc_x_base, d.cnoc_x_base) +
         (p.fw_params_halves ? " --fw-params-halves" : "") +
         (p.cnoc_x_reversed ? " --cnoc-x-reversed" : "");
}

}  // namespace

std::string ddbgen_command(const DDBGEN_PARAMS& p) { return "ddbgen" + shape_flags(p); }

std::string ddbgen_regenerate_command(const DDBGEN_PARAMS& p) {
  const std::string flags = shape_flags(p);
  return std::string("ddbgen --out ") + (flags.empty() ? DDBGEN_SAMPLE_OUT : "DIR") + flags;
}

std::vector<DDBGEN_FILE> ddbgen_build(const DDBGEN_PARAMS& params) {
  const std::string error = ddbgen_check(params);
  if (!error.empty()) throw std::invalid_argument(error);
  std::vector<DDBGEN_FILE> files;
  files.push_back(top_family(params));
  files.push_back(top_device(params));
  files.push_back(sector_family());
  for (const SECTOR_KIND& kind : kSectorKinds) files.push_back(sector_device(params, kind));
  for (const ELEMENT_ARRAY& a : element_arrays()) {
    files.push_back(element_family(a));
    for (const ELEMENT_KIND& kind : a.kinds) files.push_back(element_device(a, kind));
  }
  files.push_back(hnoc_family());
  files.push_back(hnoc_device());
  files.push_back(aib_family());
  for (const HIP_ELEMENT& e : hip_elements()) files.push_back(aib_device(e));
  return files;
}

std::string ddbgen_file_text(const DDBGEN_FILE& file, const std::string& command) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetUseShortRepeatedPrimitives(true);
  for (const google::protobuf::FieldDescriptor* field :
       {npcf_ddb::Const::descriptor()->FindFieldByName("value"),
        npcf_ddb::Option::descriptor()->FindFieldByName("value"),
        npcf_ddb::Option::descriptor()->FindFieldByName("link"),
        npcf_ddb::DeviceSection::descriptor()->FindFieldByName("stamp")}) {
    printer.RegisterFieldValuePrinter(field, new HEX_PRINTER);  // the printer owns it
  }
  std::string body;
  printer.PrintToString(file.file, &body);
  return "# " + file.name + ": " + file.summary +
         "\n# Generated by tools/ddbgen as a start to edit; regenerated by: " + command + "\n" +
         body;
}

std::string ddbgen_text(const DDBGEN_FILE& file, const DDBGEN_PARAMS& params) {
  return ddbgen_file_text(file, ddbgen_regenerate_command(params));
}

bool ddbgen_write(const DDBGEN_PARAMS& params, const std::string& dir, bool binary,
                  std::string* error) {
  std::string local;
  std::string& why = error != nullptr ? *error : local;
  why = ddbgen_check(params);
  if (!why.empty()) return false;
  return ddbgen_write_files(ddbgen_build(params), ddbgen_regenerate_command(params), dir, binary,
                            &why);
}

bool ddbgen_write_files(const std::vector<DDBGEN_FILE>& files, const std::string& command,
                        const std::string& dir, bool binary, std::string* error,
                        const DDBGEN_CHECK& check) {
  std::string local;
  std::string& why = error != nullptr ? *error : local;
  USERFILE_FOLDER folder("ddbgen", dir);
  std::vector<std::string> names;
  for (const DDBGEN_FILE& file : files) names.push_back(file.name);
  if (!folder.open(names, &why)) return false;
  for (const DDBGEN_FILE& file : files) {
    const std::string bytes =
        binary ? npcf_ddb_to_binary(file.file) : ddbgen_file_text(file, command);
    if (!folder.stage(file.name, bytes, &why)) return false;
  }
  if (check) {
    // Its messages name the files where they are to lie.
    if (const std::string reason = check(folder.staged_dir()); !reason.empty()) {
      why = folder.as_placed(reason);
      return false;
    }
  }
  return folder.commit(&why);
}

std::string ddbgen_jx_command() { return ddbgen_sample_command(*ddbgen_older_sample("jx")); }

bool ddbgen_jx_write(const std::string& dir, bool binary, std::string* error) {
  return ddbgen_sample_write(*ddbgen_older_sample("jx"), dir, binary, error);
}

const std::vector<DDBGEN_OLDER_SAMPLE>& ddbgen_older_samples() {
  static const std::vector<DDBGEN_OLDER_SAMPLE> samples = {
      {"jx", DDBGEN_JX_FAMILY_STEM, DDBGEN_JX_DEVICE_STEM, DDBGEN_JX_SAMPLE_OUT,
       "IOCSR, JX CRAM, ERAM and the option-bit pad",
       [] {
         return std::vector<DDBGEN_FILE>{jx_family(), jx_device()};
       }},
      {"kq", DDBGEN_KQ_FAMILY_STEM, DDBGEN_KQ_DEVICE_STEM, DDBGEN_KQ_SAMPLE_OUT,
       "a CRAM block of the KQ flow",
       [] {
         return std::vector<DDBGEN_FILE>{kq_family(), kq_device()};
       }},
      {"legacy", DDBGEN_LEGACY_FAMILY_STEM, DDBGEN_LEGACY_DEVICE_STEM, DDBGEN_LEGACY_SAMPLE_OUT,
       "IOCSR, legacy CRAM and the option-bit pad",
       [] {
         return std::vector<DDBGEN_FILE>{legacy_family(), legacy_device()};
       }},
  };
  return samples;
}

const DDBGEN_OLDER_SAMPLE* ddbgen_older_sample(const std::string& name) {
  for (const DDBGEN_OLDER_SAMPLE& s : ddbgen_older_samples())
    if (name == s.name) return &s;
  return nullptr;
}

std::string ddbgen_sample_command(const DDBGEN_OLDER_SAMPLE& sample) {
  return std::string("ddbgen --sample ") + sample.name + " --out " + sample.out;
}

bool ddbgen_sample_write(const DDBGEN_OLDER_SAMPLE& sample, const std::string& dir, bool binary,
                         std::string* error) {
  return ddbgen_write_files(sample.build(), ddbgen_sample_command(sample), dir, binary, error);
}
