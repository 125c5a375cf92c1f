/*
 * Turns the text or binary form of a device-data file into NPCF_INFO records and back again.
 * Reading goes through read_into, which enforces the size cap and chooses the binary form by its
 * magic prefix or parses protobuf text format while recording field locations. build_info then
 * walks the parsed DdbFile through one builder per section. Each builder is guided by a NODE that
 * carries the file name, the field path, the source position and a byte budget shared by the whole
 * file. A failed check throws LOAD_ERROR, which npcf_ddb_build and npcf_ddb_load_bytes turn into
 * an error string. Export walks an NPCF_INFO back into a DdbFile, leaving zero or false fields
 * unset, and to_text/to_binary serialize it.
 */
#include "npcf_ddb.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "host_msg.h"
#include "npcf_data_server.h"
#include "npcf_manager.h"

namespace {

// Uses the header's NPCF_DDB_MAX_FILE_BYTES, the cap on the file's own length, which is separate
// from kMaxFileBytes, the cap on what its sizes ask for.
std::string too_large(uint64_t bytes) {
  return msg_too_large(bytes, NPCF_DDB_MAX_FILE_BYTES, "a device-data file");
}

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::TextFormat;
using TREE = TextFormat::ParseInfoTree;

// Sizes taken from a file that decide an allocation: far above any real
// device, far below what would exhaust memory. Each item has its own cap, and
// what a whole file asks for has one too, so that many items at their caps
// cannot add up to gigabytes.
constexpr DWORD kMaxBits = 1u << 24;    // an option's size and default
// 1u << 24 is 16777216; kMaxWords, 1u << 20, is 1048576 words, 4 MiB at 4 bytes a word;
// kMaxFileBytes, 1 << 26, is 67108864 bytes.
constexpr DWORD kMaxFrames = 1u << 24;  // an S4 list's SOF frames
constexpr DWORD kMaxSlots = 1u << 24;   // a parameter's data slots
constexpr DWORD kMaxWords = 1u << 20;   // a settings block, a frame part, an instruction part
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 26;  // all of a file's sizes, in bytes

// Carries the finished message; only npcf_ddb_build and npcf_ddb_load_bytes catch it, so a throw
// from any builder abandons the whole record.
struct LOAD_ERROR {
  std::string text;
};

// Stored 1-based, converted from protobuf's 0-based positions in at() and in COLLECTOR.
struct LOC {
  int line = 0;  // 1-based; 0 when unknown (binary form)
  int column = 0;
};

// The bytes the sizes of one file ask for so far, against kMaxFileBytes.
struct BUDGET {
  // build_info makes one BUDGET per file, and every NODE derived from its root points at it, so
  // charges add up across sections.
  uint64_t used = 0;
};

// One message of the file being built, with where it came from.
class NODE {
 public:
  // m_file and m_msg are references, so the name string and the parsed message must outlive the
  // node; in build_info both are the caller's objects.
  NODE(const std::string& file, const Message& msg, const TREE* tree, std::string path, LOC loc,
       BUDGET* budget)
      : m_file(file),
        m_msg(msg),
        m_tree(tree),
        m_path(std::move(path)),
        m_loc(loc),
        m_budget(budget) {}

  // Where the value `index` of `field` stands (this message's place if unknown).
  LOC at(const char* field, int index = -1) const {
    // The binary form has no tree, so positions fall back to the node's own place.
    if (m_tree != nullptr) {
      const FieldDescriptor* fd = descriptor(field);
      // A repeated field as a whole stands where its first value does.
      if (fd->is_repeated() && index < 0) index = 0;
      // ParseInfoTree indexes singular fields with -1 and repeated ones from 0.
      if (!fd->is_repeated()) index = -1;
      TextFormat::ParseLocation l = m_tree->GetLocation(fd, index);
      // Values of a [a, b, ...] list are not placed one by one: use the list's place.
      if (l.line < 0 && index > 0) l = m_tree->GetLocation(fd, 0);
      if (l.line >= 0) return LOC{l.line + 1, l.column + 1};
    }
    return m_loc;
  }

  NODE child(const char* field, int index, const Message& sub) const {
    // A missing nested tree (binary form, or a value not found) leaves the child with the place
    // where its field stands in the parent, and a path such as "device.parameter[3]".
    const TREE* tree =
        m_tree != nullptr ? m_tree->GetTreeForNested(descriptor(field), index) : nullptr;
    return NODE(m_file, sub, tree, field_path(field, index), at(field, index), m_budget);
  }

  // `value` of `field`, which must not exceed `cap` (`unit` names what it counts).
  void cap(const char* field, uint64_t value, uint64_t cap, const char* unit) const {
    // For example, cap("size", 20000000, kMaxBits, "bits") fails with "size 20000000 exceeds
    // 16777216 bits".
    if (value > cap) {
      fail(field, -1,
           std::string(field) + " " + std::to_string(value) + " exceeds " + std::to_string(cap) +
               " " + unit);
    }
  }
  // Adds what `field` makes the loaded data or its users allocate to the
  // file's total.
  void charge(const char* field, uint64_t bytes) const {
    // The total is tested after adding, so the error names the field that pushed it over 67108864
    // bytes.
    m_budget->used += bytes;
    if (m_budget->used > kMaxFileBytes) {
      fail(field, -1,
           "the file's sizes ask for more than " + std::to_string(kMaxFileBytes) +
               " bytes in total");
    }
  }

