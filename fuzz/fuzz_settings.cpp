// Fuzzes the settings file a run takes with --settings: the host's INI loader
// alone, then as the tavex program loads it, checked against its table of
// keys. What the program accepts, the library must read back as it was
// checked: each number within its key's range and equal to the value the
// file spells (decimal whatever zeros lead it, hexadecimal after 0x, read
// here apart from the loader and to the end of the line, NUL bytes and all),
// each switch on or off; what it refuses leaves nothing stored and says which
// file.
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "host.h"
#include "road_errors.h"
#include "road_settings.h"

namespace {

constexpr CORVANE_BOOL kUnset = 2;

[[noreturn]] void fail(const std::string& why, const std::string& key) {
  std::fprintf(stderr, "%s: %s\n", key.c_str(), why.c_str());
  std::abort();
}

// Whether the library would read any key of the table from the store.
bool anything_stored() {
  for (const ROAD_SETTING& s : road_settings()) {
    if (cfg_get_int_value(s.key, INT_MIN) != INT_MIN || cfg_is_on(s.key, kUnset) != kUnset)
      return true;
  }
  return false;
}

// The value text of each "key = value" line of an accepted file, as the
// README describes the format.
std::map<std::string, std::string> values_of(const std::string& text) {
  auto trim = [](const std::string& t) {
    const size_t b = t.find_first_not_of(" \t\r");
    return b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \t\r") - b + 1);
  };
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    const size_t eq = t.find('=');
    values[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
  }
  return values;
}

// An accepted number as the README reads it: '-'?, then decimal digits, or
// hexadecimal digits after "0x"; false when the whole text is not one.
bool spelt_number(const std::string& text, long long* value) {
  const char* p = text.data();
  const char* end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  int base = 10;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  }
  if (p == end || *p == '-' || *p == '+') return false;
  unsigned long long magnitude = 0;
  const auto [stop, ec] = std::from_chars(p, end, magnitude, base);
  if (ec != std::errc() || stop != end || magnitude > LLONG_MAX) return false;
  *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

void check_accepted(const std::string& text) {
  const std::map<std::string, std::string> values = values_of(text);
  for (const ROAD_SETTING& s : road_settings()) {
    if (s.kind == ROAD_SETTING_KIND::SWITCH) {
      const CORVANE_BOOL on = cfg_is_on(s.key, kUnset);
      if (on != 0 && on != 1 && on != kUnset) fail("a switch reads neither on nor off", s.key);
      continue;
    }
    // The sentinel is below every range, so an unset key reads as unset.
    const int n = cfg_get_int_value(s.key, INT_MIN);
    if (n != INT_MIN && (n < s.low || n > s.high)) fail("a number reads outside its range", s.key);
    const auto given = values.find(s.key);
    if (given == values.end()) {
      if (n != INT_MIN) fail("a number is read that the file does not set", s.key);
      continue;
    }
    long long spelt = 0;
    if (!spelt_number(given->second, &spelt)) fail("a value that is no number is accepted", s.key);
    if (n != spelt) fail("a number reads other than the file spells it", s.key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = tavex_fuzz::scratch_dir() + "/settings.ini";
  tavex_fuzz::write_file(path, std::string(reinterpret_cast<const char*>(data), size));

  // The host's loader as any host may call it, without the program's check.
  cfg_clear();
  std::string error;
  if (!cfg_load_ini(path, &error)) {
    if (error.rfind(path + ":", 0) != 0) fail("the error does not name the file: " + error, path);
    if (anything_stored()) fail("a refused file left settings behind", path);
  }

  cfg_clear();
  try {
    load_road_settings(path);
  } catch (const ROAD_INPUT_ERROR& e) {
    if (std::string(e.what()).rfind(path + ":", 0) != 0)
      fail(std::string("the error does not name the file: ") + e.what(), path);
    if (anything_stored()) fail("a refused file left settings behind", path);
    return 0;
  }
  check_accepted(std::string(reinterpret_cast<const char*>(data), size));
  cfg_clear();
  return 0;
}
