// The committed sample device data, its generator and the ddb tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ddbgen.h"
#include "npcf.h"
#include "npcf_ddb.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The files the sample generator writes for its default shape.
std::vector<std::string> sample_files() {
  std::vector<std::string> names;
  for (const DDBGEN_FILE& f : ddbgen_build(DDBGEN_PARAMS())) names.push_back(f.name);
  return names;
}

std::string sample_dir() { return tavex_test::source_path("data/ddb/xr_fake"); }

// Loads a file by its stem, as the generator names device data.
std::unique_ptr<NPCF_INFO> load(const std::string& dir, const std::string& stem) {
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(dir + "/" + stem, false));
  EXPECT_TRUE(info) << NPCF_DATA_SERVER::last_error();
  return info;
}

const NPCF_PARAMETER* find_param(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  for (const NPCF_PARAMETER* p : *d.get_parameter_list()) {
    if (p->get_block_type() == block && p->get_param_type() == type) return p;
  }
  return nullptr;
}

// The data of a parameter in offset order.
std::vector<DWORD> param_values(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  const NPCF_PARAMETER* p = find_param(d, block, type);
  if (p == nullptr || p->get_data_list() == nullptr) return {};
  std::vector<DWORD> values(p->get_size(), 0xDEADBEEF);
  for (const NPCF_CONST_DATA* c : *p->get_data_list()) values.at(c->get_offset()) = c->get_value();
  return values;
}

const NPCF_ARG* find_arg(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  for (const NPCF_ARG* a : *d.get_arg_list()) {
    if (a->get_block_type() == block && a->get_arg_type() == type) return a;
  }
  return nullptr;
}

// A one-row argument's values; fails when the argument has another shape.
std::vector<DWORD> single_row(const NPCF_DEVICE_INFO& d, DWORD block, DWORD type) {
  const NPCF_ARG* a = find_arg(d, block, type);
  EXPECT_NE(a, nullptr) << "argument " << type;
  if (a == nullptr) return {};
  EXPECT_EQ(a->get_row_count(), 1u) << "argument " << type;
  return a->get_values();
}

const NPCF_BLOCK_INFO* find_block(const NPCF_FAMILY_INFO& f, DWORD type) {
  for (const NPCF_BLOCK_INFO* b : *f.get_block_list()) {
    if (b->get_block_type() == type) return b;
  }
  return nullptr;
}

// A header block's layout: length, CRC and every option's four leading words.
std::vector<DWORD> layout(const NPCF_FAMILY_INFO& f, DWORD type) {
  const NPCF_BLOCK_INFO* b = find_block(f, type);
  if (b == nullptr || b->get_dyn_list() == nullptr) return {};
  std::vector<DWORD> words = {b->get_length(), b->has_crc()};
  for (const NPCF_DYN_DATA* d : *b->get_dyn_list()) {
    words.insert(words.end(), {d->get_dyn_data_type(), d->get_base_word(), d->get_bit_count()});
    for (const NPCF_OB_DATA* o : *d->get_ob_list()) {
      words.insert(words.end(),
                   {o->get_ob_type(), o->get_bit_index(), o->get_aux(), o->get_size()});
    }
  }
  return words;
}

bool is_permutation_of_range(std::vector<DWORD> values) {
  std::sort(values.begin(), values.end());
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] != i) return false;
  }
  return true;
}

// Width of option `ob` in the only dynamic value of settings block `type`; 0 when absent.
DWORD option_size(const NPCF_FAMILY_INFO& f, DWORD type, DWORD ob) {
  const NPCF_BLOCK_INFO* b = find_block(f, type);
  if (b == nullptr || b->get_dyn_list() == nullptr || b->get_dyn_list()->empty()) return 0;
  for (const NPCF_OB_DATA* o : *(*b->get_dyn_list())[0]->get_ob_list()) {
    if (o->get_ob_type() == ob) return o->get_size();
  }
  return 0;
}

// The clock-network run of a sector whose chain 0 has s bits, searched the
// way the sector-parameter records search it: rows add up until the sum is
// s (found) or reaches the current variant's size (the next variant starts).
// The rows of the run, or none.
std::vector<DWORD> clock_run(const std::vector<DWORD>& rows, const std::vector<DWORD>& variants,
                             DWORD s) {
  DWORD sum = 0, v = 0, first = 0;
  for (DWORD r = 0; 3 * r < rows.size(); ++r) {
    sum += rows[3 * r];
    if (sum == s) {
      std::vector<DWORD> run;
      for (DWORD k = first; k <= r; ++k) run.push_back(k);
      return run;
    }
    if (sum >= variants.at(v)) {
      if (++v == variants.size()) return {};
      sum = 0;
      first = r + 1;
    }
  }
  return {};
}

