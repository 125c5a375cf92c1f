// The CRAM conversion record shared by every CRAM frame manager: what the
// device data say about a configuration-RAM array, and the user image, under
// named fields; plus the small helpers the managers share.
#pragma once
#include <cstdint>
#include <vector>

#include "npcf.h"
#include "tavex_frame_mgr.h"
#include "tavex_types.h"
#include "tavex_util.h"

class TAVEX_DBLOCK;
class TAVEX_BLOCK_CONFIG;
class TAVEX_FRAME;
class TAVEX_FRAME_SEGMENT;
struct FRAME_INFO;

// Bit n of a buffer is bit n % 8 of byte n / 8; the caller keeps n inside it.
inline bool tavex_bit(const BYTE* data, uint64_t n) { return ((data[n / 8] >> (n % 8)) & 1u) != 0; }
inline void tavex_set_bit(BYTE* data, uint64_t n) {
  data[n / 8] |= static_cast<BYTE>(1u << (n % 8));
}
inline void tavex_clear_bit(BYTE* data, uint64_t n) {
  data[n / 8] &= static_cast<BYTE>(~(1u << (n % 8)));
}

// SOF-to-RBF map entries of bits without a frame position or not converted.
constexpr DWORD SOF_TO_RBF_INVALID = 0xFFFFFFFDu;
constexpr DWORD SOF_TO_RBF_SKIP_CONV_EDCRC = 0xFFFFFFFEu;
constexpr DWORD SOF_TO_RBF_SKIP_CONV_PB3 = 0xFFFFFFFFu;
// RBF-to-SOF map entry of a bitstream bit that has no source bit.
constexpr DWORD RBF_TO_SOF_SKIP_CONV_DUMMY = 0xFFFFFFFFu;
// Information bytes at the start of each row of the phantomless map.
constexpr DWORD PGM_PHANTOMLESS_INFO_REVERSED_BYTE = 16;

// Index of each frame-header opcode in TAVEX_CRAM_MEMBER::frame_header_words.
enum TAVEX_CRAM_FRAME_OPCODE : DWORD {
  TAVEX_CRAM_OPCODE_FIRST = 0,
  TAVEX_CRAM_OPCODE_LAST = 1,
  TAVEX_CRAM_OPCODE_DEFAULT = 2,
  TAVEX_CRAM_OPCODE_FIRST_S4 = 3,
  TAVEX_CRAM_OPCODE_LAST_S4 = 4,
  TAVEX_CRAM_OPCODE_DEFAULT_S4 = 5,
  TAVEX_CRAM_OPCODE_COUNT = 6,
};

