// The smallest host of the library: the main road on the sample device.
// Every sector gets a configuration-RAM image, the frames go into one "CRAM"
// block group (two lanes of raw deflate), and the group's descriptor and
// pages become a top bitstream of 4 KB blocks chained by SHA-256 hash blocks.
//
//   host_example SAMPLE_DIR [OUTPUT_FILE]
//
// SAMPLE_DIR holds the sample device's files (data/ddb/xr_fake in the tree).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tavex.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: host_example SAMPLE_DIR [OUTPUT_FILE]\n");
    return 1;
  }
  const std::string dir = argv[1];
  const std::string out = argc > 2 ? argv[2] : "example.bin";

  // 1. A generator with the family and device data. Groups read the top
  //    generator's options: compressed lanes, no S4 coding.
  std::unique_ptr<TAVEX_IGEN> gen(tavex_get_factory()->create_generator());
  gen->set_family_pcf(dir + "/xerith_family_npcf");
  gen->set_device_pcf(dir + "/xr_fake");
  gen->get_mgr_param()->compress_groups = 1;
  gen->get_mgr_param()->advanced_s4_mode = 0;
  if (gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_XR_FAKE) != TAVEX_NO_ERROR) {
    std::fprintf(stderr, "cannot load the device data in %s\n", dir.c_str());
    return 1;
  }

  // 2. Each sector: the same options as the top generator, an image for its
  //    CRAM block (bit n is bit n % 8 of byte n / 8; the block borrows the
  //    bytes), and a lane of the group (column 0 on lane 0, column 1 on lane 1).
  std::unique_ptr<TAVEX_IMBLOCK_GROUP> group(gen->create_group());
  group->set_group_type("CRAM", "");
  std::vector<std::vector<BYTE>> images;
  images.reserve(4);
  for (DWORD y = 0; y < 2; ++y) {
    for (DWORD x = 0; x < 2; ++x) {
      TAVEX_IMBLOCK* sector = gen->get_meta_block("SECTOR_ARRAY", x, y);
      TAVEX_IGEN* sector_gen = sector->get_generator();
      sector_gen->get_mgr_param()->no_frame_headers = 1;
      sector_gen->get_mgr_param()->advanced_s4_mode = 0;
      TAVEX_IBLOCK* cram = sector_gen->get_block("CRAM", false);
      const DWORD bits =
          cram->get_param_value("CRAM_FRAME_COUNT", 0) * cram->get_param_value("CRAM_BIT_COUNT", 0);
      images.emplace_back((bits + 7) / 8, 0);
      images.back()[x + 2 * y] = 0xA5;  // a design of one byte
      cram->set_data(TAVEX_BLOCK_DATA_CRAM, images.back().data(), bits, nullptr);
      group->add_mblock(sector, x);
    }
  }

  // 3. The frames of every sector, then the group's lanes and descriptor.
  if (!gen->do_all_blocks()) {
    std::fprintf(stderr, "processing failed\n");
    return 1;
  }
  group->collect_data(false);
  std::vector<BYTE> descriptor(group->get_group_descriptor_size());
  group->get_group_descriptor_data(descriptor.data(), static_cast<DWORD>(descriptor.size()));
  std::vector<BYTE> pages(group->get_group_full_size() - descriptor.size());
  group->get_group_data(pages.data(), static_cast<DWORD>(pages.size()));

  // 4. The top bitstream: the descriptor in pieces of at most a block
  //    (routing 1), each page (routing 3), all hashed; merged into 4 KB
  //    blocks with the hash chain, and written as raw bytes.
  std::unique_ptr<TAVEX_ITOP_BITSTREAM> top(gen->create_top_bitstream());
  const DWORD block = 4096;
  for (size_t at = 0; at < descriptor.size(); at += block) {
    const DWORD size = static_cast<DWORD>(std::min<size_t>(block, descriptor.size() - at));
    top->add_bitfield(descriptor.data() + at, size, TAVEX_XR_BLOCK_ROUTING(1), true, true);
  }
  for (size_t at = 0; at < pages.size(); at += block) {
    top->add_bitfield(pages.data() + at, block, TAVEX_XR_BLOCK_ROUTING(3), true, true);
  }
  top->merge_by_routing(block, 0, top->get_bitfield_count() - 1, true, TAVEX_SHA_256);
  const bool written =
      top->write_to_file(out, TAVEX_OUTPUT_BINARY, 0, top->get_bitfield_count() - 1, false);
  std::printf("%s: %u blocks of %u bytes\n", out.c_str(), top->get_bitfield_count(), block);

  // The host owns everything it created: the top bitstream and the group
  // go before the generator whose sectors they use.
  top.reset();
  group.reset();
  gen->clear_2d_data();
  gen.reset();
  return written ? 0 : 1;
}
