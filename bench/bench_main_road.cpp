// The main road on a large generated device, stage by stage, against its
// floor: zlib deflate alone over the same lane streams plus the digest of the
// same bitstream bytes. Then the road with --2d --2d-target on images
// composed in frame space, beside the same images without 2D prediction.
// Then the full sample at scale: the same device with every block kind fed
// (synthetic images, the sample firmware), without and with 2D.
// Every road runs several times after one run that is not counted; times,
// floors and peaks are the medians of the runs, and the spread of the runs
// is printed beside them. Each run's floor brackets it: the floors measured
// just before and just after it, averaged.
// Run by scripts/bench, never by the tests.
//
//   bench_main_road [--work DIR] [--runs N] [--columns N] [--rows N] [--brow-size N]
//                   [--brow-frame-size N] [--frame-bits N] [--eram-col-blocks N]
//                   [--eram-row-blocks N] [--seed N] [--sha384] [--keep]
#include <malloc.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "host.h"
#include "road_errors.h"
#include "road_images.h"
#include "road_outputs.h"
#include "road_sector.h"

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

namespace {

// Targets; checked here, never by the tests. The plain road is the main road
// on the user images read from files.
constexpr double kMaxFloorRatio = 1.10;
constexpr double kMaxPlainPeakPerImageByte = 3.0;
constexpr double kMaxPeakPerImageByte = 4.0;
constexpr double kMinDumpMBps = 500.0;
// Lane ratios by group type: what the synthetic images of each kind compress to.
struct RATIO_BAND {
  const char* type;
  double min, max;
};
constexpr RATIO_BAND kLaneRatios[] = {{"CRAM", 30.0, 60.0}, {"ERAM", 25.0, 50.0}};
// Targets of the 2D road: its 2D work (hashing and the merge, inside the
// frames stage) against the floor's deflate of the run without 2D on the same
// images, the whole road against its own floor, and the lane ratios of the
// frame-space images without and with 2D prediction.
constexpr double kMax2dFramesPerFloorZlib = 0.5;
constexpr double kMax2dFloorRatio = 1.6;
constexpr RATIO_BAND kFrameSpaceLaneRatios[] = {{"CRAM", 45.0, 85.0}, {"ERAM", 40.0, 80.0}};
constexpr RATIO_BAND k2dLaneRatios[] = {{"CRAM", 14.0, 28.0}, {"ERAM", 15.0, 35.0}};

double seconds_since(CLOCK::time_point start) {
  return std::chrono::duration<double>(CLOCK::now() - start).count();
}

double mb_per_s(uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<BYTE> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deflate with the lanes' parameters (level 9 or 0, raw, 8 KB window, fixed
// codes) into a buffer sized as the lanes size theirs; returns the output size.
// The buffer is not zero-filled: filling it is no part of deflating.
uint64_t deflate_like_a_lane(const std::vector<BYTE>& raw, bool store_only) {
  const size_t out_size = raw.size() * 12 / 10 + 16;
  const std::unique_ptr<BYTE[]> out = std::make_unique_for_overwrite<BYTE[]>(out_size);
  z_stream zs{};
  if (deflateInit2(&zs, store_only ? 0 : 9, Z_DEFLATED, -13, 8, Z_FIXED) != Z_OK) std::abort();
  zs.next_in = const_cast<BYTE*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = out.get();
  zs.avail_out = static_cast<uInt>(out_size);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  const uint64_t size = zs.total_out;
  deflateEnd(&zs);
  return size;
}

// The digest the hash chain takes of every block, over the same bytes.
void digest_blocks(const std::vector<BYTE>& bytes, bool sha384) {
  BYTE out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  for (size_t at = 0; at < bytes.size(); at += ROAD_BLOCK_SIZE) {
    const size_t n = std::min<size_t>(ROAD_BLOCK_SIZE, bytes.size() - at);
    EVP_Digest(bytes.data() + at, n, out, &length, sha384 ? EVP_sha384() : EVP_sha256(), nullptr);
  }
}

// The lanes of one group type: their raw bytes (inflated) and their bytes as
// the road wrote them.
struct LANES {
  uint64_t raw = 0, written = 0;
  double ratio() const {
    return written == 0 ? 0 : static_cast<double>(raw) / static_cast<double>(written);
  }
};

// The floor of a run: deflate alone over every group's lane streams
// (recovered by inflating the lanes) and the digest of its bitstream's bytes.
struct FLOOR {
  double deflate_seconds = 0, digest_seconds = 0;
  uint64_t raw_bytes = 0, compressed = 0, bitstream_bytes = 0;
  std::map<std::string, LANES> lanes;  // by group type
  double seconds() const { return deflate_seconds + digest_seconds; }
  double ratio_of(const std::string& type) const {
    const auto it = lanes.find(type);
    return it == lanes.end() ? 0.0 : it->second.ratio();
  }
};

FLOOR measure_floor(const std::string& out_dir, bool sha384) {
  FLOOR f;
  const std::string suffix = "_group";
  for (const auto& dir : fs::directory_iterator(out_dir)) {
    std::string type = dir.path().filename().string();
    if (!dir.is_directory() || type.size() <= suffix.size() ||
        type.compare(type.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    type.resize(type.size() - suffix.size());
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    LANES& lanes = f.lanes[type];
    for (const auto& group : fs::directory_iterator(dir.path())) {
      for (DWORD l = 0; l < ROAD_GROUP_LANES; ++l) {
        const fs::path lane = group.path() / ("lane" + std::to_string(l) + ".bin");
        if (!fs::exists(lane)) continue;
        const std::vector<BYTE> compressed = read_all(lane.string());
        std::vector<BYTE> raw;
        inflate_raw(compressed.data(), compressed.size(), &raw);
        f.raw_bytes += raw.size();
        lanes.raw += raw.size();
        lanes.written += compressed.size();
        const CLOCK::time_point start = CLOCK::now();
        f.compressed += deflate_like_a_lane(raw, false);
        f.deflate_seconds += seconds_since(start);
      }
    }
  }
  const std::vector<BYTE> bitstream = read_all(out_dir + "/bitstream.bin");
  f.bitstream_bytes = bitstream.size();
  const CLOCK::time_point digest_start = CLOCK::now();
  digest_blocks(bitstream, sha384);
  f.digest_seconds = seconds_since(digest_start);
  return f;
}

// Peak memory is the process's high-water mark, which starts again from the
// current size before each road so that each road's peak is its own: what
// the earlier roads freed goes back to the system first, or the allocator
// would keep it resident and count it again. The road's own figure (the
// rusage maximum) is not reset, so the stages' peaks are read here.
void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kib = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> kib;
      break;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return kib;
}

double lane_ratio_of(const ROAD_REPORT& report) {
  return report.lane_compressed_bytes == 0 ? 0
                                           : static_cast<double>(report.lane_raw_bytes) /
                                                 static_cast<double>(report.lane_compressed_bytes);
}

// Frames and bytes the frames stage built for one block kind.
ROAD_FRAME_TOTALS frames_of(const ROAD_REPORT& report, const std::string& block) {
  for (const auto& [name, totals] : report.frames_by_block)
    if (name == block) return totals;
  return {};
}

const ROAD_STAGE* stage_of(const ROAD_REPORT& report, const std::string& name) {
  for (const ROAD_STAGE& st : report.stages)
    if (st.name == name) return &st;
  return nullptr;
}

// One road run several times on the same inputs, each run with its floor.
// The outputs of every run are the same; the first report stands for them.
struct RUNS {
  std::vector<ROAD_REPORT> reports;
  std::vector<FLOOR> floors;

  const ROAD_REPORT& report() const { return reports.front(); }
  const FLOOR& floor() const { return floors.front(); }

  std::vector<double> each(const std::function<double(size_t)>& of) const {
    std::vector<double> values;
    for (size_t i = 0; i < reports.size(); ++i) values.push_back(of(i));
    return values;
  }
  double main_road(size_t i) const {
    double seconds = 0;
    for (const ROAD_STAGE& st : reports[i].stages) seconds += st.main_road ? st.seconds : 0;
    return seconds;
  }
  double stage(size_t i, const std::string& name) const {
    const ROAD_STAGE* st = stage_of(reports[i], name);
    return st == nullptr ? 0 : st->seconds;
  }
  // The road's own peak: at the end of its last stage, before the floor runs.
  double peak_kib(size_t i) const {
    return reports[i].stages.empty() ? 0
                                     : static_cast<double>(reports[i].stages.back().peak_rss_kib);
  }
  double ratio(size_t i) const {
    return floors[i].seconds() > 0 ? main_road(i) / floors[i].seconds() : 0;
  }

  double median_main_road() const {
    return median(each([&](size_t i) { return main_road(i); }));
  }
  double median_stage(const std::string& name) const {
    return median(each([&](size_t i) { return stage(i, name); }));
  }
  double median_floor() const {
    return median(each([&](size_t i) { return floors[i].seconds(); }));
  }
  double median_zlib() const {
    return median(each([&](size_t i) { return floors[i].deflate_seconds; }));
  }
  double median_digest() const {
    return median(each([&](size_t i) { return floors[i].digest_seconds; }));
  }
  double median_ratio() const {
    const double f = median_floor();
    return f > 0 ? median_main_road() / f : 0;
  }
  double median_peak_kib() const {
    return median(each([&](size_t i) { return peak_kib(i); }));
  }
  double peak_per_image_byte() const {
    const uint64_t images = report().image_bytes;
    return images == 0 ? 0 : median_peak_kib() * 1024 / static_cast<double>(images);
  }
  // "min-max" of one figure over the runs.
  std::string spread(const std::function<double(size_t)>& of, const char* format) const {
    const std::vector<double> v = each(of);
    char text[64];
    std::snprintf(text, sizeof(text), format, *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
  }
};

// Runs the road `runs` times, each with its floor; the outputs of the last
// run stay only with `keep`. A first run, not counted, warms the machine up
// and leaves the lanes the first floor deflates. From then on road runs and
// floors alternate, and a run's floor is the mean of the floors either side
// of it, so that a slow spell of a shared machine weighs on the road and its
// floor alike.
RUNS run_roads(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings, DWORD runs, bool sha384,
               bool keep) {
  RUNS r;
  run_sector_road(options, settings);
  FLOOR before = measure_floor(options.out_dir, sha384);
  for (DWORD i = 0; i < runs; ++i) {
    std::vector<uint64_t> peaks;
    ROAD_SETTINGS with_peaks = settings;
    with_peaks.on_stage = [&](const ROAD_STAGE&) { peaks.push_back(peak_memory_kib()); };
    reset_peak_memory();
    ROAD_REPORT report = run_sector_road(options, with_peaks);
    for (size_t k = 0; k < report.stages.size() && k < peaks.size(); ++k)
      report.stages[k].peak_rss_kib = peaks[k];
    r.reports.push_back(std::move(report));
    FLOOR after = measure_floor(options.out_dir, sha384);
    FLOOR floor = after;
    floor.deflate_seconds = (before.deflate_seconds + after.deflate_seconds) / 2;
    floor.digest_seconds = (before.digest_seconds + after.digest_seconds) / 2;
    r.floors.push_back(floor);
    before = std::move(after);
  }
  if (!keep) fs::remove_all(options.out_dir);
  return r;
}

// The stages of a road: median time, bytes, MB/s of the median, median peak
// memory, and the spread of the stage's time over the runs.
void print_stages(const RUNS& r) {
  std::printf("%-11s %9s %15s %14s %10s %13s\n", "stage", "time s", "(runs)", "bytes", "MB/s",
              "peak RSS MiB");
  const ROAD_REPORT& first = r.report();
  for (size_t k = 0; k < first.stages.size(); ++k) {
    const ROAD_STAGE& st = first.stages[k];
    const double seconds = r.median_stage(st.name);
    const double peak = median(
        r.each([&](size_t i) { return static_cast<double>(r.reports[i].stages[k].peak_rss_kib); }));
    std::printf("%-11s %9.3f %15s %14llu %10.1f %13.1f%s\n", st.name.c_str(), seconds,
                r.spread([&](size_t i) { return r.stage(i, st.name); }, "%.3f-%.3f").c_str(),
                static_cast<unsigned long long>(st.bytes), mb_per_s(st.bytes, seconds), peak / 1024,
                st.main_road ? "  main road" : "");
  }
}

void print_floor(const RUNS& r, bool sha384) {
  const FLOOR& f = r.floor();
  std::printf("%-11s %9.3f %15s %14llu %10.1f\n", "floor:zlib", r.median_zlib(),
              r.spread([&](size_t i) { return r.floors[i].deflate_seconds; }, "%.3f-%.3f").c_str(),
              static_cast<unsigned long long>(f.raw_bytes), mb_per_s(f.raw_bytes, r.median_zlib()));
  std::printf("%-11s %9.3f %15s %14llu %10.1f\n", sha384 ? "floor:sha384" : "floor:sha256",
              r.median_digest(),
              r.spread([&](size_t i) { return r.floors[i].digest_seconds; }, "%.3f-%.3f").c_str(),
              static_cast<unsigned long long>(f.bitstream_bytes),
              mb_per_s(f.bitstream_bytes, r.median_digest()));
}

// The main road against its floor, medians with the spread of the runs.
void print_road_and_floor(const RUNS& r) {
  std::printf(
      "main road %.3f s (runs %s), floor %.3f s (zlib %.3f + digest %.3f): ratio %.2f "
      "(runs %s)\n",
      r.median_main_road(), r.spread([&](size_t i) { return r.main_road(i); }, "%.3f-%.3f").c_str(),
      r.median_floor(), r.median_zlib(), r.median_digest(), r.median_ratio(),
      r.spread([&](size_t i) { return r.ratio(i); }, "%.2f-%.2f").c_str());
}

bool take_number(int& i, int argc, char** argv, const char* name, DWORD* value) {
  if (std::strcmp(argv[i], name) != 0) return false;
  if (i + 1 >= argc) {
    std::fprintf(stderr, "bench_main_road: %s needs a value\n", name);
    std::exit(2);
  }
  *value = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // 16 sectors of 4 MiB of configuration RAM each, 4 KB frames.
  DDBGEN_PARAMS params;
  params.columns = 4;
  params.rows = 4;
  params.brow_size = 63;
  params.brow_frame_size = 16;
  params.frame_bits = 32768;
  // 16 row groups of 8 blocks: 128 ERAM frames of 2560 bytes per sector.
  params.eram_col_blocks = 8;
  params.eram_row_blocks = 16;
  DWORD seed = 1, runs = 5;
  bool sha384 = false, keep = false;
  // In memory where the system offers it: the disk of a shared machine is not
  // what the stages that write are timed for.
  const fs::path scratch = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
  std::string work = (scratch / ("tavex-bench-" + std::to_string(getpid()))).string();
  for (int i = 1; i < argc; ++i) {
    if (take_number(i, argc, argv, "--columns", &params.columns) ||
        take_number(i, argc, argv, "--rows", &params.rows) ||
        take_number(i, argc, argv, "--brow-size", &params.brow_size) ||
        take_number(i, argc, argv, "--brow-frame-size", &params.brow_frame_size) ||
        take_number(i, argc, argv, "--frame-bits", &params.frame_bits) ||
        take_number(i, argc, argv, "--eram-col-blocks", &params.eram_col_blocks) ||
        take_number(i, argc, argv, "--eram-row-blocks", &params.eram_row_blocks) ||
        take_number(i, argc, argv, "--seed", &seed) ||
        take_number(i, argc, argv, "--runs", &runs)) {
      continue;
    }
    if (std::strcmp(argv[i], "--sha384") == 0) {
      sha384 = true;
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--work") == 0 && i + 1 < argc) {
      work = argv[++i];
    } else {
      std::fprintf(stderr, "bench_main_road: unknown argument '%s'\n", argv[i]);
      return 2;
    }
  }
  if (runs == 0) {
    std::fprintf(stderr, "bench_main_road: --runs must be at least 1\n");
    return 2;
  }
  msg_set_fatal_handler([](const MSG_FATAL_INFO& info) {
    std::fprintf(stderr, "bench_main_road: internal error: %s (%s %s:%d)\n", info.text.c_str(),
                 info.module.c_str(), info.file_stem.c_str(), info.line);
    _exit(2);
  });

  // The device and its images, made up before the road starts.
  fs::remove_all(work);
  const CLOCK::time_point gen_start = CLOCK::now();
  std::string error;
  if (!ddbgen_write(params, work + "/ddb", true, &error)) {
    std::fprintf(stderr, "bench_main_road: %s\n", error.c_str());
    return 2;
  }
  const double gen_seconds = seconds_since(gen_start);
  const DWORD sectors = params.columns * params.rows;
  const DWORD rows = (params.brow_size + 1) * params.brow_frame_size;
  const uint64_t image_bytes = static_cast<uint64_t>(rows) * params.frame_bits / 8;
  const DWORD eram_rows = (params.eram_row_blocks + 1) * DDBGEN_ERAM_ROWS_PER_BLOCK;
  const DWORD eram_cols = params.eram_col_blocks * DDBGEN_ERAM_COLS_PER_BLOCK;
  const uint64_t eram_bytes = static_cast<uint64_t>(eram_rows) * eram_cols / 8;
  const CLOCK::time_point synth_start = CLOCK::now();
  SYNTH_PROFILE profile;
  for (DWORD y = 0; y < params.rows; ++y) {
    for (DWORD x = 0; x < params.columns; ++x) {
      const std::string name = "SECTOR_ARRAYX" + std::to_string(x) + "Y" + std::to_string(y);
      fs::create_directories(work + "/data/" + name);
      auto write = [&](const char* block, DWORD image_rows, DWORD row_bits) {
        const IMAGE_BUFFER image =
            synth_image(seed, name + "/" + block, image_rows, row_bits, profile);
        std::ofstream(work + "/data/" + name + "/" + block + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size));
      };
      write("CRAM", rows, params.frame_bits);
      write("ERAM", eram_rows, eram_cols);
    }
  }
  const double synth_seconds = seconds_since(synth_start);

  std::printf("profile: %s\n", ddbgen_command(params).c_str());
  std::printf(
      "profile: %u sectors x %u CRAM rows of %u bytes = %.1f MiB of user images; %u frames of "
      "%u bytes per sector reach the bitstream\n",
      sectors, rows, params.frame_bits / 8, static_cast<double>(image_bytes) * sectors / (1 << 20),
      params.brow_size * params.brow_frame_size, params.frame_bits / 8);
  std::printf(
      "profile: and %u ERAM rows of %u bits = %.1f MiB more; %u frames of %u bytes per sector "
      "reach the bitstream\n",
      eram_rows, eram_cols, static_cast<double>(eram_bytes) * sectors / (1 << 20),
      params.eram_row_blocks * params.eram_col_blocks,
      DDBGEN_ERAM_ROWS_PER_BLOCK * DDBGEN_ERAM_COLS_PER_BLOCK / 8);
  std::printf(
      "profile: synthetic images: %.0f%% of rows used, %.1f set bits per used kbit, %.0f%% "
      "of used rows repeated (seed %u)\n",
      profile.used_rows * 100, profile.ones_per_kbit, profile.repeat_rows * 100, seed);
  std::printf(
      "profile: frame-space images (2D road): %.0f%% of cells used, %.0f%% of used cells repeat "
      "one of three contents per width, through the rev32 maps\n",
      profile.used_cells * 100, profile.repeat_cells * 100);
  std::printf("setup: device data %.3f s, images %.3f s (not part of the road)\n", gen_seconds,
              synth_seconds);
  std::printf(
      "each road runs %u times after one uncounted run: times, floors and peaks are the "
      "medians, (runs) their spread; each run's floor is the mean of the floors before "
      "and after it\n\n",
      runs);

  ROAD_OPTIONS options;
  options.family = work + "/ddb/" + DDBGEN_FAMILY_STEM;
  options.device = work + "/ddb/" + DDBGEN_DEVICE_STEM;
  options.data_dir = work + "/data";
  options.out_dir = work + "/out";
  options.seed = seed;
  options.sha384 = sha384;
  ROAD_SETTINGS settings;
  settings.print = false;

  bool missed = false;
  char line[320];
  auto target = [&](bool met, const char* text) {
    std::printf("  %-6s %s\n", met ? "met" : "MISSED", text);
    missed = missed || !met;
  };
  // Each memory group type's lanes compress within the band of its images.
  auto lane_bands = [&](const FLOOR& f, const RATIO_BAND* bands, size_t count, const char* road) {
    for (size_t i = 0; i < count; ++i) {
      const double r = f.ratio_of(bands[i].type);
      std::snprintf(line, sizeof(line), "%s\"%s\" lanes compress %.1fx (profile asks %.0f-%.0fx)",
                    road, bands[i].type, r, bands[i].min, bands[i].max);
      target(r >= bands[i].min && r <= bands[i].max, line);
    }
  };
  auto peak_target = [&](const RUNS& r, double at_most, const char* road) {
    std::snprintf(line, sizeof(line),
                  "%speak memory %.1f MiB = %.2fx the %.1f MiB of user images (at most %.0fx; "
                  "runs %s MiB)",
                  road, r.median_peak_kib() / 1024, r.peak_per_image_byte(),
                  static_cast<double>(r.report().image_bytes) / (1 << 20), at_most,
                  r.spread([&](size_t i) { return r.peak_kib(i) / 1024; }, "%.1f-%.1f").c_str());
    target(r.peak_per_image_byte() <= at_most, line);
  };

  RUNS plain, plain_fs, with_2d, full, full_2d;
  // The 2D road: images composed in frame space (through the rev32 maps that
  // target prediction uses), the same for the run without 2D prediction.
  ROAD_OPTIONS frame_space = options;
  frame_space.data_dir.clear();
  frame_space.out_dir = work + "/out-frame-space";
  ROAD_SETTINGS frame_space_settings = settings;
  frame_space_settings.synth.frame_space = true;
  frame_space_settings.synth.rev32_map = true;
  ROAD_OPTIONS two_d = frame_space;
  two_d.out_dir = work + "/out-2d";
  two_d.two_d = true;
  two_d.two_d_target = true;
  // The full sample: every block kind of the device with synthetic data and
  // the sample firmware, without and with 2D.
  ROAD_OPTIONS full_options = options;
  full_options.data_dir.clear();
  full_options.out_dir = work + "/out-full";
  ROAD_OPTIONS full_2d_options = full_options;
  full_2d_options.out_dir = work + "/out-full-2d";
  full_2d_options.two_d = true;
  full_2d_options.two_d_target = true;
  try {
    plain = run_roads(options, settings, runs, sha384, keep);
    plain_fs = run_roads(frame_space, frame_space_settings, runs, sha384, keep);
    with_2d = run_roads(two_d, settings, runs, sha384, keep);
    full = run_roads(full_options, settings, runs, sha384, keep);
    full_2d = run_roads(full_2d_options, settings, runs, sha384, keep);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_main_road: %s\n", e.what());
    return 2;
  }

  // The plain road.
  const ROAD_REPORT& report = plain.report();
  print_stages(plain);
  for (const char* block : {"CRAM", "ERAM"}) {
    const ROAD_FRAME_TOTALS totals = frames_of(report, block);
    std::printf("%-11s %9s %15s %14llu %10s %13s  %s frames: %llu\n", "  of which", "", "",
                static_cast<unsigned long long>(totals.bytes), "", "", block,
                static_cast<unsigned long long>(totals.frames));
  }
  print_floor(plain, sha384);
  std::printf("\nlanes: %llu raw bytes -> %llu compressed (%.1fx; floor deflate %llu bytes)\n",
              static_cast<unsigned long long>(report.lane_raw_bytes),
              static_cast<unsigned long long>(report.lane_compressed_bytes), lane_ratio_of(report),
              static_cast<unsigned long long>(plain.floor().compressed));
  print_road_and_floor(plain);
  std::snprintf(line, sizeof(line), "main road / floor = %.2f (at most %.2f)", plain.median_ratio(),
                kMaxFloorRatio);
  target(plain.median_ratio() <= kMaxFloorRatio, line);
  peak_target(plain, kMaxPlainPeakPerImageByte, "");
  const ROAD_STAGE* dump = stage_of(report, "dump");
  const uint64_t dump_bytes = dump == nullptr ? 0 : dump->bytes;
  const double dump_mbps = mb_per_s(dump_bytes, plain.median_stage("dump"));
  const std::string dump_runs = plain.spread(
      [&](size_t i) { return mb_per_s(dump_bytes, plain.stage(i, "dump")); }, "%.0f-%.0f");
  std::snprintf(line, sizeof(line), "text dump %.1f MB/s of frame bytes (at least %.0f; runs %s)",
                dump_mbps, kMinDumpMBps, dump_runs.c_str());
  target(dump_mbps >= kMinDumpMBps, line);
  lane_bands(plain.floor(), kLaneRatios, std::size(kLaneRatios), "");

  // The 2D road beside the same images without 2D.
  const double frames_2d = with_2d.median_stage("frames") - plain_fs.median_stage("frames");
  const double ratio_2d = with_2d.median_ratio();
  std::printf("\n2D road (--2d --2d-target) beside the same frame-space images without 2D:\n");
  std::printf("%-11s %12s %12s\n", "", "without 2D", "with 2D");
  std::printf("%-11s %12.3f %12.3f  (2D part %.3f s)\n", "frames s",
              plain_fs.median_stage("frames"), with_2d.median_stage("frames"), frames_2d);
  std::printf("%-11s %12.3f %12.3f\n", "groups s", plain_fs.median_stage("groups"),
              with_2d.median_stage("groups"));
  std::printf("%-11s %12.3f %12.3f  (runs %s with 2D)\n", "main road s",
              plain_fs.median_main_road(), with_2d.median_main_road(),
              with_2d.spread([&](size_t i) { return with_2d.main_road(i); }, "%.3f-%.3f").c_str());
  std::printf("%-11s %12llu %12llu\n", "lanes raw",
              static_cast<unsigned long long>(plain_fs.report().lane_raw_bytes),
              static_cast<unsigned long long>(with_2d.report().lane_raw_bytes));
  std::printf("%-11s %12llu %12llu\n", "compressed",
              static_cast<unsigned long long>(plain_fs.report().lane_compressed_bytes),
              static_cast<unsigned long long>(with_2d.report().lane_compressed_bytes));
  std::printf("%-11s %12.1f %12.1f\n", "lane ratio", lane_ratio_of(plain_fs.report()),
              lane_ratio_of(with_2d.report()));
  for (const char* type : {"CRAM", "ERAM"}) {
    std::printf("%-11s %12.1f %12.1f\n", (std::string("  ") + type).c_str(),
                plain_fs.floor().ratio_of(type), with_2d.floor().ratio_of(type));
  }
  std::printf("%-11s %12llu %12llu\n", "ERAM frames",
              static_cast<unsigned long long>(frames_of(plain_fs.report(), "ERAM").frames),
              static_cast<unsigned long long>(frames_of(with_2d.report(), "ERAM").frames));
  std::printf("%-11s %12.3f %12.3f  (zlib %.3f + digest %.3f with 2D)\n", "floor s",
              plain_fs.median_floor(), with_2d.median_floor(), with_2d.median_zlib(),
              with_2d.median_digest());
  const double plain_fs_zlib = plain_fs.median_zlib();
  std::snprintf(line, sizeof(line),
                "2D part of the frames stage %.3f s = %.2fx the floor:zlib %.3f s without 2D (at "
                "most %.1fx)",
                frames_2d, plain_fs_zlib > 0 ? frames_2d / plain_fs_zlib : 0, plain_fs_zlib,
                kMax2dFramesPerFloorZlib);
  target(frames_2d <= kMax2dFramesPerFloorZlib * plain_fs_zlib, line);
  std::snprintf(line, sizeof(line), "2D road / its floor = %.2f (at most %.1f; runs %s)", ratio_2d,
                kMax2dFloorRatio,
                with_2d.spread([&](size_t i) { return with_2d.ratio(i); }, "%.2f-%.2f").c_str());
  target(ratio_2d <= kMax2dFloorRatio, line);
  peak_target(with_2d, kMaxPeakPerImageByte, "2D road ");
  lane_bands(plain_fs.floor(), kFrameSpaceLaneRatios, std::size(kFrameSpaceLaneRatios),
             "frame-space ");
  lane_bands(with_2d.floor(), k2dLaneRatios, std::size(k2dLaneRatios), "2D ");

  // The full sample at scale.
  for (const RUNS* r : {&full, &full_2d}) {
    const bool is_2d = r == &full_2d;
    const ROAD_REPORT& rep = r->report();
    std::printf(
        "\nfull sample%s: %u sectors, %u elements, every block kind with synthetic data "
        "and the sample firmware; %u groups\n",
        is_2d ? " with --2d --2d-target" : "", rep.sectors, rep.elements, rep.groups);
    print_stages(*r);
    std::string kinds;
    for (const auto& [block, totals] : rep.frames_by_block) {
      kinds += (kinds.empty() ? "" : ", ") + block + " " + std::to_string(totals.frames);
    }
    std::printf("frames by block: %s\n", kinds.c_str());
    print_floor(*r, sha384);
    std::printf("lanes: %llu raw bytes -> %llu compressed (%.1fx) in %zu group types\n",
                static_cast<unsigned long long>(rep.lane_raw_bytes),
                static_cast<unsigned long long>(rep.lane_compressed_bytes), lane_ratio_of(rep),
                r->floor().lanes.size());
    print_road_and_floor(*r);
    const double at_most = is_2d ? kMax2dFloorRatio : kMaxFloorRatio;
    std::snprintf(line, sizeof(line), "full sample%s: main road / floor = %.2f (at most %.2f)",
                  is_2d ? " with 2D" : "", r->median_ratio(), at_most);
    target(r->median_ratio() <= at_most, line);
    peak_target(*r, kMaxPeakPerImageByte, is_2d ? "full sample with 2D: " : "full sample: ");
  }

  if (keep) {
    std::printf("\nwork directory kept: %s\n", work.c_str());
  } else {
    fs::remove_all(work);
  }
  return missed ? 1 : 0;
}
