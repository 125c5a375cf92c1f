// How every program writes a path the user named: a regular file is
// replaced in one step and keeps its mode; the file standard output writes
// to is written through standard output; a folder of outputs takes all of
// its files or none. What a stop signal interrupts is removed before the
// program ends by it. No program opens a user's path for writing by itself.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

// ---- stop signals ----

// Installs the handlers of SIGINT, SIGTERM and SIGHUP: each removes what is
// armed for removal, prints "<program>: stopped by a signal; the unfinished
// output was removed" on standard error (only when it removed something,
// unless `always_say`), and ends the process by the same signal. A child
// forked without exec removes nothing of its parent's and says nothing.
// SIGXFSZ is ignored, so that a file-size limit fails a write with its
// reason instead of ending the program. `program` is a literal.
void userfile_catch_stop_signals(const char* program, bool always_say);

// Removes everything armed, without allocating: for a fatal-error handler
// that ends the process without unwinding.
void userfile_remove_armed() noexcept;

// A path removed when a stop signal ends the program, while armed. Arm it
// with the stop signals held, right after making what it names.
class USERFILE_REMOVAL {
 public:
  enum KIND {
    FILE,        // unlinked
    TREE,        // a directory and all under it; links are removed, never followed
    EMPTY_DIRS,  // `levels` directories from the last component up, each only when empty
  };
  USERFILE_REMOVAL() = default;
  ~USERFILE_REMOVAL() { disarm(); }
  USERFILE_REMOVAL(const USERFILE_REMOVAL&) = delete;
  USERFILE_REMOVAL& operator=(const USERFILE_REMOVAL&) = delete;

  // `rel` under the directory `dir_fd` (AT_FDCWD for the working
  // directory); the descriptor is duplicated. False, with errno, when no
  // descriptor or slot is left or `rel` is longer than a path may be.
  bool arm(int dir_fd, const std::string& rel, KIND kind, int levels = 1);
  void disarm() noexcept;
  // Removes it now, and disarms.
  void remove_now() noexcept;

 private:
  int m_slot = -1;
};

// Holds back the stop signals in this thread while it lives: what changes
// places under it is never left halfway by one.
class USERFILE_SIGNAL_HOLD {
 public:
  USERFILE_SIGNAL_HOLD();
  ~USERFILE_SIGNAL_HOLD();
  USERFILE_SIGNAL_HOLD(const USERFILE_SIGNAL_HOLD&) = delete;
  USERFILE_SIGNAL_HOLD& operator=(const USERFILE_SIGNAL_HOLD&) = delete;

 private:
  sigset_t m_previous;
};

// Removes the tree `name` under the directory `parent` with system calls
// only (safe in a signal handler); links are removed, never followed.
void userfile_remove_tree_at(int parent, const char* name) noexcept;

// Gives the open file or directory `fd` the permission bits of `st`, and
// when root runs the program its owner and group: 0 or the error. What
// replaces a user's file or folder keeps its mode this way.
int userfile_keep_mode(int fd, const struct stat& st);

// ---- one file ----

enum class USERFILE_WAY {
  REPLACED,         // a regular file (or the one a link leads to), replaced in one step
  WRITTEN_INTO,     // a FIFO or a character device that is not standard output
  STANDARD_OUTPUT,  // the file standard output writes to, written through it
};

// Writes `bytes` to `path`, by where it leads:
// - the file standard output writes to (/dev/stdout, /proc/self/fd/1, or
//   any path that leads to it): through standard output, appended where it
//   appends; the file is never renamed over;
// - nothing, or a regular file, or a link to one: written to a temporary
//   file beside it (".<program>-tmp-XXXXXX") that is renamed over it once
//   every byte is down. A replaced file keeps its permission bits, and when
//   root runs the program its owner and group; a file the user may not
//   write is refused with the system's reason. A link stays, its target is
//   replaced;
// - a FIFO or a character device: written into;
// - anything else (a link to nothing, a directory, a socket, a block
//   device): refused, left as it is.
// False, with the reason in `error` ("it is a directory", or the system's).
bool userfile_write(const char* program, const std::string& path, const std::string& bytes,
                    USERFILE_WAY* way, std::string* error);

// ---- a folder of outputs ----

// Files of fixed names written into one directory all or nothing: each is
// written in full to a staging directory inside it, and only when all are
// is each moved into place, the earlier files kept until every move went
// through. Only nothing, or a regular file of one link that the user may
// write, is replaced at a name; anything else is refused before anything is
// written. Nothing outside the directory changes. Messages name
// "<dir>/<name>" as the user wrote <dir>.
class USERFILE_FOLDER {
 public:
  USERFILE_FOLDER(const char* program, const std::string& dir);
  // Removes what was staged, and the directory when this run made it,
  // unless committed.
  ~USERFILE_FOLDER();
  USERFILE_FOLDER(const USERFILE_FOLDER&) = delete;
  USERFILE_FOLDER& operator=(const USERFILE_FOLDER&) = delete;

  // Makes the directory when missing, checks what lies at each of `names`
  // and makes the staging directory. False with the reason.
  bool open(const std::vector<std::string>& names, std::string* error);
  // Writes the file `name` (one of the names) in full into the staging
  // directory, with the mode (and for root the owner) of the file it is to
  // replace. False with the reason.
  bool stage(const std::string& name, const std::string& bytes, std::string* error);
  // The staging directory: the staged files lie there under their names.
  const std::string& staged_dir() const { return m_staged; }
  // `text` (a message naming staged files) naming them where they will lie.
  std::string as_placed(const std::string& text) const;
  // Moves every staged file into place, the stop signals held; a move that
  // fails puts back what the ones before it replaced. False with the reason.
  bool commit(std::string* error);
  // Removes what was staged, and the directory when this run made it.
  void discard() noexcept;

 private:
  struct ENTRY {
    std::string name;
    bool exists = false;  // a file of the user's is replaced
    struct stat st {};
    bool staged = false;
  };
  std::string path_of(const std::string& name) const;
  ENTRY* find(const std::string& name);

  const char* m_program;
  std::string m_dir;    // as given
  std::string m_shown;  // as messages name it
  std::string m_staged;
  std::string m_stage_name;
  int m_dir_fd = -1;
  int m_stage_fd = -1;
  std::vector<ENTRY> m_entries;
  USERFILE_REMOVAL m_stage_removal;
  USERFILE_REMOVAL m_made_removal;  // the directories this run made
  bool m_committed = false;
  bool m_keep_stage = false;  // it holds an earlier file that could not be put back
};
