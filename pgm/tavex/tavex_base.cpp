/*
 * Implements the generator. A factory, created on first use, makes generators, and process_pcfs
 * turns a family file and a device file into blocks that later calls process, link, compress and
 * write out. Intake runs in a fixed order: blocks from the family block list, then device
 * parameters and arguments added to those blocks' configurations, then device option bits copied
 * into the family's option-bit record, then sector sub-generators for array blocks, then frame
 * managers. Each sector generator repeats this intake on files named from the family type, block
 * name and array type; check_sector_files bounds the nesting. m_Blocks owns the blocks in family
 * order, and two maps index them by type.
 */
#include "tavex_base.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "tavex_block_group.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_frame.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"
#include "tavex_xr_top_bitstream.h"

namespace {

using STL_STRING = std::string;

// Sector coordinates take 12 bits and the type 8 bits of an override entry.
constexpr DWORD kOverrideCoordLimit = 4096;
constexpr DWORD kOverrideTypeLimit = 256;

// Packs x into bits 0-11 and y into bits 12-23; the override entry puts the type in bits 24-31.
// Example: x=3, y=2 gives 0x2003, and with type 5 the entry is 0x05002003.
DWORD pack_sector(DWORD x, DWORD y) { return x | (y << 12); }

// Every block a generator holds derives from the block base.
TAVEX_BLOCK* as_block(TAVEX_IBLOCK* block_val) {
  TAVEX_ASSERT(block_val != nullptr);
  auto* block = dynamic_cast<TAVEX_BLOCK*>(block_val);
  TAVEX_ASSERT(block != nullptr);
  return block;
}

// The configuration of a data or array block; null for the other kinds.
TAVEX_BLOCK_CONFIG* block_config_of(TAVEX_IBLOCK* block) {
  // Data blocks are tried first. For an array block a missing configuration is asserted against
  // rather than returned as null.
  if (auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block)) return dblock->block_config();
  if (auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(block)) {
    TAVEX_BLOCK_CONFIG* econfig = eblock->block_config();
    TAVEX_ASSERT(econfig != nullptr);
    return econfig;
  }
  return nullptr;
}

// Created by tavex_get_factory on first call, and cleared by the factory's destructor so that a
// later call creates a new one.
TAVEX_IGEN_FACTORY* s_gen_factory = nullptr;

// Sector sub-generators may hold array blocks of their own; deeper nesting
// than this is taken for device data that names itself.
constexpr int kMaxSectorNesting = 4;

// The generator whose array block holds the sector of `gen`; null for a
// generator of the host.
TAVEX_GEN* enclosing_generator(const TAVEX_GEN* gen) {
  const TAVEX_MBLOCK* mblock = gen->mblock();
  // A generator of the host has no meta-block, so the walk in check_sector_files stops there.
  if (mblock == nullptr) return nullptr;
  // The meta-block keeps its array block as void*; every block kind derives
  // from TAVEX_BLOCK alone.
  auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(static_cast<TAVEX_BLOCK*>(mblock->m_parent));
  return eblock != nullptr ? eblock->gen() : nullptr;
}

// A sector whose files are those of `gen` or of a generator enclosing it
// would load itself again without end.
void check_sector_files(const TAVEX_GEN* gen, const std::string& family_file,
                        const std::string& device_file) {
  int level = 0;  // ends as the nesting level of the sector below `gen`
  // The chain starts at gen itself, so a sector naming the same two files as its direct parent is
  // caught too. Both files must match; one shared file alone is allowed.
  for (const TAVEX_GEN* g = gen; g != nullptr; g = enclosing_generator(g), ++level) {
    if (g->get_family_pcf() == family_file && g->get_device_pcf() == device_file) {
      TAVEX_FATAL(safe_sprintf("Sector files %s and %s are those of an enclosing generator",
                               family_file, device_file));
    }
  }
  // level counts the generators walked. A host generator gives 1, and a sector under it gives 2.
  // More than kMaxSectorNesting generators in the chain is rejected.
  if (level > kMaxSectorNesting) {
    TAVEX_FATAL(safe_sprintf("Sector files %s and %s nest sectors deeper than %d levels",
                             family_file, device_file, kMaxSectorNesting));
  }
}

// Width of a field of the configuration-network header block of `gen`; 0
// when it has no such block or field.
DWORD cnoc_field_width(TAVEX_GEN* gen, const char* field) {
  // The header is looked up by name and must be a static block; any other kind gives null and so
  // width 0.
  auto* header = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block("CNOC_HEADER", false));
  return header != nullptr ? header->get_option_size(field, "CNOC_HEADER") : 0;
}

