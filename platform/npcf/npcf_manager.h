// Name/value look-ups over the vocabulary, argument rows and spare rows.
#pragma once
#include <string>
#include <vector>

#include "host_types.h"
#include "npcf_enums.h"
#include "npcf_records.h"

class NPCF_MANAGER {
 public:
  // Name to value, exact and case-sensitive. The empty name (value 0) and
  // unknown names are not supported: false, `value` unchanged. `flag` is set false.
  static bool check_type_name_supported(NPCF_ENUM_KIND kind, const std::string& name, DWORD* value,
                                        bool* flag = nullptr);
  // Value to name. Value 0 and values at or beyond the kind's count are not
  // supported: false, `name` unchanged. `flag` is set false.
  static bool check_type_enum_supported(NPCF_ENUM_KIND kind, DWORD value, std::string* name,
                                        bool* flag = nullptr);
  // The kind's value count (its table size); 0 for an unknown kind.
  static DWORD get_type_count(NPCF_ENUM_KIND kind);
  // The name of `value` ("" at 0), or null at or beyond the count.
  static const char* get_type_name(NPCF_ENUM_KIND kind, DWORD value);

  // One pointer per row to `width` values, the same pointers on every call and
  // for the life of the argument. A null argument gives no rows and width 0.
  static std::vector<const DWORD*> get_uint_arg_list(const NPCF_ARG* arg, DWORD& width);
  static std::vector<const BYTE*> get_byte_arg_list(const NPCF_ARG* arg, DWORD& width);

  // Spare-row arguments hold inclusive ranges {first, last}, one per row.
  // Total: the sum of the range lengths (0 for a null argument).
  static DWORD get_total_spare_rows(const NPCF_ARG* arg);
  // Range `index` counted in its own length: first / (last - first + 1);
  // 0xFFFFFFFF when there is no such range.
  static DWORD get_spare_row_location(const NPCF_ARG* arg, DWORD index);
  // True for the argument types whose rows are spare-row ranges.
  static bool is_spare_row_type(DWORD arg_type);
};
