#include "road_kinds.h"

#include "npcf.h"
#include "road_errors.h"
#include "road_hip.h"
#include "road_registers.h"

namespace {

// Sizes handed to a block are 32-bit bit counts.
constexpr uint64_t kMaxImageBits = 0xFFFFFFFFull;

// A memory image of the rows and the bits per row that two parameters give
// (configuration RAM, embedded RAM).
ROAD_IMAGE_SHAPE grid_shape(TAVEX_IBLOCK* block, const std::string& name,
                            const std::string& sector, const std::string& rows_param,
                            const std::string& bits_param) {
  if (block->get_param_size(rows_param) == 0 || block->get_param_size(bits_param) == 0) {
    throw ROAD_INPUT_ERROR("sector " + sector + ": block " + name + " has no " + rows_param +
                           " or " + bits_param + " in its device data");
  }
  ROAD_IMAGE_SHAPE s;
  s.synth_rows = block->get_param_value(rows_param, DWORD{0});
  s.synth_row_bits = block->get_param_value(bits_param, DWORD{0});
  s.bits = static_cast<uint64_t>(s.synth_rows) * s.synth_row_bits;
  // The load check holds both images within 32 bits.
  if (s.bits > kMaxImageBits) {
    throw ROAD_INTERNAL_ERROR("sector " + sector + ": block " + name + " of " +
                              std::to_string(s.bits) + " bits is too large");
  }
  s.bytes = (s.bits + 7) / 8;
  // A line of bits per row, spare rows too, each padded to whole bytes.
  s.golden_bytes = uint64_t{s.synth_rows} * (8 * ((uint64_t{s.synth_row_bits} + 7) / 8) + 1);
  s.what = "the " + name + " image of sector " + sector + ": " + std::to_string(s.synth_rows) +
           " rows of " + std::to_string(s.synth_row_bits) + " bits";
  return s;
}

// Each chain fills whole bytes; the sizes are the sector's row of the
// array's chain table (the rows follow the grid).
ROAD_IMAGE_SHAPE bbus_shape(TAVEX_IBLOCK* block, const std::string& name, TAVEX_IBLOCK* array,
                            DWORD k, const std::string& sector) {
  if (block->get_param_size("BBUS_BIT_COUNT") == 0 || array == nullptr ||
      array->get_arg_size("BBUS_CHAIN_SIZES") == 0) {
    throw ROAD_INPUT_ERROR("sector " + sector + ": block " + name +
                           " has no BBUS_BIT_COUNT, or the array no BBUS_CHAIN_SIZES, in the "
                           "device data");
  }
  const DWORD chains = block->get_param_value("BBUS_BIT_COUNT", DWORD{0});
  const DWORD width = array->get_arg_width("BBUS_CHAIN_SIZES");
  if (width != chains || width == 0 ||
      uint64_t{k} >= array->get_arg_size("BBUS_CHAIN_SIZES") / width) {
    throw ROAD_INPUT_ERROR("sector " + sector + ": BBUS_CHAIN_SIZES has no row " +
                           std::to_string(k) + " of " + std::to_string(chains) + " chains");
  }
  ROAD_IMAGE_SHAPE s;
  std::string sizes;
  for (DWORD c = 0; c < chains; ++c) {
    const DWORD size = array->get_arg_value("BBUS_CHAIN_SIZES", k, c);
    s.bytes += (uint64_t{size} + 7) / 8;
    sizes += (c == 0 ? "" : ", ") + std::to_string(size);
  }
  // The load check holds each row of the chain table within 32 bits.
  if (8 * s.bytes > kMaxImageBits) {
    throw ROAD_INTERNAL_ERROR("sector " + sector + ": bus chains of " + std::to_string(s.bytes) +
                              " bytes are too large");
  }
  s.bits = 8 * s.bytes;
  // A line of bits per chain, each chain in whole bytes.
  s.golden_bytes = 8 * s.bytes + chains;
  s.synth_rows = static_cast<DWORD>(s.bytes);
  s.synth_row_bits = 8;
  s.what = "the " + name + " chains of sector " + sector + ": " + std::to_string(chains) +
           " chains of " + sizes + " bits, each in whole bytes";
  return s;
}

// A file of any size the block takes without reading it (an external file,
// a dummy block's data).
ROAD_IMAGE_SHAPE frameless_shape(const std::string& name, const std::string& sector) {
  ROAD_IMAGE_SHAPE s;
  s.any_size = true;
  s.bytes = ROAD_FRAMELESS_SYNTH_BYTES;
  s.max_bytes = kMaxImageBits / 8;
  s.synth_rows = static_cast<DWORD>(s.bytes);
  s.synth_row_bits = 8;
  s.what = "the " + name + " file of sector " + sector;
  return s;
}

ROAD_IMAGE_SHAPE regscan_shape(const std::string& name, const std::string& sector, bool counter) {
  ROAD_IMAGE_SHAPE s;
  if (counter) {
    s.bytes = ROAD_REGSCAN_COUNTER_BYTES;
    s.what = "the " + name + " data of sector " + sector + " in counter mode";
  } else {
    s.any_size = true;
    s.bytes = ROAD_REGSCAN_SYNTH_BYTES;
    s.max_bytes = kMaxImageBits / 8;
    s.what = "the " + name + " data of sector " + sector;
  }
  s.synth_rows = static_cast<DWORD>(s.bytes);
  s.synth_row_bits = 8;
  return s;
}

// The chain sizes of an element's CSR block; each chain fills whole bytes.
std::vector<DWORD> csr_chains(TAVEX_IBLOCK* block, const std::string& name,
                              const std::string& sector) {
  const DWORD count = block->get_param_size("CSR_OFFSETS");
  if (count == 0) {
    throw ROAD_INPUT_ERROR("element " + sector + ": block " + name +
                           " has no CSR_OFFSETS in its device data");
  }
  std::vector<DWORD> chains;
  for (DWORD c = 0; c < count; ++c) chains.push_back(block->get_param_value("CSR_OFFSETS", c));
  return chains;
}

uint64_t chain_bytes(const std::vector<DWORD>& chains, size_t count) {
  uint64_t bytes = 0;
  for (size_t c = 0; c < count; ++c) bytes += (uint64_t{chains[c]} + 7) / 8;
  return bytes;
}

std::string list_of(const std::vector<DWORD>& chains, size_t from, size_t to) {
  std::string text;
  for (size_t c = from; c < to; ++c) text += (c == from ? "" : ", ") + std::to_string(chains[c]);
  return text;
}

void whole_bytes(ROAD_IMAGE_SHAPE& s, const std::string& sector) {
  // The load check holds all chains of a block within 32 bits.
  if (8 * s.bytes > kMaxImageBits) {
    throw ROAD_INTERNAL_ERROR("element " + sector + ": CSR chains of " + std::to_string(s.bytes) +
                              " bytes are too large");
  }
  s.synth_rows = static_cast<DWORD>(s.bytes);
  s.synth_row_bits = 8;
}

// IO CSR chains: with an auxiliary master (the array's "IOSSM_AUX_MASTER"
// for the element) the last chain is the master's; value 1 sends it after
// the others, any other value leaves it out.
ROAD_IMAGE_SHAPE csr_shape(TAVEX_IBLOCK* block, const std::string& name, TAVEX_IBLOCK* array,
                           DWORD k, const std::string& sector) {
  const std::vector<DWORD> chains = csr_chains(block, name, sector);
  const DWORD aux_values = array != nullptr ? array->get_param_size("IOSSM_AUX_MASTER") : 0;
  const bool aux = aux_values > 0;
  const bool aux_sent = k < aux_values && array->get_param_value("IOSSM_AUX_MASTER", k) == 1;
  const size_t sent = aux ? chains.size() - 1 : chains.size();
  ROAD_IMAGE_SHAPE s;
  s.bytes = chain_bytes(chains, aux_sent ? chains.size() : sent);
  whole_bytes(s, sector);
  // A line of bits per sent chain; the auxiliary chain has none.
  s.golden_bytes = 8 * chain_bytes(chains, sent) + sent;
  s.bits = 8 * s.bytes;
  s.what =
      "the " + name + " chains of element " + sector + ": " + std::to_string(sent) + " chains of " +
      list_of(chains, 0, sent) + " bits" +
      (aux_sent ? ", then the auxiliary chain of " + std::to_string(chains.back()) + " bits" : "") +
      ", each in whole bytes";
  return s;
}

// UIB CSR chains: all of them, or with more than two chains, all but the
// last two (which then go out as zeros).
ROAD_IMAGE_SHAPE uib_csr_shape(TAVEX_IBLOCK* block, const std::string& name,
                               const std::string& sector) {
  const std::vector<DWORD> chains = csr_chains(block, name, sector);
  ROAD_IMAGE_SHAPE s;
  s.bytes = chain_bytes(chains, chains.size());
  whole_bytes(s, sector);
  // A line of bits per chain, also for the chains the data leave out.
  s.golden_bytes = 8 * s.bytes + chains.size();
  s.what = "the " + name + " chains of element " + sector + ": " + std::to_string(chains.size()) +
           " chains of " + list_of(chains, 0, chains.size()) + " bits, each in whole bytes";
  if (chains.size() > 2) {
    s.short_bytes = chain_bytes(chains, chains.size() - 2);
    s.what += ", or without the last two";
  }
  return s;
}

}  // namespace

