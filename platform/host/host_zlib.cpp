#include "host_zlib.h"

#include <cstdlib>

#include "host_mem.h"

namespace {
// zlib's own allocation, which fails outside operator new: a failure is
// recorded as memory running out, so that the host can tell it from a
// broken stream when the caller reports zlib's error code.
voidpf deflate_alloc(voidpf, uInt items, uInt size) {
  void* p = std::malloc(static_cast<size_t>(items) * size);
  if (p == nullptr) mem_note_exhausted();
  return p;
}
void deflate_free(voidpf, voidpf p) { std::free(p); }
}  // namespace

int zlib_deflateInit2(z_stream* strm, int level, int method, int window_bits, int mem_level,
                      int strategy) {
  if (strm != nullptr && strm->zalloc == Z_NULL && strm->zfree == Z_NULL) {
    strm->zalloc = deflate_alloc;
    strm->zfree = deflate_free;
  }
  return deflateInit2(strm, level, method, window_bits, mem_level, strategy);
}
int zlib_deflate(z_stream* strm, int flush) { return deflate(strm, flush); }
int zlib_deflateEnd(z_stream* strm) { return deflateEnd(strm); }
const char* zlib_get_version() { return zlibVersion(); }
