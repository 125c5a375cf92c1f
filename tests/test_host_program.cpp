// The tavex program as a user meets it: installed, it finds the sample beside
// itself and writes the same manifest wherever it and the sample lie; it says
// its version; its side outputs can be left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "host_e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::quote;
using tavex_test::read_text;

// Runs `program` with `args` from `cwd`; standard output and error together.
e2e::RUN run_program(const std::string& program, const std::string& args, const std::string& cwd,
                     const std::string& log) {
  const std::string cmd =
      "cd " + quote(cwd) + " && " + quote(program) + " " + args + " >" + quote(log) + " 2>&1";
  const int rc = std::system(cmd.c_str());
  e2e::RUN r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_text(log);
  return r;
}

TEST(HostInstall, VersionIsTheProjectVersion) {
  const std::string scratch = tavex_test::scratch_dir();
  const e2e::RUN r = run_program(TAVEX_CLI, "--version", scratch, scratch + "/log");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("tavex ") + TAVEX_PROJECT_VERSION + "\n");
}

// What the program prints on standard output must arrive: a full disk
// (/dev/full) fails the help, the version, the settings table and a run's
// report with exit 1 and the system's reason, and the run writes nothing.
TEST(HostStdout, OutputThatCannotBeWrittenFailsWithTheReason) {
  const std::string scratch = tavex_test::scratch_dir();
  for (const char* args : {"--help", "--version", "--list-settings", "--out out"}) {
    SCOPED_TRACE(args);
    const std::string cmd = "cd " + quote(scratch) + " && " + quote(TAVEX_CLI) + " " + args +
                            " >/dev/full 2>" + quote(scratch + "/err");
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
    EXPECT_EQ(read_text(scratch + "/err"),
              "tavex: error: standard output: cannot write: No space left on device\n");
    e2e::expect_nothing_left(scratch, scratch + "/out");
  }
}

// The program copied into a prefix of its own with the sample installed
// beside it, as `cmake --install` lays them out, runs without arguments on
// that sample; its manifest is byte for byte the build tree's, whose sample
// lies in the sources: no input is named by where it lies.
TEST(HostInstall, ManifestIsTheSameWhereverTheProgramAndSampleLie) {
  const std::string scratch = tavex_test::scratch_dir();
  const fs::path prefix = fs::path(scratch) / "elsewhere" / "prefix";
  const fs::path bin = prefix / "bin";
  const fs::path data = (bin / TAVEX_INSTALLED_DATA).lexically_normal();
  fs::create_directories(bin);
  fs::create_directories(data);
  fs::copy_file(TAVEX_CLI, bin / "tavex");
  fs::permissions(bin / "tavex", fs::perms::owner_exec, fs::perm_options::add);
  fs::copy(tavex_test::source_path("data"), data, fs::copy_options::recursive);

  const e2e::RUN built = run_program(TAVEX_CLI, "--out out-a", scratch, scratch + "/a.log");
  ASSERT_EQ(built.status, 0) << built.out;
  const e2e::RUN installed =
      run_program((bin / "tavex").string(), "--out out-b", scratch, scratch + "/b.log");
  ASSERT_EQ(installed.status, 0) << installed.out;

  const std::string a = read_text(scratch + "/out-a/manifest.json");
  const std::string b = read_text(scratch + "/out-b/manifest.json");
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("\"path\": \"sample:CNT_FW/sample.hex\""), std::string::npos);
  EXPECT_NE(a.find(std::string("\"version\": \"") + TAVEX_PROJECT_VERSION + "\""),
            std::string::npos);
  EXPECT_EQ(a.find(": \"/"), std::string::npos) << "an absolute path in the manifest";
  // Its device alone finds the top family among the sector families beside it.
  const std::string device = (data / "ddb" / "xr_fake" / "xr_fake").string();
  const e2e::RUN alone = run_program((bin / "tavex").string(),
                                     "--device " + quote(device) + " --out out-d", scratch,
                                     scratch + "/d.log");
  EXPECT_EQ(alone.status, 0) << alone.out;

  // The copy read the sample beside it, not the sources': a broken copy of
  // the device file is the one it names.
  e2e::write_text((data / "ddb" / "xr_fake" / "xr_fake.ddb").string(), "not device data\n");
  const e2e::RUN broken =
      run_program((bin / "tavex").string(), "--out out-c", scratch, scratch + "/c.log");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find((data / "ddb" / "xr_fake" / "xr_fake").string()), std::string::npos)
      << broken.out;
}

