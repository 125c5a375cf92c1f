// The check of the sector road's device files: array blocks, the sectors'
// and elements' blocks, and the configuration RAM every manager reads.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ddb_check_internal.h"
#include "npcf.h"
#include "tavex_block_group.h"
#include "tavex_eblock.h"

namespace ddb_check_internal {

// An array block: its grid, the sector type and configuration-network
// coordinates of every sector.
void check_array(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
  const DWORD family_type = family.family_type;
  const DWORD x = b.need_value("ARRAY_COUNT", 0, 1, kMaxGrid);
  const DWORD y = b.need_value("ARRAY_COUNT", 1, 1, kMaxGrid);
  const uint64_t sectors = uint64_t{x} * y;
  const NPCF_PARAMETER& types = b.need_param("ARRAY_TYPE", sectors);
  // The sector's files are named by its type through the family's table.
  const std::string& name = b.name();
  const size_t cut = name.find('_');
  std::string prefix;
  if (cut != std::string::npos) {
    prefix = name.substr(0, cut + 1);
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    TAVEX_EBLOCK::init_static_data(static_cast<NPCF_FAMILY_TYPE>(family_type));
    for (DWORD k = 0; k < sectors; ++k) {
      const DWORD type = BLOCK_ITEMS::value(types, k);
      if (*TAVEX_EBLOCK::get_npcf_mapped_name(prefix, type) == '\0') {
        b.fail("ARRAY_TYPE", "value " + std::to_string(k) + " is " + std::to_string(type) +
                                 ", not a sector type of the family");
      }
    }
  }
  // The sector-parameter records read each sector's distance (column 3).
  bool params = false;
  for (const FAMILY_BLOCK& fb : family.blocks) params = params || fb.frame == "XR_FW_PARAMS";
  const NPCF_ARG& cnoc =
      b.need_arg("CNOC_ADDRESSES", name == "SECTOR_ARRAY" && params ? 4 : 3, false, sectors);
  const auto no_sector = [&](DWORD k) {
    return prefix == "aib_" && std::string(TAVEX_EBLOCK::get_npcf_mapped_name(
                                   prefix, BLOCK_ITEMS::value(types, k))) == "10";
  };
  // A coordinate cut to its header field would give two sectors one address.
  // Each sector loaded is addressed; an AIB slot of type "10" has none.
  const std::pair<DWORD, DWORD> fields[] = {{0, family.cnoc_x_bits}, {1, family.cnoc_y_bits}};
  for (DWORD k = 0; k < sectors; ++k) {
    if (no_sector(k)) continue;
    for (const auto& [column, bits] : fields) {
      const DWORD v = cnoc.get_values()[uint64_t{k} * cnoc.get_width() + column];
      if (bits > 0 && bits < 32 && (v >> bits) != 0) {
        b.fail("CNOC_ADDRESSES", "row " + std::to_string(k) + " holds " + std::to_string(v) +
                                     ", wider than the " + std::to_string(bits) + " bits of " +
                                     (column == 0 ? "CNOC_HDR_X" : "CNOC_HDR_Y"));
      }
    }
  }
  if (b.param("IOSSM_AUX_MASTER") != nullptr) b.need_param("IOSSM_AUX_MASTER", sectors);
  // The sector array's row shape is read by every sector group.
  if (b.name() == "SECTOR_ARRAY" || b.arg("BROW_SIZE") != nullptr) {
    b.need_column("BROW_SIZE", b.need_arg("BROW_SIZE", 1, true, 1), 0, 1, 0xFFFFFF);
  }
  if (b.name() == "SECTOR_ARRAY" || b.arg("BROW_FRAME_SIZE") != nullptr) {
    b.need_column("BROW_FRAME_SIZE", b.need_arg("BROW_FRAME_SIZE", 1, true, 1), 0, 1, 255);
  }
  if (b.arg("BBUS_BIT_OVERWRITE") != nullptr) b.need_arg("BBUS_BIT_OVERWRITE", 1, true, 0);
  if (b.arg("BBUS_CHAIN_SIZES") != nullptr) {
    const NPCF_ARG& chains = b.need_arg("BBUS_CHAIN_SIZES", 1, false, sectors);
    // Each sector's chains go over with a 32-bit bit count, bytes rounded up.
    const std::vector<DWORD>& c = chains.get_values();
    for (uint64_t k = 0; k < sectors; ++k) {
      uint64_t total = 0;
      for (uint64_t i = 0; i < chains.get_width(); ++i)
        total += (uint64_t{c[k * chains.get_width() + i]} + 7) & ~uint64_t{7};
      if (total > 0xFFFFFFFFu) {
        b.fail("BBUS_CHAIN_SIZES", "row " + std::to_string(k) + " adds up to more than 2^32 bits");
      }
    }
    // A forced bit (sector x, y in the top bytes, bit below) lies in the
    // sector's chain 0.
    if (const NPCF_ARG* over = b.arg("BBUS_BIT_OVERWRITE")) {
      for (const DWORD v : over->get_values()) {
        const DWORD sx = v >> 28, sy = (v >> 24) & 0xF;
        if (sx >= x || sy >= y) continue;
        const DWORD chain0 = c[(uint64_t{sx} + uint64_t{sy} * x) * chains.get_width()];
        if ((v & 0xFFFFF) >= chain0) {
          b.fail("BBUS_BIT_OVERWRITE", "bit " + std::to_string(v & 0xFFFFF) +
                                           " of the sector at (" + std::to_string(sx) + ", " +
                                           std::to_string(sy) + ") lies past its chain 0 of " +
                                           std::to_string(chain0) + " bits");
        }
      }
    }
  }
  if (b.arg("NOP_CNOC_ADDRESSES") != nullptr) {
    // The groups' no-op headers take row 0 (IO lanes) or row lane + 1 of
    // the sector array's table, for both decompressor lanes.
    b.need_arg("NOP_CNOC_ADDRESSES", 2, false, b.name() == "SECTOR_ARRAY" ? 1 + kLanes : 1);
  }
  if (b.arg("BBUS_CHAIN_SIZES") != nullptr) b.need_arg("BBUS_CHAIN_SIZES", 1, false, sectors);
}

// The setup images copy each literal codebook of the generator with the
// sector array (the data blocks' own, else the sector array's per block
// type): one code for each byte value, so 256 values at least; more are
// copied too. Only a lane that permutes its bytes through a codebook would
// need 256 distinct byte values, and no run here does.
void check_codebooks(const NPCF_DEVICE_INFO& device, const FAMILY_SEEN& family) {
  bool array = false;
  for (const FAMILY_BLOCK& fb : family.blocks)
    array = array || (fb.is_array && name_of(NPCF_ENUM_TYPE_BLOCK, fb.type) == "SECTOR_ARRAY");
  if (!array || device.get_parameter_list() == nullptr) return;
  std::vector<const NPCF_PARAMETER*> books;
  for (const FAMILY_BLOCK& fb : family.blocks) {
    if (fb.frame.empty()) continue;
    if (const NPCF_PARAMETER* p = BLOCK_ITEMS(device, fb.type).param("GZIP_CORVANE_LITERALS"))
      books.push_back(p);
  }
  const std::string prefix = "GZIP_CORVANE_LITERALS_";
  for (const NPCF_PARAMETER* p : *device.get_parameter_list()) {
    if (!books.empty() || p == nullptr ||
        name_of(NPCF_ENUM_TYPE_BLOCK, p->get_block_type()) != "SECTOR_ARRAY")
      continue;
    const std::string name = name_of(NPCF_ENUM_TYPE_PARAMETER, p->get_param_type());
    DWORD type = 0;
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, name.substr(prefix.size()),
                                                &type))
      books.push_back(p);
  }
  for (const NPCF_PARAMETER* p : books) {
    if (p->get_size() < 256) {
      throw BAD_ITEM{name_of(NPCF_ENUM_TYPE_BLOCK, p->get_block_type()) + " " +
                     name_of(NPCF_ENUM_TYPE_PARAMETER, p->get_param_type()) + ": has " +
                     std::to_string(p->get_size()) +
                     " values, at least 256 needed (one code for each byte value)"};
    }
  }
}

