// Fuzz target for the MPEG audio framing of the demo decoder: tags at either
// end, the first frame with its confirmation, the Xing/Info/VBRI frame and
// the LAME tag, free-format lengths, and the walk from frame to frame with
// resynchronisation that the tool does. Every frame lies inside the bytes.
#include <cstddef>
#include <cstdint>

#include "common/mpeg_framing.h"

namespace mpa = olmk_tool::mpa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  mpa::looks_like_mpeg_audio(data, size);
  const size_t begin = mpa::id3v2_size(data, size);
  if (begin > size) __builtin_trap();
  const size_t end = mpa::audio_end(data, size, begin);
  if (end > size) __builtin_trap();
  mpa::Frame first;
  uint32_t free_base = 0;
  if (!mpa::find_first_frame(data, end, begin, end, first, free_base)) return 0;
  if (first.pos + first.length > end) __builtin_trap();
  const mpa::Header lock = first.header;
  mpa::parse_info_frame(data + first.pos, first.length, lock);
  size_t pos = first.pos;
  for (unsigned frames = 0; pos + 4 <= end && frames < 100000; ++frames) {
    mpa::Header h;
    uint32_t len = 0;
    if (mpa::parse_header(data + pos, end - pos, h) && mpa::same_stream(lock, h) &&
        (len = mpa::frame_length(h, free_base)) != 0) {
      mpa::side_info_end(h);
      if (mpa::tag_at(data + pos, end - pos)) break;
      pos += len;
      continue;
    }
    // Resynchronise as a player does: the next frame start that confirms.
    mpa::Frame next;
    uint32_t base = free_base;
    if (!mpa::find_first_frame(data, end, pos + 1, end, next, base)) break;
    if (next.pos <= pos || next.pos + next.length > end) __builtin_trap();
    pos = next.pos;
  }
  return 0;
}