  [[noreturn]] void fail(const char* field, int index, const std::string& what) const {
    throw LOAD_ERROR{prefix(at(field, index)) + field_path(field, index) + ": " + what};
  }
  [[noreturn]] void fail_here(const std::string& what) const {
    throw LOAD_ERROR{prefix(m_loc) + (m_path.empty() ? "" : m_path + ": ") + what};
  }
  void require(bool present, const char* field) const {
    // Presence is checked with has_ accessors, so a field written with a zero or empty value still
    // counts as present.
    if (!present) fail_here(std::string("missing ") + field);
  }

 private:
  const FieldDescriptor* descriptor(const char* field) const {
    return m_msg.GetDescriptor()->FindFieldByName(field);
  }
  std::string field_path(const char* field, int index) const {
    std::string path = m_path.empty() ? field : m_path + "." + field;
    if (index >= 0) path += "[" + std::to_string(index) + "]";
    return path;
  }
  std::string prefix(LOC loc) const {
    if (loc.line <= 0) return m_file + ": ";
    return m_file + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + ": ";
  }

  const std::string& m_file;
  const Message& m_msg;
  const TREE* m_tree;
  std::string m_path;
  LOC m_loc;
  BUDGET* m_budget;
};

// Only wording for error messages; the lookups themselves take the kind.
const char* kind_label(NPCF_ENUM_KIND kind) {
  switch (kind) {
    case NPCF_ENUM_TYPE_FAMILY:
      return "family";
    case NPCF_ENUM_TYPE_DEVICE:
      return "device";
    case NPCF_ENUM_TYPE_BLOCK:
      return "block type";
    case NPCF_ENUM_TYPE_DYN_DATA:
      return "dynamic-data type";
    case NPCF_ENUM_TYPE_OB_DATA:
      return "option-bit type";
    case NPCF_ENUM_TYPE_FRAME:
      return "frame type";
    case NPCF_ENUM_TYPE_PARAMETER:
      return "parameter";
    case NPCF_ENUM_TYPE_INSTRUCTION:
      return "instruction";
    case NPCF_ENUM_TYPE_ARGUMENT:
      return "argument";
    default:
      return "value";
  }
}

// A vocabulary value given by name, or by a decimal number (any 32-bit value).
DWORD resolve(const NODE& n, const char* field, const std::string& text, NPCF_ENUM_KIND kind) {
  // All digits means a number: "4294967295" fits, "4294967296" fails. The length test comes first
  // so stoull never sees a value beyond 64 bits, which would throw out_of_range instead of
  // LOAD_ERROR. "-1" is not all digits and is looked up as a name.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    if (text.size() > 10 || std::stoull(text) > 0xFFFFFFFFull) {
      n.fail(field, -1, "number " + text + " does not fit in 32 bits");
    }
    return static_cast<DWORD>(std::stoull(text));
  }
  DWORD value = 0;
  // Any text that is not all digits must be a name NPCF_MANAGER knows for this kind.
  if (!NPCF_MANAGER::check_type_name_supported(kind, text, &value)) {
    n.fail(field, -1, std::string("unknown ") + kind_label(kind) + " name \"" + text + "\"");
  }
  return value;
}

// Whitespace is skipped anywhere, even between the two digits of one byte: "0a 1B" gives {0x0A,
// 0x1B}, and "a b" gives {0xAB}.
std::vector<BYTE> parse_hex(const NODE& n, const char* field, const std::string& text) {
  std::vector<BYTE> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      n.fail(field, -1, std::string("'") + c + "' is not a hex digit");
    }
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<BYTE>(high << 4 | v));
      high = -1;
    }
  }
  // A trailing half byte is refused rather than padded.
  if (high >= 0) n.fail(field, -1, "odd number of hex digits");
  return bytes;
}

std::unique_ptr<NPCF_OB_DATA> build_option(const NODE& n, const npcf_ddb::Option& o) {
  n.require(o.has_type(), "type");
  n.require(o.has_size(), "size");
  const DWORD type = resolve(n, "type", o.type(), NPCF_ENUM_TYPE_OB_DATA);
  n.cap("size", o.size(), kMaxBits, "bits");
  // Without length, the default's width is the option's size in bits.
  const DWORD length = o.has_length() ? o.length() : o.size();
  n.cap("length", length, kMaxBits, "bits");
  // The default is held here; a header field of that size is built per write.
  n.charge(o.has_length() ? "length" : "size", (uint64_t{std::max(length, o.size())} + 7) / 8);
  auto ob = std::make_unique<NPCF_OB_DATA>(type, o.bit_index(), o.aux(), o.size(), o.link());
  // Both forms at once are ambiguous and refused; with neither, value() reads as 0.
  if (o.has_value() && o.has_value_hex()) n.fail("value_hex", -1, "give value or value_hex");
  if (o.has_value_hex()) {
    std::vector<BYTE> bytes = parse_hex(n, "value_hex", o.value_hex());
    // The bytes fill length bits with the lowest byte first, and no more than need bytes are
    // allowed. When exactly need are given and length is not a multiple of 8, the last byte must
    // be clear from bit length % 8 up. With length 12, "ff0f" fits because 0x0F >> 4 is 0, while
    // "ff1f" fails. A shorter string is padded with zero bytes by the resize.
    const size_t need = (static_cast<size_t>(length) + 7) / 8;
    bool fits = bytes.size() <= need;
    if (fits && bytes.size() == need && length % 8 != 0) {
      fits = (bytes.back() >> (length % 8)) == 0;
    }
    if (!fits)
      n.fail("value_hex", -1, "default does not fit in " + std::to_string(length) + " bits");
    bytes.resize(need, 0);
    ob->set_data(bytes.data(), length);
  } else {
    // The test is limited to length below 64 because shifting a 64-bit value by 64 or more is
    // undefined; with length 4, value 16 fails since 16 >> 4 is 1.
    if (length < 64 && (o.value() >> length) != 0) {
      n.fail("value", -1,
             "default " + std::to_string(o.value()) + " does not fit in " + std::to_string(length) +
                 " bits");
    }
    ob->set_value(o.value(), length);
  }
  return ob;
}

