// Helpers of the end-to-end suites: running the tavex program, reading its
// files and its manifest, the sample device read through the loader, and the
// hash chain checked as a verifier reads it.
#pragma once
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "block_group_fixture.h"
#include "npcf.h"
#include "test_support.h"

namespace e2e {

namespace fs = std::filesystem;
using google::protobuf::ListValue;
using google::protobuf::Struct;
using google::protobuf::Value;
using tavex_test::read_text;

inline const std::string kSampleDir = tavex_test::source_path("data/ddb/xr_fake");
inline const std::string kFamilyStem = "xerith_family_npcf";
inline const std::string kDeviceStem = "xr_fake";

// ---------------------------------------------------------------------------
// Running the program
// ---------------------------------------------------------------------------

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

// Runs the program from `cwd` when one is given.
inline RUN run_tavex(const std::string& scratch, const std::vector<std::string>& args,
                     const std::string& cwd = "") {
  std::string cmd = (cwd.empty() ? "" : "cd " + quote(cwd) + " && ") + quote(TAVEX_CLI);
  for (const std::string& a : args) cmd += " " + quote(a);
  const std::string out = scratch + "/run.out", err = scratch + "/run.err";
  const int rc = std::system((cmd + " >" + quote(out) + " 2>" + quote(err)).c_str());
  RUN r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

// The text of a run's stage line "tavex: <stage> <seconds> s  <text>";
// empty when the run printed none.
inline std::string stage_text(const RUN& r, const std::string& stage) {
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("tavex: " + stage + " ", 0) != 0) continue;
    const size_t text = line.find(" s  ");
    return text == std::string::npos ? std::string() : line.substr(text + 4);
  }
  return std::string();
}

// Test data: bytes of a linear congruential sequence from `salt`.
inline std::vector<BYTE> test_bytes(size_t bytes, uint32_t salt) {
  std::vector<BYTE> data(bytes);
  uint32_t state = salt;
  for (BYTE& b : data) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<BYTE>(state >> 24);
  }
  return data;
}

inline void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, std::vector<BYTE>(text.begin(), text.end()));
}

