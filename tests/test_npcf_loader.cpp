// Loading ".ddb" files: both forms, path rules, structural errors and the load record.
#include <google/protobuf/util/message_differencer.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "npcf.h"
#include "npcf_ddb.h"
#include "alloc_probe.h"
#include "test_support.h"

namespace {

// Family fixture in text form, starting with a '#' comment line. Its four blocks are a static
// header with a constant and a linked option, a fill-ones static block with a masked column-first
// dyn and a 70-bit hex default, a framed CRAM block with one instruction, and a bare sector array.
const char kFamily[] = R"(# a family file
family {
  family_type: "XERITH"
  data_width: 32
  block {
    type: "CB_HEADER1" is_static: true length_words: 4 crc: true
    constant { word: 0 value: 0x5AA5C3C3 }
    dyn { type: "LINK_BLOCK_SIZE" base_word: 1 bit_count: 32
      option { type: "LINK_BLOCK_SIZE" size: 32 link: 0x10002 } }
  }
  block {
    type: "SYNC1" is_static: true length_words: 6 fill_ones: true
    dyn { type: "JTAG_ID" base_word: 2 bit_count: 32 word_mask: 0x0000FF00 column_first: true
      option { type: "JTAG_ID" size: 32 value: 0x0C0DE038 }
      option { type: "USERCODE" bit_index: 3 aux: 9 size: 70 value_hex: "01020304050607083f" } }
  }
  block {
    type: "CRAM"
    frame { frame_type: "XR_CRAM" header_words: 2 core_words: 12 trailer_words: 1
            padding_words: 3 reserved: 4 word1: 5 frame_mode: 1 fill_ones: true
            crc_covers_header: true }
    instruction { type: "WRITE_LAST_FRAME" opcode: 7 two_header_words: true core_words: 3
                  core_fill: true pad_words: -1 pad_fill: true }
  }
  block { type: "SECTOR_ARRAY" }
}
)";

// Device fixture covering each device section: stamp words, three parameters (plain values, a
// padded size and offset-keyed data), three arguments (one with a numeric block name), one option
// bit, an S4 list with a null frame, a null list and a sourced bit, and the simplified LUTRAM
// columns and rows.
const char kDevice[] = R"(device {
  device_type: "XR_FAKE"  stamp: [0x5EED0038, 0x00010001]
  parameter { block: "CRAM" type: "CRAM_ALGO" values: [3] }
  parameter { block: "CRAM" type: "DRAS" values: [192, 192] size: 4 }
  parameter { block: "CRAM" type: "LSM_DELAY_WRITE"
    datum { offset: 0 value: 16 name: "CRAM_INTER_FRAME_DELAY_CONFIG_xr" }
    datum { offset: 5 value: 48 } }
  argument { block: "CRAM" type: "CRAM_SPARE_ROWS" width: 2 values: [16, 19] }
  argument { block: "CRAM" type: "DRA_S4_INFO" width: 4 elem: U8 hex: "00 01 ff 02" }
  argument { block: "37" type: "BROW_SIZE" width: 1 }
  option_bit { type: "POF_ID" bit_index: 32 size: 32 value: 0xC0FFEE }
  s4_list { kind: 1 frame_count: 4 companion: 77
    frame { sof_frame: 2
      list { is_null: true }
      list { bit { bit: 3 source { frame: 1 bit: 9 flag: true value: 2 } }
             bit { bit: 8 } } }
    frame { sof_frame: 3 null_lists: true } }
  lutram_simplified_col: [4, 5]
  lutram_simplified_row: [6]
}
)";

// On failure the EXPECT logs the parser's error, and the null pointer is still returned so callers
// can ASSERT on it. skip_s4 is passed through to the parser unchanged.
std::unique_ptr<NPCF_INFO> parse(const std::string& text, bool skip_s4 = false) {
  std::string error;
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::parse_text(text, &error, skip_s4));
  EXPECT_NE(info, nullptr) << error;
  return info;
}

