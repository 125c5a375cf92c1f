// The bounds of what one run may ask for, end to end through the tavex
// program: the sectors and elements of a device, the data one run builds
// frames from (counted from the device data and the files' sizes before
// anything is read, so sparse files stand in for large ones), HIP register
// windows past what register data may hold, and a run that runs out of memory.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host_ddb_support.h"
#include "host_e2e_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ddb_test::quote;

struct RUN {
  int status = -1;
  std::string out, err;
};

// Runs the program through the shell, `prefix` before it (a variable, a ulimit).
RUN run(const std::string& scratch, const std::string& prefix,
        const std::vector<std::string>& args) {
  std::string cmd = prefix;
  cmd += quote(TAVEX_CLI);
  for (const std::string& a : args) cmd += " " + quote(a);
  const std::string out = scratch + "/run.out", err = scratch + "/run.err";
  const int rc = std::system(("(" + cmd + ") >" + quote(out) + " 2>" + quote(err)).c_str());
  RUN r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = tavex_test::read_text(out);
  r.err = tavex_test::read_text(err);
  return r;
}

const std::string kSample = tavex_test::source_path("data/ddb/xr_fake");
constexpr uint64_t kRunDataBound = uint64_t{192} << 20;
// The sample's four CRAM images of 960 bytes, counted before the others.
constexpr uint64_t kCramBytes = 4 * 960;

// `values` in place of the values of the item `type` of `block`.
void set_values(std::string& text, const std::string& block, const std::string& type,
                const std::string& values) {
  const size_t at = text.find("block: \"" + block + "\"\n    type: \"" + type + "\"\n");
  ASSERT_NE(at, std::string::npos) << block << " " << type;
  const size_t from = text.find("values: [", at) + 9;
  text.replace(from, text.find(']', from) - from, values);
}

// A copy of the sample whose sector array is `columns` x `rows` of its sectors,
// each row well formed; returns the directory.
std::string grid_sample(const std::string& scratch, DWORD columns, DWORD rows) {
  const std::string dir = scratch + "/xr_fake";
  fs::copy(kSample, dir);
  std::string text = tavex_test::read_text(dir + "/xr_fake.ddb");
  const uint64_t n = uint64_t{columns} * rows;
  const DWORD chains[4][3] = {{45, 21, 70}, {45, 23, 75}, {60, 22, 75}, {60, 24, 80}};
  std::string types, cnoc, sizes;
  for (uint64_t k = 0; k < n; ++k) {
    const std::string sep = k == 0 ? "" : ", ";
    types += sep + (k % 2 == 0 ? "1" : "2");
    // The header fields are 6 bits and 63 means no sector.
    cnoc += sep + std::to_string(k % columns % 60) + ", " + std::to_string(k / columns % 60) +
            ", 0, " + std::to_string(1000 + k);
    const DWORD* c = chains[k % 4];
    sizes += sep + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]);
  }
  set_values(text, "SECTOR_ARRAY", "ARRAY_COUNT",
             std::to_string(columns) + ", " + std::to_string(rows));
  set_values(text, "SECTOR_ARRAY", "ARRAY_TYPE", types);
  set_values(text, "SECTOR_ARRAY", "CNOC_ADDRESSES", cnoc);
  set_values(text, "SECTOR_ARRAY", "BBUS_CHAIN_SIZES", sizes);
  std::ofstream(dir + "/xr_fake.ddb", std::ios::binary | std::ios::trunc) << text;
  return dir;
}

std::vector<std::string> device_args(const std::string& dir) {
  return {"--family", dir + "/xerith_family_npcf", "--device", dir + "/xr_fake"};
}

// A file of `bytes` zero bytes that takes no room.
void sparse_file(const std::string& path, uint64_t bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, bytes);
}

// A --data tree of the sample's four CRAM images and firmware.
std::string sample_data(const std::string& scratch) {
  const std::string data = scratch + "/data";
  for (const char* s : {"X0Y0", "X1Y0", "X0Y1", "X1Y1"}) {
    const std::string dir = data + "/SECTOR_ARRAY" + s;
    fs::create_directories(dir);
    std::ofstream(dir + "/CRAM.bin", std::ios::binary) << std::string(960, '\x5A');
  }
  fs::copy(tavex_test::source_path("data/fw/CNT_FW"), data + "/CNT_FW");
  return data;
}

}  // namespace

