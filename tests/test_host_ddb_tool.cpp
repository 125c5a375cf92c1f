// The ddb and ddbgen programs as a user meets them: where `ddb convert`
// writes what it converts, what ddbgen writes in its folder and what it
// refuses, standard output that cannot be written, names that hold control
// characters or bytes that are not UTF-8, and the command the files ddbgen
// writes name.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "host_ddb_support.h"
#include "user_file.h"

namespace {

namespace fs = std::filesystem;
using ddb_test::quote;
using ddb_test::RUN;
using tavex_test::read_text;

const std::string kIn = tavex_test::source_path("data/ddb/xr_fake/xr_sector_cl.ddb");

RUN ddb(const std::string& scratch, const std::vector<std::string>& args) {
  return ddb_test::run_program(TAVEX_DDB_TOOL, scratch, args);
}

// What a path is, links not followed.
std::string kind_of(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "character device";
  if (S_ISBLK(st.st_mode)) return "block device";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "other";
}

// The text form of kIn, as convert writes it into a new regular file.
std::string text_form(const std::string& scratch) {
  const std::string path = scratch + "/reference.ddb";
  const RUN r = ddb(scratch, {"convert", kIn, path, "--to", "text"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(path);
  EXPECT_EQ(text.compare(0, 9, "device {\n"), 0) << text;
  return text;
}

// A socket bound at `path`, however long the path (through the directory's
// descriptor, as an address holds at most 107 bytes).
void make_socket(const std::string& path) {
  const int dir = open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::string via =
      "/proc/self/fd/" + std::to_string(dir) + "/" + fs::path(path).filename().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(via.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, via.c_str(), via.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  close(s);
  close(dir);
}

// A regular file, or a link to one, is replaced in one step; a FIFO is
// written into and stays a FIFO, its reader getting the text; a link to
// nothing, a directory and a socket are refused naming OUT as written and
// left as they were.
TEST(DdbConvert, ReplacesFilesWritesIntoFifosAndRefusesTheRest) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string text = text_form(scratch);
  struct CASE {
    const char* what;
    std::function<void(const std::string& out)> make;
    const char* refusal;  // after "OUT: cannot be written: "; null: written
    const char* kind;     // what OUT is afterwards
  };
  const CASE cases[] = {
      {"nothing yet", [](const std::string&) {}, nullptr, "file"},
      {"a regular file", [](const std::string& out) { std::ofstream(out) << "earlier\n"; }, nullptr,
       "file"},
      {"a link to a regular file",
       [](const std::string& out) {
         std::ofstream(out + ".target") << "earlier\n";
         fs::create_symlink(fs::path(out).filename().string() + ".target", out);
       },
       nullptr, "link"},
      {"a link to nothing",
       [](const std::string& out) { fs::create_symlink("missing/x.ddb", out); },
       "it is a symbolic link to a file that does not exist", "link"},
      {"a directory",
       [](const std::string& out) {
         fs::create_directory(out);
         std::ofstream(out + "/kept") << "kept\n";
       },
       "it is a directory", "directory"},
      {"a socket", [](const std::string& out) { make_socket(out); }, "it is a socket", "socket"},
  };
  int n = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = scratch + "/out" + std::to_string(n++) + ".ddb";
    c.make(out);
    const RUN r = ddb(scratch, {"convert", kIn, out, "--to", "text"});
    EXPECT_EQ(kind_of(out), c.kind);
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, out + ": written in the text form\n");
      EXPECT_TRUE(read_text(out) == text);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, out + ": cannot be written: " + c.refusal + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(scratch + "/missing"));
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(scratch + "/out3.ddb", ec), "missing/x.ddb");
  EXPECT_EQ(read_text(scratch + "/out4.ddb/kept"), "kept\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch + "/out4.ddb"), {}), 1);

  // Whoever reads the FIFO gets the whole text.
  const std::string fifo = scratch + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<std::string> reader = std::async(std::launch::async, [&] {
    std::ifstream in(fifo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  });
  // A second name of the FIFO ends the reader's wait should the first one
  // no longer lead to it.
  ASSERT_EQ(link(fifo.c_str(), (fifo + ".kept").c_str()), 0);
  const RUN r = ddb(scratch, {"convert", kIn, fifo, "--to", "text"});
  if (const int writer = open((fifo + ".kept").c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
    close(writer);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fifo + ": written in the text form\n");
  EXPECT_TRUE(reader.get() == text);
  EXPECT_EQ(kind_of(fifo), "fifo");
}

// Device nodes made in scratch stand for the system's: a character device
// is written into (its failure is the write's, named), never renamed over;
// a block device is refused. Making them needs the privilege to.
TEST(DdbConvert, WritesIntoCharacterDevicesAndRefusesBlockDevices) {
  const std::string scratch = tavex_test::scratch_dir();
  struct CASE {
    const char* name;
    mode_t type;
    unsigned major, minor;
    int status;
    const char* err;  // after "OUT: "
  };
  const CASE cases[] = {
      {"null", S_IFCHR, 1, 3, 0, ""},
      {"full", S_IFCHR, 1, 7, 1, "cannot be written: No space left on device"},
      {"loop", S_IFBLK, 7, 0, 1, "cannot be written: it is a block device"},
  };
  for (const CASE& c : cases) {
    const std::string node = scratch + "/" + c.name;
    if (mknod(node.c_str(), c.type | 0600, makedev(c.major, c.minor)) != 0) {
      GTEST_SKIP() << "mknod " << node << ": " << std::strerror(errno)
                   << " (device nodes need the privilege to make them)";
    }
  }
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string node = scratch + "/" + c.name;
    const RUN r = ddb(scratch, {"convert", kIn, node, "--to", "binary"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, *c.err == '\0' ? "" : node + ": " + c.err + "\n");
    EXPECT_EQ(kind_of(node), c.type == S_IFCHR ? "character device" : "block device");
  }
}

// /dev/stdout into a pipe carries the converted file and nothing else.
TEST(DdbConvert, DevStdoutIntoAPipeDeliversTheTextAlone) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string text = text_form(scratch);
  const std::string got = scratch + "/got", status = scratch + "/status";
  const std::string cmd = "{ " + quote(TAVEX_DDB_TOOL) + " convert " + quote(kIn) +
                          " /dev/stdout --to text 2>" + quote(scratch + "/err") + "; echo $? >" +
                          quote(status) + "; } | cat >" + quote(got);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_text(status), "0\n");
  EXPECT_EQ(read_text(scratch + "/err"), "");
  EXPECT_TRUE(read_text(got) == text) << read_text(got).substr(0, 200);
}

// What the programs print on standard output must arrive there: a full disk
// and a closed standard output end each with exit 1 and the system's reason.
TEST(DdbStdout, OutputThatCannotBeWrittenFailsWithTheReason) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string sample = tavex_test::source_path("data/ddb/xr_fake/xr_fake.ddb");
  struct CASE {
    const char* program_name;
    const char* program;
    std::vector<std::string> args;
  };
  const CASE cases[] = {
      {"ddb", TAVEX_DDB_TOOL, {"--help"}},
      {"ddb", TAVEX_DDB_TOOL, {"validate", sample}},
      {"ddb", TAVEX_DDB_TOOL, {"names", "block"}},
      {"ddb", TAVEX_DDB_TOOL, {"convert", kIn, scratch + "/converted.ddb", "--to", "text"}},
      {"ddbgen", TAVEX_DDBGEN, {"--help"}},
      {"ddbgen", TAVEX_DDBGEN, {"--out", scratch + "/generated"}},
  };
  const std::pair<const char*, const char*> redirections[] = {
      {">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
  for (const CASE& c : cases) {
    for (const auto& [redirection, reason] : redirections) {
      SCOPED_TRACE(c.program_name + (" " + c.args[0]) + " " + redirection);
      std::string cmd = quote(c.program);
      for (const std::string& a : c.args) cmd += " " + quote(a);
      cmd += std::string(" ") + redirection + " 2>" + quote(scratch + "/err");
      const int rc = std::system(cmd.c_str());
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
      EXPECT_EQ(read_text(scratch + "/err"),
                std::string(c.program_name) + ": standard output: cannot write: " + reason + "\n");
    }
  }
}

// A name holding a newline and a byte 0xFF is shown with both as \xNN, so
// that each line stays one line: on standard output and on standard error.
TEST(DdbMessages, ANameWithANewlineOrAByteFFPrintsOnOneLine) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string dir = scratch + "/alone";
  fs::create_directories(dir);
  const std::string odd = "cl\n\xFF.ddb", shown = "cl\\x0A\\xFF.ddb";
  fs::copy_file(kIn, dir + "/" + odd);
  struct CASE {
    const char* what;
    std::vector<std::string> args;
    bool on_stdout;
    std::string starts;  // the first line's start
    bool one_line;       // nothing follows the first line
  };
  const CASE cases[] = {
      {"a file that is ok",
       {"validate", dir + "/" + odd},
       true,
       dir + "/" + shown + ": ok (",
       true},
      {"a file that is missing", {"validate", dir + "/no" + odd}, false, dir + "/no" + shown, true},
      {"a file converted",
       {"convert", kIn, scratch + "/" + odd, "--to", "text"},
       true,
       scratch + "/" + shown + ": written in the text form",
       true},
      {"a kind quoted before the usage",
       {"names", "blo\nck\xFF"},
       false,
       "ddb: unknown kind 'blo\\x0Ack\\xFF'\n",
       false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const RUN r = ddb(scratch, c.args);
    const std::string& text = c.on_stdout ? r.out : r.err;
    EXPECT_EQ(r.status, c.on_stdout ? 0 : 1) << r.err;
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    if (c.one_line) {
      EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    }
    EXPECT_EQ(text.find('\xFF'), std::string::npos) << text;
  }
}

// Every file ddbgen writes names the command that was run, each argument as
// a shell reads it back: that command, run by a shell elsewhere, writes the
// same files.
TEST(DdbgenHeader, NamesTheCommandAsRunQuotedForAShell) {
  struct CASE {
    std::string out;
    std::vector<std::string> args;  // besides --out
    std::string command;
  };
  const CASE cases[] = {
      {"mydev", {}, "ddbgen --out mydev"},
      {"my dev's\n\xFF", {"--rows", "3"}, "ddbgen --out $'my dev\\'s\\x0A\\xFF' --rows 3"},
      {"kq dir", {"--sample", "kq"}, "ddbgen --sample kq --out 'kq dir'"},
  };
  const std::string bin = fs::path(TAVEX_DDBGEN).parent_path().string();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string scratch = tavex_test::scratch_dir();
    std::string cmd = "cd " + quote(scratch) + " && " + quote(TAVEX_DDBGEN);
    if (c.args.empty() || c.args[0] != "--sample") cmd += " --out " + quote(c.out);
    for (const std::string& a : c.args) cmd += " " + quote(a);
    if (!c.args.empty() && c.args[0] == "--sample") cmd += " --out " + quote(c.out);
    ASSERT_EQ(std::system((cmd + " >/dev/null").c_str()), 0);
    const std::string out = scratch + "/" + c.out;
    std::map<std::string, std::string> first;
    for (const auto& e : fs::directory_iterator(out)) {
      const std::string text = read_text(e.path().string());
      const size_t line = text.find('\n') + 1;
      EXPECT_EQ(
          text.substr(line, text.find('\n', line) + 1 - line),
          "# Generated by tools/ddbgen as a start to edit; regenerated by: " + c.command + "\n")
          << e.path();
      first[e.path().filename().string()] = text;
    }
    EXPECT_GE(first.size(), 2u);
    fs::create_directories(scratch + "/again");
    const std::string again = "cd " + quote(scratch + "/again") + " && PATH=" + quote(bin) +
                              ":\"$PATH\" bash -c " + quote(c.command) + " >/dev/null";
    ASSERT_EQ(std::system(again.c_str()), 0);
    for (const auto& [name, text] : first) {
      EXPECT_TRUE(read_text(scratch + "/again/" + c.out + "/" + name) == text) << name;
    }
  }
}

// The grid range ddbgen's help gives is the one it takes.
// The ranges --help gives are those in which what ddbgen writes passes the
// load check: each bound is written, one past it refused (by ddbgen's own
// range or by the check). The column blocks' bound depends on the sectors
// a lane takes.
TAVEX_TABLE_TEST(DdbgenHelp, GivesTheRangesItsOutputPassesTheCheckIn, 4) {
  const std::string scratch = tavex_test::scratch_dir();
  const RUN help = ddb_test::run_program(TAVEX_DDBGEN, scratch, {"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string text = help.out;
  struct ROW {
    std::vector<std::string> args;
    int status;
  };
  std::vector<ROW> rows;
  // One sector, but for the grid's own options.
  const auto one_sector = [](const std::string& flag, int value) {
    std::vector<std::string> args = {flag, std::to_string(value)};
    if (flag != "--columns") args.insert(args.end(), {"--columns", "1"});
    if (flag != "--rows") args.insert(args.end(), {"--rows", "1"});
    return args;
  };
  for (const char* flag :
       {"--columns", "--rows", "--brow-size", "--brow-frame-size", "--eram-row-blocks"}) {
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(text, m, std::regex(std::string(flag) + " N .*, (\\d+) to (\\d+) ")))
        << flag;
    const int low = std::stoi(m[1]), high = std::stoi(m[2]);
    for (const auto& [value, status] : {std::pair{low - 1, 1}, {low, 0}, {high, 0}, {high + 1, 1}})
      rows.push_back({one_sector(flag, value), status});
  }
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(text, m, std::regex("a multiple of 128 from (\\d+) to\\s+(\\d+) ")));
  const int low_bits = std::stoi(m[1]), high_bits = std::stoi(m[2]);
  for (const auto& [value, status] :
       {std::pair{low_bits - 128, 1}, {low_bits, 0}, {high_bits, 0}, {high_bits + 128, 1}}) {
    rows.push_back({one_sector("--frame-bits", value), status});
  }
  ASSERT_TRUE(std::regex_search(text, m,
                                std::regex("N up to (\\d+) for 1 or 2 sectors, (\\d+)\\s+for 3 or "
                                           "4, (\\d+) for 5 or 6, (\\d+) for 7 or more")));
  const char* grids[][2] = {{"1", "2"}, {"2", "2"}, {"3", "2"}, {"7", "1"}};
  for (int k = 0; k < 4; ++k) {
    const int high = std::stoi(m[k + 1]);
    for (const auto& [value, status] : {std::pair{high, 0}, {high + 1, 1}}) {
      rows.push_back({{"--eram-col-blocks", std::to_string(value), "--columns", grids[k][0],
                       "--rows", grids[k][1]},
                      status});
    }
  }
  int run = 0;
  for (const ROW& row : part_of(rows)) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    std::vector<std::string> args = {"--out", scratch + "/d" + std::to_string(run++)};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RUN r = ddb_test::run_program(TAVEX_DDBGEN, scratch, args);
    EXPECT_EQ(r.status, row.status) << r.err;
  }
}

}  // namespace

