// WMA Pro reconstruction processor: ring sizes and arithmetic, tile
// readiness and release, super-frame tiling in its three modes, channel
// groups, time-base shifts and the count of deliverable samples.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "wma/pro_ext/recon_proc.h"

namespace {

using namespace olmk::wma;

// A decoder's view for the processor: one frame layout per test.
struct Env {
  ReconEnv e{};
  kwmadp_chex_state chex{};
  std::vector<kwmadp_tile_config> tiles;
  std::vector<std::vector<int16_t>> sizes;
  std::vector<const int16_t *> size_ptr;
  std::vector<int32_t> counts;
  std::vector<int32_t> offsets;

  Env(int32_t frame, uint32_t options, uint16_t channels, uint32_t mask, bool chex_on, bool rfx_on) {
    e.frame = frame;
    e.sample_rate = 44100;
    e.options = options;
    e.channels = e.post_channels = e.coded_channels = channels;
    e.channel_mask = e.post_mask = mask;
    e.chex_on = chex_on;
    e.rfx_on = rfx_on;
    e.chex = &chex;
    e.frame_pos = -frame / 2;
    tiles.resize(64);
    e.tiles = tiles.data();
    e.tiles_cap = 64;
    offsets.assign(channels, 0);
    e.start_offsets = offsets.data();
    set_sizes(std::vector<std::vector<int16_t>>(channels, std::vector<int16_t>{static_cast<int16_t>(frame)}));
    EXPECT_EQ(recon_proc_create(&e), 0);
  }
  ~Env() { kwmadp_recon_proc_free(&e); }

  void set_sizes(const std::vector<std::vector<int16_t>> &s) {
    sizes = s;
    size_ptr.clear();
    counts.clear();
    for (auto &v : sizes) {
      size_ptr.push_back(v.data());
      counts.push_back(static_cast<int32_t>(v.size()));
    }
    e.sfrm_sizes = size_ptr.data();
    e.sfrm_counts = counts.data();
    kwmadp_conv_sfrm_config_to_tile_config(&e);
  }

  kwmadp_recon_proc *rp() { return e.rp; }

