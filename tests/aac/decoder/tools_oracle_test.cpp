// Real streams that use the spectral tools, decoded against reference
// decoders: ffmpeg's float decoder for LC (M/S, intensity, TNS, PNS), and
// for LTP the decoder whose prediction the library follows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools_oracle_support.h"
#include "aac/tolerance.h"

using olmk_test::compare_s16;
using olmk_test::make_stream;
using olmk_test::read_bytes;
using olmk_test::read_s16le;

namespace {

// Per channel a chord with vibrato, a high partial and decaying noise bursts
// (transients: short windows, TNS); channels differ a little so that the
// encoder finds both M/S and intensity bands.
std::string signal(int ch, int rate, double seconds) {
  std::string expr;
  for (int c = 0; c < ch; ++c) {
    const int f1 = 110 + 37 * (c / 2), f2 = 277 + 53 * c, f3 = 1320 + 411 * c;
    char e[400];
    std::snprintf(e, sizeof e,
                  "0.22*sin(2*PI*%d*t+3*sin(2*PI*5*t))+0.12*sin(2*PI*%d*t)+0.05*sin(2*PI*%d*t)"
                  "+0.4*(random(%d)-0.5)*exp(-30*mod(t+0.05*%d\\,0.37))",
                  f1, f2, f3, c, c);
    expr += (c ? "|" : "") + std::string(e);
  }
  char s[80];
  std::snprintf(s, sizeof s, ":s=%d:d=%g", rate, seconds);
  return "aevalsrc=exprs=" + expr + s;
}

// Steady harmonic tones, a different pitch per channel: what long-term
// prediction is made for.
std::string tonal(int ch, int rate, double seconds) {
  std::string expr;
  for (int c = 0; c < ch; ++c) {
    const double f0 = 196.0 * (1 + 0.25 * c);
    std::string e;
    for (int k = 1; k <= 6; ++k) {
      char t[120];
      std::snprintf(t, sizeof t, "%s%.3f*sin(2*PI*%.2f*t)", k > 1 ? "+" : "", 0.3 / k, f0 * k);
      e += t;
    }
    expr += (c ? "|" : "") + e;
  }
  char s[80];
  std::snprintf(s, sizeof s, ":s=%d:d=%g", rate, seconds);
  return "aevalsrc=exprs=" + expr + s;
}

// The cache key is the name, so every name stands for one command.
std::string make_aac(const std::string &name, int ch, int rate, const std::string &br, const std::string &opts,
                     bool steady = false) {
  return make_stream(name + ".aac", "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" +
                                        (steady ? tonal(ch, rate, 2.0) : signal(ch, rate, 2.0)) + "' -c:a aac -b:a " +
                                        br + " " + opts + " {out}");
}

std::vector<int16_t> ffmpeg_ref(const std::string &aac, const std::string &name) {
  const std::string p = make_stream(
      name + ".ffref.s16", "ffmpeg -hide_banner -loglevel error -nostdin -y -c:a aac -i " + aac + " -f s16le {out}");
  return p.empty() ? std::vector<int16_t>() : read_s16le(p);
}

struct ToolUse {
  int frames = 0, ms = 0, is = 0, tns = 0, pns = 0, ltp = 0;
  void count(kaacd_hdl *h) {
    kaacd_work *w = h->work;
    ++frames;
    bool m = false, i = false, t = false, p = false, l = false;
    for (int c = 0; c < w->num_ch; ++c) {
      const kaacd_ch_rec &r = w->ch[c];
      t |= r.tns_data_present != 0;
      l |= r.ltp_data_present != 0;
      if (r.in_pair && r.left_of_pair && r.ms_mask_present) m = true;
      for (int g = 0; g < r.num_window_groups; ++g)
        for (int b = 0; b < r.max_sfb; ++b) {
          const uint8_t cb = r.sfb_cb[16 * g + b];
          i |= cb == KAACD_INTENSITY_HCB || cb == KAACD_INTENSITY_HCB2;
          p |= cb == KAACD_NOISE_HCB;
        }
    }
    ms += m;
    is += i;
    tns += t;
    pns += p;
    ltp += l;
  }
  std::string str() const {
    char b[160];
    std::snprintf(b, sizeof b, "%d frames: M/S %d, intensity %d, TNS %d, PNS %d, LTP %d", frames, ms, is, tns, pns,
                  ltp);
    return b;
  }
};

struct LcCase {
  const char *name;
  int ch, rate;
  const char *br;
};

TEST(ToolsOracle, LcStreamsWithStereoToolsAndTnsMatchFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const LcCase cases[] = {
      {"tools_mono_44k_96k", 1, 44100, "96k"}, {"tools_st_44k_128k", 2, 44100, "128k"},
      {"tools_st_48k_48k", 2, 48000, "48k"},   {"tools_st_32k_40k", 2, 32000, "40k"},
      {"tools_st_22k_32k", 2, 22050, "32k"},   {"tools_st_16k_24k", 2, 16000, "24k"},
      {"tools_51_48k_192k", 6, 48000, "192k"}, {"tools_71_44k_256k", 8, 44100, "256k"},
      {"tools_st_96k_256k", 2, 96000, "256k"}, {"tools_mono_8k_16k", 1, 8000, "16k"},
      {"tools_st_11k_24k", 2, 11025, "24k"},
  };
  ToolUse total;
  for (const LcCase &c : cases) {
    const std::string aac = make_aac(c.name, c.ch, c.rate, c.br, "-aac_pns 0");
    ASSERT_FALSE(aac.empty()) << c.name;
    tools_test::Adts s;
    ASSERT_TRUE(tools_test::split_adts(read_bytes(aac), s)) << c.name;
    std::vector<int16_t> got;
    int ch = 0;
    ToolUse use;
    EXPECT_EQ(tools_test::decode(s, got, ch, [&](kaacd_hdl *h, size_t) { use.count(h); }), 0) << c.name;
    ASSERT_EQ(ch, c.ch) << c.name;
    auto ref = ffmpeg_ref(aac, c.name);
    ASSERT_FALSE(ref.empty());
    ref = tools_test::reorder(ref, tools_test::match_channels(got, ref, ch), ch);
    const auto d = compare_s16(got, ref);
    std::printf("%-20s %s; %s\n", c.name, olmk_test::describe(d).c_str(), use.str().c_str());
    EXPECT_EQ(d.length_a, d.length_b) << c.name;
    EXPECT_LE(d.max_abs, aac_tolerance::kMaxLsb) << c.name;
    EXPECT_LE(d.rms, aac_tolerance::kMaxRmsLsb) << c.name;
    total.ms += use.ms;
    total.is += use.is;
    total.tns += use.tns;
    total.pns += use.pns;
  }
  // The streams exercise every tool this test is about, and no PNS.
  EXPECT_GT(total.ms, 0);
  EXPECT_GT(total.is, 0);
  EXPECT_GT(total.tns, 0);
  EXPECT_EQ(total.pns, 0);
}

}  // namespace