// A run that failed leaves neither its --out nor a staging directory beside it.
inline void expect_nothing_left(const std::string& scratch, const std::string& out) {
  EXPECT_FALSE(fs::exists(out)) << out;
  for (const auto& e : fs::directory_iterator(scratch)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// ---------------------------------------------------------------------------
// Little-endian words and bit fields
// ---------------------------------------------------------------------------

using tavex_test::le32;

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

// ---------------------------------------------------------------------------
// config.bin of a device without sector arrays, read front to back
// ---------------------------------------------------------------------------

struct CONFIG_READER {
  explicit CONFIG_READER(const std::vector<BYTE>& bytes) : config(bytes) {}
  // The next `n` bytes (fewer, and a failure, past the end).
  std::vector<BYTE> take(size_t n) {
    EXPECT_LE(at + n, config.size()) << "config.bin ends early";
    std::vector<BYTE> bytes(config.begin() + static_cast<long>(std::min(at, config.size())),
                            config.begin() + static_cast<long>(std::min(at + n, config.size())));
    at += n;
    return bytes;
  }
  const std::vector<BYTE>& config;
  size_t at = 0;
};

// A settings block: its words, then, when it has a CRC, its CRC word (filler
// 0 low, the CRC-16 of the block and the filler high). Returns the words.
inline std::vector<BYTE> take_settings_block(CONFIG_READER& r, const NPCF_BLOCK_INFO& b) {
  std::vector<BYTE> block = r.take(4 * b.get_length());
  if (!b.has_crc()) return block;
  const std::vector<BYTE> word = r.take(4);
  std::vector<BYTE> covered = block;
  covered.insert(covered.end(), {0, 0});
  EXPECT_EQ(le32(word, 0), DWORD{tavex_test::modbus_crc(covered)} << 16);
  return block;
}

// ---------------------------------------------------------------------------
// The sample device, read through the device-data loader
// ---------------------------------------------------------------------------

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

// A sector's embedded RAM: rows of cols bits, cut into blocks of rows_per_block
// rows by cols_per_block columns above the spare rows.
struct ERAM_KIND {
  DWORD rows = 0, cols = 0, rows_per_block = 0, cols_per_block = 0, spare_rows = 0;

  DWORD columns() const { return cols / cols_per_block; }
  DWORD frames() const { return (rows - spare_rows) / rows_per_block * columns(); }
  uint64_t image_bytes() const { return (uint64_t{rows} * cols + 7) / 8; }
};

struct SECTOR_KIND {
  DWORD rows = 0, bits = 0, dr1_bits = 0, frames_per_row = 0;
  ERAM_KIND eram;
  std::vector<DWORD> rbf_to_sof, rbf_to_sof_rev32, bs_to_sof;
  std::vector<DWORD> swaps;  // (position, op) pairs
  DWORD frame_delay = 0, row_delay = 0;
  std::vector<DWORD> clock_variants, clock_segments;  // segments: rows {bits, kind, class}
};

// An IO or UIB element of the sample: its CSR block's chains and the device
// data that say how they go out.
struct ELEMENT {
  std::string name, block;  // "IO_ARRAYX0Y0", "IO_CSR"
  DWORD x = 0, cnoc_x = 0, cnoc_y = 0;
  std::vector<DWORD> chains;  // "CSR_OFFSETS"
  int aux = -1;               // the element's "IOSSM_AUX_MASTER" value; -1: none
  std::vector<DWORD> map;     // "CHANNEL_MAP" rows (frame, position); empty: none

  // Chains sent as chains, and whether the auxiliary chain follows them.
  size_t sent() const { return aux < 0 ? chains.size() : chains.size() - 1; }
  bool aux_sent() const { return aux == 1; }
  size_t offset(size_t chain) const {
    size_t bytes = 0;
    for (size_t c = 0; c < chain; ++c) bytes += (chains[c] + 7) / 8;
    return bytes;
  }
};

struct SAMPLE {
  DWORD columns = 0;
  std::vector<DWORD> array_type, cnoc, codebook;
  std::vector<DWORD> chains, overwrite;  // chains: rows of 3 sizes, one per sector
  std::map<DWORD, SECTOR_KIND> kinds;    // by sector type
  std::vector<ELEMENT> elements;         // of the IO and UIB arrays
  std::unique_ptr<bg_test::HDR_LAYOUT> comp_header, bbus_header;

  std::vector<DWORD> chain_sizes(DWORD x, DWORD y) const {
    const size_t k = x + y * columns;
    return {chains.at(3 * k), chains.at(3 * k + 1), chains.at(3 * k + 2)};
  }

  const SECTOR_KIND& kind(DWORD x, DWORD y) const {
    return kinds.at(array_type.at(x + y * columns));
  }
  DWORD cnoc_x(DWORD x, DWORD y) const { return cnoc.at(4 * (x + y * columns)); }
  DWORD cnoc_y(DWORD x, DWORD y) const { return cnoc.at(4 * (x + y * columns) + 1); }
};

inline SAMPLE load_sample(const std::string& dir) {
  SAMPLE s;
  const auto top = load_ddb(dir + "/" + kDeviceStem);
  const NPCF_DEVICE_INFO& d = *top->get_device_info();
  s.columns = param(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_COUNT).at(0);
  s.array_type = param(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_TYPE);
  s.cnoc = arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES);
  s.codebook = param(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_GZIP_CORVANE_LITERALS_CRAM);
  s.chains = arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BBUS_CHAIN_SIZES);
  s.overwrite = arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BBUS_BIT_OVERWRITE);
  const auto family = load_ddb(dir + "/" + kFamilyStem);
  const auto sector_family = load_ddb(dir + "/xerith_sector_family_npcf");
  s.comp_header = std::make_unique<bg_test::HDR_LAYOUT>(*family->get_family_info());
  s.bbus_header =
      std::make_unique<bg_test::HDR_LAYOUT>(*sector_family->get_family_info(), "BBUS_HEADER");
  // The sample's sector types 1 and 2 are its "cl" and "f1" sectors.
  for (const auto& [type, stem] : std::map<DWORD, std::string>{{1, "cl"}, {2, "f1"}}) {
    const auto info = load_ddb(dir + "/xr_sector_" + stem);
    const NPCF_DEVICE_INFO& sd = *info->get_device_info();
    SECTOR_KIND k;
    k.rows = param(sd, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT).at(0);
    k.bits = param(sd, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_BIT_COUNT).at(0);
    k.dr1_bits = param(sd, NPCF_BLOCK_CRAM, NPCF_PARAMETER_DRAS).at(1);
    k.frames_per_row = arg(sd, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_BROW_FRAME_SIZE).at(0);
    k.rbf_to_sof = arg(sd, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP);
    k.rbf_to_sof_rev32 = arg(sd, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32);
    k.bs_to_sof = arg(sd, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP);
    k.swaps = arg(sd, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BIT_SWAP_IDX);
    k.frame_delay = datum(sd, NPCF_BLOCK_CRAM, NPCF_PARAMETER_LSM_DELAY_WRITE,
                          "CRAM_INTER_FRAME_DELAY_CONFIG_xr");
    k.row_delay = datum(sd, NPCF_BLOCK_CRAM, NPCF_PARAMETER_LSM_DELAY_WRITE,
                        "CRAM_INTER_ROW_DELAY_CONFIG_xr");
    k.eram.rows = param(sd, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_ROW_COUNT).at(0);
    k.eram.cols = param(sd, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT).at(0);
    k.eram.rows_per_block = param(sd, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK).at(0);
    k.eram.cols_per_block = param(sd, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK).at(0);
    const std::vector<DWORD> spare = arg(sd, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_ERAM_SPARE_ROWS);
    for (size_t i = 0; i + 1 < spare.size(); i += 2) k.eram.spare_rows += spare[i + 1] - spare[i] + 1;
    k.clock_variants = param(sd, NPCF_BLOCK_BBUS, NPCF_PARAMETER_CLK_NTW_VARIANTS);
    k.clock_segments = arg(sd, NPCF_BLOCK_BBUS, NPCF_ARGUMENT_CLK_NTW_SEGMENTS);
    s.kinds[type] = k;
  }
  // Element files are named by the array's prefix and the element type
  // ("1" for type 0).
  for (const auto& [array, block, prefix] :
       {std::tuple<DWORD, DWORD, std::string>{NPCF_BLOCK_IO_ARRAY, NPCF_BLOCK_IO_CSR, "io"},
        {NPCF_BLOCK_UIB_ARRAY, NPCF_BLOCK_UIB_CSR, "uib"}}) {
    const std::vector<DWORD> count = param(d, array, NPCF_PARAMETER_ARRAY_COUNT);
    const std::vector<DWORD> types = param(d, array, NPCF_PARAMETER_ARRAY_TYPE);
    const std::vector<DWORD> cnoc = arg(d, array, NPCF_ARGUMENT_CNOC_ADDRESSES);
    const std::vector<DWORD> aux = param(d, array, NPCF_PARAMETER_IOSSM_AUX_MASTER);
    EXPECT_EQ(count.size(), 2u);
    for (DWORD k = 0; count.size() == 2 && k < count[0] * count[1]; ++k) {
      ELEMENT e;
      e.x = k % count[0];
      e.name = (array == NPCF_BLOCK_IO_ARRAY ? "IO_ARRAYX" : "UIB_ARRAYX") + std::to_string(e.x) +
               "Y" + std::to_string(k / count[0]);
      e.block = array == NPCF_BLOCK_IO_ARRAY ? "IO_CSR" : "UIB_CSR";
      e.cnoc_x = cnoc.at(3 * k);
      e.cnoc_y = cnoc.at(3 * k + 1);
      if (!aux.empty()) e.aux = static_cast<int>(aux.at(k));
      const auto info = load_ddb(dir + "/xr_" + prefix + "_" + std::to_string(types.at(k) + 1));
      e.chains = param(*info->get_device_info(), block, NPCF_PARAMETER_CSR_OFFSETS);
      e.map = arg(*info->get_device_info(), block, NPCF_ARGUMENT_CHANNEL_MAP);
      s.elements.push_back(e);
    }
  }
  return s;
}

