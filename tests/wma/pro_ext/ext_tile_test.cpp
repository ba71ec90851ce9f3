// WMA Pro tile processing and PCM delivery: analysis windows, headroom
// scaling, the coefficient store, and a tile round trip through a plain
// floating-point lapped transform that must give the base layer's PCM back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "wma/pro_ext/recon_proc.h"

namespace {

using namespace olmk::wma;

// Reference lapped transform with the core kernels' contracts: a window of
// 2 x size words whose halves overlap the neighbours by the smaller size,
// folding into size words, an unnormalised DCT-IV with a Q30 scale, and an
// overlap-add that keeps the first half of the inverse block as history.
double win_at(int32_t j, int32_t n, int32_t prev, int32_t next) {
  const int32_t ol = std::min(prev, n), orr = std::min(n, next);
  const double pi = std::acos(-1.0);
  if (j < n) {
    const int32_t a = n / 2 - ol / 2;
    if (j < a) return 0.0;
    if (j >= a + ol) return 1.0;
    return std::sin(pi * (j - a + 0.5) / (2.0 * ol));
  }
  const int32_t b = 3 * n / 2 - orr / 2;
  if (j < b) return 1.0;
  if (j >= b + orr) return 0.0;
  return std::cos(pi * (j - b + 0.5) / (2.0 * orr));
}

struct Ref {
  int32_t tile_prev = 0, tile_next = 0;
  int32_t hist_prev_overlap = 0;  // overlap of the history's falling half
};
Ref g_ref;

void ref_apply_win(void *, int32_t *buf, int32_t prev, int32_t size, int32_t next, uint8_t) {
  for (int32_t j = 0; j < 2 * size; ++j) buf[j] = static_cast<int32_t>(std::lround(buf[j] * win_at(j, size, prev, next)));
  g_ref.tile_prev = prev;
  g_ref.tile_next = next;
}

void ref_reflection(int32_t *buf, int32_t n) {
  const int32_t h = n / 2;
  std::vector<int32_t> u(n);
  const int32_t *a = buf, *b = buf + h, *c = buf + n, *d = buf + n + h;
  for (int32_t i = 0; i < h; ++i) {
    u[i] = -c[h - 1 - i] - d[i];
    u[h + i] = a[i] - b[h - 1 - i];
  }
  std::memcpy(buf, u.data(), sizeof(int32_t) * n);
}

uint32_t ref_dct4(int32_t *buf, int32_t scale, uint32_t *, int32_t n) {
  const double pi = std::acos(-1.0);
  std::vector<double> out(n);
  for (int32_t k = 0; k < n; ++k) {
    double s = 0;
    for (int32_t i = 0; i < n; ++i) s += buf[i] * std::cos(pi / n * (i + 0.5) * (k + 0.5));
    out[k] = s * scale / 1073741824.0;
  }
  for (int32_t k = 0; k < n; ++k) buf[k] = static_cast<int32_t>(std::lround(out[k]));
  return 0;
}

int32_t ref_ola(void *, int32_t *out, int32_t *hist, int32_t *y, int32_t *, int32_t *, int32_t prev, int32_t n, uint8_t,
                uint8_t, uint8_t, uint8_t) {
  // Output positions relative to this tile's start: [-prev/2, n/2).
  const int32_t h = n / 2, hp = prev / 2;
  for (int32_t p = -hp; p < h; ++p) {
    double v = 0;
    const int32_t j = p + h;  // index in this tile's 2n window
    if (j >= 0) {
      const double z = j < h ? y[h + j] : -y[n - 1 - (j - h)];
      v += z * win_at(j, n, prev, 0);
    }
    const int32_t jp = p + 3 * hp;  // index in the previous tile's 2 prev window
    if (prev > 0 && jp >= prev && jp < 2 * prev) {
      const int32_t q = jp - prev;
      const double z = q < hp ? -hist[hp - 1 - q] : -hist[q - hp];
      v += z * win_at(jp, prev, 0, n);
    }
    out[p + hp] = static_cast<int32_t>(std::lround(v));
  }
  return 0;
}

void ref_shift_history(int32_t *hist, int32_t *block, int32_t size, uint8_t second) {
  std::memcpy(hist, block + (second ? size / 2 : 0), sizeof(int32_t) * (size / 2));
}

struct Proc {
  ReconEnv e{};
  std::vector<kwmadp_tile_config> tiles = std::vector<kwmadp_tile_config>(64);
  std::vector<int16_t> sizes;
  const int16_t *size_ptr[1];
  int32_t count[1];
  int32_t offsets[1] = {0};
  kwmadp_chex_state chex{};

