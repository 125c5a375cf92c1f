// The 2D-coded groups of the tavex program's outputs read as a device reads
// them: the descriptor's sector-group action and lane records, which point
// into each lane's 2D setup data, the 2D libraries, and each lane's frame
// records with the payload sizes the setups give. Decoding the cells is the
// reference decoder's (two_d_decoder.h).
#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host_e2e_support.h"
#include "two_d_decoder.h"

namespace e2e {

constexpr size_t kLaneRecordSize = 48;  // a lane record of the descriptor ("DC_THREAD_PARAMS")

// The sector-group action of a descriptor: its offset.
inline size_t sector_group_action(const std::vector<BYTE>& d) {
  size_t pos = 0;
  while (pos + 8 <= d.size() && le32(d, pos) != 23) pos += std::max<DWORD>(le32(d, pos + 4), 4);
  return pos;
}

// The 2D-library image of a run and the offsets of each IP type's libraries
// (the fifth: the ERAM library), as the manifest gives them.
inline two_d_ref::LIBRARIES two_d_libraries(const Struct& manifest, const std::string& out,
                                            bool target) {
  const Struct& two_d = obj(manifest, "two_d");
  two_d_ref::LIBRARIES libs;
  libs.image = read_bytes(out + "/setup/2d_libs.bin");
  libs.align = target;
  EXPECT_EQ(list(two_d, "lib_offsets").values_size(), 5);
  for (int t = 0; t < 5 && t < list(two_d, "lib_offsets").values_size(); ++t) {
    libs.offset[t] = static_cast<DWORD>(list(two_d, "lib_offsets").values(t).number_value());
    EXPECT_EQ(libs.offset[t] % 8, 0u);
  }
  return libs;
}

// One block of a 2D-coded lane: its setup (for embedded RAM only the bitmap,
// one code per frame), and its frame records: header words and payload.
struct TWO_D_BLOCK {
  std::string name;
  two_d_ref::SECTOR_SETUP setup;
  std::vector<std::pair<DWORD, DWORD>> headers;
  std::vector<std::vector<BYTE>> payloads;
};

struct TWO_D_LANE {
  DWORD lane = 0;
  size_t record_at = 0;  // the lane's records in the descriptor
  DWORD templates = 0;
  std::vector<BYTE> setup;
  std::vector<TWO_D_BLOCK> blocks;
};

// Reads a 2D-coded "CRAM" or "ERAM" group of the run in `out`: per lane, its
// blocks in stream order with the setups their lane records point to, and
// `frames(name)` frame records of each; a configuration-RAM frame carries
// what its row's cells still send, an embedded-RAM frame its one cell of
// `eram_width` bytes unless the code rebuilds it without bytes.
inline std::vector<TWO_D_LANE> read_2d_group(
    const Struct& group, const std::string& out,
    const std::function<size_t(const std::string&)>& frames, DWORD eram_width = 0) {
  std::vector<TWO_D_LANE> lanes;
  const bool cram = str(group, "type") == "CRAM";
  const std::string descriptor = str(group, "descriptor");
  const std::vector<BYTE> d = read_bytes(out + "/" + descriptor);
  const std::string dir = out + "/" + descriptor.substr(0, descriptor.rfind('/'));
  const size_t sga = sector_group_action(d);
  if (sga >= d.size()) {
    ADD_FAILURE() << descriptor << ": no sector-group action";
    return lanes;
  }
  EXPECT_NE(le32(d, sga + 12) & 0x10, 0u) << "the group's 2D flag";
  size_t lane_at = sga + 24;
  for (const Value& lv : list(group, "lanes").values()) {
    const Struct& lane = lv.struct_value();
    TWO_D_LANE L;
    L.lane = static_cast<DWORD>(num(lane, "lane"));
    SCOPED_TRACE(str(group, "type") + " lane " + std::to_string(L.lane));
    L.record_at = lane_at;
    L.setup = read_bytes(dir + "/2d_setup_lane" + std::to_string(L.lane) + ".bin");
    const DWORD n = le32(d, lane_at);
    L.templates = le32(d, lane_at + 4);
    EXPECT_EQ(n, static_cast<DWORD>(list(lane, "sectors").values_size()));
    const std::vector<BYTE> raw = bg_test::inflate_lane(read_bytes(out + "/" + str(lane, "file")));
    size_t pos = 0;
    for (DWORD k = 0; k < n && static_cast<int>(k) < list(lane, "sectors").values_size(); ++k) {
      TWO_D_BLOCK& b = L.blocks.emplace_back();
      b.name = list(lane, "sectors").values(k).string_value();
      const size_t rec = lane_at + 12 + k * kLaneRecordSize;
      const size_t table = size_t{le32(d, rec + 8)} * 8, bbm = size_t{le32(d, rec + 20)} * 8;
      if (cram) {
        const size_t frame_struct = size_t{le32(d, rec + 12) & 0xFFFF} * 8;
        EXPECT_EQ(le32(d, rec + 12) >> 16, le32(d, rec + 20));
        EXPECT_EQ(le32(d, rec + 4) & 0xFF, 15u);
        const size_t end =
            k + 1 < n ? size_t{le32(d, rec + kLaneRecordSize + 8)} * 8 : L.setup.size();
        if (!(table + 64 == frame_struct && frame_struct < bbm && bbm < end &&
              end <= L.setup.size())) {
          ADD_FAILURE() << b.name << ": the setup's parts are out of order";
          return lanes;
        }
        b.setup.bstruct.assign(L.setup.begin() + table, L.setup.begin() + table + 64);
        b.setup.frame_struct.assign(L.setup.begin() + frame_struct, L.setup.begin() + bbm);
        b.setup.bbm.assign(L.setup.begin() + bbm, L.setup.begin() + end);
        b.setup.cells = le32(d, rec + 4) >> 8;
      } else {
        EXPECT_EQ(le32(d, rec + 4), 1u << 8 | 15) << "one cell per row";
        EXPECT_EQ(le32(d, rec + 12), 0u) << "no frame structure";
        if (bbm != table + 64 || bbm + 8 > L.setup.size()) {
          ADD_FAILURE() << b.name << ": no bitmap behind the IP-type table";
          return lanes;
        }
        b.setup.bbm.assign(L.setup.begin() + bbm, L.setup.begin() + bbm + 8);
      }
      const size_t count = frames(b.name);
      for (DWORD a = 0; a < count; ++a) {
        size_t len = 0;
        if (cram) {
          len = two_d_ref::sector_payload_size(b.setup, a / two_d_ref::sector_height(b.setup));
        } else {
          const DWORD code = two_d_ref::nibble(b.setup.bbm, a);
          len = code == two_d_ref::SENT || code >= two_d_ref::ROW1 ? eram_width : 0;
        }
        if (pos + 8 + len > raw.size()) {
          ADD_FAILURE() << b.name << " frame " << a << " runs past the lane";
          return lanes;
        }
        b.headers.emplace_back(le32(raw, pos), le32(raw, pos + 4));
        b.payloads.emplace_back(raw.begin() + pos + 8, raw.begin() + pos + 8 + len);
        pos += 8 + len;
      }
    }
    EXPECT_EQ(pos, raw.size()) << "records after the last block's frames";
    lane_at += 12 + n * kLaneRecordSize + L.templates * 24;
    lanes.push_back(std::move(L));
  }
  return lanes;
}

}  // namespace e2e
