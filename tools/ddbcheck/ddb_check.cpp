/*
 * Checks each device-data file as it loads: ddb_check_install sets ddb_check_items as the data
 * server's load check, and the first BAD_ITEM a check throws becomes the "file: text" line
 * returned. A family file replaces the shared FAMILY_SEEN from last_family(), keeping only its
 * ARRAY_SEEN part, and records its blocks; a later device file is checked block by block against
 * that record. A device that gives SECTOR_ARRAY's ARRAY_COUNT also stores its grid in the shared
 * state, for the checks of the files loaded after it. So a family file must load before its
 * devices, and ddb_check_mode sets the 2D run mode the checks read.
 */
#include "ddb_check.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ddb_check_internal.h"
#include "npcf.h"

using namespace ddb_check_internal;

namespace {

// A block reads the first parameter and the first argument of each type, and
// each option bit is written over the family's in turn: a second one would
// be left unread, or overwrite the first, without a word. So would a second
// value of a parameter at one offset.
void check_given_once(const NPCF_DEVICE_INFO& device) {
  // One reason text serves both the duplicate parameters and the duplicate arguments below.
  const char* why = ": given twice (the block reads the first, and would leave the second unread)";
  std::set<std::pair<DWORD, DWORD>> params, args;
  if (device.get_parameter_list() != nullptr) {
    for (const NPCF_PARAMETER* p : *device.get_parameter_list()) {
      if (p == nullptr) continue;
      const std::string item = name_of(NPCF_ENUM_TYPE_BLOCK, p->get_block_type()) + " " +
                               name_of(NPCF_ENUM_TYPE_PARAMETER, p->get_param_type());
      // A pair is a duplicate only within one block type, so the same parameter type may appear
      // once under each of several blocks.
      if (!params.emplace(p->get_block_type(), p->get_param_type()).second)
        throw BAD_ITEM{item + why};
      // A value is read by its offset or name from the first datum that
      // gives it, and laid out with the others from the last.
      std::set<DWORD> offsets;
      std::set<std::string> names;
      // A parameter with no data list is walked as an empty one, so it passes.
      for (const NPCF_CONST_DATA* d :
           p->get_data_list() != nullptr ? *p->get_data_list() : std::vector<NPCF_CONST_DATA*>()) {
        if (d == nullptr) continue;
        if (!offsets.insert(d->get_offset()).second) {
          throw BAD_ITEM{item + ": value " + std::to_string(d->get_offset()) +
                         " given twice (the block reads the first where it asks for that value, "
                         "and the last where it takes them all)"};
        }
        // Unnamed values are not tracked, so any number of them may share a parameter as long as
        // their offsets differ.
        if (!d->get_name().empty() && !names.insert(d->get_name()).second) {
          throw BAD_ITEM{item + ": a value named " + d->get_name() +
                         " given twice (the block reads the first of that name)"};
        }
      }
    }
  }
  if (device.get_arg_list() != nullptr) {
    for (const NPCF_ARG* a : *device.get_arg_list()) {
      if (a != nullptr && !args.emplace(a->get_block_type(), a->get_arg_type()).second) {
        throw BAD_ITEM{name_of(NPCF_ENUM_TYPE_BLOCK, a->get_block_type()) + " " +
                       name_of(NPCF_ENUM_TYPE_ARGUMENT, a->get_arg_type()) + why};
      }
    }
  }
  // Option-bit types are unique across the whole device, not per block.
  std::set<DWORD> obs;
  if (device.get_ob_list() != nullptr) {
    for (const NPCF_OB_DATA* ob : *device.get_ob_list()) {
      if (ob != nullptr && !obs.insert(ob->get_ob_type()).second) {
        throw BAD_ITEM{"OPTION_BITS " + name_of(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type()) +
                       ": given twice (each is written over the family's option in turn, so "
                       "the second would overwrite the first)"};
      }
    }
  }
}

// Runs the duplicate, size and codebook checks first, then each family block's checks chosen by
// its frame name, then the ERAM lanes, and last requires at least one parameter.
void check_device(const NPCF_DEVICE_INFO& device, FAMILY_SEEN& family, const std::string& file) {
  check_given_once(device);
  check_device_size(device, family);
  check_codebooks(device, family);
  bool sector = false;
  for (const FAMILY_BLOCK& fb : family.blocks) sector = sector || fb.frame == "XR_CRAM";
  // Sectors are read only when some block has the XR_CRAM frame; otherwise ks stays empty, which
  // also skips the lane check further down.
  const std::vector<DWORD> ks = sector ? sectors_of(file, family) : std::vector<DWORD>();
  check_sector_cnoc(ks, family);
  // An array block takes the first branch whatever its frame; a block whose frame matches no
  // branch gets no block checks.
  for (const FAMILY_BLOCK& fb : family.blocks) {
    const BLOCK_ITEMS b(device, fb.type);
    if (fb.is_array) {
      check_array_kind(b, family);
      check_array(b, family);
      check_array_files(b, family, device.get_device_type());
    } else if (fb.frame == "XR_BBUS") {
      check_sector_bbus(b, family, ks);
    } else if (fb.frame == "XR_CSR") {
      b.need_param("CSR_OFFSETS", 1);
      check_chain_bytes(b);
      check_aux_chain(b, family, file);
    } else if (fb.frame == "XR_UIB_CSR") {
      b.need_param("CSR_OFFSETS", 1);
      check_uib_map(b, family);
      check_chain_bytes(b);
    } else if (fb.frame == "XR_HIP_AVMM") {
      check_sof_offsets(b, 4, true);
      check_hip_reach(b);
      // Only the low 31 bits of the frame mode reach the address check.
      check_hip_addresses(b, fb.frame_data.mode & 0x7FFFFFFF);
    } else if (fb.frame == "XR_HNOC_AVMM" || fb.frame == "XR_HNOC_AXI4LITE") {
      check_sof_offsets(b, 6, false);
      check_hnoc_selectors(b);
      check_hnoc_reach(b);
      check_hnoc_targets(b);
    } else if (fb.frame == "XR_REGSCAN") {
      check_sector_regscan(b, family);
    } else if (fb.frame == "XR_CRAM") {
      check_cram(b, true, false);
      check_sector_cram_spares(b, family);
      // The 2D checks run only when ddb_check_mode turned on 2D mode.
      if (run_mode().two_d) {
        check_2d_engine(b, true, family, file);
        check_2d_row(b, true);
      }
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
      check_sector_eram_rows(b);
      if (run_mode().two_d) {
        check_2d_engine(b, false, family, file);
        check_2d_row(b, false);
      }
    }
  }
  if (!ks.empty()) {
    // Only the first XR_ERAM block is passed; with none, the lane check still runs with a null
    // block.
    const FAMILY_BLOCK* eram = nullptr;
    for (const FAMILY_BLOCK& fb : family.blocks)
      if (eram == nullptr && fb.frame == "XR_ERAM") eram = &fb;
    if (eram != nullptr) {
      const BLOCK_ITEMS b(device, eram->type);
      check_eram_lanes(&b, family, ks, file);
    } else {
      check_eram_lanes(nullptr, family, ks, file);
    }
  }
  // The module reads a device's parameters into its blocks, and needs one.
  if (device.get_parameter_list() == nullptr || device.get_parameter_list()->empty())
    throw BAD_ITEM{"no parameter (a device file holds at least one)"};
}

}  // namespace

