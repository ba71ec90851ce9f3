// Base plus exclusive tiles: the spectrum from the base's coded bandwidth on
// (all of it when the base coded nothing), with base plus's own channel
// groups, global step, step offsets and scale factors, and levels from the
// adaptive coefficient decoders read from the plus layer, stored plainly or
// corrected by a predictor along frequency.
#include <cstring>

#include "common/fixed.h"
#include "wma/pro/plus_bp.h"

namespace olmk::wma {
namespace {

constexpr int32_t kOneQ30 = 0x40000000;
// This is 0.70703125 in Q30, that is 181/256, slightly below the root of one half.
constexpr int32_t kHalfSqrt2Q30 = 0x2D400000;
// The two extremes of a signed six-bit step serve as escapes, so a plain step spans -31 to 30.
constexpr int32_t kStepEscUp = 31, kStepEscDown = -32;
constexpr int32_t kStepBroken = 62;
constexpr int32_t kPredSegments = 16;  // taps per segment

int32_t log2i(int32_t v) { return v > 0 ? static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(v))) : 0; }

int32_t corrupt() {
  say_corrupt();
  return kErrBrokenFrame;
}

bool bits(PlusState *s, int32_t n, uint32_t *v) {
  *v = 0;
  // A width of 0 succeeds with value 0 and reads nothing, which lets callers pass computed widths
  // for fields that have only one possible value.
  if (n <= 0) return true;
  if (n > 31 || !plus_needs(s, n)) return false;
  *v = kcmn_bsr_read(&s->r, n);
  return true;
}

// 0, 10, 110, 111.
int32_t prefix3(PlusState *s, int32_t *v) {
  int32_t t = 0;
  // The value is the number of leading ones, and the third one needs no closing zero.
  while (t < 3) {
    if (!plus_needs(s, 1)) return kErrPlusShort;
    if (kcmn_bsr_read1(&s->r) == 0) break;
    ++t;
  }
  *v = t;
  return 0;
}

void identity(kwmadp_ch_grp_info &g, int32_t t) {
  g.predefined = 1;
  g.kind = kGroupIdentity;
  // The matrix is packed with a row stride of t, the channels in the group, not the capacity of
  // the group storage.
  for (int32_t i = 0; i < t; ++i)
    for (int32_t j = 0; j < t; ++j) g.matrix[i * t + j] = i == j ? kOneQ30 : 0;
}

void clear_group(kwmadp_ch_grp_info &g, int32_t n) {
  g.count = 0;
  // Here n is the channel capacity the group was set up for. Rotation indices and signs are left
  // alone, because read_groups writes the ones in use for every group that is not predefined.
  std::memset(g.member, 0, static_cast<size_t>(n));
  g.pass = g.predefined = g.kind = g.all_bands = 0;
  std::memset(g.band_on, 0, sizeof g.band_on);
  std::memset(g.matrix, 0, sizeof(int32_t) * static_cast<size_t>(n * n));
}

void copy_group(kwmadp_ch_grp_info &d, const kwmadp_ch_grp_info &g, int32_t n) {
  d.count = g.count;
  std::memcpy(d.member, g.member, static_cast<size_t>(n));
  d.pass = g.pass;
  d.predefined = g.predefined;
  d.kind = g.kind;
  d.all_bands = g.all_bands;
  std::memcpy(d.band_on, g.band_on, sizeof d.band_on);
  // The contents go into the arrays d already has, so both groups need storage for n channels. One
  // channel has no rotation pairs to copy.
  if (n > 1 && d.rot_idx && g.rot_idx) std::memcpy(d.rot_idx, g.rot_idx, static_cast<size_t>(n * (n - 1) / 2));
  std::memcpy(d.sign, g.sign, static_cast<size_t>(n));
  std::memcpy(d.matrix, g.matrix, sizeof(int32_t) * static_cast<size_t>(n * n));
}

