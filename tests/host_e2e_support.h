// Helpers of the end-to-end suites: running the tavex program, reading its
// files and its manifest, and the sample device read through the loader.
#pragma once
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "test_support.h"

namespace e2e {

namespace fs = std::filesystem;
using google::protobuf::ListValue;
using google::protobuf::Struct;
using google::protobuf::Value;
using tavex_test::read_text;

inline const std::string kSampleDir = tavex_test::source_path("data/ddb/xr_fake");
inline const std::string kDeviceStem = "xr_fake";

struct RUN {
  int status = -1;
  std::string out, err;
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::vector<BYTE> read_bytes(const std::string& path) {
  const std::string s = read_text(path);
  return std::vector<BYTE>(s.begin(), s.end());
}

inline void write_bytes(const std::string& path, const std::vector<BYTE>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline RUN run_tavex(const std::string& scratch, const std::vector<std::string>& args) {
  std::string cmd = quote(TAVEX_CLI);
  for (const std::string& a : args) cmd += " " + quote(a);
  const std::string out = scratch + "/run.out", err = scratch + "/run.err";
  const int rc = std::system((cmd + " >" + quote(out) + " 2>" + quote(err)).c_str());
  RUN r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

inline DWORD le32(const std::vector<BYTE>& b, size_t at) {
  if (at + 4 > b.size()) {
    ADD_FAILURE() << "read past the end at " << at;
    return 0;
  }
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}

inline DWORD bits_of(DWORD word, unsigned first, unsigned count) {
  return (word >> first) & ((count == 32) ? 0xFFFFFFFFu : ((1u << count) - 1));
}

inline bool bit_at(const std::vector<BYTE>& b, uint64_t n) { return (b[n / 8] >> (n % 8)) & 1; }

inline void set_bit_at(std::vector<BYTE>& b, uint64_t n, bool v) {
  if (v) {
    b[n / 8] = static_cast<BYTE>(b[n / 8] | (1u << (n % 8)));
  } else {
    b[n / 8] = static_cast<BYTE>(b[n / 8] & ~(1u << (n % 8)));
  }
}

// ---- the sample device, read through the device-data loader ----

inline std::unique_ptr<NPCF_INFO> load_ddb(const std::string& path) {
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(path, false));
  EXPECT_TRUE(info) << NPCF_DATA_SERVER::last_error();
  return info;
}

inline std::vector<DWORD> param(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  for (const NPCF_PARAMETER* p : *d.get_parameter_list()) {
    if (p->get_block_type() != block || p->get_param_type() != type) continue;
    std::vector<DWORD> values(p->get_size(), 0);
    for (const NPCF_CONST_DATA* c : *p->get_data_list())
      values.at(c->get_offset()) = c->get_value();
    return values;
  }
  return {};
}

inline DWORD datum(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type, const std::string& name) {
  for (const NPCF_PARAMETER* p : *d.get_parameter_list()) {
    if (p->get_block_type() != block || p->get_param_type() != type) continue;
    for (const NPCF_CONST_DATA* c : *p->get_data_list()) {
      if (c->get_name() == name) return c->get_value();
    }
  }
  ADD_FAILURE() << "no datum " << name;
  return 0;
}

inline std::vector<DWORD> arg(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  for (const NPCF_ARG* a : *d.get_arg_list()) {
    if (a->get_block_type() == block && a->get_arg_type() == type) return a->get_values();
  }
  return {};
}

// ---- the manifest, parsed with protobuf's JSON reader ----

inline Struct parse_json(const std::string& path) {
  Struct s;
  const auto status = google::protobuf::util::JsonStringToMessage(read_text(path), &s);
  EXPECT_TRUE(status.ok()) << path << ": " << status.ToString();
  return s;
}

inline const Value& at(const Struct& s, const std::string& key) {
  static const Value kNull;
  auto it = s.fields().find(key);
  if (it == s.fields().end()) {
    ADD_FAILURE() << "manifest lacks \"" << key << "\"";
    return kNull;
  }
  return it->second;
}

inline uint64_t num(const Struct& s, const std::string& key) {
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

inline std::vector<BYTE> digest(const BYTE* data, size_t size, bool sha384) {
  std::vector<BYTE> d(sha384 ? SHA384_DIGEST_LENGTH : SHA256_DIGEST_LENGTH);
  if (sha384) {
    SHA384(data, size, d.data());
  } else {
    SHA256(data, size, d.data());
  }
  return d;
}

inline std::string hex(const std::vector<BYTE>& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (BYTE b : d) s += std::string{digits[b >> 4], digits[b & 15]};
  return s;
}

inline std::vector<BYTE> inflate_raw(const std::vector<BYTE>& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -13), Z_OK);
  std::vector<BYTE> out(1 << 20);
  zs.next_in = const_cast<BYTE*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

}  // namespace e2e
