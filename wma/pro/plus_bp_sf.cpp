// Base plus scale factors of exclusive tiles: per channel group, shared or
// per channel, run-level coded differences predicted from the channel's
// previous tile, from a reference channel or along frequency, optionally
// smoothed over the groups of bands that share a core Bark band. Four code
// sets have no public source: their slots stay empty, a tile that picks one
// is refused naming it, and a code installed as data is used as is.
#include <cstdio>
#include <cstring>

#include "wma/pro/plus_bp.h"

namespace olmk::wma {
namespace {

constexpr int32_t kSfRunBits = 8, kSfLevelBits = 8;
// The largest set decides this bound: mask_rlcv3bp1 has 24 + 16 + 5 + 4 + 3 + 2 + 2 = 56 pairs.
constexpr int32_t kSfPairsMax = 56;
constexpr int32_t kSfLevelsMax = 7;

// The pairs of a code set, level by level with the runs 0..last.
struct SfSet {
  const char *name;
  int32_t first_level;
  int32_t last_run[kSfLevelsMax];  // per level from first_level; -1 ends
  // Null until a tree is installed; bp_sf_code refuses the set while it is null.
  const int16_t *tree;
  int16_t runs[kSfPairsMax];
  uint16_t levels[kSfPairsMax];
  // Zero until fill_pairs has run, which takes a positive count as the sign that both arrays are
  // ready.
  int32_t pairs;
};

SfSet g_sets[kBpTables] = {
    {"mask_rlcv3bp0", 1, {0, 23, 17, 4, 2, 1, 1}, nullptr, {}, {}, 0},
    {"mask_rlcv3bp1", 2, {23, 15, 4, 3, 2, 1, 1}, nullptr, {}, {}, 0},
    {"mask_rlcv3bp2", 2, {11, 7, 4, 3, 3, 1, 1}, nullptr, {}, {}, 0},
    {"mask_rlcv3bp3", 2, {23, 8, 4, -1, -1, -1, -1}, nullptr, {}, {}, 0},
};

// Expands last_run into the parallel run and level arrays on first use. mask_rlcv3bp3 gives 24 + 9
// + 5 = 38 pairs, so index 24 is run 0 at level 3.
void fill_pairs(SfSet &t) {
  if (t.pairs > 0) return;
  int32_t n = 0;
  for (int32_t l = 0; l < kSfLevelsMax && t.last_run[l] >= 0; ++l)
    for (int32_t r = 0; r <= t.last_run[l] && n < kSfPairsMax; ++r, ++n) {
      t.runs[n] = static_cast<int16_t>(r);
      t.levels[n] = static_cast<uint16_t>(t.first_level + l);
    }
  t.pairs = n;
}

int32_t corrupt() {
  say_corrupt();
  return kErrBrokenFrame;
}

// Leaves *v untouched on failure; the callers turn false into kErrPlusShort.
bool read_bit(PlusState *s, uint32_t *v) {
  if (!plus_needs(s, 1)) return false;
  *v = kcmn_bsr_read1(&s->r);
  return true;
}

int32_t log2i(int32_t v) { return v > 0 ? static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(v))) : 0; }

