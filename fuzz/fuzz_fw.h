// Shared harness of the firmware-reader fuzz targets: each input is one
// firmware file, checked as the tavex program checks it, then read and
// framed by a firmware block under a header mode and firmware type taken
// from its first byte, with fixed sizes. The rest of the input is the file,
// one line of it stretched when it ends in a stretch trailer
// (tavex_fuzz::side_file), so that lines past the reader's limit are
// reached, or grown sparse past the program's cap when it ends in
// kPastCapMark. Internal errors throw; the ones
// the readers and the frame builder are meant to raise for what a file holds
// count as expected outcomes, any other aborts, and so does a file the
// program's check passes that the module does not read.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "host.h"
#include "road_errors.h"
#include "road_fw.h"
#include "road_images.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_mgr_param.h"

namespace fuzz_fw {

// Firmware types and frame modes the first byte picks from: no type (the
// frame mode decides, 5 building as mode 2 without control frames), then the
// types that replace the mode, and split firmware.
constexpr DWORD kTypes[] = {TAVEX_XR_NO_FW,     TAVEX_XR_SSM_FW,        TAVEX_XR_PELLAM_FW2,
                            TAVEX_XR_FRAMED_FW, TAVEX_XR_FRAMED_FW_EXT, TAVEX_XR_SPLIT_FW};
constexpr DWORD kModes = 6;
constexpr DWORD kFwSize = 0x12000;  // 72 KB images, 1024 + 70 KB for split firmware
constexpr DWORD kPayload = 1000;
constexpr uint8_t kPastCapMark = 0x5A;

struct TEMP_FILE {
  std::string path;
  explicit TEMP_FILE(const char* suffix) {
    std::string name = std::string("/tmp/tavex_fuzz_fw_XXXXXX") + suffix;
    const int fd = mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) std::abort();
    close(fd);
    path = name;
  }
  ~TEMP_FILE() { std::remove(path.c_str()); }
};

inline bool expected_fatal(const std::string& text) {
  return text == "fw_size >= (m_last_blk_address + m_last_blk_len)" || text == "strlen(line) >= 3";
}

[[noreturn]] inline void finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Whether the program's check passes the file; a refusal must name it.
inline bool program_passes(const std::string& path) {
  try {
    const IMAGE_BUFFER text = read_image_upto(path, ROAD_FW_MAX_FILE_BYTES, "a firmware file");
    road_check_firmware_text(
        path, std::string_view(reinterpret_cast<const char*>(text.data()), text.size));
    return true;
  } catch (const ROAD_INPUT_ERROR& e) {
    if (std::string(e.what()).rfind(path + ":", 0) != 0)
      finding(std::string("the refusal does not name the file: ") + e.what());
    return false;
  }
}

// The program takes a last line ended by white space but no line end; the
// module's reader may still want the line end.
inline bool ends_without_line_end(const std::string& text) {
  return !text.empty() && text.back() != '\n';
}

inline int run(const uint8_t* data, size_t size, const char* suffix) {
  static const bool ready = [] {
    msg_set_fatal_handler(msg_throwing_fatal_handler);
    // The record reader's "Error: " lines would drown the fuzzer's own.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return true;
  }();
  (void)ready;
  static TEMP_FILE file(suffix);  // rewritten for each input
  if (size == 0) return 0;
  const DWORD pick = data[0];
  // Ending in kPastCapMark: the file, grown sparse past the program's cap
  // by the byte before the mark, is refused by its size.
  if (size >= 3 && data[size - 1] == kPastCapMark) {
    tavex_fuzz::write_file(file.path, std::string(reinterpret_cast<const char*>(data) + 1, size - 3));
    if (truncate(file.path.c_str(), static_cast<off_t>(ROAD_FW_MAX_FILE_BYTES + 1 + data[size - 2])) != 0)
      std::abort();
    if (program_passes(file.path)) finding("a firmware file past the cap passes");
    return 0;
  }
  const std::string text = tavex_fuzz::side_file(data + 1, size - 1);
  tavex_fuzz::write_file(file.path, text);
  const bool passes = program_passes(file.path);
  // A large file the program refuses is not handed to the module: past the
  // cap it never is, and below it reading it only takes time.
  if (!passes && text.size() > (size_t{1} << 20)) return 0;

  TAVEX_GEN gen;
  TAVEX_MGR_PARAM& param = *gen.get_mgr_param();
  param.fw_type = static_cast<TAVEX_XR_FW_TYPE>(kTypes[pick % (sizeof(kTypes) / sizeof(DWORD))]);
  param.yv_mode = (pick >> 7) & 1;
  param.fw_payload_size = kPayload;
  param.fw_sizes = {kFwSize};
  auto block = std::make_unique<TAVEX_DBLOCK>(NPCF_BLOCK_CNT_FW, &gen);
  auto* info = new FRAME_INFO();
  info->frame_type = NPCF_FRAME_XR_FW_FILE;
  info->frame_mode = (pick >> 3) % kModes;
  block->set_frame_info(info);
  block->set_data_from_file(TAVEX_BLOCK_DATA_CRAM, file.path);
  try {
    block->init_frame_mgr();
    if (block->process(false)) {
      // Every frame serialises to exactly its size.
      std::unique_ptr<BYTE[]> bytes(new BYTE[block->get_block_size() + 1]);
      block->read_block_data(bytes.get());
    } else if (passes && !ends_without_line_end(text)) {
      finding("the program's check passes a firmware file the module does not read");
    }
  } catch (const MSG_FATAL_EXCEPTION& e) {
    if (!expected_fatal(e.info().text)) finding("unexpected internal error: " + e.info().text);
    if (passes && e.info().text == "strlen(line) >= 3")
      finding("the program's check passes a ROM line the module finds too short");
  }
  return 0;
}

}  // namespace fuzz_fw