// The bus-chain and register-scan device data, as the bus-chain frames and
// the sector-parameter records read them.
void expect_peripheral_invariants(const std::string& dir, DWORD columns, DWORD rows,
                                  DWORD cnoc_x_base) {
  auto sector_family = load(dir, DDBGEN_SECTOR_FAMILY_STEM);
  auto device = load(dir, DDBGEN_DEVICE_STEM);
  ASSERT_TRUE(sector_family && device);
  const NPCF_FAMILY_INFO& sf = *sector_family->get_family_info();
  const NPCF_DEVICE_INFO& d = *device->get_device_info();

  // Blocks: the bus-chain header takes CH and OP 0-3 and SDL the longest chain.
  const NPCF_BLOCK_INFO* bbus = find_block(sf, NPCF_BLOCK_BBUS);
  const NPCF_BLOCK_INFO* regscan = find_block(sf, NPCF_BLOCK_REGSCAN);
  ASSERT_TRUE(bbus != nullptr && bbus->get_frame() != nullptr);
  ASSERT_TRUE(regscan != nullptr && regscan->get_frame() != nullptr);
  EXPECT_EQ(bbus->get_frame()->frame_type, NPCF_FRAME_XR_BBUS);
  EXPECT_EQ(regscan->get_frame()->frame_type, NPCF_FRAME_XR_REGSCAN);
  EXPECT_EQ(regscan->get_frame()->core_words, 4096u);  // bytes, for this block kind
  EXPECT_GE(option_size(sf, NPCF_BLOCK_BBUS_HEADER, NPCF_OB_DATA_BBUS_HDR_CH), 2u);
  EXPECT_GE(option_size(sf, NPCF_BLOCK_BBUS_HEADER, NPCF_OB_DATA_BBUS_HDR_OP), 2u);
  const DWORD sdl = option_size(sf, NPCF_BLOCK_BBUS_HEADER, NPCF_OB_DATA_BBUS_HDR_SDL);
  ASSERT_GT(sdl, 0u);

  // Chain sizes: the bus-chain frames read a sector's row at its CNOC x + y *
  // columns, the sector-parameter records (and hosts) at its grid index k =
  // x + y * columns; both find the same sizes. Overwrite entries name
  // sectors by CNOC position, only below 16 and inside chain 0.
  const NPCF_ARG* chains = find_arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BBUS_CHAIN_SIZES);
  ASSERT_NE(chains, nullptr);
  ASSERT_GE(chains->get_width(), 3u);
  ASSERT_EQ(chains->get_row_count(), cnoc_x_base + columns * rows);
  for (DWORD v : chains->get_values()) EXPECT_LT(uint64_t{v}, uint64_t{1} << sdl);
  const auto chain_rows = chains->u32_rows();
  for (DWORD k = 0; k < columns * rows; ++k) {
    for (DWORD c = 0; c < chains->get_width(); ++c) {
      EXPECT_EQ(chain_rows[k][c], chain_rows[cnoc_x_base + k][c]) << "sector " << k;
    }
  }
  const NPCF_ARG* overwrite =
      find_arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BBUS_BIT_OVERWRITE);
  ASSERT_NE(overwrite, nullptr);
  ASSERT_EQ(overwrite->get_width(), 1u);
  for (DWORD v : overwrite->get_values()) {
    const DWORD x = v >> 28, y = (v >> 24) & 0xF;
    ASSERT_TRUE(x >= cnoc_x_base && x - cnoc_x_base < columns && y < rows) << v;
    EXPECT_LT(v & 0xFFFFF, chain_rows[x + y * columns][0]) << v;
  }

  for (const char* stem : {"xr_sector_cl", "xr_sector_f1"}) {
    SCOPED_TRACE(stem);
    auto sector = load(dir, stem);
    ASSERT_TRUE(sector);
    const NPCF_DEVICE_INFO& s = *sector->get_device_info();
    EXPECT_EQ(param_values(s, NPCF_BLOCK_BBUS, NPCF_PARAMETER_BBUS_BIT_COUNT),
              std::vector<DWORD>{chains->get_width()});
    EXPECT_EQ(param_values(s, NPCF_BLOCK_REGSCAN, NPCF_PARAMETER_CNTR_SEL).size(), 2u);
    EXPECT_EQ(param_values(s, NPCF_BLOCK_REGSCAN, NPCF_PARAMETER_RET_PATH_SEL).size(), 1u);

    // The sector-parameter words: ERAM columns on each data register in
    // whole column blocks, adding up to the ERAM's columns; an IP size for
    // every IP type of the CRAM cells, in one row.
    const std::vector<DWORD> dras_eram = param_values(s, NPCF_BLOCK_ERAM, NPCF_PARAMETER_DRAS_ERAM);
    const std::vector<DWORD> eram_cols =
        param_values(s, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT);
    const std::vector<DWORD> per_block =
        param_values(s, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK);
    ASSERT_EQ(dras_eram.size(), 2u);
    ASSERT_TRUE(eram_cols.size() == 1 && per_block.size() == 1 && per_block[0] > 0);
    EXPECT_EQ(dras_eram[0] % per_block[0], 0u);
    EXPECT_EQ(dras_eram[1] % per_block[0], 0u);
    EXPECT_EQ(dras_eram[0] + dras_eram[1], eram_cols[0]);
    const NPCF_ARG* ip_sizes = find_arg(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_SIZES);
    const NPCF_ARG* ip_info = find_arg(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_INFO);
    ASSERT_TRUE(ip_sizes != nullptr && ip_info != nullptr);
    EXPECT_EQ(ip_sizes->get_row_count(), 1u);
    for (DWORD type : ip_info->get_values()) EXPECT_LT(type, ip_sizes->get_width());

    // Each variant's segments sum to its size, the last ends with the last
    // row, and kind-2 segments are whole triples.
    const std::vector<DWORD> variants =
        param_values(s, NPCF_BLOCK_BBUS, NPCF_PARAMETER_CLK_NTW_VARIANTS);
    const NPCF_ARG* segments = find_arg(s, NPCF_BLOCK_BBUS, NPCF_ARGUMENT_CLK_NTW_SEGMENTS);
    ASSERT_FALSE(variants.empty());
    ASSERT_NE(segments, nullptr);
    ASSERT_EQ(segments->get_width(), 3u);
    const std::vector<DWORD>& seg = segments->get_values();
    size_t r = 0;
    for (DWORD size : variants) {
      DWORD sum = 0;
      while (sum < size && 3 * r < seg.size()) {
        if (seg[3 * r + 1] == 2) {
          EXPECT_EQ(seg[3 * r] % 3, 0u) << "row " << r;
        }
        EXPECT_LE(seg[3 * r + 2], 3u) << "row " << r;  // a class of the mask byte's two bits
        sum += seg[3 * r++];
      }
      EXPECT_EQ(sum, size) << "variant of " << size;
    }
    EXPECT_EQ(3 * r, seg.size());

    // Every sector's chain 0 is a variant, and its clock run is found.
    for (DWORD k = 0; k < columns * rows; ++k) {
      const DWORD chain0 = chains->u32_rows()[k][0];
      EXPECT_NE(std::find(variants.begin(), variants.end(), chain0), variants.end()) << k;
      const std::vector<DWORD> run = clock_run(seg, variants, chain0);
      DWORD sum = 0;
      for (DWORD row : run) sum += seg[3 * row];
      EXPECT_EQ(sum, chain0) << "sector " << k;
    }
  }
}

// A sector's ERAM as the ERAM frames and their 2D engine read it: blocks of
// whole bytes per row, the spare rows a range from row 0 that spans a row
// block, one 2D row per frame of one ERAM cell the size of a frame.
void expect_eram_invariants(const NPCF_DEVICE_INFO& s, const NPCF_FAMILY_INFO& sf) {
  const NPCF_BLOCK_INFO* eram = find_block(sf, NPCF_BLOCK_ERAM);
  ASSERT_TRUE(eram != nullptr && eram->get_frame() != nullptr);
  EXPECT_EQ(eram->get_frame()->frame_type, NPCF_FRAME_XR_ERAM);
  auto one = [&](DWORD type) { return param_values(s, NPCF_BLOCK_ERAM, type).at(0); };
  const DWORD rows = one(NPCF_PARAMETER_ERAM_ROW_COUNT), cols = one(NPCF_PARAMETER_ERAM_COL_COUNT);
  const DWORD rpb = one(NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK);
  const DWORD cpb = one(NPCF_PARAMETER_ERAM_COLS_PER_BLOCK);
  EXPECT_EQ(cpb % 8, 0u);
  EXPECT_EQ(cols % cpb, 0u);
  const std::vector<DWORD> spare = single_row(s, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_ERAM_SPARE_ROWS);
  ASSERT_EQ(spare.size(), 2u);
  EXPECT_EQ(spare[0], 0u);
  const DWORD spare_rows = spare[1] + 1;
  EXPECT_GE(spare_rows, rpb);
  EXPECT_EQ((rows - spare_rows) % rpb, 0u);
  const DWORD groups = (rows - spare_rows) / rpb;
  EXPECT_EQ(single_row(s, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_BROW_SIZE), std::vector<DWORD>{groups});
  EXPECT_EQ(single_row(s, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_BROW_FRAME_SIZE), std::vector<DWORD>{1});
  EXPECT_LE(uint64_t{groups} * (cols / cpb), 0xFFFFu) << "2D rows";
  const NPCF_ARG* lengths = find_arg(s, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_DC_IP_LENGTH);
  const NPCF_ARG* s4_lengths = find_arg(s, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_DC_S4_IP_LENGTH);
  ASSERT_TRUE(lengths != nullptr && s4_lengths != nullptr);
  ASSERT_EQ(lengths->get_row_count(), 17u);
  ASSERT_EQ(s4_lengths->get_row_count(), 17u);
  EXPECT_EQ(single_row(s, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_IP_INFO), std::vector<DWORD>{16});
  EXPECT_EQ(lengths->get_values()[16], rpb * cpb) << "one cell is one frame";
  EXPECT_EQ(s4_lengths->get_values()[16], rpb * cpb);
}

// The HIP register blocks of the "AIB_ARRAY" elements: one element file per
// "ARRAY_TYPE" entry (the AIB type table names type t "t + 1"); every block's
// row 0 counts registers the data can hold, and its windows, read as the
// range frames read them, come in ascending order without overlapping, as
// their clipping expects.
void expect_hip_invariants(const std::string& dir) {
  auto family = load(dir, DDBGEN_AIB_FAMILY_STEM);
  auto device = load(dir, DDBGEN_DEVICE_STEM);
  ASSERT_TRUE(family && device);
  for (DWORD type : {NPCF_BLOCK_HIP_AVMM, NPCF_BLOCK_AVMM2}) {
    const NPCF_BLOCK_INFO* b = find_block(*family->get_family_info(), type);
    ASSERT_TRUE(b != nullptr && b->get_frame() != nullptr) << type;
    EXPECT_EQ(b->get_frame()->frame_type, NPCF_FRAME_XR_HIP_AVMM);
    EXPECT_GT(b->get_frame()->core_words * 4, 32u);  // room for a range piece
  }
  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  const std::vector<DWORD> count = param_values(d, NPCF_BLOCK_AIB_ARRAY, NPCF_PARAMETER_ARRAY_COUNT);
  ASSERT_EQ(count.size(), 2u);
  const std::vector<DWORD> types = param_values(d, NPCF_BLOCK_AIB_ARRAY, NPCF_PARAMETER_ARRAY_TYPE);
  ASSERT_EQ(types.size(), count[0] * count[1]);
  const NPCF_ARG* cnoc = find_arg(d, NPCF_BLOCK_AIB_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES);
  ASSERT_TRUE(cnoc != nullptr && cnoc->get_width() >= 3);
  EXPECT_EQ(cnoc->get_row_count(), types.size());
  for (DWORD t : types) {
    SCOPED_TRACE("aib_" + std::to_string(t + 1));
    auto element = load(dir, "aib_" + std::to_string(t + 1));
    ASSERT_TRUE(element);
    for (DWORD type : {NPCF_BLOCK_HIP_AVMM, NPCF_BLOCK_AVMM2}) {
      const NPCF_ARG* sof = find_arg(*element->get_device_info(), type, NPCF_ARGUMENT_SOF_OFFSETS);
      ASSERT_TRUE(sof != nullptr && sof->get_width() >= 4) << type;
      const auto rows = sof->u32_rows();
      EXPECT_LE(rows[0][0], rows[0][1]);
      uint64_t end = 0;
      for (DWORD r = 0; r < sof->get_row_count(); ++r) {
        ASSERT_LE(rows[r][0], rows[r][1]) << "row " << r;
        const uint64_t start = uint64_t{rows[r][2]} * 4;
        EXPECT_GE(start, end) << "row " << r;
        end = start + (uint64_t{rows[r][1]} - rows[r][0]) * 4;
        EXPECT_LE(end, 0x3100000u) << "row " << r;
      }
    }
  }
}

