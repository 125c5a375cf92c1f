#include "road_fw.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "npcf.h"
#include "road.h"
#include "road_errors.h"
#include "road_outputs.h"

namespace {

namespace fs = std::filesystem;

const char* const kSizesFile = "fw_sizes";

std::string extension_of(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  stl_tolower(ext);
  return ext;
}

bool is_record_file(const std::string& name) {
  const std::string ext = extension_of(name);
  return ext == "hex" || ext == "thex";
}

bool is_firmware_file(const std::string& name) {
  return is_record_file(name) || extension_of(name) == "rom";
}

// One decimal size a line; blank lines are skipped.
std::vector<DWORD> read_sizes(const std::string& path) {
  std::vector<DWORD> sizes;
  for (const ROAD_NUMBER_LINE& n : road_read_numbers(path, "a firmware size", 0, 0xFFFFFFFF))
    sizes.push_back(n.value);
  return sizes;
}

// The firmware file being read on its own, for the fatal-error handler.
struct CHECKING {
  const ROAD_FW_FILE* file = nullptr;
  std::string sizes;  // the sizes file that gave its size
  DWORD fw_type = TAVEX_XR_NO_FW;
};
CHECKING s_checking;

class CHECKING_SCOPE {
 public:
  CHECKING_SCOPE(const ROAD_FW_FILE& file, const std::string& sizes, DWORD fw_type) {
    s_checking = CHECKING{&file, sizes, fw_type};
  }
  ~CHECKING_SCOPE() { s_checking = CHECKING(); }
  CHECKING_SCOPE(const CHECKING_SCOPE&) = delete;
  CHECKING_SCOPE& operator=(const CHECKING_SCOPE&) = delete;
};

std::string sizes_path(const ROAD_FW_BLOCK& fw) { return fw.dir + "/" + kSizesFile; }

// The generator's blocks of `frame_type` whose type has a name, in block
// order, with that name.
std::vector<std::pair<TAVEX_IBLOCK*, std::string>> named_blocks(TAVEX_IGEN* gen,
                                                                DWORD frame_type) {
  std::vector<std::pair<TAVEX_IBLOCK*, std::string>> found;
  for (int i = 0; i < gen->max_block_index(); ++i) {
    TAVEX_IBLOCK* block = gen->get_block_by_index(static_cast<DWORD>(i));
    if (block == nullptr || block->frame_type() != frame_type) continue;
    const char* name = NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_BLOCK, block->block_type());
    if (name != nullptr && *name != '\0') found.emplace_back(block, name);
  }
  return found;
}

// Reads `file` alone in a stand-alone block of the firmware block's kind.
void check_file(TAVEX_IGEN* gen, const ROAD_FW_BLOCK& fw, const ROAD_FW_FILE& file) {
  auto* parent = dynamic_cast<TAVEX_GEN*>(gen);
  auto* block = dynamic_cast<TAVEX_DBLOCK*>(fw.block);
  if (parent == nullptr || block == nullptr || block->frame_info() == nullptr) {
    throw ROAD_INTERNAL_ERROR(fw.name + ": not a data block of the module's generator");
  }
  std::unique_ptr<TAVEX_DBLOCK> alone(
      tavex_get_block_factory()->create_dblock(fw.block->block_type(), parent));
  alone->set_frame_info(new FRAME_INFO(*block->frame_info()));
  alone->set_data_from_file(TAVEX_BLOCK_DATA_CRAM, file.path);
  TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  param->fw_sizes = {file.fw_size};
  const CHECKING_SCOPE checking(file, sizes_path(fw), param->fw_type);
  if (alone->process(false)) return;
  throw ROAD_INPUT_ERROR(
      file.path + ": the firmware file does not read (" +
      (is_record_file(file.path)
           ? "a malformed record, a line longer than 1021 characters or a last line without its "
             "line end"
           : "a line whose first three characters are not hexadecimal digits") +
      ")");
}

}  // namespace

std::string road_sample_firmware() { return road_sample_data() + "/fw"; }

std::vector<ROAD_FW_BLOCK> road_find_firmware(TAVEX_IGEN* gen, const std::string& root) {
  std::vector<ROAD_FW_BLOCK> found;
  for (const auto& [block, name] : named_blocks(gen, NPCF_FRAME_XR_FW_FILE)) {
    ROAD_FW_BLOCK fw;
    fw.block = block;
    fw.name = name;
    std::error_code ec;
    const std::string dir = root + "/" + fw.name;
    if (!fs::is_directory(dir, ec)) {
      found.push_back(std::move(fw));
      continue;
    }
    fw.dir = dir;
    std::vector<std::string> names;
    bool has_sizes = false;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      const std::string entry = e.path().filename().string();
      const bool file = e.is_regular_file(ec);
      if (file && entry == kSizesFile) {
        has_sizes = true;
      } else if (file && is_firmware_file(entry)) {
        names.push_back(entry);
      } else {
        throw ROAD_INPUT_ERROR(dir + "/" + entry + ": not a firmware file (" + fw.name +
                               "/ holds .hex, .thex and .rom files and " + kSizesFile + ")");
      }
    }
    if (ec) throw ROAD_INPUT_ERROR(dir + ": cannot be listed: " + ec.message());
    std::sort(names.begin(), names.end());  // byte-wise
    if (!names.empty()) {
      if (!has_sizes) {
        throw ROAD_INPUT_ERROR(sizes_path(fw) +
                               ": no such file (the firmware sizes, one a line "
                               "for each of the " +
                               std::to_string(names.size()) + " firmware files)");
      }
      const std::vector<DWORD> sizes = read_sizes(sizes_path(fw));
      if (sizes.size() < names.size()) {
        throw ROAD_INPUT_ERROR(sizes_path(fw) + ": " + std::to_string(sizes.size()) +
                               " sizes for " + std::to_string(names.size()) + " firmware files");
      }
      for (size_t k = 0; k < names.size(); ++k) {
        ROAD_FW_FILE f;
        f.path = dir + "/" + names[k];
        if (!std::ifstream(f.path, std::ios::binary)) {
          throw ROAD_INPUT_ERROR(f.path + ": cannot be read");
        }
        f.bytes = file_size_of(f.path);
        f.fw_size = sizes[k];
        fw.files.push_back(std::move(f));
      }
    }
    found.push_back(std::move(fw));
  }
  return found;
}