// One row of `width` values, width taken from the frame or bit count.
const std::vector<DWORD>& need_map(const BLOCK_ITEMS& b, const char* name, DWORD width) {
  const NPCF_ARG& a = b.need_arg(name, width, true, 1);
  if (a.get_row_count() != 1) {
    b.fail(name, std::to_string(a.get_row_count()) + " rows, one needed");
  }
  return a.get_values();
}

// The cells of a sector row, read by the compression engine.
void check_ip_info(const BLOCK_ITEMS& b) { b.need_arg("IP_INFO", 1, false, 1); }

// What every configuration-RAM manager reads: the image's shape and the
// frame maps.
void check_cram(const BLOCK_ITEMS& b, bool sector, bool row_wise) {
  b.need_param("CRAM_ALGO", 1);
  const DWORD frames = b.need_value("CRAM_FRAME_COUNT", 0, 1, 0xFFFFFFFFu);
  const DWORD bits = b.need_value("CRAM_BIT_COUNT", 0, 1, 0xFFFFFFFFu);
  if (uint64_t{frames} * bits > 0xFFFFFFFFu) {
    b.fail("CRAM_BIT_COUNT", "the image of " + std::to_string(frames) + " frames of " +
                                 std::to_string(bits) + " bits does not fit in 32 bits");
  }
  DWORD spare = 0;
  if (const NPCF_ARG* rows = b.arg("CRAM_SPARE_ROWS")) {
    spare = NPCF_MANAGER::get_total_spare_rows(rows);
    if (spare > frames) {
      b.fail("CRAM_SPARE_ROWS", std::to_string(spare) + " spare rows, more than the " +
                                    std::to_string(frames) + " frames");
    }
  }
  const std::vector<DWORD>& to_bs = need_map(b, "CRAM_SOF_FRAME_TO_BS_FRAME_MAP", frames);
  const std::vector<DWORD>& sent = need_map(b, "CRAM_BS_FRAME_TO_SOF_FRAME_MAP", frames - spare);
  // Each frame sent is an image frame that maps back to it; the row-wise
  // manager (which may leave frames out) needs each image frame at most once.
  std::vector<bool> seen(frames, false);
  for (DWORD i = 0; i < sent.size(); ++i) {
    const DWORD sof = sent[i];
    if (sof >= frames) {
      b.fail("CRAM_BS_FRAME_TO_SOF_FRAME_MAP", "frame " + std::to_string(i) + " maps to " +
                                                   std::to_string(sof) +
                                                   ", not a frame of the image");
    }
    if (row_wise ? seen[sof] : (sof >= to_bs.size() || to_bs[sof] != i)) {
      b.fail("CRAM_BS_FRAME_TO_SOF_FRAME_MAP",
             "frame " + std::to_string(i) + " maps to image frame " + std::to_string(sof) +
                 (row_wise ? ", mapped to before"
                           : ", which CRAM_SOF_FRAME_TO_BS_FRAME_MAP maps to " +
                                 std::to_string(to_bs[sof])));
    }
    seen[sof] = true;
  }
  for (const auto& [to_rbf, to_sof] : {std::pair{"SOF_TO_RBF_MAP", "RBF_TO_SOF_MAP"},
                                       std::pair{"SOF_TO_RBF_MAP_REV32", "RBF_TO_SOF_MAP_REV32"}}) {
    if (b.arg(to_rbf) == nullptr) {
      // The first reverse map comes only with its partner; the other one
      // alone is left unread.
      if (b.arg(to_sof) != nullptr && std::string(to_sof) == "RBF_TO_SOF_MAP") {
        b.fail(to_rbf, std::string("missing, but ") + to_sof + " is there");
      }
      continue;
    }
    need_map(b, to_rbf, bits);
    const NPCF_ARG& back = b.need_arg(to_sof, 1, false, 1);
    if (back.get_row_count() != 1) b.fail(to_sof, "more than one row");
  }
  if (!sector) return;
  // The sector manager maps each frame bit through the reverse map of the
  // run's mode (the second pair with target prediction's advanced S4).
  const bool rev32 = run_mode().two_d_target;
  const char* to_rbf = rev32 ? "SOF_TO_RBF_MAP_REV32" : "SOF_TO_RBF_MAP";
  const char* to_sof = rev32 ? "RBF_TO_SOF_MAP_REV32" : "RBF_TO_SOF_MAP";
  if (b.arg(to_rbf) == nullptr) b.fail(to_rbf, "missing (the block's manager reads it)");
  const NPCF_ARG& back = b.need_arg(to_sof, bits, false, 1);
  for (DWORD i = 0; i < bits; ++i) {
    const DWORD v = back.get_values()[i];
    if (v >= bits && v != 0xFFFFFFFFu) {
      b.fail(to_sof, "frame bit " + std::to_string(i) + " maps to " + std::to_string(v) +
                         ", not a bit of the " + std::to_string(bits) + "-bit frame");
    }
  }
  // The sector groups' templates read the write delays by name.
  if (b.need_param("LSM_DELAY_WRITE", 0).get_data_list() == nullptr)
    b.fail("LSM_DELAY_WRITE", "has no values");
  const NPCF_PARAMETER& dras = b.need_param("DRAS", 2);
  if (dras.get_size() != 2 && dras.get_size() != 4) {
    b.fail("DRAS", "has " + std::to_string(dras.get_size()) + " values, 2 or 4 needed");
  }
  for (DWORD i = 0; i < 2; ++i) {
    const DWORD width = BLOCK_ITEMS::value(dras, i);
    if (width == 0 || width % 32 != 0) {
      b.fail("DRAS", "data register " + std::to_string(i) + " is " + std::to_string(width) +
                         " bits wide, not a non-zero multiple of 32");
    }
  }
  // The two data registers are parts of one frame.
  const uint64_t frame_bits = std::max<uint64_t>(back.get_width(), bits);
  if (uint64_t{BLOCK_ITEMS::value(dras, 0)} + BLOCK_ITEMS::value(dras, 1) > frame_bits) {
    b.fail("DRAS", "data registers of " + std::to_string(BLOCK_ITEMS::value(dras, 0)) + " and " +
                       std::to_string(BLOCK_ITEMS::value(dras, 1)) + " bits, more than the " +
                       std::to_string(frame_bits) + " bits of a frame");
  }
  // A frame bit past both registers has no place in the frame.
  for (uint64_t i = uint64_t{BLOCK_ITEMS::value(dras, 0)} + BLOCK_ITEMS::value(dras, 1); i < bits;
       ++i) {
    if (back.get_values()[i] != 0xFFFFFFFFu) {
      b.fail(to_sof, "frame bit " + std::to_string(i) + " lies past the data registers (DRAS)");
    }
  }
  b.need_column("BROW_FRAME_SIZE", b.need_arg("BROW_FRAME_SIZE", 1, false, 1), 0, 1, 0xFFFFFFFFu);
  check_ip_info(b);
  const NPCF_ARG& ips = b.need_arg("IP_INFO", 1, false, 1);
  if (const NPCF_ARG* sizes = b.arg("IP_SIZES")) {
    // A type indexes the sizes' first row.
    b.need_arg("IP_SIZES", 1, false, 1);
    b.need_column("IP_INFO", ips, 0, 0, sizes->get_width() - 1);
  }
  if (b.arg("CRAM_BIT_SWAP_IDX") != nullptr) {
    // Bit position and operation share one word, 16 bits each.
    const NPCF_ARG& swaps = b.need_arg("CRAM_BIT_SWAP_IDX", 2, false, 0);
    b.need_column("CRAM_BIT_SWAP_IDX", swaps, 0, 0, 0xFFFF);
    b.need_column("CRAM_BIT_SWAP_IDX", swaps, 1, 0, 0xFFFF);
  }
}