namespace {

// Frame f's spectrum back from the output: the MDCT of output samples
// 1024f .. 1024f + 2047 with f's window gives f's spectrum again (time-domain
// aliasing cancels), so band energies of two decoders can be compared
// although their noise differs sample by sample.
struct FrameShape {
  int32_t seq, prev_shape, shape;
  uint8_t cb[2][64];
  int max_sfb;
  uint16_t swb[52];
};

std::vector<int32_t> spectrum_of(const std::vector<int16_t> &pcm, int ch, int c, size_t f, const FrameShape &s) {
  std::vector<int16_t> x(2048);
  for (int n = 0; n < 2048; ++n) x[n] = pcm[(1024 * f + n) * ch + c];
  std::vector<int32_t> scratch(1024), out(1024);
  kaac_mdct(x.data(), scratch.data(), out.data(), static_cast<uint32_t>(s.seq), static_cast<uint32_t>(s.prev_shape),
            static_cast<uint32_t>(s.shape));
  return out;
}

TEST(ToolsOracle, NoiseSubstitutionKeepsTheReferenceBandEnergies) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *name;
    int ch, rate;
    const char *br;
  } cases[] = {{"tools_pns_st_44k_64k", 2, 44100, "64k"},
               {"tools_pns_mono_32k_32k", 1, 32000, "32k"},
               {"tools_pns_st_48k_96k", 2, 48000, "96k"}};
  for (const Case &cs : cases) {
    const char *name = cs.name;
    const int nch = cs.ch;
    const std::string aac = make_aac(name, nch, cs.rate, cs.br, "-aac_pns 1");
    ASSERT_FALSE(aac.empty());
    tools_test::Adts s;
    ASSERT_TRUE(tools_test::split_adts(read_bytes(aac), s));
    std::vector<int16_t> got;
    int ch = 0;
    std::vector<FrameShape> shapes;
    uint8_t prev[2] = {0, 0};
    ASSERT_EQ(tools_test::decode(s, got, ch,
                                 [&](kaacd_hdl *h, size_t) {
                                   FrameShape fs{};
                                   const kaacd_ch_rec &r = h->work->ch[0];
                                   fs.seq = r.window_sequence;
                                   fs.prev_shape = prev[0];
                                   fs.shape = r.window_shape;
                                   fs.max_sfb = r.max_sfb;
                                   std::memcpy(fs.swb, r.swb_offset, sizeof fs.swb);
                                   for (int c = 0; c < nch; ++c) std::memcpy(fs.cb[c], h->work->ch[c].sfb_cb, 64);
                                   // Both channels share the window in the pairs this encoder writes.
                                   if (nch == 2 && (h->work->ch[1].window_sequence != r.window_sequence ||
                                                    h->work->ch[1].max_sfb != r.max_sfb))
                                     fs.seq = -1;
                                   prev[0] = static_cast<uint8_t>(r.window_shape);
                                   prev[1] = static_cast<uint8_t>(h->work->ch[1].window_shape);
                                   shapes.push_back(fs);
                                 }),
              0);
    ASSERT_EQ(ch, nch);
    const auto ref = ffmpeg_ref(aac, name);
    ASSERT_EQ(ref.size(), got.size());

    // Orthonormal MDCT scale: with kaac_mdct's quarter scale, X * 4 sqrt(2/N)
    // has the energy of the time signal, so spectral errors read as PCM LSB.
    const double to_lsb = 4 * std::sqrt(2.0 / 1024);
    int noise_bands = 0, within = 0;
    double worst_db = 0, other_err = 0;
    size_t other_n = 0;
    for (size_t f = 0; f + 2 < shapes.size(); ++f) {
      const FrameShape &fs = shapes[f];
      if (fs.seq < 0 || fs.seq == KAACD_EIGHT_SHORT) continue;
      for (int c = 0; c < nch; ++c) {
        const auto a = spectrum_of(got, nch, c, f, fs), b = spectrum_of(ref, nch, c, f, fs);
        for (int band = 0; band < fs.max_sfb; ++band) {
          double ea = 0, eb = 0, ed = 0;
          for (int k = fs.swb[band]; k < fs.swb[band + 1]; ++k) {
            ea += double(a[k]) * a[k];
            eb += double(b[k]) * b[k];
            ed += (double(a[k]) - b[k]) * (a[k] - b[k]);
          }
          const int width = fs.swb[band + 1] - fs.swb[band];
          if (fs.cb[c][band] == KAACD_NOISE_HCB) {
            // Far above the 16-bit rounding floor (about 5 units per line here).
            if (eb < 1000.0 * width) continue;
            ++noise_bands;
            const double db = 10 * std::log10(ea / eb);
            worst_db = std::max(worst_db, std::fabs(db));
            within += std::fabs(db) <= 1.0;
          } else {
            other_err += ed * to_lsb * to_lsb;
            other_n += width;
          }
        }
      }
    }
    const double other_rms = std::sqrt(other_err / std::max<size_t>(other_n, 1));
    std::printf("%s: %d noise bands, %d within 1 dB, worst %.3f dB; other bands rms %.3f LSB\n", name, noise_bands,
                within, worst_db, other_rms);
    EXPECT_GT(noise_bands, 50) << name;
    EXPECT_EQ(within, noise_bands) << name;
    EXPECT_LE(other_rms, aac_tolerance::kMaxRmsLsb) << name;
  }
}

}  // namespace

