// Fuzzes the hexadecimal-record reader of firmware blocks and the frames
// built from its images.
#include "fuzz_fw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_fw::run(data, size, ".hex");
}