// One channel's scale factors (cleared by the caller).
int32_t channel_sf(PlusState *s, int32_t ch, int32_t size, const BpSfCode &code) {
  BpState *b = s->bp_state;
  BpChannel &c = b->ch[ch];
  const int32_t n = b->bands;
  BpRunLevel &rl = s->rl;
  // A pair skips run bands and puts a signed difference on the band after them: at pos 3 a run of
  // 2 hits band 5 and moves pos to 6. Skipped bands keep the caller's zero, that is, no
  // difference.
  while (rl.pos < n) {
    const int32_t r = kwmadp_get_nxt_sf_run_dec(s, code.runs, code.levels, code.tree, kSfRunBits, kSfLevelBits, n);
    if (r < 0) return r;
    const int32_t level = rl.sign == -1 ? -rl.level : rl.level;
    const int32_t idx = rl.run + rl.pos;
    // A run that leaves the band range ends the values without an error, and the bands not reached
    // stay zero.
    if (idx >= n || idx < 0) break;
    c.sf[idx] += level;
    rl.pos = static_cast<int16_t>(idx + 1);
    rl.sub = 0;
  }
  const uint8_t *gs = b->group_starts;
  const bool predicted = c.pred_mode == 1 || c.pred_mode == 2;
  // Smoothed values arrive with the group starts first and the other bands after them. With starts
  // at bands 0 and 2, coded a b c d becomes a c b d in band order.
  if (c.smoothing) {
    int32_t tmp[kPeakBands];
    std::memcpy(tmp, c.sf, sizeof(int32_t) * static_cast<size_t>(n));
    int32_t k = 0;
    for (int32_t band = 0; band < n; ++band)
      if (gs[band]) c.sf[band] = tmp[k++];
    for (int32_t band = 0; band < n; ++band)
      if (!gs[band]) c.sf[band] = tmp[k++];
    // Inside a group the values are chained, so 3, -1, 2 becomes 3, 2, 4, and the sum restarts at
    // the next group start. Mode 0 skips this because it sums over the whole tile below.
    if (predicted) {
      int32_t acc = 0;
      for (int32_t band = 0; band < n; ++band) {
        if (gs[band]) acc = 0;
        acc += c.sf[band];
        c.sf[band] = acc;
      }
    }
  }
  int32_t pred[kPeakBands];
  if (predicted) {
    // Mode 2 takes the channel's resampled previous tile, mode 1 the reference channel's sf as it
    // stands now, so that channel has to be decoded earlier. The copy lets smoothing change the
    // prediction without touching its source.
    const int32_t *src = c.pred_mode == 2 ? c.pred : b->ch[c.ref_ch].sf;
    std::memcpy(pred, src, sizeof(int32_t) * static_cast<size_t>(n));
    if (c.smoothing) {
      for (int32_t a = 0; a < n;) {
        int32_t e = a + 1;
        while (e < n && !gs[e]) ++e;
        // The group's mean replaces its members: 10, 11, 13 all become 11.
        float sum = 0.0f;
        for (int32_t k = a; k < e; ++k) sum += static_cast<float>(pred[k]);
        const int32_t mean = roundf_1(sum / static_cast<float>(e - a));
        for (int32_t k = a; k < e; ++k) pred[k] = mean;
        a = e;
      }
    }
  }
  if (c.pred_mode == 0) {
    c.prev_valid = 1;
    // The first band is coded against 45 / sf_step in whole steps and the others against their
    // lower neighbour. With a step of 2 the offset is 22, so 3, -1, 2 ends as 25, 24, 26.
    c.sf[0] += b->sf_step > 0 ? 45 / b->sf_step : 0;
    for (int32_t band = 1; band < n; ++band) c.sf[band] += c.sf[band - 1];
  } else {
    // Mode 2 can be chosen only while prev_valid is set, so the flag holds on leaving in all three
    // modes.
    if (c.pred_mode == 1) c.prev_valid = 1;
    for (int32_t band = 0; band < n; ++band) c.sf[band] += pred[band];
  }
  int32_t top = c.sf[0];
  for (int32_t band = 1; band < n; ++band) top = c.sf[band] > top ? c.sf[band] : top;
  c.largest_sf = top;
  // The next tile needs the size and band count of these values to map them to its own layout.
  c.prev_size = size;
  c.prev_bands = n;
  return 0;
}

