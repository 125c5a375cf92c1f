// Fuzzes the tavex program's reader of the --trace list against the older
// sample device (a CRAM block of the JX flow). A list the program accepts
// is handed to the block as the program hands it, behind the device's stamp
// words, and the CRAM blocks it traces must build their frames without an
// internal error: the reader's checks cover every fault the library would
// find in a list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "host.h"
#include "npcf.h"
#include "road_errors.h"
#include "road_older.h"
#include "tavex.h"

namespace {

// The maps of one CRAM block, which the reader's view borrows.
struct MAPS {
  std::vector<DWORD> sof_to_bs, sof_to_rbf, sof_to_edcrc;
};

std::vector<DWORD> arg_row(TAVEX_IBLOCK* block, const char* name) {
  std::vector<DWORD> row(block->get_arg_size(name) > 0 ? block->get_arg_width(name) : 0);
  for (DWORD k = 0; k < row.size(); ++k) row[k] = block->get_arg_value(name, 0, k);
  return row;
}

struct SAMPLE {
  // Declared before the generator, so that they outlive its blocks.
  std::vector<std::unique_ptr<MAPS>> maps;
  std::vector<std::vector<BYTE>> images;
  std::vector<ROAD_TRACE_BLOCK> blocks;
  std::vector<std::string> names;  // the CRAM blocks, by their block names
  DWORD stamp[2] = {0, 0};
  std::unique_ptr<TAVEX_IGEN> gen;

  SAMPLE() {
    NPCF_DATA_SERVER::reset_load_records();
    const std::string dir = tavex_fuzz::source_path("data/ddb/jx_fake");
    std::unique_ptr<NPCF_INFO> device(NPCF_DATA_SERVER::get_npcf_info(dir + "/jx_fake", false));
    if (device == nullptr) {
      std::fprintf(stderr, "the JX sample does not load from %s\n", dir.c_str());
      std::abort();
    }
    stamp[0] = device->get_device_info()->get_stamp()[0];
    stamp[1] = device->get_device_info()->get_stamp()[1];
    // As the program runs it.
    gen = tavex_fuzz::load_sample("jx_fake", "ashen_family_npcf", "jx_fake", 0,
                                  [](TAVEX_IGEN& g) { g.get_mgr_param()->advanced_s4_mode = 0; });
    for (int i = 0; i < gen->max_block_index(); ++i) {
      TAVEX_IBLOCK* block = gen->get_block_by_index(static_cast<DWORD>(i));
      if (block == nullptr || block->frame_type() != NPCF_FRAME_CRAM) continue;
      names.push_back(NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_BLOCK, block->block_type()));
      auto& m = *maps.emplace_back(std::make_unique<MAPS>());
      m.sof_to_bs = arg_row(block, "CRAM_SOF_FRAME_TO_BS_FRAME_MAP");
      m.sof_to_rbf = arg_row(block, "SOF_TO_RBF_MAP");
      m.sof_to_edcrc = arg_row(block, "SOF_TO_EDCRC_MAP");
      const DWORD rows = block->get_param_value("CRAM_FRAME_COUNT", DWORD{0});
      const DWORD row_bits = block->get_param_value("CRAM_BIT_COUNT", DWORD{0});
      blocks.push_back({"CRAM", rows, row_bits, block->get_arg_width("CRAM_BS_FRAME_TO_SOF_FRAME_MAP"),
                        block->get_arg_width("RBF_TO_SOF_MAP"), m.sof_to_bs, m.sof_to_rbf,
                        m.sof_to_edcrc});
      // An empty image: every user bit may be 0, traced or not.
      std::vector<BYTE>& image = images.emplace_back((uint64_t{rows} * row_bits + 7) / 8);
      block->set_data(TAVEX_BLOCK_DATA_CRAM, image.data(), rows * row_bits, nullptr);
    }
    if (blocks.empty()) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SAMPLE s;  // each input has a sample of its own
  const std::string path = tavex_fuzz::scratch_dir() + "/trace.txt";
  tavex_fuzz::write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::pair<DWORD, DWORD>> trace;
  try {
    trace = road_read_trace(path, s.blocks);
  } catch (const ROAD_INPUT_ERROR& e) {
    if (std::string(e.what()).rfind(path + ":", 0) != 0) {
      std::fprintf(stderr, "the error does not name the file: %s\n", e.what());
      std::abort();
    }
    return 0;
  }
  TAVEX_MGR_PARAM* param = s.gen->get_mgr_param();
  param->memory_remap_mode = 2;
  param->memory_remap_user_cram_data = {s.stamp[0], s.stamp[1]};
  for (const auto& [frame, bit] : trace) {
    param->memory_remap_user_cram_data.push_back(frame);
    param->memory_remap_user_cram_data.push_back(bit);
  }
  try {
    for (const std::string& name : s.names) {
      if (!s.gen->do_block(name)) {
        std::fprintf(stderr, "an accepted list fails the %s block\n", name.c_str());
        std::abort();
      }
    }
  } catch (const MSG_FATAL_EXCEPTION& e) {
    std::fprintf(stderr, "accepted list, internal error: %s\n", e.info().text.c_str());
    std::abort();
  }
  return 0;
}
