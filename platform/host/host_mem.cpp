/*
 * Keeps a process-wide count of live MEM_INITIALIZER objects per module name, lower-cases strings,
 * formats printf-style into std::string, and records memory exhaustion. The exhaustion flag is set
 * either by the new-handler that mem_install_exhaustion_handler installs or directly by
 * mem_note_exhausted, and mem_exhausted reads it.
 */
#include "host_mem.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <new>

namespace {
// A function-local static is built on first use, so it exists whichever static MEM_INITIALIZER
// constructor runs first at load.
std::map<std::string, int>& registry() {
  static std::map<std::string, int> modules;
  return modules;
}
}  // namespace

// A null module name registers under "", the same key that registrations(nullptr) reads.
MEM_INITIALIZER::MEM_INITIALIZER(const char* module) : m_module(module ? module : "") {
  ++registry()[m_module];
}

MEM_INITIALIZER::~MEM_INITIALIZER() {
  auto it = registry().find(m_module);
  // The entry is erased when its count reaches zero, so the map holds only modules with live
  // registrations.
  if (it != registry().end() && --it->second == 0) registry().erase(it);
}

int MEM_INITIALIZER::registrations(const char* module) {
  auto it = registry().find(module ? module : "");
  return it == registry().end() ? 0 : it->second;
}

std::string& stl_tolower(std::string& text) {
  // The unsigned char cast matters because std::tolower on a negative char value is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void stl_vsprintf(std::string* out, const char* format, va_list args) {
  va_list copy;
  // The sizing call consumes its va_list, so it works on a copy and leaves args intact for the
  // second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    out->clear();
    return;
  }
  // n + 1 bytes leave room for the terminator that vsnprintf writes, and the resize then drops it;
  // "%d" with 42 gives n = 2, a 3-byte buffer, and "42".
  out->assign(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out->data(), out->size(), format, args);
  out->resize(static_cast<size_t>(n));
}

void MEM_DETAIL::stl_raw_sprintf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  stl_vsprintf(out, format, args);
  va_end(args);
}

namespace {
std::atomic<bool> g_exhausted{false};

void on_exhaustion() {
  g_exhausted = true;
  // Throwing ends operator new's retry loop; without the throw, new would call this handler again
  // forever.
  throw std::bad_alloc();
}
}  // namespace

void mem_install_exhaustion_handler() { std::set_new_handler(on_exhaustion); }

bool mem_exhausted() { return g_exhausted; }

void mem_note_exhausted() { g_exhausted = true; }