namespace {

// An OUT that leads to the file standard output writes to, by any name, gets
// the text through standard output: appended where the shell appends, the
// file never renamed over, and nothing else printed into it.
TEST(DdbConvert, OutThatIsStandardOutputsFileIsWrittenThroughIt) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string text = text_form(scratch);
  const std::string log = scratch + "/log.txt";
  fs::create_symlink("log.txt", scratch + "/link.txt");
  struct CASE {
    const char* out;
    const char* redirection;
    bool keeps_earlier;
  };
  const CASE cases[] = {
      {"/dev/stdout", ">>", true}, {"/proc/self/fd/1", ">>", true}, {"log.txt", ">>", true},
      {"link.txt", ">>", true},    {"hard.txt", ">>", true},        {"/dev/stdout", ">", false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.out) + " " + c.redirection);
    fs::remove(scratch + "/hard.txt");
    std::ofstream(log, std::ios::trunc) << "earlier\n";
    fs::create_hard_link(log, scratch + "/hard.txt");
    struct stat before {};
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    const std::string cmd = "cd " + quote(scratch) + " && " + quote(TAVEX_DDB_TOOL) + " convert " +
                            quote(kIn) + " " + quote(c.out) + " --to text " + c.redirection +
                            " log.txt 2>err";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
    EXPECT_EQ(read_text(scratch + "/err"), "");
    EXPECT_TRUE(read_text(log) == (c.keeps_earlier ? "earlier\n" : "") + text)
        << read_text(log).substr(0, 100);
    struct stat after {};
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// An OUT name as long as the file system allows is written, and nothing
// else is left beside it.
TEST(DdbConvert, ANameAsLongAsTheFileSystemAllowsIsWritten) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string text = text_form(scratch);
  const std::string dir = scratch + "/out";
  fs::create_directory(dir);
  const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 8);
  const std::string name = std::string(static_cast<size_t>(longest) - 4, 'n') + ".ddb";
  const RUN r = ddb(scratch, {"convert", kIn, dir + "/" + name, "--to", "text"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_text(dir + "/" + name) == text);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{name});
}