int32_t read_groups(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  BpState *b = s->bp_state;
  const int32_t N = b->groups_n;
  const int32_t B = o->cur_bands > 28 ? 28 : o->cur_bands;
  uint32_t v = 0;
  // A mono stream has a single possible grouping, so no bits are read for it.
  if (o->channels == 1 && p->coded_channels == 1) {
    kwmadp_ch_grp_info &g = b->groups[0];
    clear_group(g, N);
    g.count = 1;
    g.member[0] = 1;
    identity(g, 1);
    g.all_bands = 1;
    b->group_count = 1;
    return 0;
  }
  b->group_count = 0;
  std::memset(b->assigned, 0, sizeof b->assigned);
  for (int32_t i = 0; i < o->sfrm_channels && i < N; ++i) clear_group(b->groups[i], N);
  if (!bits(s, 1, &v)) return kErrPlusShort;
  if (v) return corrupt();
  int32_t left = o->sfrm_channels;
  while (left > 0) {
    if (b->group_count >= o->channels || b->group_count >= N) return corrupt();
    kwmadp_ch_grp_info &g = b->groups[b->group_count];
    clear_group(g, N);
    int32_t t = 0;
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      if (b->assigned[ch]) continue;
      uint32_t in = 1;
      // Membership bits are sent only while three or more channels are unassigned; otherwise all
      // the remaining ones join. With five channels, bits 11000 form a pair, 100 then takes one
      // channel, and the last two form a group without any bits. left does not change until the
      // group is finished.
      if (left >= 3 && !bits(s, 1, &in)) return kErrPlusShort;
      if (!in) continue;
      g.member[ch] = 1;
      b->assigned[ch] = 1;
      ++t;
    }
    // An empty group would leave the number of remaining channels unchanged, so it is refused.
    if (t == 0) return corrupt();
    g.count = static_cast<uint32_t>(t);
    if (t == 1) {
      identity(g, 1);
    } else if (t == 2) {
      if (!bits(s, 1, &v)) return kErrPlusShort;
      // For a pair, 0 selects sum and difference, 10 the identity and 11 coded rotations. For
      // larger groups below, 0 is the identity, 10 the table matrix and 11 coded rotations.
      if (v == 0) {
        const int32_t m[4] = {kHalfSqrt2Q30, -kHalfSqrt2Q30, kHalfSqrt2Q30, kHalfSqrt2Q30};
        g.predefined = 1;
        g.kind = kGroupSumDiff;
        std::memcpy(g.matrix, m, sizeof m);
      } else {
        if (!bits(s, 1, &v)) return kErrPlusShort;
        if (v == 0) identity(g, 2);
      }
    } else {
      if (!bits(s, 1, &v)) return kErrPlusShort;
      if (v == 0) {
        identity(g, t);
      } else {
        if (!bits(s, 1, &v)) return kErrPlusShort;
        if (v == 0) {
          g.predefined = 1;
          g.kind = kGroupTable;
          if (p->mct && t <= p->mct_n && p->mct[t])
            for (int32_t i = 0; i < t; ++i) std::memcpy(g.matrix + i * t, p->mct[t][i], sizeof(int32_t) * static_cast<size_t>(t));
        }
      }
    }
    if (!g.predefined) {
      for (int32_t i = 0; i < t * (t - 1) / 2; ++i) {
        if (!bits(s, 6, &v)) return kErrPlusShort;
        // Angle indices run from -32 to 31 and are stored modulo 256, so a reader of this byte has
        // to sign-extend it: the code 30 is -2 and is held as 254.
        g.rot_idx[i] = static_cast<uint8_t>(static_cast<int32_t>(v) - 32);
      }
      for (int32_t i = 0; i < t; ++i) {
        if (!bits(s, 1, &v)) return kErrPlusShort;
        g.sign[i] = static_cast<uint8_t>(v);
      }
    }
    // An identity transform does the same in every band, so its band flags are set without reading
    // anything and all_bands keeps its 0.
    if (t == 1 || (g.predefined && g.kind == kGroupIdentity)) {
      std::memset(g.band_on, 1, static_cast<size_t>(B));
    } else {
      if (!bits(s, 1, &v)) return kErrPlusShort;
      g.all_bands = static_cast<uint8_t>(v);
      if (v) {
        std::memset(g.band_on, 1, static_cast<size_t>(B));
      } else {
        if (!plus_needs(s, B)) return kErrPlusShort;
        for (int32_t k = 0; k < B; ++k) g.band_on[k] = static_cast<uint8_t>(kcmn_bsr_read1(&s->r));
      }
    }
    ++b->group_count;
    left -= t;
  }
  return 0;
}

