// Message library: fatal internal errors and debug lines.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host_types.h"

typedef unsigned MSG_D_LEVEL;

class HOST_API MSG_INTERNAL_ERROR {
 public:
  // Reports a fatal internal error; never returns.
  [[noreturn]] static void report(const std::string& text, const char* module, const char* file,
                                  int line);
};

// What a fatal report carries. `file` is the reporting source file as given;
// `file_stem` its base name without directories or extension.
struct MSG_FATAL_INFO {
  std::string text;
  std::string module;
  std::string file;
  std::string file_stem;
  int line = 0;
};

// A handler must not return: it exits, aborts or throws.
using MSG_FATAL_HANDLER = void (*)(const MSG_FATAL_INFO&);

// Installs a handler and returns the previous one; null restores the default
// (print "Internal Error: <text>" with module, file and line to stderr, abort).
HOST_API MSG_FATAL_HANDLER msg_set_fatal_handler(MSG_FATAL_HANDLER handler);

// Thrown by msg_throwing_fatal_handler, the handler tests install.
class HOST_API MSG_FATAL_EXCEPTION : public std::runtime_error {
 public:
  explicit MSG_FATAL_EXCEPTION(MSG_FATAL_INFO info);
  const MSG_FATAL_INFO& info() const { return m_info; }

 private:
  MSG_FATAL_INFO m_info;
};
[[noreturn]] HOST_API void msg_throwing_fatal_handler(const MSG_FATAL_INFO& info);

// Writes a debug line for `module` at `level` when the level is enabled.
HOST_API void msg_local_vdebug(const char* module, MSG_D_LEVEL level, const char* format,
                               va_list args);
HOST_API void msg_local_debug(const char* module, MSG_D_LEVEL level, const char* format, ...)
    HOST_PRINTF(3, 4);

// Debug sink: lines with a level at or below the threshold reach the sink
// (default: none; the default sink writes "<module>: <text>" to stderr).
using MSG_DEBUG_SINK =
    std::function<void(const std::string& module, MSG_D_LEVEL level, const std::string& text)>;
HOST_API void msg_set_debug_sink(MSG_DEBUG_SINK sink);
HOST_API void msg_set_debug_threshold(MSG_D_LEVEL level);
HOST_API MSG_D_LEVEL msg_get_debug_threshold();

// `text` as one line a terminal shows as written: every byte that is not
// part of valid UTF-8, and every control character (C0, DEL, C1), becomes
// \xNN; valid UTF-8 text stays as it is.
HOST_API std::string msg_printable(std::string_view text);

// Why a file over its size cap is refused, to follow "<file>: ":
// "too large: <bytes> bytes, at most <cap> (<what>)", `what` saying what the
// file is. Every reader of a capped file words its refusal so.
HOST_API std::string msg_too_large(uint64_t bytes, uint64_t cap, std::string_view what);