  // One frame's tiling with a single base tile, closed and the time base advanced.
  std::vector<int32_t> frame_tiles() {
    const int32_t first = rp()->add;
    EXPECT_EQ(kwmadp_chex_init_sfrm_tiling_info(&e, e.base_tiles - 1), 0);
    std::vector<int32_t> out;
    for (int32_t i = 0; i < rp()->tiles_added; ++i) out.push_back(rp()->ring[(first + i) % rp()->E].size);
    kwmadp_chex_end_sfrm_tiling_inf(&e, e.base_tiles - 1);
    chex_frame_end(&e);
    return out;
  }
};

TEST(WmaExtRecon, SizesFromOptionWord) {
  struct Case {
    uint32_t k, a;
    int32_t T, m, pool;
  };
  const Case cases[] = {{0, 0, 2, 2, 3},   {1, 0, 4, 2, 3},   {2, 1, 4, 4, 5},    {5, 2, 8, 8, 9},
                        {5, 3, 8, 8, 17},  {9, 3, 16, 16, 33}, {9, 2, 16, 16, 9}, {14, 3, 32, 32, 33},
                        {15, 0, 64, 2, 3}, {10, 0, 32, 2, 3}};
  for (const Case &c : cases) {
    int32_t T, m, pool;
    recon_proc_sizes((c.k << 3) | (c.a << 10), &T, &m, &pool);
    EXPECT_EQ(T, c.T) << c.k;
    EXPECT_EQ(m, c.m) << c.k;
    EXPECT_EQ(pool, c.pool) << c.k << " " << c.a;
  }
  Env lo(2048, 0u << 3, 2, 3, true, false);
  EXPECT_EQ(lo.rp()->E, 5);
  EXPECT_EQ(lo.rp()->L, 1024);
  Env hi(2048, 15u << 3, 2, 3, false, false);
  EXPECT_EQ(hi.rp()->E, 98);
  EXPECT_EQ(hi.rp()->min_tile, 32);
  EXPECT_EQ(kwmadp_recon_proc_get_max_tiles(&hi.e), 64u);
}

TEST(WmaExtRecon, RingArithmeticWrapsOnce) {
  Env env(2048, 3u << 3, 1, 4, false, false);
  kwmadp_recon_proc *rp = env.rp();
  const int32_t E = rp->E;
  EXPECT_EQ(kwmadp_chex_off_set_buf(rp, E - 1, 1), 0);
  EXPECT_EQ(kwmadp_chex_off_set_buf(rp, 0, -1), E - 1);
  EXPECT_EQ(kwmadp_chex_off_set_buf(rp, 3, E), 3);
  EXPECT_EQ(kwmadp_recon_proc_buf_pos(rp, &rp->ring[E - 2], 3), 1);
  // Entry 0 holds the newest tile, entry 1 an older sequence.
  rp->ring[0].seq = 40;
  rp->ring[0].status = kTileAdd;
  rp->ring[1].seq = 30;
  rp->ring[1].status = kTileAdd;
  rp->ring[E - 1].seq = 39;
  EXPECT_EQ(kwmadp_chex_next_tile(rp, &rp->ring[0]), nullptr);
  EXPECT_EQ(kwmadp_chex_prv_tile(rp, &rp->ring[0]), &rp->ring[E - 1]);
  EXPECT_EQ(kwmadp_chex_next_tile(rp, &rp->ring[E - 1]), &rp->ring[0]);
}

TEST(WmaExtRecon, HalfPoints) {
  kwmadp_chex_tile t{};
  t.size = 512;
  int32_t f, l;
  EXPECT_EQ(kwmadp_chex_get_1st_half_pts(&t, &f, &l), 0);
  EXPECT_EQ(kwmadp_chex_get_2nd_half_pts(&t, &f, &l), 0);
  t.first_valid = 100;
  t.last_valid = 400;
  EXPECT_EQ(kwmadp_chex_get_1st_half_pts(&t, &f, &l), 156);
  EXPECT_EQ(f, 100);
  EXPECT_EQ(l, 256);
  EXPECT_EQ(kwmadp_chex_get_2nd_half_pts(&t, &f, &l), 144);
  EXPECT_EQ(f, 256);
  EXPECT_EQ(l, 400);
}

TEST(WmaExtRecon, ResetFreesEveryTileAndRestartsTheSequence) {
  Env env(2048, 2u << 3, 1, 4, false, false);
  kwmadp_recon_proc *rp = env.rp();
  for (int32_t i = 0; i < rp->E; ++i) {
    EXPECT_TRUE(kwmadp_chex_tile_not_in_use(&rp->ring[i]));
    EXPECT_EQ(rp->ring[i].seq, -4 * rp->E);
    EXPECT_EQ(rp->ring[i].start, -1024);
  }
  EXPECT_EQ(rp->synth_pos, -1024);
  EXPECT_EQ(rp->decoded_end[0], -2048);
  EXPECT_EQ(rp->base_pos[0], -2048 + 1024 - rp->B);
  EXPECT_EQ(rp->out_pos, rp->base_pos[0]);
  EXPECT_EQ(rp->restart, 1);
  env.frame_tiles();
  EXPECT_EQ(rp->ring[0].seq, 0);
  EXPECT_EQ(rp->ring[0].start, -1024);
  EXPECT_EQ(rp->ring[1].seq, 1);
  EXPECT_EQ(rp->ring[1].start, -1024 + 512);
  // A second reset brings the same state back.
  kwmadp_chex_reset(&env.e);
  for (int32_t i = 0; i < rp->E; ++i) EXPECT_TRUE(kwmadp_chex_tile_not_in_use(&rp->ring[i]));
  EXPECT_EQ(rp->add, 0);
  EXPECT_EQ(rp->restart, 1);
}

TEST(WmaExtRecon, EqualTiling) {
  Env env(2048, 2u << 3, 1, 4, false, false);  // T = 4, m = 4
  kwmadp_recon_proc *rp = env.rp();
  EXPECT_EQ(env.frame_tiles(), (std::vector<int32_t>{512, 512, 512, 512}));
  EXPECT_EQ(rp->history[0], 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rp->ring[i].offset, 512 * i);
    EXPECT_EQ(rp->ring[i].index, i);
    EXPECT_EQ(rp->ring[i].seq, i);
    EXPECT_EQ(rp->ring[i].status & kTileNoCx, kTileNoCx);  // no parameters were decoded
  }
  EXPECT_EQ(rp->ring[2].status & kTileNextKnown, kTileNextKnown);
  EXPECT_EQ(rp->ring[3].status & kTileNextKnown, 0u);
  EXPECT_EQ(rp->add, 4);
  EXPECT_EQ(rp->cx, 4);
  // The next frame continues the sequence and the time base, wrapping the ring.
  env.frame_tiles();
  EXPECT_EQ(rp->ring[4].seq, 4);
  EXPECT_EQ(rp->ring[4].start, rp->ring[3].start + 512);
  EXPECT_EQ(rp->ring[7].seq, 7);
  EXPECT_EQ(rp->ring[3].status & kTileNextKnown, kTileNextKnown);
  ASSERT_EQ(rp->E, 8);
  EXPECT_EQ(rp->add, 0);
}