// The IO and UIB arrays: their element files are named as intake names them
// (family stem, the array's prefix, the element type's name), every element's
// CSR block has chains the managers can send, the header blocks lie in the
// top family (the CSR managers take them from the generator that owns the
// arrays), and the UIB channel maps place every chain once, the last two
// alone enough that data may leave them out.
void expect_element_invariants(const std::string& dir) {
  auto family = load(dir, DDBGEN_FAMILY_STEM);
  auto device = load(dir, DDBGEN_DEVICE_STEM);
  ASSERT_TRUE(family && device);
  const NPCF_FAMILY_INFO& f = *family->get_family_info();
  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  EXPECT_NE(find_block(f, NPCF_BLOCK_CNOC_HEADER), nullptr);
  EXPECT_NE(find_block(f, NPCF_BLOCK_CNT_HEADER), nullptr);
  struct ARRAY {
    DWORD array, block, frame_type;
    const char* prefix;
  };
  const ARRAY arrays[] = {
      {NPCF_BLOCK_IO_ARRAY, NPCF_BLOCK_IO_CSR, NPCF_FRAME_XR_CSR, "io_"},
      {NPCF_BLOCK_UIB_ARRAY, NPCF_BLOCK_UIB_CSR, NPCF_FRAME_XR_UIB_CSR, "uib_"}};
  for (const ARRAY& a : arrays) {
    SCOPED_TRACE(a.prefix);
    const NPCF_BLOCK_INFO* array = find_block(f, a.array);
    ASSERT_NE(array, nullptr);
    EXPECT_FALSE(array->is_static());
    EXPECT_EQ(array->get_frame(), nullptr);
    const std::vector<DWORD> count = param_values(d, a.array, NPCF_PARAMETER_ARRAY_COUNT);
    ASSERT_EQ(count.size(), 2u);
    const DWORD elements = count[0] * count[1];
    const std::vector<DWORD> types = param_values(d, a.array, NPCF_PARAMETER_ARRAY_TYPE);
    ASSERT_EQ(types.size(), elements);
    const NPCF_ARG* cnoc = find_arg(d, a.array, NPCF_ARGUMENT_CNOC_ADDRESSES);
    ASSERT_NE(cnoc, nullptr);
    ASSERT_GE(cnoc->get_width(), 3u);
    ASSERT_EQ(cnoc->get_row_count(), elements);
    for (DWORD k = 0; k < elements; ++k) {
      EXPECT_LT(cnoc->u32_rows()[k][0], 63u);
      EXPECT_LT(cnoc->u32_rows()[k][1], 63u);
    }
    const std::vector<DWORD> aux = param_values(d, a.array, NPCF_PARAMETER_IOSSM_AUX_MASTER);
    EXPECT_TRUE(aux.empty() || aux.size() == elements);

    auto element_family = load(dir, std::string("xerith_") + a.prefix + "family_npcf");
    ASSERT_TRUE(element_family);
    const NPCF_BLOCK_INFO* csr = find_block(*element_family->get_family_info(), a.block);
    ASSERT_TRUE(csr != nullptr && csr->get_frame() != nullptr);
    EXPECT_EQ(csr->get_frame()->frame_type, a.frame_type);
    if (a.frame_type == NPCF_FRAME_XR_CSR) {
      EXPECT_GT(csr->get_frame()->core_words, 0u);
    }
    for (DWORD k = 0; k < elements; ++k) {
      SCOPED_TRACE(k);
      // The type names of the io and uib tables are "1", "2", ... from value 0.
      auto element = load(dir, std::string("xr_") + a.prefix + std::to_string(types[k] + 1));
      ASSERT_TRUE(element);
      const NPCF_DEVICE_INFO& e = *element->get_device_info();
      EXPECT_EQ(e.get_device_type(), d.get_device_type());
      const std::vector<DWORD> chains = param_values(e, a.block, NPCF_PARAMETER_CSR_OFFSETS);
      // A chain is left to send after the auxiliary one is taken off.
      EXPECT_GE(chains.size(), aux.empty() ? 1u : 2u);
      const NPCF_ARG* map = find_arg(e, a.block, NPCF_ARGUMENT_CHANNEL_MAP);
      if (map == nullptr) continue;
      ASSERT_EQ(map->get_width(), 2u);
      ASSERT_EQ(map->get_row_count(), chains.size());
      std::set<std::pair<DWORD, DWORD>> places;
      DWORD frames = 0;
      for (DWORD c = 0; c < chains.size(); ++c) {
        const DWORD* row = map->u32_rows()[c];
        EXPECT_LT(row[0], chains.size());
        EXPECT_LT(row[1], chains.size());
        EXPECT_TRUE(places.insert({row[0], row[1]}).second) << "chain " << c;
        frames = std::max(frames, row[0] + 1);
      }
      for (size_t c = chains.size() - 2; frames > 2 && c < chains.size(); ++c) {
        EXPECT_GE(map->u32_rows()[c][0], frames - 2) << "chain " << c;
      }
    }
  }
}