// The CRAM groups' record of a sector counts its spare rows in rows of the
// array's frames (SECTOR_ARRAY BROW_FRAME_SIZE), and places the first: a
// sector's CRAM has at least a row of them; with CRAM_ALGO 5 two rows in two
// ranges, whose places (a range's first row over its length) the record
// holds in 8 and 16 bits.
void check_sector_cram_spares(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
  const NPCF_ARG* spares = b.arg("CRAM_SPARE_ROWS");
  if (spares == nullptr || spares->get_values().empty()) {
    b.fail("CRAM_SPARE_ROWS", "missing (the CRAM groups' record counts the sector's spare rows)");
  }
  const DWORD per_row = family.array_frames_per_row;
  if (per_row == 0) return;
  const DWORD total = NPCF_MANAGER::get_total_spare_rows(spares);
  const std::string row = "row of " + std::to_string(per_row) +
                          " frames (SECTOR_ARRAY BROW_FRAME_SIZE of " + family.array_file + ")";
  if (total / per_row == 0) {
    b.fail("CRAM_SPARE_ROWS", std::to_string(total) + " spare rows, fewer than a " + row +
                                  ", in which the CRAM groups' record counts them");
  }
  constexpr DWORD kTwoSpareRows = 5;
  if (BLOCK_ITEMS::value(b.need_param("CRAM_ALGO", 1), 0) != kTwoSpareRows) return;
  const uint64_t ranges = spares->get_row_count();
  if (total / per_row != 2 || ranges != 2) {
    b.fail("CRAM_SPARE_ROWS", std::to_string(total) + " spare rows in " + std::to_string(ranges) +
                                  (ranges == 1 ? " range" : " ranges") +
                                  ", but with CRAM_ALGO 5 the CRAM groups' record takes two "
                                  "ranges that make two of a " +
                                  row);
  }
  for (const auto& [range, bits] : {std::pair<DWORD, DWORD>{0, 8}, {1, 16}}) {
    const DWORD place = NPCF_MANAGER::get_spare_row_location(spares, range);
    if ((place >> bits) != 0) {
      b.fail("CRAM_SPARE_ROWS", "range " + std::to_string(range) + " lies at row " +
                                    std::to_string(place) + ", past the " + std::to_string(bits) +
                                    " bits in which the CRAM groups' record places it");
    }
  }
}

