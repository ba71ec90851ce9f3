// WMA Pro coefficients: the Huffman walk shared by the version 3 parsers, the
// resumable vector and run-level decoders that produce one (run, level, sign)
// triple per call, the channel loops that store the levels, and the
// quantisation step with its header syntax.
#include <cmath>
#include <cstdio>

#include "wma/pro/plus.h"

namespace olmk::wma {
namespace {

ProState *pro_of(DecCtx *ctx) { return ctx->obj->pro; }
// Version 3 parsing may run from a reader of its own. All the walkers fetch it through here, so a
// change of reader reaches each of them.
kcmn_bsr *rd(DecCtx *ctx) {
  ProState *p = pro_of(ctx);
  return p->reader ? p->reader : &ctx->pkt.r;
}

// The triple goes into the object rather than back to the caller. The sign is a mask: 0 keeps the
// level, -1 negates it, so a sign bit of 1 in the stream, less one, means positive. Level 0 with
// sign 0 stands for a run of zeros without a value after it.
int32_t emit(AudObj *o, int32_t run, uint32_t level, int32_t sign) {
  o->last_run = static_cast<int16_t>(run);
  o->last_level = static_cast<int32_t>(level);
  o->last_sign = sign;
  return 0;
}

// The table walk only peeks, and the code is skipped here once the lookup has succeeded. On a hold
// no bit has been used, so the caller can repeat the same step later.
int32_t sym_of(DecCtx *ctx, const int16_t *tree, uint32_t *sym, uint32_t *rest) {
  kcmn_bsr *r = rd(ctx);
  uint32_t len;
  const int32_t e = huff_dec_get(tree, r, &len, sym, rest);
  if (e < 0) return e;
  kcmn_bsr_skip(r, static_cast<int32_t>(len));
  return 0;
}

// The band of the current position, kept at the last band at the channel's end.
void track_band(AudObj *o, CoefDecState *st, int32_t count) {
  // Without edges the band stays as it is. Otherwise the band only moves forward, from where it
  // last stood. A position past the count can push it to cur_bands, which the next table choice
  // then refuses because no bands remain.
  if (o->cur_edges == nullptr) return;
  int32_t b = st->band;
  if (st->position == count) {
    while (b < o->cur_bands - 1 && st->position > o->cur_edges[b + 1]) ++b;
  } else {
    while (b < o->cur_bands && st->position >= o->cur_edges[b + 1]) ++b;
  }
  st->band = b;
}

// After one or three values the other half of a pair is still due as a single; after two, the
// second half of the group starts again with a pair code.
int32_t next_state_after_value(int32_t element) { return element == 4 ? kCvSigns : (element == 2 ? kCvVec2 : kCvVec1); }

// Shared by both vector decoders: kCvSigns and kCvEmit.
// Returns 1 when the group is done and the caller picks the next state.
int32_t signs_step(DecCtx *ctx, CoefDecState *st) {
  kcmn_bsr *r = rd(ctx);
  // Four bits is the most a group can need. Asking for them before touching anything lets a hold
  // repeat the whole step.
  if (reader_avail(r) < 4) return kErrOnHold;
  int32_t n = 0;
  for (int32_t i = 0; i < 4; ++i) n += st->values[i] != 0;
  const uint32_t bits = n ? kcmn_bsr_peek(r, n) : 0;
  // Sign bits exist for non-zero values only, the first value's bit on top. Values {3, 0, 1, 2}
  // with bits 101 give signs 1 for the 3, 0 for the 1 and 1 for the 2; the zero's entry is left
  // alone.
  for (int32_t i = 0, k = n - 1; i < 4; ++i)
    if (st->values[i] != 0) st->signs[i] = static_cast<int32_t>((bits >> k--) & 1u);
  if (n) kcmn_bsr_skip(r, n);
  // Filling the group used this same counter, so emission has to start it again from the first
  // value.
  st->element = 0;
  return 0;
}

// One emitted triple (0 with *done set when the group finished without one).
int32_t emit_step(DecCtx *ctx, PcInfo *pc, CoefDecState *st, bool *group_done) {
  AudObj *o = ctx->obj;
  const ProState *p = pro_of(ctx);
  // Zero runs longer than 1/256 of the coded count end vector coding when the stream gives no
  // explicit switch point. With 2048 coefficients the limit is 8, so the ninth zero in a row sets
  // sw; the current group is still emitted to its end.
  const int32_t count = pc->coded_count, thr = count / 256;
  *group_done = false;
  while (st->element < 4) {
    const int32_t e = st->element;
    if (st->values[e] != 0) {
      if (!p->explicit_switch && st->zero_run > thr) st->sw = 1;
      emit(o, st->zero_run, static_cast<uint32_t>(st->values[e]), st->signs[e] - 1);
      st->zero_run = 0;
      // The cursor moves on before returning, so the next call continues with the following value
      // of the same group.
      st->element = e + 1;
      *group_done = st->element == 4;
      return 1;
    }
    st->element = e + 1;
    st->zero_run += 1;
    if (!p->explicit_switch && st->zero_run > thr) st->sw = 1;
    // coef_idx is the last position handed out, so this sum is the next free one. Once the zeros
    // reach the count, a closing triple is given: from coef_idx 99 with count 1024 and 924 zeros,
    // the position lands on 1024, one past the last coefficient.
    if (o->coef_idx + st->zero_run + 1 >= count) {
      emit(o, st->zero_run, 0, 0);
      *group_done = st->element == 4;
      return 1;
    }
  }
  *group_done = true;
  return 0;
}

// The maps and trees share one index: entry k of the run, level and tree arrays must describe the
// same code, because a symbol from one is looked up in the others.
const uint16_t *const kRunMaps[2] = {kwmadp_tbl_g_wma_run_level_to_run_ss, kwmadp_tbl_g_wma_run_level_to_run_sm};
const uint16_t *const kLevelMaps[2] = {kwmadp_tbl_g_wma_run_level_to_level_ss,
                                       kwmadp_tbl_g_wma_run_level_to_level_sm};
const int16_t *const kRlTrees[2] = {kwmadp_tbl_g_wma_huff_dec_tbls_3_ss, kwmadp_tbl_g_wma_huff_dec_tbls_3_sm};

}  // namespace

// Walks a table of relative jumps. An entry of zero or more is an offset added to the next bits, a
// negative one is a leaf. The root takes two bits, then up to seven steps take two and up to six
// take one, 22 in all. Nothing is consumed, and fewer than 23 available bits give a hold even if
// the code itself is short.
int32_t huff_dec_get(const int16_t *tree, kcmn_bsr *r, uint32_t *length, uint32_t *symbol, uint32_t *rest) {
  if (reader_avail(r) < 23) return kErrOnHold;
  const uint32_t v = kcmn_bsr_peek(r, 23);
  int32_t p = static_cast<int32_t>((v >> 21) & 3u);
  int32_t e = tree[p];
  for (int32_t s = 19; s >= 7 && e >= 0; s -= 2) {
    p += e + static_cast<int32_t>((v >> s) & 3u);
    e = tree[p];
  }
  for (int32_t s = 6; s >= 1 && e >= 0; --s) {
    p += e + static_cast<int32_t>((v >> s) & 1u);
    e = tree[p];
  }
  // A leaf keeps the code length in bits 10 to 14 and the symbol in the low ten. The length must
  // come from here, since a two-bit step may have looked one bit past the code. A leaf of 0x8C05
  // means length 3, symbol 5.
  const uint16_t u = static_cast<uint16_t>(e);
  const uint32_t len = (u >> 10) & 31u;
  uint32_t sym = u & 1023u;
  // Symbols too large for ten bits sit in a full table word near the leaf: 1020 to 1023 select the
  // first to fourth word after it.
  if (sym >= 1020) sym = static_cast<uint16_t>(tree[p + static_cast<int32_t>(sym - 1020) + 1]);
  *length = len;
  *symbol = sym;
  // The 23 peeked bits are moved to the top of the word and the code is shifted out, so bit 31 is
  // the bit right after the code. The run-level decoders take their sign from there.
  if (rest) *rest = (v << 9) << len;
  return 0;
}

// Reads a prefix, then a value: 0 leads to 8 bits, 10 to 16, 110 to 24 and 111 to 31. Progress is
// kept in esc_state, so after a hold the call resumes behind the parts already consumed. With base
// 100, the bits 0 00000101 give 105.
int32_t dec_esc_large_val(uint32_t *value, uint32_t base, kcmn_bsr *r, CoefDecState *st) {
  if (st->esc_state == kEscPrefix) {
    if (reader_avail(r) < 3) return kErrOnHold;
    const uint32_t b = kcmn_bsr_peek(r, 3);
    if ((b & 4u) == 0) {
      kcmn_bsr_skip(r, 1);
      st->esc_state = kEsc8;
    } else if ((b & 2u) == 0) {
      kcmn_bsr_skip(r, 2);
      st->esc_state = kEsc16;
    } else {
      kcmn_bsr_skip(r, 3);
      st->esc_state = (b & 1u) ? kEscHigh24 : kEsc24;
    }
  }
  if (st->esc_state >= kEsc8 && st->esc_state <= kEsc24) {
    const int32_t w = 8 * st->esc_state;  // kEsc8 .. kEsc24 count bytes
    if (reader_avail(r) < w) return kErrOnHold;
    *value = kcmn_bsr_read(r, w) + base;
    st->esc_state = kEscPrefix;
    return 0;
  }
  if (st->esc_state == kEscHigh24) {
    if (reader_avail(r) < 24) return kErrOnHold;
    // The 31-bit form comes in two reads. The upper 24 bits wait in the state, so a hold before
    // the last seven does not lose them.
    st->esc_high = kcmn_bsr_read(r, 24);
    st->esc_state = kEscLow7;
  }
  if (reader_avail(r) < 7) return kErrOnHold;
  *value = ((st->esc_high << 7) | kcmn_bsr_read(r, 7)) + base;
  // Back to the prefix state, or the next escape would skip its own prefix.
  st->esc_state = kEscPrefix;
  return 0;
}

// The run forms are 0 for none, 10 plus two bits for 1 to 4, and 110 plus width bits for 4
// upwards; 111 is refused. With width 8, 110 00000101 gives 9. The check at the top asks for more
// than the longest form, so a hold leaves the reader untouched and no progress has to be stored.
int32_t esc_dec_run_v3(int32_t *run, int32_t width, kcmn_bsr *r) {
  if (reader_avail(r) < width + 7) return kErrOnHold;
  const uint32_t b = kcmn_bsr_peek(r, 3);
  if ((b & 4u) == 0) {
    kcmn_bsr_skip(r, 1);
    *run = 0;
  } else if ((b & 2u) == 0) {
    kcmn_bsr_skip(r, 2);
    *run = static_cast<int32_t>(kcmn_bsr_read(r, 2)) + 1;
  } else if ((b & 1u) == 0) {
    kcmn_bsr_skip(r, 3);
    *run = (width > 0 ? static_cast<int32_t>(kcmn_bsr_read(r, width)) : 0) + 4;
  } else {
    return kErrBrokenFrame;
  }
  return 0;
}

// The run-level phase without adaptive tables. Symbol 0 opens an escape of level, run and sign,
// symbol 1 ends the channel, and the others index the maps from 2. Each escape part has its own
// state, so a hold repeats only the part that lacked bits.
int32_t get_nxt_run_dec_vec_rl(DecCtx *ctx, PcInfo *pc) {
  AudObj *o = ctx->obj;
  ProState *p = pro_of(ctx);
  CoefDecState *st = &p->rl;
  kcmn_bsr *rr = rd(ctx);
  int32_t r;
  for (;;) {
    switch (st->state) {
      case kCvRlCode: {
        uint32_t s, rest;
        if ((r = sym_of(ctx, pc->huff, &s, &rest)) < 0) return r;
        if (s == 0) {
          st->state = kCvRlEscLevel;
          break;
        }
        // The run is measured from coef_idx straight to the count, so zeros still pending from the
        // vector phase are already inside it and must not be added.
        if (s == 1) return emit(o, pc->coded_count - o->coef_idx - 1, 0, 0);
        kcmn_bsr_skip(rr, 1);  // the sign bit, already in rest
        // Zeros left over from the last vector group belong to the first run here. With 9 pending
        // and a mapped run of 2 the triple carries 11; clearing the counter keeps them from being
        // added again.
        const int32_t run = st->zero_run + pc->run[s - 2];
        st->zero_run = 0;
        return emit(o, run, pc->level[s - 2], static_cast<int32_t>(rest >> 31) - 1);
      }
      case kCvRlEscLevel:
        if ((r = dec_esc_large_val(&st->esc_level, 0, rr, st)) < 0) return r;
        st->state = kCvRlEscRun;
        break;
      case kCvRlEscRun: {
        int32_t run;
        if ((r = esc_dec_run_v3(&run, st->esc_run_width, rr)) < 0) return r;
        st->esc_run = st->zero_run + run;
        st->zero_run = 0;
        st->state = kCvRlEscSign;
        break;
      }
      case kCvRlEscSign:
        if (reader_avail(rr) < 1) return kErrOnHold;
        // The state is put back before the triple leaves, so the next call starts on a new code.
        st->state = kCvRlCode;
        return emit(o, st->esc_run, st->esc_level, static_cast<int32_t>(kcmn_bsr_read(rr, 1)) - 1);
      default:
        return kErrBrokenFrame;
    }
  }
}

static int32_t corrupt() {
  say_corrupt();
  return kErrBrokenFrame;
}

// Only the first table of each kind (and the first two run-level ones) has a
// known code; a stream that picks another is refused naming the table.
static int32_t missing_adaptive_table(int32_t kind, int32_t idx) {
  if (kind == 3)
    std::fprintf(stderr, "WMA Pro: frequency-adaptive coefficient table rl_%d is not available\n", static_cast<int>(idx));
  else
    std::fprintf(stderr, "WMA Pro: frequency-adaptive coefficient table %d_%d is not available\n", static_cast<int>(kind),
                 static_cast<int>(idx));
  return kErrMissingTable;
}

// Makes sure a table is in force for the current band and kind: 0 to 2 are groups of four, pairs
// and singles, 3 is run-level. While the last choice still spans the band no bit is read. A new
// choice is one flag, three index bits and, without the flag, a span length.
int32_t get_freq_adapt_tbl_idx(DecCtx *ctx, PcInfo *pc, int32_t kind) {
  AudObj *o = ctx->obj;
  ProState *p = pro_of(ctx);
  CoefDecState *st = &p->rl;
  kcmn_bsr *r = rd(ctx);
  // Bands left, the current one included. None left means the position ran past the channel, and
  // bp_strict decides which error reports it.
  const int32_t n = o->cur_bands - st->band;
  if (n <= 0) return p->bp_strict ? corrupt() : KCMN_ERR_SYNTAX;
  // After a reset both the span and the last band are 0, so this test fails and the first call for
  // each kind always reads a choice.
  if (st->band - st->last_band[kind] < st->span[kind]) return 0;
  // The span field grows with the bands left. For n = 3 it is log2(1) + 1 = 1 bit, for n = 10
  // log2(8) + 1 = 4 bits. One or two bands need no field, as the flag already separates a span of
  // one from all the rest.
  const int32_t L = n < 3 ? 0 : static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(n - 2))) + 1;
  // All bits of the choice are checked together, before any state changes. A last_band updated
  // ahead of a hold would make the retry believe the choice was already made.
  if (reader_avail(r) < 3 + L + 1) return kErrOnHold;
  st->last_band[kind] = st->band;
  const uint32_t flag = kcmn_bsr_read(r, 1);
  const int32_t idx = static_cast<int32_t>(kcmn_bsr_read(r, 3));
  st->index[kind] = idx;
  if (flag) {
    st->span[kind] = n;
  } else {
    st->span[kind] = L ? static_cast<int32_t>(kcmn_bsr_read(r, L)) + 1 : 1;
    // Four bits can say more than the bands left: with n = 10 a field of 12 means a span of 13,
    // which is refused.
    if (st->span[kind] > n) return p->bp_strict ? corrupt() : KCMN_ERR_SYNTAX;
  }
  if (kind == 3) {
    if (idx > 1) return missing_adaptive_table(kind, idx);
    pc->huff = kRlTrees[idx];
    pc->run = kRunMaps[idx];
    pc->level = kLevelMaps[idx];
    // Puts the limit out of reach, so each symbol from 2 up is looked up in the maps by the
    // adaptive run-level decoder.
    st->small_start = 0x7FFFFFFF;
    return 0;
  }
  if (idx != 0) return missing_adaptive_table(kind, idx);
  if (kind == 0) {
    st->tree4 = kwmadp_tbl_g_wma_huff_dec_tbls_0_0;
    // Symbols below this number index the map, this one is the escape to the next smaller vector
    // size, and the decoder refuses larger ones. The pair and single limits work alike, with a
    // single's escape leading to a directly coded level.
    st->esc4 = 126;
    st->map4 = kwmadp_tbl_g_wma_sym_to_vec4;
  } else if (kind == 1) {
    st->tree2 = kwmadp_tbl_g_wma_huff_dec_tbls_1_0;
    st->esc2 = 136;
    st->map2 = kwmadp_tbl_g_wma_sym_to_vec2;
  } else {
    st->tree1 = kwmadp_tbl_g_wma_huff_dec_tbls_2_0;
    st->esc1 = 100;
  }
  return 0;
}

