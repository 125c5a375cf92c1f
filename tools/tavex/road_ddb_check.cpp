#include "road_ddb_check.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "npcf.h"
#include "tavex_eblock.h"

namespace {

// What a device file is checked against: the last family file loaded.
struct FAMILY_BLOCK {
  DWORD type = 0;
  bool is_array = false;  // neither a settings block nor one with frames
  std::string frame;      // the frame type's name; empty without frames
};
struct FAMILY_SEEN {
  bool loaded = false;
  // Of the last device file with a sector array: its name, its type and the
  // width of its bus-chain table (0 without one), which the sectors' files
  // must match.
  std::string array_file;
  DWORD array_device = 0;
  DWORD chain_width = 0;
  DWORD family_type = 0;
  std::vector<FAMILY_BLOCK> blocks;
  // Bits of the configuration-network header's coordinate fields (0: none).
  DWORD cnoc_x_bits = 0;
  DWORD cnoc_y_bits = 0;
};

FAMILY_SEEN& last_family() {
  static FAMILY_SEEN seen;
  return seen;
}

std::string name_of(NPCF_ENUM_KIND kind, DWORD value) {
  const char* name = NPCF_MANAGER::get_type_name(kind, value);
  return name != nullptr && *name != '\0' ? name : std::to_string(value);
}

struct BAD_ITEM {
  std::string text;
};

// The items of one block of a device file, as the block's configuration
// sees them: the first parameter or argument of each type.
class BLOCK_ITEMS {
 public:
  BLOCK_ITEMS(const NPCF_DEVICE_INFO& device, DWORD block)
      : m_device(device), m_block(block), m_name(name_of(NPCF_ENUM_TYPE_BLOCK, block)) {}

  const NPCF_PARAMETER* param(const char* name) const {
    DWORD type = 0;
    if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, name, &type) ||
        m_device.get_parameter_list() == nullptr)
      return nullptr;
    for (const NPCF_PARAMETER* p : *m_device.get_parameter_list()) {
      if (p != nullptr && p->get_block_type() == m_block && p->get_param_type() == type) return p;
    }
    return nullptr;
  }
  const NPCF_ARG* arg(const char* name) const {
    DWORD type = 0;
    if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_ARGUMENT, name, &type) ||
        m_device.get_arg_list() == nullptr)
      return nullptr;
    for (const NPCF_ARG* a : *m_device.get_arg_list()) {
      if (a != nullptr && a->get_block_type() == m_block && a->get_arg_type() == type) return a;
    }
    return nullptr;
  }

  // The parameter, which must be there with at least `count` values.
  const NPCF_PARAMETER& need_param(const char* name, uint64_t count) const {
    const NPCF_PARAMETER* p = param(name);
    if (p == nullptr) fail(name, "missing (the block's manager reads it)");
    if (p->get_size() < count) {
      fail(name, "has " + std::to_string(p->get_size()) + " values, " + std::to_string(count) +
                     " needed");
    }
    return *p;
  }
  static DWORD value(const NPCF_PARAMETER& p, DWORD offset) {
    if (p.get_data_list() != nullptr) {
      for (const NPCF_CONST_DATA* d : *p.get_data_list()) {
        if (d != nullptr && d->get_offset() == offset) return d->get_value();
      }
    }
    return 0;
  }
  // Value `offset` of the parameter, from `low` to `high`.
  DWORD need_value(const char* name, DWORD offset, DWORD low, DWORD high) const {
    const DWORD v = value(need_param(name, uint64_t{offset} + 1), offset);
    if (v < low || v > high) {
      fail(name, "value " + std::to_string(offset) + " is " + std::to_string(v) +
                     ", not a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return v;
  }

  // The argument, which must be there with rows of at least `width` values
  // (exactly `width` when `exact`) and at least `rows` rows.
  const NPCF_ARG& need_arg(const char* name, DWORD width, bool exact, uint64_t rows) const {
    const NPCF_ARG* a = arg(name);
    if (a == nullptr) fail(name, "missing (the block's manager reads it)");
    if (exact ? a->get_width() != width : a->get_width() < width) {
      fail(name, "rows of " + std::to_string(a->get_width()) + " values, " +
                     (exact ? "" : "at least ") + std::to_string(width) + " needed");
    }
    if (a->get_row_count() < rows) {
      fail(name, std::to_string(a->get_row_count()) + " rows, " + std::to_string(rows) +
                     " needed");
    }
    return *a;
  }
  // Every value of column `column` of the argument, from `low` to `high`.
  void need_column(const char* name, const NPCF_ARG& a, DWORD column, DWORD low,
                   DWORD high) const {
    const std::vector<DWORD>& values = a.get_values();
    for (uint64_t i = column; i < values.size(); i += a.get_width()) {
      if (values[i] < low || values[i] > high) {
        fail(name, "row " + std::to_string(i / a.get_width()) + " holds " +
                       std::to_string(values[i]) + ", not a number from " + std::to_string(low) +
                       " to " + std::to_string(high));
      }
    }
  }

  [[noreturn]] void fail(const char* item, const std::string& what) const {
    throw BAD_ITEM{m_name + " " + item + ": " + what};
  }
  const std::string& name() const { return m_name; }

 private:
  const NPCF_DEVICE_INFO& m_device;
  DWORD m_block;
  std::string m_name;
};

// The size of option `option` of the first settings block named
// "CNOC_HEADER", in its value of that name; 0 without one.
DWORD cnoc_field_bits(const NPCF_FAMILY_INFO& family, const char* option) {
  if (family.get_block_list() == nullptr) return 0;
  for (const NPCF_BLOCK_INFO* bi : *family.get_block_list()) {
    if (bi == nullptr || name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) != "CNOC_HEADER")
      continue;
    if (bi->get_dyn_list() == nullptr) return 0;
    for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
      if (dyn == nullptr || dyn->get_ob_list() == nullptr ||
          name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type()) != "CNOC_HEADER")
        continue;
      for (const NPCF_OB_DATA* ob : *dyn->get_ob_list()) {
        if (ob != nullptr && name_of(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type()) == option)
          return ob->get_size();
      }
      return 0;
    }
    return 0;
  }
  return 0;
}

