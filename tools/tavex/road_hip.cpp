/*
 * Checks a block's register data, and any programming-sequence message beside it, against the
 * SOF_OFFSETS of its device data, and describes the synthetic data the block may take. Each public
 * function first reads the block's layout through layout_of, which gives the register kind, the
 * row-0 register count and one byte window per ordered row. least_of turns a layout into the
 * smallest data size the block takes, with the reason to report. A message is followed only for
 * the kinds 5 to 9, and for 6 and 9 only while tavex_gdr_avmm2_frm_prog_seq is on; its sections
 * for the kind's tile then bound the data instead of the windows. Every refusal is thrown as
 * ROAD_INPUT_ERROR naming the file and, where known, its line.
 */
#include "road_hip.h"

#include <google/protobuf/io/tokenizer.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

#include "host.h"
#include "road_errors.h"
#include "road_images.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::TextFormat;
using SECTION = PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_ADDRESS_SECTION;

// The device-data argument read by every layout_of call: a table of rows, each row's first four
// columns holding its first and last register, its start word and, in row 0, the register kind.
const char* const kSofOffsets = "SOF_OFFSETS";
// Synthetic data are rows of up to 2048 bits.
constexpr uint64_t kSynthRowBytes = 256;

// Register kinds 5 to 9 send register data by address range and are the only ones that may follow
// a programming-sequence message.
bool range_kind(DWORD kind) { return kind >= 5 && kind <= 9; }
// Of the range kinds, 6 and 9 send a fixed address map when no message is followed, and treat a
// section with start and length -1 as a flush marker.
bool fixed_map_kind(DWORD kind) { return kind == 6 || kind == 9; }

// What the device data of one block ask of its register data.
struct LAYOUT {
  DWORD kind = 0;
  int64_t registers = 0;  // of row 0; below 0 when its bounds are reversed
  struct WINDOW {
    DWORD row = 0;
    uint64_t start = 0, end = 0;
  };
  std::vector<WINDOW> windows;  // rows whose bounds are in order
};

// Throws when SOF_OFFSETS has fewer than four columns, so every later get_arg_value column index
// below 4 is in range.
LAYOUT layout_of(TAVEX_IBLOCK* block, const std::string& name, const std::string& sector) {
  const DWORD width = block->get_arg_width(kSofOffsets);
  if (width < 4) {
    throw ROAD_INPUT_ERROR("sector " + sector + ": block " + name +
                           " has no SOF_OFFSETS of four columns in its device data");
  }
  LAYOUT l;
  l.kind = block->get_arg_value(kSofOffsets, 0, 3);
  // Counted in 64 bits so that last below first gives a negative count instead of wrapping; bounds
  // 2 and 5 give 4 registers.
  l.registers = int64_t{block->get_arg_value(kSofOffsets, 0, 1)} -
                int64_t{block->get_arg_value(kSofOffsets, 0, 0)} + 1;
  // The flat argument size over the row width is the row count; a partial last row is dropped.
  const DWORD rows = block->get_arg_size(kSofOffsets) / width;
  for (DWORD r = 0; r < rows; ++r) {
    const DWORD first = block->get_arg_value(kSofOffsets, r, 0);
    const DWORD last = block->get_arg_value(kSofOffsets, r, 1);
    // Reversed bounds are the device data's fault, which the library names.
    if (last < first) continue;
    LAYOUT::WINDOW w;
    w.row = r;
    // Column 2 is a start in 32-bit words: start 16, first 0 and last 3 give the window [0x40,
    // 0x4C).
    w.start = uint64_t{block->get_arg_value(kSofOffsets, r, 2)} * 4;
    w.end = w.start + (uint64_t{last} - first) * 4;
    l.windows.push_back(w);
  }
  return l;
}

// Whether the library will follow the block's message.
bool follows_message(DWORD kind, const ROAD_HIP_MESSAGE* message) {
  // A null message, or a kind outside 5 to 9, is never followed.
  if (message == nullptr || !range_kind(kind)) return false;
  // For the fixed-map kinds the config switch decides between the message and the fixed map; the
  // other range kinds follow any message given.
  return !fixed_map_kind(kind) || cfg_is_on("tavex_gdr_avmm2_frm_prog_seq", 1) != 0;
}

