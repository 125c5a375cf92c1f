// Frame-manager selection by frame type, the dummy manager and the
// external-file manager; what the file managers share.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "tavex_base.h"
#include "tavex_bram_frame_mgr.h"
#include "tavex_cram_frame_mgr.h"
#include "tavex_dblock.h"
#include "tavex_dyn_pad_frame_mgr.h"
#include "tavex_eram_frame_mgr.h"
#include "tavex_iocsr_frame_mgr.h"
#include "tavex_kq_cram_frame_mgr.h"
#include "tavex_legacy_cram_frame_mgr.h"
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
#include "test_support.h"

namespace {

// A data block of `frame_type` owned by `gen`.
std::unique_ptr<TAVEX_DBLOCK> block_of_frame_type(TAVEX_GEN& gen, DWORD frame_type) {
  // The block is always made as a CRAM block; only the frame type in its frame info decides which
  // manager it gets, so each row of the table varies nothing else.
  auto block = std::make_unique<TAVEX_DBLOCK>(NPCF_BLOCK_CRAM, &gen);
  // The helper hands this FRAME_INFO to the block through set_frame_info and keeps no pointer of
  // its own.
  auto* info = new FRAME_INFO();
  info->frame_type = frame_type;
  block->set_frame_info(info);
  return block;
}

}  // namespace

