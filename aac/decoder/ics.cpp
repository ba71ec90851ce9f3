// Individual channel stream: window and band layout, sections, scale
// factors, pulse, TNS and gain control data, and the Huffman-coded spectrum.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/aacd_tables.h"
#include "aac/decoder/kernels.h"
#include "common/bitreader_inline.h"

using namespace olmk::aac;

namespace {

inline uint32_t rd(kcmn_bsr *r, int n) { return kcmn_bsr_read(r, n) & ((1u << n) - 1u); }
inline uint32_t rd1(kcmn_bsr *r) { return kcmn_bsr_read1(r) & 1u; }

inline bool exhausted(const kcmn_bsr *r) {
  return reinterpret_cast<uintptr_t>(r->next) > reinterpret_cast<uintptr_t>(r->last) && r->bits <= 0;
}

const uint8_t kTnsMaxLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const uint8_t kTnsMaxShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

void tns_data(kcmn_bsr *r, kaacd_ch_rec *c, uint32_t sr_idx) {
  const bool shrt = c->window_sequence == KAACD_EIGHT_SHORT;
  for (int w = 0; w < c->num_windows; ++w) {
    c->n_filt[w] = static_cast<uint8_t>(rd(r, shrt ? 1 : 2));
    if (c->n_filt[w]) c->coef_res[w] = static_cast<uint8_t>(rd1(r));
    for (int f = 0; f < c->n_filt[w]; ++f) {
      c->length[w][f] = static_cast<uint8_t>(rd(r, shrt ? 4 : 6));
      c->order[w][f] = static_cast<uint8_t>(rd(r, shrt ? 3 : 5));
      if (c->order[w][f]) {
        c->direction[w][f] = static_cast<uint8_t>(rd1(r));
        c->coef_compress[w][f] = static_cast<uint8_t>(rd1(r));
        const int bits = 3 + c->coef_res[w] - c->coef_compress[w][f];
        for (int i = 0; i < c->order[w][f]; ++i) {
          uint8_t v = static_cast<uint8_t>(rd(r, bits));
          if (i < 12) c->coef[w][12 * f + i] = v;  // a filter applies at most 12
        }
      }
    }
  }
  c->tns_max_band = shrt ? kTnsMaxShort[sr_idx] : kTnsMaxLong[sr_idx];
}

void gain_control_data(kcmn_bsr *r, const kaacd_ch_rec *c, kaacd_ics_rec *ics) {
  ics->gc_max_band = static_cast<uint8_t>(rd(r, 2));
  int wins, loc0, loc1;
  switch (c->window_sequence) {
    case KAACD_ONLY_LONG: wins = 1; loc0 = 5; loc1 = 5; break;
    case KAACD_LONG_START: wins = 2; loc0 = 4; loc1 = 2; break;
    case KAACD_EIGHT_SHORT: wins = 8; loc0 = 2; loc1 = 2; break;
    default: wins = 2; loc0 = 4; loc1 = 5; break;
  }
  for (int bd = 1; bd <= ics->gc_max_band; ++bd) {
    for (int wd = 0; wd < wins; ++wd) {
      ics->adjust_num[bd][wd] = static_cast<uint8_t>(rd(r, 3));
      for (int ad = 0; ad < ics->adjust_num[bd][wd]; ++ad) {
        ics->alevcode[bd][wd][ad] = static_cast<uint8_t>(rd(r, 4));
        ics->aloccode[bd][wd][ad] = static_cast<uint8_t>(rd(r, wd == 0 ? loc0 : loc1));
      }
    }
  }
}

// Escape of codebook 11: a prefix of N ones, then N + 4 bits. Prefixes above
// 8 would give magnitudes beyond 8191, which the standard does not allow.
// When the cache holds the whole escape it is taken from there in one step
// (the bit-by-bit reads would only shift the same bits out of it).
int escape(kcmn_bsr *r, int32_t *v) {
  if (r->bits > 0) {
    const uint32_t inv = ~r->cache;
    const int ones = inv == 0 ? 32 : __builtin_clz(inv);
    const int used = 2 * ones + 5;
    if (ones <= 8 && used <= r->bits) {
      const int32_t word = static_cast<int32_t>((r->cache << (ones + 1)) >> (32 - (ones + 4)));
      r->cache <<= used;
      r->bits -= used;
      const int32_t mag = (1 << (ones + 4)) + word;
      *v = *v < 0 ? -mag : mag;
      return 0;
    }
  }
  int n = 0;
  while (rd1(r) == 1) {
    if (++n > 8 || exhausted(r)) return KCMN_ERR_CORRUPT;
  }
  int32_t word = static_cast<int32_t>(rd(r, n + 4));
  int32_t mag = (1 << (n + 4)) + word;
  *v = *v < 0 ? -mag : mag;
  return 0;
}

// The refill kcmn_bsr_peek makes when the cache holds fewer than n (at most
// 25) bits: as many whole bytes as fit, put below the bits held. Made here
// when the reader is the plain one and four bytes are left, which leaves
// exactly the reader state the call leaves; anything else goes to the call.
inline void refill_for(kcmn_bsr *r, int n) {
  if (r->bits >= n || r->bits < 0 || r->fill != kcmn_bsr_flush) return;
  const intptr_t left = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(r->last) -
                                              reinterpret_cast<uintptr_t>(r->next)) + 1;
  if (left < 4) return;
  // Whole bytes fill all but the (32 - bits) % 8 lowest bits of the cache.
  const int k = (32 - r->bits) >> 3, spare = (32 - r->bits) & 7;
  r->cache |= (olmk::load_be_bytes(r->next, 4) >> r->bits) & (0xFFFFFFFFu << spare);
  r->bits += 8 * k;
  r->next += k;
}

