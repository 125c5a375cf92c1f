/*
 * Turns a block group's sectors into per-lane (DC thread) streams. collect_data runs once, after
 * set_group_type, add_mblock and enable_interleaving. It fills each lane's data blocks from its
 * sectors, decides which blocks get their own target, and sizes the lane and counts its steps.
 * compress then has each lane write its records through TAVEX_LANE_WRITER: headers, frame bytes
 * and delays. Each lane maps the bytes through an optional literal table and deflates them into
 * m_CompData. Readers then take the descriptor, the interleaved compressed pages of lanes 0 and 1,
 * or a lane's raw frames, walked with the same step mapping as the stream.
 */
#include "tavex_block_group.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "host_cfg.h"
#include "host_zlib.h"
#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_block_group_lane.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_mblock.h"
#include "tavex_names.h"
#include "tavex_sblock.h"
#include "tavex_xr_2d_engine.h"

namespace {

// Room the input buffer keeps beyond the records it is sized for.
constexpr uint64_t STREAM_SLACK = 4098;
// Buffer of the literal table: one entry per byte value.
constexpr DWORD LITERALS_SIZE = 256;

// The 2D engines of a lane's blocks, in stream order.
std::vector<const TAVEX_XR_2D_ENGINE*> lane_2d_engines(const std::vector<TAVEX_BLOCK*>& blocks) {
  std::vector<const TAVEX_XR_2D_ENGINE*> engines;
  for (TAVEX_BLOCK* block : blocks) {
    // Every block of the lane must be a data block, or the check fails; blocks without a 2D engine
    // are skipped.
    auto* blk = dynamic_cast<TAVEX_DBLOCK*>(block);
    TAVEX_CHECK(blk != nullptr, "blk != nullptr");
    if (const TAVEX_XR_2D_ENGINE* engine = blk->get_2d_engine()) engines.push_back(engine);
  }
  return engines;
}

bool is_fw_block_type(DWORD type) {
  return type == NPCF_BLOCK_CNT_FW || type == NPCF_BLOCK_FW_PARAMS ||
         type == NPCF_BLOCK_FW_PARAMS_WEST || type == NPCF_BLOCK_FW_PARAMS_EAST;
}

DWORD cfg_dword(const char* key, int def) {
  // A negative configured value wraps in the cast: -1 becomes 0xFFFFFFFF.
  return static_cast<DWORD>(cfg_get_int_value(key, def));
}

bool cfg_on(const char* key, bool def) { return cfg_is_on(key, def ? 1 : 0) != 0; }

const char* on_off(bool on) { return on ? "on" : "off"; }

std::string block_type_name(DWORD type) {
  // A type at or past the name table gives an empty name, so the suffixed parameter name ends in
  // "_" and matches no parameter.
  return type < s_block_type_names_size ? s_block_type_names[type] : "";
}

// First value of a one-column "SECTOR_ARRAY" argument.
DWORD first_arg_value(TAVEX_BLOCK_CONFIG* config, NPCF_ARGUMENT_TYPE type) {
  const NPCF_ARG* arg = config->get_arg(type);
  // The argument must exist, be exactly one column wide and have at least one row.
  TAVEX_CHECK(arg != nullptr, "arg != nullptr");
  DWORD width = 0;
  std::vector<const DWORD*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
  TAVEX_CHECK(width == 1, "width == 1");
  TAVEX_CHECK(!rows.empty(), "invalid vector subscript");
  return rows[0][0];
}

// An owned copy of the generator's header block `name`, or null when the
// generator has no such header.
std::unique_ptr<TAVEX_SBLOCK> clone_sblock(TAVEX_GEN* gen, const char* name) {
  // The block returned is owned here: it is deleted when it is not a settings block, and otherwise
  // handed to the unique_ptr; a null result stays null.
  TAVEX_IBLOCK* copy = gen->get_block(name, true);
  auto* sblock = dynamic_cast<TAVEX_SBLOCK*>(copy);
  if (sblock == nullptr) delete copy;
  return std::unique_ptr<TAVEX_SBLOCK>(sblock);
}

// Which block and frame a lane step reads. Both lane walks (the stream and
// the raw frames) map their steps here, each with its own inputs.
struct STEP_MAP_INPUT {
  DWORD blk_count = 0;      // blocks of the lane
  DWORD steps = 0;          // steps of the walk
  bool interleave = false;  // blocks take turns frame by frame
  DWORD group = 0;          // blocks that take turns together
  DWORD fw_frames = 0;      // frames of the first block, for IO firmware lanes
  // Text of the fatal error raised when a step maps past the last block.
  const char* range_text = "blk_index < blk_count";
};

struct LANE_STEP {
  DWORD block = 0;
  DWORD frame = 0;
};

// Examples. Firmware step with fw_frames 5: step 7 is block 1, frame 2. Plain walk with 12 steps
// over 3 blocks gives 4 frames each, so step 9 is block 2, frame 1. Interleaved walk with 4
// blocks, group 2 and 16 steps gives frames = 8. Step 5 is then block 1, frame 2, and step 9 is
// block 3, frame 0, so the pair alternates frame by frame within each 8-step run.
LANE_STEP map_lane_step(const STEP_MAP_INPUT& in, DWORD step, bool fw_step) {
  LANE_STEP out;
  if (fw_step) {
    TAVEX_CHECK(in.blk_count == 2, "blk_count == 2");
    TAVEX_CHECK(in.fw_frames > 0, "fw_frames > 0");
    out.block = step / in.fw_frames;
    out.frame = step % in.fw_frames;
  } else if (in.interleave) {
    TAVEX_CHECK(in.group > 0 && in.blk_count % in.group == 0, "blk_count % interleave_blocks == 0");
    const DWORD frames = in.steps / (in.blk_count / in.group);
    TAVEX_CHECK(frames > 0, "interleave_frames > 0");
    out.block = in.group * (step / frames) + step % in.group;
    out.frame = (step % frames) / in.group;
  } else {
    TAVEX_CHECK(in.blk_count > 0, "blk_count > 0");
    const DWORD frames = in.steps / in.blk_count;
    TAVEX_CHECK(frames > 0, "block_frames > 0");
    out.block = step / frames;
    out.frame = step % frames;
  }
  // Steps that do not divide evenly run past the last block: 13 steps over 3 blocks give 4 frames
  // each, so step 12 maps to block 4 and is fatal.
  if (out.block >= in.blk_count) TAVEX_FATAL(in.range_text);
  return out;
}

// Ends a deflate stream that an error left open.
class DEFLATE_GUARD {
 public:
  explicit DEFLATE_GUARD(z_stream* stream) : m_stream(stream) {}
  // Ends the stream on early return unless end() already did.
  ~DEFLATE_GUARD() {
    if (m_stream != nullptr) zlib_deflateEnd(m_stream);
  }
  DEFLATE_GUARD(const DEFLATE_GUARD&) = delete;
  DEFLATE_GUARD& operator=(const DEFLATE_GUARD&) = delete;
  int end() {
    // The pointer is cleared before deflateEnd runs, so the destructor cannot end the stream a
    // second time.
    z_stream* stream = m_stream;
    m_stream = nullptr;
    return zlib_deflateEnd(stream);
  }

 private:
  z_stream* m_stream;
};

}  // namespace

// ---------------------------------------------------------------------------
// Codebook helpers of the generator
// ---------------------------------------------------------------------------

bool tavex_locate_codebook(TAVEX_GEN* gen, unsigned int block_type, std::string& param_name,
                           DWORD& param_type, TAVEX_BLOCK_CONFIG*& config) {
  TAVEX_CHECK(gen != nullptr, "gen != nullptr");
  // The plain name must be a known parameter type, or the run stops. Its code is the one returned
  // when the generator has a data block of this type.
  param_name = "GZIP_CORVANE_LITERALS";
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, param_name, &param_type)) {
    TAVEX_FATAL(safe_sprintf("Unrecognized parameter name: %s", param_name));
  }
  // A data block of the requested type supplies its own config. Otherwise the SECTOR_ARRAY
  // embedded block's config is used with a type-suffixed name, and false comes back only when that
  // name is unknown.
  if (auto* dblock = dynamic_cast<TAVEX_DBLOCK*>(gen->get_block(block_type, false))) {
    config = dblock->block_config();
    TAVEX_CHECK(config != nullptr, "config != nullptr");
    return true;
  }
  auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(gen->get_block("SECTOR_ARRAY", false));
  TAVEX_CHECK(eblock != nullptr, "eblock != nullptr");
  // A type past the name table has no name and so no codebook.
  param_name += "_" + block_type_name(block_type);
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, param_name, &param_type)) {
    log_error("block type (%d) not found", block_type);
    return false;
  }
  config = eblock->block_config();
  TAVEX_CHECK(config != nullptr, "config != nullptr");
  return true;
}

