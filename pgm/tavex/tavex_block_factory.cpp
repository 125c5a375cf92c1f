/*
 * Keeps one process-wide TAVEX_BLOCK_FACTORY in s_block_factory, created on the first
 * tavex_get_block_factory call. Its create methods just allocate blocks from their arguments;
 * settings blocks get a null generator. Destroying the singleton clears the pointer, so a later
 * call makes a new one.
 */
#include "tavex_block_factory.h"

namespace {

TAVEX_IBLOCK_FACTORY* s_block_factory = nullptr;

}  // namespace

TAVEX_IBLOCK_FACTORY::~TAVEX_IBLOCK_FACTORY() = default;

TAVEX_BLOCK_FACTORY::~TAVEX_BLOCK_FACTORY() {
  if (s_block_factory == this) s_block_factory = nullptr;
}

TAVEX_SBLOCK* TAVEX_BLOCK_FACTORY::create_sblock(unsigned int block_type, bool crc,
                                                 unsigned int length_words, bool init_one) {
  return new TAVEX_SBLOCK(block_type, crc, length_words, init_one, nullptr);
}

TAVEX_DBLOCK* TAVEX_BLOCK_FACTORY::create_dblock(unsigned int block_type, TAVEX_GEN* parent) {
  return new TAVEX_DBLOCK(block_type, parent);
}

TAVEX_IBLOCK_FACTORY* tavex_get_block_factory() {
  if (s_block_factory == nullptr) s_block_factory = new TAVEX_BLOCK_FACTORY();
  return s_block_factory;
}
