#include "road_common.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <set>

#include "host.h"
#include "npcf.h"
#include "ddb_check.h"
#include "road_errors.h"
#include "tavex.h"

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

uint64_t peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<uint64_t>(ru.ru_maxrss);  // KiB on Linux
}

std::string type_name(NPCF_ENUM_KIND kind, const char* fallback, DWORD type) {
  const char* name = NPCF_MANAGER::get_type_name(kind, type);
  return name != nullptr && *name != '\0' ? name : fallback + std::to_string(type);
}

// The stage and the block the run is at.
std::string& stage_now() {
  static std::string stage;
  return stage;
}
std::string& block_now() {
  static std::string block;
  return block;
}

}  // namespace

void road_flush_stdout() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  const int error = errno;
  throw ROAD_INPUT_ERROR(std::string("standard output: cannot write: ") +
                         (error != 0 ? std::strerror(error) : "the stream failed"));
}

void road_check_manifest_paths(const ROAD_OPTIONS& options) {
  const std::pair<const std::string*, const char*> paths[] = {
      {&options.family, "the --family path"}, {&options.device, "the --device path"},
      {&options.data_dir, "the --data path"}, {&options.settings, "the --settings path"},
      {&options.pr_file, "the --pr path"},    {&options.trace, "the --trace path"}};
  for (const auto& [path, what] : paths) check_manifest_path(*path, what);
}

void road_check_out_apart_from_cwd(const std::string& out_dir) {
  std::error_code ec;
  const fs::path cwd = fs::canonical(fs::current_path(ec), ec);
  if (ec) return;  // no working directory to keep
  const fs::path out = fs::weakly_canonical(fs::absolute(out_dir, ec), ec);
  if (ec) return;  // the output's own checks name what is wrong with it
  const auto [o, c] = std::mismatch(out.begin(), out.end(), cwd.begin(), cwd.end());
  // A trailing separator leaves an empty last element, which holds nothing.
  if (o != out.end() && !(std::next(o) == out.end() && o->empty())) return;
  throw ROAD_INPUT_ERROR(out_dir + ": --out " +
                         (c == cwd.end() ? "is the working directory"
                                         : "holds the working directory " + cwd.string()) +
                         ", which the run would replace (choose another --out)");
}

void road_note_block(const std::string& block) { block_now() = block; }

std::string road_out_of_memory_text() {
  std::string text = "out of memory";
  if (!stage_now().empty()) text += " in the " + stage_now() + " stage";
  if (!block_now().empty()) text += ", " + block_now();
  return text;
}

void road_run_stage(const char* name, bool main_road, const ROAD_SETTINGS& settings,
                    ROAD_REPORT& report, const std::function<void(ROAD_STAGE&)>& body) {
  ROAD_STAGE st;
  st.name = name;
  st.main_road = main_road;
  const CLOCK::time_point start = CLOCK::now();
  stage_now() = name;
  block_now().clear();
  // A test's way to run out of memory in a stage without taking gigabytes.
  if (const char* at = std::getenv("TAVEX_TEST_OUT_OF_MEMORY"); at != nullptr && st.name == at) {
    if (const std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
  }
  body(st);
  block_now().clear();
  st.seconds = std::chrono::duration<double>(CLOCK::now() - start).count();
  st.peak_rss_kib = peak_rss_kib();
  if (settings.print) {
    errno = 0;
    std::printf("tavex: %-9s %8.3f s  %s\n", name, st.seconds, st.detail.c_str());
    road_flush_stdout();
  }
  report.stages.push_back(st);
  if (settings.on_stage) settings.on_stage(st);
}

std::unique_ptr<NPCF_INFO> road_check_ddb(const std::string& path, bool family,
                                          std::string* resolved) {
  // Every load from here on, the module's of the sectors' files too, is
  // checked for what the managers need.
  ddb_check_install();
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(path, false));
  if (!info) throw ROAD_INPUT_ERROR(NPCF_DATA_SERVER::last_error());
  *resolved = NPCF_DATA_SERVER::resolve_path(path);
  if (family && info->get_family_info() == nullptr) {
    throw ROAD_INPUT_ERROR(*resolved + ": not a family file (it has no family section)");
  }
  if (!family && info->get_device_info() == nullptr) {
    throw ROAD_INPUT_ERROR(*resolved + ": not a device file (it has no device section)");
  }
  return info;
}

void ROAD_GEN_DELETER::operator()(TAVEX_IGEN* gen) const {
  gen->clear_2d_data();
  delete gen;
}

