// The older samples (devices without sector arrays: JX, KQ and legacy) with
// one of their ".ddb" files replaced by the input, in either form, through
// the intake and the older road: a CRAM image, IOCSR, MCU and ERAM bits of
// the sizes the device data give, every block processed (the IOCSR, ERAM and
// pad managers among them) and the text dump. Byte 0 of the input picks the
// file (its value mod 6) and the options (its value / 6: patterned IOCSR,
// MCU and ERAM bits, advanced S4, skipped ERAM frame, no end instructions,
// an ERAM range ending at frame 2, a frame-count override of 3); the rest
// is the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ddb_check.h"
#include "ddb_mutator.h"
#include "fuzz_support.h"
#include "npcf.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_eram_frame_mgr.h"
#include "tavex_iocsr_frame_mgr.h"

namespace {

using tavex_fuzz::first_value;

struct SAMPLE {
  const char* dir;
  const char* family;
  const char* device;
};
const SAMPLE kSamples[] = {{"data/ddb/jx_fake", "ashen_family_npcf", "jx_fake"},
                           {"data/ddb/kq_fake", "bramble_family_npcf", "kq_fake"},
                           {"data/ddb/legacy_fake", "cinder_family_npcf", "legacy_fake"}};
constexpr size_t kSampleCount = sizeof(kSamples) / sizeof(kSamples[0]);
constexpr size_t kFileCount = 2 * kSampleCount;  // family, device of each sample

// A host hands over images of real devices only; larger ones are not made.
constexpr uint64_t kMaxImageBits = uint64_t{1} << 22;
// Frame records a host would take from real device data: anything larger
// asks the managers for gigabytes of frames and is not run.
constexpr DWORD kMaxWords = 1u << 12;
constexpr DWORD kMaxFrameMode = 1u << 16;
constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 20;
// Older families have words of 8 or 32 bits.
constexpr DWORD kMaxWidth = 64;

const SAMPLE& sample_of(size_t file) { return kSamples[file / 2]; }

tavex_fuzz::SAMPLE_FILES& files() {
  static tavex_fuzz::SAMPLE_FILES files;
  return files;
}

// The sum of a parameter's values, 0 when absent.
uint64_t value_sum(TAVEX_DBLOCK* block, NPCF_PARAMETER_TYPE type) {
  TAVEX_BLOCK_CONFIG* config = block->block_config();
  if (config == nullptr || config->get_param(type) == nullptr) return 0;
  uint64_t sum = 0;
  for (DWORD i = 0; i < config->get_param_size(type); ++i) sum += config->get_param_value(type, i);
  return sum;
}

bool frames_fit(TAVEX_DBLOCK* block) {
  const FRAME_INFO* f = block->frame_info();
  if (f == nullptr) return true;
  if (f->header_words > kMaxWords || f->core_words > kMaxWords || f->trailer_words > kMaxWords ||
      f->padding_words > kMaxWords || f->frame_mode > kMaxFrameMode)
    return false;
  for (NPCF_PARAMETER_TYPE type :
       {NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, NPCF_PARAMETER_CRAM_RBF_PADDING}) {
    if (first_value(block, type) > kMaxWords) return false;
  }
  // The IOCSR and ERAM blocks' frames, as many as the device data ask for.
  const uint64_t word_bytes = (uint64_t{block->config_width_or_default()} + 7) / 8;
  uint64_t core_bytes = 0;
  if (const auto* iocsr = dynamic_cast<TAVEX_IOCSR_FRAME_MGR*>(block->frame_mgr())) {
    core_bytes = iocsr->core_words() * word_bytes;
  } else if (const auto* eram = dynamic_cast<TAVEX_ERAM_FRAME_MGR*>(block->frame_mgr())) {
    core_bytes = eram->core_size();
  }
  const uint64_t frame_bytes = (uint64_t{f->header_words} + 1) * word_bytes + core_bytes;
  return frame_bytes * block->get_number_of_potential_frames() <= kMaxBlockBytes;
}

// Bits of `bits` for `slot` of the block, kept in `buffers`: zeros, or a
// pattern when `patterned`. CRAM images stay zero, since the CRAM managers
// refuse set bits where the device has none and would end every run there.
void feed(TAVEX_DBLOCK* block, TAVEX_BLOCK_DATA_TYPE slot, uint64_t bits, bool patterned,
          std::vector<std::vector<BYTE>>& buffers) {
  if (bits == 0 || bits > kMaxImageBits) return;
  std::vector<BYTE>& data = buffers.emplace_back((bits + 7) / 8);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = patterned ? static_cast<BYTE>(i * 37 + slot) : 0;
  block->set_data(slot, data.data(), static_cast<DWORD>(bits), nullptr);
}

void run_road(const SAMPLE& s, BYTE variant) {
  const std::string& dir = tavex_fuzz::scratch_dir();
  std::unique_ptr<TAVEX_GEN> gen(dynamic_cast<TAVEX_GEN*>(tavex_get_factory()->create_generator()));
  gen->set_family_pcf(dir + "/" + s.family);
  gen->set_device_pcf(dir + "/" + s.device);
  TAVEX_MGR_PARAM* param = gen->get_mgr_param();
  param->advanced_s4_mode = (variant & 2) ? 1 : 0;
  param->cram_skip_eram_frame = (variant & 4) ? 1 : 0;
  param->insert_end_instructions = (variant & 8) ? 0 : 1;
  if ((variant & 16) != 0) param->last_frame[NPCF_BLOCK_ERAM] = 2;
  if (gen->process_pcfs(false, false, false, nullptr, 0) != TAVEX_NO_ERROR) return;
  if (gen->config_width() > kMaxWidth) return;
  std::vector<std::vector<BYTE>> buffers;
  const bool patterned = (variant & 1) != 0;
  for (int i = 0; i < gen->max_block_index(); ++i) {
    auto* block = dynamic_cast<TAVEX_DBLOCK*>(gen->get_block_by_index(static_cast<DWORD>(i)));
    if (block == nullptr) continue;
    if (!frames_fit(block)) return;
    switch (block->frame_type()) {
      case NPCF_FRAME_CRAM:
      case NPCF_FRAME_KQ_CRAM:
      case NPCF_FRAME_LEGACY_CRAM:
        feed(block, TAVEX_BLOCK_DATA_CRAM,
             uint64_t{first_value(block, NPCF_PARAMETER_CRAM_FRAME_COUNT)} *
                 first_value(block, NPCF_PARAMETER_CRAM_BIT_COUNT),
             false, buffers);
        break;
      case NPCF_FRAME_IOCSR:
        feed(block, TAVEX_BLOCK_DATA_CSR, value_sum(block, NPCF_PARAMETER_IOCSR_CFF), patterned,
             buffers);
        feed(block, TAVEX_BLOCK_DATA_MCU, value_sum(block, NPCF_PARAMETER_MCU_CFF), patterned,
             buffers);
        if ((variant & 32) != 0) block->overwrite_frame_count(3);
        break;
      case NPCF_FRAME_ERAM:
        feed(block, TAVEX_BLOCK_DATA_ERAM,
             uint64_t{first_value(block, NPCF_PARAMETER_ERAM_ROW_COUNT)} *
                 first_value(block, NPCF_PARAMETER_ERAM_COL_COUNT),
             patterned, buffers);
        if ((variant & 32) != 0) block->overwrite_frame_count(3);
        break;
      default:
        break;
    }
  }
  gen->do_all_blocks();
  gen->write_to_file(dir + "/blocks.hex", TAVEX_OUTPUT_HEX_TEXT);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  // The host's check of every load, so that data it refuses never reaches
  // the managers, as in the tavex program.
  ddb_check_install();
  for (size_t i = 0; i < kFileCount; ++i) {
    const SAMPLE& s = sample_of(i);
    const std::string name = std::string(i % 2 == 0 ? s.family : s.device) + ".ddb";
    files().add(std::string(s.dir) + "/" + name, tavex_fuzz::scratch_dir() + "/" + name);
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  return tavex_fuzz::mutate_selected_ddb(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t file = data[0] % kFileCount;
  const BYTE variant = static_cast<BYTE>(data[0] / kFileCount);
  files().run_replaced(file, data + 1, size - 1, [&] { run_road(sample_of(file), variant); });
  return 0;
}