DWORD tavex_corvane_codebook_size(TAVEX_GEN* gen, unsigned int block_type) {
  std::string name;
  DWORD type = 0;
  TAVEX_BLOCK_CONFIG* config = nullptr;
  if (!tavex_locate_codebook(gen, block_type, name, type, config)) return 0;
  // get_param_size is 0 for an absent parameter too, so both cases are logged and return 0.
  const DWORD entries = config->get_param_size(static_cast<NPCF_PARAMETER_TYPE>(type));
  if (entries == 0) {
    log_error("param size is zero for param type (%s)", name.c_str());
    return 0;
  }
  // Eight bytes per entry: 256 entries give 2048 bytes. The result must fit 32 bits and be at
  // least YV_GZIP_CORVANE_CODEBOOK_SIZE.
  const uint64_t codebook_size = uint64_t{entries} * 8;
  TAVEX_CHECK(codebook_size <= UINT32_MAX, "codebook_size <= 0xFFFFFFFF");
  TAVEX_CHECK(codebook_size >= YV_GZIP_CORVANE_CODEBOOK_SIZE,
              "codebook_size >= YV_GZIP_CORVANE_CODEBOOK_SIZE");
  return static_cast<DWORD>(codebook_size);
}

// ---------------------------------------------------------------------------
// Lane
// ---------------------------------------------------------------------------

struct TAVEX_DC_THREAD::STREAM_STATE {
  const TAVEX_MGR_PARAM* params = nullptr;
  DWORD blk_count = 0;
  // Target bits are kind | index: kinds [0,2,0,2] give indexes [0,0,1,1] and targets [0,2,1,3].
  std::vector<DWORD> kind;   // 2 for a block with its own target, else 0
  std::vector<DWORD> index;  // earlier blocks of the same kind
  // Flag passed into every header and delay; a BBUS or REGSCAN step clears it for the rest of the
  // lane.
  DWORD s4 = 0;
  // Firmware classes nest: fw_type 3 sets only p, 4 sets p and q, and 6 or 7 set all three.
  bool class_p = false;
  bool class_q = false;
  bool class_r = false;
  int64_t tile_fw_frames = 0;  // G
  DWORD device_type = 0;
  // Column extension of headers; a YV embedded-RAM step sets it, and it then stays for later
  // steps.
  DWORD chext = 0;
  STEP_MAP_INPUT map;
  // Read once per lane rather than per step: a sparse padding step's delay,
  // and each embedded-RAM block's columns (on its first frame, YV only).
  DWORD pad_delay = 0;
  std::vector<std::optional<DWORD>> eram_columns;
};

// One bitmap slot per possible block, so write_step can index by block position up to
// XR_MAX_BLOCKS_PER_THREAD.
TAVEX_DC_THREAD::TAVEX_DC_THREAD() : m_FrameBitmaps(XR_MAX_BLOCKS_PER_THREAD) {}

TAVEX_DC_THREAD::~TAVEX_DC_THREAD() = default;

bool TAVEX_DC_THREAD::check_avmm2_intr_wait(TAVEX_IBLOCK* block) {
  TAVEX_CHECK(block != nullptr, "blk != nullptr");
  // Reads row 0, column 3 of SOF_OFFSETS. Values 7 and 8 wait under the rnr setting and 6 and 9
  // under the gdr setting; both settings default to on.
  const DWORD sof = block->get_arg_value("SOF_OFFSETS", 0, 3);
  if (cfg_on("tavex_enable_rnr_avmm2_interrupt_wait", true) && (sof == 7 || sof == 8)) return true;
  return cfg_on("tavex_enable_gdr_avmm2_interrupt_wait", true) && (sof == 6 || sof == 9);
}

// Finds the literals parameter, first by the plain name and then with the block-type suffix, in
// the given config. Fills table[byte] with that byte's position in the data list and returns the
// number of data; values must be distinct, at most 0xFF and below `bytes`.
DWORD TAVEX_DC_THREAD::fill_literals_table(BYTE* table, DWORD bytes, TAVEX_BLOCK_CONFIG* config,
                                           DWORD block_type) {
  TAVEX_CHECK(config != nullptr, "config != nullptr");
  TAVEX_CHECK(table != nullptr, "addr != nullptr");
  TAVEX_CHECK(bytes > 0, "bytes > 0");
  std::string name = "GZIP_CORVANE_LITERALS";
  DWORD type = 0;
  if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, name, &type))
    TAVEX_FATAL(safe_sprintf("Unrecognized parameter name: %s", name));
  NPCF_PARAMETER* param = config->get_param(static_cast<NPCF_PARAMETER_TYPE>(type));
  if (param == nullptr) {
    name += "_" + block_type_name(block_type);
    if (NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_PARAMETER, name, &type))
      param = config->get_param(static_cast<NPCF_PARAMETER_TYPE>(type));
    TAVEX_CHECK(param != nullptr, "param != nullptr");
  }
  const DWORD param_size = param->get_size();
  // Keeps the memset and the writes below inside the caller's table.
  if (param_size > bytes) {
    TAVEX_FATAL(safe_sprintf("%s param size (%d) can't be greater than buffer size (%d)", name,
                             param_size, bytes));
  }
  // Only param_size bytes are cleared; bytes past that are left as they were.
  std::memset(table, 0, param_size);
  const std::vector<NPCF_CONST_DATA*>* literals_data = param->get_data_list();
  TAVEX_CHECK(literals_data != nullptr, "literals_data != nullptr");
  std::set<DWORD> tmp_map;
  DWORD position = 0;
  for (const NPCF_CONST_DATA* datum : *literals_data) {
    TAVEX_CHECK(datum != nullptr, "datum != nullptr");
    const DWORD byte_val = datum->get_value();
    TAVEX_CHECK(tmp_map.count(byte_val) == 0, "tmp_map.count(byte_val) == 0");
    TAVEX_CHECK(byte_val <= 0xFF, "byte_val <= MAXBYTE");
    // A caller's table shorter than the byte range must not be written past.
    TAVEX_CHECK(byte_val < bytes, "byte_val < bytes");
    tmp_map.insert(byte_val);
    // At most 256 distinct values reach here, so positions 0 to 255 fit a byte: data [0x41, 0x00]
    // give table[0x41] = 0 and table[0] = 1.
    table[byte_val] = static_cast<BYTE>(position);
    ++position;
  }
  return position;
}

// Writes the setup records that come before a BRAM or XCVR block's chunks and returns the bytes
// written. The sequence is a one-word command, a delay, a two-word record carrying the chunk
// count, then a load delay. BRAM and XCVR differ only in command words and configured delays (200
// and 4096 by default).
uint64_t TAVEX_DC_THREAD::write_user_data_preamble(DWORD block_type, TAVEX_LANE_WRITER& out,
                                                   DWORD thr_data, TAVEX_BLOCK* block) {
  TAVEX_CHECK(block_type == NPCF_BLOCK_BRAM || block_type == NPCF_BLOCK_XCVR,
              "block_type == NPCF_BLOCK_BRAM || block_type == NPCF_BLOCK_XCVR");
  TAVEX_CHECK(thr_data == 0, "thr_data == 0");
  auto* bl = dynamic_cast<TAVEX_DBLOCK*>(block);
  TAVEX_CHECK(bl != nullptr, "bl != nullptr");
  const bool bram = block_type == NPCF_BLOCK_BRAM;
  const DWORD bram_dly = cfg_dword("tavex_usr_bram_preamble_dly", 200);
  const DWORD xcvr_dly = cfg_dword("tavex_usr_xcvr_preamble_dly", 200);
  const DWORD bram_load = cfg_dword("tavex_usr_bram_load_dly", 4096);
  const DWORD xcvr_load = cfg_dword("tavex_usr_xcvr_load_dly", 4096);
  const std::vector<CHUNK_INFO> chunks = bl->get_chunks();
  TAVEX_CHECK(chunks.size() > 0, "chunks.size() > 0");

  const uint64_t start = out.offset();
  m_HeaderCh = 0;
  out.header(0, 0, 0, 0, 1, 0);
  out.words({bram ? 0xA014u : 0xA018u});
  out.header(1, TAVEX_DELAY_FRTYPE, 0, 0, bram ? bram_dly : xcvr_dly, 0);
  out.header(0, TAVEX_DELAY_FRTYPE, 0, 0, 2, 0);
  out.header(m_HeaderCh, 0, 0, 0, 2, 0);
  out.words({bram ? 0xA012u : 0xA016u, static_cast<DWORD>(chunks.size())});
  out.header(1, TAVEX_DELAY_FRTYPE, 0, 0, bram ? bram_load : xcvr_load, 0);
  return out.offset() - start;
}