// A directory given as IN is refused in the words ddb validate uses for it.
TEST(DdbConvert, ADirectoryAsInIsRefusedInValidatesWords) {
  const std::string scratch = tavex_test::scratch_dir();
  fs::create_directory(scratch + "/empty");
  for (const std::string& dir : {tavex_test::source_path("data/ddb/xr_fake"), scratch + "/empty"}) {
    SCOPED_TRACE(dir);
    const RUN validate = ddb(scratch, {"validate", dir});
    const RUN convert = ddb(scratch, {"convert", dir, scratch + "/out.ddb", "--to", "text"});
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.err, validate.err);
    EXPECT_NE(convert.err.find(dir + ": is a directory"), std::string::npos) << convert.err;
    EXPECT_FALSE(fs::exists(scratch + "/out.ddb"));
  }
}

// In its folder ddbgen writes only regular files of its own: a symbolic
// link (to a file outside), a file with a second name outside, a FIFO, a
// socket or a directory at one of its names is refused before anything is
// written, naming the entry; nothing in the folder or outside it changes.
TEST(DdbgenOut, RefusesWhatIsNotARegularFileOfItsOwnBeforeWritingAnything) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string work = scratch + "/work", dir = work + "/d";
  const std::string victim = work + "/victim.txt";
  struct CASE {
    const char* what;
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* why;
  };
  const CASE cases[] = {
      {"a symbolic link to a file outside", "xr_fake.ddb",
       [](const std::string& path) { fs::create_symlink("../victim.txt", path); },
       "it is a symbolic link"},
      {"a second name of a file outside", "xr_fake.ddb",
       [&](const std::string& path) { fs::create_hard_link(victim, path); },
       "it has other hard links"},
      {"a FIFO", "xr_io_1.ddb",
       [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "it is a FIFO"},
      {"a socket", "xr_io_1.ddb", [](const std::string& path) { make_socket(path); },
       "it is a socket"},
      {"a directory", "aib_1.ddb",
       [](const std::string& path) {
         fs::create_directory(path);
         std::ofstream(path + "/kept") << "kept\n";
       },
       "it is a directory"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work);
    fs::create_directories(work);
    tavex_test::edited_sample(dir);
    std::ofstream(victim) << "victim\n";
    const std::string path = dir + "/" + c.name;
    fs::remove(path);
    c.make(path);
    // A reader of the FIFO, so that a writer never waits for one.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const std::map<std::string, std::string> before = tavex_test::tree_of(work);
    const RUN r = ddb_test::run_program(TAVEX_DDBGEN, scratch, {"--out", dir});
    if (reader >= 0) close(reader);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "ddbgen: " + path + ": cannot be written: " + c.why + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(tavex_test::tree_of(work) == before);
  }
}

