// What the peripheral frame managers share: the sector and array a block
// belongs to, the header blocks a manager lays its frames out with, a frame
// of one zero-filled core segment, and bounded reads of the host's user data.
// Each manager keeps only what is its own (its sizes, its headers' values).
// Their internal errors name the calling manager's source, as the manager's
// own checks do.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavex_frame.h"
#include "tavex_frame_mgr.h"
#include "tavex_mblock.h"
#include "tavex_types.h"
#include "tavex_util.h"

class TAVEX_BLOCK;
class TAVEX_BLOCK_CONFIG;
class TAVEX_DBLOCK;
class TAVEX_GEN;
class TAVEX_SBLOCK;

// ---------------------------------------------------------------------------
// Sector, array and header blocks
// ---------------------------------------------------------------------------

// Where a call was written, as std::source_location gives it, from the
// compiler builtins both supported compilers have (clang 14 with this
// standard library has no std::source_location).
class TAVEX_CALLER {
 public:
  static constexpr TAVEX_CALLER current(const char* file = __builtin_FILE(),
                                        int line = __builtin_LINE()) noexcept {
    return TAVEX_CALLER(file, line);
  }
  constexpr const char* file_name() const noexcept { return m_file; }
  constexpr uint_least32_t line() const noexcept { return m_line; }

 private:
  constexpr TAVEX_CALLER(const char* file, int line) noexcept
      : m_file(file), m_line(static_cast<uint_least32_t>(line)) {}
  const char* m_file;
  uint_least32_t m_line;
};

// The sector of the block's generator: internal error "mblock != NULL" for a
// block outside any sector.
TAVEX_MBLOCK* tavex_require_sector(TAVEX_BLOCK* block,
                                   const TAVEX_CALLER& caller = TAVEX_CALLER::current());

// The configuration of the array block that owns the block's sector (the
// device data every sector of the array shares): internal errors
// "mblock != NULL", "eblock != NULL" and `missing_config` along the walk.
TAVEX_BLOCK_CONFIG* tavex_sector_array_config(TAVEX_BLOCK* block,
                                              const char* missing_config = "config != NULL",
                                              const TAVEX_CALLER& caller = TAVEX_CALLER::current());

// Where a manager takes its header blocks from. The managers of a sector's
// own data (bus chains, register scan, sector parameters) use the sector's
// generator; the register-bus managers (CSR chains, HIP AVMM, the AVMM
// family, block RAM) the generator that owns the array block.
enum class TAVEX_HEADER_SOURCE { OWN_GENERATOR, ARRAY_GENERATOR };

// The generator of `source` for the block; null when it has none (the
// caller reports that with its own text).
TAVEX_GEN* tavex_header_generator(TAVEX_BLOCK* block, TAVEX_HEADER_SOURCE source);

// The settings block `name` of `gen`; null when there is none.
TAVEX_SBLOCK* tavex_header_block(TAVEX_GEN* gen, const char* name);

// The configuration-network ("CNOC_HEADER") and counter ("CNT_HEADER")
// header blocks at the front of a manager's frames, borrowed from a
// generator, and their sizes.
struct TAVEX_CNOC_CNT_HEADERS {
  TAVEX_SBLOCK* cnoc = nullptr;
  TAVEX_SBLOCK* cnt = nullptr;
  DWORD cnoc_size = 0;
  DWORD cnt_size = 0;

  // Takes both blocks from `gen`; a missing one stays null, for the caller
  // to check in its own words before it calls read_sizes.
  void find(TAVEX_GEN* gen);
  // Reads both sizes; their sum must fit 32 bits.
  void read_sizes(const TAVEX_CALLER& caller = TAVEX_CALLER::current());
  DWORD size() const { return cnoc_size + cnt_size; }
  // CNOC at byte 0 of `core`, CNT right after it.
  void write(BYTE* core, DWORD cnoc_len, DWORD x, DWORD y, DWORD write_op, DWORD cnt_len,
             DWORD areg, DWORD offset) const;
};

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// A frame of one zero-filled core segment whose words are written
// little-endian. Callers compute the size in 64 bits; a frame past 32-bit
// sizes is an internal error. Writes must lie inside the segment.
class TAVEX_CORE_FRAME {
 public:
  explicit TAVEX_CORE_FRAME(uint64_t bytes, const TAVEX_CALLER& caller = TAVEX_CALLER::current());
  // A frame whose 4-byte header segment holds the register address
  // `address`, then the zero-filled core segment of `bytes` bytes.
  TAVEX_CORE_FRAME(uint64_t bytes, DWORD address,
                   const TAVEX_CALLER& caller = TAVEX_CALLER::current());
  TAVEX_CORE_FRAME(const TAVEX_CORE_FRAME&) = delete;
  TAVEX_CORE_FRAME& operator=(const TAVEX_CORE_FRAME&) = delete;
  ~TAVEX_CORE_FRAME();

