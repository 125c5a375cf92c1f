// ddb: checks device-data files, converts them between the text and the
// binary form, and lists the names of the device-data vocabulary.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ddb_check.h"
#include "host.h"
#include "npcf.h"
#include "npcf_ddb.h"
#include "road_common.h"
#include "road_errors.h"
#include "tool_main.h"

namespace {

struct KIND_NAME {
  const char* name;
  NPCF_ENUM_KIND kind;
};

constexpr KIND_NAME kKinds[] = {
    {"family", NPCF_ENUM_TYPE_FAMILY},       {"device", NPCF_ENUM_TYPE_DEVICE},
    {"block", NPCF_ENUM_TYPE_BLOCK},         {"dyn", NPCF_ENUM_TYPE_DYN_DATA},
    {"ob", NPCF_ENUM_TYPE_OB_DATA},          {"frame", NPCF_ENUM_TYPE_FRAME},
    {"parameter", NPCF_ENUM_TYPE_PARAMETER}, {"instruction", NPCF_ENUM_TYPE_INSTRUCTION},
    {"argument", NPCF_ENUM_TYPE_ARGUMENT}};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: ddb validate FILE...\n"
               "       ddb convert IN OUT --to text|binary\n"
               "       ddb names KIND\n"
               "\n"
               "validate  checks each file (FILE, else FILE.ddb) as tavex loads it, with the\n"
               "          same check: a device file whose family is found beside it (the one\n"
               "          file whose name ends in family_npcf, not a sector family) gets the\n"
               "          whole load, its sectors' and elements' files included; a family,\n"
               "          sector or element file is checked in the load of the device beside\n"
               "          it that reads it; a file no such load reads is loaded alone, and its\n"
               "          line says so. A top device whose family is not found (no family\n"
               "          file beside it, or several) fails: its load cannot run. Each file\n"
               "          gets \"FILE: ok (...)\" or its first error, naming the file and the\n"
               "          line or the item. The checks are those of tavex's default mode (no\n"
               "          --2d, no --skip-eram-frames)\n"
               "convert   writes IN (either form) to OUT in the form asked for; comments\n"
               "          of the text form are not kept. A regular file OUT (or a link to\n"
               "          one) is replaced in one step; a FIFO or a character device (a pipe,\n"
               "          a terminal, /dev/stdout) is written into; anything else is refused\n"
               "names     lists the names of a vocabulary kind with their values; KIND is\n"
               "          one of family, device, block, dyn, ob, frame, parameter,\n"
               "          instruction, argument (or its number 0-8)\n"
               "\n"
               "Exit status: 0 on success, 1 on bad arguments, a file that does not load or\n"
               "fails the check, or a failure of the machine (out of memory, standard output\n"
               "or OUT that cannot be written), 2 on an internal error.\n");
}

// One line on standard output, as tool_print_error shows it; a line that cannot
// be written ends the command (ROAD_INPUT_ERROR).
void print_line(const std::string& line) {
  errno = 0;
  std::fprintf(stdout, "%s\n", msg_printable(line).c_str());
  road_flush_stdout();
}

int usage_error(const std::string& what) {
  tool_print_error("ddb: " + what);
  std::fputc('\n', stderr);
  usage(stderr);
  return 1;
}

std::string describe(const NPCF_INFO& info) {
  std::string text;
  if (const NPCF_FAMILY_INFO* family = info.get_family_info()) {
    const char* name =
        NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_FAMILY, family->get_family_type());
    const size_t blocks = family->get_block_list() ? family->get_block_list()->size() : 0;
    text += std::string("family ") + (name && *name ? name : "?") + ", " + std::to_string(blocks) +
            " blocks";
  }
  if (const NPCF_DEVICE_INFO* device = info.get_device_info()) {
    const char* name =
        NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_DEVICE, device->get_device_type());
    const size_t params = device->get_parameter_list() ? device->get_parameter_list()->size() : 0;
    const size_t args = device->get_arg_list() ? device->get_arg_list()->size() : 0;
    if (!text.empty()) text += "; ";
    text += std::string("device ") + (name && *name ? name : "?") + ", " + std::to_string(params) +
            " parameters, " + std::to_string(args) + " arguments";
  }
  return text;
}

