// Sector CRAM frames: core layouts, S4 coding, frame ranges, the 2D-engine
// conditions and the golden image with its bit swaps.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "npcf.h"
#include "periph_fixture.h"
#include "sample_device.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"
#include "tavex_xr_cram_frame_mgr.h"
#include "test_support.h"
#include "two_d_fixture.h"

namespace {

// Map entry that names no SOF bit. A frame bit whose RBF-to-SOF entry holds it stays 0 whatever
// the image has, and make_sector puts it into the SOF-to-BS map for rows that have no bitstream
// frame.
constexpr DWORD kDummy = 0xFFFFFFFFu;

// Yields start, start+1, …, start+n-1; for example, iota(3, 5) gives {5, 6, 7}. Every identity map
// in these tests is built this way.
std::vector<DWORD> iota(DWORD n, DWORD start = 0) {
  std::vector<DWORD> v(n);
  for (DWORD i = 0; i < n; ++i) v[i] = start + i;
  return v;
}

// Bit n is bit n % 8 of byte n / 8, least significant first, so bit 13 is bit 5 of byte 1. The
// image, the frame cores and the packed rows below all use this order.
bool get_bit(const BYTE* data, uint64_t n) { return (data[n / 8] >> (n % 8)) & 1; }
// Sets or clears one bit in the same LSB-first order as get_bit and leaves the other seven bits of
// that byte as they were.
void put_bit(BYTE* data, uint64_t n, bool v) {
  if (v) {
    data[n / 8] |= static_cast<BYTE>(1u << (n % 8));
  } else {
    data[n / 8] &= static_cast<BYTE>(~(1u << (n % 8)));
  }
}

// A data block whose generator is gone.
class ORPHAN_DBLOCK : public TAVEX_DBLOCK {
 public:
  // The base constructor gets a real generator, and m_gen is cleared afterwards. That way each
  // manager entry point sees a block without one and stops at its "gen != NULL" check.
  explicit ORPHAN_DBLOCK(TAVEX_GEN* gen) : TAVEX_DBLOCK(NPCF_BLOCK_CRAM, gen) { m_gen = nullptr; }
};

// Device data and placement of one sector CRAM block.
struct SETUP {
  // SOF frame count. With the default 128 columns the image is 4 x 128 = 512 bits, the size the
  // manager's data-size check expects.
  DWORD rows = 4;
  // Region widths in bits. The set-up checks want them to be multiples of 32 once DR0's phantom
  // bits are taken off.
  DWORD dr0 = 64;
  DWORD dr1 = 64;
  DWORD cols = 0;           // 0: dr0 + dr1
  std::vector<DWORD> dras;  // empty: {dr0, dr1}
  // Pairs {first, last} of inclusive spare SOF row ranges. A trailing odd value is skipped by the
  // expanding loop in make_sector.
  std::vector<DWORD> spare;
  std::vector<DWORD> bs_to_sof;  // empty: the frames that are not spare
  std::vector<DWORD> sof_to_bs;  // empty: the inverse of bs_to_sof
  bool maps = true;
  std::vector<DWORD> rbf_to_sof;        // empty: identity
  std::vector<DWORD> rbf_to_sof_rev32;  // empty: identity
  // One 32-bit mask word per S4 group. A 64-bit frame needs 16 of them, since 16 x 4 code bits =
  // 64.
  std::vector<DWORD> s4_mask;
  // Handed to the device as U8 elements rather than the U32 default.
  std::vector<DWORD> dra_s4_info;
  std::vector<DWORD> bit_swaps;  // rows {position, op}
  std::vector<DWORD> dr0_phantom;
  std::vector<DWORD> dr1_phantom;
  // Width given to the DR0 phantom argument; set-up checks for 2, and one case sets 3 to reach
  // that check. The DR1 phantom argument always gets width 2.
  DWORD phantom_width = 2;
  bool brow = true;
  // Frames per row for the brow argument. The 2D spec divides rows by it, and a 0 here trips
  // "frames_per_row > 0" at process time.
  DWORD brow_frame_size = 1;
  DWORD frame_mode = 0;
  bool mblock = true;
  DWORD x = 3;
  DWORD y = 1;
  DWORD device_type = NPCF_DEVICE_XR_FAKE;
  // With false, the CNT header block is left out, which the manager's init rejects.
  bool cnt_header = true;
  bool user_data = true;
  // With false, make_sector returns before init_frame_mgr, so a test can add S4 device data first
  // or expect init itself to fail.
  bool init = true;
  bool two_d = false;  // the device data of a 2D engine over 16-byte frames

  // Defaults to 64 + 64 = 128 columns; a nonzero cols overrides the DR sum, so rows and regions
  // can disagree on purpose.
  DWORD columns() const { return cols != 0 ? cols : dr0 + dr1; }
};

// What the blocks borrow, first constructed and last destroyed.
struct CRAM_RECORDS {
  // Device the manager reads its parameters and arguments from; make_sector sets its caller device
  // type from SETUP.device_type.
  NPCF_DEVICE_INFO device{NPCF_DEVICE_XR_FAKE};
  // CNOC: X 0/6, Y 6/6, LEN 12/14, MSG_TYPE 26/2, SRC 28/4 (one word).
  NPCF_DYN_DATA cnoc_dyn{NPCF_DYN_DATA_CNOC_HEADER, 0, 0, 32};
  // CNT: WRITE_OP 0/4, AREG 4/4, LEN 8/16, RSVD 24/8, OFFSET 32/32 (two words).
  NPCF_DYN_DATA cnt_dyn{NPCF_DYN_DATA_CNT_HEADER, 0, 0, 64};
};

struct SECTOR : CRAM_RECORDS, periph_test::SECTOR_GENS {
  // Both are created with new in make_sector and handed to the generator and block; the tests only
  // keep the pointers to inspect results.
  TAVEX_DBLOCK* block = nullptr;
  TAVEX_XR_CRAM_FRAME_MGR* mgr = nullptr;
  // Random image of rows x cols bits, LSB first, rows packed back to back with no padding between
  // them. Tests often clear it and set single bits before processing.
  std::vector<BYTE> image;
  // Row pitch in bits for image_bit, set_image_bit and row_bits; it always equals
  // SETUP::columns().
  DWORD cols = 0;

