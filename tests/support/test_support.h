// Test helpers shared by every suite.
#pragma once
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "host_msg.h"

// Asserts that `statement` ends in an internal error whose text is `expected`.
#define EXPECT_FATAL(statement, expected) EXPECT_FATAL_AT(statement, expected, nullptr)

// The same, and the error is reported by the source file of stem `stem`
// (any file when `stem` is null).
#define EXPECT_FATAL_AT(statement, expected, stem)                           \
  do {                                                                       \
    try {                                                                    \
      statement;                                                             \
      ADD_FAILURE() << "expected internal error: " << (expected);            \
    } catch (const MSG_FATAL_EXCEPTION& e) {                                 \
      EXPECT_EQ(std::string(e.info().text), std::string(expected));          \
      if (const char* want_stem = (stem)) {                                  \
        EXPECT_EQ(e.info().file_stem, std::string(want_stem)) << (expected); \
      }                                                                      \
    }                                                                        \
  } while (0)

// Skips, in a build with the sanitizers, a case that runs in the release
// build of scripts/test: one that a sanitizer cannot run (its shadow memory
// does not start under an address-space limit) or that would take minutes
// there on a busy machine.
#if defined(TAVEX_SANITIZED)
#define TAVEX_RELEASE_BUILD_ONLY(why) GTEST_SKIP() << (why) << "; it runs in the release build"
#else
#define TAVEX_RELEASE_BUILD_ONLY(why) static_cast<void>(0)
#endif

// A long table of cases cut into `parts` tests of their own, so that none
// takes minutes under the sanitizers on a busy machine: part k runs the
// cases whose index is k modulo `parts` (in_part), or the rows part_of
// picks from a table. The suite is a test suite of its own, named
// Part/<suite>.<name>/<k>; TAVEX_TABLE_TEST_F derives it from the fixture
// `base`.
#define TAVEX_TABLE_TEST_F(base, suite, name, parts)                                \
  class suite : public base, public ::testing::WithParamInterface<int> {            \
   protected:                                                                       \
    bool in_part(size_t index) const {                                              \
      return index % static_cast<size_t>(parts) == static_cast<size_t>(GetParam()); \
    }                                                                               \
    template <typename ROWS>                                                        \
    auto part_of(const ROWS& rows) const {                                          \
      std::vector<std::decay_t<decltype(*std::begin(rows))>> part;                  \
      size_t index = 0;                                                             \
      for (const auto& row : rows)                                                  \
        if (in_part(index++)) part.push_back(row);                                  \
      return part;                                                                  \
    }                                                                               \
  };                                                                                \
  INSTANTIATE_TEST_SUITE_P(Part, suite, ::testing::Range(0, (parts)));              \
  TEST_P(suite, name)
#define TAVEX_TABLE_TEST(suite, name, parts) \
  TAVEX_TABLE_TEST_F(::testing::Test, suite, name, parts)

namespace tavex_test {
// The little-endian word at byte `at` of `b`; a word past the end fails the
// test and reads as 0.
inline DWORD le32(const std::vector<BYTE>& b, size_t at) {
  if (at + 4 > b.size()) {
    ADD_FAILURE() << "word past the end at " << at << " of " << b.size() << " bytes";
    return 0;
  }
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}
// Path of a file under the source tree.
std::string source_path(const std::string& relative);
// A fresh empty directory under the build tree, unique to the running test.
std::string scratch_dir();
// The whole content of a file; empty when it cannot be read.
std::string read_text(const std::string& path);
// Every entry under `dir`, links not followed, by its relative path: its
// kind and permission bits, and the bytes of a file or the target of a link.
// Two trees that compare equal hold the same names, kinds, modes and bytes.
std::map<std::string, std::string> tree_of(const std::string& dir);
// A copy of the sector sample in `dir` (replacing what is there), each file
// with a line of the user's added: a folder that a failed ddbgen run must
// leave as it was.
void edited_sample(const std::string& dir);
// Reference CRC-16/MODBUS, bit by bit: reflected 0x8005 (0xA001) from 0xFFFF,
// no final XOR.
WORD modbus_crc(const std::vector<BYTE>& bytes);
// Reference error-detection CRCs, bit by bit (bit n of a buffer is bit n % 8
// of byte n / 8): the frame EDCRC, reflected with polynomial 0x88010000 from
// 0 over all but the last 32 bits of `image`; and one column step, most
// significant end first with polynomial 0x8011, over `count` bits from
// `first`, continuing `crc`.
DWORD edcrc_reflected(const std::vector<BYTE>& image);
DWORD edcrc_column_step(const std::vector<BYTE>& image, uint64_t first, uint64_t count, DWORD crc);
}  // namespace tavex_test
