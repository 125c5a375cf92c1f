// The programs never lose or fake data: each case runs the tavex (or ddb,
// or ddbgen) program as a child process the way a user's shell would, with
// a file-size limit, a full disk, a signal in the middle of the run, a
// symbolic link, a file or a parent directory the user may not write, and
// checks what is left on disk afterwards.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_e2e_support.h"
#include "test_support.h"

namespace fs = std::filesystem;
using e2e::quote;
using tavex_test::read_text;

namespace {

// ---------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------

struct CHILD_SETUP {
  rlim_t file_size_limit = RLIM_INFINITY;
  bool as_nobody = false;  // drop root's rights, so permissions hold
  bool quiet = false;      // standard output to /dev/null, which no file-size limit holds
  bool traced = false;     // stopped for its parent to trace before it runs the program
  std::string cwd;
};

struct CHILD {
  pid_t pid = -1;
  std::string out_file, err_file;
};

CHILD start(const std::string& scratch, const std::string& program,
            const std::vector<std::string>& args, const CHILD_SETUP& setup = CHILD_SETUP()) {
  CHILD c;
  c.out_file = scratch + "/child.out";
  c.err_file = scratch + "/child.err";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  c.pid = fork();
  if (c.pid == 0) {
    const int out = setup.quiet ? open("/dev/null", O_WRONLY)
                                : open(c.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(c.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, 1);
    dup2(err, 2);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    if (setup.file_size_limit != RLIM_INFINITY) {
      const rlimit limit{setup.file_size_limit, setup.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (setup.as_nobody &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    if (setup.traced) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
      raise(SIGSTOP);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return c;
}

struct ENDED {
  int status = -1;  // exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
  std::string out, err;
};

ENDED finish(const CHILD& c) {
  int raw = 0;
  ENDED e;
  if (waitpid(c.pid, &raw, 0) != c.pid) return e;
  e.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  e.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  e.out = read_text(c.out_file);
  e.err = read_text(c.err_file);
  return e;
}

ENDED run(const std::string& scratch, const std::string& program,
          const std::vector<std::string>& args, const CHILD_SETUP& setup = CHILD_SETUP()) {
  return finish(start(scratch, program, args, setup));
}

// Runs `program` traced until it first enters a write to a file whose path
// holds `marker` (one it stages), sends it `sig` there and lets it go on:
// the signal meets the write whatever the machine's speed. Null where the
// system does not let a test trace its child; `caught` tells whether such a
// write came.
std::optional<ENDED> signal_at_first_write(const std::string& scratch, const std::string& program,
                                           const std::vector<std::string>& args,
                                           const std::string& marker, int sig, bool* caught) {
  *caught = false;
  CHILD_SETUP setup;
  setup.traced = true;
  const CHILD c = start(scratch, program, args, setup);
  int status = 0;
  if (waitpid(c.pid, &status, 0) != c.pid || !WIFSTOPPED(status)) {
    finish(c);
    return std::nullopt;
  }
  ptrace(PTRACE_SETOPTIONS, c.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int deliver = 0;
  bool reaped = false;
  while (ptrace(PTRACE_SYSCALL, c.pid, nullptr, deliver) == 0 &&
         (reaped = waitpid(c.pid, &status, 0) == c.pid) && WIFSTOPPED(status)) {
    deliver = 0;
    const int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, c.pid, sizeof info, &info) <= 0 ||
          info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_write)
        continue;
      char target[PATH_MAX] = {};
      const std::string fd =
          "/proc/" + std::to_string(c.pid) + "/fd/" + std::to_string(info.entry.args[0]);
      if (readlink(fd.c_str(), target, sizeof target - 1) <= 0 ||
          std::string(target).find(marker) == std::string::npos)
        continue;
      *caught = true;
      kill(c.pid, sig);
      ptrace(PTRACE_DETACH, c.pid, nullptr, nullptr);
      break;
    }
    // The trap after exec is the tracer's; any other signal is the program's.
    if (stop != SIGTRAP) deliver = stop;
    reaped = false;
  }
  if (!reaped || WIFSTOPPED(status)) return finish(c);
  // It ended while traced, never writing such a file.
  ENDED e;
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  e.out = read_text(c.out_file);
  e.err = read_text(c.err_file);
  return e;
}

// A process id that no process has: a child that already ended.
pid_t dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// ---------------------------------------------------------------------------
// Outputs on disk
// ---------------------------------------------------------------------------

// Every file under `dir` with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).generic_string()] = read_text(e.path());
  }
  return files;
}

// The names in `dir` that a run leaves while it works.
std::vector<std::string> staging_left(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.find(".old-") != std::string::npos ||
        name.find(".tavex-stage-") != std::string::npos) {
      left.push_back(name);
    }
  }
  return left;
}