void write_file(const std::string& path, const std::string& bytes) {
  // Binary mode writes the bytes exactly as given, so the binary form's bytes reach the file
  // unaltered.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Converts loaded records back into the protobuf file message, so two loads can be compared field
// by field with MessageDifferencer.
npcf_ddb::DdbFile exported(const NPCF_INFO& info) {
  npcf_ddb::DdbFile file;
  npcf_ddb_export(info, &file);
  return file;
}

TEST(NpcfLoader, FamilyTextBuildsEveryField) {
  std::unique_ptr<NPCF_INFO> info = parse(kFamily);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->get_device_info(), nullptr);
  const NPCF_FAMILY_INFO* fam = info->get_family_info();
  ASSERT_NE(fam, nullptr);
  EXPECT_EQ(fam->get_family_type(), NPCF_FAMILY_XERITH);
  EXPECT_EQ(fam->get_data_width(), 32u);
  const std::vector<NPCF_BLOCK_INFO*>& blocks = *fam->get_block_list();
  // The blocks keep the order they were written in the fixture.
  ASSERT_EQ(blocks.size(), 4u);

  EXPECT_EQ(blocks[0]->get_block_type(), NPCF_BLOCK_CB_HEADER1);
  EXPECT_TRUE(blocks[0]->is_static());
  EXPECT_TRUE(blocks[0]->has_crc());
  // Only the second block sets fill_ones, so the header block reads false.
  EXPECT_FALSE(blocks[0]->fill_ones());
  EXPECT_EQ(blocks[0]->get_length(), 4u);
  EXPECT_EQ((*blocks[0]->get_const_list())[0]->get_value(), 0x5AA5C3C3u);
  const NPCF_OB_DATA* link = (*(*blocks[0]->get_dyn_list())[0]->get_ob_list())[0];
  EXPECT_EQ(link->get_link(), 0x10002u);
  DWORD length = 0;
  // Only the length out-parameter matters here, so the returned pointer is discarded; the link
  // option was given no value.
  link->get_data(length);
  EXPECT_EQ(length, 32u);  // a default is as long as its size

  const NPCF_DYN_DATA* jtag = (*blocks[1]->get_dyn_list())[0];
  EXPECT_TRUE(blocks[1]->fill_ones());
  EXPECT_EQ(jtag->get_dyn_data_type(), NPCF_DYN_DATA_JTAG_ID);
  EXPECT_EQ(jtag->get_base_word(), 2u);
  EXPECT_EQ(jtag->get_word_mask(), 0x0000FF00u);
  EXPECT_TRUE(jtag->is_column_first());
  const BYTE* id = (*jtag->get_ob_list())[0]->get_data(length);
  // A numeric default is stored low byte first: for 0x0C0DE038, id[0] holds 0x38 and id[3] holds
  // 0x0C.
  EXPECT_EQ(id[0], 0x38);
  EXPECT_EQ(id[3], 0x0C);
  const NPCF_OB_DATA* wide = (*jtag->get_ob_list())[1];
  EXPECT_EQ(wide->get_bit_index(), 3u);
  EXPECT_EQ(wide->get_aux(), 9u);
  // value_hex is taken byte by byte in written order, unlike the numeric value above. Its nine hex
  // bytes fill bytes[0] to bytes[8], while the length stays the declared 70 bits.
  const BYTE* bytes = wide->get_data(length);
  EXPECT_EQ(length, 70u);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[7], 0x08);
  EXPECT_EQ(bytes[8], 0x3F);

  const NPCF_FRAME_DATA* frame = blocks[2]->get_frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(blocks[2]->is_static());
  EXPECT_EQ(frame->frame_type, NPCF_FRAME_XR_CRAM);
  EXPECT_EQ(frame->word1, 5u);
  EXPECT_EQ(frame->header_words, 2u);
  EXPECT_EQ(frame->core_words, 12u);
  EXPECT_EQ(frame->trailer_words, 1u);
  EXPECT_EQ(frame->padding_words, 3u);
  EXPECT_EQ(frame->reserved, 4u);
  // The given frame_mode of 1 comes back with bit 31 also set, as 0x80000001. A frame_mode that
  // itself uses bit 31 is rejected (see the error cases).
  EXPECT_EQ(frame->mode, 0x80000001u);
  EXPECT_EQ(frame->crc_covers_header, 1);
  const NPCF_INSTRUCTION* in = (*blocks[2]->get_instr_list())[0];
  EXPECT_EQ(in->get_type(), NPCF_INSTRUCTION_WRITE_LAST_FRAME);
  EXPECT_EQ(in->get_opcode(), 7u);
  EXPECT_TRUE(in->two_header_words());
  EXPECT_EQ(in->get_core_words(), 3u);
  EXPECT_TRUE(in->core_fill());
  // pad_words is signed, and -1 is kept as given.
  EXPECT_EQ(in->get_pad_words(), -1);
  EXPECT_TRUE(in->pad_fill());

  // An array block: neither static nor framed, and without lists.
  EXPECT_EQ(blocks[3]->get_block_type(), NPCF_BLOCK_SECTOR_ARRAY);
  // Absent sections yield null list pointers, not empty lists.
  EXPECT_EQ(blocks[3]->get_frame(), nullptr);
  EXPECT_EQ(blocks[3]->get_const_list(), nullptr);
  EXPECT_EQ(blocks[3]->get_dyn_list(), nullptr);
  EXPECT_EQ(blocks[3]->get_instr_list(), nullptr);
}

