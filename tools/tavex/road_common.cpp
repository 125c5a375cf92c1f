/*
 * Shared helpers for both roads: timing and reporting stages, naming the stage and block for an
 * out-of-memory message, loading and checking the family and device files, creating generators,
 * and staging, dumping and CRC updates. road_run_stage records the current stage and block in two
 * function-local strings, and road_out_of_memory_text reads those same strings.
 * road_load_device_data must set the check's mode before the first road_check_ddb, because
 * road_check_ddb installs the check that every later load, process_pcfs's included, runs through.
 * A generator lives in a ROAD_GEN, whose deleter clears its 2D data before deleting it.
 */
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

#include "ddb_check.h"
#include "host.h"
#include "npcf.h"
#include "road_2d.h"
#include "road_errors.h"
#include "tavex.h"

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

// The peak of the whole process so far, not of one stage, so a stage's value never falls below an
// earlier stage's.
uint64_t peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<uint64_t>(ru.ru_maxrss);  // KiB on Linux
}

// An empty or null name falls back to the number, e.g. block type 7 gives "BLOCK7" and device type
// 7 gives "device type 7".
std::string type_name(NPCF_ENUM_KIND kind, const char* fallback, DWORD type) {
  const char* name = NPCF_MANAGER::get_type_name(kind, type);
  return name != nullptr && *name != '\0' ? name : fallback + std::to_string(type);
}

// The stage and the block the run is at.
std::string& stage_now() {
  // One string per process. road_run_stage sets it and never clears it, so after a stage ends or
  // throws it still names the last stage run.
  static std::string stage;
  return stage;
}
std::string& block_now() {
  static std::string block;
  return block;
}

}  // namespace

void road_flush_stdout() {
  // fflush alone can miss an earlier failed write, so the sticky error flag is checked too. errno
  // is read at once, and 0 yields "the stream failed".
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  const int error = errno;
  throw ROAD_INPUT_ERROR(std::string("standard output: cannot write: ") +
                         (error != 0 ? std::strerror(error) : "the stream failed"));
}

void road_check_manifest_paths(const ROAD_OPTIONS& options) {
  // Each path is paired with its option's name, which the error message uses.
  const std::pair<const std::string*, const char*> paths[] = {
      {&options.family, "the --family path"}, {&options.device, "the --device path"},
      {&options.data_dir, "the --data path"}, {&options.settings, "the --settings path"},
      {&options.pr_file, "the --pr path"},    {&options.trace, "the --trace path"}};
  for (const auto& [path, what] : paths) check_manifest_path(*path, what);
}

void road_check_out_apart_from_cwd(const std::string& out_dir) {
  std::error_code ec;
  // canonical follows links; when the working directory cannot be resolved there is nothing to
  // protect and no check is made.
  const fs::path cwd = fs::canonical(fs::current_path(ec), ec);
  if (ec) return;  // no working directory to keep
  // weakly_canonical resolves only the existing prefix, so an --out that does not exist yet can
  // still be compared.
  const fs::path out = fs::weakly_canonical(fs::absolute(out_dir, ec), ec);
  if (ec) return;  // the output's own checks name what is wrong with it
  // The paths are compared element by element. With cwd /a/b, --out /a/b gives o and c both at end
  // ("is the working directory"); /a gives o at end and c at "b" ("holds"); /a/c stops o at "c"
  // and the function returns.
  const auto [o, c] = std::mismatch(out.begin(), out.end(), cwd.begin(), cwd.end());
  // A trailing separator leaves an empty last element, which holds nothing.
  if (o != out.end() && !(std::next(o) == out.end() && o->empty())) return;
  throw ROAD_INPUT_ERROR(out_dir + ": --out " +
                         (c == cwd.end() ? "is the working directory"
                                         : "holds the working directory " + cwd.string()) +
                         ", which the run would replace (choose another --out)");
}

void road_note_block(const std::string& block) { block_now() = block; }

// For example "out of memory in the frames stage, CRAM" when both names are set.
std::string road_out_of_memory_text() {
  std::string text = "out of memory";
  if (!stage_now().empty()) text += " in the " + stage_now() + " stage";
  if (!block_now().empty()) text += ", " + block_now();
  return text;
}

// When body throws, the stage is not pushed to the report and the block name is not cleared, so
// road_out_of_memory_text still names where the run stopped.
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
  // The time covers the body only; it is taken before the line is printed.
  st.seconds = std::chrono::duration<double>(CLOCK::now() - start).count();
  st.peak_rss_kib = peak_rss_kib();
  if (settings.print) {
    // Clearing errno here makes any reason road_flush_stdout reports come from this printf.
    errno = 0;
    std::printf("tavex: %-9s %8.3f s  %s\n", name, st.seconds, msg_printable(st.detail).c_str());
    road_flush_stdout();
  }
  // on_stage gets the same values the report keeps.
  report.stages.push_back(st);
  if (settings.on_stage) settings.on_stage(st);
}

