// The "tavex_" settings a run may set with --settings: the one table of
// every key the library reads (road_settings.inc), the check of a settings
// file against it, and the table as the README and --list-settings show it.
#pragma once
#include <string>
#include <vector>

enum class ROAD_SETTING_KIND { NUMBER, SWITCH };

struct ROAD_SETTING {
  const char* key;
  ROAD_SETTING_KIND kind;
  int def;   // a switch: 1 on, 0 off
  int low;   // a number's range
  int high;
  const char* meaning;
};

const std::vector<ROAD_SETTING>& road_settings();
// The row of `key`, or null.
const ROAD_SETTING* find_road_setting(const std::string& key);
// Empty when `value` is valid for `key`, else why not.
std::string check_road_setting(const std::string& key, const std::string& value);
// Loads the INI file at `path` into the settings store when every key is in
// the table, set once, with a valid value; throws ROAD_INPUT_ERROR
// "<path>:<line>: <reason>" (or "<path>: <reason>") otherwise, storing nothing.
void load_road_settings(const std::string& path);
// The table in Markdown: key, kind, default, range, meaning.
std::string road_settings_markdown();
