#include "road_fw.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "npcf.h"
#include "road_common.h"
#include "road_errors.h"
#include "road_images.h"
#include "road_manifest.h"
#include "road_options.h"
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

// One decimal size a line; blank lines are skipped. The frames of a block
// are made up to its sizes and held together, so their sum is capped.
std::vector<DWORD> read_sizes(const std::string& path) {
  std::vector<DWORD> sizes;
  uint64_t total = 0;
  for (const ROAD_NUMBER_LINE& n :
       road_read_numbers(path, "a firmware size in bytes", 0, ROAD_FW_MAX_SIZE)) {
    total += n.value;
    if (total > ROAD_FW_MAX_SIZE) {
      throw ROAD_INPUT_ERROR(path + ":" + std::to_string(n.line) +
                             ": the sizes up to this line add up to " + std::to_string(total) +
                             " bytes, more than the " + std::to_string(ROAD_FW_MAX_SIZE) +
                             " of all firmware of a block");
    }
    sizes.push_back(n.value);
  }
  return sizes;
}

// Lines as the module reads them: at most 1021 characters and the line end.
constexpr size_t kMaxLineChars = 1021;
// Bytes of a record: count, two address bytes, type, data, checksum.
constexpr size_t kMaxRecordBytes = 64;
constexpr size_t kRecordOverhead = 5;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex2(unsigned v) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string{kHex[(v >> 4) & 15], kHex[v & 15]};
}

// A character for a message: itself in quotes when it prints, else \xNN.
std::string shown(char c) {
  const std::string text = road_shown_text(std::string_view(&c, 1), 1);
  return text.size() == 1 ? "'" + text + "'" : text;
}

// The image bytes of a data record, as the module places them: from the
// base of the last 02 or 04 record plus the record's address, unwrapped;
// or the words of a ROM file, one run from address 0. A base is at most
// 0xFFFF0000, so a start fits 32 bits; so does a line number, and a ROM
// file's bytes, of a file within its cap.
struct SPAN {
  uint32_t start;
  uint32_t line;
  uint32_t count;
  uint64_t end() const { return uint64_t{start} + count; }
};
static_assert(ROAD_FW_MAX_FILE_BYTES < (uint64_t{1} << 32));

std::string hex_address(uint64_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + digits;
}

// Where two records write the same byte the module keeps parts of each, so
// overlaps are refused. Sorted by start, a record overlaps an earlier one
// exactly when it starts below the furthest end so far; records that only
// touch are fine.
void check_overlaps(const std::string& path, std::vector<SPAN>& spans) {
  std::sort(spans.begin(), spans.end(), [](const SPAN& a, const SPAN& b) {
    return a.start != b.start ? a.start < b.start : a.line < b.line;
  });
  const SPAN* reach = nullptr;  // the record of the furthest end so far
  for (const SPAN& s : spans) {
    if (reach != nullptr && s.start < reach->end()) {
      const uint64_t last = std::min(s.end(), reach->end()) - 1;
      const std::string bytes = last == s.start
                                    ? "byte " + hex_address(last)
                                    : "bytes " + hex_address(s.start) + " to " + hex_address(last);
      throw ROAD_INPUT_ERROR(path + ":" + std::to_string(std::max(s.line, reach->line)) +
                             ": the record writes " + bytes + ", which line " +
                             std::to_string(std::min(s.line, reach->line)) +
                             " writes too (records of a firmware file must not overlap)");
    }
    if (reach == nullptr || s.end() > reach->end()) reach = &s;
  }
}

