// ER AAC ELD with low-delay SBR end to end: a configuration carrying an SBR
// header and hand-made mono frames whose core data is followed by SBR frame
// data (one envelope, flat envelope and noise values). The frames decode at
// twice the core rate with a generated high band; damaged frames never
// fault.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aac/aac_util.h"
#include "aac/decoder/aacd_records.h"
#include "aac/er_writers.h"

namespace {

using namespace aac_test;

std::vector<uint8_t> eld_sbr_asc(bool f480, bool sbr = true, bool dual = true) {
  Bits b;
  b.put(31, 5);  // audioObjectType escape: 32 + 7 = 39
  b.put(7, 6);
  b.put(6, 4);   // 24 kHz core
  b.put(1, 4);   // mono
  b.put(f480 ? 1 : 0, 1);
  b.put(0, 3);   // no section, scale factor or spectral resilience
  b.put(sbr ? 1 : 0, 1);  // low-delay SBR
  if (!sbr) {
    b.put(0, 4);  // ELDEXT_TERM
    return b.bytes;
  }
  b.put(dual ? 1 : 0, 1);  // dual rate: the output runs at twice the core rate
  b.put(0, 1);   // no SBR CRC
  // SBR header: amp_res, start, stop, xover, reserved, no optional parts
  b.put(0, 1);
  b.put(5, 4);
  b.put(9, 4);
  b.put(0, 3);
  b.put(0, 2);
  b.put(0, 1);
  b.put(0, 1);
  b.put(0, 4);   // ELDEXT_TERM
  return b.bytes;
}

// Core: max_sfb 8 in one codebook-1 section, flat scale factors, one
// quantised line of 1 at line 24 (about 560 Hz); then the SBR frame data.
std::vector<uint8_t> eld_sbr_frame(int n_high, int n_q, int env0, int noise0, bool sbr = true) {
  Bits b;
  b.put(176, 8);  // global_gain: line 24 becomes 2^19
  b.put(8, 6);    // max_sfb
  b.put(1, 4);    // codebook 1
  b.put(8, 5);    // for eight bands
  for (int i = 0; i < 8; ++i) b.put("0");  // scale factor deltas 0
  b.put(0, 1);    // no TNS
  for (int q = 0; q < 32 / 4; ++q) {  // bands 0..7 hold lines 0..31 in the 24 kHz LD table
    int32_t v[4] = {0, 0, 0, 0};
    if (q == 6) v[0] = 1;
    b.put(er_test::encode(1, v).c_str());
  }
  if (!sbr) return b.bytes;
  b.put(0, 1);  // no SBR header in the frame
  b.put(0, 1);  // no extra data
  b.put(0, 1);  // fixed grid
  b.put(0, 2);  // one envelope
  b.put(0, 1);  // 1.5 dB steps
  b.put(1, 1);  // high frequency resolution
  b.put(0, 1);  // envelope coded in frequency
  b.put(0, 1);  // noise coded in frequency
  for (int i = 0; i < n_q; ++i) b.put(2, 2);  // inverse filtering: intermediate
  b.put(static_cast<uint32_t>(env0), 7);
  for (int k = 1; k < n_high; ++k) b.put("00");  // delta 0
  b.put(static_cast<uint32_t>(noise0), 5);
  for (int k = 1; k < n_q; ++k) b.put("0");  // delta 0
  b.put(0, 1);  // no sinusoids
  b.put(0, 1);  // no extended data
  return b.bytes;
}

struct Out {
  int rc = 0;
  std::vector<int32_t> pcm;
  uint32_t rate = 0;
};

Out decode(kaacd_hdl *h, const std::vector<uint8_t> &au) {
  std::vector<uint8_t> pcm(8 * 2048 * 3);
  kcmn_bs_in in;
  std::memset(&in, 0, sizeof in);
  in.data = const_cast<uint8_t *>(au.data());
  in.size = static_cast<int32_t>(au.size());
  kcmn_pcm_out out;
  std::memset(&out, 0, sizeof out);
  out.buf[0] = pcm.data();
  kcmn_frame_info fi;
  std::memset(&fi, 0, sizeof fi);
  Out o;
  o.rc = kaacd_decode(h, &in, &out, &fi);
  if (o.rc == 0) {
    o.pcm = unpack(std::vector<uint8_t>(pcm.begin(), pcm.begin() + out.bytes[0]), 16);
    o.rate = out.sample_rate;
  }
  return o;
}

kaacd_hdl *open(bool f480, bool sbr = true, bool dual = true) {
  kaac_init();
  kaacd_cfg c = make_cfg(1, 0, 0);
  kaacd_hdl *h = kaacd_create(&c, nullptr);
  if (!h) return nullptr;
  const auto asc = eld_sbr_asc(f480, sbr, dual);
  if (kaacd_decode_asi(h, asc.data(), static_cast<uint32_t>(asc.size())) != 0) {
    kaacd_delete(h);
    return nullptr;
  }
  return h;
}

// Energy below and above QMF band kx, where the generated band starts.
void split_energy(const std::vector<int32_t> &x, int kx, double &low, double &high) {
  const size_t N = x.size();
  low = high = 0;
  for (size_t k = 1; k < N / 2; ++k) {
    double re = 0, im = 0;
    for (size_t n = 0; n < N; ++n) {
      const double a = 2 * M_PI * static_cast<double>(k * n) / static_cast<double>(N);
      re += x[n] * std::cos(a);
      im -= x[n] * std::sin(a);
    }
    (128 * k < N * static_cast<size_t>(kx) ? low : high) += re * re + im * im;
  }
}

// Amplitude of the sine of angular frequency w per sample, least squares.
double sine_amplitude(const std::vector<int32_t> &y, double w) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t n = 0; n < y.size(); ++n) {
    const double s = std::sin(w * n), c = std::cos(w * n);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += y[n] * s;
    yc += y[n] * c;
  }
  const double det = ss * cc - sc * sc;
  return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

