// Data blocks: hold the host's user data for one block and the frames its
// frame manager builds from them.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_block.h"
#include "tavex_block_config.h"
#include "tavex_frame.h"
#include "tavex_frame_mgr.h"
#include "tavex_types.h"
#include "tavex_util.h"
#include "tavex_xr_2d_engine.h"

class TAVEX_API TAVEX_DBLOCK : public TAVEX_BLOCK {
 public:
  // A block of `block_type` owned by `parent`, which must not be null.
  TAVEX_DBLOCK(unsigned int block_type, TAVEX_GEN* parent);
  // A block without configuration or frame information.
  TAVEX_DBLOCK();
  ~TAVEX_DBLOCK() override;

  TAVEX_BLOCK_CONFIG* block_config() const { return m_block_config.get(); }
  FRAME_INFO* frame_info() const { return m_frame_info.get(); }
  // The block takes `info` over; a different record held before is freed.
  void set_frame_info(FRAME_INFO* info);

  // User-data slots; a type outside the slots reads as empty.
  BYTE* get_user_data(TAVEX_BLOCK_DATA_TYPE type) const;
  BYTE* get_user_second_data(TAVEX_BLOCK_DATA_TYPE type) const;
  DWORD get_user_data_size(TAVEX_BLOCK_DATA_TYPE type) const;
  std::vector<std::string> get_user_datafile() const { return m_user_datafile; }
  const PB::BLOCKS_PROGRAMMING_SEQUENCE* get_programming_seq_vdata() const {
    return m_programming_seq_vdata;
  }

  DWORD* custom_frame_sizes() {
    return m_custom_frame_sizes.empty() ? nullptr : m_custom_frame_sizes.data();
  }
  DWORD num_custom_frames() const { return static_cast<DWORD>(m_custom_frame_sizes.size()); }
  bool is_custom() const { return !m_custom_frame_sizes.empty(); }
  DWORD get_custom_delay_val() const { return m_custom_delay_val; }

  // Frames, in output order; the block owns them.
  void add_frame(TAVEX_FRAME* frame);
  // Inserts `frame` so that n frames follow it; false when n exceeds the
  // number of frames (the caller keeps the frame then).
  bool insert_frame_at_end(TAVEX_FRAME* frame, DWORD n);
  TAVEX_FRAME* get_frame_at(DWORD index) const;
  void clear_frames();

  void add_chunk(const CHUNK_INFO& chunk) { m_chunks.push_back(chunk); }
  std::vector<CHUNK_INFO> get_chunks() const { return m_chunks; }
  void clear_chunks() { m_chunks.clear(); }

  void set_instruction(NPCF_INSTRUCTION_TYPE type, NPCF_INSTRUCTION* instruction);
  NPCF_INSTRUCTION* get_instruction(NPCF_INSTRUCTION_TYPE type) const;
  void set_dyn_values(std::vector<NPCF_DYN_DATA*> values) { m_dyn_values = std::move(values); }

  TAVEX_XR_2D_ENGINE* get_2d_engine() const { return m_2d_engine.get(); }
  // Attaches an engine the block then owns until the generator's
  // clear_2d_data detaches it; a different engine attached before is an
  // internal error.
  void set_2d_engine(TAVEX_XR_2D_ENGINE* engine);
  // Lets go of the engine without deleting it (its new owner deletes it).
  void unregister_2d_engine() { (void)m_2d_engine.release(); }

  bool is_advanced_s4() const { return m_advanced_s4 != 0; }
  void set_advanced_s4(bool on) { m_advanced_s4 = on ? 1 : 0; }

  // Creates the frame manager unless the block has one, and runs its init
  // unless it ran before; returns init's result.
  bool init_frame_mgr();
  // Builds frames first..last through the manager; ignores skip and the
  // processed state.
  bool partial_process(DWORD first, DWORD last);
  void overwrite_frame_count(DWORD count);
  void dump_expected_data(const std::string& path);
  // Copies the bytes of frame `index` that still carry data after 2D
  // prediction to dst; returns how many.
  DWORD get_frame_2d_segments(DWORD index, BYTE* dst);

