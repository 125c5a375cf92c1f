// End to end on the KQ and legacy samples: the tavex program runs each into
// config.bin, which is parsed back block by block and frame by frame against
// models of the two flows written from the device data: a de-interleaver for
// the KQ lanes, zlib's CRC-32 for the KQ user-data check, an MSB-first CRC-32
// over slices for the legacy EDCRC and the reference CRC-16 for the trailers.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_e2e_support.h"
#include "npcf.h"
#include "older_blocks_e2e.h"
#include "older_sample_fixture.h"
#include "tavex.h"
#include "test_support.h"

namespace {

using namespace e2e;

const std::string kKqDir = tavex_test::source_path("data/ddb/kq_fake");
const std::string kKqDevice = kKqDir + "/kq_fake";
const std::string kLgDir = tavex_test::source_path("data/ddb/legacy_fake");
const std::string kLgDevice = kLgDir + "/legacy_fake";

constexpr DWORD kFlash = 0x80000000u;
constexpr DWORD kExtraFill = 0x40000000u;
constexpr DWORD kPhantom = 0x20000000u;

std::unique_ptr<NPCF_INFO> load_family(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find("family_npcf") != std::string::npos) return load_ddb(e.path().string());
  }
  ADD_FAILURE() << "no family in " << dir;
  return nullptr;
}

// A pseudo-random bit source of the test's own.
struct BITS {
  uint32_t state;
  bool next(unsigned percent) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % 100 < percent;
  }
};

// config.bin walked through the family's blocks; `frames` reads the CRAM
// block, `others` knows the blocks beside it.
void walk_config(const NPCF_INFO& family, const std::string& device,
                 const std::vector<BYTE>& config, const std::function<void(CONFIG_READER&)>& frames,
                 const OLDER_EXPECT& others = OLDER_EXPECT()) {
  const auto d = load_ddb(device);
  walk_older_config(family, *d->get_device_info(), config, others, frames);
}

// The bt_size() the module gives for the device and image, in this process.
uint64_t module_size(const std::string& dir, const std::string& device, std::vector<BYTE> image,
                     DWORD image_bits, bool skip) {
  auto gen = std::unique_ptr<TAVEX_IGEN>(tavex_get_factory()->create_generator());
  std::string family;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().stem().string();
    if (name.find("family_npcf") != std::string::npos) family = dir + "/" + name;
  }
  gen->set_family_pcf(family);
  gen->set_device_pcf(device);
  gen->get_mgr_param()->cram_skip_eram_frame = skip ? 1 : 0;
  EXPECT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
  gen->get_block("CRAM", false)->set_data(TAVEX_BLOCK_DATA_CRAM, image.data(), image_bits, nullptr);
  older_sample::DATA others;  // of fixed sizes: their bits leave the size alone
  others.feed(*gen);
  EXPECT_TRUE(gen->do_all_blocks());
  return gen->bt_size();
}

// ---------------------------------------------------------------------------
// KQ
// ---------------------------------------------------------------------------

struct KQ_SAMPLE {
  std::unique_ptr<NPCF_INFO> family;
  DWORD frames = 0, bits = 0, bs_bits = 0;
  std::vector<DWORD> lanes, bs_to_sof, sof_to_rbf;
  std::vector<DWORD> info, real;
  std::vector<std::vector<bool>> maps;  // per row, the SOF bits that carry data

  // SOF bit l of row r: the frames read the image column by column.
  uint64_t image_bit(DWORD r, DWORD l) const { return r + uint64_t{frames} * l; }
};

KQ_SAMPLE load_kq() {
  KQ_SAMPLE s;
  s.family = load_family(kKqDir);
  const auto device = load_ddb(kKqDevice);
  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  s.frames = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT).at(0);
  s.bits = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_BIT_COUNT).at(0);
  s.lanes = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_DRAS);
  s.bs_to_sof = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP);
  s.sof_to_rbf = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_SOF_TO_RBF_MAP);
  s.bs_bits = static_cast<DWORD>(arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP).size());
  const std::vector<DWORD> rows = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_PHANTOMLESS_MAP);
  const DWORD width = 16 + (s.bits + 7) / 8;
  for (DWORD r = 0; r < s.frames; ++r) {
    const DWORD* row = rows.data() + uint64_t{r} * width;
    s.info.push_back(row[0] | row[1] << 8 | row[2] << 16 | row[3] << 24);
    s.real.push_back(row[4] | row[5] << 8 | row[6] << 16 | row[7] << 24);
    std::vector<bool> map(s.bits);
    for (DWORD l = 0; l < s.bits; ++l) map[l] = ((row[16 + l / 8] >> (l % 8)) & 1) != 0;
    s.maps.push_back(map);
  }
  return s;
}