TEST(LdSbrFrames, DecodeAtTwiceTheCoreRateWithAHighBand) {
  for (bool f480 : {false, true}) {
    const int L = f480 ? 480 : 512;
    kaacd_hdl *h = open(f480);
    ASSERT_NE(h, nullptr);
    ASSERT_GE(h->sbr->hdr_count[0], 1) << "the configuration's header builds band tables";
    const int n_high = h->sbr->ft.n_high[0], n_q = h->sbr->ft.n_q[0];
    ASSERT_GT(n_high, 0);
    ASSERT_GT(n_q, 0);
    const auto au = eld_sbr_frame(n_high, n_q, 40, 8);
    std::vector<int32_t> all;
    for (int f = 0; f < 6; ++f) {
      const Out o = decode(h, au);
      ASSERT_EQ(o.rc, 0) << L << " frame " << f;
      ASSERT_EQ(o.pcm.size(), static_cast<size_t>(2 * L)) << L;
      EXPECT_EQ(o.rate, 48000u);
      EXPECT_EQ(h->work->sbr.valid[0], 1);
      EXPECT_EQ(h->work->sbr.L_E[0], 1);
      all.insert(all.end(), o.pcm.begin(), o.pcm.end());
    }
    // The last two frames, past the start-up of the banks.
    std::vector<int32_t> tail(all.end() - 2 * 2 * L, all.end());
    double low, high;
    split_energy(tail, h->sbr->ft.kx[0], low, high);
    EXPECT_GT(low, 1e6) << L;
    EXPECT_GT(high, 0.01 * low) << L << ": the high band is generated";
    std::printf("L %d: energy above band kx %.3g of the energy below\n", L, high / low);
    kaacd_delete(h);
  }
}