// Both vector decoders: the adaptive one chooses its tables per span of bands
// and tracks the band; the plain one keeps the first table of each kind.
static int32_t vector_dec(DecCtx *ctx, PcInfo *pc, bool adaptive) {
  AudObj *o = ctx->obj;
  ProState *p = pro_of(ctx);
  CoefDecState *st = &p->rl;
  const int32_t count = pc->coded_count;
  // The channel number comes from the pointer's place in the object's array, so pc must point into
  // o->pc.
  const int32_t ch = static_cast<int32_t>(pc - o->pc);
  // Each case finishes its step and moves the state on, or returns. A hold leaves the state as it
  // was, which is what lets the next call resume.
  for (;;) {
    uint32_t s;
    int32_t r;
    bool done;
    switch (st->state) {
      case kCvTable4:
      case kCvTable2:
      case kCvTable1:
        // The kind is the distance from kCvTable4, and the next line maps table states to vector
        // states the same way. Both rely on the enumerators staying consecutive and in this order.
        if ((r = get_freq_adapt_tbl_idx(ctx, pc, st->state - kCvTable4)) < 0) return r;
        st->state = static_cast<uint8_t>(st->state == kCvTable4 ? kCvVec4 : st->state - kCvTable2 + kCvVec2);
        break;
      case kCvVec4:
        st->element = 0;
        // With an explicit switch the stream states how many groups are vector coded, and the
        // zero-run rule is not used.
        if (p->explicit_switch && st->vec_count == p->pc[ch].switch_count) {
          st->state = kCvRlCode;
          break;
        }
        // Pending zeros may already fill the channel. Reading another group then would take bits
        // that do not belong to it.
        if (o->coef_idx + st->zero_run + 1 >= count) return emit(o, st->zero_run, 0, 0);
        if ((r = sym_of(ctx, st->tree4, &s, nullptr)) < 0) return r;
        // Counted only after the code was read, so a hold does not count the group twice. A group
        // that escapes to pairs still counts as one.
        st->vec_count += 1;
        if (static_cast<int32_t>(s) == st->esc4) {
          st->state = adaptive ? kCvTable2 : kCvVec2;
        } else if (static_cast<int32_t>(s) > st->esc4) {
          return kErrNotSupported;
        } else {
          // Four values of four bits each, first value on top: 0x1020 unpacks to {1, 0, 2, 0}.
          const uint32_t w = st->map4[s];
          for (int32_t i = 0; i < 4; ++i) st->values[i] = static_cast<int32_t>((w >> (12 - 4 * i)) & 15u);
          st->state = kCvSigns;
        }
        break;
      case kCvVec2:
        if ((r = sym_of(ctx, st->tree2, &s, nullptr)) < 0) return r;
        if (static_cast<int32_t>(s) == st->esc2) {
          // The adaptive decoder checks its single table first, since a new span may start here.
          // The element index stays put, so the singles fill the places this pair would have
          // taken.
          st->state = adaptive ? kCvTable1 : kCvVec1;
        } else if (static_cast<int32_t>(s) > st->esc2) {
          return kErrNotSupported;
        } else {
          st->values[st->element] = st->map2[s] >> 4;
          st->values[st->element + 1] = st->map2[s] & 15;
          st->element += 2;
          if (st->element == 4) st->state = kCvSigns;
        }
        break;
      case kCvVec1:
        if ((r = sym_of(ctx, st->tree1, &s, nullptr)) < 0) return r;
        if (static_cast<int32_t>(s) == st->esc1) {
          st->state = kCvLarge;
        } else if (static_cast<int32_t>(s) > st->esc1) {
          return kErrNotSupported;
        } else {
          st->values[st->element++] = static_cast<int32_t>(s);
          st->state = static_cast<uint8_t>(next_state_after_value(st->element));
        }
        break;
      case kCvLarge: {
        uint32_t v;
        // Singles below 100 are coded directly as their symbol, so the escape counts on from 100.
        if ((r = dec_esc_large_val(&v, 100, rd(ctx), st)) < 0) return r;
        st->values[st->element++] = static_cast<int32_t>(v);
        st->state = static_cast<uint8_t>(next_state_after_value(st->element));
        break;
      }
      case kCvSigns:
        if ((r = signs_step(ctx, st)) < 0) return r;
        if (adaptive) {
          // The position covers the whole group at once, before its triples are handed out. It
          // runs ahead of coef_idx and serves only the choice of tables.
          st->position += 4;
          track_band(o, st, count);
        }
        st->state = kCvEmit;
        break;
      case kCvEmit:
        r = emit_step(ctx, pc, st, &done);
        // The next state is set before returning, because the last value of a group gives a triple
        // and ends the group in the same call. Otherwise the state stays on kCvEmit for the rest.
        if (done) st->state = st->sw ? kCvRlCode : (adaptive ? kCvTable4 : kCvVec4);
        if (r) return 0;
        break;
      case kCvRlCode:
        if (!adaptive) {
          // Replacing the slot sends later calls straight to the run-level decoder. The state is
          // already kCvRlCode, where that decoder starts.
          p->slot = get_nxt_run_dec_vec_rl;
          return get_nxt_run_dec_vec_rl(ctx, pc);
        }
        st->state = kCvTableRl;
        p->slot = get_nxt_run_dec_vec_rlv4;
        return get_nxt_run_dec_vec_rlv4(ctx, pc);
      default:
        return kErrBrokenFrame;
    }
  }
}