void build_block(const NODE& n, const npcf_ddb::Block& b, NPCF_BLOCK_INFO* out) {
  n.require(b.has_type(), "type");
  out->set_block_type(resolve(n, "type", b.type(), NPCF_ENUM_TYPE_BLOCK));
  n.cap("length_words", b.length_words(), kMaxWords, "words");
  // Words are charged at 4 bytes each; constants are neither capped nor charged.
  n.charge("length_words", uint64_t{b.length_words()} * 4);
  out->set_static(b.is_static(), b.length_words(), b.crc(), b.fill_ones());
  for (const npcf_ddb::Const& c : b.constant()) out->add_const(c.word(), c.value());
  for (int i = 0; i < b.dyn_size(); ++i) {
    const npcf_ddb::Dyn& d = b.dyn(i);
    const NODE dn = n.child("dyn", i, d);
    dn.require(d.has_type(), "type");
    dn.require(d.has_bit_count(), "bit_count");
    NPCF_DYN_DATA* dyn =
        out->add_dyn(resolve(dn, "type", d.type(), NPCF_ENUM_TYPE_DYN_DATA), d.base_word(),
                     d.start_bit(), d.bit_count(), d.word_mask(), d.column_first());
    for (int j = 0; j < d.option_size(); ++j) {
      dyn->edit_ob_list().add(build_option(dn.child("option", j, d.option(j)), d.option(j)));
    }
  }
  if (b.has_frame()) {
    const npcf_ddb::Frame& f = b.frame();
    const NODE fn = n.child("frame", -1, f);
    fn.require(f.has_frame_type(), "frame_type");
    // Bit 31 of frame->mode carries fill_ones (set below), so the mode itself must fit in the low
    // 31 bits; export splits them apart again.
    if (f.frame_mode() > 0x7FFFFFFFu) fn.fail("frame_mode", -1, "frame mode exceeds 31 bits");
    const std::pair<const char*, DWORD> parts[] = {{"header_words", f.header_words()},
                                                   {"core_words", f.core_words()},
                                                   {"trailer_words", f.trailer_words()},
                                                   {"padding_words", f.padding_words()}};
    // Each part is capped on its own and all four are charged, so a frame can ask for at most 4
    // MiB per part.
    for (const auto& [field, words] : parts) {
      fn.cap(field, words, kMaxWords, "words");
      fn.charge(field, uint64_t{words} * 4);
    }
    NPCF_FRAME_DATA* frame =
        out->make_frame(resolve(fn, "frame_type", f.frame_type(), NPCF_ENUM_TYPE_FRAME));
    frame->word1 = f.word1();
    frame->header_words = f.header_words();
    frame->core_words = f.core_words();
    frame->trailer_words = f.trailer_words();
    frame->padding_words = f.padding_words();
    frame->reserved = f.reserved();
    frame->mode = f.frame_mode() | (f.fill_ones() ? 0x80000000u : 0u);
    frame->crc_covers_header = f.crc_covers_header();
  }
  for (int i = 0; i < b.instruction_size(); ++i) {
    const npcf_ddb::Instruction& in = b.instruction(i);
    const NODE inn = n.child("instruction", i, in);
    inn.require(in.has_type(), "type");
    inn.cap("core_words", in.core_words(), kMaxWords, "words");
    inn.charge("core_words", uint64_t{in.core_words()} * 4);
    // Negative padding is computed by the reader of the frame.
    if (in.pad_words() > 0) {
      inn.cap("pad_words", static_cast<uint64_t>(in.pad_words()), kMaxWords, "words");
      inn.charge("pad_words", static_cast<uint64_t>(in.pad_words()) * 4);
    }
    out->add_instr(std::make_unique<NPCF_INSTRUCTION>(
        resolve(inn, "type", in.type(), NPCF_ENUM_TYPE_INSTRUCTION), in.opcode(),
        in.two_header_words(), in.core_words(), in.core_fill(), in.pad_words(), in.pad_fill()));
  }
}

std::unique_ptr<NPCF_FAMILY_INFO> build_family(const NODE& n, const npcf_ddb::FamilySection& f) {
  n.require(f.has_family_type(), "family_type");
  n.require(f.has_data_width(), "data_width");
  auto family = std::make_unique<NPCF_FAMILY_INFO>(
      resolve(n, "family_type", f.family_type(), NPCF_ENUM_TYPE_FAMILY), f.data_width());
  family->edit_block_list().ensure();
  for (int i = 0; i < f.block_size(); ++i) {
    // add_block(0) makes the block slot, and build_block then sets its type and contents.
    build_block(n.child("block", i, f.block(i)), f.block(i), family->add_block(0));
  }
  return family;
}