// A generated device larger than the sample: 4 sectors of 12 rows of 4
// frames of 16384 bits. Its sector dumps (about 325 KB) and CRAM golden
// images (about 850 KB) are the largest files of a run; the bitstream is
// about 225 KB, the ERAM golden images about 250 KB.
std::string make_device(const std::string& scratch) {
  const std::string dir = scratch + "/ddb";
  const ENDED e =
      run(scratch, TAVEX_DDBGEN, {"--out", dir, "--frame-bits", "16384", "--brow-size", "12"});
  EXPECT_EQ(e.status, 0) << e.err;
  return dir;
}

std::vector<std::string> device_args(const std::string& ddb, const std::string& out) {
  return {"--family", ddb + "/xerith_family_npcf", "--device", ddb + "/xr_fake", "--out", out};
}

class HostSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    m_scratch = tavex_test::scratch_dir();
    m_ddb = make_device(m_scratch);
    m_out = m_scratch + "/out";
    // An earlier output that every failed run must leave as it was.
    const ENDED first = run(m_scratch, TAVEX_CLI, device_args(m_ddb, m_out));
    ASSERT_EQ(first.status, 0) << first.err;
    m_before = snapshot(m_out);
  }

  std::string m_scratch, m_ddb, m_out;
  std::map<std::string, std::string> m_before;
};

// A file-size limit cuts a file short: the run names the file and the
// system's reason, exits 1 and leaves the earlier output as it was. The dump
// is written by the program, the golden image by the library.
TEST_F(HostSafety, FileSizeLimitFailsTheRunAndKeepsTheEarlierOutput) {
  struct CASE {
    rlim_t limit;
    const char* file;
  } cases[] = {{300 << 10, "out/blocks/SECTOR_ARRAYX0Y0.hex: cannot write: File too large"},
               {400 << 10, "out/golden/SECTOR_ARRAYX0Y0/CRAM.img: cannot write: File too large"}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.file);
    CHILD_SETUP setup;
    setup.file_size_limit = c.limit;
    const ENDED e = run(m_scratch, TAVEX_CLI, device_args(m_ddb, m_out), setup);
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_NE(e.err.find(c.file), std::string::npos) << e.err;
    EXPECT_TRUE(m_before == snapshot(m_out));
    EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{});
  }
}

// The same on the road of a device without sector arrays: config.bin is
// written by the program, blocks.hex through the library's dump, and
// column_edcrc.txt from what the library prints.
TEST(HostSafetyOlder, FileSizeLimitFailsTheRunAndKeepsTheEarlierOutput) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string out = scratch + "/out";
  // A relative --out keeps the message short enough for the smallest limit.
  const std::vector<std::string> args = {"--device",
                                         tavex_test::source_path("data/ddb/jx_fake/jx_fake"),
                                         "--column-edcrc", "--out", "out"};
  CHILD_SETUP setup;
  setup.cwd = scratch;
  // The stage lines would meet the smallest limit first: standard output
  // that cannot be written fails a run too.
  setup.quiet = true;
  const ENDED first = run(scratch, TAVEX_CLI, args, setup);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::map<std::string, std::string> before = snapshot(out);
  // The sample's column lines are 180 bytes, config.bin 7604, blocks.hex above 20000.
  ASSERT_EQ(before.at("column_edcrc.txt").size(), 180u);
  ASSERT_EQ(before.at("config.bin").size(), 7604u);
  ASSERT_GT(before.at("blocks.hex").size(), 10000u);
  struct CASE {
    rlim_t limit;
    const char* file;
  } cases[] = {{150, "tavex: error: out/column_edcrc.txt: cannot write: File too large"},
               {4096, "tavex: error: out/config.bin: cannot write: File too large"},
               {10000, "tavex: error: out/blocks.hex: cannot write: File too large"}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.file);
    setup.file_size_limit = c.limit;
    const ENDED e = run(scratch, TAVEX_CLI, args, setup);
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_NE(e.err.find(c.file), std::string::npos) << e.err;
    EXPECT_TRUE(before == snapshot(out));
    EXPECT_EQ(staging_left(scratch), std::vector<std::string>{});
  }
}