int32_t get_nxt_run_dec_vec_nonrl(DecCtx *ctx, PcInfo *pc) { return vector_dec(ctx, pc, false); }
int32_t get_nxt_run_dec_vec_non_rlv4(DecCtx *ctx, PcInfo *pc) { return vector_dec(ctx, pc, true); }

// The run-level phase with adaptive tables. It differs from the plain one in going back to the
// table state after each triple and in keeping the position, from which the band and so the next
// table follow.
int32_t get_nxt_run_dec_vec_rlv4(DecCtx *ctx, PcInfo *pc) {
  AudObj *o = ctx->obj;
  ProState *p = pro_of(ctx);
  CoefDecState *st = &p->rl;
  kcmn_bsr *rr = rd(ctx);
  const int32_t count = pc->coded_count;
  int32_t r;
  for (;;) {
    switch (st->state) {
      case kCvTableRl:
        if ((r = get_freq_adapt_tbl_idx(ctx, pc, 3)) < 0) return r;
        st->state = kCvRlCode;
        break;
      case kCvRlCode: {
        uint32_t s, rest;
        if ((r = sym_of(ctx, pc->huff, &s, &rest)) < 0) return r;
        if (s == 0) {
          st->state = kCvRlEscLevel;
          break;
        }
        if (s == 1) {
          emit(o, count - o->coef_idx - 1, 0, 0);
          st->position = count;
        } else if (static_cast<int32_t>(s) < st->small_start) {
          kcmn_bsr_skip(rr, 1);
          emit(o, st->zero_run + pc->run[s - 2], pc->level[s - 2], static_cast<int32_t>(rest >> 31) - 1);
          // Only the run coded here is added. The pending zeros in zero_run were counted in the
          // position when their vector group was read.
          st->position += pc->run[s - 2] + 1;
          st->zero_run = 0;
        } else {
          return kErrNotSupported;
        }
        track_band(o, st, count);
        st->state = kCvTableRl;
        // A strict stream may not run past the count. The triple and state are already stored by
        // then, but the error stops the caller from using them.
        return p->bp_strict && st->position > count ? corrupt() : 0;
      }
      case kCvRlEscLevel:
        if ((r = dec_esc_large_val(&st->esc_level, 0, rr, st)) < 0) return r;
        // One for the coefficient itself; its run follows in the next state. It is added after the
        // level is complete, so a hold inside the level cannot add it twice.
        st->position += 1;
        st->state = kCvRlEscRun;
        break;
      case kCvRlEscRun: {
        int32_t run;
        if ((r = esc_dec_run_v3(&run, st->esc_run_width, rr)) < 0) return r;
        st->esc_run = st->zero_run + run;
        st->position += run;
        st->zero_run = 0;
        st->state = kCvRlEscSign;
        break;
      }
      case kCvRlEscSign:
        if (reader_avail(rr) < 1) return kErrOnHold;
        emit(o, st->esc_run, st->esc_level, static_cast<int32_t>(kcmn_bsr_read(rr, 1)) - 1);
        track_band(o, st, count);
        st->state = kCvTableRl;
        return p->bp_strict && st->position > count ? corrupt() : 0;
      default:
        return kErrBrokenFrame;
    }
  }
}

