// Block groups of sectors with 2D engines: the lanes' 2D setup data, the
// lane records that point into it and the 2D payloads of the lane streams,
// over the sample device built with and without 2D prediction. The 2D lanes
// are decoded with the reference decoder and must give the frames of the
// run without 2D prediction.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "sample_device.h"
#include "two_d_decoder.h"
#include "two_d_fixture.h"

namespace {

using bg_test::REC;

constexpr DWORD kRecordSize = 48;  // the sample's "DC_THREAD_PARAMS"
constexpr DWORD kFrames = 16;      // frames of a sample sector's CRAM block
constexpr DWORD kFrameBytes = 48;

struct SAMPLE_RUN {
  std::unique_ptr<TAVEX_GEN> gen;
  tavex_test::SAMPLE_IMAGES images;
  std::unique_ptr<TAVEX_MBLOCK_GROUP> group;  // destroyed before the generator
  ~SAMPLE_RUN() {
    group.reset();
    if (gen) gen->clear_2d_data();
  }

  TAVEX_DBLOCK* cram(DWORD lane, DWORD position) const {
    return dynamic_cast<TAVEX_DBLOCK*>(group->m_DcThreads[lane].m_DBlocksArray.at(position));
  }
};

// The sample built with `xr_2d_compression` on every generator, and grouped
// with sectors (0, y) and (1, y) on lane y; `before_collect` may set up the
// group further. Every other IP row of a sector repeats one pattern; the rows
// between are sparse and their own.
std::unique_ptr<SAMPLE_RUN> run_sample(
    DWORD xr_2d, BYTE advanced_s4 = 0,
    const std::function<void(TAVEX_MBLOCK_GROUP&)>& before_collect = nullptr) {
  auto run = std::make_unique<SAMPLE_RUN>();
  run->gen = tavex_test::load_sample_device();
  if (!run->gen) return run;
  std::vector<TAVEX_MGR_PARAM*> params = {run->gen->get_mgr_param()};
  for (DWORD x = 0; x < 2; ++x)
    for (DWORD y = 0; y < 2; ++y)
      params.push_back(
          run->gen->get_meta_block("SECTOR_ARRAY", x, y)->get_generator()->get_mgr_param());
  for (TAVEX_MGR_PARAM* p : params) {
    p->xr_2d_compression = xr_2d;
    p->advanced_s4 = advanced_s4;
    p->advanced_s4_mode = 0;
  }
  run->gen->get_mgr_param()->compress_groups = 1;
  run->images =
      tavex_test::give_sample_images(*run->gen, [](DWORD x, DWORD y, std::vector<BYTE>& image) {
        uint32_t state = 7 + 3 * x + 5 * y;
        for (size_t i = 0; i < image.size(); ++i) {
          const size_t row = i / kFrameBytes;
          state = state * 1103515245u + 12345u;
          if ((row / 4) % 2 == 0) {
            image[i] = static_cast<BYTE>((i % (4 * kFrameBytes)) * 37 + 1);
          } else {
            image[i] = (state >> 28) < 2 ? static_cast<BYTE>(state >> 20) : 0;
          }
        }
      });
  EXPECT_TRUE(run->gen->do_all_blocks());
  run->group.reset(dynamic_cast<TAVEX_MBLOCK_GROUP*>(run->gen->create_group()));
  run->group->set_group_type("CRAM", "");
  for (DWORD y = 0; y < 2; ++y)
    for (DWORD x = 0; x < 2; ++x)
      run->group->add_mblock(run->gen->get_meta_block("SECTOR_ARRAY", x, y), y);
  if (before_collect) before_collect(*run->group);
  run->group->collect_data(false);
  return run;
}

std::vector<BYTE> setup_data(TAVEX_MBLOCK_GROUP& group, DWORD lane) {
  std::vector<BYTE> data(group.get_2d_setup_size(lane));
  EXPECT_EQ(group.get_2d_setup_data(data.data(), lane), data.size());
  return data;
}

DWORD word(const std::vector<BYTE>& b, size_t at) { return two_d_ref::le32(b, at); }

TEST(BlockGroup2d, SetupDataIsEachEnginesTableFrameStructureAndBitmap) {
  const std::unique_ptr<SAMPLE_RUN> run = run_sample(TAVEX_CRAM_2D_COMP_CHECK_BIT);
  ASSERT_TRUE(run->gen);
  for (DWORD lane = 0; lane < 2; ++lane) {
    // Per block: 64 bytes of table, 8 of frame structure (six cells and the
    // spare nibble), 8 of bitmap for each of the four rows.
    EXPECT_EQ(run->group->get_2d_setup_size(lane), 2u * (64 + 8 + 32));
    std::vector<BYTE> want;
    for (DWORD k = 0; k < 2; ++k) {
      const TAVEX_XR_2D_ENGINE* e = run->cram(lane, k)->get_2d_engine();
      ASSERT_NE(e, nullptr);
      std::vector<BYTE> part(e->setup_size());
      DWORD at = e->copy_bstruct(part.data());
      at += e->copy_frame_struct(part.data() + at);
      e->copy_bbm(part.data() + at);
      want.insert(want.end(), part.begin(), part.end());
    }
    EXPECT_EQ(setup_data(*run->group, lane), want);
  }
  EXPECT_FATAL(run->group->get_2d_setup_size(2), "thr_index < XR_MAX_DC_THREADS");
  EXPECT_FATAL(run->group->get_2d_setup_data(nullptr, 2), "thr_index < XR_MAX_DC_THREADS");

  const std::unique_ptr<SAMPLE_RUN> plain = run_sample(0);
  EXPECT_EQ(plain->group->get_2d_setup_size(0), 0u);
}

TEST(BlockGroup2d, LaneRecordsPointIntoTheSetupData) {
  const std::unique_ptr<SAMPLE_RUN> run = run_sample(TAVEX_CRAM_2D_COMP_CHECK_BIT);
  ASSERT_TRUE(run->gen);
  std::vector<BYTE> out;
  ASSERT_EQ(run->group->fill_dc_params(out, 0), 2 * kRecordSize);
  // Block 0: table at 0, frame structure at 64, bitmap at 72 (8-byte units
  // 0, 8, 9); block 1 from 104: 13, 21, 22. Six cells: 6 << 8 | 15.
  const DWORD want[2][4] = {{0x60F, 0, 9 << 16 | 8, 9}, {0x60F, 13, 22 << 16 | 21, 22}};
  for (DWORD k = 0; k < 2; ++k) {
    const size_t rec = k * kRecordSize;
    EXPECT_EQ((std::vector<DWORD>{word(out, rec + 4), word(out, rec + 8), word(out, rec + 12),
                                  word(out, rec + 20)}),
              std::vector<DWORD>(want[k], want[k] + 4))
        << "block " << k;
  }
  const std::unique_ptr<SAMPLE_RUN> plain = run_sample(0);
  std::vector<BYTE> none;
  plain->group->fill_dc_params(none, 0);
  for (DWORD at : {4, 8, 12, 20}) EXPECT_EQ(word(none, at), 0u);
}

// Decodes a 2D lane: walks its records with payload lengths from each
// block's run list, locates each block's setup through its lane record, and
// rebuilds the frames with the reference decoder.
std::vector<std::vector<BYTE>> decode_2d_lane(SAMPLE_RUN& run, DWORD lane, std::vector<REC>* recs) {
  const TAVEX_MGR_PARAM& param = *run.gen->get_mgr_param();
  const std::vector<TAVEX_BLOCK*>& blocks = run.group->m_DcThreads[lane].m_DBlocksArray;
  auto run_list_bytes = [&](size_t n, const REC&) -> size_t {
    const TAVEX_XR_2D_ENGINE* e = run.cram(lane, static_cast<DWORD>(n / kFrames))->get_2d_engine();
    const DWORD row = static_cast<DWORD>(n % kFrames) / e->m_IpHeight;
    size_t bytes = 0;
    bool in_row = false;
    for (DWORD entry : e->m_runs) {
      if ((entry & 0xFFFF) == 0xFFFF) {
        in_row = entry >> 16 == row;
      } else if (in_row) {
        bytes += (entry & 0xFFFF) - (entry >> 16);
      }
    }
    return bytes;
  };
  *recs = bg_test::decode_lane(*run.gen, *run.group, lane, nullptr, run_list_bytes);

  two_d_ref::LIBRARIES libs;
  libs.image.resize(run.gen->get_2d_libs_size());
  run.gen->copy_2d_libs(libs.image.data(), static_cast<DWORD>(libs.image.size()));
  for (DWORD t = 0; t < 5; ++t) libs.offset[t] = run.gen->get_ip_offset(t) * 8;
  libs.align = param.advanced_s4 != 0;
  const std::vector<BYTE> setup = setup_data(*run.group, lane);
  std::vector<BYTE> records;
  run.group->fill_dc_params(records, lane);

  std::vector<std::vector<BYTE>> frames;
  for (DWORD k = 0; k < blocks.size(); ++k) {
    const size_t rec = k * kRecordSize;
    two_d_ref::SECTOR_SETUP s;
    s.cells = word(records, rec + 4) >> 8;
    const size_t table = size_t{word(records, rec + 8)} * 8;
    const size_t frame_struct = size_t{word(records, rec + 12) & 0xFFFF} * 8;
    const size_t bbm = size_t{word(records, rec + 20)} * 8;
    const size_t end =
        k + 1 < blocks.size() ? size_t{word(records, rec + kRecordSize + 8)} * 8 : setup.size();
    s.bstruct.assign(setup.begin() + table, setup.begin() + table + 64);
    s.frame_struct.assign(setup.begin() + frame_struct, setup.begin() + bbm);
    s.bbm.assign(setup.begin() + bbm, setup.begin() + end);
    std::vector<std::vector<BYTE>> payloads;
    for (DWORD f = 0; f < kFrames; ++f) payloads.push_back(recs->at(k * kFrames + f).payload);
    std::string error;
    std::vector<std::vector<BYTE>> decoded =
        two_d_ref::decode_sector(s, libs, two_d_ref::MODE{}, payloads, &error);
    EXPECT_EQ(error, "") << "block " << k;
    frames.insert(frames.end(), decoded.begin(), decoded.end());
  }
  return frames;
}

TEST(BlockGroup2d, LanesCarryOnlyTheSentRangesAndDecodeToThePlainFrames) {
  struct CASE {
    const char* name;
    DWORD xr_2d;
    BYTE advanced_s4;  // with target prediction: the rev32 maps and S4 records
  };
  for (const CASE& c : {CASE{"libraries", 1, 0}, CASE{"target prediction", 9, 1}}) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<SAMPLE_RUN> run = run_sample(c.xr_2d, c.advanced_s4);
    const std::unique_ptr<SAMPLE_RUN> plain = run_sample(0, c.advanced_s4);
    ASSERT_TRUE(run->gen && plain->gen);
    for (DWORD lane = 0; lane < 2; ++lane) {
      SCOPED_TRACE("lane " + std::to_string(lane));
      std::vector<REC> recs;
      const std::vector<std::vector<BYTE>> frames = decode_2d_lane(*run, lane, &recs);
      const std::vector<REC> plain_recs = bg_test::decode_lane(*plain->gen, *plain->group, lane);
      ASSERT_EQ(recs.size(), plain_recs.size());
      ASSERT_EQ(frames.size(), plain_recs.size());
      size_t sent = 0, whole = 0;
      for (size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        // The plain run's header but for the S4 mark of target prediction;
        // ULEN keeps the whole frame's words.
        REC header = recs[i], plain_header = plain_recs[i];
        header.payload.clear();
        plain_header.payload.clear();
        EXPECT_EQ(header.s4, c.advanced_s4);
        header.s4 = 0;
        EXPECT_EQ(header, plain_header);
        EXPECT_EQ(recs[i].ulen, kFrameBytes / 4);
        EXPECT_EQ(frames[i], plain_recs[i].payload);
        sent += recs[i].payload.size();
        whole += plain_recs[i].payload.size();
      }
      // Half of the rows repeat; the two sector kinds map them to different
      // frames, so the libraries cover half of the repeated cells.
      EXPECT_LT(sent, whole * 3 / 4);
      DWORD targeted = 0;
      for (DWORD k = 0; k < 2; ++k) {
        const std::array<DWORD, 16> codes = run->cram(lane, k)->get_2d_engine()->code_counts();
        targeted += codes[10] + codes[11];
      }
      EXPECT_EQ(targeted != 0, c.advanced_s4 != 0);
    }
  }
}

