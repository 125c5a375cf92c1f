// Block-group test fixture: a generator loaded from small device-data files
// with the header layouts and a "SECTOR_ARRAY" without sectors of its own;
// tests give it a grid of sectors whose sub-generators hold data blocks with
// hand-made frames. Also a lane decoder that inflates a lane with zlib and
// walks its records through the "COMP_FRAME_HDR" layout of a generator or of a
// family file (the end-to-end test decodes the tavex program's lanes with it);
// frames with 2D payloads take their lengths from a PAYLOAD_SIZE, for ERAM
// blocks from their bitmaps. Firmware-parameter payloads decode as LSM
// records.
#pragma once
#include <zlib.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_block_group.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace bg_test {

// The header layouts of the sample family: COMP_FRAME_HDR is CH 0/5,
// FRTYPE 5/3, S4 8/1, THR 9/3, CHEXT 12/4, BANK 16/4, ULEN 32/24.
inline const char* const kFamilyBlocks = R"(
  block { type: "ACTION_HDR" is_static: true length_words: 2
    dyn { type: "ACTION_HDR" bit_count: 64
      option { type: "ACTION_TYPE" bit_index: 0 size: 32 }
      option { type: "ACTION_SIZE" bit_index: 32 size: 32 } } }
  block { type: "CNOC_HEADER" is_static: true length_words: 1
    dyn { type: "CNOC_HEADER" bit_count: 32
      option { type: "CNOC_HDR_X" bit_index: 0 size: 6 }
      option { type: "CNOC_HDR_Y" bit_index: 6 size: 6 }
      option { type: "CNOC_HDR_LEN" bit_index: 12 size: 14 }
      option { type: "CNOC_HDR_MSG_TYPE" bit_index: 26 size: 2 }
      option { type: "CNOC_HDR_SRC" bit_index: 28 size: 4 } } }
  block { type: "CNT_HEADER" is_static: true length_words: 2
    dyn { type: "CNT_HEADER" bit_count: 64
      option { type: "CNT_HDR_WRITE_OP" bit_index: 0 size: 4 }
      option { type: "CNT_HDR_AREG" bit_index: 4 size: 4 }
      option { type: "CNT_HDR_LEN" bit_index: 8 size: 16 }
      option { type: "CNT_HDR_RSVD" bit_index: 24 size: 8 }
      option { type: "CNT_HDR_OFFSET" bit_index: 32 size: 32 } } }
  block { type: "ERAM_HEADER" is_static: true length_words: 2
    dyn { type: "ERAM_HEADER" bit_count: 64
      option { type: "ERAM_HDR_ADDR" bit_index: 0 size: 16 }
      option { type: "ERAM_HDR_CMD" bit_index: 16 size: 4 }
      option { type: "ERAM_HDR_RESERVED" bit_index: 20 size: 12 }
      option { type: "ERAM_HDR_SIZE" bit_index: 32 size: 16 } } }
  block { type: "COMP_FRAME_HDR" is_static: true length_words: 2
    dyn { type: "COMP_FRAME_HDR" bit_count: 64
      option { type: "COMP_HDR_CH" bit_index: 0 size: 5 }
      option { type: "COMP_HDR_FRTYPE" bit_index: 5 size: 3 }
      option { type: "COMP_HDR_S4" bit_index: 8 size: 1 }
      option { type: "COMP_HDR_THR" bit_index: 9 size: 3 }
      option { type: "COMP_HDR_CHEXT" bit_index: 12 size: 4 }
      option { type: "COMP_HDR_BANK" bit_index: 16 size: 4 }
      option { type: "COMP_HDR_ULEN" bit_index: 32 size: 24 } } }
  block { type: "SECTOR_GROUP_ACTION" is_static: true length_words: 4
    dyn { type: "SECTOR_GROUP_ACTION" bit_count: 128
      option { type: "SECTOR_GRP_ACTION_NUM_BLOCKS" bit_index: 0 size: 32 }
      option { type: "SECTOR_GRP_ACTION_FLAGS" bit_index: 32 size: 32 }
      option { type: "SECTOR_GRP_ACTION_TYPE" bit_index: 64 size: 32 }
      option { type: "SECTOR_GRP_ACTION_AES" bit_index: 96 size: 32 } } }
  block { type: "SECTOR_GROUP_HALF" is_static: true length_words: 3
    dyn { type: "SECTOR_GROUP_HALF" bit_count: 96 } }
  block { type: "DC_THREAD_PARAMS" is_static: true length_words: 12
    dyn { type: "DC_PARAMS" bit_count: 384 } }
)";

