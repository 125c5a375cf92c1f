// Setup images the device's decompressor needs besides the block images:
// literal codebooks, the decompressor-setup action, the S4 setup table and
// the 2D-prediction libraries with their settings words.

// Generator operations: fatal errors name the generator's source.
#define TAVEX_SOURCE_FILE "tavex_base.cpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_block_group.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_names.h"

namespace {

// Bytes the extended decompressor-setup action adds.
constexpr DWORD XR_DECOMP_SETUP_EXT_SIZE = 16;
// Unit for the page count in the decompressor-setup action; for example, 5000 bytes of data round
// up to 2 pages.
constexpr uint64_t TAVEX_SETUP_PAGE_SIZE = 4096;

// Stored at byte 16 of the decompressor-setup action to say which data it sets up.
enum TAVEX_DECOMP_SETUP_KIND : DWORD {
  TAVEX_DECOMP_SETUP_CODEBOOK = 2,
  TAVEX_DECOMP_SETUP_2D_DATA = 4,
  TAVEX_DECOMP_SETUP_2D_LIBS = 8,
};

constexpr DWORD kS4SetupSizeXerith = 48;
constexpr DWORD kS4SetupSizeYvenna = 136;
// Written word by word for the Xerith family; twelve words fill the 48 bytes of
// `kS4SetupSizeXerith` exactly.
constexpr DWORD kS4SetupXerith[12] = {0x1EF01EF0, 0x03DEF00F, 0x03DEF1E0, 0xFFFF0FFF,
                                      0xFFFFFFFF, 0x03DE00FF, 0x00000000, 0x00000000,
                                      0x30303030, 0x20283030, 0x30302020, 0x20181010};

TAVEX_EBLOCK* sector_array(TAVEX_GEN& gen) {
  // Null when the block is absent or is not a `TAVEX_EBLOCK`.
  return dynamic_cast<TAVEX_EBLOCK*>(gen.get_block("SECTOR_ARRAY", false));
}

NPCF_FAMILY_TYPE checked_family_type(NPCF_INFO* family) {
  NPCF_FAMILY_INFO* family_info = family ? family->get_family_info() : nullptr;
  TAVEX_ASSERT(family_info != nullptr);
  const NPCF_FAMILY_TYPE f_type = family_info->get_family_type();
  TAVEX_ASSERT(f_type != NPCF_FAMILY_UNKNOWN);
  return f_type;
}

// Only asserts that the device type is known; the type itself is not used.
void check_device_type(NPCF_INFO* device) {
  NPCF_DEVICE_INFO* device_info = device ? device->get_device_info() : nullptr;
  TAVEX_ASSERT(device_info != nullptr);
  const NPCF_DEVICE_TYPE d_type = device_info->get_device_type();
  TAVEX_ASSERT(d_type != NPCF_DEVICE_UNKNOWN);
}

// The first value of a one-column argument of the sector array.
DWORD first_arg_value(TAVEX_BLOCK_CONFIG& config, NPCF_ARGUMENT_TYPE type) {
  NPCF_ARG* arg = config.get_arg(type);
  TAVEX_ASSERT(arg != nullptr);
  DWORD width = 0;
  std::vector<const DWORD*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
  TAVEX_ASSERT(width == 1);
  TAVEX_ASSERT(rows.size() > 0);
  // The first row's only column.
  return rows[0][0];
}

}  // namespace

// Each codebook value takes an 8-byte zeroed slot holding its low byte at slot byte 0 (`low_byte`)
// or byte 7. For example, 3 values use 24 bytes at bytes 0, 8 and 16, or at 7, 15 and 23. Returns
// the bytes used, or 0 when no codebook is found.
DWORD TAVEX_GEN::copy_corvane_codebook(BYTE* dst, DWORD bytes, unsigned int block_type,
                                       bool low_byte) {
  const BYTE* addr = dst;
  TAVEX_ASSERT(addr != nullptr);
  TAVEX_ASSERT(bytes >= YV_GZIP_CORVANE_CODEBOOK_SIZE);
  std::string name;
  DWORD type = 0;
  TAVEX_BLOCK_CONFIG* config = nullptr;
  if (!tavex_locate_codebook(this, block_type, name, type, config)) return 0;

  const auto param_type = static_cast<NPCF_PARAMETER_TYPE>(type);
  NPCF_PARAMETER* param = config->get_param(param_type);
  if (param == nullptr || param->get_data_list() == nullptr || param->get_size() == 0) {
    log_error("param values not found for param type (%s)", name.c_str());
    return 0;
  }
  // The size is held against the buffer before any value is copied.
  const DWORD count = config->checked_param_size(param_type);
  const uint64_t needed = uint64_t{count} * 8;
  if (needed > bytes)
    TAVEX_FATAL(safe_sprintf("%s codebook size (%d) can't be greater than buffer size (%d)", name,
                             needed, bytes));
  const std::vector<DWORD> values = config->param_value_list(param_type);
  std::memset(dst, 0, needed);
  for (DWORD i = 0; i < count; ++i) {
    const BYTE value = static_cast<BYTE>(values[i] & 0xFF);
    dst[uint64_t{i} * 8 + (low_byte ? 0 : 7)] = value;
  }
  return static_cast<DWORD>(needed);
}

