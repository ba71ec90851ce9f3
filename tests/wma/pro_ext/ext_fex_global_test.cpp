// Fex global parameters: a full field-mask update of both domains, the
// stored update masks of the partial updates, frequency deltas and the
// negative-frequency refusal, band-count codes, explicit band sizes bounded
// by the band capacity, the field groups of plus mode 2, truncation.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "wma/pro/pro.h"
#include "wma/pro_encoder.h"
#include "wma/pro_ext/fex.h"

namespace {

using namespace olmk::wma;
using pro_test::BitWriter;

struct Fx {
  FexGlobals g{};
  std::vector<int32_t> sizes[2], steps;
  std::vector<uint8_t> buf;
  kcmn_bsr r{};
  Fx(int version = 3, int width = 4) {
    g.version = version;
    g.width = width;
    g.max_coefs = 32;
    g.sample_rate = 16000;
    for (int d = 0; d < 2; ++d) {
      sizes[d].assign(32, 0);
      g.gp[d].band_sizes = sizes[d].data();
    }
    steps.assign(96, 0);
    g.step_list = steps.data();
  }
  kcmn_bsr *load(const BitWriter &w, int bits = -1) {
    if (bits < 0) bits = w.used;
    buf.assign(w.bytes.begin(), w.bytes.end());
    buf.resize(static_cast<size_t>((bits + 7) / 8));
    if (bits % 8 && !buf.empty()) buf.back() &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
    kcmn_bsr_init(&r, buf.data(), static_cast<int32_t>(buf.size()), nullptr);
    return &r;
  }
  int32_t left() const { return reader_avail(&r); }
};

// 12000 Hz and 2875 Hz.
void put_12000(BitWriter &w) { w.put(7, 3), w.put(3, 2), w.put(2, 2), w.put(0, 1); }
void put_2875(BitWriter &w) { w.put(2, 3), w.put(1, 1), w.put(3, 2), w.put(3, 2); }

TEST(FexGlobalParams, FullUpdateOfTheCodingDomain) {
  Fx f;
  BitWriter w;
  w.put(5, 3);        // 0 mv bins
  w.put(1, 1);        // 1 cb set 1 (10)
  w.put(0, 1);
  w.put(3, 2);        // 2 extended mode code: 12 + 2 -> mode set 6
  w.put(2, 2);
  w.put(1, 1);        // 3 no second mv
  w.put(2, 2);        // 4 opt2
  w.put(1, 2);        // 5 start position mode
  w.put(3, 2);        // 6 mv range mode
  w.put(1, 1);        // 7 overlap, length 3
  w.put(2, 2);
  w.put(1, 1);        // 8 share
  w.put(1, 1);        // 9 scale step 3
  w.put(1, 1);        // 10 slope sizes
  w.put(0, 1);        // 11 band counts: table 1 entry 9 = 9/3
  w.put(29, 5);
  w.put(5, 4);
  put_12000(w);       // 12 freq
  put_2875(w);        // 13 end freq -> 8000 - 2875
  w.put(1, 1);        // 14 mode4
  w.put(1, 1);        // 15 from last
  w.put(6, 3);        // 16 step code
  w.put(3, 3);        // 17 step code 2
  w.put(1, 1);        // 18 step flag
  w.put(3, 2);        // 19 step mode 2
  w.put(1, 1);        // 20 tile cfg, scale bins 4
  w.put(4, 3);
  for (int k = 0; k < 21; ++k) w.put(k % 3 == 0, 1);  // 21 upd_mask: bits 0, 3, .. 18
  for (int k = 0; k < 7; ++k) w.put(k == 1, 1);       // 22 upd_mask2 from its 7 candidates: bit 3
  kcmn_bsr *r = f.load(w);
  ASSERT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 1), 0);
  const kwmadp_freqex_global_param &gp = f.g.gp[0];
  EXPECT_EQ(gp.mv_bins_idx, 5);
  EXPECT_EQ(gp.cb_set, 1);
  EXPECT_EQ(gp.mode_set, 6);
  EXPECT_EQ(gp.no_mv2, 1);
  EXPECT_EQ(gp.opt2, 2);
  EXPECT_EQ(gp.start_pos_mode, 1);
  EXPECT_EQ(gp.mv_range_mode, 3);
  EXPECT_EQ(gp.overlap_len, 3);
  EXPECT_EQ(gp.share_params, 1);
  EXPECT_EQ(gp.scale_step, 3);
  EXPECT_EQ(gp.slope_sizes, 1);
  EXPECT_EQ(gp.n_sc_bands, 9);
  EXPECT_EQ(gp.n_mv_bands, 3);
  EXPECT_EQ(gp.uniform, 1);
  EXPECT_EQ(gp.freq, 12000);
  EXPECT_EQ(gp.end_freq, 8000 - 2875);
  EXPECT_EQ(gp.mode4, 1);
  EXPECT_EQ(gp.from_last, 1);
  EXPECT_EQ(gp.step_code, 6);
  EXPECT_EQ(gp.step_code2, 3);
  EXPECT_EQ(gp.step_flag, 1);
  EXPECT_EQ(gp.step_mode, 2);
  EXPECT_EQ(gp.sc_bins_idx, 4);
  EXPECT_EQ(gp.upd_mask, 0x49249u);
  EXPECT_EQ(gp.upd_mask2, 1u << 3);
  EXPECT_EQ(f.left(), 8 - w.used % 8 == 8 ? 0 : 8 - w.used % 8);

  // Mode 4 carries the mask without mask 2: bits 0, 6, 9, 12, 15, 18.
  BitWriter u;
  u.put(2, 3);            // 0
  u.put(0, 2);            // 6
  u.put(0, 1);            // 9 scale step 1
  u.put(0, 1);            // 12 incremental: delta
  u.put(1, 1);
  u.put(3, 3);            // -250 x 2
  u.put(0, 1);            // 15
  u.put(1, 1);            // 18
  r = f.load(u);
  ASSERT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 4), 0);
  EXPECT_EQ(gp.mv_bins_idx, 2);
  EXPECT_EQ(gp.scale_step, 1);
  EXPECT_EQ(gp.freq, 11500);
  EXPECT_EQ(gp.no_mv2, 1);  // bit 3 belongs to mode 5
  EXPECT_EQ(f.left(), 8 - u.used % 8);

  // Mode 5 carries mask 2 only.
  BitWriter v;
  v.put(0, 1);
  r = f.load(v);
  ASSERT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 5), 0);
  EXPECT_EQ(gp.no_mv2, 0);
  EXPECT_EQ(f.left(), 7);
}

