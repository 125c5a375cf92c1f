#include "road_older.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host.h"
#include "npcf.h"
#include "road_errors.h"
#include "road_images.h"
#include "road_manifest.h"
#include "road_outputs.h"
#include "road_settings.h"
#include "tavex.h"

namespace {

namespace fs = std::filesystem;

// SOF-to-RBF entries: no frame position, then the two not-converted values.
constexpr DWORD kNoPosition = 0xFFFFFFFDu;
constexpr DWORD kLutramLineBits = 16;
// The address line of a LUTRAM row whose bits flag the row's active data lines.
constexpr DWORD kLutramInfoLine = 50;
// A trace file is a few lines per traced bit; this is far beyond any use.
constexpr uint64_t kMaxTraceBytes = uint64_t{64} << 20;
const char* const kConfigFile = "config.bin";
const char* const kColumnFile = "column_edcrc.txt";

bool get_bit(const BYTE* data, uint64_t n) { return ((data[n / 8] >> (n % 8)) & 1u) != 0; }
void clear_bit(BYTE* data, uint64_t n) { data[n / 8] &= static_cast<BYTE>(~(1u << (n % 8))); }

// The configuration-RAM flows of the older devices, by frame type.
enum class CRAM_FLOW { JX, KQ, LEGACY };

const char* flow_name(CRAM_FLOW flow) {
  switch (flow) {
    case CRAM_FLOW::JX:
      return "JX";
    case CRAM_FLOW::KQ:
      return "KQ";
    default:
      return "legacy";
  }
}

// Phantomless rows of the KQ flow: info bytes, then the row's bit map.
constexpr DWORD kKqRowInfoBytes = 16;
constexpr DWORD kKqPhantomRow = 0x20000000u;

// One CRAM block and what the host needs of its device data: the image's
// shape and what says which user bits may be set or traced (JX: the maps;
// KQ: each row's bit map of data bits; the legacy flow takes any image).
struct CRAM_BLOCK {
  TAVEX_IBLOCK* block = nullptr;
  std::string name;
  CRAM_FLOW flow = CRAM_FLOW::JX;
  DWORD rows = 0, row_bits = 0;
  uint64_t bits = 0;
  DWORD bs_frames = 0, bs_frame_bits = 0;
  std::vector<DWORD> sof_to_rbf, sof_to_edcrc, sof_to_bs, datalines;
  std::vector<DWORD> remap;  // JX: the address line each address line takes its data lines from
  std::vector<const BYTE*> row_maps;  // KQ: borrowed from the loaded device data
  std::vector<bool> phantom;          // KQ: the phantom rows
  IMAGE_BUFFER image;
  std::string source;  // file path, or "synthetic"
  DWORD frames = 0;
  uint64_t frame_bytes = 0;
};

// One user-data slot of a block beside the CRAM blocks: an IOCSR block's CSR
// bits (IOCSR.bin) and, when it has MCU segments, its MCU bits (MCU.bin); an
// ERAM block's image (ERAM.bin, synthetic when the data directory has none).
struct SLOT_IMAGE {
  TAVEX_IBLOCK* block = nullptr;
  std::string name;  // the block's
  TAVEX_BLOCK_DATA_TYPE slot = TAVEX_BLOCK_DATA_CSR;
  const char* data = "";  // what the slot holds, for the manifest
  std::string file;       // under --data
  uint64_t bits = 0;
  bool required = true;  // with --data
  std::string what;      // what the file is to hold, for messages
  IMAGE_BUFFER image;
  std::string source;  // file path, or "synthetic"
};

// Synthetic IO configuration bits are dense, RAM contents dense in half the rows.
SYNTH_PROFILE iocsr_profile() {
  SYNTH_PROFILE p;
  p.used_rows = 1.0;
  p.ones_per_kbit = 128.0;
  return p;
}
SYNTH_PROFILE eram_profile() {
  SYNTH_PROFILE p;
  p.used_rows = 0.5;
  p.ones_per_kbit = 256.0;
  p.repeat_rows = 0.0;
  return p;
}

// The sum of the block's segment sizes of parameter `param` (none: 0).
uint64_t segment_bits(TAVEX_IBLOCK* block, const char* param) {
  uint64_t bits = 0;
  for (DWORD i = 0; i < block->get_param_size(param); ++i) bits += block->get_param_value(param, i);
  return bits;
}

// The one row of a device argument; the module's init has checked its shape.
std::vector<DWORD> arg_row(TAVEX_IBLOCK* block, const char* name) {
  std::vector<DWORD> row(block->get_arg_size(name) > 0 ? block->get_arg_width(name) : 0);
  for (DWORD k = 0; k < row.size(); ++k) row[k] = block->get_arg_value(name, 0, k);
  return row;
}

// Catches what the module prints on standard output while it lives, through
// a pipe that a thread of its own drains, so that the host writes it out as
// it writes every output: staged, checked for its complete size, the first
// error reported. A pipe, unlike a file, knows no size limit of its own.
class STDOUT_CAPTURE {
 public:
  STDOUT_CAPTURE() {
    // What the program printed before is not the module's: it goes out, or
    // is dropped when standard output fails, and its error stays out of the
    // capture's check.
    std::fflush(stdout);
    __fpurge(stdout);
    std::clearerr(stdout);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fail("cannot make a pipe", errno);
    m_read = fds[0];
    m_saved = dup(1);
    const bool sent = m_saved >= 0 && dup2(fds[1], 1) >= 0;
    const int error = errno;
    close(fds[1]);  // fd 1 holds the pipe now, or the pipe is not used
    if (!sent) fail("cannot send standard output to a pipe", error);
    try {
      m_reader = std::thread([this] { drain(); });
    } catch (const std::system_error& e) {
      // No memory for its stack, or no thread left to the process.
      fail("cannot start a thread", e.code().value());
    } catch (...) {
      stop();
      throw;
    }
  }
  ~STDOUT_CAPTURE() { stop(); }
  STDOUT_CAPTURE(const STDOUT_CAPTURE&) = delete;
  STDOUT_CAPTURE& operator=(const STDOUT_CAPTURE&) = delete;

