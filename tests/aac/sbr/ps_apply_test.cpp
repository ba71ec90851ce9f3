// The whole parametric-stereo stage over a run of frames that the shared
// streams never reach: 34 bands, switches between 20 and 34 bands both
// ways, the fine and the coarse index grids, both mixing matrices, phases
// on and off, variable borders and a frame that repeats the last
// parameters. Its output is pinned by hash, recorded before the speed work
// on this stage; a change of the output on purpose updates the hash in its
// own commit that says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aac/decoder/aacd_stages.h"
#include "aac/sbr/ps.h"
#include "aac/sbr/sbr.h"
#include "support/kernel_check.h"

namespace {

using olmk_test::Rng;

constexpr uint8_t kNumPar[6] = {10, 20, 34, 10, 20, 34};
constexpr uint8_t kNumIpd[6] = {5, 11, 17, 5, 11, 17};

struct Frame {
  int iid_mode, icc_mode;
  bool ipdopd;
  int frame_class, num_env;
  bool valid;
};

// Every mode of both index kinds, each band count reached from the other.
const Frame kFrames[] = {
    {1, 1, false, 0, 1, true}, {1, 1, true, 0, 2, true},  {2, 2, true, 0, 1, true},  {2, 4, true, 1, 3, true},
    {5, 5, false, 0, 4, true}, {0, 3, true, 1, 2, true},  {4, 4, true, 0, 1, true},  {4, 2, true, 1, 1, true},
    {3, 0, false, 0, 2, true}, {5, 1, true, 1, 4, true},  {5, 1, true, 0, 1, false}, {1, 5, true, 0, 2, true},
    {1, 4, false, 1, 2, true}, {2, 3, true, 0, 4, true},  {4, 1, true, 0, 1, true},  {2, 2, true, 1, 2, true},
};

void set_params(Rng &rng, const Frame &f, kaacd_ps_ctx *ps, kaacd_ps_work *pw) {
  ps->header_seen = 1;
  ps->enable_iid = ps->enable_icc = 1;
  ps->iid_mode = static_cast<int8_t>(f.iid_mode);
  ps->icc_mode = static_cast<int8_t>(f.icc_mode);
  ps->n_iid = kNumPar[f.iid_mode];
  ps->n_icc = kNumPar[f.icc_mode];
  ps->n_ipd = kNumIpd[f.iid_mode];
  ps->ipd_mode = static_cast<uint8_t>(f.iid_mode);
  ps->band34 = (f.iid_mode % 3 == 2 || f.icc_mode % 3 == 2) ? 1 : 0;
  ps->enable_ipdopd = f.ipdopd ? 1 : 0;
  pw->mix_b = f.icc_mode > 2 ? 1 : 0;
  pw->frame_class = static_cast<int8_t>(f.frame_class);
  pw->num_env = static_cast<int8_t>(f.num_env);
  const int fine = f.iid_mode >= 3 ? 15 : 7;
  for (int e = 0; e < f.num_env; ++e) {
    pw->border[e + 1] = static_cast<int8_t>(rng.range(1, 32));
    ps->iid_dt[e] = static_cast<uint8_t>(rng.range(0, 1));
    ps->icc_dt[e] = static_cast<uint8_t>(rng.range(0, 1));
    ps->ipd_dt[e] = static_cast<uint8_t>(rng.range(0, 1));
    ps->opd_dt[e] = static_cast<uint8_t>(rng.range(0, 1));
    for (int i = 0; i < 34; ++i) {
      pw->iid[e][i] = static_cast<int8_t>(rng.range(-fine / 2, fine / 2));
      pw->icc[e][i] = static_cast<int8_t>(rng.range(-3, 3));
    }
    for (int i = 0; i < 17; ++i) {
      pw->ipd[e][i] = static_cast<int8_t>(rng.range(0, 7));
      pw->opd[e][i] = static_cast<int8_t>(rng.range(0, 7));
    }
  }
  pw->valid = f.valid ? 1 : 0;
}

uint64_t fnv1a(uint64_t h, const int32_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(p[i]);
    for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xFFu)) * 0x100000001B3ull;
  }
  return h;
}