TEST(FexGlobalParams, PartialUpdatesAndRefusals) {
  {
    // Mode 3 reads one bit per set bit of the stored mask; none when empty.
    Fx f;
    BitWriter w;
    w.put(0xFF, 8);
    kcmn_bsr *r = f.load(w);
    ASSERT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 3), 0);
    EXPECT_EQ(f.left(), 8);
    f.g.gp[0].upd_mask = 0x3;
    ASSERT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 3), 0);
    EXPECT_EQ(f.left(), 6);
    EXPECT_EQ(f.g.gp[0].upd_mask2, 0x3u);
    // Mode 4 with equal masks reads nothing.
    ASSERT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 4), 0);
    EXPECT_EQ(f.left(), 6);
    EXPECT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 0), kErrFail);
    EXPECT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 6), kErrFail);
  }
  {
    // A delta that takes the start frequency below 0 is a damaged stream.
    Fx f;
    f.g.gp[0].upd_mask = 1u << 12;
    f.g.gp[0].freq = 250;
    BitWriter w;
    w.put(0, 1), w.put(1, 1), w.put(3, 3);  // -500
    kcmn_bsr *r = f.load(w);
    EXPECT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 4), kErrBrokenFrame);
  }
  {
    // An incremental band update that keeps the counts still clears the flags.
    Fx f;
    f.g.gp[0].upd_mask = 1u << 11;
    f.g.gp[0].flat_sizes = f.g.gp[0].sizes_coded = 1;
    f.g.gp[0].n_sc_bands = 7;
    BitWriter w;
    w.put(0, 2);
    kcmn_bsr *r = f.load(w);
    ASSERT_EQ(kwmadp_freqex_dec_global_param_v3(r, &f.g, 4), 0);
    EXPECT_EQ(f.g.gp[0].uniform, 1);
    EXPECT_EQ(f.g.gp[0].flat_sizes, 0);
    EXPECT_EQ(f.g.gp[0].n_sc_bands, 7);
  }
  {
    // Band-count codes: width 3 with codes 15 then 7 is damaged; width 5 codes
    // both counts at once.
    Fx f(3, 3);
    BitWriter w;
    w.put(15, 4), w.put(7, 3);
    EXPECT_EQ(freqex_dec_num_scmv_bands(f.load(w), &f.g, &f.g.gp[0]), kErrBrokenFrame);
    Fx g(3, 5);
    BitWriter w2;
    w2.put(20, 5);
    ASSERT_EQ(freqex_dec_num_scmv_bands(g.load(w2), &g.g, &g.g.gp[0]), 0);
    EXPECT_EQ(g.g.gp[0].n_sc_bands, 21);
    EXPECT_EQ(g.g.gp[0].n_mv_bands, 21);
  }
  {
    // Explicit sizes of more bands than the decoder holds are refused.
    Fx f(3, 6);
    BitWriter w;
    w.put(0, 1), w.put(1, 1), w.put(40, 6), w.put(0, 8);
    EXPECT_EQ(freqex_dec_arbitary_uniform_band_config(f.load(w), &f.g, &f.g.gp[0]), kErrBrokenFrame);
  }
}

