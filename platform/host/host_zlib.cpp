#include "host_zlib.h"

int zlib_deflateInit2(z_stream* strm, int level, int method, int window_bits, int mem_level,
                      int strategy) {
  return deflateInit2(strm, level, method, window_bits, mem_level, strategy);
}
int zlib_deflate(z_stream* strm, int flush) { return deflate(strm, flush); }
int zlib_deflateEnd(z_stream* strm) { return deflateEnd(strm); }
const char* zlib_get_version() { return zlibVersion(); }