// Runs the frames on QMF samples of `bits` bits; the hash of both
// channels' samples after every frame.
std::string run(int bits) {
  auto ps = std::make_unique<kaacd_ps_ctx>();
  auto pw = std::make_unique<kaacd_ps_work>();
  std::vector<int32_t> work0(1792 * 4), work1(1920 * 4);
  ps->work0 = work0.data();
  ps->work1 = work1.data();
  auto sbr = std::make_unique<kaacd_sbr_ctx>();
  olmk::aac::sbr_init(sbr.get(), ps.get());
  std::vector<int32_t> left(40 * 128), right(40 * 128);
  Rng rng(static_cast<uint64_t>(bits) * 977 + 5);
  uint64_t h = 0xCBF29CE484222325ull;
  for (int round = 0; round < 2; ++round) {
    for (const Frame &f : kFrames) {
      set_params(rng, f, ps.get(), pw.get());
      for (auto *buf : {&left, &right})
        for (int32_t &v : *buf) v = rng.value(bits);
      olmk::aac::ps_apply(ps.get(), pw.get(), reinterpret_cast<int32_t(*)[64][2]>(left.data()),
                          reinterpret_cast<int32_t(*)[64][2]>(right.data()));
      h = fnv1a(h, left.data(), left.size());
      h = fnv1a(h, right.data(), right.size());
    }
  }
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
  return s;
}

TEST(PsApply, FramesOfEveryBandLayoutArePinned) {
  // Samples of a loud stream, and full-range ones whose powers and sums wrap.
  const struct {
    int bits;
    const char *hash;
  } kCases[] = {{20, "888f6755fd764ec5"}, {26, "e8316ddf3c0e808d"}, {32, "8021fb3b0ef9987a"}};
  for (const auto &c : kCases) EXPECT_EQ(run(c.bits), c.hash) << c.bits << "-bit samples";
}

// The transient gain in double against the 64-bit integer division, on the
// edges of its range (wrapped powers below zero too) and at random.
TEST(PsApply, TransientRatioIsTheIntegerQuotient) {
  auto want = [](int32_t e, int32_t gs) {
    return (gs > e && gs != 0) ? static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(e) * 16384 / gs))
                               : 16384;
  };
  std::vector<std::pair<int32_t, int32_t>> cases;
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -16385, -16384, -3, -1, 0, 1, 2, 3, 16383, 16384, 16385,
                           (1 << 30) - 1, 1 << 30, INT32_MAX - 1, INT32_MAX};
  for (int32_t e : edges)
    for (int32_t gs : edges) cases.emplace_back(e, gs);
  Rng rng(4242);
  for (int i = 0; i < 200000; ++i) {
    const int32_t gs = rng.value(static_cast<int>(rng.range(1, 32)));
    // Near the divisor (quotients just below 16384), at exact multiples and anywhere.
    switch (i % 3) {
      case 0: cases.emplace_back(static_cast<int32_t>(gs - rng.range(1, 64)), gs); break;
      case 1: cases.emplace_back(static_cast<int32_t>(static_cast<int64_t>(gs) * rng.range(0, 16383) / 16384), gs); break;
      default: cases.emplace_back(rng.value(static_cast<int>(rng.range(1, 32))), gs); break;
    }
  }
  for (const auto &c : cases)
    ASSERT_EQ(olmk::aac::ps_transient_ratio(c.first, c.second), want(c.first, c.second))
        << "e " << c.first << " gs " << c.second;
  // The same cases a row at a time (1 to 34 bands), the gains in place of
  // the peaks: rows of powers at zero or above only (the form without
  // branches), and rows as they come, most with a wrapped power among them.
  std::vector<std::pair<int32_t, int32_t>> unwrapped;
  for (const auto &c : cases)
    if (c.first >= 0) unwrapped.push_back(c);
  for (const auto *set : {&unwrapped, &cases}) {
    for (size_t at = 0, row = 0; at < set->size(); ++row) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(1 + row % 34, set->size() - at));
      int32_t e[34], gs[34];
      for (int32_t i = 0; i < n; ++i) {
        e[i] = (*set)[at + static_cast<size_t>(i)].first;
        gs[i] = (*set)[at + static_cast<size_t>(i)].second;
      }
      olmk::aac::ps_transient_ratios(n, e, gs, gs);
      for (int32_t i = 0; i < n; ++i) {
        const auto &c = (*set)[at + static_cast<size_t>(i)];
        ASSERT_EQ(gs[i], want(c.first, c.second)) << "row of " << n << ", e " << c.first << " gs " << c.second;
      }
      at += static_cast<size_t>(n);
    }
  }
}

}  // namespace