// The core's groups become base plus's; groups coded by rotations get their
// matrix from the core's rule for the same angles and signs.
int32_t share_groups(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  BpState *b = p->plus->bp_state;
  // Both sides must have the same capacity, as the copies below use groups_n for the member and
  // matrix sizes of either one.
  if (p->groups == nullptr || p->groups_n != b->groups_n) return corrupt();
  for (int32_t g = 0; g < b->group_count; ++g) copy_group(p->groups[g], b->groups[g], b->groups_n);
  p->group_count = b->group_count;
  if (p->core.ch_xform) {
    const int32_t r = p->core.ch_xform(ctx);
    if (r < 0) return corrupt();
  }
  // Only matrices derived from rotations come back; predefined ones are already complete in base
  // plus's groups. The core's own groups stay overwritten with those of this tile.
  for (int32_t g = 0; g < b->group_count; ++g)
    if (!b->groups[g].predefined)
      std::memcpy(b->groups[g].matrix, p->groups[g].matrix, sizeof(int32_t) * static_cast<size_t>(b->groups_n * b->groups_n));
  return 0;
}

int32_t read_global_step(AudObj *o, PlusState *s) {
  BpState *b = s->bp_state;
  // The default follows the sample width: 16 valid bits give 90. The six-bit code is a signed
  // correction to it, so a code of 40 is 8 - 32 = -24 and leads to 66.
  const int32_t d = (o->valid_bits * 90) >> 4;
  uint32_t u = 0;
  if (!bits(s, 6, &u)) {
    b->global_step = d;
    return kErrPlusShort;
  }
  const int32_t v = static_cast<int32_t>(u & 31u) - static_cast<int32_t>(u & 32u);
  int32_t q = d + v;
  if (v == kStepEscUp || v == kStepEscDown) {
    const int32_t sign = v == kStepEscUp ? 1 : -1;
    // An escape adds five-bit amounts in its own direction until one is below 31. From 90, the
    // code 31 followed by 31 and 4 gives 156. The range test applies only while another amount is
    // still to come.
    for (;;) {
      if (!bits(s, 5, &u)) {
        b->global_step = q;
        return kErrPlusShort;
      }
      q += sign * static_cast<int32_t>(u);
      if (u < 31) break;
      if (q < 1) {
        b->global_step = kStepBroken;
        return corrupt();
      }
    }
  }
  b->global_step = q;
  return 0;
}

int32_t read_step_offsets(AudObj *o, PlusState *s) {
  BpState *b = s->bp_state;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) b->ch[o->sfrm_ch_idx[i]].step_offset = 0;
  if (o->sfrm_channels == 1) return 0;
  uint32_t m = 0, v = 0;
  if (!bits(s, 3, &m) || !plus_needs(s, o->sfrm_channels)) return kErrPlusShort;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    BpChannel &c = b->ch[o->sfrm_ch_idx[i]];
    if (!bits(s, 1, &v)) return kErrPlusShort;
    // With m = 0 the flag itself is the offset, 0 or 1. Otherwise a set flag is followed by m bits
    // that hold the offset less one, so m = 3 with bits 101 gives 6.
    if (m == 0 || v == 0) {
      c.step_offset = static_cast<int32_t>(v);
      continue;
    }
    if (!bits(s, static_cast<int32_t>(m), &v)) return kErrPlusShort;
    c.step_offset = static_cast<int32_t>(v) + 1;
  }
  return 0;
}