// Rows mode with 2D prediction: the rows of each block's widened range go
// into +24 as their extent in its BBM (8 bytes a row of the sample's four);
// the pointers into the 2D setup data stay those of the layout, so the lanes
// (whole blocks in rows mode) still decode to the plain frames.
TEST(BlockGroup2d, RowsModeRangesGoOnlyIntoTheirOwnWord) {
  auto rows = [](TAVEX_MBLOCK_GROUP& g) {
    g.m_Gen->get_mgr_param()->pr_mode = TAVEX_XR_PR_ROWS;
    // Lane 0 reaches frames 5-9 (rows 1-2 of 4), lane 1 frames 0-1 (row 0).
    g.set_sector_frame_range(5, 6, 0, 0, 0, "CRAM", true);
    g.set_sector_frame_range(9, 9, 0, 1, 0, "CRAM", true);
    g.set_sector_frame_range(0, 1, 1, 0, 0, "CRAM", true);
    g.set_sector_frame_range(0, 0, 1, 1, 0, "CRAM", true);
  };
  const std::unique_ptr<SAMPLE_RUN> run = run_sample(TAVEX_CRAM_2D_COMP_CHECK_BIT, 0, rows);
  const std::unique_ptr<SAMPLE_RUN> plain = run_sample(0);
  ASSERT_TRUE(run->gen && plain->gen);
  const DWORD extent[2] = {(3 - 1) << 16, (1 - 0) << 16};
  const DWORD want[2][4] = {{0x60F, 0, 9 << 16 | 8, 9}, {0x60F, 13, 22 << 16 | 21, 22}};
  for (DWORD lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE("lane " + std::to_string(lane));
    std::vector<BYTE> out;
    ASSERT_EQ(run->group->fill_dc_params(out, lane), 2 * kRecordSize);
    for (DWORD k = 0; k < 2; ++k) {
      const size_t rec = k * kRecordSize;
      EXPECT_EQ(word(out, rec + 24), extent[lane]) << "block " << k;
      EXPECT_EQ((std::vector<DWORD>{word(out, rec + 4), word(out, rec + 8), word(out, rec + 12),
                                    word(out, rec + 20)}),
                std::vector<DWORD>(want[k], want[k] + 4))
          << "block " << k;
    }
    std::vector<REC> recs;
    const std::vector<std::vector<BYTE>> frames = decode_2d_lane(*run, lane, &recs);
    const std::vector<REC> plain_recs = bg_test::decode_lane(*plain->gen, *plain->group, lane);
    ASSERT_EQ(frames.size(), plain_recs.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], plain_recs[i].payload) << i;
  }
}

