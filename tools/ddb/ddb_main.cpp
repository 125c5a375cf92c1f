// ddb: checks device-data files, converts them between the text and the
// binary form, and lists the names of the device-data vocabulary.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "npcf_ddb.h"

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
               "validate  loads each file as the generator does (FILE, else FILE.ddb) and\n"
               "          reports the first error of each with its file, line and column\n"
               "convert   writes IN (either form) to OUT in the form asked for; comments\n"
               "          of the text form are not kept\n"
               "names     lists the names of a vocabulary kind with their values; KIND is\n"
               "          one of family, device, block, dyn, ob, frame, parameter,\n"
               "          instruction, argument (or its number 0-8)\n"
               "\n"
               "Exit status: 0 on success, 1 on bad arguments or a file that does not load.\n");
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "ddb: %s\n\n", what.c_str());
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

int validate(const std::vector<std::string>& files) {
  if (files.empty()) return usage_error("validate needs at least one FILE");
  int status = 0;
  for (const std::string& file : files) {
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(file, false));
    if (info) {
      std::printf("%s: ok (%s)\n", file.c_str(), describe(*info).c_str());
    } else {
      std::fprintf(stderr, "%s\n", NPCF_DATA_SERVER::last_error().c_str());
      status = 1;
    }
  }
  return status;
}

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so that a failed write (a full disk, OUT naming IN) leaves the
// earlier file whole. A symbolic link is written through.
bool replace_file(const std::string& path, const std::string& bytes, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path);
  if (fs::is_symlink(target, ec)) target = fs::weakly_canonical(target, ec);
  const fs::path temp = target.string() + ".tmp-" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  int failure = 0;
  for (size_t done = 0; done < bytes.size() && failure == 0;) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) failure = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    fs::remove(temp, ec);
    *error = std::strerror(failure);
    return false;
  }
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
    std::fprintf(stderr, "%s: no such file (nor %s.ddb)\n", in.c_str(), in.c_str());
    return 1;
  }
  if (std::string why; !npcf_ddb_read_file(resolved, &bytes, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  // Only a file that loads is converted, so errors keep their line numbers.
  std::string error;
  npcf_ddb::DdbFile file;
  if (!npcf_ddb_load_bytes(bytes, resolved, false, &error, &file)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string result = form == "text" ? npcf_ddb_to_text(file) : npcf_ddb_to_binary(file);
  if (!replace_file(out, result, &error)) {
    std::fprintf(stderr, "%s: cannot be written: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s: written in the %s form\n", out.c_str(), form.c_str());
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
    std::printf("%u %s\n", value, NPCF_MANAGER::get_type_name(found->kind, value));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a write fail, which convert reports, instead of
  // ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "help" || command == "--help" || command == "-h") {
    usage(stdout);
    return 0;
  }
  if (command == "validate") return validate(args);
  if (command == "convert") return convert(args);
  if (command == "names") return names(args);
  return usage_error("unknown command '" + command + "'");
}
