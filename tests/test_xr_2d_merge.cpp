// The generator's 2D merge over the engines of several sectors: libraries,
// their image and offsets, and every flow (library matching, target, row and
// combined prediction, the ERAM sequence) checked by rebuilding each frame
// with the reference decoder.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_cfg.h"
#include "sample_device.h"
#include "two_d_fixture.h"

namespace {

using two_d_test::BLOCK_SPEC;
using two_d_test::FIXTURE;
using two_d_test::SECTOR;
using FRAMES = std::vector<std::vector<BYTE>>;
using BYTES = std::vector<BYTE>;

struct CFG_GUARD {
  ~CFG_GUARD() { cfg_clear(); }
};

// Designed cell contents. Every type's pattern is one content over a whole
// row (height x width bytes, frame after frame).
class DESIGN {
 public:
  DESIGN(DWORD height, unsigned seed) : m_height(height), m_rng(seed) {}

  BYTES random(DWORD width, DWORD percent_set = 100) {
    BYTES b(uint64_t{m_height} * width, 0);
    for (BYTE& v : b)
      if (m_rng() % 100 < percent_set) v = static_cast<BYTE>(m_rng() | 1);
    return b;
  }
  // A named content, the same wherever it is used.
  const BYTES& pattern(const std::string& name, DWORD width) {
    auto it = m_patterns.find(name);
    if (it == m_patterns.end()) it = m_patterns.emplace(name, random(width)).first;
    return it->second;
  }
  // The pattern with one byte changed.
  BYTES near(const std::string& name, DWORD width) {
    BYTES b = pattern(name, width);
    b[m_rng() % b.size()] ^= static_cast<BYTE>(1 + m_rng() % 255);
    return b;
  }
  // Frames 18 positions apart repeat each other from position 18 on.
  BYTES periodic(DWORD width) {
    BYTES b = random(width);
    for (DWORD h = 18; h < m_height; ++h)
      std::copy_n(b.begin() + (h - 18) * width, width, b.begin() + h * width);
    return b;
  }

