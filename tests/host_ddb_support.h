// Helpers of the device-data refusal suites: a sample copied to scratch with
// one item of one file edited in its text form, and the tavex program run on
// it.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace ddb_test {

namespace fs = std::filesystem;

struct RUN {
  int status = -1;
  std::string err;
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline RUN run_tavex(const std::string& scratch, const std::vector<std::string>& args) {
  std::string cmd = quote(TAVEX_CLI);
  for (const std::string& a : args) cmd += " " + quote(a);
  const std::string out = scratch + "/run.out", err = scratch + "/run.err";
  const int rc = std::system((cmd + " >" + quote(out) + " 2>" + quote(err)).c_str());
  RUN r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = tavex_test::read_text(err);
  return r;
}

struct SAMPLE {
  const char* dir;
  const char* family;
  const char* device;
};
inline const SAMPLE kXr{"xr_fake", "xerith_family_npcf", "xr_fake"};
inline const SAMPLE kJx{"jx_fake", "ashen_family_npcf", "jx_fake"};
inline const SAMPLE kKq{"kq_fake", "bramble_family_npcf", "kq_fake"};
inline const SAMPLE kLegacy{"legacy_fake", "cinder_family_npcf", "legacy_fake"};

// One item of a device file, found by its block and type; `from` is replaced
// by `to` inside it, or the whole item is dropped when `from` is empty.
struct CASE {
  const SAMPLE* sample;
  const char* file;  // under the sample's directory
  const char* block;
  const char* type;
  const char* from;
  const char* to;
  const char* expected;  // the message after "<file>: "
};

inline std::string edited(std::string text, const CASE& c) {
  const std::string key =
      std::string("block: \"") + c.block + "\"\n    type: \"" + c.type + "\"\n";
  const size_t at = text.find(key);
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  const size_t start = text.rfind('\n', text.rfind(" {\n", at)) + 1;
  const size_t end = text.find("\n  }\n", at) + 5;
  std::string item = text.substr(start, end - start);
  if (*c.from == '\0') {
    item.clear();
  } else {
    const size_t pos = item.find(c.from);
    EXPECT_NE(pos, std::string::npos) << c.from;
    if (pos != std::string::npos) item.replace(pos, std::string(c.from).size(), c.to);
  }
  return text.replace(start, end - start, item);
}

// Runs the program on a scratch copy of the case's sample with its one item
// edited; `path` gets the edited file's path.
inline RUN run_edited(const CASE& c, std::string& scratch, std::string& path) {
  scratch = tavex_test::scratch_dir();
  const std::string dir = scratch + "/" + c.sample->dir;
  fs::copy(tavex_test::source_path(std::string("data/ddb/") + c.sample->dir), dir);
  path = dir + "/" + c.file;
  const std::string text = edited(tavex_test::read_text(path), c);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return run_tavex(scratch, {"--family", dir + "/" + c.sample->family, "--device",
                             dir + "/" + c.sample->device, "--out", scratch + "/out"});
}

// Each case is refused as bad input naming the edited file and the item, and
// nothing is written.
inline void expect_refused(const CASE* begin, const CASE* end) {
  for (const CASE* c = begin; c != end; ++c) {
    SCOPED_TRACE(std::string(c->file) + " " + c->block + " " + c->type + " " + c->to);
    std::string scratch, path;
    const RUN r = run_edited(*c, scratch, path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavex: error: " + path + ": " + c->expected + "\n");
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

}  // namespace ddb_test
