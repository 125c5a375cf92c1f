// Memory library: module registration and string helpers.
#pragma once
#include <cstdarg>
#include <string>

#include "host_types.h"

// Constructed once per module at load, destroyed at unload.
class HOST_API MEM_INITIALIZER {
 public:
  explicit MEM_INITIALIZER(const char* module);
  ~MEM_INITIALIZER();
  MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
  MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;

  // Number of live registrations for `module` (tests check load/unload).
  static int registrations(const char* module);

 private:
  std::string m_module;
};

// Lower-cases in place and returns the string.
HOST_API std::string& stl_tolower(std::string& text);

namespace MEM_DETAIL {
// printf-style formatting into *out (replaces its contents).
HOST_API void stl_raw_sprintf(std::string* out, const char* format, ...) HOST_PRINTF(2, 3);
}  // namespace MEM_DETAIL

HOST_API void stl_vsprintf(std::string* out, const char* format, va_list args)
    HOST_PRINTF(2, 0);

// Running out of memory. The handler, once installed, records the failure of
// any operator new and then fails it as usual (std::bad_alloc; a nothrow
// new returns null, which its caller may well report as a broken
// invariant): a program asks mem_exhausted() to tell the two apart.
HOST_API void mem_install_exhaustion_handler();
HOST_API bool mem_exhausted();
// Records a failure that did not pass the handler (malloc's, or a test's).
HOST_API void mem_note_exhausted();
