// Fuzzes the tavex program's reader of programming-sequence messages (protobuf
// text format) and what it lets through: each input is a message file for an
// "AVMM2" block of the sample device. The first byte picks the block (the
// window kind 7, the message kind 5 or the fixed-map kind 9, whose messages
// may flush) and the size of its register data; the rest is the message. A
// message the program accepts is handed to the block, which must build its
// frames without an internal error: the program's checks cover every fault
// the library would find in a message. Each input has a sample of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host.h"
#include "road_errors.h"
#include "road_hip.h"
#include "tavex.h"

namespace {

// The "AVMM2" blocks of the sample's three AIB elements.
constexpr DWORD kElements = 3;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DWORD x = data[0] % kElements;
  // 1 KiB and up: past every element's registers, not past its windows.
  // Made before the sample, so that it outlives the block that reads it.
  std::vector<BYTE> registers(1024 + 4 * (data[0] >> 2), 0x5A);
  const std::unique_ptr<TAVEX_IGEN> gen = tavex_fuzz::load_xr_sample();
  TAVEX_IMBLOCK* element = gen->get_meta_block("AIB_ARRAY", x, 0);
  if (element == nullptr) std::abort();
  element->get_generator()->get_mgr_param()->no_frame_headers = 1;
  TAVEX_IBLOCK* block = element->get_generator()->get_block("AVMM2", false);
  if (block == nullptr) std::abort();
  const std::string sector = "AIB_ARRAYX" + std::to_string(x) + "Y0";
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::unique_ptr<ROAD_HIP_MESSAGE> message;
  try {
    message = road_hip_parse_message(text, "fuzz.pbtxt");
    road_hip_check(block, "AVMM2", sector, registers.size(), "fuzz.bin", message.get());
  } catch (const ROAD_INPUT_ERROR&) {
    return 0;  // the program refuses it as bad input
  }
  block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, registers.data(),
                  static_cast<DWORD>(8 * registers.size()), nullptr);
  block->set_programming_seq_vdata(&message->message);
  try {
    block->process(false);
  } catch (const MSG_FATAL_EXCEPTION& e) {
    std::fprintf(stderr, "accepted message, internal error: %s\n", e.info().text.c_str());
    std::abort();
  }
  block->set_programming_seq_vdata(nullptr);  // the message dies before the generator
  return 0;
}