// The rest of a walk from `node` after n bits of the 19 peeked.
int32_t walk_from(kcmn_bsr *r, const int32_t *tree, uint32_t bits, int32_t node, int n) {
  for (;;) {
    const int b = static_cast<int>((bits >> (18 - n)) & 1u);
    const int32_t child = tree[2 * node + b];
    ++n;
    if (child < 0) {
      olmk::bsr_skip(r, n);
      return child;
    }
    node = child;
    if (n >= 19) {  // every tree is complete within 19 bits; kept as a bound
      olmk::bsr_skip(r, n);
      return tree[2 * node];
    }
  }
}

// huff_walk_book with the table in hand: the section loop takes it once.
inline int32_t walk_book(kcmn_bsr *r, const olmk::aac::HuffFirstLevel &l, int book) {
  refill_for(r, 19);
  const uint32_t bits = olmk::bsr_peek(r, 19);
  const uint32_t p = bits >> (19 - olmk::aac::HuffFirstLevel::kBits);
  const int n = l.bits[book][p];
  if (n > 0) {
    olmk::bsr_skip(r, n);
    return l.value[book][p];
  }
  return walk_from(r, kaacd_tbl_huff[book], bits, l.value[book][p], olmk::aac::HuffFirstLevel::kBits);
}

// A codeword's values from its tree leaf: N (4 or 2) signed bytes, the
// fourth in the seven bits below the leaf's sign.
template <int N>
inline void leaf_values(uint32_t leaf, int32_t *v) {
  v[0] = static_cast<int8_t>(leaf & 0xFF);
  v[1] = static_cast<int8_t>((leaf >> 8) & 0xFF);
  if constexpr (N == 4) {
    v[2] = static_cast<int8_t>((leaf >> 16) & 0xFF);
    v[3] = static_cast<int8_t>(static_cast<uint8_t>((leaf >> 24) << 1)) >> 1;
  }
}

inline bool unsigned_book(int cb) { return !(cb == 1 || cb == 2 || cb == 5 || cb == 6); }

