// The 2D engine of one sector block: cell widths and tables, hashing, the
// bitmap and run list, library sizes and choice, target and row prediction
// called directly, the combined flow's choice, its errors and who owns it.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_cfg.h"
#include "two_d_fixture.h"

namespace {

using two_d_test::BLOCK_SPEC;
using two_d_test::FIXTURE;
using two_d_test::SECTOR;
using FRAMES = std::vector<std::vector<BYTE>>;

DWORD le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

// Reflected CRC, bit by bit, least significant bit first, no final XOR.
DWORD bitwise_crc(const std::vector<BYTE>& bytes, DWORD crc = 0) {
  for (BYTE b : bytes) {
    for (int i = 0; i < 8; ++i) {
      const bool bit = ((b >> i) & 1) != 0;
      crc = ((crc & 1) != 0) != bit ? (crc >> 1) ^ 0x88010000 : crc >> 1;
    }
  }
  return crc;
}

FRAMES zero_frames(DWORD count, DWORD size) { return FRAMES(count, std::vector<BYTE>(size, 0)); }

FRAMES random_frames(DWORD count, DWORD size, unsigned seed) {
  std::mt19937 rng(seed);
  FRAMES frames(count, std::vector<BYTE>(size));
  for (auto& f : frames)
    for (BYTE& b : f) b = static_cast<BYTE>(rng() | 1);  // never zero
  return frames;
}

// Cell widths of the engine's row, in order.
std::vector<DWORD> widths(const TAVEX_XR_2D_ENGINE& e) {
  std::vector<DWORD> w;
  for (DWORD c : e.m_ip_list) w.push_back(c & 0xFFFF);
  return w;
}

std::vector<DWORD> types(const TAVEX_XR_2D_ENGINE& e) {
  std::vector<DWORD> t;
  for (DWORD c : e.m_ip_list) t.push_back(c >> 16);
  return t;
}

// One "S4_TO_DC_IP_TYPE" row per type, standing for itself.
std::vector<DWORD> identity_expansion(const std::vector<DWORD>& types) {
  std::vector<DWORD> rows;
  for (DWORD t : types) rows.insert(rows.end(), {t, t, 0, 1});
  return rows;
}

void set_code(TAVEX_XR_2D_ENGINE& e, DWORD row, DWORD cell, DWORD code) {
  uint64_t& entry = e.m_FullHashInfo.at(uint64_t{row} * e.m_NumBlocks + cell);
  entry = (entry & ~(uint64_t{0xF} << 40)) | uint64_t{code} << 40;
}

struct CFG_GUARD {
  ~CFG_GUARD() { cfg_clear(); }
};

// ---------------------------------------------------------------------------
// Widths, tables and the cell list
// ---------------------------------------------------------------------------

TEST(TwoDEngineCells, WidthsFollowTheS4ModeAndTheDevice) {
  struct CASE {
    const char* name;
    BYTE mode;
    DWORD device;
    DWORD multiplier;
    bool s4_widths;
    std::vector<DWORD> widths;  // of the cells 0, 1, 2, 3
  };
  const CASE cases[] = {
      {"mode 0", 0, NPCF_DEVICE_XR_FAKE, 1, false, {6, 6, 12, 12}},
      {"mode 0 on a small device", 0, NPCF_DEVICE_XR5, 1, false, {6, 6, 12, 12}},
      {"mode 1", 1, NPCF_DEVICE_XR_FAKE, 1, true, {8, 8, 16, 16}},
      {"mode 1 on device 41", 1, NPCF_DEVICE_XR_MINICHIP, 2, false, {12, 12, 24, 24}},
      {"mode 1 on device 53", 1, NPCF_DEVICE_XR_MINIMINICHIP, 2, false, {12, 12, 24, 24}},
      {"mode 2", 2, NPCF_DEVICE_XR_FAKE, 2, false, {12, 12, 24, 24}},
      {"mode 3", 3, NPCF_DEVICE_XR5, 1, true, {8, 8, 16, 16}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    FIXTURE fx;
    fx.options().advanced_s4_mode = c.mode;
    BLOCK_SPEC spec;
    spec.height = 5;
    SECTOR& s = fx.add_sector(spec, {}, c.device);
    const TAVEX_XR_2D_ENGINE e(s.block, true);
    EXPECT_EQ(e.m_width_multiplier, c.multiplier);
    EXPECT_EQ(e.m_s4_widths, c.s4_widths);
    EXPECT_EQ(widths(e), c.widths);
    EXPECT_EQ(e.m_NumRows, 4u);
    EXPECT_EQ(e.m_IpHeight, 5u);
    EXPECT_EQ(e.m_NumBlocks, 4u);
    // The table: type + 1, width in bits, frames per row; word 15 is 0.
    BYTE table[64];
    ASSERT_EQ(e.copy_bstruct(table), 64u);
    EXPECT_EQ(le32(table), 1u | (8 * c.widths[0]) << 4 | 5u << 16);
    EXPECT_EQ(le32(table + 8), 3u | (8 * c.widths[2]) << 4 | 5u << 16);
    EXPECT_EQ(le32(table + 60), 0u);
    // Four cells and the spare nibble fit one 8-byte frame structure.
    BYTE fs[8];
    ASSERT_EQ(e.copy_frame_struct(fs), 8u);
    EXPECT_EQ(std::vector<BYTE>(fs, fs + 8), (std::vector<BYTE>{0x21, 0x43, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(e.bbm_size(), 8u * 4);
  }
}

TEST(TwoDEngineCells, DeviceWidthsMustBeTheStandardOnesOutsideYvMode) {
  struct CASE {
    DWORD bits;  // "DC_IP_LENGTH" of type 0
    DWORD s4_bits;
    bool yv;
    std::string fatal;  // empty: accepted
  };
  const CASE cases[] = {
      {48, 64, false, ""},
      {50, 64, false, ""},  // 50 / 8 is 6 as well
      {56, 64, false, "m_ip_sizes[i] == s_ip_sizes[i]"},
      {48, 72, false, "m_ip_s4_sizes[i] == s_ip_s4_sizes[i]"},
      {56, 72, true, ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.yv ? " yv" : ""));
    FIXTURE fx;
    fx.options().yv_mode = c.yv ? 1 : 0;
    BLOCK_SPEC spec;
    spec.ip_bits[0] = c.bits;
    spec.s4_ip_bits[0] = c.s4_bits;
    if (c.yv) spec.s4_to_dc = identity_expansion({0, 1, 2, 3});
    SECTOR& s = fx.add_sector(spec, {});
    if (c.fatal.empty()) {
      const TAVEX_XR_2D_ENGINE e(s.block, true);
      EXPECT_EQ(e.m_ip_sizes[0], c.bits / 8);
    } else {
      EXPECT_FATAL(TAVEX_XR_2D_ENGINE(s.block, true), c.fatal);
    }
  }

  // An ERAM engine compares type 16 only.
  FIXTURE fx;
  BLOCK_SPEC eram;
  eram.eram = true;
  eram.height = 1;
  eram.ip_info = {16};
  eram.ip_bits[0] = 56;
  EXPECT_NO_THROW(TAVEX_XR_2D_ENGINE(fx.add_sector(eram, {}).block, false));
  eram.ip_bits[16] = 8;
  EXPECT_FATAL(TAVEX_XR_2D_ENGINE(fx.add_sector(eram, {}).block, false),
               "m_ip_sizes[i] == s_ip_sizes[i]");
}

TEST(TwoDEngineCells, ExpansionAndTheDrasCell) {
  // YV: each "IP_INFO" type stands for the DC cells of its expansion row.
  {
    FIXTURE fx;
    fx.options().yv_mode = 1;
    BLOCK_SPEC spec;
    spec.ip_info = {7, 8, 7};
    spec.s4_to_dc = {7, 0x10,  99, 2,   // types 0 then 1
                     8, 0x532, 99, 3};  // types 2, 3, 5
    SECTOR& s = fx.add_sector(spec, {});
    const TAVEX_XR_2D_ENGINE e(s.block, true);
    EXPECT_EQ(types(e), (std::vector<DWORD>{0, 1, 2, 3, 5, 0, 1}));
    EXPECT_EQ(e.m_NumBlocks, 7u);
    EXPECT_EQ(e.m_frame_struct_size, 8u);  // 7 cells + 1
    EXPECT_EQ(e.m_ip_sizes[14], 4u);
  }
  // The DRAS cell follows the cell that ends DR0 when advanced S4 is on in
  // mode 0 and DR0's width has bit value 0x20.
  {
    FIXTURE fx;
    fx.options().advanced_s4 = 1;
    BLOCK_SPEC spec;
    spec.ip_info = {0, 1, 2, 3};
    spec.dras = {96, 192};
    SECTOR& s = fx.add_sector(spec, {});
    const TAVEX_XR_2D_ENGINE e(s.block, true);
    EXPECT_EQ(types(e), (std::vector<DWORD>{0, 1, 14, 2, 3}));
    EXPECT_EQ(widths(e), (std::vector<DWORD>{6, 6, 4, 12, 12}));
    EXPECT_EQ(e.m_NumBlocks, 5u);
    BYTE fs[8];
    e.copy_frame_struct(fs);
    EXPECT_EQ(fs[1], 0x3F);  // the DRAS cell's 15, then type 2's 3
  }
  // A DR0 width that no cell ends at leaves the list a cell short; hashing
  // reports it.
  {
    FIXTURE fx;
    fx.options().advanced_s4 = 1;
    BLOCK_SPEC spec;
    spec.rows = 1;
    spec.height = 1;
    spec.dras = {32, 192};
    SECTOR& s = fx.add_sector(spec, zero_frames(1, 36));
    TAVEX_XR_2D_ENGINE e(s.block, true);
    EXPECT_EQ(e.m_NumBlocks, 5u);
    EXPECT_EQ(e.m_ip_list.size(), 4u);
    EXPECT_FATAL(e.hash_ip_rows(), "m_FullHashInfo.size() == (m_NumRows * m_NumBlocks)");
  }
  // Sixteen cells and the DRAS cell: seventeen nibbles take a second 8-byte
  // unit of the frame structure, and of each bitmap row.
  {
    FIXTURE fx;
    fx.options().advanced_s4 = 1;
    BLOCK_SPEC spec;
    spec.ip_info = std::vector<DWORD>(16, 0);
    spec.dras = {96, 192};
    SECTOR& s = fx.add_sector(spec, {});
    const TAVEX_XR_2D_ENGINE e(s.block, true);
    EXPECT_EQ(e.m_NumBlocks, 17u);
    ASSERT_EQ(e.m_frame_struct_size, 16u);
    std::vector<BYTE> fs(16);
    ASSERT_EQ(e.copy_frame_struct(fs.data()), 16u);
    EXPECT_EQ(fs, (std::vector<BYTE>{0x11, 0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x01, 0, 0, 0,
                                     0, 0, 0, 0}));
    EXPECT_EQ(e.bbm_size(), 16u * 4);
  }
}

TEST(TwoDEngineCells, BadDeviceDataIsAnInternalError) {
  const std::string type_text = "(ip_type < XR_IP_TYPE_MAX) || (ip_type == XR_IP_TYPE_ERAM)";
  struct CASE {
    const char* name;
    std::function<void(BLOCK_SPEC&, TAVEX_MGR_PARAM&)> edit;
    std::string fatal;
  };
  const std::vector<CASE> cases = {
      {"no rows", [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) { s.rows = 0; }, "num_rows > 0"},
      {"no frames per row", [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) { s.height = 0; },
       "frames_per_row > 0"},
      {"16 widths", [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) { s.ip_bits.pop_back(); },
       "arg_size == XR_IP_TYPE_TOTAL_CNT"},
      {"type 15",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) {
         s.ip_info = {0, 15};
       },
       type_text},
      {"ERAM type in a sector", [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) { s.ip_info = {16}; },
       type_text},
      {"type far out", [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) { s.ip_info = {1000}; }, type_text},
      {"CRAM type in an ERAM block",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) {
         s.eram = true;
         s.height = 1;
         s.ip_info = {3};
       },
       type_text},
      {"expansion outside YV",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) {
         s.s4_to_dc = identity_expansion({1, 2, 3});
         s.s4_to_dc.insert(s.s4_to_dc.end(), {0, 0x10, 0, 2});
       },
       "m_ip_list.size() <= m_NumBlocks"},
      {"type missing from the expansion",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM& p) {
         p.yv_mode = 1;
         s.s4_to_dc = {0, 0, 0, 1};
       },
       "dc_ip_cnt > 0"},
      {"YV without expansion", [](BLOCK_SPEC&, TAVEX_MGR_PARAM& p) { p.yv_mode = 1; },
       "m_ip_list.size() <= m_NumBlocks"},
      {"row of 0xFFFF bytes or more",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) { s.ip_info.assign(5462, 2); }, "row_width < 0xFFFF"},
      {"more than 0xFFFF rows", [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) { s.rows = 0x10000; },
       "m_NumRows <= 0xFFFF"},
      {"width bits beyond the table's field",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM& p) {
         p.yv_mode = 1;
         s.s4_to_dc = identity_expansion({0, 1, 2, 3});
         s.ip_bits[4] = 4096;
       },
       "width_bits < 0x1000"},
      {"ERAM columns",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) {
         s.eram = true;
         s.ip_info = {16};
         s.eram_cols = 1;
         s.eram_cols_per_block = 2;
       },
       "eram_cols > 0"},
      {"ERAM bits per column",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) {
         s.eram = true;
         s.ip_info = {16};
         s.eram_cols_per_block = 0;
       },
       "eram_bit_per_col > 0"},
      {"ERAM rows of two frames",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) {
         s.eram = true;
         s.ip_info = {16};
         s.height = 2;
       },
       "frames_per_row == 1"},
      {"ERAM rows of two cells",
       [](BLOCK_SPEC& s, TAVEX_MGR_PARAM&) {
         s.eram = true;
         s.ip_info = {16, 16};
         s.height = 1;
       },
       "m_NumBlocks == 1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    FIXTURE fx;
    BLOCK_SPEC spec;
    c.edit(spec, fx.options());
    SECTOR& s = fx.add_sector(spec, {});
    EXPECT_FATAL(TAVEX_XR_2D_ENGINE(s.block, !spec.eram), c.fatal);
  }

  // Without device data the cell list cannot be made.
  FIXTURE fx;
  SECTOR& s = fx.add_sector(BLOCK_SPEC{}, {});
  s.gen->test_set_device_pcf_info(nullptr);
  EXPECT_FATAL(TAVEX_XR_2D_ENGINE(s.block, true), "device_pcf != NULL");
  EXPECT_FATAL(TAVEX_XR_2D_ENGINE(nullptr, false), "m_blk != NULL");
}