// Opens a channel that uses adaptive tables throughout, with no table bit to read. Clearing the
// spans forces a fresh choice for each kind, and the slot then goes directly to the decoder.
int32_t get_nxt_bp_run_dec_vec_tbl_idx(DecCtx *ctx, PcInfo *pc) {
  ProState *p = ctx->obj->pro;
  CoefDecState *st = &p->rl;
  st->zero_run = st->sw = st->vec_count = st->band = st->position = 0;
  for (int32_t i = 0; i < 4; ++i) st->last_band[i] = st->span[i] = 0;
  st->state = kCvTable4;
  p->slot = get_nxt_run_dec_vec_non_rlv4;
  return p->slot(ctx, pc);
}

}  // namespace olmk::wma

using namespace olmk::wma;

extern "C" {

KCMN_API int32_t kwmad_huff_dec_get(const int16_t *tree, kcmn_bsr *r, uint32_t *length, uint32_t *symbol,
                                    uint32_t *rest) {
  return huff_dec_get(tree, r, length, symbol, rest);
}

// Must run before a channel's first triple. For vector coding it points the slot at the opening
// routine, which replaces itself with the right decoder on its first successful pass. Earlier
// versions need only their state number.
KCMN_API void kwmadp_reset_run_level_state(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  if (o->version < 3) {
    ctx->rl_state = kRlCode;
    return;
  }
  ctx->rl_state = kRlVersion3;
  ProState *p = o->pro;
  if (p != nullptr && p->vector_coding) {
    p->rl.state = kCvStart;
    p->rl.esc_state = kEscPrefix;
    p->slot = kwmadp_get_nxt_run_dec_vec_tbl_idx;
  }
}

// Bit 13 of the encoder options selects adaptive tables. Without it a single bit picks the
// run-level set, 1 for entry 0 and 0 for entry 1, and the vector tables are fixed for the channel.
KCMN_API int32_t kwmadp_get_nxt_run_dec_vec_tbl_idx(DecCtx *ctx, PcInfo *pc) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  CoefDecState *st = &p->rl;
  p->adaptive = static_cast<uint8_t>((o->enc_options >> 13) & 1u);
  if (!p->adaptive) {
    kcmn_bsr *r = rd(ctx);
    // A hold here leaves the slot on this routine, so it simply runs again. Once the bit is used
    // the slot is changed before the first decode, so a later hold cannot read the bit twice.
    if (reader_avail(r) < 1) return kErrOnHold;
    const int32_t k = kcmn_bsr_read(r, 1) ? 0 : 1;
    pc->huff = kRlTrees[k];
    pc->run = kRunMaps[k];
    pc->level = kLevelMaps[k];
    st->tree4 = kwmadp_tbl_g_wma_huff_dec_tbls_0_0;
    st->esc4 = 126;
    st->map4 = kwmadp_tbl_g_wma_sym_to_vec4;
    st->tree2 = kwmadp_tbl_g_wma_huff_dec_tbls_1_0;
    st->esc2 = 136;
    st->map2 = kwmadp_tbl_g_wma_sym_to_vec2;
    st->tree1 = kwmadp_tbl_g_wma_huff_dec_tbls_2_0;
    st->esc1 = 100;
  }
  st->zero_run = st->sw = st->vec_count = st->band = st->position = 0;
  for (int32_t i = 0; i < 4; ++i) st->last_band[i] = st->span[i] = 0;
  st->state = kCvVec4;
  if (p->adaptive) {
    st->state = kCvTable4;
    p->slot = get_nxt_run_dec_vec_non_rlv4;
  } else {
    p->slot = get_nxt_run_dec_vec_nonrl;
  }
  return p->slot(ctx, pc);
}

