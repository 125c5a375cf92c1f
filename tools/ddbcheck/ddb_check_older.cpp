// ---------------------------------------------------------------------------
// The older devices' blocks: the JX, KQ and legacy CRAM flows, IOCSR, ERAM
// and the option-bit pad. Each rule is one a manager's set-up or frame
// builder asserts; the road's own settings (LUTRAM remap and information,
// start and end instructions, EDCRC syndromes) are always on.

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ddb_check_internal.h"
#include "npcf.h"
#include "tavex_block_group.h"
#include "tavex_eblock.h"

namespace ddb_check_internal {

// Frames the KQ road builds without its phantom rows (--skip-eram-frames):
// its frame map then need not map back.
bool& kq_skips_phantom_rows() {
  // One flag for the whole run, false until a caller sets it through the returned reference.
  // check_kq_cram reads it to pass over the rows flagged phantom, and check_older_cram reads it to
  // skip the round trip of the two frame maps.
  static bool skip = false;
  return skip;
}

// The parameter, when it is there, with the value its manager reads.
void need_value_if_there(const BLOCK_ITEMS& b, const char* name) {
  // An absent parameter passes. One that is there must hold at least one value, or need_param
  // throws a BAD_ITEM that names it.
  if (b.param(name) != nullptr) b.need_param(name, 1);
}
DWORD value_or(const BLOCK_ITEMS& b, const char* name, DWORD absent) {
  // A parameter that is absent gives `absent`. One that is there but holds no values throws
  // through need_param rather than reading as 0. For example, a parameter holding {7} gives 7
  // whatever `absent` is.
  const NPCF_PARAMETER* p = b.param(name);
  return p != nullptr ? BLOCK_ITEMS::value(b.need_param(name, 1), 0) : absent;
}
// The argument, when it is there, as one row (of `width` values unless 0).
const NPCF_ARG* one_row_if_there(const BLOCK_ITEMS& b, const char* name, uint64_t width) {
  const NPCF_ARG* a = b.arg(name);
  // An absent argument passes and gives null, so callers must test the result before they read it.
  if (a == nullptr) return nullptr;
  // A width of 0 skips the width check, so only the row count is held. For example,
  // one_row_if_there(b, "MRAM_INFO", 13) fails a row of 12 values.
  if (width != 0 && a->get_width() != width) {
    b.fail(name, "rows of " + std::to_string(a->get_width()) + " values, " + std::to_string(width) +
                     " needed");
  }
  // Exactly one row is needed: both 0 rows and 2 rows fail.
  if (a->get_row_count() != 1) {
    b.fail(name, std::to_string(a->get_row_count()) + " rows, one needed");
  }
  return a;
}
std::vector<DWORD> values_of(const NPCF_PARAMETER& p) {
  // Values are read offset by offset through BLOCK_ITEMS::value, so an offset that has no data
  // entry reads as 0 rather than failing.
  std::vector<DWORD> v(p.get_size());
  for (DWORD i = 0; i < v.size(); ++i) v[i] = BLOCK_ITEMS::value(p, i);
  return v;
}
// `order`, of `count` values, holds each of 0 .. count - 1 once.
void need_permutation(const BLOCK_ITEMS& b, const char* name, const std::vector<DWORD>& order,
                      uint64_t count) {
  // The size is checked first, so every index into `seen` below is one the loop has already
  // bounded by `count`.
  if (order.size() != count) {
    b.fail(name,
           "has " + std::to_string(order.size()) + " values, " + std::to_string(count) + " needed");
  }
  std::vector<bool> seen(count, false);
  for (DWORD i = 0; i < order.size(); ++i) {
    // The `>= count` test is made before `seen` is indexed, so an out-of-range value fails without
    // reading past the end. For example, with count 3, {2, 0, 1} passes, {0, 0, 1} fails at value
    // 1 as given twice, and {0, 3, 1} fails at value 1 as not below 3.
    if (order[i] >= count || seen[order[i]]) {
      b.fail(name,
             "value " + std::to_string(i) + " is " + std::to_string(order[i]) +
                 (order[i] >= count ? ", not below " + std::to_string(count) : ", given twice"));
    }
    seen[order[i]] = true;
  }
}
void need_absent(const BLOCK_ITEMS& b, const char* flow, std::initializer_list<const char*> args,
                 std::initializer_list<const char*> params,
                 std::initializer_list<const char*> flags) {
  // Arguments and parameters fail merely by being there.
  for (const char* name : args)
    if (b.arg(name) != nullptr)
      b.fail(name, std::string("given, but the ") + flow + " flow has none");
  for (const char* name : params)
    if (b.param(name) != nullptr)
      b.fail(name, std::string("given, but the ") + flow + " flow has none");
  // Flags fail only when set to a nonzero value, so a flag that is given as 0 passes. A flag that
  // is given with no values still throws, through value_or's need_param.
  for (const char* name : flags)
    if (value_or(b, name, 0) != 0)
      b.fail(name, std::string("set, but the ") + flow + " flow has none");
}
void need_there(const BLOCK_ITEMS& b, const char* flow, std::initializer_list<const char*> args,
                std::initializer_list<const char*> params) {
  // Arguments need only be present, whatever their shape, while each parameter must hold at least
  // one value.
  for (const char* name : args)
    if (b.arg(name) == nullptr)
      b.fail(name, std::string("missing (the ") + flow + " flow reads it)");
  for (const char* name : params) b.need_param(name, 1);
}

// What every older CRAM flow's record reads of its block, beyond the image's
// shape and maps: each item there in the shape it is read in. The width of
// a bitstream frame in bits, `bs_bits` (0 without a bit map).
void check_cram_record(const BLOCK_ITEMS& b, DWORD algo, DWORD frames, DWORD bits, DWORD& bs_bits) {
  // These scalars are optional in every flow, so here each one is only held to having a value. The
  // per-flow checks then demand or forbid each of them.
  for (const char* name : {"SOF_IN_FRAME_SEQ", "SOF_FILLED_WITH_LOWEST_FRAME",
                           "SOF_FILLED_WITH_LOWEST_BIT", "SOF_CRAM_INCLUDE_EDCRC_BITS",
                           "CRAM_PARALLEL_FRAME_SIZE", "CRAM_RBF_PADDING", "LUTRAM_ODD_BIT_FLIP",
                           "LUTRAM_BLOCK_COUNT", "LUTRAM_BLOCK_BITS", "LUTRAM_BLOCK_BITS_OFFSET",
                           "LUTRAM_ROW_SIZE", "RSCNT26_BIT_COL_OFFSET", "RSCNT26_BIT_ROW_OFFSET"})
    need_value_if_there(b, name);
  if (b.param("FAKE_EDCRC_FRAME_COUNT") != nullptr) {
    b.need_value("FAKE_EDCRC_FRAME_COUNT", 0, 1, 0xFFFFFFFFu);
  }
  // bs_bits stays 0 when there is no bit map. The EDCRC_TO_SOF_MAP test below and the JX and
  // legacy checks rely on that value.
  bs_bits = 0;
  if (const NPCF_ARG* a = b.arg("RBF_TO_SOF_MAP")) bs_bits = a->get_width();
  if (b.arg("SOF_TO_RBF_MAP_REV32") != nullptr)
    bs_bits = b.arg("RBF_TO_SOF_MAP_REV32")->get_width();
  // The two S4 maps must come as a pair. The forward map needs at least one row and the reverse
  // map exactly one.
  if (const NPCF_ARG* s4 = b.arg("S4_SOF_TO_RBF_MAP")) {
    if (s4->get_row_count() == 0) b.fail("S4_SOF_TO_RBF_MAP", "0 rows, one needed");
    if (b.arg("S4_RBF_TO_SOF_MAP") == nullptr) {
      b.fail("S4_RBF_TO_SOF_MAP", "missing, but S4_SOF_TO_RBF_MAP is there");
    }
    one_row_if_there(b, "S4_RBF_TO_SOF_MAP", 0);
  } else if (b.arg("S4_RBF_TO_SOF_MAP") != nullptr) {
    b.fail("S4_SOF_TO_RBF_MAP", "missing, but S4_RBF_TO_SOF_MAP is there");
  }
  // Each of these may have rows of any width, but only a single row.
  for (const char* name : {"S4_4BIT_MASK", "SECTOR_S4_FS", "DRA_BIT_INFO", "LUTRAM_DATALINES",
                           "LUTRAM_REMAP_ADDRLINES"})
    one_row_if_there(b, name, 0);
  if (b.param("DRAS") == nullptr && b.param("DRAS_ORDER") != nullptr) {
    b.fail("DRAS", "missing, but DRAS_ORDER is there");
  }
  if (b.param("DRAS_ORDER") != nullptr &&
      b.param("DRAS_ORDER")->get_size() != b.param("DRAS")->get_size()) {
    b.fail("DRAS_ORDER", "has " + std::to_string(b.param("DRAS_ORDER")->get_size()) +
                             " values, but DRAS has " +
                             std::to_string(b.param("DRAS")->get_size()));
  }
  // In the JX flow (algo 0) DRA_S4_INFO has one value per frame; in the other flows it has one bit
  // per frame, packed into bytes. For example, 100 frames need 100 values in JX and 13 elsewhere.
  one_row_if_there(b, "DRA_S4_INFO", algo == 0 ? uint64_t{frames} : (uint64_t{frames} + 7) / 8);
  // SOF_TO_EDCRC_MAP holds one value per bit of an image frame.
  one_row_if_there(b, "SOF_TO_EDCRC_MAP", bits);
  // This map is as wide as a bitstream frame, so it cannot be sized without RBF_TO_SOF_MAP.
  if (b.arg("EDCRC_TO_SOF_MAP") != nullptr) {
    if (bs_bits == 0)
      b.fail("EDCRC_TO_SOF_MAP", "given without RBF_TO_SOF_MAP, whose width it takes");
    one_row_if_there(b, "EDCRC_TO_SOF_MAP", bs_bits);
  }
  if (const NPCF_ARG* a = b.arg("PHANTOMLESS_MAP")) {
    // Each row is 16 leading bytes, which check_kq_cram reads as the row's information and its
    // data-bit count, followed by one bit per frame bit, rounded up to bytes. For example, 1000
    // bits need 16 + 125 = 141.
    const uint64_t width = 16 + (uint64_t{bits} + 7) / 8;
    if (a->get_width() != width) {
      b.fail("PHANTOMLESS_MAP", "rows of " + std::to_string(a->get_width()) + " bytes, " +
                                    std::to_string(width) + " needed (16 and a bit per frame bit)");
    }
  }
  // MRAM_INFO holds one bit per image frame, packed into bytes. LUTRAM_INFO holds one value per
  // frame, which check_legacy_cram indexes by frame number.
  one_row_if_there(b, "MRAM_INFO", (uint64_t{frames} + 7) / 8);
  one_row_if_there(b, "LUTRAM_INFO", frames);
}

// The JX flow: data-register regions, LUTRAM lines, EDCRC maps.
void check_jx_cram(const BLOCK_ITEMS& b, DWORD width, DWORD frames, DWORD bits, DWORD bs_frames,
                   DWORD bs_bits) {
  need_there(b, "JX",
             {"SOF_TO_RBF_MAP", "DRA_BIT_INFO", "DRA_S4_INFO", "LUTRAM_DATALINES",
              "LUTRAM_REMAP_ADDRLINES", "SOF_TO_EDCRC_MAP", "EDCRC_TO_SOF_MAP"},
             {"DRAS", "DRAS_ORDER"});
  need_absent(b, "JX", {"S4_SOF_TO_RBF_MAP", "PHANTOMLESS_MAP", "LUTRAM_INFO"},
              {"SOF_CRAM_INCLUDE_EDCRC_BITS", "CRAM_PARALLEL_FRAME_SIZE", "LUTRAM_BLOCK_COUNT",
               "LUTRAM_BLOCK_BITS", "LUTRAM_BLOCK_BITS_OFFSET", "LUTRAM_ROW_SIZE",
               "RSCNT26_BIT_COL_OFFSET", "RSCNT26_BIT_ROW_OFFSET"},
              {"SOF_IN_FRAME_SEQ", "SOF_FILLED_WITH_LOWEST_FRAME", "SOF_FILLED_WITH_LOWEST_BIT",
               "LUTRAM_ODD_BIT_FLIP"});
  const std::vector<DWORD> dras = values_of(*b.param("DRAS"));
  // The JX flow takes 1 to 8 data-register regions, each of 1 to 16383 words.
  if (dras.empty() || dras.size() > 8) {
    b.fail("DRAS", "has " + std::to_string(dras.size()) + " values, 1 to 8 needed");
  }
  for (DWORD k = 0; k < dras.size(); ++k) {
    if (dras[k] == 0 || dras[k] >= 16384) {
      b.fail("DRAS", "region " + std::to_string(k) + " is " + std::to_string(dras[k]) +
                         " words, not a number from 1 to 16383");
    }
  }
  // DRAS_ORDER must list each region once. With 3 regions it holds 0, 1 and 2 in some order.
  need_permutation(b, "DRAS_ORDER", values_of(*b.param("DRAS_ORDER")), dras.size());
  // Every region's slot is region 0's size wide.
  const uint64_t dra_bits = uint64_t{dras[0]} * width;
  if (b.arg("DRA_BIT_INFO")->get_width() != dra_bits) {
    b.fail("DRA_BIT_INFO", "rows of " + std::to_string(b.arg("DRA_BIT_INFO")->get_width()) +
                               " values, " + std::to_string(dra_bits) +
                               " needed (DRAS value 0 in words of " + std::to_string(width) +
                               " bits)");
  }
  // With the example above, RBF_TO_SOF_MAP must be 3200 × 2 = 6400 values wide. That is also a
  // multiple of 32, as required.
  if (bs_bits != dra_bits * dras.size() || bs_bits % 32 != 0) {
    b.fail("RBF_TO_SOF_MAP", "rows of " + std::to_string(bs_bits) + " values, " +
                                 std::to_string(dra_bits * dras.size()) + " needed (" +
                                 std::to_string(dras.size()) + " regions of " +
                                 std::to_string(dra_bits) + " bits)");
  }
  // The EDCRC syndromes read bit 97 of a frame and bit 128 of a column.
  const DWORD fake = value_or(b, "FAKE_EDCRC_FRAME_COUNT", 0);
  // The fake count replaces the bitstream's frame count only when it is nonzero and differs from
  // it. For example, 500 frames sent with no fake count give 500.
  const uint64_t edcrc_frames = fake != 0 && fake != bs_frames ? fake : bs_frames;
  // With 500 frames, 2 regions and a 32-bit width, this gives (500 × 2 + 1) × 32 = 32032 bits,
  // which lies within 129 to 4294967295.
  const uint64_t column_bits = (edcrc_frames * dras.size() + 1) * width;
  if (column_bits > 0xFFFFFFFFu || column_bits <= 128) {
    b.fail("FAKE_EDCRC_FRAME_COUNT", "the column EDCRC over " + std::to_string(edcrc_frames) +
                                         " frames is " + std::to_string(column_bits) +
                                         " bits, not 129 to 4294967295");
  }
  // A frame must have a bit 97, so it needs at least 98 bits.
  if (bs_bits <= 97) {
    b.fail("RBF_TO_SOF_MAP", "frames of " + std::to_string(bs_bits) +
                                 " bits, too short for the EDCRC syndromes (98 needed)");
  }
  // Each LUTRAM row takes its lines from its own address lines; line 50
  // flags the active data lines.
  const NPCF_ARG& remap = *b.arg("LUTRAM_REMAP_ADDRLINES");
  const DWORD lines = remap.get_width();
  if (lines <= 50 || frames % lines != 0) {
    b.fail("LUTRAM_REMAP_ADDRLINES", "rows of " + std::to_string(lines) +
                                         " address lines, not more than 50 dividing the " +
                                         std::to_string(frames) + " frames");
  }
  // Only the first row's values are checked, and each must be an address line below the row's
  // width.
  for (DWORD i = 0; i < lines; ++i) {
    if (remap.get_values()[i] >= lines) {
      b.fail("LUTRAM_REMAP_ADDRLINES", "value " + std::to_string(i) + " is " +
                                           std::to_string(remap.get_values()[i]) +
                                           ", not an address line of the row");
    }
  }
  const NPCF_ARG& data = *b.arg("LUTRAM_DATALINES");
  if (data.get_width() == 0) b.fail("LUTRAM_DATALINES", "no data lines");
  for (DWORD k = 0; k < data.get_width(); ++k) {
    // A data line starting at bit s uses bits s to s + 16: 16 data bits and then the flag. For
    // example, with a 200-bit frame, a start of 183 passes (183 + 16 = 199) and a start of 184
    // fails.
    if (uint64_t{data.get_values()[k]} + 16 >= bits) {
      b.fail("LUTRAM_DATALINES", "line " + std::to_string(k) + " starts at bit " +
                                     std::to_string(data.get_values()[k]) +
                                     ", so its 16 bits and flag do not fit the " +
                                     std::to_string(bits) + "-bit frame");
    }
  }
}

// The KQ flow: two lane counts, and each row's information and bit map.
void check_kq_cram(const BLOCK_ITEMS& b, DWORD width, DWORD frames, DWORD bits) {
  need_there(b, "KQ", {"SOF_TO_RBF_MAP", "PHANTOMLESS_MAP"}, {"DRAS"});
  need_absent(b, "KQ",
              {"S4_SOF_TO_RBF_MAP", "DRA_BIT_INFO", "DRA_S4_INFO", "LUTRAM_DATALINES",
               "LUTRAM_REMAP_ADDRLINES", "SOF_TO_EDCRC_MAP", "EDCRC_TO_SOF_MAP", "LUTRAM_INFO"},
              {"DRAS_ORDER", "SOF_CRAM_INCLUDE_EDCRC_BITS", "CRAM_PARALLEL_FRAME_SIZE",
               "LUTRAM_BLOCK_COUNT", "LUTRAM_BLOCK_BITS", "LUTRAM_BLOCK_BITS_OFFSET",
               "LUTRAM_ROW_SIZE", "RSCNT26_BIT_COL_OFFSET", "RSCNT26_BIT_ROW_OFFSET"},
              {"LUTRAM_ODD_BIT_FLIP"});
  // get_total_spare_rows totals the argument's spare rows, and any nonzero total fails here.
  if (const NPCF_ARG* spare = b.arg("CRAM_SPARE_ROWS");
      spare != nullptr && NPCF_MANAGER::get_total_spare_rows(spare) != 0) {
    b.fail("CRAM_SPARE_ROWS", "spare rows, but the KQ flow sends every frame");
  }
  const std::vector<DWORD> dras = values_of(*b.param("DRAS"));
  if (dras.size() != 2) {
    b.fail("DRAS", "has " + std::to_string(dras.size()) +
                       " values, 2 needed (the lanes of "
                       "flash and other frames)");
  }
  const NPCF_ARG& rows = *b.arg("PHANTOMLESS_MAP");
  // PHANTOMLESS_MAP holds one row per image frame, so the row loop below reads exactly `frames`
  // rows.
  if (rows.get_row_count() != frames) {
    b.fail("PHANTOMLESS_MAP", std::to_string(rows.get_row_count()) + " rows, " +
                                  std::to_string(frames) + " needed (one per frame)");
  }
  const std::vector<DWORD>& v = rows.get_values();
  const uint64_t w = rows.get_width();
  for (DWORD f = 0; f < frames; ++f) {
    // Each value of a row is one byte of that row.
    const auto byte = [&](uint64_t k) { return v[f * w + k]; };
    // Bytes 0 to 3 form the row's information word and bytes 4 to 7 its data-bit count, both least
    // significant byte first. For example, bytes 4 to 7 of 0x20, 0x03, 0, 0 give 800 data bits.
    const DWORD info = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    const uint64_t real = byte(4) | byte(5) << 8 | byte(6) << 16 | uint64_t{byte(7)} << 24;
    const std::string row = "row " + std::to_string(f);
    // When the skip flag is set, rows whose information has bit 29 set are passed over entirely.
    if (kq_skips_phantom_rows() && (info & 0x20000000u) != 0) continue;
    // The lane counts are tested inside the row loop, so this test is made only when at least one
    // row is checked.
    for (DWORD i = 0; i < 2; ++i) {
      if (dras[i] != 4 && dras[i] != 8 && dras[i] != 16 && dras[i] != 32) {
        b.fail("DRAS", "value " + std::to_string(i) + " is " + std::to_string(dras[i]) +
                           " lanes, not 4, 8, 16 or 32");
      }
    }
    const DWORD lanes = (info & 0x80000000u) != 0 ? dras[0] : dras[1];
    uint64_t mapped = 0;
    // This counts the set bits of the row's bit map. Frame bit l is held in byte 16 + l / 8, at
    // position l % 8 counted from the least significant bit.
    for (DWORD l = 0; l < bits; ++l) mapped += (byte(16 + l / 8) >> (l % 8)) & 1u;
    // The stated data-bit count must be nonzero and must equal the bits that the map sets.
    if (real == 0 || real != mapped) {
      b.fail("PHANTOMLESS_MAP", row + " gives " + std::to_string(real) +
                                    " data bits, but its bit map has " + std::to_string(mapped));
    }
    // words is the data bits rounded up to whole words. Each lane count has a least word count (5,
    // 6, 11 or 31), and the larger of the two, plus one, must fit a byte. For example, 800 bits at
    // width 32 give 25 words; with 32 lanes the larger is 31, and 32 fits.
    const uint64_t words = (real + width - 1) / width;
    const uint64_t least = lanes == 4 ? 5 : lanes == 8 ? 6 : lanes == 16 ? 11 : 31;
    if (std::max(words, least) + 1 > 0xFF) {
      b.fail("PHANTOMLESS_MAP", row + " needs " + std::to_string(std::max(words, least)) +
                                    " words, more than the header's 254");
    }
    // With the example above, 25 words of 32 bits make 800 bits, which split evenly into 32 lanes
    // of 25 bits.
    if (words * width % lanes != 0) {
      b.fail("PHANTOMLESS_MAP", row + ": its " + std::to_string(words) + " words of " +
                                    std::to_string(width) + " bits do not split into " +
                                    std::to_string(lanes) + " lanes");
    }
  }
}

// The legacy flow: EDCRC slices behind the regions' zero bits, the LUTRAM
// bits cleared before the EDCRC, and the S4 frames' codes.
void check_legacy_cram(const BLOCK_ITEMS& b, const FAMILY_BLOCK& fb, const NPCF_DEVICE_INFO& device,
                       DWORD width, DWORD frames, DWORD bits, DWORD bs_bits) {
  need_there(b, "legacy", {"SOF_TO_RBF_MAP", "S4_SOF_TO_RBF_MAP", "DRA_S4_INFO", "LUTRAM_INFO"},
             {"DRAS", "SOF_CRAM_INCLUDE_EDCRC_BITS", "CRAM_PARALLEL_FRAME_SIZE",
              "LUTRAM_BLOCK_COUNT", "LUTRAM_BLOCK_BITS", "LUTRAM_BLOCK_BITS_OFFSET",
              "LUTRAM_ROW_SIZE", "RSCNT26_BIT_COL_OFFSET", "RSCNT26_BIT_ROW_OFFSET"});
  need_absent(b, "legacy",
              {"DRA_BIT_INFO", "LUTRAM_DATALINES", "LUTRAM_REMAP_ADDRLINES", "SOF_TO_EDCRC_MAP",
               "EDCRC_TO_SOF_MAP", "PHANTOMLESS_MAP"},
              {"DRAS_ORDER"}, {});
  const std::vector<DWORD> dras = values_of(*b.param("DRAS"));
  if (dras.size() != width) {
    b.fail("DRAS", "has " + std::to_string(dras.size()) + " values, " + std::to_string(width) +
                       " needed (one per bit of a configuration word)");
  }
  // The reverse S4 map is present here, because check_cram_record requires it to be paired with
  // the forward map that need_there demands.
  const uint64_t s4_bits = b.arg("S4_RBF_TO_SOF_MAP")->get_width();
  if (bs_bits % width != 0) {
    b.fail("RBF_TO_SOF_MAP", "rows of " + std::to_string(bs_bits) + " values, not whole words of " +
                                 std::to_string(width) + " bits");
  }
  if (s4_bits % width != 0) {
    b.fail("S4_RBF_TO_SOF_MAP", "rows of " + std::to_string(s4_bits) +
                                    " values, not whole words of " + std::to_string(width) +
                                    " bits");
  }
  std::vector<DWORD> columns, rows;
  device.get_simplified_lutram(columns, rows);
  if (columns.size() >= 255) {
    throw BAD_ITEM{b.name() + " lutram_simplified_col: " + std::to_string(columns.size()) +
                   " columns, at most 254"};
  }
  const std::vector<DWORD>& to_rbf = b.arg("SOF_TO_RBF_MAP")->get_values();
  const NPCF_ARG& s4_map = *b.arg("S4_SOF_TO_RBF_MAP");
  // Both values are required by need_there above, so the default of 0 is never taken.
  const DWORD p31 = value_or(b, "SOF_CRAM_INCLUDE_EDCRC_BITS", 0);
  const DWORD p32 = value_or(b, "CRAM_PARALLEL_FRAME_SIZE", 0);
  // The frames sent, and which of them take the S4 coding (a list of their
  // own) or an EDCRC word (not a memory frame).
  const std::vector<S4_SII*>* s4 = device.get_s4_s2_list(1);
  const NPCF_ARG& sent = *b.arg("CRAM_BS_FRAME_TO_SOF_FRAME_MAP");
  const std::vector<DWORD>& mram =
      b.arg("MRAM_INFO") != nullptr ? b.arg("MRAM_INFO")->get_values() : std::vector<DWORD>();
  const std::vector<DWORD>& lutram = b.arg("LUTRAM_INFO")->get_values();
  bool plain = false, edcrc = false, cleared = false, coded = false;
  DWORD cleared_column = 0;
  // Each frame sent is sorted into one case. A frame with an S4 entry is coded. Otherwise it is
  // plain; a plain frame that has trailer words and is not a memory frame takes EDCRC, and one of
  // those that names a LUTRAM column is cleared.
  for (const DWORD sof : sent.get_values()) {
    // Frames past the end of the S4 list, or without an entry in it, are plain.
    const S4_SII* entry = s4 != nullptr && sof < s4->size() ? (*s4)[sof] : nullptr;
    if (entry != nullptr) {
      const auto* lists = entry->get_data_list();
      if (lists == nullptr || lists->empty() || lists->front() == nullptr) {
        throw BAD_ITEM{b.name() + " s4_list frame " + std::to_string(sof) +
                       ": no first bit list (the legacy flow codes the frame from it)"};
      }
      // Every source (frame f, bit n) in the first bit list must lie inside the image's frames and
      // bits.
      for (const S4_SII_BIT* bit : *lists->front()) {
        DWORD number = 0;
        const std::vector<S4_SI*>* items = bit != nullptr ? bit->get_data(number) : nullptr;
        if (items == nullptr) continue;
        for (const S4_SI* item : *items) {
          DWORD f = 0, n = 0;
          bool flag = false;
          if (item != nullptr) item->get_data(f, n, flag);
          if (item == nullptr || f >= frames || n >= bits) {
            throw BAD_ITEM{b.name() + " s4_list frame " + std::to_string(sof) + ": bit " +
                           std::to_string(number) + " has a source outside the image"};
          }
        }
      }
      coded = true;
      continue;
    }
    plain = true;
    // A family frame with no trailer words gives no frame an EDCRC word. The MRAM bit of frame 13,
    // for example, is bit 5 of mram[1].
    if (fb.frame_data.trailer_words == 0 ||
        (mram.size() > sof / 8 && ((mram[sof / 8] >> (sof % 8)) & 1u) != 0))
      continue;
    edcrc = true;
    if (lutram[sof] != 255) {
      if (lutram[sof] >= columns.size()) {
        b.fail("LUTRAM_INFO", "frame " + std::to_string(sof) + " names LUTRAM column " +
                                  std::to_string(lutram[sof]) + ", but the device data have " +
                                  std::to_string(columns.size()));
      }
      cleared = true;
      cleared_column = std::max(cleared_column, columns[lutram[sof]]);
    }
  }
  if (plain) {
    for (DWORD i = 0; i < bits; ++i) {
      // The value 0xFFFFFFFE marks an image bit that is not sent. Every other value must lie
      // inside the bitstream frame.
      if (to_rbf[i] != 0xFFFFFFFEu && to_rbf[i] >= bs_bits) {
        b.fail("SOF_TO_RBF_MAP", "bit " + std::to_string(i) + " maps to " +
                                     std::to_string(to_rbf[i]) + ", past the frame's " +
                                     std::to_string(bs_bits) + " bits");
      }
    }
  }
  if (coded) {
    // Each pair of bits after the first P31 takes four places of the S4 map.
    const uint64_t places = p31 + (uint64_t{bits} - std::min(p31, bits) + 1) / 2 * 4;
    if (places > s4_map.get_width()) {
      b.fail("S4_SOF_TO_RBF_MAP", "rows of " + std::to_string(s4_map.get_width()) + " values, " +
                                      std::to_string(places) + " needed");
    }
    // Only the places from P31 onward are held below the S4 frame's width.
    for (uint64_t k = p31; k < places; ++k) {
      if (s4_map.get_values()[k] >= s4_bits) {
        b.fail("S4_SOF_TO_RBF_MAP",
               "value " + std::to_string(k) + " is " + std::to_string(s4_map.get_values()[k]) +
                   ", past the S4 frame's " + std::to_string(s4_bits) + " bits");
      }
    }
  }
  if (edcrc) {
    // The slices, each P32 less its region's zero bits, tile the frame after P31.
    uint64_t end = p31;
    // For example, with width 8, a P31 of 32, a P32 of 130 and each DRAS value 9, the slices end
    // at 32 + 8 × 121 = 1000. That matches a 1000-bit frame.
    for (DWORD k = 0; k < width; ++k) {
      if (dras[k] > p32) {
        b.fail("DRAS", "value " + std::to_string(k) + " is " + std::to_string(dras[k]) +
                           ", more than CRAM_PARALLEL_FRAME_SIZE " + std::to_string(p32));
      }
      end += p32 - dras[k];
    }
    if (end != bits) {
      b.fail("CRAM_PARALLEL_FRAME_SIZE", "the EDCRC slices end at bit " + std::to_string(end) +
                                             ", not at the frame's " + std::to_string(bits) +
                                             " bits");
    }
  }
  if (cleared) {
    const uint64_t blocks = value_or(b, "LUTRAM_BLOCK_COUNT", 0);
    const uint64_t block_bits = value_or(b, "LUTRAM_BLOCK_BITS", 0);
    // For example, 4 blocks of 64 bits with gaps of 8 make 256 + 3 × 8 = 280 bits. The gaps come
    // only between blocks.
    const uint64_t row_size =
        blocks * block_bits +
        (blocks > 0 ? (blocks - 1) * value_or(b, "LUTRAM_BLOCK_BITS_OFFSET", 0) : 0);
    if (row_size != value_or(b, "LUTRAM_ROW_SIZE", 0)) {
      b.fail("LUTRAM_ROW_SIZE", "is " + std::to_string(value_or(b, "LUTRAM_ROW_SIZE", 0)) +
                                    ", but the blocks and gaps of a row add up to " +
                                    std::to_string(row_size));
    }
    // Once any frame names a column, the device data must give at least one LUTRAM row.
    if (rows.empty()) {
      throw BAD_ITEM{b.name() + " lutram_simplified_row: no rows, but LUTRAM_INFO names columns"};
    }
    // The counter bit of the widest column, moved by the column offset, must still fall on an
    // image frame.
    if (uint64_t{cleared_column} + value_or(b, "RSCNT26_BIT_COL_OFFSET", 0) >= frames) {
      b.fail("RSCNT26_BIT_COL_OFFSET",
             "column " + std::to_string(cleared_column) + " plus " +
                 std::to_string(value_or(b, "RSCNT26_BIT_COL_OFFSET", 0)) + " is past the " +
                 std::to_string(frames) + " frames");
    }
    // The frame's bits are rounded up to whole bytes: 1000 stays 1000, while 1001 becomes 1008.
    const uint64_t sof_bits = (uint64_t{bits} + 7) / 8 * 8;
    for (const DWORD r : rows) {
      if (uint64_t{r} + value_or(b, "RSCNT26_BIT_ROW_OFFSET", 0) >= sof_bits) {
        b.fail("RSCNT26_BIT_ROW_OFFSET",
               "row " + std::to_string(r) + " plus " +
                   std::to_string(value_or(b, "RSCNT26_BIT_ROW_OFFSET", 0)) +
                   " is past the frame's " + std::to_string(bits) + " bits");
      }
      // A row's blocks must end inside the byte-rounded frame. This is checked only when the
      // blocks have a nonzero size.
      if (blocks > 0 && block_bits > 0 && r + row_size > sof_bits) {
        throw BAD_ITEM{b.name() + " lutram_simplified_row: row " + std::to_string(r) + " of " +
                       std::to_string(row_size) + " bits runs past the frame's " +
                       std::to_string(bits) + " bits"};
      }
    }
  }
}

// The CRAM flows of the older devices, after what every CRAM manager reads.
void check_older_cram(const BLOCK_ITEMS& b, const FAMILY_BLOCK& fb, const FAMILY_SEEN& family,
                      const NPCF_DEVICE_INFO& device) {
  // The family's frame type fixes the flow: CRAM gives 0 (JX), KQ_CRAM gives 1, and any other
  // frame name gives 2 (legacy). CRAM_ALGO must name the same flow.
  const DWORD algo = fb.frame == "CRAM" ? 0 : fb.frame == "KQ_CRAM" ? 1 : 2;
  const DWORD given = BLOCK_ITEMS::value(b.need_param("CRAM_ALGO", 1), 0);
  if (given != algo) {
    b.fail("CRAM_ALGO", "is " + std::to_string(given) + ", but the family's " + fb.frame +
                            " frames take flow " + std::to_string(algo));
  }
  const DWORD frames = BLOCK_ITEMS::value(*b.param("CRAM_FRAME_COUNT"), 0);
  const DWORD bits = BLOCK_ITEMS::value(*b.param("CRAM_BIT_COUNT"), 0);
  // The width of this map is the number of frames sent, because each value names the image frame
  // that is sent in that place.
  const DWORD bs_frames = b.arg("CRAM_BS_FRAME_TO_SOF_FRAME_MAP")->get_width();
  DWORD bs_bits = 0;
  // The shared record check runs first and sets bs_bits. The JX and legacy checks take bs_bits;
  // the KQ check does not.
  check_cram_record(b, algo, frames, bits, bs_bits);
  // check_older_family holds this width to 8 or 32 when the family has CRAM frames.
  const DWORD width = family.data_width;
  if (algo == 0) {
    check_jx_cram(b, width, frames, bits, bs_frames, bs_bits);
  } else if (algo == 1) {
    check_kq_cram(b, width, frames, bits);
    // Without the phantom rows left out, each frame sent maps back to it.
    const std::vector<DWORD>& to_bs = b.arg("CRAM_SOF_FRAME_TO_BS_FRAME_MAP")->get_values();
    const std::vector<DWORD>& sent = b.arg("CRAM_BS_FRAME_TO_SOF_FRAME_MAP")->get_values();
    // When the skip flag is set, the whole round trip is skipped. Otherwise, for example, sent {3,
    // 0} needs the reverse map to give 0 for frame 3 and 1 for frame 0.
    for (DWORD i = 0; i < sent.size() && !kq_skips_phantom_rows(); ++i) {
      if (to_bs[sent[i]] != i) {
        b.fail("CRAM_BS_FRAME_TO_SOF_FRAME_MAP",
               "frame " + std::to_string(i) + " maps to image frame " + std::to_string(sent[i]) +
                   ", which CRAM_SOF_FRAME_TO_BS_FRAME_MAP maps to " +
                   std::to_string(to_bs[sent[i]]));
      }
    }
  } else {
    check_legacy_cram(b, fb, device, width, frames, bits, bs_bits);
  }
}

// The CRAM block's frame size in words, which an IOCSR block without core
// words and the option-bit pad take; `why` says who takes it.
uint64_t cram_frame_words(const NPCF_DEVICE_INFO& device, const FAMILY_SEEN& family,
                          const std::string& why) {
  const FAMILY_BLOCK* cram = nullptr;
  // If the family has several blocks named CRAM, the last one wins.
  for (const FAMILY_BLOCK& fb : family.blocks)
    if (name_of(NPCF_ENUM_TYPE_BLOCK, fb.type) == "CRAM") cram = &fb;
  if (cram == nullptr || cram->frame.empty()) {
    throw BAD_ITEM{"CRAM: no CRAM block with frames in the family file " + family.file + " (" +
                   why + ")"};
  }
  const BLOCK_ITEMS b(device, cram->type);
  for (const char* name : {"CRAM_PARALLEL_FRAME_SIZE", "CRAM_RBF_PADDING"}) {
    if (b.param(name) == nullptr) b.fail(name, "missing (" + why + ")");
  }
  // The size is the parallel frame size, plus the padding, plus the CRAM frame's header, trailer
  // and padding words. For example, 1000 + 0 + 2 + 1 + 0 gives 1003.
  return uint64_t{value_or(b, "CRAM_PARALLEL_FRAME_SIZE", 0)} + value_or(b, "CRAM_RBF_PADDING", 0) +
         cram->frame_data.header_words + cram->frame_data.trailer_words +
         cram->frame_data.padding_words;
}

// An IOCSR block: lanes of the segments, their orders, the frames they fill.
void check_iocsr(const BLOCK_ITEMS& b, const FAMILY_BLOCK& fb, const FAMILY_SEEN& family,
                 const NPCF_DEVICE_INFO& device) {
  const uint64_t width = family.data_width;
  const NPCF_PARAMETER* mcu_p = b.param("MCU_CFF");
  const NPCF_PARAMETER* iocsr_p = b.param("IOCSR_CFF");
  // m and n are the segment counts, and each is 0 when its parameter is absent.
  const DWORD m = mcu_p != nullptr ? mcu_p->get_size() : 0;
  const DWORD n = iocsr_p != nullptr ? iocsr_p->get_size() : 0;
  // The IOCSR segments must number a nonzero multiple of 8 that divides the word. A 32-bit width
  // allows 8, 16 or 32 segments.
  if (n == 0 || n % 8 != 0 || width % n != 0) {
    b.fail("IOCSR_CFF", "has " + std::to_string(n) +
                            " segments, not a multiple of 8 dividing the " + std::to_string(width) +
                            "-bit word");
  }
  // MCU_CFF is optional. When it is given, it needs one segment per bit of the word, and so as
  // many segments as IOCSR_CFF.
  if (m != 0 && (m != n || m != width)) {
    b.fail("MCU_CFF", "has " + std::to_string(m) + " segments, not one per bit of the " +
                          std::to_string(width) + "-bit word (and per IOCSR_CFF segment)");
  }
  // sizes holds the total bits of each kind, and most the longest segment of each kind. Index 0 is
  // MCU and index 1 is IOCSR.
  uint64_t sizes[2] = {0, 0}, most[2] = {0, 0};
  const std::pair<const char*, const char*> kinds[] = {{"MCU_CFF", "MCU_CFF_SEQ"},
                                                       {"IOCSR_CFF", "IOCSR_CFF_SEQ"}};
  for (int k = 0; k < 2; ++k) {
    const NPCF_PARAMETER* p = b.param(kinds[k].first);
    if (p == nullptr) continue;
    for (const DWORD v : values_of(*p)) {
      sizes[k] += v;
      most[k] = std::max<uint64_t>(most[k], v);
    }
    if (sizes[k] > 0xFFFFFFFFu) b.fail(kinds[k].first, "segments of more than 2^32 bits in all");
    // A sequence is optional. When one is given with values, it must list each of its kind's
    // segments once.
    if (const NPCF_PARAMETER* seq = b.param(kinds[k].second); seq != nullptr && seq->get_size() > 0)
      need_permutation(b, kinds[k].second, values_of(*seq), p->get_size());
  }
  if (sizes[1] == 0) b.fail("IOCSR_CFF", "segments of 0 bits in all");
  uint64_t core = fb.frame_data.core_words;
  // Without core words of its own, an IOCSR frame takes the CRAM frame's size less its own header,
  // trailer and padding. For example, 1003 − 3 gives 1000.
  if (core == 0) {
    const uint64_t cram = cram_frame_words(device, family,
                                           "the IOCSR frames take the CRAM frame's size, as " +
                                               family.file + " gives them no core words");
    const uint64_t own = uint64_t{fb.frame_data.header_words} + fb.frame_data.trailer_words +
                         fb.frame_data.padding_words;
    if (cram < own || cram - own > 0xFFFFFFFFu) {
      b.fail("IOCSR_CFF", "the CRAM frame's " + std::to_string(cram) +
                              " words leave no core for the IOCSR frames");
    }
    core = cram - own;
  }
  // lane is the number of bits that each segment takes of a word. For example, a 32-bit word with
  // 8 segments gives 4.
  const uint64_t lane = width / n;
  if (core == 0 || core * width > 0xFFFFFFFFu) {
    b.fail("IOCSR_CFF", "frames of " + std::to_string(core) + " core words");
  }
  // The lead pads the longest MCU and IOCSR segments together up to whole lanes. For example, 10 +
  // 7 = 17 with lanes of 4 leaves a remainder of 1, so the lead is 3. Any leading padding count
  // then adds whole lanes.
  const uint64_t r = (most[0] + most[1]) % lane;
  uint64_t lead = r == 0 ? 0 : lane - r;
  if (b.param("IOCSR_LEADING_PADDING_COUNT") != nullptr)
    lead += uint64_t{value_or(b, "IOCSR_LEADING_PADDING_COUNT", 0)} * lane;
  // The lead of every segment together must come to whole bytes that fit the core words of frame
  // 0.
  if (lead > 0xFFFFFFFFu || sizes[1] + n * lead > 0xFFFFFFFFu ||
      n * lead / 8 > core * (width / 8) || n * lead % 8 != 0) {
    b.fail(b.param("IOCSR_LEADING_PADDING_COUNT") != nullptr ? "IOCSR_LEADING_PADDING_COUNT"
                                                             : "IOCSR_CFF",
           "a lead of " + std::to_string(lead) + " bits per segment does not fit frame 0");
  }
  // w is the number of bits a segment gets in one frame: its lane times the core words.
  const uint64_t w = core * lane;
  // positions / w is the number of frames the segments fill. For example, with a mode of 0, the
  // longest segments totalling 17, a lead of 3 and w 4000, this gives 17 + 6 + 3999 = 4022, which
  // is one frame.
  const uint64_t positions =
      (fb.frame_data.mode & 0x7FFFFFFFu) / n + most[0] + most[1] + 2 * lead + w - 1;
  // A frame's bytes are its header and core words plus one more word, each word taking width / 8
  // bytes rounded up.
  const uint64_t frame_bytes =
      (uint64_t{fb.frame_data.header_words} + core + 1) * ((width + 7) / 8);
  if (positions > 0xFFFFFFFFu || frame_bytes * (positions / w) > 0xFFFFFFFFu) {
    b.fail("IOCSR_CFF", "segments that need more than 2^32 bytes of frames");
  }
}

// An ERAM block: one frame per row, the rows sent through two frame maps.
void check_older_eram(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
  const DWORD rows = b.need_value("ERAM_ROW_COUNT", 0, 1, 0xFFFFFFFFu);
  const DWORD cols = b.need_value("ERAM_COL_COUNT", 0, 1, 0xFFFFFFFFu);
  // There must be at least one row and one column, and the columns must come in whole groups of
  // 40.
  if (cols % 40 != 0) b.fail("ERAM_COL_COUNT", std::to_string(cols) + ", not a multiple of 40");
  b.need_param("ERAM_REVERSE_SOF_FRAME_ORDER", 1);
  const uint64_t width = family.data_width;
  // Both the whole image and one row rounded up to whole words must fit 32 bits.
  if (uint64_t{rows} * cols > 0xFFFFFFFFu || (cols + width - 1) / width * width > 0xFFFFFFFFu) {
    b.fail("ERAM_COL_COUNT", "the image of " + std::to_string(rows) + " rows of " +
                                 std::to_string(cols) + " columns does not fit in 32 bits");
  }
  DWORD spare = 0;
  if (const NPCF_ARG* a = b.arg("ERAM_SPARE_ROWS")) spare = NPCF_MANAGER::get_total_spare_rows(a);
  // At least one row must remain to be sent once the spare rows are left out.
  if (spare >= rows) {
    b.fail("ERAM_SPARE_ROWS", std::to_string(spare) + " spare rows leave none of the " +
                                  std::to_string(rows) + " rows to send");
  }
  // The image's map covers every row, while the sent map covers only the rows that are not spares.
  const std::vector<DWORD>& to_bs = need_map(b, "ERAM_SOF_FRAME_TO_BS_FRAME_MAP", rows);
  const std::vector<DWORD>& sent = need_map(b, "ERAM_BS_FRAME_TO_SOF_FRAME_MAP", rows - spare);
  for (DWORD i = 0; i < sent.size(); ++i) {
    // Each frame sent must name a row of the image, and that row must map back to the same frame.
    if (sent[i] >= rows) {
      b.fail("ERAM_BS_FRAME_TO_SOF_FRAME_MAP", "frame " + std::to_string(i) + " maps to " +
                                                   std::to_string(sent[i]) +
                                                   ", not a row of the image");
    }
    if (to_bs[sent[i]] != i) {
      b.fail("ERAM_BS_FRAME_TO_SOF_FRAME_MAP",
             "frame " + std::to_string(i) + " maps to row " + std::to_string(sent[i]) +
                 ", which ERAM_SOF_FRAME_TO_BS_FRAME_MAP maps to " +
                 std::to_string(to_bs[sent[i]]));
    }
  }
}

// The option-bit pad fills a CRAM frame after the option bits.
void check_ob_pad(const FAMILY_BLOCK& fb, const FAMILY_SEEN& family,
                  const NPCF_DEVICE_INFO& device) {
  // Only a block that has padding words fills out a CRAM frame, so the others are passed over.
  if (fb.frame_data.padding_words == 0) return;
  const std::string why =
      "the option-bit pad fills a CRAM frame, as " + family.file + " gives it padding words";
  const uint64_t words = cram_frame_words(device, family, why);
  // The count starts at one word's bytes, which is 4 for a 32-bit width.
  uint64_t taken = family.data_width / 8;
  bool options = false;
  for (const FAMILY_BLOCK& other : family.blocks) {
    if (name_of(NPCF_ENUM_TYPE_BLOCK, other.type) != "OPTION_BITS" || !other.is_static) continue;
    // Each static OPTION_BITS block adds its length in 4-byte words, plus 4 when it has a CRC. For
    // example, a length of 10 with a CRC gives 44, making 48 in all.
    taken += uint64_t{other.length} * 4 + (other.crc ? 4 : 0);
    options = true;
  }
  if (!options)
    throw BAD_ITEM{"OPTION_BITS: no settings block of that name in " + family.file + " (" + why +
                   ")"};
  // The CRAM frame, in bytes, must hold at least what the option bits take. For example, 1003
  // words of 4 bytes easily hold 48 bytes.
  if (words * (family.data_width / 8) < taken) {
    throw BAD_ITEM{"CRAM CRAM_PARALLEL_FRAME_SIZE: a CRAM frame of " + std::to_string(words) +
                   " words is smaller than the option bits it is to pad out"};
  }
}

// A device's option bits change the family's: each must be one of them.
void check_option_bits(const NPCF_DEVICE_INFO& device, const FAMILY_BLOCK& fb,
                       const FAMILY_SEEN& family) {
  // A device without option bits, or a family block without options, leaves nothing to match.
  if (device.get_ob_list() == nullptr || fb.options.empty()) return;
  for (const NPCF_OB_DATA* ob : *device.get_ob_list()) {
    if (ob == nullptr) continue;
    bool found = false;
    // The aux value is compared as well, so all four fields must match a single option.
    for (const auto& [type, index, aux, size] : fb.options) {
      found = found || (type == ob->get_ob_type() && index == ob->get_bit_index() &&
                        aux == ob->get_aux() && size == ob->get_size());
    }
    if (!found) {
      throw BAD_ITEM{"OPTION_BITS " + name_of(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type()) +
                     ": the device's option bit is none of the options of " + family.file +
                     " (type, bit_index and size must match one)"};
    }
  }
}

void read_older_block(const NPCF_BLOCK_INFO& bi, FAMILY_BLOCK& fb) {
  fb.is_static = bi.is_static() != 0;
  if (bi.get_frame() != nullptr) fb.frame_data = *bi.get_frame();
  fb.length = bi.get_length();
  fb.crc = bi.has_crc() != 0;
  // Null instructions are dropped, so the list holds only the instructions that exist, in their
  // file order.
  if (bi.get_instr_list() != nullptr) {
    for (const NPCF_INSTRUCTION* i : *bi.get_instr_list())
      if (i != nullptr) fb.instructions.emplace_back(i->get_type(), i->get_pad_words());
  }
  if (bi.get_dyn_list() == nullptr) return;
  // Only the first dynamic entry named OPTION_BITS that has a list of option bits gives the
  // options. The return stops at it, so any later entry is ignored.
  for (const NPCF_DYN_DATA* dyn : *bi.get_dyn_list()) {
    if (dyn == nullptr || dyn->get_ob_list() == nullptr ||
        name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type()) != "OPTION_BITS")
      continue;
    for (const NPCF_OB_DATA* ob : *dyn->get_ob_list()) {
      if (ob != nullptr)
        fb.options.emplace_back(ob->get_ob_type(), ob->get_bit_index(), ob->get_aux(),
                                ob->get_size());
    }
    return;
  }
}