// The register and payload blocks of the elements: the IO and UIB families
// hold theirs beside the CSR blocks; the HNOC array's elements, on network
// rows 1 and 2, share the one HNOC type, whose "SOF_OFFSETS" rows of each
// selector form one run of ranges that end at or after their start; HNOC
// frames have room for a piece behind their lead and tag (more than 16
// bytes), IO AHB frames are not empty.
void expect_register_invariants(const std::string& dir) {
  auto family = load(dir, DDBGEN_FAMILY_STEM);
  auto device = load(dir, DDBGEN_DEVICE_STEM);
  ASSERT_TRUE(family && device);
  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  struct REGISTERS {
    const char* family;
    std::vector<std::pair<DWORD, DWORD>> blocks;  // block type, frame type
  };
  const REGISTERS families[] = {
      {"xerith_io_family_npcf",
       {{NPCF_BLOCK_IO_VAMM, NPCF_FRAME_XR_IO_VAMM}, {NPCF_BLOCK_IO_AHB, NPCF_FRAME_XR_IO_AHB}}},
      {"xerith_uib_family_npcf", {{NPCF_BLOCK_UIB_MMR, NPCF_FRAME_XR_UIB_MMR}}},
      {"xerith_hnoc_family_npcf",
       {{NPCF_BLOCK_HNOC_AVMM, NPCF_FRAME_XR_HNOC_AVMM},
        {NPCF_BLOCK_HNOC_AXI4LITE, NPCF_FRAME_XR_HNOC_AXI4LITE},
        {NPCF_BLOCK_BRAM, NPCF_FRAME_BRAM_XCVR},
        {NPCF_BLOCK_XCVR, NPCF_FRAME_BRAM_XCVR}}},
  };
  for (const REGISTERS& r : families) {
    SCOPED_TRACE(r.family);
    auto f = load(dir, r.family);
    ASSERT_TRUE(f);
    for (const auto& [block, frame_type] : r.blocks) {
      const NPCF_BLOCK_INFO* b = find_block(*f->get_family_info(), block);
      ASSERT_TRUE(b != nullptr && b->get_frame() != nullptr) << block;
      EXPECT_EQ(b->get_frame()->frame_type, frame_type) << block;
      if (frame_type == NPCF_FRAME_XR_HNOC_AVMM || frame_type == NPCF_FRAME_XR_HNOC_AXI4LITE) {
        EXPECT_GT(4 * b->get_frame()->core_words, 16u) << block;
      } else if (frame_type != NPCF_FRAME_BRAM_XCVR) {
        EXPECT_GT(b->get_frame()->core_words, 0u) << block;
      }
    }
  }
  EXPECT_NE(find_block(*family->get_family_info(), NPCF_BLOCK_HNOC_ARRAY), nullptr);
  EXPECT_EQ(param_values(d, NPCF_BLOCK_HNOC_ARRAY, NPCF_PARAMETER_ARRAY_COUNT),
            (std::vector<DWORD>{2, 1}));
  EXPECT_EQ(param_values(d, NPCF_BLOCK_HNOC_ARRAY, NPCF_PARAMETER_ARRAY_TYPE),
            (std::vector<DWORD>{0, 0}));  // the HNOC type table names only "1"
  const NPCF_ARG* cnoc = find_arg(d, NPCF_BLOCK_HNOC_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES);
  ASSERT_TRUE(cnoc != nullptr && cnoc->get_row_count() == 2);
  EXPECT_EQ(cnoc->u32_rows()[0][1], 1u);
  EXPECT_EQ(cnoc->u32_rows()[1][1], 2u);
  auto hnoc = load(dir, "xr_hnoc_1");
  ASSERT_TRUE(hnoc);
  for (DWORD block : {NPCF_BLOCK_HNOC_AVMM, NPCF_BLOCK_HNOC_AXI4LITE}) {
    SCOPED_TRACE(block);
    const NPCF_ARG* rows = find_arg(*hnoc->get_device_info(), block, NPCF_ARGUMENT_SOF_OFFSETS);
    ASSERT_TRUE(rows != nullptr && rows->get_width() == 6);
    for (DWORD selector : {0u, 1u}) {
      std::vector<DWORD> of_selector;
      for (DWORD r = 0; r < rows->get_row_count(); ++r) {
        const DWORD* row = rows->u32_rows()[r];
        if (row[5] != selector) continue;
        of_selector.push_back(r);
        EXPECT_GE(row[1], row[0]) << "row " << r;
      }
      ASSERT_FALSE(of_selector.empty()) << "selector " << selector;
      EXPECT_EQ(of_selector.back() - of_selector.front() + 1, of_selector.size())
          << "selector " << selector;
    }
  }
}

