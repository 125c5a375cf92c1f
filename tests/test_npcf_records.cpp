// Device-data records built in code: ownership, mutability and S4 borrowing.
#include <memory>
#include <string>
#include <vector>

#include "npcf.h"
#include "test_support.h"

namespace {

// A device section with an own kind-1 S4 list of `frames` entries, entry 1 set.
std::unique_ptr<NPCF_INFO> device_with_s4(DWORD frames, DWORD companion) {
  auto info = std::make_unique<NPCF_INFO>();
  // The two values after the device type are the stamp words that get_stamp returns.
  NPCF_DEVICE_INFO* dev = info->make_device_info(NPCF_DEVICE_XR_FAKE, 0x5EED0038, 1);
  // This makes a kind-1 list of `frames` entries, each null until set_s4_entry fills it; companion
  // is what get_s4_value returns.
  dev->make_s4_list(1, frames, companion);
  auto entry = std::make_unique<S4_SII>();
  // add_list returns the index that add_bit needs to name the inner list.
  const DWORD list = entry->add_list();
  // The source's values come back from S4_SI::get_data as frame 3, bit 40 and flag true, with a
  // return of 2.
  entry->add_bit(list, 12)->add_source(3, 40, true, 2);
  // The device takes the entry by move and owns it at frame 1; frame 0 stays null.
  dev->set_s4_entry(1, 1, std::move(entry));
  return info;
}

// A second device points at another device's S4 list and value without owning them, and its
// destructor leaves the list alone.
TEST(NpcfRecords, FakeS4IsBorrowedNeverOwned) {
  std::unique_ptr<NPCF_INFO> owner = device_with_s4(3, 0xC0FFEE);
  NPCF_DEVICE_INFO* own = owner->get_device_info();
  ASSERT_NE(own->get_s4_s2_list(1), nullptr);
  EXPECT_EQ(own->get_s4_value(), 0xC0FFEEu);

  auto borrower = std::make_unique<NPCF_INFO>();
  NPCF_DEVICE_INFO* dev = borrower->make_device_info(NPCF_DEVICE_XR_FAKE);
  // The pointer and value are stored apart from the device's own kind lists.
  dev->set_fake_s4(own->get_s4_s2_list(1), own->get_s4_value());
  // Only the own list answers kind 1; the borrowed one is found apart.
  EXPECT_EQ(dev->get_s4_s2_list(1), nullptr);
  EXPECT_EQ(dev->get_fake_s4_list(), own->get_s4_s2_list(1));
  EXPECT_EQ(dev->get_fake_s4_value(), 0xC0FFEEu);
  const std::vector<S4_SII*>& list = *dev->get_fake_s4_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], nullptr);
  ASSERT_NE(list[1], nullptr);
  DWORD bit = 0;
  // Inner list 0 is the one add_list made, and its first bit is bit 12; get_data returns that
  // bit's sources.
  const std::vector<S4_SI*>* sources = (*list[1]->get_data_list())[0]->at(0)->get_data(bit);
  EXPECT_EQ(bit, 12u);
  DWORD frame = 0, sof_bit = 0;
  bool flag = false;
  EXPECT_EQ(sources->at(0)->get_data(frame, sof_bit, flag), 2);
  EXPECT_EQ(frame, 3u);
  EXPECT_EQ(sof_bit, 40u);
  EXPECT_TRUE(flag);

  // The owner goes first, as sectors are deleted in another order than loaded;
  // the borrower's destructor must not touch the list (ASan would report it).
  owner.reset();
  borrower.reset();
}