  // Manager options of the sector's generator. Tests change header, S4, range and 2D options here
  // after init and before each process call.
  TAVEX_MGR_PARAM& param() { return *gen->get_mgr_param(); }
  // row * cols is taken in 64 bits so a large image index cannot wrap a DWORD.
  bool image_bit(DWORD row, DWORD bit) const {
    return get_bit(image.data(), uint64_t{row} * cols + bit);
  }
  void set_image_bit(DWORD row, DWORD bit, bool v) {
    put_bit(image.data(), uint64_t{row} * cols + bit, v);
  }
  // Bits first.. first+count-1 of SOF frame `row`, packed from bit 0.
  std::vector<BYTE> row_bits(DWORD row, DWORD first, DWORD count) const {
    // Rounds up to whole bytes: 96 bits make 12 bytes, and 5 bits make 1 byte whose top three bits
    // stay 0.
    std::vector<BYTE> out((count + 7) / 8);
    for (DWORD i = 0; i < count; ++i) put_bit(out.data(), i, image_bit(row, first + i));
    return out;
  }
  // Copies the core segment of built frame `frame` so tests can compare it byte for byte with a
  // layout computed by hand.
  std::vector<BYTE> core(DWORD frame) const {
    const TAVEX_FRAME_SEGMENT* seg = block->get_frame_at(frame)->find_segment(TAVEX_SEGMENT_CORE);
    return std::vector<BYTE>(seg->data(), seg->data() + seg->size());
  }
  // Runs the manager over the block with the block's own config and returns its success flag. The
  // block-level process(false) is used instead where host frame ranges are under test.
  bool process() { return mgr->process(block, block->block_config()); }
};

// Builds one sector in dependency order: generators, the CNOC and optional CNT header blocks, the
// CRAM block and its frame info, every device parameter and argument SETUP asks for, a seeded
// random image, and last the manager. Init comes at the very end because it reads everything
// before it.
std::unique_ptr<SECTOR> make_sector(const SETUP& setup, unsigned seed = 1) {
  auto s = std::make_unique<SECTOR>();
  const DWORD cols = setup.columns();
  s->cols = cols;
  s->device.set_caller_device_type(setup.device_type);
  periph_test::add_fields(s->cnoc_dyn, periph_test::kCnocFields);
  periph_test::add_fields(s->cnt_dyn, periph_test::kCntFields);

  // mblock false leaves the sector without a meta-block; header mode and 2D engine registration
  // both look for one.
  s->make_gens(setup.mblock, setup.x, setup.y);

  auto* cnoc = new TAVEX_SBLOCK(NPCF_BLOCK_CNOC_HEADER, false, 1, false, s->gen);
  cnoc->set_dyn_values({&s->cnoc_dyn});
  s->gen->test_add_block(cnoc, NPCF_BLOCK_CNOC_HEADER);
  if (setup.cnt_header) {
    auto* cnt = new TAVEX_SBLOCK(NPCF_BLOCK_CNT_HEADER, false, 2, false, s->gen);
    cnt->set_dyn_values({&s->cnt_dyn});
    s->gen->test_add_block(cnt, NPCF_BLOCK_CNT_HEADER);
  }

  auto* block = new TAVEX_DBLOCK(NPCF_BLOCK_CRAM, s->gen);
  s->gen->test_add_block(block, NPCF_BLOCK_CRAM);
  s->block = block;
  auto* info = new FRAME_INFO();
  info->frame_type = NPCF_FRAME_XR_CRAM;
  info->frame_mode = setup.frame_mode;
  block->set_frame_info(info);

  TAVEX_BLOCK_CONFIG* config = block->block_config();
  // Both helpers create the record in the device and attach it to the block config at once; they
  // capture config and s by reference and are used only here.
  auto param = [&](DWORD type, std::vector<DWORD> values) {
    config->add_param(s->device.add_parameter(NPCF_BLOCK_CRAM, type, values));
  };
  auto arg = [&](DWORD type, DWORD width, std::vector<DWORD> values,
                 NPCF_ARG::ELEMENT element = NPCF_ARG::U32) {
    config->add_arg(s->device.add_arg(NPCF_BLOCK_CRAM, type, width, std::move(values), element));
  };
  param(NPCF_PARAMETER_CRAM_ALGO, {3});
  param(NPCF_PARAMETER_CRAM_FRAME_COUNT, {setup.rows});
  // The bit count is the column count. Every map width and the user-data size check (rows x
  // columns, 512 by default) derive from it.
  param(NPCF_PARAMETER_CRAM_BIT_COUNT, {cols});
  // By default DRAS gets two entries {dr0, dr1}. A test supplies four entries to show that a
  // four-entry list is also accepted.
  param(NPCF_PARAMETER_DRAS,
        setup.dras.empty() ? std::vector<DWORD>{setup.dr0, setup.dr1} : setup.dras);

  // Expands spare pairs into a flag per row: {2, 3} marks rows 2 and 3, since r runs up to the
  // last value inclusive.
  std::vector<bool> spare(setup.rows, false);
  for (size_t i = 0; i + 1 < setup.spare.size(); i += 2)
    for (DWORD r = setup.spare[i]; r <= setup.spare[i + 1]; ++r) spare[r] = true;
  if (!setup.spare.empty()) arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS, 2, setup.spare);
  // The default BS-to-SOF map lists the non-spare rows in order. Six rows with {2, 3} spare give
  // {0, 1, 4, 5}, so four bitstream frames.
  std::vector<DWORD> bs_to_sof = setup.bs_to_sof;
  if (bs_to_sof.empty()) {
    for (DWORD r = 0; r < setup.rows; ++r)
      if (!spare[r]) bs_to_sof.push_back(r);
  }
  std::vector<DWORD> sof_to_bs = setup.sof_to_bs;
  // The default inverse starts every SOF row at kDummy, then gives each listed row its bitstream
  // index: {0, 1, 4, 5} becomes {0, 1, kDummy, kDummy, 2, 3}. Entries at or past the row count are
  // skipped, so a deliberately bad map cannot write outside the vector.
  if (sof_to_bs.empty()) {
    sof_to_bs.assign(setup.rows, kDummy);
    for (DWORD a = 0; a < bs_to_sof.size(); ++a)
      if (bs_to_sof[a] < setup.rows) sof_to_bs[bs_to_sof[a]] = a;
  }
  arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, setup.rows, sof_to_bs);
  arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP, static_cast<DWORD>(bs_to_sof.size()),
      bs_to_sof);
  if (setup.maps) {
    // Only the RBF-to-SOF maps vary between tests; both SOF-to-RBF maps are always the identity
    // over the columns.
    const std::vector<DWORD> plain = setup.rbf_to_sof.empty() ? iota(cols) : setup.rbf_to_sof;
    const std::vector<DWORD> rev32 =
        setup.rbf_to_sof_rev32.empty() ? iota(cols) : setup.rbf_to_sof_rev32;
    arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP, cols, iota(cols));
    arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP, static_cast<DWORD>(plain.size()), plain);
    arg(NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32, cols, iota(cols));
    arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32, static_cast<DWORD>(rev32.size()), rev32);
  }
  if (!setup.s4_mask.empty())
    arg(NPCF_ARGUMENT_S4_4BIT_MASK, static_cast<DWORD>(setup.s4_mask.size()), setup.s4_mask);
  if (!setup.dra_s4_info.empty()) {
    arg(NPCF_ARGUMENT_DRA_S4_INFO, static_cast<DWORD>(setup.dra_s4_info.size()), setup.dra_s4_info,
        NPCF_ARG::U8);
  }
  if (!setup.bit_swaps.empty()) arg(NPCF_ARGUMENT_CRAM_BIT_SWAP_IDX, 2, setup.bit_swaps);
  if (!setup.dr0_phantom.empty())
    arg(NPCF_ARGUMENT_XR_DR0_ERAM_PHTOM, setup.phantom_width, setup.dr0_phantom);
  if (!setup.dr1_phantom.empty()) arg(NPCF_ARGUMENT_XR_DR1_ERAM_PHTOM, 2, setup.dr1_phantom);
  if (setup.brow) arg(NPCF_ARGUMENT_BROW_FRAME_SIZE, 1, {setup.brow_frame_size});
  // The 2D engine's blocks follow the brow grouping: 4 rows with brow 2 give spec.rows 2 of height
  // 2, which the 2D test checks on the engine.
  if (setup.two_d) {
    two_d_test::BLOCK_SPEC spec;
    spec.rows = setup.rows / setup.brow_frame_size;
    spec.height = setup.brow_frame_size;
    spec.ip_info = {0, 1, 7, 7};
    spec.dras.clear();  // the block has its own
    two_d_test::give_2d_device_data(*block, s->device, spec);
    two_d_test::give_device_type(*s->gen, setup.device_type);
  }

  // A fixed seed gives a reproducible image; tests pass their own seed when several shapes should
  // not share identical bytes.
  std::mt19937 rng(seed);
  // Rounded up to whole bytes. With 3 rows of 60 columns, 180 bits take 23 bytes and the last 4
  // bits are padding.
  s->image.resize((uint64_t{setup.rows} * cols + 7) / 8);
  for (BYTE& b : s->image) b = static_cast<BYTE>(rng());
  // The size is given in bits (rows * cols), the unit of the "user_cram_size … != 512" message the
  // data tests expect.
  if (setup.user_data)
    block->set_data(TAVEX_BLOCK_DATA_CRAM, s->image.data(), setup.rows * cols, nullptr);

  // The manager is attached to the block and given the device before init, since init reads both
  // the block config and the device records.
  s->mgr = new TAVEX_XR_CRAM_FRAME_MGR();
  block->test_set_frame_mgr(s->mgr);
  s->mgr->test_set_device_info(&s->device);
  // Plain frames without headers unless a test says otherwise.
  s->param().no_frame_headers = 1;
  s->param().advanced_s4_mode = 0;
  if (setup.init) {
    EXPECT_TRUE(block->init_frame_mgr());
  }
  return s;
}

using periph_test::field;

// ---------------------------------------------------------------------------
// Selection and set-up
// ---------------------------------------------------------------------------

TEST(XrCramSetup, FrameTypeTenSelectsTheManager) {
  TAVEX_GEN gen;
  auto* block = new TAVEX_DBLOCK(NPCF_BLOCK_CRAM, &gen);
  gen.test_add_block(block, NPCF_BLOCK_CRAM);
  auto* info = new FRAME_INFO();
  info->frame_type = NPCF_FRAME_XR_CRAM;
  block->set_frame_info(info);
  // Expected only as the manager kind that frame type NPCF_FRAME_XR_CRAM selects; no frames are
  // built here.
  block->set_random_filler(0x1234);  // makes the manager; it has no trailer to fill
  auto* mgr = dynamic_cast<TAVEX_XR_CRAM_FRAME_MGR*>(block->frame_mgr());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->get_block(), block);
  // This generator has loaded no device data.
  EXPECT_FATAL(block->init_frame_mgr(), "device_pcf != NULL");
}

TEST(XrCramSetup, ReadsShapeHeadersAndBitSwapTable) {
  SETUP setup;
  setup.rows = 6;
  setup.spare = {2, 3};
  setup.bit_swaps = {7, 0, 40, 5, 0xFFFF, 3};
  auto s = make_sector(setup);
  // Six rows with spare rows 2 and 3 leave four bitstream frames, seen the same through the
  // manager and the block.
  EXPECT_EQ(s->mgr->get_number_of_potential_frames(), 4u);
  EXPECT_EQ(s->block->get_number_of_potential_frames(), 4u);
  // A one-word CNOC header plus a two-word CNT header: 4 + 8 = 12 bytes.
  EXPECT_EQ(s->mgr->header_size(), 12u);
  // Each {position, op} row becomes op << 16 | position: {7, 0} gives 7, {40, 5} gives 0x50028,
  // and {0xFFFF, 3} gives 0x3FFFF.
  EXPECT_EQ(s->mgr->bit_swap_table(), (std::vector<DWORD>{7, 0x50028, 0x3FFFF}));
}

