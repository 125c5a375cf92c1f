// Block groups: the data blocks of one kind from up to four sectors on each
// of two decompression lanes ("DC threads"), each lane's stream of
// compressed-frame records, its raw-deflate image cut into 4 KB pages, and
// the group descriptor that tells the device where the frames go.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavex_frame.h"
#include "tavex_mblock.h"
#include "tavex_types.h"
#include "tavex_util.h"

class TAVEX_BLOCK;
class TAVEX_BLOCK_CONFIG;
class TAVEX_GEN;
class TAVEX_IBLOCK;
class TAVEX_IMBLOCK;
class TAVEX_MBLOCK;
class TAVEX_SBLOCK;
class TAVEX_LANE_WRITER;

constexpr DWORD XR_MAX_DC_THREADS = 2;
constexpr DWORD XR_MAX_BLOCKS_PER_THREAD = 4;
constexpr DWORD TAVEX_PAGE_SIZE = 4096;
constexpr DWORD PR_SPARSE_SKIP_FLAG = 0x40000000;
// Partial reconfiguration: interleave-map entries of a command step (the
// range's start in bits 0-15) and of a padding step; the range-map key of the
// padding (dummy) range; the end's mark of a range chained into an earlier
// one; the largest frame and opcode a range may carry.
constexpr DWORD PR_SPARSE_CMD_FLAG = 0x80000000;
constexpr DWORD PR_SPARSE_PAD_FLAG = 0x20000000;
constexpr DWORD PR_DUMMY_START = 0x8000;
constexpr DWORD PR_MERGED_MARK = 0x8000;
constexpr DWORD PR_MAX_FRAME = 0x3FFF;
constexpr DWORD PR_MAX_OPCODE = 0x1F;
// The command word of a configuration-RAM range.
constexpr DWORD PR_CRAM_RANGE_COMMAND = 0x1013;
// A range-map value: the end in bits 0-14 (bit 15 the chained mark), the
// opcode from bit 16.
inline DWORD tavex_pr_range_end(DWORD value) { return value & 0x7FFF; }
inline DWORD tavex_pr_range_opcode(DWORD value) { return value >> 16; }
// Address step between the two halves of the device's block-RAM load buffer.
constexpr DWORD NW_BUFFER_SIZE = 0x3800;
// Smallest literal codebook image: 256 entries of 8 bytes.
constexpr DWORD YV_GZIP_CORVANE_CODEBOOK_SIZE = 2048;

// Configuration actions: opcode and size words, then the body.
enum TAVEX_ACTION_TYPE : DWORD {
  TAVEX_ACTION_DECOMP_SETUP = 21,
  TAVEX_ACTION_CNOC_SEND = 22,
  TAVEX_ACTION_SECTOR_GROUP = 23,
  TAVEX_ACTION_CNOC_DELAY = 24,
  TAVEX_ACTION_INTR_WAIT = 29,
};
constexpr DWORD CNOC_SEND_ACTION_SIZE = 28;  // header, DC select, 0, CNOC and counter headers
constexpr DWORD CNOC_DELAY_ACTION_SIZE = 12;
constexpr DWORD INTR_WAIT_ACTION_SIZE = 12;
constexpr DWORD XR_DECOMP_SETUP_SIZE = 24;
constexpr DWORD XR_TEMPLATE_SIZE = 24;
// Header images the descriptor layout and the templates are built for.
constexpr DWORD XR_ACTION_HDR_SIZE = 8;
constexpr DWORD XR_SECTOR_GROUP_ACTION_SIZE = 16;
constexpr DWORD XR_SECTOR_GROUP_HALF_SIZE = 12;
constexpr DWORD XR_CNOC_HEADER_SIZE = 4;
constexpr DWORD XR_CNT_HEADER_SIZE = 8;
constexpr DWORD XR_ERAM_HEADER_SIZE = 8;

// Type code of a group, carried by the sector-group action.
enum TAVEX_GROUP_TYPE : DWORD {
  TAVEX_GROUP_NONE = 0,
  TAVEX_GROUP_CRAM = 1,
  TAVEX_GROUP_ERAM = 2,
  TAVEX_GROUP_FW = 4,
  TAVEX_GROUP_REGSCAN = 5,
  TAVEX_GROUP_BRAM_XCVR = 6,
};

