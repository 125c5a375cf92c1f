#include "alloc_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

// A sanitizer that owns the heap reports allocations through its hooks;
// without one, the throwing operator new is replaced to see them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVEX_PROBE_BY_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TAVEX_PROBE_BY_HOOKS 1
#endif
#endif

#ifdef TAVEX_PROBE_BY_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
#endif

namespace {

std::atomic<std::size_t> g_fail_bytes{0};  // 0: no allocation fails
std::atomic<int> g_refused{0};
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

void on_malloc(const volatile void*, std::size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}

#ifdef TAVEX_PROBE_BY_HOOKS
void on_free(const volatile void*) {}

void install_hooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  if (!installed) std::abort();  // the probe would see nothing
}
#else
void install_hooks() {}
#endif

bool refuse(std::size_t size) {
  const std::size_t fail = g_fail_bytes.load();
  if (fail == 0 || size != fail) return false;
  ++g_refused;
  return true;
}

}  // namespace

#ifndef TAVEX_PROBE_BY_HOOKS
// The array form and the non-throwing ones below come through here; the
// library's operator delete frees with free().
void* operator new(std::size_t size) {
  on_malloc(nullptr, size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
#endif

// Replacements of the non-throwing forms; they allocate through the throwing
// forms, so every block keeps the kind its delete expects.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse(size)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse(size)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace tavex_test {

FAIL_NOTHROW_NEW::FAIL_NOTHROW_NEW(std::size_t bytes) {
  g_refused = 0;
  g_fail_bytes = bytes;
}

FAIL_NOTHROW_NEW::~FAIL_NOTHROW_NEW() { g_fail_bytes = 0; }

int FAIL_NOTHROW_NEW::refused() const { return g_refused.load(); }

LARGEST_ALLOCATION::LARGEST_ALLOCATION() {
  install_hooks();
  g_largest = 0;
  g_watching = true;
}

LARGEST_ALLOCATION::~LARGEST_ALLOCATION() { g_watching = false; }

std::size_t LARGEST_ALLOCATION::bytes() const { return g_largest.load(); }

}  // namespace tavex_test
