/*
 * Keeps an ordered list of bitfields, each a pointer to bytes with a size, a routing and a hashed
 * flag, and turns a range of it into fixed-size blocks led by a chain of hash blocks.
 * merge_by_routing packs neighbouring entries of equal routing and hashed flag into zero-padded
 * block_size buffers. It then calls insert_hash_blocks_to_list, which recurses down the list and
 * builds one hash block per m_num_hashes - 1 hashed entries. Each hash block holds the digest of
 * the next one in its last slot, plus 2-bit route codes for the entries that follow. Buffers the
 * object allocates are held in m_buffers; list entries only point at bytes. The other methods read
 * entries by index, digest one entry, or write a range to a binary file.
 */
#include "tavex_xr_top_bitstream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// Four little-endian 32-bit words open each hash block: 1, the action size, the digest count and
// the route count.
constexpr DWORD kHashBlockHeaderBytes = 16;
// The device queues at most this many routed blocks; one hash block routes at most 192.
constexpr uint64_t kRouteQueueDepth = 240;
constexpr uint64_t kMaxRoutesPerBlock = 192;

// Digest width in bytes: 32 for SHA-256, and 48 for any other mode, which digest_into hashes with
// SHA-384.
DWORD hash_size_of(TAVEX_SHA_MODE mode) { return mode == TAVEX_SHA_256 ? 32 : 48; }

void debug_line(const std::string& text) { gen_debug_print(2, "%s", text.c_str()); }

// The entry holds the raw pointer wrapped in a shared_ptr, not a copy of the bytes, so the buffer
// must outlive the entry; callers in this file pass buffers from new_buffer.
std::unique_ptr<XR_BITFIELD> make_bitfield(TAVEX_XR_BLOCK_ROUTING routing, BYTE* data, DWORD size,
                                           bool hashed) {
  auto bit_f = std::make_unique<XR_BITFIELD>();
  bit_f->routing = routing;
  bit_f->data = std::make_shared<BYTE*>(data);
  bit_f->size = size;
  bit_f->hashed = hashed;
  return bit_f;
}

}  // namespace

// 126 digests of 32 bytes is the same SHA-256 setting merge_by_routing picks; a block routes at
// most 192 entries.
TAVEX_XR_TOP_BITSTREAM::TAVEX_XR_TOP_BITSTREAM()
    : m_num_hashes(126), m_num_routes(192), m_hash_size(32) {}

TAVEX_XR_TOP_BITSTREAM::~TAVEX_XR_TOP_BITSTREAM() = default;

// Walks from the front of the list, so each call costs index steps; any index past the last entry
// gives end().
TAVEX_XR_TOP_BITSTREAM::BITFIELD_LIST::iterator TAVEX_XR_TOP_BITSTREAM::iterator_at(DWORD index) {
  if (index >= m_BitFieldList.size()) return m_BitFieldList.end();
  return std::next(m_BitFieldList.begin(), index);
}

// The buffer is zero-filled: a merged block shorter than block_size ends in zeros, and route codes
// are ORed into zero bytes of a hash block.
BYTE* TAVEX_XR_TOP_BITSTREAM::new_buffer(DWORD size) {
  m_buffers.emplace_back(new BYTE[size]());
  return m_buffers.back().get();
}

// Stores only the pointer, so the caller keeps data alive while the entry is listed. With at_end
// false the entry becomes index 0 and every other entry shifts by one.
void TAVEX_XR_TOP_BITSTREAM::add_bitfield(BYTE* data, DWORD size, TAVEX_XR_BLOCK_ROUTING routing,
                                          bool at_end, bool hashed) {
  std::unique_ptr<XR_BITFIELD> bit_f(new (std::nothrow) XR_BITFIELD);
  TAVEX_ASSERT(bit_f != NULL);
  bit_f->routing = routing;
  bit_f->data = std::make_shared<BYTE*>(data);
  bit_f->size = size;
  bit_f->hashed = hashed;
  if (at_end) {
    m_BitFieldList.push_back(std::move(bit_f));
  } else {
    m_BitFieldList.push_front(std::move(bit_f));
  }
}

