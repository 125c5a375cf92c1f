#include "road_manifest.h"

#include <cstdio>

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
    if (m_out.back() == ',') m_out += ' ';
  } else {
    m_out += '\n';
    m_out.append(2 * m_levels.size(), ' ');
  }
}

void JSON_WRITER::open(char c) {
  before_value();
  m_out += c;
  const bool compact = m_compact_next || (!m_levels.empty() && m_levels.back().compact);
  m_compact_next = false;
  m_levels.push_back(LEVEL{true, compact});
}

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

void JSON_WRITER::key(const std::string& name) {
  value(name);
  m_out += ": ";
  m_after_key = true;
}

void JSON_WRITER::value(const std::string& text) {
  before_value();
  m_out += '"';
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

void write_piece(JSON_WRITER& j, const MANIFEST_PIECE& p) {
  j.compact_next();
  j.begin_object();
  j.key("kind");
  j.value(p.kind);
  if (!p.label.empty()) {
    j.key("label");
    j.value(p.label);
  }
  if (p.group >= 0) {
    j.key("group");
    j.value(p.group);
  }
  if (p.index >= 0) {
    j.key("index");
    j.value(p.index);
  }
  if (p.lane >= 0) {
    j.key("lane");
    j.value(p.lane);
    j.key("lane_page");
    j.value(p.lane_page);
  }
  j.key("offset");
  j.value(p.offset);
  j.key("size");
  j.value(p.size);
  j.key("file");
  j.value(p.file);
  j.key("file_offset");
  j.value(p.file_offset);
  j.end_object();
}

}  // namespace

std::string manifest_json(const MANIFEST& m) {
  JSON_WRITER j;
  j.begin_object();
  j.key("tool");
  j.value("tavex");
  j.key("family");
  j.value(m.family);
  j.key("device");
  j.value(m.device);
  j.key("images");
  j.value(m.images);
  j.key("seed");
  j.value(m.seed);
  j.key("store_only");
  j.value(m.store_only);

  j.key("files");
  j.begin_array();
  for (const MANIFEST_FILE& f : m.files) {
    j.compact_next();
    j.begin_object();
    j.key("path");
    j.value(f.path);
    j.key("size");
    j.value(f.size);
    j.key("sha256");
    j.value(f.sha256);
    j.end_object();
  }
  j.end_array();

  j.key("sectors");
  j.begin_array();
  for (const MANIFEST_SECTOR& s : m.sectors) {
    j.compact_next();
    j.begin_object();
    j.key("name");
    j.value(s.name);
    j.key("array");
    j.value(s.array);
    j.key("x");
    j.value(s.x);
    j.key("y");
    j.value(s.y);
    j.key("cnoc_x");
    j.value(s.cnoc_x);
    j.key("cnoc_y");
    j.value(s.cnoc_y);
    j.key("block");
    j.value(s.block);
    j.key("image");
    j.value(s.image);
    j.key("image_bytes");
    j.value(s.image_bytes);
    j.key("frames");
    j.value(s.frames);
    j.key("frame_bytes");
    j.value(s.frame_bytes);
    j.key("group");
    j.value(s.group);
    j.key("lane");
    j.value(s.lane);
    j.key("position");
    j.value(s.position);
    j.end_object();
  }
  j.end_array();

  j.key("groups");
  j.begin_array();
  for (const MANIFEST_GROUP& g : m.groups) {
    j.begin_object();
    j.key("index");
    j.value(g.index);
    j.key("type");
    j.value(g.type);
    j.key("descriptor");
    j.value(g.descriptor_file);
    j.key("descriptor_size");
    j.value(g.descriptor_size);
    j.key("data");
    j.value(g.data_file);
    j.key("data_size");
    j.value(g.data_size);
    j.key("lanes");
    j.begin_array();
    for (const MANIFEST_LANE& l : g.lanes) {
      j.compact_next();
      j.begin_object();
      j.key("lane");
      j.value(l.lane);
      j.key("file");
      j.value(l.file);
      j.key("sectors");
      j.begin_array();
      for (const std::string& s : l.sectors) j.value(s);
      j.end_array();
      j.key("raw_size");
      j.value(l.raw_size);
      j.key("compressed_size");
      j.value(l.compressed_size);
      j.key("pages");
      j.value(l.pages);
      j.end_object();
    }
    j.end_array();
    j.end_object();
  }
  j.end_array();

  j.key("bitstream");
  j.begin_object();
  j.key("file");
  j.value(m.bitstream_file);
  j.key("size");
  j.value(m.bitstream_size);
  j.key("block_size");
  j.value(m.block_size);
  j.key("digest");
  j.value(m.digest);
  j.key("digest_size");
  j.value(m.digest_size);
  j.key("hash_blocks");
  j.compact_next();
  j.begin_array();
  for (DWORD i : m.hash_block_indexes) j.value(i);
  j.end_array();
  j.key("entries");
  j.begin_array();
  for (const MANIFEST_ENTRY& e : m.entries) {
    j.begin_object();
    j.key("index");
    j.value(e.index);
    j.key("offset");
    j.value(e.offset);
    j.key("routing");
    j.value(e.routing);
    j.key("size");
    j.value(e.size);
    j.key("hashed");
    j.value(e.hashed);
    j.key("holds");
    if (e.hash_block) {
      j.value("hash block");
      j.key("digests");
      j.value(e.digests);
      j.key("routes");
      j.value(e.routes);
      j.key("covers");
      j.compact_next();
      j.begin_array();
      for (DWORD c : e.covers) j.value(c);
      j.end_array();
    } else {
      j.begin_array();
      for (const MANIFEST_PIECE& p : e.pieces) write_piece(j, p);
      j.end_array();
    }
    j.end_object();
  }
  j.end_array();
  j.end_object();
  j.end_object();
  return j.str();
}
