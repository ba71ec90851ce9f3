// Noise substitution: a linear congruential generator gives 14-bit noise,
// which is scaled so that the band's energy is 2^(s/2) in the spectral scale.
#include "aac/decoder/pns.h"

#include <algorithm>
#include <cmath>

#include "common/fixed.h"

namespace {

// The floating-point root is only a first estimate, since a double cannot hold every 64-bit value.
// The two loops then step it to the exact floor.
uint64_t isqrt64(uint64_t v) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// (i * 2^e * step) >> 14 without overflow: e far outside what encoders
// send is clamped so that G * n still fits 64 bits.
int64_t noise_gain(int64_t i, int32_t energy) {
  // The arithmetic shift floors, so quotient and remainder agree for negative energies too: -3
  // gives e = -1 and step 1, which is 2^(-1 + 1/4).
  const int e = energy >> 2;
  const int64_t step = kaacd_tbl_pns_scale[energy & 3];
  constexpr int64_t kMaxGain = int64_t{1} << 49;
  if (e < 0) {
    const int64_t t = -e >= 31 ? 0 : i >> -e;
    return (t * step) >> 14;
  }
  const int64_t p = i * step;  // below 2^46
  if (e <= 14) return std::min<int64_t>((p << e) >> 14, kMaxGain);
  const int up = e - 14;
  // The limit is shifted down instead of p up, so the test itself cannot overflow. Noise lines
  // stay within 2^13, so the largest product is 2^62.
  if (up >= 49 || p > (kMaxGain >> up)) return kMaxGain;
  return p << up;
}

}  // namespace

int olmk::aac::band_limit(const kaacd_ch_rec *ch) {
  const int table = ch->window_sequence == KAACD_EIGHT_SHORT ? 15 : 51;
  int n = ch->max_sfb;
  if (n > ch->num_swb) n = ch->num_swb;
  if (n > table) n = table;
  return n < 0 ? 0 : n;
}

void olmk::aac::noise_band(int32_t *lines, int width, int32_t energy, uint32_t *state) {
  uint32_t s = *state;
  int64_t sum = 0;
  for (int k = 0; k < width; ++k) {
    s = s * 1664525u + 1013904223u;
    const int32_t n = static_cast<int32_t>(s) >> 18;
    lines[k] = n;
    sum += int64_t{n} * n;
  }
  *state = s;
  // All lines are already zero here, and r would be a zero divisor below.
  if (sum == 0) return;
  const int64_t r = static_cast<int64_t>(isqrt64(static_cast<uint64_t>(sum)));
  // Dividing by the norm r scales the band to unit energy in Q30. With r = 1000 and energy 40, the
  // gain is 1073741 << 10, and a line of 500 becomes 511.
  const int64_t gain = noise_gain((int64_t{1} << 30) / r, energy);
  for (int k = 0; k < width; ++k) lines[k] = static_cast<int32_t>((gain * lines[k]) >> 30);
}

void olmk::aac::noise_substitution(const kaacd_ch_rec *ch, int32_t *spectrum, uint32_t *state,
                                   const uint8_t *partner_cb, const uint8_t *partner_ms, uint32_t *saved) {
  const int bands = band_limit(ch);
  const int groups = ch->num_window_groups > 8 ? 8 : ch->num_window_groups;
  int w = 0;
  for (int g = 0; g < groups; ++g) {
    for (int j = 0; j < ch->window_group_length[g] && w < 8; ++j, ++w) {
      for (int b = 0; b < bands; ++b) {
        const int idx = 16 * g + b;
        if (ch->sfb_cb[idx] != KAACD_NOISE_HCB) continue;
        const int width = ch->swb_offset[b + 1] - ch->swb_offset[b];
        int32_t *lines = spectrum + 128 * w + ch->swb_offset[b];
        // Scale factors are shared by a group, but generator states are kept per window, hence w
        // here and g in idx.
        const int slot = (16 * w + b) & 127;  // long windows: w = 0, b < 51
        if (!partner_cb) {
          saved[slot] = *state;
          if (width > 0) noise_band(lines, width, ch->sf[idx], state);
        } else if (width > 0) {
          if (partner_cb[idx] == KAACD_NOISE_HCB && partner_ms[idx] == 1) {
            // Replaying the first channel's state gives both channels the same noise pattern, each
            // at its own energy. Working on a copy leaves the running generator untouched.
            uint32_t copy = saved[slot];
            noise_band(lines, width, ch->sf[idx], &copy);
          } else {
            noise_band(lines, width, ch->sf[idx], state);
          }
        }
      }
    }
  }
}