struct FIXTURE_OPTIONS {
  std::string device_type = "XR_FAKE";
  // Family block descriptors; the header layouts and "SECTOR_ARRAY" when empty.
  std::string family_blocks;
  // Further parameters and arguments of the device section.
  std::string device_extra;
  // The "SECTOR_ARRAY" row arguments.
  std::string brow = R"(
    argument { block: "SECTOR_ARRAY" type: "BROW_SIZE" width: 1 values: [4] }
    argument { block: "SECTOR_ARRAY" type: "BROW_FRAME_SIZE" width: 1 values: [3] })";
};

// Byte j of the frame tagged `tag`.
inline BYTE frame_byte(DWORD tag, DWORD j) { return static_cast<BYTE>(tag * 29 + j * 13 + 1); }

inline std::vector<BYTE> frame_bytes(DWORD tag, DWORD size) {
  std::vector<BYTE> out(size);
  for (DWORD j = 0; j < size; ++j) out[j] = frame_byte(tag, j);
  return out;
}

// A data block whose reported block size can be made to lie.
class TEST_DBLOCK : public TAVEX_DBLOCK {
 public:
  TEST_DBLOCK(unsigned int type, TAVEX_GEN* gen) : TAVEX_DBLOCK(type, gen) {}
  DWORD get_block_size() override {
    return m_size_override ? m_reported_size : TAVEX_DBLOCK::get_block_size();
  }
  void report_size(DWORD size) {
    m_size_override = true;
    m_reported_size = size;
  }

 private:
  bool m_size_override = false;
  DWORD m_reported_size = 0;
};

class GROUP_FIXTURE {
 public:
  explicit GROUP_FIXTURE(const FIXTURE_OPTIONS& options = {}) {
    static int serial = 0;
    const std::string dir = tavex_test::scratch_dir();
    const std::string stem = dir + "/fixture" + std::to_string(serial++);
    std::ofstream(stem + "_family.ddb")
        << "family { family_type: \"XERITH\" data_width: 32\n"
        << (options.family_blocks.empty() ? std::string(kFamilyBlocks) : options.family_blocks)
        << "  block { type: \"SECTOR_ARRAY\" }\n"
        << "  block { type: \"IO_ARRAY\" }\n}\n";
    std::ofstream(stem + "_device.ddb")
        << "device { device_type: \"" << options.device_type << "\"\n"
        << "  parameter { block: \"SECTOR_ARRAY\" type: \"ARRAY_TYPE\" values: [1] }\n"
        << options.brow << "\n"
        << options.device_extra << "\n}\n";
    m_gen = std::make_unique<TAVEX_GEN>();
    m_gen->set_family_pcf(stem + "_family.ddb");
    m_gen->set_device_pcf(stem + "_device.ddb");
    const TAVEX_ERROR_CODE code = m_gen->process_pcfs(false, false, false, nullptr, 0);
    if (code != TAVEX_NO_ERROR) ADD_FAILURE() << "process_pcfs: " << code;
  }

  TAVEX_GEN& gen() { return *m_gen; }
  TAVEX_MGR_PARAM& params() { return *m_gen->get_mgr_param(); }
  TAVEX_EBLOCK* array() {
    return dynamic_cast<TAVEX_EBLOCK*>(m_gen->get_block("SECTOR_ARRAY", false));
  }

  // An X by Y grid of sectors, each with an empty sub-generator.
  void make_sectors(DWORD x, DWORD y) {
    array()->set_grid_sizes(x, y);
    array()->create_sectors();
  }
  TAVEX_MBLOCK* sector(DWORD x, DWORD y) { return array()->get_sector(x, y); }
  static TAVEX_GEN* sector_gen(TAVEX_MBLOCK* sector) {
    return dynamic_cast<TAVEX_GEN*>(sector->get_generator());
  }

