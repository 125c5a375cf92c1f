/*
 * Defines the sector-type and interface-name tables and the array block that owns a grid of sector
 * meta-blocks. create_sectors makes one TAVEX_MBLOCK per cell in flat order x + y * X and links
 * each to its sub-generator; get_sector and sector_generator look sectors up by that order.
 * process, reset_process and register_2d_engine forward to the sub-generators. The named parameter
 * and argument accessors read the block's own configuration, which only the two-argument
 * constructor creates. init_static_data fills the shared prefix map that get_npcf_mapped_name
 * reads.
 */
#include "tavex_eblock.h"

#include <cstdint>

#include "tavex_base.h"

// Entry 0 of each sector table is "dummy", so real sector types start at index 1.
const char* const TAVEX_EBLOCK::s_xr_sector_types[37] = {
    "dummy",       "cl",         "f1",      "f6",      "fc",          "ir",          "jl",
    "kl",          "kr",         "lr",      "mi",      "pl",          "pr",          "rl",
    "yl",          "g1",         "pb",      "ll",      "f6_top",      "lr_top",      "rl_top",
    "ir_top",      "jl_top",     "f1_top",  "ip",      "mp",          "f1prime",     "f6prime",
    "irprime",     "jlprime",    "pbprime", "rlprime", "f1prime_top", "f6prime_top", "irprime_top",
    "jlprime_top", "rlprime_top"};

const char* const TAVEX_EBLOCK::s_yv_sector_types[50] = {
    "dummy",  "fs",    "apls",   "afs",    "pls",    "vpls",   "vfs",   "f7",    "apl7",
    "af7",    "pl7",   "vpl7",   "vf7",    "ansfn",  "anspln", "aqsfn", "arsfn", "nnmfn",
    "nnmpln", "nnnfn", "nnnpln", "nnsfn",  "nnspln", "nqmfn",  "nqnfn", "nqsfn", "nrmfn",
    "nrnfn",  "nrsfn", "vnnfn",  "vnnpln", "vnspln", "vqnfn",  "vrnfn", "vrsfn", "ansplf",
    "ansff",  "arsff", "nnsplf", "nnsff",  "nrsff",  "nnmplf", "nnmff", "nrmff", "nnnplf",
    "nnnff",  "nrnff", "vnnplf", "vnnff",  "vrnff"};

const char* const TAVEX_EBLOCK::s_wq_sector_types[2] = {"dummy", "cbssm"};
// The interface tables hold numbers as text; entry i names instance i + 1.
const char* const TAVEX_EBLOCK::s_aib_types[10] = {"1", "2", "3", "4", "5",
                                                   "6", "7", "8", "9", "10"};
const char* const TAVEX_EBLOCK::s_io_types[4] = {"1", "2", "3", "4"};
const char* const TAVEX_EBLOCK::s_uib_types[3] = {"1", "2", "3"};
const char* const TAVEX_EBLOCK::s_dib_types[1] = {"1"};
const char* const TAVEX_EBLOCK::s_esram_types[1] = {"1"};
const char* const TAVEX_EBLOCK::s_crypto_types[1] = {"1"};
const char* const TAVEX_EBLOCK::s_hnoc_types[1] = {"1"};

// s_npcf_map is defined with the other load-time statics in tavex_entry.cpp.

TAVEX_EBLOCK::TAVEX_EBLOCK(unsigned int block_type, TAVEX_GEN* gen)
    : m_block_config(std::make_unique<TAVEX_BLOCK_CONFIG>()) {
  m_block_type = block_type;
  m_gen = gen;
}

TAVEX_EBLOCK::TAVEX_EBLOCK() = default;

TAVEX_EBLOCK::~TAVEX_EBLOCK() {
  m_block_config.reset();
  // Each sector deletes its sub-generator.
  while (!m_sectors.empty()) m_sectors.pop_back();
}

void TAVEX_EBLOCK::set_grid_sizes(DWORD x_count, DWORD y_count) {
  m_XSectorCount = x_count;
  m_YSectorCount = y_count;
}

void TAVEX_EBLOCK::check_grid_sizes() const {
  TAVEX_ASSERT(m_XSectorCount > 0 && m_YSectorCount > 0);
  // Sector coordinates take 12 bits in the sector-type overrides.
  TAVEX_ASSERT(m_XSectorCount < 4096 && m_YSectorCount < 4096);
}

