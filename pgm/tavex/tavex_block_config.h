// The device configuration of one data or array block: the parameters and
// arguments the device data assign to its type. Only borrowed.
#pragma once
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_util.h"

class TAVEX_API TAVEX_BLOCK_CONFIG {
 public:
  TAVEX_BLOCK_CONFIG() = default;
  TAVEX_BLOCK_CONFIG(const TAVEX_BLOCK_CONFIG&) = default;
  TAVEX_BLOCK_CONFIG& operator=(const TAVEX_BLOCK_CONFIG&) = default;
  ~TAVEX_BLOCK_CONFIG() = default;

  void add_param(NPCF_PARAMETER* param);
  void add_arg(NPCF_ARG* arg);
  DWORD number_of_params() const;
  DWORD number_of_args() const;

  // Lookups by type take the first entry of that type; null/0 when absent.
  NPCF_PARAMETER* get_param(NPCF_PARAMETER_TYPE type) const;
  NPCF_ARG* get_arg(NPCF_ARGUMENT_TYPE type) const;
  DWORD get_param_size(NPCF_PARAMETER_TYPE type) const;

  // Value lookups require the parameter and its data list to exist.
  DWORD get_param_value(NPCF_PARAMETER_TYPE type, DWORD offset) const;
  DWORD get_param_value(NPCF_PARAMETER_TYPE type, std::string name) const;
  // A new zero-filled array of the parameter's size with every datum at its
  // offset; the caller frees it with delete[].
  DWORD* get_param_values(NPCF_PARAMETER_TYPE type, DWORD& length) const;
  // The parameter's size after the checks get_param_values makes, without
  // copying anything: callers check it against what they need first.
  DWORD checked_param_size(NPCF_PARAMETER_TYPE type) const;
  // The values get_param_values gives, as a vector.
  std::vector<DWORD> param_value_list(NPCF_PARAMETER_TYPE type) const;
  // Writes the device-data object itself, so every borrower sees the change.
  void set_param_value(NPCF_PARAMETER_TYPE type, DWORD offset, DWORD value);
  void set_param_value(NPCF_PARAMETER_TYPE type, std::string name, DWORD value);

  // Named access of the data and array blocks (their slots 26-31): names are
  // turned into types through the device data; an unknown name or a bad index
  // is an internal error reported against `file`, the calling block's source.
  enum ARG_ACCESS_MESSAGE { DATA_BLOCK_MESSAGE, ARRAY_BLOCK_MESSAGE };
  DWORD named_param_size(const std::string& param, const char* file) const;
  DWORD named_param_value(const std::string& param, DWORD index, const char* file) const;
  DWORD named_param_value(const std::string& param, std::string datum, const char* file) const;
  DWORD named_arg_size(const std::string& arg, const char* file) const;
  DWORD named_arg_width(const std::string& arg, const char* file) const;
  DWORD named_arg_value(const std::string& arg, DWORD row, DWORD column, ARG_ACCESS_MESSAGE style,
                        const char* file) const;

 private:
  std::vector<NPCF_PARAMETER*> m_params;
  std::vector<NPCF_ARG*> m_args;
};