// The data records' spans, sorted by address.
std::vector<SPAN> check_record_text(const std::string& path, std::string_view text) {
  bool ended = false;  // by its end-of-file record
  std::string error;
  uint32_t base = 0;
  // Of the data records: each takes a line of at least 14 characters, so
  // room for all is taken once and stays below the file's own size.
  std::vector<SPAN> spans;
  spans.reserve(text.size() / 14);
  const size_t last = road_each_line(text, [&](std::string_view line, size_t no, bool closed) {
    const std::string at = path + ":" + std::to_string(no) + ": ";
    if (line.size() > kMaxLineChars) {
      error = at + "a line of " + std::to_string(line.size()) + " characters, more than " +
              std::to_string(kMaxLineChars);
    } else if (line.find('\0') != std::string_view::npos) {
      error = at + "a zero byte";
    } else if (!closed && !is_space(line.back())) {
      error = at + "the last line has no line end (the file is cut short)";
    }
    if (!error.empty()) return false;
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (line.empty() || line[0] != ':') return true;  // not a record
    const std::string_view digits = line.substr(1);
    if (digits.size() % 2 != 0) {
      error = at + "a record of " + std::to_string(digits.size()) + " digits, not whole bytes";
      return false;
    }
    const size_t n = digits.size() / 2;
    if (n > kMaxRecordBytes) {
      error = at + "a record of " + std::to_string(n) + " bytes, more than " +
              std::to_string(kMaxRecordBytes);
      return false;
    }
    BYTE rec[kMaxRecordBytes] = {};
    for (size_t k = 0; k < digits.size(); ++k) {
      const int v = hex_value(digits[k]);
      if (v < 0) {
        error = at + shown(digits[k]) + " is not a hexadecimal digit";
        return false;
      }
      rec[k / 2] = static_cast<BYTE>((rec[k / 2] << 4) | v);
    }
    if (n < kRecordOverhead || rec[0] + kRecordOverhead != n) {
      error = at + "a record of " + std::to_string(n) + " bytes whose byte count says " +
              std::to_string(n == 0 ? 0 : rec[0]) + " data bytes (a record holds 5 bytes more)";
      return false;
    }
    unsigned sum = 0;
    for (size_t k = 0; k + 1 < n; ++k) sum += rec[k];
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    if (rec[n - 1] != expected) {
      error = at + "checksum " + hex2(rec[n - 1]) + ", the record's bytes make " + hex2(expected);
      return false;
    }
    const unsigned count = rec[0];
    const unsigned type = rec[3];
    const unsigned wants = type == 2 || type == 4 ? 2 : (type == 3 || type == 5 ? 4 : count);
    if (type > 5) {
      error = at + "record type " + hex2(type) + ", not one of a firmware file (00 to 05)";
    } else if (count != wants) {
      error = at + "a type " + hex2(type) + " record of " + std::to_string(count) +
              " data bytes, not " + std::to_string(wants);
    }
    if (!error.empty()) return false;
    if (type == 2 || type == 4) {
      base = (uint32_t{rec[4]} << 8 | rec[5]) * (type == 2 ? 16u : 65536u);
    } else if (type == 0 && count != 0) {
      spans.push_back({base + (uint32_t{rec[1]} << 8 | rec[2]), static_cast<uint32_t>(no), count});
    }
    ended = type == 1;
    return !ended;
  });
  if (!error.empty()) throw ROAD_INPUT_ERROR(error);
  if (!ended) {
    throw ROAD_INPUT_ERROR(path + (last == 0 ? std::string(": an empty file")
                                             : ":" + std::to_string(last) + ": the file ends") +
                           " without its end-of-file record (:00000001FF): it is cut short");
  }
  check_overlaps(path, spans);
  return spans;
}

// The one span of the file's words.
std::vector<SPAN> check_rom_text(const std::string& path, std::string_view text) {
  std::string error;
  const size_t lines = road_each_line(text, [&](std::string_view line, size_t no, bool) {
    const std::string at = path + ":" + std::to_string(no) + ": ";
    if (line.size() > kMaxLineChars) {
      error = at + "a line of " + std::to_string(line.size()) + " characters, more than " +
              std::to_string(kMaxLineChars);
    } else if (line.size() < 3) {
      error = at + "a line shorter than three characters";
    } else {
      for (size_t k = 0; k < 3 && error.empty(); ++k) {
        if (hex_value(line[k]) < 0) error = at + shown(line[k]) + " is not a hexadecimal digit";
      }
    }
    if (!error.empty()) error += " (a ROM file holds one three-digit hexadecimal word a line)";
    return error.empty();
  });
  if (!error.empty()) throw ROAD_INPUT_ERROR(error);
  if (lines == 0) return {};
  return {SPAN{0, 1, static_cast<uint32_t>(2 * lines)}};
}