std::unique_ptr<NPCF_PARAMETER> build_parameter(const NODE& n, const npcf_ddb::Parameter& p) {
  n.require(p.has_block(), "block");
  n.require(p.has_type(), "type");
  auto param =
      std::make_unique<NPCF_PARAMETER>(resolve(n, "block", p.block(), NPCF_ENUM_TYPE_BLOCK),
                                       resolve(n, "type", p.type(), NPCF_ENUM_TYPE_PARAMETER), 0);
  // values[i] sits at offset i and each datum at its own offset; end is one past the highest
  // offset seen.
  uint64_t end = 0;  // highest offset + 1
  for (int i = 0; i < p.values_size(); ++i) {
    param->add_datum(static_cast<DWORD>(i), p.values(i));
    end = std::max<uint64_t>(end, static_cast<uint64_t>(i) + 1);
  }
  for (int i = 0; i < p.datum_size(); ++i) {
    const npcf_ddb::Datum& d = p.datum(i);
    param->add_datum(d.offset(), d.value(), d.name());
    end = std::max<uint64_t>(end, static_cast<uint64_t>(d.offset()) + 1);
  }
  // A given size is only capped; it may be smaller than end.
  if (p.has_size()) {
    n.cap("size", p.size(), kMaxSlots, "slots");
    param->set_size(p.size());
  } else {
    if (end > kMaxSlots) {
      n.fail_here("highest datum offset " + std::to_string(end - 1) + " makes a size above " +
                  std::to_string(kMaxSlots) + " slots");
    }
    // Without a size, values of length 3 and a datum at offset 9 give size 10.
    param->set_size(static_cast<DWORD>(end));
  }
  // Its users copy the values into an array of its size.
  n.charge(p.has_size() ? "size" : "datum", uint64_t{param->get_size()} * 4);
  return param;
}

std::unique_ptr<NPCF_ARG> build_argument(const NODE& n, const npcf_ddb::Argument& a) {
  n.require(a.has_block(), "block");
  n.require(a.has_type(), "type");
  n.require(a.has_width(), "width");
  const DWORD block = resolve(n, "block", a.block(), NPCF_ENUM_TYPE_BLOCK);
  const DWORD type = resolve(n, "type", a.type(), NPCF_ENUM_TYPE_ARGUMENT);
  const bool u8 = a.elem() == npcf_ddb::Argument::U8;
  std::vector<DWORD> values;
  // Hex input is only for U8 elements and excludes values; each byte becomes one DWORD.
  if (a.has_hex()) {
    if (!u8) n.fail("hex", -1, "hex data needs elem: U8");
    if (a.values_size() > 0) n.fail("hex", -1, "give values or hex");
    std::vector<BYTE> bytes = parse_hex(n, "hex", a.hex());
    values.assign(bytes.begin(), bytes.end());
  } else {
    values.assign(a.values().begin(), a.values().end());
    // In U8 mode a value above 0xFF fails, naming its index, for example values[2].
    for (int i = 0; u8 && i < a.values_size(); ++i) {
      if (a.values(i) > 0xFF) {
        n.fail("values", i, "value " + std::to_string(a.values(i)) + " does not fit in a byte");
      }
    }
  }
  const DWORD width = a.width();
  // Width 0 is allowed only with no values; otherwise the values must fill whole rows: 6 values
  // with width 4 fails.
  if (width == 0 && !values.empty()) n.fail("width", -1, "width 0 with values");
  if (width != 0 && values.size() % width != 0) {
    n.fail("values", -1,
           std::to_string(values.size()) + " values do not fill rows of width " +
               std::to_string(width));
  }
  // Spare-row arguments are [start, end] pairs whose end is not below their start: {5, 3} fails at
  // values[1] as range 0.
  if (NPCF_MANAGER::is_spare_row_type(type)) {
    if (width != 2) {
      n.fail("width", -1, "a spare-row argument has width 2, not " + std::to_string(width));
    }
    for (size_t r = 0; r + 1 < values.size(); r += 2) {
      if (values[r + 1] < values[r]) {
        n.fail("values", static_cast<int>(r + 1),
               "spare-row range " + std::to_string(r / 2) + " ends before it starts");
      }
    }
  }
  return std::make_unique<NPCF_ARG>(block, type, width, std::move(values),
                                    u8 ? NPCF_ARG::U8 : NPCF_ARG::U32);
}

void build_s4_list(const NODE& n, const npcf_ddb::S4List& l, NPCF_DEVICE_INFO* device) {
  n.cap("frame_count", l.frame_count(), kMaxFrames, "frames");
  // One pointer is charged per frame, for the per-frame list that make_s4_list is given the frame
  // count for.
  n.charge("frame_count", uint64_t{l.frame_count()} * sizeof(S4_SII*));
  std::vector<S4_SII*>& list = device->make_s4_list(l.kind(), l.frame_count(), l.companion());
  for (int f = 0; f < l.frame_size(); ++f) {
    const npcf_ddb::S4Frame& fr = l.frame(f);
    const NODE fn = n.child("frame", f, fr);
    // The index is checked against frame_count before list is read at it.
    if (fr.sof_frame() >= l.frame_count()) {
      fn.fail("sof_frame", -1,
              "SOF frame " + std::to_string(fr.sof_frame()) + " is not below the frame count " +
                  std::to_string(l.frame_count()));
    }
    // A slot already filled by an earlier frame of this list is a duplicate sof_frame.
    if (list[fr.sof_frame()] != nullptr) {
      fn.fail("sof_frame", -1, "SOF frame " + std::to_string(fr.sof_frame()) + " listed twice");
    }
    auto entry = std::make_unique<S4_SII>();
    // null_lists leaves the entry without a list container; lists under it would be meaningless,
    // so the pair is refused.
    if (fr.null_lists() && fr.list_size() > 0) fn.fail("null_lists", -1, "null_lists with lists");
    if (!fr.null_lists()) entry->ensure_lists();
    for (int k = 0; k < fr.list_size(); ++k) {
      const npcf_ddb::S4BitList& bl = fr.list(k);
      const NODE ln = fn.child("list", k, bl);
      // A null list still takes a position, so later lists keep their indexes.
      if (bl.is_null()) {
        if (bl.bit_size() > 0) ln.fail("is_null", -1, "is_null with bits");
        entry->add_list(true);
        continue;
      }
      const DWORD index = entry->add_list(false);
      for (int b = 0; b < bl.bit_size(); ++b) {
        const npcf_ddb::S4Bit& bit = bl.bit(b);
        const NODE bn = ln.child("bit", b, bit);
        // Bits must rise strictly: 3 then 5 passes, 5 then 5 fails.
        if (b > 0 && bit.bit() <= bl.bit(b - 1).bit()) {
          bn.fail("bit", -1, "S4 bits must ascend");
        }
        S4_SII_BIT* item = entry->add_bit(index, bit.bit());
        for (int s = 0; s < bit.source_size(); ++s) {
          const npcf_ddb::S4Source& src = bit.source(s);
          // Source values are stored as a BYTE, so anything above 0xFF is refused rather than
          // truncated.
          if (src.value() > 0xFF) {
            bn.child("source", s, src).fail("value", -1, "value does not fit in a byte");
          }
          item->add_source(src.frame(), src.bit(), src.flag(), static_cast<BYTE>(src.value()));
        }
      }
    }
    device->set_s4_entry(l.kind(), fr.sof_frame(), std::move(entry));
  }
}

