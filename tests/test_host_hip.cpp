// End to end: the tavex program feeds the sample's HIP register blocks (the
// "AIB_ARRAY" elements) from --data, with programming-sequence messages in
// protobuf text format, and their "HIP_AVMM" and "AVMM2" lanes decode, with
// the block-group tests' decoder, to the channel images and the pieces that
// the interval model of hip_fixture.h expects; bad data and hostile
// messages end the run as bad input naming the file and the line.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "hip_fixture.h"
#include "host_e2e_support.h"
#include "npcf.h"
#include "test_support.h"

using namespace e2e;
using namespace hip_test;

namespace {

// The sample's HIP elements, as its device data describe them.
struct ELEMENT {
  std::vector<SOF_ROW> hip, avmm2;
};

struct HIP_SAMPLE {
  std::vector<ELEMENT> elements;  // X0Y0, X1Y0, X2Y0
  std::map<std::string, size_t> cram_bytes;  // the CRAM image of each sector, by name
  DWORD hip_frame = 0, avmm2_frame = 0;
  std::unique_ptr<bg_test::HDR_LAYOUT> comp, cnoc, cnt;
};

std::vector<SOF_ROW> rows_of(const std::vector<DWORD>& values) {
  std::vector<SOF_ROW> rows;
  for (size_t i = 0; i + 4 <= values.size(); i += 4)
    rows.push_back({values[i], values[i + 1], values[i + 2], values[i + 3]});
  return rows;
}

HIP_SAMPLE load_hip_sample() {
  HIP_SAMPLE s;
  for (const char* stem : {"aib_1", "aib_2", "aib_3"}) {
    const auto info = load_ddb(kSampleDir + "/" + stem);
    const NPCF_DEVICE_INFO& d = *info->get_device_info();
    s.elements.push_back({rows_of(arg(d, NPCF_BLOCK_HIP_AVMM, NPCF_ARGUMENT_SOF_OFFSETS)),
                          rows_of(arg(d, NPCF_BLOCK_AVMM2, NPCF_ARGUMENT_SOF_OFFSETS))});
  }
  const auto aib = load_ddb(kSampleDir + "/xerith_aib_family_npcf");
  for (const NPCF_BLOCK_INFO* b : *aib->get_family_info()->get_block_list()) {
    const DWORD bytes = 4 * b->get_frame()->core_words;
    (b->get_block_type() == NPCF_BLOCK_HIP_AVMM ? s.hip_frame : s.avmm2_frame) = bytes;
  }
  s.cram_bytes = sample_cram_bytes(kSampleDir);
  const auto family = load_ddb(kSampleDir + "/xerith_family_npcf");
  s.comp = std::make_unique<bg_test::HDR_LAYOUT>(*family->get_family_info());
  s.cnoc = std::make_unique<bg_test::HDR_LAYOUT>(*family->get_family_info(), "CNOC_HEADER");
  s.cnt = std::make_unique<bg_test::HDR_LAYOUT>(*family->get_family_info(), "CNT_HEADER");
  return s;
}

std::string tile(DWORD kind) { return tavex_hip_tile_codes.at(kind); }

std::string element_dir(const std::string& data, DWORD x) {
  return data + "/AIB_ARRAYX" + std::to_string(x) + "Y0";
}

// A message of one section type per block, in text form.
std::string message(const std::vector<std::pair<std::string, std::vector<std::array<int, 2>>>>&
                        blocks) {
  std::string text = "# blocks of the message, in the order the tile reads them\n";
  int seq = 0;
  for (const auto& [name, sections] : blocks) {
    text += "block {\n  block_name: \"" + name + "\"\n  block_sections {\n" +
            "    section_type: \"AVMM\"\n";
    for (const auto& s : sections) {
      text += "    block_address_section { start_address: " + std::to_string(s[0]) +
              " data_length: " + std::to_string(s[1]) +
              " programming_sequence: " + std::to_string(seq++) + " }\n";
    }
    text += "  }\n}\n";
  }
  return text;
}

// The records of the lane that carries `sector`, and its place in the lane.
struct LANE_OF {
  std::vector<bg_test::REC> records;
  DWORD position = 0;
};

class HipRoad {
 public:
  explicit HipRoad(const HIP_SAMPLE& sample) : m_sample(sample) {}

