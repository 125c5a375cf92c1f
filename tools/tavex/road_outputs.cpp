#include "road_outputs.h"

#include <fcntl.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <streambuf>

#include "host.h"
#include "road_errors.h"
#include "road_manifest.h"

namespace fs = std::filesystem;

namespace {

// Names of what a run leaves while it works: the staging directory beside
// the output, the earlier output moved aside where the file system cannot
// exchange two directories, the staging directory inside the output when
// its parent is read-only, and the mark that a staging directory is ours.
constexpr const char* kBesideStage = ".tmp-";
constexpr const char* kBesideOld = ".old-";
constexpr const char* kInsideStage = ".tavex-stage-";
constexpr const char* kStageMark = ".tavex-staging";
// No manifest of ours comes near this; a larger file is someone else's.
constexpr uintmax_t kManifestLimit = uintmax_t{256} << 20;

std::string errno_text(int error) { return std::strerror(error); }

// An allocation failed outside operator new (zlib's, the system's).
[[noreturn]] void out_of_memory() {
  mem_note_exhausted();
  throw std::bad_alloc();
}

fs::path absolute_path(const std::string& out) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(out), ec);
  if (ec == std::errc::not_enough_memory) out_of_memory();
  // A relative path needs the working directory, which may be gone.
  if (ec) {
    throw ROAD_INPUT_ERROR(out +
                           ": cannot be made absolute: the working directory: " + ec.message());
  }
  p = p.lexically_normal();
  if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();  // "out/" and "."
  return p;
}

bool is_link(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The process id that ends `name` after `prefix`, or 0.
pid_t pid_after(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string digits = name.substr(prefix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(digits));
}

bool process_alive(pid_t pid) {
  if (pid == getpid()) return false;  // a run of ours that died under the same id
  return kill(pid, 0) == 0 || errno == EPERM;
}

// Staging or an earlier output that a run of ours left: it carries our mark
// or is a whole tavex output.
bool left_by_us(const fs::path& dir) {
  std::error_code ec;
  if (is_link(dir) || !fs::is_directory(dir, ec)) return false;
  if (fs::is_regular_file(dir / kStageMark, ec)) return true;
  std::string why;
  return is_replaceable_output(dir.string(), &why);
}

// Removes the entries of `dir` named `prefix` + a process id whose process
// is gone and that a run of ours left.
void remove_stale(const fs::path& dir, const std::vector<std::string>& prefixes) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    for (const std::string& prefix : prefixes) {
      const pid_t pid = pid_after(name, prefix);
      if (pid > 0 && !process_alive(pid) && left_by_us(entry.path())) stale.push_back(entry.path());
    }
  }
  for (const fs::path& p : stale) fs::remove_all(p, ec);
}

bool read_small_file(const fs::path& path, uintmax_t limit, std::string* text) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  text->assign(static_cast<size_t>(size), '\0');
  return in.read(text->data(), static_cast<std::streamsize>(size)) &&
         in.peek() == std::char_traits<char>::eof();
}

// Writes `size` bytes at the end of the open file `fd`; 0 or the first
// error the system gives.
int write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// A stream buffer over a file descriptor that keeps the first error of the
// system and counts the bytes it was given.
class FD_STREAMBUF : public std::streambuf {
 public:
  explicit FD_STREAMBUF(int fd) : m_fd(fd), m_buffer(1 << 20) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  }
  int error() const { return m_error; }
  uint64_t given() const { return m_given + static_cast<uint64_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) {
      if (!drain()) return 0;
      if (n > epptr() - pptr()) {
        m_error = write_all(m_fd, s, static_cast<size_t>(n));
        if (m_error != 0) return 0;
        m_given += static_cast<uint64_t>(n);
        return n;
      }
    }
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    if (m_error != 0) return false;
    const size_t used = static_cast<size_t>(pptr() - pbase());
    m_error = write_all(m_fd, pbase(), used);
    if (m_error != 0) return false;
    m_given += used;
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return true;
  }

  int m_fd;
  std::vector<char> m_buffer;
  int m_error = 0;
  uint64_t m_given = 0;
};

class FD {
 public:
  explicit FD(int fd) : m_fd(fd) {}
  ~FD() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return m_fd; }
  // Closes now; 0 or the error of close.
  int close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int m_fd;
};