  // Puts standard output back and returns what was printed meanwhile.
  std::string finish() {
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    std::clearerr(stdout);
    stop();
    // The reader's memory ran out (the handler has noted it).
    if (m_lost) throw std::bad_alloc();
    if (!flushed) {
      throw ROAD_INTERNAL_ERROR("the module's standard output could not be caught whole");
    }
    return m_text;
  }

 private:
  // The reader's end sees the end of the text once every writer's end is
  // closed, that is once fd 1 is put back.
  void drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(m_read, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Read on after a failure, so that the module never waits on a full pipe.
      if (m_lost) continue;
      try {
        m_text.append(buffer, static_cast<size_t>(n));
      } catch (const std::bad_alloc&) {
        m_lost = true;
        m_text = std::string();
      }
    }
  }
  void stop() {
    if (m_saved >= 0) {
      std::fflush(stdout);
      dup2(m_saved, 1);
      close(m_saved);
      m_saved = -1;
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_read >= 0) close(m_read);
    m_read = -1;
  }
  // A failure of the machine (no descriptor, no thread left), with its reason.
  [[noreturn]] void fail(const char* what, int error) {
    stop();
    throw ROAD_INPUT_ERROR(std::string("catching the module's standard output: ") + what + ": " +
                           std::strerror(error));
  }

  int m_read = -1;
  int m_saved = -1;
  std::string m_text;  // the reader's until it is joined
  bool m_lost = false;  // the reader's memory ran out; also the reader's until joined
  std::thread m_reader;
};

class OLDER_ROAD {
 public:
  OLDER_ROAD(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings)
      : m_o(options), m_s(settings), m_stage(options.out_dir) {}

  ROAD_REPORT run();

 private:
  void stage(const char* name, bool main_road, const std::function<void(ROAD_STAGE&)>& body) {
    road_run_stage(name, main_road, m_s, m_report, body);
  }
  void load(ROAD_STAGE& st);
  void find_cram_blocks();
  // The IOCSR and ERAM blocks' user-data slots.
  void find_slot_images();
  void add_slot_image(TAVEX_IBLOCK* block, TAVEX_BLOCK_DATA_TYPE slot, const char* data,
                      const char* file, uint64_t bits, bool required, const std::string& what);
  void feed_slot_image(SLOT_IMAGE& i);
  void check_flow_options() const;
  // The first argument of `type` the device data give blocks of `block_type`.
  const NPCF_ARG* device_arg(DWORD block_type, NPCF_ARGUMENT_TYPE type) const;
  bool has_flow(CRAM_FLOW flow) const;
  void read_trace();
  // The LUTRAM as the module sees a JX image; see lutram_known.
  bool lutram_known(const CRAM_BLOCK& b) const;
  DWORD lutram_source(const CRAM_BLOCK& b, DWORD frame, DWORD bit) const;
  bool lutram_active(const CRAM_BLOCK& b, DWORD row, size_t line, DWORD* flag_frame) const;
  // Traced bits on a line the module finds active cannot be flipped.
  void check_traced_lines(CRAM_BLOCK& b, bool synthetic) const;
  void check_traced_reported() const;
  void check_data_dir() const;
  void feed_images(ROAD_STAGE& st);
  void check_image(const CRAM_BLOCK& b) const;
  // Clears the bits of a synthetic image that the device data do not allow.
  void keep_to_device_data(CRAM_BLOCK& b) const;
  void build_frames(ROAD_STAGE& st);
  void write_config(ROAD_STAGE& st);
  void write_dump(ROAD_STAGE& st);
  void write_manifest(ROAD_STAGE& st);

  const ROAD_OPTIONS& m_o;
  const ROAD_SETTINGS& m_s;
  OUTPUT_STAGE m_stage;
  ROAD_REPORT m_report;
  std::string m_family_file, m_device_file, m_device_name;
  std::unique_ptr<NPCF_INFO> m_device_data;  // as the module reads it
  DWORD m_stamp[2] = {0, 0};
  std::vector<std::pair<DWORD, DWORD>> m_trace;  // (SOF frame, SOF bit)
  std::vector<uint64_t> m_trace_lines;           // the trace file's line of each
  uint64_t m_config_bytes = 0;
  // The images outlive the generator that borrows them.
  std::vector<CRAM_BLOCK> m_blocks;
  std::vector<SLOT_IMAGE> m_slot_images;
  ROAD_GEN m_gen;
};

void OLDER_ROAD::load(ROAD_STAGE& st) {
  // Options of the sector road's groups and bitstream have nothing to act on.
  const std::pair<bool, const char*> sector_only[] = {
      {m_o.sha384, "--sha384"},
      {m_o.store_only, "--store-only"},
      {m_o.regscan_counter, "--regscan-counter"},
      {m_o.fw_type != TAVEX_XR_NO_FW, "--fw-type"},
      {m_o.fw_payload_size != 0, "--fw-payload-size"},
      {m_o.two_d_target, "--2d-target"},
      {m_o.two_d, "--2d"},
      {!m_o.pr_file.empty(), "--pr"}};
  for (const auto& [given, option] : sector_only) {
    if (given) {
      throw ROAD_INPUT_ERROR(std::string(option) +
                             " does not apply to a device without sector arrays (it has no "
                             "block groups and no top bitstream)");
    }
  }
  if (!m_o.golden) {
    throw ROAD_INPUT_ERROR(
        "--no-golden does not apply to a device without sector arrays (it writes no golden "
        "images)");
  }
  if (!m_o.settings.empty()) load_road_settings(m_o.settings);
  ROAD_LOADED loaded = road_load_device_data(m_o, false);
  m_family_file = loaded.family_file;
  m_device_file = loaded.device_file;
  m_device_data = std::move(loaded.device);
  const NPCF_DEVICE_INFO* info = m_device_data->get_device_info();
  m_device_name = road_device_name(info->get_device_type());
  m_stamp[0] = info->get_stamp()[0];
  m_stamp[1] = info->get_stamp()[1];
  st.bytes = file_size_of(m_family_file) + file_size_of(m_device_file);
  m_gen = std::move(loaded.gen);
  find_cram_blocks();
  find_slot_images();
  check_flow_options();
  if (!m_o.trace.empty()) read_trace();
  st.detail = "device " + m_device_name + " without sector arrays, " +
              road_count_of(static_cast<uint64_t>(m_gen->max_block_index()), "block") + ", " +
              road_count_of(m_blocks.size(), "CRAM block");
}

