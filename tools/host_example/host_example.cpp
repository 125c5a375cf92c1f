// The smallest host of the library: the main road on the sample device.
// Every sector gets a configuration-RAM image, the frames go into one "CRAM"
// block group (two lanes of raw deflate), and the setup images, the group's
// descriptor and its pages become a top bitstream of 4 KB blocks chained by
// SHA-256 hash blocks.
//
//   host_example SAMPLE_DIR [OUTPUT_FILE]
//
// SAMPLE_DIR holds the sample device's files (data/ddb/xr_fake in the tree).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tavex.h"

// The library's internal errors end here (its report never returns); an
// allocation of the library's that failed ends as its assertion.
[[noreturn]] void on_fatal(const MSG_FATAL_INFO& info) {
  const bool memory = mem_exhausted();
  std::fprintf(stderr, "host_example: %s\n", memory ? "out of memory" : info.text.c_str());
  std::_Exit(memory ? 1 : 2);
}

int main(int argc, char** argv) try {
  msg_set_fatal_handler(on_fatal);
  mem_install_exhaustion_handler();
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
    // Paths are shown as one line of text, whatever bytes they hold.
    std::fprintf(stderr, "cannot load the device data in %s\n", msg_printable(dir).c_str());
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

  // 4. The setup images the decompressor reads before any group: the S4
  //    table, then each literal codebook behind the decompressor-setup
  //    action that announces it. copy_decomp_setup takes a buffer of
  //    get_decomp_setup_size(false) bytes, a lane (0 or 1), and either a
  //    group with block type 0 (it announces that lane's 2D setup) or no
  //    group and the codebook's block type; with neither it announces the
  //    2D libraries, which only 2D prediction makes.
  std::vector<std::vector<BYTE>> setup;
  if (const DWORD size = gen->get_s4_setup_size(); size > 0) {
    setup.emplace_back(size);
    gen->copy_s4_setup(setup.back().data(), size);
  }
  std::vector<unsigned int> types;
  gen->get_corvane_codebook_types(types);
  for (unsigned int type : types) {
    const DWORD size = gen->get_corvane_codebook_size(type);
    if (size == 0) continue;
    setup.emplace_back(gen->get_decomp_setup_size(false));
    gen->copy_decomp_setup(setup.back().data(), static_cast<DWORD>(setup.back().size()), 0,
                           nullptr, type, false);
    setup.emplace_back(size);
    gen->copy_corvane_codebook(setup.back().data(), size, type, false);
  }

  // 5. The top bitstream: the setup images (routing 0), the descriptor
  //    (routing 1) and each page (routing 3), all hashed, in pieces that do
  //    not cross a block of their routing; merged into 4 KB blocks with the
  //    hash chain, and written as raw bytes. The pieces point into the
  //    host's buffers, which must live until the file is written.
  std::unique_ptr<TAVEX_ITOP_BITSTREAM> top(gen->create_top_bitstream());
  const DWORD block = 4096;
  DWORD fill = 0;  // bytes in the current block of the routing being added
  int last_routing = -1;
  auto add = [&](std::vector<BYTE>& bytes, int routing) {
    if (routing != last_routing) fill = 0;
    last_routing = routing;
    for (size_t at = 0; at < bytes.size();) {
      const DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, block - fill));
      top->add_bitfield(bytes.data() + at, size, TAVEX_XR_BLOCK_ROUTING(routing), true, true);
      fill = (fill + size) % block;
      at += size;
    }
  };
  for (std::vector<BYTE>& image : setup) add(image, 0);
  add(descriptor, 1);
  add(pages, 3);
  top->merge_by_routing(block, 0, top->get_bitfield_count() - 1, true, TAVEX_SHA_256);
  const bool written =
      top->write_to_file(out, TAVEX_OUTPUT_BINARY, 0, top->get_bitfield_count() - 1, false);
  std::printf("%s: %u blocks of %u bytes\n", msg_printable(out).c_str(), top->get_bitfield_count(),
              block);

  // The host owns everything it created: the top bitstream and the group
  // go before the generator whose sectors they use.
  top.reset();
  group.reset();
  gen->clear_2d_data();
  gen.reset();
  return written ? 0 : 1;
} catch (const std::exception& e) {  // std::bad_alloc among them
  std::fprintf(stderr, "host_example: %s\n", mem_exhausted() ? "out of memory" : e.what());
  return 1;
}