  // Adds frames of the given sizes, tagged from `tag` on.
  static void add_frames(TAVEX_DBLOCK* block, const std::vector<DWORD>& sizes, DWORD tag) {
    for (DWORD i = 0; i < sizes.size(); ++i) {
      auto* frame = new TAVEX_FRAME();
      auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, sizes[i], true);
      const std::vector<BYTE> bytes = frame_bytes(tag + i, sizes[i]);
      std::copy(bytes.begin(), bytes.end(), core->data());
      frame->add_segment(core);
      block->add_frame(frame);
    }
  }

  // A data block of `type` in the sector's generator; frame i is tagged tag + i.
  TAVEX_DBLOCK* add_block(TAVEX_MBLOCK* sector, DWORD type, const std::vector<DWORD>& sizes,
                          DWORD tag) {
    TAVEX_GEN* gen = sector_gen(sector);
    auto* block = new TEST_DBLOCK(type, gen);
    gen->test_add_block(block, type);
    add_frames(block, sizes, tag);
    add_descriptor_data(block);
    return block;
  }

  // The device data the group descriptor reads of configuration-RAM and
  // embedded-RAM blocks (tests may set other values through add_param).
  void add_descriptor_data(TAVEX_DBLOCK* block) {
    const DWORD type = block->block_type();
    TAVEX_BLOCK_CONFIG* config = block->block_config();
    if (type == NPCF_BLOCK_CRAM || type == NPCF_BLOCK_CRAM_HIPI) {
      add_param(config, type, NPCF_PARAMETER_DRAS, {64, 64});
      add_param(config, type, NPCF_PARAMETER_CRAM_ALGO, {3});
      add_arg(config, type, NPCF_ARGUMENT_CRAM_SPARE_ROWS, 2, cram_spare_rows);
      m_params.push_back(std::make_unique<NPCF_PARAMETER>(type, NPCF_PARAMETER_LSM_DELAY_WRITE, 6));
      const char* names[] = {"CRAM_INTER_FRAME_DELAY_CONFIG_xr", "CRAM_INTER_ROW_DELAY_CONFIG_xr",
                             "CRAM_INTER_FRAME_DELAY_SINGLE_xr", "CRAM_INTER_ROW_DELAY_SINGLE_xr",
                             "CRAM_INTER_FRAME_DELAY_PR_xr",     "CRAM_INTER_FRAME_DELAY_PR_SINGLE_xr"};
      for (DWORD i = 0; i < 6; ++i) m_params.back()->add_datum(i, 16 << i, names[i]);
      config->add_param(m_params.back().get());
    } else if (type == NPCF_BLOCK_ERAM) {
      add_param(config, type, NPCF_PARAMETER_ERAM_COL_COUNT, {1});
      add_param(config, type, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, {1});
    }
  }

  // A data block without a sector (bound to the top generator, not registered).
  TEST_DBLOCK* free_block(DWORD type, const std::vector<DWORD>& sizes, DWORD tag) {
    m_free_blocks.push_back(std::make_unique<TEST_DBLOCK>(type, m_gen.get()));
    add_frames(m_free_blocks.back().get(), sizes, tag);
    add_descriptor_data(m_free_blocks.back().get());
    return m_free_blocks.back().get();
  }

  // A parameter the block already has from the fixture takes the new values.
  void add_param(TAVEX_BLOCK_CONFIG* config, DWORD block_type, DWORD type,
                 const std::vector<DWORD>& values) {
    for (auto& p : m_params) {
      if (config->get_param(static_cast<NPCF_PARAMETER_TYPE>(type)) != p.get()) continue;
      p->set_size(static_cast<DWORD>(values.size()));
      p->edit_data_list().reset();
      for (DWORD i = 0; i < values.size(); ++i) p->add_datum(i, values[i]);
      return;
    }
    m_params.push_back(std::make_unique<NPCF_PARAMETER>(block_type, type, values));
    config->add_param(m_params.back().get());
  }
  void add_arg(TAVEX_BLOCK_CONFIG* config, DWORD block_type, DWORD type, DWORD width,
               const std::vector<DWORD>& values) {
    m_args.push_back(std::make_unique<NPCF_ARG>(block_type, type, width, values));
    config->add_arg(m_args.back().get());
  }

  // The "CRAM_SPARE_ROWS" ranges of configuration-RAM blocks made from here on.
  std::vector<DWORD> cram_spare_rows = {0, 2};

  std::unique_ptr<TAVEX_MBLOCK_GROUP> group(const std::string& type) {
    std::unique_ptr<TAVEX_MBLOCK_GROUP> g(dynamic_cast<TAVEX_MBLOCK_GROUP*>(m_gen->create_group()));
    if (g) g->set_group_type(type, "");
    return g;
  }

 private:
  // Declared first so that the blocks borrowing them are gone before them.
  std::vector<std::unique_ptr<NPCF_PARAMETER>> m_params;
  std::vector<std::unique_ptr<NPCF_ARG>> m_args;
  std::vector<std::unique_ptr<TEST_DBLOCK>> m_free_blocks;
  std::unique_ptr<TAVEX_GEN> m_gen;
};