namespace fs = std::filesystem;

// The loads of one check, run in a process of its own: the module and the
// check keep what they loaded, and a sector's file that does not load ends
// the module's intake.
struct LOAD {
  std::vector<std::pair<std::string, bool>>
      reached;        // each file read (canonical), and whether it passed
  std::string error;  // "" when the whole load went through
};

int g_report_fd = -1;

std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  return ec ? path : p.string();
}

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
    if (!r.resolved.empty()) text += (ok ? "1" : "0") + canonical(r.resolved) + '\0';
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

// Runs `body` (it returns its error, "" for none) in a child process.
LOAD run_apart(const std::function<std::string()>& body) {
  LOAD load;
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

// The loads tavex would run in a directory: its family found beside its
// files, and each top device (of a family with array blocks, a device file
// giving an array block's ARRAY_COUNT; else any device file).
struct DIR_LOADS {
  std::string family;
  bool sector_road = false;
  std::vector<std::string> devices;
  std::string why_none;  // when there is no device to load
  // Without the family: the top devices of each family file there that
  // loads (canonical paths), whose loads cannot run.
  std::set<std::string> stranded;
};

DIR_LOADS find_loads(const std::string& file) {
  DIR_LOADS d;
  std::unique_ptr<NPCF_INFO> family;
  d.family = ddb_family_beside(file, &d.why_none, &family, DDB_FINDER_WORDS::DDB);
  if (d.family.empty()) {
    const fs::path dir = fs::path(file).parent_path();
    for (const auto& [path, records] : ddb_top_families_in(dir.empty() ? "." : dir.string())) {
      for (const std::string& device : ddb_top_devices(path, *records))
        d.stranded.insert(canonical(device));
    }
    return d;
  }
  d.sector_road = road_has_array_blocks(*family);
  d.devices = ddb_top_devices(d.family, *family);
  if (d.devices.empty()) d.why_none = "no device beside it of the family " + d.family;
  return d;
}

// A device file giving a grid (ARRAY_COUNT), which only the top device of a
// sector-based family gives.
bool gives_grid(const NPCF_INFO& info) {
  DWORD array_count = 0;
  NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, "ARRAY_COUNT", &array_count);
  const NPCF_DEVICE_INFO* device = info.get_device_info();
  if (device == nullptr || device->get_parameter_list() == nullptr) return false;
  return std::any_of(
      device->get_parameter_list()->begin(), device->get_parameter_list()->end(),
      [&](const NPCF_PARAMETER* p) { return p != nullptr && p->get_param_type() == array_count; });
}

