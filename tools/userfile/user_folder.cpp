// A folder of outputs written all or nothing: staged inside itself, checked
// name by name before anything is written, moved into place with the stop
// signals held, and put back as it was when a move fails.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "user_file.h"
#include "user_file_internal.h"

namespace {

using userfile_detail::FD;

// Makes `dir` and the directories above it that are missing, as mkdir -p
// does, the stop signals held until the levels made are armed for removal.
// 0 or the error; what a failure made is removed again.
int make_dirs(const std::string& dir, USERFILE_REMOVAL* removal) {
  USERFILE_SIGNAL_HOLD hold;
  int made = 0;  // levels made since the last one that was there
  std::string last_made;
  int failure = 0;
  for (size_t end = dir.find_first_not_of('/'); end != std::string::npos;
       end = dir.find_first_not_of('/', end)) {
    end = std::min(dir.find('/', end), dir.size());
    const std::string prefix = dir.substr(0, end);
    if (mkdir(prefix.c_str(), 0777) == 0) {
      ++made;
      last_made = prefix;
    } else if (errno == EEXIST) {
      made = 0;
    } else {
      failure = errno;
      break;
    }
  }
  struct stat st {};
  if (failure == 0 && stat(dir.c_str(), &st) != 0) failure = errno;
  if (failure == 0 && !S_ISDIR(st.st_mode)) failure = ENOTDIR;
  // What cannot be armed (a path longer than the system's) stays on a
  // signal, as any directory the user asked for.
  if (made > 0 && removal->arm(AT_FDCWD, last_made, USERFILE_REMOVAL::EMPTY_DIRS, made) &&
      failure != 0)
    removal->remove_now();
  return failure;
}

}  // namespace

USERFILE_FOLDER::USERFILE_FOLDER(const char* program, const std::string& dir)
    : m_program(program), m_dir(dir), m_shown(dir) {
  while (m_shown.size() > 1 && m_shown.back() == '/') m_shown.pop_back();
}

USERFILE_FOLDER::~USERFILE_FOLDER() { discard(); }

std::string USERFILE_FOLDER::path_of(const std::string& name) const {
  return (m_shown == "/" ? "" : m_shown) + "/" + name;
}

USERFILE_FOLDER::ENTRY* USERFILE_FOLDER::find(const std::string& name) {
  for (ENTRY& e : m_entries)
    if (e.name == name) return &e;
  throw std::logic_error(path_of(name) + " is not one of the folder's names");
}