  // With --data DIR, writes the sectors' CRAM images (zeros) into DIR first.
  RUN run(const std::string& scratch, const std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "--data") continue;
      for (const auto& [sector, bytes] : m_sample.cram_bytes)
        write_bytes(args[i + 1] + "/" + sector + "/CRAM.bin", std::vector<BYTE>(bytes, 0));
    }
    m_out = scratch + "/out";
    std::vector<std::string> all = {"--out", m_out};
    all.insert(all.end(), args.begin(), args.end());
    const RUN r = run_tavex(scratch, all);
    if (r.status == 0) m_manifest = parse_json(m_out + "/manifest.json");
    return r;
  }

  LANE_OF lane_of(const std::string& type, const std::string& sector) const {
    for (const Value& g : list(m_manifest, "groups").values()) {
      if (str(g.struct_value(), "type") != type) continue;
      for (const Value& l : list(g.struct_value(), "lanes").values()) {
        const ListValue& sectors = list(l.struct_value(), "sectors");
        for (int i = 0; i < sectors.values_size(); ++i) {
          if (sectors.values(i).string_value() != sector) continue;
          LANE_OF out;
          out.records = bg_test::decode_lane_bytes(
              read_bytes(m_out + "/" + str(l.struct_value(), "file")), *m_sample.comp);
          out.position = static_cast<DWORD>(i);
          return out;
        }
      }
    }
    ADD_FAILURE() << "no " << type << " lane holds " << sector;
    return {};
  }

  // The frames of one block in its lane: the frame records of its target,
  // each cut to its word count.
  std::vector<std::vector<BYTE>> frames(const std::string& type, const std::string& sector,
                                        std::vector<DWORD>* channels = nullptr) const {
    const LANE_OF lane = lane_of(type, sector);
    std::vector<std::vector<BYTE>> out;
    for (const bg_test::REC& r : lane.records) {
      if (r.frtype == 3 || r.thr != lane.position) continue;
      out.emplace_back(r.payload.begin(), r.payload.begin() + 4 * r.ulen);
      if (channels != nullptr) channels->push_back(r.ch);
    }
    return out;
  }

  // The range frames of an "AVMM2" block, read back and checked as a stream;
  // control frames travel on the control channel (2), the others on 0.
  STREAM range_stream(const std::string& sector, const std::vector<BYTE>* data,
                      bool interrupt_wait) const {
    std::vector<DWORD> channels;
    std::vector<HIP_FRAME> parsed;
    for (const std::vector<BYTE>& f : frames("AVMM2", sector, &channels))
      parsed.push_back(parse_frame(f, {*m_sample.cnoc, *m_sample.cnt}, 3));
    for (size_t i = 0; i < parsed.size(); ++i) {
      const bool control =
          parsed[i].kind == FRAME_KIND::FLUSH || parsed[i].kind == FRAME_KIND::INTERRUPT_WAIT;
      EXPECT_EQ(channels[i], control ? 2u : 0u) << "frame " << i;
    }
    return check_stream(parsed, data, {interrupt_wait, true, m_sample.avmm2_frame});
  }

  const Struct& sector_entry(const std::string& sector, const std::string& block) const {
    for (const Value& v : list(m_manifest, "sectors").values()) {
      const Struct& s = v.struct_value();
      if (str(s, "name") == sector && str(s, "block") == block) return s;
    }
    ADD_FAILURE() << "manifest lacks " << sector << "/" << block;
    return list(m_manifest, "sectors").values(0).struct_value();
  }

 private:
  const HIP_SAMPLE& m_sample;
  std::string m_out;
  Struct m_manifest;
};

}  // namespace

// ---------------------------------------------------------------------------
// The lanes
// ---------------------------------------------------------------------------

class HostHip : public ::testing::Test {
 protected:
  void SetUp() override {
    m_scratch = tavex_test::scratch_dir();
    m_sample = load_hip_sample();
    ASSERT_EQ(m_sample.elements.size(), 3u);
  }

  std::string m_scratch;
  HIP_SAMPLE m_sample;
};