TEST(NpcfLoader, DeviceTextBuildsEveryField) {
  std::unique_ptr<NPCF_INFO> info = parse(kDevice);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->get_family_info(), nullptr);
  const NPCF_DEVICE_INFO* dev = info->get_device_info();
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->get_device_type(), NPCF_DEVICE_XR_FAKE);
  EXPECT_EQ(dev->get_stamp()[0], 0x5EED0038u);
  EXPECT_EQ(dev->get_stamp()[1], 0x00010001u);

  const std::vector<NPCF_PARAMETER*>& params = *dev->get_parameter_list();
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0]->get_block_type(), NPCF_BLOCK_CRAM);
  EXPECT_EQ(params[0]->get_param_type(), NPCF_PARAMETER_CRAM_ALGO);
  // Without an explicit size, a parameter's size is its count of values, so one value gives size
  // 1.
  EXPECT_EQ(params[0]->get_size(), 1u);
  EXPECT_EQ(params[1]->get_size(), 4u);  // slots beyond the data
  // A value in a values list takes its position as its offset, so the second DRAS value has offset
  // 1.
  EXPECT_EQ((*params[1]->get_data_list())[1]->get_offset(), 1u);
  EXPECT_EQ(params[2]->get_size(), 6u);  // highest offset + 1
  // A datum keeps its optional name as written.
  EXPECT_EQ((*params[2]->get_data_list())[0]->get_name(), "CRAM_INTER_FRAME_DELAY_CONFIG_xr");
  EXPECT_EQ((*params[2]->get_data_list())[1]->get_offset(), 5u);
  EXPECT_EQ((*params[2]->get_data_list())[1]->get_value(), 48u);

  const std::vector<NPCF_ARG*>& args = *dev->get_arg_list();
  ASSERT_EQ(args.size(), 3u);
  DWORD width = 0;
  EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(args[0], 0), 4u);
  // With elem U8 and width 4, the hex "00 01 ff 02" makes one row of four bytes; the width comes
  // back through the reference.
  std::vector<const BYTE*> s4info = NPCF_MANAGER::get_byte_arg_list(args[1], width);
  ASSERT_EQ(s4info.size(), 1u);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(s4info[0][2], 0xFF);
  // The same byte row read as unsigned values, where element 3 is 2.
  EXPECT_EQ(NPCF_MANAGER::get_uint_arg_list(args[1], width)[0][3], 2u);
  EXPECT_EQ(args[2]->get_block_type(), NPCF_BLOCK_CRAM);  // "37" is the number of CRAM
  // An argument with neither values nor hex has no rows, but its width is kept.
  EXPECT_EQ(args[2]->get_row_count(), 0u);
  EXPECT_EQ(args[2]->get_width(), 1u);

  ASSERT_EQ(dev->get_ob_list()->size(), 1u);
  EXPECT_EQ((*dev->get_ob_list())[0]->get_ob_type(), NPCF_OB_DATA_POF_ID);

  // S4 lists are looked up by kind. The kind-1 list has frame_count 4 and so four slots; only SOF
  // frames 2 and 3 are described, which leaves slot 0 null.
  const std::vector<S4_SII*>* s4 = dev->get_s4_s2_list(1);
  ASSERT_NE(s4, nullptr);
  ASSERT_EQ(s4->size(), 4u);
  EXPECT_EQ((*s4)[0], nullptr);
  // The companion value is fetched by the same kind.
  EXPECT_EQ(dev->get_s4_value(1), 77u);
  // In frame 2, the first list is marked is_null and loads as a null entry, while the second holds
  // two bits.
  const auto& lists = *(*s4)[2]->get_data_list();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], nullptr);
  ASSERT_EQ(lists[1]->size(), 2u);
  DWORD bit = 0;
  // get_data returns the bit's sources and reports the bit number through its argument.
  const std::vector<S4_SI*>* sources = (*lists[1])[0]->get_data(bit);
  EXPECT_EQ(bit, 3u);
  DWORD frame = 0, sof_bit = 0;
  bool flag = false;
  // A source's value is the return, and its frame, bit and flag come back through the references.
  EXPECT_EQ((*sources)[0]->get_data(frame, sof_bit, flag), 2);
  EXPECT_EQ(frame, 1u);
  EXPECT_EQ(sof_bit, 9u);
  EXPECT_TRUE(flag);
  // null_lists on SOF frame 3 leaves that frame with no list vector at all.
  EXPECT_EQ((*s4)[3]->get_data_list(), nullptr);

  std::vector<DWORD> cols, rows;
  // Both outputs are filled from the lutram_simplified arrays, in order.
  dev->get_simplified_lutram(cols, rows);
  EXPECT_EQ(cols, (std::vector<DWORD>{4, 5}));
  EXPECT_EQ(rows, (std::vector<DWORD>{6}));
}

// The family fixture is written the way the exporter writes: the export of
// what was loaded gives the file back, field by field.
TEST(NpcfLoader, ExportGivesACanonicalFileBack) {
  npcf_ddb::DdbFile file;
  std::string error;
  // The fixture is read straight into the protobuf message, bypassing the loader, to serve as the
  // reference.
  ASSERT_TRUE(npcf_ddb_read(kFamily, "fixture", &file, &error)) << error;
  std::unique_ptr<NPCF_INFO> info = parse(kFamily);
  ASSERT_NE(info, nullptr);
  std::string diff;
  google::protobuf::util::MessageDifferencer differ;
  differ.ReportDifferencesToString(&diff);
  // Compare fails if the export adds, drops or changes anything, and diff then names the field.
  EXPECT_TRUE(differ.Compare(exported(*info), file)) << diff;
}

// Two sectors of one device file: the first load parses the S4 lists, the
// second skips them and borrows the first one's.
TEST(NpcfLoader, SkipS4ThenBorrowTheFirstSectorsList) {
  std::unique_ptr<NPCF_INFO> first = parse(kDevice);
  // Both loads use the same text; only the second asks to skip S4.
  std::unique_ptr<NPCF_INFO> second = parse(kDevice, true);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  NPCF_DEVICE_INFO* owner = first->get_device_info();
  NPCF_DEVICE_INFO* dev = second->get_device_info();
  EXPECT_EQ(dev->get_s4_s2_list(1), nullptr);
  EXPECT_EQ(dev->get_arg_list()->size(), 3u);  // everything else still loads

  // set_fake_s4 stores the borrowed list and value apart from the device's own. get_s4_s2_list
  // stays null, while get_fake_s4_list returns the owner's very pointer.
  dev->set_fake_s4(owner->get_s4_s2_list(1), owner->get_s4_value(1));
  EXPECT_EQ(dev->get_s4_s2_list(1), nullptr);
  ASSERT_EQ(dev->get_fake_s4_list(), owner->get_s4_s2_list(1));
  EXPECT_EQ(dev->get_fake_s4_list()->size(), 4u);
  EXPECT_NE((*dev->get_fake_s4_list())[2], nullptr);
  EXPECT_EQ(dev->get_fake_s4_value(), 77u);
  first.reset();  // the owner may go first
  second.reset();
}

