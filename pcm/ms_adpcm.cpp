// Microsoft ADPCM decoder, one WAVE block per call. Each channel is
// predicted from its last two samples with the block's coefficient pair and
// the codes are scaled by an adaptive delta. The header goes through the
// byte reader; the code bytes are read straight from the block.
#include "olmkac/exports/pcm.h"
#include "pcm/adpcm_block.h"
#include "pcm/pcm_internal.h"

namespace {

constexpr uint32_t kMonoHeader = 7;
constexpr uint32_t kStereoHeader = 14;

inline int16_t read16(kxpcmd_bs *r) { return static_cast<int16_t>(static_cast<uint16_t>(kxpcmd_bs_read_le32(r, 16))); }
inline uint8_t read_coef(kxpcmd_bs *r) {
  const uint32_t c = kxpcmd_bs_read_le32(r, 8);
  return static_cast<uint8_t>(c > 6 ? 6 : c);
}

// Code bytes follow the header at this offset from the reader's start.
inline const uint8_t *codes_at(const kxpcmd_bs &r, uint32_t offset) { return r.start + offset; }

// Moves the reader to just past the block, as if it had read the codes.
inline void skip_to(kxpcmd_bs *r, uint32_t n) {
  r->next = r->start + n;
  r->cache = 0;
  r->bits = 0;
}

int dec_mono_audb(kxpcmd_hdl *h, kcmn_pcm_out *out, uint32_t n) {
  auto *st = static_cast<kxpcmd_ms_state *>(h->state);
  if (n < kMonoHeader) return KCMN_ERR_SYNTAX;  // shorter than its header
  const uint64_t c = 2 * static_cast<uint64_t>(n) - 12;
  olmk::pcm::MonoOut dst(h->cfg.out, out);
  const int rc = dst.check(c);
  if (rc != 0) return rc;
  kxpcm_ms_ch *ch = &st->ch[0];
  ch->coef_index = read_coef(&st->bs);
  ch->delta = read16(&st->bs);
  ch->sample1 = read16(&st->bs);
  ch->sample2 = read16(&st->bs);
  dst.put(ch->sample2);
  dst.put(ch->sample1);
  const uint8_t *p = codes_at(st->bs, kMonoHeader);
  for (uint32_t i = 0; i < n - kMonoHeader; ++i) {
    dst.put(kxpcm_ms_decode_nibble(ch, p[i] >> 4));
    dst.put(kxpcm_ms_decode_nibble(ch, p[i] & 15));
  }
  dst.finish(c);
  skip_to(&st->bs, n);
  return 0;
}

int dec_stereo_audb(kxpcmd_hdl *h, kcmn_pcm_out *out, uint32_t n) {
  auto *st = static_cast<kxpcmd_ms_state *>(h->state);
  if (n < kStereoHeader) return KCMN_ERR_SYNTAX;
  const uint64_t c = static_cast<uint64_t>(n) - 12;
  olmk::pcm::StereoOut dst(h->cfg.out, out);
  const int rc = dst.check(c);
  if (rc != 0) return rc;
  kxpcm_ms_ch *l = &st->ch[0], *r = &st->ch[1];
  l->coef_index = read_coef(&st->bs);
  r->coef_index = read_coef(&st->bs);
  l->delta = read16(&st->bs);
  r->delta = read16(&st->bs);
  l->sample1 = read16(&st->bs);
  r->sample1 = read16(&st->bs);
  l->sample2 = read16(&st->bs);
  r->sample2 = read16(&st->bs);
  dst.put(l->sample2, r->sample2);
  dst.put(l->sample1, r->sample1);
  const uint8_t *p = codes_at(st->bs, kStereoHeader);
  for (uint32_t i = 0; i < n - kStereoHeader; ++i) {
    const int16_t left = kxpcm_ms_decode_nibble(l, p[i] >> 4);
    dst.put(left, kxpcm_ms_decode_nibble(r, p[i] & 15));
  }
  dst.finish(c);
  skip_to(&st->bs, n);
  return 0;
}

}  // namespace

extern "C" {

const int16_t kxpcm_ms_coef_tbl[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
const int16_t kxpcm_ms_adapt_tbl[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

KCMN_API int16_t kxpcm_ms_decode_nibble(kxpcm_ms_ch *ch, uint8_t code) {
  code &= 15;
  const int16_t *k = kxpcm_ms_coef_tbl[ch->coef_index > 6 ? 6 : ch->coef_index];
  const int32_t s = code >= 8 ? code - 16 : code;
  const int32_t predicted = (ch->sample1 * k[0] + ch->sample2 * k[1]) >> 8;
  int32_t v = predicted + s * ch->delta;
  v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
  int32_t delta = (kxpcm_ms_adapt_tbl[code] * ch->delta) >> 8;
  if (delta < 16) delta = 16;
  ch->delta = static_cast<int16_t>(static_cast<uint16_t>(delta));  // a 16-bit field: large deltas wrap
  ch->sample2 = ch->sample1;
  ch->sample1 = static_cast<int16_t>(v);
  return ch->sample1;
}

KCMN_API int kxpcmd_ms_platform_init(kxpcmd_hdl *h) {
  const int rc = olmk::pcm::check_block_config(h->cfg);
  if (rc != 0) return rc;
  auto *st = static_cast<kxpcmd_ms_state *>(h->state);
  h->decode_fn = kxpcmd_ms_dec;
  st->block_fn = h->cfg.coded_channels == 1 ? dec_mono_audb : dec_stereo_audb;
  st->block_size = h->cfg.block_size;
  return 0;
}

KCMN_API void kxpcmd_ms_platform_deinit(kxpcmd_hdl *h) {
  static_cast<kxpcmd_ms_state *>(h->state)->block_fn = nullptr;
  h->decode_fn = nullptr;
}

KCMN_API int kxpcmd_ms_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed) {
  auto *st = static_cast<kxpcmd_ms_state *>(h->state);
  return olmk::pcm::decode_one_block(h, st, in, out, consumed);
}

const kxpcmd_desc kxpcm_adpcm_ms_decoder = {KXPCM_ADPCM_MS, sizeof(kxpcmd_ms_state), kxpcmd_ms_platform_init,
                                            kxpcmd_ms_platform_deinit, nullptr};

}  // extern "C"