// ---------------------------------------------------------------------------
// Hashing
// ---------------------------------------------------------------------------

TEST(TwoDEngineHashing, EachCellHashesItsBytesFrameAfterFrame) {
  FIXTURE fx;
  BLOCK_SPEC spec;
  spec.rows = 3;
  spec.height = 2;
  spec.ip_info = {0, 2, 2, 5};  // 6 + 12 + 12 + 12 bytes
  FRAMES frames = random_frames(6, 42, 7);
  // Row 0: cell 0 all zero; cells 1 and 2 equal. Row 1: cell 3 zero.
  for (DWORD f = 0; f < 2; ++f) {
    std::fill_n(frames[f].begin(), 6, 0);
    std::copy_n(frames[f].begin() + 6, 12, frames[f].begin() + 18);
    std::fill_n(frames[2 + f].begin() + 30, 12, 0);
  }
  frames[3][33] = 1;  // not all zero in every frame of row 1
  SECTOR& s = fx.add_sector(spec, frames);
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);

  ASSERT_EQ(e->m_FullHashInfo.size(), 12u);
  const DWORD offsets[] = {0, 6, 18, 30}, sizes[] = {6, 12, 12, 12}, cell_types[] = {0, 2, 2, 5};
  std::map<DWORD, DWORD> type2;
  for (DWORD r = 0; r < 3; ++r) {
    for (DWORD k = 0; k < 4; ++k) {
      SCOPED_TRACE("row " + std::to_string(r) + " cell " + std::to_string(k));
      DWORD crc = 0;
      bool zero = true;
      for (DWORD h = 0; h < 2; ++h) {
        const std::vector<BYTE>& f = frames[2 * r + h];
        const std::vector<BYTE> cell(f.begin() + offsets[k], f.begin() + offsets[k] + sizes[k]);
        crc = bitwise_crc(cell, crc);
        for (BYTE b : cell) zero = zero && b == 0;
      }
      const uint64_t entry = e->m_FullHashInfo[4 * r + k];
      EXPECT_EQ(static_cast<DWORD>(entry), crc);
      EXPECT_EQ((entry >> 32) & 0xFF, cell_types[k]);
      EXPECT_EQ((entry >> 40) & 0xF, zero ? 1u : 0u);
      if (!zero && cell_types[k] == 2) ++type2[crc];
    }
  }
  EXPECT_EQ(e->cell_code(0, 0), 1u);
  EXPECT_EQ(e->cell_code(1, 0), 0u);
  EXPECT_EQ(e->cell_code(2, 3), 0u);
  EXPECT_EQ(e->m_hash_counts[2], type2);
  EXPECT_EQ(e->m_hash_counts[2].at(static_cast<DWORD>(e->m_FullHashInfo[1])), 2u);
  EXPECT_EQ(e->m_hash_counts[0].size(), 2u);  // rows 1 and 2
  EXPECT_TRUE(e->m_hash_counts[5].empty()) << "type 5 gets no library";
}