// Returns the insertion indexes of the hash blocks. It returns nothing when hash is false or the
// range is invalid, and an invalid range leaves the list untouched.
std::vector<DWORD> TAVEX_XR_TOP_BITSTREAM::merge_by_routing(DWORD block_size, DWORD first,
                                                            DWORD last, bool hash,
                                                            TAVEX_SHA_MODE mode) {
  std::vector<DWORD> indexes;
  if (last < first || last >= m_BitFieldList.size()) return indexes;

  // Everything that could fail is checked before the list changes. The chain
  // digests block_size bytes of every hashed bitfield from first to the end.
  {
    DWORD index = 0;
    for (const auto& bit_f : m_BitFieldList) {
      TAVEX_ASSERT(bit_f != NULL);
      if (index >= first && index <= last) {
        TAVEX_CHECK(bit_f->size <= block_size, "bit_f->size <= block_size");
        TAVEX_CHECK(bit_f->bytes() != NULL || bit_f->size == 0,
                    "bit_f->data != NULL || bit_f->size == 0");
        // Route codes are two bits wide, so only routings 0 to 3 can be routed.
        if (hash) TAVEX_CHECK(bit_f->routing <= 3, "bit_f->routing <= 3");
      } else if (hash && index > last && bit_f->hashed) {
        TAVEX_CHECK(bit_f->bytes() != NULL, "blk_data != NULL");
        // Entries past last are not merged, yet the chain digests block_size bytes of each hashed
        // one, so each must hold that many.
        TAVEX_CHECK(block_size <= bit_f->size, "block_size <= bit_f->size");
      }
      ++index;
    }
  }

  // The list is rebuilt: entries move one by one from m_BitFieldList to merged.
  BITFIELD_LIST merged;
  // Entries before first are moved over unchanged and are never digested.
  for (DWORD i = 0; i < first; ++i)
    merged.splice(merged.end(), m_BitFieldList, m_BitFieldList.begin());

  // last is below the list size, so front() exists here and seeds the first run.
  TAVEX_XR_BLOCK_ROUTING run_routing = m_BitFieldList.front()->routing;
  bool run_hashed = m_BitFieldList.front()->hashed;
  BYTE* open = nullptr;
  uint64_t filled = 0;
  uint64_t removed = 0;
  uint64_t closed = 0;

  // Appends the open buffer as a full block_size entry even when it is only partly filled; its
  // zero tail is padding.
  auto close_buffer = [&]() {
    if (!open) return;
    merged.push_back(make_bitfield(run_routing, open, block_size, run_hashed));
    open = nullptr;
    filled = 0;
    ++closed;
  };
  // Takes the front entry: kept as it is when it fills a block alone, else
  // copied into a new buffer and dropped.
  auto keep_or_open = [&]() {
    XR_BITFIELD* e = m_BitFieldList.front().get();
    if (e->size == block_size) {
      merged.splice(merged.end(), m_BitFieldList, m_BitFieldList.begin());
      return;
    }
    open = new_buffer(block_size);
    if (e->size) std::memcpy(open, e->bytes(), e->size);
    filled = e->size;
    m_BitFieldList.pop_front();
    ++removed;
  };

  // Each pass consumes the front entry. Example with block_size 64 and sizes 20, 30, 64, 40, 40,
  // all one routing: 20 and 30 share a buffer, 64 is kept whole, and each 40 opens its own buffer.
  // That gives four entries, with removed 4 and closed 3.
  for (uint64_t i = first; i <= last; ++i) {
    XR_BITFIELD* e = m_BitFieldList.front().get();
    const uint64_t n = e->size;
    // A change of routing or hashed flag ends the run, so no block mixes them.
    if (e->routing != run_routing || e->hashed != run_hashed) {
      close_buffer();
      run_routing = e->routing;
      run_hashed = e->hashed;
      keep_or_open();
    } else if (!open) {
      keep_or_open();
    } else if (filled + n <= block_size) {
      if (n) std::memcpy(open + filled, e->bytes(), n);
      filled += n;
      m_BitFieldList.pop_front();
      ++removed;
      // Closing at exactly full lets the next entry open a fresh buffer or be kept whole.
      if (filled == block_size) close_buffer();
    } else {
      close_buffer();
      keep_or_open();
    }
  }
  close_buffer();

  // Entries after last follow unchanged.
  merged.splice(merged.end(), m_BitFieldList);
  TAVEX_CHECK(m_BitFieldList.size() == 0, "m_BitFieldList.size() == 0");
  m_BitFieldList.swap(merged);

  if (!hash) return indexes;
  // The number of entries the range became: in the example above, 5 - 4 + 3 = 4.
  const uint64_t count = uint64_t(last) - first + 1 - removed + closed;
  // 126 × 32 and 84 × 48 both give 4032 digest bytes, so a hash block has the same digest room in
  // either mode.
  m_num_hashes = mode == TAVEX_SHA_256 ? 126 : 84;
  m_hash_size = hash_size_of(mode);
  // Position 0 and no routes announced: this call builds the head of the chain, placed in front of
  // the merged range.
  DWORD info = 0;
  insert_hash_blocks_to_list(first, first, DWORD(count), block_size, mode, info, indexes, 0);
  return indexes;
}

