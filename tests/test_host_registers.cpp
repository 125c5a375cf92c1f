// End to end: the tavex program feeds the sample's AVMM register blocks (the
// HNOC elements' HNOC_AVMM and HNOC_AXI4LITE, the UIB elements' UIB_MMR, the
// IO elements' IO_VAMM and IO_AHB) and the HNOC elements' BRAM and XCVR
// payloads from --data, and every lane of their groups decodes, with the
// block-group tests' decoder, to the registers or chunks the data give: HNOC
// frames to the registers of the element's SOF_OFFSETS rows, the fixed frames
// to their addresses and data, with the CH 1 marks from IO_AHB frame 7 and at
// IO_VAMM frame 248, the payload lanes to their chunks. Data the frames
// cannot take end the run as bad input naming the file.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "host_e2e_support.h"
#include "register_fixture.h"

using namespace e2e;
using namespace register_test;
using bg_test::REC;

namespace {

// What the sample's device data say of the register and payload blocks.
struct REGISTER_SAMPLE {
  std::map<std::string, size_t> cram_bytes;
  std::map<std::string, DWORD> frame_bytes;           // by block name
  std::map<std::string, std::vector<HNOC_ROW>> rows;  // of the HNOC blocks
  std::vector<DWORD> hnoc_cnoc_y;                     // of HNOC_ARRAYX0Y0, X1Y0
  std::unique_ptr<bg_test::HDR_LAYOUT> comp;
};

REGISTER_SAMPLE load_register_sample() {
  REGISTER_SAMPLE s;
  s.cram_bytes = sample_cram_bytes(kSampleDir);
  for (const char* family :
       {"xerith_io_family_npcf", "xerith_uib_family_npcf", "xerith_hnoc_family_npcf"}) {
    const auto f = load_ddb(kSampleDir + "/" + family);
    for (const NPCF_BLOCK_INFO* b : *f->get_family_info()->get_block_list()) {
      if (b->get_frame() == nullptr) continue;
      s.frame_bytes[NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_BLOCK, b->get_block_type())] =
          4 * b->get_frame()->core_words;
    }
  }
  const auto hnoc = load_ddb(kSampleDir + "/xr_hnoc_1");
  for (const auto& [name, type] : {std::pair<std::string, DWORD>{"HNOC_AVMM", NPCF_BLOCK_HNOC_AVMM},
                                   {"HNOC_AXI4LITE", NPCF_BLOCK_HNOC_AXI4LITE}}) {
    const std::vector<DWORD> v = arg(*hnoc->get_device_info(), type, NPCF_ARGUMENT_SOF_OFFSETS);
    for (size_t i = 0; i + 6 <= v.size(); i += 6)
      s.rows[name].push_back({v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]});
  }
  const auto top = load_ddb(kSampleDir + "/" + kDeviceStem);
  const std::vector<DWORD> cnoc =
      arg(*top->get_device_info(), NPCF_BLOCK_HNOC_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES);
  for (size_t i = 1; i < cnoc.size(); i += 3) s.hnoc_cnoc_y.push_back(cnoc[i]);
  s.comp = std::make_unique<bg_test::HDR_LAYOUT>(
      *load_ddb(kSampleDir + "/" + kFamilyStem)->get_family_info());
  return s;
}

const REGISTER_SAMPLE& sample() {
  static const REGISTER_SAMPLE s = load_register_sample();
  return s;
}

std::string sizes_text(const std::vector<DWORD>& sizes) {
  std::string text;
  for (DWORD s : sizes) text += std::to_string(s) + "\n";
  return text;
}

// The bytes an HNOC block's rows reach, whichever the selector.
size_t hnoc_reach(const std::string& block) {
  size_t reach = 0;
  for (const HNOC_ROW& r : sample().rows.at(block))
    reach = std::max<size_t>(reach, 4 * (r[2] + r[1]));
  return (reach + 3) / 4 * 4;
}

// A run on the sample with --data: every sector's CRAM image (zeros) and
// whatever files a test adds.
class RegisterRoad {
 public:
  RegisterRoad() : m_scratch(tavex_test::scratch_dir()), m_data(m_scratch + "/data") {
    for (const auto& [sector, bytes] : sample().cram_bytes)
      write_bytes(m_data + "/" + sector + "/CRAM.bin", std::vector<BYTE>(bytes, 0));
  }