// A coordinate cut to its header field would give two sectors one address.
void check_sector_coordinates(TAVEX_GEN* gen, const std::string& array, DWORD x, DWORD y,
                              DWORD cnoc_x, DWORD cnoc_y) {
  const std::pair<const char*, DWORD> fields[] = {{"CNOC_HDR_X", cnoc_x}, {"CNOC_HDR_Y", cnoc_y}};
  for (const auto& [field, value] : fields) {
    const DWORD width = cnoc_field_width(gen, field);
    // Width 0 means no field to check. A width of 32 or more would make the shift undefined for a
    // DWORD and every value fits anyway. Example with width 6: 63 >> 6 is 0 and passes, while 64
    // >> 6 is 1 and is fatal.
    if (width == 0 || width >= 32 || (value >> width) == 0) continue;
    TAVEX_FATAL(safe_sprintf("Sector %s (%d, %d): CNOC coordinate %d does not fit the %d bits of %s",
                             array, x, y, value, width, field));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Factory
// ---------------------------------------------------------------------------

TAVEX_IGEN_FACTORY::~TAVEX_IGEN_FACTORY() = default;

TAVEX_GEN_FACTORY::~TAVEX_GEN_FACTORY() {
  // Only the instance that tavex_get_factory handed out clears the pointer.
  if (s_gen_factory == this) s_gen_factory = nullptr;
}

TAVEX_IGEN* TAVEX_GEN_FACTORY::create_generator() { return new TAVEX_GEN(); }

TAVEX_IGEN_FACTORY* tavex_get_factory() {
  if (s_gen_factory == nullptr) s_gen_factory = new TAVEX_GEN_FACTORY();
  return s_gen_factory;
}

// ---------------------------------------------------------------------------
// Construction and accessors
// ---------------------------------------------------------------------------

TAVEX_IGEN::~TAVEX_IGEN() = default;

TAVEX_GEN::TAVEX_GEN() = default;

TAVEX_GEN::~TAVEX_GEN() {
  delete m_family_pcf_info;
  m_family_pcf_info = nullptr;
  delete m_device_pcf_info;
  m_device_pcf_info = nullptr;
  // Blocks are deleted from the back, in reverse of their intake order. This includes blocks added
  // through test_add_block, which the generator owns from then on.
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

NPCF_FAMILY_TYPE TAVEX_GEN::get_family_pcf_type() const {
  // Valid only after process_pcfs has loaded the family file.
  TAVEX_ASSERT(m_family_pcf_info != nullptr);
  const NPCF_FAMILY_INFO* family_info = m_family_pcf_info->get_family_info();
  TAVEX_ASSERT(family_info != nullptr);
  return family_info->get_family_type();
}

TAVEX_IMBLOCK* TAVEX_GEN::get_meta_block(std::string name, DWORD x, DWORD y) {
  // The name must resolve to an array block; the sector is then looked up by its grid position.
  auto* meta_block = dynamic_cast<TAVEX_EBLOCK*>(get_block(name, false));
  TAVEX_ASSERT(meta_block != nullptr);
  return meta_block->get_sector(x, y);
}

TAVEX_IBLOCK* TAVEX_GEN::get_block(unsigned int type, bool clone) {
  auto it = m_TypeToBlockMap.find(type);
  // An unknown type gives null whether or not a clone was asked for.
  if (it == m_TypeToBlockMap.end()) return nullptr;
  TAVEX_IBLOCK* result = it->second;
  TAVEX_ASSERT(result != nullptr);
  // Without clone the generator's own block is returned and stays owned by the generator.
  if (!clone) return result;

  auto* sblock = dynamic_cast<TAVEX_SBLOCK*>(result);
  // Only static blocks can be cloned. The clone copies type, CRC flag, length, fill flag, constant
  // values and dynamic values, and is processed once. The caller owns it.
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
  // Names the block manager does not know give null rather than a fatal error.
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, name, &type)) return nullptr;
  return get_block(static_cast<unsigned int>(type), clone);
}

TAVEX_IBLOCK* TAVEX_GEN::get_block_by_index(DWORD index) {
  // An out-of-range index gives null.
  if (index >= m_Blocks.size()) return nullptr;
  return m_Blocks[index];
}

// ---------------------------------------------------------------------------
// Programming-data intake
// ---------------------------------------------------------------------------

TAVEX_ERROR_CODE TAVEX_GEN::process_pcfs(bool use_host_lookup, bool fake_s4, bool lookup_option,
                                         void* device_info, unsigned int device_type) {
  // process_pcfs may run only once per generator; a second call trips this assertion.
  TAVEX_ASSERT(m_family_pcf_info == nullptr);
  // The loader itself falls back to the ".ddb" form, so the path is loaded as set.
  if (!use_host_lookup && !FIO_FILE_SYSTEM::exists(m_family_pcf) &&
      !FIO_FILE_SYSTEM::exists(m_family_pcf + ".ddb"))
    return TAVEX_ERROR_NO_FAMILY_PCF;

  // Host lookup skips the existence check above and hands the path to the host's loader. Otherwise
  // a missing family file returns an error code instead of failing.
  m_family_pcf_info = use_host_lookup ? NPCF_DATA_SERVER::halvard_get_npcf_info(m_family_pcf, false,
                                                                                true, lookup_option)
                                      : NPCF_DATA_SERVER::get_npcf_info(m_family_pcf, false);
  TAVEX_CHECK(m_family_pcf_info != nullptr, "Invalid family pcf file");
  NPCF_FAMILY_INFO* family_info = m_family_pcf_info->get_family_info();
  TAVEX_CHECK(family_info != nullptr, "Invalid family info section");
  // Every block of this generator is built for this configuration width, so a zero width is
  // refused.
  m_config_width = family_info->get_data_width();
  TAVEX_CHECK(m_config_width != 0, "Invalid configuration data width");
  const NPCF_FAMILY_TYPE f_type = family_info->get_family_type();
  TAVEX_ASSERT(f_type != NPCF_FAMILY_UNKNOWN);

  // Done before any array block of this family is created below.
  TAVEX_EBLOCK::init_static_data(f_type);

  // Both names must match. When they do, the PAD5 block's length is forced to 31 whatever the
  // family record says.
  const bool jaxtor5 = m_family_pcf.find("jaxtor") != std::string::npos &&
                       m_device_pcf.find("jaxtor5") != std::string::npos;
  if (std::vector<NPCF_BLOCK_INFO*>* descriptors = family_info->get_block_list()) {
    for (auto it = descriptors->begin(); it != descriptors->end(); ++it) {
      TAVEX_ASSERT((*it) != nullptr);
      const DWORD block_type_val = (*it)->get_block_type();
      TAVEX_ASSERT(block_type_val < NPCF_BLOCK_MAX);
      // A skipped type gets no block at all, so get_block returns null for it and device
      // parameters for it find no configuration.
      if (m_mgr_param.skip_block[block_type_val] != 0) continue;

      // Blocks are allocated without throwing, so a failure is reported
      // like every other broken condition of the intake.
      std::unique_ptr<TAVEX_BLOCK> new_block;
      // Static records become static blocks, records with a frame become data blocks, and all
      // others become array blocks.
      if ((*it)->is_static() != 0) {
        DWORD length = (*it)->get_length();
        if (block_type_val == NPCF_BLOCK_PAD5 && jaxtor5) length = 31;
        auto* sblock = new (std::nothrow) TAVEX_SBLOCK(block_type_val, (*it)->has_crc() != 0,
                                                       length, (*it)->fill_ones() != 0, this);
        new_block.reset(sblock);
        TAVEX_ASSERT(new_block != nullptr);
        if ((*it)->get_const_list() != nullptr) sblock->set_const_values(*(*it)->get_const_list());
        if ((*it)->get_dyn_list() != nullptr) sblock->set_dyn_values(*(*it)->get_dyn_list());
      } else if (const NPCF_FRAME_DATA* frame = (*it)->get_frame()) {
        auto* dblock = new (std::nothrow) TAVEX_DBLOCK(block_type_val, this);
        new_block.reset(dblock);
        TAVEX_ASSERT(new_block != nullptr);
        dblock->set_frame_info(new FRAME_INFO(FRAME_INFO::from_record(*frame)));
        if (std::vector<NPCF_INSTRUCTION*>* instructions = (*it)->get_instr_list()) {
          for (NPCF_INSTRUCTION* instruction : *instructions) {
            // A null instruction entry is still passed on, as type NPCF_INSTRUCTION_MAX with a
            // null pointer.
            const NPCF_INSTRUCTION_TYPE type =
                instruction != nullptr ? instruction->get_type() : NPCF_INSTRUCTION_MAX;
            dblock->set_instruction(type, instruction);
          }
        }
      } else {
        new_block.reset(new (std::nothrow) TAVEX_EBLOCK(block_type_val, this));
        TAVEX_ASSERT(new_block != nullptr);
      }

      // The block is released only after push_back has succeeded, so a failing push_back frees it
      // through the unique_ptr. From then on m_Blocks owns it.
      TAVEX_IBLOCK* block = new_block.get();
      m_Blocks.push_back(block);
      new_block.release();
      // If the family lists a type twice, both blocks stay in m_Blocks, but the type map keeps the
      // first one.
      m_TypeToBlockMap.emplace(block_type_val, block);
      m_BlockToNameMap[block] = block_type_val;
    }
  }

  // The order matters. Parameters need the blocks above, post_process needs m_device_ob_data set
  // here, and init_sectors needs the array counts these parameters supply.
  process_device_parameters(use_host_lookup, fake_s4, lookup_option, device_info, device_type);
  post_process();
  const TAVEX_ERROR_CODE code = init_sectors(use_host_lookup, fake_s4);
  // Frame managers are set up even when a sector failed.
  if (!init_frame_mgrs()) return TAVEX_ERROR_FRAME_MGR_INIT;
  return code;
}

bool TAVEX_GEN::process_device_parameters(bool use_host_lookup, bool fake_s4, bool lookup_option,
                                          void* device_info, unsigned int device_type) {
  // Like the family file, the device file is loaded only once per generator.
  TAVEX_ASSERT(m_device_pcf_info == nullptr);
  m_device_pcf_info = use_host_lookup ? NPCF_DATA_SERVER::halvard_get_npcf_info(
                                            m_device_pcf, false, fake_s4, lookup_option)
                                      : NPCF_DATA_SERVER::get_npcf_info(m_device_pcf, fake_s4);
  TAVEX_CHECK(m_device_pcf_info != nullptr, "Invalid device pcf file");
  NPCF_DEVICE_INFO* info = m_device_pcf_info->get_device_info();
  TAVEX_CHECK(info != nullptr, "Invalid device info section");
  info->set_caller_device_type(device_type);

  // init_sectors passes the device info of an earlier sector here. If that sector itself borrowed
  // its list, the list it borrowed is passed on, so every borrower shares the one list that was
  // loaded.
  if (fake_s4 && device_info != nullptr) {
    // The list the other section holds: its own, or one it borrowed itself.
    const auto* donor = static_cast<const NPCF_DEVICE_INFO*>(device_info);
    if (std::vector<S4_SII*>* own = donor->get_s4_s2_list(1))
      info->set_fake_s4(own, donor->get_s4_value(1));
    else
      info->set_fake_s4(donor->get_fake_s4_list(), donor->get_fake_s4_value());
  }

  std::vector<NPCF_PARAMETER*>* parameter_list = info->get_parameter_list();
  // A device file must list at least one parameter.
  TAVEX_ASSERT(parameter_list != nullptr && parameter_list->size() > 0);
  for (NPCF_PARAMETER* p : *parameter_list) {
    TAVEX_ASSERT(p != nullptr);
    const DWORD btype = p->get_block_type();
    TAVEX_ASSERT(btype < NPCF_BLOCK_MAX);
    std::string block_name;
    TAVEX_ASSERT(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, btype, &block_name));
    // Parameters of absent, skipped or static blocks are dropped, because block_config_of gives
    // null for them.
    if (TAVEX_BLOCK_CONFIG* config = block_config_of(get_block(block_name, false)))
      config->add_param(p);
  }

  std::vector<NPCF_ARG*>* arg_list = info->get_arg_list();
  TAVEX_ASSERT(arg_list != nullptr);
  for (NPCF_ARG* a : *arg_list) {
    TAVEX_ASSERT(a != nullptr);
    const NPCF_BLOCK_TYPE btype = a->get_block_type();
    TAVEX_ASSERT(btype < static_cast<NPCF_BLOCK_TYPE>(NPCF_BLOCK_MAX));
    // Arguments are looked up by type directly; the same rule drops those of blocks without a
    // configuration.
    if (TAVEX_BLOCK_CONFIG* config = block_config_of(get_block(btype, false))) config->add_arg(a);
  }

  // Kept for post_process, which matches these entries against the family's option-bit record.
  m_device_ob_data = info->get_ob_list();
  return true;
}

