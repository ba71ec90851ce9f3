// Fuzz target for the ADTS reader of the demo decoder (behind an optional
// ID3v2 tag, with resynchronisation after a damaged frame): every access
// unit it finds lies inside the bytes.
#include <cstddef>
#include <cstdint>

#include "common/aac_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (olmk_tool::id3v2_size(data, size) > size) __builtin_trap();
  olmk_tool::is_adts(data, size);
  olmk_tool::AacTrack t;
  std::string why;
  if (olmk_tool::split_adts(data, size, t, &why)) {
    for (const olmk_tool::AacUnit &u : t.units)
      if (u.offset > size || u.size > size - u.offset || u.blocks < 1) __builtin_trap();
  }
  return 0;
}
