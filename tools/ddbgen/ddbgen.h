// Sample device data for the sector-based "XERITH" family: a top family and
// device file, the sector family and device files that the top device's
// "SECTOR_ARRAY" names, and the element family and device files of its
// "IO_ARRAY", "UIB_ARRAY" and "HNOC_ARRAY". The default shape is the small sample committed under
// data/ddb/xr_fake; larger shapes serve benchmarks.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ddb.pb.h"
#include "host_types.h"

// File stems as a host names them (the loader appends ".ddb").
inline constexpr const char* DDBGEN_FAMILY_STEM = "xerith_family_npcf";
inline constexpr const char* DDBGEN_DEVICE_STEM = "xr_fake";
inline constexpr const char* DDBGEN_SECTOR_FAMILY_STEM = "xerith_sector_family_npcf";
// The sector blocks without frames of their own: the external-file block
// and the dummy block.
inline constexpr const char* DDBGEN_EXT_FILE_BLOCK = "BITASM_GENERAL_DATA";
inline constexpr const char* DDBGEN_DUMMY_BLOCK = "ESRAM_BBUS";
// Where the committed sample lies, from the top of the source tree.
inline constexpr const char* DDBGEN_SAMPLE_OUT = "data/ddb/xr_fake";
// The "AIB_ARRAY" of transceiver tiles: its family file and, per element
// type, the device file "aib_<type>" (no device stem for this array).
inline constexpr const char* DDBGEN_AIB_FAMILY_STEM = "xerith_aib_family_npcf";

// Shape of the generated device. Every sector has one spare IP row after its
// data rows, so a sector CRAM block holds (brow_size + 1) * brow_frame_size
// frames of which brow_size * brow_frame_size reach the bitstream.
// A sector's ERAM is cut into blocks of DDBGEN_ERAM_ROWS_PER_BLOCK rows by
// DDBGEN_ERAM_COLS_PER_BLOCK columns, one frame each (one 2D cell of 2560
// bytes); one block's height of spare rows lies below the data rows.
struct DDBGEN_PARAMS {
  DWORD columns = 2;          // sector columns of the grid (CNOC x)
  DWORD rows = 2;             // sector rows of the grid (CNOC y)
  DWORD brow_size = 4;        // IP rows per sector
  DWORD brow_frame_size = 4;  // frames per IP row
  DWORD frame_bits = 384;     // CRAM bits per frame, split evenly into DR0 and DR1
  DWORD eram_col_blocks = 4;  // ERAM column blocks per sector
  DWORD eram_row_blocks = 2;  // ERAM row groups per sector, above the spare rows
  // CNOC x of grid column 0: 0 keeps CNOC coordinates equal to the grid;
  // otherwise at least the sector count, so that the bus-chain rows found
  // by grid index and those found by CNOC position do not overlap.
  DWORD cnoc_x_base = 0;
  // Two sector-parameter blocks, "FW_PARAMS_WEST" (CNOC x below 32) and
  // "FW_PARAMS_EAST" (from 32 on), in place of the one "FW_PARAMS".
  bool fw_params_halves = false;
  // CNOC x against the grid order: grid column x of the sectors at CNOC x
  // base + columns - 1 - x, IO and UIB element k at CNOC x 1 - k. A row
  // looked up by CNOC position is then another sector's or element's.
  bool cnoc_x_reversed = false;
};

inline constexpr DWORD DDBGEN_ERAM_COLS_PER_BLOCK = 40;
inline constexpr DWORD DDBGEN_ERAM_ROWS_PER_BLOCK = 512;

struct DDBGEN_FILE {
  std::string name;     // file name, ".ddb" included
  std::string summary;  // one line on what the file holds
  npcf_ddb::DdbFile file;
};

// Empty when `params` can be generated, else why not.
std::string ddbgen_check(const DDBGEN_PARAMS& params);

// The command line that generates `params` ("ddbgen" plus the flags that
// differ from the defaults; the output directory is left out).
std::string ddbgen_command(const DDBGEN_PARAMS& params);
// The command a file written by ddbgen_write names as the one that
// regenerates it: with --out of the committed sample for the default shape,
// "--out DIR" otherwise. The program names the command as it was run.
std::string ddbgen_regenerate_command(const DDBGEN_PARAMS& params);