TEST(XrCramSetup, InconsistentSetUpIsAnInternalError) {
  using EDIT = std::function<void(SETUP&)>;
  // Each edit breaks one set-up rule, and the paired text is the fatal message init is expected to
  // raise.
  const std::vector<std::pair<EDIT, std::string>> cases = {
      {[](SETUP& s) {
         // Three phantom ranges with width 3 rather than the required 2.
         s.dr0_phantom = {0, 15, 16, 31, 32, 47};
         s.phantom_width = 3;
       },
       "width == 2"},
      {[](SETUP& s) { s.cnt_header = false; }, "m_cnoc_blk != NULL && m_cnt_blk != NULL"},
      {[](SETUP& s) {
         // Three DRAS entries, neither the two nor the four that init accepts.
         s.dras = {64, 64, 0};
       },
       "dras_count == 2 || dras_count == 4"},
      {[](SETUP& s) { s.dr0 = 48; }, "m_dr0_data % 32 == 0"},
      {[](SETUP& s) { s.dr1 = 40; }, "m_dr1_data % 32 == 0"},
      {[](SETUP& s) {
         // Positions and ops must each fit in 16 bits to be packed as op << 16 | position.
         s.bit_swaps = {0x10000, 0};
       },
       "bit_pos <= 0xFFFF && op <= 0xFFFF"},
      {[](SETUP& s) {
         s.bit_swaps = {0, 0x10000};
       },
       "bit_pos <= 0xFFFF && op <= 0xFFFF"},
  };
  for (const auto& [edit, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    // Init is deferred so the failure shows at the explicit init_frame_mgr call, not inside
    // make_sector.
    setup.init = false;
    edit(setup);
    auto s = make_sector(setup);
    EXPECT_FATAL(s->block->init_frame_mgr(), text);
  }

  // Four DRAS entries are fine; the phantom total comes off DR0 before the check.
  SETUP setup;
  // DR0 of 80 minus the 16 phantom bits 0..15 leaves 64, a multiple of 32, so this sector
  // initialises.
  setup.dras = {80, 64, 8, 8};
  setup.dr0 = 80;
  setup.dr0_phantom = {0, 15};
  make_sector(setup);

  // A manager with no block, then a block with a manager but no config, each stops at its own
  // check.
  TAVEX_XR_CRAM_FRAME_MGR lone;
  EXPECT_FATAL(lone.init(), "block != NULL");
  TAVEX_DBLOCK bare;
  bare.test_set_frame_mgr(new TAVEX_XR_CRAM_FRAME_MGR());
  EXPECT_FATAL(bare.init_frame_mgr(), "config != NULL");
}

TEST(XrCramSetup, BlockWithoutGeneratorIsAnInternalError) {
  NPCF_DEVICE_INFO device(NPCF_DEVICE_XR_FAKE);
  TAVEX_GEN gen;
  ORPHAN_DBLOCK block(&gen);
  auto* mgr = new TAVEX_XR_CRAM_FRAME_MGR();
  block.test_set_frame_mgr(mgr);
  mgr->test_set_device_info(&device);
  TAVEX_BLOCK_CONFIG* config = block.block_config();
  // Just enough records for a one-row, one-bit sector, so that each entry point below gets as far
  // as needing the generator.
  for (DWORD type :
       {NPCF_PARAMETER_CRAM_ALGO, NPCF_PARAMETER_CRAM_FRAME_COUNT, NPCF_PARAMETER_CRAM_BIT_COUNT})
    config->add_param(device.add_parameter(NPCF_BLOCK_CRAM, type, {1}));
  for (DWORD type :
       {NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP})
    config->add_arg(device.add_arg(NPCF_BLOCK_CRAM, type, 1, {0}));
  BYTE one_bit = 1;
  block.set_data(TAVEX_BLOCK_DATA_CRAM, &one_bit, 1, nullptr);
  EXPECT_FATAL(block.init_frame_mgr(), "gen != NULL");
  EXPECT_FATAL(mgr->process(&block, config), "gen != NULL");
  EXPECT_FATAL(mgr->partial_process(&block, config, 0, 0), "gen != NULL");
  EXPECT_FATAL(mgr->dump_expected_data("x.img"), "gen != NULL");
}

// ---------------------------------------------------------------------------
// Core layouts
// ---------------------------------------------------------------------------

TEST(XrCramLayout, IdentityMapsWithoutHeadersCopyTheUserRows) {
  auto s = make_sector(SETUP{});
  ASSERT_TRUE(s->block->process(false));
  ASSERT_EQ(s->block->get_number_of_frames(), 4u);
  // Four 128-bit rows are 64 bytes.
  EXPECT_EQ(s->block->get_block_size(), 64u);
  EXPECT_FALSE(s->block->is_advanced_s4());
  for (DWORD r = 0; r < 4; ++r) {
    // Each 128-bit row is 16 image bytes. With identity maps, no headers and a 64-bit DR0 (bit 5
    // clear, so no gap), the core equals that slice.
    const std::vector<BYTE> expected(s->image.begin() + r * 16, s->image.begin() + r * 16 + 16);
    EXPECT_EQ(s->core(r), expected) << "row " << r;
  }
  // Every frame is one core segment and nothing else.
  const TAVEX_FRAME* frame = s->block->get_frame_at(0);
  EXPECT_EQ(frame->m_segments.size(), 1u);
  EXPECT_TRUE(frame->m_pre_frames.empty() && frame->m_post_frames.empty());
  EXPECT_EQ(frame->frame_size(), 16u);
}

TEST(XrCramLayout, Dr1GapFollowsBitFiveOfDr0) {
  struct CASE {
    DWORD dr0, dr1, gap;
  };
  // The gap is 4 bytes whenever DR0 has bit 5 (value 32) set: 96 and 160 have it, 128 and 64 do
  // not.
  for (const CASE& c : {CASE{96, 64, 4}, CASE{128, 32, 0}, CASE{160, 64, 4}, CASE{64, 64, 0}}) {
    SCOPED_TRACE(c.dr0);
    SETUP setup;
    setup.dr0 = c.dr0;
    setup.dr1 = c.dr1;
    // Seeding with dr0 gives each case a different image.
    auto s = make_sector(setup, c.dr0);
    ASSERT_TRUE(s->process());
    const DWORD dr0_bytes = c.dr0 / 8;
    const DWORD dr1_bytes = c.dr1 / 8;
    // For example, 96/64 gives 12 + 8 + 4 = 24 bytes, and 128/32 gives 16 + 4 + 0 = 20.
    EXPECT_EQ(s->mgr->core_size(), dr0_bytes + dr1_bytes + c.gap);
    for (DWORD r = 0; r < 4; ++r) {
      const std::vector<BYTE> core = s->core(r);
      const std::vector<BYTE> row = s->row_bits(r, 0, c.dr0 + c.dr1);
      // DR0 bytes come first, then the zero gap, then the DR1 bytes shifted right by the gap.
      EXPECT_TRUE(std::equal(row.begin(), row.begin() + dr0_bytes, core.begin()));
      for (DWORD i = 0; i < c.gap; ++i) EXPECT_EQ(core[dr0_bytes + i], 0) << i;
      EXPECT_TRUE(std::equal(row.begin() + dr0_bytes, row.end(), core.begin() + dr0_bytes + c.gap));
    }
  }
}

// Plain frames read the SOF frame through the word-reversed map when the
// frames are advanced S4 ones and through the plain map otherwise. Here the
// plain map is the identity and the other reverses each 32-bit word.
TEST(XrCramLayout, AdvancedS4FramesUseTheWordReversedMap) {
  struct CASE {
    BYTE advanced_s4;
    DWORD row0_byte, row0_value;  // SOF bit 0 of row 0
    DWORD row1_byte, row1_value;  // SOF bit 33 of row 1
  } cases[] = {
      {0, 0, 0x01, 4, 0x02},  // frame bits 0 and 33
      {1, 3, 0x80, 7, 0x40},  // frame bits 31 and 62
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(int{c.advanced_s4});
    SETUP setup;
    // i ^ 31 flips the low five bits, which reverses the bit order inside each 32-bit word: bit 0
    // maps to 31 and bit 33 maps to 62.
    for (DWORD i = 0; i < 128; ++i) setup.rbf_to_sof_rev32.push_back(i ^ 31);
    auto s = make_sector(setup);
    s->param().advanced_s4 = c.advanced_s4;  // advanced_s4_mode 0: no S4 codes
    // The image is cleared so the two set bits are the only ones that can show in the cores.
    std::fill(s->image.begin(), s->image.end(), 0);
    s->set_image_bit(0, 0, true);
    s->set_image_bit(1, 33, true);
    ASSERT_TRUE(s->process());
    EXPECT_EQ(s->block->is_advanced_s4(), c.advanced_s4 != 0);
    // Frame bit 31 is byte 3 value 0x80, and frame bit 62 is byte 7 value 0x40; without advanced
    // S4 the bits stay at 0 and 33.
    std::vector<BYTE> row0(16, 0), row1(16, 0);
    row0[c.row0_byte] = static_cast<BYTE>(c.row0_value);
    row1[c.row1_byte] = static_cast<BYTE>(c.row1_value);
    EXPECT_EQ(s->core(0), row0);
    EXPECT_EQ(s->core(1), row1);
  }
}

TEST(XrCramLayout, HeadersCarryTheSectorPositionAndRegionLengths) {
  SETUP setup;
  setup.dr1 = 96;
  setup.x = 37;
  setup.y = 12;
  auto s = make_sector(setup);
  s->param().no_frame_headers = 0;
  ASSERT_TRUE(s->process());
  // D = 20 data bytes plus two 12-byte header pairs.
  ASSERT_EQ(s->mgr->core_size(), 44u);
  for (DWORD r = 0; r < 4; ++r) {
    const std::vector<BYTE> core = s->core(r);
    // Per core: CNOC at 0, CNT at 4, DR0 at 12..19, the second CNOC at 20, its CNT at 24, and DR1
    // at 32..43.
    const BYTE* cnoc0 = core.data();
    const BYTE* cnt0 = core.data() + 4;
    const BYTE* cnoc1 = core.data() + 20;
    const BYTE* cnt1 = core.data() + 24;
    EXPECT_EQ(field(cnoc0, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_SRC), 0u);
    // LEN counts 32-bit words: the three-word header pair plus DR0's 64 bits as 2 words. The
    // second pair carries DR1's 96 bits as 3.
    EXPECT_EQ(field(cnoc0, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_LEN), 3u + 2u);
    EXPECT_EQ(field(cnoc0, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_MSG_TYPE), 0u);
    EXPECT_EQ(field(cnoc0, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_X), 37u);
    EXPECT_EQ(field(cnoc0, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_Y), 12u);
    // Write op, CNT length and offset differ between the DR0 and DR1 headers; the test pins their
    // values for each pair.
    EXPECT_EQ(field(cnt0, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 3u);
    EXPECT_EQ(field(cnt0, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_LEN), 2u);
    EXPECT_EQ(field(cnt0, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_AREG), 0u);
    EXPECT_EQ(field(cnt0, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_OFFSET), 0x24000u);
    EXPECT_EQ(field(cnt0, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_RSVD), 0u);
    EXPECT_EQ(field(cnoc1, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_LEN), 3u + 3u);
    EXPECT_EQ(field(cnoc1, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_X), 37u);
    EXPECT_EQ(field(cnoc1, s->cnoc_dyn, NPCF_OB_DATA_CNOC_HDR_Y), 12u);
    EXPECT_EQ(field(cnt1, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_WRITE_OP), 5u);
    EXPECT_EQ(field(cnt1, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_LEN), 3u);
    EXPECT_EQ(field(cnt1, s->cnt_dyn, NPCF_OB_DATA_CNT_HDR_OFFSET), 0x25000u);
    // DR0 right behind the first pair, DR1 right behind the second.
    const std::vector<BYTE> dr0 = s->row_bits(r, 0, 64);
    const std::vector<BYTE> dr1 = s->row_bits(r, 64, 96);
    EXPECT_TRUE(std::equal(dr0.begin(), dr0.end(), core.begin() + 12));
    EXPECT_TRUE(std::equal(dr1.begin(), dr1.end(), core.begin() + 32));
  }

  // Frame mode 1 is never S4-capable, so headers work with S4 on.
  SETUP mode1 = setup;
  mode1.frame_mode = 1;
  auto t = make_sector(mode1);
  t->param().no_frame_headers = 0;
  t->param().advanced_s4_mode = 1;
  EXPECT_TRUE(t->process());
  // Same 44-byte core as the headerless-S4-off case above with headers on.
  EXPECT_EQ(t->mgr->core_size(), 44u);
}

TEST(XrCramLayout, HeaderModeNeedsAMetaBlockAndWholeDr0Words) {
  SETUP setup;
  setup.mblock = false;
  auto s = make_sector(setup);
  s->param().no_frame_headers = 0;
  // The header X and Y come from the meta-block, so header mode without one is fatal.
  EXPECT_FATAL(s->process(), "mblock != NULL");
  // Without headers the same sector builds: no position is needed.
  s->param().no_frame_headers = 1;
  EXPECT_TRUE(s->process());

  SETUP odd;
  // 80-bit regions with 16 phantom bits each. The header check looks at the raw DRAS value, which
  // 80 fails, while headerless frames accept it.
  odd.dr0 = 80;
  odd.dr1 = 80;
  odd.dr0_phantom = {0, 15};
  odd.dr1_phantom = {64, 79};
  auto t = make_sector(odd);
  t->param().no_frame_headers = 0;
  EXPECT_FATAL(t->process(), "m_dras[0] % 32 == 0");
  t->param().no_frame_headers = 1;
  ASSERT_TRUE(t->process());
  // Without headers DR1 simply follows DR0's 80 bits.
  const std::vector<BYTE> row = t->row_bits(0, 0, 160);
  // 80 + 80 = 160 bits = 20 bytes. 80 has bit 5 clear, so there is no gap and the core is the
  // packed row itself.
  EXPECT_EQ(t->core(0), row);

  t->param().advanced_s4_mode = 1;
  t->param().no_frame_headers = 0;
  // Advanced S4 combined with headers is rejected before any frame is built.
  EXPECT_FATAL(t->process(), "S4 and LSM mode not supported");
}

// ---------------------------------------------------------------------------
// S4 coding
// ---------------------------------------------------------------------------

// 16 mask entries: a pair, a run, an empty group, another pair, then empty.
std::vector<DWORD> mask_example() {
  // 0xFFFFFFFF entries are empty groups, which code as 0.
  std::vector<DWORD> mask(16, 0xFFFFFFFF);
  // The top bit marks a pair, and the low value names its odd second bit; 5 means bits 4 and 5,
  // and an even value is fatal.
  mask[0] = 0x80000005;  // pair at bits 4, 5
  // A run value names its top bit and covers it and the three below it, with bit 7 as code bit 0.
  mask[1] = 7;           // bits 7, 6, 5, 4
  mask[3] = 0x80000001;  // pair at bits 0, 1
  return mask;
}

TEST(XrCramS4, AdvancedS4ModeChoosesTheCoding) {
  struct CASE {
    BYTE mode;
    DWORD device;
    BYTE advanced_option;
    bool advanced;
    DWORD core;
  };
  // 64-bit rows: D = 8 bytes; S4 pairs take 16, the 16-entry mask 8; plain
  // frames add the 4-byte DR1 gap of a 32-bit DR0.
  const CASE cases[] = {
      {1, NPCF_DEVICE_XR_MINICHIP, 1, false, 16}, {1, NPCF_DEVICE_XR_MINIMINICHIP, 1, false, 16},
      {1, NPCF_DEVICE_XR5, 1, false, 16},         {1, NPCF_DEVICE_XR_FAKE, 0, true, 8},
      {2, NPCF_DEVICE_XR_FAKE, 1, false, 16},     {3, NPCF_DEVICE_XR_MINICHIP, 0, true, 8},
      {4, NPCF_DEVICE_XR_FAKE, 1, true, 8},       {4, NPCF_DEVICE_XR_FAKE, 0, false, 16},
      {0, NPCF_DEVICE_XR_FAKE, 0, false, 12},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.device));
    SETUP setup;
    setup.dr0 = 32;
    setup.dr1 = 32;
    setup.s4_mask = mask_example();
    setup.device_type = c.device;
    auto s = make_sector(setup);
    s->param().advanced_s4_mode = c.mode;
    s->param().advanced_s4 = c.advanced_option;
    ASSERT_TRUE(s->process());
    EXPECT_EQ(s->block->is_advanced_s4(), c.advanced);
    EXPECT_EQ(s->mgr->advanced_s4(), c.advanced);
    EXPECT_EQ(s->mgr->core_size(), c.core);
  }
}