// Writes every frame of every chunk as one record. Each record is a header, a 4-byte little-endian
// address (base + i * 2048), then the frame bytes padded to 8. Channel 3 marks a chunk's last
// frame and 2 the others; a configured delay separates chunks and a short delay follows the last
// one.
uint64_t TAVEX_DC_THREAD::write_user_data_chunks(DWORD block_type, TAVEX_LANE_WRITER& out,
                                                 DWORD thr_data, TAVEX_BLOCK* block) {
  TAVEX_CHECK(block_type == NPCF_BLOCK_BRAM || block_type == NPCF_BLOCK_XCVR,
              "block_type == NPCF_BLOCK_BRAM || block_type == NPCF_BLOCK_XCVR");
  TAVEX_CHECK(thr_data == 0, "thr_data == 0");
  auto* bl = dynamic_cast<TAVEX_DBLOCK*>(block);
  TAVEX_CHECK(bl != nullptr, "bl != nullptr");
  TAVEX_CHECK(m_DcThreadFrames > 0, "m_DcThreadFrames > 0");
  const std::vector<CHUNK_INFO> chunks = bl->get_chunks();
  TAVEX_CHECK(chunks.size() > 0, "chunks.size() > 0");
  const bool bram = block_type == NPCF_BLOCK_BRAM;
  const DWORD chunk_dly = bram ? cfg_dword("tavex_usr_bram_chunk_dly", 10000)
                               : cfg_dword("tavex_usr_xcvr_chunk_dly", 12000);

  const uint64_t start = out.offset();
  DWORD base = 0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    const CHUNK_INFO* chunk = &chunks[c];
    // Summed in 64 bits so a chunk near the DWORD limit cannot wrap past the lane's step count.
    TAVEX_CHECK(uint64_t{chunk->frame_start} + chunk->frame_num <= m_DcThreadFrames,
                "(chunk->frame_start + chunk->frame_num) <= m_DcThreadFrames");
    if (chunk->frame_num > 1) m_MultiFrameChunk = true;
    for (DWORD i = 0; i < chunk->frame_num; ++i) {
      const DWORD frame = chunk->frame_start + i;
      const DWORD size = bl->get_frame_size(frame);
      m_HeaderCh = i + 1 == chunk->frame_num ? 3 : 2;
      // The length in words covers the 4-byte address plus the frame: a 10-byte frame gives (10 +
      // 7) / 4 = 4 words, and the reserve below is pad8(14) = 16 bytes.
      out.header(m_HeaderCh, m_LaneType, 0, 0, (uint64_t{size} + 7) / 4, 0);
      BYTE* at = out.reserve(tavex_pad8(uint64_t{size} + 4));
      write_u32_le(base + i * 2048, at);
      if (size > 0) bl->get_frame_data(frame, at + 4);
    }
    if (c + 1 < chunks.size())
      out.header(1, TAVEX_DELAY_FRTYPE, 0, 0, chunk_dly, 0);
    else
      out.header(0, TAVEX_DELAY_FRTYPE, 0, 0, 2, 0);
    // Chunk addresses alternate between 0 and NW_BUFFER_SIZE.
    base = base == 0 ? NW_BUFFER_SIZE : 0;
  }
  return out.offset() - start;
}

bool TAVEX_DC_THREAD::build_thread_stream() {
  // An empty lane returns before the reset, leaving its compressed buffer and size as they were.
  const DWORD blk_count = static_cast<DWORD>(m_DBlocksArray.size());
  if (blk_count == 0) return true;
  m_CompData.reset();
  m_CompSize = 0;
  TAVEX_CHECK(blk_count <= XR_MAX_BLOCKS_PER_THREAD,
              "num_blks can't be greater than array boundary");
  TAVEX_CHECK(m_Gen != nullptr, "m_Gen != nullptr");
  TAVEX_CHECK(m_CompFrmHdrBlk != nullptr, "m_CompFrmHdrBlk != nullptr");
  const DWORD frame_hdr_size = m_CompFrmHdrBlk->get_block_size();
  TAVEX_CHECK(frame_hdr_size > 0, "frame_hdr_size > 0");

  // Sized for every record a step may write; the writer checks the room.
  const uint64_t data_to_compress_size =
      uint64_t{m_ThreadSize} + uint64_t{m_DcThreadFrames} * (5 * uint64_t{frame_hdr_size} + 4) +
      STREAM_SLACK;
  TAVEX_LANE_WRITER out(data_to_compress_size, m_CompFrmHdrBlk.get(), frame_hdr_size);

  NPCF_INFO* device_pcf = m_Gen->get_device_pcf_info();
  const NPCF_DEVICE_INFO* device_info = device_pcf ? device_pcf->get_device_info() : nullptr;
  TAVEX_CHECK(device_info != nullptr, "device_info != nullptr");

  STREAM_STATE st;
  st.params = m_Gen->get_mgr_param();
  st.device_type = device_info->get_device_type();
  st.blk_count = blk_count;
  TAVEX_BLOCK* last = m_DBlocksArray.back();
  TAVEX_CHECK(last != nullptr, "bl != nullptr");
  const DWORD last_type = last->block_type();

  // Target table.
  DWORD per_kind[3] = {};
  for (DWORD k = 0; k < blk_count; ++k) {
    // A block gets kind 2 only when it has a sector, the lane separates CNOC targets and its
    // own-target flag is set.
    const bool own =
        tavex_block_sector(m_DBlocksArray[k]) != nullptr && m_SeparateCnoc && m_OwnCnoc[k];
    const DWORD kind = own ? 2 : 0;
    st.kind.push_back(kind);
    st.index.push_back(per_kind[kind]++);
  }
  // The s4 flag starts at 1 only outside advanced mode 0 with advanced_s4 set, target prediction
  // on and a configuration-RAM last block.
  st.s4 = st.params->advanced_s4_mode == 0 && st.params->advanced_s4 != 0 &&
                  (st.params->xr_2d_compression & TAVEX_2D_TARGET_PREDICTION_BIT) != 0 &&
                  last_type == NPCF_BLOCK_CRAM
              ? 1
              : 0;
  const DWORD fw = st.params->fw_type;
  st.class_p = fw == 3 || fw == 4 || fw == 6 || fw == 7;
  st.class_q = fw == 4 || fw == 6 || fw == 7;
  st.class_r = fw == 6 || fw == 7;
  if (st.class_p) {
    TAVEX_CHECK(m_DBlocksArray[0] != nullptr, "bl != nullptr");
    const DWORD pellam_fw_frames = m_DBlocksArray[0]->get_number_of_frames();
    TAVEX_CHECK(pellam_fw_frames > 0, "pellam_fw_frames > 0");
    // G, the first block's frame count, sets where the class-p firmware marks and delays fall in
    // write_step.
    st.tile_fw_frames = pellam_fw_frames;
  }
  // Literal codebook.
  BYTE literals[LITERALS_SIZE];
  bool use_literals = false;
  // The table is built only when enabled and the last block's type has a codebook. It comes from
  // the SECTOR_ARRAY config and must map all 256 byte values.
  if (st.params->use_literals_codebook != 0 && m_Gen->get_corvane_codebook_size(last_type) != 0) {
    auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(m_Gen->get_block("SECTOR_ARRAY", false));
    TAVEX_CHECK(eblock != nullptr, "eblock != nullptr");
    const DWORD count =
        fill_literals_table(literals, LITERALS_SIZE, eblock->block_config(), last_type);
    if (count != LITERALS_SIZE) {
      TAVEX_FATAL(safe_sprintf("Unsupported literals size (%d) != %d", count, LITERALS_SIZE));
    }
    use_literals = true;
  }

  // A BRAM or XCVR lane with steps takes the chunk path instead of the step walk. It must hold
  // exactly one block, and that block's target must be 0.
  if (m_DcThreadFrames != 0 && (last_type == NPCF_BLOCK_BRAM || last_type == NPCF_BLOCK_XCVR)) {
    TAVEX_CHECK(blk_count == 1, "blk_count == 1");
    uint64_t data_size = write_user_data_preamble(last_type, out, st.kind[0] | st.index[0], last);
    TAVEX_CHECK(data_size > 0, "data_size > 0");
    data_size = write_user_data_chunks(last_type, out, st.kind[0] | st.index[0], last);
    TAVEX_CHECK(data_size > 0, "data_size > 0");
  } else {
    write_step_stream(out, st);
  }

  // The whole stream must fit 32 bits, because deflate takes its input length as uInt.
  TAVEX_CHECK(out.offset() <= UINT32_MAX, "offset <= 0xFFFFFFFF");
  return compress(out.data(), out.offset(), use_literals ? literals : nullptr);
}

void TAVEX_DC_THREAD::write_step_stream(TAVEX_LANE_WRITER& out, STREAM_STATE& st) {
  const DWORD n = st.blk_count;
  TAVEX_BLOCK* last = m_DBlocksArray.back();
  // The turn group is 2 for a YV interleaved embedded-RAM lane; otherwise it is all n blocks. With
  // interleaving, a group of n gives plain round-robin: 3 blocks send step 4 to block 1, frame 1.
  DWORD e = n;
  if (m_YvMode && m_EramInterleave && last->block_type() == NPCF_BLOCK_ERAM) e = 2;
  st.map.blk_count = n;
  st.map.steps = m_DcThreadFrames;
  st.map.interleave = m_EramInterleave;
  st.map.group = e;
  st.map.range_text = "blk_index < blk_count";
  TAVEX_CHECK(m_DBlocksArray[0] != nullptr, "bl != nullptr");
  st.map.fw_frames = m_DBlocksArray[0]->get_number_of_frames();
  // Read once here rather than on every padding step.
  st.pad_delay = cfg_dword("tavex_dummy_nop_size", 140);
  st.eram_columns.resize(n);

  // The first step tests the last block for firmware type. After that, each step's firmware test
  // uses the block of the step before it.
  DWORD current = n - 1;
  for (DWORD s = 0; s < m_DcThreadFrames; ++s) write_step(out, st, s, current);
}