std::string hex(uint64_t value) {
  // Room for "0x", 16 hex digits of a 64-bit value and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The least register data a block takes and what asks for it: the registers
// of row 0; unless the block follows a message, also every window of a
// range kind, and the fixed address map of the kinds 6 and 9.
struct LEAST {
  uint64_t bytes = 0;
  std::string why;
};

LEAST least_of(const LAYOUT& l, bool follows, const std::string& name, const std::string& sector) {
  LEAST least;
  // Keeps the largest demand; the reason is built only when a demand raises the size, and a tie
  // keeps the earlier reason.
  auto need = [&](uint64_t bytes, const std::function<std::string()>& why) {
    if (bytes > least.bytes) least = {bytes, why()};
  };
  const std::string block = name + " in " + sector;
  // Reversed row-0 bounds (a count of 0 or below) ask for no bytes.
  if (l.registers > 0) {
    need(uint64_t(l.registers) * 4, [&] {
      return "row 0 of the SOF_OFFSETS of " + block + " configures " + std::to_string(l.registers) +
             " registers";
    });
  }
  // A followed message bounds the data by its sections, which road_hip_check_message tests, so
  // only row 0 counts then.
  if (!range_kind(l.kind) || follows) return least;
  if (fixed_map_kind(l.kind)) {
    need(ROAD_HIP_FIXED_MAP_BYTES, [&] {
      return block + " is of register kind " + std::to_string(l.kind) +
             ", which without a .pbtxt message sends the fixed address map up to byte " +
             hex(ROAD_HIP_FIXED_MAP_BYTES);
    });
  }
  // Each window's end is a demand: row 0 configuring 10 registers asks 40 bytes, and a window
  // ending at 0x4C raises it to 76 with the window as the reason.
  for (const LAYOUT::WINDOW& w : l.windows) {
    need(w.end, [&] {
      return "the window [" + hex(w.start) + ", " + hex(w.end) + ") of SOF_OFFSETS row " +
             std::to_string(w.row) + " of " + block;
    });
  }
  return least;
}

// "<path>:<line>" of a field of a section, or the section itself.
std::string where(const ROAD_HIP_MESSAGE& m, const TextFormat::ParseInfoTree* tree,
                  const FieldDescriptor* field, int index) {
  // Without a parse tree, or when the field was not located, only the path is given; the parser's
  // line is 0-based, hence the + 1.
  if (tree != nullptr) {
    const google::protobuf::TextFormat::ParseLocation at = tree->GetLocation(field, index);
    if (at.line >= 0) return m.path + ":" + std::to_string(at.line + 1);
  }
  return m.path;
}

// Reports a parse error with its line; the first one is kept.
class COLLECTOR : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    // Only the first error is kept, since later ones usually follow from it; m_line stays 0-based
    // and -1 means none was reported.
    if (!m_error.empty()) return;
    m_line = line;
    m_error = message;
  }
  void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}

  int m_line = -1;
  std::string m_error;
};

}  // namespace

ROAD_IMAGE_SHAPE road_hip_shape(TAVEX_IBLOCK* block, const std::string& name,
                                const std::string& sector, bool fixed_map) {
  const LAYOUT l = layout_of(block, name, sector);
  ROAD_IMAGE_SHAPE s;
  s.any_size = true;
  s.max_bytes = ROAD_HIP_MAX_BYTES;
  s.register_kind = l.kind;
  // The least size is taken as if no message were followed, which is the largest demand least_of
  // can make.
  s.min_bytes = least_of(l, false, name, sector).bytes;
  // Synthetic data take the least size; a block that needs no register gets
  // one.
  s.bytes = std::max<uint64_t>(s.min_bytes, 4);
  // A fixed-map kind whose fixed map is not to be sent gets no synthetic data.
  if (fixed_map_kind(l.kind) && !fixed_map) s.bytes = 0;
  // Rows that fill the data exactly (whole registers; the run's bound on its
  // data keeps their count small).
  const uint64_t row_bytes = std::gcd(s.bytes, kSynthRowBytes);
  // For 40 bytes the gcd with 256 is 8, giving 5 rows of 64 bits; for 512 bytes, 2 rows of 2048
  // bits; for 0 bytes, 0 rows of 2048 bits.
  s.synth_rows = row_bytes != 0 ? static_cast<DWORD>(s.bytes / row_bytes) : 0;
  s.synth_row_bits = static_cast<DWORD>(8 * row_bytes);
  s.what = "the " + name + " register data of " + sector + ", whole 32-bit registers";
  return s;
}

