// The tavex program as installed: it finds the sample beside itself, says its
// version, and writes the same manifest wherever it and the sample lie.
#include <gtest/gtest.h>

#include <filesystem>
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

  // The copy read the sample beside it, not the sources': a broken copy of
  // the device file is the one it names.
  e2e::write_text((data / "ddb" / "xr_fake" / "xr_fake.ddb").string(), "not device data\n");
  const e2e::RUN broken =
      run_program((bin / "tavex").string(), "--out out-c", scratch, scratch + "/c.log");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find((data / "ddb" / "xr_fake" / "xr_fake").string()), std::string::npos)
      << broken.out;
}

}  // namespace
