// What the end-to-end suites share: running the tavex program as a shell
// would, reading and writing the files it takes and makes, its manifest as
// parsed by protobuf's JSON reader, and the device data read back through
// the loader.
#pragma once
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "test_support.h"

namespace host_run {

using google::protobuf::ListValue;
using google::protobuf::Struct;
using google::protobuf::Value;

// status is the program's exit code, or -1 when the shell did not exit normally; out and err hold
// everything the run wrote to stdout and stderr.
struct RUN {
  int status = -1;
  std::string out, err;
};

// Wraps s in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::vector<BYTE> read_bytes(const std::string& path) {
  const std::string s = tavex_test::read_text(path);
  return std::vector<BYTE>(s.begin(), s.end());
}

inline void write_bytes(const std::string& path, const std::vector<BYTE>& bytes) {
  // Creates the parent directories first, so the stream can open a path under a directory that
  // does not exist yet.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Runs the program from `cwd` when one is given.
inline RUN run_tavex(const std::string& scratch, const std::vector<std::string>& args,
                     const std::string& cwd = "") {
  // With a cwd, the && means a failed cd stops the command before the program starts.
  std::string cmd = (cwd.empty() ? "" : "cd " + quote(cwd) + " && ") + quote(TAVEX_CLI);
  for (const std::string& a : args) cmd += " " + quote(a);
  // Both streams go to fixed files in scratch, so each run overwrites the previous run's captured
  // output.
  const std::string out = scratch + "/run.out", err = scratch + "/run.err";
  const int rc = std::system((cmd + " >" + quote(out) + " 2>" + quote(err)).c_str());
  RUN r;
  // std::system returns a wait status; a run killed by a signal is not WIFEXITED and reports -1.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = tavex_test::read_text(out);
  r.err = tavex_test::read_text(err);
  return r;
}

// ---------------------------------------------------------------------------
// The manifest
// ---------------------------------------------------------------------------

inline Struct parse_json(const std::string& path) {
  Struct s;
  const auto status =
      google::protobuf::util::JsonStringToMessage(tavex_test::read_text(path), &s);
  // EXPECT rather than ASSERT: a bad file records a failure, and the test continues with whatever
  // fields were parsed.
  EXPECT_TRUE(status.ok()) << path << ": " << status.ToString();
  return s;
}

inline const Value& at(const Struct& s, const std::string& key) {
  // A static default Value lets a reference be returned for a missing key; its accessors then
  // yield 0, an empty string, list or struct.
  static const Value kNull;
  auto it = s.fields().find(key);
  if (it == s.fields().end()) {
    ADD_FAILURE() << "manifest lacks \"" << key << "\"";
    return kNull;
  }
  return it->second;
}

inline uint64_t num(const Struct& s, const std::string& key) {
  // JSON numbers arrive as double; the cast truncates, and values are exact only up to 2^53.
  return static_cast<uint64_t>(at(s, key).number_value());
}
inline std::string str(const Struct& s, const std::string& key) {
  return at(s, key).string_value();
}
inline const ListValue& list(const Struct& s, const std::string& key) {
  return at(s, key).list_value();
}
inline const Struct& obj(const Struct& s, const std::string& key) {
  return at(s, key).struct_value();
}

// ---------------------------------------------------------------------------
// Device data
// ---------------------------------------------------------------------------

inline std::unique_ptr<NPCF_INFO> load_ddb(const std::string& path) {
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(path, false));
  EXPECT_TRUE(info) << NPCF_DATA_SERVER::last_error();
  return info;
}

inline std::vector<DWORD> param(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  for (const NPCF_PARAMETER* p : *d.get_parameter_list()) {
    // Only the first parameter matching both block and type is used; the result has get_size()
    // entries, zero except where a data record sets its offset.
    if (p->get_block_type() != block || p->get_param_type() != type) continue;
    std::vector<DWORD> values(p->get_size(), 0);
    for (const NPCF_CONST_DATA* c : *p->get_data_list())
      values.at(c->get_offset()) = c->get_value();
    return values;
  }
  return {};
}

inline std::vector<DWORD> arg(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  for (const NPCF_ARG* a : *d.get_arg_list()) {
    // Returns the first matching argument's values, or an empty vector when the device has none.
    if (a->get_block_type() == block && a->get_arg_type() == type) return a->get_values();
  }
  return {};
}

}  // namespace host_run
