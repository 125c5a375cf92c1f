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

// Further tables that no code reads. The frame-kind labels start at index 0;
// the cell, routing-line, hard-processor setting and memory kinds have "" there.
#define TAVEX_NAME_COUNT(ident, value, name) +1
inline constexpr DWORD s_frame_kind_labels_size = 0 NPCF_VOCAB_FRAME_LABEL_LIST(TAVEX_NAME_COUNT);
inline constexpr DWORD s_cff_names_size = 0 NPCF_VOCAB_CFF_LIST(TAVEX_NAME_COUNT);
inline constexpr DWORD s_routing_line_names_size = 0 NPCF_VOCAB_ROUTING_LINE_LIST(TAVEX_NAME_COUNT);
inline constexpr DWORD s_hps_setting_names_size = 0 NPCF_VOCAB_HPS_SETTING_LIST(TAVEX_NAME_COUNT);
inline constexpr DWORD s_memory_names_size = 0 NPCF_VOCAB_MEMORY_LIST(TAVEX_NAME_COUNT);
#undef TAVEX_NAME_COUNT

extern const char* const s_block_type_names[s_block_type_names_size];
extern const char* const s_parameter_names[s_parameter_names_size];
extern const char* const s_argument_names[s_argument_names_size];
extern const char* const s_frame_type_names[s_frame_type_names_size];
extern const char* const s_instruction_names[s_instruction_names_size];
extern const char* const s_dyn_data_names[s_dyn_data_names_size];
extern const char* const s_ob_data_names[s_ob_data_names_size];
extern const char* const s_device_names[s_device_names_size];
extern const char* const s_family_names[s_family_names_size];
extern const char* const s_frame_kind_labels[s_frame_kind_labels_size];
extern const char* const s_cff_names[s_cff_names_size];
extern const char* const s_routing_line_names[s_routing_line_names_size];
extern const char* const s_hps_setting_names[s_hps_setting_names_size];
extern const char* const s_memory_names[s_memory_names_size];