// Moves `from` to `to`, atomically exchanging the two when `to` exists.
// Returns 0, or the error; `exchanged` tells whether `from` now holds
// what `to` held.
int put_in_place(const fs::path& from, const fs::path& to, bool* exchanged) {
  *exchanged = false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error == EEXIST || error == ENOTEMPTY) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      *exchanged = true;
      return 0;
    }
    error = errno;
  }
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without these flags: the earlier one is moved aside for
  // the moment between the two renames.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(to, ec))) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  const fs::path aside =
      to.parent_path() / (to.filename().string() + kBesideOld + std::to_string(getpid()));
  fs::remove_all(aside, ec);
  if (::rename(to.c_str(), aside.c_str()) != 0) return errno;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = errno;
    ::rename(aside.c_str(), to.c_str());
    return error;
  }
  // The earlier one goes where the staging was, to be removed with it.
  if (::rename(aside.c_str(), from.c_str()) != 0) fs::remove_all(aside, ec);
  *exchanged = true;
  return 0;
}

}  // namespace

bool is_replaceable_output(const std::string& dir_name, std::string* why) {
  const fs::path dir(dir_name);
  std::error_code ec;
  // Empty, but for this run's own staging.
  const std::string own_stage = kInsideStage + std::to_string(getpid());
  bool empty = true;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename() != own_stage) empty = false;
  }
  if (empty && !ec) return true;
  const fs::path manifest = dir / "manifest.json";
  std::string text;
  if (is_link(manifest) || !fs::is_regular_file(manifest, ec)) {
    *why = "it holds files and no tavex manifest.json";
    return false;
  }
  if (!read_small_file(manifest, kManifestLimit, &text)) {
    *why = "its manifest.json is not a tavex manifest";
    return false;
  }
  // The JSON parser allocates in destructors, where an allocation that fails
  // ends the program: the room it takes is made sure of before it starts.
  {
    void* volatile room = std::malloc((size_t{4} << 20) + 16 * text.size());
    if (room == nullptr) out_of_memory();
    std::free(room);
  }
  google::protobuf::Struct parsed;
  if (!google::protobuf::util::JsonStringToMessage(text, &parsed).ok()) {
    *why = "its manifest.json is not a tavex manifest";
    return false;
  }
  const auto& fields = parsed.fields();
  auto text_field = [&](const char* key) {
    auto it = fields.find(key);
    return it != fields.end() && it->second.has_string_value() ? it->second.string_value()
                                                               : std::string();
  };
  if (text_field("tool") != MANIFEST_TOOL || text_field("format") != MANIFEST_FORMAT) {
    *why = "its manifest.json is not a tavex manifest (tool \"" + std::string(MANIFEST_TOOL) +
           "\", format \"" + MANIFEST_FORMAT + "\")";
    return false;
  }
  std::set<std::string> listed = {"manifest.json"};
  if (auto it = fields.find("files"); it != fields.end() && it->second.has_list_value()) {
    for (const auto& file : it->second.list_value().values()) {
      if (!file.has_struct_value()) continue;
      auto path = file.struct_value().fields().find("path");
      if (path != file.struct_value().fields().end() && path->second.has_string_value()) {
        listed.insert(path->second.string_value());
      }
    }
  }
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Named as it lies in the output, never by where a link leads.
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (const pid_t pid = it.depth() == 0 ? pid_after(rel, kInsideStage) : 0; pid > 0) {
      // This run's own staging is not part of the earlier output.
      if (pid == getpid()) {
        it.disable_recursion_pending();
        continue;
      }
      if (process_alive(pid)) {
        *why = "another tavex run (process " + std::to_string(pid) + ") is writing it";
        return false;
      }
    }
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) {
      *why = "it holds " + rel + ", which is not a regular file";
      return false;
    }
    if (listed.count(rel) == 0) {
      *why = "it holds " + rel + ", which its manifest does not list";
      return false;
    }
  }
  if (ec) {
    *why = "it cannot be read: " + ec.message();
    return false;
  }
  return true;
}

