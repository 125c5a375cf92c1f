// Module-wide enums and constants shared with the host.
#pragma once
#include <map>
#include <string>

#include "host_types.h"

// Marks an unset frame number or value in the records shared with the host.
constexpr DWORD TAVEX_INVALID_DWORD = 0xFFFFFFFFu;

// The six-character die code of the transceiver tile of each HIP register
// kind 4-9, built when the module is loaded. A programming-sequence message
// names the tile of the block it programs by this code (`block_name`), so
// hosts build their messages from this table.
extern __attribute__((visibility("default"))) const std::map<DWORD, std::string>
    tavex_hip_tile_codes;

// Result of process_pcfs and of option-bit writes.
enum TAVEX_ERROR_CODE : int {
  TAVEX_NO_ERROR = 0,
  TAVEX_ERROR_NO_FAMILY_PCF = 1,
  // 2-4 are never produced by the module; kept so the numbering stays fixed.
  TAVEX_ERROR_NO_DEVICE_PCF = 2,
  TAVEX_ERROR_INVALID_PCF = 3,
  TAVEX_ERROR_INVALID_BLOCK = 4,
  TAVEX_ERROR_OPTION_TOO_LONG = 5,
  TAVEX_ERROR_UNKNOWN_OPTION = 6,
  TAVEX_ERROR_FRAME_MGR_INIT = 7,
};

// User-data slot of a data block; sizes handed with the data are in bits.
enum TAVEX_BLOCK_DATA_TYPE : int {
  TAVEX_BLOCK_DATA_CRAM = 0,
  TAVEX_BLOCK_DATA_ERAM = 1,
  TAVEX_BLOCK_DATA_MCU = 2,
  TAVEX_BLOCK_DATA_CSR = 3,
  TAVEX_BLOCK_DATA_BBUS = 4,
  // 5 and 6 are stored but read by no manager.
  TAVEX_BLOCK_DATA_REGSCAN = 7,
  TAVEX_BLOCK_DATA_HIP_AVMM = 8,
  TAVEX_BLOCK_DATA_BRAM = 9,
  TAVEX_BLOCK_DATA_HNOC_AVMM = 10,
  TAVEX_BLOCK_DATA_UIB_MMR = 11,
  TAVEX_BLOCK_DATA_IO_VAMM = 12,
  TAVEX_BLOCK_DATA_IO_AHB = 13,
  TAVEX_BLOCK_DATA_MAX = 14,
};

// Kind of firmware or parameter blocks (options record `fw_type`).
enum TAVEX_XR_FW_TYPE : DWORD {
  TAVEX_XR_SSM_FW = 0,
  TAVEX_XR_IO_FW = 2,
  TAVEX_XR_PELLAM_FW2 = 4,
  TAVEX_XR_UIB_FW = 5,
  TAVEX_XR_FRAMED_FW = 6,
  TAVEX_XR_FRAMED_FW_EXT = 7,
  TAVEX_XR_SPLIT_FW = 12,
  TAVEX_XR_NO_FW = 13,
  TAVEX_XR_FW_TYPE_MAX = 14,
};

// Partial-reconfiguration mode of block groups (options record `pr_mode`).
enum TAVEX_XR_PR_MODE : DWORD {
  TAVEX_XR_PR_NONE = 0,
  TAVEX_XR_PR_ROWS = 1,
  TAVEX_XR_PR_SPARSE = 2,
};

// Bits of the options record's `xr_2d_compression`.
constexpr DWORD TAVEX_CRAM_2D_COMP_CHECK_BIT = 1;
constexpr DWORD TAVEX_ERAM_2D_COMP_CHECK_BIT = 2;
constexpr DWORD TAVEX_2D_TARGET_PREDICTION_BIT = 8;

// CRAM flow, the value of the "CRAM_ALGO" parameter; 3-6 are the sector flows.
enum TAVEX_CRAM_FLOW : DWORD {
  TAVEX_CRAM_JX_FLOW = 0,
  TAVEX_CRAM_KQ_FLOW = 1,
  TAVEX_CRAM_LEGACY_FLOW = 2,
};