namespace {

// faad writes mono as two equal channels and starts one frame later.
std::vector<int16_t> faad_ref(const std::string &aac, const std::string &name, int ch) {
  const std::string p = make_stream(name + ".faad.s16", "faad -q -b 1 -f 2 -o {out} " + aac);
  if (p.empty()) return {};
  auto v = read_s16le(p);
  if (ch == 1) {
    std::vector<int16_t> m(v.size() / 2);
    for (size_t i = 0; i < m.size(); ++i) m[i] = v[2 * i];
    v.swap(m);
  }
  v.insert(v.begin(), static_cast<size_t>(1024 * ch), int16_t{0});
  return v;
}

}  // namespace

namespace {

// ffmpeg's encoder never chooses prediction for a mono stream, so the test
// writes LTP data into the long-window frames of a real mono LTP-profile
// stream: predictor_data_present set, then lag, gain and band flags that
// vary from frame to frame (lags below and above 1024, every gain).
tools_test::Adts with_ltp(const tools_test::Adts &s, uint32_t rate, int &frames_with_ltp) {
  tools_test::Adts out = s;
  frames_with_ltp = 0;
  for (size_t f = 0; f < s.units.size(); ++f) {
    tools_test::Bits in(s.units[f]);
    if (in.get(0, 3) != KAACD_ID_SCE) continue;
    const uint32_t seq = in.get(16, 2);
    const size_t pred_bit = 25;  // id 3, tag 4, global_gain 8, reserved 1, sequence 2, shape 1, max_sfb 6
    if (seq == KAACD_EIGHT_SHORT || in.get(pred_bit, 1) != 0 || f == 0 || f % 2) continue;
    const int max_sfb = static_cast<int>(in.get(19, 6));
    tools_test::Bits b;
    b.append(in, 0, pred_bit);
    b.put(1, 1);  // predictor_data_present
    b.put(1, 1);  // ltp_data_present
    const uint32_t lag = static_cast<uint32_t>((f * 397 + (f % 3 == 0 ? 5 : 1100)) % 2048);
    b.put(lag, 11);
    // Gains up to 0.91 on a few bands, so that the prediction, which the
    // stream did not plan for, stays far from clipping.
    b.put(static_cast<uint32_t>(f % 4), 3);
    for (int sfb = 0; sfb < std::min(max_sfb, 40); ++sfb) b.put((sfb + f) % 4 == 0 && sfb < 20, 1);
    b.append(in, pred_bit + 1, in.n);
    out.units[f] = b.padded();
    ++frames_with_ltp;
  }
  (void)rate;
  return out;
}

void expect_ltp_bounds(const std::string &name, const std::vector<int16_t> &got, const std::vector<int16_t> &faad,
                       const std::vector<int16_t> &ff, int ch, const ToolUse &use) {
  // faad starts one frame late; from there on it is the reference.
  const size_t skip = 1024 * static_cast<size_t>(ch);
  const auto d_fa = compare_s16(got, faad, skip), d_ff = compare_s16(got, ff, skip), d_x = compare_s16(ff, faad, skip);
  std::printf("%-26s %s\n  vs faad:   %s\n  vs ffmpeg: %s\n  ffmpeg vs faad: %s\n", name.c_str(), use.str().c_str(),
              olmk_test::describe(d_fa).c_str(), olmk_test::describe(d_ff).c_str(), olmk_test::describe(d_x).c_str());
  EXPECT_LE(d_fa.max_abs, aac_tolerance::kMaxLsbFaad) << name;
  EXPECT_LE(d_fa.rms, aac_tolerance::kMaxRmsLsbFaad) << name;
  EXPECT_GT(d_fa.compared, 40000u) << name;
}

TEST(ToolsOracle, LtpStreamsFollowTheStandardsHistory) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("faad");
  // Stereo: the encoder's own prediction, on the chord with noise bursts
  // (long, start, short and stop windows all occur before LTP frames).
  struct Case {
    const char *name;
    int ch, rate;
    const char *br;
    double seconds;
  } cases[] = {{"tools_ltp_st_48k_64k", 2, 48000, "64k", 6.0}, {"tools_ltp_st_32k_48k", 2, 32000, "48k", 4.0}};
  for (const Case &c : cases) {
    const std::string aac =
        make_stream(std::string(c.name) + ".aac", "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" +
                                                      signal(c.ch, c.rate, c.seconds) + "' -c:a aac -b:a " + c.br +
                                                      " -strict -2 -profile:a aac_ltp -aac_ltp 1 -aac_pns 0 {out}");
    ASSERT_FALSE(aac.empty());
    tools_test::Adts s;
    ASSERT_TRUE(tools_test::split_adts(read_bytes(aac), s));
    ASSERT_EQ(s.object_type, 4);
    std::vector<int16_t> got;
    int ch = 0;
    ToolUse use;
    EXPECT_EQ(tools_test::decode(s, got, ch, [&](kaacd_hdl *h, size_t) { use.count(h); }), 0);
    EXPECT_GT(use.ltp, 3) << c.name;
    expect_ltp_bounds(c.name, got, faad_ref(aac, c.name, ch), ffmpeg_ref(aac, c.name), ch, use);
  }