std::unique_ptr<NPCF_DEVICE_INFO> build_device(const NODE& n, const npcf_ddb::DeviceSection& d,
                                               bool skip_s4) {
  n.require(d.has_device_type(), "device_type");
  const DWORD type = resolve(n, "device_type", d.device_type(), NPCF_ENUM_TYPE_DEVICE);
  // Stamps are either absent, giving 0 and 0, or exactly two words.
  if (d.stamp_size() != 0 && d.stamp_size() != 2) {
    n.fail("stamp", -1, "needs 2 stamp words, not " + std::to_string(d.stamp_size()));
  }
  auto device = std::make_unique<NPCF_DEVICE_INFO>(type, d.stamp_size() ? d.stamp(0) : 0,
                                                   d.stamp_size() ? d.stamp(1) : 0);
  device->edit_parameter_list().ensure();
  device->edit_arg_list().ensure();
  device->edit_ob_list().ensure();
  for (int i = 0; i < d.parameter_size(); ++i) {
    device->edit_parameter_list().add(
        build_parameter(n.child("parameter", i, d.parameter(i)), d.parameter(i)));
  }
  for (int i = 0; i < d.argument_size(); ++i) {
    device->edit_arg_list().add(
        build_argument(n.child("argument", i, d.argument(i)), d.argument(i)));
  }
  for (int i = 0; i < d.option_bit_size(); ++i) {
    device->edit_ob_list().add(
        build_option(n.child("option_bit", i, d.option_bit(i)), d.option_bit(i)));
  }
  // With skip_s4 the S4 lists are neither checked nor charged, so a fault in them cannot fail such
  // a load.
  if (!skip_s4) {
    std::set<DWORD> kinds;
    for (int i = 0; i < d.s4_list_size(); ++i) {
      const NODE ln = n.child("s4_list", i, d.s4_list(i));
      // Each kind may appear once per device; the set detects the second.
      if (!kinds.insert(d.s4_list(i).kind()).second) {
        ln.fail("kind", -1, "a second S4 list of kind " + std::to_string(d.s4_list(i).kind()));
      }
      build_s4_list(ln, d.s4_list(i), device.get());
    }
  }
  // The simplified LUTRAM columns and rows are copied without any check or charge.
  device->set_simplified_lutram(
      std::vector<DWORD>(d.lutram_simplified_col().begin(), d.lutram_simplified_col().end()),
      std::vector<DWORD>(d.lutram_simplified_row().begin(), d.lutram_simplified_row().end()));
  return device;
}

std::unique_ptr<NPCF_INFO> build_info(const npcf_ddb::DdbFile& file, const std::string& name,
                                      const TREE* tree, bool skip_s4) {
  BUDGET budget;
  const NODE root(name, file, tree, "", tree != nullptr ? LOC{1, 1} : LOC{}, &budget);
  // An absent format is accepted; only 1 is supported when it is given.
  if (file.has_format() && file.format() != 1) {
    root.fail("format", -1, "unsupported format " + std::to_string(file.format()));
  }
  // A file needs at least one of the two sections; either may be absent.
  if (!file.has_family() && !file.has_device()) {
    root.fail_here("neither a family nor a device section");
  }
  auto info = std::make_unique<NPCF_INFO>();
  if (file.has_family()) {
    info->set_family_info(build_family(root.child("family", -1, file.family()), file.family()));
  }
  if (file.has_device()) {
    info->set_device_info(
        build_device(root.child("device", -1, file.device()), file.device(), skip_s4));
  }
  return info;
}

class COLLECTOR : public google::protobuf::io::ErrorCollector {
 public:
  // Keeps only the first error, converting protobuf's 0-based line and column to 1-based.
  explicit COLLECTOR(const std::string& name) : m_name(name) {}
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    // Later errors are often consequences of the first, so they are dropped.
    if (!m_first.empty()) return;
    m_first =
        m_name + ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
  }
  const std::string& first() const { return m_first; }

 private:
  const std::string& m_name;
  std::string m_first;
};