// Prediction mode, smoothing and code of a channel, then its values.
int32_t coded_channel(AudObj *o, PlusState *s, int32_t ch) {
  BpState *b = s->bp_state;
  BpChannel &c = b->ch[ch];
  uint32_t v = 0;
  std::memset(c.sf, 0, sizeof(int32_t) * static_cast<size_t>(b->bands));
  uint32_t t = 0;
  // The time bit exists only if there is a previous tile to predict from. If it is 0, a channel
  // that is not first of its group reads a second bit, which picks mode 1 over mode 0; a first
  // channel goes straight to mode 0.
  if (c.prev_valid && !read_bit(s, &t)) return kErrPlusShort;
  if (t == 0 && !c.first_of_group) {
    if (!read_bit(s, &v)) return kErrPlusShort;
    c.pred_mode = static_cast<uint8_t>(v);
  } else {
    c.pred_mode = t ? 2 : 0;
  }
  c.smoothing = 0;
  // Band table 0 has no smoothing bit in the stream.
  if (s->bph.band_table != 0) {
    if (!read_bit(s, &v)) return kErrPlusShort;
    c.smoothing = static_cast<uint8_t>(v);
  }
  s->rl.pos = 0;
  s->rl.sub = 0;
  BpSfCode code{};
  // With core_sf set, the core's own mask tables serve and no set number is read, so such a tile
  // decodes even with all four slots empty.
  if (!s->bph.core_sf) {
    if (!plus_needs(s, 2)) return kErrPlusShort;
    c.code_set = static_cast<int32_t>(kcmn_bsr_read(&s->r, 2));
    const int32_t r = bp_sf_code(c.code_set, &code);
    if (r < 0) return r;
  } else {
    code.runs = reinterpret_cast<const int16_t *>(kwmad_tbl_g_rgun_run_mask_v3);
    code.levels = kwmad_tbl_g_rgun_level_mask_v3;
    code.tree = kwmad_tbl_g_rgun_huff_dec_tbl_mask_rlcv3;
  }
  return channel_sf(s, ch, o->pc[ch].sfrm_size, code);
}

}  // namespace

const char *bp_sf_code_name(int32_t set) { return set >= 0 && set < kBpTables ? g_sets[set].name : nullptr; }

int32_t bp_sf_code_symbols(int32_t set) {
  // The tree codes two symbols beyond the run-level pairs, hence the + 2; an unknown set has none.
  if (set < 0 || set >= kBpTables) return 0;
  fill_pairs(g_sets[set]);
  return g_sets[set].pairs + 2;
}

int32_t bp_sf_code(int32_t set, BpSfCode *code) {
  *code = BpSfCode{};
  if (set < 0 || set >= kBpTables) return kErrFail;
  SfSet &t = g_sets[set];
  if (t.tree == nullptr) {
    std::fprintf(stderr, "WMA Pro: base-plus scale-factor table %s is not available\n", t.name);
    return kErrMissingTable;
  }
  fill_pairs(t);
  code->runs = t.runs;
  code->levels = t.levels;
  code->tree = t.tree;
  return 0;
}