void TAVEX_GEN::post_process() {
  auto* sblock = dynamic_cast<TAVEX_SBLOCK*>(get_block("OPTION_BITS", false));
  // Without a static OPTION_BITS block there is nothing to merge.
  if (sblock == nullptr) return;
  std::string ob_name;
  TAVEX_ASSERT(NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA,
                                                       NPCF_DYN_DATA_OPTION_BITS, &ob_name));
  NPCF_DYN_DATA* dyn = sblock->get_dyn_data_by_name(ob_name);
  if (dyn == nullptr || dyn->get_ob_list() == nullptr || m_device_ob_data == nullptr) return;

  const std::vector<NPCF_OB_DATA*>& family_obs = *dyn->get_ob_list();
  for (NPCF_OB_DATA* device_ob : *m_device_ob_data) {
    TAVEX_ASSERT(device_ob != nullptr);
    NPCF_OB_DATA* family_ob = nullptr;
    for (NPCF_OB_DATA* candidate : family_obs) {
      // Each device entry must match a family entry by same_record. The first match is used, and
      // an entry with no match is fatal.
      if (candidate != nullptr && candidate->same_record(*device_ob)) {
        family_ob = candidate;
        break;
      }
    }
    TAVEX_CHECK(family_ob != nullptr, "Cannot match device option bits with family option bits");
    DWORD dev_length = 0;
    DWORD family_length = 0;
    const BYTE* dev_bits = device_ob->get_data(dev_length);
    BYTE* family_bits = family_ob->get_data(family_length);
    // Matched entries must have equal bit lengths. Zero-length entries are skipped before their
    // pointers are asserted.
    TAVEX_ASSERT(dev_length == family_length);
    if (dev_length == 0) continue;
    TAVEX_ASSERT(dev_bits != nullptr && family_bits != nullptr);
    // The device's bits overwrite the family record's bits in place.
    copy_bits(dev_bits, 0, family_bits, 0, dev_length, true);
  }
}