void check_out_apart_from_data(const std::string& out_dir, const std::string& data_dir) {
  std::error_code ec;
  if (data_dir.empty() || !fs::is_directory(data_dir, ec)) return;  // the road names that
  // Where each leads: the output is written through a link, and a link in
  // either path may join them.
  const fs::path out = fs::weakly_canonical(absolute_path(out_dir), ec);
  if (ec) return;  // the output's own checks name what is wrong with it
  const fs::path data = fs::weakly_canonical(absolute_path(data_dir), ec);
  if (ec) return;
  const auto [d, o] = std::mismatch(data.begin(), data.end(), out.begin(), out.end());
  if (d != data.end()) return;
  throw ROAD_INPUT_ERROR(out_dir + ": --out " +
                         (o == out.end() ? "is the --data directory "
                                         : "lies inside the --data directory ") +
                         data_dir + ", whose every file is read as input (choose another --out)");
}

OUTPUT_STAGE::OUTPUT_STAGE(const std::string& out_dir) : m_out(out_dir) {
  while (m_out.size() > 1 && m_out.back() == '/') m_out.pop_back();
  fs::path final = absolute_path(out_dir);
  std::error_code ec;
  // A link is written through: its target is the output, the link stays.
  if (is_link(final)) {
    const fs::path target = fs::canonical(final, ec);
    if (ec) {
      throw ROAD_INPUT_ERROR(m_out + ": a symbolic link to a directory that does not exist");
    }
    final = target;
  }
  m_final = final.string();
  const fs::file_status st = fs::status(final, ec);
  const bool exists = fs::exists(st);
  if (exists && !fs::is_directory(st)) {
    throw ROAD_INPUT_ERROR(m_out + ": exists and is not a directory");
  }
  if (exists) {
    remove_stale(final, {kInsideStage});
    std::string why;
    if (!is_replaceable_output(m_final, &why)) {
      throw ROAD_INPUT_ERROR(m_out + ": not replaced: " + why +
                             " (remove it or choose another --out)");
    }
  }
  const fs::path parent = final.parent_path();
  fs::create_directories(parent, ec);
  if (ec) {
    throw ROAD_INPUT_ERROR(m_out + ": cannot create its directory " + parent.string() + ": " +
                           ec.message());
  }
  const std::string name = final.filename().string();
  remove_stale(parent, {name + kBesideStage, name + kBesideOld});

  const std::string pid = std::to_string(getpid());
  fs::path stage = parent / (name + kBesideStage + pid);
  // Beside an earlier output the staging directory is closed to others
  // until it takes the earlier one's mode at the commit.
  if (make_stage(stage, exists ? 0700 : 0777) != 0) {
    const int error = errno;
    // A read-only parent: an existing output is staged inside itself.
    // The staging directory is the run's own: the user named the output.
    if (!exists || (error != EACCES && error != EPERM && error != EROFS)) {
      throw ROAD_INPUT_ERROR(m_out + (exists ? ": cannot write beside it: " : ": cannot create: ") +
                             errno_text(error));
    }
    stage = final / (kInsideStage + pid);
    if (make_stage(stage, 0777) != 0) {
      throw ROAD_INPUT_ERROR(m_out + ": cannot write in it or beside it: " + errno_text(errno));
    }
    m_inside = true;
  }
  // A constructor that throws has no destructor to remove what it made.
  try {
    m_stage = stage.string();
    write(kStageMark, "", 0);
  } catch (...) {
    m_removal.remove_now();
    throw;
  }
}