void OLDER_ROAD::find_cram_blocks() {
  for (int i = 0; i < m_gen->max_block_index(); ++i) {
    TAVEX_IBLOCK* block = m_gen->get_block_by_index(static_cast<DWORD>(i));
    if (block == nullptr) continue;
    CRAM_BLOCK b;
    switch (block->frame_type()) {
      case NPCF_FRAME_CRAM:
        b.flow = CRAM_FLOW::JX;
        break;
      case NPCF_FRAME_KQ_CRAM:
        b.flow = CRAM_FLOW::KQ;
        break;
      case NPCF_FRAME_LEGACY_CRAM:
        b.flow = CRAM_FLOW::LEGACY;
        break;
      default:
        continue;
    }
    b.block = block;
    b.name = road_block_name(block->block_type());
    // The manager's init has checked these against each other.
    b.rows = block->get_param_value("CRAM_FRAME_COUNT", DWORD{0});
    b.row_bits = block->get_param_value("CRAM_BIT_COUNT", DWORD{0});
    b.bits = uint64_t{b.rows} * b.row_bits;
    // The load check holds the image within 32 bits.
    if (b.bits > 0xFFFFFFFFu) {
      throw ROAD_INTERNAL_ERROR(m_device_file + ": block " + b.name + " of " +
                                std::to_string(b.bits) + " bits is too large");
    }
    b.bs_frames = block->get_arg_width("CRAM_BS_FRAME_TO_SOF_FRAME_MAP");
    b.bs_frame_bits = block->get_arg_width("RBF_TO_SOF_MAP");
    if (b.flow == CRAM_FLOW::JX) {
      b.sof_to_rbf = arg_row(block, "SOF_TO_RBF_MAP");
      b.sof_to_edcrc = arg_row(block, "SOF_TO_EDCRC_MAP");
      b.sof_to_bs = arg_row(block, "CRAM_SOF_FRAME_TO_BS_FRAME_MAP");
      b.datalines = arg_row(block, "LUTRAM_DATALINES");
      b.remap = arg_row(block, "LUTRAM_REMAP_ADDRLINES");
    } else if (b.flow == CRAM_FLOW::KQ) {
      // One row per SOF frame, of the width the manager's init checked.
      const NPCF_ARG* map = device_arg(block->block_type(), NPCF_ARGUMENT_PHANTOMLESS_MAP);
      if (map == nullptr || map->get_row_count() != b.rows ||
          map->get_width() != kKqRowInfoBytes + (uint64_t{b.row_bits} + 7) / 8) {
        throw ROAD_INTERNAL_ERROR("the " + b.name +
                                  " block's PHANTOMLESS_MAP is not the one the module read");
      }
      for (const BYTE* row : map->u8_rows()) {
        b.row_maps.push_back(row + kKqRowInfoBytes);
        const DWORD info = row[0] | row[1] << 8 | row[2] << 16 | static_cast<DWORD>(row[3]) << 24;
        b.phantom.push_back((info & kKqPhantomRow) != 0);
      }
    }
    m_blocks.push_back(std::move(b));
  }
}

void OLDER_ROAD::find_slot_images() {
  for (int i = 0; i < m_gen->max_block_index(); ++i) {
    TAVEX_IBLOCK* block = m_gen->get_block_by_index(static_cast<DWORD>(i));
    if (block == nullptr) continue;
    const std::string name = road_block_name(block->block_type());
    // The module's init has checked the segments and the array.
    if (block->frame_type() == NPCF_FRAME_IOCSR) {
      const uint64_t csr = segment_bits(block, "IOCSR_CFF");
      add_slot_image(block, TAVEX_BLOCK_DATA_CSR, "CSR", "IOCSR.bin", csr, true,
                     "the " + name + " block's CSR bits: " + std::to_string(csr) + " bits");
      if (block->get_param_size("MCU_CFF") > 0) {
        const uint64_t mcu = segment_bits(block, "MCU_CFF");
        add_slot_image(block, TAVEX_BLOCK_DATA_MCU, "MCU", "MCU.bin", mcu, true,
                       "the " + name + " block's MCU bits: " + std::to_string(mcu) + " bits");
      }
    } else if (block->frame_type() == NPCF_FRAME_ERAM) {
      const DWORD rows = block->get_param_value("ERAM_ROW_COUNT", DWORD{0});
      const DWORD cols = block->get_param_value("ERAM_COL_COUNT", DWORD{0});
      add_slot_image(block, TAVEX_BLOCK_DATA_ERAM, "ERAM", "ERAM.bin", uint64_t{rows} * cols, false,
                     "the " + name + " image: " + std::to_string(rows) + " rows of " +
                         std::to_string(cols) + " bits");
    }
  }
}

void OLDER_ROAD::add_slot_image(TAVEX_IBLOCK* block, TAVEX_BLOCK_DATA_TYPE slot, const char* data,
                                const char* file, uint64_t bits, bool required,
                                const std::string& what) {
  SLOT_IMAGE i;
  i.block = block;
  i.name = road_block_name(block->block_type());
  // The load check holds the segments and the image within 32 bits.
  if (bits > 0xFFFFFFFFu) {
    throw ROAD_INTERNAL_ERROR(m_device_file + ": the " + data + " data of block " + i.name + " (" +
                              std::to_string(bits) + " bits) are too large");
  }
  i.slot = slot;
  i.data = data;
  i.file = file;
  i.bits = bits;
  i.required = required;
  i.what = what;
  m_slot_images.push_back(std::move(i));
}