std::unique_ptr<ROAD_HIP_MESSAGE> road_hip_parse_message(const std::string& text,
                                                         const std::string& path) {
  auto m = std::make_unique<ROAD_HIP_MESSAGE>();
  m->path = path;
  COLLECTOR errors;
  TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  parser.WriteLocationsTo(&m->locations);
  // On failure the collector's first error and its 1-based line are reported; the parser gives no
  // reason when nothing was collected.
  if (!parser.ParseFromString(text, &m->message)) {
    const std::string reason = errors.m_error.empty() ? "does not parse" : errors.m_error;
    throw ROAD_INPUT_ERROR(path + (errors.m_line >= 0 ? ":" + std::to_string(errors.m_line + 1)
                                                      : std::string()) +
                           ": " + reason + " (a programming-sequence message in protobuf text "
                                           "format)");
  }
  return m;
}

std::unique_ptr<ROAD_HIP_MESSAGE> road_hip_read_message(const std::string& path) {
  const IMAGE_BUFFER bytes =
      read_image_upto(path, ROAD_HIP_MAX_MESSAGE_BYTES, "a programming-sequence message");
  return road_hip_parse_message(
      std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size), path);
}

std::string road_hip_message_path(const std::string& data_file) {
  // Everything from the last ".bin" on is replaced: "a.bin" and "a.bin.x" both give "a.pbtxt",
  // while "a.dat" gives "a.dat.pbtxt".
  const size_t dot = data_file.rfind(".bin");
  return (dot == std::string::npos ? data_file : data_file.substr(0, dot)) + ".pbtxt";
}

