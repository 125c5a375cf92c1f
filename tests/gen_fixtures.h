// Helpers of the generator suites: device-data files written from text into a
// scratch directory, and generators made through the module's own factory.
#pragma once
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "npcf.h"
#include "tavex_base.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_sblock.h"
#include "test_support.h"

namespace gen_fixture {

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::unique_ptr<TAVEX_GEN> new_generator() {
  TAVEX_IGEN* gen = tavex_get_factory()->create_generator();
  auto* typed = dynamic_cast<TAVEX_GEN*>(gen);
  EXPECT_NE(typed, nullptr);
  return std::unique_ptr<TAVEX_GEN>(typed);
}

// The paths of the loads made since the last reset, in order.
inline std::vector<std::string> loaded_paths() {
  std::vector<std::string> paths;
  for (const NPCF_LOAD_RECORD& r : NPCF_DATA_SERVER::get_load_records()) paths.push_back(r.path);
  return paths;
}

inline std::vector<BYTE> block_bytes(TAVEX_IBLOCK* block) {
  std::vector<BYTE> bytes(block->get_block_size());
  block->read_block_data(bytes.data());
  return bytes;
}

// A frame manager that records what it is asked and builds `frames` frames
// of `core_bytes` bytes (byte k of frame i is i * 16 + k).
class RECORDING_MGR : public TAVEX_FRAME_MGR {
 public:
  explicit RECORDING_MGR(std::vector<std::string>* log, std::string name)
      : m_log(log), m_name(std::move(name)) {}
  bool process(TAVEX_DBLOCK* block, TAVEX_BLOCK_CONFIG*) override {
    m_log->push_back(m_name + " process");
    block->clear_frames();
    for (DWORD i = 0; i < frames; ++i) {
      auto* frame = new TAVEX_FRAME();
      auto* core = new TAVEX_FRAME_SEGMENT(TAVEX_SEGMENT_CORE, core_bytes, true);
      for (DWORD k = 0; k < core_bytes; ++k) core->data()[k] = static_cast<BYTE>(i * 16 + k);
      frame->add_segment(core);
      block->add_frame(frame);
    }
    return process_result;
  }
  bool partial_process(TAVEX_DBLOCK*, TAVEX_BLOCK_CONFIG*, DWORD first, DWORD last) override {
    m_log->push_back(m_name + " partial " + std::to_string(first) + ".." + std::to_string(last));
    return true;
  }
  void set_block(TAVEX_DBLOCK* block) override { m_block = block; }
  TAVEX_DBLOCK* get_block() override { return m_block; }
  DWORD get_number_of_potential_frames() override { return frames; }
  bool init() override { return true; }
  void set_random_filler(WORD) override {}
  void overwrite_frame_count(DWORD count) override {
    m_log->push_back(m_name + " count " + std::to_string(count));
  }
  // Writes one bit-text line, as the golden-image writers do.
  void dump_expected_data(const std::string& path) override {
    m_log->push_back(m_name + " golden " + path);
    std::ofstream out(path);
    out << "10\n";
  }

  bool process_result = true;
  DWORD frames = 2;
  DWORD core_bytes = 3;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
  TAVEX_DBLOCK* m_block = nullptr;
};

// Gives the data block `name` of `gen` a recording manager; returns it.
inline RECORDING_MGR* record(TAVEX_GEN* gen, const std::string& name, std::vector<std::string>* log,
                             const std::string& label) {
  auto* block = dynamic_cast<TAVEX_DBLOCK*>(gen->get_block(name, false));
  EXPECT_NE(block, nullptr) << name;
  if (block == nullptr) return nullptr;
  auto* mgr = new RECORDING_MGR(log, label);
  block->test_set_frame_mgr(mgr);
  return mgr;
}

}  // namespace gen_fixture