// A YV lane of two sectors in two columns doubles its targets; its blocks'
// 2D payloads still decode, with YV row prediction's window.
TEST(BlockGroup2d, TwoColumnYvLaneCarriesTwoDPayloads) {
  bg_test::GROUP_FIXTURE fx;
  fx.make_sectors(2, 1);
  fx.params().compress_groups = 1;
  fx.params().yv_mode = 1;
  fx.params().xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
  two_d_test::BLOCK_SPEC spec;
  spec.rows = 2;
  spec.height = 2;
  spec.ip_info = {0, 1};
  spec.s4_to_dc = {0, 0, 0, 1, 1, 1, 0, 1};  // each type stands for itself
  spec.dras.clear();                         // the fixture's blocks have theirs
  // The merge runs on a generator of its own; the group reads the engines.
  TAVEX_GEN merger;
  two_d_test::give_device_type(merger, NPCF_DEVICE_XR_FAKE);
  merger.get_mgr_param()->xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
  merger.get_mgr_param()->yv_mode = 1;
  std::vector<std::unique_ptr<NPCF_DEVICE_INFO>> devices;
  std::vector<TAVEX_DBLOCK*> blocks;
  std::vector<std::vector<BYTE>> original;
  for (DWORD x = 0; x < 2; ++x) {
    TAVEX_MBLOCK* sector = fx.sector(x, 0);
    TAVEX_GEN* gen = bg_test::GROUP_FIXTURE::sector_gen(sector);
    two_d_test::give_device_type(*gen, NPCF_DEVICE_XR_FAKE);
    gen->get_mgr_param()->yv_mode = 1;
    gen->get_mgr_param()->xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
    gen->get_mgr_param()->advanced_s4_mode = 0;
    // Frames 0 and 2 of the sector repeat each other's first cell.
    TAVEX_DBLOCK* b = fx.add_block(sector, NPCF_BLOCK_CRAM, {12, 12, 12, 12}, 10 * x);
    BYTE* f0 = b->get_frame_data_ptr(0);
    std::copy_n(f0, 6, b->get_frame_data_ptr(2));
    devices.push_back(std::make_unique<NPCF_DEVICE_INFO>(NPCF_DEVICE_XR_FAKE));
    two_d_test::give_2d_device_data(*b, *devices.back(), spec);
    b->set_2d_engine(new TAVEX_XR_2D_ENGINE(b, true));
    b->get_2d_engine()->hash_ip_rows();
    merger.register_2d_engine(b->get_2d_engine());
    for (DWORD f = 0; f < 4; ++f) {
      original.emplace_back(b->get_frame_data_ptr(f), b->get_frame_data_ptr(f) + 12);
    }
    blocks.push_back(b);
  }
  merger.do_all_blocks();
  auto group = fx.group("CRAM");
  for (DWORD x = 0; x < 2; ++x) group->add_mblock(fx.sector(x, 0), 0);
  group->collect_data(false);
  ASSERT_TRUE(group->m_DcThreads[0].m_TwoColumn2d);

  auto payload = [&](size_t n, const REC&) -> size_t {
    std::vector<BYTE> bytes(12);
    return blocks[n / 4]->get_frame_2d_segments(static_cast<DWORD>(n % 4), bytes.data());
  };
  const std::vector<REC> recs = bg_test::decode_lane(fx.gen(), *group, 0, nullptr, payload);
  ASSERT_EQ(recs.size(), 8u);
  two_d_ref::LIBRARIES libs;
  libs.image.resize(merger.get_2d_libs_size());
  merger.copy_2d_libs(libs.image.data(), static_cast<DWORD>(libs.image.size()));
  for (DWORD t = 0; t < 5; ++t) libs.offset[t] = merger.get_ip_offset(t) * 8;
  for (DWORD k = 0; k < 2; ++k) {
    std::vector<std::vector<BYTE>> payloads;
    for (DWORD f = 0; f < 4; ++f) {
      EXPECT_EQ(recs[4 * k + f].thr, 2 * k) << "targets doubled";
      EXPECT_EQ(recs[4 * k + f].ulen, 3u);
      payloads.push_back(recs[4 * k + f].payload);
    }
    std::string error;
    const std::vector<std::vector<BYTE>> frames =
        two_d_ref::decode_sector(two_d_test::FIXTURE::setup_of(*blocks[k]->get_2d_engine()), libs,
                                 {true, false}, payloads, &error);
    ASSERT_EQ(error, "");
    for (DWORD f = 0; f < 4; ++f) EXPECT_EQ(frames[f], original[4 * k + f]) << k << " " << f;
  }
  EXPECT_GT(blocks[0]->get_2d_engine()->code_counts()[2], 0u);
  merger.clear_2d_data();
}