constexpr DWORD kMaxGrid = 4095;  // sector coordinates are 12-bit fields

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
  const NPCF_ARG& cnoc = b.need_arg("CNOC_ADDRESSES", 3, false, sectors);
  const auto no_sector = [&](DWORD k) {
    return prefix == "aib_" &&
           std::string(TAVEX_EBLOCK::get_npcf_mapped_name(prefix, BLOCK_ITEMS::value(types, k))) ==
               "10";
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
          b.fail("BBUS_BIT_OVERWRITE", "bit " + std::to_string(v & 0xFFFFF) + " of the sector at (" +
                                           std::to_string(sx) + ", " + std::to_string(sy) +
                                           ") lies past its chain 0 of " + std::to_string(chain0) +
                                           " bits");
        }
      }
    }
  }
  if (b.arg("NOP_CNOC_ADDRESSES") != nullptr) b.need_arg("NOP_CNOC_ADDRESSES", 2, false, 1);
  if (b.arg("BBUS_CHAIN_SIZES") != nullptr) b.need_arg("BBUS_CHAIN_SIZES", 1, false, sectors);
}

// A literal codebook maps each byte value to its code: all 256, once each.
void check_codebooks(const NPCF_DEVICE_INFO& device) {
  if (device.get_parameter_list() == nullptr) return;
  const std::string prefix = "GZIP_CORVANE_LITERALS";
  for (const NPCF_PARAMETER* p : *device.get_parameter_list()) {
    if (p == nullptr) continue;
    const std::string name = name_of(NPCF_ENUM_TYPE_PARAMETER, p->get_param_type());
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string where = name_of(NPCF_ENUM_TYPE_BLOCK, p->get_block_type()) + " " + name;
    if (p->get_size() != 256) {
      throw BAD_ITEM{where + ": has " + std::to_string(p->get_size()) +
                     " values, 256 needed (one code for each byte value)"};
    }
    std::vector<bool> seen(256, false);
    if (p->get_data_list() == nullptr) continue;
    for (const NPCF_CONST_DATA* d : *p->get_data_list()) {
      if (d == nullptr) continue;
      const DWORD v = d->get_value();
      if (v > 255 || seen[v]) {
        throw BAD_ITEM{where + ": value " + std::to_string(d->get_offset()) + " is " +
                       std::to_string(v) + (v > 255 ? ", not a byte value" : ", given twice")};
      }
      seen[v] = true;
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
      // The reverse map comes only with its partner.
      if (b.arg(to_sof) != nullptr) {
        b.fail(to_rbf, std::string("missing, but ") + to_sof + " is there");
      }
      continue;
    }
    need_map(b, to_rbf, bits);
    const NPCF_ARG& back = b.need_arg(to_sof, 1, false, 1);
    if (back.get_row_count() != 1) b.fail(to_sof, "more than one row");
  }
  if (!sector) return;
  // The sector groups' templates read the write delays.
  b.need_param("LSM_DELAY_WRITE", 0);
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
  b.need_column("BROW_FRAME_SIZE", b.need_arg("BROW_FRAME_SIZE", 1, false, 1), 0, 1,
                0xFFFFFFFFu);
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

// The configuration bus: its chain count against the array's table, and the
// clock-network variants, each the exact sum of its run of segments.
void check_sector_bbus(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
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
  for (uint64_t r = 0; r < segs.get_row_count(); ++r) {
    sum += v[r * 3];
    const DWORD size = BLOCK_ITEMS::value(*variants, variant);
    if (sum < size) continue;
    if (sum > size) {
      b.fail("CLK_NTW_SEGMENTS", "the segments of variant " + std::to_string(variant) +
                                     " do not add up to its size " + std::to_string(size));
    }
    sum = 0;
    if (++variant == count) {
      if (r + 1 != segs.get_row_count()) {
        b.fail("CLK_NTW_SEGMENTS", "rows left over after the last variant");
      }
      return;
    }
  }
  b.fail("CLK_NTW_VARIANTS", "variant " + std::to_string(variant) +
                                 " has no segments adding up to its size");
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
  check_ip_info(b);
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

void check_device(const NPCF_DEVICE_INFO& device, const FAMILY_SEEN& family) {
  check_device_size(device, family);
  check_codebooks(device);
  for (const FAMILY_BLOCK& fb : family.blocks) {
    const BLOCK_ITEMS b(device, fb.type);
    if (fb.is_array) {
      check_array(b, family);
    } else if (fb.frame == "XR_BBUS") {
      check_sector_bbus(b, family);
    } else if (fb.frame == "XR_REGSCAN") {
      check_sector_regscan(b, family);
    } else if (fb.frame == "XR_CRAM") {
      check_cram(b, true, false);
    } else if (fb.frame == "CRAM" || fb.frame == "KQ_CRAM" || fb.frame == "LEGACY_CRAM") {
      check_cram(b, false, fb.frame == "KQ_CRAM");
    } else if (fb.frame == "XR_ERAM") {
      check_sector_eram(b);
    }
  }
}

}  // namespace

std::string road_check_ddb_items(const NPCF_INFO& info, const std::string& file) {
  FAMILY_SEEN& family = last_family();
  if (const NPCF_FAMILY_INFO* f = info.get_family_info()) {
    FAMILY_SEEN fresh;
    fresh.array_file = family.array_file;
    fresh.array_device = family.array_device;
    fresh.chain_width = family.chain_width;
    family = std::move(fresh);
    family.loaded = true;
    family.family_type = f->get_family_type();
    family.cnoc_x_bits = cnoc_field_bits(*f, "CNOC_HDR_X");
    family.cnoc_y_bits = cnoc_field_bits(*f, "CNOC_HDR_Y");
    if (f->get_block_list() != nullptr) {
      for (const NPCF_BLOCK_INFO* bi : *f->get_block_list()) {
        if (bi == nullptr) continue;
        FAMILY_BLOCK fb;
        fb.type = bi->get_block_type();
        fb.is_array = bi->is_static() == 0 && bi->get_frame() == nullptr;
        if (bi->get_frame() != nullptr)
          fb.frame = name_of(NPCF_ENUM_TYPE_FRAME, bi->get_frame()->frame_type);
        // The module gives a type's items to its first block only.
        bool seen = false;
        for (const FAMILY_BLOCK& other : family.blocks) seen = seen || other.type == fb.type;
        if (!seen) family.blocks.push_back(fb);
      }
    }
  }
  const NPCF_DEVICE_INFO* device = info.get_device_info();
  if (device == nullptr || !family.loaded) return std::string();
  try {
    check_device(*device, family);
    DWORD array_type = 0;
    if (NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, "SECTOR_ARRAY",
                                                &array_type) &&
        BLOCK_ITEMS(*device, array_type).param("ARRAY_COUNT") != nullptr) {
      const BLOCK_ITEMS array(*device, array_type);
      family.array_file = file;
      family.array_device = device->get_device_type();
      const NPCF_ARG* chains = array.arg("BBUS_CHAIN_SIZES");
      family.chain_width = chains != nullptr ? chains->get_width() : 0;
    }
  } catch (const BAD_ITEM& bad) {
    return file + ": " + bad.text;
  }
  return std::string();
}

void road_install_ddb_check() { NPCF_DATA_SERVER::set_load_check(road_check_ddb_items); }
