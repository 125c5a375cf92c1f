// End to end on the whole sample: one tavex run, with 2D prediction off and
// on, takes every block kind of the sector-based device (sectors, IO, UIB,
// HNOC and AIB elements, firmware, the frameless blocks). Every lane of every
// group is inflated and walked with the block-group tests' decoder (2D cells
// decoded by the reference decoder) and must carry exactly the frames the
// program's text dumps list for the lane's blocks; OpenSSL recomputes the
// hash chain; a second run gives the same bytes.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_e2e_support.h"
#include "two_d_lanes.h"

namespace {

using namespace e2e;

using FRAMES = std::vector<std::vector<BYTE>>;

// The frames of a text dump by block name, in frame order: each frame opens
// with a "<block> - Index i - n Bytes" label and lists 16-bit words, low byte
// first, one a line; other labels (settings blocks) end a frame.
std::map<std::string, FRAMES> dump_frames(const std::string& path) {
  std::map<std::string, FRAMES> out;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<BYTE>* frame = nullptr;
  size_t want = 0;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      frame = nullptr;
      const std::string label = line.substr(tab + 4);  // after "\t// "
      const size_t index = label.find(" - Index ");
      if (index != std::string::npos) {
        FRAMES& frames = out[label.substr(0, index)];
        frame = &frames.emplace_back();
        want = std::stoul(label.substr(label.find(" - ", index + 9) + 3));
      }
    }
    if (frame == nullptr) continue;
    const unsigned long word = std::stoul(line.substr(0, tab), nullptr, 16);
    frame->push_back(static_cast<BYTE>(word));
    if (frame->size() < want) frame->push_back(static_cast<BYTE>(word >> 8));
  }
  return out;
}

// Frames as a multiset: how often each frame's bytes occur.
std::map<std::string, size_t> counted(const FRAMES& frames) {
  std::map<std::string, size_t> out;
  for (const std::vector<BYTE>& f : frames) ++out[std::string(f.begin(), f.end())];
  return out;
}

// Every group type of the run in bitstream order, then the firmware groups.
const std::vector<std::string> kGroupTypes = {"CRAM",       "ERAM",
                                              "BBUS",       "REGSCAN",
                                              "IO_CSR",     "UIB_CSR",
                                              "HIP_AVMM",   "AVMM2",
                                              "HNOC_AVMM",  "HNOC_AXI4LITE",
                                              "UIB_MMR",    "IO_VAMM",
                                              "IO_AHB",     "BRAM",
                                              "XCVR",       "BITASM_GENERAL_DATA",
                                              "ESRAM_BBUS", "FW"};
const std::set<std::string> kFrameless = {"BITASM_GENERAL_DATA", "ESRAM_BBUS"};

class HostFullTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_scratch = tavex_test::scratch_dir();
    m_sample = load_sample(kSampleDir);
    m_out = run("out");
    ASSERT_FALSE(m_out.empty());
    m_manifest = parse_json(m_out + "/manifest.json");
  }

  // `tavex` on the sample into `dir` of the scratch directory; "" when it failed.
  std::string run(const std::string& dir) const {
    const std::string out = m_scratch + "/" + dir;
    std::vector<std::string> args = {"--out", out};
    if (GetParam()) args.push_back("--2d");
    const RUN r = run_tavex(m_scratch, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? out : "";
  }

  std::vector<BYTE> file(const std::string& rel) const { return read_bytes(m_out + "/" + rel); }

  const FRAMES& dumped(const std::string& dump, const std::string& block) {
    auto it = m_dumps.find(dump);
    if (it == m_dumps.end()) it = m_dumps.emplace(dump, dump_frames(m_out + "/" + dump)).first;
    static const FRAMES none;
    auto b = it->second.find(block);
    return b == it->second.end() ? none : b->second;
  }

  // The 2D-coded lanes of a CRAM or ERAM group, decoded block by block with
  // the reference decoder, must give the frames of the blocks' dumps.
  void check_2d_group(const Struct& group);

  std::string m_scratch, m_out;
  SAMPLE m_sample;
  Struct m_manifest;
  std::map<std::string, std::map<std::string, FRAMES>> m_dumps;
};

void HostFullTest::check_2d_group(const Struct& group) {
  const std::string type = str(group, "type");
  const bool cram = type == "CRAM";
  const two_d_ref::LIBRARIES libs = two_d_libraries(m_manifest, m_out, false);
  auto blocks = [&](const std::string& name) -> const FRAMES& {
    return dumped("blocks/" + name + ".hex", type);
  };
  // An embedded-RAM frame is one cell; every frame of the sample has one size.
  const Struct& lane0 = list(group, "lanes").values(0).struct_value();
  const DWORD width =
      static_cast<DWORD>(blocks(list(lane0, "sectors").values(0).string_value()).at(0).size());
  const std::vector<TWO_D_LANE> lanes = read_2d_group(
      group, m_out, [&](const std::string& name) { return blocks(name).size(); }, width);
  for (const TWO_D_LANE& lane : lanes) {
    for (const TWO_D_BLOCK& b : lane.blocks) {
      const FRAMES& want = blocks(b.name);
      ASSERT_FALSE(want.empty()) << b.name;
      for (const auto& [h0, h1] : b.headers) {
        EXPECT_EQ(bits_of(h0, 5, 3), cram ? 1u : 2u) << b.name;
        EXPECT_EQ(bits_of(h1, 0, 24), want[0].size() / 4) << b.name;
      }
      std::string error;
      const FRAMES frames =
          cram ? two_d_ref::decode_sector(b.setup, libs, two_d_ref::MODE{}, b.payloads, &error)
               : two_d_ref::decode_eram(b.setup.bbm, width, libs, b.payloads, &error);
      ASSERT_EQ(error, "") << b.name;
      EXPECT_EQ(frames, want) << b.name;
    }
  }
}

