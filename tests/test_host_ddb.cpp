// Device data that breaks what the module's managers need: the tavex program
// refuses each file as bad input (exit status 1) naming the file and the
// item, before any internal error. Each case edits one item of a sample's
// text form in a scratch copy.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host_ddb_support.h"

namespace fs = std::filesystem;
using namespace ddb_test;

namespace {

// Each case edits one item of one sample file and expects that file to be refused with the given
// message. The samples' own numbers explain several messages: SECTOR_ARRAY ARRAY_COUNT [2, 2]
// gives 4 sectors, so 16 CNOC_ADDRESSES values of width 4 make the 4 rows needed. Dropping "13,
// 180, 91, " leaves 253 of the 256 codebook values. 300000000 frames of 384 bits make 115200000000
// bits, past 2^32. Data registers of 192 and 224 bits add up to 416, more than the 384-bit frame.
TAVEX_TABLE_TEST(HostDdbRefused, DeviceDataTheManagersCannotUseIsRefusedNamingFileAndItem, 4) {
  // Fields in order are the sample, its file, the block, the item type, the text to find, its
  // replacement and the expected message. An empty find and replacement pair is the one dropped()
  // passes to edited(), and each such case expects a "missing" message. Some messages name an item
  // other than the edited one, where a rule ties the two. Raising CRAM_FRAME_COUNT is reported
  // under CRAM_BIT_COUNT. Cutting CSR_OFFSETS to 4 chains is reported under CHANNEL_MAP.
  const CASE cases[] = {
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "ARRAY_COUNT", "[2, 2]", "[0, 2]",
       "SECTOR_ARRAY ARRAY_COUNT: value 0 is 0, not a number from 1 to 4095"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "ARRAY_COUNT", "[2, 2]", "[2]",
       "SECTOR_ARRAY ARRAY_COUNT: has 1 values, 2 needed"},
      {&kXr, "xr_fake.ddb", "IO_ARRAY", "ARRAY_COUNT", "[2, 1]", "[2, 4096]",
       "IO_ARRAY ARRAY_COUNT: value 1 is 4096, not a number from 1 to 4095"},
      {&kXr, "xr_fake.ddb", "UIB_ARRAY", "ARRAY_COUNT", "", "",
       "UIB_ARRAY ARRAY_COUNT: missing (the block's manager reads it)"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "ARRAY_TYPE", "[1, 2, 1, 2]", "[1, 2, 1, 200]",
       "SECTOR_ARRAY ARRAY_TYPE: value 3 is 200, not a sector type of the family"},
      {&kXr, "xr_fake.ddb", "HNOC_ARRAY", "ARRAY_TYPE", "", "",
       "HNOC_ARRAY ARRAY_TYPE: missing (the block's manager reads it)"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "CNOC_ADDRESSES", "width: 4", "width: 2",
       "SECTOR_ARRAY CNOC_ADDRESSES: rows of 2 values, at least 4 needed"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "CNOC_ADDRESSES", "1, 1, 1, 2500", "1, 64, 1, 2500",
       "SECTOR_ARRAY CNOC_ADDRESSES: row 3 holds 64, wider than the 6 bits of CNOC_HDR_Y"},
      {&kXr, "xr_fake.ddb", "AIB_ARRAY", "CNOC_ADDRESSES", "", "",
       "AIB_ARRAY CNOC_ADDRESSES: missing (the block's manager reads it)"},
      {&kXr, "xr_fake.ddb", "IO_ARRAY", "IOSSM_AUX_MASTER", "[1, 0]", "[1]",
       "IO_ARRAY IOSSM_AUX_MASTER: has 1 values, 2 needed"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BROW_FRAME_SIZE", "[4]", "[0]",
       "SECTOR_ARRAY BROW_FRAME_SIZE: row 0 holds 0, not a number from 1 to 255"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BBUS_CHAIN_SIZES",
       "[45, 21, 70, 45, 23, 75, 60, 22, 75, 60, 24, 80]", "[45, 21, 70]",
       "SECTOR_ARRAY BBUS_CHAIN_SIZES: 1 rows, 4 needed"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "GZIP_CORVANE_LITERALS_CRAM", "[13, 180, 91, ", "[",
       "SECTOR_ARRAY GZIP_CORVANE_LITERALS_CRAM: has 253 values, at least 256 needed (one code "
       "for each byte value)"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BROW_SIZE", "", "",
       "SECTOR_ARRAY BROW_SIZE: missing (the block's manager reads it)"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BBUS_BIT_OVERWRITE", "[3, ", "[300, ",
       "SECTOR_ARRAY BBUS_BIT_OVERWRITE: bit 300 of the sector at (0, 0) lies past its chain 0 "
       "of 45 bits"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BBUS_BIT_OVERWRITE", "[3, ", "[45, ",
       "SECTOR_ARRAY BBUS_BIT_OVERWRITE: bit 45 of the sector at (0, 0) lies past its chain 0 "
       "of 45 bits"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "NOP_CNOC_ADDRESSES", "[63, 63, 63, 0, 63, 1]",
       "[63, 63, 63, 0]", "SECTOR_ARRAY NOP_CNOC_ADDRESSES: 2 rows, 3 needed"},
      // The sector-parameter records read each sector's distance.
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "CNOC_ADDRESSES",
       "width: 4\n    values: [0, 0, 0, 1000, 1, 0, 0, 2000, 0, 1, 0, 1500, 1, 1, 1, 2500]",
       "width: 3\n    values: [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1]",
       "SECTOR_ARRAY CNOC_ADDRESSES: rows of 3 values, at least 4 needed"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "CRAM_FRAME_COUNT", "[20]", "[300000000]",
       "CRAM CRAM_BIT_COUNT: the image of 300000000 frames of 384 bits does not fit in 32 bits"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "DRAS", "[192, 192]", "[48, 192]",
       "CRAM DRAS: data register 0 is 48 bits wide, not a non-zero multiple of 32"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "DRAS", "[192, 192]", "[192, 224]",
       "CRAM DRAS: data registers of 192 and 224 bits, more than the 384 bits of a frame"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "RBF_TO_SOF_MAP", "[3, 8, 13,", "[384, 8, 13,",
       "CRAM RBF_TO_SOF_MAP: frame bit 0 maps to 384, not a bit of the 384-bit frame"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "SOF_TO_RBF_MAP", "", "",
       "CRAM SOF_TO_RBF_MAP: missing, but RBF_TO_SOF_MAP is there"},
      {&kXr, "xr_sector_cl.ddb", "BBUS", "CLK_NTW_SEGMENTS", "[9, 0, 0,", "[10, 0, 0,",
       "BBUS CLK_NTW_SEGMENTS: the segments of variant 0 do not add up to its size 45"},
      {&kXr, "aib_1.ddb", "HIP_AVMM", "SOF_OFFSETS", "width: 4", "width: 2",
       "HIP_AVMM SOF_OFFSETS: rows of 2 values, at least 4 needed"},
      {&kXr, "aib_1.ddb", "HIP_AVMM", "SOF_OFFSETS", "[0, 63,", "[65, 63,",
       "HIP_AVMM SOF_OFFSETS: row 0 runs from register 65 back to 63"},
      {&kXr, "xr_hnoc_1.ddb", "HNOC_AXI4LITE", "SOF_OFFSETS", "width: 6", "width: 3",
       "HNOC_AXI4LITE SOF_OFFSETS: rows of 3 values, 6 needed"},
      {&kXr, "xr_hnoc_1.ddb", "HNOC_AVMM", "SOF_OFFSETS", "[0, 40,", "[41, 40,",
       "HNOC_AVMM SOF_OFFSETS: row 0 runs from register 41 back to 40"},
      {&kXr, "xr_io_1.ddb", "IO_CSR", "CSR_OFFSETS", "", "",
       "IO_CSR CSR_OFFSETS: missing (the block's manager reads it)"},
      {&kXr, "xr_uib_1.ddb", "UIB_CSR", "CHANNEL_MAP", "[0, 1, 0, 0,", "[0, 0, 0, 0,",
       "UIB_CSR CHANNEL_MAP: rows 0 and 1 both name frame 0, position 0"},
      {&kXr, "xr_uib_1.ddb", "UIB_CSR", "CHANNEL_MAP", "[0, 1, 0, 0,", "[4000000000, 1, 0, 0,",
       "UIB_CSR CHANNEL_MAP: row 0 places chain 0 at frame 4000000000, position 1: the UIB "
       "frames would exceed 64 MiB"},
      {&kXr, "xr_uib_1.ddb", "UIB_CSR", "CSR_OFFSETS", "[40, 8, 70, 16, 24]", "[40, 8, 70, 16]",
       "UIB_CSR CHANNEL_MAP: 5 rows, one for each of the 4 chains of CSR_OFFSETS"},
      {&kXr, "xr_sector_cl.ddb", "BBUS", "CLK_NTW_VARIANTS", "", "",
       "BBUS CLK_NTW_VARIANTS: missing (the block's manager reads it)"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "LSM_DELAY_WRITE", "", "",
       "CRAM LSM_DELAY_WRITE: missing (the block's manager reads it)"},
      {&kXr, "xr_sector_cl.ddb", "ERAM", "ERAM_ROW_COUNT", "[1536]", "[4294967295]",
       "ERAM ERAM_COL_COUNT: the image of 4294967295 rows of 160 columns does not fit in 32 "
       "bits"},
      {&kXr, "xr_sector_cl.ddb", "ERAM", "ERAM_COL_COUNT", "[160]", "[4294967295]",
       "ERAM ERAM_COL_COUNT: the image of 1536 rows of 4294967295 columns does not fit in 32 "
       "bits"},
      {&kXr, "xr_sector_cl.ddb", "ERAM", "ERAM_ROWS_PER_BLOCK", "[512]", "[4294967295]",
       "ERAM ERAM_ROWS_PER_BLOCK: a block of 4294967295 rows of 40 columns does not fit in 2^32 "
       "bytes"},
      {&kXr, "xr_sector_cl.ddb", "REGSCAN", "CNTR_SEL", "[3, 768]", "[3]",
       "REGSCAN CNTR_SEL: has 1 values, 2 needed"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "IP_INFO", "", "",
       "CRAM IP_INFO: missing (the block's manager reads it)"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "CRAM_BIT_SWAP_IDX", "[0, 0, 64, 1,", "[0, 0, 64, 65536,",
       "CRAM CRAM_BIT_SWAP_IDX: row 1 holds 65536, not a number from 0 to 65535"},
      {&kXr, "xr_sector_cl.ddb", "ERAM", "DRAS_ERAM", "", "",
       "ERAM DRAS_ERAM: missing (the block's manager reads it)"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "DRAS", "[192, 192]", "[0, 0]",
       "CRAM DRAS: data register 0 is 0 bits wide, not a non-zero multiple of 32"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "DRAS", "[192, 192]", "[192, 192, 0]",
       "CRAM DRAS: has 3 values, 2 or 4 needed"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "CRAM_FRAME_COUNT", "[20]", "[0]",
       "CRAM CRAM_FRAME_COUNT: value 0 is 0, not a number from 1 to 4294967295"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "CRAM_ALGO", "", "",
       "CRAM CRAM_ALGO: missing (the block's manager reads it)"},
      {&kXr, "xr_sector_cl.ddb", "ERAM", "ERAM_COLS_PER_BLOCK", "[40]", "[12]",
       "ERAM ERAM_COLS_PER_BLOCK: not a multiple of 8"},
      {&kJx, "jx_fake.ddb", "CRAM", "CRAM_FRAME_COUNT", "[104]", "[0]",
       "CRAM CRAM_FRAME_COUNT: value 0 is 0, not a number from 1 to 4294967295"},
      {&kJx, "jx_fake.ddb", "CRAM", "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", "width: 104", "width: 1",
       "CRAM CRAM_SOF_FRAME_TO_BS_FRAME_MAP: rows of 1 values, 104 needed"},
      {&kXr, "xr_sector_cl.ddb", "CRAM", "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", "[0, 1, 2,",
       "[4294967295, 1, 2,",
       "CRAM CRAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 0 maps to 4294967295, not a frame of the "
       "image"},
      {&kJx, "jx_fake.ddb", "CRAM", "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", "[0, 1, 2,", "[0, 0, 2,",
       "CRAM CRAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 1 maps to image frame 1, which "
       "CRAM_SOF_FRAME_TO_BS_FRAME_MAP maps to 0"},
      {&kKq, "kq_fake.ddb", "CRAM", "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", "[3, 8, 13,", "[3, 3, 13,",
       "CRAM CRAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 1 maps to image frame 3, mapped to before"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "SOF_TO_RBF_MAP", "", "",
       "CRAM SOF_TO_RBF_MAP: missing, but RBF_TO_SOF_MAP is there"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "CRAM_BIT_COUNT", "", "",
       "CRAM CRAM_BIT_COUNT: missing (the block's manager reads it)"},
  };
  // The local vector owns the chosen cases, so the two pointers passed to expect_refused stay
  // valid for the whole call.
  const std::vector<CASE> part = part_of(cases);
  expect_refused(part.data(), part.data() + part.size());
}

// Edits of the sector sample in a scratch copy: in `file`, `from` becomes
// `to` (once, where it first occurs).
struct TEXT_EDIT {
  // A bare file name inside the sample's directory; run_sample joins it to the scratch copy's
  // path.
  const char* file;
  // Only the first occurrence of `from` is replaced, and an empty `to` deletes it.
  std::string from, to;
};

// The edit that drops one item of a file.
TEXT_EDIT dropped(const char* file, const char* block, const char* type) {
  // Reads the source sample, not the scratch copy, so the edit assumes the file is still unchanged
  // when it is applied.
  const std::string text = tavex_test::read_text(
      tavex_test::source_path(std::string("data/ddb/") + kXr.dir + "/" + file));
  // `from` is the whole file and `to` is the file without the item, so run_sample's find matches
  // at offset 0 and rewrites the entire file. An earlier edit of the same file in one list would
  // make that find fail.
  return {file, text, edited(text, CASE{&kXr, file, block, type, "", "", ""})};
}

// Copies the sample into a scratch directory, applies the edits in order to the copy, then runs
// tavex on the copy. Both paths are passed back so callers can build expected messages and check
// that no output appeared.
RUN run_sample(const std::vector<TEXT_EDIT>& edits, const std::vector<std::string>& options,
               std::string& scratch, std::string& dir) {
  scratch = tavex_test::scratch_dir();
  dir = scratch + "/" + kXr.dir;
  // The source sample under data/ddb is never written; every edit lands on this copy.
  fs::copy(tavex_test::source_path(std::string("data/ddb/") + kXr.dir), dir);
  for (const TEXT_EDIT& e : edits) {
    const std::string path = dir + "/" + e.file;
    std::string text = tavex_test::read_text(path);
    // Only the first match is edited, so a `from` text must be chosen to be unique or to occur
    // first where the edit is meant.
    const size_t at = text.find(e.from);
    // A missing `from` is reported but does not stop the run; the file is then written back
    // unchanged and the row's later checks usually fail too.
    EXPECT_NE(at, std::string::npos) << e.from;
    if (at != std::string::npos) text.replace(at, e.from.size(), e.to);
    // Binary mode writes the text byte for byte. trunc keeps a shorter edit from leaving the old
    // file's tail behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // --no-dumps is always passed here; the refusal tests check only status, stderr and the absence
  // of the out directory.
  std::vector<std::string> args = {
      "--family", dir + "/" + kXr.family, "--device",  dir + "/" + kXr.device,
      "--out",    scratch + "/out",       "--no-dumps"};
  // Extra options such as "--2d" go after the fixed ones.
  args.insert(args.end(), options.begin(), options.end());
  return run_tavex(scratch, args);
}

// Rules that tie a file to another one, or to the run's mode: the message
// names the file being loaded, and the other file where the item lies.
TEST(HostDdb, ItemsAgainstOtherFilesOrTheModeAreRefusedNamingBoth) {
  // One row edits one or more files, possibly runs with extra options, and expects a message that
  // names the file being loaded and, through "@", the other file the item lies in.
  struct ROW {
    const char* what;
    std::vector<TEXT_EDIT> edits;
    std::vector<std::string> options;
    const char* file;      // the file named first
    std::string expected;  // after "<file>: "; "@" stands for the sample's directory
  };
  // Becomes every line after LSM_DELAY_WRITE's type line up to the newline before its item's
  // closing "  }". Removing it leaves the item with only its type, hence "has no values".
  std::string no_datum;
  {
    const std::string text = tavex_test::read_text(
        tavex_test::source_path(std::string("data/ddb/") + kXr.dir + "/xr_sector_cl.ddb"));
    const std::string type = "    type: \"LSM_DELAY_WRITE\"\n";
    // Starts just past the type line, so the type itself stays in the file.
    const size_t a = text.find(type) + type.size();
    // The length adds 1 to keep the newline that begins "\n  }\n" and leave the closing brace on
    // its own line.
    no_datum = text.substr(a, text.find("\n  }\n", a) + 1 - a);
  }
  // Several rows pair with the accepted table below. Dropping ERAM IP_INFO or SOF_TO_RBF_MAP_REV32
  // is refused only with --2d or --2d-target, and accepted without them. CLK_NTW_VARIANTS [45, 61]
  // is refused, but [45, 60, 99] is accepted, since 60 is the variant a sector's chain 0 needs.
  const std::vector<ROW> rows = {
      {"a write-delay parameter without a datum",
       {{"xr_sector_cl.ddb", no_datum, ""}},
       {},
       "xr_sector_cl.ddb",
       "CRAM LSM_DELAY_WRITE: has no values"},
      {"a chain past the bus header's 16-bit length field",
       {{"xr_fake.ddb", "[45, 21, 70,", "[4000000000, 21, 70,"}},
       {},
       "xr_sector_cl.ddb",
       "SECTOR_ARRAY BBUS_CHAIN_SIZES of @/xr_fake.ddb: chain 0 of the sector at (0, 0) has "
       "4000000000 bits, more than the 16 bits of BBUS_HDR_SDL can count"},
      {"chain 0 of a size no clock variant closes",
       {{"xr_fake.ddb", "[45, 21, 70,", "[46, 21, 70,"}},
       {},
       "xr_sector_cl.ddb",
       "BBUS CLK_NTW_VARIANTS: no variant of 46 bits closed by CLK_NTW_SEGMENTS, the chain 0 of "
       "the sector at (0, 0) in SECTOR_ARRAY BBUS_CHAIN_SIZES of @/xr_fake.ddb"},
      {"a variant that no segments close, which a sector's chain 0 needs",
       {{"xr_sector_cl.ddb", "values: [45, 60]", "values: [45, 61]"}},
       {},
       "xr_sector_cl.ddb",
       "BBUS CLK_NTW_VARIANTS: no variant of 60 bits closed by CLK_NTW_SEGMENTS, the chain 0 of "
       "the sector at (0, 1) in SECTOR_ARRAY BBUS_CHAIN_SIZES of @/xr_fake.ddb"},
      {"a chain count other than the array's chains",
       {{"xr_sector_cl.ddb", "type: \"BBUS_BIT_COUNT\"\n    values: [3]",
         "type: \"BBUS_BIT_COUNT\"\n    values: [2]"}},
       {},
       "xr_sector_cl.ddb",
       "BBUS BBUS_BIT_COUNT: 2 chains, but SECTOR_ARRAY BBUS_CHAIN_SIZES of @/xr_fake.ddb has "
       "rows of 3 values"},
      {"a sector family's coordinate field narrower than the top family's",
       {{"xr_fake.ddb", "1, 0, 0, 2000", "40, 0, 0, 2000"},
        {"xerith_sector_family_npcf.ddb", "CNOC_HDR_X\"\n        bit_index: 0\n        size: 6",
         "CNOC_HDR_X\"\n        bit_index: 0\n        size: 5"}},
       {},
       "xr_sector_f1.ddb",
       "CNOC_HEADER CNOC_HDR_X: 5 bits, too narrow for the 40 of the sector at (1, 0) in "
       "SECTOR_ARRAY CNOC_ADDRESSES of @/xr_fake.ddb"},
      // X narrower than Y: each coordinate is held against its own field.
      {"a coordinate wider than its own field of unequal fields",
       {{"xerith_family_npcf.ddb", "CNOC_HDR_X\"\n        bit_index: 0\n        size: 6",
         "CNOC_HDR_X\"\n        bit_index: 0\n        size: 5"}},
       {},
       "xr_fake.ddb",
       "HNOC_ARRAY CNOC_ADDRESSES: row 0 holds 60, wider than the 5 bits of CNOC_HDR_X"},
      {"a device option bit the family does not have",
       {{"xr_fake.ddb", "type: \"POF_ID\"\n    bit_index: 32",
         "type: \"POF_ID\"\n    bit_index: 0"}},
       {},
       "xr_fake.ddb",
       "OPTION_BITS POF_ID: the device's option bit is none of the options of "
       "@/xerith_family_npcf.ddb (type, bit_index and size must match one)"},
      {"the embedded RAM's cells, with 2D prediction",
       {dropped("xr_sector_cl.ddb", "ERAM", "IP_INFO")},
       {"--2d"},
       "xr_sector_cl.ddb",
       "ERAM IP_INFO: missing (the block's manager reads it)"},
      {"the second bit maps, with target prediction",
       {dropped("xr_sector_cl.ddb", "CRAM", "SOF_TO_RBF_MAP_REV32")},
       {"--2d-target"},
       "xr_sector_cl.ddb",
       "CRAM SOF_TO_RBF_MAP_REV32: missing (the block's manager reads it)"},
  };
  for (const ROW& row : rows) {
    // Labels any failure in this iteration with the row's description.
    SCOPED_TRACE(row.what);
    std::string scratch, dir;
    const RUN r = run_sample(row.edits, row.options, scratch, dir);
    std::string expected = row.expected;
    // Replaces every "@" with the scratch copy's directory, since its path differs from run to
    // run.
    for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at))
      expected.replace(at, 1, dir);
    // Status 1 is the bad-input refusal; stderr is printed if it differs.
    EXPECT_EQ(r.status, 1) << r.err;
    // The whole of stderr must match exactly: one line naming the file that was loaded first, then
    // the message.
    EXPECT_EQ(r.err, "tavex: error: " + dir + "/" + row.file + ": " + expected + "\n");
    // A refused run must not have created the output directory.
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// The top family's settings blocks: processing writes each block's constants,
// option defaults and links, the header writers every field, and the block
// groups lay their descriptors out for fixed header sizes. A layout that
// would not fit is refused naming the family file and the block.
TEST(HostDdb, TopFamilySettingsBlocksTheRunCannotFillAreRefusedNamingTheBlock) {
  // The family text is read from the source sample only to cut out whole blocks for the find
  // texts; the edits still apply to the copy.
  const std::string family = tavex_test::read_text(
      tavex_test::source_path(std::string("data/ddb/") + kXr.dir + "/xerith_family_npcf.ddb"));
  // Returns one block from its "  block {" line through the newline before the next block.
  // Replacing that text with nothing deletes the block and leaves the next one intact.
  const auto block_text = [&](const char* type) {
    // A type absent from the family makes find return npos, so only types the sample holds can be
    // used.
    const size_t a = family.find("  block {\n    type: \"" + std::string(type) + "\"");
    return family.substr(a, family.find("\n  block {", a + 1) + 1 - a);
  };
  struct ROW {
    const char* what;
    std::string from, to;
    const char* expected;  // after "<family file>: "
  };
  // Each row edits only the family file, so every message follows the family file's path. The
  // messages fix a word at 4 bytes: 2 words plus a CRC word make 12 bytes, and 8 words make 32. A
  // link of 4000000000 has low byte 0 and is refused as linking from block 0.
  const std::vector<ROW> rows = {
      {"a block of no words holding a constant",
       "CB_HEADER1\"\n    is_static: true\n    length_words: 4",
       "CB_HEADER1\"\n    is_static: true\n    length_words: 0",
       "block CB_HEADER1: a constant at word 0, past its 0 words"},
      {"a constant past the block", "constant {\n      word: 0", "constant {\n      word: 4",
       "block CB_HEADER1: a constant at word 4, past its 4 words"},
      {"option defaults in a block of no words",
       "OPTION_BITS\"\n    is_static: true\n    length_words: 8",
       "OPTION_BITS\"\n    is_static: true\n    length_words: 0",
       "block OPTION_BITS value OPTION_BITS: option STARTUP_CLOCK lies past the block's 0 words"},
      {"a base word that puts a field past the block", "base_word: 1\n", "base_word: 4000000000\n",
       "block CB_HEADER1 value LINK_BLOCK_SIZE: option LINK_BLOCK_SIZE lies past the block's 4 "
       "words"},
      {"a column-first base word at the block's end", "base_word: 2\n", "base_word: 6\n",
       "block SYNC1 value JTAG_ID: option JTAG_ID lies past the block's 6 words"},
      {"a word mask of no bits", "word_mask: 65280", "word_mask: 0",
       "block SYNC1 value JTAG_ID: a word mask of no bits, but option JTAG_ID has bits"},
      {"a link whose first block is 0", "link: 0x10002", "link: 4000000000",
       "block CB_HEADER1 value LINK_BLOCK_SIZE: option LINK_BLOCK_SIZE links from block 0 (link "
       "4000000000; its low 8 bits count the blocks from 1)"},
      {"a configuration-network field of no bits",
       "CNOC_HDR_MSG_TYPE\"\n        bit_index: 26\n        size: 2",
       "CNOC_HDR_MSG_TYPE\"\n        bit_index: 26\n        size: 0",
       "CNOC_HEADER CNOC_HDR_MSG_TYPE: missing or of no bits (every header of that kind fills "
       "it)"},
      {"a counter header without its offset field",
       "type: \"CNT_HDR_OFFSET\"\n        bit_index: 32\n        size: 32\n",
       "type: \"CNOC_HDR_SRC\"\n        bit_index: 32\n        size: 32\n",
       "CNT_HEADER CNT_HDR_OFFSET: missing or of no bits (every header of that kind fills it)"},
      {"a header field the writer would put past the block",
       "type: \"CNT_HEADER\"\n      bit_count: 64",
       "type: \"CNT_HEADER\"\n      bit_count: 64\n      word_mask: 65535",
       "block CNT_HEADER value CNT_HEADER: option CNT_HDR_OFFSET lies past the block's 2 words"},
      {"no action header", block_text("ACTION_HDR"), "",
       "ACTION_HDR: missing (the block groups of the sectors carry it)"},
      {"an action header with a CRC word", "ACTION_HDR\"\n    is_static: true\n    length_words: 2",
       "ACTION_HDR\"\n    is_static: true\n    length_words: 2\n    crc: true",
       "ACTION_HDR length_words: 2 words and a CRC word make 12 bytes, not the 8 the block groups "
       "are laid out for"},
      {"a lane record too short for its words",
       "DC_THREAD_PARAMS\"\n    is_static: true\n    length_words: 12",
       "DC_THREAD_PARAMS\"\n    is_static: true\n    length_words: 8",
       "DC_THREAD_PARAMS length_words: 8 words make 32 bytes, fewer than the 36 the block groups "
       "are laid out for"},
      {"no sector array", block_text("SECTOR_ARRAY"), "",
       "SECTOR_ARRAY: missing (the family's arrays take the sector road, whose block groups read "
       "it)"},
  };
  // Each row runs against a fresh copy, so rows cannot see one another's edits.
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    std::string scratch, dir;
    // One edit per row, always in xerith_family_npcf.ddb.
    const RUN r = run_sample({{"xerith_family_npcf.ddb", row.from, row.to}}, {}, scratch, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    // The expected text follows the family file's path in the scratch copy.
    EXPECT_EQ(r.err, "tavex: error: " + dir + "/xerith_family_npcf.ddb: " + row.expected + "\n");
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// Device data the managers can use are accepted, also where a rule reads
// only what the run uses.
TAVEX_TABLE_TEST(HostDdbAccepted, DeviceDataTheManagersCanUseAreAccepted, 3) {
  // Built as 44 copies of "13, " and placed ahead of the sample's codebook. The list grows by 44
  // values, to the 300 the row names.
  std::string codebook_300;
  for (int i = 0; i < 44; ++i) codebook_300 += "13, ";
  struct ROW {
    const char* what;
    std::vector<TEXT_EDIT> edits;
  };
  // Each row edits the sample and expects the run to succeed. Several rows mirror refusals above.
  // DRAS with 4 values is accepted where 3 are refused ("2 or 4 needed"). 9 words of
  // DC_THREAD_PARAMS make the 36 bytes where 8 words are refused. Link 0x10063 has low byte 0x63,
  // which is 99, not 0, so it is left unwritten rather than refused.
  const std::vector<ROW> rows = {
      // The setup image copies every value; no lane permutes through it.
      {"a literal codebook of 300 values, some repeated",
       {{"xr_fake.ddb", "values: [13, 180, 91,", "values: [" + codebook_300 + "13, 180, 91,"}}},
      {"a second reverse bit map without its forward map",
       {dropped("xr_sector_cl.ddb", "CRAM", "SOF_TO_RBF_MAP_REV32")}},
      {"a clock-network variant that no run of segments closes",
       {{"xr_sector_cl.ddb", "values: [45, 60]", "values: [45, 60, 99]"}}},
      {"an embedded RAM without cells, without 2D prediction",
       {dropped("xr_sector_cl.ddb", "ERAM", "IP_INFO")}},
      {"four data-register widths",
       {{"xr_sector_cl.ddb", "values: [192, 192]", "values: [192, 192, 64, 64]"}}},
      {"a forced bus bit of a sector past the grid",
       {{"xr_fake.ddb", "values: [3, 268435460,", "values: [3, 536870982, 268435460,"}}},
      // Type 9 of the AIB table names no element: its row has no address.
      // A link past the block list is left unwritten; only block 0 is no block.
      {"a link past the family's blocks",
       {{"xerith_family_npcf.ddb", "link: 0x10002", "link: 0x10063"}}},
      {"a lane record of the 36 bytes its words take",
       {{"xerith_family_npcf.ddb", "DC_THREAD_PARAMS\"\n    is_static: true\n    length_words: 12",
         "DC_THREAD_PARAMS\"\n    is_static: true\n    length_words: 9"}}},
      {"an empty AIB slot whose address row is a placeholder",
       {{"xr_fake.ddb", "values: [0, 1, 2]", "values: [0, 1, 9]"},
        {"xr_fake.ddb", "2, 60, 0]", "4095, 4095, 0]"}}},
  };
  // Runs only the rows part_of selects, each against its own scratch copy.
  for (const ROW& row : part_of(rows)) {
    SCOPED_TRACE(row.what);
    std::string scratch, dir;
    const RUN r = run_sample(row.edits, {}, scratch, dir);
    // Only the exit status is checked; the output is not examined.
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The size cap and the regular-file rule hold for the device file the user
// names: refused before it is read or opened.
TEST(HostDdb, AnOversizedOrNonRegularDeviceFileIsRefusedByName) {
  // Nothing is edited here, so the family comes straight from the source tree and only the device
  // file is built in scratch.
  const std::string scratch = tavex_test::scratch_dir();
  const std::string family = tavex_test::source_path("data/ddb/xr_fake/xerith_family_npcf");
  const std::string big = scratch + "/big.ddb";
  std::ofstream(big) << "device {\n";
  // resize_file pads the one-line file with zero bytes to 64 MiB plus 1, that is 67108865 bytes,
  // one past the 67108864 cap. The refusal happens before the content is read, so the padding
  // never matters.
  fs::resize_file(big, (uint64_t{64} << 20) + 1);
  // No --no-dumps here; the message is the only check, and the file is refused before any output
  // could be written.
  RUN r = run_tavex(scratch, {"--family", family, "--device", big, "--out", scratch + "/out"});
  EXPECT_EQ(r.status, 1);
  // The message gives the file's size and the cap, both in bytes.
  EXPECT_EQ(r.err, "tavex: error: " + big +
                       ": too large: 67108865 bytes, at most 67108864 (a device-data file)\n");
  const std::string fifo = scratch + "/pipe.ddb";
  // A FIFO with no writer would block a reader that opened it. The run returning status 1
  // therefore shows that the file's type is checked before it is opened.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The same RUN is reused for the second run.
  r = run_tavex(scratch, {"--family", family, "--device", fifo, "--out", scratch + "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavex: error: " + fifo + ": not a regular file\n");
}

}  // namespace