// Each element's HIP_AVMM block: its channel image (a register pair for
// each of row 0's registers, at their word offset, then zeros to 2 x bytes +
// 16) cut into frame-size pieces behind the lead word and inner headers, and
// a closing frame that counts them.
TEST_F(HostHip, ChannelLanesCarryTheRegisterPairImages) {
  const std::string data = m_scratch + "/data";
  std::vector<std::vector<BYTE>> inputs;
  for (DWORD x = 0; x < 3; ++x) {
    const SOF_ROW& row0 = m_sample.elements[x].hip[0];
    inputs.push_back(test_bytes(4 * (row0[1] - row0[0] + 1 + 5), 0x41 + x));
    write_bytes(element_dir(data, x) + "/HIP_AVMM.bin", inputs.back());
  }
  HipRoad road(m_sample);
  const RUN r = road.run(m_scratch, {"--data", data});
  ASSERT_EQ(r.status, 0) << r.err;
  const DWORD S = m_sample.hip_frame;
  for (DWORD x = 0; x < 3; ++x) {
    const std::string sector = "AIB_ARRAYX" + std::to_string(x) + "Y0";
    SCOPED_TRACE(sector);
    const SOF_ROW& row0 = m_sample.elements[x].hip[0];
    const std::vector<BYTE>& in = inputs[x];
    const DWORD regs = row0[1] - row0[0] + 1;
    std::vector<BYTE> image(2 * in.size() + 16, 0);
    write_u32_le(regs, image.data());
    for (DWORD i = 0; i < regs; ++i) {
      write_u32_le(4 * row0[2] + 4 * i, image.data() + 16 + 8 * i);
      std::copy(in.begin() + 4 * i, in.begin() + 4 * i + 4, image.begin() + 20 + 8 * i);
    }
    const std::vector<std::vector<BYTE>> frames = road.frames("HIP_AVMM", sector);
    const size_t count = (image.size() + S - 1) / S;
    ASSERT_EQ(frames.size(), count + 1);
    std::vector<BYTE> rebuilt;
    for (size_t i = 0; i < count; ++i) {
      const std::vector<BYTE>& f = frames[i];
      const DWORD c = static_cast<DWORD>(f.size() - 16);
      EXPECT_EQ(le32(f, 0), (i + 1) | (((12 + c) << 6) & 0xFFFFFF00u)) << i;
      expect_inner_headers(f, 4, {*m_sample.cnoc, *m_sample.cnt}, i + 1 == count ? 6 : 4, c, 5,
                           static_cast<DWORD>(i * S));
      rebuilt.insert(rebuilt.end(), f.begin() + 16, f.end());
    }
    EXPECT_EQ(rebuilt, image);
    EXPECT_EQ(le32(frames.back(), 0), count + 1);
    EXPECT_EQ(road.sector_entry(sector, "HIP_AVMM").fields().count("message"), 0u);
  }
}

// The window kind sends its windows in row order; the message kind the
// sections of its tile in message order (other tiles passed over); the
// fixed-map kind with a message follows it, flushing at each -1/-1.
TEST_F(HostHip, RangeLanesCarryTheWindowsAndTheMessageSections) {
  const std::string data = m_scratch + "/data";
  const std::vector<BYTE> windows = test_bytes(0x800, 7);
  const std::vector<BYTE> sections = test_bytes(0x1000, 5);
  const std::vector<BYTE> flushed = test_bytes(0x400, 9);
  write_bytes(element_dir(data, 0) + "/AVMM2.bin", windows);
  write_bytes(element_dir(data, 1) + "/AVMM2.bin", sections);
  write_text(element_dir(data, 1) + "/AVMM2.pbtxt",
             message({{tile(5), {{0x10, 8}, {0x200, 0x100}, {0, 3}}},
                      {"OTHER0", {{0x300, 1}}},
                      {tile(9), {{0x300, 1}}},
                      {tile(5), {{0x3FC, 4}}}}));
  write_bytes(element_dir(data, 2) + "/AVMM2.bin", flushed);
  write_text(element_dir(data, 2) + "/AVMM2.pbtxt",
             message({{tile(9), {{-1, -1}, {4, 8}, {-1, -1}, {0x20, 0x10}}}}));
  HipRoad road(m_sample);
  const RUN r = road.run(m_scratch, {"--data", data});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(joined(road.range_stream("AIB_ARRAYX0Y0", &windows, true).items),
            window_model(m_sample.elements[0].avmm2));
  EXPECT_EQ(joined(road.range_stream("AIB_ARRAYX1Y0", &sections, false).items),
            (std::vector<ITEM>{{false, {0x40, 0x60}},
                               {false, {0x800, 0xC00}},
                               {false, {0, 12}},
                               {false, {0xFF0, 0x1000}}}));
  EXPECT_EQ(joined(road.range_stream("AIB_ARRAYX2Y0", &flushed, true).items),
            (std::vector<ITEM>{{true, {}}, {false, {16, 48}}, {true, {}}, {false, {0x80, 0xC0}}}));
  EXPECT_EQ(str(road.sector_entry("AIB_ARRAYX1Y0", "AVMM2"), "message"),
            element_dir(data, 1) + "/AVMM2.pbtxt");
}

