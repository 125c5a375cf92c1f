// End to end: partial reconfiguration from the tavex program's --pr range
// file on the sample, by rows and sparse. The lanes are decoded with the
// block-group tests' decoder and their frames compared with the same frames
// of a full run of the same seed; the rows-mode pre-actions are read back
// action by action; bad range files end as bad input naming file and line.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ddbgen.h"
#include "host_e2e_support.h"

namespace {

using namespace e2e;
using bg_test::REC;

// Frames counted in the device's rows: the sample's CRAM spare row is its
// last IP row (frames 16-19), its ERAM spare range the first row block
// (frames 0-3), so ERAM frames 8-11 and 5-6 are the block's 4-7 and 1-2.
const char* const kRanges =
    "# sector block first last [opcode]\n"
    "SECTOR_ARRAYX0Y0 CRAM 5 6 7\n"
    "SECTOR_ARRAYX1Y0\tCRAM 9 9\n"
    "SECTOR_ARRAYX0Y1 CRAM 0x1 2 1   # frames in hexadecimal too\n"
    "\n"
    "SECTOR_ARRAYX1Y1 ERAM 5 6\n"
    "SECTOR_ARRAYX0Y0 ERAM 8 11 3\n";

constexpr DWORD kEramFrameBytes = 2560;

struct OUTPUT {
  std::string dir;
  Struct manifest;

  std::vector<BYTE> file(const std::string& rel) const { return read_bytes(dir + "/" + rel); }

  const Struct& sector(const std::string& name, const std::string& block) const {
    for (const Value& v : list(manifest, "sectors").values()) {
      const Struct& s = v.struct_value();
      if (str(s, "name") == name && str(s, "block") == block) return s;
    }
    ADD_FAILURE() << "no " << name << " " << block;
    return manifest;
  }

  const Struct& group(int index) const {
    return list(manifest, "groups").values(index).struct_value();
  }

  // A block's lane records, decoded.
  std::vector<REC> lane_records(const Struct& sector, const SAMPLE& sample) const {
    const Struct& g = group(static_cast<int>(num(sector, "group")));
    for (const Value& v : list(g, "lanes").values()) {
      const Struct& lane = v.struct_value();
      if (num(lane, "lane") == num(sector, "lane"))
        return bg_test::decode_lane_bytes(file(str(lane, "file")), *sample.comp_header);
    }
    ADD_FAILURE() << "no lane " << num(sector, "lane");
    return {};
  }
};

OUTPUT run_ok(const std::string& scratch, const std::string& name,
              const std::vector<std::string>& args) {
  OUTPUT o;
  o.dir = scratch + "/" + name;
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--out", o.dir});
  const RUN r = run_tavex(scratch, all);
  EXPECT_EQ(r.status, 0) << r.err;
  o.manifest = parse_json(o.dir + "/manifest.json");
  return o;
}

// The frames a block's records carry in a full run: in a lane without
// partial reconfiguration, a block's frame records carry its position as
// their target.
std::vector<std::vector<BYTE>> full_frames(const OUTPUT& full, const SAMPLE& sample,
                                           const std::string& name, const std::string& block) {
  const Struct& s = full.sector(name, block);
  std::vector<std::vector<BYTE>> frames;
  for (const REC& r : full.lane_records(s, sample)) {
    if (r.frtype == 3 || r.thr != num(s, "position")) continue;
    frames.emplace_back(r.payload.begin(), r.payload.begin() + 4 * r.ulen);
  }
  EXPECT_EQ(frames.size(), num(s, "frames")) << name << " " << block;
  return frames;
}

struct RANGE {
  DWORD first, last, opcode;
  bool operator==(const RANGE&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RANGE& r) {
  return os << "[" << r.first << ", " << r.last << "] op " << r.opcode;
}

std::vector<RANGE> pr_ranges(const Struct& sector) {
  std::vector<RANGE> out;
  for (const Value& v : list(sector, "pr_ranges").values()) {
    const Struct& r = v.struct_value();
    out.push_back({static_cast<DWORD>(num(r, "first")), static_cast<DWORD>(num(r, "last")),
                   static_cast<DWORD>(num(r, "opcode"))});
  }
  return out;
}

struct BLOCK_CASE {
  const char* sector;
  const char* block;
  DWORD lane, position;
  RANGE range;  // as the group holds it after collecting
};

class HostPartialReconfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    m_scratch = tavex_test::scratch_dir();
    m_sample = load_sample(kSampleDir);
    m_ranges = m_scratch + "/ranges.txt";
    write_text(m_ranges, kRanges);
    m_full = run_ok(m_scratch, "full", {});
  }