TEST(XrCramS4, PairsFromTheMapGiveHandComputedNibbles) {
  SETUP setup;
  setup.dr0 = 32;
  setup.dr1 = 32;
  setup.device_type = NPCF_DEVICE_XR_MINICHIP;  // S4 default off: pairs of the map
  // An identity map with two edits: entry 6 is a dummy and entry 8 points at SOF bit 20.
  setup.rbf_to_sof = iota(64);
  setup.rbf_to_sof[6] = kDummy;
  setup.rbf_to_sof[8] = 20;
  auto s = make_sector(setup);
  s->param().advanced_s4_mode = 1;
  std::fill(s->image.begin(), s->image.end(), 0);
  // Bits 0, 3, 4, 5, 6, 7 and 21 set in row 0 only; row 1 stays clear, so its core is all zero.
  for (DWORD bit : {0, 3, 4, 5, 6, 7, 21}) s->set_image_bit(0, bit, true);
  ASSERT_TRUE(s->process());
  std::vector<BYTE> expected(16, 0);
  expected[0] = 0x84;  // group 0: first bit only -> 4; group 1: second only -> 8
  expected[1] = 0x0C;  // group 2: both -> 12; group 3: dummy pair -> 0 despite bits 6, 7
  expected[2] = 0x08;  // group 4: the pair at 20, 21 -> 8
  expected[5] = 0x08;  // group 10 is that pair too, by the identity part of the map
  EXPECT_EQ(s->core(0), expected);
  EXPECT_EQ(s->core(1), std::vector<BYTE>(16, 0));
  // A 64-bit row coded from the map gives 32 two-bit groups, each a pair; the 4-bit codes fill 16
  // bytes.
  EXPECT_EQ(s->mgr->s4_decode(), std::vector<DWORD>(32, TAVEX_S4_GROUP_PAIR));
}

TEST(XrCramS4, MaskGroupsGiveHandComputedNibbles) {
  SETUP setup;
  setup.dr0 = 32;
  setup.dr1 = 32;
  setup.s4_mask = mask_example();
  auto s = make_sector(setup);
  s->param().advanced_s4_mode = 1;
  std::fill(s->image.begin(), s->image.end(), 0);
  for (DWORD bit : {1, 4, 7}) s->set_image_bit(0, bit, true);
  ASSERT_TRUE(s->process());
  // Sixteen mask groups of 4 code bits each make 8 bytes.
  ASSERT_EQ(s->mgr->core_size(), 8u);
  // Group 0: pair (4, 5) with the first set -> 4. Group 1: bits 7, 6, 5, 4 =
  // 1, 0, 0, 1 in code bits 0-3 -> 9. Group 2 empty. Group 3: pair (0, 1)
  // with the second set -> 8.
  EXPECT_EQ(s->core(0), (std::vector<BYTE>{0x94, 0x80, 0, 0, 0, 0, 0, 0}));
  std::vector<DWORD> kinds(16, TAVEX_S4_GROUP_EMPTY);
  kinds[0] = TAVEX_S4_GROUP_PAIR;
  kinds[1] = TAVEX_S4_GROUP_RUN;
  kinds[3] = TAVEX_S4_GROUP_PAIR;
  EXPECT_EQ(s->mgr->s4_decode(), kinds) << "kinds of the first frame only";
}

// The S4 list entry of SOF frame 0: bits 2, 4 (two sources) and 6.
std::unique_ptr<S4_SII> s4_entry() {
  auto entry = std::make_unique<S4_SII>();
  entry->add_list();
  // add_source takes the source SOF frame and then its bit, as the outside-the-image message in
  // the fault test reads (frame 4, bit 0).
  entry->add_bit(0, 2)->add_source(0, 40, false, 3);
  S4_SII_BIT* four = entry->add_bit(0, 4);
  four->add_source(1, 10, false, 1);
  four->add_source(0, 9, true, 2);
  entry->add_bit(0, 6)->add_source(0, 0, false, 0);
  return entry;
}

