// The README's field tables of manifest.json against the manifests of real
// runs of both roads: every key a run writes is named in its table, in the
// order the run writes it, and every field a table lists is written by one
// of the runs.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_e2e_support.h"
#include "test_support.h"

namespace {

using namespace e2e;

using KEYS = std::vector<std::string>;

// The keys of every JSON object of `json` in the order written, by the
// object's path: "" the outer object, "sectors[]" an entry of its "sectors"
// array, "bitstream.entries[].holds[]" a piece of a bitstream entry.
// Protobuf's reader keeps no key order, hence this scan.
std::map<std::string, std::set<KEYS>> object_keys(const std::string& json) {
  struct LEVEL {
    bool object = false;
    std::string path;
    KEYS keys;
    bool expect_key = false;
  };
  std::map<std::string, std::set<KEYS>> found;
  std::vector<LEVEL> levels;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      std::string text;
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        text += json[i];
      }
      if (!levels.empty() && levels.back().object && levels.back().expect_key) {
        levels.back().keys.push_back(text);
        levels.back().expect_key = false;
      }
    } else if (c == '{' || c == '[') {
      std::string path;
      if (!levels.empty()) {
        const LEVEL& up = levels.back();
        if (!up.object) {
          path = up.path + "[]";
        } else if (!up.keys.empty()) {
          path = (up.path.empty() ? "" : up.path + ".") + up.keys.back();
        }
      }
      levels.push_back({c == '{', path, {}, c == '{'});
    } else if (c == '}' || c == ']') {
      if (levels.empty()) {
        ADD_FAILURE() << "a bracket closes nothing at byte " << i;
        break;
      }
      if (levels.back().object) found[levels.back().path].insert(levels.back().keys);
      levels.pop_back();
    } else if (c == ',' && !levels.empty() && levels.back().object) {
      levels.back().expect_key = true;
    }
  }
  EXPECT_TRUE(levels.empty()) << "the manifest ends inside an object or array";
  return found;
}

// A row of a README field table: the names in backticks of its first column
// (the fields) and of its second (what they hold, nested keys among them).
struct ROW {
  KEYS fields, named;
};

KEYS backticked(const std::string& text) {
  static const std::regex name("`([^`]+)`");
  KEYS names;
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

// The first "| field | what it holds |" table after the line `heading`.
std::vector<ROW> field_table(const std::string& readme, const std::string& heading) {
  std::vector<ROW> rows;
  const size_t at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) {
    ADD_FAILURE() << "README.md has no heading " << heading;
    return rows;
  }
  const size_t table = readme.find("\n| field | what it holds |\n|---|---|\n", at);
  if (table == std::string::npos || table > readme.find("\n## ", at + 1)) {
    ADD_FAILURE() << "no field table under " << heading;
    return rows;
  }
  std::istringstream lines(readme.substr(table + 1));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
    const size_t split = line.find(" | ");
    EXPECT_NE(split, std::string::npos) << line;
    if (split == std::string::npos) continue;
    rows.push_back({backticked(line.substr(0, split)), backticked(line.substr(split))});
  }
  return rows;
}

// Empty when `keys` appear among `names` in their order (each after the one
// before it); else what is wrong with the first that does not.
std::string out_of_order(const KEYS& keys, const KEYS& names) {
  auto from = names.begin();
  for (size_t k = 0; k < keys.size(); ++k) {
    const auto at = std::find(from, names.end(), keys[k]);
    if (at != names.end()) {
      from = at + 1;
      continue;
    }
    if (std::find(names.begin(), names.end(), keys[k]) == names.end())
      return "`" + keys[k] + "` is not described";
    return "`" + keys[k] + "` is written after `" + keys[k - 1] + "` but described before it";
  }
  return "";
}

struct CASE {
  const char* what;
  std::vector<std::string> args;
};