  // The named blocks hold the ranges, in the lanes and positions given; the
  // others of their kind are in no group.
  void expect_blocks(const OUTPUT& o, const std::vector<BLOCK_CASE>& cases) {
    for (const BLOCK_CASE& c : cases) {
      SCOPED_TRACE(std::string(c.sector) + " " + c.block);
      const Struct& s = o.sector(c.sector, c.block);
      EXPECT_EQ(num(s, "lane"), c.lane);
      EXPECT_EQ(num(s, "position"), c.position);
      EXPECT_EQ(pr_ranges(s), std::vector<RANGE>{c.range});
    }
    for (const char* unnamed :
         {"SECTOR_ARRAYX1Y1 CRAM", "SECTOR_ARRAYX1Y0 ERAM", "SECTOR_ARRAYX0Y1 ERAM"}) {
      const std::string name(unnamed);
      const Struct& s = o.sector(name.substr(0, 16), name.substr(17));
      EXPECT_EQ(at(s, "group").number_value(), -1) << unnamed;
      EXPECT_EQ(s.fields().count("pr_ranges"), 0u) << unnamed;
    }
  }

  std::string m_scratch, m_ranges;
  SAMPLE m_sample;
  OUTPUT m_full;
};

// Rows mode: every named block goes out whole; the CRAM group's pre-actions
// tell each sector the rows its lane's ranges reach (lane 0: frames 1-6, so
// rows 0-1; lane 1: frame 9, row 2), a 40-byte send each and no delay. The
// ERAM column records announce the widened rows.
TEST_F(HostPartialReconfiguration, RowsModeSendsWholeBlocksAndNamesTheWidenedRows) {
  const OUTPUT o = run_ok(m_scratch, "rows", {"--pr", m_ranges, "--pr-mode", "rows"});
  const Struct& pr = obj(o.manifest, "partial_reconfiguration");
  EXPECT_EQ(str(pr, "file"), m_ranges);
  EXPECT_EQ(str(pr, "mode"), "rows");
  const std::vector<BLOCK_CASE> cases = {{"SECTOR_ARRAYX0Y0", "CRAM", 0, 0, {0, 7, 7}},
                                         {"SECTOR_ARRAYX1Y0", "CRAM", 1, 0, {8, 11, 0}},
                                         {"SECTOR_ARRAYX0Y1", "CRAM", 0, 1, {0, 7, 1}},
                                         {"SECTOR_ARRAYX1Y1", "ERAM", 1, 0, {0, 3, 0}},
                                         {"SECTOR_ARRAYX0Y0", "ERAM", 0, 0, {4, 7, 3}}};
  expect_blocks(o, cases);

  // The pre-actions, lane 0's blocks first: {0x1013, count << 16 | start
  // within its row << 8 | row + 1, opcode}.
  const Struct& cram = o.sector("SECTOR_ARRAYX0Y0", "CRAM");
  const std::vector<BYTE> d =
      o.file(str(o.group(static_cast<int>(num(cram, "group"))), "descriptor"));
  const struct {
    const char* sector;
    DWORD lane;
    std::vector<DWORD> payload;
  } sends[] = {{"SECTOR_ARRAYX0Y0", 0, {0x1013, 8 << 16 | 1, 7}},
               {"SECTOR_ARRAYX0Y1", 0, {0x1013, 8 << 16 | 1, 1}},
               {"SECTOR_ARRAYX1Y0", 1, {0x1013, 4 << 16 | 3, 0}}};
  size_t at = 0;
  for (const auto& send : sends) {
    SCOPED_TRACE(send.sector);
    const Struct& s = o.sector(send.sector, "CRAM");
    EXPECT_EQ(le32(d, at), 22u);
    EXPECT_EQ(le32(d, at + 4), 40u);
    EXPECT_EQ(le32(d, at + 8), send.lane + 1);
    EXPECT_EQ(bits_of(le32(d, at + 16), 0, 6), num(s, "cnoc_x"));
    EXPECT_EQ(bits_of(le32(d, at + 16), 6, 6), num(s, "cnoc_y"));
    for (size_t w = 0; w < 3; ++w) EXPECT_EQ(le32(d, at + 28 + 4 * w), send.payload[w]) << w;
    at += 40;
  }
  EXPECT_EQ(le32(d, at), 23u) << "the sector-group action follows without a delay";

  // Whole blocks, their frames those of the full run.
  for (const BLOCK_CASE& c : cases) {
    SCOPED_TRACE(std::string(c.sector) + " " + c.block);
    const bool eram = std::string(c.block) == "ERAM";
    const std::vector<std::vector<BYTE>> full = full_frames(m_full, m_sample, c.sector, c.block);
    std::vector<std::vector<BYTE>> got;
    std::vector<std::vector<BYTE>> announced;
    for (const REC& r : o.lane_records(o.sector(c.sector, c.block), m_sample)) {
      if (r.frtype == 3) continue;
      if (eram && r.ulen == 3) {
        announced.push_back(r.payload);
        continue;
      }
      if (eram ? r.ulen * 4 == kEramFrameBytes : r.thr == c.position)
        got.emplace_back(r.payload.begin(), r.payload.begin() + 4 * r.ulen);
    }
    EXPECT_EQ(got, full);
    if (eram) {
      // {0x1014, first row + 1 | rows << 16} of the ERAM's four columns.
      ASSERT_EQ(announced.size(), 1u);
      EXPECT_EQ(le32(announced[0], 0), 0x1014u);
      EXPECT_EQ(le32(announced[0], 4), (c.range.first / 4 + 1) | 1u << 16);
    }
  }

  // Each ERAM frame's channel and target come from its column, + 3 on the
  // last column of its row within the ranges. The range of (1, 1) reaches
  // row 0 only: frame 3 is marked (6: CH 2, target 1); row 1 has no last
  // column, so frame 4 goes out as column 0 (CH 0), frame 7 as column 3.
  std::vector<std::pair<DWORD, DWORD>> marks;
  for (const REC& r : o.lane_records(o.sector("SECTOR_ARRAYX1Y1", "ERAM"), m_sample)) {
    if (r.frtype != 3 && r.ulen * 4 == kEramFrameBytes) marks.emplace_back(r.ch, r.thr);
  }
  ASSERT_GE(marks.size(), 8u);
  marks.resize(8);
  EXPECT_EQ(marks, (std::vector<std::pair<DWORD, DWORD>>{
                       {0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

// Sparse mode: the lanes hold exactly the frames of the final ranges, each
// range behind its command; lane 0's CRAM block at (0, 0) takes one frame
// more (4-6) to match the steps of (0, 1), which passes over (0, 0)'s
// command. Groups of other kinds still send their blocks whole.
TEST_F(HostPartialReconfiguration, SparseModeSendsTheFramesOfTheFinalRanges) {
  const OUTPUT o = run_ok(m_scratch, "sparse", {"--pr", m_ranges, "--pr-mode", "sparse"});
  EXPECT_EQ(str(obj(o.manifest, "partial_reconfiguration"), "mode"), "sparse");
  const std::vector<BLOCK_CASE> cases = {{"SECTOR_ARRAYX0Y0", "CRAM", 0, 0, {4, 6, 7}},
                                         {"SECTOR_ARRAYX1Y0", "CRAM", 1, 0, {9, 9, 0}},
                                         {"SECTOR_ARRAYX0Y1", "CRAM", 0, 1, {1, 2, 1}},
                                         {"SECTOR_ARRAYX1Y1", "ERAM", 1, 0, {1, 2, 0}},
                                         {"SECTOR_ARRAYX0Y0", "ERAM", 0, 0, {4, 7, 3}}};
  expect_blocks(o, cases);

  for (const BLOCK_CASE& c : cases) {
    SCOPED_TRACE(std::string(c.sector) + " " + c.block);
    const bool eram = std::string(c.block) == "ERAM";
    const std::vector<std::vector<BYTE>> full = full_frames(m_full, m_sample, c.sector, c.block);
    std::vector<std::vector<BYTE>> want(full.begin() + c.range.first,
                                        full.begin() + c.range.last + 1);
    std::vector<std::vector<BYTE>> got;
    std::vector<std::vector<BYTE>> commands;
    for (const REC& r : o.lane_records(o.sector(c.sector, c.block), m_sample)) {
      if (r.frtype == 3) continue;
      if (eram) {
        if (r.ulen * 4 == kEramFrameBytes) got.emplace_back(r.payload.begin(), r.payload.end());
        continue;
      }
      if (r.thr != c.position) continue;
      if (r.ch == 2 && r.frtype == 0) commands.push_back(r.payload);
      if (r.frtype == 1) got.emplace_back(r.payload.begin(), r.payload.begin() + 4 * r.ulen);
    }
    EXPECT_EQ(got, want);
    if (!eram) {
      // {0x1013, count << 16 | start within its row << 8 | row + 1, opcode}
      ASSERT_EQ(commands.size(), 1u);
      const DWORD s = c.range.first;
      EXPECT_EQ(commands[0],
                bg_test::pad8({0x13, 0x10, 0, 0, static_cast<BYTE>(s / 4 + 1),
                               static_cast<BYTE>(s % 4), static_cast<BYTE>(c.range.last - s + 1), 0,
                               static_cast<BYTE>(c.range.opcode), 0, 0, 0, 0, 0, 0, 0}));
    }
  }

  // The bus chains go out as in the full run.
  auto bus_frames = [&](const OUTPUT& run) {
    std::vector<std::vector<BYTE>> frames;
    for (const char* name : {"SECTOR_ARRAYX0Y0", "SECTOR_ARRAYX1Y0"}) {
      for (const REC& r : run.lane_records(run.sector(name, "BBUS"), m_sample))
        if (r.frtype != 3) frames.push_back(r.payload);
    }
    return frames;
  };
  const std::vector<std::vector<BYTE>> bus = bus_frames(o);
  EXPECT_FALSE(bus.empty());
  EXPECT_EQ(bus, bus_frames(m_full));
}

// Every line is checked before the library sees it: a bad line is bad input
// naming the file and the line, and the run leaves no output.
TEST(HostPartialReconfigurationInput, BadRangeFilesNameFileAndLine) {
  const std::string scratch = tavex_test::scratch_dir();
  struct CASE {
    const char* text;
    const char* error;  // after "tavex: error: <file>"
  };
  const CASE cases[] = {
      {"SECTOR_ARRAYX0Y0 CRAM 5\n",
       ":1: expected '<sector> <block> <first frame> <last frame> [opcode]', found 3 words"},
      {"SECTOR_ARRAYX0Y0 BBUS 0 1\n",
       ":1: block 'BBUS' is not one partial reconfiguration rewrites (CRAM or ERAM)"},
      {"# first\nSECTOR_ARRAYX0Y0 CRAM 6 5\n", ":2: the first frame 6 lies after the last frame 5"},
      {"SECTOR_ARRAYX0Y0 CRAM 0 16384\n", ":1: last frame '16384' is not a number from 0 to 16383"},
      {"SECTOR_ARRAYX0Y0 CRAM 0 1 32\n", ":1: opcode '32' is not a number from 0 to 31"},
      {"SECTOR_ARRAYX0Y0 CRAM -1 1\n", ":1: first frame '-1' is not a number from 0 to 16383"},
      {"SECTOR_ARRAYX2Y0 CRAM 0 1\n",
       ":1: the device has no sector SECTOR_ARRAYX2Y0 with a block CRAM"},
      {"IO_ARRAYX0Y0 IO_CSR 0 1\n",
       ":1: block 'IO_CSR' is not one partial reconfiguration rewrites (CRAM or ERAM)"},
      {"IO_ARRAYX0Y0 CRAM 0 1\n", ":1: the device has no sector IO_ARRAYX0Y0 with a block CRAM"},
      {"SECTOR_ARRAYX0Y0 CRAM 14 17\n",
       ":1: frame range [14, 17] can't overlap spare row location [16, 19] of "
       "SECTOR_ARRAYX0Y0's CRAM"},
      {"SECTOR_ARRAYX1Y1 CRAM 15 21\n",
       ":1: frame range [15, 21] can't overlap spare row location [16, 19] of "
       "SECTOR_ARRAYX1Y1's CRAM"},
      {"SECTOR_ARRAYX0Y0 ERAM 2 5\n",
       ":1: frame range [2, 5] can't overlap spare row location [0, 3] of SECTOR_ARRAYX0Y0's ERAM"},
      {"SECTOR_ARRAYX0Y0 ERAM 12 12\n",
       ":1: frame range [12, 12], [8, 8] past the spare rows, reaches past the 8 frames of "
       "SECTOR_ARRAYX0Y0's ERAM"},
      {"SECTOR_ARRAYX0Y0 CRAM 0 3\nSECTOR_ARRAYX1Y0 CRAM 4 5\nSECTOR_ARRAYX0Y0 CRAM 4 5\n",
       ":3: frame range [4, 5] of SECTOR_ARRAYX0Y0's CRAM overlaps or touches [0, 3] of line 1 "
       "(write them as one range)"},
      {"# nothing\n\n", ": names no range to rewrite"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = scratch + "/ranges.txt";
    write_text(file, c.text);
    const std::string out = scratch + "/out";
    const RUN r = run_tavex(scratch, {"--pr", file, "--pr-mode", "sparse", "--out", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavex: error: " + file + c.error + "\n");
    expect_nothing_left(scratch, out);
  }

  // A block without an image has nothing to rewrite.
  const SAMPLE sample = load_sample(kSampleDir);
  const std::string data = scratch + "/data";
  for (DWORD y = 0; y < 2; ++y) {
    for (DWORD x = 0; x < 2; ++x) {
      const SECTOR_KIND& k = sample.kind(x, y);
      write_bytes(
          data + "/SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y) + "/CRAM.bin",
          std::vector<BYTE>((uint64_t{k.rows} * k.bits + 7) / 8, 0));
    }
  }
  const std::string file = scratch + "/eram.txt";
  const std::string text = "SECTOR_ARRAYX0Y0 CRAM 0 1\nSECTOR_ARRAYX1Y0 ERAM 4 5\n";
  write_text(file, text);
  const RUN r = run_tavex(
      scratch, {"--data", data, "--pr", file, "--pr-mode", "rows", "--out", scratch + "/o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavex: error: " + file +
                       ":2: SECTOR_ARRAYX1Y0's ERAM has no data to rewrite (no image for it)\n");
}

// Rows mode sends whole rows, so a lane's rows must lie inside every block of
// the lane. With three ERAM column blocks, a sector's ERAM keeps 6 frames
// past its spare rows, not a whole number of 4-frame rows: a range in its
// last frames widens past the block in rows mode, while sparse mode, which
// sends only the range, takes it.
TEST(HostPartialReconfigurationInput, RowsModeRefusesRowsPastABlock) {
  const std::string scratch = tavex_test::scratch_dir();
  DDBGEN_PARAMS shape;
  shape.eram_col_blocks = 3;
  std::string error;
  ASSERT_TRUE(ddbgen_write(shape, scratch + "/ddb", false, &error)) << error;
  const std::string file = scratch + "/ranges.txt";
  const std::string text = "SECTOR_ARRAYX0Y0 ERAM 7 8\n";
  write_text(file, text);
  auto run = [&](const char* mode) {
    return run_tavex(scratch, {"--family", scratch + "/ddb/" + DDBGEN_FAMILY_STEM, "--device",
                               scratch + "/ddb/" + DDBGEN_DEVICE_STEM, "--pr", file, "--pr-mode",
                               mode, "--out", scratch + "/out"});
  };
  const RUN rows = run("rows");
  EXPECT_EQ(rows.status, 1);
  EXPECT_EQ(rows.err, "tavex: error: " + file +
                          ":1: in rows mode the ranges of eram_group/0 lane 0 widen to frames "
                          "[4, 7], past the 6 frames of SECTOR_ARRAYX0Y0's ERAM (line 1)\n");
  expect_nothing_left(scratch, scratch + "/out");
  const RUN sparse = run("sparse");
  EXPECT_EQ(sparse.status, 0) << sparse.err;
}

// A copy of the sample in `scratch`/`name` whose sector files `files` give
// the ERAM spare ranges `rows` ("": none), and the device options of a run
// on it.
std::vector<std::string> sample_with_spare_rows(const std::string& scratch, const std::string& name,
                                                const std::string& rows,
                                                const std::vector<std::string>& files) {
  const std::string dir = scratch + "/" + name;
  std::filesystem::copy(kSampleDir, dir);
  const std::string item =
      "  argument {\n    block: \"ERAM\"\n    type: \"ERAM_SPARE_ROWS\"\n    width: 2\n"
      "    values: [0, 511]\n  }\n";
  for (const std::string& file : files) {
    std::string text = read_text(dir + "/" + file);
    const size_t at = text.find(item);
    EXPECT_NE(at, std::string::npos) << file;
    if (at == std::string::npos) continue;
    std::string given = item;
    given.replace(given.find("0, 511"), 6, rows);
    text.replace(at, item.size(), rows.empty() ? std::string() : given);
    write_text(dir + "/" + file, text);
  }
  return {"--family", dir + "/" + kFamilyStem, "--device", dir + "/" + kDeviceStem};
}

// Without spare rows the frames a range names are the block's own: the ERAM
// lane sends the frames of a full run there, and the manifest keeps the
// range (widened to a row of 4 frames in rows mode).
TEST(HostPartialReconfigurationSpareRows, AnEramWithoutSpareRowsTakesTheFramesAsGiven) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::vector<std::string> device =
      sample_with_spare_rows(scratch, "ddb", "", {"xr_sector_cl.ddb", "xr_sector_f1.ddb"});
  const SAMPLE sample = load_sample(scratch + "/ddb");
  const std::string ranges = scratch + "/ranges.txt";
  write_text(ranges, "SECTOR_ARRAYX1Y1 ERAM 4 6 2\n");
  const OUTPUT full = run_ok(scratch, "full", device);
  const std::vector<std::vector<BYTE>> frames =
      full_frames(full, sample, "SECTOR_ARRAYX1Y1", "ERAM");
  ASSERT_EQ(frames.size(), 12u);
  for (const char* mode : {"rows", "sparse"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = device;
    args.insert(args.end(), {"--pr", ranges, "--pr-mode", mode});
    const OUTPUT o = run_ok(scratch, mode, args);
    const Struct& s = o.sector("SECTOR_ARRAYX1Y1", "ERAM");
    const bool rows = std::string(mode) == "rows";
    const std::vector<RANGE> want = {{4, rows ? 7u : 6u, 2}};
    EXPECT_EQ(pr_ranges(s), want);
    if (rows) continue;
    std::vector<std::vector<BYTE>> got;
    for (const REC& r : o.lane_records(s, sample)) {
      if (r.frtype != 3 && r.ulen * 4 == kEramFrameBytes)
        got.emplace_back(r.payload.begin(), r.payload.end());
    }
    EXPECT_EQ(got, std::vector<std::vector<BYTE>>(frames.begin() + 4, frames.begin() + 7));
  }
}

// The library gives each spare range the frames of the first range's whole
// blocks of rows, at the place its first row over its length gives. Spare
// rows that this cannot count (a first range shorter than a block of rows,
// two ranges on the same frames) are the named sector's device file's to
// fix; a block the range file does not name is not counted and builds.
TEST(HostPartialReconfigurationSpareRows, SpareRowsTheFramesCannotCountAreRefusedWhereNamed) {
  struct CASE {
    const char* what;
    const char* rows;  // the ERAM spare ranges of the files below
    std::vector<std::string> files;
    const char* ranges;
    const char* mode;
    const char* expected;  // after "tavex: error: <dir>/"; "": the run builds
  };
  const std::string shorter =
      "xr_sector_f1.ddb: ERAM ERAM_SPARE_ROWS: range 0 (rows 0 to 255) is shorter than a block "
      "of 512 rows (ERAM_ROWS_PER_BLOCK): partial reconfiguration gives each spare range the "
      "frames of range 0's whole blocks, and would count none (@:1 names SECTOR_ARRAYX1Y1's "
      "ERAM)";
  const std::string twice =
      "xr_sector_f1.ddb: ERAM ERAM_SPARE_ROWS: range 0 (rows 0 to 511) and range 1 (rows 600 to "
      "1300) both take frames [0, 3] as partial reconfiguration places a spare range (its first "
      "row over its length), which would count those frames twice (@:1 names "
      "SECTOR_ARRAYX1Y1's ERAM)";
  const CASE cases[] = {
      {"adjacent, rows",
       "0, 255, 256, 511",
       {"xr_sector_cl.ddb", "xr_sector_f1.ddb"},
       "SECTOR_ARRAYX1Y1 ERAM 4 6 2\n",
       "rows",
       shorter.c_str()},
      {"adjacent, sparse",
       "0, 255, 256, 511",
       {"xr_sector_cl.ddb", "xr_sector_f1.ddb"},
       "SECTOR_ARRAYX1Y1 ERAM 4 6 2\n",
       "sparse",
       shorter.c_str()},
      {"apart",
       "0, 255, 512, 767",
       {"xr_sector_f1.ddb"},
       "SECTOR_ARRAYX1Y1 ERAM 4 6 2\n",
       "sparse",
       shorter.c_str()},
      {"in blocks not named",
       "0, 255, 256, 511",
       {"xr_sector_cl.ddb"},
       "SECTOR_ARRAYX1Y1 ERAM 4 6 2\nSECTOR_ARRAYX0Y0 CRAM 0 3\n",
       "sparse",
       ""},
      {"on the same frames",
       "0, 511, 600, 1300",
       {"xr_sector_f1.ddb"},
       "SECTOR_ARRAYX1Y1 ERAM 4 6 2\n",
       "sparse",
       twice.c_str()},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    std::vector<std::string> args = sample_with_spare_rows(scratch, "ddb", c.rows, c.files);
    const std::string dir = scratch + "/ddb/";
    if (std::string(c.rows) == "0, 511, 600, 1300") {
      // Rows enough to leave a block past spare ranges of 1213 rows.
      std::string text = read_text(dir + "xr_sector_f1.ddb");
      text.replace(text.find("values: [1536]"), 14, "values: [3072]");
      write_text(dir + "xr_sector_f1.ddb", text);
    }
    const std::string ranges = scratch + "/ranges.txt";
    write_text(ranges, c.ranges);
    args.insert(args.end(), {"--pr", ranges, "--pr-mode", c.mode, "--out", scratch + "/out"});
    const RUN r = run_tavex(scratch, args);
    if (*c.expected == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    std::string expected = c.expected;
    expected.replace(expected.find('@'), 1, ranges);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavex: error: " + dir + expected + "\n");
    expect_nothing_left(scratch, scratch + "/out");
  }
}

// Spare ranges that together cover the sample's spare rows build the
// sample's bitstream, with 2D prediction too: the frames count the spare rows
// in total below the data rows.
TEST(HostPartialReconfigurationSpareRows, AdjacentSpareRangesBuildTheSampleBitstream) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::vector<std::string> device = sample_with_spare_rows(
      scratch, "ddb", "0, 255, 256, 511", {"xr_sector_cl.ddb", "xr_sector_f1.ddb"});
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--2d-target"}}) {
    SCOPED_TRACE(mode.empty() ? "plain" : mode[0]);
    std::vector<std::string> args = device;
    args.insert(args.end(), mode.begin(), mode.end());
    const OUTPUT sample = run_ok(scratch, "sample" + std::to_string(mode.size()), mode);
    const OUTPUT adjacent = run_ok(scratch, "adjacent" + std::to_string(mode.size()), args);
    EXPECT_EQ(adjacent.file("bitstream.bin"), sample.file("bitstream.bin"));
  }
}

// --pr and --pr-mode go together, the mode is rows or sparse, and a device
// without sector arrays has no groups to reconfigure.
TEST(HostPartialReconfigurationInput, OptionsGoTogether) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string file = scratch + "/ranges.txt";
  const std::string text = "SECTOR_ARRAYX0Y0 CRAM 0 1\n";
  write_text(file, text);
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--pr", file}, "options --pr FILE and --pr-mode rows|sparse go together"},
      {{"--pr-mode", "rows"}, "options --pr FILE and --pr-mode rows|sparse go together"},
      {{"--pr", file, "--pr-mode", "columns"},
       "invalid value 'columns' for --pr-mode (rows or sparse)"},
      {{"--pr", file, "--pr-mode", "rows", "--device",
        tavex_test::source_path("data/ddb/jx_fake/jx_fake")},
       "--pr does not apply to a device without sector arrays (it has no block groups and no "
       "top bitstream)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", scratch + "/out"});
    const RUN r = run_tavex(scratch, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("tavex: error: ") + c.error + "\n");
  }
}

}  // namespace
