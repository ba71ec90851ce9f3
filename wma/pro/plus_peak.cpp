// Base peaks: isolated spectral peaks above the base layer's coded bandwidth,
// with an offset of the band values above it. A channel's peak list lives on
// from sub-frame to sub-frame in frame units; each sub-frame may start a new
// list, move and thin out the old one, or move it and add peaks.
#include <cstring>

#include "wma/pro/plus.h"

namespace olmk::wma {
namespace {

// The values are the 2-bit field as it is read, so they can't be renumbered. All modes but
// kPeakNone go on to read the width and amplitudes.
enum PeakMode : uint32_t { kPeakNone = 0, kPeakNew = 1, kPeakUpdate = 2, kPeakUpdateAdd = 3 };

constexpr uint32_t kPosDrop = 11;  // position-change symbol that drops a peak
constexpr int32_t kPosCentre = 5;  // symbol of an unchanged position

const int32_t *const kLevelTables[4] = {kwmadp_tbl_bp_levels0, kwmadp_tbl_bp_levels1, kwmadp_tbl_bp_levels2,
                                        kwmadp_tbl_bp_levels3};
const uint16_t kLevelCounts[4] = {18, 18, 12, 12};

int32_t log2i(int32_t v) { return static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(v))); }

// One code symbol; the code's length must be there too.
int32_t peak_symbol(PlusState *s, const int16_t *tree, uint32_t *sym, int32_t extra) {
  uint32_t len = 0;
  const int32_t e = huff_dec_get(tree, &s->r, &len, sym, nullptr);
  // A lookup that runs out of input gets the same code as a failed plus_needs, so callers see one
  // error for a short field.
  if (e < 0) return e == kErrOnHold ? kErrPlusShort : e;
  if (!plus_needs(s, static_cast<int32_t>(len) + extra)) return kErrPlusShort;
  kcmn_bsr_skip(&s->r, static_cast<int32_t>(len));
  return 0;
}

int32_t bits_of(PlusState *s, int32_t n, uint32_t *v) {
  if (!plus_needs(s, n)) return kErrPlusShort;
  *v = n > 0 ? kcmn_bsr_read(&s->r, n) : 0u;
  return 0;
}

// Positions between frame units and the sub-frame's units, in 16 bits.
void scale_positions(BasePeakCh *c, int32_t F, int32_t S, bool to_frame) {
  if (S == F || S <= 0) return;
  // Shrinking applies when going to a shorter sub-frame or back from a longer one. With F = 2048
  // and S = 512, k is 4: frame position 1030 becomes 257 and returns as 1028, because the division
  // drops the remainder.
  const bool shrink = (S < F) != to_frame;
  const int32_t k = S < F ? F / S : S / F;
  for (int32_t i = 0; i < c->count; ++i)
    c->pos[i] = static_cast<int16_t>(shrink ? c->pos[i] / k : c->pos[i] * k);
}

// Peak levels (Q16) in the unit of the coded levels, which carry h fraction
// bits (the level shift of the coefficient decoders), so that the inverse
// weighting scales both alike.
int32_t scaled(int32_t v, int32_t h) {
  // For h = 4, the Q16 value 65536 (1.0) becomes 65536 >> 12 = 16. The left shift goes through
  // unsigned because shifting a negative or overflowing signed value may be undefined.
  if (h < 17) return v >> (16 - h);
  return static_cast<int32_t>(static_cast<uint32_t>(v) << (h - 16));
}

// The band values the offset applies to, with their count and edges.
int32_t *band_values(AudObj *o, PlusState *s, int32_t ch, int32_t *n, const int32_t **edges32,
                     const int16_t **edges16) {
  // The returned pointer is the live array, which the caller changes in place. Just one of the two
  // edge pointers is assigned, since the two sources store edges in different widths.
  ProState *p = o->pro;
  *edges32 = nullptr;
  *edges16 = nullptr;
  if (s->bp_bit) {
    *n = s->bp.bands;
    *edges16 = s->bp.edges;
    return s->bp.sf[ch];
  }
  *n = o->cur_bands;
  *edges32 = o->cur_edges;
  ProPc &pp = p->pc[ch];
  return pp.mask_first ? pp.mask[0] : pp.mask[1];
}

