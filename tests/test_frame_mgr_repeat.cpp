// A second process of the same block gives the same frames, for every
// peripheral manager that keeps state between runs (header block values,
// range counters, counter-mode frames): one table over the managers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_cfg.h"
#include "periph_fixture.h"
#include "programming_sequence.pb.h"

using namespace periph_test;

namespace {

struct RIG {
  std::unique_ptr<SECTOR> s;
  TAVEX_DBLOCK* block = nullptr;
  std::vector<BYTE> data;
  PB::BLOCKS_PROGRAMMING_SEQUENCE message;
};

// Three bus chains of 13, 20 and 7 bits in row 7 of the table (the sector at
// (3, 1) of a 4 x 2 array), chain 0 cleared by its variant but for an
// overwrite bit; CNOC and CNT headers written.
void bus_chains(RIG& r) {
  r.s = make_sector();
  r.s->array_param(NPCF_PARAMETER_ARRAY_COUNT, {4, 2});
  std::vector<DWORD> table(3 * 8, 90);
  table[21] = 13;
  table[22] = 20;
  table[23] = 7;
  r.s->array_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, 3, table);
  r.s->array_arg(NPCF_ARGUMENT_BBUS_BIT_OVERWRITE, 1, {(3u << 28) | (1u << 24) | 2});
  r.s->add_header_block(NPCF_BLOCK_BBUS_HEADER, NPCF_DYN_DATA_BBUS_HEADER, 1,
                        {{NPCF_OB_DATA_BBUS_HDR_CH, 0, 2},
                         {NPCF_OB_DATA_BBUS_HDR_OP, 2, 2},
                         {NPCF_OB_DATA_BBUS_HDR_SDL, 16, 16}});
  r.block = r.s->add_data_block(NPCF_BLOCK_BBUS, NPCF_FRAME_XR_BBUS);
  r.s->param_of(r.block, NPCF_PARAMETER_BBUS_BIT_COUNT, {3});
  r.s->param_of(r.block, NPCF_PARAMETER_CLK_NTW_VARIANTS, {13});
  r.s->arg_of(r.block, NPCF_ARGUMENT_CLK_NTW_SEGMENTS, 3, {13, 1, 0});
  r.data = random_bytes(6, 7);
  r.block->set_data(TAVEX_BLOCK_DATA_BBUS, r.data.data(), 48, nullptr);
  r.s->param().no_frame_headers = 0;
}

// HIP register data of register kind `kind` in one window; kind 5 with a
// message of one section (range frames), kind 4 channel frames.
void hip(RIG& r, DWORD kind) {
  cfg_clear();
  SECTOR_OPTIONS o;
  o.headers_in_array_gen = true;
  r.s = make_sector(o);
  r.block = r.s->add_data_block(NPCF_BLOCK_AVMM2, NPCF_FRAME_XR_HIP_AVMM, 64);
  r.s->arg_of(r.block, NPCF_ARGUMENT_SOF_OFFSETS, 4, {0, 0x40, 0, kind});
  r.data = random_bytes(0x800, 1);
  r.block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, r.data.data(), 8 * 0x800, nullptr);
  if (kind == 5) {
    auto* block = r.message.add_block();
    block->set_block_name(tavex_hip_tile_codes.at(kind));
    auto* section = block->add_block_sections();
    section->set_section_type("AVMM");
    auto* range = section->add_block_address_section();
    range->set_start_address(3);
    range->set_data_length(100);
    range->set_programming_sequence(0);
    r.block->set_programming_seq_vdata(&r.message);
  }
}

// Register-scan data of 10000 bytes in core-size frames, or one counter-mode
// frame's worth.
void regscan(RIG& r, bool counter) {
  r.s = make_sector();
  r.block = r.s->add_data_block(NPCF_BLOCK_REGSCAN, NPCF_FRAME_XR_REGSCAN, 4096);
  const size_t bytes = counter ? 11808 : 10000;
  r.data = random_bytes(bytes, 3);
  r.block->set_data(TAVEX_BLOCK_DATA_REGSCAN, r.data.data(), static_cast<DWORD>(8 * bytes),
                    nullptr);
  r.s->param().regscan_cntr_mode = counter ? 1 : 0;
}

}  // namespace

TEST(FrameMgrRepeat, ProcessTwiceGivesTheSameFrames) {
  struct CASE {
    const char* what;
    std::function<void(RIG&)> make;
  };
  const std::vector<CASE> cases = {
      {"bus chains", bus_chains},
      {"HIP range frames from a message", [](RIG& r) { hip(r, 5); }},
      {"HIP channel frames", [](RIG& r) { hip(r, 4); }},
      {"register scan", [](RIG& r) { regscan(r, false); }},
      {"register scan in counter mode", [](RIG& r) { regscan(r, true); }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    RIG r;
    c.make(r);
    ASSERT_TRUE(r.block->init_frame_mgr());
    TAVEX_FRAME_MGR* mgr = r.block->frame_mgr();
    ASSERT_TRUE(mgr->process(r.block, r.block->block_config()));
    const std::vector<std::vector<BYTE>> first = frames_of(r.block);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(mgr->process(r.block, r.block->block_config()));
    EXPECT_EQ(frames_of(r.block), first);
  }
}