// A shape that the load check refuses (an ERAM lane past the templates a
// lane counts) is refused with the check's reason, the one ddb validate
// gives on the same files, and nothing is written: the folder stays as it
// was, and a folder that was not there is not made.
TEST(DdbgenOut, AShapeTheLoadCheckRefusesIsRefusedWithItsReasonAndWritesNothing) {
  const std::string scratch = tavex_test::scratch_dir();
  for (const DWORD blocks : {128u, 255u}) {
    SCOPED_TRACE(blocks);
    // The reason ddb validate gives on the files written without the check.
    DDBGEN_PARAMS params;
    params.eram_col_blocks = blocks;
    const std::string unchecked = scratch + "/unchecked";
    fs::remove_all(unchecked);
    std::string error;
    ASSERT_TRUE(ddbgen_write(params, unchecked, false, &error)) << error;
    const RUN validate = ddb(scratch, {"validate", unchecked + "/xr_fake.ddb"});
    ASSERT_EQ(validate.status, 1);
    const std::string fails = unchecked + "/xr_fake.ddb: its load fails: ";
    ASSERT_EQ(validate.err.rfind(fails, 0), 0u) << validate.err;
    std::string reason = validate.err.substr(fails.size());
    for (size_t at = reason.find(unchecked); at != std::string::npos; at = reason.find(unchecked))
      reason.replace(at, unchecked.size(), scratch + "/d");

    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(earlier ? "over an earlier folder" : "no folder yet");
      fs::remove_all(scratch + "/d");
      if (earlier) tavex_test::edited_sample(scratch + "/d");
      const std::map<std::string, std::string> before = tavex_test::tree_of(scratch);
      const RUN r = ddb_test::run_program(
          TAVEX_DDBGEN, scratch,
          {"--out", scratch + "/d", "--eram-col-blocks", std::to_string(blocks)});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "ddbgen: " + reason);
      std::map<std::string, std::string> after = tavex_test::tree_of(scratch);
      after.erase("run.out");
      after.erase("run.err");
      std::map<std::string, std::string> expected = before;
      expected.erase("run.out");
      expected.erase("run.err");
      EXPECT_TRUE(after == expected);
    }
  }
}