  // Mono: the same stream syntax with prediction written in.
  const std::string base =
      make_aac("tools_ltp_mono_44k_64k", 1, 44100, "64k", "-strict -2 -profile:a aac_ltp -aac_ltp 1 -aac_pns 0");
  ASSERT_FALSE(base.empty());
  tools_test::Adts s;
  ASSERT_TRUE(tools_test::split_adts(read_bytes(base), s));
  int written = 0;
  const tools_test::Adts m = with_ltp(s, 44100, written);
  EXPECT_GT(written, 30);
  const std::string path = olmk_test::work_path("tools_ltp_mono_written.aac");
  {
    const auto bytes = tools_test::to_adts(m);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::vector<int16_t> got, plain;
  int ch = 0;
  ToolUse use;
  EXPECT_EQ(tools_test::decode(m, got, ch, [&](kaacd_hdl *h, size_t) { use.count(h); }), 0);
  EXPECT_EQ(use.ltp, written);
  // The prediction really changes the output.
  EXPECT_EQ(tools_test::decode(s, plain, ch), 0);
  EXPECT_GT(compare_s16(got, plain).rms, 10.0);
  // Not cached: the file is rewritten by this test.
  const std::string fa = olmk_test::work_path("tools_ltp_mono_written.faad.s16");
  const std::string ff = olmk_test::work_path("tools_ltp_mono_written.ffref.s16");
  ASSERT_EQ(olmk_test::run("faad -q -b 1 -f 2 -o " + fa + " " + path), 0);
  ASSERT_EQ(olmk_test::run("ffmpeg -hide_banner -loglevel error -nostdin -y -c:a aac -i " + path + " -f s16le " + ff),
            0);
  auto fav = read_s16le(fa);
  std::vector<int16_t> mono(fav.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = fav[2 * i];
  mono.insert(mono.begin(), 1024, int16_t{0});
  expect_ltp_bounds("tools_ltp_mono_written", got, mono, read_s16le(ff), 1, use);
}

// With several channel elements every channel predicts from its own
// history (3.0 is one SCE and one CPE, 4.0 adds a back SCE, 5.0 two CPEs,
// 5.1 an LFE as well): each channel on its own against faad. Only the first
// two channels once kept a history, so the right channel of a pair behind
// the centre predicted from silence (up to 5000 LSB off).
TEST(ToolsOracle, MultichannelLtpStreamsMatchFaadOnEveryChannel) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  OLMK_REQUIRE_TOOL("faad");
  struct Case {
    const char *name;
    int ch;
  } cases[] = {{"tools_ltp_30_48k", 3}, {"tools_ltp_40_48k", 4}, {"tools_ltp_50_48k", 5}, {"tools_ltp_51_48k", 6}};
  for (const Case &c : cases) {
    const std::string aac = make_stream(
        std::string(c.name) + ".aac", "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" +
                                          signal(c.ch, 48000, 3.0) + "' -c:a aac -b:a " + std::to_string(48 * c.ch) +
                                          "k -strict -2 -profile:a aac_ltp -aac_ltp 1 -aac_pns 0 {out}");
    ASSERT_FALSE(aac.empty());
    tools_test::Adts s;
    ASSERT_TRUE(tools_test::split_adts(read_bytes(aac), s));
    std::vector<int16_t> got;
    int ch = 0;
    ToolUse use;
    int ltp_beyond_pair = 0;  // prediction in a channel after the first two
    EXPECT_EQ(tools_test::decode(s, got, ch,
                                 [&](kaacd_hdl *h, size_t) {
                                   use.count(h);
                                   for (int k = 2; k < h->work->num_ch; ++k)
                                     ltp_beyond_pair += h->work->ch[k].ltp_data_present != 0;
                                 }),
              0);
    ASSERT_EQ(ch, c.ch);
    // ffmpeg's encoder predicts only the second channel of a pair, and in
    // a 3.0 stream (at any rate and bit rate tried) nothing at all.
    if (c.ch >= 4) {
      EXPECT_GT(ltp_beyond_pair, 3) << c.name;
    }
    auto faad = faad_ref(aac, c.name, ch);
    ASSERT_FALSE(faad.empty());
    const size_t skip = 1024 * static_cast<size_t>(ch);
    faad = tools_test::reorder(faad, tools_test::match_channels(std::vector<int16_t>(got.begin() + skip, got.end()),
                                                                std::vector<int16_t>(faad.begin() + skip, faad.end()),
                                                                ch),
                               ch);
    std::printf("%-18s %s\n", c.name, use.str().c_str());
    for (int k = 0; k < ch; ++k) {
      std::vector<int16_t> a, b;
      for (size_t i = skip + k; i < got.size() && i < faad.size(); i += ch) {
        a.push_back(got[i]);
        b.push_back(faad[i]);
      }
      const auto d = compare_s16(a, b);
      std::printf("  channel %d vs faad: %s\n", k, olmk_test::describe(d).c_str());
      EXPECT_LE(d.max_abs, aac_tolerance::kMaxLsbFaad) << c.name << " channel " << k;
      EXPECT_LE(d.rms, aac_tolerance::kMaxRmsLsbFaad) << c.name << " channel " << k;
      EXPECT_GT(d.compared, 100000u) << c.name;
    }
  }
}

// LC streams cannot predict, so they keep no history (its update cost a
// tenth of an LC decode); an LTP stream keeps one for every channel.
TEST(ToolsOracle, HistoryIsKeptOnlyWherePredictionCanOccur) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string lc = make_aac("tools_st_48k_48k", 2, 48000, "48k", "-aac_pns 0");
  const std::string ltp = make_stream(
      "tools_ltp_50_48k.aac", "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" + signal(5, 48000, 3.0) +
                                  "' -c:a aac -b:a 240k -strict -2 -profile:a aac_ltp -aac_ltp 1 -aac_pns 0 {out}");
  for (const std::string &path : {lc, ltp}) {
    tools_test::Adts s;
    ASSERT_TRUE(tools_test::split_adts(read_bytes(path), s));
    std::vector<int16_t> got;
    int ch = 0;
    std::vector<bool> kept;
    EXPECT_EQ(tools_test::decode(s, got, ch,
                                 [&](kaacd_hdl *h, size_t f) {
                                   if (f != 20) return;
                                   for (int c = 0; c < h->work->num_ch; ++c) {
                                     bool any = false;
                                     for (int i = 0; i < 3072; ++i) any |= h->ltp_hist[4096 * c + i] != 0;
                                     kept.push_back(any);
                                   }
                                 }),
              0);
    ASSERT_EQ(kept.size(), static_cast<size_t>(ch));
    for (int c = 0; c < ch; ++c) EXPECT_EQ(kept[c], s.object_type == 4) << path << " channel " << c;
  }
}

}  // namespace