// The size of every sector's CRAM image in the sample at `dir`, by sector
// name: --data needs them all. The sector types 1 and 2 are "cl" and "f1".
inline std::map<std::string, size_t> sample_cram_bytes(const std::string& dir) {
  std::map<std::string, size_t> bytes;
  const auto top = load_ddb(dir + "/" + kDeviceStem);
  const NPCF_DEVICE_INFO& d = *top->get_device_info();
  const std::vector<DWORD> grid = param(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_COUNT);
  const std::vector<DWORD> types = param(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_TYPE);
  for (DWORD k = 0; k < types.size(); ++k) {
    const auto sector = load_ddb(dir + (types[k] == 1 ? "/xr_sector_cl" : "/xr_sector_f1"));
    const NPCF_DEVICE_INFO& sd = *sector->get_device_info();
    const uint64_t bits =
        uint64_t{param(sd, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT).at(0)} *
        param(sd, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_BIT_COUNT).at(0);
    bytes["SECTOR_ARRAYX" + std::to_string(k % grid.at(0)) + "Y" + std::to_string(k / grid.at(0))] =
        (bits + 7) / 8;
  }
  return bytes;
}

// Bitstream frame a of a sector without header pairs or S4 coding: frame bit
// i is user bit (SOF frame x row bits + RBF-to-SOF map entry i), through the
// rev32 map when the frames are advanced S4's.
inline std::vector<BYTE> expected_frame(const std::vector<BYTE>& image, const SECTOR_KIND& k,
                                        DWORD a, bool rev32 = false) {
  const std::vector<DWORD>& map = rev32 ? k.rbf_to_sof_rev32 : k.rbf_to_sof;
  std::vector<BYTE> frame(k.bits / 8, 0);
  const uint64_t base = static_cast<uint64_t>(k.bs_to_sof.at(a)) * k.bits;
  for (DWORD i = 0; i < k.bits; ++i) {
    if (bit_at(image, base + map.at(i))) set_bit_at(frame, i, true);
  }
  return frame;
}

