#include "road.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "host.h"
#include "npcf.h"
#include "road_2d.h"
#include "road_eram.h"
#include "road_errors.h"
#include "road_fw.h"
#include "road_hip.h"
#include "road_kinds.h"
#include "road_manifest.h"
#include "road_outputs.h"
#include "road_pr.h"
#include "road_registers.h"
#include "road_settings.h"
#include "tavex.h"

namespace {

using CLOCK = std::chrono::steady_clock;

std::string sector_name(const std::string& array, DWORD x, DWORD y) {
  return array + "X" + std::to_string(x) + "Y" + std::to_string(y);
}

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
std::string group_file(const GROUP& G, const std::string& name) { return G.dir + "/" + name; }

std::string lane_file(const GROUP& G, DWORD lane) {
  return group_file(G, "lane" + std::to_string(lane) + ".bin");
}

// A lane's 2D setup data, or the action that announces them.
std::string lane_2d_file(const GROUP& G, DWORD lane, bool action) {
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
  std::string missing_sector_family();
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

template <class BODY>
void ROAD::stage(const char* name, bool main_road, BODY&& body) {
  road_run_stage(name, main_road, m_s, m_report, body);
}

void ROAD::load(ROAD_STAGE& st) {
  if (!m_o.settings.empty()) load_road_settings(m_o.settings);
  if (!m_o.pr_file.empty()) m_pr = road_pr_read(m_o.pr_file);
  const std::string family = road_family_path(m_o);
  road_check_ddb(family, true, &m_family_file);
  const std::unique_ptr<NPCF_INFO> device =
      road_check_ddb(road_device_path(m_o), false, &m_device_file);
  m_device_type = device->get_device_info()->get_device_type();
  m_device_name = road_device_name(m_device_type);
  st.bytes = file_size_of(m_family_file) + file_size_of(m_device_file);

  m_gen = road_new_generator(m_o);
  // The groups read the top generator's options, which must agree with the
  // sectors' (set below).
  TAVEX_MGR_PARAM* param = m_gen->get_mgr_param();
  param->compress_groups = 1;
  param->advanced_s4_mode = 0;
  param->deflate_store_only = m_o.store_only ? 1 : 0;
  param->regscan_cntr_mode = m_o.regscan_counter ? 1 : 0;
  // As the sectors' frames (below): the groups give the parameter frames
  // their configuration-network headers.
  param->no_frame_headers = 1;
  // Every group reads the mode from here.
  param->pr_mode = static_cast<TAVEX_XR_PR_MODE>(m_o.pr_mode);
  road_2d_set_options(*param, m_o);
  road_process_pcfs(m_gen.get(), m_device_file, m_device_type, [&] {
    // The top family file loaded above, so a sector's is missing.
    const std::string missing = missing_sector_family();
    return missing.empty() ? family + ": a sector's family file is missing"
                           : missing + ": no such file (nor " + missing + ".ddb), the " +
                                 "family file of the device's sectors";
  });
  find_sectors();
  // Firmware directories are listed before anything is processed.
  m_firmware =
      road_find_firmware(m_gen.get(), m_o.data_dir.empty() ? road_sample_firmware() : m_o.data_dir);
  m_params = road_find_parameter_blocks(m_gen.get());
  DWORD blocks = 0;
  for (const SECTOR& s : m_sectors) {
    blocks += static_cast<DWORD>(s.images.size());
    // The other arrays' meta-blocks are IO and UIB elements.
    ++(s.array == "SECTOR_ARRAY" ? m_report.sectors : m_report.elements);
  }
  const std::string elements =
      m_report.elements == 0 ? "" : ", " + road_count_of(m_report.elements, "element");
  st.detail = "device " + m_device_name + ", " + road_count_of(m_report.sectors, "sector") +
              elements + ", " + road_count_of(blocks, "data block") + " to feed";
}

// Calls visit(array name, array block, x, y, meta-block) for every sector of
// every array block, row by row.
template <class VISIT>
void ROAD::for_each_sector(VISIT&& visit) {
  for (int i = 0; i < m_gen->max_block_index(); ++i) {
    TAVEX_IBLOCK* array = m_gen->get_block_by_index(static_cast<DWORD>(i));
    // Array blocks are the blocks with a sector grid.
    if (array == nullptr || array->get_param_size("ARRAY_COUNT") < 2) continue;
    // An array block does not tell its type; its name is the one under
    // which the generator finds it.
    std::string array_name;
    for (DWORD t = 1; t < NPCF_MANAGER::get_type_count(NPCF_ENUM_TYPE_BLOCK); ++t) {
      const std::string name = road_block_name(t);
      if (m_gen->get_block(name, false) == array) {
        array_name = name;
        break;
      }
    }
    if (array_name.empty()) continue;
    const DWORD columns = array->get_param_value("ARRAY_COUNT", 0);
    const DWORD rows = array->get_param_value("ARRAY_COUNT", 1);
    for (DWORD y = 0; y < rows; ++y) {
      for (DWORD x = 0; x < columns; ++x) {
        TAVEX_IMBLOCK* mblock = m_gen->get_meta_block(array_name, x, y);
        if (mblock != nullptr && mblock->get_generator() != nullptr) {
          visit(array_name, array, x, y, columns, mblock);
        }
      }
    }
  }
}

std::string ROAD::missing_sector_family() {
  std::string missing;
  for_each_sector([&](const std::string&, TAVEX_IBLOCK*, DWORD, DWORD, DWORD,
                      TAVEX_IMBLOCK* mblock) {
    const auto* gen = dynamic_cast<const TAVEX_GEN*>(mblock->get_generator());
    if (missing.empty() && gen != nullptr && !gen->get_family_pcf().empty() &&
        NPCF_DATA_SERVER::resolve_path(gen->get_family_pcf()).empty()) {
      missing = gen->get_family_pcf();
    }
  });
  return missing;
}

void ROAD::find_sectors() {
  for_each_sector([&](const std::string& array_name, TAVEX_IBLOCK* array, DWORD x, DWORD y,
                      DWORD columns, TAVEX_IMBLOCK* mblock) {
        SECTOR s;
        s.array = array_name;
        s.name = sector_name(array_name, x, y);
        s.x = x;
        s.y = y;
        s.mblock = mblock;
        s.gen = mblock->get_generator();
        // The sector's configuration-network coordinates, as the array
        // block's device data give them.
        const DWORD k = x + y * columns;
        if (array->get_arg_size("CNOC_ADDRESSES") > 0) {
          s.cnoc_x = array->get_arg_value("CNOC_ADDRESSES", k, 0);
          s.cnoc_y = array->get_arg_value("CNOC_ADDRESSES", k, 1);
        }
        // The compressed road: frames without header pairs, S4 coding off;
        // the register-scan mode as the top generator's (its groups read it).
        TAVEX_MGR_PARAM* param = s.gen->get_mgr_param();
        param->no_frame_headers = 1;
        param->advanced_s4_mode = 0;
        param->regscan_cntr_mode = m_o.regscan_counter ? 1 : 0;
        road_2d_set_options(*param, m_o);
        for (int b = 0; b < s.gen->max_block_index(); ++b) {
          TAVEX_IBLOCK* block = s.gen->get_block_by_index(static_cast<DWORD>(b));
          const ROAD_IMAGE_KIND* kind =
              block != nullptr ? road_image_kind(block->frame_type()) : nullptr;
          if (kind == nullptr) continue;
          IMAGE image;
          image.block = block;
          image.block_name = road_block_name(block->block_type());
          image.kind = kind;
          image.shape = road_image_shape(*kind, block, image.block_name, array, k, s.name,
                                         m_o.regscan_counter, m_o.hip_fixed);
          s.images.push_back(std::move(image));
        }
        m_sectors.push_back(std::move(s));
  });
  if (m_sectors.empty()) {
    throw ROAD_INPUT_ERROR(m_device_file +
                           ": the device has no sectors (no array block with "
                           "ARRAY_COUNT)");
  }
}

// Every file under --data must be the image of a sector block: a file the
// run would not read is a mistake of the user's (a sector or block the device
// does not have, a misspelt name, a wrong extension), not something to pass
// over; so is a directory that holds nothing the run reads.
void ROAD::check_data_dir() const {
  std::set<std::string> images, sectors, firmware;
  std::map<std::string, std::string> takes;  // "<sector>/<block>" -> the files it reads
  for (const SECTOR& s : m_sectors) {
    sectors.insert(s.name);
    for (const IMAGE& image : s.images) {
      std::string& files = takes[s.name + "/" + image.block_name];
      images.insert(s.name + "/" + image.block_name + ".bin");
      files = image.block_name + ".bin";
      if (image.kind->side_file != nullptr) {
        images.insert(s.name + "/" + image.block_name + image.kind->side_file);
        files += " and " + image.block_name + image.kind->side_file;
      }
    }
  }
  for (const ROAD_FW_BLOCK& fw : m_firmware) firmware.insert(fw.name);
  const std::string layout = ": not used: the images lie in <ARRAY>X<x>Y<y>/<BLOCK>.bin";
  road_walk_data(m_o.data_dir, [&](const ROAD_DATA_ENTRY& e) {
    const std::string first = e.rel.substr(0, e.rel.find('/'));
    if (e.depth == 0) {
      if (!e.directory) throw ROAD_INPUT_ERROR(e.shown + layout);
      // A firmware block's directory is checked entry by entry where it is read.
      if (firmware.count(first) != 0) return false;
      if (sectors.count(first) != 0 || !e.empty) return true;
    }
    if (sectors.count(first) == 0) {
      throw ROAD_INPUT_ERROR(e.shown + ": not used: the device has no sector " + first);
    }
    if (e.directory) throw ROAD_INPUT_ERROR(e.shown + layout);
    if (images.count(e.rel) != 0) return false;
    const std::string name = e.rel.substr(first.size() + 1);
    const std::string block = name.substr(0, name.find('.'));
    if (auto it = takes.find(first + "/" + block); it != takes.end()) {
      throw ROAD_INPUT_ERROR(e.shown + ": not used: a wrong extension: block " + block +
                             " of sector " + first + " takes " + it->second);
    }
    throw ROAD_INPUT_ERROR(e.shown + ": not used: sector " + first + " has no block " + block +
                           " that takes an image");
  });
}

// The bytes of one image: made up, or read from its file under --data
// (a missing file of a block kind that may go without data leaves the block
// without). False when the block gets no data.
bool ROAD::load_image(const SECTOR& s, IMAGE& image) const {
  const ROAD_IMAGE_SHAPE& shape = image.shape;
  const bool hip = image.kind->frame_type == NPCF_FRAME_XR_HIP_AVMM;
  const bool payload = image.kind->frame_type == NPCF_FRAME_BRAM_XCVR;
  if (m_o.data_dir.empty()) {
    // Kinds of any size make up data only when their shape asks for some.
    if (shape.any_size && shape.bytes == 0) {
      image.source = "none";
      return false;
    }
    const std::string name = s.name + "/" + image.block_name;
    // Configuration RAM that 2D prediction is to find something in repeats
    // in frame space.
    if ((m_o.two_d || m_s.synth.frame_space) && image.kind->frame_type == NPCF_FRAME_XR_CRAM) {
      image.bytes =
          road_2d_synth_image(m_o.seed, name, image.block, shape.synth_rows, shape.synth_row_bits,
                              m_o.two_d_target || m_s.synth.rev32_map, m_s.synth);
    }
    // And so does embedded RAM, block by block.
    if ((m_o.two_d || m_s.synth.frame_space) && image.kind->frame_type == NPCF_FRAME_XR_ERAM) {
      image.bytes = road_eram_synth_image(m_o.seed, name, image.block, shape.synth_rows,
                                          shape.synth_row_bits, m_s.synth);
    }
    if (image.bytes.size == 0) {
      image.bytes = synth_image(m_o.seed, name, shape.synth_rows, shape.synth_row_bits, m_s.synth);
    }
    image.source = "synthetic";
    if (payload) {
      image.chunks = road_synthetic_chunks(image.block_name);
      image.chunks_source = "synthetic";
    }
  } else {
    image.source = road_data_path(m_o.data_dir, s.name + "/" + image.block_name + ".bin");
    const std::string message = hip ? road_hip_message_path(image.source) : std::string();
    const std::string sizes =
        payload ? image.source.substr(0, image.source.size() - 4) + ROAD_CHUNK_SIZES_EXT
                : std::string();
    if (!image.kind->required && !std::filesystem::exists(image.source)) {
      if (!message.empty() && std::filesystem::exists(message)) {
        throw ROAD_INPUT_ERROR(message + ": a programming-sequence message for a block without "
                                         "register data (no " + image.source + ")");
      }
      if (!sizes.empty() && std::filesystem::exists(sizes)) {
        throw ROAD_INPUT_ERROR(sizes + ": chunk sizes for a block without a payload (no " +
                               image.source + ")");
      }
      image.source = "none";
      return false;
    }
    if (!sizes.empty() && !std::filesystem::exists(sizes)) {
      throw ROAD_INPUT_ERROR(sizes + ": no such file: the chunk sizes of " + image.source +
                             ", in 32-bit words, one a line");
    }
    if (shape.any_size) {
      image.bytes = read_image_upto(image.source, shape.max_bytes, shape.what);
    } else if (shape.short_bytes != 0) {
      image.bytes = read_image_either(image.source, shape.bytes, shape.short_bytes, shape.what);
    } else {
      image.bytes = read_image(image.source, shape.bytes, shape.what);
    }
    if (hip && std::filesystem::exists(message)) image.message = road_hip_read_message(message);
    if (road_is_register_kind(image.kind->frame_type))
      road_register_check(shape, image.bytes.size, image.source);
    if (payload) {
      image.chunks = road_read_chunks(sizes, image.bytes.size, image.source);
      image.chunks_source = sizes;
    }
  }
  if (hip) {
    road_hip_check(image.block, image.block_name, s.name, image.bytes.size, image.source,
                   image.message.get());
  }
  image.bits = shape.bits != 0 ? shape.bits : 8 * image.bytes.size;
  return true;
}

void ROAD::feed_images(ROAD_STAGE& st) {
  namespace fs = std::filesystem;
  if (!m_o.data_dir.empty()) {
    if (!fs::is_directory(m_o.data_dir)) {
      throw ROAD_INPUT_ERROR(m_o.data_dir + ": no such directory (the --data images)");
    }
    check_data_dir();
  }
  PROGRESS progress(m_s.print, "sectors", m_sectors.size());
  uint64_t bytes = 0;
  DWORD count = 0;
  std::map<std::string, DWORD> missing;  // block name -> sectors without its file
  for (size_t i = 0; i < m_sectors.size(); ++i) {
    SECTOR& s = m_sectors[i];
    for (IMAGE& image : s.images) {
      if (!load_image(s, image)) {
        ++missing[image.block_name];
        continue;
      }
      image.block->set_data(image.kind->slot, image.bytes.data(), static_cast<DWORD>(image.bits),
                            nullptr);
      if (image.message) image.block->set_programming_seq_vdata(&image.message->message);
      if (!image.chunks.empty()) {
        image.block->set_custom_frame_sizes(image.chunks.data(),
                                            static_cast<DWORD>(image.chunks.size()));
      }
      bytes += image.bytes.size;
      ++count;
    }
    progress.update(i + 1);
  }
  st.bytes = bytes;
  m_report.image_bytes = bytes;
  st.detail =
      road_count_of(count, "image") + ", " + std::to_string(bytes) + " bytes" +
      (m_o.data_dir.empty() ? std::string(" (synthetic") +
                                  (m_o.two_d || m_s.synth.frame_space ? " in frame space" : "") +
                                  ", seed " + std::to_string(m_o.seed) + ")"
                            : " from " + m_o.data_dir);
  for (const auto& [block, sectors] : missing) {
    st.detail += "; no " + block + ".bin in " + road_count_of(sectors, "sector") + ": no " + block +
                 " frames there";
  }
  if (!m_o.pr_file.empty()) {
    check_pr_ranges();
    st.detail += "; " + road_count_of(m_pr.size(), "range") + " to rewrite (" +
                 road_pr_mode_name(m_o.pr_mode) + ")";
  }
}

void ROAD::check_pr_ranges() {
  TAVEX_IBLOCK* array = m_gen->get_block("SECTOR_ARRAY", false);
  if (array == nullptr || array->get_arg_size("BROW_FRAME_SIZE") == 0) {
    throw ROAD_INPUT_ERROR(m_device_file + ": the sector array has no BROW_FRAME_SIZE, which "
                                           "partial reconfiguration counts its rows in");
  }
  m_frames_per_row = array->get_arg_value("BROW_FRAME_SIZE", 0, 0);
  auto find = [&](const std::string& sector, const std::string& block,
                  bool* has_data) -> TAVEX_IBLOCK* {
    for (SECTOR& s : m_sectors) {
      if (s.array != "SECTOR_ARRAY" || s.name != sector) continue;
      for (IMAGE& image : s.images) {
        if (image.block_name != block) continue;
        *has_data = image.bits > 0;
        image.pr = true;
        return image.block;
      }
    }
    return nullptr;
  };
  road_pr_check(m_pr, m_o.pr_file, find, m_frames_per_row);
}

void ROAD::build_frames(ROAD_STAGE& st) {
  if (!m_gen->do_all_blocks()) {
    throw ROAD_INTERNAL_ERROR("processing the blocks failed (do_all_blocks returned false)");
  }
  road_update_crcs(m_gen.get());
  uint64_t frames = 0, bytes = 0;
  std::vector<std::pair<std::string, ROAD_FRAME_TOTALS>>& by_block = m_report.frames_by_block;
  for (SECTOR& s : m_sectors) {
    road_update_crcs(s.gen);
    for (IMAGE& image : s.images) {
      image.has_2d = road_2d_codes(image.block, &image.codes_2d);
      image.frame_bytes = road_frame_bytes(image.block, &image.frames);
      if (!image.chunks.empty()) {
        if (const auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(image.block))
          image.chunk_records = dblock->get_chunks();
      }
      frames += image.frames;
      bytes += image.frame_bytes;
      if (image.bits == 0) continue;
      auto it = std::find_if(by_block.begin(), by_block.end(),
                             [&](const auto& e) { return e.first == image.block_name; });
      if (it == by_block.end()) it = by_block.insert(by_block.end(), {image.block_name, {}});
      it->second.frames += image.frames;
      it->second.bytes += image.frame_bytes;
    }
  }
  m_report.frames = frames;
  m_report.frame_bytes = bytes;
  st.bytes = bytes;
  st.detail = road_count_of(frames, "frame") + ", " + std::to_string(bytes) + " bytes";
  std::string parts;
  for (const auto& [block, totals] : by_block) {
    parts += (parts.empty() ? " (" : "; ") + block + ": " + road_count_of(totals.frames, "frame") +
             ", " + std::to_string(totals.bytes) + " bytes";
  }
  if (!parts.empty()) st.detail += parts + ")";
}

// Groups of each type in bitstream order: a group of type T takes up to
// eight sectors whose block T holds data, four to a lane.
void ROAD::collect_groups(ROAD_STAGE& st) {
  std::vector<std::pair<std::string, std::vector<std::pair<size_t, size_t>>>> plan;
  std::string counts;
  for (const std::string& type : road_group_types()) {
    // (sector, image) pairs of the sectors whose block of the type has data.
    std::vector<std::pair<size_t, size_t>> members;
    // Partial reconfiguration rewrites only the blocks its ranges name.
    const bool named_only = pr_rewrites(type);
    for (size_t i = 0; i < m_sectors.size(); ++i) {
      const std::vector<IMAGE>& images = m_sectors[i].images;
      for (size_t j = 0; j < images.size(); ++j) {
        if (images[j].block_name == type && images[j].bits > 0 &&
            (!named_only || images[j].pr)) {
          members.emplace_back(i, j);
          break;
        }
      }
    }
    // A sector left out of 2D prediction would turn it off for its group.
    std::vector<std::pair<size_t, size_t>> alone;
    if (type == "CRAM") {
      auto excluded = [&](const std::pair<size_t, size_t>& m) {
        return road_2d_excluded(m_sectors[m.first].cnoc_x, m_sectors[m.first].cnoc_y, m_o);
      };
      std::copy_if(members.begin(), members.end(), std::back_inserter(alone), excluded);
      members.erase(std::remove_if(members.begin(), members.end(), excluded), members.end());
    }
    const size_t per_group = road_lane_blocks(type) * ROAD_GROUP_LANES;
    size_t groups = (members.size() + per_group - 1) / per_group;
    for (size_t n = 0; n < groups; ++n) {
      const size_t from = n * per_group;
      const size_t to = std::min(members.size(), from + per_group);
      plan.emplace_back(type, std::vector<std::pair<size_t, size_t>>(members.begin() + from,
                                                                     members.begin() + to));
    }
    for (const auto& m : alone) plan.emplace_back(type, std::vector<std::pair<size_t, size_t>>{m});
    groups += alone.size();
    if (groups > 0) {
      counts += (counts.empty() ? "" : ", ") + road_count_of(groups, "\"" + type + "\" group");
    }
  }
  PROGRESS progress(m_s.print, "groups", plan.size());
  uint64_t compressed = 0;
  for (size_t g = 0; g < plan.size(); ++g) {
    const int index = collect_group(plan[g].first, plan[g].second, compressed);
    for (const auto& [i, j] : plan[g].second) m_sectors[i].images[j].group = index;
    progress.update(g + 1);
  }
  m_report.groups = static_cast<DWORD>(m_groups.size());
  m_report.lane_compressed_bytes = compressed;
  st.bytes = m_report.frame_bytes;
  st.detail = (counts.empty() ? std::string("no groups") : counts) + ", lanes " +
              std::to_string(compressed) + " bytes";
}

int ROAD::collect_group(const std::string& type,
                        const std::vector<std::pair<size_t, size_t>>& members,
                        uint64_t& compressed) {
  GROUP& G = add_group(type);
  // Alternate the lanes so both carry the same share.
  for (size_t j = 0; j < members.size(); ++j) {
    SECTOR& s = m_sectors[members[j].first];
    IMAGE& image = s.images[members[j].second];
    image.lane = static_cast<int>(j % ROAD_GROUP_LANES);
    image.position = static_cast<int>(j / ROAD_GROUP_LANES);
    G.lanes[image.lane].sectors.push_back(members[j].first);
    G.group->add_mblock(s.mblock, static_cast<DWORD>(image.lane));
  }
  const bool pr = set_pr_ranges(G, members);
  G.group->collect_data(false);
  if (pr) {
    // The ranges as the group sends them: widened, evened out, chained.
    auto* group = dynamic_cast<TAVEX_MBLOCK_GROUP*>(G.group.get());
    if (group == nullptr) throw ROAD_INTERNAL_ERROR(G.dir + ": not the library's block group");
    for (const auto& [i, j] : members) {
      IMAGE& image = m_sectors[i].images[j];
      image.pr_ranges = group->get_pr_ranges(static_cast<DWORD>(image.lane),
                                             static_cast<DWORD>(image.position));
    }
  }
  compressed += read_group(G);
  return static_cast<int>(m_groups.size() - 1);
}

bool ROAD::set_pr_ranges(GROUP& G, const std::vector<std::pair<size_t, size_t>>& members) {
  if (!pr_rewrites(G.type)) return false;
  std::vector<const ROAD_PR_LINE*> lanes[ROAD_GROUP_LANES];
  for (const auto& [i, j] : members) {
    const SECTOR& s = m_sectors[i];
    const IMAGE& image = s.images[j];
    for (const ROAD_PR_LINE& r : m_pr) {
      if (r.sector != s.name || r.block != image.block_name) continue;
      lanes[image.lane].push_back(&r);
      // The library moves the frames past the spare rows itself.
      G.group->set_sector_frame_range(r.first, r.last, static_cast<DWORD>(image.lane),
                                      static_cast<DWORD>(image.position), r.opcode, r.block, true);
    }
  }
  if (m_o.pr_mode == TAVEX_XR_PR_ROWS) {
    for (DWORD l = 0; l < ROAD_GROUP_LANES; ++l) {
      road_pr_check_rows(lanes[l], m_o.pr_file, m_frames_per_row,
                         G.dir + " lane " + std::to_string(l));
    }
  }
  return true;
}

GROUP& ROAD::add_group(const std::string& type) {
  size_t of_type = 0;
  for (const GROUP& G : m_groups) of_type += G.type == type ? 1 : 0;
  GROUP& G = m_groups.emplace_back();
  G.type = type;
  std::string lower = type;
  stl_tolower(lower);
  G.dir = lower + "_group/" + std::to_string(of_type);
  G.group.reset(m_gen->create_group());
  G.group->set_group_type(type, "");
  return G;
}

uint64_t ROAD::read_group(GROUP& G) {
  const DWORD descriptor_size = G.group->get_group_descriptor_size();
  G.descriptor.resize(descriptor_size);
  G.group->get_group_descriptor_data(G.descriptor.data(), descriptor_size);
  const DWORD full = G.group->get_group_full_size();
  if (full < descriptor_size) throw ROAD_INTERNAL_ERROR("a group is smaller than its descriptor");
  G.data.assign(full - descriptor_size, 0);
  G.group->get_group_data(G.data.data(), static_cast<DWORD>(G.data.size()));

  uint64_t pages = 0, compressed = 0;
  for (DWORD l = 0; l < ROAD_GROUP_LANES; ++l) {
    LANE& lane = G.lanes[l];
    lane.active = G.group->is_thread_active(l);
    if (!lane.active) continue;
    const DWORD size = G.group->get_thread_size(l);
    lane.data.resize(size);
    G.group->get_thread_data(lane.data.data(), size, l);
    lane.pages =
        static_cast<DWORD>((static_cast<uint64_t>(size) + ROAD_BLOCK_SIZE - 1) / ROAD_BLOCK_SIZE);
    pages += lane.pages;
    compressed += size;
  }
  if (pages * ROAD_BLOCK_SIZE != G.data.size()) {
    throw ROAD_INTERNAL_ERROR(G.dir + ": " + std::to_string(G.data.size()) + " data bytes for " +
                              std::to_string(pages) + " lane pages");
  }
  // Data pages take the lanes in turn while both have pages left.
  const DWORD most = std::max(G.lanes[0].pages, G.lanes[1].pages);
  for (DWORD step = 0; step < 2 * most; ++step) {
    const int l = static_cast<int>(step & 1);
    if (step / 2 < G.lanes[l].pages) G.page_owner.emplace_back(l, step / 2);
  }
  return compressed;
}

int ROAD::collect_fw_group(const std::string& subtype,
                           const std::vector<std::pair<TAVEX_IBLOCK*, std::string>>& blocks,
                           uint64_t& bytes) {
  GROUP& G = add_group("FW");
  G.group->set_group_type("FW", subtype);
  for (const auto& [block, name] : blocks) {
    G.lanes[0].blocks.push_back(name);
    G.group->add_dblock(block, 0);
  }
  G.group->collect_data(false);
  bytes += read_group(G);
  return static_cast<int>(m_groups.size() - 1);
}

// Each firmware block with files is processed on its own under the firmware
// type, and its group collected before the type is taken back: the other
// groups were built without it. IO firmware (type 2) shares its lane with
// the IO elements' parameter frames, built by the first sector-parameter
// block under the same type.
void ROAD::build_firmware(ROAD_STAGE& st) {
  DWORD files = 0, frames = 0, groups = 0;
  uint64_t bytes = 0;
  const bool io = m_o.fw_type == TAVEX_XR_IO_FW;
  for (ROAD_FW_BLOCK& fw : m_firmware) {
    if (fw.files.empty()) continue;
    const ROAD_FW_SCOPE scope(m_gen.get(), fw, m_o.fw_type, m_o.fw_payload_size);
    road_process_firmware(m_gen.get(), fw);
    files += static_cast<DWORD>(fw.files.size());
    for (const ROAD_FW_FILE& f : fw.files) st.bytes += f.bytes;
    frames += fw.frames;
    if (fw.frames == 0) continue;
    std::vector<std::pair<TAVEX_IBLOCK*, std::string>> lane = {{fw.block, fw.name}};
    ROAD_PARAMS_BUILD* io_build = nullptr;
    if (io) {
      if (m_params.empty() || m_gen->get_block("IO_ARRAY", false) == nullptr) {
        throw ROAD_INPUT_ERROR(m_device_file +
                               ": --fw-type 2 (IO firmware) needs an IO_ARRAY and a "
                               "sector-parameter block (FW_PARAMS) for the IO elements' frames");
      }
      ROAD_PARAMS_BLOCK& p = m_params.front();
      io_build = &p.builds.emplace_back(road_process_parameters(m_gen.get(), p));
      // The lane walks the firmware frames, then one frame per IO element.
      if (io_build->frames > fw.frames) {
        throw ROAD_INPUT_ERROR(fw.dir + ": the IO firmware lane needs at least " +
                               road_count_of(io_build->frames, "firmware frame") +
                               " (one per IO element); the files give " +
                               std::to_string(fw.frames));
      }
      lane.emplace_back(p.block, p.name);
    }
    fw.group = collect_fw_group(io ? "IO" : "", lane, bytes);
    if (io_build != nullptr) io_build->group = fw.group;
    ++groups;
  }
  m_report.groups = static_cast<DWORD>(m_groups.size());
  m_report.lane_compressed_bytes += bytes;
  st.detail = road_count_of(files, "firmware file") + ", " + road_count_of(frames, "frame") + ", " +
              road_count_of(groups, "\"FW\" group") + ", fw_type " + std::to_string(m_o.fw_type);
}

// The sector-parameter blocks, each build processed and collected under its
// own firmware type: the UIB elements' frames (type 5) from the first block,
// which carries the element frames for both halves; then every block's
// sector records (type 0), a group per block, so the "west" and "east"
// halves of a split device go out as two groups, west first. The records
// come last so that each block ends holding them.
void ROAD::build_parameters(ROAD_STAGE& st) {
  uint64_t bytes = 0;
  DWORD groups = 0, records = 0, elements = 0;
  auto build = [&](ROAD_PARAMS_BLOCK& p, DWORD fw_type) {
    const ROAD_FW_TYPE_SCOPE scope(m_gen.get(), fw_type);
    ROAD_PARAMS_BUILD& b = p.builds.emplace_back(road_process_parameters(m_gen.get(), p));
    (fw_type == TAVEX_XR_SSM_FW ? records : elements) += b.frames;
    st.bytes += b.frame_bytes;
    if (b.frames == 0) return;
    b.group = collect_fw_group("", {{p.block, p.name}}, bytes);
    ++groups;
  };
  if (!m_params.empty() && m_gen->get_block("UIB_ARRAY", false) != nullptr) {
    build(m_params.front(), TAVEX_XR_UIB_FW);
  }
  for (ROAD_PARAMS_BLOCK& p : m_params) build(p, TAVEX_XR_SSM_FW);
  m_report.groups = static_cast<DWORD>(m_groups.size());
  m_report.lane_compressed_bytes += bytes;
  std::string names;
  for (const ROAD_PARAMS_BLOCK& p : m_params) names += (names.empty() ? "" : ", ") + p.name;
  st.detail = m_params.empty() ? std::string("no sector-parameter blocks")
                               : names + ": " + road_count_of(records, "sector record") + ", " +
                                     road_count_of(elements, "UIB element frame") + ", " +
                                     road_count_of(groups, "\"FW\" group");
}

void ROAD::build_bitstream(ROAD_STAGE& st) {
  // Setup images are merged into blocks one after the other; an image is
  // cut where a block fills, so that its bytes run on without a gap of
  // block padding.
  DWORD setup_fill = 0;  // bytes of the setup block being filled
  auto add_setup = [&](std::vector<BYTE> bytes, const char* kind, const std::string& label,
                       const std::string& file, int group = -1, int lane = -1) {
    // The pieces point into the buffers, which must not move.
    if (m_setup_buffers.size() == m_setup_buffers.capacity()) {
      throw ROAD_INTERNAL_ERROR("more setup images than planned");
    }
    m_setup_buffers.push_back(std::move(bytes));
    const std::vector<BYTE>& buffer = m_setup_buffers.back();
    // Pieces of another routing in between start a new setup block.
    if (!m_pieces.empty() && m_pieces.back().routing != ROAD_ROUTE_SETUP) setup_fill = 0;
    const bool whole = setup_fill + buffer.size() <= ROAD_BLOCK_SIZE;
    size_t at = 0;
    int64_t part = 0;
    do {
      PIECE p;
      p.info.kind = kind;
      p.info.label = label;
      p.info.file = file;
      p.info.file_offset = at;
      p.info.group = group;
      p.info.lane = lane;
      if (!whole) p.info.index = part++;  // the image's parts, in order
      p.data = buffer.data() + at;
      p.size =
          static_cast<DWORD>(std::min<size_t>(buffer.size() - at, ROAD_BLOCK_SIZE - setup_fill));
      p.info.size = p.size;
      p.routing = ROAD_ROUTE_SETUP;
      m_pieces.push_back(p);
      setup_fill = (setup_fill + p.size) % ROAD_BLOCK_SIZE;
      at += p.size;
    } while (at < buffer.size());
  };
  std::vector<unsigned int> types;
  m_gen->get_corvane_codebook_types(types);
  // The S4 table, an action and a codebook per type, an action and the 2D
  // libraries, and per group and lane an action and the lane's 2D setup.
  m_setup_buffers.reserve(1 + 2 * types.size() + 2 + 2 * ROAD_GROUP_LANES * m_groups.size());
  // Setup images first: the S4 table, then each codebook behind the
  // decompressor-setup action that announces it, then the 2D libraries.
  if (const DWORD size = m_gen->get_s4_setup_size(); size > 0) {
    std::vector<BYTE> bytes(size);
    m_gen->copy_s4_setup(bytes.data(), size);
    add_setup(std::move(bytes), "s4_setup", "", "setup/s4_setup.bin");
  }
  for (unsigned int type : types) {
    const DWORD size = m_gen->get_corvane_codebook_size(type);
    if (size == 0) continue;
    const std::string name = road_block_name(type);
    const DWORD action_size = m_gen->get_decomp_setup_size(false);
    std::vector<BYTE> action(action_size);
    m_gen->copy_decomp_setup(action.data(), action_size, 0, nullptr, type, false);
    std::vector<BYTE> codebook(size);
    m_gen->copy_corvane_codebook(codebook.data(), size, type, false);
    add_setup(std::move(action), "decomp_setup", name, "setup/decomp_setup_" + name + ".bin");
    add_setup(std::move(codebook), "codebook", name, "setup/codebook_" + name + ".bin");
  }
  // The 2D libraries, announced as lane 0's.
  if (const DWORD size = m_gen->get_2d_libs_size(); size > 0) {
    std::vector<BYTE> action(m_gen->get_decomp_setup_size(false));
    m_gen->copy_decomp_setup(action.data(), static_cast<DWORD>(action.size()), 0, nullptr, 0,
                             false);
    std::vector<BYTE> libs(size);
    m_gen->copy_2d_libs(libs.data(), size);
    add_setup(std::move(action), "decomp_setup", "2D_LIBS", "setup/decomp_setup_2d_libs.bin");
    add_setup(std::move(libs), "2d_libs", "", "setup/2d_libs.bin");
  }
  // Then each group: per lane its 2D setup behind its action, its descriptor
  // in pieces of at most a block, and its pages.
  for (size_t g = 0; g < m_groups.size(); ++g) {
    const GROUP& G = m_groups[g];
    for (DWORD l = 0; l < ROAD_GROUP_LANES; ++l) {
      const DWORD size = G.group->get_2d_setup_size(l);
      if (size == 0) continue;
      std::vector<BYTE> action(m_gen->get_decomp_setup_size(false));
      m_gen->copy_decomp_setup(action.data(), static_cast<DWORD>(action.size()), l, G.group.get(),
                               0, false);
      std::vector<BYTE> setup(size);
      if (G.group->get_2d_setup_data(setup.data(), l) != size) {
        throw ROAD_INTERNAL_ERROR(G.dir + " lane " + std::to_string(l) +
                                  ": the 2D setup data are not their announced size");
      }
      const int group = static_cast<int>(g), lane = static_cast<int>(l);
      add_setup(std::move(action), "decomp_setup", "2D_SETUP", lane_2d_file(G, l, true), group,
                lane);
      add_setup(std::move(setup), "2d_setup", "", lane_2d_file(G, l, false), group, lane);
    }
    const std::string descriptor_file = group_file(G, "descriptor.bin");
    const std::string data_file = group_file(G, "data.bin");
    for (size_t off = 0, i = 0; off < G.descriptor.size(); off += ROAD_BLOCK_SIZE, ++i) {
      PIECE p;
      p.info.kind = "descriptor";
      p.info.group = static_cast<int>(g);
      p.info.index = static_cast<int64_t>(i);
      p.info.file = descriptor_file;
      p.info.file_offset = off;
      p.data = G.descriptor.data() + off;
      p.size = static_cast<DWORD>(std::min<size_t>(ROAD_BLOCK_SIZE, G.descriptor.size() - off));
      p.info.size = p.size;
      p.routing = ROAD_ROUTE_DESCRIPTOR;
      m_pieces.push_back(p);
    }
    for (size_t page = 0; page < G.page_owner.size(); ++page) {
      PIECE p;
      p.info.kind = "page";
      p.info.group = static_cast<int>(g);
      p.info.index = static_cast<int64_t>(page);
      p.info.lane = G.page_owner[page].first;
      p.info.lane_page = G.page_owner[page].second;
      p.info.file = data_file;
      p.info.file_offset = page * ROAD_BLOCK_SIZE;
      p.data = G.data.data() + page * ROAD_BLOCK_SIZE;
      p.size = ROAD_BLOCK_SIZE;
      p.info.size = p.size;
      p.routing = ROAD_ROUTE_DATA;
      m_pieces.push_back(p);
    }
  }
  if (m_pieces.empty()) throw ROAD_INTERNAL_ERROR("nothing to put into the top bitstream");

  m_top.reset(m_gen->create_top_bitstream());
  for (const PIECE& p : m_pieces) {
    m_top->add_bitfield(const_cast<BYTE*>(p.data), p.size,
                        static_cast<TAVEX_XR_BLOCK_ROUTING>(p.routing), true, true);
  }
  const TAVEX_SHA_MODE mode = m_o.sha384 ? TAVEX_SHA_384 : TAVEX_SHA_256;
  m_hash_indexes =
      m_top->merge_by_routing(ROAD_BLOCK_SIZE, 0, m_top->get_bitfield_count() - 1, true, mode);
  read_layout(m_hash_indexes);
  uint64_t size = 0;
  for (const MANIFEST_ENTRY& e : m_entries) size += e.size;
  m_report.bitstream_bytes = size;
  st.bytes = size;
  st.detail = road_count_of(m_pieces.size(), "piece") + " in " +
              road_count_of(m_entries.size(), "block") + " (" +
              road_count_of(m_hash_indexes.size(), "hash block") + ", " +
              (m_o.sha384 ? "SHA-384" : "SHA-256") + "), " + std::to_string(size) + " bytes";
}

// Reads the merged list back and accounts for every piece in it: which
// block holds it and where. A mismatch means the merge did not keep the
// bytes the host gave it.
void ROAD::read_layout(const std::vector<DWORD>& hash_indexes) {
  const DWORD count = m_top->get_bitfield_count();
  const std::vector<TAVEX_XR_BLOCK_ROUTING> routings =
      m_top->get_bitfiled_routings(0, count == 0 ? 0 : count - 1);
  if (routings.size() != count) throw ROAD_INTERNAL_ERROR("the top bitstream lost its routings");
  auto mismatch = [](const std::string& what) {
    throw ROAD_INTERNAL_ERROR("the merged top bitstream does not hold the host's pieces: " + what);
  };
  size_t next = 0;
  uint64_t offset = 0;
  for (DWORD i = 0; i < count; ++i) {
    MANIFEST_ENTRY e;
    e.index = i;
    e.offset = offset;
    e.routing = routings[i];
    e.size = m_top->get_bitfield_size(i);
    e.hashed = true;  // the host adds every piece hashed, and hash blocks are hashed
    const BYTE* data = m_top->get_bitfield_data(i);
    if (e.size > 0 && data == nullptr) mismatch("entry " + std::to_string(i) + " has no data");
    if (e.routing == TAVEX_XR_ROUTE_HASH_BLOCK) {
      e.hash_block = true;
      if (e.size < 16) mismatch("hash block " + std::to_string(i) + " is too short");
      auto word = [&](size_t k) {
        return static_cast<DWORD>(data[4 * k] | data[4 * k + 1] << 8 | data[4 * k + 2] << 16 |
                                  static_cast<DWORD>(data[4 * k + 3]) << 24);
      };
      e.digests = word(2);
      e.routes = word(3);
    } else if (next < m_pieces.size() && m_pieces[next].data == data &&
               m_pieces[next].size == e.size) {
      e.pieces.push_back(m_pieces[next++].info);  // a piece of a whole block stays as it is
    } else {
      DWORD fill = 0;
      while (next < m_pieces.size() && m_pieces[next].routing == e.routing &&
             static_cast<uint64_t>(fill) + m_pieces[next].size <= e.size &&
             std::memcmp(data + fill, m_pieces[next].data, m_pieces[next].size) == 0) {
        MANIFEST_PIECE p = m_pieces[next].info;
        p.offset = fill;
        fill += m_pieces[next].size;
        e.pieces.push_back(p);
        ++next;
      }
      if (e.pieces.empty()) mismatch("entry " + std::to_string(i));
      for (DWORD b = fill; b < e.size; ++b) {
        if (data[b] != 0) mismatch("entry " + std::to_string(i) + " is not zero after its pieces");
      }
    }
    offset += e.size;
    m_entries.push_back(std::move(e));
  }
  if (next != m_pieces.size()) mismatch(std::to_string(m_pieces.size() - next) + " pieces missing");
  // Each hash block holds the digests of the entries up to the next hash
  // block and, when the chain goes on, of that block.
  for (size_t h = 0; h < m_entries.size(); ++h) {
    if (!m_entries[h].hash_block) continue;
    for (size_t j = h + 1; j < m_entries.size(); ++j) {
      if (m_entries[j].hashed) m_entries[h].covers.push_back(static_cast<DWORD>(j));
      if (m_entries[j].hash_block) break;
    }
    if (m_entries[h].covers.size() != m_entries[h].digests) {
      mismatch("hash block " + std::to_string(h) + " holds " +
               std::to_string(m_entries[h].digests) + " digests for " +
               std::to_string(m_entries[h].covers.size()) + " entries");
    }
  }
  if (hash_indexes.empty()) mismatch("no hash block");

  // merge_by_routing gives the index at which each hash block went in, the
  // chain's last block first; every block inserted after it (its
  // predecessors, all in front of it) moved it on by one.
  m_hash_positions.clear();
  for (size_t j = hash_indexes.size(); j-- > 0;) {
    m_hash_positions.push_back(hash_indexes[j] + static_cast<DWORD>(hash_indexes.size() - 1 - j));
  }
  std::vector<DWORD> routed_as_hash;
  for (const MANIFEST_ENTRY& e : m_entries) {
    if (e.hash_block) routed_as_hash.push_back(e.index);
  }
  if (routed_as_hash != m_hash_positions)
    mismatch("the hash blocks are not where the chain put them");

  // The chain's routing codes describe, in order, every entry after its
  // first block; each block takes the next ones. Each code is checked
  // against the entry it describes.
  const DWORD digest_size = m_o.sha384 ? 48 : 32;
  uint64_t next_routed = uint64_t{m_hash_positions.front()} + 1;
  for (DWORD h : m_hash_positions) {
    MANIFEST_ENTRY& e = m_entries[h];
    const uint64_t codes_at = 16 + uint64_t{e.digests} * digest_size;
    if (codes_at + (uint64_t{e.routes} + 15) / 16 * 4 > e.size ||
        next_routed + e.routes > m_entries.size()) {
      mismatch("hash block " + std::to_string(h) + " routes past its block or the stream");
    }
    const BYTE* data = m_top->get_bitfield_data(h);
    for (DWORD i = 0; i < e.routes; ++i) {
      const DWORD code = (data[codes_at + i / 4] >> (2 * (i % 4))) & 3;
      if (code != (m_entries[next_routed + i].routing & 3)) {
        mismatch("hash block " + std::to_string(h) + " routing code " + std::to_string(i));
      }
    }
    if (e.routes > 0) {
      e.routed = {static_cast<DWORD>(next_routed), static_cast<DWORD>(next_routed + e.routes - 1)};
    }
    next_routed += e.routes;
  }
  if (next_routed != m_entries.size()) mismatch("the routing codes do not reach the last block");
}

void ROAD::write_outputs(ROAD_STAGE& st) {
  uint64_t bytes = 0;
  // A setup image may lie in several pieces; its file is written whole, once.
  for (const PIECE& p : m_pieces) {
    if (p.routing == ROAD_ROUTE_SETUP && p.info.file_offset == 0) {
      const std::vector<BYTE>* image = nullptr;
      for (const std::vector<BYTE>& b : m_setup_buffers)
        if (b.data() == p.data) image = &b;
      if (image == nullptr) throw ROAD_INTERNAL_ERROR(p.info.file + ": its bytes are gone");
      m_stage.write(p.info.file, image->data(), image->size());
      bytes += image->size();
    }
  }
  for (size_t g = 0; g < m_groups.size(); ++g) {
    const GROUP& G = m_groups[g];
    m_stage.write(group_file(G, "descriptor.bin"), G.descriptor.data(), G.descriptor.size());
    m_stage.write(group_file(G, "data.bin"), G.data.data(), G.data.size());
    bytes += G.descriptor.size() + G.data.size();
    for (DWORD l = 0; l < ROAD_GROUP_LANES; ++l) {
      if (!G.lanes[l].active) continue;
      m_stage.write(lane_file(G, l), G.lanes[l].data.data(), G.lanes[l].data.size());
      bytes += G.lanes[l].data.size();
    }
  }
  // The module writes the bitstream and says only whether it could; the
  // file's size tells whether all of it arrived.
  const DWORD count = m_top->get_bitfield_count();
  m_top->write_to_file(m_stage.path("bitstream.bin"), TAVEX_OUTPUT_BINARY, 0, count - 1, false);
  m_stage.check_size("bitstream.bin", m_report.bitstream_bytes);
  bytes += m_report.bitstream_bytes;
  st.bytes = bytes;
  st.detail = std::to_string(bytes) + " bytes of setup images, groups and bitstream";
}

void ROAD::write_dumps(ROAD_STAGE& st) {
  uint64_t bytes = road_write_dump(m_stage, "blocks.hex", m_gen.get());
  m_stage.make_dir("blocks");
  PROGRESS progress(m_s.print, "sectors", m_sectors.size());
  for (size_t i = 0; i < m_sectors.size(); ++i) {
    bytes += road_write_dump(m_stage, "blocks/" + m_sectors[i].name + ".hex", m_sectors[i].gen);
    progress.update(i + 1);
  }
  st.bytes = m_report.frame_bytes;
  st.detail = road_count_of(m_sectors.size() + 1, "text dump") + ", " + std::to_string(bytes) +
              " bytes of text";
}

void ROAD::write_golden(ROAD_STAGE& st) {
  m_gen->dump_expected_data(m_stage.path("golden"));
  // The library makes a folder for every sector and element; those that got
  // no image would only say nothing.
  remove_empty_dirs(m_stage.path("golden"));
  DWORD files = 0;
  for (const SECTOR& s : m_sectors) {
    for (const IMAGE& image : s.images) {
      if (!image.kind->golden || image.bits == 0) continue;
      m_stage.check_size("golden/" + s.name + "/" + image.block_name + ".img",
                         image.shape.golden_bytes);
      ++files;
    }
  }
  st.bytes = m_report.image_bytes;
  st.detail = road_count_of(files, "golden image");
}

void ROAD::write_manifest(ROAD_STAGE& st) {
  MANIFEST m;
  static_cast<MANIFEST_INPUTS&>(m) =
      road_manifest_inputs(m_o, m_family_file, m_device_file, m_device_name);
  m.golden = m_o.golden;
  m.store_only = m_o.store_only;
  m.regscan_counter = m_o.regscan_counter;
  m.hip_fixed = m_o.hip_fixed;
  m.pr_file = m_o.pr_file;
  if (!m.pr_file.empty()) m.pr_mode = road_pr_mode_name(m_o.pr_mode);
  m.two_d.enabled = m_o.two_d;
  m.two_d.target = m_o.two_d_target;
  m.two_d.libs_size = m_gen->get_2d_libs_size();
  for (DWORD t = 0; t < 5; ++t) m.two_d.lib_offsets.push_back(8 * m_gen->get_ip_offset(t));
  for (const SECTOR& s : m_sectors) {
    for (const IMAGE& image : s.images) {
      MANIFEST_SECTOR ms;
      ms.name = s.name;
      ms.array = s.array;
      ms.x = s.x;
      ms.y = s.y;
      ms.cnoc_x = s.cnoc_x;
      ms.cnoc_y = s.cnoc_y;
      ms.block = image.block_name;
      ms.image = image.source;
      if (image.message) ms.message = image.message->path;
      ms.chunk_sizes = image.chunks_source;
      for (const CHUNK_INFO& c : image.chunk_records)
        ms.chunks.push_back({c.frame_start, c.frame_num});
      ms.image_bytes = image.bytes.size;
      ms.frames = image.frames;
      ms.frame_bytes = image.frame_bytes;
      ms.group = image.group;
      ms.lane = image.lane;
      ms.position = image.position;
      ms.note = image.kind->note;
      ms.has_2d = image.has_2d;
      if (image.has_2d) ms.codes_2d.assign(image.codes_2d.begin(), image.codes_2d.end());
      ms.pr = image.pr;
      for (const TAVEX_PR_RANGE& r : image.pr_ranges) {
        MANIFEST_PR_RANGE mr;
        mr.first = r.start;
        mr.last = r.end;
        mr.opcode = r.opcode;
        mr.chained = r.merged;
        mr.padding = r.dummy ? r.end + 1 : 0;
        ms.pr_ranges.push_back(mr);
      }
      m.sectors.push_back(ms);
    }
  }
  uint64_t raw = 0;
  for (size_t g = 0; g < m_groups.size(); ++g) {
    GROUP& G = m_groups[g];
    MANIFEST_GROUP mg;
    mg.index = static_cast<int>(g);
    mg.type = G.type;
    mg.descriptor_file = group_file(G, "descriptor.bin");
    mg.descriptor_size = G.descriptor.size();
    mg.data_file = group_file(G, "data.bin");
    mg.data_size = G.data.size();
    for (DWORD l = 0; l < ROAD_GROUP_LANES; ++l) {
      LANE& lane = G.lanes[l];
      if (!lane.active) continue;
      // The raw size is read back from the stream itself.
      lane.raw_size = inflate_raw(lane.data.data(), lane.data.size(), nullptr);
      raw += lane.raw_size;
      MANIFEST_LANE ml;
      ml.lane = static_cast<int>(l);
      for (size_t index : lane.sectors) ml.sectors.push_back(m_sectors[index].name);
      ml.blocks = lane.blocks;
      ml.file = lane_file(G, l);
      ml.raw_size = lane.raw_size;
      ml.compressed_size = lane.data.size();
      ml.pages = lane.pages;
      mg.lanes.push_back(ml);
    }
    m.groups.push_back(mg);
  }
  m_report.lane_raw_bytes = raw;
  // The sample's firmware by its place in the sample, so that the manifest
  // does not depend on where the program or the checkout lies.
  auto fw_label = [&](const std::string& path) {
    if (!m_o.data_dir.empty() || path.empty()) return path;
    return "sample:" +
           std::filesystem::path(path).lexically_relative(road_sample_firmware()).generic_string();
  };
  for (const ROAD_FW_BLOCK& fw : m_firmware) {
    MANIFEST_FIRMWARE mf;
    mf.block = fw.name;
    mf.dir = fw_label(fw.dir);
    mf.fw_type = m_o.fw_type;
    mf.payload_size = m_o.fw_payload_size;
    for (const ROAD_FW_FILE& f : fw.files) mf.files.push_back({fw_label(f.path), f.bytes, f.fw_size});
    mf.frames = fw.frames;
    mf.frame_bytes = fw.frame_bytes;
    mf.group = fw.group;
    m.firmware.push_back(mf);
  }
  for (const ROAD_PARAMS_BLOCK& p : m_params) {
    MANIFEST_PARAMS mp;
    mp.block = p.name;
    for (const ROAD_PARAMS_BUILD& b : p.builds) {
      mp.builds.push_back({b.fw_type, b.frames, b.frame_bytes, b.group});
    }
    m.parameters.push_back(mp);
  }
  m.bitstream_file = "bitstream.bin";
  m.bitstream_size = m_report.bitstream_bytes;
  m.block_size = ROAD_BLOCK_SIZE;
  m.digest = m_o.sha384 ? "sha384" : "sha256";
  m.digest_size = m_o.sha384 ? 48 : 32;
  m.hash_block_positions = m_hash_positions;
  m.entries = m_entries;
  uint64_t bytes = 0;
  m.files = road_staged_files(m_stage, &bytes);
  m_stage.write("manifest.json", manifest_json(m));
  st.bytes = bytes;
  st.detail =
      road_count_of(m.files.size(), "file") + ", " + std::to_string(bytes) + " bytes hashed";
}

void ROAD::print_summary() const {
  const double ratio = m_report.lane_compressed_bytes == 0
                           ? 0.0
                           : static_cast<double>(m_report.lane_raw_bytes) /
                                 static_cast<double>(m_report.lane_compressed_bytes);
  double main_road = 0;
  for (const ROAD_STAGE& st : m_report.stages) main_road += st.main_road ? st.seconds : 0;
  std::printf(
      "tavex: done: %u sectors%s, %llu frames (%llu bytes), images %llu bytes in, bitstream %llu "
      "bytes out; lanes %llu -> %llu bytes (%.1fx); built in %.3f s, writing not counted\n"
      "tavex: outputs in %s\n",
      m_report.sectors,
      m_report.elements == 0 ? "" : (", " + road_count_of(m_report.elements, "element")).c_str(),
      static_cast<unsigned long long>(m_report.frames),
      static_cast<unsigned long long>(m_report.frame_bytes),
      static_cast<unsigned long long>(m_report.image_bytes),
      static_cast<unsigned long long>(m_report.bitstream_bytes),
      static_cast<unsigned long long>(m_report.lane_raw_bytes),
      static_cast<unsigned long long>(m_report.lane_compressed_bytes), ratio, main_road,
      m_report.out_dir.c_str());
}

ROAD_REPORT ROAD::run() {
  stage("load", true, [&](ROAD_STAGE& st) { load(st); });
  // Synthetic images are made up here, so their time is not the road's.
  stage(m_o.data_dir.empty() ? "synthesize" : "images", !m_o.data_dir.empty(),
        [&](ROAD_STAGE& st) { feed_images(st); });
  stage("frames", true, [&](ROAD_STAGE& st) { build_frames(st); });
  stage("groups", true, [&](ROAD_STAGE& st) { collect_groups(st); });
  stage("firmware", true, [&](ROAD_STAGE& st) { build_firmware(st); });
  stage("params", true, [&](ROAD_STAGE& st) { build_parameters(st); });
  stage("bitstream", true, [&](ROAD_STAGE& st) { build_bitstream(st); });
  stage("write", false, [&](ROAD_STAGE& st) { write_outputs(st); });
  if (m_o.dumps) stage("dump", false, [&](ROAD_STAGE& st) { write_dumps(st); });
  if (m_o.golden) stage("golden", false, [&](ROAD_STAGE& st) { write_golden(st); });
  stage("manifest", false, [&](ROAD_STAGE& st) { write_manifest(st); });
  m_stage.commit();
  m_report.out_dir = m_o.out_dir;
  if (m_s.print) print_summary();
  return m_report;
}

}  // namespace

ROAD_REPORT run_sector_road(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings) {
  if (!options.trace.empty() || options.column_edcrc || options.skip_eram_frames) {
    throw ROAD_INPUT_ERROR(
        "--trace, --column-edcrc and --skip-eram-frames serve devices without sector arrays; " +
        NPCF_DATA_SERVER::resolve_path(road_family_path(options)) +
        " describes a sector-based device");
  }
  ROAD road(options, settings);
  return road.run();
}
