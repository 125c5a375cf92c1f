/*
 * Makes up and reads the user images of the blocks, walks the --data tree, and reads small text
 * files of numbers. Synthetic images are deterministic: a splitmix64 generator is seeded with the
 * run's seed XOR a hash of the image's name, so one name gives the same bits on every platform.
 * Each synthetic variant fills a zeroed buffer from allocate_image, either row by row, through a
 * frame map, or in rectangular blocks. Read images are sized with image_file_size before
 * read_whole_image fills an unzeroed buffer, so a file of the wrong size costs no allocation.
 * Every bad input becomes a ROAD_INPUT_ERROR that names the file.
 */
#include "road_images.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string_view>

#include "host_msg.h"
#include "road_errors.h"

namespace {

// splitmix64: small, fast and the same everywhere.
class RNG {
 public:
  explicit RNG(uint64_t seed) : m_state(seed) {}
  // Each call steps the state by a fixed odd constant and scrambles the result, so the sequence
  // depends only on the seed.
  uint64_t next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform in [0, n); n > 0.
  uint64_t below(uint64_t n) { return next() % n; }

 private:
  uint64_t m_state;
};

// Gives each image name its own generator stream under one seed.
uint64_t fnv1a(const std::string& text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// Bit n is bit n % 8 of byte n / 8; for example, bit 13 is bit 5 of byte 1.
void set_bit(BYTE* image, uint64_t bit) {
  image[bit / 8] = static_cast<BYTE>(image[bit / 8] | (1u << (bit % 8)));
}

bool get_bit(const BYTE* image, uint64_t bit) { return (image[bit / 8] >> (bit % 8)) & 1u; }

// A cell's or block's content of `bytes` bytes: about `ones_per_kbit` set
// bits per 1024, at least one.
std::vector<BYTE> sparse_content(RNG& rng, size_t bytes, const SYNTH_PROFILE& profile) {
  std::vector<BYTE> c(bytes, 0);
  const double bits = 8.0 * static_cast<double>(bytes);
  // With 128 bytes (1024 bits) and ones_per_kbit 4, this draws 0 to 7 ones, 4 on average; the max
  // below keeps at least one, and a repeated position sets no new bit.
  uint64_t ones = static_cast<uint64_t>(rng.unit() * 2.0 * profile.ones_per_kbit * bits / 1024);
  for (ones = std::max<uint64_t>(ones, 1); ones > 0; --ones)
    c[rng.below(bytes)] |= static_cast<BYTE>(1u << rng.below(8));
  return c;
}

// 2 MiB, the huge page size that the alignment and rounding below use.
constexpr uint64_t kHugePage = uint64_t{2} << 20;

// An image is read whole and then walked row by row several times; on 4 KB
// pages each page costs a fault and TLB misses, so the whole huge pages of a
// large image are asked for as such (the advice is only a hint).
IMAGE_BUFFER allocate_image(uint64_t size, bool zeroed) {
  IMAGE_BUFFER out;
  out.size = size;
  void* p = nullptr;
  if (size >= kHugePage) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up; 5
    // MiB becomes 6 MiB.
    p = std::aligned_alloc(kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
#ifdef MADV_HUGEPAGE
    // Only the huge pages that lie wholly within the image are advised.
    if (p != nullptr) madvise(p, size / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  } else {
    // A zero size still asks for one byte, so a null result always means the allocation failed.
    p = std::malloc(size != 0 ? size : 1);
  }
  if (p == nullptr) throw std::bad_alloc();
  out.bytes.reset(static_cast<BYTE*>(p));
  // Read images skip this, because the file overwrites every byte.
  if (zeroed) std::memset(p, 0, size);
  return out;
}

}  // namespace

// Memory from both aligned_alloc and malloc goes back through std::free, so one deleter serves
// both.
void IMAGE_BUFFER::FREE::operator()(BYTE* p) const { std::free(p); }

IMAGE_BUFFER synth_image(uint64_t seed, const std::string& name, DWORD rows, DWORD row_bits,
                         const SYNTH_PROFILE& profile) {
  const uint64_t total_bits = static_cast<uint64_t>(rows) * row_bits;
  IMAGE_BUFFER out = allocate_image((total_bits + 7) / 8, true);
  BYTE* image = out.data();
  // Zero-width rows leave an empty image and keep rng.below from being called with 0.
  if (row_bits == 0) return out;
  RNG rng(seed ^ fnv1a(name));
  const double mean_ones = profile.ones_per_kbit * row_bits / 1024.0;
  bool have_previous = false;
  uint64_t previous = 0;
  for (DWORD r = 0; r < rows; ++r) {
    // Rows that fail the used_rows draw stay all zero and do not become `previous`.
    if (rng.unit() >= profile.used_rows) continue;
    const uint64_t base = static_cast<uint64_t>(r) * row_bits;
    // A repeat copies the last used row, which need not be the adjacent row.
    if (have_previous && rng.unit() < profile.repeat_rows) {
      for (DWORD b = 0; b < row_bits; ++b) {
        if (get_bit(image, previous + b)) set_bit(image, base + b);
      }
    } else {
      // Clusters of up to eight set bits within 32-bit spans.
      uint64_t ones = static_cast<uint64_t>(rng.unit() * 2.0 * mean_ones + 0.5);
      // Each used row gets at least one set bit.
      if (ones == 0) ones = 1;
      while (ones > 0) {
        const uint64_t start = rng.below(row_bits);
        // Clusters take 1 to 8 bits and never more than remain; with 5 left, a cluster takes 1 to
        // 5.
        const uint64_t cluster = 1 + rng.below(ones < 8 ? ones : 8);
        // Each bit lands within 32 bits after `start`, and the modulo wraps it to the start of the
        // same row.
        for (uint64_t k = 0; k < cluster; ++k)
          set_bit(image, base + (start + rng.below(32)) % row_bits);
        ones -= cluster;
      }
    }
    have_previous = true;
    previous = base;
  }
  return out;
}

IMAGE_BUFFER synth_frame_image(uint64_t seed, const std::string& name, DWORD rows, DWORD row_bits,
                               const FRAME_SPACE& space, const SYNTH_PROFILE& profile) {
  const uint64_t total_bits = static_cast<uint64_t>(rows) * row_bits;
  IMAGE_BUFFER out = allocate_image((total_bits + 7) / 8, true);
  const DWORD height = space.frames_per_row;
  if (row_bits == 0 || height == 0) return out;
  // A frame holds the row's bits plus the DR1 gap, widened to hold all cells; with 100 row bits, a
  // gap of 2 and cells of 20 bytes, that is max(15, 20) = 20.
  DWORD frame_bytes = (row_bits + 7) / 8 + space.dr1_gap;
  DWORD cells_bytes = 0;
  for (DWORD w : space.cell_widths) cells_bytes += w;
  frame_bytes = std::max(frame_bytes, cells_bytes);

  // A content of a cell over one IP row.
  auto content_of = [&](RNG& rng, DWORD width) {
    return sparse_content(rng, static_cast<size_t>(height) * width, profile);
  };
  // Contents shared by every image of the seed, three per cell width: the
  // libraries 2D prediction finds across sectors.
  RNG shared(seed ^ 0x2D2D2D2Dull);
  // The palette is drawn from a name-independent stream, so every image of the seed shares it.
  std::map<DWORD, std::vector<std::vector<BYTE>>> palette;
  for (DWORD w : space.cell_widths) {
    // Widths that repeat reuse the contents of their first occurrence, so each distinct width
    // draws its three contents only once.
    if (palette.count(w) != 0) continue;
    for (int i = 0; i < 3; ++i) palette[w].push_back(content_of(shared, w));
  }

  RNG rng(seed ^ fnv1a(name));
  const uint64_t frames = space.bs_to_sof.size();
  std::vector<BYTE> frame(static_cast<size_t>(height) * frame_bytes);
  // Each pass composes one IP row of `height` frames, and the last may be partial.
  for (uint64_t first = 0; first < frames; first += height) {
    // One IP row: `height` frames, cell by cell. Of the cells in use,
    // `repeat_cells` repeat a shared content, some of the rest copy one with
    // a bit changed or repeat every four frames, the others are noise.
    std::fill(frame.begin(), frame.end(), 0);
    DWORD offset = 0;
    for (DWORD w : space.cell_widths) {
      // An unused cell still advances `offset`, so the cells after it stay in place.
      if (rng.unit() >= profile.used_cells) {
        offset += w;  // all zero
        continue;
      }
      const double pick = rng.unit();
      // The remainder after repeat_cells is split into three equal shares: with 0.6, picks below
      // 0.733 make a near copy, below 0.867 a four-frame repeat, and the rest are noise.
      const double rest = (1.0 - profile.repeat_cells) / 3;
      std::vector<BYTE> content;
      if (pick < profile.repeat_cells) {
        const double which = rng.unit();
        // The three shared contents are taken 60%, 30% and 10% of the time.
        content = palette[w][which < 0.6 ? 0 : which < 0.9 ? 1 : 2];
      } else if (pick < profile.repeat_cells + rest) {
        content = palette[w][rng.below(2)];
        content[rng.below(content.size())] ^= static_cast<BYTE>(1u << rng.below(8));
      } else if (pick < profile.repeat_cells + 2 * rest) {
        content = content_of(rng, w);
        // Content row h is frame h's w bytes, so copying from 4w bytes back makes frame h equal
        // frame h - 4.
        for (size_t i = 4 * static_cast<size_t>(w); i < content.size(); ++i)
          content[i] = content[i - 4 * w];
      } else {
        content = content_of(rng, w);
      }
      // Row h of the cell's content goes to frame h at the cell's offset.
      for (DWORD h = 0; h < height; ++h)
        std::copy_n(content.begin() + static_cast<size_t>(h) * w, w,
                    frame.begin() + static_cast<size_t>(h) * frame_bytes + offset);
      offset += w;
    }
    // Each frame bit goes where the map takes it from.
    for (DWORD h = 0; h < height && first + h < frames; ++h) {
      const uint64_t sof = space.bs_to_sof[first + h];
      // Frames that the map sends past the image's rows are dropped.
      if (sof >= rows) continue;
      const BYTE* bytes = frame.data() + static_cast<size_t>(h) * frame_bytes;
      // With dr0_bits 64 and a gap of 2, bytes 8 and 9 are the gap and are skipped, and byte 10
      // holds row bits 64 to 71.
      const DWORD dr1_byte = space.dr0_bits / 8 + space.dr1_gap;  // where DR1's bits start
      for (DWORD j = 0; j < frame_bytes; ++j) {
        if (bytes[j] == 0 || (j >= space.dr0_bits / 8 && j < dr1_byte)) continue;
        const uint64_t base = 8 * uint64_t{j >= dr1_byte ? j - space.dr1_gap : j};
        for (DWORD b = 0; b < 8; ++b) {
          const uint64_t i = base + b;
          // Bits past the row or past the map are dropped, as are map entries of row_bits or more.
          if (((bytes[j] >> b) & 1u) == 0 || i >= row_bits || i >= space.rbf_to_sof.size())
            continue;
          if (space.rbf_to_sof[i] < row_bits)
            set_bit(out.data(), sof * row_bits + space.rbf_to_sof[i]);
        }
      }
    }
  }
  return out;
}

IMAGE_BUFFER synth_block_image(uint64_t seed, const std::string& name, DWORD rows, DWORD cols,
                               const BLOCK_SPACE& space, const SYNTH_PROFILE& profile) {
  const uint64_t total_bits = static_cast<uint64_t>(rows) * cols;
  IMAGE_BUFFER out = allocate_image((total_bits + 7) / 8, true);
  const DWORD rpb = space.rows_per_block, cpb = space.cols_per_block;
  // Whole-byte block rows need cpb % 8 == 0, and more spare rows than rows would underflow the
  // group count, so either case leaves the image zero.
  if (rpb == 0 || cpb == 0 || cpb % 8 != 0 || space.spare_rows > rows) return out;
  // Rows and columns that do not fill a whole block stay zero.
  const uint64_t groups = (rows - space.spare_rows) / rpb, columns = cols / cpb;
  const size_t bytes = static_cast<size_t>(rpb) * (cpb / 8);

  RNG shared(seed ^ 0xE4A3E4A3ull);
  std::vector<std::vector<BYTE>> palette;
  for (int i = 0; i < 3; ++i) palette.push_back(sparse_content(shared, bytes, profile));

  RNG rng(seed ^ fnv1a(name));
  std::vector<BYTE> previous(bytes, 0), block(bytes);
  // a % columns moves fastest, so the column blocks of one group of rows come before the next
  // group.
  for (uint64_t a = 0; a < groups * columns; ++a) {
    const double rest = (1.0 - profile.repeat_cells) / 3;
    const double pick = rng.unit();
    // `pick` is drawn even for an unused block, so each block always consumes the same draws
    // before this test.
    if (rng.unit() >= profile.used_cells) {
      std::fill(block.begin(), block.end(), 0);
    } else if (pick < profile.repeat_cells) {
      const double which = rng.unit();
      block = palette[which < 0.6 ? 0 : which < 0.9 ? 1 : 2];
    } else if (pick < profile.repeat_cells + 2 * rest) {
      // A near copy of a shared content, or of the block before.
      block = pick < profile.repeat_cells + rest || a == 0 ? palette[rng.below(2)] : previous;
      block[rng.below(bytes)] ^= static_cast<BYTE>(1u << rng.below(8));
    } else {
      block = sparse_content(rng, bytes, profile);
    }
    // Row i of the block (from its top row down) is image row base + rpb - 1 - i.
    const uint64_t base = (a / columns) * rpb + space.spare_rows;
    const uint64_t column = (a % columns) * cpb;
    for (DWORD i = 0; i < rpb; ++i) {
      // With rpb 4 and base 10, block row 0 goes to image row 13 and block row 3 to image row 10.
      const uint64_t row_start = (base + rpb - 1 - i) * cols + column;
      for (DWORD k = 0; k < cpb; ++k) {
        if (((block[i * (cpb / 8) + k / 8] >> (k % 8)) & 1u) != 0)
          set_bit(out.data(), row_start + k);
      }
    }
    // Unused blocks become `previous` too, so a near copy of the block before may start from
    // zeros.
    previous = block;
  }
  return out;
}

namespace {

// The size of the regular file at `path`; throws ROAD_INPUT_ERROR otherwise.
uint64_t image_file_size(const std::string& path, const std::string& what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) throw ROAD_INPUT_ERROR(path + ": no such file (expected " + what + ")");
  if (!fs::is_regular_file(status)) throw ROAD_INPUT_ERROR(path + ": not a regular file");
  // A failure to get the size comes back through `ec` rather than an exception.
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw ROAD_INPUT_ERROR(path + ": cannot read the size: " + ec.message());
  return size;
}

// Reads exactly `size` bytes of the file, whose size was checked before.
IMAGE_BUFFER read_whole_image(const std::string& path, uint64_t size) {
  IMAGE_BUFFER out = allocate_image(size, false);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ROAD_INPUT_ERROR(path + ": cannot be opened: " + std::strerror(errno));
  uint64_t got = 0;
  int error = 0;
  while (got < size) {
    // The loop keeps reading after short reads until `size` bytes are in or read fails.
    const ssize_t n = read(fd, out.data() + got, size - got);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // n == 0 means end of file, so `error` stays 0 and the message says the file ended early.
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    got += static_cast<uint64_t>(n);
  }
  // The descriptor is closed before any throw, so it does not leak.
  close(fd);
  // A file that shrank under us is still a bad input.
  if (got != size) {
    throw ROAD_INPUT_ERROR(
        path + ": cannot be read" +
        (error != 0 ? ": " + std::string(std::strerror(error)) : std::string(": it ended early")));
  }
  return out;
}

}  // namespace

IMAGE_BUFFER read_image(const std::string& path, uint64_t expected_bytes, const std::string& what) {
  const uint64_t size = image_file_size(path, what);
  // The size is checked before allocation, so a wrong file is refused without reading it.
  if (size != expected_bytes) {
    throw ROAD_INPUT_ERROR(path + ": wrong image size: " + std::to_string(size) +
                           " bytes, expected " + std::to_string(expected_bytes) + " (" + what +
                           ")");
  }
  return read_whole_image(path, size);
}

IMAGE_BUFFER read_image_either(const std::string& path, uint64_t bytes, uint64_t other_bytes,
                               const std::string& what) {
  const uint64_t size = image_file_size(path, what);
  if (size != bytes && size != other_bytes) {
    throw ROAD_INPUT_ERROR(path + ": wrong image size: " + std::to_string(size) +
                           " bytes, expected " + std::to_string(bytes) + " or " +
                           std::to_string(other_bytes) + " (" + what + ")");
  }
  return read_whole_image(path, size);
}

IMAGE_BUFFER read_image_upto(const std::string& path, uint64_t max_bytes, const std::string& what) {
  const uint64_t size = image_file_size(path, what);
  // Smaller files are accepted, including empty ones.
  if (size > max_bytes) {
    // Not only images come here: `what` says what the file is.
    throw ROAD_INPUT_ERROR(path + ": " + msg_too_large(size, max_bytes, what));
  }
  return read_whole_image(path, size);
}

namespace {

void walk_data(const std::string& dir, const std::string& rel, int depth,
               const std::function<bool(const ROAD_DATA_ENTRY&)>& visit) {
  namespace fs = std::filesystem;
  // An empty `rel` stands for the --data directory itself.
  const fs::path here = rel.empty() ? fs::path(dir) : fs::path(dir) / rel;
  const std::string here_shown = rel.empty() ? dir : road_data_path(dir, rel);
  std::error_code ec;
  std::vector<std::string> names;
  // Iteration stops at the first error, and the error is reported after the loop.
  for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) throw ROAD_INPUT_ERROR(here_shown + ": cannot be read: " + ec.message());
  // Names are gathered first and sorted as byte strings, so the visit order does not depend on the
  // filesystem.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    ROAD_DATA_ENTRY e;
    e.rel = rel.empty() ? name : rel + "/" + name;
    e.shown = road_data_path(dir, e.rel);
    e.depth = depth;
    const fs::path p = here / name;
    // fs::status follows links, while symlink_status below looks at the link itself, which tells a
    // dangling link from an unreadable entry.
    const fs::file_status st = fs::status(p, ec);
    if (!fs::exists(st)) {
      throw ROAD_INPUT_ERROR(e.shown + (fs::is_symlink(fs::symlink_status(p, ec))
                                            ? ": a symbolic link to nothing"
                                            : ": cannot be read: " + ec.message()));
    }
    e.directory = fs::is_directory(st);
    if (e.directory) {
      // Opening the directory tells whether it is empty, and a directory that cannot be listed is
      // refused here, before it is visited.
      fs::directory_iterator inside(p, ec);
      if (ec) throw ROAD_INPUT_ERROR(e.shown + ": cannot be read: " + ec.message());
      e.empty = inside == fs::directory_iterator();
    }
    // The walk goes down only when `visit` asks and the entry is a directory.
    if (visit(e) && e.directory) walk_data(dir, e.rel, depth + 1, visit);
  }
}

}  // namespace

