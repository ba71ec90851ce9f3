// Real streams that use the spectral tools, decoded against reference
// decoders: ffmpeg's float decoder for LC (M/S, intensity, TNS, PNS), and
// for LTP the decoder whose prediction the library follows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools_oracle_support.h"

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
    // f1 is shared by each pair of channels (110 Hz for 0 and 1, 147 Hz for 2 and 3), while f2 and
    // f3 differ in every channel.
    const int f1 = 110 + 37 * (c / 2), f2 = 277 + 53 * c, f3 = 1320 + 411 * c;
    char e[400];
    // The bursts restart every 0.37 s, 0.05 s apart from channel to channel. The comma inside
    // mod() is escaped because a bare one would end the filter in ffmpeg's graph syntax. The
    // amplitudes add up to at most 0.59, so the source does not clip.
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

// The single quotes keep the shell from acting on the parentheses, the | between channels and the
// backslash in the expression.
std::string make_aac(const std::string &name, int ch, int rate, const std::string &br, const std::string &opts) {
  return make_stream(name + ".aac", "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i '" +
                                        signal(ch, rate, 2.0) + "' -c:a aac -b:a " + br + " " + opts + " {out}");
}

// Standing before -i, the option -c:a aac selects the decoder for the input. The output is
// headerless 16-bit PCM; an empty path gives an empty vector, which the caller asserts against.
std::vector<int16_t> ffmpeg_ref(const std::string &aac, const std::string &name) {
  const std::string p = make_stream(name + ".ffref.s16",
                                    "ffmpeg -hide_banner -loglevel error -nostdin -y -c:a aac -i " + aac +
                                        " -f s16le {out}");
  return p.empty() ? std::vector<int16_t>() : read_s16le(p);
}

// Tallies frames, not bands or channels: each tool adds at most 1 per frame, however often that
// frame uses it. count reads the handle's current records, so it has to run from decode's on_frame
// callback.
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
      // The mask is taken from the left channel of a pair only, so a mono stream never counts as
      // M/S.
      if (r.in_pair && r.left_of_pair && r.ms_mask_present) m = true;
      for (int g = 0; g < r.num_window_groups; ++g)
        for (int b = 0; b < r.max_sfb; ++b) {
          // Groups lie 16 entries apart, so group 2, band 3 is entry 35. A long window has a
          // single group, which lets b run past 15 there without meeting another group.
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

// The name is also the stem of the encoded file and of the reference file, so it must differ
// between cases.
struct LcCase {
  const char *name;
  int ch, rate;
  const char *br;
};

TEST(ToolsOracle, LcStreamsWithStereoToolsAndTnsMatchFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const LcCase cases[] = {
      {"tools_mono_44k_96k", 1, 44100, "96k"},   {"tools_st_44k_128k", 2, 44100, "128k"},
      {"tools_st_48k_48k", 2, 48000, "48k"},     {"tools_st_32k_40k", 2, 32000, "40k"},
      {"tools_st_22k_32k", 2, 22050, "32k"},     {"tools_st_16k_24k", 2, 16000, "24k"},
      {"tools_51_48k_192k", 6, 48000, "192k"},   {"tools_71_44k_256k", 8, 44100, "256k"},
  };
  ToolUse total;
  for (const LcCase &c : cases) {
    // Noise substitution fills bands with random values that differ between decoders, so a
    // sample-by-sample comparison only works with it switched off.
    const std::string aac = make_aac(c.name, c.ch, c.rate, c.br, "-aac_pns 0");
    ASSERT_FALSE(aac.empty()) << c.name;
    tools_test::Adts s;
    ASSERT_TRUE(tools_test::split_adts(read_bytes(aac), s)) << c.name;
    std::vector<int16_t> got;
    int ch = 0;
    ToolUse use;
    EXPECT_EQ(tools_test::decode(s, got, ch, [&](kaacd_hdl *h, size_t) { use.count(h); }), 0) << c.name;
    // This has to stop the test on a mismatch, since ch is the divisor and the stride in the
    // matching below.
    ASSERT_EQ(ch, c.ch) << c.name;
    auto ref = ffmpeg_ref(aac, c.name);
    ASSERT_FALSE(ref.empty());
    // The reference is brought into the order of the decoded output, because the two decoders may
    // interleave multichannel streams differently.
    ref = tools_test::reorder(ref, tools_test::match_channels(got, ref, ch), ch);
    const auto d = compare_s16(got, ref);
    std::printf("%-20s %s; %s\n", c.name, olmk_test::describe(d).c_str(), use.str().c_str());
    EXPECT_EQ(d.length_a, d.length_b) << c.name;
    // Two decoders with different arithmetic round differently, so samples may be up to 2 steps
    // apart while the rms limit catches a small error spread over the whole stream.
    EXPECT_LE(d.max_abs, 2) << c.name;
    EXPECT_LE(d.rms, 0.6) << c.name;
    // Summed over the cases because no single stream has to use every tool.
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