// A signal in the middle of the run removes the staging directory and ends
// the program by that signal; the earlier output stays.
TEST_F(HostSafety, StopSignalRemovesTheStagingDirectory) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // Stopped at its first write into the staging directory, whatever the
    // machine's speed.
    bool caught = false;
    const std::optional<ENDED> ended = signal_at_first_write(
        m_scratch, TAVEX_CLI, device_args(m_ddb, m_out), m_out + ".tmp-", sig, &caught);
    if (!ended) GTEST_SKIP() << "the system does not let a test trace its child";
    const ENDED& e = *ended;
    EXPECT_TRUE(caught) << "no write into the staging directory: " << e.err;
    EXPECT_EQ(e.signal, sig) << e.err;
    EXPECT_EQ(e.err, "tavex: stopped by a signal; the unfinished output was removed\n");
    EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{});
    EXPECT_TRUE(m_before == snapshot(m_out));
  }
}

// Staging and earlier outputs that runs which died left beside the output
// are removed; a directory of the same pattern that is not ours stays.
TEST_F(HostSafety, StaleStagingOfDeadRunsIsRemoved) {
  const std::string pid = std::to_string(dead_pid());
  fs::create_directories(m_out + ".tmp-" + pid + "/blocks");
  std::ofstream(m_out + ".tmp-" + pid + "/.tavex-staging");
  fs::copy(m_out, m_out + ".old-" + pid, fs::copy_options::recursive);
  const std::string foreign = m_out + ".tmp-" + std::to_string(dead_pid());
  fs::create_directories(foreign);
  std::ofstream(foreign + "/notes.txt") << "not a tavex run's";

  const ENDED e = run(m_scratch, TAVEX_CLI, device_args(m_ddb, m_out));
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{fs::path(foreign).filename()});
  EXPECT_EQ(read_text(foreign + "/notes.txt"), "not a tavex run's");
}

// A symbolic link given as --out is written through: the link stays and
// its target gets the output. A link to nothing is refused.
TEST_F(HostSafety, SymlinkedOutIsWrittenThrough) {
  const std::string link = m_scratch + "/link";
  fs::create_directory_symlink(m_out, link);
  std::vector<std::string> args = device_args(m_ddb, link);
  args.push_back("--sha384");
  const ENDED e = run(m_scratch, TAVEX_CLI, args);
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), m_out);
  EXPECT_NE(read_text(m_out + "/manifest.json").find("\"digest\": \"sha384\""), std::string::npos);
  EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{});

  fs::create_directory_symlink(m_scratch + "/nowhere", m_scratch + "/dangling");
  const ENDED dangling = run(m_scratch, TAVEX_CLI, device_args(m_ddb, m_scratch + "/dangling"));
  EXPECT_EQ(dangling.status, 1);
  EXPECT_NE(dangling.err.find("dangling: a symbolic link to a directory that does not exist"),
            std::string::npos)
      << dangling.err;
}

// An --out the run cannot create is named as the user wrote it, never by
// the staging directory the run makes beside it. Root writes past any
// permission; a file in place of the parent, and a file system that takes
// no new directory (/proc), stop it all the same.
TEST_F(HostSafety, OutThatCannotBeCreatedIsNamedAsWritten) {
  e2e::write_text(m_scratch + "/file", "x");
  const std::pair<std::string, std::string> cases[] = {
      {"file/out",
       "file/out: cannot create its directory " + fs::canonical(m_scratch).string() + "/file: "},
      {"/proc/tavex-out", "/proc/tavex-out: cannot create: "},
  };
  for (const auto& [out, message] : cases) {
    SCOPED_TRACE(out);
    CHILD_SETUP setup;
    setup.cwd = m_scratch;
    const ENDED e = run(m_scratch, TAVEX_CLI, device_args(m_ddb, out), setup);
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_EQ(e.err.rfind("tavex: error: " + message, 0), 0u) << e.err;
    EXPECT_EQ(e.err.find(".tmp-"), std::string::npos) << e.err;
    EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{});
  }
}

