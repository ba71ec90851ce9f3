// Plus-layer headers: the frame header of plus modes 2 and 3, the
// super-frame header with the cx global parameters and their quantisers,
// refused presence bits of disabled layers, the tiling mode and split flags,
// the base-plus header, the base-plus bit peek, sub-frame starts, a field
// that ends before its syntax, random fields.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "wma/pro/plus.h"
#include "wma/pro_encoder.h"
#include "wma/pro_ext/chex.h"

namespace {

using namespace olmk::wma;
using pro_test::BitWriter;

struct Fx {
  AudObj o{};
  ProState p{};
  PcInfo pc[2]{};
  PlusState s{};
  std::vector<uint8_t> buf;

  explicit Fx(int mode) {
    o.pro = &p;
    o.pc = pc;
    o.frame = 2048;
    o.channels = 2;
    o.sample_rate = 44100;
    p.post_channels = 2;
    p.post_mask = 3;
    p.plus_mode = mode;
    p.mode1 = mode == 1;
    p.mode23 = mode >= 2;
    p.fex_on = 1;
    s.cx.max_bands = 32;
    plus_hdr_reset(&s);
  }
  void load(const BitWriter &w, int bits = -1) {
    if (bits < 0) bits = w.used;
    buf.assign(w.bytes.begin(), w.bytes.end());
    buf.resize(static_cast<size_t>((bits + 7) / 8 + 4), 0);
    if (bits % 8) buf[static_cast<size_t>(bits / 8)] &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
    for (size_t i = static_cast<size_t>((bits + 7) / 8); i < buf.size(); ++i) buf[i] = 0;
    s.buf = buf.data();
    s.cap = static_cast<int32_t>(buf.size());
    plus_reader_open(&s, bits);
  }
};

TEST(PlusHeaders, SingleTileFrameReadsBothHeaders) {
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    Fx f(mode);
    BitWriter w;
    w.put(1, 1);                 // plus present
    if (mode == 3) w.put(1, 1);  // base peaks
    w.put(0, 2);                 // no base plus, no fex
    w.put(0, 2);                 // no cx, no rfx
    w.put(1, 1);                 // presence bits explicit
    f.load(w);
    ASSERT_EQ(plus_dec_tile_hdr(&f.o, &f.s), 0);
    EXPECT_EQ(plus_bits_left(&f.s), 0);
    EXPECT_EQ(f.s.present, 1u);
    EXPECT_EQ(f.s.peaks_coded, mode == 3);
    EXPECT_EQ(f.s.explicit_presence, 1);
    EXPECT_EQ(f.s.first_pending, 0);
    EXPECT_EQ(f.s.first_seen, 1);
    EXPECT_EQ(f.o.channels, 2);  // the coded layout is back
  }
}

TEST(PlusHeaders, DisabledLayersAndShortFields) {
  struct Case {
    const char *name;
    uint32_t bits;
    int n;
    uint8_t bp_on, chex_on;
    int32_t want;
  };
  const Case cases[] = {
      {"base plus while disabled", 0b110, 3, 0, 0, kErrPlusRange},
      {"cx while disabled", 0b10010, 5, 0, 0, kErrPlusRange},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fx f(2);
    f.p.bp_on = c.bp_on;
    f.p.chex_on = c.chex_on;
    BitWriter w;
    w.put(c.bits, c.n);
    f.load(w);
    EXPECT_EQ(plus_dec_tile_hdr(&f.o, &f.s), c.want);
  }
  // A field longer than the buffer that holds it: a damaged stream, not a
  // wait for data that cannot come.
  Fx f(3);
  f.s.buf = nullptr;
  f.s.cap = 0;
  plus_reader_open(&f.s, 16);
  EXPECT_EQ(plus_dec_tile_hdr(&f.o, &f.s), kErrBrokenFrame);
}