// Reads either form; `tree` gets the field locations of the text form and is
// set to null for the binary form, which has none.
bool read_into(const std::string& bytes, const std::string& name, npcf_ddb::DdbFile* file,
               TREE** tree, std::string* error) {
  // The cap is enforced here too because callers such as parse_buffer pass bytes that never went
  // through npcf_ddb_read_file.
  if (bytes.size() > NPCF_DDB_MAX_FILE_BYTES) {
    *error = name + ": " + too_large(bytes.size());
    return false;
  }
  const std::string& magic = NPCF_DATA_SERVER::binary_magic();
  // Input shorter than the magic compares unequal and is parsed as text.
  if (bytes.compare(0, magic.size(), magic) == 0) {
    // The binary form carries no positions, so the caller's tree pointer is cleared and its errors
    // go without line and column.
    if (tree != nullptr) *tree = nullptr;
    if (!file->ParseFromArray(bytes.data() + magic.size(),
                              static_cast<int>(bytes.size() - magic.size()))) {
      *error = name + ": the binary form does not parse";
      return false;
    }
    return true;
  }
  TextFormat::Parser parser;
  COLLECTOR collector(name);
  parser.RecordErrorsTo(&collector);
  // Locations are recorded only when the caller supplies a tree; npcf_ddb_read passes none.
  if (tree != nullptr && *tree != nullptr) parser.WriteLocationsTo(*tree);
  // Any parse failure fails the whole read; without a collected message a generic reason is given.
  if (!parser.ParseFromString(bytes, file)) {
    *error =
        collector.first().empty() ? name + ": the text form does not parse" : collector.first();
    return false;
  }
  return true;
}

// Zero is never looked up, so it is always written as "0", which resolve reads back as a number.
const char* name_or_null(NPCF_ENUM_KIND kind, DWORD value) {
  return value == 0 ? nullptr : NPCF_MANAGER::get_type_name(kind, value);
}

std::string enum_text(NPCF_ENUM_KIND kind, DWORD value) {
  const char* name = name_or_null(kind, value);
  // Values without a known name are written as decimal text, which resolve reads back as a number.
  return name != nullptr ? std::string(name) : std::to_string(value);
}

void export_option(const NPCF_OB_DATA& ob, npcf_ddb::Option* o) {
  o->set_type(enum_text(NPCF_ENUM_TYPE_OB_DATA, ob.get_ob_type()));
  if (ob.get_bit_index() != 0) o->set_bit_index(ob.get_bit_index());
  if (ob.get_aux() != 0) o->set_aux(ob.get_aux());
  o->set_size(ob.get_size());
  if (ob.get_link() != 0) o->set_link(ob.get_link());
  DWORD length = 0;
  const BYTE* data = ob.get_data(length);
  // length is written only when it differs from size, since the builder defaults it to size.
  if (length != ob.get_size()) o->set_length(length);
  // Up to 64 bits the default is written as an integer assembled lowest byte first: data {0x34,
  // 0x12} with length 16 gives 0x1234.
  if (length <= 64) {
    uint64_t value = 0;
    for (uint64_t i = 0; i < (uint64_t{length} + 7) / 8; ++i)
      value |= static_cast<uint64_t>(data[i]) << (8 * i);
    // A zero default is left unset, which the builder reads back as 0.
    if (value != 0) o->set_value(value);
  } else {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // Longer defaults are written as two lowercase hex digits per byte in stored order, the order
    // parse_hex reads them back.
    for (uint64_t i = 0; i < (uint64_t{length} + 7) / 8; ++i) {
      hex += kHex[data[i] >> 4];
      hex += kHex[data[i] & 15];
    }
    o->set_value_hex(hex);
  }
}

}  // namespace

bool npcf_ddb_read_file(const std::string& path, std::string* bytes, std::string* error) {
  std::string local;
  // The error out-parameter is optional; without it the reason goes into a local.
  std::string& why = error != nullptr ? *error : local;
  struct stat st {};
  // stat by path refuses missing, non-regular or oversize files before anything is opened.
  if (stat(path.c_str(), &st) != 0) {
    why = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > NPCF_DDB_MAX_FILE_BYTES) {
    why = path + ": " + too_large(static_cast<uint64_t>(st.st_size));
    return false;
  }
  // Opened without blocking and checked again: the path may have been
  // replaced by a FIFO or a larger file since.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = path + ": not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > NPCF_DDB_MAX_FILE_BYTES) {
    close(fd);
    why = path + ": " + too_large(static_cast<uint64_t>(st.st_size));
    return false;
  }
  // At most one byte past the cap is read, so a file that grows while it is
  // read is refused too.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t done = 0;
  while (true) {
    if (done == data.size()) {
      // Once the buffer already exceeds the cap and is full, reading stops; done is then past the
      // cap and the file is refused below.
      if (data.size() > NPCF_DDB_MAX_FILE_BYTES) break;
      // The buffer doubles but never beyond cap + 1 bytes, so a growing file costs at most one
      // byte past the cap.
      data.resize(std::min<uint64_t>(uint64_t{data.size()} * 2, NPCF_DDB_MAX_FILE_BYTES + 1));
    }
    const ssize_t n = read(fd, data.data() + done, data.size() - done);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int failure = errno;
      close(fd);
      why = path + ": cannot be read: " + std::strerror(failure);
      return false;
    }
    // End of file ends the loop even when the buffer is not full, for a file that has shrunk.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > NPCF_DDB_MAX_FILE_BYTES) {
    // It grew while it was read: what it holds now, or what was seen.
    const uint64_t now = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    close(fd);
    why = path + ": " + too_large(std::max<uint64_t>(now, done));
    return false;
  }
  close(fd);
  // The buffer is cut back to the bytes actually read, dropping the spare byte and any unused
  // growth.
  data.resize(done);
  *bytes = std::move(data);
  return true;
}

bool npcf_ddb_read(const std::string& bytes, const std::string& name, npcf_ddb::DdbFile* file,
                   std::string* error) {
  std::string local;
  // No tree is passed, so the parse records no positions; text parse errors still get line and
  // column from the collector.
  return read_into(bytes, name, file, nullptr, error != nullptr ? error : &local);
}

std::unique_ptr<NPCF_INFO> npcf_ddb_build(const npcf_ddb::DdbFile& file, const std::string& name,
                                          bool skip_s4, std::string* error) {
  try {
    // Without a tree, build errors carry the file name and field path but no line and column.
    return build_info(file, name, nullptr, skip_s4);
  } catch (const LOAD_ERROR& e) {
    if (error != nullptr) *error = e.text;
    return nullptr;
  }
}

