// What every fuzz target shares: internal errors thrown as exceptions (a
// fatal error of the module is an expected outcome for bad input), a scratch
// directory of the process, whole-file reads and writes, and the committed
// sample devices loaded afresh for each input.
#pragma once
#include <functional>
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

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A new generator on the committed sample under data/ddb/<dir> (its family
// and device files), after `prepare` has set it up; aborts when the sample
// does not load. The loader's records are reset first, so that loading for
// every input keeps nothing from the one before.
std::unique_ptr<TAVEX_IGEN> load_sample(const std::string& dir, const std::string& family,
                                        const std::string& device, DWORD device_type,
                                        const std::function<void(TAVEX_IGEN&)>& prepare = {});

// load_sample of the sector-based sample device (data/ddb/xr_fake).
std::unique_ptr<TAVEX_IGEN> load_xr_sample();

// Runs `run`; an internal error of the module ends it quietly.
template <class F>
void expecting_fatal(F&& run) {
  try {
    run();
  } catch (const MSG_FATAL_EXCEPTION&) {
  }
}

}  // namespace tavex_fuzz
