// The family a device takes without --family, found by what the files
// beside it hold; and `ddb validate`, which loads each file as the tavex
// program does and runs the same check.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "ddb_check.h"
#include "host_ddb_support.h"

namespace fs = std::filesystem;
using namespace ddb_test;

namespace {

// The "family" the manifest of a finished run records.
std::string manifest_family(const std::string& out) {
  const std::string m = tavex_test::read_text(out + "/manifest.json");
  const std::string key = "\"family\": \"";
  const size_t at = m.find(key);
  if (at == std::string::npos) return std::string();
  return m.substr(at + key.size(), m.find('"', at + key.size()) - at - key.size());
}

// The ddb tool run through the shell.
RUN run_ddb(const std::string& scratch, const std::vector<std::string>& args) {
  return run_program(TAVEX_DDB_TOOL, scratch, args);
}

// "validate" and every .ddb file of `dir`, in name order (as a shell's
// `dir/*.ddb` gives them).
std::vector<std::string> validate_all(const std::string& dir) {
  std::vector<std::string> args;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".ddb") args.push_back(e.path().string());
  }
  std::sort(args.begin(), args.end());
  args.insert(args.begin(), "validate");
  return args;
}

std::string copy_sample(const std::string& scratch, const SAMPLE& s) {
  const std::string dir = scratch + "/" + s.dir;
  fs::copy(tavex_test::source_path(std::string("data/ddb/") + s.dir), dir);
  return dir;
}

