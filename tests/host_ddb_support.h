// Helpers of the device-data refusal suites: a sample copied to scratch with
// one item of one file edited in its text form, and the tavex program run on
// it.
#pragma once
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace ddb_test {

namespace fs = std::filesystem;

struct RUN {
  int status = -1;
  std::string out, err;
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `program` run through the shell with `args`: its status, standard output
// and standard error (kept in `scratch`).
inline RUN run_program(const std::string& program, const std::string& scratch,
                       const std::vector<std::string>& args) {
  std::string cmd = quote(program);
  for (const std::string& a : args) cmd += " " + quote(a);
  const std::string out = scratch + "/run.out", err = scratch + "/run.err";
  const int rc = std::system((cmd + " >" + quote(out) + " 2>" + quote(err)).c_str());
  RUN r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = tavex_test::read_text(out);
  r.err = tavex_test::read_text(err);
  return r;
}

inline RUN run_tavex(const std::string& scratch, const std::vector<std::string>& args) {
  return run_program(TAVEX_CLI, scratch, args);
}

struct SAMPLE {
  const char* dir;
  const char* family;
  const char* device;
};
inline const SAMPLE kXr{"xr_fake", "xerith_family_npcf", "xr_fake"};
inline const SAMPLE kJx{"jx_fake", "ashen_family_npcf", "jx_fake"};
inline const SAMPLE kKq{"kq_fake", "bramble_family_npcf", "kq_fake"};
inline const SAMPLE kLegacy{"legacy_fake", "cinder_family_npcf", "legacy_fake"};

// One item of a device file, found by its block and type; `from` is replaced
// by `to` inside it, or the whole item is dropped when `from` is empty.
struct CASE {
  const SAMPLE* sample;
  const char* file;  // under the sample's directory
  const char* block;
  const char* type;
  const char* from;
  const char* to;
  const char* expected;  // the message after "<file>: "
};

inline std::string edited(std::string text, const CASE& c) {
  const std::string key = std::string("block: \"") + c.block + "\"\n    type: \"" + c.type + "\"\n";
  const size_t at = text.find(key);
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  const size_t start = text.rfind('\n', text.rfind(" {\n", at)) + 1;
  const size_t end = text.find("\n  }\n", at) + 5;
  std::string item = text.substr(start, end - start);
  if (*c.from == '\0') {
    item.clear();
  } else {
    const size_t pos = item.find(c.from);
    EXPECT_NE(pos, std::string::npos) << c.from;
    if (pos != std::string::npos) item.replace(pos, std::string(c.from).size(), c.to);
  }
  return text.replace(start, end - start, item);
}

// Runs the program on a scratch copy of the case's sample with its one item
// edited; `path` gets the edited file's path.
inline RUN run_edited(const CASE& c, std::string& scratch, std::string& path) {
  scratch = tavex_test::scratch_dir();
  const std::string dir = scratch + "/" + c.sample->dir;
  fs::copy(tavex_test::source_path(std::string("data/ddb/") + c.sample->dir), dir);
  path = dir + "/" + c.file;
  const std::string text = edited(tavex_test::read_text(path), c);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return run_tavex(scratch, {"--family", dir + "/" + c.sample->family, "--device",
                             dir + "/" + c.sample->device, "--out", scratch + "/out"});
}

// Each case is refused as bad input naming the edited file and the item, and
// nothing is written.
inline void expect_refused(const CASE* begin, const CASE* end) {
  for (const CASE* c = begin; c != end; ++c) {
    SCOPED_TRACE(std::string(c->file) + " " + c->block + " " + c->type + " " + c->to);
    std::string scratch, path;
    const RUN r = run_edited(*c, scratch, path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavex: error: " + path + ": " + c->expected + "\n");
    EXPECT_FALSE(fs::exists(scratch + "/out"));
  }
}

// ---------------------------------------------------------------------------
// Sweeps: every item of a text-form file broken one way at a time.
// ---------------------------------------------------------------------------

// One broken copy of a file: what was done, and the whole new text.
struct SWEEP_EDIT {
  std::string what;
  std::string text;
};

// The edits of a text-form device or family file: each item (a braced
// block inside the top one: a parameter, an argument, a datum, a block, an
// option...) dropped, repeated right after itself, and its children
// dropped; each number of it made 0 and 4000000000 (a switch flipped); each
// value list zeroed, its first value made 4000000000 and cut (its last
// value, or an argument's last row and the last column of its rows); a
// map's (an item named ..MAP..) first two values swapped and its first
// value set out of range (to its count).
inline std::vector<SWEEP_EDIT> sweep_edits(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  auto trim = [](const std::string& l) {
    const size_t a = l.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : l.substr(a);
  };
  struct ITEM {
    size_t start, end;
  };
  std::vector<ITEM> items;
  std::vector<size_t> open;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trim(lines[i]);
    if (!t.empty() && t.back() == '{') {
      open.push_back(i);
    } else if (t == "}" && !open.empty()) {
      const size_t start = open.back();
      open.pop_back();
      if (!open.empty()) items.push_back({start, i});
    }
  }
  std::sort(items.begin(), items.end(),
            [](const ITEM& a, const ITEM& b) { return a.start < b.start; });
  auto join = [](const std::vector<std::string>& ls) {
    std::string out;
    for (size_t i = 0; i < ls.size(); ++i) out += (i == 0 ? "" : "\n") + ls[i];
    return out;
  };
  auto split_values = [](const std::string& list) {
    std::vector<std::string> vs;
    std::string cur;
    for (char c : list) {
      if (c == ',') {
        vs.push_back(cur);
        cur.clear();
      } else if (c != ' ') {
        cur += c;
      }
    }
    if (!cur.empty()) vs.push_back(cur);
    return vs;
  };
  auto list_of = [](const std::vector<std::string>& vs) {
    std::string out;
    for (size_t i = 0; i < vs.size(); ++i) out += (i == 0 ? "" : ", ") + vs[i];
    return "[" + out + "]";
  };
  std::vector<SWEEP_EDIT> edits;
  for (const ITEM& item : items) {
    std::string label;
    for (size_t i = item.start; i < item.end && label.find("type") == std::string::npos; ++i) {
      const std::string t = trim(lines[i]);
      if (t.rfind("block: ", 0) == 0 || t.rfind("type: ", 0) == 0) label += t + " ";
    }
    label += "(line " + std::to_string(item.start + 1) + ")";
    auto add = [&](const std::vector<std::string>& ls, const std::string& what) {
      edits.push_back({label + " " + what, join(ls)});
    };
    std::vector<std::string> ls(lines.begin(), lines.begin() + item.start);
    ls.insert(ls.end(), lines.begin() + item.end + 1, lines.end());
    add(ls, "dropped");
    ls.assign(lines.begin(), lines.begin() + item.end + 1);
    ls.insert(ls.end(), lines.begin() + item.start, lines.begin() + item.end + 1);
    ls.insert(ls.end(), lines.begin() + item.end + 1, lines.end());
    add(ls, "repeated");
    // Its children and its own lines.
    std::vector<bool> inside(lines.size(), false);
    size_t children = 0;
    for (const ITEM& other : items) {
      if (other.start <= item.start || other.end >= item.end) continue;
      bool nested = false;
      for (const ITEM& o2 : items)
        nested = nested || (o2.start > item.start && o2.end < item.end && o2.start < other.start &&
                            o2.end > other.end);
      if (nested) continue;
      ++children;
      for (size_t i = other.start; i <= other.end; ++i) inside[i] = true;
    }
    if (children >= 2) {
      std::vector<std::string> kept;
      for (size_t i = 0; i < lines.size(); ++i)
        if (!inside[i]) kept.push_back(lines[i]);
      add(kept, "without its children");
    }
    size_t width_line = 0;
    uint64_t width = 0;
    for (size_t i = item.start + 1; i < item.end; ++i) {
      if (!inside[i] && trim(lines[i]).rfind("width: ", 0) == 0) {
        width_line = i;
        width = std::stoull(trim(lines[i]).substr(7));
      }
    }
    for (size_t i = item.start + 1; i < item.end; ++i) {
      if (inside[i]) continue;
      const std::string t = trim(lines[i]);
      const std::string indent = lines[i].substr(0, lines[i].size() - t.size());
      const size_t colon = t.find(": ");
      if (colon == std::string::npos) continue;
      const std::string key = t.substr(0, colon), value = t.substr(colon + 2);
      auto with = [&](size_t at, const std::string& line) {
        std::vector<std::string> copy = lines;
        copy[at] = line;
        return copy;
      };
      if (value == "true" || value == "false") {
        add(with(i, indent + key + ": " + (value == "true" ? "false" : "true")), key + " flipped");
      } else if (key != "width" && !value.empty() &&
                 std::isdigit(static_cast<unsigned char>(value[0]))) {
        if (value != "0") add(with(i, indent + key + ": 0"), key + " 0");
        add(with(i, indent + key + ": 4000000000"), key + " 4000000000");
      } else if (key == "values" && value.size() >= 2) {
        std::vector<std::string> vs = split_values(value.substr(1, value.size() - 2));
        auto set = [&](std::vector<std::string> v2, const std::string& what) {
          add(with(i, indent + "values: " + list_of(v2)), what);
        };
        if (std::any_of(vs.begin(), vs.end(), [](const std::string& v) { return v != "0"; }))
          set(std::vector<std::string>(vs.size(), "0"), "values 0");
        if (!vs.empty()) {
          std::vector<std::string> huge = vs;
          huge[0] = "4000000000";
          set(huge, "value 0 made 4000000000");
        }
        if (width == 0) {
          if (!vs.empty())
            set(std::vector<std::string>(vs.begin(), vs.end() - 1), "last value cut");
        } else {
          if (vs.size() >= 2 * width)
            set(std::vector<std::string>(vs.begin(), vs.end() - width), "last row cut");
          if (width >= 2) {
            std::vector<std::string> cut;
            for (size_t k = 0; k < vs.size(); ++k)
              if (k % width != width - 1) cut.push_back(vs[k]);
            std::vector<std::string> copy = with(i, indent + "values: " + list_of(cut));
            const std::string wl = lines[width_line];
            copy[width_line] =
                wl.substr(0, wl.size() - trim(wl).size()) + "width: " + std::to_string(width - 1);
            add(copy, "last column cut");
          }
        }
        if (label.find("MAP") != std::string::npos) {
          if (vs.size() >= 2 && vs[0] != vs[1]) {
            std::vector<std::string> swapped = vs;
            std::swap(swapped[0], swapped[1]);
            set(swapped, "values 0 and 1 swapped");
          }
          if (!vs.empty()) {
            std::vector<std::string> out = vs;
            out[0] = std::to_string(vs.size());
            set(out, "value 0 out of range");
          }
        }
      }
    }
  }
  return edits;
}

// Runs the program on a scratch copy of `sample` whose file `file` holds
// `text`; `path` gets that file's path and `dir` the copy's directory.
inline RUN run_with_text(const SAMPLE& sample, const std::string& file, const std::string& text,
                         const std::vector<std::string>& options, std::string& scratch,
                         std::string& dir, std::string& path) {
  scratch = tavex_test::scratch_dir();
  dir = scratch + "/" + sample.dir;
  fs::copy(tavex_test::source_path(std::string("data/ddb/") + sample.dir), dir);
  path = dir + "/" + file;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::vector<std::string> args = {"--family", dir + "/" + sample.family,
                                   "--device", dir + "/" + sample.device,
                                   "--out",    scratch + "/out"};
  args.insert(args.end(), options.begin(), options.end());
  return run_tavex(scratch, args);
}

}  // namespace ddb_test
