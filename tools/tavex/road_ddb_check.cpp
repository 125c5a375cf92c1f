#include "road_ddb_check.h"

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

#include "npcf.h"
#include "tavex_block_group.h"
#include "tavex_eblock.h"

namespace {

// What a device file is checked against: the last family file loaded.
struct FAMILY_BLOCK {
  DWORD type = 0;
  bool is_array = false;  // neither a settings block nor one with frames
  std::string frame;      // the frame type's name; empty without frames
  // What the older devices' managers read of the family's block: its frame
  // shape, a settings block's size, the instructions (type, pad words) and
  // the options of its option-bit value (type, bit index, aux, size).
  bool is_static = false;
  NPCF_FRAME_DATA frame_data;
  DWORD length = 0;
  bool crc = false;
  std::vector<std::pair<DWORD, int>> instructions;
  std::vector<std::tuple<DWORD, DWORD, DWORD, DWORD>> options;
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
  std::string file;  // the family file's path
  DWORD data_width = 0;
  // Of the last "SECTOR_ARRAY" loaded, what its sectors' files are checked
  // against: the family that named its files, its columns, types,
  // coordinates and bus-chain sizes.
  DWORD array_family = 0;
  DWORD array_columns = 0;
  std::vector<DWORD> array_types;
  DWORD cnoc_width = 0;
  std::vector<DWORD> cnoc;
  std::vector<DWORD> chains;
  // Bits of the bus-chain header's channel and length fields (0: none).
  DWORD bbus_ch_bits = 0;
  DWORD bbus_sdl_bits = 0;
  // Of the last family with array blocks: the bytes of its configuration-
  // network and counter headers, which the elements' frames carry.
  uint64_t array_header_bytes = 0;
  // The last family with array blocks has a sector-parameter block, whose
  // records read the sectors' CRAM, ERAM, BBUS and REGSCAN blocks.
  bool sector_params = false;
};

// What the run asks beyond the device data (set before anything loads).
struct RUN_MODE {
  bool two_d = false;
  bool two_d_target = false;
};
RUN_MODE& run_mode() {
  static RUN_MODE mode;
  return mode;
}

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

// The size of option `option` of the first settings block named `header`,
// in its value of that name; 0 without one.
DWORD header_field_bits(const NPCF_FAMILY_INFO& family, const std::string& header,
                        const char* option) {
  if (family.get_block_list() == nullptr) return 0;
  for (const NPCF_BLOCK_INFO* bi : *family.get_block_list()) {
    if (bi == nullptr || name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) != header) continue;
    if (bi->get_dyn_list() == nullptr) return 0;
    for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
      if (dyn == nullptr || dyn->get_ob_list() == nullptr ||
          name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type()) != header)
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

DWORD cnoc_field_bits(const NPCF_FAMILY_INFO& family, const char* option) {
  return header_field_bits(family, "CNOC_HEADER", option);
}

constexpr DWORD kMaxGrid = 4095;  // sector coordinates are 12-bit fields
constexpr DWORD kLanes = 2;       // decompressor lanes of a block group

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

// ---------------------------------------------------------------------------
// The older devices' blocks: the JX, KQ and legacy CRAM flows, IOCSR, ERAM
// and the option-bit pad. Each rule is one a manager's set-up or frame
// builder asserts; the road's own settings (LUTRAM remap and information,
// start and end instructions, EDCRC syndromes) are always on.

// Frames the KQ road builds without its phantom rows (--skip-eram-frames):
// its frame map then need not map back.
bool& kq_skips_phantom_rows() {
  static bool skip = false;
  return skip;
}

// The parameter, when it is there, with the value its manager reads.
void need_value_if_there(const BLOCK_ITEMS& b, const char* name) {
  if (b.param(name) != nullptr) b.need_param(name, 1);
}
DWORD value_or(const BLOCK_ITEMS& b, const char* name, DWORD absent) {
  const NPCF_PARAMETER* p = b.param(name);
  return p != nullptr ? BLOCK_ITEMS::value(b.need_param(name, 1), 0) : absent;
}
// The argument, when it is there, as one row (of `width` values unless 0).
const NPCF_ARG* one_row_if_there(const BLOCK_ITEMS& b, const char* name, uint64_t width) {
  const NPCF_ARG* a = b.arg(name);
  if (a == nullptr) return nullptr;
  if (width != 0 && a->get_width() != width) {
    b.fail(name, "rows of " + std::to_string(a->get_width()) + " values, " + std::to_string(width) +
                     " needed");
  }
  if (a->get_row_count() != 1) {
    b.fail(name, std::to_string(a->get_row_count()) + " rows, one needed");
  }
  return a;
}
std::vector<DWORD> values_of(const NPCF_PARAMETER& p) {
  std::vector<DWORD> v(p.get_size());
  for (DWORD i = 0; i < v.size(); ++i) v[i] = BLOCK_ITEMS::value(p, i);
  return v;
}
// `order`, of `count` values, holds each of 0 .. count - 1 once.
void need_permutation(const BLOCK_ITEMS& b, const char* name, const std::vector<DWORD>& order,
                      uint64_t count) {
  if (order.size() != count) {
    b.fail(name,
           "has " + std::to_string(order.size()) + " values, " + std::to_string(count) + " needed");
  }
  std::vector<bool> seen(count, false);
  for (DWORD i = 0; i < order.size(); ++i) {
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
  for (const char* name : args)
    if (b.arg(name) != nullptr)
      b.fail(name, std::string("given, but the ") + flow + " flow has none");
  for (const char* name : params)
    if (b.param(name) != nullptr)
      b.fail(name, std::string("given, but the ") + flow + " flow has none");
  for (const char* name : flags)
    if (value_or(b, name, 0) != 0)
      b.fail(name, std::string("set, but the ") + flow + " flow has none");
}
void need_there(const BLOCK_ITEMS& b, const char* flow, std::initializer_list<const char*> args,
                std::initializer_list<const char*> params) {
  for (const char* name : args)
    if (b.arg(name) == nullptr)
      b.fail(name, std::string("missing (the ") + flow + " flow reads it)");
  for (const char* name : params) b.need_param(name, 1);
}

// What every older CRAM flow's record reads of its block, beyond the image's
// shape and maps: each item there in the shape it is read in. The width of
// a bitstream frame in bits, `bs_bits` (0 without a bit map).
void check_cram_record(const BLOCK_ITEMS& b, DWORD algo, DWORD frames, DWORD bits, DWORD& bs_bits) {
  for (const char* name : {"SOF_IN_FRAME_SEQ", "SOF_FILLED_WITH_LOWEST_FRAME",
                           "SOF_FILLED_WITH_LOWEST_BIT", "SOF_CRAM_INCLUDE_EDCRC_BITS",
                           "CRAM_PARALLEL_FRAME_SIZE", "CRAM_RBF_PADDING", "LUTRAM_ODD_BIT_FLIP",
                           "LUTRAM_BLOCK_COUNT", "LUTRAM_BLOCK_BITS", "LUTRAM_BLOCK_BITS_OFFSET",
                           "LUTRAM_ROW_SIZE", "RSCNT26_BIT_COL_OFFSET", "RSCNT26_BIT_ROW_OFFSET"})
    need_value_if_there(b, name);
  if (b.param("FAKE_EDCRC_FRAME_COUNT") != nullptr) {
    b.need_value("FAKE_EDCRC_FRAME_COUNT", 0, 1, 0xFFFFFFFFu);
  }
  bs_bits = 0;
  if (const NPCF_ARG* a = b.arg("RBF_TO_SOF_MAP")) bs_bits = a->get_width();
  if (b.arg("SOF_TO_RBF_MAP_REV32") != nullptr)
    bs_bits = b.arg("RBF_TO_SOF_MAP_REV32")->get_width();
  if (const NPCF_ARG* s4 = b.arg("S4_SOF_TO_RBF_MAP")) {
    if (s4->get_row_count() == 0) b.fail("S4_SOF_TO_RBF_MAP", "0 rows, one needed");
    if (b.arg("S4_RBF_TO_SOF_MAP") == nullptr) {
      b.fail("S4_RBF_TO_SOF_MAP", "missing, but S4_SOF_TO_RBF_MAP is there");
    }
    one_row_if_there(b, "S4_RBF_TO_SOF_MAP", 0);
  } else if (b.arg("S4_RBF_TO_SOF_MAP") != nullptr) {
    b.fail("S4_SOF_TO_RBF_MAP", "missing, but S4_RBF_TO_SOF_MAP is there");
  }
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
  one_row_if_there(b, "DRA_S4_INFO", algo == 0 ? uint64_t{frames} : (uint64_t{frames} + 7) / 8);
  one_row_if_there(b, "SOF_TO_EDCRC_MAP", bits);
  if (b.arg("EDCRC_TO_SOF_MAP") != nullptr) {
    if (bs_bits == 0)
      b.fail("EDCRC_TO_SOF_MAP", "given without RBF_TO_SOF_MAP, whose width it takes");
    one_row_if_there(b, "EDCRC_TO_SOF_MAP", bs_bits);
  }
  if (const NPCF_ARG* a = b.arg("PHANTOMLESS_MAP")) {
    const uint64_t width = 16 + (uint64_t{bits} + 7) / 8;
    if (a->get_width() != width) {
      b.fail("PHANTOMLESS_MAP", "rows of " + std::to_string(a->get_width()) + " bytes, " +
                                    std::to_string(width) + " needed (16 and a bit per frame bit)");
    }
  }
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
  if (dras.empty() || dras.size() > 8) {
    b.fail("DRAS", "has " + std::to_string(dras.size()) + " values, 1 to 8 needed");
  }
  for (DWORD k = 0; k < dras.size(); ++k) {
    if (dras[k] == 0 || dras[k] >= 16384) {
      b.fail("DRAS", "region " + std::to_string(k) + " is " + std::to_string(dras[k]) +
                         " words, not a number from 1 to 16383");
    }
  }
  need_permutation(b, "DRAS_ORDER", values_of(*b.param("DRAS_ORDER")), dras.size());
  // Every region's slot is region 0's size wide.
  const uint64_t dra_bits = uint64_t{dras[0]} * width;
  if (b.arg("DRA_BIT_INFO")->get_width() != dra_bits) {
    b.fail("DRA_BIT_INFO", "rows of " + std::to_string(b.arg("DRA_BIT_INFO")->get_width()) +
                               " values, " + std::to_string(dra_bits) +
                               " needed (DRAS value 0 in words of " + std::to_string(width) +
                               " bits)");
  }
  if (bs_bits != dra_bits * dras.size() || bs_bits % 32 != 0) {
    b.fail("RBF_TO_SOF_MAP", "rows of " + std::to_string(bs_bits) + " values, " +
                                 std::to_string(dra_bits * dras.size()) + " needed (" +
                                 std::to_string(dras.size()) + " regions of " +
                                 std::to_string(dra_bits) + " bits)");
  }
  // The EDCRC syndromes read bit 97 of a frame and bit 128 of a column.
  const DWORD fake = value_or(b, "FAKE_EDCRC_FRAME_COUNT", 0);
  const uint64_t edcrc_frames = fake != 0 && fake != bs_frames ? fake : bs_frames;
  const uint64_t column_bits = (edcrc_frames * dras.size() + 1) * width;
  if (column_bits > 0xFFFFFFFFu || column_bits <= 128) {
    b.fail("FAKE_EDCRC_FRAME_COUNT", "the column EDCRC over " + std::to_string(edcrc_frames) +
                                         " frames is " + std::to_string(column_bits) +
                                         " bits, not 129 to 4294967295");
  }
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
  if (rows.get_row_count() != frames) {
    b.fail("PHANTOMLESS_MAP", std::to_string(rows.get_row_count()) + " rows, " +
                                  std::to_string(frames) + " needed (one per frame)");
  }
  const std::vector<DWORD>& v = rows.get_values();
  const uint64_t w = rows.get_width();
  for (DWORD f = 0; f < frames; ++f) {
    const auto byte = [&](uint64_t k) { return v[f * w + k]; };
    const DWORD info = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    const uint64_t real = byte(4) | byte(5) << 8 | byte(6) << 16 | uint64_t{byte(7)} << 24;
    const std::string row = "row " + std::to_string(f);
    if (kq_skips_phantom_rows() && (info & 0x20000000u) != 0) continue;
    for (DWORD i = 0; i < 2; ++i) {
      if (dras[i] != 4 && dras[i] != 8 && dras[i] != 16 && dras[i] != 32) {
        b.fail("DRAS", "value " + std::to_string(i) + " is " + std::to_string(dras[i]) +
                           " lanes, not 4, 8, 16 or 32");
      }
    }
    const DWORD lanes = (info & 0x80000000u) != 0 ? dras[0] : dras[1];
    uint64_t mapped = 0;
    for (DWORD l = 0; l < bits; ++l) mapped += (byte(16 + l / 8) >> (l % 8)) & 1u;
    if (real == 0 || real != mapped) {
      b.fail("PHANTOMLESS_MAP", row + " gives " + std::to_string(real) +
                                    " data bits, but its bit map has " + std::to_string(mapped));
    }
    const uint64_t words = (real + width - 1) / width;
    const uint64_t least = lanes == 4 ? 5 : lanes == 8 ? 6 : lanes == 16 ? 11 : 31;
    if (std::max(words, least) + 1 > 0xFF) {
      b.fail("PHANTOMLESS_MAP", row + " needs " + std::to_string(std::max(words, least)) +
                                    " words, more than the header's 254");
    }
    if (words * width % lanes != 0) {
      b.fail("PHANTOMLESS_MAP", row + ": its " + std::to_string(words) + " words of " +
                                    std::to_string(width) + " bits do not split into " +
                                    std::to_string(lanes) + " lanes");
    }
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
  for (const DWORD sof : sent.get_values()) {
    const S4_SII* entry = s4 != nullptr && sof < s4->size() ? (*s4)[sof] : nullptr;
    if (entry != nullptr) {
      const auto* lists = entry->get_data_list();
      if (lists == nullptr || lists->empty() || lists->front() == nullptr) {
        throw BAD_ITEM{b.name() + " s4_list frame " + std::to_string(sof) +
                       ": no first bit list (the legacy flow codes the frame from it)"};
      }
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
    const uint64_t row_size =
        blocks * block_bits +
        (blocks > 0 ? (blocks - 1) * value_or(b, "LUTRAM_BLOCK_BITS_OFFSET", 0) : 0);
    if (row_size != value_or(b, "LUTRAM_ROW_SIZE", 0)) {
      b.fail("LUTRAM_ROW_SIZE", "is " + std::to_string(value_or(b, "LUTRAM_ROW_SIZE", 0)) +
                                    ", but the blocks and gaps of a row add up to " +
                                    std::to_string(row_size));
    }
    if (rows.empty()) {
      throw BAD_ITEM{b.name() + " lutram_simplified_row: no rows, but LUTRAM_INFO names columns"};
    }
    if (uint64_t{cleared_column} + value_or(b, "RSCNT26_BIT_COL_OFFSET", 0) >= frames) {
      b.fail("RSCNT26_BIT_COL_OFFSET",
             "column " + std::to_string(cleared_column) + " plus " +
                 std::to_string(value_or(b, "RSCNT26_BIT_COL_OFFSET", 0)) + " is past the " +
                 std::to_string(frames) + " frames");
    }
    const uint64_t sof_bits = (uint64_t{bits} + 7) / 8 * 8;
    for (const DWORD r : rows) {
      if (uint64_t{r} + value_or(b, "RSCNT26_BIT_ROW_OFFSET", 0) >= sof_bits) {
        b.fail("RSCNT26_BIT_ROW_OFFSET",
               "row " + std::to_string(r) + " plus " +
                   std::to_string(value_or(b, "RSCNT26_BIT_ROW_OFFSET", 0)) +
                   " is past the frame's " + std::to_string(bits) + " bits");
      }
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
  const DWORD algo = fb.frame == "CRAM" ? 0 : fb.frame == "KQ_CRAM" ? 1 : 2;
  const DWORD given = BLOCK_ITEMS::value(b.need_param("CRAM_ALGO", 1), 0);
  if (given != algo) {
    b.fail("CRAM_ALGO", "is " + std::to_string(given) + ", but the family's " + fb.frame +
                            " frames take flow " + std::to_string(algo));
  }
  const DWORD frames = BLOCK_ITEMS::value(*b.param("CRAM_FRAME_COUNT"), 0);
  const DWORD bits = BLOCK_ITEMS::value(*b.param("CRAM_BIT_COUNT"), 0);
  const DWORD bs_frames = b.arg("CRAM_BS_FRAME_TO_SOF_FRAME_MAP")->get_width();
  DWORD bs_bits = 0;
  check_cram_record(b, algo, frames, bits, bs_bits);
  const DWORD width = family.data_width;
  if (algo == 0) {
    check_jx_cram(b, width, frames, bits, bs_frames, bs_bits);
  } else if (algo == 1) {
    check_kq_cram(b, width, frames, bits);
    // Without the phantom rows left out, each frame sent maps back to it.
    const std::vector<DWORD>& to_bs = b.arg("CRAM_SOF_FRAME_TO_BS_FRAME_MAP")->get_values();
    const std::vector<DWORD>& sent = b.arg("CRAM_BS_FRAME_TO_SOF_FRAME_MAP")->get_values();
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
  const DWORD m = mcu_p != nullptr ? mcu_p->get_size() : 0;
  const DWORD n = iocsr_p != nullptr ? iocsr_p->get_size() : 0;
  if (n == 0 || n % 8 != 0 || width % n != 0) {
    b.fail("IOCSR_CFF", "has " + std::to_string(n) +
                            " segments, not a multiple of 8 dividing the " + std::to_string(width) +
                            "-bit word");
  }
  if (m != 0 && (m != n || m != width)) {
    b.fail("MCU_CFF", "has " + std::to_string(m) + " segments, not one per bit of the " +
                          std::to_string(width) + "-bit word (and per IOCSR_CFF segment)");
  }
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
    if (const NPCF_PARAMETER* seq = b.param(kinds[k].second); seq != nullptr && seq->get_size() > 0)
      need_permutation(b, kinds[k].second, values_of(*seq), p->get_size());
  }
  if (sizes[1] == 0) b.fail("IOCSR_CFF", "segments of 0 bits in all");
  uint64_t core = fb.frame_data.core_words;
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
  const uint64_t lane = width / n;
  if (core == 0 || core * width > 0xFFFFFFFFu) {
    b.fail("IOCSR_CFF", "frames of " + std::to_string(core) + " core words");
  }
  const uint64_t r = (most[0] + most[1]) % lane;
  uint64_t lead = r == 0 ? 0 : lane - r;
  if (b.param("IOCSR_LEADING_PADDING_COUNT") != nullptr)
    lead += uint64_t{value_or(b, "IOCSR_LEADING_PADDING_COUNT", 0)} * lane;
  if (lead > 0xFFFFFFFFu || sizes[1] + n * lead > 0xFFFFFFFFu ||
      n * lead / 8 > core * (width / 8) || n * lead % 8 != 0) {
    b.fail(b.param("IOCSR_LEADING_PADDING_COUNT") != nullptr ? "IOCSR_LEADING_PADDING_COUNT"
                                                             : "IOCSR_CFF",
           "a lead of " + std::to_string(lead) + " bits per segment does not fit frame 0");
  }
  const uint64_t w = core * lane;
  const uint64_t positions =
      (fb.frame_data.mode & 0x7FFFFFFFu) / n + most[0] + most[1] + 2 * lead + w - 1;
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
  if (cols % 40 != 0) b.fail("ERAM_COL_COUNT", std::to_string(cols) + ", not a multiple of 40");
  b.need_param("ERAM_REVERSE_SOF_FRAME_ORDER", 1);
  const uint64_t width = family.data_width;
  if (uint64_t{rows} * cols > 0xFFFFFFFFu || (cols + width - 1) / width * width > 0xFFFFFFFFu) {
    b.fail("ERAM_COL_COUNT", "the image of " + std::to_string(rows) + " rows of " +
                                 std::to_string(cols) + " columns does not fit in 32 bits");
  }
  DWORD spare = 0;
  if (const NPCF_ARG* a = b.arg("ERAM_SPARE_ROWS")) spare = NPCF_MANAGER::get_total_spare_rows(a);
  if (spare >= rows) {
    b.fail("ERAM_SPARE_ROWS", std::to_string(spare) + " spare rows leave none of the " +
                                  std::to_string(rows) + " rows to send");
  }
  const std::vector<DWORD>& to_bs = need_map(b, "ERAM_SOF_FRAME_TO_BS_FRAME_MAP", rows);
  const std::vector<DWORD>& sent = need_map(b, "ERAM_BS_FRAME_TO_SOF_FRAME_MAP", rows - spare);
  for (DWORD i = 0; i < sent.size(); ++i) {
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
  if (fb.frame_data.padding_words == 0) return;
  const std::string why =
      "the option-bit pad fills a CRAM frame, as " + family.file + " gives it padding words";
  const uint64_t words = cram_frame_words(device, family, why);
  uint64_t taken = family.data_width / 8;
  bool options = false;
  for (const FAMILY_BLOCK& other : family.blocks) {
    if (name_of(NPCF_ENUM_TYPE_BLOCK, other.type) != "OPTION_BITS" || !other.is_static) continue;
    taken += uint64_t{other.length} * 4 + (other.crc ? 4 : 0);
    options = true;
  }
  if (!options)
    throw BAD_ITEM{"OPTION_BITS: no settings block of that name in " + family.file + " (" + why +
                   ")"};
  if (words * (family.data_width / 8) < taken) {
    throw BAD_ITEM{"CRAM CRAM_PARALLEL_FRAME_SIZE: a CRAM frame of " + std::to_string(words) +
                   " words is smaller than the option bits it is to pad out"};
  }
}

// A device's option bits change the family's: each must be one of them.
void check_option_bits(const NPCF_DEVICE_INFO& device, const FAMILY_BLOCK& fb,
                       const FAMILY_SEEN& family) {
  if (device.get_ob_list() == nullptr || fb.options.empty()) return;
  for (const NPCF_OB_DATA* ob : *device.get_ob_list()) {
    if (ob == nullptr) continue;
    bool found = false;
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
  if (bi.get_instr_list() != nullptr) {
    for (const NPCF_INSTRUCTION* i : *bi.get_instr_list())
      if (i != nullptr) fb.instructions.emplace_back(i->get_type(), i->get_pad_words());
  }
  if (bi.get_dyn_list() == nullptr) return;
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

// A block the family makes an array block (neither a settings block nor one
// with frames) that the device file gives no array items: the family's block
// is the fault more likely than the device's.
void check_array_kind(const BLOCK_ITEMS& b, const FAMILY_SEEN& family) {
  if (b.param("ARRAY_COUNT") != nullptr || b.param("ARRAY_TYPE") != nullptr) return;
  b.fail("ARRAY_COUNT", "missing, as is ARRAY_TYPE: " + family.file + " makes " + b.name() +
                            " an array block (neither a settings block nor one with frames)");
}

// A settings block's constants and option values lie inside its words, and
// a link names a block: processing writes every option's default (as wide
// as the option) and a link's value there.
void check_settings_blocks(const NPCF_FAMILY_INFO& f, DWORD width) {
  if (f.get_block_list() == nullptr) return;
  for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
    if (bi == nullptr || bi->is_static() == 0) continue;
    const std::string block = "block " + name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type());
    const uint64_t words = bi->get_length();
    if (bi->get_const_list() != nullptr) {
      for (const NPCF_CONST_DATA* c : *bi->get_const_list()) {
        if (c != nullptr && c->get_offset() >= words) {
          throw BAD_ITEM{block + ": a constant at word " + std::to_string(c->get_offset()) +
                         ", past its " + std::to_string(words) + " words"};
        }
      }
    }
    if (bi->get_dyn_list() == nullptr) continue;
    const uint64_t bits = words * 32, wb = (uint64_t{width} + 7) / 8, stride = wb * 8;
    for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
      if (dyn == nullptr || dyn->get_ob_list() == nullptr) continue;
      const std::string what =
          block + " value " + name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type());
      std::vector<DWORD> positions;
      for (DWORD m = dyn->get_word_mask(); m != 0; m &= m - 1)
        positions.push_back(std::countr_zero(m));
      for (const NPCF_OB_DATA* ob : *dyn->get_ob_list()) {
        if (ob == nullptr) continue;
        const std::string option = "option " + name_of(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type());
        if (ob->get_link() != 0 && (ob->get_link() & 0xFF) == 0) {
          throw BAD_ITEM{what + ": " + option + " links from block 0 (link " +
                         std::to_string(ob->get_link()) +
                         "; its low 8 bits count the blocks from 1)"};
        }
        DWORD length = 0;
        if (ob->get_data(length) == nullptr || length == 0 ||
            ob->get_bit_index() >= dyn->get_bit_count())
          continue;
        if (wb == 0) throw BAD_ITEM{"data_width: 0, not a width of words"};
        // The option's last bit held in the value, where the block holds it.
        const uint64_t d =
            dyn->get_start_bit() +
            std::min<uint64_t>(uint64_t{ob->get_bit_index()} + length, dyn->get_bit_count()) - 1;
        if (positions.empty())
          throw BAD_ITEM{what + ": a word mask of no bits, but " + option + " has bits"};
        uint64_t address = 0;
        if (dyn->is_column_first() != 0) {
          const uint64_t block_words = words * 4 / wb;
          if (dyn->get_base_word() >= block_words ||
              d / (block_words - dyn->get_base_word()) >= positions.size()) {
            throw BAD_ITEM{what + ": " + option + " lies past the block's " +
                           std::to_string(words) + " words"};
          }
        } else {
          address = (dyn->get_base_word() + d / positions.size()) * stride +
                    positions[d % positions.size()];
          if (address >= bits) {
            throw BAD_ITEM{what + ": " + option + " lies past the block's " +
                           std::to_string(words) + " words"};
          }
        }
      }
    }
  }
}

// What the older devices' managers take of the family file alone: a data
// width their frames can use, and the instructions they write.
void check_older_family(const NPCF_FAMILY_INFO& f, const FAMILY_SEEN& family) {
  bool older = false, cram = false;
  for (const FAMILY_BLOCK& fb : family.blocks) {
    cram = cram || fb.frame == "CRAM" || fb.frame == "KQ_CRAM" || fb.frame == "LEGACY_CRAM";
    older = older || cram || fb.frame == "IOCSR" || fb.frame == "ERAM" || fb.frame == "DYN_OB_PAD";
  }
  if (!older) return;
  if (family.data_width == 0 || (cram && family.data_width != 8 && family.data_width != 32)) {
    throw BAD_ITEM{"data_width: " + std::to_string(family.data_width) + ", not " +
                   (cram ? "8 or 32 (the width of a CRAM frame's words)" : "a width of words")};
  }
  for (const FAMILY_BLOCK& fb : family.blocks) {
    const std::string name = name_of(NPCF_ENUM_TYPE_BLOCK, fb.type);
    const auto has = [&](const char* type) {
      for (const auto& [t, pad] : fb.instructions)
        if (name_of(NPCF_ENUM_TYPE_INSTRUCTION, t) == type) return true;
      return false;
    };
    std::vector<const char*> needed;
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
    if (fb.frame != "CRAM") continue;
    // The JX flow's timing and its last frame's pad read the option bits.
    std::vector<const char*> options = {"N_EDCRC_COLUMNS", "USR_READ_7"};
    for (const auto& [t, pad] : fb.instructions) {
      if (name_of(NPCF_ENUM_TYPE_INSTRUCTION, t) == "WRITE_LAST_FRAME" && pad < 0) {
        options.insert(options.end(), {"CFG_WRITE_NWB_CNT", "CFG_WRITE_ADDEN_HIGH",
                                       "CFG_WRITE_WB_CNT", "CFG_WRITE_ADDEN_LOW"});
      }
    }
    const FAMILY_BLOCK* ob = nullptr;
    for (const FAMILY_BLOCK& other : family.blocks)
      if (name_of(NPCF_ENUM_TYPE_BLOCK, other.type) == "OPTION_BITS" && other.is_static)
        ob = &other;
    if (ob == nullptr || ob->options.empty()) {
      throw BAD_ITEM{"block OPTION_BITS: missing, or without its OPTION_BITS value (the " + name +
                     " block's JX frames read their timing from it)"};
    }
    for (const char* option : options) {
      bool found = false;
      for (const auto& o : ob->options)
        found = found || name_of(NPCF_ENUM_TYPE_OB_DATA, std::get<0>(o)) == option;
      if (!found) {
        throw BAD_ITEM{"block OPTION_BITS: no option " + std::string(option) + " (the " + name +
                       " block's JX frames read it)"};
      }
    }
  }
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

void check_device(const NPCF_DEVICE_INFO& device, const FAMILY_SEEN& family,
                  const std::string& file) {
  check_device_size(device, family);
  check_codebooks(device, family);
  bool sector = false;
  for (const FAMILY_BLOCK& fb : family.blocks) sector = sector || fb.frame == "XR_CRAM";
  const std::vector<DWORD> ks = sector ? sectors_of(file, family) : std::vector<DWORD>();
  check_sector_cnoc(ks, family);
  for (const FAMILY_BLOCK& fb : family.blocks) {
    const BLOCK_ITEMS b(device, fb.type);
    if (fb.is_array) {
      check_array_kind(b, family);
      check_array(b, family);
    } else if (fb.frame == "XR_BBUS") {
      check_sector_bbus(b, family, ks);
    } else if (fb.frame == "XR_CSR") {
      b.need_param("CSR_OFFSETS", 1);
    } else if (fb.frame == "XR_UIB_CSR") {
      b.need_param("CSR_OFFSETS", 1);
      check_uib_map(b, family);
    } else if (fb.frame == "XR_HIP_AVMM") {
      check_sof_offsets(b, 4, true);
    } else if (fb.frame == "XR_HNOC_AVMM" || fb.frame == "XR_HNOC_AXI4LITE") {
      check_sof_offsets(b, 6, false);
    } else if (fb.frame == "XR_REGSCAN") {
      check_sector_regscan(b, family);
    } else if (fb.frame == "XR_CRAM") {
      check_cram(b, true, false);
    } else if (fb.frame == "CRAM" || fb.frame == "KQ_CRAM" || fb.frame == "LEGACY_CRAM") {
      check_cram(b, false, fb.frame == "KQ_CRAM");
      check_older_cram(b, fb, family, device);
    } else if (fb.frame == "IOCSR") {
      check_iocsr(b, fb, family, device);
    } else if (fb.frame == "ERAM") {
      check_older_eram(b, family);
    } else if (fb.frame == "DYN_OB_PAD") {
      check_ob_pad(fb, family, device);
    } else if (fb.is_static && b.name() == "OPTION_BITS") {
      check_option_bits(device, fb, family);
    } else if (fb.frame == "XR_ERAM") {
      check_sector_eram(b);
    }
  }
  // The module reads a device's parameters into its blocks, and needs one.
  if (device.get_parameter_list() == nullptr || device.get_parameter_list()->empty())
    throw BAD_ITEM{"no parameter (a device file holds at least one)"};
}

// A settings block of the family that a frame manager takes: there, and
// long enough for each of its values.
void need_header(const NPCF_FAMILY_INFO& f, const std::string& header, const std::string& user) {
  if (f.get_block_list() != nullptr) {
    for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
      if (bi == nullptr || bi->is_static() == 0 ||
          name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) != header)
        continue;
      if (bi->get_dyn_list() != nullptr) {
        for (const NPCF_DYN_DATA* dyn : *bi->get_dyn_list()) {
          if (dyn != nullptr && uint64_t{dyn->get_base_word()} * 32 + dyn->get_bit_count() >
                                    uint64_t{bi->get_length()} * 32) {
            throw BAD_ITEM{header + " length_words: " + std::to_string(bi->get_length()) +
                           " words, too few for its value " +
                           name_of(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type()) + " of " +
                           std::to_string(dyn->get_bit_count()) + " bits"};
          }
        }
      }
      return;
    }
  }
  throw BAD_ITEM{header + ": missing (the frames of " + user + " carry it)"};
}

// A settings block the block groups lay their descriptors, templates and
// records out for: there, and of the size they are built for (at least
// `least` bytes when `bytes` is 0).
void need_group_block(const NPCF_FAMILY_INFO& f, const std::string& name, uint64_t bytes,
                      uint64_t least = 1) {
  if (f.get_block_list() != nullptr) {
    for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
      if (bi == nullptr || bi->is_static() == 0 ||
          name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) != name)
        continue;
      const uint64_t size = uint64_t{bi->get_length()} * 4 + (bi->has_crc() ? 4 : 0);
      if (bytes != 0 ? size != bytes : size < least) {
        throw BAD_ITEM{name + " length_words: " + std::to_string(bi->get_length()) + " words" +
                       (bi->has_crc() ? " and a CRC word" : "") + " make " + std::to_string(size) +
                       " bytes, " +
                       (bytes != 0 ? "not the " + std::to_string(bytes)
                                   : "fewer than the " + std::to_string(least)) +
                       " the block groups are laid out for"};
      }
      return;
    }
  }
  throw BAD_ITEM{name + ": missing (the block groups of the sectors carry it)"};
}

// Every field a header writer fills: a header field of no bits ends the run.
void need_fields(const NPCF_FAMILY_INFO& f, const char* header,
                 std::initializer_list<const char*> fields) {
  for (const char* field : fields) {
    if (header_field_bits(f, header, field) == 0) {
      throw BAD_ITEM{std::string(header) + " " + field +
                     ": missing or of no bits (every header of that kind fills it)"};
    }
  }
}

// What the frame managers take from a family file itself: the header blocks
// of their generator, frames that hold their headers and data, and, in the
// sectors' family, the blocks the sector-parameter records read.
void check_family(const NPCF_FAMILY_INFO& f, FAMILY_SEEN& family, const std::string& file,
                  bool arrays) {
  bool params = false, headers = arrays;
  std::vector<std::string> names;
  for (const FAMILY_BLOCK& fb : family.blocks) {
    names.push_back(name_of(NPCF_ENUM_TYPE_BLOCK, fb.type));
    params = params || fb.frame == "XR_FW_PARAMS";
    const std::string& k = fb.frame;
    if (k == "XR_CRAM" || k == "XR_ERAM" || k == "XR_BBUS" || k == "XR_REGSCAN" ||
        k == "XR_FW_PARAMS") {
      need_header(f, "CNOC_HEADER", names.back());
      need_header(f, "CNT_HEADER", names.back());
      headers = true;
    }
    if (k == "XR_BBUS") need_header(f, "BBUS_HEADER", names.back());
    if (k == "XR_ERAM") need_header(f, "ERAM_HEADER", names.back());
  }
  if (arrays) {
    // The elements' frames carry the headers of the array's generator.
    need_header(f, "CNOC_HEADER", "the array elements");
    need_header(f, "CNT_HEADER", "the array elements");
    family.sector_params = params;
  }
  if (arrays) {
    // A family with arrays takes the sector road, whose block groups read
    // the sector array and build their headers from these blocks.
    if (std::find(names.begin(), names.end(), "SECTOR_ARRAY") == names.end())
      throw BAD_ITEM{
          "SECTOR_ARRAY: missing (the family's arrays take the sector road, whose "
          "block groups read it)"};
    need_group_block(f, "ACTION_HDR", XR_ACTION_HDR_SIZE);
    need_group_block(f, "CNOC_HEADER", XR_CNOC_HEADER_SIZE);
    need_group_block(f, "CNT_HEADER", XR_CNT_HEADER_SIZE);
    need_group_block(f, "ERAM_HEADER", XR_ERAM_HEADER_SIZE);
    need_group_block(f, "SECTOR_GROUP_ACTION", XR_SECTOR_GROUP_ACTION_SIZE);
    need_group_block(f, "SECTOR_GROUP_HALF", XR_SECTOR_GROUP_HALF_SIZE);
    need_group_block(f, "COMP_FRAME_HDR", 0);
    // A lane's record takes words up to byte 36.
    need_group_block(f, "DC_THREAD_PARAMS", 0, 36);
    need_fields(f, "ERAM_HEADER",
                {"ERAM_HDR_ADDR", "ERAM_HDR_CMD", "ERAM_HDR_SIZE", "ERAM_HDR_RESERVED"});
    need_fields(f, "COMP_FRAME_HDR",
                {"COMP_HDR_CH", "COMP_HDR_FRTYPE", "COMP_HDR_ULEN", "COMP_HDR_S4", "COMP_HDR_THR"});
  }
  if (headers) {
    need_fields(f, "CNOC_HEADER",
                {"CNOC_HDR_SRC", "CNOC_HDR_LEN", "CNOC_HDR_MSG_TYPE", "CNOC_HDR_X", "CNOC_HDR_Y"});
    need_fields(f, "CNT_HEADER",
                {"CNT_HDR_WRITE_OP", "CNT_HDR_LEN", "CNT_HDR_AREG", "CNT_HDR_OFFSET"});
  }
  if (f.get_block_list() != nullptr) {
    for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
      if (bi == nullptr || bi->get_frame() == nullptr) continue;
      const std::string kind = name_of(NPCF_ENUM_TYPE_FRAME, bi->get_frame()->frame_type);
      const uint64_t bytes = uint64_t{bi->get_frame()->core_words} * 4;
      // A range frame holds the headers, its fixed words and a piece's tag;
      // an HNOC frame its two lead words and a piece's two tag words.
      uint64_t least = 0;
      if (kind == "XR_HIP_AVMM") least = family.array_header_bytes + 20;
      if (kind == "XR_HNOC_AVMM" || kind == "XR_HNOC_AXI4LITE") least = 16;
      if (least == 0 && kind != "XR_REGSCAN" && kind != "XR_CSR" && kind != "XR_IO_VAMM" &&
          kind != "XR_IO_AHB" && kind != "XR_UIB_MMR")
        continue;
      if (bytes <= least) {
        throw BAD_ITEM{name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) +
                       " core_words: " + std::to_string(bi->get_frame()->core_words) +
                       ", frames of " + std::to_string(bytes) + " bytes, more than " +
                       std::to_string(least) + " needed"};
      }
    }
  }
  // The sectors' family, named after the array's prefix.
  const std::string base = file.substr(file.find_last_of('/') + 1);
  if (family.sector_params && !arrays && base.find("sector_family_npcf") != std::string::npos) {
    for (const char* block : {"CRAM", "ERAM", "BBUS", "REGSCAN"}) {
      if (std::find(names.begin(), names.end(), block) == names.end())
        throw BAD_ITEM{std::string(block) + ": missing (the sector-parameter records read it)"};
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
    fresh.array_family = family.array_family;
    fresh.array_columns = family.array_columns;
    fresh.array_types = std::move(family.array_types);
    fresh.cnoc_width = family.cnoc_width;
    fresh.cnoc = std::move(family.cnoc);
    fresh.chains = std::move(family.chains);
    fresh.array_header_bytes = family.array_header_bytes;
    fresh.sector_params = family.sector_params;
    family = std::move(fresh);
    family.loaded = true;
    family.family_type = f->get_family_type();
    family.cnoc_x_bits = cnoc_field_bits(*f, "CNOC_HDR_X");
    family.cnoc_y_bits = cnoc_field_bits(*f, "CNOC_HDR_Y");
    family.file = file;
    family.data_width = f->get_data_width();
    family.bbus_ch_bits = header_field_bits(*f, "BBUS_HEADER", "BBUS_HDR_CH");
    family.bbus_sdl_bits = header_field_bits(*f, "BBUS_HEADER", "BBUS_HDR_SDL");
    bool arrays = false;
    uint64_t header_bytes = 0;
    for (const NPCF_BLOCK_INFO* bi :
         f->get_block_list() != nullptr ? *f->get_block_list() : std::vector<NPCF_BLOCK_INFO*>()) {
      if (bi == nullptr) continue;
      arrays = arrays || (bi->is_static() == 0 && bi->get_frame() == nullptr);
      const std::string name = name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type());
      if (bi->is_static() != 0 && (name == "CNOC_HEADER" || name == "CNT_HEADER"))
        header_bytes += uint64_t{bi->get_length()} * 4 + (bi->has_crc() ? 4 : 0);
    }
    if (arrays) family.array_header_bytes = header_bytes;
    if (f->get_block_list() != nullptr) {
      for (const NPCF_BLOCK_INFO* bi : *f->get_block_list()) {
        if (bi == nullptr) continue;
        FAMILY_BLOCK fb;
        fb.type = bi->get_block_type();
        fb.is_array = bi->is_static() == 0 && bi->get_frame() == nullptr;
        if (bi->get_frame() != nullptr)
          fb.frame = name_of(NPCF_ENUM_TYPE_FRAME, bi->get_frame()->frame_type);
        read_older_block(*bi, fb);
        // The module gives a type's items to its first block only.
        bool seen = false;
        for (const FAMILY_BLOCK& other : family.blocks) seen = seen || other.type == fb.type;
        if (!seen) family.blocks.push_back(fb);
      }
    }
    try {
      check_family(*f, family, file, arrays);
    } catch (const BAD_ITEM& bad) {
      return file + ": " + bad.text;
    }
  }
  if (info.get_family_info() != nullptr) {
    try {
      check_older_family(*info.get_family_info(), family);
      check_settings_blocks(*info.get_family_info(), family.data_width);
    } catch (const BAD_ITEM& bad) {
      return file + ": " + bad.text;
    }
  }
  const NPCF_DEVICE_INFO* device = info.get_device_info();
  if (device == nullptr || !family.loaded) return std::string();
  try {
    check_device(*device, family, file);
    DWORD array_type = 0;
    bool array_block = false;
    for (const FAMILY_BLOCK& fb : family.blocks)
      array_block =
          array_block || (fb.is_array && name_of(NPCF_ENUM_TYPE_BLOCK, fb.type) == "SECTOR_ARRAY");
    if (array_block &&
        NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, "SECTOR_ARRAY",
                                                &array_type) &&
        BLOCK_ITEMS(*device, array_type).param("ARRAY_COUNT") != nullptr) {
      const BLOCK_ITEMS array(*device, array_type);
      family.array_file = file;
      family.array_device = device->get_device_type();
      const NPCF_ARG* chains = array.arg("BBUS_CHAIN_SIZES");
      family.chain_width = chains != nullptr ? chains->get_width() : 0;
      family.chains = chains != nullptr ? chains->get_values() : std::vector<DWORD>();
      family.array_family = family.family_type;
      family.array_columns = BLOCK_ITEMS::value(*array.param("ARRAY_COUNT"), 0);
      const NPCF_PARAMETER& types = *array.param("ARRAY_TYPE");
      family.array_types.assign(
          uint64_t{family.array_columns} * BLOCK_ITEMS::value(*array.param("ARRAY_COUNT"), 1), 0);
      for (DWORD k = 0; k < family.array_types.size(); ++k)
        family.array_types[k] = BLOCK_ITEMS::value(types, k);
      const NPCF_ARG* cnoc = array.arg("CNOC_ADDRESSES");
      family.cnoc_width = cnoc->get_width();
      family.cnoc = cnoc->get_values();
    }
  } catch (const BAD_ITEM& bad) {
    return file + ": " + bad.text;
  }
  return std::string();
}

void road_ddb_check_skips_phantom_rows(bool skip) { kq_skips_phantom_rows() = skip; }
void road_ddb_check_mode(bool two_d, bool two_d_target) {
  run_mode().two_d = two_d;
  run_mode().two_d_target = two_d_target;
}

void road_install_ddb_check() { NPCF_DATA_SERVER::set_load_check(road_check_ddb_items); }