void road_hip_check_message(const ROAD_HIP_MESSAGE& m, DWORD kind, uint64_t bytes,
                            const std::string& data_file) {
  // Kinds that have no tile code in tavex_hip_tile_codes take nothing from the message, so there
  // is nothing to check.
  const auto code = tavex_hip_tile_codes.find(kind);
  if (code == tavex_hip_tile_codes.end()) return;  // no tile reads it
  const auto* top = PB::BLOCKS_PROGRAMMING_SEQUENCE::descriptor();
  const FieldDescriptor* f_block = top->FindFieldByName("block");
  const FieldDescriptor* f_sections = PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK::descriptor()
                                          ->FindFieldByName("block_sections");
  const FieldDescriptor* f_address = PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS::descriptor()
                                         ->FindFieldByName("block_address_section");
  const FieldDescriptor* f_start = SECTION::descriptor()->FindFieldByName("start_address");
  const FieldDescriptor* f_length = SECTION::descriptor()->FindFieldByName("data_length");

  const bool flush_markers = fixed_map_kind(kind);
  // The total a message may send for the tile scales with the data size, with a floor for small
  // data.
  const uint64_t may_send =
      std::max(ROAD_HIP_MESSAGE_SEND_TIMES * bytes, ROAD_HIP_MESSAGE_MIN_SEND);
  uint64_t sections_read = 0, sent = 0;
  // Every block naming the tile is checked, and the section count and the bytes sent add up across
  // all of them.
  for (int b = 0; b < m.message.block_size(); ++b) {
    const PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK& block = m.message.block(b);
    if (block.block_name() != code->second) continue;
    const TextFormat::ParseInfoTree* block_tree = m.locations.GetTreeForNested(f_block, b);
    // Each matching block must hold exactly one sections entry, of type "AVMM", before its
    // sections are read.
    if (block.block_sections_size() != 1 || block.block_sections(0).section_type() != "AVMM") {
      throw ROAD_INPUT_ERROR(
          where(m, &m.locations, f_block, b) + ": block \"" + code->second + "\" holds " +
          std::to_string(block.block_sections_size()) +
          " block_sections; its tile reads exactly one, of section_type \"AVMM\"");
    }
    const TextFormat::ParseInfoTree* sections_tree =
        block_tree != nullptr ? block_tree->GetTreeForNested(f_sections, 0) : nullptr;
    const auto& sections = block.block_sections(0).block_address_section();
    for (int i = 0; i < sections.size(); ++i) {
      const SECTION& s = sections[i];
      const TextFormat::ParseInfoTree* tree =
          sections_tree != nullptr ? sections_tree->GetTreeForNested(f_address, i) : nullptr;
      // Counted before flush markers are skipped, so markers count toward the limit too.
      if (++sections_read > ROAD_HIP_MESSAGE_MAX_SECTIONS) {
        throw ROAD_INPUT_ERROR(where(m, tree, f_start, -1) + ": more than " +
                               std::to_string(ROAD_HIP_MESSAGE_MAX_SECTIONS) + " sections for "
                               "block \"" + code->second + "\" (flush markers included)");
      }
      // A flush marker needs both fields -1; any other negative field is refused below.
      if (flush_markers && s.start_address() == -1 && s.data_length() == -1) continue;
      if (s.start_address() < 0) {
        throw ROAD_INPUT_ERROR(where(m, tree, f_start, -1) + ": start_address " +
                               std::to_string(s.start_address()) + " is negative" +
                               (flush_markers ? " (only -1 with data_length -1 is a flush)" : ""));
      }
      if (s.data_length() < 0) {
        throw ROAD_INPUT_ERROR(where(m, tree, f_length, -1) + ": data_length " +
                               std::to_string(s.data_length()) + " is negative" +
                               (flush_markers ? " (only -1 with start_address -1 is a flush)" : ""));
      }
      // Words, counted in 64 bits: no int32 pair wraps.
      const uint64_t end = (uint64_t(s.start_address()) + uint64_t(s.data_length())) * 4;
      // Start 10 and length 6 end at byte 64, so 60 bytes of data are refused.
      if (end > bytes) {
        throw ROAD_INPUT_ERROR(where(m, tree, f_start, -1) + ": the section of words " +
                               std::to_string(s.start_address()) + " to " +
                               std::to_string(int64_t{s.start_address()} + s.data_length()) +
                               " ends at byte " + hex(end) + ", past the " + std::to_string(bytes) +
                               " bytes of " + data_file);
      }
      // Only after the section is known to lie within the data; flush markers add nothing.
      sent += uint64_t(s.data_length()) * 4;
      if (sent > may_send) {
        throw ROAD_INPUT_ERROR(
            where(m, tree, f_start, -1) + ": the sections of block \"" + code->second +
            "\" send " + std::to_string(sent) + " bytes by here, more than " +
            std::to_string(may_send) + " (" + std::to_string(ROAD_HIP_MESSAGE_SEND_TIMES) +
            " times the " + std::to_string(bytes) + " bytes of " + data_file + ", or " +
            std::to_string(ROAD_HIP_MESSAGE_MIN_SEND) + " when that is more)");
      }
    }
  }
}

void road_hip_check_offsets(TAVEX_IBLOCK* block, const std::string& name, const std::string& sector,
                            const std::string& device_file, const ROAD_HIP_MESSAGE* message) {
  const LAYOUT l = layout_of(block, name, sector);
  auto refuse = [&](const std::string& what) {
    throw ROAD_INPUT_ERROR(device_file + ": " + name + " SOF_OFFSETS: " + what + ", past the " +
                           std::to_string(ROAD_HIP_MAX_BYTES) + " bytes of register data a " +
                           "block takes (" + sector + ")");
  };
  // Row 0 is checked for every kind, and only when its bounds are in order.
  if (l.registers > 0 && uint64_t(l.registers) * 4 > ROAD_HIP_MAX_BYTES) {
    refuse("row 0 configures " + std::to_string(l.registers) + " registers");
  }
  // Windows bound the data only for range kinds 5, 7 and 8 when no message is followed; the
  // fixed-map kinds send their map, and a followed message is checked by road_hip_check_message.
  if (!range_kind(l.kind) || fixed_map_kind(l.kind) || follows_message(l.kind, message)) return;
  for (const LAYOUT::WINDOW& w : l.windows) {
    if (w.end > ROAD_HIP_MAX_BYTES) {
      refuse("the window [" + hex(w.start) + ", " + hex(w.end) + ") of row " +
             std::to_string(w.row) + " ends at byte " + hex(w.end));
    }
  }
}