// The sectors of the last "SECTOR_ARRAY" whose device file is `file`: the
// generator names it by the family's stem and the sector's type name.
std::vector<DWORD> sectors_of(const std::string& file, const FAMILY_SEEN& family) {
  const DWORD f = family.array_family;
  const std::string stem = f == NPCF_FAMILY_XERITH   ? "xr_"
                           : f == NPCF_FAMILY_YVENNA ? "yv_"
                           : f == NPCF_FAMILY_WOLQEN ? "wq_"
                                                     : "";
  std::string base = file.substr(file.find_last_of('/') + 1);
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".ddb") == 0)
    base.resize(base.size() - 4);
  std::vector<DWORD> ks;
  if (family.array_file.empty()) return ks;
  TAVEX_EBLOCK::init_static_data(static_cast<NPCF_FAMILY_TYPE>(f));
  for (DWORD k = 0; k < family.array_types.size(); ++k) {
    if (base ==
        stem + "sector_" + TAVEX_EBLOCK::get_npcf_mapped_name("sector_", family.array_types[k]))
      ks.push_back(k);
  }
  TAVEX_EBLOCK::init_static_data(static_cast<NPCF_FAMILY_TYPE>(family.family_type));
  return ks;
}

std::string sector_at(const FAMILY_SEEN& family, DWORD k) {
  return "the sector at (" + std::to_string(k % family.array_columns) + ", " +
         std::to_string(k / family.array_columns) + ")";
}

