// The sector road's write, dump, golden and manifest stages.
#include <filesystem>

#include "road_errors.h"
#include "road_fw.h"
#include "road_pr.h"
#include "road_sector_stages.h"

namespace road_sector {

// Writes each setup image once, then each group's descriptor and data, each active lane's stream
// and the bitstream, summing every size into st.bytes.
void ROAD::write_outputs(ROAD_STAGE& st) {
  uint64_t bytes = 0;
  // A setup image may lie in several pieces; its file is written whole, once.
  for (const PIECE& p : m_pieces) {
    // Only the piece at file offset 0 writes the file, so an image split into several pieces is
    // written once. Its whole buffer is found by matching the piece's data pointer against the
    // start of each setup buffer.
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
      // An inactive lane gets no file, and the manifest skips such lanes too, so the two name the
      // same files.
      if (!G.lanes[l].active) continue;
      m_stage.write(lane_file(G, l), G.lanes[l].data.data(), G.lanes[l].data.size());
      bytes += G.lanes[l].data.size();
    }
  }
  // The module writes the bitstream and says only whether it could; the
  // file's size tells whether all of it arrived.
  const DWORD count = m_top->get_bitfield_count();
  // Bitfields 0 through count - 1, that is, every bitfield of the top bitstream.
  m_top->write_to_file(m_stage.path("bitstream.bin"), TAVEX_OUTPUT_BINARY, 0, count - 1, false);
  m_stage.check_size("bitstream.bin", m_report.bitstream_bytes);
  bytes += m_report.bitstream_bytes;
  st.bytes = bytes;
  st.detail = std::to_string(bytes) + " bytes of setup images, groups and bitstream";
}

// Writes one text dump of the top generator, then one per sector under blocks/. For 3 sectors the
// detail reads "4 text dumps". st.bytes reports the frame bytes, while the text bytes go only into
// the detail.
void ROAD::write_dumps(ROAD_STAGE& st) {
  uint64_t bytes = road_write_dump(m_stage, "blocks.hex", m_gen.get());
  m_stage.make_dir("blocks");
  // From the PROGRESS rules: shown only when printing, on a terminal, and for more than one
  // sector.
  PROGRESS progress(m_s.print, m_report.elements == 0 ? "sectors" : "sectors and elements",
                    m_sectors.size());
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
      // An image with 0 bits got no data, so it has no golden file to check.
      if (!image.kind->golden || image.bits == 0) continue;
      m_stage.check_size("golden/" + s.name + "/" + image.block_name + ".img",
                         image.shape.golden_bytes);
      ++files;
    }
  }
  st.bytes = m_report.image_bytes;
  st.detail = road_count_of(files, "golden image");
}

// Fills the manifest with one entry per image rather than per sector, so a sector with three
// images gives three entries that share its name. It then adds groups with their lanes, firmware,
// parameter builds and the bitstream. The file list is taken before manifest.json is staged.
void ROAD::write_manifest(ROAD_STAGE& st) {
  MANIFEST m;
  // Assigning through the MANIFEST_INPUTS base sets only the inherited fields; the lines below set
  // the rest.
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
      ms.hip = image.kind->frame_type == NPCF_FRAME_XR_HIP_AVMM;
      ms.register_kind = image.shape.register_kind;
      ms.least_bytes = image.shape.min_bytes;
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
        // A dummy range records end + 1, e.g. 20 for the range 10..19; any other range records 0.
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
  // The summary prints the lane ratio as raw over compressed bytes, e.g. 4000 over 1000 prints
  // 4.0x. run() prints it only after this stage has set the raw total.
  m_report.lane_raw_bytes = raw;
  // The sample's firmware by its place in the sample, so that the manifest
  // does not depend on where the program or the checkout lies.
  auto fw_label = [&](const std::string& path) {
    // With --data, or for an empty path, the path stays as it is. Otherwise it becomes relative to
    // the sample firmware root with forward slashes, e.g. <root>/a/b.bin becomes "sample:a/b.bin".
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
  // The output lengths of SHA-384 and SHA-256 in bytes.
  m.digest_size = m_o.sha384 ? 48 : 32;
  m.hash_block_positions = m_hash_positions;
  m.entries = m_entries;
  uint64_t bytes = 0;
  // Also sums the sizes of the listed files into `bytes`, which is reported as the bytes hashed.
  m.files = road_staged_files(m_stage, &bytes);
  m_stage.write("manifest.json", manifest_json(m));
  st.bytes = bytes;
  st.detail =
      road_count_of(m.files.size(), "file") + ", " + std::to_string(bytes) + " bytes hashed";
}

}  // namespace road_sector
