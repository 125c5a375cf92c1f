// The sample device with one of its five ".ddb" files replaced by the input,
// in either form, through the intake and the sample's road: every sector's
// CRAM and ERAM images, processing (with 2D prediction for some options), the
// text dump, the golden images, the setup images and the sector-parameter
// block under each firmware type that gives it frames. Byte 0 of the input picks
// the file (its value mod 5) and the sectors' options (its value / 5); the
// rest is the file.
#include <algorithm>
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
#include "tavex_block_group.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"

namespace {

using tavex_fuzz::first_value;

const char* const kFiles[] = {"xerith_family_npcf.ddb", "xr_fake.ddb",
                              "xerith_sector_family_npcf.ddb", "xr_sector_cl.ddb",
                              "xr_sector_f1.ddb"};
constexpr size_t kFileCount = sizeof(kFiles) / sizeof(kFiles[0]);
// The IO, UIB and AIB elements' files, loaded as the sample has them (the
// CSR-chain and HIP message targets fuzz what their managers read).
const char* const kElementFiles[] = {"xerith_io_family_npcf.ddb",  "xr_io_1.ddb",  "xr_io_2.ddb",
                                     "xerith_uib_family_npcf.ddb", "xr_uib_1.ddb", "xr_uib_2.ddb",
                                     "xerith_aib_family_npcf.ddb", "aib_1.ddb",    "aib_2.ddb",
                                     "aib_3.ddb"};

// A host hands over images of real sectors only; larger ones are not made.
constexpr uint64_t kMaxImageBits = uint64_t{1} << 22;
// Codebooks are copied into buffers of at most this many bytes.
constexpr DWORD kMaxCodebookBytes = 1u << 20;

tavex_fuzz::SAMPLE_FILES& files() {
  static tavex_fuzz::SAMPLE_FILES files;
  return files;
}

// Gives `block` an image of rows x columns bits (the two parameters), when
// that is a size a host would hand over; the image lives in `images`.
void give_image(TAVEX_DBLOCK* block, NPCF_PARAMETER_TYPE rows, NPCF_PARAMETER_TYPE cols,
                TAVEX_BLOCK_DATA_TYPE slot, DWORD seed, std::vector<std::vector<BYTE>>& images) {
  if (block == nullptr) return;
  const uint64_t bits = uint64_t{first_value(block, rows)} * first_value(block, cols);
  if (bits == 0 || bits > kMaxImageBits) return;
  std::vector<BYTE>& image = images.emplace_back((bits + 7) / 8);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 37 + seed);
  block->set_data(slot, image.data(), static_cast<DWORD>(bits), nullptr);
}

// 2D prediction of configuration and embedded RAM for half the options.
DWORD two_d_bits(BYTE variant) {
  return (variant & 8) ? TAVEX_CRAM_2D_COMP_CHECK_BIT | TAVEX_ERAM_2D_COMP_CHECK_BIT : 0;
}

// Sets every sector's options and gives its "CRAM" and "ERAM" blocks images
// of the sizes their device data give; the images live in `images`.
void prepare_sectors(TAVEX_GEN& gen, BYTE variant, std::vector<std::vector<BYTE>>& images) {
  auto* array = dynamic_cast<TAVEX_EBLOCK*>(gen.get_block("SECTOR_ARRAY", false));
  if (array == nullptr) return;
  for (DWORD x = 0; x < array->x_sector_count(); ++x) {
    for (DWORD y = 0; y < array->y_sector_count(); ++y) {
      TAVEX_MBLOCK* sector = array->get_sector(x, y);
      if (sector == nullptr) continue;
      auto* sub = dynamic_cast<TAVEX_GEN*>(sector->get_generator());
      if (sub == nullptr) continue;
      TAVEX_MGR_PARAM* param = sub->get_mgr_param();
      param->no_frame_headers = (variant & 1) ? 0 : 1;
      param->advanced_s4_mode = (variant & 2) ? 1 : 0;
      param->advanced_s4 = (variant & 4) ? 1 : 0;
      param->xr_2d_compression = two_d_bits(variant);
      give_image(dynamic_cast<TAVEX_DBLOCK*>(sub->get_block("CRAM", false)),
                 NPCF_PARAMETER_CRAM_FRAME_COUNT, NPCF_PARAMETER_CRAM_BIT_COUNT,
                 TAVEX_BLOCK_DATA_CRAM, x * 5 + y, images);
      give_image(dynamic_cast<TAVEX_DBLOCK*>(sub->get_block("ERAM", false)),
                 NPCF_PARAMETER_ERAM_ROW_COUNT, NPCF_PARAMETER_ERAM_COL_COUNT,
                 TAVEX_BLOCK_DATA_ERAM, x * 3 + y, images);
    }
  }
}

