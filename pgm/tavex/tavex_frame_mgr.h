// The frame-manager interface every data block delegates its frames to, the
// table that picks a manager class by frame type, and the manager of the
// block kinds that never carry frames.
#pragma once
#include <cstdint>
#include <string>

#include "host_types.h"
#include "tavex_util.h"

class TAVEX_DBLOCK;
class TAVEX_BLOCK_CONFIG;
class TAVEX_EBLOCK;
struct TAVEX_MGR_PARAM;

class TAVEX_API TAVEX_FRAME_MGR {
 public:
  TAVEX_FRAME_MGR() = default;
  TAVEX_FRAME_MGR(const TAVEX_FRAME_MGR&) = delete;
  TAVEX_FRAME_MGR& operator=(const TAVEX_FRAME_MGR&) = delete;
  virtual ~TAVEX_FRAME_MGR();

  // Clears the block's frames and builds all of them; false when they
  // cannot be built.
  virtual bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) = 0;
  // Builds frames first..last and appends them to the block.
  virtual bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                               DWORD last) = 0;
  virtual void set_block(TAVEX_DBLOCK* block) = 0;
  virtual TAVEX_DBLOCK* get_block() = 0;
  virtual DWORD get_number_of_potential_frames() = 0;
  // Reads what the manager needs from the device data; false when the block
  // cannot be served. Data blocks run it at most once, before processing.
  virtual bool init() = 0;
  virtual void set_random_filler(WORD filler) = 0;
  virtual void overwrite_frame_count(DWORD count) = 0;
  // Writes the block's golden image under `path`, when the manager has one.
  virtual void dump_expected_data(const std::string& path) = 0;
  // Only the sector CRAM and ERAM managers register an engine.
  virtual void register_2d_engine(TAVEX_DBLOCK* block);
  virtual DWORD get_user_data_lfsr(TAVEX_DBLOCK* block, DWORD a, DWORD b, uint64_t seed, DWORD c);
};

// A new manager of the class that serves `frame_type` (4..27), not yet bound
// to a block. Data blocks reach this through get_a_frame_manager.
TAVEX_FRAME_MGR* tavex_create_frame_mgr(DWORD frame_type);

// The last frame of `count` that a manager builds before any range option:
// the override's last when the override is non-zero and below `count`, else
// the count's (which wraps for a count of 0).
TAVEX_API DWORD tavex_default_last_frame(DWORD count, DWORD override);

// The frames first..last a CRAM or ERAM manager builds of `count`: all, or
// the first `override` when that is non-zero and fewer; then the options'
// first and last frame of `block_type` where they lie below that last (the
// last also not below the first). With `count` 0 the range is empty (last
// wraps) and the manager's own range check refuses it.
TAVEX_API void tavex_frame_range(const TAVEX_MGR_PARAM& param, DWORD block_type, DWORD count,
                                 DWORD override, DWORD& first, DWORD& last);

// The array block whose generator takes the 2D engine of a sector's data
// block; null when the block has no engine, or no sector under an array block.
TAVEX_EBLOCK* tavex_2d_engine_array(TAVEX_DBLOCK* block);

// Blocks of frame types 20 and 27: processing succeeds and builds nothing.
class TAVEX_API TAVEX_DUMMY_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  ~TAVEX_DUMMY_FRAME_MGR() override;
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  void dump_expected_data(const std::string& path) override;
};
