// User data for the blocks of an older sample beside its CRAM block: the
// IOCSR block's CSR and MCU bits and the ERAM image, sized from their device
// data, so that every block of the sample processes; and the check that an
// older sample regenerates to its committed files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "npcf.h"
#include "npcf_ddb.h"
#include "tavex.h"
#include "test_support.h"

namespace older_sample {

// The bits of the segments of parameter `param` (0 when the block has none).
inline DWORD segment_bits(TAVEX_IBLOCK* block, const char* param) {
  uint64_t bits = 0;
  for (DWORD i = 0; i < block->get_param_size(param); ++i) bits += block->get_param_value(param, i);
  return static_cast<DWORD>(bits);
}

// The bits a block of `type` takes in `slot`: IOCSR and MCU segments, or
// the ERAM array; 0 for other blocks and slots.
inline DWORD slot_bits(TAVEX_IBLOCK* block, TAVEX_BLOCK_DATA_TYPE slot) {
  if (block->frame_type() == NPCF_FRAME_IOCSR && slot == TAVEX_BLOCK_DATA_CSR)
    return segment_bits(block, "IOCSR_CFF");
  if (block->frame_type() == NPCF_FRAME_IOCSR && slot == TAVEX_BLOCK_DATA_MCU)
    return segment_bits(block, "MCU_CFF");
  if (block->frame_type() == NPCF_FRAME_ERAM && slot == TAVEX_BLOCK_DATA_ERAM)
    return block->get_param_value("ERAM_ROW_COUNT", DWORD{0}) *
           block->get_param_value("ERAM_COL_COUNT", DWORD{0});
  return 0;
}

// Hands every IOCSR and ERAM block of `gen` the bytes `fill` makes of a
// zero image of the right size (fill(slot, bytes) may set bits); the
// buffers live here.
struct DATA {
  std::vector<std::vector<BYTE>> buffers;

  template <class FILL>
  void feed(TAVEX_IGEN& gen, FILL fill) {
    for (int i = 0; i < gen.max_block_index(); ++i) {
      TAVEX_IBLOCK* block = gen.get_block_by_index(static_cast<DWORD>(i));
      if (block == nullptr) continue;
      for (TAVEX_BLOCK_DATA_TYPE slot :
           {TAVEX_BLOCK_DATA_CSR, TAVEX_BLOCK_DATA_MCU, TAVEX_BLOCK_DATA_ERAM}) {
        const DWORD bits = slot_bits(block, slot);
        if (bits == 0) continue;
        std::vector<BYTE>& bytes = buffers.emplace_back((uint64_t{bits} + 7) / 8, 0);
        fill(slot, bytes);
        block->set_data(slot, bytes.data(), bits, nullptr);
      }
    }
  }
  void feed(TAVEX_IGEN& gen) {
    feed(gen, [](TAVEX_BLOCK_DATA_TYPE, std::vector<BYTE>&) {});
  }
};

// The sample's family and device files as written to `fresh` name `command`
// and equal the committed ones in `committed`, which holds nothing else.
inline void expect_committed_files(const std::string& fresh, const std::string& committed,
                                   const char* family_stem, const char* device_stem,
                                   const std::string& command) {
  const std::vector<std::string> names = {std::string(family_stem) + ".ddb",
                                          std::string(device_stem) + ".ddb"};
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::directory_iterator(committed))
    on_disk.insert(entry.path().filename().string());
  EXPECT_EQ(on_disk, std::set<std::string>(names.begin(), names.end()));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string text = tavex_test::read_text(fresh + "/" + name);
    EXPECT_NE(text.find("Regenerate with: " + command + "\n"), std::string::npos);
    EXPECT_TRUE(text == tavex_test::read_text(committed + "/" + name))
        << "regenerate the sample with: " << command;
  }
}

// The binary form of the sample in `binary` loads to the same records as
// the text form in `text`.
inline void expect_binary_loads_the_same(const std::string& text, const std::string& binary,
                                         const char* family_stem, const char* device_stem) {
  for (const char* stem : {family_stem, device_stem}) {
    std::unique_ptr<NPCF_INFO> a(NPCF_DATA_SERVER::get_npcf_info(text + "/" + stem, false));
    std::unique_ptr<NPCF_INFO> b(NPCF_DATA_SERVER::get_npcf_info(binary + "/" + stem, false));
    ASSERT_TRUE(a && b) << stem;
    npcf_ddb::DdbFile fa, fb;
    npcf_ddb_export(*a, &fa);
    npcf_ddb_export(*b, &fb);
    EXPECT_EQ(fa.SerializeAsString(), fb.SerializeAsString()) << stem;
  }
}

}  // namespace older_sample