  Proc(int32_t frame, uint32_t options) {
    e.frame = frame;
    e.sample_rate = 16000;
    e.options = options;
    e.channels = e.post_channels = e.coded_channels = 1;
    e.channel_mask = e.post_mask = 4;
    e.frame_pos = -frame / 2;
    e.tiles = tiles.data();
    e.tiles_cap = 64;
    sizes = {static_cast<int16_t>(frame)};
    size_ptr[0] = sizes.data();
    count[0] = 1;
    e.sfrm_sizes = size_ptr;
    e.sfrm_counts = count;
    e.start_offsets = offsets;
    e.chex = &chex;
    e.out_bits = 16;
    e.out_bytes = 2;
    EXPECT_EQ(recon_proc_create(&e), 0);
    kwmadp_conv_sfrm_config_to_tile_config(&e);
    ReconKernels &k = e.rp->k;
    k.apply_win = ref_apply_win;
    k.reflection = ref_reflection;
    k.audct4 = ref_dct4;
    k.ola_v3 = ref_ola;
    k.shift_history = ref_shift_history;
  }
  ~Proc() { kwmadp_recon_proc_free(&e); }
  kwmadp_recon_proc *rp() { return e.rp; }
  // Base-layer PCM (with five fraction bits) at time-base positions [from, to).
  void put_pcm(int32_t from, int32_t to, int32_t (*f)(int32_t)) {
    for (int32_t p = from; p < to; ++p) rp()->ch[0].out[p - rp()->base_pos[0]] = f(p) * 32;
    rp()->decoded_end[0] = to;
  }
};

int32_t signal(int32_t p) {
  return static_cast<int32_t>(9000.0 * std::sin(0.037 * p) + 5000.0 * std::sin(0.61 * p + 1.0));
}

TEST(WmaExtTile, RoundTripGivesTheBasePcmBack) {
  Proc pr(2048, 2u << 3);  // four equal tiles of 512
  kwmadp_recon_proc *rp = pr.rp();
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  pr.put_pcm(-1024, 1024, signal);
  std::vector<int32_t> got;
  for (int32_t i = 0; i < 3; ++i) {
    kwmadp_chex_tile *prev = &rp->ring[kwmadp_chex_off_set_buf(rp, i, -1)];
    ASSERT_EQ(kwmadp_chex_process_tile(&pr.e, &rp->ring[i], prev), 0) << i;
    got.insert(got.end(), rp->ch[0].undelivered, rp->ch[0].undelivered + rp->pending[0]);
    rp->ch[0].undelivered += rp->pending[0];
    rp->pending[0] = 0;
  }
  // From the first tile's start to the third tile's centre.
  ASSERT_EQ(got.size(), 1280u);
  int32_t worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    worst = std::max(worst, std::abs(got[i] - signal(-1024 + static_cast<int32_t>(i))));
  }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(rp->synth_pos, -1024 + 256 + 512 + 512);
}