// The README's example message (tile "HTWR05") beside a block of kind 7,
// whose tile is "HTRN07": it yields no ranges, so the block sends only its
// closing frame, 16 bytes that count no range frame, and the images stage
// line names the block and the tile it looked for. The kind-5 block that
// takes the same message finds its tile and is not named.
TEST_F(HostHip, MessageWithoutABlockOfItsTileSendsOnlyTheClosingFrame) {
  const std::string data = m_scratch + "/data";
  const std::string readme_message =
      "block {\n"
      "  block_name: \"HTWR05\"        # the tile of the block's register kind\n"
      "  block_sections {\n"
      "    section_type: \"AVMM\"\n"
      "    block_address_section { start_address: 16 data_length: 8 programming_sequence: 0 }\n"
      "  }\n"
      "}\n";
  EXPECT_NE(read_text(tavex_test::source_path("README.md")).find(readme_message),
            std::string::npos);
  for (DWORD x : {0, 1}) {
    write_bytes(element_dir(data, x) + "/AVMM2.bin", test_bytes(0x800, 11 + x));
    write_text(element_dir(data, x) + "/AVMM2.pbtxt", readme_message);
  }
  HipRoad road(m_sample);
  const RUN r = road.run(m_scratch, {"--data", data});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<BYTE>> frames = road.frames("AVMM2", "AIB_ARRAYX0Y0");
  ASSERT_EQ(frames.size(), 1u);
  std::vector<BYTE> closing(16, 0);
  closing[0] = 1;
  EXPECT_EQ(frames[0], closing);
  const std::string images = stage_text(r, "images");
  EXPECT_NE(images.find("; AVMM2 of AIB_ARRAYX0Y0 sends no registers: its message " +
                        element_dir(data, 0) +
                        "/AVMM2.pbtxt has no block \"HTRN07\", the tile of its register kind 7"),
            std::string::npos)
      << images;
  EXPECT_EQ(images.find("AIB_ARRAYX1Y0 sends no registers"), std::string::npos) << images;
  EXPECT_GT(road.frames("AVMM2", "AIB_ARRAYX1Y0").size(), 1u);
}

// Without a message the fixed-map kind sends the fixed address map clipped
// to its windows: from register data under --data, and from synthetic data
// only when --hip-fixed asks for them.
TEST_F(HostHip, FixedMapLaneMatchesTheIntervalModel) {
  const std::vector<ITEM> model = fixed_map_model(9, m_sample.elements[2].avmm2);
  {
    const std::string data = m_scratch + "/data";
    const std::vector<BYTE> bytes = test_bytes(0x3100000, 3);
    write_bytes(element_dir(data, 2) + "/AVMM2.bin", bytes);
    HipRoad road(m_sample);
    const RUN r = road.run(m_scratch, {"--data", data});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(joined(road.range_stream("AIB_ARRAYX2Y0", &bytes, true).items), model);
  }
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed);
    HipRoad road(m_sample);
    const RUN r =
        road.run(m_scratch, fixed ? std::vector<std::string>{"--hip-fixed"} : std::vector<std::string>{});
    ASSERT_EQ(r.status, 0) << r.err;
    const Struct& entry = road.sector_entry("AIB_ARRAYX2Y0", "AVMM2");
    EXPECT_EQ(num(entry, "image_bytes"), fixed ? 0x3100000u : 0u);
    if (fixed) {
      EXPECT_EQ(joined(road.range_stream("AIB_ARRAYX2Y0", nullptr, true).items), model);
    }
  }
}

