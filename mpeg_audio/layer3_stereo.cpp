// Layer III joint stereo: middle/side and intensity stereo, in place on the
// requantised lines of both channels (channel 1 lies 576 lines after channel 0).
#include <cstdint>

#include "mpeg_audio/fixed_point.h"
#include "mpeg_audio/layer3.h"
#include "olmkac/exports/mpeg_audio.h"

namespace {

using olmk::mpa::mul;
using olmk::shl_wrap;
using olmk::add_wrap;
using olmk::sub_wrap;

constexpr int kLines = 576;

// The 1/sqrt(2) of middle/side is already folded into the requantisation.
void mid_side(int32_t *l, int from, int to) {
  int32_t *r = l + kLines;
  for (int i = from; i < to; ++i) {
    const int32_t a = l[i], b = r[i];
    l[i] = add_wrap(a, b);
    r[i] = sub_wrap(a, b);
  }
}

// L * k in Q30 rounded down to a multiple of 4; the old right line is dropped.
void intensity(int32_t *l, int n, int32_t kl, int32_t kr) {
  int32_t *r = l + kLines;
  for (int i = 0; i < n; ++i) {
    const int32_t a = l[i];
    l[i] = shl_wrap(mul(a, kl), 2);
    r[i] = shl_wrap(mul(a, kr), 2);
  }
}

int last_nonzero(const int32_t *r, int count) {
  int n = count;
  while (n > 0 && r[n - 1] == 0) --n;
  return n;
}

// MPEG-1 positions 8..15 (four-bit scale factors of the low bands) and the
// -1 of an exhausted reader have no factor pair: they act as position 7, the
// band that is not intensity coded.
int legal_position(int p) { return (p < 0 || p > 7) ? 7 : p; }

// Without intensity stereo, middle/side over what either channel coded.
void ms_only(kmp123d_work *w, int g) {
  int32_t *l = w->xr + 2 * kLines * g;
  const int n = w->nz_lines[2 * g] > w->nz_lines[2 * g + 1] ? w->nz_lines[2 * g] : w->nz_lines[2 * g + 1];
  if (w->ms_stereo && n > 0) mid_side(l, 0, n);
  w->nz_lines[2 * g] = w->nz_lines[2 * g + 1] = static_cast<uint16_t>(n);
}

}  // namespace

namespace olmk::mpa {

void l3_stereo_mpeg1(kmp123d_work *w) {
  for (int g = 0; g < 2; ++g) {
    if (!w->i_stereo) {
      ms_only(w, g);
      continue;
    }
    int32_t *l = w->xr + 2 * kLines * g;
    const int right = 2 * g + 1;
    const uint16_t *start_of = w->band_starts[right];
    const uint8_t *width = w->band_widths[right];
    const int16_t *pos = w->is_pos[right];
    const int cnt_l = w->nz_lines[2 * g];
    const int last_r = last_nonzero(l + kLines, w->nz_lines[right]);
    const bool ms = w->ms_stereo != 0;

    int first = 0, start = 0;
    if (last_r > 0) {
      int j = 0;
      while (start_of[j + 1] < last_r) ++j;
      first = j + 1;
      start = start_of[first];
    }
    int n_l = 0, end = 0;
    if (cnt_l > 0) {
      while (start_of[n_l] < cnt_l) ++n_l;
      end = start_of[n_l];
    }

    if (last_r > cnt_l) {
      if (ms) mid_side(l, 0, start);
    } else {
      int n = 0;
      for (int b = first + 1; b < n_l; ++b)
        if (legal_position(pos[b]) < 8) ++n;
      if (ms) mid_side(l, 0, start);
      const int32_t(*coef)[2] = ms ? kmp123d_tbl_js_coef_isms : kmp123d_tbl_js_coef_is;
      int at = start;
      for (int b = first; b <= first + n && width[b] != 0; ++b) {
        const int p = legal_position(pos[b]);
        intensity(l + at, width[b], coef[p][0], coef[p][1]);
        at += width[b];
      }
      if (ms && first + 1 < n_l) mid_side(l, start_of[first + n + 1], end);
    }
    const int count = cnt_l > last_r ? cnt_l : last_r;
    w->nz_lines[2 * g] = w->nz_lines[right] = static_cast<uint16_t>(count);
  }
}

void l3_stereo_mpeg2_run(kmp123d_work *w, int32_t *lines, int16_t *pos, int32_t count, int32_t first, int32_t step,
                    int32_t width_start, uint32_t shift) {
  const uint8_t *widths = w->band_widths[1];
  const bool ms = w->ms_stereo != 0;
  if (count < 1) return;

  // The top band has no transmitted position: it continues the band below
  // inside the intensity region and is 0 where the region begins at it.
  if (step == 3 || count == 22) {
    const int top = step * ((count - 1) / step);
    if (first < top)
      pos[top] = pos[top - step];
    else if (first == top)
      pos[top] = 0;
  }

  const int32_t *base = kmp123d_tbl_js_power_of_two + (ms ? 0 : 2);
  for (int j = 0; j < count; j += step) {
    const int width = widths[width_start + j];
    if (width == 0) break;
    if (j < first) {
      if (ms) mid_side(lines, 0, width);
    } else {
      const int p = pos[j];
      if (p < 0) {
        if (ms) mid_side(lines, 0, width);
      } else if ((p & 1) == 0) {
        const int m = p >> shift;
        intensity(lines, width, base[0], base[m & 3] >> (m >> 2));
      } else {
        const int m = (p + 1) >> shift;
        intensity(lines, width, base[m & 3] >> (m >> 2), base[0]);
      }
    }
    if (j + step >= count) break;
    for (int k = 0; k < step; ++k) lines += widths[width_start + j + k];
  }
}

void l3_stereo_mpeg2(kmp123d_work *w) {
  if (!w->i_stereo) {
    ms_only(w, 0);
    return;
  }
  int32_t *l = w->xr;
  const kmp123d_grch_info &g1 = w->grch[1];
  const uint16_t *start_of = w->band_starts[1];
  const uint8_t *width = w->band_widths[1];
  int16_t *pos = w->is_pos[1];
  const int nl = g1.long_bands, ns = g1.short_bands;
  const uint32_t shift = 1 - (g1.scalefac_compress & 1);
  const int cnt_l = w->nz_lines[0];
  const int last_r = last_nonzero(l + kLines, w->nz_lines[1]);

  int first = 0;
  if (last_r > 0 && nl >= 1) {
    int sum = 0;
    first = nl;
    for (int n = 1; n <= nl; ++n) {
      sum += width[n - 1];
      if (sum >= last_r) {
        first = n;
        break;
      }
    }
  }
  l3_stereo_mpeg2_run(w, l, pos, nl, first, 1, 0, shift);

  if (ns > 0) {
    int32_t *short_lines = l + start_of[nl];
    for (int win = 0; win < 3; ++win) {
      int first_w = 0;
      for (int k = 0; nl + 3 * k + win < nl + ns; ++k) {
        const int e = nl + 3 * k + win;
        const int32_t *r = l + kLines + start_of[e];
        for (int i = 0; i < width[e]; ++i)
          if (r[i] != 0) {
            first_w = 3 * (k + 1);
            break;
          }
      }
      l3_stereo_mpeg2_run(w, short_lines, pos + nl + win, ns - win, first_w, 3, nl + win, shift);
      short_lines += width[nl + win];
    }
  }
  const int count = cnt_l > last_r ? cnt_l : last_r;
  w->nz_lines[0] = w->nz_lines[1] = static_cast<uint16_t>(count);
}

}  // namespace olmk::mpa
