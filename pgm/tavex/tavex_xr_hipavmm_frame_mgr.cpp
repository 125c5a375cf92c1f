/*
 * Turns a block's HIP AVMM register data into core frames appended to the block. init collects the
 * header blocks, their size and the default frame size, and must run before process or
 * partial_process. Row 0 of SOF_OFFSETS gives the register kind. Kinds 5 to 9 send address ranges
 * packed into range frames, taken from the programming sequence, the fixed address maps or the
 * SOF_OFFSETS windows, with optional flush and interrupt-wait control frames. Every other kind
 * sends channel frames cut from the raw data, whole 2048-byte blocks or a register-pair image, by
 * frame mode, and a closing frame follows unless the frame mode is 2.
 */
#include "tavex_xr_hipavmm_frame_mgr.h"

#include <algorithm>

#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_sblock.h"

namespace {

using RANGE = TAVEX_XR_HIPAVMM_FRAME_MGR::RANGE;
using RANGES = TAVEX_XR_HIPAVMM_FRAME_MGR::RANGES;

// The block argument table whose rows give register windows; row 0 also gives the register bounds
// and kind that partial_process reads.
const char* const kSofOffsets = "SOF_OFFSETS";
// "SOF_OFFSETS" columns: the row's register bounds, its register offset in
// words, and (row 0 only) the register kind.
constexpr DWORD kColFirst = 0;
constexpr DWORD kColLast = 1;
constexpr DWORD kColOffset = 2;
constexpr DWORD kColKind = 3;

// Register kinds that send range frames, by where their settings come from.
constexpr DWORD kKindWhr = 5;
constexpr DWORD kKindGdr = 6;
constexpr DWORD kKindRnr = 7;
constexpr DWORD kKindRnrB = 8;
constexpr DWORD kKindGdrB = 9;

// Channel frames.
constexpr DWORD kModeBlocks = 1;  // whole 2048-byte channel blocks
constexpr DWORD kModeUser = 2;    // the user data as it is; no closing frame
// Clearing these low bits rounds a byte count down to whole 2048-byte blocks, e.g. 5000 becomes
// 4096.
constexpr uint64_t kChannelBlockMask = 0x7FF;
// Channel-block fields between the inner header and the data in a mode-1 frame; the words at
// offsets 0, 4, 8, 32, 36 and 40 of it are filled.
constexpr DWORD kChannelBlockBytes = 48;
// Room in a mode-2 frame for the mark word written before the data.
constexpr DWORD kModeUserMarkBytes = 4;
constexpr DWORD kModeUserLead = 0x2020;
constexpr DWORD kModeUserMark = 0x3300;
constexpr DWORD kMaxChannels = 34;  // PELLAM3_MAX_CH_COUNT
// Bytes before the first register pair of the register-pair image; its first word holds the
// register count.
constexpr DWORD kImageHeaderBytes = 16;
// Outer CNT header of a channel frame; inner CNT headers of the frames.
constexpr DWORD kOuterWriteOp = 3;
constexpr DWORD kInnerWriteOp = 6;
constexpr DWORD kInnerWriteOpMore = 4;
// The areg values passed to the inner header writer: 4 for channel blocks and range frames, 1 for
// mode-2 and flush frames, 5 for register pairs.
constexpr DWORD kAregBlocks = 4;
constexpr DWORD kAregControl = 1;
constexpr DWORD kAregPairs = 5;

// Range frames: lead word, inner headers, then u32 1 and the byte count of
// what follows; every piece is u32 address, u32 byte count, the bytes.
constexpr DWORD kRangeFixedBytes = 12;
constexpr DWORD kPieceHeaderBytes = 8;
// A range frame's length field, in words, must stay below this; it sits above the frame-number
// byte of the lead word.
constexpr uint64_t kMaxDataWords = 0x10000;
// Size of the closing frame appended after a run unless the frame mode is 2.
constexpr DWORD kClosingBytes = 16;
// An interrupt-wait control frame holds only the control code in its first word.
constexpr DWORD kInterruptWaitBytes = 12;

// The fixed address map of the kinds 6 and 9.
const RANGES kMapA = {{0x200000, 0x20FFFC}};
const RANGES kExclusionsA = {{0x2000E4, 0x2000E8}, {0x2000F0, 0x200114}};
const RANGES kMapQ = {{0x2C72000, 0x2C85028},
                      {0x2D72000, 0x2D85028},
                      {0x2E72000, 0x2E85028},
                      {0x2F72000, 0x2F85028}};
const RANGES kMapC = {{0x2CF0004, 0x2CF0008},
                      {0x2DF0004, 0x2DF0008},
                      {0x2EF0004, 0x2EF0008},
                      {0x2FF0004, 0x2FF0008}};
const RANGES kMapD = {{0x2AC0004, 0x2AC0008}};
// kMapX minus kMapD, exclusions_x, kMapQ and kMapC is the map fixed_ranges sends after its flush.
const RANGES kMapX = {{0x2000000, 0x3100000}};
// The exclusions inside kMapX; only the fifth depends on the kind, with kind 9 using its own
// bounds.
RANGES exclusions_x(DWORD kind) {
  return {{0x2C70054, 0x2C7008C},
          {0x2D70054, 0x2D7008C},
          {0x2E70054, 0x2E7008C},
          {0x2F70054, 0x2F7008C},
          kind == kKindGdrB ? RANGE{0x306196C, 0x30619AC} : RANGE{0x3061964, 0x306199C},
          {0x30F0400, 0x30F0404}};
}

// Adapts the integer default of cfg_is_on to a bool; a nonzero setting is on.
bool cfg_on(const char* key, bool def) { return cfg_is_on(key, def ? 1 : 0) != 0; }

// A message section past the data, or one of negative start or length,
// names the same failed condition.
[[noreturn]] void section_outside() {
  TAVEX_FATAL("(seg_size + start_offset) <= user_data_size");
}

}  // namespace

