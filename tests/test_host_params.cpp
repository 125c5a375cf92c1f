// End to end: the tavex program sends the sector-parameter blocks in "FW"
// groups of one lane, and each lane decodes, with the block-group tests'
// decoder, to the frames the device data give: the UIB elements' zero frames,
// then the sectors' LSM records, worked out by hand from the sample's device
// data; a split device's west block before its east block, each in its own
// order; with IO firmware the IO elements' frames after the firmware frames
// in the firmware lane.
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "ddbgen.h"
#include "host_e2e_support.h"

using namespace e2e;
using bg_test::decode_lsm_record;
using bg_test::LSM_RECORD;
using bg_test::REC;

namespace {

// The frame records of a lane (delay records passed over), each payload cut
// to its ULEN words.
std::vector<REC> frame_records(const std::string& lane_file, const std::string& family) {
  const bg_test::HDR_LAYOUT layout(*load_ddb(family)->get_family_info());
  std::vector<REC> frames;
  for (REC& r : bg_test::decode_lane_bytes(read_bytes(lane_file), layout)) {
    if (r.frtype == 3) continue;
    r.payload.resize(4 * size_t{r.ulen});
    frames.push_back(std::move(r));
  }
  return frames;
}

class HostParams : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = tavex_test::scratch_dir(); }

  RUN run(std::vector<std::string> args) {
    args.insert(args.end(), {"--out", m_dir + "/out"});
    const RUN r = run_tavex(m_dir, args);
    if (r.status == 0) m_manifest = parse_json(m_dir + "/out/manifest.json");
    return r;
  }

  // The builds of the parameter block `name`, as the manifest lists them.
  const ListValue& builds(const std::string& name) const {
    for (const Value& v : list(m_manifest, "parameters").values()) {
      if (str(v.struct_value(), "block") == name) return list(v.struct_value(), "builds");
    }
    ADD_FAILURE() << "no parameter block " << name;
    return list(list(m_manifest, "parameters").values(0).struct_value(), "builds");
  }

  // The one lane of group `g`, which must be an "FW" group; its blocks.
  std::vector<std::string> lane_blocks(uint64_t g) const {
    const Struct& group = list(m_manifest, "groups").values(static_cast<int>(g)).struct_value();
    EXPECT_EQ(str(group, "type"), "FW");
    EXPECT_EQ(list(group, "lanes").values_size(), 1);
    std::vector<std::string> names;
    for (const Value& v : list(list(group, "lanes").values(0).struct_value(), "blocks").values())
      names.push_back(v.string_value());
    return names;
  }

  std::vector<REC> lane_frames(uint64_t g,
                               const std::string& family = kSampleDir + "/" + kFamilyStem) const {
    const Struct& group = list(m_manifest, "groups").values(static_cast<int>(g)).struct_value();
    const Struct& lane = list(group, "lanes").values(0).struct_value();
    return frame_records(m_dir + "/out/" + str(lane, "file"), family);
  }

  std::string m_dir;
  Struct m_manifest;
};

