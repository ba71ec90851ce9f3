// WMA Pro set-up and teardown: plus-layer mode and flags, the layout after
// channel extension, the bark resample matrix, the multichannel inverse
// transforms, the LFE cut-offs and the channel-group records; and the two
// frame-header services (continuous-decode adjustment, band-mask resampling).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wma/lossless/lossless.h"
#include "wma/pro/pro.h"

namespace olmk::wma {

// Builds the decoder state in dependence order: the channel count after channel extension comes
// first, because the mode flags, the transform matrices and the group records are all derived from
// it. Each allocation hangs off o->pro as soon as it exists, and a failing step returns at once,
// so pro_teardown is what releases a half-built state. The tables are filled once here and then
// read per sub-frame: the mask resampling below looks up the bark matrix, and the sub-frame
// decoder clears the LFE channel from the cut-off upwards.
int32_t pro_setup(AudObj *o, const kwmad_cfg &cfg) {
  ProState *p = static_cast<ProState *>(std::calloc(1, sizeof(ProState)));
  if (p == nullptr) return kProErrNoMemory;
  o->pro = p;
  p->options = cfg.adv_options & 0xFFFFu;
  p->options2 = static_cast<uint8_t>(cfg.adv_options2);
  p->coded_channels = o->channels;
  p->coded_mask = o->channel_mask;
  p->lfe = -1;
  p->vector_coding = 1;
  p->qs_dir = 0x7FFFFFFF;
  // These are fraction bits carried below the integer samples; the sub-frame decoder copies them
  // to each channel and adds them to its shift when post-scaling.
  p->headroom = o->valid_bits > 16 ? 0 : 5;
  p->post_frac = 5;
  p->stream_start = kStreamStart;
  // A zero-sized calloc may return null, which would look like a failure, so at least one record
  // is requested.
  p->pc = static_cast<ProPc *>(std::calloc(o->channels ? o->channels : 1, sizeof(ProPc)));
  if (p->pc == nullptr) return kProErrNoMemory;
  // Preset with the coded layout, since the call leaves both outputs unwritten when the options
  // select no channel extension.
  uint16_t ch = o->channels;
  uint32_t mask = o->channel_mask;
  kwmadp_adjust_ch_for_cx(p->options, p->options2, o->channels, &ch, o->channel_mask, &mask);
  p->post_channels = ch;
  p->post_mask = mask;
  int32_t r = kwmadp_init_plus_params(o);
  if (r < 0) return r;
  if ((r = plus_setup(o)) < 0) return r;
  // The multichannel and cascaded LMS predictors of the lossless channel modes.
  if (o->ll == nullptr && kwmadl_obj_create(o) == nullptr) return kProErrNoMemory;
  if ((r = kwmadp_alloc_bark_resample_matrix(o)) < 0 || (r = kwmadp_multi_x_idct_alloc(o)) < 0) return r;
  kwmadp_init_bark_resample_matrix(o);
  kwmadp_multi_x_idct_init(o);
  kwmadp_set_sub_woofer_cut_offs(o);
  // Set before the allocation, so that teardown can walk a partly filled array; the zeroed records
  // hold null pointers, which free ignores.
  p->groups_n = p->post_channels;
  if ((r = kwmadp_alloc_ch_grp_info(&p->groups, p->groups_n)) < 0) return r;
  p->group_count = 0;
  // Only records that a coded channel can use get an n by n matrix. With 2 coded and 6 final
  // channels, two records get 36 entries each and the other four keep a null matrix.
  for (int32_t i = 0; i < o->channels && i < p->groups_n; ++i) {
    const size_t n = static_cast<size_t>(p->groups_n);
    p->groups[i].matrix = static_cast<int32_t *>(std::calloc(n * n, sizeof(int32_t)));
    if (p->groups[i].matrix == nullptr) return kProErrNoMemory;
  }
  return 0;
}

// May be called again after the frame length changes, as the previous buffer is released first.
// The extra element keeps the request non-zero when the length is 0.
int32_t pro_alloc_shared_residue(AudObj *o) {
  ProState *p = o->pro;
  std::free(p->shared_res);
  p->shared_len = o->frame > 0 ? o->frame : 0;
  p->shared_res = static_cast<int32_t *>(std::calloc(static_cast<size_t>(p->shared_len) + 1u, sizeof(int32_t)));
  return p->shared_res ? 0 : -11;
}

// The lossless and plus-layer parts are released while o->pro is still attached, and the group
// count is read before the state goes. Clearing the pointer makes a second call return at once.
void pro_teardown(AudObj *o) {
  if (o == nullptr || o->pro == nullptr) return;
  ProState *p = o->pro;
  std::free(p->shared_res);
  kwmadl_obj_free(o);
  plus_teardown(o);
  kwmadp_del_ch_grp_info(&p->groups, p->groups_n);
  kwmadp_del_bark_resample_matrix(o);
  if (p->mct) {
    // Only sizes from 7 up own their coefficients, in one block held by row 0. The rows of smaller
    // sizes point into a constant table and must not be freed.
    for (int32_t c = 7; c <= p->mct_n; ++c) {
      if (p->mct[c]) std::free(p->mct[c][0]);
    }
    for (int32_t c = 0; c <= p->mct_n; ++c) std::free(p->mct[c]);
    std::free(p->mct);
  }
  std::free(p->pc);
  std::free(p);
  o->pro = nullptr;
}

}  // namespace olmk::wma

