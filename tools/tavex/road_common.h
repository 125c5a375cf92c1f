// What the roads share, below both: the stages and the report of a run,
// how a run loads and checks the device data and picks its road, and the
// generator, staging and dump helpers both roads drive the library with.
// Neither road's header is needed here.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "road_images.h"
#include "road_manifest.h"
#include "road_options.h"
#include "road_outputs.h"

// The data one sector-road run may build frames from, in bytes: every
// block's data (its file, or the synthetic data its device data ask for), or
// what its message sends when that is more. Counted before anything is read;
// frames of register data peak at about five times their bytes.
constexpr uint64_t ROAD_MAX_RUN_DATA_BYTES = uint64_t{192} << 20;

// One stage of a run, as reported on its line and to the caller.
struct ROAD_STAGE {
  std::string name;
  double seconds = 0;
  uint64_t bytes = 0;         // the bytes the stage works through (see road_stage_bytes_meaning)
  bool main_road = false;     // part of the main-road time
  uint64_t peak_rss_kib = 0;  // the process's peak resident memory at the stage's end
  std::string detail;
};

// Frames of one kind of sector block, built in the frames stage.
struct ROAD_FRAME_TOTALS {
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

struct ROAD_REPORT {
  std::vector<ROAD_STAGE> stages;
  DWORD sectors = 0;
  DWORD elements = 0;  // of the arrays other than "SECTOR_ARRAY" (IO, UIB)
  uint64_t frames = 0;
  uint64_t frame_bytes = 0;
  // The frames and bytes above by block name ("CRAM", "ERAM", ...), in the
  // order of the kinds; blocks without data are left out.
  std::vector<std::pair<std::string, ROAD_FRAME_TOTALS>> frames_by_block;
  uint64_t image_bytes = 0;
  uint64_t lane_raw_bytes = 0;
  uint64_t lane_compressed_bytes = 0;
  uint64_t bitstream_bytes = 0;
  DWORD groups = 0;
  std::string out_dir;
};

struct ROAD_SETTINGS {
  SYNTH_PROFILE synth;
  bool print = true;  // stage lines, progress and the summary on standard output
  std::function<void(const ROAD_STAGE&)> on_stage;
};

class NPCF_INFO;

// True when the family describes an array block (a block that is neither a
// settings block nor a data block): a sector-based device.
bool road_has_array_blocks(const NPCF_INFO& family);

// The family file beside `device` (ddb_family_beside): of the files whose
// names end in "family_npcf", the one whose family type is not a sector
// family's. Throws ROAD_INPUT_ERROR when there is none or more than one, or
// one of them does not load.
std::string road_family_beside(const std::string& device);

// The options a road runs with: a device given without --family takes the
// family file beside it (road_family_beside).
ROAD_OPTIONS road_resolve_family(const ROAD_OPTIONS& options);

// True when the family file of `options` (as road_resolve_family gives
// them) describes a sector-based device, which takes the sector road; a
// device without sector arrays takes the older road. Throws
// ROAD_INPUT_ERROR when the family file does not load or is not one.
bool road_is_sector_based(const ROAD_OPTIONS& options);

// Flushes standard output; a line that did not arrive there (a full disk,
// a closed pipe) is an error of the run's: throws ROAD_INPUT_ERROR
// "standard output: cannot write: <reason>". Clear errno before the
// printing it checks, so the reason is the write's own.
void road_flush_stdout();
// Checks, before anything is written, the paths of `options` that the
// manifest records: each must be UTF-8 (check_manifest_path).
void road_check_manifest_paths(const ROAD_OPTIONS& options);
// Refuses an --out that is the working directory or holds it, before
// anything is written: the run would replace the shell's own directory.
// Both are compared where they lead (links followed). Throws ROAD_INPUT_ERROR.
void road_check_out_apart_from_cwd(const std::string& out_dir);
// What the run is at, for the message when memory runs out: the stage
// road_run_stage runs, and the block where the stage goes block by block
// (empty: none; each stage starts with none).
void road_note_block(const std::string& block);
// "out of memory in the <stage> stage[, <block>]".
std::string road_out_of_memory_text();

class TAVEX_IGEN;
// Runs one stage: times it, prints its line and records it in `report`.
void road_run_stage(const char* name, bool main_road, const ROAD_SETTINGS& settings,
                    ROAD_REPORT& report, const std::function<void(ROAD_STAGE&)>& body);
// Loads one programming-data file the way the module will, so that a file
// that is missing or does not parse is reported as the user's input;
// `resolved` gets the path actually read.
std::unique_ptr<NPCF_INFO> road_check_ddb(const std::string& path, bool family,
                                          std::string* resolved);
// Deletes a generator the way its owner must: its 2D data first.
struct ROAD_GEN_DELETER {
  void operator()(TAVEX_IGEN* gen) const;
};
using ROAD_GEN = std::unique_ptr<TAVEX_IGEN, ROAD_GEN_DELETER>;
// "1 group", "2 groups".
std::string road_count_of(uint64_t n, const std::string& what);
class TAVEX_IBLOCK;
// The bytes of a data block's frames; `frames` gets their count.
uint64_t road_frame_bytes(TAVEX_IBLOCK* block, DWORD* frames);
// A block type or a device type by its name ("BLOCK<n>" or "device type <n>"
// when it has none).
std::string road_block_name(DWORD type);
std::string road_device_name(DWORD type);
// The inputs a manifest names, as the command line gave them; `family_file`
// and `device_file` are the files read.
MANIFEST_INPUTS road_manifest_inputs(const ROAD_OPTIONS& options, const std::string& family_file,
                                     const std::string& device_file,
                                     const std::string& device_name);
// A new generator of the options' family and device files, at their debug level.
ROAD_GEN road_new_generator(const ROAD_OPTIONS& options);
// process_pcfs, its error codes turned into the user's errors (a family
// file missing, as `missing_family` words it; device data a frame manager
// refuses) or an internal error.
void road_process_pcfs(TAVEX_IGEN* gen, const std::string& device_file, DWORD device_type,
                       const std::function<std::string()>& missing_family);
// The device data of a run, loaded: the files read, the device file's
// records and the generator, whose process_pcfs has loaded the sectors' and
// elements' files.
struct ROAD_LOADED {
  std::string family_file;
  std::string device_file;
  std::unique_ptr<NPCF_INFO> device;
  ROAD_GEN gen;
};
// Loads the device data of `options` (as road_resolve_family gives them) as
// a run of the sector road (`sector_road`) or the older road does: the
// check installed in the run's mode, the family file and the device file
// checked, a generator created with the road's options, and process_pcfs,
// whose loads the check sees too. Throws ROAD_INPUT_ERROR naming the file;
// a sector's file that does not load ends in the module's internal error,
// its load record the failed one.
ROAD_LOADED road_load_device_data(const ROAD_OPTIONS& options, bool sector_road);
// Every file staged so far, with its size and SHA-256; `bytes` gets their sum.
std::vector<MANIFEST_FILE> road_staged_files(const OUTPUT_STAGE& stage, uint64_t* bytes);
// The text dump of a generator's blocks, as its write_to_file writes it,
// through a stream of the host's: the generator's call reports nothing, and
// a dump cut short by a full disk must not pass for a whole one. Returns
// the bytes written.
uint64_t road_write_dump(const OUTPUT_STAGE& stage, const std::string& rel, TAVEX_IGEN* gen);
// Settings blocks keep their CRC word from processing; the link values were
// written after it, so every CRC is brought up to date.
void road_update_crcs(TAVEX_IGEN* gen);
