// What a stop signal removes before the program ends by it: a fixed table of
// slots that the handler reads without allocating or locking.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "user_file.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is FREE, FILLING while its owner writes it, ARMED once the
// handler may act on it, and TAKEN once the handler or a removal took it.
enum : int { FREE, FILLING, ARMED, TAKEN };

struct SLOT {
  std::atomic<int> state{FREE};
  unsigned long order = 0;  // the latest armed is removed first: a tree inside a made directory
  int dir_fd = AT_FDCWD;
  int kind = USERFILE_REMOVAL::FILE;
  int levels = 1;
  char rel[PATH_MAX] = {};
};

constexpr int kSlots = 16;
SLOT g_slots[kSlots];
std::atomic<unsigned long> g_order{0};

// Set once by userfile_catch_stop_signals.
char g_line[160] = {};
size_t g_line_size = 0;
bool g_always_say = false;
pid_t g_owner = 0;  // the process whose output the slots name

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

void remove_empty_dirs(int dir_fd, const char* rel, int levels) {
  char path[PATH_MAX];
  const size_t size = std::strlen(rel);
  std::memcpy(path, rel, size + 1);
  for (int level = 0; level < levels; ++level) {
    if (unlinkat(dir_fd, path, AT_REMOVEDIR) != 0) return;
    // Up one component: the text before the last slash.
    char* slash = std::strrchr(path, '/');
    while (slash != nullptr && slash > path && slash[-1] == '/') --slash;
    if (slash == nullptr || slash == path) return;
    *slash = '\0';
  }
}

void remove_slot(const SLOT& s) {
  switch (s.kind) {
    case USERFILE_REMOVAL::FILE:
      unlinkat(s.dir_fd, s.rel, 0);
      break;
    case USERFILE_REMOVAL::TREE:
      userfile_remove_tree_at(s.dir_fd, s.rel);
      break;
    default:
      remove_empty_dirs(s.dir_fd, s.rel, s.levels);
      break;
  }
}

// Removes every armed slot, the latest first; whether any was.
bool remove_all() noexcept {
  bool removed = false;
  for (;;) {
    int latest = -1;
    for (int i = 0; i < kSlots; ++i) {
      if (g_slots[i].state.load() == ARMED &&
          (latest < 0 || g_slots[i].order > g_slots[latest].order))
        latest = i;
    }
    if (latest < 0) return removed;
    int expected = ARMED;
    if (!g_slots[latest].state.compare_exchange_strong(expected, TAKEN)) continue;
    remove_slot(g_slots[latest]);
    removed = true;
  }
}

void on_stop_signal(int sig) {
  const int saved = errno;
  // A child forked without exec (a load run apart) leaves its parent's
  // output to the parent.
  if (getpid() == g_owner && (remove_all() || g_always_say)) {
    [[maybe_unused]] const ssize_t n = ::write(2, g_line, g_line_size);
  }
  errno = saved;
  // End the way the signal would have ended the process: it is delivered
  // again once the handler returns.
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void remove_tree_in(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (depth < 32) {
    // Entries removed while the directory is read may hide others from the
    // same pass, so passes repeat until one removes nothing.
    alignas(8) char buffer[4096];
    for (bool removed = true; removed;) {
      removed = false;
      lseek(fd, 0, SEEK_SET);
      for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
          at += entry->d_reclen;
          const char* child = entry->d_name;
          if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
          remove_tree_in(fd, child, depth + 1);
          removed = true;
        }
      }
    }
  }
  close(fd);
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void userfile_remove_tree_at(int parent, const char* name) noexcept {
  remove_tree_in(parent, name, 0);
}

void userfile_catch_stop_signals(const char* program, bool always_say) {
  static const char kSays[] = ": stopped by a signal; the unfinished output was removed\n";
  const size_t name = std::min(std::strlen(program), sizeof(g_line) - sizeof(kSays));
  std::memcpy(g_line, program, name);
  std::memcpy(g_line + name, kSays, sizeof(kSays) - 1);
  g_line_size = name + sizeof(kSays) - 1;
  g_always_say = always_say;
  g_owner = getpid();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

void userfile_remove_armed() noexcept { remove_all(); }

bool USERFILE_REMOVAL::arm(int dir_fd, const std::string& rel, KIND kind, int levels) {
  disarm();
  if (rel.empty() || rel.size() >= sizeof(SLOT::rel)) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int fd = dir_fd == AT_FDCWD ? AT_FDCWD : fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd == -1) return false;
  for (int i = 0; i < kSlots; ++i) {
    int expected = FREE;
    if (!g_slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
    SLOT& s = g_slots[i];
    s.dir_fd = fd;
    s.kind = kind;
    s.levels = levels;
    std::memcpy(s.rel, rel.c_str(), rel.size() + 1);
    s.order = ++g_order;
    s.state.store(ARMED);  // the slot whole, then armed
    m_slot = i;
    return true;
  }
  if (fd != AT_FDCWD) close(fd);
  errno = ENFILE;
  return false;
}

void USERFILE_REMOVAL::disarm() noexcept {
  if (m_slot < 0) return;
  SLOT& s = g_slots[m_slot];
  m_slot = -1;
  // A slot a removal took stays taken: the process is ending.
  int expected = ARMED;
  if (!s.state.compare_exchange_strong(expected, FILLING)) return;
  if (s.dir_fd != AT_FDCWD) close(s.dir_fd);
  s.dir_fd = AT_FDCWD;
  s.state.store(FREE);
}

void USERFILE_REMOVAL::remove_now() noexcept {
  if (m_slot < 0) return;
  // Armed while it goes: a signal meanwhile finishes the removal.
  if (g_slots[m_slot].state.load() == ARMED) remove_slot(g_slots[m_slot]);
  disarm();
}

USERFILE_SIGNAL_HOLD::USERFILE_SIGNAL_HOLD() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

USERFILE_SIGNAL_HOLD::~USERFILE_SIGNAL_HOLD() {
  pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}