// Reads and builds in one go, so errors carry lines and columns.
std::unique_ptr<NPCF_INFO> npcf_ddb_load_bytes(const std::string& bytes, const std::string& name,
                                               bool skip_s4, std::string* error,
                                               npcf_ddb::DdbFile* parsed) {
  npcf_ddb::DdbFile local;
  // A caller that passes parsed keeps the DdbFile; the records are built from it either way.
  npcf_ddb::DdbFile& file = parsed != nullptr ? *parsed : local;
  TREE tree;
  // read_into sets locations to null for the binary form, so build_info then works without
  // positions.
  TREE* locations = &tree;
  if (!read_into(bytes, name, &file, &locations, error)) return nullptr;
  try {
    return build_info(file, name, locations, skip_s4);
  } catch (const LOAD_ERROR& e) {
    *error = e.text;
    return nullptr;
  }
}

void npcf_ddb_export(const NPCF_INFO& info, npcf_ddb::DdbFile* file) {
  // Clearing first makes the export replace whatever the message held.
  file->Clear();
  if (const NPCF_FAMILY_INFO* fam = info.get_family_info()) {
    npcf_ddb::FamilySection* f = file->mutable_family();
    f->set_family_type(enum_text(NPCF_ENUM_TYPE_FAMILY, fam->get_family_type()));
    f->set_data_width(fam->get_data_width());
    if (fam->get_block_list() != nullptr) {
      // Null entries are skipped in every list the export walks.
      for (const NPCF_BLOCK_INFO* bi : *fam->get_block_list()) {
        if (bi == nullptr) continue;
        npcf_ddb::Block* b = f->add_block();
        b->set_type(enum_text(NPCF_ENUM_TYPE_BLOCK, bi->get_block_type()));
        // Flags that are false and numbers that are zero are left unset; word_mask is left unset
        // when it is all ones.
        if (bi->is_static()) b->set_is_static(true);
        if (bi->get_length() != 0) b->set_length_words(bi->get_length());
        if (bi->has_crc()) b->set_crc(true);
        if (bi->fill_ones()) b->set_fill_ones(true);
        if (bi->get_const_list() != nullptr) {
          for (const NPCF_CONST_DATA* c : *bi->get_const_list()) {
            if (c == nullptr) continue;
            npcf_ddb::Const* out = b->add_constant();
            out->set_word(c->get_offset());
            out->set_value(c->get_value());
          }
        }
        if (bi->get_dyn_list() != nullptr) {
          for (const NPCF_DYN_DATA* dy : *bi->get_dyn_list()) {
            if (dy == nullptr) continue;
            npcf_ddb::Dyn* d = b->add_dyn();
            d->set_type(enum_text(NPCF_ENUM_TYPE_DYN_DATA, dy->get_dyn_data_type()));
            if (dy->get_base_word() != 0) d->set_base_word(dy->get_base_word());
            if (dy->get_start_bit() != 0) d->set_start_bit(dy->get_start_bit());
            d->set_bit_count(dy->get_bit_count());
            if (dy->get_word_mask() != 0xFFFFFFFFu) d->set_word_mask(dy->get_word_mask());
            if (dy->is_column_first()) d->set_column_first(true);
            if (dy->get_ob_list() != nullptr) {
              for (const NPCF_OB_DATA* ob : *dy->get_ob_list()) {
                if (ob != nullptr) export_option(*ob, d->add_option());
              }
            }
          }
        }
        if (const NPCF_FRAME_DATA* fr = bi->get_frame()) {
          npcf_ddb::Frame* out = b->mutable_frame();
          out->set_frame_type(enum_text(NPCF_ENUM_TYPE_FRAME, fr->frame_type));
          if (fr->word1) out->set_word1(fr->word1);
          if (fr->header_words) out->set_header_words(fr->header_words);
          if (fr->core_words) out->set_core_words(fr->core_words);
          if (fr->trailer_words) out->set_trailer_words(fr->trailer_words);
          if (fr->padding_words) out->set_padding_words(fr->padding_words);
          if (fr->reserved) out->set_reserved(fr->reserved);
          // The packed mode is split back into frame_mode and fill_ones, the reverse of
          // build_block.
          if (fr->mode & 0x7FFFFFFFu) out->set_frame_mode(fr->mode & 0x7FFFFFFFu);
          if (fr->mode & 0x80000000u) out->set_fill_ones(true);
          if (fr->crc_covers_header) out->set_crc_covers_header(true);
        }
        if (bi->get_instr_list() != nullptr) {
          for (const NPCF_INSTRUCTION* in : *bi->get_instr_list()) {
            if (in == nullptr) continue;
            npcf_ddb::Instruction* out = b->add_instruction();
            out->set_type(enum_text(NPCF_ENUM_TYPE_INSTRUCTION, in->get_type()));
            if (in->get_opcode()) out->set_opcode(in->get_opcode());
            if (in->two_header_words()) out->set_two_header_words(true);
            if (in->get_core_words()) out->set_core_words(in->get_core_words());
            if (in->core_fill()) out->set_core_fill(true);
            if (in->get_pad_words()) out->set_pad_words(in->get_pad_words());
            if (in->pad_fill()) out->set_pad_fill(true);
          }
        }
      }
    }
  }
  if (const NPCF_DEVICE_INFO* dev = info.get_device_info()) {
    npcf_ddb::DeviceSection* d = file->mutable_device();
    d->set_device_type(enum_text(NPCF_ENUM_TYPE_DEVICE, dev->get_device_type()));
    if (dev->get_stamp()[0] != 0 || dev->get_stamp()[1] != 0) {
      d->add_stamp(dev->get_stamp()[0]);
      d->add_stamp(dev->get_stamp()[1]);
    }
    if (dev->get_parameter_list() != nullptr) {
      for (const NPCF_PARAMETER* p : *dev->get_parameter_list()) {
        if (p == nullptr) continue;
        npcf_ddb::Parameter* out = d->add_parameter();
        out->set_block(enum_text(NPCF_ENUM_TYPE_BLOCK, p->get_block_type()));
        out->set_type(enum_text(NPCF_ENUM_TYPE_PARAMETER, p->get_param_type()));
        uint64_t end = 0;
        // i counts null entries too, so a null slot shifts the later offsets away from their
        // indexes and forces the datum form.
        bool plain = true;  // data at 0..n-1 in order, without names
        if (p->get_data_list() != nullptr) {
          const std::vector<NPCF_CONST_DATA*>& data = *p->get_data_list();
          for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == nullptr) continue;
            // The short values form is used only when every datum sits at its own index without a
            // name: offsets 0, 1, 2 give values, offsets 0, 2 give datum entries.
            plain = plain && data[i]->get_offset() == i && data[i]->get_name().empty();
          }
          for (const NPCF_CONST_DATA* c : data) {
            if (c == nullptr) continue;
            end = std::max<uint64_t>(end, static_cast<uint64_t>(c->get_offset()) + 1);
            if (plain) {
              out->add_values(c->get_value());
            } else {
              npcf_ddb::Datum* datum = out->add_datum();
              datum->set_offset(c->get_offset());
              datum->set_value(c->get_value());
              if (!c->get_name().empty()) datum->set_name(c->get_name());
            }
          }
        }
        // size is written only when it differs from one past the highest offset, the size
        // build_parameter derives when none is given.
        if (p->get_size() != end) out->set_size(p->get_size());
      }
    }
    if (dev->get_arg_list() != nullptr) {
      for (const NPCF_ARG* a : *dev->get_arg_list()) {
        if (a == nullptr) continue;
        npcf_ddb::Argument* out = d->add_argument();
        out->set_block(enum_text(NPCF_ENUM_TYPE_BLOCK, a->get_block_type()));
        out->set_type(enum_text(NPCF_ENUM_TYPE_ARGUMENT, a->get_arg_type()));
        out->set_width(a->get_width());
        if (a->get_element() == NPCF_ARG::U8) out->set_elem(npcf_ddb::Argument::U8);
        for (DWORD v : a->get_values()) out->add_values(v);
      }
    }
    if (dev->get_ob_list() != nullptr) {
      for (const NPCF_OB_DATA* ob : *dev->get_ob_list()) {
        if (ob != nullptr) export_option(*ob, d->add_option_bit());
      }
    }
    // Kinds without a list are skipped.
    for (DWORD kind : dev->get_s4_kinds()) {
      const std::vector<S4_SII*>* list = dev->get_s4_s2_list(kind);
      if (list == nullptr) continue;
      npcf_ddb::S4List* out = d->add_s4_list();
      out->set_kind(kind);
      out->set_frame_count(static_cast<DWORD>(list->size()));
      // A zero companion is left unset.
      if (dev->get_s4_value(kind) != 0) out->set_companion(dev->get_s4_value(kind));
      for (size_t f = 0; f < list->size(); ++f) {
        const S4_SII* entry = (*list)[f];
        if (entry == nullptr) continue;
        npcf_ddb::S4Frame* fr = out->add_frame();
        // Empty slots are skipped, and each written frame records its slot as sof_frame so the
        // builder places it again.
        fr->set_sof_frame(static_cast<DWORD>(f));
        // A missing data list becomes null_lists and a missing bit list becomes is_null, the
        // reverse of build_s4_list.
        if (entry->get_data_list() == nullptr) {
          fr->set_null_lists(true);
          continue;
        }
        for (const std::vector<S4_SII_BIT*>* bits : *entry->get_data_list()) {
          npcf_ddb::S4BitList* bl = fr->add_list();
          if (bits == nullptr) {
            bl->set_is_null(true);
            continue;
          }
          for (const S4_SII_BIT* bit : *bits) {
            if (bit == nullptr) continue;
            DWORD number = 0;
            const std::vector<S4_SI*>* sources = bit->get_data(number);
            npcf_ddb::S4Bit* ob = bl->add_bit();
            ob->set_bit(number);
            for (const S4_SI* s : *sources) {
              if (s == nullptr) continue;
              DWORD frame = 0, sbit = 0;
              bool flag = false;
              const BYTE value = s->get_data(frame, sbit, flag);
              npcf_ddb::S4Source* src = ob->add_source();
              src->set_frame(frame);
              src->set_bit(sbit);
              if (flag) src->set_flag(true);
              if (value) src->set_value(value);
            }
          }
        }
      }
    }
    std::vector<DWORD> columns, rows;
    dev->get_simplified_lutram(columns, rows);
    for (DWORD c : columns) d->add_lutram_simplified_col(c);
    for (DWORD r : rows) d->add_lutram_simplified_row(r);
  }
}

std::string npcf_ddb_to_text(const npcf_ddb::DdbFile& file) {
  TextFormat::Printer printer;
  // Short repeated primitives print lists as "[a, b, ...]", the form whose values at() places by
  // the list's position.
  printer.SetUseShortRepeatedPrimitives(true);
  std::string text;
  printer.PrintToString(file, &text);
  return text;
}

std::string npcf_ddb_to_binary(const npcf_ddb::DdbFile& file) {
  // The magic prefix followed by the serialized message is what read_into recognises as the binary
  // form.
  return NPCF_DATA_SERVER::binary_magic() + file.SerializeAsString();
}