int OUTPUT_STAGE::make_stage(const fs::path& stage, mode_t mode) {
  const int parent = ::open(stage.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  const std::string name = stage.filename().string();
  int result = 0;
  {
    // The directory is armed for removal on a stop signal as it is made, so
    // that no moment leaves one behind.
    USERFILE_SIGNAL_HOLD hold;
    result = mkdirat(parent, name.c_str(), mode);
    if (result == 0 && !m_removal.arm(parent, name, USERFILE_REMOVAL::TREE)) {
      const int error = errno;
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      errno = error;
      result = -1;
    }
  }
  const int error = errno;
  ::close(parent);
  errno = error;
  return result;
}

OUTPUT_STAGE::~OUTPUT_STAGE() {
  if (!m_committed) {
    std::error_code ec;
    fs::remove_all(m_stage, ec);
  }
  m_removal.disarm();
}

std::string OUTPUT_STAGE::path(const std::string& rel) const { return m_stage + "/" + rel; }

std::string OUTPUT_STAGE::shown(const std::string& rel) const { return m_out + "/" + rel; }

void OUTPUT_STAGE::make_dir(const std::string& rel) const {
  std::error_code ec;
  fs::create_directories(path(rel), ec);
  if (ec) throw ROAD_INPUT_ERROR(shown(rel) + ": cannot create: " + ec.message());
}

void OUTPUT_STAGE::write(const std::string& rel, const void* bytes, size_t size) const {
  write_stream(rel, [&](std::ostream& out) {
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  });
}

uint64_t OUTPUT_STAGE::write_stream(const std::string& rel,
                                    const std::function<void(std::ostream&)>& body) const {
  const fs::path p = path(rel);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) throw ROAD_INPUT_ERROR(shown(rel) + ": cannot create its directory: " + ec.message());
  FD fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw ROAD_INPUT_ERROR(shown(rel) + ": cannot write: " + errno_text(errno));
  FD_STREAMBUF buffer(fd.get());
  std::ostream out(&buffer);
  body(out);
  out.flush();
  int error = buffer.error();
  const int closed = fd.close();
  if (error == 0) error = closed;
  if (error != 0) throw ROAD_INPUT_ERROR(shown(rel) + ": cannot write: " + errno_text(error));
  if (!out) throw ROAD_INTERNAL_ERROR(shown(rel) + ": the stream failed with no system error");
  check_size(rel, buffer.given());
  return buffer.given();
}

void OUTPUT_STAGE::check_size(const std::string& rel, uint64_t expected) const {
  const fs::path p = path(rel);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // The module reports nothing; try to create the file to learn why.
    FD fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw ROAD_INPUT_ERROR(shown(rel) + ": cannot write: " + errno_text(errno));
    throw ROAD_INTERNAL_ERROR(shown(rel) + " was not written");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == expected) return;
  if (size > expected) {
    throw ROAD_INTERNAL_ERROR(shown(rel) + " holds " + std::to_string(size) + " bytes, expected " +
                              std::to_string(expected));
  }
  // Short: the system tells why when asked to write the rest.
  const std::string written =
      " (" + std::to_string(size) + " of " + std::to_string(expected) + " bytes written)";
  FD fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  int error = fd.get() < 0 ? errno : 0;
  static const char kZeros[65536] = {};
  for (uint64_t left = expected - size; error == 0 && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof(kZeros)));
    error = write_all(fd.get(), kZeros, n);
    left -= n;
  }
  if (error != 0) throw ROAD_INPUT_ERROR(shown(rel) + ": cannot write: " + errno_text(error) + written);
  throw ROAD_INTERNAL_ERROR(shown(rel) + " was written short" + written);
}

std::vector<std::string> OUTPUT_STAGE::list_files() const {
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_stage)) {
    if (!e.is_regular_file()) continue;
    std::string rel = e.path().lexically_relative(m_stage).generic_string();
    if (rel != kStageMark) files.push_back(std::move(rel));
  }
  std::sort(files.begin(), files.end());
  return files;
}

void OUTPUT_STAGE::commit() {
  const fs::path final(m_final), stage(m_stage);
  std::error_code ec;
  fs::remove(stage / kStageMark, ec);
  {
    // No stop signal while the outputs change places.
    USERFILE_SIGNAL_HOLD hold;
    std::string why;
    if (fs::exists(final, ec) && !is_replaceable_output(m_final, &why)) {
      throw ROAD_INPUT_ERROR(m_out + ": not replaced: " + why + " (it changed during the run)");
    }
    if (!m_inside) take_earlier_mode();
    if (m_inside) {
      commit_inside();
    } else if (bool exchanged = false; const int error = put_in_place(stage, final, &exchanged)) {
      // Writable again, so that the staging directory can go.
      ::chmod(m_stage.c_str(), 0700);
      throw ROAD_INPUT_ERROR(m_out + ": cannot put the output in place: " + errno_text(error));
    }
    m_committed = true;
  }
  // What was there before now lies under the staging name, as does what
  // the new output no longer has; a signal now only hastens its removal.
  fs::remove_all(stage, ec);
  m_removal.disarm();
}