// A name that changed between the check and the move (a directory put
// there) fails the move, and the names moved before it get back what they
// held: the folder is as it was but for that change, which stays.
TEST(UserfileFolder, AnEntryThatChangedDuringTheRunFailsTheMoveAndPutsBackTheOnesBefore) {
  const std::string dir = tavex_test::scratch_dir() + "/d";
  fs::create_directory(dir);
  std::ofstream(dir + "/a.txt") << "earlier a\n";
  std::ofstream(dir + "/b.txt") << "earlier b\n";
  USERFILE_FOLDER folder("test", dir);
  std::string error;
  ASSERT_TRUE(folder.open({"a.txt", "c.txt", "b.txt"}, &error)) << error;
  for (const char* name : {"a.txt", "c.txt", "b.txt"})
    ASSERT_TRUE(folder.stage(name, std::string("new ") + name, &error)) << error;
  fs::remove(dir + "/b.txt");
  fs::create_directory(dir + "/b.txt");
  std::ofstream(dir + "/b.txt/kept") << "kept\n";
  std::map<std::string, std::string> expected = tavex_test::tree_of(dir);
  for (auto it = expected.begin(); it != expected.end();)
    it = it->first.rfind(".test-tmp-", 0) == 0 ? expected.erase(it) : std::next(it);

  EXPECT_FALSE(folder.commit(&error));
  EXPECT_EQ(error, dir + "/b.txt: cannot be put in place: it changed during the run");
  folder.discard();
  EXPECT_TRUE(tavex_test::tree_of(dir) == expected);
}

}  // namespace
