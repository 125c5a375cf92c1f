// Frame manager of hard-block (HIP) register data: by the block's register
// kind, either channel frames that carry a channel image in frame-size pieces,
// or range frames of address-tagged pieces of the register data, whose ranges
// come from the host's programming-sequence message, from the block's
// "SOF_OFFSETS" windows or from a fixed address map clipped to those windows.
// Both end with a closing frame that counts the frames, except in frame mode 2.
#pragma once
#include <string>
#include <vector>

#include "programming_sequence.pb.h"
#include "tavex_frame_mgr.h"
#include "tavex_periph_common.h"

class TAVEX_API TAVEX_XR_HIPAVMM_FRAME_MGR : public TAVEX_FRAME_MGR {
 public:
  // A register range: byte offsets into the register data, end exclusive.
  // The offsets are also the register addresses the range frames carry.
  struct RANGE {
    DWORD start = 0;
    DWORD end = 0;
    bool operator==(const RANGE&) const = default;
  };
  using RANGES = std::vector<RANGE>;

  // Control-frame codes.
  static constexpr DWORD CONTROL_FLUSH = 0x2020;           // takes an argument
  static constexpr DWORD CONTROL_INTERRUPT_WAIT = 0x202B;  // takes none
  static constexpr DWORD FLUSH_ARGUMENT = 0x3035;          // what the flush frames carry

  TAVEX_XR_HIPAVMM_FRAME_MGR();
  ~TAVEX_XR_HIPAVMM_FRAME_MGR() override;

  // Clears the block's frames and builds all of them.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override;
  // Builds all frames of the block and appends them; first and last are
  // not used.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override;
  void set_block(TAVEX_DBLOCK* block) override;
  TAVEX_DBLOCK* get_block() override;
  DWORD get_number_of_potential_frames() override;
  bool init() override;
  // These frames have no trailer.
  void set_random_filler(WORD filler) override;
  void overwrite_frame_count(DWORD count) override;
  // HIP registers have no golden image.
  void dump_expected_data(const std::string& path) override;

  // Builds range frames of frame size `frame_size` from `ranges`, in order,
  // until none is left (the list is emptied); `counter` counts the run's
  // range frames. Each range frame is followed by an interrupt-wait frame
  // when the run asks for them.
  void pack_ranges(TAVEX_DBLOCK* block, const TAVEX_USER_DATA& data, RANGES& ranges,
                   DWORD frame_size, DWORD& counter);
  // Appends a control frame: CONTROL_FLUSH with `argument`, or
  // CONTROL_INTERRUPT_WAIT.
  void add_control_frame(TAVEX_DBLOCK* block, DWORD code, DWORD argument);

  // `ranges` without the exclusions, sorted by start. Every exclusion must
  // lie inside one range (splitting it in two, possibly empty, ranges).
  static RANGES subtract(const RANGES& ranges, const RANGES& exclusions);

  DWORD frame_size() const { return m_frame_size; }
  DWORD header_size() const { return m_hdr_size; }

 private:
  struct RUN;

  // The window of "SOF_OFFSETS" row r: [column 2 x 4, + (column 1 - column 0) x 4).
  RANGE window(TAVEX_DBLOCK* block, DWORD row) const;
  DWORD window_count(TAVEX_DBLOCK* block) const;
  // The frame size a setting gives; 0 (unset) takes the block's.
  DWORD frame_size_setting(int value, const char* key) const;

  DWORD build_channel_frames(RUN& run);
  void build_range_frames(RUN& run);
  void message_ranges(RUN& run);
  void window_ranges(RUN& run);
  void fixed_ranges(RUN& run);
  // Packs the parts of `ranges` that lie inside the windows.
  void clip_and_pack(RUN& run, const RANGES& ranges);

  TAVEX_DBLOCK* m_block = nullptr;  // borrowed
  BYTE m_single_segment = 0;        // range frames carry one piece each
  BYTE m_interrupt_wait = 0;        // every range frame is followed by an interrupt wait
  DWORD m_frame_count_override = 0;
  DWORD m_hdr_size = 0;
  TAVEX_CNOC_CNT_HEADERS m_headers;  // borrowed blocks of the array block's generator
  DWORD m_frame_size = 0;            // bytes: core words x 4
  std::vector<BYTE> m_channel_image;  // the register-pair image, only during a run
  DWORD m_channel_len = 0;
  const PB::BLOCKS_PROGRAMMING_SEQUENCE* m_prog_seq = nullptr;  // borrowed from the host
};