TEST(TwoDEngineHashing, OnlyWholeRowsAreHashedAndOnlyOnce) {
  FIXTURE fx;
  BLOCK_SPEC spec;
  SECTOR& partial = fx.add_sector(spec, random_frames(15, 36, 1));
  TAVEX_XR_2D_ENGINE* e = fx.attach(partial);
  EXPECT_TRUE(e->m_FullHashInfo.empty());

  SECTOR& s = fx.add_sector(spec, random_frames(16, 36, 1));
  e = fx.attach(s);
  EXPECT_EQ(e->m_FullHashInfo.size(), 16u);
  EXPECT_FATAL(e->hash_ip_rows(), "m_FullHashInfo.size() == (m_NumRows * m_NumBlocks)");

  // A row wider than a frame's core would be read past its end.
  spec.frame_bytes = 35;
  SECTOR& narrow = fx.add_sector(spec, random_frames(16, 35, 1));
  narrow.block->set_2d_engine(new TAVEX_XR_2D_ENGINE(narrow.block, true));
  EXPECT_FATAL(narrow.engine()->hash_ip_rows(), "row_width <= core_size");
}

// A frame's lane payload is only its cells: a core longer than the row (a
// DR1 gap without its cell, header pairs, ERAM headers) may hold only zeros
// past the cells, or those bytes would be lost on the way to the device.
TEST(TwoDEngineHashing, BytesPastTheCellsMustBeZero) {
  struct CASE {
    bool eram;
    DWORD frame_bytes, tail_byte;  // tail_byte: offset of a non-zero byte, 0 for none
    std::string error;
  };
  const CASE cases[] = {
      {false, 40, 0, ""},
      {false, 40, 38,
       "2D engine of sector x:2 y:3: frame 1 holds data past its 2D cells (bytes 36 to 39), "
       "which its lane would not send"},
      {true, 2580, 0, ""},
      {true, 2580, 2560,
       "2D engine of sector x:2 y:3: frame 1 holds data past its 2D cells (bytes 2560 to 2579), "
       "which its lane would not send"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame_bytes) + "/" + std::to_string(c.tail_byte));
    FIXTURE fx;
    BLOCK_SPEC spec;
    spec.x = 2;
    spec.y = 3;
    spec.frame_bytes = c.frame_bytes;
    if (c.eram) {
      spec.eram = true;
      spec.height = 1;
      spec.ip_info = {16};
    }
    const DWORD cells = c.eram ? 2560 : 36;
    const DWORD count = c.eram ? 8 : 16;
    FRAMES frames = random_frames(count, cells, 5);
    for (std::vector<BYTE>& f : frames) f.resize(c.frame_bytes, 0);
    if (c.tail_byte != 0) frames[1][c.tail_byte] = 0x5A;
    SECTOR& s = fx.add_sector(spec, frames);
    if (c.error.empty()) {
      fx.attach(s, !c.eram);
      EXPECT_EQ(s.engine()->m_FullHashInfo.size(), c.eram ? 8u : 4u * 4u);
    } else {
      EXPECT_FATAL(fx.attach(s, !c.eram), c.error);
    }
  }
}

