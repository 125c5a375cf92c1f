// The host-service layer: settings store, fatal reports, files and strings.
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "test_support.h"

TEST(HostSettings, IntAndSwitchValues) {
  cfg_clear();
  EXPECT_EQ(cfg_get_int_value("tavex_x", 7), 7);
  cfg_set_value("tavex_x", "0x10");
  EXPECT_EQ(cfg_get_int_value("tavex_x", 7), 16);
  cfg_set_value("tavex_x", "12abc");
  EXPECT_EQ(cfg_get_int_value("tavex_x", 7), 7);
  struct {
    const char* text;
    CORVANE_BOOL expected;
  } cases[] = {{"on", 1}, {"OFF", 0}, {"true", 1}, {"0", 0}, {"5", 1}, {"maybe", 3}};
  for (auto& c : cases) {
    cfg_set_value("tavex_s", c.text);
    EXPECT_EQ(cfg_is_on("tavex_s", 3), c.expected) << c.text;
  }
}

TEST(HostSettings, IniLoadIsAllOrNothing) {
  cfg_clear();
  std::string dir = tavex_test::scratch_dir();
  std::ofstream(dir + "/good.ini") << "# comment\n[section]\ntavex_a = 3\n\ntavex_b=on\n";
  std::string error;
  ASSERT_TRUE(cfg_load_ini(dir + "/good.ini", &error)) << error;
  EXPECT_EQ(cfg_get_int_value("tavex_a", 0), 3);
  EXPECT_TRUE(cfg_is_on("tavex_b", 0));

  std::ofstream(dir + "/bad.ini") << "tavex_c=1\nother=2\n";
  EXPECT_FALSE(cfg_load_ini(dir + "/bad.ini", &error));
  EXPECT_EQ(error, dir + "/bad.ini:2: unknown key \"other\"");
  EXPECT_EQ(cfg_get_int_value("tavex_c", -1), -1);
  EXPECT_FALSE(cfg_load_ini(dir + "/missing.ini", &error));
  EXPECT_EQ(error, dir + "/missing.ini: cannot open: No such file or directory");
}

// A host's check refuses an entry with its line; nothing is stored then.
TEST(HostSettings, IniEntryCheckRefusesWithTheLine) {
  cfg_clear();
  const std::string dir = tavex_test::scratch_dir();
  std::ofstream(dir + "/s.ini") << "tavex_a = 1\n\ntavex_b = -2\n";
  std::vector<std::string> seen;
  std::string error;
  EXPECT_FALSE(cfg_load_ini(dir + "/s.ini", &error,
                            [&](const std::string& key, const std::string& value, int line) {
                              seen.push_back(key + "=" + value + "@" + std::to_string(line));
                              return value[0] == '-' ? std::string("negative") : std::string();
                            }));
  EXPECT_EQ(error, dir + "/s.ini:3: negative");
  EXPECT_EQ(seen, (std::vector<std::string>{"tavex_a=1@1", "tavex_b=-2@3"}));
  EXPECT_EQ(cfg_get_int_value("tavex_a", -1), -1);
}

// Only a regular file of sane size that reads to its end is a settings file.
TEST(HostSettings, IniLoadRefusesWhatIsNotASettingsFile) {
  cfg_clear();
  const std::string dir = tavex_test::scratch_dir();
  {
    std::ofstream big(dir + "/big.ini");
    const std::string line = "tavex_a = 1\n";
    for (long long n = 0; n <= CFG_INI_MAX_BYTES / static_cast<long long>(line.size()); ++n) big << line;
  }
  struct {
    std::string path, reason;
  } cases[] = {
      {dir, "is a directory, not a settings file"},
      {"/dev/zero", "is not a regular file"},
      {dir + "/big.ini", "too large: 1048584 bytes, at most 1048576 (a settings file)"},
      // A regular file whose reading fails at once.
      {"/proc/self/mem", "cannot be read: Input/output error"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(cfg_load_ini(c.path, &error)) << c.path;
    EXPECT_EQ(error, c.path + ": " + c.reason);
  }
  EXPECT_EQ(cfg_get_int_value("tavex_a", -1), -1);
}

// Numbers are decimal, or hexadecimal after 0x: a leading zero is no octal
// prefix, and nothing but the digits (no NUL byte, no sign but '-') counts.
TEST(HostSettings, NumbersAreDecimalOrHexadecimalAfter0x) {
  cfg_clear();
  struct CASE {
    std::string text;
    int expected;  // 7: not a number
  } cases[] = {
      {"010", 10}, {"08", 8}, {"0009", 9}, {"0", 0}, {"-010", -10}, {"0x10", 16}, {"0X1f", 31},
      {"-0x10", -16}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
      {"2147483648", 7}, {"99999999999999999999", 7}, {"", 7}, {"-", 7}, {"0x", 7}, {"-0x", 7},
      {"+5", 7}, {" 5", 7}, {"5 ", 7}, {"0x1g", 7}, {"1e3", 7}, {"0b1", 7}, {"--5", 7},
      {std::string("5\0" "7", 3), 7}, {std::string("\0", 1), 7},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    cfg_set_value("tavex_x", c.text);
    EXPECT_EQ(cfg_get_int_value("tavex_x", 7), c.expected);
  }
  // A switch given as a number reads it the same way.
  for (const char* off : {"00", "0x0", "-0"}) {
    cfg_set_value("tavex_s", off);
    EXPECT_EQ(cfg_is_on("tavex_s", 3), 0) << off;
  }
  cfg_set_value("tavex_s", std::string("0\0" "1", 3));
  EXPECT_EQ(cfg_is_on("tavex_s", 3), 3);
  cfg_clear();
}

// A NUL byte is no end of a value: the line holding it is refused, and
// nothing of the file is stored.
TEST(HostSettings, IniLineWithANulByteIsRefusedWithItsLine) {
  cfg_clear();
  const std::string dir = tavex_test::scratch_dir();
  const char bytes[] = "tavex_a = 1\n# note\ntavex_b = 5\0" "9\n";
  const std::string text(bytes, sizeof bytes - 1);
  std::ofstream(dir + "/nul.ini", std::ios::binary) << text;
  std::string error;
  EXPECT_FALSE(cfg_load_ini(dir + "/nul.ini", &error));
  EXPECT_EQ(error, dir + "/nul.ini:3: holds a NUL byte; a settings file is text");
  EXPECT_EQ(cfg_get_int_value("tavex_a", -1), -1);
  EXPECT_EQ(cfg_get_int_value("tavex_b", -1), -1);
}

TEST(HostMessages, FatalReportCarriesTextModuleAndStem) {
  try {
    MSG_INTERNAL_ERROR::report("x != 0", "TAVEX", "/src/pgm/tavex/tavex_util.cpp", 12);
    FAIL() << "report returned";
  } catch (const MSG_FATAL_EXCEPTION& e) {
    EXPECT_EQ(e.info().text, "x != 0");
    EXPECT_EQ(e.info().module, "TAVEX");
    EXPECT_EQ(e.info().file_stem, "tavex_util");
    EXPECT_EQ(e.info().line, 12);
  }
}

TEST(HostMessagesDeathTest, DefaultHandlerPrintsAndAborts) {
  auto previous = msg_set_fatal_handler(nullptr);
  EXPECT_DEATH(MSG_INTERNAL_ERROR::report("boom", "TAVEX", "a/b.cpp", 3),
               "Internal Error: boom");
  msg_set_fatal_handler(previous);
}

TEST(HostMessages, DebugLinesAreFilteredByLevel) {
  std::vector<std::string> lines;
  msg_set_debug_sink([&](const std::string& module, MSG_D_LEVEL level, const std::string& text) {
    lines.push_back(module + "/" + std::to_string(level) + "/" + text);
  });
  msg_set_debug_threshold(2);
  msg_local_debug("TAVEX", 2, "%s", "kept");
  msg_local_debug("TAVEX", 3, "%s", "dropped");
  msg_set_debug_sink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"TAVEX/2/kept"});
}

