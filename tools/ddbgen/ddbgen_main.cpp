// ddbgen: writes the sample device data (or a larger device of the same kind).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "ddb_load.h"
#include "ddbgen.h"
#include "host.h"
#include "tool_main.h"
#include "user_file.h"

namespace {

// Prints the usage text to `to`: the XR flags first, then one entry per older sample, then notes
// on the sector shape.
void usage(FILE* to) {
  // The defaults shown come from a default-built DDBGEN_PARAMS, so the text follows any change to
  // the struct's initialisers.
  const DDBGEN_PARAMS d;
  std::fprintf(to,
               "usage: ddbgen --out DIR [--columns N] [--rows N] [--brow-size N]\n"
               "              [--brow-frame-size N] [--frame-bits N] [--eram-col-blocks N]\n"
               "              [--eram-row-blocks N] [--cnoc-x-base N] [--fw-params-halves]\n"
               "              [--cnoc-x-reversed] [--binary]\n"
               "       ddbgen --sample NAME --out DIR [--binary]\n"
               "\n"
               "Writes the family and device files of a sector-based XR_FAKE device:\n"
               "  %s.ddb, %s.ddb, for the sectors\n"
               "  %s.ddb, xr_sector_cl.ddb, xr_sector_f1.ddb,\n"
               "  and for the IO, UIB, HNOC and AIB elements\n"
               "  xerith_io_family_npcf.ddb, xr_io_1.ddb, xr_io_2.ddb,\n"
               "  xerith_uib_family_npcf.ddb, xr_uib_1.ddb, xr_uib_2.ddb,\n"
               "  xerith_hnoc_family_npcf.ddb, xr_hnoc_1.ddb,\n"
               "  %s.ddb, aib_1.ddb, aib_2.ddb and aib_3.ddb.\n"
               "\n"
               "  --out DIR            output directory (created when missing), all of whose\n"
               "                       files are written or none: each is first written in\n"
               "                       full inside DIR, and the device loaded with tavex's\n"
               "                       check, before any takes its place; what is not a\n"
               "                       regular file of its own at one of their names is\n"
               "                       refused. The committed sample is regenerated with\n"
               "                       --out %s\n"
               "  --columns N          sector columns of the grid, 1 to 63 (default %u)\n"
               "  --rows N             sector rows of the grid, 1 to 63 (default %u)\n"
               "  --brow-size N        IP rows per sector, 1 to 254 (default %u)\n"
               "  --brow-frame-size N  frames per IP row, 1 to 255 (default %u)\n"
               "  --frame-bits N       CRAM bits per frame, a multiple of 128 from 384 to\n"
               "                       524288 (default %u); a sector's CRAM of (brow-size\n"
               "                       + 1) x brow-frame-size x frame-bits bits at most\n"
               "                       2147483647\n"
               "  --eram-col-blocks N  ERAM blocks of %u columns across a sector (default %u):\n"
               "                       an ERAM lane of k sectors (k = half the sectors,\n"
               "                       rounded up, at most 4) counts k x N + 1 templates,\n"
               "                       at most 255: N up to 254 for 1 or 2 sectors, 127\n"
               "                       for 3 or 4, 84 for 5 or 6, 63 for 7 or more\n"
               "  --eram-row-blocks N  ERAM blocks of %u rows up a sector, 1 to 255 (default %u)\n"
               "  --cnoc-x-base N      CNOC x of the first sector column (default 0: CNOC\n"
               "                       positions equal grid positions); else at least the\n"
               "                       sector count, with the bus-chain rows repeated from\n"
               "                       row N on; N + columns at most 63\n"
               "  --fw-params-halves   sector parameters in FW_PARAMS_WEST (CNOC x below\n"
               "                       32) and FW_PARAMS_EAST (from 32 on), not FW_PARAMS\n"
               "  --cnoc-x-reversed    CNOC x against the grid order: sector column x at\n"
               "                       CNOC x base + columns - 1 - x, IO and UIB element k\n"
               "                       at CNOC x 1 - k\n"
               "  --binary             write the binary form instead of the text form\n"
               "  --sample NAME        xr (the above) or an older sample of fixed shape: a\n"
               "                       family and a device file of a device without sector\n"
               "                       arrays, regenerated with --out of its directory:\n",
               DDBGEN_FAMILY_STEM, DDBGEN_DEVICE_STEM, DDBGEN_SECTOR_FAMILY_STEM,
               DDBGEN_AIB_FAMILY_STEM, DDBGEN_SAMPLE_OUT, d.columns, d.rows, d.brow_size,
               d.brow_frame_size, d.frame_bits, DDBGEN_ERAM_COLS_PER_BLOCK, d.eram_col_blocks,
               DDBGEN_ERAM_ROWS_PER_BLOCK, d.eram_row_blocks);
  // The `--sample` help ends with a colon, and this loop completes it with one two-line entry per
  // sample from ddbgen_older_samples(), so a new sample appears here without editing the text.
  for (const DDBGEN_OLDER_SAMPLE& s : ddbgen_older_samples()) {
    std::fprintf(to, "                         %-7s %s: %s.ddb, %s.ddb,\n", s.name, s.out,
                 s.family_stem, s.device_stem);
    std::fprintf(to, "                                 %s\n", s.what);
  }
  std::fprintf(to,
               "\n"
               "Each sector has one spare IP row after its data rows, and one ERAM block's\n"
               "height of spare rows below its ERAM data rows. The sector at CNOC (5, 2)\n"
               "gets no CRAM 2D engine when advanced S4 is off: put it alone on a lane.\n");
}

// Flushes standard output: false, with the reason on standard error, when
// what was printed did not arrive (a full disk, a closed standard output).
// Clear errno before the printing it checks.
bool stdout_written() {
  // fflush pushes out anything still buffered. A nonzero result, or the stream's error flag set by
  // any earlier write, means some output was lost.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  // Read errno at once, before fprintf can change it. Callers set errno to 0 before printing, so a
  // zero here means the stream failed without the system giving a reason.
  const int error = errno;
  std::fprintf(stderr, "ddbgen: standard output: cannot write: %s\n",
               error != 0 ? std::strerror(error) : "the stream failed");
  return false;
}

// `arg` as a shell reads it back: bare when no shell treats any of its
// characters specially, else in single quotes, or in $'...' with \xNN for
// control characters and bytes that are not UTF-8, so that the comment
// naming the command stays one line.
std::string shell_word(const std::string& arg) {
  // Words made only of these characters read back unchanged in any shell, e.g. `--out` or
  // `data/ddb/xr_fake`, and are returned bare.
  const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!arg.empty() && arg.find_first_not_of(plain) == std::string::npos) return arg;
  std::string word;
  // When msg_printable leaves the argument unchanged, plain single quotes are enough. Each
  // embedded quote becomes `'\''` (close the quotes, an escaped quote, reopen), so "it's" gives
  // `'it'\''s'`.
  if (msg_printable(arg) == arg) {
    for (char c : arg) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "'" + word + "'";
  }
  // Backslashes and quotes are escaped before msg_printable runs. A literal backslash then reads
  // back as itself inside $'...' and is not mistaken for the start of one of the escapes added for
  // unprintable bytes.
  for (char c : arg) {
    if (c == '\\' || c == '\'') word += '\\';
    word += c;
  }
  return "$'" + msg_printable(word) + "'";
}