namespace {

// No encoder here writes coupling channels (and neither ffmpeg nor faad
// decodes one without a program configuration), so the test adds one to every
// raw data block of a real mono stream: a CCE whose own channel stream is a
// copy of the SCE's and whose two targets are that same SCE, with gain
// list 0 (always unity) and list 1 from the stream. The SCE then carries
// (2 + g) times its own signal, whatever the coupling point, because every
// stage from the spectrum to the time signal is linear. (Without noise
// substitution: a coupling channel gets none, so its noise bands stay 0.)
struct CceCase {
  const char *name;
  bool ind_sw;
  int domain, sign, scale;
  bool common;
  int value;  // gain element value (per band: the first band's, the others follow)
  bool cce_first;
};

// The gain list 1 that the element carries, in 10 fractional bits: a common
// gain has no sign; a per-band value with gain_element_sign has its sign in
// the low bit.
double cce_gain(const CceCase &c) {
  int v = c.value;
  bool negative = false;
  if (!c.common && c.sign) {
    negative = v & 1;
    v >>= 1;
  }
  const double g = std::floor(1024 * std::pow(2.0, -v * std::pow(2.0, c.scale - 3)) + 1e-9) / 1024;
  return negative ? -g : g;
}

tools_test::Adts with_cce(const tools_test::Adts &s, uint32_t rate, const CceCase &c) {
  tools_test::Adts out = s;
  for (size_t f = 0; f < s.units.size(); ++f) {
    tools_test::Bits in(s.units[f]);
    // Fill elements may come first (the encoder's own tag in frame 0).
    size_t p = 0;
    while (in.get(p, 3) == KAACD_ID_FIL) {
      size_t count = in.get(p + 3, 4);
      p += 7;
      if (count == 15) {
        count += in.get(p, 8) - 1;
        p += 8;
      }
      p += 8 * count;
    }
    kaacd_ch_rec ch;
    const size_t end = tools_test::ics_end(s.units[f], p + 7, rate, ch);
    if (in.get(p, 3) != KAACD_ID_SCE || end == 0) {
      ADD_FAILURE() << "frame " << f << " has element " << in.get(p, 3) << " at bit " << p << ", stream end " << end;
      return {};
    }
    // The CCE goes before or after the SCE, as the case says.
    tools_test::Bits b;
    b.append(in, 0, c.cce_first ? p : end);
    b.put(KAACD_ID_CCE, 3);
    b.put(0, 4);                              // element_instance_tag
    b.put(c.ind_sw, 1);                       // ind_sw_cce_flag
    b.put(1, 3);                              // num_coupled_elements: two targets
    for (int t = 0; t < 2; ++t) b.put(0, 5);  // SCE, tag 0
    b.put(static_cast<uint32_t>(c.domain), 1);
    b.put(static_cast<uint32_t>(c.sign), 1);
    b.put(static_cast<uint32_t>(c.scale), 2);
    b.append(in, p + 7, end);  // the coupling channel's stream
    if (!c.ind_sw) b.put(c.common, 1);
    if (c.ind_sw || c.common) {
      tools_test::put_sf_delta(b, c.value);
    } else {
      bool first = true;
      for (int g = 0; g < ch.num_window_groups; ++g)
        for (int band = 0; band < ch.max_sfb; ++band) {
          if (ch.sfb_cb[16 * g + band] == KAACD_ZERO_HCB) continue;
          tools_test::put_sf_delta(b, first ? c.value : 0);
          first = false;
        }
    }
    b.append(in, c.cce_first ? p : end, in.n);
    out.units[f] = b.padded();
  }
  return out;
}

// A quiet mono stream, so that four times its signal still fits 16 bits.
std::string cce_base() {
  return make_stream("tools_cce_base_mono_44k_nopns.aac",
                     "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" + signal(1, 44100, 2.0) +
                         "' -af volume=0.2 -c:a aac -b:a 96k -aac_pns 0 {out}");
}

TEST(ToolsOracle, CouplingChannelAddsItsSignalAtTheTransmittedGain) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string base = cce_base();
  ASSERT_FALSE(base.empty());
  tools_test::Adts s;
  ASSERT_TRUE(tools_test::split_adts(read_bytes(base), s));
  std::vector<int32_t> plain;
  int ch = 0;
  ASSERT_EQ(tools_test::decode24(s, plain, ch), 0);