std::vector<SPAN> check_text(const std::string& path, std::string_view text) {
  return is_record_file(path) ? check_record_text(path, text) : check_rom_text(path, text);
}

// Image bytes [first, end).
struct WINDOW {
  uint64_t first;
  uint64_t end;
};

// The image bytes that the frames of one file read, in ascending order, for
// its size in fw_sizes and its image end (its highest record end): the data
// frames reach the size, and copying stops at the image end. Split firmware
// reads image bytes 0-1023 into its head frame, data frame i from 0x1000000
// + 2048 i while i < 256 and from 0x5000000 + 2048 (i - 256) after; its image
// end counts from 0x4F80000 in data-frame offsets, so a data frame reads only
// its bytes below that offset, whichever window it reads.
std::vector<WINDOW> read_windows(DWORD fw_type, uint64_t fw_size, uint64_t image_end) {
  if (fw_type != TAVEX_XR_SPLIT_FW) return {{0, std::min(fw_size, image_end)}};
  std::vector<WINDOW> windows = {{0, std::min<uint64_t>(TAVEX_SPLIT_FW_HEAD_BYTES, image_end)}};
  // Sizes below the head, and images that end below the base, are refused.
  if (fw_size < TAVEX_SPLIT_FW_HEAD_BYTES || image_end < TAVEX_SPLIT_FW_END_BASE) return windows;
  const uint64_t reach =
      std::min(fw_size - TAVEX_SPLIT_FW_HEAD_BYTES, image_end - TAVEX_SPLIT_FW_END_BASE);
  const uint64_t low = uint64_t{TAVEX_SPLIT_FW_LOW_FRAMES} * TAVEX_SPLIT_FW_PAYLOAD;
  windows.push_back(
      {TAVEX_SPLIT_FW_LOW_ADDRESS, TAVEX_SPLIT_FW_LOW_ADDRESS + std::min(reach, low)});
  if (reach > low) {
    windows.push_back({TAVEX_SPLIT_FW_HIGH_ADDRESS, TAVEX_SPLIT_FW_HIGH_ADDRESS + (reach - low)});
  }
  return windows;
}

// The bytes of `spans` (sorted by address) outside `windows` (ascending):
// how many, and the first one's address.
struct UNREAD {
  uint64_t bytes = 0;
  uint64_t first = 0;
};

UNREAD unread_of(const std::vector<SPAN>& spans, const std::vector<WINDOW>& windows) {
  UNREAD u;
  auto add = [&](uint64_t from, uint64_t to) {
    if (to <= from) return;
    if (u.bytes == 0) u.first = from;
    u.bytes += to - from;
  };
  for (const SPAN& s : spans) {
    uint64_t at = s.start;  // the span's bytes below `at` are accounted for
    for (const WINDOW& w : windows) {
      if (w.end <= at || w.first >= w.end) continue;
      if (w.first >= s.end()) break;
      add(at, w.first);
      at = std::max(at, w.end);
    }
    add(at, s.end());
  }
  return u;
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
  // road_check_firmware_text passed it at intake.
  throw ROAD_INTERNAL_ERROR(file.path +
                            ": the module does not read a firmware file that the program's own "
                            "check of its lines passed");
}

}  // namespace

std::string road_sample_firmware() { return road_sample_data() + "/fw"; }