// Host-tunable group settings, written before collect_data.
struct TAVEX_API TAVEX_SG_PARAM {
  // Register-scan templates carry a plain word instead of the CNOC header.
  BYTE regscan_no_cnoc_header = 0;
};

// One partial-reconfiguration run of a block.
struct TAVEX_PR_FRAME_INFO {
  DWORD start_frame = 0;
  DWORD frame_count = 0;
  DWORD rows = 0;
};

// A partial-reconfiguration range of a block as its group holds it.
struct TAVEX_PR_RANGE {
  DWORD start = 0;
  DWORD end = 0;
  DWORD opcode = 0;
  bool merged = false;  // chained into an earlier embedded-RAM range
  bool dummy = false;   // padding steps, not frames: start and end count them from 0
};

// The frames one spare row of a sector block covers, first to last.
struct TAVEX_PR_SPARE {
  uint64_t first = 0;
  uint64_t last = 0;
};

// The host interface of a block group. Slot order is part of the host
// interface. A lane argument is 0 or 1.
class TAVEX_API TAVEX_IMBLOCK_GROUP {
 public:
  virtual ~TAVEX_IMBLOCK_GROUP();
  virtual void add_mblock(TAVEX_IMBLOCK* sector, DWORD lane) = 0;
  virtual void add_dblock(TAVEX_IBLOCK* block, DWORD lane) = 0;
  virtual void clear_group() = 0;
  virtual uint64_t group_num_blocks(DWORD lane) = 0;
  virtual TAVEX_IMBLOCK* block(int index, DWORD lane) = 0;
  virtual void set_group_type(const std::string& type, const std::string& subtype) = 0;
  virtual void enable_interleaving(bool on) = 0;
  virtual DWORD get_group_full_size() = 0;
  virtual DWORD get_group_descriptor_size() = 0;
  virtual DWORD get_thread_size(DWORD lane) = 0;
  virtual void get_group_data(BYTE* dst, DWORD bytes) = 0;
  virtual void get_thread_data(BYTE* dst, DWORD bytes, DWORD lane) = 0;
  virtual void get_group_descriptor_data(BYTE* dst, DWORD bytes) = 0;
  virtual void dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) = 0;
  virtual void set_sector_frame_range(DWORD start, DWORD end, DWORD lane, DWORD index, DWORD opcode,
                                      const std::string& type, bool adjust) = 0;
  virtual void collect_data(bool multithread) = 0;
  virtual bool is_thread_active(DWORD lane) = 0;
  virtual int get_comp_ratio(DWORD lane) = 0;
  virtual DWORD get_2d_setup_size(DWORD lane) = 0;
  virtual DWORD get_2d_setup_data(BYTE* dst, DWORD lane) = 0;
  virtual TAVEX_SG_PARAM* get_sg_param() = 0;
};

// One decompression lane: its sectors and blocks, its stream and its
// compressed data.
class TAVEX_API TAVEX_DC_THREAD {
 public:
  TAVEX_DC_THREAD();
  ~TAVEX_DC_THREAD();
  TAVEX_DC_THREAD(const TAVEX_DC_THREAD&) = delete;
  TAVEX_DC_THREAD& operator=(const TAVEX_DC_THREAD&) = delete;

  // Writes the lane's stream and deflates it into m_CompData. True for an
  // empty lane or on success; false after a logged compression error.
  bool build_thread_stream();
  // The block-RAM or transceiver preamble and chunks; each returns the bytes
  // written.
  uint64_t write_user_data_preamble(DWORD block_type, TAVEX_LANE_WRITER& out, DWORD thr_data,
                                    TAVEX_BLOCK* block);
  uint64_t write_user_data_chunks(DWORD block_type, TAVEX_LANE_WRITER& out, DWORD thr_data,
                                  TAVEX_BLOCK* block);
  // Fills entry v of `table` with the position of value v in the codebook
  // parameter; returns the number of codebook values.
  DWORD fill_literals_table(BYTE* table, DWORD bytes, TAVEX_BLOCK_CONFIG* config, DWORD block_type);
  // True when an "AVMM2" block's frames end with an interrupt wait.
  bool check_avmm2_intr_wait(TAVEX_IBLOCK* block);