// What one run works with.
struct TAVEX_XR_HIPAVMM_FRAME_MGR::RUN {
  TAVEX_DBLOCK* block = nullptr;
  const TAVEX_USER_DATA* data = nullptr;
  uint64_t bytes = 0;  // U, the register data's size in bytes
  // Register count from row 0's bounds, last minus first plus one; only the register-pair image
  // uses it.
  DWORD config_regs_cnt = 0;
  // From SOF_OFFSETS row 0, column 3; kinds 5 to 9 select range frames.
  DWORD kind = 0;
  DWORD frame_size = 0;  // S of the run
  bool headers = false;  // outer headers on the channel frames
  DWORD counter = 0;     // range frames built so far
};

TAVEX_XR_HIPAVMM_FRAME_MGR::TAVEX_XR_HIPAVMM_FRAME_MGR() = default;

TAVEX_XR_HIPAVMM_FRAME_MGR::~TAVEX_XR_HIPAVMM_FRAME_MGR() = default;

void TAVEX_XR_HIPAVMM_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_XR_HIPAVMM_FRAME_MGR::get_block() { return m_block; }

// Reports 0 whatever the block holds.
DWORD TAVEX_XR_HIPAVMM_FRAME_MGR::get_number_of_potential_frames() { return 0; }

void TAVEX_XR_HIPAVMM_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_XR_HIPAVMM_FRAME_MGR::overwrite_frame_count(DWORD count) {
  m_frame_count_override = count;
}

void TAVEX_XR_HIPAVMM_FRAME_MGR::dump_expected_data(const std::string& path) {}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

bool TAVEX_XR_HIPAVMM_FRAME_MGR::init() {
  // set_block must come first; init also needs the block's config, generator and frame info.
  TAVEX_CHECK(m_block != nullptr, "block != nullptr");
  TAVEX_CHECK(m_block->block_config() != nullptr, "config != nullptr");
  TAVEX_CHECK(m_block->gen() != nullptr, "gen != nullptr");
  // The header blocks belong to the generator of the array that holds the
  // block's element.
  tavex_require_sector(m_block);
  TAVEX_GEN* gen = tavex_header_generator(m_block, TAVEX_HEADER_SOURCE::ARRAY_GENERATOR);
  TAVEX_CHECK(gen != nullptr, "gen != nullptr");
  // Finds the CNT and CNOC header blocks of that generator; both must exist before their sizes are
  // read.
  m_headers.find(gen);
  TAVEX_CHECK(m_headers.cnt != nullptr && m_headers.cnoc != nullptr,
              "m_cnt_blk != nullptr && m_cnoc_blk != nullptr");
  m_headers.read_sizes();
  // m_hdr_size is the byte size of what m_headers.write puts into a frame; every frame layout here
  // reserves it.
  m_hdr_size = m_headers.size();
  const FRAME_INFO* info = m_block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != nullptr");
  // The default frame size S in bytes is the frame info's core words times 4, e.g. 1024 words give
  // 4096 bytes; it must fit a DWORD.
  const uint64_t frame_size = uint64_t{info->core_words} * 4;
  TAVEX_CHECK(frame_size <= 0xFFFFFFFFu, "m_frame_size <= 0xFFFFFFFF");
  m_frame_size = static_cast<DWORD>(frame_size);
  return true;
}

