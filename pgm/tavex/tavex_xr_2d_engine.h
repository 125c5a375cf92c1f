// 2D prediction engine of one sector CRAM or ERAM data block: cuts the
// block's frames into rows of IP cells, hashes every cell, holds one
// prediction code per cell, rewrites cells against libraries or earlier
// frames, and turns the codes into the decompressor's setup structures and
// the byte ranges the lane streams still send. The generator's merged engine
// only sums hash counts. No virtual operations: its owner deletes it directly.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "host_types.h"
#include "tavex_util.h"

class TAVEX_DBLOCK;

constexpr DWORD XR_IP_TYPE_TOTAL_CNT = 17;
constexpr DWORD XR_IP_TYPE_MAX = 15;  // every type below it is a core IP type
constexpr DWORD XR_IP_TYPE_DRAS = 14;
constexpr DWORD XR_IP_TYPE_ERAM = 16;
constexpr DWORD XR_CRAM_LIB_TYPES = 4;  // IP types 0-3 get libraries

// Prediction codes of a cell (4 bits).
enum TAVEX_2D_CODE : DWORD {
  TAVEX_2D_SENT = 0,
  TAVEX_2D_ZERO = 1,
  TAVEX_2D_LIB0 = 2,
  TAVEX_2D_LIB1 = 3,
  TAVEX_2D_ROW_CLASS1 = 8,
  TAVEX_2D_ROW_CLASS2 = 9,
  TAVEX_2D_TARGET_LIB0 = 10,
  TAVEX_2D_TARGET_LIB1 = 11,
};

// The width in bytes that an engine outside YV mode requires of the cells of
// an IP type (a sector engine of types 0 to 14, an ERAM engine of type 16),
// plain or with S4 widths; 0 for a type outside 0 to 16.
TAVEX_API DWORD tavex_xr_2d_required_width(DWORD ip_type, bool s4);

class TAVEX_API TAVEX_XR_2D_ENGINE {
 public:
  // A null block with is_sector true is the generator's merged engine.
  TAVEX_XR_2D_ENGINE(TAVEX_DBLOCK* block, bool is_sector);
  TAVEX_XR_2D_ENGINE(const TAVEX_XR_2D_ENGINE&) = delete;
  TAVEX_XR_2D_ENGINE& operator=(const TAVEX_XR_2D_ENGINE&) = delete;
  ~TAVEX_XR_2D_ENGINE();

  // Clears the block's pointer when it points to this engine; deletes nothing.
  void detach_from_block();
  // Hashes every cell of every row of the block's frames.
  void hash_ip_rows();
  // Writes m_BBM and the run list from the codes.
  void build_bbm();
  void finalize() {}

  // The setup structures; each returns the bytes copied (0 when there is none).
  DWORD copy_bstruct(BYTE* dst) const;
  DWORD copy_frame_struct(BYTE* dst) const;
  DWORD copy_bbm(BYTE* dst) const;
  DWORD bbm_size() const;
  // Bytes of the block-group setup data of this engine: table, frame structure, BBM.
  DWORD setup_size() const;

  // Library extraction and prediction, driven by the generator's merge.
  void merge_hash_counts(const TAVEX_XR_2D_ENGINE* other);
  bool extract_next_lib(DWORD ip_type, DWORD& hash);
  bool copy_lib_data(DWORD hash, DWORD ip_type, BYTE* dst);
  DWORD get_lib_size(DWORD ip_type) const;
  void mark_lib_instances(DWORD ip_type, DWORD hash, DWORD lib_index, const BYTE* lib);
  DWORD run_target_prediction(DWORD ip_type, const BYTE* lib, DWORD lib_size, DWORD lib_index);
  void apply_target_prediction(DWORD ip_type, const BYTE* lib, DWORD lib_size, DWORD lib_index,
                               DWORD rows);
  DWORD run_row_prediction(DWORD ip_type, bool sector);
  // `stored` libraries (0, 1 or 2) of the type lie at libs, lib_size apart;
  // only those are candidates.
  DWORD run_combined_prediction(DWORD ip_type, const BYTE* libs, DWORD lib_size, DWORD stored);

