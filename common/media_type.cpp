// Classification of four-character codes and WAVE format tags into media-type
// numbers.
#include "common/media_type.h"

#include "olmkac/media.h"

namespace {

// Scans a table from the front for an exact code, so the first match wins, and returns the
// caller's none value when nothing matches. The public functions each pair a table with its own
// none value, and kcmn_fcc2mt chains three of them.
int lookup(const olmk::MediaTable &t, int32_t code, int none) {
  for (size_t i = 0; i < t.count; ++i)
    if (t.entries[i].code == code) return t.entries[i].media_type;
  return none;
}

}  // namespace

extern "C" {

KCMN_API int kcmn_fcc2mt_aud(int32_t code) { return lookup(olmk::kAudioCodes, code, KCMN_MT_AUD_NONE); }

KCMN_API int kcmn_fcc2mt_vid(int32_t code) { return lookup(olmk::kVideoCodes, code, KCMN_MT_VID_NONE); }

KCMN_API int kcmn_fcc2mt_drm(uint32_t code) {
  return lookup(olmk::kDrmCodes, static_cast<int32_t>(code), KCMN_MT_DRM_NONE);
}

KCMN_API int kcmn_fcc2mt_sub(int32_t code) {
  return lookup(olmk::kSubtitleCodes, code, KCMN_MT_SUB_NONE);
}

// Audio comes before video and video before subtitles, which decides a code listed twice. An
// unknown code ends as KCMN_MT_SUB_NONE.
KCMN_API int kcmn_fcc2mt(int32_t code) {
  int t = kcmn_fcc2mt_aud(code);
  if (t != KCMN_MT_AUD_NONE) return t;
  t = kcmn_fcc2mt_vid(code);
  if (t != KCMN_MT_VID_NONE) return t;
  return kcmn_fcc2mt_sub(code);
}

}  // extern "C"