// What must hold for every generated device, read back through the loader.
void expect_device_invariants(const std::string& dir, DWORD columns, DWORD rows, DWORD frame_bits,
                              DWORD cnoc_x_base = 0, bool fw_params_halves = false) {
  auto family = load(dir, DDBGEN_FAMILY_STEM);
  auto device = load(dir, DDBGEN_DEVICE_STEM);
  auto sector_family = load(dir, DDBGEN_SECTOR_FAMILY_STEM);
  ASSERT_TRUE(family && device && sector_family);
  const NPCF_FAMILY_INFO& f = *family->get_family_info();
  const NPCF_FAMILY_INFO& sf = *sector_family->get_family_info();
  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  EXPECT_EQ(f.get_family_type(), NPCF_FAMILY_XERITH);
  EXPECT_EQ(sf.get_family_type(), NPCF_FAMILY_XERITH_SECTOR);
  EXPECT_EQ(d.get_device_type(), NPCF_DEVICE_XR_FAKE);

  // Header layouts agree across the family files (the module caches each
  // field's width from the first header block it writes); CNOC + CNT make 12
  // bytes.
  for (DWORD header : {NPCF_BLOCK_CNOC_HEADER, NPCF_BLOCK_CNT_HEADER, NPCF_BLOCK_ERAM_HEADER}) {
    EXPECT_FALSE(layout(f, header).empty());
    EXPECT_EQ(layout(f, header), layout(sf, header)) << "header block " << header;
  }
  EXPECT_EQ(layout(f, NPCF_BLOCK_CNOC_HEADER)[0] + layout(f, NPCF_BLOCK_CNT_HEADER)[0], 3u);
  // Options of a settings block lie inside their value and do not overlap;
  // whole-word values fit the block.
  for (const NPCF_BLOCK_INFO* b : *f.get_block_list()) {
    if (!b->is_static() || b->get_dyn_list() == nullptr) continue;
    for (const NPCF_DYN_DATA* d : *b->get_dyn_list()) {
      SCOPED_TRACE(d->get_dyn_data_type());
      if (d->get_word_mask() == 0xFFFFFFFFu) {
        EXPECT_LE(d->get_base_word() * 32 + d->get_bit_count(), b->get_length() * 32);
      }
      std::vector<bool> used(d->get_bit_count(), false);
      if (d->get_ob_list() == nullptr) continue;
      for (const NPCF_OB_DATA* o : *d->get_ob_list()) {
        ASSERT_LE(o->get_bit_index() + o->get_size(), d->get_bit_count()) << o->get_ob_type();
        for (DWORD i = o->get_bit_index(); i < o->get_bit_index() + o->get_size(); ++i) {
          EXPECT_FALSE(used[i]) << "option " << o->get_ob_type() << " bit " << i;
          used[i] = true;
        }
      }
    }
  }

  // The sector-parameter blocks: one for all columns, or a block per half.
  const std::vector<std::pair<DWORD, DWORD>> fw_params =
      fw_params_halves ? std::vector<std::pair<DWORD, DWORD>>{{NPCF_BLOCK_FW_PARAMS_WEST, 1},
                                                              {NPCF_BLOCK_FW_PARAMS_EAST, 2}}
                       : std::vector<std::pair<DWORD, DWORD>>{{NPCF_BLOCK_FW_PARAMS, 0}};
  for (DWORD type : {NPCF_BLOCK_FW_PARAMS, NPCF_BLOCK_FW_PARAMS_WEST, NPCF_BLOCK_FW_PARAMS_EAST}) {
    const NPCF_BLOCK_INFO* b = find_block(f, type);
    const auto wanted = std::find_if(fw_params.begin(), fw_params.end(),
                                     [&](const auto& e) { return e.first == type; });
    ASSERT_EQ(b != nullptr, wanted != fw_params.end()) << type;
    if (b == nullptr) continue;
    ASSERT_NE(b->get_frame(), nullptr);
    EXPECT_EQ(b->get_frame()->frame_type, NPCF_FRAME_XR_FW_PARAMS);
    EXPECT_EQ(b->get_frame()->header_words, wanted->second);
  }

  // Grid: sector k = x + y * columns at CNOC (x + base, y), of type "cl" (1) or "f1" (2).
  EXPECT_EQ(param_values(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_COUNT),
            (std::vector<DWORD>{columns, rows}));
  const std::vector<DWORD> types =
      param_values(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_TYPE);
  ASSERT_EQ(types.size(), columns * rows);
  const NPCF_ARG* cnoc = find_arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES);
  ASSERT_NE(cnoc, nullptr);
  ASSERT_GE(cnoc->get_width(), 4u);
  ASSERT_EQ(cnoc->get_row_count(), columns * rows);
  for (DWORD y = 0; y < rows; ++y) {
    for (DWORD x = 0; x < columns; ++x) {
      const DWORD k = x + y * columns;
      EXPECT_TRUE(types[k] == 1 || types[k] == 2) << "sector " << k;
      EXPECT_EQ(cnoc->u32_rows()[k][0], cnoc_x_base + x) << "sector " << k;
      EXPECT_EQ(cnoc->u32_rows()[k][1], y) << "sector " << k;
    }
  }
  const NPCF_ARG* nop = find_arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_NOP_CNOC_ADDRESSES);
  ASSERT_NE(nop, nullptr);
  EXPECT_GE(nop->get_width(), 2u);
  EXPECT_GE(nop->get_row_count(), 3u);  // rows lane + 1 for both lanes
  EXPECT_TRUE(is_permutation_of_range(
      param_values(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_GZIP_CORVANE_LITERALS_CRAM)));
  EXPECT_EQ(
      param_values(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_GZIP_CORVANE_LITERALS_CRAM).size(),
      256u);
  const DWORD brow_size = single_row(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BROW_SIZE).at(0);
  const DWORD brow_frames =
      single_row(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BROW_FRAME_SIZE).at(0);

  // Every device option replaces exactly one family option of the same shape.
  const NPCF_DYN_DATA* ob_value = (*find_block(f, NPCF_BLOCK_OPTION_BITS)->get_dyn_list())[0];
  ASSERT_FALSE(d.get_ob_list()->empty());
  for (const NPCF_OB_DATA* ob : *d.get_ob_list()) {
    const auto& family_obs = *ob_value->get_ob_list();
    EXPECT_EQ(std::count_if(family_obs.begin(), family_obs.end(),
                            [&](const NPCF_OB_DATA* o) { return o->same_record(*ob); }),
              1)
        << "device option " << ob->get_ob_type();
  }

  std::set<std::vector<DWORD>> stamps = {{d.get_stamp()[0], d.get_stamp()[1]}};
  for (const char* stem : {"xr_sector_cl", "xr_sector_f1"}) {
    SCOPED_TRACE(stem);
    auto sector = load(dir, stem);
    ASSERT_TRUE(sector);
    const NPCF_DEVICE_INFO& s = *sector->get_device_info();
    EXPECT_EQ(s.get_device_type(), d.get_device_type());
    stamps.insert({s.get_stamp()[0], s.get_stamp()[1]});

    // Frames: the bitstream frames fill the 2D grid; the spare row is whole.
    const DWORD frames = param_values(s, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT).at(0);
    const NPCF_ARG* spare = find_arg(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SPARE_ROWS);
    ASSERT_NE(spare, nullptr);
    const DWORD spare_frames = NPCF_MANAGER::get_total_spare_rows(spare);
    EXPECT_EQ(spare_frames % brow_frames, 0u);
    EXPECT_EQ(frames - spare_frames, brow_size * brow_frames);
    EXPECT_EQ(single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_BROW_SIZE),
              std::vector<DWORD>{brow_size});
    EXPECT_EQ(single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_BROW_FRAME_SIZE),
              std::vector<DWORD>{brow_frames});

    // Frame maps: widths equal to the counts; each data frame maps back to itself.
    const std::vector<DWORD> sof_to_bs =
        single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP);
    const std::vector<DWORD> bs_to_sof =
        single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP);
    ASSERT_EQ(sof_to_bs.size(), frames);
    ASSERT_EQ(bs_to_sof.size(), frames - spare_frames);
    for (DWORD a = 0; a < bs_to_sof.size(); ++a) {
      ASSERT_LT(bs_to_sof[a], frames);
      EXPECT_EQ(sof_to_bs[bs_to_sof[a]], a);
    }

    // Bits: DR0 + DR1 = the row; the bit maps are inverse permutations.
    EXPECT_EQ(param_values(s, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_BIT_COUNT),
              std::vector<DWORD>{frame_bits});
    const std::vector<DWORD> dras = param_values(s, NPCF_BLOCK_CRAM, NPCF_PARAMETER_DRAS);
    ASSERT_EQ(dras.size(), 2u);
    EXPECT_EQ(dras[0] + dras[1], frame_bits);
    EXPECT_EQ(dras[0] % 32, 0u);
    EXPECT_EQ(dras[0] & 32, 0u);  // no DR1 gap: the cells cover the frame exactly
    EXPECT_EQ(dras[1] % 32, 0u);
    const std::vector<DWORD> rbf_to_sof =
        single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP);
    const std::vector<DWORD> sof_to_rbf =
        single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_SOF_TO_RBF_MAP);
    ASSERT_EQ(rbf_to_sof.size(), frame_bits);
    ASSERT_EQ(sof_to_rbf.size(), frame_bits);
    ASSERT_TRUE(is_permutation_of_range(rbf_to_sof));
    for (DWORD i = 0; i < frame_bits; ++i) ASSERT_EQ(sof_to_rbf[rbf_to_sof[i]], i);
    // The advanced-S4 maps take each 32-bit word of the frame reversed.
    const std::vector<DWORD> rbf_to_sof_rev32 =
        single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32);
    const std::vector<DWORD> sof_to_rbf_rev32 =
        single_row(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32);
    ASSERT_EQ(rbf_to_sof_rev32.size(), frame_bits);
    ASSERT_EQ(sof_to_rbf_rev32.size(), frame_bits);
    for (DWORD i = 0; i < frame_bits; ++i) {
      ASSERT_EQ(rbf_to_sof_rev32[i], rbf_to_sof[(i & ~31u) + 31 - i % 32]);
      ASSERT_EQ(sof_to_rbf_rev32[rbf_to_sof_rev32[i]], i);
    }

    // 2D cells: 17 widths per IP type; the cells of a row cover the frame.
    const NPCF_ARG* lengths = find_arg(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_DC_IP_LENGTH);
    ASSERT_NE(lengths, nullptr);
    ASSERT_EQ(lengths->get_width(), 1u);
    ASSERT_EQ(lengths->get_row_count(), 17u);
    const NPCF_ARG* s4_lengths = find_arg(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_DC_S4_IP_LENGTH);
    ASSERT_NE(s4_lengths, nullptr);
    EXPECT_EQ(s4_lengths->get_row_count(), 17u);
    const NPCF_ARG* cells = find_arg(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_INFO);
    ASSERT_NE(cells, nullptr);
    uint64_t cell_bits = 0;
    for (DWORD type : cells->get_values()) {
      ASSERT_LT(type, 15u);
      cell_bits += lengths->get_values()[type];
    }
    EXPECT_EQ(cell_bits, frame_bits);

    expect_eram_invariants(s, sf);

    // The six delays of the "_xr" suffix.
    const NPCF_PARAMETER* delays = find_param(s, NPCF_BLOCK_CRAM, NPCF_PARAMETER_LSM_DELAY_WRITE);
    ASSERT_NE(delays, nullptr);
    std::set<std::string> names;
    for (const NPCF_CONST_DATA* c : *delays->get_data_list()) names.insert(c->get_name());
    EXPECT_EQ(names, (std::set<std::string>{
                         "CRAM_INTER_FRAME_DELAY_CONFIG_xr", "CRAM_INTER_ROW_DELAY_CONFIG_xr",
                         "CRAM_INTER_FRAME_DELAY_PR_xr", "CRAM_INTER_FRAME_DELAY_PR_SINGLE_xr",
                         "CRAM_INTER_FRAME_DELAY_SINGLE_xr", "CRAM_INTER_ROW_DELAY_SINGLE_xr"}));

    // Bit swaps ("cl" only) touch at most 63 bits past their start.
    const NPCF_ARG* swaps = find_arg(s, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BIT_SWAP_IDX);
    EXPECT_EQ(swaps != nullptr, std::string(stem) == "xr_sector_cl");
    for (DWORD r = 0; swaps != nullptr && r < swaps->get_row_count(); ++r) {
      EXPECT_LT(swaps->u32_rows()[r][0] + 63, frame_bits);
      EXPECT_LE(swaps->u32_rows()[r][1], 5u);
    }
  }
  EXPECT_EQ(stamps.size(), 3u);  // each device file has its own stamp pair
  expect_peripheral_invariants(dir, columns, rows, cnoc_x_base);
  expect_element_invariants(dir);
  expect_register_invariants(dir);
  expect_hip_invariants(dir);
}

std::string run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

std::string ddb(const std::string& args, int* status) {
  return run(std::string("'") + TAVEX_DDB_TOOL + "' " + args, status);
}

// A file's records in a comparable form.
std::string exported(const NPCF_INFO& info) {
  npcf_ddb::DdbFile file;
  npcf_ddb_export(info, &file);
  return file.SerializeAsString();
}