  BYTE* core() const { return m_core; }
  DWORD size() const { return m_size; }
  void put_u16(uint64_t offset, DWORD value);  // the low 16 bits
  void put_u32(uint64_t offset, DWORD value);
  void put_bytes(uint64_t offset, const BYTE* src, uint64_t count);
  // Marks the frame as a control frame that the lane stream sends on the
  // control channel and follows with a delay.
  void mark_control();
  // Appends the frame to `block`, which owns it from then on.
  void append_to(TAVEX_DBLOCK* block);
  // Inserts the frame so that the block's last `after` frames follow it;
  // false, the frame kept here, when the block has fewer frames than that.
  bool insert_into(TAVEX_DBLOCK* block, DWORD after);

 private:
  void check_inside(uint64_t offset, uint64_t count) const;

  TAVEX_CALLER m_caller;
  std::unique_ptr<TAVEX_FRAME> m_frame;
  BYTE* m_core = nullptr;  // owned by m_frame
  DWORD m_size = 0;
};

// ---------------------------------------------------------------------------
// User data
// ---------------------------------------------------------------------------

// One user-data slot of a data block, read only within its bytes: the host
// gives a pointer and a size in bits, and ceil(bits / 8) bytes may be read.
// A slot with a pointer but 0 bits holds no data.
class TAVEX_USER_DATA {
 public:
  TAVEX_USER_DATA(const TAVEX_DBLOCK* block, TAVEX_BLOCK_DATA_TYPE type,
                  const TAVEX_CALLER& caller = TAVEX_CALLER::current());

  bool empty() const { return m_data == nullptr || m_bits == 0; }
  const BYTE* data() const { return m_data; }
  uint64_t bits() const { return m_bits; }
  uint64_t bytes() const { return (m_bits + 7) / 8; }
  // The little-endian word at byte `offset`; bytes past the data read as 0,
  // so a word is never read past the data's last byte.
  DWORD word(uint64_t offset) const;
  // Copies `count` bytes from byte `offset`; internal error when the range
  // passes the data's end.
  void copy_bytes(uint64_t offset, BYTE* dst, uint64_t count) const;
  // Internal error, naming `what` and both sizes, unless the data hold at
  // least `needed` bytes: for readers that take fixed places of the data.
  void require_bytes(uint64_t needed, const char* what) const;
  // Copies `count` bits from bit `first` to bit `dst_bit` of dst; internal
  // error when the range passes the data's last byte.
  void copy_bits(uint64_t first, BYTE* dst, uint64_t dst_bit, uint64_t count) const;

 private:
  void check_inside(uint64_t first_bit, uint64_t count_bits) const;

  TAVEX_CALLER m_caller;
  const BYTE* m_data = nullptr;  // borrowed from the host
  uint64_t m_bits = 0;
};

// ---------------------------------------------------------------------------
// Golden images of chains
// ---------------------------------------------------------------------------

// One chain of a golden image: its bytes in the user data, or, when the data
// do not hold it, a line of zeros of its size.
struct TAVEX_CHAIN_LINE {
  uint64_t offset = 0;
  uint64_t bytes = 0;
  bool given = true;
};

// Writes one bit-text line per chain, its bytes as the host gave them
// (padding bits included, least significant bit first). A file that does
// not open is passed over (open_golden_image says so).
void tavex_write_chain_lines(const std::string& path, const TAVEX_USER_DATA& user,
                             const std::vector<TAVEX_CHAIN_LINE>& chains);

// ---------------------------------------------------------------------------
// Chain arrays
// ---------------------------------------------------------------------------

// The CSR-chain managers send chains as chain arrays: an array header
// {length, 32, 0, chain count, 16 zero bytes}, then per chain a chain header
// {area bytes + 16, index or position, 8 zero bytes} and the chain's data
// area, its 32-bit words top word first.
inline constexpr DWORD TAVEX_CHAIN_ARRAY_HEADER_BYTES = 32;
inline constexpr DWORD TAVEX_CHAIN_HEADER_BYTES = 16;

