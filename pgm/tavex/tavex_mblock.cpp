#include "tavex_mblock.h"

#include "tavex_base.h"

TAVEX_IMBLOCK::~TAVEX_IMBLOCK() = default;

TAVEX_MBLOCK::TAVEX_MBLOCK(int x, int y, void* parent)
    : m_parent(parent), m_x(static_cast<DWORD>(x)), m_y(static_cast<DWORD>(y)) {
  // Until the generator factory lands the sub-generator is made directly.
  auto* generator = new TAVEX_GEN();
  generator->set_parent_mblock(this);
  m_generator = generator;
}

TAVEX_MBLOCK::~TAVEX_MBLOCK() {
  delete m_generator;
  m_generator = nullptr;
}