TEST(SampleDdb, RegeneratingGivesTheCommittedFiles) {
  const std::string dir = tavex_test::scratch_dir();
  std::string error;
  ASSERT_TRUE(ddbgen_write(DDBGEN_PARAMS(), dir, false, &error)) << error;
  std::set<std::string> committed;
  for (const auto& entry : fs::directory_iterator(sample_dir())) {
    committed.insert(entry.path().filename().string());
  }
  const std::vector<std::string> names = sample_files();
  EXPECT_EQ(committed, std::set<std::string>(names.begin(), names.end()));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string fresh = tavex_test::read_text(dir + "/" + name);
    EXPECT_FALSE(fresh.empty());
    EXPECT_NE(fresh.find("; regenerated by: ddbgen --out data/ddb/xr_fake\n"), std::string::npos);
    EXPECT_TRUE(fresh == tavex_test::read_text(sample_dir() + "/" + name))
        << "regenerate the sample with: ddbgen --out data/ddb/xr_fake";
  }
}

TEST(SampleDdb, CommittedSampleLoadsAndKeepsItsInvariants) {
  expect_device_invariants(sample_dir(), 2, 2, 384);
}

// Values worked out by hand from the sample's description.
TEST(SampleDdb, CommittedSampleHoldsTheWorkedValues) {
  auto family = load(sample_dir(), DDBGEN_FAMILY_STEM);
  auto device = load(sample_dir(), DDBGEN_DEVICE_STEM);
  auto cl = load(sample_dir(), "xr_sector_cl");
  auto f1 = load(sample_dir(), "xr_sector_f1");
  ASSERT_TRUE(family && device && cl && f1);

  std::vector<std::string> blocks;
  for (const NPCF_BLOCK_INFO* b : *family->get_family_info()->get_block_list()) {
    blocks.push_back(NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_BLOCK, b->get_block_type()));
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{
                        "CB_HEADER1", "OPTION_BITS", "SYNC1", "ACTION_HDR", "CNOC_HEADER",
                        "CNT_HEADER", "ERAM_HEADER", "COMP_FRAME_HDR", "SECTOR_GROUP_ACTION",
                        "SECTOR_GROUP_HALF", "DC_THREAD_PARAMS", "SECTOR_ARRAY", "IO_ARRAY",
                        "UIB_ARRAY", "HNOC_ARRAY", "CNT_FW", "FW_PARAMS", "AIB_ARRAY",
                        "POSTAMBLE"}));
  const NPCF_BLOCK_INFO* array = find_block(*family->get_family_info(), NPCF_BLOCK_SECTOR_ARRAY);
  EXPECT_FALSE(array->is_static());
  EXPECT_EQ(array->get_frame(), nullptr);
  // The firmware block: frames with headers unless the firmware type replaces the mode.
  const NPCF_BLOCK_INFO* fw = find_block(*family->get_family_info(), NPCF_BLOCK_CNT_FW);
  ASSERT_NE(fw->get_frame(), nullptr);
  EXPECT_EQ(fw->get_frame()->frame_type, NPCF_FRAME_XR_FW_FILE);
  EXPECT_EQ(fw->get_frame()->mode, 1u);

  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  EXPECT_EQ(param_values(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_PARAMETER_ARRAY_TYPE),
            (std::vector<DWORD>{1, 2, 1, 2}));
  EXPECT_EQ(find_arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES)->get_values(),
            (std::vector<DWORD>{0, 0, 0, 1000, 1, 0, 0, 2000, 0, 1, 0, 1500, 1, 1, 1, 2500}));

  const NPCF_DEVICE_INFO& c = *cl->get_device_info();
  EXPECT_EQ(param_values(c, NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT),
            std::vector<DWORD>{20});
  const NPCF_ARG* spare = find_arg(c, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SPARE_ROWS);
  EXPECT_EQ(spare->get_values(), (std::vector<DWORD>{16, 19}));
  EXPECT_EQ(NPCF_MANAGER::get_spare_row_location(spare, 0), 4u);
  // "cl": frame bit i takes SOF bit (5i + 3) mod 384; 5 * 77 = 385, so SOF
  // bit 0 sits at RBF bit 381 * 77 mod 384 = 153.
  const std::vector<DWORD> cl_rbf = single_row(c, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP);
  EXPECT_EQ(cl_rbf[0], 3u);
  EXPECT_EQ(cl_rbf[383], 382u);
  EXPECT_EQ(single_row(c, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_SOF_TO_RBF_MAP)[0], 153u);
  // Reversed by words: frame bit 0 takes what frame bit 31 takes plainly,
  // 5 * 31 + 3 = 158; frame bit 32 that of bit 63, 318.
  const std::vector<DWORD> cl_rev =
      single_row(c, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32);
  EXPECT_EQ(cl_rev[0], 158u);
  EXPECT_EQ(cl_rev[32], 318u);
  // "f1": (7i + 1) mod 384.
  const NPCF_DEVICE_INFO& f = *f1->get_device_info();
  const std::vector<DWORD> f1_rbf = single_row(f, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_RBF_TO_SOF_MAP);
  EXPECT_EQ(f1_rbf[1], 8u);
  EXPECT_EQ(f1_rbf[55], 2u);  // 386 mod 384
  EXPECT_EQ(find_arg(c, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_BIT_SWAP_IDX)->get_values(),
            (std::vector<DWORD>{0, 0, 64, 1, 128, 2, 192, 4, 256, 5}));

  // Bus chains: 45 or 60 bits (by row), then 21 + 2x + y and 70 + 5(x + y);
  // overwrite bit 3 + x + y of each sector.
  EXPECT_EQ(find_arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BBUS_CHAIN_SIZES)->get_values(),
            (std::vector<DWORD>{45, 21, 70, 45, 23, 75, 60, 22, 75, 60, 24, 80}));
  EXPECT_EQ(find_arg(d, NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BBUS_BIT_OVERWRITE)->get_values(),
            (std::vector<DWORD>{3, 1u << 28 | 4, 1u << 24 | 4, 1u << 28 | 1u << 24 | 5}));
  EXPECT_EQ(param_values(c, NPCF_BLOCK_REGSCAN, NPCF_PARAMETER_CNTR_SEL),
            (std::vector<DWORD>{0x3, 0x300}));
  EXPECT_EQ(param_values(f, NPCF_BLOCK_REGSCAN, NPCF_PARAMETER_RET_PATH_SEL),
            std::vector<DWORD>{2});
  // ERAM columns per data register: "cl" half and half, "f1" three column
  // blocks of 40 and one; IP sizes in bytes of the 2D cell widths.
  EXPECT_EQ(param_values(c, NPCF_BLOCK_ERAM, NPCF_PARAMETER_DRAS_ERAM),
            (std::vector<DWORD>{80, 80}));
  EXPECT_EQ(param_values(f, NPCF_BLOCK_ERAM, NPCF_PARAMETER_DRAS_ERAM),
            (std::vector<DWORD>{120, 40}));
  EXPECT_EQ(find_arg(f, NPCF_BLOCK_CRAM, NPCF_ARGUMENT_IP_SIZES)->get_values(),
            (std::vector<DWORD>{6, 6, 12, 12, 12, 12, 12, 2, 12, 5, 1, 2, 2, 3, 4, 0, 2560}));
  auto sector_family = load(sample_dir(), DDBGEN_SECTOR_FAMILY_STEM);
  ASSERT_TRUE(sector_family);
  // Each block with the frame type that picks its manager ("" for settings blocks).
  std::vector<std::string> sector_blocks;
  for (const NPCF_BLOCK_INFO* b : *sector_family->get_family_info()->get_block_list()) {
    const NPCF_FRAME_DATA* frame = b->get_frame();
    sector_blocks.push_back(
        std::string(NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_BLOCK, b->get_block_type())) + ":" +
        (frame == nullptr ? ""
                          : NPCF_MANAGER::get_type_name(NPCF_ENUM_TYPE_FRAME, frame->frame_type)));
  }
  EXPECT_EQ(sector_blocks, (std::vector<std::string>{
                               "CNOC_HEADER:", "CNT_HEADER:", "BBUS_HEADER:", "ERAM_HEADER:",
                               "CRAM:XR_CRAM", "ERAM:XR_ERAM", "BBUS:XR_BBUS", "REGSCAN:XR_REGSCAN",
                               "BITASM_GENERAL_DATA:XR_EXT_FILE", "ESRAM_BBUS:YV_ESRAM_BBUS"}));
  // ERAM: 2 groups of 512 rows above the 512 spare rows, 4 blocks of 40
  // columns: 8 frames of 2560 bytes.
  for (const NPCF_DEVICE_INFO* sector : {&c, &f}) {
    EXPECT_EQ(param_values(*sector, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_ROW_COUNT),
              std::vector<DWORD>{1536});
    EXPECT_EQ(param_values(*sector, NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT),
              std::vector<DWORD>{160});
    EXPECT_EQ(find_arg(*sector, NPCF_BLOCK_ERAM, NPCF_ARGUMENT_ERAM_SPARE_ROWS)->get_values(),
              (std::vector<DWORD>{0, 511}));
  }

  // IO elements at CNOC (0, 62) and (1, 62): the first sends its auxiliary
  // chain, the second drops it. UIB elements at (0, 61) and (1, 61): the
  // first maps its five chains to four frames, the second has a frame per chain.
  EXPECT_EQ(param_values(d, NPCF_BLOCK_IO_ARRAY, NPCF_PARAMETER_ARRAY_COUNT),
            (std::vector<DWORD>{2, 1}));
  EXPECT_EQ(param_values(d, NPCF_BLOCK_IO_ARRAY, NPCF_PARAMETER_ARRAY_TYPE),
            (std::vector<DWORD>{0, 1}));
  EXPECT_EQ(param_values(d, NPCF_BLOCK_IO_ARRAY, NPCF_PARAMETER_IOSSM_AUX_MASTER),
            (std::vector<DWORD>{1, 0}));
  EXPECT_EQ(find_arg(d, NPCF_BLOCK_IO_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES)->get_values(),
            (std::vector<DWORD>{0, 62, 0, 1, 62, 0}));
  EXPECT_EQ(find_arg(d, NPCF_BLOCK_UIB_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES)->get_values(),
            (std::vector<DWORD>{0, 61, 0, 1, 61, 0}));
  EXPECT_TRUE(param_values(d, NPCF_BLOCK_UIB_ARRAY, NPCF_PARAMETER_IOSSM_AUX_MASTER).empty());
  auto io_family = load(sample_dir(), "xerith_io_family_npcf");
  ASSERT_TRUE(io_family);
  const NPCF_BLOCK_INFO* io_csr = find_block(*io_family->get_family_info(), NPCF_BLOCK_IO_CSR);
  ASSERT_TRUE(io_csr != nullptr && io_csr->get_frame() != nullptr);
  EXPECT_EQ(io_csr->get_frame()->core_words, 16u);
  EXPECT_EQ(io_csr->get_frame()->mode, 1u);
  const std::map<std::string, std::vector<DWORD>> chains = {{"xr_io_1", {40, 70, 100, 45}},
                                                            {"xr_io_2", {33, 64, 24}},
                                                            {"xr_uib_1", {40, 8, 70, 16, 24}},
                                                            {"xr_uib_2", {40, 8, 70}}};
  for (const auto& [stem, sizes] : chains) {
    auto element = load(sample_dir(), stem);
    ASSERT_TRUE(element) << stem;
    const DWORD block =
        stem.find("uib") != std::string::npos ? NPCF_BLOCK_UIB_CSR : NPCF_BLOCK_IO_CSR;
    EXPECT_EQ(param_values(*element->get_device_info(), block, NPCF_PARAMETER_CSR_OFFSETS), sizes)
        << stem;
    const NPCF_ARG* map = find_arg(*element->get_device_info(), block, NPCF_ARGUMENT_CHANNEL_MAP);
    if (stem == "xr_uib_1") {
      ASSERT_NE(map, nullptr);
      EXPECT_EQ(map->get_values(), (std::vector<DWORD>{0, 1, 0, 0, 1, 0, 2, 0, 3, 0}));
    } else {
      EXPECT_EQ(map, nullptr) << stem;
    }
  }

  // HNOC elements at CNOC (60, 1) and (61, 2): row 0 of the AVMM block sends
  // bytes 4 (0 + 0) to 4 (0 + 40) to 0x10000, for the first element.
  EXPECT_EQ(find_arg(d, NPCF_BLOCK_HNOC_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES)->get_values(),
            (std::vector<DWORD>{60, 1, 0, 61, 2, 0}));
  auto hnoc = load(sample_dir(), "xr_hnoc_1");
  ASSERT_TRUE(hnoc);
  const std::vector<DWORD> rows =
      find_arg(*hnoc->get_device_info(), NPCF_BLOCK_HNOC_AVMM, NPCF_ARGUMENT_SOF_OFFSETS)
          ->get_values();
  EXPECT_EQ(std::vector<DWORD>(rows.begin(), rows.begin() + 6),
            (std::vector<DWORD>{0, 40, 0, 0, 0x10000, 0}));
  const NPCF_BLOCK_INFO* io_avmm = find_block(*io_family->get_family_info(), NPCF_BLOCK_IO_VAMM);
  ASSERT_TRUE(io_avmm != nullptr && io_avmm->get_frame() != nullptr);
  EXPECT_EQ(io_avmm->get_frame()->core_words, 16u);
}

