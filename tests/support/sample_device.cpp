/*
 * Loads the committed sample device and walks its 2-by-2 grid of "SECTOR_ARRAY" meta blocks twice.
 * The first pass changes each sector generator's manager options. The second gives each sector's
 * "CRAM" block an image sized from that block's parameters and hands the image to set_data. Both
 * passes use the same grid bounds, so the images cover exactly the sectors whose options were set.
 */
#include "sample_device.h"

#include "tavex_mblock.h"
#include "test_support.h"

namespace tavex_test {

namespace {
// Grid bounds of the sample's sector array. Both loops run x and y over 0 and 1, four sectors in
// all.
constexpr DWORD kSampleColumns = 2;
constexpr DWORD kSampleRows = 2;
}  // namespace

std::unique_ptr<TAVEX_GEN> load_sample_device() {
  auto gen = std::make_unique<TAVEX_GEN>();
  gen->set_family_pcf(source_path("data/ddb/xr_fake/xerith_family_npcf.ddb"));
  gen->set_device_pcf(source_path("data/ddb/xr_fake/xr_fake.ddb"));
  if (gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE) != TAVEX_NO_ERROR)
    return nullptr;
  for (DWORD x = 0; x < kSampleColumns; ++x) {
    for (DWORD y = 0; y < kSampleRows; ++y) {
      TAVEX_MGR_PARAM* param =
          gen->get_meta_block("SECTOR_ARRAY", x, y)->get_generator()->get_mgr_param();
      param->no_frame_headers = 1;
      param->advanced_s4_mode = 0;
    }
  }
  return gen;
}

SAMPLE_IMAGES give_sample_images(
    TAVEX_IGEN& gen, const std::function<void(DWORD x, DWORD y, std::vector<BYTE>& image)>& fill) {
  SAMPLE_IMAGES images;
  for (DWORD x = 0; x < kSampleColumns; ++x) {
    for (DWORD y = 0; y < kSampleRows; ++y) {
      TAVEX_IBLOCK* block =
          gen.get_meta_block("SECTOR_ARRAY", x, y)->get_generator()->get_block("CRAM", false);
      EXPECT_NE(block, nullptr);
      if (block == nullptr) continue;
      // The image size in bits is frame count times bits per frame. For example, 3 frames of 10
      // bits give 30 bits, which (bits + 7) / 8 rounds up to 4 bytes.
      const DWORD bits = block->get_param_value("CRAM_FRAME_COUNT", DWORD{0}) *
                         block->get_param_value("CRAM_BIT_COUNT", DWORD{0});
      std::vector<BYTE>& image = images[{x, y}];
      image.resize((bits + 7) / 8);
      fill(x, y, image);
      block->set_data(TAVEX_BLOCK_DATA_CRAM, image.data(), bits, nullptr);
    }
  }
  return images;
}

}  // namespace tavex_test
