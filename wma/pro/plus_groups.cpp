// The plus-layer reader and the fex channel-dependency bookkeeping: which
// channels the multichannel transform couples, and per row the coefficients
// the base layer coded as non-zero (fex may fill only the others).
#include <cstring>

#include "wma/pro/plus.h"

namespace olmk::wma {
namespace {

bool coupling(const kwmadp_ch_grp_info &g) { return g.count != 1 && !(g.predefined == 1 && g.kind == kGroupIdentity); }

int32_t row_bytes(const AudObj *o) { return o->frame > 0 ? o->frame / 8 : 0; }

}  // namespace

int32_t plus_bits_left(const PlusState *s) {
  const intptr_t loaded = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(s->r.next) -
                                                reinterpret_cast<uintptr_t>(s->r.start));
  return s->r.bits + s->bits - static_cast<int32_t>(8 * loaded);
}

void plus_reader_open(PlusState *s, int32_t bits) {
  s->bits = bits < 0 ? 0 : bits;
  // The codes look 23 bits ahead, so the reader runs up to 31 bits past the
  // field, into the buffer's zeroed slack and never beyond it.
  int32_t n = static_cast<int32_t>((static_cast<int64_t>(s->bits) + 31) >> 3);
  if (n > s->cap) n = s->cap;
  if (s->buf == nullptr) n = 0;
  // Bytes behind the field hold an earlier sub-frame's bits: clear them so a
  // field that ends early reads zeros, as after a reset.
  for (int64_t i = (static_cast<int64_t>(s->bits) + 7) >> 3; i < n; ++i) s->buf[i] = 0;
  kcmn_bsr_init(&s->r, s->buf, n, nullptr);
}

void set_ch_dep_mask(AudObj *o, PlusState *s, const kwmadp_ch_grp_info *grps, uint32_t n, int32_t ch) {
  if (ch < 0 || ch >= kPlusChannels || grps == nullptr) return;
  const int32_t C = o->channels < kPlusChannels ? o->channels : kPlusChannels;
  FexDep &d = s->dep[ch];
  for (uint32_t g = 0; g < n && g < 32; ++g) {
    if (grps[g].member == nullptr || !grps[g].member[ch]) continue;
    if (coupling(grps[g])) {
      for (int32_t c = 0; c < C; ++c)
        if (grps[g].member[c]) d.dep_mask |= 1u << c;
      d.grp_mask |= 1u << g;
    } else {
      d.dep_mask |= 1u << ch;
    }
  }
}

void freq_ex_set_ch_dep_grp(AudObj *o, PlusState *s, const kwmadp_ch_grp_info *grps, int32_t n) {
  const ProState *p = o->pro;
  s->n_ch_grps = n;
  if (!p->mode1 && !p->mode23) return;
  const int32_t C = o->channels < kPlusChannels ? o->channels : kPlusChannels;
  for (int32_t c = 0; c < C; ++c) s->dep[c].group = -1;
  int32_t count = 0;
  for (int32_t g = 0; g < n && grps != nullptr; ++g) {
    const kwmadp_ch_grp_info &rec = grps[g];
    if (p->mode1 && !coupling(rec)) continue;
    int32_t m = C, first = -1;
    bool labelled = false;
    for (int32_t c = 0; c < C; ++c) {
      if (rec.member == nullptr || !rec.member[c]) continue;
      if (first < 0) first = c;
      if (s->dep[c].group != -1) {
        labelled = true;
        if (s->dep[c].group < m) m = s->dep[c].group;
      }
    }
    const int32_t L = labelled ? m : (p->mode1 ? count : first);
    for (int32_t c = 0; c < C; ++c) {
      if (rec.member == nullptr || !rec.member[c]) continue;
      const int32_t old = s->dep[c].group;
      if (old == -1) {
        s->dep[c].group = L;
      } else {
        for (int32_t k = 0; k < C; ++k)
          if (s->dep[k].group == old) s->dep[k].group = L;
      }
    }
    if (!labelled) ++count;
  }
  s->n_dep_rows = n < 1 ? 0 : count;
  if (p->mode23) {
    for (int32_t i = 0; i < o->sfrm_channels; ++i)
      set_ch_dep_mask(o, s, grps, static_cast<uint32_t>(n < 0 ? 0 : n), o->sfrm_ch_idx[i]);
  }
}

void freq_ex_zero_non_zero_mask(AudObj *o, PlusState *s) {
  const ProState *p = o->pro;
  if (s->nz_rows == nullptr) return;
  const int64_t row = row_bytes(o);
  int64_t n = 0;
  if (p->mode1) n = (static_cast<int64_t>(s->nz_rows_n) * o->frame * 3) / 16;
  else if (p->mode23) n = s->nz_rows_n * row;
  std::memset(s->nz_rows, 0, static_cast<size_t>(n));
  // Fresh marks: no row holds a valid mask any more.
  if (s->fex != nullptr && s->fex->tile != nullptr) {
    kwmadp_freqex_state *fx = &s->fex->tile->fx;
    fx->valid_done = 0;
    fx->valid_done_run = -1;
    fx->zero_mask_done = 0;
  }
}

int32_t freqex_set_group(AudObj *o, PlusState *s, int32_t ch, uint8_t first) {
  const ProState *p = o->pro;
  int32_t g = 0;
  if (p->mode1) {
    g = first ? 0 : (ch >= 0 && ch < kPlusChannels ? s->dep[ch].group + 1 : -1);
  } else if (p->mode23) {
    g = ch;
    if (p->chex_on && !s->first_pending && s->cx_coded) {
      g = -1;
      for (int32_t i = 0; i < s->cx_groups && s->cx_grp_mask != nullptr && o->channels > 0; ++i)
        if (ch >= 0 && ch < 32 && (s->cx_grp_mask[i] >> ch) & 1u) {
          g = i;
          break;
        }
    }
  }
  // Rows the buffer does not hold (a label of -1 among them) mark nothing.
  const int32_t rows = p->mode1 ? s->nz_rows_n : (p->mode23 ? s->nz_rows_n : 1);
  if (s->nz_rows == nullptr || g < 0 || g >= rows) {
    s->nz_row = nullptr;
    return s->nz_rows == nullptr ? 0 : kErrBrokenFrame;
  }
  s->nz_row = s->nz_rows + static_cast<int64_t>(row_bytes(o)) * g;
  return 0;
}

void freqex_set_non_zero_mask(AudObj *o, PlusState *s, uint32_t k) {
  if (s->nz_row == nullptr || k >= static_cast<uint32_t>(row_bytes(o) * 8)) return;
  s->nz_row[k >> 3] = static_cast<uint8_t>(s->nz_row[k >> 3] | (1u << (k & 7u)));
}

}  // namespace olmk::wma