// An image of the test's own: a third of each row's data bits set.
std::vector<BYTE> kq_image(const KQ_SAMPLE& s) {
  std::vector<BYTE> image((uint64_t{s.frames} * s.bits + 7) / 8, 0);
  BITS bits{0x1357u};
  for (DWORD r = 0; r < s.frames; ++r) {
    for (DWORD l = 0; l < s.bits; ++l)
      if (s.maps[r][l] && bits.next(33)) set_bit_at(image, s.image_bit(r, l), true);
  }
  return image;
}

// The data bits of a core, read back lane by lane, each lane from its top
// position down: in SOF order, the row's data bits.
std::vector<bool> deinterleave(const std::vector<BYTE>& core, DWORD lanes, DWORD zero_words,
                               DWORD real) {
  const DWORD data_words = (real + 31) / 32;
  const DWORD per_lane = (real + lanes - 1) / lanes;
  const DWORD positions = (data_words * 32 + lanes - 1) / lanes;
  const DWORD long_lanes = real - lanes * (per_lane - 1);
  std::vector<bool> bits;
  for (DWORD lane = 0; lane < lanes; ++lane) {
    const DWORD n = lane < long_lanes ? per_lane : per_lane - 1;
    for (DWORD k = 0; k < n; ++k)
      bits.push_back(bit_at(core, uint64_t{zero_words} * 32 + lanes * (positions - 1 - k) + lane));
  }
  return bits;
}

// The CRAM frames of config.bin: per bitstream frame (phantom rows left out
// when skipped) the length header, the core, which de-interleaves to the
// image's bits when the image is known, the trailer's CRC-16 and the tail.
void expect_kq_frames(const KQ_SAMPLE& s, CONFIG_READER& r, const std::vector<BYTE>* image,
                      bool skip) {
  const bool first_flash = (s.info[s.bs_to_sof[0]] & kFlash) != 0;
  DWORD built = 0;
  for (DWORD a = 0; a < s.frames; ++a) {
    const DWORD row = s.bs_to_sof[a];
    if (skip && (s.info[row] & kPhantom) != 0) continue;
    SCOPED_TRACE(row);
    ++built;
    const bool flash = (s.info[row] & kFlash) != 0;
    const DWORD lanes = flash ? s.lanes[0] : s.lanes[1];
    const DWORD least = lanes == 8 ? 6 : 11;  // the sample's lane counts
    const DWORD data_words = (s.real[row] + 31) / 32;
    const DWORD words = std::max(data_words, least);
    const std::vector<BYTE> header = r.take(4);
    EXPECT_EQ(le32(header, 0), (words + 1) << 24 | (s.info[row] & 0x7F) << 16);
    const std::vector<BYTE> core = r.take(4 * words);
    if (image != nullptr) {
      std::vector<bool> want;
      for (DWORD l = 0; l < s.bits; ++l)
        if (s.maps[row][l]) want.push_back(bit_at(*image, s.image_bit(row, l)));
      EXPECT_EQ(deinterleave(core, lanes, words - data_words, s.real[row]), want);
      size_t ones = 0;
      for (BYTE b : core) ones += static_cast<size_t>(__builtin_popcount(b));
      EXPECT_EQ(ones, static_cast<size_t>(std::count(want.begin(), want.end(), true)));
    }
    std::vector<BYTE> covered = header;
    covered.insert(covered.end(), core.begin(), core.end());
    covered.insert(covered.end(), {0, 0});
    EXPECT_EQ(le32(r.take(4), 0), DWORD{tavex_test::modbus_crc(covered)} << 16);
    if ((s.info[row] & kExtraFill) != 0 && flash == first_flash) {
      EXPECT_EQ(r.take(64), std::vector<BYTE>(64, 0xFF));
    }
  }
  EXPECT_EQ(built, skip ? 42u : 48u);
}

// The user-data CRC as zlib computes it: bitstream frame i contributes SOF
// frame i's bits at their bitstream positions, or zeros when the row the
// frame map names there is a phantom one; no final XOR, so complemented.
DWORD kq_user_crc(const KQ_SAMPLE& s, const std::vector<BYTE>& image) {
  const DWORD bytes = s.bs_bits / 8;
  std::vector<BYTE> arrays(uint64_t{s.frames} * bytes, 0);
  for (DWORD f = 0; f < s.frames; ++f) {
    if ((s.info[s.bs_to_sof[f]] & kPhantom) != 0) continue;
    for (DWORD b = 0; b < s.bits; ++b) {
      // In-frame sequence: image bit f + frames x b is SOF frame f's bit b.
      if (s.sof_to_rbf[b] >= 0xFFFFFFFDu || !bit_at(image, s.image_bit(f, b))) continue;
      set_bit_at(arrays, uint64_t{f} * s.bs_bits + s.sof_to_rbf[b], true);
    }
  }
  return ~static_cast<DWORD>(crc32(0, arrays.data(), static_cast<uInt>(arrays.size())));
}

