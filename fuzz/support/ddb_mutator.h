// A mutator that knows the ".ddb" schema: it parses a file of either form,
// changes one thing the way device data can go wrong (a number set to an
// edge value, a flag flipped, a name swapped, an item repeated, dropped or
// moved) and writes it back in the same form. Byte mutations alone rarely
// get a text file past the parser.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavex_fuzz {

// Mutates the file in data[0, size) in place; returns its new size (at most
// `max_size`), or 0 when the bytes are not a file it can parse.
size_t mutate_ddb(uint8_t* data, size_t size, size_t max_size, unsigned seed);

// The custom mutator of targets whose input is a selector byte and then a
// ".ddb" file: half the mutations know the schema, the others work on bytes
// (libFuzzer's own), so that the parsers see broken files too. Byte 0
// changes now and then.
size_t mutate_selected_ddb(uint8_t* data, size_t size, size_t max_size, unsigned seed);

}  // namespace tavex_fuzz