bool TAVEX_GEN::init_frame_mgrs() {
  for (TAVEX_IBLOCK* block : m_Blocks) {
    auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block);
    // Stops at the first data block that fails, leaving later data blocks without a frame manager.
    if (dblock != nullptr && !dblock->init_frame_mgr()) return false;
  }
  return true;
}

void TAVEX_GEN::overwrite_block_param_type(const std::string& block, DWORD x, DWORD y, DWORD type) {
  // A wider value would alias another sector or type in the packed entry.
  if (x >= kOverrideCoordLimit || y >= kOverrideCoordLimit || type >= kOverrideTypeLimit) {
    log_error("%s", safe_sprintf("Sector type override of %s (%d, %d) to type %d ignored: x and y "
                                 "must be below 4096 and the type below 256",
                                 block, x, y, type)
                        .c_str());
    return;
  }
  // The mask is a no-op after the check above; the entry holds x, y and type as in pack_sector.
  m_sector_type_overrides.emplace(block, pack_sector(x, y) | ((type & 0xFF) << 24));
}

void TAVEX_GEN::overwrite_block_type(const std::string& block, DWORD x, DWORD y, DWORD& type) {
  if (m_sector_type_overrides.empty()) return;
  // Entries of one key keep their insertion order: the first recorded wins.
  auto [first, last] = m_sector_type_overrides.equal_range(block);
  for (auto it = first; it != last; ++it) {
    // Only the low 24 bits are compared. Example: the entry 0x05002003 matches (3, 2) and sets
    // type to 5. Without a match, type keeps its value from the configuration.
    if ((it->second & 0xFFFFFF) == pack_sector(x, y)) {
      type = it->second >> 24;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Sector arrays
// ---------------------------------------------------------------------------

TAVEX_ERROR_CODE TAVEX_GEN::init_sectors(bool use_host_lookup, bool fake_s4) {
  // Device files already loaded with their own S4 list; later sectors of the
  // same file borrow that list instead of loading it again.
  std::map<std::string, NPCF_DEVICE_INFO*> device_cache;

  // Only array blocks whose configuration has an ARRAY_COUNT parameter get sectors.
  for (TAVEX_IBLOCK* block : m_Blocks) {
    auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(block);
    if (eblock == nullptr) continue;
    auto it = m_BlockToNameMap.find(block);
    TAVEX_ASSERT(it != m_BlockToNameMap.end());
    std::string block_name;
    TAVEX_ASSERT(
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, it->second, &block_name));
    TAVEX_BLOCK_CONFIG* config = eblock->block_config();
    TAVEX_ASSERT(config != nullptr);
    if (config->get_param(NPCF_PARAMETER_ARRAY_COUNT) == nullptr) continue;

    const NPCF_FAMILY_INFO* family_info =
        m_family_pcf_info != nullptr ? m_family_pcf_info->get_family_info() : nullptr;
    TAVEX_ASSERT(family_info != nullptr);
    const NPCF_FAMILY_TYPE f_type = family_info->get_family_type();
    TAVEX_ASSERT(f_type != NPCF_FAMILY_UNKNOWN);
    const NPCF_DEVICE_INFO* device_info =
        m_device_pcf_info != nullptr ? m_device_pcf_info->get_device_info() : nullptr;
    TAVEX_ASSERT(device_info != nullptr);
    const NPCF_DEVICE_TYPE d_type = device_info->get_device_type();
    TAVEX_ASSERT(d_type != NPCF_DEVICE_UNKNOWN);

    // The prefix is the block name up to and including its first underscore, in lower case; a
    // block named AIB_X gives "aib_". A name without an underscore is asserted against.
    const STL_STRING::size_type i = block_name.find('_');
    TAVEX_ASSERT(i != STL_STRING::npos);
    std::string prefix = block_name.substr(0, i + 1);
    stl_tolower(prefix);

    std::string family_stem;
    std::string device_stem;
    switch (f_type) {
      case NPCF_FAMILY_XERITH:
        family_stem = "xerith_";
        device_stem = "xr_";
        break;
      case NPCF_FAMILY_YVENNA:
        family_stem = "yvenna_";
        // On YV6 devices every prefix but "aib_" uses the "yv_reva_" stem. Family types not listed
        // here leave both stems empty.
        device_stem = prefix != "aib_" && d_type == NPCF_DEVICE_YV6 ? "yv_reva_" : "yv_";
        break;
      case NPCF_FAMILY_WOLQEN:
        family_stem = "wolqen_";
        device_stem = "wq_";
        break;
      default:
        break;
    }
    // The directory keeps its trailing separator; names are appended as they are.
    const std::string directory = FIO_PATH(m_family_pcf).full_directory();
    // Example: directory "/d/", a Xerith family and prefix "aib_" give
    // "/d/xerith_aib_family_npcf".
    const std::string family_file = directory + family_stem + prefix + "family_npcf";

    // Parameter value 0 is the x count and value 1 is the y count.
    const DWORD x_count = config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);
    const DWORD y_count = config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 1);
    eblock->set_grid_sizes(x_count, y_count);
    eblock->check_grid_sizes();
    // The rows every sector reads must be there before X x Y sub-generators are made.
    const DWORD last = x_count * y_count - 1;  // below 2^24: the sizes are checked
    eblock->get_arg_value("CNOC_ADDRESSES", last, 2);
    config->get_param_value(NPCF_PARAMETER_ARRAY_TYPE, last);
    eblock->create_sectors();

    for (DWORD x = 0; x < x_count; ++x) {
      for (DWORD y = 0; y < y_count; ++y) {
        // Below 2^24: create_sectors bounds both counts.
        const DWORD k = static_cast<DWORD>(uint64_t{x} + uint64_t{y} * x_count);
        const DWORD cnoc_x = eblock->get_arg_value("CNOC_ADDRESSES", k, 0);
        const DWORD cnoc_y = eblock->get_arg_value("CNOC_ADDRESSES", k, 1);
        const DWORD cnoc_target = eblock->get_arg_value("CNOC_ADDRESSES", k, 2);

        DWORD type = config->get_param_value(NPCF_PARAMETER_ARRAY_TYPE, k);
        overwrite_block_type(block_name, x, y, type);
        // The override is written back, so later reads of the array type for sector k see the
        // override.
        config->set_param_value(NPCF_PARAMETER_ARRAY_TYPE, k, type);

        const std::string dev_type = TAVEX_EBLOCK::get_npcf_mapped_name(prefix, type);
        // Skipping here leaves this sector without files, a loaded generator or CNOC coordinates.
        if (prefix == "aib_" && dev_type == "10") continue;  // no such sector
        TAVEX_ASSERT(dev_type.size() > 0);
        const std::string device_file =
            prefix == "aib_" ? prefix + dev_type : device_stem + prefix + dev_type;

        TAVEX_MBLOCK* sector = eblock->get_sector(x, y);
        TAVEX_ASSERT(sector != nullptr);
        auto* sector_gen = dynamic_cast<TAVEX_GEN*>(sector->get_generator());
        TAVEX_ASSERT(sector_gen != nullptr);

        const std::string device_path = directory + device_file;
        // Checked before the sub-generator gets its files; a self-including sector is fatal before
        // any recursive load.
        check_sector_files(this, family_file, device_path);
        sector_gen->set_family_pcf(family_file);
        sector_gen->set_device_pcf(device_path);
        auto cached = device_cache.find(device_path);
        // The first sector of a device path loads it in full. Later sectors of the same path
        // borrow its S4 list, with fake_s4 forced on.
        const bool real_rif_exist = cached != device_cache.end();
        const TAVEX_ERROR_CODE code =
            real_rif_exist
                ? sector_gen->process_pcfs(use_host_lookup, true, false, cached->second, d_type)
                : sector_gen->process_pcfs(use_host_lookup, fake_s4, false, nullptr, d_type);

        NPCF_INFO* sector_data = sector_gen->get_device_pcf_info();
        NPCF_DEVICE_INFO* sector_device =
            sector_data != nullptr ? sector_data->get_device_info() : nullptr;
        // Only a successful load that owns an S4 list is cached. A borrowing sector is asserted
        // never to produce a list of its own.
        if (code == TAVEX_NO_ERROR && sector_device != nullptr &&
            sector_device->get_s4_s2_list(1) != nullptr) {
          TAVEX_ASSERT(!real_rif_exist);
          device_cache[device_path] = sector_device;
        }

        if (code == TAVEX_NO_ERROR) {
          // Both the sector's frames and the groups of this generator address it.
          check_sector_coordinates(this, block_name, x, y, cnoc_x, cnoc_y);
          check_sector_coordinates(sector_gen, block_name, x, y, cnoc_x, cnoc_y);
        }
        // Coordinates are stored even when the load failed. Only a target of exactly 1 marks the
        // sector as its own CNOC target.
        sector->m_x = cnoc_x;
        sector->m_y = cnoc_y;
        sector->m_own_cnoc_target = cnoc_target == 1 ? 1 : 0;
        // The first failing sector stops every later sector and every later array block.
        if (code != TAVEX_NO_ERROR) return code;
      }
    }
  }
  return TAVEX_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Processing drivers
// ---------------------------------------------------------------------------

bool TAVEX_GEN::do_all_blocks() {
  bool result = true;
  // Processing stops at the first block that fails; later blocks are left unprocessed.
  for (auto it = m_Blocks.begin(); it != m_Blocks.end() && result; ++it) {
    TAVEX_ASSERT((*it) != nullptr);
    result = (*it)->process(false);
  }
  // Links and the 2D merge run whatever the processing gave.
  do_block_links();
  if (m_mgr_param.xr_2d_compression != 0) merge_and_create_2d_libs();
  return result;
}

void TAVEX_GEN::reset_all_blocks() {
  // as_block asserts that every held block derives from TAVEX_BLOCK.
  for (TAVEX_IBLOCK* block_val : m_Blocks) as_block(block_val)->reset_process();
}

void TAVEX_GEN::register_all_blocks_2d_engine() {
  for (TAVEX_IBLOCK* block_val : m_Blocks) as_block(block_val)->register_2d_engine();
}

bool TAVEX_GEN::do_block(const std::string& name) {
  TAVEX_IBLOCK* block = get_block(name, false);
  // An unknown name counts as a failure.
  return block != nullptr && block->process(false);
}

bool TAVEX_GEN::do_partial_block(const std::string& name, DWORD first, DWORD last) {
  auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(get_block(name, false));
  // Only data blocks support partial processing; any other kind gives false.
  return dblock != nullptr && dblock->partial_process(first, last);
}

void TAVEX_GEN::adjust_num_frames(const std::string& name, DWORD count) {
  auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(get_block(name, false));
  // Ignored for names that are not data blocks or have no frame manager.
  if (dblock != nullptr && dblock->frame_mgr() != nullptr) dblock->overwrite_frame_count(count);
}

void TAVEX_GEN::skip_block_processing(const std::string& name) {
  auto* block = dynamic_cast<TAVEX_BLOCK*>(get_block(name, false));
  if (block != nullptr) block->set_skip(true);
}

void TAVEX_GEN::do_block_links() {
  for (TAVEX_IBLOCK* block_val : m_Blocks) as_block(block_val)->update_links();
}

// The 2D merge: libraries from the summed hash counts of all registered
// engines, stored in m_2d_libs, matched and predicted in every engine.
void TAVEX_GEN::merge_and_create_2d_libs() {
  // With no registered engines, no top engine or image is made.
  if (m_2d_engines.empty()) return;
  TAVEX_XR_2D_ENGINE* first_eng = m_2d_engines.front();
  TAVEX_CHECK(first_eng != nullptr, "first_eng != nullptr");
  // A second merge would add to the counts and the image of the first one.
  TAVEX_CHECK(m_top_eng == nullptr && m_2d_libs == nullptr,
              "m_top_eng == nullptr && m_2d_libs == nullptr");
  for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) check_2d_engine(e);
  m_top_eng = new TAVEX_XR_2D_ENGINE(nullptr, true);
  TAVEX_CHECK(m_top_eng != nullptr, "m_top_eng != nullptr");
  TAVEX_CHECK(m_device_pcf_info != nullptr, "device_pcf != nullptr");
  // Target prediction needs both the advanced S4 setting and the target bit in the compression
  // flags.
  const bool target = m_mgr_param.advanced_s4 != 0 &&
                      (m_mgr_param.xr_2d_compression & TAVEX_2D_TARGET_PREDICTION_BIT) != 0;
  const bool yv = m_mgr_param.yv_mode == 1;
  for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) m_top_eng->merge_hash_counts(e);

  // Library sizes: the CRAM types' from the sector engines, the ERAM one's
  // from the ERAM engines; a kind without engines has no libraries.
  const TAVEX_XR_2D_ENGINE* cram_ref = nullptr;
  const TAVEX_XR_2D_ENGINE* eram_ref = nullptr;
  for (const TAVEX_XR_2D_ENGINE* e : m_2d_engines) {
    // Sector engines serve as reference for the CRAM types 0-3, and the other engines for the ERAM
    // type; the first engine of each kind is the reference.
    const TAVEX_XR_2D_ENGINE*& ref = e->m_is_sector ? cram_ref : eram_ref;
    if (ref == nullptr) ref = e;
    for (DWORD t :
         e->m_is_sector ? std::vector<DWORD>{0, 1, 2, 3} : std::vector<DWORD>{XR_IP_TYPE_ERAM}) {
      if (e->lib_geometry(t) != ref->lib_geometry(t)) {
        TAVEX_FATAL(safe_sprintf(
            "2D engine of sector x:%d y:%d has other library sizes than the first of its kind",
            e->m_sector_x, e->m_sector_y));
      }
    }
  }
  DWORD lib_size[XR_CRAM_LIB_TYPES] = {};
  // The image starts at m_2d_libs_size, which is 0 on a fresh generator and after clear_2d_data.
  // Each CRAM type of size b reserves 2 * b bytes, for up to two libraries, and the ERAM type
  // reserves its size once. Example: b = 100 reserves 200.
  uint64_t image = m_2d_libs_size;
  for (DWORD t = 0; t < XR_CRAM_LIB_TYPES; ++t) {
    lib_size[t] = cram_ref != nullptr ? cram_ref->get_lib_size(t) : 0;
    image += 2 * uint64_t{lib_size[t]};
  }
  const DWORD eram_size = eram_ref != nullptr ? eram_ref->get_lib_size(XR_IP_TYPE_ERAM) : 0;
  image += eram_size;
  TAVEX_CHECK(image <= 0xFFFFFFFF, "lib_image_size <= 0xFFFFFFFF");
  // A zero-size image leaves m_2d_libs null, and lib_at then gives null destinations.
  if (image != 0) m_2d_libs = std::make_unique<BYTE[]>(image);
  auto lib_at = [&](uint64_t offset) { return m_2d_libs ? m_2d_libs.get() + offset : nullptr; };
  DWORD cursor = 0;

  // The first engine, in registration order, that holds the content as an
  // uncoded cell copies it into the image.
  auto provide_lib = [&](DWORD t, DWORD hash, BYTE* dst) {
    bool found_lib = false;
    for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) {
      if (e->copy_lib_data(hash, t, dst)) {
        found_lib = true;
        break;
      }
    }
    TAVEX_CHECK(found_lib, "found_lib");
  };

  gen_debug_print(2, "%s", "Running cram lib extraction...");
  for (DWORD t = 0; t < XR_CRAM_LIB_TYPES; ++t) {
    // The cursor moves only by libraries actually stored. Example with b = 100 throughout: type 0
    // storing two libraries puts type 1 at offset 200, and if type 1 stores one, type 2 starts at
    // 300.
    m_ip_lib_offsets[t] = cursor;
    const DWORD b = lib_size[t];
    DWORD stored = 0;
    for (DWORD j = 0; j < 2; ++j) {
      gen_debug_print(2, "%s", safe_sprintf("Clear lib %d for IP %d", j, t).c_str());
      DWORD hash = 0;
      // When the top engine has no further library of this type, the slot is skipped and takes no
      // space.
      if (!m_top_eng->extract_next_lib(t, hash)) continue;
      provide_lib(t, hash, lib_at(cursor));
      // Every engine marks its cells that use this library, with its slot index j and the
      // library's location in the image.
      for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) e->mark_lib_instances(t, hash, j, lib_at(cursor));
      cursor += b;
      ++stored;
    }
    // The combined flow runs one pass over all stored libraries, while the other flow runs one
    // pass per library.
    const bool combined = cfg_is_on("tavex_use_combined_2dpred_flow", 1) != 0;
    if (!target) continue;
    const BYTE* libs = lib_at(m_ip_lib_offsets[t]);
    if (combined) {
      for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) e->run_combined_prediction(t, libs, b, stored);
      continue;
    }
    // Only libraries actually stored are predicted from.
    for (DWORD j = 0; j < stored; ++j) {
      for (TAVEX_XR_2D_ENGINE* e : m_2d_engines)
        e->run_target_prediction(t, libs + uint64_t{j} * b, b, j);
    }
    // Row prediction runs only in YV mode, after the target predictions of this type.
    if (yv) {
      for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) e->run_row_prediction(t, true);
    }
  }

  gen_debug_print(2, "%s", "Running eram lib extraction...");
  m_eram_lib_offset = cursor;
  DWORD hash = 0;
  // At most one ERAM library is extracted.
  if (m_top_eng->extract_next_lib(XR_IP_TYPE_ERAM, hash)) {
    BYTE* lib = lib_at(cursor);
    provide_lib(XR_IP_TYPE_ERAM, hash, lib);
    // Each engine's cells are marked, predicted and XORed before the next.
    for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) {
      e->mark_lib_instances(XR_IP_TYPE_ERAM, hash, 0, lib);
      if (!target) continue;
      e->run_target_prediction(XR_IP_TYPE_ERAM, lib, eram_size, 0);
      e->run_row_prediction(XR_IP_TYPE_ERAM, false);
      e->apply_target_prediction(XR_IP_TYPE_ERAM, lib, eram_size, 0, 0);
    }
    cursor += eram_size;
  }
  // Records the bytes actually used, which can be less than the allocated image when slots were
  // skipped.
  m_2d_libs_size = cursor;

  for (TAVEX_XR_2D_ENGINE* e : m_2d_engines) {
    // Every engine is built and finalized, even when no library was found.
    e->build_bbm();
    e->finalize();
  }
}

