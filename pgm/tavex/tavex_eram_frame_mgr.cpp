/*
 * Builds the frames of an ERAM block from the host's bit image, one frame per bitstream row. init
 * reads the row and column counts, the spare rows and the two frame maps from the configuration,
 * and derives the core size and the frame count; it must run before process or partial_process.
 * process checks the image size, clears the frames, picks the range from the generator's manager
 * parameters and hands it to partial_process. partial_process maps each bitstream frame to its SOF
 * row and builds a header, core and CRC trailer for it. When the parameters ask for end
 * instructions, the range's last frame also carries a closing frame and a config-done frame.
 */
#include "tavex_eram_frame_mgr.h"

#include <cstdint>
#include <memory>

#include "tavex_base.h"
#include "tavex_block_config.h"
#include "tavex_cram_common.h"
#include "tavex_dblock.h"
#include "tavex_frame.h"
#include "tavex_mgr_param.h"

namespace {

// The one row of argument `type`, of `width` entries; null when absent.
const DWORD* map_row(const TAVEX_BLOCK_CONFIG& config, NPCF_ARGUMENT_TYPE type, DWORD width,
                     const char* width_text, const char* row_text) {
  // Any other width or row count is an internal error, reported with the caller's message text;
  // the returned pointer is the row's first entry.
  const NPCF_ARG* arg = config.get_arg(type);
  TAVEX_CHECK(arg != nullptr, "arg != NULL");
  DWORD arg_width = 0;
  const std::vector<const DWORD*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
  TAVEX_CHECK(arg_width == width && uint_arg_list.size() == 1, width_text);
  TAVEX_CHECK(uint_arg_list.front() != nullptr, row_text);
  return uint_arg_list.front();
}

}  // namespace

TAVEX_ERAM_FRAME_MGR::TAVEX_ERAM_FRAME_MGR() = default;

TAVEX_ERAM_FRAME_MGR::~TAVEX_ERAM_FRAME_MGR() = default;

bool TAVEX_ERAM_FRAME_MGR::process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  // A size mismatch returns false before the clear, so the block keeps its previous frames.
  if (!user_size_fits(block)) return false;
  block->clear_frames();
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  DWORD first = 0;
  DWORD last = 0;
  // first and last are derived from the manager parameters, the frame total and any count set
  // through overwrite_frame_count.
  tavex_frame_range(*gen->get_mgr_param(), NPCF_BLOCK_ERAM, m_total_frames, m_frame_count_override,
                    first, last);
  return partial_process(block, config, first, last);
}

bool TAVEX_ERAM_FRAME_MGR::partial_process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG* config,
                                           DWORD first, DWORD last) {
  TAVEX_CHECK(block != nullptr, "block != NULL");
  TAVEX_GEN* gen = block->gen();
  TAVEX_CHECK(gen != nullptr, "gen != NULL");
  const TAVEX_MGR_PARAM& param = *gen->get_mgr_param();
  // Closing frames are attached only when both end-instruction parameters are nonzero.
  const bool closing = param.insert_end_instructions != 0 && param.eram_end_instructions != 0;
  // A range reaching past the last bitstream frame builds nothing. first is not checked here;
  // first > last builds no frames and returns true.
  if (last >= m_total_frames) return false;
  // Rows are read from the host's image as it is now, which must still have
  // the size process found.
  const bool has_data = block->get_user_data(TAVEX_BLOCK_DATA_ERAM) != nullptr;
  if (has_data && !user_size_fits(block)) return false;
  // Without an image, the map check below still runs for the first frame, and then the call
  // returns true with no frames.
  for (uint64_t a = first; a <= last; ++a) {
    const DWORD index = static_cast<DWORD>(a);
    const DWORD sof_index = m_bs_frame_to_sof_frame_map[index];
    // The two maps must invert each other at every frame built: bitstream frame index maps to row
    // sof_index, and that row maps back to index.
    TAVEX_CHECK(sof_index < m_rows && m_sof_frame_to_bs_frame_map[sof_index] == index,
                "sof_index < m_rows && m_sof_frame_to_bs_frame_map[sof_index] == index");
    // Without an image there are no frames.
    if (!has_data) break;
    std::unique_ptr<TAVEX_FRAME> frame = build_frame(block, index, sof_index);
    if (index == last && closing) attach_closing_frames(block, frame.get());
    block->add_frame(frame.release());
  }
  return true;
}