// A sector's coordinates go into its own family's configuration-network
// header too.
void check_sector_cnoc(const std::vector<DWORD>& ks, const FAMILY_SEEN& family) {
  const std::pair<DWORD, DWORD> fields[] = {{0, family.cnoc_x_bits}, {1, family.cnoc_y_bits}};
  for (const DWORD k : ks) {
    for (const auto& [column, bits] : fields) {
      const DWORD v = family.cnoc[uint64_t{k} * family.cnoc_width + column];
      if (bits > 0 && bits < 32 && (v >> bits) != 0) {
        throw BAD_ITEM{"CNOC_HEADER " + std::string(column == 0 ? "CNOC_HDR_X" : "CNOC_HDR_Y") +
                       ": " + std::to_string(bits) + " bits, too narrow for the " +
                       std::to_string(v) + " of " + sector_at(family, k) +
                       " in SECTOR_ARRAY CNOC_ADDRESSES of " + family.array_file};
      }
    }
  }
}

// The configuration bus: its chain count against the array's table, and the
// clock-network variants, each the exact sum of its run of segments; the
// runs that close make the variants there are, and chain 0 of each sector
// must be one of them.
void check_sector_bbus(const BLOCK_ITEMS& b, const FAMILY_SEEN& family,
                       const std::vector<DWORD>& ks) {
  const DWORD chains = BLOCK_ITEMS::value(b.need_param("BBUS_BIT_COUNT", 1), 0);
  if (!family.array_file.empty() && family.chain_width == 0) {
    throw BAD_ITEM{"SECTOR_ARRAY BBUS_CHAIN_SIZES of " + family.array_file +
                   ": missing (the sectors' bus manager reads it)"};
  }
  if (!family.array_file.empty() && chains != family.chain_width) {
    throw BAD_ITEM{"BBUS BBUS_BIT_COUNT: " + std::to_string(chains) +
                   " chains, but SECTOR_ARRAY BBUS_CHAIN_SIZES of " + family.array_file +
                   " has rows of " + std::to_string(family.chain_width) + " values"};
  }
  // Each chain's frame names its channel and its bit count in the bus
  // header.
  if (family.bbus_ch_bits == 0 || family.bbus_sdl_bits == 0) {
    throw BAD_ITEM{"BBUS_HEADER " +
                   std::string(family.bbus_ch_bits == 0 ? "BBUS_HDR_CH" : "BBUS_HDR_SDL") +
                   ": missing from the family, or 0 bits wide (each bus frame writes it)"};
  }
  for (const DWORD k : ks) {
    for (DWORD c = 0; c < family.chain_width && family.bbus_sdl_bits < 32; ++c) {
      const DWORD size = family.chains[uint64_t{k} * family.chain_width + c];
      if ((size >> family.bbus_sdl_bits) != 0) {
        throw BAD_ITEM{"SECTOR_ARRAY BBUS_CHAIN_SIZES of " + family.array_file + ": chain " +
                       std::to_string(c) + " of " + sector_at(family, k) + " has " +
                       std::to_string(size) + " bits, more than the " +
                       std::to_string(family.bbus_sdl_bits) + " bits of BBUS_HDR_SDL can count"};
      }
    }
  }
  // The sector-parameter manager encodes chain 0's clock masks from the
  // variants, which it needs for every sector.
  const NPCF_PARAMETER* variants = &b.need_param("CLK_NTW_VARIANTS", 1);
  const NPCF_ARG& segs = b.need_arg("CLK_NTW_SEGMENTS", 3, true, 1);
  if (segs.get_row_count() > 0x10000) {
    b.fail("CLK_NTW_SEGMENTS", std::to_string(segs.get_row_count()) + " rows, at most 65536");
  }
  b.need_column("CLK_NTW_SEGMENTS", segs, 0, 0, 0xFFFF);
  b.need_column("CLK_NTW_SEGMENTS", segs, 1, 0, 0xFFFF);
  const std::vector<DWORD>& v = segs.get_values();
  uint64_t sum = 0;
  DWORD variant = 0;
  const DWORD count = variants->get_size();
  std::vector<DWORD> closed;
  for (uint64_t r = 0; r < segs.get_row_count() && variant < count; ++r) {
    sum += v[r * 3];
    const DWORD size = BLOCK_ITEMS::value(*variants, variant);
    if (sum < size) continue;
    if (sum > size) {
      b.fail("CLK_NTW_SEGMENTS", "the segments of variant " + std::to_string(variant) +
                                     " do not add up to its size " + std::to_string(size));
    }
    closed.push_back(size);
    sum = 0;
    if (++variant == count && r + 1 != segs.get_row_count()) {
      b.fail("CLK_NTW_SEGMENTS", "rows left over after the last variant");
    }
  }
  for (const DWORD k : ks) {
    const DWORD chain0 = family.chains[uint64_t{k} * family.chain_width];
    if (std::find(closed.begin(), closed.end(), chain0) == closed.end()) {
      b.fail("CLK_NTW_VARIANTS", "no variant of " + std::to_string(chain0) +
                                     " bits closed by CLK_NTW_SEGMENTS, the chain 0 of " +
                                     sector_at(family, k) +
                                     " in SECTOR_ARRAY BBUS_CHAIN_SIZES of " + family.array_file);
    }
  }
}