// ---------------------------------------------------------------------------
// Lane decoder
// ---------------------------------------------------------------------------

struct REC {
  DWORD ch = 0;
  DWORD frtype = 0;
  DWORD s4 = 0;
  DWORD thr = 0;
  DWORD ulen = 0;
  DWORD chext = 0;
  DWORD bank = 0;
  std::vector<BYTE> payload;
  bool operator==(const REC&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const REC& r) {
  os << "{ch " << r.ch << " frtype " << r.frtype << " s4 " << r.s4 << " thr " << r.thr << " ulen "
     << r.ulen << " chext " << r.chext << " bank " << r.bank << " payload";
  for (BYTE b : r.payload) os << ' ' << std::hex << int(b) << std::dec;
  return os << '}';
}

inline std::vector<BYTE> pad8(std::vector<BYTE> bytes) {
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  return bytes;
}

// A frame record of `size` bytes of frame `tag`.
inline REC frame_rec(DWORD tag, DWORD size, DWORD ch, DWORD frtype, DWORD thr, DWORD s4 = 0,
                     DWORD chext = 0) {
  return REC{ch, frtype, s4, thr, (size + 3) / 4, chext, 0, pad8(frame_bytes(tag, size))};
}

inline REC delay_rec(DWORD value, DWORD thr, DWORD ch = 0, DWORD s4 = 0) {
  return REC{ch, 3, s4, thr, value, 0, 0, {}};
}

// Inflates a lane: a raw deflate stream that ends exactly where its 8 zero
// bytes begin.
inline std::vector<BYTE> inflate_lane(const std::vector<BYTE>& lane) {
  std::vector<BYTE> out;
  if (lane.size() < 8) {
    ADD_FAILURE() << "lane shorter than its 8 trailing bytes";
    return out;
  }
  for (size_t i = lane.size() - 8; i < lane.size(); ++i) EXPECT_EQ(lane[i], 0) << "byte " << i;
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -13), Z_OK);
  zs.next_in = const_cast<BYTE*>(lane.data());
  zs.avail_in = static_cast<uInt>(lane.size() - 8);
  int err = Z_OK;
  BYTE chunk[4096];
  while (err == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    err = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  }
  EXPECT_EQ(err, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "stream ends before the trailing zeros";
  inflateEnd(&zs);
  return out;
}

// Bit offsets and widths of a header's fields, read from the header block's
// layout: by default the compressed-frame header ("COMP_FRAME_HDR") of a
// generator or of a loaded family file.
struct HDR_LAYOUT {
  DWORD size = 0;
  std::map<std::string, std::pair<DWORD, DWORD>> fields;

