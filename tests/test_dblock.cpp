// Data blocks: processing order through an injected manager, frame access,
// registration, user-data slots and the 2D segment copy.
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "programming_sequence.pb.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "test_support.h"
#include "two_d_fixture.h"

namespace {

// Records every call in order; builds `frames` frames of `core_bytes` bytes
// (byte k of frame i is i * 16 + k) on process.
class FAKE_MGR : public TAVEX_FRAME_MGR {
 public:
  // Keeps only a pointer to the caller's log, so the log must outlive every call made on this
  // manager.
  explicit FAKE_MGR(std::vector<std::string>* log) : m_log(log) {}
  // Checks that the block passes itself (as earlier given through set_block) and its own config,
  // then rebuilds the frame list from scratch.
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) override {
    m_log->push_back("process");
    EXPECT_EQ(block, m_block);
    EXPECT_EQ(config, block->block_config());
    // Clearing first is why a second process(false) still reports 3 frames rather than 6.
    block->clear_frames();
    for (DWORD i = 0; i < frames; ++i) block->add_frame(make_frame(i));
    return process_result;
  }
  // Appends frames first..last inclusive without clearing, so "partial 3..4" after three frames
  // leaves five.
  bool partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config, DWORD first,
                       DWORD last) override {
    m_log->push_back("partial " + std::to_string(first) + ".." + std::to_string(last));
    for (DWORD i = first; i <= last; ++i) block->add_frame(make_frame(i));
    return process_result;
  }
  void set_block(TAVEX_DBLOCK* block) override { m_block = block; }
  TAVEX_DBLOCK* get_block() override { return m_block; }
  // A fixed count that ForwardsToItsManager reads back through the block.
  DWORD get_number_of_potential_frames() override { return 42; }
  bool init() override {
    m_log->push_back("init");
    return init_result;
  }
  void set_random_filler(WORD filler) override {
    m_log->push_back("filler " + std::to_string(filler));
  }
  void overwrite_frame_count(DWORD count) override {
    m_log->push_back("count " + std::to_string(count));
  }
  void dump_expected_data(const std::string& path) override { m_log->push_back("golden " + path); }
  void register_2d_engine(TAVEX_DBLOCK* block) override {
    EXPECT_EQ(block, m_block);
    m_log->push_back("register");
  }

  // The header segment comes first, so a frame's image is header then core. The header bytes read
  // back as 0xFF in the tests below. The caller owns the returned frame until it is handed to a
  // block.
  TAVEX_FRAME* make_frame(DWORD i) const {
    auto* frame = new TAVEX_FRAME();
    auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, core_bytes, true);
    // Core byte k of frame i is i * 16 + k, so frame 1 with 6 core bytes holds 0x10..0x15.
    std::iota(core->data(), core->data() + core_bytes, static_cast<BYTE>(i * 16));
    // With core_only set the frame is a single core segment, which the 2D engine test relies on.
    if (!core_only)
      frame->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_HEADER, header_bytes, false));
    frame->add_segment(core);
    return frame;
  }

  // Returned by init; false makes the block refuse all later processing.
  bool init_result = true;
  // Returned by both process and partial_process.
  bool process_result = true;
  bool core_only = false;  // frames of one core segment
  // With the defaults, 3 frames of 2 + 6 bytes make the 24-byte block checked in
  // BlockImageIsItsFramesBackToBack.
  DWORD frames = 3;
  DWORD header_bytes = 2;
  DWORD core_bytes = 6;

 private:
  std::vector<std::string>* m_log;
  TAVEX_DBLOCK* m_block = nullptr;
};

struct Fixture : ::testing::Test {
  // Declared before `block`, which is built with its address.
  TAVEX_GEN gen;
  std::vector<std::string> log;
  TAVEX_DBLOCK block{NPCF_BLOCK_CRAM, &gen};
  FAKE_MGR* mgr = nullptr;

  void SetUp() override {
    mgr = new FAKE_MGR(&log);
    // Injecting the manager replaces the one the block would choose from its frame info; the first
    // test shows this also sets the manager's block.
    block.test_set_frame_mgr(mgr);
  }
  // Returns the log and empties it, so each check sees only the calls made since the previous
  // take.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
  using Log = std::vector<std::string>;
};

using DataBlock = Fixture;

