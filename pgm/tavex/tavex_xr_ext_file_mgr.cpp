/*
 * Implements a frame manager that produces no frames. process clears the block's frames and hands
 * off to partial_process, which only checks that the block and its generator exist and then
 * reports success. init checks the block, its configuration and its generator. dump_expected_data
 * writes nothing.
 */
#include "tavex_xr_ext_file_mgr.h"

#include "tavex_dblock.h"

TAVEX_XR_EXT_FILE_MGR::~TAVEX_XR_EXT_FILE_MGR() = default;

bool TAVEX_XR_EXT_FILE_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  block->clear_frames();
  // The range 0..0 is ignored, so process succeeds and leaves the block empty.
  return partial_process(block, config, 0, 0);
}

bool TAVEX_XR_EXT_FILE_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                            DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  TAVEX_CHECK(block->gen() != nullptr, "gen != NULL");
  return true;
}

void TAVEX_XR_EXT_FILE_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_EXT_FILE_MGR::get_block() { return m_block; }

// Stays 0, because nothing in this class changes it.
DWORD TAVEX_XR_EXT_FILE_MGR::get_number_of_potential_frames() { return m_potential_frames; }

bool TAVEX_XR_EXT_FILE_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_CHECK(m_block->block_config() != nullptr, "config != NULL");
  TAVEX_CHECK(m_block->gen() != nullptr, "gen != NULL");
  return true;
}

void TAVEX_XR_EXT_FILE_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_EXT_FILE_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

void TAVEX_XR_EXT_FILE_MGR::dump_expected_data(const std::string& path) {}