  explicit HDR_LAYOUT(TAVEX_GEN& gen, const std::string& block = "COMP_FRAME_HDR") {
    auto* hdr = dynamic_cast<TAVEX_SBLOCK*>(gen.get_block(block, false));
    if (hdr == nullptr) {
      ADD_FAILURE() << "no " << block;
      return;
    }
    size = hdr->get_block_size();
    read(hdr->get_dyn_data_by_name(block));
  }
  HDR_LAYOUT(const NPCF_FAMILY_INFO& family, const std::string& block = "COMP_FRAME_HDR") {
    DWORD type = 0;
    NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_BLOCK, block, &type);
    for (const NPCF_BLOCK_INFO* b : *family.get_block_list()) {
      if (b->get_block_type() != type || b->get_dyn_list() == nullptr) continue;
      size = 4 * b->get_length() + (b->has_crc() ? 4 : 0);
      for (const NPCF_DYN_DATA* dyn : *b->get_dyn_list()) {
        if (NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type()) ==
            block) {
          read(dyn);
        }
      }
      return;
    }
    ADD_FAILURE() << "no " << block;
  }
  DWORD get(const BYTE* header, const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end()) return 0;
    DWORD value = 0;
    for (DWORD i = 0; i < it->second.second; ++i) {
      const DWORD bit = it->second.first + i;
      value |= DWORD((header[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return value;
  }
  // Writes the field's low bits of `value` into `header`.
  void put(BYTE* header, const std::string& name, DWORD value) const {
    auto it = fields.find(name);
    if (it == fields.end()) {
      ADD_FAILURE() << "no field " << name;
      return;
    }
    for (DWORD i = 0; i < it->second.second && i < 32; ++i) {
      const DWORD bit = it->second.first + i;
      const BYTE mask = static_cast<BYTE>(1u << (bit % 8));
      header[bit / 8] =
          static_cast<BYTE>(((value >> i) & 1) ? header[bit / 8] | mask : header[bit / 8] & ~mask);
    }
  }

 private:
  void read(const NPCF_DYN_DATA* dyn) {
    if (dyn == nullptr || dyn->get_ob_list() == nullptr) return;
    for (NPCF_OB_DATA* ob : *dyn->get_ob_list()) {
      fields[NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_OB_DATA, ob->get_ob_type())] = {
          dyn->get_start_bit() + ob->get_bit_index(), ob->get_size()};
    }
  }
};

// The payload bytes of the n-th frame record of a stream (counted from 0).
// A frame of a block with a 2D engine carries only the ranges its run list
// keeps, unpadded, while its ULEN still gives the whole frame.
using PAYLOAD_SIZE = std::function<size_t(size_t frame_record, const REC& header)>;

// Payload sizes of the frame records of a lane of ERAM blocks with 2D
// engines, read from the blocks' bitmaps (their 2D setup data): frame f of a
// block has the code in nibble f of its bitmap, and carries its one cell of
// `width` bytes unless the code says the device rebuilds it without bytes
// (1 zero, 2-7 a library).
inline PAYLOAD_SIZE eram_2d_payloads(std::vector<std::vector<BYTE>> bitmaps, DWORD frames_per_block,
                                     DWORD width) {
  return [bitmaps = std::move(bitmaps), frames_per_block, width](size_t n, const REC&) -> size_t {
    const std::vector<BYTE>& bitmap = bitmaps.at(n / frames_per_block);
    const size_t f = n % frames_per_block;
    const DWORD code = f / 2 < bitmap.size() ? (bitmap[f / 2] >> (4 * (f & 1))) & 0xF : 0;
    return code >= 1 && code <= 7 ? 0 : width;
  };
}

// Walks the records of a decoded stream: a delay record (frame type 3) is a
// header alone; any other record carries ULEN words padded to 8 bytes, or
// what `payload_size` says.
inline std::vector<REC> walk_records(const std::vector<BYTE>& stream, const HDR_LAYOUT& layout,
                                     const PAYLOAD_SIZE& payload_size = nullptr) {
  std::vector<REC> out;
  size_t pos = 0;
  size_t frames = 0;
  while (pos < stream.size()) {
    if (pos + layout.size > stream.size()) {
      ADD_FAILURE() << "truncated header at " << pos;
      break;
    }
    const BYTE* h = stream.data() + pos;
    REC r{layout.get(h, "COMP_HDR_CH"),   layout.get(h, "COMP_HDR_FRTYPE"),
          layout.get(h, "COMP_HDR_S4"),   layout.get(h, "COMP_HDR_THR"),
          layout.get(h, "COMP_HDR_ULEN"), layout.get(h, "COMP_HDR_CHEXT"),
          layout.get(h, "COMP_HDR_BANK"), {}};
    pos += layout.size;
    if (r.frtype != 3) {
      const size_t len =
          payload_size ? payload_size(frames++, r) : (size_t{r.ulen} * 4 + 7) / 8 * 8;
      if (pos + len > stream.size()) {
        ADD_FAILURE() << "truncated payload at " << pos;
        break;
      }
      r.payload.assign(stream.begin() + pos, stream.begin() + pos + len);
      pos += len;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The frames a lane's records carry, in stream order: each frame record's
// payload cut to its ULEN words (frames of whole words); delay records carry
// none.
inline std::vector<std::vector<BYTE>> frames_of_records(const std::vector<REC>& records) {
  std::vector<std::vector<BYTE>> frames;
  for (const REC& r : records) {
    if (r.frtype == 3) continue;
    const size_t bytes = size_t{r.ulen} * 4;
    if (bytes > r.payload.size()) {
      ADD_FAILURE() << "payload shorter than its ULEN";
      continue;
    }
    frames.emplace_back(r.payload.begin(), r.payload.begin() + bytes);
  }
  return frames;
}

// A block-RAM or transceiver lane, read back from its records: the preamble
// (the kind's load word, its delays, the chunk-count word and count), then
// per chunk its frames' buffer addresses and bytes, and the delays between
// chunks. The record structure and its CH marks are checked on the way.
struct CHUNK_FRAME {
  DWORD address = 0;
  std::vector<BYTE> bytes;
  bool operator==(const CHUNK_FRAME&) const = default;
};

struct CHUNK_STREAM {
  DWORD load_word = 0;   // 0xA014 block RAM, 0xA018 transceiver
  DWORD count_word = 0;  // 0xA012 block RAM, 0xA016 transceiver
  DWORD announced = 0;   // the chunk count of the preamble
  DWORD preamble_delay = 0, load_delay = 0;
  std::vector<DWORD> chunk_delays;  // between chunks
  std::vector<std::vector<CHUNK_FRAME>> chunks;
};

inline DWORD rec_word(const REC& r, size_t at) {
  if (at + 4 > r.payload.size()) {
    ADD_FAILURE() << "record shorter than word " << at / 4;
    return 0;
  }
  return r.payload[at] | r.payload[at + 1] << 8 | r.payload[at + 2] << 16 |
         static_cast<DWORD>(r.payload[at + 3]) << 24;
}

inline CHUNK_STREAM read_chunk_stream(const std::vector<REC>& records) {
  CHUNK_STREAM out;
  auto is_delay = [](const REC& r, DWORD ch) { return r.frtype == 3 && r.ch == ch; };
  if (records.size() < 6) {
    ADD_FAILURE() << "a chunk lane of " << records.size() << " records";
    return out;
  }
  for (const REC& r : records) {
    EXPECT_EQ(r.s4, 0u);
    EXPECT_EQ(r.thr, 0u);
  }
  EXPECT_TRUE(records[0].ch == 0 && records[0].frtype == 0 && records[0].ulen == 1);
  out.load_word = rec_word(records[0], 0);
  EXPECT_TRUE(is_delay(records[1], 1));
  out.preamble_delay = records[1].ulen;
  EXPECT_TRUE(is_delay(records[2], 0) && records[2].ulen == 2);
  EXPECT_TRUE(records[3].ch == 0 && records[3].frtype == 0 && records[3].ulen == 2);
  out.count_word = rec_word(records[3], 0);
  out.announced = rec_word(records[3], 4);
  EXPECT_TRUE(is_delay(records[4], 1));
  out.load_delay = records[4].ulen;
  std::vector<CHUNK_FRAME> chunk;
  for (size_t i = 5; i < records.size(); ++i) {
    const REC& r = records[i];
    if (r.frtype == 3) {
      // A delay closes a chunk: the chunk delay, or after the last one 2.
      const bool last = i + 1 == records.size();
      EXPECT_TRUE(is_delay(r, last ? 0 : 1)) << "record " << i;
      if (last) {
        EXPECT_EQ(r.ulen, 2u);
      } else {
        out.chunk_delays.push_back(r.ulen);
      }
      out.chunks.push_back(std::move(chunk));
      chunk.clear();
      continue;
    }
    const bool last_of_chunk = i + 1 < records.size() && records[i + 1].frtype == 3;
    EXPECT_EQ(r.ch, last_of_chunk ? 3u : 2u) << "record " << i;
    const size_t bytes = size_t{r.ulen} * 4;
    if (bytes < 4 || bytes > r.payload.size()) {
      ADD_FAILURE() << "chunk frame record " << i << " of " << r.ulen << " words";
      continue;
    }
    chunk.push_back(
        {rec_word(r, 0), std::vector<BYTE>(r.payload.begin() + 4, r.payload.begin() + bytes)});
  }
  EXPECT_TRUE(chunk.empty()) << "frames after the last delay";
  EXPECT_EQ(out.announced, out.chunks.size());
  return out;
}

// ---------------------------------------------------------------------------
// Firmware-parameter payloads
// ---------------------------------------------------------------------------

// An LSM parameter record (104 bytes, little-endian), read field by field
// at its offsets from `at`: three REGSCAN words, the timer word (deltas in
// bytes 0 and 1, sector type in bits 16-31 of which bits 24-31 are the
// sector's index), the data-register, ERAM and bus-chain words in 16-bit
// halves, 20 16-bit MLAB offsets and 32 clock-mask bytes.
struct LSM_RECORD {
  DWORD ret_path_sel = 0, cntr_sel0 = 0, cntr_sel1 = 0;
  DWORD timer_word = 0;
  DWORD dr0_words = 0, dr1_words = 0;
  DWORD dr0_eram_columns = 0, dr1_eram_columns = 0;
  DWORD cram_pwrup_len = 0, bias_gen_len = 0;
  DWORD clk_network_len = 0, mlab_count = 0;
  std::vector<DWORD> mlab_offsets;  // all 20
  std::vector<BYTE> clk_masks;      // all 32

  DWORD delta1() const { return timer_word & 0xFF; }
  DWORD delta2() const { return (timer_word >> 8) & 0xFF; }
  DWORD sector_type() const { return (timer_word >> 16) & 0xFF; }
  DWORD index() const { return timer_word >> 24; }
};

inline constexpr size_t kLsmRecordBytes = 104;

inline LSM_RECORD decode_lsm_record(const std::vector<BYTE>& bytes, size_t at = 0) {
  LSM_RECORD r;
  if (at + kLsmRecordBytes > bytes.size()) {
    ADD_FAILURE() << "an LSM record needs 104 bytes from byte " << at << ", the data hold "
                  << bytes.size();
    return r;
  }
  auto u16 = [&](size_t off) { return DWORD{bytes[at + off]} | DWORD{bytes[at + off + 1]} << 8; };
  auto u32 = [&](size_t off) { return u16(off) | u16(off + 2) << 16; };
  r.ret_path_sel = u32(0);
  r.cntr_sel0 = u32(4);
  r.cntr_sel1 = u32(8);
  r.timer_word = u32(12);
  r.dr0_words = u16(16);
  r.dr1_words = u16(18);
  r.dr0_eram_columns = u16(20);
  r.dr1_eram_columns = u16(22);
  r.cram_pwrup_len = u16(24);
  r.bias_gen_len = u16(26);
  r.clk_network_len = u16(28);
  r.mlab_count = u16(30);
  for (size_t m = 0; m < 20; ++m) r.mlab_offsets.push_back(u16(32 + 2 * m));
  r.clk_masks.assign(bytes.begin() + at + 72, bytes.begin() + at + 104);
  return r;
}

// The compressed bytes of a lane as a host reads them.
inline std::vector<BYTE> lane_bytes(TAVEX_IMBLOCK_GROUP& group, DWORD lane) {
  std::vector<BYTE> data(group.get_thread_size(lane));
  group.get_thread_data(data.data(), static_cast<DWORD>(data.size()), lane);
  return data;
}

// Decodes a lane's bytes (the deflate stream and its 8 zero bytes): inflate,
// undo the literal table (`codebook` lists the byte value at each table
// position), walk the records.
inline std::vector<REC> decode_lane_bytes(const std::vector<BYTE>& lane, const HDR_LAYOUT& layout,
                                          const std::vector<DWORD>* codebook = nullptr,
                                          const PAYLOAD_SIZE& payload_size = nullptr) {
  std::vector<BYTE> stream = inflate_lane(lane);
  if (codebook != nullptr) {
    for (BYTE& b : stream) b = static_cast<BYTE>((*codebook)[b]);
  }
  return walk_records(stream, layout, payload_size);
}

// Decodes a lane of a group built on `gen`.
inline std::vector<REC> decode_lane(TAVEX_GEN& gen, TAVEX_IMBLOCK_GROUP& group, DWORD lane,
                                    const std::vector<DWORD>* codebook = nullptr,
                                    const PAYLOAD_SIZE& payload_size = nullptr) {
  return decode_lane_bytes(lane_bytes(group, lane), HDR_LAYOUT(gen), codebook, payload_size);
}

// Decodes a lane of a group built on the fixture's generator.
inline std::vector<REC> decode_lane(GROUP_FIXTURE& fx, TAVEX_IMBLOCK_GROUP& group, DWORD lane,
                                    const std::vector<DWORD>* codebook = nullptr) {
  return decode_lane(fx.gen(), group, lane, codebook);
}

}  // namespace bg_test
