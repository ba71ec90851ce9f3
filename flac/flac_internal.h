// Internal layout of the FLAC decoder handle and the helpers the decoder's
// files share.
#pragma once

#include <cstdint>

#include "common/codec_frame.h"
#include "olmkac/exports/flac.h"

extern "C" {

struct kflacd_hdl {
  uint32_t tag;
  kcmn_bsr bsr;
  kflacd_frame_hdr *fh;
  int32_t *ch[8];
  int32_t alloc_block;
  uint8_t alloc_channels;
  kflacd_streaminfo si;
  kcmn_cfg cfg;
  kflacd_hdl *self;
  kcmn_codec_ops ops;
};

}  // extern "C"

namespace olmk::flac {

// Samples beyond the block size that every channel buffer holds, so a
// kernel working in whole vectors of 16 lanes may read (and write) past the
// last sample of a block.
constexpr int32_t kBufferPad = 32;

using frm_fn = int32_t (*)(kflacd_hdl *, kflacd_frame_hdr *, kcmn_pcm_out *);

// Bits the reader can still deliver: its cache plus the bytes not yet loaded.
inline int64_t bits_available(const kcmn_bsr *r) {
  const intptr_t left = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(r->last) -
                                              reinterpret_cast<uintptr_t>(r->next)) + 1;
  return static_cast<int64_t>(r->bits) + 8 * static_cast<int64_t>(left > 0 ? left : 0);
}

// Whole bytes of the reader's buffer used so far.
inline int32_t bytes_used(const kcmn_bsr *r) {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(r->next) -
                              reinterpret_cast<uintptr_t>(r->start)) - r->bits / 8;
}

// Frame header codes: block sizes (0 where the size is coded apart or the
// code is reserved), sample rates of codes 0 to 11, sample sizes.
extern const uint16_t kBlockSize[16];
extern const uint32_t kSampleRate[12];
extern const uint8_t kSampleBits[8];

// Subframe decoders, reached through kflacd_subfrm_fn.
int dec_const(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t type, int32_t *x);
int dec_verb(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t type, int32_t *x);
int dec_fixed(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t type, int32_t *x);
int dec_lpc(kcmn_bsr *r, uint8_t width, uint16_t n, uint8_t type, int32_t *x);

// Linear prediction over a subframe of `width`-bit samples with coefficients
// of `precision` bits: the same samples as kflac_pred_lpc, faster.
void pred_lpc(int32_t *x, const int32_t *coef, int32_t n, int32_t order, int32_t shift, int32_t width,
              int32_t precision);

// Planar stereo downmix writers of six and eight channels.
void mux_6ch_to_unpck2ch(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);
void mux_8ch_to_unpck2ch(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out);

// Output writer for a configuration and a frame's channel count, or null.
kflacd_mux_fn select_writer(const kcmn_cfg &cfg, int32_t channels);

// True when at least one channel count has a writer for this configuration.
bool config_has_writer(const kcmn_cfg &cfg);

}  // namespace olmk::flac
