/*
 * Thin wrappers over std::filesystem and C stdio that split a path, test existence, create
 * directories, open files and form absolute paths. Every filesystem call takes an error_code, so a
 * failure comes back as false, 1 or the unchanged path rather than as an exception.
 */
#include "host_fio.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

FIO_PATH::FIO_PATH(const std::string& path) : m_path(path) {}

std::string FIO_PATH::full_directory() const {
  // Only '/' counts as a separator, so "a/b/c.txt" gives "a/b/" while a backslash-separated path
  // gives "".
  size_t slash = m_path.find_last_of('/');
  return slash == std::string::npos ? std::string() : m_path.substr(0, slash + 1);
}

bool FIO_FILE_SYSTEM::exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload of exists reports false instead of throwing, for example when a parent
  // directory cannot be searched.
  return !path.empty() && fs::exists(path, ec);
}

bool FIO_FILE_SYSTEM::exists(const char* path) { return path && exists(std::string(path)); }

int FIO_FILE_SYSTEM::mkdir(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return 1;
  if (fs::is_directory(path, ec)) return 0;
  fs::create_directories(path, ec);
  // create_directories reports an error when a non-directory is in the way; the second
  // is_directory catches a call that reports no error yet leaves no directory there.
  return ec || !fs::is_directory(path, ec) ? 1 : 0;
}

FILE* FIO_FILE_SYSTEM::fopen(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::string fio_get_unc_full_path(const std::string& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  // lexically_normal folds "." and "dir/.." segments from the text alone without touching the
  // disk; if absolute fails, the input comes back as given.
  return ec ? path : full.lexically_normal().string();
}