// One row per frame type: the exact manager class it gets, or the internal
// error it ends with. Only the sector CRAM and ERAM managers have their own
// 2D slots; every other class keeps the defaults (nothing registered, an
// LFSR value of 0).
TEST(FrameMgrSelection, EachFrameTypeGetsItsManagerOrItsError) {
  // Each expected class is held as a pointer to its std::type_info, so a row can name it and a
  // null pointer can mean "no manager"; comparing typeid of the dereferenced manager checks the
  // exact dynamic class, so a subclass would fail its row.
  const std::type_info* const cram = &typeid(TAVEX_XR_CRAM_FRAME_MGR);
  const std::type_info* const xr_eram = &typeid(TAVEX_XR_ERAM_FRAME_MGR);
  const std::type_info* const jx_cram = &typeid(TAVEX_CRAM_FRAME_MGR);
  const std::type_info* const kq_cram = &typeid(TAVEX_KQ_CRAM_FRAME_MGR);
  const std::type_info* const legacy_cram = &typeid(TAVEX_LEGACY_CRAM_FRAME_MGR);
  const std::type_info* const ext_file = &typeid(TAVEX_XR_EXT_FILE_MGR);
  const std::type_info* const bbus = &typeid(TAVEX_XR_BBUS_FRAME_MGR);
  const std::type_info* const regscan = &typeid(TAVEX_XR_REGSCAN_FRAME_MGR);
  const std::type_info* const fw_file = &typeid(TAVEX_XR_FW_FILE_MGR);
  const std::type_info* const ssm_params = &typeid(TAVEX_XR_SSM_PARAMS_MGR);
  const std::type_info* const hip = &typeid(TAVEX_XR_HIPAVMM_FRAME_MGR);
  const std::type_info* const csr = &typeid(TAVEX_XR_CSR_FRAME_MGR);
  const std::type_info* const uib_csr = &typeid(TAVEX_XR_UIB_CSR_FRAME_MGR);
  const std::type_info* const dummy = &typeid(TAVEX_DUMMY_FRAME_MGR);
  const std::type_info* const iocsr = &typeid(TAVEX_IOCSR_FRAME_MGR);
  const std::type_info* const eram = &typeid(TAVEX_ERAM_FRAME_MGR);
  const std::type_info* const pad = &typeid(TAVEX_DYN_OB_PAD_FRAME_MGR);
  const std::type_info* const bram = &typeid(TAVEX_BRAM_FRAME_MGR);
  const std::type_info* const hnoc = &typeid(TAVEX_XR_HNOCAVMM_FRAME_MGR);
  const std::type_info* const uib_mmr = &typeid(TAVEX_XR_UIBMMR_FRAME_MGR);
  const std::type_info* const io_avmm = &typeid(TAVEX_XR_IOVAMM_FRAME_MGR);
  const std::type_info* const io_ahb = &typeid(TAVEX_XR_IOAHB_FRAME_MGR);
  // Fatal text for frame types that get no manager; rows expecting this text also check the
  // error's module and file stem.
  const std::string unsupported = "Unsupported Dynamic Block";
  struct CASE {
    DWORD type;
    const std::type_info* manager;  // null: the run ends with `error`
    std::string error;
    // Set only on the rows whose manager has its own 2D registration and LFSR, so the default
    // checks further down are skipped for them.
    bool own_2d = false;
  };
  // Types 0 to 3, 28 and the largest DWORD get no manager; 20 and 27 both get the dummy, 22 and 24
  // both the HNOC manager, and type 9 gets the pad manager even though its filler call throws.
  const CASE cases[] = {
      {0, nullptr, unsupported},
      {1, nullptr, unsupported},
      {2, nullptr, unsupported},
      {3, nullptr, unsupported},
      {4, iocsr, ""},
      {5, jx_cram, ""},
      {6, kq_cram, ""},
      {7, legacy_cram, ""},
      {8, eram, ""},
      {9, pad, "Should not be called"},
      {10, cram, "", true},
      {11, xr_eram, "", true},
      {12, bbus, ""},
      {13, csr, ""},
      {14, ext_file, ""},
      {15, fw_file, ""},
      {16, ssm_params, ""},
      {17, regscan, ""},
      {18, hip, ""},
      {19, uib_csr, ""},
      {20, dummy, ""},
      {21, bram, ""},
      {22, hnoc, ""},
      {23, uib_mmr, ""},
      {24, hnoc, ""},
      {25, io_avmm, ""},
      {26, io_ahb, ""},
      {27, dummy, ""},
      {28, nullptr, unsupported},
      {0xFFFFFFFF, nullptr, unsupported},
  };
  // One generator serves every row, so the empty-engine check below also shows that no earlier row
  // added an engine.
  TAVEX_GEN gen;
  for (const CASE& c : cases) {
    // Puts the frame type into any failure message from this iteration.
    SCOPED_TRACE(c.type);
    auto block = block_of_frame_type(gen, c.type);
    // Stays empty when set_random_filler returns normally, so an expected "" means no exception
    // was thrown.
    std::string error;
    try {
      // Only MSG_FATAL_EXCEPTION is caught; any other exception fails the whole test.
      block->set_random_filler(0);  // creates the manager without init
    } catch (const MSG_FATAL_EXCEPTION& e) {
      error = e.info().text;
      // The origin is checked only for the selection error, which must come from module TAVEX and
      // the tavex_dblock source.
      if (c.error == unsupported) {
        EXPECT_EQ(e.info().module, "TAVEX");
        EXPECT_EQ(e.info().file_stem, "tavex_dblock");
      }
    }
    // A manager that refuses a filler (the pad) exists all the same.
    EXPECT_EQ(error, c.error);
    // The manager is read even after a throw, since the pad's refusal still leaves its manager on
    // the block.
    TAVEX_FRAME_MGR* mgr = block->frame_mgr();
    // Rows without a class expect the block to hold no manager at all.
    if (c.manager == nullptr) {
      EXPECT_EQ(mgr, nullptr);
      continue;
    }
    // ASSERT ends the test on null, because the lines below dereference mgr.
    ASSERT_NE(mgr, nullptr);
    // Streaming the name shows the actual class when the types differ.
    EXPECT_EQ(typeid(*mgr), *c.manager) << typeid(*mgr).name();
    // The dummy keeps no block; every other manager knows the one that made it.
    EXPECT_EQ(mgr->get_block(), c.manager == dummy ? nullptr : block.get());
    if (!c.own_2d) {
      // For default managers, registering must add no engine to the generator, and the LFSR query
      // returns 0 whatever its four arguments.
      mgr->register_2d_engine(block.get());
      EXPECT_TRUE(gen.get_2d_engines().empty());
      EXPECT_EQ(mgr->get_user_data_lfsr(block.get(), 1, 2, 3, 4), 0u);
    }
  }
}