// An engine takes part in the merge only with one hash entry per row and
// cell, which needs a frame count of whole rows.
void TAVEX_GEN::check_2d_engine(const TAVEX_XR_2D_ENGINE* e) const {
  TAVEX_CHECK(e != nullptr && e->m_blk != nullptr, "m_blk != NULL");
  const uint64_t frames = e->m_blk->get_number_of_frames();
  // Example: 10 rows of height 4 must come from exactly 40 frames.
  if (frames != uint64_t{e->m_NumRows} * e->m_IpHeight) {
    TAVEX_FATAL(safe_sprintf(
        "2D engine of sector x:%d y:%d: %d frames are not %d rows of %d frames", e->m_sector_x,
        e->m_sector_y, static_cast<DWORD>(frames), e->m_NumRows, e->m_IpHeight));
  }
  // The full hash table needs one entry per row and cell block.
  TAVEX_CHECK(e->m_FullHashInfo.size() == uint64_t{e->m_NumRows} * e->m_NumBlocks,
              "m_FullHashInfo.size() == (m_NumRows * m_NumBlocks)");
}

int TAVEX_GEN::block_index(const std::string& name) {
  TAVEX_IBLOCK* block = get_block(name, false);
  // An unknown name gives -1; otherwise the index is the block's position in intake order.
  if (block == nullptr) return -1;
  auto it = std::find(m_Blocks.begin(), m_Blocks.end(), block);
  TAVEX_ASSERT(it != m_Blocks.end());
  return static_cast<int>(it - m_Blocks.begin());
}