// Runs each case in `scratch` and checks its manifest against the table
// under `heading`: the outer keys in the order of the first column, the keys
// of each object under a field in the order its row names them; and every
// field of the table written by some case.
void expect_table_matches_runs(const std::string& scratch, const std::string& heading,
                               const std::vector<CASE>& cases) {
  const std::vector<ROW> rows =
      field_table(read_text(tavex_test::source_path("README.md")), heading);
  ASSERT_FALSE(rows.empty());
  KEYS fields;
  std::map<std::string, const ROW*> row_of;
  for (const ROW& row : rows) {
    EXPECT_FALSE(row.fields.empty()) << "a row without a field";
    for (const std::string& f : row.fields) {
      EXPECT_TRUE(row_of.emplace(f, &row).second) << "`" << f << "` listed twice";
      fields.push_back(f);
    }
  }
  std::set<std::string> written;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = scratch + "/out";
    fs::remove_all(out);
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RUN r = run_tavex(scratch, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto objects = object_keys(read_text(out + "/manifest.json"));
    ASSERT_EQ(objects.count(""), 1u);
    ASSERT_EQ(objects.at("").size(), 1u);
    const KEYS& top = *objects.at("").begin();
    written.insert(top.begin(), top.end());
    EXPECT_EQ(out_of_order(top, fields), "") << "the outer object";
    for (const auto& [path, sequences] : objects) {
      if (path.empty()) continue;
      const std::string field = path.substr(0, path.find_first_of(".["));
      const auto row = row_of.find(field);
      if (row == row_of.end()) continue;  // an undescribed field fails above
      for (const KEYS& keys : sequences)
        EXPECT_EQ(out_of_order(keys, row->second->named), "") << "an object at " << path;
    }
  }
  for (const std::string& f : fields)
    EXPECT_EQ(written.count(f), 1u) << "`" << f << "` is described but no run wrote it";
}

// A --data tree of the sample: every sector's CRAM image, and one HIP block
// of the message kind with register data and a programming-sequence message.
std::string sample_data_with_message(const std::string& scratch) {
  const std::string data = scratch + "/data";
  for (const auto& [sector, bytes] : sample_cram_bytes(kSampleDir))
    write_bytes(data + "/" + sector + "/CRAM.bin", std::vector<BYTE>(bytes, 0));
  write_bytes(data + "/AIB_ARRAYX1Y0/AVMM2.bin", test_bytes(0x1000, 3));
  write_text(data + "/AIB_ARRAYX1Y0/AVMM2.pbtxt",
             "block {\n  block_name: \"HTWR05\"\n  block_sections {\n"
             "    section_type: \"AVMM\"\n"
             "    block_address_section { start_address: 16 data_length: 8 "
             "programming_sequence: 0 }\n  }\n}\n");
  return data;
}

TEST(HostManifest, SectorRoadWritesTheFieldsOfItsReadmeTableInOrder) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string settings = scratch + "/settings.ini";
  write_text(settings, "tavex_usr_cram_wr_dly = 20480\n");
  const std::string pr = scratch + "/pr.txt";
  write_text(pr, "SECTOR_ARRAYX0Y1 CRAM 1 2 1\nSECTOR_ARRAYX0Y0 ERAM 4 7\n");
  expect_table_matches_runs(
      scratch, "### `manifest.json`",
      {{"synthetic data", {}},
       {"a settings file, no dumps, no golden images, register scan in counter mode",
        {"--settings", settings, "--no-dumps", "--no-golden", "--regscan-counter"}},
       {"a sparse partial reconfiguration", {"--pr", pr, "--pr-mode", "sparse"}},
       {"2D prediction with target prediction, IO firmware",
        {"--2d", "--2d-target", "--fw-type", "2"}},
       {"--data with a HIP block's message", {"--data", sample_data_with_message(scratch)}}});
}

TEST(HostManifest, OlderRoadWritesTheFieldsOfItsReadmeTableInOrder) {
  const std::string scratch = tavex_test::scratch_dir();
  const std::string settings = scratch + "/settings.ini";
  write_text(settings, "# nothing the older flows read\n");
  const std::string ddb = tavex_test::source_path("data/ddb");
  expect_table_matches_runs(
      scratch, "## Older devices",
      {{"JX with a trace list, column EDCRC and a settings file",
        {"--device", ddb + "/jx_fake/jx_fake", "--trace",
         tavex_test::source_path("data/jx_trace.txt"), "--column-edcrc", "--settings", settings}},
       {"KQ without its phantom rows",
        {"--device", ddb + "/kq_fake/kq_fake", "--skip-eram-frames"}},
       {"legacy without dumps", {"--device", ddb + "/legacy_fake/legacy_fake", "--no-dumps"}}});
}

}  // namespace
