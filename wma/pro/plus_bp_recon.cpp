// Base plus coefficient reconstruction: the levels an overlay or exclusive
// tile stored go through the inverse channel transform of their group, the
// inverse quantisation of their band and, in overlay tiles, the weights of
// their range, so that they land on the scale of the base layer's
// coefficients; the positions they make non-zero are marked for frequency
// extension.
#include <cmath>
#include <cstring>
#include <vector>

#include "common/fixed.h"
#include "wma/pro/plus_bp.h"

namespace olmk::wma {
namespace {

constexpr int32_t kSqrt2Q8 = 362;  // 1.414 in Q8
constexpr int32_t kQ30 = 30;

// Bits run from the lowest of each byte upward: position 10 is bit 2 of byte 1.
bool bit_of(const uint8_t *m, int32_t i) { return (m[i >> 3] >> (i & 7)) & 1u; }

// The channels of one group that take part in the current subframe; the first n entries of ch are
// valid.
struct Members {
  int32_t ch[kPlusChannels];
  int32_t n;
};

// Entries follow the order of sfrm_ch_idx, and inv_ch_xform uses the same order for the rows and
// columns of the group's matrix, so it must not change. A group without a member table gives n =
// 0, which turns the later steps into no-ops.
Members members_of(const AudObj *o, const kwmadp_ch_grp_info &g) {
  Members m{};
  for (int32_t i = 0; i < o->sfrm_channels && m.n < kPlusChannels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if (g.member != nullptr && g.member[ch]) m.ch[m.n++] = ch;
  }
  return m;
}

// Guards the in-place writes to a channel's coefficients. The quantiser and weight steps skip just
// the channel that fails this test, while the channel transform gives up the whole group.
bool writable(const AudObj *o, int32_t ch) { return !o->pro->pc[ch].rebuilt && o->pc[ch].coef != nullptr; }

// The scale of the channel's buffer at this point: the base's coefficients
// carry the headroom shift of the pre-scaling less the step's allowance.
uint32_t pre_scale(const AudObj *o, int32_t ch) {
  const V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
  // Lowering acc_shift by k raises this result by k, which is how make_room passes its change on
  // to the steps computed later. For a channel the base left uncoded, make_room sets acc_shift to
  // allowance + level_shift, so the result is 0.
  return static_cast<uint32_t>(hc.allowance - hc.acc_shift + o->pro->level_shift);
}

int32_t counted_ranges(const PlusState *s, const AudObj *o, int32_t ch) {
  const ProState *p = o->pro;
  // The peak search may append one more range behind the stored ones. Every walk over overlay
  // ranges takes its count from here, so that measuring, marking, scaling and weighting cover the
  // same positions.
  int32_t n = s->bp_state->ch[ch].range_count;
  if (s->peak_result && o->version >= 3 && p->mode23 && p->plus_mode > kPlusMode2 && s->peak[ch].count > 0) ++n;
  return n < kBpRangeSlots - 1 ? n : kBpRangeSlots - 1;
}

template <typename Fn>
void each_range_position(const PlusState *s, const AudObj *o, int32_t ch, int32_t n, Fn fn) {
  // Both ends of a range are inclusive and are clipped to the smaller of subframe size and
  // transform length: with size 4, the range -2 to 5 visits 0 to 3. Positions come in range order
  // without removing duplicates, so callers that scale in place rely on ranges that don't overlap.
  const BpChannel &c = s->bp_state->ch[ch];
  const int32_t size = o->pc[ch].sfrm_size < o->pc[ch].xform_len ? o->pc[ch].sfrm_size : o->pc[ch].xform_len;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t a = c.ranges[r][0] < 0 ? 0 : c.ranges[r][0];
    const int32_t e = c.ranges[r][1] < size ? c.ranges[r][1] : size - 1;
    for (int32_t i = a; i <= e; ++i) fn(r, i);
  }
}

// Channels of an overlay group: positions the base left empty; exclusive:
// positions from the coded start.
void inv_ch_xform(AudObj *o, PlusState *s, const kwmadp_ch_grp_info &g, const Members &m, bool overlay) {
  const ProState *p = o->pro;
  BpState *b = s->bp_state;
  // A transform needs at least two members; a predefined identity group has nothing to undo.
  if (p->chex_on || g.count == 1 || m.n < 2 || (g.predefined && g.kind == kGroupIdentity)) return;
  // Each output mixes all members, so one channel that can't be written leaves the whole group as
  // it is.
  for (int32_t k = 0; k < m.n; ++k)
    if (!writable(o, m.ch[k])) return;
  const int32_t L = o->pc[o->sfrm_ch_idx[0]].xform_len;
  const int32_t B = o->cur_bands > 28 ? 28 : o->cur_bands;
  const int32_t start = overlay ? 0 : b->coded_start;
  const uint8_t *first_mask = b->ch[m.ch[0]].mask;
  // The positions a channel may change: all in an exclusive tile, and in an overlay tile those
  // whose mask bit is clear, so the base's own coefficients stay untouched.
  auto open = [&](int32_t ch, int32_t i) { return !overlay || !bit_of(b->ch[ch].mask, i); };
  for (int32_t band = 0; band < B && o->cur_edges != nullptr; ++band) {
    int32_t end = o->cur_edges[band + 1] < L ? o->cur_edges[band + 1] : L;
    // The band end drops to the shortest member, because every member is read at the same index.
    for (int32_t k = 0; k < m.n; ++k)
      if (o->pc[m.ch[k]].sfrm_size < end) end = o->pc[m.ch[k]].sfrm_size;
    int32_t i0 = o->cur_edges[band] > start ? o->cur_edges[band] : start;
    if (i0 < 0) i0 = 0;
    if (g.predefined && g.kind == kGroupSumDiff && o->channels == 2 && m.n == 2) {
      int32_t *x0 = o->pc[m.ch[0]].coef, *x1 = o->pc[m.ch[1]].coef;
      for (int32_t i = i0; i < end; ++i) {
        // With the transform on, the first member's mask decides for both channels, since the pair
        // is mixed as one. With it off, each channel is tested against its own mask.
        if (g.band_on[band]) {
          if (overlay && bit_of(first_mask, i)) continue;
          // Both inputs are read before either is written: 5 and 3 become 2 and 8.
          const int32_t a = x0[i], c = x1[i];
          x0[i] = olmk::sub_wrap(a, c);
          x1[i] = olmk::add_wrap(c, a);
        } else {
          // One plus the square root of two, as base plus scales its
          // single-channel bands of a sum-and-difference pair.
          if (open(m.ch[0], i)) x0[i] = olmk::add_wrap(x0[i], olmk::mul_shift(x0[i], kSqrt2Q8, 8));
          // 362 in Q8 is about 1.414, so 100 gains 141 and becomes 241.
          if (open(m.ch[1], i)) x1[i] = olmk::add_wrap(x1[i], olmk::mul_shift(x1[i], kSqrt2Q8, 8));
        }
      }
      continue;
    }
    if (!g.band_on[band] || g.matrix == nullptr) continue;
    const int32_t t = m.n;
    for (int32_t i = i0; i < end; ++i) {
      if (overlay && bit_of(first_mask, i)) continue;
      // The inputs are copied first because the outputs go back to the same positions. The matrix
      // is stored row by row, t by t, in Q30, where 1 << 30 stands for 1.0.
      int32_t in[kPlusChannels], out[kPlusChannels];
      for (int32_t c = 0; c < t; ++c) in[c] = o->pc[m.ch[c]].coef[i];
      for (int32_t r = 0; r < t; ++r) {
        int32_t acc = 0;
        for (int32_t c = 0; c < t; ++c) acc = olmk::add_wrap(acc, olmk::mul_shift(g.matrix[r * t + c], in[c], kQ30));
        out[r] = acc;
      }
      for (int32_t r = 0; r < t; ++r) o->pc[m.ch[r]].coef[i] = out[r];
    }
  }
}

FastFloat step_at(int32_t q, uint32_t pre) { return kwmadp_qst_calc_quant_step_pro(q, pre); }

// The levels of the non-linear quantiser: the table, extended by its last
// step above its end.
int32_t nonlinear_ratio(const BpHeader &h, int32_t a) {
  // Returns level divided by index in Q16, so the caller can multiply the already scaled value by
  // it. With the table 0, 65536, 165140, index 2 gives 82570 (about 1.26). Index 4 lies past the
  // end: 165140 + 2 * 99604 = 364348, divided by 4 is 91087. Without a usable table the ratio is
  // 1.0.
  const int32_t n = h.levels_n;
  if (h.levels == nullptr || n < 2 || a <= 0) return 1 << 16;
  const int64_t t = a < n ? h.levels[a]
                          : static_cast<int64_t>(h.levels[n - 1]) +
                                static_cast<int64_t>(h.levels[n - 1] - h.levels[n - 2]) * (a - (n - 1));
  return olmk::sat32(t / a);
}

void inv_quant(AudObj *o, PlusState *s, const Members &m, bool overlay) {
  BpState *b = s->bp_state;
  const BpHeader &h = s->bph;
  for (int32_t k = 0; k < m.n; ++k) {
    const int32_t ch = m.ch[k];
    if (!writable(o, ch)) continue;
    int32_t *x = o->pc[ch].coef;
    BpChannel &c = b->ch[ch];
    const uint32_t pre = pre_scale(o, ch);
    if (overlay) {
      const V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
      const int32_t sf_step = hc.mask_step, largest = o->pc[ch].max_mask, offset = hc.modifier;
      const int32_t B = b->bands > 28 ? 28 : b->bands;
      // The band index moves forward and never back, so the ranges must come in ascending order;
      // the inner loop may cross several bands at once when a gap lies between ranges.
      int32_t band = 0;
      bool moved = false;
      // The step index falls below the global step by the distance to the largest scale factor:
      // global 40, factor 3, largest 5, sf_step 2 and offset 1 give 40 - 4 + 1 = 37. make_room
      // repeats this formula for its bound, so the two must change together.
      FastFloat st = step_at(b->global_step + (c.sf[0] - largest) * sf_step + offset, pre);
      each_range_position(s, o, ch, counted_ranges(s, o, ch), [&](int32_t, int32_t i) {
        while (band < B - 1 && i >= b->edges[band + 1]) {
          ++band;
          moved = true;
          st = step_at(b->global_step + (c.sf[band] - largest) * sf_step + offset, pre);
        }
        // Band 0 takes the whole mantissa, whatever the fraction count.
        x[i] = moved ? bp_apply_step(x[i], st)
                     : olmk::sat32(olmk::shr_sat64(static_cast<int64_t>(x[i]) * st.m, st.f));
      });
      continue;
    }
    if (b->bands < 1) continue;
    const int32_t L = o->pc[o->sfrm_ch_idx[0]].xform_len;
    const int32_t lim = L < o->pc[ch].sfrm_size ? L : o->pc[ch].sfrm_size;
    const int32_t shift = o->pro->level_shift;
    for (int32_t band = 0; band < b->bands; ++band) {
      // Bands that end before the coded start hold base coefficients alone; a band that straddles
      // it is entered at coded_start below.
      if (b->edges[band + 1] < b->coded_start) continue;
      const FastFloat st =
          step_at(c.step_offset + b->global_step + (c.sf[band] - c.largest_sf) * b->sf_step, pre);
      const int32_t end = b->edges[band + 1] < lim ? b->edges[band + 1] : lim;
      for (int32_t i = b->edges[band] > b->coded_start ? b->edges[band] : b->coded_start; i < end; ++i) {
        if (i < 0) continue;
        if (h.linear) {
          x[i] = bp_apply_step(x[i], st);
          continue;
        }
        const int32_t v = x[i];
        // The integer level is the magnitude without its level_shift fraction bits. It is taken in
        // 64 bits because negating INT32_MIN would overflow 32, and is clamped to INT32_MAX.
        const int32_t a = (v < 0 ? -static_cast<int64_t>(v) : v) >> shift > INT32_MAX
                              ? INT32_MAX
                              : static_cast<int32_t>((v < 0 ? -static_cast<int64_t>(v) : v) >> shift);
        if (a == 0) continue;
        // The sign comes from v, as the ratio is positive. With shift 2, a unit step and the ratio
        // 82570, v = 8 has level 2 and yields 8 * 82570 >> 16 = 10, or 2.5 in quarter units.
        const int64_t y = static_cast<int64_t>(bp_apply_step(v, st)) * nonlinear_ratio(h, a);
        x[i] = olmk::sat32(y >> 16);
      }
    }
  }
}

// The weights of an overlay tile's ranges; offset 16 when the weights came
// first (the step of -16 dB follows at the end).
void inv_weight(AudObj *o, PlusState *s, const Members &m) {
  const BpHeader &h = s->bph;
  const int32_t offset = h.weights_first ? 16 : 0;
  for (int32_t k = 0; k < m.n; ++k) {
    const int32_t ch = m.ch[k];
    if (!writable(o, ch)) continue;
    const BpChannel &c = s->bp_state->ch[ch];
    int32_t *x = o->pc[ch].coef;
    // With weight_step 2 and weight 3 the index is -6. If the weights came first it is 16 - 6 =
    // 10, and the closing step of -16 in bp_recon_coefs brings the sum back to -6.
    const FastFloat one = step_at(offset - h.weight_step * c.single_weight, 0);
    int32_t cur = -1;
    FastFloat st = one;
    each_range_position(s, o, ch, counted_ranges(s, o, ch), [&](int32_t r, int32_t i) {
      // The step is computed again when the range changes; cur starts at -1 so that the first
      // range gets its own. Ranges past the stored weights count as weight 0.
      if (!h.single_weight && r != cur) {
        cur = r;
        st = step_at(offset - h.weight_step * (r < kBpWeights ? c.weights[r] : 0), 0);
      }
      x[i] = bp_apply_step(x[i], st);
    });
  }
}

// The base's coefficients carry as much headroom shift as 32 bits allowed
// for them; base-plus values may be louder. A channel whose base-plus values
// could pass 2^30 at its shift gives up the bits they need: its base part
// is shifted down and the shift lowered. A channel the base left uncoded
// starts with the fraction bits of the levels.
void make_room(AudObj *o, PlusState *s) {
  // Runs before any scaling, while the buffers still hold raw levels. The first pass finds each
  // channel's largest magnitude, the second turns it into a bound and shifts where needed, and the
  // last aligns group members.
  const ProState *p = o->pro;
  BpState *b = s->bp_state;
  const BpHeader &h = s->bph;
  const bool overlay = h.overlay != 0;
  double level[kPlusChannels] = {};
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
    if (!b->base_coded[ch]) hc.acc_shift = hc.allowance + p->level_shift;
    if (!writable(o, ch)) continue;
    const int32_t *x = o->pc[ch].coef;
    int64_t m = 0;
    auto take = [&](int32_t k) { m = x[k] < 0 ? (-static_cast<int64_t>(x[k]) > m ? -static_cast<int64_t>(x[k]) : m) : (x[k] > m ? x[k] : m); };
    if (overlay) {
      each_range_position(s, o, ch, counted_ranges(s, o, ch), [&](int32_t, int32_t k) { take(k); });
    } else {
      const int32_t size = o->pc[ch].sfrm_size < o->pc[ch].xform_len ? o->pc[ch].sfrm_size : o->pc[ch].xform_len;
      for (int32_t k = b->coded_start < 0 ? 0 : b->coded_start; k < size; ++k) take(k);
    }
    level[ch] = static_cast<double>(m);
  }
  // A separate pass, because a group's sum needs the levels of all its members first.
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    if (!writable(o, ch)) continue;
    // Largest level of the channel's group (a transform sums them), its
    // largest step and weight.
    double lv = level[ch];
    for (int32_t g = 0; g < b->use_count && b->use != nullptr; ++g) {
      const kwmadp_ch_grp_info &grp = b->use[g];
      if (grp.member == nullptr || !grp.member[ch]) continue;
      double sum = 0;
      for (int32_t k = 0; k < o->sfrm_channels; ++k)
        if (grp.member[o->sfrm_ch_idx[k]]) sum += level[o->sfrm_ch_idx[k]];
      // The factor 2.5 covers the largest gain of the sum-and-difference branch, about 2.414.
      lv = sum * 2.5;
    }
    if (lv == 0) continue;
    const V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
    const BpChannel &c = b->ch[ch];
    double top = 0;
    const int32_t nb = overlay ? (b->bands > 28 ? 28 : b->bands) : b->bands;
    for (int32_t band = 0; band < nb; ++band) {
      const int32_t q = overlay ? b->global_step + (c.sf[band] - o->pc[ch].max_mask) * hc.mask_step + hc.modifier
                                : c.step_offset + b->global_step + (c.sf[band] - c.largest_sf) * b->sf_step;
      const FastFloat st = step_at(q, pre_scale(o, ch));
      // Turns mantissa and fraction count into a real number: m = 3 with f = 1 is 1.5.
      const double v = std::ldexp(static_cast<double>(st.m), -st.f);
      top = v > top ? v : top;
    }
    if (overlay) {
      // Starting at 1 keeps weights below one from lowering the bound.
      double w = 1;
      const int32_t offset = h.weights_first ? 16 : 0;
      const int32_t n = h.single_weight ? 1 : (c.range_count < kBpWeights ? c.range_count : kBpWeights);
      for (int32_t r = 0; r < n; ++r) {
        const FastFloat st = step_at(offset - h.weight_step * (h.single_weight ? c.single_weight : c.weights[r]), 0);
        const double v = std::ldexp(static_cast<double>(st.m), -st.f);
        w = v > w ? v : w;
      }
      top *= w;
    } else if (!h.linear && h.levels != nullptr && h.levels_n > 1) {
      top *= 4;  // a non-linear level of up to about a^1.6
    }
    const double bound = lv * top;
    // Finds the smallest shift that brings the bound below 2^30: a bound of 5 * 2^30 needs k = 3,
    // and exactly 2^30 needs k = 1.
    int32_t k = 0;
    while (k < 62 && std::ldexp(bound, -k) >= 1073741824.0) ++k;
    if (k == 0) continue;
    int32_t *x = o->pc[ch].coef;
    const int32_t len = o->pc[ch].xform_len;
    if (overlay) {
      const uint8_t *m = c.mask;
      const int32_t size = o->pc[ch].sfrm_size;
      // Base and overlay values share one buffer. Positions inside the ranges are still levels and
      // take the new shift through pre_scale, so the shift here applies to the rest.
      std::vector<uint8_t> bp(static_cast<size_t>(len > 0 ? len : 0), 0);
      each_range_position(s, o, ch, counted_ranges(s, o, ch), [&](int32_t, int32_t q) { bp[static_cast<size_t>(q)] = 1; });
      (void)m;
      (void)size;
      for (int32_t q = 0; q < len; ++q)
        if (!bp[static_cast<size_t>(q)]) x[q] = static_cast<int32_t>(olmk::shr_sat64(x[q], k));
    } else {
      for (int32_t q = 0; q < len && q < b->coded_start; ++q) x[q] = static_cast<int32_t>(olmk::shr_sat64(x[q], k));
    }
    o->ctx->v3h.ch[ch].acc_shift -= k;
  }
  // Steps before the transform: the members' values must share one unit
  // when the transform mixes them.
  if (overlay || h.order == 0 || p->chex_on) return;
  // Reached when the quantiser is undone before the transform in an exclusive tile. Members move
  // to the lowest shift of their group: with 6 and 4, the first channel's base part goes down by 2
  // bits and its shift becomes 4.
  for (int32_t g = 0; g < b->use_count && b->use != nullptr; ++g) {
    const kwmadp_ch_grp_info &grp = b->use[g];
    const Members m = members_of(o, grp);
    if (m.n < 2 || (grp.predefined && grp.kind == kGroupIdentity)) continue;
    int32_t low = INT32_MAX;
    for (int32_t k = 0; k < m.n; ++k) low = o->ctx->v3h.ch[m.ch[k]].acc_shift < low ? o->ctx->v3h.ch[m.ch[k]].acc_shift : low;
    for (int32_t k = 0; k < m.n; ++k) {
      V3Hdr::Ch &hc = o->ctx->v3h.ch[m.ch[k]];
      const int32_t d = hc.acc_shift - low;
      if (d == 0 || !writable(o, m.ch[k])) continue;
      int32_t *x = o->pc[m.ch[k]].coef;
      for (int32_t q = 0; q < o->pc[m.ch[k]].xform_len && q < b->coded_start; ++q) x[q] = static_cast<int32_t>(olmk::shr_sat64(x[q], d));
      hc.acc_shift = low;
    }
  }
}

}  // namespace