// Unset u32 fields hold TAVEX_INVALID_DWORD. Map rows are borrowed from the
// loaded device data and live as long as it; the record owns only `dras` and
// `dras_order`, held by value so a copy never frees anything twice. Each
// borrowed row keeps its width next to it, so readers can bound their index.
struct TAVEX_API TAVEX_CRAM_MEMBER {
  DWORD algo = TAVEX_INVALID_DWORD;  // TAVEX_CRAM_FLOW; 3-6 are the sector flows
  DWORD image_bits = 0;
  const BYTE* image_data = nullptr;  // the host's image, borrowed
  DWORD image_frame_count = TAVEX_INVALID_DWORD;
  DWORD image_frame_bits = TAVEX_INVALID_DWORD;
  DWORD image_s4_frame_bits = TAVEX_INVALID_DWORD;
  DWORD config_data_width = TAVEX_INVALID_DWORD;
  DWORD config_data_bytes = TAVEX_INVALID_DWORD;
  DWORD bs_frame_count = TAVEX_INVALID_DWORD;
  const DWORD* sof_frame_to_bs_frame_map = nullptr;  // image_frame_count entries
  const DWORD* bs_frame_to_sof_frame_map = nullptr;  // bs_frame_count entries
  DWORD bs_frame_bits = TAVEX_INVALID_DWORD;
  DWORD bs_s4_frame_bits = TAVEX_INVALID_DWORD;
  const DWORD* sof_to_rbf_map = nullptr;
  DWORD sof_to_rbf_map_width = 0;
  const DWORD* rbf_to_sof_map = nullptr;
  DWORD rbf_to_sof_map_width = 0;
  const DWORD* sof_to_rbf_map_rev32 = nullptr;
  DWORD sof_to_rbf_map_rev32_width = 0;
  const DWORD* rbf_to_sof_map_rev32 = nullptr;
  DWORD rbf_to_sof_map_rev32_width = 0;
  const DWORD* s4_sof_to_rbf_map = nullptr;  // image_s4_frame_bits entries
  const DWORD* s4_rbf_to_sof_map = nullptr;  // bs_s4_frame_bits entries
  DWORD s4_4bit_mask_count = 0;
  const DWORD* s4_4bit_mask = nullptr;
  std::vector<S4_SII*>* s4_s2_list = nullptr;  // per SOF frame; entries may be null
  DWORD s4_s2_list_count = TAVEX_INVALID_DWORD;
  DWORD sector_s4_fs_count = 0;
  const DWORD* sector_s4_fs = nullptr;
  DWORD dras_count = TAVEX_INVALID_DWORD;
  std::vector<DWORD> dras;        // owned
  std::vector<DWORD> dras_order;  // owned
  DWORD dra_bits = TAVEX_INVALID_DWORD;
  const BYTE* dra_bit_info = nullptr;
  const BYTE* dra_s4_info = nullptr;
  DWORD dra_s4_info_width = 0;
  DWORD lutram_datalines_count = TAVEX_INVALID_DWORD;
  const DWORD* lutram_datalines = nullptr;
  DWORD addrlines_per_row = TAVEX_INVALID_DWORD;
  const DWORD* lutram_remap_addrlines = nullptr;
  const DWORD* sof_to_edcrc_map = nullptr;  // image_frame_bits entries
  const DWORD* edcrc_to_sof_map = nullptr;  // bs_frame_bits entries
  DWORD frame_header_words[TAVEX_CRAM_OPCODE_COUNT] = {TAVEX_INVALID_DWORD, TAVEX_INVALID_DWORD,
                                                       TAVEX_INVALID_DWORD, TAVEX_INVALID_DWORD,
                                                       TAVEX_INVALID_DWORD, TAVEX_INVALID_DWORD};
  std::vector<const BYTE*> phantomless_map;  // row pointers, borrowed
  bool sof_in_frame_seq = false;
  bool sof_filled_with_lowest_frame = false;
  bool sof_filled_with_lowest_bit = false;
  DWORD sof_include_edcrc_bits = TAVEX_INVALID_DWORD;
  DWORD parallel_frame_size = TAVEX_INVALID_DWORD;
  const BYTE* mram_info = nullptr;
  const BYTE* lutram_info = nullptr;
  bool lutram_odd_bit_flip = false;
  DWORD lutram_block_count = TAVEX_INVALID_DWORD;
  DWORD lutram_block_bits = TAVEX_INVALID_DWORD;
  DWORD lutram_block_bits_offset = TAVEX_INVALID_DWORD;
  DWORD lutram_row_size = TAVEX_INVALID_DWORD;
  DWORD rscnt26_bit_col_offset = TAVEX_INVALID_DWORD;
  DWORD rscnt26_bit_row_offset = TAVEX_INVALID_DWORD;
  DWORD fake_edcrc_frame_count = 0;
};

// One traced SOF frame: the frame number, then its traced bits ascending.
using TAVEX_REMAP_LOCATION = std::vector<DWORD>;
using TAVEX_REMAP_LOCATIONS = std::vector<TAVEX_REMAP_LOCATION>;

// Fills `m` from the block configuration and the device section of the
// generator that owns the block. `block` is not read.
TAVEX_API void fill_cram_member(TAVEX_CRAM_MEMBER& m, NPCF_DEVICE_INFO* device, TAVEX_DBLOCK* block,
                                TAVEX_BLOCK_CONFIG* config);