void TAVEX_ERAM_FRAME_MGR::set_block(TAVEX_DBLOCK* block) { m_block = block; }

TAVEX_DBLOCK* TAVEX_ERAM_FRAME_MGR::get_block() { return m_block; }

DWORD TAVEX_ERAM_FRAME_MGR::get_number_of_potential_frames() { return m_total_frames; }

void TAVEX_ERAM_FRAME_MGR::set_random_filler(WORD filler) { m_filler = filler; }

void TAVEX_ERAM_FRAME_MGR::overwrite_frame_count(DWORD count) { m_frame_count_override = count; }

void TAVEX_ERAM_FRAME_MGR::dump_expected_data(const std::string& path) {}

bool TAVEX_ERAM_FRAME_MGR::init() {
  TAVEX_CHECK(m_block != nullptr, "block != NULL");
  const TAVEX_BLOCK_CONFIG* config = m_block->block_config();
  TAVEX_CHECK(config != nullptr, "config != NULL");

  // 1-2. Width and the array's shape; the reverse-order parameter must be
  // there, but the frame map alone orders the rows.
  const DWORD width = m_block->config_width_or_default();
  TAVEX_CHECK(width > 0, "config_data_width > 0");
  // Rows and columns are read from the first entry of their parameters. Both must be nonzero, and
  // the columns must form whole ERAM blocks.
  m_rows = config->get_param_value(NPCF_PARAMETER_ERAM_ROW_COUNT, 0);
  TAVEX_CHECK(m_rows > 0, "m_rows > 0");
  m_cols = config->get_param_value(NPCF_PARAMETER_ERAM_COL_COUNT, 0);
  TAVEX_CHECK(m_cols > 0 && (m_cols % ERAM_BLOCK_WIDTH == 0),
              "m_cols > 0 && (m_cols % ERAM_BLOCK_WIDTH == 0)");
  (void)config->get_param_value(NPCF_PARAMETER_ERAM_REVERSE_SOF_FRAME_ORDER, 0);

  // 3. Core size in whole configuration words; the frames that reach the bitstream.
  const uint64_t word_bytes = (uint64_t{width} + 7) / 8;
  // Columns are rounded up to whole words. Example: width 32 and 160 columns give 4-byte words and
  // 5 words, a 20-byte core.
  const uint64_t core_size = word_bytes * ((uint64_t{m_cols} + width - 1) / width);
  // The CRC in build_frame runs over m_core_size * 8 bits, so that count must fit in 32 bits.
  TAVEX_CHECK(core_size * 8 <= 0xFFFFFFFFu, "m_core_size * 8 <= 0xFFFFFFFF");
  m_core_size = static_cast<DWORD>(core_size);
  m_spare_rows = NPCF_MANAGER::get_total_spare_rows(config->get_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS));
  // Spare rows never reach the bitstream; 4 rows with 1 spare give 3 frames.
  m_total_frames = m_rows - m_spare_rows;

  // 4-5. The two frame maps.
  m_bs_frame_to_sof_frame_map =
      map_row(*config, NPCF_ARGUMENT_ERAM_BS_FRAME_TO_SOF_FRAME_MAP, m_total_frames,
              "arg_width == m_total_frames && uint_arg_list.size() == 1",
              "m_bs_frame_to_sof_frame_map != NULL");
  m_sof_frame_to_bs_frame_map = map_row(*config, NPCF_ARGUMENT_ERAM_SOF_FRAME_TO_BS_FRAME_MAP,
                                        m_rows, "arg_width == m_rows && uint_arg_list.size() == 1",
                                        "m_sof_frame_to_bs_frame_map != NULL");
  return true;
}

DWORD TAVEX_ERAM_FRAME_MGR::default_last() const {
  return tavex_default_last_frame(m_total_frames, m_frame_count_override);
}

bool TAVEX_ERAM_FRAME_MGR::user_size_fits(const TAVEX_DBLOCK* block) const {
  // Sizes are in bits: 4 rows of 160 columns need exactly 640 bits.
  return block->get_user_data_size(TAVEX_BLOCK_DATA_ERAM) == uint64_t{m_cols} * m_rows;
}

