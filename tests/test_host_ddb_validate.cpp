// The family a device takes without --family, found by what the files
// beside it hold; and `ddb validate`, which loads each file as the tavex
// program does and runs the same check.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_ddb_support.h"

namespace fs = std::filesystem;
using namespace ddb_test;

namespace {

// The "family" the manifest of a finished run records.
std::string manifest_family(const std::string& out) {
  const std::string m = tavex_test::read_text(out + "/manifest.json");
  const std::string key = "\"family\": \"";
  const size_t at = m.find(key);
  if (at == std::string::npos) return std::string();
  return m.substr(at + key.size(), m.find('"', at + key.size()) - at - key.size());
}

std::string copy_sample(const std::string& scratch, const SAMPLE& s) {
  const std::string dir = scratch + "/" + s.dir;
  fs::copy(tavex_test::source_path(std::string("data/ddb/") + s.dir), dir);
  return dir;
}

TEST(HostDefaultFamily, EachSampleRunsOnItsDeviceAlone) {
  struct CASE {
    const char* what;
    const SAMPLE* sample;  // a copy of the sample; null: a device ddbgen writes
  };
  const CASE cases[] = {{"xr_fake", &kXr},
                        {"jx_fake", &kJx},
                        {"kq_fake", &kKq},
                        {"legacy_fake", &kLegacy},
                        {"ddbgen", nullptr}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    std::string dir = scratch + "/gen", device = "xr_fake", family = "xerith_family_npcf";
    if (c.sample != nullptr) {
      dir = copy_sample(scratch, *c.sample);
      device = c.sample->device;
      family = c.sample->family;
    } else {
      const std::string cmd = quote(TAVEX_DDBGEN) + " --out " + quote(dir) + " --columns 3 >" +
                              quote(scratch + "/gen.log") + " 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << tavex_test::read_text(scratch + "/gen.log");
    }
    const RUN r = run_tavex(scratch, {"--device", dir + "/" + device, "--out", scratch + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(manifest_family(scratch + "/out"), dir + "/" + family);
  }
}

// None, several, or a candidate that does not load: an error asking for
// --family, naming what it found; sector families never count.
TEST(HostDefaultFamily, NoneSeveralOrABrokenCandidateAsksForFamily) {
  struct CASE {
    const char* what;
    std::vector<const char*> remove;  // files of the xr_fake copy removed
    const char* add_name;             // a file added beside the device ("": none)
    const char* add_text;
    const char* expected;  // in the error, after "<dir>" or "<dir>/"
  };
  const CASE cases[] = {
      {"only sector families", {"xerith_family_npcf.ddb"}, "", "",
       ": no family file (a name ending in family_npcf, of a family type not ending in "
       "_SECTOR) beside the device "},
      {"a second top family", {}, "other_family_npcf.ddb", nullptr,
       ": several family files (other_family_npcf, xerith_family_npcf) beside the device "},
      {"a candidate that does not parse", {}, "bad_family_npcf.ddb", "family {\n",
       "/bad_family_npcf.ddb:2:1: "},
      {"a candidate that is a device file", {}, "dev_family_npcf", nullptr,
       "/dev_family_npcf: not a family file (it has no family section), beside the device "},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = copy_sample(scratch, kXr);
    for (const char* f : c.remove) fs::remove(dir + "/" + f);
    if (*c.add_name != '\0') {
      // No text: a copy of the top family, or of the device for a device file.
      const std::string text =
          c.add_text != nullptr
              ? c.add_text
              : tavex_test::read_text(dir + (std::string(c.add_name).rfind("dev", 0) == 0
                                                 ? "/xr_fake.ddb"
                                                 : "/xerith_family_npcf.ddb"));
      std::ofstream(dir + "/" + c.add_name, std::ios::binary) << text;
    }
    const RUN r = run_tavex(scratch, {"--device", dir + "/xr_fake", "--out", scratch + "/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tavex: error: " + dir + c.expected, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("give --family"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratch + "/out"));
    // The family named, the others beside it do not matter.
    const RUN named = run_tavex(scratch, {"--family", dir + "/xerith_family_npcf",
                                          "--device", dir + "/xr_fake", "--out", scratch + "/o2"});
    if (c.remove.empty()) {
      EXPECT_EQ(named.status, 0) << named.err;
    }
  }
}

}  // namespace
