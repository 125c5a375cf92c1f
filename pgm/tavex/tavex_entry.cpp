// What happens when the module is loaded: the load-time statics are defined
// here, in the order they are built, followed by the thread initialiser.
#include "tavex_entry.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "host.h"
#include "programming_sequence.pb.h"
#include "tavex_base.h"
#include "tavex_eblock.h"
#include "tavex_types.h"

namespace {

void flush_stdout() {
  std::cout.flush();
  std::fflush(stdout);
}

[[noreturn]] void fatal_end(const char* message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
  // Nothing else may run on a fatal end: no handlers, no static destructors.
  _exit(2);
}

}  // namespace

void tavex_terminate_hook() {
  try {
    if (main_terminate_called(true)) {
      flush_stdout();
      fatal_end("\n*** Internal Error: Recursive termination requested.\n");
    }
    if (MAIN_TERMINATOR_CALLBACK callback = main_terminator_callback.load()) {
      callback();
      return;
    }
    flush_stdout();
    fatal_end("Fatal error: Program termination requested. The Halvard software will now exit.\n");
  } catch (...) {
    flush_stdout();
    fatal_end("\n*** Fatal Error: Failed to complete termination procedures\n");
  }
}

void tavex_thread_init() {
  if (!main_eh_enabled()) return;
  main_terminate_called(false);
  std::set_terminate(tavex_terminate_hook);
}

// ---------------------------------------------------------------------------
// Load-time statics, in construction order (destroyed in reverse at unload).
// ---------------------------------------------------------------------------

namespace {

// Completes the programming-sequence schema's registration before the rest.
[[maybe_unused]] const bool s_schema_registered =
    PB::BLOCKS_PROGRAMMING_SEQUENCE::descriptor() != nullptr;

MEM_INITIALIZER s_mem_initializer(TAVEX_MODULE);

}  // namespace

// The name tables are constant data and need no construction.

const TAVEX_GEN::LSM_SUFFIX_MAP TAVEX_GEN::s_device_lsm_delays = {
    {NPCF_DEVICE_XR_FAKE, "_xr"},
    {NPCF_DEVICE_XR5, "_xr5"},
};

const TAVEX_GEN::LSM_SUFFIX_MAP TAVEX_GEN::s_family_lsm_delays = {
    {NPCF_FAMILY_XERITH, "_xr"},
    {NPCF_FAMILY_YVENNA, "_yv"},
    {NPCF_FAMILY_WOLQEN, "_wq"},
};

std::map<std::string, TAVEX_EBLOCK::SECTOR_TYPE_TABLE> TAVEX_EBLOCK::s_npcf_map;

const std::map<DWORD, std::string> tavex_hip_tile_codes = {
    {4, "HTCH04"}, {5, "HTWR05"}, {6, "HTGD06"}, {7, "HTRN07"}, {8, "HTRN08"}, {9, "HTGD09"},
};

namespace {

[[maybe_unused]] const bool s_thread_initialised = (tavex_thread_init(), true);

}  // namespace