std::unique_ptr<TAVEX_FRAME> TAVEX_ERAM_FRAME_MGR::build_frame(const TAVEX_DBLOCK* block,
                                                               DWORD index, DWORD row) const {
  const DWORD width = block->config_width_or_default();
  TAVEX_CHECK(width != 0, "config_data_width != 0");
  const DWORD word_bytes = (width + 7) / 8;
  TAVEX_CHECK(m_core_size % word_bytes == 0, "m_core_size % config_width_bytes == 0");
  const FRAME_INFO* info = block->frame_info();
  TAVEX_CHECK(info != nullptr, "frame_info != NULL");

  // Header: word 1 (the core words) first, then word 0 (the opcode) over it
  // where a narrow word makes them meet.
  const DWORD opcode = index == 0                ? TAVEX_ERAM_FIRST_FRAME_OPCODE
                       : index == default_last() ? TAVEX_ERAM_LAST_FRAME_OPCODE
                                                 : TAVEX_ERAM_DEFAULT_FRAME_OPCODE;
  auto frame = std::make_unique<TAVEX_FRAME>();
  const TAVEX_FRAME_SEGMENT* header =
      add_cram_header(frame.get(), info->header_words, word_bytes, 0);
  // Offset word_bytes puts the core-word count in header word 1; a 20-byte core of 4-byte words
  // gives 5.
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, m_core_size / word_bytes, word_bytes);
  frame->write_segment_u32(TAVEX_SEGMENT_HEADER, opcode, 0);

  // Core: the row's bits, block by block of columns; the rest stays 0.
  auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, m_core_size, true);
  frame->add_segment(core);
  const BYTE* user = block->get_user_data(TAVEX_BLOCK_DATA_ERAM);
  // The image is read at the SOF row, not at the bitstream index: core bit k takes image bit row *
  // m_cols + k, ERAM_BLOCK_WIDTH bits per copy.
  const DWORD first_bit = row * m_cols;  // below rows x columns, which fits 32 bits
  for (DWORD k = 0; k < m_cols; k += ERAM_BLOCK_WIDTH)
    copy_bits(user, first_bit + k, core->data(), k, ERAM_BLOCK_WIDTH, true);

  // Trailer: the CRC-16 over the header, the core and the filler.
  WORD crc = crc16_update(header->data(), 0, header->size() * 8, 0xFFFF);
  crc = crc16_update(core->data(), 0, m_core_size * 8, crc);
  TAVEX_CHECK(word_bytes > 0, "crc_segm_size > 0");
  add_cram_trailer(frame.get(), word_bytes, m_filler, crc);
  return frame;
}

void TAVEX_ERAM_FRAME_MGR::attach_closing_frames(const TAVEX_DBLOCK* block,
                                                 TAVEX_FRAME* frame) const {
  const DWORD word_bytes = (block->config_width_or_default() + 7) / 8;
  // The closing frame: one header word and 20 zero words, no trailer.
  auto lf_instr = std::make_unique<TAVEX_FRAME>();
  // The closing header's one word gets the closing opcode from add_cram_header itself. The data
  // frames instead pass 0 and write their opcode afterwards.
  add_cram_header(lf_instr.get(), 1, word_bytes, TAVEX_ERAM_CLOSING_OPCODE);
  lf_instr->add_segment(new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_PADDING,
                                                TAVEX_ERAM_CLOSING_PAD_WORDS * word_bytes, true));
  frame->add_sub_frame(lf_instr.release(), false);

  // A closing range needs a config-done instruction set on the block.
  const NPCF_INSTRUCTION* done = block->get_instruction(NPCF_INSTRUCTION_CONFIG_DONE);
  TAVEX_CHECK(done != nullptr, "instruction != NULL");
  // A negative pad count reaches the builder as one past 31 bits, which it refuses.
  TAVEX_FRAME* cd_instr = make_instruction_frame(
      done->get_opcode(), word_bytes, done->two_header_words() != 0, done->get_core_words(),
      done->core_fill() != 0, static_cast<DWORD>(done->get_pad_words()), done->pad_fill() != 0,
      m_filler);
  TAVEX_CHECK(cd_instr != nullptr, "cd_instr != NULL");
  // The sub-frames go on in order: the closing frame first, then the config-done frame.
  frame->add_sub_frame(cd_instr, false);
}