// ERAM frame a without headers: the block of row group a / C and column
// block a % C (C column blocks), its rows from the top row down, the spare
// rows below the data rows; each row is its cols_per_block bits as they lie
// in the image.
inline std::vector<BYTE> expected_eram_frame(const std::vector<BYTE>& image, const ERAM_KIND& k,
                                             DWORD a) {
  const DWORD rg = a / k.columns(), cb = a % k.columns();
  std::vector<BYTE> frame(uint64_t{k.rows_per_block} * k.cols_per_block / 8, 0);
  for (DWORD i = 0; i < k.rows_per_block; ++i) {
    const uint64_t row = k.spare_rows + uint64_t{rg + 1} * k.rows_per_block - 1 - i;
    for (DWORD c = 0; c < k.cols_per_block; ++c) {
      if (bit_at(image, row * k.cols + uint64_t{cb} * k.cols_per_block + c))
        set_bit_at(frame, uint64_t{i} * k.cols_per_block + c, true);
    }
  }
  return frame;
}

// The embedded-RAM image whose frames (without headers) are `frames`; the
// spare rows stay zero.
inline std::vector<BYTE> eram_image_of(const std::vector<std::vector<BYTE>>& frames,
                                       const ERAM_KIND& k) {
  std::vector<BYTE> image(k.image_bytes(), 0);
  for (DWORD a = 0; a < frames.size(); ++a) {
    const DWORD rg = a / k.columns(), cb = a % k.columns();
    for (DWORD i = 0; i < k.rows_per_block; ++i) {
      const uint64_t row = k.spare_rows + uint64_t{rg + 1} * k.rows_per_block - 1 - i;
      for (DWORD c = 0; c < k.cols_per_block; ++c) {
        if (bit_at(frames[a], uint64_t{i} * k.cols_per_block + c))
          set_bit_at(image, row * k.cols + uint64_t{cb} * k.cols_per_block + c, true);
      }
    }
  }
  return image;
}

