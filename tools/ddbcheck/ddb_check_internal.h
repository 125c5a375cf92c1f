// What the device-data check's parts share: the family it checks a device
// file against, the items of one block of a device file, and each part's
// checks. Only the check's own sources include it.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "npcf.h"

namespace ddb_check_internal {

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
// What the last device file with a sector array and the last family with
// array blocks gave: the sectors' and elements' files loaded after them are
// checked against it, so it outlives the loads of their own families.
struct ARRAY_SEEN {
  // The device file: its name, its type and the width of its bus-chain
  // table (0 without one), which the sectors' files must match.
  std::string array_file;
  DWORD array_device = 0;
  DWORD chain_width = 0;
  // Of the last "SECTOR_ARRAY" loaded: the family that named its files, its
  // columns, types, coordinates and bus-chain sizes.
  DWORD array_family = 0;
  DWORD array_columns = 0;
  std::vector<DWORD> array_types;
  DWORD cnoc_width = 0;
  std::vector<DWORD> cnoc;
  std::vector<DWORD> chains;
  // Of the last family with array blocks: the bytes of its configuration-
  // network and counter headers, which the elements' frames carry.
  uint64_t array_header_bytes = 0;
  // The last family with array blocks has a sector-parameter block, whose
  // records read the sectors' CRAM, ERAM, BBUS and REGSCAN blocks.
  bool sector_params = false;
  // Of the last device file with a sector array: the elements whose array
  // block has IOSSM_AUX_MASTER, which takes each one's last CSR chain
  // apart as the auxiliary chain, by the name of the element's file
  // (without its directory and ".ddb"): the array block, and the first
  // element of that file whose value sends the chain (none: -1).
  struct AUX_FILE {
    std::string array;
    int64_t sender = -1;
    DWORD columns = 1;
  };
  std::map<std::string, AUX_FILE> aux_files;
  // Each sector's embedded-RAM column blocks, as its file gives them (0:
  // none yet), which the lanes of the ERAM groups add up, and the file that
  // gave them ("": not loaded yet).
  std::vector<DWORD> eram_columns;
  std::vector<std::string> sector_files;
  // The frames of a row of the array (SECTOR_ARRAY BROW_FRAME_SIZE; 0: not
  // given), in which the CRAM groups count a sector's spare rows.
  DWORD array_frames_per_row = 0;
  // With --2d, the CRAM row height of the first sector's file checked, and
  // that file: the sectors' libraries share rows of one height.
  DWORD cram_2d_height = 0;
  std::string cram_2d_file;
};

// The family file loaded last, and what the arrays gave before it.
struct FAMILY_SEEN : ARRAY_SEEN {
  bool loaded = false;
  DWORD family_type = 0;
  std::vector<FAMILY_BLOCK> blocks;
  // Bits of the configuration-network header's coordinate fields (0: none).
  DWORD cnoc_x_bits = 0;
  DWORD cnoc_y_bits = 0;
  std::string file;  // the family file's path
  DWORD data_width = 0;
  // Bits of the bus-chain header's channel and length fields (0: none).
  DWORD bbus_ch_bits = 0;
  DWORD bbus_sdl_bits = 0;
};

// What the run asks beyond the device data (set before anything loads).
struct RUN_MODE {
  bool two_d = false;
  bool two_d_target = false;
};
inline RUN_MODE& run_mode() {
  static RUN_MODE mode;
  return mode;
}

inline FAMILY_SEEN& last_family() {
  static FAMILY_SEEN seen;
  return seen;
}

inline std::string name_of(NPCF_ENUM_KIND kind, DWORD value) {
  const char* name = NPCF_MANAGER::get_type_name(kind, value);
  return name != nullptr && *name != '\0' ? name : std::to_string(value);
}

struct BAD_ITEM {
  explicit BAD_ITEM(std::string what, std::string at = std::string())
      : text(std::move(what)), file(std::move(at)) {}
  std::string text;
  // The file at fault when it is not the one being loaded (a file loaded
  // before it, as the load named it).
  std::string file;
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
      fail(name, std::to_string(a->get_row_count()) + " rows, " + std::to_string(rows) + " needed");
    }
    return *a;
  }
  // Every value of column `column` of the argument, from `low` to `high`.
  void need_column(const char* name, const NPCF_ARG& a, DWORD column, DWORD low, DWORD high) const {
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

constexpr DWORD kMaxGrid = 4095;  // sector coordinates are 12-bit fields
constexpr DWORD kLanes = 2;       // decompressor lanes of a block group

// Family files and their settings blocks (ddb_check_family.cpp).
DWORD header_field_bits(const NPCF_FAMILY_INFO& family, const std::string& header,
                        const char* option);
DWORD cnoc_field_bits(const NPCF_FAMILY_INFO& family, const char* option);
void check_settings_blocks(const NPCF_FAMILY_INFO& f, DWORD width);
void check_family(const NPCF_FAMILY_INFO& f, FAMILY_SEEN& family, const std::string& file,
                  bool arrays);
void check_listed_once(const NPCF_FAMILY_INFO& f);

// The sector road: arrays, sectors and elements (ddb_check_sector.cpp).
void check_array(const BLOCK_ITEMS& b, const FAMILY_SEEN& family);
void check_array_kind(const BLOCK_ITEMS& b, const FAMILY_SEEN& family);
void check_codebooks(const NPCF_DEVICE_INFO& device, const FAMILY_SEEN& family);
const std::vector<DWORD>& need_map(const BLOCK_ITEMS& b, const char* name, DWORD width);
void check_cram(const BLOCK_ITEMS& b, bool sector, bool row_wise);
std::vector<DWORD> sectors_of(const std::string& file, const FAMILY_SEEN& family);
void check_sector_cnoc(const std::vector<DWORD>& ks, const FAMILY_SEEN& family);
void check_sector_bbus(const BLOCK_ITEMS& b, const FAMILY_SEEN& family,
                       const std::vector<DWORD>& ks);
void check_sector_regscan(const BLOCK_ITEMS& b, const FAMILY_SEEN& family);
void check_sector_eram(const BLOCK_ITEMS& b);
void check_device_size(const NPCF_DEVICE_INFO& device, const FAMILY_SEEN& family);
void check_sof_offsets(const BLOCK_ITEMS& b, DWORD columns, bool hip);
void check_uib_map(const BLOCK_ITEMS& b, const FAMILY_SEEN& family);
void check_array_files(const BLOCK_ITEMS& b, const FAMILY_SEEN& family, DWORD device_type);
void check_hnoc_selectors(const BLOCK_ITEMS& b);
void check_sector_eram_rows(const BLOCK_ITEMS& b);
void check_sector_cram_spares(const BLOCK_ITEMS& b, const FAMILY_SEEN& family);

// What the 2D engine reads (ddb_check_2d.cpp).
void check_2d_engine(const BLOCK_ITEMS& b, bool sector, FAMILY_SEEN& family,
                     const std::string& file);
void check_2d_row(const BLOCK_ITEMS& b, bool sector);
std::string element_file(const std::string& prefix, DWORD family_type, DWORD device_type,
                         const std::string& mapped);
void record_aux_files(const NPCF_DEVICE_INFO& device, FAMILY_SEEN& family);
void check_aux_chain(const BLOCK_ITEMS& b, const FAMILY_SEEN& family, const std::string& file);
void check_eram_lanes(const BLOCK_ITEMS* eram, FAMILY_SEEN& family, const std::vector<DWORD>& ks,
                      const std::string& file);
void check_regscan_frame(const NPCF_FAMILY_INFO& f);
void check_data_width(const NPCF_FAMILY_INFO& f);

// The older devices (ddb_check_older.cpp).
bool& kq_skips_phantom_rows();
void check_older_cram(const BLOCK_ITEMS& b, const FAMILY_BLOCK& fb, const FAMILY_SEEN& family,
                      const NPCF_DEVICE_INFO& device);
void check_iocsr(const BLOCK_ITEMS& b, const FAMILY_BLOCK& fb, const FAMILY_SEEN& family,
                 const NPCF_DEVICE_INFO& device);
void check_older_eram(const BLOCK_ITEMS& b, const FAMILY_SEEN& family);
void check_ob_pad(const FAMILY_BLOCK& fb, const FAMILY_SEEN& family,
                  const NPCF_DEVICE_INFO& device);
void check_option_bits(const NPCF_DEVICE_INFO& device, const FAMILY_BLOCK& fb,
                       const FAMILY_SEEN& family);
void read_older_block(const NPCF_BLOCK_INFO& bi, FAMILY_BLOCK& fb);
void check_older_family(const NPCF_FAMILY_INFO& f, const FAMILY_SEEN& family);

// What the register and chain blocks ask of their data
// (ddb_check_registers.cpp).
void check_hip_reach(const BLOCK_ITEMS& b);
void check_hip_addresses(const BLOCK_ITEMS& b, uint32_t frame_mode);
void check_hnoc_reach(const BLOCK_ITEMS& b);
void check_hnoc_targets(const BLOCK_ITEMS& b);
void check_chain_bytes(const BLOCK_ITEMS& b);
void check_register_frames(const NPCF_FAMILY_INFO& f);

}  // namespace ddb_check_internal