// The block count, one past the last valid index.
int TAVEX_GEN::max_block_index() { return static_cast<int>(m_Blocks.size()); }

DWORD TAVEX_GEN::bt_size() {
  DWORD total = 0;  // accumulated in 32 bits
  for (TAVEX_IBLOCK* block_val : m_Blocks) {
    TAVEX_ASSERT(block_val != nullptr);
    total += block_val->get_block_size();
  }
  return total;
}

TAVEX_IMBLOCK_GROUP* TAVEX_GEN::create_group() { return new TAVEX_MBLOCK_GROUP(this); }

TAVEX_ITOP_BITSTREAM* TAVEX_GEN::create_top_bitstream() { return new TAVEX_XR_TOP_BITSTREAM(); }

// ---------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------

void TAVEX_GEN::write_to_file(const std::string& path, TAVEX_OUTPUT_FORMAT format) {
  corvane_ofstream stream;
  // An unknown format is fatal; a file that will not open is only logged below.
  if (!stream.open_for_format(path, format)) TAVEX_FATAL("Invalid output format");
  // The host gets no result from this call, so a file that was not written
  // is at least reported.
  if (!stream.is_open() || !stream) {
    log_error("%s", safe_sprintf("Cannot open %s for writing", path).c_str());
    return;
  }
  for (TAVEX_IBLOCK* block_val : m_Blocks) {
    TAVEX_ASSERT(block_val != nullptr);
    block_val->dump(stream, format);
    // Dumping stops at the first block that leaves the stream failed.
    if (!stream) break;
  }
  // The state is taken before close, so a failed write and a failed close are reported apart.
  const bool written = static_cast<bool>(stream);
  stream.close();
  if (!written)
    log_error("%s", safe_sprintf("Cannot write to %s", path).c_str());
  else if (!stream)
    log_error("%s", safe_sprintf("Cannot close %s", path).c_str());
}

