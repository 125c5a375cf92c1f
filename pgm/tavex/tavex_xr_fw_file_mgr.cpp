#include "tavex_xr_fw_file_mgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_mgr_param.h"

namespace {

// Lines are read 1023 bytes at a time: at most 1022 characters and the
// terminating zero.
constexpr DWORD kReadLimit = 1023;
// Bytes of one record: count, two address bytes, type, data, checksum.
constexpr DWORD kMaxRecordBytes = 64;
constexpr DWORD kRecordOverhead = 5;
// Split firmware: a 1024-byte head frame, then 2048-byte frames addressed
// in a low window for the first 256 frames and a high window after them.
constexpr DWORD kSplitPayload = TAVEX_SPLIT_FW_PAYLOAD;
constexpr DWORD kSplitHeadBytes = TAVEX_SPLIT_FW_HEAD_BYTES;
constexpr DWORD kSplitLowFrames = TAVEX_SPLIT_FW_LOW_FRAMES;
constexpr DWORD kSplitLowAddress = TAVEX_SPLIT_FW_LOW_ADDRESS;
// Image address of data-frame offset 0 in the high window.
constexpr uint64_t kSplitHighBase = TAVEX_SPLIT_FW_END_BASE;
constexpr DWORD kContentOffset = 12;  // M when frames carry a header
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFF;  // a block's size is a DWORD

// Header words of the frames.
constexpr DWORD kHeaderWord = 0x2020;
constexpr DWORD kHeaderStart = 0x10006;
constexpr DWORD kHeaderClose = 4;
constexpr DWORD kBarrierWord = 0x202B;
constexpr DWORD kEndWord = 0x2026;
constexpr DWORD kControlWord = 0x3019;
constexpr DWORD kCloseCommand = 0x40000E8;
constexpr DWORD kFamilyYv = 0x4000168;
constexpr DWORD kFamily = 0x4000148;
constexpr DWORD kExtFlag = 0x1000000;  // type-7 flag of the mode-3 frames

const char* const kSizeCheck = "fw_size >= (m_last_blk_address + m_last_blk_len)";

struct FILE_CLOSER {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FILE_PTR = std::unique_ptr<FILE, FILE_CLOSER>;

FILE_PTR open_firmware_file(const std::string& path) {
  FILE_PTR file(FIO_FILE_SYSTEM::fopen(path, "r"));
  if (!file) TAVEX_FATAL(safe_sprintf("Unable to open firmware file (%s)", path));
  return file;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads of at most 1022 characters, each ending after its line end. The
// text of a read is what a C string holds: it ends at the first zero byte.
class LINE_READER {
 public:
  explicit LINE_READER(FILE* file) : m_file(file) {}

  // False at the end of the file.
  bool next() {
    m_count = 0;
    m_cut = false;
    int c = 0;
    while (m_count < kReadLimit - 1 && (c = std::getc(m_file)) != EOF) {
      m_buf[m_count++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    m_buf[m_count] = '\0';
    if (m_count == kReadLimit - 1 && c != '\n') {
      // A full read is cut by the limit when more of its line follows. A
      // line end right after it ends this line, not a blank one, so that
      // line numbers stay those of the file.
      const int more = std::getc(m_file);
      if (more != EOF && more != '\n') {
        std::ungetc(more, m_file);
        m_cut = true;
      }
    }
    return m_count > 0;
  }
  // The read ends in white space (its line end, or the trailing white space
  // of a last line without one) and was not cut by the read limit.
  bool has_line_end() const { return m_count > 0 && !m_cut && is_space(m_buf[m_count - 1]); }
  std::string_view text() const { return std::string_view(m_buf, std::strlen(m_buf)); }

 private:
  FILE* m_file;
  char m_buf[kReadLimit];
  DWORD m_count = 0;
  bool m_cut = false;
};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void print_error(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

enum class FW_FORMAT { RECORDS, ROM };

FW_FORMAT format_of(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) TAVEX_FATAL("Unknown firmware format");
  std::string ext = path.substr(dot + 1);
  stl_tolower(ext);
  if (ext == "hex" || ext == "thex") return FW_FORMAT::RECORDS;
  if (ext == "rom") return FW_FORMAT::ROM;
  TAVEX_FATAL("Unknown firmware format");
}

DWORD header_mode_of(const FRAME_INFO& info, DWORD fw_type) {
  if (fw_type == TAVEX_XR_PELLAM_FW2) return 2;
  if (fw_type == TAVEX_XR_FRAMED_FW || fw_type == TAVEX_XR_FRAMED_FW_EXT) return 3;
  return info.frame_mode;
}

// ((bytes) x 64 with bits 0-7 cleared) OR the 8-bit sequence number.
DWORD length_word(DWORD bytes, DWORD shift, DWORD sequence) {
  return ((bytes << shift) & ~0xFFu) | (sequence & 0xFFu);
}

}  // namespace

TAVEX_XR_FW_FILE_MGR::~TAVEX_XR_FW_FILE_MGR() = default;

bool TAVEX_XR_FW_FILE_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  m_files = block->get_user_datafile();
  m_file_index = 0;
  m_several_files = 0;
  m_last_file = 0;
  if (m_files.empty()) return true;
  m_several_files = m_files.size() >= 2 ? 1 : 0;
  TAVEX_CHECK(block->gen() != nullptr, "gen != NULL");
  // Every file needs its size before any is read.
  const std::vector<DWORD>& sizes = block->gen()->get_mgr_param()->fw_sizes;
  if (sizes.size() < m_files.size()) {
    TAVEX_FATAL(safe_sprintf("fw_sizes holds %u entries: none for firmware file %u (%s)",
                             sizes.size(), sizes.size(), m_files[sizes.size()]));
  }
  block->clear_frames();
  m_last_blk_address.assign(m_files.size(), 0);
  m_last_blk_len.assign(m_files.size(), 0);

  bool all_read = true;
  for (; m_file_index < m_files.size(); ++m_file_index) {
    const std::string& path = m_files[m_file_index];
    m_last_file = m_file_index + 1 == m_files.size() ? 1 : 0;
    m_data_blocks.clear();
    m_image.reset();
    m_image_size = 0;
    m_image_end = 0;
    m_num_frames = 0;
    const bool read =
        format_of(path) == FW_FORMAT::RECORDS ? read_record_file(path) : read_rom_file(path);
    bool ok = false;
    if (read) {
      build_image(block);
      ok = partial_process(block, config, 0, 1);
    }
    all_read = all_read && ok;
  }
  return all_read;
}

bool TAVEX_XR_FW_FILE_MGR::read_record_file(const std::string& path) {
  const FILE_PTR file = open_firmware_file(path);
  LINE_READER reader(file.get());
  DWORD line_no = 0;
  uint64_t base = 0;
  bool ok = true;
  while (ok && reader.next()) {
    ++line_no;
    // A read that does not end in white space is a line too long, or a
    // last line that was never ended.
    if (!reader.has_line_end()) return false;
    std::string_view line = reader.text();
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (line.empty() || line[0] != ':') continue;
    const size_t digits = line.size() - 1;
    if (digits % 2 != 0 || digits / 2 > kMaxRecordBytes) return false;

    // Digits that are not hexadecimal fail the file, but the record is
    // still decoded and handled; bytes beyond the decoded ones read as 0.
    BYTE rec[kMaxRecordBytes] = {};
    const DWORD n = static_cast<DWORD>(digits / 2);
    for (DWORD i = 0; i < n; ++i) {
      const char hi = line[1 + 2 * i];
      const char lo = line[2 + 2 * i];
      if (!is_hex_digit(hi) || !is_hex_digit(lo)) ok = false;
      rec[i] = static_cast<BYTE>(hex_digit_value(hi) * 16 + hex_digit_value(lo));
    }
    const DWORD count = rec[0];
    const DWORD type = rec[3];
    const BYTE* data = rec + 4;
    if (count + kRecordOverhead != n) {
      print_error(safe_sprintf("Error: bad line length or unspported record type %d at line %d\n",
                               type, line_no));
      return false;
    }
    switch (type) {
      case 0: {
        FW_DATA_BLOCK run;
        run.address = base + (DWORD{rec[1]} << 8 | rec[2]);
        run.data.assign(data, data + count);
        m_last_blk_address[m_file_index] = run.address;
        m_last_blk_len[m_file_index] = count;
        m_data_blocks.push_back(std::move(run));
        break;
      }
      case 1:
        return ok;
      case 2:
      case 4:
        if (count != 2) {
          print_error(
              safe_sprintf("Error: bad type %02d record with incorrect byte count %d at "
                           "line %d\n",
                           type, count, line_no));
          return false;
        }
        base = uint64_t{DWORD{data[0]} << 8 | data[1]} * (type == 2 ? 16 : 65536);
        break;
      case 3:
      case 5:
        // Start addresses mean nothing to an image.
        if (count != 4) {
          print_error(
              safe_sprintf("Error: bad type 05 record with incorrect byte count %d at line %d\n",
                           count, line_no));
          return false;
        }
        break;
      default:
        print_error(safe_sprintf("Error: bad line length or unspported record type %d at line %d\n",
                                 type, line_no));
        return false;
    }
  }
  return ok;
}

bool TAVEX_XR_FW_FILE_MGR::read_rom_file(const std::string& path) {
  const FILE_PTR file = open_firmware_file(path);
  LINE_READER reader(file.get());
  // Line k holds the 16-bit word at address 2k; the lines make one run.
  FW_DATA_BLOCK run;
  while (reader.next()) {
    const std::string_view line = reader.text();
    TAVEX_CHECK(line.size() >= 3, "strlen(line) >= 3");
    // A digit that is not hexadecimal would give a word of no meaning; the
    // file fails instead, as a record file with such a digit does.
    if (!is_hex_digit(line[0]) || !is_hex_digit(line[1]) || !is_hex_digit(line[2])) return false;
    run.data.push_back(static_cast<BYTE>(hex_digit_value(line[1]) * 16 + hex_digit_value(line[2])));
    run.data.push_back(static_cast<BYTE>(hex_digit_value(line[0])));
  }
  if (!run.data.empty()) {
    m_last_blk_address[m_file_index] = run.data.size() - 2;
    m_last_blk_len[m_file_index] = 2;
    m_data_blocks.push_back(std::move(run));
  }
  return true;
}

uint64_t TAVEX_XR_FW_FILE_MGR::firmware_size(const TAVEX_MGR_PARAM& param) const {
  const uint64_t size = param.fw_sizes[m_file_index];
  if (param.fw_type != TAVEX_XR_SPLIT_FW) return size;
  if (size < kSplitHeadBytes) {
    TAVEX_FATAL(safe_sprintf("fw_sizes entry %u (%u) of split firmware file (%s) is below %u",
                             m_file_index, size, m_files[m_file_index], kSplitHeadBytes));
  }
  return size - kSplitHeadBytes;
}

void TAVEX_XR_FW_FILE_MGR::build_image(TAVEX_DBLOCK* block) {
  const TAVEX_MGR_PARAM& param = *block->gen()->get_mgr_param();
  const uint64_t size = firmware_size(param);
  // The image reaches the highest record end, whatever the record order.
  uint64_t end = 0;
  for (const FW_DATA_BLOCK& run : m_data_blocks) end = std::max(end, run.end());
  // Split firmware counts E in data-frame offsets of the high window; an
  // image that ends below that window cannot be framed.
  uint64_t frame_end = end;
  if (param.fw_type == TAVEX_XR_SPLIT_FW) {
    if (end < kSplitHighBase) TAVEX_FATAL(kSizeCheck);
    frame_end = end - kSplitHighBase;
    m_last_blk_address[m_file_index] -= std::min(m_last_blk_address[m_file_index], kSplitHighBase);
  }
  // Checked before anything is allocated: a record far out must not make a
  // small file ask for a large image.
  if (size < frame_end) TAVEX_FATAL(kSizeCheck);
  m_image_end = frame_end;
  if (m_data_blocks.empty()) return;
  m_image.reset(new (std::nothrow) BYTE[end]());
  TAVEX_CHECK(m_image != nullptr, "image != NULL");
  m_image_size = end;
  // Where records overlap, the higher address wins, and of two at the same
  // address the later one in the file.
  std::stable_sort(
      m_data_blocks.begin(), m_data_blocks.end(),
      [](const FW_DATA_BLOCK& a, const FW_DATA_BLOCK& b) { return a.address < b.address; });
  for (const FW_DATA_BLOCK& run : m_data_blocks) {
    std::copy(run.data.begin(), run.data.end(), m_image.get() + run.address);
  }
}

TAVEX_FRAME* TAVEX_XR_FW_FILE_MGR::add_word_frame(TAVEX_DBLOCK* block, DWORD content_offset,
                                                  const std::vector<DWORD>& header,
                                                  const std::vector<DWORD>& words) {
  auto frame = std::make_unique<TAVEX_FRAME>();
  const DWORD size = content_offset + 4 * static_cast<DWORD>(words.size());
  auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, size, true);
  frame->add_segment(core);
  for (size_t i = 0; i < header.size(); ++i) write_u32_le(header[i], core->data() + 4 * i);
  for (size_t i = 0; i < words.size(); ++i) {
    write_u32_le(words[i], core->data() + content_offset + 4 * i);
  }
  TAVEX_FRAME* added = frame.get();
  block->add_frame(frame.release());
  ++m_num_frames;
  return added;
}

TAVEX_FRAME* TAVEX_XR_FW_FILE_MGR::add_data_frame(TAVEX_DBLOCK* block, DWORD header_bytes,
                                                  DWORD len, uint64_t source, uint64_t carried) {
  auto frame = std::make_unique<TAVEX_FRAME>();
  frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_HEADER, header_bytes, true));
  auto* frame_data = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, len, true);
  frame->add_segment(frame_data);
  if (source < m_image_size) {
    const uint64_t count = std::min({uint64_t{len}, carried, m_image_size - source});
    std::copy_n(m_image.get() + source, count, frame_data->data());
  }
  TAVEX_FRAME* added = frame.get();
  block->add_frame(frame.release());
  ++m_num_frames;
  return added;
}