// The staging directory beside the output takes the permission bits of the
// earlier output it replaces, and when root runs the program its owner and
// group; with none (any more), those of a new directory.
void OUTPUT_STAGE::take_earlier_mode() const {
  struct stat earlier {};
  int failure = 0;
  if (::stat(m_final.c_str(), &earlier) == 0) {
    const int stage = ::open(m_stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    failure = stage < 0 ? errno : userfile_keep_mode(stage, earlier);
    if (stage >= 0) ::close(stage);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    if (::chmod(m_stage.c_str(), 0777 & ~mask) != 0) failure = errno;
  }
  if (failure != 0) {
    throw ROAD_INPUT_ERROR(
        m_out + ": cannot give the output the mode of the earlier one: " + errno_text(failure));
  }
}

// Staged inside the output: each entry takes its place, the manifest last,
// and what the new output does not have goes into the staging directory.
// A move that fails puts back the ones before it.
void OUTPUT_STAGE::commit_inside() {
  const fs::path final(m_final), stage(m_stage);
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(stage)) {
    names.push_back(e.path().filename().string());
  }
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return n != "manifest.json"; });
  std::vector<std::pair<std::string, bool>> done;  // name, exchanged
  for (const std::string& name : names) {
    bool exchanged = false;
    if (const int error = put_in_place(stage / name, final / name, &exchanged); error != 0) {
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const fs::path from = stage / it->first, to = final / it->first;
        if (it->second) {
          renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
        } else {
          ::rename(to.c_str(), from.c_str());
        }
      }
      throw ROAD_INPUT_ERROR(shown(name) + ": cannot put in place: " + errno_text(error));
    }
    done.emplace_back(name, exchanged);
  }
  const std::set<std::string> fresh(names.begin(), names.end());
  std::vector<std::string> gone;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(final, ec)) {
    const std::string name = e.path().filename().string();
    if (fresh.count(name) == 0 && pid_after(name, kInsideStage) == 0) gone.push_back(name);
  }
  for (const std::string& name : gone) fs::rename(final / name, stage / name, ec);
}

void discard_staged_output() noexcept { userfile_remove_armed(); }

void install_output_signal_handlers() { userfile_catch_stop_signals("tavex", true); }

std::string to_hex(const BYTE* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string s(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

std::string sha256_file_hex(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::ifstream in(path, std::ios::binary);
  if (!ctx || !in || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw ROAD_INTERNAL_ERROR(path + ": cannot compute its SHA-256");
  }
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0 &&
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) {
      throw ROAD_INTERNAL_ERROR(path + ": cannot compute its SHA-256");
    }
  }
  if (!in.eof()) throw ROAD_INTERNAL_ERROR(path + ": cannot be read back");
  BYTE digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw ROAD_INTERNAL_ERROR(path + ": cannot compute its SHA-256");
  }
  return to_hex(digest, length);
}

uint64_t file_size_of(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw ROAD_INTERNAL_ERROR(path + ": cannot read its size: " + ec.message());
  return size;
}

uint64_t inflate_raw(const BYTE* data, size_t size, std::vector<BYTE>* out) {
  z_stream zs{};
  if (const int rc = inflateInit2(&zs, -15); rc != Z_OK) {
    if (rc == Z_MEM_ERROR) out_of_memory();
    throw ROAD_INTERNAL_ERROR("inflateInit2 failed");
  }
  std::vector<BYTE> chunk(1 << 16);
  uint64_t total = 0;
  zs.next_in = const_cast<BYTE*>(data);
  int rc = Z_OK;
  size_t left = size;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      const size_t take = std::min<size_t>(left, 1u << 30);
      zs.avail_in = static_cast<uInt>(take);
      left -= take;
    }
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = chunk.size() - zs.avail_out;
    total += produced;
    if (out != nullptr) out->insert(out->end(), chunk.begin(), chunk.begin() + produced);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) break;  // truncated
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  inflateEnd(&zs);
  // zlib's window is allocated by the first inflate().
  if (rc == Z_MEM_ERROR) out_of_memory();
  if (rc != Z_STREAM_END) {
    throw ROAD_INTERNAL_ERROR("a lane's deflate stream does not inflate (zlib code " +
                              std::to_string(rc) + ")");
  }
  return total;
}

void remove_empty_dirs(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_directory(ec) && !e.is_symlink(ec)) remove_empty_dirs(e.path().string());
  }
  if (fs::is_empty(dir, ec) && !ec) fs::remove(dir);
}
