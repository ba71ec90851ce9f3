// Fuzz target for the demo decoder's FLAC reader: the input is a whole file,
// probed for its STREAMINFO and fed to the decoder as the tool does, with
// its resynchronisation after a damaged frame.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  olmk_fuzz::run_format("flac", data, size);
  return 0;
}
