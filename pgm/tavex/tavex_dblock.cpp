/*
 * Holds one dynamic block: user data slots, the frames built from them, the block's instructions,
 * its frame manager and an optional 2D engine. Callers fill slots with set_data and
 * set_instruction. process then creates the frame manager on first use, from the frame type in the
 * frame info, runs its init once and lets it fill m_frames. The readers below then read that frame
 * list: sizes, bytes, the whole block and 2D row segments. Frames, frame info, manager, engine and
 * config are held by smart pointers and released by this block; the user data buffers are only
 * pointed to.
 */
#include "tavex_dblock.h"

#include <cstdint>

#include "tavex_base.h"

// A parent is required; the config made here is what process, partial_process, set_random_filler
// and every named accessor check for.
TAVEX_DBLOCK::TAVEX_DBLOCK(unsigned int block_type, TAVEX_GEN* parent) {
  TAVEX_CHECK(parent != nullptr, "parent != nullptr");
  m_block_type = block_type;
  m_gen = parent;
  m_block_config = std::make_unique<TAVEX_BLOCK_CONFIG>();
}

// This form sets no parent and no config, so the config checks fail until one is supplied.
TAVEX_DBLOCK::TAVEX_DBLOCK() : m_advanced_s4(1) {}

// Frames are cleared first, then the owned objects in a fixed order.
TAVEX_DBLOCK::~TAVEX_DBLOCK() {
  clear_frames();
  m_block_config.reset();
  m_frame_info.reset();
  m_frame_mgr.reset();
  m_2d_engine.reset();
}

// Passing the pointer already held does nothing; resetting with it would free the info this block
// still holds.
void TAVEX_DBLOCK::set_frame_info(FRAME_INFO* info) {
  if (info != m_frame_info.get()) m_frame_info.reset(info);
}

// An out-of-range type yields null rather than an index past the slot arrays.
BYTE* TAVEX_DBLOCK::get_user_data(TAVEX_BLOCK_DATA_TYPE type) const {
  const auto slot = static_cast<DWORD>(type);
  return slot < TAVEX_BLOCK_DATA_MAX ? m_user_data[slot] : nullptr;
}

BYTE* TAVEX_DBLOCK::get_user_second_data(TAVEX_BLOCK_DATA_TYPE type) const {
  const auto slot = static_cast<DWORD>(type);
  return slot < TAVEX_BLOCK_DATA_MAX ? m_user_second_data[slot] : nullptr;
}

// The size is the bit count given to set_data, not a byte count.
DWORD TAVEX_DBLOCK::get_user_data_size(TAVEX_BLOCK_DATA_TYPE type) const {
  const auto slot = static_cast<DWORD>(type);
  return slot < TAVEX_BLOCK_DATA_MAX ? m_user_data_size[slot] : 0;
}

void TAVEX_DBLOCK::set_data(TAVEX_BLOCK_DATA_TYPE type, BYTE* data, DWORD bits, BYTE* second) {
  // A type outside the slots has nowhere to go.
  const auto slot = static_cast<DWORD>(type);
  if (slot >= TAVEX_BLOCK_DATA_MAX) return;
  // Only the pointers are stored, so the caller's buffers must outlive every use of the block.
  m_user_data[slot] = data;
  m_user_second_data[slot] = second;
  m_user_data_size[slot] = bits;
}

void TAVEX_DBLOCK::set_programming_seq_vdata(const PB::BLOCKS_PROGRAMMING_SEQUENCE* seq) {
  m_programming_seq_vdata = seq;
}

void TAVEX_DBLOCK::set_data_from_file(TAVEX_BLOCK_DATA_TYPE type, const std::string& path) {
  m_user_datafile.push_back(path);
}

void TAVEX_DBLOCK::set_custom_frame_sizes(DWORD* sizes, DWORD count) {
  m_custom_frame_sizes.clear();
  // A null array or a zero count leaves no custom sizes.
  if (sizes != nullptr && count != 0) m_custom_frame_sizes.assign(sizes, sizes + count);
}