TEST(HostOlderKq, ConfigImageParsesBackToTheImage) {
  const std::string dir = tavex_test::scratch_dir();
  const KQ_SAMPLE s = load_kq();
  const std::vector<BYTE> image = kq_image(s);
  write_bytes(dir + "/data/CRAM.bin", image);
  const RUN r =
      run_tavex(dir, {"--device", kKqDevice, "--data", dir + "/data", "--out", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("device BRM1"), std::string::npos) << r.out;
  const std::vector<BYTE> config = read_bytes(dir + "/out/config.bin");
  walk_config(*s.family, kKqDevice, config,
              [&](CONFIG_READER& reader) { expect_kq_frames(s, reader, &image, false); });
  EXPECT_EQ(config.size(), module_size(kKqDir, kKqDevice, image, s.frames * s.bits, false));

  const Struct m = parse_json(dir + "/out/manifest.json");
  EXPECT_FALSE(at(m, "skip_eram_frames").bool_value());
  const Struct& cram = list(m, "cram_images").values(0).struct_value();
  EXPECT_EQ(str(cram, "flow"), "KQ");
  EXPECT_EQ(num(cram, "frames"), 48u);
  EXPECT_EQ(num(obj(m, "results"), "user_data_crc"), kq_user_crc(s, image));
}

// Synthetic images keep to the rows' bit maps (else the run would stop);
// skipping leaves out the phantom rows' frames and nothing else.
TEST(HostOlderKq, SkipEramFramesLeavesOutThePhantomRowsFrames) {
  const std::string dir = tavex_test::scratch_dir();
  const KQ_SAMPLE s = load_kq();
  const RUN all = run_tavex(dir, {"--device", kKqDevice, "--seed", "5", "--out", dir + "/all"});
  ASSERT_EQ(all.status, 0) << all.err;
  const RUN skip = run_tavex(
      dir, {"--device", kKqDevice, "--seed", "5", "--skip-eram-frames", "--out", dir + "/skip"});
  ASSERT_EQ(skip.status, 0) << skip.err;
  const std::vector<BYTE> all_config = read_bytes(dir + "/all/config.bin");
  const std::vector<BYTE> skip_config = read_bytes(dir + "/skip/config.bin");
  walk_config(*s.family, kKqDevice, all_config,
              [&](CONFIG_READER& r) { expect_kq_frames(s, r, nullptr, false); });
  walk_config(*s.family, kKqDevice, skip_config,
              [&](CONFIG_READER& r) { expect_kq_frames(s, r, nullptr, true); });
  const Struct m = parse_json(dir + "/skip/manifest.json");
  EXPECT_TRUE(at(m, "skip_eram_frames").bool_value());
  EXPECT_EQ(num(list(m, "cram_images").values(0).struct_value(), "frames"), 42u);
  // The same frames, but for the phantom rows'; the user-data CRC is over
  // all frames either way.
  const Struct all_m = parse_json(dir + "/all/manifest.json");
  EXPECT_EQ(num(obj(m, "results"), "user_data_crc"), num(obj(all_m, "results"), "user_data_crc"));
  std::vector<BYTE> kept;
  CONFIG_READER reader(all_config);
  for (const NPCF_BLOCK_INFO* b : *s.family->get_family_info()->get_block_list()) {
    if (b->is_static()) {
      const std::vector<BYTE> block = take_settings_block(reader, *b);
      kept.insert(kept.end(), block.begin(), block.end());
      if (b->has_crc()) {
        kept.insert(kept.end(), all_config.begin() + static_cast<long>(reader.at) - 4,
                    all_config.begin() + static_cast<long>(reader.at));
      }
      continue;
    }
    for (DWORD a = 0; a < s.frames; ++a) {
      const size_t start = reader.at;
      const DWORD words = le32(reader.take(4), 0) >> 24;
      reader.take(4 * words);
      const DWORD row = s.bs_to_sof[a];
      const bool first_flash = (s.info[s.bs_to_sof[0]] & kFlash) != 0;
      if ((s.info[row] & kExtraFill) != 0 && ((s.info[row] & kFlash) != 0) == first_flash)
        reader.take(64);
      if ((s.info[row] & kPhantom) == 0) {
        kept.insert(kept.end(), all_config.begin() + static_cast<long>(start),
                    all_config.begin() + static_cast<long>(reader.at));
      }
    }
  }
  EXPECT_TRUE(kept == skip_config);
}

// ---------------------------------------------------------------------------
// Legacy
// ---------------------------------------------------------------------------

struct S4_SOURCE {
  DWORD frame, bit;
  bool flag;
  BYTE value;
};

struct LG_SAMPLE {
  std::unique_ptr<NPCF_INFO> family;
  DWORD frames = 0, bits = 0, p31 = 0, p32 = 0, bs_bits = 0, bs_s4_bits = 0;
  std::vector<DWORD> dras, bs_to_sof, sof_to_rbf, s4_map, mram, lutram_info;
  std::vector<DWORD> lutram_cols, lutram_rows;
  DWORD flip = 0, blocks = 0, block_bits = 0, gap = 0, col_offset = 0, row_offset = 0;
  std::map<DWORD, std::map<DWORD, std::vector<S4_SOURCE>>> s4;  // SOF frame -> S4 bit -> sources
  std::map<DWORD, DWORD> opcodes;                               // instruction type -> opcode

  bool user(const std::vector<BYTE>& image, DWORD f, DWORD b) const {
    return bit_at(image, uint64_t{f} * bits + b);
  }
};

LG_SAMPLE load_legacy() {
  LG_SAMPLE s;
  s.family = load_family(kLgDir);
  const auto device = load_ddb(kLgDevice);
  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  auto p = [&](DWORD type) { return param(d, NPCF_BLOCK_CRAM, type).at(0); };
  s.frames = p(NPCF_PARAMETER_CRAM_FRAME_COUNT);
  s.bits = p(NPCF_PARAMETER_CRAM_BIT_COUNT);
  s.p31 = p(NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS);
  s.p32 = p(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE);
  s.flip = p(NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP);
  s.blocks = p(NPCF_PARAMETER_LUTRAM_BLOCK_COUNT);
  s.block_bits = p(NPCF_PARAMETER_LUTRAM_BLOCK_BITS);
  s.gap = p(NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET);
  s.col_offset = p(NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET);
  s.row_offset = p(NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET);
  s.dras = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_DRAS);
  s.bs_to_sof = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP);
  s.sof_to_rbf = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_SOF_TO_RBF_MAP);
  s.bs_bits = static_cast<DWORD>(arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP).size());
  s.s4_map = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP);
  s.bs_s4_bits =
      static_cast<DWORD>(arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP).size());
  s.mram = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_MRAM_INFO);
  s.lutram_info = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_LUTRAM_INFO);
  d.get_simplified_lutram(s.lutram_cols, s.lutram_rows);
  const std::vector<S4_SII*>* list = d.get_s4_s2_list(1);
  for (DWORD f = 0; list != nullptr && f < list->size(); ++f) {
    if ((*list)[f] == nullptr) continue;
    for (const S4_SII_BIT* b : *(*list)[f]->get_data_list()->front()) {
      DWORD number = 0;
      const std::vector<S4_SI*>* sources = b->get_data(number);
      std::vector<S4_SOURCE>& out = s.s4[f][number];
      for (const S4_SI* src : *sources) {
        S4_SOURCE x{};
        x.value = src->get_data(x.frame, x.bit, x.flag);
        out.push_back(x);
      }
    }
  }
  for (const NPCF_BLOCK_INFO* b : *s.family->get_family_info()->get_block_list()) {
    if (b->get_instr_list() == nullptr) continue;
    for (const NPCF_INSTRUCTION* in : *b->get_instr_list())
      s.opcodes[in->get_type()] = in->get_opcode();
  }
  return s;
}

