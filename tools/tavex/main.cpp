// tavex: runs the library's main road on a sector-based device, or the
// older road on a device without sector arrays, from the command line. Exit
// status 0 on success, 1 on bad input or when memory runs out, 2 on an
// internal error (of the module or of this program).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host.h"
#include "npcf.h"
#include "road_common.h"
#include "road_errors.h"
#include "road_fw.h"
#include "road_older.h"
#include "road_outputs.h"
#include "road_sector.h"
#include "road_settings.h"

namespace {

[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  discard_staged_output();
  // The module's state is not to be unwound after its internal error.
  _exit(status);
}

// Prints "tavex: <kind>: <text()>" and gives `status`. Memory that runs out
// while the line is built must not end the run on an exception: the line
// then says out of memory, which needs no allocation, and the status is 1.
template <typename TEXT>
int report(const char* kind, const TEXT& text, int status) noexcept {
  try {
    const std::string line = text();
    std::fprintf(stderr, "tavex: %s: %s\n", kind, line.c_str());
    return status;
  } catch (...) {
    std::fputs("tavex: error: out of memory\n", stderr);
    return 1;
  }
}

int report_out_of_memory() noexcept {
  return report(
      "error", [] { return road_out_of_memory_text(); }, 1);
}

// The module's internal errors end the run here, without returning.
[[noreturn]] void on_module_fatal(const MSG_FATAL_INFO& info) {
  // An allocation of the module's that failed ends as its assertion.
  if (mem_exhausted()) leave(report_out_of_memory());
  try {
    // A sector's device-data file that is missing or does not parse stops
    // the module's intake with its own internal error; the load that failed
    // names the file and the reason, and that is the user's input to fix.
    const std::vector<NPCF_LOAD_RECORD>& loads = NPCF_DATA_SERVER::get_load_records();
    if ((info.text == "Invalid family pcf file" || info.text == "Invalid device pcf file") &&
        !loads.empty() && !loads.back().ok) {
      leave(report(
          "error", [] { return msg_printable(NPCF_DATA_SERVER::last_error()); }, 1));
    }
    // A firmware file read on its own stops the module for what it holds.
    if (const std::string input = road_firmware_input_error(info); !input.empty()) {
      leave(report(
          "error", [&] { return msg_printable(input); }, 1));
    }
    std::fprintf(stderr, "tavex: internal error: %s (%s %s:%d)\n", msg_printable(info.text).c_str(),
                 msg_printable(info.module).c_str(), msg_printable(info.file_stem).c_str(),
                 info.line);
    // The device data are the likeliest cause: name the files in use, the
    // last one loaded first.
    std::vector<std::string> files;
    for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
      if (!it->ok || std::find(files.begin(), files.end(), it->resolved) != files.end()) continue;
      files.push_back(it->resolved);
    }
    if (!files.empty()) {
      std::string list;
      for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
      std::fprintf(stderr, "tavex: the device data in use, the last loaded first: %s\n",
                   msg_printable(list).c_str());
    }
  } catch (...) {
    // Only an allocation throws here: the line was not printed.
    std::fputs("tavex: error: out of memory\n", stderr);
    leave(1);
  }
  leave(2);
}

// What the system lacked (threads, descriptors, room), as against a misuse.
bool is_machine_error(const std::error_code& code) {
  if (code.category() != std::generic_category() && code.category() != std::system_category()) {
    return false;
  }
  switch (code.value()) {
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
      return true;
    default:
      return false;
  }
}

// The library's diagnostic lines on standard error, one "TAVEX: " line per
// line of text; empty and blank lines are left out.
void print_diagnostic(const std::string& module, MSG_D_LEVEL, const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    const bool blank = line.find_first_not_of(" \t\r\f\v") == std::string::npos;
    if (!blank) {
      // Shown as one line; the tabs the library indents with stay.
      std::string shown;
      for (size_t from = 0; from <= line.size();) {
        const size_t tab = std::min(line.find('\t', from), line.size());
        shown += msg_printable(std::string_view(line).substr(from, tab - from));
        if (tab < line.size()) shown += '\t';
        from = tab + 1;
      }
      std::fprintf(stderr, "%s: %s\n", msg_printable(module).c_str(), shown.c_str());
    }
    start = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  msg_set_fatal_handler(on_module_fatal);
  mem_install_exhaustion_handler();
  install_output_signal_handlers();
  try {
    const ROAD_OPTIONS options =
        parse_road_options(std::vector<std::string>(argv + 1, argv + argc));
    // What is asked for on standard output must arrive there.
    errno = 0;
    if (options.help) {
      std::fputs(road_usage().c_str(), stdout);
      road_flush_stdout();
      return 0;
    }
    if (options.version) {
      std::printf("tavex %s\n", road_version().c_str());
      road_flush_stdout();
      return 0;
    }
    if (options.list_settings) {
      std::fputs(road_settings_markdown().c_str(), stdout);
      road_flush_stdout();
      return 0;
    }
    if (options.debug_level > 0) {
      msg_set_debug_threshold(options.debug_level);
      msg_set_debug_sink(print_diagnostic);
    }
    road_check_manifest_paths(options);
    road_check_out_apart_from_cwd(options.out_dir);
    check_out_apart_from_data(options.out_dir, options.data_dir);
    // The device data choose the road: a device without sector arrays takes
    // the older one.
    const ROAD_OPTIONS resolved = road_resolve_family(options);
    if (resolved.family != options.family) {
      check_manifest_path(resolved.family, "the family file found beside --device");
    }
    if (road_is_sector_based(resolved)) {
      run_sector_road(resolved);
    } else {
      run_older_road(resolved);
    }
    // The stage lines were checked as they went; the last lines too.
    road_flush_stdout();
    return 0;
  } catch (const ROAD_INPUT_ERROR& e) {
    // After a failed allocation a refusal may be its consequence (a frame
    // manager that could not start), not the input's fault.
    if (mem_exhausted()) return report_out_of_memory();
    return report(
        "error", [&] { return msg_printable(e.what()); }, 1);
  } catch (const std::bad_alloc&) {
    return report_out_of_memory();
  } catch (const std::system_error& e) {
    // What the system refused (a path, a thread) is a failure of the
    // machine or of the files named, not of the program.
    if (mem_exhausted() || e.code() == std::errc::not_enough_memory) return report_out_of_memory();
    const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
    if (fe != nullptr && !fe->path1().empty()) {
      return report(
          "error", [&] { return msg_printable(fe->path1().native() + ": " + e.code().message()); },
          1);
    }
    if (fe != nullptr || is_machine_error(e.code())) {
      return report(
          "error", [&] { return msg_printable(e.what()); }, 1);
    }
    return report(
        "internal error", [&] { return msg_printable(e.what()); }, 2);
  } catch (const std::exception& e) {
    // ROAD_INTERNAL_ERROR too; a failed allocation may have led to it.
    if (mem_exhausted()) return report_out_of_memory();
    return report(
        "internal error", [&] { return msg_printable(e.what()); }, 2);
  }
}
