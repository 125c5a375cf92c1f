/*
 * Finds the family file of a device database directory and the device files that a top family
 * describes, reading each file without the load check. A family file is picked by a name that ends
 * in family_npcf once any ".ddb" is dropped. Among those, the top family is the one whose family
 * type name does not end in _SECTOR, and exactly one must exist. ddb_family_beside and
 * ddb_unresolved_text both search a directory through family_in; ddb_unresolved_text then asks
 * ddb_top_devices for the device files beside that family. Listing errors come back as
 * std::error_code, except running out of memory, which is thrown as std::bad_alloc.
 */
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ddb_check.h"
#include "npcf.h"
#include "npcf_ddb.h"

namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& s, const std::string& end) {
  // The size test comes first so that the subtraction cannot wrap; an empty `end` always matches.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A name without its ".ddb".
std::string stem_of(std::string name) {
  // Only one trailing ".ddb" goes: "x.ddb.ddb" becomes "x.ddb".
  if (ends_with(name, ".ddb")) name.resize(name.size() - 4);
  return name;
}

// Memory that runs out while a directory is listed is no fault of the
// directory's: the run is out of memory.
void out_of_memory_throws(const std::error_code& ec) {
  if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
}

// The entries of `dir` whose status `keep` takes, by name in name order;
// `ec` tells why the listing stopped.
template <class KEEP>
std::vector<std::string> list(const fs::path& dir, std::error_code& ec, KEEP&& keep) {
  std::vector<std::string> names;
  // The first error from opening or advancing stops the loop and keeps the names listed so far;
  // callers must check `ec`. The sort makes the order independent of the filesystem.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (keep(*it)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The stems in `dir` that name family files by their names.
std::set<std::string> family_stems(const fs::path& dir, std::error_code& ec) {
  std::set<std::string> stems;
  for (const std::string& name : list(dir, ec, [](const fs::directory_entry&) { return true; })) {
    // "a_family_npcf.ddb" and "a_family_npcf" give the same stem, so the set holds that stem only
    // once.
    if (ends_with(stem_of(name), "family_npcf")) stems.insert(stem_of(name));
  }
  return stems;
}

bool is_top_family(const NPCF_FAMILY_INFO& family) {
  const char* type = NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_FAMILY, family.get_family_type());
  // A type without a name counts as an empty name, so its family is taken as a top family.
  return !ends_with(type != nullptr ? type : "", "_SECTOR");
}

// The family search in `dir` (`shown` as the user wrote it) for `device`,
// as ddb_family_beside gives it.
std::string family_in(const fs::path& dir, const std::string& shown, const std::string& device,
                      std::string* error, std::unique_ptr<NPCF_INFO>* loaded,
                      DDB_FINDER_WORDS words) {
  const bool tavex = words == DDB_FINDER_WORDS::TAVEX;
  const std::string beside = tavex ? " beside the device " + device + "; give --family" : "";
  std::error_code ec;
  const std::set<std::string> stems = family_stems(dir, ec);
  if (ec) {
    *error = ddb_unlisted_text(shown, ec, words);
    return std::string();
  }
  // Sector families (the arrays' own) sit beside the top one; only what they
  // hold tells them apart. They are read without the load check, which the
  // top family's own load runs.
  std::set<std::string> top;
  std::unique_ptr<NPCF_INFO> top_info;
  // Stems are read in set order. One unreadable stem, or one without a family section, ends the
  // whole search with an error, even when another stem would be the top family.
  for (const std::string& stem : stems) {
    std::string why;
    std::unique_ptr<NPCF_INFO> info = ddb_read_unchecked((dir / stem).string(), &why);
    if (!info) {
      *error = why + (tavex ? " (a family file beside the device " + device + "; give --family)"
                            : " (its name makes it a family file)");
      return std::string();
    }
    const NPCF_FAMILY_INFO* family = info->get_family_info();
    if (family == nullptr) {
      *error = NPCF_DATA_SERVER::resolve_path((dir / stem).string()) +
               ": not a family file (it has no family section)" +
               (tavex ? "," + beside : ", though its name ends in family_npcf");
      return std::string();
    }
    if (is_top_family(*family)) {
      top.insert(stem);
      // This holds the last top family read; it is handed out only when it is the only one.
      top_info = std::move(info);
    }
  }
  if (top.size() != 1) {
    std::string found;
    // Several top families are listed comma-separated in set order, e.g. "a_family_npcf,
    // b_family_npcf".
    for (const std::string& s : top) found += (found.empty() ? "" : ", ") + s;
    *error = shown + ": " +
             (top.empty() ? "no family file (a name ending in family_npcf, of a family type "
                            "not ending in _SECTOR)"
                          : "several family files (" + found + ")") +
             beside;
    return std::string();
  }
  // `loaded` is set only on success, so on every error path it keeps its earlier value.
  if (loaded != nullptr) *loaded = std::move(top_info);
  return (dir / *top.begin()).string();
}

}  // namespace

bool ddb_is_array_block(const NPCF_BLOCK_INFO& block) {
  // An array block is one that is neither static nor framed.
  return block.is_static() == 0 && block.get_frame() == nullptr;
}