// Writes one step in the fixed order a to i. Target and channel rules run first, then any sparse
// command or padding record, the column marks, the frame record, and the delays after it. Channel
// and target set by an earlier rule may be overwritten by a later one.
void TAVEX_DC_THREAD::write_step(TAVEX_LANE_WRITER& out, STREAM_STATE& st, DWORD s,
                                 DWORD& current) {
  const TAVEX_MGR_PARAM* params = st.params;
  const DWORD n = st.blk_count;
  TAVEX_BLOCK* cur = m_DBlocksArray[current];
  TAVEX_CHECK(cur != nullptr, "bl != nullptr");
  const bool fw_step = is_fw_block_type(cur->block_type()) && params->fw_type == TAVEX_XR_IO_FW;
  const LANE_STEP step = map_lane_step(st.map, s, fw_step);
  const DWORD k = step.block;
  DWORD f = step.frame;
  current = k;

  // a. Target of the record.
  DWORD t = st.kind[k] | st.index[k];
  if (m_TwoColumn2d) {
    TAVEX_CHECK(n == 2, "blk_count == 2");
    TAVEX_CHECK((params->xr_2d_compression & TAVEX_CRAM_2D_COMP_CHECK_BIT) != 0,
                "(m_Gen->get_mgr_param()->xr_2d_compression & TAVEX_CRAM_2D_COMP_CHECK_BIT) != 0");
    // Two-column 2D lanes double the target: target 1 becomes 2.
    t *= 2;
  }
  auto* bl = dynamic_cast<TAVEX_DBLOCK*>(m_DBlocksArray[k]);
  TAVEX_CHECK(bl != nullptr, "bl != nullptr");
  const DWORD btype = bl->block_type();

  // b. Sparse configuration RAM: the step's entry in the block's step map,
  //    a frame or a record; a step another block uses sends nothing here.
  const bool sparse = params->pr_mode == TAVEX_XR_PR_SPARSE;
  if (sparse && btype == NPCF_BLOCK_CRAM) {
    TAVEX_CHECK(k < XR_MAX_BLOCKS_PER_THREAD, "blk_index < XR_MAX_BLOCKS_PER_THREAD");
    // The entry replaces the frame number; it may carry the command or padding flag that part e
    // handles.
    auto entry = m_InterleaveMap[k].find(f);
    // Every step of an equalised lane is in every block's map.
    TAVEX_CHECK(entry != m_InterleaveMap[k].end(), "m_InterleaveMap[blk_index].count(step) != 0");
    if (entry->second & PR_SPARSE_SKIP_FLAG) return;
    f = entry->second;
  }
  const DWORD size = bl->get_frame_size(f);
  // A flagged or out-of-range frame number gives no frame, so control and delay_after are false.
  const TAVEX_FRAME* frame = f < bl->get_number_of_frames() ? bl->get_frame_at(f) : nullptr;
  const bool control = frame != nullptr && frame->m_control_frame != 0;
  const bool delay_after = frame != nullptr && frame->m_delay_after != 0;
  const int64_t ff = f;
  const int64_t G = st.tile_fw_frames;

  // c. Firmware framing; it runs for every block type once a firmware
  // type is set.
  if (params->fw_type != TAVEX_XR_NO_FW) {
    m_HeaderCh = 0;
    // Block 1 goes out on channel 1 with target 0. Blocks past index 1 keep channel 0.
    if (k == 1) {
      m_HeaderCh = 1;
      t = 0;
      if (f == 0 && !st.class_q) out.delay(4, 0, st.s4);
    } else if (k == 0) {
      if (st.class_p) {
        // With G = 10, class r marks odd frames below 8 (1, 3, 5, 7). Otherwise frame 9 is marked,
        // and frame 8 too when not class q.
        const bool mark =
            st.class_r ? (f % 2 == 1 && ff < G - 2) : (ff == G - 1 || (!st.class_q && ff == G - 2));
        if (mark) m_HeaderCh = 2;
      }
      // Outside class q, frame 0 takes channel 3 (or 2 in class p) and frame 1 channel 2,
      // overriding the mark above.
      if (!st.class_q && f < 2) m_HeaderCh = f == 0 && !st.class_p ? 3 : 2;
      if (!st.class_q && (f == 1 || f == 2)) out.delay(1024, 1, st.s4);
    }
  }

  // d. Block-type channel and target rules.
  if (btype == NPCF_BLOCK_BBUS) {
    // The step counter picks channel and target bit: 4 blocks at step 6 give 3 & 6 = 2, so channel
    // 2 with target 0 | kind.
    const DWORD v = (std::min<DWORD>(n, 8) - 1) & s;
    m_HeaderCh = v & 3;
    t = ((v >> 2) & 1) | st.kind[k];
    st.s4 = 0;
  } else if ((btype == NPCF_BLOCK_IO_VAMM && f == 248) || (btype == NPCF_BLOCK_IO_AHB && f == 7)) {
    m_HeaderCh = 1;
  } else if (btype == NPCF_BLOCK_REGSCAN) {
    const DWORD i = st.index[k];
    // Position bits pick channel and target: index 5 gives channel 1 and target 1 | kind.
    m_HeaderCh = i & 3;
    t = ((i >> 2) & 1) | st.kind[k];
    st.s4 = 0;
  }

  // e. Sparse configuration RAM: a range's command record or a padding step.
  if (sparse && btype == NPCF_BLOCK_CRAM) {
    if (f & PR_SPARSE_CMD_FLAG) {
      // The flag-free value is the range index. The command record ends the step, so no frame
      // record follows.
      const uint64_t cmd_size = write_cram_pr_command(out, k, t, f & ~PR_SPARSE_CMD_FLAG);
      TAVEX_CHECK(cmd_size > 0, "cmd_size > 0");
      return;
    }
    if (f & PR_SPARSE_PAD_FLAG) {
      out.delay(st.pad_delay, t, 0);
      return;
    }
  }

  // f. Embedded-RAM column marks.
  if (btype == NPCF_BLOCK_ERAM) {
    if (!m_YvMode) {
      if (params->pr_mode != TAVEX_XR_PR_NONE) {
        // From here on the lane's frames go out as plain frames, each after
        // its column record.
        m_LaneType = 0;
        // The record's info gives column v = low byte + 3 when bit 8 is set. Info 0x102 gives v =
        // 5, so channel 1 and target 1.
        DWORD info = 0;
        write_eram_pr_record(out, k, t, f, info);
        const DWORD v = (info & 0xFF) + ((info & 0x100) != 0 ? 3 : 0);
        m_HeaderCh = v & 3;
        t = (v >> 2) & 1;
      }
    } else {
      std::optional<DWORD>& columns = st.eram_columns[k];
      // Columns are counted once per block and kept in the lane state.
      if (!columns) columns = tavex_eram_columns(bl);
      m_HeaderCh = 0;
      DWORD w = 0;
      if (params->pr_mode != TAVEX_XR_PR_NONE) {
        DWORD info = 0;
        write_eram_pr_record(out, k, t, f, info);
        w = info & 0xFF;
        if (info & 0x100) m_HeaderCh = 1;
      } else {
        // Fewer columns than one block spans would leave no column to count in.
        TAVEX_CHECK(*columns > 0, "col_count >= bits_per_col");
        // With 4 columns, frame 7 is column 3, the last one, so it takes channel 1 and sets chext
        // to 5.
        w = f % *columns;
        if (w == *columns - 1) m_HeaderCh = 1;
      }
      st.chext = w + 2;
    }
  }

  // g. The frame record. Sparse lanes send only the frames of their
  //    ranges; ranges are kept for configuration and embedded RAM only, so
  //    the blocks of other groups go out whole.
  const bool ranged = sparse && (btype == NPCF_BLOCK_CRAM || btype == NPCF_BLOCK_ERAM);
  // Frame f's bit is bit f & 7 of byte f / 8: frame 10 is byte 1, bit 2.
  const BYTE* bitmap = k < m_FrameBitmaps.size() ? m_FrameBitmaps[k].get() : nullptr;
  const bool in_ranges =
      bitmap != nullptr && f < bl->get_number_of_frames() && ((bitmap[f / 8] >> (f & 7)) & 1) != 0;
  // Zero-size frames send nothing. Ranged lanes send only frames whose bitmap bit is set.
  if (size != 0 && (!ranged || in_ranges)) {
    // Control frames always use channel 2; the length is rounded up to words, so 10 bytes give 3.
    out.header(control ? 2 : m_HeaderCh, m_LaneType, st.s4, t, (uint64_t{size} + 3) / 4, st.chext);
    TAVEX_GEN* own_gen = bl->gen();
    if (own_gen != nullptr && own_gen->get_mgr_param()->xr_2d_compression != 0 &&
        bl->get_2d_engine() != nullptr) {
      // Only the byte ranges 2D prediction left to send, not padded; the
      // header keeps the frame's length.
      BYTE* at = out.reserve_unfilled(size);
      const DWORD sent = bl->get_frame_2d_segments(f, at);
      TAVEX_CHECK(sent <= size, "sent <= frame_size");
      // The check keeps size - sent from wrapping when the unused room is given back.
      out.unreserve(size - sent);
    } else {
      const uint64_t room = tavex_pad8(size);
      BYTE* at = out.reserve_unfilled(room);
      // A 10-byte frame reserves 16 bytes and zeroes the last 6; the clamp keeps room - got from
      // wrapping if the copy reports more than size.
      const uint64_t got = std::min<uint64_t>(bl->get_frame_data(f, at), size);
      std::memset(at + got, 0, room - got);
    }
  }

  // h. Embedded RAM of device type 62 needs time after every frame.
  if (btype == NPCF_BLOCK_ERAM && st.device_type == NPCF_DEVICE_YV5 &&
      params->pr_mode == TAVEX_XR_PR_NONE) {
    out.delay(100, 1, st.s4);
  }

  // i. Delays after the frame.
  if (btype == NPCF_BLOCK_BBUS && k == n - 1) {
    // A configured 0 means the default of 100.
    DWORD x = cfg_dword("tavex_xr_bbus_iph_dly", 0);
    if (x == 0) x = 100;
    out.delay(x, 1, st.s4);
    out.delay(4, 0, st.s4, 16);
  }
  if (btype == NPCF_BLOCK_IO_CSR || btype == NPCF_BLOCK_IO_BBUS) out.delay(200, 0, st.s4);
  const bool reg_bus = btype == NPCF_BLOCK_PELLAM_CSR || btype == NPCF_BLOCK_EHIP_AVMM ||
                       btype == NPCF_BLOCK_HIP_AVMM || btype == NPCF_BLOCK_AVMM2 ||
                       btype == NPCF_BLOCK_HNOC_AVMM || btype == NPCF_BLOCK_HNOC_AXI4LITE ||
                       (st.class_p && k == 0 && ff < G - 1 && (st.class_q || f != 0));
  if (reg_bus) {
    // Later rules override earlier ones: an AVMM2 frame 3 in class r ends with 1024, not 15360.
    DWORD D = 4048;
    if (btype == NPCF_BLOCK_HNOC_AVMM || btype == NPCF_BLOCK_HNOC_AXI4LITE) D = 1024;
    if (btype == NPCF_BLOCK_AVMM2) D = 15360;
    if (st.class_r && f % 2 == 1) D = 1024;
    // Only real frames get these delays; flagged sparse frame numbers do not.
    if (f < bl->get_number_of_frames()) {
      // An AVMM2 interrupt wait comes first, then the class-q control delay, then the plain delay
      // D.
      if (btype == NPCF_BLOCK_AVMM2 && check_avmm2_intr_wait(bl))
        out.delay(cfg_dword("tavex_gdr_nop_delay_size", 1024), 1, st.s4);
      else if (control && st.class_q)
        out.delay(1024, 1, st.s4);
      else
        out.delay(D, 1, st.s4);
      if (btype == NPCF_BLOCK_AVMM2) {
        const DWORD sof = bl->get_arg_value("SOF_OFFSETS", 0, 3);
        if ((sof == 7 || sof == 8) && cfg_on("tavex_increase_rnr_avmm2_delay", false))
          out.delay(D, 1, st.s4);
      }
      // A control frame flagged for it gets a second delay D on channel 0.
      if (control && delay_after) out.delay(D, 0, st.s4);
      if (k == 0 && st.class_r && f % 2 == 1 && ff < G - 1) out.delay(4, 0, st.s4);
    }
  }
  // Outside class q, block 0's last firmware frame ends with a 1000 delay.
  if (st.class_p && !st.class_q && k == 0 && ff == G - 1) out.delay(1000, 1, st.s4);
  if (btype == NPCF_BLOCK_AIB_CSR) out.delay(1000, 1, st.s4);
  if (btype == NPCF_BLOCK_UIB_CSR || btype == NPCF_BLOCK_UIB_BBUS || btype == NPCF_BLOCK_DIB_BBUS ||
      btype == NPCF_BLOCK_UIB_MMR) {
    const DWORD u = btype == NPCF_BLOCK_UIB_MMR ? cfg_dword("tavex_uibmmr_dly", 1024) : 1024;
    out.delay(u, 0, st.s4);
  }
}

