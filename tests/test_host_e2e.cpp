// End to end: the tavex program runs the main road on the sample device, and
// its outputs are checked against oracles of their own: zlib inflates the
// lanes, frames are rebuilt from the input images and the device data's
// maps, the descriptor is walked action by action, OpenSSL recomputes the
// hash chain, and the golden images are rebuilt from the images and the
// bit-swap table. The lanes are decoded with the block-group tests' decoder.
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "block_group_fixture.h"
#include "chain_array_fixture.h"
#include "ddbgen.h"
#include "host_e2e_support.h"
#include "npcf.h"
#include "older_blocks_e2e.h"
#include "older_sample_fixture.h"
#include "tavex.h"
#include "test_support.h"

namespace {

using namespace e2e;

// Register-scan data of the test's own: two whole frames and a short one.
constexpr size_t kRegscanBytes = 9000;

// A user image of the test's own: sparse pseudo-random bits, the first row
// of every sector all ones, and the last bit of the image set.
std::vector<BYTE> test_image(DWORD x, DWORD y, const SECTOR_KIND& k) {
  std::vector<BYTE> image((static_cast<uint64_t>(k.rows) * k.bits + 7) / 8, 0);
  uint32_t state = 0x12345u + 977u * x + 131u * y;
  for (BYTE& b : image) {
    state = state * 1103515245u + 12345u;
    if ((state >> 28) < 3) b = static_cast<BYTE>(state >> 16);
  }
  for (DWORD i = 0; i < k.bits / 8; ++i) image[i] = 0xFF;
  image.back() = static_cast<BYTE>(image.back() | 0x80);
  return image;
}

// Bytes of the test's own for the bus chains (padding bits included) and the
// register-scan data of a sector: pseudo-random, seeded by the sector.
std::vector<BYTE> test_bytes(DWORD x, DWORD y, size_t bytes, uint32_t salt) {
  std::vector<BYTE> data(bytes);
  uint32_t state = salt + 131u * x + 17u * y;
  for (BYTE& b : data) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<BYTE>(state >> 24);
  }
  return data;
}

std::vector<BYTE> test_chains(DWORD x, DWORD y, const std::vector<DWORD>& sizes) {
  size_t bytes = 0;
  for (DWORD size : sizes) bytes += (size + 7) / 8;
  return test_bytes(x, y, bytes, 0xBB5u);
}

std::vector<BYTE> test_regscan(DWORD x, DWORD y, size_t bytes) {
  return test_bytes(x, y, bytes, 0x5CA7u);
}

// An embedded-RAM image: pseudo-random bytes, the first spare row all ones
// (spare rows reach only the golden image) and the last bit set.
std::vector<BYTE> test_eram(DWORD x, DWORD y, const ERAM_KIND& k) {
  std::vector<BYTE> image = test_bytes(x, y, k.image_bytes(), 0xE4Au);
  for (DWORD i = 0; i < k.cols / 8; ++i) image[i] = 0xFF;
  image.back() = static_cast<BYTE>(image.back() | 0x80);
  return image;
}

// What clock variant v (0-2) does to a segment of each kind: 'k' keeps it, 'c'
// clears it, 't' keeps only its aligned triples of ones; variant 3 is the
// plain chain.
const char* const kVariantActions[5] = {"kkk", "cck", "ctk", "ccc", "ckk"};

// Frame f (variants 0-2 of chain 0, then chain 0) of a sector's bus chains on
// the road (no network headers): the BBUS header, then chain 0's bits last
// first, to whole words.
std::vector<BYTE> expected_bbus_frame(const SAMPLE& s, DWORD x, DWORD y,
                                      const std::vector<BYTE>& chains, DWORD f) {
  const DWORD bits = s.chain_sizes(x, y)[0];
  std::vector<BYTE> chain(chains.begin(), chains.begin() + (bits + 7) / 8);
  if (f < 3) {
    // The first variant of chain 0's size; its segments follow the earlier variants'.
    const SECTOR_KIND& kind = s.kind(x, y);
    size_t row = 0;
    for (DWORD size : kind.clock_variants) {
      DWORD sum = 0;
      const size_t first = row;
      while (sum < size) sum += kind.clock_segments.at(3 * row++);
      if (size != bits) continue;
      uint64_t o = 0;
      for (size_t r = first; r < row; ++r) {
        const DWORD len = kind.clock_segments[3 * r], k = kind.clock_segments[3 * r + 1];
        const char action = kVariantActions[std::min<DWORD>(k, 4)][f];
        for (DWORD t = 0; t < len; t += (action == 't' ? 3 : 1)) {
          if (action == 'c') set_bit_at(chain, o + t, false);
          if (action == 't' &&
              !(bit_at(chain, o + t) && bit_at(chain, o + t + 1) && bit_at(chain, o + t + 2))) {
            for (DWORD b = 0; b < 3; ++b) set_bit_at(chain, o + t + b, false);
          }
        }
        o += len;
      }
      break;
    }
    for (DWORD v : s.overwrite) {
      if (f == 0 && v >> 28 == x && ((v >> 24) & 0xF) == y) set_bit_at(chain, v & 0xFFFFF, true);
    }
  }
  const DWORD h = s.bbus_header->size;
  std::vector<BYTE> frame((h + (bits + 7) / 8 + 3) / 4 * 4, 0);
  s.bbus_header->put(frame.data(), "BBUS_HDR_CH", 2);
  s.bbus_header->put(frame.data(), "BBUS_HDR_OP", f < 3 ? 3 : 0);
  s.bbus_header->put(frame.data(), "BBUS_HDR_SDL", bits);
  for (DWORD i = 0; i < bits; ++i) set_bit_at(frame, 8 * h + i, bit_at(chain, bits - 1 - i));
  return frame;
}

// ---------------------------------------------------------------------------
// The sample run and its checks
// ---------------------------------------------------------------------------

struct SECTOR_RUN {
  std::string name;
  DWORD x = 0, y = 0;
  std::vector<BYTE> image, chains, regscan, eram;
};

// The chain data of an element: the sent chains (and the auxiliary chain when
// it is sent); the second UIB element's data leave out its last two chains.
std::vector<BYTE> test_element_data(const ELEMENT& e, DWORD k) {
  size_t bytes = e.offset(e.sent()) + (e.aux_sent() ? (e.chains.back() + 7) / 8 : 0);
  if (e.block == "UIB_CSR" && e.x == 1) bytes = e.offset(e.chains.size() - 2);
  return test_bytes(k, 9, bytes, 0xC5Bu);
}

class HostRoadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_scratch = tavex_test::scratch_dir();
    m_sample = load_sample(kSampleDir);
    for (DWORD y = 0; y < 2; ++y) {
      for (DWORD x = 0; x < m_sample.columns; ++x) {
        SECTOR_RUN s;
        s.name = "SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y);
        s.x = x;
        s.y = y;
        s.image = test_image(x, y, m_sample.kind(x, y));
        s.chains = test_chains(x, y, m_sample.chain_sizes(x, y));
        s.regscan = test_regscan(x, y, kRegscanBytes);
        s.eram = test_eram(x, y, m_sample.kind(x, y).eram);
        write_bytes(m_scratch + "/data/" + s.name + "/CRAM.bin", s.image);
        write_bytes(m_scratch + "/data/" + s.name + "/ERAM.bin", s.eram);
        write_bytes(m_scratch + "/data/" + s.name + "/BBUS.bin", s.chains);
        write_bytes(m_scratch + "/data/" + s.name + "/REGSCAN.bin", s.regscan);
        m_sectors[s.name] = s;
      }
    }
    for (DWORD k = 0; k < m_sample.elements.size(); ++k) {
      const ELEMENT& e = m_sample.elements[k];
      m_element_data[e.name] = test_element_data(e, k);
      write_bytes(m_scratch + "/data/" + e.name + "/" + e.block + ".bin", m_element_data[e.name]);
    }
    m_out = m_scratch + "/out";
    std::vector<std::string> args = {"--data", m_scratch + "/data", "--out", m_out};
    if (GetParam()) args.push_back("--sha384");
    m_run = run_tavex(m_scratch, args);
    ASSERT_EQ(m_run.status, 0) << m_run.err;
    m_manifest = parse_json(m_out + "/manifest.json");
  }

  std::vector<BYTE> file(const std::string& rel) const { return read_bytes(m_out + "/" + rel); }
  std::vector<bg_test::REC> lane_records(const Struct& lane) const;
  // Each lane of `group` holds every frame of its first block, then of the
  // next: an 8-byte header (channel 0, `frame_type`, the block's position as
  // target) and frame(name, a) padded to 8 bytes, for a < frames(name).
  // Every sector is in one of the lanes.
  template <class FRAMES, class FRAME>
  void expect_lanes_hold_the_frames(const Struct& group, DWORD frame_type, FRAMES frames,
                                    FRAME frame) const;
  const Struct& group(const std::string& type) const;
  const SECTOR_KIND& kind_of(const std::string& name) const {
    const SECTOR_RUN& s = m_sectors.at(name);
    return m_sample.kind(s.x, s.y);
  }

  std::string m_scratch, m_out;
  SAMPLE m_sample;
  std::map<std::string, SECTOR_RUN> m_sectors;
  std::map<std::string, std::vector<BYTE>> m_element_data;  // by element name
  RUN m_run;
  Struct m_manifest;
};

TEST_P(HostRoadTest, ManifestListsEveryFileWithItsSizeAndDigest) {
  std::set<std::string> listed;
  for (const Value& v : list(m_manifest, "files").values()) {
    const Struct& f = v.struct_value();
    const std::vector<BYTE> bytes = file(str(f, "path"));
    EXPECT_EQ(bytes.size(), num(f, "size")) << str(f, "path");
    EXPECT_EQ(hex(digest(bytes.data(), bytes.size(), false)), str(f, "sha256")) << str(f, "path");
    listed.insert(str(f, "path"));
  }
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(m_out)) {
    if (e.is_regular_file()) on_disk.insert(fs::relative(e.path(), m_out).generic_string());
  }
  on_disk.erase("manifest.json");
  EXPECT_EQ(listed, on_disk);
  for (const char* expected :
       {"bitstream.bin", "blocks.hex", "blocks/SECTOR_ARRAYX1Y1.hex", "cram_group/0/descriptor.bin",
        "cram_group/0/data.bin", "cram_group/0/lane0.bin", "cram_group/0/lane1.bin",
        "golden/SECTOR_ARRAYX0Y1/CRAM.img", "setup/s4_setup.bin", "bbus_group/0/descriptor.bin",
        "bbus_group/0/lane1.bin", "regscan_group/0/data.bin", "regscan_group/0/lane0.bin",
        "golden/SECTOR_ARRAYX1Y0/BBUS.img", "eram_group/0/descriptor.bin",
        "eram_group/0/data.bin", "eram_group/0/lane0.bin", "eram_group/0/lane1.bin",
        "golden/SECTOR_ARRAYX1Y1/ERAM.img", "io_csr_group/0/lane1.bin",
        "uib_csr_group/0/descriptor.bin", "golden/IO_ARRAYX0Y0/IO_CSR.img",
        "golden/UIB_ARRAYX1Y0/UIB_CSR.img", "blocks/UIB_ARRAYX0Y0.hex"}) {
    EXPECT_EQ(on_disk.count(expected), 1u) << expected;
  }
  EXPECT_EQ(on_disk.count("golden/SECTOR_ARRAYX1Y0/REGSCAN.img"), 0u);  // register scan has none
  // No staging directory is left beside the output.
  for (const auto& e : fs::directory_iterator(m_scratch)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  // A stage line each, and the summary.
  for (const char* line :
       {"tavex: load", "tavex: frames", "tavex: groups", "tavex: bitstream", "tavex: dump",
        "tavex: golden", "tavex: done: 4 sectors, 9 elements, 138 frames",
        "(CRAM: 64 frames, 3072 bytes; ERAM: 32 frames, 81920 bytes;"}) {
    EXPECT_NE(m_run.out.find(line), std::string::npos) << line << "\n" << m_run.out;
  }
}

// A lane's records as the decompressor reads them, decoded through the
// sample family's compressed-frame header.
std::vector<bg_test::REC> HostRoadTest::lane_records(const Struct& lane) const {
  const std::vector<BYTE> compressed = file(str(lane, "file"));
  EXPECT_EQ(compressed.size(), num(lane, "compressed_size"));
  EXPECT_EQ(bg_test::inflate_lane(compressed).size(), num(lane, "raw_size"));
  return bg_test::decode_lane_bytes(compressed, *m_sample.comp_header);
}

template <class FRAMES, class FRAME>
void HostRoadTest::expect_lanes_hold_the_frames(const Struct& group, DWORD frame_type,
                                                FRAMES frames, FRAME frame) const {
  std::set<std::string> seen;
  for (const Value& lv : list(group, "lanes").values()) {
    const Struct& lane = lv.struct_value();
    std::vector<bg_test::REC> expected;
    const ListValue& sectors = list(lane, "sectors");
    for (int k = 0; k < sectors.values_size(); ++k) {
      const std::string name = sectors.values(k).string_value();
      seen.insert(name);
      for (DWORD a = 0; a < frames(name); ++a) {
        const std::vector<BYTE> bytes = frame(name, a);
        expected.push_back(bg_test::REC{0, frame_type, 0, static_cast<DWORD>(k),
                                        static_cast<DWORD>(bytes.size() / 4), 0, 0,
                                        bg_test::pad8(bytes)});
      }
    }
    EXPECT_EQ(lane_records(lane), expected);
  }
  EXPECT_EQ(seen.size(), m_sectors.size());
}

// The group of `type` (the sample's sectors fill one of each).
const Struct& HostRoadTest::group(const std::string& type) const {
  for (const Value& g : list(m_manifest, "groups").values()) {
    if (str(g.struct_value(), "type") == type) return g.struct_value();
  }
  ADD_FAILURE() << "no \"" << type << "\" group";
  return list(m_manifest, "groups").values(0).struct_value();
}

// Every frame of the lane's first block, then of the next; an 8-byte header
// (channel 0, configuration-RAM frame type, the block's target) and the
// frame rebuilt from the image and the device data's maps, padded to 8 bytes.
TEST_P(HostRoadTest, CramLanesInflateToTheFramesOfTheInputImages) {
  const ListValue& groups = list(m_manifest, "groups");
  // Memory groups first (configuration RAM, then embedded RAM), then the
  // peripheral ones, last the sector-parameter block's UIB elements and
  // sector records.
  std::vector<std::string> types;
  for (const Value& g : groups.values()) types.push_back(str(g.struct_value(), "type"));
  EXPECT_EQ(types,
            (std::vector<std::string>{"CRAM", "ERAM", "BBUS", "REGSCAN", "IO_CSR", "UIB_CSR",
                                      "FW", "FW"}));
  const Struct& cram = group("CRAM");
  ASSERT_EQ(list(cram, "lanes").values_size(), 2);
  expect_lanes_hold_the_frames(
      cram, 1, [&](const std::string& name) { return kind_of(name).bs_to_sof.size(); },
      [&](const std::string& name, DWORD a) {
        return expected_frame(m_sectors.at(name).image, kind_of(name), a);
      });
}