// An --out that is the working directory, or holds it, would take the
// shell's own directory away: it is refused before anything is written,
// even where it is a tavex output that a run may replace.
TEST_F(HostSafety, OutThatHoldsTheWorkingDirectoryIsRefused) {
  fs::create_directory_symlink(m_out, m_scratch + "/link");
  const std::string cwd = fs::canonical(m_out).string();
  struct CASE {
    const char* cwd;  // under the scratch directory
    std::string out;
    std::string message;
  } cases[] = {
      {"out", ".", ".: --out is the working directory, which the run would replace"},
      {"out", m_out + "/", m_out + "/: --out is the working directory"},
      {"out/blocks", "..", "..: --out holds the working directory " + cwd + "/blocks"},
      {"out/blocks", "../../link", "../../link: --out holds the working directory"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.out);
    CHILD_SETUP setup;
    setup.cwd = m_scratch + "/" + c.cwd;
    const ENDED e = run(m_scratch, TAVEX_CLI, device_args(m_ddb, c.out), setup);
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_EQ(e.err.rfind("tavex: error: " + c.message, 0), 0u) << e.err;
    EXPECT_TRUE(m_before == snapshot(m_out));
    EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{});
    EXPECT_EQ(staging_left(m_out), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Hostile --data trees
// ---------------------------------------------------------------------------

// A --data tree the generated device takes whole: each sector's CRAM image.
void make_data_tree(const std::string& ddb, const std::string& data) {
  fs::remove_all(data);
  for (const auto& [sector, bytes] : e2e::sample_cram_bytes(ddb))
    e2e::write_bytes(data + "/" + sector + "/CRAM.bin", e2e::test_bytes(bytes, 7));
}

// Links under --data are followed as every input file is: an image that is
// a link, and a sector's directory that is a link, are read through them
// and build what the files themselves build.
TEST_F(HostSafety, ImagesAndSectorsUnderDataAreReadThroughLinks) {
  const std::string data = m_scratch + "/data", linked = m_scratch + "/linked";
  make_data_tree(m_ddb, data);
  CHILD_SETUP setup;
  setup.cwd = m_scratch;
  std::vector<std::string> args = device_args(m_ddb, "plain");
  args.insert(args.end(), {"--data", "data"});
  const ENDED plain = run(m_scratch, TAVEX_CLI, args, setup);
  ASSERT_EQ(plain.status, 0) << plain.err;

  make_data_tree(m_ddb, linked);
  fs::rename(linked + "/SECTOR_ARRAYX0Y0/CRAM.bin", m_scratch + "/cram.bin");
  fs::create_symlink("../../cram.bin", linked + "/SECTOR_ARRAYX0Y0/CRAM.bin");
  fs::rename(linked + "/SECTOR_ARRAYX1Y1", m_scratch + "/elsewhere");
  fs::create_directory_symlink("../elsewhere", linked + "/SECTOR_ARRAYX1Y1");
  args = device_args(m_ddb, "through");
  args.insert(args.end(), {"--data", "linked"});
  const ENDED through = run(m_scratch, TAVEX_CLI, args, setup);
  ASSERT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(read_text(m_scratch + "/through/bitstream.bin"),
            read_text(m_scratch + "/plain/bitstream.bin"));
}

// What --data holds that the run would not read is refused, named as the
// user wrote it (never where a link leads, never the run's own staging):
// exit 1, one message, no staging left and the earlier output intact.
TAVEX_TABLE_TEST_F(HostSafety, HostSafetyHostileData, DataTreesAreRefusedNamingTheFileAsWritten,
                   4) {
  const std::string data = m_scratch + "/data";
  struct CASE {
    const char* what;
    std::function<void()> make;
    const char* out;  // --out, relative to the scratch directory
    const char* message;
  } cases[] = {
      {"an image with a wrong extension",
       [&] { e2e::write_text(data + "/SECTOR_ARRAYX0Y0/CRAM.txt", "x"); }, "out",
       "data/SECTOR_ARRAYX0Y0/CRAM.txt: not used: a wrong extension: block CRAM of sector "
       "SECTOR_ARRAYX0Y0 takes CRAM.bin"},
      {"chunk sizes with a wrong extension",
       [&] { e2e::write_text(data + "/HNOC_ARRAYX0Y0/BRAM.size", "1\n"); }, "out",
       "data/HNOC_ARRAYX0Y0/BRAM.size: not used: a wrong extension: block BRAM of element "
       "HNOC_ARRAYX0Y0 takes BRAM.bin and BRAM.sizes"},
      {"a stray link, named by itself and not by its target",
       [&] {
         e2e::write_text(m_scratch + "/cram.bin", "x");
         fs::create_symlink("../../cram.bin", data + "/SECTOR_ARRAYX1Y0/CRAM2.bin");
       },
       "out",
       "data/SECTOR_ARRAYX1Y0/CRAM2.bin: not used: sector SECTOR_ARRAYX1Y0 has no block CRAM2 "
       "that takes an image"},
      {"an optional image that links to nothing",
       [&] { fs::create_symlink("nowhere.bin", data + "/SECTOR_ARRAYX0Y1/ERAM.bin"); }, "out",
       "data/SECTOR_ARRAYX0Y1/ERAM.bin: a symbolic link to nothing"},
      {"an empty directory of a sector the device does not have",
       [&] { fs::create_directories(data + "/SECTOR_ARRAYX2Y0"); }, "out",
       "data/SECTOR_ARRAYX2Y0: not used: the device has no sector SECTOR_ARRAYX2Y0"},
      {"an empty directory of an element the device does not have",
       [&] { fs::create_directories(data + "/IO_ARRAYX7Y0"); }, "out",
       "data/IO_ARRAYX7Y0: not used: the device has no element IO_ARRAYX7Y0"},
      {"an empty directory named after none of the device's arrays",
       [&] { fs::create_directories(data + "/old"); }, "out",
       "data/old: not used: the device has no sector or element old"},
      {"a directory inside a sector's",
       [&] { fs::create_directories(data + "/SECTOR_ARRAYX0Y0/old"); }, "out",
       "data/SECTOR_ARRAYX0Y0/old: not used: the images lie in <ARRAY>X<x>Y<y>/<BLOCK>.bin"},
      {"--out inside --data", [] {}, "data/out",
       "data/out: --out lies inside the --data directory data"},
      {"--out that is --data", [] {}, "data", "data: --out is the --data directory data"},
      {"--out through a link into --data",
       [&] { fs::create_directory_symlink("data/SECTOR_ARRAYX0Y0", m_scratch + "/alias"); },
       "alias/out", "alias/out: --out lies inside the --data directory data"},
      {"a link in the earlier output, named by itself",
       [&] {
         e2e::write_text(m_scratch + "/secret.txt", "x");
         fs::create_symlink(m_scratch + "/secret.txt", m_out + "/blocks/link");
       },
       "out", "out: not replaced: it holds blocks/link, which is not a regular file"},
  };
  for (const CASE& c : part_of(cases)) {
    SCOPED_TRACE(c.what);
    make_data_tree(m_ddb, data);
    c.make();
    const std::map<std::string, std::string> before = snapshot(m_out);
    CHILD_SETUP setup;
    setup.cwd = m_scratch;
    std::vector<std::string> args = device_args(m_ddb, c.out);
    args.insert(args.end(), {"--data", "data"});
    const ENDED e = run(m_scratch, TAVEX_CLI, args, setup);
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_EQ(e.err.rfind(std::string("tavex: error: ") + c.message, 0), 0u) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    EXPECT_TRUE(before == snapshot(m_out));
    EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{});
    EXPECT_EQ(staging_left(data), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(data + "/out"));
    fs::remove(m_scratch + "/alias");
    fs::remove(m_out + "/blocks/link");
  }
  EXPECT_TRUE(m_before == snapshot(m_out));
}

// The older devices' road walks --data by the same rules.
TEST(HostSafetyOlder, HostileDataTreesAreRefusedNamingTheFileAsWritten) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string data = scratch + "/data";
  CHILD_SETUP setup;
  setup.cwd = scratch;
  const std::string device = tavex_test::source_path("data/ddb/jx_fake/jx_fake");
  const ENDED first = run(scratch, TAVEX_CLI, {"--device", device, "--out", "out"}, setup);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::map<std::string, std::string> before = snapshot(scratch + "/out");
  const std::string takes = "ASH1 takes data/CRAM.bin, data/IOCSR.bin, data/MCU.bin, data/ERAM.bin";
  struct CASE {
    const char* what;
    std::function<void()> make;
    const char* out;
    std::string message;
  } cases[] = {
      {"an image with a wrong extension", [&] { e2e::write_text(data + "/CRAM.txt", "x"); }, "out",
       "data/CRAM.txt: not used: a wrong extension: " + takes},
      {"an empty directory", [&] { fs::create_directories(data + "/SECTOR_ARRAYX0Y0"); }, "out",
       "data/SECTOR_ARRAYX0Y0: not used: " + takes},
      {"a stray link, named by itself and not by its target",
       [&] {
         e2e::write_text(scratch + "/other.bin", "x");
         fs::create_symlink("../other.bin", data + "/OTHER.bin");
       },
       "out", "data/OTHER.bin: not used: " + takes},
      {"an optional image that links to nothing",
       [&] { fs::create_symlink("nowhere.bin", data + "/ERAM.bin"); }, "out",
       "data/ERAM.bin: a symbolic link to nothing"},
      {"--out inside --data", [] {}, "data/out",
       "data/out: --out lies inside the --data directory data"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::create_directories(data);
    c.make();
    const ENDED e =
        run(scratch, TAVEX_CLI, {"--device", device, "--data", "data", "--out", c.out}, setup);
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_EQ(e.err.rfind("tavex: error: " + c.message, 0), 0u) << e.err;
    EXPECT_TRUE(before == snapshot(scratch + "/out"));
    EXPECT_EQ(staging_left(scratch), std::vector<std::string>{});
    EXPECT_EQ(staging_left(data), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(data + "/out"));
  }
}

// A writable output directory in a read-only parent is staged inside
// itself; the run replaces it all the same. A new output there is refused,
// named as given.
TEST(HostSafetyReadOnly, WritableOutInReadOnlyParentIsReplaced) {
  // Root writes anywhere; the run gives up root's rights to see the
  // permissions, in a directory every user may reach.
  char pattern[] = "/tmp/tavex-ro-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string top = pattern;
  const std::string parent = top + "/parent", out = parent + "/out";
  fs::create_directories(out);
  CHILD_SETUP setup;
  setup.as_nobody = geteuid() == 0;
  if (setup.as_nobody) {
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  }
  chmod(top.c_str(), 0755);
  chmod(parent.c_str(), 0555);
  const ENDED first = run(top, TAVEX_CLI, {"--out", out}, setup);
  const ENDED second = run(top, TAVEX_CLI, {"--out", out, "--sha384"}, setup);
  // A new output there cannot be made: it is named as given, not by the
  // staging directory the run tried beside it.
  const ENDED fresh = run(top, TAVEX_CLI, {"--out", parent + "/new"}, setup);
  chmod(parent.c_str(), 0755);
  if (first.status == 127 || first.status == 126) {
    fs::remove_all(top);
    GTEST_SKIP() << "the program cannot run as another user from this build tree";
  }
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, "tavex: error: " + parent + "/new: cannot create: Permission denied\n");
  EXPECT_NE(read_text(out + "/manifest.json").find("\"digest\": \"sha384\""), std::string::npos);
  EXPECT_EQ(staging_left(out), std::vector<std::string>{});
  EXPECT_EQ(staging_left(parent), std::vector<std::string>{});
  fs::remove_all(top);
}