const NPCF_ARG* OLDER_ROAD::device_arg(DWORD block_type, NPCF_ARGUMENT_TYPE type) const {
  const std::vector<NPCF_ARG*>* args = m_device_data->get_device_info()->get_arg_list();
  if (args == nullptr) return nullptr;
  for (const NPCF_ARG* a : *args) {
    if (a != nullptr && a->get_block_type() == block_type && a->get_arg_type() == type) return a;
  }
  return nullptr;
}

bool OLDER_ROAD::has_flow(CRAM_FLOW flow) const {
  for (const CRAM_BLOCK& b : m_blocks)
    if (b.flow == flow) return true;
  return false;
}

// The flow options act on the CRAM blocks of one flow each; without such a
// block they would do nothing, which is the user's mistake to hear about.
void OLDER_ROAD::check_flow_options() const {
  const std::pair<bool, const char*> jx_options[] = {{!m_o.trace.empty(), "--trace"},
                                                     {m_o.column_edcrc, "--column-edcrc"}};
  for (const auto& [given, option] : jx_options) {
    if (given && !has_flow(CRAM_FLOW::JX)) {
      throw ROAD_INPUT_ERROR(std::string(option) + " serves CRAM blocks of the JX flow; device " +
                             m_device_name + " has none");
    }
  }
  if (m_o.skip_eram_frames && !has_flow(CRAM_FLOW::KQ)) {
    throw ROAD_INPUT_ERROR("--skip-eram-frames serves CRAM blocks of the KQ flow; device " +
                           m_device_name + " has none");
  }
}

// The trace file names user bits of every CRAM block of the JX flow.
void OLDER_ROAD::read_trace() {
  std::vector<ROAD_TRACE_BLOCK> jx;
  for (const CRAM_BLOCK& b : m_blocks) {
    if (b.flow != CRAM_FLOW::JX) continue;
    jx.push_back({b.name, b.rows, b.row_bits, b.bs_frames, b.bs_frame_bits, b.sof_to_bs,
                  b.sof_to_rbf, b.sof_to_edcrc});
  }
  m_trace = road_read_trace(m_o.trace, jx, &m_trace_lines);

  // Behind the device's stamp words, in the module's own SOF terms.
  TAVEX_MGR_PARAM* param = m_gen->get_mgr_param();
  param->memory_remap_mode = 2;
  param->memory_remap_user_cram_data = {m_stamp[0], m_stamp[1]};
  for (const auto& [frame, bit] : m_trace) {
    param->memory_remap_user_cram_data.push_back(frame);
    param->memory_remap_user_cram_data.push_back(bit);
  }
}

// The module's view of a JX block's LUTRAM: with the remap on, a data-line
// bit of address line i holds that of address line remap[i] of its row;
// with the information on, data line k of a row is active when the bit
// right after it in the row's address line 50 is set. False when the module
// keeps no information, or when the device data lack the shape it needs
// (its set-up then reports them itself).
bool OLDER_ROAD::lutram_known(const CRAM_BLOCK& b) const {
  if (b.flow != CRAM_FLOW::JX || m_gen->get_mgr_param()->cram_lutram_info == 0) return false;
  const uint64_t e = b.remap.size();
  if (e <= kLutramInfoLine || b.rows % e != 0) return false;
  if (m_gen->get_mgr_param()->cram_lutram_remap != 0) {
    for (DWORD from : b.remap)
      if (from >= e) return false;
  }
  for (DWORD s : b.datalines)
    if (uint64_t{s} + kLutramLineBits >= b.row_bits) return false;
  return true;
}

// The image frame whose `bit` SOF frame `frame` holds after the remap.
DWORD OLDER_ROAD::lutram_source(const CRAM_BLOCK& b, DWORD frame, DWORD bit) const {
  if (m_gen->get_mgr_param()->cram_lutram_remap == 0) return frame;
  for (DWORD s : b.datalines) {
    if (bit >= s && uint64_t{bit} < uint64_t{s} + kLutramLineBits) {
      const DWORD e = static_cast<DWORD>(b.remap.size());
      return frame / e * e + b.remap[frame % e];
    }
  }
  return frame;
}

// Whether data line `line` is active in LUTRAM row `row`; the image frame
// of its flag (bit start + 16) in `flag_frame`. Needs lutram_known(b).
bool OLDER_ROAD::lutram_active(const CRAM_BLOCK& b, DWORD row, size_t line,
                               DWORD* flag_frame) const {
  const DWORD bit = b.datalines[line] + kLutramLineBits;
  *flag_frame = lutram_source(b, row * static_cast<DWORD>(b.remap.size()) + kLutramInfoLine, bit);
  return get_bit(b.image.data(), uint64_t{*flag_frame} * b.row_bits + bit);
}

// The module keeps the bits of a data line its row marks active and leaves
// a traced bit there unflipped and unreported. Such a pair is refused with
// its line of the trace file; a synthetic image instead keeps the line
// inactive. The walk is the module's: each frame's bits in ascending order,
// a cursor over the data lines that only moves forward.
void OLDER_ROAD::check_traced_lines(CRAM_BLOCK& b, bool synthetic) const {
  if (m_trace.empty() || !lutram_known(b)) return;
  std::map<DWORD, std::vector<size_t>> by_frame;
  for (size_t t = 0; t < m_trace.size(); ++t) by_frame[m_trace[t].first].push_back(t);
  const DWORD e = static_cast<DWORD>(b.remap.size());
  for (auto& [frame, pairs] : by_frame) {
    std::sort(pairs.begin(), pairs.end(),
              [&](size_t x, size_t y) { return m_trace[x].second < m_trace[y].second; });
    size_t cursor = 0;
    for (size_t t : pairs) {
      const DWORD bit = m_trace[t].second;
      for (; cursor < b.datalines.size() && bit >= b.datalines[cursor]; ++cursor) {
        const DWORD s = b.datalines[cursor];
        DWORD flag_frame = 0;
        if (uint64_t{bit} >= uint64_t{s} + kLutramLineBits ||
            !lutram_active(b, frame / e, cursor, &flag_frame))
          continue;
        if (synthetic) {
          clear_bit(b.image.data(), uint64_t{flag_frame} * b.row_bits + s + kLutramLineBits);
          continue;
        }
        throw ROAD_INPUT_ERROR(
            m_o.trace + ":" + std::to_string(m_trace_lines[t]) + ": frame " +
            std::to_string(frame) + " bit " + std::to_string(bit) + " lies on LUTRAM data line " +
            std::to_string(cursor) + " (bits " + std::to_string(s) + " to " +
            std::to_string(s + kLutramLineBits - 1) + "), which " + b.source + " marks active in " +
            "LUTRAM row " + std::to_string(frame / e) + " (frame " + std::to_string(flag_frame) +
            " bit " + std::to_string(s + kLutramLineBits) +
            " is set); the bits of an active line go out as they are, so it cannot be flipped");
      }
    }
  }
}