// ---------------------------------------------------------------------------
// The manifest, parsed with protobuf's JSON reader
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// The hash chain as a verifier reads it: only the manifest and bitstream.bin
// ---------------------------------------------------------------------------

// Checks the chain the manifest describes against bitstream.bin: the hash
// blocks stand where "hash_blocks" says (and no other block is one); each
// holds the digests of the blocks its "covers" lists (the blocks after it up
// to and including the next hash block), recomputed with OpenSSL, and the
// routing codes of the blocks its "routed" range names, the ranges together
// running through every block after the first hash block. Returns the number
// of hash blocks.
inline size_t verify_chain(const Struct& manifest, const std::string& out, bool sha384) {
  const Struct& bs = obj(manifest, "bitstream");
  EXPECT_EQ(str(bs, "digest"), sha384 ? "sha384" : "sha256");
  const size_t h = sha384 ? 48 : 32;
  EXPECT_EQ(num(bs, "digest_size"), h);
  const DWORD block = static_cast<DWORD>(num(bs, "block_size"));
  EXPECT_EQ(block, 4096u);
  const std::vector<BYTE> bits = read_bytes(out + "/" + str(bs, "file"));
  EXPECT_EQ(bits.size(), num(bs, "size"));

  struct ENTRY {
    size_t offset, size;
    DWORD routing;
    const Struct* json;
  };
  std::vector<ENTRY> entries;
  size_t offset = 0;
  for (const Value& v : list(bs, "entries").values()) {
    const Struct& e = v.struct_value();
    EXPECT_EQ(num(e, "index"), entries.size());
    EXPECT_EQ(num(e, "offset"), offset);
    EXPECT_TRUE(at(e, "hashed").bool_value());
    entries.push_back({offset, num(e, "size"), static_cast<DWORD>(num(e, "routing")), &e});
    EXPECT_EQ(entries.back().size, block);  // pages fill whole blocks, merges are padded
    offset += entries.back().size;
  }
  EXPECT_EQ(offset, bits.size());

  std::vector<size_t> chain;
  for (const Value& v : list(bs, "hash_blocks").values()) {
    chain.push_back(static_cast<size_t>(v.number_value()));
  }
  if (chain.empty() || chain.back() >= entries.size()) {
    ADD_FAILURE() << "no hash block within the stream";
    return 0;
  }
  EXPECT_EQ(chain[0], 0u) << "the chain starts the stream";
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool listed = std::find(chain.begin(), chain.end(), i) != chain.end();
    EXPECT_EQ(entries[i].routing == 2, listed) << "entry " << i;
  }

  size_t next_routed = chain[0] + 1;
  for (size_t c = 0; c < chain.size(); ++c) {
    const size_t p = chain[c];
    SCOPED_TRACE("hash block " + std::to_string(p));
    const Struct& e = *entries[p].json;
    EXPECT_EQ(str(e, "holds"), "hash block");
    const std::vector<BYTE> hb(bits.begin() + entries[p].offset,
                               bits.begin() + entries[p].offset + entries[p].size);
    EXPECT_EQ(le32(hb, 0), 1u);
    const DWORD size = le32(hb, 4), d = le32(hb, 8), r = le32(hb, 12);
    EXPECT_EQ(d, num(e, "digests"));
    EXPECT_EQ(r, num(e, "routes"));
    EXPECT_EQ(size, 16 + d * h + (r + 15) / 16 * 4);
    if (size > hb.size()) {
      ADD_FAILURE() << "action past its block";
      return chain.size();
    }
    EXPECT_TRUE(std::all_of(hb.begin() + size, hb.end(), [](BYTE b) { return b == 0; }));

    // The blocks after it up to and including the next hash block.
    std::vector<size_t> want_covers;
    const size_t end = c + 1 < chain.size() ? chain[c + 1] + 1 : entries.size();
    for (size_t k = p + 1; k < end; ++k) want_covers.push_back(k);
    std::vector<size_t> covers;
    for (const Value& v : list(e, "covers").values()) {
      covers.push_back(static_cast<size_t>(v.number_value()));
    }
    EXPECT_EQ(covers, want_covers);
    EXPECT_EQ(covers.size(), d);
    for (size_t k = 0; k < covers.size() && k < d; ++k) {
      const std::vector<BYTE> want = digest(bits.data() + entries[covers[k]].offset, block, sha384);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), hb.begin() + 16 + k * h))
          << "digest of entry " << covers[k];
    }

    std::vector<size_t> routed;
    for (const Value& v : list(e, "routed").values()) {
      routed.push_back(static_cast<size_t>(v.number_value()));
    }
    if (r == 0) {
      EXPECT_TRUE(routed.empty());
      continue;
    }
    if (routed.size() != 2 || routed[1] >= entries.size()) {
      ADD_FAILURE() << "routed is not a range of the stream's blocks";
      return chain.size();
    }
    EXPECT_EQ(routed[0], next_routed);
    EXPECT_EQ(routed[1] - routed[0] + 1, r);
    for (size_t k = routed[0]; k <= routed[1]; ++k) {
      const size_t i = k - routed[0];
      EXPECT_EQ((hb[16 + d * h + i / 4] >> (2 * (i % 4))) & 3u, entries[k].routing)
          << "routing code of entry " << k;
    }
    next_routed = routed[1] + 1;
  }
  EXPECT_EQ(next_routed, entries.size()) << "every block after the first hash block is routed";
  return chain.size();
}

