/*
 * Defines the name tables declared in tavex_names.h. Each is filled by expanding one vocabulary
 * list macro with a row macro that keeps only the name column, so a table's entries follow its
 * list's order.
 */
#include "tavex_names.h"

// Each list row is (ident, value, name), and only the name and a comma are emitted. A list with
// fewer rows than the table leaves the remaining entries null; one with more fails to compile.
#define TAVEX_NAME_ROW(ident, value, name) name,

const char* const s_block_type_names[s_block_type_names_size] = {
    NPCF_VOCAB_BLOCK_LIST(TAVEX_NAME_ROW)};
const char* const s_parameter_names[s_parameter_names_size] = {
    NPCF_VOCAB_PARAMETER_LIST(TAVEX_NAME_ROW)};
const char* const s_argument_names[s_argument_names_size] = {
    NPCF_VOCAB_ARGUMENT_LIST(TAVEX_NAME_ROW)};
const char* const s_frame_type_names[s_frame_type_names_size] = {
    NPCF_VOCAB_FRAME_LIST(TAVEX_NAME_ROW)};
const char* const s_instruction_names[s_instruction_names_size] = {
    NPCF_VOCAB_INSTRUCTION_LIST(TAVEX_NAME_ROW)};
const char* const s_dyn_data_names[s_dyn_data_names_size] = {
    NPCF_VOCAB_DYN_DATA_LIST(TAVEX_NAME_ROW)};
const char* const s_ob_data_names[s_ob_data_names_size] = {NPCF_VOCAB_OB_DATA_LIST(TAVEX_NAME_ROW)};
const char* const s_device_names[s_device_names_size] = {NPCF_VOCAB_DEVICE_LIST(TAVEX_NAME_ROW)};
const char* const s_family_names[s_family_names_size] = {NPCF_VOCAB_FAMILY_LIST(TAVEX_NAME_ROW)};

const char* const s_frame_kind_labels[s_frame_kind_labels_size] = {
    NPCF_VOCAB_FRAME_LABEL_LIST(TAVEX_NAME_ROW)};
const char* const s_cff_names[s_cff_names_size] = {NPCF_VOCAB_CFF_LIST(TAVEX_NAME_ROW)};
const char* const s_routing_line_names[s_routing_line_names_size] = {
    NPCF_VOCAB_ROUTING_LINE_LIST(TAVEX_NAME_ROW)};
const char* const s_hps_setting_names[s_hps_setting_names_size] = {
    NPCF_VOCAB_HPS_SETTING_LIST(TAVEX_NAME_ROW)};
const char* const s_memory_names[s_memory_names_size] = {NPCF_VOCAB_MEMORY_LIST(TAVEX_NAME_ROW)};

#undef TAVEX_NAME_ROW
