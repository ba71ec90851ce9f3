// Layer III short-block reordering (whole line pairs, following the cycles of
// the permutation so no scratch buffer is needed) and alias reduction.
#include <cstdint>

#include "common/fixed.h"
#include "mpeg_audio/fixed_point.h"
#include "mpeg_audio/kernels.h"
#include "mpeg_audio/layer3.h"
#include "olmkac/exports/mpeg_audio.h"

namespace {

constexpr int kLines = 576;

// Where the pair at band-relative line p of a band of width n goes: window w's
// pair (f, f+1) ends at 3f + 2w.
inline int pair_dest(int p, int n) {
  if (p < n) return 3 * p;
  if (p < 2 * n) return 3 * (p - n) + 2;
  return 3 * (p - 2 * n) + 4;
}

void reorder_band(int32_t *band, int n) {
  const int idx = n / 2 - 1;
  if (idx < 0 || idx >= 33) return;
  const uint8_t *cycles = kmp123d_tbl_ro_lc_pos[idx];
  if (!cycles) return;
  int leader = 2;
  for (int i = 0;;) {
    const int len = cycles[i++];
    int32_t held0 = band[leader], held1 = band[leader + 1];
    int p = leader;
    for (int k = 0; k <= len; ++k) {
      p = pair_dest(p, n);
      const int32_t t0 = band[p], t1 = band[p + 1];
      band[p] = held0;
      band[p + 1] = held1;
      held0 = t0;
      held1 = t1;
    }
    leader = cycles[i++];
    if (leader == 0) break;
  }
}

// Bands one after another until the limit is reached (at least one band).
uint32_t reorder_bands(int32_t *lines, int32_t limit, const uint8_t *widths, bool low16) {
  uint32_t covered = 0;
  do {
    const int n = *widths;
    if (n < 2) break;
    covered += 3u * static_cast<uint32_t>(n);
    reorder_band(lines, n);
    lines += 3 * n;
    widths += 3;
  } while (static_cast<int32_t>(low16 ? (covered & 0xFFFF) : covered) < limit);
  return covered;
}

}  // namespace

extern "C" {

KCMN_API uint32_t kmp123d_reorder(int32_t *lines, uint16_t limit, const uint8_t *widths) {
  return reorder_bands(lines, limit, widths, true);
}

}  // extern "C"

namespace olmk::mpa {

void l3_reorder_short(kmp123d_work *w, int32_t gc) {
  const int start = 18 * w->long_sb[gc];
  const int n = w->nz_lines[gc];
  if (n == 0) {
    w->nz_lines[gc] = static_cast<uint16_t>(start);
    return;
  }
  const uint32_t covered = reorder_bands(w->xr + kLines * gc + start, n - start,
                                         w->band_widths[gc] + w->grch[gc].long_bands, false);
  w->nz_lines[gc] = static_cast<uint16_t>(start + static_cast<int>(covered));
}

}  // namespace olmk::mpa

extern "C" {

KCMN_API void kmp123d_alias_reduction(int32_t *lines, int64_t count) {
  const int32_t *cs = kmp123d_tbl_ar_csca;
  const int32_t *ca = kmp123d_tbl_ar_csca + 8;
  for (int64_t k = 0; k < count; ++k) {
    int32_t *lo = lines + 18 * k + 17;
    int32_t *hi = lines + 18 * k + 18;
    for (int i = 0; i < 8; ++i) {
      const int32_t a = lo[-i], b = hi[i];
      lo[-i] = olmk::add_wrap(olmk::mul_q31(cs[i], a), olmk::mul_q31(ca[i], b));
      hi[i] = olmk::sub_wrap(olmk::mul_q31(cs[i], b), olmk::mul_q31(ca[i], a));
    }
  }
}

}  // extern "C"

namespace olmk::mpa {

void l3_alias_reduce(kmp123d_work *w, int32_t gc) {
  int32_t count = w->alias_sb[gc];
  if (count < 1) return;
  if (count > 31) count = 31;
  olmk::mpa::kernels().alias_reduction(w->xr + kLines * gc, count);
}

}  // namespace olmk::mpa
