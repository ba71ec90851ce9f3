// G.726 decoder and encoder at 16, 24, 32 and 40 kbit/s: a plain run of
// codes packed most significant bit first, one channel of 16-bit PCM. The
// core runs on 14-bit samples; the decoder puts each sample in the middle
// of its 14-bit step (x4 + 2), the encoder drops the two low bits.
#include "common/fixed.h"
#include "olmkac/exports/pcm.h"
#include "pcm/g726_core.h"
#include "pcm/pcm_internal.h"

namespace {

using olmk::pcm::G726Tables;

// The four ids must stay consecutive and in order of rate: the code width is taken as id - 1 and
// the table index as id - 3, so widths 2 to 5 go with indexes 0 to 3.
inline bool is_g726(uint32_t codec_id) { return codec_id >= KXPCM_G726_16K && codec_id <= KXPCM_G726_40K; }

template <typename S>
G726Tables tables_of(const S *st) {
  return {st->dqln, st->wi, st->fi};
}

template <typename S>
void set_tables(S *st, uint32_t codec_id) {
  // The state holds pointers into shared tables, not copies, so nothing has to be freed at deinit.
  const G726Tables t = olmk::pcm::g726_tables(codec_id);
  st->dqln = t.dqln;
  st->wi = t.wi;
  st->fi = t.fi;
}

template <typename S>
void clear_tables(S *st) {
  st->dqln = nullptr;
  st->wi = nullptr;
  st->fi = nullptr;
}

// The decoder's per-code update with its own rate tables; returns SR.
int32_t excute_decoding_core(kxpcmd_g726_state *st, int32_t code) {
  return olmk::pcm::g726_update(&st->core, tables_of(st), static_cast<uint32_t>(code));
}

// Quantizer of the encoder: LOG, SUBTB and QUAN of the difference d.
uint32_t quantize(const kxpcme_g726_state *st, int32_t d) {
  // Negating in unsigned arithmetic is defined for every d, including the most negative one.
  const uint32_t m = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
  const int exp = m <= 1 ? 0 : kcmn_floor_log2(m);
  // Seven fraction bits of the base-2 logarithm, without the leading one. For d = 100, exp is 6
  // and mant is 200 & 127 = 72, so dl is 6 * 128 + 72 = 840. Magnitudes 0 and 1 both give dl = 0.
  const int32_t mant = static_cast<int32_t>(((static_cast<uint64_t>(m) << 7) >> exp) & 127u);
  const int32_t dl = (exp << 7) + mant;
  // Subtracting the scale factor in the log domain divides the difference by the current step
  // size. With y = 544, 840 becomes 840 - 136 = 704.
  const int32_t dln = dl - static_cast<int32_t>(st->core.y >> 2);
  uint32_t i = 0;
  while (i < st->count && dln >= st->levels[i]) ++i;
  const uint32_t bits = st->core.bits;
  uint32_t code;
  // Negative differences use the complement of the level index, which sets the top bit as the
  // sign: with 4 bits, index 3 is sent as 3 when d is positive and as 12 when it is negative.
  if (d < 0)
    code = ~i;
  else if (i == 0 && bits >= 3)
    code = ~0u;  // the all-zero code is never sent; this reconstructs to the lowest level
  else
    code = i;
  return code & ((1u << bits) - 1u);
}

}  // namespace