void road_walk_data(const std::string& dir,
                    const std::function<bool(const ROAD_DATA_ENTRY&)>& visit) {
  walk_data(dir, "", 0, visit);
}

void road_check_data_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (!fs::exists(st)) throw ROAD_INPUT_ERROR(dir + ": no such directory (the --data images)");
  if (!fs::is_directory(st)) {
    throw ROAD_INPUT_ERROR(dir + ": not a directory (--data names the directory of the images)");
  }
}

std::string road_data_path(const std::string& dir, const std::string& rel) {
  // A '/' is added only when `dir` does not already end in one: "data" and "data/" with "a/b" both
  // give "data/a/b".
  return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + rel;
}

std::vector<ROAD_NUMBER_LINE> road_read_numbers(const std::string& path, const std::string& what,
                                                DWORD low, DWORD high) {
  // The file size is bounded before the text is read.
  const IMAGE_BUFFER file =
      read_image_upto(path, ROAD_NUMBERS_MAX_FILE_BYTES, what + ", one a line");
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size);
  std::vector<ROAD_NUMBER_LINE> numbers;
  road_each_line(text, [&](std::string_view line, size_t line_no, bool) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return true;
    // Spaces, tabs and CR are trimmed from both ends, so CRLF files parse.
    const std::string_view number = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    const bool digits = number.find_first_not_of("0123456789") == std::string_view::npos;
    uint64_t value = 0;
    bool in_range = digits;
    // Accumulation stops once the value passes `high`, and since `high` fits in a DWORD, 10 *
    // value + 9 always fits in 64 bits; with high 100, "123" stops at 123. Leading zeros are
    // accepted, so "007" gives 7.
    for (size_t k = 0; in_range && k < number.size(); ++k) {
      value = 10 * value + static_cast<uint64_t>(number[k] - '0');
      in_range = value <= high;
    }
    // A non-digit, a value above `high` or a value below `low` all give the same message.
    if (!in_range || value < low) {
      throw ROAD_INPUT_ERROR(path + ":" + std::to_string(line_no) + ": '" +
                             road_shown_text(number, 32) + "' is not " + what +
                             " (a number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ")");
    }
    numbers.push_back({static_cast<DWORD>(line_no), static_cast<DWORD>(value)});
    return true;
  });
  return numbers;
}

std::string road_shown_text(std::string_view text, size_t max_chars) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text.substr(0, max_chars)) {
    const auto b = static_cast<unsigned char>(c);
    // Printable ASCII (0x20 to 0x7E) is kept as it is; any other byte becomes \xNN, so a tab shows
    // as \x09.
    if (b >= 0x20 && b < 0x7F) {
      shown += c;
    } else {
      shown += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
  }
  // "..." is added only when the text was longer than `max_chars`.
  return text.size() > max_chars ? shown + "..." : shown;
}