// An "ERAM" group over the sample's embedded RAMs: frame 0 of every sector
// is one shared content, frame 3 all zero, the others the sector's own. With
// 2D prediction each lane carries only the cells its blocks' bitmaps send,
// and decodes to the records of the run without 2D prediction.
std::unique_ptr<SAMPLE_RUN> run_sample_eram(DWORD xr_2d, std::vector<std::vector<BYTE>>* images) {
  auto run = std::make_unique<SAMPLE_RUN>();
  run->gen = tavex_test::load_sample_device();
  if (!run->gen) return run;
  run->gen->get_mgr_param()->compress_groups = 1;
  run->gen->get_mgr_param()->xr_2d_compression = xr_2d;
  images->assign(4, {});
  for (DWORD x = 0; x < 2; ++x) {
    for (DWORD y = 0; y < 2; ++y) {
      TAVEX_IGEN* sector = run->gen->get_meta_block("SECTOR_ARRAY", x, y)->get_generator();
      sector->get_mgr_param()->xr_2d_compression = xr_2d;
      TAVEX_IBLOCK* block = sector->get_block("ERAM", false);
      const DWORD rows = block->get_param_value("ERAM_ROW_COUNT", DWORD{0});
      const DWORD cols = block->get_param_value("ERAM_COL_COUNT", DWORD{0});
      std::vector<BYTE>& image = (*images)[2 * y + x];
      image.assign(size_t{rows} * cols / 8, 0);
      uint32_t state = 11 + 3 * x + 5 * y;
      // Row r (above the 512 spare rows) holds bytes 5r..5r+4 of each
      // column block: frame (r / 512) * 4 + column block.
      for (DWORD r = 512; r < rows; ++r) {
        for (DWORD b = 0; b < cols / 8; ++b) {
          const DWORD frame = (r - 512) / 512 * 4 + b / 5;
          state = state * 1103515245u + 12345u;
          BYTE v = (state >> 28) < 3 ? static_cast<BYTE>(state >> 20) : 0;
          if (frame == 0) v = static_cast<BYTE>(r * 7 + b);
          if (frame == 3) v = 0;
          image[size_t{r} * (cols / 8) + b] = v;
        }
      }
      block->set_data(TAVEX_BLOCK_DATA_ERAM, image.data(), rows * cols, nullptr);
    }
  }
  EXPECT_TRUE(run->gen->do_all_blocks());
  run->group.reset(dynamic_cast<TAVEX_MBLOCK_GROUP*>(run->gen->create_group()));
  run->group->set_group_type("ERAM", "");
  for (DWORD y = 0; y < 2; ++y)
    for (DWORD x = 0; x < 2; ++x)
      run->group->add_mblock(run->gen->get_meta_block("SECTOR_ARRAY", x, y), y);
  run->group->collect_data(false);
  return run;
}

