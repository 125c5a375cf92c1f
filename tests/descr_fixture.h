// Fixtures of the descriptor, template and setup-image suites: the sample
// device (optionally copied with edits into a scratch directory), its
// sectors' blocks with hand-made frames, and stand-alone data blocks.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_block_group.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_frame.h"
#include "tavex_mblock.h"
#include "test_support.h"

namespace descr_fixture {

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Replaces the one occurrence of `from` in `text`.
inline void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// A text edit of one sample file.
struct EDIT {
  std::string file;
  std::string from;
  std::string to;
};

// The sample device loaded by a generator. With edits, the sample files are
// copied into the test's scratch directory and edited there first.
class SAMPLE {
 public:
  explicit SAMPLE(const std::vector<EDIT>& edits = {}) {
    std::string dir = tavex_test::source_path("data/ddb/xr_fake/");
    if (!edits.empty()) {
      const std::string scratch = tavex_test::scratch_dir() + "/";
      // Every file of the sample: the arrays' element files too.
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::string text = tavex_test::read_text(dir + name);
        // Edited sector data need not satisfy the sector CRAM manager, nor
        // edited headers the IO and UIB chain managers, the register and
        // payload managers of the elements and the sector-parameter manager:
        // the suites give the sectors' blocks hand-made frames.
        if (name == "xerith_sector_family_npcf.ddb")
          replace_once(text, "frame_type: \"XR_CRAM\"", "frame_type: \"YV_ESRAM_BBUS\"");
        if (name == "xerith_io_family_npcf.ddb")
          replace_once(text, "frame_type: \"XR_CSR\"", "frame_type: \"YV_ESRAM_BBUS\"");
        if (name == "xerith_uib_family_npcf.ddb")
          replace_once(text, "frame_type: \"XR_UIB_CSR\"", "frame_type: \"YV_ESRAM_BBUS\"");
        for (const std::string type :
             {"\"XR_HIP_AVMM\"", "\"XR_HNOC_AVMM\"", "\"XR_HNOC_AXI4LITE\"", "\"XR_UIB_MMR\"",
              "\"XR_IO_VAMM\"", "\"XR_IO_AHB\"", "\"BRAM_XCVR\"", "\"XR_FW_PARAMS\""}) {
          for (size_t at = 0; (at = text.find(type, at)) != std::string::npos;)
            text.replace(at, type.size(), "\"YV_ESRAM_BBUS\"");
        }
        for (const EDIT& e : edits)
          if (e.file == name) replace_once(text, e.from, e.to);
        write_text(scratch + name, text);
      }
      dir = scratch;
    }
    gen.reset(dynamic_cast<TAVEX_GEN*>(tavex_get_factory()->create_generator()));
    gen->set_family_pcf(dir + "xerith_family_npcf");
    gen->set_device_pcf(dir + "xr_fake");
    loaded = gen->process_pcfs(false, false, false, nullptr, 0) == TAVEX_NO_ERROR;
    EXPECT_TRUE(loaded);
  }

  TAVEX_MBLOCK* sector(DWORD x, DWORD y) {
    auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
    return eblock ? eblock->get_sector(x, y) : nullptr;
  }
  TAVEX_GEN* sector_gen(DWORD x, DWORD y) {
    return dynamic_cast<TAVEX_GEN*>(sector(x, y)->get_generator());
  }
  TAVEX_DBLOCK* cram(DWORD x, DWORD y) {
    return dynamic_cast<TAVEX_DBLOCK*>(sector_gen(x, y)->get_block("CRAM", false));
  }

  // A group made by the generator, owned here.
  TAVEX_MBLOCK_GROUP* group() {
    if (!m_group) m_group.reset(dynamic_cast<TAVEX_MBLOCK_GROUP*>(gen->create_group()));
    return m_group.get();
  }

  std::unique_ptr<TAVEX_GEN> gen;
  bool loaded = false;

 private:
  std::unique_ptr<TAVEX_MBLOCK_GROUP> m_group;
};

// A frame of one core segment: `size` bytes, byte k = seed + k.
inline TAVEX_FRAME* make_frame(DWORD size, BYTE seed) {
  auto* frame = new TAVEX_FRAME();
  auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, size, true);
  for (DWORD k = 0; k < size; ++k) core->data()[k] = static_cast<BYTE>(seed + k);
  frame->add_segment(core);
  return frame;
}

inline void add_frames(TAVEX_DBLOCK* block, DWORD count, DWORD size) {
  for (DWORD i = 0; i < count; ++i) block->add_frame(make_frame(size, static_cast<BYTE>(i * 16)));
}

// Device data of stand-alone blocks, owned by the test.
struct PARAMS {
  std::vector<std::unique_ptr<NPCF_PARAMETER>> params;
  std::vector<std::unique_ptr<NPCF_ARG>> args;

  NPCF_PARAMETER* param(TAVEX_DBLOCK* block, DWORD type, const std::vector<DWORD>& values) {
    params.push_back(std::make_unique<NPCF_PARAMETER>(block->block_type(), type, values));
    block->block_config()->add_param(params.back().get());
    return params.back().get();
  }
  NPCF_PARAMETER* named(TAVEX_DBLOCK* block, DWORD type,
                        const std::vector<std::pair<std::string, DWORD>>& data) {
    params.push_back(std::make_unique<NPCF_PARAMETER>(block->block_type(), type,
                                                      static_cast<DWORD>(data.size())));
    for (DWORD i = 0; i < data.size(); ++i)
      params.back()->add_datum(i, data[i].second, data[i].first);
    block->block_config()->add_param(params.back().get());
    return params.back().get();
  }
  NPCF_ARG* arg(TAVEX_DBLOCK* block, DWORD type, DWORD width, std::vector<DWORD> values) {
    args.push_back(std::make_unique<NPCF_ARG>(block->block_type(), type, width, std::move(values)));
    block->block_config()->add_arg(args.back().get());
    return args.back().get();
  }
};

// Little-endian word `index` of a byte run.
inline DWORD word_at(const std::vector<BYTE>& bytes, size_t offset) {
  return read_u32_le(bytes.data() + offset);
}

// The header images of the sample layouts, worked out by hand: CNOC X 0/6,
// Y 6/6, LEN 12/14; counter WRITE_OP 0/4, AREG 4/4, OFFSET in word 1;
// ERAM ADDR 0/16, CMD 16/4, SIZE in word 1 bits 0-15.
inline DWORD cnoc_image(DWORD x, DWORD y, DWORD len = 0) { return x | y << 6 | len << 12; }
inline DWORD cnt_word0(DWORD op, DWORD areg) { return op | areg << 4; }
inline DWORD eram_word0(DWORD addr) { return addr | 1u << 16; }
constexpr DWORD kEramWord1 = 512;

}  // namespace descr_fixture