// Takes the opcodes of the block's frame instructions (first/last/default,
// plain and S4); absent instructions leave their entry as it was.
TAVEX_API void fill_cram_opcodes(TAVEX_CRAM_MEMBER& m, TAVEX_DBLOCK* block);
// Binds the block's current CRAM user data and configuration width.
TAVEX_API void set_cram_image(TAVEX_CRAM_MEMBER& m, TAVEX_DBLOCK* block);
// The header opcode of a frame; first wins over last.
TAVEX_API DWORD select_frame_opcode(const TAVEX_CRAM_MEMBER& m, bool first, bool last, bool s4);
// Turns a bit pair (first bit in bit 0) into its nibble first*8 + second*4.
// True when exactly one bit is set and `plain` is false: the caller then
// refines the nibble from the S4 device data.
TAVEX_API bool s4_pair_code(BYTE& pair, bool plain);
// Bits index.. index+count-1 of `value` (count 1-8); index ends on the last
// bit read.
TAVEX_API BYTE extract_word_bits(DWORD value, DWORD& index, DWORD count);
// `count` (1-8) image bits from `index` going up or down; index ends on the
// last bit read.
TAVEX_API BYTE read_image_bits(const BYTE* data, DWORD& index, DWORD count, bool up);
// Turn a remap list in bitstream terms (stamp words, then pairs of bitstream
// frame and RBF bit or error-detection position) into SOF terms. A malformed
// list gives an empty result.
TAVEX_API std::vector<DWORD> build_rbf_remap_list(const DWORD stamp[2], const DWORD* frame_map,
                                                  const DWORD* bit_map, DWORD frame_limit,
                                                  DWORD bit_limit, const std::vector<DWORD>& list);
TAVEX_API std::vector<DWORD> build_edcrc_remap_list(const DWORD stamp[2], const DWORD* frame_map,
                                                    const DWORD* bit_map, DWORD frame_limit,
                                                    DWORD bit_limit,
                                                    const std::vector<DWORD>& list);
// The traced bits of a remap list grouped by SOF frame, frames ascending; an
// out-of-range or repeated pair (or a malformed list) gives no locations.
TAVEX_API TAVEX_REMAP_LOCATIONS build_remap_locations(const DWORD stamp[2], DWORD frame_limit,
                                                      DWORD bit_limit,
                                                      const std::vector<DWORD>& list);
// The traced bits of `frame` while frames are visited in one direction;
// `cursor` counts the entries consumed from that end.
TAVEX_API std::vector<DWORD> next_remap_location(const TAVEX_REMAP_LOCATIONS& locations,
                                                 DWORD frame, DWORD& cursor, bool ascending);
// Releases the arrays the record owns.
TAVEX_API void free_cram_member_arrays(TAVEX_CRAM_MEMBER& m);

// ---- what the CRAM managers share beyond the record ----

// The user image bound by set_cram_image, one zero-based array of
// `array_bits` bits per SOF frame, placed the way the three SOF flags say
// (in-frame sequence, lowest frame, lowest bit). Without `bit_map` SOF bit b
// lands on bit b; with it on bit_map[b], where the three SOF-to-RBF
// sentinels are dropped and any other target must lie below `array_bits`.
TAVEX_API std::vector<std::vector<BYTE>> cram_user_sof_arrays(const TAVEX_CRAM_MEMBER& m,
                                                              DWORD array_bits,
                                                              const DWORD* bit_map);
// Appends a zero header of `header_words` configuration words whose word 0
// is `word0` (clipped to the header); returns the segment.
TAVEX_API TAVEX_FRAME_SEGMENT* add_cram_header(TAVEX_FRAME* frame, DWORD header_words,
                                               DWORD config_bytes, DWORD word0);
