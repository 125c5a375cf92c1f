// Device data of the older devices (the JX, KQ and legacy samples) that
// breaks what their managers need: the tavex program refuses each file as
// bad input (exit status 1) naming the file and the item, or builds when the
// data stay valid; it never ends in an internal error or a signal. A table
// pins the messages of chosen faults; a sweep breaks one item of one file at
// a time, over every file of every older sample.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_ddb_support.h"

namespace fs = std::filesystem;
using namespace ddb_test;

namespace {

TAVEX_TABLE_TEST(HostDdbOlderRefused, OlderDeviceDataTheManagersCannotUseIsRefusedNamingFileAndItem,
                 3) {
  const CASE cases[] = {
      // The ERAM block.
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_BS_FRAME_TO_SOF_FRAME_MAP", "[11, 10,", "[10, 11,",
       "ERAM ERAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 0 maps to row 10, which "
       "ERAM_SOF_FRAME_TO_BS_FRAME_MAP maps to 1"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_BS_FRAME_TO_SOF_FRAME_MAP", "[11, 10,", "[99, 10,",
       "ERAM ERAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 0 maps to 99, not a row of the image"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_BS_FRAME_TO_SOF_FRAME_MAP",
       "width: 11\n    values: [11, 10, 9, 8, 7, 6, 4, 3, 2, 1, 0]",
       "width: 10\n    values: [11, 10, 9, 8, 7, 6, 4, 3, 2, 1]",
       "ERAM ERAM_BS_FRAME_TO_SOF_FRAME_MAP: rows of 10 values, 11 needed"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_SOF_FRAME_TO_BS_FRAME_MAP", "[10, 9,", "[9, 10,",
       "ERAM ERAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 9 maps to row 1, which "
       "ERAM_SOF_FRAME_TO_BS_FRAME_MAP maps to 10"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_ROW_COUNT", "[12]", "[0]",
       "ERAM ERAM_ROW_COUNT: value 0 is 0, not a number from 1 to 4294967295"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_ROW_COUNT", "[12]", "[4000000000]",
       "ERAM ERAM_COL_COUNT: the image of 4000000000 rows of 80 columns does not fit in 32 bits"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_COL_COUNT", "[80]", "[0]",
       "ERAM ERAM_COL_COUNT: value 0 is 0, not a number from 1 to 4294967295"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_COL_COUNT", "[80]", "[41]",
       "ERAM ERAM_COL_COUNT: 41, not a multiple of 40"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_REVERSE_SOF_FRAME_ORDER", "", "",
       "ERAM ERAM_REVERSE_SOF_FRAME_ORDER: missing (the block's manager reads it)"},
      {&kJx, "jx_fake.ddb", "ERAM", "ERAM_SPARE_ROWS", "[5, 5]", "[0, 11]",
       "ERAM ERAM_SPARE_ROWS: 12 spare rows leave none of the 12 rows to send"},
      // Data-register regions.
      {&kJx, "jx_fake.ddb", "CRAM", "DRAS", "[6, 5]", "[5, 6]",
       "CRAM DRA_BIT_INFO: rows of 192 values, 160 needed (DRAS value 0 in words of 32 bits)"},
      {&kJx, "jx_fake.ddb", "CRAM", "DRAS", "[6, 5]", "[6, 16384]",
       "CRAM DRAS: region 1 is 16384 words, not a number from 1 to 16383"},
      {&kJx, "jx_fake.ddb", "CRAM", "DRAS", "", "", "CRAM DRAS: missing, but DRAS_ORDER is there"},
      {&kJx, "jx_fake.ddb", "CRAM", "DRAS_ORDER", "[1, 0]", "[1, 1]",
       "CRAM DRAS_ORDER: value 1 is 1, given twice"},
      {&kJx, "jx_fake.ddb", "CRAM", "DRAS_ORDER", "[1, 0]", "[1]",
       "CRAM DRAS_ORDER: has 1 values, but DRAS has 2"},
      {&kKq, "kq_fake.ddb", "CRAM", "DRAS", "[8, 16]", "[8, 12]",
       "CRAM DRAS: value 1 is 12 lanes, not 4, 8, 16 or 32"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "DRAS", "[0, 1, 2,", "[13, 1, 2,",
       "CRAM DRAS: value 0 is 13, more than CRAM_PARALLEL_FRAME_SIZE 12"},
      // The IOCSR segments.
      {&kJx, "jx_fake.ddb", "IOCSR", "IOCSR_CFF_SEQ", "[1, 0, 3,", "[1, 1, 3,",
       "IOCSR IOCSR_CFF_SEQ: value 1 is 1, given twice"},
      {&kJx, "jx_fake.ddb", "IOCSR", "MCU_CFF_SEQ", "[31, 30,", "[32, 30,",
       "IOCSR MCU_CFF_SEQ: value 0 is 32, not below 32"},
      {&kLegacy, "legacy_fake.ddb", "IOCSR", "IOCSR_CFF", "[40, 45, 50, 55, ", "[40, 45, 50, ",
       "IOCSR IOCSR_CFF: has 15 segments, not a multiple of 8 dividing the 32-bit word"},
      {&kJx, "jx_fake.ddb", "IOCSR", "IOCSR_CFF", "[24, 37,", "[4000000000, 37,",
       "IOCSR IOCSR_CFF: segments that need more than 2^32 bytes of frames"},
      // EDCRC and LUTRAM maps.
      {&kJx, "jx_fake.ddb", "CRAM", "EDCRC_TO_SOF_MAP", "", "",
       "CRAM EDCRC_TO_SOF_MAP: missing (the JX flow reads it)"},
      {&kJx, "jx_fake.ddb", "CRAM", "SOF_TO_EDCRC_MAP", "width: 320", "width: 160",
       "CRAM SOF_TO_EDCRC_MAP: rows of 160 values, 320 needed"},
      {&kJx, "jx_fake.ddb", "CRAM", "LUTRAM_REMAP_ADDRLINES", "[1, 6,", "[52, 6,",
       "CRAM LUTRAM_REMAP_ADDRLINES: value 0 is 52, not an address line of the row"},
      {&kJx, "jx_fake.ddb", "CRAM", "LUTRAM_DATALINES", "[16, 48, 96, 200]", "[16, 48, 96, 304]",
       "CRAM LUTRAM_DATALINES: line 3 starts at bit 304, so its 16 bits and flag do not fit the "
       "320-bit frame"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "LUTRAM_INFO", "", "",
       "CRAM LUTRAM_INFO: missing (the legacy flow reads it)"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "LUTRAM_ROW_SIZE", "[64]", "[65]",
       "CRAM LUTRAM_ROW_SIZE: is 65, but the blocks and gaps of a row add up to 64"},
      // S4 and phantom maps.
      {&kLegacy, "legacy_fake.ddb", "CRAM", "S4_RBF_TO_SOF_MAP", "", "",
       "CRAM S4_RBF_TO_SOF_MAP: missing, but S4_SOF_TO_RBF_MAP is there"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "S4_SOF_TO_RBF_MAP", "[0, 1, 2, 3, 4, 5, 6, 7, 0,",
       "[0, 1, 2, 3, 4, 5, 6, 7, 3000,",
       "CRAM S4_SOF_TO_RBF_MAP: value 8 is 3000, past the S4 frame's 768 bits"},
      {&kKq, "kq_fake.ddb", "CRAM", "PHANTOMLESS_MAP", "", "",
       "CRAM PHANTOMLESS_MAP: missing (the KQ flow reads it)"},
      {&kKq, "kq_fake.ddb", "CRAM", "PHANTOMLESS_MAP", "hex: \"000000809D", "hex: \"000000809E",
       "CRAM PHANTOMLESS_MAP: row 0 gives 158 data bits, but its bit map has 157"},
      {&kKq, "kq_fake.ddb", "CRAM", "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", "[9, 38,", "[38, 9,",
       "CRAM CRAM_BS_FRAME_TO_SOF_FRAME_MAP: frame 9 maps to image frame 0, which "
       "CRAM_SOF_FRAME_TO_BS_FRAME_MAP maps to 38"},
      // The legacy EDCRC slices and LUTRAM clearing.
      {&kLegacy, "legacy_fake.ddb", "CRAM", "CRAM_PARALLEL_FRAME_SIZE", "[12]", "[13]",
       "CRAM CRAM_PARALLEL_FRAME_SIZE: the EDCRC slices end at bit 393, not at the frame's 361 "
       "bits"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "CRAM_PARALLEL_FRAME_SIZE", "[12]", "[]",
       "CRAM CRAM_PARALLEL_FRAME_SIZE: has 0 values, 1 needed"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "CRAM_RBF_PADDING", "", "",
       "CRAM CRAM_RBF_PADDING: missing (the IOCSR frames take the CRAM frame's size, as "
       "$DIR/cinder_family_npcf.ddb gives them no core words)"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "RSCNT26_BIT_COL_OFFSET", "[1]", "[4000000000]",
       "CRAM RSCNT26_BIT_COL_OFFSET: column 30 plus 4000000000 is past the 40 frames"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "RSCNT26_BIT_ROW_OFFSET", "[4]", "[400]",
       "CRAM RSCNT26_BIT_ROW_OFFSET: row 0 plus 400 is past the frame's 361 bits"},
      {&kLegacy, "legacy_fake.ddb", "CRAM", "RSCNT26_BIT_ROW_OFFSET", "", "",
       "CRAM RSCNT26_BIT_ROW_OFFSET: missing (the block's manager reads it)"},
  };
  // As expect_refused, with $DIR standing for the scratch copy's directory.
  for (const CASE& c : part_of(cases)) {
    SCOPED_TRACE(std::string(c.file) + " " + c.block + " " + c.type + " " + c.to);
    std::string scratch, path;
    const RUN r = run_edited(c, scratch, path);
    std::string expected = c.expected;
    if (const size_t at = expected.find("$DIR"); at != std::string::npos)
      expected.replace(at, 4, fs::path(path).parent_path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavex: error: " + path + ": " + expected + "\n");
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// What an older device's family file gives its managers: a fault there is
// refused naming the family file (or, where it shows in the device file's
// items, naming the family file in the reason).
TEST(HostDdbOlder, FamilyFileFaultsAreRefusedNamingTheFamilyFile) {
  struct FAMILY_CASE {
    const SAMPLE* sample;
    const char* from;  // replaced once in the family file's text
    const char* to;
    const char* expected;  // after "tavex: error: "; $FAMILY and $DEVICE stand for the paths
  };
  const FAMILY_CASE cases[] = {
      {&kJx, "data_width: 32", "data_width: 16",
       "$FAMILY: data_width: 16, not 8 or 32 (the width of a CRAM frame's words)"},
      {&kJx, "      value: 0xA5C30004\n",
       "      value: 0xA5C30004\n    }\n    constant {\n      word: 4\n      value: 1\n",
       "$FAMILY: block CB_HEADER1: a constant at word 4, past its 4 words"},
      {&kKq, "    length_words: 8\n", "    length_words: 3\n",
       "$FAMILY: block OPTION_BITS value OPTION_BITS: option USERCODE lies past the block's 3 "
       "words"},
      {&kJx, "      type: \"CONFIG_DONE\"\n      opcode: 69\n",
       "      type: \"CRAM_SIZE\"\n      opcode: 69\n",
       "$FAMILY: block CRAM: no CONFIG_DONE instruction (its frames end with it)"},
      {&kJx, "        type: \"USR_READ_7\"", "        type: \"USR_READ_8\"",
       "$FAMILY: block OPTION_BITS: no option USR_READ_7 (the CRAM block's JX frames read it)"},
      {&kLegacy,
       "      header_words: 1\n      trailer_words: 1\n    }\n    instruction {\n      type: "
       "\"FIRST_FRAME\"",
       "      trailer_words: 1\n    }\n    instruction {\n      type: \"FIRST_FRAME\"",
       "$FAMILY: block CRAM: header_words 0 (the frames' CRC covers header word 0)"},
      {&kKq,
       "    frame {\n      frame_type: \"KQ_CRAM\"\n      header_words: 1\n      trailer_words: "
       "1\n    }\n",
       "", "$FAMILY: CNOC_HEADER: missing (the frames of the array elements carry it)"},
      {&kLegacy, "      header_words: 2\n      trailer_words: 1\n      frame_mode: 64\n",
       "      header_words: 2\n      trailer_words: 1\n      core_words: 0\n      frame_mode: 64\n",
       ""},  // the core words the sample leaves out: still taken from the CRAM frame
  };
  for (const FAMILY_CASE& c : cases) {
    SCOPED_TRACE(std::string(c.sample->family) + ": " + c.to);
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = scratch + "/" + c.sample->dir;
    fs::copy(tavex_test::source_path(std::string("data/ddb/") + c.sample->dir), dir);
    const std::string family = dir + "/" + c.sample->family + ".ddb";
    std::string text = tavex_test::read_text(family);
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    std::ofstream(family, std::ios::binary | std::ios::trunc) << text;
    const RUN r = run_tavex(scratch, {"--family", dir + "/" + c.sample->family, "--device",
                                      dir + "/" + c.sample->device, "--out", scratch + "/out"});
    if (*c.expected == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    std::string expected = std::string("tavex: error: ") + c.expected + "\n";
    for (const auto& [token, path] : {std::pair<std::string, std::string>{"$FAMILY", family},
                                      {"$DEVICE", dir + "/" + c.sample->device + ".ddb"}}) {
      for (size_t k; (k = expected.find(token)) != std::string::npos;)
        expected.replace(k, token.size(), path);
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// ---------------------------------------------------------------------------
// The sweep. A file's text form is walked line by line: every item (a
// "name {" line to its closing brace) is dropped and repeated right after
// itself, and every field of it is broken in the ways the managers could
// trip on.

struct EDIT {
  std::string what;  // for the trace
  std::string text;  // the whole file, edited
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

size_t indent_of(const std::string& line) { return line.find_first_not_of(' '); }

bool opens(const std::string& line) { return line.size() >= 2 && line.back() == '{'; }

// The line of the brace that closes the item opened at `at`.
size_t close_of(const std::vector<std::string>& lines, size_t at) {
  const std::string end = std::string(indent_of(lines[at]), ' ') + "}";
  for (size_t i = at + 1; i < lines.size(); ++i)
    if (lines[i] == end) return i;
  return lines.size() - 1;
}

// "key: value" of a field line; false for other lines.
bool field_of(const std::string& line, std::string& key, std::string& value) {
  const size_t start = indent_of(line);
  const size_t colon = line.find(": ", start);
  if (start == std::string::npos || colon == std::string::npos || opens(line)) return false;
  key = line.substr(start, colon - start);
  value = line.substr(colon + 2);
  return true;
}

// The numbers of a "[a, b, ...]" list.
std::vector<std::string> list_of(const std::string& value) {
  std::vector<std::string> items;
  std::string inner = value.substr(1, value.size() - 2);
  std::istringstream in(inner);
  for (std::string item; std::getline(in, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::string list_text(const std::vector<std::string>& items) {
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
  return text + "]";
}

uint64_t number_of(const std::string& s) { return std::stoull(s, nullptr, 0); }

bool is_number(const std::string& s) {
  static const std::regex number("-?(0x[0-9A-Fa-f]+|[0-9]+)");
  return std::regex_match(s, number);
}

// The identity of an item for the trace and for thinning out repeats: its
// path of item names, with the block and type it names.
std::string identity(const std::vector<std::string>& lines, size_t at) {
  std::string id = lines[at].substr(indent_of(lines[at]));
  id.resize(id.size() - 2);
  const std::string inner(indent_of(lines[at]) + 2, ' ');
  for (size_t i = at + 1; i < lines.size() && !opens(lines[i]); ++i) {
    for (const char* key : {"block: ", "type: "}) {
      if (lines[i].compare(0, inner.size() + std::string(key).size(), inner + key) == 0)
        id += " " + lines[i].substr(inner.size() + std::string(key).size());
    }
  }
  return id;
}

// The values edits of a list field: zeroed, a value made huge, cut short,
// two entries swapped and one out of range. `width` is the row width of an
// argument's values (0: a single list).
void list_edits(const std::vector<std::string>& items, uint64_t width,
                std::vector<std::pair<std::string, std::vector<std::string>>>& out) {
  if (items.empty()) return;
  const std::string huge = "4000000000";
  std::vector<std::string> v(items.size(), "0");
  out.push_back({"zeroed", v});
  v = items;
  v.front() = huge;
  out.push_back({"first value huge", v});
  if (items.size() > 1) {
    v = items;
    v.back() = huge;
    out.push_back({"last value huge", v});
  }
  if (width == 0) {
    v = items;
    v.pop_back();
    out.push_back({"last value dropped", v});
  }
  for (size_t i = 1; i < items.size(); ++i) {
    if (number_of(items[i]) == number_of(items[0])) continue;
    v = items;
    std::swap(v[0], v[i]);
    out.push_back({"entries 0 and " + std::to_string(i) + " swapped", v});
    break;
  }
  uint64_t top = 0;
  for (const std::string& s : items)
    if (number_of(s) < 0xFFFFFF00u) top = std::max(top, number_of(s));
  v = items;
  v[items.size() / 2] = std::to_string(top + 1);
  out.push_back({"middle entry past the largest", v});
}

// Every edit of one file.
std::vector<EDIT> edits_of(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<EDIT> edits;
  // Repeated items of one kind (the S4 lists' bits) are broken at their first
  // two and their last place.
  std::map<std::string, std::vector<size_t>> places;
  std::vector<std::string> ids(lines.size());
  std::vector<std::string> stack;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] == '#') continue;
    if (opens(lines[i])) {
      stack.push_back(identity(lines, i));
    } else if (lines[i].find_first_not_of(' ') != std::string::npos &&
               lines[i].substr(indent_of(lines[i])) == "}") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    std::string id;
    for (const std::string& s : stack) id += "/" + s;
    std::string key, value;
    if (!opens(lines[i]) && field_of(lines[i], key, value)) id += "/" + key;
    ids[i] = id;
    places[id].push_back(i);
  }
  auto chosen = [&](size_t i) {
    const std::vector<size_t>& p = places[ids[i]];
    return p.size() <= 3 || i == p[0] || i == p[1] || i == p.back();
  };
  auto with_line = [&](size_t i, const std::string& line) {
    std::vector<std::string> l = lines;
    l[i] = line;
    return join(l);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ids[i].empty() || !chosen(i)) continue;
    const std::string where = ids[i] + " (line " + std::to_string(i + 1) + ")";
    if (opens(lines[i])) {
      if (indent_of(lines[i]) == 0) continue;  // the file's own section
      std::vector<std::string> l = lines;
      l.erase(l.begin() + static_cast<long>(i),
              l.begin() + static_cast<long>(close_of(lines, i)) + 1);
      edits.push_back({where + ": dropped", join(l)});
      l = lines;
      l.insert(l.begin() + static_cast<long>(close_of(lines, i)) + 1,
               lines.begin() + static_cast<long>(i),
               lines.begin() + static_cast<long>(close_of(lines, i)) + 1);
      edits.push_back({where + ": repeated", join(l)});
      continue;
    }
    std::string key, value;
    if (!field_of(lines[i], key, value)) continue;
    const std::string head = lines[i].substr(0, lines[i].size() - value.size());
    if (value == "true") {
      edits.push_back({where + ": false", with_line(i, head + "false")});
    } else if (is_number(value)) {
      edits.push_back({where + ": 0", with_line(i, head + "0")});
      edits.push_back({where + ": 4000000000", with_line(i, head + "4000000000")});
      // A row's width: one value fewer in each row.
      if (key == "width" && number_of(value) > 1 && i + 1 < lines.size()) {
        std::string vkey, vvalue;
        if (field_of(lines[i + 1], vkey, vvalue) && vkey == "values") {
          const uint64_t w = number_of(value);
          const std::vector<std::string> items = list_of(vvalue);
          std::vector<std::string> cut;
          for (size_t k = 0; k < items.size(); ++k)
            if (k % w != w - 1) cut.push_back(items[k]);
          std::vector<std::string> l = lines;
          l[i] = head + std::to_string(w - 1);
          l[i + 1] = lines[i + 1].substr(0, lines[i + 1].size() - vvalue.size()) + list_text(cut);
          edits.push_back({where + ": rows cut to width " + std::to_string(w - 1), join(l)});
          if (items.size() > w) {
            l = lines;
            std::vector<std::string> rows(items.begin(), items.end() - static_cast<long>(w));
            l[i + 1] =
                lines[i + 1].substr(0, lines[i + 1].size() - vvalue.size()) + list_text(rows);
            edits.push_back({where + ": last row dropped", join(l)});
          }
        }
      }
    } else if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
      uint64_t width = 0;
      std::string wkey, wvalue;
      if (i > 0 && field_of(lines[i - 1], wkey, wvalue) && wkey == "width")
        width = number_of(wvalue);
      std::vector<std::pair<std::string, std::vector<std::string>>> lists;
      list_edits(list_of(value), width, lists);
      for (const auto& [what, items] : lists)
        edits.push_back({where + ": " + what, with_line(i, head + list_text(items))});
    } else if (key == "hex" && value.size() > 4) {
      const std::string bytes = value.substr(1, value.size() - 2);
      edits.push_back(
          {where + ": zeroed", with_line(i, head + "\"" + std::string(bytes.size(), '0') + "\"")});
      edits.push_back(
          {where + ": first byte FF", with_line(i, head + "\"FF" + bytes.substr(2) + "\"")});
      for (size_t k = 2; k + 1 < bytes.size(); k += 2) {
        if (bytes.compare(k, 2, bytes, 0, 2) == 0) continue;
        const std::string swapped =
            bytes.substr(k, 2) + bytes.substr(2, k - 2) + bytes.substr(0, 2) + bytes.substr(k + 2);
        edits.push_back({where + ": bytes 0 and " + std::to_string(k / 2) + " swapped",
                         with_line(i, head + "\"" + swapped + "\"")});
        break;
      }
    }
  }
  return edits;
}

// Each file is swept in parts of at most this many runs, so that each part
// takes seconds under the sanitizers, not minutes.
constexpr size_t kRunsPerPart = 6;

struct SWEEP {
  const SAMPLE* sample;
  const char* file;
  size_t first = 0, count = 0;
};
void PrintTo(const SWEEP& s, std::ostream* os) {
  *os << s.file << " edits " << s.first << " to " << s.first + s.count - 1;
}

class HostDdbOlderSweep : public ::testing::TestWithParam<SWEEP> {};

// Each edit ends in a build, or in a refusal naming the edited file (and,
// for a device file's item, the block and the item), never in an internal
// error.
TEST_P(HostDdbOlderSweep, EveryBrokenItemIsRefusedNamingTheFileOrBuilds) {
  const SWEEP& s = GetParam();
  const std::string original = tavex_test::read_text(
      tavex_test::source_path(std::string("data/ddb/") + s.sample->dir + "/" + s.file));
  ASSERT_FALSE(original.empty());
  const std::vector<EDIT> edits = edits_of(original);
  ASSERT_GE(edits.size(), s.first + s.count);
  const bool family = std::string(s.file).find("family") != std::string::npos;
  for (size_t k = s.first; k < s.first + s.count; ++k) {
    const EDIT& e = edits[k];
    const std::string scratch = tavex_test::scratch_dir();
    const std::string dir = scratch + "/" + s.sample->dir;
    fs::copy(tavex_test::source_path(std::string("data/ddb/") + s.sample->dir), dir);
    const std::string path = dir + "/" + s.file;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << e.text;
    const RUN r = run_tavex(scratch, {"--family", dir + "/" + s.sample->family, "--device",
                                      dir + "/" + s.sample->device, "--out", scratch + "/out"});
    // A device's parameter, argument or option bit given twice is refused.
    static const std::regex twice("/device/(parameter|argument|option_bit) [^/]*: repeated");
    if (std::regex_match(e.what, twice)) {
      EXPECT_EQ(r.status, 1) << e.what;
      EXPECT_NE(r.err.find(": given twice ("), std::string::npos) << e.what << ": " << r.err;
    }
    if (r.status == 0) continue;
    // A broken family file may show as what it breaks in the device file,
    // but is named.
    const std::string head = "tavex: error: " + path + ":";
    bool named = r.status == 1 && std::count(r.err.begin(), r.err.end(), '\n') == 1 &&
                 (r.err.compare(0, head.size(), head) == 0 ||
                  (family && r.err.find(path) != std::string::npos));
    // A device file's item is named by its block and type; the loader names
    // a line of the file.
    if (named && !family && r.err.compare(0, head.size() + 1, head + " ") == 0) {
      static const std::regex item("[A-Z][A-Z0-9_]* [A-Za-z][A-Za-z0-9_]*[: ].*\n");
      named = std::regex_match(r.err.substr(head.size() + 1), item);
    }
    if (!named) ADD_FAILURE() << s.file << " " << e.what << ": exit " << r.status << ": " << r.err;
  }
}

std::vector<SWEEP> sweeps() {
  static const std::string files[][2] = {{"ashen_family_npcf.ddb", "jx_fake.ddb"},
                                         {"bramble_family_npcf.ddb", "kq_fake.ddb"},
                                         {"cinder_family_npcf.ddb", "legacy_fake.ddb"}};
  const SAMPLE* samples[] = {&kJx, &kKq, &kLegacy};
  std::vector<SWEEP> out;
  for (int k = 0; k < 3; ++k) {
    for (const std::string& f : files[k]) {
      const size_t n = edits_of(tavex_test::read_text(tavex_test::source_path(
                                    std::string("data/ddb/") + samples[k]->dir + "/" + f)))
                           .size();
      for (size_t first = 0; first < n; first += kRunsPerPart)
        out.push_back({samples[k], f.c_str(), first, std::min(kRunsPerPart, n - first)});
    }
  }
  return out;
}

std::string sweep_name(const ::testing::TestParamInfo<SWEEP>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  return name + "_from_" + std::to_string(info.param.first);
}

INSTANTIATE_TEST_SUITE_P(Files, HostDdbOlderSweep, ::testing::ValuesIn(sweeps()), sweep_name);

}  // namespace