// ddb convert never destroys the file it replaces: a write that fails
// leaves the earlier OUT whole and no temporary file behind.
TEST(DdbConvertSafety, FailedWriteKeepsTheEarlierFile) {
  const std::string dir = tavex_test::scratch_dir();
  const std::string in = tavex_test::source_path("data/ddb/xr_fake/xr_sector_cl.ddb");
  const std::string out = dir + "/sector.bin";
  std::ofstream(out) << "an earlier file";
  CHILD_SETUP setup;
  setup.file_size_limit = 1024;
  const ENDED e = run(dir, TAVEX_DDB_TOOL, {"convert", in, out, "--to", "binary"}, setup);
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.err.find("sector.bin: cannot be written: File too large"), std::string::npos)
      << e.err;
  EXPECT_EQ(read_text(out), "an earlier file");
  EXPECT_EQ(staging_left(dir), std::vector<std::string>{});
}

// ddbgen writes nowhere unless told where, and names the committed
// sample's directory for each sample.
TEST(DdbgenSafety, WritesOnlyWhereOutPoints) {
  const std::string dir = tavex_test::scratch_dir();
  CHILD_SETUP setup;
  setup.cwd = dir;
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "--out DIR is needed (the committed sample: --out data/ddb/xr_fake)"},
      {{"--sample", "jx"}, "--out DIR is needed (the committed sample: --out data/ddb/jx_fake)"}};
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const ENDED e = run(dir, TAVEX_DDBGEN, args, setup);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find(message), std::string::npos) << e.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // child.*
  }
}

