/*
 * Resolves where the sample device data lives, derives the default family and device files from
 * it, holds the usage text and turns the argument list into a ROAD_OPTIONS. parse_road_options
 * walks the arguments once and splits "--name=value" forms. It hands each name to a flag, value or
 * path reader, and each reader records the name so a repeat is rejected. Once every argument is
 * read, it checks the options that exclude or need each other. Numbers go through parse_number,
 * which takes plain decimal digits up to a per-option maximum. The sample root is computed on the
 * first call and cached, so both default paths share one filesystem lookup.
 */
#include "road_options.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "road_errors.h"
#include "road_pr.h"

std::string road_sample_data() {
  // An installed program has the sample beside it; one run from its build
  // tree reads the sources' copy.
  static const std::string root = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Reading /proc/self/exe only works where procfs exists, as on Linux; any failure sets ec and
    // the code goes straight to the source-tree copy.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      // TAVEX_INSTALLED_DATA is joined to the executable's own directory, and lexically_normal
      // folds any ".." parts as text, without touching the filesystem.
      const fs::path installed = (exe.parent_path() / TAVEX_INSTALLED_DATA).lexically_normal();
      // The installed copy counts only if its ddb/xr_fake directory exists; an error from
      // is_directory is reported through ec and counts as absent.
      if (fs::is_directory(installed / "ddb" / "xr_fake", ec)) return installed.string();
    }
    // The source-tree path is returned without checking that it exists, so a missing sample
    // surfaces only when the family or device file is opened.
    return std::string(TAVEX_SOURCE_DATA);
  }();
  return root;
}

// Both sample paths are plain strings built on the cached root, and neither is checked for
// existence here.
std::string road_sample_family() { return road_sample_data() + "/ddb/xr_fake/xerith_family_npcf"; }
std::string road_sample_device() { return road_sample_data() + "/ddb/xr_fake/xr_fake"; }

std::string road_version() { return TAVEX_VERSION; }

// An empty field means the option was not given, because path() rejects an empty value on the
// command line.
std::string road_family_path(const ROAD_OPTIONS& options) {
  return options.family.empty() ? road_sample_family() : options.family;
}

std::string road_device_path(const ROAD_OPTIONS& options) {
  return options.device.empty() ? road_sample_device() : options.device;
}

