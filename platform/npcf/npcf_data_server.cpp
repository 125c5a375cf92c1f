/*
 * Turns a path into a device-data record: resolves it directly or with ".ddb" appended, optionally
 * searches the lookup directories, reads the bytes, builds through the npcf_ddb loader and applies
 * the host's check. Each load attempt is appended to a list of records that tests read, and
 * failures leave their reason in a shared error text. The error text, lookup directories, load
 * check and records are function-local statics shared by all calls.
 */
#include "npcf_data_server.h"

#include <filesystem>

#include "npcf_ddb.h"

namespace {

// Written only on failure, so last_error() after a successful load still returns the reason of an
// earlier failure.
std::string& error_text() {
  static std::string text;
  return text;
}

std::vector<std::string>& lookup_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

NPCF_LOAD_CHECK& load_check() {
  static NPCF_LOAD_CHECK check;
  return check;
}

std::vector<NPCF_LOAD_RECORD>& load_records() {
  static std::vector<NPCF_LOAD_RECORD> records;
  return records;
}

// A path that names something other than a directory: a regular file, or
// a FIFO or device that the read then refuses by name.
bool is_file(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // status follows symlinks, and on error it yields a status that exists() reports as false, so a
  // missing or unreadable path gives false without throwing.
  return !path.empty() && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// The first lookup directory holding the file name of `path`, either form.
std::string look_up(const std::string& path) {
  // Only the last component is searched for: "x/y/dev" is looked for as "dev" in each directory,
  // and resolve_path also tries "dev.ddb" there.
  const std::string name = std::filesystem::path(path).filename().string();
  // A path such as "dir/" yields an empty file name, so nothing is searched for.
  if (name.empty() || name == "." || name == "..") return std::string();
  for (const std::string& dir : lookup_dirs()) {
    const std::string candidate = (std::filesystem::path(dir) / name).string();
    const std::string found = NPCF_DATA_SERVER::resolve_path(candidate);
    if (!found.empty()) return found;
  }
  return std::string();
}

NPCF_INFO* load(const std::string& path, bool skip_s4, bool host_lookup, bool lookup_option) {
  NPCF_LOAD_RECORD record;
  record.path = path;
  record.skip_s4 = skip_s4;
  record.host_lookup = host_lookup;
  record.lookup_option = lookup_option;

  record.resolved = NPCF_DATA_SERVER::resolve_path(path);
  // Searching needs both flags; get_npcf_info passes false for both, so it never searches the
  // directories.
  if (record.resolved.empty() && host_lookup && lookup_option) record.resolved = look_up(path);
  std::unique_ptr<NPCF_INFO> info;
  std::string bytes;
  if (record.resolved.empty()) {
    // Whether the path is a directory or missing decides the reason text.
    error_text() = NPCF_DATA_SERVER::unresolved_text(path);
  } else if (std::string why; !npcf_ddb_read_file(record.resolved, &bytes, &why)) {
    error_text() = why;
  } else {
    std::string error;
    info = npcf_ddb_load_bytes(bytes, record.resolved, skip_s4, &error);
    // The host check runs only when the loader itself succeeded; a non-empty answer becomes the
    // error text as given and the record is dropped.
    if (info && load_check()) error = load_check()(*info, record.resolved);
    if (info && !error.empty()) info.reset();
    if (!info) error_text() = error;
  }
  // A record is pushed for every attempt, failed ones included, so tests see unresolved paths too.
  record.ok = info != nullptr;
  load_records().push_back(std::move(record));
  // release hands ownership of the new record to the caller, or returns null on failure.
  return info.release();
}

}  // namespace

const std::string& NPCF_DATA_SERVER::binary_magic() {
  // The length is passed explicitly so all 8 bytes are kept, whatever values they hold.
  static const std::string magic("NPCFDDB\x01", 8);
  return magic;
}

NPCF_INFO* NPCF_DATA_SERVER::get_npcf_info(const std::string& path, bool skip_s4) {
  // Only the path and skip_s4 reach load here; both lookup flags are false.
  return load(path, skip_s4, false, false);
}

NPCF_INFO* NPCF_DATA_SERVER::halvard_get_npcf_info(const std::string& path, bool reserved,
                                                   bool skip_s4, bool lookup_option) {
  return load(path, skip_s4, true, lookup_option);
}

NPCF_INFO* NPCF_DATA_SERVER::parse_text(const std::string& text, std::string* error, bool skip_s4) {
  // Text goes through parse_buffer, so input that starts with the binary magic is still read as
  // the binary form; errors are labelled "<text>".
  return parse_buffer(text, "<text>", error, skip_s4);
}

NPCF_INFO* NPCF_DATA_SERVER::parse_buffer(const std::string& bytes, const std::string& name,
                                          std::string* error, bool skip_s4) {
  std::string reason;
  std::unique_ptr<NPCF_INFO> info = npcf_ddb_load_bytes(bytes, name, skip_s4, &reason);
  if (!info) {
    // Unlike load, no record is pushed and the host's load check is not run.
    error_text() = reason;
    if (error != nullptr) *error = reason;
  }
  return info.release();
}

const std::string& NPCF_DATA_SERVER::last_error() { return error_text(); }

void NPCF_DATA_SERVER::set_load_check(NPCF_LOAD_CHECK check) { load_check() = std::move(check); }

void NPCF_DATA_SERVER::set_lookup_dirs(std::vector<std::string> dirs) {
  lookup_dirs() = std::move(dirs);
}

const std::vector<std::string>& NPCF_DATA_SERVER::get_lookup_dirs() { return lookup_dirs(); }

const std::vector<NPCF_LOAD_RECORD>& NPCF_DATA_SERVER::get_load_records() { return load_records(); }

void NPCF_DATA_SERVER::reset_load_records() { load_records().clear(); }

std::string NPCF_DATA_SERVER::resolve_path(const std::string& path) {
  if (is_file(path)) return path;
  // For example, with "dev/x" missing and "dev/x.ddb" a regular file, the result is "dev/x.ddb".
  if (!path.empty() && is_file(path + ".ddb")) return path + ".ddb";
  return std::string();
}

std::string NPCF_DATA_SERVER::unresolved_text(const std::string& path) {
  std::error_code ec;
  // A directory is named as such rather than reported as missing, although resolve_path also
  // refuses it.
  if (!path.empty() && std::filesystem::is_directory(path, ec)) return path + ": is a directory";
  return path + ": no such file (nor " + path + ".ddb)";
}