// The sample: sectors at CNOC (0, 0), (1, 0), (0, 1), (1, 1) with timers
// 1000, 2000, 1500, 2500 and types 1, 2, 1, 2 ("cl", "f1"). F = 2500 gives
// T1 = ceil(0.3325) + 3 = 4 and T2 = ceil(0.5) + 3 = 4; every a x 133 / 10^6
// rounds to 0, and a x 200 / 10^6 too but for a = 2500: 0.5, away from zero
// 1, so its second delta is 3. DRAS 192 / 32 = 6 words; DRAS_ERAM 80, 80 ("cl")
// and 120, 40 ("f1") over 40 columns; IP types 0, 1, 2, 3, 0, 1 with sizes 6,
// 6, 12, 12 put the MLABs at 0 and 36. The clock chains of 45 bits run over
// segments 9, 12, 15, 6, 3 (classes 0, 1, 2, 3, 1): from the last, 0x43,
// 0xC6, 0x8F, 0x4C, 0x09; those of 60 bits over the second variant's 12, 9,
// 18, 6, 15 (classes 0, 2, 1, 3, 0): 0x0F, 0xC6, 0x52, 0x89, 0x0C.
TEST_F(HostParams, SampleRecordsDecodeFromTheirFwGroup) {
  const RUN r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const ListValue& b = builds("FW_PARAMS");
  ASSERT_EQ(b.values_size(), 2);
  // The UIB elements' frames, then the records.
  const Struct& uib = b.values(0).struct_value();
  const Struct& records = b.values(1).struct_value();
  EXPECT_EQ(num(uib, "fw_type"), 5u);
  EXPECT_EQ(num(uib, "frames"), 2u);
  EXPECT_EQ(num(records, "fw_type"), 0u);
  EXPECT_EQ(num(records, "frames"), 4u);
  EXPECT_EQ(num(records, "frame_bytes"), 4u * 104);

  EXPECT_EQ(lane_blocks(num(uib, "group")), std::vector<std::string>{"FW_PARAMS"});
  const std::vector<REC> uib_frames = lane_frames(num(uib, "group"));
  ASSERT_EQ(uib_frames.size(), 2u);
  for (const REC& f : uib_frames) EXPECT_EQ(f.payload, std::vector<BYTE>(4, 0));

  struct EXPECT_RECORD {
    DWORD ret_path_sel, cntr_sel0, cntr_sel1;
    DWORD delta2, sector_type;
    DWORD dr0_eram, dr1_eram;
    DWORD pwrup, bias, clock;
    std::vector<BYTE> masks;
  };
  const std::vector<BYTE> short_run = {0x43, 0xC6, 0x8F, 0x4C, 0x09};
  const std::vector<BYTE> long_run = {0x0F, 0xC6, 0x52, 0x89, 0x0C};
  const EXPECT_RECORD expected[4] = {
      {1, 3, 768, 4, 1, 2, 2, 21, 70, 45, short_run},
      {2, 12, 3072, 4, 2, 3, 1, 23, 75, 45, short_run},
      {1, 3, 768, 4, 1, 2, 2, 22, 75, 60, long_run},
      {2, 12, 3072, 3, 2, 3, 1, 24, 80, 60, long_run},
  };
  EXPECT_EQ(lane_blocks(num(records, "group")), std::vector<std::string>{"FW_PARAMS"});
  const std::vector<REC> frames = lane_frames(num(records, "group"));
  ASSERT_EQ(frames.size(), 4u);
  // The firmware framing of a lone block outside the firmware classes:
  // channel 3 for the first frame, 2 for the second, 0 after.
  const DWORD channels[4] = {3, 2, 0, 0};
  for (DWORD k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const EXPECT_RECORD& e = expected[k];
    EXPECT_EQ(frames[k].ch, channels[k]);
    ASSERT_EQ(frames[k].payload.size(), 104u);
    const LSM_RECORD rec = decode_lsm_record(frames[k].payload);
    EXPECT_EQ(rec.ret_path_sel, e.ret_path_sel);
    EXPECT_EQ(rec.cntr_sel0, e.cntr_sel0);
    EXPECT_EQ(rec.cntr_sel1, e.cntr_sel1);
    EXPECT_EQ(rec.delta1(), 4u);
    EXPECT_EQ(rec.delta2(), e.delta2);
    EXPECT_EQ(rec.sector_type(), e.sector_type);
    EXPECT_EQ(rec.index(), k);
    EXPECT_EQ(rec.dr0_words, 6u);
    EXPECT_EQ(rec.dr1_words, 6u);
    EXPECT_EQ(rec.dr0_eram_columns, e.dr0_eram);
    EXPECT_EQ(rec.dr1_eram_columns, e.dr1_eram);
    EXPECT_EQ(rec.cram_pwrup_len, e.pwrup);
    EXPECT_EQ(rec.bias_gen_len, e.bias);
    EXPECT_EQ(rec.clk_network_len, e.clock);
    EXPECT_EQ(rec.mlab_count, 2u);
    std::vector<DWORD> mlab = {0, 36};
    mlab.resize(20, 0);
    EXPECT_EQ(rec.mlab_offsets, mlab);
    std::vector<BYTE> masks = e.masks;
    masks.resize(32, 0);
    EXPECT_EQ(rec.clk_masks, masks);
  }
}