// Every traced pair must come back in the module's report; one that does
// not would be a bit the user believes flipped.
void OLDER_ROAD::check_traced_reported() const {
  std::set<std::pair<DWORD, DWORD>> reported;
  for (const std::vector<DWORD>& entry : m_gen->get_mgr_talkback()->remap_sof_bits)
    for (size_t k = 1; k < entry.size(); ++k) reported.insert({entry[0], entry[k]});
  for (size_t t = 0; t < m_trace.size(); ++t) {
    if (reported.count(m_trace[t]) != 0) continue;
    throw ROAD_INTERNAL_ERROR(m_o.trace + ":" + std::to_string(m_trace_lines[t]) + ": frame " +
                              std::to_string(m_trace[t].first) + " bit " +
                              std::to_string(m_trace[t].second) +
                              " was not flipped, though nothing the host knows keeps it");
  }
}

// A set user bit that the device data do not allow stops the conversion; it
// is the image's fault, so it is the user's to fix. JX: a bit without a
// frame position, or a bit of a data line its LUTRAM row marks active whose
// frame position is one of the not-converted values. KQ: a bit outside its
// row's bit map, in a row that is built (the frames read SOF bit l of frame
// f at image bit f + rows x l).
void OLDER_ROAD::check_image(const CRAM_BLOCK& b) const {
  if (b.flow == CRAM_FLOW::KQ) {
    for (DWORD f = 0; f < b.rows; ++f) {
      if (m_o.skip_eram_frames && b.phantom[f]) continue;
      for (DWORD bit = 0; bit < b.row_bits; ++bit) {
        if (get_bit(b.row_maps[f], bit) || !get_bit(b.image.data(), f + uint64_t{b.rows} * bit))
          continue;
        throw ROAD_INPUT_ERROR(b.source + ": frame " + std::to_string(f) + " bit " +
                               std::to_string(bit) + " (image bit " +
                               std::to_string(f + uint64_t{b.rows} * bit) +
                               ") is set, but the device data's bit map of that row leaves it "
                               "without data");
      }
    }
    return;
  }
  if (b.flow != CRAM_FLOW::JX) return;
  std::vector<DWORD> unplaced;
  for (DWORD bit = 0; bit < b.row_bits && bit < b.sof_to_rbf.size(); ++bit)
    if (b.sof_to_rbf[bit] == kNoPosition) unplaced.push_back(bit);
  for (DWORD f = 0; f < b.rows; ++f) {
    for (DWORD bit : unplaced) {
      if (get_bit(b.image.data(), uint64_t{f} * b.row_bits + bit)) {
        throw ROAD_INPUT_ERROR(b.source + ": frame " + std::to_string(f) + " bit " +
                               std::to_string(bit) +
                               " is set, but the device data give it no frame position");
      }
    }
  }
  if (!lutram_known(b) || m_gen->get_mgr_param()->cram_allow_skip_conv != 0) return;
  const DWORD e = static_cast<DWORD>(b.remap.size());
  for (DWORD row = 0; row < b.rows / e; ++row) {
    for (size_t k = 0; k < b.datalines.size(); ++k) {
      DWORD flag_frame = 0;
      if (!lutram_active(b, row, k, &flag_frame)) continue;
      const DWORD s = b.datalines[k];
      for (DWORD bit = s; bit < s + kLutramLineBits; ++bit) {
        if (bit >= b.sof_to_rbf.size() || b.sof_to_rbf[bit] <= kNoPosition) continue;
        for (DWORD i = 0; i < e; ++i) {
          const DWORD f = lutram_source(b, row * e + i, bit);
          if (!get_bit(b.image.data(), uint64_t{f} * b.row_bits + bit)) continue;
          throw ROAD_INPUT_ERROR(b.source + ": frame " + std::to_string(f) + " bit " +
                                 std::to_string(bit) + " is set, but it lies on LUTRAM data line " +
                                 std::to_string(k) + ", which LUTRAM row " + std::to_string(row) +
                                 " marks active (frame " + std::to_string(flag_frame) + " bit " +
                                 std::to_string(s + kLutramLineBits) +
                                 " is set), and the device data do not convert that bit");
        }
      }
    }
  }
}

void OLDER_ROAD::keep_to_device_data(CRAM_BLOCK& b) const {
  if (b.flow == CRAM_FLOW::KQ) {
    for (DWORD f = 0; f < b.rows; ++f) {
      for (DWORD bit = 0; bit < b.row_bits; ++bit)
        if (!get_bit(b.row_maps[f], bit)) clear_bit(b.image.data(), f + uint64_t{b.rows} * bit);
    }
    return;
  }
  if (b.flow != CRAM_FLOW::JX) return;
  // No bit without a frame position, and no bit of a LUTRAM data line that
  // is not converted (such a bit on an active line stops the conversion).
  for (DWORD bit = 0; bit < b.row_bits && bit < b.sof_to_rbf.size(); ++bit) {
    bool clear = b.sof_to_rbf[bit] == kNoPosition;
    for (DWORD s : b.datalines) {
      clear = clear || (b.sof_to_rbf[bit] > kNoPosition && bit >= s &&
                        uint64_t{bit} < uint64_t{s} + kLutramLineBits);
    }
    if (!clear) continue;
    for (DWORD f = 0; f < b.rows; ++f) clear_bit(b.image.data(), uint64_t{f} * b.row_bits + bit);
  }
}