extern "C" {

KCMN_API int kxpcmd_g726_platform_init(kxpcmd_hdl *h) {
  if (h->cfg.out.reserved != 0) return KCMN_ERR_CONFIG;
  if (h->cfg.out.out_bytes != 0) return KCMN_ERR_CONFIG;
  if (h->cfg.coded_channels != 1) return KCMN_ERR_ARG;
  if (!is_g726(h->cfg.codec_id)) return KCMN_ERR_CONFIG;
  auto *st = static_cast<kxpcmd_g726_state *>(h->state);
  set_tables(st, h->cfg.codec_id);
  // The width is set before g726_reset, which keeps it and puts the other core fields at their
  // start values.
  st->core.bits = h->cfg.codec_id - 1;
  olmk::pcm::g726_reset(&st->core);
  h->decode_fn = kxpcmd_g726_dec;
  return 0;
}

// Only the adaptive core restarts; the tables, the code width and the installed function stay.
KCMN_API int kxpcmd_g726_platform_reset(kxpcmd_hdl *h) {
  olmk::pcm::g726_reset(&static_cast<kxpcmd_g726_state *>(h->state)->core);
  return 0;
}

KCMN_API void kxpcmd_g726_platform_deinit(kxpcmd_hdl *h) {
  clear_tables(static_cast<kxpcmd_g726_state *>(h->state));
  h->decode_fn = nullptr;
}

KCMN_API int kxpcmd_g726_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed) {
  auto *st = static_cast<kxpcmd_g726_state *>(h->state);
  const uint32_t bits = st->core.bits;
  // 64-bit: 8 x size wraps in 32 bits for inputs of 512 MiB and more.
  const uint64_t n = (8 * static_cast<uint64_t>(in->size)) / bits;
  olmk::pcm::MonoOut dst(h->cfg.out, out);
  const int rc = dst.check(n);
  if (rc != 0) return rc;
  // The bit reader starts afresh on each call while the core state carries on. Bits left after the
  // last whole code are not kept, so a stream split over calls should be cut where codes end on a
  // byte: every 3 bytes at 3 bits, every 5 at 5 bits.
  kcmn_bsr_init(&st->bsr, in->data, in->size, nullptr);
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t code = static_cast<int32_t>(kcmn_bsr_read(&st->bsr, static_cast<int32_t>(bits)));
    const int32_t sr = excute_decoding_core(st, code);
    // The sample 5 stands for inputs 20 to 23 and comes out as 22. A core value of 8192 would give
    // 32770 and is held at 32767.
    dst.put(olmk::sat16(olmk::sat32(static_cast<int64_t>(sr) * 4 + 2)));
  }
  dst.finish(n);
  // The reader loads ahead, so whole bytes still in its cache are taken off the count.
  const intptr_t loaded = st->bsr.next - st->bsr.start;
  *consumed = static_cast<uint32_t>(loaded - st->bsr.bits / 8);
  return 0;
}

KCMN_API int kxpcme_g726_platform_init(kxpcme_hdl *h) {
  if (h->cfg.reserved != 0) return KCMN_ERR_CONFIG;
  if (h->cfg.channels != 1) return KCMN_ERR_CONFIG;
  if (!is_g726(h->cfg.codec_id)) return KCMN_ERR_CONFIG;
  auto *st = static_cast<kxpcme_g726_state *>(h->state);
  // As in the decoder, the width goes in before the reset.
  st->core.bits = h->cfg.codec_id - 1;
  olmk::pcm::g726_reset(&st->core);
  // Thresholds for quantize(), which counts how many of them the value reaches and so relies on
  // ascending order.
  st->levels = kxpcme_g726_quan_tbl[h->cfg.codec_id - 3].levels;
  st->count = kxpcme_g726_quan_tbl[h->cfg.codec_id - 3].count;
  set_tables(st, h->cfg.codec_id);
  h->encode_fn = kxpcme_g726_enc;
  return 0;
}

KCMN_API void kxpcme_g726_platform_deinit(kxpcme_hdl *h) {
  auto *st = static_cast<kxpcme_g726_state *>(h->state);
  clear_tables(st);
  st->levels = nullptr;
  h->encode_fn = nullptr;
}