// A device of four columns at CNOC x 30..33 in two rows, its parameters in
// FW_PARAMS_WEST and FW_PARAMS_EAST: the west block's groups (UIB elements,
// then its records) come before the east block's; the west records are the
// sectors below x 32 in scan order, the east ones each row's x 33, x 32.
TEST_F(HostParams, SplitDeviceSendsWestThenEastEachInItsOrder) {
  DDBGEN_PARAMS shape;
  shape.columns = 4;
  shape.rows = 2;
  shape.cnoc_x_base = 30;
  shape.fw_params_halves = true;
  std::string error;
  ASSERT_TRUE(ddbgen_write(shape, m_dir + "/ddb", false, &error)) << error;
  const std::string family = m_dir + "/ddb/" + kFamilyStem;
  const RUN r = run({"--family", family, "--device", m_dir + "/ddb/" + kDeviceStem});
  ASSERT_EQ(r.status, 0) << r.err;

  const ListValue& west = builds("FW_PARAMS_WEST");
  const ListValue& east = builds("FW_PARAMS_EAST");
  ASSERT_EQ(west.values_size(), 2);
  ASSERT_EQ(east.values_size(), 1);
  EXPECT_EQ(num(west.values(0).struct_value(), "fw_type"), 5u);
  const Struct& west_records = west.values(1).struct_value();
  const Struct& east_records = east.values(0).struct_value();
  EXPECT_EQ(num(west_records, "fw_type"), 0u);
  EXPECT_EQ(num(east_records, "fw_type"), 0u);
  const uint64_t uib_group = num(west.values(0).struct_value(), "group");
  EXPECT_EQ(num(west_records, "group"), uib_group + 1);
  EXPECT_EQ(num(east_records, "group"), uib_group + 2);

  struct CASE {
    const Struct* build;
    std::string block;
    std::vector<DWORD> order;
  };
  const CASE cases[] = {{&west_records, "FW_PARAMS_WEST", {0, 1, 4, 5}},
                        {&east_records, "FW_PARAMS_EAST", {3, 2, 7, 6}}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.block);
    const uint64_t g = num(*c.build, "group");
    EXPECT_EQ(lane_blocks(g), std::vector<std::string>{c.block});
    std::vector<DWORD> order;
    for (const REC& f : lane_frames(g, family)) {
      ASSERT_EQ(f.payload.size(), 104u);
      order.push_back(decode_lsm_record(f.payload).index());
    }
    EXPECT_EQ(order, c.order);
  }
}

