// Settings library: an in-memory store of "tavex_" keys that a host or test fills.
#pragma once
#include <functional>
#include <string>

#include "host_types.h"

// Reads a settings number: an optional '-', then decimal digits, or
// hexadecimal digits after "0x" (a leading zero is no octal prefix). False for
// anything else, a NUL byte included, or a value outside 64 bits.
HOST_API bool cfg_parse_int(const std::string& text, long long* value);
// The integer value of `key` (as cfg_parse_int reads it), or `def` when unset
// or not an integer.
HOST_API int cfg_get_int_value(const std::string& key, int def);
// The switch value of `key` ("on"/"off", "true"/"false", "1"/"0", any integer), or `def`.
HOST_API CORVANE_BOOL cfg_is_on(const std::string& key, CORVANE_BOOL def);

HOST_API void cfg_set_value(const std::string& key, const std::string& value);
HOST_API void cfg_unset_value(const std::string& key);
HOST_API void cfg_clear();

// A host's check of one entry of a settings file: empty to accept it, else
// the reason it is refused.
using CFG_ENTRY_CHECK =
    std::function<std::string(const std::string& key, const std::string& value, int line)>;

// Largest settings file cfg_load_ini reads.
inline constexpr long long CFG_INI_MAX_BYTES = 1 << 20;

// Loads "key=value" lines (blank lines, '#' and ';' comments, [sections] ignored)
// from a regular file of at most CFG_INI_MAX_BYTES. Every key must pass
// `check` when one is given (called for every entry, first) and begin with
// "tavex_"; a line holding a NUL byte is refused. On failure nothing is stored and
// *error holds "<path>:<line>: <reason>", or "<path>: <reason>" when the file
// itself cannot be used (missing, a directory or device, unreadable, too large).
HOST_API bool cfg_load_ini(const std::string& path, std::string* error,
                           const CFG_ENTRY_CHECK& check = nullptr);
