/*
 * Runs a tool's body inside a common shell. It records the program name for every message,
 * installs the memory-exhaustion and fatal-error handlers, and turns escaping exceptions into exit
 * codes. Out of memory and system errors give 1, while internal errors give 2 when their message
 * printed and 1 when it could not. Every message is one "<program>: ..." line on standard error.
 */
#include "tool_main.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "host.h"

namespace {

// Used until tool_main sets the real name.
const char* g_program = "tool";

void print_out_of_memory() { std::fprintf(stderr, "%s: out of memory\n", g_program); }

// "<program>: <kind><text>" as tool_print_error prints it; the line is built
// here, where a failed allocation is caught.
bool print_named(const char* kind, const std::string& text) {
  try {
    return tool_print_error(std::string(g_program) + ": " + kind + text);
  } catch (...) {
    print_out_of_memory();
    return false;
  }
}

// The library's internal errors; a failed allocation ends as its assertion.
[[noreturn]] void on_fatal(const MSG_FATAL_INFO& info) {
  // _exit skips the flushing of stdio buffers, so output already written to stdout is flushed by
  // hand first.
  std::fflush(stdout);
  if (mem_exhausted()) {
    print_out_of_memory();
    _exit(1);
  }
  bool printed = false;
  try {
    printed =
        print_named("internal error: ", info.text + " (" + info.module + " " + info.file_stem +
                                            ":" + std::to_string(info.line) + ")");
  } catch (...) {
    print_out_of_memory();
  }
  // Uses the same codes as tool_main: 2 for an internal error that was reported, 1 when even its
  // message failed.
  _exit(printed ? 2 : 1);
}

}  // namespace

bool tool_print_error(const std::string& line) {
  try {
    std::fprintf(stderr, "%s\n", msg_printable(line).c_str());
    return true;
  } catch (...) {
    print_out_of_memory();
    return false;
  }
}

int tool_main(const char* program, const std::function<int()>& run) {
  g_program = program;
  mem_install_exhaustion_handler();
  msg_set_fatal_handler(on_fatal);
  try {
    return run();
  } catch (const std::bad_alloc&) {
    print_out_of_memory();
    return 1;
  } catch (const std::system_error& e) {
    // The machine's failure, not the input's.
    if (e.code() == std::errc::not_enough_memory || mem_exhausted()) {
      print_out_of_memory();
    } else {
      print_named("", e.what());
    }
    return 1;
  } catch (const std::exception& e) {
    if (mem_exhausted()) {
      print_out_of_memory();
      return 1;
    }
    return print_named("internal error: ", e.what()) ? 2 : 1;
  }
}