// Embedded RAM: every frame of the lane's first block, then of the next; an
// 8-byte header (channel 0, embedded-RAM frame type, the block's target) and
// the frame rebuilt from the image, a block of rows above the spare rows.
// The manifest gives each ERAM block its group, lane and position.
TEST_P(HostRoadTest, EramLanesInflateToTheFramesOfTheInputImages) {
  const Struct& eram = group("ERAM");
  ASSERT_EQ(list(eram, "lanes").values_size(), 2);
  expect_lanes_hold_the_frames(
      eram, 2, [&](const std::string& name) { return kind_of(name).eram.frames(); },
      [&](const std::string& name, DWORD a) {
        return expected_eram_frame(m_sectors.at(name).eram, kind_of(name).eram, a);
      });

  const int eram_group = static_cast<int>(num(
      list(m_manifest, "groups").values(1).struct_value(), "index"));
  for (const Value& v : list(m_manifest, "sectors").values()) {
    const Struct& sector = v.struct_value();
    if (str(sector, "block") != "ERAM") continue;
    EXPECT_EQ(static_cast<int>(num(sector, "group")), eram_group);
    EXPECT_EQ(num(sector, "frames"), 8u);
    EXPECT_EQ(num(sector, "frame_bytes"), 8u * 2560);
    EXPECT_EQ(str(sector, "image"), m_scratch + "/data/" + str(sector, "name") + "/ERAM.bin");
    EXPECT_NE(str(sector, "bitstream").find("spare rows"), std::string::npos);
    // Its lane and position, as the group's lane lists it.
    const Struct& lane =
        list(eram, "lanes").values(static_cast<int>(num(sector, "lane"))).struct_value();
    EXPECT_EQ(list(lane, "sectors").values(static_cast<int>(num(sector, "position"))).string_value(),
              str(sector, "name"));
  }
}

// Bus chains: steps of 4 frames per block (variants 0-2 of chain 0, then
// chain 0); the channel and target count the steps; after every frame of the
// lane's last block, the inter-phase delay and the channel-16 mark.
// Register scan: the 4096-byte frames of each block; channel and target
// give the block's index.
TEST_P(HostRoadTest, BusChainAndRegisterScanLanesInflateToTheirRecords) {
  for (const std::string type : {"BBUS", "REGSCAN"}) {
    const Struct& g = group(type);
    ASSERT_EQ(list(g, "lanes").values_size(), 2) << type;
    for (const Value& lv : list(g, "lanes").values()) {
      const Struct& lane = lv.struct_value();
      SCOPED_TRACE(type + " lane " + std::to_string(num(lane, "lane")));
      const ListValue& sectors = list(lane, "sectors");
      const DWORD n = static_cast<DWORD>(sectors.values_size());
      std::vector<bg_test::REC> expected;
      const DWORD frames = type == "BBUS" ? 4 : 3;
      for (DWORD step = 0; step < frames * n; ++step) {
        const DWORD k = step / frames, f = step % frames;
        const SECTOR_RUN& s = m_sectors.at(sectors.values(k).string_value());
        std::vector<BYTE> frame;
        DWORD ch = k & 3, thr = (k >> 2) & 1;
        if (type == "BBUS") {
          frame = expected_bbus_frame(m_sample, s.x, s.y, s.chains, f);
          const DWORD v = (std::min<DWORD>(n, 8) - 1) & step;
          ch = v & 3;
          thr = (v >> 2) & 1;
        } else {
          const size_t from = 4096 * f, to = std::min<size_t>(from + 4096, s.regscan.size());
          frame.assign(s.regscan.begin() + from, s.regscan.begin() + to);
        }
        expected.push_back(bg_test::REC{ch, 0, 0, thr, static_cast<DWORD>((frame.size() + 3) / 4),
                                        0, 0, bg_test::pad8(frame)});
        if (type == "BBUS" && k == n - 1) {
          expected.push_back(bg_test::delay_rec(100, 1));
          expected.push_back(bg_test::delay_rec(4, 0, 16));
        }
      }
      EXPECT_EQ(lane_records(lane), expected);
    }
  }
  // Only chain 0 and its variants reach the bitstream; the manifest says so.
  for (const Value& v : list(m_manifest, "sectors").values()) {
    const Struct& sector = v.struct_value();
    if (str(sector, "block") != "BBUS") continue;
    EXPECT_EQ(num(sector, "frames"), 4u);
    EXPECT_NE(str(sector, "bitstream").find("do_partial_block"), std::string::npos);
  }
}

TEST_P(HostRoadTest, DataPagesInterleaveTheLanes) {
  for (const Value& gv : list(m_manifest, "groups").values()) {
    const Struct& g = gv.struct_value();
    SCOPED_TRACE(str(g, "type"));
    std::vector<std::vector<BYTE>> lanes;
    for (const Value& lv : list(g, "lanes").values())
      lanes.push_back(file(str(lv.struct_value(), "file")));
    const std::vector<BYTE> data = file(str(g, "data"));
    // A one-lane group ("FW") has no pages in lane 1.
    std::vector<size_t> pages(2, 0);
    for (size_t l = 0; l < lanes.size(); ++l) pages[l] = (lanes[l].size() + 4095) / 4096;
    size_t at = 0;
    for (size_t step = 0; step < 2 * *std::max_element(pages.begin(), pages.end()); ++step) {
      const size_t l = step & 1, p = step / 2;
      if (p >= pages[l]) continue;
      std::vector<BYTE> expected(4096, 0);
      const size_t n = std::min<size_t>(4096, lanes[l].size() - p * 4096);
      std::copy_n(lanes[l].begin() + p * 4096, n, expected.begin());
      ASSERT_LE(at + 4096, data.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.begin() + at))
          << "page " << step;
      at += 4096;
    }
    EXPECT_EQ(at, data.size());
  }
}

// The descriptor, action by action: pre-actions that address each sector, the
// sector-group action with both lanes' parameter records, templates and page
// bitmap, and the post-actions.
TEST_P(HostRoadTest, DescriptorWalksActionByAction) {
  const Struct& group = list(m_manifest, "groups").values(0).struct_value();
  const std::vector<BYTE> d = file(str(group, "descriptor"));
  std::vector<std::vector<std::string>> lanes(2);
  std::vector<DWORD> pages(2, 0);
  for (const Value& lv : list(group, "lanes").values()) {
    const Struct& lane = lv.struct_value();
    for (const Value& s : list(lane, "sectors").values())
      lanes[num(lane, "lane")].push_back(s.string_value());
    pages[num(lane, "lane")] = static_cast<DWORD>(num(lane, "pages"));
  }
  auto expect_send = [&](size_t pos, DWORD size, DWORD lane, const std::string& name, DWORD areg,
                         DWORD offset) {
    SCOPED_TRACE("send at " + std::to_string(pos) + " to " + name);
    const SECTOR_RUN& s = m_sectors.at(name);
    EXPECT_EQ(le32(d, pos), 22u);
    EXPECT_EQ(le32(d, pos + 4), size);
    EXPECT_EQ(le32(d, pos + 8), lane + 1);  // DC select
    EXPECT_EQ(le32(d, pos + 12), 0u);
    const DWORD cnoc = le32(d, pos + 16);
    EXPECT_EQ(bits_of(cnoc, 0, 6), m_sample.cnoc_x(s.x, s.y));
    EXPECT_EQ(bits_of(cnoc, 6, 6), m_sample.cnoc_y(s.x, s.y));
    EXPECT_EQ(bits_of(cnoc, 12, 20), 0u);
    const DWORD cnt = le32(d, pos + 20);
    EXPECT_EQ(bits_of(cnt, 0, 4), 6u);  // write op
    EXPECT_EQ(bits_of(cnt, 4, 4), areg);
    EXPECT_EQ(le32(d, pos + 24), offset);
  };

  size_t pos = 0;
  for (DWORD l = 0; l < 2; ++l) {
    for (const std::string& name : lanes[l]) {
      expect_send(pos, 32, l, name, 1, 0);
      EXPECT_EQ(le32(d, pos + 28), 0x1008u);  // CRAM write command
      pos += 32;
    }
  }
  EXPECT_EQ(le32(d, pos), 24u);  // delay action
  EXPECT_EQ(le32(d, pos + 4), 12u);
  EXPECT_EQ(le32(d, pos + 8), 20480u);
  pos += 12;

  const size_t sga = pos;
  EXPECT_EQ(le32(d, sga), 23u);
  const DWORD sga_size = le32(d, sga + 4);
  EXPECT_EQ(le32(d, sga + 8), pages[0] + pages[1]);
  EXPECT_EQ(le32(d, sga + 12), 0u);  // flags: no 2D, shared targets, no codebook
  EXPECT_EQ(le32(d, sga + 16), 1u);  // configuration RAM
  EXPECT_EQ(le32(d, sga + 20), 0u);
  pos = sga + 24;
  for (DWORD l = 0; l < 2; ++l) {
    SCOPED_TRACE("lane " + std::to_string(l));
    const DWORD n = static_cast<DWORD>(lanes[l].size());
    const DWORD templates = n == 0 ? 0 : 4 + 2 * (n - 1);
    EXPECT_EQ(le32(d, pos), n);
    EXPECT_EQ(le32(d, pos + 4), templates);
    EXPECT_EQ(le32(d, pos + 8), 4u << 8 | 4u);  // IP rows, frames per row
    pos += 12;
    for (const std::string& name : lanes[l]) {
      const DWORD dr = kind_of(name).bits / 2 / 32;
      EXPECT_EQ(le32(d, pos), dr << 16 | dr) << name;  // DR1 and DR0 in words
      pos += 48;
    }
    DWORD frame_delay = 1, row_delay = 1;
    for (const std::string& name : lanes[l]) {
      frame_delay = std::max(frame_delay, kind_of(name).frame_delay);
      row_delay = std::max(row_delay, kind_of(name).row_delay);
    }
    for (DWORD k = 0; k < n; ++k) {
      const SECTOR_RUN& s = m_sectors.at(lanes[l][k]);
      const DWORD length = (4 + 8 + kind_of(s.name).bits / 8) / 4;
      if (k == 0) {
        EXPECT_EQ(le32(d, pos), 0x2F010u);
        EXPECT_EQ(le32(d, pos + 8), 15u);
        EXPECT_EQ(le32(d, pos + 20), frame_delay);
        EXPECT_EQ(le32(d, pos + 24), 0x2F011u);
        EXPECT_EQ(le32(d, pos + 24 + 20), row_delay);
        pos += 48;
      }
      const DWORD controls[2] = {0x30000u | 4 * k,
                                 k == 0 ? 0x38001u : (0x39000u | (4 * k + 1) | 3u << 24)};
      const DWORD ops[2] = {4, 6}, offsets[2] = {0, 4096};
      for (int w = 0; w < 2; ++w) {
        EXPECT_EQ(le32(d, pos), controls[w]);
        const DWORD cnoc = le32(d, pos + 4);
        EXPECT_EQ(bits_of(cnoc, 0, 6), m_sample.cnoc_x(s.x, s.y));
        EXPECT_EQ(bits_of(cnoc, 6, 6), m_sample.cnoc_y(s.x, s.y));
        EXPECT_EQ(bits_of(cnoc, 12, 14), length);
        EXPECT_EQ(bits_of(le32(d, pos + 8), 0, 4), ops[w]);
        EXPECT_EQ(bits_of(le32(d, pos + 8), 4, 4), 4u);
        EXPECT_EQ(le32(d, pos + 12), offsets[w]);
        pos += 24;
      }
    }
  }
  // Page bitmap: a bit for every global page of lane 1.
  const DWORD total = pages[0] + pages[1];
  std::vector<BYTE> bitmap(((total + 31) / 32) * 4, 0);
  for (DWORD k = 0; k < pages[1]; ++k) {
    const DWORD global = k + 1 <= pages[0] ? 2 * k + 1 : pages[0] + k;
    bitmap[global / 8] = static_cast<BYTE>(bitmap[global / 8] | 1u << (global % 8));
  }
  EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.end(), d.begin() + pos));
  pos += bitmap.size();
  EXPECT_EQ(pos - sga, sga_size);

  for (DWORD l = 0; l < 2; ++l) {
    for (const std::string& name : lanes[l]) {
      const DWORD payload = kind_of(name).dr1_bits / 8;
      expect_send(pos, 28 + payload, l, name, 4, 4096);
      EXPECT_TRUE(std::all_of(d.begin() + pos + 28, d.begin() + pos + 28 + payload,
                              [](BYTE b) { return b == 0; }));
      pos += 28 + payload;
    }
  }
  EXPECT_EQ(pos, d.size());
}

TEST_P(HostRoadTest, HashChainVerifiesFromTheManifestAndTheBitstream) {
  EXPECT_EQ(verify_chain(m_manifest, m_out, GetParam()), 1u);
}

// Every host piece named in the manifest lies in bitstream.bin where the
// manifest says, with the bytes of the output file it came from.
TEST_P(HostRoadTest, BitstreamEntriesHoldTheOutputFilesPieces) {
  const std::map<std::string, uint64_t> per_file = verify_pieces(m_manifest, m_out);
  EXPECT_EQ(per_file.count("cram_group/0/data.bin"), 1u);
  EXPECT_EQ(per_file.count("setup/codebook_CRAM.bin"), 1u);
}