// Each block kind lies in a group of its own type, in the lane and position
// the manifest gives it; the frameless blocks take part with no frames.
TEST_P(HostFullTest, EveryBlockKindIsInAGroupOfItsType) {
  std::vector<const Struct*> groups;
  std::set<std::string> types;
  for (const Value& v : list(m_manifest, "groups").values()) {
    groups.push_back(&v.struct_value());
    types.insert(str(v.struct_value(), "type"));
  }
  for (const std::string& type : kGroupTypes) EXPECT_EQ(types.count(type), 1u) << type;
  EXPECT_EQ(types.size(), kGroupTypes.size());
  std::set<std::string> kinds;
  for (const Value& v : list(m_manifest, "sectors").values()) {
    const Struct& s = v.struct_value();
    const std::string name = str(s, "name"), block = str(s, "block");
    SCOPED_TRACE(name + " " + block);
    if (str(s, "image") == "none") continue;
    kinds.insert(block);
    const size_t g = num(s, "group");
    ASSERT_LT(g, groups.size());
    EXPECT_EQ(str(*groups[g], "type"), block);
    const Struct& lane = list(*groups[g], "lanes").values(num(s, "lane")).struct_value();
    EXPECT_EQ(list(lane, "sectors").values(num(s, "position")).string_value(), name);
    EXPECT_EQ(num(s, "frames") == 0, kFrameless.count(block) == 1);
  }
  EXPECT_EQ(kinds.size() + 1, kGroupTypes.size()) << "every kind but the firmware's";
  for (const Struct* g : groups) {
    if (kFrameless.count(str(*g, "type")) == 0) continue;
    for (const Value& lv : list(*g, "lanes").values()) {
      const Struct& lane = lv.struct_value();
      EXPECT_EQ(num(lane, "raw_size"), 0u);
      EXPECT_TRUE(bg_test::inflate_lane(file(str(lane, "file"))).empty());
    }
  }
}

// Every lane decodes, and carries exactly the frames of its blocks: in order
// for the firmware, the payload chunks and the 2D-coded memories; as a whole
// for the others, whose lanes interleave their blocks' frames.
TEST_P(HostFullTest, EveryLaneDecodesToTheFramesOfItsBlocks) {
  // A sector-parameter block is built once per firmware type it serves and
  // its dump shows the last build: the groups of the earlier builds are
  // checked against the frames and bytes the manifest gives them.
  std::map<size_t, const Struct*> earlier_builds;  // by group
  for (const Value& pv : list(m_manifest, "parameters").values()) {
    const ListValue& builds = list(pv.struct_value(), "builds");
    for (int b = 0; b + 1 < builds.values_size(); ++b)
      earlier_builds[num(builds.values(b).struct_value(), "group")] =
          &builds.values(b).struct_value();
  }
  size_t lanes = 0;
  for (int g = 0; g < list(m_manifest, "groups").values_size(); ++g) {
    const Struct& group = list(m_manifest, "groups").values(g).struct_value();
    const std::string type = str(group, "type");
    SCOPED_TRACE(type);
    const bool memory = type == "CRAM" || type == "ERAM";
    if (GetParam() && memory) {
      check_2d_group(group);
      lanes += list(group, "lanes").values_size();
      continue;
    }
    for (const Value& lv : list(group, "lanes").values()) {
      const Struct& lane = lv.struct_value();
      SCOPED_TRACE(str(lane, "file"));
      ++lanes;
      const std::vector<bg_test::REC> records =
          bg_test::decode_lane_bytes(file(str(lane, "file")), *m_sample.comp_header);
      FRAMES want;
      if (type == "FW" && earlier_builds.count(g) != 0) {
        const FRAMES frames = bg_test::frames_of_records(records);
        size_t bytes = 0;
        for (const std::vector<BYTE>& f : frames) bytes += f.size();
        EXPECT_EQ(frames.size(), num(*earlier_builds[g], "frames"));
        EXPECT_EQ(bytes, num(*earlier_builds[g], "frame_bytes"));
        continue;
      }
      if (type == "FW") {
        for (const Value& b : list(lane, "blocks").values()) {
          const FRAMES& f = dumped("blocks.hex", b.string_value());
          want.insert(want.end(), f.begin(), f.end());
        }
        EXPECT_EQ(bg_test::frames_of_records(records), want);
        continue;
      }
      for (const Value& s : list(lane, "sectors").values()) {
        const FRAMES& f = dumped("blocks/" + s.string_value() + ".hex", type);
        want.insert(want.end(), f.begin(), f.end());
      }
      if (type == "BRAM" || type == "XCVR") {
        FRAMES got;
        for (const auto& chunk : bg_test::read_chunk_stream(records).chunks)
          for (const bg_test::CHUNK_FRAME& f : chunk) got.push_back(f.bytes);
        EXPECT_EQ(got, want);
        continue;
      }
      if (kFrameless.count(type) == 0) {
        EXPECT_FALSE(want.empty());
      }
      EXPECT_EQ(counted(bg_test::frames_of_records(records)), counted(want));
    }
  }
  EXPECT_GE(lanes, 2 * kGroupTypes.size() - 1);
}