// One codeword of a section the general way, from the 19 bits peeked: the
// first level or the tree, the signs, the escapes.
template <int N>
int codeword_values(kcmn_bsr *r, int cb, int book, const olmk::aac::HuffFirstLevel &table, uint32_t bits,
                    int32_t *p) {
  constexpr int kFirst = olmk::aac::HuffFirstLevel::kBits;
  const uint32_t prefix = bits >> (19 - kFirst);
  // A codeword found by the first level is skipped together with its sign
  // bits below, one shift of the cache instead of two.
  int pending = table.bits[book][prefix];
  uint32_t leaf;
  if (pending > 0) {
    leaf = static_cast<uint32_t>(table.value[book][prefix]);
  } else {
    leaf = static_cast<uint32_t>(walk_from(r, kaacd_tbl_huff[book], bits, table.value[book][prefix], kFirst));
    pending = 0;
  }
  int32_t v[N];
  leaf_values<N>(leaf, v);
  if (unsigned_book(cb)) {
    // One sign bit per nonzero value, first value first. When the
    // cache holds them all they are taken in one step and put on by
    // mask (signs are as good as random, so branches on them mostly
    // mispredict); reading them one by one gives the same.
    int nz = 0;
    for (int j = 0; j < N; ++j) nz += v[j] != 0;
    uint32_t signs = 0;
    bool have_signs = true;
    if (pending + nz <= r->bits) {
      if (nz > 0) signs = (r->cache << pending) >> (32 - nz);
      r->cache = pending + nz >= 32 ? 0u : r->cache << (pending + nz);
      r->bits -= pending + nz;
    } else {
      if (pending > 0) olmk::bsr_skip(r, pending);
      if (nz <= r->bits)
        signs = nz > 0 ? olmk::bsr_read(r, nz) : 0u;
      else
        have_signs = false;
    }
    if (have_signs) {
      int left = nz;
      for (int j = 0; j < N; ++j) {
        const int used = v[j] != 0;
        left -= used;
        const int32_t neg = -static_cast<int32_t>((signs >> left) & static_cast<uint32_t>(used));
        v[j] = (v[j] ^ neg) - neg;
      }
    } else {
      for (int j = 0; j < N; ++j)
        if (v[j] != 0 && rd1(r)) v[j] = -v[j];
    }
    if (cb >= 11) {
      for (int j = 0; j < 2; ++j)
        if (v[j] == 16 || v[j] == -16) {
          int rc = escape(r, &v[j]);
          if (rc) return rc;
        }
    }
  } else if (pending > 0) {
    olmk::bsr_skip(r, pending);
  }
  for (int j = 0; j < N; ++j) p[j] = v[j];
  return 0;
}

