// Top bitstream: merging into fixed-size blocks, the hash chain (checked
// against OpenSSL's own digests and by walking the finished list), binary
// file output and the internal errors.
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tavex_xr_top_bitstream.h"
#include "test_support.h"

namespace {

// Every merge and chain test uses 4096-byte blocks unless it passes its own size.
constexpr DWORD kBlock = 4096;

// Reference digest from OpenSSL: SHA-256 for TAVEX_SHA_256 and SHA-384 for any other mode. The
// buffer is sized for the largest digest and then cut to the length EVP_Digest reports, which is
// 32 or 48 bytes.
std::vector<BYTE> sha(TAVEX_SHA_MODE mode, const BYTE* data, size_t size) {
  const EVP_MD* md = mode == TAVEX_SHA_256 ? EVP_sha256() : EVP_sha384();
  std::vector<BYTE> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

// Reads a little-endian 32-bit value. The top byte is widened to DWORD before the 24-bit shift so
// that it does not shift into an int's sign bit.
DWORD u32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | DWORD(p[3]) << 24; }

// One input bitfield: its byte count, its routing code and whether the chain must digest it.
struct Piece {
  DWORD size;
  DWORD routing;
  bool hashed;
};

// A top bitstream and the host buffers its bitfields refer to.
class Host {
 public:
  // The fill depends on the piece's index and on each byte's position. The j >> 8 term makes every
  // 256-byte stretch differ, so no two pieces or blocks share a digest by chance. A zero-size
  // piece gets a null data pointer. Host keeps owning the buffer, and the list receives only the
  // pointer.
  BYTE* add(const Piece& p, bool at_end = true) {
    std::unique_ptr<BYTE[]> buf;
    if (p.size) {
      buf.reset(new BYTE[p.size]);
      const BYTE seed = BYTE(m_buffers.size() * 37 + 11);
      for (DWORD j = 0; j < p.size; ++j) buf[j] = BYTE(seed + j * 7 + (j >> 8));
    }
    BYTE* data = buf.get();
    m_buffers.push_back(std::move(buf));
    m_sizes.push_back(p.size);
    top.add_bitfield(data, p.size, TAVEX_XR_BLOCK_ROUTING(p.routing), at_end, p.hashed);
    return data;
  }
  void add_all(const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) add(p);
  }
  // Index k counts pieces in the order they were added, whatever the list now holds at that
  // position.
  const BYTE* input(size_t k) const { return m_buffers[k].get(); }
  DWORD input_size(size_t k) const { return m_sizes[k]; }
  // Copies list entry index as it is now, which after a merge may be a new buffer rather than a
  // host one.
  std::vector<BYTE> bytes(DWORD index) {
    const BYTE* p = top.get_bitfield_data(index);
    return std::vector<BYTE>(p, p + top.get_bitfield_size(index));
  }

  TAVEX_XR_TOP_BITSTREAM top;

 private:
  std::vector<std::unique_ptr<BYTE[]>> m_buffers;
  std::vector<DWORD> m_sizes;
};

// Where the chain's blocks stand in the finished list, first block first. Each
// went in at its index before its ancestors, which then pushed it on by one each.
std::vector<DWORD> chain_positions(const std::vector<DWORD>& inserted) {
  // For example, inserted {127, 2} gives {2, 128}. The block inserted last, at 2, stays there, and
  // the one inserted at 127 is pushed to 128 by the later insertion.
  std::vector<DWORD> positions;
  for (size_t j = 0; j < inserted.size(); ++j) {
    const size_t depth = inserted.size() - 1 - j;
    positions.insert(positions.begin(), DWORD(inserted[j] + depth));
  }
  return positions;
}