// Looks up an argument type id by name; an unsupported name fails the expectation and yields 0.
DWORD arg_type(const char* name) {
  DWORD type = 0;
  EXPECT_TRUE(NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_ARGUMENT, name, &type));
  return type;
}

}  // namespace

TEST_F(DataBlock, ProcessRunsInitOnceThenManagerThenRegistration) {
  EXPECT_EQ(block.frame_mgr()->get_block(), &block);
  EXPECT_TRUE(block.process(false));
  EXPECT_EQ(take_log(), (Log{"init", "process", "register"}));
  EXPECT_EQ(block.get_number_of_frames(), 3u);
  // process(false) leaves the block processable; init does not run again.
  EXPECT_TRUE(block.process(false));
  EXPECT_EQ(take_log(), (Log{"process", "register"}));
  EXPECT_EQ(block.get_number_of_frames(), 3u);
  // The manager was already initialised, so nothing is logged: init runs at most once per block.
  EXPECT_TRUE(block.init_frame_mgr());
  EXPECT_EQ(take_log(), Log{});
  EXPECT_EQ(block.frame_mgr(), mgr);
}

// A successful process(true) marks the block processed; later calls of either kind return true
// without touching the manager until reset_process.
TEST_F(DataBlock, DeferredProcessMarksTheBlockUntilReset) {
  EXPECT_TRUE(block.process(true));
  EXPECT_EQ(take_log(), (Log{"init", "process"}));
  EXPECT_TRUE(block.process(true));
  EXPECT_TRUE(block.process(false));
  EXPECT_EQ(take_log(), Log{});
  // No engine: registration through the generator does nothing.
  block.register_2d_engine();
  EXPECT_EQ(take_log(), Log{});
  // Clearing the mark lets the next run reach the manager again, but init is still not repeated.
  block.reset_process();
  EXPECT_TRUE(block.process(true));
  EXPECT_EQ(take_log(), (Log{"process"}));
}

// A failed process(true) leaves the block unmarked, so the next call runs the manager again while
// init still runs once.
TEST_F(DataBlock, FailedDeferredProcessStaysProcessable) {
  mgr->process_result = false;
  EXPECT_FALSE(block.process(true));
  mgr->process_result = true;
  EXPECT_TRUE(block.process(true));
  EXPECT_EQ(take_log(), (Log{"init", "process", "process"}));
}

// A failed init is remembered: later init, process and partial_process calls all return false
// without a second "init" in the log.
TEST_F(DataBlock, FailedInitStopsProcessingForGood) {
  mgr->init_result = false;
  EXPECT_FALSE(block.init_frame_mgr());
  EXPECT_FALSE(block.process(false));
  EXPECT_FALSE(block.partial_process(0, 1));
  EXPECT_FALSE(block.init_frame_mgr());
  EXPECT_EQ(take_log(), (Log{"init"}));
  EXPECT_EQ(block.get_number_of_frames(), 0u);
}

// A skipped block returns true before even initialising its manager.
TEST_F(DataBlock, SkippedBlockSucceedsWithoutFrames) {
  block.set_skip(true);
  EXPECT_TRUE(block.process(false));
  EXPECT_EQ(take_log(), Log{});
  EXPECT_EQ(block.get_number_of_frames(), 0u);
}

// partial_process runs although the block is both skipped and already processed, and its frames
// add to the existing three.
TEST_F(DataBlock, PartialProcessIgnoresSkipAndProcessedState) {
  EXPECT_TRUE(block.process(true));
  block.set_skip(true);
  EXPECT_TRUE(block.partial_process(3, 4));
  EXPECT_EQ(take_log(), (Log{"init", "process", "partial 3..4"}));
  EXPECT_EQ(block.get_number_of_frames(), 5u);
  EXPECT_TRUE(block.process(true));  // still marked processed
  EXPECT_EQ(take_log(), Log{});
}

TEST_F(DataBlock, ForwardsToItsManager) {
  // 0xBEEF is forwarded and logged in decimal as 48879.
  block.set_random_filler(0xBEEF);
  block.overwrite_frame_count(9);
  block.dump_expected_data("out/x.img");
  EXPECT_EQ(block.get_number_of_potential_frames(), 42u);
  // The fake does not override this method, so the manager's base version answers 0.
  EXPECT_EQ(block.get_user_data_lfsr(1, 2, 3, 4), 0u);  // base default
  EXPECT_EQ(take_log(), (Log{"filler 48879", "count 9", "golden out/x.img"}));
  EXPECT_EQ(block.get_random_filler(), 0);  // the block's own filler stays 0
}