// The values of one section, N (4 or 2) a codeword, over count lines from
// p. Most codewords and their signs fit in the first level's prefix and
// come out of its line table whole; N is a constant of each form, so a
// codeword's values stay in registers. So do the reader's cache and count
// between the calls that take the reader: a value stored could be one of
// the reader's words for all the compiler knows, so it would keep them in
// memory, and each look-up would wait on a store and a load.
template <int N>
int section_values(kcmn_bsr *r, int cb, int book, int32_t *p, int count) {
  constexpr int kLine = olmk::aac::HuffFirstLevel::kLineBits;
  const olmk::aac::HuffFirstLevel &table = olmk::aac::huff_first_level();
  const olmk::aac::HuffFirstLevel::Lines *lines = table.line[book];
  uint32_t cache = r->cache;
  int32_t held = r->bits;
  const uint8_t *next = r->next;
  const bool own_fill = r->fill == kcmn_bsr_flush;
  const uintptr_t last = reinterpret_cast<uintptr_t>(r->last);
  auto put = [&] {
    r->cache = cache;
    r->bits = held;
    r->next = next;
  };
  auto take = [&] {
    cache = r->cache;
    held = r->bits;
    next = r->next;
  };
  // refill_for's refill when four bytes lie ahead, on the state in locals
  // (false when the reader's own peek must make it).
  auto refill = [&] {
    if (held < 0 || !own_fill || static_cast<intptr_t>(last - reinterpret_cast<uintptr_t>(next)) + 1 < 4) return false;
    const int k = (32 - held) >> 3, spare = (32 - held) & 7;
    cache |= (olmk::load_be_bytes(next, 4) >> held) & (0xFFFFFFFFu << spare);
    held += 8 * k;
    next += k;
    return true;
  };
  const int32_t *const end = p + count;
  while (p < end) {
    uint32_t bits;
    if (held >= 19 || refill()) {
      bits = cache >> (32 - 19);
    } else {
      put();
      bits = kcmn_bsr_peek(r, 19);
      take();
    }
    const olmk::aac::HuffFirstLevel::Lines &e = lines[bits >> (19 - kLine)];
    if (e.bits != 0 && e.bits <= held) {
      cache <<= e.bits;  // at most kLine bits
      held -= e.bits;
      if (!e.escape) {
        {
          // The next codeword too, with the refill its own look-up would
          // have made first, so the reader ends as it would codeword by
          // codeword.
          if (e.bits2 != 0 && e.bits2 <= held && end - p >= 2 * N) {
            if (held < 19 && !refill()) {
              put();
              (void)kcmn_bsr_peek(r, 19);
              take();
            }
            cache <<= e.bits2;
            held -= e.bits2;
            if constexpr (N == 2) {
              for (int j = 0; j < 4; ++j) p[j] = e.v[j];
            } else {
              const int8_t *v2 = table.next[book][&e - lines].v;
              for (int j = 0; j < 4; ++j) p[j] = e.v[j];
              for (int j = 0; j < 4; ++j) p[4 + j] = v2[j];
            }
            p += 2 * N;
            continue;
          }
        }
        for (int j = 0; j < N; ++j) p[j] = e.v[j];
        p += N;
        continue;
      }
      put();
      int32_t v[N];
      for (int j = 0; j < N; ++j) v[j] = e.v[j];
      for (int j = 0; j < 2; ++j)
        if (v[j] == 16 || v[j] == -16) {
          const int rc = escape(r, &v[j]);
          if (rc) return rc;
        }
      for (int j = 0; j < N; ++j) p[j] = v[j];
      p += N;
      take();
      continue;
    }
    put();
    const int rc = codeword_values<N>(r, cb, book, table, bits, p);
    if (rc) return rc;
    p += N;
    take();
  }
  put();
  return 0;
}

int spectral_data(kcmn_bsr *r, const kaacd_ch_rec *c, const kaacd_ics_rec *ics, int32_t *sig) {
  std::memset(sig, 0, sizeof(int32_t) * KAACD_SIG_LEN);
  int win = 0;
  for (int g = 0; g < c->num_window_groups; ++g) {
    int32_t *base = sig + 128 * win;
    win += c->window_group_length[g];
    for (int i = 0; i < ics->num_sec[g]; ++i) {
      const int k = 16 * g + i;
      const int start = ics->group_off[16 * g + ics->sect_start[k]];
      const int end = ics->group_off[16 * g + ics->sect_end[k]];
      if (end < start) return 0;
      const int cb = ics->sect_cb[k];
      if (cb == 0 || (cb >= 12 && cb <= 15)) continue;
      const int rc = spectral_section(r, cb, base + start, end - start);
      if (rc) return rc;
    }
  }
  if (ics->pulse_data_present && c->window_sequence != KAACD_EIGHT_SHORT) {
    int k = c->swb_offset[ics->pulse_start_sfb];
    for (int i = 0; i <= ics->number_pulse; ++i) {
      k += ics->pulse_offset[i];
      if (k >= 1024) return KCMN_ERR_CORRUPT;
      if (sig[k] > 0)
        sig[k] += ics->pulse_amp[i];
      else
        sig[k] -= ics->pulse_amp[i];
    }
  }
  return 0;
}

}  // namespace

