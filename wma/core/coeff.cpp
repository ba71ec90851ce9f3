// Version 1/2 coefficients: the run-level Huffman walk, the resumable pair
// decoder, the high-rate loop with its band weights folded in, and the
// mid-rate loop with the inverse quantisation and noise substitution.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/bitreader_inline.h"
#include "common/bitreader_local.h"
#include "common/fixed.h"
#include "wma/core/records.h"
#include "wma/core/rl_tables.h"

namespace olmk::wma {
namespace {

// A run-level code's look-up tables: the one-look table of its short words
// and the first-level table of its node walk (both null for other codes).
struct CodeLooks {
  const uint32_t *look = nullptr, *sub = nullptr;
  const int16_t *first = nullptr;
};

CodeLooks code_looks(const int16_t *nodes) {
  static const int16_t *const kFirst[kRlLookCodes] = {
      kwmads_tbl_rgi_huff_44smqb_first, kwmad_tbl_rgi_huff_44ssqb_first,  kwmads_tbl_rgi_huff_44smob_first,
      kwmad_tbl_rgi_huff_44ssob_first,  kwmads_tbl_rgi_huff_16smob_first, kwmads_tbl_rgi_huff_16ssob_first};
  for (int32_t c = 0; c < kRlLookCodes; ++c)
    if (kRlLookTables[c].nodes == nodes) return {kRlLookTables[c].look, kRlLookTables[c].sub, kFirst[c]};
  return {};
}

// The walk of huff_dec over w, the 23 bits at the read position (code word
// first); first: the code's first-level table, or null to start at the
// root; avail: the bits the packet still holds (at least 1).
inline int32_t huff_walk(const int16_t *tbl, const int16_t *first, uint32_t w, int32_t avail, uint32_t *len,
                         uint32_t *sym) {
  int32_t p = first ? first[w >> 13] : static_cast<int32_t>((w >> 21) & 3u);
  for (int i = first ? 5 : 1; i <= 7 && tbl[p] >= 0; ++i)
    p = p + tbl[p] + static_cast<int32_t>((w >> (21 - 2 * i)) & 3u);
  for (int j = 6; j >= 1 && tbl[p] >= 0; --j) p = p + tbl[p] + static_cast<int32_t>((w >> j) & 1u);
  const uint16_t v = static_cast<uint16_t>(tbl[p]);
  *len = (v >> 10) & 31u;
  *sym = v & 1023u;
  if (*sym >= 1020) *sym = static_cast<uint16_t>(tbl[p + 1 + (v & 3)]);
  if (avail < 23 && static_cast<int32_t>(*len) > avail) return kErrOnHold;  // the word runs into the next packet
  if (*len > 22) return kErrBrokenFrame;  // a prefix that no code word has
  return 0;
}

inline int32_t code_bits_avail(const PktReader &r) { return r.no_input ? 0 : bits_avail(r); }

// Bits ahead of the read position that a code word, its sign and the
// reader's refill word never run past.
constexpr int32_t kFarFromEnd = 64;

int32_t q31_even(int64_t a, int64_t b) { return static_cast<int32_t>(((a * b) >> 31) & ~int64_t{1}); }

using olmk::shift_wrap;

// A pair's run, level and sign mask (0 or -1), as the code word gives them.
struct RlPair {
  int32_t run, level, sign;
};

enum WordKind : int32_t { kWordPair = 0, kWordEnd = 1, kWordEscape = 2 };

// The code word at w (the 23 bits at the read position), taken from bits
// with the sign bit of a pair: a WordKind, or a negative code (nothing
// taken then). avail: the bits the packet holds (at least 1).
// Bits: olmk::LocalBits, or olmk::AheadBits far from the end.
template <typename Bits>
__attribute__((always_inline)) inline int32_t code_word(Bits &bits, uint32_t w, int32_t avail, const PcInfo *pc,
                                                        const CodeLooks &looks, RlPair *pair) {
  if (looks.look) {
    // Nearly every word and its sign bit is in the tables; they decode
    // what the walk below would, once the packet holds every bit they take.
    const uint32_t e = rl_look(looks.look, looks.sub, w);
    const int32_t take = static_cast<int32_t>(rl_look_take(e));
    if (take != 0 && take <= avail) {
      bits.skip(take);
      if (e & kRlLookEnd) return (e & kRlLookPositive) ? kWordEscape : kWordEnd;
      pair->run = rl_look_run(e);
      pair->level = rl_look_level(e);
      pair->sign = rl_look_sign(e);
      return kWordPair;
    }
  }
  uint32_t len, sym;
  const int32_t r = huff_walk(pc->huff, looks.first, w, avail, &len, &sym);
  if (r < 0) return r;
  if (sym >= 2) {
    if (avail < static_cast<int32_t>(len) + 1) return kErrOnHold;  // its sign is not here yet
    // The sign is the bit after the code word (len <= 22), already looked at.
    pair->run = pc->run[sym - 2];
    pair->level = pc->level[sym - 2];
    pair->sign = static_cast<int32_t>((w >> (22 - len)) & 1u) - 1;
    bits.skip(static_cast<int32_t>(len) + 1);
    return kWordPair;
  }
  bits.skip(static_cast<int32_t>(len));
  return sym == 1 ? kWordEnd : kWordEscape;
}

// The end code's run: to the position just past the channel's coded ones.
int32_t run_to_limit(const AudObj *o, int32_t limit) { return static_cast<int16_t>(limit - o->coef_idx - 1); }

// The last pair as the object keeps it: a pair word's, or the end code's
// (no level, the run to limit). kind: kWordPair or kWordEnd.
inline void keep_last_pair(AudObj *o, int32_t kind, const RlPair &pair, int32_t limit) {
  if (kind == kWordPair) {
    o->last_run = pair.run;
    o->last_level = pair.level;
    o->last_sign = pair.sign;
  } else {
    o->last_level = 0;
    o->last_run = run_to_limit(o, limit);
  }
}

// limit: the position just past the channel's coded positions.
__attribute__((always_inline)) inline int32_t next_pair(DecCtx *ctx, PcInfo *pc, int32_t limit, const CodeLooks &looks) {
  AudObj *o = ctx->obj;
  PktReader *p = &ctx->pkt;
  if (ctx->rl_state == kRlCode) {
    const int32_t avail = code_bits_avail(*p);
    if (avail < 1) return kErrOnHold;
    // The code word's reads in locals, refills inline (the shared reader's
    // own steps, so its state after is the same); handed back on leaving.
    olmk::LocalBits bits(&p->r);
    RlPair pair;
    const int32_t k = code_word(bits, bits.peek(23), avail, pc, looks, &pair);
    if (k < 0) return k;
    if (k != kWordEscape) {
      keep_last_pair(o, k, pair, limit);
      return 0;
    }
    ctx->rl_state = kRlEscLevel;
  }
  if (ctx->rl_state == kRlEscLevel) {
    if (bits_avail(*p) < static_cast<int32_t>(o->level_width)) return kErrOnHold;
    o->last_level = static_cast<int32_t>(olmk::bsr_read(&p->r, static_cast<int32_t>(o->level_width)));
    ctx->rl_state = kRlEscRunSign;
  }
  const int32_t w = o->frame_log2 + 1;
  if (bits_avail(*p) < w) return kErrOnHold;
  const uint32_t v = olmk::bsr_read(&p->r, w);
  o->last_sign = static_cast<int32_t>(v & 1u) - 1;
  o->last_run = static_cast<int32_t>((v >> 1) & 0x7FFFu);
  ctx->rl_state = kRlCode;
  return 0;
}

// The next code word far from the packet's end: kWordPair (with an escape's
// level, run and sign read at once while they lie well inside), kWordEnd,
// kWordEscape (its code taken, the rest left to the escape states), or a
// negative code.
__attribute__((always_inline)) inline int32_t far_word(olmk::AheadBits &bits, const uint8_t *data_last, const AudObj *o,
                                                       const PcInfo *pc, const CodeLooks &looks, RlPair *pair) {
  const int32_t kind = code_word(bits, bits.peek(23), kFarFromEnd, pc, looks, pair);
  if (kind != kWordEscape) return kind;
  // Read as the escape states of next_pair read them.
  const int32_t lw = static_cast<int32_t>(o->level_width), rw = o->frame_log2 + 1;
  if (lw < 1 || lw > 25 || rw < 1 || rw > 25 || bits.bits_to(data_last) < kFarFromEnd + 64) return kWordEscape;
  pair->level = static_cast<int32_t>(bits.read(lw));
  const uint32_t v = bits.read(rw);
  pair->sign = static_cast<int32_t>(v & 1u) - 1;
  pair->run = static_cast<int32_t>((v >> 1) & 0x7FFFu);
  return kWordPair;
}

}  // namespace

namespace {

// The noise generator's state in locals for a loop of coefficients, handed
// back to the object on leaving: the stores to the coefficients could alias
// its fields, which kept the generator's chain going through memory.
class LocalNoise {
 public:
  explicit LocalNoise(AudObj *o) : o_(o), seed_(o->noise_seed), last_(o->last_noise) {}
  ~LocalNoise() {
    o_->noise_seed = seed_;
    o_->last_noise = last_;
  }
  LocalNoise(const LocalNoise &) = delete;
  LocalNoise &operator=(const LocalNoise &) = delete;