// Accepts only a non-empty run of decimal digits, with no sign or spaces. Leading zeros are
// allowed ("007" is 7). A null `text` (flag at the end of the line) fails, and on failure `*value`
// is left untouched.
bool parse_number(const char* text, DWORD* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  uint64_t v = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*c - '0');
    // The check runs after each digit in 64 bits, which cannot overflow: "4294967295" passes,
    // "4294967296" fails on its last digit.
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<DWORD>(v);
  return true;
}

// Parses the flags into DDBGEN_PARAMS or an older sample, builds the command text, and writes the
// files through ddbgen_write_files with a load check. Returns the exit status.
int run(int argc, char** argv) {
  DDBGEN_PARAMS params;
  std::string out;
  bool binary = false;
  const DDBGEN_OLDER_SAMPLE* older = nullptr;  // null: the sector-based sample
  // Set by every shape flag (not by --binary or --out), so that an older sample, whose shape is
  // fixed, can refuse them after parsing.
  bool shape_given = false;
  struct NUMBER_FLAG {
    const char* name;
    DWORD* value;
  };
  // Number flags share one parser. A flag given twice keeps its last value, and ranges are judged
  // later by ddbgen_check, not here.
  const NUMBER_FLAG numbers[] = {{"--columns", &params.columns},
                                 {"--rows", &params.rows},
                                 {"--brow-size", &params.brow_size},
                                 {"--brow-frame-size", &params.brow_frame_size},
                                 {"--frame-bits", &params.frame_bits},
                                 {"--eram-col-blocks", &params.eram_col_blocks},
                                 {"--eram-row-blocks", &params.eram_row_blocks},
                                 {"--cnoc-x-base", &params.cnoc_x_base}};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Help wins wherever it appears: any flags before it are ignored and nothing is written.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      errno = 0;
      usage(stdout);
      return stdout_written() ? 0 : 1;
    }
    if (std::strcmp(arg, "--binary") == 0) {
      binary = true;
      continue;
    }
    if (std::strcmp(arg, "--fw-params-halves") == 0) {
      params.fw_params_halves = true;
      shape_given = true;
      continue;
    }
    if (std::strcmp(arg, "--cnoc-x-reversed") == 0) {
      params.cnoc_x_reversed = true;
      shape_given = true;
      continue;
    }
    // The value for flags that take one, or null when the flag is the last argument.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "--out") == 0) {
      if (next == nullptr || *next == '\0') {
        std::fprintf(stderr, "ddbgen: --out needs a directory\n");
        return 1;
      }
      out = next;
      ++i;
      continue;
    }
    if (std::strcmp(arg, "--sample") == 0) {
      // Each `--sample` replaces the choice of an earlier one. "xr" is accepted when no older
      // sample has that name, leaving `older` null for the sector-based device.
      older = next != nullptr ? ddbgen_older_sample(next) : nullptr;
      if (next == nullptr || (older == nullptr && std::strcmp(next, "xr") != 0)) {
        std::string names = "xr";
        for (const DDBGEN_OLDER_SAMPLE& s : ddbgen_older_samples())
          names += std::string(", ") + s.name;
        std::fprintf(stderr, "ddbgen: --sample takes one of %s\n", names.c_str());
        return 1;
      }
      ++i;
      continue;
    }
    bool known = false;
    for (const NUMBER_FLAG& f : numbers) {
      if (std::strcmp(arg, f.name) != 0) continue;
      if (!parse_number(next, f.value)) {
        std::fprintf(stderr, "ddbgen: %s needs a decimal number\n", f.name);
        return 1;
      }
      known = true;
      shape_given = true;
      ++i;
      break;
    }
    // An unknown argument prints the error, a blank line and the full usage text to standard
    // error.
    if (!known) {
      tool_print_error(std::string("ddbgen: unexpected argument '") + arg + "'");
      std::fputc('\n', stderr);
      usage(stderr);
      return 1;
    }
  }
  // Only where the user points: never into a committed sample by default.
  if (out.empty()) {
    // The hint names the committed directory of whichever sample was chosen.
    std::fprintf(stderr, "ddbgen: --out DIR is needed (the committed sample: --out %s)\n",
                 older != nullptr ? older->out : DDBGEN_SAMPLE_OUT);
    return 1;
  }
  // The files name the command as it was run, from the directory it was run in.
  std::string command = "ddbgen";
  // Every argument, `--out` included, is quoted as a shell reads it back, so each written file
  // names the exact invocation.
  for (int i = 1; i < argc; ++i) {
    command += ' ';
    command += shell_word(argv[i]);
  }
  // What was built loads as tavex loads it, with the same check, before it
  // takes any file's place: the load ddb validate runs on the device.
  const DDBGEN_CHECK check = [&](const std::string& staged) {
    const std::string family = older != nullptr ? older->family_stem : DDBGEN_FAMILY_STEM;
    const std::string device = older != nullptr ? older->device_stem : DDBGEN_DEVICE_STEM;
    return ddb_load_device_apart(staged + "/" + family, staged + "/" + device, older == nullptr)
        .error;
  };
  std::string error;
  if (older != nullptr) {
    // The older samples have one shape each.
    if (shape_given) {
      std::fprintf(stderr, "ddbgen: the %s sample has a fixed shape; drop the shape options\n",
                   older->name);
      return 1;
    }
    // build() gives the sample's two files, family first. The staging and the check leave `out` as
    // it was on any failure.
    if (!ddbgen_write_files(older->build(), command, out, binary, &error, check)) {
      tool_print_error("ddbgen: " + error);
      return 1;
    }
    errno = 0;
    // The message names ddbgen_sample_command, the regenerating form, not the command as typed.
    // msg_printable keeps a user-given DIR from printing raw control characters.
    std::printf("%s\n",
                msg_printable(std::string("ddbgen: wrote the ") + (binary ? "binary" : "text") +
                              " form of `" + ddbgen_sample_command(*older) + "` into " + out)
                    .c_str());
    return stdout_written() ? 0 : 1;
  }
  // The check comes before ddbgen_build, which would throw std::invalid_argument on bad
  // parameters. The short-circuit `||` skips building when `error` already holds the reason.
  error = ddbgen_check(params);
  if (!error.empty() ||
      !ddbgen_write_files(ddbgen_build(params), command, out, binary, &error, check)) {
    tool_print_error("ddbgen: " + error);
    return 1;
  }
  errno = 0;
  // ddbgen_command lists only the flags that differ from the defaults and leaves out `--out`, so
  // the message reads the same whatever directory was named.
  std::printf("%s\n",
              msg_printable(std::string("ddbgen: wrote the ") + (binary ? "binary" : "text") +
                            " form of `" + ddbgen_command(params) + "` into " + out)
                  .c_str());
  return stdout_written() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A stop signal removes what is staged; a file-size limit fails a write
  // with its reason instead of ending the program.
  userfile_catch_stop_signals("ddbgen", false);
  // run does all the work; tool_main receives the tool's name and a lambda that forwards argc and
  // argv to it.
  return tool_main("ddbgen", [&] { return run(argc, argv); });
}
