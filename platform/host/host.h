// Everything the host-service layer offers.
#pragma once
#include "host_cfg.h"
#include "host_fio.h"
#include "host_main.h"
#include "host_mem.h"
#include "host_msg.h"
#include "host_types.h"
#include "host_zlib.h"