DWORD TAVEX_XR_HIPAVMM_FRAME_MGR::frame_size_setting(int value, const char* key) const {
  // Settings are ints: a negative one is no size (it would pass every check
  // as a huge one).
  if (value < 0) TAVEX_FATAL(std::string(key) + " >= 0");
  // A setting of 0 keeps the default m_frame_size from init; any positive value replaces it.
  return value == 0 ? m_frame_size : static_cast<DWORD>(value);
}

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

namespace {

// User data must be whole 32-bit registers.
void check_user_data_size(const TAVEX_USER_DATA& user) {
  // Empty data passes; otherwise e.g. 40 bits fail while 64 bits pass as two registers.
  if (!user.empty() && user.bits() % 32 != 0) TAVEX_FATAL("Mismatch in user data size");
}

}  // namespace

bool TAVEX_XR_HIPAVMM_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_HIP_AVMM);
  check_user_data_size(user);
  // Frames are cleared before the empty check, so empty data leaves the block with no frames and
  // no closing frame.
  block->clear_frames();
  if (user.empty()) return true;
  // The whole block goes through partial_process with first and last 0.
  return partial_process(block, config, 0, 0);
}

bool TAVEX_XR_HIPAVMM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                                 DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != nullptr");
  const TAVEX_USER_DATA user(block, TAVEX_BLOCK_DATA_HIP_AVMM);
  // Empty data appends nothing, not even the closing frame.
  if (user.empty()) return true;
  // Hosts reach this directly too (a partial block run).
  check_user_data_size(user);
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != nullptr");

  RUN run;
  run.block = block;
  run.data = &user;
  run.bytes = user.bytes();
  // Outer headers are only written on channel frames, and only when the manager parameter
  // no_frame_headers is 0.
  run.headers = gen->get_mgr_param()->no_frame_headers == 0;
  // Row 0 bounds the registers of the register-pair image; the count must
  // be a count of the data's words (a bound below the other is none).
  const int64_t regs = int64_t{block->get_arg_value(kSofOffsets, 0, kColLast)} -
                       int64_t{block->get_arg_value(kSofOffsets, 0, kColFirst)} + 1;
  // The data's 32-bit word count, rounded up: 96 bits give 3 words, so regs may be at most 3.
  const uint64_t user_data_wrds = (user.bits() + 31) / 32;
  TAVEX_CHECK(regs >= 0 && static_cast<uint64_t>(regs) <= user_data_wrds,
              "config_regs_cnt <= user_data_wrds");
  run.config_regs_cnt = static_cast<DWORD>(regs);
  run.kind = block->get_arg_value(kSofOffsets, 0, kColKind);
  // When present, range kinds read their address sections from this programming sequence; see
  // build_range_frames.
  m_prog_seq = block->get_programming_seq_vdata();

  DWORD n = 0;
  // Each range kind reads its own frame-size setting and sets the single-segment and
  // interrupt-wait switches that pack_ranges uses; GDR kinds also honour a GDR-only single-segment
  // switch.
  switch (run.kind) {
    case kKindWhr:
      m_single_segment = cfg_on("tavex_avmm_single_segment", false);
      run.frame_size = frame_size_setting(cfg_get_int_value("tavex_whr_avmm2_frame_size", 0),
                                          "tavex_whr_avmm2_frame_size");
      break;
    case kKindRnr:
    case kKindRnrB:
      m_single_segment = cfg_on("tavex_avmm_single_segment", false);
      m_interrupt_wait = cfg_on("tavex_enable_rnr_avmm2_interrupt_wait", true);
      run.frame_size = frame_size_setting(cfg_get_int_value("tavex_rnr_avmm2_frame_size", 0),
                                          "tavex_rnr_avmm2_frame_size");
      break;
    case kKindGdr:
    case kKindGdrB:
      m_single_segment = cfg_on("tavex_avmm_single_segment", false) ||
                         cfg_on("tavex_gdr_avmm_single_segment", false);
      m_interrupt_wait = cfg_on("tavex_enable_gdr_avmm2_interrupt_wait", true);
      run.frame_size = frame_size_setting(cfg_get_int_value("tavex_gdr_avmm2_frame_size", 0),
                                          "tavex_gdr_avmm2_frame_size");
      break;
    // Any other kind builds channel frames at once with the default frame size.
    default:
      run.frame_size = m_frame_size;
      n = build_channel_frames(run);
      break;
  }
  // Range kinds build after the switch; n is the counter pack_ranges advanced, which leaves out
  // control frames.
  if (run.kind >= kKindWhr && run.kind <= kKindGdrB) {
    build_range_frames(run);
    n = run.counter;
  }
  gen_debug_print(2, "Total number of avmm2 frames generated : %d", n);

  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != nullptr");
  // The closing frame carries the next frame number in its low byte: after 3 frames it holds 4,
  // and after 255 frames it holds 0.
  if (info->frame_mode != kModeUser) {
    TAVEX_CORE_FRAME closing(kClosingBytes);
    closing.put_u32(0, (n + 1) & 0xFF);
    closing.append_to(block);
  }
  // The register-pair image lives for one run only; clearing and shrinking it frees its memory.
  m_channel_image.clear();
  m_channel_image.shrink_to_fit();
  return true;
}