  int32_t step() {
    seed_ = static_cast<int32_t>(static_cast<uint32_t>(seed_) * 1664525u + 1013904223u);
    const int32_t r = (seed_ >> 2) + (seed_ >> 4);
    const int32_t dn = static_cast<int32_t>(static_cast<uint32_t>(r) - static_cast<uint32_t>(last_));
    last_ = r;
    return dn;
  }

 private:
  AudObj *o_;
  int32_t seed_, last_;
};

}  // namespace

// Noise generator shared by all channels in call order.
int32_t noise_step(AudObj *o) { return LocalNoise(o).step(); }

namespace {

int32_t dequant(int32_t level, FastFloat w, int32_t dn) {
  const int32_t d = static_cast<int32_t>((static_cast<int64_t>(dn) * 0x28F5C28F) >> 31) >> 11;
  int32_t m = w.m, s;
  if (w.f >= 45) {
    m = w.f - 44 >= 32 ? 0 : m >> (w.f - 44);
    s = 35;
  } else {
    s = w.f - 9;
  }
  const int32_t a = level < 0 ? -level : level;
  if (a < 512) {
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(level) << 22) + d;
    return shift_wrap(q31_even(v, m), 5 - s);
  }
  const int32_t n = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(a))) - 8;
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(level) << (22 - n)) + (d >> n);
  int32_t e = n - s - 1;
  if (e < -36) e = -36;
  return shift_wrap(q31_even(v, m), e + 6);
}