TEST(WmaExtTile, TrimmedSamplesAreNotDelivered) {
  Proc pr(2048, 2u << 3);
  kwmadp_recon_proc *rp = pr.rp();
  pr.e.start_trim_flag = 1;
  pr.e.start_trim = 1024 + 100;  // first tile's samples [0, 100) dropped
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  pr.put_pcm(-1024, 1024, signal);
  ASSERT_EQ(rp->ring[0].first_valid, 100);
  ASSERT_EQ(kwmadp_chex_process_tile(&pr.e, &rp->ring[0], &rp->ring[rp->E - 1]), 0);
  ASSERT_EQ(rp->pending[0], 156);
  for (int32_t i = 0; i < 156; ++i) EXPECT_NEAR(rp->ch[0].undelivered[i], signal(-924 + i), 1) << i;
}

TEST(WmaExtTile, AnalysisWindowBounds) {
  Proc pr(2048, 2u << 3);
  kwmadp_recon_proc *rp = pr.rp();
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  pr.put_pcm(-1024, 600, signal);
  std::vector<int32_t> buf(2 * 512 + 4, -7);
  kwmadp_chex_tile *t = &rp->ring[2];  // start 0, window [-256, 768)
  EXPECT_EQ(kwmadp_chex_get_smpl_frm_pcm_buf(&pr.e, 0, t, buf.data()), kErrBrokenFrame);  // past the decoded end
  t->status |= kTileLast;  // the stream's last tile: zeros beyond the decoded end
  ASSERT_EQ(kwmadp_chex_get_smpl_frm_pcm_buf(&pr.e, 0, t, buf.data()), 0);
  EXPECT_EQ(buf[0], signal(-256) * 32);
  EXPECT_EQ(buf[599 + 256], signal(599) * 32);
  EXPECT_EQ(buf[600 + 256], 0);
  EXPECT_EQ(buf[1023], 0);
  EXPECT_EQ(buf[1024], -7);  // nothing past 2 x size
  // A window reaching before the output position fails even with the PCM at hand.
  rp->out_pos = -255;
  EXPECT_EQ(kwmadp_chex_get_smpl_frm_pcm_buf(&pr.e, 0, t, buf.data()), kErrBrokenFrame);
}

TEST(WmaExtTile, HeadroomScaling) {
  Proc pr(2048, 2u << 3);
  kwmadp_recon_proc *rp = pr.rp();
  kwmadp_chex_tile t{};
  t.size = 16;
  std::fill(rp->work, rp->work + 32, 0);
  rp->work[3] = -1000;  // floor(log2 1000) = 9, floor(log2 16) = 4
  kwmadp_pre_sclae_coeffs_lbr(&pr.e, &t);
  EXPECT_EQ(rp->scale_shift, 17);
  EXPECT_EQ(rp->work[3], -1000 * (1 << 17));
  kwmadp_post_sclae_coeffs_lbr(&pr.e, &t);
  EXPECT_EQ(rp->work[3], -1000);
  EXPECT_EQ(rp->scale_shift, 0);
  rp->work[5] = INT32_MIN;  // no magnitude in 32 bits: left alone
  kwmadp_pre_sclae_coeffs_lbr(&pr.e, &t);
  EXPECT_EQ(rp->scale_shift, 0);
  EXPECT_EQ(rp->work[5], INT32_MIN);
  int32_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = -5 - i;
  kwmadp_ps_scale_coefs(1, 16, v);  // arithmetic, truncating towards minus infinity
  EXPECT_EQ(v[0], -3);
  EXPECT_EQ(v[1], -3);
  kwmadp_pr_scale_coefs(-2, 16, v);
  EXPECT_EQ(v[0], -1);
  // Shifts of 32 and more: every bit out to the left, the signs to the right.
  int32_t w[2] = {3, -3};
  kwmadp_pr_scale_coefs(32, 2, w);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], 0);
  w[0] = 3, w[1] = -3;
  kwmadp_pr_scale_coefs(-40, 2, w);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], -1);
}