TEST(XrCramS4, S2ListRefinesSingleBitPairs) {
  struct CASE {
    bool f0_bit9, f1_bit10, ignore;
    BYTE code;
  };
  const CASE cases[] = {
      {false, false, false, 4},  // no source bit set: the plain pair code
      {true, false, false, 11},  // second source: 1 + 2 x flag + 4 x (2 & 3)
      {true, true, false, 5},    // the first source set wins: 1 + 4 x 1
      {true, true, true, 4},     // S4 device data ignored
  };
  for (bool advanced : {true, false}) {
    for (const CASE& c : cases) {
      SCOPED_TRACE(std::to_string(advanced) + "/" + std::to_string(c.code));
      SETUP setup;
      setup.dr0 = 32;
      setup.dr1 = 32;
      setup.s4_mask = mask_example();
      setup.device_type = advanced ? NPCF_DEVICE_XR_FAKE : NPCF_DEVICE_XR_MINICHIP;
      // Only the first entry is nonzero.
      setup.dra_s4_info = {1, 0, 0, 0};
      setup.init = false;
      auto s = make_sector(setup);
      // The S4 list and its frame 0 entry are added before init, which is why make_sector skipped
      // init.
      s->device.make_s4_list(1, 4);
      s->device.set_s4_entry(1, 0, s4_entry());
      ASSERT_TRUE(s->block->init_frame_mgr());
      s->param().advanced_s4_mode = 1;
      s->param().ignore_s4_device_data = c.ignore;
      std::fill(s->image.begin(), s->image.end(), 0);
      // Bit 4 is the first bit of pair (4, 5), the listed target that carries two sources.
      s->set_image_bit(0, 4, true);
      s->set_image_bit(0, 1, true);  // second bit of pair (0, 1): target 1 is not listed
      s->set_image_bit(0, 9, c.f0_bit9);
      s->set_image_bit(1, 10, c.f1_bit10);
      s->set_image_bit(1, 4, true);  // frame 1 has no S2 list
      ASSERT_TRUE(s->process());
      const std::vector<BYTE> f0 = s->core(0);
      const std::vector<BYTE> f1 = s->core(1);
      // Mask coding puts pair (4, 5) in group 0 (byte 0 low nibble) and pair (0, 1) in group 3
      // (byte 1 high nibble).
      if (advanced) {
        EXPECT_EQ(f0[0] & 0x0F, c.code);
        EXPECT_EQ(f0[1] >> 4, 8) << "pair (0, 1): entry 2 is the first at or past bit 1";
        // Frame 1 has only its pair's first bit set and no list, so it keeps the plain pair code
        // 4.
        EXPECT_EQ(f1[0] & 0x0F, 4);
      } else {
        // Identity map: pair (4, 5) is group 2, pair (0, 1) group 0.
        EXPECT_EQ(f0[1] & 0x0F, c.code);
        EXPECT_EQ(f0[0] & 0x0F, 8);
        EXPECT_EQ(f1[1] & 0x0F, 4);
      }
    }
  }
}

TEST(XrCramS4, S4DataFaultsAreInternalErrors) {
  using FIX = std::function<void(SECTOR&)>;
  const std::vector<std::pair<FIX, std::string>> cases = {
      {[](SECTOR&) {}, "No S4 list entry for SOF frame 0"},
      {[](SECTOR& s) { s.device.make_s4_list(1, 4); }, "No S4 list entry for SOF frame 0"},
      {[](SECTOR& s) {
         s.device.make_s4_list(1, 4);
         s.device.set_s4_entry(1, 0, std::make_unique<S4_SII>());
       },
       "s2_bits_list != NULL"},
      {[](SECTOR& s) {
         s.device.make_s4_list(1, 4);
         s.device.set_s4_entry(1, 0, std::make_unique<S4_SII>())->ensure_lists();
       },
       "invalid vector subscript"},
      {[](SECTOR& s) {
         s.device.make_s4_list(1, 4);
         s.device.set_s4_entry(1, 0, std::make_unique<S4_SII>())->add_list(true);
       },
       "s2_bit_list != NULL"},
      {[](SECTOR& s) {
         s.device.make_s4_list(1, 4);
         auto entry = std::make_unique<S4_SII>();
         entry->add_list();
         entry->add_bit(0, 4)->add_source(4, 0, false, 0);
         s.device.set_s4_entry(1, 0, std::move(entry));
       },
       "S4 source (frame 4, bit 0) lies outside the image"},
  };
  for (const auto& [fix, text] : cases) {
    SCOPED_TRACE(text);
    SETUP setup;
    setup.dr0 = 32;
    setup.dr1 = 32;
    setup.s4_mask = mask_example();
    // Every DRA entry is nonzero, so processing asks for S4 list data for SOF frame 0, and each
    // fix leaves that data missing or malformed.
    setup.dra_s4_info = {1, 1, 1, 1};
    setup.init = false;
    auto s = make_sector(setup);
    fix(*s);
    ASSERT_TRUE(s->block->init_frame_mgr());
    s->param().advanced_s4_mode = 1;
    std::fill(s->image.begin(), s->image.end(), 0);
    // Bit 4 is the first bit of mask pair (4, 5), so coding frame 0 looks up the S4 entry.
    s->set_image_bit(0, 4, true);
    EXPECT_FATAL(s->process(), text);
  }
}

TEST(XrCramS4, MaskFaultsAreInternalErrors) {
  struct CASE {
    std::vector<DWORD> mask;
    std::string text;
  };
  std::vector<DWORD> even = mask_example();
  // The second bit of a pair must be odd; 4 fails.
  even[0] = 0x80000004;
  std::vector<DWORD> low_run = mask_example();
  // A run topped at bit 2 would need bits 2 down to -1.
  low_run[1] = 2;
  std::vector<DWORD> far_pair = mask_example();
  // 0x41 is pair value 65, so bits 64 and 65, past a 64-bit frame.
  far_pair[0] = 0x80000041;
  const CASE cases[] = {
      {{}, "m_member.s4_4bit_mask_count > 0 && m_member.s4_4bit_mask != NULL"},
      {std::vector<DWORD>(8, 0xFFFFFFFF), "((m_member.s4_4bit_mask_count * 4) % 64) == 0"},
      {even, "(src_bit & 0x1) != 0"},
      {low_run, "S4 run at SOF bit 2 lies outside the frame of 64 bits"},
      {far_pair, "S4 pair at SOF bit 64 lies outside the frame of 64 bits"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    SETUP setup;
    setup.dr0 = 32;
    setup.dr1 = 32;
    setup.s4_mask = c.mask;
    auto s = make_sector(setup);
    s->param().advanced_s4_mode = 1;
    // All ones, so every group has bits to code and each fault is reached.
    std::fill(s->image.begin(), s->image.end(), 0xFF);
    EXPECT_FATAL(s->process(), c.text);
  }
}

// ---------------------------------------------------------------------------
// Frame ranges, user data, plain-mapping faults
// ---------------------------------------------------------------------------

// The SOF frames of the frames built, read from each core's first byte.
std::vector<DWORD> built_rows(const SECTOR& s) {
  std::vector<DWORD> rows;
  // The test puts r + 1 in the first byte of row r. With identity maps and a 32-bit DR0, core byte
  // 0 is that byte, so subtracting 1 gives the row back.
  for (DWORD i = 0; i < s.block->get_number_of_frames(); ++i) rows.push_back(s.core(i)[0] - 1);
  return rows;
}

TEST(XrCramRange, OverridesAndHostRangesAsATable) {
  // TAVEX_INVALID_DWORD, meaning no host first or last frame is set.
  constexpr DWORD N = TAVEX_INVALID_DWORD;
  struct CASE {
    DWORD override_count, first, last;
    std::vector<DWORD> rows;
  };
  const CASE cases[] = {
      {0, N, N, {0, 1, 2, 3, 4, 5}},
      {6, N, N, {0, 1, 2, 3, 4, 5}},  // an override of at least the frame count is no limit
      {9, N, N, {0, 1, 2, 3, 4, 5}},
      {3, N, N, {0, 1, 2}},
      {0, 2, N, {2, 3, 4, 5}},
      {0, 5, N, {0, 1, 2, 3, 4, 5}},  // first equal to the default last is ignored
      {0, N, 3, {0, 1, 2, 3}},
      {0, 3, 1, {3, 4, 5}},  // last below first is ignored
      {0, 2, 5, {2, 3, 4, 5}},
      {3, 1, N, {1, 2}},
      {3, 2, N, {0, 1, 2}},  // first equal to the overridden last is ignored
      {0, N, 0, {0}},
  };
  SETUP setup;
  setup.rows = 6;
  setup.dr0 = 32;
  setup.dr1 = 32;
  auto s = make_sector(setup);
  std::fill(s->image.begin(), s->image.end(), 0);
  // 64-bit rows are 8 bytes, so byte r * 8 opens row r; the +1 keeps row 0 from reading as zero.
  for (DWORD r = 0; r < 6; ++r) s->image[r * 8] = static_cast<BYTE>(r + 1);
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.override_count) + "/" + std::to_string(c.first) + "/" +
                 std::to_string(c.last));
    // Override and host range are reapplied before each run. Each case's list stands alone, so a
    // block-level run replaces the previous frames.
    s->block->overwrite_frame_count(c.override_count);
    s->param().first_frame[NPCF_BLOCK_CRAM] = c.first;
    s->param().last_frame[NPCF_BLOCK_CRAM] = c.last;
    ASSERT_TRUE(s->block->process(false));
    EXPECT_EQ(built_rows(*s), c.rows);
  }

  // Direct partial runs append; a last frame past the bitstream frames fails.
  s->block->clear_frames();
  EXPECT_TRUE(s->block->partial_process(4, 5));
  EXPECT_TRUE(s->block->partial_process(1, 1));
  EXPECT_EQ(built_rows(*s), (std::vector<DWORD>{4, 5, 1}));
  // Frame 6 is past the six bitstream frames 0..5.
  EXPECT_FALSE(s->block->partial_process(0, 6));
  EXPECT_TRUE(s->block->partial_process(3, 2)) << "an empty range builds nothing";
  EXPECT_EQ(s->block->get_number_of_frames(), 3u);
}

