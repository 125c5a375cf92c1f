// The generator: the object a host drives for one device (or, as a
// sub-generator, for one sector). Owns its blocks and device data.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_block.h"
#include "tavex_mgr_param.h"
#include "tavex_types.h"
#include "tavex_util.h"

class TAVEX_IMBLOCK;
class TAVEX_MBLOCK;
class TAVEX_EBLOCK;
class TAVEX_IMBLOCK_GROUP;
class TAVEX_ITOP_BITSTREAM;
class TAVEX_XR_2D_ENGINE;

// Slot order is part of the host interface.
class TAVEX_API TAVEX_IGEN {
 public:
  virtual ~TAVEX_IGEN();
  virtual void set_family_pcf(const std::string& path) = 0;
  virtual void set_device_pcf(const std::string& path) = 0;
  virtual TAVEX_IMBLOCK* get_meta_block(std::string name, DWORD x, DWORD y) = 0;
  virtual TAVEX_IBLOCK* get_block(unsigned int type, bool clone) = 0;
  virtual TAVEX_IBLOCK* get_block(const std::string& name, bool clone) = 0;
  virtual TAVEX_IBLOCK* get_block_by_index(DWORD index) = 0;
  virtual TAVEX_ERROR_CODE process_pcfs(bool use_host_lookup, bool fake_s4, bool lookup_option,
                                        void* device_info, unsigned int device_type) = 0;
  virtual bool do_all_blocks() = 0;
  virtual void reset_all_blocks() = 0;
  virtual void register_all_blocks_2d_engine() = 0;
  virtual bool do_block(const std::string& name) = 0;
  virtual bool do_partial_block(const std::string& name, DWORD first, DWORD last) = 0;
  virtual void adjust_num_frames(const std::string& name, DWORD count) = 0;
  virtual void skip_block_processing(const std::string& name) = 0;
  virtual void overwrite_block_param_type(const std::string& block, DWORD x, DWORD y,
                                          DWORD type) = 0;
  virtual int block_index(const std::string& name) = 0;
  virtual int max_block_index() = 0;
  virtual DWORD bt_size() = 0;
  virtual TAVEX_IMBLOCK_GROUP* create_group() = 0;
  virtual TAVEX_ITOP_BITSTREAM* create_top_bitstream() = 0;
  virtual void write_to_file(const std::string& path, TAVEX_OUTPUT_FORMAT format) = 0;
  virtual TAVEX_MGR_PARAM* get_mgr_param() = 0;
  virtual TAVEX_MGR_TALKBACK* get_mgr_talkback() = 0;
  virtual void set_util_debug_level(DWORD level) = 0;
  virtual void dump_expected_data(const std::string& dir) = 0;
  virtual DWORD get_2d_libs_size() = 0;
  virtual void copy_2d_libs(BYTE* dst, DWORD bytes) = 0;
  virtual DWORD get_2d_ip_libs_count() = 0;
  virtual DWORD get_ip_offset(DWORD ip) = 0;
  virtual void clear_2d_data() = 0;
  virtual DWORD get_2d_pred_settings(DWORD word_index) = 0;
  virtual DWORD get_s4_setup_size() = 0;
  virtual void copy_s4_setup(BYTE* dst, DWORD bytes) = 0;
  virtual DWORD get_decomp_setup_size(bool ext) = 0;
  virtual DWORD copy_decomp_setup(BYTE* dst, DWORD bytes, DWORD dc_lane, TAVEX_IMBLOCK_GROUP* group,
                                  unsigned int block_type, bool ext) = 0;
  virtual DWORD get_corvane_codebook_size(unsigned int block_type) = 0;
  virtual DWORD copy_corvane_codebook(BYTE* dst, DWORD bytes, unsigned int block_type,
                                      bool low_byte) = 0;
  virtual void get_corvane_codebook_types(std::vector<unsigned int>& types) = 0;
};

class TAVEX_API TAVEX_GEN : public TAVEX_IGEN {
 public:
  TAVEX_GEN();
  ~TAVEX_GEN() override;
  TAVEX_GEN(const TAVEX_GEN&) = delete;
  TAVEX_GEN& operator=(const TAVEX_GEN&) = delete;