// ---------------------------------------------------------------------------
// Channel frames
// ---------------------------------------------------------------------------

DWORD TAVEX_XR_HIPAVMM_FRAME_MGR::build_channel_frames(RUN& run) {
  TAVEX_DBLOCK* block = run.block;
  const TAVEX_USER_DATA& user = *run.data;
  // A block without frame info is treated as mode 0, which builds the register-pair image.
  const DWORD mode = block->frame_info() != nullptr ? block->frame_info()->frame_mode : 0;
  const DWORD S = run.frame_size;
  TAVEX_CHECK(S > 0, "m_frame_size > 0");

  // The channel image and its length.
  const BYTE* image = user.data();
  // Mode 2 sends the raw register data at its full byte length.
  uint64_t len = run.bytes;
  if (mode == kModeBlocks) {
    // E.g. 5000 bytes send 4096 and leave 904 unsent.
    len = run.bytes & ~kChannelBlockMask;
    if (len != run.bytes) {
      gen_debug_print(2,
                      "Frame mode 1 sends whole 2048-byte channel blocks: the last %d bytes of "
                      "the register data are not sent",
                      static_cast<DWORD>(run.bytes - len));
    }
  } else if (mode != kModeUser) {
    // Register pairs: address, value; the addresses must stay 32-bit.
    const uint64_t base = uint64_t{block->get_arg_value(kSofOffsets, 0, kColOffset)} * 4;
    // The addresses step by 4 from the base, so the highest is base + 4 * (count - 1); a count of
    // 0 has no address to check.
    const uint64_t count = run.config_regs_cnt;
    TAVEX_CHECK(count == 0 || base + 4 * (count - 1) <= 0xFFFFFFFFu,
                "register addresses <= 0xFFFFFFFF");
    // The image is 16 header bytes plus 8 bytes (address, value) per data word, twice the data
    // size; pairs are written for the first config_regs_cnt words and the rest stays zero.
    len = 2 * run.bytes + kImageHeaderBytes;
    m_channel_image.assign(len, 0);
    write_u32_le(run.config_regs_cnt, m_channel_image.data());
    for (uint64_t i = 0; i < count; ++i) {
      BYTE* pair = m_channel_image.data() + kImageHeaderBytes + 8 * i;
      write_u32_le(static_cast<DWORD>(base + 4 * i), pair);
      // Each pair is the register address base + 4 * i, then the i-th data word, both
      // little-endian.
      write_u32_le(user.word(4 * i), pair + 4);
    }
    image = m_channel_image.data();
  }
  m_channel_len = static_cast<DWORD>(len);

  // The sector's x and y only go into outer headers, so without headers they stay 0.
  DWORD x = 0;
  DWORD y = 0;
  if (run.headers) {
    const TAVEX_MBLOCK* mblock = tavex_require_sector(block);
    x = mblock->m_x;
    y = mblock->m_y;
  }
  // p is the outer header's size, 0 when outer headers are off; a frame is outer header, lead
  // word, inner header, extra fields, then data.
  const uint64_t p = run.headers ? m_hdr_size : 0;
  const uint64_t extra =
      mode == kModeBlocks ? kChannelBlockBytes : (mode == kModeUser ? kModeUserMarkBytes : 0);
  // The length over S, rounded up: 10000 bytes with S 4096 give 3 frames of 4096, 4096 and 1808
  // data bytes; a length that is a multiple of S ends on a full frame.
  const uint64_t frames = (len + S - 1) / S;
  for (uint64_t i = 0; i < frames; ++i) {
    // Each mode-1 frame fills its own channel, so there may be at most 34.
    if (mode == kModeBlocks) TAVEX_CHECK(i < kMaxChannels, "frame_no < PELLAM3_MAX_CH_COUNT");
    const bool last_short = (i + 1) * S > len;
    const uint64_t c = last_short ? len % S : S;
    const uint64_t offset = i * S;
    TAVEX_CORE_FRAME frame(p + 4 + m_hdr_size + extra + c);
    const DWORD L = frame.size();
    if (run.headers) {
      // The outer header gets the frame's total length and S in words, rounded up.
      m_headers.write(frame.core(), L, x, y, kOuterWriteOp, (S + 3) / 4, 0, 0);
    }
    // The frame number is masked to its byte so that past 255 frames it
    // wraps instead of spilling into the length bits above it.
    const DWORD lead =
        mode == kModeUser
            ? kModeUserLead
            : static_cast<DWORD>(((i + 1) & 0xFF) | (((m_hdr_size + c) << 6) & 0xFFFFFF00u));
    // Above the frame-number byte the lead holds (m_hdr_size + c) / 4, e.g. m_hdr_size 12 and c
    // 4096 give (4108 << 6) & 0xFFFFFF00, which is 1027 << 8; mode 2 uses the fixed lead instead.
    frame.put_u32(p, lead);
    BYTE* inner = frame.core() + p + 4;
    if (mode == kModeBlocks) {
      // The inner header's count field is the frame's data byte count c.
      m_headers.write(inner, 0, 0, 0, kInnerWriteOp, static_cast<DWORD>(c), kAregBlocks, 0);
      // The channel block: which channel of which group the frame fills.
      const uint64_t at = p + 4 + m_hdr_size;
      // Frames 0 to 23 set bits of group 0, 24 to 27 of group 1 and 28 to 33 of group 2; frame 25
      // writes (1 << 1) | (1 << 24), 0x01000002.
      const DWORD bit = static_cast<DWORD>(i < 24 ? i : (i < 28 ? i - 24 : i - 28));
      const DWORD group = i < 24 ? 0 : (i < 28 ? 1 : 2);
      frame.put_u32(at + 0, 1);
      frame.put_u32(at + 4, L);
      frame.put_u32(at + 8, 1);
      frame.put_u32(at + 32, 1);
      frame.put_u32(at + 36, (1u << bit) | (group << 24));
      frame.put_u32(at + 40, S);
    } else if (mode == kModeUser) {
      // Mode 2's inner header carries the frame's data offset, and the mark word fills its 4 extra
      // bytes.
      m_headers.write(inner, 0, 0, 0, kInnerWriteOp, 0, kAregControl,
                      static_cast<DWORD>(offset));
      frame.put_u32(p + 4 + m_hdr_size, kModeUserMark);
    } else {
      // Pair frames use write op 4, except 6 when the frame carries fewer than S bytes, with the
      // byte count and the image offset.
      m_headers.write(inner, 0, 0, 0, last_short ? kInnerWriteOp : kInnerWriteOpMore,
                      static_cast<DWORD>(c), kAregPairs, static_cast<DWORD>(offset));
    }
    // Each frame's data starts at i * S of the image.
    frame.put_bytes(p + 4 + m_hdr_size + extra, image + offset, c);
    frame.append_to(block);
  }
  return static_cast<DWORD>(frames);
}