int32_t shaped_noise(int32_t dn, int32_t m, int32_t s) { return shift_wrap(q31_even(dn, m), 5 - s); }

FastFloat from_float(float v) {
  float a = std::fabs(v);
  if (a < 1.1754943508222875e-38f) a = 1.1754943508222875e-38f;
  if (a > 3.4028234663852886e+38f) a = 3.4028234663852886e+38f;
  int32_t f = 24;
  for (float t = 128.0f; a >= t && f > -100; t *= 2.0f) --f;
  const double x = static_cast<double>(v < 0 ? -a : a) * std::ldexp(1.0, f);
  FastFloat r;
  r.m = x >= 2147483647.0 ? 0x7FFFFFFF : (x <= -2147483648.0 ? static_cast<int32_t>(0x80000000u) : static_cast<int32_t>(x));
  r.f = f;
  norm_ff(&r.m, &r.f);
  return r;
}

struct BandMap {
  const int32_t *row;
  int32_t count, lr;
  int32_t band_of(int32_t p, int32_t from, int32_t shift_base) const {
    const int64_t x = (static_cast<int64_t>(p) << lr) >> shift_base;
    int32_t b = from < 0 ? 0 : from;
    while (b < count && row[b + 1] <= x) ++b;
    return b;
  }
  int32_t end_of(int32_t b, int32_t base) const {  // base 6 or 12
    const int32_t e = row[b + 1];
    return lr > base ? (e + (1 << (lr - base - 1))) >> (lr - base) : e << (base - lr);
  }
};

