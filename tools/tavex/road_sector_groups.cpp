// The sector road's frames, groups, firmware and params stages: the
// blocks' frames, and the block groups that compress them into lanes.
#include <algorithm>
#include <iterator>

#include "host.h"
#include "road_2d.h"
#include "road_errors.h"
#include "road_fw.h"
#include "road_kinds.h"
#include "road_pr.h"
#include "road_sector_stages.h"

namespace road_sector {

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
  road_note_block("group " + G.dir);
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
      // The library moves the frames past the spare rows itself; a block
      // without spare rows has none to move them past.
      G.group->set_sector_frame_range(r.first, r.last, static_cast<DWORD>(image.lane),
                                      static_cast<DWORD>(image.position), r.opcode, r.block,
                                      r.spare_rows);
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
  std::string unread;
  const bool io = m_o.fw_type == TAVEX_XR_IO_FW;
  for (ROAD_FW_BLOCK& fw : m_firmware) {
    if (fw.files.empty()) continue;
    unread += road_firmware_unread_note(fw);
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
              road_count_of(groups, "\"FW\" group") + ", fw_type " + std::to_string(m_o.fw_type) +
              unread;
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

}  // namespace road_sector