// Walks the finished list from the first hash block and checks every block of
// the chain: header words, digests of the hashed entries it covers (and of the
// next hash block), routing codes of the entries after the first hash block,
// zeros after the action. `inserted` is what merge_by_routing returned.
void verify_chain(Host& host, DWORD first, DWORD merged_count, DWORD block_size,
                  TAVEX_SHA_MODE mode, const std::vector<DWORD>& inserted) {
  const DWORD hash_size = mode == TAVEX_SHA_256 ? 32 : 48;
  const std::vector<DWORD> positions = chain_positions(inserted);
  ASSERT_FALSE(positions.empty());
  ASSERT_EQ(positions[0], first);
  const DWORD count = host.top.get_bitfield_count();

  std::vector<DWORD> codes;
  for (size_t j = 0; j < positions.size(); ++j) {
    SCOPED_TRACE("hash block " + std::to_string(j));
    const DWORD pos = positions[j];
    XR_BITFIELD* blk = host.top.get_element(pos);
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(blk->routing, TAVEX_XR_ROUTE_HASH_BLOCK);
    EXPECT_TRUE(blk->hashed);
    ASSERT_EQ(blk->size, block_size);
    const BYTE* b = blk->bytes();
    const DWORD d = u32(b + 8), r = u32(b + 12);
    // The action is the 16-byte header, then d digests, then r two-bit routing codes padded to a
    // multiple of 16, four bytes per 16 codes. For d = 126 and r = 192 that is 16 + 4032 + 48 =
    // 4096.
    const DWORD action = 16 + d * hash_size + (r + 15) / 16 * 4;
    EXPECT_EQ(u32(b), 1u);
    EXPECT_EQ(u32(b + 4), action);
    ASSERT_LE(action, block_size);

    // Each block covers the entries after it up to the next hash block or the end of the list.
    // That span also takes in hashed entries placed after the merged range.
    const DWORD end = j + 1 < positions.size() ? positions[j + 1] : count;
    DWORD slot = 0;
    for (DWORD i = pos + 1; i < end; ++i) {
      // Unhashed entries take no digest slot.
      if (!host.top.get_element(i)->hashed) continue;
      ASSERT_LT(slot, d);
      // Digests cover block_size bytes of each entry, so every hashed entry here must be at least
      // one block long.
      EXPECT_EQ(std::vector<BYTE>(b + 16 + slot * hash_size, b + 16 + (slot + 1) * hash_size),
                sha(mode, host.top.get_bitfield_data(i), block_size))
          << "slot " << slot << " entry " << i;
      ++slot;
    }
    // Every block except the last spends one more slot on the digest of the next hash block, which
    // links the chain.
    if (j + 1 < positions.size()) {
      ASSERT_LT(slot, d);
      EXPECT_EQ(std::vector<BYTE>(b + 16 + slot * hash_size, b + 16 + (slot + 1) * hash_size),
                sha(mode, host.top.get_bitfield_data(end), block_size))
          << "link digest";
      ++slot;
    }
    EXPECT_EQ(slot, d);

    const BYTE* code_bytes = b + 16 + d * hash_size;
    // Code i sits in byte i / 4 at bits 2 * (i % 4), lowest bits first.
    for (DWORD i = 0; i < r; ++i) codes.push_back(code_bytes[i / 4] >> (2 * (i % 4)) & 3);
    for (DWORD i = r; i < (r + 15) / 16 * 16; ++i)
      EXPECT_EQ(code_bytes[i / 4] >> (2 * (i % 4)) & 3, 0) << "unused code " << i;
    for (DWORD i = action; i < block_size; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
  }

  // Together the codes describe the later hash blocks and the merged entries, in order.
  ASSERT_EQ(codes.size(), positions.size() - 1 + merged_count);
  // The codes are matched against the routing of each entry after the first hash block, in list
  // order. So a later hash block must appear as the low two bits of TAVEX_XR_ROUTE_HASH_BLOCK.
  for (size_t i = 0; i < codes.size(); ++i)
    EXPECT_EQ(codes[i], host.top.get_element(DWORD(first + 1 + i))->routing & 3u) << "code " << i;
}

// ---------------------------------------------------------------------------
// Merging

struct Out {
  // Expected state of one entry of the finished list.
  DWORD routing;
  bool hashed;
  std::vector<int> sources;  // input pieces, in order
  bool kept;                 // the input record itself, pointer and size unchanged
};

// Input pieces, the inclusive range given to the merge, and the whole expected list after it.
struct MergeCase {
  const char* name;
  std::vector<Piece> in;
  DWORD first, last;
  std::vector<Out> out;
};

TEST(TopBitstreamMerge, Table) {
  // A run of pieces shares one block while its routing and hashed flag stay the same and the bytes
  // fit. For example, 3000 + 2000 exceed 4096, so each piece gets its own padded block. 2048 +
  // 2048 fill a block exactly, and the next piece starts a new one. A piece of exactly kBlock
  // bytes is kept as it is.
  const std::vector<MergeCase> cases = {
      {"3000 + 2000 do not fit one block",
       {{3000, 1, false}, {2000, 1, false}},
       0,
       1,
       {{1, false, {0}, false}, {1, false, {1}, false}}},
      {"exact-size bitfield between two runs keeps its pointer",
       {{1000, 1, false}, {kBlock, 3, false}, {1000, 1, false}},
       0,
       2,
       {{1, false, {0}, false}, {3, false, {1}, true}, {1, false, {2}, false}}},
      {"exact-size bitfield after an open buffer of its run",
       {{1000, 1, false}, {kBlock, 1, false}, {1000, 1, false}},
       0,
       2,
       {{1, false, {0}, false}, {1, false, {1}, true}, {1, false, {2}, false}}},
      {"routings 1, 1, 3",
       {{1000, 1, false}, {1000, 1, false}, {1000, 3, false}},
       0,
       2,
       {{1, false, {0, 1}, false}, {3, false, {2}, false}}},
      {"hashed and unhashed never share a block",
       {{1000, 1, true}, {1000, 1, false}, {1000, 1, true}},
       0,
       2,
       {{1, true, {0}, false}, {1, false, {1}, false}, {1, true, {2}, false}}},
      {"a block filled exactly closes",
       {{2048, 0, false}, {2048, 0, false}, {10, 0, false}},
       0,
       2,
       {{0, false, {0, 1}, false}, {0, false, {2}, false}}},
      {"bitfields outside the range are untouched",
       {{500, 1, false}, {500, 1, false}, {500, 1, false}, {500, 1, false}},
       1,
       2,
       {{1, false, {0}, true}, {1, false, {1, 2}, false}, {1, false, {3}, true}}},
      {"an empty bitfield without data joins the run",
       {{0, 2, false}, {100, 2, false}},
       0,
       1,
       {{2, false, {0, 1}, false}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    host.add_all(c.in);
    // Without hashing, the merge returns no chain indexes.
    EXPECT_TRUE(host.top.merge_by_routing(kBlock, c.first, c.last, false, TAVEX_SHA_256).empty());
    ASSERT_EQ(host.top.get_bitfield_count(), c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const Out& o = c.out[i];
      const XR_BITFIELD* e = host.top.get_element(DWORD(i));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->routing, o.routing);
      EXPECT_EQ(e->hashed, o.hashed);
      if (o.kept) {
        EXPECT_EQ(e->bytes(), host.input(o.sources[0]));
        EXPECT_EQ(e->size, host.input_size(o.sources[0]));
        continue;
      }
      // A new block holds its sources back to back, zero-padded to a full block, in a buffer
      // separate from every source.
      std::vector<BYTE> expected;
      for (int k : o.sources) {
        expected.insert(expected.end(), host.input(k), host.input(k) + host.input_size(k));
        EXPECT_NE(e->bytes(), host.input(k));
      }
      expected.resize(kBlock, 0);
      EXPECT_EQ(host.bytes(DWORD(i)), expected);
    }
  }
}

TEST(TopBitstreamMerge, InvalidRangeChangesNothing) {
  Host host;
  host.add_all({{1000, 1, true}, {1000, 1, true}});
  const BYTE* a = host.top.get_bitfield_data(0);
  // {0, 2} runs past the two entries and {1, 0} has first after last. Neither merges anything,
  // even when hashing is asked for.
  for (auto [first, last] : {std::pair<DWORD, DWORD>{0, 2}, {1, 0}}) {
    EXPECT_TRUE(host.top.merge_by_routing(kBlock, first, last, true, TAVEX_SHA_256).empty());
    ASSERT_EQ(host.top.get_bitfield_count(), 2u);
    EXPECT_EQ(host.top.get_bitfield_data(0), a);
    EXPECT_EQ(host.top.get_bitfield_size(1), 1000u);
  }
}

// ---------------------------------------------------------------------------
// Hash chain

// 200 hashed blocks after `first`: two chain blocks with the worked counts.
TEST(TopBitstreamChain, Sha256TwoHundredBlocks) {
  std::vector<std::string> lines;
  // The sink collects level-2 debug lines into this test's vector. It is reset at the end because
  // the lambda refers to a local.
  msg_set_debug_threshold(2);
  msg_set_debug_sink(
      [&](const std::string&, MSG_D_LEVEL, const std::string& t) { lines.push_back(t); });

  Host host;
  const DWORD first = 2;
  // Entries 0 and 1 lie before the range and take no part in the chain.
  host.add_all({{100, 0, false}, {kBlock, 3, false}});
  std::vector<DWORD> routing;
  for (DWORD i = 0; i < 200; ++i) {
    // (i * 7 + i / 5) % 4 mixes all four codes across the 200 blocks.
    routing.push_back((i * 7 + i / 5) % 4);
    host.add({kBlock, routing.back(), true});
  }
  const std::vector<DWORD> indexes =
      host.top.merge_by_routing(kBlock, first, first + 199, true, TAVEX_SHA_256);
  // SHA-256 in 4096 bytes fits 126 digests and 192 codes (16 + 4032 + 48). The first block digests
  // pieces 0 to 124 plus the second hash block, and routes those 125 pieces, the second block and
  // 66 more. The second block takes the other 75 digests and the last 9 codes. It was inserted at
  // first + 125, and the later first block then pushed it to first + 126.
  ASSERT_EQ(indexes, (std::vector<DWORD>{first + 125, first}));
  // 202 entries plus the two hash blocks.
  ASSERT_EQ(host.top.get_bitfield_count(), 204u);
  // Exact-size blocks stay the host's own.
  EXPECT_EQ(host.top.get_bitfield_data(first + 1), host.input(2));
  EXPECT_EQ(host.top.get_bitfield_data(203), host.input(201));

  const BYTE* h1 = host.top.get_bitfield_data(first);
  const BYTE* h2 = host.top.get_bitfield_data(first + 126);
  EXPECT_EQ(u32(h1 + 4), 16u + 126 * 32 + 48);  // a full block
  EXPECT_EQ(u32(h1 + 4), kBlock);
  EXPECT_EQ(u32(h1 + 8), 126u);
  EXPECT_EQ(u32(h1 + 12), 192u);
  // Its 9 codes pad to 16, which takes four bytes.
  EXPECT_EQ(u32(h2 + 4), 16u + 75 * 32 + 4);
  EXPECT_EQ(u32(h2 + 8), 75u);
  EXPECT_EQ(u32(h2 + 12), 9u);

  // The digests and codes by hand from the inputs, not from the finished list.
  for (DWORD j = 0; j < 125; ++j)
    ASSERT_EQ(std::vector<BYTE>(h1 + 16 + 32 * j, h1 + 48 + 32 * j),
              sha(TAVEX_SHA_256, host.input(2 + j), kBlock));
  EXPECT_EQ(std::vector<BYTE>(h1 + 16 + 32 * 125, h1 + 48 + 32 * 125),
            sha(TAVEX_SHA_256, h2, kBlock));
  for (DWORD j = 0; j < 75; ++j)
    ASSERT_EQ(std::vector<BYTE>(h2 + 16 + 32 * j, h2 + 48 + 32 * j),
              sha(TAVEX_SHA_256, host.input(127 + j), kBlock));
  // The first block's codes are routings 0 to 124, then the hash-block code, then routings 125 to
  // 190.
  std::vector<DWORD> codes1(routing.begin(), routing.begin() + 125);
  codes1.push_back(TAVEX_XR_ROUTE_HASH_BLOCK);
  codes1.insert(codes1.end(), routing.begin() + 125, routing.begin() + 191);
  for (DWORD i = 0; i < 192; ++i)
    EXPECT_EQ(h1[16 + 126 * 32 + i / 4] >> (2 * (i % 4)) & 3, codes1[i]) << i;
  for (DWORD i = 0; i < 9; ++i)
    EXPECT_EQ(h2[16 + 75 * 32 + i / 4] >> (2 * (i % 4)) & 3, routing[191 + i]) << i;

  verify_chain(host, first, 200, kBlock, TAVEX_SHA_256, indexes);

  // The second block sees 66 routes queued and may route 174.
  std::vector<std::string> routable;
  // Only the "Routable" lines are kept, one per chain block.
  for (const auto& l : lines)
    if (l.rfind("\t Routable", 0) == 0) routable.push_back(l);
  ASSERT_EQ(routable.size(), 2u);
  EXPECT_EQ(routable[0], "\t Routable blocks: 192, pre routes: 0, routes_in_queue: 66\n");
  EXPECT_EQ(routable[1], "\t Routable blocks: 174, pre routes: 192, routes_in_queue: 164\n");
  msg_set_debug_sink(nullptr);
}

TEST(TopBitstreamChain, Sha384MergedBlocks) {
  // 400 hashed pieces of 1000 bytes: four to a block, 100 merged blocks.
  Host host;
  // i / 4 % 4 runs 0, 1, 2, 3 over successive groups of four pieces, with 2 replaced by 1. Each
  // group shares a routing and fills 4000 bytes. Two groups never fit one block, so 100 blocks
  // come out even where routings repeat.
  for (DWORD i = 0; i < 400; ++i) host.add({1000, i / 4 % 4 == 2 ? 1u : i / 4 % 4, true});
  // Any mode other than SHA-256 is SHA-384.
  const std::vector<DWORD> indexes =
      host.top.merge_by_routing(kBlock, 0, 399, true, TAVEX_SHA_MODE(7));
  // SHA-384 fits 84 digests of 48 bytes. The first block digests merged blocks 0 to 82 plus the
  // second hash block. It routes 101 entries (83 blocks, the hash block and 17 more), which take 7
  // code words. The second block digests the last 17 merged blocks and routes none.
  ASSERT_EQ(indexes, (std::vector<DWORD>{83, 0}));
  // 100 merged blocks plus two hash blocks.
  ASSERT_EQ(host.top.get_bitfield_count(), 102u);
  const BYTE* h1 = host.top.get_bitfield_data(0);
  const BYTE* h2 = host.top.get_bitfield_data(84);
  EXPECT_EQ(u32(h1 + 8), 84u);
  EXPECT_EQ(u32(h1 + 12), 101u);
  EXPECT_EQ(u32(h1 + 4), 16u + 84 * 48 + 7 * 4);
  EXPECT_EQ(u32(h2 + 8), 17u);
  EXPECT_EQ(u32(h2 + 12), 0u);
  // The first merged block holds pieces 0-3 and 96 zeros; its digest by hand.
  std::vector<BYTE> block0;
  for (int k = 0; k < 4; ++k) block0.insert(block0.end(), host.input(k), host.input(k) + 1000);
  block0.resize(kBlock, 0);
  EXPECT_EQ(std::vector<BYTE>(h1 + 16, h1 + 64), sha(TAVEX_SHA_384, block0.data(), kBlock));
  verify_chain(host, 0, 100, kBlock, TAVEX_SHA_384, indexes);
}

// Longer chains: a chained block routes a multiple of 16 entries, which
// shifts the later blocks' share of the routing codes.
TEST(TopBitstreamChain, LongerChainShapes) {
  struct Case {
    TAVEX_SHA_MODE mode;
    DWORD blocks;
    std::vector<std::pair<DWORD, DWORD>> d_r;
  };
  // The route counts add up to the blocks plus the later hash blocks: 192 + 160 + 51 = 400 + 3,
  // and 192 + 10 = 200 + 2. The digest slots minus one link slot per non-last block cover every
  // block: 125 + 125 + 125 + 25 = 400, and 83 + 83 + 34 = 200.
  const std::vector<Case> cases = {
      {TAVEX_SHA_256, 400, {{126, 192}, {126, 160}, {126, 51}, {25, 0}}},
      {TAVEX_SHA_384, 200, {{84, 192}, {84, 10}, {34, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    Host host;
    for (DWORD i = 0; i < c.blocks; ++i) host.add({kBlock, (i * 5 + i / 3) % 4, true});
    const auto indexes = host.top.merge_by_routing(kBlock, 0, c.blocks - 1, true, c.mode);
    ASSERT_EQ(indexes.size(), c.d_r.size());
    std::vector<std::pair<DWORD, DWORD>> got;
    for (DWORD pos : chain_positions(indexes)) {
      const BYTE* b = host.top.get_bitfield_data(pos);
      got.emplace_back(u32(b + 8), u32(b + 12));
    }
    EXPECT_EQ(got, c.d_r);
    verify_chain(host, 0, c.blocks, kBlock, c.mode, indexes);
  }
}

// Three chain blocks over merged, exact-size and unhashed entries, with an
// unhashed bitfield before the range and a hashed one after it.
TEST(TopBitstreamChain, MixedEntriesVerifiedByWalking) {
  Host host;
  host.add({300, 1, false});
  // The 300 hashed 1000-byte pieces merge four to a block into 75. The five unhashed exact-size
  // blocks are kept as they are, and the 199 hashed exact-size blocks join the chain.
  for (int i = 0; i < 300; ++i) host.add({1000, 1, true});
  for (int i = 0; i < 5; ++i) host.add({kBlock, 3, false});
  for (int i = 0; i < 199; ++i) host.add({kBlock, DWORD(i % 4), true});
  const DWORD last = host.top.get_bitfield_count() - 1;
  host.add({kBlock, 0, true});  // after the range, digested all the same
  const std::vector<DWORD> indexes =
      host.top.merge_by_routing(kBlock, 1, last, true, TAVEX_SHA_256);
  ASSERT_EQ(indexes.size(), 3u);
  ASSERT_EQ(host.top.get_bitfield_count(), 1u + 3 + 75 + 5 + 199 + 1);
  // The first chain block routes its full 192 codes.
  EXPECT_EQ(u32(host.top.get_bitfield_data(1) + 12), 192u);
  verify_chain(host, 1, 75 + 5 + 199, kBlock, TAVEX_SHA_256, indexes);
}

// A chain built directly lays its digests at the width of its own mode, also
// on a fresh object (set up for SHA-256) and after a chain of the other mode.
TEST(TopBitstreamChain, DirectChainSlotsFollowTheMode) {
  struct Case {
    const char* name;
    bool earlier_sha384_merge;
    TAVEX_SHA_MODE mode;
  };
  const Case cases[] = {
      {"fresh object, SHA-384", false, TAVEX_SHA_384},
      {"SHA-256 after a SHA-384 merge", true, TAVEX_SHA_256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    DWORD first = 0;
    if (c.earlier_sha384_merge) {
      // Two hashed blocks and one SHA-384 chain block make three entries, so the direct chain
      // below starts at index 3.
      host.add_all({{kBlock, 1, true}, {kBlock, 1, true}});
      ASSERT_EQ(host.top.merge_by_routing(kBlock, 0, 1, true, TAVEX_SHA_384),
                std::vector<DWORD>{0});
      first = host.top.get_bitfield_count();
    }
    host.add_all({{kBlock, 3, true}, {kBlock, 0, true}, {kBlock, 1, true}});
    DWORD info = 0;
    std::vector<DWORD> indexes;
    // A non-null result and the single index first show that one chain block covers all three
    // blocks.
    ASSERT_NE(host.top.insert_hash_blocks_to_list(first, first, 3, kBlock, c.mode, info, indexes, 0),
              nullptr);
    ASSERT_EQ(indexes, std::vector<DWORD>{first});
    verify_chain(host, first, 3, kBlock, c.mode, indexes);
  }
}

TEST(TopBitstreamChain, NothingHashedBuildsNoChain) {
  Host host;
  // Unhashed exact-size blocks are neither merged nor chained.
  for (int i = 0; i < 300; ++i) host.add({kBlock, 1, false});
  EXPECT_TRUE(host.top.merge_by_routing(kBlock, 0, 299, true, TAVEX_SHA_256).empty());
  EXPECT_EQ(host.top.get_bitfield_count(), 300u);
}

TEST(TopBitstreamChain, SingleDigestMatchesOpenSsl) {
  Host host;
  host.add({5000, 0, false});
  // Mode 0 takes the SHA-384 path, and out has room for 48 bytes in either mode.
  for (TAVEX_SHA_MODE mode : {TAVEX_SHA_256, TAVEX_SHA_384, TAVEX_SHA_MODE(0)}) {
    BYTE out[48] = {};
    // The digest covers only the first 4999 of the 5000 bytes.
    host.top.insert_block_hash_to_address(0, 4999, mode, out);
    const std::vector<BYTE> want = sha(mode, host.input(0), 4999);
    EXPECT_EQ(std::vector<BYTE>(out, out + want.size()), want);
  }
}

// ---------------------------------------------------------------------------
// Internal errors: checked before the list or any buffer changes.

TEST(TopBitstreamErrors, MergeRejectsBadInputBeforeChanging) {
  struct Case {
    const char* name;
    std::vector<Piece> in;
    DWORD last;
    bool hash;
    bool null_data_at_1;
    const char* text;
  };
  // In the last case the piece after the range is hashed but one byte short of a block. A chain
  // digest always covers a whole block, so that digest cannot be taken.
  const std::vector<Case> cases = {
      {"larger than the block",
       {{100, 1, false}, {kBlock + 1, 1, false}},
       1,
       false,
       false,
       "bit_f->size <= block_size"},
      {"no data",
       {{100, 1, false}, {10, 1, false}},
       1,
       false,
       true,
       "bit_f->data != NULL || bit_f->size == 0"},
      {"routing above 3 when hashing",
       {{100, 1, true}, {100, 4, true}},
       1,
       true,
       false,
       "bit_f->routing <= 3"},
      {"hashed bitfield after the range shorter than a block",
       {{100, 1, true}, {100, 1, true}, {kBlock - 1, 1, true}},
       1,
       true,
       false,
       "block_size <= bit_f->size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    for (size_t k = 0; k < c.in.size(); ++k) {
      if (k == 1 && c.null_data_at_1) {
        host.top.add_bitfield(nullptr, c.in[k].size, TAVEX_XR_BLOCK_ROUTING(1), true, false);
      } else {
        host.add(c.in[k]);
      }
    }
    EXPECT_FATAL(host.top.merge_by_routing(kBlock, 0, c.last, c.hash, TAVEX_SHA_256), c.text);
    // After each failure the count and entry 0's pointer are unchanged.
    ASSERT_EQ(host.top.get_bitfield_count(), c.in.size());
    EXPECT_EQ(host.top.get_bitfield_data(0), host.input(0));
  }
  // Routing 4 is fine without a chain.
  Host host;
  // Without a chain, routing 4 is accepted, and the two 100-byte pieces merge into one block.
  host.add_all({{100, 4, true}, {100, 4, true}});
  host.top.merge_by_routing(kBlock, 0, 1, false, TAVEX_SHA_256);
  EXPECT_EQ(host.top.get_bitfield_count(), 1u);
}

TEST(TopBitstreamErrors, ChainMustFitTheBlock) {
  {
    // A 32-byte block cannot hold a header and a digest: stopped before writing past it.
    Host host;
    host.add_all({{32, 1, true}, {32, 1, true}});
    // 16 header bytes plus one 32-byte digest make 48.
    EXPECT_FATAL(host.top.merge_by_routing(32, 0, 1, true, TAVEX_SHA_256),
                 "digest_offset + m_hash_size <= block_size");
  }
  {
    // Two digests fit in 80 bytes, the routing word does not.
    Host host;
    host.add_all({{80, 1, true}, {80, 1, true}});
    // 16 + 2 * 32 = 80 exactly, and the 4-byte code word would make 84.
    EXPECT_FATAL(host.top.merge_by_routing(80, 0, 1, true, TAVEX_SHA_256),
                 "action_size <= block_size");
  }
  {
    // One hashed block cannot announce 200 unhashed ones.
    Host host;
    host.add({kBlock, 1, true});
    for (int i = 0; i < 200; ++i) host.add({kBlock, 1, false});
    EXPECT_FATAL(host.top.merge_by_routing(kBlock, 0, 200, true, TAVEX_SHA_256),
                 "routes_in_queue > (num_hashed_blocks + non_hashed + 1)");
  }
  {
    // The routing codes written so far and this block's must fit 16 bits.
    Host host;
    host.add_all({{kBlock, 1, true}, {kBlock, 1, true}, {kBlock, 1, true}});
    // Limits each chain block to two digest slots.
    host.top.set_num_hashes(2);
    DWORD info = 0;
    std::vector<DWORD> indexes;
    EXPECT_FATAL(host.top.insert_hash_blocks_to_list(0, 0, 3, kBlock, TAVEX_SHA_256, info,
                                                     indexes, 0xFFFF - 191),
                 "pre_routes + routable_blocks <= 0xFFFF");
    // The list still has its three entries after the failure.
    EXPECT_EQ(host.top.get_bitfield_count(), 3u);
  }
  {
    // With one slot per block the chain could never advance.
    Host host;
    host.add_all({{kBlock, 1, true}, {kBlock, 1, true}});
    host.top.set_num_hashes(1);
    DWORD info = 0;
    std::vector<DWORD> indexes;
    EXPECT_FATAL(
        host.top.insert_hash_blocks_to_list(0, 0, 2, kBlock, TAVEX_SHA_256, info, indexes, 0),
        "m_num_hashes >= 2");
  }
}

TEST(TopBitstreamErrors, SingleDigest) {
  Host host;
  host.add({64, 0, false});
  host.top.add_bitfield(nullptr, 64, TAVEX_XR_BLOCK_ROUTING(0), true, false);
  BYTE out[48];
  // Index 2 is past the two entries, entry 1 has no data, and 65 bytes exceed entry 0's 64.
  EXPECT_FATAL(host.top.insert_block_hash_to_address(2, 1, TAVEX_SHA_256, out),
               "block_idx < m_BitFieldList.size()");
  EXPECT_FATAL(host.top.insert_block_hash_to_address(1, 1, TAVEX_SHA_256, out), "blk_data != NULL");
  EXPECT_FATAL(host.top.insert_block_hash_to_address(0, 65, TAVEX_SHA_256, out),
               "size <= block->size");
  // The fatal exception names the module and the source file that raised it.
  try {
    host.top.insert_block_hash_to_address(1, 1, TAVEX_SHA_256, out);
    ADD_FAILURE();
  } catch (const MSG_FATAL_EXCEPTION& e) {
    EXPECT_EQ(e.info().module, "TAVEX");
    EXPECT_EQ(e.info().file_stem, "tavex_xr_top_bitstream");
  }
}

// ---------------------------------------------------------------------------
// Getters and file output

TEST(TopBitstreamAccess, GettersAndRoutings) {
  Host host;
  BYTE* b = host.add({10, 1, false});
  // Added with at_end false, this piece goes to the front of the list, ahead of the one added
  // before it.
  BYTE* a = host.add({20, 3, true}, /*at_end=*/false);
  host.add({30, 0, false});
  host.top.clear(true);
  ASSERT_EQ(host.top.get_bitfield_count(), 3u);
  EXPECT_EQ(host.top.get_bitfield_data(0), a);
  EXPECT_EQ(host.top.get_bitfield_data(1), b);
  EXPECT_EQ(host.top.get_bitfield_size(0), 20u);
  // Past the end, the size is 0 and both the data and the element are null.
  EXPECT_EQ(host.top.get_bitfield_size(3), 0u);
  EXPECT_EQ(host.top.get_bitfield_data(3), nullptr);
  EXPECT_EQ(host.top.get_element(3), nullptr);

  using R = std::vector<TAVEX_XR_BLOCK_ROUTING>;
  auto r = [](std::initializer_list<DWORD> v) {
    R out;
    for (DWORD x : v) out.push_back(TAVEX_XR_BLOCK_ROUTING(x));
    return out;
  };
  // Ranges are inclusive and cut at the end of the list. A reversed range, or one that starts past
  // the end, gives nothing.
  EXPECT_EQ(host.top.get_bitfiled_routings(0, 2), r({3, 1, 0}));
  EXPECT_EQ(host.top.get_bitfiled_routings(1, 100), r({1, 0}));
  EXPECT_EQ(host.top.get_bitfiled_routings(2, 1), R{});
  EXPECT_EQ(host.top.get_bitfiled_routings(3, 5), R{});
}

std::vector<BYTE> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes, and a missing file gives an empty vector.
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

TEST(TopBitstreamFile, RawBytesAppendAndTruncate) {
  Host host;
  host.add_all({{5, 0, false}, {0, 1, false}, {7, 2, false}, {3, 3, false}});
  auto span = [&](size_t k) {
    return std::vector<BYTE>(host.input(k), host.input(k) + host.input_size(k));
  };
  const std::string dir = tavex_test::scratch_dir();
  const std::string path = dir + "/top.bin";

  // The last argument appends when true and truncates when false. The empty piece 1 adds no bytes.
  ASSERT_TRUE(host.top.write_to_file(path, TAVEX_OUTPUT_BINARY, 0, 2, false));
  std::vector<BYTE> want = span(0);
  want.insert(want.end(), host.input(2), host.input(2) + 7);
  EXPECT_EQ(read_file(path), want);

  ASSERT_TRUE(host.top.write_to_file(path, TAVEX_OUTPUT_BINARY, 3, 3, true));
  want.insert(want.end(), host.input(3), host.input(3) + 3);
  EXPECT_EQ(read_file(path), want);

  ASSERT_TRUE(host.top.write_to_file(path, TAVEX_OUTPUT_BINARY, 2, 2, false));
  EXPECT_EQ(read_file(path), span(2));

  // first > last writes nothing but still opens (and truncates) the file.
  ASSERT_TRUE(host.top.write_to_file(path, TAVEX_OUTPUT_BINARY, 3, 2, false));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(read_file(path).empty());
}

TEST(TopBitstreamFile, FailuresAndOtherFormats) {
  Host host;
  host.add({16, 0, false});
  const std::string dir = tavex_test::scratch_dir();

  // A range past the end fails without touching the file.
  const std::string kept = dir + "/kept.bin";
  ASSERT_TRUE(host.top.write_to_file(kept, TAVEX_OUTPUT_BINARY, 0, 0, false));
  // A range past the end fails, leaves an existing file as it was and creates no new one.
  EXPECT_FALSE(host.top.write_to_file(kept, TAVEX_OUTPUT_BINARY, 0, 1, false));
  EXPECT_EQ(read_file(kept).size(), 16u);
  EXPECT_FALSE(host.top.write_to_file(dir + "/none.bin", TAVEX_OUTPUT_BINARY, 0, 1, false));
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.bin"));

  EXPECT_FALSE(
      host.top.write_to_file(dir + "/no/such/dir/x.bin", TAVEX_OUTPUT_BINARY, 0, 0, false));

  // The file opens but its bytes cannot be written.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(host.top.write_to_file("/dev/full", TAVEX_OUTPUT_BINARY, 0, 0, false));
  }

  // The text formats and format 0 return true but write no file.
  for (TAVEX_OUTPUT_FORMAT f :
       {TAVEX_OUTPUT_HEX_TEXT, TAVEX_OUTPUT_BIT_TEXT, TAVEX_OUTPUT_FORMAT(0)}) {
    const std::string p = dir + "/fmt" + std::to_string(int(f)) + ".bin";
    EXPECT_TRUE(host.top.write_to_file(p, f, 0, 0, false));
    EXPECT_FALSE(std::filesystem::exists(p));
  }
}

TEST(TopBitstreamFile, MergedChainWrittenWhole) {
  Host host;
  // The two 1000-byte pieces merge into one block. The 3000-byte piece, with another routing, is
  // padded to a block of its own. With the hash block that makes three 4096-byte entries, written
  // back to back.
  host.add_all({{1000, 1, true}, {1000, 1, true}, {3000, 3, true}});
  const auto idx = host.top.merge_by_routing(kBlock, 0, 2, true, TAVEX_SHA_256);
  ASSERT_EQ(idx, std::vector<DWORD>{0});
  const DWORD n = host.top.get_bitfield_count();
  ASSERT_EQ(n, 3u);
  const std::string path = tavex_test::scratch_dir() + "/chain.bin";
  ASSERT_TRUE(host.top.write_to_file(path, TAVEX_OUTPUT_BINARY, 0, n - 1, false));
  std::vector<BYTE> want;
  for (DWORD i = 0; i < n; ++i) {
    const auto b = host.bytes(i);
    want.insert(want.end(), b.begin(), b.end());
  }
  EXPECT_EQ(read_file(path), want);
  EXPECT_EQ(want.size(), 3u * kBlock);
}

}  // namespace