// ---------------------------------------------------------------------------
// ddb convert's OUT and ddbgen's folder
// ---------------------------------------------------------------------------

const std::string kConvertIn = tavex_test::source_path("data/ddb/xr_fake/xr_sector_cl.ddb");

// A stop signal in the middle of a write removes what was being written and
// ends the program by that signal, saying so: ddb convert's earlier OUT and
// ddbgen's earlier folder stay as they were, nothing of the run beside them.
TEST(ToolSafety, StopSignalMidWriteRemovesTheUnfinishedOutput) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string work = scratch + "/work";
  struct CASE {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* marker;  // in the path of a file it stages
  };
  const CASE cases[] = {
      {"ddb",
       TAVEX_DDB_TOOL,
       {"convert", kConvertIn, work + "/out.ddb", "--to", "text"},
       "/.ddb-tmp-"},
      {"ddbgen", TAVEX_DDBGEN, {"--out", work + "/d"}, "/.ddbgen-tmp-"},
  };
  for (const CASE& c : cases) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.name) + " " + strsignal(sig));
      fs::remove_all(work);
      fs::create_directories(work);
      e2e::write_text(work + "/out.ddb", "an earlier file");
      tavex_test::edited_sample(work + "/d");
      const std::map<std::string, std::string> before = tavex_test::tree_of(work);
      bool caught = false;
      const std::optional<ENDED> e =
          signal_at_first_write(scratch, c.program, c.args, c.marker, sig, &caught);
      if (!e) GTEST_SKIP() << "the system does not let a test trace its child";
      EXPECT_TRUE(caught) << "no write to a staged file: " << e->err;
      EXPECT_EQ(e->signal, sig) << e->err;
      EXPECT_EQ(e->err,
                std::string(c.name) + ": stopped by a signal; the unfinished output was removed\n");
      EXPECT_TRUE(tavex_test::tree_of(work) == before);
    }
  }
}