// Builds one hash block for the entries from start_index and returns it, or nullptr when no hashed
// entry lies ahead. When its slots run out it first recurses for the rest of the list, then
// inserts itself at start_index. The low half of routes holds the routes ancestors already
// announced and the high half holds the queue fill. routes_info carries this block's chain
// position in; on return its high half holds the count of blocks from this one to the chain's end.
XR_BITFIELD* TAVEX_XR_TOP_BITSTREAM::insert_hash_blocks_to_list(
    DWORD init_index, DWORD start_index, DWORD block_count, DWORD block_size, TAVEX_SHA_MODE mode,
    DWORD& routes_info, std::vector<DWORD>& indexes, DWORD routes) {
  if (start_index >= m_BitFieldList.size()) return nullptr;
  // The slots are as wide as the digests this call writes, whatever mode an
  // earlier chain of this object used.
  m_hash_size = hash_size_of(mode);
  // A block must hold at least one data digest besides the link, or the chain never advances.
  TAVEX_CHECK(m_num_hashes >= 2, "m_num_hashes >= 2");
  debug_line(safe_sprintf(
      "Start insert hash function at init index %d, start index %d for %d blocks, %x hash block "
      "index and %x routes info\n  ",
      init_index, start_index, block_count, routes_info, routes));

  const uint64_t pre_routes = routes & 0xFFFF;
  const uint64_t queued = routes >> 16;
  const uint64_t position = routes_info & 0xFFFF;

  std::unique_ptr<XR_BITFIELD> hash_block;
  BYTE* hash_data = nullptr;
  uint64_t digests = 0;
  uint64_t non_hashed = 0;
  uint64_t steps = 0;
  bool chained = false;

  auto add_digest = [&](const XR_BITFIELD* block) {
    const uint64_t offset = kHashBlockHeaderBytes + digests * m_hash_size;
    TAVEX_CHECK(offset + m_hash_size <= block_size, "digest_offset + m_hash_size <= block_size");
    digest_into(block, block_size, mode, hash_data + offset);
    ++digests;
  };

  // The walk runs to the end of the list, not just block_count entries: every hashed entry after
  // the range is digested too, while unhashed ones are only counted. One slot stays free for the
  // next block's digest.
  for (auto it = iterator_at(start_index); it != m_BitFieldList.end(); ++it) {
    if (digests == uint64_t(m_num_hashes) - 1) {
      chained = true;
      break;
    }
    const XR_BITFIELD* block = it->get();
    TAVEX_ASSERT(block != NULL);
    if (!block->hashed) {
      ++non_hashed;
    } else {
      if (!hash_block) {
        hash_data = new_buffer(block_size);
        hash_block = make_bitfield(TAVEX_XR_ROUTE_HASH_BLOCK, hash_data, block_size, true);
      }
      add_digest(block);
    }
    ++steps;
  }

  // Room left in the route queue, at most 192 per block. A chained block rounds it down to a
  // multiple of 16 so its codes fill whole words; queued 100 gives min(140, 192) = 140, rounded to
  // 128.
  uint64_t routable =
      queued >= kRouteQueueDepth ? 0 : std::min(kRouteQueueDepth - queued, kMaxRoutesPerBlock);
  if (chained) routable &= ~uint64_t(0xF);
  // The queue limit concerns routes a hash block announces; with no hashed
  // bitfield there is no block and nothing to queue.
  if (hash_block) {
    TAVEX_CHECK(routable + queued > digests + non_hashed + 1,
                "routes_in_queue > (num_hashed_blocks + non_hashed + 1)");
  }
  // Queue fill passed on: the routes this block adds, minus the entries it covers and itself. With
  // queued 0, 192 routable and 125 digests this is 66.
  const int64_t queue_after =
      int64_t(routable + queued) - int64_t(digests) - int64_t(non_hashed) - 1;
  debug_line(safe_sprintf("\t Non hashed:%d, hashed:%d\n", non_hashed, digests));
  debug_line(safe_sprintf("\t Routable blocks: %d, pre routes: %d, routes_in_queue: %d\n", routable,
                          pre_routes, queue_after));

  uint64_t following = 0;
  // The next block is built and inserted first, so its header and codes are final before its
  // digest fills this block's last slot. This block is not in the list yet, so start_index + steps
  // still names the first entry not digested.
  if (chained) {
    TAVEX_CHECK(pre_routes + routable <= 0xFFFF, "pre_routes + routable_blocks <= 0xFFFF");
    DWORD next_info = DWORD(position + 1);
    const DWORD next_routes = DWORD(pre_routes + routable) | DWORD(queue_after) << 16;
    XR_BITFIELD* next =
        insert_hash_blocks_to_list(init_index, DWORD(start_index + steps), block_count, block_size,
                                   mode, next_info, indexes, next_routes);
    if (next) {
      TAVEX_CHECK(next->bytes() != NULL, "blk_data != NULL");
      add_digest(next);
      // following is the number of hash blocks after this one.
      following = next_info >> 16;
    }
  }

  if (!hash_block) return nullptr;

  // Entries to route after the head block: the data entries plus every later hash block. position
  // + following is equal for each block of one chain, so announced is too; route_count is what
  // ancestors left, capped at routable.
  const uint64_t announced = following + position + block_count;
  const uint64_t route_count =
      pre_routes >= announced ? 0 : std::min(announced - pre_routes, routable);
  // Route codes take 2 bits each, padded to whole 32-bit words, so 140 routes need 36 bytes. A
  // full digest table with 192 routes gives 16 + 4032 + 48 = 4096.
  const uint64_t action_size =
      kHashBlockHeaderBytes + digests * m_hash_size + (route_count + 15) / 16 * 4;
  TAVEX_CHECK(action_size <= block_size, "action_size <= block_size");

  XR_BITFIELD* result = hash_block.get();
  m_BitFieldList.insert(iterator_at(start_index), std::move(hash_block));
  // Each index is recorded at the moment of insertion, with the last block of the chain first.
  indexes.push_back(start_index);

  write_u32_le(1, hash_data);
  write_u32_le(DWORD(action_size), hash_data + 4);
  write_u32_le(DWORD(digests), hash_data + 8);
  write_u32_le(DWORD(route_count), hash_data + 12);

  // This block's ancestors are not in the list yet, so the entries it routes
  // start position places earlier than they will finally stand.
  BYTE* codes = hash_data + kHashBlockHeaderBytes + digests * m_hash_size;
  // Example: a block at position 1 after 192 announced routes starts at init_index + 192, which
  // becomes init_index + 193 once the head is inserted.
  const int64_t route_start = int64_t(init_index) + 1 + int64_t(pre_routes) - int64_t(position);
  auto it = m_BitFieldList.end();
  if (route_count) {
    TAVEX_CHECK(route_start >= 0 && uint64_t(route_start) < m_BitFieldList.size(),
                "it != m_BitFieldList.end()");
    it = std::next(m_BitFieldList.begin(), route_start);
  }
  for (uint64_t i = 0; i < route_count; ++i, ++it) {
    TAVEX_CHECK(it != m_BitFieldList.end(), "it != m_BitFieldList.end()");
    const XR_BITFIELD* block = it->get();
    TAVEX_ASSERT(block != NULL);
    // Four codes per byte, the first in the low bits.
    codes[i / 4] |= BYTE((block->routing & 3) << (2 * (i % 4)));
  }

  // The parent reads the high half as its following count.
  routes_info = DWORD((following + 1) << 16 | position);
  return result;
}