int32_t get_bw_mid(AudObj *o, PcInfo *pc, const BandMap &bm) {
  const int32_t S = pc->sfrm_size;
  const bool simple = bm.lr == 6 || (o->version == 2 && o->sample_rate >= 32000 && o->sample_rate < 44100);
  int32_t ms[29];
  float en[29];
  int32_t c = 0;
  for (int32_t j = o->first_noise_band; j < o->cur_bands && c < 28; ++j) {
    const int32_t start = o->cur_edges[j] > o->noise_start ? o->cur_edges[j] : o->noise_start;
    if (start >= o->high_cut) break;
    const int32_t end = o->cur_edges[j + 1] < o->high_cut ? o->cur_edges[j + 1] : o->high_cut;
    if (!pc->noise_flags[j]) continue;
    int32_t b1 = bm.band_of(start, 0, 6);
    if (b1 >= bm.count) b1 = bm.count - 1;
    if (simple) {
      ms[c++] = pc->mask[b1];
      continue;
    }
    if (o->frame == 0) return kErrOutOfRange;
    const int32_t X = static_cast<int32_t>((static_cast<int64_t>(S) << bm.lr >> 6) * o->frame_high_cut / o->frame);
    int32_t lim = static_cast<int32_t>((static_cast<int64_t>(end) << bm.lr) >> 6);
    if (lim > X) lim = X;
    int32_t b2 = b1;
    while (b2 < bm.count - 1 && bm.row[b2 + 1] < lim) ++b2;
    const float p1 = ff_to_float(mask_power10(pc->mask[b1]));
    if (b1 == b2) {
      en[c++] = p1 * p1;
      continue;
    }
    const float p2 = ff_to_float(mask_power10(pc->mask[b2]));
    const int32_t e1 = bm.row[b1 + 1] < X ? bm.row[b1 + 1] : X;
    const int32_t m = bm.lr > 6 ? (e1 + (1 << (bm.lr - 7))) >> (bm.lr - 6) : e1 << (6 - bm.lr);
    if (end == start) return kErrOutOfRange;
    en[c++] = (p1 * p1 * static_cast<float>(m - start) + p2 * p2 * static_cast<float>(end - m)) / static_cast<float>(end - start);
  }
  for (int32_t i = 0; i + 1 < c; ++i) {
    if (simple) {
      pc->noise_pwr[i] = mask_power10(ms[i] - ms[c - 1]);
    } else {
      if (en[c - 1] == 0.0f) return kErrOutOfRange;
      pc->noise_pwr[i] = from_float(std::sqrt(en[i] / en[c - 1]));
    }
  }
  if (c > 0) pc->noise_pwr[c - 1] = FastFloat{30, 0x40000000};
  pc->noise_flags[0] = static_cast<uint8_t>(c);
  return 0;
}

}  // namespace

// The walk looks at 23 bits; near the end of the data the missing ones read
// as 0, and a code word that fits in what is there decodes.
int32_t huff_dec(const int16_t *tbl, PktReader *r, uint32_t *len, uint32_t *sym) {
  const int32_t avail = code_bits_avail(*r);
  if (avail < 1) return kErrOnHold;
  return huff_walk(tbl, nullptr, olmk::bsr_peek(&r->r, 23), avail, len, sym);
}

