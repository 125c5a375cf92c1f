// Static name tables of the device-data vocabulary, indexed by enum value.
// Entry 0 is ""; an index at or above a table's size has no name. The
// tables come from the same list as the device-data library's look-ups.
#pragma once
#include "host_types.h"
#include "npcf_enums.h"

inline constexpr DWORD s_block_type_names_size = NPCF_BLOCK_MAX;
inline constexpr DWORD s_parameter_names_size = NPCF_PARAMETER_MAX;
inline constexpr DWORD s_argument_names_size = NPCF_ARGUMENT_MAX;
inline constexpr DWORD s_frame_type_names_size = NPCF_FRAME_MAX;
inline constexpr DWORD s_instruction_names_size = NPCF_INSTRUCTION_MAX;
inline constexpr DWORD s_dyn_data_names_size = NPCF_DYN_DATA_MAX;
inline constexpr DWORD s_ob_data_names_size = NPCF_OB_DATA_MAX;
inline constexpr DWORD s_device_names_size = NPCF_DEVICE_UNKNOWN;
inline constexpr DWORD s_family_names_size = NPCF_FAMILY_UNKNOWN;

extern const char* const s_block_type_names[s_block_type_names_size];
extern const char* const s_parameter_names[s_parameter_names_size];
extern const char* const s_argument_names[s_argument_names_size];
extern const char* const s_frame_type_names[s_frame_type_names_size];
extern const char* const s_instruction_names[s_instruction_names_size];
extern const char* const s_dyn_data_names[s_dyn_data_names_size];
extern const char* const s_ob_data_names[s_ob_data_names_size];
extern const char* const s_device_names[s_device_names_size];
extern const char* const s_family_names[s_family_names_size];
