// Channel-extension parameters: the escaped magnitude, the signed and the
// close index readers, a frame of two tiles (a new angle set over four bands,
// then a tile that reuses it), groups of one channel, a busy anchor, a
// prediction from a set that does not exist, random frames. Quantisers carry
// the level counts and steps the format lists; expected parameters come from
// its level tables.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "wma/pro/plus.h"
#include "wma/pro_encoder.h"
#include "wma/pro_ext/chex.h"

namespace {

using namespace olmk::wma;
using pro_test::BitWriter;

void set_quant(kwmadp_cx_quant *q, int32_t n, int32_t step) {
  *q = kwmadp_cx_quant{};
  q->n = n;
  q->step = step;
  q->hi = step * (n - 1);
  q->hi_idx = n - 1;
  q->valid = 1;
}

void set_quantisers(CxHeader &h) {
  set_quant(&h.value, 33, 635500);
  set_quant(&h.gain2, 6, 838860);
  set_quant(&h.angle, 5, 3294198);
  h.desc[0] = {33, 0, 0, 11, 0, 4, 0, -1, 0, kwmadp_tbl_g_chex_huff_scale_dec};
  h.desc[1] = {65, 0, 0, 12, 0, 6, 0, -1, 0, kwmadp_tbl_g_chex_huff_scale_pred_dec};
  h.desc[2] = h.desc[1];
  for (int i = 0; i < 3; ++i) h.value.desc[i] = &h.desc[i];
}

struct Fx {
  AudObj o{};
  ProState p{};
  PlusState s{};
  ReconEnv env{};
  kwmadp_recon_proc rp{};
  kwmadp_chex_state chex{};
  std::vector<kwmadp_chex_tile> ring;
  std::vector<kwmadp_cx_anchor> anchors;
  std::vector<uint8_t> buf;

  explicit Fx(uint32_t group_mask = 0x3) {
    o.pro = &p;
    o.channels = 2;
    p.plus_mode = 3;
    p.mode23 = 1;
    p.chex_on = 1;
    ring.assign(8, kwmadp_chex_tile{});
    anchors.assign(4, kwmadp_cx_anchor{});
    for (int i = 0; i < 8; ++i) {
      ring[i].seq = 10 + i;
      ring[i].size = 1024;
      ring[i].status = kTileAdd;
      ring[i].groups = 1;
      ring[i].grp_mask[0] = group_mask;
    }
    rp.ring = ring.data();
    rp.E = 8;
    rp.anchors = anchors.data();
    rp.anchor_count = 4;
    rp.cx = 1;
    rp.frame_tiles = 2;
    chex.plus_mode = 3;
    chex.L = 1024;
    chex.max_bands = 32;
    chex.last_anchor_tile = &ring[1];
    env.rp = &rp;
    env.chex = &chex;
    s.env = &env;
    s.cx_coded = 1;
    s.fex_coded = 1;  // the tile roles are already set
    CxHeader &h = s.cx;
    h.band_cfg = 1;
    h.n_bands = 4;
    h.anchor_sel_mode = 1;
    h.no_prev_set = 1;
    set_quantisers(h);
  }
  void load(const BitWriter &w) {
    buf.assign(w.bytes.begin(), w.bytes.end());
    buf.resize(buf.size() + 4, 0);
    s.buf = buf.data();
    s.cap = static_cast<int32_t>(buf.size());
    plus_reader_open(&s, w.used);
  }
};

void head(BitWriter &w) {
  w.put(1, 1);  // cx present
  w.put(1, 1);  // tile 0: a new set
  w.put(0, 1);  // position bit
  w.put(3, 2);  // level: direct
  w.put(1, 1);  // ratio: from the previous band
  w.put(3, 2);  // angle: direct
}

TEST(PlusCx, IndexReaders) {
  CxHeader h{};
  set_quantisers(h);
  BitWriter w;
  w.put("010"), w.put(0, 1);            // magnitude 2, negative
  w.put("011111010111"), w.put(31, 5);  // escape: 12 + 20
  w.put(1, 1);
  w.put(0b1111, 4);                     // close: limit 4 reached without a 0
  w.put(1, 1);                          // its sign
  w.put(0, 8);
  std::vector<uint8_t> b = w.bytes;
  b.resize(b.size() + 4, 0);
  kcmn_bsr r;
  kcmn_bsr_init(&r, b.data(), static_cast<int32_t>(b.size()), nullptr);
  int32_t v = 0, idx = 0;
  ASSERT_EQ(chex_quant_dec_rnd_sign(&r, &v, 0, &idx, &h.value), 0);
  EXPECT_EQ(idx, -2);
  EXPECT_EQ(v, -2 * 635500);
  ASSERT_EQ(chex_quant_dec_rnd_sign(&r, &v, 0, &idx, &h.value), 0);
  EXPECT_EQ(idx, 32);
  EXPECT_EQ(chex_quant_dec_rnd_sign(&r, &v, 3, &idx, &h.value), kErrFail);
  idx = 0;
  ASSERT_EQ(chex_quant_dec_close_idx(&r, &v, 0, &idx, &h.angle, 1), 0);
  EXPECT_EQ(idx, 4);
  EXPECT_EQ(v, 4 * 3294198);
  // A range of one value reads nothing.
  kwmadp_cx_quant one{};
  set_quant(&one, 1, 100);
  const int32_t before = reader_avail(&r);
  ASSERT_EQ(chex_quant_dec_close_idx(&r, &v, 0, &idx, &one, 0), 0);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(reader_avail(&r), before);
}

TEST(PlusCx, NewSetThenReuse) {
  Fx f;
  BitWriter w;
  head(w);
  // band 0: level +2, ratio 5 - 2 = 3, angle +1
  w.put("010"), w.put(1, 1), w.put("110"), w.put(1, 1), w.put(0, 2);
  // band 1: level -32 (the edge: ratio 1.0, no angle)
  w.put("011111010111"), w.put(31, 5), w.put(0, 1);
  // band 2: level 0, ratio 5, angle unchanged
  w.put("1"), w.put(0, 1), w.put(0, 1);
  // band 3: level +1, ratio 0 (the unary limit, no 0), no angle
  w.put("00"), w.put(1, 1), w.put(0b11111, 5);
  w.put(0, 1);  // tile 1 reuses
  f.load(w);
  uint8_t no_cx = 1;
  ASSERT_EQ(plus_dec_cx(&f.o, &f.s, &no_cx), 0);
  EXPECT_EQ(no_cx, 0);
  EXPECT_EQ(plus_bits_left(&f.s), 0);
  const kwmadp_cx_anchor &a = f.anchors[0];
  const int32_t *C = kwmadp_tbl_cx_level_coarse;
  const int32_t prm0[4] = {C[19], C[0], C[17], C[18]};
  const int32_t prm1[4] = {3 * 838860, 0x400000, 5 * 838860, 0};
  const int32_t prm2[4] = {3294198, 0, 0, 0};
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(a.band_flag[b], 1);
    EXPECT_EQ(a.prm0[b], prm0[b]);
    EXPECT_EQ(a.prm1[b], prm1[b]);
    EXPECT_EQ(a.prm2[b], prm2[b]);
  }
  EXPECT_EQ(a.valid, 1);
  EXPECT_EQ(a.ref_cnt, 4);  // both tiles: in force and next
  EXPECT_EQ(f.ring[1].cur, &a);
  EXPECT_EQ(f.ring[2].cur, &a);
  EXPECT_EQ(f.ring[2].next, &a);
  EXPECT_EQ(f.ring[2].since_anchor, 2);
  EXPECT_EQ(f.ring[1].status & kTileCode, kTileCode);
  EXPECT_EQ(f.ring[2].status & kTileCode, kTileCode);
  EXPECT_EQ(f.rp.next_anchor, 1);
  EXPECT_EQ(f.chex.pending_spread, 0);
  EXPECT_EQ(f.s.cx.no_prev_set, 0);
  EXPECT_EQ(f.s.cx.prev_set[0][3], 1);
}