TEST(FexGlobalParams, FieldGroupsOfPlusMode2) {
  Fx f(2, 4);
  BitWriter w;
  // Reconstruction record: group d with cb set 2 (keeps no_mv2 and opt2),
  // group a with band counts, group b with a band limit, group c.
  f.g.gp[1].no_mv2 = 1;
  f.g.gp[1].opt2 = 3;
  w.put(0, 1);                        // no overlap
  w.put(2, 2), w.put(1, 2);           // start pos, mv range
  w.put(1, 1), w.put(1, 1);           // cb set 2
  w.put(3, 2), w.put(1, 2);           // end: 4 x 1000
  w.put(0, 1), w.put(0, 1), w.put(3, 5);  // a: slope 0, counts: 5/5
  w.put(1, 1), w.put(1, 1), w.put(6, 4);  // b: slope, limit 7
  put_2875(w);                        // r_freq
  w.put(1, 1);                        // r_scale_step 3
  put_12000(w);                       // freq
  w.put(0, 1), w.put(1, 3), w.put(0, 2);  // c: scale step 1, mv bins 1, mode code 0 -> set 6
  kcmn_bsr *r = f.load(w);
  f.g.gp[1].cb_set = 0;
  ASSERT_EQ(kwmadp_freqex_dec_recon_global_param(r, &f.g, 1, 1, 1, 1), 0);
  const kwmadp_freqex_global_param &gp = f.g.gp[1];
  EXPECT_EQ(gp.cb_set, 2);
  EXPECT_EQ(gp.no_mv2, 1);
  EXPECT_EQ(gp.opt2, 3);
  EXPECT_EQ(gp.end_freq, 8000 - 4000 - 499);
  EXPECT_EQ(gp.n_sc_bands, 5);
  EXPECT_EQ(gp.r_band_lim, 7);
  EXPECT_EQ(gp.r_freq, 2875);
  EXPECT_EQ(gp.r_scale_step, 3);
  EXPECT_EQ(gp.freq, 12000);
  EXPECT_EQ(gp.mv_bins_idx, 1);
  EXPECT_EQ(gp.mode_set, 6);

  // An end frequency below 1 Hz.
  Fx g(2, 4);
  BitWriter e;
  e.put(0, 1), e.put(0, 4), e.put(0, 1), e.put(0, 3);
  for (int i = 0; i < 3; ++i) e.put(3, 2);
  e.put(2, 2);
  EXPECT_EQ(kwmadp_freqex_dec_recon_global_param(g.load(e), &g.g, 0, 0, 0, 1), kErrFail);
}

TEST(FexGlobalParams, TruncatedAndRandom) {
  std::mt19937 rng(121);
  for (int t = 0; t < 2000; ++t) {
    Fx f(2 + t % 2, 3 + t % 4);
    BitWriter w;
    const int n = static_cast<int>(rng() % 160);
    for (int i = 0; i < n; ++i) w.put(rng() & 1u, 1);
    kcmn_bsr *r = f.load(w);
    f.g.domain = static_cast<uint8_t>(t % 3 == 0);
    int32_t res;
    if (f.g.version == 3) res = kwmadp_freqex_dec_global_param_v3(r, &f.g, static_cast<int8_t>(1 + t % 5));
    else if (t % 4 < 2) res = kwmadp_freqex_dec_coding_global_param(r, &f.g, 1, 1, 1, 1);
    else res = kwmadp_freqex_dec_recon_global_param(r, &f.g, 1, 1, 1, 1);
    EXPECT_TRUE(res == 0 || res == kErrOnHold || res == kErrBrokenFrame || res == kErrFail) << res;
    for (int d = 0; d < 2; ++d) EXPECT_LE(f.g.gp[d].n_sc_bands, 32);
  }
}

}  // namespace
