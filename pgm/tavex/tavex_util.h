// Shared utilities of the module: fatal-error checks, bit and CRC helpers,
// digests, formatting, dumps and the console logger.
#pragma once
#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host.h"

class NPCF_OB_DATA;

// ---------------------------------------------------------------------------
// Fatal-error checks
// ---------------------------------------------------------------------------

// Symbols a host may link against; everything else stays inside the module.
#define TAVEX_API __attribute__((visibility("default")))

#define TAVEX_MODULE "TAVEX"

// The source file a fatal error names: the file itself, unless it is one
// part of a larger component and defines this, before any include, to the
// component's file.
#ifndef TAVEX_SOURCE_FILE
#define TAVEX_SOURCE_FILE __FILE__
#endif

// A fatal internal error with `text` (a literal or a string built first).
#define TAVEX_FATAL(text) \
  MSG_INTERNAL_ERROR::report((text), TAVEX_MODULE, TAVEX_SOURCE_FILE, __LINE__)
// Fatal unless `cond` holds; the text is the condition as written.
#define TAVEX_ASSERT(cond)           \
  do {                               \
    if (!(cond)) TAVEX_FATAL(#cond); \
  } while (0)
// Fatal unless `cond` holds, reporting `text`.
#define TAVEX_CHECK(cond, text)     \
  do {                              \
    if (!(cond)) TAVEX_FATAL(text); \
  } while (0)
// Caller contracts too costly to check in release builds.
#ifndef NDEBUG
#define TAVEX_DEBUG_ASSERT(cond) TAVEX_ASSERT(cond)
#else
#define TAVEX_DEBUG_ASSERT(cond) \
  do {                           \
  } while (0)
#endif

// ---------------------------------------------------------------------------
// Little-endian integers
// ---------------------------------------------------------------------------

DWORD read_u32_le(const BYTE* p);
// Stores the low 16 bits, low byte first.
void write_u16_le(DWORD value, BYTE* dst);
void write_u32_le(DWORD value, BYTE* dst);
void write_u64_le(uint64_t value, BYTE* dst);

// ---------------------------------------------------------------------------
// Bit utilities. Bit n of a buffer is bit (n % 8) of byte (n / 8), bit 0 the
// least significant; ranges are visited in increasing bit number. Callers
// guarantee that every addressed bit lies inside the buffers.
// ---------------------------------------------------------------------------

// Copies `count` bits; with `keep` false each bit is stored complemented.
// Bits of the destination bytes outside the range are left as they are. The
// two ranges must not overlap.
void copy_bits(const BYTE* src, DWORD src_bit, BYTE* dst, DWORD dst_bit, DWORD count, bool keep);
// The same with 64-bit positions and count, for buffers past 2^32 bits.
void copy_bits64(const BYTE* src, uint64_t src_bit, BYTE* dst, uint64_t dst_bit, uint64_t count,
                 bool keep);
// Destination bit dst_bit + i receives source bit src_bit + count - 1 - i
// (complemented without `keep`); returns count. The ranges must not overlap.
DWORD copy_bits_reversed(const BYTE* src, DWORD src_bit, BYTE* dst, DWORD dst_bit, DWORD count,
                         bool keep);
// Exchanges bit bit_a of the byte at a with bit bit_b of the byte at b.
void swap_bits(BYTE* a, DWORD bit_a, BYTE* b, DWORD bit_b);
// True when every bit of the range is 1 (and for an empty range).
bool bits_all_set(const BYTE* data, DWORD first_bit, DWORD count);
// Writes the positions of the 1 bits of `mask`, lowest first; returns how many.
DWORD mask_to_bit_list(WORD* out, DWORD mask);
DWORD count_bits8(BYTE value);

// ---------------------------------------------------------------------------
// CRC utilities over bit ranges. The caller supplies the running value; no
// final XOR is applied.
// ---------------------------------------------------------------------------

// Reflected CRC-16 with polynomial 0xA001 (CRC-16/MODBUS from 0xFFFF).
WORD crc16_update(const BYTE* data, DWORD first_bit, DWORD bit_count, WORD crc);
// Reflected CRC-32, least significant bit first. Null data feeds zero bits,
// except on whole aligned bytes with the error-detection polynomial
// 0x88010000, where it is a fatal error.
DWORD crc32_lsb_update(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD poly);
// CRC-32 with the register shifted towards its most significant bit; input
// bits are still taken in increasing bit number. Null data feeds zero bits.
DWORD crc32_msb_update(const BYTE* data, DWORD first_bit, DWORD bit_count, DWORD crc, DWORD poly);
// Remainder of a total_bits-long vector with only bits bit0 and bit1 set,
// through the shift register whose feedback taps are `taps` (x^0 implied).
DWORD edcrc_syndrome(DWORD total_bits, DWORD bit0, DWORD bit1, const BYTE taps[32]);

// ---------------------------------------------------------------------------
// Option-bit values
// ---------------------------------------------------------------------------

// The default value of option-bit type `ob_type`: the default bits of every
// entry of that type, concatenated from the least significant end in list
// order (at most 32 bits). Without a matching entry the result is 0 and
// *found false; that is fatal when `found` is null.
DWORD get_ob_value(const std::vector<NPCF_OB_DATA*>* ob_list, DWORD ob_type, bool* found);

// ---------------------------------------------------------------------------
// Hexadecimal digits
// ---------------------------------------------------------------------------

// Exactly eight upper-case digits, leading zeros kept.
std::string to_hex_string(DWORD value);
// '0'-'9' give 0-9; any other character its upper-case code minus 55, so
// 'A'-'F' and 'a'-'f' give 10-15 (other characters are not rejected).
DWORD hex_digit_value(char c);

// ---------------------------------------------------------------------------
// Safe formatting: printf-style messages rendered without ever throwing.
// ---------------------------------------------------------------------------

// Renders `format` with `args` through fmt's printf engine. On any failure
// `out` becomes "(unprintable)" and the result is false.
bool safe_format(std::string& out, const char* format, fmt::printf_args args) noexcept;
// Replaces `out` with an account of the format and of each of its `count`
// arguments, each rendered on its own ("(unprintable)" when that fails).
void format_mismatch_dump(std::string& out, const char* format, size_t count,
                          fmt::format_args args) noexcept;

// Marks a format that is only known at run time; it is not checked at compile time.
struct tavex_runtime_format {
  const char* str;
};

namespace tavex_detail {

// Reached only during constant evaluation of a bad format, where a call to a
// non-constexpr function is the compile error.
void safe_sprintf_format_does_not_match_its_arguments();

template <typename T>
constexpr bool is_printf_string = std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                                  std::is_same_v<T, std::string> ||
                                  std::is_same_v<T, std::string_view> ||
                                  (std::is_array_v<T> &&
                                   std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);

template <typename T>
constexpr bool printf_accepts(char conv) {
  using U = std::remove_cvref_t<T>;
  switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c':
      return std::is_integral_v<U> || std::is_enum_v<U>;
    case 's':
      return is_printf_string<U>;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return std::is_floating_point_v<U>;
    case 'p':
      return std::is_pointer_v<U> || std::is_null_pointer_v<U>;
    default:
      return false;
  }
}

constexpr bool is_one_of(char c, const char* set) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

// Checks a printf-style format against the argument types, as the compiler
// does for printf itself: every conversion needs an argument of a type fmt's
// printf engine renders with it, and every argument needs a conversion.
template <typename... Args>
consteval void check_printf_format(const char* f) {
  constexpr size_t n = sizeof...(Args);
  constexpr bool (*accepts[n + 1])(char) = {&printf_accepts<Args>..., nullptr};
  size_t next = 0;
  auto take = [&](char conv) {
    if (next >= n || !accepts[next](conv)) safe_sprintf_format_does_not_match_its_arguments();
    ++next;
  };
  for (const char* p = f; *p; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (is_one_of(*p, "-+ #0")) ++p;
    if (*p == '*') {
      take('d');
      ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        take('d');
        ++p;
      }
      while (*p >= '0' && *p <= '9') ++p;
    }
    while (is_one_of(*p, "hljztL")) ++p;
    if (!*p || !is_one_of(*p, "diouxXcsfFeEgGaAp"))
      safe_sprintf_format_does_not_match_its_arguments();
    take(*p);
  }
  if (next != n) safe_sprintf_format_does_not_match_its_arguments();
}

}  // namespace tavex_detail