int olmk::aac::spectral_section(kcmn_bsr *r, int cb, int32_t *p, int count) {
  const int book = cb >= 16 ? 11 : cb;
  return cb <= 4 ? section_values<4>(r, cb, book, p, count) : section_values<2>(r, cb, book, p, count);
}

int32_t olmk::aac::huff_walk(kcmn_bsr *r, const int32_t *tree) { return walk_from(r, tree, olmk::bsr_peek(r, 19), 0, 0); }

namespace {

// The walk of a book's tree over the `width`-bit prefix p: the codeword's
// length with its leaf in *at when it ends within the prefix, else 0 with
// the node reached in *at.
int walk_prefix(const int32_t *tree, uint32_t p, int width, int32_t *at) {
  int32_t node = 0;
  for (int n = 0; n < width;) {
    const int32_t child = tree[2 * node + ((p >> (width - 1 - n)) & 1u)];
    ++n;
    if (child < 0) {
      *at = child;
      return n;
    }
    node = child;
  }
  *at = node;
  return 0;
}

// The spectral values of the codeword at the top of the `width`-bit prefix
// p with their signs put on: the bits of both, or 0 when they do not end
// within the prefix; *esc when a value of book 11 is +-16.
int prefix_values(int book, uint32_t p, int width, int32_t *v, bool *esc) {
  int32_t leaf = 0;
  const int n = walk_prefix(kaacd_tbl_huff[book], p, width, &leaf);
  if (n == 0) return 0;
  const int lines = book <= 4 ? 4 : 2;
  if (lines == 4)
    leaf_values<4>(static_cast<uint32_t>(leaf), v);
  else
    leaf_values<2>(static_cast<uint32_t>(leaf), v);
  int nz = 0;
  if (unsigned_book(book))
    for (int j = 0; j < lines; ++j) nz += v[j] != 0;
  if (n + nz > width) return 0;
  int next = n;
  for (int j = 0; j < lines; ++j) {
    if (nz == 0 || v[j] == 0) continue;
    if ((p >> (width - 1 - next)) & 1u) v[j] = -v[j];
    ++next;
  }
  *esc = book == 11 && (v[0] == 16 || v[0] == -16 || v[1] == 16 || v[1] == -16);
  return n + nz;
}

}  // namespace

namespace olmk::aac {

const HuffFirstLevel &huff_first_level() {
  // Filled in place once (static storage starts zeroed), not built on the
  // stack and copied: the table is some 130 KB.
  static HuffFirstLevel l;
  static const bool filled = [] {
    using L = HuffFirstLevel;
    for (int book = 0; book < 12; ++book) {
      const int32_t *tree = kaacd_tbl_huff[book];
      for (uint32_t p = 0; p < (1u << L::kBits); ++p) {
        int32_t node = 0;
        const int n = walk_prefix(tree, p, L::kBits, &node);
        l.value[book][p] = node;
        l.bits[book][p] = static_cast<int8_t>(n);
      }
      if (book == 0) continue;
      for (uint32_t p = 0; p < (1u << L::kLineBits); ++p) {
        int32_t v[4] = {};
        bool esc = false;
        const int n = prefix_values(book, p, L::kLineBits, v, &esc);
        if (n == 0) continue;
        L::Lines &e = l.line[book][p];
        for (int j = 0; j < 4; ++j) e.v[j] = static_cast<int8_t>(v[j]);
        e.bits = static_cast<uint8_t>(n);
        e.escape = esc;
        if (esc || n >= L::kLineBits) continue;
        int32_t v2[4] = {};
        const int n2 = prefix_values(book, p & ((1u << (L::kLineBits - n)) - 1u), L::kLineBits - n, v2, &esc);
        if (n2 == 0 || esc) continue;
        if (book <= 4) {
          for (int j = 0; j < 4; ++j) l.next[book][p].v[j] = static_cast<int8_t>(v2[j]);
        } else {
          e.v[2] = static_cast<int8_t>(v2[0]);
          e.v[3] = static_cast<int8_t>(v2[1]);
        }
        e.bits2 = static_cast<uint8_t>(n2);
      }
    }
    return true;
  }();
  (void)filled;
  return l;
}

// The first bits of the codeword through the book's look-up table, the rest
// (long codewords only) through its tree: the same walk, taken faster.
int32_t huff_walk_book(kcmn_bsr *r, int book) { return walk_book(r, huff_first_level(), book); }

}  // namespace olmk::aac