// ---------------------------------------------------------------------------
// Bitmap and run list
// ---------------------------------------------------------------------------

TEST(TwoDEngineBitmap, RunsListTheSentBytesOfEachRow) {
  FIXTURE fx;
  BLOCK_SPEC spec;
  spec.rows = 3;
  spec.height = 1;
  spec.ip_info = {0, 1, 0, 14};  // 6, 6, 6, 4 bytes
  SECTOR& s = fx.add_sector(spec, random_frames(3, 22, 3));
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  const DWORD codes[3][4] = {{0, 2, 10, 0}, {1, 2, 3, 7}, {0, 9, 8, 11}};
  for (DWORD r = 0; r < 3; ++r)
    for (DWORD k = 0; k < 4; ++k) set_code(*e, r, k, codes[r][k]);
  e->build_bbm();
  EXPECT_EQ(e->m_runs, (std::vector<DWORD>{0xFFFF, 0 << 16 | 6, 12 << 16 | 22,  // row 0
                                           0x1FFFF,                             // row 1: nothing
                                           0x2FFFF, 0 << 16 | 22}));            // row 2: all
  std::vector<BYTE> bbm(e->bbm_size());
  ASSERT_EQ(e->copy_bbm(bbm.data()), 24u);
  EXPECT_EQ(std::vector<BYTE>(bbm.begin(), bbm.begin() + 2), (std::vector<BYTE>{0x20, 0x0A}));
  EXPECT_EQ(std::vector<BYTE>(bbm.begin() + 8, bbm.begin() + 10), (std::vector<BYTE>{0x21, 0x73}));
  EXPECT_EQ(std::vector<BYTE>(bbm.begin() + 16, bbm.begin() + 18), (std::vector<BYTE>{0x90, 0xB8}));
  // The data block hands out a frame's ranges one after the other.
  EXPECT_EQ(s.payload(0).size(), 16u);
  EXPECT_EQ(s.payload(1).size(), 0u);
  EXPECT_EQ(s.payload(2), s.original[2]);
}

TEST(TwoDEngineBitmap, AnEramEngineHasOneNibblePerRow) {
  FIXTURE fx;
  BLOCK_SPEC spec;
  spec.eram = true;
  spec.rows = 3;
  spec.height = 1;
  spec.ip_info = {16};
  SECTOR& s = fx.add_sector(spec, random_frames(6, 2560, 4));
  TAVEX_XR_2D_ENGINE* e = fx.attach(s, false);
  EXPECT_EQ(e->m_NumRows, 6u);  // 3 rows of 2 columns
  EXPECT_EQ(e->m_eram_bbm_size, 8u);
  for (DWORD r = 0; r < 6; ++r) set_code(*e, r, 0, r % 3 == 0 ? 2 : r);
  e->build_bbm();
  std::vector<BYTE> bbm(8);
  ASSERT_EQ(e->copy_bbm(bbm.data()), 8u);
  EXPECT_EQ(bbm, (std::vector<BYTE>{0x12, 0x22, 0x54, 0, 0, 0, 0, 0}));
  BYTE fs[8];
  EXPECT_EQ(e->copy_frame_struct(fs), 0u);
  EXPECT_EQ(e->setup_size(), 64u + 8u);
}

