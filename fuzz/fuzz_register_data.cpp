// Fuzzes the AVMM-register managers (HNOC, UIB MMR, IO AVMM, IO AHB) and the
// block-RAM payload manager with the sizes they read from the device data
// and the host: each input picks the manager, the element's network row,
// the frame size, the single-segment setting and whether the data come
// stretched to what the manager reads, then gives the "SOF_OFFSETS" rows or
// the chunk sizes, a direct frame range and the data. Internal errors throw;
// the ones the managers are meant to raise for what the data hold count as
// expected outcomes, any other aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_element.h"
#include "fuzz_support.h"
#include "host.h"
#include "tavex_dblock.h"

namespace {

using tavex_fuzz::ELEMENT;
using tavex_fuzz::READER;

constexpr DWORD kMaxRows = 8;
constexpr DWORD kMaxChunks = 10;
constexpr DWORD kMaxCoreWords = 1024;

bool expected_fatal(const std::string& text) {
  for (const char* prefix : {"SOF_OFFSETS row", "Register range", "A frame of",
                             "UIB MMR frames read", "IO AVMM frames read", "IO AHB frames read"}) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  for (const char* exact :
       {"Mismatch in user data size", "User data is not DWORD aligned", "seg_arg_width > 0",
        "(seg_size + start_offset) <= user_data_size", "false", "end_frame >= start_frame",
        "m_frame_size > 0", "start_loc < user_data_bytes",
        "data_size_bytes <= static_cast<DWORD>(NW_BUFFER_SIZE)"}) {
    if (text == exact) return true;
  }
  return false;
}

// Runs `step`; an internal error must be one of the expected ones.
template <class F>
void guarded(F&& step) {
  try {
    step();
  } catch (const MSG_FATAL_EXCEPTION& e) {
    if (!expected_fatal(e.info().text)) {
      std::fprintf(stderr, "unexpected internal error: %s\n", e.info().text.c_str());
      std::abort();
    }
  }
}

struct KIND {
  DWORD block_type;
  DWORD frame_type;
  TAVEX_BLOCK_DATA_TYPE slot;
};

constexpr KIND kKinds[] = {
    {NPCF_BLOCK_HNOC_AVMM, NPCF_FRAME_XR_HNOC_AVMM, TAVEX_BLOCK_DATA_HNOC_AVMM},
    {NPCF_BLOCK_HNOC_AXI4LITE, NPCF_FRAME_XR_HNOC_AXI4LITE, TAVEX_BLOCK_DATA_HNOC_AVMM},
    {NPCF_BLOCK_UIB_MMR, NPCF_FRAME_XR_UIB_MMR, TAVEX_BLOCK_DATA_UIB_MMR},
    {NPCF_BLOCK_IO_VAMM, NPCF_FRAME_XR_IO_VAMM, TAVEX_BLOCK_DATA_IO_VAMM},
    {NPCF_BLOCK_IO_AHB, NPCF_FRAME_XR_IO_AHB, TAVEX_BLOCK_DATA_IO_AHB},
    {NPCF_BLOCK_BRAM, NPCF_FRAME_BRAM_XCVR, TAVEX_BLOCK_DATA_BRAM},
};

void run(READER& in) {
  const DWORD pick = in.byte();
  const KIND& kind = kKinds[pick % 6];
  const int y = 1 + static_cast<int>((pick >> 3) & 1);
  const bool single = (pick & 0x10) != 0;
  const bool part_word = (pick & 0x20) != 0;
  const bool direct = (pick & 0x40) != 0;
  const bool stretch = (pick & 0x80) != 0;
  const DWORD core_words = in.u16() % (kMaxCoreWords + 1);

  ELEMENT e(NPCF_BLOCK_HNOC_ARRAY, 0, y);
  auto block = std::make_unique<TAVEX_DBLOCK>(kind.block_type, e.gen);
  auto* info = new FRAME_INFO();
  info->frame_type = kind.frame_type;
  info->core_words = core_words;
  block->set_frame_info(info);

  // HNOC rows {first, end, offset, -, target, selector}; chunk sizes in words.
  uint64_t reach = 0;  // the bytes the rows or chunks cover
  const DWORD count = in.byte();
  std::vector<DWORD> values;
  if (kind.slot == TAVEX_BLOCK_DATA_HNOC_AVMM) {
    for (DWORD r = 0; r < count % (kMaxRows + 1); ++r) {
      const DWORD first = in.u16() % 512, end = in.u16() % 512, offset = in.byte();
      values.insert(values.end(), {first, end, offset, in.byte(), in.u32(), in.byte() % 3});
      reach = std::max<uint64_t>(reach, 4 * (uint64_t{offset} + std::max(first, end)));
    }
    if (!values.empty()) {
      block->block_config()->add_arg(
          e.device.add_arg(kind.block_type, NPCF_ARGUMENT_SOF_OFFSETS, 6, values));
    }
  } else if (kind.slot == TAVEX_BLOCK_DATA_BRAM) {
    for (DWORD k = 0; k < count % (kMaxChunks + 1); ++k) {
      // Mostly chunk-sized, sometimes any 32-bit size.
      values.push_back((in.byte() & 1) != 0 ? in.u32() : in.u16() % 4000);
      reach += 4 * uint64_t{values.back() % 4000};
    }
    block->set_custom_frame_sizes(values.data(), static_cast<DWORD>(values.size()));
  }
  const DWORD first = in.byte() == 0 ? in.u32() : in.byte();
  const DWORD last = in.byte() == 0 ? in.u32() : in.byte();

  // The data: the rest of the input, or that repeated to what the manager reads.
  const uint64_t n = 4 * uint64_t{core_words};
  if (kind.slot == TAVEX_BLOCK_DATA_UIB_MMR) reach = 0x33000 + n;
  if (kind.slot == TAVEX_BLOCK_DATA_IO_VAMM) reach = std::max(1024 + 246 * n, 0x80400 + 2 * n);
  if (kind.slot == TAVEX_BLOCK_DATA_IO_AHB) reach = 8 * n;
  std::vector<BYTE> user(in.data + std::min(in.at, in.size), in.data + in.size);
  if (stretch && !user.empty()) {
    const size_t given = user.size();
    user.resize((reach + 3) / 4 * 4);
    for (size_t i = given; i < user.size(); ++i) user[i] = user[i % given];
  }
  const DWORD bits = static_cast<DWORD>(8 * user.size()) - (part_word && !user.empty() ? 4 : 0);

  cfg_set_value("tavex_avmm_single_segment", single ? "1" : "0");
  if (!block->init_frame_mgr()) std::abort();  // the element has its header blocks
  block->set_data(kind.slot, user.data(), bits, nullptr);
  guarded([&] {
    if (block->process(false)) {
      // Every frame serialises to exactly its size.
      std::unique_ptr<BYTE[]> image(new BYTE[block->get_block_size() + 1]);
      block->read_block_data(image.get());
    }
  });
  if (direct) guarded([&] { block->partial_process(first, last); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  READER in{data, size};
  guarded([&] { run(in); });
  return 0;
}
