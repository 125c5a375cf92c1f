// Fuzzes the tavex program's reader of programming-sequence messages (protobuf
// text format) and what it lets through: each input is a message file for an
// "AVMM2" block of the sample device. The first byte picks the block (the
// window kind 7, the message kind 5 or the fixed-map kind 9, whose messages
// may flush) and the size of its register data, from 1 KiB to half a MiB;
// the rest is the message. A message the program accepts is handed to the
// block, which must build its frames without an internal error (the
// program's checks cover every fault the library would find in a message)
// and send no more than the program's bound on a message lets it: a few
// sections that name the data again and again must be refused, not sent.
// The sample is loaded once per process; each input replaces the block's
// data and message, and the block rebuilds all of its frames from them.
#include <algorithm>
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

struct SAMPLE {
  std::unique_ptr<TAVEX_IGEN> gen = tavex_fuzz::load_xr_sample();
  TAVEX_IBLOCK* blocks[kElements] = {};

  SAMPLE() {
    for (DWORD x = 0; x < kElements; ++x) {
      TAVEX_IMBLOCK* element = gen->get_meta_block("AIB_ARRAY", x, 0);
      if (element == nullptr) std::abort();
      element->get_generator()->get_mgr_param()->no_frame_headers = 1;
      blocks[x] = element->get_generator()->get_block("AVMM2", false);
      if (blocks[x] == nullptr) std::abort();
    }
  }
};

SAMPLE& sample() {
  static SAMPLE* s = new SAMPLE();  // never destroyed: no teardown per process
  return *s;
}

// The sections of the block's tile in the message, flush markers included.
uint64_t sections_of(const PB::BLOCKS_PROGRAMMING_SEQUENCE& m, DWORD kind) {
  const auto code = tavex_hip_tile_codes.find(kind);
  uint64_t n = 0;
  for (const auto& b : m.block()) {
    if (code != tavex_hip_tile_codes.end() && b.block_name() == code->second) {
      for (const auto& s : b.block_sections()) n += s.block_address_section_size();
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  sample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DWORD x = data[0] % kElements;
  // 1 KiB and up: past every element's registers, not past its windows; the
  // top bits scale it up to where four sends of it pass the 1 MiB floor.
  std::vector<BYTE> registers(size_t{1024 + 4 * ((data[0] >> 2) & 15u)} << 3 * (data[0] >> 6),
                              0x5A);
  TAVEX_IBLOCK* block = sample().blocks[x];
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
  // What the bound lets through, with room for every frame's and piece's
  // own words (a few per cent at the sample's frame size).
  const uint64_t may_send = std::max(ROAD_HIP_MESSAGE_SEND_TIMES * registers.size(),
                                     ROAD_HIP_MESSAGE_MIN_SEND);
  const uint64_t sections =
      sections_of(message->message, block->get_arg_value("SOF_OFFSETS", 0, 3));
  const uint64_t sent = block->get_block_size();
  if (sent > may_send + may_send / 16 + 64 * (sections + 1)) {
    std::fprintf(stderr, "accepted message sends %llu bytes for %zu bytes of data\n",
                 static_cast<unsigned long long>(sent), registers.size());
    std::abort();
  }
  // The message and data die with the input; the block keeps neither.
  block->set_programming_seq_vdata(nullptr);
  block->set_data(TAVEX_BLOCK_DATA_HIP_AVMM, nullptr, 0, nullptr);
  return 0;
}