  // Writes <element>/<block>.bin and keeps its bytes.
  void give(const std::string& element, const std::string& block, std::vector<BYTE> bytes) {
    write_bytes(m_data + "/" + element + "/" + block + ".bin", bytes);
    m_given[element + "/" + block] = std::move(bytes);
  }
  void give_sizes(const std::string& element, const std::string& block, const std::string& text) {
    write_text(m_data + "/" + element + "/" + block + ".sizes", text);
  }
  const std::vector<BYTE>& given(const std::string& element, const std::string& block) const {
    return m_given.at(element + "/" + block);
  }

  RUN run() {
    m_out = m_scratch + "/out";
    const RUN r = run_tavex(m_scratch, {"--data", m_data, "--out", m_out});
    if (r.status == 0) m_manifest = parse_json(m_out + "/manifest.json");
    return r;
  }

  // The records of the lane of a group of `type` that carries `element`
  // (one element a lane in these groups).
  std::vector<REC> lane(const std::string& type, const std::string& element) const {
    for (const Value& g : list(m_manifest, "groups").values()) {
      if (str(g.struct_value(), "type") != type) continue;
      for (const Value& l : list(g.struct_value(), "lanes").values()) {
        const ListValue& sectors = list(l.struct_value(), "sectors");
        if (sectors.values_size() != 1 || sectors.values(0).string_value() != element) continue;
        return bg_test::decode_lane_bytes(read_bytes(m_out + "/" + str(l.struct_value(), "file")),
                                          *sample().comp);
      }
    }
    ADD_FAILURE() << "no " << type << " lane holds " << element << " alone";
    return {};
  }

  const Struct& entry(const std::string& element, const std::string& block) const {
    for (const Value& v : list(m_manifest, "sectors").values()) {
      const Struct& s = v.struct_value();
      if (str(s, "name") == element && str(s, "block") == block) return s;
    }
    ADD_FAILURE() << "manifest lacks " << element << "/" << block;
    return list(m_manifest, "sectors").values(0).struct_value();
  }

  const std::string& data_dir() const { return m_data; }
  const std::string& scratch() const { return m_scratch; }

 private:
  std::string m_scratch, m_data, m_out;
  std::map<std::string, std::vector<BYTE>> m_given;
  Struct m_manifest;
};

// The frame records of a lane, cut to their words, with their CH marks.
std::vector<std::vector<BYTE>> frame_records(const std::vector<REC>& records,
                                             std::vector<DWORD>* channels = nullptr) {
  std::vector<std::vector<BYTE>> frames;
  for (const REC& r : records) {
    if (r.frtype == 3) continue;
    frames.emplace_back(r.payload.begin(), r.payload.begin() + 4 * r.ulen);
    if (channels != nullptr) channels->push_back(r.ch);
  }
  return frames;
}

std::vector<BYTE> slice(const std::vector<BYTE>& data, size_t from, size_t count) {
  return std::vector<BYTE>(data.begin() + from, data.begin() + from + count);
}

const char* const kIo[] = {"IO_ARRAYX0Y0", "IO_ARRAYX1Y0"};
const char* const kUib[] = {"UIB_ARRAYX0Y0", "UIB_ARRAYX1Y0"};
const char* const kHnoc[] = {"HNOC_ARRAYX0Y0", "HNOC_ARRAYX1Y0"};

}  // namespace

