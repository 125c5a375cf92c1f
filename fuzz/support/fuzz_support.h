// What every fuzz target shares: internal errors thrown as exceptions (a
// fatal error of the module is an expected outcome for bad input), a scratch
// directory of the process, whole-file reads and writes, and the committed
// sample devices loaded afresh for each input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_msg.h"
#include "npcf.h"
#include "tavex.h"
#include "tavex_dblock.h"

namespace tavex_fuzz {

// Installs the throwing fatal handler; call from LLVMFuzzerInitialize.
void init();

// A fresh directory of this process, removed at exit.
const std::string& scratch_dir();

// Path of a file under the source tree.
std::string source_path(const std::string& relative);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Side files longer than an input: line `line` of `text` (counted from 0,
// modulo its lines) is padded with its last character ('0' when empty) up to
// `length` characters: `code` below 0x4000 is that length, from 0x4000 on
// (code - 0x4000) x 128 (to 6 MiB). Code 0 leaves the text as it is.
std::string stretch_line(const std::string& text, DWORD line, DWORD code);

// The side file of an input's bytes data[0, size): the bytes as they are,
// or, when they end in kStretchMark, the bytes before a 4-byte trailer
// (line, code low byte, code high byte, mark) with that line stretched.
constexpr uint8_t kStretchMark = 0xA5;
std::string side_file(const uint8_t* data, size_t size);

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

// The first value of a parameter of the block's configuration, 0 when absent.
inline DWORD first_value(TAVEX_DBLOCK* block, NPCF_PARAMETER_TYPE type) {
  TAVEX_BLOCK_CONFIG* config = block->block_config();
  if (config == nullptr || config->get_param(type) == nullptr) return 0;
  return config->get_param_value(type, 0);
}

// Sample files copied into the scratch directory, of which an input stands
// in for one while a run goes; the copy is put back after.
class SAMPLE_FILES {
 public:
  // Copies the file at `source` (under the source tree) to `path`.
  void add(const std::string& source, const std::string& path) {
    m_paths.push_back(path);
    m_originals.push_back(read_file(source_path(source)));
    write_file(path, m_originals.back());
  }
  size_t size() const { return m_paths.size(); }

  // Writes data[0, size) over file `file`, resets the loader's records and
  // runs `run` (an internal error ending it quietly), then puts it back.
  template <class F>
  void run_replaced(size_t file, const uint8_t* data, size_t size, F&& run) {
    write_file(m_paths[file], std::string(reinterpret_cast<const char*>(data), size));
    NPCF_DATA_SERVER::reset_load_records();
    expecting_fatal(run);
    write_file(m_paths[file], m_originals[file]);
  }

 private:
  std::vector<std::string> m_paths, m_originals;
};

}  // namespace tavex_fuzz