// spec gives one row whose height matches the three frames built by the fake manager.
TEST_F(DataBlock, TwoDEngineRegistrationAndHashing) {
  // One row of the three 6-byte frames, one cell of type 0.
  NPCF_DEVICE_INFO device(NPCF_DEVICE_XR_FAKE);
  two_d_test::BLOCK_SPEC spec;
  spec.rows = 1;
  spec.height = 3;
  spec.ip_info = {0};
  two_d_test::give_2d_device_data(block, device, spec);
  two_d_test::give_device_type(gen, NPCF_DEVICE_XR_FAKE);
  gen.get_mgr_param()->advanced_s4_mode = 0;  // plain 6-byte cells
  mgr->core_only = true;
  auto* engine = new TAVEX_XR_2D_ENGINE(&block, true);
  block.set_2d_engine(engine);
  // Setting the same engine twice keeps it rather than freeing it.
  block.set_2d_engine(engine);  // the same engine is kept
  // process(false) with a failed run: registered, not hashed, not marked.
  mgr->process_result = false;
  // The failed run still registers the engine with the manager but neither hashes rows nor marks
  // the block.
  EXPECT_FALSE(block.process(false));
  EXPECT_EQ(take_log(), (Log{"init", "process", "register"}));
  // With an engine attached, registration requires the block to be marked processed, which the
  // failed run did not do.
  EXPECT_FATAL(block.register_2d_engine(), "m_processed");
  EXPECT_TRUE(engine->m_FullHashInfo.empty());
  // A successful run has the engine hash its rows.
  mgr->process_result = true;
  // A successful marked run has the engine hash its single row, leaving one entry.
  EXPECT_TRUE(block.process(true));
  EXPECT_EQ(engine->m_FullHashInfo.size(), 1u);

  // Detaching lets go without deleting.
  std::unique_ptr<TAVEX_XR_2D_ENGINE> owned(block.get_2d_engine());
  block.unregister_2d_engine();
  EXPECT_EQ(block.get_2d_engine(), nullptr);
}

TEST_F(DataBlock, DeferredRegistrationHandsTheEngineToTheManager) {
  // An engine attached after a deferred run is registered by the generator's pass.
  EXPECT_TRUE(block.process(true));
  block.set_2d_engine(new TAVEX_XR_2D_ENGINE(nullptr, true));
  block.register_2d_engine();
  EXPECT_EQ(take_log(), (Log{"init", "process", "register"}));
}

TEST_F(DataBlock, BlockImageIsItsFramesBackToBack) {
  ASSERT_TRUE(block.process(false));
  DWORD sum = 0;
  for (DWORD i = 0; i < block.get_number_of_frames(); ++i) sum += block.get_frame_size(i);
  EXPECT_EQ(block.get_block_size(), sum);
  EXPECT_EQ(sum, 24u);

  // One extra 0xEE byte past the block size catches any write beyond it.
  std::vector<BYTE> image(sum + 1, 0xEE);
  block.read_block_data(image.data());
  EXPECT_EQ(image[sum], 0xEE) << "wrote past the block size";
  std::vector<BYTE> expected;
  // Each frame is two 0xFF header bytes then core bytes i * 16 + k.
  for (int i = 0; i < 3; ++i) {
    expected.insert(expected.end(), {0xFF, 0xFF});
    for (int k = 0; k < 6; ++k) expected.push_back(static_cast<BYTE>(i * 16 + k));
  }
  EXPECT_EQ(std::vector<BYTE>(image.begin(), image.begin() + sum), expected);

  std::vector<BYTE> frame(8);
  // Frame 1 covers image bytes 8..15, as each frame is 8 bytes.
  EXPECT_EQ(block.get_frame_data(1, frame.data()), 8u);
  EXPECT_EQ(frame, std::vector<BYTE>(expected.begin() + 8, expected.begin() + 16));
  // Index 3 is past the three frames, so copying, size and pointer all come back empty.
  EXPECT_EQ(block.get_frame_data(3, frame.data()), 0u);
  EXPECT_EQ(block.get_frame_size(3), 0u);
  // The data pointer is that of the frame's first segment, here the header.
  EXPECT_EQ(block.get_frame_data_ptr(2), block.get_frame_at(2)->m_segments[0]->data());
  EXPECT_EQ(block.get_frame_data_ptr(3), nullptr);
  // A frame with no segments still gives a null data pointer.
  block.add_frame(new TAVEX_FRAME());
  EXPECT_EQ(block.get_frame_data_ptr(3), nullptr);
}

