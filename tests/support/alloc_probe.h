// Allocation probes for tests: make non-throwing allocations of one size
// fail, and watch the largest allocation a call makes.
#pragma once
#include <cstddef>

namespace tavex_test {

// While alive, `new (std::nothrow)` of exactly `bytes` bytes (object or
// array) returns null, as an allocator out of memory does.
class FAIL_NOTHROW_NEW {
 public:
  explicit FAIL_NOTHROW_NEW(std::size_t bytes);
  ~FAIL_NOTHROW_NEW();
  FAIL_NOTHROW_NEW(const FAIL_NOTHROW_NEW&) = delete;
  FAIL_NOTHROW_NEW& operator=(const FAIL_NOTHROW_NEW&) = delete;
  // Allocations refused so far.
  int refused() const;
};

// While alive, records the largest single heap allocation: through the
// sanitizer runtime's hooks where one owns the heap, else through operator
// new (which every C++ allocation of the module goes through).
class LARGEST_ALLOCATION {
 public:
  LARGEST_ALLOCATION();
  ~LARGEST_ALLOCATION();
  LARGEST_ALLOCATION(const LARGEST_ALLOCATION&) = delete;
  LARGEST_ALLOCATION& operator=(const LARGEST_ALLOCATION&) = delete;
  std::size_t bytes() const;
};

}  // namespace tavex_test
