// File library: paths, existence, directories and opening files.
#pragma once
#include <cstdio>
#include <string>

#include "host_types.h"

class HOST_API FIO_PATH {
 public:
  explicit FIO_PATH(const std::string& path);
  // The directory part with its trailing separator ("" for a bare file name),
  // so that a file name can be appended directly.
  std::string full_directory() const;

 private:
  std::string m_path;
};

class HOST_API FIO_FILE_SYSTEM {
 public:
  static bool exists(const std::string& path);
  static bool exists(const char* path);
  // Creates the directory (and missing parents); 0 on success, non-zero on failure.
  static int mkdir(const std::string& path);
  static FILE* fopen(const std::string& path, const char* mode);
};

// The absolute form of `path` (narrow on this platform).
HOST_API std::string fio_get_unc_full_path(const std::string& path);
