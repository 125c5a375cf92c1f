// Fuzzes the side files the tavex program reads beside the data under --data:
// a payload's <BLOCK>.sizes and a firmware directory's fw_sizes, read as the
// program reads them and handed to the blocks of the sample device as the
// program hands them. Byte 0 picks the file: even, the chunk sizes of the
// BRAM or XCVR payload of an HNOC element, of 4 x (1 + bytes 1-2) bytes;
// odd, the sizes of the committed sample firmware under a firmware type and
// payload size from bytes 1-5 and with the files byte 6 picks. The rest is
// the file, one line of it stretched when it ends in a stretch trailer
// (tavex_fuzz::side_file), so that files past the program's caps are
// reached. What the program accepts must stay within its caps and build
// without an internal error, unless the program names the error as the
// user's (a firmware file that does not fit its size). Each input has a
// sample of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_element.h"
#include "fuzz_support.h"
#include "host.h"
#include "road_errors.h"
#include "road_fw.h"
#include "road_images.h"
#include "road_registers.h"
#include "tavex.h"

namespace {

using tavex_fuzz::READER;

// The --fw-type values the program takes (every type but IO firmware).
constexpr DWORD kFwTypes[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// The firmware directory the program is pointed at: <scratch>/fw.
std::string fw_root() { return tavex_fuzz::scratch_dir() + "/fw"; }

// The module's internal error in the program's words, caught where the
// program's own handler would see it: before the unwinding.
std::string s_user_error;

[[noreturn]] void on_fatal(const MSG_FATAL_INFO& info) {
  s_user_error = road_firmware_input_error(info);
  msg_throwing_fatal_handler(info);
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void check_names_file(const ROAD_INPUT_ERROR& e, const std::string& path) {
  if (std::string(e.what()).rfind(path, 0) != 0)
    finding(std::string("the error does not name the file: ") + e.what());
}

// The input's bytes from the reader on, as a side file.
std::string rest_of(const READER& in) {
  const size_t at = std::min(in.at, in.size);
  return tavex_fuzz::side_file(in.data + at, in.size - at);
}

// The lines of a sizes file that are not blank.
size_t size_lines(const std::string& text) {
  size_t lines = 0;
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    const size_t first = text.find_first_not_of(" \t\r", from);
    if (first < end) ++lines;
    from = end + 1;
  }
  return lines;
}

void chunk_sizes(READER& in, DWORD pick) {
  const uint64_t bytes = 4 * (1 + uint64_t{in.u16()});
  const std::string sizes = tavex_fuzz::scratch_dir() + "/BRAM.sizes";
  const std::string text = rest_of(in);
  tavex_fuzz::write_file(sizes, text);
  std::vector<DWORD> chunks;
  try {
    chunks = road_read_chunks(sizes, bytes, "BRAM.bin");
  } catch (const ROAD_INPUT_ERROR& e) {
    check_names_file(e, sizes);
    return;
  }
  if (text.size() > ROAD_NUMBERS_MAX_FILE_BYTES) finding("chunk sizes past the cap accepted");
  std::vector<BYTE> payload(bytes);  // made before the sample, whose block reads it
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 13 + 5);
  const std::unique_ptr<TAVEX_IGEN> gen = tavex_fuzz::load_xr_sample();
  TAVEX_IMBLOCK* element = gen->get_meta_block("HNOC_ARRAY", 0, 0);
  if (element == nullptr) std::abort();
  TAVEX_IBLOCK* block = element->get_generator()->get_block((pick & 2) ? "XCVR" : "BRAM", false);
  if (block == nullptr) std::abort();
  block->set_data(TAVEX_BLOCK_DATA_BRAM, payload.data(), static_cast<DWORD>(8 * bytes), nullptr);
  block->set_custom_frame_sizes(chunks.data(), static_cast<DWORD>(chunks.size()));
  try {
    if (!block->process(false)) finding("accepted chunk sizes fail the block");
    std::unique_ptr<BYTE[]> image(new BYTE[block->get_block_size() + 1]);
    block->read_block_data(image.get());
  } catch (const MSG_FATAL_EXCEPTION& e) {
    finding("accepted chunk sizes, internal error: " + e.info().text);
  }
}

// Accepted sizes of up to the program's cap all build within its memory;
// the largest only take time, so a file is framed only when the block's
// sizes stay within this budget.
constexpr uint64_t kFramedBytes = uint64_t{4} << 20;

void firmware_sizes(READER& in) {
  const DWORD fw_type = kFwTypes[in.byte() % (sizeof(kFwTypes) / sizeof(DWORD))];
  const DWORD payload = in.u32();
  const DWORD files = in.byte();
  const std::string dir = fw_root() + "/CNT_FW";
  const std::string sample_fw = tavex_fuzz::source_path("data/fw/CNT_FW/");
  for (const char* name : {"sample.hex", "sample.rom"}) std::filesystem::remove(dir + "/" + name);
  if (files & 1) tavex_fuzz::write_file(dir + "/sample.hex", tavex_fuzz::read_file(sample_fw + "sample.hex"));
  if (files & 2) tavex_fuzz::write_file(dir + "/sample.rom", tavex_fuzz::read_file(sample_fw + "sample.rom"));
  const std::string sizes = dir + "/fw_sizes";
  const std::string text = rest_of(in);
  tavex_fuzz::write_file(sizes, text);
  const std::unique_ptr<TAVEX_IGEN> gen = tavex_fuzz::load_xr_sample();
  std::vector<ROAD_FW_BLOCK> found;
  try {
    found = road_find_firmware(gen.get(), fw_root());
  } catch (const ROAD_INPUT_ERROR& e) {
    check_names_file(e, sizes);
    return;
  }
  if (text.size() > ROAD_NUMBERS_MAX_FILE_BYTES) finding("firmware sizes past the cap accepted");
  for (ROAD_FW_BLOCK& fw : found) {
    uint64_t total = 0;
    for (const ROAD_FW_FILE& f : fw.files) total += f.fw_size;
    if (total > ROAD_FW_MAX_SIZE) finding("firmware sizes above the cap accepted");
    if (fw.name == "CNT_FW" && (fw.files.size() != size_lines(text) ||
                                fw.files.size() != static_cast<size_t>(__builtin_popcount(files & 3))))
      finding("firmware sizes for other than one line a file accepted");
    if (fw.files.empty() || total > kFramedBytes) continue;
    const ROAD_FW_SCOPE scope(gen.get(), fw, fw_type, payload);
    s_user_error.clear();
    try {
      road_process_firmware(gen.get(), fw);
    } catch (const MSG_FATAL_EXCEPTION& e) {
      if (s_user_error.empty()) finding("accepted firmware sizes, internal error: " + e.info().text);
    } catch (const ROAD_INPUT_ERROR&) {
    } catch (const ROAD_INTERNAL_ERROR& e) {
      finding(std::string("accepted firmware sizes, the program's internal error: ") + e.what());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  msg_set_fatal_handler(on_fatal);
  std::filesystem::create_directories(fw_root() + "/CNT_FW");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  READER in{data, size};
  const DWORD pick = in.byte();
  if ((pick & 1) == 0) {
    chunk_sizes(in, pick);
  } else {
    firmware_sizes(in);
  }
  return 0;
}
