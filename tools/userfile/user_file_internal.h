// What the one-file writer and the folder writer share.
#pragma once
#include <sys/stat.h>

#include <string>

#include "user_file.h"

namespace userfile_detail {

// Writes all of `bytes` to `fd`: 0, or the error of the write that failed.
int write_all(int fd, const std::string& bytes);

// Makes a new file, or a directory, named ".<program>-tmp-XXXXXX" in the
// directory `dir_fd` and arms its removal, the stop signals held
// meanwhile, so that no moment leaves one behind. A file is opened for
// writing, a directory for reading. The descriptor, or -1 with errno.
int make_temp(int dir_fd, const char* program, bool directory, mode_t mode, std::string* name,
              USERFILE_REMOVAL* removal);

// What a path is, for a refusal: "it is a directory" and the like.
std::string kind_text(mode_t mode);

// A descriptor closed when it goes.
class FD {
 public:
  explicit FD(int fd = -1) : m_fd(fd) {}
  ~FD();
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return m_fd; }
  // Closes now: 0 or the error of close.
  int close();
  void reset(int fd) {
    close();
    m_fd = fd;
  }

 private:
  int m_fd;
};

}  // namespace userfile_detail