// Returns an empty string when the file passes, or when it is a device loaded before any family.
std::string ddb_check_items(const NPCF_INFO& info, const std::string& file) {
  FAMILY_SEEN& family = last_family();
  if (const NPCF_FAMILY_INFO* f = info.get_family_info()) {
    // A new family starts afresh; what the arrays gave carries over.
    FAMILY_SEEN fresh;
    static_cast<ARRAY_SEEN&>(fresh) = std::move(static_cast<ARRAY_SEEN&>(family));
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
      arrays = arrays || ddb_is_array_block(*bi);
      const std::string name = name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type());
      // Each static CNOC_HEADER or CNT_HEADER block counts its length in 4-byte words plus 4 bytes
      // for a CRC: length 3 with a CRC adds 16.
      if (bi->is_static() != 0 && (name == "CNOC_HEADER" || name == "CNT_HEADER"))
        header_bytes += uint64_t{bi->get_length()} * 4 + (bi->has_crc() ? 4 : 0);
    }
    // Stored only for a family with array blocks; otherwise the fresh default stays.
    if (arrays) family.array_header_bytes = header_bytes;
    if (f->get_block_list() != nullptr) {
      for (const NPCF_BLOCK_INFO* bi : *f->get_block_list()) {
        if (bi == nullptr) continue;
        FAMILY_BLOCK fb;
        fb.type = bi->get_block_type();
        fb.is_array = ddb_is_array_block(*bi);
        if (bi->get_frame() != nullptr)
          fb.frame = name_of(NPCF_ENUM_TYPE_FRAME, bi->get_frame()->frame_type);
        read_older_block(*bi, fb);
        // The module gives a type's items to its first block only.
        bool seen = false;
        // A second block of a type already listed is dropped, matching the module's first-block
        // rule.
        for (const FAMILY_BLOCK& other : family.blocks) seen = seen || other.type == fb.type;
        if (!seen) family.blocks.push_back(fb);
      }
    }
    // A failure here returns at once, so the second group of family checks runs only once these
    // pass.
    try {
      check_listed_once(*f);
      check_family(*f, family, file, arrays);
      check_register_frames(*f);
    } catch (const BAD_ITEM& bad) {
      return file + ": " + bad.text;
    }
  }
  if (info.get_family_info() != nullptr) {
    try {
      check_older_family(*info.get_family_info(), family);
      check_settings_blocks(*info.get_family_info(), family.data_width);
      check_data_width(*info.get_family_info());
      check_regscan_frame(*info.get_family_info());
    } catch (const BAD_ITEM& bad) {
      return file + ": " + bad.text;
    }
  }
  const NPCF_DEVICE_INFO* device = info.get_device_info();
  // A device file before any family has loaded is not checked at all.
  if (device == nullptr || !family.loaded) return std::string();
  try {
    check_device(*device, family, file);
    DWORD array_type = 0;
    bool array_block = false;
    for (const FAMILY_BLOCK& fb : family.blocks)
      array_block =
          array_block || (fb.is_array && name_of(NPCF_ENUM_TYPE_BLOCK, fb.type) == "SECTOR_ARRAY");
    // Only a device giving SECTOR_ARRAY's ARRAY_COUNT records the grid; other devices leave the
    // stored one alone.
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
      // ERAM columns and sector files start zeroed and empty, one per grid cell.
      family.eram_columns.assign(family.array_types.size(), 0);
      family.sector_files.assign(family.array_types.size(), std::string());
      const NPCF_ARG* height = array.arg("BROW_FRAME_SIZE");
      family.array_frames_per_row =
          height != nullptr && !height->get_values().empty() ? height->get_values()[0] : 0;
      // A new grid clears the 2D CRAM height and file recorded for the previous one.
      family.cram_2d_height = 0;
      family.cram_2d_file.clear();
      record_aux_files(*device, family);
    }
  } catch (const BAD_ITEM& bad) {
    // A check can blame another file through bad.file, and that file is named instead of the one
    // loading.
    return (bad.file.empty() ? file : bad.file) + ": " + bad.text;
  }
  return std::string();
}

void ddb_check_skips_phantom_rows(bool skip) { kq_skips_phantom_rows() = skip; }
void ddb_check_mode(bool two_d, bool two_d_target) {
  run_mode().two_d = two_d;
  run_mode().two_d_target = two_d_target;
}

// From here on, each data-server load calls ddb_check_items on what it reads.
void ddb_check_install() { NPCF_DATA_SERVER::set_load_check(ddb_check_items); }