TEST(WmaExtTile, CoefficientStore) {
  const uint8_t flags[2] = {0, 1};
  const FastFloat half{31, 0x40000000};  // 0.5
  const FastFloat quarter_big{40, 0x40000000};  // 2^-10: the mantissa is pre-shifted
  int32_t d = 10;
  kwmadp_cx_set_coef_recon(0, flags, 1, 1, half, half, 300, &d);
  EXPECT_EQ(d, 300);  // flagged band: taken as it stands
  kwmadp_cx_set_coef_recon(0, flags, 0, 1, half, half, 300, &d);
  EXPECT_EQ(d, 150);
  kwmadp_cx_set_coef_recon(1, flags, 0, 1, half, quarter_big, 4096, &d);
  EXPECT_EQ(d, 154);  // rebuilt channel: accumulates
  kwmadp_cx_set_coef_recon(1, flags, 1, 1, half, half, 4096, &d);
  EXPECT_EQ(d, 154);  // flagged band of a rebuilt channel: untouched
  // Weighted values are rounded to nearest (they were floored: a bias of
  // half a unit on each), halves upward.
  kwmadp_cx_set_coef_recon(0, flags, 0, 1, half, half, -301, &d);
  EXPECT_EQ(d, -150);
  kwmadp_cx_set_coef_recon(0, flags, 0, 1, half, half, -303, &d);
  EXPECT_EQ(d, -151);
  const FastFloat third{32, 0x55555555};  // 1/3
  kwmadp_cx_set_coef_recon(0, flags, 0, 1, third, half, 2, &d);
  EXPECT_EQ(d, 1);  // 0.667: 0 when floored
}

}  // namespace

namespace {

int32_t g_packed = 0;
void count_pack(void *, int32_t *const *, int32_t n, int32_t, int32_t, uint8_t *) { g_packed += n; }

TEST(WmaExtTile, DeliveryRoundsToPackerBlocks) {
  struct Case {
    uint32_t request, room;
    int32_t packed, reported;
  };
  const Case cases[] = {{100, 100, 96, 96}, {100, 112, 112, 100}, {100, 4000, 112, 100}, {0, 4000, 0, 0},
                        {40, 4000, 48, 40},  {10, 10, 0, 0}};
  for (const Case &c : cases) {
    Proc pr(2048, 2u << 3);
    kwmadp_recon_proc *rp = pr.rp();
    rp->k.pack16 = count_pack;
    rp->ready = 100;
    rp->pending[0] = 100;
    rp->end = 1;  // no tiles to reconstruct behind the request
    std::vector<uint8_t> dst(c.room * 2);
    g_packed = 0;
    uint32_t n = c.request;
    EXPECT_EQ(kwmadp_chex_get_pcm(&pr.e, &n, dst.data(), c.room * 2, 1), 0);
    EXPECT_EQ(g_packed, c.packed) << c.request << " " << c.room;
    EXPECT_EQ(static_cast<int32_t>(n), c.reported) << c.request << " " << c.room;
    EXPECT_EQ(rp->pending[0], 100 - c.reported);
    EXPECT_EQ(rp->ch[0].undelivered, rp->ch[0].out + c.reported);
  }
}

// A channel rebuilt by channel extension holds one tile's output; a pending
// count beyond it (tiles reconstructed back to back) is never read past it.
TEST(WmaExtTile, DeliveryStaysInsideTheRebuiltBuffer) {
  Proc pr(2048, 2u << 3);
  kwmadp_recon_proc *rp = pr.rp();
  rp->k.pack16 = count_pack;
  const int32_t end = rp->L * rp->channels;
  rp->ch[0].undelivered = rp->rebuilt_out + end - 40;
  rp->ready = rp->pending[0] = 1000;
  rp->end = 1;
  std::vector<uint8_t> dst(100000);
  uint32_t n = 1000;
  g_packed = 0;
  kwmadp_chex_get_pcm(&pr.e, &n, dst.data(), static_cast<uint32_t>(dst.size()), 1);
  EXPECT_LE(g_packed, 40);
  EXPECT_LE(n, 40u);
  EXPECT_LE(rp->ch[0].undelivered, rp->rebuilt_out + end);
}

TEST(WmaExtTile, DeliveryReconstructsTilesOnDemand) {
  Proc pr(2048, 2u << 3);
  kwmadp_recon_proc *rp = pr.rp();
  rp->k.pack16 = count_pack;
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  pr.put_pcm(-1024, 1024, signal);
  rp->ready = 1280;
  std::vector<uint8_t> dst(100000);
  uint32_t n = 100000;
  g_packed = 0;
  // Three tiles are reconstructed as the request needs them; the count
  // ends with reconstruction past the tiles that carried it, reported
  // after the samples written.
  EXPECT_EQ(kwmadp_chex_get_pcm(&pr.e, &n, dst.data(), static_cast<uint32_t>(dst.size()), 1), kErrBrokenFrame);
  EXPECT_EQ(n, 1280u);
  EXPECT_EQ(rp->process, 3);
  EXPECT_TRUE(kwmadp_chex_tile_not_in_use(&rp->ring[0]));  // freed behind the output
  EXPECT_FALSE(kwmadp_chex_tile_not_in_use(&rp->ring[2]));  // still the overlap partner
}

}  // namespace

