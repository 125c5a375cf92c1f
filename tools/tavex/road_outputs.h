// Output files of a run: staged under a temporary directory beside the
// final one and moved into place only when the whole run succeeded, so a
// failed run never leaves output that looks complete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host_types.h"

class OUTPUT_STAGE {
 public:
  // Checks that `out_dir` may be replaced (missing, empty, or the output of
  // an earlier run: it holds a manifest.json) and creates the staging
  // directory. Throws ROAD_INPUT_ERROR otherwise.
  explicit OUTPUT_STAGE(const std::string& out_dir);
  // Removes the staging directory unless the run was committed.
  ~OUTPUT_STAGE();
  OUTPUT_STAGE(const OUTPUT_STAGE&) = delete;
  OUTPUT_STAGE& operator=(const OUTPUT_STAGE&) = delete;

  // The final directory as given, and the staging directory.
  const std::string& out_dir() const { return m_out; }
  const std::string& dir() const { return m_stage; }
  // `rel` under the staging directory.
  std::string path(const std::string& rel) const;
  // Creates the directory `rel` under the staging directory.
  void make_dir(const std::string& rel) const;
  // Writes `bytes` to `rel`, creating its directory; throws on failure.
  void write(const std::string& rel, const void* bytes, size_t size) const;
  void write(const std::string& rel, const std::string& text) const {
    write(rel, text.data(), text.size());
  }
  // A file the module was asked to write: it must exist and, unless
  // `may_be_empty`, hold something. Throws ROAD_INTERNAL_ERROR otherwise.
  void require(const std::string& rel, bool may_be_empty = false) const;
  // Every regular file under the staging directory, relative, sorted.
  std::vector<std::string> list_files() const;
  // Moves the staging directory to the final name (replacing an earlier
  // output there).
  void commit();

 private:
  std::string m_out;
  std::string m_final;  // absolute form of m_out
  std::string m_stage;
  bool m_committed = false;
};

// Removes the staging directory of the live OUTPUT_STAGE, if any; for the
// fatal-error handler, which ends the process without unwinding.
void discard_staged_output() noexcept;

// SHA-256 of a file, in lower-case hexadecimal.
std::string sha256_file_hex(const std::string& path);
std::string to_hex(const BYTE* bytes, size_t size);
uint64_t file_size_of(const std::string& path);

// Inflates a raw deflate stream (trailing bytes after its end are
// ignored). Appends the output to `out` when it is not null; returns the
// inflated size. Throws ROAD_INTERNAL_ERROR when the stream is broken.
uint64_t inflate_raw(const BYTE* data, size_t size, std::vector<BYTE>* out);