void TAVEX_EBLOCK::create_sectors() {
  check_grid_sizes();
  // The product is taken in 64 bits. With both counts below 4096 it stays below 2^24, so the int
  // casts below cannot overflow.
  const uint64_t count = uint64_t{m_XSectorCount} * m_YSectorCount;
  // Reserves on top of any sectors already held, so a second call appends a second grid; lookups
  // by x + y * X reach only the first.
  m_sectors.reserve(m_sectors.size() + count);
  for (uint64_t i = 0; i < count; ++i) {
    // Sector i sits at column i % X and row i / X; with X = 3, i = 4 is (1, 1).
    auto s = std::make_unique<TAVEX_MBLOCK>(static_cast<int>(i % m_XSectorCount),
                                            static_cast<int>(i / m_XSectorCount), this);
    TAVEX_ASSERT(s != nullptr);
    auto* gen = dynamic_cast<TAVEX_GEN*>(s->get_generator());
    TAVEX_ASSERT(gen != nullptr);
    // Links the sub-generator back to its sector before the pointer is moved into the list; the
    // object itself does not move, so the link stays valid.
    gen->set_parent_mblock(s.get());
    m_sectors.push_back(std::move(s));
  }
}

TAVEX_MBLOCK* TAVEX_EBLOCK::get_sector(DWORD x, DWORD y) const {
  // Bounds are checked first so that x + y * X cannot alias another cell; the size check then
  // covers a grid whose sectors are not made yet.
  if (x >= m_XSectorCount || y >= m_YSectorCount) return nullptr;
  const uint64_t index = uint64_t{x} + uint64_t{y} * m_XSectorCount;
  return index < m_sectors.size() ? m_sectors[index].get() : nullptr;
}

TAVEX_GEN* TAVEX_EBLOCK::sector_generator(size_t i) const {
  // An index past the sectors gives null, which the assertion turns into an internal error.
  TAVEX_MBLOCK* sector = i < m_sectors.size() ? m_sectors[i].get() : nullptr;
  TAVEX_ASSERT(sector != nullptr);
  auto* gen = dynamic_cast<TAVEX_GEN*>(sector->get_generator());
  TAVEX_ASSERT(gen != nullptr);
  return gen;
}

void TAVEX_EBLOCK::dump_expected_data(const std::string& prefix) {
  // x is the outer loop, so images go out column by column: X0Y0, X0Y1, and so on, then X1Y0.
  for (DWORD x = 0; x < m_XSectorCount; ++x) {
    for (DWORD y = 0; y < m_YSectorCount; ++y) {
      TAVEX_MBLOCK* mblock = get_sector(x, y);
      TAVEX_ASSERT(mblock != nullptr);
      TAVEX_IGEN* gen = mblock->get_generator();
      TAVEX_ASSERT(gen != nullptr);
      gen->dump_expected_data(prefix + safe_sprintf("X%dY%d", x, y));
    }
  }
}

bool TAVEX_EBLOCK::process(bool) {
  const uint64_t count = uint64_t{m_XSectorCount} * m_YSectorCount;
  bool result = true;
  // Stops at the first sector whose do_all_blocks fails and returns false. An empty grid returns
  // true. It walks X * Y sectors, so sector_generator asserts if fewer were made.
  for (uint64_t i = 0; i < count && result; ++i) {
    TAVEX_GEN* gen = sector_generator(i);
    gen_debug_print(2, "%s",
                    safe_sprintf("Processing sector %d %d", static_cast<DWORD>(i % m_XSectorCount),
                                 static_cast<DWORD>(i / m_XSectorCount))
                        .c_str());
    result = gen->do_all_blocks();
  }
  return result;
}

void TAVEX_EBLOCK::reset_process() {
  // Unlike process, walks every sector actually made rather than X * Y.
  for (size_t i = 0; i < m_sectors.size(); ++i) sector_generator(i)->reset_all_blocks();
}

void TAVEX_EBLOCK::register_2d_engine() {
  for (size_t i = 0; i < m_sectors.size(); ++i)
    sector_generator(i)->register_all_blocks_2d_engine();
}

// Writes nothing for the array block itself.
void TAVEX_EBLOCK::dump(corvane_ofstream&, TAVEX_OUTPUT_FORMAT) {}

// ---------------------------------------------------------------------------
// Sector-type tables
// ---------------------------------------------------------------------------