int olmk::aac::ics_info(kcmn_bsr *r, kaacd_ch_rec *c, uint32_t *predictor_data_present) {
  kcmn_bsr_skip(r, 1);
  c->window_sequence = static_cast<int32_t>(rd(r, 2));
  c->window_shape = static_cast<int32_t>(rd1(r));
  if (c->window_sequence == KAACD_EIGHT_SHORT) {
    c->max_sfb = static_cast<int32_t>(rd(r, 4));
    c->scale_factor_grouping = static_cast<int32_t>(rd(r, 7));
    *predictor_data_present = 0;
  } else {
    c->max_sfb = static_cast<int32_t>(rd(r, 6));
    *predictor_data_present = rd1(r);
  }
  return c->max_sfb > 51 ? KCMN_ERR_SYNTAX : 0;
}

void olmk::aac::ltp_data(kcmn_bsr *r, kaacd_ch_rec *c) {
  if (c->tool_flags & KAACD_TF_LD) {
    c->ltp_lag_update = static_cast<uint8_t>(rd1(r));
    if (c->ltp_lag_update) c->ltp_lag = static_cast<int32_t>(rd(r, 10));
  } else {
    c->ltp_lag = static_cast<int32_t>(rd(r, 11));
  }
  c->ltp_coef = static_cast<uint8_t>(rd(r, 3));
  if (c->window_sequence != KAACD_EIGHT_SHORT) {
    const int n = c->max_sfb < 40 ? c->max_sfb : 40;
    for (int i = 0; i < n; ++i) c->ltp_long_used[i] = static_cast<uint8_t>(rd1(r));
  }
}

int olmk::aac::windowing_info(uint32_t sr_idx, kaacd_ch_rec *c, uint16_t *group_off) {
  if (sr_idx > 11) return KCMN_ERR_SYNTAX;
  const int seq = c->window_sequence;
  if (seq == KAACD_ONLY_LONG || seq == KAACD_LONG_START || seq == KAACD_LONG_STOP) {
    const uint16_t *tbl;
    int n;
    if (c->tool_flags & (KAACD_TF_LD | KAACD_TF_ELD)) {
      const bool f480 = (c->tool_flags & KAACD_TF_FRAME_LEN) != 0;
      tbl = f480 ? kaacd_tbl_swb_ld480[sr_idx] : kaacd_tbl_swb_ld512[sr_idx];
      n = f480 ? kaacd_tbl_num_swb_ld480[sr_idx] : kaacd_tbl_num_swb_ld512[sr_idx];
    } else {
      tbl = kaacd_tbl_swb_long[sr_idx];
      n = kaacd_tbl_num_swb_long[sr_idx];
    }
    // Bands past the table would lead the decoding out of the 2048-value buffer.
    if (c->max_sfb > n) return KCMN_ERR_SYNTAX;
    c->num_windows = 1;
    c->num_window_groups = 1;
    c->window_group_length[0] = 1;
    c->num_swb = static_cast<int8_t>(n);
    for (int b = 0; b <= n; ++b) c->swb_offset[b] = tbl[b];
    for (int b = 0; b <= c->max_sfb; ++b) group_off[b] = tbl[b];
    return 0;
  }
  // Low-delay frames have no short windows.
  if (seq != KAACD_EIGHT_SHORT || (c->tool_flags & (KAACD_TF_LD | KAACD_TF_ELD))) return KCMN_ERR_SYNTAX;
  const uint16_t *tbl = kaacd_tbl_swb_short[sr_idx];
  const int n = kaacd_tbl_num_swb_short[sr_idx];
  if (c->max_sfb > n) return KCMN_ERR_SYNTAX;
  c->num_windows = 8;
  c->num_swb = static_cast<int8_t>(n);
  for (int b = 0; b <= n; ++b) c->swb_offset[b] = tbl[b];
  int groups = 1;
  c->window_group_length[0] = 1;
  for (int w = 1; w < 8; ++w) {
    if ((c->scale_factor_grouping >> (7 - w)) & 1) {
      c->window_group_length[groups - 1]++;
    } else {
      c->window_group_length[groups++] = 1;
    }
  }
  c->num_window_groups = static_cast<int8_t>(groups);
  for (int g = 0; g < groups; ++g) {
    int off = 0;
    for (int b = 0; b <= c->max_sfb; ++b) {
      group_off[16 * g + b] = static_cast<uint16_t>(off);
      if (b < c->max_sfb) off += (tbl[b + 1] - tbl[b]) * c->window_group_length[g];
    }
  }
  return 0;
}