// A file-size limit fails ddbgen's run with the file and the system's
// reason, exit status 1 (never the signal of the limit), and leaves its
// folder as it was: the user's edited files, or no folder where there was
// none.
TEST(DdbgenSafety, FileSizeLimitFailsTheRunAndKeepsTheFolder) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string work = scratch + "/work";
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier folder" : "no folder yet");
    fs::remove_all(work);
    fs::create_directories(work);
    if (earlier) tavex_test::edited_sample(work + "/d");
    const std::map<std::string, std::string> before = tavex_test::tree_of(work);
    CHILD_SETUP setup;
    setup.cwd = work;
    setup.quiet = true;
    // The sector files are the first above it: about 11.8 KB each.
    setup.file_size_limit = 8192;
    const ENDED e = run(scratch, TAVEX_DDBGEN, {"--out", "d"}, setup);
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "ddbgen: d/xr_sector_cl.ddb: cannot be written: File too large\n");
    EXPECT_TRUE(tavex_test::tree_of(work) == before);
  }
}

// A disk that fills up while ddbgen writes fails the run with the file and
// the system's reason, and leaves the folder as it was. The disk is a small
// file system of the test's own, mounted where the system lets a user
// namespace mount one.
TEST(DdbgenSafety, AFullDiskFailsTheRunAndKeepsTheFolder) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string mnt = scratch + "/mnt", after = scratch + "/after";
  fs::create_directories(mnt);
  tavex_test::edited_sample(scratch + "/earlier");
  // Full but for 40 KiB: less than ddbgen stages.
  const std::vector<std::string> lines = {
      "mount -t tmpfs -o size=512k tavex-test " + quote(mnt) + " || exit 99",
      "cp -a " + quote(scratch + "/earlier") + " " + quote(mnt + "/d"),
      "cat /dev/zero >" + quote(mnt + "/fill") + " 2>/dev/null",
      "truncate -s -40K " + quote(mnt + "/fill"),
      "cd " + quote(mnt) + " && " + quote(TAVEX_DDBGEN) + " --out d >/dev/null 2>err",
      "echo $? >status",
      "rm fill",
      "cp -a " + quote(mnt) + " " + quote(after)};
  std::string script;
  for (const std::string& line : lines) script += line + "\n";
  const std::string cmd = "unshare --user --map-root-user --mount sh -c " + quote(script) + " >" +
                          quote(scratch + "/unshare.err") + " 2>&1";
  const int rc = std::system(cmd.c_str());
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0 || !fs::exists(after + "/status")) {
    GTEST_SKIP() << "no file system of the test's own can be mounted here: "
                 << read_text(scratch + "/unshare.err");
  }
  EXPECT_EQ(read_text(after + "/status"), "1\n");
  const std::string err = read_text(after + "/err");
  EXPECT_EQ(err.rfind("ddbgen: d/", 0), 0u) << err;
  const std::string reason = ".ddb: cannot be written: No space left on device\n";
  EXPECT_TRUE(err.size() > reason.size() &&
              err.compare(err.size() - reason.size(), reason.size(), reason) == 0)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(tavex_test::tree_of(after + "/d") == tavex_test::tree_of(scratch + "/earlier"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(after)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"d", "err", "status"}));
}

