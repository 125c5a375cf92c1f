// Lane streams: every lane is inflated with zlib, the literal table undone and
// the records walked through the "COMP_FRAME_HDR" layout, then compared with
// records worked out by hand from the blocks' frames.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "block_group_fixture.h"
#include "sample_device.h"

namespace {

using namespace bg_test;

using GROUP_PTR = std::unique_ptr<TAVEX_MBLOCK_GROUP>;

struct LANE_CASE {
  std::string name;
  // Sets the options, makes the group, fills lane 0 and the expected records.
  std::function<GROUP_PTR(GROUP_FIXTURE&, std::vector<REC>&)> setup;
  // The fixture is built from these options before setup runs, so device-level choices such as
  // device_type or device_extra must be set here and cannot be set from inside setup.
  FIXTURE_OPTIONS options = {};
  // Left empty, the test passes nullptr to decode_lane, so the inflated bytes are walked as they
  // are, with no literal table undone.
  std::vector<DWORD> codebook = {};  // byte value at each literal-table position
};

// Adds sector (x, 0) with one block of `type` to lane 0.
TAVEX_DBLOCK* sector_block(GROUP_FIXTURE& fx, TAVEX_MBLOCK_GROUP& g, DWORD x, DWORD type,
                           const std::vector<DWORD>& sizes, DWORD tag) {
  // Every sector made here sits in row 0, and frame f of the new block carries tag + f: for
  // example, sizes {20, 20, 20} with tag 10 give frames tagged 10, 11 and 12.
  TAVEX_MBLOCK* s = fx.sector(x, 0);
  TAVEX_DBLOCK* b = fx.add_block(s, type, sizes, tag);
  // The second argument is the lane, so every sector added through this helper lands on lane 0;
  // the lane test relies on this when it expects lane 1 to stay empty.
  g.add_mblock(s, 0);
  return b;
}

// Sectors (k, 0) on lane 0 with one `size`-byte frame of `type` each,
// tagged 10k; own[k] marks sector k as having its own target.
void own_target_sectors(GROUP_FIXTURE& fx, TAVEX_MBLOCK_GROUP& g, DWORD type,
                        const std::vector<BYTE>& own, DWORD size) {
  // One sector per entry of `own`, each with a one-frame block. For example, {1, 0, 1} gives
  // sectors 0, 1 and 2 with frame tags 0, 10 and 20, and only sector 1 shares a target.
  for (DWORD k = 0; k < own.size(); ++k) {
    // The flag is set on the sector before sector_block adds it to the group.
    fx.sector(k, 0)->m_own_cnoc_target = own[k];
    sector_block(fx, g, k, type, {size}, 10 * k);
  }
}

// A chunk record's payload: the 32-bit address, then the frame's bytes.
std::vector<BYTE> addressed(DWORD address, DWORD tag, DWORD size) {
  // The address is written least significant byte first: 2048 becomes 00 08 00 00.
  std::vector<BYTE> p = {BYTE(address), BYTE(address >> 8), BYTE(address >> 16),
                         BYTE(address >> 24)};
  const std::vector<BYTE> bytes = frame_bytes(tag, size);
  p.insert(p.end(), bytes.begin(), bytes.end());
  return pad8(p);
}

std::vector<DWORD> permutation_codebook() {
  std::vector<DWORD> values(256);
  // Because 7 is odd it has an inverse mod 256, so (7k + 3) & 0xFF hits each byte value exactly
  // once and the table can be undone. For example, k = 0 gives 3, k = 1 gives 10 and k = 187 gives
  // 1312 & 0xFF = 0x20.
  for (DWORD k = 0; k < 256; ++k) values[k] = (k * 7 + 3) & 0xFF;
  return values;
}

std::string codebook_param(const std::vector<DWORD>& values) {
  // The text declares a "GZIP_CORVANE_LITERALS_CRAM" value list on "SECTOR_ARRAY"; LiteralCodebook
  // passes it in through options.device_extra so that the fixture's device carries the same table.
  std::string text =
      R"(parameter { block: "SECTOR_ARRAY" type: "GZIP_CORVANE_LITERALS_CRAM" values: [)";
  // A comma goes before every value except the first, so {3, 10} ends the text as "values: [3, 10]
  // }".
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "] }";
}

// An AVMM2 block whose "SOF_OFFSETS" row 0 column 3 is `sof`; two 8-byte frames.
GROUP_PTR avmm2_lane(GROUP_FIXTURE& fx, std::vector<REC>& want, DWORD sof,
                     const std::vector<REC>& after_frame) {
  GROUP_PTR g = fx.group("AVMM2");
  TAVEX_DBLOCK* b = sector_block(fx, *g, 0, NPCF_BLOCK_AVMM2, {8, 8}, 10);
  // Only column 3 of row 0 varies between the AVMM2 cases. Each case pairs its `sof` value with at
  // most one setting and expects its own waits after each frame.
  fx.add_arg(b->block_config(), NPCF_BLOCK_AVMM2, NPCF_ARGUMENT_SOF_OFFSETS, 4, {0, 0, 0, sof});
  // Both frames, tagged 10 and 11, are each followed by the same `after_frame` records, so every
  // case expects 2 * (1 + after_frame.size()) records.
  for (DWORD f = 0; f < 2; ++f) {
    want.push_back(frame_rec(10 + f, 8, 0, 0, 0));
    want.insert(want.end(), after_frame.begin(), after_frame.end());
  }
  return g;
}

// Two CNT_FW blocks of four frames under firmware type `fw`.
GROUP_PTR fw_lane(GROUP_FIXTURE& fx, TAVEX_XR_FW_TYPE fw) {
  // The firmware type is set before the group is made and filled, so the collected lane is built
  // under it.
  fx.params().fw_type = fw;
  GROUP_PTR g = fx.group("CNT_FW");
  // The two four-frame sectors give tags 10 to 13 and 20 to 23, which the FirmwareClass cases list
  // record by record.
  sector_block(fx, *g, 0, NPCF_BLOCK_CNT_FW, {8, 8, 8, 8}, 10);
  sector_block(fx, *g, 1, NPCF_BLOCK_CNT_FW, {8, 8, 8, 8}, 20);
  return g;
}

// Each setup runs inside the test after cfg_clear and after a fresh fixture has been built, so a
// cfg_set_value call made in one case does not reach the others.
std::vector<LANE_CASE> lane_cases() {
  std::vector<LANE_CASE> cases;

  // Two sectors, with three 20-byte frames each, share the default target. The last frame_rec
  // argument follows the sector's position, 0 then 1, for all three of its frames.
  cases.push_back({"CramSharedTargets", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fx.group("CRAM");
                     for (DWORD k = 0; k < 2; ++k) {
                       sector_block(fx, *g, k, NPCF_BLOCK_CRAM, {20, 20, 20}, 10 + 10 * k);
                       for (DWORD f = 0; f < 3; ++f)
                         want.push_back(frame_rec(10 + 10 * k + f, 20, 0, 1, k));
                     }
                     return g;
                   }});

