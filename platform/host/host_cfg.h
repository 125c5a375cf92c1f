// Settings library: an in-memory store of "tavex_" keys that a host or test fills.
#pragma once
#include <string>

#include "host_types.h"

// The integer value of `key`, or `def` when unset or not an integer.
HOST_API int cfg_get_int_value(const std::string& key, int def);
// The switch value of `key` ("on"/"off", "true"/"false", "1"/"0", any integer), or `def`.
HOST_API CORVANE_BOOL cfg_is_on(const std::string& key, CORVANE_BOOL def);

HOST_API void cfg_set_value(const std::string& key, const std::string& value);
HOST_API void cfg_unset_value(const std::string& key);
HOST_API void cfg_clear();

// Loads "key=value" lines (blank lines, '#' and ';' comments, [sections] ignored).
// Every key must begin with "tavex_". On failure nothing is stored and *error
// holds "<path>:<line>: <reason>".
HOST_API bool cfg_load_ini(const std::string& path, std::string* error);