// Each HIP block's least size, worked out from its SOF_OFFSETS rows: row 0's
// registers; for the range kinds (5-9) without a message also every window's
// end, and for the fixed-map kinds (6, 9) the map's end, 0x3100000. The probe
// (no --data) writes exactly that, except for the fixed-map kind, which gets
// none without --hip-fixed; its manifest entry names the register kind
// (column 3 of row 0) and the least size either way. A file of the least
// size is taken (the fixed map's in FixedMapLaneMatchesTheIntervalModel),
// one a word shorter refused naming the least size. The README lists the
// probe's lines.
TEST_F(HostHip, ProbeWritesEachLeastSizeAndTheManifestNamesTheRegisterKind) {
  struct CASE {
    std::string element, block;
    DWORD kind;
    uint64_t least;
  };
  std::vector<CASE> cases;
  for (DWORD x = 0; x < 3; ++x) {
    for (const bool avmm2 : {false, true}) {
      const std::vector<SOF_ROW>& rows =
          avmm2 ? m_sample.elements[x].avmm2 : m_sample.elements[x].hip;
      const DWORD kind = rows[0][3];
      uint64_t least = 4 * (uint64_t{rows[0][1]} - rows[0][0] + 1);
      if (kind >= 5 && kind <= 9)
        for (const SOF_ROW& r : rows) least = std::max(least, window_of(r).end);
      if (kind == 6 || kind == 9) least = std::max<uint64_t>(least, 0x3100000);
      cases.push_back(
          {"AIB_ARRAYX" + std::to_string(x) + "Y0", avmm2 ? "AVMM2" : "HIP_AVMM", kind, least});
    }
  }
  // The sample has the channel kind and the window, message and fixed-map kinds.
  std::vector<DWORD> kinds;
  for (const CASE& c : cases) kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<DWORD>{4, 7, 4, 5, 4, 9}));

  fs::create_directories(m_scratch + "/probe");
  fs::create_directories(m_scratch + "/taken");
  HipRoad probe(m_sample);
  const RUN r = probe.run(m_scratch + "/probe", {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string data = m_scratch + "/data";
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.element + "/" + c.block);
    const Struct& e = probe.sector_entry(c.element, c.block);
    const bool fixed_map = c.kind == 9;
    EXPECT_EQ(num(e, "register_kind"), c.kind);
    EXPECT_EQ(num(e, "least_bytes"), c.least);
    EXPECT_EQ(num(e, "image_bytes"), fixed_map ? 0 : c.least);
    EXPECT_EQ(str(e, "image"), fixed_map ? "none" : "synthetic");
    if (!fixed_map)
      write_bytes(data + "/" + c.element + "/" + c.block + ".bin", test_bytes(c.least, 3));
  }
  // The README shows these lines of the probe as its example prints them.
  std::string lines;
  for (const CASE& c : cases) {
    const Struct& e = probe.sector_entry(c.element, c.block);
    lines += c.element + " " + c.block + " " + std::to_string(num(e, "image_bytes")) + " " +
             std::to_string(num(e, "least_bytes")) + "\n";
  }
  EXPECT_NE(read_text(tavex_test::source_path("README.md")).find(lines), std::string::npos)
      << lines;

  HipRoad taken(m_sample);
  const RUN t = taken.run(m_scratch + "/taken", {"--data", data});
  ASSERT_EQ(t.status, 0) << t.err;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.element + "/" + c.block);
    const Struct& e = taken.sector_entry(c.element, c.block);
    EXPECT_EQ(num(e, "register_kind"), c.kind);
    EXPECT_EQ(num(e, "least_bytes"), c.least);
    EXPECT_EQ(num(e, "image_bytes"), c.kind == 9 ? 0 : c.least);  // no file there

    const std::string scratch = m_scratch + "/short-" + c.element + "-" + c.block;
    write_bytes(scratch + "/data/" + c.element + "/" + c.block + ".bin",
                test_bytes(c.least - 4, 3));
    HipRoad road(m_sample);
    const RUN s = road.run(scratch, {"--data", scratch + "/data"});
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.err.find(c.element + "/" + c.block + ".bin: " + std::to_string(c.least - 4) +
                         " bytes, at least " + std::to_string(c.least) + " expected ("),
              std::string::npos)
        << s.err;
  }
}

// ---------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------

