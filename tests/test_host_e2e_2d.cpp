// End to end with 2D prediction: tavex --2d and --2d --2d-target on the
// sample device, with images the test composes in frame space. The lanes are
// inflated and their 2D cells decoded by the reference decoder from the
// setup pieces the program wrote (the 2D libraries, each lane's 2D setup
// data and the descriptor's lane records), and compared with the frames
// rebuilt from the input images; the setup pieces, the manifest's counts
// and the hash chain are checked against the bitstream.
#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "host_e2e_support.h"
#include "two_d_lanes.h"

namespace {

using namespace e2e;

struct SECTOR {
  std::string name;
  DWORD x = 0, y = 0;
  const SECTOR_KIND* kind = nullptr;
  std::vector<std::vector<BYTE>> frames;  // as composed
  std::vector<BYTE> image;
  std::vector<std::vector<BYTE>> eram_frames;  // as composed
  std::vector<BYTE> eram;
};

// ERAM frames of a sector: frame 0 one pattern in every sector (a library);
// in sector (1, 1) frame 1 that pattern with a byte changed (target
// prediction); frame 2 zero; frame 5 frame 4 with a byte changed (row
// prediction from the frame before); the others sparse and the sector's own.
std::vector<std::vector<BYTE>> eram_frames_of(DWORD x, DWORD y, const ERAM_KIND& k) {
  const size_t size = size_t{k.rows_per_block} * k.cols_per_block / 8;
  std::vector<std::vector<BYTE>> frames;
  uint32_t state = 0xE2 + 7 * x + 3 * y;
  for (DWORD a = 0; a < k.frames(); ++a) {
    std::vector<BYTE> f(size, 0);
    for (size_t j = 0; j < size; ++j) {
      state = state * 1103515245u + 12345u;
      if (a == 0 || (a == 1 && x == 1 && y == 1)) {
        f[j] = j % 3 == 0 ? static_cast<BYTE>(j * 37 + 5) : 0;
      } else if (a != 2 && (state >> 28) < 2) {
        f[j] = static_cast<BYTE>(state >> 20);
      }
    }
    if (a == 1 && x == 1 && y == 1) f[100] ^= 0x40;
    if (a == 5) {
      f = frames[4];
      f[7] ^= 0x01;
    }
    frames.push_back(f);
  }
  return frames;
}

// The user image whose frames are `frames`: frame bit i is user bit (SOF
// row x row bits + map entry i); the sample's frames have no DR1 gap and no
// header pairs.
std::vector<BYTE> image_of(const std::vector<std::vector<BYTE>>& frames, const SECTOR_KIND& k,
                           bool rev32) {
  const std::vector<DWORD>& map = rev32 ? k.rbf_to_sof_rev32 : k.rbf_to_sof;
  std::vector<BYTE> image((uint64_t{k.rows} * k.bits + 7) / 8, 0);
  for (DWORD a = 0; a < frames.size(); ++a)
    for (DWORD i = 0; i < k.bits; ++i)
      if (bit_at(frames[a], i))
        set_bit_at(image, uint64_t{k.bs_to_sof.at(a)} * k.bits + map.at(i), true);
  return image;
}

// `tavex --2d` plus `args` on a device of the generator's `shape`, in a
// scratch directory; the manifest, or nothing when the run failed.
Struct run_on_generated(const DDBGEN_PARAMS& shape, const std::vector<std::string>& args,
                        std::string* out) {
  const std::string scratch = tavex_test::scratch_dir();
  std::string error;
  EXPECT_TRUE(ddbgen_write(shape, scratch + "/ddb", false, &error)) << error;
  *out = scratch + "/out";
  std::vector<std::string> all = {"--family", scratch + "/ddb/" + DDBGEN_FAMILY_STEM,
                                  "--device", scratch + "/ddb/" + DDBGEN_DEVICE_STEM,
                                  "--out",    *out,
                                  "--2d"};
  all.insert(all.end(), args.begin(), args.end());
  const RUN run = run_tavex(scratch, all);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0 ? parse_json(*out + "/manifest.json") : Struct();
}

class HostRoad2dTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const bool target = GetParam();
    m_scratch = tavex_test::scratch_dir();
    m_sample = load_sample(kSampleDir);
    // Even IP rows repeat one pattern in every sector; odd rows are sparse
    // and the sector's own. One sector's row 2 differs from the pattern in a
    // byte, a near copy for target prediction.
    for (DWORD y = 0; y < 2; ++y) {
      for (DWORD x = 0; x < 2; ++x) {
        SECTOR s;
        s.name = "SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y);
        s.x = x;
        s.y = y;
        s.kind = &m_sample.kind(x, y);
        uint32_t state = 0x2D + 17 * x + 5 * y;
        for (DWORD a = 0; a < s.kind->bs_to_sof.size(); ++a) {
          std::vector<BYTE> f(s.kind->bits / 8, 0);
          const DWORD r = a / s.kind->frames_per_row, h = a % s.kind->frames_per_row;
          for (DWORD j = 0; j < f.size(); ++j) {
            state = state * 1103515245u + 12345u;
            if (r % 2 == 0) {
              f[j] = j % 5 == 0 ? 0 : static_cast<BYTE>((h * 48 + j) * 73 + 11);
            } else if ((state >> 28) < 3) {
              f[j] = static_cast<BYTE>(state >> 20);
            }
          }
          if (x == 1 && y == 1 && r == 2 && h == 1) f[7] ^= 0x10;
          s.frames.push_back(f);
        }
        s.image = image_of(s.frames, *s.kind, target);
        write_bytes(m_scratch + "/data/" + s.name + "/CRAM.bin", s.image);
        s.eram_frames = eram_frames_of(x, y, s.kind->eram);
        s.eram = eram_image_of(s.eram_frames, s.kind->eram);
        write_bytes(m_scratch + "/data/" + s.name + "/ERAM.bin", s.eram);
        m_sectors[s.name] = s;
      }
    }
    m_out = m_scratch + "/out";
    std::vector<std::string> args = {"--data", m_scratch + "/data", "--out", m_out, "--2d"};
    if (target) args.push_back("--2d-target");
    const RUN run = run_tavex(m_scratch, args);
    ASSERT_EQ(run.status, 0) << run.err;
    m_manifest = parse_json(m_out + "/manifest.json");
  }

  std::vector<BYTE> file(const std::string& rel) const { return read_bytes(m_out + "/" + rel); }

  std::string m_scratch, m_out;
  SAMPLE m_sample;
  std::map<std::string, SECTOR> m_sectors;
  Struct m_manifest;
};