TEST(NpcfLoader, TextAndBinaryFormsLoadAlike) {
  const std::string dir = tavex_test::scratch_dir();
  // Each fixture goes through the same steps: read, convert to binary, write both forms and load
  // each.
  for (const char* text : {kFamily, kDevice}) {
    npcf_ddb::DdbFile file;
    std::string error;
    ASSERT_TRUE(npcf_ddb_read(text, "fixture", &file, &error)) << error;
    const std::string binary = npcf_ddb_to_binary(file);
    // The binary form starts with the eight bytes "NPCFDDB" and 0x01. The explicit length keeps
    // the literal's bytes exact.
    ASSERT_EQ(binary.compare(0, 8, std::string("NPCFDDB\x01", 8)), 0);
    write_file(dir + "/t.ddb", text);
    write_file(dir + "/b.ddb", binary);
    // The paths omit ".ddb", and the loader finds each file by adding the extension (see the
    // path-rules test).
    std::unique_ptr<NPCF_INFO> from_text(NPCF_DATA_SERVER::get_npcf_info(dir + "/t", false));
    std::unique_ptr<NPCF_INFO> from_binary(NPCF_DATA_SERVER::get_npcf_info(dir + "/b", false));
    ASSERT_NE(from_text, nullptr) << NPCF_DATA_SERVER::last_error();
    ASSERT_NE(from_binary, nullptr) << NPCF_DATA_SERVER::last_error();
    std::string diff;
    google::protobuf::util::MessageDifferencer differ;
    differ.ReportDifferencesToString(&diff);
    EXPECT_TRUE(differ.Compare(exported(*from_text), exported(*from_binary))) << diff;
    // Exported records load back into the same records.
    std::string error2;
    // npcf_ddb_build loads directly from a message. Export followed by build must reproduce the
    // same export.
    std::unique_ptr<NPCF_INFO> again =
        npcf_ddb_build(exported(*from_text), "again", false, &error2);
    ASSERT_NE(again, nullptr) << error2;
    EXPECT_TRUE(differ.Compare(exported(*again), exported(*from_text))) << diff;
  }
}

TEST(NpcfLoader, PathRulesAndLoadRecord) {
  const std::string dir = tavex_test::scratch_dir();
  // These three files set up the resolution order: "dev" exists only with the extension, and
  // "both" exists with and without it.
  write_file(dir + "/dev.ddb", "device { device_type: \"XR_FAKE\" }");
  write_file(dir + "/both", "device { device_type: \"XR5\" }");
  write_file(dir + "/both.ddb", "device { device_type: \"YV6\" }");
  // The load records are process-wide, so they are cleared to make the counts below start from
  // this test.
  NPCF_DATA_SERVER::reset_load_records();

  // "dev" has no exact match, so the loader falls back to "dev.ddb".
  std::unique_ptr<NPCF_INFO> fallback(NPCF_DATA_SERVER::get_npcf_info(dir + "/dev", true));
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->get_device_info()->get_device_type(), NPCF_DEVICE_XR_FAKE);
  // When the bare name exists it is taken as is, so "both" yields XR5 rather than the YV6 of
  // "both.ddb".
  std::unique_ptr<NPCF_INFO> exact(NPCF_DATA_SERVER::get_npcf_info(dir + "/both", false));
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact->get_device_info()->get_device_type(), NPCF_DEVICE_XR5);
  // A name that already ends in .ddb loads directly.
  std::unique_ptr<NPCF_INFO> named(NPCF_DATA_SERVER::get_npcf_info(dir + "/dev.ddb", false));
  EXPECT_NE(named, nullptr);

  // A missing file's error names both paths that were tried.
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(dir + "/missing", false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::last_error(),
            dir + "/missing: no such file (nor " + dir + "/missing.ddb)");
  // A directory is not a file.
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(dir, false), nullptr);

  const std::vector<NPCF_LOAD_RECORD>& records = NPCF_DATA_SERVER::get_load_records();
  // There are five attempts and five records, failures included. records[3], the missing file, has
  // an empty resolved path and ok false.
  ASSERT_EQ(records.size(), 5u);
  // path holds the name that was asked for; resolved holds the file actually opened.
  EXPECT_EQ(records[0].path, dir + "/dev");
  EXPECT_EQ(records[0].resolved, dir + "/dev.ddb");
  // skip_s4 records the flag passed to this call, which was true for the first load.
  EXPECT_TRUE(records[0].skip_s4);
  EXPECT_TRUE(records[0].ok);
  EXPECT_FALSE(records[0].host_lookup);
  EXPECT_EQ(records[1].resolved, dir + "/both");
  EXPECT_FALSE(records[1].skip_s4);
  EXPECT_EQ(records[2].resolved, dir + "/dev.ddb");
  EXPECT_EQ(records[3].resolved, "");
  EXPECT_FALSE(records[3].ok);
  NPCF_DATA_SERVER::reset_load_records();
  EXPECT_TRUE(NPCF_DATA_SERVER::get_load_records().empty());
}

