// Key-frame test for compressed video frames: each media type is decided by
// its start codes or the first header bits of the frame.
#include "olmkac/media.h"

namespace {

// MPEG-4 Part 2, also in its H.263 short-header form.
int mpeg4_key(const uint8_t *f, int32_t size) {
  if (size < 5) return 0;
  for (int32_t p = 0; p <= size - 5; ++p) {
    if (f[p] != 0 || f[p + 1] != 0) continue;
    if ((f[p + 2] & 0xFC) == 0x80) {
      if ((f[p + 3] & 3) != 2) return 0;
      const uint8_t x = f[p + 4];
      if ((x & 0x1C) == 0x1C) continue;  // extended source format: not a short header
      return (x & 2) == 0;
    }
    if (f[p + 2] == 0x01 && f[p + 3] == 0xB6) return f[p + 4] < 0x40;  // VOP coding type I
  }
  return 0;
}

// H.263 (with PLUSPTYPE) and Sorenson H.263.
int h263_key(const uint8_t *f, int32_t size) {
  if (size < 7) return 0;
  for (int32_t p = 0; p <= size - 7; ++p) {
    if (f[p] != 0 || f[p + 1] != 0) continue;
    const int c = f[p + 2] >> 2;
    if (c == 0x21) {
      // Sorenson header: 8 bits of temporal reference, then a 3-bit size
      // code; codes 0 and 1 are followed by an explicit width and height of 8
      // or 16 bits each, and the 2-bit picture type comes after them.
      const int size_code = (f[p + 3] & 3) << 1 | f[p + 4] >> 7;
      const int32_t d = size_code == 0 ? p + 6 : size_code == 1 ? p + 8 : p + 4;
      if (d >= size) return 0;
      return (f[d] & 0x60) == 0;
    }
    if (c == 0x20) {
      if ((f[p + 3] & 3) != 2) return 0;
      const uint8_t x = f[p + 4];
      if ((x & 0x1C) != 0x1C) return (x & 2) == 0;
      // PLUSPTYPE: the update flag says whether the optional part precedes
      // the picture type.
      const int ufep = (x & 3) * 2 + (f[p + 5] >> 7);
      if (ufep == 1) {
        if (p + 7 >= size) return 0;
        return (f[p + 7] & 0x1C) == 0;
      }
      return (f[p + 5] & 0x70) == 0;
    }
  }
  return 0;
}

// Annex B start codes: H.264 (hevc = false) or HEVC NAL unit types.
int nal_key(const uint8_t *f, int32_t size, bool hevc) {
  if (size < 4) return 0;
  for (int32_t p = 0; p <= size - 4; ++p) {
    if (f[p] != 0 || f[p + 1] != 0 || f[p + 2] != 1) continue;
    if (hevc) {
      const int t = (f[p + 3] >> 1) & 0x3F;
      if (t >= 16 && t <= 21) return 1;  // IRAP picture
      if (t < 10) return 0;              // other coded slice
    } else {
      const int t = f[p + 3] & 0x1F;
      if (t == 1) return 0;  // non-IDR slice
      if (t == 5) return 1;  // IDR slice
    }
  }
  return 0;
}

int vp9_key(const uint8_t *f, int32_t size) {
  if (size < 1) return 0;
  if (f[0] & 0x08) {
    if (size < 2) return 0;
    return (f[1] & 0x80) == 0;
  }
  return (f[0] & 0x04) == 0;
}

}  // namespace

extern "C" {

KCMN_API int kcmn_is_vkeyfrm(int32_t media_type, const uint8_t *frame, int32_t size) {
  if (frame == nullptr || size <= 0) return 0;
  switch (media_type) {
    case 102: return mpeg4_key(frame, size);
    case 103:
    case 111: return h263_key(frame, size);
    case 104: return nal_key(frame, size, false);
    case 105:
    case 110: return frame[0] < 0x40;
    case 106: return (frame[0] & 0x80) == 0;
    case 119: return size >= 6 && frame[3] == 0x9D && frame[4] == 0x01 && frame[5] == 0x2A;
    case 120: return nal_key(frame, size, true);
    case 121: return vp9_key(frame, size);
    default: return 0;  // no rule, or a type whose frames never tell
  }
}

}  // extern "C"