TEST(WmaExtRecon, TilingMatchingTheBaseSizes) {
  Env env(2048, 3u << 3, 1, 4, false, true);  // T = 8, m = 2, L = 1024
  ASSERT_EQ(env.rp()->mode, 1);
  env.set_sizes({{256, 256, 1536}});
  ASSERT_EQ(env.e.base_tiles, 3);
  EXPECT_EQ(env.frame_tiles(), (std::vector<int32_t>{256, 256, 1024, 512}));
  // Sizes below the smallest tile carry into the next base tile.
  env.set_sizes({{128, 128, 256, 512, 1024}});
  EXPECT_EQ(env.frame_tiles(), (std::vector<int32_t>{256, 256, 512, 1024}));
}

TEST(WmaExtRecon, ArbitraryTiling) {
  Env env(2048, 4u << 3, 1, 4, false, false);  // T = 8, m = 4, L = 512
  env.rp()->mode = 2;
  const uint8_t split[4] = {0, 1, 0, 0};
  for (int i = 0; i < 4; ++i) env.rp()->split[i] = split[i];
  EXPECT_EQ(env.frame_tiles(), (std::vector<int32_t>{512, 256, 256, 512, 512}));
  kwmadp_recon_proc *rp = env.rp();
  EXPECT_EQ(rp->ring[2].offset, 768);
  EXPECT_EQ(rp->ring[2].prev_size, 256);
  EXPECT_EQ(rp->ring[1].next_size, 256);
  EXPECT_EQ(rp->ring[2].next_size, 512);
}

TEST(WmaExtRecon, BaseTilesJoinChannelsWithEqualSubframes) {
  Env env(2048, 2u << 3, 2, 3, false, false);
  env.set_sizes({{1024, 512, 512}, {1024, 1024}});
  ASSERT_EQ(env.e.base_tiles, 4);
  EXPECT_EQ(env.tiles[0].mask, 3u);
  EXPECT_EQ(env.tiles[0].size, 1024u);
  EXPECT_EQ(env.tiles[0].channels, 2u);
  EXPECT_EQ(env.tiles[1].mask, 1u);
  EXPECT_EQ(env.tiles[1].start, 1024u);
  EXPECT_EQ(env.tiles[1].size, 512u);
  EXPECT_EQ(env.tiles[2].mask, 2u);  // channel 1's 1024 before channel 0's second 512
  EXPECT_EQ(env.tiles[2].start, 1024u);
  EXPECT_EQ(env.tiles[2].sfrm, 1u);
  EXPECT_EQ(env.tiles[3].mask, 1u);
  EXPECT_EQ(env.tiles[3].start, 1536u);
}

