#include "tavex_mblock.h"

#include "tavex_base.h"
#include "tavex_eblock.h"

TAVEX_IMBLOCK::~TAVEX_IMBLOCK() = default;

TAVEX_MBLOCK::TAVEX_MBLOCK(int x, int y, void* parent)
    : m_x(static_cast<DWORD>(x)), m_y(static_cast<DWORD>(y)) {
  // The sub-generator comes from the same factory the host uses.
  TAVEX_IGEN_FACTORY* f = tavex_get_factory();
  TAVEX_ASSERT(f != nullptr);
  m_generator = f->create_generator();
  TAVEX_ASSERT(m_generator != nullptr);
  m_parent = parent;
}

TAVEX_MBLOCK::~TAVEX_MBLOCK() {
  delete m_generator;
  m_generator = nullptr;
}

TAVEX_MBLOCK* tavex_block_sector(TAVEX_BLOCK* block) {
  TAVEX_GEN* gen = block != nullptr ? block->gen() : nullptr;
  return gen != nullptr ? gen->mblock() : nullptr;
}

TAVEX_EBLOCK* tavex_sector_array(const TAVEX_MBLOCK* sector) {
  if (sector == nullptr) return nullptr;
  // The meta-block keeps its parent as void*; every block kind derives from
  // TAVEX_BLOCK alone, so the address is that of its TAVEX_BLOCK part.
  return dynamic_cast<TAVEX_EBLOCK*>(static_cast<TAVEX_BLOCK*>(sector->m_parent));
}

TAVEX_GEN* tavex_array_generator(TAVEX_BLOCK* block) {
  TAVEX_EBLOCK* array = tavex_sector_array(tavex_block_sector(block));
  return array != nullptr ? array->gen() : nullptr;
}