int32_t dec_coeff_mono(DecCtx *ctx, PcInfo *pc) {
  AudObj *o = ctx->obj;
  const int32_t lim = pc->coded_count;
  if (!pc->coded || o->coef_idx >= lim) return 0;
  const CodeLooks looks = code_looks(pc->huff);
  PktReader *p = &ctx->pkt;
  // Puts the pair o->last_* holds in its place: 1 while more follow, 0 once
  // the channel is done, or a negative code.
  auto put = [&]() -> int32_t {
    const int32_t level = (o->last_level ^ o->last_sign) - o->last_sign;
    o->last_level = level;
    if (o->coef_idx + o->last_run >= lim) return kErrBrokenFrame;
    const int32_t pos = o->coef_idx + o->last_run;
    pc->levels[pos] = level;
    o->coef_idx = static_cast<int16_t>(pos + 1);
    ctx->rl_state = kRlCode;
    return o->coef_idx >= lim ? 0 : 1;
  };
  for (;;) {
    if (ctx->rl_state == kRlCode && !p->no_input && olmk::AheadBits::suits(p->r)) {
      // Far from the packet's end the reader's state stays in registers
      // from word to word, as in recon_coeff_hi.
      olmk::AheadBits bits(p->r);
      const uint8_t *const data_last = p->r.last;
      int32_t kind = kWordPair, more = 1;
      while (more > 0 && bits.bits_to(data_last) >= kFarFromEnd) {
        RlPair pair;
        kind = far_word(bits, data_last, o, pc, looks, &pair);
        if (kind < 0 || kind == kWordEscape) break;
        keep_last_pair(o, kind, pair, lim);
        more = put();
      }
      bits.store(&p->r);
      if (kind < 0) return kind;
      if (more <= 0) return more;
      if (kind == kWordEscape) ctx->rl_state = kRlEscLevel;
    }
    const int32_t r = next_pair(ctx, pc, lim, looks);
    if (r < 0) return r;
    const int32_t more = put();
    if (more <= 0) return more;
  }
}