TEST(HostMessages, PrintableTextEscapesWhatIsNotValidUtf8AndControlCharacters) {
  struct CASE {
    std::string text, shown;
  } cases[] = {
      {"data/x.ddb", "data/x.ddb"},
      {"caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80",
       "caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80"},
      {"data\xFF", "data\\xFF"},
      {"a\nb\tc\x7F", "a\\x0Ab\\x09c\\x7F"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\xC2\x85", "\\xC2\\x85"},                          // the C1 control NEL
      {"\xC0\xAF", "\\xC0\\xAF"},                          // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // past U+10FFFF
      {"\xE2\x82", "\\xE2\\x82"},                          // cut short
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(msg_printable(c.text), c.shown);
  }
}

// zlib allocates with malloc, past the exhaustion handler of operator new:
// when that fails under a real address-space limit, the memory layer must
// still know that memory ran out, or the caller's report of zlib's error
// code reads as a broken stream. Not under a sanitizer, whose shadow memory
// needs no limit.
TEST(HostZlibDeathTest, RunningOutOfMemoryUnderAnAddressSpaceLimitInDeflateIsNoted) {
#if defined(TAVEX_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not start under an address-space limit";
#else
  const auto starve_then_deflate = [] {
    unsigned long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{4} << 20);
    if (pages == 0 || mem_exhausted() || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    // Every byte left, held until the child ends (kept where the compiler
    // cannot drop the allocation).
    for (void* volatile held = std::malloc(4096); held != nullptr;) held = std::malloc(4096);
    z_stream stream{};
    const int rc = zlib_deflateInit2(&stream, 9, 8, -13, 8, Z_FIXED);
    std::_Exit(rc != Z_MEM_ERROR ? 4 : mem_exhausted() ? 0 : 1);
  };
  EXPECT_EXIT(starve_then_deflate(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(HostFiles, DirectoryKeepsItsSeparator) {
  EXPECT_EQ(FIO_PATH("data/x/family").full_directory(), "data/x/");
  EXPECT_EQ(FIO_PATH("/abs/f.ddb").full_directory(), "/abs/");
  EXPECT_EQ(FIO_PATH("family").full_directory(), "");
  std::string dir = tavex_test::scratch_dir();
  EXPECT_EQ(FIO_FILE_SYSTEM::mkdir(dir + "/a/b"), 0);
  EXPECT_TRUE(FIO_FILE_SYSTEM::exists(dir + "/a/b"));
  std::ofstream(dir + "/file") << "x";
  EXPECT_NE(FIO_FILE_SYSTEM::mkdir(dir + "/file/sub"), 0);
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(static_cast<const char*>(nullptr)));
  EXPECT_EQ(fio_get_unc_full_path("/x/./y/../z"), "/x/z");
}

TEST(HostStrings, FormattingAndLowerCase) {
  std::string s = "SECTOR_";
  EXPECT_EQ(stl_tolower(s), "sector_");
  std::string out = "old";
  MEM_DETAIL::stl_raw_sprintf(&out, "%s-%04X", "a", 0xBEEFu);
  EXPECT_EQ(out, "a-BEEF");
  MEM_INITIALIZER* init = new MEM_INITIALIZER("TEST_MOD");
  EXPECT_EQ(MEM_INITIALIZER::registrations("TEST_MOD"), 1);
  delete init;
  EXPECT_EQ(MEM_INITIALIZER::registrations("TEST_MOD"), 0);
}