// IO firmware: the firmware lane walks the firmware frames, then the IO
// elements' frames (16 zero bytes, the first holding 1) on channel 1; the
// parameter block's records still go out in a group of their own.
TEST_F(HostParams, IoFirmwareLaneEndsWithTheIoElementFrames) {
  const RUN r = run({"--fw-type", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Struct& firmware = list(m_manifest, "firmware").values(0).struct_value();
  const uint64_t fw_group = num(firmware, "group");
  const uint64_t fw_frames = num(firmware, "frames");
  ASSERT_GE(fw_frames, 2u);
  EXPECT_EQ(lane_blocks(fw_group), (std::vector<std::string>{"CNT_FW", "FW_PARAMS"}));

  const ListValue& b = builds("FW_PARAMS");
  ASSERT_EQ(b.values_size(), 3);
  const Struct& io = b.values(0).struct_value();
  EXPECT_EQ(num(io, "fw_type"), 2u);
  EXPECT_EQ(num(io, "frames"), 2u);
  EXPECT_EQ(num(io, "group"), fw_group);
  EXPECT_EQ(num(b.values(2).struct_value(), "fw_type"), 0u);
  EXPECT_EQ(num(b.values(2).struct_value(), "frames"), 4u);

  const std::vector<REC> frames = lane_frames(fw_group);
  ASSERT_EQ(frames.size(), fw_frames + 2);
  std::vector<BYTE> first(16, 0);
  first[0] = 1;
  const std::vector<BYTE> io_frames[2] = {first, std::vector<BYTE>(16, 0)};
  for (size_t e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    const REC& f = frames[fw_frames + e];
    EXPECT_EQ(f.ch, 1u);
    EXPECT_EQ(f.payload, io_frames[e]);
  }
  for (size_t i = 0; i < fw_frames; ++i) EXPECT_NE(frames[i].ch, 1u) << i;
}

// The IO firmware lane carries one frame per IO element after the firmware
// frames, so firmware with fewer frames than the device has IO elements is bad
// input. The sample's firmware makes 12 frames; the sample with 13 IO elements
// (its two element types taken in turn along CNOC row 62) needs one more.
TEST_F(HostParams, IoFirmwareWithFewerFramesThanIoElementsIsBadInput) {
  std::string error;
  ASSERT_TRUE(ddbgen_write(DDBGEN_PARAMS(), m_dir + "/ddb", false, &error)) << error;
  const std::string device = m_dir + "/ddb/" + DDBGEN_DEVICE_STEM + ".ddb";
  std::string text = tavex_test::read_text(device);
  // The values of one IO_ARRAY entry, `type`, in the device's text form.
  auto set_values = [&](const std::string& type, const std::string& values) {
    const std::string key = "block: \"IO_ARRAY\"\n    type: \"" + type + "\"";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << type;
    const size_t open = text.find("values: [", at) + 9;
    text.replace(open, text.find(']', open) - open, values);
  };
  std::string types, aux, cnoc;
  for (int e = 0; e < 13; ++e) {
    const std::string sep = e == 0 ? "" : ", ";
    types += sep + std::to_string(e % 2);
    aux += sep + std::to_string(1 - e % 2);
    cnoc += sep + std::to_string(e) + ", 62, 0";
  }
  set_values("ARRAY_COUNT", "13, 1");
  set_values("ARRAY_TYPE", types);
  set_values("IOSSM_AUX_MASTER", aux);
  set_values("CNOC_ADDRESSES", cnoc);
  write_text(device, text);

  const RUN r =
      run({"--family", m_dir + "/ddb/" + DDBGEN_FAMILY_STEM, "--device", device, "--fw-type", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavex: error: " + tavex_test::source_path("data/fw/CNT_FW") +
                       ": the IO firmware lane needs at least 13 firmware frames (one per IO "
                       "element); the files give 12\n");
  expect_nothing_left(m_dir, m_dir + "/out");
}

// Firmware side files under --data: a hostile or careless fw_sizes, or a
// firmware file the module would not read or would read wrongly (a flipped
// digit, a file cut short), is bad input naming the file and its line, found
// before the module reads anything (it prints nothing) and leaving no output.
class HostFirmwareInput : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = tavex_test::scratch_dir();
    for (const auto& [sector, bytes] : sample_cram_bytes(kSampleDir))
      write_bytes(m_dir + "/data/" + sector + "/CRAM.bin", std::vector<BYTE>(bytes, 0));
  }
  std::string fw(const std::string& name) const { return m_dir + "/data/CNT_FW/" + name; }
  RUN run() { return run_tavex(m_dir, {"--data", m_dir + "/data", "--out", m_dir + "/out"}); }
  std::string m_dir;
};

// A 24-byte image in three records of checksums worked by hand, and its end.
const char* const kRecords =
    ":020000040000FA\n"
    ":1000000000112233445566778899AABBCCDDEEFFF8\n"
    ":08001000DEADBEEF01020304A6\n"
    ":00000001FF\n";

// A record line: count, address, type, data and the checksum that makes
// them add up to 0.
std::string record(unsigned type, unsigned address, const std::vector<unsigned>& data) {
  std::vector<unsigned> bytes = {static_cast<unsigned>(data.size()), address >> 8, address & 0xFF,
                                 type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned b : bytes) sum += b;
  bytes.push_back((0x100 - sum % 0x100) % 0x100);
  std::string line = ":";
  for (unsigned b : bytes) line += "0123456789ABCDEF"[b >> 4], line += "0123456789ABCDEF"[b & 15];
  return line + "\n";
}

TAVEX_TABLE_TEST_F(HostFirmwareInput, HostFirmwareHostileSideFiles, AreBadInputNamingFileAndLine,
                   3) {
  const std::string long_line(10000, '7');
  const std::string records(kRecords);
  const std::string data_lines = records.substr(0, records.rfind(":00000001FF"));
  const std::string end = record(1, 0, {});
  const std::string comment(1022, ';');
  struct CASE {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // CNT_FW/ contents
    std::string message;                                     // after "tavex: error: <dir>/"
  };
  const std::vector<CASE> cases = {
      {"a size above the cap", {{"a.hex", kRecords}, {"fw_sizes", "67108865\n"}},
       "fw_sizes:1: '67108865' is not a firmware size in bytes (a number from 0 to 67108864)"},
      {"sizes that add up above the cap",
       {{"a.hex", kRecords}, {"b.rom", "123\n"}, {"fw_sizes", "67108864\n\n1\n"}},
       "fw_sizes:3: the sizes up to this line add up to 67108865 bytes, more than the 67108864 of "
       "all firmware of a block"},
      {"more sizes than files", {{"a.hex", kRecords}, {"fw_sizes", "64\n64\n"}},
       "fw_sizes: 2 sizes for 1 firmware files (one a line for each, in byte-wise name order)"},
      {"sizes without files", {{"fw_sizes", "64\n"}},
       "fw_sizes: 1 sizes for 0 firmware files (one a line for each, in byte-wise name order)"},
      {"a size line of 10000 digits, quoted short",
       {{"a.hex", kRecords}, {"fw_sizes", "\n" + long_line + "\n"}},
       "fw_sizes:2: '" + long_line.substr(0, 32) +
           "...' is not a firmware size in bytes (a number from 0 to 67108864)"},
      {"a size with a control byte", {{"a.hex", kRecords}, {"fw_sizes", std::string("6\0334\n", 4)}},
       "fw_sizes:1: '6\\x1B4' is not a firmware size in bytes (a number from 0 to 67108864)"},
      {"sizes past 1 MiB",
       {{"a.hex", kRecords}, {"fw_sizes", "64\n" + std::string(1 << 20, '\n')}},
       "fw_sizes: too large: 1048579 bytes, at most 1048576 (a firmware size in bytes, one "
       "a line)"},
      {"a flipped digit",
       {{"a.hex", std::string(kRecords).replace(30, 1, "7")}, {"fw_sizes", "64\n"}},
       "a.hex:2: checksum F8, the record's bytes make F3"},
      {"a file cut at a line boundary",
       {{"a.hex", std::string(kRecords).substr(0, 60)}, {"fw_sizes", "64\n"}},
       "a.hex:2: the file ends without its end-of-file record (:00000001FF): it is cut short"},
      {"a file cut inside a line",
       {{"a.hex", std::string(kRecords).substr(0, 70)}, {"fw_sizes", "64\n"}},
       "a.hex:3: the last line has no line end (the file is cut short)"},
      {"an empty record file", {{"a.thex", ""}, {"fw_sizes", "64\n"}},
       "a.thex: an empty file without its end-of-file record (:00000001FF): it is cut short"},
      {"a comment of 1022 characters", {{"a.hex", comment + "\n" + kRecords}, {"fw_sizes", "64\n"}},
       "a.hex:1: a line of 1022 characters, more than 1021"},
      {"an odd number of digits", {{"a.hex", ":0000000\n"}, {"fw_sizes", "64\n"}},
       "a.hex:1: a record of 7 digits, not whole bytes"},
      {"a record of 65 bytes: 60 data bytes",
       {{"a.hex", ":3C" + std::string(128, '0') + "\n"}, {"fw_sizes", "64\n"}},
       "a.hex:1: a record of 65 bytes, more than 64"},
      {"a byte count that misses the length", {{"a.hex", ":0500000001\n"}, {"fw_sizes", "64\n"}},
       "a.hex:1: a record of 5 bytes whose byte count says 5 data bytes (a record holds 5 bytes "
       "more)"},
      {"a byte count below the data",
       {{"a.hex", ":01000000AABB9A\n:00000001FF\n"}, {"fw_sizes", "64\n"}},
       "a.hex:1: a record of 7 bytes whose byte count says 1 data bytes (a record holds 5 bytes "
       "more)"},
      // Records that write a byte twice, at the addresses the 02 and 04
      // records give, the data running on past the 16-bit address.
      {"a record over bytes of an earlier one",
       {{"a.hex", data_lines + record(0, 0x0F, {1, 2}) + end}, {"fw_sizes", "64\n"}},
       "a.hex:4: the record writes byte 0xF, which line 2 writes too (records of a firmware "
       "file must not overlap)"},
      {"the same bytes through an 04 and an 02 base",
       {{"a.hex", record(4, 0, {0x00, 0x01}) + record(0, 0, {1, 2, 3, 4}) +
                      record(2, 0, {0x10, 0x00}) + record(0, 2, {5, 6}) + end},
        {"fw_sizes", "70000\n"}},
       "a.hex:4: the record writes bytes 0x10002 to 0x10003, which line 2 writes too (records "
       "of a firmware file must not overlap)"},
      {"a record running past its 64 KiB window",
       {{"a.hex", record(0, 0xFFFF, {1, 2}) + record(4, 0, {0x00, 0x01}) + record(0, 0, {3}) + end},
        {"fw_sizes", "70000\n"}},
       "a.hex:3: the record writes byte 0x10000, which line 1 writes too (records of a firmware "
       "file must not overlap)"},
      {"a zero byte", {{"a.hex", std::string(":00000001FF\0\n", 13)}, {"fw_sizes", "64\n"}},
       "a.hex:1: a zero byte"},
      {"a record type above 05", {{"a.hex", ":00000006FA\n"}, {"fw_sizes", "64\n"}},
       "a.hex:1: record type 06, not one of a firmware file (00 to 05)"},
      {"a type 02 record of 3 bytes",
       {{"a.hex", std::string(":03000002100000EB\n") + kRecords}, {"fw_sizes", "64\n"}},
       "a.hex:1: a type 02 record of 3 data bytes, not 2"},
      {"a type 03 record of 3 bytes", {{"a.HEX", ":03000003000000FA\n"}, {"fw_sizes", "64\n"}},
       "a.HEX:1: a type 03 record of 3 data bytes, not 4"},
      {"a ROM line too short", {{"a.rom", "123\n\n"}, {"fw_sizes", "64\n"}},
       "a.rom:2: a line shorter than three characters (a ROM file holds one three-digit "
       "hexadecimal word a line)"},
      {"a ROM line of two characters", {{"a.rom", "123\n12\n"}, {"fw_sizes", "64\n"}},
       "a.rom:2: a line shorter than three characters (a ROM file holds one three-digit "
       "hexadecimal word a line)"},
      {"a ROM line of a non-hexadecimal digit", {{"a.ROM", "123\n1G3\n"}, {"fw_sizes", "64\n"}},
       "a.ROM:2: 'G' is not a hexadecimal digit (a ROM file holds one three-digit hexadecimal "
       "word a line)"},
      {"a ROM line of a non-hexadecimal third digit", {{"a.rom", "12G\n"}, {"fw_sizes", "64\n"}},
       "a.rom:1: 'G' is not a hexadecimal digit (a ROM file holds one three-digit hexadecimal "
       "word a line)"},
      {"a ROM line of 1022 characters",
       {{"a.rom", "123" + std::string(1019, ' ') + "\n"}, {"fw_sizes", "64\n"}},
       "a.rom:1: a line of 1022 characters, more than 1021 (a ROM file holds one three-digit "
       "hexadecimal word a line)"},
  };
  for (const CASE& c : part_of(cases)) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const auto& [name, text] : c.files) write_text(fw(name), text);
    const RUN r = run();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavex: error: " + fw(c.message) + "\n");
    EXPECT_EQ(r.out.find("Error: "), std::string::npos) << r.out;
    expect_nothing_left(m_dir, m_dir + "/out");
  }
}