TEST(XrCramRange, SpareRowsAreSkippedThroughTheFrameMaps) {
  SETUP setup;
  setup.rows = 6;
  setup.dr0 = 32;
  setup.dr1 = 32;
  setup.spare = {2, 3};
  auto s = make_sector(setup);
  std::fill(s->image.begin(), s->image.end(), 0);
  for (DWORD r = 0; r < 6; ++r) s->image[r * 8] = static_cast<BYTE>(r + 1);
  ASSERT_TRUE(s->process());
  // Rows 2 and 3 are spare and have no bitstream frame.
  EXPECT_EQ(built_rows(*s), (std::vector<DWORD>{0, 1, 4, 5}));

  // Maps that disagree, or point past the image, are a broken range.
  for (const auto& [bs_to_sof, sof_to_bs] :
       {std::pair<std::vector<DWORD>, std::vector<DWORD>>{{0, 1, 2, 3}, {0, 1, 3, 2}},
        {{0, 1, 2, 7}, {0, 1, 2, 3}}}) {
    SETUP bad;
    bad.bs_to_sof = bs_to_sof;
    bad.sof_to_bs = sof_to_bs;
    auto t = make_sector(bad);
    EXPECT_FATAL(t->process(), "Invalid frame range");
  }
}

TEST(XrCramData, UserDataSizeAndPresence) {
  auto s = make_sector(SETUP{});
  // 100 bits against the 4 x 128 = 512 the device describes.
  s->block->set_data(TAVEX_BLOCK_DATA_CRAM, s->image.data(), 100, nullptr);
  const std::string mismatch =
      "Mismatch in user data size:user_cram_size 100 != 512: cram_pcf_size";
  EXPECT_FATAL(s->process(), mismatch);
  // A host may call partial processing directly: the same check applies.
  EXPECT_FATAL(s->block->partial_process(0, 0), mismatch);

  // Declared as 0 bits: passes the check, and nothing is read from it.
  s->block->set_data(TAVEX_BLOCK_DATA_CRAM, s->image.data(), 0, nullptr);
  EXPECT_TRUE(s->process());
  EXPECT_EQ(s->block->get_number_of_frames(), 0u);

  // No data: both lines are logged, no frames, true.
  std::vector<std::string> lines;
  // Debug level 2 lines are routed into `lines` so the two progress messages can be compared
  // exactly.
  msg_set_debug_threshold(2);
  msg_set_debug_sink(
      [&](const std::string&, MSG_D_LEVEL, const std::string& t) { lines.push_back(t); });
  s->block->set_data(TAVEX_BLOCK_DATA_CRAM, nullptr, 0, nullptr);
  // 2D compression is requested, but with no data no engine is made.
  s->param().xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
  EXPECT_TRUE(s->block->process(false));
  msg_set_debug_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"Generating CRAM frames ...", "Generated 0 frames"}));
  EXPECT_EQ(s->block->get_number_of_frames(), 0u);
  EXPECT_EQ(s->block->get_2d_engine(), nullptr);

  // The row-size argument is required on every run, data or not.
  SETUP no_brow;
  no_brow.brow = false;
  no_brow.user_data = false;
  // No brow argument fails even though there is no user data to process.
  EXPECT_FATAL(make_sector(no_brow)->process(), "arg_size > 0");
  SETUP zero_brow;
  zero_brow.brow_frame_size = 0;
  zero_brow.user_data = false;
  EXPECT_FATAL(make_sector(zero_brow)->process(), "frames_per_row > 0");
}

TEST(XrCramData, SecondUserDataRepeatsEachFrame) {
  auto s = make_sector(SETUP{});
  std::vector<BYTE> second(s->image.size());
  // The bitwise complement makes the two copies differ in every bit.
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<BYTE>(~s->image[i]);
  s->block->set_data(TAVEX_BLOCK_DATA_CRAM, s->image.data(), 512, second.data());
  ASSERT_TRUE(s->process());
  // Four rows, each built once from each user data copy.
  ASSERT_EQ(s->block->get_number_of_frames(), 8u);
  for (DWORD r = 0; r < 4; ++r) {
    // Even frames come from the first data and odd frames from the second, row by row.
    EXPECT_EQ(s->core(2 * r),
              std::vector<BYTE>(s->image.begin() + r * 16, s->image.begin() + r * 16 + 16));
    EXPECT_EQ(s->core(2 * r + 1),
              std::vector<BYTE>(second.begin() + r * 16, second.begin() + r * 16 + 16));
  }
}

