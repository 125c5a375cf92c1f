// The sector road's run: its stages in turn, the load stage (the device
// data, the sectors of every array and the images their blocks take), and
// the summary.
#include <cstdio>
#include <cstdlib>

#include "npcf.h"
#include "road_2d.h"
#include "road_errors.h"
#include "road_fw.h"
#include "road_kinds.h"
#include "road_pr.h"
#include "road_sector.h"
#include "road_sector_stages.h"
#include "road_settings.h"

namespace road_sector {

namespace {

std::string sector_name(const std::string& array, DWORD x, DWORD y) {
  return array + "X" + std::to_string(x) + "Y" + std::to_string(y);
}

}  // namespace

template <class BODY>
void ROAD::stage(const char* name, bool main_road, BODY&& body) {
  road_run_stage(name, main_road, m_s, m_report, body);
}

void ROAD::load(ROAD_STAGE& st) {
  if (!m_o.settings.empty()) load_road_settings(m_o.settings);
  if (!m_o.pr_file.empty()) m_pr = road_pr_read(m_o.pr_file);
  ROAD_LOADED loaded = road_load_device_data(m_o, true);
  m_family_file = loaded.family_file;
  m_device_file = loaded.device_file;
  m_device_type = loaded.device->get_device_info()->get_device_type();
  m_device_name = road_device_name(m_device_type);
  st.bytes = file_size_of(m_family_file) + file_size_of(m_device_file);
  m_gen = std::move(loaded.gen);
  find_sectors();
  // For the tests of the internal-error exit only: an internal error once
  // the device data have loaded, whatever the checks let through.
  if (const char* text = std::getenv("TAVEX_TEST_INTERNAL_ERROR"))
    MSG_INTERNAL_ERROR::report(text, "TAVEX", __FILE__, __LINE__);
  // Firmware directories are listed before anything is processed.
  m_firmware = road_find_firmware(
      m_gen.get(), m_o.data_dir.empty() ? road_sample_firmware() : m_o.data_dir, m_o.fw_type);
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
      msg_printable(m_report.out_dir).c_str());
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

}  // namespace road_sector

ROAD_REPORT run_sector_road(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings) {
  if (!options.trace.empty() || options.column_edcrc || options.skip_eram_frames) {
    throw ROAD_INPUT_ERROR(
        "--trace, --column-edcrc and --skip-eram-frames serve devices without sector arrays; " +
        NPCF_DATA_SERVER::resolve_path(road_family_path(options)) +
        " describes a sector-based device");
  }
  road_sector::ROAD road(options, settings);
  return road.run();
}