  const CceCase cases[] = {
      {"dependent, before TNS, common, 1/2", false, 0, 0, 3, true, 1, false},
      {"dependent, after TNS, per band, signed, -1/2", false, 1, 1, 3, false, 3, true},
      {"dependent, before TNS, per band, 2^(1/2)", false, 0, 0, 1, false, -2, false},
      {"dependent, after TNS, common, 2^(-3/8)", false, 1, 0, 0, true, 3, false},
      {"independent, time domain, 2", true, 0, 0, 3, true, -1, false},
      {"independent, sign flag ignored, 1/32", true, 1, 1, 3, true, 5, true},
  };
  for (const CceCase &c : cases) {
    const tools_test::Adts m = with_cce(s, 44100, c);
    ASSERT_EQ(m.units.size(), s.units.size()) << c.name;
    std::vector<int32_t> got;
    ASSERT_EQ(tools_test::decode24(m, got, ch), 0) << c.name;
    ASSERT_EQ(got.size(), plain.size()) << c.name;
    const double g = cce_gain(c);
    double worst = 0, err = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const double d = (got[i] - (2 + g) * plain[i]) / 256.0;  // in 16-bit LSB
      worst = std::max(worst, std::fabs(d));
      err += d * d;
    }
    const double rms = std::sqrt(err / got.size());
    std::printf("CCE %-46s g %+.4f: (2 + g) x plain within max %.3f LSB, rms %.4f LSB\n", c.name, g, worst, rms);
    // Time-domain coupling adds the coupling channel's own time signal; the
    // spectral points truncate each coupled line to whole spectral units,
    // a bias that sums to about one 16-bit step at its peaks.
    EXPECT_LE(worst, c.ind_sw ? 0.05 : 1.5) << c.name;
    EXPECT_LE(rms, c.ind_sw ? 0.02 : 0.3) << c.name;
  }
}

}  // namespace

