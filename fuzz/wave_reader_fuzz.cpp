// Fuzz target for the WAVE reading of the demo tools: the header parser over
// the bytes (every chunk it locates lies inside them), then the demo
// decoder's G.711/G.726/ADPCM WAVE format over the whole file, whose
// buffers follow the header's channel count and block size.
#include <cstddef>
#include <cstdint>

#include "common/wav.h"
#include "fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  olmk_tool::WavInfo w;
  if (olmk_tool::parse_wav_header(data, size, w)) {
    if (w.data_offset > size || w.data_size > size - w.data_offset) __builtin_trap();
  }
  olmk_tool::WavInfo f;
  olmk_tool::parse_wav_fmt(data, size, f);
  olmk_fuzz::run_format("pcm-wave", data, size);
  return 0;
}
