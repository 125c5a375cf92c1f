// Option-bit values gathered from an option list.
#include <memory>
#include <vector>

#include "npcf.h"
#include "tavex_util.h"
#include "test_support.h"

namespace {

// Owns the options; hands out the raw list the device data keep.
struct ObList {
  // Keeps every option alive for the whole test, so the raw pointers in list stay valid.
  std::vector<std::unique_ptr<NPCF_OB_DATA>> owned;
  std::vector<NPCF_OB_DATA*> list;
  // Appends an option of the given type and bit width that holds value; its place in list decides
  // where get_ob_value puts its bits.
  NPCF_OB_DATA* add(DWORD type, DWORD bits, uint64_t value) {
    owned.push_back(std::make_unique<NPCF_OB_DATA>(type, 0, 0, bits));
    owned.back()->set_value(value, bits);
    list.push_back(owned.back().get());
    return owned.back().get();
  }
};

const char* kRangeText =
    "ob_data != NULL && length > 0 && length <= 32 && dest_index <= 32 && (dest_index + length) "
    "<= 32";

}  // namespace

TEST(UtilObValue, ConcatenatesEntriesOfOneTypeFromTheLowEnd) {
  ObList obs;
  obs.add(7, 24, 0xABCDEF);
  obs.add(9, 5, 0x1F);  // another type in between
  obs.add(7, 8, 0x5A);
  bool found = false;
  // Type 7's 24-bit 0xABCDEF fills bits 0 to 23, then its 8-bit 0x5A fills bits 24 to 31, giving
  // 0x5AABCDEF; the type-9 entry is skipped.
  EXPECT_EQ(get_ob_value(&obs.list, 7, &found), 0x5AABCDEFu);
  EXPECT_TRUE(found);
  EXPECT_EQ(get_ob_value(&obs.list, 9, nullptr), 0x1Fu);

  ObList odd;  // entries not on byte boundaries
  odd.add(3, 3, 0b101);
  odd.add(3, 10, 0x3FF);
  odd.add(3, 1, 0);
  odd.add(3, 2, 0b10);
  // Widths 3, 10, 1 and 2 put the values at bits 0, 3, 13 and 14, as the digit groups show.
  EXPECT_EQ(get_ob_value(&odd.list, 3, nullptr), 0b10'0'1111111111'101u);
}

TEST(UtilObValue, MissingAndOversizedEntries) {
  ObList obs;
  obs.add(7, 24, 1);
  obs.add(7, 9, 1);
  // 24 + 9 bits would end at bit 33, past the 32-bit result.
  EXPECT_FATAL(get_ob_value(&obs.list, 7, nullptr), kRangeText);

  ObList wide;
  wide.add(4, 33, 1);
  EXPECT_FATAL(get_ob_value(&wide.list, 4, nullptr), kRangeText);

  ObList empty_bits;
  empty_bits.add(4, 0, 0);
  EXPECT_FATAL(get_ob_value(&empty_bits.list, 4, nullptr), kRangeText);

  // found starts true so the test can see the call clear it.
  bool found = true;
  EXPECT_EQ(get_ob_value(&obs.list, 8, &found), 0u);
  EXPECT_FALSE(found);
  EXPECT_FATAL(get_ob_value(&obs.list, 8, nullptr), "found_ob || found != NULL");
  EXPECT_FATAL(get_ob_value(nullptr, 7, &found), "ob_list != NULL");
}
