// Fuzzes the settings file a run takes with --settings: the host's INI loader
// alone, then as the tavex program loads it, checked against its table of
// keys. What the program accepts, the library must read back as it was
// checked: each number within its key's range, each switch on or off; what
// it refuses leaves nothing stored and says which file.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

void check_accepted() {
  for (const ROAD_SETTING& s : road_settings()) {
    if (s.kind == ROAD_SETTING_KIND::SWITCH) {
      const CORVANE_BOOL on = cfg_is_on(s.key, kUnset);
      if (on != 0 && on != 1 && on != kUnset) fail("a switch reads neither on nor off", s.key);
      continue;
    }
    // The sentinel is below every range, so an unset key reads as unset.
    const int n = cfg_get_int_value(s.key, INT_MIN);
    if (n != INT_MIN && (n < s.low || n > s.high)) fail("a number reads outside its range", s.key);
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
  check_accepted();
  cfg_clear();
  return 0;
}