// Gives 10^(q/20), so 20 steps are a factor of ten. Indices from -32 to 257 come from the table at
// q + 32, entries 0 to 289; others are computed.
KCMN_API FastFloat kwmadp_qst_calc_quant_step_pro(int32_t q, uint32_t extra) {
  FastFloat r;
  if (q >= -32 && q <= 257) {
    r = kwmadp_tbl_g_qst_q_step_lut[q + 32];
  } else {
    const float x = static_cast<float>(q) * 0.05f;
    r = fast_float_from_float_pro(static_cast<float>(std::pow(10.0, static_cast<double>(x))));
  }
  // f counts fraction bits, so raising it divides the value: an extra of 3 makes the step eight
  // times smaller.
  r.f += static_cast<int32_t>(extra);
  return r;
}

// Adds a coded difference to qstep_idx, which must already hold its starting value. The sentinel
// in qs_dir marks a header not yet begun and has to be set again before each new one, as nothing
// here restores it.
KCMN_API int32_t kwmadp_vld_dec_qstepv3(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  kcmn_bsr *r = &ctx->pkt.r;
  if (p->qs_dir == 0x7FFFFFFF) {
    p->qs_esc = 0;
    if (reader_avail(r) < 6) return kErrOnHold;
    const uint32_t u = kcmn_bsr_read(r, 6);
    // Six bits in two's complement: 63 gives 31 - 32 = -1, 33 gives 1 - 32 = -31.
    const int32_t d = static_cast<int32_t>(u & 31u) - static_cast<int32_t>(u & 32u);
    p->qs_dir = d < 0 ? -1 : 1;
    o->qstep_idx += d;
    // Either end of the range means that more follows. After 31, the fields 31 and 4 make 66 in
    // total; after -32, a field of 3 makes -35.
    if (d == 31 || d == -32) p->qs_esc = 1;
  }
  if (!p->qs_esc) return 0;
  for (;;) {
    if (reader_avail(r) < 5) return kErrOnHold;
    const int32_t e = static_cast<int32_t>(kcmn_bsr_read(r, 5));
    if (e != 31) {
      o->qstep_idx += p->qs_dir * e;
      return 0;
    }
    // Each part is applied as soon as it is read. After a hold the call skips the first field,
    // because qs_dir is set, and goes on with the next five bits.
    o->qstep_idx += p->qs_dir * 31;
    if (o->qstep_idx <= 0) {
      // The index is put back to a positive value before the error, so no index of zero or below
      // stays in the object.
      o->qstep_idx = 62;
      say_corrupt();
      return kErrBrokenFrame;
    }
  }
}