// Reads one channel's peak data in bitstream order: band offset, mode, level table, width,
// position changes, new peaks, amplitudes. Error returns may leave the list half updated or in
// sub-frame units; plus_dec_base_peak_ch clears it then.
int32_t decode_channel(AudObj *o, PlusState *s, int32_t ch) {
  ProState *p = o->pro;
  PcInfo *pc = &o->pc[ch];
  ProPc &pp = p->pc[ch];
  BasePeakCh *c = &s->peak[ch];
  const int32_t F = o->frame, S = pc->sfrm_size;
  const int32_t bound = s->peak_bound;
  uint32_t sym = 0, v = 0;
  int32_t r;

  // Band offset above the bound.
  if ((r = peak_symbol(s, kwmadp_tbl_bpeak_huff_mask_delta, &sym, 0)) < 0) return r;
  // Symbols 0 to 13 give -3 to 10. Symbol 14 with three more bits gives 11 to 18, and a higher
  // symbol gives -4 to -11.
  int32_t d = static_cast<int32_t>(sym) - 3;
  if (sym >= 14) {
    if ((r = bits_of(s, 3, &v)) < 0) return r;
    d = sym == 14 ? 11 + static_cast<int32_t>(v) : -4 - static_cast<int32_t>(v);
  }
  int32_t n = 0;
  const int32_t *e32;
  const int16_t *e16;
  int32_t *values = band_values(o, s, ch, &n, &e32, &e16);
  const int32_t cap = s->bp_bit ? kPeakBands : 28;
  // This must precede the memcpy into c->saved, which copies n values.
  if (n > cap || n < 0) return kErrBrokenFrame;
  if (values != nullptr && n > 0 && (e32 != nullptr || e16 != nullptr)) {
    int32_t j = 0;
    // Searching down from the top finds the last band starting below the bound; j is the one after
    // it, or 0 if there is none. Edges 0, 100, 200, 300 with bound 150 give j = 2, so bands 2 and
    // 3 both become values[1] + d.
    for (int32_t k = n - 1; k >= 0; --k) {
      const int32_t edge = e32 ? e32[k] : e16[k];
      if (edge < bound) {
        j = k + 1;
        break;
      }
    }
    const int32_t base = values[j > 0 ? j - 1 : 0];
    // The values are saved before the loop overwrites them, and c->band records where the replaced
    // ones begin.
    std::memcpy(c->saved, values, sizeof(int32_t) * static_cast<size_t>(n));
    for (int32_t i = j; i < n; ++i) values[i] = base + d;
    c->band = j;
  }

  // The band offset is read for uncoded channels too, so this exit can't move above it.
  if (!pc->coded) {
    plus_clear_peaks(c);
    return 0;
  }
  if ((r = bits_of(s, 2, &v)) < 0) return r;
  const uint32_t mode = v;
  if (mode == kPeakNone) {
    plus_clear_peaks(c);
    return 0;
  }
  if ((mode == kPeakUpdate || mode == kPeakUpdateAdd) && c->count < 1) return kErrPlusRange;
  // The table choice is held in the shared state: the first channel to get here while the flag is
  // set reads it, and later channels reuse it.
  if (s->peak_tbl_pending) {
    if ((r = bits_of(s, 2, &v)) < 0) return r;
    s->peak_tbl = kLevelTables[v];
    s->peak_tbl_n = kLevelCounts[v];
    s->peak_tbl_pending = 0;
  }
  if (s->peak_tbl == nullptr || S <= 0) return kErrBrokenFrame;
  // From here to the closing scale_positions call, positions are in sub-frame units.
  scale_positions(c, F, S, false);

  if ((r = bits_of(s, 1, &v)) < 0) return r;
  c->width = static_cast<int32_t>(v);
  if (v == 1) {
    if ((r = bits_of(s, 1, &v)) < 0) return r;
    c->width += static_cast<int32_t>(v);
  }

  if (mode == kPeakNew) {
    c->count = 0;
  } else {
    // Compacts in place: kept never passes i, so no unread position is overwritten. Symbol 5
    // leaves a peak where it is, 3 moves it down by two, and 11 removes it.
    int32_t kept = 0;
    for (int32_t i = 0; i < c->count; ++i) {
      if ((r = peak_symbol(s, kwmadp_tbl_bpeak_huff_pos_delta, &sym, 0)) < 0) return r;
      if (sym == kPosDrop) continue;
      c->pos[kept++] = static_cast<int16_t>(c->pos[i] + static_cast<int32_t>(sym) - kPosCentre);
    }
    c->count = kept;
  }
  for (int32_t i = c->count; i < kPeakMax; ++i) c->pos[i] = -1;

  if (mode == kPeakNew || mode == kPeakUpdateAdd) {
    const int32_t room = s->peak_max - c->count;
    if (room < 1) return kErrPlusRange;
    int32_t N = 1;
    // With room for just one peak the count is implied and takes no bits. Otherwise a field of at
    // most 3 bits holds N - 1, and 7 is the escape to larger counts.
    if (room > 1) {
      int32_t w = log2i(room - 1) + 1;
      if (w > 3) w = 3;
      if ((r = bits_of(s, w, &v)) < 0) return r;
      N = static_cast<int32_t>(v) + 1;
      if (v == 7) {
        if (room >= 10) {
          if ((r = bits_of(s, log2i(room - 9) + 1, &v)) < 0) return r;
          N = 8 + static_cast<int32_t>(v);
        } else {
          N = 15;
        }
      }
    }
    if (c->count + N > s->peak_max || c->count + N > kPeakMax) return kErrPlusRange;
    if ((r = bits_of(s, 2, &v)) < 0) return r;
    const bool coarse = (v & 2u) != 0, limit = (v & 1u) != 0;
    const int32_t L = log2i(S / 8);
    // Starting one below the bound lets the smallest step, 1, land on the bound itself.
    int32_t at = 0, q = bound - 1;
    for (int32_t k = 0; k < N; ++k) {
      if (q >= S) return kErrPlusRange;
      const int32_t rest = coarse ? S - 4 - q : S - 1 - q;
      int32_t b = rest >= 2 ? log2i(rest - 1) + 1 : 0;
      if (limit && b > L) b = L;
      // Coarse steps are 1 to 4 from two bits; the value 3 adds a further b-bit amount, so 3
      // followed by 6 steps by 10.
      if (coarse) {
        if ((r = bits_of(s, 2, &v)) < 0) return r;
        q += static_cast<int32_t>(v) + 1;
        if (v == 3 && b >= 1) {
          if ((r = bits_of(s, b, &v)) < 0) return r;
          q += static_cast<int32_t>(v);
        }
      } else if (b >= 1) {
        if ((r = bits_of(s, b, &v)) < 0) return r;
        q += static_cast<int32_t>(v) + 1;
      } else {
        q += 1;
      }
      while (at < c->count && c->pos[at] <= q) ++at;
      // Shifts the tail up to insert the peak. Since q only grows, at never has to go back.
      for (int32_t i = c->count; i > at; --i) c->pos[i] = c->pos[i - 1];
      c->pos[at++] = static_cast<int16_t>(q);
      ++c->count;
    }
  }

  // Amplitudes and shapes.
  int32_t *dst = s->bp_bit ? s->bp.coefs[ch] : (pp.rebuilt ? nullptr : pc->coef);
  const bool mark = p->plus_present && !s->bp_bit;
  int32_t last = bound - 1;
  const int32_t *T = s->peak_tbl;
  const int32_t m = s->peak_tbl_n;
  for (int32_t i = 0; i < c->count; ++i) {
    if ((r = peak_symbol(s, kwmadp_tbl_bpeak_huff_level, &sym, 0)) < 0) return r;
    int32_t q = static_cast<int32_t>(sym) + 1;
    if (sym == 4) {
      if ((r = bits_of(s, 4, &v)) < 0) return r;
      q = 5 + static_cast<int32_t>(v);
    }
    // Levels past the table's end continue in a straight line with its last step: for m = 12, q =
    // 13 gives T[11] + 2 * (T[11] - T[10]).
    const int32_t a = q < m ? T[q] : T[m - 1] + (T[m - 1] - T[m - 2]) * (q - (m - 1));
    uint32_t shape = 0;
    if (c->width == 0) {
      if (!plus_needs(s, 1)) return kErrPlusShort;
    } else {
      const int16_t *tree = c->width == 1 ? kwmadp_tbl_bpeak_huff_shape3 : kwmadp_tbl_bpeak_huff_shape6;
      if ((r = peak_symbol(s, tree, &shape, 1)) < 0) return r;
    }
    const uint32_t neg = kcmn_bsr_read1(&s->r);
    // A peak covers one or two neighbouring coefficients. Shape 3 with a = 100 gives 100 and -50,
    // and the sign bit flips both.
    int32_t first = a, second = 0;
    switch (shape) {
      case 1: second = -a; break;
      case 2: first = -a / 2, second = a; break;
      case 3: second = -a / 2; break;
      case 4: second = a; break;
      case 5: first = a / 2, second = a; break;
      case 6: second = a / 2; break;
      default: break;
    }
    if (neg == 1) first = -first, second = -second;
    const int32_t pos = c->pos[i];
    // A peak before the spectrum's start would land outside the buffer.
    if (pos < 0) {
      say_corrupt();
      return kErrBrokenFrame;
    }
    // Without a target the symbols must still be read, to keep the bitstream in step.
    if (dst == nullptr) continue;
    // Skips a peak that falls below the last position reached, then lowers that mark. For peaks at
    // 40, 40 and 41, the first sets the mark to 41, the second is skipped and sets it to 40, and
    // the third is written.
    if (last > pos) {
      last = pos;
      continue;
    }
    if (pos < S) {
      dst[pos] = scaled(first, p->level_shift);
      pp.coded_len = static_cast<uint16_t>(pos + 1);
      if (mark) freqex_set_non_zero_mask(o, s, static_cast<uint32_t>(pos));
      last = pos + 1;
      if (second != 0 && pos + 1 < S) {
        dst[pos + 1] = scaled(second, p->level_shift);
        pp.coded_len = static_cast<uint16_t>(pos + 2);
        if (mark) freqex_set_non_zero_mask(o, s, static_cast<uint32_t>(pos + 1));
      }
    }
  }
  scale_positions(c, F, S, true);
  if (c->count < 1) plus_clear_peaks(c);
  return 0;
}

}  // namespace