namespace {

// Kernels that touch exactly the words their contracts name.
void touch_win(void *, int32_t *buf, int32_t, int32_t size, int32_t, uint8_t) {
  for (int32_t i = 0; i < 2 * size; ++i) buf[i] ^= 1;
}
void touch_fold(int32_t *buf, int32_t size) {
  for (int32_t i = 0; i < size; ++i) buf[i] = buf[i] / 2 + buf[size + i] / 2;
}
uint32_t touch_dct(int32_t *buf, int32_t, uint32_t *, int32_t n) {
  for (int32_t i = 0; i < n; ++i) buf[i] = -buf[i];
  return 0;
}
int32_t touch_ola(void *, int32_t *out, int32_t *hist, int32_t *block, int32_t *, int32_t *, int32_t prev, int32_t size,
                  uint8_t, uint8_t, uint8_t, uint8_t) {
  for (int32_t i = 0; i < prev / 2; ++i) out[i] = hist[i];
  for (int32_t i = 0; i < size / 2; ++i) out[prev / 2 + i] = block[size / 2 + i];
  return 0;
}

TEST(WmaExtTile, RandomStatesStayInBounds) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    const uint32_t k = rng() % 16;
    Proc pr(2048, k << 3);
    kwmadp_recon_proc *rp = pr.rp();
    ReconKernels &kk = rp->k;
    kk.apply_win = touch_win;
    kk.reflection = touch_fold;
    kk.audct4 = touch_dct;
    kk.ola_v3 = touch_ola;
    kk.pack16 = count_pack;
    pr.e.rfx_on = rng() % 2;
    for (int frame = 0; frame < 8; ++frame) {
      rp->mode = static_cast<int8_t>(rng() % 3);
      for (int32_t i = 0; i < 2 * rp->T; ++i) rp->split[i] = rng() % 2;
      pr.e.end_trim_flag = rng() % 7 == 0;
      pr.e.end_trim = static_cast<int32_t>(rng() % 3000);
      (void)kwmadp_recon_proc_unprocessed_tiles(&pr.e);
      (void)kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0);
      for (int32_t i = 0; i < rp->E; ++i) {
        if (rng() % 3 == 0) rp->ring[i].status |= kTileNoFx;
        if (rng() % 11 == 0) rp->ring[i].size = static_cast<int32_t>(rng() % 5000);
        if (rng() % 11 == 0) rp->ring[i].first_valid = static_cast<int32_t>(rng() % 600);
      }
      kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
      rp->decoded_end[0] = static_cast<int32_t>(rp->base_pos[0] + rng() % (rp->buf_len + 1));
      rp->out_pos = rp->base_pos[0];
      (void)kwmadp_chex_get_smpls_rdy(&pr.e);
      std::vector<uint8_t> dst(2 * 32768);
      uint32_t n = static_cast<uint32_t>(rng() % 40000);
      (void)kwmadp_chex_get_pcm(&pr.e, &n, dst.data(), static_cast<uint32_t>(rng() % dst.size()), 1);
      EXPECT_LE(n, 32767u);
      chex_frame_end(&pr.e);
    }
  }
}

}  // namespace

