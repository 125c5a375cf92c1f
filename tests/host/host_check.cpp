// A host program built against the public header and the shared module only:
// it loads a small device through the exported factories and classes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tavex.h"

namespace {

// Counts failed checks; main returns 1 when it is above zero.
int failures = 0;

// A failed check is reported and counted but does not stop the run, so one run lists every
// failure.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "host check failed: %s\n", what);
    ++failures;
  }
}

void write(const std::string& path, const char* text) { std::ofstream(path) << text; }

}  // namespace

// argv[1] names a scratch directory, created if missing. Returns 2 on a wrong argument count, 0
// when every check passes and 1 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = std::string(argv[1]) + "/";
  std::filesystem::create_directories(dir);
  // The family gives OPTION_BITS one static word with CRC, holding a 16-bit POF_ID at bit 0, plus
  // a CRAM block and the sector array.
  write(dir + "family.ddb", R"(family { family_type: "XERITH" data_width: 32
    block { type: "OPTION_BITS" is_static: true length_words: 1 crc: true
      dyn { type: "OPTION_BITS" bit_count: 32
        option { type: "POF_ID" bit_index: 0 size: 16 } } }
    block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } }
    block { type: "SECTOR_ARRAY" } })");
  // The array is 2 x 2 with sector types 1, 2, 1, 2. CNOC_ADDRESSES has width 3 and twelve values,
  // so there are four triples, one per sector.
  write(dir + "device.ddb", R"(device { device_type: "XR_FAKE"
    parameter { block: "CRAM" type: "CRAM_FRAME_COUNT" values: [4] }
    parameter { block: "SECTOR_ARRAY" type: "ARRAY_COUNT" values: [2, 2] }
    parameter { block: "SECTOR_ARRAY" type: "ARRAY_TYPE" values: [1, 2, 1, 2] }
    argument { block: "SECTOR_ARRAY" type: "CNOC_ADDRESSES" width: 3
      values: [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1] } })");
  write(dir + "xerith_sector_family_npcf.ddb", R"(family { family_type: "XERITH_SECTOR"
    data_width: 32 block { type: "CRAM" frame { frame_type: "YV_ESRAM_BBUS" } } })");
  // Each sector type needs its own device file; the check below expects type 1 to map to "cl".
  for (const char* type : {"cl", "f1"}) {
    write(dir + "xr_sector_" + type + ".ddb", R"(device { device_type: "XR_FAKE"
      parameter { block: "CRAM" type: "CRAM_FRAME_COUNT" values: [4] } })");
  }

  std::unique_ptr<TAVEX_IGEN> gen(tavex_get_factory()->create_generator());
  check(dynamic_cast<TAVEX_GEN*>(gen.get()) != nullptr, "generator class");
  gen->set_family_pcf(dir + "family");
  gen->set_device_pcf(dir + "device");
  // The device is loaded with no firmware type.
  gen->get_mgr_param()->fw_type = TAVEX_XR_NO_FW;
  check(gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE) == TAVEX_NO_ERROR,
        "intake");

  auto* options = dynamic_cast<TAVEX_SBLOCK*>(gen->get_block("OPTION_BITS", false));
  check(options != nullptr, "settings block class");
  auto* cram = dynamic_cast<TAVEX_DBLOCK*>(gen->get_block("CRAM", false));
  // The CRAM block's one parameter is the CRAM_FRAME_COUNT from the device file.
  check(cram != nullptr && cram->block_config()->number_of_params() == 1, "data block config");
  PB::BLOCKS_PROGRAMMING_SEQUENCE sequence;
  if (cram != nullptr) cram->set_programming_seq_vdata(&sequence);
  // Messages name the tiles of the HIP register kinds with the module's codes.
  check(tavex_hip_tile_codes.size() == 6 &&
            tavex_hip_tile_codes.at(9).size() == 6,
        "HIP tile codes");

  auto* array = dynamic_cast<TAVEX_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
  check(array != nullptr, "array block class");
  check(std::string(TAVEX_EBLOCK::get_npcf_mapped_name("sector_", 1)) == "cl" &&
            TAVEX_EBLOCK::s_npcf_map.count("aib_") == 1 &&
            std::string(TAVEX_EBLOCK::s_aib_types[9]) == "10",
        "sector-type tables");
  for (DWORD x = 0; x < 2; ++x) {
    for (DWORD y = 0; y < 2; ++y) {
      TAVEX_IMBLOCK* sector = gen->get_meta_block("SECTOR_ARRAY", x, y);
      TAVEX_IGEN* sub = sector != nullptr ? sector->get_generator() : nullptr;
      check(sub != nullptr && sub->get_block("CRAM", false) != nullptr, "sector and its blocks");
      // Each sector's sub-generator is told to build frames without headers before do_all_blocks
      // runs.
      if (sub != nullptr) sub->get_mgr_param()->no_frame_headers = 1;
    }
  }

  check(gen->do_all_blocks(), "processing");
  // These bytes are 0x1234 in little-endian order, written to the 16-bit POF_ID; the image check
  // expects them as its first two bytes.
  BYTE pof[2] = {0x34, 0x12};
  check(gen->get_block("OPTION_BITS", false)
                ->write_option_bits("POF_ID", "OPTION_BITS", pof, 16, nullptr) == TAVEX_NO_ERROR,
        "option write");

  // The CRC is updated after the option write, so the image read next reflects the written value.
  gen->get_block("OPTION_BITS", false)->crc_update();
  BYTE image[8] = {};
  gen->get_block("OPTION_BITS", false)->read_block_data(image);
  check(image[0] == 0x34 && image[1] == 0x12, "option value in the image");
  gen->write_to_file(dir + "dump.txt", TAVEX_OUTPUT_HEX_TEXT);
  gen->dump_expected_data(dir + "golden");
  check(std::ifstream(dir + "dump.txt").good(), "text dump");
  // SECTOR_ARRAYX1Y1 is the last sector of the 2 x 2 array, so its directory shows the golden dump
  // reached every sector.
  check(std::filesystem::is_directory(dir + "golden/SECTOR_ARRAYX1Y1"), "golden-image tree");

  std::unique_ptr<TAVEX_ITOP_BITSTREAM> top(gen->create_top_bitstream());
  top->add_bitfield(image, 8, TAVEX_XR_BLOCK_ROUTING(0), true, false);
  check(top->get_bitfield_count() == 1, "top bitstream");

  std::unique_ptr<TAVEX_SBLOCK> header(
      tavex_get_block_factory()->create_sblock(NPCF_BLOCK_CNOC_HEADER, false, 3, true));
  check(header->get_block_size() == 12, "factory settings block");
  std::unique_ptr<TAVEX_DBLOCK> extra(tavex_get_block_factory()->create_dblock(
      NPCF_BLOCK_CRAM, dynamic_cast<TAVEX_GEN*>(gen.get())));
  check(extra != nullptr && extra->get_number_of_frames() == 0, "factory data block");

  TAVEX_BLOCK_CONFIG config;
  check(config.number_of_args() == 0, "block configuration");

  // Teardown order: the extra data block built on the generator goes first, then the sector data
  // and the generator, and the two factories last.
  extra.reset();
  gen->clear_2d_data();
  gen.reset();
  delete tavex_get_block_factory();
  delete tavex_get_factory();
  if (failures == 0) std::puts("host check passed");
  return failures == 0 ? 0 : 1;
}