bool TAVEX_XR_FW_FILE_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                           DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  TAVEX_CHECK(block->gen() != nullptr, "gen != NULL");
  // Only a run of process has a current file with its image.
  if (m_file_index >= m_files.size()) return false;
  const TAVEX_MGR_PARAM& param = *block->gen()->get_mgr_param();
  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");
  const DWORD type = param.fw_type;
  const bool split = type == TAVEX_XR_SPLIT_FW;
  const DWORD ext_flag = type == TAVEX_XR_FRAMED_FW_EXT ? kExtFlag : 0;

  // A mode above 3 that the type does not replace builds as mode 2
  // without its control frames. Worked out afresh on every run, so that a
  // mode one run's firmware type replaced does not outlive that run.
  DWORD h = header_mode_of(*info, type);
  m_header_mode = h;
  const bool control_frames = h == 2;
  if (h > 3) h = 2;
  const DWORD m = h != 0 ? kContentOffset : 0;
  const uint64_t n =
      split ? kSplitPayload
            : (param.fw_payload_size != 0 ? param.fw_payload_size : TAVEX_FW_DEFAULT_PAYLOAD);
  const uint64_t s = firmware_size(param);
  const uint64_t c = (s + n - 1) / n;
  const uint64_t r = s % n;
  const DWORD data_header_bytes = (h == 3 ? 12 : 4) + m;
  // The size comes from the host: a block larger than its 32-bit size is
  // refused before its frames take the memory.
  const uint64_t frame_bytes = s + c * (data_header_bytes + (h == 3 ? m + 12 : 0)) +
                               (split ? data_header_bytes + kSplitHeadBytes : 0);
  if (frame_bytes > kMaxBlockBytes) {
    TAVEX_FATAL(safe_sprintf(
        "Frames of firmware file %u (%s) exceed a block: %u data frames of %u bytes for its size "
        "of %u take %u bytes (at most %u)",
        m_file_index, m_files[m_file_index], c, n, param.fw_sizes[m_file_index], frame_bytes,
        kMaxBlockBytes));
  }

  // 1. Start frames and 2. family frames.
  if (h == 0) {
    add_word_frame(block, 0, {}, {7, 0});
    add_word_frame(block, 0, {}, {0, 0, 0});
    if (param.yv_mode == 1) add_word_frame(block, 0, {}, {kFamilyYv, 1, 0});
    add_word_frame(block, 0, {}, {kFamily, param.yv_mode == 1 ? 7u : 3u, 0});
  } else if (h == 1) {
    add_word_frame(block, m, {kHeaderWord, 0, kHeaderStart}, {0, 7, 0});
    add_word_frame(block, m, {kHeaderWord, 0, 0}, {0, 0, 0});
  }
  // 3. The image must fit the firmware size.
  if (s < m_image_end) TAVEX_FATAL(kSizeCheck);
  // 4. The split head frame: image bytes 0-1023 behind an all-zero header,
  // whatever the image end (which counts data-frame offsets, not these).
  if (split) add_data_frame(block, data_header_bytes, kSplitHeadBytes, 0, kSplitHeadBytes);
  // 5. Data frames.
  for (uint64_t i = 0; i < c; ++i) {
    const DWORD len = static_cast<DWORD>(i + 1 == c && r != 0 ? r : n);
    const uint64_t offset = n * i;
    const DWORD seq = static_cast<DWORD>(i + 1);
    uint64_t source = offset;
    if (split) source = i < kSplitLowFrames ? kSplitLowAddress + offset : kSplitHighBase + offset;
    // Image bytes up to the image end, counted in data-frame offsets.
    const uint64_t carried = offset < m_image_end ? m_image_end - offset : 0;
    TAVEX_FRAME* frame = add_data_frame(block, data_header_bytes, len, source, carried);
    if (h != 0) {
      const DWORD word2 = h == 1 ? 4 : (h == 3 ? 0x20006 : 0x40004);
      const DWORD word0 = length_word(m + len + (h == 3 ? 8 : 0), 6, seq);
      frame->write_segment_u32(TAVEX_SEGMENT_HEADER, word0, 0);
      frame->write_segment_u32(TAVEX_SEGMENT_HEADER, word2, 8);
    }
    if (h != 3) {
      frame->write_segment_u32(TAVEX_SEGMENT_HEADER, static_cast<DWORD>(source), m);
    } else {
      frame->write_segment_u32(TAVEX_SEGMENT_HEADER, length_word(len + 1, 7, seq), m + 4);
      frame->write_segment_u32(TAVEX_SEGMENT_HEADER, ext_flag, m + 8);
      add_word_frame(block, m, {}, {kBarrierWord, 0, 0});
    }
  }
  const DWORD count = static_cast<DWORD>(c);
  // 6. The mode-3 closing frame.
  if (h == 3) {
    add_word_frame(block, m, {length_word(m + 8, 6, count + 1), 0, 0x20006},
                   {0, count + 1, ext_flag});
  }
  // 7. The count frame.
  if (h != 0) add_word_frame(block, m, {}, {(h == 3 ? count + 1 : count) + 1, 0, 0});
  // 8. and 9. Closing frames of modes 0 and 1.
  if (h == 0) add_word_frame(block, 0, {}, {kCloseCommand, 0, 2});
  if (h == 1) {
    add_word_frame(block, m, {kHeaderWord, 0, kHeaderClose}, {kCloseCommand, 0, 2});
    add_word_frame(block, m, {}, {kEndWord, 0, 0});
  }
  // 10. Mode 2: the control frame, and a barrier before the next file.
  if (h == 2 && control_frames) {
    add_word_frame(block, m, {kHeaderWord, 0, kHeaderStart}, {0, kControlWord, 0, 0})
        ->m_control_frame = 1;
    if (m_several_files != 0 && m_last_file == 0) {
      TAVEX_FRAME* barrier = add_word_frame(block, m, {}, {kBarrierWord, 0, 0});
      barrier->m_control_frame = 1;
      barrier->m_delay_after = 1;
    }
  }
  return true;
}

void TAVEX_XR_FW_FILE_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_FW_FILE_MGR::get_block() { return m_block; }

DWORD TAVEX_XR_FW_FILE_MGR::get_number_of_potential_frames() { return m_num_frames; }

bool TAVEX_XR_FW_FILE_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  TAVEX_CHECK(m_block->block_config() != nullptr, "config != NULL");
  TAVEX_CHECK(m_block->gen() != nullptr, "gen != NULL");
  return true;
}

void TAVEX_XR_FW_FILE_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_FW_FILE_MGR::overwrite_frame_count(DWORD count) {}

void TAVEX_XR_FW_FILE_MGR::dump_expected_data(const std::string& path) {}

uint64_t TAVEX_XR_FW_FILE_MGR::last_blk_address(DWORD file) const {
  return file < m_last_blk_address.size() ? m_last_blk_address[file] : 0;
}

DWORD TAVEX_XR_FW_FILE_MGR::last_blk_len(DWORD file) const {
  return file < m_last_blk_len.size() ? m_last_blk_len[file] : 0;
}
