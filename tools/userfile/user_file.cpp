// The one careful way to write a path the user named: where it leads
// decides whether it is written through standard output, replaced in one
// step or written into.
#include "user_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "user_file_internal.h"

namespace userfile_detail {

int write_all(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// Six characters that no other run is likely to pick: the system's random
// bytes, else the clock, the process and a counter.
std::string random_tail() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned counter = 0;
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t mix =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 20) ^ (++counter * 0x9E3779B97F4A7C15u);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      mix ^= mix >> 29;
    }
  }
  std::string tail;
  for (unsigned char b : bytes) tail += kChars[b % (sizeof kChars - 1)];
  return tail;
}

}  // namespace

int make_temp(int dir_fd, const char* program, bool directory, mode_t mode, std::string* name,
              USERFILE_REMOVAL* removal) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = std::string(".") + program + "-tmp-" + random_tail();
    USERFILE_SIGNAL_HOLD hold;
    int fd = -1;
    if (directory) {
      if (mkdirat(dir_fd, name->c_str(), mode) != 0) {
        if (errno == EEXIST) continue;
        return -1;
      }
      fd = openat(dir_fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
      fd =
          openat(dir_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return -1;
    }
    if (fd < 0 ||
        !removal->arm(dir_fd, *name, directory ? USERFILE_REMOVAL::TREE : USERFILE_REMOVAL::FILE)) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      if (directory) {
        userfile_remove_tree_at(dir_fd, name->c_str());
      } else {
        unlinkat(dir_fd, name->c_str(), 0);
      }
      errno = error;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string kind_text(mode_t mode) {
  return S_ISDIR(mode)    ? "it is a directory"
         : S_ISLNK(mode)  ? "it is a symbolic link"
         : S_ISFIFO(mode) ? "it is a FIFO"
         : S_ISCHR(mode)  ? "it is a character device"
         : S_ISBLK(mode)  ? "it is a block device"
         : S_ISSOCK(mode) ? "it is a socket"
                          : "it is not a regular file";
}

FD::~FD() {
  if (m_fd >= 0) ::close(m_fd);
}

int FD::close() {
  const int fd = m_fd;
  m_fd = -1;
  return fd < 0 || ::close(fd) == 0 ? 0 : errno;
}

}  // namespace userfile_detail

namespace {

using userfile_detail::FD;

bool fail(int error, std::string* why) {
  *why = std::strerror(error);
  return false;
}

// Writes `bytes` to a temporary file beside `path` that is renamed over it,
// so that a failed write (a full disk, OUT naming IN) leaves the earlier
// file whole. `existing` is the file replaced, or null.
bool replace_regular(const char* program, const std::string& path, const struct stat* existing,
                     const std::string& bytes, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(EISDIR, error);
  // A directory the user may write but not list still takes the file.
  const FD dir_fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(errno, error);
  // As the file itself would refuse being written into.
  if (existing != nullptr && faccessat(dir_fd.get(), name.c_str(), W_OK, AT_EACCESS) != 0)
    return fail(errno, error);
  std::string temp;
  USERFILE_REMOVAL removal;
  // Never more open than the file it replaces, even while being written.
  FD fd(userfile_detail::make_temp(dir_fd.get(), program, false, existing ? 0600 : 0666, &temp,
                                   &removal));
  if (fd.get() < 0) return fail(errno, error);
  int failure = existing != nullptr ? userfile_keep_mode(fd.get(), *existing) : 0;
  if (failure == 0) failure = userfile_detail::write_all(fd.get(), bytes);
  if (const int closed = fd.close(); failure == 0) failure = closed;
  if (failure == 0) {
    USERFILE_SIGNAL_HOLD hold;
    if (renameat(dir_fd.get(), temp.c_str(), dir_fd.get(), name.c_str()) == 0) {
      removal.disarm();
      return true;
    }
    failure = errno;
  }
  removal.remove_now();
  return fail(failure, error);
}

// Writes into a FIFO or a character device, which renaming over would take
// away from its reader or from the system.
bool write_into(const std::string& path, const std::string& bytes, std::string* error) {
  FD fd(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno, error);
  // What was opened is what was looked at, not a file put there since.
  struct stat opened {};
  if (fstat(fd.get(), &opened) != 0) return fail(errno, error);
  if (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode)) {
    *error = "it changed while being opened";
    return false;
  }
  int failure = userfile_detail::write_all(fd.get(), bytes);
  if (const int closed = fd.close(); failure == 0) failure = closed;
  return failure == 0 || fail(failure, error);
}

}  // namespace

bool userfile_write(const char* program, const std::string& path, const std::string& bytes,
                    USERFILE_WAY* way, std::string* error) {
  *way = USERFILE_WAY::REPLACED;
  // The file standard output writes to, by whatever name: written through
  // it, where it appends, so that a shell's >> keeps what the file held.
  struct stat out {
  }, target{};
  if (fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &target) == 0 &&
      out.st_dev == target.st_dev && out.st_ino == target.st_ino) {
    *way = USERFILE_WAY::STANDARD_OUTPUT;
    std::fflush(stdout);
    const int failure = userfile_detail::write_all(STDOUT_FILENO, bytes);
    return failure == 0 || fail(failure, error);
  }
  struct stat own {};
  if (lstat(path.c_str(), &own) != 0) {
    if (errno != ENOENT) return fail(errno, error);
    return replace_regular(program, path, nullptr, bytes, error);
  }
  target = own;
  if (S_ISLNK(own.st_mode) && stat(path.c_str(), &target) != 0) {
    if (errno != ENOENT) return fail(errno, error);
    *error = "it is a symbolic link to a file that does not exist";
    return false;
  }
  if (S_ISREG(target.st_mode)) {
    if (!S_ISLNK(own.st_mode)) return replace_regular(program, path, &own, bytes, error);
    // The link stays; the file it leads to is replaced.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    return replace_regular(program, real.string(), &target, bytes, error);
  }
  if (!S_ISFIFO(target.st_mode) && !S_ISCHR(target.st_mode)) {
    *error = userfile_detail::kind_text(target.st_mode);
    return false;
  }
  *way = USERFILE_WAY::WRITTEN_INTO;
  return write_into(path, bytes, error);
}

int userfile_keep_mode(int fd, const struct stat& st) {
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) return errno;
  // After the owner: a change of owner may clear bits.
  return fchmod(fd, st.st_mode & 0777) == 0 ? 0 : errno;
}