// Every file under --data must be used by the run: a CRAM block's image
// (DIR/<BLOCK>.bin) or the --trace list. Anything else is a mistake of the
// user's (a sector device's tree, a misspelt name, a wrong extension), not
// something to pass over; so is a directory that holds nothing.
void OLDER_ROAD::check_data_dir() const {
  std::set<std::string> images, blocks;
  std::string taken;
  auto take = [&](const std::string& file) {
    images.insert(file);
    blocks.insert(file.substr(0, file.find('.')));
    taken += (taken.empty() ? "" : ", ") + road_data_path(m_o.data_dir, file);
  };
  for (const CRAM_BLOCK& b : m_blocks) take(b.name + ".bin");
  for (const SLOT_IMAGE& i : m_slot_images) take(i.file);
  if (!m_o.trace.empty()) taken += ", and the --trace list";
  road_walk_data(m_o.data_dir, [&](const ROAD_DATA_ENTRY& e) {
    if (e.directory && images.count(e.rel) != 0) {
      throw ROAD_INPUT_ERROR(e.shown + ": not a regular file");
    }
    if (e.directory && e.depth == 0 && !e.empty) return true;
    if (!e.directory && images.count(e.rel) != 0) return false;
    std::error_code same_ec;
    if (!e.directory && !m_o.trace.empty() &&
        fs::equivalent(e.shown, m_o.trace, same_ec)) {
      return false;
    }
    const std::string block = e.rel.substr(0, e.rel.find('.'));
    const bool extension = !e.directory && blocks.count(block) != 0;
    throw ROAD_INPUT_ERROR(e.shown + ": not used: " + (extension ? "a wrong extension: " : "") +
                           m_device_name + " takes " + (taken.empty() ? "no image" : taken));
  });
}

void OLDER_ROAD::feed_images(ROAD_STAGE& st) {
  if (!m_o.data_dir.empty()) {
    road_check_data_dir(m_o.data_dir);
    check_data_dir();
  }
  uint64_t bytes = 0;
  for (CRAM_BLOCK& b : m_blocks) {
    const uint64_t size = (b.bits + 7) / 8;
    if (m_o.data_dir.empty()) {
      b.image = synth_image(m_o.seed, b.name, b.rows, b.row_bits, m_s.synth);
      b.source = "synthetic";
      keep_to_device_data(b);
      check_traced_lines(b, true);
    } else {
      b.source = road_data_path(m_o.data_dir, b.name + ".bin");
      b.image = read_image(b.source, size,
                           "the " + b.name + " image: " + std::to_string(b.rows) + " frames of " +
                               std::to_string(b.row_bits) + " bits");
      check_image(b);
      check_traced_lines(b, false);
    }
    b.block->set_data(TAVEX_BLOCK_DATA_CRAM, b.image.data(), static_cast<DWORD>(b.bits), nullptr);
    bytes += size;
  }
  for (SLOT_IMAGE& i : m_slot_images) {
    feed_slot_image(i);
    bytes += i.image.size;
  }
  st.bytes = bytes;
  m_report.image_bytes = bytes;
  st.detail = road_count_of(m_blocks.size() + m_slot_images.size(), "image") + ", " +
              std::to_string(bytes) + " bytes" +
              (m_o.data_dir.empty() ? " (synthetic, seed " + std::to_string(m_o.seed) + ")"
                                    : " from " + m_o.data_dir);
}

void OLDER_ROAD::feed_slot_image(SLOT_IMAGE& i) {
  const uint64_t size = (i.bits + 7) / 8;
  const std::string path =
      m_o.data_dir.empty() ? std::string() : road_data_path(m_o.data_dir, i.file);
  std::error_code ec;
  if (!path.empty() && (i.required || fs::exists(fs::symlink_status(path, ec)))) {
    i.source = path;
    i.image = read_image(path, size, i.what);
  } else {
    const bool eram = i.slot == TAVEX_BLOCK_DATA_ERAM;
    const DWORD rows =
        eram ? std::max<DWORD>(1, i.block->get_param_value("ERAM_ROW_COUNT", DWORD{0})) : 1;
    i.image = synth_image(m_o.seed, i.name + "/" + i.data, rows, static_cast<DWORD>(i.bits / rows),
                          eram ? eram_profile() : iocsr_profile());
    i.source = "synthetic";
  }
  i.block->set_data(i.slot, i.image.data(), static_cast<DWORD>(i.bits), nullptr);
}

void OLDER_ROAD::build_frames(ROAD_STAGE& st) {
  bool processed = false;
  if (m_o.column_edcrc) {
    // The module prints its column lines on standard output.
    std::string columns;
    {
      STDOUT_CAPTURE capture;
      processed = m_gen->do_all_blocks();
      columns = capture.finish();
    }
    m_stage.write(kColumnFile, columns);
  } else {
    processed = m_gen->do_all_blocks();
  }
  if (!processed) {
    throw ROAD_INTERNAL_ERROR("processing the blocks failed (do_all_blocks returned false)");
  }
  if (!m_trace.empty()) check_traced_reported();
  road_update_crcs(m_gen.get());
  uint64_t frames = 0, bytes = 0;
  for (CRAM_BLOCK& b : m_blocks) {
    b.frame_bytes = road_frame_bytes(b.block, &b.frames);
    frames += b.frames;
    bytes += b.frame_bytes;
  }
  m_report.frames = frames;
  m_report.frame_bytes = bytes;
  // The other data blocks' frames (IOCSR, ERAM, the pad).
  uint64_t other_frames = 0, other_bytes = 0;
  for (int i = 0; i < m_gen->max_block_index(); ++i) {
    TAVEX_IBLOCK* block = m_gen->get_block_by_index(static_cast<DWORD>(i));
    if (block == nullptr || block->frame_type() == NPCF_FRAME_MAX) continue;
    const bool cram = std::any_of(m_blocks.begin(), m_blocks.end(),
                                  [&](const CRAM_BLOCK& b) { return b.block == block; });
    if (cram) continue;
    DWORD n = 0;
    other_bytes += road_frame_bytes(block, &n);
    other_frames += n;
  }
  st.bytes = bytes + other_bytes;
  st.detail = road_count_of(frames, "CRAM frame") + ", " + std::to_string(bytes) + " bytes";
  if (other_frames > 0) {
    st.detail += "; " + road_count_of(other_frames, "frame") + " of the other blocks, " +
                 std::to_string(other_bytes) + " bytes";
  }
}

