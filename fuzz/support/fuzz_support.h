// What every fuzz target shares: internal errors thrown as exceptions (a
// fatal error of the module is an expected outcome for bad input), a scratch
// directory of the process, and whole-file reads and writes.
#pragma once
#include <memory>
#include <string>

#include "host_msg.h"
#include "tavex.h"

namespace tavex_fuzz {

// Installs the throwing fatal handler; call from LLVMFuzzerInitialize.
void init();

// A fresh directory of this process, removed at exit.
const std::string& scratch_dir();

// Path of a file under the source tree.
std::string source_path(const std::string& relative);

// A generator with the sample device (data/ddb/xr_fake) loaded; aborts when
// it does not load.
std::unique_ptr<TAVEX_IGEN> load_sample();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Runs `run`; an internal error of the module ends it quietly.
template <class F>
void expecting_fatal(F&& run) {
  try {
    run();
  } catch (const MSG_FATAL_EXCEPTION&) {
  }
}

}  // namespace tavex_fuzz
