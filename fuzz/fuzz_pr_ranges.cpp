// Fuzzes the tavex program's reader of partial-reconfiguration range files
// (--pr) and what it lets through: each input is a range file for the sample
// device. Lines the program accepts are handed to a block group of their
// block type, lanes filled as the program fills them, with the spare-row
// adjustment on; the group must take every one without an internal error
// and hold the frames the program worked out. The first byte picks the mode
// whose extra rows check runs (odd: rows).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "road_errors.h"
#include "road_pr.h"
#include "tavex.h"

namespace {

constexpr DWORD kLanes = 2;

// The sample device, loaded once; its sectors by the name a range file gives.
struct SAMPLE {
  std::unique_ptr<TAVEX_IGEN> gen;
  std::map<std::string, TAVEX_IMBLOCK*> sectors;
  DWORD frames_per_row = 0;

  SAMPLE() {
    gen = tavex_fuzz::load_sample();
    for (DWORD y = 0; y < 4; ++y) {
      for (DWORD x = 0; x < 4; ++x) {
        TAVEX_IMBLOCK* sector = gen->get_meta_block("SECTOR_ARRAY", x, y);
        if (sector != nullptr)
          sectors["SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y)] = sector;
      }
    }
    TAVEX_IBLOCK* array = gen->get_block("SECTOR_ARRAY", false);
    if (sectors.empty() || array == nullptr) std::abort();
    frames_per_row = array->get_arg_value("BROW_FRAME_SIZE", 0, 0);
    if (frames_per_row == 0) std::abort();
  }

  TAVEX_IBLOCK* find(const std::string& sector, const std::string& block, bool* has_data) const {
    auto it = sectors.find(sector);
    if (it == sectors.end()) return nullptr;
    *has_data = true;
    return it->second->get_generator()->get_block(block, false);
  }
};

SAMPLE& sample() {
  static SAMPLE s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  sample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SAMPLE& s = sample();
  if (size == 0) return 0;
  const bool rows = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<ROAD_PR_LINE> lines;
  try {
    lines = road_pr_parse(text, "fuzz.txt");
    road_pr_check(
        lines, "fuzz.txt",
        [&](const std::string& sector, const std::string& block, bool* has_data) {
          return s.find(sector, block, has_data);
        },
        s.frames_per_row);
  } catch (const ROAD_INPUT_ERROR&) {
    return 0;  // the program refuses it as bad input
  }

  // One group per block type; its sectors in the order they first appear,
  // alternating between the lanes.
  for (const char* type : {"CRAM", "ERAM"}) {
    std::unique_ptr<TAVEX_IMBLOCK_GROUP> group(s.gen->create_group());
    group->set_group_type(type, "");
    std::map<std::string, std::pair<DWORD, DWORD>> place;  // sector -> lane, position
    std::vector<const ROAD_PR_LINE*> lanes[kLanes];
    for (const ROAD_PR_LINE& r : lines) {
      if (r.block != type) continue;
      auto it = place.find(r.sector);
      if (it == place.end()) {
        const DWORD n = static_cast<DWORD>(place.size());
        it = place.emplace(r.sector, std::make_pair(n % kLanes, n / kLanes)).first;
        group->add_mblock(s.sectors.at(r.sector), n % kLanes);
      }
      lanes[it->second.first].push_back(&r);
      try {
        group->set_sector_frame_range(r.first, r.last, it->second.first, it->second.second,
                                      r.opcode, r.block, true);
      } catch (const MSG_FATAL_EXCEPTION& e) {
        std::fprintf(stderr, "accepted line %u, internal error: %s\n", r.line,
                     e.info().text.c_str());
        std::abort();
      }
      bool held = false;
      auto* g = dynamic_cast<TAVEX_MBLOCK_GROUP*>(group.get());
      for (const TAVEX_PR_RANGE& got : g->get_pr_ranges(it->second.first, it->second.second))
        held |= got.start == r.start && got.end == r.end && got.opcode == r.opcode;
      if (!held) {
        std::fprintf(stderr, "line %u: the group does not hold [%u, %u]\n", r.line, r.start, r.end);
        std::abort();
      }
    }
    if (!rows) continue;
    for (DWORD l = 0; l < kLanes; ++l) {
      try {
        road_pr_check_rows(lanes[l], "fuzz.txt", s.frames_per_row, "lane");
      } catch (const ROAD_INPUT_ERROR&) {
      }
    }
  }
  return 0;
}
