// The committed sample device, loaded and prepared for the compressed road.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tavex_base.h"

namespace tavex_test {

// Sector images keyed by grid (x, y).
using SAMPLE_IMAGES = std::map<std::pair<DWORD, DWORD>, std::vector<BYTE>>;

// Loads data/ddb/xr_fake and sets every sector generator's options for the
// compressed road (no frame headers, no S4). Null when the load fails.
std::unique_ptr<TAVEX_GEN> load_sample_device();

// Gives every sector's "CRAM" block an image of the block's size, filled by
// `fill(x, y, image)`; the images stay alive in the returned map.
SAMPLE_IMAGES give_sample_images(
    TAVEX_IGEN& gen, const std::function<void(DWORD x, DWORD y, std::vector<BYTE>& image)>& fill);

}  // namespace tavex_test
