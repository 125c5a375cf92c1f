// Fuzzes the tavex program's reader of programming-sequence messages (protobuf
// text format) and what it lets through: each input is a message file for an
// "AVMM2" block of the sample device. The first byte picks the block (the
// window kind 7, the message kind 5 or the fixed-map kind 9, whose messages
// may flush) and the size of its register data; the rest is the message. A
// message the program accepts is handed to the block, which must build its
// frames without an internal error: the program's checks cover every fault
// the library would find in a message.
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

struct TARGET {
  TAVEX_IBLOCK* block;
  std::string sector;
};

// The sample device, loaded once; its three elements' "AVMM2" blocks.
struct SAMPLE {
  std::unique_ptr<TAVEX_IGEN> gen;
  std::vector<TARGET> targets;

  SAMPLE() {
    gen = tavex_fuzz::load_sample();
    for (DWORD x = 0; x < 3; ++x) {
      TAVEX_IMBLOCK* element = gen->get_meta_block("AIB_ARRAY", x, 0);
      if (element == nullptr) std::abort();
      element->get_generator()->get_mgr_param()->no_frame_headers = 1;
      targets.push_back({element->get_generator()->get_block("AVMM2", false),
                         "AIB_ARRAYX" + std::to_string(x) + "Y0"});
      if (targets.back().block == nullptr) std::abort();
    }
  }
};

SAMPLE& sample() {
  static SAMPLE s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  sample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SAMPLE& s = sample();
  if (size == 0) return 0;
  const TARGET& t = s.targets[data[0] % s.targets.size()];
  // 1 KiB and up: past every element's registers, not past its windows.
  std::vector<BYTE> registers(1024 + 4 * (data[0] >> 2), 0x5A);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::unique_ptr<ROAD_HIP_MESSAGE> message;
  try {
    message = road_hip_parse_message(text, "fuzz.pbtxt");
    road_hip_check(t.block, "AVMM2", t.sector, registers.size(), "fuzz.bin", message.get());
  } catch (const ROAD_INPUT_ERROR&) {
    return 0;  // the program refuses it as bad input
  }
  t.block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, registers.data(),
                    static_cast<DWORD>(8 * registers.size()), nullptr);
  t.block->set_programming_seq_vdata(&message->message);
  try {
    t.block->process(false);
  } catch (const MSG_FATAL_EXCEPTION& e) {
    std::fprintf(stderr, "accepted message, internal error: %s\n", e.info().text.c_str());
    std::abort();
  }
  t.block->set_programming_seq_vdata(nullptr);
  t.block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, nullptr, 0, nullptr);
  return 0;
}
