// The module as a host sees it: the generator and block factories, the
// generator, block, sector and top-bitstream interfaces, the options and
// results records, the frame records and enums, and the exported classes.
// A host includes this header and links the shared library.
#pragma once

// The generated message classes are exported from the shared library; a
// host built without the package's compile definition gets it here.
#ifndef TAVEX_PB_API
#define TAVEX_PB_API __attribute__((visibility("default")))
#endif
#include "programming_sequence.pb.h"
#include "tavex_base.h"
#include "tavex_block.h"
#include "tavex_block_config.h"
#include "tavex_block_group.h"
#include "tavex_block_factory.h"
#include "tavex_dblock.h"
#include "tavex_eblock.h"
#include "tavex_frame.h"
#include "tavex_mblock.h"
#include "tavex_mgr_param.h"
#include "tavex_sblock.h"
#include "tavex_types.h"
#include "tavex_xr_top_bitstream.h"