// Leaving the dumps and golden images out changes nothing else: every other
// file is byte for byte the same, and the manifest says what was left out.
TEST(HostOutputs, DumpsAndGoldenImagesCanBeLeftOut) {
  const std::string scratch = tavex_test::scratch_dir();
  const e2e::RUN full = e2e::run_tavex(scratch, {"--out", scratch + "/full"});
  ASSERT_EQ(full.status, 0) << full.err;
  const e2e::RUN lean =
      e2e::run_tavex(scratch, {"--out", scratch + "/lean", "--no-golden", "--no-dumps"});
  ASSERT_EQ(lean.status, 0) << lean.err;

  EXPECT_TRUE(fs::exists(scratch + "/full/blocks.hex"));
  EXPECT_TRUE(fs::exists(scratch + "/full/golden/SECTOR_ARRAYX0Y0/CRAM.img"));
  for (const char* gone : {"blocks.hex", "blocks", "golden"}) {
    EXPECT_FALSE(fs::exists(scratch + "/lean/" + gone)) << gone;
  }
  size_t compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(scratch + "/lean")) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), scratch + "/lean").string();
    if (rel == "manifest.json") continue;
    EXPECT_EQ(read_text(e.path().string()), read_text(scratch + "/full/" + rel)) << rel;
    ++compared;
  }
  EXPECT_GT(compared, 0u);
  const std::string full_manifest = read_text(scratch + "/full/manifest.json");
  const std::string lean_manifest = read_text(scratch + "/lean/manifest.json");
  EXPECT_NE(full_manifest.find("\"dumps\": true"), std::string::npos);
  EXPECT_NE(full_manifest.find("\"golden\": true"), std::string::npos);
  EXPECT_NE(lean_manifest.find("\"dumps\": false"), std::string::npos);
  EXPECT_NE(lean_manifest.find("\"golden\": false"), std::string::npos);
  EXPECT_EQ(lean_manifest.find("blocks.hex"), std::string::npos);
  EXPECT_EQ(lean_manifest.find("golden/"), std::string::npos);
}

// The library makes a golden folder for every sector and element; only those
// with an image are kept.
TEST(HostOutputs, GoldenFoldersWithoutAnImageAreRemoved) {
  const std::string scratch = tavex_test::scratch_dir();
  const e2e::RUN r = e2e::run_tavex(scratch, {"--out", scratch + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(scratch + "/out/golden")) {
    ++folders;
    EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
  }
  EXPECT_GT(folders, 0u);
}

// The older road writes no golden images, so leaving them out is refused
// there like the sector road's other options; its dump can be left out.
TEST(HostOutputs, OlderRoadLeavesItsDumpOutAndRefusesNoGolden) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string device = tavex_test::source_path("data/ddb/kq_fake/kq_fake");
  const e2e::RUN lean = e2e::run_tavex(scratch, {"--device", device, "--out", scratch + "/lean",
                                                 "--no-dumps"});
  ASSERT_EQ(lean.status, 0) << lean.err;
  EXPECT_FALSE(fs::exists(scratch + "/lean/blocks.hex"));
  EXPECT_TRUE(fs::exists(scratch + "/lean/config.bin"));
  EXPECT_NE(read_text(scratch + "/lean/manifest.json").find("\"dumps\": false"),
            std::string::npos);
  const e2e::RUN refused = e2e::run_tavex(
      scratch, {"--device", device, "--out", scratch + "/refused", "--no-golden"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--no-golden does not apply to a device without sector arrays"),
            std::string::npos)
      << refused.err;
  e2e::expect_nothing_left(scratch, scratch + "/refused");
}

// The files ddbgen's help lists are the files it writes: for the sector-based
// device, the names of the paragraph that lists them; for each older sample,
// the names on its line.
TEST(DdbgenHelp, ListsEveryFileItWrites) {
  const std::string scratch = tavex_test::scratch_dir();
  const e2e::RUN help = run_program(TAVEX_DDBGEN, "--help", scratch, scratch + "/help");
  ASSERT_EQ(help.status, 0) << help.out;
  const std::regex ddb_name("[a-z0-9_]+\\.ddb");
  auto names_in = [&](const std::string& text) {
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), ddb_name), end; it != end; ++it)
      names.insert(it->str());
    return names;
  };
  auto names_written = [&](const std::string& args, const std::string& dir) {
    const e2e::RUN r = run_program(TAVEX_DDBGEN, args + " --out " + dir, scratch, scratch + "/log");
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch + "/" + dir))
      names.insert(e.path().filename().string());
    return names;
  };
  const size_t first = help.out.find("Writes the family and device files");
  ASSERT_NE(first, std::string::npos) << help.out;
  const std::string listed = help.out.substr(first, help.out.find("\n\n", first) - first);
  EXPECT_EQ(names_in(listed), names_written("", "xr"));
  const std::regex older_line("\n +([a-z]+) +[^ :]+: ([^\n]*)");
  int older = 0;
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), older_line), end; it != end;
       ++it, ++older) {
    const std::string name = (*it)[1].str();
    SCOPED_TRACE(name);
    EXPECT_EQ(names_in((*it)[2].str()), names_written("--sample " + name, name));
  }
  EXPECT_EQ(older, 3);
}

