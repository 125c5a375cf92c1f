// Fuzzes the IO and UIB CSR-chain managers with the device data and the user
// data they read: each input picks the manager, frame mode, auxiliary
// master and headers, then gives the chain sizes, a channel map and the
// chain bytes. The element sits in an IO array of a host generator that holds
// the sample's header layouts. Internal errors throw; the ones the managers
// are meant to raise for what the data hold count as expected outcomes, any
// other aborts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_element.h"
#include "fuzz_support.h"
#include "tavex_dblock.h"

namespace {

constexpr DWORD kMaxChains = 12;

bool expected_fatal(const std::string& text) {
  for (const char* prefix : {"Mismatch in user data size: csr_user_size",
                             "UIB bbus or csr data size", "CHANNEL_MAP row"}) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  for (const char* exact :
       {"n > 0", "m_core_frame_size > 0", "m_total_frames > 0", "m_io_aux_size > 0",
        "m_num_frames > 0", "m_num_frames > 2", "frame_no >= m_num_frames - 2",
        "arg_width == 2 && arg_list.size() == m_num_chains"}) {
    if (text == exact) return true;
  }
  return false;
}

using tavex_fuzz::ELEMENT;
using tavex_fuzz::READER;

void run(READER& in) {
  const DWORD pick = in.byte();
  const bool uib = (pick & 1) != 0;
  const DWORD aux = (pick >> 3) & 3;  // 0: none, else the master's value - 1
  const bool map = (pick & 0x40) != 0;
  const bool any_size = (pick & 0x80) != 0;
  const DWORD chains = in.byte() % (kMaxChains + 1);
  const DWORD core_words = in.byte() % 24;

  ELEMENT e(NPCF_BLOCK_IO_ARRAY, 1, 0);
  e.array.block_config()->add_param(
      e.device.add_parameter(NPCF_BLOCK_IO_ARRAY, NPCF_PARAMETER_ARRAY_COUNT, {2, 1}));
  if (aux != 0) {
    e.array.block_config()->add_param(
        e.device.add_parameter(NPCF_BLOCK_IO_ARRAY, NPCF_PARAMETER_IOSSM_AUX_MASTER, {7, aux - 1}));
  }
  const DWORD type = uib ? NPCF_BLOCK_UIB_CSR : NPCF_BLOCK_IO_CSR;
  auto block = std::make_unique<TAVEX_DBLOCK>(type, e.gen);
  auto* info = new FRAME_INFO();
  info->frame_type = uib ? NPCF_FRAME_XR_UIB_CSR : NPCF_FRAME_XR_CSR;
  info->frame_mode = (pick >> 1) & 3;
  info->core_words = core_words;
  block->set_frame_info(info);
  e.gen->get_mgr_param()->no_frame_headers = (pick >> 5) & 1;

  std::vector<DWORD> sizes;
  for (DWORD c = 0; c < chains; ++c) sizes.push_back(in.u16());
  // The chains the data hold unless any size is asked for: a dropped IO
  // auxiliary chain is left out, and UIB data leave out the last two
  // chains when the frame-mode bits (which a UIB block does not read) are 3.
  DWORD held = chains;
  if (!uib && aux == 1 && held > 0) held -= 1;
  if (uib && info->frame_mode == 3 && held > 2) held -= 2;
  uint64_t bytes = 0;
  for (DWORD c = 0; c < held; ++c) bytes += (sizes[c] + 7) / 8;
  if (chains > 0) {
    block->block_config()->add_param(
        e.device.add_parameter(type, NPCF_PARAMETER_CSR_OFFSETS, sizes));
  }
  if (map) {
    std::vector<DWORD> rows;
    for (DWORD c = 0; c < 2 * chains; ++c) rows.push_back(in.byte() % (chains + 2));
    block->block_config()->add_arg(e.device.add_arg(type, NPCF_ARGUMENT_CHANNEL_MAP, 2, rows));
  }
  // The chain bytes: what is left of the input, or that repeated to the
  // chains' whole size.
  std::vector<BYTE> user(in.data + std::min(in.at, in.size), in.data + in.size);
  if (!any_size && !user.empty()) {
    const size_t given = user.size();
    user.resize(bytes);
    for (size_t i = given; i < user.size(); ++i) user[i] = user[i % given];
  }

  block->init_frame_mgr();
  block->set_data(TAVEX_BLOCK_DATA_CSR, user.data(), static_cast<DWORD>(8 * user.size()), nullptr);
  if (block->process(false)) {
    // Every frame serialises to exactly its size.
    std::unique_ptr<BYTE[]> image(new BYTE[block->get_block_size() + 1]);
    block->read_block_data(image.get());
  }
  // Direct partial processing takes its own path for UIB chains (frame 0
  // alone) and for IO slices (the whole array); otherwise it would only
  // build the same frames again.
  if (uib || info->frame_mode == 2) block->partial_process(0, 1);
  block->dump_expected_data(tavex_fuzz::scratch_dir() + "/golden.img");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  READER in{data, size};
  try {
    run(in);
  } catch (const MSG_FATAL_EXCEPTION& e) {
    if (!expected_fatal(e.info().text)) {
      std::fprintf(stderr, "unexpected internal error: %s\n", e.info().text.c_str());
      std::abort();
    }
  }
  return 0;
}
