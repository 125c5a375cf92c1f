// The programming-sequence schema: its registered descriptor, the wire form
// of its messages, and the export of its generated classes from the module.
#include <elf.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "programming_sequence.pb.h"
#include "test_support.h"

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

TEST(ProgrammingSequence, RegisteredDescriptorMatchesTheSchema) {
  const google::protobuf::FileDescriptor* file =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
          "programming_sequence.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file, PB::BLOCKS_PROGRAMMING_SEQUENCE::descriptor()->file());
  EXPECT_EQ(file->package(), "PB");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);

  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  EXPECT_EQ(proto.SerializeAsString().size(), 444u);
  EXPECT_EQ(descriptor_table_programming_5fsequence_2eproto.size, 444);

  ASSERT_EQ(file->message_type_count(), 1);
  const Descriptor* top = file->message_type(0);
  EXPECT_EQ(top->full_name(), "PB.BLOCKS_PROGRAMMING_SEQUENCE");
  ASSERT_EQ(top->nested_type_count(), 3);
  EXPECT_EQ(top->nested_type(0)->name(), "BLOCK_ADDRESS_SECTION");
  EXPECT_EQ(top->nested_type(1)->name(), "BLOCK_SECTIONS");
  EXPECT_EQ(top->nested_type(2)->name(), "BLOCK");

  struct Field {
    const Descriptor* message;
    const char* name;
    int number;
    FieldDescriptor::Label label;
    FieldDescriptor::Type type;
    const Descriptor* message_type;
  };
  const Descriptor* section = top->nested_type(0);
  const Descriptor* sections = top->nested_type(1);
  const Descriptor* block = top->nested_type(2);
  const Field fields[] = {
      {top, "block", 1, FieldDescriptor::LABEL_REPEATED, FieldDescriptor::TYPE_MESSAGE, block},
      {section, "start_address", 1, FieldDescriptor::LABEL_REQUIRED, FieldDescriptor::TYPE_INT32,
       nullptr},
      {section, "data_length", 2, FieldDescriptor::LABEL_REQUIRED, FieldDescriptor::TYPE_INT32,
       nullptr},
      {section, "programming_sequence", 3, FieldDescriptor::LABEL_REQUIRED,
       FieldDescriptor::TYPE_INT32, nullptr},
      {sections, "section_type", 1, FieldDescriptor::LABEL_REQUIRED, FieldDescriptor::TYPE_STRING,
       nullptr},
      {sections, "block_address_section", 2, FieldDescriptor::LABEL_REPEATED,
       FieldDescriptor::TYPE_MESSAGE, section},
      {block, "block_name", 1, FieldDescriptor::LABEL_REQUIRED, FieldDescriptor::TYPE_STRING,
       nullptr},
      {block, "block_sections", 2, FieldDescriptor::LABEL_REPEATED, FieldDescriptor::TYPE_MESSAGE,
       sections},
  };
  EXPECT_EQ(
      top->field_count() + section->field_count() + sections->field_count() + block->field_count(),
      8);
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    const FieldDescriptor* d = f.message->FindFieldByName(f.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->number(), f.number);
    EXPECT_EQ(d->label(), f.label);
    EXPECT_EQ(d->type(), f.type);
    EXPECT_EQ(d->message_type(), f.message_type);
  }
}

namespace {

// The wire form of one block "HIP0" with one "AVMM" section {-1, 16, 3},
// worked out by hand from the field numbers and types of the schema;
// without `sequence` the section leaves out its programming_sequence.
std::string hand_encoded(bool sequence) {
  const std::string minus_one = "\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01";
  std::string section = minus_one + "\x10\x10" + (sequence ? "\x18\x03" : "");
  std::string sections = "\x0A\x04" "AVMM" "\x12" + std::string(1, static_cast<char>(section.size())) + section;
  std::string block = "\x0A\x04" "HIP0" "\x12" + std::string(1, static_cast<char>(sections.size())) + sections;
  return "\x0A" + std::string(1, static_cast<char>(block.size())) + block;
}

}  // namespace

