/*
 * Keeps settings as strings in one process-wide map and reads them back as integers or switches.
 * cfg_load_ini reads the whole file through read_ini_file and gathers every entry into a pending
 * list. It copies that list into the map only after every line has passed, so a refused file
 * leaves the map as it was. cfg_parse_int is the one number reader behind both cfg_get_int_value
 * and cfg_is_on.
 */
#include "host_cfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "host_mem.h"
#include "host_msg.h"

namespace {

// A function-local static, built on first use, so every cfg_ function shares this one map.
std::map<std::string, std::string>& store() {
  static std::map<std::string, std::string> values;
  return values;
}

// Strips spaces, tabs and carriage returns, so a line ending in "\r\n" reads like one ending in
// "\n". A string of only those characters gives "".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The whole file at `path`, a regular file of at most CFG_INI_MAX_BYTES; false
// with the reason otherwise. Opened without blocking, so a pipe or a device
// is refused rather than waited on.
bool read_ini_file(const std::string& path, std::string* text, std::string* why) {
  auto too_large = [](long long bytes) {
    return msg_too_large(static_cast<uint64_t>(bytes), CFG_INI_MAX_BYTES, "a settings file");
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    *why = std::string("cannot open: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *why = "is a directory, not a settings file";
  } else if (!S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
  } else if (st.st_size > CFG_INI_MAX_BYTES) {
    *why = too_large(st.st_size);
  } else {
    // Read to the end, but never past the limit, whatever the size said.
    text->clear();
    // The file is read in 64 KiB chunks until read returns 0.
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      // A read broken by a signal is retried, not reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) {
        ok = true;
        break;
      }
      // The size from fstat can be stale, so this check keeps text at most CFG_INI_MAX_BYTES. For
      // example, 1,048,000 bytes held plus a 65,536-byte read is 1,113,536, which is over
      // 1,048,576, so the file is refused.
      if (static_cast<long long>(text->size()) + n > CFG_INI_MAX_BYTES) {
        // It grew while it was read: what it holds now, or what was seen.
        struct stat now {};
        const long long seen = static_cast<long long>(text->size()) + n;
        *why = too_large(fstat(fd, &now) == 0 && now.st_size > seen ? now.st_size : seen);
        break;
      }
      text->append(buffer, static_cast<size_t>(n));
    }
  }
  // Every branch above ends in break or falls through, so the descriptor is closed on all paths.
  close(fd);
  return ok;
}

}  // namespace

// For "-0x1F": negative, at = 1, hex moves at to 3, "1F" gives 31, and the result is -31. "08"
// gives 8, while "-" or "0x" alone leave nothing to read and give false.
bool cfg_parse_int(const std::string& text, long long* value) {
  // strtoll would take a leading zero as octal and stop at a NUL byte.
  const bool negative = !text.empty() && text[0] == '-';
  size_t at = negative ? 1 : 0;
  const bool hex = text.size() > at + 1 && text[at] == '0' &&
                   (text[at + 1] == 'x' || text[at + 1] == 'X');
  if (hex) at += 2;
  if (at == text.size()) return false;
  for (size_t i = at; i < text.size(); ++i) {
    if (hex ? !std::isxdigit(static_cast<unsigned char>(text[i]))
            : !std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  // strtoll sets errno only on overflow, so it is cleared first to avoid reading an old value.
  errno = 0;
  const long long v = std::strtoll(text.c_str() + at, nullptr, hex ? 16 : 10);
  if (errno != 0) return false;
  *value = negative ? -v : v;
  return true;
}

int cfg_get_int_value(const std::string& key, int def) {
  auto it = store().find(key);
  long long v = 0;
  // A value outside int, such as "0x80000000" = 2147483648, gives def like an unset key.
  if (it == store().end() || !cfg_parse_int(it->second, &v) || v < INT_MIN || v > INT_MAX) return def;
  return static_cast<int>(v);
}

CORVANE_BOOL cfg_is_on(const std::string& key, CORVANE_BOOL def) {
  auto it = store().find(key);
  if (it == store().end()) return def;
  std::string v = it->second;
  // The lowercased copy lets "ON" or "Yes" match; "2" reads as on and "0x0" as off.
  stl_tolower(v);
  if (v == "on" || v == "true" || v == "yes") return 1;
  if (v == "off" || v == "false" || v == "no") return 0;
  long long n = 0;
  if (cfg_parse_int(v, &n)) return n != 0;
  return def;
}

void cfg_set_value(const std::string& key, const std::string& value) { store()[key] = value; }
void cfg_unset_value(const std::string& key) { store().erase(key); }
void cfg_clear() { store().clear(); }

bool cfg_load_ini(const std::string& path, std::string* error, const CFG_ENTRY_CHECK& check) {
  std::string text, why;
  if (!read_ini_file(path, &text, &why)) {
    if (error) *error = path + ": " + why;
    return false;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    auto fail = [&](const std::string& reason) {
      if (error) *error = path + ":" + std::to_string(number) + ": " + reason;
      return false;
    };
    // getline splits only at '\n', so a NUL byte stays inside the line and is found here.
    if (line.find('\0') != std::string::npos) {
      return fail("holds a NUL byte; a settings file is text");
    }
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    size_t eq = t.find('=');
    std::string key = trim(t.substr(0, eq));
    // Both "=5" (an empty key) and a line without '=' fail.
    if (eq == std::string::npos || key.empty()) return fail("expected key=value");
    std::string value = trim(t.substr(eq + 1));
    // The host's check comes first, so that it words every refusal of a key
    // (and shows the key's bytes its own way).
    if (check) {
      const std::string reason = check(key, value, number);
      if (!reason.empty()) return fail(reason);
    }
    // rfind from position 0 only matches at the start, so this is a prefix test.
    if (key.rfind("tavex_", 0) != 0) return fail("unknown key \"" + key + "\"");
    entries.emplace_back(std::move(key), std::move(value));
  }
  // Entries apply in file order, so a repeated key keeps its last value, and keys absent from the
  // file keep theirs.
  for (auto& [k, v] : entries) store()[k] = v;
  return true;
}
