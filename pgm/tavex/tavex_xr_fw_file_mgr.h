// Frame manager of firmware blocks: reads each firmware file attached to the
// block (hexadecimal object records or ROM text) into a flat image and
// frames the image for the group's firmware lanes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavex_frame_mgr.h"

class TAVEX_FRAME;
struct TAVEX_MGR_PARAM;

// One run of firmware bytes read from a firmware file. The address is kept
// in 64 bits so that a base plus an offset never wraps.
struct FW_DATA_BLOCK {
  uint64_t address = 0;
  std::vector<BYTE> data;

  uint64_t end() const { return address + data.size(); }
};

class TAVEX_API TAVEX_XR_FW_FILE_MGR : public TAVEX_FRAME_MGR {
 public:
  TAVEX_XR_FW_FILE_MGR() = default;
  ~TAVEX_XR_FW_FILE_MGR() override;

  // Reads and frames every file of the block; false when any file failed
  // to read (the good files keep their frames). True without touching the
  // frames when the block has no files.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Appends the frames of the current file; false when no file is current.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  // The frames of the last file processed; 0 when it failed.
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  void dump_expected_data(const std::string& path) override;

  // What the last run left of its last file read: its runs of bytes, its
  // image and the address and length of its last data record in file order.
  const std::vector<FW_DATA_BLOCK>& data_blocks() const { return m_data_blocks; }
  const BYTE* image() const { return m_image.get(); }
  uint64_t image_size() const { return m_image_size; }
  uint64_t last_blk_address(DWORD file) const;
  DWORD last_blk_len(DWORD file) const;
  // The header mode the last frames were built with.
  DWORD header_mode() const { return m_header_mode; }

 private:
  // Readers: true when the file reads; the runs land in m_data_blocks.
  bool read_record_file(const std::string& path);
  bool read_rom_file(const std::string& path);
  // The current file's size from the options, checked against its image
  // end before the image is allocated, then the image itself.
  void build_image(TAVEX_DBLOCK* block);
  // The firmware size S of the current file in data-frame bytes.
  uint64_t firmware_size(const TAVEX_MGR_PARAM& param) const;

  // Appends a frame of one core segment: the 12-byte header when given,
  // then `words` at the content offset.
  TAVEX_FRAME* add_word_frame(TAVEX_DBLOCK* block, DWORD content_offset,
                              const std::vector<DWORD>& header, const std::vector<DWORD>& words);
  // Appends a data frame: a header segment of `header_bytes` bytes and a
  // core segment of `len` bytes holding at most `carried` image bytes from
  // `source`, as far as the image reaches; the rest stays zero.
  TAVEX_FRAME* add_data_frame(TAVEX_DBLOCK* block, DWORD header_bytes, DWORD len, uint64_t source,
                              uint64_t carried);

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  std::vector<std::string> m_files;
  DWORD m_file_index = 0;
  BYTE m_several_files = 0;
  BYTE m_last_file = 0;
  std::vector<FW_DATA_BLOCK> m_data_blocks;  // of the current file
  std::vector<uint64_t> m_last_blk_address;  // by file index
  std::vector<DWORD> m_last_blk_len;
  std::unique_ptr<BYTE[]> m_image;
  uint64_t m_image_size = 0;  // the highest record end of the current file
  uint64_t m_image_end = 0;   // E: where copying stops, in data-frame offsets
  DWORD m_num_frames = 0;
  DWORD m_header_mode = 0;
};
