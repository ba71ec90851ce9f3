// G.711 A-law and mu-law, bit for bit as the ITU-T G.191 reference
// conversions with 16-bit linear samples. The data is one byte per sample;
// several channels pass through byte by byte in their stored order.
#include <cstring>

#include "olmkac/exports/pcm.h"
#include "pcm/pcm_internal.h"

namespace {

using convert_dec_fn = void (*)(const uint8_t *, int16_t *, int32_t);
using convert_enc_fn = void (*)(const int16_t *, uint8_t *, int32_t);

// The converter is chosen once at init, so the per-call code does not look at the law or the
// layout again.
struct g711_dec_state {
  convert_dec_fn convert;
};
struct g711_enc_state {
  convert_enc_fn convert;
};

// Decoded A-law values are the Recommendation's scaled by 8.
inline int16_t alaw_to_linear(uint8_t b) {
  // The XOR leaves bit 7 alone, so the sign can still be read from b; a set bit means positive.
  const uint32_t x = b ^ 0x55u;
  const uint32_t e = (x >> 4) & 7u;
  const uint32_t m = x & 15u;
  // Segment 0 is linear, and the others double their step from segment 2 on. The + 1 and + 33
  // place the value mid-step: segment 0 ends at 31 * 8 = 248 and segment 1 starts at 33 << 3 =
  // 264. The largest value is 63 << 9 = 32256.
  const int32_t t = e == 0 ? static_cast<int32_t>((2 * m + 1) * 8) : static_cast<int32_t>((2 * m + 33) << (e + 2));
  return static_cast<int16_t>((b & 0x80u) ? t : -t);
}

// Decoded mu-law values are the Recommendation's scaled by 4.
inline int16_t mlaw_to_linear(uint8_t b) {
  const uint32_t x = b ^ 0x7Fu;
  const uint32_t e = (x >> 4) & 7u;
  const uint32_t m = x & 15u;
  // The smallest t is 33 << 2 = 132, the bias removed on the next line, so 0xFF decodes to 0 and
  // 0x80 to 32256 - 132 = 32124.
  const int32_t t = static_cast<int32_t>((2 * m + 33) << (e + 2));
  return static_cast<int16_t>((b & 0x80u) ? t - 132 : 132 - t);
}

// Number of significant bits of a 15-bit magnitude.
inline int sig_bits(uint32_t a) { return 15 - kcmn_bsr_clz_in_code(a << 17); }

inline uint8_t linear_to_alaw(int16_t s) {
  const uint32_t sign = s >= 0 ? 0x80u : 0u;
  // One's complement maps -1 to 0 and -32768 to 32767, so the magnitude fits 15 bits for every
  // input.
  const uint32_t a = s >= 0 ? static_cast<uint32_t>(s) : static_cast<uint32_t>(-(s + 1));  // one's complement
  const int len = sig_bits(a);
  const uint32_t e = len > 8 ? static_cast<uint32_t>(len - 8) : 0u;
  // Segments 0 and 1 share a step of 16, hence the common shift. For s = 1000, len is 10, e is 2
  // and mant is 31 & 15 = 15, giving 0xAF ^ 0x55 = 0xFA, which decodes to 1008.
  const uint32_t mant = e <= 1 ? (a >> 4) & 15u : (a >> (e + 3)) & 15u;
  return static_cast<uint8_t>((sign | (e << 4) | mant) ^ 0x55u);
}

inline uint8_t linear_to_mlaw(int16_t s) {
  const uint32_t sign = s < 0 ? 0x80u : 0u;
  // The bias makes a at least 132, which has 8 significant bits, so e below cannot go negative.
  uint32_t a = (s >= 0 ? static_cast<uint32_t>(s) : static_cast<uint32_t>(-(s + 1))) + 132u;
  // Without the cap a biased magnitude could need 16 bits; at the cap e is 7 and mant 15, the top
  // code.
  if (a >= 32764u) a = 32764u;
  const uint32_t e = static_cast<uint32_t>(sig_bits(a) - 8);
  const uint32_t mant = (a >> (e + 3)) & 15u;
  // The complement also flips the sign bit, so a set bit 7 means positive, as the decoder expects.
  // For s = 1000, a is 1132, e is 3 and mant is 1, giving 0xCE, which decodes to 988.
  return static_cast<uint8_t>(~(sign | (e << 4) | mant));
}

}  // namespace