// The schema's field numbers, types and required labels decide the wire form
// hosts exchange: bytes worked out by hand parse into the generated classes,
// a built message writes the same bytes, and a section without its
// programming_sequence does not parse.
TEST(ProgrammingSequence, HandEncodedWireFormMatchesTheSchema) {
  const std::string wire = hand_encoded(true);
  ASSERT_EQ(wire.size(), 33u);
  PB::BLOCKS_PROGRAMMING_SEQUENCE parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  ASSERT_EQ(parsed.block_size(), 1);
  EXPECT_EQ(parsed.block(0).block_name(), "HIP0");
  ASSERT_EQ(parsed.block(0).block_sections_size(), 1);
  EXPECT_EQ(parsed.block(0).block_sections(0).section_type(), "AVMM");
  ASSERT_EQ(parsed.block(0).block_sections(0).block_address_section_size(), 1);
  const auto& r = parsed.block(0).block_sections(0).block_address_section(0);
  EXPECT_EQ(r.start_address(), -1);
  EXPECT_EQ(r.data_length(), 16);
  EXPECT_EQ(r.programming_sequence(), 3);

  PB::BLOCKS_PROGRAMMING_SEQUENCE built;
  PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK* block = built.add_block();
  block->set_block_name("HIP0");
  PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS* sections = block->add_block_sections();
  sections->set_section_type("AVMM");
  PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_ADDRESS_SECTION* range =
      sections->add_block_address_section();
  range->set_start_address(-1);
  range->set_data_length(16);
  range->set_programming_sequence(3);
  EXPECT_EQ(built.SerializeAsString(), wire);

  PB::BLOCKS_PROGRAMMING_SEQUENCE incomplete;
  EXPECT_FALSE(incomplete.ParseFromString(hand_encoded(false)));
}

namespace {

// Names of the symbols a shared object defines for other objects to bind to,
// read from its dynamic symbol table.
[[maybe_unused]] std::set<std::string> exported_symbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shentsize != sizeof(Elf64_Shdr) ||
      eh->e_shoff + uint64_t{eh->e_shnum} * sizeof(Elf64_Shdr) > image.size())
    return names;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strtab = sh[sh[i].sh_link];
    if (sh[i].sh_offset + sh[i].sh_size > image.size() ||
        strtab.sh_offset + strtab.sh_size > image.size())
      continue;
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
    const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < count; ++k) {
      const Elf64_Sym& s = syms[k];
      const int bind = ELF64_ST_BIND(s.st_info);
      if (s.st_shndx == SHN_UNDEF || s.st_name >= strtab.sh_size) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      if (ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT &&
          ELF64_ST_VISIBILITY(s.st_other) != STV_PROTECTED)
        continue;
      names.insert(image.data() + strtab.sh_offset + s.st_name);
    }
  }
  return names;
}

}  // namespace

// Hosts build messages with the module's own copy of the generated classes
// (loading a second copy would abort on duplicate registration), so the
// shared library must export them.
// The build names the shared module when it makes one.
TEST(ProgrammingSequence, SharedModuleExportsTheGeneratedClasses) {
#ifndef TAVEX_SHARED_MODULE
  GTEST_SKIP() << "this build makes no shared module";
#else
  const std::string lib = TAVEX_SHARED_MODULE;
  ASSERT_TRUE(std::ifstream(lib).good()) << "the shared module is missing: " << lib;
  const std::set<std::string> names = exported_symbols(lib);
  ASSERT_FALSE(names.empty());
  for (const char* symbol : {
           "descriptor_table_programming_5fsequence_2eproto",
           "_ZN2PB46_BLOCKS_PROGRAMMING_SEQUENCE_default_instance_E",
           "_ZTVN2PB27BLOCKS_PROGRAMMING_SEQUENCEE",
           "_ZTIN2PB27BLOCKS_PROGRAMMING_SEQUENCEE",
           "_ZTVN2PB33BLOCKS_PROGRAMMING_SEQUENCE_BLOCKE",
           "_ZTVN2PB42BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONSE",
           "_ZTVN2PB49BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_ADDRESS_SECTIONE",
           "_ZN2PB27BLOCKS_PROGRAMMING_SEQUENCEC1EPN6google8protobuf5ArenaEb",
       })
    EXPECT_TRUE(names.count(symbol)) << symbol;
#endif
}
