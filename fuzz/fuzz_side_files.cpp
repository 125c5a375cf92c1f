// Fuzzes the side files the tavex program reads beside the data under --data:
// a payload's <BLOCK>.sizes and a firmware directory's fw_sizes, read as the
// program reads them and handed to the blocks of the sample device as the
// program hands them. Byte 0 picks the file: even, the chunk sizes of the
// BRAM or XCVR payload of an HNOC element, of 4 x (1 + bytes 1-2) bytes;
// odd, the sizes of the committed sample firmware under a firmware type and
// payload size from bytes 1-5 and with the files byte 6 picks. The rest is
// the file. What the program accepts must build without an internal error,
// unless the program names the error as the user's (a firmware file that
// does not fit its size, or frames no block holds). Each input has a sample
// of its own.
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

void chunk_sizes(READER& in, DWORD pick) {
  const uint64_t bytes = 4 * (1 + uint64_t{in.u16()});
  const std::string sizes = tavex_fuzz::scratch_dir() + "/BRAM.sizes";
  tavex_fuzz::write_file(sizes, std::string(reinterpret_cast<const char*>(in.data) + in.at,
                                            in.size - std::min(in.at, in.size)));
  std::vector<DWORD> chunks;
  try {
    chunks = road_read_chunks(sizes, bytes, "BRAM.bin");
  } catch (const ROAD_INPUT_ERROR& e) {
    check_names_file(e, sizes);
    return;
  }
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

// Sizes the program accepts may ask for up to 4 GiB of frames, mostly zero
// padding; a file is framed only when its frames stay within 16 MiB and 64K
// data frames, or when they surely pass what a block holds (even with the
// smallest header), which the library refuses before making any.
bool worth_framing(const ROAD_FW_BLOCK& fw, DWORD fw_type, DWORD payload) {
  const bool split = fw_type == TAVEX_XR_SPLIT_FW;
  const uint64_t n = split ? 2048 : (payload != 0 ? payload : 2052);
  for (const ROAD_FW_FILE& f : fw.files) {
    const uint64_t s = split && f.fw_size >= 1024 ? f.fw_size - 1024 : f.fw_size;
    const uint64_t frames = (s + n - 1) / n;
    if (s + 4 * frames > 0xFFFFFFFFu) continue;
    if (s > (uint64_t{16} << 20) || frames > (uint64_t{1} << 16)) return false;
  }
  return true;
}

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
  tavex_fuzz::write_file(sizes, std::string(reinterpret_cast<const char*>(in.data) + in.at,
                                            in.size - std::min(in.at, in.size)));
  const std::unique_ptr<TAVEX_IGEN> gen = tavex_fuzz::load_xr_sample();
  std::vector<ROAD_FW_BLOCK> found;
  try {
    found = road_find_firmware(gen.get(), fw_root());
  } catch (const ROAD_INPUT_ERROR& e) {
    check_names_file(e, sizes);
    return;
  }
  for (ROAD_FW_BLOCK& fw : found) {
    if (fw.files.empty() || !worth_framing(fw, fw_type, payload)) continue;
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