// The manager made by set_random_filler must survive init_frame_mgr unchanged; the two ESRAM bus
// types get the dummy and only the external-file type gets its own class.
TEST(FrameMgrSelection, ExternalFileAndDummyTypesGetTheirClasses) {
  TAVEX_GEN gen;
  for (DWORD type : {NPCF_FRAME_YV_ESRAM_BBUS, NPCF_FRAME_WQ_ESRAM_BBUS, NPCF_FRAME_XR_EXT_FILE}) {
    SCOPED_TRACE(type);
    auto block = block_of_frame_type(gen, type);
    block->set_random_filler(7);  // makes the manager; init_frame_mgr keeps it
    TAVEX_FRAME_MGR* mgr = block->frame_mgr();
    // init_frame_mgr must succeed and keep the same manager object rather than make a new one.
    EXPECT_TRUE(block->init_frame_mgr());
    EXPECT_EQ(block->frame_mgr(), mgr);
    // dynamic_cast gives each kind without an exact-type match; the two flags are expected to be
    // opposite for every type.
    const bool dummy = dynamic_cast<TAVEX_DUMMY_FRAME_MGR*>(mgr) != nullptr;
    const bool ext = dynamic_cast<TAVEX_XR_EXT_FILE_MGR*>(mgr) != nullptr;
    EXPECT_EQ(dummy, type != NPCF_FRAME_XR_EXT_FILE);
    EXPECT_EQ(ext, type == NPCF_FRAME_XR_EXT_FILE);
    // The dummy does not keep its block; the external-file manager does.
    EXPECT_EQ(mgr->get_block(), dummy ? nullptr : block.get());
  }
}

// Each type must accept data, a missing data file, a filler and a frame-count override, then
// succeed in full and partial processing while producing no frames, no size and no output.
TEST(FrameMgr, FramelessBlocksProcessToAnEmptyImage) {
  TAVEX_GEN gen;
  // The closing check relies on this directory being empty, so nothing here may write into it.
  const std::string dir = tavex_test::scratch_dir();
  for (DWORD type : {NPCF_FRAME_YV_ESRAM_BBUS, NPCF_FRAME_WQ_ESRAM_BBUS, NPCF_FRAME_XR_EXT_FILE}) {
    SCOPED_TRACE(type);
    auto block = block_of_frame_type(gen, type);
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes are passed with a length of 64, so the length is counted in bits.
    block->set_data(TAVEX_BLOCK_DATA_BBUS, data, 64, nullptr);
    // The file does not exist; loading it must not make the later processing fail.
    block->set_data_from_file(TAVEX_BLOCK_DATA_CRAM, dir + "/missing.hex");
    block->set_random_filler(0x1234);
    // Even with the count overridden to 5, processing leaves 0 frames.
    block->overwrite_frame_count(5);
    EXPECT_TRUE(block->process(false));
    EXPECT_TRUE(block->partial_process(0, 3));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    EXPECT_EQ(block->get_block_size(), 0u);
    EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
    EXPECT_EQ(block->get_user_data_lfsr(1, 2, 3, 4), 0u);
    block->register_2d_engine();
    std::ostringstream text;
    block->dump_frames(text, TAVEX_OUTPUT_HEX_TEXT);
    EXPECT_EQ(text.str(), "");
    // The golden dump must write nothing; the emptiness check on the scratch directory shows it.
    block->dump_expected_data(dir + "/block.img");
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no golden image";
  }
}

// A frame added before processing is dropped by the external-file manager's process, leaving zero
// frames.
TEST(FrameMgr, ExternalFileManagerClearsFrames) {
  TAVEX_GEN gen;
  auto block = block_of_frame_type(gen, NPCF_FRAME_XR_EXT_FILE);
  block->add_frame(new TAVEX_FRAME());
  EXPECT_TRUE(block->process(false));
  EXPECT_EQ(block->get_number_of_frames(), 0u);
}

// The file managers need their block, its configuration and its generator.
TEST(FrameMgr, FileManagersNeedBlockConfigurationAndGenerator) {
  // Both file managers are made without a block, to check their guards in order: block first, then
  // configuration, then generator.
  std::unique_ptr<TAVEX_FRAME_MGR> managers[] = {std::make_unique<TAVEX_XR_EXT_FILE_MGR>(),
                                                 std::make_unique<TAVEX_XR_FW_FILE_MGR>()};
  for (const auto& mgr : managers) {
    EXPECT_EQ(mgr->get_block(), nullptr);
    // EXPECT_FATAL matches the text of the failed check, here the null block.
    EXPECT_FATAL(mgr->init(), "block != NULL");
    EXPECT_FATAL(mgr->process(nullptr, nullptr), "block != NULL");
    // set_block accepts this bare block, and get_block reports it back.
    TAVEX_DBLOCK bare;  // neither configuration nor generator
    mgr->set_block(&bare);
    EXPECT_EQ(mgr->get_block(), &bare);
    EXPECT_FATAL(mgr->init(), "config != NULL");
    // The message names the generator, though the configuration argument is null here as well.
    EXPECT_FATAL(mgr->partial_process(&bare, nullptr, 0, 0), "gen != NULL");
    // With no frames made, the potential-frame count stays 0.
    EXPECT_EQ(mgr->get_number_of_potential_frames(), 0u);
  }
}