using namespace olmk::wma;

extern "C" {

// Outputs are written only for modes 0x2000 and 0x4000 with bit 4 set. The low three bits of
// options2 then pick the layout: code 5 gives 6 channels with mask 0x3F, and code 0 keeps the
// coded layout.
KCMN_API void kwmadp_adjust_ch_for_cx(uint32_t options, uint8_t options2, uint16_t channels, uint16_t *out_channels,
                                      uint32_t mask, uint32_t *out_mask) {
  const uint32_t m = options & 0xE000u;
  if ((m != 0x2000u && m != 0x4000u) || !(options & 4u)) return;
  static const uint16_t counts[8] = {0, 2, 3, 4, 5, 6, 6, 8};
  static const uint32_t masks[8] = {0, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x60F, 0xFF};
  const int32_t code = options2 & 7;
  if (out_channels) *out_channels = code ? counts[code] : channels;
  if (out_mask) *out_mask = code ? masks[code] : mask;
}

// Needs post_channels to be set already. Versions below 3 leave the flags as they were, which is
// zero after pro_setup's calloc.
KCMN_API int32_t kwmadp_init_plus_params(AudObj *obj) {
  if (obj == nullptr || obj->pro == nullptr) return KCMN_ERR_ARG;
  ProState *p = obj->pro;
  if (obj->version < 3) return 0;
  const uint32_t o = p->options;
  // The top three bits choose the mode, and combinations not listed turn the layer off. Options
  // 0x4006 give kPlusMode3 with rfx_on, chex_on if there are two or more final channels, and no
  // bp_on.
  switch (o & 0xE000u) {
    case 0x2000u: p->plus_mode = kPlusMode2; break;
    case 0x4000u: p->plus_mode = kPlusMode3; break;
    case 0x8000u:
    case 0xC000u: p->plus_mode = kPlusMode1; break;
    default: p->plus_mode = kPlusOff; break;
  }
  const int32_t m = p->plus_mode;
  p->mode1 = m == kPlusMode1;
  p->mode23 = m == kPlusMode2 || m == kPlusMode3;
  p->fex_on = m != kPlusOff;
  p->rfx_on = p->mode23 && (o & 2u);
  p->chex_on = p->mode23 && (o & 4u) && p->post_channels >= 2;
  p->rp_on = p->chex_on || p->rfx_on;
  p->bp_on = p->mode23 && (o & 1u);
  p->plus_present = m != kPlusOff;
  // Clearing mode23 before the checks below also exempts pure lossless streams from the
  // two-channel limit.
  if (p->pure_lossless) p->mode1 = p->mode23 = p->bp_on = p->plus_present = 0;
  if (p->mode23 && p->post_channels > 2) return kErrNotSupported;
  // Channel extension adds channels: a layout after it narrower than the
  // coded one would drop coded channels.
  if (p->chex_on && p->post_channels < p->coded_channels) return kErrNotSupported;
  // A stereo base folds into channel 0; channel extension rebuilds channel 1.
  if (p->chex_on && p->mode23 && p->coded_channels == 2) p->pc[1].rebuilt = 1;
  return 0;
}

// Holds one byte for each triple of target size, source size and band, with 28 bands reserved per
// pair.
KCMN_API int32_t kwmadp_alloc_bark_resample_matrix(AudObj *obj) {
  ProState *p = obj->pro;
  const int32_t s = obj->size_count < 1 ? 1 : obj->size_count;
  p->bark = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(s * s * 28), 1));
  return p->bark ? 0 : -11;
}