// The levels of a channel from the coded start: the decoder's triples in
// logical positions, each stored at the actual position that actual_of
// gives for it (plain storing: the logical one), when the tile holds it.
template <typename Actual>
int32_t store_levels(DecCtx *ctx, int32_t ch, Actual actual_of) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PcInfo *pc = &o->pc[ch];
  const int32_t st = p->plus->bp_state->coded_start;
  // A rebuilt channel has nothing to store into, but its triples are still decoded so that the
  // reader ends up at the next channel's data.
  int32_t *dst = p->pc[ch].rebuilt ? nullptr : pc->coef;
  const int32_t n = o->sfrm_size, size = pc->sfrm_size;
  if (size < 1 || n < 1) return corrupt();
  p->rl.esc_run_width = static_cast<uint16_t>(log2i(pc->coded_count - 1) + 1);
  int32_t r = p->slot(ctx, pc);
  if (r < 0) return r;
  int32_t pos = o->coef_idx + o->last_run + 1;
  // actual_of has to be called exactly once per decoded triple and in order, because the mapping
  // of remapped_levels adds up the runs it is given.
  int64_t at = actual_of(pos, o->last_run);
  auto store = [&]() {
    // The first comparison also turns away INT64_MAX, the mark for a position outside the scan,
    // before st + at could overflow.
    if (dst && at <= n - 1 - st && st + at < size) dst[st + at] = bp_level_value(o);
  };
  while (pos >= 0 && pos < n - 1) {
    if (at < 0) return corrupt();
    store();
    // The decoder state is moved on before the next triple is read, since the following position
    // is counted from coef_idx.
    o->coef_idx = static_cast<int16_t>(pos);
    if ((r = p->slot(ctx, pc)) < 0) return r;
    pos = o->coef_idx + o->last_run + 1;
    at = actual_of(pos, o->last_run);
  }
  if (pos < 0 || at < 0) return corrupt();
  // A level on the last logical position ends the channel without another read. Landing on n
  // stores nothing and is accepted; going further is refused below.
  if (pos == n - 1) store();
  o->coef_idx = static_cast<int16_t>(pos > INT16_MAX ? INT16_MAX : pos);
  if (pos > n) return corrupt();
  return 0;
}

int32_t plain_levels(DecCtx *ctx, int32_t ch) {
  return store_levels(ctx, ch, [](int32_t pos, int32_t) { return static_cast<int64_t>(pos); });
}