  void set_family_pcf(const std::string& path) override;
  void set_device_pcf(const std::string& path) override;
  TAVEX_IMBLOCK* get_meta_block(std::string name, DWORD x, DWORD y) override;
  TAVEX_IBLOCK* get_block(unsigned int type, bool clone) override;
  TAVEX_IBLOCK* get_block(const std::string& name, bool clone) override;
  TAVEX_IBLOCK* get_block_by_index(DWORD index) override;
  TAVEX_ERROR_CODE process_pcfs(bool use_host_lookup, bool fake_s4, bool lookup_option,
                                void* device_info, unsigned int device_type) override;
  bool do_all_blocks() override;
  void reset_all_blocks() override;
  void register_all_blocks_2d_engine() override;
  bool do_block(const std::string& name) override;
  bool do_partial_block(const std::string& name, DWORD first, DWORD last) override;
  void adjust_num_frames(const std::string& name, DWORD count) override;
  void skip_block_processing(const std::string& name) override;
  void overwrite_block_param_type(const std::string& block, DWORD x, DWORD y, DWORD type) override;
  int block_index(const std::string& name) override;
  int max_block_index() override;
  DWORD bt_size() override;
  TAVEX_IMBLOCK_GROUP* create_group() override;
  TAVEX_ITOP_BITSTREAM* create_top_bitstream() override;
  void write_to_file(const std::string& path, TAVEX_OUTPUT_FORMAT format) override;
  TAVEX_MGR_PARAM* get_mgr_param() override;
  TAVEX_MGR_TALKBACK* get_mgr_talkback() override;
  void set_util_debug_level(DWORD level) override;
  void dump_expected_data(const std::string& dir) override;
  DWORD get_2d_libs_size() override;
  void copy_2d_libs(BYTE* dst, DWORD bytes) override;
  DWORD get_2d_ip_libs_count() override;
  DWORD get_ip_offset(DWORD ip) override;
  void clear_2d_data() override;
  DWORD get_2d_pred_settings(DWORD word_index) override;
  DWORD get_s4_setup_size() override;
  void copy_s4_setup(BYTE* dst, DWORD bytes) override;
  DWORD get_decomp_setup_size(bool ext) override;
  DWORD copy_decomp_setup(BYTE* dst, DWORD bytes, DWORD dc_lane, TAVEX_IMBLOCK_GROUP* group,
                          unsigned int block_type, bool ext) override;
  DWORD get_corvane_codebook_size(unsigned int block_type) override;
  DWORD copy_corvane_codebook(BYTE* dst, DWORD bytes, unsigned int block_type,
                              bool low_byte) override;
  void get_corvane_codebook_types(std::vector<unsigned int>& types) override;

  DWORD config_width() const { return m_config_width; }
  const std::string& get_family_pcf() const { return m_family_pcf; }
  const std::string& get_device_pcf() const { return m_device_pcf; }
  NPCF_INFO* get_family_pcf_info() const { return m_family_pcf_info; }
  NPCF_INFO* get_device_pcf_info() const { return m_device_pcf_info; }
  // The family type of the loaded family data; only after process_pcfs.
  NPCF_FAMILY_TYPE get_family_pcf_type() const;
  TAVEX_MBLOCK* mblock() const { return m_parent_mblock; }
  void set_parent_mblock(TAVEX_MBLOCK* mblock) { m_parent_mblock = mblock; }

  // LSM delay-name suffixes by device type and by family type.
  using LSM_SUFFIX_MAP = std::map<DWORD, std::string>;
  const LSM_SUFFIX_MAP* get_device_lsm_delays() const { return m_device_lsm_delays; }
  const LSM_SUFFIX_MAP* get_family_lsm_delays() const { return m_family_lsm_delays; }
  static const LSM_SUFFIX_MAP s_device_lsm_delays;
  static const LSM_SUFFIX_MAP s_family_lsm_delays;
  // Registers a sector block's 2D engine once; a second registration of the
  // same engine is ignored so the merge and clear_2d_data see it once.
  void register_2d_engine(TAVEX_XR_2D_ENGINE* engine);
  const std::vector<TAVEX_XR_2D_ENGINE*>& get_2d_engines() const { return m_2d_engines; }