// For each band of size i, finds the band of size k that covers its centre. The search stops at
// the last band, so a centre beyond the edges maps there.
KCMN_API void kwmadp_init_bark_resample_matrix(AudObj *obj) {
  ProState *p = obj->pro;
  const int32_t S = obj->size_count;
  std::memset(p->bark, 0, static_cast<size_t>((S < 1 ? 1 : S * S) * 28));
  for (int32_t i = 0; i < S; ++i) {
    const int32_t *ei = obj->band_edges[i];
    for (int32_t b = 0; b < obj->band_counts[i] && b < 28; ++b) {
      // Shifting by the size index puts both sizes on the full-frame scale. For i = 1 and edges 4
      // and 8, c is 11; against full-size edges 0, 4, 8, 12 the search stops at band 2.
      const int32_t c = ((ei[b] + ei[b + 1] - 1) * (1 << i)) / 2;
      for (int32_t k = 0; k < S; ++k) {
        const int32_t *ek = obj->band_edges[k];
        int32_t j = 0;
        while (j < obj->band_counts[k] - 1 && j < 27 && ek[j + 1] * (1 << k) < c) ++j;
        p->bark[(i * S + k) * 28 + b] = static_cast<uint8_t>(j);
      }
    }
  }
}

KCMN_API void kwmadp_del_bark_resample_matrix(AudObj *obj) {
  if (obj == nullptr || obj->pro == nullptr) return;
  std::free(obj->pro->bark);
  obj->pro->bark = nullptr;
}

KCMN_API int32_t kwmadp_multi_x_idct_alloc(AudObj *obj) {
  ProState *p = obj->pro;
  const int32_t C = p->post_channels;
  p->mct = static_cast<int32_t ***>(std::calloc(static_cast<size_t>(C + 1), sizeof(int32_t **)));
  if (p->mct == nullptr) return kProErrNoMemory;
  // Recorded before the loop so that teardown covers the sizes already allocated if a later one
  // fails.
  p->mct_n = C;
  for (int32_t c = 1; c <= C; ++c) {
    p->mct[c] = static_cast<int32_t **>(std::calloc(static_cast<size_t>(c), sizeof(int32_t *)));
    if (p->mct[c] == nullptr) return kProErrNoMemory;
    if (c >= 7) {
      int32_t **rows = p->mct[c];
      rows[0] = static_cast<int32_t *>(std::calloc(static_cast<size_t>(c * c), sizeof(int32_t)));
      if (rows[0] == nullptr) return kProErrNoMemory;
      for (int32_t r = 1; r < c; ++r) rows[r] = rows[0] + r * c;
    }
  }
  return 0;
}

KCMN_API int32_t kwmadp_multi_x_idct_init(AudObj *obj) {
  ProState *p = obj->pro;
  if (obj->version < 3) return 0;
  int32_t start = 0;
  for (int32_t c = 1; c <= p->mct_n; ++c) {
    int32_t **rows = p->mct[c];
    if (c <= 6) {
      // The table packs the square matrices back to back, so size 3 starts at 1 + 4 = 5. The cast
      // drops const only to fit the pointer type; these rows must never be written.
      for (int32_t r = 0; r < c; ++r) rows[r] = const_cast<int32_t *>(kwmadp_tbl_g_rgflt_multi_xidct + start + r * c);
      start += c * c;
      continue;
    }
    // Larger sizes are computed as an orthonormal inverse DCT, with the output in the row and the
    // basis function in the column; column 0 is scaled down by the square root of 2.
    const float s0 = std::sqrt(2.0f / static_cast<float>(c));
    for (int32_t r = 0; r < c; ++r) {
      for (int32_t k = 0; k < c; ++k) {
        const float sk = k == 0 ? s0 * (1.0f / std::sqrt(2.0f)) : s0;
        const float arg = ((static_cast<float>(r) + 0.5f) * static_cast<float>(k) * 3.14159265358979f) / static_cast<float>(c);
        const float v = sk * static_cast<float>(std::cos(static_cast<double>(arg)));
        // Rounds to the nearest eighth, halves away from zero, before storing with 30 fraction
        // bits. For c = 7, column 0 is about 0.378, which becomes 3/8 and is stored as 402653184.
        const float q = std::trunc((v + (v < 0 ? -0.0625f : 0.0625f)) * 8.0f);
        rows[r][k] = static_cast<int32_t>(std::trunc(static_cast<double>(q) * 0.125 * 1073741824.0));
      }
    }
  }
  return 0;
}

KCMN_API void kwmadp_set_sub_woofer_cut_offs(AudObj *obj) {
  ProState *p = obj->pro;
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t len = obj->dbl_frame >> i;
    // For a length of 4096 at 48000, 18.77 + 0.5 rounds up to 20; for 512 the result 3 is raised
    // to 4. The len / 2 limit comes last, so it wins over the minimum of 4 for very short lengths.
    int32_t cut = static_cast<int32_t>(std::ceil(static_cast<float>(len) * 220.0f * (1.0f / static_cast<float>(obj->sample_rate)) + 0.5f));
    if (cut < 4) cut = 4;
    if (cut > len / 2) cut = len / 2;
    p->lfe_cut[i] = cut;
  }
  p->cur_lfe_cut = p->lfe_cut[0];
}

