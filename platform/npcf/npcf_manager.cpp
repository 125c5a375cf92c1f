/*
 * Converts enumeration values to and from their names for each kind in NPCF_ENUM_KIND, and reads
 * argument rows, including spare-row ranges. Each kind's names come from a list macro expanded
 * into an array whose position is the value. Value-to-name lookups index these arrays through
 * kTables. Name-to-value lookups go through hash maps that are built on first use. Spare-row
 * helpers treat a row at least two words wide as an inclusive range.
 */
#include "npcf_manager.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "host_msg.h"

namespace {

// Each list row expands to just its name, so a name's position in the array equals its value.
#define NPCF_NAME_ROW(ident, value, name) name,
constexpr const char* kBlockNames[] = {NPCF_VOCAB_BLOCK_LIST(NPCF_NAME_ROW)};
constexpr const char* kParameterNames[] = {NPCF_VOCAB_PARAMETER_LIST(NPCF_NAME_ROW)};
constexpr const char* kArgumentNames[] = {NPCF_VOCAB_ARGUMENT_LIST(NPCF_NAME_ROW)};
constexpr const char* kFrameNames[] = {NPCF_VOCAB_FRAME_LIST(NPCF_NAME_ROW)};
constexpr const char* kInstructionNames[] = {NPCF_VOCAB_INSTRUCTION_LIST(NPCF_NAME_ROW)};
constexpr const char* kDynDataNames[] = {NPCF_VOCAB_DYN_DATA_LIST(NPCF_NAME_ROW)};
constexpr const char* kObDataNames[] = {NPCF_VOCAB_OB_DATA_LIST(NPCF_NAME_ROW)};
constexpr const char* kDeviceNames[] = {NPCF_VOCAB_DEVICE_LIST(NPCF_NAME_ROW)};
constexpr const char* kFamilyNames[] = {NPCF_VOCAB_FAMILY_LIST(NPCF_NAME_ROW)};
#undef NPCF_NAME_ROW

// A name array and its length, so that lookups can check bounds before indexing.
struct TABLE {
  const char* const* names;
  DWORD count;
};

template <size_t N>
constexpr TABLE table_of(const char* const (&names)[N]) {
  return TABLE{names, static_cast<DWORD>(N)};
}

// Indexed by NPCF_ENUM_KIND.
constexpr std::array<TABLE, NPCF_ENUM_KIND_COUNT> kTables = {
    table_of(kFamilyNames),    table_of(kDeviceNames),      table_of(kBlockNames),
    table_of(kDynDataNames),   table_of(kObDataNames),      table_of(kFrameNames),
    table_of(kParameterNames), table_of(kInstructionNames), table_of(kArgumentNames)};

// Ties each array's length to its enum's upper bound, so a name list and its enum that drift apart
// stop the build.
static_assert(table_of(kBlockNames).count == NPCF_BLOCK_MAX);
static_assert(table_of(kObDataNames).count == NPCF_OB_DATA_MAX);
static_assert(table_of(kDeviceNames).count == NPCF_DEVICE_UNKNOWN);
static_assert(table_of(kFamilyNames).count == NPCF_FAMILY_UNKNOWN);

using NAME_INDEX = std::unordered_map<std::string_view, DWORD>;

// Name -> value maps, built once; index 0 (the empty name) is left out.
const NAME_INDEX& name_index(NPCF_ENUM_KIND kind) {
  // Built once on the first call; the string_view keys point into the static name arrays, so they
  // stay valid.
  static const std::array<NAME_INDEX, NPCF_ENUM_KIND_COUNT> indexes = [] {
    std::array<NAME_INDEX, NPCF_ENUM_KIND_COUNT> result;
    for (size_t k = 0; k < kTables.size(); ++k) {
      // If two names in a kind are the same, emplace keeps the lower value.
      for (DWORD v = 1; v < kTables[k].count; ++v) result[k].emplace(kTables[k].names[v], v);
    }
    return result;
  }();
  return indexes[kind];
}

bool is_range_row(const NPCF_ARG* arg) { return arg != nullptr && arg->get_width() >= 2; }

// Rows of an inclusive range {first, last}; a reversed range is fatal.
uint64_t range_length(const DWORD* row) {
  if (row[1] < row[0]) {
    MSG_INTERNAL_ERROR::report("spare row range last >= first", "NPCF", __FILE__, __LINE__);
  }
  // Computed in 64 bits so that {0, 0xFFFFFFFF} gives 2^32 without wrapping; {3, 5} gives 3.
  return static_cast<uint64_t>(row[1]) - row[0] + 1;
}

}  // namespace

