// The user images of the sector blocks: read from files with their sizes
// checked, or made up deterministically for a run without --data.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_types.h"

// Shape of a synthetic image. A design's configuration RAM is mostly zero:
// a share of the rows hold short clusters of set bits, and some rows repeat
// the row before them the way tiles of one design repeat.
struct SYNTH_PROFILE {
  double used_rows = 0.35;     // share of rows that hold any set bit
  double ones_per_kbit = 4.0;  // average set bits per 1024 bits of a used row
  double repeat_rows = 0.2;    // share of used rows that copy the previous used row
  // Images composed in frame space (as with --2d), through the rev32 maps
  // (as with --2d-target): runs with and without 2D get the same images.
  bool frame_space = false;
  bool rev32_map = false;
  double used_cells = 0.2;    // frame space: share of a row's cells that hold any set bit
  double repeat_cells = 0.6;  // frame space: share of used cells that repeat a shared content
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

// Where a sector block's frame bits come from in its user image, and the IP
// cells of a frame: what a frame-space synthetic image is composed in.
struct FRAME_SPACE {
  DWORD frames_per_row = 0;         // frames of one IP row
  std::vector<DWORD> cell_widths;   // bytes of the cells of a frame, in frame order
  std::vector<DWORD> bs_to_sof;     // bitstream frame -> user row
  std::vector<DWORD> rbf_to_sof;    // frame bit -> bit of the user row
  DWORD dr0_bits = 0, dr1_gap = 0;  // frame bits from dr0_bits on lie dr1_gap bytes later
};

// An image of rows x row_bits bits composed in frame space: each IP row's
// cells get zeros, a few contents shared by every image of the same seed,
// near copies of them, contents that repeat every four frames, or sparse
// noise; the frame bits are then put where the map takes them from.
IMAGE_BUFFER synth_frame_image(uint64_t seed, const std::string& name, DWORD rows, DWORD row_bits,
                               const FRAME_SPACE& space,
                               const SYNTH_PROFILE& profile = SYNTH_PROFILE());

// Where the frames of a sector's ERAM come from in its image: blocks of
// rows_per_block rows by cols_per_block columns (a multiple of 8) above the
// spare rows, column block fastest; a frame holds its block's rows from the
// top row down.
struct BLOCK_SPACE {
  DWORD rows_per_block = 0;
  DWORD cols_per_block = 0;
  DWORD spare_rows = 0;
};

// An image of rows x cols bits composed block by block: a share
// (`used_cells`) of the blocks hold bits; of those, `repeat_cells` take one of
// three contents shared by every image of the same seed, some of the rest a
// near copy of one or of the block before them, the others sparse noise.
IMAGE_BUFFER synth_block_image(uint64_t seed, const std::string& name, DWORD rows, DWORD cols,
                               const BLOCK_SPACE& space,
                               const SYNTH_PROFILE& profile = SYNTH_PROFILE());

// The bytes of the image file at `path`, which must hold exactly
// `expected_bytes` bytes; `what` says what the file is to hold (for the
// message). Throws ROAD_INPUT_ERROR naming the file and the reason.
IMAGE_BUFFER read_image(const std::string& path, uint64_t expected_bytes, const std::string& what);
// The same for a file of either size.
IMAGE_BUFFER read_image_either(const std::string& path, uint64_t bytes, uint64_t other_bytes,
                               const std::string& what);
// The same for a file of any size up to `max_bytes`, also a text file
// ("<path>: too large: ... (<what>)").
IMAGE_BUFFER read_image_upto(const std::string& path, uint64_t max_bytes, const std::string& what);

// One entry of the --data tree, named lexically as the user wrote the
// directory: links are followed to learn what an entry is, never to name it.
struct ROAD_DATA_ENTRY {
  std::string rel;         // under the --data directory, '/' between names
  std::string shown;       // the --data directory as given, then `rel`
  int depth = 0;           // 0: directly under the --data directory
  bool directory = false;  // a directory, or a link to one
  bool empty = false;      // a directory without entries
};

// Visits the entries under the --data directory `dir`, each directory's in
// byte-wise name order; `visit` returns whether to go into a directory (the
// walk goes only where it is told, so a link that loops is harmless). An
// image is read through a link as any input file is, and a sector's
// directory may be a link; a link to nothing is bad input naming it, as is
// a directory that cannot be listed.
void road_walk_data(const std::string& dir,
                    const std::function<bool(const ROAD_DATA_ENTRY&)>& visit);

// Refuses a --data path that is missing or not a directory (links
// followed). Throws ROAD_INPUT_ERROR.
void road_check_data_dir(const std::string& dir);
// `rel` under the --data directory as the user wrote it.
std::string road_data_path(const std::string& dir, const std::string& rel);
// Text of a user's file for a message: at most `max_chars` of it, bytes
// that do not print written as \xNN, "..." when it was cut.
std::string road_shown_text(std::string_view text, size_t max_chars);
// Calls `line` with each line of `text` (without its line end), its 1-based
// number and whether a line end closed it, until it returns false; returns
// the number of the last line seen.
template <typename F>
size_t road_each_line(std::string_view text, F&& line) {
  size_t no = 0;
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    ++no;
    if (!line(text.substr(from, end - from), no, end < text.size())) break;
    from = end + 1;
  }
  return no;
}
// A number of a text file of one decimal number a line, and its line.
struct ROAD_NUMBER_LINE {
  DWORD line = 0;
  DWORD value = 0;
};
// A file of numbers is read up to this size.
constexpr uint64_t ROAD_NUMBERS_MAX_FILE_BYTES = uint64_t{1} << 20;
// The numbers of the regular file at `path` (at most
// ROAD_NUMBERS_MAX_FILE_BYTES), blank lines skipped; a line that is not a
// number from `low` to `high` is bad input "<path>:<line>: '<text>' is not
// <what> (a number from <low> to <high>)", the text cut to a few dozen
// characters.
std::vector<ROAD_NUMBER_LINE> road_read_numbers(const std::string& path, const std::string& what,
                                                DWORD low, DWORD high);