// The register scan's words, which every sector's record holds except on
// the devices with ten-slot records.
void check_sector_regscan(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
  const DWORD d = family.array_device;
  if (d == NPCF_DEVICE_XR_MINICHIP || d == NPCF_DEVICE_XR_MINIMINICHIP || d == NPCF_DEVICE_XR5)
    return;
  b.need_param("RET_PATH_SEL", 1);
  b.need_param("CNTR_SEL", 2);
}

void check_sector_eram(const BLOCK_ITEMS& b) {
  // Only the 2D engine reads the embedded RAM's cells.
  if (run_mode().two_d) check_ip_info(b);
  b.need_param("DRAS_ERAM", 2);
  const DWORD rows = b.need_value("ERAM_ROW_COUNT", 0, 1, 0xFFFFFFFFu);
  const DWORD cols = b.need_value("ERAM_COL_COUNT", 0, 1, 0xFFFFFFFFu);
  const DWORD rows_per_block = b.need_value("ERAM_ROWS_PER_BLOCK", 0, 1, 0xFFFFFFFFu);
  const DWORD cols_per_block = b.need_value("ERAM_COLS_PER_BLOCK", 0, 1, 0xFFFFFFFFu);
  if (cols_per_block % 8 != 0) b.fail("ERAM_COLS_PER_BLOCK", "not a multiple of 8");
  // The image's and a block's sizes are handed over in 32 bits.
  if (uint64_t{rows} * cols > 0xFFFFFFFFu) {
    b.fail("ERAM_COL_COUNT", "the image of " + std::to_string(rows) + " rows of " +
                                 std::to_string(cols) + " columns does not fit in 32 bits");
  }
  if ((uint64_t{rows_per_block} * cols_per_block + 7) / 8 > 0xFFFFFFFFu) {
    b.fail("ERAM_ROWS_PER_BLOCK", "a block of " + std::to_string(rows_per_block) + " rows of " +
                                      std::to_string(cols_per_block) +
                                      " columns does not fit in 2^32 bytes");
  }
}

// Every sector and element of a device gets a generator of its own, which
// costs time and memory before any data is fed: a file of a few megabytes
// could otherwise ask for a device of gigabytes. 8192 of the sample's sectors
// peak near 1.3 GiB.
constexpr uint64_t kMaxDeviceSectors = 8192;

// The sectors and elements of all the device's arrays together; the largest
// array is named. Checked before the arrays, whose checks go sector by sector.
void check_device_size(const NPCF_DEVICE_INFO& device, const FAMILY_SEEN& family) {
  uint64_t total = 0, largest = 0, x = 0, y = 0;
  DWORD largest_type = 0;
  for (const FAMILY_BLOCK& fb : family.blocks) {
    if (!fb.is_array) continue;
    const NPCF_PARAMETER* count = BLOCK_ITEMS(device, fb.type).param("ARRAY_COUNT");
    if (count == nullptr || count->get_size() < 2) continue;
    const uint64_t cx = BLOCK_ITEMS::value(*count, 0), cy = BLOCK_ITEMS::value(*count, 1);
    // A grid out of its range is check_array's to name.
    if (cx < 1 || cx > kMaxGrid || cy < 1 || cy > kMaxGrid) continue;
    total += cx * cy;
    if (cx * cy > largest) {
      largest = cx * cy;
      largest_type = fb.type;
      x = cx;
      y = cy;
    }
  }
  if (total > kMaxDeviceSectors) {
    BLOCK_ITEMS(device, largest_type)
        .fail("ARRAY_COUNT", std::to_string(x) + " x " + std::to_string(y) + " make " +
                                 std::to_string(total) +
                                 " sectors and elements with the device's other arrays, more "
                                 "than the " +
                                 std::to_string(kMaxDeviceSectors) + " a device may have");
  }
}

// The register ranges of a HIP or HNOC element block: rows of `columns`
// values, each from its first register to its last or end (column 1).
void check_sof_offsets(const BLOCK_ITEMS& b, DWORD columns, bool hip) {
  const NPCF_ARG& rows = b.need_arg("SOF_OFFSETS", columns, !hip, 1);
  const std::vector<DWORD>& v = rows.get_values();
  for (uint64_t r = 0; r < rows.get_row_count(); ++r) {
    const uint64_t first = v[r * rows.get_width()], last = v[r * rows.get_width() + 1];
    // A HIP block's range may hold no register (last = first - 1).
    if (last + (hip ? 1 : 0) < first) {
      b.fail("SOF_OFFSETS", "row " + std::to_string(r) + " runs from register " +
                                std::to_string(first) + " back to " + std::to_string(last));
    }
  }
}

// A block the family makes an array block (neither a settings block nor one
// with frames) that the device file gives no array items: the family's block
// is the fault more likely than the device's.
void check_array_kind(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
  if (b.param("ARRAY_COUNT") != nullptr || b.param("ARRAY_TYPE") != nullptr) return;
  b.fail("ARRAY_COUNT", "missing, as is ARRAY_TYPE: " + family.file + " makes " + b.name() +
                            " an array block (neither a settings block nor one with frames)");
}

