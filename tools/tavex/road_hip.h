// HIP register blocks on the road: the register data a block takes, what its
// device data ask of them, the programming-sequence message a host gives
// beside them (protobuf text format), and the checks that tell the user, in
// the words of the files, why data or a message would not do before the
// library is handed them.
#pragma once
#include <google/protobuf/text_format.h>

#include <cstdint>
#include <memory>
#include <string>

#include "road_shape.h"
#include "tavex.h"

// Register data are whole 32-bit registers in 32-bit bit counts.
constexpr uint64_t ROAD_HIP_MAX_BYTES = 0x1FFFFFFC;
// The fixed address map of the register kinds 6 and 9 reaches this byte.
constexpr uint64_t ROAD_HIP_FIXED_MAP_BYTES = 0x3100000;
// A message file larger than this is not read.
constexpr uint64_t ROAD_HIP_MAX_MESSAGE_BYTES = 16u << 20;
// What the sections a block reads from its message may send: in all at most
// this many times the block's register data, or ROAD_HIP_MESSAGE_MIN_SEND
// bytes when that is more, so a small message cannot ask for gigabytes of
// frames by naming the same registers again and again.
constexpr uint64_t ROAD_HIP_MESSAGE_SEND_TIMES = 4;
constexpr uint64_t ROAD_HIP_MESSAGE_MIN_SEND = 1u << 20;
// And at most this many sections (flush markers included) per block: each
// may become a frame of its own.
constexpr uint64_t ROAD_HIP_MESSAGE_MAX_SECTIONS = 1u << 16;

// The shape of a HIP block's register data: a file of any multiple of 4
// bytes, at least `min_bytes`, the least the check below asks of data
// without a message; synthetic data are that least (one register when it is
// 0), for the fixed-map kinds 6 and 9 made only with `fixed_map` (else such
// a block gets no synthetic data). Throws ROAD_INPUT_ERROR when the block
// has no "SOF_OFFSETS" in its device data.
ROAD_IMAGE_SHAPE road_hip_shape(TAVEX_IBLOCK* block, const std::string& name,
                                const std::string& sector, bool fixed_map);

// A programming-sequence message read from its file, with where each of its
// fields stood; it lives as long as the block that borrows it is processed.
struct ROAD_HIP_MESSAGE {
  std::string path;
  PB::BLOCKS_PROGRAMMING_SEQUENCE message;
  google::protobuf::TextFormat::ParseInfoTree locations;
};

// Parses `text` (the content of `path`); throws ROAD_INPUT_ERROR
// "<path>:<line>: <protobuf's reason>" (or "<path>: <reason>" when protobuf
// gives no line, as for a missing required field).
std::unique_ptr<ROAD_HIP_MESSAGE> road_hip_parse_message(const std::string& text,
                                                         const std::string& path);
// Reads and parses the file at `path`.
std::unique_ptr<ROAD_HIP_MESSAGE> road_hip_read_message(const std::string& path);

// The message file beside a HIP block's register data file.
std::string road_hip_message_path(const std::string& data_file);

// Checks `bytes` of register data from `data_file` and the block's message
// (null: none) against what the library will read for the block's register
// kind: whole registers, no message for a kind that does not read it, at
// least the registers of row 0 and, without a message, the windows or the
// fixed address map; then the message's sections of the block's tile (when
// the kind follows the message).
// Throws ROAD_INPUT_ERROR naming the file (and, for a message, the line of
// the section) and the reason.
void road_hip_check(TAVEX_IBLOCK* block, const std::string& name, const std::string& sector,
                    uint64_t bytes, const std::string& data_file, const ROAD_HIP_MESSAGE* message);

// Checks that what the block's SOF_OFFSETS (in `device_file`) ask of its
// register data fits in the ROAD_HIP_MAX_BYTES a block takes: the registers
// of row 0, and the windows where the block reads them (kinds 5, 7 and 8
// without a message). Throws ROAD_INPUT_ERROR naming the device file and the
// item, before any data are read or made up.
void road_hip_check_offsets(TAVEX_IBLOCK* block, const std::string& name, const std::string& sector,
                            const std::string& device_file, const ROAD_HIP_MESSAGE* message);

// The bytes the block's message (null: none) sends, when the block follows
// it: the lengths of its tile's sections, flush markers and negative lengths
// left out; 0 when it reads no message.
uint64_t road_hip_message_sends(TAVEX_IBLOCK* block, const std::string& name,
                                const std::string& sector, const ROAD_HIP_MESSAGE* message);

// The tile code the block looks for in its message (null: none), when it
// follows the message and no block of the message bears that code: the block
// then sends no registers, only its closing frame. Empty otherwise.
std::string road_hip_unmatched_tile(TAVEX_IBLOCK* block, const std::string& name,
                                    const std::string& sector, const ROAD_HIP_MESSAGE* message);

// The checks of the message alone, for a block of register kind `kind` with
// `bytes` of register data (the fuzz target's entry): every section of the
// block's tile inside the data, and all of them within the send bounds above.
void road_hip_check_message(const ROAD_HIP_MESSAGE& message, DWORD kind, uint64_t bytes,
                            const std::string& data_file);