TEST(NpcfLoader, LookupDirectoriesOnlyWithLookupOption) {
  const std::string dir = tavex_test::scratch_dir();
  // Only lib holds the file. The "empty" lookup directory is never created, so the search has to
  // pass over a directory that does not exist.
  std::filesystem::create_directories(dir + "/lib");
  write_file(dir + "/lib/fam.ddb", "family { family_type: \"XERITH\" data_width: 32 }");
  // The lookup directories are process-wide, so the test clears them again at its end.
  NPCF_DATA_SERVER::set_lookup_dirs({dir + "/empty", dir + "/lib"});
  NPCF_DATA_SERVER::reset_load_records();
  const std::string path = "/no/such/dir/fam";

  // The path's directory does not exist, so plain loading fails, and so does the lookup call with
  // its last argument false.
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(path, false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::halvard_get_npcf_info(path, false, true, false), nullptr);
  // Only with the last argument true is the file found by its base name in a lookup directory,
  // after "empty" yields nothing.
  std::unique_ptr<NPCF_INFO> found(
      NPCF_DATA_SERVER::halvard_get_npcf_info(path, false, true, true));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get_family_info()->get_family_type(), NPCF_FAMILY_XERITH);

  const std::vector<NPCF_LOAD_RECORD>& records = NPCF_DATA_SERVER::get_load_records();
  ASSERT_EQ(records.size(), 3u);
  // The successful lookup is the third record and has host_lookup, lookup_option and skip_s4 all
  // set, with the path resolved under lib.
  EXPECT_TRUE(records[2].host_lookup);
  EXPECT_TRUE(records[2].lookup_option);
  EXPECT_TRUE(records[2].skip_s4);
  EXPECT_EQ(records[2].resolved, dir + "/lib/fam.ddb");
  // The lookup directories are cleared so that later tests do not search them.
  NPCF_DATA_SERVER::set_lookup_dirs({});
}