TEST(WmaExtRecon, ChannelGroups) {
  struct Case {
    uint32_t mask;
    uint16_t channels;
    std::vector<uint32_t> groups;
  };
  const Case cases[] = {
      {0x3F, 6, {0x3, 0x4, 0x8, 0x30}},
      {0x63F, 8, {0x3, 0x4, 0x8, 0x30, 0xC0}},
      {0x4, 1, {0x1}},
      {0x803, 3, {0x3, 0x4}},       // speaker 0x800 alone, at channel index 2
      {0x107, 4, {0x3, 0xC}},       // centre and back centre pair
      {0x10001, 2, {0x1, 0x2}},     // 0x10000 has no partner
  };
  for (const Case &c : cases) {
    Env env(2048, 0, c.channels, c.mask, true, false);
    uint32_t masks[kMaxGroups] = {};
    const int32_t n = chex_set_ch_grps(&env.e, masks);
    EXPECT_EQ(std::vector<uint32_t>(masks, masks + n), c.groups) << std::hex << c.mask;
  }
}

TEST(WmaExtRecon, TimeBaseShiftsAtTenMillion) {
  Env env(2048, 2u << 3, 1, 4, false, false);
  kwmadp_recon_proc *rp = env.rp();
  env.frame_tiles();
  const int32_t start = rp->ring[1].start, base = rp->base_pos[0], synth = rp->synth_pos;
  env.e.frame_pos = 10000000 - 2048;
  chex_frame_end(&env.e);  // exactly 10,000,000: nothing moves
  EXPECT_EQ(env.e.frame_pos, 10000000);
  EXPECT_EQ(rp->ring[1].start, start);
  EXPECT_EQ(rp->total_shift, 0u);
  env.e.frame_pos = 10000001 - 2048;
  chex_frame_end(&env.e);
  EXPECT_EQ(env.e.frame_pos, 1);
  EXPECT_EQ(rp->ring[1].start, start - 10000000);
  EXPECT_EQ(rp->base_pos[0], base - 10000000);
  EXPECT_EQ(rp->synth_pos, synth - 10000000);
  EXPECT_EQ(rp->total_shift, 10000000u);
  // Sequence numbers are renumbered once the first entry reaches 2^28.
  for (int32_t i = 0; i < 4; ++i) rp->ring[i].seq += kSeqRenumber;
  kwmadp_chex_shift_pts(&env.e, 0);
  EXPECT_EQ(rp->ring[0].seq, 0);
  EXPECT_EQ(rp->ring[3].seq, 3);
  EXPECT_EQ(rp->ring[4].seq, -4 * rp->E);
}

TEST(WmaExtRecon, ReadinessFollowsStatusAndAnchors) {
  Env env(2048, 2u << 3, 2, 3, true, false);
  kwmadp_recon_proc *rp = env.rp();
  env.frame_tiles();
  kwmadp_chex_tile *t = &rp->ring[0];
  // no_cx was set at closing: ready without parameters.
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 1);
  for (int32_t i = 0; i < 4; ++i) rp->ring[i].status = kTileAdd | kTileNextKnown;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 0);
  t->status |= kTileCode;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 0);  // the following parameters are unknown
  rp->ring[1].status |= kTileCode;
  rp->ring[1].cx_coded = 1;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 1);
  // An anchor that is not valid needs only the tile's own parameters.
  kwmadp_cx_anchor a{};
  a.valid = 0;
  rp->ring[1].status = kTileAdd | kTileNextKnown;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 0);
  t->cur = &a;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 1);
  t->cur = nullptr;
  // Reconstruction-domain fex alone: coded fex and a known neighbour, or no fex.
  rp->chex_on = 0;
  rp->rfx_on = 1;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 0);
  t->status |= kTileCodeFx;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 1);
  t->status = kTileAdd | kTileNoFx;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 1);
  rp->rfx_on = 0;
  EXPECT_EQ(kwmadp_chex_tile_rdy_for_recon(rp, t), 0);
}

