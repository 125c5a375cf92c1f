// AVMM register blocks (HNOC, UIB MMR, IO AVMM, IO AHB) and block-RAM and
// transceiver payloads on the road: how much data the frames of each read,
// the least a file must hold and what synthetic data hold, and a payload's
// chunk sizes, from the file beside it or made up; the checks name the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ddb_check.h"
#include "road_shape.h"
#include "tavex.h"

// Register data and payloads are whole 32-bit words in 32-bit bit counts;
// the load check keeps what the frames read within it.
constexpr uint64_t ROAD_REGISTER_MAX_BYTES = DDB_MAX_REGISTER_BYTES;
// A chunk fills at most the device's 14336-byte load buffer.
constexpr DWORD ROAD_MAX_CHUNK_WORDS = 3584;
// The file beside a payload that gives its chunk sizes.
inline constexpr const char* ROAD_CHUNK_SIZES_EXT = ".sizes";

// Whether the road feeds blocks of `frame_type` as register data or payloads.
bool road_is_register_kind(DWORD frame_type);

// The shape of the data of a register or payload block `name` of `element`,
// element k of the array block `array`: any whole number of words up to the
// maximum, at least `min_bytes` (what the frames read; for a payload that
// depends on its chunk sizes, so 0); synthetic data of `bytes` bytes, the
// least size when there is one, else a payload's made-up chunks. Throws
// ROAD_INPUT_ERROR when the device data give no rows of six columns.
ROAD_IMAGE_SHAPE road_register_shape(const ROAD_IMAGE_KIND& kind, TAVEX_IBLOCK* block,
                                     const std::string& name, TAVEX_IBLOCK* array, DWORD k,
                                     const std::string& element);

// Checks `bytes` of data read from `data_file` against the shape: whole
// words, at least its least size. Throws ROAD_INPUT_ERROR naming the file.
void road_register_check(const ROAD_IMAGE_SHAPE& shape, uint64_t bytes,
                         const std::string& data_file);

// The chunk sizes, in words, of a synthetic payload of the block `name`.
std::vector<DWORD> road_synthetic_chunks(const std::string& name);

// The chunk sizes of the payload `data_file` of `bytes` bytes, read from
// `sizes_file` (one size a line, 1 to ROAD_MAX_CHUNK_WORDS words): there
// must be one at least, and each chunk must start within the payload. The
// payload's bytes after the last chunk are not sent. Throws
// ROAD_INPUT_ERROR naming the file and line.
std::vector<DWORD> road_read_chunks(const std::string& sizes_file, uint64_t bytes,
                                    const std::string& data_file);
