/*
 * Routes fatal internal errors through a replaceable handler and debug lines through a level
 * threshold to a sink or stderr, and formats text for terminals and size refusals. The fatal
 * handler, debug sink and threshold are file-scope globals that the setters replace for the whole
 * process. report builds an MSG_FATAL_INFO, calls the installed handler or the default, and falls
 * back to the default's abort if a handler returns.
 */
#include "host_msg.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host_mem.h"

namespace {

// stderr is flushed before abort so the report is out before the process ends.
[[noreturn]] void default_fatal_handler(const MSG_FATAL_INFO& info) {
  std::fprintf(stderr, "Internal Error: %s\n  module: %s\n  file: %s\n  line: %d\n",
               info.text.c_str(), info.module.c_str(), info.file.c_str(), info.line);
  std::fflush(stderr);
  std::abort();
}

// Null means the default; msg_set_fatal_handler returns this raw value, so the first call returns
// null, and passing that back later restores the default.
MSG_FATAL_HANDLER g_fatal_handler = nullptr;
MSG_DEBUG_SINK g_debug_sink;
// With threshold 0 only level-0 lines pass until msg_set_debug_threshold raises it.
MSG_D_LEVEL g_debug_threshold = 0;

// Strips directories at either '/' or '\' and everything from the first dot, so "src\\a.b.cpp"
// gives "a".
std::string file_stem(const char* file) {
  std::string path = file ? file : "";
  size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

void MSG_INTERNAL_ERROR::report(const std::string& text, const char* module, const char* file,
                                int line) {
  // Null module and file pointers become "", so no std::string is ever built from a null pointer.
  MSG_FATAL_INFO info{text, module ? module : "", file ? file : "", file_stem(file), line};
  MSG_FATAL_HANDLER handler = g_fatal_handler ? g_fatal_handler : default_fatal_handler;
  handler(info);
  // A handler that returns breaks the contract; the run still must not go on.
  default_fatal_handler(info);
}

MSG_FATAL_HANDLER msg_set_fatal_handler(MSG_FATAL_HANDLER handler) {
  return std::exchange(g_fatal_handler, handler);
}

MSG_FATAL_EXCEPTION::MSG_FATAL_EXCEPTION(MSG_FATAL_INFO info)
    : std::runtime_error(info.text), m_info(std::move(info)) {}

void msg_throwing_fatal_handler(const MSG_FATAL_INFO& info) { throw MSG_FATAL_EXCEPTION(info); }

void msg_local_vdebug(const char* module, MSG_D_LEVEL level, const char* format, va_list args) {
  // The level is tested before formatting, so filtered lines cost no formatting; a null format is
  // dropped as well.
  if (level > g_debug_threshold || !format) return;
  std::string text;
  stl_vsprintf(&text, format, args);
  if (g_debug_sink) {
    g_debug_sink(module ? module : "", level, text);
  } else {
    std::fprintf(stderr, "%s: %s\n", module ? module : "", text.c_str());
  }
}

void msg_local_debug(const char* module, MSG_D_LEVEL level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  msg_local_vdebug(module, level, format, args);
  va_end(args);
}

// Moving an empty std::function clears the sink, and lines go back to stderr.
void msg_set_debug_sink(MSG_DEBUG_SINK sink) { g_debug_sink = std::move(sink); }
void msg_set_debug_threshold(MSG_D_LEVEL level) { g_debug_threshold = level; }
MSG_D_LEVEL msg_get_debug_threshold() { return g_debug_threshold; }

std::string msg_printable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  // Writes four characters per byte, with uppercase digits: byte 0x1B becomes "\x1B".
  auto escape = [&](unsigned char b) {
    shown += '\\';
    shown += 'x';
    shown += kHex[b >> 4];
    shown += kHex[b & 15];
  };
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    // ASCII printable characters pass through; C0 controls and DEL are escaped.
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        escape(b);
      } else {
        shown += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here (no overlong
    // forms, no surrogates, nothing past U+10FFFF), 0 when there is none.
    size_t n = 0;
    // low and high bound only the second byte: E0 needs A0..BF to exclude overlong forms, ED needs
    // 80..9F to exclude surrogates, F0 needs 90..BF, and F4 needs 80..8F to stay at or below
    // U+10FFFF. Lead bytes 80..C1 and F5..FF leave n at 0.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    // A sequence cut off by the end of the text fails here before any later byte is read.
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char c = byte(i + k);
      ok = c >= (k == 1 ? low : 0x80) && c <= (k == 1 ? high : 0xBF);
    }
    // C1 controls (U+0080 to U+009F) steer terminals as C0 ones do.
    if (ok && n == 2 && b == 0xC2 && byte(i + 1) < 0xA0) ok = false;
    // Only the lead byte is escaped and the rest are examined again, so a truncated "\xE2\x82"
    // comes out as two escapes, "\xE2\x82".
    if (!ok) {
      escape(b);
      ++i;
      continue;
    }
    shown.append(text.substr(i, n));
    i += n;
  }
  return shown;
}

std::string msg_too_large(uint64_t bytes, uint64_t cap, std::string_view what) {
  // For example, msg_too_large(100, 64, "a log") gives "too large: 100 bytes, at most 64 (a log)".
  return "too large: " + std::to_string(bytes) + " bytes, at most " + std::to_string(cap) + " (" +
         std::string(what) + ")";
}
