// Block switching: a transient detector one call ahead of the transform, and
// the window-sequence rules that keep every run of short blocks between a
// LONG_START and a LONG_STOP block.
#include <cstdint>

#include "aac/encoder/aace_records.h"
#include "common/fixed.h"

namespace {

// High-pass coefficients, Q32.
constexpr int64_t kB0 = 1851756518;   // also b2
constexpr int64_t kB1 = -3703513036;
constexpr int64_t kC1 = -2178269570;  // feedback on s0
constexpr int64_t kC2 = 933789208;    // feedback on s1

// Attack factors per division into 2, 4, 8 and 16 segments, Q32.
constexpr int64_t kAttack[4] = {1395864372, 858993460, 322122548, 214748364};
constexpr int kSegments[4] = {2, 4, 8, 16};

// The low 16 bits of the sum's upper word, as a signed value: the filter wraps.
inline int32_t hi16(int64_t sum) { return olmk::wrap16(olmk::wrap32(sum >> 32)); }

using olmk::shl_wrap64;

void hpf(int32_t *st, const int16_t *in, int16_t *out) {
  int32_t s0 = st[0], s1 = st[1];
  for (int i = 0; i < KAACE_FRAME; ++i) {
    const int64_t x = in[i];
    const int32_t y = hi16(x * kB0 + shl_wrap64(s0, 32));
    s0 = hi16(x * kB1 + shl_wrap64(s1, 32) + y * kC1);
    s1 = hi16(x * kB0 + y * kC2);
    out[i] = static_cast<int16_t>(y);
  }
  st[0] = s0;
  st[1] = s1;
}

}  // namespace

extern "C" {

KCMN_API void kaace_hpf(int32_t *state, const int16_t *in, int16_t *out) {
  if (!state || !in || !out) return;
  hpf(state, in, out);
}

KCMN_API int32_t kaace_transient_detect(kaace_state *s, const int16_t *samples, int32_t c) {
  if (!s || !samples || c < 0 || c >= KAACE_MAX_CH) return KAACE_ONLY_LONG;
  int16_t y[KAACE_FRAME];
  hpf(s->hpf[c], samples, y);

  int16_t(*pk)[17] = s->peaks[c];
  for (int d = 0; d < 4; ++d) {
    pk[d][0] = pk[d][kSegments[d]];
    for (int k = 1; k <= 16; ++k) pk[d][k] = 0;
  }
  for (int seg = 0; seg < 16; ++seg) {
    int32_t m = 0;
    for (int i = 64 * seg; i < 64 * seg + 64; ++i) {
      int32_t a = y[i] < 0 ? -y[i] : y[i];
      if (a > 32767) a = 32767;
      if (a > m) m = a;
    }
    pk[3][seg + 1] = static_cast<int16_t>(m);
  }
  for (int d = 2; d >= 0; --d)
    for (int seg = 0; seg < kSegments[d]; ++seg) {
      const int16_t a = pk[d + 1][2 * seg + 1], b = pk[d + 1][2 * seg + 2];
      pk[d][seg + 1] = a > b ? a : b;
    }

  if ((pk[0][1] > pk[0][2] ? pk[0][1] : pk[0][2]) < 101) return KAACE_ONLY_LONG;
  for (int d = 0; d < 4; ++d)
    for (int k = 1; k <= kSegments[d]; ++k)
      if (int64_t{pk[d][k]} * kAttack[d] > shl_wrap64(pk[d][k - 1], 32)) return KAACE_EIGHT_SHORT;
  return KAACE_ONLY_LONG;
}

KCMN_API void kaace_blksw(kaace_state *s) {
  if (!s || !s->handle) return;
  const int nch = s->channels;
  const int16_t *hist = s->handle->history;
  for (int c = 0; c < nch; ++c) {
    s->prev_seq[c] = static_cast<int32_t>(s->ics[c].window_sequence);
    s->ics[c].window_sequence = static_cast<uint32_t>(s->next_seq[c]);
    s->next_seq[c] = kaace_transient_detect(s, hist + c * KAACE_HIST + 1536, c);
  }
  if (nch == 2 && s->next_seq[0] != s->next_seq[1]) s->next_seq[0] = s->next_seq[1] = KAACE_EIGHT_SHORT;
  for (int c = 0; c < nch; ++c) {
    kaace_ics_info &ics = s->ics[c];
    // A stop block cannot also start the next run: stay short instead.
    if (s->prev_seq[c] == KAACE_EIGHT_SHORT && s->next_seq[c] == KAACE_EIGHT_SHORT &&
        ics.window_sequence != KAACE_EIGHT_SHORT) {
      for (int o = 0; o < nch; ++o) s->ics[o].window_sequence = KAACE_EIGHT_SHORT;
    }
    if (s->next_seq[c] == KAACE_EIGHT_SHORT && ics.window_sequence != KAACE_EIGHT_SHORT)
      ics.window_sequence = KAACE_LONG_START;
    if (ics.window_sequence == KAACE_EIGHT_SHORT && s->next_seq[c] == KAACE_ONLY_LONG)
      s->next_seq[c] = KAACE_LONG_STOP;
  }
  for (int c = 0; c < nch; ++c) s->ics[c].window_shape = 0;
  s->demand = s->ics[0].window_sequence == KAACE_EIGHT_SHORT ? 1050 : -50;
}

}  // extern "C"
