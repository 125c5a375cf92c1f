// Output files of a run: staged under a temporary directory and put in
// place only when the whole run succeeded, so a failed or interrupted run
// never leaves output that looks complete, and never takes away a
// directory that is not a tavex output.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host_types.h"
#include "user_file.h"

class OUTPUT_STAGE {
 public:
  // Checks that `out_dir` may be replaced (missing, empty, or a tavex output
  // that holds nothing its manifest does not list), removes staging left by
  // runs that died, and creates the staging directory: beside `out_dir`
  // ("<out>.tmp-<pid>"), or inside it when its parent is not writable. A
  // symbolic link is followed: its target is written, the link stays.
  // Throws ROAD_INPUT_ERROR otherwise.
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
  // `rel` under the output directory as the user named it, for messages.
  std::string shown(const std::string& rel) const;
  // Creates the directory `rel` under the staging directory.
  void make_dir(const std::string& rel) const;
  // Writes `bytes` to `rel`, creating its directory. Throws ROAD_INPUT_ERROR
  // naming the file and the first error the system gave.
  void write(const std::string& rel, const void* bytes, size_t size) const;
  void write(const std::string& rel, const std::string& text) const {
    write(rel, text.data(), text.size());
  }
  // Writes `rel` through a stream that `body` fills; returns the bytes
  // written. Fails as write does.
  uint64_t write_stream(const std::string& rel, const std::function<void(std::ostream&)>& body) const;
  // A file the module was asked to write: it must exist and hold exactly
  // `expected` bytes. A short file is reported with the reason the system
  // gives for writing the rest (a full disk, a file-size limit).
  void check_size(const std::string& rel, uint64_t expected) const;
  // Every regular file under the staging directory, relative, sorted.
  std::vector<std::string> list_files() const;
  // Puts the staged output in place of the final directory, exchanging the
  // two atomically where the file system can, then removes the earlier one.
  // A replaced directory keeps its permission bits (and, for root, its
  // owner and group).
  void commit();

 private:
  // Makes the staging directory armed for removal on a stop signal: 0, or
  // -1 with errno.
  int make_stage(const std::filesystem::path& stage, mode_t mode);
  void take_earlier_mode() const;
  void commit_inside();

  std::string m_out;    // as given
  std::string m_final;  // the directory written: absolute, links followed
  std::string m_stage;
  bool m_inside = false;  // staged inside the final directory
  bool m_committed = false;
  USERFILE_REMOVAL m_removal;  // the staging directory, on a stop signal
};

// Refuses an --out that is the --data directory or lies inside it, before
// anything is staged: the run would take its own staging and outputs for
// input. Both are compared where they lead (links followed); the message
// names them as given. Throws ROAD_INPUT_ERROR.
void check_out_apart_from_data(const std::string& out_dir, const std::string& data_dir);

// Removes the staging directory of the live OUTPUT_STAGE, if any, without
// allocating; for the fatal-error handler, which ends the process without
// unwinding.
void discard_staged_output() noexcept;
// SIGINT, SIGTERM and SIGHUP remove the staging directory and end the
// process by the same signal; SIGXFSZ is ignored, so a file-size limit makes
// a write fail instead of killing the run.
void install_output_signal_handlers();

// Whether `dir` is the output of a tavex run that may be replaced: its
// manifest.json names tavex and the manifest format, and every file under
// it is listed there. False with the reason in `why`.
bool is_replaceable_output(const std::string& dir, std::string* why);

// SHA-256 of a file, in lower-case hexadecimal.
std::string sha256_file_hex(const std::string& path);
std::string to_hex(const BYTE* bytes, size_t size);
uint64_t file_size_of(const std::string& path);

// Inflates a raw deflate stream (trailing bytes after its end are
// ignored). Appends the output to `out` when it is not null; returns the
// inflated size. Throws ROAD_INTERNAL_ERROR when the stream is broken.
uint64_t inflate_raw(const BYTE* data, size_t size, std::vector<BYTE>* out);

// Removes the directories below `dir` that hold no file, and `dir` itself
// when it ends up empty; links are not followed.
void remove_empty_dirs(const std::string& dir);
