// The top bitstream: routed bitfields in stream order, merged into fixed-size
// blocks, with an optional chain of SHA-256/SHA-384 hash blocks, written as raw bytes.
#pragma once
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tavex_util.h"

// Where the device sends a block. The host chooses the values (0-3: hash
// blocks carry two bits of each); only the hash blocks' own value is fixed.
enum TAVEX_XR_BLOCK_ROUTING : DWORD {
  TAVEX_XR_ROUTE_HASH_BLOCK = 2,
};

// TAVEX_SHA_256 selects 32-byte digests; every other value selects SHA-384.
enum TAVEX_SHA_MODE : DWORD {
  TAVEX_SHA_256 = 1,
  TAVEX_SHA_384 = 2,
};

// One bitfield. The record keeps the host's pointer, never the bytes: deleting
// it leaves the bytes alone.
struct XR_BITFIELD {
  TAVEX_XR_BLOCK_ROUTING routing = TAVEX_XR_BLOCK_ROUTING(0);
  std::shared_ptr<BYTE*> data;
  DWORD size = 0;
  bool hashed = false;

  BYTE* bytes() const { return data ? *data : nullptr; }
};

class TAVEX_API TAVEX_ITOP_BITSTREAM {
 public:
  virtual ~TAVEX_ITOP_BITSTREAM() = default;
  virtual void add_bitfield(BYTE* data, DWORD size, TAVEX_XR_BLOCK_ROUTING routing, bool at_end,
                            bool hashed) = 0;
  virtual std::vector<DWORD> merge_by_routing(DWORD block_size, DWORD first, DWORD last, bool hash,
                                              TAVEX_SHA_MODE mode) = 0;
  virtual void insert_block_hash_to_address(DWORD index, DWORD size, TAVEX_SHA_MODE mode,
                                            BYTE* dest) = 0;
  virtual DWORD get_bitfield_count() = 0;
  virtual DWORD get_bitfield_size(DWORD index) = 0;
  virtual BYTE* get_bitfield_data(DWORD index) = 0;
  virtual void clear(bool) = 0;
  virtual bool write_to_file(const std::string& path, TAVEX_OUTPUT_FORMAT format, DWORD first,
                             DWORD last, bool append) = 0;
  virtual std::vector<TAVEX_XR_BLOCK_ROUTING> get_bitfiled_routings(DWORD first, DWORD last) = 0;
};

class TAVEX_API TAVEX_XR_TOP_BITSTREAM : public TAVEX_ITOP_BITSTREAM {
 public:
  TAVEX_XR_TOP_BITSTREAM();
  ~TAVEX_XR_TOP_BITSTREAM() override;

  void add_bitfield(BYTE* data, DWORD size, TAVEX_XR_BLOCK_ROUTING routing, bool at_end,
                    bool hashed) override;
  // Merges bitfields first..last into blocks of block_size bytes; with hash,
  // builds the hash chain and returns the indexes at which its blocks went in
  // (the deepest block first).
  std::vector<DWORD> merge_by_routing(DWORD block_size, DWORD first, DWORD last, bool hash,
                                      TAVEX_SHA_MODE mode) override;
  void insert_block_hash_to_address(DWORD index, DWORD size, TAVEX_SHA_MODE mode,
                                    BYTE* dest) override;
  DWORD get_bitfield_count() override;
  DWORD get_bitfield_size(DWORD index) override;
  BYTE* get_bitfield_data(DWORD index) override;
  void clear(bool) override;
  bool write_to_file(const std::string& path, TAVEX_OUTPUT_FORMAT format, DWORD first, DWORD last,
                     bool append) override;
  std::vector<TAVEX_XR_BLOCK_ROUTING> get_bitfiled_routings(DWORD first, DWORD last) override;

  void set_num_hashes(DWORD num_hashes) { m_num_hashes = num_hashes; }
  void set_num_routes(DWORD num_routes) { m_num_routes = num_routes; }
  XR_BITFIELD* get_element(DWORD index);

  // Builds the hash block that covers the hashed bitfields from start_index on
  // and, by recursion, the rest of the chain. routes packs the routing codes
  // already written (low 16 bits) and the device's queue (high 16 bits);
  // routes_info takes this block's position in the chain (low 16 bits) and
  // returns the number of blocks from this one to the chain's end in its high
  // 16 bits.
  XR_BITFIELD* insert_hash_blocks_to_list(DWORD init_index, DWORD start_index, DWORD block_count,
                                          DWORD block_size, TAVEX_SHA_MODE mode, DWORD& routes_info,
                                          std::vector<DWORD>& indexes, DWORD routes);

 private:
  using BITFIELD_LIST = std::list<std::unique_ptr<XR_BITFIELD>>;

  BITFIELD_LIST::iterator iterator_at(DWORD index);
  // A zero-filled buffer of `size` bytes that lives as long as this object.
  BYTE* new_buffer(DWORD size);
  // Digest of the first `size` bytes of `block` into dest.
  void digest_into(const XR_BITFIELD* block, DWORD size, TAVEX_SHA_MODE mode, BYTE* dest);

  BITFIELD_LIST m_BitFieldList;
  DWORD m_num_hashes;
  DWORD m_num_routes;
  DWORD m_hash_size;
  // Buffers of merged blocks and hash blocks; the records only refer to them.
  std::vector<std::unique_ptr<BYTE[]>> m_buffers;
};