// The reference: an MSB-first CRC-32 with the EDCRC polynomial, bit by bit,
// from 1, no final XOR.
DWORD msb_crc(const std::vector<bool>& bits) {
  DWORD crc = 1;
  for (bool b : bits) crc = (crc << 1) ^ ((b != ((crc >> 31) != 0)) ? 0xF4ACFB13u : 0);
  return crc;
}

// The EDCRC of SOF frame f: its bits, LUTRAM bits cleared when it is a
// LUTRAM frame, cut into one slice per DRA from the last down, each behind
// as many zero bits as its DRA.
DWORD lg_edcrc(const LG_SAMPLE& s, const std::vector<BYTE>& image, DWORD f) {
  std::vector<bool> frame(s.bits);
  for (DWORD b = 0; b < s.bits; ++b) frame[b] = s.user(image, f, b);
  if (s.lutram_info[f] != 255) {
    const DWORD enable_frame = s.lutram_cols.at(s.lutram_info[f]) + s.col_offset;
    for (DWORD row : s.lutram_rows) {
      const bool enable = s.user(image, enable_frame, s.row_offset + row);
      DWORD c = row;
      for (DWORD k = 0; k < s.blocks; ++k) {
        for (DWORD j = 0; j < s.block_bits; ++j, ++c)
          if (enable || (s.flip != 0 && (j % 4 == 1 || j % 4 == 2))) frame.at(c) = false;
        c += s.gap;
      }
    }
  }
  std::vector<bool> input;
  DWORD offset = s.p31;
  for (size_t k = s.dras.size(); k-- > 0;) {
    input.insert(input.end(), s.dras[k], false);
    input.insert(input.end(), frame.begin() + offset, frame.begin() + offset + s.p32 - s.dras[k]);
    offset += s.p32 - s.dras[k];
  }
  EXPECT_EQ(offset, s.bits);
  return msb_crc(input);
}

