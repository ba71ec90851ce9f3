// IMA ADPCM decoder, one WAVE block per call. A block delivers its header
// predictor first and the samples of its codes after it, without the sample
// of its last code: a stream whose headers carry the previous block's last
// sample (as this family's encoder writes them) decodes to one continuous
// signal, one sample late.
#include "olmkac/exports/pcm.h"
#include "pcm/adpcm_block.h"
#include "pcm/pcm_internal.h"

namespace {

constexpr int32_t kMonoHeader = 4;
constexpr int32_t kStereoHeader = 8;

// Reads the four header bytes of one channel: a signed 16-bit little-endian predictor, the step
// index and a reserved byte. The channel state is replaced outright, so nothing decoded in the
// previous block carries over.
void read_header(kxpcmd_bs *r, kxpcm_ima_ch *ch) {
  ch->predictor = static_cast<int16_t>(static_cast<uint16_t>(kxpcmd_bs_read_le32(r, 16)));
  const uint32_t index = kxpcmd_bs_read_le32(r, 8);
  // Clamped before the narrowing, since a byte such as 200 would turn negative as int8_t.
  ch->index = static_cast<int8_t>(index > 88 ? 88 : index);
  kxpcmd_bs_read_le32(r, 8);  // reserved
}

inline int16_t apply(kxpcm_ima_ch *ch, uint32_t code) {
  const uint16_t step = kxpcm_ima_compute_stepsize(code, &ch->index);
  kxpcm_ima_compute_diff_pred(code, static_cast<int16_t>(step), &ch->predictor);
  return ch->predictor;
}

int dec_mono_audb(kxpcmd_hdl *h, kcmn_pcm_out *out, uint32_t n) {
  auto *st = static_cast<kxpcmd_ima_state *>(h->state);
  if (n < static_cast<uint32_t>(kMonoHeader)) return KCMN_ERR_SYNTAX;  // shorter than its header
  // Two codes per byte after the header: n = 36 gives 64 samples, and n = 4 gives none.
  const uint64_t c = 2 * static_cast<uint64_t>(n) - 8;
  olmk::pcm::MonoOut dst(h->cfg.out, out);
  // Checked before the header is read, so a refused block moves neither the reader nor the channel
  // state.
  const int rc = dst.check(c);
  if (rc != 0) return rc;
  kxpcm_ima_ch *ch = &st->ch[0];
  read_header(&st->bs, ch);
  if (c > 0) dst.put(ch->predictor);
  for (uint64_t i = 0; i < c; ++i) {
    const int16_t s = apply(ch, kxpcmd_bs_read_le32(&st->bs, 4));
    // The last code is still read and applied, which leaves the reader at the end of the block;
    // only its sample is held back.
    if (i + 1 < c) dst.put(s);
  }
  dst.finish(c);
  return 0;
}

int dec_stereo_audb(kxpcmd_hdl *h, kcmn_pcm_out *out, uint32_t n) {
  auto *st = static_cast<kxpcmd_ima_state *>(h->state);
  if (n < static_cast<uint32_t>(kStereoHeader) || (n - kStereoHeader) % 8 != 0) return KCMN_ERR_SYNTAX;
  // Each 8-byte group holds 8 codes per channel, so the samples per channel equal the code bytes:
  // n = 40 gives 32 in 4 groups.
  const uint64_t c = n - kStereoHeader;
  olmk::pcm::StereoOut dst(h->cfg.out, out);
  const int rc = dst.check(c);
  if (rc != 0) return rc;
  kxpcm_ima_ch *left = &st->ch[0], *right = &st->ch[1];
  read_header(&st->bs, left);
  read_header(&st->bs, right);
  if (c > 0) dst.put(left->predictor, right->predictor);
  uint64_t done = 0;
  for (uint64_t g = 0; g < c / 8; ++g) {
    int16_t l[8], r[8];
    // All eight left codes precede the right ones in the stream, so both runs are buffered before
    // they can be paired for output.
    for (auto &s : l) s = apply(left, kxpcmd_bs_read_le32(&st->bs, 4));
    for (auto &s : r) s = apply(right, kxpcmd_bs_read_le32(&st->bs, 4));
    for (int j = 0; j < 8; ++j, ++done)
      if (done + 1 < c) dst.put(l[j], r[j]);
  }
  dst.finish(c);
  return 0;
}

}  // namespace

extern "C" {

// Returns the step for the current index and only then moves the index, so the new index first
// counts for the next code.
KCMN_API uint16_t kxpcm_ima_compute_stepsize(uint32_t code, int8_t *index) {
  int32_t i = *index;
  const uint16_t step = kxpcm_ima_step_tbl[i < 0 ? 0 : (i > 88 ? 88 : i)];
  i += kxpcm_ima_index_tbl[code & 15u];
  *index = static_cast<int8_t>(i < 0 ? 0 : (i > 88 ? 88 : i));
  return step;
}

KCMN_API void kxpcm_ima_compute_diff_pred(uint32_t code, int16_t step_in, int16_t *predictor) {
  const int32_t step = static_cast<uint16_t>(step_in);
  // Each shift truncates on its own, so one multiplication would not give the same result: step 7
  // with code 7 yields 0 + 7 + 3 + 1 = 11. The encoder tracks its predictor through this same
  // function.
  int32_t diff = step >> 3;
  if (code & 4u) diff += step;
  if (code & 2u) diff += step >> 1;
  if (code & 1u) diff += step >> 2;
  const int32_t p = (code & 8u) ? *predictor - diff : *predictor + diff;
  *predictor = static_cast<int16_t>(p > 32767 ? 32767 : (p < -32768 ? -32768 : p));
}

KCMN_API int kxpcmd_ima_platform_init(kxpcmd_hdl *h) {
  const int rc = olmk::pcm::check_block_config(h->cfg);
  if (rc != 0) return rc;
  auto *st = static_cast<kxpcmd_ima_state *>(h->state);
  h->decode_fn = kxpcmd_ima_dec;
  st->block_fn = h->cfg.coded_channels == 1 ? dec_mono_audb : dec_stereo_audb;
  st->block_size = h->cfg.block_size;
  return 0;
}

KCMN_API void kxpcmd_ima_platform_deinit(kxpcmd_hdl *h) {
  static_cast<kxpcmd_ima_state *>(h->state)->block_fn = nullptr;
  h->decode_fn = nullptr;
}

KCMN_API int kxpcmd_ima_dec(kxpcmd_hdl *h, const kcmn_bs_in *in, kcmn_pcm_out *out, uint32_t *consumed) {
  auto *st = static_cast<kxpcmd_ima_state *>(h->state);
  return olmk::pcm::decode_one_block(h, st, in, out, consumed);
}

const kxpcmd_desc kxpcm_adpcm_ima_decoder = {KXPCM_ADPCM_IMA, sizeof(kxpcmd_ima_state), kxpcmd_ima_platform_init,
                                             kxpcmd_ima_platform_deinit, nullptr};

}  // extern "C"