// Every rejected file names where the fault is: "<file>:<line>:<column>: ...".
TEST(NpcfLoader, ErrorsNameTheirLine) {
  struct CASE {
    const char* text;
    // parse_text has no file name, so each error starts with the "<text>:" prefix followed by line
    // and column.
    const char* expected;  // the whole error after "<text>:"
  };
  // The first cases come from the protobuf text parser (a missing integer, an unknown field), the
  // rest from the loader's own checks. Each names the offending token's line and column and a
  // dotted field path with indices, such as family.block[0].frame.
  const CASE cases[] = {
      {"family {\n  data_width: \n}", "3:1: Expected integer, got: }"},
      {"family {\n  colour: 3\n}",
       "2:9: Message type \"npcf_ddb.FamilySection\" has no field named \"colour\"."},
      {"", "1:1: neither a family nor a device section"},
      {"format: 2\nfamily { family_type: \"XERITH\" data_width: 32 }",
       "1:1: format: unsupported format 2"},
      {"family {\n  data_width: 32\n}", "1:1: family: missing family_type"},
      {"family {\n  family_type: \"XERITH\"\n  data_width: 32\n  block { type: \"CRAMM\" }\n}",
       "4:11: family.block[0].type: unknown block type name \"CRAMM\""},
      {"family { family_type: \"XERITH\" data_width: 32\n"
       "  block { type: \"CRAM\"\n    frame { frame_mode: 1 } } }",
       "3:5: family.block[0].frame: missing frame_type"},
      {"family { family_type: \"XERITH\" data_width: 32 block { type: \"CRAM\"\n"
       "  frame { frame_type: \"XR_CRAM\"\n frame_mode: 0x80000000 } } }",
       "3:2: family.block[0].frame.frame_mode: frame mode exceeds 31 bits"},
      {"family { family_type: \"4294967296\" data_width: 32 }",
       "1:10: family.family_type: number 4294967296 does not fit in 32 bits"},
      {"family { family_type: \"XERITH\" data_width: 32 block { type: \"OPTION_BITS\"\n"
       "  dyn { type: \"OPTION_BITS\" bit_count: 8\n"
       "    option { type: \"STARTUP_CLOCK\" size: 2\n      value: 4 } } } }",
       "4:7: family.block[0].dyn[0].option[0].value: default 4 does not fit in 2 bits"},
      {"family { family_type: \"XERITH\" data_width: 32 block { type: \"OPTION_BITS\"\n"
       "  dyn { type: \"OPTION_BITS\" bit_count: 8\n"
       "    option { type: \"STARTUP_CLOCK\" size: 12 value_hex: \"ff1f\" } } } }",
       "3:45: family.block[0].dyn[0].option[0].value_hex: default does not fit in 12 bits"},
      {"family { family_type: \"XERITH\" data_width: 32 block { type: \"OPTION_BITS\"\n"
       "  dyn { type: \"OPTION_BITS\" bit_count: 8\n"
       "    option { type: \"STARTUP_CLOCK\" size: 4294967295 } } } }",
       "3:36: family.block[0].dyn[0].option[0].size: size 4294967295 exceeds 16777216 bits"},
      {"device {\n  device_type: \"XR_FAKE\"\n  stamp: [1]\n}",
       "3:3: device.stamp: needs 2 stamp words, not 1"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  argument { block: \"CRAM\" type: \"IP_INFO\" width: 2\n    values: [1, 2, 3] } }",
       "3:5: device.argument[0].values: 3 values do not fill rows of width 2"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  argument { block: \"CRAM\" type: \"DRA_S4_INFO\" width: 1 elem: U8\n"
       "    values: [1, 256] } }",
       "3:5: device.argument[0].values[1]: value 256 does not fit in a byte"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  argument { block: \"CRAM\" type: \"IP_INFO\" width: 0 values: [1] } }",
       "2:44: device.argument[0].width: width 0 with values"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  argument { block: \"CRAM\" type: \"CRAM_SPARE_ROWS\" width: 3 values: [1, 2, 3] } }",
       "2:52: device.argument[0].width: a spare-row argument has width 2, not 3"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  argument { block: \"ERAM\" type: \"ERAM_SPARE_ROWS\" width: 2\n"
       "    values: [0, 1,\n             9, 8] } }",
       "3:5: device.argument[0].values[3]: spare-row range 1 ends before it starts"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  argument { block: \"CRAM\" type: \"IP_INFO\" width: 1 hex: \"00\" } }",
       "2:53: device.argument[0].hex: hex data needs elem: U8"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  argument { block: \"CRAM\" type: \"IP_INFO\" width: 1 elem: U8 hex: \"0g\" } }",
       "2:62: device.argument[0].hex: 'g' is not a hex digit"},
      {"device { device_type: \"XR_FAKE\"\n  parameter { type: \"DRAS\" } }",
       "2:3: device.parameter[0]: missing block"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  parameter { block: \"CRAM\" type: \"NO_PARAM\" } }",
       "2:29: device.parameter[0].type: unknown parameter name \"NO_PARAM\""},
      {"device { device_type: \"XR_FAKE\"\n"
       "  option_bit { type: \"NOT_AN_OPTION\" size: 1 } }",
       "2:16: device.option_bit[0].type: unknown option-bit type name \"NOT_AN_OPTION\""},
      {"device { device_type: \"XR_FAKE\"\n"
       "  s4_list { frame_count: 2\n    frame { sof_frame: 2 } } }",
       "3:13: device.s4_list[0].frame[0].sof_frame: SOF frame 2 is not below the frame count 2"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  s4_list { frame_count: 2 frame { sof_frame: 1 }\n    frame { sof_frame: 1 } } }",
       "3:13: device.s4_list[0].frame[1].sof_frame: SOF frame 1 listed twice"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  s4_list { frame_count: 2 }\n  s4_list { kind: 1 } }",
       "3:13: device.s4_list[1].kind: a second S4 list of kind 1"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  s4_list { frame_count: 1 frame { list {\n    bit { bit: 4 } bit { bit: 4 } } } } }",
       "3:26: device.s4_list[0].frame[0].list[0].bit[1].bit: S4 bits must ascend"},
      {"device { device_type: \"XR_FAKE\"\n"
       "  s4_list { frame_count: 1 frame { list { bit { bit: 4\n"
       "    source { value: 300 } } } } } }",
       "3:14: device.s4_list[0].frame[0].list[0].bit[0].source[0].value: value does not fit in "
       "a byte"},
  };
  for (const CASE& c : cases) {
    // error is preset to "unset" so that a failure which does not write it shows up as a mismatch.
    std::string error = "unset";
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::parse_text(c.text, &error));
    EXPECT_EQ(info, nullptr) << c.text;
    EXPECT_EQ(error, std::string("<text>:") + c.expected) << c.text;
    // last_error holds the same message as the out-parameter.
    EXPECT_EQ(NPCF_DATA_SERVER::last_error(), error);
  }
}

TEST(NpcfLoader, FileErrorsNameTheFile) {
  const std::string dir = tavex_test::scratch_dir();
  write_file(dir + "/bad.ddb", "device {\n  device_type: \"NOPE\"\n}\n");
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(dir + "/bad", false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::last_error(),
            dir + "/bad.ddb:2:3: device.device_type: unknown device name \"NOPE\"");

  // The binary form has no lines; its errors name the field instead.
  npcf_ddb::DdbFile file;
  // The binary form is built through the protobuf API: one argument of width 2 with a single
  // value, which cannot fill a row.
  file.mutable_device()->set_device_type("XR_FAKE");
  npcf_ddb::Argument* arg = file.mutable_device()->add_argument();
  arg->set_block("CRAM");
  arg->set_type("IP_INFO");
  arg->set_width(2);
  arg->add_values(1);
  write_file(dir + "/bin.ddb", npcf_ddb_to_binary(file));
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(dir + "/bin", false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::last_error(),
            dir + "/bin.ddb: device.argument[0].values: 1 values do not fill rows of width 2");

  // The magic is intact, but the bytes after it do not parse as a message.
  write_file(dir + "/junk.ddb", std::string("NPCFDDB\x01\xff\xff\xff", 11));
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(dir + "/junk", false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::last_error(), dir + "/junk.ddb: the binary form does not parse");
}

// Loads the text form: it loads when `expected` is empty, else fails with an
// error ending in `expected`.
void expect_load(const std::string& text, const char* expected) {
  // The trace labels failures with the first 200 characters of the text, enough to tell cases
  // apart.
  SCOPED_TRACE(text.substr(0, 200));
  std::string error;
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::parse_text(text, &error));
  // An empty expected string means the text must load.
  if (*expected == '\0') {
    EXPECT_NE(info, nullptr) << error;
    return;
  }
  EXPECT_EQ(info, nullptr);
  // Only the ending is compared, because the start carries the "<text>:" prefix and a line and
  // column that differ per case.
  EXPECT_TRUE(error.ends_with(expected)) << error;
}

// Each size a file gives is capped at a limit that fits any real device; the
// cap itself still loads.
TEST(NpcfLoader, SizesAboveTheirCapsAreRejected) {
  // Preambles for family and device text; each case closes its section itself.
  const std::string family = "family { family_type: \"XERITH\" data_width: 32\n";
  const std::string device = "device { device_type: \"XR_FAKE\"\n";
  // The caps are 1048576 words for block lengths, frame word counts and pad words, and 16777216
  // slots for parameter sizes or frames for S4 counts. A value at the cap loads and one above
  // fails. pad_words -1 beside 1048576 core words loads, so -1 is not read as a huge count. A
  // datum at offset 16777216 fails because the size is the highest offset + 1, which is 16777217.
  struct CASE {
    std::string text;
    const char* expected;  // the end of the error; empty when the file loads
  } cases[] = {
      {family + "block { type: \"PAD5\" is_static: true length_words: 1048576 } }", ""},
      {family + "block { type: \"PAD5\" is_static: true length_words: 1048577 } }",
       "family.block[0].length_words: length_words 1048577 exceeds 1048576 words"},
      {family + "block { type: \"CRAM\" frame { frame_type: \"XR_CRAM\" core_words: 1048577 } } }",
       "family.block[0].frame.core_words: core_words 1048577 exceeds 1048576 words"},
      {family + "block { type: \"CRAM\" frame { frame_type: \"XR_CRAM\" padding_words: 4294967295 "
                "} } }",
       "family.block[0].frame.padding_words: padding_words 4294967295 exceeds 1048576 words"},
      {family + "block { type: \"CRAM\" frame { frame_type: \"XR_CRAM\" }\n"
                "  instruction { type: \"CONFIG_DONE\" pad_words: 2000000 } } }",
       "family.block[0].instruction[0].pad_words: pad_words 2000000 exceeds 1048576 words"},
      {family + "block { type: \"CRAM\" frame { frame_type: \"XR_CRAM\" }\n"
                "  instruction { type: \"CONFIG_DONE\" pad_words: -1 core_words: 1048576 } } }",
       ""},
      {device + "parameter { block: \"CRAM\" type: \"DRAS\" size: 16777216 } }", ""},
      {device + "parameter { block: \"CRAM\" type: \"DRAS\" size: 4294967280 } }",
       "device.parameter[0].size: size 4294967280 exceeds 16777216 slots"},
      {device + "parameter { block: \"CRAM\" type: \"DRAS\" datum { offset: 16777216 } } }",
       "device.parameter[0]: highest datum offset 16777216 makes a size above 16777216 slots"},
      {device + "s4_list { frame_count: 16777217 } }",
       "device.s4_list[0].frame_count: frame_count 16777217 exceeds 16777216 frames"},
  };
  for (const CASE& c : cases) expect_load(c.text, c.expected);
}

// Items each within their caps still cost gigabytes in numbers: what one file
// may ask for is capped as a whole (64 MiB), at the item that crosses it.
TEST(NpcfLoader, WhatAWholeFileAsksForIsCapped) {
  // Joins n copies of item, one per line.
  auto repeat = [](int n, const std::string& item) {
    std::string out;
    for (int i = 0; i < n; ++i) out += item + "\n";
    return out;
  };
  const std::string device = "device { device_type: \"XR_FAKE\"\n";
  const std::string dyn = "family { family_type: \"XERITH\" data_width: 32 block {\n"
                          "  type: \"OPTION_BITS\" dyn { type: \"OPTION_BITS\" bit_count: 8\n";
  // Each option asks for a 16777216-bit default, which is 2 MiB. Thirty-two of them make exactly
  // 67108864 bytes, and the 33rd, option[32], crosses the total.
  const std::string option = "option { type: \"STARTUP_CLOCK\" size: 16777216 }";
  // S4 frames count 8 bytes each, so 8388608 frames fill the total and one more crosses. A
  // 16777216-slot parameter is 64 MiB, so parameter[1] crosses. Sixteen blocks of 1048576 words
  // reach 64 MiB at four bytes a word, so block[16] crosses.
  struct CASE {
    std::string text;
    const char* expected;
  } cases[] = {
      // 64 MiB of S4 entries (8 bytes a frame), then one frame more.
      {device + "s4_list { kind: 1 frame_count: 8388608 } }", ""},
      {device + "s4_list { kind: 1 frame_count: 8388608 }\ns4_list { kind: 2 frame_count: 1 } }",
       "device.s4_list[1].frame_count: the file's sizes ask for more than 67108864 bytes in total"},
      // 2 MiB defaults: 32 fit, the 33rd does not.
      {dyn + repeat(32, option) + "} } }", ""},
      {dyn + repeat(33, option) + "} } }",
       "family.block[0].dyn[0].option[32].size: the file's sizes ask for more than 67108864 bytes "
       "in total"},
      // Parameters of 16 Mi slots are copied as 64 MiB of values each.
      {device + repeat(2, "parameter { block: \"CRAM\" type: \"DRAS\" size: 16777216 }") + "}",
       "device.parameter[1].size: the file's sizes ask for more than 67108864 bytes in total"},
      {"family { family_type: \"XERITH\" data_width: 32\n" +
           repeat(17, "block { type: \"PAD5\" is_static: true length_words: 1048576 }") + "}",
       "family.block[16].length_words: the file's sizes ask for more than 67108864 bytes in total"},
  };
  for (const CASE& c : cases) expect_load(c.text, c.expected);
  // The binary form is held to the same total.
  npcf_ddb::DdbFile file;
  file.mutable_device()->set_device_type("XR_FAKE");
  // Each list of 2^24 frames is within its own cap. The first alone asks 2^24 × 8 bytes, 128 MiB,
  // so the error names s4_list[0].
  for (DWORD kind = 1; kind <= 8; ++kind) {
    npcf_ddb::S4List* list = file.mutable_device()->add_s4_list();
    list->set_kind(kind);
    list->set_frame_count(1u << 24);
  }
  std::string error;
  // parse_buffer takes the bytes plus a name used as the error's prefix. The binary form has no
  // lines, so no line or column follows.
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::parse_buffer(
      npcf_ddb_to_binary(file), "eight.ddb", &error));
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(error,
            "eight.ddb: device.s4_list[0].frame_count: the file's sizes ask for more than "
            "67108864 bytes in total");
}

// A file above the cap is refused by its size before a byte of it is read,
// in either form; the files are sparse, so nothing is written to disk.
TEST(NpcfLoader, FilesAboveTheSizeCapAreRefusedBeforeTheyAreRead) {
  const std::string dir = tavex_test::scratch_dir();
  struct CASE {
    const char* name;
    std::string start;
  } cases[] = {{"text.ddb", "device { device_type: \"XR_FAKE\" }\n"},
               {"binary.ddb", NPCF_DATA_SERVER::binary_magic()}};
  // The text case starts with a valid device and the binary case with the magic, so only the size
  // can cause the refusal.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    write_file(path, c.start);
    // The file grows to one byte past NPCF_DDB_MAX_FILE_BYTES, 67108865 bytes, as the message
    // shows.
    std::filesystem::resize_file(path, NPCF_DDB_MAX_FILE_BYTES + 1);
    // The probe records the largest allocation made while it lives. Staying under 1 MiB shows the
    // file was never read into memory.
    tavex_test::LARGEST_ALLOCATION largest;
    EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(path, false), nullptr);
    EXPECT_LT(largest.bytes(), 1u << 20);
    EXPECT_EQ(NPCF_DATA_SERVER::last_error(),
              path + ": too large: 67108865 bytes, at most 67108864 (a device-data file)");
    std::string bytes, error;
    // npcf_ddb_read_file applies the same cap and gives the same message.
    EXPECT_FALSE(npcf_ddb_read_file(path, &bytes, &error));
    EXPECT_EQ(error, path + ": too large: 67108865 bytes, at most 67108864 (a device-data file)");
  }
}

