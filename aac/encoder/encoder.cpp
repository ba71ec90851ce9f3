// AAC LC encoder handle: configuration, bit budget and bandwidth, and the
// order of work in one encode call.
#include <cstdint>
#include <cstring>

#include "aac/encoder/aace_records.h"

namespace {

struct RateRow {
  int32_t rate;
  int32_t max_kbps;  // per channel: 6144 bits per frame, in whole kbit/s
};
constexpr RateRow kRates[12] = {{96000, 576}, {88200, 529}, {64000, 384}, {48000, 288}, {44100, 264}, {32000, 192},
                                {24000, 144}, {22050, 132}, {16000, 96},  {12000, 72},  {11025, 66},  {8000, 48}};

void *alloc_cleared(uint32_t n) {
  void *p = kcmn_malloc_align32(n);
  if (p) std::memset(p, 0, n);
  return p;
}

void release(kaace_hdl *h) {
  if (!h) return;
  kcmn_mfree_align32(h->history);
  h->history = nullptr;
  kcmn_mfree_align32(h->spectrum);
  h->spectrum = nullptr;
  kcmn_mfree_align32(h->quantised);
  h->quantised = nullptr;
  kcmn_mfree_align32(h->state);
  kcmn_mfree_align32(h);
}

kaace_hdl *fail(kaace_hdl *h, int32_t *err, int32_t code) {
  release(h);
  if (err) *err = code;
  return nullptr;
}

}  // namespace

extern "C" {

KCMN_API kaace_hdl *kaace_create(const kaace_cfg *cfg, int32_t *err) {
  if (!cfg) {
    if (err) *err = KCMN_ERR_ARG;
    return nullptr;
  }
  auto *h = static_cast<kaace_hdl *>(alloc_cleared(sizeof(kaace_hdl)));
  if (!h) return fail(nullptr, err, KCMN_ERR_NO_MEMORY);
  h->state = static_cast<kaace_state *>(alloc_cleared(sizeof(kaace_state)));
  if (!h->state) return fail(h, err, KCMN_ERR_NO_MEMORY);
  h->history = static_cast<int16_t *>(alloc_cleared(sizeof(int16_t) * KAACE_MAX_CH * KAACE_HIST));
  h->spectrum = static_cast<int32_t *>(alloc_cleared(sizeof(int32_t) * KAACE_MAX_CH * KAACE_FRAME));
  h->quantised = static_cast<int32_t *>(alloc_cleared(sizeof(int32_t) * KAACE_MAX_CH * KAACE_FRAME));
  if (!h->history || !h->spectrum || !h->quantised) return fail(h, err, KCMN_ERR_NO_MEMORY);

  h->cfg = *cfg;
  if (err) *err = 0;
  h->self = h;
  kaace_state *s = h->state;

  if (cfg->bit_rate > 320000 || (cfg->channels != 1 && cfg->channels != 2)) return fail(h, err, KCMN_ERR_ARG);
  const int32_t nch = cfg->channels;
  s->channels = nch;
  int idx = -1;
  for (int i = 0; i < 12; ++i)
    if (kRates[i].rate == cfg->sample_rate) idx = i;
  if (idx < 0) return fail(h, err, KCMN_ERR_ARG);
  s->sf_index = idx;

  // A rate above what a channel's 6144 bits per frame carry at this sample
  // rate is refused: the stream could only come out at a lower rate than
  // asked, and a caller framing or announcing it would state a wrong one.
  const int32_t m = kRates[idx].max_kbps;
  if (cfg->bit_rate / (nch * 1000) > m) return fail(h, err, KCMN_ERR_ARG);
  s->mean_bits = static_cast<int32_t>(int64_t{cfg->bit_rate} * 1024 / cfg->sample_rate);
  s->kbps = cfg->bit_rate / 1000;
  // Below this the block's fixed fields and bare section data would not fit
  // a frame's share, and the rate loop could not meet any budget.
  if (s->mean_bits < olmk::aac::enc::fixed_bits(nch, KAACE_EIGHT_SHORT) + 7 + 32 * nch)
    return fail(h, err, KCMN_ERR_ARG);

  s->res_level = 6144 * nch - s->mean_bits;
  s->res_max = s->res_level;
  s->res_low = static_cast<int32_t>(s->res_level * 0.2);
  s->res_high = static_cast<int32_t>(s->res_level * 0.5);

  const int32_t k = (cfg->bit_rate / 1000) >> (nch - 1);
  const int32_t hz = k < 32 ? 2667 + 156 * k : k < 64 ? 4000 + 125 * k : 9000 + 86 * k;
  s->bandwidth = hz * 256;

  s->w_long = kaace_tbl_cb_w_long + 51 * idx;
  s->w_short = kaace_tbl_cb_w_short + 15 * idx;
  s->last_gain = 150;
  return h->self;
}

KCMN_API int32_t kaace_encode(kaace_hdl *h, const kcmn_pcm_out *pcm, kcmn_bs_in *out, kcmn_frame_info *info) {
  if (!h || h->self != h || !h->state || !pcm || !pcm->buf[0] || !out || !out->data || !info)
    return KCMN_ERR_ARG;
  kaace_state *s = h->state;
  kcmn_bsw_init(&h->writer, out->data, out->size, nullptr);
  s->handle = h;
  s->cut = 0;
  s->res_at_call = s->res_level;

  const int nch = s->channels;
  const auto *in = static_cast<const int16_t *>(pcm->buf[0]);
  for (int c = 0; c < nch; ++c) {
    int16_t *hist = h->history + KAACE_HIST * c;
    std::memmove(hist, hist + KAACE_FRAME, sizeof(int16_t) * 2 * KAACE_FRAME);
    int16_t *dst = hist + 2 * KAACE_FRAME;
    for (int i = 0; i < KAACE_FRAME; ++i) dst[i] = in[nch * i + c];
  }

  kaace_blksw(s);
  for (int c = 0; c < nch; ++c) {
    int32_t *q = h->quantised + KAACE_FRAME * c;
    int32_t *spectrum = h->spectrum + KAACE_FRAME * c;
    kaace_tf(s, c, h->history + KAACE_HIST * c, q, spectrum);
    kaace_fq(s, c, spectrum, q);
  }
  kaace_vlc(s, h->quantised, nch);

  const int32_t bytes = static_cast<int32_t>(h->writer.cur - h->writer.start);
  // Settle the reservoir on what was really written; surplus beyond its size
  // is lost, as it would be in a decoder's input buffer.
  int32_t level = s->res_at_call + s->mean_bits - 8 * bytes;
  s->res_level = level < s->res_max ? level : s->res_max;

  info->has_output = 1;
  info->consumed = static_cast<uint32_t>(bytes);
  info->frame_count += 1;
  return s->cut ? KCMN_ERR_CORRUPT : 0;
}

KCMN_API void kaace_delete(kaace_hdl *h) {
  if (h && h->self == h) release(h);
}

}  // extern "C"