// The cx global parameters and the quantisers derived from them, against
// the level counts and steps the format lists.
TEST(PlusHeaders, CxGlobalParametersAndQuantisers) {
  struct Case {
    int cfg, k, k2, k3, prm_set;
    int32_t value_step, angle_n, angle_step, gain_step;
  };
  const Case cases[] = {
      {5, 0, 1, 2, 0, 635500, 7, 2196132, 209715},   // 16 bands: reads the layout bit
      {3, 1, 0, 0, 0, 419430, 5, 3294198, 838860},   // 10 bands
      {6, 2, 2, 3, 0, 209715, 9, 1647099, 104857},
      {7, 3, 3, 1, 0, 104857, 17, 823549, 419430},
      {1, 0, 1, 0, 1, 635500, 11, 419430, 838860},  // gain pair: the second size is not sent
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cfg);
    Fx f(3);
    f.p.chex_on = 1;
    BitWriter w;
    w.put(0b1000, 4);  // present, no peaks, no base plus, no fex
    w.put(0b10, 2);    // cx, no rfx
    w.put(static_cast<uint32_t>(c.cfg), 3);
    const int bands = kwmadp_tbl_g_i_cx_bands_v3[c.cfg];
    if (bands >= 16) w.put(1, 1);
    w.put(0, 1);  // configuration fixed
    // start band 1 of the truncated-binary code of `bands` values
    if (bands > 1) {
      const int b = static_cast<int>(kwmad_log2(static_cast<uint32_t>(bands - 1)));
      const int u = (1 << (b + 1)) - bands;
      if (1 < u) w.put(1, b);
      else w.put(static_cast<uint32_t>(1 + u), b + 1);
    }
    w.put(1, 1);                                  // start band may change
    w.put(static_cast<uint32_t>(c.prm_set), 1);
    w.put(1, 2);                                  // threshold 1.5625
    w.put(0b10, 2);                               // anchor flag mode 1
    w.put(2, 2);                                  // matrix scale 7
    w.put(0b111, 3);                              // anchor selector mode 4
    w.put(0, 1);                                  // third parameter present
    w.put(static_cast<uint32_t>(c.k), 2);
    w.put(static_cast<uint32_t>(c.k2), 2);
    if (c.prm_set == 0) w.put(static_cast<uint32_t>(c.k3), 2);
    w.put(3, 2);  // band flag mode 3
    w.put(0, 1);  // tiling mode: base sizes
    w.put(0, 1);  // presence bits implied
    f.load(w);
    ASSERT_EQ(plus_dec_tile_hdr(&f.o, &f.s), 0);
    EXPECT_EQ(plus_bits_left(&f.s), 0);
    const CxHeader &h = f.s.cx;
    EXPECT_EQ(h.n_bands, bands);
    EXPECT_EQ(h.alt, bands >= 16 ? 1 : 0);
    EXPECT_EQ(h.start_band, 1);
    EXPECT_EQ(h.start_per_anchor, 1);
    EXPECT_EQ(h.anchor_flag_mode, 1);
    EXPECT_EQ(h.anchor_sel_mode, 4);
    EXPECT_EQ(h.band_flag_mode, 3);
    EXPECT_EQ(h.thresh, 6553600);
    EXPECT_EQ(h.two_s2, 171196);
    EXPECT_EQ(h.four_s2, 342392);
    EXPECT_EQ(h.value.step, c.value_step);
    EXPECT_EQ(h.value.hi_idx, h.value.n - 1);
    EXPECT_EQ(h.value.desc[0]->e, c.k < 2 ? 0 : c.k - 1);
    EXPECT_EQ(h.value.desc[1]->n, 2 * h.value.n - 1);
    EXPECT_EQ(h.angle.n, c.angle_n);
    EXPECT_EQ(h.angle.step, c.angle_step);
    EXPECT_EQ(h.angle.hi_idx, c.angle_n - 1);
    EXPECT_EQ(h.gain2.step, c.gain_step);
    EXPECT_EQ(h.no_prev_set, 1);
    EXPECT_EQ(f.s.implied_cx, 1);  // the last tile's only layer
  }
}

TEST(PlusHeaders, SplitFlagsOfArbitraryTiling) {
  for (int m : {4, 8}) {
    SCOPED_TRACE(m);
    Fx f(2);
    kwmadp_recon_proc rp{};
    std::vector<uint8_t> split(16, 7);
    rp.mode = 2;
    rp.m = m;
    rp.T = 8;
    rp.split = split.data();
    ReconEnv env{};
    env.rp = &rp;
    f.s.env = &env;
    f.s.cx_coded = 1;  // from an earlier frame; this one has no plus header
    BitWriter w;
    w.put(0b1010, 4);
    w.put(0, 4);
    f.load(w);
    const int32_t r = plus_dec_superfrm_hdr_last_tile(&f.o, &f.s);
    if (m == 4) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(split[0], 1);
      EXPECT_EQ(split[1], 0);
      EXPECT_EQ(split[2], 1);
      EXPECT_EQ(split[3], 0);
      EXPECT_EQ(plus_bits_left(&f.s), 4);
    } else {
      EXPECT_EQ(r, kErrPlusRange);  // slots that cannot split must send 0
    }
  }
}