  // Partial reconfiguration of the lane's blocks: abutting ranges merged
  // (YV), the ranges widened, equalised and turned into frame bitmaps and
  // step maps, the command records of the stream.
  void merge_pr_ranges();
  void prepare_pr_frames(bool cram);
  void equalize_pr_frames();
  void build_interleave_maps();
  // Moves a row of block `index` past the spare rows below it.
  void adjust_spare_row(DWORD index, DWORD& row);
  // The embedded-RAM column record of `frame` (when a range starts there);
  // `info` gets the frame's column, | 0x100 on the last column of its row
  // within the ranges. Returns the bytes written.
  uint64_t write_eram_pr_record(TAVEX_LANE_WRITER& out, DWORD index, DWORD target, DWORD frame,
                                DWORD& info);
  // The command record of a sparse configuration-RAM run (an interleave-map
  // entry without its command flag). Returns the bytes written.
  uint64_t write_cram_pr_command(TAVEX_LANE_WRITER& out, DWORD index, DWORD target, DWORD run);

  std::vector<TAVEX_MBLOCK*> m_MBlocksArray;  // borrowed
  std::vector<TAVEX_BLOCK*> m_DBlocksArray;   // borrowed
  std::map<DWORD, DWORD> m_PrRangeMap[XR_MAX_BLOCKS_PER_THREAD];
  std::map<DWORD, DWORD> m_EramColumnMap[XR_MAX_BLOCKS_PER_THREAD];
  std::map<DWORD, DWORD> m_InterleaveMap[XR_MAX_BLOCKS_PER_THREAD];
  DWORD m_EramCols[XR_MAX_BLOCKS_PER_THREAD] = {};
  DWORD m_PrRowsRaw[XR_MAX_BLOCKS_PER_THREAD] = {};
  DWORD m_PrRows[XR_MAX_BLOCKS_PER_THREAD] = {1, 1, 1, 1};
  bool m_OwnCnoc[XR_MAX_BLOCKS_PER_THREAD] = {};
  int m_CompRatio = 100;
  DWORD m_ThreadSize = 0;
  DWORD m_DcThreadFrames = 0;
  DWORD m_PrEqualFrames = 0;
  std::unique_ptr<BYTE[]> m_CompData;
  DWORD m_CompSize = 0;
  TAVEX_GEN* m_Gen = nullptr;
  DWORD m_HeaderCh = 0;
  DWORD m_LaneType = 0;
  bool m_EramInterleave = false;
  bool m_SeparateCnoc = false;
  std::vector<std::unique_ptr<BYTE[]>> m_FrameBitmaps;
  std::vector<TAVEX_PR_FRAME_INFO> m_partial_request_frame_info[XR_MAX_BLOCKS_PER_THREAD];
  std::unique_ptr<TAVEX_SBLOCK> m_CompFrmHdrBlk;
  DWORD m_num_rows = 0;
  DWORD m_frames_per_row = 0;
  bool m_YvMode = false;
  bool m_TwoColumn2d = false;
  bool m_MultiFrameChunk = false;
  bool m_YvRowPr = false;

 private:
  // Per-build state of the stream writer.
  struct STREAM_STATE;
  void write_step_stream(TAVEX_LANE_WRITER& out, STREAM_STATE& st);
  void write_step(TAVEX_LANE_WRITER& out, STREAM_STATE& st, DWORD step, DWORD& current);
  bool compress(BYTE* data, uint64_t size, const BYTE* literals);
};

class TAVEX_API TAVEX_MBLOCK_GROUP : public TAVEX_IMBLOCK_GROUP {
 public:
  explicit TAVEX_MBLOCK_GROUP(TAVEX_GEN* gen);
  ~TAVEX_MBLOCK_GROUP() override;
  TAVEX_MBLOCK_GROUP(const TAVEX_MBLOCK_GROUP&) = delete;
  TAVEX_MBLOCK_GROUP& operator=(const TAVEX_MBLOCK_GROUP&) = delete;