void TAVEX_GEN::dump_expected_data(const std::string& dir) {
  // A missing directory is created; failing to create it is fatal.
  if (!FIO_FILE_SYSTEM::exists(dir) && FIO_FILE_SYSTEM::mkdir(dir) != 0)
    TAVEX_FATAL("Invalid path for dumping golden image");
  // Example: "out" becomes "out/", and a data block named DATA is then written to "out/DATA.img".
  const std::string base = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
  for (TAVEX_IBLOCK* block : m_Blocks) {
    auto itt = m_BlockToNameMap.find(block);
    TAVEX_ASSERT(itt != m_BlockToNameMap.end());
    std::string block_name;
    TAVEX_ASSERT(
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, itt->second, &block_name));
    const std::string path = base + block_name;
    // Data blocks get ".img" appended, array blocks take the bare path, and static blocks write
    // nothing.
    if (auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block))
      dblock->dump_expected_data(path + ".img");
    else if (auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(block))
      eblock->dump_expected_data(path);
  }
}

TAVEX_MGR_PARAM* TAVEX_GEN::get_mgr_param() { return &m_mgr_param; }

TAVEX_MGR_TALKBACK* TAVEX_GEN::get_mgr_talkback() { return &m_mgr_talkback; }

void TAVEX_GEN::set_util_debug_level(DWORD level) { ::set_util_debug_level(level); }