void TAVEX_DBLOCK::set_custom_interframe_delay(DWORD delay) { m_custom_delay_val = delay; }

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

void TAVEX_DBLOCK::add_frame(TAVEX_FRAME* frame) {
  TAVEX_CHECK(frame != nullptr, "frame != nullptr");
  m_frames.emplace_back(frame);
}

// Puts the frame n places before the end: 0 appends, n equal to the count puts it first. A larger
// n returns false and the frame is not taken, so the caller still owns it.
bool TAVEX_DBLOCK::insert_frame_at_end(TAVEX_FRAME* frame, DWORD n) {
  TAVEX_CHECK(frame != nullptr, "frame != nullptr");
  if (n > m_frames.size()) return false;
  m_frames.emplace(m_frames.end() - n, frame);
  return true;
}

TAVEX_FRAME* TAVEX_DBLOCK::get_frame_at(DWORD index) const {
  TAVEX_CHECK(index < m_frames.size(), "index < m_frames.size()");
  return m_frames[index].get();
}

// Frames are destroyed from last to first.
void TAVEX_DBLOCK::clear_frames() {
  while (!m_frames.empty()) m_frames.pop_back();
}

DWORD TAVEX_DBLOCK::get_number_of_frames() { return static_cast<DWORD>(m_frames.size()); }

DWORD TAVEX_DBLOCK::get_frame_size(DWORD index) {
  // A missing frame reports size 0, which the byte readers below treat as nothing to read.
  return index < m_frames.size() ? m_frames[index]->frame_size() : 0;
}

// Returns the byte count the frame reports as read; dst must hold get_frame_size bytes.
DWORD TAVEX_DBLOCK::get_frame_data(DWORD index, BYTE* dst) {
  const DWORD size = get_frame_size(index);
  if (size == 0) return 0;
  return m_frames[index]->read_frame_data(dst, size);
}

// Points at the first segment's bytes, which need not be the core segment that the byte accessors
// use.
BYTE* TAVEX_DBLOCK::get_frame_data_ptr(DWORD index) {
  if (index >= m_frames.size() || m_frames[index]->m_segments.empty()) return nullptr;
  const auto& seg = m_frames[index]->m_segments.front();
  return seg ? seg->data() : nullptr;
}

bool TAVEX_DBLOCK::get_frame_single_byte(DWORD index, DWORD pos, BYTE& out) {
  // The position is checked against the whole frame, then against the core segment, which can be
  // shorter.
  if (index >= m_frames.size() || pos >= get_frame_size(index)) return false;
  const TAVEX_FRAME* frame = m_frames[index].get();
  TAVEX_CHECK(frame != nullptr, "frame != nullptr");
  const TAVEX_FRAME_SEGMENT* seg = frame->find_segment(TAVEX_SEGMENT_CORE);
  TAVEX_CHECK(seg != nullptr, "seg != nullptr");
  if (pos >= seg->size()) return false;
  out = seg->data()[pos];
  return true;
}

bool TAVEX_DBLOCK::update_frame_data(DWORD index, DWORD pos, BYTE value) {
  if (index >= m_frames.size() || pos >= get_frame_size(index)) return false;
  // Success means exactly one byte landed in the core segment.
  return m_frames[index]->write_segment_bytes(TAVEX_SEGMENT_CORE, &value, 1, pos) == 1;
}

DWORD TAVEX_DBLOCK::get_block_size() {
  // Summed in 64 bits so a total past 32 bits is caught before narrowing.
  uint64_t size = 0;
  for (const auto& frame : m_frames) size += frame->frame_size();
  TAVEX_CHECK(size <= UINT32_MAX, "block_size <= 0xFFFFFFFF");
  return static_cast<DWORD>(size);
}

// Frames are written back to back in list order; dst must hold get_block_size bytes.
void TAVEX_DBLOCK::read_block_data(BYTE* dst) {
  for (const auto& frame : m_frames) {
    const DWORD size = frame->frame_size();
    dst += frame->read_frame_data(dst, size);
  }
}