// The README's table of CMake options gives each option of the top
// CMakeLists.txt with its default, and no other.
TEST(Readme, GivesEveryCMakeOptionWithItsDefault) {
  auto options_in = [](const std::string& text, const std::regex& row) {
    std::map<std::string, std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it)
      found[(*it)[1].str()] = (*it)[2].str();
    return found;
  };
  const auto declared = options_in(read_text(tavex_test::source_path("CMakeLists.txt")),
                                   std::regex("option\\((TAVEX_[A-Z]+) \"[^\"]*\" (ON|OFF)\\)"));
  const auto documented = options_in(read_text(tavex_test::source_path("README.md")),
                                     std::regex("\\| `(TAVEX_[A-Z]+)` \\| `(ON|OFF)` \\|"));
  EXPECT_EQ(declared.size(), 5u);
  EXPECT_EQ(documented, declared);
}

// A build directory configured again with TAVEX_TESTS off lists no tests:
// ctest there must not run the tests of an earlier configure, which are
// no longer built.
TEST(BuildTree, TestsOffLeavesNoTestsOfAnEarlierConfigure) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string build = scratch + "/build";
  const std::string configure = quote(TAVEX_CMAKE) + " -S " + quote(TAVEX_SOURCE_DIR) + " -B " +
                                quote(build) + " -DCMAKE_CXX_COMPILER=" + quote(TAVEX_CXX) +
                                " -DTAVEX_BENCH=OFF -DTAVEX_TESTS=";
  const std::string count = "Total Tests: ";
  for (const char* tests : {"ON", "OFF"}) {
    SCOPED_TRACE(tests);
    const e2e::RUN c =
        run_program("sh", "-c " + quote(configure + tests), scratch, scratch + "/log");
    ASSERT_EQ(c.status, 0) << c.out;
    const e2e::RUN r = run_program(TAVEX_CTEST, "-N", build, scratch + "/log");
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find(count);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string listed =
        r.out.substr(at + count.size(), r.out.find('\n', at) - at - count.size());
    if (std::string(tests) == "ON") {
      EXPECT_NE(listed, "0");
    } else {
      EXPECT_EQ(listed, "0");
    }
  }
}

// The README's section on a device's own data names every file of the
// sample device.
TEST(Readme, NamesEveryFileOfTheSampleDevice) {
  const std::string readme = read_text(tavex_test::source_path("README.md"));
  const size_t first = readme.find("\n## Your own device's data\n");
  ASSERT_NE(first, std::string::npos);
  const std::string section = readme.substr(first, readme.find("\n## ", first + 1) - first);
  const std::regex ddb_name("[a-z0-9_]+\\.ddb");
  std::set<std::string> named, files;
  for (std::sregex_iterator it(section.begin(), section.end(), ddb_name), end; it != end; ++it)
    named.insert(it->str());
  for (const auto& e : fs::directory_iterator(tavex_test::source_path("data/ddb/xr_fake")))
    files.insert(e.path().filename().string());
  EXPECT_EQ(named, files);
}

}  // namespace