KCMN_API int kxpcme_g726_enc(kxpcme_hdl *h, const kcmn_pcm_out *in, const kcmn_bs_in *out, uint32_t *written) {
  auto *st = static_cast<kxpcme_g726_state *>(h->state);
  const uint32_t bits = st->core.bits;
  const uint32_t n = in->count[0];
  // 64-bit: bits x n wraps in 32 bits for counts of 2^29 and more.
  if (((static_cast<uint64_t>(bits) * n + 7) >> 3) > static_cast<uint64_t>(out->size)) return KCMN_ERR_CORRUPT;
  const G726Tables t = tables_of(st);
  const auto *x = static_cast<const int16_t *>(in->buf[0]);
  // The writer starts on a fresh byte in each call. To make the outputs join into one run of
  // codes, pass sample counts that fill whole bytes, such as multiples of 8 at 3 or 5 bits.
  kxpcme_bs_init(&st->bsw, out->data, static_cast<uint32_t>(out->size));
  for (uint32_t i = 0; i < n; ++i) {
    // se is the prediction left by the previous update, so the difference must be taken and
    // quantized before g726_update moves the state on.
    const int32_t d = (x[i] >> 2) - st->core.se;
    const uint32_t code = quantize(st, d);
    kxpcme_bs_write_be8(&st->bsw, code, static_cast<int32_t>(bits));
    // The encoder runs the decoder's own update on the code it sent and ignores the returned
    // sample. Both sides then hold the same state, which the prediction depends on.
    olmk::pcm::g726_update(&st->core, t, code);
  }
  // The byte writer leaves a partial byte right-aligned. With 5 bits written, free_bits is 3 and
  // the shift moves them to the top, with zeros below.
  if (st->bsw.free_bits < 8) {
    *st->bsw.cur = static_cast<uint8_t>(*st->bsw.cur << st->bsw.free_bits);
    ++st->bsw.cur;
    st->bsw.free_bits = 8;
  }
  *written = static_cast<uint32_t>(st->bsw.cur - st->bsw.start);
  return 0;
}

// The decoder descriptors share one set of hooks; init tells the rates apart by the configured
// codec id.
const kxpcmd_desc kxpcm_g726_16k_decoder = {KXPCM_G726_16K, sizeof(kxpcmd_g726_state), kxpcmd_g726_platform_init,
                                            kxpcmd_g726_platform_deinit, kxpcmd_g726_platform_reset};
const kxpcmd_desc kxpcm_g726_24k_decoder = {KXPCM_G726_24K, sizeof(kxpcmd_g726_state), kxpcmd_g726_platform_init,
                                            kxpcmd_g726_platform_deinit, kxpcmd_g726_platform_reset};
const kxpcmd_desc kxpcm_g726_32k_decoder = {KXPCM_G726_32K, sizeof(kxpcmd_g726_state), kxpcmd_g726_platform_init,
                                            kxpcmd_g726_platform_deinit, kxpcmd_g726_platform_reset};
const kxpcmd_desc kxpcm_g726_40k_decoder = {KXPCM_G726_40K, sizeof(kxpcmd_g726_state), kxpcmd_g726_platform_init,
                                            kxpcmd_g726_platform_deinit, kxpcmd_g726_platform_reset};
// Encoder descriptors have no reset entry; a fresh start means creating a new handle.
const kxpcme_desc kxpcm_g726_16k_encoder = {KXPCM_G726_16K, sizeof(kxpcme_g726_state), kxpcme_g726_platform_init,
                                            kxpcme_g726_platform_deinit};
const kxpcme_desc kxpcm_g726_24k_encoder = {KXPCM_G726_24K, sizeof(kxpcme_g726_state), kxpcme_g726_platform_init,
                                            kxpcme_g726_platform_deinit};
const kxpcme_desc kxpcm_g726_32k_encoder = {KXPCM_G726_32K, sizeof(kxpcme_g726_state), kxpcme_g726_platform_init,
                                            kxpcme_g726_platform_deinit};
const kxpcme_desc kxpcm_g726_40k_encoder = {KXPCM_G726_40K, sizeof(kxpcme_g726_state), kxpcme_g726_platform_init,
                                            kxpcme_g726_platform_deinit};

}  // extern "C"