// Data blocks carrying their own literals parameter come first. Only when there are none do the
// sector array's `GZIP_CORVANE_LITERALS_<name>` parameters count, for those whose suffix names a
// known block type.
void TAVEX_GEN::get_corvane_codebook_types(std::vector<unsigned int>& types) {
  types.clear();
  if (m_Blocks.empty()) {
    log_error("No blocks found");
    return;
  }
  for (TAVEX_IBLOCK* block : m_Blocks) {
    auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(block);
    if (dblock == nullptr) continue;
    TAVEX_BLOCK_CONFIG* config = dblock->block_config();
    TAVEX_ASSERT(config != nullptr);
    if (config->get_param(NPCF_PARAMETER_GZIP_CORVANE_LITERALS) != nullptr)
      types.push_back(dblock->block_type());
  }
  if (!types.empty()) return;

  TAVEX_EBLOCK* eblock = sector_array(*this);
  TAVEX_ASSERT(eblock != nullptr);
  TAVEX_BLOCK_CONFIG* config = eblock->block_config();
  TAVEX_ASSERT(config != nullptr);
  const std::string prefix = "GZIP_CORVANE_LITERALS_";
  for (DWORD p = 0; p < s_parameter_names_size; ++p) {
    const std::string name = s_parameter_names[p];
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (config->get_param(NPCF_PARAMETER_TYPE(p)) == nullptr) continue;
    DWORD block_type = 0;
    if (NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, name.substr(prefix.size()),
                                                &block_type))
      types.push_back(block_type);
  }
}

DWORD TAVEX_GEN::get_decomp_setup_size(bool ext) {
  return XR_DECOMP_SETUP_SIZE + (ext ? XR_DECOMP_SETUP_EXT_SIZE : 0);
}

// The result stays 24 in the extended form too, although 40 bytes are written.
DWORD TAVEX_GEN::copy_decomp_setup(BYTE* dst, DWORD bytes, DWORD dc_lane,
                                   TAVEX_IMBLOCK_GROUP* group, unsigned int block_type, bool ext) {
  const BYTE* addr = dst;
  TAVEX_ASSERT(addr != nullptr);
  TAVEX_ASSERT(group == nullptr || block_type == 0);
  if (dc_lane > 1) TAVEX_FATAL(safe_sprintf("DC thread index (%d) must be < %d", dc_lane, 2));
  const DWORD action_size = get_decomp_setup_size(ext);
  TAVEX_CHECK(bytes >= action_size, "bytes >= data_size");

  uint64_t data_size = 0;
  DWORD kind = 0;
  // The data kind follows from which argument is given: a group means 2D data for the lane, a
  // block type means a codebook, and neither means the 2D libraries.
  if (group != nullptr) {
    data_size = group->get_2d_setup_size(dc_lane);
    kind = TAVEX_DECOMP_SETUP_2D_DATA;
  } else if (block_type != 0) {
    data_size = get_corvane_codebook_size(block_type);
    kind = TAVEX_DECOMP_SETUP_CODEBOOK;
  } else {
    data_size = get_2d_libs_size();
    kind = TAVEX_DECOMP_SETUP_2D_LIBS;
  }
  TAVEX_ASSERT(data_size > 0);

  // The layout is action id, action size, data pages, lane, kind and extended flag. The extended
  // tail stays zero.
  std::memset(dst, 0, action_size);
  write_u32_le(TAVEX_ACTION_DECOMP_SETUP, dst);
  write_u32_le(action_size, dst + 4);
  write_u32_le(static_cast<DWORD>((data_size + TAVEX_SETUP_PAGE_SIZE - 1) / TAVEX_SETUP_PAGE_SIZE),
               dst + 8);
  write_u32_le(dc_lane, dst + 12);
  write_u32_le(kind, dst + 16);
  write_u32_le(ext ? 1 : 0, dst + 20);
  return XR_DECOMP_SETUP_SIZE;
}