  // Sectors 0 and 2 have their own target and sector 1 shares. Per the comment below, the last
  // argument is kind plus index: 2 + 0 = 2 for sector 0, 0 + 0 = 0 for sector 1 and 2 + 1 = 3 for
  // sector 2.
  cases.push_back(
      {"OwnTargetsInTestMode", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
         fx.params().xr_test_mode = 1;
         GROUP_PTR g = fx.group("CRAM");
         own_target_sectors(fx, *g, NPCF_BLOCK_CRAM, {1, 0, 1}, 12);
         // kind | index: 2 | 0, 0 | 0, 2 | 1
         want = {frame_rec(0, 12, 0, 1, 2), frame_rec(10, 12, 0, 1, 0), frame_rec(20, 12, 0, 1, 3)};
         return g;
       }});

  // Sectors are added out of x order, 3 then 1, and the records keep the order of addition. The
  // first block's frames carry 0 and the second's 2, a step of two where CramSharedTargets steps
  // by one.
  cases.push_back({"TwoColumn2dDoublesTargets", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     fx.params().yv_mode = 1;
                     fx.params().xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
                     GROUP_PTR g = fx.group("CRAM");
                     sector_block(fx, *g, 3, NPCF_BLOCK_CRAM, {8, 8}, 10);
                     sector_block(fx, *g, 1, NPCF_BLOCK_CRAM, {8, 8}, 20);
                     want = {frame_rec(10, 8, 0, 1, 0), frame_rec(11, 8, 0, 1, 0),
                             frame_rec(20, 8, 0, 1, 2), frame_rec(21, 8, 0, 1, 2)};
                     return g;
                   }});

  // With advanced_s4 on, mode 0 and the target-prediction bit set, both frames expect a sixth
  // frame_rec argument of 1 whatever their size, 16 or 4 bytes.
  cases.push_back({"S4FlagOnCram", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     fx.params().advanced_s4_mode = 0;
                     fx.params().advanced_s4 = 1;
                     fx.params().xr_2d_compression = TAVEX_2D_TARGET_PREDICTION_BIT;
                     GROUP_PTR g = fx.group("CRAM");
                     sector_block(fx, *g, 0, NPCF_BLOCK_CRAM, {16, 4}, 10);
                     want = {frame_rec(10, 16, 0, 1, 0, 1), frame_rec(11, 4, 0, 1, 0, 1)};
                     return g;
                   }});

  // The chunks are (frame start, frame count): {0, 2} covers frames 0 and 1 and {2, 1} covers
  // frame 2. The expected order is a preamble, delays, a second header and delay, then each
  // chunk's addressed frames; 12000 separates the chunks and delay_rec(2, 0) ends the lane.
  cases.push_back({"TransceiverChunks", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fx.group("XCVR");
                     TAVEX_DBLOCK* b = sector_block(fx, *g, 0, NPCF_BLOCK_XCVR, {12, 8, 20}, 10);
                     b->add_chunk({0, 2});
                     b->add_chunk({2, 1});
                     // The fifth REC value counts 32-bit words of address plus frame: 4 + 12 = 16
                     // bytes gives 4, 4 + 8 gives 3 and 4 + 20 gives 6.
                     want = {REC{0, 0, 0, 0, 1, 0, 0, {0x18, 0xA0, 0, 0, 0, 0, 0, 0}},
                             delay_rec(200, 0, 1),
                             delay_rec(2, 0),
                             REC{0, 0, 0, 0, 2, 0, 0, {0x16, 0xA0, 0, 0, 2, 0, 0, 0}},
                             delay_rec(4096, 0, 1),
                             REC{2, 0, 0, 0, 4, 0, 0, addressed(0, 10, 12)},
                             REC{3, 0, 0, 0, 3, 0, 0, addressed(2048, 11, 8)},
                             delay_rec(12000, 0, 1),
                             REC{3, 0, 0, 0, 6, 0, 0, addressed(0x3800, 12, 20)},
                             delay_rec(2, 0)};
                     return g;
                   }});

  // The BRAM preamble, load and chunk delays of 7, 9 and 11 replace the 200, 4096 and 12000 seen
  // in TransceiverChunks. The XCVR preamble value of 999 never appears, so BRAM lanes do not read
  // it.
  cases.push_back({"BlockRamChunkSettings", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_usr_bram_preamble_dly", "7");
                     cfg_set_value("tavex_usr_bram_load_dly", "9");
                     cfg_set_value("tavex_usr_bram_chunk_dly", "11");
                     cfg_set_value("tavex_usr_xcvr_preamble_dly", "999");
                     GROUP_PTR g = fx.group("BRAM");
                     TAVEX_DBLOCK* b = sector_block(fx, *g, 0, NPCF_BLOCK_BRAM, {4, 4, 4}, 10);
                     for (DWORD c = 0; c < 3; ++c) b->add_chunk({c, 1});
                     want = {REC{0, 0, 0, 0, 1, 0, 0, {0x14, 0xA0, 0, 0, 0, 0, 0, 0}},
                             delay_rec(7, 0, 1), delay_rec(2, 0),
                             REC{0, 0, 0, 0, 2, 0, 0, {0x12, 0xA0, 0, 0, 3, 0, 0, 0}},
                             delay_rec(9, 0, 1)};
                     // The three one-frame chunks, {0, 1}, {1, 1} and {2, 1}, expect base
                     // addresses 0, 0x3800 and 0. Each payload is 4 + 4 bytes, so its word count
                     // is 2.
                     const DWORD base[3] = {0, 0x3800, 0};
                     for (DWORD c = 0; c < 3; ++c) {
                       want.push_back(REC{3, 0, 0, 0, 2, 0, 0, addressed(base[c], 10 + c, 4)});
                       // The chunk delay of 11 follows every chunk but the last; the last is
                       // followed by the same closing delay_rec(2, 0) as in TransceiverChunks.
                       want.push_back(c < 2 ? delay_rec(11, 0, 1) : delay_rec(2, 0));
                     }
                     return g;
                   }});

  cases.push_back({"BusChain", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fx.group("BBUS");
                     // The first block's frames carry no delays; only the frames of the last
                     // block, here sector 1, are each followed by the two delay records.
                     sector_block(fx, *g, 0, NPCF_BLOCK_BBUS, {8, 8}, 10);
                     sector_block(fx, *g, 1, NPCF_BLOCK_BBUS, {8, 8}, 20);
                     // CH follows (blocks - 1) & step; the last block gets the
                     // IPH delay and the CH 16 delay after every frame.
                     want = {frame_rec(10, 8, 0, 0, 0), frame_rec(11, 8, 1, 0, 0),
                             frame_rec(20, 8, 0, 0, 0), delay_rec(100, 1),
                             delay_rec(4, 0, 16),       frame_rec(21, 8, 1, 0, 0),
                             delay_rec(100, 1),         delay_rec(4, 0, 16)};
                     return g;
                   }});

  // The setting replaces the 100 of BusChain with 33, while the 4 / 16 record stays. With a single
  // block, that block is the last, so both delays follow its only frame.
  cases.push_back({"BusChainDelaySetting", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_xr_bbus_iph_dly", "33");
                     GROUP_PTR g = fx.group("BBUS");
                     sector_block(fx, *g, 0, NPCF_BLOCK_BBUS, {8}, 10);
                     want = {frame_rec(10, 8, 0, 0, 0), delay_rec(33, 1), delay_rec(4, 0, 16)};
                     return g;
                   }});

  cases.push_back(
      {"RegisterScanChannels", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
         fx.params().xr_test_mode = 1;
         GROUP_PTR g = fx.group("REGSCAN");
         // Tracing the flags {0, 1, 0}: sector 0 is the first shared sector (CH 0, THR 0), sector
         // 1 the first with its own target (CH 0, THR 2), and sector 2 the second shared sector
         // (CH 1, THR 0).
         own_target_sectors(fx, *g, NPCF_BLOCK_REGSCAN, {0, 1, 0}, 8);
         // CH is the index within the kind; THR the kind.
         want = {frame_rec(0, 8, 0, 0, 0), frame_rec(10, 8, 0, 0, 2), frame_rec(20, 8, 1, 0, 0)};
         return g;
       }});

  cases.push_back(
      {"IoVammKeepsEndMarkWithoutFirmware", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
         GROUP_PTR g = fx.group("IO_VAMM");
         // 250 four-byte frames tagged 0 to 249; only the last two, 248 and 249, expect CH 1.
         // IoAhbEndMark shows the same last-two rule with 9 frames.
         sector_block(fx, *g, 0, NPCF_BLOCK_IO_VAMM, std::vector<DWORD>(250, 4), 0);
         for (DWORD f = 0; f < 250; ++f) want.push_back(frame_rec(f, 4, f >= 248 ? 1 : 0, 0, 0));
         return g;
       }});

  cases.push_back({"IoVammMarkClearedUnderFirmware", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     fx.params().fw_type = TAVEX_XR_SSM_FW;
                     GROUP_PTR g = fx.group("IO_VAMM");
                     sector_block(fx, *g, 0, NPCF_BLOCK_IO_VAMM, std::vector<DWORD>(250, 4), 0);
                     for (DWORD f = 0; f < 250; ++f) {
                       // Under the SSM firmware a 1024 delay comes before frames 1 and 2. CH is 3
                       // on frame 0, 2 on frame 1 and 1 only on frame 248, so frame 249 loses its
                       // end mark.
                       if (f == 1 || f == 2) want.push_back(delay_rec(1024, 1));
                       const DWORD ch = f == 0 ? 3 : f == 1 ? 2 : f == 248 ? 1 : 0;
                       want.push_back(frame_rec(f, 4, ch, 0, 0));
                     }
                     return g;
                   }});

  cases.push_back({"IoAhbEndMark", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fx.group("IO_AHB");
                     sector_block(fx, *g, 0, NPCF_BLOCK_IO_AHB, std::vector<DWORD>(9, 4), 0);
                     // The comparison converts to 1 for frames 7 and 8 and to 0 otherwise.
                     for (DWORD f = 0; f < 9; ++f) want.push_back(frame_rec(f, 4, f >= 7, 0, 0));
                     return g;
                   }});

  // Interrupt waits of AVMM2 blocks: the wait value, or the register-bus delay.
  cases.push_back({"Avmm2RnrWait", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     // Frames 10 and 11 are each followed by one 1024 wait.
                     return avmm2_lane(fx, want, 7, {delay_rec(1024, 1)});
                   }});
  cases.push_back({"Avmm2RnrWaitSwitchedOff", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_enable_rnr_avmm2_interrupt_wait", "off");
                     // With the rnr wait setting off, each frame is instead followed by a single
                     // 15360 delay.
                     return avmm2_lane(fx, want, 8, {delay_rec(15360, 1)});
                   }});
  cases.push_back({"Avmm2GdrWaitSize", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_gdr_nop_delay_size", "77");
                     // The GDR size setting sets the wait directly: 77 after each frame.
                     return avmm2_lane(fx, want, 9, {delay_rec(77, 1)});
                   }});
  cases.push_back({"Avmm2GdrWaitSwitchedOff", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_enable_gdr_avmm2_interrupt_wait", "off");
                     return avmm2_lane(fx, want, 6, {delay_rec(15360, 1)});
                   }});
  cases.push_back({"Avmm2IncreasedRnrDelay", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_increase_rnr_avmm2_delay", "on");
                     // The increased-rnr setting keeps the 1024 wait and adds a 15360 delay after
                     // it.
                     return avmm2_lane(fx, want, 7, {delay_rec(1024, 1), delay_rec(15360, 1)});
                   }});
  cases.push_back({"Avmm2NoWait", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_increase_rnr_avmm2_delay", "on");
                     // With `sof` 5 and the same setting on, only the 15360 delay follows each
                     // frame.
                     return avmm2_lane(fx, want, 5, {delay_rec(15360, 1)});
                   }});

  cases.push_back({"RegisterBusControlFrame", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fx.group("PELLAM_CSR");
                     TAVEX_DBLOCK* b = sector_block(fx, *g, 0, NPCF_BLOCK_PELLAM_CSR, {8, 8}, 10);
                     // Only frame 1 is marked. It expects CH 2 and an extra 4048 record whose flag
                     // is 0, while frame 0 gets only the 4048 delay with flag 1 that both frames
                     // share.
                     b->get_frame_at(1)->m_control_frame = 1;
                     b->get_frame_at(1)->m_delay_after = 1;
                     want = {frame_rec(10, 8, 0, 0, 0), delay_rec(4048, 1),
                             frame_rec(11, 8, 2, 0, 0), delay_rec(4048, 1), delay_rec(4048, 0)};
                     return g;
                   }});

  // One block of each type, added directly, so each record carries its own delay.
  cases.push_back({"BlockTypeDelays", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     cfg_set_value("tavex_uibmmr_dly", "55");
                     GROUP_PTR g = fx.group("MIXED");
                     const DWORD types[4] = {NPCF_BLOCK_IO_CSR, NPCF_BLOCK_AIB_CSR,
                                             NPCF_BLOCK_UIB_MMR, NPCF_BLOCK_HNOC_AXI4LITE};
                     for (DWORD k = 0; k < 4; ++k)
                       g->add_dblock(fx.free_block(types[k], {8}, k), 0);
                     // The per-type delays are 200 for IO_CSR, 1000 for AIB_CSR, the configured 55
                     // for UIB_MMR and 1024 for HNOC_AXI4LITE; the second delay_rec argument
                     // differs between types.
                     want = {frame_rec(0, 8, 0, 0, 0), delay_rec(200, 0),
                             frame_rec(1, 8, 0, 0, 1), delay_rec(1000, 1),
                             frame_rec(2, 8, 0, 0, 2), delay_rec(55, 0),
                             frame_rec(3, 8, 0, 0, 3), delay_rec(1024, 1)};
                     return g;
                   }});
  cases.push_back({"MoreBlockTypeDelays", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fx.group("MIXED");
                     const DWORD types[4] = {NPCF_BLOCK_IO_BBUS, NPCF_BLOCK_UIB_BBUS,
                                             NPCF_BLOCK_DIB_BBUS, NPCF_BLOCK_HNOC_AVMM};
                     for (DWORD k = 0; k < 4; ++k)
                       g->add_dblock(fx.free_block(types[k], {8}, k), 0);
                     // The expected delays are 200 for IO_BBUS and 1024 for the other three types;
                     // only HNOC_AVMM's delay has the second argument set to 1.
                     want = {frame_rec(0, 8, 0, 0, 0), delay_rec(200, 0),
                             frame_rec(1, 8, 0, 0, 1), delay_rec(1024, 0),
                             frame_rec(2, 8, 0, 0, 2), delay_rec(1024, 0),
                             frame_rec(3, 8, 0, 0, 3), delay_rec(1024, 1)};
                     return g;
                   }});

  {
    // The ERAM frames expect a fourth argument of 2 and a 100 delay after each one under this
    // device type.
    LANE_CASE c{"EramDelayOnDevice62", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                  GROUP_PTR g = fx.group("ERAM");
                  sector_block(fx, *g, 0, NPCF_BLOCK_ERAM, {8, 8}, 10);
                  want = {frame_rec(10, 8, 0, 2, 0), delay_rec(100, 1), frame_rec(11, 8, 0, 2, 0),
                          delay_rec(100, 1)};
                  return g;
                }};
    // The device type is set on the options rather than in setup, because the fixture is built
    // from them first.
    c.options.device_type = "YV5";
    cases.push_back(c);
  }

  cases.push_back(
      {"YvEramColumns", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
         fx.params().yv_mode = 1;
         GROUP_PTR g = fx.group("ERAM");
         TAVEX_DBLOCK* b = sector_block(fx, *g, 0, NPCF_BLOCK_ERAM, {8, 8, 8, 8}, 10);
         // A column count of 4 with 2 per block gives two columns, so the frames alternate between
         // them.
         fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT, {4});
         fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {2});
         // Two columns: CH 1 ends each pair, CHEXT is the column + 2.
         for (DWORD f = 0; f < 4; ++f)
           want.push_back(frame_rec(10 + f, 8, f % 2, 2, 0, 0, f % 2 + 2));
         return g;
       }});

  cases.push_back(
      {"YvEramInterleave", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
         fx.params().yv_mode = 1;
         GROUP_PTR g = fx.group("ERAM");
         // Interleaving is switched on before any block is added.
         g->enable_interleaving(true);
         for (DWORD k = 0; k < 4; ++k) {
           TAVEX_DBLOCK* b = sector_block(fx, *g, k, NPCF_BLOCK_ERAM, {8, 8}, 10 + 10 * k);
           fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT, {2});
           fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK,
                        {1});
         }
         // Lane order after the reorder: sectors 0, 2, 1, 3 with
         // own-target flags 0, 1, 0, 1 (targets 0, 2, 1, 3); pairs
         // of positions take turns frame by frame.
         const DWORD tag[4] = {10, 30, 20, 40};
         const DWORD thr[4] = {0, 2, 1, 3};
         // Tracing the loops: pair 0 gives 10 (THR 0), 30 (THR 2), 11, 31, and pair 1 gives 20
         // (THR 1), 40 (THR 3), 21, 41.
         for (DWORD pair = 0; pair < 2; ++pair)
           for (DWORD f = 0; f < 2; ++f)
             for (DWORD k = 2 * pair; k < 2 * pair + 2; ++k)
               want.push_back(frame_rec(tag[k] + f, 8, f, 2, thr[k], 0, f + 2));
         return g;
       }});

  cases.push_back({"FirmwareFramingOnAnyBlockType", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     fx.params().fw_type = TAVEX_XR_SSM_FW;
                     GROUP_PTR g = fx.group("CRAM");
                     sector_block(fx, *g, 0, NPCF_BLOCK_CRAM, {8, 8}, 10);
                     sector_block(fx, *g, 1, NPCF_BLOCK_CRAM, {8, 8}, 20);
                     // Under SSM firmware the first block expects CH 3 then CH 2, with 1024 after
                     // its first frame and 4 after its last, while the second block's frames all
                     // expect CH 1 and no delays, even on CRAM.
                     want = {frame_rec(10, 8, 3, 1, 0), delay_rec(1024, 1),
                             frame_rec(11, 8, 2, 1, 0), delay_rec(4, 0),
                             frame_rec(20, 8, 1, 1, 0), frame_rec(21, 8, 1, 1, 0)};
                     return g;
                   }});

  cases.push_back(
      {"FirmwareClassP", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
         // The firmware type is built from a plain integer cast rather than a named constant.
         GROUP_PTR g = fw_lane(fx, static_cast<TAVEX_XR_FW_TYPE>(3));
         // Every first-block frame expects CH 2, with 1024 and 4048 waits placed between them and
         // 1000 then 4 after frame 13; the second block's frames expect CH 1.
         want = {frame_rec(10, 8, 2, 0, 0), delay_rec(1024, 1),        frame_rec(11, 8, 2, 0, 0),
                 delay_rec(4048, 1),        delay_rec(1024, 1),        frame_rec(12, 8, 2, 0, 0),
                 delay_rec(4048, 1),        frame_rec(13, 8, 2, 0, 0), delay_rec(1000, 1),
                 delay_rec(4, 0),           frame_rec(20, 8, 1, 0, 0), frame_rec(21, 8, 1, 0, 0),
                 frame_rec(22, 8, 1, 0, 0), frame_rec(23, 8, 1, 0, 0)};
         return g;
       }});

  cases.push_back({"FirmwareClassQ", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fw_lane(fx, TAVEX_XR_PELLAM_FW2);
                     // Frames 10 to 12 each expect CH 0 followed by 4048; only the last
                     // first-block frame, 13, expects CH 2 and no delay.
                     want = {frame_rec(10, 8, 0, 0, 0), delay_rec(4048, 1),
                             frame_rec(11, 8, 0, 0, 0), delay_rec(4048, 1),
                             frame_rec(12, 8, 0, 0, 0), delay_rec(4048, 1),
                             frame_rec(13, 8, 2, 0, 0)};
                     for (DWORD f = 0; f < 4; ++f) want.push_back(frame_rec(20 + f, 8, 1, 0, 0));
                     return g;
                   }});

  cases.push_back({"FirmwareClassR", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     GROUP_PTR g = fw_lane(fx, TAVEX_XR_FRAMED_FW);
                     // Only frame 11 expects CH 2, followed by 1024 and 4. The other first-block
                     // frames expect CH 0, with 4048 after frames 10 and 12.
                     want = {frame_rec(10, 8, 0, 0, 0), delay_rec(4048, 1),
                             frame_rec(11, 8, 2, 0, 0), delay_rec(1024, 1),
                             delay_rec(4, 0),           frame_rec(12, 8, 0, 0, 0),
                             delay_rec(4048, 1),        frame_rec(13, 8, 0, 0, 0)};
                     for (DWORD f = 0; f < 4; ++f) want.push_back(frame_rec(20 + f, 8, 1, 0, 0));
                     return g;
                   }});

  cases.push_back(
      {"IoFirmwareLane", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
         fx.params().fw_type = TAVEX_XR_IO_FW;
         auto* io = dynamic_cast<TAVEX_EBLOCK*>(fx.gen().get_block("IO_ARRAY", false));
         // The IO array is sized 2 by 2 and given four address rows of two columns.
         fx.add_param(io->block_config(), NPCF_BLOCK_IO_ARRAY, NPCF_PARAMETER_ARRAY_COUNT, {2, 2});
         // Rows with 63 in column 0 or 1 are not addresses: 2 of 4.
         fx.add_arg(io->block_config(), NPCF_BLOCK_IO_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES, 2,
                    {0, 0, 63, 1, 1, 63, 2, 2});
         GROUP_PTR g = fx.group("FW_PARAMS");
         sector_block(fx, *g, 0, NPCF_BLOCK_FW_PARAMS, {8, 8}, 10);
         sector_block(fx, *g, 1, NPCF_BLOCK_FW_PARAMS, {8, 8}, 20);
         // The expected records take the same shape as FirmwareFramingOnAnyBlockType, even though
         // the blocks here are FW_PARAMS.
         want = {frame_rec(10, 8, 3, 0, 0), delay_rec(1024, 1),        frame_rec(11, 8, 2, 0, 0),
                 delay_rec(4, 0),           frame_rec(20, 8, 1, 0, 0), frame_rec(21, 8, 1, 0, 0)};
         return g;
       }});

  {
    LANE_CASE c{"LiteralCodebook", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                  // The literal table is switched on through the group parameters, while the
                  // device table itself comes from options.device_extra.
                  fx.params().use_literals_codebook = 1;
                  GROUP_PTR g = fx.group("CRAM");
                  sector_block(fx, *g, 0, NPCF_BLOCK_CRAM, {20, 12}, 10);
                  want = {frame_rec(10, 20, 0, 1, 0), frame_rec(11, 12, 0, 1, 0)};
                  return g;
                }};
    // The same table is kept in the case, so that the test can undo it when decoding.
    c.codebook = permutation_codebook();
    c.options.device_extra = codebook_param(c.codebook);
    cases.push_back(c);
  }

  cases.push_back({"StoreOnly", [](GROUP_FIXTURE& fx, std::vector<REC>& want) {
                     // Store-only output must still decode to the same records as compressed
                     // output.
                     fx.params().deflate_store_only = 1;
                     GROUP_PTR g = fx.group("CRAM");
                     sector_block(fx, *g, 0, NPCF_BLOCK_CRAM, {100, 36}, 10);
                     want = {frame_rec(10, 100, 0, 1, 0), frame_rec(11, 36, 0, 1, 0)};
                     return g;
                   }});

  return cases;
}

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const LANE_CASE& c, std::ostream* os) { *os << c.name; }