bool TAVEX_DC_THREAD::compress(BYTE* data, uint64_t size, const BYTE* literals) {
  if (literals != nullptr) {
    // The literal mapping rewrites the stream buffer in place.
    for (uint64_t i = 0; i < size; ++i) data[i] = literals[data[i]];
  }
  // Fixed-code deflate grows its input by at most an eighth plus a few
  // bytes. The buffer is not filled: deflate touches only what it writes,
  // and the result moves to an exact buffer below.
  const uint64_t comp_size = std::min<uint64_t>(size * 12 / 10 + 16, uint64_t{UINT32_MAX} - 8);
  std::unique_ptr<BYTE[]> out(new BYTE[comp_size]);
  log_debug(5, "zlib_version: %s\n", zlib_get_version());

  z_stream stream{};
  const int level = m_Gen->get_mgr_param()->deflate_store_only != 0 ? 0 : 9;
  // In zlib's deflateInit2 terms: level 0 (store only) or 9, method 8, window bits -13 (raw stream
  // with no header, 8 KiB window), memory level 8, fixed Huffman codes.
  int err = zlib_deflateInit2(&stream, level, 8, -13, 8, Z_FIXED);
  if (err != 0) {
    log_error("zlib_deflateInit2() failed with error: %d", err);
    return false;
  }
  DEFLATE_GUARD guard(&stream);
  stream.next_in = data;
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.get();
  stream.avail_out = static_cast<uInt>(comp_size);
  // All input is given in one call, so any non-zero result ends compression with false.
  err = zlib_deflate(&stream, Z_NO_FLUSH);
  if (err != 0) {
    log_error("zlib_deflate() failed with error: %d", err);
    return false;
  }
  // Z_FINISH must finish in this single call; if the output buffer runs out, the check fails.
  err = zlib_deflate(&stream, Z_FINISH);
  TAVEX_CHECK(err == Z_STREAM_END, "err == ZLIB_STREAM_END");
  const uint64_t comp_len = stream.total_out;
  err = guard.end();
  if (err != 0) {
    log_error("zlib_deflateEnd() failed with error: %d", err);
    return false;
  }
  // Only the compressed bytes and the 8 zero bytes after them are kept.
  m_CompData.reset(new BYTE[comp_len + 8]);
  std::memcpy(m_CompData.get(), out.get(), comp_len);
  std::memset(m_CompData.get() + comp_len, 0, 8);
  m_CompSize = static_cast<DWORD>(comp_len + 8);
  m_ThreadSize = m_CompSize;
  return true;
}

// ---------------------------------------------------------------------------
// Group
// ---------------------------------------------------------------------------

TAVEX_IMBLOCK_GROUP::~TAVEX_IMBLOCK_GROUP() = default;

TAVEX_MBLOCK_GROUP::TAVEX_MBLOCK_GROUP(TAVEX_GEN* gen) : m_Gen(gen) {
  TAVEX_CHECK(m_Gen != nullptr, "m_Gen != nullptr");
  const TAVEX_MGR_PARAM* params = m_Gen->get_mgr_param();
  m_SeparateCnoc = params->xr_test_mode != 0;
  m_Compress = params->compress_groups != 0;
  m_YvMode = params->yv_mode == 1;
  // Every post-payload size starts at 1.
  std::fill(std::begin(m_PostPayloadSize), std::end(m_PostPayloadSize), 1);

  // A clone that is missing stays null; the descriptor build reports it.
  auto clone = [this](const char* name) { return clone_sblock(m_Gen, name); };
  m_action_hdr_blk = clone("ACTION_HDR");
  m_cnoc_blk = clone("CNOC_HEADER");
  m_cnt_blk = clone("CNT_HEADER");
  m_eram_hdr_blk = clone("ERAM_HEADER");
  m_sector_grp_action_blk = clone("SECTOR_GROUP_ACTION");
  m_sector_grp_half_block = clone("SECTOR_GROUP_HALF");
  m_sector_grp_dc_params = clone("DC_THREAD_PARAMS");

  auto* eblock = dynamic_cast<TAVEX_EBLOCK*>(m_Gen->get_block("SECTOR_ARRAY", false));
  TAVEX_CHECK(eblock != nullptr, "eblock != nullptr");
  TAVEX_BLOCK_CONFIG* config = eblock->block_config();
  TAVEX_CHECK(config != nullptr, "config != nullptr");
  // Row count and frames per row come from one-column SECTOR_ARRAY arguments and go to every lane.
  m_num_rows = first_arg_value(config, NPCF_ARGUMENT_BROW_SIZE);
  m_frames_per_row = first_arg_value(config, NPCF_ARGUMENT_BROW_FRAME_SIZE);
  set_ip_row_info(m_num_rows, m_frames_per_row);
}