uint64_t road_hip_message_sends(TAVEX_IBLOCK* block, const std::string& name,
                                const std::string& sector, const ROAD_HIP_MESSAGE* message) {
  const LAYOUT l = layout_of(block, name, sector);
  if (!follows_message(l.kind, message)) return 0;
  const auto code = tavex_hip_tile_codes.find(l.kind);
  if (code == tavex_hip_tile_codes.end()) return 0;
  uint64_t sent = 0;
  // Sums the positive lengths of all sections in every block named by the tile code, across all
  // its sections entries; flush markers and other negative lengths add nothing.
  for (const PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK& b : message->message.block()) {
    if (b.block_name() != code->second) continue;
    for (const PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS& sections : b.block_sections()) {
      for (const SECTION& s : sections.block_address_section()) {
        if (s.data_length() > 0) sent += uint64_t(s.data_length()) * 4;
      }
    }
  }
  return sent;
}

std::string road_hip_unmatched_tile(TAVEX_IBLOCK* block, const std::string& name,
                                    const std::string& sector, const ROAD_HIP_MESSAGE* message) {
  const LAYOUT l = layout_of(block, name, sector);
  if (!follows_message(l.kind, message)) return std::string();
  const auto code = tavex_hip_tile_codes.find(l.kind);
  if (code == tavex_hip_tile_codes.end()) return std::string();
  for (const PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK& b : message->message.block()) {
    // Any block naming the tile counts as a match, whatever its sections hold; otherwise the
    // tile's code is returned so the caller can report that the message never names it.
    if (b.block_name() == code->second) return std::string();
  }
  return code->second;
}

void road_hip_check(TAVEX_IBLOCK* block, const std::string& name, const std::string& sector,
                    uint64_t bytes, const std::string& data_file, const ROAD_HIP_MESSAGE* message) {
  const LAYOUT l = layout_of(block, name, sector);
  // Checked before the message and size checks, so a partial register is the first thing reported.
  if (bytes % 4 != 0) {
    throw ROAD_INPUT_ERROR(data_file + ": " + std::to_string(bytes) +
                           " bytes: register data are whole 32-bit registers (a multiple of 4 "
                           "bytes)");
  }
  const bool follows = follows_message(l.kind, message);
  // A message beside a kind outside 5 to 9 is refused as unused rather than ignored.
  if (message != nullptr && !range_kind(l.kind)) {
    throw ROAD_INPUT_ERROR(message->path + ": not used: " + name + " in " + sector +
                           " is of register kind " + std::to_string(l.kind) +
                           ", which sends its registers in channel frames and reads no "
                           "programming-sequence message (only the kinds 5 to 9 do)");
  }
  // After the check above only a fixed-map kind with the config switch off reaches here, for
  // example kind 6 while tavex_gdr_avmm2_frm_prog_seq is off.
  if (message != nullptr && !follows) {
    throw ROAD_INPUT_ERROR(message->path + ": not used: " + name + " in " + sector +
                           " is of register kind " + std::to_string(l.kind) +
                           ", which with tavex_gdr_avmm2_frm_prog_seq off sends the fixed "
                           "address map and reads no programming-sequence message");
  }
  // The least size depends on whether the message is followed, so it comes after the message
  // checks.
  const LEAST least = least_of(l, follows, name, sector);
  if (bytes < least.bytes) {
    throw ROAD_INPUT_ERROR(data_file + ": " + std::to_string(bytes) + " bytes, at least " +
                           std::to_string(least.bytes) + " expected (" + least.why + ")");
  }
  // Only a message that is followed has its sections tested against the data size.
  if (follows) road_hip_check_message(*message, l.kind, bytes, data_file);
}