int validate(const std::vector<std::string>& files) {
  if (files.empty()) return usage_error("validate needs at least one FILE");
  std::map<std::string, DIR_LOADS> dirs;  // by the directory's canonical path
  std::map<std::string, LOAD> loads;      // by the top device's canonical path
  int status = 0;
  auto fail = [&](const std::string& line) {
    tool_print_error(line);
    status = 1;
  };
  for (const std::string& file : files) {
    if (NPCF_DATA_SERVER::resolve_path(file).empty()) {
      fail(ddb_unresolved_text(file));
      continue;
    }
    std::string error;
    const std::unique_ptr<NPCF_INFO> info = ddb_read_unchecked(file, &error);
    if (!info) {
      fail(error);
      continue;
    }
    const std::string self = canonical(NPCF_DATA_SERVER::resolve_path(file));
    const std::string dir = canonical(fs::path(self).parent_path().string());
    if (dirs.count(dir) == 0) dirs[dir] = find_loads(file);
    const DIR_LOADS& d = dirs[dir];
    // The first load of a device beside it that reads it.
    const LOAD* by = nullptr;
    std::string own_failure;  // of the load of the file itself, a top device
    std::string failed_load;  // a device whose load failed without reading it
    for (const std::string& device : d.devices) {
      const std::string key = canonical(NPCF_DATA_SERVER::resolve_path(device));
      if (loads.count(key) == 0) {
        loads[key] = run_apart([&] {
          ROAD_OPTIONS options;
          options.family = d.family;
          options.device = device;
          road_load_device_data(options, d.sector_road);
          return std::string();
        });
      }
      const LOAD& load = loads[key];
      const bool reached = std::any_of(load.reached.begin(), load.reached.end(),
                                       [&](const auto& r) { return r.first == self; });
      // A top device is judged by its own load, even one that fails before
      // reading it (at its family file).
      if ((reached || key == self) && by == nullptr) {
        by = &load;
        if (key == self) own_failure = load.error;
      }
      if (!load.error.empty() && !reached && key != self && failed_load.empty())
        failed_load = device;
    }
    if (by != nullptr) {
      const bool failed = std::any_of(by->reached.begin(), by->reached.end(),
                                      [&](const auto& r) { return r.first == self && !r.second; });
      if (failed) {
        fail(by->error);
      } else if (!own_failure.empty()) {
        // A top device whose load stops at another file.
        fail(file + ": its load fails: " + own_failure);
      } else {
        print_line(file + ": ok (" + describe(*info) + ")");
      }
      continue;
    }
    // A top device whose family is not found: its load cannot run.
    if (d.family.empty() && info->get_device_info() != nullptr &&
        (d.stranded.count(self) != 0 || gives_grid(*info))) {
      fail(file + ": its load cannot run: " + d.why_none);
      continue;
    }
    // No load reads it: loaded alone, with the check (a family file's own
    // checks; a device file's need its family).
    const LOAD alone = run_apart([&] {
      ddb_check_install();
      const std::unique_ptr<NPCF_INFO> loaded(NPCF_DATA_SERVER::get_npcf_info(file, false));
      return loaded ? std::string() : NPCF_DATA_SERVER::last_error();
    });
    if (!alone.error.empty()) {
      fail(alone.error);
      continue;
    }
    const std::string why = !failed_load.empty() ? "the load of " + failed_load + " fails first"
                            : d.devices.empty()  ? d.why_none
                                                 : "no load of a device beside it reads it";
    print_line(file + ": ok (" + describe(*info) + "; loaded alone: " + why + ")");
  }
  return status;
}

// Writes all of `bytes` to `fd`: 0, or the error of the write that failed.
int write_all(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so that a failed write (a full disk, OUT naming IN) leaves the
// earlier file whole.
bool replace_regular(const std::string& path, const std::string& bytes, std::string* error) {
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  int failure = write_all(fd, bytes);
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temp.c_str());
    *error = std::strerror(failure);
    return false;
  }
  return true;
}

// Where OUT leads decides how it is written. A regular file, or a link to
// one, is replaced in one step (the link stays, its target is replaced); a
// FIFO or a character device (a pipe, a terminal, /dev/null, /dev/stdout) is
// written straight into, since renaming over it would take the reader's end
// or the system's node away; anything else is refused and left as it is.
// `to_stdout` is set when OUT is the file standard output writes to.
bool write_out(const std::string& path, const std::string& bytes, bool* to_stdout,
               std::string* error) {
  *to_stdout = false;
  struct stat own {};
  if (lstat(path.c_str(), &own) != 0) {
    if (errno != ENOENT) {
      *error = std::strerror(errno);
      return false;
    }
    return replace_regular(path, bytes, error);
  }
  struct stat target = own;
  if (S_ISLNK(own.st_mode) && stat(path.c_str(), &target) != 0) {
    *error = errno == ENOENT ? "it is a symbolic link to a file that does not exist"
                             : std::strerror(errno);
    return false;
  }
  if (S_ISREG(target.st_mode)) {
    if (!S_ISLNK(own.st_mode)) return replace_regular(path, bytes, error);
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    return replace_regular(real.string(), bytes, error);
  }
  if (!S_ISFIFO(target.st_mode) && !S_ISCHR(target.st_mode)) {
    *error = S_ISDIR(target.st_mode)    ? "it is a directory"
             : S_ISBLK(target.st_mode)  ? "it is a block device"
             : S_ISSOCK(target.st_mode) ? "it is a socket"
                                        : "it is not a regular file";
    return false;
  }
  struct stat out {};
  const bool have_stdout = fstat(STDOUT_FILENO, &out) == 0;
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // What was opened is what was looked at, not a file put there since.
  struct stat opened {};
  int failure = fstat(fd, &opened) != 0 ? errno : 0;
  if (failure == 0 && !S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode)) {
    close(fd);
    *error = "it changed while being opened";
    return false;
  }
  if (failure == 0) failure = write_all(fd, bytes);
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    *error = std::strerror(failure);
    return false;
  }
  *to_stdout = have_stdout && out.st_dev == opened.st_dev && out.st_ino == opened.st_ino;
  return true;
}

