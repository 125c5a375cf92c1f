#include "host_cfg.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "host_mem.h"

namespace {

std::map<std::string, std::string>& store() {
  static std::map<std::string, std::string> values;
  return values;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool parse_int(const std::string& text, long long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

int cfg_get_int_value(const std::string& key, int def) {
  auto it = store().find(key);
  long long v = 0;
  if (it == store().end() || !parse_int(it->second, &v) || v < INT_MIN || v > INT_MAX) return def;
  return static_cast<int>(v);
}

CORVANE_BOOL cfg_is_on(const std::string& key, CORVANE_BOOL def) {
  auto it = store().find(key);
  if (it == store().end()) return def;
  std::string v = it->second;
  stl_tolower(v);
  if (v == "on" || v == "true" || v == "yes") return 1;
  if (v == "off" || v == "false" || v == "no") return 0;
  long long n = 0;
  if (parse_int(v, &n)) return n != 0;
  return def;
}

void cfg_set_value(const std::string& key, const std::string& value) { store()[key] = value; }
void cfg_unset_value(const std::string& key) { store().erase(key); }
void cfg_clear() { store().clear(); }

bool cfg_load_ini(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = path + ": cannot open file";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    size_t eq = t.find('=');
    std::string key = trim(t.substr(0, eq));
    if (eq == std::string::npos || key.empty()) {
      if (error) *error = path + ":" + std::to_string(number) + ": expected key=value";
      return false;
    }
    if (key.rfind("tavex_", 0) != 0) {
      if (error) *error = path + ":" + std::to_string(number) + ": unknown key \"" + key + "\"";
      return false;
    }
    entries.emplace_back(key, trim(t.substr(eq + 1)));
  }
  for (auto& [k, v] : entries) store()[k] = v;
  return true;
}