// 32-bit words of a chain of `bits` bits.
inline uint64_t tavex_chain_words(uint64_t bits) { return (bits + 31) / 32; }

// A chain array (or a piece of one) built by appending, so nothing is
// written past its end; callers compare the final size with the length they
// computed.
class TAVEX_CHAIN_ARRAY {
 public:
  void reserve(uint64_t bytes) { m_bytes.reserve(bytes); }
  void put_u32(DWORD value);
  void put_zeros(uint64_t bytes) { m_bytes.resize(m_bytes.size() + bytes, 0); }
  void array_header(DWORD length, DWORD chains);
  void chain_header(DWORD area_bytes, DWORD index);
  // Words first .. first + count - 1 of the data area of `area_words` words
  // of the chain of `bits` bits at byte `offset` of `user`: area word s
  // holds chain word area_words - 1 - s (word k being the chain's bits
  // 32k .. 32k + 31), so the chain ends at the area's end; words above the
  // chain's top word are 0, as are the top word's bits above the chain.
  void chain_area(const TAVEX_USER_DATA& user, uint64_t offset, uint64_t bits, uint64_t area_words,
                  uint64_t first, uint64_t count);

  const BYTE* data() const { return m_bytes.data(); }
  uint64_t size() const { return m_bytes.size(); }
  void clear() { m_bytes.clear(); }

 private:
  std::vector<BYTE> m_bytes;
};

// ---------------------------------------------------------------------------
// Register data: the AVMM-register and block-RAM managers
// ---------------------------------------------------------------------------

// The frame managers of register data and payloads (the AVMM registers,
// block RAM and transceivers) share what they hold and their trivial slots.
// Their init requires the block to lie in an element of an array whose
// generator holds the "CNOC_HEADER" and "CNT_HEADER" blocks, although their
// frames carry neither header; their frame size is the block's core words,
// counted in 32-bit words here, in bytes. They have no trailer and no golden
// image.
class TAVEX_API TAVEX_REGISTER_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The frames built since the last process.
  DWORD get_number_of_potential_frames() override;
  void set_random_filler(WORD filler) override;
  // Stored; the frames the data call for are built whatever the count.
  void overwrite_frame_count(DWORD count) override;
  void dump_expected_data(const std::string& path) override;

  DWORD frame_size() const { return m_frame_size; }

 protected:
  // The set-up of init; its internal errors name the caller's source.
  bool setup(const TAVEX_CALLER& caller = TAVEX_CALLER::current());

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  DWORD m_frame_size = 0;           // bytes
  DWORD m_num_frames = 0;
  DWORD m_frame_count_override = 0;
};

// The user data in `type`'s slot of a block these managers process; data
// whose size in bits is not a whole number of 32-bit words are fatal
// `misaligned`.
TAVEX_USER_DATA tavex_word_user_data(const TAVEX_DBLOCK* block, TAVEX_BLOCK_DATA_TYPE type,
                                     const char* misaligned,
                                     const TAVEX_CALLER& caller = TAVEX_CALLER::current());

// A range of user data bound for registers: bytes [start, end) go to the
// addresses from `target` on.
struct TAVEX_REGISTER_RANGE {
  uint64_t start = 0;
  uint64_t end = 0;
  DWORD target = 0;
  bool operator==(const TAVEX_REGISTER_RANGE&) const = default;
};

// One frame of address-tagged pieces: each piece is its target, its byte
// count and its bytes; `bytes` is the frame's whole length, `lead_bytes`
// before the first piece included.
struct TAVEX_PIECE_FRAME {
  std::vector<TAVEX_REGISTER_RANGE> pieces;
  uint64_t bytes = 0;
};

// Cuts `ranges`, in order, into frames of at most `frame_size` bytes that
// open with `lead_bytes` of their own: each piece takes its 8-byte tag and
// as many of the range's bytes as the frame has room for; the rest of a
// range continues in the next frame with its target advanced as far. A frame
// takes further pieces while more than a tag's room is left, or one piece
// only with `single_segment`. The frame size must leave room for a lead, a
// tag and a byte.
std::vector<TAVEX_PIECE_FRAME> tavex_pack_register_ranges(
    std::vector<TAVEX_REGISTER_RANGE> ranges, uint64_t lead_bytes, uint64_t frame_size,
    bool single_segment, const TAVEX_CALLER& caller = TAVEX_CALLER::current());