  // Cells per code over all rows (index: the code).
  std::array<DWORD, 16> code_counts() const;
  // Whether any cell of the row has the type.
  bool has_ip_type(DWORD ip_type) const;
  // Width and aligned width of a library of the type, and the frames per row:
  // engines whose libraries share one image must agree on them.
  std::array<DWORD, 3> lib_geometry(DWORD ip_type) const;
  // The code of cell k of row r.
  DWORD cell_code(DWORD row, DWORD cell) const;

  // An entry of m_row_cells: a cell chosen by row prediction.
  struct ROW_CELL {
    DWORD offset = 0;
    DWORD ip_type = 0;
    DWORD byte_class = 0;
    DWORD width = 0;
  };

  TAVEX_DBLOCK* m_blk = nullptr;  // borrowed; null for the merged engine
  // Cells of one row in frame order: bits 0-15 width in bytes, 16-23 IP type.
  std::vector<DWORD> m_ip_list;
  std::array<std::map<DWORD, DWORD>, XR_IP_TYPE_TOTAL_CNT> m_hash_counts;
  // Per row and cell: bits 0-31 CRC, 32-39 IP type, 40-43 code.
  std::vector<uint64_t> m_FullHashInfo;
  // Per row: a marker row << 16 | 0xFFFF, then the byte ranges of the row's
  // frames still sent, each start << 16 | end (end exclusive).
  std::vector<DWORD> m_runs;
  std::multimap<DWORD, DWORD> m_target_cells;  // row -> offset << 16 | width
  std::multimap<DWORD, ROW_CELL> m_row_cells;  // row -> cell chosen by row prediction
  DWORD m_ip_sizes[XR_IP_TYPE_TOTAL_CNT] = {};
  DWORD m_ip_s4_sizes[XR_IP_TYPE_TOTAL_CNT] = {};
  DWORD m_row_masks[XR_CRAM_LIB_TYPES] = {};
  DWORD m_NumRows = 0;
  DWORD m_IpHeight = 0;
  DWORD m_NumBlocks = 0;
  std::unique_ptr<BYTE[]> m_BStruct;
  std::unique_ptr<BYTE[]> m_FrameStruct;
  std::unique_ptr<BYTE[]> m_BBM;
  DWORD m_frame_struct_size = 0;
  DWORD m_width_multiplier = 0;
  DWORD m_eram_bbm_size = 0;
  bool m_is_sector = false;
  bool m_s4_widths = false;
  bool m_align_widths = false;
  DWORD m_sector_x = 0;
  DWORD m_sector_y = 0;
  bool m_yv_mode = false;

  static constexpr DWORD BSTRUCT_SIZE = 64;

 private:
  void read_ip_sizes();
  void build_ip_list();
  void build_tables();
  void check_ip_type(DWORD ip_type) const;
  DWORD type_width(DWORD ip_type) const;
  DWORD aligned_width(DWORD ip_type, DWORD width) const;
  DWORD cell_width(DWORD k) const { return m_ip_list[k] & 0xFFFF; }
  DWORD cell_type(DWORD k) const { return (m_ip_list[k] >> 16) & 0xFF; }
  DWORD code_of(uint64_t entry) const { return static_cast<DWORD>(entry >> 40) & 0xF; }
  void set_code(size_t entry, DWORD code);
  // The class of byte i of a cell of the type (0 never predicted, 1 or 2).
  DWORD byte_class(DWORD ip_type, DWORD i) const;
  // The frame's core bytes, read and written in place; the row must fit them.
  BYTE* frame_cells(DWORD frame) const;
  // Fatal when the frame's core holds a non-zero byte past the row's cells.
  void check_tail(DWORD frame, const BYTE* data) const;
  DWORD frame_count() const;

  std::vector<DWORD> m_cell_offsets;  // byte offset of each cell in the frame
  std::array<std::vector<DWORD>, XR_IP_TYPE_TOTAL_CNT> m_type_cells;  // cells of each type
  DWORD m_row_width = 0;  // sum of the cell widths of a row
};
