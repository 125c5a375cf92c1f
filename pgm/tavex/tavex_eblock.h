// Array blocks: a grid of sectors of a sector-based device, each sector a
// meta-block with its own sub-generator, and the process-wide tables that
// name the sector types in the sector file names.
#pragma once
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_block.h"
#include "tavex_block_config.h"
#include "tavex_mblock.h"

class TAVEX_API TAVEX_EBLOCK : public TAVEX_BLOCK {
 public:
  // A table of sector-type names, indexed by the device data's sector type.
  using SECTOR_TYPE_TABLE = std::span<const char* const>;

  TAVEX_EBLOCK(unsigned int block_type, TAVEX_GEN* gen);
  // A block without configuration or sectors.
  TAVEX_EBLOCK();
  ~TAVEX_EBLOCK() override;

  TAVEX_BLOCK_CONFIG* block_config() const { return m_block_config.get(); }
  void set_grid_sizes(DWORD x_count, DWORD y_count);
  DWORD x_sector_count() const { return m_XSectorCount; }
  DWORD y_sector_count() const { return m_YSectorCount; }
  // Both counts must be 1 to 4095.
  void check_grid_sizes() const;
  // Builds one meta-block per grid cell, in flat order x + y * X.
  void create_sectors();
  // Null outside the grid or past the sectors actually made.
  TAVEX_MBLOCK* get_sector(DWORD x, DWORD y) const;
  DWORD sector_count() const { return static_cast<DWORD>(m_sectors.size()); }
  // Golden images of every sector, column outer, under prefix + "X<x>Y<y>".
  void dump_expected_data(const std::string& prefix);
  bool arg_exists(const std::string& arg);
  // Rows of the argument, `width` set to its row width; 0 (width untouched)
  // when the block has no such argument.
  DWORD get_arg_depth(const std::string& arg, DWORD& width);

  // Points the name prefixes at the tables of `family`.
  static void init_static_data(NPCF_FAMILY_TYPE family);
  // Entry `index` of the table mapped to `prefix`; "" when the prefix is not
  // mapped or the index lies past the table.
  static const char* get_npcf_mapped_name(std::string prefix, DWORD index);

  // The prefix tables of the family loaded last by any generator.
  static std::map<std::string, SECTOR_TYPE_TABLE> s_npcf_map;
  static const char* const s_xr_sector_types[37];
  static const char* const s_yv_sector_types[50];
  static const char* const s_wq_sector_types[2];
  static const char* const s_aib_types[10];
  static const char* const s_io_types[4];
  static const char* const s_uib_types[3];
  static const char* const s_dib_types[1];
  static const char* const s_esram_types[1];
  static const char* const s_crypto_types[1];
  static const char* const s_hnoc_types[1];

  // TAVEX_IBLOCK
  DWORD get_param_value(const std::string& param, std::string datum) override;
  DWORD get_param_value(const std::string& param, DWORD index) override;
  DWORD get_param_size(const std::string& param) override;
  DWORD get_arg_value(const std::string& arg, DWORD row, DWORD column) override;
  DWORD get_arg_size(const std::string& arg) override;
  DWORD get_arg_width(const std::string& arg) override;
  void dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) override;
  // Runs every sector's do_all_blocks in flat order until one fails; the
  // argument and the skip flag are not used.
  bool process(bool defer_2d) override;

  // TAVEX_BLOCK
  void reset_process() override;
  void register_2d_engine() override;

 private:
  const TAVEX_BLOCK_CONFIG& config_for_named_access() const;
  // The block's argument named `arg`, null when it has none; an unknown name
  // is an internal error.
  const NPCF_ARG* find_named_arg(const std::string& arg) const;
  // The sub-generator of sector i, checked.
  TAVEX_GEN* sector_generator(size_t i) const;

  std::vector<std::unique_ptr<TAVEX_MBLOCK>> m_sectors;  // deleted back to front
  DWORD m_XSectorCount = 0;
  DWORD m_YSectorCount = 0;
  std::unique_ptr<TAVEX_BLOCK_CONFIG> m_block_config;
};