TEST_P(HostRoadTest, SetupImagesHoldTheS4TableAndTheAnnouncedCodebook) {
  const std::vector<BYTE> s4 = file("setup/s4_setup.bin");
  const DWORD words[12] = {0x1EF01EF0, 0x03DEF00F, 0x03DEF1E0, 0xFFFF0FFF, 0xFFFFFFFF, 0x03DE00FF,
                           0,          0,          0x30303030, 0x20283030, 0x30302020, 0x20181010};
  ASSERT_EQ(s4.size(), 48u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(le32(s4, 4 * i), words[i]) << i;

  const std::vector<BYTE> codebook = file("setup/codebook_CRAM.bin");
  ASSERT_EQ(codebook.size(), 8 * m_sample.codebook.size());
  for (size_t i = 0; i < m_sample.codebook.size(); ++i) {
    // High-byte form: the value's low byte in the word's top byte.
    EXPECT_EQ(le32(codebook, 8 * i), 0u);
    EXPECT_EQ(le32(codebook, 8 * i + 4), (m_sample.codebook[i] & 0xFF) << 24) << i;
  }
  const std::vector<BYTE> action = file("setup/decomp_setup_CRAM.bin");
  const DWORD expected[6] = {21, 24, static_cast<DWORD>((codebook.size() + 4095) / 4096), 0, 2, 0};
  ASSERT_EQ(action.size(), 24u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(le32(action, 4 * i), expected[i]) << i;
}

// Golden images: one line per image row, the row after the device's bit swaps
// (reverse direction, the default) written from its last bit down.
TEST_P(HostRoadTest, GoldenImagesAreTheSwappedRowsOfTheInputImages) {
  for (const auto& [name, s] : m_sectors) {
    const SECTOR_KIND& k = kind_of(name);
    const std::string text = read_text(m_out + "/golden/" + name + "/CRAM.img");
    std::istringstream lines(text);
    std::string line;
    const DWORD row_bytes = (k.bits + 7) / 8;
    for (DWORD r = 0; r < k.rows; ++r) {
      ASSERT_TRUE(std::getline(lines, line)) << name << " row " << r;
      std::vector<BYTE> row(s.image.begin() + r * row_bytes, s.image.begin() + (r + 1) * row_bytes);
      auto swap = [&](DWORD a, DWORD b) {
        const bool t = bit_at(row, a);
        set_bit_at(row, a, bit_at(row, b));
        set_bit_at(row, b, t);
      };
      auto copy2 = [&](DWORD from, DWORD to) {
        set_bit_at(row, to, bit_at(row, from));
        set_bit_at(row, to + 1, bit_at(row, from + 1));
      };
      for (size_t i = 0; i + 1 < k.swaps.size(); i += 2) {
        const DWORD a = k.swaps[i], op = k.swaps[i + 1];
        switch (op) {
          case 0:
            swap(a + 1, a + 2), swap(a + 2, a + 4), swap(a + 3, a + 6), swap(a + 5, a + 6);
            break;
          case 1:
            copy2(a + 3, a + 32);
            break;
          case 2:
            copy2(a, a + 60);
            break;
          case 4:
            swap(a, a + 56), swap(a + 1, a + 57);
            break;
          case 5:
            swap(a, a + 4), swap(a + 1, a + 6), swap(a + 2, a + 4), swap(a + 3, a + 4);
            swap(a + 4, a + 5), swap(a + 5, a + 7);
            break;
          default:
            break;
        }
      }
      std::string want(8 * row_bytes, '0');
      for (DWORD i = 0; i < 8 * row_bytes; ++i)
        want[i] = bit_at(row, 8 * row_bytes - 1 - i) ? '1' : '0';
      EXPECT_EQ(line, want) << name << " row " << r;
    }
    EXPECT_FALSE(std::getline(lines, line)) << name << " has extra lines";
  }
  // The "cl" sectors carry a swap table, so the check above saw swaps at work.
  EXPECT_FALSE(m_sample.kinds.at(1).swaps.empty());
}

// Embedded-RAM golden images: one line per row, spare rows included, the row
// written from its last bit down.
TEST_P(HostRoadTest, EramGoldenImagesAreTheReversedRowsOfTheInputImages) {
  for (const auto& [name, s] : m_sectors) {
    const ERAM_KIND& e = kind_of(name).eram;
    std::vector<std::string> want;
    for (DWORD r = 0; r < e.rows; ++r) {
      std::string line(e.cols, '0');
      for (DWORD c = 0; c < e.cols; ++c)
        line[c] = bit_at(s.eram, uint64_t{r} * e.cols + e.cols - 1 - c) ? '1' : '0';
      want.push_back(line);
    }
    std::istringstream lines(read_text(m_out + "/golden/" + name + "/ERAM.img"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    EXPECT_EQ(got, want) << name;
  }
}

// Bus-chain golden images: one line per chain, its bytes as given (padding
// bits included), least significant bit first.
TEST_P(HostRoadTest, BusChainGoldenImagesAreTheChainsAsGiven) {
  for (const auto& [name, s] : m_sectors) {
    std::vector<std::string> want;
    size_t at = 0;
    for (DWORD size : m_sample.chain_sizes(s.x, s.y)) {
      std::string line;
      for (size_t i = 0; i < 8 * ((size + 7) / 8); ++i)
        line += bit_at(s.chains, 8 * at + i) ? '1' : '0';
      want.push_back(line);
      at += (size + 7) / 8;
    }
    std::istringstream lines(read_text(m_out + "/golden/" + name + "/BBUS.img"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    EXPECT_EQ(got, want) << name;
  }
}

// IO and UIB chains: each lane holds one element; its records are the
// element's frames (channel 0, frame type 0, target 0), each followed by the
// delay of its kind. Read back from the frames (the IO array cut into lead-
// worded pieces behind inner headers and closed by the frame count; a UIB
// chain array per frame, placed by the channel map), every chain is the one
// given; chains the data leave out are zeros.
TEST_P(HostRoadTest, IoAndUibLanesDecodeToTheChainsOfTheirElements) {
  for (const ELEMENT& e : m_sample.elements) {
    SCOPED_TRACE(e.name);
    const std::vector<BYTE>& data = m_element_data.at(e.name);
    const Struct* lane = nullptr;
    for (const Value& lv : list(group(e.block), "lanes").values()) {
      if (list(lv.struct_value(), "sectors").values(0).string_value() == e.name) {
        lane = &lv.struct_value();
      }
    }
    ASSERT_NE(lane, nullptr);
    ASSERT_EQ(list(*lane, "sectors").values_size(), 1);
    const std::vector<bg_test::REC> records = lane_records(*lane);
    const std::vector<std::vector<BYTE>> frames = bg_test::frames_of_records(records);
    ASSERT_EQ(records.size(), 2 * frames.size());
    for (size_t i = 0; i < records.size(); i += 2) {
      const bg_test::REC& r = records[i];
      EXPECT_EQ(r, (bg_test::REC{0, 0, 0, 0, r.ulen, 0, 0, bg_test::pad8(frames[i / 2])}));
      EXPECT_EQ(records[i + 1], bg_test::delay_rec(e.block == "IO_CSR" ? 200 : 1024, 0));
    }

    // The chain areas the frames hold, by chain.
    std::vector<std::vector<DWORD>> areas(e.chains.size());
    if (e.block == "IO_CSR") {
      std::vector<BYTE> joined;
      for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const std::vector<BYTE>& f = frames[i];
        ASSERT_GT(f.size(), 16u);
        const DWORD lead = le32(f, 0);
        EXPECT_EQ(lead & 0xFF, i + 1);
        EXPECT_EQ(lead >> 8, (12 + f.size() - 16) / 4);  // inner headers and data, in words
        EXPECT_EQ(le32(f, 4), 0u);                       // inner CNOC header
        EXPECT_EQ(le32(f, 8), 6u | 6u << 4);             // inner CNT: write op 6, areg 6
        EXPECT_EQ(le32(f, 12), 0u);
        joined.insert(joined.end(), f.begin() + 16, f.end());
      }
      EXPECT_EQ(frames.back(), (std::vector<BYTE>{static_cast<BYTE>(frames.size()), 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
      const chain_test::CHAIN_ARRAY array = chain_test::parse_chain_array(joined);
      ASSERT_EQ(array.chains.size(), e.sent());
      for (size_t c = 0; c < e.sent(); ++c) {
        EXPECT_EQ(array.chains[c].index, c);
        areas[c] = array.chains[c].words;
      }
      if (e.aux_sent()) {
        const chain_test::CHAIN_ARRAY aux = chain_test::parse_chain_array(joined, array.end);
        ASSERT_EQ(aux.chains.size(), 1u);
        EXPECT_EQ(aux.chains[0].index, 32u);
        EXPECT_EQ(aux.end, joined.size());
        areas.back() = aux.chains[0].words;
      } else {
        EXPECT_EQ(array.end, joined.size());
      }
    } else {
      size_t frame_count = e.map.empty() ? e.chains.size() : 0;
      for (size_t r = 0; r < e.map.size(); r += 2)
        frame_count = std::max<size_t>(frame_count, e.map[r] + 1);
      ASSERT_EQ(frames.size(), frame_count);
      for (size_t c = 0; c < e.chains.size(); ++c) {
        const DWORD f = e.map.empty() ? c : e.map[2 * c];
        const DWORD position = e.map.empty() ? 0 : e.map[2 * c + 1];
        const chain_test::CHAIN_ARRAY array = chain_test::parse_chain_array(frames[f]);
        EXPECT_EQ(array.end, frames[f].size());
        ASSERT_GT(array.chains.size(), position);
        EXPECT_EQ(array.chains[position].index, position);
        areas[c] = array.chains[position].words;
      }
    }
    for (size_t c = 0; c < e.chains.size(); ++c) {
      if (c == e.sent() && !e.aux_sent()) continue;  // a dropped auxiliary chain
      SCOPED_TRACE("chain " + std::to_string(c));
      const size_t at = e.offset(c), bytes = (e.chains[c] + 7) / 8;
      const std::vector<BYTE> want = at + bytes <= data.size()
                                         ? chain_test::chain_as_sent(data, at, e.chains[c])
                                         : std::vector<BYTE>(bytes, 0);
      EXPECT_EQ(chain_test::chain_from_area(areas[c], e.chains[c]), want);
    }
  }
  // Both kinds of IO auxiliary chain and both sizes of UIB data are on the road.
  EXPECT_EQ(m_element_data.at("IO_ARRAYX0Y0").size(), 33u);
  EXPECT_EQ(m_element_data.at("IO_ARRAYX1Y0").size(), 13u);
  EXPECT_EQ(m_element_data.at("UIB_ARRAYX0Y0").size(), 20u);
  EXPECT_EQ(m_element_data.at("UIB_ARRAYX1Y0").size(), 5u);
}

// The IO and UIB descriptors: no pre- or post-actions; the sector-group
// action marks IO groups, and each lane's templates are the kind's
// parameter record and one network write to the element.
TEST_P(HostRoadTest, IoAndUibDescriptorsAddressTheirElements) {
  for (const std::string type : {"IO_CSR", "UIB_CSR"}) {
    SCOPED_TRACE(type);
    const Struct& g = group(type);
    const std::vector<BYTE> d = file(str(g, "descriptor"));
    ASSERT_EQ(d.size(), 24u + 2 * (12 + 48 + 2 * 24) + 4);
    EXPECT_EQ(le32(d, 0), 23u);
    EXPECT_EQ(le32(d, 4), d.size());
    EXPECT_EQ(le32(d, 12), type == "IO_CSR" ? 0x1000000u : 0u);
    size_t pos = 24;
    for (const Value& lv : list(g, "lanes").values()) {
      const Struct& lane = lv.struct_value();
      const std::string name = list(lane, "sectors").values(0).string_value();
      const ELEMENT* e = nullptr;
      for (const ELEMENT& el : m_sample.elements) e = el.name == name ? &el : e;
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(le32(d, pos), 1u);      // one block
      EXPECT_EQ(le32(d, pos + 4), 2u);  // two templates of shared targets
      pos += 12 + 48;                   // the lane parameter record
      EXPECT_EQ(le32(d, pos), type == "IO_CSR" ? 0x23010u : 0x20010u);
      EXPECT_EQ(le32(d, pos + 8), 15u);
      if (type == "IO_CSR") {
        EXPECT_EQ(le32(d, pos + 20), 1u << 28 | 0xFFFFFFu);  // two lanes
      }
      pos += 24;
      EXPECT_EQ(le32(d, pos), 0x30000u);
      const DWORD cnoc = le32(d, pos + 4);
      EXPECT_EQ(bits_of(cnoc, 0, 6), e->cnoc_x);
      EXPECT_EQ(bits_of(cnoc, 6, 6), e->cnoc_y);
      EXPECT_EQ(bits_of(le32(d, pos + 8), 0, 8), 0x66u);  // write op 6, areg 6
      pos += 24;
    }
    EXPECT_EQ(pos + 4, d.size());  // the page bitmap
  }
}

// IO and UIB golden images: one line per chain, its bytes as given; no line
// for an IO auxiliary chain, zeros for UIB chains the data leave out.
TEST_P(HostRoadTest, ElementGoldenImagesAreTheChainsAsGiven) {
  for (const ELEMENT& e : m_sample.elements) {
    const std::vector<BYTE>& data = m_element_data.at(e.name);
    std::vector<std::string> want;
    for (size_t c = 0; c < (e.block == "IO_CSR" ? e.sent() : e.chains.size()); ++c) {
      const size_t at = e.offset(c), bytes = (e.chains[c] + 7) / 8;
      want.push_back(at + bytes <= data.size() ? chain_test::bit_line(data.data() + at, bytes)
                                               : std::string(8 * bytes, '0'));
    }
    std::istringstream lines(read_text(m_out + "/golden/" + e.name + "/" + e.block + ".img"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    EXPECT_EQ(got, want) << e.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Digests, HostRoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Sha384") : std::string("Sha256");
                         });

// ---------------------------------------------------------------------------
// Failures: the message, the exit status, and no output left behind
// ---------------------------------------------------------------------------

void copy_sample(const std::string& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(kSampleDir))
    fs::copy_file(e.path(), to / e.path().filename());
}

void truncate_file(const std::string& path) {
  std::vector<BYTE> bytes = read_bytes(path);
  bytes.resize(bytes.size() / 2);
  write_bytes(path, bytes);
}

// A firmware record file of 16 bytes.
const char* const kFirmwareRecords =
    ":10000000303132333435363738393A3B3C3D3E3F78\n"
    ":00000001FF\n";

TAVEX_TABLE_TEST(HostEndToEndBadInput, EndsWithItsFileAndReasonAndExitOne, 6) {
  struct CASE {
    const char* what;
    // Prepares the inputs in `dir` (a copy of the sample in dir/ddb and
    // images in dir/data) and returns the extra arguments.
    std::function<std::vector<std::string>(const std::string& dir)> prepare;
    std::vector<std::string> message;  // parts the message must contain
  };
  const std::vector<CASE> cases = {
      {"truncated family file",
       [](const std::string& dir) {
         truncate_file(dir + "/ddb/" + kFamilyStem + ".ddb");
         return std::vector<std::string>{};
       },
       {"xerith_family_npcf.ddb:"}},
      {"truncated sector device file",
       [](const std::string& dir) {
         truncate_file(dir + "/ddb/xr_sector_f1.ddb");
         return std::vector<std::string>{};
       },
       {"xr_sector_f1.ddb:"}},
      {"missing device file",
       [](const std::string& dir) {
         return std::vector<std::string>{"--device", dir + "/ddb/no_such_device"};
       },
       {"no_such_device", "no such file"}},
      {"wrong image size",
       [](const std::string& dir) {
         std::vector<BYTE> image = read_bytes(dir + "/data/SECTOR_ARRAYX1Y0/CRAM.bin");
         image.pop_back();
         write_bytes(dir + "/data/SECTOR_ARRAYX1Y0/CRAM.bin", image);
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"SECTOR_ARRAYX1Y0/CRAM.bin", "wrong image size", "959 bytes, expected 960"}},
      {"missing image file",
       [](const std::string& dir) {
         fs::remove(dir + "/data/SECTOR_ARRAYX0Y1/CRAM.bin");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"SECTOR_ARRAYX0Y1/CRAM.bin", "no such file"}},
      {"missing sector family file",
       [](const std::string& dir) {
         fs::remove(dir + "/ddb/xerith_sector_family_npcf.ddb");
         return std::vector<std::string>{};
       },
       {"ddb/xerith_sector_family_npcf: no such file", "family file of the device's sectors"}},
      {"missing sector device file",
       [](const std::string& dir) {
         fs::remove(dir + "/ddb/xr_sector_cl.ddb");
         return std::vector<std::string>{};
       },
       {"ddb/xr_sector_cl: no such file"}},
      {"bus chains of the wrong size",
       [](const std::string& dir) {
         write_bytes(dir + "/data/SECTOR_ARRAYX1Y1/BBUS.bin", std::vector<BYTE>(17));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"SECTOR_ARRAYX1Y1/BBUS.bin", "wrong image size", "17 bytes, expected 21"}},
      {"UIB chains of neither size",
       [](const std::string& dir) {
         write_bytes(dir + "/data/UIB_ARRAYX0Y0/UIB_CSR.bin", std::vector<BYTE>(16));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"UIB_ARRAYX0Y0/UIB_CSR.bin", "16 bytes, expected 20 or 15", "without the last two"}},
      {"IO chains without the auxiliary chain they send",
       [](const std::string& dir) {
         write_bytes(dir + "/data/IO_ARRAYX0Y0/IO_CSR.bin", std::vector<BYTE>(27));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"IO_ARRAYX0Y0/IO_CSR.bin", "27 bytes, expected 33", "auxiliary chain of 45 bits"}},
      {"register-scan data that counter mode cannot take",
       [](const std::string& dir) {
         write_bytes(dir + "/data/SECTOR_ARRAYX0Y0/REGSCAN.bin", std::vector<BYTE>(11804));
         return std::vector<std::string>{"--data", dir + "/data", "--regscan-counter"};
       },
       {"SECTOR_ARRAYX0Y0/REGSCAN.bin", "11804 bytes, expected 11808", "counter mode"}},
      {"settings file with a key of another program",
       [](const std::string& dir) {
         std::ofstream(dir + "/bad.ini") << "tavex_usr_cram_wr_dly = 100\nnot_ours = 1\n";
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:2: unknown key \"not_ours\""}},
      {"settings file with a misspelt key",
       [](const std::string& dir) {
         std::ofstream(dir + "/bad.ini") << "# delays\n\ntavex_usr_cram_wr_dyl = 100\n";
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:3: unknown key \"tavex_usr_cram_wr_dyl\""}},
      {"settings file with a negative delay",
       [](const std::string& dir) {
         std::ofstream(dir + "/bad.ini") << "tavex_usr_cram_wr_dly = -1\n";
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:1: tavex_usr_cram_wr_dly: \"-1\" is not a number from 0 to 16777215"}},
      {"settings file with a word for a switch",
       [](const std::string& dir) {
         std::ofstream(dir + "/bad.ini") << "[x]\ntavex_xr_avmm_multicast = maybe\n";
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:2: tavex_xr_avmm_multicast: \"maybe\" is not a switch value"}},
      {"settings file setting a key twice",
       [](const std::string& dir) {
         std::ofstream(dir + "/bad.ini") << "tavex_uibmmr_dly = 1\ntavex_uibmmr_dly = 2\n";
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:2: tavex_uibmmr_dly is set again (first on line 1)"}},
      {"settings file with a NUL byte in a value",
       [](const std::string& dir) {
         write_text(dir + "/bad.ini", std::string("tavex_usr_cram_wr_dly = 1\0" "00\n", 29));
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:1: holds a NUL byte"}},
      {"settings on a directory",
       [](const std::string& dir) {
         return std::vector<std::string>{"--settings", dir + "/ddb"};
       },
       {"ddb: is a directory"}},
      {"settings on a device",
       [](const std::string&) {
         return std::vector<std::string>{"--settings", "/dev/zero"};
       },
       {"/dev/zero: is not a regular file"}},
      // A quoted line shows a byte-order mark and control bytes escaped.
      {"settings file whose first key follows a byte-order mark",
       [](const std::string& dir) {
         write_text(dir + "/bad.ini", "\xEF\xBB\xBFtavex_usr_cram_wr_dly = 1\n");
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:1: unknown key \"\\xEF\\xBB\\xBFtavex_usr_cram_wr_dly\""}},
      {"settings value with control bytes",
       [](const std::string& dir) {
         write_text(dir + "/bad.ini", "tavex_xr_avmm_multicast = o\x1B[2Jn\x7F\n");
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:1: tavex_xr_avmm_multicast: \"o\\x1B[2Jn\\x7F\" is not a switch value"}},
      {"range file whose first sector follows a byte-order mark",
       [](const std::string& dir) {
         write_text(dir + "/pr.txt", "\xEF\xBB\xBFSECTOR_ARRAYX0Y0 CRAM 0 1\n");
         return std::vector<std::string>{"--pr", dir + "/pr.txt", "--pr-mode", "rows"};
       },
       {"pr.txt:1: the device has no sector \\xEF\\xBB\\xBFSECTOR_ARRAYX0Y0 with a block CRAM"}},
      {"range file with a control byte in a block",
       [](const std::string& dir) {
         write_text(dir + "/pr.txt", "SECTOR_ARRAYX0Y0 CR\aAM 0 1\n");
         return std::vector<std::string>{"--pr", dir + "/pr.txt", "--pr-mode", "rows"};
       },
       {"pr.txt:1: block 'CR\\x07AM' is not one"}},
      {"--data given a file",
       [](const std::string& dir) {
         return std::vector<std::string>{"--data", dir + "/data/SECTOR_ARRAYX0Y0/CRAM.bin"};
       },
       {"SECTOR_ARRAYX0Y0/CRAM.bin: not a directory"}},
      // Inputs that are not regular files, by the names the run reads.
      {"a directory named as an image",
       [](const std::string& dir) {
         fs::remove(dir + "/data/SECTOR_ARRAYX0Y0/CRAM.bin");
         write_text(dir + "/data/SECTOR_ARRAYX0Y0/CRAM.bin/x", "x");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/SECTOR_ARRAYX0Y0/CRAM.bin: not a regular file"}},
      {"a directory named as chunk sizes",
       [](const std::string& dir) {
         fs::create_directories(dir + "/data/HNOC_ARRAYX0Y0/BRAM.sizes");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/HNOC_ARRAYX0Y0/BRAM.sizes: not a regular file"}},
      {"a directory named as a programming-sequence message",
       [](const std::string& dir) {
         fs::create_directories(dir + "/data/AIB_ARRAYX1Y0/AVMM2.pbtxt");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/AIB_ARRAYX1Y0/AVMM2.pbtxt: not a regular file"}},
      {"firmware sizes that are a FIFO, never opened",
       [](const std::string& dir) {
         write_text(dir + "/data/CNT_FW/a.hex", kFirmwareRecords);
         EXPECT_EQ(mkfifo((dir + "/data/CNT_FW/fw_sizes").c_str(), 0600), 0);
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/CNT_FW/fw_sizes: not a regular file"}},
      {"a firmware file that is a directory",
       [](const std::string& dir) {
         fs::create_directories(dir + "/data/CNT_FW/a.hex");
         write_text(dir + "/data/CNT_FW/fw_sizes", "64\n");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/CNT_FW/a.hex: not a regular file"}},
      {"a firmware file that is a device",
       [](const std::string& dir) {
         fs::create_directories(dir + "/data/CNT_FW");
         fs::create_symlink("/dev/null", dir + "/data/CNT_FW/a.hex");
         write_text(dir + "/data/CNT_FW/fw_sizes", "64\n");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/CNT_FW/a.hex: not a regular file"}},
      // The manifest records each firmware file's path, which JSON holds
      // only as UTF-8.
      {"a firmware file whose name is not UTF-8",
       [](const std::string& dir) {
         write_text(dir + "/data/CNT_FW/\xFF.hex", kFirmwareRecords);
         write_text(dir + "/data/CNT_FW/fw_sizes", "64\n");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/CNT_FW/\\xFF.hex: the firmware file's name is not valid UTF-8, which "
        "manifest.json cannot record"}},
      {"image of a sector the device does not have",
       [](const std::string& dir) {
         write_bytes(dir + "/data/SECTOR_ARRAYX2Y0/CRAM.bin", std::vector<BYTE>(960));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/SECTOR_ARRAYX2Y0/CRAM.bin: not used: the device has no sector SECTOR_ARRAYX2Y0"}},
      {"image of a block the sector does not have",
       [](const std::string& dir) {
         write_bytes(dir + "/data/SECTOR_ARRAYX1Y1/CRAM2.bin", std::vector<BYTE>(16));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/SECTOR_ARRAYX1Y1/CRAM2.bin: not used: sector SECTOR_ARRAYX1Y1 has no block CRAM2"}},
      {"embedded-RAM image of the wrong size",
       [](const std::string& dir) {
         write_bytes(dir + "/data/SECTOR_ARRAYX1Y1/ERAM.bin", std::vector<BYTE>(16));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"SECTOR_ARRAYX1Y1/ERAM.bin", "wrong image size", "16 bytes, expected 30720",
        "1536 rows of 160 bits"}},
      {"stray file beside the sectors",
       [](const std::string& dir) {
         std::ofstream(dir + "/data/notes.txt") << "x";
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/notes.txt: not used"}},
      {"unknown option",
       [](const std::string&) { return std::vector<std::string>{"--fast"}; },
       {"unknown option '--fast'"}},
      {"option value that is an option",
       [](const std::string&) {
         return std::vector<std::string>{"--settings", "--sha384"};
       },
       {"option --settings needs a value, not the option '--sha384'"}},
      {"repeated option",
       [](const std::string&) {
         return std::vector<std::string>{"--sha384", "--sha384"};
       },
       {"option --sha384 is given more than once"}},
  };
  const SAMPLE sample = load_sample(kSampleDir);
  for (const CASE& c : cases) {
    if (!in_part(&c - cases.data())) continue;
    SCOPED_TRACE(c.what);
    const std::string dir = tavex_test::scratch_dir() + "/" + std::to_string(&c - cases.data());
    copy_sample(dir + "/ddb");
    for (DWORD y = 0; y < 2; ++y) {
      for (DWORD x = 0; x < 2; ++x) {
        write_bytes(
            dir + "/data/SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y) + "/CRAM.bin",
            test_image(x, y, sample.kind(x, y)));
      }
    }
    // The sample copy and the output, unless the case names its own.
    const std::vector<std::string> own = c.prepare(dir);
    std::vector<std::string> args;
    for (const auto& [option, value] :
         std::vector<std::pair<std::string, std::string>>{{"--family", dir + "/ddb/" + kFamilyStem},
                                                          {"--device", dir + "/ddb/" + kDeviceStem},
                                                          {"--out", dir + "/out"}}) {
      if (std::find(own.begin(), own.end(), option) == own.end()) {
        args.push_back(option);
        args.push_back(value);
      }
    }
    args.insert(args.end(), own.begin(), own.end());
    const RUN r = run_tavex(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("tavex: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const std::string& part : c.message)
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    expect_nothing_left(dir, dir + "/out");
  }
}

// An internal error of the module, once the device data have loaded, ends
// the run with its text and exit status 2. The program raises one on
// request (TAVEX_TEST_INTERNAL_ERROR), so that the test needs no input
// that the checks leave open.
TEST(HostEndToEnd, InternalErrorOfTheModuleEndsWithItsTextAndExitTwo) {
  const std::string dir = tavex_test::scratch_dir();
  copy_sample(dir + "/ddb");
  const std::string path = dir + "/ddb/xr_fake.ddb";
  ASSERT_EQ(setenv("TAVEX_TEST_INTERNAL_ERROR", "raised for the test", 1), 0);
  const RUN r = run_tavex(dir, {"--family", dir + "/ddb/" + kFamilyStem, "--device",
                                dir + "/ddb/" + kDeviceStem, "--out", dir + "/out"});
  unsetenv("TAVEX_TEST_INTERNAL_ERROR");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.rfind("tavex: internal error: raised for the test (TAVEX road_sector_run:", 0),
            0u)
      << r.err;
  // The device data in use are named, so the user knows where to look.
  const size_t named = r.err.find("\ntavex: the device data in use, the last loaded first: ");
  ASSERT_NE(named, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(path, named), std::string::npos) << r.err;
  expect_nothing_left(dir, dir + "/out");
}

// Counter mode: each sector's register-scan data go out as one frame of
// words marked with bit 31, ended by the marker and a zero word; the
// descriptor's pre-actions select each sector's counters.
TEST(HostEndToEnd, RegisterScanCounterModeSendsOneMarkedFramePerSector) {
  const std::string dir = tavex_test::scratch_dir();
  std::map<std::string, std::vector<BYTE>> data;
  for (DWORD y = 0; y < 2; ++y) {
    for (DWORD x = 0; x < 2; ++x) {
      const std::string name = "SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y);
      data[name] = test_regscan(x, y, 11808);
      write_bytes(dir + "/data/" + name + "/REGSCAN.bin", data[name]);
    }
  }
  // Without configuration-RAM images the run is synthetic: give them too.
  const SAMPLE sample = load_sample(kSampleDir);
  for (DWORD y = 0; y < 2; ++y) {
    for (DWORD x = 0; x < 2; ++x) {
      write_bytes(
          dir + "/data/SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y) + "/CRAM.bin",
          test_image(x, y, sample.kind(x, y)));
    }
  }
  const RUN r =
      run_tavex(dir, {"--data", dir + "/data", "--out", dir + "/out", "--regscan-counter"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Struct m = parse_json(dir + "/out/manifest.json");
  EXPECT_TRUE(at(m, "regscan_counter").bool_value());
  int lanes = 0;
  for (const Value& gv : list(m, "groups").values()) {
    const Struct& g = gv.struct_value();
    if (str(g, "type") != "REGSCAN") continue;
    for (const Value& lv : list(g, "lanes").values()) {
      const Struct& lane = lv.struct_value();
      const std::vector<bg_test::REC> records = bg_test::decode_lane_bytes(
          read_bytes(dir + "/out/" + str(lane, "file")), *sample.comp_header);
      ASSERT_EQ(records.size(), static_cast<size_t>(list(lane, "sectors").values_size()));
      for (size_t k = 0; k < records.size(); ++k) {
        const std::vector<BYTE>& in = data.at(list(lane, "sectors").values(k).string_value());
        std::vector<BYTE> frame(11816, 0);
        for (size_t w = 0; w < 11808 / 4; ++w) {
          for (size_t b = 0; b < 4; ++b) frame[4 * w + b] = in[4 * w + b];
          frame[4 * w + 3] = static_cast<BYTE>(frame[4 * w + 3] | 0x80);
        }
        frame[11811] = 0x80;
        EXPECT_EQ(records[k],
                  (bg_test::REC{static_cast<DWORD>(k), 0, 0, 0, 11816 / 4, 0, 0, frame}))
            << "block " << k;
      }
      ++lanes;
    }
    // Pre-actions: the counter command to every sector, then a delay and a wait.
    const std::vector<BYTE> d = read_bytes(dir + "/out/" + str(g, "descriptor"));
    EXPECT_EQ(le32(d, 28), 0x1038u);
    EXPECT_EQ(le32(d, 32), 0xB8A01u);
  }
  EXPECT_EQ(lanes, 2);
  // Without BBUS.bin files the bus chains get no data: no group, no golden image.
  for (const Value& gv : list(m, "groups").values())
    EXPECT_NE(str(gv.struct_value(), "type"), "BBUS");
  for (const Value& v : list(m, "sectors").values()) {
    if (str(v.struct_value(), "block") == "BBUS") {
      EXPECT_EQ(str(v.struct_value(), "image"), "none");
    }
  }
  EXPECT_FALSE(fs::exists(dir + "/out/golden/SECTOR_ARRAYX0Y0/BBUS.img"));
  // Nor do the embedded RAMs without ERAM.bin; the images stage says so.
  for (const Value& gv : list(m, "groups").values())
    EXPECT_NE(str(gv.struct_value(), "type"), "ERAM");
  EXPECT_FALSE(fs::exists(dir + "/out/eram_group"));
  EXPECT_FALSE(fs::exists(dir + "/out/golden/SECTOR_ARRAYX0Y0/ERAM.img"));
  EXPECT_NE(r.out.find("; no ERAM.bin in 4 sectors: no ERAM frames there"), std::string::npos)
      << r.out;
  // The blocks of the elements (IO, UIB, HNOC, AIB arrays) are counted as
  // elements.
  const std::string images = stage_text(r, "images");
  for (const char* note : {"; no AVMM2.bin in 3 elements: no AVMM2 frames there",
                           "; no IO_CSR.bin in 2 elements: no IO_CSR frames there"}) {
    EXPECT_NE(images.find(note), std::string::npos) << images;
  }
}

// A stream long enough for a chain of several hash blocks (a generated
// device of 4 KB frames, stored lanes; SHA-384 blocks hold fewer digests):
// the manifest names each block where it stands, and a verifier reading it
// checks the right blocks.
TEST(HostEndToEnd, LongChainVerifiesFromTheManifest) {
  DDBGEN_PARAMS params;
  params.brow_size = 8;
  params.frame_bits = 32768;
  const std::string dir = tavex_test::scratch_dir();
  std::string error;
  ASSERT_TRUE(ddbgen_write(params, dir + "/ddb", true, &error)) << error;
  for (const bool sha384 : {false, true}) {
    SCOPED_TRACE(sha384 ? "SHA-384" : "SHA-256");
    const std::string out = dir + (sha384 ? "/out384" : "/out256");
    std::vector<std::string> args = {"--family",
                                     dir + "/ddb/" + kFamilyStem,
                                     "--device",
                                     dir + "/ddb/" + kDeviceStem,
                                     "--store-only",
                                     "--out",
                                     out};
    if (sha384) args.push_back("--sha384");
    const RUN r = run_tavex(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(verify_chain(parse_json(out + "/manifest.json"), out, sha384), sha384 ? 3u : 2u);
  }
}

TEST(HostEndToEnd, SyntheticRunsRepeatForASeedAndReplaceTheirEarlierOutput) {
  const std::string dir = tavex_test::scratch_dir();
  auto bitstream_digest = [&](const std::string& out) {
    const std::vector<BYTE> b = read_bytes(out + "/bitstream.bin");
    EXPECT_FALSE(b.empty());
    return hex(digest(b.data(), b.size(), false));
  };
  ASSERT_EQ(run_tavex(dir, {"--out", dir + "/a", "--seed", "7"}).status, 0);
  const std::string first = bitstream_digest(dir + "/a");
  // The same seed again, over the earlier output: the same bitstream.
  const RUN again = run_tavex(dir, {"--out", dir + "/a", "--seed", "7"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(bitstream_digest(dir + "/a"), first);
  ASSERT_EQ(run_tavex(dir, {"--out", dir + "/b", "--seed", "8"}).status, 0);
  EXPECT_NE(bitstream_digest(dir + "/b"), first);
  const Struct m = parse_json(dir + "/a/manifest.json");
  EXPECT_EQ(str(m, "images"), "synthetic");
}

// Settings numbers are decimal whatever zeros lead them, or hexadecimal after
// 0x: each spelling of ten builds the bitstream of ten, not of eight.
TEST(HostEndToEnd, SettingsNumbersWithLeadingZerosAreDecimal) {
  const std::string dir = tavex_test::scratch_dir();
  auto bitstream = [&](const std::string& value) {
    const std::string ini = dir + "/" + value + ".ini";
    std::ofstream(ini) << "tavex_usr_cram_wr_dly = " << value << "\n";
    const RUN r = run_tavex(dir, {"--out", dir + "/out-" + value, "--settings", ini});
    EXPECT_EQ(r.status, 0) << value << ": " << r.err;
    return read_bytes(dir + "/out-" + value + "/bitstream.bin");
  };
  const std::vector<BYTE> ten = bitstream("10"), eight = bitstream("8");
  ASSERT_FALSE(ten.empty());
  EXPECT_NE(eight, ten);
  for (const char* value : {"010", "0xA"}) EXPECT_EQ(bitstream(value), ten) << value;
  EXPECT_EQ(bitstream("08"), eight);
}

// --out replaces a directory only when it is provably the output of a run:
// a tavex manifest (tool and format) that lists every file in it.
TEST(HostEndToEnd, OutputDirectoryIsReplacedOnlyWhenProvablyATavexOutput) {
  struct CASE {
    const char* what;
    std::function<void(const std::string& out)> prepare;
    const char* refusal;  // null: replaced
  };
  const std::vector<CASE> cases = {
      {"a web project with a manifest.json of its own",
       [](const std::string& out) {
         std::ofstream(out + "/manifest.json") << R"({"name": "site", "icons": []})";
         std::ofstream(out + "/index.html") << "<html></html>";
       },
       "its manifest.json is not a tavex manifest"},
      {"a manifest naming tavex without the format",
       [](const std::string& out) {
         std::ofstream(out + "/manifest.json") << R"({"tool": "tavex", "files": []})";
       },
       "its manifest.json is not a tavex manifest"},
      {"files and no manifest",
       [](const std::string& out) { std::ofstream(out + "/notes.txt") << "keep me"; },
       "it holds files and no tavex manifest.json"},
      {"an earlier output with a file of the user's beside it",
       [](const std::string& out) {
         ASSERT_EQ(run_tavex(out + "/..", {"--out", out}).status, 0);
         fs::create_directories(out + "/blocks/mine");
         std::ofstream(out + "/blocks/mine/notes.txt") << "keep me";
       },
       "it holds blocks/mine/notes.txt, which its manifest does not list"},
      {"an empty directory", [](const std::string&) {}, nullptr},
      {"an earlier output",
       [](const std::string& out) {
         ASSERT_EQ(run_tavex(out + "/..", {"--out", out}).status, 0);
       },
       nullptr},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tavex_test::scratch_dir() + "/" + std::to_string(&c - cases.data());
    const std::string out = dir + "/out";
    fs::create_directories(out);
    c.prepare(out);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) before[e.path().string()] = read_text(e.path());
    }
    const RUN r = run_tavex(dir, {"--out", out, "--sha384"});
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(read_text(out + "/manifest.json").find("\"sha384\""), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("out: not replaced: " + std::string(c.refusal)), std::string::npos)
        << r.err;
    for (const auto& [path, text] : before) EXPECT_EQ(read_text(path), text) << path;
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

// The manifest names the inputs as the command line gave them, the sample's
// files as "sample:" and their names, and the device by its name; a run
// from --data has no seed.
TEST(HostEndToEnd, ManifestNamesTheInputsAsGiven) {
  const std::string dir = tavex_test::scratch_dir();
  copy_sample(dir + "/ddb");
  const SAMPLE sample = load_sample(kSampleDir);
  for (DWORD y = 0; y < 2; ++y) {
    for (DWORD x = 0; x < 2; ++x) {
      write_bytes(
          dir + "/data/SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y) + "/CRAM.bin",
          test_image(x, y, sample.kind(x, y)));
    }
  }
  std::ofstream(dir + "/s.ini") << "tavex_usr_cram_wr_dly = 4096\n";
  const RUN given = run_tavex(dir,
                              {"--family", "ddb/" + kFamilyStem, "--device", "./ddb/xr_fake.ddb",
                               "--data", "data/", "--settings", "s.ini", "--out", "out"},
                              dir);
  ASSERT_EQ(given.status, 0) << given.err;
  const Struct m = parse_json(dir + "/out/manifest.json");
  EXPECT_EQ(str(m, "tool"), "tavex");
  EXPECT_EQ(str(m, "family"), "ddb/" + kFamilyStem);
  EXPECT_EQ(str(m, "device"), "./ddb/xr_fake.ddb");
  EXPECT_EQ(str(m, "device_name"), "XR_FAKE");
  EXPECT_EQ(str(m, "images"), "data/");
  EXPECT_EQ(str(m, "settings"), "s.ini");
  EXPECT_EQ(m.fields().count("seed"), 0u);
  EXPECT_EQ(str(list(m, "sectors").values(0).struct_value(), "image"),
            "data/SECTOR_ARRAYX0Y0/CRAM.bin");
  EXPECT_NE(given.out.find("device XR_FAKE"), std::string::npos) << given.out;

  const RUN sample_run = run_tavex(dir, {"--out", "sample-out"}, dir);
  ASSERT_EQ(sample_run.status, 0) << sample_run.err;
  const Struct s = parse_json(dir + "/sample-out/manifest.json");
  EXPECT_EQ(str(s, "family"), "sample:xerith_family_npcf.ddb");
  EXPECT_EQ(str(s, "device"), "sample:xr_fake.ddb");
  EXPECT_EQ(num(s, "seed"), 1u);
}

// Level 2 shows the library's progress lines, each a line of its own with
// text on it: the library's empty and trailing line ends are dropped, and
// the tabs it indents with stay tabs.
TEST(HostEndToEnd, DiagnosticLinesAreWholeAndNeverBlank) {
  const std::string dir = tavex_test::scratch_dir();
  const RUN r = run_tavex(dir, {"--out", dir + "/out", "--debug-level", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("TAVEX: Processing sector 1 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TAVEX: \t Non hashed:"), std::string::npos) << r.err;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("TAVEX: ", 0), 0u) << "[" << line << "]";
    EXPECT_NE(line.find_first_not_of(" \t", 7), std::string::npos) << "[" << line << "]";
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(line.back()))) << "[" << line << "]";
  }
}

TEST(HostEndToEnd, HelpDescribesTheOptions) {
  const std::string dir = tavex_test::scratch_dir();
  const RUN r = run_tavex(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"--family", "--device", "--data", "--seed", "--settings", "--out", "--sha384",
        "--store-only", "--debug-level", "--list-settings", "--regscan-counter",
        "2 and up: its progress lines", "5: also its", "--trace", "--column-edcrc", "config.bin"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_FALSE(fs::exists(dir + "/tavex-out"));
}

// The program's table of settings holds every key the library reads, with
// the default the library passes where it reads it (taken from the library's
// sources), and the README shows that same table.
TEST(HostEndToEnd, SettingsTableMatchesTheLibraryAndTheReadme) {
  const std::string dir = tavex_test::scratch_dir();
  const RUN r = run_tavex(dir, {"--list-settings"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> listed;  // key -> default as listed
  const std::regex row(R"(\| `(tavex_\w+)` \| (number|switch) \| (\w+) \| ([^|]+) \| [^|]+ \|)");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      EXPECT_TRUE(listed.emplace(m[1], m[3]).second) << "listed twice: " << m[1];
      EXPECT_EQ(m[2] == "switch", m[4] == "on or off") << line;
    }
  }
  ASSERT_FALSE(listed.empty()) << r.out;

  // Every read in the library: cfg_get_int_value / cfg_dword for numbers,
  // cfg_is_on / cfg_on for switches, each with its key and default.
  std::map<std::string, std::string> read;
  const std::regex call(
      R"rx((cfg_get_int_value|cfg_dword|cfg_is_on|cfg_on)\(\s*"(tavex_\w+)",\s*([^)]+)\))rx");
  for (const auto& e : fs::directory_iterator(tavex_test::source_path("pgm/tavex"))) {
    if (e.path().extension() != ".cpp") continue;
    const std::string text = read_text(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      const std::string fn = (*it)[1], key = (*it)[2], def = (*it)[3];
      const bool is_switch = fn == "cfg_is_on" || fn == "cfg_on";
      std::string value = def;
      if (is_switch && (def == "true" || def == "1")) value = "on";
      if (is_switch && (def == "false" || def == "0")) value = "off";
      if (!is_switch && std::isdigit(static_cast<unsigned char>(def[0]))) {
        value = std::to_string(std::stoll(def, nullptr, 0));
      }
      auto [at, fresh] = read.emplace(key, value);
      EXPECT_TRUE(fresh || at->second == value)
          << key << " read with defaults " << at->second << " and " << value;
    }
  }
  EXPECT_EQ(listed, read);

  const std::string readme = read_text(tavex_test::source_path("README.md"));
  EXPECT_NE(readme.find(r.out), std::string::npos) << "README.md lacks the table of "
                                                      "tavex --list-settings";
}

// ---------------------------------------------------------------------------
// The road of a device without sector arrays, on the older sample: config.bin
// parsed back block by block, its frames against a model of the conversion
// ---------------------------------------------------------------------------

const std::string kJxDir = tavex_test::source_path("data/ddb/jx_fake");
const std::string kJxFamilyStem = "ashen_family_npcf";
const std::string kJxDeviceStem = "jx_fake";

struct JX_SAMPLE {
  std::unique_ptr<NPCF_INFO> family, device;
  DWORD frames = 0, bits = 0, lines_per_row = 0, frame_bits = 0;
  std::vector<DWORD> dras, bs_to_sof, sof_to_rbf, sof_to_edcrc, datalines, remap;
  DWORD pad_sum = 0;  // the WRITE_LAST_FRAME pad words the options give

  // An instruction of the CRAM block (the IOCSR and ERAM blocks have their own).
  const NPCF_INSTRUCTION* instruction(DWORD type) const {
    for (const NPCF_BLOCK_INFO* b : *family->get_family_info()->get_block_list()) {
      if (b->get_block_type() != NPCF_BLOCK_CRAM || b->get_instr_list() == nullptr) continue;
      for (const NPCF_INSTRUCTION* in : *b->get_instr_list())
        if (in->get_type() == type) return in;
    }
    ADD_FAILURE() << "no instruction " << type;
    return nullptr;
  }
};

JX_SAMPLE load_jx_sample() {
  JX_SAMPLE s;
  s.family = load_ddb(kJxDir + "/" + kJxFamilyStem);
  s.device = load_ddb(kJxDir + "/" + kJxDeviceStem);
  const NPCF_DEVICE_INFO& d = *s.device->get_device_info();
  s.frames = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT).at(0);
  s.bits = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_BIT_COUNT).at(0);
  s.dras = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_DRAS);
  s.frame_bits = s.dras.at(0) * 32 * static_cast<DWORD>(s.dras.size());
  s.bs_to_sof = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP);
  s.sof_to_rbf = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_SOF_TO_RBF_MAP);
  s.sof_to_edcrc = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_SOF_TO_EDCRC_MAP);
  s.datalines = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_LUTRAM_DATALINES);
  s.remap = arg(d, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES);
  s.lines_per_row = static_cast<DWORD>(s.remap.size());
  // The four write options of the family's "OPTION_BITS", each 8 bits.
  DWORD options = 0;
  for (const NPCF_BLOCK_INFO* b : *s.family->get_family_info()->get_block_list()) {
    if (b->get_block_type() != NPCF_BLOCK_OPTION_BITS) continue;
    for (const NPCF_OB_DATA* o : *b->get_dyn_list()->at(0)->get_ob_list()) {
      const DWORD t = o->get_ob_type();
      if (t != NPCF_OB_DATA_CFG_WRITE_NWB_CNT && t != NPCF_OB_DATA_CFG_WRITE_ADDEN_HIGH &&
          t != NPCF_OB_DATA_CFG_WRITE_WB_CNT && t != NPCF_OB_DATA_CFG_WRITE_ADDEN_LOW)
        continue;
      DWORD length = 0;
      options += o->get_data(length)[0];
    }
  }
  s.pad_sum = options + 4 * s.dras.at(0) + 2;
  return s;
}

// An image of the test's own: sparse pseudo-random bits where the maps give
// a frame position, and LUTRAM rows 0 and 1 flag their data lines 0 and 2.
std::vector<BYTE> jx_image(const JX_SAMPLE& s) {
  std::vector<BYTE> image((uint64_t{s.frames} * s.bits + 7) / 8, 0);
  uint32_t state = 0x2468u;
  for (DWORD f = 0; f < s.frames; ++f) {
    for (DWORD b = 0; b < s.bits; ++b) {
      state = state * 1103515245u + 12345u;
      if ((state >> 24) < 20 && s.sof_to_rbf[b] < 0xFFFFFFFDu)
        set_bit_at(image, uint64_t{f} * s.bits + b, true);
    }
  }
  auto flag = [&](DWORD row, DWORD line) {
    set_bit_at(image, uint64_t{row * s.lines_per_row + 50} * s.bits + s.datalines[line] + 16, true);
  };
  flag(0, 0);
  flag(1, 2);
  return image;
}

struct JX_MODEL {
  std::vector<std::vector<BYTE>> cores;           // by bitstream frame
  std::vector<std::vector<DWORD>> remap_reports;  // per reported frame: SOF frame, then bits
  std::vector<DWORD> columns;                     // the column accumulators
};

// The conversion as the device expects it, from the image, the maps and the
// traced (SOF frame, bit) pairs.
JX_MODEL jx_model(const JX_SAMPLE& s, const std::vector<BYTE>& image,
                  const std::set<std::pair<DWORD, DWORD>>& traced) {
  const DWORD e = s.lines_per_row;
  auto user_bit = [&](DWORD f, DWORD b) { return bit_at(image, uint64_t{f} * s.bits + b); };
  // A data-line bit of address line i comes from address line remap[i] of its row.
  auto remapped = [&](DWORD f, DWORD b) {
    for (DWORD start : s.datalines) {
      if (b >= start && b < start + 16) return user_bit(f / e * e + s.remap[f % e], b);
    }
    return user_bit(f, b);
  };
  JX_MODEL m;
  m.columns.assign(s.dras[0] - 1, 0);
  const DWORD bytes = s.frame_bits / 8;
  for (DWORD i = 0; i < s.bs_to_sof.size(); ++i) {
    const DWORD sof = s.bs_to_sof[i];
    const DWORD row = sof / e;
    std::vector<bool> active(s.datalines.size());
    for (size_t k = 0; k < s.datalines.size(); ++k)
      active[k] = remapped(row * e + 50, s.datalines[k] + 16);
    auto on_active_line = [&](DWORD b) {
      for (size_t k = 0; k < s.datalines.size(); ++k)
        if (active[k] && b >= s.datalines[k] && b < s.datalines[k] + 16) return true;
      return false;
    };
    std::vector<BYTE> frame(bytes, 0), edcrc(bytes, 0), column(bytes, 0);
    bool any = false;
    for (DWORD b = 0; b < s.bits; ++b) {
      if (!remapped(sof, b) || s.sof_to_rbf[b] >= 0xFFFFFFFEu) continue;
      set_bit_at(frame, s.sof_to_rbf[b], true);
      if (s.sof_to_edcrc[b] != 0xFFFFFFFFu) set_bit_at(column, s.sof_to_edcrc[b], true);
      if (on_active_line(b)) {
        set_bit_at(edcrc, s.sof_to_edcrc[b], true);
        any = true;
      }
    }
    std::vector<DWORD> report;
    for (const auto& [f, b] : traced) {
      if (f != sof || on_active_line(b)) continue;
      if (report.empty()) report.push_back(sof);
      report.push_back(b);
      set_bit_at(edcrc, s.sof_to_edcrc[b], true);
      set_bit_at(frame, s.sof_to_rbf[b], !remapped(sof, b));
      any = true;
    }
    if (!report.empty()) m.remap_reports.push_back(report);
    const DWORD crc = any ? tavex_test::edcrc_reflected(edcrc) : 0;
    for (DWORD k = 0; k < 4; ++k) frame[bytes - 4 + k] = static_cast<BYTE>(crc >> (8 * k));
    m.cores.push_back(frame);
    const DWORD column_bits = static_cast<DWORD>(s.dras.size()) * 32;
    for (DWORD k = 0; k + 1 < s.dras[0]; ++k)
      m.columns[k] =
          tavex_test::edcrc_column_step(column, k * column_bits, column_bits, m.columns[k]);
  }
  return m;
}

// The blocks beside CRAM, worked out from the sample's description: IOCSR
// frames of 8 core words, 10 of them, without lead.
OLDER_EXPECT jx_others(const std::vector<BYTE>* csr, const std::vector<BYTE>* mcu,
                       const std::vector<BYTE>* eram) {
  OLDER_EXPECT x;
  x.iocsr_core_words = 8;
  x.iocsr_frames = 10;
  x.iocsr_lead = 0;
  x.csr = csr;
  x.mcu = mcu;
  x.eram = eram;
  return x;
}

// Walks config.bin block by block in the family's order. The settings
// blocks keep the family's magic word and the device's option value; the
// CRAM block is its frames with the instruction frames around them, each
// frame's core compared with `model` when one is given; the other blocks as
// `others` knows them.
void expect_config(const JX_SAMPLE& s, const std::vector<BYTE>& config, const JX_MODEL* model,
                   const OLDER_EXPECT& others) {
  auto settings = [](const NPCF_BLOCK_INFO& b, const std::vector<BYTE>& block) {
    if (b.get_block_type() == NPCF_BLOCK_CB_HEADER1) {
      EXPECT_EQ(le32(block, 0), 0xA5C30004u);
    }
    // The device's N_EDCRC_COLUMNS (6) replaced the family's 5 (bits 32-39).
    if (b.get_block_type() == NPCF_BLOCK_OPTION_BITS) {
      EXPECT_EQ(block.at(4), 6);
    }
  };
  const NPCF_BLOCK_INFO* cram_block = nullptr;
  for (const NPCF_BLOCK_INFO* b : *s.family->get_family_info()->get_block_list())
    if (b->get_block_type() == NPCF_BLOCK_CRAM) cram_block = b;
  ASSERT_NE(cram_block, nullptr);
  auto cram = [&](CONFIG_READER& reader) {
    auto take = [&](size_t n) { return reader.take(n); };
    const DWORD count = static_cast<DWORD>(s.bs_to_sof.size());
    const DWORD header = cram_block->get_frame()->header_words;
    const NPCF_INSTRUCTION* arin = s.instruction(NPCF_INSTRUCTION_ASSERT_ARIN);
    const std::vector<BYTE> first = instruction_frame(*arin, arin->get_pad_words());
    EXPECT_EQ(take(first.size()), first);
    for (DWORD i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      std::vector<BYTE> frame = take(4 * header + s.frame_bits / 8);
      const DWORD opcode = s.instruction(i == 0           ? NPCF_INSTRUCTION_FIRST_FRAME
                                         : i == count - 1 ? NPCF_INSTRUCTION_LAST_FRAME
                                                          : NPCF_INSTRUCTION_DEFAULT_FRAME)
                               ->get_opcode();
      EXPECT_EQ(le32(frame, 0), opcode);
      EXPECT_EQ(le32(frame, 4), 0xFFFFFFFCu);
      EXPECT_EQ(le32(frame, 8), ((s.dras[0] << 14) | s.dras[0]) << 4);
      if (model != nullptr) {
        EXPECT_TRUE(std::equal(frame.begin() + 4 * header, frame.end(), model->cores.at(i).begin(),
                               model->cores.at(i).end()));
      }
      const std::vector<BYTE> trailer = take(4);
      frame.insert(frame.end(), {0, 0});
      EXPECT_EQ(le32(trailer, 0), DWORD{tavex_test::modbus_crc(frame)} << 16);
    }
    const NPCF_INSTRUCTION* write_last = s.instruction(NPCF_INSTRUCTION_WRITE_LAST_FRAME);
    const NPCF_INSTRUCTION* done = s.instruction(NPCF_INSTRUCTION_CONFIG_DONE);
    const std::vector<BYTE> last = instruction_frame(*write_last, s.pad_sum);
    EXPECT_EQ(take(last.size()), last);
    const std::vector<BYTE> end = instruction_frame(*done, 0);
    EXPECT_EQ(take(end.size()), end);
  };
  walk_older_config(*s.family, *s.device->get_device_info(), config, others, cram, settings);
}

TEST(HostOlderRoad, ConfigImageMatchesAModelOfTheConversion) {
  const std::string dir = tavex_test::scratch_dir();
  const JX_SAMPLE s = load_jx_sample();
  const std::vector<BYTE> image = jx_image(s);
  write_bytes(dir + "/data/CRAM.bin", image);
  // 1435 CSR bits, 250 MCU bits, 12 ERAM rows of 80 bits.
  const std::vector<BYTE> csr = e2e::test_bytes(180, 11), mcu = e2e::test_bytes(32, 12),
                          eram = e2e::test_bytes(120, 13);
  write_bytes(dir + "/data/IOCSR.bin", csr);
  write_bytes(dir + "/data/MCU.bin", mcu);
  write_bytes(dir + "/data/ERAM.bin", eram);
  // (3, 100): on data line 2, inactive in row 0. A pair on an active line
  // is refused (test_host_e2e_older.cpp).
  const std::set<std::pair<DWORD, DWORD>> traced = {{5, 10}, {70, 300}, {3, 100}};
  // The trace list may lie among the images: it is used too.
  std::ofstream(dir + "/data/trace.txt")
      << "# frame bit\n5 10\n\n70 300  # a comment\n3 100\n";
  fs::copy(kJxDir, dir + "/ddb");
  // The family is the one beside the device; the paths are relative, as a
  // user gives them.
  const std::string out = dir + "/out";
  const RUN r = run_tavex(dir,
                          {"--device", "ddb/" + kJxDeviceStem, "--data", "data/", "--trace",
                           "data/trace.txt", "--column-edcrc", "--out", "out"},
                          dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("device ASH1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Column edcrc"), std::string::npos) << "the lines go to their file";

  const JX_MODEL model = jx_model(s, image, traced);
  EXPECT_EQ(model.remap_reports, (std::vector<std::vector<DWORD>>{{3, 100}, {5, 10}, {70, 300}}));
  size_t with_edcrc = 0;
  for (const std::vector<BYTE>& core : model.cores) with_edcrc += le32(core, core.size() - 4) != 0;
  EXPECT_GT(with_edcrc, 10u) << "LUTRAM and traced bits feed the EDCRCs";
  const std::vector<BYTE> config = read_bytes(out + "/config.bin");
  expect_config(s, config, &model, jx_others(&csr, &mcu, &eram));

  // Exactly the generator's bt_size(), as the module computes it for the same input.
  {
    auto gen = std::unique_ptr<TAVEX_IGEN>(tavex_get_factory()->create_generator());
    gen->set_family_pcf(kJxDir + "/" + kJxFamilyStem);
    gen->set_device_pcf(kJxDir + "/" + kJxDeviceStem);
    gen->get_mgr_param()->advanced_s4_mode = 0;
    ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), TAVEX_NO_ERROR);
    std::vector<BYTE> copy = image;
    gen->get_block("CRAM", false)
        ->set_data(TAVEX_BLOCK_DATA_CRAM, copy.data(), s.frames * s.bits, nullptr);
    older_sample::DATA others;
    others.feed(*gen);
    ASSERT_TRUE(gen->do_all_blocks());
    EXPECT_EQ(config.size(), gen->bt_size());
  }

  std::string columns;
  for (DWORD k = 0; k < model.columns.size(); ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "Column edcrc for col %u is %08X.\n", k, model.columns[k]);
    columns += line;
  }
  EXPECT_EQ(read_text(out + "/column_edcrc.txt"), columns);

  // The inputs as given, the family as found beside the device.
  const Struct m = parse_json(out + "/manifest.json");
  EXPECT_EQ(str(m, "tool"), "tavex");
  EXPECT_EQ(str(m, "format"), "tavex-manifest-1");
  EXPECT_EQ(str(m, "family"), "ddb/" + kJxFamilyStem);
  EXPECT_EQ(str(m, "device"), "ddb/" + kJxDeviceStem);
  EXPECT_EQ(str(m, "device_name"), "ASH1");
  EXPECT_EQ(str(m, "images"), "data/");
  EXPECT_EQ(str(m, "trace"), "data/trace.txt");
  EXPECT_EQ(m.fields().count("seed"), 0u);
  EXPECT_EQ(str(list(m, "cram_images").values(0).struct_value(), "image"), "data/CRAM.bin");
  const ListValue& block_images = list(m, "block_images");
  ASSERT_EQ(block_images.values_size(), 3);
  const char* const data[3][3] = {{"IOCSR", "CSR", "data/IOCSR.bin"},
                                  {"IOCSR", "MCU", "data/MCU.bin"},
                                  {"ERAM", "ERAM", "data/ERAM.bin"}};
  for (int k = 0; k < 3; ++k) {
    const Struct& b = block_images.values(k).struct_value();
    EXPECT_EQ(str(b, "block"), data[k][0]);
    EXPECT_EQ(str(b, "data"), data[k][1]);
    EXPECT_EQ(str(b, "image"), data[k][2]);
  }
  EXPECT_EQ(num(block_images.values(0).struct_value(), "bits"), 1435u);
  EXPECT_EQ(num(obj(m, "config"), "size"), config.size());
  const Struct& results = obj(m, "results");
  EXPECT_EQ(num(results, "cram_timing_a"), 46u);
  EXPECT_EQ(num(results, "cram_timing_b"), 10u);
  EXPECT_EQ(num(results, "cram_timing_flag"), 0u);
  EXPECT_EQ(num(results, "cram_frame_words"), s.frame_bits / 32);
  const ListValue& overrides = list(results, "option_overrides");
  ASSERT_EQ(overrides.values_size(), 11);
  EXPECT_EQ(num(overrides.values(10).struct_value(), "type"), 150u);
  EXPECT_EQ(num(overrides.values(10).struct_value(), "value"), 99u);
  std::vector<std::vector<DWORD>> reports;
  for (const Value& v : list(results, "remap_sof_bits").values()) {
    std::vector<DWORD> entry;
    for (const Value& n : v.list_value().values())
      entry.push_back(static_cast<DWORD>(n.number_value()));
    reports.push_back(entry);
  }
  EXPECT_EQ(reports, model.remap_reports);
  EXPECT_EQ(list(results, "remap_rbf_bits").values_size(), static_cast<int>(reports.size()));
  for (const Value& v : list(m, "files").values()) {
    const Struct& f = v.struct_value();
    const std::vector<BYTE> bytes = read_bytes(out + "/" + str(f, "path"));
    EXPECT_EQ(str(f, "sha256"), hex(digest(bytes.data(), bytes.size(), false))) << str(f, "path");
  }
  EXPECT_TRUE(fs::exists(out + "/blocks.hex"));
  EXPECT_FALSE(fs::exists(out + "/golden"));
}

// Each run replaces the one before in the same --out, whatever it wrote: the
// manifest proves the earlier output a tavex one and lists all of it.
TEST(HostOlderRoad, SyntheticImagesGiveAWellFormedConfigImage) {
  const std::string dir = tavex_test::scratch_dir();
  const JX_SAMPLE s = load_jx_sample();
  const std::string out = dir + "/out";
  for (const char* seed : {"1", "9"}) {
    for (const bool columns : {true, false}) {
      SCOPED_TRACE(std::string(seed) + (columns ? " with columns" : ""));
      std::vector<std::string> args = {"--family", kJxDir + "/" + kJxFamilyStem,
                                       "--device", kJxDir + "/" + kJxDeviceStem,
                                       "--seed",   seed,
                                       "--out",    out};
      if (columns) args.push_back("--column-edcrc");
      const RUN r = run_tavex(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      expect_config(s, read_bytes(out + "/config.bin"), nullptr,
                    jx_others(nullptr, nullptr, nullptr));
      EXPECT_EQ(fs::exists(out + "/column_edcrc.txt"), columns);
      const Struct m = parse_json(out + "/manifest.json");
      EXPECT_EQ(num(m, "seed"), std::stoull(seed));
      EXPECT_EQ(list(m, "files").values_size(), columns ? 3 : 2);
      EXPECT_EQ(list(obj(m, "results"), "remap_sof_bits").values_size(), 0);
    }
  }
  // The sector road's output gives way to the older road's.
  ASSERT_EQ(run_tavex(dir, {"--out", out}).status, 0);
  const RUN older = run_tavex(dir, {"--device", kJxDir + "/" + kJxDeviceStem, "--out", out});
  ASSERT_EQ(older.status, 0) << older.err;
  EXPECT_FALSE(fs::exists(out + "/bitstream.bin"));
  EXPECT_TRUE(fs::exists(out + "/config.bin"));
}

TAVEX_TABLE_TEST(HostOlderRoadBadInput, EndsWithItsFileAndReasonAndExitOne, 3) {
  struct CASE {
    const char* what;
    std::function<std::vector<std::string>(const std::string& dir)> prepare;
    std::vector<std::string> message;
  };
  const JX_SAMPLE s = load_jx_sample();
  auto trace = [](const std::string& dir, const std::string& text) {
    std::ofstream(dir + "/trace.txt") << text;
    return std::vector<std::string>{"--trace", dir + "/trace.txt"};
  };
  const std::vector<CASE> cases = {
      {"--sha384",
       [](const std::string&) { return std::vector<std::string>{"--sha384"}; },
       {"--sha384", "without sector arrays"}},
      {"--store-only",
       [](const std::string&) { return std::vector<std::string>{"--store-only"}; },
       {"--store-only", "without sector arrays"}},
      {"--fw-type",
       [](const std::string&) {
         return std::vector<std::string>{"--fw-type", "3"};
       },
       {"--fw-type", "without sector arrays"}},
      {"--2d",
       [](const std::string&) { return std::vector<std::string>{"--2d"}; },
       {"--2d does not apply", "without sector arrays"}},
      {"bit without a frame position",
       [&](const std::string& dir) { return trace(dir, "5 306\n"); },
       {"trace.txt:1:", "no frame position"}},
      {"spare frame",
       [&](const std::string& dir) { return trace(dir, "1 2\n60 1\n"); },
       {"trace.txt:2:", "spare row"}},
      {"frame past the image",
       [&](const std::string& dir) { return trace(dir, "104 1\n"); },
       {"trace.txt:1:", "outside the CRAM image"}},
      {"one number",
       [&](const std::string& dir) { return trace(dir, "5\n"); },
       {"trace.txt:1:", "found 1 number"}},
      {"not a number",
       [&](const std::string& dir) { return trace(dir, "5 -1\n"); },
       {"trace.txt:1:", "'-1' is not a number"}},
      {"a number after a byte-order mark",
       [&](const std::string& dir) { return trace(dir, "\xEF\xBB\xBF" "5 10\n"); },
       {"trace.txt:1: '\\xEF\\xBB\\xBF5' is not a number"}},
      {"a directory named as the image",
       [](const std::string& dir) {
         fs::create_directories(dir + "/data/CRAM.bin");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/CRAM.bin: not a regular file"}},
      {"--data given a file",
       [&](const std::string& dir) {
         write_bytes(dir + "/CRAM.bin", jx_image(s));
         return std::vector<std::string>{"--data", dir + "/CRAM.bin"};
       },
       {"CRAM.bin: not a directory"}},
      {"twice",
       [&](const std::string& dir) { return trace(dir, "5 10\n5 10\n"); },
       {"trace.txt:2:", "listed twice"}},
      {"empty trace",
       [&](const std::string& dir) { return trace(dir, "# nothing\n"); },
       {"trace.txt", "no bit to trace"}},
      {"trace is a directory",
       [](const std::string& dir) {
         return std::vector<std::string>{"--trace", dir};
       },
       {"not a regular file"}},
      {"image bit without a frame position",
       [&](const std::string& dir) {
         std::vector<BYTE> image = jx_image(s);
         set_bit_at(image, uint64_t{7} * s.bits + 306, true);
         write_bytes(dir + "/data/CRAM.bin", image);
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"CRAM.bin", "frame 7 bit 306", "no frame position"}},
      {"stray file under --data",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", jx_image(s));
         write_bytes(dir + "/data/OTHER.bin", {1, 2, 3});
         return std::vector<std::string>{"--data", dir + "/data/"};
       },
       {"data/OTHER.bin: not used: ASH1 takes ", "data/CRAM.bin", "data/IOCSR.bin", "data/MCU.bin",
        "data/ERAM.bin"}},
      {"no IOCSR bits",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", jx_image(s));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"IOCSR.bin: no such file", "the IOCSR block's CSR bits: 1435 bits"}},
      {"no MCU bits",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", jx_image(s));
         write_bytes(dir + "/data/IOCSR.bin", e2e::test_bytes(180, 1));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"MCU.bin: no such file", "the IOCSR block's MCU bits: 250 bits"}},
      {"an ERAM image of another size",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", jx_image(s));
         write_bytes(dir + "/data/IOCSR.bin", e2e::test_bytes(180, 1));
         write_bytes(dir + "/data/MCU.bin", e2e::test_bytes(32, 2));
         write_bytes(dir + "/data/ERAM.bin", e2e::test_bytes(121, 3));
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"ERAM.bin: wrong image size: 121 bytes, expected 120",
        "the ERAM image: 12 rows of 80 bits"}},
      {"a sector device's tree under --data",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", jx_image(s));
         write_bytes(dir + "/data/SECTOR_ARRAYX0Y0/CRAM.bin", {1, 2, 3});
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"data/SECTOR_ARRAYX0Y0/CRAM.bin: not used"}},
      {"settings file with an unknown key",
       [](const std::string& dir) {
         std::ofstream(dir + "/bad.ini") << "tavex_cram_jx_dly = 1\n";
         return std::vector<std::string>{"--settings", dir + "/bad.ini"};
       },
       {"bad.ini:1: unknown key \"tavex_cram_jx_dly\""}},
      {"trace given twice",
       [&](const std::string& dir) {
         std::vector<std::string> args = trace(dir, "5 10\n");
         args.insert(args.end(), {"--trace", dir + "/trace.txt"});
         return args;
       },
       {"option --trace is given more than once"}},
      {"trace without its file",
       [](const std::string&) {
         return std::vector<std::string>{"--trace", "--column-edcrc"};
       },
       {"option --trace needs a value, not the option '--column-edcrc'"}},
      {"seed with images",
       [&](const std::string& dir) {
         write_bytes(dir + "/data/CRAM.bin", jx_image(s));
         return std::vector<std::string>{"--data", dir + "/data", "--seed", "3"};
       },
       {"option --seed makes the synthetic images"}},
      {"missing image",
       [&](const std::string& dir) {
         fs::create_directories(dir + "/data");
         return std::vector<std::string>{"--data", dir + "/data"};
       },
       {"CRAM.bin", "no such file"}},
  };
  for (const CASE& c : part_of(cases)) {
    SCOPED_TRACE(c.what);
    const std::string dir = tavex_test::scratch_dir() + "/" + std::to_string(&c - cases.data());
    fs::create_directories(dir);
    std::vector<std::string> args = {"--device", kJxDir + "/" + kJxDeviceStem, "--out",
                                     dir + "/out"};
    for (const std::string& a : c.prepare(dir)) args.push_back(a);
    const RUN r = run_tavex(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("tavex: error: ", 0), 0u) << r.err;
    for (const std::string& part : c.message)
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    expect_nothing_left(dir, dir + "/out");
  }
}

// Without ERAM.bin under --data the ERAM image is synthetic; the blocks
// still parse back, the IOCSR ones to the files given.
TEST(HostOlderRoad, EramImageIsSyntheticWithoutItsFile) {
  const std::string dir = tavex_test::scratch_dir();
  const JX_SAMPLE s = load_jx_sample();
  const std::vector<BYTE> csr = e2e::test_bytes(180, 21), mcu = e2e::test_bytes(32, 22);
  write_bytes(dir + "/data/CRAM.bin", jx_image(s));
  write_bytes(dir + "/data/IOCSR.bin", csr);
  write_bytes(dir + "/data/MCU.bin", mcu);
  const RUN r = run_tavex(dir, {"--device", kJxDir + "/" + kJxDeviceStem, "--data", dir + "/data",
                                "--out", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_config(s, read_bytes(dir + "/out/config.bin"), nullptr, jx_others(&csr, &mcu, nullptr));
  const Struct m = parse_json(dir + "/out/manifest.json");
  const ListValue& images = list(m, "block_images");
  ASSERT_EQ(images.values_size(), 3);
  EXPECT_EQ(str(images.values(0).struct_value(), "image"), dir + "/data/IOCSR.bin");
  EXPECT_EQ(str(images.values(2).struct_value(), "image"), "synthetic");
}

TEST(HostOlderRoad, FamilyBesideTheDeviceMustBeOneFile) {
  const std::string dir = tavex_test::scratch_dir();
  fs::create_directories(dir + "/alone");
  fs::copy_file(kJxDir + "/" + kJxDeviceStem + ".ddb", dir + "/alone/" + kJxDeviceStem + ".ddb");
  RUN r = run_tavex(dir, {"--device", dir + "/alone/" + kJxDeviceStem, "--out", dir + "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no family file"), std::string::npos) << r.err;
  // A sector family beside it (its type ends in _SECTOR) does not count,
  // whatever its name; a second family does.
  std::ofstream(dir + "/alone/x_family_npcf.ddb")
      << "family {\n  family_type: \"XERITH_SECTOR\"\n  data_width: 32\n}\n";
  fs::copy_file(kJxDir + "/" + kJxFamilyStem + ".ddb", dir + "/alone/" + kJxFamilyStem + ".ddb");
  r = run_tavex(dir, {"--device", dir + "/alone/" + kJxDeviceStem, "--out", dir + "/out"});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::copy_file(kJxDir + "/" + kJxFamilyStem + ".ddb", dir + "/alone/other_family_npcf.ddb");
  r = run_tavex(dir, {"--device", dir + "/alone/" + kJxDeviceStem, "--out", dir + "/out2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("several family files (ashen_family_npcf, other_family_npcf)"),
            std::string::npos)
      << r.err;
  r = run_tavex(dir, {"--device", dir + "/nowhere/jx_fake", "--out", dir + "/out4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nowhere/jx_fake: no such file"), std::string::npos) << r.err;
  // The older road's options are refused on the sector road.
  r = run_tavex(dir, {"--column-edcrc", "--out", dir + "/out3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("devices without sector arrays"), std::string::npos) << r.err;
}

// Firmware: the "CNT_FW" block's files become an "FW" group of their own
// ---------------------------------------------------------------------------

// A 40-byte image of bytes 0x30..0x57, and a ROM file of two words.
const char* const kFwRecords =
    ":10000000303132333435363738393A3B3C3D3E3F78\n"
    ":10001000404142434445464748494A4B4C4D4E4F68\n"
    ":0800200050515253545556573C\n"
    ":00000001FF\n";
const char* const kFwRom = "123\n456\n";

std::vector<BYTE> le_words(const std::vector<DWORD>& words) {
  std::vector<BYTE> out;
  for (DWORD w : words) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<BYTE>(w >> (8 * k)));
  }
  return out;
}

struct LANE_FRAME {
  DWORD ch = 0;
  std::vector<BYTE> bytes;  // ULEN words
};

// The frame records of a lane, decoded with the shared lane decoder through
// the sample's "COMP_FRAME_HDR" layout; delay records carry no payload and are
// passed over, and each payload is cut to its ULEN words.
std::vector<LANE_FRAME> lane_frames(const std::vector<BYTE>& lane) {
  const SAMPLE sample = load_sample(kSampleDir);
  std::vector<LANE_FRAME> frames;
  for (bg_test::REC& r : bg_test::decode_lane_bytes(lane, *sample.comp_header)) {
    if (r.frtype == 3) continue;
    r.payload.resize(4 * size_t{r.ulen});
    frames.push_back({r.ch, std::move(r.payload)});
  }
  return frames;
}

class HostFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = tavex_test::scratch_dir();
    const SAMPLE sample = load_sample(kSampleDir);
    for (DWORD y = 0; y < 2; ++y) {
      for (DWORD x = 0; x < 2; ++x) {
        write_bytes(m_dir + "/data/SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y) +
                        "/CRAM.bin",
                    test_image(x, y, sample.kind(x, y)));
      }
    }
  }

  void write_fw(const std::string& name, const std::string& text) {
    fs::create_directories(m_dir + "/data/CNT_FW");
    std::ofstream(m_dir + "/data/CNT_FW/" + name, std::ios::binary) << text;
  }

  RUN run(const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--data", m_dir + "/data", "--out", m_dir + "/" + out};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tavex(m_dir, args);
  }

  std::string m_dir;
};

TEST_F(HostFirmware, FwGroupDecodesWhileTheOtherGroupsStayByteIdentical) {
  // Without a CNT_FW/ directory the block gets no files and no group: the
  // configuration-RAM group and the sector-parameter block's two.
  const RUN plain = run("plain");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Struct plain_manifest = parse_json(m_dir + "/plain/manifest.json");
  EXPECT_EQ(list(plain_manifest, "groups").values_size(), 3);
  ASSERT_EQ(list(plain_manifest, "firmware").values_size(), 1);
  const Struct& no_fw = list(plain_manifest, "firmware").values(0).struct_value();
  EXPECT_EQ(list(no_fw, "files").values_size(), 0);
  EXPECT_EQ(at(no_fw, "group").number_value(), -1);

  write_fw("b.rom", kFwRom);
  write_fw("a.hex", kFwRecords);
  write_fw("fw_sizes", "64\n8\n");
  const RUN fw = run("fw", {"--fw-type", "4", "--fw-payload-size", "32"});
  ASSERT_EQ(fw.status, 0) << fw.err;
  EXPECT_EQ(fw.out.find("Error"), std::string::npos) << fw.out;
  // Frames from address 0 up to the size read every record byte.
  EXPECT_EQ(stage_text(fw, "firmware").find("no frame reads"), std::string::npos) << fw.out;

  // The configuration-RAM group, the setup images and the sector dumps are
  // those of the run without firmware.
  size_t compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(m_dir + "/plain")) {
    const std::string rel = fs::relative(e.path(), m_dir + "/plain").generic_string();
    if (!e.is_regular_file() || !(rel.rfind("cram_group/", 0) == 0 || rel.rfind("setup/", 0) == 0 ||
                                  rel.rfind("blocks/", 0) == 0)) {
      continue;
    }
    EXPECT_TRUE(read_bytes(e.path().string()) == read_bytes(m_dir + "/fw/" + rel)) << rel;
    ++compared;
  }
  EXPECT_GE(compared, 8u);

  const Struct m = parse_json(m_dir + "/fw/manifest.json");
  const Struct& firmware = list(m, "firmware").values(0).struct_value();
  EXPECT_EQ(str(firmware, "block"), "CNT_FW");
  EXPECT_EQ(num(firmware, "fw_type"), 4u);
  const ListValue& files = list(firmware, "files");
  ASSERT_EQ(files.values_size(), 2);
  EXPECT_EQ(str(files.values(0).struct_value(), "path"), m_dir + "/data/CNT_FW/a.hex");
  EXPECT_EQ(num(files.values(1).struct_value(), "fw_size"), 8u);
  EXPECT_EQ(num(firmware, "frames"), 8u);
  ASSERT_EQ(list(m, "groups").values_size(), 4);
  const Struct& group = list(m, "groups").values(1).struct_value();
  EXPECT_EQ(num(firmware, "group"), 1u);
  EXPECT_EQ(str(group, "type"), "FW");
  ASSERT_EQ(list(group, "lanes").values_size(), 1);
  const Struct& lane = list(group, "lanes").values(0).struct_value();
  EXPECT_EQ(list(lane, "blocks").values(0).string_value(), "CNT_FW");
  EXPECT_EQ(str(lane, "file"), "fw_group/0/lane0.bin");

  // Type 4 frames with headers: per file its data frames, the count frame
  // and the control frame; the first file also a barrier before the next.
  // Control frames go out on channel 2.
  std::vector<BYTE> a0 = le_words({0xB01, 0, 0x40004, 0});
  std::vector<BYTE> a1 = le_words({0xB02, 0, 0x40004, 32});
  for (BYTE b = 0x30; b < 0x50; ++b) a0.push_back(b);
  for (BYTE b = 0x50; b < 0x58; ++b) a1.push_back(b);
  a1.resize(48, 0);
  std::vector<BYTE> b0 = le_words({0x501, 0, 0x40004, 0});
  for (BYTE v : {0x23, 0x01, 0x56, 0x04, 0, 0, 0, 0}) b0.push_back(v);
  const std::vector<BYTE> control = le_words({0x2020, 0, 0x10006, 0, 0x3019, 0, 0});
  const std::vector<LANE_FRAME> expected = {
      {0, a0},
      {0, a1},
      {0, le_words({0, 0, 0, 3, 0, 0})},
      {2, control},
      {2, le_words({0, 0, 0, 0x202B, 0, 0})},
      {0, b0},
      {0, le_words({0, 0, 0, 2, 0, 0})},
      {2, control},
  };
  const std::vector<LANE_FRAME> got = lane_frames(read_bytes(m_dir + "/fw/" + str(lane, "file")));
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].ch, expected[i].ch);
    EXPECT_EQ(got[i].bytes, expected[i].bytes);
  }
}

// A data record of `data` at image address `address`, behind the 04 record
// of the address's upper half, each with the checksum the format asks for.
std::string hex_at(DWORD address, const std::vector<BYTE>& data) {
  auto record = [](BYTE type, DWORD offset, const std::vector<BYTE>& bytes) {
    std::vector<BYTE> r = {static_cast<BYTE>(bytes.size()), static_cast<BYTE>(offset >> 8),
                           static_cast<BYTE>(offset), type};
    r.insert(r.end(), bytes.begin(), bytes.end());
    BYTE sum = 0;
    for (BYTE b : r) sum = static_cast<BYTE>(sum + b);
    r.push_back(static_cast<BYTE>(0x100 - sum));
    std::string text = ":";
    for (BYTE b : r) text += "0123456789ABCDEF"[b >> 4], text += "0123456789ABCDEF"[b & 15];
    return text + "\n";
  };
  return record(4, 0, {static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16)}) +
         record(0, address & 0xFFFF, data);
}

// Split firmware: the head frame reads image bytes 0-1023, data frame i the
// 2048 bytes from 0x1000000 + 2048 i (i < 256) or 0x5000000 + 2048 (i - 256),
// but only below the image end counted from 0x4F80000. Record bytes anywhere
// else reach no frame; the firmware stage line counts them per file and
// names the first, and the frames carry exactly the bytes that are read.
TEST_F(HostFirmware, SplitFirmwareNamesTheRecordBytesThatNoFrameReads) {
  // a.hex reaches 2 bytes into the high window (257 data frames). None reads
  // 2 bytes past the head, 2 below the low window, 2 past it, 2 on either
  // side of 0x4F80000, and 2 below the high window: 12 from 0x400.
  write_fw("a.hex", hex_at(0x3FE, {0x11, 0x12, 0x13, 0x14}) + hex_at(0xFFFFFE, {0x21, 0x22}) +
                        hex_at(0x1000000, {0x23, 0x24}) + hex_at(0x107FFFE, {0x31, 0x32}) +
                        hex_at(0x1080000, {0x33, 0x34}) + hex_at(0x4F7FFFE, {0x41, 0x42}) +
                        hex_at(0x4F80000, {0x43, 0x44}) + hex_at(0x4FFFFFE, {0x51, 0x52}) +
                        hex_at(0x5000000, {0x53, 0x54}) + ":00000001FF\n");
  // b.hex ends 16 bytes past 0x4F80000 (those 16 bytes 0xAA): its first
  // data frame reads 16 bytes from 0x1000000, its second none.
  write_fw("b.hex", hex_at(0x1000000, {0x61, 0x62}) + hex_at(0x1000800, {0x63}) +
                        hex_at(0x4F80000, std::vector<BYTE>(16, 0xAA)) + ":00000001FF\n");
  write_fw("fw_sizes",
           std::to_string(1024 + 257 * 2048) + "\n" + std::to_string(1024 + 2 * 2048) + "\n");
  const RUN r = run("out", {"--fw-type", "12"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dir = m_dir + "/data/CNT_FW/";
  const std::string stage = stage_text(r, "firmware");
  EXPECT_NE(stage.find("fw_type 12; " + dir +
                       "a.hex: 12 record bytes that no frame reads, the first at 0x400; " + dir +
                       "b.hex: 17 record bytes that no frame reads, the first at 0x1000800"),
            std::string::npos)
      << stage;

  // Each file: two start frames, the head frame, its data frames, the count
  // and two closing frames; the header segment ends in the frame's address.
  struct DATA_FRAME {
    DWORD address;
    std::vector<BYTE> core;
  };
  auto zeros = [](size_t n, std::vector<std::pair<size_t, BYTE>> set) {
    std::vector<BYTE> v(n, 0);
    for (const auto& [at, b] : set) v[at] = b;
    return v;
  };
  std::vector<DATA_FRAME> a = {{0, zeros(1024, {{0x3FE, 0x11}, {0x3FF, 0x12}})}};
  for (DWORD i = 0; i < 256; ++i) a.push_back({0x1000000 + 2048 * i, zeros(2048, {})});
  a[1].core = zeros(2048, {{0, 0x23}, {1, 0x24}});
  a[256].core = zeros(2048, {{2046, 0x31}, {2047, 0x32}});
  a.push_back({0x5000000, zeros(2048, {{0, 0x53}, {1, 0x54}})});
  std::vector<DATA_FRAME> b = {{0, zeros(1024, {})},
                               {0x1000000, zeros(2048, {{0, 0x61}, {1, 0x62}})},
                               {0x1000800, zeros(2048, {})}};
  const Struct m = parse_json(m_dir + "/out/manifest.json");
  const Struct& firmware = list(m, "firmware").values(0).struct_value();
  const Struct& group = list(m, "groups").values(num(firmware, "group")).struct_value();
  const std::vector<LANE_FRAME> got = lane_frames(
      read_bytes(m_dir + "/out/" + str(list(group, "lanes").values(0).struct_value(), "file")));
  ASSERT_EQ(got.size(), a.size() + 5 + b.size() + 5);
  size_t k = 0;
  for (const std::vector<DATA_FRAME>* file : {&a, &b}) {
    k += 2;
    for (const DATA_FRAME& f : *file) {
      SCOPED_TRACE(k);
      ASSERT_EQ(got[k].bytes.size(), 16 + f.core.size());
      EXPECT_EQ(le32(got[k].bytes, 12), f.address);
      EXPECT_TRUE(std::equal(f.core.begin(), f.core.end(), got[k].bytes.begin() + 16));
      ++k;
    }
    k += 3;
  }
}

TEST_F(HostFirmware, SampleFirmwareIsReadWithoutData) {
  const RUN r = run_tavex(m_dir, {"--out", m_dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Struct m = parse_json(m_dir + "/out/manifest.json");
  const Struct& firmware = list(m, "firmware").values(0).struct_value();
  std::vector<std::string> names;
  for (const Value& v : list(firmware, "files").values()) {
    names.push_back(fs::path(str(v.struct_value(), "path")).filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"sample.hex", "sample.rom"}));
  // Mode 1 without a firmware type: two start frames, one data frame, the
  // count frame and two closing frames per file.
  EXPECT_EQ(num(firmware, "frames"), 12u);
  // The firmware group follows every sector and element group.
  const auto& groups = list(m, "groups").values();
  const int fw_group = static_cast<int>(num(firmware, "group"));
  ASSERT_LT(fw_group, groups.size());
  for (int g = 0; g <= fw_group; ++g) {
    EXPECT_EQ(str(groups[g].struct_value(), "type") == "FW", g == fw_group) << g;
  }
}

TEST_F(HostFirmware, FirmwareInputFailsAsBadInputNamingTheFile) {
  struct CASE {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // CNT_FW/ contents
    std::vector<std::string> extra;
    std::vector<std::string> message;
    std::string printed;  // the module's line on standard output
  };
  const std::vector<CASE> cases = {
      {"a record with a bad length",
       {{"a.hex", kFwRecords}, {"b.hex", ":0500000001\n"}, {"fw_sizes", "64\n64\n"}},
       {},
       {"CNT_FW/b.hex:1: a record of 5 bytes whose byte count says 5 data bytes"},
       ""},
      {"a non-hexadecimal digit",
       {{"a.hex", ":01000000GG00\n"}, {"fw_sizes", "64\n"}},
       {},
       {"CNT_FW/a.hex:1: 'G' is not a hexadecimal digit"},
       ""},
      {"a ROM line too short",
       {{"a.rom", "123\n\n"}, {"fw_sizes", "64\n"}},
       {},
       {"CNT_FW/a.rom:2: a line shorter than three characters"},
       ""},
      {"an image beyond its size",
       {{"a.hex", kFwRecords}, {"fw_sizes", "39\n"}},
       {},
       {"CNT_FW/a.hex: the firmware image does not fit its size of 39 bytes", "fw_sizes"},
       ""},
      // Split firmware counts its image end from 0x4F80000, within the data
      // frames the size leaves after the 1024-byte head.
      {"a split image that ends below 0x4F80000",
       {{"a.hex", kFwRecords}, {"fw_sizes", "4096\n"}},
       {"--fw-type", "12"},
       {"CNT_FW/a.hex: the firmware image ends at 0x28, below 0x4F80000, where split firmware "
        "counts its image end from"},
       ""},
      {"a split image past its size",
       {{"a.hex", hex_at(0x4F80000, std::vector<BYTE>(16, 1)) + ":00000001FF\n"},
        {"fw_sizes", "1039\n"}},
       {"--fw-type", "12"},
       {"CNT_FW/a.hex: the firmware image ends at 0x4F80010, 16 bytes past 0x4F80000, more than "
        "the 15 bytes of data frames that its size of 1039 bytes in ",
        "CNT_FW/fw_sizes leaves after the 1024-byte head frame (split firmware)"},
       ""},
      {"a size above the largest firmware size",
       {{"a.hex", kFwRecords}, {"fw_sizes", "4294967295\n"}},
       {},
       {"CNT_FW/fw_sizes:1: '4294967295' is not a firmware size in bytes (a number from 0 to "
        "67108864)"},
       ""},
      {"another file",
       {{"a.hex", kFwRecords}, {"fw_sizes", "64\n"}, {"notes.txt", "x"}},
       {},
       {"CNT_FW/notes.txt: not a firmware file"},
       ""},
      {"no sizes", {{"a.hex", kFwRecords}}, {}, {"CNT_FW/fw_sizes: no such file"}, ""},
      {"too few sizes",
       {{"a.hex", kFwRecords}, {"B.ROM", kFwRom}, {"fw_sizes", "64\n"}},
       {},
       {"CNT_FW/fw_sizes: 1 sizes for 2 firmware files"},
       ""},
      {"a size that is not a number",
       {{"a.hex", kFwRecords}, {"fw_sizes", "64 bytes\n"}},
       {},
       {"CNT_FW/fw_sizes:1: '64 bytes' is not a firmware size"},
       ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const auto& [name, text] : c.files) write_fw(name, text);
    const RUN r = run("out", c.extra);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("tavex: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const std::string& part : c.message)
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Error: ") == std::string::npos ? std::string()
                                                         : r.out.substr(r.out.find("Error: ")),
              c.printed);
    expect_nothing_left(m_dir, m_dir + "/out");
  }
}

}  // namespace