// Harmonic scan: the positions of a tonal spectrum read harmonic by
// harmonic, a window round each harmonic's start first, then one position
// per harmonic and round; the levels go to the scanned positions.
int32_t harmonic_levels(DecCtx *ctx, int32_t ch) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  BpState *b = s->bp_state;
  PcInfo *pc = &o->pc[ch];
  const int32_t size = pc->sfrm_size, n = o->sfrm_size;
  // The work area holds three parts: size / 8 + 1 harmonic starts, the scan order of size entries,
  // and size / 8 + 1 running positions.
  if (size < 16 || n < 1 || size + 2 * (size / 8 + 1) > b->work_n) return corrupt();
  uint32_t v = 0;
  if (!bits(s, log2i(size / 16), &v)) return kErrPlusShort;
  const int32_t P = static_cast<int32_t>(v);
  if (P <= 6 || P >= size / 16) return corrupt();
  if (!bits(s, 3, &v)) return kErrPlusShort;
  // The harmonic spacing is in eighths of a coefficient. P = 9 with fraction 4 gives L = 84, a
  // spacing of 10.5, and at size 256 this makes H = 24 harmonics.
  const int32_t L = 8 * (P + 1) + static_cast<int32_t>(v);
  const int32_t H = 8 * size / L;
  if (!bits(s, 3, &v)) return kErrPlusShort;
  const int32_t first = static_cast<int32_t>(v);
  if (!bits(s, H < 2 ? 0 : log2i(H - 1) + 1, &v)) return kErrPlusShort;
  const int32_t K = static_cast<int32_t>(v);
  if (K > H) return corrupt();
  if (!bits(s, 2, &v)) return kErrPlusShort;
  const int32_t w = static_cast<int32_t>(v);
  int16_t *pos = b->work, *scan = b->work + size / 8 + 1;
  int32_t starts = 1;
  pos[0] = 0;
  for (int32_t k = 1; k < size / 8; ++k) {
    // Each start is the rounded harmonic position moved down by w, and not below 0. For L = 84 and
    // w = 1 the first two harmonics start at 10 and 20.
    const int32_t x = (k * L + 4) / 8 - w;
    const int32_t q = x > 0 ? x : 0;
    if (q >= size) break;
    pos[starts++] = static_cast<int16_t>(q);
  }
  // A first harmonic past the last would scan positions twice.
  if (starts <= K || first > K) return corrupt();
  int32_t m = 0;
  for (int32_t i = 0; i < pos[first]; ++i) scan[m++] = static_cast<int16_t>(i);
  int16_t *next = scan + size;  // each harmonic's next position
  for (int32_t h = first; h < K; ++h) next[h - first] = pos[h];
  // In the first round each harmonic gives the w + 1 positions from its start, and in later rounds
  // one more each, until it meets the next harmonic's start. Every position between the first and
  // the last start is thus scanned once.
  while (m < pos[K]) {
    const int32_t before = m;
    for (int32_t h = first; h < K; ++h) {
      int16_t &c = next[h - first];
      if (c >= pos[h + 1]) continue;
      scan[m++] = c++;
      while (c - pos[h] <= w && c < pos[h + 1]) scan[m++] = c++;
    }
    if (m == before) break;
  }
  // Past the last harmonic the order is natural again, so the scan covers the whole sub-frame.
  for (int32_t i = pos[K]; i < size; ++i) scan[m++] = static_cast<int16_t>(i);
  return store_levels(ctx, ch, [&](int32_t q, int32_t) { return q >= 0 && q < m ? static_cast<int64_t>(scan[q]) : INT64_MAX; });
}

// Runs remapped through an order table: short runs stay, the runs around
// the table's centre N are reordered so that the likeliest take the
// shortest codes. Actual positions follow the mapped runs.
int32_t remapped_levels(DecCtx *ctx, int32_t ch) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  BpState *b = s->bp_state;
  PcInfo *pc = &o->pc[ch];
  const int32_t size = pc->sfrm_size, n = o->sfrm_size;
  if (size < 8 || n < 1) return corrupt();
  uint32_t v = 0;
  if (!bits(s, log2i(size / 8), &v)) return kErrPlusShort;
  const int32_t N = static_cast<int32_t>(v) + 1;
  int32_t M = 0;
  if (N >= 4) {
    if (!bits(s, log2i(N / 2 - 1) + 1, &v)) return kErrPlusShort;
    M = static_cast<int32_t>(v);
  }
  const int32_t T = 2 * (size / 8);
  if (T > b->work_n) return corrupt();
  int16_t *table = b->work;
  // Entries that the reordering does not reach keep their own run.
  for (int32_t i = 0; i < T; ++i) table[i] = static_cast<int16_t>(i);
  int32_t at = M;
  auto put = [&](int32_t x) {
    if (at < T) table[at] = static_cast<int16_t>(x);
    ++at;
  };
  // From slot M on, values alternate between those around N and those rising from M until the two
  // meet. For N = 8 and M = 2, slots 2 to 11 hold 8, 2, 7, 9, 3, 6, 10, 4, 5, 11. Values past the
  // end of the table are counted but not stored.
  for (int32_t t = 0; at < T; ++t) {
    put(N - t);
    if (t > 0) put(N + t);
    if (N - t == M + t) break;
    put(M + t);
    if (N - t == M + t + 1) break;
  }
  // The mapped position carries over from one triple to the next. With the table for N = 8 and M =
  // 2, coded runs 2 and 0 lead to positions 8 and 9, while the logical ones are 2 and 3.
  int64_t actual = -1;
  return store_levels(ctx, ch, [&](int32_t, int32_t run) {
    actual += (run >= 0 && run < T ? table[run] : run) + 1;
    return actual;
  });
}