TEST(HostDefaultFamily, EachSampleRunsOnItsDeviceAlone) {
  struct CASE {
    const char* what;
    const SAMPLE* sample;  // a copy of the sample; null: a device ddbgen writes
  };
  const CASE cases[] = {{"xr_fake", &kXr},
                        {"jx_fake", &kJx},
                        {"kq_fake", &kKq},
                        {"legacy_fake", &kLegacy},
                        {"ddbgen", nullptr}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    std::string dir = scratch + "/gen", device = "xr_fake", family = "xerith_family_npcf";
    if (c.sample != nullptr) {
      dir = copy_sample(scratch, *c.sample);
      device = c.sample->device;
      family = c.sample->family;
    } else {
      const std::string cmd = quote(TAVEX_DDBGEN) + " --out " + quote(dir) + " --columns 3 >" +
                              quote(scratch + "/gen.log") + " 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << tavex_test::read_text(scratch + "/gen.log");
    }
    const RUN r = run_tavex(scratch, {"--device", dir + "/" + device, "--out", scratch + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(manifest_family(scratch + "/out"), dir + "/" + family);
  }
}

// None, several, or a candidate that does not load: an error asking for
// --family, naming what it found; sector families never count.
TEST(HostDefaultFamily, NoneSeveralOrABrokenCandidateAsksForFamily) {
  struct CASE {
    const char* what;
    std::vector<const char*> remove;  // files of the xr_fake copy removed
    const char* add_name;             // a file added beside the device ("": none)
    const char* add_text;
    const char* expected;  // in the error, after "<dir>" or "<dir>/"
  };
  const CASE cases[] = {
      {"only sector families",
       {"xerith_family_npcf.ddb"},
       "",
       "",
       ": no family file (a name ending in family_npcf, of a family type not ending in "
       "_SECTOR) beside the device "},
      {"a second top family",
       {},
       "other_family_npcf.ddb",
       nullptr,
       ": several family files (other_family_npcf, xerith_family_npcf) beside the device "},
      {"a candidate that does not parse",
       {},
       "bad_family_npcf.ddb",
       "family {\n",
       "/bad_family_npcf.ddb:2:1: "},
      {"a candidate that is a device file",
       {},
       "dev_family_npcf",
       nullptr,
       "/dev_family_npcf: not a family file (it has no family section), beside the device "},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = copy_sample(scratch, kXr);
    for (const char* f : c.remove) fs::remove(dir + "/" + f);
    if (*c.add_name != '\0') {
      // No text: a copy of the top family, or of the device for a device file.
      const std::string text =
          c.add_text != nullptr
              ? c.add_text
              : tavex_test::read_text(dir + (std::string(c.add_name).rfind("dev", 0) == 0
                                                 ? "/xr_fake.ddb"
                                                 : "/xerith_family_npcf.ddb"));
      std::ofstream(dir + "/" + c.add_name, std::ios::binary) << text;
    }
    const RUN r = run_tavex(scratch, {"--device", dir + "/xr_fake", "--out", scratch + "/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tavex: error: " + dir + c.expected, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("give --family"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch + "/out"));
    // The family named, the others beside it do not matter.
    const RUN named = run_tavex(scratch, {"--family", dir + "/xerith_family_npcf", "--device",
                                          dir + "/xr_fake", "--out", scratch + "/o2"});
    if (c.remove.empty()) {
      EXPECT_EQ(named.status, 0) << named.err;
    }
  }
}

// The load check is one: a file tavex refuses, ddb validate refuses with
// the same text, given with the rest of its directory and given alone (a
// sector's file reached through the load of the device beside it, which a
// check of its own could not see).
TAVEX_TABLE_TEST(DdbValidateRefusals, RefuseWhatTavexRefusesWithTheSameText, 4) {
  struct ROW {
    const char* what;
    const SAMPLE* sample;
    const char* file;
    const char* anchor;  // the edit is made at `from` after it
    const char* from;
    const char* to;
    const char* expected;  // after "<file>: "
  };
  const ROW rows[] = {
      {"the README's example, a sector's file", &kXr, "xr_sector_cl.ddb", "type: \"DRAS\"",
       "values: [192, 192]", "values: [192, 192, 192]", "CRAM DRAS: has 3 values, 2 or 4 needed"},
      {"a sector's file held against the top device", &kXr, "xr_sector_cl.ddb",
       "type: \"BBUS_BIT_COUNT\"", "values: [3]", "values: [2]",
       "BBUS BBUS_BIT_COUNT: 2 chains, but SECTOR_ARRAY BBUS_CHAIN_SIZES of @/xr_fake.ddb has "
       "rows of 3 values"},
      {"the top family", &kXr, "xerith_family_npcf.ddb", "DC_THREAD_PARAMS\"", "length_words: 12",
       "length_words: 8",
       "DC_THREAD_PARAMS length_words: 8 words make 32 bytes, fewer than the 36 the block groups "
       "are laid out for"},
      {"the top device", &kXr, "xr_fake.ddb", "type: \"ARRAY_COUNT\"", "[2, 2]", "[0, 2]",
       "SECTOR_ARRAY ARRAY_COUNT: value 0 is 0, not a number from 1 to 4095"},
      {"a JX device", &kJx, "jx_fake.ddb", "type: \"ERAM_BS_FRAME_TO_SOF_FRAME_MAP\"", "[11, 10,",
       "[99, 10,",
       "ERAM ERAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 0 maps to 99, not a row of the image"},
      {"a KQ device", &kKq, "kq_fake.ddb", "type: \"DRAS\"", "[8, 16]", "[8, 12]",
       "CRAM DRAS: value 1 is 12 lanes, not 4, 8, 16 or 32"},
      {"a legacy device", &kLegacy, "legacy_fake.ddb", "type: \"DRAS\"", "[0, 1, 2,", "[13, 1, 2,",
       "CRAM DRAS: value 0 is 13, more than CRAM_PARALLEL_FRAME_SIZE 12"},
      // What the elements' blocks ask of their data, past what a block's
      // data may hold: 0x1FFFFFFC bytes of registers, 2^32 - 1 bits.
      {"a HIP block's registers", &kXr, "aib_1.ddb", "type: \"SOF_OFFSETS\"", "[0, 63, 256, 4]",
       "[0, 3999999999, 256, 4]",
       "HIP_AVMM SOF_OFFSETS: row 0 configures 4000000000 registers, past the 536870908 bytes of "
       "register data a block takes"},
      {"a HIP block's register addresses", &kXr, "aib_1.ddb", "type: \"SOF_OFFSETS\"",
       "[0, 63, 256, 4]", "[0, 63, 1073741823, 4]",
       "HIP_AVMM SOF_OFFSETS: row 0 addresses its 64 registers from byte 0xFFFFFFFC to "
       "0x1000000F8, past the 32-bit addresses of the register pairs that frame_mode 0 sends"},
      {"a HIP block's window", &kXr, "aib_1.ddb", "\"AVMM2\"\n    type: \"SOF_OFFSETS\"",
       "0, 256, 256, 7]", "0, 256, 999999744, 7]",
       "AVMM2 SOF_OFFSETS: the window [0xEE6B2400, 0xEE6B2800) of row 2 ends at byte 0xEE6B2800, "
       "past the 536870908 bytes of register data a block takes"},
      {"an HNOC block's range", &kXr, "xr_hnoc_1.ddb", "type: \"SOF_OFFSETS\"", "8, 24, 64, 0,",
       "8, 24, 134217704, 0,",
       "HNOC_AVMM SOF_OFFSETS: row 1 reaches byte 536870912, past the 536870908 bytes of register "
       "data a block takes"},
      {"an HNOC block's target address", &kXr, "xr_hnoc_1.ddb", "type: \"SOF_OFFSETS\"",
       "[0, 40, 0, 0, 65536,", "[0, 40, 0, 0, 4294967295,",
       "HNOC_AVMM SOF_OFFSETS: row 0 sends 160 bytes to the address 0xFFFFFFFF on, past "
       "0xFFFFFFFF"},
      {"IO CSR chains", &kXr, "xr_io_1.ddb", "type: \"CSR_OFFSETS\"", "[40, 70,",
       "[4294967295, 70,",
       "IO_CSR CSR_OFFSETS: chains of 536870940 bytes in all, each in whole bytes, do not fit "
       "in 32 bits"},
      {"a family's register frames", &kXr, "xerith_io_family_npcf.ddb", "\"XR_IO_VAMM\"",
       "core_words: 16", "core_words: 1000000",
       "IO_VAMM core_words: 1000000, frames of 4000000 bytes, whose places reach byte 984001024, "
       "past the 536870908 bytes of register data a block takes"},
      // What every generator and the register scan take from a family.
      {"an element family's data width", &kXr, "xerith_io_family_npcf.ddb", "family {",
       "data_width: 32", "data_width: 0", "data_width: 0, not a width of words"},
      {"the register scan's frame size", &kXr, "xerith_sector_family_npcf.ddb", "\"XR_REGSCAN\"",
       "core_words: 4096", "core_words: 1024",
       "REGSCAN core_words: 1024, not 4096 (the register scan's frames are of 4096 bytes)"},
  };
  for (const ROW& row : part_of(rows)) {
    SCOPED_TRACE(row.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = copy_sample(scratch, *row.sample);
    const std::string path = dir + "/" + row.file;
    std::string text = tavex_test::read_text(path);
    const size_t anchor = text.find(row.anchor);
    ASSERT_NE(anchor, std::string::npos);
    const size_t at = text.find(row.from, anchor);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(row.from).size(), row.to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::string expected = std::string(row.expected);
    if (const size_t a = expected.find("@/"); a != std::string::npos) expected.replace(a, 1, dir);
    const std::string line = path + ": " + expected + "\n";

    const RUN tavex =
        run_tavex(scratch, {"--device", dir + "/" + row.sample->device, "--out", scratch + "/out"});
    EXPECT_EQ(tavex.status, 1);
    EXPECT_EQ(tavex.err, "tavex: error: " + line);

    RUN ddb = run_ddb(scratch, validate_all(dir));
    EXPECT_EQ(ddb.status, 1);
    EXPECT_NE(ddb.err.find(line), std::string::npos) << ddb.err;
    // The device whose load failed is not ok, nor is any file it did not
    // reach without saying so.
    EXPECT_EQ(ddb.out.find(row.sample->device + std::string(".ddb: ok")), std::string::npos)
        << ddb.out;
    for (size_t l = 0; l < ddb.out.size();) {
      const size_t end = ddb.out.find('\n', l);
      const std::string out_line = ddb.out.substr(l, end - l);
      if (out_line.find("family_npcf.ddb") == std::string::npos &&
          out_line.find(row.sample->device + std::string(".ddb")) == std::string::npos) {
        // Each file of the device's load was either read before the fault
        // or says it was loaded alone.
        EXPECT_NE(out_line.find(": ok ("), std::string::npos) << out_line;
      }
      l = end + 1;
    }

    ddb = run_ddb(scratch, {"validate", path});
    EXPECT_EQ(ddb.status, 1);
    EXPECT_EQ(ddb.err, line);
    EXPECT_EQ(ddb.out, "");
  }
}

// `text`, a family file, with its block of type `block` listed a second
// time right after itself.
std::string with_block_twice(const std::string& text, const std::string& block) {
  const size_t at = text.find("  block {\n    type: \"" + block + "\"\n");
  EXPECT_NE(at, std::string::npos) << block;
  if (at == std::string::npos) return text;
  const size_t end = text.find("\n  }\n", at) + 5;
  return text.substr(0, end) + text.substr(at, end - at) + text.substr(end);
}

// One edit of a sample's file, and what tavex and ddb validate say of it.
struct SHAPE_ROW {
  const char* what;
  const SAMPLE* sample;
  const char* file;
  const char* anchor;  // "": `from` names a block of the family file, listed twice
  const char* from;
  const char* to;
  const char* expected;  // after "<file>: "; "": the run builds
};

// Each row's file edited in a copy of its sample: tavex and ddb validate
// (given the directory and given the file alone) refuse it with one text,
// or both build it when nothing is expected.
void expect_shapes(const SHAPE_ROW* begin, const SHAPE_ROW* end) {
  // "@twice": what a data block listed twice is told.
  const std::string twice =
      "listed twice (the device data and every lookup by type take the first @ block, which "
      "leaves the second nothing to build or to send)";
  for (const SHAPE_ROW* r = begin; r != end; ++r) {
    const SHAPE_ROW& row = *r;
    SCOPED_TRACE(row.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = copy_sample(scratch, *row.sample);
    const std::string path = dir + "/" + row.file;
    std::string text = tavex_test::read_text(path);
    if (*row.anchor == '\0') {
      text = with_block_twice(text, row.from);
    } else {
      const size_t at = text.find(row.from, text.find(row.anchor));
      ASSERT_NE(at, std::string::npos);
      text.replace(at, std::string(row.from).size(), row.to);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::string expected = row.expected;
    if (const size_t a = expected.find("@twice"); a != std::string::npos) {
      std::string told = twice;
      told.replace(told.find('@'), 1, row.from);
      expected.replace(a, 6, told);
    }
    for (size_t a; (a = expected.find("@/")) != std::string::npos;) expected.replace(a, 1, dir);
    const RUN tavex =
        run_tavex(scratch, {"--device", dir + "/" + row.sample->device, "--out", scratch + "/out"});
    const RUN all = run_ddb(scratch, validate_all(dir));
    if (expected.empty()) {
      EXPECT_EQ(tavex.status, 0) << tavex.err;
      EXPECT_EQ(all.status, 0) << all.err;
      continue;
    }
    const std::string line = path + ": " + expected + "\n";
    EXPECT_EQ(tavex.status, 1);
    EXPECT_EQ(tavex.err, "tavex: error: " + line);
    EXPECT_FALSE(fs::exists(scratch + "/out"));
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.err.find(line), std::string::npos) << all.err;
    const RUN alone = run_ddb(scratch, {"validate", path});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, line);
  }
}

// Device data the managers could not build, which ended in an internal
// error or named no file: tavex and ddb validate (given the directory and
// given the file alone) refuse each with one text, naming the file and the
// item. The shapes beside them that the managers build soundly still build.
TAVEX_TABLE_TEST(DdbValidateShapes, TheManagersCannotBuildAreRefusedWithTheSameText, 8) {
  const SHAPE_ROW rows[] = {
      // What the module finds by type is listed once.
      {"sector CRAM twice", &kXr, "xerith_sector_family_npcf.ddb", "", "CRAM", "",
       "block CRAM: @twice"},
      {"sector ERAM twice", &kXr, "xerith_sector_family_npcf.ddb", "", "ERAM", "",
       "block ERAM: @twice"},
      {"sector BBUS twice", &kXr, "xerith_sector_family_npcf.ddb", "", "BBUS", "",
       "block BBUS: @twice"},
      {"UIB_CSR twice", &kXr, "xerith_uib_family_npcf.ddb", "", "UIB_CSR", "",
       "block UIB_CSR: @twice"},
      {"HIP_AVMM twice", &kXr, "xerith_aib_family_npcf.ddb", "", "HIP_AVMM", "",
       "block HIP_AVMM: @twice"},
      {"AVMM2 twice", &kXr, "xerith_aib_family_npcf.ddb", "", "AVMM2", "", "block AVMM2: @twice"},
      {"HNOC_AVMM twice", &kXr, "xerith_hnoc_family_npcf.ddb", "", "HNOC_AVMM", "",
       "block HNOC_AVMM: @twice"},
      {"HNOC_AXI4LITE twice", &kXr, "xerith_hnoc_family_npcf.ddb", "", "HNOC_AXI4LITE", "",
       "block HNOC_AXI4LITE: @twice"},
      {"IO_CSR twice", &kXr, "xerith_io_family_npcf.ddb", "", "IO_CSR", "", "block IO_CSR: @twice"},
      {"IO_VAMM twice, whose second frames the groups would not send", &kXr,
       "xerith_io_family_npcf.ddb", "", "IO_VAMM", "", "block IO_VAMM: @twice"},
      {"JX CRAM twice", &kJx, "ashen_family_npcf.ddb", "", "CRAM", "", "block CRAM: @twice"},
      {"JX ERAM twice", &kJx, "ashen_family_npcf.ddb", "", "ERAM", "", "block ERAM: @twice"},
      {"JX IOCSR twice", &kJx, "ashen_family_npcf.ddb", "", "IOCSR", "", "block IOCSR: @twice"},
      {"KQ CRAM twice", &kKq, "bramble_family_npcf.ddb", "", "CRAM", "", "block CRAM: @twice"},
      {"legacy CRAM twice", &kLegacy, "cinder_family_npcf.ddb", "", "CRAM", "",
       "block CRAM: @twice"},
      {"legacy IOCSR twice", &kLegacy, "cinder_family_npcf.ddb", "", "IOCSR", "",
       "block IOCSR: @twice"},
      {"the option bits twice", &kJx, "ashen_family_npcf.ddb", "", "OPTION_BITS", "",
       "block OPTION_BITS: listed twice (the device's option bits and every write by name go to "
       "the first, which leaves the second the family's defaults)"},
      {"a settings value twice", &kJx, "ashen_family_npcf.ddb", "type: \"OPTION_BITS\"",
       "    dyn {\n      type: \"OPTION_BITS\"\n      bit_count: 256\n",
       "    dyn {\n      type: \"OPTION_BITS\"\n      bit_count: 256\n    }\n"
       "    dyn {\n      type: \"OPTION_BITS\"\n      bit_count: 256\n",
       "block OPTION_BITS: value OPTION_BITS given twice (writes by name reach the first, whose "
       "options the second's defaults would overwrite)"},
      {"an option the JX frames write, twice", &kJx, "ashen_family_npcf.ddb",
       "type: \"OPTION_BITS\"", "      option {\n        type: \"N_EDCRC_COLUMNS\"\n",
       "      option {\n        type: \"N_EDCRC_COLUMNS\"\n        bit_index: 32\n        size: 8\n"
       "      }\n      option {\n        type: \"N_EDCRC_COLUMNS\"\n",
       "block OPTION_BITS value OPTION_BITS: option N_EDCRC_COLUMNS given twice (writes by name "
       "reach the first, whose value the second's default would overwrite)"},
      {"an instruction twice", &kJx, "ashen_family_npcf.ddb", "type: \"CRAM\"",
       "    instruction {\n      type: \"CONFIG_DONE\"\n",
       "    instruction {\n      type: \"CONFIG_DONE\"\n      opcode: 69\n    }\n"
       "    instruction {\n      type: \"CONFIG_DONE\"\n",
       "block CRAM: instruction CONFIG_DONE given twice (a data block holds one of each type)"},
      // What is built from the family alone is written where it is listed.
      {"a settings block twice", &kXr, "xerith_sector_family_npcf.ddb", "", "CNOC_HEADER", "", ""},
      {"the JX option-bit pad twice", &kJx, "ashen_family_npcf.ddb", "", "DYN_OB_PAD", "", ""},
      // An HNOC element takes its selector's rows as one run.
      {"a selector-0 row after the selector-1 rows", &kXr, "xr_hnoc_1.ddb", "type: \"SOF_OFFSETS\"",
       "262144, 1]", "262144, 1, 0, 1, 0, 0, 65536, 0]",
       "HNOC_AVMM SOF_OFFSETS: row 2 (selector 1) lies between rows 1 and 4 of selector 0, whose "
       "rows an element takes as one run"},
      {"a selector-0 row among the selector-0 rows", &kXr, "xr_hnoc_1.ddb", "type: \"SOF_OFFSETS\"",
       "131072, 0, ", "131072, 0, 0, 1, 0, 0, 65536, 0, ", ""},
      // Sector ERAM spare rows: counted in total below the data rows, or
      // skipped by their first row; the frames are whole blocks.
      {"one spare range ten times", &kXr, "xr_sector_cl.ddb", "type: \"ERAM_SPARE_ROWS\"",
       "[0, 511]",
       "[0, 511, 0, 511, 0, 511, 0, 511, 0, 511, 0, 511, 0, 511, 0, 511, 0, 511, 0, 511]",
       "ERAM ERAM_SPARE_ROWS: range 1 (rows 0 to 511) overlaps range 0 (rows 0 to 511), which "
       "would cost the frames a data row for each row given twice"},
      {"two overlapping spare ranges", &kXr, "xr_sector_cl.ddb", "type: \"ERAM_SPARE_ROWS\"",
       "[0, 511]", "[256, 767, 0, 511]",
       "ERAM ERAM_SPARE_ROWS: range 1 (rows 0 to 511) overlaps range 0 (rows 256 to 767), which "
       "would cost the frames a data row for each row given twice"},
      {"a spare range past the image", &kXr, "xr_sector_cl.ddb", "type: \"ERAM_SPARE_ROWS\"",
       "[0, 511]", "[0, 511, 1024, 1536]",
       "ERAM ERAM_SPARE_ROWS: range 1 (rows 1024 to 1536) runs past the 1536 rows of "
       "ERAM_ROW_COUNT"},
      {"spare rows that leave less than a block", &kXr, "xr_sector_cl.ddb",
       "type: \"ERAM_SPARE_ROWS\"", "[0, 511]", "[0, 511, 512, 1100]",
       "ERAM ERAM_SPARE_ROWS: 1101 spare rows leave 435 of the 1536 rows, fewer than a block of "
       "512 (ERAM_ROWS_PER_BLOCK)"},
      {"a block of more rows than the spare rows leave", &kXr, "xr_sector_cl.ddb",
       "type: \"ERAM_ROWS_PER_BLOCK\"", "[512]", "[1536]",
       "ERAM ERAM_SPARE_ROWS: 512 spare rows leave 1024 of the 1536 rows, fewer than a block of "
       "1536 (ERAM_ROWS_PER_BLOCK)"},
      {"a block of more columns than the image", &kXr, "xr_sector_cl.ddb",
       "type: \"ERAM_COLS_PER_BLOCK\"", "[40]", "[320]",
       "ERAM ERAM_COLS_PER_BLOCK: blocks of 320 columns, more than the 160 of ERAM_COL_COUNT"},
      {"adjacent spare ranges that leave a block", &kXr, "xr_sector_cl.ddb",
       "type: \"ERAM_SPARE_ROWS\"", "[0, 511]", "[512, 1023, 0, 511]", ""},
      // An IO element whose array sends its auxiliary chain, the last one.
      {"an auxiliary chain of 0 bits that is sent", &kXr, "xr_io_1.ddb", "type: \"CSR_OFFSETS\"",
       "100, 45]", "100, 0]",
       "IO_CSR CSR_OFFSETS: value 3, the auxiliary chain, is 0 bits, but IO_ARRAY "
       "IOSSM_AUX_MASTER of @/xr_fake.ddb sends it for the element at (0, 0)"},
      {"no chain beside the auxiliary one", &kXr, "xr_io_1.ddb", "type: \"CSR_OFFSETS\"",
       "[40, 70, 100, 45]", "[40]",
       "IO_CSR CSR_OFFSETS: has 1 values, 2 needed (IO_ARRAY IOSSM_AUX_MASTER of @/xr_fake.ddb "
       "takes the last chain apart as the auxiliary chain)"},
      {"an auxiliary chain of 0 bits that is not sent", &kXr, "xr_io_2.ddb",
       "type: \"CSR_OFFSETS\"", "64, 24]", "64, 0]", ""},
      // An ERAM lane counts its templates, one a column block, in 8 bits.
      {"a sector of more column blocks than a lane counts", &kXr, "xr_sector_cl.ddb",
       "type: \"ERAM_COL_COUNT\"", "[160]", "[65536]",
       "ERAM ERAM_COL_COUNT: 65536 columns in blocks of 40 (ERAM_COLS_PER_BLOCK) make 1638 column "
       "blocks, so a lane of one sector takes 1639 decompressor templates, more than the 255 a "
       "lane's 8-bit field counts"},
      {"two sectors' column blocks that a lane counts", &kXr, "xr_sector_cl.ddb",
       "type: \"ERAM_COL_COUNT\"", "[160]", "[5000]", ""},
      {"two sectors' column blocks that fill a lane's 255 templates", &kXr, "xr_sector_cl.ddb",
       "type: \"ERAM_COL_COUNT\"", "[160]", "[5080]", ""},
      {"two sectors' column blocks past what a lane counts", &kXr, "xr_sector_f1.ddb",
       "type: \"ERAM_COL_COUNT\"", "[160]", "[5200]",
       "ERAM ERAM_COL_COUNT: the ERAM lane of the sectors at (1, 0) (xr_sector_f1), (1, 1) "
       "(xr_sector_f1) takes 261 decompressor templates, more than the 255 a lane's 8-bit field "
       "counts"},
      // A sector's type names its device file.
      {"a sector type without a file", &kXr, "xr_fake.ddb", "type: \"ARRAY_TYPE\"", "[1, 2, 1, 2]",
       "[1, 2, 9, 2]",
       "SECTOR_ARRAY ARRAY_TYPE: value 2 is 9 (lr), so the sector at (0, 1) loads @/xr_sector_lr: "
       "no such file (nor @/xr_sector_lr.ddb)"},
      {"the dummy sector type", &kXr, "xr_fake.ddb", "type: \"ARRAY_TYPE\"", "[1, 2, 1, 2]",
       "[0, 2, 1, 2]",
       "SECTOR_ARRAY ARRAY_TYPE: value 0 is 0 (dummy), so the sector at (0, 0) loads "
       "@/xr_sector_dummy: no such file (nor @/xr_sector_dummy.ddb)"},
      {"an element type without a file", &kXr, "xr_fake.ddb",
       "block: \"IO_ARRAY\"\n    type: \"ARRAY_TYPE\"", "[0, 1]", "[0, 2]",
       "IO_ARRAY ARRAY_TYPE: value 1 is 2 (3), so the element at (1, 0) loads @/xr_io_3: no such "
       "file (nor @/xr_io_3.ddb)"},
  };
  const std::vector<SHAPE_ROW> part = part_of(rows);
  expect_shapes(part.data(), part.data() + part.size());
}

// A device file gives each parameter, argument and option bit once, and
// each value of a parameter once: the block reads the first, and a second
// went unread without a word (placed first, a wrong one was refused), or
// was read where the block takes all the values (a data register past the
// frame ended the run as an internal error).
TAVEX_TABLE_TEST(DdbValidateTwice, AnItemGivenTwiceInADeviceFileIsRefused, 2) {
  const SHAPE_ROW rows[] = {
      {"a sector's parameter again after the right one", &kXr, "xr_sector_cl.ddb", "type: \"DRAS\"",
       "values: [192, 192]\n  }\n",
       "values: [192, 192]\n  }\n  parameter {\n    block: \"CRAM\"\n    type: \"DRAS\"\n"
       "    values: [192, 192, 192]\n  }\n",
       "CRAM DRAS: given twice (the block reads the first, and would leave the second unread)"},
      {"the top device's argument twice", &kXr, "xr_fake.ddb", "type: \"BROW_SIZE\"",
       "values: [4]\n  }\n",
       "values: [4]\n  }\n  argument {\n    block: \"SECTOR_ARRAY\"\n    type: \"BROW_SIZE\"\n"
       "    width: 1\n    values: [4]\n  }\n",
       "SECTOR_ARRAY BROW_SIZE: given twice (the block reads the first, and would leave the "
       "second unread)"},
      {"a legacy device's parameter twice", &kLegacy, "legacy_fake.ddb", "type: \"CRAM_ALGO\"",
       "values: [2]\n  }\n",
       "values: [2]\n  }\n  parameter {\n    block: \"CRAM\"\n    type: \"CRAM_ALGO\"\n"
       "    values: [2]\n  }\n",
       "CRAM CRAM_ALGO: given twice (the block reads the first, and would leave the second "
       "unread)"},
      // A value at one offset: read first by offset, but laid out last.
      {"a parameter's value again at its offset", &kXr, "xr_sector_cl.ddb", "type: \"DRAS\"",
       "values: [192, 192]\n",
       "values: [192, 192]\n    datum {\n      offset: 0\n      value: 224\n    }\n",
       "CRAM DRAS: value 0 given twice (the block reads the first where it asks for that value, "
       "and the last where it takes them all)"},
      {"a value's name twice", &kXr, "xr_sector_cl.ddb", "type: \"LSM_DELAY_WRITE\"",
       "      name: \"CRAM_INTER_FRAME_DELAY_PR_SINGLE_xr\"\n    }\n",
       "      name: \"CRAM_INTER_FRAME_DELAY_PR_SINGLE_xr\"\n    }\n    datum {\n      offset: 6\n"
       "      value: 8\n      name: \"CRAM_INTER_FRAME_DELAY_CONFIG_xr\"\n    }\n",
       "CRAM LSM_DELAY_WRITE: a value named CRAM_INTER_FRAME_DELAY_CONFIG_xr given twice (the "
       "block reads the first of that name)"},
      {"a JX option bit twice", &kJx, "jx_fake.ddb", "option_bit {", "value: 0x6\n  }\n",
       "value: 0x6\n  }\n  option_bit {\n    type: \"N_EDCRC_COLUMNS\"\n    bit_index: 32\n"
       "    size: 8\n    value: 0x7\n  }\n",
       "OPTION_BITS N_EDCRC_COLUMNS: given twice (each is written over the family's option in "
       "turn, so the second would overwrite the first)"},
  };
  const std::vector<SHAPE_ROW> part = part_of(rows);
  expect_shapes(part.data(), part.data() + part.size());
}

// One change to a file of the sector sample: `from`, found first after
// `anchor`, becomes `to`.
struct CHANGE {
  std::string file, anchor, from, to;
};

// Changes to the sector sample, and what a tavex run with `options` says of
// them ("": it builds), naming `file`. A refusal of every run is ddb
// validate's too, given the directory and the file alone; one that only the
// options ask for leaves ddb validate (the default mode) content.
struct MODE_ROW {
  std::string what;
  std::vector<CHANGE> changes;
  std::vector<std::string> options;
  std::string file;
  std::string expected;  // after "<file>: "; "@/" is the sample copy's directory
};

void expect_mode_rows(const std::vector<MODE_ROW>& rows) {
  for (const MODE_ROW& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = copy_sample(scratch, kXr);
    for (const CHANGE& c : row.changes) {
      std::string text = tavex_test::read_text(dir + "/" + c.file);
      const size_t at = text.find(c.from, text.find(c.anchor));
      ASSERT_NE(at, std::string::npos) << c.from;
      text.replace(at, c.from.size(), c.to);
      std::ofstream(dir + "/" + c.file, std::ios::binary | std::ios::trunc) << text;
    }
    std::vector<std::string> args = {"--device", dir + "/xr_fake", "--out", scratch + "/out"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const RUN tavex = run_tavex(scratch, args);
    const RUN all = run_ddb(scratch, validate_all(dir));
    if (row.expected.empty()) {
      EXPECT_EQ(tavex.status, 0) << tavex.err;
      EXPECT_EQ(all.status, 0) << all.err;
      continue;
    }
    std::string expected = row.expected;
    for (size_t a; (a = expected.find("@/")) != std::string::npos;) expected.replace(a, 1, dir);
    const std::string path = dir + "/" + row.file;
    const std::string line = path + ": " + expected + "\n";
    EXPECT_EQ(tavex.status, 1);
    EXPECT_EQ(tavex.err, "tavex: error: " + line);
    EXPECT_FALSE(fs::exists(scratch + "/out"));
    if (!row.options.empty()) {
      EXPECT_EQ(all.status, 0) << all.err;
      continue;
    }
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.err.find(line), std::string::npos) << all.err;
    const RUN alone = run_ddb(scratch, {"validate", path});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, line);
  }
}

// The changes that give the "cl" sectors' CRAM image `frames` frames, the
// sample's 16 sent frames and the spare rows past them.
std::vector<CHANGE> cram_frames(DWORD frames) {
  const auto map = [](DWORD n) {
    std::string values;
    for (DWORD i = 0; i < n; ++i)
      values += (i == 0 ? "" : ", ") + std::to_string(i < 16 ? i : 4294967295u);
    return "width: " + std::to_string(n) + "\n    values: [" + values + "]";
  };
  return {{"xr_sector_cl.ddb", "type: \"CRAM_FRAME_COUNT\"", "[20]",
           "[" + std::to_string(frames) + "]"},
          {"xr_sector_cl.ddb", "type: \"CRAM_SOF_FRAME_TO_BS_FRAME_MAP\"", map(20), map(frames)}};
}

std::vector<CHANGE> operator+(std::vector<CHANGE> a, const std::vector<CHANGE>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The CRAM groups' record of each sector counts its spare rows in rows of
// the array's frames (4 in the sample), and with CRAM_ALGO 5 places two of
// them: a sector's CRAM without a row of spare rows, or without the two that
// CRAM_ALGO 5 takes, ended every run in an internal error. Two rows in two
// ranges build.
TEST(DdbValidate, SectorCramSpareRowsTheGroupsCannotCountAreRefused) {
  const std::string row = "row of 4 frames (SECTOR_ARRAY BROW_FRAME_SIZE of @/xr_fake.ddb)";
  const std::string spare = "type: \"CRAM_SPARE_ROWS\"";
  expect_mode_rows({
      {"no spare rows",
       std::vector<CHANGE>{{"xr_sector_cl.ddb", spare, "[16, 19]", "[]"}} + cram_frames(16),
       {},
       "xr_sector_cl.ddb",
       "CRAM CRAM_SPARE_ROWS: missing (the CRAM groups' record counts the sector's spare rows)"},
      {"fewer than a row",
       std::vector<CHANGE>{{"xr_sector_cl.ddb", spare, "[16, 19]", "[16, 17]"}} + cram_frames(18),
       {},
       "xr_sector_cl.ddb",
       "CRAM CRAM_SPARE_ROWS: 2 spare rows, fewer than a " + row +
           ", in which the CRAM groups' record counts them"},
      {"CRAM_ALGO 5 with one row",
       {{"xr_sector_cl.ddb", "type: \"CRAM_ALGO\"", "[3]", "[5]"}},
       {},
       "xr_sector_cl.ddb",
       "CRAM CRAM_SPARE_ROWS: 4 spare rows in 1 range, but with CRAM_ALGO 5 the CRAM groups' "
       "record takes two ranges that make two of a " +
           row},
      {"CRAM_ALGO 5 with two rows",
       std::vector<CHANGE>{{"xr_sector_cl.ddb", "type: \"CRAM_ALGO\"", "[3]", "[5]"},
                           {"xr_sector_cl.ddb", spare, "[16, 19]", "[16, 19, 20, 23]"}} +
           cram_frames(24),
       {},
       "",
       ""},
  });
}

// The 2D engine of a sector's ERAM takes BROW_SIZE rows of its column
// blocks, one frame each, and cells of the embedded RAM's own type and
// width: a shape that gives the frames other rows, or the engine other
// cells, ended a --2d run in an internal error and is refused at load with
// --2d only.
TEST(DdbValidate, EramShapesThe2dEngineCannotTakeAreRefusedOnlyWith2d) {
  const std::vector<std::string> two_d = {"--2d"};
  const std::string eram = "block: \"ERAM\"\n    type: \"";
  const std::string why =
      " (ERAM_ROWS_PER_BLOCK), each of which the 2D engine takes as a row (--2d)";
  expect_mode_rows({
      {"spare rows that leave one row of blocks",
       {{"xr_sector_cl.ddb", eram + "ERAM_SPARE_ROWS", "[0, 511]", "[0, 1023]"}},
       two_d,
       "xr_sector_cl.ddb",
       "ERAM BROW_SIZE: 2 rows, but the block has 512 data rows (ERAM_ROW_COUNT 1536 less 1024 "
       "spare rows) in 1 row of blocks of 512" +
           why},
      {"no spare rows",
       {{"xr_sector_cl.ddb", eram + "ERAM_SPARE_ROWS", "width: 2\n    values: [0, 511]",
         "width: 2\n    values: []"}},
       two_d,
       "xr_sector_cl.ddb",
       "ERAM BROW_SIZE: 2 rows, but the block has 1536 data rows (ERAM_ROW_COUNT 1536 less 0 "
       "spare rows) in 3 rows of blocks of 512" +
           why},
      {"rows two frames high",
       {{"xr_sector_f1.ddb", eram + "BROW_FRAME_SIZE", "[1]", "[2]"}},
       two_d,
       "xr_sector_f1.ddb",
       "ERAM BROW_FRAME_SIZE: 2 frames a row, but the 2D engine's embedded-RAM rows are one frame "
       "high (--2d)"},
      {"a cell of another width",
       {{"xr_sector_cl.ddb", eram + "DC_IP_LENGTH", "0, 20480]", "0, 16]"}},
       two_d,
       "xr_sector_cl.ddb",
       "ERAM DC_IP_LENGTH: row 16 is 16 bits, not the 2560 bytes of the 2D engine's IP type 16 "
       "(--2d)"},
      {"a cell of a core type",
       {{"xr_sector_cl.ddb", eram + "IP_INFO", "[16]", "[5]"}},
       two_d,
       "xr_sector_cl.ddb",
       "ERAM IP_INFO: row 0 is a cell of type 5, not the embedded RAM's 16 (--2d)"},
      {"cells renamed in 4 bits",
       {{"xr_sector_cl.ddb", eram + "IP_INFO", "[16]\n  }\n",
         "[16]\n  }\n  argument {\n    " + eram +
             "S4_TO_DC_IP_TYPE\"\n    width: 4\n    values: [16, 0, 0, 1]\n  }\n"}},
       two_d,
       "xr_sector_cl.ddb",
       "ERAM S4_TO_DC_IP_TYPE: given, but its cell types are of 4 bits and the embedded RAM's is "
       "16 (--2d)"},
  });
}

// The 2D engine of a sector's CRAM cuts its frames into BROW_SIZE rows of
// BROW_FRAME_SIZE frames, of one height in every sector as their libraries
// share an image, and of the core types' cells, one for each IP_INFO row;
// with target prediction it places a cell where data register 0 ends.
// Shapes it could not take ended a --2d run in an internal error (or, with
// rows of 4000000000 frames, ran out of memory).
TEST(DdbValidate, CramShapesThe2dEngineCannotTakeAreRefusedOnlyWith2d) {
  const std::vector<std::string> two_d = {"--2d"};
  const std::string cram = "block: \"CRAM\"\n    type: \"";
  expect_mode_rows({
      {"rows that do not make the frames",
       {{"xr_sector_cl.ddb", cram + "BROW_SIZE", "[4]", "[3]"}},
       two_d,
       "xr_sector_cl.ddb",
       "CRAM BROW_SIZE: 3 rows of 4 frames (BROW_FRAME_SIZE), but the block has 16 frames "
       "(CRAM_FRAME_COUNT 20 less 4 spare rows), which the 2D engine cuts into its rows (--2d)"},
      {"rows of 4000000000 frames",
       {{"xr_sector_cl.ddb", cram + "BROW_FRAME_SIZE", "[4]", "[4000000000]"}},
       two_d,
       "xr_sector_cl.ddb",
       "CRAM BROW_FRAME_SIZE: value 0 is 4000000000, not a number from 1 to 65535 (--2d)"},
      {"sectors of other row heights",
       {{"xr_sector_f1.ddb", cram + "BROW_SIZE", "[4]", "[8]"},
        {"xr_sector_f1.ddb", cram + "BROW_FRAME_SIZE", "[4]", "[2]"}},
       two_d,
       "xr_sector_f1.ddb",
       "CRAM BROW_FRAME_SIZE: 2 frames a row, but @/xr_sector_cl.ddb gives 4: the sectors' 2D "
       "libraries share rows of one height (--2d)"},
      {"one IP_INFO row for two cells",
       {{"xr_sector_cl.ddb", cram + "IP_INFO", "[0, 1, 2, 3, 0, 1]\n  }\n",
         "[0, 1, 2, 3, 0, 1]\n  }\n  argument {\n    " + cram +
             "S4_TO_DC_IP_TYPE\"\n    width: 4\n    values: [0, 16, 0, 2, 1, 1, 0, 1, 2, 2, 0, 1, "
             "3, "
             "3, 0, 1]\n  }\n"}},
       two_d,
       "xr_sector_cl.ddb",
       "CRAM S4_TO_DC_IP_TYPE: row 0 makes type 0 2 cells, but the 2D engine takes one cell for "
       "each row of IP_INFO (--2d)"},
      {"a data register that ends inside a cell, with target prediction",
       {{"xr_sector_cl.ddb", cram + "DRAS", "[192, 192]", "[224, 160]"}},
       {"--2d-target"},
       "xr_sector_cl.ddb",
       "CRAM DRAS: data register 0 of 224 bits ends where no cell of IP_INFO ends, but the 2D "
       "engine with target prediction places a cell there (--2d-target)"},
      {"a data register that ends inside a cell, without",
       {{"xr_sector_cl.ddb", cram + "DRAS", "[192, 192]", "[224, 160]"}},
       two_d,
       "",
       ""},
  });
}

// A lane's ERAM templates are its sectors' to fit: two "cl" sectors of 128
// column blocks (ddbgen's widest that it writes, 127, widened by one) share
// a lane of 257 templates, which is refused naming xr_sector_cl.ddb, though
// xr_sector_f1.ddb loads last; ddb validate fails that file, and the "f1"
// file, which is not in the lane, is ok.
TEST(DdbValidate, AnEramLanePastItsTemplatesNamesAFileOfItsSectors) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string dir = scratch + "/gen";
  const std::string cmd = quote(TAVEX_DDBGEN) + " --out " + quote(dir) +
                          " --eram-col-blocks 127 >" + quote(scratch + "/gen.log") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << tavex_test::read_text(scratch + "/gen.log");
  const std::string cl = dir + "/xr_sector_cl.ddb";
  const CASE wider{&kXr, "", "ERAM", "ERAM_COL_COUNT", "[5080]", "[5120]", ""};
  const std::string text = edited(tavex_test::read_text(cl), wider);
  std::ofstream(cl, std::ios::binary | std::ios::trunc) << text;
  const std::string line = dir +
                           "/xr_sector_cl.ddb: ERAM ERAM_COL_COUNT: the ERAM lane of the sectors "
                           "at (0, 0) (xr_sector_cl), (0, 1) (xr_sector_cl) takes 257 decompressor "
                           "templates, more than the 255 a lane's 8-bit field counts\n";
  const RUN tavex = run_tavex(scratch, {"--device", dir + "/xr_fake", "--out", scratch + "/out"});
  EXPECT_EQ(tavex.status, 1);
  EXPECT_EQ(tavex.err, "tavex: error: " + line);
  const RUN all = run_ddb(scratch, validate_all(dir));
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.err.find(line), std::string::npos) << all.err;
  EXPECT_NE(all.out.find(dir + "/xr_sector_f1.ddb: ok ("), std::string::npos) << all.out;
  const RUN alone = run_ddb(scratch, {"validate", dir + "/xr_sector_cl.ddb"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, line);
}

// The 2D engine's run list holds a row's byte offsets in 16 bits: a device
// whose CRAM rows are 65536 bytes wide (ddbgen's widest frames) is refused
// at load with --2d, with or without target prediction. Without --2d it
// loads: ddbgen writes it only after the default mode's load check (ddb
// validate's) has taken it. Each mode is a part of its own, as each makes
// that device afresh.
TAVEX_TABLE_TEST(DdbValidateWideRows, RowsTooWideForThe2dRunListAreRefusedOnlyWith2d, 2) {
  const std::vector<std::vector<std::string>> modes = {{"--2d"}, {"--2d", "--2d-target"}};
  for (const std::vector<std::string>& mode : part_of(modes)) {
    SCOPED_TRACE(mode.back());
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = scratch + "/gen";
    const std::string cmd = quote(TAVEX_DDBGEN) + " --out " + quote(dir) +
                            " --columns 1 --rows 1 --frame-bits 524288 >" +
                            quote(scratch + "/gen.log") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << tavex_test::read_text(scratch + "/gen.log");
    std::vector<std::string> args = {"--device", dir + "/xr_fake", "--out", scratch + "/out"};
    args.insert(args.end(), mode.begin(), mode.end());
    const RUN r = run_tavex(scratch, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavex: error: " + dir +
                         "/xr_sector_cl.ddb: CRAM IP_INFO: a row of cells 65536 bytes wide, more "
                         "than the 65534 bytes the 2D engine's run list addresses (--2d)\n");
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// Every sample's files, and a device ddbgen writes, load whole: no file is
// left to a load of its own.
TEST(DdbValidate, EverySampleFileIsOkInItsDevicesLoad) {
  const SAMPLE* samples[] = {&kXr, &kJx, &kKq, &kLegacy, nullptr};
  for (const SAMPLE* s : samples) {
    SCOPED_TRACE(s != nullptr ? s->dir : "ddbgen");
    const std::string scratch = tavex_test::scratch_dir();
    std::string dir;
    if (s != nullptr) {
      dir = tavex_test::source_path(std::string("data/ddb/") + s->dir);
    } else {
      dir = scratch + "/gen";
      const std::string cmd = quote(TAVEX_DDBGEN) + " --out " + quote(dir) + " --columns 3 >" +
                              quote(scratch + "/gen.log") + " 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << tavex_test::read_text(scratch + "/gen.log");
    }
    const std::vector<std::string> args = validate_all(dir);
    const RUN r = run_ddb(scratch, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t i = 1; i < args.size(); ++i)
      EXPECT_NE(r.out.find(args[i] + ": ok ("), std::string::npos) << args[i] << "\n" << r.out;
    EXPECT_EQ(r.out.find("loaded alone"), std::string::npos) << r.out;
  }
}

// A file no device's load reads is loaded alone, and its line says why; a
// family file alone still gets the family's own checks.
TEST(DdbValidate, AFileNoLoadReadsIsLoadedAloneAndSaysSo) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string dir = scratch + "/alone";
  fs::create_directories(dir);
  const std::string sample = tavex_test::source_path("data/ddb/xr_fake");
  fs::copy_file(sample + "/xr_sector_cl.ddb", dir + "/xr_sector_cl.ddb");
  RUN r = run_ddb(scratch, {"validate", dir + "/xr_sector_cl.ddb"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir +
                       "/xr_sector_cl.ddb: ok (device XR_FAKE, 14 parameters, 21 arguments; "
                       "loaded alone: " +
                       dir +
                       ": no family file (a name ending in "
                       "family_npcf, of a family type not ending in _SECTOR))\n");

  std::string family = tavex_test::read_text(sample + "/xerith_family_npcf.ddb");
  const size_t at = family.find("length_words: 12", family.find("DC_THREAD_PARAMS\""));
  family.replace(at, 16, "length_words: 8");
  std::ofstream(dir + "/xerith_family_npcf.ddb") << family;
  r = run_ddb(scratch, {"validate", dir + "/xerith_family_npcf.ddb"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir +
                       "/xerith_family_npcf.ddb: DC_THREAD_PARAMS length_words: 8 words make "
                       "32 bytes, fewer than the 36 the block groups are laid out for\n");
}

// Where the family finder fails, no device's load runs: a top device is not
// ok, its line gives the reason; every other file is loaded alone and says
// so. Neither asks for --family, which ddb does not take, nor calls a file
// "the device".
TEST(DdbValidate, ATopDeviceWhoseFamilyIsNotFoundFails) {
  struct CASE {
    const char* what;
    const SAMPLE* sample;
    const char* remove;  // a file of the copy removed ("": none)
    const char* add;     // a copy of the top family added ("": none)
    const char* reason;  // after "<dir>: "
  };
  const CASE cases[] = {
      {"a second top family", &kXr, "", "zz_family_npcf.ddb",
       "several family files (xerith_family_npcf, zz_family_npcf)"},
      {"a second family of an older device", &kJx, "", "zz_family_npcf.ddb",
       "several family files (ashen_family_npcf, zz_family_npcf)"},
      {"only the sector families", &kXr, "xerith_family_npcf.ddb", "",
       "no family file (a name ending in family_npcf, of a family type not ending in _SECTOR)"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = copy_sample(scratch, *c.sample);
    if (*c.remove != '\0') fs::remove(dir + "/" + c.remove);
    if (*c.add != '\0') fs::copy_file(dir + "/" + c.sample->family + ".ddb", dir + "/" + c.add);
    const std::vector<std::string> args = validate_all(dir);
    const RUN r = run_ddb(scratch, args);
    const std::string reason = dir + ": " + c.reason;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "/" + c.sample->device + ".ddb: its load cannot run: " + reason + "\n");
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == dir + "/" + c.sample->device + ".ddb") continue;
      const size_t at = r.out.find(args[i] + ": ok (");
      ASSERT_NE(at, std::string::npos) << args[i] << "\n" << r.out;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      const std::string end = "; loaded alone: " + reason + ")";
      EXPECT_EQ(line.substr(line.size() - std::min(end.size(), line.size())), end);
    }
    EXPECT_EQ(r.out.find("--family"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("the device"), std::string::npos) << r.out;
  }
}

// A file's verdict is the one it gets alone, whatever else is validated with
// it and in whatever order: a link to a device is judged where the link
// lies, as tavex judges it, and a directory reached through a link keeps
// the loads of its own.
TEST(DdbValidate, EachFileGetsTheVerdictItGetsAlone) {
  const std::string scratch = tavex_test::scratch_dir();
  // s: the sample with a CRAM DRAS of 3 values in a sector file; s2: the
  // sample unedited; other/x and other2/x: links to their top devices, with
  // no family file beside them.
  const std::string s = copy_sample(scratch, kXr);
  fs::rename(s, scratch + "/s");
  const std::string s2 = copy_sample(scratch, kXr);
  fs::rename(s2, scratch + "/s2");
  const CASE dras{&kXr, "xr_sector_cl.ddb", "CRAM", "DRAS", "values: [", "values: [1, ", ""};
  const std::string cl = scratch + "/s/xr_sector_cl.ddb";
  const std::string text = edited(tavex_test::read_text(cl), dras);
  std::ofstream(cl, std::ios::binary | std::ios::trunc) << text;
  for (const char* d : {"other", "other2"}) fs::create_directories(scratch + "/" + d);
  fs::create_symlink("../s/xr_fake.ddb", scratch + "/other/x.ddb");
  fs::create_symlink("../s2/xr_fake.ddb", scratch + "/other2/x.ddb");

  const std::vector<std::vector<std::string>> sets = {
      {"s2/xr_fake.ddb", "other2/x.ddb"},
      {"other/x.ddb", "s/xr_sector_cl.ddb"},
      {"other/x.ddb", "s/xr_sector_cl.ddb", "./s/xr_sector_cl.ddb", "s2/xr_fake.ddb",
       "./other2/x.ddb", "s/xr_fake.ddb"},
  };
  std::map<std::string, RUN> alone;
  for (const auto& set : sets) {
    for (const std::string& f : set) {
      if (alone.count(f) == 0) alone[f] = run_ddb(scratch, {"validate", scratch + "/" + f});
    }
  }
  // The cases the verdicts turn on, alone.
  EXPECT_EQ(alone["other2/x.ddb"].status, 1);
  EXPECT_NE(alone["other2/x.ddb"].err.find("x.ddb: its load cannot run: "), std::string::npos)
      << alone["other2/x.ddb"].err;
  EXPECT_EQ(alone["s/xr_sector_cl.ddb"].status, 1);
  EXPECT_NE(alone["s/xr_sector_cl.ddb"].err.find("CRAM DRAS: has 3 values"), std::string::npos)
      << alone["s/xr_sector_cl.ddb"].err;

  for (const auto& set : sets) {
    for (bool reversed : {false, true}) {
      std::vector<std::string> files = set;
      if (reversed) std::reverse(files.begin(), files.end());
      std::vector<std::string> args = {"validate"};
      RUN expected;
      expected.status = 0;
      for (const std::string& f : files) {
        args.push_back(scratch + "/" + f);
        expected.status = std::max(expected.status, alone[f].status);
        expected.out += alone[f].out;
        expected.err += alone[f].err;
      }
      SCOPED_TRACE(testing::PrintToString(files));
      const RUN r = run_ddb(scratch, args);
      EXPECT_EQ(r.status, expected.status);
      EXPECT_EQ(r.out, expected.out);
      EXPECT_EQ(r.err, expected.err);
    }
  }
}

// A directory where a device-data file is asked for is named as one, with
// the device file it holds when there is exactly one (a top device of the
// family beside it): the same words from tavex, for --device and --family,
// and from ddb validate.
TEST(HostDefaultFamily, ADirectoryIsNamedWithTheDeviceFileInIt) {
  struct CASE {
    const char* what;
    const SAMPLE* sample;  // copied to <scratch>/<dir>
    const char* given;     // the path given, under the scratch directory
    const char* expected;  // after "<scratch>/<given>: "
  };
  const CASE cases[] = {
      {"the sample device", &kXr, "xr_fake", "is a directory; the device file in it is @/xr_fake"},
      {"with a trailing slash", &kXr, "xr_fake/",
       "is a directory; the device file in it is @/xr_fake"},
      {"an older device", &kJx, "jx_fake", "is a directory; the device file in it is @/jx_fake"},
      {"a directory without a family", &kXr, ".", "is a directory"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = copy_sample(scratch, *c.sample);
    const std::string given = scratch + "/" + c.given;
    std::string expected = c.expected;
    if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, dir);
    const std::string line = given + ": " + expected + "\n";
    const std::string device = dir + "/" + c.sample->device;
    const std::vector<std::vector<std::string>> runs = {
        {"--device", given, "--out", scratch + "/out"},
        {"--family", given, "--device", device, "--out", scratch + "/out"}};
    for (const std::vector<std::string>& args : runs) {
      const RUN r = run_tavex(scratch, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tavex: error: " + line);
      EXPECT_FALSE(fs::exists(scratch + "/out"));
    }
    const RUN r = run_ddb(scratch, {"validate", given});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.out, "");
  }
}

// Memory that runs out while the directory beside the device is listed is
// the machine's failure, not a missing family: the run says out of memory
// and gives no advice. The limits (KiB) run from the least under which the
// program loads, where the listing is among its first allocations; they are
// met without a sanitizer only.
TEST(HostDefaultFamily, MemoryThatRunsOutWhileListingGetsNoAdvice) {
#if defined(TAVEX_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not start under ulimit -v";
#else
  const std::string scratch = tavex_test::scratch_dir();
  const std::string dir = copy_sample(scratch, kJx);
  auto run_under = [&](uint64_t kib) {
    const std::string cmd = "ulimit -v " + std::to_string(kib) + "; exec " + quote(TAVEX_CLI) +
                            " --device " + quote(dir + "/jx_fake") + " --out " +
                            quote(scratch + "/out");
    return run_program("/bin/sh", scratch, {"-c", cmd});
  };
  // The loader's own failure ends in status 127.
  uint64_t low = 1024, high = 1 << 20;
  while (high - low > 16) {
    const uint64_t mid = (low + high) / 2;
    (run_under(mid).status != 127 ? high : low) = mid;
  }
  for (uint64_t kib = high; kib < high + 1024; kib += 16) {
    SCOPED_TRACE(kib);
    const RUN r = run_under(kib);
    EXPECT_EQ(r.err.find("give --family"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Cannot allocate memory"), std::string::npos) << r.err;
    fs::remove_all(scratch + "/out");
  }
#endif
}

// Why the directory beside a device cannot be listed, as the finder says
// it: memory that runs out is out of memory, not the directory's fault; any
// other failure gives the system's reason, with --family asked of the tavex
// user only where the directory keeps the user out.
TEST(HostDefaultFamily, AListingFailureAsksForFamilyOnlyWhereTheDirectoryKeepsTheUserOut) {
  struct CASE {
    std::errc error;
    DDB_FINDER_WORDS words;
    const char* advice;
  };
  const CASE cases[] = {
      {std::errc::permission_denied, DDB_FINDER_WORDS::TAVEX, " (give --family)"},
      {std::errc::operation_not_permitted, DDB_FINDER_WORDS::TAVEX, " (give --family)"},
      {std::errc::permission_denied, DDB_FINDER_WORDS::DDB, ""},
      {std::errc::too_many_files_open, DDB_FINDER_WORDS::TAVEX, ""},
      {std::errc::io_error, DDB_FINDER_WORDS::TAVEX, ""},
  };
  for (const CASE& c : cases) {
    const std::error_code ec = std::make_error_code(c.error);
    SCOPED_TRACE(ec.message());
    EXPECT_EQ(ddb_unlisted_text("d", ec, c.words),
              "d: cannot be listed: " + ec.message() + c.advice);
  }
  for (const DDB_FINDER_WORDS words : {DDB_FINDER_WORDS::TAVEX, DDB_FINDER_WORDS::DDB}) {
    EXPECT_THROW(ddb_unlisted_text("d", std::make_error_code(std::errc::not_enough_memory), words),
                 std::bad_alloc);
  }
}

}  // namespace