// Hashes the first size bytes of the entry into dest, which must take 32 bytes for SHA-256 and 48
// otherwise. A hashing failure ends in a check, not a return value.
void TAVEX_XR_TOP_BITSTREAM::digest_into(const XR_BITFIELD* block, DWORD size, TAVEX_SHA_MODE mode,
                                         BYTE* dest) {
  const BYTE* blk_data = block->bytes();
  TAVEX_ASSERT(blk_data != NULL);
  // Never read past the bitfield's own bytes.
  TAVEX_CHECK(size <= block->size, "size <= block->size");
  const bool ok = mode == TAVEX_SHA_256 ? tavex_sha256(blk_data, size, dest)
                                        : tavex_sha384(blk_data, size, dest);
  TAVEX_CHECK(ok, "Failed to calculate SHA");
}

// index is the entry's current list position.
void TAVEX_XR_TOP_BITSTREAM::insert_block_hash_to_address(DWORD index, DWORD size,
                                                          TAVEX_SHA_MODE mode, BYTE* dest) {
  const DWORD block_idx = index;
  TAVEX_ASSERT(block_idx < m_BitFieldList.size());
  digest_into(iterator_at(block_idx)->get(), size, mode, dest);
}

DWORD TAVEX_XR_TOP_BITSTREAM::get_bitfield_count() { return DWORD(m_BitFieldList.size()); }