int32_t bp_dec_tile_sf(DecCtx *ctx) {
  AudObj *o = ctx->obj;
  ProState *p = o->pro;
  PlusState *s = p->plus;
  BpState *b = s->bp_state;
  const int32_t n = b->bands;
  const int32_t table = s->bph.band_table < 0 || s->bph.band_table >= kBpTables ? 0 : s->bph.band_table;
  // Also guards the fixed kPeakBands arrays and the read of sf[0] in channel_sf.
  if (n < 1 || n > kPeakBands) return corrupt();
  // The previous tile's values at the current band layout: each band takes
  // the previous band that holds its centre.
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    BpChannel &c = b->ch[ch];
    if (!c.prev_valid) continue;
    const int32_t size = o->pc[ch].sfrm_size;
    // Tile sizes become shifts against the frame: a size of 512 in a frame of 2048 gives 2.
    const int32_t ps = c.prev_size > 0 ? log2i(o->frame / c.prev_size) : 0;
    const int32_t cs = size > 0 ? log2i(o->frame / size) : 0;
    if (ps > 7 || cs > 7 || c.prev_bands < 1 || c.prev_bands > kPeakBands) return corrupt();
    b->prev_edges[0] = 0;
    kwmadp_base_plus_get_sf_idx(b->bounds[table], b->counts[table][0], b->prev_edges, ps);
    const int32_t pn = ps < 8 && b->counts[table][ps] < c.prev_bands ? b->counts[table][ps] : c.prev_bands;
    for (int32_t band = 0; band < n; ++band) {
      // Both layouts are compared in frame units. Edges 8 and 16 at shift 1 give the centre (23 <<
      // 1) / 2 = 23; against previous edges 0, 10, 20, 30 at shift 0 that selects band 2.
      const int32_t centre = ((b->edges[band] + b->edges[band + 1] - 1) << cs) / 2;
      int32_t k = 0;
      while (k < pn - 1 && (b->prev_edges[k + 1] << ps) < centre) ++k;
      // This has to be done for all channels before any decoding, because coded_channel clears sf.
      c.pred[band] = c.sf[k];
    }
  }
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    BpChannel &c = b->ch[o->sfrm_ch_idx[i]];
    c.first_of_group = 1;
    c.ref_ch = 0;
  }
  for (int32_t i = 0; i < o->sfrm_channels; ++i) {
    const int32_t ch = o->sfrm_ch_idx[i];
    BpChannel &c = b->ch[ch];
    for (int32_t g = 0; g < b->group_count; ++g) {
      const kwmadp_ch_grp_info &grp = b->groups[g];
      if (!grp.member[ch]) continue;
      c.first_of_group = ch == 0;
      // The reference is the lowest-numbered member below this channel; ref_ch stays 0 where there
      // is none.
      for (int32_t j = 0; j < ch; ++j)
        if (grp.member[j]) {
          c.ref_ch = j;
          break;
        }
      break;
    }
  }
  uint32_t v = 0;
  int32_t r;
  for (int32_t g = 0; g < b->group_count; ++g) {
    const kwmadp_ch_grp_info &grp = b->groups[g];
    uint32_t shared = 1;
    // A group with a single member carries no bit and takes the shared path.
    if (grp.count >= 2 && !read_bit(s, &shared)) return kErrPlusShort;
    if (shared) {
      int32_t c0 = -1;
      for (int32_t i = 0; i < o->sfrm_channels && c0 < 0; ++i)
        if (grp.member[o->sfrm_ch_idx[i]]) c0 = o->sfrm_ch_idx[i];
      if (c0 < 0) return corrupt();
      if ((r = coded_channel(o, s, c0)) < 0) return r;
      const BpChannel &first = b->ch[c0];
      for (int32_t i = 0; i < o->sfrm_channels; ++i) {
        const int32_t ch = o->sfrm_ch_idx[i];
        if (ch == c0 || !grp.member[ch]) continue;
        BpChannel &c = b->ch[ch];
        // The other members receive the size and band count too, so that their next tile can
        // predict from this copy.
        std::memcpy(c.sf, first.sf, sizeof(int32_t) * static_cast<size_t>(n));
        c.largest_sf = first.largest_sf;
        c.prev_valid = first.prev_valid;
        c.prev_size = o->pc[c0].sfrm_size;
        c.prev_bands = n;
      }
      continue;
    }
    for (int32_t i = 0; i < o->sfrm_channels; ++i) {
      const int32_t ch = o->sfrm_ch_idx[i];
      if (!grp.member[ch]) continue;
      BpChannel &c = b->ch[ch];
      std::memset(c.sf, 0, sizeof(int32_t) * static_cast<size_t>(n));
      c.largest_sf = 0;
      if (!read_bit(s, &v)) return kErrPlusShort;
      // A 0 bit repeats the previous tile through its resampled values, or leaves zeros when there
      // is none.
      if (v == 0) {
        if (c.prev_valid) std::memcpy(c.sf, c.pred, sizeof(int32_t) * static_cast<size_t>(n));
        continue;
      }
      if ((r = coded_channel(o, s, ch)) < 0) return r;
    }
  }
  return 0;
}

}  // namespace olmk::wma

extern "C" {

// Stores the pointer, not a copy, so the tree must outlive its use. Passing null empties the slot
// again.
KCMN_API int32_t kwmadp_test_set_bp_sf_code(int32_t set, const int16_t *tree) {
  if (set < 0 || set >= olmk::wma::kBpTables) return KCMN_ERR_ARG;
  olmk::wma::g_sets[set].tree = tree;
  return KCMN_OK;
}

}
