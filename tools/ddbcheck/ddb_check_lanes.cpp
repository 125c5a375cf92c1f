// What the sector road's frames and lanes ask across files: the auxiliary
// chain an array block sends of its elements' CSR chains, the decompressor
// templates the ERAM groups' lanes count in 8 bits, and the frame sizes the
// register scan and every generator take from a family.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "ddb_check_internal.h"
#include "npcf.h"
#include "tavex_eblock.h"

namespace ddb_check_internal {

namespace {

std::string base_name(const std::string& file) {
  std::string base = file.substr(file.find_last_of('/') + 1);
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".ddb") == 0)
    base.resize(base.size() - 4);
  return base;
}

std::string place(DWORD k, DWORD columns) {
  return "(" + std::to_string(k % columns) + ", " + std::to_string(k / columns) + ")";
}

// A lane's templates are counted in an 8-bit field of the group's record.
constexpr uint64_t kMaxTemplates = 255;

}  // namespace

void record_aux_files(const NPCF_DEVICE_INFO& device, FAMILY_SEEN& family) {
  family.aux_files.clear();
  for (const FAMILY_BLOCK& fb : family.blocks) {
    if (!fb.is_array) continue;
    const BLOCK_ITEMS b(device, fb.type);
    const NPCF_PARAMETER* aux = b.param("IOSSM_AUX_MASTER");
    const NPCF_PARAMETER* count = b.param("ARRAY_COUNT");
    const NPCF_PARAMETER* types = b.param("ARRAY_TYPE");
    const size_t cut = b.name().find('_');
    if (aux == nullptr || count == nullptr || types == nullptr || cut == std::string::npos)
      continue;
    std::string prefix = b.name().substr(0, cut + 1);
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const DWORD columns = BLOCK_ITEMS::value(*count, 0);
    const uint64_t elements = uint64_t{columns} * BLOCK_ITEMS::value(*count, 1);
    TAVEX_EBLOCK::init_static_data(static_cast<NPCF_FAMILY_TYPE>(family.family_type));
    for (uint64_t k = 0; k < elements; ++k) {
      const DWORD type = BLOCK_ITEMS::value(*types, static_cast<DWORD>(k));
      const std::string mapped = TAVEX_EBLOCK::get_npcf_mapped_name(prefix, type);
      if (mapped.empty()) continue;
      ARRAY_SEEN::AUX_FILE& entry = family.aux_files[element_file(
          prefix, family.family_type, device.get_device_type(), mapped)];
      entry.array = b.name();
      entry.columns = columns;
      // Value 1 sends the chain; any other leaves it out.
      if (BLOCK_ITEMS::value(*aux, static_cast<DWORD>(k)) == 1 && entry.sender < 0)
        entry.sender = static_cast<int64_t>(k);
    }
  }
}

// An element of an array with IOSSM_AUX_MASTER sends its CSR chains but the
// last, which is the auxiliary chain: it needs another chain to send, and
// an auxiliary chain that is sent holds at least a bit.
void check_aux_chain(const BLOCK_ITEMS& b, const FAMILY_SEEN& family, const std::string& file) {
  const auto it = family.aux_files.find(base_name(file));
  if (it == family.aux_files.end()) return;
  const ARRAY_SEEN::AUX_FILE& aux = it->second;
  const NPCF_PARAMETER& sizes = b.need_param("CSR_OFFSETS", 1);
  const std::string master = aux.array + " IOSSM_AUX_MASTER of " + family.array_file;
  if (sizes.get_size() < 2) {
    b.fail("CSR_OFFSETS", "has " + std::to_string(sizes.get_size()) + " values, 2 needed (" +
                              master + " takes the last chain apart as the auxiliary chain)");
  }
  const DWORD last = sizes.get_size() - 1;
  if (aux.sender >= 0 && BLOCK_ITEMS::value(sizes, last) == 0) {
    b.fail("CSR_OFFSETS", "value " + std::to_string(last) +
                              ", the auxiliary chain, is 0 bits, but " + master +
                              " sends it for the element at " +
                              place(static_cast<DWORD>(aux.sender), aux.columns));
  }
}