TAVEX_MBLOCK_GROUP::~TAVEX_MBLOCK_GROUP() = default;

void TAVEX_MBLOCK_GROUP::set_ip_row_info(DWORD rows, DWORD frames_per_row) {
  for (TAVEX_DC_THREAD& lane : m_DcThreads) {
    lane.m_num_rows = rows;
    lane.m_frames_per_row = frames_per_row;
  }
}

void TAVEX_MBLOCK_GROUP::add_mblock(TAVEX_IMBLOCK* sector, DWORD lane) {
  TAVEX_CHECK(lane < XR_MAX_DC_THREADS, "thr_index < XR_MAX_DC_THREADS");
  auto* b = dynamic_cast<TAVEX_MBLOCK*>(sector);
  TAVEX_CHECK(b != nullptr, "b != nullptr");
  m_DcThreads[lane].m_MBlocksArray.push_back(b);
}

void TAVEX_MBLOCK_GROUP::add_dblock(TAVEX_IBLOCK* block, DWORD lane) {
  TAVEX_CHECK(lane < XR_MAX_DC_THREADS, "thr_index < XR_MAX_DC_THREADS");
  auto* b = dynamic_cast<TAVEX_BLOCK*>(block);
  TAVEX_CHECK(b != nullptr, "b != nullptr");
  m_DcThreads[lane].m_DBlocksArray.push_back(b);
}

// Only the sector lists are emptied; data-block lists, sizes and compressed data stay.
void TAVEX_MBLOCK_GROUP::clear_group() {
  for (TAVEX_DC_THREAD& lane : m_DcThreads) {
    while (!lane.m_MBlocksArray.empty()) {
      const size_t position = lane.m_MBlocksArray.size() - 1;
      lane.m_MBlocksArray.pop_back();
      // A host may have added more sectors than there are flags.
      if (m_SeparateCnoc && position < XR_MAX_BLOCKS_PER_THREAD) lane.m_OwnCnoc[position] = false;
      // Only lanes that had sectors get the group's interleave setting back.
      lane.m_EramInterleave = m_Interleave;
    }
  }
}

uint64_t TAVEX_MBLOCK_GROUP::group_num_blocks(DWORD lane) {
  if (lane >= XR_MAX_DC_THREADS) return 0;
  return m_DcThreads[lane].m_MBlocksArray.size();
}

TAVEX_IMBLOCK* TAVEX_MBLOCK_GROUP::block(int index, DWORD lane) {
  if (lane >= XR_MAX_DC_THREADS || index < 0) return nullptr;
  const auto& sectors = m_DcThreads[lane].m_MBlocksArray;
  if (static_cast<size_t>(index) >= sectors.size()) return nullptr;
  return sectors[static_cast<size_t>(index)];
}

void TAVEX_MBLOCK_GROUP::set_group_type(const std::string& type, const std::string& subtype) {
  m_GroupType = type;
  m_GroupSubType = subtype;
  DWORD lane_type = 0;
  // Lane type 1 for configuration RAM, 2 for embedded RAM and 0 otherwise. Every lane gets it, and
  // it is the type field of their frame headers.
  if (type == "CRAM" || type == "CRAM_HIPI") {
    m_GroupTypeCode = TAVEX_GROUP_CRAM;
    lane_type = 1;
  } else if (type == "ERAM") {
    m_GroupTypeCode = TAVEX_GROUP_ERAM;
    lane_type = 2;
  } else if (type == "FW") {
    m_GroupTypeCode = TAVEX_GROUP_FW;
  } else if (type == "REGSCAN") {
    m_GroupTypeCode = TAVEX_GROUP_REGSCAN;
  } else if (type == "BRAM" || type == "XCVR") {
    m_GroupTypeCode = TAVEX_GROUP_BRAM_XCVR;
  } else {
    m_GroupTypeCode = TAVEX_GROUP_NONE;
  }
  for (TAVEX_DC_THREAD& lane : m_DcThreads) lane.m_LaneType = lane_type;
}

void TAVEX_MBLOCK_GROUP::enable_interleaving(bool on) {
  m_Interleave = on;
  for (TAVEX_DC_THREAD& lane : m_DcThreads) lane.m_EramInterleave = on;
}

DWORD TAVEX_MBLOCK_GROUP::get_group_full_size() {
  // The descriptor plus whole pages of lanes 0 and 1; the total must fit 32 bits.
  const uint64_t group_full_size =
      uint64_t{m_DescriptorSize} +
      (uint64_t{m_ThreadPages[0]} + uint64_t{m_ThreadPages[1]}) * TAVEX_PAGE_SIZE;
  TAVEX_CHECK(group_full_size <= UINT32_MAX, "group_full_size <= 0xFFFFFFFF");
  return static_cast<DWORD>(group_full_size);
}

DWORD TAVEX_MBLOCK_GROUP::get_group_descriptor_size() { return m_DescriptorSize; }

DWORD TAVEX_MBLOCK_GROUP::get_thread_size(DWORD lane) {
  if (lane >= XR_MAX_DC_THREADS) return 0;
  return m_DcThreads[lane].m_ThreadSize;
}

void TAVEX_MBLOCK_GROUP::get_group_data(BYTE* dst, DWORD bytes) {
  if (!m_Compress) return;
  // Even steps serve lane 0 and odd steps lane 1, each reading page i / 2.
  const uint64_t steps = 2 * uint64_t{std::max(m_ThreadPages[0], m_ThreadPages[1])};
  // Pages of the two lanes alternate; a lane that has run out leaves its
  // turns out, and a short last page still takes a whole page's step.
  auto walk = [&](auto&& copy) {
    uint64_t position = 0;
    for (uint64_t i = 0; i < steps; ++i) {
      const DWORD lane = static_cast<DWORD>(i & 1);
      const uint64_t page_start = (i / 2) * TAVEX_PAGE_SIZE;
      // With page size P, lane 0 at 2.5P and lane 1 at P, pages land at 0, P, 2P and then 3P (the
      // half page); the data ends at 3.5P.
      if (!is_thread_active(lane)) continue;
      const uint64_t size = get_thread_size(lane);
      if (page_start >= size) continue;
      copy(lane, page_start, std::min<uint64_t>(TAVEX_PAGE_SIZE, size - page_start), position);
      position += TAVEX_PAGE_SIZE;
    }
  };
  uint64_t data_size = 0;
  // The first walk only measures where the last copy ends; the second copies.
  walk([&](DWORD, uint64_t, uint64_t length, uint64_t position) { data_size = position + length; });
  TAVEX_CHECK(data_size <= bytes, "data_size <= bytes");
  if (data_size == 0) return;
  TAVEX_CHECK(dst != nullptr, "dst != nullptr");
  walk([&](DWORD lane, uint64_t page_start, uint64_t length, uint64_t position) {
    const TAVEX_DC_THREAD& thread = m_DcThreads[lane];
    TAVEX_CHECK(page_start + length <= thread.m_CompSize, "page_start + length <= m_CompSize");
    std::memcpy(dst + position, thread.m_CompData.get() + page_start, length);
  });
}

void TAVEX_MBLOCK_GROUP::get_thread_data(BYTE* dst, DWORD bytes, DWORD lane) {
  if (lane >= XR_MAX_DC_THREADS) return;
  TAVEX_DC_THREAD& thread = m_DcThreads[lane];
  if (m_Compress) {
    // The compressed copy takes the first `bytes` bytes, which may not exceed the compressed size.
    TAVEX_CHECK(bytes <= thread.m_CompSize, "bytes <= m_CompSize");
    if (bytes == 0) return;
    TAVEX_CHECK(dst != nullptr, "dst != nullptr");
    std::memcpy(dst, thread.m_CompData.get(), bytes);
    return;
  }

  // Raw frames in stream order.
  const DWORD n = static_cast<DWORD>(thread.m_DBlocksArray.size());
  const DWORD count = thread.m_DcThreadFrames;
  if (n == 0 || count == 0) return;
  TAVEX_BLOCK* first = thread.m_DBlocksArray[0];
  TAVEX_CHECK(first != nullptr, "bl != nullptr");
  DWORD b = n;
  // Pairs interleave only when the blocks pair up; an odd count walks them in turn.
  if (m_YvMode && m_Interleave && first->block_type() == NPCF_BLOCK_ERAM && n % 2 == 0) b = 2;
  STEP_MAP_INPUT map;
  map.blk_count = n;
  map.steps = count;
  map.interleave = m_Interleave;
  map.group = b;
  map.fw_frames = first->get_number_of_frames();
  map.range_text = "invalid vector subscript";
  // As in write_step, each step's firmware test uses the previous step's block.
  const bool io_fw = m_Gen->get_mgr_param()->fw_type == TAVEX_XR_IO_FW;

  uint64_t offset = 0;
  DWORD current = 0;
  for (DWORD i = 0; i < count; ++i) {
    TAVEX_BLOCK* cur = thread.m_DBlocksArray[current];
    TAVEX_CHECK(cur != nullptr, "bl != nullptr");
    const LANE_STEP step = map_lane_step(map, i, io_fw && is_fw_block_type(cur->block_type()));
    current = step.block;
    TAVEX_BLOCK* bl = thread.m_DBlocksArray[step.block];
    TAVEX_CHECK(bl != nullptr, "bl != nullptr");
    const DWORD size = bl->get_frame_size(step.frame);
    if (size == 0) continue;
    TAVEX_CHECK(offset + size <= bytes, "offset + frame_size <= bytes");
    TAVEX_CHECK(dst != nullptr, "dst != nullptr");
    bl->get_frame_data(step.frame, dst + offset);
    offset += size;
  }
}