// The three HIP elements: a channel kind in each, and the window, message
// and fixed-map kinds of the range frames.
TEST(SampleDdb, CommittedSampleHoldsTheHipElements) {
  auto device = load(sample_dir(), DDBGEN_DEVICE_STEM);
  ASSERT_TRUE(device);
  const NPCF_DEVICE_INFO& d = *device->get_device_info();
  EXPECT_EQ(param_values(d, NPCF_BLOCK_AIB_ARRAY, NPCF_PARAMETER_ARRAY_COUNT),
            (std::vector<DWORD>{3, 1}));
  EXPECT_EQ(param_values(d, NPCF_BLOCK_AIB_ARRAY, NPCF_PARAMETER_ARRAY_TYPE),
            (std::vector<DWORD>{0, 1, 2}));
  EXPECT_EQ(find_arg(d, NPCF_BLOCK_AIB_ARRAY, NPCF_ARGUMENT_CNOC_ADDRESSES)->get_values(),
            (std::vector<DWORD>{0, 60, 0, 1, 60, 0, 2, 60, 0}));
  const std::vector<std::vector<DWORD>> hip = {{0, 63, 0x100, 4}, {0, 31, 0x40, 4}, {0, 15, 0, 4}};
  const std::vector<DWORD> kinds = {7, 5, 9};
  for (DWORD e = 0; e < 3; ++e) {
    auto element = load(sample_dir(), "aib_" + std::to_string(e + 1));
    ASSERT_TRUE(element);
    const NPCF_DEVICE_INFO& a = *element->get_device_info();
    EXPECT_EQ(find_arg(a, NPCF_BLOCK_HIP_AVMM, NPCF_ARGUMENT_SOF_OFFSETS)->get_values(), hip[e]);
    EXPECT_EQ(find_arg(a, NPCF_BLOCK_AVMM2, NPCF_ARGUMENT_SOF_OFFSETS)->u32_rows()[0][3], kinds[e]);
  }
  // The window kind's windows: [0, 0x100), [0x140, 0x1C0), [0x400, 0x800).
  auto windows = load(sample_dir(), "aib_1");
  EXPECT_EQ(find_arg(*windows->get_device_info(), NPCF_BLOCK_AVMM2, NPCF_ARGUMENT_SOF_OFFSETS)
                ->get_values(),
            (std::vector<DWORD>{0, 0x40, 0, 7, 0x10, 0x30, 0x50, 7, 0, 0x100, 0x100, 7}));
}

