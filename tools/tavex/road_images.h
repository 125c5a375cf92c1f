// The user images of the sector blocks: read from files with their sizes
// checked, or made up deterministically for a run without --data.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host_types.h"

// Shape of a synthetic image. A design's configuration RAM is mostly zero:
// a share of the rows hold short clusters of set bits, and some rows repeat
// the row before them the way tiles of one design repeat.
struct SYNTH_PROFILE {
  double used_rows = 0.35;     // share of rows that hold any set bit
  double ones_per_kbit = 4.0;  // average set bits per 1024 bits of a used row
  double repeat_rows = 0.2;    // share of used rows that copy the previous used row
};

// The bytes of one image. Read images are not zeroed first: the file
// fills them. Large images lie on huge pages where the system offers them.
struct IMAGE_BUFFER {
  struct FREE {
    void operator()(BYTE* p) const;
  };
  std::unique_ptr<BYTE[], FREE> bytes;
  uint64_t size = 0;

  BYTE* data() const { return bytes.get(); }
};

// An image of rows x row_bits bits (bit n is bit n % 8 of byte n / 8),
// the same for the same seed and name on every platform.
IMAGE_BUFFER synth_image(uint64_t seed, const std::string& name, DWORD rows, DWORD row_bits,
                         const SYNTH_PROFILE& profile = SYNTH_PROFILE());

// The bytes of the image file at `path`, which must hold exactly
// `expected_bytes` bytes; `what` says what the file is to hold (for the
// message). Throws ROAD_INPUT_ERROR naming the file and the reason.
IMAGE_BUFFER read_image(const std::string& path, uint64_t expected_bytes, const std::string& what);
// The same for a file of either size.
IMAGE_BUFFER read_image_either(const std::string& path, uint64_t bytes, uint64_t other_bytes,
                               const std::string& what);
// The same for a file of any size up to `max_bytes`.
IMAGE_BUFFER read_image_upto(const std::string& path, uint64_t max_bytes, const std::string& what);