 private:
  DWORD m_height;
  std::mt19937 m_rng;
  std::map<std::string, BYTES> m_patterns;
};

struct CELL_SPEC {
  DWORD type, width;
};

// Frames of `rows` rows whose cells get contents from `pick(row, cell)`.
FRAMES compose(const std::vector<CELL_SPEC>& cells, DWORD rows, DWORD height,
               const std::function<BYTES(DWORD row, DWORD cell)>& pick) {
  DWORD row_width = 0;
  for (const CELL_SPEC& c : cells) row_width += c.width;
  FRAMES frames(uint64_t{rows} * height, BYTES(row_width, 0));
  for (DWORD r = 0; r < rows; ++r) {
    DWORD o = 0;
    for (DWORD k = 0; k < cells.size(); ++k) {
      const BYTES content = pick(r, k);
      for (DWORD h = 0; h < height; ++h)
        std::copy_n(content.begin() + h * cells[k].width, cells[k].width,
                    frames[r * height + h].begin() + o);
      o += cells[k].width;
    }
  }
  return frames;
}

// Type 0 gets two libraries and near copies of both, type 1 one library,
// type 2 only zero cells, type 3 unique contents (two libraries by the
// smaller hashes), type 5 never a library; in YV mode some cells of types 0
// and 3 repeat every 18 frames.
BYTES pick_content(DESIGN& d, DWORD type, DWORD width, DWORD sector, DWORD row, DWORD cell,
                   bool yv) {
  const DWORD n = sector * 7 + row * 3 + cell;
  if (yv && n % 5 == 4 && (type == 0 || type == 3)) return d.periodic(width);
  switch (type) {
    case 0: {
      switch (n % 8) {
        case 0:
        case 1:
        case 5:
          return d.pattern("A", width);
        case 2:
        case 6:
          return d.pattern("B", width);
        case 3:
          return d.near("A", width);
        case 7:
          return d.near("B", width);
        default:
          return d.random(width, 40);
      }
    }
    case 1:
      return n % 3 == 0 ? d.random(width, 0) : d.pattern("C", width);
    case 2:
      return d.random(width, 0);
    case 3:
      return d.random(width, n % 2 == 0 ? 20 : 100);
    default:
      return d.random(width, 50);
  }
}

// Cells of the given types, with the plain widths or (`s4`) the S4 widths.
std::vector<CELL_SPEC> cells_of(const std::vector<DWORD>& types, bool s4) {
  const DWORD widths[] = {6, 6, 12, 12, 12, 12};
  const DWORD s4_widths[] = {8, 8, 16, 16, 24, 16};
  std::vector<CELL_SPEC> cells;
  for (DWORD t : types) cells.push_back({t, s4 ? s4_widths[t] : widths[t]});
  return cells;
}

// Codes over every row and cell of an engine, by IP type.
std::map<DWORD, std::map<DWORD, DWORD>> codes_by_type(const TAVEX_XR_2D_ENGINE& e) {
  std::map<DWORD, std::map<DWORD, DWORD>> out;
  for (DWORD r = 0; r < e.m_NumRows; ++r)
    for (DWORD k = 0; k < e.m_NumBlocks; ++k) ++out[e.m_ip_list[k] >> 16][e.cell_code(r, k)];
  return out;
}

// ---------------------------------------------------------------------------
// Every flow is lossless
// ---------------------------------------------------------------------------

struct FLOW {
  const char* name;
  BYTE advanced_s4;
  DWORD bits;  // xr_2d_compression
  bool combined;
  bool yv;
  bool s4 = false;  // S4 widths (advanced S4 mode 3)
};

void PrintTo(const FLOW& flow, std::ostream* os) { *os << flow.name; }

class TwoDMergeFlows : public ::testing::TestWithParam<FLOW> {};

TEST_P(TwoDMergeFlows, DecoderRebuildsEveryFrameFromWhatTheDeviceReceives) {
  const FLOW& flow = GetParam();
  CFG_GUARD cfg;
  if (!flow.combined) cfg_set_value("tavex_use_combined_2dpred_flow", "off");
  const bool target = flow.advanced_s4 != 0 && (flow.bits & TAVEX_2D_TARGET_PREDICTION_BIT) != 0;
  FIXTURE fx;
  fx.options().advanced_s4 = flow.advanced_s4;
  fx.options().xr_2d_compression = flow.bits;
  fx.options().yv_mode = flow.yv ? 1 : 0;
  if (flow.s4) fx.options().advanced_s4_mode = 3;

  // Sector blocks: outside YV the cells are "IP_INFO" types themselves; in
  // YV mode three "IP_INFO" types expand into the same eight cells.
  const std::vector<DWORD> types = {0, 1, 2, 3, 5, 3, 0, 1};
  BLOCK_SPEC spec;
  spec.rows = flow.yv ? 3 : 6;
  spec.height = flow.yv ? 32 : 4;
  if (flow.yv) {
    spec.ip_info = {7, 8, 9, 7};
    spec.s4_to_dc = {7, 0x10, 0, 2, 8, 0x32, 0, 2, 9, 0x35, 0, 2};
  } else {
    spec.ip_info = types;
  }
  const std::vector<CELL_SPEC> cells = cells_of(types, flow.s4);
  for (const CELL_SPEC& c : cells) spec.frame_bytes += c.width;
  DESIGN design(spec.height, 41);
  std::vector<SECTOR*> sectors;
  for (DWORD i = 0; i < 3; ++i) {
    spec.x = i;
    spec.y = 1;
    const FRAMES frames = compose(cells, spec.rows, spec.height, [&](DWORD r, DWORD k) {
      return pick_content(design, cells[k].type, cells[k].width, i, r, k, flow.yv);
    });
    sectors.push_back(&fx.add_sector(spec, frames));
    fx.attach(*sectors.back());
  }

  // An ERAM block: one library content, near copies of it, frames that
  // repeat the one before, and others.
  BLOCK_SPEC eram;
  eram.eram = true;
  eram.rows = 4;
  eram.height = 1;
  eram.ip_info = {16};
  DESIGN eram_design(1, 43);
  FRAMES eram_frames;
  for (DWORD r = 0; r < 8; ++r) {
    if (r % 4 == 0 || r == 5) {
      eram_frames.push_back(eram_design.pattern("L", 2560));
    } else if (r == 2) {
      eram_frames.push_back(eram_design.near("L", 2560));
    } else if (r == 7) {
      BYTES b = eram_frames.back();
      for (DWORD i = 0; i < 2560; i += 100) b[i] ^= 0x5A;
      eram_frames.push_back(b);
    } else {
      eram_frames.push_back(eram_design.random(2560, 30));
    }
  }
  SECTOR& eram_sector = fx.add_sector(eram, eram_frames);
  fx.attach(eram_sector, false);

  fx.merge();

  // Libraries: type 0 two, type 1 one, type 2 none, type 3 two, then ERAM.
  const TAVEX_XR_2D_ENGINE& first = *sectors[0]->engine();
  const two_d_ref::LIBRARIES libs = fx.libraries();
  DWORD b[4];
  for (DWORD t = 0; t < 4; ++t) b[t] = first.get_lib_size(t);
  EXPECT_EQ(libs.offset[0], 0u);
  EXPECT_EQ(libs.offset[1], 2 * b[0]);
  EXPECT_EQ(libs.offset[2], 2 * b[0] + b[1]);
  EXPECT_EQ(libs.offset[3], libs.offset[2]) << "type 2 has no library";
  EXPECT_EQ(libs.offset[4], libs.offset[3] + 2 * b[3]);
  EXPECT_EQ(fx.top().get_2d_libs_size(), libs.offset[4] + 2560);
  // Library 0 of type 0 is the most frequent content, at the library stride.
  const DWORD w0 = flow.s4 ? 8 : 6;
  const DWORD a0 = flow.advanced_s4 != 0 ? 8 : w0;
  const BYTES& A = design.pattern("A", w0);
  for (DWORD h = 0; h < spec.height; ++h) {
    EXPECT_TRUE(
        std::equal(A.begin() + w0 * h, A.begin() + w0 * (h + 1), libs.image.begin() + a0 * h))
        << "frame " << h;
  }
  const BYTES& L = eram_design.pattern("L", 2560);
  EXPECT_TRUE(std::equal(L.begin(), L.end(), libs.image.begin() + libs.offset[4]));

  // Codes: what each flow may produce, and what it must.
  std::map<DWORD, std::map<DWORD, DWORD>> all;
  for (SECTOR* s : sectors) {
    for (const auto& [type, codes] : codes_by_type(*s->engine()))
      for (const auto& [code, count] : codes) all[type][code] += count;
  }
  for (const auto& [type, codes] : all) {
    for (const auto& [code, count] : codes) {
      SCOPED_TRACE("type " + std::to_string(type) + " code " + std::to_string(code));
      (void)count;
      EXPECT_TRUE(target || code <= 3);
      EXPECT_TRUE(flow.yv || code < 8 || code > 9);
      EXPECT_TRUE(type != 1 || code != 11) << "type 1 has one library";
      EXPECT_TRUE((type != 2 && type != 5) || code <= 1) << "no library, no row prediction";
    }
  }
  EXPECT_GT(all[0][2], 0u);
  EXPECT_GT(all[0][3], 0u);
  EXPECT_GT(all[1][2], 0u);
  EXPECT_TRUE(!target || all[0][10] + all[3][10] > 0);
  // Separate target prediction codes every close enough cell against library
  // 0 first; over short rows that leaves none for library 1.
  EXPECT_TRUE(!target || !(flow.combined || flow.yv) || all[0][11] + all[3][11] > 0);
  EXPECT_TRUE(!target || !flow.yv || all[0][8] + all[0][9] + all[3][8] + all[3][9] > 0);
  const std::array<DWORD, 16> eram_codes = eram_sector.engine()->code_counts();
  EXPECT_GT(eram_codes[2], 0u);
  if (target) {
    EXPECT_GT(eram_codes[10], 0u);
    EXPECT_GT(eram_codes[8], 0u);
  } else {
    EXPECT_EQ(eram_codes[2] + eram_codes[1] + eram_codes[0], 8u);
  }

  // Without target prediction no frame byte changes.
  for (SECTOR* s : sectors) {
    for (DWORD f = 0; f < s->original.size() && !target; ++f)
      EXPECT_EQ(s->frame(f), s->original[f]) << "frame " << f;
  }

  const two_d_ref::MODE mode{flow.yv, flow.s4};
  for (SECTOR* s : sectors) EXPECT_EQ(fx.check_lossless(*s, mode), "");
  EXPECT_EQ(fx.check_lossless(eram_sector, mode), "");
}

INSTANTIATE_TEST_SUITE_P(Flows, TwoDMergeFlows,
                         ::testing::Values(FLOW{"MatchingOnly", 0, 9, true, false},
                                           FLOW{"TargetBitWithoutAdvancedS4", 0, 9, true, false},
                                           FLOW{"AdvancedS4WithoutTargetBit", 1, 3, true, false},
                                           FLOW{"TargetCombined", 1, 11, true, false},
                                           FLOW{"TargetSeparate", 1, 11, false, false},
                                           FLOW{"YvMatchingOnly", 0, 3, true, true},
                                           FLOW{"YvTargetCombined", 1, 11, true, true},
                                           FLOW{"YvTargetSeparate", 1, 11, false, true},
                                           FLOW{"S4TargetCombined", 1, 11, true, false, true},
                                           FLOW{"YvS4TargetCombined", 1, 11, true, true, true},
                                           FLOW{"YvS4TargetSeparate", 1, 11, false, true, true}),
                         [](const ::testing::TestParamInfo<FLOW>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The image and the merge's own rules
// ---------------------------------------------------------------------------

TEST(TwoDMerge, WithoutEnginesNothingHappens) {
  FIXTURE fx;
  fx.options().xr_2d_compression = 1;
  fx.merge();
  EXPECT_EQ(fx.top().get_2d_libs_size(), 0u);
  for (DWORD t = 0; t < 5; ++t) EXPECT_EQ(fx.top().get_ip_offset(t), 0u);
  fx.merge();  // still nothing to merge
}

TEST(TwoDMerge, AnEramOnlyMergeHasNoCramLibraries) {
  FIXTURE fx;
  fx.options().xr_2d_compression = 2;
  BLOCK_SPEC eram;
  eram.eram = true;
  eram.height = 1;
  eram.ip_info = {16};
  DESIGN design(1, 3);
  FRAMES frames(8, design.pattern("L", 2560));
  SECTOR& s = fx.add_sector(eram, frames);
  fx.attach(s, false);
  fx.merge();
  for (DWORD t = 0; t < 5; ++t) EXPECT_EQ(fx.top().get_ip_offset(t), 0u);
  EXPECT_EQ(fx.top().get_2d_libs_size(), 2560u);
  EXPECT_EQ(s.engine()->code_counts()[2], 8u);
  EXPECT_EQ(fx.check_lossless(s, {}), "");
}

// Sector ERAM frames differ in size (with headers the last column block of
// a row group ends in zero bytes); the merge reads every frame in place and
// sends only its cell.
TEST(TwoDMerge, EramFramesOfOtherSizesMergeLossless) {
  FIXTURE fx;
  fx.options().xr_2d_compression = TAVEX_ERAM_2D_COMP_CHECK_BIT | TAVEX_2D_TARGET_PREDICTION_BIT;
  fx.options().advanced_s4 = 1;
  BLOCK_SPEC eram;
  eram.eram = true;
  eram.height = 1;
  eram.ip_info = {16};
  DESIGN design(1, 11);
  FRAMES frames;
  for (DWORD r = 0; r < 8; ++r) {
    BYTES f = r % 3 == 0 ? design.pattern("L", 2560) : design.near("L", 2560);
    if (r % 2 == 1) f.resize(2560 + 80, 0);  // zeros after the cell need not be sent
    frames.push_back(f);
  }
  SECTOR& s = fx.add_sector(eram, frames);
  fx.attach(s, false);
  fx.merge();
  const std::array<DWORD, 16> codes = s.engine()->code_counts();
  EXPECT_EQ(codes[2], 3u);
  EXPECT_EQ(codes[10], 5u);
  for (DWORD f = 0; f < 8; ++f) EXPECT_EQ(s.payload(f).size(), f % 3 == 0 ? 0u : 2560u);
  EXPECT_EQ(fx.check_lossless(s, {}), "");
}

TEST(TwoDMerge, RepeatedMergeFramesAndGeometryAreInternalErrors) {
  // A second merge over the same engines without clear_2d_data.
  {
    FIXTURE fx;
    fx.options().xr_2d_compression = 1;
    DESIGN design(1, 5);  // one frame's cells
    SECTOR& s = fx.add_sector(BLOCK_SPEC{}, FRAMES(16, design.random(36)));
    fx.attach(s);
    fx.merge();
    EXPECT_FATAL(fx.merge(), "m_top_eng == nullptr && m_2d_libs == nullptr");
  }
  // An engine whose block's frames are not whole rows (a frame range).
  {
    FIXTURE fx;
    fx.options().xr_2d_compression = 1;
    BLOCK_SPEC spec;
    spec.x = 3;
    spec.y = 1;
    SECTOR& s = fx.add_sector(spec, FRAMES(15, BYTES(36, 1)));
    fx.attach(s);
    EXPECT_FATAL(fx.merge(), "2D engine of sector x:3 y:1: 15 frames are not 4 rows of 4 frames");
  }
  // Sector engines whose libraries would not share one layout.
  {
    FIXTURE fx;
    fx.options().xr_2d_compression = 1;
    BLOCK_SPEC spec;
    fx.attach(fx.add_sector(spec, FRAMES(16, BYTES(36, 1))));
    spec.height = 2;
    spec.rows = 8;
    spec.x = 2;
    fx.attach(fx.add_sector(spec, FRAMES(16, BYTES(36, 1))));
    EXPECT_FATAL(fx.merge(),
                 "2D engine of sector x:2 y:0 has other library sizes than the first of its kind");
  }
}

// ---------------------------------------------------------------------------
// Through the sample device's own managers
// ---------------------------------------------------------------------------

TEST(TwoDMerge, SampleSectorsMergeOnceUntilTheDataIsCleared) {
  std::unique_ptr<TAVEX_GEN> gen = tavex_test::load_sample_device();
  ASSERT_NE(gen, nullptr);
  gen->get_mgr_param()->xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
  std::vector<TAVEX_DBLOCK*> blocks;
  for (DWORD x = 0; x < 2; ++x) {
    for (DWORD y = 0; y < 2; ++y) {
      TAVEX_IGEN* sg = gen->get_meta_block("SECTOR_ARRAY", x, y)->get_generator();
      sg->get_mgr_param()->xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
      blocks.push_back(dynamic_cast<TAVEX_DBLOCK*>(sg->get_block("CRAM", false)));
    }
  }
  // Every sector's rows repeat one pattern: each cell type gets libraries.
  const tavex_test::SAMPLE_IMAGES images =
      tavex_test::give_sample_images(*gen, [](DWORD, DWORD, std::vector<BYTE>& image) {
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i % 96 < 48 ? i : 0);
      });
  ASSERT_TRUE(gen->do_all_blocks());
  ASSERT_EQ(gen->get_2d_engines().size(), 4u);
  EXPECT_GT(gen->get_2d_libs_size(), 0u);
  for (TAVEX_DBLOCK* b : blocks) {
    ASSERT_NE(b->get_2d_engine(), nullptr);
    const std::array<DWORD, 16> codes = b->get_2d_engine()->code_counts();
    EXPECT_EQ(codes[0] + codes[1] + codes[2] + codes[3], 4u * 6u);
  }
  // The sectors are processed again, so their engines hash their rows twice.
  EXPECT_FATAL(gen->do_all_blocks(), "m_FullHashInfo.size() == (m_NumRows * m_NumBlocks)");
  gen->clear_2d_data();
  for (TAVEX_DBLOCK* b : blocks) EXPECT_EQ(b->get_2d_engine(), nullptr);
  EXPECT_EQ(gen->get_2d_libs_size(), 0u);
  // Fresh engines after clear_2d_data.
  ASSERT_TRUE(gen->do_all_blocks());
  EXPECT_EQ(gen->get_2d_engines().size(), 4u);
  gen->clear_2d_data();
}

}  // namespace
