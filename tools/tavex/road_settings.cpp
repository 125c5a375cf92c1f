/*
 * Builds the table of settings once from road_settings.inc, looks keys up in it, checks values
 * against each key's kind and range, validates a whole INI settings file, and renders the table as
 * Markdown. Each ROAD_SETTING line of the .inc becomes one row, in the order it appears, so
 * lookups, checks and the Markdown all follow that order. When a settings file is loaded,
 * cfg_load_ini calls back once per key; any non-empty string the callback returns becomes the
 * error text.
 */
#include "road_settings.h"

#include <map>

#include "host.h"
#include "road_errors.h"
#include "road_images.h"

const std::vector<ROAD_SETTING>& road_settings() {
  // A function-local static, so the table is built on the first call and every later call returns
  // the same rows.
  static const std::vector<ROAD_SETTING> table = {
#define ROAD_SETTING(key, kind, def, low, high, meaning) \
  {key, ROAD_SETTING_KIND::kind, def, low, high, meaning},
#include "road_settings.inc"
#undef ROAD_SETTING
  };
  return table;
}

const ROAD_SETTING* find_road_setting(const std::string& key) {
  for (const ROAD_SETTING& s : road_settings()) {
    // A linear scan where the first row with an equal key wins, and the comparison is
    // case-sensitive.
    if (key == s.key) return &s;
  }
  return nullptr;
}

namespace {

std::string range_text(const ROAD_SETTING& s) {
  return s.kind == ROAD_SETTING_KIND::SWITCH
             ? "on or off"
             : std::to_string(s.low) + " to " + std::to_string(s.high);
}

}  // namespace

std::string check_road_setting(const std::string& key, const std::string& value) {
  const ROAD_SETTING* s = find_road_setting(key);
  if (s == nullptr) {
    return "unknown key \"" + road_shown_text(key, 32) +
           "\" (tavex --list-settings lists the keys)";
  }
  if (s->kind == ROAD_SETTING_KIND::SWITCH) {
    std::string v = value;
    // Switch words are matched on a lowercased copy, so "ON" and "Yes" pass; the error message
    // still shows the value as it was given.
    stl_tolower(v);
    for (const char* word : {"on", "off", "true", "false", "yes", "no", "1", "0"}) {
      if (v == word) return std::string();
    }
    return key + ": \"" + road_shown_text(value, 32) +
           "\" is not a switch value (on/off, true/false, yes/no, 1/0)";
  }
  long long n = 0;
  // Both bounds are inclusive: with low 1 and high 8, "8" passes and "9" fails. Text that
  // cfg_parse_int cannot read fails the same way.
  if (!cfg_parse_int(value, &n) || n < s->low || n > s->high) {
    return key + ": \"" + road_shown_text(value, 32) + "\" is not a number from " + range_text(*s);
  }
  return std::string();
}

void load_road_settings(const std::string& path) {
  std::map<std::string, int> first_line;
  std::string error;
  const bool loaded = cfg_load_ini(
      path, &error, [&](const std::string& key, const std::string& value, int line) {
        if (auto [it, fresh] = first_line.emplace(key, line); !fresh) {
          return road_shown_text(key, 32) + " is set again (first on line " +
                 std::to_string(it->second) + ")";
        }
        return check_road_setting(key, value);
      });
  // The message text comes from cfg_load_ini through `error`.
  if (!loaded) throw ROAD_INPUT_ERROR(error);
}

std::string road_settings_markdown() {
  std::string text =
      "| key | kind | default | range | meaning |\n"
      "|---|---|---|---|---|\n";
  for (const ROAD_SETTING& s : road_settings()) {
    const bool sw = s.kind == ROAD_SETTING_KIND::SWITCH;
    // A switch's default is shown as on for any non-zero def and off for zero.
    text += std::string("| `") + s.key + "` | " + (sw ? "switch" : "number") + " | " +
            (sw ? (s.def != 0 ? "on" : "off") : std::to_string(s.def)) + " | " + range_text(s) +
            " | " + s.meaning + " |\n";
  }
  return text;
}