namespace {

// Damaged access units of streams that use every tool: a negative code or a
// frame of output, never a read or write outside the buffers (the sanitizer
// build runs this too).
void hammer(const tools_test::Adts &s, uint32_t seed, const char *name) {
  kaac_init();
  kaacd_cfg cfg{};
  cfg.common.layout = 1;
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(kaacd_decode_asi(h, s.asc.data(), static_cast<uint32_t>(s.asc.size())), 0);
  std::vector<uint8_t> pcm(8 * 2048 * 3 + 64, 0xA5);
  uint32_t x = seed;
  auto rnd = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  int failed = 0, decoded = 0;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < s.units.size(); ++i) {
      std::vector<uint8_t> u = s.units[i];
      switch ((i + round) % 4) {
        case 0:
          for (int k = 0; k < 1 + static_cast<int>(rnd() % 8); ++k)
            u[rnd() % u.size()] ^= static_cast<uint8_t>(1u << (rnd() % 8));
          break;
        case 1:
          u.resize(rnd() % u.size());
          break;
        case 2:
          u = olmk_test::random_bytes(u.size(), rnd());
          break;
        default:
          break;  // intact units in between, so the stream state is exercised too
      }
      kcmn_bs_in in{};
      in.data = u.data();
      in.size = static_cast<int32_t>(u.size());
      kcmn_pcm_out out{};
      out.buf[0] = pcm.data();
      kcmn_frame_info fi{};
      const int rc = kaacd_decode(h, &in, &out, &fi);
      ASSERT_LE(rc, 0) << name;
      if (rc == 0) {
        ++decoded;
        ASSERT_LE(out.bytes[0], 8u * 2048 * 3) << name;
      } else {
        ++failed;
      }
      for (size_t k = pcm.size() - 64; k < pcm.size(); ++k) ASSERT_EQ(pcm[k], 0xA5) << name;
    }
  }
  kaacd_delete(h);
  std::printf("%s: %d damaged or intact units decoded, %d refused\n", name, decoded, failed);
  EXPECT_GT(failed, 0) << name;
  EXPECT_GT(decoded, 0) << name;
}

