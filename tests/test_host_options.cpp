// End to end: how the tavex program reads its command line (each option
// form), how its manifest writes a path of any bytes (parsed back with
// protobuf's JSON reader), and the order it takes firmware files in, none of
// which may depend on the order the file system lists a directory.
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_e2e_support.h"
#include "test_support.h"

namespace {

using namespace e2e;

const std::string kJxDevice = tavex_test::source_path("data/ddb/jx_fake/jx_fake");

// Each form an option may take, on the older sample, where runs are quick:
// the value after '=' or in the next argument, and what each form refuses.
TEST(HostOptions, EveryOptionFormIsReadOrRefusedByItsRule) {
  struct CASE {
    const char* what;
    std::vector<std::string> args;  // "DIR" stands for the run's directory
    std::string message;            // empty: the run succeeds
    uint64_t seed = 1;              // with success: the manifest's seed
    std::string trace;              // with success: the manifest's trace list, if any
  };
  const std::vector<CASE> cases = {
      {"--seed N", {"--seed", "7"}, "", 7, ""},
      {"--seed=N", {"--seed=7"}, "", 7, ""},
      {"--trace=FILE", {"--trace=DIR/t=1.txt"}, "", 1, "DIR/t=1.txt"},
      {"--trace FILE with '=' in the file's name",
       {"--trace", "DIR/t=1.txt"},
       "",
       1,
       "DIR/t=1.txt"},
      {"--out=VALUE that starts like an option", {"--out=-x"}, "", 1, ""},
      {"--out VALUE that starts like an option",
       {"--out", "-x"},
       "option --out needs a value, not the option '-x' (write --out=-x if that is the value)",
       1,
       ""},
      {"--flag=VALUE", {"--column-edcrc=yes"}, "option --column-edcrc takes no value", 1, ""},
      {"--seed= with nothing after it",
       {"--seed="},
       "invalid value '' for --seed (a number from 0 to 18446744073709551615)",
       1,
       ""},
      {"--out= with nothing after it", {"--out="}, "option --out needs a non-empty path", 1, ""},
      {"--name=VALUE and --name VALUE together",
       {"--seed=7", "--seed", "8"},
       "option --seed is given more than once",
       1,
       ""},
      {"'=' after a single dash", {"-h=1"}, "unknown option '-h=1' (see tavex --help)", 1, ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tavex_test::scratch_dir() + "/" + std::to_string(&c - cases.data());
    fs::create_directories(dir);
    write_text(dir + "/t=1.txt", "5 10\n");
    std::vector<std::string> args = {"--device", kJxDevice};
    bool out_given = false;
    for (std::string a : c.args) {
      if (const size_t at = a.find("DIR"); at != std::string::npos) a.replace(at, 3, dir);
      out_given = out_given || a.rfind("--out", 0) == 0;
      args.push_back(a);
    }
    if (!out_given) args.insert(args.end(), {"--out", dir + "/out"});
    const RUN r = run_tavex(dir, args, dir);
    if (!c.message.empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "tavex: error: " + c.message + "\n");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = out_given ? dir + "/-x" : dir + "/out";
    const Struct m = parse_json(out + "/manifest.json");
    EXPECT_EQ(num(m, "seed"), c.seed);
    std::string trace = c.trace;
    if (const size_t at = trace.find("DIR"); at != std::string::npos) trace.replace(at, 3, dir);
    EXPECT_EQ(m.fields().count("trace") != 0 ? str(m, "trace") : std::string(), trace);
  }
}

// A path goes into the manifest as given, whatever its bytes: quotes,
// backslashes and control characters are escaped so that a JSON reader
// gets the same bytes back, and no raw control character is left in the text.
TEST(HostManifest, PathsWithQuotesBackslashesAndControlCharactersParseBack) {
  const std::string dir = tavex_test::scratch_dir();
  const std::string name = std::string("a\"b\\c\x01") + "d\x1f" + "e\tf.txt";
  const std::string trace = dir + "/" + name;
  write_text(trace, "5 10\n");
  const RUN r = run_tavex(dir, {"--device", kJxDevice, "--trace", trace, "--out", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(dir + "/out/manifest.json");
  for (char ch : text) {
    EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n')
        << "raw control character " << static_cast<int>(ch);
  }
  EXPECT_EQ(str(parse_json(dir + "/out/manifest.json"), "trace"), trace);
}

// Paths of any UTF-8, the longest and shortest forms of each length and
// control characters among them, go into the manifest so that a JSON reader
// gets the same bytes back, and a later run with the same --out takes that
// manifest for its own.
TEST(HostManifest, Utf8PathsParseBackAndALaterRunReplacesTheOutput) {
  const std::string dir = tavex_test::scratch_dir();
  const std::string data = dir + "/d\xC3\xA4\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x01";
  const std::string settings = dir + "/\xE0\xA0\x80\xED\x9F\xBF\xEF\xBB\xBF\x7F.ini";
  for (const auto& [sector, bytes] : sample_cram_bytes(kSampleDir))
    write_bytes(data + "/" + sector + "/CRAM.bin", std::vector<BYTE>(bytes, 0));
  write_text(settings, "# none\n");
  const std::vector<std::string> args = {"--data", data,    "--settings",
                                         settings, "--out", dir + "/out"};
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    const RUN r = run_tavex(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Struct m = parse_json(dir + "/out/manifest.json");
    EXPECT_EQ(str(m, "images"), data);
    EXPECT_EQ(str(m, "settings"), settings);
  }
}

// A path the manifest would record that is not UTF-8 has no JSON form: it is
// refused, named as written with its option (each byte that is not UTF-8
// shown as \xNN), before anything is written (an earlier output stays as it
// was).
TEST(HostManifest, PathsThatAreNotUtf8AreRefusedBeforeAnythingIsWritten) {
  const std::string dir = tavex_test::scratch_dir();
  const std::string out = dir + "/out";
  ASSERT_EQ(run_tavex(dir, {"--device", kJxDevice, "--out", out}).status, 0);
  const std::string before = read_text(out + "/manifest.json");
  // A copy of the older sample whose family file, found beside the device,
  // has a name that is not UTF-8.
  const std::string jx = dir + "/jx";
  fs::create_directories(jx);
  for (const auto& e : fs::directory_iterator(fs::path(kJxDevice).parent_path())) {
    const std::string name = e.path().filename().string();
    fs::copy_file(e.path(),
                  jx + "/" + (name.find("family") != std::string::npos ? "\xFF" : "") + name);
  }
  struct CASE {
    const char* what;
    std::string bytes;   // in the path
    std::string shown;   // in the message
    std::string option;  // "--family": the family file beside the device
  };
  const std::vector<CASE> cases = {
      {"a byte that starts nothing", "\xFF", "\\xFF", "--data"},
      {"a continuation byte alone", "\x80", "\\x80", "--family"},
      {"a sequence cut short", "\xC3", "\\xC3", "--settings"},
      {"an overlong form", "\xC0\xAF", "\\xC0\\xAF", "--trace"},
      {"an overlong three-byte form", "\xE0\x9F\xBF", "\\xE0\\x9F\\xBF", "--device"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "--pr"},
      {"a code point past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "--data"},
      {"the family file found beside the device", "", "", "--device"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/p" + c.bytes + "q";
    std::string shown = dir + "/p" + c.shown + "q", what = "the " + c.option + " path";
    std::vector<std::string> args = {"--out", out};
    if (c.bytes.empty()) {
      path = jx + "/jx_fake";
      shown = jx + "/\\xFFashen_family_npcf";
      what = "the family file found beside --device";
    } else if (c.option == "--data") {
      fs::create_directories(path);
    } else {
      write_text(path, "\n");
    }
    args.insert(args.end(), {c.option, path});
    if (c.option != "--device") args.insert(args.end(), {"--device", kJxDevice});
    if (c.option == "--pr") args.insert(args.end(), {"--pr-mode", "rows"});
    const RUN r = run_tavex(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavex: error: " + shown + ": " + what +
                         " is not valid UTF-8, which manifest.json cannot record (rename it)\n");
    EXPECT_EQ(read_text(out + "/manifest.json"), before);
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// Whatever bytes a path holds, each message and stage line naming it is one
// line: a control character (a newline too) and a byte that is not UTF-8
// show as \xNN, valid UTF-8 as it is written.
TEST(HostMessages, PathsArePrintedOnOneLineAndUtf8AsWritten) {
  const std::string utf8 = "\xC3\xA9\xE2\x82\xAC";  // é€
  {
    SCOPED_TRACE("refusals");
    const std::string dir = tavex_test::scratch_dir();
    fs::create_directories(dir + "/d\n\xFF");
    write_text(dir + "/s\n\xFF.ini", "# none\n");
    write_text(dir + "/s" + utf8 + "\n.ini", "no key\n");
    struct CASE {
      std::vector<std::string> args;
      std::string err;  // after "tavex: error: <dir>/"
    } cases[] = {
        {{"--data", dir + "/d\n\xFF"},
         "d\\x0A\\xFF: the --data path is not valid UTF-8, which manifest.json cannot record "
         "(rename it)"},
        {{"--settings", dir + "/s\n\xFF.ini"},
         "s\\x0A\\xFF.ini: the --settings path is not valid UTF-8, which manifest.json cannot "
         "record (rename it)"},
        {{"--settings", dir + "/s" + utf8 + "\n.ini"},
         "s" + utf8 + "\\x0A.ini:1: expected key=value"},
        {{"--data", dir + "/d" + utf8 + "\n"},
         "d" + utf8 + "\\x0A: no such directory (the --data images)"},
    };
    for (CASE& c : cases) {
      SCOPED_TRACE(c.err);
      c.args.insert(c.args.end(), {"--out", dir + "/out"});
      const RUN r = run_tavex(dir, c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tavex: error: " + dir + "/" + c.err + "\n");
      EXPECT_FALSE(fs::exists(dir + "/out"));
    }
  }
  {
    SCOPED_TRACE("stage lines and summary");
    const std::string dir = tavex_test::scratch_dir();
    const std::string data = dir + "/d" + utf8 + "\n", out = dir + "/o" + utf8 + "\n";
    for (const auto& [sector, bytes] : sample_cram_bytes(kSampleDir))
      write_bytes(data + "/" + sector + "/CRAM.bin", std::vector<BYTE>(bytes, 0));
    const RUN r = run_tavex(dir, {"--data", data, "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" bytes from " + dir + "/d" + utf8 + "\\x0A; "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\ntavex: outputs in " + dir + "/o" + utf8 + "\\x0A\n"), std::string::npos)
        << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind("tavex: ", 0), 0u) << "[" << line << "]";
  }
  {
    SCOPED_TRACE("an internal error and the device data in use");
    const std::string dir = tavex_test::scratch_dir();
    const std::string ddb = dir + "/x" + utf8 + "\n";
    fs::copy(kSampleDir, ddb);
    ASSERT_EQ(setenv("TAVEX_TEST_INTERNAL_ERROR", "raised\n\xFF", 1), 0);
    const RUN r = run_tavex(dir, {"--family", ddb + "/" + kFamilyStem, "--device",
                                  ddb + "/" + kDeviceStem, "--out", dir + "/out"});
    unsetenv("TAVEX_TEST_INTERNAL_ERROR");
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string shown = dir + "/x" + utf8 + "\\x0A/";
    EXPECT_EQ(r.err.rfind("tavex: internal error: raised\\x0A\\xFF (TAVEX road_sector_run:", 0), 0u)
        << r.err;
    // One line of every file loaded, the family file last.
    const std::string second = r.err.substr(r.err.find('\n') + 1);
    EXPECT_EQ(second.rfind("tavex: the device data in use, the last loaded first: " + shown, 0), 0u)
        << second;
    EXPECT_EQ(second.find('\n'), second.size() - 1) << second;
    const std::string last = ", " + shown + kFamilyStem + ".ddb\n";
    EXPECT_EQ(second.substr(second.size() - std::min(last.size(), second.size())), last);
  }
}

// The firmware files of CNT_FW/ go in byte-wise name order, each with its
// line of fw_sizes, whatever order they were made in and the directory
// lists them in: made here neither in that order nor its reverse, with
// names whose byte-wise order differs from a dictionary's.
TEST(HostFirmwareOrder, FilesGoInByteWiseNameOrderWithTheirSizes) {
  const std::string dir = tavex_test::scratch_dir();
  for (const auto& [sector, bytes] : sample_cram_bytes(kSampleDir))
    write_bytes(dir + "/data/" + sector + "/CRAM.bin", std::vector<BYTE>(bytes, 0));
  const std::string records =
      ":10000000303132333435363738393A3B3C3D3E3F78\n"
      ":00000001FF\n";
  const std::vector<std::pair<std::string, std::string>> made = {{"a.hex", records},
                                                                 {"Z.rom", "123\n"},
                                                                 {"b.thex", records},
                                                                 {"_.rom", "456\n"},
                                                                 {"B.hex", records}};
  for (const auto& [file, text] : made) write_text(dir + "/data/CNT_FW/" + file, text);
  write_text(dir + "/data/CNT_FW/fw_sizes", "64\n72\n80\n88\n96\n");
  const RUN r = run_tavex(dir, {"--data", dir + "/data", "--out", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<std::string, uint64_t>> files;
  const Struct m = parse_json(dir + "/out/manifest.json");
  for (const Value& v : list(list(m, "firmware").values(0).struct_value(), "files").values()) {
    files.emplace_back(fs::path(str(v.struct_value(), "path")).filename().string(),
                       num(v.struct_value(), "fw_size"));
  }
  EXPECT_EQ(files,
            (std::vector<std::pair<std::string, uint64_t>>{
                {"B.hex", 64}, {"Z.rom", 72}, {"_.rom", 80}, {"a.hex", 88}, {"b.thex", 96}}));
}

}  // namespace