  void add_mblock(TAVEX_IMBLOCK* sector, DWORD lane) override;
  void add_dblock(TAVEX_IBLOCK* block, DWORD lane) override;
  void clear_group() override;
  uint64_t group_num_blocks(DWORD lane) override;
  TAVEX_IMBLOCK* block(int index, DWORD lane) override;
  void set_group_type(const std::string& type, const std::string& subtype) override;
  void enable_interleaving(bool on) override;
  DWORD get_group_full_size() override;
  DWORD get_group_descriptor_size() override;
  DWORD get_thread_size(DWORD lane) override;
  void get_group_data(BYTE* dst, DWORD bytes) override;
  void get_thread_data(BYTE* dst, DWORD bytes, DWORD lane) override;
  void get_group_descriptor_data(BYTE* dst, DWORD bytes) override;
  void dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) override;
  void set_sector_frame_range(DWORD start, DWORD end, DWORD lane, DWORD index, DWORD opcode,
                              const std::string& type, bool adjust) override;
  void collect_data(bool multithread) override;
  bool is_thread_active(DWORD lane) override;
  int get_comp_ratio(DWORD lane) override;
  DWORD get_2d_setup_size(DWORD lane) override;
  DWORD get_2d_setup_data(BYTE* dst, DWORD lane) override;
  TAVEX_SG_PARAM* get_sg_param() override;

  // The lane's embedded-RAM interleave flag (the name is kept as hosts know it).
  bool get_thread_interelave_en(DWORD lane);
  // The partial-reconfiguration ranges of block `index` of a lane, in start
  // order, as collect_data left them; empty past the lane's blocks.
  std::vector<TAVEX_PR_RANGE> get_pr_ranges(DWORD lane, DWORD index) const;
  // True when block `index` of the lane is a firmware block.
  bool check_is_fw_block(DWORD lane, DWORD index);
  // IO firmware configuration-network addresses of the "IO_ARRAY" block.
  DWORD get_cnoc_address_count(TAVEX_XR_FW_TYPE fw_type);

  // Configuration actions, appended to `out`; each returns the bytes it added.
  // A send's payload follows it and is counted in its size word.
  DWORD cnoc_send_no_cmd_packet(std::vector<BYTE>& out, TAVEX_BLOCK* block, DWORD payload_bytes,
                                DWORD lane, DWORD index, DWORD areg, DWORD offset);
  DWORD cnoc_delay(std::vector<BYTE>& out, DWORD delay);
  DWORD intr_wait(std::vector<BYTE>& out, DWORD value);
  // A send of `word` (sizes[n] / 4 times, once without sizes) and
  // `extra_words` zero words to every block, each followed by a delay when
  // `delay` is not 0.
  DWORD cnoc_send_to_cnts(std::vector<BYTE>& out, DWORD word, DWORD delay, DWORD areg, DWORD offset,
                          DWORD extra_words, const DWORD* sizes);
  DWORD write_pre_actions(std::vector<BYTE>& out);
  DWORD get_pre_descriptor_size();
  DWORD write_post_actions(std::vector<BYTE>& out);
  DWORD get_post_descriptor_size();
  // The flags word of the sector-group action.
  DWORD descriptor_flags();

  // Lane parameter records: appends get_num_sector_threads(lane) records.
  DWORD fill_dc_params(std::vector<BYTE>& out, DWORD lane);
  DWORD get_num_sector_threads(DWORD lane);
  // The sector's S4 field sizes as nibbles from byte 36 of a record of
  // `rec_size` bytes at `out`.
  void write_sector_s4_fs(TAVEX_BLOCK* block, BYTE* out, DWORD rec_size);
  DWORD get_start_end_bbm_offset(DWORD lane, DWORD index);

  // Decompressor templates: appends the lane's records; get_num_templates
  // counts those of blocks with (or without) an own CNOC target.
  DWORD fill_templates(std::vector<BYTE>& out, DWORD lane);
  DWORD get_num_templates(DWORD lane, bool own_target);
  void fill_nop_cnoc_header(DWORD& word, DWORD lane);
  // The LSM delay-name suffix of the generator's device, else its family.
  std::string lsm_delay_suffix();

  TAVEX_DC_THREAD m_DcThreads[XR_MAX_DC_THREADS];
  DWORD m_ThreadPages[XR_MAX_DC_THREADS] = {};
  DWORD m_PostPayloadSize[XR_MAX_DC_THREADS * XR_MAX_BLOCKS_PER_THREAD];
  TAVEX_GEN* m_Gen = nullptr;  // borrowed
  std::string m_GroupType;
  std::string m_GroupSubType;
  bool m_Interleave = false;
  bool m_SeparateCnoc = false;
  bool m_Compress = false;
  DWORD m_DescriptorSize = 0;
  std::unique_ptr<BYTE[]> m_Descriptor;
  DWORD m_GroupTypeCode = TAVEX_GROUP_NONE;
  std::unique_ptr<TAVEX_SBLOCK> m_action_hdr_blk;
  std::unique_ptr<TAVEX_SBLOCK> m_cnoc_blk;
  std::unique_ptr<TAVEX_SBLOCK> m_cnt_blk;
  std::unique_ptr<TAVEX_SBLOCK> m_eram_hdr_blk;
  std::unique_ptr<TAVEX_SBLOCK> m_sector_grp_action_blk;
  std::unique_ptr<TAVEX_SBLOCK> m_sector_grp_half_block;
  std::unique_ptr<TAVEX_SBLOCK> m_sector_grp_dc_params;
  DWORD m_cnoc_blk_size = 0;
  DWORD m_cnt_blk_size = 0;
  DWORD m_action_hdr_blk_size = 0;
  DWORD m_eram_hdr_blk_size = 0;
  DWORD m_num_rows = 0;
  DWORD m_frames_per_row = 0;
  bool m_Skip2dFlag = false;
  bool m_YvMode = false;
  TAVEX_SG_PARAM m_SgParam;

 private:
  void set_ip_row_info(DWORD rows, DWORD frames_per_row);
  // The M field (bits 16 and up) of the template word of a lane (0 or 1).
  DWORD template_mode(DWORD lane);
  // Block `index` (below the block count) of lane 0 or 1 is written through
  // its own CNOC target.
  bool is_own_target(DWORD lane, DWORD index);
  // Runs each lane's stream builder in order; false at the first failure.
  bool compress();
  // Puts the blocks whose own-target flag is clear first.
  void reorder_cnoc_map(const bool* flags, DWORD count, DWORD* index,
                        std::vector<TAVEX_BLOCK*>& blocks);
  // Sizes the lanes' pages and builds m_Descriptor.
  void create_descriptor();

  bool m_collected = false;
};

