/*
 * Gives TAVEX_BLOCK a do-nothing body for each interface slot except dump, so every kind inherits
 * harmless defaults and overrides only what it uses. Queries answer 0, null, false, NPCF_FRAME_MAX
 * or TAVEX_NO_ERROR, and setters drop their arguments. The exceptions are set_user_value and
 * set_random_filler, which store theirs. config_width_or_default is the only member that reaches
 * the owning generator, and it does so through m_gen.
 */
#include "tavex_block.h"

#include "tavex_base.h"

// A pure interface still needs a destructor body, because every derived destructor calls it.
TAVEX_IBLOCK::~TAVEX_IBLOCK() = default;

// Each kind frees what it owns; the base releases only its own image holder.
TAVEX_BLOCK::~TAVEX_BLOCK() = default;

DWORD TAVEX_BLOCK::write_dyn_value(const std::string&, const BYTE*, DWORD, DWORD, BYTE*) {
  return 0;
}

DWORD TAVEX_BLOCK::read_dyn_value(const std::string&, BYTE*, DWORD, DWORD) { return 0; }

DWORD TAVEX_BLOCK::get_dyn_value_size(const std::string&) { return 0; }

// Reports TAVEX_NO_ERROR although nothing is written, so on a kind that keeps this body, success
// does not show that the option exists.
TAVEX_ERROR_CODE TAVEX_BLOCK::write_option_bits(const std::string&, const std::string&, BYTE*,
                                                DWORD, BYTE*) {
  return TAVEX_NO_ERROR;
}

DWORD TAVEX_BLOCK::read_option_bits(const std::string&, const std::string&, BYTE*, DWORD) {
  return 0;
}

DWORD TAVEX_BLOCK::get_option_size(const std::string&, const std::string&) { return 0; }

void TAVEX_BLOCK::set_option_shadow_mask(const std::string&, const BYTE*, DWORD) {}

// Leaves index, second and size as they were, so a caller must set them before calling.
void TAVEX_BLOCK::get_option_info(const std::string&, const std::string&, DWORD&, DWORD&, DWORD&) {}

void TAVEX_BLOCK::set_data(TAVEX_BLOCK_DATA_TYPE, BYTE*, DWORD, BYTE*) {}

void TAVEX_BLOCK::set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE*) {}

void TAVEX_BLOCK::set_data_from_file(TAVEX_BLOCK_DATA_TYPE, const std::string&) {}

void TAVEX_BLOCK::set_custom_frame_sizes(DWORD*, DWORD) {}

void TAVEX_BLOCK::set_custom_interframe_delay(DWORD) {}

DWORD TAVEX_BLOCK::get_number_of_frames() { return 0; }

DWORD TAVEX_BLOCK::get_number_of_potential_frames() { return 0; }

DWORD TAVEX_BLOCK::get_frame_size(DWORD) { return 0; }

DWORD TAVEX_BLOCK::get_frame_data(DWORD, BYTE*) { return 0; }

// Callers must check for null before reading through the returned pointer.
BYTE* TAVEX_BLOCK::get_frame_data_ptr(DWORD) { return nullptr; }

bool TAVEX_BLOCK::get_frame_single_byte(DWORD, DWORD, BYTE&) { return false; }

bool TAVEX_BLOCK::update_frame_data(DWORD, DWORD, BYTE) { return false; }

void TAVEX_BLOCK::set_user_value(DWORD value) { m_user_value = value; }

DWORD TAVEX_BLOCK::get_block_size() { return 0; }

void TAVEX_BLOCK::read_block_data(BYTE*) {}

NPCF_FRAME_TYPE TAVEX_BLOCK::frame_type() { return NPCF_FRAME_MAX; }

// Answers 0 without reading m_block_type; a kind that sets that field has to override this to
// report it.
unsigned int TAVEX_BLOCK::block_type() { return 0; }

DWORD TAVEX_BLOCK::get_param_value(const std::string&, std::string) { return 0; }

DWORD TAVEX_BLOCK::get_param_value(const std::string&, DWORD) { return 0; }

DWORD TAVEX_BLOCK::get_param_size(const std::string&) { return 0; }

DWORD TAVEX_BLOCK::get_arg_value(const std::string&, DWORD, DWORD) { return 0; }

DWORD TAVEX_BLOCK::get_arg_size(const std::string&) { return 0; }

DWORD TAVEX_BLOCK::get_arg_width(const std::string&) { return 0; }

void TAVEX_BLOCK::clean_up() {}

void TAVEX_BLOCK::crc_update() {}

void TAVEX_BLOCK::set_random_filler(WORD filler) { m_random_filler = filler; }

bool TAVEX_BLOCK::process(bool) { return false; }

DWORD TAVEX_BLOCK::get_user_data_lfsr(DWORD, DWORD, uint64_t, DWORD) { return 0; }

void TAVEX_BLOCK::reset_process() {}

void TAVEX_BLOCK::register_2d_engine() {}

void TAVEX_BLOCK::do_post_processing() {}

void TAVEX_BLOCK::update_links() {}

// Example: a block made by a test with no generator gets 32, and one whose generator had
// test_set_config_width(16) gets 16. One whose generator was never configured gets that
// generator's 0, not 32.
DWORD TAVEX_BLOCK::config_width_or_default() const {
  return m_gen != nullptr ? m_gen->config_width() : 32;
}