// ---------------------------------------------------------------------------
// Range and control frames
// ---------------------------------------------------------------------------

void TAVEX_XR_HIPAVMM_FRAME_MGR::pack_ranges(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& data,
                                             RANGES& ranges, DWORD frame_size, DWORD& counter) {
  // Below this a frame has no room for a byte of data, and the pieces would
  // never end or run past the frame.
  TAVEX_CHECK(uint64_t{frame_size} > uint64_t{m_hdr_size} + kRangeFixedBytes + kPieceHeaderBytes,
              "frame_size > m_hdr_size + 20");
  // Each range enters the packer with its own start offset as its target address.
  std::vector<TAVEX_REGISTER_RANGE> register_ranges;
  for (const RANGE& r : ranges) register_ranges.push_back({r.start, r.end, r.start});
  // The packer gets the fixed bytes per frame, m_hdr_size + 12, the frame size and the
  // single-segment switch, and returns frames of pieces with their byte totals.
  for (const TAVEX_PIECE_FRAME& f : tavex_pack_register_ranges(
           std::move(register_ranges), uint64_t{m_hdr_size} + kRangeFixedBytes, frame_size,
           m_single_segment != 0)) {
    const uint64_t used = f.bytes;
    const uint64_t data_len_words = (used - 4) / 4;
    TAVEX_CHECK(data_len_words < kMaxDataWords, "data_len_words < 0x10000");
    TAVEX_CORE_FRAME frame(used);
    // The low byte is the frame number and the bits above count the words after the lead: used
    // 4108 gives 1026 << 8, kept below 0x10000 by the check.
    frame.put_u32(0, ((counter + 1) & 0xFF) | static_cast<DWORD>(data_len_words << 8));
    m_headers.write(frame.core() + 4, 0, 0, 0, kInnerWriteOp, 0, kAregBlocks, 0);
    uint64_t at = 4 + m_hdr_size;
    frame.put_u32(at, 1);
    // This count covers everything past the inner header: these two words' 8 bytes plus all
    // pieces.
    frame.put_u32(at + 4, static_cast<DWORD>(used - m_hdr_size - 4));
    at += 8;
    // Pieces lie back to back, each with its target address, its byte count and the bytes copied
    // from its start offset in the register data.
    for (const TAVEX_REGISTER_RANGE& piece : f.pieces) {
      const uint64_t count = piece.end - piece.start;
      frame.put_u32(at, piece.target);
      frame.put_u32(at + 4, static_cast<DWORD>(count));
      data.copy_bytes(piece.start, frame.core() + at + kPieceHeaderBytes, count);
      at += kPieceHeaderBytes + count;
    }
    frame.append_to(block);
    ++counter;
    // With interrupt wait on, every range frame is followed by its own interrupt-wait frame, which
    // the counter does not count.
    if (m_interrupt_wait != 0) add_control_frame(block, CONTROL_INTERRUPT_WAIT, 0);
  }
  // Emptying the list lets message_ranges keep gathering into the same vector after a flush.
  ranges.clear();
}