// config.bin: every block's image in block order, as the device takes it.
void OLDER_ROAD::write_config(ROAD_STAGE& st) {
  std::vector<DWORD> sizes;
  uint64_t total = 0;
  for (int i = 0; i < m_gen->max_block_index(); ++i) {
    TAVEX_IBLOCK* block = m_gen->get_block_by_index(static_cast<DWORD>(i));
    sizes.push_back(block != nullptr ? block->get_block_size() : 0);
    total += sizes.back();
  }
  if (total != m_gen->bt_size()) {
    throw ROAD_INTERNAL_ERROR("the blocks hold " + std::to_string(total) +
                              " bytes, but bt_size() gives " + std::to_string(m_gen->bt_size()));
  }
  std::vector<BYTE> config(total);
  uint64_t offset = 0;
  for (int i = 0; i < m_gen->max_block_index(); ++i) {
    if (sizes[i] == 0) continue;
    m_gen->get_block_by_index(static_cast<DWORD>(i))->read_block_data(config.data() + offset);
    offset += sizes[i];
  }
  m_stage.write(kConfigFile, config.data(), config.size());
  m_config_bytes = total;
  m_report.bitstream_bytes = total;
  st.bytes = total;
  st.detail = std::string(kConfigFile) + " " + std::to_string(total) + " bytes of " +
              road_count_of(sizes.size(), "block");
}

void OLDER_ROAD::write_dump(ROAD_STAGE& st) {
  st.bytes = road_write_dump(m_stage, "blocks.hex", m_gen.get());
  st.detail = "blocks.hex " + std::to_string(st.bytes) + " bytes of text";
}

void OLDER_ROAD::write_manifest(ROAD_STAGE& st) {
  const TAVEX_MGR_TALKBACK* t = m_gen->get_mgr_talkback();
  JSON_WRITER j;
  j.begin_object();
  manifest_inputs_json(j, road_manifest_inputs(m_o, m_family_file, m_device_file, m_device_name));
  j.field("road", "no sector arrays");
  if (!m_o.trace.empty()) j.field("trace", m_o.trace);
  j.field("column_edcrc", m_o.column_edcrc);
  j.field("skip_eram_frames", m_o.skip_eram_frames);

  uint64_t bytes = 0;
  const std::vector<MANIFEST_FILE> files = road_staged_files(m_stage, &bytes);
  manifest_files_json(j, files);

  j.key("blocks");
  j.begin_array();
  uint64_t offset = 0;
  for (int i = 0; i < m_gen->max_block_index(); ++i) {
    TAVEX_IBLOCK* block = m_gen->get_block_by_index(static_cast<DWORD>(i));
    if (block == nullptr) continue;
    const DWORD size = block->get_block_size();
    j.compact_next();
    j.begin_object();
    j.field("index", i);
    j.field("name", road_block_name(block->block_type()));
    j.field("offset", offset);
    j.field("size", size);
    if (block->frame_type() != NPCF_FRAME_MAX) j.field("frames", block->get_number_of_frames());
    j.end_object();
    offset += size;
  }
  j.end_array();

  j.key("cram_images");
  j.begin_array();
  for (const CRAM_BLOCK& b : m_blocks) {
    j.compact_next();
    j.begin_object();
    j.field("block", b.name);
    j.field("flow", flow_name(b.flow));
    j.field("image", b.source);
    j.field("image_bytes", b.image.size);
    j.field("frames", b.frames);
    j.field("frame_bytes", b.frame_bytes);
    j.end_object();
  }
  j.end_array();

  // The IOCSR and ERAM blocks' data.
  j.key("block_images");
  j.begin_array();
  for (const SLOT_IMAGE& i : m_slot_images) {
    j.compact_next();
    j.begin_object();
    j.field("block", i.name);
    j.field("data", std::string(i.data));
    j.field("image", i.source);
    j.field("bits", i.bits);
    j.field("image_bytes", i.image.size);
    j.end_object();
  }
  j.end_array();

  j.key("config");
  j.compact_next();
  j.begin_object();
  j.field("file", kConfigFile);
  j.field("size", m_config_bytes);
  j.end_object();

  // The results record the frame managers filled.
  j.key("results");
  j.begin_object();
  j.field("cram_timing_a", t->cram_timing_a);
  j.field("cram_timing_b", t->cram_timing_b);
  j.field("cram_timing_flag", static_cast<DWORD>(t->cram_timing_flag));
  j.field("cram_frame_words", t->cram_frame_words);
  // The KQ flow's CRC-32 of the user data (reflected, no final XOR).
  if (has_flow(CRAM_FLOW::KQ)) j.field("user_data_crc", t->user_data_crc);
  j.key("option_overrides");
  j.begin_array();
  for (const TAVEX_OPTION_OVERRIDE& o : t->option_overrides) {
    const char* name = NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_OB_DATA, o.ob_type);
    j.compact_next();
    j.begin_object();
    j.field("type", o.ob_type);
    j.field("name", std::string(name != nullptr ? name : ""));
    j.field("value", o.value);
    j.field("flag", static_cast<DWORD>(o.flag));
    j.end_object();
  }
  j.end_array();
  const std::pair<const char*, const std::vector<std::vector<DWORD>>*> lists[] = {
      {"remap_sof_bits", &t->remap_sof_bits},
      {"remap_rbf_bits", &t->remap_rbf_bits},
      {"remap_edcrc_bits", &t->remap_edcrc_bits}};
  for (const auto& [key, list] : lists) {
    j.key(key);
    j.begin_array();
    for (const std::vector<DWORD>& entry : *list) {
      j.compact_next();
      j.begin_array();
      for (DWORD v : entry) j.value(v);
      j.end_array();
    }
    j.end_array();
  }
  j.end_object();
  j.end_object();
  m_stage.write("manifest.json", j.str() + "\n");
  st.bytes = bytes;
  st.detail = road_count_of(files.size(), "file") + ", " + std::to_string(bytes) + " bytes hashed";
}

