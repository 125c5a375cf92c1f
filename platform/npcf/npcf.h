// The device-data library: vocabulary enums, records, look-ups and loaders.
#pragma once
#include "host_types.h"
#include "npcf_data_server.h"
#include "npcf_enums.h"
#include "npcf_manager.h"
#include "npcf_records.h"