void TAVEX_EBLOCK::init_static_data(NPCF_FAMILY_TYPE family) {
  // Each assignment views a whole array as a span, so the span's size is that array's length.
  switch (family) {
    case NPCF_FAMILY_YVENNA:
    case NPCF_FAMILY_YVENNA_SECTOR:
      s_npcf_map["sector_"] = s_yv_sector_types;
      break;
    case NPCF_FAMILY_WOLQEN:
    case NPCF_FAMILY_WOLQEN_SECTOR:
      s_npcf_map["sector_"] = s_wq_sector_types;
      break;
    case NPCF_FAMILY_XERITH:
    case NPCF_FAMILY_XERITH_SECTOR:
      s_npcf_map["sector_"] = s_xr_sector_types;
      break;
    default:
      break;  // "sector_" keeps the table a previous family set, if any
  }
  // These prefixes are set for every family, replacing any earlier views of the same tables.
  s_npcf_map["aib_"] = s_aib_types;
  s_npcf_map["io_"] = s_io_types;
  s_npcf_map["dib_"] = s_dib_types;
  s_npcf_map["uib_"] = s_uib_types;
  s_npcf_map["esram_"] = s_esram_types;
  s_npcf_map["crypto_"] = s_crypto_types;
  s_npcf_map["hnoc_"] = s_hnoc_types;
}

const char* TAVEX_EBLOCK::get_npcf_mapped_name(std::string prefix, DWORD index) {
  auto it = s_npcf_map.find(prefix);
  // A missing prefix and an index past the table both give the empty string, never null.
  if (it == s_npcf_map.end() || index >= it->second.size()) return "";
  return it->second[index];
}

// ---------------------------------------------------------------------------
// Named parameter and argument access
// ---------------------------------------------------------------------------

const TAVEX_BLOCK_CONFIG& TAVEX_EBLOCK::config_for_named_access() const {
  // Only the two-argument constructor makes a configuration; on a default-constructed block every
  // named access ends in this assertion.
  TAVEX_ASSERT(m_block_config != nullptr);
  return *m_block_config;
}

const NPCF_ARG* TAVEX_EBLOCK::find_named_arg(const std::string& arg) const {
  DWORD type = 0;
  // Turns the name into its argument type. An unsupported name is fatal rather than a null result.
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_ARGUMENT, arg, &type))
    TAVEX_FATAL("Unrecognized argument name");
  return config_for_named_access().get_arg(static_cast<NPCF_ARGUMENT_TYPE>(type));
}

bool TAVEX_EBLOCK::arg_exists(const std::string& arg) { return find_named_arg(arg) != nullptr; }

DWORD TAVEX_EBLOCK::get_arg_depth(const std::string& arg, DWORD& width) {
  const NPCF_ARG* a = find_named_arg(arg);
  if (a == nullptr) return 0;
  DWORD arg_width = 0;
  // There is one list entry per row. The caller's width is written only on this path, after the
  // argument was found.
  const size_t rows = NPCF_MANAGER::get_uint_arg_list(a, arg_width).size();
  width = arg_width;
  return static_cast<DWORD>(rows);
}

DWORD TAVEX_EBLOCK::get_param_size(const std::string& param) {
  // Each named accessor below hands the name, together with this file's name, to the
  // configuration, which resolves it.
  return config_for_named_access().named_param_size(param, __FILE__);
}

DWORD TAVEX_EBLOCK::get_param_value(const std::string& param, DWORD index) {
  return config_for_named_access().named_param_value(param, index, __FILE__);
}

DWORD TAVEX_EBLOCK::get_param_value(const std::string& param, std::string datum) {
  return config_for_named_access().named_param_value(param, std::move(datum), __FILE__);
}

DWORD TAVEX_EBLOCK::get_arg_size(const std::string& arg) {
  return config_for_named_access().named_arg_size(arg, __FILE__);
}

DWORD TAVEX_EBLOCK::get_arg_width(const std::string& arg) {
  return config_for_named_access().named_arg_width(arg, __FILE__);
}

DWORD TAVEX_EBLOCK::get_arg_value(const std::string& arg, DWORD row, DWORD column) {
  // Unlike the other accessors, argument values also pass the array-block message.
  return config_for_named_access().named_arg_value(
      arg, row, column, TAVEX_BLOCK_CONFIG::ARRAY_BLOCK_MESSAGE, __FILE__);
}
