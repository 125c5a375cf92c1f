/*
 * Creates a frame manager for a frame type through a table of factory functions, one row per type
 * from 4 on. It also gives the base class's default hooks, the 2D-engine array lookup, and the
 * frame-range rule. That rule takes all frames, or a shorter override, then narrows them by the
 * host's first and last frame options. The dummy manager answers every call with success, zero or
 * null and keeps no state.
 */
#include "tavex_frame_mgr.h"

#include <string>

#include "tavex_bram_frame_mgr.h"
#include "tavex_cram_frame_mgr.h"
#include "tavex_dblock.h"
#include "tavex_dyn_pad_frame_mgr.h"
#include "tavex_eram_frame_mgr.h"
#include "tavex_iocsr_frame_mgr.h"
#include "tavex_kq_cram_frame_mgr.h"
#include "tavex_legacy_cram_frame_mgr.h"
#include "tavex_mblock.h"
#include "tavex_mgr_param.h"
#include "tavex_xr_bbus_frame_mgr.h"
#include "tavex_xr_cram_frame_mgr.h"
#include "tavex_xr_csr_frame_mgr.h"
#include "tavex_xr_eram_frame_mgr.h"
#include "tavex_xr_ext_file_mgr.h"
#include "tavex_xr_fw_file_mgr.h"
#include "tavex_xr_hipavmm_frame_mgr.h"
#include "tavex_xr_hnocavmm_frame_mgr.h"
#include "tavex_xr_ioahb_frame_mgr.h"
#include "tavex_xr_iovamm_frame_mgr.h"
#include "tavex_xr_regscan_frame_mgr.h"
#include "tavex_xr_ssm_params_mgr.h"
#include "tavex_xr_uib_csr_frame_mgr.h"
#include "tavex_xr_uibmmr_frame_mgr.h"

TAVEX_FRAME_MGR::~TAVEX_FRAME_MGR() = default;

// Default: no engine is registered; the block is ignored.
void TAVEX_FRAME_MGR::register_2d_engine(TAVEX_DBLOCK* block) {}

// Default: every argument is ignored and 0 is returned.
DWORD TAVEX_FRAME_MGR::get_user_data_lfsr(TAVEX_DBLOCK* block, DWORD a, DWORD b, uint64_t seed,
                                          DWORD c) {
  return 0;
}

TAVEX_EBLOCK* tavex_2d_engine_array(TAVEX_DBLOCK* block) {
  // Null when there is no block or the block has no 2D engine; otherwise the array of the block's
  // sector, which may itself be null.
  if (block == nullptr || block->get_2d_engine() == nullptr) return nullptr;
  return tavex_sector_array(tavex_block_sector(block));
}

