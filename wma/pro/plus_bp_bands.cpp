// Base-plus band layouts: four tables of upper band edges in Hz (28 bands,
// and the same bands cut into parts of about 1600, 800 and 400 Hz), their
// edges in coefficients at every sub-frame size, and the band groups that
// follow the core's Bark bands.
#include "wma/pro/plus.h"

namespace wma {
namespace {

const int32_t kSfFreqInf[28] = {100,  200,  300,  400,  510,  630,  770,  920,   1080,  1270,
                                1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,  5300,  6400,
                                7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};

}  // namespace

int32_t bp_freq_table(int32_t table, int32_t *hz) {
  static const int32_t kWidth[4] = {0, 1600, 800, 400};
  if (table < 0 || table > 3) return 0;
  int32_t n = 0, a = 0;
  for (int32_t b : kSfFreqInf) {
    if (table == 0) {
      hz[n++] = b;
      continue;
    }
    const int32_t k = (b - a) / kWidth[table] > 1 ? (b - a) / kWidth[table] : 1;
    const int32_t s = (b - a) / k;
    for (int32_t i = 1; i < k; ++i) hz[n++] = a + i * s;
    hz[n++] = b;
    a = b;
  }
  return n;
}

void set_sf_idx(const AudObj *o, const int32_t *edges_hz, int32_t n_edges, int16_t *bounds, int32_t *counts) {
  const int64_t F = 2 * static_cast<int64_t>(o->frame), half = F / 2;
  int32_t n = 0;
  bounds[0] = 0;
  for (int32_t i = 0; i < n_edges && bounds[n] < half; ++i) {
    const int64_t c = o->sample_rate > 0 ? static_cast<int64_t>(edges_hz[i]) * F / o->sample_rate : 0;
    const int64_t r = (c + 2) / 4 * 4;
    if (r > bounds[n]) bounds[++n] = static_cast<int16_t>(r);
  }
  bounds[n] = static_cast<int16_t>(half);
  counts[0] = n;
  for (int32_t s = 1; s < o->size_count && s < 8; ++s) {
    int32_t m = 0, last = 0;
    for (int32_t e = 1; e <= n; ++e) {
      const int32_t v = ((bounds[e] + (1 << (s + 1))) >> (s + 2)) * 4;
      if (v > last) last = v, ++m;
    }
    counts[s] = n < 1 ? 0 : m;
  }
}

int32_t kwmadp_base_plus_get_sf_idx(const int16_t *bounds, int32_t count, int16_t *out, int32_t shift) {
  if (shift == 0) {
    for (int32_t i = 0; i <= count; ++i) out[i] = bounds[i];
    return 0;
  }
  int32_t n = 0;
  for (int32_t e = 1; e <= count; ++e) {
    const int32_t v = ((bounds[e] + (1 << (shift + 1))) >> (shift + 2)) * 4;
    if (v > out[n]) out[++n] = static_cast<int16_t>(v);
  }
  return 0;
}

int32_t bp_group_starts(const int16_t *edges, int32_t bands, const int32_t *bark, int32_t bark_n, uint8_t *starts) {
  int32_t j = 0;
  for (int32_t i = 0; i < bands; ++i) {
    starts[i] = 0;
    while (j < bark_n - 1 && (edges[i] + edges[i + 1]) >> 1 >= bark[j + 1]) {
      starts[i] = 1;
      ++j;
    }
  }
  if (bands > 0) starts[0] = 1;
  return 0;
}

}  // namespace wma