const std::vector<ROAD_IMAGE_KIND>& road_image_kinds() {
  static const std::vector<ROAD_IMAGE_KIND> kinds = {
      {NPCF_FRAME_XR_CRAM, TAVEX_BLOCK_DATA_CRAM, true, true, ""},
      {NPCF_FRAME_XR_ERAM, TAVEX_BLOCK_DATA_ERAM, false, true,
       "the rows above the spare rows, in whole blocks"},
      {NPCF_FRAME_XR_BBUS, TAVEX_BLOCK_DATA_BBUS, false, true,
       "chain 0 and its clock variants; the other chains are sent with do_partial_block"},
      {NPCF_FRAME_XR_REGSCAN, TAVEX_BLOCK_DATA_REGSCAN, false, false, ""},
      {NPCF_FRAME_XR_CSR, TAVEX_BLOCK_DATA_CSR, false, true, ""},
      {NPCF_FRAME_XR_UIB_CSR, TAVEX_BLOCK_DATA_CSR, false, true, ""},
      {NPCF_FRAME_XR_HIP_AVMM, TAVEX_BLOCK_DATA_HIP_AVMM, false, false,
       "the registers, windows, message sections or fixed-map ranges of its register kind",
       ".pbtxt"},
      {NPCF_FRAME_XR_HNOC_AVMM, TAVEX_BLOCK_DATA_HNOC_AVMM, false, false,
       "the ranges of the SOF_OFFSETS rows of the element's selector"},
      {NPCF_FRAME_XR_HNOC_AXI4LITE, TAVEX_BLOCK_DATA_HNOC_AVMM, false, false,
       "the ranges of the SOF_OFFSETS rows of the element's selector"},
      {NPCF_FRAME_XR_UIB_MMR, TAVEX_BLOCK_DATA_UIB_MMR, false, false,
       "eight frames from byte 0x2C000 on, 4096 bytes apart"},
      {NPCF_FRAME_XR_IO_VAMM, TAVEX_BLOCK_DATA_IO_VAMM, false, false,
       "bytes 0-1023, 246 frames from byte 1024 and two from byte 0x80400"},
      {NPCF_FRAME_XR_IO_AHB, TAVEX_BLOCK_DATA_IO_AHB, false, false,
       "whole frames; a remainder shorter than a frame is not sent"},
      {NPCF_FRAME_BRAM_XCVR, TAVEX_BLOCK_DATA_BRAM, false, false, "the chunks its chunk sizes give",
       ROAD_CHUNK_SIZES_EXT},
      // Blocks the library builds no frames for: their files reach the
      // block and the manifest, nothing of them the bitstream.
      {NPCF_FRAME_XR_EXT_FILE, TAVEX_BLOCK_DATA_CRAM, false, false,
       "nothing: the library does not read an external file"},
      {NPCF_FRAME_YV_ESRAM_BBUS, TAVEX_BLOCK_DATA_BBUS, false, false,
       "nothing: a dummy block has no frames"},
      {NPCF_FRAME_WQ_ESRAM_BBUS, TAVEX_BLOCK_DATA_BBUS, false, false,
       "nothing: a dummy block has no frames"},
  };
  return kinds;
}