std::unique_ptr<NPCF_INFO> ddb_read_unchecked(const std::string& path, std::string* error) {
  const std::string resolved = NPCF_DATA_SERVER::resolve_path(path);
  // An empty resolved path means the file could not be found, and the message comes from
  // unresolved_text.
  if (resolved.empty()) {
    *error = NPCF_DATA_SERVER::unresolved_text(path);
    return nullptr;
  }
  std::string bytes;
  if (!npcf_ddb_read_file(resolved, &bytes, error)) return nullptr;
  return npcf_ddb_load_bytes(bytes, resolved, false, error);
}

std::string ddb_unlisted_text(const std::string& shown, const std::error_code& ec,
                              DDB_FINDER_WORDS words) {
  out_of_memory_throws(ec);
  // Another family file helps only where the directory keeps the user out.
  const bool ask = words == DDB_FINDER_WORDS::TAVEX &&
                   (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted);
  return shown + ": cannot be listed: " + ec.message() + (ask ? " (give --family)" : "");
}

std::string ddb_family_beside(const std::string& device, std::string* error,
                              std::unique_ptr<NPCF_INFO>* loaded, DDB_FINDER_WORDS words) {
  // A device that is not there, or a directory, is the thing to report, not
  // the directory it lies in.
  if (NPCF_DATA_SERVER::resolve_path(device).empty()) {
    *error = ddb_unresolved_text(device);
    return std::string();
  }
  const fs::path dir = fs::path(device).parent_path();
  // A bare name such as "dev.ddb" has an empty parent, so "." is searched and shown.
  return family_in(dir.empty() ? fs::path(".") : dir, dir.empty() ? "." : dir.string(), device,
                   error, loaded, words);
}

std::vector<std::pair<std::string, std::unique_ptr<NPCF_INFO>>> ddb_top_families_in(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::unique_ptr<NPCF_INFO>>> families;
  std::error_code ec;
  const std::set<std::string> stems = family_stems(dir, ec);
  // Any other listing error quietly keeps the stems found so far. Unreadable files, and files that
  // are not top families, are skipped rather than reported.
  out_of_memory_throws(ec);
  for (const std::string& stem : stems) {
    std::string why;
    const std::string path = (fs::path(dir) / stem).string();
    std::unique_ptr<NPCF_INFO> info = ddb_read_unchecked(path, &why);
    if (info && info->get_family_info() != nullptr && is_top_family(*info->get_family_info()))
      families.emplace_back(path, std::move(info));
  }
  return families;
}

std::vector<std::string> ddb_top_devices(const std::string& family, const NPCF_INFO& records) {
  std::set<DWORD> arrays;
  // `arrays` collects the block types of the family's array blocks, which device parameters are
  // matched against.
  if (const auto* blocks = records.get_family_info()->get_block_list()) {
    for (const NPCF_BLOCK_INFO* b : *blocks) {
      if (b != nullptr && ddb_is_array_block(*b)) arrays.insert(b->get_block_type());
    }
  }
  DWORD array_count = 0;
  // `array_count` receives the parameter type value of "ARRAY_COUNT", which each device
  // parameter's type is compared with.
  NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, "ARRAY_COUNT", &array_count);
  const fs::path dir = fs::path(family).parent_path();
  std::error_code ec;
  std::vector<std::string> devices;
  const std::vector<std::string> names =
      list(dir.empty() ? fs::path(".") : dir, ec, [](const fs::directory_entry& e) {
        std::error_code type_ec;
        // A separate error code keeps a failed status check from ending the listing; such an entry
        // counts as not a regular file.
        return e.is_regular_file(type_ec);
      });
  out_of_memory_throws(ec);
  for (const std::string& name : names) {
    if (ends_with(stem_of(name), "family_npcf")) continue;
    std::string error;
    const std::unique_ptr<NPCF_INFO> info = ddb_read_unchecked((dir / name).string(), &error);
    const NPCF_DEVICE_INFO* device = info ? info->get_device_info() : nullptr;
    // Files that fail to read, or that have no device section, are skipped.
    if (device == nullptr) continue;
    // With no array blocks every device is a top device. Otherwise a device is one when an
    // "ARRAY_COUNT" parameter of it names an array block type.
    bool top = arrays.empty();
    for (const NPCF_PARAMETER* p : device->get_parameter_list() ? *device->get_parameter_list()
                                                                : std::vector<NPCF_PARAMETER*>()) {
      top = top || (p != nullptr && p->get_param_type() == array_count &&
                    arrays.count(p->get_block_type()) != 0);
    }
    if (top) devices.push_back((dir / name).string());
  }
  return devices;
}

std::string ddb_unresolved_text(const std::string& path) {
  std::string text = NPCF_DATA_SERVER::unresolved_text(path);
  std::error_code ec;
  // Only an existing directory gets the extra hint; any other path gets the plain unresolved text.
  if (path.empty() || !fs::is_directory(path, ec)) return text;
  std::string why;
  std::unique_ptr<NPCF_INFO> family;
  // The directory serves as the search place, the shown name and the device, with DDB wording; any
  // search error is dropped.
  const std::string found = family_in(path, path, path, &why, &family, DDB_FINDER_WORDS::DDB);
  if (found.empty()) return text;
  const std::vector<std::string> devices = ddb_top_devices(found, *family);
  // Only a single top device is named, without its ".ddb", e.g. "dir/xr_fake".
  if (devices.size() == 1) {
    text += "; the device file in it is " +
            (fs::path(path) / stem_of(fs::path(devices[0]).filename().string())).string();
  }
  return text;
}