  TAVEX_FRAME_MGR* frame_mgr() const { return m_frame_mgr.get(); }
  // Test hook: gives the block `mgr` (taken over, bound to this block) as if
  // it had been selected by frame type; its init has not run yet.
  void test_set_frame_mgr(TAVEX_FRAME_MGR* mgr);

  // TAVEX_IBLOCK
  void set_data(TAVEX_BLOCK_DATA_TYPE type, BYTE* data, DWORD bits, BYTE* second) override;
  void set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE* seq) override;
  void set_data_from_file(TAVEX_BLOCK_DATA_TYPE type, const std::string& path) override;
  void set_custom_frame_sizes(DWORD* sizes, DWORD count) override;
  void set_custom_interframe_delay(DWORD delay) override;
  DWORD get_number_of_frames() override;
  DWORD get_number_of_potential_frames() override;
  DWORD get_frame_size(DWORD index) override;
  DWORD get_frame_data(DWORD index, BYTE* dst) override;
  BYTE* get_frame_data_ptr(DWORD index) override;
  bool get_frame_single_byte(DWORD index, DWORD pos, BYTE& out) override;
  bool update_frame_data(DWORD index, DWORD pos, BYTE value) override;
  DWORD get_block_size() override;
  void read_block_data(BYTE* dst) override;
  NPCF_FRAME_TYPE frame_type() override;
  unsigned int block_type() override;
  DWORD get_param_value(const std::string& param, std::string datum) override;
  DWORD get_param_value(const std::string& param, DWORD index) override;
  DWORD get_param_size(const std::string& param) override;
  DWORD get_arg_value(const std::string& arg, DWORD row, DWORD column) override;
  DWORD get_arg_size(const std::string& arg) override;
  DWORD get_arg_width(const std::string& arg) override;
  void set_random_filler(WORD filler) override;
  void dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) override;
  bool process(bool defer_2d) override;
  DWORD get_user_data_lfsr(DWORD a, DWORD b, uint64_t seed, DWORD c) override;

  // TAVEX_BLOCK
  void reset_process() override;
  void register_2d_engine() override;

  // Writes the frames as text under "<block name> - Index i - n Bytes" labels.
  void dump_frames(std::ostream& out, TAVEX_OUTPUT_FORMAT format);

 private:
  enum class MGR_INIT : BYTE { NOT_RUN, OK, FAILED };

  // A new manager for the frame type, bound to this block; init not run.
  TAVEX_FRAME_MGR* get_a_frame_manager(NPCF_FRAME_TYPE type);
  // The manager, created from the frame type when missing.
  TAVEX_FRAME_MGR* ensure_frame_mgr();
  // Runs the manager's init once; false when it failed, now or before.
  bool ensure_mgr_init();
  const TAVEX_BLOCK_CONFIG& config_for_named_access() const;

  std::unique_ptr<FRAME_INFO> m_frame_info;
  std::vector<std::unique_ptr<TAVEX_FRAME>> m_frames;
  std::unique_ptr<TAVEX_BLOCK_CONFIG> m_block_config;
  std::unique_ptr<TAVEX_FRAME_MGR> m_frame_mgr;
  std::unique_ptr<TAVEX_XR_2D_ENGINE> m_2d_engine;
  std::array<BYTE*, TAVEX_BLOCK_DATA_MAX> m_user_data{};         // borrowed
  std::array<BYTE*, TAVEX_BLOCK_DATA_MAX> m_user_second_data{};  // borrowed
  std::array<DWORD, TAVEX_BLOCK_DATA_MAX> m_user_data_size{};    // bits
  std::vector<std::string> m_user_datafile;
  const PB::BLOCKS_PROGRAMMING_SEQUENCE* m_programming_seq_vdata = nullptr;  // borrowed
  std::vector<CHUNK_INFO> m_chunks;
  std::vector<NPCF_DYN_DATA*> m_dyn_values;                              // borrowed
  std::array<NPCF_INSTRUCTION*, NPCF_INSTRUCTION_MAX> m_instructions{};  // borrowed
  std::vector<DWORD> m_custom_frame_sizes;
  DWORD m_custom_delay_val = 0;
  BYTE m_advanced_s4 = 0;
  bool m_processed = false;
  MGR_INIT m_mgr_init = MGR_INIT::NOT_RUN;
};
