// Fuzz target for the demo decoder's ASF reader (WMA in ASF): the input is a
// whole file, read as the tool reads one: header objects, data packets,
// payload reassembly, then the decoder fed with what was gathered.
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  olmk_fuzz::run_format("wma", data, size);
  return 0;
}