// Of the rules this text states, parse_road_options itself enforces only the option names,
// repeats, value forms and ranges, and the --seed/--data, --pr/--pr-mode and --hip-fixed/--data
// pairings.
std::string road_usage() {
  return "usage: tavex [options]\n"
         "\n"
         "Builds the configuration bitstream of a sector-based device: loads the device\n"
         "data, hands every sector its configuration-RAM image, builds the frames,\n"
         "compresses them into block groups and chains them into a hashed top bitstream.\n"
         "\n"
         "  --family FILE      family programming-data file (default: the one file\n"
         "                     beside the device whose name ends in family_npcf, not\n"
         "                     a sector family (its family type ends in _SECTOR); for\n"
         "                     the sample, xerith_family_npcf)\n"
         "  --device FILE      device programming-data file (default: the sample xr_fake)\n"
         "  --data DIR         user images, one per sector block:\n"
         "                     DIR/<ARRAY>X<x>Y<y>/<BLOCK>.bin, raw bytes, bit n of the\n"
         "                     image is bit n%8 of byte n/8 (default: synthetic images).\n"
         "                     CRAM.bin is the configuration-RAM image; ERAM.bin the\n"
         "                     embedded-RAM image; BBUS.bin the bus chains one after\n"
         "                     the other, each in whole bytes; REGSCAN.bin the\n"
         "                     register-scan data (any size). A sector without\n"
         "                     ERAM.bin, BBUS.bin or REGSCAN.bin sends no such data.\n"
         "                     IO and UIB elements: IO_CSR.bin the IO chains, each in\n"
         "                     whole bytes, then an IO auxiliary master's chain when the\n"
         "                     device sends it; UIB_CSR.bin the UIB chains, with more\n"
         "                     than two chains also without the last two. An element\n"
         "                     without its file sends no chains.\n"
         "                     Each firmware block's files: DIR/<BLOCK>/ holds .hex,\n"
         "                     .thex and .rom files, read in byte-wise name order, and\n"
         "                     fw_sizes, the size of each file's firmware image, one a\n"
         "                     line (default: the sample's firmware files).\n"
         "                     HIP register blocks (HIP_AVMM, AVMM2, ...): <BLOCK>.bin the\n"
         "                     register data, whole 32-bit registers, and optionally\n"
         "                     <BLOCK>.pbtxt, the block's programming-sequence message in\n"
         "                     protobuf text format (its block_name entries are the tile\n"
         "                     codes of the library's table). A block of the fixed-map kinds\n"
         "                     6 and 9 without a message needs at least 0x3100000 bytes.\n"
         "                     AVMM register blocks (HNOC_AVMM, HNOC_AXI4LITE, UIB_MMR,\n"
         "                     IO_VAMM, IO_AHB): <BLOCK>.bin, whole 32-bit words, at least\n"
         "                     what the block's frames read. Payloads (BRAM, XCVR):\n"
         "                     <BLOCK>.bin and <BLOCK>.sizes, the chunk sizes in 32-bit\n"
         "                     words, 1 to 3584, one a line; each chunk starts within\n"
         "                     the payload.\n"
         "                     Blocks without frames: BITASM_GENERAL_DATA.bin a sector's\n"
         "                     external file and ESRAM_BBUS.bin its dummy block's data,\n"
         "                     any size; the blocks take them, the bitstream nothing.\n"
         "                     Every file under DIR must be one of these\n"
         "  --regscan-counter  register scan in counter mode: REGSCAN.bin must hold\n"
         "                     exactly 11808 bytes\n"
         "  --hip-fixed        make synthetic register data (49 MiB each) for the HIP\n"
         "                     blocks that send the fixed address map; without it they\n"
         "                     get none (not with --data)\n"
         "  --fw-type N        firmware type of the firmware blocks, 0 to 13 (default\n"
         "                     13: none); the other groups are built without it. With 2\n"
         "                     (IO firmware) each firmware lane also carries the IO\n"
         "                     elements' frames of the sector-parameter block\n"
         "  --fw-payload-size N  payload bytes of a firmware data frame (default 0: 2052)\n"
         "  --seed N           seed of the synthetic images (default 1; not with --data)\n"
         "  --settings FILE    INI file of tavex_ settings (key = value lines);\n"
         "                     --list-settings shows the keys, their defaults and ranges\n"
         "  --out DIR          output directory (default tavex-out); replaced only by a\n"
         "                     successful run, and only when it is empty or a tavex output\n"
         "                     holding nothing its manifest.json does not list\n"
         "  --no-dumps         write no text dumps (blocks.hex, blocks/)\n"
         "  --no-golden        write no golden images (golden/)\n"
         "  --sha384           chain the bitstream's blocks with SHA-384 (default SHA-256)\n"
         "  --store-only       store the lanes as deflate blocks without compression\n"
         "  --2d               2D prediction of the sectors' CRAM and ERAM (libraries of\n"
         "                     repeated cells); synthetic images then repeat in frame space\n"
         "  --2d-target        --2d with target prediction (advanced S4 frames)\n"
         "  --pr FILE          partial reconfiguration: the frame ranges to rewrite, one\n"
         "                     a line: SECTOR_ARRAYX<x>Y<y> CRAM|ERAM FIRST LAST [OPCODE]\n"
         "                     (frames 0-16383 counted in the device's rows, spare rows\n"
         "                     included, which no range may reach into or enclose;\n"
         "                     opcode 0-31, default 0; '#' starts a comment). Only the\n"
         "                     named blocks go into the CRAM and ERAM groups. Needs\n"
         "                     --pr-mode\n"
         "  --pr-mode MODE     rows: each named block whole, its sector told the rows\n"
         "                     its lane's ranges reach; sparse: only the frames of the\n"
         "                     ranges, each range behind a command (a lane's CRAM blocks\n"
         "                     evened out to the same number of steps)\n"
         "  --debug-level N    the library's own messages, 0 (none, the default) to 5:\n"
         "                     1 and up: its error lines (\"Error: ...\", standard output,\n"
         "                     on a terminal only); 2 and up: its progress lines (\"TAVEX:\n"
         "                     Processing sector 0 0\", standard error); 5: also its\n"
         "                     debug lines (\"Debug: ...\", standard output, on a terminal)\n"
         "  --trace FILE       devices without sector arrays: user bits to trace, one\n"
         "                     'frame bit' pair (SOF frame and bit of the CRAM image)\n"
         "                     per line; their frame positions go to the manifest\n"
         "  --column-edcrc     devices without sector arrays: column EDCRCs, written to\n"
         "                     column_edcrc.txt\n"
         "  --skip-eram-frames devices without sector arrays: a CRAM block of the KQ flow\n"
         "                     leaves out its phantom (memory) rows\n"
         "  --list-settings    list the tavex_ settings and exit\n"
         "  --version          print the version and exit\n"
         "  -h, --help         show this text and exit\n"
         "\n"
         "Outputs: blocks.hex, blocks/, golden/, setup/, cram_group/<n>/, eram_group/<n>/,\n"
         "bbus_group/<n>/, regscan_group/<n>/, io_csr_group/<n>/, uib_csr_group/<n>/,\n"
         "hip_avmm_group/<n>/, avmm2_group/<n>/, hnoc_avmm_group/<n>/,\n"
         "hnoc_axi4lite_group/<n>/, uib_mmr_group/<n>/, io_vamm_group/<n>/, io_ahb_group/<n>/,\n"
         "bram_group/<n>/, xcvr_group/<n>/, bitasm_general_data_group/<n>/,\n"
         "esram_bbus_group/<n>/, fw_group/<n>/, bitstream.bin and manifest.json\n"
         "(sizes and SHA-256 of every file, the sectors', elements', firmware and\n"
         "sector-parameter blocks' groups and lanes, and the bitstream's layout). The\n"
         "sector-parameter block (FW_PARAMS, or FW_PARAMS_WEST and FW_PARAMS_EAST) goes\n"
         "out in fw_group/<n>/ after the firmware: the UIB elements' frames, then each\n"
         "block's sector records, west before east.\n"
         "\n"
         "A device without sector arrays (an older one, such as data/ddb/jx_fake,\n"
         "data/ddb/kq_fake or data/ddb/legacy_fake) takes its own road: its CRAM image\n"
         "comes from DIR/<BLOCK>.bin (e.g. DIR/CRAM.bin), an IOCSR block's bits from\n"
         "DIR/IOCSR.bin and, with MCU segments, DIR/MCU.bin, and an ERAM block's image\n"
         "from DIR/ERAM.bin when it is there (every other file under DIR but the --trace\n"
         "list is an error); without --data they are synthetic, keeping to what the\n"
         "device data allow. The outputs are config.bin (every block's image in block\n"
         "order: settings blocks with their CRC word, data blocks frame by frame),\n"
         "blocks.hex, column_edcrc.txt with --column-edcrc, and manifest.json with the\n"
         "results the frame managers report. --out and --settings work as above; --sha384,\n"
         "--store-only, --2d, --regscan-counter and the firmware options do not apply;\n"
         "--trace and --column-edcrc need a CRAM block of the JX flow, --skip-eram-frames\n"
         "one of the KQ flow.\n"
         "\n"
         "Exit status: 0 success, 1 bad input (the message names the file and the\n"
         "reason), 2 internal error.\n";
}