void TAVEX_MBLOCK_GROUP::get_group_descriptor_data(BYTE* dst, DWORD bytes) {
  // Copies the first `bytes` bytes of the descriptor, which may not exceed its size.
  TAVEX_CHECK(bytes <= m_DescriptorSize, "bytes <= m_DescriptorSize");
  if (bytes == 0) return;
  TAVEX_CHECK(dst != nullptr, "dst != nullptr");
  std::memcpy(dst, m_Descriptor.get(), bytes);
}

void TAVEX_MBLOCK_GROUP::dump(corvane_ofstream&, TAVEX_OUTPUT_FORMAT) {}

bool TAVEX_MBLOCK_GROUP::is_thread_active(DWORD lane) {
  if (lane >= XR_MAX_DC_THREADS) return false;
  // After compression this is the compressed size, so a lane that had frames stays active.
  return m_DcThreads[lane].m_ThreadSize != 0;
}

int TAVEX_MBLOCK_GROUP::get_comp_ratio(DWORD lane) {
  if (lane >= XR_MAX_DC_THREADS) return 0;
  return m_DcThreads[lane].m_CompRatio;
}

DWORD TAVEX_MBLOCK_GROUP::get_2d_setup_size(DWORD lane) {
  TAVEX_CHECK(lane < XR_MAX_DC_THREADS, "thr_index < XR_MAX_DC_THREADS");
  // Summed in 64 bits and checked against 32 bits.
  uint64_t size = 0;
  for (const TAVEX_XR_2D_ENGINE* e : lane_2d_engines(m_DcThreads[lane].m_DBlocksArray))
    size += e->setup_size();
  TAVEX_CHECK(size <= UINT32_MAX, "setup_size <= 0xFFFFFFFF");
  return static_cast<DWORD>(size);
}

// Per engine in stream order: its IP-type table, frame structure and BBM,
// the layout the lane records point into.
DWORD TAVEX_MBLOCK_GROUP::get_2d_setup_data(BYTE* dst, DWORD lane) {
  TAVEX_CHECK(lane < XR_MAX_DC_THREADS, "thr_index < XR_MAX_DC_THREADS");
  const std::vector<const TAVEX_XR_2D_ENGINE*> engines =
      lane_2d_engines(m_DcThreads[lane].m_DBlocksArray);
  uint64_t written = 0;
  for (const TAVEX_XR_2D_ENGINE* e : engines) {
    written += e->copy_bstruct(dst + written);
    written += e->copy_frame_struct(dst + written);
    written += e->copy_bbm(dst + written);
  }
  // The 64-bit total is cast without a range check.
  return static_cast<DWORD>(written);
}

TAVEX_SG_PARAM* TAVEX_MBLOCK_GROUP::get_sg_param() { return &m_SgParam; }

bool TAVEX_MBLOCK_GROUP::get_thread_interelave_en(DWORD lane) {
  if (lane >= XR_MAX_DC_THREADS) return false;
  return m_DcThreads[lane].m_EramInterleave;
}

bool TAVEX_MBLOCK_GROUP::check_is_fw_block(DWORD lane, DWORD index) {
  if (lane >= XR_MAX_DC_THREADS) return false;
  const auto& blocks = m_DcThreads[lane].m_DBlocksArray;
  if (index >= blocks.size()) return false;
  auto* blk = dynamic_cast<TAVEX_DBLOCK*>(blocks[index]);
  TAVEX_CHECK(blk != nullptr, "blk != nullptr");
  return is_fw_block_type(blk->block_type());
}

DWORD TAVEX_MBLOCK_GROUP::get_cnoc_address_count(TAVEX_XR_FW_TYPE fw_type) {
  TAVEX_CHECK(fw_type == TAVEX_XR_IO_FW, "fw_type == TAVEX_XR_IO_FW");
  auto* emb_block = dynamic_cast<TAVEX_EBLOCK*>(m_Gen->get_block("IO_ARRAY", false));
  TAVEX_CHECK(emb_block != nullptr, "emb_block != nullptr");
  const uint64_t x_count = emb_block->get_param_value("ARRAY_COUNT", DWORD{0});
  const uint64_t y_count = emb_block->get_param_value("ARRAY_COUNT", DWORD{1});
  const uint64_t sectors = x_count * y_count;
  TAVEX_CHECK(sectors <= UINT32_MAX, "sector_count <= 0xFFFFFFFF");
  DWORD count = 0;
  // Counts the IO_ARRAY sectors (x count times y count) whose CNOC_ADDRESSES row holds 63 in
  // neither column.
  for (DWORD b = 0; b < sectors; ++b) {
    if (emb_block->get_arg_value("CNOC_ADDRESSES", b, 0) != 63 &&
        emb_block->get_arg_value("CNOC_ADDRESSES", b, 1) != 63) {
      ++count;
    }
  }
  return count;
}

void TAVEX_MBLOCK_GROUP::reorder_cnoc_map(const bool* flags, DWORD count, DWORD* index,
                                          std::vector<TAVEX_BLOCK*>& blocks) {
  // `index` ends with unset flags before set ones. Each swap also swaps the blocks at the two
  // original indices that `index` held, and `flags` stays in place.
  for (DWORD i = 0; i < count; ++i) index[i] = i;
  for (DWORD k = 0; k < count; ++k) {
    for (DWORD m = k + 1; m < count; ++m) {
      if (flags[index[m]] < flags[index[k]]) {
        const DWORD a = index[k];
        const DWORD b = index[m];
        std::swap(index[k], index[m]);
        std::swap(blocks[a], blocks[b]);
      }
    }
  }
}

bool TAVEX_MBLOCK_GROUP::compress() {
  for (TAVEX_DC_THREAD& lane : m_DcThreads) {
    // Stops at the first failing lane; lanes before it keep their new data.
    if (!lane.build_thread_stream()) return false;
  }
  return true;
}

