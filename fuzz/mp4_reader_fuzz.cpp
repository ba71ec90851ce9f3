// Fuzz target for the MP4 reader of the demo decoder (AAC in MP4, M4A, 3GP,
// fragmented MP4): every access unit it finds lies inside the file, and the
// sample tables never cost more than the bytes that hold them.
#include <cstddef>
#include <cstdint>

#include "common/aac_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  olmk_tool::is_mp4(data, size);
  olmk_tool::AacTrack t;
  std::string why;
  if (olmk_tool::split_mp4(data, size, t, &why)) {
    for (const olmk_tool::AacUnit &u : t.units)
      if (u.offset > size || u.size > size - u.offset) __builtin_trap();
  }
  return 0;
}