namespace {

// Throws ROAD_INPUT_ERROR naming the option and its allowed range, so for example "--debug-level
// 6" with max 5 reports "a number from 0 to 5".
uint64_t parse_number(const std::string& option, const std::string& text, uint64_t max) {
  // Only the characters 0-9 are accepted, which keeps strtoull's own leniency out: it would skip
  // leading spaces, accept a sign and wrap "-1" to the largest value. "007" passes and gives 7,
  // while an empty string fails.
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // errno is cleared first so that an ERANGE seen afterwards comes from this strtoull call, for
  // example on "99999999999999999999", which exceeds 64 bits.
  errno = 0;
  const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || value > max) {
    throw ROAD_INPUT_ERROR("invalid value '" + text + "' for " + option + " (a number from 0 to " +
                           std::to_string(max) + ")");
  }
  // The result is at most max, so a caller's narrowing cast keeps the value whenever max fits the
  // target type.
  return value;
}

}  // namespace

// Every cross-option check runs after the whole loop, so the order of options does not matter, and
// --help or --version does not bypass those checks; "--help --data d --seed 2" still throws.
ROAD_OPTIONS parse_road_options(const std::vector<std::string>& args) {
  ROAD_OPTIONS o;
  std::set<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Only arguments starting with "--" are split, and they are split at the first '=', so
    // "--out=a=b" gives the value "a=b". "-h=x" is not split and ends up as an unknown option. A
    // flag written with '=' is split too and then rejected by flag().
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    // "-h" and "--help" share one key in the seen set, so giving both counts as a repeat; every
    // other option's key is its own name.
    const std::string canonical = name == "-h" ? "--help" : name;
    auto once = [&]() {
      if (!seen.insert(canonical).second) {
        throw ROAD_INPUT_ERROR("option " + canonical + " is given more than once");
      }
    };
    // Used for options without a value: it checks for a repeat, then refuses any "=value" attached
    // to the name.
    auto flag = [&]() {
      once();
      if (has_value) throw ROAD_INPUT_ERROR("option " + name + " takes no value");
    };
    // A value in the next argument that starts like an option is taken for
    // a forgotten value ("--out --sha384"); "--out=-x" says it is meant.
    auto take = [&]() -> std::string {
      once();
      if (has_value) return value;
      if (i + 1 >= args.size()) throw ROAD_INPUT_ERROR("option " + name + " needs a value");
      const std::string& next = args[i + 1];
      // The size check lets a lone "-" through as a value. "--seed -1" is stopped here with the
      // hint to write "--seed=-1", which parse_number would then reject in any case.
      if (next.size() > 1 && next[0] == '-') {
        throw ROAD_INPUT_ERROR("option " + name + " needs a value, not the option '" + next +
                               "' (write " + name + "=" + next + " if that is the value)");
      }
      // Pre-incrementing i consumes the value, so the loop does not read it again as an option.
      return args[++i];
    };
    // Rejects an empty path in both spellings, "--out=" and "--out ''", which keeps empty fields
    // meaning "not given".
    auto path = [&]() -> std::string {
      std::string p = take();
      if (p.empty()) throw ROAD_INPUT_ERROR("option " + name + " needs a non-empty path");
      return p;
    };
    if (canonical == "--help") {
      flag();
      o.help = true;
    } else if (name == "--version") {
      flag();
      o.version = true;
    } else if (name == "--list-settings") {
      flag();
      o.list_settings = true;
    } else if (name == "--family") {
      o.family = path();
    } else if (name == "--device") {
      o.device = path();
    } else if (name == "--trace") {
      o.trace = path();
    } else if (name == "--column-edcrc") {
      flag();
      o.column_edcrc = true;
    } else if (name == "--skip-eram-frames") {
      flag();
      o.skip_eram_frames = true;
    } else if (name == "--data") {
      o.data_dir = path();
    } else if (name == "--settings") {
      o.settings = path();
    } else if (name == "--out") {
      o.out_dir = path();
    } else if (name == "--seed") {
      // The seed may take the full 64-bit range.
      o.seed = parse_number(name, take(), UINT64_MAX);
    } else if (name == "--debug-level") {
      o.debug_level = static_cast<unsigned>(parse_number(name, take(), 5));
    } else if (name == "--fw-type") {
      // The cap is TAVEX_XR_NO_FW, the field's default, so the "no firmware" value can also be
      // given explicitly.
      o.fw_type = static_cast<DWORD>(parse_number(name, take(), TAVEX_XR_NO_FW));
    } else if (name == "--fw-payload-size") {
      // The cap keeps the value within 0xFFFFFFFF before the cast to DWORD; 0 is allowed and is
      // stored unchanged.
      o.fw_payload_size = static_cast<DWORD>(parse_number(name, take(), 0xFFFFFFFFu));
    } else if (name == "--sha384") {
      flag();
      o.sha384 = true;
    } else if (name == "--store-only") {
      flag();
      o.store_only = true;
    } else if (name == "--regscan-counter") {
      flag();
      o.regscan_counter = true;
    } else if (name == "--2d") {
      flag();
      o.two_d = true;
    } else if (name == "--2d-target") {
      flag();
      o.two_d = true;
      o.two_d_target = true;
    } else if (name == "--hip-fixed") {
      flag();
      o.hip_fixed = true;
    } else if (name == "--no-dumps") {
      // The dumps and golden fields default to true, so these two flags only ever clear them.
      flag();
      o.dumps = false;
    } else if (name == "--no-golden") {
      flag();
      o.golden = false;
    } else if (name == "--pr") {
      o.pr_file = path();
    } else if (name == "--pr-mode") {
      o.pr_mode = road_pr_mode(take());
    } else {
      // The message quotes the whole argument, including any "=value" part, as it was typed.
      throw ROAD_INPUT_ERROR("unknown option '" + args[i] + "' (see tavex --help)");
    }
  }
  // The seen set is checked rather than o.seed, because an explicit "--seed 1" equals the default
  // and could not be told apart from an omitted one.
  if (seen.count("--seed") != 0 && !o.data_dir.empty()) {
    throw ROAD_INPUT_ERROR("option --seed makes the synthetic images; --data gives the images");
  }
  // The options are accepted only if both are absent or both are given; a file without a mode, or
  // a mode left at TAVEX_XR_PR_NONE with no file to go with it, throws.
  if (o.pr_file.empty() != (o.pr_mode == TAVEX_XR_PR_NONE)) {
    throw ROAD_INPUT_ERROR("options --pr FILE and --pr-mode rows|sparse go together");
  }
  // --hip-fixed only makes synthetic register data, so it is refused whenever --data supplies the
  // images.
  if (o.hip_fixed && !o.data_dir.empty()) {
    throw ROAD_INPUT_ERROR(
        "option --hip-fixed makes synthetic register data; --data gives the register data");
  }
  return o;
}