// Each case: the files under --data (path -> text or a size of bytes), what
// the error names. Nothing is written.
TAVEX_TABLE_TEST_F(HostHip, HostHipBadInput, DataAndHostileMessagesAreRefusedNamingTheFileAndLine,
                   3) {
  struct CASE {
    const char* what;
    std::map<std::string, std::string> texts;  // relative path -> content
    std::map<std::string, size_t> sizes;       // relative path -> bytes of data
    std::vector<std::string> args;
    std::string error;  // after "<data>/"
  };
  const std::string m5 = "AIB_ARRAYX1Y0/AVMM2.pbtxt";
  const std::string b5 = "AIB_ARRAYX1Y0/AVMM2.bin";
  auto one = [&](int start, int length) { return message({{tile(5), {{0, 1}, {start, length}}}}); };
  auto repeated = [&](size_t n, std::array<int, 2> section) {
    return message({{tile(5), std::vector<std::array<int, 2>>(n, section)}});
  };
  const std::vector<CASE> cases = {
      {"a message that does not parse",
       {{m5, "block {\n  block_name: HTWR05\n}\n"}}, {{b5, 1024}}, {},
       m5 + ":2: "},
      {"a message without a required field",
       {{m5, "block { block_sections { section_type: \"AVMM\" } }\n"}}, {{b5, 1024}}, {},
       m5 + ": Message missing required fields: block[0].block_name"},
      {"a negative start", {{m5, one(-4, 1)}}, {{b5, 1024}}, {},
       m5 + ":7: start_address -4 is negative"},
      {"-1/-1 is no flush for the message kind", {{m5, one(-1, -1)}}, {{b5, 1024}}, {},
       m5 + ":7: start_address -1 is negative"},
      {"a negative length", {{m5, one(1, -2)}}, {{b5, 1024}}, {},
       m5 + ":7: data_length -2 is negative"},
      {"a section past the data", {{m5, one(255, 2)}}, {{b5, 1024}}, {},
       m5 + ":7: the section of words 255 to 257 ends at byte 0x404, past the 1024 bytes of "},
      {"the largest length", {{m5, one(0, INT_MAX)}}, {{b5, 1024}}, {},
       m5 + ":7: the section of words 0 to 2147483647 ends at byte 0x1FFFFFFFC"},
      {"a start whose 32-bit product would wrap into the data", {{m5, one(0x40000001, 1)}},
       {{b5, 1024}}, {}, m5 + ":7: the section of words 1073741825 to 1073741826"},
      {"two section lists for the tile",
       {{m5, "block { block_name: \"" + tile(5) +
                 "\" block_sections { section_type: \"AVMM\" }\n"
                 "  block_sections { section_type: \"AVMM\" } }\n"}},
       {{b5, 1024}}, {}, m5 + ":1: block \"" + tile(5) + "\" holds 2 block_sections"},
      {"a message without register data", {{m5, one(0, 1)}}, {}, {},
       m5 + ": a programming-sequence message for a block without register data"},
      {"register data not in whole registers", {}, {{b5, 66}}, {},
       b5 + ": 66 bytes: register data are whole 32-bit registers"},
      {"fewer registers than row 0 configures", {}, {{"AIB_ARRAYX0Y0/HIP_AVMM.bin", 200}}, {},
       "AIB_ARRAYX0Y0/HIP_AVMM.bin: 200 bytes, at least 256 expected (row 0 of the SOF_OFFSETS "
       "of HIP_AVMM in AIB_ARRAYX0Y0 configures 64 registers)"},
      {"windows past the data", {}, {{"AIB_ARRAYX0Y0/AVMM2.bin", 0x7FC}}, {},
       "AIB_ARRAYX0Y0/AVMM2.bin: 2044 bytes, at least 2048 expected (the window [0x400, 0x800) "
       "of SOF_OFFSETS row 2 of AVMM2 in AIB_ARRAYX0Y0)"},
      {"the fixed map past the data", {}, {{"AIB_ARRAYX2Y0/AVMM2.bin", 0x1000}}, {},
       "AIB_ARRAYX2Y0/AVMM2.bin: 4096 bytes, at least 51380224 expected (AVMM2 in AIB_ARRAYX2Y0 "
       "is of register kind 9, which without a .pbtxt message sends the fixed address map up to "
       "byte 0x3100000)"},
      {"a message the fixed map leaves unread",
       {{"AIB_ARRAYX2Y0/AVMM2.pbtxt", message({{tile(9), {{0, 1}}}})},
        {"settings.ini", "tavex_gdr_avmm2_frm_prog_seq = off\n"}},
       {{"AIB_ARRAYX2Y0/AVMM2.bin", 0x1000}}, {"--settings", "@settings.ini"},
       "AIB_ARRAYX2Y0/AVMM2.pbtxt: not used: AVMM2 in AIB_ARRAYX2Y0 is of register kind 9, which "
       "with tavex_gdr_avmm2_frm_prog_seq off sends the fixed address map and reads no "
       "programming-sequence message"},
      {"a message beside a block of the channel kind",
       {{"AIB_ARRAYX0Y0/HIP_AVMM.pbtxt", message({{tile(4), {{0, 1}}}})}},
       {{"AIB_ARRAYX0Y0/HIP_AVMM.bin", 256}}, {},
       "AIB_ARRAYX0Y0/HIP_AVMM.pbtxt: not used: HIP_AVMM in AIB_ARRAYX0Y0 is of register kind 4, "
       "which sends its registers in channel frames and reads no programming-sequence message"},
      // Sections from line 6 on, one a line; the bound is 1 MiB for small data.
      {"a message sending small data over and over", {{m5, repeated(1025, {0, 256})}},
       {{b5, 1024}}, {},
       m5 + ":1030: the sections of block \"" + tile(5) + "\" send 1049600 bytes by here, more "
       "than 1048576 (4 times the 1024 bytes of "},
      {"a message sending large data more than four times", {{m5, repeated(5, {0, 0x20000})}},
       {{b5, 0x80000}}, {},
       m5 + ":10: the sections of block \"" + tile(5) + "\" send 2621440 bytes by here, more "
       "than 2097152 (4 times the 524288 bytes of "},
      {"a message of too many sections", {{m5, repeated(65537, {0, 0})}}, {{b5, 1024}}, {},
       m5 + ":65542: more than 65536 sections for block \"" + tile(5) + "\""},
  };
  for (const CASE& c : part_of(cases)) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir() + "/" + std::to_string(&c - &cases[0]);
    const std::string data = scratch + "/data";
    const std::string side = scratch + "/side";
    for (const auto& [rel, text] : c.texts) {
      write_text((rel == "settings.ini" ? side : data) + "/" + rel, text);
    }
    for (const auto& [rel, bytes] : c.sizes) write_bytes(data + "/" + rel, test_bytes(bytes, 1));
    fs::create_directories(data);
    std::vector<std::string> args = {"--data", data};
    for (const std::string& a : c.args) args.push_back(a == "@settings.ini" ? side + "/settings.ini" : a);
    HipRoad road(m_sample);
    const RUN r = road.run(scratch, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tavex: error: " + data + "/" + c.error), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }

  const RUN both = run_tavex(m_scratch, {"--hip-fixed", "--data", m_scratch});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("option --hip-fixed makes synthetic register data"), std::string::npos)
      << both.err;
}