TEST(PlusCx, RefusalsAndOneChannelGroups) {
  {
    // A group of one channel reads no parameters.
    Fx f(0x1);
    BitWriter w;
    head(w);
    w.put(0, 1);
    f.load(w);
    uint8_t no_cx = 1;
    ASSERT_EQ(plus_dec_cx(&f.o, &f.s, &no_cx), 0);
    EXPECT_EQ(plus_bits_left(&f.s), 0);
  }
  {
    Fx f;
    f.anchors[0].ref_cnt = 1;  // still referenced
    BitWriter w;
    head(w);
    f.load(w);
    uint8_t no_cx = 1;
    EXPECT_EQ(plus_dec_cx(&f.o, &f.s, &no_cx), kErrBrokenFrame);
    EXPECT_EQ(no_cx, 1);
  }
  {
    Fx f;
    BitWriter w;
    w.put(1, 1), w.put(1, 1), w.put(0, 1);
    w.put(0, 1);  // level predicted from a previous set that does not exist
    f.load(w);
    uint8_t no_cx = 1;
    EXPECT_EQ(plus_dec_cx(&f.o, &f.s, &no_cx), kErrBrokenFrame);
  }
  {
    // Not present: nothing changes.
    Fx f;
    BitWriter w;
    w.put(0, 1);
    f.load(w);
    uint8_t no_cx = 1;
    ASSERT_EQ(plus_dec_cx(&f.o, &f.s, &no_cx), 0);
    EXPECT_EQ(no_cx, 1);
  }
}

TEST(PlusCx, RandomFrames) {
  std::mt19937 rng(120);
  for (int t = 0; t < 2000; ++t) {
    Fx f;
    f.s.cx.prm_set = static_cast<uint8_t>(t & 1);
    f.s.cx.cfg_per_anchor = static_cast<uint8_t>((t >> 1) & 1);
    f.s.cx.start_per_anchor = static_cast<uint8_t>((t >> 2) & 1);
    f.s.cx.band_flag_mode = (t >> 3) & 3;
    f.s.cx.anchor_flag_mode = 2;
    f.s.cx.anchor_sel_mode = 4;
    f.s.cx.third_absent = static_cast<uint8_t>(t % 5 == 0);
    f.s.cx.no_prev_set = static_cast<uint8_t>(t % 3 == 0);
    f.rp.frame_tiles = 1 + t % 4;
    BitWriter w;
    const int n = static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) w.put(rng() & 1u, 1);
    f.load(w);
    uint8_t no_cx = 1;
    const int32_t r = plus_dec_cx(&f.o, &f.s, &no_cx);
    EXPECT_TRUE(r == 0 || r == kErrBrokenFrame || r == -5) << r;
    for (const auto &a : f.anchors) {
      EXPECT_GE(a.ref_cnt, 0);
      EXPECT_LE(a.n_bands, 32);
    }
  }
}

}  // namespace
