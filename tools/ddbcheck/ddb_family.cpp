#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ddb_check.h"
#include "npcf.h"
#include "npcf_ddb.h"

namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool ddb_is_array_block(const NPCF_BLOCK_INFO& block) {
  return block.is_static() == 0 && block.get_frame() == nullptr;
}

std::unique_ptr<NPCF_INFO> ddb_read_unchecked(const std::string& path, std::string* error) {
  const std::string resolved = NPCF_DATA_SERVER::resolve_path(path);
  if (resolved.empty()) {
    *error = path + ": no such file (nor " + path + ".ddb)";
    return nullptr;
  }
  std::string bytes;
  if (!npcf_ddb_read_file(resolved, &bytes, error)) return nullptr;
  return npcf_ddb_load_bytes(bytes, resolved, false, error);
}

std::string ddb_family_beside(const std::string& device, std::string* error,
                              std::unique_ptr<NPCF_INFO>* loaded) {
  // A device that is not there is the thing to report, not its directory.
  std::error_code exists_ec;
  if (!fs::exists(device, exists_ec) && !fs::exists(device + ".ddb", exists_ec)) {
    *error = device + ": no such file (nor " + device + ".ddb)";
    return std::string();
  }
  fs::path dir = fs::path(device).parent_path();
  const std::string shown = dir.empty() ? std::string(".") : dir.string();
  if (dir.empty()) dir = ".";
  std::set<std::string> stems;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (ends_with(name, ".ddb")) name.resize(name.size() - 4);
    if (ends_with(name, "family_npcf")) stems.insert(name);
  }
  if (ec) {
    *error = shown + ": cannot be listed: " + ec.message() + " (give --family)";
    return std::string();
  }
  // Sector families (the arrays' own) sit beside the top one; only what they
  // hold tells them apart. They are read without the load check, which the
  // top family's own load runs.
  std::set<std::string> top;
  std::unique_ptr<NPCF_INFO> top_info;
  for (const std::string& stem : stems) {
    std::string why;
    std::unique_ptr<NPCF_INFO> info = ddb_read_unchecked((dir / stem).string(), &why);
    if (!info) {
      *error = why + " (a family file beside the device " + device + "; give --family)";
      return std::string();
    }
    const NPCF_FAMILY_INFO* family = info->get_family_info();
    if (family == nullptr) {
      *error = NPCF_DATA_SERVER::resolve_path((dir / stem).string()) +
               ": not a family file (it has no family section), beside the device " + device +
               "; give --family";
      return std::string();
    }
    const char* type =
        NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_FAMILY, family->get_family_type());
    if (!ends_with(type != nullptr ? type : "", "_SECTOR")) {
      top.insert(stem);
      top_info = std::move(info);
    }
  }
  if (top.size() != 1) {
    std::string found;
    for (const std::string& s : top) found += (found.empty() ? "" : ", ") + s;
    *error = shown + ": " +
             (top.empty() ? "no family file (a name ending in family_npcf, of a family type "
                            "not ending in _SECTOR)"
                          : "several family files (" + found + ")") +
             " beside the device " + device + "; give --family";
    return std::string();
  }
  if (loaded != nullptr) *loaded = std::move(top_info);
  return (dir / *top.begin()).string();
}