// The S4 core of SOF frame f: per bit pair after P31 a 4-bit code at four S4
// map positions; a pair with one bit set whose bit is an S4 bit of the
// frame takes the code of its first set source item. `refined` counts those.
std::vector<BYTE> lg_s4_core(const LG_SAMPLE& s, const std::vector<BYTE>& image, DWORD f,
                             DWORD* refined) {
  std::vector<BYTE> core(s.bs_s4_bits / 8, 0);
  const std::map<DWORD, std::vector<S4_SOURCE>>& s4_bits = s.s4.at(f);
  DWORD j = s.p31;
  for (DWORD o = s.p31; o < s.bits; o += 2, j += 4) {
    const bool first = s.user(image, f, o);
    const bool second = o + 1 < s.bits && s.user(image, f, o + 1);
    DWORD code = (first ? 8 : 0) + (second ? 4 : 0);
    if (first != second) {
      const auto it = s4_bits.find(first ? o : o + 1);
      if (it != s4_bits.end()) {
        for (const S4_SOURCE& src : it->second) {
          if (!s.user(image, src.frame, src.bit)) continue;
          code = 1 + 2 * (src.flag ? 1 : 0) + 4 * (src.value & 3u);
          ++*refined;
          break;
        }
      }
    }
    for (DWORD k = 0; k < 4; ++k)
      if ((code >> k) & 1) set_bit_at(core, s.s4_map.at(j + k), true);
  }
  return core;
}

// The CRAM frames of config.bin: opcode, core, EDCRC word and trailer, each
// against the model when the image is known. Returns the refined S4 codes.
DWORD expect_lg_frames(const LG_SAMPLE& s, CONFIG_READER& r, const std::vector<BYTE>* image) {
  DWORD refined = 0;
  const DWORD count = static_cast<DWORD>(s.bs_to_sof.size());
  for (DWORD i = 0; i < count; ++i) {
    const DWORD f = s.bs_to_sof[i];
    SCOPED_TRACE(f);
    const bool s4 = s.s4.count(f) != 0;
    const bool mram = ((s.mram[f / 8] >> (f % 8)) & 1) != 0;
    const DWORD place = i == 0           ? NPCF_INSTRUCTION_FIRST_FRAME
                        : i == count - 1 ? NPCF_INSTRUCTION_LAST_FRAME
                                         : NPCF_INSTRUCTION_DEFAULT_FRAME;
    const std::vector<BYTE> header = r.take(4);
    EXPECT_EQ(le32(header, 0), s.opcodes.at(place + (s4 ? 3 : 0)));
    const std::vector<BYTE> core = r.take((s4 ? s.bs_s4_bits : s.bs_bits) / 8);
    const std::vector<BYTE> edcrc = r.take(4);
    if (image != nullptr) {
      std::vector<BYTE> want;
      if (s4) {
        want = lg_s4_core(s, *image, f, &refined);
      } else {
        want.assign(s.bs_bits / 8, 0);
        for (DWORD b = 0; b < s.bits; ++b)
          if (s.sof_to_rbf[b] != 0xFFFFFFFEu && s.user(*image, f, b))
            set_bit_at(want, s.sof_to_rbf[b], true);
      }
      EXPECT_EQ(core, want);
      EXPECT_EQ(le32(edcrc, 0), s4 || mram ? 0u : lg_edcrc(s, *image, f));
    } else if (s4 || mram) {
      EXPECT_EQ(le32(edcrc, 0), 0u);
    }
    std::vector<BYTE> covered = header;
    covered.insert(covered.end(), core.begin(), core.end());
    covered.insert(covered.end(), edcrc.begin(), edcrc.end());
    covered.insert(covered.end(), {0, 0});
    EXPECT_EQ(le32(r.take(4), 0), DWORD{tavex_test::modbus_crc(covered)} << 16);
  }
  return refined;
}

// An image of the test's own: a third of the bits set, and S4 frame 5's first
// pair after P31 (bits 8 and 9) left with bit 9 alone, whose second source
// item is set.
std::vector<BYTE> lg_image(const LG_SAMPLE& s) {
  std::vector<BYTE> image((uint64_t{s.frames} * s.bits + 7) / 8, 0);
  BITS bits{0x2468u};
  for (uint64_t n = 0; n < uint64_t{s.frames} * s.bits; ++n)
    if (bits.next(33)) set_bit_at(image, n, true);
  const std::vector<S4_SOURCE>& sources = s.s4.at(5).at(9);
  set_bit_at(image, uint64_t{5} * s.bits + 8, false);
  set_bit_at(image, uint64_t{5} * s.bits + 9, true);
  set_bit_at(image, uint64_t{sources[0].frame} * s.bits + sources[0].bit, false);
  set_bit_at(image, uint64_t{sources[1].frame} * s.bits + sources[1].bit, true);
  return image;
}