TEST(NpcfRecords, OptionDefaultsAreWritableAndMasked) {
  // The twelve bits of data start at zero; 0x00010002 is the word that same_record ignores below.
  NPCF_OB_DATA ob(NPCF_OB_DATA_POF_ID, 32, 7, 12, 0x00010002);
  DWORD length = 0;
  BYTE* data = ob.get_data(length);
  EXPECT_EQ(length, 12u);  // the default starts as `size` zero bits
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 0);

  // Only the low 12 bits, 0xFFF, are kept, stored low byte first as 0xFF, 0x0F.
  ob.set_value(0xFFFFF, 12);  // bits above the length are dropped
  data = ob.get_data(length);
  EXPECT_EQ(data[0], 0xFF);
  EXPECT_EQ(data[1], 0x0F);
  data[0] = 0x5A;  // writers change the record itself
  EXPECT_EQ(ob.get_data(length)[0], 0x5A);

  const BYTE wide[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF};
  // 75 bits span ten bytes, and the last keeps 75 - 72 = 3 bits, so 0xFF becomes 0x07.
  ob.set_data(wide, 75);
  data = ob.get_data(length);
  EXPECT_EQ(length, 75u);
  EXPECT_EQ(data[8], 9);
  EXPECT_EQ(data[9], 0x07);

  // This differs from ob only in the last word. other_aux differs in its third argument, which
  // does count.
  NPCF_OB_DATA same(NPCF_OB_DATA_POF_ID, 32, 7, 12, 0);
  NPCF_OB_DATA other_aux(NPCF_OB_DATA_POF_ID, 32, 8, 12, 0x00010002);
  EXPECT_TRUE(ob.same_record(same));  // the link word is not part of the record
  EXPECT_FALSE(ob.same_record(other_aux));

  // A zero-bit record has no buffer: get_data gives null and length 0.
  NPCF_OB_DATA empty(NPCF_OB_DATA_POF_ID, 0, 0, 0);
  EXPECT_EQ(empty.get_data(length), nullptr);
  EXPECT_EQ(length, 0u);
}

// A family and a device built in a few lines, as test fixtures do it.
TEST(NpcfRecords, FixtureInCode) {
  NPCF_INFO family;
  NPCF_FAMILY_INFO* fam = family.make_family_info(NPCF_FAMILY_XERITH, 32);
  NPCF_BLOCK_INFO* ob_block = fam->add_block(NPCF_BLOCK_OPTION_BITS);
  // After this call the block reports is_static and has_crc, both checked below.
  ob_block->set_static(1, 8, 1);
  ob_block->add_const(0, 0x5AA5C3C3);
  NPCF_DYN_DATA* dyn = ob_block->add_dyn(NPCF_DYN_DATA_OPTION_BITS, 0, 0, 256);
  dyn->add_ob(NPCF_OB_DATA_STARTUP_CLOCK, 0, 2, 1);
  // make_frame returns the frame, so its mode can be set in place.
  fam->add_block(NPCF_BLOCK_CRAM)->make_frame(NPCF_FRAME_XR_CRAM)->mode = 0x80000001u;
  fam->add_block(NPCF_BLOCK_SECTOR_ARRAY);
  // ensure gives a list to push onto, so the block list ends with four entries, the last one null.
  fam->edit_block_list().ensure().push_back(nullptr);  // null entries are expressible

  ASSERT_EQ(fam->get_block_list()->size(), 4u);
  const NPCF_BLOCK_INFO* b0 = (*fam->get_block_list())[0];
  EXPECT_TRUE(b0->is_static());
  EXPECT_TRUE(b0->has_crc());
  // Parts never added read as null, not as empty lists.
  EXPECT_EQ(b0->get_frame(), nullptr);
  EXPECT_EQ(b0->get_instr_list(), nullptr);
  EXPECT_EQ((*b0->get_const_list())[0]->get_value(), 0x5AA5C3C3u);
  EXPECT_EQ((*(*b0->get_dyn_list())[0]->get_ob_list())[0]->get_ob_type(),
            NPCF_OB_DATA_STARTUP_CLOCK);
  EXPECT_EQ((*fam->get_block_list())[1]->get_frame()->frame_type, NPCF_FRAME_XR_CRAM);
  EXPECT_EQ((*fam->get_block_list())[2]->get_frame(), nullptr);
  EXPECT_EQ((*fam->get_block_list())[2]->get_const_list(), nullptr);

  NPCF_INFO device;
  NPCF_DEVICE_INFO* dev = device.make_device_info(NPCF_DEVICE_XR_FAKE, 0x5EED0038, 0x10000);
  NPCF_PARAMETER* algo = dev->add_parameter(NPCF_BLOCK_CRAM, NPCF_PARAMETER_CRAM_ALGO, {3});
  // An empty value list gives size 0; the named datum added next is what get_data_list returns.
  NPCF_PARAMETER* lsm = dev->add_parameter(NPCF_BLOCK_CRAM, NPCF_PARAMETER_LSM_DELAY_WRITE, {});
  lsm->add_datum(0, 16, "CRAM_INTER_FRAME_DELAY_CONFIG_xr");
  dev->add_arg(NPCF_BLOCK_CRAM, NPCF_ARGUMENT_CRAM_SPARE_ROWS, 2, {16, 19});
  EXPECT_EQ(dev->get_stamp()[0], 0x5EED0038u);
  EXPECT_EQ(dev->get_stamp()[1], 0x10000u);
  EXPECT_EQ(algo->get_size(), 1u);
  EXPECT_EQ(lsm->get_size(), 0u);
  EXPECT_EQ((*lsm->get_data_list())[0]->get_name(), "CRAM_INTER_FRAME_DELAY_CONFIG_xr");
  (*algo->get_data_list())[0]->set_value(4);  // parameter values are mutable
  // Reading back through the device's list shows the write changed the stored parameter.
  EXPECT_EQ((*dev->get_parameter_list())[0]->get_data_list()->at(0)->get_value(), 4u);
  EXPECT_EQ(dev->get_ob_list(), nullptr);
  // The caller's device type is kept apart from the device's own type, which stays XR_FAKE.
  dev->set_caller_device_type(NPCF_DEVICE_XR5);
  EXPECT_EQ(dev->get_caller_device_type(), static_cast<DWORD>(NPCF_DEVICE_XR5));
  EXPECT_EQ(dev->get_device_type(), NPCF_DEVICE_XR_FAKE);
  // An NPCF_INFO built as a device has no family, and one built as a family has no device.
  EXPECT_EQ(device.get_family_info(), nullptr);
  EXPECT_EQ(family.get_device_info(), nullptr);
}

