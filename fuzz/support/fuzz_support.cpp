/*
 * Shared helpers for the fuzz targets. init makes fatal errors of the module throw, so
 * expecting_fatal can catch them as an expected outcome. scratch_dir makes one temporary directory
 * per process and removes it at exit. side_file can turn a short input into a long file, through
 * stretch_line. load_sample resets the loader's records and then loads a committed sample; a
 * sample that fails to load stops the process, since no input could be tested against it.
 */
#include "fuzz_support.h"

#include <algorithm>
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
    // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created directory's name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavex-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The string is allocated and never freed, so it still exists when the exit handler calls
    // scratch_dir() again after static objects may have been destroyed.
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

std::string stretch_line(const std::string& text, DWORD line, DWORD code) {
  // Worked numbers: code 100 gives length 100, and code 0x4002 gives (0x4002 - 0x4000) * 128 =
  // 256. The top code 0xFFFF gives 0xBFFF * 128 = 6291328.
  const uint64_t length = code < 0x4000 ? code : uint64_t{code - 0x4000} * 128;
  if (code == 0) return text;
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  size_t from = 0;
  for (size_t k = line % lines; k > 0; --k) from = text.find('\n', from) + 1;
  const size_t end = std::min(text.find('\n', from), text.size());
  // A line already at least as long as the target length is left alone. Continuing the example,
  // "cd" (end 5, from 3) with length 5 becomes "ab\ncdddd".
  if (end - from >= length) return text;
  const char pad = end > from ? text[end - 1] : '0';
  return text.substr(0, end) + std::string(length - (end - from), pad) + text.substr(end);
}

std::string side_file(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Inputs shorter than the 4-byte trailer, or not ending in the mark, are used byte for byte. The
  // trailer itself never reaches the file.
  if (size < 4 || data[size - 1] != kStretchMark) return bytes;
  return stretch_line(bytes.substr(0, size - 4), data[size - 4],
                      data[size - 3] | static_cast<DWORD>(data[size - 2]) << 8);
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