TEST(BlockGroup2d, EramLanesCarryTheSentCellsAndDecodeToThePlainFrames) {
  std::vector<std::vector<BYTE>> images, plain_images;
  const std::unique_ptr<SAMPLE_RUN> run = run_sample_eram(TAVEX_ERAM_2D_COMP_CHECK_BIT, &images);
  const std::unique_ptr<SAMPLE_RUN> plain = run_sample_eram(0, &plain_images);
  ASSERT_TRUE(run->gen && plain->gen);
  ASSERT_EQ(images, plain_images);
  two_d_ref::LIBRARIES libs;
  libs.image.resize(run->gen->get_2d_libs_size());
  run->gen->copy_2d_libs(libs.image.data(), static_cast<DWORD>(libs.image.size()));
  for (DWORD t = 0; t < 5; ++t) libs.offset[t] = run->gen->get_ip_offset(t) * 8;
  EXPECT_EQ(libs.image.size(), 2560u) << "the ERAM library alone";
  for (DWORD lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE("lane " + std::to_string(lane));
    // Each block's 2D setup: its 64-byte table, then its bitmap (8 rows, 8 bytes).
    const std::vector<BYTE> setup = setup_data(*run->group, lane);
    ASSERT_EQ(setup.size(), 2u * (64 + 8));
    std::vector<std::vector<BYTE>> bitmaps;
    for (DWORD k = 0; k < 2; ++k)
      bitmaps.emplace_back(setup.begin() + 72 * k + 64, setup.begin() + 72 * k + 72);
    const std::vector<REC> recs = bg_test::decode_lane(*run->gen, *run->group, lane, nullptr,
                                                       bg_test::eram_2d_payloads(bitmaps, 8, 2560));
    const std::vector<REC> plain_recs = bg_test::decode_lane(*plain->gen, *plain->group, lane);
    ASSERT_EQ(recs.size(), 16u);
    ASSERT_EQ(plain_recs.size(), 16u);
    for (DWORD k = 0; k < 2; ++k) {
      std::vector<std::vector<BYTE>> payloads;
      for (DWORD f = 0; f < 8; ++f) payloads.push_back(recs[8 * k + f].payload);
      std::string error;
      const std::vector<std::vector<BYTE>> frames =
          two_d_ref::decode_eram(bitmaps[k], 2560, libs, payloads, &error);
      ASSERT_EQ(error, "");
      for (DWORD f = 0; f < 8; ++f) {
        SCOPED_TRACE("block " + std::to_string(k) + " frame " + std::to_string(f));
        REC header = recs[8 * k + f], plain_header = plain_recs[8 * k + f];
        header.payload.clear();
        plain_header.payload.clear();
        EXPECT_EQ(header, plain_header);
        EXPECT_EQ(header.frtype, 2u);
        EXPECT_EQ(header.ulen, 640u);
        EXPECT_EQ(frames[f], plain_recs[8 * k + f].payload);
        EXPECT_EQ(recs[8 * k + f].payload.size(), f == 0 || f == 3 ? 0u : 2560u);
      }
    }
  }
}

}  // namespace