// The cap is inclusive: a file of exactly 64 MiB is read whole, and what
// fails after is its text (this one is a sparse run of zero bytes).
TEST(NpcfLoader, AFileOfExactlyTheCapIsRead) {
  const std::string path = tavex_test::scratch_dir() + "/full.ddb";
  write_file(path, "device { device_type: \"XR_FAKE\" }\n");
  // This is exactly NPCF_DDB_MAX_FILE_BYTES, one byte less than the refused case.
  std::filesystem::resize_file(path, NPCF_DDB_MAX_FILE_BYTES);
  std::string bytes, error;
  EXPECT_TRUE(npcf_ddb_read_file(path, &bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), NPCF_DDB_MAX_FILE_BYTES);
  // The zero bytes after the text make loading fail, but not with the size message, and the error
  // still starts with the path.
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(path, false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::last_error().find("too large"), std::string::npos)
      << NPCF_DATA_SERVER::last_error();
  EXPECT_EQ(NPCF_DATA_SERVER::last_error().rfind(path + ":", 0), 0u)
      << NPCF_DATA_SERVER::last_error();
}

// A FIFO (or any file that is not a regular file) is refused by name before
// it is opened: opening it would wait for a writer that never comes.
TEST(NpcfLoader, AFifoIsRefusedByNameWithoutBlocking) {
  const std::string dir = tavex_test::scratch_dir();
  // The FIFO must be created, or the checks below would say nothing about FIFOs.
  ASSERT_EQ(mkfifo((dir + "/pipe.ddb").c_str(), 0600), 0);
  // The bare name, resolved by adding .ddb, and the full name are both refused with the same
  // message naming the .ddb file.
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(dir + "/pipe", false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::last_error(), dir + "/pipe.ddb: not a regular file");
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(dir + "/pipe.ddb", false), nullptr);
  EXPECT_EQ(NPCF_DATA_SERVER::last_error(), dir + "/pipe.ddb: not a regular file");
}