DWORD NPCF_MANAGER::get_type_count(NPCF_ENUM_KIND kind) {
  return kind < NPCF_ENUM_KIND_COUNT ? kTables[kind].count : 0;
}

const char* NPCF_MANAGER::get_type_name(NPCF_ENUM_KIND kind, DWORD value) {
  // Unlike check_type_enum_supported, this accepts value 0 and returns its entry.
  if (kind >= NPCF_ENUM_KIND_COUNT || value >= kTables[kind].count) return nullptr;
  return kTables[kind].names[value];
}

bool NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_KIND kind, const std::string& name,
                                             DWORD* value, bool* flag) {
  // The flag is cleared on every path and never set here.
  if (flag != nullptr) *flag = false;
  if (kind >= NPCF_ENUM_KIND_COUNT) return false;
  const NAME_INDEX& index = name_index(kind);
  auto it = index.find(name);
  if (it == index.end()) return false;
  if (value != nullptr) *value = it->second;
  return true;
}

bool NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_KIND kind, DWORD value, std::string* name,
                                             bool* flag) {
  if (flag != nullptr) *flag = false;
  // Value 0 is refused, to match the name index, which has no entry for it.
  if (kind >= NPCF_ENUM_KIND_COUNT || value == 0 || value >= kTables[kind].count) return false;
  if (name != nullptr) *name = kTables[kind].names[value];
  return true;
}

std::vector<const DWORD*> NPCF_MANAGER::get_uint_arg_list(const NPCF_ARG* arg, DWORD& width) {
  if (arg == nullptr) {
    width = 0;
    return {};
  }
  width = arg->get_width();
  return arg->u32_rows();
}

std::vector<const BYTE*> NPCF_MANAGER::get_byte_arg_list(const NPCF_ARG* arg, DWORD& width) {
  if (arg == nullptr) {
    width = 0;
    return {};
  }
  width = arg->get_width();
  return arg->u8_rows();
}

bool NPCF_MANAGER::is_spare_row_type(DWORD arg_type) {
  return arg_type == NPCF_ARGUMENT_CRAM_SPARE_ROWS || arg_type == NPCF_ARGUMENT_ERAM_SPARE_ROWS ||
         arg_type == NPCF_ARGUMENT_XR_DR0_ERAM_PHTOM || arg_type == NPCF_ARGUMENT_XR_DR1_ERAM_PHTOM;
}

DWORD NPCF_MANAGER::get_total_spare_rows(const NPCF_ARG* arg) {
  if (!is_range_row(arg)) return 0;
  uint64_t total = 0;
  for (const DWORD* row : arg->u32_rows()) total += range_length(row);
  // The sum is kept in 64 bits, so a total above the DWORD range can be caught before it is
  // narrowed.
  if (total > 0xFFFFFFFFu) {
    MSG_INTERNAL_ERROR::report("total spare rows <= 0xFFFFFFFF", "NPCF", __FILE__, __LINE__);
  }
  return static_cast<DWORD>(total);
}

DWORD NPCF_MANAGER::get_spare_row_location(const NPCF_ARG* arg, DWORD index) {
  // 0xFFFFFFFF is returned when the argument is not a range or the index is past the last row.
  if (!is_range_row(arg) || index >= arg->get_row_count()) return 0xFFFFFFFFu;
  const DWORD* row = arg->u32_rows()[index];
  // Divides the range start by its length: for {8, 11}, the length is 4 and the result is 2.
  return static_cast<DWORD>(row[0] / range_length(row));
}