// A firmware file past its cap is refused by its size, before it is read.
TEST_F(HostFirmwareInput, FirmwareFileAboveItsCapIsRefusedUnread) {
  write_text(fw("fw_sizes"), "64\n");
  write_text(fw("a.hex"), kRecords);
  fs::resize_file(fw("a.hex"), (uint64_t{64} << 20) + 1);  // sparse
  const RUN r = run();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "tavex: error: " + fw("a.hex") +
                       ": too large: 67108865 bytes, at most 67108864 (a firmware file)\n");
  expect_nothing_left(m_dir, m_dir + "/out");
}

// A small payload makes a frame per few bytes of the sizes: a firmware
// block takes at most 65536 data frames.
TEST_F(HostFirmwareInput, SizesMakingMoreFramesThanABlockTakesAreRefused) {
  write_text(fw("a.hex"), kRecords);
  auto run_with = [&](const std::string& size) {
    write_text(fw("fw_sizes"), size + "\n");
    return run_tavex(m_dir, {"--data", m_dir + "/data", "--out", m_dir + "/out",
                             "--fw-payload-size", "1"});
  };
  const RUN over = run_with("65537");
  EXPECT_EQ(over.status, 1) << over.err;
  EXPECT_EQ(over.err, "tavex: error: " + fw("fw_sizes") +
                          ": its sizes make 65537 data frames of 1 payload bytes "
                          "(--fw-payload-size), more than the 65536 of a firmware block\n");
  expect_nothing_left(m_dir, m_dir + "/out");
  const RUN at = run_with("65536");
  EXPECT_EQ(at.status, 0) << at.err;
}

