// ddb: checks device-data files, converts them between the text and the
// binary form, and lists the names of the device-data vocabulary.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ddb_check.h"
#include "ddb_load.h"
#include "host.h"
#include "npcf.h"
#include "npcf_ddb.h"
#include "road_common.h"
#include "road_errors.h"
#include "tool_main.h"
#include "user_file.h"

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
               "          of the text form are not kept. An OUT that is the file standard\n"
               "          output writes to (/dev/stdout, or any name of that file) gets it\n"
               "          through standard output, appended where that appends; a regular\n"
               "          file OUT (or a link to one) is replaced in one step, keeping its\n"
               "          mode (and, for root, its owner), and is refused where you may not\n"
               "          write it; a FIFO or a character device (a pipe, a terminal) is\n"
               "          written into; anything else is refused\n"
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
        d.stranded.insert(ddb_canonical(device));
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
  // Both are kept by the paths as written, which the loads and their
  // messages use, so that a file gets the verdict it gets alone whatever the
  // other arguments and their order.
  std::map<std::string, DIR_LOADS> dirs;                          // by the directory
  std::map<std::pair<std::string, std::string>, DDB_LOAD> loads;  // by family and device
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
    const std::string self = ddb_canonical(NPCF_DATA_SERVER::resolve_path(file));
    // As tavex does, the family is looked for beside the path as written,
    // not where a link leads.
    const std::string dir = fs::path(file).parent_path().string();
    if (dirs.count(dir) == 0) dirs[dir] = find_loads(file);
    const DIR_LOADS& d = dirs[dir];
    // The first load of a device beside it that reads it.
    const DDB_LOAD* by = nullptr;
    std::string own_failure;  // of the load of the file itself, a top device
    std::string failed_load;  // a device whose load failed without reading it
    for (const std::string& device : d.devices) {
      const std::string key = ddb_canonical(NPCF_DATA_SERVER::resolve_path(device));
      const std::pair<std::string, std::string> by_paths(d.family, device);
      if (loads.count(by_paths) == 0)
        loads[by_paths] = ddb_load_device_apart(d.family, device, d.sector_road);
      const DDB_LOAD& load = loads[by_paths];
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
    const DDB_LOAD alone = ddb_run_apart([&] {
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
    tool_print_error(ddb_unresolved_text(in));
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
  USERFILE_WAY way = USERFILE_WAY::REPLACED;
  if (!userfile_write("ddb", out, result, &way, &error)) {
    tool_print_error(out + ": cannot be written: " + error);
    return 1;
  }
  // Where the converted file went to standard output, it is all that
  // standard output gets.
  if (way != USERFILE_WAY::STANDARD_OUTPUT) print_line(out + ": written in the " + form + " form");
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
  // A stop signal removes an unfinished OUT; a file-size limit makes a
  // write fail, which convert reports, instead of ending the program.
  userfile_catch_stop_signals("ddb", false);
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