namespace {

using FRAME_MGR_FACTORY = TAVEX_FRAME_MGR* (*)();

// One instantiation per class lets the table hold plain function pointers; each call returns a new
// manager that the caller owns.
template <class MGR>
TAVEX_FRAME_MGR* make_frame_mgr() {
  return new MGR();
}

// Indexed by frame type 4..27: the class each frame type gets.
// clang-format off
constexpr FRAME_MGR_FACTORY s_frame_mgr_table[] = {
    make_frame_mgr<TAVEX_IOCSR_FRAME_MGR>,    // IOCSR
    make_frame_mgr<TAVEX_CRAM_FRAME_MGR>,     // CRAM
    make_frame_mgr<TAVEX_KQ_CRAM_FRAME_MGR>,  // KQ_CRAM
    make_frame_mgr<TAVEX_LEGACY_CRAM_FRAME_MGR>,  // LEGACY_CRAM
    make_frame_mgr<TAVEX_ERAM_FRAME_MGR>,     // ERAM
    make_frame_mgr<TAVEX_DYN_OB_PAD_FRAME_MGR>,  // DYN_OB_PAD
    make_frame_mgr<TAVEX_XR_CRAM_FRAME_MGR>,  // XR_CRAM
    make_frame_mgr<TAVEX_XR_ERAM_FRAME_MGR>,  // XR_ERAM
    make_frame_mgr<TAVEX_XR_BBUS_FRAME_MGR>,  // XR_BBUS
    make_frame_mgr<TAVEX_XR_CSR_FRAME_MGR>,   // XR_CSR
    make_frame_mgr<TAVEX_XR_EXT_FILE_MGR>,    // XR_EXT_FILE
    make_frame_mgr<TAVEX_XR_FW_FILE_MGR>,     // XR_FW_FILE
    make_frame_mgr<TAVEX_XR_SSM_PARAMS_MGR>,  // XR_FW_PARAMS
    make_frame_mgr<TAVEX_XR_REGSCAN_FRAME_MGR>,  // XR_REGSCAN
    make_frame_mgr<TAVEX_XR_HIPAVMM_FRAME_MGR>,  // XR_HIP_AVMM
    make_frame_mgr<TAVEX_XR_UIB_CSR_FRAME_MGR>,  // XR_UIB_CSR
    make_frame_mgr<TAVEX_DUMMY_FRAME_MGR>,    // YV_ESRAM_BBUS
    make_frame_mgr<TAVEX_BRAM_FRAME_MGR>,     // BRAM_XCVR
    make_frame_mgr<TAVEX_XR_HNOCAVMM_FRAME_MGR>,  // XR_HNOC_AVMM
    make_frame_mgr<TAVEX_XR_UIBMMR_FRAME_MGR>,    // XR_UIB_MMR
    make_frame_mgr<TAVEX_XR_HNOCAVMM_FRAME_MGR>,  // XR_HNOC_AXI4LITE
    make_frame_mgr<TAVEX_XR_IOVAMM_FRAME_MGR>,    // XR_IO_VAMM
    make_frame_mgr<TAVEX_XR_IOAHB_FRAME_MGR>,     // XR_IO_AHB
    make_frame_mgr<TAVEX_DUMMY_FRAME_MGR>,    // WQ_ESRAM_BBUS
};
// clang-format on
constexpr DWORD kFirstFrameType = 4;
constexpr DWORD kFrameTypeCount = sizeof(s_frame_mgr_table) / sizeof(s_frame_mgr_table[0]);
// The table must hold exactly 24 rows, one for each of types 4..27; adding or dropping a row
// without moving the bound fails to compile.
static_assert(kFirstFrameType + kFrameTypeCount == 28, "one row per frame type 4..27");

}  // namespace

TAVEX_FRAME_MGR* tavex_create_frame_mgr(DWORD frame_type) {
  // The subtraction is tested only after frame_type >= 4, so it cannot wrap. Example: type 8 gives
  // index 4, the ERAM manager; types 3 and 28 fail the check.
  TAVEX_CHECK(frame_type >= kFirstFrameType && frame_type - kFirstFrameType < kFrameTypeCount,
              "Unsupported Dynamic Block");
  return s_frame_mgr_table[frame_type - kFirstFrameType]();
}

DWORD tavex_default_last_frame(DWORD count, DWORD override) {
  // Example: count 100 with override 30 gives 29; with override 0 or 150 it gives 99.
  return override != 0 && override < count ? override - 1 : count - 1;
}

void tavex_frame_range(const TAVEX_MGR_PARAM& param, DWORD block_type, DWORD count,
                       DWORD override, DWORD& first, DWORD& last) {
  last = tavex_default_last_frame(count, override);
  first = 0;
  const DWORD host_first = param.first_frame[block_type];
  const DWORD host_last = param.last_frame[block_type];
  // Host options are compared with the last frame after the override. Example: count 100, no
  // override, host first 10 and last 50 give 10..50. A host last of 5, below first 10, leaves last
  // at 99. A host first of 99, not below 99, leaves first at 0.
  if (host_first != TAVEX_INVALID_DWORD && host_first < last) first = host_first;
  if (host_last != TAVEX_INVALID_DWORD && host_last < last && host_last >= first) last = host_last;
}

TAVEX_DUMMY_FRAME_MGR::~TAVEX_DUMMY_FRAME_MGR() = default;

// Reports success without touching the block or config.
bool TAVEX_DUMMY_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  return true;
}

bool TAVEX_DUMMY_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                            DWORD first, DWORD last) {
  return true;
}

void TAVEX_DUMMY_FRAME_MGR::set_block(TAVEX_DBLOCK* block) {}

TAVEX_DBLOCK* TAVEX_DUMMY_FRAME_MGR::get_block() { return nullptr; }

// Zero frames, so callers that size by this count build nothing.
DWORD TAVEX_DUMMY_FRAME_MGR::get_number_of_potential_frames() { return 0; }

bool TAVEX_DUMMY_FRAME_MGR::init() { return true; }

void TAVEX_DUMMY_FRAME_MGR::set_random_filler(WORD filler) {}

void TAVEX_DUMMY_FRAME_MGR::overwrite_frame_count(DWORD count) {}

void TAVEX_DUMMY_FRAME_MGR::dump_expected_data(const std::string& path) {}
