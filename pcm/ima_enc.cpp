// IMA ADPCM encoder: the samples of one call become one WAVE block. The
// header of each block carries the channel state at its start (the last
// reconstruction of the previous block and the step index); every input
// sample becomes a code. The quantizer's comparisons are strict.
#include "olmkac/exports/pcm.h"

namespace {

void write_header(kxpcme_bs *w, const kxpcm_ima_ch &ch) {
  kxpcme_bs_write_le32(w, static_cast<uint16_t>(ch.predictor), 16);
  kxpcme_bs_write_le8(w, static_cast<uint8_t>(ch.index), 8);
  kxpcme_bs_write_le8(w, 0, 8);
}

void convert_linear_to_ima(kxpcm_ima_ch *ch, kxpcme_bs *w, const int16_t *x, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t step = kxpcm_ima_step_tbl[ch->index];
    int32_t d = x[i] - ch->predictor;
    uint32_t code = 0;
    if (d < 0) {
      code = 8;
      d = -d;
    }
    if (d > step) {
      code |= 4;
      d -= step;
    }
    if (d > (step >> 1)) {
      code |= 2;
      d -= step >> 1;
    }
    if (d > (step >> 2)) code |= 1;
    kxpcme_bs_write_le8(w, code, 4);
    const uint16_t s = kxpcm_ima_compute_stepsize(code, &ch->index);
    kxpcm_ima_compute_diff_pred(code, static_cast<int16_t>(s), &ch->predictor);
  }
}

// Bytes completed, and the partly filled last byte.
uint32_t bytes_written(const kxpcme_bs &w) {
  return static_cast<uint32_t>(w.cur - w.start) + (w.free_bits < 8 ? 1u : 0u);
}

// The writer is set up over the output only once the room test passed, so
// a refused call leaves every output byte as it was.
void start_block(kxpcme_bs *w) { kxpcme_bs_init(w, w->start, w->capacity); }

int enc_mono(kxpcme_ima_state *st, const kcmn_pcm_out *in, int32_t capacity) {
  const uint32_t n = in->count[0];
  // 64-bit: n + 1 wraps for the largest counts.
  if (4 + ((static_cast<uint64_t>(n) + 1) >> 1) > static_cast<uint64_t>(capacity)) return KCMN_ERR_CORRUPT;
  start_block(&st->bs);
  write_header(&st->bs, st->ch[0]);
  convert_linear_to_ima(&st->ch[0], &st->bs, static_cast<const int16_t *>(in->buf[0]), static_cast<int32_t>(n));
  return 0;
}

int enc_stereo(kxpcme_ima_state *st, const kcmn_pcm_out *in, int32_t capacity) {
  const uint32_t n = in->count[0];
  const uint64_t groups = (static_cast<uint64_t>(n) + 15) / 16;
  if (8 + 8 * groups > static_cast<uint64_t>(capacity)) return KCMN_ERR_CORRUPT;
  start_block(&st->bs);
  write_header(&st->bs, st->ch[0]);
  write_header(&st->bs, st->ch[1]);
  const auto *x = static_cast<const int16_t *>(in->buf[0]);
  for (uint64_t g = 0; g < groups; ++g) {
    int16_t l[8] = {}, r[8] = {};
    const uint64_t base = 16 * g;
    const uint64_t pairs = n - base >= 16 ? 8 : (n - base) / 2;  // an unpaired last value is dropped
    for (uint64_t j = 0; j < pairs; ++j) {
      l[j] = x[base + 2 * j];
      r[j] = x[base + 2 * j + 1];
    }
    convert_linear_to_ima(&st->ch[0], &st->bs, l, 8);
    convert_linear_to_ima(&st->ch[1], &st->bs, r, 8);
  }
  return 0;
}

}  // namespace

extern "C" {

KCMN_API int kxpcme_ima_platform_init(kxpcme_hdl *h) {
  if (h->cfg.reserved != 0) return KCMN_ERR_CONFIG;
  if (h->cfg.channels != 1 && h->cfg.channels != 2) return KCMN_ERR_CONFIG;
  auto *st = static_cast<kxpcme_ima_state *>(h->state);
  h->encode_fn = kxpcme_ima_enc;
  st->ch[0] = st->ch[1] = {0, 0};
  st->block_fn = h->cfg.channels == 1 ? enc_mono : enc_stereo;
  return 0;
}

KCMN_API void kxpcme_ima_platform_deinit(kxpcme_hdl *h) { h->encode_fn = nullptr; }

KCMN_API int kxpcme_ima_enc(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written) {
  auto *st = static_cast<kxpcme_ima_state *>(h->state);
  st->bs.start = st->bs.cur = out->data;
  st->bs.capacity = static_cast<uint32_t>(out->size);
  st->bs.free_bits = 8;
  const int rc = st->block_fn(st, in, out->size);
  if (rc != 0) return rc;
  *written = bytes_written(st->bs);
  return 0;
}

const kxpcme_desc kxpcm_adpcm_ima_ms_encoder = {KXPCM_ADPCM_IMA, sizeof(kxpcme_ima_state), kxpcme_ima_platform_init,
                                                kxpcme_ima_platform_deinit};

}  // extern "C"
