// Parametric stereo stages shared between its files.
#pragma once

#include "aac/decoder/kernels.h"
#include "aac/sbr/sbr.h"
#include "common/fixed.h"

namespace olmk::aac {

// Delta decoding, repetition, borders and the 34-band mapping of one frame.
void ps_decode_params(kaacd_ps_ctx *ps, kaacd_ps_work *pw);
// The mixing of every envelope on both channels' hybrid and QMF samples.
void ps_mix(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]);
// The band layout (groups, borders, parameter of each group, hybrid split)
// of the 20- or 34-band configuration.
void ps_bands(kaacd_ps_work *pw, bool b34);

// Decorrelation of the left channel's hybrid and QMF samples into the
// right channel's, with the transient gains of pw->trans.
void ps_decorrelate(kaacd_ps_ctx *ps, kaacd_ps_work *pw, int32_t (*left)[64][2], int32_t (*right)[64][2]);

// Bands from .. bands - 1 of ps_allpass_slot_portable (the pointers and k
// still indexed from band 0): the rest of a slot a vector form leaves.
void ps_allpass_bands_portable(int32_t from, int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o,
                               int32_t *d, int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g);

// One all-pass link of the decorrelator: decay cg, phase (qr, qi), its
// delayed value w (updated), (rr, ri) in and out.
__attribute__((always_inline)) inline void ps_link_step(int32_t cg, int32_t qr, int32_t qi, int32_t *w, int32_t &rr, int32_t &ri) {
  using olmk::add_wrap;
  using olmk::mul_hi32;
  using olmk::shl_wrap;
  using olmk::sub_wrap;
  const int32_t yr = sub_wrap(shl_wrap(add_wrap(mul_hi32(w[1], qi), mul_hi32(w[0], qr)), 2), shl_wrap(mul_hi32(cg, rr), 1));
  const int32_t yi = sub_wrap(shl_wrap(sub_wrap(mul_hi32(w[1], qr), mul_hi32(w[0], qi)), 2), shl_wrap(mul_hi32(cg, ri), 1));
  w[0] = add_wrap(rr, shl_wrap(mul_hi32(cg, yr), 1));
  w[1] = add_wrap(ri, shl_wrap(mul_hi32(cg, yi), 1));
  rr = yr;
  ri = yi;
}

}  // namespace olmk::aac
