#include "tavex_base.h"

#include <algorithm>

#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"

namespace {

[[noreturn]] void not_available(const char* what) {
  TAVEX_FATAL(std::string(what) + " is not available yet");
}

}  // namespace

TAVEX_IGEN::~TAVEX_IGEN() = default;

TAVEX_GEN::TAVEX_GEN() = default;

TAVEX_GEN::~TAVEX_GEN() {
  delete m_family_pcf_info;
  m_family_pcf_info = nullptr;
  delete m_device_pcf_info;
  m_device_pcf_info = nullptr;
  while (!m_Blocks.empty()) {
    TAVEX_IBLOCK* block = m_Blocks.back();
    m_Blocks.back() = nullptr;
    m_Blocks.pop_back();
    delete block;
  }
  m_2d_libs.reset();
  m_s4_setup_data.reset();
  delete m_top_eng;
  m_top_eng = nullptr;
  // Engines still registered are not deleted here: the host calls
  // clear_2d_data first.
}

void TAVEX_GEN::set_family_pcf(const std::string& path) {
  if (&path != &m_family_pcf) m_family_pcf = path;
}

void TAVEX_GEN::set_device_pcf(const std::string& path) {
  if (&path != &m_device_pcf) m_device_pcf = path;
}

TAVEX_IMBLOCK* TAVEX_GEN::get_meta_block(std::string, DWORD, DWORD) {
  not_available("get_meta_block");
}

TAVEX_IBLOCK* TAVEX_GEN::get_block(unsigned int type, bool clone) {
  auto it = m_TypeToBlockMap.find(type);
  if (it == m_TypeToBlockMap.end()) return nullptr;
  TAVEX_IBLOCK* result = it->second;
  TAVEX_ASSERT(result != nullptr);
  if (!clone) return result;

  auto* sblock = dynamic_cast<TAVEX_SBLOCK*>(result);
  TAVEX_ASSERT(sblock != nullptr);
  auto new_sblock = std::make_unique<TAVEX_SBLOCK>(
      sblock->block_type(), sblock->get_crc(), sblock->get_length(), sblock->get_init_one(), this);
  TAVEX_ASSERT(new_sblock != nullptr);
  new_sblock->set_const_values(sblock->get_const_values());
  new_sblock->set_dyn_values(sblock->get_dyn_values());
  new_sblock->process(false);
  return new_sblock.release();
}

TAVEX_IBLOCK* TAVEX_GEN::get_block(const std::string& name, bool clone) {
  DWORD type = 0;
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, name, &type)) return nullptr;
  return get_block(static_cast<unsigned int>(type), clone);
}

TAVEX_IBLOCK* TAVEX_GEN::get_block_by_index(DWORD index) {
  if (index >= m_Blocks.size()) return nullptr;
  return m_Blocks[index];
}

TAVEX_ERROR_CODE TAVEX_GEN::process_pcfs(bool, bool, bool, void*, unsigned int) {
  not_available("process_pcfs");
}

bool TAVEX_GEN::do_all_blocks() { not_available("do_all_blocks"); }

void TAVEX_GEN::reset_all_blocks() { not_available("reset_all_blocks"); }

void TAVEX_GEN::register_all_blocks_2d_engine() { not_available("register_all_blocks_2d_engine"); }

bool TAVEX_GEN::do_block(const std::string&) { not_available("do_block"); }

bool TAVEX_GEN::do_partial_block(const std::string&, DWORD, DWORD) {
  not_available("do_partial_block");
}

void TAVEX_GEN::adjust_num_frames(const std::string&, DWORD) { not_available("adjust_num_frames"); }

void TAVEX_GEN::skip_block_processing(const std::string&) {
  not_available("skip_block_processing");
}

void TAVEX_GEN::overwrite_block_param_type(const std::string&, DWORD, DWORD, DWORD) {
  not_available("overwrite_block_param_type");
}

int TAVEX_GEN::block_index(const std::string& name) {
  TAVEX_IBLOCK* block = get_block(name, false);
  if (block == nullptr) return -1;
  auto it = std::find(m_Blocks.begin(), m_Blocks.end(), block);
  TAVEX_ASSERT(it != m_Blocks.end());
  return static_cast<int>(it - m_Blocks.begin());
}