int32_t recon_coeff_hi(AudObj *o, DecCtx *ctx, PcInfo *pc) {
  const int32_t S = pc->sfrm_size;
  if (o->mask_size < 1 || S < 1) return kErrBrokenFrame;
  const int32_t ratio = (o->mask_size << 12) / S;
  BandMap bm;
  bm.lr = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(ratio)));
  const int32_t k = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(o->frame / o->mask_size)));
  if (k >= o->size_count || bm.lr < 1) return kErrBrokenFrame;
  bm.row = o->band_edges[k];
  bm.count = o->band_counts[k];
  // Positions are absolute, so the last one is the low cut-off plus the
  // coded count less one (version 1 streams code up to the high cut-off).
  const int32_t last = o->low_cut + pc->coded_count - 1;
  int32_t band = -1;
  FastFloat wq{0, 0};
  // The band search runs only from the first position whose scaled value
  // (ratio pos / 2^12, rounded down) reaches the edge after the band it
  // stands in; below that the search cannot move.
  auto first_at_or_past = [ratio](int32_t edge) -> int64_t {
    const int64_t num = static_cast<int64_t>(edge) << 12;
    if (num <= 0) return -(-num / ratio);
    // The quotient in 32 bits where it fits: a 64-bit division takes
    // several times as long, once per band.
    if (num <= int64_t{UINT32_MAX} - ratio)
      return static_cast<uint32_t>(num + ratio - 1) / static_cast<uint32_t>(ratio);
    return (num + ratio - 1) / ratio;
  };
  int64_t next_edge = INT64_MIN;
  // b: pos's band, as the loop found it.
  auto scaled = [&](int32_t level, int32_t sign) {
    const int32_t t = q31_even(static_cast<int64_t>(static_cast<uint32_t>(level) << 16), wq.m);
    const int32_t v = shift_wrap(t, 20 - wq.f);
    return (v ^ sign) - sign;
  };
  auto store = [&](int32_t pos, int32_t b, int32_t level, int32_t sign) {
    if (b >= bm.count) b = bm.count - 1;
    if (b != band) {
      band = b;
      wq = calc_wquant(o, pc, b);
    }
    pc->coef[pos] = scaled(level, sign);
  };
  // Puts the pair o->last_* holds in its place: 1 while more follow, 0
  // once the channel is done, or a negative code.
  auto place = [&](int32_t run, int32_t level, int32_t sign) -> int32_t {
    const int32_t pos = static_cast<int16_t>(o->coef_idx + run + 1);
    o->coef_idx = static_cast<int16_t>(pos);
    // Most pairs land inside the band the last one did, before the end.
    if (pos < next_edge && pos >= 0 && pos < last) {
      pc->coef[pos] = scaled(level, sign);
      return 1;
    }
    int32_t b = band < 0 ? 0 : band;
    if (pos >= next_edge) {
      const int64_t x = (static_cast<int64_t>(ratio) * pos) >> 12;
      while (b < bm.count && bm.row[b + 1] <= x) ++b;
      next_edge = b < bm.count ? first_at_or_past(bm.row[b + 1]) : INT64_MAX;
    }
    if (pos < 0) return kErrBrokenFrame;
    if (b >= bm.count || pos >= last) {
      if (pos == last) store(pos, b, level, sign);
      return 0;
    }
    store(pos, b, level, sign);
    return 1;
  };
  const CodeLooks looks = code_looks(pc->huff);
  PktReader *p = &ctx->pkt;
  int32_t more = 1;
  while (more > 0) {
    if (ctx->rl_state == kRlCode && !p->no_input && olmk::AheadBits::suits(p->r)) {
      // Far from the packet's end the reader's state stays in registers
      // from word to word; the packet holds every bit a word can take there.
      olmk::AheadBits bits(p->r);
      const uint8_t *const data_last = p->r.last;
      int32_t kind = kWordPair;
      while (more > 0 && bits.bits_to(data_last) >= kFarFromEnd) {
        RlPair pair;
        kind = far_word(bits, data_last, o, pc, looks, &pair);
        if (kind < 0 || kind == kWordEscape) break;
        keep_last_pair(o, kind, pair, last + 1);
        more = place(o->last_run, o->last_level, o->last_sign);
      }
      bits.store(&p->r);
      if (kind < 0) return kind;
      if (kind == kWordEscape) ctx->rl_state = kRlEscLevel;
      if (more <= 0) break;
    }
    const int32_t r = next_pair(ctx, pc, last + 1, looks);
    if (r < 0) return r;
    more = place(o->last_run, o->last_level, o->last_sign);
  }
  if (more < 0) return more;
  if (o->coef_idx > S) return kErrBrokenFrame;
  const int32_t lo = o->low_cut < S ? o->low_cut : S;
  std::memset(pc->coef, 0, sizeof(int32_t) * static_cast<size_t>(lo));
  if (o->adj_high_cut < pc->xform_len)
    std::memset(pc->coef + o->adj_high_cut, 0, sizeof(int32_t) * static_cast<size_t>(pc->xform_len - o->adj_high_cut));
  return 0;
}