// The plus layer fills only what the base left empty: with it, the base's
// non-zero coefficients are marked in the channel's row. A channel whose row
// the layer does not hold marks nothing.
static PlusState *mark_row(AudObj *obj, int32_t ch) {
  ProState *p = obj->pro;
  PlusState *s = p->plus;
  if (s == nullptr || !p->plus_present || freqex_set_group(obj, s, ch, 0) < 0) return nullptr;
  return s->nz_row ? s : nullptr;
}

}  // extern "C"

namespace olmk::wma {
namespace {

// A stereo base with channel extension folds its two coded channels into
// channel 0, band by band: channel 1's levels reach channel 0 scaled to
// channel 0's step. The weights hold while the band does.
struct LrWeights {
  uint8_t on = 0;
  // No band yet, so a first comparison with a real band cannot match.
  int32_t band = -1;
  uint8_t same = 0;
  FastFloat wA{0, 0}, wB{0, 0};
  const uint8_t *flags = nullptr;
};

// Step index of channel ch in band b, as its inverse weighting takes it.
int32_t band_step_index(const AudObj *o, int32_t ch, int32_t b) {
  const ProPc &pp = o->pro->pc[ch];
  const V3Hdr::Ch &hc = o->ctx->v3h.ch[ch];
  // A channel has two mask rows, and mask_first tells which of them is current.
  const int32_t *w = pp.mask_first ? pp.mask[0] : pp.mask[1];
  // The band's distance from the largest mask is scaled by the mask step. With qstep_idx 70, mask
  // 5 against a maximum of 8, step 2 and modifier 1 the result is 70 - 6 + 1 = 65.
  return o->qstep_idx + (w[b] - o->pc[ch].max_mask) * hc.mask_step + hc.modifier;
}

void lr_weights_at(const AudObj *o, LrWeights &lw, int32_t band) {
  const int32_t b = band < 0 ? 0 : (band > 27 ? 27 : band);
  lw.band = band;
  cx_lr_weights(band_step_index(o, 0, b), band_step_index(o, 1, b), lw.flags ? lw.flags[b] : 0, &lw.same, &lw.wA,
                &lw.wB);
}

// Band of position index: boundaries after the first that are <= index, never
// past the last band (the weights have one entry per band).
int32_t band_of(const AudObj *o, int32_t index) {
  // The weights cover at most 28 bands, so wider layouts share the last. With three bands and
  // edges {0, 4, 8, 16}, index 8 gives band 2.
  const int32_t n = o->cur_bands > 28 ? 28 : o->cur_bands;
  if (o->cur_edges == nullptr || n < 1) return 0;
  int32_t b = 0;
  while (b < n - 1 && o->cur_edges[b + 1] <= index) ++b;
  return b;
}

}  // namespace

void cx_lr_weights(int32_t q0, int32_t q1, uint8_t flag, uint8_t *same, FastFloat *wA, FastFloat *wB) {
  constexpr FastFloat kInvSqrt2{30, 0x2D4279C0};
  // Subtracting as unsigned keeps extreme indices from overflowing a signed integer.
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(q1) - static_cast<uint32_t>(q0));
  if (d == 0) {
    *same = 1;
    // With equal steps and the flag set, the weights are not written and keep their old values;
    // same is what the receiver has to go by.
    if (!flag) *wA = *wB = kInvSqrt2;
    return;
  }
  *same = 0;
  // The step ratio of channel 1 to channel 0. With the flag the weights become (r + 1) / 2 and (r
  // - 1) / 2, the halving done by one more fraction bit: r = 10 gives 5.5 and 4.5. Without it they
  // are 1/sqrt(2) and r/sqrt(2).
  const FastFloat r = kwmadp_qst_calc_quant_step_pro(d, 0);
  if (flag) {
    *wA = fflt_add(r, FastFloat{29, 1 << 29});
    *wB = fflt_add(r, FastFloat{29, -(1 << 29)});
    wA->f += 1;
    wB->f += 1;
  } else {
    *wA = kInvSqrt2;
    kwmadp_fflt_mpy(r.m, r.f, kInvSqrt2.m, kInvSqrt2.f, &wB->m, &wB->f);
  }
}

}  // namespace olmk::wma