// ---------------------------------------------------------------------------
// Libraries
// ---------------------------------------------------------------------------

TEST(TwoDEngineLibraries, MostFrequentFirstAndTiesToTheSmallerHash) {
  TAVEX_XR_2D_ENGINE top(nullptr, true);
  top.m_hash_counts[2] = {{5, 1}, {0x7FFFFFFF, 3}, {0x80000000, 3}};
  DWORD hash = 0;
  ASSERT_TRUE(top.extract_next_lib(2, hash));
  EXPECT_EQ(hash, 0x7FFFFFFFu);
  ASSERT_TRUE(top.extract_next_lib(2, hash));
  EXPECT_EQ(hash, 0x80000000u);
  ASSERT_TRUE(top.extract_next_lib(2, hash));
  EXPECT_EQ(hash, 5u);
  EXPECT_FALSE(top.extract_next_lib(2, hash)) << "every count is 0 now";
  EXPECT_EQ(top.m_hash_counts[2].size(), 3u) << "the entries stay";
  EXPECT_FALSE(top.extract_next_lib(0, hash));
  EXPECT_FATAL(top.extract_next_lib(15, hash),
               "(ip_type < XR_IP_TYPE_MAX) || (ip_type == XR_IP_TYPE_ERAM)");
  // Counts of other engines add up, per type.
  TAVEX_XR_2D_ENGINE other(nullptr, true);
  other.m_hash_counts[2] = {{5, 4}};
  other.m_hash_counts[16] = {{9, 1}};
  top.merge_hash_counts(&other);
  EXPECT_EQ(top.m_hash_counts[2].at(5), 4u);
  EXPECT_EQ(top.m_hash_counts[16].at(9), 1u);
}

TEST(TwoDEngineLibraries, SizesFollowTheAlignedWidthsAndTheRowHeight) {
  struct CASE {
    BYTE advanced_s4;
    BYTE mode;
    DWORD height;
    std::vector<DWORD> sizes;  // of types 0, 1, 2, 3, 5 and 16
  };
  const CASE cases[] = {
      {0, 0, 4, {24, 24, 48, 48, 48, 2560}},
      {0, 0, 3, {24, 24, 40, 40, 40, 2560}},  // 18 and 36 bytes filled up to 8
      {1, 0, 3, {24, 24, 48, 48, 48, 2560}},  // strides 8 and 16
      {1, 0, 5, {40, 40, 80, 80, 80, 2560}},
      {1, 2, 1, {16, 16, 24, 24, 24, 2560}},  // widths 12 and 24, strides 16 and 24
      {1, 3, 2, {16, 16, 32, 32, 32, 2560}},  // S4 widths 8 and 16
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.advanced_s4) + " mode " + std::to_string(c.mode) + " height " +
                 std::to_string(c.height));
    FIXTURE fx;
    fx.options().advanced_s4 = c.advanced_s4;
    fx.options().advanced_s4_mode = c.mode;
    BLOCK_SPEC spec;
    spec.height = c.height;
    const TAVEX_XR_2D_ENGINE e(fx.add_sector(spec, {}).block, true);
    std::vector<DWORD> got;
    for (DWORD t : {0, 1, 2, 3, 5, 16}) got.push_back(e.get_lib_size(t));
    EXPECT_EQ(got, c.sizes);
    EXPECT_FATAL(e.get_lib_size(15), "(ip_type < XR_IP_TYPE_MAX) || (ip_type == XR_IP_TYPE_ERAM)");
  }
}

TEST(TwoDEngineLibraries, CopyAndMarkCompareBytesNotOnlyHashes) {
  FIXTURE fx;
  fx.options().advanced_s4 = 1;  // library strides of 8 bytes for 6-byte cells
  BLOCK_SPEC spec;
  spec.rows = 3;
  spec.height = 2;
  spec.ip_info = {0, 1};
  FRAMES frames = random_frames(6, 12, 5);
  for (DWORD h = 0; h < 2; ++h) {  // cell 0 of rows 0 and 2 equal
    std::copy_n(frames[h].begin(), 6, frames[4 + h].begin());
  }
  SECTOR& s = fx.add_sector(spec, frames);
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  const DWORD hash = static_cast<DWORD>(e->m_FullHashInfo[0]);
  std::vector<BYTE> lib(e->get_lib_size(0), 0xEE);
  ASSERT_TRUE(e->copy_lib_data(hash, 0, lib.data()));
  std::vector<BYTE> want(lib.size(), 0xEE);
  std::copy_n(frames[0].begin(), 6, want.begin());
  std::copy_n(frames[1].begin(), 6, want.begin() + 8);
  EXPECT_EQ(lib, want) << "w bytes per frame at the aligned stride; the rest untouched";
  EXPECT_FALSE(e->copy_lib_data(hash, 1, lib.data())) << "another type";
  EXPECT_FALSE(e->copy_lib_data(hash ^ 1, 0, lib.data()));

  // Row 1's cell 0 is made to carry the same hash with other bytes.
  set_code(*e, 1, 0, 0);
  e->m_FullHashInfo[2] = (e->m_FullHashInfo[2] & ~uint64_t{0xFFFFFFFF}) | hash;
  e->mark_lib_instances(0, hash, 1, lib.data());
  EXPECT_EQ(e->cell_code(0, 0), 3u);
  EXPECT_EQ(e->cell_code(1, 0), 0u) << "same hash, other bytes";
  EXPECT_EQ(e->cell_code(2, 0), 3u);
}

// ---------------------------------------------------------------------------
// Target prediction
// ---------------------------------------------------------------------------