// The files of the device, top family first: the top family and device, the
// sector family and device files, the AIB family and element files. Throws std::invalid_argument
// with the text of ddbgen_check when the parameters are not usable.
std::vector<DDBGEN_FILE> ddbgen_build(const DDBGEN_PARAMS& params);

// The text form of one file, behind a comment that names the generating command.
std::string ddbgen_text(const DDBGEN_FILE& file, const DDBGEN_PARAMS& params);

// Builds the device and writes its files into `dir` (created when missing),
// in the text form or, with `binary`, in the binary form. False with the
// reason in `error`.
bool ddbgen_write(const DDBGEN_PARAMS& params, const std::string& dir, bool binary,
                  std::string* error);

// The text form of one file, behind a comment that names `command`.
std::string ddbgen_file_text(const DDBGEN_FILE& file, const std::string& command);
// A check of the files once all are written, before any takes its place:
// given the directory where they lie under their names, "" or why they are
// refused.
using DDBGEN_CHECK = std::function<std::string(const std::string& staged_dir)>;
// Writes `files` into `dir` (created when missing), in the text form (whose
// comment names `command`) or the binary form, all or nothing: each is
// written in full beside the others in a staging directory inside `dir`,
// `check` (when given) runs on them there, and only then do they take their
// places. Only nothing or a regular file of one link that the user may
// write is replaced at one of their names; anything else is refused before
// anything is written. A failure, running out of memory included, leaves
// `dir` as it was (and removes it when this call made it). False with the
// reason in `error`, naming the file and the system's reason.
bool ddbgen_write_files(const std::vector<DDBGEN_FILE>& files, const std::string& command,
                        const std::string& dir, bool binary, std::string* error,
                        const DDBGEN_CHECK& check = nullptr);

// ---- the older sample ----
// A device without sector arrays whose "CRAM" block takes the JX
// configuration-RAM flow, committed under data/ddb/jx_fake: a family and a
// device file of a fixed shape.
inline constexpr const char* DDBGEN_JX_FAMILY_STEM = "ashen_family_npcf";
inline constexpr const char* DDBGEN_JX_DEVICE_STEM = "jx_fake";
inline constexpr const char* DDBGEN_JX_SAMPLE_OUT = "data/ddb/jx_fake";

// The command line that regenerates it.
std::string ddbgen_jx_command();
bool ddbgen_jx_write(const std::string& dir, bool binary, std::string* error);

// The samples of the KQ and legacy flows, committed under data/ddb/kq_fake
// and data/ddb/legacy_fake.
inline constexpr const char* DDBGEN_KQ_FAMILY_STEM = "bramble_family_npcf";
inline constexpr const char* DDBGEN_KQ_DEVICE_STEM = "kq_fake";
inline constexpr const char* DDBGEN_KQ_SAMPLE_OUT = "data/ddb/kq_fake";
inline constexpr const char* DDBGEN_LEGACY_FAMILY_STEM = "cinder_family_npcf";
inline constexpr const char* DDBGEN_LEGACY_DEVICE_STEM = "legacy_fake";
inline constexpr const char* DDBGEN_LEGACY_SAMPLE_OUT = "data/ddb/legacy_fake";

// ---- every older sample: devices without sector arrays, one CRAM flow each ----
struct DDBGEN_OLDER_SAMPLE {
  const char* name;         // the --sample value
  const char* family_stem;  // file stems, as a host names them
  const char* device_stem;
  const char* out;  // where it is committed, from the top of the source tree
  const char* what;  // what it is, for the usage text
  std::vector<DDBGEN_FILE> (*build)();  // its two files, family first
};

// The older samples: "jx" (data/ddb/jx_fake), "kq" (data/ddb/kq_fake) and
// "legacy" (data/ddb/legacy_fake).
const std::vector<DDBGEN_OLDER_SAMPLE>& ddbgen_older_samples();
// The older sample named `name`, or null.
const DDBGEN_OLDER_SAMPLE* ddbgen_older_sample(const std::string& name);
// The command line that regenerates it.
std::string ddbgen_sample_command(const DDBGEN_OLDER_SAMPLE& sample);
bool ddbgen_sample_write(const DDBGEN_OLDER_SAMPLE& sample, const std::string& dir, bool binary,
                         std::string* error);