// A message may send up to four times its register data, or 1 MiB when that
// is more, in up to 65536 sections: here exactly both, all of it sent.
TEST_F(HostHip, MessageAtItsBoundsIsSentWhole) {
  const std::string data = m_scratch + "/data";
  const std::vector<BYTE> bytes = test_bytes(1024, 5);
  std::vector<std::array<int, 2>> sections(65536, {0, 0});
  std::fill_n(sections.begin(), 1024, std::array<int, 2>{0, 256});
  write_bytes(element_dir(data, 1) + "/AVMM2.bin", bytes);
  write_text(element_dir(data, 1) + "/AVMM2.pbtxt", message({{tile(5), sections}}));
  HipRoad road(m_sample);
  const RUN r = road.run(m_scratch, {"--data", data});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<ITEM> items = road.range_stream("AIB_ARRAYX1Y0", &bytes, false).items;
  uint64_t sent = 0;
  for (const ITEM& item : items) sent += item.span.end - item.span.start;
  EXPECT_EQ(sent, 1u << 20);
}

TEST(HostHipHelp, HelpDescribesTheRegisterDataAndMessages) {
  const std::string dir = tavex_test::scratch_dir();
  const RUN r = run_tavex(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"--hip-fixed", "<BLOCK>.pbtxt", "0x3100000", "hip_avmm_group"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}