TEST(TwoDEngineTarget, MismatchLimitsPerTypeCountBytes) {
  CFG_GUARD cfg;
  struct CASE {
    DWORD type;
    DWORD width;
    int setting;  // 0: default
    DWORD limit;
  };
  const CASE cases[] = {{0, 6, 0, 80},   {1, 6, 0, 80},   {2, 12, 0, 200},
                        {3, 12, 0, 120}, {2, 12, 10, 25}, {3, 12, 11, 16}};
  for (const CASE& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " setting " + std::to_string(c.setting));
    cfg_clear();
    if (c.setting != 0) cfg_set_value("tavex_target_mismatch_limit", std::to_string(c.setting));
    FIXTURE fx;
    fx.options().advanced_s4 = 1;
    BLOCK_SPEC spec;
    spec.rows = 2;
    spec.height = 20;
    spec.ip_info = {c.type, c.type};
    // Row 0: cell 0 has limit - 1 non-zero bytes, cell 1 limit. Row 1: all zero.
    FRAMES frames = zero_frames(40, 2 * c.width);
    for (DWORD n = 0; n < c.limit - 1; ++n) frames[n / c.width][n % c.width] = 0xFF;
    for (DWORD n = 0; n < c.limit; ++n) frames[n / c.width][c.width + n % c.width] = 1;
    SECTOR& s = fx.add_sector(spec, frames);
    TAVEX_XR_2D_ENGINE* e = fx.attach(s);
    const std::vector<BYTE> lib(e->get_lib_size(c.type), 0);
    EXPECT_EQ(e->run_target_prediction(c.type, lib.data(), static_cast<DWORD>(lib.size()), 1), 1u);
    EXPECT_EQ(e->cell_code(0, 0), 11u);
    EXPECT_EQ(e->cell_code(0, 1), 0u);
    EXPECT_EQ(e->cell_code(1, 0), 1u) << "coded cells stay";
    EXPECT_EQ(e->m_target_cells, (std::multimap<DWORD, DWORD>{{0, c.width}}));
  }
}

TEST(TwoDEngineTarget, TheMismatchCounterSaturates) {
  CFG_GUARD cfg;
  cfg_set_value("tavex_target_mismatch_limit", "65535");
  FIXTURE fx;
  fx.options().advanced_s4 = 1;
  BLOCK_SPEC spec;
  spec.rows = 1;
  spec.height = 10923;  // 65538 bytes of a 6-byte cell
  spec.ip_info = {0};
  SECTOR& s = fx.add_sector(spec, FRAMES(10923, std::vector<BYTE>(6, 1)));
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  const std::vector<BYTE> lib(e->get_lib_size(0), 0);
  EXPECT_EQ(e->run_target_prediction(0, lib.data(), static_cast<DWORD>(lib.size()), 0), 0u);
  EXPECT_EQ(e->cell_code(0, 0), 0u);
}

TEST(TwoDEngineTarget, AppliedLibraryMustSpanTheRow) {
  FIXTURE fx;
  fx.options().advanced_s4 = 1;
  BLOCK_SPEC spec;
  spec.height = 3;  // 6-byte cells at stride 8: 24 bytes, no filling
  spec.ip_info = {0};
  SECTOR& s = fx.add_sector(spec, random_frames(12, 6, 9));
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  e->m_target_cells.emplace(0, 6);
  const std::vector<BYTE> lib(32, 0);
  EXPECT_FATAL(e->apply_target_prediction(0, lib.data(), 32, 0, 1),
               "lib_size == (lib_ip_width * m_IpHeight)");
}

// ---------------------------------------------------------------------------
// Row prediction, called directly (the merge runs it in YV mode only)
// ---------------------------------------------------------------------------

TEST(TwoDEngineRow, ScoresTheByteClassesOfAWholeRow) {
  CFG_GUARD cfg;
  FIXTURE fx;
  BLOCK_SPEC spec;
  spec.rows = 1;
  spec.height = 10;  // frames 4-9 predicted from frames 0-5
  spec.ip_info = {1, 1};
  // Cell 0: class-1 bytes (0 and 1) never zero and equal to four frames
  // before: 12 equal bytes, (48 + 12) x 100 / 48 = 125. Cell 1: never equal.
  FRAMES frames = random_frames(10, 12, 11);
  for (DWORD h = 4; h < 10; ++h) std::copy_n(frames[h - 4].begin(), 2, frames[h].begin());
  for (DWORD h = 0; h < 10; ++h) frames[h][6] = frames[h][7] = static_cast<BYTE>(h + 1);
  SECTOR& s = fx.add_sector(spec, frames);
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  EXPECT_EQ(e->run_row_prediction(1, true), 1u);
  EXPECT_EQ(e->cell_code(0, 0), 8u);
  EXPECT_EQ(e->cell_code(0, 1), 0u);
  ASSERT_EQ(e->m_row_cells.size(), 1u);
  const TAVEX_XR_2D_ENGINE::ROW_CELL rc = e->m_row_cells.begin()->second;
  EXPECT_EQ(rc.offset, 0u);
  EXPECT_EQ(rc.ip_type, 1u);
  EXPECT_EQ(rc.byte_class, 1u);
  EXPECT_EQ(rc.width, 6u);
  for (DWORD h = 0; h < 10; ++h) {
    std::vector<BYTE> want = frames[h];
    if (h >= 4) want[0] = want[1] = 0;  // XOR with the equal reference bytes
    EXPECT_EQ(s.frame(h), want) << "frame " << h;
  }

  // Below 100 a class without bytes scores enough: code 9, no byte changes.
  cfg_set_value("tavex_row_prediction_zero_percentage", "90");
  FIXTURE fx2;
  SECTOR& s2 = fx2.add_sector(spec, frames);
  TAVEX_XR_2D_ENGINE* e2 = fx2.attach(s2);
  e2->run_row_prediction(1, true);
  EXPECT_EQ(e2->cell_code(0, 1), 9u);
  for (DWORD h = 0; h < 10; ++h) EXPECT_EQ(s2.frame(h)[6], h + 1);
}

TEST(TwoDEngineRow, TheSectorWindowSkipsFramesFortyToFiftyNine) {
  FIXTURE fx;
  BLOCK_SPEC spec;
  spec.rows = 2;
  spec.height = 64;
  spec.ip_info = {0, 1};
  // Both cells repeat every four frames: both get row codes.
  FRAMES frames = random_frames(128, 12, 13);
  for (DWORD f = 0; f < 128; ++f)
    if (f % 64 >= 4) frames[f] = frames[f - 4];
  SECTOR& s = fx.add_sector(spec, frames);
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  e->run_row_prediction(0, true);
  e->run_row_prediction(1, true);
  EXPECT_EQ(e->cell_code(0, 1), 8u);
  EXPECT_EQ(e->cell_code(1, 1), 8u);
  EXPECT_EQ(s.frame(39)[0], 0) << "predicted";
  EXPECT_EQ(s.frame(45), frames[45]) << "not predicted";
  EXPECT_EQ(s.frame(60)[0], 0) << "predicted again";
  e->build_bbm();
  EXPECT_EQ(fx.check_lossless(s, {}), "");
}