// With the weakest envelope and noise floor the output is the core tone
// carried across the banks at twice the rate.
TEST(LdSbrFrames, AWeakEnvelopeLeavesTheHighBandNearlyEmpty) {
  kaacd_hdl *h = open(false);
  ASSERT_NE(h, nullptr);
  const int n_high = h->sbr->ft.n_high[0], n_q = h->sbr->ft.n_q[0];
  auto au = eld_sbr_frame(n_high, n_q, 0, 30);  // envelope energy at the bottom, noise floor as weak as coded
  std::vector<int32_t> all;
  for (int f = 0; f < 6; ++f) {
    const Out o = decode(h, au);
    ASSERT_EQ(o.rc, 0);
    all.insert(all.end(), o.pcm.begin(), o.pcm.end());
  }
  std::vector<int32_t> tail(all.end() - 2048, all.end());
  double low, high;
  split_energy(tail, h->sbr->ft.kx[0], low, high);
  std::printf("energy above band kx %.3g of the energy below\n", high / low);
  EXPECT_GT(low, 1e6);
  EXPECT_LT(high, 1e-3 * low);
  kaacd_delete(h);
  // The tone keeps the amplitude that the core alone decodes.
  kaacd_hdl *core = open(false, false);
  ASSERT_NE(core, nullptr);
  std::vector<int32_t> ref;
  for (int f = 0; f < 6; ++f) {
    const Out o = decode(core, eld_sbr_frame(0, 0, 0, 0, false));
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(o.pcm.size(), 512u);
    ref.insert(ref.end(), o.pcm.begin(), o.pcm.end());
  }
  kaacd_delete(core);
  const double w = M_PI * 24.5 / 512;  // line 24 of the core's transform
  const double a_core = sine_amplitude(std::vector<int32_t>(ref.end() - 1024, ref.end()), w);
  const double a_sbr = sine_amplitude(tail, w / 2);
  std::printf("tone amplitude: core %.1f, through the SBR banks %.1f\n", a_core, a_sbr);
  EXPECT_GT(a_core, 500.0);
  EXPECT_NEAR(a_sbr, a_core, 0.02 * a_core);
}

// Downsampled SBR keeps the core rate and the core frame length.
TEST(LdSbrFrames, DownsampledSbrKeepsTheCoreRate) {
  for (bool f480 : {false, true}) {
    kaacd_hdl *h = open(f480, true, false);
    ASSERT_NE(h, nullptr);
    const auto au = eld_sbr_frame(h->sbr->ft.n_high[0], h->sbr->ft.n_q[0], 40, 8);
    for (int f = 0; f < 3; ++f) {
      const Out o = decode(h, au);
      ASSERT_EQ(o.rc, 0);
      EXPECT_EQ(o.pcm.size(), f480 ? 480u : 512u);
      EXPECT_EQ(o.rate, 24000u);
    }
    kaacd_delete(h);
  }
}

TEST(LdSbrFrames, DamagedFramesNeverFault) {
  std::mt19937 rng(77);
  for (bool f480 : {false, true}) {
    kaacd_hdl *h = open(f480);
    ASSERT_NE(h, nullptr);
    const auto good = eld_sbr_frame(h->sbr->ft.n_high[0], h->sbr->ft.n_q[0], 40, 8);
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> au;
      switch (i % 3) {
        case 0:  // truncated
          au.assign(good.begin(), good.begin() + static_cast<long>(rng() % good.size()));
          break;
        case 1:  // bit flips
          au = good;
          for (int k = 0; k < 3; ++k) au[rng() % au.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        default:  // random
          au.resize(1 + rng() % 64);
          for (auto &v : au) v = static_cast<uint8_t>(rng());
      }
      const Out o = decode(h, au);
      EXPECT_LE(o.rc, 0);
      if (o.rc == 0) {
        EXPECT_EQ(o.pcm.size(), static_cast<size_t>(f480 ? 960 : 1024));
      }
    }
    // Random headers inside the frames change the band tables as well.
    for (int i = 0; i < 200; ++i) {
      Bits b;
      b.put(100, 8);
      b.put(0, 6);  // no bands
      b.put(0, 1);  // no TNS
      b.put(1, 1);  // SBR header follows
      for (int k = 0; k < 40; ++k) b.put(rng() & 1u, 1);
      const Out o = decode(h, b.bytes);
      EXPECT_LE(o.rc, 0);
    }
    const Out o = decode(h, good);
    EXPECT_EQ(o.rc, 0) << "a sound frame decodes after the damaged ones";
    kaacd_delete(h);
  }
}

}  // namespace
