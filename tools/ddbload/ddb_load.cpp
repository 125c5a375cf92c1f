#include "ddb_load.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "host.h"
#include "npcf.h"
#include "road_common.h"
#include "road_errors.h"

namespace {

int g_report_fd = -1;

// The report goes to the parent as: for each file read "1" (passed) or "0"
// and its canonical path, each ended by a NUL; then "E" and the error, or
// "M" and the error when memory ran out.
[[noreturn]] void send_report(const std::string& error) {
  const std::vector<NPCF_LOAD_RECORD>& records = NPCF_DATA_SERVER::get_load_records();
  // A refusal that names a file the load read before (the ERAM lane of
  // another file's sectors) is that file's, not the one being read.
  const auto named = [&](const NPCF_LOAD_RECORD& r) {
    const size_t n = r.resolved.size();
    return n != 0 && error.compare(0, n, r.resolved) == 0 && error.compare(n, 2, ": ") == 0;
  };
  const bool elsewhere = !records.empty() && !records.back().ok && !named(records.back()) &&
                         std::any_of(records.begin(), records.end(), named);
  std::string text;
  for (const NPCF_LOAD_RECORD& r : records) {
    const bool ok = elsewhere ? !named(r) : r.ok;
    if (!r.resolved.empty()) text += (ok ? "1" : "0") + ddb_canonical(r.resolved) + '\0';
  }
  // After a failed allocation a load's error may be its consequence: the
  // parent then ends as out of memory, not with a verdict on the file.
  text += (!error.empty() && mem_exhausted() ? "M" : "E") + error;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(g_report_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<size_t>(n);
  }
  _exit(0);
}

// As in tavex: a file the module's intake could not load is named by its
// load; anything else is the module's own error.
[[noreturn]] void on_module_fatal(const MSG_FATAL_INFO& info) {
  const std::vector<NPCF_LOAD_RECORD>& loads = NPCF_DATA_SERVER::get_load_records();
  send_report(!loads.empty() && !loads.back().ok ? NPCF_DATA_SERVER::last_error()
                                                 : "internal error: " + info.text);
}

}  // namespace

std::string ddb_canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::canonical(path, ec);
  return ec ? path : p.string();
}

DDB_LOAD ddb_run_apart(const std::function<std::string()>& body) {
  DDB_LOAD load;
  // A load that cannot start is the machine's failure, not the file's.
  int fds[2];
  if (pipe(fds) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot start a load");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report_fd = fds[1];
    // What the module prints is not the tool's output.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    msg_set_fatal_handler(on_module_fatal);
    std::string error;
    try {
      error = body();
    } catch (const ROAD_INPUT_ERROR& e) {
      try {
        error = e.what();
      } catch (const std::bad_alloc&) {
        mem_note_exhausted();
        error = "out of memory";
      }
    } catch (const std::bad_alloc&) {
      mem_note_exhausted();
      error = "out of memory";
    } catch (const std::exception& e) {
      // The text needs memory of its own; without it the load ran out.
      try {
        error = std::string("internal error: ") + e.what();
      } catch (const std::bad_alloc&) {
        mem_note_exhausted();
        error = "out of memory";
      }
    }
    send_report(error);
  }
  close(fds[1]);
  if (pid < 0) {
    const int error = errno;
    close(fds[0]);
    throw std::system_error(error, std::generic_category(), "cannot start a load");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      text.find_first_of("EM") == std::string::npos) {
    load.error = "internal error: the load ended without its report";
    return load;
  }
  size_t at = 0;
  while (at < text.size() && text[at] != 'E' && text[at] != 'M') {
    const size_t end = text.find('\0', at);
    if (end == std::string::npos) break;
    load.reached.emplace_back(text.substr(at + 1, end - at - 1), text[at] == '1');
    at = end + 1;
  }
  if (at < text.size() && text[at] == 'M') throw std::bad_alloc();
  load.error = at < text.size() ? text.substr(at + 1) : std::string();
  return load;
}

DDB_LOAD ddb_load_device_apart(const std::string& family, const std::string& device,
                               bool sector_road) {
  return ddb_run_apart([&] {
    ROAD_OPTIONS options;
    options.family = family;
    options.device = device;
    road_load_device_data(options, sector_road);
    return std::string();
  });
}
