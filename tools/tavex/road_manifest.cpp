/*
 * Turns a MANIFEST into JSON text through JSON_WRITER, which builds the text in one string and
 * keeps a stack of open objects and arrays to place commas, newlines and two-space indents.
 * Callers open a container, give key and value pairs (or field) or plain values, then close it. A
 * key sets a flag so its value follows ": " with no separator. compact_next puts the next
 * container on one line, and anything opened inside a compact container stays compact.
 * manifest_json writes the inputs, the flags, the optional PR and 2D objects, then files, sectors,
 * firmware, parameters, groups and the bitstream, in that order.
 */
#include "road_manifest.h"

#include <cstdio>

#include "host_msg.h"
#include "road_errors.h"
#include "road_images.h"

// Steps one encoded character at a time using the length msg_utf8_length gives for position i; a
// length of zero stops the walk as invalid. Empty text passes.
bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = msg_utf8_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void check_manifest_path(const std::string& path, const std::string& what) {
  if (!is_utf8(path)) {
    throw ROAD_INPUT_ERROR(path + ": " + what + " is not valid UTF-8, which manifest.json " +
                           "cannot record (rename it)");
  }
}

// Writes the separator a value needs. Right after a key nothing is added, because the value sits
// after ": ". At top level nothing is added. Otherwise every element but a container's first gets
// a comma; a non-compact container also puts each element on a new line indented two spaces per
// open level, so at depth 2 that is four spaces.
void JSON_WRITER::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_levels.empty()) return;
  LEVEL& level = m_levels.back();
  if (!level.first) m_out += ',';
  level.first = false;
  if (level.compact) {
    // The comma just written is the test, so the first element sits against its bracket and later
    // ones read "[1, 2]".
    if (m_out.back() == ',') m_out += ' ';
  } else {
    m_out += '\n';
    m_out.append(2 * m_levels.size(), ' ');
  }
}

// before_value runs before the bracket so a nested container gets its own comma and indent.
// Compactness is taken from compact_next or from the enclosing container, and the flag is used up
// here.
void JSON_WRITER::open(char c) {
  before_value();
  m_out += c;
  const bool compact = m_compact_next || (!m_levels.empty() && m_levels.back().compact);
  m_compact_next = false;
  m_levels.push_back(LEVEL{true, compact});
}

// Needs an open container. Only a non-empty, non-compact one gets its closing bracket on a new
// line, indented to the parent's depth, so an empty one comes out as "{}" or "[]". Closing the
// outermost container ends the text with a newline.
void JSON_WRITER::close(char c) {
  const LEVEL level = m_levels.back();
  m_levels.pop_back();
  if (!level.first && !level.compact) {
    m_out += '\n';
    m_out.append(2 * m_levels.size(), ' ');
  }
  m_out += c;
  if (m_levels.empty()) m_out += '\n';
}

void JSON_WRITER::begin_object() { open('{'); }
void JSON_WRITER::end_object() { close('}'); }
void JSON_WRITER::begin_array() { open('['); }
void JSON_WRITER::end_array() { close(']'); }

// The name goes through value, so it gets the same comma, indent, UTF-8 check and escaping as any
// string.
void JSON_WRITER::key(const std::string& name) {
  value(name);
  m_out += ": ";
  m_after_key = true;
}

void JSON_WRITER::value(const std::string& text) {
  // The paths of the user's are checked before the run writes anything;
  // this keeps any other text from making a manifest no reader takes.
  if (!is_utf8(text)) {
    throw ROAD_INPUT_ERROR("manifest.json: '" + road_shown_text(text, 64) +
                           "' is not valid UTF-8, which the manifest cannot record");
  }
  before_value();
  m_out += '"';
  // Reading bytes as unsigned char keeps bytes of 0x80 and above out of the control-byte case, so
  // multi-byte UTF-8 passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        m_out += "\\\"";
        break;
      case '\\':
        m_out += "\\\\";
        break;
      case '\n':
        m_out += "\\n";
        break;
      case '\t':
        m_out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          m_out += buf;
        } else {
          m_out += static_cast<char>(c);
        }
    }
  }
  m_out += '"';
}

void JSON_WRITER::value(uint64_t number) {
  before_value();
  m_out += std::to_string(number);
}

void JSON_WRITER::value(int64_t number) {
  before_value();
  m_out += std::to_string(number);
}

void JSON_WRITER::value(bool flag) {
  before_value();
  m_out += flag ? "true" : "false";
}

void JSON_WRITER::null() {
  before_value();
  m_out += "null";
}