// A file the user may not write is refused as cp refuses it, with the
// system's reason: ddb convert's OUT, and ddbgen's folder where one of its
// files is read-only; nothing changes. Root writes past any permission; the
// runs give up root's rights, in a directory every user may reach.
TEST(ToolSafetyReadOnly, AFileTheUserMayNotWriteIsRefusedAsCpRefusesIt) {
  char pattern[] = "/tmp/tavex-ro-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string top = pattern, out = top + "/out.ddb", dir = top + "/d";
  e2e::write_text(out, "an earlier file");
  tavex_test::edited_sample(dir);
  chmod(out.c_str(), 0444);
  chmod((dir + "/xr_io_1.ddb").c_str(), 0444);
  CHILD_SETUP setup;
  setup.as_nobody = geteuid() == 0;
  setup.cwd = top;
  if (setup.as_nobody) {
    for (const auto& e : fs::recursive_directory_iterator(top))
      ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(top.c_str(), 65534, 65534), 0);
  }
  chmod(top.c_str(), 0755);
  const std::map<std::string, std::string> before = tavex_test::tree_of(dir);
  const std::string scratch = tavex_test::scratch_dir();
  const ENDED cp = run(scratch, "/bin/cp", {kConvertIn, "out.ddb"}, setup);
  const ENDED convert =
      run(scratch, TAVEX_DDB_TOOL, {"convert", kConvertIn, "out.ddb", "--to", "text"}, setup);
  const ENDED gen = run(scratch, TAVEX_DDBGEN, {"--out", "d"}, setup);
  const std::string kept = read_text(out);
  const std::map<std::string, std::string> after = tavex_test::tree_of(dir);
  fs::remove_all(top);
  if (convert.status == 127 || convert.status == 126) {
    GTEST_SKIP() << "the program cannot run as another user from this build tree";
  }
  // The oracle: cp refuses it for that reason.
  EXPECT_EQ(cp.status, 1);
  EXPECT_NE(cp.err.find("Permission denied"), std::string::npos) << cp.err;
  EXPECT_EQ(convert.status, 1);
  EXPECT_EQ(convert.err, "out.ddb: cannot be written: Permission denied\n");
  EXPECT_EQ(kept, "an earlier file");
  EXPECT_EQ(gen.status, 1);
  EXPECT_EQ(gen.err, "ddbgen: d/xr_io_1.ddb: cannot be written: Permission denied\n");
  EXPECT_TRUE(after == before);
}

// A file ddb convert or ddbgen replaces keeps its permission bits, and, when
// root runs the program, its owner and group; through a link, the file it
// leads to keeps them.
TEST(ToolSafety, AReplacedFileKeepsItsModeAndForRootItsOwnerAndGroup) {
  const std::string scratch = tavex_test::scratch_dir();
  // The mode a new file would get, which none of the cases has.
  const mode_t mask = umask(022);
  const bool root = geteuid() == 0;
  tavex_test::edited_sample(scratch + "/d");
  e2e::write_text(scratch + "/out.ddb", "earlier");
  e2e::write_text(scratch + "/target.ddb", "earlier");
  fs::create_symlink("target.ddb", scratch + "/link.ddb");
  struct CASE {
    const char* file;  // under the scratch directory
    mode_t mode;
  };
  const CASE cases[] = {
      {"out.ddb", 0600}, {"target.ddb", 0640}, {"d/xr_fake.ddb", 0600}, {"d/aib_1.ddb", 0755}};
  for (const CASE& c : cases) {
    const std::string path = scratch + "/" + c.file;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
  }
  const ENDED direct =
      run(scratch, TAVEX_DDB_TOOL, {"convert", kConvertIn, scratch + "/out.ddb", "--to", "text"});
  const ENDED linked =
      run(scratch, TAVEX_DDB_TOOL, {"convert", kConvertIn, scratch + "/link.ddb", "--to", "text"});
  const ENDED gen = run(scratch, TAVEX_DDBGEN, {"--out", scratch + "/d"});
  umask(mask);
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(gen.status, 0) << gen.err;
  EXPECT_TRUE(fs::is_symlink(scratch + "/link.ddb"));
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = scratch + "/" + c.file;
    EXPECT_NE(read_text(path).find("\n"), std::string::npos);  // replaced
    EXPECT_EQ(read_text(path).find("# edited"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, root ? 65534u : geteuid());
    EXPECT_EQ(st.st_gid, root ? 65534u : getegid());
  }
}

// A tavex output that a run replaces keeps the permission bits of the
// earlier one, and, when root runs the program, its owner and group.
TEST_F(HostSafety, AReplacedOutputKeepsItsModeAndForRootItsOwnerAndGroup) {
  const bool root = geteuid() == 0;
  const mode_t mask = umask(022);
  ASSERT_EQ(chmod(m_out.c_str(), 0750), 0);
  if (root) {
    ASSERT_EQ(chown(m_out.c_str(), 65534, 65534), 0);
  }
  std::vector<std::string> args = device_args(m_ddb, m_out);
  args.push_back("--sha384");
  const ENDED e = run(m_scratch, TAVEX_CLI, args);
  umask(mask);
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_NE(read_text(m_out + "/manifest.json").find("\"digest\": \"sha384\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(m_out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, root ? 65534u : geteuid());
  EXPECT_EQ(st.st_gid, root ? 65534u : getegid());
  EXPECT_EQ(staging_left(m_scratch), std::vector<std::string>{});
}

}  // namespace
