// config.bin of an older device read front to back through its family's
// blocks: settings blocks with their CRC words, the CRAM block by the
// caller's model, and the blocks beside it against models of their own
// written from the device data: IOCSR frames through the lane reader, ERAM
// rows through the frame map with the closing frames, the pad of 0xFF bytes.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_e2e_support.h"
#include "iocsr_lanes.h"
#include "npcf.h"

namespace e2e {

// An instruction frame as its record describes it: header (opcode, and with
// two header words the core and pad counts), core, trailer (filler 0 and
// CRC-16), padding.
inline std::vector<BYTE> instruction_frame(const NPCF_INSTRUCTION& in, DWORD pad_words) {
  std::vector<BYTE> f(in.two_header_words() ? 8 : 4, 0);
  for (DWORD k = 0; k < 4; ++k) f[k] = static_cast<BYTE>(in.get_opcode() >> (8 * k));
  if (in.two_header_words()) {
    for (DWORD k = 0; k < 4; ++k)
      f[4 + k] = static_cast<BYTE>((in.get_core_words() + pad_words) >> (8 * k));
  }
  f.insert(f.end(), 4 * in.get_core_words(), in.core_fill() ? 0x00 : 0xFF);
  f.insert(f.end(), {0, 0});
  const WORD crc = tavex_test::modbus_crc(f);
  f.insert(f.end(), {static_cast<BYTE>(crc & 0xFF), static_cast<BYTE>(crc >> 8)});
  f.insert(f.end(), 4 * pad_words, in.pad_fill() ? 0x00 : 0xFF);
  return f;
}

inline const NPCF_INSTRUCTION* block_instruction(const NPCF_BLOCK_INFO& b, DWORD type) {
  if (b.get_instr_list() != nullptr) {
    for (const NPCF_INSTRUCTION* in : *b.get_instr_list())
      if (in->get_type() == type) return in;
  }
  ADD_FAILURE() << "block " << b.get_block_type() << " has no instruction " << type;
  return nullptr;
}

// The trailer word of 32-bit frames: filler 0 low, the CRC-16 of `covered`
// and the filler high.
inline void expect_trailer(CONFIG_READER& r, std::vector<BYTE> covered) {
  covered.insert(covered.end(), {0, 0});
  EXPECT_EQ(le32(r.take(4), 0), DWORD{tavex_test::modbus_crc(covered)} << 16);
}

// What a test knows of the blocks beside CRAM: the IOCSR values worked by
// hand from the sample's description, and the user data when it wrote them.
struct OLDER_EXPECT {
  DWORD iocsr_core_words = 0;
  DWORD iocsr_frames = 0;
  DWORD iocsr_lead = 0;
  const std::vector<BYTE>* csr = nullptr;   // IOCSR.bin
  const std::vector<BYTE>* mcu = nullptr;   // MCU.bin
  const std::vector<BYTE>* eram = nullptr;  // ERAM.bin
};

// IOCSR frames: header (WRITE_LAST_FRAME's opcode on the last, the core
// words in word 1), core, trailer; the lanes against the segments.
inline void expect_iocsr_frames(CONFIG_READER& r, const NPCF_BLOCK_INFO& b,
                                const NPCF_DEVICE_INFO& d, const OLDER_EXPECT& x) {
  const NPCF_FRAME_DATA& f = *b.get_frame();
  const DWORD opcode = block_instruction(b, NPCF_INSTRUCTION_WRITE_LAST_FRAME)->get_opcode();
  const std::vector<DWORD> sizes = param(d, NPCF_BLOCK_IOCSR, NPCF_PARAMETER_IOCSR_CFF);
  const std::vector<DWORD> mcu_sizes = param(d, NPCF_BLOCK_IOCSR, NPCF_PARAMETER_MCU_CFF);
  iocsr_lanes::LANES lanes{{}, 32, static_cast<DWORD>(sizes.size())};
  for (DWORD i = 0; i < x.iocsr_frames; ++i) {
    SCOPED_TRACE(i);
    const std::vector<BYTE> header = r.take(4 * f.header_words);
    EXPECT_EQ(le32(header, 0), i + 1 == x.iocsr_frames ? opcode : 0u);
    EXPECT_EQ(le32(header, 4), x.iocsr_core_words);
    const std::vector<BYTE> core = r.take(4 * x.iocsr_core_words);
    lanes.cores.insert(lanes.cores.end(), core.begin(), core.end());
    std::vector<BYTE> covered = f.crc_covers_header != 0 ? header : std::vector<BYTE>();
    covered.insert(covered.end(), core.begin(), core.end());
    expect_trailer(r, covered);
  }
  if (x.csr == nullptr) return;
  const auto seg = iocsr_lanes::segments(*x.csr, sizes,
                                         param(d, NPCF_BLOCK_IOCSR, NPCF_PARAMETER_IOCSR_CFF_SEQ));
  std::vector<std::vector<bool>> mcu(sizes.size());
  if (x.mcu != nullptr)
    mcu = iocsr_lanes::segments(*x.mcu, mcu_sizes,
                                param(d, NPCF_BLOCK_IOCSR, NPCF_PARAMETER_MCU_CFF_SEQ));
  const DWORD max_iocsr = *std::max_element(sizes.begin(), sizes.end());
  const DWORD max_mcu =
      mcu_sizes.empty() ? 0 : *std::max_element(mcu_sizes.begin(), mcu_sizes.end());
  const bool fill_ones = (f.mode & 0x80000000u) != 0;
  for (DWORD l = 0; l < sizes.size(); ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(lanes.lane(l),
              iocsr_lanes::expected_lane(mcu[l], max_mcu, seg[l], max_iocsr, x.iocsr_lead,
                                         fill_ones, lanes.positions()));
  }
}

// ERAM frames: one per bitstream frame, its opcode by place, the core words,
// the row the frame map names (when the image is known), the CRC-16; then
// the closing frame and CONFIG_DONE.
inline void expect_eram_frames(CONFIG_READER& r, const NPCF_BLOCK_INFO& b,
                               const NPCF_DEVICE_INFO& d, const OLDER_EXPECT& x) {
  const DWORD cols = param(d, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT).at(0);
  const std::vector<DWORD> bs_to_sof =
      arg(d, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_ERAM_BS_FRAME_TO_SOF_FRAME_MAP);
  const DWORD words = (cols + 31) / 32;
  const DWORD count = static_cast<DWORD>(bs_to_sof.size());
  for (DWORD a = 0; a < count; ++a) {
    SCOPED_TRACE(a);
    const std::vector<BYTE> header = r.take(4 * b.get_frame()->header_words);
    EXPECT_EQ(le32(header, 0), a == 0 ? 0x2C907u : a + 1 == count ? 0x3F783u : 0x368C1u);
    EXPECT_EQ(le32(header, 4), words);
    const std::vector<BYTE> core = r.take(4 * words);
    if (x.eram != nullptr) {
      std::vector<BYTE> want(4 * words, 0);
      for (DWORD k = 0; k < cols; ++k)
        set_bit_at(want, k, bit_at(*x.eram, uint64_t{bs_to_sof[a]} * cols + k));
      EXPECT_EQ(core, want);
    }
    std::vector<BYTE> covered = header;
    covered.insert(covered.end(), core.begin(), core.end());
    expect_trailer(r, covered);
  }
  std::vector<BYTE> closing = {0x8B, 0x8A, 0x01, 0x00};
  closing.insert(closing.end(), 80, 0x00);
  EXPECT_EQ(r.take(closing.size()), closing);
  const NPCF_INSTRUCTION* done = block_instruction(b, NPCF_INSTRUCTION_CONFIG_DONE);
  const std::vector<BYTE> want =
      instruction_frame(*done, static_cast<DWORD>(done->get_pad_words()));
  EXPECT_EQ(r.take(want.size()), want);
}

// The CRAM-frame rule's pad: a CRAM frame of P32 + P35 + its header,
// trailer and padding words, less the option bits and one word.
inline DWORD cram_frame_pad(const NPCF_INFO& family, const NPCF_DEVICE_INFO& d) {
  DWORD words = param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE).at(0) +
                param(d, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_RBF_PADDING).at(0);
  DWORD ob_bytes = 0;
  for (const NPCF_BLOCK_INFO* b : *family.get_family_info()->get_block_list()) {
    if (b->get_block_type() == NPCF_BLOCK_CRAM) {
      const NPCF_FRAME_DATA& f = *b->get_frame();
      words += f.header_words + f.trailer_words + f.padding_words;
    }
    if (b->get_block_type() == NPCF_BLOCK_OPTION_BITS)
      ob_bytes = 4 * b->get_length() + (b->has_crc() ? 4 : 0);
  }
  return 4 * words - ob_bytes - 4;
}