// 8192 sectors and elements at most: the sample has nine elements besides its
// sector array, so 7 x 1169 sectors make 8192 and 8 x 1023 one too many. The
// refusal comes at load, before the module makes a generator per sector; at
// the bound the load goes on, and a sector family file taken away stops it
// right there.
TEST(HostBounds, DevicesOfMoreSectorsAndElementsThanTheBoundAreRefusedAtLoad) {
  struct CASE {
    DWORD columns, rows;
    uint64_t total;
  };
  for (const CASE& c : {CASE{256, 256, 65545}, CASE{8, 1023, 8193}, CASE{7, 1169, 8192}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = grid_sample(scratch, c.columns, c.rows);
    fs::remove(dir + "/xerith_sector_family_npcf.ddb");
    std::vector<std::string> args = device_args(dir);
    args.insert(args.end(), {"--out", scratch + "/out"});
    const RUN r = run(scratch, "", args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string family = dir + "/xerith_sector_family_npcf";
    EXPECT_EQ(r.err, "tavex: error: " +
                         (c.total <= 8192
                              ? family + ": no such file (nor " + family +
                                    ".ddb), the family file of the device's sectors"
                              : dir + "/xr_fake.ddb: SECTOR_ARRAY ARRAY_COUNT: " +
                                    std::to_string(c.columns) + " x " + std::to_string(c.rows) +
                                    " make " + std::to_string(c.total) +
                                    " sectors and elements with the device's other arrays, more "
                                    "than the 8192 a device may have") +
                         "\n");
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// 64 x 64 of the sample's sectors load, and their synthetic data (166 MiB)
// lie within the run's bound; the run is stopped after the load by a --data
// directory that is not there.
TEST(HostBounds, ASixtyFourBySixtyFourGridOfTheSampleSectorsIsAccepted) {
  TAVEX_RELEASE_BUILD_ONLY("4096 sectors take minutes under a sanitizer");
  const std::string scratch = tavex_test::scratch_dir();
  const std::string dir = grid_sample(scratch, 64, 64);
  std::vector<std::string> args = device_args(dir);
  args.insert(args.end(), {"--data", scratch + "/none", "--out", scratch + "/out"});
  const RUN r = run(scratch, "", args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "tavex: error: " + scratch + "/none: no such directory (the --data images)\n");
  EXPECT_NE(r.out.find("4096 sectors, 9 elements"), std::string::npos) << r.out;
}

// The data one run builds frames from: at the bound the run goes through (a
// UIB_MMR file's frames read only its start, so a sparse file of any size
// costs little); a byte word past it, or a message that sends more than the
// bound, is refused naming the block and its file before anything is read.
TEST(HostBounds, TheDataOfARunAreBoundedBeforeTheyAreRead) {
  const std::string mmr = "UIB_ARRAYX0Y0/UIB_MMR.bin";
  {
    SCOPED_TRACE("at the bound");
    const std::string scratch = tavex_test::scratch_dir();
    const std::string data = sample_data(scratch);
    sparse_file(data + "/" + mmr, kRunDataBound - kCramBytes);
    const RUN r = run(scratch, "", {"--data", data, "--out", scratch + "/out", "--no-dumps"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  struct CASE {
    const char* what;
    const char* file;
    uint64_t bytes;
    const char* message;   // beside the file, or null
    std::string expected;  // after "<file>: "
  };
  // Four sections of the whole 64 MiB of data, of the AVMM2 block's tile:
  // within the message's own bound of four times the data.
  std::string sends_more =
      "block { block_name: \"HTRN07\" block_sections { section_type: \"AVMM\"\n";
  for (int i = 0; i < 4; ++i) {
    sends_more +=
        "  block_address_section { start_address: 0 data_length: 16777216 "
        "programming_sequence: 0 }\n";
  }
  sends_more += "} }\n";
  const CASE cases[] = {
      {"a word past the bound", "UIB_ARRAYX0Y0/UIB_MMR.bin", kRunDataBound - kCramBytes + 4,
       nullptr,
       "block UIB_MMR of UIB_ARRAYX0Y0: 201322756 bytes bring the data of the run to 201326596 "
       "bytes, more than the 201326592 one run may build frames from"},
      {"a message that sends more", "AIB_ARRAYX0Y0/AVMM2.bin", uint64_t{64} << 20,
       sends_more.c_str(),
       "block AVMM2 of AIB_ARRAYX0Y0: 67108864 bytes (its message sends 268435456) bring the data "
       "of the run to 268439296 bytes, more than the 201326592 one run may build frames from"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string data = sample_data(scratch);
    sparse_file(data + "/" + c.file, c.bytes);
    if (c.message != nullptr) {
      std::ofstream(data + "/" + fs::path(c.file).replace_extension(".pbtxt").string())
          << c.message;
    }
    const RUN r = run(scratch, "", {"--data", data, "--out", scratch + "/out"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavex: error: " + data + "/" + c.file + ": " + c.expected + "\n");
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// Every file with a size cap is refused past it in one wording, "<file>:
// too large: N bytes, at most M (<what>)", before it is read; a file of
// exactly the cap is read, and what fails then is its text (the files are
// sparse runs of zero bytes).
TEST(HostBounds, FilesPastTheirCapAreRefusedInOneWordingAndAtTheCapAreRead) {
  const std::string jx = tavex_test::source_path("data/ddb/jx_fake/jx_fake");
  struct CASE {
    const char* what;
    uint64_t cap;
    const char* name;
    std::string start;              // the file's first bytes, the rest zero
    std::vector<std::string> args;  // the file is the last argument
  };
  const CASE cases[] = {
      {"a settings file", uint64_t{1} << 20, "s.ini", "", {"--settings"}},
      {"the --trace list", uint64_t{64} << 20, "trace.txt", "", {"--device", jx, "--trace"}},
      {"a device-data file",
       uint64_t{64} << 20,
       "big.ddb",
       "device {\n",
       {"--family", kSample + "/xerith_family_npcf", "--device"}},
      {"a partial-reconfiguration range file",
       uint64_t{1} << 20,
       "pr.txt",
       "",
       {"--pr-mode", "rows", "--pr"}},
  };
  for (const CASE& c : cases) {
    for (const uint64_t bytes : {c.cap, c.cap + 1}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bytes) + " bytes");
      const std::string scratch = tavex_test::scratch_dir();
      const std::string file = scratch + "/" + c.name;
      std::ofstream(file, std::ios::binary) << c.start;
      fs::resize_file(file, bytes);
      std::vector<std::string> args = {"--out", scratch + "/out"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(file);
      const RUN r = run(scratch, "", args);
      EXPECT_EQ(r.status, 1) << r.err;
      if (bytes > c.cap) {
        EXPECT_EQ(r.err, "tavex: error: " + file + ": too large: " + std::to_string(bytes) +
                             " bytes, at most " + std::to_string(c.cap) + " (" + c.what + ")\n");
      } else {
        EXPECT_EQ(r.err.rfind("tavex: error: " + file + ":", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
      }
      EXPECT_FALSE(fs::exists(scratch + "/out"));
    }
  }
}

// What SOF_OFFSETS ask of a HIP block's register data must fit in the
// 0x1FFFFFFC bytes a block takes: a fault is named in the element's device
// file as it loads, before any synthetic data are made.
TEST(HostBounds, HipWindowsPastTheRegisterDataCapAreNamedInTheDeviceFile) {
  struct CASE {
    const char* block;
    const char* from;
    const char* to;
    std::string expected;
  };
  const CASE cases[] = {
      {"HIP_AVMM", "[0, 63, 256, 4]", "[0, 200000000, 256, 4]",
       "HIP_AVMM SOF_OFFSETS: row 0 configures 200000001 registers, past the 536870908 bytes of "
       "register data a block takes"},
      {"AVMM2", "0, 256, 256, 7]", "0, 256, 200000000, 7]",
       "AVMM2 SOF_OFFSETS: the window [0x2FAF0800, 0x2FAF0C00) of row 2 ends at byte 0x2FAF0C00, "
       "past the 536870908 bytes of register data a block takes"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.block);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = scratch + "/xr_fake";
    fs::copy(kSample, dir);
    std::string text = tavex_test::read_text(dir + "/aib_1.ddb");
    const size_t at = text.find(
        c.from, text.find("block: \"" + std::string(c.block) + "\"\n    type: \"SOF_OFFSETS\""));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(c.from).size(), c.to);
    std::ofstream(dir + "/aib_1.ddb", std::ios::binary | std::ios::trunc) << text;
    std::vector<std::string> args = device_args(dir);
    args.insert(args.end(), {"--out", scratch + "/out"});
    const RUN r = run(scratch, "", args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavex: error: " + dir + "/aib_1.ddb: " + c.expected + "\n");
    EXPECT_EQ(r.out.find("synthesize"), std::string::npos) << r.out;
  }
}

// Memory that runs out ends the run as an error that says so and where, exit
// status 1, nothing written: never an assertion of the library's, never the
// device data's fault. The program's test hook fails the first allocation of
// a stage.
TEST(HostBounds, RunningOutOfMemorySaysSoAndInWhichStage) {
  const std::string scratch = tavex_test::scratch_dir();
  const RUN r = run(scratch, "TAVEX_TEST_OUT_OF_MEMORY=groups ", {"--out", scratch + "/out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "tavex: error: out of memory in the groups stage\n");
  EXPECT_FALSE(fs::exists(scratch + "/out"));
}

// Real limits of the address space (ulimit -v) on a run of 64 MiB of
// register-scan data: whichever allocation fails, the library's included,
// the run ends the same way. The limits depend on the build; they are met
// without a sanitizer only.
TEST(HostBounds, RunningOutOfMemoryUnderAnAddressSpaceLimitSaysSo) {
#if defined(TAVEX_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not start under ulimit -v";
#else
  const std::string scratch = tavex_test::scratch_dir();
  const std::string data = sample_data(scratch);
  {
    std::ofstream f(data + "/SECTOR_ARRAYX0Y0/REGSCAN.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    uint32_t state = 1;
    for (int i = 0; i < 64; ++i) {
      for (char& c : block) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // Limits (KiB) that fail the image, a frame, the library's lane buffer (its
  // assertion "data_to_compress != nullptr" before) and a group's own buffers.
  for (const char* limit : {"100000", "150000", "190000", "300000"}) {
    SCOPED_TRACE(limit);
    const RUN r = run(scratch, std::string("ulimit -v ") + limit + "; ",
                      {"--data", data, "--out", scratch + "/out"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("tavex: error: out of memory in the ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
#endif
}

// Every road, stepped through the address-space limits where it runs out,
// from where the program starts to where the run succeeds: zlib's own
// allocation in the lane compression, the thread that catches the older
// road's standard output, a relative --out made absolute, the staging made
// just before an allocation fails. Each run either succeeds with the output of
// a run without a limit, or ends in exit status 1 with one line that says
// out of memory or gives the system's reason, leaves no staging behind and
// leaves an earlier output as it was.
TEST(HostBounds, RunningOutOfMemoryUnderAnAddressSpaceLimitOnEveryRoadEndsCleanly) {
#if defined(TAVEX_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not start under ulimit -v";
#else
  const std::string jx = tavex_test::source_path("data/ddb/jx_fake/jx_fake");
  const std::string kq = tavex_test::source_path("data/ddb/kq_fake/kq_fake");
  const std::string legacy = tavex_test::source_path("data/ddb/legacy_fake/legacy_fake");
  const std::string trace = tavex_test::source_path("data/jx_trace.txt");
  struct CASE {
    const char* road;
    std::vector<std::string> args;
  } cases[] = {
      {"sector", {}},
      {"sector 2D", {"--2d", "--2d-target"}},
      {"sector stored", {"--sha384", "--store-only"}},
      {"JX", {"--device", jx, "--trace", trace, "--column-edcrc"}},
      {"KQ", {"--device", kq, "--skip-eram-frames"}},
      {"legacy", {"--device", legacy}},
  };
  // Every file under `dir` by its relative path, with its bytes; the
  // manifest's times and peaks differ from run to run.
  const auto files_of = [](const std::string& dir, bool with_manifest) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string rel = e.path().lexically_relative(dir).generic_string();
      if (e.is_directory()) continue;
      files[rel] = rel == "manifest.json" && !with_manifest ? "" : tavex_test::read_text(e.path());
    }
    return files;
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.road);
    const std::string scratch = tavex_test::scratch_dir();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", scratch + "/ref"});
    ASSERT_EQ(run(scratch, "", args).status, 0);
    const auto ref = files_of(scratch + "/ref", false);
    const auto ref_whole = files_of(scratch + "/ref", true);
    args.back() = "out";  // relative: made absolute under the limit
    int failed = 0;
    bool succeeded = false;
    for (int kib = 16384; kib <= 65536 && !succeeded; kib += 256) {
      SCOPED_TRACE(kib);
      std::error_code ec;
      fs::remove_all(scratch + "/out", ec);
      // Every other limit has an earlier output to keep.
      const bool earlier = kib / 256 % 2 == 1;
      if (earlier) fs::copy(scratch + "/ref", scratch + "/out", fs::copy_options::recursive);
      const RUN r = run(
          scratch, "cd " + quote(scratch) + " && ulimit -v " + std::to_string(kib) + " && ", args);
      // The system's loader could not map the program, or a shared library's
      // initialisation before main found no memory (just above the loader's
      // limit): none of the program's code ran.
      if ((r.status == 127 &&
           r.err.find("error while loading shared libraries") != std::string::npos) ||
          (failed == 0 && r.status != 0 && r.status != 1 &&
           r.err == "terminate called without an active exception\n")) {
        continue;
      }
      for (const auto& e : fs::directory_iterator(scratch)) {
        EXPECT_EQ(e.path().filename().string().find("out.tmp-"), std::string::npos) << e.path();
      }
      if (r.status == 0) {
        succeeded = true;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(files_of(scratch + "/out", false) == ref) << "the output differs";
        // The manifest whole: it reads, and lists the same files, sizes and digests.
        EXPECT_EQ(
            e2e::list(e2e::parse_json(scratch + "/out/manifest.json"), "files").DebugString(),
            e2e::list(e2e::parse_json(scratch + "/ref/manifest.json"), "files").DebugString());
        continue;
      }
      ++failed;
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.err.rfind("tavex: error: ", 0), 0u) << r.err;
      // Out of memory, or what the system refused and its reason.
      const size_t reason = std::min(r.err.find(": Cannot allocate memory"),
                                     r.err.find(": Resource temporarily unavailable"));
      EXPECT_TRUE(r.err.find("out of memory") != std::string::npos ||
                  (reason != std::string::npos && reason > std::string("tavex: error").size()))
          << r.err;
      if (earlier) {
        EXPECT_TRUE(files_of(scratch + "/out", true) == ref_whole) << "the earlier output changed";
      } else {
        EXPECT_FALSE(fs::exists(scratch + "/out"));
      }
    }
    EXPECT_TRUE(succeeded) << "no limit up to 64 MiB lets the run through";
    EXPECT_GT(failed, 0) << "no limit where the program starts fails the run";
  }
#endif
}

// A path the system cannot resolve is the machine's refusal, not a broken
// invariant: a relative --out in a working directory that was removed is
// named with the system's reason, exit status 1, and nothing is made.
TEST(HostBounds, AnOutThatTheSystemCannotResolveIsNamedWithItsReason) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string parent = scratch + "/w", gone = parent + "/gone";
  fs::create_directories(gone);
  const RUN r =
      run(scratch, "cd " + quote(gone) + " && rmdir " + quote(gone) + " && ", {"--out", "o"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "tavex: error: o: cannot be made absolute: the working directory: No such file or "
            "directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(parent));
}

// The device-data tools under the same kind of limit: ddb on a valid family
// file of 62 MiB (the sample's, padded with comment lines), ddbgen on a
// shape whose files take more than the limit. Each ends with its name and
// "out of memory", exit status 1, never on an exception nothing caught.
TEST(HostBounds, DdbToolsRunningOutOfMemoryUnderAnAddressSpaceLimitSaySo) {
#if defined(TAVEX_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not start under ulimit -v";
#else
  const std::string scratch = tavex_test::scratch_dir();
  const std::string dir = scratch + "/xr_fake";
  fs::copy(kSample, dir);
  {
    std::ofstream f(dir + "/xerith_family_npcf.ddb", std::ios::binary | std::ios::app);
    std::string comment(1024, 'x');
    comment.front() = '#';
    comment.back() = '\n';
    for (int i = 0; i < 62 * 1024; ++i) f << comment;
  }
  struct CASE {
    const char* name;
    const char* program;
    std::vector<std::string> args;
  };
  const CASE cases[] = {
      {"ddb", TAVEX_DDB_TOOL, {"validate", dir + "/xerith_family_npcf.ddb"}},
      {"ddbgen",
       TAVEX_DDBGEN,
       {"--out", scratch + "/big", "--columns", "63", "--rows", "63", "--frame-bits", "524288"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = scratch + "/err";
    std::string cmd = "(ulimit -v 65536; ";
    cmd += quote(c.program);
    for (const std::string& a : c.args) {
      cmd += ' ';
      cmd += quote(a);
    }
    cmd += ") >/dev/null 2>";
    cmd += quote(err);
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
    EXPECT_EQ(tavex_test::read_text(err), std::string(c.name) + ": out of memory\n");
  }
#endif
}

// ddbgen stepped through the address-space limits where it runs out, from
// where the program starts to where the run succeeds, over a folder of the
// user's edited files: its sector files of about 4 MB make writing them the
// peak of a run. Each run either writes every file as a run without a limit
// does, or ends in exit status 1 with one line that says out of memory or
// gives the system's reason and leaves the folder as it was, nothing of the
// run in it.
TEST(HostBounds, DdbgenRunningOutOfMemoryUnderAnAddressSpaceLimitWritesAllOrNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not start under ulimit -v";
#else
  const std::string scratch = tavex_test::scratch_dir();
  const std::string work = scratch + "/work", reference = scratch + "/reference";
  const std::string args = " --out d --frame-bits 131072";
  fs::create_directories(work);
  fs::create_directories(reference);
  auto ddbgen = [&](const std::string& dir, const std::string& limit) {
    const std::string cmd = "cd " + quote(dir) + " && (" + limit + quote(TAVEX_DDBGEN) + args +
                            ") >/dev/null 2>" + quote(scratch + "/err");
    const int rc = std::system(cmd.c_str());
    RUN r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.err = tavex_test::read_text(scratch + "/err");
    return r;
  };
  ASSERT_EQ(ddbgen(reference, "").status, 0);
  const auto written = tavex_test::tree_of(reference);
  fs::copy(reference + "/d", scratch + "/earlier");
  for (const auto& e : fs::directory_iterator(scratch + "/earlier"))
    std::ofstream(e.path(), std::ios::app) << "# edited\n";
  const auto earlier = tavex_test::tree_of(scratch + "/earlier");
  int failed = 0;
  bool succeeded = false;
  for (int kib = 16384; kib <= 131072 && !succeeded; kib += 2048) {
    SCOPED_TRACE(kib);
    fs::remove_all(work + "/d");
    fs::copy(scratch + "/earlier", work + "/d");
    const RUN r = ddbgen(work, "ulimit -v " + std::to_string(kib) + " && ");
    // The system's loader could not map the program, or a shared library's
    // initialisation before main found no memory: none of its code ran.
    if ((r.status == 127 &&
         r.err.find("error while loading shared libraries") != std::string::npos) ||
        (failed == 0 && r.status != 0 && r.status != 1 &&
         r.err == "terminate called without an active exception\n")) {
      continue;
    }
    if (r.status == 0) {
      succeeded = true;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(tavex_test::tree_of(work) == written) << "the files differ";
      continue;
    }
    ++failed;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(r.err == "ddbgen: out of memory\n" ||
                r.err.find(": Cannot allocate memory\n") != std::string::npos)
        << r.err;
    EXPECT_TRUE(tavex_test::tree_of(work + "/d") == earlier) << "the folder changed";
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
  }
  EXPECT_TRUE(succeeded) << "no limit up to 128 MiB lets the run through";
  EXPECT_GT(failed, 0) << "no limit where the program starts fails the run";
#endif
}