// What the checks let through reads: lines of 1021 characters, comments and
// blank lines, lower-case digits, a last ROM line without its line end,
// records after the end-of-file record (which the module does not read),
// records that only touch (kRecords' second and third), a checksum of 00,
// one address twice under different 04 bases, and a record of 64 bytes, the
// most a record holds: 59 data bytes.
TEST_F(HostFirmwareInput, WellFormedFilesAtTheLimitsRead) {
  std::string records = std::string(1021, ';') + "\n\n" + kRecords + "junk after the end\n";
  for (char& c : records) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
  write_text(fw("a.hex"), records);
  write_text(fw("b.rom"), "123" + std::string(1018, ' ') + "\n1a3");
  const std::string longest = record(0, 0x20, std::vector<unsigned>(59, 0x5A));
  ASSERT_EQ(longest.size(), 1 + 2 * 64 + 1);
  write_text(fw("c.hex"),
             ":01001800E700\n" + longest + ":020000040001F9\n:01001800E700\n:00000001FF\n");
  write_text(fw("fw_sizes"), "24\n4\n65561\n");
  const RUN r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  const Struct m = parse_json(m_dir + "/out/manifest.json");
  const Struct& firmware = list(m, "firmware").values(0).struct_value();
  EXPECT_EQ(list(firmware, "files").values_size(), 3);
}

}  // namespace