TEST(XrCramData, MapEntriesAreCheckedBeforeUse) {
  // A dummy entry leaves its frame bit 0, whatever the image holds.
  SETUP dummy;
  dummy.rbf_to_sof = iota(128);
  dummy.rbf_to_sof[0] = kDummy;
  // Frame bit 0 maps to a dummy and frame bit 1 reads SOF bit 2; frame bit 2 still reads SOF bit 2
  // through the identity.
  dummy.rbf_to_sof[1] = 2;
  auto s = make_sector(dummy);
  std::fill(s->image.begin(), s->image.end(), 0);
  s->set_image_bit(0, 0, true);
  s->set_image_bit(0, 2, true);
  ASSERT_TRUE(s->process());
  EXPECT_EQ(s->core(0)[0], 0x06) << "bit 1 from SOF bit 2, bit 2 as is, bit 0 dummy";

  struct CASE {
    std::function<void(SETUP&)> edit;
    std::string text;
  };
  const CASE cases[] = {
      {[](SETUP& su) {
         su.rbf_to_sof = iota(128);
         // 200 is past the 128 bits of a row.
         su.rbf_to_sof[3] = 200;
       },
       "Frame bit 3 maps to SOF bit 200 outside the frame of 128 bits"},
      {[](SETUP& su) { su.rbf_to_sof = iota(127); }, "map_width >= m_member.image_frame_bits"},
      {[](SETUP& su) { su.maps = false; }, "m_rbf_to_sof_map"},
      // 96 columns in 64 bits of DR0 and DR1 (and the gap): bit 64 has no place.
      {[](SETUP& su) {
         su.dr0 = 32;
         su.dr1 = 32;
         su.cols = 96;
       },
       "Write to out-of-range index 96 (max 96)"},
      {[](SETUP& su) {
         su.dr0 = 32;
         // DR1 of 0 is rejected even when the columns fit in DR0.
         su.dr1 = 0;
         su.cols = 32;
       },
       "dr0_bits != 0 && dr1_bits != 0"},
      {[](SETUP& su) {
         su.dr0 = 80;
         // 80 bits less 16 phantom bits passes the DRAS check, but the core is 10 + 8 = 18 bytes,
         // not a multiple of 4.
         su.dr0_phantom = {0, 15};
       },
       "(m_core_size % 4) == 0"},
      // Regions larger than the frame the map lists would make every frame
      // megabytes of padding.
      {[](SETUP& su) {
         // A DR0 of 2^26 bits against a 128-bit frame.
         su.dr0 = 1u << 26;
         su.cols = 128;
       },
       "m_dras[0] + m_dras[1] <= frame_bits"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    SETUP setup;
    c.edit(setup);
    auto t = make_sector(setup);
    // All ones, so every map entry is read and the fault cannot hide behind zero bits.
    std::fill(t->image.begin(), t->image.end(), 0xFF);
    EXPECT_FATAL(t->process(), c.text);
  }
}

// ---------------------------------------------------------------------------
// 2D engine conditions and registration
// ---------------------------------------------------------------------------

TEST(XrCram2d, EngineConditionsAndTheExcludedSector) {
  struct CASE {
    std::string name;
    std::function<void(SETUP&, TAVEX_MGR_PARAM&)> edit;
    bool creates;
  };
  const std::vector<CASE> cases = {
      {"plain sector", [](SETUP&, TAVEX_MGR_PARAM&) {}, true},
      {"excluded sector",
       [](SETUP& s, TAVEX_MGR_PARAM&) {
         s.x = 5;
         s.y = 2;
       },
       false},
      {"excluded position with advanced S4",
       [](SETUP& s, TAVEX_MGR_PARAM& p) {
         s.x = 5;
         s.y = 2;
         p.advanced_s4 = 1;
       },
       true},
      {"x 5 alone", [](SETUP& s, TAVEX_MGR_PARAM&) { s.x = 5; }, true},
      {"no meta-block", [](SETUP& s, TAVEX_MGR_PARAM&) { s.mblock = false; }, true},
      {"frame mode 1", [](SETUP& s, TAVEX_MGR_PARAM&) { s.frame_mode = 1; }, false},
      {"frames not whole rows", [](SETUP& s, TAVEX_MGR_PARAM&) { s.brow_frame_size = 3; }, false},
      {"no user data", [](SETUP& s, TAVEX_MGR_PARAM&) { s.user_data = false; }, false},
      {"ERAM bit only",
       [](SETUP&, TAVEX_MGR_PARAM& p) { p.xr_2d_compression = TAVEX_ERAM_2D_COMP_CHECK_BIT; },
       false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    SETUP setup;
    // Brow 2 over 4 rows gives 2 IP rows of height 2, the shape checked on each engine made.
    setup.brow_frame_size = 2;
    setup.two_d = true;
    TAVEX_MGR_PARAM options;
    // The CRAM bit is on by default, and the ERAM-only case replaces it.
    options.xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
    c.edit(setup, options);
    auto s = make_sector(setup);
    // The edits run before the sector and its parameters exist, so the chosen options are copied
    // in afterwards.
    s->param().xr_2d_compression = options.xr_2d_compression;
    s->param().advanced_s4 = options.advanced_s4;
    EXPECT_TRUE(s->process());
    TAVEX_XR_2D_ENGINE* engine = s->block->get_2d_engine();
    EXPECT_EQ(engine != nullptr, c.creates);
    if (engine != nullptr) {
      EXPECT_EQ(engine->m_NumRows, 2u);
      EXPECT_EQ(engine->m_IpHeight, 2u);
      EXPECT_EQ(engine->m_NumBlocks, 4u);
    }
  }

  // An engine already attached stays in place.
  SETUP setup;
  setup.two_d = true;
  auto s = make_sector(setup);
  s->param().xr_2d_compression = TAVEX_CRAM_2D_COMP_CHECK_BIT;
  // An engine set before processing stays in place; process is expected not to replace it.
  auto* engine = new TAVEX_XR_2D_ENGINE(s->block, true);
  s->block->set_2d_engine(engine);
  EXPECT_TRUE(s->process());
  EXPECT_EQ(s->block->get_2d_engine(), engine);
}

TEST(XrCram2d, EngineGoesToTheArrayBlocksGenerator) {
  auto s = make_sector(SETUP{});
  s->mgr->register_2d_engine(s->block);  // no engine: nothing
  EXPECT_TRUE(s->top_gen->get_2d_engines().empty());

  auto* engine = new TAVEX_XR_2D_ENGINE(nullptr, true);
  s->block->set_2d_engine(engine);
  s->mgr->register_2d_engine(s->block);
  // Registration goes to the top generator, not the sector's own.
  EXPECT_EQ(s->top_gen->get_2d_engines(), (std::vector<TAVEX_XR_2D_ENGINE*>{engine}));
  EXPECT_TRUE(s->gen->get_2d_engines().empty());

  // A parent that is not an array block, or no meta-block: nothing happens.
  TAVEX_GEN other;
  TAVEX_DBLOCK data_parent(NPCF_BLOCK_CRAM, &other);
  // A parent that is a data block, not an array block, takes no engine.
  s->mblock->m_parent = &data_parent;
  s->mgr->register_2d_engine(s->block);
  EXPECT_TRUE(other.get_2d_engines().empty());
  s->mblock->m_parent = nullptr;
  s->mgr->register_2d_engine(s->block);

  SETUP lone;
  lone.mblock = false;
  auto t = make_sector(lone);
  t->block->set_2d_engine(new TAVEX_XR_2D_ENGINE(nullptr, true));
  t->mgr->register_2d_engine(t->block);
  EXPECT_TRUE(t->gen->get_2d_engines().empty());

  // An array block without a generator.
  TAVEX_EBLOCK orphan;
  s->mblock->m_parent = &orphan;
  // An array block parent with no generator is fatal.
  EXPECT_FATAL(s->mgr->register_2d_engine(s->block), "egen != NULL");
}

// ---------------------------------------------------------------------------
// Bit swaps and the golden image
// ---------------------------------------------------------------------------

// Positions a+1 .. a+6 after op 0 forward take the old bits at these offsets.
constexpr DWORD kOp0Source[7] = {0, 4, 1, 5, 2, 6, 3};
// After op 5 forward, bit a + k holds the old bit at this offset.
constexpr DWORD kOp5Source[8] = {2, 6, 3, 7, 0, 4, 1, 5};

TEST(XrCramSwaps, EachOperationOnHandExamples) {
  BYTE row[8] = {};
  const DWORD op0 = 0;
  row[0] = 0x02;  // bit 1
  // With op 0 at 0, bit 2 takes the old bit 1, since kOp0Source[2] is 1.
  apply_cram_bit_swaps(row, &op0, 1, false, 64);
  EXPECT_EQ(row[0], 0x04) << "forward moves bit 1 to bit 2";
  apply_cram_bit_swaps(row, &op0, 1, true, 64);
  EXPECT_EQ(row[0], 0x02) << "reverse moves it back";

  BYTE copy_row[8] = {0, 0, 0, 0, 0x03, 0, 0, 0};  // bits 32, 33
  // Op 1 at position 0 copies bits 32 and 33 onto 3 and 4 forward; the source pair keeps its bits.
  const DWORD op1 = 1u << 16;
  apply_cram_bit_swaps(copy_row, &op1, 1, false, 64);
  EXPECT_EQ(copy_row[0], 0x18) << "bits 3 and 4 set";
  EXPECT_EQ(copy_row[4], 0x03) << "the source pair stays";
  BYTE back[8] = {0x08, 0, 0, 0, 0x03, 0, 0, 0};  // bit 3 only, bits 32, 33
  apply_cram_bit_swaps(back, &op1, 1, true, 64);
  EXPECT_EQ(back[4], 0x01) << "reverse copies bits 3, 4 over 32, 33";

  const DWORD op2 = (2u << 16) | 1;           // pairs at 1 and 61
  BYTE two[8] = {0, 0, 0, 0, 0, 0, 0, 0x60};  // bits 61, 62
  apply_cram_bit_swaps(two, &op2, 1, false, 64);
  EXPECT_EQ(two[0], 0x06);
  BYTE two_back[8] = {0x02, 0, 0, 0, 0, 0, 0, 0x60};
  apply_cram_bit_swaps(two_back, &op2, 1, true, 64);
  EXPECT_EQ(two_back[7], 0x20) << "bits 1, 2 = 1, 0 over 61, 62";

  // Op 4 at 2 swaps bits 2 and 3 with 58 and 59: bit 2 goes to 58 (byte 7, 0x04), and bit 59 comes
  // to 3 (byte 0, 0x08).
  const DWORD op4 = (4u << 16) | 2;
  BYTE four[8] = {0x04, 0, 0, 0, 0, 0, 0, 0x08};  // bits 2 and 59
  apply_cram_bit_swaps(four, &op4, 1, false, 64);
  EXPECT_EQ(four[0], 0x08);
  EXPECT_EQ(four[7], 0x04);

  // Op 3, 6 and beyond do nothing.
  std::mt19937 rng(7);
  BYTE same[8];
  for (BYTE& b : same) b = static_cast<BYTE>(rng());
  BYTE before[8];
  std::copy(same, same + 8, before);
  const DWORD nops[3] = {3u << 16, 6u << 16, 0xFFFFu << 16};
  apply_cram_bit_swaps(same, nops, 3, false, 64);
  apply_cram_bit_swaps(same, nops, 3, true, 64);
  EXPECT_TRUE(std::equal(same, same + 8, before));

  const DWORD far = (4u << 16) | 10;
  // Op 4 at 10 needs bits up to 10 + 57 = 67 of a 64-bit row; the message names bit 66, that is,
  // 10 + 56.
  EXPECT_FATAL(apply_cram_bit_swaps(row, &far, 1, false, 64),
               "Bit swap at row bit 66 (op 4) reaches past the row of 64 bits");
}

TEST(XrCramSwaps, Ops0And5ArePermutationsThatInvert) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    BYTE row[16];
    for (BYTE& b : row) b = static_cast<BYTE>(rng());
    BYTE original[16];
    std::copy(row, row + 16, original);
    // a stays below 120, so a + 7 is inside the 128-bit row for both ops.
    const DWORD a = rng() % 120;
    const DWORD op0 = a;
    apply_cram_bit_swaps(row, &op0, 1, false, 128);
    for (DWORD k = 1; k <= 6; ++k)
      EXPECT_EQ(get_bit(row, a + k), get_bit(original, a + kOp0Source[k])) << a << "+" << k;
    // Op 0 leaves bit a itself alone and permutes a + 1 .. a + 6.
    EXPECT_EQ(get_bit(row, a), get_bit(original, a));
    apply_cram_bit_swaps(row, &op0, 1, true, 128);
    EXPECT_TRUE(std::equal(row, row + 16, original));

    const DWORD op5 = (5u << 16) | a;
    apply_cram_bit_swaps(row, &op5, 1, false, 128);
    for (DWORD k = 0; k < 8; ++k)
      EXPECT_EQ(get_bit(row, a + k), get_bit(original, a + kOp5Source[k])) << a << "+" << k;
    apply_cram_bit_swaps(row, &op5, 1, true, 128);
    EXPECT_TRUE(std::equal(row, row + 16, original));
  }
}