// config.bin through the family's blocks in order; `cram` reads the CRAM
// block, `settings` sees each settings block's words. The pad is checked by
// its rule: its own padding words choose the CRAM-frame rule, else the CRAM
// and ERAM blocks' bytes round up to its header words, plus the frame mode.
inline void walk_older_config(
    const NPCF_INFO& family, const NPCF_DEVICE_INFO& d, const std::vector<BYTE>& config,
    const OLDER_EXPECT& x, const std::function<void(CONFIG_READER&)>& cram,
    const std::function<void(const NPCF_BLOCK_INFO&, const std::vector<BYTE>&)>& settings =
        nullptr) {
  CONFIG_READER reader(config);
  std::map<DWORD, size_t> sizes;  // bytes of each data block, by type
  for (const NPCF_BLOCK_INFO* b : *family.get_family_info()->get_block_list()) {
    SCOPED_TRACE(b->get_block_type());
    if (b->is_static()) {
      const std::vector<BYTE> words = take_settings_block(reader, *b);
      if (settings) settings(*b, words);
      continue;
    }
    const size_t start = reader.at;
    switch (b->get_block_type()) {
      case NPCF_BLOCK_CRAM:
        cram(reader);
        break;
      case NPCF_BLOCK_IOCSR:
        expect_iocsr_frames(reader, *b, d, x);
        break;
      case NPCF_BLOCK_ERAM:
        expect_eram_frames(reader, *b, d, x);
        break;
      case NPCF_BLOCK_DYN_OB_PAD: {
        const NPCF_FRAME_DATA& f = *b->get_frame();
        DWORD pad = 0;
        if (f.padding_words != 0) {
          pad = cram_frame_pad(family, d);
        } else {
          const size_t sum = sizes[NPCF_BLOCK_CRAM] + sizes[NPCF_BLOCK_ERAM];
          pad = (f.header_words != 0 ? f.header_words - sum % f.header_words : 0) +
                (f.mode & 0x7FFFFFFFu);
        }
        EXPECT_EQ(reader.take(pad), std::vector<BYTE>(pad, 0xFF));
        break;
      }
      default:
        ADD_FAILURE() << "a data block this walk does not know";
    }
    sizes[b->get_block_type()] = reader.at - start;
  }
  EXPECT_EQ(reader.at, config.size()) << "config.bin holds more than its blocks";
}

}  // namespace e2e
