/*
 * Mutates a ".ddb" file through protobuf reflection. It parses the bytes, keeps the binary form
 * when they start with the device-data magic and the text form otherwise, and then runs one to
 * three rounds. Each round gathers every set field into slots and either changes one value or
 * reshapes one repeated field, and the result is written back in the input's form.
 * mutate_selected_ddb keeps byte 0 as a selector and hands the rest to mutate_ddb only on even
 * seeds, falling back to libFuzzer's byte mutator otherwise.
 */
#include "ddb_mutator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "npcf.h"
#include "npcf_ddb.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// One place of the file: a field of a message, and the value's index when
// the field is repeated (-1 for the field as a whole or a single value).
struct SLOT {
  // Points into the parsed file; a reshape can move or drop the values behind a slot, so slots are
  // gathered afresh each round.
  Message* msg;
  const FieldDescriptor* field;
  int index;
};

// Only fields ListFields reports as set are visited. A repeated scalar field gets one slot for the
// whole field and one per value. A repeated message field gets the whole-field slot while its
// items are recursed into.
void collect(Message* msg, std::vector<SLOT>& slots) {
  const Reflection* r = msg->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(*msg, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->is_repeated()) {
      slots.push_back({msg, f, -1});
      for (int i = 0; i < r->FieldSize(*msg, f); ++i) {
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
          collect(r->MutableRepeatedMessage(msg, f, i), slots);
        else
          slots.push_back({msg, f, i});
      }
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      collect(r->MutableMessage(msg, f), slots);
    } else {
      slots.push_back({msg, f, -1});
    }
  }
}

// Picks one of four ways with equal odds: a step of one, doubling, a random 32-bit value, or an
// entry of the edge table.
uint64_t edge_value(std::mt19937& rng, uint64_t old) {
  static const uint64_t kEdges[] = {0,          1,          2,          3,          4,
                                    5,          7,          8,          15,         16,
                                    31,         32,         33,         63,         64,
                                    100,        255,        256,        1023,       4095,
                                    4096,       65535,      65536,      1u << 20,   1u << 24,
                                    (1u << 24) + 1, 1u << 27, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0,
                                    0xFFFFFFFE, 0xFFFFFFFF};
  switch (rng() % 4) {
    case 0:
      // Gives old + 1 when the bit is 0 and old - 1 when it is 1; 0 - 1 wraps to 2^64 - 1, which
      // set_integer cuts to 0xFFFFFFFF for 32-bit fields.
      return old + 1 - 2 * (rng() % 2);
    case 1:
      return old * 2 + rng() % 2;
    case 2:
      return rng();
    default:
      return kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))];
  }
}

// The integer at a slot, widened.
uint64_t get_integer(const SLOT& s) {
  const Reflection* r = s.msg->GetReflection();
  const bool rep = s.index >= 0;
  switch (s.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      return rep ? r->GetRepeatedUInt32(*s.msg, s.field, s.index) : r->GetUInt32(*s.msg, s.field);
    case FieldDescriptor::CPPTYPE_INT32:
      // Widens through uint32_t, so -1 reads as 0xFFFFFFFF rather than 2^64 - 1.
      return static_cast<uint32_t>(rep ? r->GetRepeatedInt32(*s.msg, s.field, s.index)
                                       : r->GetInt32(*s.msg, s.field));
    // Only 64-bit unsigned fields reach this, since set_value calls it for just these three types.
    default:
      return rep ? r->GetRepeatedUInt64(*s.msg, s.field, s.index) : r->GetUInt64(*s.msg, s.field);
  }
}

// Sets the integer at a slot, cut to the field's width.
void set_integer(const SLOT& s, uint64_t value) {
  const Reflection* r = s.msg->GetReflection();
  const bool rep = s.index >= 0;
  switch (s.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      rep ? r->SetRepeatedUInt32(s.msg, s.field, s.index, static_cast<uint32_t>(value))
          : r->SetUInt32(s.msg, s.field, static_cast<uint32_t>(value));
      break;
    case FieldDescriptor::CPPTYPE_INT32:
      rep ? r->SetRepeatedInt32(s.msg, s.field, s.index, static_cast<int32_t>(value))
          : r->SetInt32(s.msg, s.field, static_cast<int32_t>(value));
      break;
    default:
      rep ? r->SetRepeatedUInt64(s.msg, s.field, s.index, value)
          : r->SetUInt64(s.msg, s.field, value);
      break;
  }
}