// On failure the partly filled array stays in *out for the caller to release. The matrix of each
// record is left null here.
KCMN_API int32_t kwmadp_alloc_ch_grp_info(kwmadp_ch_grp_info **out, int32_t n) {
  if (out == nullptr || n < 1) return KCMN_ERR_ARG;
  *out = static_cast<kwmadp_ch_grp_info *>(std::calloc(static_cast<size_t>(n), sizeof(kwmadp_ch_grp_info)));
  if (*out == nullptr) return kProErrNoMemory;
  for (int32_t i = 0; i < n; ++i) {
    kwmadp_ch_grp_info *g = &(*out)[i];
    g->member = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(n), 1));
    g->sign = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(n), 1));
    // One entry for each unordered pair, so 6 gives 15. A single channel has no pairs, and its
    // null pointer is not a failure.
    if (n > 1) g->rot_idx = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(n * (n - 1) / 2), 1));
    if (g->member == nullptr || g->sign == nullptr || (n > 1 && g->rot_idx == nullptr)) return kProErrNoMemory;
  }
  return 0;
}

// n must be the count used for the allocation. The matrices that pro_setup attached are released
// here too.
KCMN_API void kwmadp_del_ch_grp_info(kwmadp_ch_grp_info **records, int32_t n) {
  if (records == nullptr || *records == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    kwmadp_ch_grp_info *g = &(*records)[i];
    std::free(g->member);
    std::free(g->rot_idx);
    std::free(g->sign);
    std::free(g->spare);
    std::free(g->matrix);
  }
  std::free(*records);
  *records = nullptr;
}

// Returns half the sum of the largest previous and the largest current size, which may come from
// different channels: pairs 2048, 512 and 1024, 1024 give (2048 + 1024) / 2 = 1536. A rate shift
// is applied to the sizes first.
KCMN_API int32_t kwmadp_cont_dec_adj(AudObj *obj) {
  const ProState *p = obj->pro;
  if (obj->version < 3 || p == nullptr || p->pure_lossless) return 0;
  int32_t P = 0, Q = 0;
  for (int32_t c = 0; c < obj->channels; ++c) {
    const SfrmConfig *cfg = obj->pc[c].cfg;
    if (cfg == nullptr || cfg->sizes == nullptr) continue;
    // Reads the entry before the one pointed to, so sizes must point past the start of its array.
    int32_t a = cfg->sizes[-1], b = cfg->sizes[0];
    if (p->reduced_rate) {
      a >>= p->rate_shift;
      b >>= p->rate_shift;
    } else if (p->up_rate) {
      a <<= p->rate_shift;
      b <<= p->rate_shift;
    }
    if (a > P) P = a;
    if (b > Q) Q = b;
  }
  return (P + Q) >> 1;
}

// pc must be an element of obj->pc, because its position there selects the matching pro record.
// Without the resample flag nothing is changed.
KCMN_API int32_t kwmadp_prep_resamp_mask_v3_ch(AudObj *obj, PcInfo *pc) {
  ProState *p = obj->pro;
  ProPc *pp = &p->pc[pc - obj->pc];
  if (!pp->resample) return 0;
  const int32_t F = obj->frame;
  const int32_t cur = pc->sfrm_size, coded = pp->coded_size;
  const int32_t i = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(cur > 0 ? F / cur : 0)));
  const int32_t k = static_cast<int32_t>(kwmad_log2(static_cast<uint32_t>(coded > 0 ? F / coded : 0)));
  const int32_t S = obj->size_count;
  const int32_t n = obj->cur_bands > 28 ? 28 : obj->cur_bands;
  // A size without a row of the resample matrix is a damaged tiling.
  if (i >= S || k >= S) {
    say_corrupt();
    return kErrBrokenFrame;
  }
  // Writes to the second mask array and leaves the coded one intact, so a later sub-frame of
  // another size can resample from the same source.
  for (int32_t b = 0; b < n; ++b) pp->mask[1][b] = pp->mask[0][bark_at(p, S, i, k, b)];
  int32_t mx = pp->mask[1][0];
  for (int32_t b = 1; b < n; ++b) mx = pp->mask[1][b] > mx ? pp->mask[1][b] : mx;
  pc->max_mask = mx;
  pp->mask_first = 0;
  return 0;
}

}  // extern "C"