// Checks that every host piece the manifest names lies in bitstream.bin where
// the manifest says, with the bytes of the output file it came from, and that
// each such file went in whole; returns the bytes placed per file.
inline std::map<std::string, uint64_t> verify_pieces(const Struct& manifest,
                                                     const std::string& out) {
  const Struct& bs = obj(manifest, "bitstream");
  const std::vector<BYTE> bits = read_bytes(out + "/" + str(bs, "file"));
  std::map<std::string, uint64_t> per_file;
  for (const Value& v : list(bs, "entries").values()) {
    const Struct& e = v.struct_value();
    if (at(e, "holds").has_string_value()) continue;  // a hash block
    for (const Value& pv : list(e, "holds").values()) {
      const Struct& p = pv.struct_value();
      const std::vector<BYTE> source = read_bytes(out + "/" + str(p, "file"));
      const size_t size = num(p, "size"), from = num(p, "file_offset");
      const size_t to = num(e, "offset") + num(p, "offset");
      if (from + size > source.size() || to + size > bits.size()) {
        ADD_FAILURE() << str(p, "kind") << " of " << str(p, "file") << " lies past its file";
        continue;
      }
      EXPECT_TRUE(
          std::equal(source.begin() + from, source.begin() + from + size, bits.begin() + to))
          << str(p, "kind") << " of " << str(p, "file");
      per_file[str(p, "file")] += size;
    }
  }
  for (const auto& [path, bytes] : per_file)
    EXPECT_EQ(bytes, read_bytes(out + "/" + path).size()) << path;
  return per_file;
}

}  // namespace e2e
