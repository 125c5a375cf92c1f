// Every item of every file of the sector sample broken one way at a time
// (dropped, repeated, zeroed, made huge, cut, a map's entries swapped or out
// of range): the tavex program either builds (the data stay valid) or refuses
// the input naming the edited file, exit status 1 and nothing written;
// never an internal error, a signal or a hang.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host_ddb_support.h"

namespace fs = std::filesystem;
using namespace ddb_test;

namespace {

// The files of the sample, each swept in parts of at most this many runs,
// so that each part takes seconds under the sanitizers, not minutes.
constexpr size_t kRunsPerPart = 6;
const char* const kFiles[] = {
    "xr_fake.ddb",
    "xr_sector_cl.ddb",
    "xr_sector_f1.ddb",
    "xr_io_1.ddb",
    "xr_io_2.ddb",
    "xr_uib_1.ddb",
    "xr_uib_2.ddb",
    "xr_hnoc_1.ddb",
    "aib_1.ddb",
    "aib_2.ddb",
    "aib_3.ddb",
    // The sectors' and elements' families. A fault of one may be named
    // against the device file checked against it.
    "xerith_sector_family_npcf.ddb",
    "xerith_io_family_npcf.ddb",
    "xerith_uib_family_npcf.ddb",
    "xerith_hnoc_family_npcf.ddb",
    "xerith_aib_family_npcf.ddb",
    // The top family, whose settings blocks every frame's headers take.
    "xerith_family_npcf.ddb",
};

struct PART {
  std::string file;
  size_t first = 0, count = 0;
};

void PrintTo(const PART& part, std::ostream* os) {
  *os << part.file << " edits " << part.first << " to " << part.first + part.count - 1;
}

std::vector<PART> parts() {
  std::vector<PART> out;
  for (const char* file : kFiles) {
    const size_t n = sweep_edits(tavex_test::read_text(tavex_test::source_path(
                                     std::string("data/ddb/") + kXr.dir + "/" + file)))
                         .size();
    for (size_t first = 0; first < n; first += kRunsPerPart)
      out.push_back({file, first, std::min(kRunsPerPart, n - first)});
  }
  return out;
}

class HostDdbSweep : public ::testing::TestWithParam<PART> {};

TEST_P(HostDdbSweep, EachBrokenItemBuildsOrIsRefusedNamingTheFile) {
  const PART& part = GetParam();
  const std::vector<SWEEP_EDIT> edits = sweep_edits(tavex_test::read_text(
      tavex_test::source_path(std::string("data/ddb/") + kXr.dir + "/" + part.file)));
  for (size_t e = part.first; e < part.first + part.count && e < edits.size(); ++e) {
    const SWEEP_EDIT& edit = edits[e];
    SCOPED_TRACE(part.file + ": " + edit.what);
    std::string scratch, dir, path;
    const RUN r = run_with_text(kXr, part.file, edit.text, {"--no-dumps"}, scratch, dir, path);
    // A device file's parameter or argument (an item naming a block) given
    // twice is refused.
    const std::string repeated = " repeated";
    if (part.file.find("family") == std::string::npos && edit.what.rfind("block: ", 0) == 0 &&
        edit.what.size() > repeated.size() &&
        edit.what.compare(edit.what.size() - repeated.size(), repeated.size(), repeated) == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(path + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(": given twice ("), std::string::npos) << r.err;
    }
    if (r.status == 0) continue;
    EXPECT_EQ(r.status, 1) << r.err;
    // One line naming the edited file (or a sector's file that the edit
    // names and that is not there, or for a family a file loaded with it).
    EXPECT_EQ(r.err.rfind("tavex: error: " + dir + "/", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.find(path) != std::string::npos ||
                r.err.find(": no such file (nor ") != std::string::npos ||
                part.file.find("family") != std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

std::string part_name(const ::testing::TestParamInfo<PART>& info) {
  std::string name = info.param.file.substr(0, info.param.file.find('.'));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + "_from_" + std::to_string(info.param.first);
}

INSTANTIATE_TEST_SUITE_P(XrSample, HostDdbSweep, ::testing::ValuesIn(parts()), part_name);

}  // namespace
