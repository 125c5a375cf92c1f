/*
 * Holds a data or array block's device-data parameters and arguments as two pointer lists, and
 * answers lookups on them. Every lookup scans the list and takes the first non-null entry of the
 * wanted type. Value reads and writes go through param_data and find_datum, which assert that the
 * parameter and its data list exist. The named accessors first turn a name into a type through
 * NPCF_MANAGER. A bad name or index goes to named_access_error as an internal error carrying the
 * caller's file.
 */
#include "tavex_block_config.h"

#include <memory>

void TAVEX_BLOCK_CONFIG::add_param(NPCF_PARAMETER* param) { m_params.push_back(param); }

void TAVEX_BLOCK_CONFIG::add_arg(NPCF_ARG* arg) { m_args.push_back(arg); }

DWORD TAVEX_BLOCK_CONFIG::number_of_params() const { return static_cast<DWORD>(m_params.size()); }

DWORD TAVEX_BLOCK_CONFIG::number_of_args() const { return static_cast<DWORD>(m_args.size()); }

// A linear scan that skips null entries, so a later parameter of the same type is never reached.
NPCF_PARAMETER* TAVEX_BLOCK_CONFIG::get_param(NPCF_PARAMETER_TYPE type) const {
  for (NPCF_PARAMETER* p : m_params) {
    if (p != nullptr && p->get_param_type() == type) return p;
  }
  return nullptr;
}

NPCF_ARG* TAVEX_BLOCK_CONFIG::get_arg(NPCF_ARGUMENT_TYPE type) const {
  for (NPCF_ARG* a : m_args) {
    if (a != nullptr && a->get_arg_type() == type) return a;
  }
  return nullptr;
}

// Gives 0 both for an absent parameter and for a parameter whose size is zero, so callers cannot
// tell these apart from the result.
DWORD TAVEX_BLOCK_CONFIG::get_param_size(NPCF_PARAMETER_TYPE type) const {
  NPCF_PARAMETER* p = get_param(type);
  return p != nullptr ? p->get_size() : 0;
}

namespace {

// The data list of the parameter of `type`; both must exist.
std::vector<NPCF_CONST_DATA*>& param_data(const TAVEX_BLOCK_CONFIG& config,
                                          NPCF_PARAMETER_TYPE type, const std::string* name) {
  NPCF_PARAMETER* p = config.get_param(type);
  TAVEX_ASSERT(p != nullptr);
  // A named lookup with an empty name fails here, before any datum is compared.
  if (name != nullptr) TAVEX_CHECK(!name->empty(), "!name.empty()");
  std::vector<NPCF_CONST_DATA*>* data = p->get_data_list();
  TAVEX_ASSERT(data != nullptr);
  return *data;
}

// The first datum at `offset` (or named `name` when given), or null.
NPCF_CONST_DATA* find_datum(const TAVEX_BLOCK_CONFIG& config, NPCF_PARAMETER_TYPE type,
                            DWORD offset, const std::string* name) {
  for (NPCF_CONST_DATA* d : param_data(config, type, name)) {
    if (d == nullptr) continue;
    // With a name, only names are compared and `offset` is ignored; without one, the first datum
    // at `offset` wins, so of two data at offset 3 the earlier one is returned.
    if (name != nullptr ? d->get_name() == *name : d->get_offset() == offset) return d;
  }
  return nullptr;
}

}  // namespace

// Gives 0 both for a missing datum and for a datum whose value is 0; a missing parameter fails the
// assertion in param_data instead.
DWORD TAVEX_BLOCK_CONFIG::get_param_value(NPCF_PARAMETER_TYPE type, DWORD offset) const {
  NPCF_CONST_DATA* d = find_datum(*this, type, offset, nullptr);
  return d != nullptr ? d->get_value() : 0;
}

DWORD TAVEX_BLOCK_CONFIG::get_param_value(NPCF_PARAMETER_TYPE type, std::string name) const {
  NPCF_CONST_DATA* d = find_datum(*this, type, 0, &name);
  return d != nullptr ? d->get_value() : 0;
}

// Every datum offset must be below the parameter size, so lay_param_values can index by offset
// unchecked; with size 4, a datum at offset 4 fails the check.
DWORD TAVEX_BLOCK_CONFIG::checked_param_size(NPCF_PARAMETER_TYPE type) const {
  const std::vector<NPCF_CONST_DATA*>& data = param_data(*this, type, nullptr);
  // param_data has already asserted that the parameter exists, so get_param cannot give null here.
  const DWORD length = get_param(type)->get_size();
  for (const NPCF_CONST_DATA* d : data) {
    if (d != nullptr) TAVEX_CHECK(d->get_offset() < length, "(*it)->get_offset() < length");
  }
  return length;
}

namespace {

// Every datum at its offset, later data over earlier ones; `values` holds the
// parameter's checked size.
void lay_param_values(const TAVEX_BLOCK_CONFIG& config, NPCF_PARAMETER_TYPE type, DWORD* values) {
  for (const NPCF_CONST_DATA* d : param_data(config, type, nullptr)) {
    if (d != nullptr) values[d->get_offset()] = d->get_value();
  }
}

}  // namespace

DWORD* TAVEX_BLOCK_CONFIG::get_param_values(NPCF_PARAMETER_TYPE type, DWORD& length) const {
  length = checked_param_size(type);
  // release hands the array to the caller; a size of 0 still yields an array the caller must free
  // with delete[].
  auto values = std::make_unique<DWORD[]>(length);  // zero-filled
  lay_param_values(*this, type, values.get());
  return values.release();
}