void TAVEX_XR_HIPAVMM_FRAME_MGR::add_control_frame(TAVEX_DBLOCK* block, DWORD code,
                                                   DWORD argument) {
  // A flush frame holds the code, the inner header, the argument and the word 1.
  if (code == CONTROL_FLUSH) {
    TAVEX_CORE_FRAME frame(uint64_t{m_hdr_size} + 12);
    frame.put_u32(0, CONTROL_FLUSH);
    m_headers.write(frame.core() + 4, 0, 0, 0, kInnerWriteOp, 0, kAregControl, 0);
    frame.put_u32(4 + m_hdr_size, argument);
    frame.put_u32(8 + m_hdr_size, 1);
    frame.mark_control();
    frame.append_to(block);
  } else if (code == CONTROL_INTERRUPT_WAIT) {
    TAVEX_CORE_FRAME frame(kInterruptWaitBytes);
    frame.put_u32(0, CONTROL_INTERRUPT_WAIT);
    frame.mark_control();
    frame.append_to(block);
  } else {
    // Any other code stops the run.
    TAVEX_FATAL(safe_sprintf("Unknown control frame code 0x%X", code));
  }
}

// ---------------------------------------------------------------------------
// Where the ranges come from
// ---------------------------------------------------------------------------

void TAVEX_XR_HIPAVMM_FRAME_MGR::build_range_frames(RUN& run) {
  // Checked up front: a message may pack nothing before its first flush.
  TAVEX_CHECK(
      uint64_t{run.frame_size} > uint64_t{m_hdr_size} + kRangeFixedBytes + kPieceHeaderBytes,
      "frame_size > m_hdr_size + 20");
  const bool gdr = run.kind == kKindGdr || run.kind == kKindGdrB;
  // The programming sequence wins when present, except that GDR kinds use it only while
  // tavex_gdr_avmm2_frm_prog_seq is on; otherwise GDR kinds use the fixed maps and kinds 5, 7 and
  // 8 the SOF_OFFSETS windows.
  if (m_prog_seq != nullptr && (!gdr || cfg_on("tavex_gdr_avmm2_frm_prog_seq", true))) {
    message_ranges(run);
  } else if (gdr) {
    fixed_ranges(run);
  } else {
    window_ranges(run);
  }
}