void TAVEX_MBLOCK_GROUP::collect_data(bool multithread) {
  // Sizes and the descriptor accumulate, so a group is collected once.
  TAVEX_CHECK(!m_collected, "Block group collect_data() called more than once");
  m_collected = true;
  const TAVEX_MGR_PARAM* params = m_Gen->get_mgr_param();
  const bool xr_test_mode = params->xr_test_mode != 0;
  // YV four-CNOC mode applies only outside test mode, with yv_mode 1 and a CRAM, ERAM or REGSCAN
  // group.
  const bool yv_4cnoc =
      !xr_test_mode && params->yv_mode == 1 &&
      (m_GroupType == "CRAM" || m_GroupType == "ERAM" || m_GroupType == "REGSCAN");
  const bool yv_eram_interleave = yv_4cnoc && m_Interleave && m_GroupType == "ERAM";
  const bool bit0 = (params->xr_2d_compression & TAVEX_CRAM_2D_COMP_CHECK_BIT) != 0;
  log_debug(5, "Block group collect_data() called with Multithread: %s\n", on_off(multithread));
  log_debug(5, "Block group collect_data() called with XR Test Mode: %s\n", on_off(xr_test_mode));
  log_debug(5, "Block group collect_data() called with YV 4CNOC: %s\n", on_off(yv_4cnoc));
  log_debug(5, "Block group collect_data() called with YV ERAM Interleave: %s\n",
            on_off(yv_eram_interleave));

  std::set<DWORD> used_columns;
  bool any_own_target = false;
  for (DWORD i = 0; i < XR_MAX_DC_THREADS; ++i) {
    TAVEX_DC_THREAD& lane = m_DcThreads[i];

    // A. Blocks from the lane's sectors.
    if (lane.m_DBlocksArray.empty()) {
      const DWORD n = static_cast<DWORD>(lane.m_MBlocksArray.size());
      // Sector position from which a block may get its own target. It is 2 by default, and 1 in YV
      // four-CNOC mode when the lane has fewer than 3 sectors and no 2D check bit.
      DWORD threshold = 2;
      if (yv_4cnoc) {
        threshold = n < 3 && !bit0 ? 1 : 2;
        if (threshold == 2 && n > XR_MAX_BLOCKS_PER_THREAD) {
          TAVEX_FATAL(
              safe_sprintf("dc_blk_count must be < max %d sector x columns per DC in block group",
                           XR_MAX_BLOCKS_PER_THREAD));
        }
      }
      TAVEX_CHECK(n <= XR_MAX_BLOCKS_PER_THREAD, "num_blks can't be greater than array boundary");
      if (yv_eram_interleave) {
        // An even count interleaves with threshold 1, and an odd count turns interleaving off for
        // this lane.
        if (n % 2 == 0) {
          threshold = 1;
          lane.m_EramInterleave = m_Interleave;
        } else {
          lane.m_EramInterleave = false;
        }
      }
      std::map<DWORD, DWORD> lane_columns;
      for (DWORD j = 0; j < n; ++j) {
        TAVEX_MBLOCK* mblk = lane.m_MBlocksArray[j];
        TAVEX_CHECK(mblk != nullptr, "mblk != nullptr");
        TAVEX_IGEN* gen = mblk->get_generator();
        TAVEX_CHECK(gen != nullptr, "gen != nullptr");
        if (xr_test_mode && mblk->m_own_cnoc_target != 0) lane.m_OwnCnoc[j] = true;
        if (yv_4cnoc) {
          // YV four-CNOC mode discards the sector's own flag and decides it below.
          lane.m_OwnCnoc[j] = false;
          const DWORD x = mblk->m_x;
          const bool repeat = lane_columns.count(x) != 0;
          // A column may hold at most two sectors, and they must be adjacent and first: columns
          // [5,5,7] pass, while [5,7,7] repeat at position 2 and stop the run.
          if (repeat) {
            if (++lane_columns[x] > 2) {
              TAVEX_FATAL(safe_sprintf(
                  "No more than %d sectors allowed per sector x column in block group", 2));
            }
            if (lane.m_MBlocksArray[j - 1]->m_x != x)
              TAVEX_FATAL("Sectors with same sector x column must be grouped together");
            if (j == 2)
              TAVEX_FATAL(
                  "Sectors with same sector x column must be grouped before others in block group");
          } else {
            // A new column must not already belong to an earlier lane.
            if (used_columns.count(x) != 0)
              TAVEX_FATAL("Can't have multiple DC (CNOC) address the same sector x column");
            lane_columns[x] = 1;
            if (n == 2 && j == 1) lane.m_TwoColumn2d = bit0;
          }
          if (j >= threshold) {
            bool candidate = true;
            // Interleaved lanes give odd positions their own target. A repeated column follows its
            // partner's flag, and any other block past the threshold gets one. With columns
            // [4,4,6,6], positions 2 and 3 both get own targets.
            if (yv_eram_interleave && lane.m_EramInterleave) {
              TAVEX_CHECK(threshold == 1, "test_cnoc_sct_thresh == 1");
              candidate = (j & 1) != 0;
            } else if (repeat && !yv_eram_interleave) {
              candidate = lane.m_OwnCnoc[j - 1];
            }
            // A two-sector lane whose sectors share one column keeps a single target.
            const bool shared_pair = n == 2 && j == 1 && repeat;
            if (candidate && !shared_pair) {
              lane.m_OwnCnoc[j] = true;
              any_own_target = true;
            }
          }
        }
        // Each sector contributes its generator's block named by the group type.
        auto* blk = dynamic_cast<TAVEX_BLOCK*>(gen->get_block(m_GroupType, false));
        if (blk == nullptr) TAVEX_FATAL("Invalid block group type name");
        lane.m_DBlocksArray.push_back(blk);
        if (xr_test_mode) log_debug(5, "%d ", lane.m_OwnCnoc[j] ? 1 : 0);
      }
      log_debug(5, "=> DC%d\n", i);
      if (yv_4cnoc) {
        // Columns are marked after the lane, so the clash check only sees earlier lanes.
        for (const auto& column : lane_columns) used_columns.insert(column.first);
      }
      if (n != 0) {
        // any_own_target carries over to later lanes. A lane copies the group flag at 1390, so a
        // lane handled before the flag turns true keeps the old value.
        if (any_own_target || lane.m_TwoColumn2d) m_SeparateCnoc = true;
        if (yv_eram_interleave) {
          DWORD index[XR_MAX_BLOCKS_PER_THREAD];
          reorder_cnoc_map(lane.m_OwnCnoc, n, index, lane.m_DBlocksArray);
        }
      }
    }

    // B. Sizes and step counts, for every lane.
    const DWORD blk_count = static_cast<DWORD>(lane.m_DBlocksArray.size());
    TAVEX_CHECK(blk_count <= XR_MAX_BLOCKS_PER_THREAD,
                "num_blks can't be greater than array boundary");
    lane.m_SeparateCnoc = m_SeparateCnoc;
    if (m_YvMode && params->pr_mode != TAVEX_XR_PR_NONE) lane.merge_pr_ranges();
    // Starts from the lane's current size, so data blocks added through add_dblock count as well.
    uint64_t thread_size = lane.m_ThreadSize;
    DWORD max_frames = 0;
    bool last_is_fw = false;
    for (DWORD j = 0; j < blk_count; ++j) {
      TAVEX_BLOCK* bl = lane.m_DBlocksArray[j];
      TAVEX_CHECK(bl != nullptr, "bl != nullptr");
      // Every block of a lane must be a data block, not only the last.
      last_is_fw = check_is_fw_block(i, j);
      thread_size += bl->get_block_size();
      max_frames = std::max(max_frames, bl->get_number_of_frames());
      // Room for each range's command record and the dummy frame before it.
      if (params->pr_mode == TAVEX_XR_PR_SPARSE && m_GroupType == "CRAM" &&
          bl->get_number_of_frames() > 0) {
        const uint64_t dr1 = bl->get_param_value("DRAS", DWORD{1});
        TAVEX_CHECK(dr1 > 0, "dr1 > 0");
        // A block without ranges is given one when the lane is equalised.
        const uint64_t ranges = std::max<size_t>(lane.m_PrRangeMap[j].size(), 1);
        // Per range ((dr1 + 63) / 64 + 6) * 8 bytes: dr1 100 gives 64 bytes, so 3 ranges add 192.
        thread_size += ((dr1 + 63) / 64 + 6) * 8 * ranges;
      }
      if (params->advanced_s4 == 0 && m_GroupType == "CRAM" && bit0) {
        TAVEX_MBLOCK* mblk = tavex_block_sector(bl);
        TAVEX_CHECK(mblk != nullptr, "mblk != nullptr");
        // A sector at these coordinates must be alone in its lane, and it sets the group's skip-2D
        // flag.
        if (mblk->m_x == 5 && mblk->m_y == 2) {
          TAVEX_CHECK(m_DcThreads[i].m_DBlocksArray.size() == 1,
                      "m_DcThreads[i].m_DBlocksArray.size() == 1");
          m_Skip2dFlag = true;
        }
      }
    }
    TAVEX_CHECK(thread_size <= UINT32_MAX, "thread_size <= 0xFFFFFFFF");
    lane.m_ThreadSize = static_cast<DWORD>(thread_size);

    lane.m_Gen = m_Gen;
    // Each lane gets its own frame-header clone, which build_thread_stream requires.
    lane.m_CompFrmHdrBlk = clone_sblock(m_Gen, "COMP_FRAME_HDR");
    lane.m_YvMode = params->yv_mode == 1;
    if (lane.m_YvMode) lane.m_YvRowPr = true;
    // Runs before the step count, because sparse configuration RAM takes its steps from
    // m_PrEqualFrames.
    if (params->pr_mode != TAVEX_XR_PR_NONE && (m_GroupType == "CRAM" || m_GroupType == "ERAM"))
      lane.prepare_pr_frames(m_GroupType == "CRAM");
    // Sparse lanes: configuration RAM takes its equalised steps, every other
    // kind one step more than its largest block.
    if (params->pr_mode == TAVEX_XR_PR_SPARSE)
      max_frames = m_GroupType == "CRAM" ? lane.m_PrEqualFrames : max_frames + 1;

    uint64_t frames = 0;
    // IO firmware lanes whose last block is firmware take the largest frame count, plus the CNOC
    // address count on lane 0.
    if (last_is_fw && params->fw_type == TAVEX_XR_IO_FW) {
      frames = max_frames;
      if (i == 0) frames += get_cnoc_address_count(TAVEX_XR_IO_FW);
    } else {
      // Every block is padded to the largest frame count: 3 blocks with at most 40 frames give 120
      // steps, 40 per block in map_lane_step.
      frames = uint64_t{max_frames} * blk_count;
    }
    TAVEX_CHECK(frames <= UINT32_MAX, "dc_thread_frames <= 0xFFFFFFFF");
    lane.m_DcThreadFrames = static_cast<DWORD>(frames);
  }

  // Compression runs only when enabled; the descriptor is built last in either case.
  if (m_Compress && !compress()) TAVEX_FATAL("Block group compress() failed");
  create_descriptor();
}
