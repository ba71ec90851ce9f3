// ER BSAC frame: the fixed header, the general side information, the layer
// structure with each layer's share of the frame's bits, and the layer loop.
#include <cstddef>
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/aacd_tables.h"
#include "aac/decoder/bsac.h"
#include "common/fixed.h"

using namespace olmk::aac;

namespace {

using olmk::wrap16;

// Callers keep n below 32, because the mask is built by shifting 1u and a shift by the full width
// is undefined.
inline uint32_t rd(kcmn_bsr *r, int n) { return kcmn_bsr_read(r, n) & ((1u << n) - 1u); }

// The record's fields before the window sequence carry over between frames.
constexpr size_t kLeading = offsetof(kaacd_ch_rec, window_sequence);
// The fields before window_sequence are 512 bytes of sf and 256 of bsac_words, which fill the
// 768-byte save slot exactly. A new field placed in front of window_sequence stops the build here.
static_assert(kLeading <= sizeof(static_cast<kaacd_hdl *>(nullptr)->bsac_save[0]), "save area too small");

// Reads the TNS side information of one channel. num_windows and window_sequence must already be
// set, since short windows use narrower fields and at most one filter, while a long window can
// have three.
void tns_data(kcmn_bsr *r, kaacd_ch_rec *c) {
  const bool shrt = c->window_sequence == KAACD_EIGHT_SHORT;
  for (int w = 0; w < c->num_windows && w < 8; ++w) {
    c->n_filt[w] = static_cast<uint8_t>(rd(r, shrt ? 1 : 2));
    if (c->n_filt[w]) c->coef_res[w] = static_cast<uint8_t>(rd(r, 1));
    for (int f = 0; f < c->n_filt[w]; ++f) {
      c->length[w][f] = static_cast<uint8_t>(rd(r, shrt ? 4 : 6));
      c->order[w][f] = static_cast<uint8_t>(rd(r, shrt ? 3 : 5));
      // A filter of order 0 has no direction, compression or coefficient bits in the stream, so
      // nothing more may be read for it.
      if (!c->order[w][f]) continue;
      c->direction[w][f] = static_cast<uint8_t>(rd(r, 1));
      c->coef_compress[w][f] = static_cast<uint8_t>(rd(r, 1));
      const int bits = 3 + c->coef_res[w] - c->coef_compress[w][f];
      for (int i = 0; i < c->order[w][f]; ++i) {
        // Codes beyond the twelfth are still read, because the reader has to stay in step with the
        // fields that follow.
        const uint8_t v = static_cast<uint8_t>(rd(r, bits));
        if (i < 12) c->coef[w][12 * f + i] = v;  // a filter applies at most 12
      }
    }
  }
}

// Lines that one enhancement layer adds, from the end P of the previous one.
int enh_step(uint32_t fs, int p) {
  switch (fs) {
    case 8000: case 64000: case 88200: case 96000: return 64;
    case 11025: case 12000: case 16000: return 32;
    case 22050: case 24000: case 32000: return 16;
    // At the remaining rates the steps 12, 12 and 8 add up to 32 lines: from 0 the ends are 12, 24
    // and then 32, because 24 + 8 is a multiple of 32.
    default: return (p + 8) % 32 == 0 ? 8 : 12;
  }
}

// Moves the end of a group's base layers, bg lines over all its windows, onto the grid that
// enh_step continues from.
int short_base_end(uint32_t fs, int bg) {
  switch (fs) {
    case 44100: case 48000: {
      // bg is a multiple of 4, so the remainders 4 to 12 become 8 and 16 to 28 become 20. From 8,
      // enhancement steps of 12 reach 20 and then 32; bg = 28 gives 20.
      const int r = bg % 32;
      if (r >= 16) return bg - r + 20;
      if (r >= 4) return bg - r + 8;
      return bg;
    }
    case 22050: case 24000: case 32000: return bg & ~15;
    case 11025: case 12000: case 16000: return bg & ~31;
    case 8000: return bg & ~63;
    default: return bg;
  }
}

// Layer table: group, end line and end coding band of every layer; the
// number of base layers. Returns the number of layers.
int layer_ends(const kaacd_ch_rec *ch, kaacd_bsac_ctx *k, uint32_t fs) {
  const int top = k->top_layer;
  int T;
  if (ch->window_sequence != KAACD_EIGHT_SHORT) {
    // E is the line where the coded bands end and caps both kinds of layer. With base_band 3 at
    // 44100 Hz and E past 128, the base layers end at 32, 64 and 96 and the next ones at 108, 120
    // and 128. Once E is reached, further layers are empty but still counted.
    const int E = k->band_off[0][ch->max_sfb];
    const int B = 32 * k->base_band < E ? 32 * k->base_band : E;
    const int nbase = (B + 31) >> 5;
    T = nbase + top;
    k->nbase = static_cast<int16_t>(nbase);
    int prev = 0;
    for (int L = 0; L < T; ++L) {
      int end;
      if (L < nbase) {
        end = 32 * (L + 1) < B ? 32 * (L + 1) : B;
        k->lay_end_cband[L] = wrap16(L + 1);
      } else {
        end = prev + enh_step(fs, prev);
        if (end > E) end = E;
        k->lay_end_cband[L] = wrap16((end + 31) >> 5);
      }
      k->lay_group[L] = 0;
      k->lay_end_line[L] = wrap16(end);
      prev = end;
    }
    return T;
  }
  const int groups = ch->num_window_groups;
  int run[8], G[8], nbase = 0;
  for (int g = 0; g < groups; ++g) {
    const int n = ch->window_group_length[g];
    G[g] = k->band_off[g][ch->max_sfb];
    // In short blocks the lines of a group are counted over all its windows, so the base width is
    // scaled by the group length, just as band_off is. The base layers of one group are all
    // numbered before those of the next.
    const int bg = short_base_end(fs, 4 * k->base_band * n);
    run[g] = bg;
    for (int j = 1; j <= (bg + 31) >> 5; ++j, ++nbase) {
      k->lay_group[nbase] = wrap16(g);
      k->lay_end_line[nbase] = wrap16(32 * j < bg ? 32 * j : bg);
      k->lay_end_cband[nbase] = wrap16(j);
    }
  }
  // Enhancement layers visit the eight windows in turn and extend the group that holds the window.
  // With group lengths 3 and 5, layers 0 to 2 go to group 0, layers 3 to 7 to group 1, and then
  // the cycle repeats.
  int win_group[8], w = 0;
  for (int g = 0; g < groups; ++g)
    for (int j = 0; j < ch->window_group_length[g] && w < 8; ++j) win_group[w++] = g;
  for (; w < 8; ++w) win_group[w] = groups - 1;
  k->nbase = static_cast<int16_t>(nbase);
  T = nbase + top;
  for (int m = 0; nbase + m < T; ++m) {
    const int L = nbase + m, g = win_group[m % 8];
    int end = run[g] + enh_step(fs, run[g]);
    if (end > G[g]) end = G[g];
    run[g] = end;
    k->lay_group[L] = wrap16(g);
    k->lay_end_line[L] = wrap16(end);
    k->lay_end_cband[L] = wrap16((end + 31) >> 5);
  }
  return T;
}

// Derives the band range and start positions of the layers from the ends that layer_ends stored.
// Start values come from the previous layer of the same group, so the end bands must be complete
// before the second half runs.
void layer_bounds(const kaacd_ch_rec *ch, kaacd_bsac_ctx *k, int T) {
  const bool shrt = ch->window_sequence == KAACD_EIGHT_SHORT;
  uint8_t F[KAACD_BSAC_MAX_LAYERS];
  for (int L = 0; L < T; ++L) {
    // F marks the last layer of a run that shares one end coding band, and in short blocks one
    // group. The final layer is always marked, which is what stops the search below.
    if (L == T - 1) F[L] = 1;
    else F[L] = k->lay_end_cband[L] != k->lay_end_cband[L + 1] || (shrt && k->lay_group[L] != k->lay_group[L + 1]);
  }
  for (int L = 0; L < T; ++L) {
    int j = L;
    while (!F[j]) ++j;
    const int e = k->lay_end_line[j], g = k->lay_group[L];
    int band = 0;
    for (int b = 1; b <= ch->num_swb; ++b)
      if (e <= k->band_off[g][b]) {
        band = b;
        break;
      }
    // For long windows band_off is filled only up to max_sfb, but there the end line never exceeds
    // that entry, so the search stops in time. In short blocks a base layer can end past max_sfb,
    // and the cap applies.
    k->lay_end_band[L] = wrap16(band < ch->max_sfb ? band : ch->max_sfb);
  }
  int last[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  for (int L = 0; L < T; ++L) {
    // last holds the latest layer seen in each group, or -1 before its first one, which therefore
    // starts at line, coding band and band 0.
    const int g = k->lay_group[L] & 7, p = last[g];
    k->lay_start_line[L] = p < 0 ? 0 : k->lay_end_line[p];
    k->lay_start_cband[L] = p < 0 ? 0 : k->lay_end_cband[p];
    k->lay_start_band[L] = p < 0 ? 0 : k->lay_end_band[p];
    last[g] = L;
  }
  for (int L = 0; L < T; ++L)
    k->seg_end[L] = L < T - 1 && k->lay_start_cband[L] != k->lay_start_cband[L + 1];
}

// Shares the frame's bits among the layers. P[L] is the bit position where layer L starts, H is
// the end of the header, and est is the side information a layer is expected to need. Positions
// are first set from the top layer down, then the base layers absorb a surplus or the enhancement
// layers give up slack.
void layer_lengths(int16_t H, int n, uint32_t fs, kaacd_bsac_ctx *k, int T) {
  int16_t est[KAACD_BSAC_MAX_LAYERS];
  for (int L = 0; L < T; ++L) {
    int32_t sum = 0;
    for (int c = 0; c < n; ++c) {
      for (int kb = k->lay_start_cband[L]; kb < k->lay_end_cband[L]; ++kb)
        sum += kb == 0 ? 11 : kaacd_tbl_bsac_cband_len[k->cband_si_type[c] & 31];
      if (k->lay_end_band[L] > k->lay_start_band[L])
        sum += (k->max_sfb_si_len[c] + 5) * (k->lay_end_band[L] - k->lay_start_band[L]);
    }
    est[L] = wrap16(sum);
  }
  // Bits of a 1024-sample frame at 16 + m kbit/s per channel, rounded down to whole bytes per
  // channel. For m = 0, 44100 Hz and two channels: 371 bits, 46 bytes, 736 bits in total.
  auto lb = [&](int m) { return wrap16(8 * n * static_cast<int32_t>((1024000u * (16u + static_cast<uint32_t>(m)) / fs) / 8)); };
  auto e = [&](int L) { return L < 0 ? int16_t{0} : est[L]; };
  const int nbase = k->nbase;
  int16_t P[KAACD_BSAC_MAX_LAYERS + 1];
  P[T] = k->frame_bits > lb(k->top_layer) ? k->frame_bits : lb(k->top_layer);
  // R is the latest start that still leaves the layer below P its estimated bits. An enhancement
  // layer starts there or at its rate limit, whichever comes first; a base layer has no rate
  // limit.
  int16_t R = wrap16(P[T] - e(T - 1));
  for (int L = T - 1; L >= nbase; --L) {
    const int16_t cap = lb(L - nbase);
    P[L] = R < cap ? R : cap;
    R = wrap16(P[L] - e(L - 1));
  }
  for (int L = nbase - 1; L >= 1; --L) {
    P[L] = R;
    R = wrap16(P[L] - e(L - 1));
  }
  P[0] = H;
  if (R >= H) {
    // The surplus is spread evenly over the base layers, with the remainder going to the first
    // ones: 10 bits over 3 layers give 4, 3 and 3.
    const int32_t S = R - H;
    if (nbase >= 2) {
      const int32_t q = S / nbase, rem = S - q * nbase;
      for (int j = 1; j < nbase; ++j) P[j] = wrap16(P[j - 1] + est[j - 1] + q + (j <= rem ? 1 : 0));
    }
  } else if (k->top_layer != 0) {
    // The header runs D bits past the latest start of layer 0. Slack is taken from the top layer
    // first by moving all starts below it upwards, which leaves the lengths of the layers in
    // between unchanged. If the slack runs out, layer 0 gets less than its estimate.
    int32_t D = H - R;
    for (int j = T; j >= nbase + 1 && D > 0; --j) {
      const int32_t C = P[j] - P[j - 1] - est[j - 1];
      const int32_t add = D < C ? D : C;
      for (int i = 1; i <= j - 1; ++i) P[i] = wrap16(P[i] + add);
      D = D - C > 0 ? D - C : 0;
    }
  }
  for (int L = 0; L < T; ++L) k->lay_len[L] = wrap16(P[L + 1] - P[L]);
}

// Counterpart of the copy at the start of bsac_decode_frame. Both return paths taken after the
// header has been read must call it, or the next frame would start from older values.
void save_back(kaacd_hdl *h, int n) {
  for (int c = 0; c < n; ++c) std::memcpy(h->bsac_save[c], &h->work->ch[c], kLeading);
}

}  // namespace

// The three steps depend on each other in this order: bounds need the layer ends, and lengths need
// the coding-band and band ranges. band_off must already be filled by bsac_grouping_info.
int olmk::aac::bsac_layer_table(const kaacd_ch_rec *ch0, kaacd_bsac_ctx *k, uint32_t fs, int32_t n,
                                int16_t header_bits) {
  const int T = layer_ends(ch0, k, fs);
  layer_bounds(ch0, k, T);
  layer_lengths(header_bits, n, fs, k, T);
  return T;
}

// Needs window_sequence, scale_factor_grouping and max_sfb to be set, the last because it limits
// how many long-window offsets are copied.
void olmk::aac::bsac_grouping_info(int32_t sr_idx, kaacd_ch_rec *ch, kaacd_bsac_ctx *k) {
  const int i = sr_idx < 0 ? 0 : (sr_idx > 11 ? 11 : sr_idx);
  if (ch->window_sequence == KAACD_EIGHT_SHORT) {
    ch->num_windows = 8;
    ch->num_swb = static_cast<int8_t>(kaacd_tbl_num_swb_short[i]);
    ch->num_window_groups = 1;
    ch->window_group_length[0] = 1;
    // Bit 6 belongs to the second window and bit 0 to the eighth; a set bit joins the window to
    // the group before it. The value 0x60 gives group lengths 3, 1, 1, 1, 1, 1.
    for (int bit = 6; bit >= 0; --bit) {
      if ((ch->scale_factor_grouping >> bit) & 1) {
        ++ch->window_group_length[ch->num_window_groups - 1];
      } else {
        ch->window_group_length[static_cast<int>(ch->num_window_groups)] = 1;
        ++ch->num_window_groups;
      }
    }
    const uint16_t *off = kaacd_tbl_swb_short[i];
    for (int g = 0; g < ch->num_window_groups; ++g)
      for (int b = 0; b <= ch->num_swb; ++b) {
        // swb_offset keeps the offsets of a single window, while band_off counts lines over the
        // whole group, which is the unit of the layer table.
        ch->swb_offset[b] = off[b];
        k->band_off[g][b] = static_cast<uint16_t>(off[b] * ch->window_group_length[g]);
      }
  } else if (ch->window_sequence >= 0 && ch->window_sequence <= 3) {
    ch->num_windows = 1;
    ch->num_window_groups = 1;
    ch->window_group_length[0] = 1;
    ch->num_swb = static_cast<int8_t>(kaacd_tbl_num_swb_long[i]);
    const uint16_t *off = kaacd_tbl_swb_long[i];
    for (int b = 0; b <= ch->max_sfb && b <= ch->num_swb; ++b) {
      ch->swb_offset[b] = off[b];
      k->band_off[0][b] = off[b];
    }
  }
}

int olmk::aac::bsac_decode_frame(kaacd_hdl *h) {
  const int32_t n = h->channel_config;
  if (n > 8 || n < 0) return KCMN_ERR_CONFIG;
  // Spectral decoding and the noise references exist for two channels; a
  // stream announcing more cannot be decoded and is refused unread.
  if (n > 2) return KCMN_ERR_CONFIG;
  kaacd_work *w = h->work;
  kaacd_bsac_ctx *k = &w->bsac;
  kcmn_bsr *r = &h->bsr;
  const int32_t sr_idx = static_cast<int32_t>(band_rate_index(static_cast<uint32_t>(h->sample_rate)));
  const uint32_t fs = kaacd_tbl_sampling_freq[sr_idx];
  for (int c = 0; c < n; ++c) std::memcpy(&w->ch[c], h->bsac_save[c], kLeading);

  // The length field counts bytes. Its largest value, 2047, gives 16376 bits and fits the 16-bit
  // field.
  k->frame_bits = static_cast<int16_t>(8 * rd(r, 11));
  (void)rd(r, 4);  // header_length
  k->sba_mode = static_cast<uint8_t>(rd(r, 1));
  k->top_layer = static_cast<uint8_t>(rd(r, 6));
  k->base_thr = static_cast<uint8_t>(rd(r, 2) + 1);
  for (int c = 0; c < n; ++c) k->max_scalefactor[c] = static_cast<uint8_t>(rd(r, 8));
  k->base_band = static_cast<uint8_t>(rd(r, 5));
  for (int c = 0; c < n; ++c) {
    k->cband_si_type[c] = static_cast<uint8_t>(rd(r, 5));
    k->base_scf_model[c] = static_cast<uint8_t>(rd(r, 3));
    k->enh_scf_model[c] = static_cast<uint8_t>(rd(r, 3));
    k->max_sfb_si_len[c] = static_cast<uint8_t>(rd(r, 4));
  }

  kaacd_ch_rec *c0 = &w->ch[0], *c1 = &w->ch[1];
  (void)rd(r, 1);
  c0->window_sequence = static_cast<int32_t>(rd(r, 2));
  c0->window_shape = static_cast<int32_t>(rd(r, 1));
  const bool shrt = c0->window_sequence == KAACD_EIGHT_SHORT;
  if (shrt) {
    c0->max_sfb = static_cast<int32_t>(rd(r, 4));
    c0->scale_factor_grouping = static_cast<int32_t>(rd(r, 7));
  } else {
    c0->max_sfb = static_cast<int32_t>(rd(r, 6));
  }
  // A max_sfb past the rate's bands would reach beyond the band tables.
  const int nswb = shrt ? kaacd_tbl_num_swb_short[sr_idx] : kaacd_tbl_num_swb_long[sr_idx];
  if (c0->max_sfb > nswb) c0->max_sfb = nswb;
  // Has to follow the clamp of max_sfb, since the offsets are copied up to that band.
  bsac_grouping_info(sr_idx, c0, k);
  k->pns_data_present = static_cast<uint8_t>(rd(r, 1));
  if (k->pns_data_present) k->pns_start_sfb = static_cast<uint8_t>(rd(r, 6));
  if (n == 2) {
    c0->ms_mask_present = static_cast<uint8_t>(rd(r, 2));
    if (c0->ms_mask_present == 2)
      for (int g = 0; g < c0->num_window_groups; ++g)
        for (int b = 0; b < c0->max_sfb; ++b) c0->ms_used[16 * g + b] = 1;
  }
  // The stream holds one set of window fields for both channels, so the second record is filled
  // from the first before its TNS data is parsed.
  c1->window_sequence = c0->window_sequence;
  c1->window_shape = c0->window_shape;
  c1->max_sfb = c0->max_sfb;
  c1->scale_factor_grouping = c0->scale_factor_grouping;
  bsac_grouping_info(sr_idx, c1, k);
  for (int c = 0; c < n; ++c) {
    kaacd_ch_rec *ch = &w->ch[c];
    ch->tns_data_present = static_cast<int32_t>(rd(r, 1));
    if (ch->tns_data_present) {
      ch->tns_max_band = kaacd_tbl_bsac_tns_max_bands[shrt ? 0 : 1][sr_idx];
      tns_data(r, ch);
    }
    (void)rd(r, 1);  // ltp_data_present: never set in these streams
  }
  kcmn_bsr_skip_to_align8(r);
  if (bsac_exhausted(r)) {
    save_back(h, n);
    w->num_ch = static_cast<int8_t>(n);
    return 0;
  }

  // Bits consumed so far: the bytes loaded by the reader less the bits it still holds. With 12
  // bytes loaded and 24 bits held, the header took 72 bits.
  const int32_t loaded = static_cast<int32_t>(reinterpret_cast<uintptr_t>(r->next) - reinterpret_cast<uintptr_t>(r->start));
  bsac_layer_table(c0, k, fs, n, wrap16(8 * loaded - r->bits));

  // The arithmetic decoder and the per-line state start afresh with each frame; values left from
  // the previous one would corrupt the decoding of this frame's layers.
  k->ac.value = 0;
  k->ac.range = 1;
  k->ac.pending = 30;
  k->budget = 0;
  std::memset(k->line_planes, 0, sizeof k->line_planes);
  std::memset(k->sign_done, 0, sizeof k->sign_done);
  std::memset(k->prefix, 0, sizeof k->prefix);
  std::memset(k->quad_c, 0, sizeof k->quad_c);
  std::memset(k->quad_d, 0, sizeof k->quad_d);
  for (int c = 0; c < n; ++c) {
    int wb = 0;
    for (int g = 0; g < c0->num_window_groups; ++g) {
      k->spectrum[c][g] = w->sig[c] + 128 * wb;
      k->p_planes[c][g] = k->line_planes[c] + 128 * wb;
      k->p_sign[c][g] = k->sign_done[c] + 128 * wb;
      k->p_prefix[c][g] = k->prefix[c] + 128 * wb;
      k->p_qc[c][g] = k->quad_c[c] + 32 * wb;
      k->p_qd[c][g] = k->quad_d[c] + 32 * wb;
      wb += c0->window_group_length[g];
    }
  }

  // A failing layer ends the loops but not the frame: the function still returns 0 and keeps what
  // the earlier layers decoded. Enhancement layers also stop when the input runs out.
  bool ok = true;
  for (int L = 0; L < k->nbase && ok; ++L) ok = bsac_layer_element(n, L, c0, r, k) == 0;
  const int enh = k->top_layer < 48 ? k->top_layer : 48;
  for (int L = k->nbase; ok && L < k->nbase + enh && !bsac_exhausted(r); ++L)
    ok = bsac_layer_element(n, L, c0, r, k) == 0;
  kcmn_bsr_skip_to_align8(r);
  // Waits until the last layer is done, because the layers write through the group pointers set up
  // above.
  if (shrt)
    for (int c = 0; c < n; ++c) bsac_reorder_short(c0, w->sig[c], w->scratch);
  save_back(h, n);
  w->num_ch = static_cast<int8_t>(n);
  return 0;
}