// resolved is written only after the load succeeds; when the load throws, it keeps its old value.
std::unique_ptr<NPCF_INFO> road_check_ddb(const std::string& path, bool family,
                                          std::string* resolved) {
  // Every load from here on, the module's of the sectors' files too, is
  // checked for what the managers need.
  ddb_check_install();
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(path, false));
  if (!info) throw ROAD_INPUT_ERROR(NPCF_DATA_SERVER::last_error());
  *resolved = NPCF_DATA_SERVER::resolve_path(path);
  // A file holding both sections passes either test.
  if (family && info->get_family_info() == nullptr) {
    throw ROAD_INPUT_ERROR(*resolved + ": not a family file (it has no family section)");
  }
  if (!family && info->get_device_info() == nullptr) {
    throw ROAD_INPUT_ERROR(*resolved + ": not a device file (it has no device section)");
  }
  return info;
}

// unique_ptr never calls its deleter with null, so gen needs no check.
void ROAD_GEN_DELETER::operator()(TAVEX_IGEN* gen) const {
  gen->clear_2d_data();
  delete gen;
}

// Only 1 is singular: "0 groups", "1 group".
std::string road_count_of(uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

uint64_t road_frame_bytes(TAVEX_IBLOCK* block, DWORD* frames) {
  *frames = block->get_number_of_frames();
  uint64_t bytes = 0;
  // Summed in 64 bits, so many frames of 32-bit sizes cannot overflow the total.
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
    // An empty given path means a sample was read, e.g. "/x/fam.ddb" becomes "sample:fam.ddb".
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
  // A seed is recorded only when the images are synthetic.
  m.has_seed = options.data_dir.empty();
  m.seed = options.seed;
  return m;
}

ROAD_GEN road_new_generator(const ROAD_OPTIONS& options) {
  ROAD_GEN gen(tavex_get_factory()->create_generator());
  // The debug level is set only when positive; otherwise the generator keeps its own.
  if (options.debug_level > 0) gen->set_util_debug_level(options.debug_level);
  gen->set_family_pcf(road_family_path(options));
  gen->set_device_pcf(road_device_path(options));
  return gen;
}

void road_process_pcfs(TAVEX_IGEN* gen, const std::string& device_file, DWORD device_type,
                       const std::function<std::string()>& missing_family) {
  const TAVEX_ERROR_CODE code = gen->process_pcfs(false, false, false, nullptr, device_type);
  // missing_family is called only on this code, so any search it makes runs only on failure.
  if (code == TAVEX_ERROR_NO_FAMILY_PCF) throw ROAD_INPUT_ERROR(missing_family());
  if (code == TAVEX_ERROR_FRAME_MGR_INIT) {
    throw ROAD_INPUT_ERROR(device_file +
                           ": a data block's frame manager does not accept its device data");
  }
  if (code != TAVEX_NO_ERROR) {
    throw ROAD_INTERNAL_ERROR("loading the device data failed with code " + std::to_string(code));
  }
}

namespace {

// The family file of a sector that does not resolve ("" when every one
// does), for the message when process_pcfs misses a family file.
std::string missing_sector_family(TAVEX_IGEN* top) {
  for (int i = 0; i < top->max_block_index(); ++i) {
    TAVEX_IBLOCK* array = top->get_block_by_index(static_cast<DWORD>(i));
    // Array blocks are the blocks with a sector grid; an array block does
    // not tell its type, its name is the one the generator finds it under.
    if (array == nullptr || array->get_param_size("ARRAY_COUNT") < 2) continue;
    std::string name;
    // The array's name is found by matching the block pointer each type name yields, starting at
    // type 1; the loop stops at the first match.
    for (DWORD t = 1; t < NPCF_MANAGER::get_type_count(NPCF_ENUM_TYPE_BLOCK) && name.empty(); ++t)
      if (top->get_block(road_block_name(t), false) == array) name = road_block_name(t);
    if (name.empty()) continue;
    // Value 1 of ARRAY_COUNT is the row count and value 0 the column count.
    for (DWORD y = 0; y < array->get_param_value("ARRAY_COUNT", 1); ++y) {
      for (DWORD x = 0; x < array->get_param_value("ARRAY_COUNT", 0); ++x) {
        TAVEX_IMBLOCK* mblock = top->get_meta_block(name, x, y);
        // The family path is read from the concrete TAVEX_GEN; other generators are skipped.
        const auto* gen =
            mblock != nullptr ? dynamic_cast<const TAVEX_GEN*>(mblock->get_generator()) : nullptr;
        // An empty resolved path marks a file that is not there.
        if (gen != nullptr && !gen->get_family_pcf().empty() &&
            NPCF_DATA_SERVER::resolve_path(gen->get_family_pcf()).empty())
          return gen->get_family_pcf();
      }
    }
  }
  return std::string();
}

}  // namespace

ROAD_LOADED road_load_device_data(const ROAD_OPTIONS& options, bool sector_road) {
  const std::string family = road_family_path(options);
  // The check reads these modes during the loads below, so they must be set before the first one.
  if (sector_road) {
    ddb_check_mode(options.two_d, options.two_d_target);
  } else {
    ddb_check_skips_phantom_rows(options.skip_eram_frames);
  }
  ROAD_LOADED loaded;
  // Only the check and the resolved path are wanted from the family load; the returned records are
  // freed at once.
  road_check_ddb(family, true, &loaded.family_file);
  loaded.device = road_check_ddb(road_device_path(options), false, &loaded.device_file);
  const DWORD device_type = loaded.device->get_device_info()->get_device_type();
  loaded.gen = road_new_generator(options);
  TAVEX_MGR_PARAM* param = loaded.gen->get_mgr_param();
  if (sector_road) {
    // The groups read the top generator's options, which must agree with
    // the sectors'.
    param->compress_groups = 1;
    param->advanced_s4_mode = 0;
    param->deflate_store_only = options.store_only ? 1 : 0;
    param->regscan_cntr_mode = options.regscan_counter ? 1 : 0;
    // As the sectors' frames: the groups give the parameter frames their
    // configuration-network headers.
    param->no_frame_headers = 1;
    // Every group reads the mode from here.
    param->pr_mode = static_cast<TAVEX_XR_PR_MODE>(options.pr_mode);
    road_2d_set_options(*param, options);
  } else {
    // S4 coding off, as on the sector road.
    param->advanced_s4_mode = 0;
    param->cram_column_edcrc = options.column_edcrc ? 1 : 0;
    param->cram_skip_eram_frame = options.skip_eram_frames ? 1 : 0;
  }
  TAVEX_IGEN* gen = loaded.gen.get();
  // The lambda holds gen and family by reference; road_process_pcfs calls it before returning,
  // while both still exist.
  road_process_pcfs(gen, loaded.device_file, device_type, [&] {
    if (!sector_road) return family + ": no such file (nor " + family + ".ddb)";
    // The top family file loaded above, so a sector's is missing.
    const std::string missing = missing_sector_family(gen);
    // An empty result means every sector's family file resolved, so only a generic message
    // remains.
    return missing.empty() ? family + ": a sector's family file is missing"
                           : missing + ": no such file (nor " + missing + ".ddb), the " +
                                 "family file of the device's sectors";
  });
  return loaded;
}

std::vector<MANIFEST_FILE> road_staged_files(const OUTPUT_STAGE& stage, uint64_t* bytes) {
  std::vector<MANIFEST_FILE> files;
  *bytes = 0;
  // Each size and hash is read back from the staged file itself, not from what was written.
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
    // The dump's writes go into the stage's stream buffer.
    static_cast<std::ios&>(stream).rdbuf(out.rdbuf());
    // The loop stops at the first failed write rather than dumping further blocks into a broken
    // stream.
    for (int i = 0; i < gen->max_block_index() && stream; ++i) {
      TAVEX_IBLOCK* block = gen->get_block_by_index(static_cast<DWORD>(i));
      if (block != nullptr) block->dump(stream, TAVEX_OUTPUT_HEX_TEXT);
    }
    stream.flush();
    // A failure of the dump's own stream is copied onto out, where the stage's stream sees it.
    if (!stream) out.setstate(std::ios::badbit);
  });
}