// A UIB block's channel map places each chain at its own (frame, position);
// the frames it makes, chains and the chains their empty positions repeat,
// stay within the manager's 64 MiB.
void check_uib_map(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
  const NPCF_PARAMETER* sizes = b.param("CSR_OFFSETS");
  if (b.arg("CHANNEL_MAP") == nullptr || sizes == nullptr || sizes->get_size() == 0) return;
  const NPCF_ARG& map = b.need_arg("CHANNEL_MAP", 2, true, sizes->get_size());
  if (map.get_row_count() != sizes->get_size()) {
    b.fail("CHANNEL_MAP", std::to_string(map.get_row_count()) + " rows, one for each of the " +
                              std::to_string(sizes->get_size()) + " chains of CSR_OFFSETS");
  }
  std::map<std::pair<DWORD, DWORD>, DWORD> named;
  for (DWORD c = 0; c < map.get_row_count(); ++c) {
    const auto [it, added] = named.emplace(
        std::make_pair(map.get_values()[2 * uint64_t{c}], map.get_values()[2 * uint64_t{c} + 1]),
        c);
    if (!added) {
      b.fail("CHANNEL_MAP", "rows " + std::to_string(it->second) + " and " + std::to_string(c) +
                                " both name frame " + std::to_string(it->first.first) +
                                ", position " + std::to_string(it->first.second));
    }
  }
  constexpr uint64_t kMax = uint64_t{64} << 20;
  auto chain = [&](DWORD c) {
    return (uint64_t{BLOCK_ITEMS::value(*sizes, c)} + 31) / 32 * 4 + 16;  // words and header
  };
  // Each term stays below 2^62: indices are 32-bit, units capped past the bound.
  const uint64_t empty_frame = std::min(32 + family.array_header_bytes, kMax + 1);
  uint64_t before = 0, frame_bytes = 0, next_frame = 0, next_position = 0;
  for (const auto& [place, c] : named) {
    const auto [frame, position] = place;
    if (frame >= next_frame) {
      before = std::min(before + frame_bytes + (frame - next_frame) * empty_frame, kMax + 1);
      frame_bytes = empty_frame;
      next_frame = uint64_t{frame} + 1;
      next_position = 0;
    }
    frame_bytes =
        std::min(frame_bytes + (position - next_position) * chain(0) + chain(c), kMax + 1);
    if (before > kMax || frame_bytes > kMax || before + frame_bytes > kMax) {
      b.fail("CHANNEL_MAP", "row " + std::to_string(c) + " places chain " + std::to_string(c) +
                                " at frame " + std::to_string(frame) + ", position " +
                                std::to_string(position) + ": the UIB frames would exceed 64 MiB");
    }
    next_position = uint64_t{position} + 1;
  }
}

// Each sector's or element's device file, which the module loads from the
// family file's directory, named by the family's stem, the array's prefix
// and the type name of the sector's ARRAY_TYPE value (an AIB slot of type
// "10" has none).
// The name of the file (without its directory and ".ddb") that a sector or
// element of the array whose files start with `prefix` ("io_") loads for
// the type the family maps to `mapped`.
std::string element_file(const std::string& prefix, DWORD family_type, DWORD device_type,
                         const std::string& mapped) {
  const DWORD f = family_type;
  const std::string stem =
      f == NPCF_FAMILY_XERITH ? "xr_"
      : f == NPCF_FAMILY_YVENNA
          ? (prefix != "aib_" && device_type == NPCF_DEVICE_YV6 ? "yv_reva_" : "yv_")
      : f == NPCF_FAMILY_WOLQEN ? "wq_"
                                : "";
  return (prefix == "aib_" ? "" : stem) + prefix + mapped;
}

void check_array_files(const BLOCK_ITEMS& b, const FAMILY_SEEN& family, DWORD device_type) {
  const NPCF_PARAMETER* count = b.param("ARRAY_COUNT");
  const NPCF_PARAMETER* types = b.param("ARRAY_TYPE");
  const size_t cut = b.name().find('_');
  if (count == nullptr || types == nullptr || cut == std::string::npos) return;
  std::string prefix = b.name().substr(0, cut + 1);
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const DWORD f = family.family_type;
  const size_t slash = family.file.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : family.file.substr(0, slash + 1);
  const DWORD columns = BLOCK_ITEMS::value(*count, 0);
  const uint64_t sectors = uint64_t{columns} * BLOCK_ITEMS::value(*count, 1);
  TAVEX_EBLOCK::init_static_data(static_cast<NPCF_FAMILY_TYPE>(f));
  std::set<std::string> found;
  for (uint64_t k = 0; k < sectors; ++k) {
    const DWORD type = BLOCK_ITEMS::value(*types, static_cast<DWORD>(k));
    const std::string mapped = TAVEX_EBLOCK::get_npcf_mapped_name(prefix, type);
    if (mapped.empty() || (prefix == "aib_" && mapped == "10")) continue;
    const std::string path = dir + element_file(prefix, f, device_type, mapped);
    if (found.count(path) != 0 || !NPCF_DATA_SERVER::resolve_path(path).empty()) {
      found.insert(path);
      continue;
    }
    b.fail("ARRAY_TYPE", "value " + std::to_string(k) + " is " + std::to_string(type) + " (" +
                             mapped + "), so the " +
                             (b.name() == "SECTOR_ARRAY" ? "sector" : "element") + " at (" +
                             std::to_string(k % columns) + ", " + std::to_string(k / columns) +
                             ") loads " + path + ": no such file (nor " + path + ".ddb)");
  }
}