class LaneStream : public ::testing::TestWithParam<LANE_CASE> {};

// Order matters here: settings are cleared before the fixture is built, compress_groups is set
// before setup makes the group, and collect_data runs only after setup has filled lane 0.
TEST_P(LaneStream, InflatesToTheExpectedRecords) {
  const LANE_CASE& c = GetParam();
  cfg_clear();
  GROUP_FIXTURE fx(c.options);
  // The grid must reach x = 3, which TwoColumn2dDoublesTargets and the four-sector cases use.
  fx.make_sectors(4, 2);
  fx.params().compress_groups = 1;
  std::vector<REC> want;
  GROUP_PTR g = c.setup(fx, want);
  ASSERT_NE(g, nullptr);
  g->collect_data(false);

  // ASSERT rather than EXPECT, because decoding an inactive lane would make every later check
  // meaningless.
  ASSERT_TRUE(g->is_thread_active(0));
  EXPECT_FALSE(g->is_thread_active(1)) << "an empty lane has no data";
  EXPECT_EQ(g->get_thread_size(1), 0u);
  const std::vector<REC> got = decode_lane(fx, *g, 0, c.codebook.empty() ? nullptr : &c.codebook);
  // The size is checked on its own, and the loop runs to the shorter length, so a length mismatch
  // never indexes past either vector yet every differing record is still reported by index.
  EXPECT_EQ(got.size(), want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    EXPECT_EQ(got[i], want[i]) << "record " << i;
  // The compressed size kept for lane 0 must equal the size the group reports for that lane.
  EXPECT_EQ(g->m_DcThreads[0].m_CompSize, g->get_thread_size(0));
}

INSTANTIATE_TEST_SUITE_P(Lanes, LaneStream, ::testing::ValuesIn(lane_cases()),
                         [](const ::testing::TestParamInfo<LANE_CASE>& info) {
                           // gtest requires each name to be unique and made of letters, digits or
                           // underscores, and every case name above is.
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Compression forms
// ---------------------------------------------------------------------------

// The deflate block type: 0 stored, 1 fixed codes.
DWORD first_block_type(const std::vector<BYTE>& lane) { return (lane.at(0) >> 1) & 3; }

// Deflate puts BFINAL in bit 0 and BTYPE in bits 1 and 2 of the first byte, so first_block_type
// reads BTYPE straight from the lane's first byte.
TEST(LaneCompression, FixedCodesOrStoredBlocks) {
  for (BYTE store : {0, 1}) {
    SCOPED_TRACE(store);
    GROUP_FIXTURE fx;
    fx.make_sectors(1, 1);
    fx.params().compress_groups = 1;
    fx.params().deflate_store_only = store;
    GROUP_PTR g = fx.group("CRAM");
    fx.add_block(fx.sector(0, 0), NPCF_BLOCK_CRAM, {4000}, 1);
    g->add_mblock(fx.sector(0, 0), 0);
    g->collect_data(false);
    const std::vector<BYTE> lane = lane_bytes(*g, 0);
    EXPECT_EQ(first_block_type(lane), store ? 0u : 1u);
    // Stored data are the stream itself: the header and the frame follow
    // the 5-byte stored-block header.
    if (store) {
      // A stored block's header is one byte plus two 16-bit length fields, 5 bytes in all. A
      // single 4000-byte frame fits in one stored block, so the payload begins at byte 5.
      EXPECT_EQ(lane.size(), 5 + 8 + 4000 + 8u);
      // The frame's first byte comes right after the 8-byte record header, at offset 5 + 8 = 13.
      EXPECT_EQ(lane[5 + 8], frame_byte(1, 0));
    }
    const std::vector<REC> got = decode_lane(fx, *g, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], frame_rec(1, 4000, 0, 1, 0));
  }
}

// One 8-byte frame plus the 8-byte header gives a 16-byte inflated stream in which every byte is
// written as its table position rather than its value.
TEST(LaneCompression, LiteralTableSubstitutesEveryByte) {
  const std::vector<DWORD> codebook = permutation_codebook();
  FIXTURE_OPTIONS options = {};
  options.device_extra = codebook_param(codebook);
  GROUP_FIXTURE fx(options);
  fx.make_sectors(1, 1);
  fx.params().compress_groups = 1;
  fx.params().use_literals_codebook = 1;
  GROUP_PTR g = fx.group("CRAM");
  fx.add_block(fx.sector(0, 0), NPCF_BLOCK_CRAM, {8}, 1);
  g->add_mblock(fx.sector(0, 0), 0);
  g->collect_data(false);
  const std::vector<BYTE> stream = inflate_lane(lane_bytes(*g, 0));
  ASSERT_EQ(stream.size(), 16u);
  // Header byte 0 is FRTYPE 1 << 5: the table holds its codebook position.
  const DWORD position =
      static_cast<DWORD>(std::find(codebook.begin(), codebook.end(), 0x20u) - codebook.begin());
  EXPECT_EQ(stream[0], position);
  // Byte 8 is the frame's first byte; looking it up in the table must give back the frame's own
  // value.
  EXPECT_EQ(codebook[stream[8]], frame_byte(1, 0));
}

// ---------------------------------------------------------------------------
// Stream errors
// ---------------------------------------------------------------------------

struct ERROR_FIXTURE {
  GROUP_FIXTURE fx;
  // Each ERROR_FIXTURE clears the settings and builds a fresh four-by-one grid with compression
  // on, so loops that make one per case keep each case apart.
  ERROR_FIXTURE() {
    cfg_clear();
    fx.make_sectors(4, 1);
    fx.params().compress_groups = 1;
  }
};

TEST(LaneStreamErrors, WriterStopsAtTheEndOfTheInputBuffer) {
  ERROR_FIXTURE e;
  GROUP_PTR g = e.fx.group("CRAM");
  // A block that under-reports its size: the buffer is 0 + 1 * (5 * 8 + 4) + 4098.
  TEST_DBLOCK* b = e.fx.free_block(NPCF_BLOCK_CRAM, {10000}, 1);
  // Reporting size 0 sizes the buffer without the frame. Writing the 8-byte header plus 10000
  // bytes reaches offset 10008, past the 4142-byte buffer, and the writer stops with the quoted
  // message.
  b->report_size(0);
  g->add_dblock(b, 0);
  EXPECT_FATAL(g->collect_data(false),
               "Memory Corruption: data_to_compress_size (4142) < offset (10008)");
}

// A chunk lane must hold exactly one block with at least one chunk, and no chunk may reach past
// the block's frames: {1, 3} on three frames gives 1 + 3 = 4 > 3.
TEST(LaneStreamErrors, ChunkLanes) {
  struct CASE {
    const char* name;
    std::function<void(GROUP_FIXTURE&, TAVEX_MBLOCK_GROUP&)> fill;
    const char* text;
  };
  const CASE cases[] = {
      {"two blocks",
       [](GROUP_FIXTURE& fx, TAVEX_MBLOCK_GROUP& g) {
         for (DWORD k = 0; k < 2; ++k) {
           fx.add_block(fx.sector(k, 0), NPCF_BLOCK_XCVR, {4}, k)->add_chunk({0, 1});
           g.add_mblock(fx.sector(k, 0), 0);
         }
       },
       "blk_count == 1"},
      {"no chunks",
       [](GROUP_FIXTURE& fx, TAVEX_MBLOCK_GROUP& g) {
         fx.add_block(fx.sector(0, 0), NPCF_BLOCK_XCVR, {4}, 1);
         g.add_mblock(fx.sector(0, 0), 0);
       },
       "chunks.size() > 0"},
      {"chunk past the frames",
       [](GROUP_FIXTURE& fx, TAVEX_MBLOCK_GROUP& g) {
         fx.add_block(fx.sector(0, 0), NPCF_BLOCK_XCVR, {4, 4, 4}, 1)->add_chunk({1, 3});
         g.add_mblock(fx.sector(0, 0), 0);
       },
       "(chunk->frame_start + chunk->frame_num) <= m_DcThreadFrames"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    ERROR_FIXTURE e;
    GROUP_PTR g = e.fx.group("XCVR");
    c.fill(e.fx, *g);
    EXPECT_FATAL(g->collect_data(false), c.text);
  }
}

TEST(LaneStreamErrors, ChunkLaneWithItsOwnTarget) {
  ERROR_FIXTURE e;
  e.fx.params().xr_test_mode = 1;
  GROUP_PTR g = e.fx.group("XCVR");
  e.fx.sector(0, 0)->m_own_cnoc_target = 1;
  e.fx.add_block(e.fx.sector(0, 0), NPCF_BLOCK_XCVR, {4}, 1)->add_chunk({0, 1});
  g->add_mblock(e.fx.sector(0, 0), 0);
  // In test mode a sector with its own target is rejected on a chunk lane.
  EXPECT_FATAL(g->collect_data(false), "thr_data == 0");
}

TEST(LaneStreamErrors, TileFirmwareNeedsFrames) {
  ERROR_FIXTURE e;
  e.fx.params().fw_type = TAVEX_XR_PELLAM_FW2;
  GROUP_PTR g = e.fx.group("CNT_FW");
  // The first CNT_FW block has no frames, which the firmware framing rejects even though the
  // second block has one.
  e.fx.add_block(e.fx.sector(0, 0), NPCF_BLOCK_CNT_FW, {}, 1);
  e.fx.add_block(e.fx.sector(1, 0), NPCF_BLOCK_CNT_FW, {8}, 2);
  g->add_mblock(e.fx.sector(0, 0), 0);
  g->add_mblock(e.fx.sector(1, 0), 0);
  EXPECT_FATAL(g->collect_data(false), "pellam_fw_frames > 0");
}

TEST(LaneStreamErrors, YvEramColumnCounts) {
  const struct {
    DWORD count, per_block;
    const char* text;
  } cases[] = {{0, 2, "col_count > 0 && bits_per_col > 0"},
               {4, 0, "col_count > 0 && bits_per_col > 0"},
               {1, 2, "col_count >= bits_per_col"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ERROR_FIXTURE e;
    e.fx.params().yv_mode = 1;
    GROUP_PTR g = e.fx.group("ERAM");
    TAVEX_DBLOCK* b = e.fx.add_block(e.fx.sector(0, 0), NPCF_BLOCK_ERAM, {8}, 1);
    e.fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT, {c.count});
    e.fx.add_param(b->block_config(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK,
                   {c.per_block});
    g->add_mblock(e.fx.sector(0, 0), 0);
    EXPECT_FATAL(g->collect_data(false), c.text);
  }
}

TEST(LaneStreamErrors, InterleavedPairsNeedAnEvenBlockCount) {
  ERROR_FIXTURE e;
  e.fx.params().yv_mode = 1;
  GROUP_PTR g = e.fx.group("ERAM");
  g->enable_interleaving(true);
  // Three interleaved blocks cannot form pairs; YvEramInterleave uses four.
  for (DWORD k = 0; k < 3; ++k) g->add_dblock(e.fx.free_block(NPCF_BLOCK_ERAM, {8}, k), 0);
  EXPECT_FATAL(g->collect_data(false), "blk_count % interleave_blocks == 0");
}

// IO firmware lanes step through the first block's frame count; steps past
// two blocks' worth, or a first block without frames, are errors in both walks.
TEST(LaneStreamErrors, FirmwareStepsStayInsideTheLane) {
  const struct {
    bool compress;
    DWORD first_frames;
    const char* text;
  } cases[] = {{true, 1, "blk_index < blk_count"},
               {false, 1, "invalid vector subscript"},
               {true, 0, "fw_frames > 0"},
               {false, 0, "fw_frames > 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ERROR_FIXTURE e;
    e.fx.params().compress_groups = c.compress;
    e.fx.params().fw_type = TAVEX_XR_IO_FW;
    GROUP_PTR g = e.fx.group("FW_PARAMS");
    // Both blocks go on lane 1; the first has either 1 or 0 frames and the second has 3.
    g->add_dblock(e.fx.free_block(NPCF_BLOCK_FW_PARAMS, std::vector<DWORD>(c.first_frames, 8), 1),
                  1);
    g->add_dblock(e.fx.free_block(NPCF_BLOCK_FW_PARAMS, {8, 8, 8}, 2), 1);
    // With compression the step check fires inside collect_data. Without it collection succeeds
    // and the same walk fails only when the lane is read out, and for the 1-frame case it fails
    // with a different message.
    if (c.compress) {
      EXPECT_FATAL(g->collect_data(false), c.text);
    } else {
      g->collect_data(false);
      EXPECT_EQ(g->m_DcThreads[1].m_DcThreadFrames, 3u) << "the largest frame count, once";
      // The buffer is sized from the group's own report for lane 1, so any failure comes from the
      // step walk and not from the buffer size.
      std::vector<BYTE> out(g->get_thread_size(1));
      EXPECT_FATAL(g->get_thread_data(out.data(), static_cast<DWORD>(out.size()), 1), c.text);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The sample device: a "CRAM" group of its four sectors on two lanes
// ---------------------------------------------------------------------------

TEST(SampleDeviceGroup, CramLanesInflateToTheSectorsFrames) {
  // Settings are cleared first so that values left by the namespace tests cannot change the sample
  // device's delays or framing.
  cfg_clear();
  std::unique_ptr<TAVEX_GEN> loaded = tavex_test::load_sample_device();
  ASSERT_NE(loaded, nullptr);
  TAVEX_GEN& gen = *loaded;
  const tavex_test::SAMPLE_IMAGES images =
      tavex_test::give_sample_images(gen, [](DWORD x, DWORD y, std::vector<BYTE>& image) {
        for (size_t i = 0; i < image.size(); ++i)
          image[i] = static_cast<BYTE>(i * 131 + x * 7 + y * 3);
      });
  ASSERT_TRUE(gen.do_all_blocks());

  // These parameters are set after do_all_blocks and before create_group, so the group picks them
  // up when it collects.
  gen.get_mgr_param()->compress_groups = 1;
  gen.get_mgr_param()->use_literals_codebook = 1;
  std::unique_ptr<TAVEX_IMBLOCK_GROUP> group(gen.create_group());
  group->set_group_type("CRAM", "");
  // Lane L gets sectors (0, L) and (1, L), in x order, which is the order the expected records are
  // built in.
  for (DWORD lane = 0; lane < 2; ++lane)
    for (DWORD x = 0; x < 2; ++x)
      group->add_mblock(gen.get_meta_block("SECTOR_ARRAY", x, lane), lane);
  group->collect_data(false);

  TAVEX_IBLOCK* array = gen.get_block("SECTOR_ARRAY", false);
  // The table is read back from the device's own parameter, unlike LiteralCodebook, which supplies
  // its own table.
  std::vector<DWORD> codebook(256);
  for (DWORD i = 0; i < 256; ++i)
    codebook[i] = array->get_param_value("GZIP_CORVANE_LITERALS_CRAM", i);
  const HDR_LAYOUT layout(gen);
  for (DWORD lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE(lane);
    std::vector<REC> want;
    for (DWORD x = 0; x < 2; ++x) {
      TAVEX_IBLOCK* block =
          gen.get_meta_block("SECTOR_ARRAY", x, lane)->get_generator()->get_block("CRAM", false);
      ASSERT_GT(block->get_number_of_frames(), 0u);
      for (DWORD f = 0; f < block->get_number_of_frames(); ++f) {
        std::vector<BYTE> frame(block->get_frame_size(f));
        block->get_frame_data(f, frame.data());
        // The fifth value is the frame size in 32-bit words, rounded up: a 10-byte frame gives 3.
        want.push_back(
            REC{0, 1, 0, x, static_cast<DWORD>((frame.size() + 3) / 4), 0, 0, pad8(frame)});
      }
    }
    std::vector<BYTE> stream = inflate_lane(lane_bytes(*group, lane));
    // Each inflated byte is a table position, so it is replaced in place by the value stored at
    // that position.
    for (BYTE& b : stream) b = static_cast<BYTE>(codebook[b]);
    EXPECT_EQ(walk_records(stream, layout), want);
  }
  // Each lane's data take whole pages of the group data.
  const DWORD bytes = group->get_group_full_size() - group->get_group_descriptor_size();
  EXPECT_EQ(bytes, (group->get_thread_size(0) + 4095) / 4096 * 4096 +
                       (group->get_thread_size(1) + 4095) / 4096 * 4096);
}