// A byte of a cell of types 0 to 3 takes the class of its pair of bytes in
// the row mask of the engine's mode; only the chosen class's bytes of the
// predicted frames are rewritten. Per case and class: that class's bytes
// repeat their reference, the other class's differ from it, and the bytes of
// no class repeat it too but must stay as they are. Mode 2 gives the plain
// widths doubled (12, 12, 24, 24), mode 3 the S4 widths (8, 8, 16, 16).
TEST(TwoDEngineRow, ByteClassesFollowTheRowMaskOfTheMode) {
  CFG_GUARD cfg;
  struct CASE {
    const char* name;
    bool yv, s4;
    DWORD type;
    std::vector<DWORD> classes[2];  // byte indexes of classes 1 and 2
  };
  const CASE cases[] = {
      {"type 0", false, false, 0, {{0, 1}, {}}},
      {"type 1", false, false, 1, {{0, 1}, {}}},
      {"type 2", false, false, 2, {{}, {}}},
      {"type 3", false, false, 3, {{}, {}}},
      {"S4 type 0", false, true, 0, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      {"S4 type 1", false, true, 1, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      {"S4 type 2", false, true, 2, {{4, 5, 6, 7, 12, 13, 14, 15}, {0, 1, 2, 3, 8, 9, 10, 11}}},
      {"S4 type 3", false, true, 3, {{4, 5, 6, 7, 12, 13, 14, 15}, {0, 1, 2, 3, 8, 9, 10, 11}}},
      {"YV type 0", true, false, 0, {{6, 7}, {4, 5}}},
      {"YV type 1", true, false, 1, {{0, 1}, {2, 3}}},
      {"YV type 2", true, false, 2, {{8, 9}, {10, 11}}},
      {"YV type 3", true, false, 3, {{4, 5}, {6, 7}}},
      // Type 0's class-1 pair lies past its 8 bytes.
      {"YV S4 type 0", true, true, 0, {{}, {6, 7}}},
      {"YV S4 type 1", true, true, 1, {{0, 1}, {2, 3}}},
      {"YV S4 type 2", true, true, 2, {{10, 11}, {12, 13}}},
      {"YV S4 type 3", true, true, 3, {{4, 5}, {6, 7}}},
  };
  const DWORD plain_widths[] = {12, 12, 24, 24};
  const DWORD s4_widths[] = {8, 8, 16, 16};
  for (const CASE& c : cases) {
    for (DWORD cls = 1; cls <= 2; ++cls) {
      SCOPED_TRACE(std::string(c.name) + " class " + std::to_string(cls));
      const std::vector<DWORD>& same = c.classes[cls - 1];
      const std::vector<DWORD>& other = c.classes[2 - cls];
      const DWORD width = c.s4 ? s4_widths[c.type] : plain_widths[c.type];
      // Predicted frames 4-15 (distance 4), or 26-39 in YV mode (distance 18).
      const DWORD height = c.yv ? 40 : 16;
      const DWORD d = c.yv ? 18 : 4;
      FRAMES frames = random_frames(height, width, 23);
      for (DWORD h = d; h < height; ++h) {
        for (DWORD i = 0; i < width; ++i) {
          const BYTE ref = frames[h - d][i];
          const bool differs = std::find(other.begin(), other.end(), i) != other.end();
          frames[h][i] = differs ? static_cast<BYTE>(ref == 0xFF ? 1 : ref + 1) : ref;
        }
      }
      FIXTURE fx;
      fx.options().yv_mode = c.yv ? 1 : 0;
      fx.options().advanced_s4_mode = c.s4 ? 3 : 2;
      BLOCK_SPEC spec;
      spec.rows = 1;
      spec.height = height;
      spec.ip_info = {c.type};
      if (c.yv) spec.s4_to_dc = identity_expansion({c.type});
      spec.frame_bytes = width;
      SECTOR& s = fx.add_sector(spec, frames);
      TAVEX_XR_2D_ENGINE* e = fx.attach(s);
      ASSERT_EQ(widths(*e), std::vector<DWORD>{width});
      e->run_row_prediction(c.type, true);
      // A class without bytes scores 100, as does one whose bytes all differ.
      EXPECT_EQ(e->cell_code(0, 0), same.empty() ? 0u : 7 + cls);
      for (DWORD h = 0; h < height; ++h) {
        std::vector<BYTE> want = frames[h];
        const bool predicted = c.yv ? h >= 26 : h >= 4;
        for (DWORD i : same)
          if (predicted) want[i] = 0;
        EXPECT_EQ(s.frame(h), want) << "frame " << h;
      }
      e->build_bbm();
      EXPECT_EQ(fx.check_lossless(s, two_d_ref::MODE{c.yv, c.s4}), "");
    }
  }
}

TEST(TwoDEngineRow, AZeroWidthCellIsNotScored) {
  CFG_GUARD cfg;
  FIXTURE fx;
  fx.options().yv_mode = 1;
  BLOCK_SPEC spec;
  spec.rows = 1;
  spec.height = 30;
  spec.ip_info = {0, 1};
  spec.ip_bits[1] = 0;
  spec.s4_to_dc = identity_expansion({0, 1});
  SECTOR& s = fx.add_sector(spec, random_frames(30, 6, 17));
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  EXPECT_EQ(e->cell_code(0, 1), 1u) << "a cell without bytes is all zero";
  set_code(*e, 0, 1, 0);
  cfg_set_value("tavex_row_prediction_zero_percentage", "0");
  e->run_row_prediction(1, true);
  EXPECT_EQ(e->cell_code(0, 1), 0u);
}

TEST(TwoDEngineRow, EramFramesArePredictedFromTheFrameBeforeFromTheSecondOn) {
  CFG_GUARD cfg;
  // Each frame repeats the one before but for 100 bytes: (20480 + 2460) x
  // 100 / 20480 = 112.
  FRAMES frames = random_frames(4, 2560, 19);
  for (DWORD r = 1; r < 4; ++r) {
    std::copy_n(frames[r - 1].begin(), 2460, frames[r].begin());
  }
  // The first frame has nothing before it: it scores 100 in both classes,
  // so only a limit below 100 codes it, as class 2, which no ERAM byte has;
  // a score on the limit is not above it.
  const struct {
    const char* limit;
    DWORD first_code;
  } limits[] = {{"110", 0}, {"100", 0}, {"50", 9}};
  for (const auto& [limit, first_code] : limits) {
    SCOPED_TRACE(limit);
    cfg_set_value("tavex_row_prediction_zero_percentage", limit);
    FIXTURE fx;
    BLOCK_SPEC spec;
    spec.eram = true;
    spec.rows = 2;
    spec.height = 1;
    spec.ip_info = {16};
    SECTOR& s = fx.add_sector(spec, frames);
    TAVEX_XR_2D_ENGINE* e = fx.attach(s, false);
    e->run_row_prediction(16, false);
    EXPECT_EQ(e->cell_code(0, 0), first_code);
    EXPECT_EQ(s.frame(0), s.original[0]);
    for (DWORD r = 1; r < 4; ++r) {
      EXPECT_EQ(e->cell_code(r, 0), 8u);
      std::vector<BYTE> want(2560);
      for (DWORD i = 0; i < 2560; ++i) want[i] = s.original[r][i] ^ s.original[r - 1][i];
      EXPECT_EQ(s.frame(r), want) << "frame " << r << " against the frame before as it was";
    }
    e->build_bbm();
    EXPECT_EQ(fx.check_lossless(s, {}), "");
  }
}

// ---------------------------------------------------------------------------
// Combined flow
// ---------------------------------------------------------------------------

TEST(TwoDEngineCombined, MostZeroBytesWinAndTiesKeepTheEarlierChoice) {
  // One row of one 6-byte cell, four frames; the cell is 1 0 0 0 0 0 in
  // every frame (20 zero bytes as it is).
  const std::vector<BYTE> cell = {1, 0, 0, 0, 0, 0, 0, 0};  // at the stride of 8
  std::vector<BYTE> same_row, zeros(32, 0), other(32, 0);
  for (int h = 0; h < 4; ++h) same_row.insert(same_row.end(), cell.begin(), cell.end());
  other[2] = 5;  // XOR gives 19 zero bytes
  struct CASE {
    const char* name;
    std::vector<BYTE> lib0, lib1;
    DWORD stored;
    DWORD code;
  };
  const CASE cases[] = {
      {"raw ties library 0", zeros, same_row, 1, 0},
      {"library 1 clears the cell", zeros, same_row, 2, 11},
      {"library 1 not stored", zeros, same_row, 1, 0},
      {"both libraries clear it", same_row, same_row, 2, 10},
      {"fewer zeros than raw", other, other, 2, 0},
      {"no library", zeros, zeros, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    FIXTURE fx;
    fx.options().advanced_s4 = 1;
    BLOCK_SPEC spec;
    spec.rows = 1;
    spec.ip_info = {0};
    SECTOR& s = fx.add_sector(spec, FRAMES(4, std::vector<BYTE>(cell.begin(), cell.begin() + 6)));
    TAVEX_XR_2D_ENGINE* e = fx.attach(s);
    std::vector<BYTE> libs = c.lib0;
    libs.insert(libs.end(), c.lib1.begin(), c.lib1.end());
    EXPECT_EQ(e->run_combined_prediction(0, libs.data(), 32, c.stored), c.code != 0 ? 1u : 0u);
    EXPECT_EQ(e->cell_code(0, 0), c.code);
    EXPECT_EQ(s.frame(1)[0], c.code == 0 ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------
// Ownership
// ---------------------------------------------------------------------------

TEST(TwoDEngineOwnership, BlockHoldsOneEngineUntilTheGeneratorDetachesIt) {
  FIXTURE fx;
  SECTOR& s = fx.add_sector(BLOCK_SPEC{}, random_frames(16, 36, 23));
  TAVEX_XR_2D_ENGINE* e = fx.attach(s);
  s.block->set_2d_engine(e);  // the same engine again
  EXPECT_EQ(s.engine(), e);
  auto other = std::make_unique<TAVEX_XR_2D_ENGINE>(s.block, true);
  EXPECT_FATAL(s.block->set_2d_engine(other.get()),
               "m_2d_engine == nullptr || m_2d_engine == engine");
  EXPECT_FATAL(s.block->set_2d_engine(nullptr), "m_2d_engine == nullptr || m_2d_engine == engine");
  // Another engine of the block detaches nothing.
  other->detach_from_block();
  EXPECT_EQ(s.engine(), e);
  // Registration is kept once.
  fx.top().register_2d_engine(e);
  EXPECT_EQ(fx.top().get_2d_engines().size(), 1u);
  fx.top().clear_2d_data();
  EXPECT_EQ(s.engine(), nullptr);
  EXPECT_TRUE(fx.top().get_2d_engines().empty());
}

TEST(TwoDEngineOwnership, GeneratorGoneFirstLeavesTheEnginesToTheirBlocks) {
  FIXTURE fx;
  SECTOR& s = fx.add_sector(BLOCK_SPEC{}, random_frames(16, 36, 29));
  s.block->set_2d_engine(new TAVEX_XR_2D_ENGINE(s.block, true));
  // A generator deleted without clear_2d_data deletes no listed engine; the
  // block deletes its own (the sanitizers see either fault).
  auto top = std::make_unique<TAVEX_GEN>();
  top->register_2d_engine(s.engine());
  top.reset();
  EXPECT_NE(s.engine(), nullptr);
}

}  // namespace