// The engine's run list is a sequence of rows: a marker word (row << 16) | 0xFFFF, then run words
// with the start offset in the high 16 bits and the end in the low 16, up to the next row's
// marker.
DWORD TAVEX_DBLOCK::get_frame_2d_segments(DWORD index, BYTE* dst) {
  if (!m_2d_engine) return 0;
  const DWORD arg_size = get_arg_size("BROW_FRAME_SIZE");
  TAVEX_CHECK(arg_size > 0, "arg_size > 0");
  const DWORD frames_per_row = get_arg_value("BROW_FRAME_SIZE", 0, 0);
  TAVEX_CHECK(frames_per_row > 0, "frames_per_row > 0");

  // Markers are compared in 64 bits so a row past 0xFFFF cannot alias another.
  const uint64_t row = index / frames_per_row;
  // With 4 frames per row, index 9 is row 2, so its runs follow marker 0x2FFFF and stop at
  // 0x3FFFF.
  const uint64_t marker = (row << 16) | 0xFFFF;
  const uint64_t next_marker = ((row + 1) << 16) | 0xFFFF;
  const std::vector<DWORD>& two_d_segs = m_2d_engine->m_runs;
  auto it = two_d_segs.begin();
  while (it != two_d_segs.end() && *it != marker) ++it;
  TAVEX_CHECK(it != two_d_segs.end(), "it != two_d_segs.end()");

  // A frame that does not exist contributes nothing.
  const TAVEX_FRAME* frame = index < m_frames.size() ? m_frames[index].get() : nullptr;
  const DWORD core_size = frame ? frame->get_segment_size(TAVEX_SEGMENT_CORE) : 0;
  DWORD copied = 0;
  // Run 0x00100020 copies 16 core bytes from offset 0x10; a missing or empty frame still has its
  // runs checked but copies nothing.
  for (++it; it != two_d_segs.end() && *it != next_marker; ++it) {
    const DWORD start = *it >> 16;
    const DWORD end = *it & 0xFFFF;
    TAVEX_CHECK(start <= end, "start <= end");
    if (frame == nullptr || frame->frame_size() == 0) continue;
    // A run list that does not fit the frame would leave holes in dst.
    TAVEX_CHECK(end <= core_size, "end <= core_size");
    const DWORD n = frame->read_segment_bytes(TAVEX_SEGMENT_CORE, dst, end - start, start);
    dst += n;
    copied += n;
  }
  return copied;
}

// ---------------------------------------------------------------------------
// Instructions and 2D engine
// ---------------------------------------------------------------------------

void TAVEX_DBLOCK::set_instruction(NPCF_INSTRUCTION_TYPE type, NPCF_INSTRUCTION* instruction) {
  // Each instruction type may be set only once; a second set for the same type fails the check.
  TAVEX_CHECK(type < NPCF_INSTRUCTION_MAX && instruction != nullptr &&
                  m_instructions[static_cast<DWORD>(type)] == nullptr,
              "type < NPCF_INSTRUCTION_MAX && instruction != nullptr && "
              "m_instructions[static_cast<DWORD>(type)] == nullptr");
  m_instructions[static_cast<DWORD>(type)] = instruction;
}

NPCF_INSTRUCTION* TAVEX_DBLOCK::get_instruction(NPCF_INSTRUCTION_TYPE type) const {
  TAVEX_CHECK(type < NPCF_INSTRUCTION_MAX, "type < NPCF_INSTRUCTION_MAX");
  return m_instructions[static_cast<DWORD>(type)];
}

void TAVEX_DBLOCK::set_2d_engine(TAVEX_XR_2D_ENGINE* engine) {
  // The generator may hold the attached engine in its list: replacing it here
  // would leave the list pointing at a deleted engine.
  TAVEX_CHECK(m_2d_engine == nullptr || m_2d_engine.get() == engine,
              "m_2d_engine == nullptr || m_2d_engine == engine");
  // Attaching the engine already held is a no-op.
  if (m_2d_engine == nullptr) m_2d_engine.reset(engine);
}

