// The ddb and ddbgen programs as a user meets them: standard output that
// cannot be written, and names that hold control characters or bytes that
// are not UTF-8.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_ddb_support.h"

namespace {

namespace fs = std::filesystem;
using ddb_test::quote;
using ddb_test::RUN;
using tavex_test::read_text;

const std::string kIn = tavex_test::source_path("data/ddb/xr_fake/xr_sector_cl.ddb");

RUN ddb(const std::string& scratch, const std::vector<std::string>& args) {
  return ddb_test::run_program(TAVEX_DDB_TOOL, scratch, args);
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

}  // namespace