TEST_P(HostFullTest, HashChainVerifiesAndThePiecesLieInTheBitstream) {
  EXPECT_GE(verify_chain(m_manifest, m_out, false), 1u);
  verify_pieces(m_manifest, m_out);
}

// The same run again: the same files with the same bytes.
TEST_P(HostFullTest, RunningTwiceGivesTheSameOutputs) {
  const std::string again = run("again");
  ASSERT_FALSE(again.empty());
  const Struct second = parse_json(again + "/manifest.json");
  const ListValue& a = list(m_manifest, "files");
  const ListValue& b = list(second, "files");
  ASSERT_EQ(a.values_size(), b.values_size());
  for (int i = 0; i < a.values_size(); ++i) {
    const std::string path = str(a.values(i).struct_value(), "path");
    SCOPED_TRACE(path);
    EXPECT_EQ(str(b.values(i).struct_value(), "path"), path);
    EXPECT_EQ(read_bytes(again + "/" + path), file(path));
  }
  EXPECT_EQ(read_bytes(again + "/bitstream.bin"), file("bitstream.bin"));
}

// With --data the frameless blocks take their files as they are, of any
// size; a sector without one gives its block none. Nothing of the files
// reaches the bitstream: other bytes of the same size give the same one.
TEST(HostFull, FramelessBlocksTakeTheirFilesFromData) {
  const std::string scratch = tavex_test::scratch_dir();
  for (const auto& [sector, bytes] : sample_cram_bytes(kSampleDir))
    write_bytes(scratch + "/data/" + sector + "/CRAM.bin", test_bytes(bytes, 7));
  const std::string dir = scratch + "/data/SECTOR_ARRAYX1Y0/";
  std::vector<std::vector<BYTE>> bitstreams;
  for (uint32_t salt : {1u, 2u}) {
    SCOPED_TRACE(salt);
    write_bytes(dir + "BITASM_GENERAL_DATA.bin", test_bytes(1000, salt));
    write_bytes(dir + "ESRAM_BBUS.bin", test_bytes(3, salt + 10));
    const std::string out = scratch + "/out" + std::to_string(salt);
    const RUN run = run_tavex(scratch, {"--data", scratch + "/data", "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    bitstreams.push_back(read_bytes(out + "/bitstream.bin"));
    const Struct manifest = parse_json(out + "/manifest.json");
    std::map<std::string, const Struct*> groups;
    for (const Value& v : list(manifest, "groups").values())
      groups[str(v.struct_value(), "type")] = &v.struct_value();
    std::map<std::string, std::pair<std::string, uint64_t>> seen;  // block -> image, bytes
    for (const Value& v : list(manifest, "sectors").values()) {
      const Struct& e = v.struct_value();
      if (kFrameless.count(str(e, "block")) == 0) continue;
      if (str(e, "name") != "SECTOR_ARRAYX1Y0") {
        EXPECT_EQ(str(e, "image"), "none") << str(e, "name");
        continue;
      }
      seen[str(e, "block")] = {str(e, "image"), num(e, "image_bytes")};
      EXPECT_EQ(num(e, "frames"), 0u);
    }
    EXPECT_EQ(seen["BITASM_GENERAL_DATA"],
              std::make_pair(dir + "BITASM_GENERAL_DATA.bin", uint64_t{1000}));
    EXPECT_EQ(seen["ESRAM_BBUS"], std::make_pair(dir + "ESRAM_BBUS.bin", uint64_t{3}));
    for (const std::string& type : kFrameless) {
      ASSERT_EQ(groups.count(type), 1u) << type;
      const ListValue& lanes = list(*groups[type], "lanes");
      ASSERT_EQ(lanes.values_size(), 1) << type;
      EXPECT_EQ(list(lanes.values(0).struct_value(), "sectors").values(0).string_value(),
                "SECTOR_ARRAYX1Y0");
    }
  }
  EXPECT_EQ(bitstreams[0], bitstreams[1]);
}

INSTANTIATE_TEST_SUITE_P(TwoD, HostFullTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
