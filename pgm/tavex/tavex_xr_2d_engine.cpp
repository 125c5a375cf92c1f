#include "tavex_xr_2d_engine.h"

TAVEX_XR_2D_ENGINE::TAVEX_XR_2D_ENGINE(TAVEX_DBLOCK* block, bool is_sector)
    : m_blk(block), m_is_sector(is_sector) {}

TAVEX_XR_2D_ENGINE::~TAVEX_XR_2D_ENGINE() = default;

void TAVEX_XR_2D_ENGINE::hash_ip_rows() { TAVEX_FATAL("2D prediction is not available yet"); }

void TAVEX_XR_2D_ENGINE::detach_from_block() { TAVEX_FATAL("2D prediction is not available yet"); }