  // Test hooks: build a generator without loading files. The generator takes
  // the block over, registering it for its type when the type is new.
  void test_add_block(TAVEX_IBLOCK* block, unsigned int type);
  void test_set_config_width(DWORD width) { m_config_width = width; }
  // Test hook: device data as if loaded (the generator takes `info` over).
  void test_set_device_pcf_info(NPCF_INFO* info);
  // The library offsets (in bytes) a 2D merge leaves behind.
  void test_set_2d_lib_offsets(const DWORD (&ip)[4], DWORD eram) {
    for (int i = 0; i < 4; ++i) m_ip_lib_offsets[i] = ip[i];
    m_eram_lib_offset = eram;
  }

 private:
  // Intake steps of process_pcfs.
  bool process_device_parameters(bool use_host_lookup, bool fake_s4, bool lookup_option,
                                 void* device_info, unsigned int device_type);
  void post_process();
  TAVEX_ERROR_CODE init_sectors(bool use_host_lookup, bool fake_s4);
  bool init_frame_mgrs();
  // Applies the first override recorded for this block and sector, if any.
  void overwrite_block_type(const std::string& block, DWORD x, DWORD y, DWORD& type);
  void do_block_links();
  void merge_and_create_2d_libs();
  void check_2d_engine(const TAVEX_XR_2D_ENGINE* engine) const;

  DWORD m_config_width = 0;
  std::vector<TAVEX_IBLOCK*> m_Blocks;  // owned, deleted back to front
  std::map<DWORD, TAVEX_IBLOCK*> m_TypeToBlockMap;
  std::map<TAVEX_IBLOCK*, DWORD> m_BlockToNameMap;
  std::multimap<std::string, DWORD> m_sector_type_overrides;
  std::string m_family_pcf;
  std::string m_device_pcf;
  NPCF_INFO* m_family_pcf_info = nullptr;                  // owned
  NPCF_INFO* m_device_pcf_info = nullptr;                  // owned
  std::vector<NPCF_OB_DATA*>* m_device_ob_data = nullptr;  // borrowed from the device data
  const LSM_SUFFIX_MAP* m_device_lsm_delays = &s_device_lsm_delays;
  const LSM_SUFFIX_MAP* m_family_lsm_delays = &s_family_lsm_delays;
  TAVEX_MGR_PARAM m_mgr_param;
  TAVEX_MGR_TALKBACK m_mgr_talkback;
  TAVEX_MBLOCK* m_parent_mblock = nullptr;
  DWORD m_2d_libs_size = 0;
  DWORD m_s4_setup_size = 0;
  std::unique_ptr<BYTE[]> m_2d_libs;
  std::unique_ptr<BYTE[]> m_s4_setup_data;
  std::vector<TAVEX_XR_2D_ENGINE*> m_2d_engines;
  DWORD m_ip_lib_offsets[4] = {};
  DWORD m_eram_lib_offset = 0;
  TAVEX_XR_2D_ENGINE* m_top_eng = nullptr;  // owned
};

// Creates generators for the host and for sector meta-blocks.
class TAVEX_API TAVEX_IGEN_FACTORY {
 public:
  virtual ~TAVEX_IGEN_FACTORY();
  // A new generator; the caller owns it.
  virtual TAVEX_IGEN* create_generator() = 0;
};

class TAVEX_GEN_FACTORY : public TAVEX_IGEN_FACTORY {
 public:
  TAVEX_GEN_FACTORY() = default;
  TAVEX_GEN_FACTORY(const TAVEX_GEN_FACTORY&) = delete;
  TAVEX_GEN_FACTORY& operator=(const TAVEX_GEN_FACTORY&) = delete;
  // Clears the singleton, so the next tavex_get_factory makes a new one.
  ~TAVEX_GEN_FACTORY() override;
  TAVEX_IGEN* create_generator() override;
};

// The process-wide generator factory, created on first use (no lock: the
// host calls in from one thread at a time).
TAVEX_API TAVEX_IGEN_FACTORY* tavex_get_factory();
