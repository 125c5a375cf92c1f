// Loading device-data files (".ddb": text form, or binary form after a magic).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "npcf_records.h"

// A check a host makes of every file loaded, after the loader's own: ""
// accepts the records, anything else is the reason the load fails, as
// "<file>: <what>".
using NPCF_LOAD_CHECK = std::function<std::string(const NPCF_INFO& info, const std::string& file)>;

// One load made through the loaders, as recorded for tests.
struct NPCF_LOAD_RECORD {
  std::string path;      // the path as the caller gave it
  std::string resolved;  // the file read; empty when none was found
  bool skip_s4 = false;
  bool host_lookup = false;  // made through halvard_get_npcf_info
  bool lookup_option = false;
  bool ok = false;  // a record was returned
};

class NPCF_DATA_SERVER {
 public:
  // Magic prefix of the binary form.
  static const std::string& binary_magic();

  // Loads `path`, else `path` + ".ddb". `skip_s4` leaves the S4 lists
  // unloaded. Returns a new record the caller owns, or null with the reason
  // in last_error().
  static NPCF_INFO* get_npcf_info(const std::string& path, bool skip_s4);
  // The same; with `lookup_option`, a path that does not resolve is also
  // looked for by its file name in the lookup directories.
  static NPCF_INFO* halvard_get_npcf_info(const std::string& path, bool reserved, bool skip_s4,
                                          bool lookup_option);

  // Builds a record from the text form; null with the reason in `error`
  // (and in last_error()).
  static NPCF_INFO* parse_text(const std::string& text, std::string* error = nullptr,
                               bool skip_s4 = false);
  // Builds a record from either form held in memory; `name` labels errors.
  static NPCF_INFO* parse_buffer(const std::string& bytes, const std::string& name,
                                 std::string* error = nullptr, bool skip_s4 = false);

  // The reason of the last failed load or parse: "<file>:<line>:<column>: <what>".
  static const std::string& last_error();

  // Installs the host's check of every load (an empty one removes it).
  static void set_load_check(NPCF_LOAD_CHECK check);

  static void set_lookup_dirs(std::vector<std::string> dirs);
  static const std::vector<std::string>& get_lookup_dirs();

  // The loads made since the last reset, in order.
  static const std::vector<NPCF_LOAD_RECORD>& get_load_records();
  static void reset_load_records();

  // The path a load of `path` reads: `path` when it exists and is not a
  // directory, else `path` + ".ddb" when that is so, else "" (no lookup
  // directories). The load refuses what is not a regular file, naming it.
  static std::string resolve_path(const std::string& path);
  // Why `path` does not resolve: "<path>: is a directory", or "<path>: no
  // such file (nor <path>.ddb)".
  static std::string unresolved_text(const std::string& path);
};