int32_t bp_apply_step(int32_t v, FastFloat step) {
  const int32_t F = step.f;
  // For long fractions the mantissa is cut first so that the remaining shift is 32. With m = 2^30
  // and F = 34 the mantissa becomes 2^28, and v = 64 gives 4, the same as 64 / 16. The result
  // saturates to 32 bits.
  if (F > 32) {
    const int64_t m = olmk::shr_sat64(step.m, F - 32);
    return olmk::sat32(olmk::shr_sat64(static_cast<int64_t>(v) * m, 32));
  }
  return olmk::sat32(olmk::shr_sat64(static_cast<int64_t>(v) * step.m, F));
}

int32_t bp_recon_coefs(AudObj *o, PlusState *s) {
  ProState *p = o->pro;
  BpState *b = s->bp_state;
  const bool overlay = s->bph.overlay != 0;
  // Must come first: it may lower acc_shift, from which inv_quant derives its steps.
  make_room(o, s);
  if (!overlay) {
    bool zero = true;
    for (int32_t i = 0; i < o->sfrm_channels; ++i) zero = zero && !o->pc[o->sfrm_ch_idx[i]].coded;
    // When no channel of an exclusive tile was coded by the base, the frequency extension state
    // starts afresh, and coded_len restarts at 1 for mark to raise.
    if (zero) {
      if (p->fex_on) {
        freq_ex_set_ch_dep_grp(o, s, b->use, b->use_count);
        freq_ex_zero_non_zero_mask(o, s);
      }
      for (int32_t i = 0; i < o->sfrm_channels; ++i) p->pc[o->sfrm_ch_idx[i]].coded_len = 1;
    }
  }
  for (int32_t g = 0; g < b->use_count && b->use != nullptr; ++g) {
    const kwmadp_ch_grp_info &grp = b->use[g];
    const Members m = members_of(o, grp);
    for (int32_t k = 0; k < m.n; ++k) {
      const int32_t ch = m.ch[k];
      ProPc &pp = p->pc[ch];
      const int32_t f = s->fex_ch[ch];
      // A failure ends the tile at once; groups handled before it have already been changed in
      // place.
      if (freqex_set_group(o, s, ch, 0) < 0) {
        say_corrupt();
        return kErrBrokenFrame;
      }
      if (!p->fex_on || !writable(o, ch) || f != ch || !o->pc[ch].coded) continue;
      const int32_t *x = o->pc[ch].coef;
      // Marks are taken from the levels before this group is transformed or scaled, so a level
      // that later shrinks to zero still counts. A non-zero value at 99 raises coded_len to 100.
      auto mark = [&](int32_t i) {
        if (x[i] == 0) return;
        freqex_set_non_zero_mask(o, s, static_cast<uint32_t>(i));
        if (pp.coded_len <= i) pp.coded_len = static_cast<uint16_t>(i + 1);
      };
      if (overlay) {
        each_range_position(s, o, ch, counted_ranges(s, o, ch), [&](int32_t, int32_t i) { mark(i); });
      } else {
        const int32_t size = o->pc[ch].sfrm_size < o->pc[ch].xform_len ? o->pc[ch].sfrm_size : o->pc[ch].xform_len;
        for (int32_t i = b->coded_start < 0 ? 0 : b->coded_start; i < size; ++i) mark(i);
      }
      if (pp.coded_len > p->coef_bound) p->coef_bound = pp.coded_len;
    }
    if (!overlay) {
      // The order field says which step is undone first. With 0 the transform mixes raw levels;
      // otherwise it mixes scaled values, which is why make_room aligned the members' shifts.
      if (s->bph.order == 0) {
        inv_ch_xform(o, s, grp, m, false);
        inv_quant(o, s, m, false);
      } else {
        inv_quant(o, s, m, false);
        inv_ch_xform(o, s, grp, m, false);
      }
    } else if (!s->bph.weights_first) {
      inv_ch_xform(o, s, grp, m, true);
      inv_quant(o, s, m, true);
      inv_weight(o, s, m);
    } else {
      inv_weight(o, s, m);
      inv_ch_xform(o, s, grp, m, true);
      inv_quant(o, s, m, true);
      // Takes back the offset of 16 that inv_weight added, at the same range positions.
      const FastFloat st = step_at(-16, 0);
      for (int32_t k = 0; k < m.n; ++k) {
        const int32_t ch = m.ch[k];
        if (!writable(o, ch)) continue;
        int32_t *x = o->pc[ch].coef;
        each_range_position(s, o, ch, counted_ranges(s, o, ch), [&](int32_t, int32_t i) { x[i] = bp_apply_step(x[i], st); });
      }
    }
  }
  return 0;
}

}  // namespace olmk::wma
