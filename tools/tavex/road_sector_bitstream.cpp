// The sector road's bitstream stage: the setup images and the groups'
// pieces chained into the hashed top bitstream, and its layout read back.
#include <algorithm>
#include <cstring>

#include "road_errors.h"
#include "road_sector_stages.h"

namespace road_sector {

void ROAD::build_bitstream(ROAD_STAGE& st) {
  // Setup images are merged into blocks one after the other; an image is
  // cut where a block fills, so that its bytes run on without a gap of
  // block padding.
  DWORD setup_fill = 0;  // bytes of the setup block being filled
  auto add_setup = [&](std::vector<BYTE> bytes, const char* kind, const std::string& label,
                       const std::string& file, int group = -1, int lane = -1) {
    // The pieces point into the buffers, which must not move.
    if (m_setup_buffers.size() == m_setup_buffers.capacity()) {
      throw ROAD_INTERNAL_ERROR("more setup images than planned");
    }
    m_setup_buffers.push_back(std::move(bytes));
    const std::vector<BYTE>& buffer = m_setup_buffers.back();
    // Pieces of another routing in between start a new setup block.
    if (!m_pieces.empty() && m_pieces.back().routing != ROAD_ROUTE_SETUP) setup_fill = 0;
    const bool whole = setup_fill + buffer.size() <= ROAD_BLOCK_SIZE;
    size_t at = 0;
    int64_t part = 0;
    do {
      PIECE p;
      p.info.kind = kind;
      p.info.label = label;
      p.info.file = file;
      p.info.file_offset = at;
      p.info.group = group;
      p.info.lane = lane;
      if (!whole) p.info.index = part++;  // the image's parts, in order
      p.data = buffer.data() + at;
      p.size =
          static_cast<DWORD>(std::min<size_t>(buffer.size() - at, ROAD_BLOCK_SIZE - setup_fill));
      p.info.size = p.size;
      p.routing = ROAD_ROUTE_SETUP;
      m_pieces.push_back(p);
      setup_fill = (setup_fill + p.size) % ROAD_BLOCK_SIZE;
      at += p.size;
    } while (at < buffer.size());
  };
  std::vector<unsigned int> types;
  m_gen->get_corvane_codebook_types(types);
  // The S4 table, an action and a codebook per type, an action and the 2D
  // libraries, and per group and lane an action and the lane's 2D setup.
  m_setup_buffers.reserve(1 + 2 * types.size() + 2 + 2 * ROAD_GROUP_LANES * m_groups.size());
  // Setup images first: the S4 table, then each codebook behind the
  // decompressor-setup action that announces it, then the 2D libraries.
  if (const DWORD size = m_gen->get_s4_setup_size(); size > 0) {
    std::vector<BYTE> bytes(size);
    m_gen->copy_s4_setup(bytes.data(), size);
    add_setup(std::move(bytes), "s4_setup", "", "setup/s4_setup.bin");
  }
  for (unsigned int type : types) {
    const DWORD size = m_gen->get_corvane_codebook_size(type);
    if (size == 0) continue;
    const std::string name = road_block_name(type);
    const DWORD action_size = m_gen->get_decomp_setup_size(false);
    std::vector<BYTE> action(action_size);
    m_gen->copy_decomp_setup(action.data(), action_size, 0, nullptr, type, false);
    std::vector<BYTE> codebook(size);
    m_gen->copy_corvane_codebook(codebook.data(), size, type, false);
    add_setup(std::move(action), "decomp_setup", name, "setup/decomp_setup_" + name + ".bin");
    add_setup(std::move(codebook), "codebook", name, "setup/codebook_" + name + ".bin");
  }
  // The 2D libraries, announced as lane 0's.
  if (const DWORD size = m_gen->get_2d_libs_size(); size > 0) {
    std::vector<BYTE> action(m_gen->get_decomp_setup_size(false));
    m_gen->copy_decomp_setup(action.data(), static_cast<DWORD>(action.size()), 0, nullptr, 0,
                             false);
    std::vector<BYTE> libs(size);
    m_gen->copy_2d_libs(libs.data(), size);
    add_setup(std::move(action), "decomp_setup", "2D_LIBS", "setup/decomp_setup_2d_libs.bin");
    add_setup(std::move(libs), "2d_libs", "", "setup/2d_libs.bin");
  }
  // Then each group: per lane its 2D setup behind its action, its descriptor
  // in pieces of at most a block, and its pages.
  for (size_t g = 0; g < m_groups.size(); ++g) {
    const GROUP& G = m_groups[g];
    for (DWORD l = 0; l < ROAD_GROUP_LANES; ++l) {
      const DWORD size = G.group->get_2d_setup_size(l);
      if (size == 0) continue;
      std::vector<BYTE> action(m_gen->get_decomp_setup_size(false));
      m_gen->copy_decomp_setup(action.data(), static_cast<DWORD>(action.size()), l, G.group.get(),
                               0, false);
      std::vector<BYTE> setup(size);
      if (G.group->get_2d_setup_data(setup.data(), l) != size) {
        throw ROAD_INTERNAL_ERROR(G.dir + " lane " + std::to_string(l) +
                                  ": the 2D setup data are not their announced size");
      }
      const int group = static_cast<int>(g), lane = static_cast<int>(l);
      add_setup(std::move(action), "decomp_setup", "2D_SETUP", lane_2d_file(G, l, true), group,
                lane);
      add_setup(std::move(setup), "2d_setup", "", lane_2d_file(G, l, false), group, lane);
    }
    const std::string descriptor_file = group_file(G, "descriptor.bin");
    const std::string data_file = group_file(G, "data.bin");
    for (size_t off = 0, i = 0; off < G.descriptor.size(); off += ROAD_BLOCK_SIZE, ++i) {
      PIECE p;
      p.info.kind = "descriptor";
      p.info.group = static_cast<int>(g);
      p.info.index = static_cast<int64_t>(i);
      p.info.file = descriptor_file;
      p.info.file_offset = off;
      p.data = G.descriptor.data() + off;
      p.size = static_cast<DWORD>(std::min<size_t>(ROAD_BLOCK_SIZE, G.descriptor.size() - off));
      p.info.size = p.size;
      p.routing = ROAD_ROUTE_DESCRIPTOR;
      m_pieces.push_back(p);
    }
    for (size_t page = 0; page < G.page_owner.size(); ++page) {
      PIECE p;
      p.info.kind = "page";
      p.info.group = static_cast<int>(g);
      p.info.index = static_cast<int64_t>(page);
      p.info.lane = G.page_owner[page].first;
      p.info.lane_page = G.page_owner[page].second;
      p.info.file = data_file;
      p.info.file_offset = page * ROAD_BLOCK_SIZE;
      p.data = G.data.data() + page * ROAD_BLOCK_SIZE;
      p.size = ROAD_BLOCK_SIZE;
      p.info.size = p.size;
      p.routing = ROAD_ROUTE_DATA;
      m_pieces.push_back(p);
    }
  }
  if (m_pieces.empty()) throw ROAD_INTERNAL_ERROR("nothing to put into the top bitstream");

  m_top.reset(m_gen->create_top_bitstream());
  for (const PIECE& p : m_pieces) {
    m_top->add_bitfield(const_cast<BYTE*>(p.data), p.size,
                        static_cast<TAVEX_XR_BLOCK_ROUTING>(p.routing), true, true);
  }
  const TAVEX_SHA_MODE mode = m_o.sha384 ? TAVEX_SHA_384 : TAVEX_SHA_256;
  m_hash_indexes =
      m_top->merge_by_routing(ROAD_BLOCK_SIZE, 0, m_top->get_bitfield_count() - 1, true, mode);
  read_layout(m_hash_indexes);
  uint64_t size = 0;
  for (const MANIFEST_ENTRY& e : m_entries) size += e.size;
  m_report.bitstream_bytes = size;
  st.bytes = size;
  st.detail = road_count_of(m_pieces.size(), "piece") + " in " +
              road_count_of(m_entries.size(), "block") + " (" +
              road_count_of(m_hash_indexes.size(), "hash block") + ", " +
              (m_o.sha384 ? "SHA-384" : "SHA-256") + "), " + std::to_string(size) + " bytes";
}

// Reads the merged list back and accounts for every piece in it: which
// block holds it and where. A mismatch means the merge did not keep the
// bytes the host gave it.
void ROAD::read_layout(const std::vector<DWORD>& hash_indexes) {
  const DWORD count = m_top->get_bitfield_count();
  const std::vector<TAVEX_XR_BLOCK_ROUTING> routings =
      m_top->get_bitfiled_routings(0, count == 0 ? 0 : count - 1);
  if (routings.size() != count) throw ROAD_INTERNAL_ERROR("the top bitstream lost its routings");
  auto mismatch = [](const std::string& what) {
    throw ROAD_INTERNAL_ERROR("the merged top bitstream does not hold the host's pieces: " + what);
  };
  size_t next = 0;
  uint64_t offset = 0;
  for (DWORD i = 0; i < count; ++i) {
    MANIFEST_ENTRY e;
    e.index = i;
    e.offset = offset;
    e.routing = routings[i];
    e.size = m_top->get_bitfield_size(i);
    e.hashed = true;  // the host adds every piece hashed, and hash blocks are hashed
    const BYTE* data = m_top->get_bitfield_data(i);
    if (e.size > 0 && data == nullptr) mismatch("entry " + std::to_string(i) + " has no data");
    if (e.routing == TAVEX_XR_ROUTE_HASH_BLOCK) {
      e.hash_block = true;
      if (e.size < 16) mismatch("hash block " + std::to_string(i) + " is too short");
      auto word = [&](size_t k) {
        return static_cast<DWORD>(data[4 * k] | data[4 * k + 1] << 8 | data[4 * k + 2] << 16 |
                                  static_cast<DWORD>(data[4 * k + 3]) << 24);
      };
      e.digests = word(2);
      e.routes = word(3);
    } else if (next < m_pieces.size() && m_pieces[next].data == data &&
               m_pieces[next].size == e.size) {
      e.pieces.push_back(m_pieces[next++].info);  // a piece of a whole block stays as it is
    } else {
      DWORD fill = 0;
      while (next < m_pieces.size() && m_pieces[next].routing == e.routing &&
             static_cast<uint64_t>(fill) + m_pieces[next].size <= e.size &&
             std::memcmp(data + fill, m_pieces[next].data, m_pieces[next].size) == 0) {
        MANIFEST_PIECE p = m_pieces[next].info;
        p.offset = fill;
        fill += m_pieces[next].size;
        e.pieces.push_back(p);
        ++next;
      }
      if (e.pieces.empty()) mismatch("entry " + std::to_string(i));
      for (DWORD b = fill; b < e.size; ++b) {
        if (data[b] != 0) mismatch("entry " + std::to_string(i) + " is not zero after its pieces");
      }
    }
    offset += e.size;
    m_entries.push_back(std::move(e));
  }
  if (next != m_pieces.size()) mismatch(std::to_string(m_pieces.size() - next) + " pieces missing");
  // Each hash block holds the digests of the entries up to the next hash
  // block and, when the chain goes on, of that block.
  for (size_t h = 0; h < m_entries.size(); ++h) {
    if (!m_entries[h].hash_block) continue;
    for (size_t j = h + 1; j < m_entries.size(); ++j) {
      if (m_entries[j].hashed) m_entries[h].covers.push_back(static_cast<DWORD>(j));
      if (m_entries[j].hash_block) break;
    }
    if (m_entries[h].covers.size() != m_entries[h].digests) {
      mismatch("hash block " + std::to_string(h) + " holds " +
               std::to_string(m_entries[h].digests) + " digests for " +
               std::to_string(m_entries[h].covers.size()) + " entries");
    }
  }
  if (hash_indexes.empty()) mismatch("no hash block");

  // merge_by_routing gives the index at which each hash block went in, the
  // chain's last block first; every block inserted after it (its
  // predecessors, all in front of it) moved it on by one.
  m_hash_positions.clear();
  for (size_t j = hash_indexes.size(); j-- > 0;) {
    m_hash_positions.push_back(hash_indexes[j] + static_cast<DWORD>(hash_indexes.size() - 1 - j));
  }
  std::vector<DWORD> routed_as_hash;
  for (const MANIFEST_ENTRY& e : m_entries) {
    if (e.hash_block) routed_as_hash.push_back(e.index);
  }
  if (routed_as_hash != m_hash_positions)
    mismatch("the hash blocks are not where the chain put them");

  // The chain's routing codes describe, in order, every entry after its
  // first block; each block takes the next ones. Each code is checked
  // against the entry it describes.
  const DWORD digest_size = m_o.sha384 ? 48 : 32;
  uint64_t next_routed = uint64_t{m_hash_positions.front()} + 1;
  for (DWORD h : m_hash_positions) {
    MANIFEST_ENTRY& e = m_entries[h];
    const uint64_t codes_at = 16 + uint64_t{e.digests} * digest_size;
    if (codes_at + (uint64_t{e.routes} + 15) / 16 * 4 > e.size ||
        next_routed + e.routes > m_entries.size()) {
      mismatch("hash block " + std::to_string(h) + " routes past its block or the stream");
    }
    const BYTE* data = m_top->get_bitfield_data(h);
    for (DWORD i = 0; i < e.routes; ++i) {
      const DWORD code = (data[codes_at + i / 4] >> (2 * (i % 4))) & 3;
      if (code != (m_entries[next_routed + i].routing & 3)) {
        mismatch("hash block " + std::to_string(h) + " routing code " + std::to_string(i));
      }
    }
    if (e.routes > 0) {
      e.routed = {static_cast<DWORD>(next_routed), static_cast<DWORD>(next_routed + e.routes - 1)};
    }
    next_routed += e.routes;
  }
  if (next_routed != m_entries.size()) mismatch("the routing codes do not reach the last block");
}

}  // namespace road_sector