// A printf-style format checked against its argument types at compile time.
template <typename... Args>
struct tavex_format_string {
  consteval tavex_format_string(const char* s) : str(s) {
    tavex_detail::check_printf_format<Args...>(s);
  }
  tavex_format_string(tavex_runtime_format f) : str(f.str) {}
  const char* str;
};

// Renders a printf-style message; when the arguments do not fit the format
// the result is the account of format_mismatch_dump instead.
template <typename... Args>
std::string safe_sprintf(tavex_format_string<std::type_identity_t<Args>...> format,
                         const Args&... args) {
  std::string out;
  if (!safe_format(out, format.str, fmt::make_printf_args(args...)))
    format_mismatch_dump(out, format.str, sizeof...(Args), fmt::make_format_args(args...));
  return out;
}

// A diagnostic line of the module through the message library.
void gen_debug_print(MSG_D_LEVEL level, const char* format, ...) HOST_PRINTF(2, 3);

// ---------------------------------------------------------------------------
// Output files and dumps
// ---------------------------------------------------------------------------

// Hosts may pass any value; every value must be representable.
enum TAVEX_OUTPUT_FORMAT : DWORD {
  TAVEX_OUTPUT_HEX_TEXT = 1,
  TAVEX_OUTPUT_BINARY = 2,
  TAVEX_OUTPUT_BIT_TEXT = 3,
};

// Sharing mode that denies nothing. Output files ignore sharing modes on
// this platform; the value is accepted for the callers' sake.
constexpr int TAVEX_SHARE_DENY_NONE = 64;