// The IOCSR block, worked out from the sample's description: a CRAM frame's
// 16 words less 3 in the core, 3 frames, a lead of 3 (one to even the
// largest segment of 55 bits, two of one more lead word).
OLDER_EXPECT lg_others(const std::vector<BYTE>* csr) {
  OLDER_EXPECT x;
  x.iocsr_core_words = 13;
  x.iocsr_frames = 3;
  x.iocsr_lead = 3;
  x.csr = csr;
  return x;
}

TEST(HostOlderLegacy, ConfigImageParsesBackToTheImage) {
  const std::string dir = tavex_test::scratch_dir();
  const LG_SAMPLE s = load_legacy();
  const std::vector<BYTE> image = lg_image(s);
  write_bytes(dir + "/data/CRAM.bin", image);
  // 16 segments of 760 bits in all.
  std::vector<BYTE> csr(95);
  BITS bits{0x3579u};
  for (uint64_t n = 0; n < 760; ++n) set_bit_at(csr, n, bits.next(50));
  write_bytes(dir + "/data/IOCSR.bin", csr);
  const RUN r =
      run_tavex(dir, {"--device", kLgDevice, "--data", dir + "/data", "--out", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("device CND1"), std::string::npos) << r.out;
  const std::vector<BYTE> config = read_bytes(dir + "/out/config.bin");
  DWORD refined = 0;
  walk_config(
      *s.family, kLgDevice, config,
      [&](CONFIG_READER& reader) { refined = expect_lg_frames(s, reader, &image); },
      lg_others(&csr));
  EXPECT_GE(refined, 1u) << "an S4 code refined from its source items";
  EXPECT_EQ(config.size(), module_size(kLgDir, kLgDevice, image, s.frames * s.bits, false));
  const Struct m = parse_json(dir + "/out/manifest.json");
  EXPECT_EQ(str(list(m, "cram_images").values(0).struct_value(), "flow"), "legacy");
  EXPECT_EQ(obj(m, "results").fields().count("user_data_crc"), 0u);

  // Synthetic images take any bits: the frames parse back all the same.
  const RUN synth = run_tavex(dir, {"--device", kLgDevice, "--out", dir + "/synth"});
  ASSERT_EQ(synth.status, 0) << synth.err;
  walk_config(
      *s.family, kLgDevice, read_bytes(dir + "/synth/config.bin"),
      [&](CONFIG_READER& reader) { expect_lg_frames(s, reader, nullptr); }, lg_others(nullptr));
}

// ---------------------------------------------------------------------------
// JX: traced bits and LUTRAM lines
// ---------------------------------------------------------------------------

const std::string kJxDir = tavex_test::source_path("data/ddb/jx_fake");
// The sample's JX CRAM: 104 SOF frames of 320 bits in two LUTRAM rows of 52
// address lines; data lines at bits 16, 48, 96 and 200, each flagged active
// in a row by the bit after it (+16) in the row's address line 50.
constexpr DWORD kJxFrames = 104, kJxBits = 320, kJxLinesPerRow = 52;

// An empty JX CRAM image with data line `start`'s flag set in LUTRAM row `row`.
std::vector<BYTE> jx_flagged_image(DWORD row, DWORD start) {
  std::vector<BYTE> image((kJxFrames * kJxBits + 7) / 8, 0);
  set_bit_at(image, uint64_t{row * kJxLinesPerRow + 50} * kJxBits + start + 16, true);
  return image;
}

// The IOCSR block's CSR and MCU bits beside a JX image under `dir`/data.
void write_jx_others(const std::string& dir) {
  write_bytes(dir + "/data/IOCSR.bin", e2e::test_bytes(180, 31));
  write_bytes(dir + "/data/MCU.bin", e2e::test_bytes(32, 32));
}

// The (SOF frame, bit) pairs the manifest reports flipped.
std::set<std::pair<DWORD, DWORD>> reported_pairs(const Struct& manifest) {
  std::set<std::pair<DWORD, DWORD>> pairs;
  for (const Value& v : list(obj(manifest, "results"), "remap_sof_bits").values()) {
    const ListValue& entry = v.list_value();
    for (int k = 1; k < entry.values_size(); ++k) {
      pairs.insert({static_cast<DWORD>(entry.values(0).number_value()),
                    static_cast<DWORD>(entry.values(k).number_value())});
    }
  }
  return pairs;
}

// The module leaves a traced bit on an active LUTRAM line unflipped and
// unreported; the program refuses it with its line rather than end well
// with the pair missing. Bits elsewhere, and on a line its row leaves
// inactive, are flipped and reported.
TEST(HostOlderJx, TracedBitOnAnActiveLutramLineIsRefusedWithItsLine) {
  struct CASE {
    const char* what;
    const char* trace;
    std::vector<std::string> message;  // empty: the run succeeds
  };
  const CASE cases[] = {
      {"on data line 0, active in row 0",
       "5 10\n# frame bit\n5 20\n",
       {"trace.txt:3: frame 5 bit 20 lies on LUTRAM data line 0 (bits 16 to 31), which ",
        "data/CRAM.bin marks active in LUTRAM row 0 (frame 50 bit 32 is set)",
        "cannot be flipped"}},
      {"the same line in row 1, where it is inactive, and line 1 in row 0",
       "80 20\n5 50\n7 300\n",
       {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tavex_test::scratch_dir() + "/" + std::to_string(&c - cases);
    write_bytes(dir + "/data/CRAM.bin", jx_flagged_image(0, 16));
    write_jx_others(dir);
    write_text(dir + "/trace.txt", c.trace);
    const RUN r = run_tavex(dir, {"--device", kJxDir + "/jx_fake", "--data", dir + "/data",
                                  "--trace", dir + "/trace.txt", "--out", dir + "/out"});
    if (!c.message.empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      for (const std::string& part : c.message)
        EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
      expect_nothing_left(dir, dir + "/out");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reported_pairs(parse_json(dir + "/out/manifest.json")),
              (std::set<std::pair<DWORD, DWORD>>{{80, 20}, {5, 50}, {7, 300}}));
  }
}

// A synthetic image keeps the lines of the traced bits inactive, so every
// pair on a data line of either row is flipped and reported, whatever the seed.
TEST(HostOlderJx, SyntheticImagesLetEveryTracedLutramBitBeFlipped) {
  const std::string dir = tavex_test::scratch_dir();
  std::string trace;
  std::set<std::pair<DWORD, DWORD>> pairs;
  for (DWORD row = 0; row < 2; ++row) {
    for (DWORD start : {16u, 48u, 96u, 200u}) {
      const DWORD frame = row * kJxLinesPerRow + 3, bit = start + 5;
      trace += std::to_string(frame) + " " + std::to_string(bit) + "\n";
      pairs.insert({frame, bit});
    }
  }
  write_text(dir + "/trace.txt", trace);
  // Seeds whose images, left alone, flag a traced bit's line: line 0 of
  // row 0 (50), line 1 of row 0 (69), line 1 of row 1 (362); and one that does not.
  for (const char* seed : {"1", "50", "69", "362"}) {
    SCOPED_TRACE(seed);
    const RUN r = run_tavex(dir, {"--device", kJxDir + "/jx_fake", "--seed", seed, "--trace",
                                  dir + "/trace.txt", "--out", dir + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reported_pairs(parse_json(dir + "/out/manifest.json")), pairs);
  }
}

// A set bit on a data line its row marks active is converted, and one whose
// frame position is a not-converted value would stop the module with an
// internal error: the program refuses it first, naming the image's frame
// and bit. On an inactive line the bit is not converted and does no harm.
TEST(HostOlderJx, SetBitOnAnActiveLineWithoutConversionIsRefusedAsBadInput) {
  const std::string dir = tavex_test::scratch_dir();
  // The sample with data line 3 moved to bits 300..315, whose bits 308 to
  // 315 are not converted (their frame positions are the two skip values).
  fs::create_directories(dir + "/ddb");
  const std::string text = dir + "/jx.txt";
  const std::string convert = quote(TAVEX_DDB_TOOL) + " convert ";
  ASSERT_EQ(std::system((convert + quote(kJxDir + "/jx_fake.ddb") + " " + quote(text) +
                         " --to text >/dev/null")
                            .c_str()),
            0);
  std::string device = read_text(text);
  const std::string lines = "values: [16, 48, 96, 200]";
  ASSERT_NE(device.find(lines), std::string::npos);
  device.replace(device.find(lines), lines.size(), "values: [16, 48, 96, 300]");
  write_text(text, device);
  ASSERT_EQ(std::system((convert + quote(text) + " " + quote(dir + "/ddb/jx_fake.ddb") +
                         " --to binary >/dev/null")
                            .c_str()),
            0);
  fs::copy(kJxDir + "/ashen_family_npcf.ddb", dir + "/ddb/ashen_family_npcf.ddb");

  struct CASE {
    const char* what;
    DWORD flag_row;                    // the row whose flag of data line 3 is set
    std::vector<std::string> message;  // empty: the run succeeds
  };
  const CASE cases[] = {
      {"line 3 active in the bit's row",
       0,
       {"data/CRAM.bin: frame 7 bit 310 is set, but it lies on LUTRAM data line 3, which LUTRAM "
        "row 0 marks active (frame 50 bit 316 is set), and the device data do not convert that "
        "bit"}},
      {"line 3 active in the other row", 1, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string run_dir = dir + "/" + std::to_string(&c - cases);
    std::vector<BYTE> image = jx_flagged_image(c.flag_row, 300);
    set_bit_at(image, uint64_t{7} * kJxBits + 310, true);
    write_bytes(run_dir + "/data/CRAM.bin", image);
    write_jx_others(run_dir);
    const RUN r = run_tavex(run_dir, {"--device", dir + "/ddb/jx_fake", "--data", run_dir + "/data",
                                      "--out", run_dir + "/out"});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& part : c.message)
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    expect_nothing_left(run_dir, run_dir + "/out");
  }
}

// ---------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------

TEST(HostOlderFlows, BadInputEndsWithItsFileAndReasonAndExitOne) {
  struct CASE {
    const char* what;
    std::function<std::vector<std::string>(const std::string& dir)> args;
    std::vector<std::string> message;
  };
  const KQ_SAMPLE kq = load_kq();
  const std::string jx_device = tavex_test::source_path("data/ddb/jx_fake/jx_fake");
  const std::vector<CASE> cases = {
      {"a KQ image bit outside its row's bit map",
       [&](const std::string& dir) {
         std::vector<BYTE> image = kq_image(kq);
         DWORD l = 0;
         while (kq.maps[7][l]) ++l;
         set_bit_at(image, kq.image_bit(7, l), true);
         write_bytes(dir + "/data/CRAM.bin", image);
         return std::vector<std::string>{"--device", kKqDevice, "--data", dir + "/data"};
       },
       {"CRAM.bin: frame 7 bit ", "bit map of that row leaves it without data"}},
      {"the KQ image's size",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", {1, 2, 3});
         return std::vector<std::string>{"--device", kKqDevice, "--data", dir + "/data"};
       },
       {"CRAM.bin", "48 frames of 320 bits"}},
      {"MCU bits for an IOCSR block without MCU segments",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", std::vector<BYTE>((40 * 361 + 7) / 8, 0));
         write_bytes(dir + "/data/IOCSR.bin", std::vector<BYTE>(95, 0));
         write_bytes(dir + "/data/MCU.bin", {1});
         return std::vector<std::string>{"--device", kLgDevice, "--data", dir + "/data"};
       },
       {"data/MCU.bin: not used: CND1 takes ", "data/IOCSR.bin"}},
      {"IOCSR bits of another size",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", std::vector<BYTE>((40 * 361 + 7) / 8, 0));
         write_bytes(dir + "/data/IOCSR.bin", std::vector<BYTE>(96, 0));
         return std::vector<std::string>{"--device", kLgDevice, "--data", dir + "/data"};
       },
       {"IOCSR.bin: wrong image size: 96 bytes, expected 95",
        "the IOCSR block's CSR bits: 760 bits"}},
      {"--trace without a JX block",
       [](const std::string& dir) {
         std::ofstream(dir + "/trace.txt") << "1 2\n";
         return std::vector<std::string>{"--device", kKqDevice, "--trace", dir + "/trace.txt"};
       },
       {"--trace serves CRAM blocks of the JX flow; device BRM1 has none"}},
      {"--column-edcrc without a JX block",
       [](const std::string&) {
         return std::vector<std::string>{"--device", kLgDevice, "--column-edcrc"};
       },
       {"--column-edcrc serves CRAM blocks of the JX flow; device CND1 has none"}},
      {"--skip-eram-frames without a KQ block",
       [&](const std::string&) {
         return std::vector<std::string>{"--device", jx_device, "--skip-eram-frames"};
       },
       {"--skip-eram-frames serves CRAM blocks of the KQ flow; device ASH1 has none"}},
      {"--skip-eram-frames on a sector-based device",
       [](const std::string&) { return std::vector<std::string>{"--skip-eram-frames"}; },
       {"--skip-eram-frames serve devices without sector arrays"}},
      {"--skip-eram-frames twice",
       [](const std::string&) {
         return std::vector<std::string>{"--device", kKqDevice, "--skip-eram-frames",
                                         "--skip-eram-frames"};
       },
       {"option --skip-eram-frames is given more than once"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tavex_test::scratch_dir() + "/" + std::to_string(&c - cases.data());
    fs::create_directories(dir);
    std::vector<std::string> args = c.args(dir);
    args.insert(args.end(), {"--out", dir + "/out"});
    const RUN r = run_tavex(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("tavex: error: ", 0), 0u) << r.err;
    for (const std::string& part : c.message)
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    expect_nothing_left(dir, dir + "/out");
  }
}

}  // namespace