// Offsets count from the start of the core, not of the frame.
TEST_F(DataBlock, SingleByteAccessAddressesTheCoreSegment) {
  mgr->header_bytes = 4;
  mgr->core_bytes = 3;  // frames of 7 bytes, core of 3
  ASSERT_TRUE(block.process(false));
  BYTE out = 0xAA;
  EXPECT_TRUE(block.get_frame_single_byte(1, 2, out));
  // Frame 1, core offset 2: 1 * 16 + 2 = 0x12.
  EXPECT_EQ(out, 0x12);
  out = 0xAA;
  EXPECT_FALSE(block.get_frame_single_byte(1, 5, out));  // inside the frame, past the core
  EXPECT_FALSE(block.get_frame_single_byte(1, 7, out));  // past the frame
  EXPECT_FALSE(block.get_frame_single_byte(3, 0, out));  // no such frame
  // Failed reads leave `out` untouched.
  EXPECT_EQ(out, 0xAA);

  EXPECT_TRUE(block.update_frame_data(1, 0, 0x5C));
  EXPECT_TRUE(block.get_frame_single_byte(1, 0, out));
  EXPECT_EQ(out, 0x5C);
  EXPECT_FALSE(block.update_frame_data(1, 5, 0x77));
  EXPECT_FALSE(block.update_frame_data(9, 0, 0x77));
  std::vector<BYTE> frame(7);
  block.get_frame_data(1, frame.data());
  // Only core byte 0 changed; the four 0xFF header bytes come before it.
  EXPECT_EQ(frame, (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0x5C, 0x11, 0x12}));

  auto* header_only = new TAVEX_FRAME();
  header_only->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_HEADER, 4, true));
  block.add_frame(header_only);
  // A frame without a core segment aborts the read but makes the update return false.
  EXPECT_FATAL(block.get_frame_single_byte(3, 0, out), "seg != nullptr");
  EXPECT_FALSE(block.update_frame_data(3, 0, 1));
}

// insert_frame_at_end(f, n) places f in front of the last n frames.
TEST_F(DataBlock, InsertFrameCountsFromTheEnd) {
  mgr->frames = 2;
  ASSERT_TRUE(block.process(false));
  TAVEX_FRAME* a = mgr->make_frame(7);
  TAVEX_FRAME* b = mgr->make_frame(8);
  EXPECT_TRUE(block.insert_frame_at_end(a, 0));  // appended
  EXPECT_EQ(block.get_frame_at(2), a);
  // With three frames, n = 3 puts b at index 0.
  EXPECT_TRUE(block.insert_frame_at_end(b, 3));  // n = count: at the front
  EXPECT_EQ(block.get_frame_at(0), b);
  std::unique_ptr<TAVEX_FRAME> c(mgr->make_frame(9));
  // n = 5 exceeds the four frames, so the insert is refused and the frame stays with `c`, which
  // frees it.
  EXPECT_FALSE(block.insert_frame_at_end(c.get(), 5));  // one more than the count
  EXPECT_EQ(block.get_number_of_frames(), 4u);
  EXPECT_FATAL(block.get_frame_at(4), "index < m_frames.size()");
}

// Two frames of 2 header and 2 core bytes are 4 bytes each.
TEST_F(DataBlock, DumpLabelsEveryFrameWithBlockNameIndexAndSize) {
  mgr->frames = 2;
  mgr->core_bytes = 2;
  ASSERT_TRUE(block.process(false));
  // A post-frame of frame 1 counts in its label and follows its segments unlabelled.
  block.get_frame_at(1)->add_sub_frame(mgr->make_frame(5), false);
  std::ostringstream out;
  block.dump_frames(out, TAVEX_OUTPUT_HEX_TEXT);
  // Each header prints as FFFF with the label after a tab; the core bytes 0x00, 0x01 appear as
  // "0100".
  EXPECT_EQ(out.str(),
            "FFFF\t// CRAM - Index 0 - 4 Bytes\n0100\n"
            "FFFF\t// CRAM - Index 1 - 8 Bytes\n1110\n"
            "FFFF\n5150\n");
}