bool USERFILE_FOLDER::open(const std::vector<std::string>& names, std::string* error) {
  if (const int failure = make_dirs(m_shown, &m_made_removal); failure != 0) {
    *error = m_shown + ": cannot create the directory: " + std::strerror(failure);
    return false;
  }
  m_dir_fd = ::open(m_shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (m_dir_fd < 0) {
    *error = m_shown + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  // Every name first: nothing is written where one of them is refused.
  for (const std::string& name : names) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      throw std::logic_error("'" + name + "' is not a file name");
    ENTRY e;
    e.name = name;
    std::string why;
    if (fstatat(m_dir_fd, name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.exists = true;
      // Only a file of its own: writing through a link or a second name
      // would change a file outside the folder.
      if (!S_ISREG(e.st.st_mode)) {
        why = userfile_detail::kind_text(e.st.st_mode);
      } else if (e.st.st_nlink > 1) {
        why = "it has other hard links";
      } else if (faccessat(m_dir_fd, name.c_str(), W_OK, AT_EACCESS) != 0) {
        why = std::strerror(errno);
      }
    } else if (errno != ENOENT) {
      why = std::strerror(errno);
    }
    if (!why.empty()) {
      *error = path_of(name) + ": cannot be written: " + why;
      return false;
    }
    m_entries.push_back(e);
  }
  const int stage_fd =
      userfile_detail::make_temp(m_dir_fd, m_program, true, 0700, &m_stage_name, &m_stage_removal);
  if (stage_fd < 0) {
    *error = m_shown + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  m_stage_fd = stage_fd;
  m_staged = path_of(m_stage_name);
  return true;
}

bool USERFILE_FOLDER::stage(const std::string& name, const std::string& bytes, std::string* error) {
  ENTRY& e = *find(name);
  // Never more open than the file it replaces, even while being written.
  FD fd(openat(m_stage_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               e.exists ? 0600 : 0666));
  int failure = fd.get() < 0 ? errno : 0;
  if (failure == 0 && e.exists) failure = userfile_keep_mode(fd.get(), e.st);
  if (failure == 0) failure = userfile_detail::write_all(fd.get(), bytes);
  if (const int closed = fd.close(); failure == 0) failure = closed;
  if (failure != 0) {
    *error = path_of(name) + ": cannot be written: " + std::strerror(failure);
    return false;
  }
  e.staged = true;
  return true;
}

std::string USERFILE_FOLDER::as_placed(const std::string& text) const {
  std::string placed = text;
  std::vector<std::string> forms = {m_staged + "/"};
  if (char* real = realpath(m_staged.c_str(), nullptr)) {
    forms.push_back(std::string(real) + "/");
    std::free(real);
  }
  for (const std::string& from : forms) {
    const std::string to = path_of("");
    for (size_t at = placed.find(from); at != std::string::npos;
         at = placed.find(from, at + to.size()))
      placed.replace(at, from.size(), to);
  }
  return placed;
}

bool USERFILE_FOLDER::commit(std::string* error) {
  for (const ENTRY& e : m_entries) {
    if (!e.staged) throw std::logic_error(path_of(e.name) + " was not staged");
  }
  // How each name took its new file, so that a failure can put it back:
  // exchanged with the earlier file, which the staging directory keeps;
  // moved where nothing was; renamed over the earlier file, whose second
  // name under kBefore keeps it (a file system that cannot exchange).
  enum HOW { EXCHANGED, MOVED, REPLACED };
  static const char kBefore[] = ".before";
  std::vector<HOW> done;
  error->clear();
  USERFILE_SIGNAL_HOLD hold;
  FD before;
  int failure = 0;
  for (const ENTRY& e : m_entries) {
    const char* name = e.name.c_str();
    failure = renameat2(m_stage_fd, name, m_dir_fd, name, RENAME_EXCHANGE) == 0 ? 0 : errno;
    if (failure == 0) {
      // What came back must be the file that was checked: an entry put
      // there since (a directory, a link) goes back untouched.
      struct stat back {};
      if (e.exists && fstatat(m_stage_fd, name, &back, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(back.st_mode) && back.st_dev == e.st.st_dev && back.st_ino == e.st.st_ino) {
        done.push_back(EXCHANGED);
        continue;
      }
      if (renameat2(m_stage_fd, name, m_dir_fd, name, RENAME_EXCHANGE) != 0) m_keep_stage = true;
      failure = EEXIST;
      *error = path_of(e.name) + ": cannot be put in place: it changed during the run";
      break;
    }
    if (failure != ENOENT && failure != EINVAL && failure != ENOSYS) break;
    failure = renameat2(m_stage_fd, name, m_dir_fd, name, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (failure == 0) {
      done.push_back(MOVED);
      continue;
    }
    if (failure == EINVAL || failure == ENOSYS) {
      // No flags at all: a plain rename where nothing is.
      struct stat st {};
      if (fstatat(m_dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        failure = renameat(m_stage_fd, name, m_dir_fd, name) == 0 ? 0 : errno;
        if (failure != 0) break;
        done.push_back(MOVED);
        continue;
      }
      failure = EEXIST;
    }
    if (failure != EEXIST) break;
    // Neither exchanged nor moved: the earlier file keeps a second name
    // before the new one is renamed over it.
    if (before.get() < 0) {
      if (mkdirat(m_stage_fd, kBefore, 0700) != 0 && errno != EEXIST) {
        failure = errno;
        break;
      }
      before.reset(openat(m_stage_fd, kBefore, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (before.get() < 0) {
        failure = errno;
        break;
      }
    }
    if (linkat(m_dir_fd, name, before.get(), name, 0) != 0 ||
        renameat(m_stage_fd, name, m_dir_fd, name) != 0) {
      failure = errno;
      break;
    }
    done.push_back(REPLACED);
    failure = 0;
  }
  if (failure != 0) {
    if (error->empty()) {
      *error = path_of(m_entries[done.size()].name) +
               ": cannot be put in place: " + std::strerror(failure);
    }
    for (size_t i = done.size(); i-- > 0;) {
      const char* name = m_entries[i].name.c_str();
      const bool back = done[i] == EXCHANGED
                            ? renameat2(m_stage_fd, name, m_dir_fd, name, RENAME_EXCHANGE) == 0
                        : done[i] == MOVED ? renameat(m_dir_fd, name, m_stage_fd, name) == 0
                                           : renameat(before.get(), name, m_dir_fd, name) == 0;
      if (!back && done[i] != MOVED) {
        // The earlier file must not go with the staging directory.
        m_keep_stage = true;
        *error += "; " + path_of(m_entries[i].name) + " could not be put back: it lies in " +
                  m_staged + (done[i] == REPLACED ? std::string("/") + kBefore : "");
      }
    }
    return false;
  }
  m_committed = true;
  m_made_removal.disarm();
  // The earlier files go with the staging directory, still under the hold.
  m_stage_removal.remove_now();
  return true;
}

void USERFILE_FOLDER::discard() noexcept {
  if (m_stage_fd >= 0) ::close(m_stage_fd);
  m_stage_fd = -1;
  if (m_keep_stage) {
    m_stage_removal.disarm();
  } else {
    m_stage_removal.remove_now();
  }
  if (!m_committed) m_made_removal.remove_now();
  m_made_removal.disarm();
  if (m_dir_fd >= 0) ::close(m_dir_fd);
  m_dir_fd = -1;
}