TEST(SampleDdb, LargeDeviceHasTheRequestedSizeInBothForms) {
  DDBGEN_PARAMS params;
  params.frame_bits = 32768;  // 4 KB frames
  params.brow_size = 2;
  params.brow_frame_size = 3;
  params.eram_col_blocks = 3;
  params.eram_row_blocks = 5;
  const std::string text_dir = tavex_test::scratch_dir() + "/text";
  const std::string binary_dir = text_dir + "/../binary";
  std::string error;
  ASSERT_TRUE(ddbgen_write(params, text_dir, false, &error)) << error;
  ASSERT_TRUE(ddbgen_write(params, binary_dir, true, &error)) << error;
  expect_device_invariants(text_dir, 2, 2, 32768);
  EXPECT_NE(tavex_test::read_text(text_dir + "/xr_fake.ddb")
                .find("; regenerated by: ddbgen --out DIR "
                      "--brow-size 2 --brow-frame-size 3 "
                      "--frame-bits 32768 --eram-col-blocks 3 --eram-row-blocks 5\n"),
            std::string::npos);

  for (const std::string& name : sample_files()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tavex_test::read_text(binary_dir + "/" + name)
                  .compare(0, 8, NPCF_DATA_SERVER::binary_magic()),
              0);
    const std::string stem = name.substr(0, name.size() - 4);
    auto text = load(text_dir, stem);
    auto binary = load(binary_dir, stem);
    ASSERT_TRUE(text && binary);
    EXPECT_TRUE(exported(*text) == exported(*binary));
  }
  auto sector = load(text_dir, "xr_sector_f1");
  ASSERT_TRUE(sector);
  EXPECT_EQ(
      param_values(*sector->get_device_info(), NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_FRAME_COUNT),
      std::vector<DWORD>{9});
  EXPECT_EQ(
      param_values(*sector->get_device_info(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_ROW_COUNT),
      std::vector<DWORD>{6 * 512});
  EXPECT_EQ(
      param_values(*sector->get_device_info(), NPCF_BLOCK_ERAM, NPCF_PARAMETER_ERAM_COL_COUNT),
      std::vector<DWORD>{3 * 40});
}

// Four columns at CNOC x 30..33 with a sector-parameter block per half: the
// bus-chain rows by grid index and by CNOC position agree, and the command
// names both options.
TEST(SampleDdb, CnocXBaseShapeKeepsEveryReader) {
  DDBGEN_PARAMS params;
  params.columns = 4;
  params.rows = 2;
  params.cnoc_x_base = 30;
  params.fw_params_halves = true;
  const std::string dir = tavex_test::scratch_dir();
  std::string error;
  ASSERT_TRUE(ddbgen_write(params, dir, false, &error)) << error;
  expect_device_invariants(dir, 4, 2, 384, 30, true);
  EXPECT_EQ(ddbgen_command(params), "ddbgen --columns 4 --cnoc-x-base 30 --fw-params-halves");
  auto device = load(dir, DDBGEN_DEVICE_STEM);
  ASSERT_TRUE(device);
  // Rows 8..29 serve no sector.
  const NPCF_ARG* chains =
      find_arg(*device->get_device_info(), NPCF_BLOCK_SECTOR_ARRAY, NPCF_ARGUMENT_BBUS_CHAIN_SIZES);
  ASSERT_NE(chains, nullptr);
  EXPECT_EQ(chains->u32_rows()[29][0], 0u);
  EXPECT_EQ(chains->u32_rows()[37][1], 21u + 2 * 3 + 1);
}

TEST(SampleDdb, GeneratorRefusesShapesItCannotMake) {
  struct CASE {
    const char* what;
    DDBGEN_PARAMS params;
  };
  auto with = [](auto change) {
    DDBGEN_PARAMS p;
    change(p);
    return p;
  };
  const CASE cases[] = {
      {"no columns", with([](DDBGEN_PARAMS& p) { p.columns = 0; })},
      {"64 columns reach CNOC x 63", with([](DDBGEN_PARAMS& p) { p.columns = 64; })},
      {"frames per row past a byte", with([](DDBGEN_PARAMS& p) { p.brow_frame_size = 256; })},
      {"frame bits not whole 128-bit units", with([](DDBGEN_PARAMS& p) { p.frame_bits = 448; })},
      {"row too short for the bit swaps", with([](DDBGEN_PARAMS& p) { p.frame_bits = 256; })},
      {"no ERAM columns", with([](DDBGEN_PARAMS& p) { p.eram_col_blocks = 0; })},
      {"ERAM row blocks past 255", with([](DDBGEN_PARAMS& p) { p.eram_row_blocks = 256; })},
      {"a CNOC x base reaching CNOC x 63", with([](DDBGEN_PARAMS& p) {
         p.columns = 4;
         p.rows = 1;
         p.cnoc_x_base = 60;
       })},
      {"a CNOC x base below the sector count", with([](DDBGEN_PARAMS& p) { p.cnoc_x_base = 3; })},
      {"sector image past 31 bits", with([](DDBGEN_PARAMS& p) {
         p.frame_bits = 1u << 19;
         p.brow_size = 254;
         p.brow_frame_size = 255;
       })},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ddbgen_check(c.params).empty());
    EXPECT_THROW(ddbgen_build(c.params), std::invalid_argument);
    std::string error;
    const std::string dir = tavex_test::scratch_dir();
    EXPECT_FALSE(ddbgen_write(c.params, dir, false, &error));
    EXPECT_EQ(error, ddbgen_check(c.params));
    EXPECT_TRUE(fs::is_empty(dir));
  }
  EXPECT_EQ(ddbgen_check(DDBGEN_PARAMS()), "");
}

TEST(DdbTool, ValidateReportsGoodAndMalformedFiles) {
  int status = -1;
  std::string files;
  for (const std::string& name : sample_files()) files += " '" + sample_dir() + "/" + name + "'";
  std::string out = ddb("validate" + files, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("xr_fake.ddb: ok (device XR_FAKE"), std::string::npos) << out;

  const std::string bad = tavex_test::scratch_dir() + "/bad.ddb";
  std::ofstream(bad) << "device {\n  device_type: \"XR_FAKE\"\n  parameter { block: \"NO_SUCH\" "
                        "type: \"DRAS\" }\n}\n";
  out = ddb("validate '" + sample_dir() + "/xr_fake.ddb' '" + bad + "'", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(bad + ":3:15: device.parameter[0].block: unknown block type name \"NO_SUCH\""),
            std::string::npos)
      << out;
  out = ddb("validate '" + bad + ".missing'", &status);
  EXPECT_EQ(status, 1) << out;
}

TEST(DdbTool, ConvertRoundTripsBothForms) {
  const std::string dir = tavex_test::scratch_dir();
  const std::string in = sample_dir() + "/xr_sector_cl.ddb";
  int status = -1;
  std::string out = ddb("convert '" + in + "' '" + dir + "/cl.bin' --to binary", &status);
  ASSERT_EQ(status, 0) << out;
  out = ddb("convert --to=text '" + dir + "/cl.bin' '" + dir + "/cl.txt'", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(tavex_test::read_text(dir + "/cl.bin").compare(0, 8, NPCF_DATA_SERVER::binary_magic()),
            0);
  EXPECT_EQ(tavex_test::read_text(dir + "/cl.txt").compare(0, 9, "device {\n"), 0);
  auto original = load(sample_dir(), "xr_sector_cl");
  auto binary = load(dir, "cl.bin");
  auto text = load(dir, "cl.txt");
  ASSERT_TRUE(original && binary && text);
  EXPECT_TRUE(exported(*original) == exported(*binary));
  EXPECT_TRUE(exported(*original) == exported(*text));

  // Bad requests leave no output behind.
  for (const std::string& args :
       {"convert '" + in + "' '" + dir + "/x'", "convert '" + in + "' '" + dir + "/x' --to json",
        "convert '" + in + "' --to text", "convert '" + dir + "/none' '" + dir + "/x' --to text"}) {
    out = ddb(args, &status);
    EXPECT_EQ(status, 1) << args << "\n" << out;
  }
  EXPECT_FALSE(fs::exists(dir + "/x"));
}

TEST(DdbTool, NamesListsAKindAndRejectsUnknownOnes) {
  int status = -1;
  std::string out = ddb("names block", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.compare(0, 12, "1 UNDEFINED\n"), 0) << out;
  EXPECT_NE(out.find("\n37 CRAM\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 11), "101 IO_AHB\n");
  out = ddb("names 6", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("\n82 GZIP_CORVANE_LITERALS\n"), std::string::npos) << out;

  for (const char* args : {"names", "names bogus", "names 9", "", "frobnicate"}) {
    out = ddb(args, &status);
    EXPECT_EQ(status, 1) << args;
    EXPECT_NE(out.find("usage: ddb validate FILE..."), std::string::npos) << args;
  }
}

}  // namespace
