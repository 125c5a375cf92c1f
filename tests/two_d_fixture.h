// 2D test fixture: sector CRAM and ERAM data blocks with hand-made frames and
// the device data the 2D engine reads, each in a sector generator of its own,
// and a top generator that merges their engines. Decoding goes through the
// reference decoder of two_d_decoder.h.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"
#include "tavex_mblock.h"
#include "tavex_xr_2d_engine.h"
#include "test_support.h"
#include "two_d_decoder.h"

namespace two_d_test {

// Cell widths in bits by IP type, as the device data give them.
inline const std::vector<DWORD> kIpBits = {48, 48, 96, 96, 96, 96, 96, 16,   96,
                                           40, 8,  16, 16, 24, 32, 0,  20480};
inline const std::vector<DWORD> kS4IpBits = {64, 64, 128, 128, 192, 128, 192, 64,   128,
                                             64, 64, 64,  64,  64,  64,  0,   20480};

struct BLOCK_SPEC {
  bool eram = false;
  DWORD rows = 4;    // "BROW_SIZE"
  DWORD height = 4;  // "BROW_FRAME_SIZE"
  std::vector<DWORD> ip_info = {0, 1, 2, 3};
  std::vector<DWORD> ip_bits = kIpBits;
  std::vector<DWORD> s4_ip_bits = kS4IpBits;
  std::vector<DWORD> s4_to_dc;  // rows of four values; empty: no expansion
  std::vector<DWORD> dras = {192, 192};
  DWORD eram_cols = 2;
  DWORD eram_cols_per_block = 1;
  DWORD x = 0, y = 0;     // the sector's position
  DWORD frame_bytes = 0;  // 0: the width of a row of cells
};

// Options a test sets on the top generator; every sector made afterwards
// gets the same.
inline void copy_2d_options(const TAVEX_MGR_PARAM& from, TAVEX_MGR_PARAM& to) {
  to.xr_2d_compression = from.xr_2d_compression;
  to.yv_mode = from.yv_mode;
  to.advanced_s4 = from.advanced_s4;
  to.advanced_s4_mode = from.advanced_s4_mode;
}

struct SECTOR {
  std::unique_ptr<NPCF_DEVICE_INFO> device;  // the block's parameters and arguments
  std::unique_ptr<TAVEX_MBLOCK> mblock;      // owns the sector generator
  TAVEX_GEN* gen = nullptr;
  TAVEX_DBLOCK* block = nullptr;            // owned by gen
  std::vector<std::vector<BYTE>> original;  // the frames as built

  TAVEX_XR_2D_ENGINE* engine() const { return block->get_2d_engine(); }
  std::vector<BYTE> frame(DWORD f) const {
    const TAVEX_FRAME_SEGMENT* core = block->get_frame_at(f)->find_segment(TAVEX_SEGMENT_CORE);
    return std::vector<BYTE>(core->data(), core->data() + core->size());
  }
  std::vector<BYTE> payload(DWORD f) const {
    std::vector<BYTE> out(block->get_frame_size(f));
    out.resize(block->get_frame_2d_segments(f, out.data()));
    return out;
  }
};

// Width in bytes of a row of cells of `spec` outside YV mode with mode 0.
inline DWORD row_width(const BLOCK_SPEC& spec) {
  DWORD w = 0;
  for (DWORD t : spec.ip_info) w += t < spec.ip_bits.size() ? spec.ip_bits[t] / 8 : 0;
  return w;
}

// Device information of `type` for a generator that loads no files.
inline void give_device_type(TAVEX_GEN& gen, DWORD type) {
  auto* info = new NPCF_INFO();
  info->make_device_info(type);
  gen.test_set_device_pcf_info(info);
}

// The parameters and arguments a 2D engine reads, held by `device`.
inline void give_2d_device_data(TAVEX_DBLOCK& block, NPCF_DEVICE_INFO& device,
                                const BLOCK_SPEC& spec) {
  const DWORD type = block.block_type();
  TAVEX_BLOCK_CONFIG* config = block.block_config();
  auto arg = [&](DWORD arg_type, DWORD width, const std::vector<DWORD>& values) {
    config->add_arg(device.add_arg(type, arg_type, width, values));
  };
  auto param = [&](DWORD param_type, const std::vector<DWORD>& values) {
    config->add_param(device.add_parameter(type, param_type, values));
  };
  arg(NPCF_ARGUMENT_BROW_SIZE, 1, {spec.rows});
  arg(NPCF_ARGUMENT_BROW_FRAME_SIZE, 1, {spec.height});
  arg(NPCF_ARGUMENT_DC_IP_LENGTH, 1, spec.ip_bits);
  arg(NPCF_ARGUMENT_DC_S4_IP_LENGTH, 1, spec.s4_ip_bits);
  arg(NPCF_ARGUMENT_IP_INFO, 1, spec.ip_info);
  if (!spec.s4_to_dc.empty()) arg(NPCF_ARGUMENT_S4_TO_DC_IP_TYPE, 4, spec.s4_to_dc);
  if (spec.eram) {
    param(NPCF_PARAMETER_ERAM_COL_COUNT, {spec.eram_cols});
    param(NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {spec.eram_cols_per_block});
  } else if (!spec.dras.empty()) {
    param(NPCF_PARAMETER_DRAS, spec.dras);
  }
}

class FIXTURE {
 public:
  FIXTURE() {
    m_top = std::make_unique<TAVEX_GEN>();
    give_device_type(*m_top, NPCF_DEVICE_XR_FAKE);
    options().advanced_s4_mode = 0;
  }
  ~FIXTURE() { m_top->clear_2d_data(); }
  FIXTURE(const FIXTURE&) = delete;
  FIXTURE& operator=(const FIXTURE&) = delete;