// A predictor along frequency, per segment of the channel.
int32_t predicted_levels(DecCtx *ctx, int32_t ch) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  PcInfo *pc = &o->pc[ch];
  const int32_t size = pc->sfrm_size;
  int32_t code = 0, r;
  if ((r = prefix3(s, &code)) < 0) return r;
  const int32_t order = 1 << code;
  uint32_t v = 0;
  if (!bits(s, 3, &v)) return kErrPlusShort;
  const int32_t prec = static_cast<int32_t>(v) + 1;
  int32_t segs = 1;
  uint32_t mask = 1;
  if (size >= 129) {
    const int32_t S = size >> 7;
    if (!bits(s, log2i(S), &v)) return kErrPlusShort;
    segs = static_cast<int32_t>(v) + 1;
    // A single segment keeps the mask of 1 and is always predicted; several segments send one flag
    // each, with the first segment in the top bit.
    if (segs > 1 && !bits(s, segs, &mask)) return kErrPlusShort;
  }
  if (segs > kPredSegments) return corrupt();
  int32_t taps[kPredSegments][8];
  for (int32_t g = 0; g < segs; ++g)
    for (int32_t k = 0; k < order; ++k) {
      if (!bits(s, prec + 2, &v)) return kErrPlusShort;
      // Taps are signed with prec fraction bits. For prec = 3 the five-bit code covers -15 to 16,
      // that is -1.875 to 2. They are read for every segment, even one whose flag is off.
      taps[g][k] = static_cast<int32_t>(v) - (1 << (prec + 1)) + 1;
    }
  // The levels just stored are prediction residuals and follow the taps in the stream, so the
  // predictor can run only after this call.
  if ((r = plain_levels(ctx, ch)) < 0) return r;
  if (p->pc[ch].rebuilt || pc->coef == nullptr) return 0;
  const int32_t seg_len = size / segs;
  if (seg_len < 1 || size % segs != 0) return corrupt();
  const int32_t st = s->bp_state->coded_start, h = p->level_shift;
  int32_t *x = pc->coef + st;
  // The loop must go upwards, because each prediction uses coefficients already corrected. The
  // first ones, as many as the order, stay as coded.
  for (int32_t i = order; i < size - st; ++i) {
    const int32_t g = i / seg_len;
    if (!((mask >> (segs - 1 - g)) & 1u)) continue;
    int64_t acc = 0;
    // The fraction bits are taken off first, so the prediction works on whole levels. With one tap
    // of 4, prec = 3 and a previous level of 5, (20 + 4) >> 3 adds 3 levels.
    for (int32_t k = 0; k < order; ++k) acc += static_cast<int64_t>(x[i - 1 - k] >> h) * taps[g][k];
    const int64_t pred = (acc + (static_cast<int64_t>(1) << (prec - 1))) >> prec;
    x[i] = olmk::add_wrap(x[i], static_cast<int32_t>(static_cast<uint32_t>(pred) << h));
  }
  return 0;
}

}  // namespace

