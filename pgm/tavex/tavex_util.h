// Shared utilities of the module: fatal-error checks, bit and CRC helpers,
// digests, formatting, dumps and the console logger.
#pragma once
#include <cstddef>
#include <string>

#include "host.h"

// Symbols a host may link against; everything else stays inside the module.
#define TAVEX_API __attribute__((visibility("default")))

#define TAVEX_MODULE "TAVEX"

// A fatal internal error with `text` (a literal or a string built first).
#define TAVEX_FATAL(text) MSG_INTERNAL_ERROR::report((text), TAVEX_MODULE, __FILE__, __LINE__)
// Fatal unless `cond` holds; the text is the condition as written.
#define TAVEX_ASSERT(cond) \
  do {                     \
    if (!(cond)) TAVEX_FATAL(#cond); \
  } while (0)
// Fatal unless `cond` holds, reporting `text`.
#define TAVEX_CHECK(cond, text) \
  do {                          \
    if (!(cond)) TAVEX_FATAL(text); \
  } while (0)

// Digests of the top bitstream's hash blocks. `dest` receives 32 or 48 bytes.
bool tavex_sha256(const BYTE* data, size_t length, BYTE* dest);
bool tavex_sha384(const BYTE* data, size_t length, BYTE* dest);