  TAVEX_GEN& top() { return *m_top; }
  TAVEX_MGR_PARAM& options() { return *m_top->get_mgr_param(); }

  // A sector whose data block holds `frames`, each padded to the frame size
  // (a longer frame keeps its length).
  SECTOR& add_sector(const BLOCK_SPEC& spec, const std::vector<std::vector<BYTE>>& frames,
                     DWORD device_type = NPCF_DEVICE_XR_FAKE) {
    auto s = std::make_unique<SECTOR>();
    s->mblock =
        std::make_unique<TAVEX_MBLOCK>(static_cast<int>(spec.x), static_cast<int>(spec.y), nullptr);
    s->gen = dynamic_cast<TAVEX_GEN*>(s->mblock->get_generator());
    s->gen->set_parent_mblock(s->mblock.get());
    give_device_type(*s->gen, device_type);
    copy_2d_options(options(), *s->gen->get_mgr_param());
    const DWORD type = spec.eram ? NPCF_BLOCK_ERAM : NPCF_BLOCK_CRAM;
    auto* block = new TAVEX_DBLOCK(type, s->gen);
    s->gen->test_add_block(block, type);
    s->block = block;
    // The block's device data are kept apart from the generator's, so a test
    // may take the generator's away.
    s->device = std::make_unique<NPCF_DEVICE_INFO>(device_type);
    give_2d_device_data(*block, *s->device, spec);
    const DWORD size = spec.frame_bytes != 0 ? spec.frame_bytes : row_width(spec);
    for (const std::vector<BYTE>& bytes : frames) {
      auto* frame = new TAVEX_FRAME();
      const DWORD frame_size = std::max(size, static_cast<DWORD>(bytes.size()));
      auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, frame_size, true);
      std::copy(bytes.begin(), bytes.end(), core->data());
      frame->add_segment(core);
      block->add_frame(frame);
    }
    s->original.clear();
    for (DWORD f = 0; f < frames.size(); ++f) s->original.push_back(s->frame(f));
    m_sectors.push_back(std::move(s));
    return *m_sectors.back();
  }

  // Creates the block's engine, hashes its rows and registers the engine
  // with the top generator, as a processed sector block does.
  TAVEX_XR_2D_ENGINE* attach(SECTOR& s, bool is_sector = true) {
    s.block->set_2d_engine(new TAVEX_XR_2D_ENGINE(s.block, is_sector));
    s.engine()->hash_ip_rows();
    m_top->register_2d_engine(s.engine());
    return s.engine();
  }

  // The top generator's run: no blocks of its own, so only the 2D merge.
  void merge() { m_top->do_all_blocks(); }

  two_d_ref::LIBRARIES libraries() {
    two_d_ref::LIBRARIES libs;
    libs.image.resize(m_top->get_2d_libs_size());
    m_top->copy_2d_libs(libs.image.data(), static_cast<DWORD>(libs.image.size()));
    for (DWORD t = 0; t < 5; ++t) libs.offset[t] = m_top->get_ip_offset(t) * 8;
    libs.align = options().advanced_s4 != 0;
    return libs;
  }

  static two_d_ref::SECTOR_SETUP setup_of(const TAVEX_XR_2D_ENGINE& e) {
    two_d_ref::SECTOR_SETUP s;
    s.bstruct.resize(64);
    e.copy_bstruct(s.bstruct.data());
    s.frame_struct.resize(e.m_frame_struct_size);
    e.copy_frame_struct(s.frame_struct.data());
    s.bbm.resize(e.bbm_size());
    e.copy_bbm(s.bbm.data());
    s.cells = e.m_NumBlocks;
    return s;
  }

  // Decodes the sector's frames from what the device would receive and
  // compares them with the frames as built; empty when they agree.
  std::string check_lossless(const SECTOR& s, const two_d_ref::MODE& mode) {
    std::vector<std::vector<BYTE>> payloads;
    for (DWORD f = 0; f < s.block->get_number_of_frames(); ++f) payloads.push_back(s.payload(f));
    std::string error;
    std::vector<std::vector<BYTE>> decoded;
    const TAVEX_XR_2D_ENGINE* e = s.engine();
    if (e->m_is_sector) {
      decoded = two_d_ref::decode_sector(setup_of(*e), libraries(), mode, payloads, &error);
    } else {
      std::vector<BYTE> bbm(e->bbm_size());
      e->copy_bbm(bbm.data());
      decoded = two_d_ref::decode_eram(bbm, e->m_ip_sizes[XR_IP_TYPE_ERAM], libraries(), payloads,
                                       &error);
    }
    if (!error.empty()) return error;
    if (decoded.size() != s.original.size()) return "frame count";
    for (DWORD f = 0; f < decoded.size(); ++f) {
      // The device rebuilds the cells; the rest of the frame reads as zero.
      std::vector<BYTE> got = decoded[f];
      got.resize(std::max(got.size(), s.original[f].size()), 0);
      if (got != s.original[f]) return "frame " + std::to_string(f) + " differs";
    }
    return "";
  }

 private:
  std::unique_ptr<TAVEX_GEN> m_top;
  std::vector<std::unique_ptr<SECTOR>> m_sectors;
};

}  // namespace two_d_test
