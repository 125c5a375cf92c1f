// The sector road's class: its stages in the order a run takes them, and
// the sectors, images, groups and pieces they hand on to each other. The
// stages lie in road_sector_run.cpp (run, load), road_sector_images.cpp (the
// images), road_sector_groups.cpp (frames, groups, firmware, parameters),
// road_sector_bitstream.cpp (the top bitstream) and road_sector_write.cpp
// (the outputs, dumps, golden images and manifest). Only the sector road's
// own files include it.
#pragma once
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "road_common.h"
#include "road_fw.h"
#include "road_hip.h"
#include "road_kinds.h"
#include "road_manifest.h"
#include "road_outputs.h"
#include "road_pr.h"
#include "road_sector.h"
#include "tavex.h"

namespace road_sector {

using CLOCK = std::chrono::steady_clock;

// "n/total" on standard error while a long stage runs, only on a terminal.
class PROGRESS {
 public:
  PROGRESS(bool enabled, const char* what, size_t total)
      : m_on(enabled && total > 1 && isatty(2) != 0), m_what(what), m_total(total) {}
  ~PROGRESS() {
    if (m_shown) std::fprintf(stderr, "\r\033[K");
  }
  PROGRESS(const PROGRESS&) = delete;
  PROGRESS& operator=(const PROGRESS&) = delete;

  void update(size_t done) {
    if (!m_on) return;
    const CLOCK::time_point now = CLOCK::now();
    if (now - m_start < std::chrono::seconds(1) || now - m_last < std::chrono::milliseconds(200)) {
      return;
    }
    m_last = now;
    m_shown = true;
    std::fprintf(stderr, "\r  %s %zu/%zu", m_what, done, m_total);
    std::fflush(stderr);
  }

 private:
  bool m_on;
  bool m_shown = false;
  const char* m_what;
  size_t m_total;
  CLOCK::time_point m_start = CLOCK::now();
  CLOCK::time_point m_last{};
};

// The user data handed to one sector data block (a configuration-RAM image,
// bus chains, register-scan data); the block borrows the bytes, so they live
// as long as the generator.
struct IMAGE {
  TAVEX_IBLOCK* block = nullptr;
  std::string block_name;
  const ROAD_IMAGE_KIND* kind = nullptr;
  ROAD_IMAGE_SHAPE shape;
  uint64_t bits = 0;  // handed to the block; 0: the block has no data
  IMAGE_BUFFER bytes;
  std::string source;  // file path, "synthetic", or "none"
  // A HIP block's programming-sequence message; the block borrows it.
  std::unique_ptr<ROAD_HIP_MESSAGE> message;
  // A payload's chunk sizes in words (the block keeps a copy), where they
  // came from, and the chunks the block recorded.
  std::vector<DWORD> chunks;
  std::string chunks_source;
  std::vector<CHUNK_INFO> chunk_records;
  DWORD frames = 0;
  uint64_t frame_bytes = 0;
  int group = -1, lane = -1, position = -1;  // -1: in no group
  bool has_2d = false;                       // the block's 2D engine and its cells per code
  std::array<DWORD, 16> codes_2d{};
  bool pr = false;  // named by the --pr range file
  std::vector<TAVEX_PR_RANGE> pr_ranges;  // its ranges as the group holds them after collecting
};

struct SECTOR {
  std::string array, name;
  DWORD x = 0, y = 0, cnoc_x = 0, cnoc_y = 0;
  TAVEX_IMBLOCK* mblock = nullptr;
  TAVEX_IGEN* gen = nullptr;
  std::vector<IMAGE> images;
};

struct LANE {
  std::vector<size_t> sectors;      // indexes into the road's sectors, in stream order
  std::vector<std::string> blocks;  // blocks added to the lane directly, in stream order
  bool active = false;
  std::vector<BYTE> data;  // the lane's deflate stream and its 8 zero bytes
  DWORD pages = 0;
  uint64_t raw_size = 0;
};

struct GROUP {
  std::string type;
  std::string dir;  // "<type>_group/<n>", n counting the groups of the type
  std::unique_ptr<TAVEX_IMBLOCK_GROUP> group;
  std::vector<BYTE> descriptor;
  std::vector<BYTE> data;  // the interleaved pages
  LANE lanes[ROAD_GROUP_LANES];
  std::vector<std::pair<int, DWORD>> page_owner;  // per data page: lane, page within the lane
};

// A file of a group's output directory; the writer, the pieces and the
// manifest name the same files.
inline std::string group_file(const GROUP& G, const std::string& name) { return G.dir + "/" + name; }

inline std::string lane_file(const GROUP& G, DWORD lane) {
  return group_file(G, "lane" + std::to_string(lane) + ".bin");
}

// A lane's 2D setup data, or the action that announces them.
inline std::string lane_2d_file(const GROUP& G, DWORD lane, bool action) {
  return group_file(
      G, (action ? "decomp_setup_2d_lane" : "2d_setup_lane") + std::to_string(lane) + ".bin");
}

// A piece the host adds to the top bitstream; the bytes stay with the host.
struct PIECE {
  MANIFEST_PIECE info;
  const BYTE* data = nullptr;
  DWORD size = 0;
  DWORD routing = 0;
};

// One run of the sector road: run() takes the stages in turn.
class ROAD {
 public:
  ROAD(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings)
      : m_o(options), m_s(settings), m_stage(options.out_dir) {}