// An element takes the rows of its selector (column 5) as one run from the
// first of them: a row of another selector among them would send its
// registers to the element.
void check_hnoc_selectors(const BLOCK_ITEMS& b) {
  const NPCF_ARG& rows = b.need_arg("SOF_OFFSETS", 6, true, 1);
  const std::vector<DWORD>& v = rows.get_values();
  const uint64_t w = rows.get_width();
  for (const DWORD selector : {0u, 1u}) {
    bool seen = false;
    uint64_t last = 0;
    for (uint64_t r = 0; r < rows.get_row_count(); ++r) {
      if (v[r * w + 5] != selector) continue;
      if (seen && r != last + 1) {
        b.fail("SOF_OFFSETS", "row " + std::to_string(last + 1) + " (selector " +
                                  std::to_string(v[(last + 1) * w + 5]) + ") lies between rows " +
                                  std::to_string(last) + " and " + std::to_string(r) +
                                  " of selector " + std::to_string(selector) +
                                  ", whose rows an element takes as one run");
      }
      seen = true;
      last = r;
    }
  }
}

// The embedded RAM's spare rows: each range within the image and apart from
// the others. The frames count them in total below the data rows (in the
// other row order, skip each range at its first row), so a row given twice
// would cost a data row. The frames are whole blocks: what the spare rows
// leave holds a block of rows, and the columns a block of columns.
void check_sector_eram_rows(const BLOCK_ITEMS& b) {
  const DWORD rows = BLOCK_ITEMS::value(*b.param("ERAM_ROW_COUNT"), 0);
  const DWORD cols = BLOCK_ITEMS::value(*b.param("ERAM_COL_COUNT"), 0);
  const DWORD rows_per_block = BLOCK_ITEMS::value(*b.param("ERAM_ROWS_PER_BLOCK"), 0);
  const DWORD cols_per_block = BLOCK_ITEMS::value(*b.param("ERAM_COLS_PER_BLOCK"), 0);
  uint64_t spare = 0;
  if (const NPCF_ARG* a = b.arg("ERAM_SPARE_ROWS"); a != nullptr && a->get_width() >= 2) {
    const std::vector<DWORD>& v = a->get_values();
    const uint64_t w = a->get_width();
    const auto range = [&](uint64_t r) {
      return "range " + std::to_string(r) + " (rows " + std::to_string(v[r * w]) + " to " +
             std::to_string(v[r * w + 1]) + ")";
    };
    std::vector<std::pair<DWORD, uint64_t>> by_first;  // first row, range
    for (uint64_t r = 0; r < a->get_row_count(); ++r) {
      if (v[r * w + 1] >= rows) {
        b.fail("ERAM_SPARE_ROWS",
               range(r) + " runs past the " + std::to_string(rows) + " rows of ERAM_ROW_COUNT");
      }
      spare += uint64_t{v[r * w + 1]} - v[r * w] + 1;
      by_first.emplace_back(v[r * w], r);
    }
    std::sort(by_first.begin(), by_first.end());
    for (size_t i = 1; i < by_first.size(); ++i) {
      const uint64_t before = by_first[i - 1].second, r = by_first[i].second;
      if (v[before * w + 1] >= v[r * w]) {
        b.fail("ERAM_SPARE_ROWS", range(std::max(before, r)) + " overlaps " +
                                      range(std::min(before, r)) +
                                      ", which would cost the frames a data row for each row "
                                      "given twice");
      }
    }
  }
  if (rows - spare < rows_per_block) {
    b.fail(
        spare != 0 ? "ERAM_SPARE_ROWS" : "ERAM_ROWS_PER_BLOCK",
        (spare != 0 ? std::to_string(spare) + " spare rows leave " + std::to_string(rows - spare) +
                          " of the " + std::to_string(rows) + " rows, fewer than"
                    : std::to_string(rows) + " rows, fewer than") +
            " a block of " + std::to_string(rows_per_block) + " (ERAM_ROWS_PER_BLOCK)");
  }
  if (cols < cols_per_block) {
    b.fail("ERAM_COLS_PER_BLOCK", "blocks of " + std::to_string(cols_per_block) +
                                      " columns, more than the " + std::to_string(cols) +
                                      " of ERAM_COL_COUNT");
  }
}

}  // namespace ddb_check_internal