// ---------------------------------------------------------------------------
// Frame manager
// ---------------------------------------------------------------------------

TAVEX_FRAME_MGR* TAVEX_DBLOCK::get_a_frame_manager(NPCF_FRAME_TYPE type) {
  // Only frame types from IOCSR to WQ_ESRAM_BBUS get a manager; the caller owns the one returned.
  if (type < NPCF_FRAME_IOCSR || type > NPCF_FRAME_WQ_ESRAM_BBUS)
    TAVEX_FATAL("Unsupported Dynamic Block");
  std::unique_ptr<TAVEX_FRAME_MGR> mgr(tavex_create_frame_mgr(type));
  mgr->set_block(this);
  return mgr.release();
}

TAVEX_FRAME_MGR* TAVEX_DBLOCK::ensure_frame_mgr() {
  // A new manager always starts with init not yet run, so init runs again for it.
  if (!m_frame_mgr) {
    m_frame_mgr.reset(get_a_frame_manager(frame_type()));
    m_mgr_init = MGR_INIT::NOT_RUN;
  }
  TAVEX_CHECK(m_frame_mgr != nullptr, "nullptr != m_frame_mgr");
  return m_frame_mgr.get();
}

bool TAVEX_DBLOCK::ensure_mgr_init() {
  // The init result is cached: a failed init is not retried until the manager is replaced.
  if (m_mgr_init == MGR_INIT::NOT_RUN)
    m_mgr_init = m_frame_mgr->init() ? MGR_INIT::OK : MGR_INIT::FAILED;
  return m_mgr_init == MGR_INIT::OK;
}

void TAVEX_DBLOCK::test_set_frame_mgr(TAVEX_FRAME_MGR* mgr) {
  m_frame_mgr.reset(mgr);
  m_mgr_init = MGR_INIT::NOT_RUN;
  // A null manager just leaves the block without one.
  if (mgr != nullptr) mgr->set_block(this);
}

bool TAVEX_DBLOCK::init_frame_mgr() {
  // A manager made earlier (for example by set_random_filler) is kept.
  ensure_frame_mgr();
  return ensure_mgr_init();
}

bool TAVEX_DBLOCK::process(bool defer_2d) {
  // A skipped or already processed block reports success without running anything.
  if (m_skip || m_processed) return true;
  TAVEX_FRAME_MGR* mgr = ensure_frame_mgr();
  TAVEX_CHECK(m_block_config != nullptr, "m_block_config != nullptr");
  if (!ensure_mgr_init()) return false;
  const bool result = mgr->process(this, m_block_config.get());
  // When deferred, the caller registers the engine later through register_2d_engine, which
  // requires m_processed; this is why only a deferred successful run marks the block processed.
  if (!defer_2d) mgr->register_2d_engine(this);
  // Row hashing runs only after a successful process.
  if (result && m_2d_engine) m_2d_engine->hash_ip_rows();
  // A failed run stays processable, so a retry cannot report success.
  m_processed = defer_2d && result;
  return result;
}

bool TAVEX_DBLOCK::partial_process(DWORD first, DWORD last) {
  // Neither m_skip nor m_processed is consulted here, and m_processed is never set.
  TAVEX_FRAME_MGR* mgr = ensure_frame_mgr();
  TAVEX_CHECK(m_block_config != nullptr, "m_block_config != nullptr");
  if (!ensure_mgr_init()) return false;
  return mgr->partial_process(this, m_block_config.get(), first, last);
}

void TAVEX_DBLOCK::set_random_filler(WORD filler) {
  // Can make the manager before process runs; init is left for later.
  TAVEX_FRAME_MGR* mgr = ensure_frame_mgr();
  TAVEX_CHECK(m_block_config != nullptr, "m_block_config != nullptr");
  mgr->set_random_filler(filler);
}

