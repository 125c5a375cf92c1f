#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavex_fuzz {

void init() { msg_set_fatal_handler(msg_throwing_fatal_handler); }

const std::string& scratch_dir() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavex-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return made;
  }();
  return *dir;
}

std::string source_path(const std::string& relative) {
  return std::string(TAVEX_SOURCE_DIR) + "/" + relative;
}

std::unique_ptr<TAVEX_IGEN> load_sample() {
  const std::string dir = source_path("data/ddb/xr_fake");
  std::unique_ptr<TAVEX_IGEN> gen(tavex_get_factory()->create_generator());
  gen->set_family_pcf(dir + "/xerith_family_npcf");
  gen->set_device_pcf(dir + "/xr_fake");
  if (gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE) != TAVEX_NO_ERROR) {
    std::fprintf(stderr, "the sample device does not load from %s\n", dir.c_str());
    std::abort();
  }
  return gen;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tavex_fuzz
