// Frame manager of the KQ configuration-RAM flow: turns the user CRAM image,
// row by row of the device's phantomless map, into frames of a length header,
// a core whose data bits are interleaved over 4 to 32 lanes, and a trailer;
// phantom (memory) rows can be left out. Each run publishes a CRC-32 of the
// user data in the results record.
#pragma once
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_cram_common.h"

class TAVEX_FRAME;
struct FRAME_INFO;

// Info-word bits of a phantomless row.
constexpr DWORD TAVEX_KQ_INFO_HEADER_MASK = 0x7Fu;       // into the header word
constexpr DWORD TAVEX_KQ_INFO_PHANTOM = 0x20000000u;     // a memory frame
constexpr DWORD TAVEX_KQ_INFO_EXTRA_FILL = 0x40000000u;  // wants the 0xFF tail
constexpr DWORD TAVEX_KQ_INFO_FLASH = 0x80000000u;       // a flash DR segment
// The user-data CRC: reflected, from all ones, no final XOR.
constexpr DWORD TAVEX_KQ_USER_CRC_POLY = 0xEDB88320u;
// Bytes of 0xFF that follow the trailer of a frame that wants them.
constexpr DWORD TAVEX_KQ_TAIL_BYTES = 64;

// process prepares the user arrays of each run, then builds the range.
class TAVEX_API TAVEX_KQ_CRAM_FRAME_MGR : public TAVEX_CRAM_MGR_BASE {
 public:
  TAVEX_KQ_CRAM_FRAME_MGR();
  ~TAVEX_KQ_CRAM_FRAME_MGR() override;

  // Builds frames first..last (counted without phantom rows when they are
  // skipped) from what the last process prepared, then publishes the
  // user-data CRC over all frames.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  // The bitstream frames, less the phantom rows when the options skip them.
  DWORD get_number_of_potential_frames() override;
  // Fills the conversion record, checks it describes a KQ block and derives
  // the DR segments, the phantom rows and the frame map without them.
  bool init() override;

  DWORD phantom_count() const { return m_phantom_count; }
  bool first_dr_flash() const { return m_first_dr_flash; }
  const std::vector<DWORD>& frame_map_without_memory() const {
    return m_bs_frame_to_sof_frame_map_without_memory;
  }
  // SOF frame `sof`'s user bits at their bitstream positions, as the last
  // process left them.
  const std::vector<BYTE>& user_frame(DWORD sof) const;

 protected:
  void prepare(TAVEX_DBLOCK* block) override;

 private:
  bool skip_eram_frames() const;
  TAVEX_FRAME* build_frame(const FRAME_INFO& info, DWORD sof, bool skip) const;
  void publish_user_crc(TAVEX_DBLOCK* block) const;

  // Per SOF frame, its user bits at their bitstream positions.
  std::vector<std::vector<BYTE>> m_user_sof_data;
  DWORD m_flash_dr_segment = 0;
  DWORD m_non_flash_dr_segment = 0;
  bool m_first_dr_flash = false;
  DWORD m_phantom_count = 0;
  std::vector<DWORD> m_bs_frame_to_sof_frame_map_without_memory;
};