TEST(ToolsOracle, DamagedUnitsOfToolStreamsFailCleanly) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Src {
    const char *name;
    int ch, rate;
    const char *br, *opts;
  } srcs[] = {{"tools_st_48k_48k", 2, 48000, "48k", "-aac_pns 0"},
              {"tools_pns_st_44k_64k", 2, 44100, "64k", "-aac_pns 1"},
              {"tools_51_48k_192k", 6, 48000, "192k", "-aac_pns 0"}};
  uint32_t seed = 1;
  for (const Src &c : srcs) {
    const std::string aac = make_aac(c.name, c.ch, c.rate, c.br, c.opts);
    tools_test::Adts s;
    ASSERT_TRUE(tools_test::split_adts(read_bytes(aac), s));
    hammer(s, seed++, c.name);
  }
  // The written LTP and coupling streams.
  const std::string ltp =
      make_aac("tools_ltp_mono_44k_64k", 1, 44100, "64k", "-strict -2 -profile:a aac_ltp -aac_ltp 1 -aac_pns 0");
  tools_test::Adts s;
  ASSERT_TRUE(tools_test::split_adts(read_bytes(ltp), s));
  int written = 0;
  hammer(with_ltp(s, 44100, written), seed++, "LTP written");
  const std::string base = cce_base();
  tools_test::Adts b;
  ASSERT_TRUE(tools_test::split_adts(read_bytes(base), b));
  for (const CceCase &c : {CceCase{"", false, 0, 1, 2, false, 5, false}, CceCase{"", true, 0, 0, 3, true, -2, true}}) {
    const auto m = with_cce(b, 44100, c);
    ASSERT_FALSE(m.units.empty());
    hammer(m, seed++, c.ind_sw ? "CCE independent" : "CCE dependent");
  }
}

}  // namespace