DWORD TAVEX_XR_HIPAVMM_FRAME_MGR::window_count(TAVEX_DBLOCK* block) const {
  const DWORD seg_arg_width = block->get_arg_width(kSofOffsets);
  TAVEX_CHECK(seg_arg_width > 0, "seg_arg_width > 0");
  // Rows are the table's size over its row width; a zero width stops the run before the division.
  return block->get_arg_size(kSofOffsets) / seg_arg_width;
}

TAVEX_XR_HIPAVMM_FRAME_MGR::RANGE TAVEX_XR_HIPAVMM_FRAME_MGR::window(TAVEX_DBLOCK* block,
                                                                    DWORD row) const {
  const DWORD first = block->get_arg_value(kSofOffsets, row, kColFirst);
  const DWORD last = block->get_arg_value(kSofOffsets, row, kColLast);
  if (last < first) {
    TAVEX_FATAL(safe_sprintf("SOF_OFFSETS row %d: column 1 (%d) is below column 0 (%d)", row, last,
                             first));
  }
  // Column 2 is the window start in words: offset 2 with first 0 and last 3 gives the byte range
  // [8, 20).
  const uint64_t start = uint64_t{block->get_arg_value(kSofOffsets, row, kColOffset)} * 4;
  const uint64_t end = start + (uint64_t{last} - first) * 4;
  // The end is computed in 64 bits, so a window past 32-bit addresses stops the run instead of
  // wrapping.
  if (end > 0xFFFFFFFFu) {
    TAVEX_FATAL(safe_sprintf("SOF_OFFSETS row %d: window [0x%X, 0x%X) passes 32-bit addresses",
                             row, start, end));
  }
  return RANGE{static_cast<DWORD>(start), static_cast<DWORD>(end)};
}

void TAVEX_XR_HIPAVMM_FRAME_MGR::message_ranges(RUN& run) {
  // The kind selects the block name to read from the programming sequence; a kind without one
  // stops the run.
  const auto code = tavex_hip_tile_codes.find(run.kind);
  TAVEX_CHECK(code != tavex_hip_tile_codes.end(), "tavex_hip_tile_codes.count(kind) == 1");
  const bool flush_markers = run.kind == kKindGdr || run.kind == kKindGdrB;
  RANGES ranges;
  for (const PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK& b : m_prog_seq->block()) {
    if (b.block_name() != code->second) continue;
    // Every matching block must hold exactly one section, of type AVMM.
    if (b.block_sections_size() != 1 || b.block_sections(0).section_type() != "AVMM")
      TAVEX_FATAL("Fail to locate the expected programming sequence for AVMM");
    const PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS& section = b.block_sections(0);
    gen_debug_print(2, "Block Section Type : %s", section.section_type().c_str());
    for (const PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_ADDRESS_SECTION& s :
         section.block_address_section()) {
      // For GDR kinds, start and length both -1 mark a flush: the ranges gathered so far are
      // packed, then a flush frame follows, so no frame mixes ranges from both sides.
      if (flush_markers && s.start_address() == -1 && s.data_length() == -1) {
        pack_ranges(run.block, *run.data, ranges, run.frame_size, run.counter);
        add_control_frame(run.block, CONTROL_FLUSH, FLUSH_ARGUMENT);
        continue;
      }
      // The host's values are int32s: a negative one addresses nothing.
      const int64_t start_offset = int64_t{s.start_address()} * 4;
      const int64_t seg_size = int64_t{s.data_length()} * 4;
      if (start_offset < 0 || seg_size < 0 ||
          static_cast<uint64_t>(seg_size + start_offset) > run.bytes) {
        section_outside();
      }
      ranges.push_back(
          RANGE{static_cast<DWORD>(start_offset), static_cast<DWORD>(start_offset + seg_size)});
    }
  }
  // Ranges after the last flush marker, or all of them without markers, are packed here.
  pack_ranges(run.block, *run.data, ranges, run.frame_size, run.counter);
}

void TAVEX_XR_HIPAVMM_FRAME_MGR::window_ranges(RUN& run) {
  const DWORD rows = window_count(run.block);
  RANGES ranges;
  for (DWORD r = 0; r < rows; ++r) {
    const RANGE w = window(run.block, r);
    // Every window must end within the register data.
    if (w.end > run.bytes) section_outside();
    ranges.push_back(w);
  }
  pack_ranges(run.block, *run.data, ranges, run.frame_size, run.counter);
}