std::vector<DWORD> TAVEX_BLOCK_CONFIG::param_value_list(NPCF_PARAMETER_TYPE type) const {
  // Same checks and layout as get_param_values, but the vector owns its storage.
  std::vector<DWORD> values(checked_param_size(type), 0);
  lay_param_values(*this, type, values.data());
  return values;
}

void TAVEX_BLOCK_CONFIG::set_param_value(NPCF_PARAMETER_TYPE type, DWORD offset, DWORD value) {
  // A missing datum makes the write a silent no-op; a missing parameter fails the assertion.
  if (NPCF_CONST_DATA* d = find_datum(*this, type, offset, nullptr)) d->set_value(value);
}

void TAVEX_BLOCK_CONFIG::set_param_value(NPCF_PARAMETER_TYPE type, std::string name, DWORD value) {
  if (NPCF_CONST_DATA* d = find_datum(*this, type, 0, &name)) d->set_value(value);
}

namespace {

// Declared noreturn, so callers write nothing after it; the line passed is this file's __LINE__,
// while `file` is the caller's source.
[[noreturn]] void named_access_error(const std::string& text, const char* file, int line) {
  MSG_INTERNAL_ERROR::report(text, TAVEX_MODULE, file, line);
}

NPCF_PARAMETER_TYPE param_type_of(const std::string& param, const char* file) {
  DWORD type = 0;
  // On success the lookup stores the type code in `type`; on failure the error call does not
  // return.
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, param, &type))
    named_access_error("Unrecognized parameter name", file, __LINE__);
  return static_cast<NPCF_PARAMETER_TYPE>(type);
}

NPCF_ARGUMENT_TYPE arg_type_of(const std::string& arg, const char* file) {
  DWORD type = 0;
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_ARGUMENT, arg, &type))
    named_access_error("Unrecognized argument name", file, __LINE__);
  return static_cast<NPCF_ARGUMENT_TYPE>(type);
}

}  // namespace

DWORD TAVEX_BLOCK_CONFIG::named_param_size(const std::string& param, const char* file) const {
  return get_param_size(param_type_of(param, file));
}

DWORD TAVEX_BLOCK_CONFIG::named_param_value(const std::string& param, DWORD index,
                                            const char* file) const {
  NPCF_PARAMETER_TYPE type = param_type_of(param, file);
  DWORD size = get_param_size(type);
  // `index` is a datum offset checked against the parameter size: with size 4, index 4 is
  // reported, and an absent parameter (size 0) rejects every index.
  if (index >= size) {
    named_access_error(safe_sprintf("Parameter %s (%d) index (%d) out of range (%d)", param,
                                    static_cast<DWORD>(type), index, size),
                       file, __LINE__);
  }
  // An index within range but with no datum at that offset yields 0.
  return get_param_value(type, index);
}

DWORD TAVEX_BLOCK_CONFIG::named_param_value(const std::string& param, std::string datum,
                                            const char* file) const {
  NPCF_PARAMETER_TYPE type = param_type_of(param, file);
  // Only a request without a datum name stops here; a named request goes on
  // to the lookup, which needs the parameter to exist.
  if (get_param_size(type) == 0 && datum.empty()) {
    named_access_error(
        safe_sprintf("Paramter %s size is 0 but user expected non-empty return value with name "
                     "(%s)",
                     param, datum),
        file, __LINE__);
  }
  // A non-empty name still needs the parameter to exist, because param_data asserts on it. An
  // empty name with a non-zero size fails the non-empty-name check in param_data.
  return get_param_value(type, std::move(datum));
}

DWORD TAVEX_BLOCK_CONFIG::named_arg_size(const std::string& arg, const char* file) const {
  DWORD width = 0;
  std::vector<const DWORD*> rows =
      NPCF_MANAGER::get_uint_arg_list(get_arg(arg_type_of(arg, file)), width);
  // The product is taken in 64 bits so that an overflow is reported rather than wrapped: 70000
  // rows of width 70000 give about 4.9e9, which is over the limit.
  uint64_t size = static_cast<uint64_t>(rows.size()) * width;
  if (size > 0xFFFFFFFFu) named_access_error("arg_size <= 0xFFFFFFFF", file, __LINE__);
  return static_cast<DWORD>(size);
}

DWORD TAVEX_BLOCK_CONFIG::named_arg_width(const std::string& arg, const char* file) const {
  NPCF_ARG* a = get_arg(arg_type_of(arg, file));
  // An absent argument gives width 0 without an error; only a present argument with width 0 is
  // reported.
  if (a == nullptr) return 0;
  DWORD arg_width = 0;
  NPCF_MANAGER::get_uint_arg_list(a, arg_width);
  if (!(arg_width > 0)) named_access_error("arg_width > 0", file, __LINE__);
  return arg_width;
}

DWORD TAVEX_BLOCK_CONFIG::named_arg_value(const std::string& arg, DWORD row, DWORD column,
                                          ARG_ACCESS_MESSAGE style, const char* file) const {
  DWORD arg_width = 0;
  std::vector<const DWORD*> uint_arg_list =
      NPCF_MANAGER::get_uint_arg_list(get_arg(arg_type_of(arg, file)), arg_width);
  // The row is checked against the number of rows and the column against the width. Since the
  // error call does not return, the detailed message is only built for DATA_BLOCK_MESSAGE.
  if (row >= uint_arg_list.size() || column >= arg_width) {
    if (style == ARRAY_BLOCK_MESSAGE)
      named_access_error("index < uint_arg_list.size() && offset < arg_width", file, __LINE__);
    named_access_error(
        safe_sprintf("Invalid PCF argument access (%s): Index %d (max size %d), Offset %d (max "
                     "size %d)",
                     arg, row, static_cast<DWORD>(uint_arg_list.size()), column, arg_width),
        file, __LINE__);
  }
  return uint_arg_list[row][column];
}
