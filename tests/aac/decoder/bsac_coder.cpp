/*
 * Codes a known spectrum and its side information into an ER BSAC access unit, and runs the
 * decoder's frame stage on such a unit so that tests can compare the two. `encode` writes the
 * header, lets the decoder's own set-up functions build the layer table, then walks the layers in
 * order. Each arithmetic-coded symbol or bit returns a renormalisation count, which is charged to
 * a running bit budget; when that runs out, coding stops where the decoder will stop. What was
 * sent up to then, not what was asked for, becomes the expected spectrum. `parse` calls the frame
 * stage directly and hands back a copy of the decoder's records.
 */
#include "bsac_coder.h"

#include <algorithm>
#include <cstring>

#include "aac/aac_util.h"

namespace bsac_test {

// Number of left shifts that bring `range` back to at least 2^29, at most 15: 2^29 gives 0, 2^28
// gives 1, 2^19 gives 10, and anything below 2^15 gives 15.
int renorm_count(uint32_t range) {
  for (int i = 0; i < 15; ++i)
    if (range >= (1u << (29 - i))) return i;
  return 15;
}

// Carries out the shift noted by the previous step. Each appended zero doubles `low`, which keeps
// it on the same scale as `range`. The first call turns range 1 into 2^30 and lays down 30 zero
// bits.
void AcEncoder::take() {
  range <<= pending;
  low.insert(low.end(), static_cast<size_t>(pending), 0);
  pending = 0;
}

// Adds `v` at the end of the bit string and lets the carry run towards the front: 0 1 1 plus 1
// becomes 1 0 0. Every step narrows the interval inside the previous one, so no carry runs out
// past the first bit.
void AcEncoder::add(uint64_t v) {
  int carry = 0;
  for (size_t i = low.size(); i-- > 0 && (v || carry);) {
    const int s = low[i] + static_cast<int>(v & 1) + carry;
    low[i] = static_cast<uint8_t>(s & 1);
    carry = s >> 1;
    v >>= 1;
  }
}

// Only notes the shift. The count is returned at once for the budget, while `range` stays
// unshifted until the next `take`.
int AcEncoder::settle() {
  pending = renorm_count(range);
  return pending;
}

// Symbol `s` owns the part from model[s] up to model[s - 1], in units of 1/16384 of the range.
// With r = 65536 and model[0] = 16376, symbol 0 adds 65536 x 16376 to the code, keeps a range of
// 2^19 and returns 10.
int AcEncoder::symbol(const uint16_t *model, int s) {
  take();
  const uint32_t r = range >> 14;
  const uint32_t high = s == 0 ? 16384u : model[s - 1];
  add(uint64_t{r} * model[s]);
  range = r * (high - model[s]);
  return settle();
}

// `p` is the chance of a 0 in 16384ths. A 0 keeps the lower part, a 1 moves up by `t` and keeps
// the rest without the low 14 bits. At range 2^30 with p = 4096, a 0 leaves 2^28 and a 1 leaves 3
// x 2^28.
int AcEncoder::bit(uint32_t p, int b) {
  take();
  const uint32_t t = (range >> 14) * p;
  if (b) {
    add(t);
    range = (range & ~0x3FFFu) - t;
  } else {
    range = t;
  }
  return settle();
}

// The same split as `bit` with p fixed at one half; used for signs.
int AcEncoder::half(int b) {
  take();
  const uint32_t t = (range >> 14) * 8192u;
  if (b) {
    add(t);
    range = (range & ~0x3FFFu) - t;
  } else {
    range = t;
  }
  return settle();
}

// The low end of the final interval is itself a valid code, and zero bits following it do not
// change its value, so padding is harmless.
std::vector<uint8_t> AcEncoder::finish() {
  take();
  return low;
}

namespace {

// Maps any rate to a standard one by descending thresholds: 50000 is below 55426 but not below
// 46009, so it counts as 48000. Anything under 9391 becomes 8000.
uint32_t nominal_rate(uint32_t r) {
  static const uint32_t lower[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
  static const uint32_t fs[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 11; ++i)
    if (r >= lower[i]) return fs[i];
  return 8000;
}

// The encoder's copy of the decoder's per-line state, one channel pair.
struct Lines {
  // Highest bit plane still to be sent for each line; 0 when the line is finished or has none.
  int8_t planes[2][1024] = {};
  // Set once the line's sign has been sent, which happens right after its first 1 bit.
  uint8_t sign[2][1024] = {};
  // Magnitude bits sent so far, newest lowest. While it is 0, the line's context comes from its
  // group of four.
  uint16_t prefix[2][1024] = {};
  // Per group of four lines: the bits of the plane being coded, and the OR of the planes before
  // it.
  uint16_t qc[2][256] = {}, qd[2][256] = {};
  // The value as rebuilt from the bits sent so far, which is what the decoder can know.
  int32_t x[2][1024] = {};
};

struct Enc {
  const Frame &f;
  kaacd_work *w;  // layer table and band layout, from the decoder's own set-up
  kaacd_bsac_ctx *k;
  AcEncoder ac;
  Lines s;
  // Bits left to spend. It may go below zero, and the remainder carries into the next layer.
  int budget = 0;
  int wb[8] = {};  // windows before each group
  int cplanes[2][8][32] = {};

  Enc(const Frame &fr, kaacd_work *wk, kaacd_bsac_ctx *kc) : f(fr), w(wk), k(kc) {}
  void charge(int n) { budget = static_cast<int16_t>(budget - n); }

  // Looks up the chance that the bit of line `i` at plane `p` is 0. `d` is the distance from the
  // band's top plane. Once a 1 has been sent, the line's own prefix is the context, capped at 16:
  // prefix 5 (bits 101) at d = 3 takes column 6 and entry 4. Before that, the position within the
  // group of four and its neighbours' bits decide.
  int32_t prob(int ch, int g, int i, int p, int off) {
    const int cs = f.cband_si[ch][g][i >> 5];
    const int d = cplanes[ch][g][i >> 5] - p;
    const uint16_t pre = s.prefix[ch][off + i];
    if (pre) {
      const int base = kaacd_tbl_bsac_spec_base[cs][d <= 3 ? d + 3 : 7];
      return kaacd_tbl_bsac_spec_prob[base + (pre < 16 ? pre : 16) - 1];
    }
    const int q = (off >> 2) + (i >> 2);
    const int base = kaacd_tbl_bsac_spec_base[cs][d < 3 ? d : 3];
    return kaacd_tbl_bsac_spec_prob[base + kaacd_tbl_bsac_spec_ctx[s.qd[ch][q]][i & 3][s.qc[ch][q]]];
  }

  // The decision step with the known value; true when the budget ran out.
  bool step(int ch, int g, int i, int p) {
    const int off = 128 * wb[g];
    const int li = off + i;
    // Skips lines whose band starts below this plane and lines that have already sent it, so a
    // later pass over the same lines repeats nothing.
    if (s.planes[ch][li] < p) return false;
    const int32_t target = f.q[ch][li];
    const int32_t mag = target < 0 ? -target : target;
    // A non-zero prefix without a sign means the budget ended between the two. In that case the
    // magnitude bit is already out and only the sign is sent now.
    if (!(s.prefix[ch][li] && !s.sign[ch][li])) {
      const int q = (off >> 2) + (i >> 2);
      // The first line of each four starts a new plane: the finished plane is folded into the
      // history before the current bits are cleared.
      if ((i & 3) == 0) {
        s.qd[ch][q] |= s.qc[ch][q];
        s.qc[ch][q] = 0;
      }
      // Plane p is bit p - 1 of the magnitude: 5 with three planes sends 1, 0, 1 for p = 3, 2, 1.
      const int b = (mag >> (p - 1)) & 1;
      charge(ac.bit(static_cast<uint32_t>(prob(ch, g, i, p, off)), b));
      // Grows the value away from zero. For -5 it goes 4, then -4 once the sign is sent, stays
      // there for the 0 bit and ends at -5.
      if (b) s.x[ch][li] += s.x[ch][li] >= 0 ? (1 << (p - 1)) : -(1 << (p - 1));
      s.qc[ch][q] = static_cast<uint16_t>((s.qc[ch][q] << 1) | b);
      s.prefix[ch][li] = static_cast<uint16_t>((s.prefix[ch][li] << 1) | b);
      if (!(s.prefix[ch][li] && !s.sign[ch][li])) {
        --s.planes[ch][li];
        return budget < 1;
      }
      // Returns with the plane count unchanged, so the next visit at this plane finds the sign
      // still owed.
      if (budget < 1) return true;
    }
    const int neg = target < 0;
    charge(ac.half(neg));
    if (neg) s.x[ch][li] = -s.x[ch][li];
    s.sign[ch][li] = 1;
    --s.planes[ch][li];
    return budget < 1;
  }

  // Codes the layer's own lines from plane `top` down to `thr`, channels alternating on each line.
  // The order must be the decoder's, because the budget can end at any step.
  void layer_pass(int nch, int g, int thr, int a, int e, int top) {
    for (int p = top; p >= thr; --p) {
      if (budget < 1) return;
      for (int i = a; i < e; ++i)
        for (int c = 0; c < nch; ++c)
          if (step(c, g, i, p)) return;
    }
  }

  // Spends what is left of the budget on lines of earlier layers that still have planes to send.
  // `bound` ends up as the end line of the last earlier layer in each group, so for layer 0 there
  // is nothing to do.
  void lower_pass(int nch, int L) {
    const int groups = w->ch[0].num_window_groups;
    int bound[8] = {};
    for (int g = 0; g < groups; ++g)
      for (int l = 0; l < L; ++l)
        if (k->lay_group[l] == g) bound[g] = k->lay_end_line[l];
    int top = 0;
    for (int g = 0; g < groups; ++g)
      for (int c = 0; c < nch; ++c)
        for (int i = 0; i < bound[g]; ++i) top = std::max<int>(top, s.planes[c][128 * wb[g] + i]);
    for (int p = top; p >= 1; --p) {
      if (budget < 1) return;
      for (int g = 0; g < groups; ++g)
        for (int i = 0; i < bound[g]; ++i)
          for (int c = 0; c < nch; ++c)
            if (step(c, g, i, p)) return;
    }
  }

  // Codes one layer: band plane counts, then stereo, noise and scalefactor data, then spectral
  // bits. `pns` is a reference because switching it off must hold for all later layers.
  void layer(int L, Expect *e, int &pns) {
    const int n = f.channels, g = k->lay_group[L];
    budget = static_cast<int16_t>(budget + k->lay_len[L]);
    const int c0 = k->lay_start_cband[L], c1 = k->lay_end_cband[L];
    int sum = 0;
    for (int c = 0; c < n; ++c)
      for (int kb = c0; kb < c1; ++kb) {
        const int model = c0 == 0 ? 7 : kaacd_tbl_bsac_cband_map[f.cband_si_type[c]];
        const int si = f.cband_si[c][g][kb];
        sum += ac.symbol(kaacd_tbl_bsac_cband_model[model], si);
        // Symbols below 15 share a plane count in pairs, from 15 on each has its own: 1 and 2 give
        // 1 plane, 14 gives 7, 15 gives 8.
        cplanes[c][g][kb] = si < 15 ? (si + 1) >> 1 : si - 7;
      }
    // Side information is charged as a sum and is sent in full even if it uses up the budget; the
    // spectral passes then send nothing.
    charge(sum);
    int top = 0;
    for (int c = 0; c < n; ++c)
      for (int i = k->lay_start_line[L]; i < k->lay_end_line[L]; ++i) {
        s.planes[c][128 * wb[g] + i] = static_cast<int8_t>(cplanes[c][g][i >> 5]);
        top = std::max(top, cplanes[c][g][i >> 5]);
      }
    sum = 0;
    // Tracks per channel whether this layer has already sent its noise energy reference, which
    // goes out once, at the first noise band.
    bool first[2] = {true, true};
    for (int c = 0; c < n; ++c) {
      const int m = L < k->nbase ? f.base_scf_model[c] : f.enh_scf_model[c];
      for (int b = k->lay_start_band[L]; b < k->lay_end_band[L]; ++b) {
        const int idx = 16 * g + b;
        if (n == 1) {
          if (pns && b >= f.pns_start_sfb) {
            e->noise_flag[0][idx] = static_cast<uint8_t>(f.noise_flag[0][idx]);
            sum += ac.symbol(kaacd_tbl_bsac_noise_flag_model, f.noise_flag[0][idx]);
          }
        } else if (c == 0) {
          // With mask 2 neither stereo information nor noise flags are sent; `encode` has already
          // marked every band as mid/side.
          if (f.ms_mask_present != 2) {
            const int info = f.ms_mask_present == 0 ? 0 : f.stereo_info[idx];
            if (f.ms_mask_present == 3) sum += ac.symbol(kaacd_tbl_bsac_stereo_model, info);
            if (f.ms_mask_present == 1) {
              sum += ac.symbol(kaacd_tbl_bsac_ms_model, info);
              // Per-band mid/side flags rule out noise substitution, from the first such band
              // onwards.
              pns = 0;
            }
            if (info == 1) e->ms_used[idx] = 1;
            if (info == 2) e->sfb_cb[idx] = 15;
            if (info == 3) e->sfb_cb[idx] = 14;
            if (pns && b >= f.pns_start_sfb) {
              for (int cc = 0; cc < 2; ++cc) {
                e->noise_flag[cc][idx] = static_cast<uint8_t>(f.noise_flag[cc][idx]);
                sum += ac.symbol(kaacd_tbl_bsac_noise_flag_model, f.noise_flag[cc][idx]);
              }
              // A noise mode is sent only if stereo information 3 meets noise in both channels.
              if (f.ms_mask_present == 3 && e->sfb_cb[idx] == 14 && f.noise_flag[0][idx] && f.noise_flag[1][idx]) {
                e->noise_mode[idx] = static_cast<int16_t>(f.noise_mode[idx]);
                sum += ac.symbol(kaacd_tbl_bsac_noise_mode_model, f.noise_mode[idx]);
              }
            }
          }
        }
        // One symbol, three meanings: an offset below the noise energy, an intensity position, or
        // an offset below the maximum scalefactor. With model 0 nothing is sent and the offset
        // counts as 0.
        const int sym = f.scf_sym[c][idx];
        if (e->noise_flag[c][idx]) {
          if (first[c]) {
            sum += ac.symbol(kaacd_tbl_bsac_noise_energy_model, f.noise_energy[c]);
            first[c] = false;
          }
          if (m) sum += ac.symbol(kaacd_tbl_bsac_scf_model[m], sym);
          e->sf[c][idx] = f.noise_energy[c] - (m ? sym : 0);
        } else if (c == 1 && e->sfb_cb[idx] >= 14) {
          if (m) sum += ac.symbol(kaacd_tbl_bsac_scf_model[m], sym);
          // Unfolds alternating signs: symbols 1, 2, 3, 4 become -1, 1, -2, 2.
          e->sf[c][idx] = !m ? 0 : (sym & 1) ? -(sym + 1) / 2 : sym / 2;
        } else {
          if (m) sum += ac.symbol(kaacd_tbl_bsac_scf_model[m], sym);
          e->sf[c][idx] = f.max_scalefactor[c] - 100 - (m ? sym : 0);
        }
      }
    }
    charge(sum);
    const int nch = n == 1 ? 1 : 2;
    // Base layers leave the lowest `base_snf_thr` planes out of their own pass: a threshold of 2
    // stops after plane 3. Enhancement layers go down to plane 1.
    const int thr = L < k->nbase ? f.base_snf_thr + 1 : 1;
    if (top >= thr) layer_pass(nch, g, thr, k->lay_start_line[L], k->lay_end_line[L], top);
    // With `sba_mode` set, leftover bits go to earlier lines only at the end of a segment;
    // otherwise they stay in the budget for the next layer.
    if (budget >= 1 && (f.sba_mode == 0 || k->seg_end[L])) lower_pass(nch, L);
  }
};

}  // namespace

// Builds one access unit and fills `e` with what the decoder should end up with. The field order
// and widths are those the decoder reads. `frame_length` is written as the caller set it, not
// derived from the finished size.
std::vector<uint8_t> encode(const Frame &f, Expect *e) {
  using aac_test::Bits;
  const int n = f.channels;
  Bits b;
  b.put(static_cast<uint32_t>(f.frame_length), 11);
  b.put(0, 4);
  b.put(static_cast<uint32_t>(f.sba_mode), 1);
  b.put(static_cast<uint32_t>(f.top_layer), 6);
  b.put(static_cast<uint32_t>(f.base_snf_thr), 2);
  for (int c = 0; c < n; ++c) b.put(static_cast<uint32_t>(f.max_scalefactor[c]), 8);
  b.put(static_cast<uint32_t>(f.base_band), 5);
  for (int c = 0; c < n; ++c) {
    b.put(static_cast<uint32_t>(f.cband_si_type[c]), 5);
    b.put(static_cast<uint32_t>(f.base_scf_model[c]), 3);
    b.put(static_cast<uint32_t>(f.enh_scf_model[c]), 3);
    b.put(static_cast<uint32_t>(f.max_sfb_si_len[c]), 4);
  }
  b.put(0, 1);
  b.put(static_cast<uint32_t>(f.window_sequence), 2);
  b.put(static_cast<uint32_t>(f.window_shape), 1);
  // Short windows send a 4-bit band count and 7 grouping bits, long ones a 6-bit band count.
  if (f.window_sequence == 2) {
    b.put(static_cast<uint32_t>(f.max_sfb), 4);
    b.put(static_cast<uint32_t>(f.sfg), 7);
  } else {
    b.put(static_cast<uint32_t>(f.max_sfb), 6);
  }
  b.put(static_cast<uint32_t>(f.pns_data_present), 1);
  if (f.pns_data_present) b.put(static_cast<uint32_t>(f.pns_start_sfb), 6);
  if (n == 2) b.put(static_cast<uint32_t>(f.ms_mask_present), 2);
  for (int c = 0; c < n; ++c) b.put(0, 2);  // no TNS, the ignored bit
  while (b.used % 8) b.put(0, 1);

  std::unique_ptr<kaacd_work> w(new kaacd_work());
  kaacd_bsac_ctx *k = &w->bsac;
  kaacd_ch_rec &c0 = w->ch[0];
  c0.window_sequence = f.window_sequence;
  c0.max_sfb = f.max_sfb;
  c0.scale_factor_grouping = f.sfg;
  const uint32_t fs = nominal_rate(f.rate);
  olmk::aac::bsac_grouping_info(static_cast<int32_t>(olmk::aac::band_rate_index(f.rate)), &c0, k);
  k->top_layer = static_cast<uint8_t>(f.top_layer);
  k->base_band = static_cast<uint8_t>(f.base_band);
  k->frame_bits = static_cast<int16_t>(8 * f.frame_length);
  for (int c = 0; c < n; ++c) {
    k->cband_si_type[c] = static_cast<uint8_t>(f.cband_si_type[c]);
    k->max_sfb_si_len[c] = static_cast<uint8_t>(f.max_sfb_si_len[c]);
  }
  // Needs the grouping set up and the header complete and byte-aligned, since its bit length is an
  // input to the layer layout.
  const int T = olmk::aac::bsac_layer_table(&c0, k, fs, n, static_cast<int16_t>(b.used));

  std::unique_ptr<Enc> encp(new Enc(f, w.get(), k));
  Enc &enc = *encp;
  // Running sum of the group lengths: groups of 3, 1 and 4 windows start at windows 0, 3 and 4.
  for (int g = 1; g < c0.num_window_groups; ++g) enc.wb[g] = enc.wb[g - 1] + c0.window_group_length[g - 1];
  *e = Expect();
  e->layers = T;
  e->nbase = k->nbase;
  if (f.ms_mask_present == 2 && n == 2)
    for (int g = 0; g < c0.num_window_groups; ++g)
      for (int bb = 0; bb < f.max_sfb; ++bb) e->ms_used[16 * g + bb] = 1;
  int pns = f.pns_data_present;
  // At most 48 enhancement layers are coded whatever the table holds: with 4 base layers and
  // `top_layer` 63 that makes 52 of 67.
  const int last = k->nbase + std::min(f.top_layer, 48);
  for (int L = 0; L < last; ++L) enc.layer(L, e, pns);

  const std::vector<uint8_t> code = enc.ac.finish();
  for (uint8_t bit : code) b.put(bit, 1);
  while (b.used % 8) b.put(0, 1);

  // Compares all 1024 lines while both sides are in coded order, so a non-zero value on a line
  // that no layer covers also clears `complete`.
  for (int c = 0; c < n; ++c)
    for (int i = 0; i < 1024; ++i)
      if (enc.s.x[c][i] != f.q[c][i]) e->complete = false;
  // Coded order to window order: short groups interleave four lines at a time.
  for (int c = 0; c < n; ++c) {
    if (f.window_sequence != 2) {
      std::memcpy(e->spectrum[c], enc.s.x[c], sizeof e->spectrum[c]);
      continue;
    }
    for (int g = 0; g < c0.num_window_groups; ++g) {
      const int nw = c0.window_group_length[g], W = enc.wb[g];
      for (int i = 0; i < 128 * nw; ++i) {
        const int quad = i >> 2, win = quad % nw, q = quad / nw;
        e->spectrum[c][128 * (W + win) + 4 * q + (i & 3)] = enc.s.x[c][128 * W + i];
      }
    }
  }
  return b.bytes;
}

// Skips kaacd_decode and fills the handle's workspace itself, so the records can be seen before
// later stages change them. The unit and its four zero bytes must fit into `bsac_in`.
Parsed parse(const Frame &f, const std::vector<uint8_t> &au) {
  Parsed p;
  kaac_init();
  kaacd_cfg cfg = aac_test::make_cfg(1, 0, 0);
  cfg.sample_rate = f.rate;
  cfg.channels = static_cast<uint32_t>(f.channels);
  cfg.bsac = 1;
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  if (!h) {
    // Makes sure that a missing handle never reads as success, even if no error code was set.
    p.rc = err ? err : -2;
    return p;
  }
  kaacd_work *w = h->work;
  std::memset(w, 0, sizeof *w);
  std::memcpy(w->bsac_in, au.data(), au.size());
  std::memset(w->bsac_in + au.size(), 0, 4);
  // The length includes the four zero bytes, as the arithmetic decoder may read ahead of the last
  // coded bit.
  kcmn_bsr_init(&h->bsr, w->bsac_in, static_cast<int32_t>(au.size() + 4), nullptr);
  p.rc = olmk::aac::bsac_decode_frame(h);
  // Copied before the delete, because the workspace belongs to the handle.
  std::memcpy(p.w.get(), w, sizeof *w);
  kaacd_delete(h);
  return p;
}

}  // namespace bsac_test