TEST(DataBlockSlots, UserDataFilesAndCustomSizes) {
  TAVEX_GEN gen;
  TAVEX_DBLOCK block(NPCF_BLOCK_CRAM, &gen);
  BYTE data[4] = {}, second[2] = {};
  // Stores the two pointers and the size as given; 27 is not checked against the buffer.
  block.set_data(TAVEX_BLOCK_DATA_BBUS, data, 27, second);
  EXPECT_EQ(block.get_user_data(TAVEX_BLOCK_DATA_BBUS), data);
  EXPECT_EQ(block.get_user_second_data(TAVEX_BLOCK_DATA_BBUS), second);
  EXPECT_EQ(block.get_user_data_size(TAVEX_BLOCK_DATA_BBUS), 27u);
  EXPECT_EQ(block.get_user_data(TAVEX_BLOCK_DATA_CRAM), nullptr);
  // Types outside the slots are ignored and read as empty.
  const auto bad = static_cast<TAVEX_BLOCK_DATA_TYPE>(TAVEX_BLOCK_DATA_MAX);
  block.set_data(bad, data, 8, data);
  EXPECT_EQ(block.get_user_data(bad), nullptr);
  EXPECT_EQ(block.get_user_second_data(static_cast<TAVEX_BLOCK_DATA_TYPE>(-1)), nullptr);
  EXPECT_EQ(block.get_user_data_size(bad), 0u);

  // File names are collected in call order, whatever slot they name.
  block.set_data_from_file(TAVEX_BLOCK_DATA_CRAM, "a.hex");
  block.set_data_from_file(TAVEX_BLOCK_DATA_ERAM, "b.rom");
  EXPECT_EQ(block.get_user_datafile(), (std::vector<std::string>{"a.hex", "b.rom"}));

  DWORD sizes[3] = {10, 20, 30};
  block.set_custom_frame_sizes(sizes, 3);
  // The block copied the sizes, so this write does not show through.
  sizes[0] = 99;  // the block keeps its own copy
  ASSERT_TRUE(block.is_custom());
  EXPECT_EQ(block.num_custom_frames(), 3u);
  EXPECT_EQ(std::vector<DWORD>(block.custom_frame_sizes(), block.custom_frame_sizes() + 3),
            (std::vector<DWORD>{10, 20, 30}));
  // A null size array clears the custom sizes regardless of the count.
  block.set_custom_frame_sizes(nullptr, 5);
  EXPECT_FALSE(block.is_custom());
  EXPECT_EQ(block.num_custom_frames(), 0u);
  EXPECT_EQ(block.custom_frame_sizes(), nullptr);
  block.set_custom_interframe_delay(17);
  EXPECT_EQ(block.get_custom_delay_val(), 17u);

  block.add_chunk({0, 7});
  block.add_chunk({7, 2});
  ASSERT_EQ(block.get_chunks().size(), 2u);
  EXPECT_EQ(block.get_chunks()[1].frame_start, 7u);
  EXPECT_EQ(block.get_chunks()[1].frame_num, 2u);

  PB::BLOCKS_PROGRAMMING_SEQUENCE seq;
  EXPECT_EQ(block.get_programming_seq_vdata(), nullptr);
  block.set_programming_seq_vdata(&seq);
  EXPECT_EQ(block.get_programming_seq_vdata(), &seq);
}