TEST(HostRegisters, LanesDecodeToTheRegistersAndChunksOfTheData) {
  const REGISTER_SAMPLE& s = sample();
  RegisterRoad road;
  const size_t avmm = s.frame_bytes.at("IO_VAMM"), ahb = s.frame_bytes.at("IO_AHB");
  const size_t mmr = s.frame_bytes.at("UIB_MMR");
  const size_t avmm_least = std::max(1024 + 246 * avmm, 0x80400 + 2 * avmm);
  // IO AHB: nine frames and a remainder that is not sent; eight frames.
  const size_t ahb_frames[2] = {9, 8};
  for (DWORD k = 0; k < 2; ++k) {
    road.give(kIo[k], "IO_VAMM", test_bytes(avmm_least + 64 * k, 10 + k));
    road.give(kIo[k], "IO_AHB", test_bytes(ahb_frames[k] * ahb + (k == 0 ? 4 : 0), 20 + k));
    road.give(kUib[k], "UIB_MMR", test_bytes(0x33000 + mmr + 100 * k, 30 + k));
    for (const char* block : {"HNOC_AVMM", "HNOC_AXI4LITE"})
      road.give(kHnoc[k], block, test_bytes(hnoc_reach(block), 40 + k));
  }
  // Payloads: chunks of one frame, a whole buffer and a short frame; a last
  // chunk cut short; single words; a tail after the chunks that is not sent.
  struct PAYLOAD {
    const char* element;
    const char* block;
    size_t bytes;
    std::vector<DWORD> sizes;
    std::vector<size_t> frames;  // of each chunk
  };
  const PAYLOAD payloads[] = {
      {kHnoc[0], "BRAM", 4 * (512 + 3584 + 10), {512, 3584, 10}, {1, 7, 1}},
      {kHnoc[1], "BRAM", 20000, {3584, 3584}, {7, 3}},
      {kHnoc[0], "XCVR", 12, {1, 2}, {1, 1}},
      {kHnoc[1], "XCVR", 5100, {1250}, {3}},
  };
  for (const PAYLOAD& p : payloads) {
    road.give(p.element, p.block, test_bytes(p.bytes, 50 + static_cast<uint32_t>(p.bytes)));
    road.give_sizes(p.element, p.block, sizes_text(p.sizes));
  }
  const RUN r = road.run();
  ASSERT_EQ(r.status, 0) << r.err;

  for (DWORD k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    // IO AVMM: 1 KiB at 0, 246 frames from 0x400000 (data from byte 1024),
    // two from 0x47F000 (data from 0x80400); CH 1 at frame 248.
    {
      const std::vector<BYTE>& data = road.given(kIo[k], "IO_VAMM");
      const std::vector<REC> records = road.lane("IO_VAMM", kIo[k]);
      std::vector<DWORD> channels;
      const std::vector<std::vector<BYTE>> frames = frame_records(records, &channels);
      ASSERT_EQ(frames.size(), 249u);
      EXPECT_EQ(records.size(), 249u) << "no delays";
      for (size_t i = 0; i < frames.size(); ++i) {
        ADDRESSED want{0, slice(data, 0, 1024)};
        if (i >= 1 && i <= 246)
          want = {DWORD(0x400000 + avmm * (i - 1)), slice(data, 1024 + avmm * (i - 1), avmm)};
        if (i >= 247)
          want = {DWORD(0x47F000 + avmm * (i - 247)),
                  slice(data, 0x80400 + avmm * (i - 247), avmm)};
        EXPECT_TRUE(addressed(frames[i]) == want) << "IO_VAMM frame " << i;
        EXPECT_EQ(channels[i], i == 248 ? 1u : 0u) << "IO_VAMM frame " << i;
      }
    }
    // IO AHB: whole frames from 0x47B000; CH 1 from frame 7 on (no firmware
    // type clears it).
    {
      const std::vector<BYTE>& data = road.given(kIo[k], "IO_AHB");
      std::vector<DWORD> channels;
      const std::vector<std::vector<BYTE>> frames =
          frame_records(road.lane("IO_AHB", kIo[k]), &channels);
      ASSERT_EQ(frames.size(), ahb_frames[k]);
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(addressed(frames[i]) ==
                    (ADDRESSED{DWORD(0x47B000 + ahb * i), slice(data, ahb * i, ahb)}))
            << "IO_AHB frame " << i;
        EXPECT_EQ(channels[i], i >= 7 ? 1u : 0u) << "IO_AHB frame " << i;
      }
    }
    // UIB MMR: eight frames from 0x2C000 in 4 KiB steps, each with its delay.
    {
      const std::vector<BYTE>& data = road.given(kUib[k], "UIB_MMR");
      const std::vector<REC> records = road.lane("UIB_MMR", kUib[k]);
      ASSERT_EQ(records.size(), 16u);
      for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(frame_records({records[2 * i]}).at(0), slice(data, 0x2C000 + 4096 * i, mmr))
            << "UIB_MMR frame " << i;
        EXPECT_EQ(records[2 * i + 1], bg_test::delay_rec(1024, 0));
      }
    }
    // HNOC: the element's selector is 0 on network row 1; each frame is
    // followed by the register-bus delay.
    for (const char* block : {"HNOC_AVMM", "HNOC_AXI4LITE"}) {
      SCOPED_TRACE(block);
      const std::vector<REC> records = road.lane(block, kHnoc[k]);
      const std::vector<std::vector<BYTE>> frames = frame_records(records);
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(records.size(), 2 * frames.size());
      for (size_t i = 1; i < records.size(); i += 2)
        EXPECT_EQ(records[i], bg_test::delay_rec(1024, 1));
      for (const std::vector<BYTE>& f : frames) EXPECT_LE(f.size(), s.frame_bytes.at(block));
      const DWORD selector = s.hnoc_cnoc_y.at(k) != 1 ? 1 : 0;
      EXPECT_EQ(written(parse_hnoc(frames)),
                hnoc_registers(road.given(kHnoc[k], block), s.rows.at(block), selector));
    }
  }
  // The HNOC elements take both selectors.
  EXPECT_EQ(s.hnoc_cnoc_y, (std::vector<DWORD>{1, 2}));

  // Payloads: each chunk loads into the alternating buffers, its frames at
  // 2048-byte steps; the chunks give the payload back up to where they end.
  for (const PAYLOAD& p : payloads) {
    SCOPED_TRACE(std::string(p.element) + "/" + p.block);
    const bool bram = std::string(p.block) == "BRAM";
    const bg_test::CHUNK_STREAM lane = bg_test::read_chunk_stream(road.lane(p.block, p.element));
    EXPECT_EQ(lane.load_word, bram ? 0xA014u : 0xA018u);
    ASSERT_EQ(lane.chunks.size(), p.frames.size());
    std::vector<BYTE> joined;
    const ListValue& chunks = list(road.entry(p.element, p.block), "chunks");
    ASSERT_EQ(static_cast<size_t>(chunks.values_size()), p.frames.size());
    DWORD first = 0;
    for (size_t c = 0; c < lane.chunks.size(); ++c) {
      ASSERT_EQ(lane.chunks[c].size(), p.frames[c]) << "chunk " << c;
      const ListValue& record = chunks.values(static_cast<int>(c)).list_value();
      EXPECT_EQ(record.values(0).number_value(), first);
      EXPECT_EQ(record.values(1).number_value(), p.frames[c]);
      first += static_cast<DWORD>(p.frames[c]);
      for (size_t i = 0; i < lane.chunks[c].size(); ++i) {
        EXPECT_EQ(lane.chunks[c][i].address, (c % 2 == 0 ? 0u : 0x3800u) + 2048 * i);
        joined.insert(joined.end(), lane.chunks[c][i].bytes.begin(), lane.chunks[c][i].bytes.end());
      }
    }
    uint64_t covered = 0;
    for (DWORD size : p.sizes) covered += 4 * uint64_t{size};
    const std::vector<BYTE>& data = road.given(p.element, p.block);
    EXPECT_EQ(joined, slice(data, 0, std::min<size_t>(covered, data.size())));
  }
}