void set_value(const SLOT& s, std::mt19937& rng, const std::vector<std::string>& names) {
  const Reflection* r = s.msg->GetReflection();
  const bool rep = s.index >= 0;
  switch (s.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_UINT64: {
      uint64_t value = edge_value(rng, get_integer(s));
      // A quarter of the time a 64-bit value is shifted up and given a random low word, so values
      // past 32 bits are reached.
      if (s.field->cpp_type() == FieldDescriptor::CPPTYPE_UINT64 && rng() % 4 == 0)
        value = value << 32 | rng();
      set_integer(s, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      // Only singular bools are flipped; a repeated bool's values are left as they are.
      if (!rep) r->SetBool(s.msg, s.field, !r->GetBool(*s.msg, s.field));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // Only singular enums change, to a number from 0 to 2.
      if (!rep) r->SetEnumValue(s.msg, s.field, static_cast<int>(rng() % 3));
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      // Another name of the file, or a number past or inside the vocabulary.
      std::string value = !names.empty() && rng() % 2 == 0 ? names[rng() % names.size()]
                                                           : std::to_string(rng() % 130);
      rep ? r->SetRepeatedString(s.msg, s.field, s.index, value)
          : r->SetString(s.msg, s.field, value);
      break;
    }
    default:
      break;
  }
}

// Repeats, drops or moves an item of a repeated field.
void reshape(const SLOT& s, std::mt19937& rng) {
  const Reflection* r = s.msg->GetReflection();
  const int n = r->FieldSize(*s.msg, s.field);
  // Also keeps the modulo below from dividing by zero.
  if (n == 0) return;
  const int i = static_cast<int>(rng() % n);
  switch (rng() % 3) {
    case 0:
      if (s.field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        r->AddMessage(s.msg, s.field)->CopyFrom(r->GetRepeatedMessage(*s.msg, s.field, i));
        // The copy is appended at index n, then swapped with a position from 0 to n, so it can
        // land anywhere, last included.
        r->SwapElements(s.msg, s.field, n, static_cast<int>(rng() % (n + 1)));
      } else {
        // Scalars are repeated through their text: copy the last value.
        const int count = 1 + static_cast<int>(rng() % 8);
        // Appends the value at index i between one and eight times. Repeated fields of other
        // scalar types gain nothing.
        for (int k = 0; k < count; ++k) {
          switch (s.field->cpp_type()) {
            case FieldDescriptor::CPPTYPE_UINT32:
              r->AddUInt32(s.msg, s.field, r->GetRepeatedUInt32(*s.msg, s.field, i));
              break;
            case FieldDescriptor::CPPTYPE_STRING:
              r->AddString(s.msg, s.field, r->GetRepeatedString(*s.msg, s.field, i));
              break;
            default:
              break;
          }
        }
      }
      break;
    case 1:
      // Drops item i by moving it last; the old last item takes its place.
      r->SwapElements(s.msg, s.field, i, n - 1);
      r->RemoveLast(s.msg, s.field);
      break;
    default:
      // The two indices may be equal, which leaves the field unchanged.
      r->SwapElements(s.msg, s.field, i, static_cast<int>(rng() % n));
      break;
  }
}

}  // namespace

// libFuzzer's own byte mutator, supplied by its runtime.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace tavex_fuzz {

size_t mutate_ddb(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  npcf_ddb::DdbFile file;
  // A file that does not parse yields 0, which mutate_selected_ddb takes as its cue to fall back.
  if (!npcf_ddb_read(bytes, "input", &file, nullptr)) return 0;
  const std::string& magic = NPCF_DATA_SERVER::binary_magic();
  // Bytes shorter than the magic compare unequal and are written back as text.
  const bool binary = bytes.compare(0, magic.size(), magic) == 0;

  std::mt19937 rng(seed);
  const int rounds = 1 + static_cast<int>(rng() % 3);
  for (int round = 0; round < rounds; ++round) {
    std::vector<SLOT> slots;
    collect(&file, slots);
    if (slots.empty()) break;
    std::vector<std::string> names;
    for (const SLOT& s : slots) {
      // Names come only from singular string fields.
      if (s.field->cpp_type() != FieldDescriptor::CPPTYPE_STRING || s.field->is_repeated())
        continue;
      names.push_back(s.msg->GetReflection()->GetString(*s.msg, s.field));
    }
    const SLOT& s = slots[rng() % slots.size()];
    if (s.field->is_repeated() && s.index < 0)
      reshape(s, rng);
    else
      set_value(s, rng, names);
  }
  const std::string out = binary ? npcf_ddb_to_binary(file) : npcf_ddb_to_text(file);
  // When the result would not fit, nothing is copied and data stays as it was.
  if (out.size() > max_size) return 0;
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

size_t mutate_selected_ddb(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  if (size >= 2 && max_size >= 2 && seed % 2 == 0) {
    // On one seed in sixteen, byte 0 takes bits 8 to 15 of the seed.
    if (seed % 16 == 0) data[0] = static_cast<uint8_t>(seed >> 8);
    // The halved seed still varies in its low bit, so the schema mutator is not always seeded with
    // even numbers.
    const size_t file = mutate_ddb(data + 1, size - 1, max_size - 1, seed >> 1);
    if (file > 0) return file + 1;
  }
  // Reached for odd seeds, inputs or buffers under two bytes, and files that fail to parse or
  // outgrow the buffer; it may change byte 0 too.
  return LLVMFuzzerMutate(data, size, max_size);
}

}  // namespace tavex_fuzz