TEST_P(HostRoad2dTest, LanesDecodeToTheFramesOfTheInputImages) {
  const bool target = GetParam();
  // The 2D libraries behind the action that announces them on lane 0.
  const Struct& two_d = obj(m_manifest, "two_d");
  EXPECT_EQ(at(two_d, "target").bool_value(), target);
  const two_d_ref::LIBRARIES libs = two_d_libraries(m_manifest, m_out, target);
  ASSERT_EQ(libs.image.size(), num(two_d, "libs_size"));
  const std::vector<BYTE> libs_action = file("setup/decomp_setup_2d_libs.bin");
  const DWORD libs_words[6] = {21, 24, static_cast<DWORD>((libs.image.size() + 4095) / 4096),
                               0,  8,  0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(le32(libs_action, 4 * i), libs_words[i]) << i;

  const Struct& group = list(m_manifest, "groups").values(0).struct_value();
  const std::vector<BYTE> d = file(str(group, "descriptor"));
  std::set<std::string> seen;
  const std::vector<TWO_D_LANE> lanes = read_2d_group(
      group, m_out, [&](const std::string& name) { return m_sectors.at(name).frames.size(); });
  for (const TWO_D_LANE& lane : lanes) {
    SCOPED_TRACE("lane " + std::to_string(lane.lane));
    const std::vector<BYTE> action =
        file("cram_group/0/decomp_setup_2d_lane" + std::to_string(lane.lane) + ".bin");
    const DWORD action_words[6] = {
        21, 24, static_cast<DWORD>((lane.setup.size() + 4095) / 4096), lane.lane, 4, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(le32(action, 4 * i), action_words[i]) << i;
    // The CRAM write templates, two per block after the first block's two
    // delay templates, carry the S4 mark under target prediction.
    const size_t n = lane.blocks.size();
    const size_t writes = lane.record_at + 12 + n * kLaneRecordSize + 48;
    for (size_t t = 0; t < 2 * n; ++t) EXPECT_EQ(le32(d, writes + 24 * t) & 8, target ? 8u : 0u);

    // The records: a header, then what the frame's 2D cells still send.
    for (const TWO_D_BLOCK& b : lane.blocks) {
      seen.insert(b.name);
      const SECTOR& s = m_sectors.at(b.name);
      for (const auto& [h0, h1] : b.headers) {
        EXPECT_EQ(bits_of(h0, 5, 3), 1u);      // configuration RAM
        EXPECT_EQ(bits_of(h0, 8, 1), target);  // COMP_HDR_S4
        EXPECT_EQ(bits_of(h1, 0, 24), s.kind->bits / 32);
      }
      std::string error;
      const std::vector<std::vector<BYTE>> frames =
          two_d_ref::decode_sector(b.setup, libs, two_d_ref::MODE{}, b.payloads, &error);
      ASSERT_EQ(error, "") << b.name;
      ASSERT_EQ(frames.size(), s.frames.size());
      for (DWORD a = 0; a < frames.size(); ++a) {
        EXPECT_EQ(frames[a], expected_frame(s.image, *s.kind, a, target))
            << b.name << " frame " << a;
      }
    }
  }
  EXPECT_EQ(seen.size(), m_sectors.size());
}

// The "ERAM" group: each block's 2D setup (its IP-type table and a bitmap of
// one code per frame, no frame structure) located through its lane record,
// the frames' 2D payloads, and the ERAM library behind the CRAM libraries.
TEST_P(HostRoad2dTest, EramLanesDecodeToTheFramesOfTheInputImages) {
  const two_d_ref::LIBRARIES libs = two_d_libraries(m_manifest, m_out, GetParam());
  ASSERT_EQ(libs.image.size(), libs.offset[4] + 2560u) << "the ERAM library comes last";

  const Struct& group = list(m_manifest, "groups").values(1).struct_value();
  ASSERT_EQ(str(group, "type"), "ERAM");
  std::set<std::string> seen;
  const std::vector<TWO_D_LANE> lanes = read_2d_group(
      group, m_out, [&](const std::string& name) { return m_sectors.at(name).eram_frames.size(); },
      2560);
  for (const TWO_D_LANE& lane : lanes) {
    SCOPED_TRACE("lane " + std::to_string(lane.lane));
    for (size_t k = 0; k < lane.blocks.size(); ++k) {
      const TWO_D_BLOCK& b = lane.blocks[k];
      seen.insert(b.name);
      const SECTOR& s = m_sectors.at(b.name);
      for (const auto& [h0, h1] : b.headers) {
        EXPECT_EQ(bits_of(h0, 5, 3), 2u);  // embedded RAM
        EXPECT_EQ(bits_of(h0, 9, 3), k);
        EXPECT_EQ(bits_of(h1, 0, 24), 640u);
      }
      std::string error;
      const std::vector<std::vector<BYTE>> frames =
          two_d_ref::decode_eram(b.setup.bbm, 2560, libs, b.payloads, &error);
      ASSERT_EQ(error, "") << b.name;
      ASSERT_EQ(frames.size(), s.eram_frames.size());
      for (DWORD a = 0; a < frames.size(); ++a) {
        EXPECT_EQ(frames[a], expected_eram_frame(s.eram, s.kind->eram, a))
            << b.name << " frame " << a;
      }
    }
  }
  EXPECT_EQ(seen.size(), m_sectors.size());
}

TEST_P(HostRoad2dTest, ManifestCountsEachSectorsCellsByCode) {
  const bool target = GetParam();
  DWORD libraries = 0, targeted = 0;
  for (const Value& v : list(m_manifest, "sectors").values()) {
    const Struct& s = v.struct_value();
    if (str(s, "block") != "CRAM") continue;  // the sectors' other blocks
    const ListValue& codes = list(s, "codes_2d");
    ASSERT_EQ(codes.values_size(), 16) << str(s, "name");
    DWORD total = 0;
    for (int c = 0; c < 16; ++c) total += static_cast<DWORD>(codes.values(c).number_value());
    EXPECT_EQ(total, 4u * 6u) << "rows x cells of " << str(s, "name");
    libraries +=
        static_cast<DWORD>(codes.values(2).number_value() + codes.values(3).number_value());
    targeted +=
        static_cast<DWORD>(codes.values(10).number_value() + codes.values(11).number_value());
  }
  EXPECT_GT(libraries, 0u);
  EXPECT_EQ(targeted > 0, target);

  // ERAM: a code per frame; the shared frame 0 a library everywhere, the
  // near copy and the frame after its near twin predicted only with target
  // prediction.
  std::array<DWORD, 16> eram{};
  for (const Value& v : list(m_manifest, "sectors").values()) {
    const Struct& s = v.struct_value();
    if (str(s, "block") != "ERAM") continue;
    const ListValue& codes = list(s, "codes_2d");
    ASSERT_EQ(codes.values_size(), 16) << str(s, "name");
    DWORD total = 0;
    for (int c = 0; c < 16; ++c) {
      eram[c] += static_cast<DWORD>(codes.values(c).number_value());
      total += static_cast<DWORD>(codes.values(c).number_value());
    }
    EXPECT_EQ(total, 8u) << str(s, "name");
  }
  EXPECT_EQ(eram[1], 4u) << "frame 2 of each sector is zero";
  EXPECT_EQ(eram[2], 4u) << "frame 0 of each sector is the library";
  EXPECT_EQ(eram[10], target ? 1u : 0u);
  EXPECT_EQ(eram[8], target ? 4u : 0u);
}

// The hash blocks hold the digests of the entries the manifest says they
// cover, and every 2D piece lies in the bitstream with its file's bytes.
TEST_P(HostRoad2dTest, HashChainAndTwoDPiecesVerifyAgainstTheBitstream) {
  EXPECT_EQ(verify_chain(m_manifest, m_out, false), 1u);
  const std::map<std::string, uint64_t> per_file = verify_pieces(m_manifest, m_out);
  for (const char* file :
       {"setup/decomp_setup_2d_libs.bin", "setup/2d_libs.bin", "cram_group/0/2d_setup_lane0.bin",
        "cram_group/0/decomp_setup_2d_lane0.bin", "cram_group/0/2d_setup_lane1.bin",
        "cram_group/0/decomp_setup_2d_lane1.bin", "eram_group/0/2d_setup_lane0.bin",
        "eram_group/0/decomp_setup_2d_lane1.bin"}) {
    EXPECT_EQ(per_file.count(file), 1u) << file;
  }
}

// A 6 x 3 device has a sector at configuration-network position (5, 2),
// which gets no 2D engine without advanced S4: the road gives it a group of
// its own, whose descriptor has no 2D flag. Synthetic images repeat in frame
// space, so the other sectors find libraries.
TEST(HostRoad2d, TheExcludedSectorGoesAloneAndSyntheticImagesGiveLibraries) {
  DDBGEN_PARAMS shape;
  shape.columns = 6;
  shape.rows = 3;
  std::string out;
  const Struct manifest = run_on_generated(shape, {}, &out);
  ASSERT_FALSE(manifest.fields().empty());
  DWORD libraries = 0;
  int alone_group = -1;
  for (const Value& v : list(manifest, "sectors").values()) {
    const Struct& s = v.struct_value();
    if (str(s, "block") != "CRAM") continue;  // the sectors' other blocks
    if (str(s, "name") == "SECTOR_ARRAYX5Y2") {
      EXPECT_EQ(s.fields().count("codes_2d"), 0u) << "no 2D engine";
      alone_group = static_cast<int>(num(s, "group"));
      continue;
    }
    const ListValue& codes = list(s, "codes_2d");
    libraries +=
        static_cast<DWORD>(codes.values(2).number_value() + codes.values(3).number_value());
  }
  EXPECT_GT(libraries, 0u);
  ASSERT_GE(alone_group, 0);
  const Struct& group = list(manifest, "groups").values(alone_group).struct_value();
  ASSERT_EQ(list(group, "lanes").values_size(), 1);
  EXPECT_EQ(list(list(group, "lanes").values(0).struct_value(), "sectors").values_size(), 1);
  const std::vector<BYTE> d = read_bytes(out + "/" + str(group, "descriptor"));
  EXPECT_EQ(le32(d, sector_group_action(d) + 12) & 0x10, 0u) << "no 2D flag";
  for (int g = 0; g < list(manifest, "groups").values_size(); ++g) {
    if (g == alone_group) continue;
    const Struct& other = list(manifest, "groups").values(g).struct_value();
    if (str(other, "type") != "CRAM") continue;
    const std::vector<BYTE> od = read_bytes(out + "/" + str(other, "descriptor"));
    EXPECT_NE(le32(od, sector_group_action(od) + 12) & 0x10, 0u) << "group " << g;
  }
}

// Lane 2D setup data larger than a block run on from one setup block into
// the next, right behind the action that announces them.
TEST(HostRoad2d, SetupDataLargerThanABlockRunOnAcrossBlocks) {
  DDBGEN_PARAMS shape;
  shape.columns = 8;
  shape.rows = 1;
  shape.brow_size = 200;
  std::string out;
  const Struct manifest = run_on_generated(shape, {}, &out);
  ASSERT_FALSE(manifest.fields().empty());
  const std::vector<BYTE> bits = read_bytes(out + "/bitstream.bin");
  std::vector<BYTE> setup_stream;  // the setup blocks, one after the other
  for (const Value& v : list(obj(manifest, "bitstream"), "entries").values()) {
    const Struct& e = v.struct_value();
    if (num(e, "routing") != 0) continue;
    setup_stream.insert(setup_stream.end(), bits.begin() + num(e, "offset"),
                        bits.begin() + num(e, "offset") + num(e, "size"));
  }
  std::vector<BYTE> announced = read_bytes(out + "/cram_group/0/decomp_setup_2d_lane0.bin");
  const std::vector<BYTE> setup = read_bytes(out + "/cram_group/0/2d_setup_lane0.bin");
  ASSERT_GT(setup.size(), 4096u);
  announced.insert(announced.end(), setup.begin(), setup.end());
  EXPECT_NE(
      std::search(setup_stream.begin(), setup_stream.end(), announced.begin(), announced.end()),
      setup_stream.end());
}

INSTANTIATE_TEST_SUITE_P(Flows, HostRoad2dTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithTarget") : std::string("Libraries");
                         });

}  // namespace