// Fields are read strictly in stream order: restart parameters, groups, scale factors, global step
// and offsets, then each channel's levels. Reconstruction starts only when all channels are read.
// An error returns at once and leaves the tile partly decoded.
int32_t bp_exclusive_tile(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  BpState *b = s->bp_state;
  BpHeader &h = s->bph;
  uint32_t v = 0;
  int32_t r;
  if (h.restart) {
    // After a restart the previous tile's scale factors no longer count as valid for any channel
    // of this sub-frame.
    for (int32_t i = 0; i < o->sfrm_channels; ++i) b->ch[o->sfrm_ch_idx[i]].prev_valid = 0;
    if (h.repeat) {
      int32_t t = 0;
      if ((r = prefix3(s, &t)) < 0) return r;
      h.band_table = t;
      if (!bits(s, 2, &v)) return kErrPlusShort;
      h.order = static_cast<uint8_t>(v >> 1);
      h.linear = static_cast<uint8_t>(v & 1u);
      if (!h.linear) {
        if (!bits(s, 2, &v)) return kErrPlusShort;
        h.nonlin_mode = static_cast<int32_t>(v);
        bp_set_non_linear_quant(&h);
      }
      if (!bits(s, 1, &v)) return kErrPlusShort;
      h.core_sf = static_cast<uint8_t>(v);
    }
    if (!bits(s, 2, &v)) return kErrPlusShort;
    b->sf_step = static_cast<int32_t>(v) + 1;
    h.restart = 0;
  }
  // This has to be settled before the channel loop, which sets coded flags itself. When the base
  // coded no channel, base plus starts at coefficient 0.
  bool any = false;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) any = any || o->pc[o->sfrm_ch_idx[i]].coded;
  b->coded_start = any ? p->coef_bound : 0;
  bp_adapt(o, s);
  if (b->bands < 1) return corrupt();
  if ((r = read_groups(ctx)) < 0 || (r = share_groups(ctx)) < 0) return r;
  b->use = b->groups;
  b->use_count = b->group_count;
  if ((r = bp_dec_tile_sf(ctx)) < 0) return r;
  if ((r = read_global_step(o, s)) < 0 || (r = read_step_offsets(o, s)) < 0) return r;
  if (!any) p->coef_bound = 1;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    PcInfo *pc = &o->pc[ch];
    ProPc &pp = p->pc[ch];
    BpChannel &c = b->ch[ch];
    if (!pc->coded) pp.coded_len = 1;
    const int32_t size = pc->sfrm_size;
    // The level decoders write only the positions they reach, so everything from the coded start
    // has to be zero beforehand. The base's coefficients below it are kept.
    if (!pp.rebuilt && pc->coef != nullptr && size > b->coded_start)
      std::memset(pc->coef + b->coded_start, 0, sizeof(int32_t) * static_cast<size_t>(size - b->coded_start));
    if (!bits(s, 1, &v)) return kErrPlusShort;
    if (v) pc->coded = 1;
    c.not_coded = v == 0;
    if (!v) continue;
    // Counting from -1 makes the first run equal to the first position. The slot is set for each
    // channel so that store_levels draws its triples from the decoder used here.
    o->coef_idx = -1;
    p->slot = get_nxt_bp_run_dec_vec_tbl_idx;
    int32_t tool = 0;
    if ((r = prefix3(s, &tool)) < 0) return r;
    switch (tool) {
      case 0: r = plain_levels(ctx, ch); break;
      case 1: r = predicted_levels(ctx, ch); break;
      case 2: r = harmonic_levels(ctx, ch); break;
      default: r = remapped_levels(ctx, ch); break;
    }
    if (r < 0) return r;
  }
  int32_t top = 1;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    PcInfo *pc = &o->pc[ch];
    ProPc &pp = p->pc[ch];
    if (!pp.rebuilt && pc->coef != nullptr) {
      // The coded length becomes the last nonzero position plus one. A channel without a nonzero
      // level in this area keeps the length it had, as does a rebuilt one.
      for (int32_t k = pc->sfrm_size - 1; k >= b->coded_start && k >= 0; --k)
        if (pc->coef[k] != 0) {
          pp.coded_len = static_cast<uint16_t>(k + 1);
          break;
        }
    }
    if (pp.coded_len > top) top = pp.coded_len;
  }
  p->coef_bound = static_cast<uint16_t>(top);
  // The peaks go first because they offset the scale factors that reconstruction then applies; the
  // original values are put back only afterwards.
  if ((r = bp_tile_peaks(o, s, false)) < 0 || (r = bp_recon_coefs(o, s)) < 0) return r;
  bp_restore_peak_sf(o, s);
  return 0;
}

}  // namespace olmk::wma