extern "C" {

KCMN_API void kxpcmd_g711_alaw_to_linear(const uint8_t *src, int16_t *dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = alaw_to_linear(src[i]);
}

KCMN_API void kxpcmd_g711_mlaw_to_linear(const uint8_t *src, int16_t *dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = mlaw_to_linear(src[i]);
}

// Each sample is written twice, side by side, so dst needs room for 2 * count values.
KCMN_API void kxpcmd_g711_alaw_to_linear_pck_2ch(const uint8_t *src, int16_t *dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[2 * i] = dst[2 * i + 1] = alaw_to_linear(src[i]);
}

KCMN_API void kxpcmd_g711_mlaw_to_linear_pck_2ch(const uint8_t *src, int16_t *dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[2 * i] = dst[2 * i + 1] = mlaw_to_linear(src[i]);
}

KCMN_API void kxpcme_g711_linear_to_alaw(const int16_t *src, uint8_t *dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = linear_to_alaw(src[i]);
}

KCMN_API void kxpcme_g711_linear_to_mlaw(const int16_t *src, uint8_t *dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = linear_to_mlaw(src[i]);
}

KCMN_API int kxpcmd_g711_platform_init(kxpcmd_hdl *h) {
  if (h->cfg.out.reserved != 0) return KCMN_ERR_CONFIG;
  if (h->cfg.out.out_bytes != 0) return KCMN_ERR_CONFIG;
  h->decode_fn = kxpcmd_g711_dec;
  auto *st = static_cast<g711_dec_state *>(h->state);
  const bool mlaw = h->cfg.codec_id == KXPCM_G711_MLAW;
  // Doubling is built into the converter for two interleaved output channels; other settings use
  // the plain one.
  if (h->cfg.out.out_channels == 2 && h->cfg.out.layout == 1)
    st->convert = mlaw ? kxpcmd_g711_mlaw_to_linear_pck_2ch : kxpcmd_g711_alaw_to_linear_pck_2ch;
  else
    st->convert = mlaw ? kxpcmd_g711_mlaw_to_linear : kxpcmd_g711_alaw_to_linear;
  return 0;
}

KCMN_API void kxpcmd_g711_platform_deinit(kxpcmd_hdl *h) {
  static_cast<g711_dec_state *>(h->state)->convert = nullptr;
  h->decode_fn = nullptr;
}

KCMN_API int kxpcmd_g711_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed) {
  const auto *st = static_cast<const g711_dec_state *>(h->state);
  const int32_t n = in->size;
  olmk::pcm::MonoOut dst(h->cfg.out, out);
  // The room is checked before anything is converted. On failure *consumed is left as it was.
  const int rc = dst.check(static_cast<uint64_t>(n));
  if (rc != 0) return rc;
  st->convert(in->data, dst.dst(), n);
  dst.finish(static_cast<uint64_t>(n));
  *consumed = static_cast<uint32_t>(n);
  return 0;
}

KCMN_API int kxpcme_g711_platform_init(kxpcme_hdl *h) {
  if (h->cfg.reserved != 0) return KCMN_ERR_CONFIG;
  h->encode_fn = kxpcme_g711_enc;
  static_cast<g711_enc_state *>(h->state)->convert =
      h->cfg.codec_id == KXPCM_G711_MLAW ? kxpcme_g711_linear_to_mlaw : kxpcme_g711_linear_to_alaw;
  return 0;
}

KCMN_API void kxpcme_g711_platform_deinit(kxpcme_hdl *h) {
  static_cast<g711_enc_state *>(h->state)->convert = nullptr;
  h->encode_fn = nullptr;
}

KCMN_API int kxpcme_g711_enc(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written) {
  // The count is taken unsigned: read as a signed number a count of 2^31 or
  // more would pass the room test as negative and be reported as written.
  const uint32_t n = in->count[0];
  // Once this passes, n is no larger than a positive int32_t, so the cast in the converter call
  // keeps its value.
  if (static_cast<int64_t>(n) > static_cast<int64_t>(out->size)) return KCMN_ERR_CORRUPT;
  static_cast<const g711_enc_state *>(h->state)->convert(static_cast<const int16_t *>(in->buf[0]), out->data,
                                                         static_cast<int32_t>(n));
  *written = n;
  return 0;
}

}  // extern "C"

extern "C" {

// The reset hook is null because one sample's conversion does not depend on another.
const kxpcmd_desc kxpcm_g711_alaw_decoder = {KXPCM_G711_ALAW, sizeof(g711_dec_state),
                                                      kxpcmd_g711_platform_init, kxpcmd_g711_platform_deinit,
                                                      nullptr};
const kxpcmd_desc kxpcm_g711_mlaw_decoder = {KXPCM_G711_MLAW, sizeof(g711_dec_state),
                                                      kxpcmd_g711_platform_init, kxpcmd_g711_platform_deinit,
                                                      nullptr};
const kxpcme_desc kxpcm_g711_alaw_encoder = {KXPCM_G711_ALAW, sizeof(g711_enc_state),
                                                      kxpcme_g711_platform_init, kxpcme_g711_platform_deinit};
const kxpcme_desc kxpcm_g711_mlaw_encoder = {KXPCM_G711_MLAW, sizeof(g711_enc_state),
                                                      kxpcme_g711_platform_init, kxpcme_g711_platform_deinit};

}  // extern "C"