ROAD_REPORT OLDER_ROAD::run() {
  stage("load", true, [&](ROAD_STAGE& st) { load(st); });
  stage(m_o.data_dir.empty() ? "synthesize" : "images", !m_o.data_dir.empty(),
        [&](ROAD_STAGE& st) { feed_images(st); });
  stage("frames", true, [&](ROAD_STAGE& st) { build_frames(st); });
  stage("write", false, [&](ROAD_STAGE& st) { write_config(st); });
  if (m_o.dumps) stage("dump", false, [&](ROAD_STAGE& st) { write_dump(st); });
  stage("manifest", false, [&](ROAD_STAGE& st) { write_manifest(st); });
  m_stage.commit();
  m_report.out_dir = m_o.out_dir;
  if (m_s.print) {
    double built = 0;
    for (const ROAD_STAGE& st : m_report.stages) built += st.main_road ? st.seconds : 0;
    std::printf(
        "tavex: done: device %s, %llu CRAM frames (%llu bytes), images %llu bytes in, %s %llu "
        "bytes out; built in %.3f s, writing not counted\ntavex: outputs in %s\n",
        msg_printable(m_device_name).c_str(), static_cast<unsigned long long>(m_report.frames),
        static_cast<unsigned long long>(m_report.frame_bytes),
        static_cast<unsigned long long>(m_report.image_bytes), kConfigFile,
        static_cast<unsigned long long>(m_config_bytes), built,
        msg_printable(m_report.out_dir).c_str());
  }
  return m_report;
}

}  // namespace

ROAD_REPORT run_older_road(const ROAD_OPTIONS& options, const ROAD_SETTINGS& settings) {
  OLDER_ROAD road(options, settings);
  return road.run();
}

std::vector<std::pair<DWORD, DWORD>> road_read_trace(const std::string& path,
                                                     const std::vector<ROAD_TRACE_BLOCK>& blocks,
                                                     std::vector<uint64_t>* lines) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) throw ROAD_INPUT_ERROR(path + ": no such file (the --trace list)");
  if (!fs::is_regular_file(status)) throw ROAD_INPUT_ERROR(path + ": not a regular file");
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxTraceBytes) {
    throw ROAD_INPUT_ERROR(path + ": " +
                           (ec ? "cannot read the size: " + ec.message()
                               : msg_too_large(size, kMaxTraceBytes, "the --trace list")));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ROAD_INPUT_ERROR(path + ": cannot be opened: " + std::strerror(errno));
  std::set<std::pair<DWORD, DWORD>> seen;
  std::vector<std::pair<DWORD, DWORD>> trace;
  std::string line;
  for (uint64_t number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<uint64_t> values;
    size_t at = 0;
    while (true) {
      at = line.find_first_not_of(" \t\r", at);
      if (at == std::string::npos) break;
      const size_t end = line.find_first_of(" \t\r", at);
      const std::string word = line.substr(at, end == std::string::npos ? end : end - at);
      at = end;
      if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 10 ||
          std::stoull(word) > 0xFFFFFFFFu) {
        throw ROAD_INPUT_ERROR(where + "'" + road_shown_text(word, 32) +
                               "' is not a number from 0 to 4294967295");
      }
      values.push_back(std::stoull(word));
      if (end == std::string::npos) break;
    }
    if (values.empty()) continue;
    if (values.size() != 2) {
      throw ROAD_INPUT_ERROR(where + "expected a SOF frame and a bit, found " +
                             road_count_of(values.size(), "number"));
    }
    const DWORD frame = static_cast<DWORD>(values[0]);
    const DWORD bit = static_cast<DWORD>(values[1]);
    const std::string pair = "frame " + std::to_string(frame) + " bit " + std::to_string(bit);
    if (!seen.insert({frame, bit}).second)
      throw ROAD_INPUT_ERROR(where + pair + " is listed twice");
    for (const ROAD_TRACE_BLOCK& b : blocks) {
      if (frame >= b.rows || bit >= b.row_bits) {
        throw ROAD_INPUT_ERROR(where + pair + " lies outside the " + b.name + " image (" +
                               std::to_string(b.rows) + " frames of " + std::to_string(b.row_bits) +
                               " bits)");
      }
      if (frame >= b.sof_to_bs.size() || b.sof_to_bs[frame] >= b.bs_frames) {
        throw ROAD_INPUT_ERROR(where + pair + ": frame " + std::to_string(frame) + " of " + b.name +
                               " is a spare row and reaches no bitstream frame");
      }
      if (bit >= b.sof_to_rbf.size() || b.sof_to_rbf[bit] >= b.bs_frame_bits) {
        throw ROAD_INPUT_ERROR(where + pair + ": bit " + std::to_string(bit) + " of " + b.name +
                               " has no frame position (it is not converted)");
      }
      if (bit >= b.sof_to_edcrc.size() || b.sof_to_edcrc[bit] >= b.bs_frame_bits) {
        throw ROAD_INPUT_ERROR(where + pair + ": bit " + std::to_string(bit) + " of " + b.name +
                               " has no error-detection position");
      }
    }
    trace.emplace_back(frame, bit);
    if (lines != nullptr) lines->push_back(number);
  }
  if (in.bad()) throw ROAD_INPUT_ERROR(path + ": cannot be read: " + std::strerror(errno));
  if (trace.empty()) throw ROAD_INPUT_ERROR(path + ": lists no bit to trace");
  return trace;
}