void road_update_crcs(TAVEX_IGEN* gen) {
  for (int i = 0; i < gen->max_block_index(); ++i) {
    // Indices with no block are skipped.
    if (TAVEX_IBLOCK* block = gen->get_block_by_index(static_cast<DWORD>(i))) block->crc_update();
  }
}

bool road_has_array_blocks(const NPCF_INFO& family) {
  const NPCF_FAMILY_INFO* info = family.get_family_info();
  // A family file with no family section or no block list has no arrays.
  if (info == nullptr || info->get_block_list() == nullptr) return false;
  for (const NPCF_BLOCK_INFO* b : *info->get_block_list()) {
    if (b != nullptr && ddb_is_array_block(*b)) return true;
  }
  return false;
}

std::string road_family_beside(const std::string& device) {
  std::string error;
  const std::string family = ddb_family_beside(device, &error);
  // An empty result means none was found or too many were; error holds ddb_family_beside's reason.
  if (family.empty()) throw ROAD_INPUT_ERROR(error);
  return family;
}

ROAD_OPTIONS road_resolve_family(const ROAD_OPTIONS& options) {
  // A device without --family: the family file beside it.
  ROAD_OPTIONS resolved = options;
  // A given --family always wins; with neither path given, the options are returned unchanged.
  if (options.family.empty() && !options.device.empty()) {
    resolved.family = road_family_beside(options.device);
  }
  return resolved;
}

bool road_is_sector_based(const ROAD_OPTIONS& options) {
  std::string family_file;
  // The family is loaded only for this test and is freed on return; a bad file throws from
  // road_check_ddb.
  const std::unique_ptr<NPCF_INFO> family =
      road_check_ddb(road_family_path(options), true, &family_file);
  return road_has_array_blocks(*family);
}