  ROAD_REPORT run();

 private:
  template <class BODY>
  void stage(const char* name, bool main_road, BODY&& body);

  void load(ROAD_STAGE& st);
  template <class VISIT>
  void for_each_sector(VISIT&& visit);
  void find_sectors();
  void check_data_dir() const;
  void feed_images(ROAD_STAGE& st);
  bool load_image(const SECTOR& s, IMAGE& image) const;
  // Checks the --pr ranges against the device and marks the blocks they name.
  void check_pr_ranges();
  // True when the run is a partial reconfiguration and groups of `type`
  // (CRAM, ERAM) take only the blocks its ranges name.
  bool pr_rewrites(const std::string& type) const {
    return !m_o.pr_file.empty() && (type == "CRAM" || type == "ERAM");
  }
  // Gives a collected-to-be group of CRAM or ERAM blocks the ranges of its
  // members; false when the run is not a partial reconfiguration of `type`.
  bool set_pr_ranges(GROUP& G, const std::vector<std::pair<size_t, size_t>>& members);
  void build_frames(ROAD_STAGE& st);
  void collect_groups(ROAD_STAGE& st);
  // Adds the members to the lanes of a new group of `type` and collects it;
  // returns the group's index.
  int collect_group(const std::string& type, const std::vector<std::pair<size_t, size_t>>& members,
                    uint64_t& compressed);
  void build_firmware(ROAD_STAGE& st);
  void build_parameters(ROAD_STAGE& st);
  // Collects a new "FW" group of `subtype` whose lane 0 holds `blocks` in
  // order; returns its index and adds its lanes' bytes to `bytes`.
  int collect_fw_group(const std::string& subtype,
                       const std::vector<std::pair<TAVEX_IBLOCK*, std::string>>& blocks,
                       uint64_t& bytes);
  GROUP& add_group(const std::string& type);
  // Reads a collected group's descriptor, data and lanes and checks how its
  // pages interleave; returns the bytes of its lanes.
  uint64_t read_group(GROUP& G);
  void build_bitstream(ROAD_STAGE& st);
  void read_layout(const std::vector<DWORD>& hash_indexes);
  void write_outputs(ROAD_STAGE& st);
  void write_dumps(ROAD_STAGE& st);
  void write_golden(ROAD_STAGE& st);
  void write_manifest(ROAD_STAGE& st);
  void print_summary() const;

  const ROAD_OPTIONS& m_o;
  const ROAD_SETTINGS& m_s;
  OUTPUT_STAGE m_stage;
  ROAD_REPORT m_report;
  DWORD m_device_type = 0;
  std::string m_device_name;
  std::string m_family_file, m_device_file;  // the files actually read

  // Declared in the order that keeps borrowed things alive: the images
  // outlive the generator, the generator outlives its groups, and the
  // host's piece buffers outlive the top bitstream that refers to them.
  std::vector<SECTOR> m_sectors;
  ROAD_GEN m_gen;
  std::vector<ROAD_FW_BLOCK> m_firmware;
  std::vector<ROAD_PARAMS_BLOCK> m_params;
  std::vector<GROUP> m_groups;
  std::vector<std::vector<BYTE>> m_setup_buffers;
  std::vector<PIECE> m_pieces;
  std::unique_ptr<TAVEX_ITOP_BITSTREAM> m_top;
  std::vector<MANIFEST_ENTRY> m_entries;
  std::vector<DWORD> m_hash_indexes;    // as merge_by_routing returned them
  std::vector<DWORD> m_hash_positions;  // where the hash blocks stand, first first
  std::vector<ROAD_PR_LINE> m_pr;       // the --pr ranges, in file order
  DWORD m_frames_per_row = 0;           // of the sector array's IP rows
};

}  // namespace road_sector