TEST(NpcfRecords, S4ListsOfSeveralKindsAndNullInnerLists) {
  NPCF_DEVICE_INFO dev(NPCF_DEVICE_XR_FAKE);
  // Before make_s4_list there is no list, and the value reads 0.
  EXPECT_EQ(dev.get_s4_s2_list(1), nullptr);
  EXPECT_EQ(dev.get_s4_value(), 0u);
  // This makes kind 2 with 4 frames and value 9; kind 1 stays without a list.
  dev.make_s4_list(2, 4, 9);
  EXPECT_EQ(dev.get_s4_s2_list(1), nullptr);
  ASSERT_NE(dev.get_s4_s2_list(2), nullptr);
  EXPECT_EQ(dev.get_s4_value(2), 9u);

  auto entry = std::make_unique<S4_SII>();
  EXPECT_EQ(entry->get_data_list(), nullptr);
  // add_list(true) leaves inner list 0 null, as the checks below show, so the bits go to the
  // second list.
  entry->add_list(true);
  const DWORD second = entry->add_list();
  entry->add_bit(second, 1);
  entry->add_bit(second, 5);
  S4_SII* stored = dev.set_s4_entry(2, 3, std::move(entry));
  ASSERT_EQ(stored->get_data_list()->size(), 2u);
  EXPECT_EQ((*stored->get_data_list())[0], nullptr);
  EXPECT_EQ((*stored->get_data_list())[1]->size(), 2u);
  // add_bit on a null inner list stops with this check.
  EXPECT_FATAL(stored->add_bit(0, 3),
               "m_lists != nullptr && list < m_lists->size() && (*m_lists)[list] != nullptr");
  // Frame 4 is past the end of a 4-frame list, whose frames are 0 to 3.
  EXPECT_FATAL(dev.set_s4_entry(2, 4, std::make_unique<S4_SII>()),
               "list != nullptr && frame < list->size()");

  std::vector<DWORD> cols, rows;
  // The column and row lists come back unchanged.
  dev.set_simplified_lutram({1, 2}, {3});
  dev.get_simplified_lutram(cols, rows);
  EXPECT_EQ(cols, (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(rows, (std::vector<DWORD>{3}));
}

}  // namespace
