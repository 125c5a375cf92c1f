#include "tavex_mblock.h"

#include "tavex_base.h"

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