namespace {

TEST(WmaExtTile, FrameStartProcessesLeftoverTilesAndFlushesAtTheEnd) {
  Proc pr(2048, 2u << 3);
  kwmadp_recon_proc *rp = pr.rp();
  ASSERT_EQ(kwmadp_recon_proc_unprocessed_tiles(&pr.e), 0);  // after a reset: nothing to do
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  pr.put_pcm(-1024, 1024, signal);
  ASSERT_EQ(rp->rfx, 1);
  // The tiles before the rfx cursor are reconstructed at the next frame start.
  ASSERT_EQ(kwmadp_recon_proc_unprocessed_tiles(&pr.e), 0);
  EXPECT_EQ(rp->process, 1);
  EXPECT_EQ(rp->pending[0], 256);
  // The stream ends: the remaining tiles are skipped, histories cleared.
  chex_frame_end(&pr.e);
  pr.e.end_trim_flag = 1;
  pr.e.end_trim = 0;
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  EXPECT_EQ(rp->end, 1);
  EXPECT_NE(rp->ring[7].status & kTileLast, 0u);
  const int32_t synth = rp->synth_pos;
  ASSERT_EQ(kwmadp_recon_proc_unprocessed_tiles(&pr.e), 0);
  EXPECT_EQ(rp->process, rp->add);
  EXPECT_EQ(rp->rfx, rp->add);
  EXPECT_EQ(rp->synth_pos, synth + 7 * 512);  // tiles 1 to 7
  EXPECT_EQ(rp->ch[0].out[100], 0);
  for (int32_t i = 0; i < 7; ++i) EXPECT_TRUE(kwmadp_chex_tile_not_in_use(&rp->ring[i])) << i;
}

TEST(WmaExtTile, DecodingPassAcknowledgesOutputAndCounts) {
  Proc pr(2048, 2u << 3);
  kwmadp_recon_proc *rp = pr.rp();
  pr.e.produced = 70000;
  pr.e.consumed = 69000;
  pr.e.wrap = 69500;
  pr.e.out_state = 3;
  uint32_t n = 0;
  kwmadp_chex_au_get_pcm(&pr.e, &n);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(pr.e.consumed, 70000u - 69500u);
  EXPECT_EQ(pr.e.produced, 70000u - 69500u);
  EXPECT_EQ(pr.e.out_state, 1u);
  // Decoding state: nothing changes; reconstruct state: recount and stay
  // while samples are ready.
  uint16_t ready = 7;
  pr.e.dec_state = 2;
  kwmadp_chex_end_dec_data(&pr.e, &ready);
  EXPECT_EQ(ready, 7);
  pr.e.dec_state = 3;
  kwmadp_chex_end_dec_data(&pr.e, &ready);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(pr.e.dec_state, 2u);
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  chex_frame_end(&pr.e);
  ASSERT_EQ(kwmadp_chex_init_sfrm_tiling_info(&pr.e, 0), 0);
  kwmadp_chex_end_sfrm_tiling_inf(&pr.e, 0);
  pr.e.dec_state = 3;
  kwmadp_chex_end_dec_data(&pr.e, &ready);
  EXPECT_EQ(ready, 2048);
  EXPECT_EQ(pr.e.dec_state, 3u);
  EXPECT_EQ(rp->ready, 2048);
}

}  // namespace