std::vector<std::string> read_lines(const std::string& path) {
  // A missing or unreadable file gives an empty list, which the size checks then report.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ops 0 and 5 as permutations of the bits from a: forward, bit a + k takes
// the old bit a + source[k]; the reverse direction undoes that.
void model_swap(std::vector<char>& v, DWORD a, DWORD op, bool reverse) {
  auto permute = [&](const DWORD* source, DWORD n) {
    // Permuting from a copy makes every target read pre-swap bits; in-place moves would read bits
    // already moved.
    const std::vector<char> old = v;
    for (DWORD k = 0; k < n; ++k) {
      if (!reverse) {
        v[a + k] = old[a + source[k]];
      } else {
        // Reverse scatters instead of gathering, which inverts the forward permutation.
        v[a + source[k]] = old[a + k];
      }
    }
  };
  // Ops 1 and 2 copy a pair of bits one way or the other; op 4 swaps two pairs.
  auto copy_pair = [&](DWORD from, DWORD to) {
    v[a + to] = v[a + from];
    v[a + to + 1] = v[a + from + 1];
  };
  switch (op) {
    case 0:
      permute(kOp0Source, 7);
      break;
    case 1:
      // Op 1 forward copies 32 and 33 onto 3 and 4, and reverse copies 3 and 4 back over 32 and
      // 33.
      reverse ? copy_pair(3, 32) : copy_pair(32, 3);
      break;
    case 2:
      reverse ? copy_pair(0, 60) : copy_pair(60, 0);
      break;
    case 4:
      // Op 4 is its own inverse, so it is the same in both directions.
      std::swap(v[a], v[a + 56]);
      std::swap(v[a + 1], v[a + 57]);
      break;
    case 5:
      permute(kOp5Source, 8);
      break;
    default:
      break;
  }
}

// The expected line of one row of `cols` bits: the row padded to whole
// bytes, swapped by the model, written from its last bit down to bit 0.
std::string golden_line(const BYTE* image, DWORD cols, DWORD row,
                        const std::vector<std::pair<DWORD, DWORD>>& swaps, bool reverse) {
  // The row is padded to whole bytes, so 60 columns give 64 characters; the padding starts as '0'
  // and only swaps can change it.
  const DWORD bits = (cols + 7) / 8 * 8;
  std::vector<char> v(bits, '0');
  // Each row is read from its own image offset, so padding is fresh per line and a swap into it
  // starts from zero every row.
  for (DWORD j = 0; j < cols; ++j) v[j] = get_bit(image, uint64_t{row} * cols + j) ? '1' : '0';
  for (const auto& [pos, op] : swaps) model_swap(v, pos, op, reverse);
  // Reversed, so the top padding bit comes first and bit 0 is the last character.
  return std::string(v.rbegin(), v.rend());
}

TEST(XrCramGolden, EachRowSwappedAndReversed) {
  for (BYTE dir : {1, 0}) {
    SCOPED_TRACE(int{dir});
    SETUP setup;
    setup.rows = 3;
    setup.dr0 = 32;
    setup.dr1 = 32;
    setup.cols = 60;  // 4 bits past the columns lead each line
    // {2, 4} swaps bits 2 and 3 with 58 and 59, and {8, 0} permutes bits 9..14. Neither reaches
    // 60..63.
    setup.bit_swaps = {2, 4, 8, 0};
    auto s = make_sector(setup, 5);
    s->param().cram_bit_swap_dir = dir;
    const std::string path = tavex_test::scratch_dir() + "/CRAM.img";
    s->block->dump_expected_data(path);
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    for (DWORD r = 0; r < 3; ++r) {
      EXPECT_EQ(lines[r], golden_line(s->image.data(), 60, r, {{2, 4}, {8, 0}}, dir != 0))
          << "row " << r;
      EXPECT_EQ(lines[r].substr(0, 4), "0000");
    }
  }

  // A 16-bit row 0x01 0x00 without swaps: fifteen zeros, then the one.
  SETUP small;
  small.rows = 1;
  small.dr0 = 32;
  small.dr1 = 32;
  small.cols = 16;
  auto s = make_sector(small);
  // Only bit 0 is set, so it is the last of the 16 characters.
  s->image[0] = 0x01;
  s->image[1] = 0x00;
  const std::string path = tavex_test::scratch_dir() + "/small.img";
  s->mgr->dump_expected_data(path);
  EXPECT_EQ(read_lines(path), (std::vector<std::string>{"0000000000000001"}));

  // A swap into the bits past the columns: with 60 columns, op 4 at 4
  // exchanges bits 4, 5 with 60, 61. Row 0's bit 4 moves to bit 60, the
  // fourth character of its line; row 1 starts again from zero padding, so
  // its line stays all zero.
  SETUP padded;
  padded.rows = 2;
  padded.dr0 = 32;
  padded.dr1 = 32;
  padded.cols = 60;
  padded.bit_swaps = {4, 4};
  auto p = make_sector(padded);
  std::fill(p->image.begin(), p->image.end(), 0);
  p->set_image_bit(0, 4, true);
  const std::string padded_path = tavex_test::scratch_dir() + "/padded.img";
  p->mgr->dump_expected_data(padded_path);
  EXPECT_EQ(read_lines(padded_path),
            (std::vector<std::string>{"0001" + std::string(60, '0'), std::string(64, '0')}));
}

TEST(XrCramGolden, NothingWrittenWithoutDataOrFileAndChecks) {
  const std::string dir = tavex_test::scratch_dir();
  SETUP none;
  none.user_data = false;
  // With no user data, nothing is written and no file is created.
  make_sector(none)->mgr->dump_expected_data(dir + "/none.img");
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.img"));

  // A file that does not open is passed over with one error line naming it.
  auto s = make_sector(SETUP{});
  set_util_debug_level(1);
  // The console check is forced to true so the error line carries the colour codes the test
  // expects.
  const TAVEX_CONSOLE_CHECK previous = set_util_console_check([] { return true; });
  ::testing::internal::CaptureStdout();
  s->mgr->dump_expected_data(dir + "/missing/dir/x.img");
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_util_console_check(previous);
  set_util_debug_level(0);
  EXPECT_EQ(out, "\x1b[91mError: Cannot open the golden image file " + dir +
                     "/missing/dir/x.img\n\x1b[0m");
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

  EXPECT_FATAL(s->mgr->dump_expected_data(""), "!path.empty()");
  TAVEX_XR_CRAM_FRAME_MGR lone;
  EXPECT_FATAL(lone.dump_expected_data("x.img"), "parent_block != NULL");
  // 8 bits against 512, the same size check that process makes.
  s->block->set_data(TAVEX_BLOCK_DATA_CRAM, s->image.data(), 8, nullptr);
  EXPECT_FATAL(s->mgr->dump_expected_data(dir + "/bad.img"),
               "Mismatch in user data size:user_cram_size 8 != 512: cram_pcf_size");
  // With a bit count of 0, the row size check fails before any line is written.
  s->block->block_config()->set_param_value(NPCF_PARAMETER_CRAM_BIT_COUNT, 0, 0);
  EXPECT_FATAL(s->mgr->dump_expected_data(dir + "/zero.img"), "dr_size > 0");

  SETUP far;
  far.bit_swaps = {123, 4};  // reaches bit 180 of a 128-bit row
  // Op 4 at 123 needs bits up to 123 + 57 = 180 of 128; the message names 123 + 56 = 179.
  EXPECT_FATAL(make_sector(far)->mgr->dump_expected_data(dir + "/far.img"),
               "Bit swap at row bit 179 (op 4) reaches past the row of 128 bits");
}

// ---------------------------------------------------------------------------
// The sample device: every sector's frames and golden image
// ---------------------------------------------------------------------------

TEST(XrCramRoad, SampleSectorsBuildFramesAndGoldenImages) {
  std::unique_ptr<TAVEX_GEN> gen = tavex_test::load_sample_device();
  ASSERT_NE(gen, nullptr);
  const tavex_test::SAMPLE_IMAGES images =
      tavex_test::give_sample_images(*gen, [](DWORD x, DWORD y, std::vector<BYTE>& image) {
        // The seed is derived from the sector position, so each sector gets its own image.
        std::mt19937 rng(10 * x + y);
        for (BYTE& b : image) b = static_cast<BYTE>(rng());
      });
  ASSERT_TRUE(gen->do_all_blocks());
  const std::string dir = tavex_test::scratch_dir();
  gen->dump_expected_data(dir);

  int sectors_with_swaps = 0;
  for (const auto& [xy, image] : images) {
    SCOPED_TRACE(std::to_string(xy.first) + "," + std::to_string(xy.second));
    TAVEX_IBLOCK* block = gen->get_meta_block("SECTOR_ARRAY", xy.first, xy.second)
                              ->get_generator()
                              ->get_block("CRAM", false);
    const DWORD rows = block->get_param_value("CRAM_FRAME_COUNT", DWORD{0});
    const DWORD cols = block->get_param_value("CRAM_BIT_COUNT", DWORD{0});
    const DWORD dr0 = block->get_param_value("DRAS", DWORD{0});
    // The DR1 gap follows the same rule as in the layout tests: 4 bytes when DR0 has bit 5 set.
    const DWORD gap = (dr0 & 32) != 0 ? 4 : 0;
    const DWORD frames = block->get_arg_width("CRAM_BS_FRAME_TO_SOF_FRAME_MAP");
    ASSERT_EQ(block->get_number_of_frames(), frames);
    for (DWORD a = 0; a < frames; ++a) {
      // The SOF row that bitstream frame a is built from.
      const DWORD sof = block->get_arg_value("CRAM_BS_FRAME_TO_SOF_FRAME_MAP", 0, a);
      std::vector<BYTE> frame(block->get_frame_size(a));
      block->get_frame_data(a, frame.data());
      std::vector<BYTE> expected(frame.size());
      for (DWORD i = 0; i < cols; ++i) {
        const DWORD src = block->get_arg_value("RBF_TO_SOF_MAP", 0, i);
        // Dummy entries and clear image bits leave the expected bit at 0.
        if (src == kDummy || !get_bit(image.data(), uint64_t{sof} * cols + src)) continue;
        // DR1 bits land after the DR0 bits, shifted by the gap bytes; DR0 bits keep their index.
        put_bit(expected.data(), i < dr0 ? i : gap * 8 + i, true);
      }
      ASSERT_EQ(frame, expected) << "frame " << a;
    }

    std::vector<std::pair<DWORD, DWORD>> swaps;
    // The swap argument is a table of {position, op} rows, so half its size is the row count.
    for (DWORD i = 0; i < block->get_arg_size("CRAM_BIT_SWAP_IDX") / 2; ++i) {
      swaps.emplace_back(block->get_arg_value("CRAM_BIT_SWAP_IDX", i, 0),
                         block->get_arg_value("CRAM_BIT_SWAP_IDX", i, 1));
    }
    if (!swaps.empty()) ++sectors_with_swaps;
    const std::vector<std::string> lines =
        read_lines(dir + safe_sprintf("/SECTOR_ARRAYX%dY%d/CRAM.img", xy.first, xy.second));
    ASSERT_EQ(lines.size(), rows);
    for (DWORD r = 0; r < rows; ++r)
      EXPECT_EQ(lines[r], golden_line(image.data(), cols, r, swaps, true)) << "row " << r;
  }
  // One sector kind has a bit-swap table, the other none.
  EXPECT_EQ(sectors_with_swaps, 2);
}

}  // namespace