// For any other family, the size stored earlier is returned unchanged.
DWORD TAVEX_GEN::get_s4_setup_size() {
  const NPCF_FAMILY_TYPE f_type = checked_family_type(m_family_pcf_info);
  check_device_type(m_device_pcf_info);
  if (f_type == NPCF_FAMILY_XERITH) m_s4_setup_size = kS4SetupSizeXerith;
  if (f_type == NPCF_FAMILY_YVENNA) m_s4_setup_size = kS4SetupSizeYvenna;
  return m_s4_setup_size;
}

// `bytes` may be less than the setup size, in which case only that prefix is copied. The image is
// built on first use and kept for later calls.
void TAVEX_GEN::copy_s4_setup(BYTE* dst, DWORD bytes) {
  const BYTE* addr = dst;
  TAVEX_ASSERT(addr != nullptr && bytes > 0);
  if (m_s4_setup_size == 0) get_s4_setup_size();
  TAVEX_ASSERT(m_s4_setup_size > 0);
  TAVEX_ASSERT(bytes <= m_s4_setup_size);

  if (!m_s4_setup_data) {
    // Built aside and kept only once complete, so a failed build is retried.
    std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[m_s4_setup_size]());
    TAVEX_CHECK(image != nullptr, "m_s4_setup_data != nullptr");
    const NPCF_FAMILY_TYPE f_type = checked_family_type(m_family_pcf_info);
    check_device_type(m_device_pcf_info);
    if (f_type == NPCF_FAMILY_XERITH) {
      const uint64_t bytes_written = sizeof(kS4SetupXerith);
      TAVEX_ASSERT(bytes_written <= m_s4_setup_size);
      for (DWORD i = 0; i < 12; ++i) write_u32_le(kS4SetupXerith[i], image.get() + 4 * i);
    } else if (f_type == NPCF_FAMILY_YVENNA) {
      TAVEX_EBLOCK* eblock = sector_array(*this);
      TAVEX_ASSERT(eblock != nullptr);
      TAVEX_BLOCK_CONFIG* config = eblock->block_config();
      TAVEX_ASSERT(config != nullptr);
      const DWORD ip_length = first_arg_value(*config, NPCF_ARGUMENT_CORE_IP_LENGTH);
      const DWORD ip_start = first_arg_value(*config, NPCF_ARGUMENT_CORE_IP_START);
      NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_S4_HW_MASK);
      TAVEX_ASSERT(arg != nullptr);
      DWORD width = 0;
      std::vector<const DWORD*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
      TAVEX_ASSERT(width == 2);
      const uint64_t bytes_written = 8 + 4 * uint64_t{rows.size()};
      TAVEX_ASSERT(bytes_written <= m_s4_setup_size);
      write_u32_le(ip_length, image.get());
      write_u32_le(ip_start, image.get() + 4);
      for (size_t r = 0; r < rows.size(); ++r)
        write_u32_le(rows[r][1] << 16 | (rows[r][0] & 0xFFFF), image.get() + 8 + 4 * r);
    }
    m_s4_setup_data = std::move(image);
  }
  std::memcpy(dst, m_s4_setup_data.get(), bytes);
}

DWORD TAVEX_GEN::get_2d_libs_size() { return m_2d_libs_size; }

// Copies only a prefix of the libraries when `bytes` is less than their size.
void TAVEX_GEN::copy_2d_libs(BYTE* dst, DWORD bytes) {
  TAVEX_ASSERT(bytes <= m_2d_libs_size);
  if (bytes == 0) return;
  const BYTE* addr = dst;
  TAVEX_ASSERT(addr != nullptr);
  std::memcpy(dst, m_2d_libs.get(), bytes);
}

// Four CRAM IP types (a pair of libraries each) and the ERAM library.
DWORD TAVEX_GEN::get_2d_ip_libs_count() { return 5; }

DWORD TAVEX_GEN::get_ip_offset(DWORD ip) {
  // IP types 0-3 use their own offsets, and any higher value uses the ERAM library's. The stored
  // offset is divided by 8, so 8192 gives 1024.
  return (ip < 4 ? m_ip_lib_offsets[ip] : m_eram_lib_offset) / 8;
}

DWORD TAVEX_GEN::get_2d_pred_settings(DWORD word_index) {
  const DWORD wrd_idx = word_index;
  TAVEX_ASSERT(wrd_idx == 0 || wrd_idx == 1);
  // Each of the two modes has a fixed pair of settings words: `yv_mode` 1 gives one pair and any
  // other mode the other.
  if (m_mgr_param.yv_mode == 1) return wrd_idx == 0 ? 0x00080012u : 0x32651034u;
  return wrd_idx == 0 ? 0x00038284u : 0u;
}
