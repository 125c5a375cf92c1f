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

TEST(HostDdb, DeviceDataTheManagersCannotUseIsRefusedNamingFileAndItem) {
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
       "SECTOR_ARRAY CNOC_ADDRESSES: rows of 2 values, at least 3 needed"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "CNOC_ADDRESSES", "1, 1, 1, 2500", "1, 64, 1, 2500",
       "SECTOR_ARRAY CNOC_ADDRESSES: row 3 holds 64, wider than the 6 bits of CNOC_HDR_Y"},
      {&kXr, "xr_fake.ddb", "AIB_ARRAY", "CNOC_ADDRESSES", "", "",
       "AIB_ARRAY CNOC_ADDRESSES: missing (the block's manager reads it)"},
      {&kXr, "xr_fake.ddb", "IO_ARRAY", "IOSSM_AUX_MASTER", "[1, 0]", "[1]",
       "IO_ARRAY IOSSM_AUX_MASTER: has 1 values, 2 needed"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BROW_FRAME_SIZE", "[4]", "[0]",
       "SECTOR_ARRAY BROW_FRAME_SIZE: row 0 holds 0, not a number from 1 to 255"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BBUS_CHAIN_SIZES", "[45, 21, 70, 45, 23, 75, 60, 22, 75, 60, 24, 80]",
       "[45, 21, 70]", "SECTOR_ARRAY BBUS_CHAIN_SIZES: 1 rows, 4 needed"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "GZIP_CORVANE_LITERALS_CRAM", "[13, 180, 91, ", "[",
       "SECTOR_ARRAY GZIP_CORVANE_LITERALS_CRAM: has 253 values, 256 needed (one code for each "
       "byte value)"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BROW_SIZE", "", "",
       "SECTOR_ARRAY BROW_SIZE: missing (the block's manager reads it)"},
      {&kXr, "xr_fake.ddb", "SECTOR_ARRAY", "BBUS_BIT_OVERWRITE", "[3, ", "[300, ",
       "SECTOR_ARRAY BBUS_BIT_OVERWRITE: bit 300 of the sector at (0, 0) lies past its chain 0 "
       "of 45 bits"},
      {&kXr, "xr_sector_cl.ddb", "BBUS", "CLK_NTW_VARIANTS", "[45, 60]", "[45, 61]",
       "BBUS CLK_NTW_VARIANTS: variant 1 has no segments adding up to its size"},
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
  expect_refused(std::begin(cases), std::end(cases));
}

// The size cap and the regular-file rule hold for the device file the user
// names: refused before it is read or opened.
TEST(HostDdb, AnOversizedOrNonRegularDeviceFileIsRefusedByName) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string family = tavex_test::source_path("data/ddb/xr_fake/xerith_family_npcf");
  const std::string big = scratch + "/big.ddb";
  std::ofstream(big) << "device {\n";
  fs::resize_file(big, (uint64_t{64} << 20) + 1);
  RUN r = run_tavex(scratch, {"--family", family, "--device", big, "--out", scratch + "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavex: error: " + big +
                       ": larger than 67108864 bytes, the cap of a device-data file\n");
  const std::string fifo = scratch + "/pipe.ddb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  r = run_tavex(scratch, {"--family", family, "--device", fifo, "--out", scratch + "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavex: error: " + fifo + ": not a regular file\n");
}

}  // namespace