// `value` as the `bits`-bit field `field` of a descriptor or template word.
// A value that does not fit would silently become another word: it is an
// internal error naming the field.
DWORD tavex_group_field(int64_t value, unsigned bits, const char* field);
// An embedded-RAM block's columns: "ERAM_COL_COUNT" / "ERAM_COLS_PER_BLOCK",
// both of which must be non-zero (0 when one block spans more columns than
// there are).
DWORD tavex_eram_columns(TAVEX_BLOCK* blk);
// Where a configuration-RAM range starts, as its command word carries it:
// the frame within its row in bits 8-15, the row counted from 1 below.
DWORD tavex_pr_range_position(DWORD start, DWORD frames_per_row);

// Locates the literal codebook parameter of `block_type`: a data block of
// that type holds "GZIP_CORVANE_LITERALS" itself, otherwise the generator's
// "SECTOR_ARRAY" holds "GZIP_CORVANE_LITERALS_<block type name>". False
// (with an error line) when the block type has no such parameter name.
bool tavex_locate_codebook(TAVEX_GEN* gen, unsigned int block_type, std::string& param_name,
                           DWORD& param_type, TAVEX_BLOCK_CONFIG*& config);
// Bytes of the literal codebook image of `block_type`: 8 per parameter
// entry; 0 when there is no codebook.
DWORD tavex_corvane_codebook_size(TAVEX_GEN* gen, unsigned int block_type);

// The frames each spare row of a sector "CRAM" or "ERAM" block covers, in the
// order of its "<type>_SPARE_ROWS" argument; `frames_per_row` is the array's
// frames per IP row ("BROW_FRAME_SIZE"), a CRAM spare row's frames. Device
// data that give no spare rows are an internal error.
TAVEX_API std::vector<TAVEX_PR_SPARE> tavex_pr_spare_frames(TAVEX_BLOCK* block,
                                                            const std::string& type,
                                                            DWORD frames_per_row);
// A range of frames counted with the spare rows moved below them: lowered by
// the frames of every spare row that ends before it. False, with the spare
// row in `overlapped`, when the range reaches into or encloses a spare row.
TAVEX_API bool tavex_pr_skip_spare_rows(const std::vector<TAVEX_PR_SPARE>& spares, DWORD& start,
                                        DWORD& end, TAVEX_PR_SPARE* overlapped);