TEST(WmaExtRecon, ReleasingTilesDropsAnchorsAndInfos) {
  Env env(2048, 2u << 3, 1, 4, true, true);
  kwmadp_recon_proc *rp = env.rp();
  env.frame_tiles();
  kwmadp_cx_anchor &a = rp->anchors[0];
  for (int32_t i = 0; i < 3; ++i) {
    rp->ring[i].cur = &a;
    ++a.ref_cnt;
  }
  rp->ring[2].next = &a;
  ++a.ref_cnt;
  ASSERT_EQ(a.ref_cnt, 4);
  // An info without its release flag keeps the tiles before it.
  rp->rfx_slots = 0;
  kwmadp_rfx_set_recon_tile_info(rp, &rp->ring[2]);
  chex_free_recon_past(rp, &rp->ring[2]);
  EXPECT_EQ(a.ref_cnt, 2);
  EXPECT_FALSE(kwmadp_chex_tile_not_in_use(&rp->ring[1]));
  rp->ring[2].rfx->release = 1;
  chex_free_recon_past(rp, &rp->ring[2]);
  EXPECT_EQ(a.ref_cnt, 0);
  EXPECT_TRUE(kwmadp_chex_tile_not_in_use(&rp->ring[0]));
  EXPECT_TRUE(kwmadp_chex_tile_not_in_use(&rp->ring[1]));
  EXPECT_FALSE(kwmadp_chex_tile_not_in_use(&rp->ring[2]));
  EXPECT_EQ(rp->ring[2].rfx, nullptr);
  // A group release walks back from a flagged tile.
  rp->rfx_slots = 0;
  kwmadp_rfx_set_recon_tile_info(rp, &rp->ring[2]);
  rp->rfx_slots = 1;
  kwmadp_rfx_set_recon_tile_info(rp, &rp->ring[3]);
  kwmadp_rfx_release_tiles(rp, &rp->ring[3]);
  EXPECT_NE(rp->ring[3].rfx, nullptr);  // not flagged: kept
  rp->ring[3].rfx->release = 1;
  kwmadp_rfx_release_tiles(rp, &rp->ring[3]);
  EXPECT_EQ(rp->ring[3].rfx, nullptr);
  EXPECT_EQ(rp->ring[2].rfx, nullptr);
}

TEST(WmaExtRecon, SamplesReadyCoverAssignedTiles) {
  Env env(2048, 3u << 3, 1, 4, false, true);  // matching tiling, T = 8
  kwmadp_recon_proc *rp = env.rp();
  env.set_sizes({{512, 512, 1024}});
  env.e.start_trim_flag = 1;
  env.e.start_trim = 1024 + 300;  // 300 samples trimmed from the first tile
  env.frame_tiles();
  EXPECT_EQ(rp->ring[0].first_valid, 300);
  EXPECT_EQ(rp->ring[1].first_valid, 0);
  // Tiles whose window stays inside the first half of the frame get infos.
  EXPECT_EQ(rp->rfx, 1);
  EXPECT_EQ(kwmadp_chex_get_smpls_rdy(&env.e), 0);  // the first tile's first half is all trimmed
  env.e.start_trim_flag = 0;
  // From the middle of the first tile (less the 44 trimmed samples past it)
  // to the middle of the next frame's first tile; then one frame per frame.
  env.frame_tiles();
  EXPECT_EQ(rp->rfx_assigned, 3);
  EXPECT_EQ(kwmadp_chex_get_smpls_rdy(&env.e), 2048 - 44);
  for (int frame = 0; frame < 4; ++frame) {
    env.frame_tiles();
    EXPECT_EQ(kwmadp_chex_get_smpls_rdy(&env.e), 2048) << frame;
  }
}

// Tiles of half a frame or more never fit the first half of their own frame:
// they are assigned in the next frame, which then makes a frame of samples
// ready each time instead of none for ever.
TEST(WmaExtRecon, LargeTilesAreAssignedOneFrameLate) {
  struct Case {
    const char *name;
    uint32_t k;  // tiling option code
    bool rfx;    // matching tiling (with rfx) or equal
    std::vector<int16_t> sizes;
    int32_t first_ready;  // from the first tile's middle: the stream's start has no earlier half
  };
  const Case cases[] = {{"equal, two tiles", 1, false, {2048}, 1536},
                        {"equal, two tiles of the largest count", 0, false, {2048}, 1536},
                        {"matching, one tile of 1024 and two of 512", 1, true, {1024, 512, 512}, 1792}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Env env(2048, c.k << 3, 1, 4, !c.rfx, c.rfx);
    env.set_sizes({c.sizes});
    env.frame_tiles();
    for (int frame = 0; frame < 5; ++frame) {
      env.frame_tiles();
      EXPECT_GE(env.rp()->rfx_assigned, 1) << frame;
      EXPECT_EQ(kwmadp_chex_get_smpls_rdy(&env.e), frame == 0 ? c.first_ready : 2048) << frame;
    }
  }
}