void copy_setup_images(TAVEX_GEN& gen) {
  std::vector<unsigned int> types;
  gen.get_corvane_codebook_types(types);
  for (unsigned int type : types) {
    const DWORD size = gen.get_corvane_codebook_size(type);
    if (size == 0 || size > kMaxCodebookBytes) continue;
    std::vector<BYTE> codebook(std::max<DWORD>(size, YV_GZIP_CORVANE_CODEBOOK_SIZE));
    gen.copy_corvane_codebook(codebook.data(), static_cast<DWORD>(codebook.size()), type, false);
    std::vector<BYTE> action(gen.get_decomp_setup_size(true));
    gen.copy_decomp_setup(action.data(), static_cast<DWORD>(action.size()), 1, nullptr, type, true);
  }
  if (const DWORD size = gen.get_s4_setup_size()) {
    std::vector<BYTE> s4(size);
    gen.copy_s4_setup(s4.data(), size);
  }
}

// The sector-parameter block reads the array's and every sector's device data.
void build_parameters(TAVEX_GEN& gen, BYTE variant) {
  TAVEX_MGR_PARAM* param = gen.get_mgr_param();
  param->no_frame_headers = (variant & 1) ? 0 : 1;
  param->advanced_s4 = (variant & 4) ? 1 : 0;
  param->yv_mode = (variant & 16) ? 1 : 0;
  for (TAVEX_XR_FW_TYPE type : {TAVEX_XR_SSM_FW, TAVEX_XR_IO_FW, TAVEX_XR_UIB_FW}) {
    param->fw_type = type;
    gen.do_block("FW_PARAMS");
  }
}

void run_road(BYTE variant) {
  const std::string& dir = tavex_fuzz::scratch_dir();
  // The load check holds the data to the mode the sectors run in: 2D cells,
  // and the second bit maps wherever advanced S4 is on.
  ddb_check_mode((variant & 8) != 0, (variant & 6) != 0);
  std::unique_ptr<TAVEX_GEN> gen(dynamic_cast<TAVEX_GEN*>(tavex_get_factory()->create_generator()));
  gen->set_family_pcf(dir + "/xerith_family_npcf");
  gen->set_device_pcf(dir + "/xr_fake");
  if (gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE) != TAVEX_NO_ERROR)
    return;
  gen->get_mgr_param()->xr_2d_compression = two_d_bits(variant);
  std::vector<std::vector<BYTE>> images;
  prepare_sectors(*gen, variant, images);
  gen->do_all_blocks();
  gen->write_to_file(dir + "/blocks.hex", TAVEX_OUTPUT_HEX_TEXT);
  gen->dump_expected_data(dir + "/golden");
  copy_setup_images(*gen);
  build_parameters(*gen, variant);
  gen->clear_2d_data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavex_fuzz::init();
  // The host's check of every load, so that data it refuses never reaches
  // the managers, as in the tavex program.
  ddb_check_install();
  for (const char* name : kFiles) {
    files().add(std::string("data/ddb/xr_fake/") + name, tavex_fuzz::scratch_dir() + "/" + name);
  }
  for (const char* name : kElementFiles) {
    tavex_fuzz::write_file(
        tavex_fuzz::scratch_dir() + "/" + name,
        tavex_fuzz::read_file(tavex_fuzz::source_path(std::string("data/ddb/xr_fake/") + name)));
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
  files().run_replaced(file, data + 1, size - 1, [variant] { run_road(variant); });
  return 0;
}
