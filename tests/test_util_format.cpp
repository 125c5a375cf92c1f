// Safe formatting: printf-style rendering through fmt and the readable
// fallback when a run-time format does not fit its arguments.
#include <string>
#include <vector>

#include "tavex_util.h"
#include "test_support.h"

namespace {
const std::string kHeader = "ERROR: args not compatible with format string\nformat: ";
}

TEST(UtilFormat, MatchingFormatGivesPrintfText) {
  EXPECT_EQ(
      safe_sprintf("%s codebook size (%d) can't be greater than buffer size (%d)", "LIT", 70, 64),
      "LIT codebook size (70) can't be greater than buffer size (64)");
  EXPECT_EQ(safe_sprintf("DC thread index (%d) must be < %d", DWORD{3}, 2),
            "DC thread index (3) must be < 2");
  EXPECT_EQ(safe_sprintf("%s", std::string("block")), "block");
  EXPECT_EQ(safe_sprintf("%08X|%x|%5.2f|%c|%%|%-3d|%u", 0xABCu, 255, 3.14159, 'z', 7, 9u),
            "00000ABC|ff| 3.14|z|%|7  |9");
  EXPECT_EQ(safe_sprintf("Running cram lib extraction..."), "Running cram lib extraction...");
}

TEST(UtilFormat, FallbackListsEachArgumentOnItsOwn) {
  const char* format = "%s codebook size (%d) can't be greater than buffer size (%d)";
  // An integer where the string is expected.
  EXPECT_EQ(safe_sprintf(tavex_runtime_format{format}, 7, 70, 64),
            kHeader + format + "\narg[0]: 7\narg[1]: 70\narg[2]: 64\n");
  // More conversions than arguments: only the arguments passed are listed,
  // each in its default presentation.
  EXPECT_EQ(safe_sprintf(tavex_runtime_format{"%d %d %d"}, std::string("x"), 2.5),
            kHeader + "%d %d %d\narg[0]: x\narg[1]: 2.5\n");
  // No arguments at all: the two header lines alone.
  EXPECT_EQ(safe_sprintf(tavex_runtime_format{"%d"}), kHeader + "%d\n");
  // An argument that cannot be rendered on its own either.
  EXPECT_EQ(safe_sprintf(tavex_runtime_format{"%s %d"}, static_cast<const char*>(nullptr), "x"),
            kHeader + "%s %d\narg[0]: (unprintable)\narg[1]: x\n");
  // A run-time format that does fit renders normally.
  EXPECT_EQ(safe_sprintf(tavex_runtime_format{"%s=%d"}, "n", 4), "n=4");
}

TEST(UtilFormat, SafeFormatReportsFailureWithoutThrowing) {
  std::string out = "old";
  EXPECT_FALSE(safe_format(out, "%s %d", fmt::make_printf_args(1)));
  EXPECT_EQ(out, "(unprintable)");
  EXPECT_FALSE(safe_format(out, nullptr, fmt::make_printf_args()));
  EXPECT_EQ(out, "(unprintable)");
  EXPECT_TRUE(safe_format(out, "%d-%s", fmt::make_printf_args(5, "a")));
  EXPECT_EQ(out, "5-a");

  format_mismatch_dump(out, "%q", 1, fmt::make_format_args(42));
  EXPECT_EQ(out, kHeader + "%q\narg[0]: 42\n");
}

TEST(UtilFormat, GenDebugPrintGoesToTheMessageLibrary) {
  struct Line {
    std::string module;
    MSG_D_LEVEL level;
    std::string text;
  };
  std::vector<Line> lines;
  msg_set_debug_sink([&](const std::string& module, MSG_D_LEVEL level, const std::string& text) {
    lines.push_back({module, level, text});
  });
  msg_set_debug_threshold(2);
  gen_debug_print(2, "%s", safe_sprintf("Running 2D engine on sector x:%d y:%d", 1, 3).c_str());
  gen_debug_print(3, "%s", "filtered out by the threshold");
  msg_set_debug_sink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].module, "TAVEX");
  EXPECT_EQ(lines[0].level, 2u);
  EXPECT_EQ(lines[0].text, "Running 2D engine on sector x:1 y:3");
}