const ROAD_IMAGE_KIND* road_image_kind(DWORD frame_type) {
  for (const ROAD_IMAGE_KIND& kind : road_image_kinds()) {
    if (kind.frame_type == frame_type) return &kind;
  }
  return nullptr;
}

const std::vector<std::string>& road_group_types() {
  static const std::vector<std::string> types = {
      "CRAM",      "ERAM",          "BBUS",     "REGSCAN",
      "IO_CSR",    "UIB_CSR",       "HIP_AVMM", "AVMM2",
      "HNOC_AVMM", "HNOC_AXI4LITE", "UIB_MMR",  "IO_VAMM",
      "IO_AHB",    "BRAM",          "XCVR",     "BITASM_GENERAL_DATA",
      "ESRAM_BBUS"};
  return types;
}

size_t road_lane_blocks(const std::string& type) {
  return type == "BRAM" || type == "XCVR" ? 1 : ROAD_LANE_SECTORS;
}

ROAD_IMAGE_SHAPE road_image_shape(const ROAD_IMAGE_KIND& kind, TAVEX_IBLOCK* block,
                                  const std::string& name, TAVEX_IBLOCK* array, DWORD k,
                                  const std::string& sector, bool regscan_counter, bool hip_fixed) {
  if (road_is_register_kind(kind.frame_type))
    return road_register_shape(kind, block, name, array, k, sector);
  switch (kind.frame_type) {
    case NPCF_FRAME_XR_CRAM:
      return grid_shape(block, name, sector, "CRAM_FRAME_COUNT", "CRAM_BIT_COUNT");
    case NPCF_FRAME_XR_ERAM:
      return grid_shape(block, name, sector, "ERAM_ROW_COUNT", "ERAM_COL_COUNT");
    case NPCF_FRAME_XR_BBUS:
      return bbus_shape(block, name, array, k, sector);
    case NPCF_FRAME_XR_CSR:
      return csr_shape(block, name, array, k, sector);
    case NPCF_FRAME_XR_UIB_CSR:
      return uib_csr_shape(block, name, sector);
    case NPCF_FRAME_XR_HIP_AVMM:
      return road_hip_shape(block, name, sector, hip_fixed);
    case NPCF_FRAME_XR_EXT_FILE:
    case NPCF_FRAME_YV_ESRAM_BBUS:
    case NPCF_FRAME_WQ_ESRAM_BBUS:
      return frameless_shape(name, sector);
    default:
      return regscan_shape(name, sector, regscan_counter);
  }
}
