// The sector road's images stage: every sector block's image, read from
// --data or made up, handed to its block; the --pr ranges checked.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "npcf.h"
#include "road_2d.h"
#include "road_eram.h"
#include "road_errors.h"
#include "road_fw.h"
#include "road_hip.h"
#include "road_pr.h"
#include "road_registers.h"
#include "road_sector_stages.h"

namespace road_sector {

// Every file under --data must be the image of a sector block: a file the
// run would not read is a mistake of the user's (a sector or block the device
// does not have, a misspelt name, a wrong extension), not something to pass
// over; so is a directory that holds nothing the run reads.
void ROAD::check_data_dir() const {
  std::set<std::string> images, sectors, firmware;
  std::map<std::string, std::string> takes;  // "<sector>/<block>" -> the files it reads
  std::set<std::string> arrays;              // of the device, each with its "X" of the grid
  for (const SECTOR& s : m_sectors) {
    sectors.insert(s.name);
    arrays.insert(s.array + "X");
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
  // "sector" for a sector array's, "element" for another array's, named by
  // the array its directory name starts with.
  auto sector_or_element = [&](const std::string& name) -> std::string {
    for (const std::string& array : arrays) {
      if (name.rfind(array, 0) == 0) return array == "SECTOR_ARRAYX" ? "sector" : "element";
    }
    return "sector or element";
  };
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
      throw ROAD_INPUT_ERROR(e.shown + ": not used: the device has no " + sector_or_element(first) +
                             " " + first);
    }
    if (e.directory) {
      throw ROAD_INPUT_ERROR(e.shown +
                             (images.count(e.rel) != 0 ? ": not a regular file" : layout));
    }
    if (images.count(e.rel) != 0) return false;
    const std::string name = e.rel.substr(first.size() + 1);
    const std::string block = name.substr(0, name.find('.'));
    if (auto it = takes.find(first + "/" + block); it != takes.end()) {
      throw ROAD_INPUT_ERROR(e.shown + ": not used: a wrong extension: block " + block + " of " +
                             sector_or_element(first) + " " + first + " takes " + it->second);
    }
    throw ROAD_INPUT_ERROR(e.shown + ": not used: " + sector_or_element(first) + " " + first +
                           " has no block " + block + " that takes an image");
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
    if (hip && !image.message && std::filesystem::exists(message))
      image.message = road_hip_read_message(message);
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

namespace {

// The device file of a sector or element, which its blocks' shapes come from.
std::string sector_device_file(const SECTOR& s) {
  const auto* gen = dynamic_cast<const TAVEX_GEN*>(s.gen);
  return gen != nullptr ? NPCF_DATA_SERVER::resolve_path(gen->get_device_pcf()) : std::string();
}

// The data the run builds frames from, counted from the device data and the
// files' sizes before any is read or made up: a run past the bound is refused
// naming the block that takes it past, and its file.
void check_run_data(std::vector<SECTOR>& sectors, const ROAD_OPTIONS& o) {
  namespace fs = std::filesystem;
  uint64_t total = 0;
  for (SECTOR& s : sectors) {
    for (IMAGE& image : s.images) {
      const bool hip = image.kind->frame_type == NPCF_FRAME_XR_HIP_AVMM;
      std::string file;
      uint64_t bytes = 0;
      if (o.data_dir.empty()) {
        if (image.shape.any_size && image.shape.bytes == 0) continue;  // no data
        bytes = image.shape.bytes;
        if (hip) {
          road_hip_check_offsets(image.block, image.block_name, s.name, sector_device_file(s),
                                 nullptr);
        }
      } else {
        file = road_data_path(o.data_dir, s.name + "/" + image.block_name + ".bin");
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;  // load_image tells whether it may be missing
        const bool regular = fs::is_regular_file(file, ec);
        if (regular) bytes = fs::file_size(file, ec);
        if (hip) {
          const std::string message = road_hip_message_path(file);
          if (fs::exists(message, ec)) image.message = road_hip_read_message(message);
          road_hip_check_offsets(image.block, image.block_name, s.name, sector_device_file(s),
                                 image.message.get());
          // What the message sends counts once it is known to fit the data;
          // the checks need the data's size only.
          if (regular && image.message) {
            road_hip_check(image.block, image.block_name, s.name, bytes, file, image.message.get());
          }
        }
      }
      const uint64_t sends =
          hip ? road_hip_message_sends(image.block, image.block_name, s.name, image.message.get())
              : 0;
      total += std::max(bytes, sends);
      if (total > ROAD_MAX_RUN_DATA_BYTES) {
        // Synthetic data are named by the device file whose shapes ask for them.
        throw ROAD_INPUT_ERROR(
            (file.empty() ? sector_device_file(s) : file) + ": block " + image.block_name + " of " +
            s.name + ": " + (o.data_dir.empty() ? "its synthetic data of " : "") +
            std::to_string(bytes) + " bytes" +
            (sends > bytes ? " (its message sends " + std::to_string(sends) + ")" : "") +
            " bring the data of the run to " + std::to_string(total) + " bytes, more than the " +
            std::to_string(ROAD_MAX_RUN_DATA_BYTES) + " one run may build frames from");
      }
    }
  }
}

}  // namespace

void ROAD::feed_images(ROAD_STAGE& st) {
  if (!m_o.data_dir.empty()) {
    road_check_data_dir(m_o.data_dir);
    check_data_dir();
  }
  check_run_data(m_sectors, m_o);
  PROGRESS progress(m_s.print, m_report.elements == 0 ? "sectors" : "sectors and elements",
                    m_sectors.size());
  uint64_t bytes = 0;
  DWORD count = 0;
  // Block name -> the sectors and the elements without its file.
  std::map<std::string, std::pair<DWORD, DWORD>> missing;
  std::string unmatched;  // blocks whose message names no block of their tile
  for (size_t i = 0; i < m_sectors.size(); ++i) {
    SECTOR& s = m_sectors[i];
    for (IMAGE& image : s.images) {
      road_note_block("block " + image.block_name + " of " + s.name);
      if (!load_image(s, image)) {
        auto& [sectors, elements] = missing[image.block_name];
        ++(s.array == "SECTOR_ARRAY" ? sectors : elements);
        continue;
      }
      if (image.message) {
        const std::string tile =
            road_hip_unmatched_tile(image.block, image.block_name, s.name, image.message.get());
        if (!tile.empty()) {
          unmatched += "; " + image.block_name + " of " + s.name +
                       " sends no registers: its message " + image.message->path +
                       " has no block \"" + tile + "\", the tile of its register kind " +
                       std::to_string(image.shape.register_kind);
        }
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
  for (const auto& [block, count] : missing) {
    const auto& [sectors, elements] = count;
    const std::string where =
        sectors == 0 ? road_count_of(elements, "element")
                     : road_count_of(sectors, "sector") +
                           (elements == 0 ? "" : " and " + road_count_of(elements, "element"));
    st.detail += "; no " + block + ".bin in " + where + ": no " + block + " frames there";
  }
  st.detail += unmatched;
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

}  // namespace road_sector