TEST(WmaExtRecon, TwoLastTilesInOneFrameFail) {
  Env env(2048, 4u << 3, 1, 4, false, false);
  env.rp()->mode = 2;
  env.e.end_trim_flag = 1;
  env.rp()->frame_tiles = 1;  // left by a previous base tile: the first tile is the last
  env.rp()->ring[env.rp()->E - 1].status = kTileAdd | kTileLast;
  EXPECT_EQ(kwmadp_chex_init_sfrm_tiling_info(&env.e, 0), kErrBrokenFrame);
  // Tiling twice without closing is refused.
  Env twice(2048, 2u << 3, 1, 4, false, false);
  EXPECT_EQ(kwmadp_chex_init_sfrm_tiling_info(&twice.e, 0), 0);
  EXPECT_EQ(kwmadp_chex_init_sfrm_tiling_info(&twice.e, 0), kErrBrokenFrame);
}

}  // namespace

namespace {

// Random sub-frame layouts, tiling modes, split flags, trims and statuses
// through tiling, closing, counting and delivery: every call returns, and
// the sanitizers watch the ring and buffer accesses.
TEST(WmaExtRecon, RandomLayoutsStayInBounds) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    const uint32_t k = rng() % 16;
    Env env(2048, (k << 3) | ((rng() % 4) << 10), 2, 3, rng() % 2, rng() % 2);
    kwmadp_recon_proc *rp = env.rp();
    for (int frame = 0; frame < 12; ++frame) {
      std::vector<std::vector<int16_t>> sizes(2);
      for (auto &s : sizes) {
        int32_t left = 2048;
        while (left > 0) {
          int16_t v = static_cast<int16_t>(64 << (rng() % 6));
          if (rng() % 17 == 0) v = static_cast<int16_t>(rng() % 3000);  // nonsense sizes too
          if (v > left) v = static_cast<int16_t>(left);
          s.push_back(v);
          left -= v;
          if (v == 0) break;
        }
      }
      env.set_sizes(sizes);
      rp->mode = static_cast<int8_t>(rng() % 3);
      for (int32_t i = 0; i < 2 * rp->T; ++i) rp->split[i] = rng() % 2;
      env.e.end_trim_flag = rng() % 9 == 0;
      env.e.end_trim = static_cast<int32_t>(rng() % 2048);
      env.e.start_trim_flag = rng() % 9 == 0;
      env.e.start_trim = static_cast<int32_t>(rng() % 4096);
      env.e.cx_coded = rng() % 2;
      for (int32_t b = 0; b < env.e.base_tiles; ++b) {
        (void)kwmadp_chex_init_sfrm_tiling_info(&env.e, b);
        for (int32_t i = 0; i < rp->E; ++i) {
          if (rng() % 5 == 0) rp->ring[i].status |= (rng() % 2 ? kTileCode : kTileCodeFx);
        }
        env.e.cur_base_tile = b;
        env.tiles[b].fex_coded = rng() % 2;
        kwmadp_recon_proc_update_coding_fex_flag(&env.e);
        if (rng() % 2) kwmadp_chex_set_no_code_cx(&env.e);
        if (rng() % 2) kwmadp_chex_set_no_code_rfx(&env.e);
        kwmadp_chex_end_sfrm_tiling_inf(&env.e, b);
      }
      kwmadp_chex_adj_tile_start_end(&env.e);
      (void)kwmadp_recon_proc_dec_adj(&env.e);
      for (int32_t i = 0; i < rp->E; ++i) (void)kwmadp_chex_tile_rdy_for_recon(rp, &rp->ring[i]);
      EXPECT_GE(kwmadp_chex_get_smpls_rdy(&env.e), 0);
      chex_free_recon_past(rp, &rp->ring[rng() % rp->E]);
      chex_frame_end(&env.e);
    }
  }
}

}  // namespace