int TAVEX_GEN::max_block_index() { return static_cast<int>(m_Blocks.size()); }

DWORD TAVEX_GEN::bt_size() {
  DWORD total = 0;  // accumulated in 32 bits
  for (TAVEX_IBLOCK* block_val : m_Blocks) {
    TAVEX_ASSERT(block_val != nullptr);
    total += block_val->get_block_size();
  }
  return total;
}

TAVEX_IMBLOCK_GROUP* TAVEX_GEN::create_group() { not_available("create_group"); }

TAVEX_ITOP_BITSTREAM* TAVEX_GEN::create_top_bitstream() { not_available("create_top_bitstream"); }

void TAVEX_GEN::write_to_file(const std::string&, TAVEX_OUTPUT_FORMAT) {
  not_available("write_to_file");
}

TAVEX_MGR_PARAM* TAVEX_GEN::get_mgr_param() { return &m_mgr_param; }

TAVEX_MGR_TALKBACK* TAVEX_GEN::get_mgr_talkback() { return &m_mgr_talkback; }

void TAVEX_GEN::set_util_debug_level(DWORD) { not_available("set_util_debug_level"); }

void TAVEX_GEN::dump_expected_data(const std::string&) { not_available("dump_expected_data"); }

DWORD TAVEX_GEN::get_2d_libs_size() { not_available("get_2d_libs_size"); }

void TAVEX_GEN::copy_2d_libs(BYTE*, DWORD) { not_available("copy_2d_libs"); }

DWORD TAVEX_GEN::get_2d_ip_libs_count() { not_available("get_2d_ip_libs_count"); }

DWORD TAVEX_GEN::get_ip_offset(DWORD) { not_available("get_ip_offset"); }

void TAVEX_GEN::clear_2d_data() {
  m_2d_libs_size = 0;
  std::fill(std::begin(m_ip_lib_offsets), std::end(m_ip_lib_offsets), 0);
  m_eram_lib_offset = 0;
  m_2d_libs.reset();
  while (!m_2d_engines.empty()) {
    TAVEX_XR_2D_ENGINE* engine = m_2d_engines.back();
    m_2d_engines.pop_back();
    engine->detach_from_block();
    delete engine;
  }
  delete m_top_eng;
  m_top_eng = nullptr;
}

DWORD TAVEX_GEN::get_2d_pred_settings(DWORD) { not_available("get_2d_pred_settings"); }

DWORD TAVEX_GEN::get_s4_setup_size() { not_available("get_s4_setup_size"); }

void TAVEX_GEN::copy_s4_setup(BYTE*, DWORD) { not_available("copy_s4_setup"); }

DWORD TAVEX_GEN::get_decomp_setup_size(bool) { not_available("get_decomp_setup_size"); }

DWORD TAVEX_GEN::copy_decomp_setup(BYTE*, DWORD, DWORD, TAVEX_IMBLOCK_GROUP*, unsigned int, bool) {
  not_available("copy_decomp_setup");
}

DWORD TAVEX_GEN::get_corvane_codebook_size(unsigned int) {
  not_available("get_corvane_codebook_size");
}

DWORD TAVEX_GEN::copy_corvane_codebook(BYTE*, DWORD, unsigned int, bool) {
  not_available("copy_corvane_codebook");
}

void TAVEX_GEN::get_corvane_codebook_types(std::vector<unsigned int>&) {
  not_available("get_corvane_codebook_types");
}

void TAVEX_GEN::register_2d_engine(TAVEX_XR_2D_ENGINE* engine) {
  if (std::find(m_2d_engines.begin(), m_2d_engines.end(), engine) != m_2d_engines.end()) return;
  m_2d_engines.push_back(engine);
}

void TAVEX_GEN::test_add_block(TAVEX_IBLOCK* block, unsigned int type) {
  m_Blocks.push_back(block);
  m_TypeToBlockMap.emplace(type, block);
  m_BlockToNameMap[block] = type;
}