// Appends the trailer word: the filler at byte 0 and the CRC-16 at byte 2,
// each clipped to the word; `crc` is the CRC so far, continued here over the
// filler's two bytes (all of them, even where the word is too narrow).
TAVEX_API void add_cram_trailer(TAVEX_FRAME* frame, DWORD config_bytes, WORD filler, WORD crc);
// The configuration words of a whole frame of the CRAM block with `config`
// and `info`: its data and RBF padding words, header, trailer and padding.
TAVEX_API uint64_t cram_frame_words(const TAVEX_BLOCK_CONFIG& config, const FRAME_INFO& info);
// The SOF bit number of an S4 bit of an S2 list; `sources` (when given)
// gets its source items.
TAVEX_API DWORD s4_bit_number(const S4_SII_BIT* bit, const std::vector<S4_SI*>** sources);

// What the JX, KQ and legacy managers share: the owning block, the
// conversion record, the trailer filler and the frame-count override; the
// first step of init; and process, which clears the block's frames, runs the
// flow's set-up and builds the range that the override and the options' CRAM
// entries leave of the potential frames.
class TAVEX_API TAVEX_CRAM_MGR_BASE : public TAVEX_FRAME_MGR {
 public:
  ~TAVEX_CRAM_MGR_BASE() override;

  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  // These flows write no golden image.
  void dump_expected_data(const std::string& path) override;

  const TAVEX_CRAM_MEMBER& member() const { return m_member; }
  WORD filler() const { return m_filler; }

  // Test hook: the device section to read instead of the generator's loaded
  // one (tests build generators without loading files).
  void test_set_device_info(NPCF_DEVICE_INFO* device) { m_test_device = device; }

 protected:
  // The flow's set-up of one run, from the block's user data.
  virtual void prepare(TAVEX_DBLOCK* block) = 0;
  // The first step of init: the block and its configuration must be there;
  // fills the record from them and the device data of the generator that
  // owns the block, and returns that device section.
  NPCF_DEVICE_INFO* fill_member();
  // The device section of the generator that owns `block` (or the test's).
  NPCF_DEVICE_INFO* device_info(const TAVEX_DBLOCK* block) const;

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  WORD m_filler = 0;
  TAVEX_CRAM_MEMBER m_member;
  DWORD m_frame_count_override = 0;

 private:
  NPCF_DEVICE_INFO* m_test_device = nullptr;  // borrowed
};

// The bit map of plain CRAM frames, prepared once and applied to many
// frames: frame bit i takes source bit map[i] of its frame (nothing for
// RBF_TO_SOF_SKIP_CONV_DUMMY) and lands at destination bit i + low_offset
// below `split`, i + high_offset from `split` on. Long runs of consecutive
// bits are copied whole; otherwise the set bits of the source are scattered,
// which costs little on the mostly zero frames of a design.
class TAVEX_API TAVEX_BIT_GATHER {
 public:
  // Every entry of `map` (frame_bits of them) is a dummy or below
  // frame_bits; the destinations of the two regions must not overlap.
  TAVEX_BIT_GATHER(const DWORD* map, DWORD frame_bits, DWORD split, uint64_t low_offset,
                   uint64_t high_offset);
  // Sets the mapped destination bits, all of which must be 0, from the frame
  // at bits base .. base + frame_bits - 1 of `src`; reads no byte outside
  // the frame.
  void apply(const BYTE* src, uint64_t base, BYTE* dst) const;
  // True when apply copies runs rather than scattering bits.
  bool copies_runs() const { return m_copy_runs; }

 private:
  struct RUN {
    DWORD src;
    DWORD index;  // frame bit of the run's first bit
    DWORD length;
  };
  uint64_t destination(DWORD index) const {
    return index + (index < m_split ? m_low_offset : m_high_offset);
  }

  DWORD m_frame_bits;
  DWORD m_split;
  uint64_t m_low_offset;
  uint64_t m_high_offset;
  bool m_copy_runs = false;
  std::vector<RUN> m_runs;
  // Frame bits fed by each source bit: m_index[m_first[s] .. m_first[s + 1] - 1].
  std::vector<DWORD> m_first;
  std::vector<DWORD> m_index;
};