int32_t iq_mid(AudObj *o, PcInfo *pc) {
  const int32_t S = pc->sfrm_size;
  if (o->mask_size < 1 || S < 1) return kErrBrokenFrame;
  BandMap bm;
  bm.lr = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>((o->mask_size << 6) / S)));
  const int32_t k = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(o->frame / o->mask_size)));
  if (k >= o->size_count || bm.lr < 1) return kErrBrokenFrame;
  bm.row = o->band_edges[k];
  bm.count = o->band_counts[k];
  const int32_t r = get_bw_mid(o, pc, bm);
  if (r != 0) return r;
  LocalNoise noise(o);
  int32_t *out = pc->coef;
  const int32_t *lv = pc->levels;
  int32_t li = 0;
  const int32_t high = o->high_cut < S ? o->high_cut : S;
  const int32_t nstart = o->noise_start < high ? o->noise_start : high;
  int32_t b = 0;
  while (b < bm.count - 1 && bm.row[b + 1] < 1) ++b;
  int32_t p = 0;
  // Below the low cut-off: floor noise.
  for (; p < o->low_cut && p < S; ++p) {
    const int32_t dn = noise.step();
    const double q = static_cast<double>(o->qstep.m) / std::ldexp(1.0, o->qstep.f);
    const float nf = o->noise_floor * static_cast<float>(dn) * 1.862645149230957e-09f;
    const double g = std::pow(10.0, static_cast<double>(pc->mask[b] - pc->max_mask) * 0.0625);
    out[p] = static_cast<int32_t>(q * nf * g * 32.0);
  }
  // Coded region.
  while (p < nstart) {
    b = bm.band_of(p, b, 6);
    if (b >= bm.count) b = bm.count - 1;
    int32_t end = bm.end_of(b, 6);
    if (end > nstart) end = nstart;
    if (end <= p) end = p + 1;
    const FastFloat w = calc_wquant(o, pc, b);
    for (; p < end; ++p) out[p] = dequant(li < pc->coded_count ? lv[li++] : 0, w, noise.step());
  }
  // Noise region, band by band of the current layout.
  int32_t j = o->first_noise_band;
  int32_t nx = 0;
  while (p < high && j < o->cur_bands) {
    int32_t bend = o->cur_edges[j + 1] < high ? o->cur_edges[j + 1] : high;
    if (bend <= p) {
      ++j;
      continue;
    }
    if (pc->noise_flags[j] && nx < pc->noise_flags[0]) {
      const FastFloat q = calc_qstep(pc->noise_qidx[nx]);
      FastFloat base{pc->noise_pwr[nx].f + q.f - 31, q31_even(pc->noise_pwr[nx].m, q.m)};
      norm_ff(&base.m, &base.f);
      ++nx;
      while (p < bend) {
        b = bm.band_of(p, b, 6);
        if (b >= bm.count) b = bm.count - 1;
        const FastFloat fac = mask_power10(pc->mask[b] - pc->max_mask);
        FastFloat v{base.f - 31 + fac.f, q31_even(base.m, fac.m)};
        norm_ff(&v.m, &v.f);
        int32_t s;
        if (v.f >= 38) {
          v.m = v.f - 37 >= 32 ? 0 : v.m >> (v.f - 37);
          s = 35;
        } else {
          s = v.f - 2;
        }
        int32_t end = bm.end_of(b, 6);
        if (end > bend) end = bend;
        if (end <= p) end = p + 1;
        for (; p < end; ++p) out[p] = shaped_noise(noise.step(), v.m, s);
      }
    } else {
      while (p < bend) {
        b = bm.band_of(p, b, 6);
        if (b >= bm.count) b = bm.count - 1;
        int32_t end = bm.end_of(b, 6);
        if (end > bend) end = bend;
        if (end <= p) end = p + 1;
        const FastFloat w = calc_wquant(o, pc, b);
        for (; p < end; ++p) out[p] = dequant(li < pc->coded_count ? lv[li++] : 0, w, noise.step());
      }
    }
    ++j;
  }
  // Above the high cut-off.
  if (p < S) {
    int32_t bl = bm.band_of(high > 0 ? high - 1 : 0, 0, 6);
    if (bl >= bm.count) bl = bm.count - 1;
    const FastFloat w = calc_wquant(o, pc, bl);
    int32_t m = q31_even(w.m, 0x28F5C28F), s;
    if (w.f >= 34) {
      m = w.f - 33 >= 32 ? 0 : m >> (w.f - 33);
      s = 35;
    } else {
      s = w.f + 2;
    }
    for (; p < S; ++p) out[p] = shaped_noise(noise.step(), m, s);
  }
  return 0;
}

}  // namespace olmk::wma