namespace {

// One piece per line. The label is left out when empty; group, index, lane and lane_page are left
// out when negative, since -1 marks them absent.
void write_piece(JSON_WRITER& j, const MANIFEST_PIECE& p) {
  j.compact_next();
  j.begin_object();
  j.field("kind", p.kind);
  if (!p.label.empty()) {
    j.field("label", p.label);
  }
  if (p.group >= 0) {
    j.field("group", p.group);
  }
  if (p.index >= 0) {
    j.field("index", p.index);
  }
  if (p.lane >= 0) j.field("lane", p.lane);
  if (p.lane_page >= 0) j.field("lane_page", p.lane_page);
  j.field("offset", p.offset);
  j.field("size", p.size);
  j.field("file", p.file);
  j.field("file_offset", p.file_offset);
  j.end_object();
}

}  // namespace

// Writes its own key, so it must be called inside an open object; each file takes one line.
void manifest_files_json(JSON_WRITER& j, const std::vector<MANIFEST_FILE>& files) {
  j.key("files");
  j.begin_array();
  for (const MANIFEST_FILE& f : files) {
    j.compact_next();
    j.begin_object();
    j.field("path", f.path);
    j.field("size", f.size);
    j.field("sha256", f.sha256);
    j.end_object();
  }
  j.end_array();
}

// Opens no object: the fields go into the caller's open object, with the fixed "tool" and "format"
// values first.
void manifest_inputs_json(JSON_WRITER& j, const MANIFEST_INPUTS& m) {
  j.field("tool", MANIFEST_TOOL);
  j.field("format", MANIFEST_FORMAT);
  j.field("version", m.version);
  j.field("family", m.family);
  j.field("device", m.device);
  j.field("device_name", m.device_name);
  j.field("images", m.images);
  if (!m.settings.empty()) j.field("settings", m.settings);
  if (m.has_seed) j.field("seed", m.seed);
  j.field("dumps", m.dumps);
}

