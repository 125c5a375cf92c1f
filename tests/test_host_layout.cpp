// The host program's files are layered: main picks a road, each road is its
// own files, what both roads use lies in a file below them, and nothing
// below reaches back up. A component is a file stem (road_x.h, road_x.cpp
// and road_x.inc are one); component A uses B when a file of A includes B's
// header. The graph is read from the sources as they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The include that makes one component use another: the first one found.
struct USE {
  std::string file, header;
};

// Component -> the components it uses, each with an include that says so.
using GRAPH = std::map<std::string, std::map<std::string, USE>>;

std::string stem_of(const std::string& name) { return name.substr(0, name.find('.')); }

// The graph of the program's own files; the library's headers are left out.
GRAPH read_graph() {
  const std::string dir = tavex_test::source_path("tools/tavex");
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".h" || ext == ".cpp" || ext == ".inc") names.insert(e.path().filename().string());
  }
  GRAPH graph;
  for (const std::string& name : names) {
    const std::string from = stem_of(name);
    graph[from];
    std::istringstream in(tavex_test::read_text(dir + "/" + name));
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos || line[at] != '#') continue;
      at = line.find_first_not_of(" \t", at + 1);
      if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
      const size_t open = line.find('"', at);
      const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
      if (close == std::string::npos) continue;
      const std::string header = line.substr(open + 1, close - open - 1);
      if (names.count(header) == 0) continue;
      const std::string to = stem_of(header);
      if (to != from) graph[from].emplace(to, USE{name, header});
    }
  }
  return graph;
}

// A circle of components, as "a -> b -> a (a.cpp includes b.h; b.h includes
// a.h)"; empty when there is none.
std::string find_circle(const GRAPH& graph) {
  enum STATE { NEW, ON_PATH, DONE };
  std::map<std::string, STATE> state;
  std::vector<std::string> path;
  std::string circle;
  std::function<void(const std::string&)> visit = [&](const std::string& c) {
    state[c] = ON_PATH;
    path.push_back(c);
    for (const auto& [to, use] : graph.at(c)) {
      if (!circle.empty()) break;
      if (state[to] == ON_PATH) {
        std::string names, includes;
        for (auto it = std::find(path.begin(), path.end(), to); it != path.end(); ++it) {
          const std::string& next = it + 1 == path.end() ? to : *(it + 1);
          const USE& u = graph.at(*it).at(next);
          names += *it + " -> ";
          includes += (includes.empty() ? "" : "; ") + u.file + " includes " + u.header;
        }
        circle = names + to + " (" + includes + ")";
      } else if (state[to] == NEW) {
        visit(to);
      }
    }
    path.pop_back();
    state[c] = DONE;
  };
  for (const auto& [c, uses] : graph) {
    if (circle.empty() && state[c] == NEW) visit(c);
  }
  return circle;
}

// The components `from` uses, directly or through others, each with the
// chain that reaches it ("a -> b -> c").
std::map<std::string, std::string> reached_from(const GRAPH& graph, const std::string& from) {
  std::map<std::string, std::string> reached;
  std::vector<std::string> todo = {from};
  reached[from] = from;
  while (!todo.empty()) {
    const std::string c = todo.back();
    todo.pop_back();
    for (const auto& [to, use] : graph.at(c)) {
      if (reached.emplace(to, reached[c] + " -> " + to).second) todo.push_back(to);
    }
  }
  return reached;
}

bool in_road(const std::string& component, const std::string& road) {
  return component == road || component.rfind(road + "_", 0) == 0;
}

TEST(HostLayout, ProgramFilesIncludeEachOtherWithoutACircle) {
  const GRAPH graph = read_graph();
  ASSERT_TRUE(graph.count("main") != 0) << "no tools/tavex/main.cpp";
  EXPECT_EQ(find_circle(graph), "") << "the host program's files include each other in a circle";
}

// Each road is its files (road_sector*, road_older*): no file of one road, nor
// the shared file, reaches a file of the other; main alone takes both.
TEST(HostLayout, NeitherRoadNorTheSharedFileReachesARoadAboveIt) {
  const GRAPH graph = read_graph();
  struct CASE {
    const char* road;       // the components of this stem and of the stems it starts
    const char* not_reach;  // reach none of this road's
  };
  const CASE cases[] = {{"road_sector", "road_older"},
                        {"road_older", "road_sector"},
                        {"road_common", "road_sector"},
                        {"road_common", "road_older"}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.road) + " must not reach " + c.not_reach);
    ASSERT_TRUE(graph.count(c.road) != 0) << "no component " << c.road;
    ASSERT_TRUE(graph.count(c.not_reach) != 0) << "no component " << c.not_reach;
    for (const auto& [component, uses] : graph) {
      if (!in_road(component, c.road)) continue;
      for (const auto& [to, chain] : reached_from(graph, component)) {
        EXPECT_FALSE(in_road(to, c.not_reach)) << chain;
      }
    }
  }
}

}  // namespace
