// Compression wrapper: zlib's deflate under the host's export names.
#pragma once
#include <zlib.h>

#include "host_types.h"

// A stream left to the default allocation allocates as zlib does, and an
// allocation that fails is noted as memory running out (mem_exhausted()).
HOST_API int zlib_deflateInit2(z_stream* strm, int level, int method, int window_bits,
                               int mem_level, int strategy);
HOST_API int zlib_deflate(z_stream* strm, int flush);
HOST_API int zlib_deflateEnd(z_stream* strm);
HOST_API const char* zlib_get_version();