TEST(DataBlockSlots, ConstructionFrameInfoAndInstructions) {
  // A data block must be given a parent generator.
  EXPECT_FATAL((void)TAVEX_DBLOCK(NPCF_BLOCK_CRAM, nullptr), "parent != nullptr");

  // A default-built block has no config and no manager, and reports advanced S4 as true.
  TAVEX_DBLOCK bare;
  EXPECT_EQ(bare.block_config(), nullptr);
  EXPECT_TRUE(bare.is_advanced_s4());
  EXPECT_EQ(bare.get_user_data(TAVEX_BLOCK_DATA_CRAM), nullptr);
  EXPECT_FATAL(bare.dump_expected_data("x"), "m_frame_mgr != nullptr");

  TAVEX_GEN gen;
  TAVEX_DBLOCK block(NPCF_BLOCK_ERAM, &gen);
  EXPECT_EQ(block.block_type(), static_cast<unsigned>(NPCF_BLOCK_ERAM));
  EXPECT_FALSE(block.is_advanced_s4());
  // No frame information: no frame type, and no manager can be chosen.
  EXPECT_EQ(block.frame_type(), NPCF_FRAME_MAX);
  EXPECT_FATAL(block.process(false), "Unsupported Dynamic Block");
  EXPECT_EQ(block.get_number_of_potential_frames(), 0u);
  EXPECT_EQ(block.get_user_data_lfsr(0, 0, 0, 0), 0u);
  block.overwrite_frame_count(3);  // nothing without a manager

  auto* info = new FRAME_INFO();
  info->frame_type = NPCF_FRAME_XR_ERAM;
  // The same record set again is kept; a different one frees the previous record.
  block.set_frame_info(info);
  block.set_frame_info(info);  // the same record stays
  EXPECT_EQ(block.frame_type(), NPCF_FRAME_XR_ERAM);
  auto* other = new FRAME_INFO();
  other->frame_type = NPCF_FRAME_YV_ESRAM_BBUS;
  block.set_frame_info(other);  // the first record is freed
  EXPECT_EQ(block.frame_info(), other);

  NPCF_INSTRUCTION done(NPCF_INSTRUCTION_CONFIG_DONE, 0x55);
  // Each instruction type may be set once, with a non-null instruction and a type below
  // NPCF_INSTRUCTION_MAX.
  const char* set_text =
      "type < NPCF_INSTRUCTION_MAX && instruction != nullptr && "
      "m_instructions[static_cast<DWORD>(type)] == nullptr";
  EXPECT_EQ(block.get_instruction(NPCF_INSTRUCTION_CONFIG_DONE), nullptr);
  block.set_instruction(NPCF_INSTRUCTION_CONFIG_DONE, &done);
  EXPECT_EQ(block.get_instruction(NPCF_INSTRUCTION_CONFIG_DONE), &done);
  EXPECT_FATAL(block.set_instruction(NPCF_INSTRUCTION_CONFIG_DONE, &done), set_text);
  EXPECT_FATAL(block.set_instruction(NPCF_INSTRUCTION_CLEAR_AR, nullptr), set_text);
  EXPECT_FATAL(block.set_instruction(NPCF_INSTRUCTION_MAX, &done), set_text);
  EXPECT_FATAL(block.get_instruction(NPCF_INSTRUCTION_MAX), "type < NPCF_INSTRUCTION_MAX");
}

TEST(DataBlockSlots, NamedAccessErrorsNameTheDataBlock) {
  TAVEX_GEN gen;
  TAVEX_DBLOCK block(NPCF_BLOCK_CRAM, &gen);
  // Width 2 over six values makes three entries of two.
  NPCF_ARG arg(NPCF_BLOCK_CRAM, arg_type("BROW_FRAME_SIZE"), 2, {4, 5, 6, 7, 8, 9});
  block.block_config()->add_arg(&arg);
  EXPECT_EQ(block.get_arg_size("BROW_FRAME_SIZE"), 6u);
  EXPECT_EQ(block.get_arg_width("BROW_FRAME_SIZE"), 2u);
  // Index 2, offset 1 reads value 2 * 2 + 1 = 5, which is 9.
  EXPECT_EQ(block.get_arg_value("BROW_FRAME_SIZE", 2, 1), 9u);
  try {
    // Index 3 is one past the three entries, so the access throws a fatal exception naming the
    // argument and the file stem.
    block.get_arg_value("BROW_FRAME_SIZE", 3, 0);
    ADD_FAILURE() << "expected an internal error";
  } catch (const MSG_FATAL_EXCEPTION& e) {
    EXPECT_EQ(e.info().text,
              "Invalid PCF argument access (BROW_FRAME_SIZE): Index 3 (max size 3), Offset 0 "
              "(max size 2)");
    EXPECT_EQ(e.info().file_stem, "tavex_dblock");
  }
  EXPECT_FATAL(block.get_arg_size("NO_SUCH_ARG"), "Unrecognized argument name");
  EXPECT_FATAL(block.get_param_size("NO_SUCH_PARAM"), "Unrecognized parameter name");
  // A known parameter without a value has size 0.
  EXPECT_EQ(block.get_param_size("ENABLE_TAVEX"), 0u);
}