void plus_clear_peaks(BasePeakCh *c) {
  for (int16_t &x : c->pos) x = -1;
  c->count = 0;
}

// Runs once per sub-frame before the channels are decoded, setting the peak_result and peak_bound
// they depend on.
int32_t plus_dec_base_peak(AudObj *o, PlusState *s) {
  ProState *p = o->pro;
  s->peak_result = 0;
  s->peak_bound = static_cast<uint16_t>(o->frame);
  if (!p->mode23 || p->plus_mode < kPlusMode3 || !s->peaks_coded || s->first_pending || plus_bits_left(s) < 1) return 0;
  bool any = false;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) any = any || o->pc[o->sfrm_ch_idx[i]].coded;
  if (!any) return 0;
  if (!plus_needs(s, 1)) return kErrPlusShort;
  if (kcmn_bsr_read1(&s->r) != 1) return 0;
  s->peak_result = 1;
  if (!s->bp_bit || s->bp.overlay) {
    s->peak_bound = p->coef_bound;
    return 0;
  }
  // The bound is the largest coded length among channels that are their own fex_ch entry. Starting
  // at 1 keeps bound - 1 from going negative.
  int32_t b = 1;
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t c = o->sfrm_ch_idx[i];
    if (c < kPlusChannels && s->fex_ch[c] == c && p->pc[c].coded_len > b) b = p->pc[c].coded_len;
  }
  s->peak_bound = static_cast<uint16_t>(b);
  return 0;
}

int32_t plus_dec_base_peak_ch(AudObj *o, PlusState *s, int32_t ch) {
  ProState *p = o->pro;
  if (!p->mode23 || p->plus_mode < kPlusMode3) return 0;
  if (ch < 0 || ch >= kPlusChannels || ch >= o->channels) return kErrBrokenFrame;
  BasePeakCh *c = &s->peak[ch];
  // A sub-frame without peaks ends the list, so a later update mode can't move positions from
  // before the gap.
  if (!s->peaks_coded || !s->peak_result || s->first_pending || plus_bits_left(s) < 1) {
    plus_clear_peaks(c);
    return 0;
  }
  const int32_t r = decode_channel(o, s, ch);
  if (r < 0) plus_clear_peaks(c);
  return r;
}

}  // namespace olmk::wma