void TAVEX_GEN::clear_2d_data() {
  m_2d_libs_size = 0;
  std::fill(std::begin(m_ip_lib_offsets), std::end(m_ip_lib_offsets), 0);
  m_eram_lib_offset = 0;
  m_2d_libs.reset();
  // Each engine is detached from its block before it is deleted, in reverse order of registration.
  while (!m_2d_engines.empty()) {
    TAVEX_XR_2D_ENGINE* engine = m_2d_engines.back();
    m_2d_engines.pop_back();
    engine->detach_from_block();
    delete engine;
  }
  // With offsets and size reset and the image and top engine freed, a later merge passes its first
  // check and starts a new image at offset 0.
  delete m_top_eng;
  m_top_eng = nullptr;
}

DWORD TAVEX_GEN::get_corvane_codebook_size(unsigned int block_type) {
  return tavex_corvane_codebook_size(this, block_type);
}

void TAVEX_GEN::register_2d_engine(TAVEX_XR_2D_ENGINE* engine) {
  // An engine registered twice is kept once. Registration order is kept, and provide_lib searches
  // in that order.
  if (std::find(m_2d_engines.begin(), m_2d_engines.end(), engine) != m_2d_engines.end()) return;
  m_2d_engines.push_back(engine);
}

void TAVEX_GEN::test_set_device_pcf_info(NPCF_INFO* info) {
  // The generator takes ownership: the info it held before is deleted, and passing the pointer it
  // already holds changes nothing.
  if (info != m_device_pcf_info) {
    delete m_device_pcf_info;
    m_device_pcf_info = info;
  }
}

void TAVEX_GEN::test_add_block(TAVEX_IBLOCK* block, unsigned int type) {
  // The generator owns the block from here on, since its destructor deletes every entry of
  // m_Blocks. As in intake, the type map keeps the first block of each type.
  m_Blocks.push_back(block);
  m_TypeToBlockMap.emplace(type, block);
  m_BlockToNameMap[block] = type;
}