XR_BITFIELD* TAVEX_XR_TOP_BITSTREAM::get_element(DWORD index) {
  auto it = iterator_at(index);
  return it == m_BitFieldList.end() ? nullptr : it->get();
}

// Out of range gives 0, the same as an empty entry.
DWORD TAVEX_XR_TOP_BITSTREAM::get_bitfield_size(DWORD index) {
  const XR_BITFIELD* bit_f = get_element(index);
  return bit_f ? bit_f->size : 0;
}

// Gives nullptr both out of range and for an entry without bytes.
BYTE* TAVEX_XR_TOP_BITSTREAM::get_bitfield_data(DWORD index) {
  const XR_BITFIELD* bit_f = get_element(index);
  return bit_f ? bit_f->bytes() : nullptr;
}

void TAVEX_XR_TOP_BITSTREAM::clear(bool) {}

// Only the binary format writes. Every other format returns true without touching the file.
// Entries are written back to back with no framing.
bool TAVEX_XR_TOP_BITSTREAM::write_to_file(const std::string& path, TAVEX_OUTPUT_FORMAT format,
                                           DWORD first, DWORD last, bool append) {
  if (format != TAVEX_OUTPUT_BINARY) return true;
  // An invalid range fails before the file is opened, so an existing file is
  // not truncated by a call that writes nothing.
  if (last >= m_BitFieldList.size()) return false;
  std::vector<const XR_BITFIELD*> blocks;
  // With first above last nothing is collected, yet the file is still opened, so without append it
  // ends up empty.
  if (first <= last) {
    // last is below the list size, so counting entries keeps the iterator off end().
    for (auto it = iterator_at(first); blocks.size() < uint64_t(last) - first + 1; ++it) {
      const XR_BITFIELD* bit_f = it->get();
      TAVEX_ASSERT(bit_f != NULL);
      TAVEX_CHECK(bit_f->bytes() != NULL || bit_f->size == 0,
                  "bit_f->data != NULL || bit_f->size == 0");
      blocks.push_back(bit_f);
    }
  }
  corvane_ofstream stream;
  const int mode = std::ios_base::binary | (append ? std::ios_base::app : std::ios_base::trunc);
  open_corvane_ofstream(stream, path.c_str(), mode, TAVEX_SHARE_DENY_NONE);
  if (!stream.is_open()) return false;
  for (const XR_BITFIELD* bit_f : blocks) {
    // Empty entries are skipped, since they may have no bytes.
    if (bit_f->size) stream.write(reinterpret_cast<const char*>(bit_f->bytes()), bit_f->size);
  }
  stream.close();
  // A failed write is a failure, not a file silently cut short.
  return !stream.fail();
}

// Routings of entries first through last, stopping early at the end of the list. The result is
// empty when first is above last or past the list.
std::vector<TAVEX_XR_BLOCK_ROUTING> TAVEX_XR_TOP_BITSTREAM::get_bitfiled_routings(DWORD first,
                                                                                  DWORD last) {
  std::vector<TAVEX_XR_BLOCK_ROUTING> routings;
  if (first > last || first >= m_BitFieldList.size()) return routings;
  auto it = iterator_at(first);
  for (uint64_t i = first; i <= last && it != m_BitFieldList.end(); ++i, ++it) {
    const XR_BITFIELD* block = it->get();
    TAVEX_ASSERT(block != NULL);
    routings.push_back(block->routing);
  }
  return routings;
}