// The stream every output file of the module is written through.
class corvane_ofstream : public std::ofstream {
 public:
  // Format 1 opens `path` for output and returns true (the stream's state
  // tells whether the file opened); any other format opens nothing: false.
  bool open_for_format(const std::string& path, TAVEX_OUTPUT_FORMAT format);
};

// Opens the full path of `path` with mode | out unless the stream is already
// open (then nothing changes). Failure leaves the stream failed; success
// clears its state.
void open_corvane_ofstream(corvane_ofstream& stream, const char* path, int mode, int share);
// Opens a golden image for writing. A file that does not open is passed over
// with one error line of the console logger naming its path: false.
bool open_golden_image(corvane_ofstream& out, const std::string& path);
// Writes a bit-packed image of `rows` rows of `cols` bits as bit text, a line
// per row: row r (from image bit r x cols) padded with zero bits to whole
// bytes, passed through `transform` when there is one, then written from its
// last bit down to bit 0, so the padding leads the line.
void dump_rows_reversed(corvane_ofstream& out, const BYTE* image, DWORD rows, DWORD cols,
                        const std::function<void(BYTE* row, DWORD row_bits)>& transform);

// Format 1: hexadecimal text, 2 bytes per line, with the label; format 3: one
// bit-text line; other formats write nothing.
void dump_data(std::ostream& out, TAVEX_OUTPUT_FORMAT format, const BYTE* data, DWORD bytes,
               std::string label);
// Hexadecimal text lines of `bytes_per_line` bytes, each line's last byte
// first; the first line carries "\t// label" when the label is not empty. An
// empty buffer writes only that label line (nothing without a label).
void dump_hex_data(std::ostream& out, const BYTE* data, DWORD data_size, DWORD bytes_per_line,
                   const std::string& label);
// One line of '1'/'0' characters, least significant bit of each byte first.
void dump_bit_text(std::ostream& out, const BYTE* data, DWORD data_size);

// ---------------------------------------------------------------------------
// Console logger: error and debug lines on standard output, only when the
// utility debug level allows it and standard output is a console.
// ---------------------------------------------------------------------------

// Stores min(level, 5); 0 (silent) at load.
void set_util_debug_level(DWORD level);
DWORD get_util_debug_level();
// Replaces the "standard output is a console" test (isatty(1)); null restores
// it. Returns the previous test.
using TAVEX_CONSOLE_CHECK = bool (*)();
TAVEX_CONSOLE_CHECK set_util_console_check(TAVEX_CONSOLE_CHECK check);

void log_error(const char* format, ...) HOST_PRINTF(1, 2);
void log_debug(DWORD level, const char* format, ...) HOST_PRINTF(2, 3);

// ---------------------------------------------------------------------------
// Digests of the top bitstream's hash blocks. `dest` receives 32 or 48 bytes.
// ---------------------------------------------------------------------------

bool tavex_sha256(const BYTE* data, size_t length, BYTE* dest);
bool tavex_sha384(const BYTE* data, size_t length, BYTE* dest);

// ---------------------------------------------------------------------------
// Instruction frames
// ---------------------------------------------------------------------------

class TAVEX_FRAME;

// Builds an instruction frame: header (opcode; with two header words also
// core_words + pad_words in the second), optional core, trailer with filler
// and CRC-16, optional padding. The caller owns the frame.
TAVEX_API TAVEX_FRAME* make_instruction_frame(DWORD opcode, DWORD word_bytes, bool two_header_words,
                                              DWORD core_words, bool core_zero, DWORD pad_words,
                                              bool pad_zero, WORD filler);

// ---------------------------------------------------------------------------
// Header-field writers
// ---------------------------------------------------------------------------

class TAVEX_IBLOCK;

// Writers of the header layouts that the device data give as settings blocks
// ("CNOC_HEADER", "CNT_HEADER", "COMP_FRAME_HDR", "ERAM_HEADER"). Each field
// is an option of the dynamic value named like the header; its width is read
// from the header block given and kept by that block. `dest` is a buffer laid
// out like the block's image, or null for the image itself. A null block
// writes nothing; a failed field write is an internal error.
TAVEX_API void write_cnoc_header(TAVEX_IBLOCK* block, DWORD src, DWORD len, DWORD msg_type, DWORD x,
                                 DWORD y, BYTE* dest);
// "CNT_HDR_RSVD" is written only when rsvd is not 0.
TAVEX_API void write_cnt_header(TAVEX_IBLOCK* block, DWORD write_op, DWORD len, DWORD areg,
                                DWORD offset, DWORD rsvd, BYTE* dest);
// Fields are written CH, FRTYPE, ULEN, S4, THR, then CHEXT and BANK only when
// not 0; note the argument order differs from the field order.
TAVEX_API void write_comp_frame_header(TAVEX_IBLOCK* block, DWORD ch, DWORD frtype, DWORD s4,
                                       DWORD thr, DWORD ulen, DWORD chext, DWORD bank, BYTE* dest);
TAVEX_API void write_eram_header(TAVEX_IBLOCK* block, DWORD addr, DWORD cmd, DWORD size,
                                 DWORD reserved, BYTE* dest);
