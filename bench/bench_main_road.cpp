// The main road on a large generated device, stage by stage, against its
// floor: zlib deflate alone over the same lane streams plus the digest of the
// same bitstream bytes. Then the road with --2d --2d-target on images
// composed in frame space, beside the same images without 2D prediction.
// Run by scripts/bench, never by the tests.
//
//   bench_main_road [--work DIR] [--columns N] [--rows N] [--brow-size N]
//                   [--brow-frame-size N] [--frame-bits N] [--eram-col-blocks N]
//                   [--eram-row-blocks N] [--seed N] [--sha384] [--keep]
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "host.h"
#include "road.h"
#include "road_errors.h"
#include "road_images.h"
#include "road_outputs.h"

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

namespace {

// Targets of the main road; checked here, never by the tests.
constexpr double kMaxFloorRatio = 1.25;
constexpr double kMaxPeakPerImageByte = 4.0;
constexpr double kMinDumpMBps = 300.0;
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

// The floor of a run: deflate alone over its memory groups' lane streams
// (configuration and embedded RAM, recovered by inflating the lanes) and the
// digest of its bitstream's bytes.
struct FLOOR {
  double deflate_seconds = 0, digest_seconds = 0;
  uint64_t raw_bytes = 0, compressed = 0, bitstream_bytes = 0;
  std::map<std::string, LANES> lanes;  // by group type
  double seconds() const { return deflate_seconds + digest_seconds; }
};

FLOOR measure_floor(const std::string& out_dir, bool sha384) {
  FLOOR f;
  for (const char* type : {"CRAM", "ERAM"}) {
    std::string dir = type;
    for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dir = out_dir + "/" + dir + "_group";
    if (!fs::exists(dir)) continue;
    LANES& lanes = f.lanes[type];
    for (const auto& group : fs::directory_iterator(dir)) {
      for (int l = 0; l < 2; ++l) {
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

// Peak memory is the process's; it starts again from the current size
// before each road so that each road's peak is its own.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double lane_ratio_of(const ROAD_REPORT& report) {
  return report.lane_compressed_bytes == 0 ? 0
                                           : static_cast<double>(report.lane_raw_bytes) /
                                                 static_cast<double>(report.lane_compressed_bytes);
}

double main_road_seconds(const ROAD_REPORT& report) {
  double seconds = 0;
  for (const ROAD_STAGE& st : report.stages) seconds += st.main_road ? st.seconds : 0;
  return seconds;
}

double stage_seconds(const ROAD_REPORT& report, const std::string& name) {
  for (const ROAD_STAGE& st : report.stages)
    if (st.name == name) return st.seconds;
  return 0;
}

uint64_t road_peak_kib(const ROAD_REPORT& report) {
  return report.stages.empty() ? 0 : report.stages.back().peak_rss_kib;
}

// Frames and bytes the frames stage built for one block kind.
ROAD_FRAME_TOTALS frames_of(const ROAD_REPORT& report, const std::string& block) {
  for (const auto& [name, totals] : report.frames_by_block)
    if (name == block) return totals;
  return {};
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
  DWORD seed = 1;
  bool sha384 = false, keep = false;
  std::string work =
      (fs::temp_directory_path() / ("tavex-bench-" + std::to_string(getpid()))).string();
  for (int i = 1; i < argc; ++i) {
    if (take_number(i, argc, argv, "--columns", &params.columns) ||
        take_number(i, argc, argv, "--rows", &params.rows) ||
        take_number(i, argc, argv, "--brow-size", &params.brow_size) ||
        take_number(i, argc, argv, "--brow-frame-size", &params.brow_frame_size) ||
        take_number(i, argc, argv, "--frame-bits", &params.frame_bits) ||
        take_number(i, argc, argv, "--eram-col-blocks", &params.eram_col_blocks) ||
        take_number(i, argc, argv, "--eram-row-blocks", &params.eram_row_blocks) ||
        take_number(i, argc, argv, "--seed", &seed)) {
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
      const IMAGE_BUFFER image =
          synth_image(seed, name + "/CRAM", rows, params.frame_bits, profile);
      fs::create_directories(work + "/data/" + name);
      std::ofstream(work + "/data/" + name + "/CRAM.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size));
      const IMAGE_BUFFER eram = synth_image(seed, name + "/ERAM", eram_rows, eram_cols, profile);
      std::ofstream(work + "/data/" + name + "/ERAM.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(eram.data()),
                 static_cast<std::streamsize>(eram.size));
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
  std::printf("setup: device data %.3f s, images %.3f s (not part of the road)\n\n", gen_seconds,
              synth_seconds);

  ROAD_OPTIONS options;
  options.family = work + "/ddb/" + DDBGEN_FAMILY_STEM;
  options.device = work + "/ddb/" + DDBGEN_DEVICE_STEM;
  options.data_dir = work + "/data";
  options.out_dir = work + "/out";
  options.seed = seed;
  options.sha384 = sha384;
  ROAD_SETTINGS settings;
  settings.print = false;
  ROAD_REPORT report;
  try {
    reset_peak_memory();
    report = run_road(options, settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_main_road: %s\n", e.what());
    return 2;
  }
  const FLOOR floor = measure_floor(options.out_dir, sha384);
  const double deflate_seconds = floor.deflate_seconds;
  const double digest_seconds = floor.digest_seconds;
  const double floor_seconds = floor.seconds();
  const uint64_t raw_bytes = floor.raw_bytes, floor_compressed = floor.compressed;

  std::printf("%-11s %9s %14s %10s %13s\n", "stage", "time s", "bytes", "MB/s", "peak RSS MiB");
  double main_road = 0, dump_mbps = 0;
  uint64_t peak_main = 0;
  for (const ROAD_STAGE& st : report.stages) {
    std::printf("%-11s %9.3f %14llu %10.1f %13.1f%s\n", st.name.c_str(), st.seconds,
                static_cast<unsigned long long>(st.bytes), mb_per_s(st.bytes, st.seconds),
                static_cast<double>(st.peak_rss_kib) / 1024, st.main_road ? "  main road" : "");
    if (st.main_road) {
      main_road += st.seconds;
      peak_main = std::max(peak_main, st.peak_rss_kib);
    }
    if (st.name == "dump") dump_mbps = mb_per_s(st.bytes, st.seconds);
  }
  const ROAD_FRAME_TOTALS cram_frames = frames_of(report, "CRAM");
  const ROAD_FRAME_TOTALS eram_frames = frames_of(report, "ERAM");
  std::printf("%-11s %9s %14llu %10s %13s  CRAM frames: %llu\n", "  of which", "",
              static_cast<unsigned long long>(cram_frames.bytes), "", "",
              static_cast<unsigned long long>(cram_frames.frames));
  std::printf("%-11s %9s %14llu %10s %13s  ERAM frames: %llu\n", "  of which", "",
              static_cast<unsigned long long>(eram_frames.bytes), "", "",
              static_cast<unsigned long long>(eram_frames.frames));
  std::printf("%-11s %9.3f %14llu %10.1f\n", "floor:zlib", deflate_seconds,
              static_cast<unsigned long long>(raw_bytes), mb_per_s(raw_bytes, deflate_seconds));
  std::printf("%-11s %9.3f %14llu %10.1f\n", sha384 ? "floor:sha384" : "floor:sha256",
              digest_seconds, static_cast<unsigned long long>(floor.bitstream_bytes),
              mb_per_s(floor.bitstream_bytes, digest_seconds));

  const double lane_ratio = lane_ratio_of(report);
  const double ratio = floor_seconds > 0 ? main_road / floor_seconds : 0;
  const uint64_t images = report.image_bytes;
  // The road's own peak: at the end of its last stage, before the floor runs.
  const uint64_t peak_road = road_peak_kib(report);
  const double peak_per_byte =
      images == 0 ? 0 : static_cast<double>(peak_road) * 1024 / static_cast<double>(images);
  std::printf("\nlanes: %llu raw bytes -> %llu compressed (%.1fx; floor deflate %llu bytes)\n",
              static_cast<unsigned long long>(report.lane_raw_bytes),
              static_cast<unsigned long long>(report.lane_compressed_bytes), lane_ratio,
              static_cast<unsigned long long>(floor_compressed));
  std::printf("main road %.3f s, floor %.3f s (zlib %.3f + digest %.3f): ratio %.2f\n", main_road,
              floor_seconds, deflate_seconds, digest_seconds, ratio);
  bool missed = false;
  auto target = [&](bool met, const char* text) {
    std::printf("  %-6s %s\n", met ? "met" : "MISSED", text);
    missed = missed || !met;
  };
  char line[256];
  std::snprintf(line, sizeof(line), "main road / floor = %.2f (at most %.2f)", ratio,
                kMaxFloorRatio);
  target(ratio <= kMaxFloorRatio, line);
  std::snprintf(line, sizeof(line),
                "peak memory %.1f MiB = %.2fx the %.1f MiB of user images (at most %.0fx; %.1f "
                "MiB at the end of the main road)",
                static_cast<double>(peak_road) / 1024, peak_per_byte,
                static_cast<double>(images) / (1 << 20), kMaxPeakPerImageByte,
                static_cast<double>(peak_main) / 1024);
  target(peak_per_byte <= kMaxPeakPerImageByte, line);
  std::snprintf(line, sizeof(line), "text dump %.1f MB/s of frame bytes (at least %.0f)", dump_mbps,
                kMinDumpMBps);
  target(dump_mbps >= kMinDumpMBps, line);
  // Each memory group type's lanes compress within the band of its images.
  auto lane_bands = [&](const FLOOR& f, const RATIO_BAND* bands, size_t count, const char* road) {
    for (size_t i = 0; i < count; ++i) {
      const auto it = f.lanes.find(bands[i].type);
      const double r = it == f.lanes.end() ? 0 : it->second.ratio();
      std::snprintf(line, sizeof(line), "%s\"%s\" lanes compress %.1fx (profile asks %.0f-%.0fx)",
                    road, bands[i].type, r, bands[i].min, bands[i].max);
      target(r >= bands[i].min && r <= bands[i].max, line);
    }
  };
  lane_bands(floor, kLaneRatios, std::size(kLaneRatios), "");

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
  ROAD_REPORT plain_fs, with_2d;
  try {
    reset_peak_memory();
    plain_fs = run_road(frame_space, frame_space_settings);
    reset_peak_memory();
    with_2d = run_road(two_d, settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_main_road: %s\n", e.what());
    return 2;
  }
  const FLOOR plain_fs_floor = measure_floor(frame_space.out_dir, sha384);
  const FLOOR floor_2d = measure_floor(two_d.out_dir, sha384);
  const double frames_2d = stage_seconds(with_2d, "frames") - stage_seconds(plain_fs, "frames");
  const double road_2d = main_road_seconds(with_2d);
  const double ratio_2d = floor_2d.seconds() > 0 ? road_2d / floor_2d.seconds() : 0;
  const double peak_2d = static_cast<double>(road_peak_kib(with_2d)) * 1024 /
                         static_cast<double>(std::max<uint64_t>(with_2d.image_bytes, 1));
  std::printf("\n2D road (--2d --2d-target) beside the same frame-space images without 2D:\n");
  std::printf("%-11s %12s %12s\n", "", "without 2D", "with 2D");
  std::printf("%-11s %12.3f %12.3f  (2D part %.3f s)\n", "frames s",
              stage_seconds(plain_fs, "frames"), stage_seconds(with_2d, "frames"), frames_2d);
  std::printf("%-11s %12.3f %12.3f\n", "groups s", stage_seconds(plain_fs, "groups"),
              stage_seconds(with_2d, "groups"));
  std::printf("%-11s %12.3f %12.3f\n", "main road s", main_road_seconds(plain_fs), road_2d);
  std::printf("%-11s %12llu %12llu\n", "lanes raw",
              static_cast<unsigned long long>(plain_fs.lane_raw_bytes),
              static_cast<unsigned long long>(with_2d.lane_raw_bytes));
  std::printf("%-11s %12llu %12llu\n", "compressed",
              static_cast<unsigned long long>(plain_fs.lane_compressed_bytes),
              static_cast<unsigned long long>(with_2d.lane_compressed_bytes));
  std::printf("%-11s %12.1f %12.1f\n", "lane ratio", lane_ratio_of(plain_fs),
              lane_ratio_of(with_2d));
  for (const char* type : {"CRAM", "ERAM"}) {
    auto ratio_of = [&](const FLOOR& f) {
      const auto it = f.lanes.find(type);
      return it == f.lanes.end() ? 0.0 : it->second.ratio();
    };
    std::printf("%-11s %12.1f %12.1f\n", (std::string("  ") + type).c_str(),
                ratio_of(plain_fs_floor), ratio_of(floor_2d));
  }
  std::printf("%-11s %12llu %12llu\n", "ERAM frames",
              static_cast<unsigned long long>(frames_of(plain_fs, "ERAM").frames),
              static_cast<unsigned long long>(frames_of(with_2d, "ERAM").frames));
  std::printf("%-11s %12.3f %12.3f  (zlib %.3f + digest %.3f with 2D)\n", "floor s",
              plain_fs_floor.seconds(), floor_2d.seconds(), floor_2d.deflate_seconds,
              floor_2d.digest_seconds);
  std::snprintf(line, sizeof(line),
                "2D part of the frames stage %.3f s = %.2fx the floor:zlib %.3f s without 2D (at "
                "most %.1fx)",
                frames_2d,
                plain_fs_floor.deflate_seconds > 0 ? frames_2d / plain_fs_floor.deflate_seconds : 0,
                plain_fs_floor.deflate_seconds, kMax2dFramesPerFloorZlib);
  target(frames_2d <= kMax2dFramesPerFloorZlib * plain_fs_floor.deflate_seconds, line);
  std::snprintf(line, sizeof(line), "2D road / its floor = %.2f (at most %.1f)", ratio_2d,
                kMax2dFloorRatio);
  target(ratio_2d <= kMax2dFloorRatio, line);
  std::snprintf(line, sizeof(line), "2D road peak memory %.2fx the image bytes (at most %.0fx)",
                peak_2d, kMaxPeakPerImageByte);
  target(peak_2d <= kMaxPeakPerImageByte, line);
  lane_bands(plain_fs_floor, kFrameSpaceLaneRatios, std::size(kFrameSpaceLaneRatios),
             "frame-space ");
  lane_bands(floor_2d, k2dLaneRatios, std::size(k2dLaneRatios), "2D ");

  if (keep) {
    std::printf("\nwork directory kept: %s\n", work.c_str());
  } else {
    fs::remove_all(work);
  }
  return missed ? 1 : 0;
}