extern "C" {

// The store of one value: folded into channel 0 by the weights of its band
// with channel extension on a stereo base, as it stands otherwise.
static inline void store_value(const LrWeights &lw, uint8_t rebuilt, int32_t value, int32_t *dst) {
  if (lw.on) kwmadp_cx_set_coef_recon(rebuilt, lw.flags, lw.band, lw.same, lw.wA, lw.wB, value, dst);
  else *dst = value;
}

// Pulls triples through the slot and stores each level at coef_idx + run + 1, then keeps that as
// the new coef_idx. An index equal to the count is the normal end mark and stores nothing; one
// beyond it is an error.
KCMN_API int32_t kwmadp_inv_rlc_coef_v3_ch(AudObj *obj, DecCtx *ctx, PcInfo *pc, int32_t ch) {
  ProState *p = obj->pro;
  ProPc *pp = &p->pc[ch];
  if (pc->sfrm_size < 1) {
    pp->coded_len = 0;
    return kErrBrokenFrame;
  }
  LrWeights lw;
  lw.on = p->chex_on && obj->channels == 2;
  // Not reached by a stream: a channel is marked rebuilt only for a coded
  // pair with channel extension, which folds it (lw.on). A coded base wider
  // than a pair cannot have channel extension: plus modes 2 and 3 allow two
  // channels after it, the layout after it is never narrower than the coded
  // one, and plus mode 1 has no channel extension; creation refuses the rest.
  if (pp->rebuilt && !lw.on) return kErrNotSupported;
  if (lw.on && p->groups != nullptr && p->groups_n > 0) lw.flags = p->groups[0].band_on;
  const int32_t count = obj->sfrm_size, last = count - 1;
  // A rebuilt channel has its levels folded into channel 0's row, so channel 0 must be decoded
  // first.
  int32_t *dst = pp->rebuilt ? obj->pc[0].coef : pc->coef;
  if (dst == nullptr) return kErrBrokenFrame;
  int32_t res = p->slot(ctx, pc);
  int32_t index = obj->coef_idx;
  PlusState *marks = mark_row(obj, ch);
  if (res >= 0) {
    index = static_cast<int16_t>(obj->coef_idx + obj->last_run + 1);
    obj->coef_idx = static_cast<int16_t>(index);
    if (lw.on) lr_weights_at(obj, lw, band_of(obj, index));
    while (res >= 0 && last > index) {
      if (index < 0) {
        res = -5;  // a run that wrapped the 16-bit position
        break;
      }
      const uint32_t v = static_cast<uint32_t>(obj->last_level) << p->level_shift;
      // The sign mask at work: for v = 5 and sign -1, the xor gives -6 and subtracting -1 gives
      // -5. Sign 0 changes nothing. Unsigned arithmetic keeps large shifted levels from
      // overflowing.
      store_value(lw, pp->rebuilt, static_cast<int32_t>((v ^ static_cast<uint32_t>(obj->last_sign)) - static_cast<uint32_t>(obj->last_sign)), &dst[index]);
      if (marks && v != 0) freqex_set_non_zero_mask(obj, marks, static_cast<uint32_t>(index));
      res = p->slot(ctx, pc);
      if (res < 0) break;
      index = static_cast<int16_t>(obj->coef_idx + obj->last_run + 1);
      obj->coef_idx = static_cast<int16_t>(index);
      if (lw.on && index >= 0) {
        const int32_t b = band_of(obj, index);
        // Weights are worked out again only when the band changes, as each pass may compute a
        // power.
        if (b != lw.band) lr_weights_at(obj, lw, b);
      }
    }
    // The last coefficient is stored outside the loop, because the loop pulls another triple after
    // each store and that would read beyond this channel.
    if (res >= 0 && index == last) {
      const uint32_t v = static_cast<uint32_t>(obj->last_level) << p->level_shift;
      store_value(lw, pp->rebuilt, static_cast<int32_t>((v ^ static_cast<uint32_t>(obj->last_sign)) - static_cast<uint32_t>(obj->last_sign)), &dst[index]);
      if (marks && v != 0) freqex_set_non_zero_mask(obj, marks, static_cast<uint32_t>(index));
    }
    if (res >= 0 && count < index) res = -5;
  }
  // The length up to the last coded value. If that was at 99 and the closing run is 924, the index
  // is 1024 and the length 1024 - 924 = 100. A value on the last position gives the full count.
  pp->coded_len = static_cast<uint16_t>(index == last ? last + 1 : index - obj->last_run);
  return res;
}

// The variant for reduced output rates: it stores only the low part of the spectrum and writes
// each channel to its own row, without folding.
KCMN_API int32_t kwmadp_inv_rlc_coef_v3_ch_ht(AudObj *obj, DecCtx *ctx, PcInfo *pc, int32_t ch) {
  ProState *p = obj->pro;
  ProPc *pp = &p->pc[ch];
  if (pc->sfrm_size < 1) {
    pp->coded_len = 0;
    return kErrBrokenFrame;
  }
  const int32_t count = obj->sfrm_size, last = count - 1;
  // A subframe of 2048 with a shift of 1 keeps positions 0 to 1023.
  int32_t limit = pc->sfrm_size >> p->rate_shift;
  if (limit > last) limit = last;
  int32_t *dst = pc->coef;
  int32_t res = p->slot(ctx, pc);
  int32_t index = obj->coef_idx;
  if (res >= 0) {
    index = static_cast<int16_t>(obj->coef_idx + obj->last_run + 1);
    obj->coef_idx = static_cast<int16_t>(index);
    PlusState *marks = mark_row(obj, ch);
    while (res >= 0 && limit > index && index >= 0) {
      const uint32_t v = static_cast<uint32_t>(obj->last_level) << p->level_shift;
      dst[index] = static_cast<int32_t>((v ^ static_cast<uint32_t>(obj->last_sign)) - static_cast<uint32_t>(obj->last_sign));
      if (marks && v != 0) freqex_set_non_zero_mask(obj, marks, static_cast<uint32_t>(index));
      res = p->slot(ctx, pc);
      if (res < 0) break;
      index = static_cast<int16_t>(obj->coef_idx + obj->last_run + 1);
      obj->coef_idx = static_cast<int16_t>(index);
    }
    // The levels above the limit are decoded and dropped. They still have to be read, or the
    // reader would not stand at the start of what follows the channel.
    while (res >= 0 && index < last && index >= 0) {
      res = p->slot(ctx, pc);
      if (res < 0) break;
      index = static_cast<int16_t>(obj->coef_idx + obj->last_run + 1);
      obj->coef_idx = static_cast<int16_t>(index);
    }
    // A negative index is a position that wrapped at 16 bits; it ends either loop above before
    // being used and is refused here.
    if (res >= 0 && (count < index || index < 0)) {
      say_corrupt();
      res = kErrBrokenFrame;
    }
  }
  pp->coded_len = static_cast<uint16_t>(index == last ? last + 1 : index - obj->last_run);
  return res;
}

}  // extern "C"
