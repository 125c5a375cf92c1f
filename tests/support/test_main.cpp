// gtest main for every suite: internal errors throw so tests can assert their text.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace tavex_test {

std::string source_path(const std::string& relative) {
  return std::string(TAVEX_SOURCE_DIR) + "/" + relative;
}

std::string scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The name is suite.name, or "global" when no test is running. Parameterized suites have a '/'
  // in their names; it is replaced so the name stays one path component.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : name)
    if (c == '/') c = '_';
  std::filesystem::path dir = std::filesystem::path(TAVEX_BINARY_DIR) / "test-scratch" / name;
  // Removing before creating leaves the directory empty, even when an earlier run of the same test
  // left files there.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> tree_of(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    // lstat is used rather than stat so that a symbolic link is described as a link, not as its
    // target. An entry that cannot be examined is left out of the map.
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::string what = S_ISREG(st.st_mode)   ? "file "
                       : S_ISDIR(st.st_mode) ? "directory "
                       : S_ISLNK(st.st_mode) ? "link "
                                             : "other ";
    // Keeps the permission, setuid, setgid and sticky bits, written in decimal. For example, mode
    // 0755 appears as 493.
    what += std::to_string(st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) what += " " + read_text(e.path().string());
    if (S_ISLNK(st.st_mode)) what += " " + std::filesystem::read_symlink(e.path()).string();
    tree[e.path().lexically_relative(dir).generic_string()] = what;
  }
  return tree;
}

void edited_sample(const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::copy(source_path("data/ddb/xr_fake"), dir);
  // The iterator is not recursive, so only top-level entries get the appended line. Each file's
  // bytes change while its name stays.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    std::ofstream(e.path(), std::ios::app) << "# edited\n";
}

WORD modbus_crc(const std::vector<BYTE>& bytes) {
  WORD crc = 0xFFFF;
  for (BYTE b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

namespace {
bool bit_of(const std::vector<BYTE>& image, uint64_t n) {
  // For example, n = 10 reads bit 2 of byte 1.
  return ((image[n / 8] >> (n % 8)) & 1) != 0;
}
}  // namespace

DWORD edcrc_reflected(const std::vector<BYTE>& image) {
  DWORD crc = 0;
  // The loop stops 32 bits before the end. An image of 4 bytes or fewer feeds no bits and gives 0.
  for (uint64_t n = 0; n + 32 < image.size() * 8; ++n) {
    const DWORD b = bit_of(image, n) ? 1 : 0;
    crc = (crc >> 1) ^ (((crc ^ b) & 1) != 0 ? 0x88010000u : 0);
  }
  return crc;
}

DWORD edcrc_column_step(const std::vector<BYTE>& image, uint64_t first, uint64_t count, DWORD crc) {
  for (uint64_t n = first; n < first + count; ++n) {
    const DWORD b = bit_of(image, n) ? 1 : 0;
    crc = (crc << 1) ^ ((b ^ (crc >> 31)) != 0 ? 0x8011u : 0);
  }
  return crc;
}

}  // namespace tavex_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Installed before RUN_ALL_TESTS, so internal errors in every suite reach EXPECT_FATAL as
  // MSG_FATAL_EXCEPTION.
  msg_set_fatal_handler(msg_throwing_fatal_handler);
  return RUN_ALL_TESTS();
}