TEST(PlusHeaders, BasePlusHeaderPeekAndStarts) {
  Fx f(3);
  f.p.bp_on = 1;
  BitWriter w;
  w.put(0b1010, 4);   // present, no peaks, base plus, no fex
  w.put(0, 1);        // exclusive
  w.put(0b110, 3);    // band table 2
  w.put(0b10, 2);     // order, non-linear
  w.put(3, 2);        // non-linear mode 3
  w.put(0b011, 3);    // no repeat, core codes, overlap limit on
  w.put(0b11, 2);     // limit 4
  w.put(0, 2);        // super-frame: no cx, no rfx
  w.put(1, 1);        // explicit
  w.put(1, 1);        // the sub-frame's base-plus bit
  f.load(w);
  ASSERT_EQ(plus_dec_tile_hdr(&f.o, &f.s), 0);
  const BpHeader &h = f.s.bph;
  EXPECT_EQ(h.overlay, 0);
  EXPECT_EQ(h.band_table, 2);
  EXPECT_EQ(h.order, 1);
  EXPECT_EQ(h.linear, 0);
  EXPECT_EQ(h.levels, kwmadp_tbl_bp_levels3);
  EXPECT_EQ(h.levels_n, 12);
  EXPECT_EQ(h.core_sf, 1);
  EXPECT_EQ(h.overlap_limit, 4);
  EXPECT_EQ(f.s.last_done, 1);
  ASSERT_EQ(plus_peek_base_plus_bit(&f.s), 0);
  EXPECT_EQ(f.s.bp_bit, 1);
  EXPECT_EQ(plus_bits_left(&f.s), 1);  // left for the base-plus decoder

  // Sub-frame starts on the reconstruction timeline.
  int16_t sizes[4] = {2048, 512, 512, 1024};
  SfrmConfig cfg{};
  cfg.count = 3;
  cfg.sizes = sizes + 1;
  f.pc[1].cfg = &cfg;
  f.pc[1].sfrm_idx = 2;
  f.o.frame_count = 3;
  const int16_t list[2] = {0, 1};
  plus_init_sub_frm_tiling_info(&f.o, &f.s, 2, list);
  EXPECT_EQ(f.s.sfrm_start[0], 3 * 2048 - 3072);
  EXPECT_EQ(f.s.sfrm_start[1], 3 * 2048 - 3072 + 1024);
}

// A field read past its end finds zeros, not an earlier sub-frame's bits.
TEST(PlusHeaders, ReaderClearsWhatLiesBehindTheField) {
  PlusState s{};
  std::vector<uint8_t> buf(12, 0xFF);
  s.buf = buf.data();
  s.cap = 12;
  plus_reader_open(&s, 3);
  EXPECT_EQ(plus_bits_left(&s), 3);
  EXPECT_EQ(kcmn_bsr_read(&s.r, 16), 0xFF00u);
  EXPECT_EQ(reader_avail(&s.r), 16);  // four bytes: the field and its slack
  plus_reader_open(&s, 200);          // never beyond the buffer
  EXPECT_EQ(reader_avail(&s.r), 96);
}

TEST(PlusHeaders, RandomFields) {
  std::mt19937 rng(102);
  for (int t = 0; t < 3000; ++t) {
    Fx f(2 + t % 2);
    f.p.bp_on = static_cast<uint8_t>(t % 3 == 0);
    f.p.chex_on = static_cast<uint8_t>(t % 5 < 3);
    f.p.rfx_on = static_cast<uint8_t>(t % 7 < 2);
    FexGlobals g{};
    std::vector<int32_t> sizes(64), steps(96);
    g.version = f.p.plus_mode;
    g.width = 4;
    g.max_coefs = 32;
    g.sample_rate = 44100;
    g.gp[0].band_sizes = sizes.data();
    g.gp[1].band_sizes = sizes.data() + 32;
    g.step_list = steps.data();
    f.s.fex = &g;
    BitWriter w;
    const int n = static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) w.put(rng() & 1u, 1);
    f.load(w);
    const int32_t r = plus_dec_tile_hdr(&f.o, &f.s);
    EXPECT_TRUE(r == 0 || r == kErrPlusRange || r == kErrBrokenFrame) << r;
    EXPECT_EQ(plus_peek_base_plus_bit(&f.s) <= 0, true);
    EXPECT_EQ(f.o.channels, 2);
  }
}

}  // namespace