std::string road_count_of(uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

uint64_t road_frame_bytes(TAVEX_IBLOCK* block, DWORD* frames) {
  *frames = block->get_number_of_frames();
  uint64_t bytes = 0;
  for (DWORD f = 0; f < *frames; ++f) bytes += block->get_frame_size(f);
  return bytes;
}

std::string road_block_name(DWORD type) { return type_name(NPCF_ENUM_TYPE_BLOCK, "BLOCK", type); }

std::string road_device_name(DWORD type) {
  return type_name(NPCF_ENUM_TYPE_DEVICE, "device type ", type);
}

MANIFEST_INPUTS road_manifest_inputs(const ROAD_OPTIONS& options, const std::string& family_file,
                                     const std::string& device_file,
                                     const std::string& device_name) {
  // A file as the user gave it, or the sample's by its name.
  auto label = [](const std::string& given, const std::string& read) {
    return given.empty() ? "sample:" + std::filesystem::path(read).filename().string() : given;
  };
  MANIFEST_INPUTS m;
  m.version = road_version();
  m.dumps = options.dumps;
  m.family = label(options.family, family_file);
  m.device = label(options.device, device_file);
  m.device_name = device_name;
  m.settings = options.settings;
  m.images = options.data_dir.empty() ? "synthetic" : options.data_dir;
  m.has_seed = options.data_dir.empty();
  m.seed = options.seed;
  return m;
}

ROAD_GEN road_new_generator(const ROAD_OPTIONS& options) {
  ROAD_GEN gen(tavex_get_factory()->create_generator());
  if (options.debug_level > 0) gen->set_util_debug_level(options.debug_level);
  gen->set_family_pcf(road_family_path(options));
  gen->set_device_pcf(road_device_path(options));
  return gen;
}

void road_process_pcfs(TAVEX_IGEN* gen, const std::string& device_file, DWORD device_type,
                       const std::function<std::string()>& missing_family) {
  const TAVEX_ERROR_CODE code = gen->process_pcfs(false, false, false, nullptr, device_type);
  if (code == TAVEX_ERROR_NO_FAMILY_PCF) throw ROAD_INPUT_ERROR(missing_family());
  if (code == TAVEX_ERROR_FRAME_MGR_INIT) {
    throw ROAD_INPUT_ERROR(device_file +
                           ": a data block's frame manager does not accept its device data");
  }
  if (code != TAVEX_NO_ERROR) {
    throw ROAD_INTERNAL_ERROR("loading the device data failed with code " + std::to_string(code));
  }
}

std::vector<MANIFEST_FILE> road_staged_files(const OUTPUT_STAGE& stage, uint64_t* bytes) {
  std::vector<MANIFEST_FILE> files;
  *bytes = 0;
  for (const std::string& rel : stage.list_files()) {
    MANIFEST_FILE f;
    f.path = rel;
    f.size = file_size_of(stage.path(rel));
    f.sha256 = sha256_file_hex(stage.path(rel));
    *bytes += f.size;
    files.push_back(f);
  }
  return files;
}

uint64_t road_write_dump(const OUTPUT_STAGE& stage, const std::string& rel, TAVEX_IGEN* gen) {
  return stage.write_stream(rel, [&](std::ostream& out) {
    corvane_ofstream stream;
    static_cast<std::ios&>(stream).rdbuf(out.rdbuf());
    for (int i = 0; i < gen->max_block_index() && stream; ++i) {
      TAVEX_IBLOCK* block = gen->get_block_by_index(static_cast<DWORD>(i));
      if (block != nullptr) block->dump(stream, TAVEX_OUTPUT_HEX_TEXT);
    }
    stream.flush();
    if (!stream) out.setstate(std::ios::badbit);
  });
}

void road_update_crcs(TAVEX_IGEN* gen) {
  for (int i = 0; i < gen->max_block_index(); ++i) {
    if (TAVEX_IBLOCK* block = gen->get_block_by_index(static_cast<DWORD>(i))) block->crc_update();
  }
}

bool road_has_array_blocks(const NPCF_INFO& family) {
  const NPCF_FAMILY_INFO* info = family.get_family_info();
  if (info == nullptr || info->get_block_list() == nullptr) return false;
  for (const NPCF_BLOCK_INFO* b : *info->get_block_list()) {
    if (b != nullptr && b->is_static() == 0 && b->get_frame() == nullptr) return true;
  }
  return false;
}

std::string road_family_beside(const std::string& device) {
  std::string error;
  const std::string family = ddb_family_beside(device, &error);
  if (family.empty()) throw ROAD_INPUT_ERROR(error);
  return family;
}

ROAD_OPTIONS road_resolve_family(const ROAD_OPTIONS& options) {
  // A device without --family: the family file beside it.
  ROAD_OPTIONS resolved = options;
  if (options.family.empty() && !options.device.empty()) {
    resolved.family = road_family_beside(options.device);
  }
  return resolved;
}

bool road_is_sector_based(const ROAD_OPTIONS& options) {
  std::string family_file;
  const std::unique_ptr<NPCF_INFO> family =
      road_check_ddb(road_family_path(options), true, &family_file);
  return road_has_array_blocks(*family);
}