void TAVEX_DBLOCK::overwrite_frame_count(DWORD count) {
  // Without a manager the count is ignored.
  if (m_frame_mgr) m_frame_mgr->overwrite_frame_count(count);
}

void TAVEX_DBLOCK::dump_expected_data(const std::string& path) {
  TAVEX_CHECK(m_frame_mgr != nullptr, "m_frame_mgr != nullptr");
  m_frame_mgr->dump_expected_data(path);
}

DWORD TAVEX_DBLOCK::get_number_of_potential_frames() {
  return m_frame_mgr ? m_frame_mgr->get_number_of_potential_frames() : 0;
}

DWORD TAVEX_DBLOCK::get_user_data_lfsr(DWORD a, DWORD b, uint64_t seed, DWORD c) {
  // Without a manager the result is 0.
  return m_frame_mgr ? m_frame_mgr->get_user_data_lfsr(this, a, b, seed, c) : 0;
}

void TAVEX_DBLOCK::reset_process() { m_processed = false; }

void TAVEX_DBLOCK::register_2d_engine() {
  if (!m_2d_engine || !m_frame_mgr) return;
  TAVEX_CHECK(m_processed, "m_processed");
  m_frame_mgr->register_2d_engine(this);
}

NPCF_FRAME_TYPE TAVEX_DBLOCK::frame_type() {
  // Without frame information the block reports no frame type.
  return m_frame_info ? static_cast<NPCF_FRAME_TYPE>(m_frame_info->frame_type) : NPCF_FRAME_MAX;
}

unsigned int TAVEX_DBLOCK::block_type() { return m_block_type; }

// ---------------------------------------------------------------------------
// Dumps
// ---------------------------------------------------------------------------

void TAVEX_DBLOCK::dump_frames(std::ostream& out, TAVEX_OUTPUT_FORMAT format) {
  std::string name;
  // Fills the block type's name used to label every dumped frame, such as "NAME - Index 3 - 128
  // Bytes".
  NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, m_block_type, &name);
  for (DWORD i = 0; i < m_frames.size(); ++i) {
    const TAVEX_FRAME* frame = m_frames[i].get();
    TAVEX_CHECK(frame != nullptr, "frame != nullptr");
    frame->dump_frame(out, format,
                      safe_sprintf("%s - Index %d - %d Bytes", name, i, frame->frame_size()));
  }
}

void TAVEX_DBLOCK::dump(corvane_ofstream& stream, TAVEX_OUTPUT_FORMAT format) {
  dump_frames(stream, format);
}

// ---------------------------------------------------------------------------
// Named parameter and argument access
// ---------------------------------------------------------------------------

const TAVEX_BLOCK_CONFIG& TAVEX_DBLOCK::config_for_named_access() const {
  // Every named parameter and argument lookup goes through the config, so each needs a block that
  // has one.
  TAVEX_CHECK(m_block_config != nullptr, "m_block_config != nullptr");
  return *m_block_config;
}

DWORD TAVEX_DBLOCK::get_param_size(const std::string& param) {
  return config_for_named_access().named_param_size(param, __FILE__);
}

DWORD TAVEX_DBLOCK::get_param_value(const std::string& param, DWORD index) {
  return config_for_named_access().named_param_value(param, index, __FILE__);
}

DWORD TAVEX_DBLOCK::get_param_value(const std::string& param, std::string datum) {
  return config_for_named_access().named_param_value(param, std::move(datum), __FILE__);
}

DWORD TAVEX_DBLOCK::get_arg_size(const std::string& arg) {
  return config_for_named_access().named_arg_size(arg, __FILE__);
}

DWORD TAVEX_DBLOCK::get_arg_width(const std::string& arg) {
  return config_for_named_access().named_arg_width(arg, __FILE__);
}

DWORD TAVEX_DBLOCK::get_arg_value(const std::string& arg, DWORD row, DWORD column) {
  return config_for_named_access().named_arg_value(
      arg, row, column, TAVEX_BLOCK_CONFIG::DATA_BLOCK_MESSAGE, __FILE__);
}