TAVEX_XR_HIPAVMM_FRAME_MGR::RANGES TAVEX_XR_HIPAVMM_FRAME_MGR::subtract(
    const RANGES& ranges, const RANGES& exclusions) {
  // Each exclusion splits every current range that wholly contains it into the part before and the
  // part after; zero-length parts stay.
  RANGES current = ranges;
  size_t splits = 0;
  for (const RANGE& x : exclusions) {
    RANGES next;
    for (const RANGE& r : current) {
      if (r.start <= x.start && x.end <= r.end) {
        next.push_back(RANGE{r.start, x.start});
        next.push_back(RANGE{x.end, r.end});
        ++splits;
      } else {
        next.push_back(r);
      }
    }
    current = std::move(next);
  }
  // The run stops when the total splits differ from the exclusion count, e.g. when an exclusion
  // lies across a range boundary and so splits nothing.
  if (splits != exclusions.size()) {
    TAVEX_FATAL(
        "The number of address range that need to be excluded does not match the actual number "
        "of address range that has been excluded.");
  }
  // Sorting by start puts the parts in address order; being stable, equal starts keep their order.
  std::stable_sort(current.begin(), current.end(),
                   [](const RANGE& a, const RANGE& b) { return a.start < b.start; });
  return current;
}

void TAVEX_XR_HIPAVMM_FRAME_MGR::fixed_ranges(RUN& run) {
  // kMapA minus its first exclusion gives [0x200000, 0x2000E4) and [0x2000E8, 0x20FFFC); the
  // second exclusion then splits the latter.
  const RANGES a = subtract(kMapA, kExclusionsA);
  // The inner subtractions run first: kMapD, then the kind's exclusions, then kMapQ and kMapC come
  // out of kMapX.
  const RANGES x =
      subtract(subtract(subtract(subtract(kMapX, kMapD), exclusions_x(run.kind)), kMapQ), kMapC);
  // Each map is clipped and packed on its own, so no frame mixes maps; A, Q, C and D go before the
  // flush and the rest of X after it.
  clip_and_pack(run, a);
  clip_and_pack(run, kMapQ);
  clip_and_pack(run, kMapC);
  clip_and_pack(run, kMapD);
  add_control_frame(run.block, CONTROL_FLUSH, FLUSH_ARGUMENT);
  clip_and_pack(run, x);
}

void TAVEX_XR_HIPAVMM_FRAME_MGR::clip_and_pack(RUN& run, const RANGES& ranges) {
  const DWORD rows = window_count(run.block);
  const uint64_t U = run.bytes;
  RANGES parts;
  DWORD r = 0;
  // Only the parts of each range inside SOF_OFFSETS windows are kept: windows [0, 0x100) and
  // [0x200, 0x300) turn [0x80, 0x280) into [0x80, 0x100) and [0x200, 0x280).
  for (const RANGE& range : ranges) {
    const DWORD s = range.start;
    const DWORD e = range.end;
    TAVEX_CHECK(e >= s, "end_addr >= addr.start_offset");
    TAVEX_CHECK(s < U, "addr.start_offset < user_data_size");
    TAVEX_CHECK(e <= U, "end_addr <= user_data_size");
    // The scan resumes where the previous range's stopped, or from the first
    // window when that one ran past the last.
    if (r >= rows) r = 0;
    // The scan starts at window r, so windows before it are not looked at for this range.
    bool placed = false;
    for (; r < rows; ++r) {
      const RANGE w = window(run.block, r);
      TAVEX_CHECK(w.end <= U, "valid_end_offset <= user_data_size");
      DWORD part_start = w.start;
      if (!placed) {
        // Until the range is placed, windows ending at or before its start, or starting at or
        // after its end, are skipped; the first overlapping window clips the start to the later of
        // the two starts.
        if (s >= w.end || (s < w.start && e <= w.start)) continue;
        part_start = s >= w.start ? s : w.start;
        placed = true;
      } else {
        // Once placed, a window starting at or past the range end ends the scan, and empty windows
        // are skipped.
        if (e <= w.start) break;
        if (w.start >= w.end) continue;
      }
      // Each part ends at the smaller of the range end and the window end.
      parts.push_back(RANGE{part_start, std::min(e, w.end)});
      // A range ending within this window is done, and r stays on this window for the next range.
      if (e <= w.end) break;
    }
  }
  // The clipped parts of all ranges go to a single pack_ranges call.
  pack_ranges(run.block, *run.data, parts, run.frame_size, run.counter);
}
