#include "npcf_data_server.h"

namespace {
std::string& error_text() {
  static std::string text;
  return text;
}
}  // namespace

const std::string& NPCF_DATA_SERVER::binary_magic() {
  static const std::string magic("NPCFDDB\x01", 8);
  return magic;
}

NPCF_INFO* NPCF_DATA_SERVER::get_npcf_info(const std::string& path, bool skip_s4) {
  error_text() = path + ": loader not built yet";
  return nullptr;
}

NPCF_INFO* NPCF_DATA_SERVER::halvard_get_npcf_info(const std::string& path, bool reserved,
                                                   bool skip_s4, bool lookup_option) {
  return get_npcf_info(path, skip_s4);
}

NPCF_INFO* NPCF_DATA_SERVER::parse_text(const std::string& text, std::string* error, bool skip_s4) {
  return parse_buffer(text, "<text>", error, skip_s4);
}

NPCF_INFO* NPCF_DATA_SERVER::parse_buffer(const std::string& bytes, const std::string& name,
                                          std::string* error, bool skip_s4) {
  error_text() = name + ": loader not built yet";
  if (error != nullptr) *error = error_text();
  return nullptr;
}

const std::string& NPCF_DATA_SERVER::last_error() { return error_text(); }

namespace {
std::vector<std::string>& lookup_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}
std::vector<NPCF_LOAD_RECORD>& load_records() {
  static std::vector<NPCF_LOAD_RECORD> records;
  return records;
}
}  // namespace

void NPCF_DATA_SERVER::set_lookup_dirs(std::vector<std::string> dirs) {
  lookup_dirs() = std::move(dirs);
}
const std::vector<std::string>& NPCF_DATA_SERVER::get_lookup_dirs() { return lookup_dirs(); }
const std::vector<NPCF_LOAD_RECORD>& NPCF_DATA_SERVER::get_load_records() { return load_records(); }
void NPCF_DATA_SERVER::reset_load_records() { load_records().clear(); }
std::string NPCF_DATA_SERVER::resolve_path(const std::string& path) { return std::string(); }