// Data the frames cannot take, and chunk sizes that do not fit the payload,
// end the run as bad input naming the file and the reason.
TEST(HostRegisters, BadDataAndChunkSizesAreBadInputNamingTheFile) {
  const REGISTER_SAMPLE& s = sample();
  const size_t avmm = s.frame_bytes.at("IO_VAMM");
  const size_t avmm_least = std::max(1024 + 246 * avmm, 0x80400 + 2 * avmm);
  const size_t mmr_least = 0x33000 + s.frame_bytes.at("UIB_MMR");
  struct CASE {
    const char* name;
    std::function<void(RegisterRoad&)> setup;
    std::vector<std::string> expected;  // in the error text
  };
  const CASE cases[] = {
      {"IO AVMM data short of the third group",
       [&](RegisterRoad& r) { r.give(kIo[0], "IO_VAMM", test_bytes(avmm_least - 4, 1)); },
       {"IO_ARRAYX0Y0/IO_VAMM.bin: " + std::to_string(avmm_least - 4) + " bytes, at least " +
            std::to_string(avmm_least) + " expected",
        "two from byte 0x80400"}},
      {"UIB MMR data of part words",
       [&](RegisterRoad& r) { r.give(kUib[1], "UIB_MMR", test_bytes(mmr_least + 3, 1)); },
       {"UIB_ARRAYX1Y0/UIB_MMR.bin: " + std::to_string(mmr_least + 3) +
        " bytes, not whole 32-bit words"}},
      {"IO AHB data short of eight frames",
       [&](RegisterRoad& r) {
         r.give(kIo[1], "IO_AHB", test_bytes(8 * s.frame_bytes.at("IO_AHB") - 4, 1));
       },
       {"IO_ARRAYX1Y0/IO_AHB.bin", "at least eight frames of"}},
      {"HNOC data short of the element's rows",
       [&](RegisterRoad& r) { r.give(kHnoc[1], "HNOC_AVMM", test_bytes(8, 1)); },
       {"HNOC_ARRAYX1Y0/HNOC_AVMM.bin: 8 bytes, at least"}},
      {"a payload without its chunk sizes",
       [&](RegisterRoad& r) { r.give(kHnoc[0], "BRAM", test_bytes(64, 1)); },
       {"HNOC_ARRAYX0Y0/BRAM.sizes: no such file: the chunk sizes of", "HNOC_ARRAYX0Y0/BRAM.bin"}},
      {"chunk sizes without a payload",
       [&](RegisterRoad& r) { r.give_sizes(kHnoc[0], "XCVR", "4\n"); },
       {"HNOC_ARRAYX0Y0/XCVR.sizes: chunk sizes for a block without a payload"}},
      {"a chunk larger than the buffer",
       [&](RegisterRoad& r) {
         r.give(kHnoc[1], "XCVR", test_bytes(64, 1));
         r.give_sizes(kHnoc[1], "XCVR", "4\n3585\n");
       },
       {"HNOC_ARRAYX1Y0/XCVR.sizes:2: '3585' is not a chunk size in 32-bit words (a number from "
        "1 to 3584)"}},
      {"a chunk after the payload",
       [&](RegisterRoad& r) {
         r.give(kHnoc[1], "BRAM", test_bytes(16, 1));
         r.give_sizes(kHnoc[1], "BRAM", "2\n\n2\n1\n");
       },
       {"HNOC_ARRAYX1Y0/BRAM.sizes:4: the chunk starts at byte 16, at or past the end of the 16 "
        "bytes of"}},
      {"no chunk sizes",
       [&](RegisterRoad& r) {
         r.give(kHnoc[1], "BRAM", test_bytes(16, 1));
         r.give_sizes(kHnoc[1], "BRAM", "\n");
       },
       {"HNOC_ARRAYX1Y0/BRAM.sizes: no chunk sizes"}},
      {"chunk sizes in a FIFO, which would block the run",
       [&](RegisterRoad& r) {
         r.give(kHnoc[1], "XCVR", test_bytes(16, 1));
         ASSERT_EQ(mkfifo((r.data_dir() + "/" + kHnoc[1] + "/XCVR.sizes").c_str(), 0600), 0);
       },
       {"HNOC_ARRAYX1Y0/XCVR.sizes: not a regular file"}},
      {"chunk sizes past 1 MiB",
       [&](RegisterRoad& r) {
         r.give(kHnoc[1], "BRAM", test_bytes(16, 1));
         r.give_sizes(kHnoc[1], "BRAM", "4\n" + std::string(1 << 20, '\n'));
       },
       {"HNOC_ARRAYX1Y0/BRAM.sizes: too large: 1048578 bytes, at most 1048576 (a chunk size "
        "in 32-bit words, one a line)"}},
      {"a chunk size line of 100000 characters, quoted short",
       [&](RegisterRoad& r) {
         r.give(kHnoc[1], "BRAM", test_bytes(16, 1));
         r.give_sizes(kHnoc[1], "BRAM", "4\n" + std::string(100000, 'x') + "\n");
       },
       {"HNOC_ARRAYX1Y0/BRAM.sizes:2: '" + std::string(32, 'x') +
        "...' is not a chunk size in 32-bit words (a number from 1 to 3584)\n"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterRoad road;
    c.setup(road);
    const RUN r = road.run();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_LT(r.err.size(), 400u);
    for (const std::string& text : c.expected)
      EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    expect_nothing_left(road.scratch(), road.scratch() + "/out");
  }
}

// Each register block's least size, worked out from the sample's frame sizes
// N and rows: IO_VAMM's third group ends at 0x80400 + 2 N (past 1024 + 246 N),
// IO_AHB holds eight frames, UIB_MMR's last frame starts at 0x33000, an HNOC
// block's rows of the element's selector end at 4 (offset + end). The probe
// (no --data) writes exactly that; a file of that size is taken, one a word
// shorter refused naming the least size.
TEST(HostRegisters, ProbeWritesEachLeastSizeWhichIsTakenAndAWordLessRefused) {
  const REGISTER_SAMPLE& s = sample();
  const size_t avmm = s.frame_bytes.at("IO_VAMM");
  auto hnoc_least = [&](const char* block, DWORD k) {
    const DWORD selector = s.hnoc_cnoc_y.at(k) != 1 ? 1 : 0;
    size_t least = 0;
    for (const HNOC_ROW& r : s.rows.at(block))
      if (r[5] == selector) least = std::max<size_t>(least, 4 * (r[2] + r[1]));
    return least;
  };
  struct CASE {
    const char* element;
    const char* block;
    size_t least;
  };
  std::vector<CASE> cases;
  for (DWORD k = 0; k < 2; ++k) {
    cases.push_back({kIo[k], "IO_VAMM", 0x80400 + 2 * avmm});
    cases.push_back({kIo[k], "IO_AHB", 8 * size_t{s.frame_bytes.at("IO_AHB")}});
    cases.push_back({kUib[k], "UIB_MMR", 0x33000 + size_t{s.frame_bytes.at("UIB_MMR")}});
    for (const char* block : {"HNOC_AVMM", "HNOC_AXI4LITE"})
      cases.push_back({kHnoc[k], block, hnoc_least(block, k)});
  }
  // The sample's numbers, so that a change of its device data shows here.
  EXPECT_GT(0x80400 + 2 * avmm, 1024 + 246 * avmm);
  EXPECT_EQ(cases[1].least, 512u);
  EXPECT_EQ(cases[3].least, 352u);
  EXPECT_EQ(cases[8].least, 1072u);

  const std::string scratch = tavex_test::scratch_dir();
  const RUN probe = run_tavex(scratch, {"--out", scratch + "/probe"});
  ASSERT_EQ(probe.status, 0) << probe.err;
  const Struct manifest = parse_json(scratch + "/probe/manifest.json");
  auto probed = [&](const CASE& c) -> const Struct* {
    for (const Value& v : list(manifest, "sectors").values()) {
      const Struct& e = v.struct_value();
      if (str(e, "name") == c.element && str(e, "block") == c.block) return &e;
    }
    return nullptr;
  };
  RegisterRoad all;
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.element) + "/" + c.block);
    const Struct* e = probed(c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(*e, "image"), "synthetic");
    EXPECT_EQ(num(*e, "image_bytes"), c.least);
    all.give(c.element, c.block, test_bytes(c.least, 7));
  }
  const RUN taken = all.run();
  ASSERT_EQ(taken.status, 0) << taken.err;
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.element) + "/" + c.block);
    EXPECT_EQ(num(all.entry(c.element, c.block), "image_bytes"), c.least);
    EXPECT_GT(num(all.entry(c.element, c.block), "frames"), 0u);

    RegisterRoad road;
    road.give(c.element, c.block, test_bytes(c.least - 4, 7));
    const RUN r = road.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(std::string(c.element) + "/" + c.block + ".bin: " + std::to_string(c.least - 4) +
                   " bytes, at least " + std::to_string(c.least) + " expected ("),
        std::string::npos)
        << r.err;
  }
}
