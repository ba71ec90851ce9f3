// Forward transform of one channel's block, the low-pass at the audio
// bandwidth, and the scalefactor band layout that quantisation and the
// writer share.
#include <cstdint>
#include <cstring>

#include "aac/encoder/aace_records.h"

namespace {

void lpf(int32_t *coef, int32_t n, int32_t bw, int32_t sf_index) {
  const int64_t recip = kaace_tbl_fs_recip[sf_index];
  // r: bandwidth in Hz x 2^20 / sample rate.
  const int64_t r = (int64_t{bw} * recip * 512 + (int64_t{1} << 31)) >> 32;
  const int64_t c = (int64_t{n} * 8192 * r + (int64_t{1} << 31)) >> 32;
  const int64_t k = (c < n - 1 ? c : n - 1) + 1;
  for (int64_t i = k < 0 ? 0 : k; i < n; ++i) coef[i] = 0;
}

}  // namespace

extern "C" {

KCMN_API void kaace_tf_lpf(int32_t *coef, int32_t seq, int32_t bandwidth_q8, int32_t sf_index) {
  if (!coef || sf_index < 0 || sf_index > 11) return;
  lpf(coef, seq == KAACE_EIGHT_SHORT ? 128 : 1024, bandwidth_q8, sf_index);
}

KCMN_API void kaace_tf(kaace_state *s, int32_t c, const int16_t *hist, int32_t *scratch, int32_t *spectrum) {
  if (!s || !hist || !scratch || !spectrum || c < 0 || c >= KAACE_MAX_CH) return;
  kaace_ics_info &ics = s->ics[c];
  const uint32_t seq = ics.window_sequence;
  if (seq != KAACE_EIGHT_SHORT) {
    kaac_mdct(hist, scratch, spectrum, seq, 0, 0);
    lpf(spectrum, 1024, s->bandwidth, s->sf_index);
    const int nb = kaace_tbl_max_sfb_long[s->sf_index];
    ics.max_sfb = static_cast<uint32_t>(nb);
    ics.coded_bands = static_cast<uint8_t>(nb);
    ics.window_groups = 1;
    std::memset(ics.group_len, 0, sizeof ics.group_len);
    ics.group_len[0] = 1;
    ics.sf_grouping = 0;
    s->offset[0] = 0;
    for (int b = 0; b < nb; ++b) s->offset[b + 1] = s->offset[b] + s->w_long[b];
    return;
  }

  for (int w = 0; w < 8; ++w) {
    kaac_mdct(hist + 448 + 128 * w, scratch + 128 * w, spectrum + 128 * w, KAACE_EIGHT_SHORT, 0, 0);
    lpf(spectrum + 128 * w, 128, s->bandwidth, s->sf_index);
  }
  const int nb = kaace_tbl_max_sfb_short[s->sf_index];
  ics.window_groups = 1;
  std::memset(ics.group_len, 0, sizeof ics.group_len);
  ics.group_len[0] = 8;
  ics.max_sfb = static_cast<uint32_t>(nb);

  // Band-interleaved order: band b of every window of a group, band after band.
  int32_t *dst = scratch;
  int first_win = 0;
  s->offset[0] = 0;
  int ob = 0;
  for (int g = 0; g < ics.window_groups; ++g) {
    const int len = ics.group_len[g];
    int start = 0;
    for (int b = 0; b < nb; ++b) {
      const int width = s->w_short[b];
      for (int w = first_win; w < first_win + len; ++w) {
        std::memcpy(dst, spectrum + 128 * w + start, sizeof(int32_t) * static_cast<size_t>(width));
        dst += width;
      }
      s->offset[ob + 1] = s->offset[ob] + len * width;
      ++ob;
      start += width;
    }
    first_win += len;
  }
  std::memcpy(spectrum, scratch, sizeof(int32_t) * KAACE_FRAME);
  ics.coded_bands = static_cast<uint8_t>(ics.window_groups * nb);

  // Bit 7 - w is set when window w continues the group of window w - 1.
  uint32_t grouping = 0;
  int group_of[8] = {0};
  for (int g = 0, w = 0; g < ics.window_groups; ++g)
    for (int i = 0; i < ics.group_len[g]; ++i) group_of[w++] = g;
  for (int w = 1; w < 8; ++w)
    if (group_of[w] == group_of[w - 1]) grouping |= 1u << (7 - w);
  ics.sf_grouping = grouping;
}

}  // extern "C"
