#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "npcf.h"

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

std::unique_ptr<TAVEX_IGEN> load_sample(const std::string& dir, const std::string& family,
                                        const std::string& device, DWORD device_type,
                                        const std::function<void(TAVEX_IGEN&)>& prepare) {
  NPCF_DATA_SERVER::reset_load_records();
  const std::string at = source_path("data/ddb/" + dir);
  std::unique_ptr<TAVEX_IGEN> gen(tavex_get_factory()->create_generator());
  gen->set_family_pcf(at + "/" + family);
  gen->set_device_pcf(at + "/" + device);
  if (prepare) prepare(*gen);
  if (gen->process_pcfs(false, false, false, nullptr, device_type) != TAVEX_NO_ERROR) {
    std::fprintf(stderr, "the sample device does not load from %s\n", at.c_str());
    std::abort();
  }
  return gen;
}

std::unique_ptr<TAVEX_IGEN> load_xr_sample() {
  return load_sample("xr_fake", "xerith_family_npcf", "xr_fake", NPCF_DEVICE_XR_FAKE);
}

}  // namespace tavex_fuzz