std::string manifest_json(const MANIFEST& m) {
  JSON_WRITER j;
  j.begin_object();
  manifest_inputs_json(j, m);
  j.field("golden", m.golden);
  j.field("store_only", m.store_only);
  j.field("regscan_counter", m.regscan_counter);
  j.field("hip_fixed", m.hip_fixed);
  // The partial_reconfiguration object appears only when a range file was named.
  if (!m.pr_file.empty()) {
    j.key("partial_reconfiguration");
    j.compact_next();
    j.begin_object();
    j.field("file", m.pr_file);
    j.field("mode", m.pr_mode);
    j.end_object();
  }
  // The offsets array is compact, so all offsets print on one line.
  if (m.two_d.enabled) {
    j.key("two_d");
    j.begin_object();
    j.field("target", m.two_d.target);
    j.field("libs_size", m.two_d.libs_size);
    j.key("lib_offsets");
    j.compact_next();
    j.begin_array();
    for (DWORD o : m.two_d.lib_offsets) j.value(o);
    j.end_array();
    j.end_object();
  }

  manifest_files_json(j, m.files);

  j.key("sectors");
  j.begin_array();
  for (const MANIFEST_SECTOR& s : m.sectors) {
    j.compact_next();
    j.begin_object();
    j.field("name", s.name);
    j.field("array", s.array);
    j.field("x", s.x);
    j.field("y", s.y);
    j.field("cnoc_x", s.cnoc_x);
    j.field("cnoc_y", s.cnoc_y);
    j.field("block", s.block);
    j.field("image", s.image);
    if (!s.message.empty()) j.field("message", s.message);
    // The chunks array is written only when chunk_sizes is set. Each chunk is a two-element array
    // [first, frames] and, inside the compact sector object, stays on the sector's line.
    if (!s.chunk_sizes.empty()) {
      j.field("chunk_sizes", s.chunk_sizes);
      j.key("chunks");
      j.begin_array();
      for (const auto& [first, frames] : s.chunks) {
        j.begin_array();
        j.value(first);
        j.value(frames);
        j.end_array();
      }
      j.end_array();
    }
    j.field("image_bytes", s.image_bytes);
    // register_kind and least_bytes are written only for HIP blocks.
    if (s.hip) {
      j.field("register_kind", s.register_kind);
      j.field("least_bytes", s.least_bytes);
    }
    j.field("frames", s.frames);
    j.field("frame_bytes", s.frame_bytes);
    j.field("group", s.group);
    j.field("lane", s.lane);
    j.field("position", s.position);
    if (s.has_2d) {
      j.key("codes_2d");
      j.begin_array();
      for (DWORD n : s.codes_2d) j.value(n);
      j.end_array();
    }
    if (!s.note.empty()) j.field("bitstream", s.note);
    if (s.pr) {
      j.key("pr_ranges");
      j.begin_array();
      for (const MANIFEST_PR_RANGE& r : s.pr_ranges) {
        j.begin_object();
        // A non-zero padding count chooses the padding form, so a range with padding 0 writes
        // first, last and opcode, plus "chained" only when it is true.
        if (r.padding != 0) {
          j.field("padding", r.padding);
        } else {
          j.field("first", r.first);
          j.field("last", r.last);
          j.field("opcode", r.opcode);
          if (r.chained) j.field("chained", true);
        }
        j.end_object();
      }
      j.end_array();
    }
    j.end_object();
  }
  j.end_array();

  // The firmware objects span several lines, while each of their file records takes one line.
  j.key("firmware");
  j.begin_array();
  for (const MANIFEST_FIRMWARE& f : m.firmware) {
    j.begin_object();
    j.field("block", f.block);
    j.field("dir", f.dir);
    j.field("fw_type", f.fw_type);
    j.field("payload_size", f.payload_size);
    j.key("files");
    j.begin_array();
    for (const MANIFEST_FW_FILE& file : f.files) {
      j.compact_next();
      j.begin_object();
      j.field("path", file.path);
      j.field("size", file.size);
      j.field("fw_size", file.fw_size);
      j.end_object();
    }
    j.end_array();
    j.field("frames", f.frames);
    j.field("frame_bytes", f.frame_bytes);
    j.field("group", f.group);
    j.end_object();
  }
  j.end_array();

  j.key("parameters");
  j.begin_array();
  for (const MANIFEST_PARAMS& p : m.parameters) {
    j.begin_object();
    j.field("block", p.block);
    j.key("builds");
    j.begin_array();
    for (const MANIFEST_PARAMS_BUILD& b : p.builds) {
      j.compact_next();
      j.begin_object();
      j.field("fw_type", b.fw_type);
      j.field("frames", b.frames);
      j.field("frame_bytes", b.frame_bytes);
      j.field("group", b.group);
      j.end_object();
    }
    j.end_array();
    j.end_object();
  }
  j.end_array();

  j.key("groups");
  j.begin_array();
  for (const MANIFEST_GROUP& g : m.groups) {
    j.begin_object();
    j.field("index", g.index);
    j.field("type", g.type);
    j.field("descriptor", g.descriptor_file);
    j.field("descriptor_size", g.descriptor_size);
    j.field("data", g.data_file);
    j.field("data_size", g.data_size);
    j.key("lanes");
    j.begin_array();
    // Each lane is one line, its sectors and blocks arrays included; "blocks" appears only when
    // the lane has some.
    for (const MANIFEST_LANE& l : g.lanes) {
      j.compact_next();
      j.begin_object();
      j.field("lane", l.lane);
      j.field("file", l.file);
      j.key("sectors");
      j.begin_array();
      for (const std::string& s : l.sectors) j.value(s);
      j.end_array();
      if (!l.blocks.empty()) {
        j.key("blocks");
        j.begin_array();
        for (const std::string& b : l.blocks) j.value(b);
        j.end_array();
      }
      j.field("raw_size", l.raw_size);
      j.field("compressed_size", l.compressed_size);
      j.field("pages", l.pages);
      j.end_object();
    }
    j.end_array();
    j.end_object();
  }
  j.end_array();

  j.key("bitstream");
  j.begin_object();
  j.field("file", m.bitstream_file);
  j.field("size", m.bitstream_size);
  j.field("block_size", m.block_size);
  j.field("digest", m.digest);
  j.field("digest_size", m.digest_size);
  j.key("hash_blocks");
  j.compact_next();
  j.begin_array();
  for (DWORD i : m.hash_block_positions) j.value(i);
  j.end_array();
  j.key("entries");
  j.begin_array();
  for (const MANIFEST_ENTRY& e : m.entries) {
    j.begin_object();
    j.field("index", e.index);
    j.field("offset", e.offset);
    j.field("routing", e.routing);
    j.field("size", e.size);
    j.field("hashed", e.hashed);
    // "holds" is either the string "hash block" or the array of pieces. For a hash block the
    // counts and the covers and routed arrays follow as further keys of the entry object itself.
    j.key("holds");
    if (e.hash_block) {
      j.value("hash block");
      j.field("digests", e.digests);
      j.field("routes", e.routes);
      j.key("covers");
      j.compact_next();
      j.begin_array();
      for (DWORD c : e.covers) j.value(c);
      j.end_array();
      j.key("routed");
      j.compact_next();
      j.begin_array();
      for (DWORD r : e.routed) j.value(r);
      j.end_array();
    } else {
      j.begin_array();
      for (const MANIFEST_PIECE& p : e.pieces) write_piece(j, p);
      j.end_array();
    }
    j.end_object();
  }
  j.end_array();
  // Closes the bitstream object and then the top-level object, which ends the text with a newline.
  j.end_object();
  j.end_object();
  return j.str();
}