TEST(DataBlock2D, CopiesTheRangesOfTheFramesRow) {
  TAVEX_GEN gen;
  std::vector<std::string> log;
  TAVEX_DBLOCK block(NPCF_BLOCK_CRAM, &gen);
  auto* mgr = new FAKE_MGR(&log);
  mgr->frames = 3;
  mgr->core_bytes = 12;
  block.test_set_frame_mgr(mgr);
  ASSERT_TRUE(block.process(false));
  BYTE dst[32] = {};
  // Without an engine nothing is copied.
  EXPECT_EQ(block.get_frame_2d_segments(0, dst), 0u);  // no engine

  // Two frames per row, so frame f lies in row f / 2.
  NPCF_ARG rows(NPCF_BLOCK_CRAM, arg_type("BROW_FRAME_SIZE"), 1, {2});
  auto* engine = new TAVEX_XR_2D_ENGINE(nullptr, true);  // its run list is set by hand
  block.set_2d_engine(engine);
  // An engine without BROW_FRAME_SIZE aborts.
  EXPECT_FATAL(block.get_frame_2d_segments(0, dst), "arg_size > 0");
  block.block_config()->add_arg(&rows);
  // Row 0: bytes 2..4 and 8..9; row 1: bytes 0..2 and 10..11.
  engine->m_runs = {0x0000FFFF, (2 << 16) | 5, (8 << 16) | 10,
                    0x0001FFFF, (0 << 16) | 3, (10 << 16) | 12};
  EXPECT_EQ(block.get_frame_2d_segments(1, dst), 5u);  // frame 1 is in row 0
  // Frame 1's core is 0x10..0x1B, so bytes 2..4 and 8..9 are 0x12..0x14 and 0x18, 0x19.
  EXPECT_EQ(std::vector<BYTE>(dst, dst + 5), (std::vector<BYTE>{0x12, 0x13, 0x14, 0x18, 0x19}));
  EXPECT_EQ(block.get_frame_2d_segments(2, dst), 5u);  // frame 2 is in row 1
  EXPECT_EQ(std::vector<BYTE>(dst, dst + 5), (std::vector<BYTE>{0x20, 0x21, 0x22, 0x2A, 0x2B}));
  EXPECT_EQ(block.get_frame_2d_segments(3, dst), 0u) << "no such frame: nothing copied";

  // A range reaching past the 12-byte core is a broken run list.
  engine->m_runs.back() = (10 << 16) | 13;
  EXPECT_FATAL(block.get_frame_2d_segments(2, dst), "end <= core_size");
  // Row 2 has no marker; row 0x10000 must not alias row 0.
  EXPECT_FATAL(block.get_frame_2d_segments(4, dst), "it != two_d_segs.end()");
  // Frame 0x20000 falls in row 0x10000, whose low 16 bits would match row 0's marker.
  EXPECT_FATAL(block.get_frame_2d_segments(0x20000, dst), "it != two_d_segs.end()");
  engine->m_runs = {0x0000FFFF, (5 << 16) | 2};
  EXPECT_FATAL(block.get_frame_2d_segments(0, dst), "start <= end");
  // The engine was built here, so it is detached before being deleted.
  block.unregister_2d_engine();
  delete engine;
}

TEST(DataBlock2D, FramesPerRowMustBeSet) {
  TAVEX_GEN gen;
  TAVEX_DBLOCK block(NPCF_BLOCK_CRAM, &gen);
  NPCF_ARG rows(NPCF_BLOCK_CRAM, arg_type("BROW_FRAME_SIZE"), 1, {0});
  block.block_config()->add_arg(&rows);
  block.set_2d_engine(new TAVEX_XR_2D_ENGINE(nullptr, true));
  BYTE dst[4];
  // A frames-per-row value of 0 aborts before any row is looked up.
  EXPECT_FATAL(block.get_frame_2d_segments(0, dst), "frames_per_row > 0");
}