// What the older devices' managers take of the family file alone: a data
// width their frames can use, and the instructions they write.
void check_older_family(const NPCF_FAMILY_INFO& f, const FAMILY_SEEN& family) {
  bool older = false, cram = false;
  for (const FAMILY_BLOCK& fb : family.blocks) {
    // cram stays true once set, and older then stays true with it. IOCSR, ERAM and DYN_OB_PAD
    // frames make a family older without making it a CRAM family.
    cram = cram || fb.frame == "CRAM" || fb.frame == "KQ_CRAM" || fb.frame == "LEGACY_CRAM";
    older = older || cram || fb.frame == "IOCSR" || fb.frame == "ERAM" || fb.frame == "DYN_OB_PAD";
  }
  if (!older) return;
  // Every older family needs a nonzero width, and one with CRAM frames needs a width of 8 or 32.
  if (family.data_width == 0 || (cram && family.data_width != 8 && family.data_width != 32)) {
    throw BAD_ITEM{"data_width: " + std::to_string(family.data_width) + ", not " +
                   (cram ? "8 or 32 (the width of a CRAM frame's words)" : "a width of words")};
  }
  for (const FAMILY_BLOCK& fb : family.blocks) {
    const std::string name = name_of(NPCF_ENUM_TYPE_BLOCK, fb.type);
    const auto has = [&](const char* type) {
      // Instructions are matched by the name of their type, so a type without a name never
      // matches.
      for (const auto& [t, pad] : fb.instructions)
        if (name_of(NPCF_ENUM_TYPE_INSTRUCTION, t) == type) return true;
      return false;
    };
    std::vector<const char*> needed;
    // Which instructions are needed depends on the frame type. KQ_CRAM and LEGACY_CRAM blocks need
    // none here.
    if (fb.frame == "CRAM") needed = {"ASSERT_ARIN", "WRITE_LAST_FRAME", "CONFIG_DONE"};
    if (fb.frame == "ERAM") needed = {"CONFIG_DONE"};
    if (fb.frame == "IOCSR") needed = {"WRITE_LAST_FRAME"};
    for (const char* type : needed) {
      if (!has(type)) {
        throw BAD_ITEM{"block " + name + ": no " + type + " instruction (its frames end with it)"};
      }
    }
    if (fb.frame == "LEGACY_CRAM" && fb.frame_data.header_words == 0) {
      throw BAD_ITEM{"block " + name + ": header_words 0 (the frames' CRC covers header word 0)"};
    }
    // The option checks below apply only to JX frames.
    if (fb.frame != "CRAM") continue;
    // The JX flow's timing and its last frame's pad read the option bits.
    std::vector<const char*> options = {"N_EDCRC_COLUMNS", "USR_READ_7"};
    for (const auto& [t, pad] : fb.instructions) {
      // A WRITE_LAST_FRAME instruction with a negative pad adds four write-timing options to those
      // the JX frames need.
      if (name_of(NPCF_ENUM_TYPE_INSTRUCTION, t) == "WRITE_LAST_FRAME" && pad < 0) {
        options.insert(options.end(), {"CFG_WRITE_NWB_CNT", "CFG_WRITE_ADDEN_HIGH",
                                       "CFG_WRITE_WB_CNT", "CFG_WRITE_ADDEN_LOW"});
      }
    }
    const FAMILY_BLOCK* ob = nullptr;
    // If the family has several static OPTION_BITS blocks, the last one wins.
    for (const FAMILY_BLOCK& other : family.blocks)
      if (name_of(NPCF_ENUM_TYPE_BLOCK, other.type) == "OPTION_BITS" && other.is_static)
        ob = &other;
    if (ob == nullptr || ob->options.empty()) {
      throw BAD_ITEM{"block OPTION_BITS: missing, or without its OPTION_BITS value (the " + name +
                     " block's JX frames read their timing from it)"};
    }
    for (const char* option : options) {
      bool found = false;
      // Each option needed must appear, by name, among that block's options.
      for (const auto& o : ob->options)
        found = found || name_of(NPCF_ENUM_TYPE_OB_DATA, std::get<0>(o)) == option;
      if (!found) {
        throw BAD_ITEM{"block OPTION_BITS: no option " + std::string(option) + " (the " + name +
                       " block's JX frames read it)"};
      }
    }
  }
}

}  // namespace ddb_check_internal