std::vector<ROAD_FW_BLOCK> road_find_firmware(TAVEX_IGEN* gen, const std::string& root,
                                              DWORD fw_type) {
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
      const bool known = entry == kSizesFile || is_firmware_file(entry);
      // Told by its status alone: a FIFO is never opened.
      if (known && !e.is_regular_file(ec)) {
        throw ROAD_INPUT_ERROR(dir + "/" + entry + ": not a regular file");
      }
      if (entry == kSizesFile) {
        has_sizes = true;
      } else if (known) {
        check_manifest_path(dir + "/" + entry, "the firmware file's name");
        names.push_back(entry);
      } else {
        throw ROAD_INPUT_ERROR(dir + "/" + entry + ": not a firmware file (" + fw.name +
                               "/ holds .hex, .thex and .rom files and " + kSizesFile + ")");
      }
    }
    if (ec) throw ROAD_INPUT_ERROR(dir + ": cannot be listed: " + ec.message());
    std::sort(names.begin(), names.end());  // byte-wise
    if (!names.empty() && !has_sizes) {
      throw ROAD_INPUT_ERROR(sizes_path(fw) +
                             ": no such file (the firmware sizes, one a line "
                             "for each of the " +
                             std::to_string(names.size()) + " firmware files)");
    }
    // One size for each file: a size more or less would shift the others.
    const std::vector<DWORD> sizes = has_sizes ? read_sizes(sizes_path(fw)) : std::vector<DWORD>();
    if (sizes.size() != names.size()) {
      throw ROAD_INPUT_ERROR(sizes_path(fw) + ": " + std::to_string(sizes.size()) + " sizes for " +
                             std::to_string(names.size()) +
                             " firmware files (one a line for each, in byte-wise name order)");
    }
    for (size_t k = 0; k < names.size(); ++k) {
      ROAD_FW_FILE f;
      f.path = dir + "/" + names[k];
      const IMAGE_BUFFER text = read_image_upto(f.path, ROAD_FW_MAX_FILE_BYTES, "a firmware file");
      const std::vector<SPAN> spans = check_text(
          f.path, std::string_view(reinterpret_cast<const char*>(text.data()), text.size));
      f.bytes = text.size;
      f.fw_size = sizes[k];
      for (const SPAN& s : spans) f.image_end = std::max(f.image_end, s.end());
      const UNREAD unread = unread_of(spans, read_windows(fw_type, f.fw_size, f.image_end));
      f.unread_bytes = unread.bytes;
      f.first_unread = unread.first;
      fw.files.push_back(std::move(f));
    }
    found.push_back(std::move(fw));
  }
  return found;
}

void road_check_firmware_text(const std::string& path, std::string_view text) {
  check_text(path, text);
}

std::string road_firmware_unread_note(const ROAD_FW_BLOCK& fw) {
  std::string note;
  for (const ROAD_FW_FILE& f : fw.files) {
    if (f.unread_bytes == 0) continue;
    note += "; " + f.path + ": " + road_count_of(f.unread_bytes, "record byte") +
            " that no frame reads, the first at " + hex_address(f.first_unread);
  }
  return note;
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
  // Split firmware has payloads of its own, and a fixed number of frames.
  if (param->fw_type != TAVEX_XR_SPLIT_FW) {
    const uint64_t payload =
        param->fw_payload_size != 0 ? param->fw_payload_size : TAVEX_FW_DEFAULT_PAYLOAD;
    uint64_t frames = 0;
    for (const ROAD_FW_FILE& f : fw.files) frames += (uint64_t{f.fw_size} + payload - 1) / payload;
    if (frames > ROAD_FW_MAX_FRAMES) {
      throw ROAD_INPUT_ERROR(sizes_path(fw) + ": its sizes make " + std::to_string(frames) +
                             " data frames of " + std::to_string(payload) +
                             " payload bytes (--fw-payload-size), more than the " +
                             std::to_string(ROAD_FW_MAX_FRAMES) + " of a firmware block");
    }
  }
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
    if (s_checking.fw_type != TAVEX_XR_SPLIT_FW) {
      return f.path + ": the firmware image does not fit its size of " + size + " bytes in " +
             s_checking.sizes;
    }
    // Split firmware counts its image end from 0x4F80000, in the bytes of
    // the data frames that follow the head frame.
    const std::string ends = f.path + ": the firmware image ends at " + hex_address(f.image_end);
    if (f.image_end < TAVEX_SPLIT_FW_END_BASE) {
      return ends + ", below " + hex_address(TAVEX_SPLIT_FW_END_BASE) +
             ", where split firmware counts its image end from";
    }
    return ends + ", " + std::to_string(f.image_end - TAVEX_SPLIT_FW_END_BASE) + " bytes past " +
           hex_address(TAVEX_SPLIT_FW_END_BASE) + ", more than the " +
           std::to_string(uint64_t{f.fw_size} - TAVEX_SPLIT_FW_HEAD_BYTES) +
           " bytes of data frames that its size of " + size + " bytes in " + s_checking.sizes +
           " leaves after the " + std::to_string(TAVEX_SPLIT_FW_HEAD_BYTES) +
           "-byte head frame (split firmware)";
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