// Values without a name stay loadable by number, so the module's own checks
// on them remain reachable from a file.
TEST(NpcfLoader, NumbersBeyondTheVocabularyLoad) {
  // Numbers quoted as names load as raw values. Family "27" is past the 27 family names and reads
  // as UNKNOWN, block "102" reads as NPCF_BLOCK_MAX, frame "3" is kept as 3, and device "77" reads
  // as UNKNOWN. data_width 0, and width 0 without values, are both accepted.
  std::unique_ptr<NPCF_INFO> info = parse(
      "family { family_type: \"27\" data_width: 0\n"
      "  block { type: \"102\" frame { frame_type: \"3\" } } }\n"
      "device { device_type: \"77\" argument { block: \"CRAM\" type: \"IP_INFO\" width: 0 } }");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->get_family_info()->get_family_type(), NPCF_FAMILY_UNKNOWN);
  EXPECT_EQ(info->get_family_info()->get_data_width(), 0u);
  EXPECT_EQ((*info->get_family_info()->get_block_list())[0]->get_block_type(), NPCF_BLOCK_MAX);
  EXPECT_EQ((*info->get_family_info()->get_block_list())[0]->get_frame()->frame_type, 3u);
  EXPECT_EQ(info->get_device_info()->get_device_type(), NPCF_DEVICE_UNKNOWN);
  EXPECT_EQ((*info->get_device_info()->get_arg_list())[0]->get_width(), 0u);
  // An absent parameter section gives an empty list here, whereas a block's absent sections gave
  // null pointers.
  EXPECT_TRUE(info->get_device_info()->get_parameter_list()->empty());
}

}  // namespace