int convert(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  std::string form;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--to") {
      if (i + 1 == args.size()) return usage_error("--to needs text or binary");
      form = args[++i];
    } else if (args[i].rfind("--to=", 0) == 0) {
      form = args[i].substr(5);
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.size() != 2) return usage_error("convert needs IN and OUT");
  if (form != "text" && form != "binary") {
    return usage_error(form.empty() ? "convert needs --to text or --to binary"
                                    : "unknown form '" + form + "' (text or binary)");
  }
  const std::string& in = paths[0];
  const std::string& out = paths[1];
  const std::string resolved = NPCF_DATA_SERVER::resolve_path(in);
  std::string bytes;
  if (resolved.empty()) {
    tool_print_error(in + ": no such file (nor " + in + ".ddb)");
    return 1;
  }
  if (std::string why; !npcf_ddb_read_file(resolved, &bytes, &why)) {
    tool_print_error(why);
    return 1;
  }
  // Only a file that loads is converted, so errors keep their line numbers.
  std::string error;
  npcf_ddb::DdbFile file;
  if (!npcf_ddb_load_bytes(bytes, resolved, false, &error, &file)) {
    tool_print_error(error);
    return 1;
  }
  const std::string result = form == "text" ? npcf_ddb_to_text(file) : npcf_ddb_to_binary(file);
  bool to_stdout = false;
  if (!write_out(out, result, &to_stdout, &error)) {
    tool_print_error(out + ": cannot be written: " + error);
    return 1;
  }
  // Where the converted file went to standard output, it is all that
  // standard output gets.
  if (!to_stdout) print_line(out + ": written in the " + form + " form");
  return 0;
}

int names(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("names needs one KIND");
  const std::string& wanted = args[0];
  const KIND_NAME* found = nullptr;
  for (const KIND_NAME& k : kKinds) {
    if (wanted == k.name || wanted == std::to_string(k.kind)) found = &k;
  }
  if (found == nullptr) return usage_error("unknown kind '" + wanted + "'");
  const DWORD count = NPCF_MANAGER::get_type_count(found->kind);
  for (DWORD value = 1; value < count; ++value) {
    print_line(std::to_string(value) + " " + NPCF_MANAGER::get_type_name(found->kind, value));
  }
  return 0;
}

// The commands; what they print on standard output is checked as it goes.
int run(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "help" || command == "--help" || command == "-h") {
    errno = 0;
    usage(stdout);
    road_flush_stdout();
    return 0;
  }
  if (command == "validate") return validate(args);
  if (command == "convert") return convert(args);
  if (command == "names") return names(args);
  return usage_error("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a write fail, which convert reports, instead of
  // ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  return tool_main("ddb", [&] {
    try {
      return run(argc, argv);
    } catch (const ROAD_INPUT_ERROR& e) {
      // Standard output that cannot be written, or a load that cannot start.
      if (mem_exhausted()) throw std::bad_alloc();
      tool_print_error(std::string("ddb: ") + e.what());
      return 1;
    }
  });
}
