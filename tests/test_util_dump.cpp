// Hexadecimal and bit-text dumps, output-file opening and the console logger.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tavex_util.h"
#include "test_support.h"

namespace {

// The label is passed straight through, and the result is returned as a string so whole outputs
// can be compared.
std::string hex_dump(const std::vector<BYTE>& data, DWORD per_line, const std::string& label) {
  std::ostringstream out;
  dump_hex_data(out, data.data(), static_cast<DWORD>(data.size()), per_line, label);
  return out.str();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(UtilDump, HexTextExamples) {
  // Each line holds up to per_line bytes, written last byte first as uppercase pairs. Only the
  // first line carries the label, after a tab and "// ", so 01 02 03 with a width of 2 gives
  // "0201" and then "03".
  EXPECT_EQ(hex_dump({0x01, 0x02, 0x03}, 2, "L"), "0201\t// L\n03\n");
  EXPECT_EQ(hex_dump({0x01, 0x02, 0x03, 0x04, 0x05}, 2, "blk - Index 0 - 5 Bytes"),
            "0201\t// blk - Index 0 - 5 Bytes\n0403\n05\n");
  // With an empty label, the tab and the "// " are left out as well.
  EXPECT_EQ(hex_dump({0xAB, 0xCD}, 2, ""), "CDAB\n");
  EXPECT_EQ(hex_dump({0x01, 0x02, 0x03, 0x04}, 3, "x"), "030201\t// x\n04\n");
  EXPECT_EQ(hex_dump({0xFE}, 1, "y"), "FE\t// y\n");

  std::ostringstream out;
  // The hex-text format of dump_data gives the same labelled line as dump_hex_data.
  dump_data(out, TAVEX_OUTPUT_HEX_TEXT, std::vector<BYTE>{0x10, 0x2F}.data(), 2, "S  - 2 Bytes");
  EXPECT_EQ(out.str(), "2F10\t// S  - 2 Bytes\n");
}

TEST(UtilDump, EmptyBufferWritesOnlyItsLabel) {
  // With no data, only the tab and the label are written; with no label either, nothing is
  // written.
  EXPECT_EQ(hex_dump({}, 2, "seg"), "\t// seg\n");
  EXPECT_EQ(hex_dump({}, 2, ""), "");
  std::ostringstream out;
  // Null data is accepted when the size is 0.
  dump_hex_data(out, nullptr, 0, 2, "n");
  EXPECT_EQ(out.str(), "\t// n\n");
  // A dump continues past an empty segment.
  dump_data(out, TAVEX_OUTPUT_HEX_TEXT, nullptr, 0, "");
  dump_data(out, TAVEX_OUTPUT_HEX_TEXT, std::vector<BYTE>{0x01}.data(), 1, "");
  // The empty segment added nothing, so the next byte starts its own line right after the label
  // line.
  EXPECT_EQ(out.str(), "\t// n\n01\n");
}

TEST(UtilDump, HexWriterRejectsMissingDataAndZeroLineWidth) {
  std::ostringstream out;
  const BYTE b[2] = {1, 2};
  // Null data with a nonzero size is fatal, unlike null with size 0 above.
  EXPECT_FATAL(dump_hex_data(out, nullptr, 4, 2, "L"),
               "data != NULL && data_size > 0 && bytes_per_line > 0");
  EXPECT_FATAL(dump_hex_data(out, b, 2, 0, "L"),
               "data != NULL && data_size > 0 && bytes_per_line > 0");
  EXPECT_EQ(out.str(), "");
}

// Output larger than the writer's internal buffer, against a per-byte build.
TEST(UtilDump, LargeDumpsMatchPerByteRendering) {
  std::mt19937 rng(5);
  // An odd length leaves a short last line at widths 2 and 40000.
  std::vector<BYTE> data(50001);
  for (BYTE& b : data) b = static_cast<BYTE>(rng());
  for (DWORD per_line : {2u, 7u, 40000u}) {
    std::string expected;
    char digits[3];
    for (size_t start = 0; start < data.size(); start += per_line) {
      // Each line shows its last byte first.
      for (size_t j = std::min(data.size(), start + per_line); j-- > start;) {
        std::snprintf(digits, sizeof digits, "%02X", data[j]);
        expected += digits;
      }
      expected += std::string(start == 0 ? "\t// big" : "") + "\n";
    }
    EXPECT_EQ(hex_dump(data, per_line, "big"), expected) << per_line;
  }

  // In bit text, each byte gives its bits least significant first, all on one line, and the label
  // is dropped.
  std::string bits;
  for (BYTE b : data)
    for (int i = 0; i < 8; ++i) bits += (b >> i) & 1 ? '1' : '0';
  std::ostringstream out;
  dump_data(out, TAVEX_OUTPUT_BIT_TEXT, data.data(), static_cast<DWORD>(data.size()), "ignored");
  EXPECT_EQ(out.str(), bits + "\n");
}

TEST(UtilDump, BitTextAndOtherFormats) {
  const BYTE data[] = {0x01, 0xF0};
  std::ostringstream out;
  dump_data(out, TAVEX_OUTPUT_BIT_TEXT, data, 1, "label");
  // Only one byte is written, so 0x01 gives "10000000".
  EXPECT_EQ(out.str(), "10000000\n");
  out.str("");
  dump_data(out, TAVEX_OUTPUT_BIT_TEXT, data, 2, "");
  EXPECT_EQ(out.str(), "1000000000001111\n");
  out.str("");
  // Both the binary format and the unlisted value 7 write nothing to this stream.
  dump_data(out, TAVEX_OUTPUT_BINARY, data, 2, "label");
  dump_data(out, static_cast<TAVEX_OUTPUT_FORMAT>(7), data, 2, "label");
  EXPECT_EQ(out.str(), "");
  EXPECT_FATAL(dump_data(out, TAVEX_OUTPUT_BIT_TEXT, nullptr, 3, ""),
               "data != NULL || data_size == 0");
}

TEST(UtilOutputFile, OpensFullPathOnceAndReportsFailure) {
  namespace fs = std::filesystem;
  std::string dir = tavex_test::scratch_dir();
  fs::path old_cwd = fs::current_path();
  // The current directory is changed so that bare names like "a.txt" land in the scratch
  // directory.
  fs::current_path(dir);  // a relative path resolves through the full path

  corvane_ofstream first;
  open_corvane_ofstream(first, "a.txt", std::ios_base::out, TAVEX_SHARE_DENY_NONE);
  ASSERT_TRUE(first.is_open());
  EXPECT_TRUE(first.good());
  first << "one";
  // Already open: neither the file nor the state changes.
  first.setstate(std::ios_base::eofbit);
  open_corvane_ofstream(first, "b.txt", std::ios_base::out, TAVEX_SHARE_DENY_NONE);
  EXPECT_TRUE(first.eof());
  first.clear();
  first << "two";
  first.close();
  EXPECT_EQ(read_file(dir + "/a.txt"), "onetwo");
  // The second open on an already open stream neither switched files nor created b.txt.
  EXPECT_FALSE(fs::exists(dir + "/b.txt"));

  // Append mode keeps what is there.
  corvane_ofstream append;
  open_corvane_ofstream(append, (dir + "/a.txt").c_str(),
                        std::ios_base::app | std::ios_base::binary, 0);
  append << "+";
  append.close();
  EXPECT_EQ(read_file(dir + "/a.txt"), "onetwo+");

  // A path that cannot be opened leaves the stream failed; a later good path clears it.
  corvane_ofstream bad;
  // The parent directories do not exist, so the open fails and sets failbit.
  open_corvane_ofstream(bad, (dir + "/missing/dir/x.img").c_str(), std::ios_base::out, 64);
  EXPECT_FALSE(bad.is_open());
  EXPECT_TRUE(bad.fail());
  open_corvane_ofstream(bad, nullptr, std::ios_base::out, 64);
  EXPECT_TRUE(bad.fail());
  // A later open of a path that works clears the failure left by the earlier calls.
  open_corvane_ofstream(bad, "c.txt", std::ios_base::out, 64);
  EXPECT_TRUE(bad.is_open());
  EXPECT_TRUE(bad.good());
  bad.close();

  corvane_ofstream text;
  // For bit text, open_for_format returns false and opens nothing. For hex text it returns true
  // even when the file cannot be opened (see unopenable), so callers must check the stream state
  // separately.
  EXPECT_FALSE(text.open_for_format("d.txt", TAVEX_OUTPUT_BIT_TEXT));
  EXPECT_FALSE(text.is_open());
  EXPECT_TRUE(text.open_for_format("d.txt", TAVEX_OUTPUT_HEX_TEXT));
  EXPECT_TRUE(text.is_open());
  corvane_ofstream unopenable;
  EXPECT_TRUE(unopenable.open_for_format(dir + "/missing/d.txt", TAVEX_OUTPUT_HEX_TEXT));
  EXPECT_TRUE(unopenable.fail());

  // The old directory is restored so that later tests resolve relative paths as before.
  fs::current_path(old_cwd);
}

namespace {
// Reports whether the logger should treat standard output as a console. Tests flip it, since
// captured output would otherwise never count as a console.
bool g_console = true;
bool fake_console() { return g_console; }

std::string capture(void (*fn)()) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(UtilLogger, LevelAndConsoleMatrix) {
  set_util_console_check(fake_console);
  // Errors are wrapped in the ANSI bright-red code 91 and debug lines in bright blue 94. The reset
  // code comes after the newline.
  const std::string error_line = "\x1b[91mError: lane 1 failed: -2\n\x1b[0m";
  const std::string debug_line = "\x1b[94mDebug: level 5 line\n\x1b[0m";
  const std::string debug1_line = "\x1b[94mDebug: level 1 line\n\x1b[0m";
  auto error = [] { log_error("lane %d failed: %d", 1, -2); };
  auto debug5 = [] { log_debug(5, "level %d line", 5); };
  auto debug1 = [] { log_debug(1, "level %d line", 1); };
  const struct {
    DWORD level;
    bool console;
    std::string error, debug5, debug1;
  } cases[] = {
      {0, true, "", "", ""},
      {1, true, error_line, "", debug1_line},
      {4, true, error_line, "", debug1_line},
      {5, true, error_line, debug_line, debug1_line},
      {99, true, error_line, debug_line, debug1_line},  // stored as 5
      {5, false, "", "", ""},
  };
  // Level 0 silences even errors. Level 4 shows level-1 debug lines but not level-5 ones. 99
  // behaves like 5. A non-console output silences everything.
  for (const auto& c : cases) {
    set_util_debug_level(c.level);
    g_console = c.console;
    // The unary plus turns each captureless lambda into the plain function pointer that capture
    // takes.
    EXPECT_EQ(capture(+error), c.error) << c.level << " " << c.console;
    EXPECT_EQ(capture(+debug5), c.debug5) << c.level << " " << c.console;
    EXPECT_EQ(capture(+debug1), c.debug1) << c.level << " " << c.console;
  }
  set_util_debug_level(99);
  EXPECT_EQ(get_util_debug_level(), 5u);
  set_util_debug_level(3);
  EXPECT_EQ(get_util_debug_level(), 3u);
}

TEST(UtilLogger, SilentWhenStdoutIsRedirectedAndFlushesPendingOutput) {
  set_util_debug_level(5);
  // The real check: captured standard output is a file, not a console.
  EXPECT_EQ(set_util_console_check(nullptr) != nullptr, true);
  EXPECT_EQ(capture(+[] { log_error("%s", "x"); }), "");

  set_util_console_check(fake_console);
  g_console = true;
  // "pending " is still buffered by printf when log_debug runs, yet it comes before the coloured
  // line, so that order must be kept.
  EXPECT_EQ(capture(+[] {
              std::printf("pending ");
              log_debug(2, "%s", "after");
            }),
            "pending \x1b[94mDebug: after\n\x1b[0m");
}