int olmk::aac::individual_channel_stream(uint32_t sr_idx, uint32_t common_window, kcmn_bsr *r, kaacd_ch_rec *c,
                              kaacd_ics_rec *ics, int32_t *sig) {
  if (exhausted(r)) return KCMN_ERR_TRUNCATED;
  const kaacd_tool_flags tf = c->tool_flags;
  ics->global_gain = static_cast<int16_t>(rd(r, 8));
  int rc;
  if (!common_window) {
    uint32_t pred = 0;
    if (tf & KAACD_TF_ELD) {
      c->window_sequence = KAACD_ONLY_LONG;
      c->window_shape = 0;
      c->max_sfb = static_cast<int32_t>(rd(r, 6));
    } else {
      rc = ics_info(r, c, &pred);
      if (rc) return rc;
    }
    if (pred && !(tf & KAACD_TF_ELD)) {
      c->ltp_data_present = static_cast<uint8_t>(rd1(r));
      if (c->ltp_data_present) ltp_data(r, c);
    } else {
      c->ltp_data_present = 0;
    }
    rc = windowing_info(sr_idx, c, ics->group_off);
    if (rc) return rc;
  }

  // Section data.
  const bool shrt = c->window_sequence == KAACD_EIGHT_SHORT;
  const int len_bits = shrt ? 3 : 5;
  const uint32_t esc = shrt ? 7u : 31u;
  const int max_sec = shrt ? 16 : 64;  // sections of a group stay inside its 16 slots
  std::memset(c->sfb_cb, 0, sizeof c->sfb_cb);
  c->er.n_sect_cb = 0;
  for (int g = 0; g < c->num_window_groups; ++g) {
    int k = 0, i = 0;
    while (k < c->max_sfb) {
      if (i >= max_sec || exhausted(r)) return KCMN_ERR_SYNTAX;
      const uint32_t cb = rd(r, (tf & KAACD_TF_SECTION_RES) ? 5 : 4);
      int len = 0;
      if ((tf & KAACD_TF_SECTION_RES) && (cb == 11 || cb >= 16)) {
        len = 1;
      } else {
        uint32_t inc;
        do {
          inc = rd(r, len_bits);
          len += static_cast<int>(inc);
        } while (inc == esc && !exhausted(r));
        len &= 63;
      }
      const int end = k + len;
      // A section may not run past max_sfb: its bands have no offsets there.
      if (end > c->max_sfb) return KCMN_ERR_SYNTAX;
      const int s = 16 * g + i;
      ics->sect_cb[s] = static_cast<uint8_t>(cb);
      ics->sect_start[s] = static_cast<uint8_t>(k);
      ics->sect_end[s] = static_cast<uint8_t>(end);
      for (int b = k; b < end; ++b) c->sfb_cb[16 * g + b] = static_cast<uint8_t>(cb);
      if (tf & KAACD_TF_SPECTRAL_RES) {
        if (i < 64) c->er.sect_len[i] = static_cast<uint16_t>(c->swb_offset[end] - c->swb_offset[k]);
        if (c->er.n_sect_cb < static_cast<int32_t>(sizeof c->er.sect_cb_list))
          c->er.sect_cb_list[c->er.n_sect_cb++] = static_cast<uint8_t>(cb);
      }
      ++i;
      k = end;
    }
    ics->num_sec[g] = static_cast<int8_t>(i);
    c->er.num_sec_last = static_cast<int8_t>(i);
  }

  // Scale factors.
  bool reserved = false;
  if (tf & KAACD_TF_SCF_RES) {
    rvlc_read(r, c, ics);
  } else {
    int32_t sf = ics->global_gain, is_pos = 0, noise = ics->global_gain - 90;
    bool first_noise = true;
    // Scale factors take book 0's first-level table like the spectrum.
    const olmk::aac::HuffFirstLevel &table = olmk::aac::huff_first_level();
    auto delta = [r, &table] { return walk_book(r, table, 0) + 64; };
    for (int g = 0; g < c->num_window_groups; ++g) {
      for (int b = 0; b < c->max_sfb; ++b) {
        const int k = 16 * g + b;
        switch (c->sfb_cb[k]) {
          case KAACD_ZERO_HCB:
            c->sf[k] = 0;
            break;
          case KAACD_RESERVED_HCB:
            reserved = true;
            break;
          case KAACD_NOISE_HCB:
            if (first_noise) {
              noise += static_cast<int32_t>(rd(r, 9)) - 256;
              first_noise = false;
            } else {
              noise += delta();
            }
            c->sf[k] = noise;
            break;
          case KAACD_INTENSITY_HCB:
          case KAACD_INTENSITY_HCB2:
            is_pos += delta();
            c->sf[k] = is_pos;
            break;
          default:
            sf += delta();
            c->sf[k] = sf;
            break;
        }
      }
    }
  }

  // Every scale factor is read, then the reserved codebook ends the stream.
  if (reserved) return KCMN_ERR_RESERVED_CB;

  ics->pulse_data_present = 0;
  if (!(tf & KAACD_TF_ELD)) {
    ics->pulse_data_present = static_cast<int32_t>(rd1(r));
    if (ics->pulse_data_present) {
      ics->number_pulse = static_cast<int32_t>(rd(r, 2));
      ics->pulse_start_sfb = static_cast<int32_t>(rd(r, 6));
      for (int i = 0; i <= ics->number_pulse; ++i) {
        ics->pulse_offset[i] = static_cast<uint8_t>(rd(r, 5));
        ics->pulse_amp[i] = static_cast<uint8_t>(rd(r, 4));
      }
      if (!shrt && ics->pulse_start_sfb >= c->num_swb) return KCMN_ERR_CORRUPT;
    }
  }
  c->tns_data_present = static_cast<int32_t>(rd1(r));
  ics->gain_control_data_present = 0;
  if (tf & KAACD_TF_LD) {
    ics->gain_control_data_present = static_cast<int32_t>(rd1(r));
    if (tf & KAACD_TF_SPECTRAL_RES) hcr_read_lengths(r, c);
    if (tf & KAACD_TF_SCF_RES) rvlc_decode(r, c, ics);
  }
  if (c->tns_data_present) tns_data(r, c, sr_idx);
  if (tf & KAACD_TF_ELD) {
    if (tf & KAACD_TF_SPECTRAL_RES) hcr_read_lengths(r, c);
    if (tf & KAACD_TF_SCF_RES) rvlc_decode(r, c, ics);
  }
  if (tf & KAACD_TF_GAIN_CONTROL) ics->gain_control_data_present = static_cast<int32_t>(rd1(r));
  if (ics->gain_control_data_present) gain_control_data(r, c, ics);

  if (tf & KAACD_TF_SPECTRAL_RES) {
    (void)hcr_spectral_data(r, c, sig);
  } else {
    rc = spectral_data(r, c, ics, sig);
    if (rc) return rc;
  }
  return 0;
}