// Each lane of an ERAM group counts its templates in 8 bits: one for the
// lane and one for each column block of each of its sectors (one more on
// YV5). A sector's blocks alone must fit; once every sector's file is
// loaded, the lanes of a run with every sector's ERAM data (groups of
// eight in sector order, the lanes taking turns) must fit too.
void check_eram_lanes(const BLOCK_ITEMS* eram, FAMILY_SEEN& family, const std::vector<DWORD>& ks,
                      const std::string& file) {
  if (family.eram_columns.empty()) return;
  const uint64_t extra = family.array_device == NPCF_DEVICE_YV5 ? 2 : 1;
  const std::string why = " decompressor templates, more than the " +
                          std::to_string(kMaxTemplates) + " a lane's 8-bit field counts";
  DWORD columns = 0;
  if (eram != nullptr) {
    const BLOCK_ITEMS& b = *eram;
    const DWORD cols = b.need_value("ERAM_COL_COUNT", 0, 1, 0xFFFFFFFFu);
    const DWORD per = b.need_value("ERAM_COLS_PER_BLOCK", 0, 1, 0xFFFFFFFFu);
    columns = cols / per;
    if (columns + extra > kMaxTemplates) {
      b.fail("ERAM_COL_COUNT", std::to_string(cols) + " columns in blocks of " +
                                   std::to_string(per) + " (ERAM_COLS_PER_BLOCK) make " +
                                   std::to_string(columns) + " column blocks, so a lane of one " +
                                   "sector takes " + std::to_string(columns + extra) + why);
    }
  }
  for (const DWORD k : ks) {
    if (k >= family.eram_columns.size()) return;
    family.eram_columns[k] = columns;
    family.sector_files[k] = file;
  }
  for (const std::string& loaded : family.sector_files)
    if (loaded.empty()) return;
  std::vector<uint64_t> lanes;
  std::vector<std::string> who;
  uint64_t j = 0;
  for (DWORD k = 0; k < family.eram_columns.size(); ++k) {
    if (family.eram_columns[k] == 0) continue;
    const uint64_t lane = j / (4 * kLanes) * kLanes + j % kLanes;
    ++j;
    if (lane >= lanes.size()) {
      lanes.resize(lane + 1, extra);
      who.resize(lane + 1);
    }
    lanes[lane] += family.eram_columns[k];
    who[lane] += (who[lane].empty() ? "" : ", ") + place(k, family.array_columns) + " (" +
                 base_name(family.sector_files[k]) + ")";
    // The lane is its sectors' files' to fix: the file of the sector that
    // takes it past is named, whichever file loaded last.
    if (lanes[lane] > kMaxTemplates) {
      throw BAD_ITEM{"ERAM ERAM_COL_COUNT: " + std::string("the ERAM lane of the sectors at ") +
                         who[lane] + " takes " + std::to_string(lanes[lane]) + why,
                     family.sector_files[k]};
    }
  }
}

// The register scan sends its data in frames of 4096 bytes, the size its
// frame record gives (in bytes, though the record calls it words).
void check_regscan_frame(const NPCF_FAMILY_INFO& f) {
  if (f.get_block_list() == nullptr) return;
  for (const NPCF_BLOCK_INFO* bi : *f.get_block_list()) {
    if (bi == nullptr || bi->get_frame() == nullptr ||
        bi->get_frame()->frame_type != NPCF_FRAME_XR_REGSCAN)
      continue;
    const DWORD bytes = bi->get_frame()->core_words;
    if (bytes != 4096) {
      throw BAD_ITEM{name_of(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()) +
                     " core_words: " + std::to_string(bytes) +
                     ", not 4096 (the register scan's frames are of 4096 bytes)"};
    }
  }
}

// Every generator takes the configuration data width of its family.
void check_data_width(const NPCF_FAMILY_INFO& f) {
  if (f.get_data_width() == 0) throw BAD_ITEM{"data_width: 0, not a width of words"};
}

}  // namespace ddb_check_internal