std::vector<ROAD_PARAMS_BLOCK> road_find_parameter_blocks(TAVEX_IGEN* gen) {
  std::vector<ROAD_PARAMS_BLOCK> found;
  for (const auto& [block, name] : named_blocks(gen, NPCF_FRAME_XR_FW_PARAMS))
    found.push_back({block, name, {}});
  return found;
}

ROAD_FW_TYPE_SCOPE::ROAD_FW_TYPE_SCOPE(TAVEX_IGEN* gen, DWORD fw_type)
    : m_param(gen->get_mgr_param()), m_fw_type(m_param->fw_type) {
  m_param->fw_type = static_cast<TAVEX_XR_FW_TYPE>(fw_type);
}

ROAD_FW_TYPE_SCOPE::~ROAD_FW_TYPE_SCOPE() { m_param->fw_type = m_fw_type; }

ROAD_FW_SCOPE::ROAD_FW_SCOPE(TAVEX_IGEN* gen, const ROAD_FW_BLOCK& fw, DWORD fw_type,
                             DWORD payload_size)
    : m_type(gen, fw_type),
      m_param(gen->get_mgr_param()),
      m_payload_size(m_param->fw_payload_size),
      m_sizes(m_param->fw_sizes) {
  m_param->fw_payload_size = payload_size;
  m_param->fw_sizes.clear();
  for (const ROAD_FW_FILE& f : fw.files) m_param->fw_sizes.push_back(f.fw_size);
}

ROAD_FW_SCOPE::~ROAD_FW_SCOPE() {
  m_param->fw_payload_size = m_payload_size;
  m_param->fw_sizes = m_sizes;
}

void road_process_firmware(TAVEX_IGEN* gen, ROAD_FW_BLOCK& fw) {
  TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  const std::vector<DWORD> sizes = param->fw_sizes;
  for (const ROAD_FW_FILE& f : fw.files) check_file(gen, fw, f);
  param->fw_sizes = sizes;
  for (const ROAD_FW_FILE& f : fw.files)
    fw.block->set_data_from_file(TAVEX_BLOCK_DATA_CRAM, f.path);
  if (!gen->do_block(fw.name)) {
    throw ROAD_INTERNAL_ERROR(fw.name + ": the firmware block failed although each of its files " +
                              "read on its own");
  }
  fw.frames = fw.block->get_number_of_frames();
  fw.frame_bytes = fw.block->get_block_size();
}

ROAD_PARAMS_BUILD road_process_parameters(TAVEX_IGEN* gen, const ROAD_PARAMS_BLOCK& params) {
  ROAD_PARAMS_BUILD build;
  build.fw_type = gen->get_mgr_param()->fw_type;
  if (!gen->do_block(params.name)) {
    throw ROAD_INTERNAL_ERROR(params.name + ": the sector-parameter block failed under fw_type " +
                              std::to_string(build.fw_type));
  }
  build.frames = params.block->get_number_of_frames();
  build.frame_bytes = params.block->get_block_size();
  return build;
}

std::string road_firmware_input_error(const MSG_FATAL_INFO& info) {
  if (s_checking.file == nullptr) return std::string();
  const ROAD_FW_FILE& f = *s_checking.file;
  const std::string size = std::to_string(f.fw_size);
  if (info.text == "fw_size >= (m_last_blk_address + m_last_blk_len)") {
    return f.path + ": the firmware image does not fit its size of " + size + " bytes in " +
           s_checking.sizes +
           (s_checking.fw_type == TAVEX_XR_SPLIT_FW
                ? " (split firmware: a 1024-byte head, then the image from address 0x4F80000)"
                : "");
  }
  if (info.text.rfind("fw_sizes entry ", 0) == 0) {
    return f.path + ": its size of " + size + " bytes in " + s_checking.sizes +
           " is below the 1024-byte head of split firmware";
  }
  if (info.text.rfind("Frames of firmware file ", 0) == 0) {
    return f.path + ": its size of " + size + " bytes in " + s_checking.sizes +
           " makes more frame bytes than an output block holds (4294967295)";
  }
  if (info.text == "strlen(line) >= 3") {
    return f.path + ": a line shorter than three characters (a ROM file holds one three-digit " +
           "word a line)";
  }
  if (info.text.rfind("Unable to open firmware file", 0) == 0) return f.path + ": cannot be read";
  return std::string();
}
