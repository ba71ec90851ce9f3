// WMA version 1 and 2 streams decoded by olmk-decode against ffmpeg's float
// decoder, the shared sample files, and damaged input through the tool.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wma/tolerance.h"

namespace {

std::string tool() { return OLMK_DECODE_TOOL; }

std::string make_wma(const std::string &codec, int ch, int rate, const std::string &br) {
  const std::string name = "wma_" + codec + "_" + std::to_string(ch) + "_" + std::to_string(rate) + "_" + br + ".wma";
  return olmk_test::make_stream(name, "sh '" + olmk_test::source_dir() + "/tests/oracle/wma/make_wma.sh' {out} " + codec +
                                          " " + std::to_string(ch) + " " + std::to_string(rate) + " " + br);
}

std::vector<int16_t> decode_ours(const std::string &in, const std::string &tag, const std::string &extra = "") {
  const std::string out = olmk_test::work_path(tag + ".ours.raw");
  std::remove(out.c_str());
  olmk_test::run("'" + tool() + "' '" + in + "' '" + out + "' --raw " + extra + " 2>/dev/null");
  return olmk_test::read_s16le(out);
}

std::vector<int16_t> decode_ffmpeg(const std::string &in, const std::string &tag) {
  const std::string out = olmk_test::make_stream(
      tag + ".ref.raw", "ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" + in + "' -f s16le {out}");
  return out.empty() ? std::vector<int16_t>() : olmk_test::read_s16le(out);
}

// Our output may lag or lead ffmpeg's by whole frames (the two treat the
// decoder delay differently, and a silent first frame is skipped whole):
// find the lag in samples per channel that fits best.
long best_lag(const std::vector<int16_t> &ours, const std::vector<int16_t> &ref, int ch) {
  long best = 0;
  double best_err = -1;
  for (long lag = -4096; lag <= 4096; lag += 256) {
    double e = 0;
    size_t n = 0;
    for (long i = 8192L * ch; i < static_cast<long>(ref.size()) && n < 40000; i += 3, ++n) {
      const long j = i + lag * ch;
      if (j < 0 || j >= static_cast<long>(ours.size())) continue;
      const double d = static_cast<double>(ours[static_cast<size_t>(j)]) - ref[static_cast<size_t>(i)];
      e += d * d;
    }
    if (n > 0 && (best_err < 0 || e < best_err)) {
      best_err = e;
      best = lag;
    }
  }
  return best;
}

struct Case {
  const char *codec;
  int ch, rate;
  const char *br;
  double min_snr;
};

TEST(WmaStreams, MatchFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  // Version 2 high-rate streams agree with ffmpeg's float decoder to 1 LSB
  // (about 78 dB). Mid-rate streams (noise substitution) carry pseudo-random
  // noise that no two decoders share, which bounds their SNR (v1 48 kHz at
  // 128 kbit/s and v2 44.1 kHz at 32 kbit/s use it).
  const Case cases[] = {
      {"wmav2", 2, 44100, "128k", 75}, {"wmav2", 1, 44100, "64k", 75},  {"wmav2", 2, 48000, "160k", 75},
      {"wmav2", 2, 32000, "96k", 75},  {"wmav2", 1, 22050, "32k", 75},  {"wmav1", 1, 22050, "32k", 68},
      {"wmav1", 2, 44100, "128k", 68}, {"wmav1", 1, 32000, "48k", 38},  {"wmav1", 2, 48000, "128k", 38},
      {"wmav2", 2, 44100, "32k", 30},  {"wmav2", 1, 16000, "24k", 20},
  };
  for (const Case &c : cases) {
    const std::string tag = std::string(c.codec) + "_" + std::to_string(c.ch) + "_" + std::to_string(c.rate) + "_" + c.br;
    const std::string in = make_wma(c.codec, c.ch, c.rate, c.br);
    ASSERT_FALSE(in.empty()) << tag;
    const auto ref = decode_ffmpeg(in, tag);
    const auto ours = decode_ours(in, tag);
    ASSERT_FALSE(ref.empty()) << tag;
    const long diff = static_cast<long>(ours.size()) - static_cast<long>(ref.size());
    ASSERT_LE(diff < 0 ? -diff : diff, 2 * 2048 * c.ch) << tag;
    const long lag = best_lag(ours, ref, c.ch);
    // Align: ours[i + lag * ch] pairs with ref[i].
    const long skip_ref = lag < 0 ? -lag * c.ch : 0, skip_ours = lag > 0 ? lag * c.ch : 0;
    const size_t n = std::min(ours.size() - static_cast<size_t>(skip_ours), ref.size() - static_cast<size_t>(skip_ref));
    std::vector<int16_t> a(ours.begin() + skip_ours, ours.begin() + skip_ours + static_cast<long>(n));
    std::vector<int16_t> b(ref.begin() + skip_ref, ref.begin() + skip_ref + static_cast<long>(n));
    ASSERT_GT(n, ref.size() * 3 / 4) << tag;
    const auto d = olmk_test::compare_s16(a, b);
    RecordProperty(tag, olmk_test::describe(d));
    std::printf("%s lag %ld: %s\n", tag.c_str(), lag, olmk_test::describe(d).c_str());
    EXPECT_GE(d.snr_db, c.min_snr) << tag;
  }
}

std::vector<float> decode_ffmpeg_float(const std::string &in, const std::string &tag) {
  const std::string out = olmk_test::make_stream(
      tag + ".ref.f32", "ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" + in + "' -f f32le {out}");
  const auto b = out.empty() ? std::vector<uint8_t>() : olmk_test::read_bytes(out);
  std::vector<float> v(b.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

// Energy of ours and ffmpeg's output in bands of 16 DFT bins of 512-sample
// blocks, summed over the stream: the noise generators differ, their level must not.
double worst_band_db(const std::vector<int16_t> &ours, const std::vector<float> &ref, int ch, long lag) {
  constexpr int kN = 512, kBand = 16;
  std::vector<double> ea(kN / 2 / kBand), eb(kN / 2 / kBand);
  std::vector<double> cs(kN), sn(kN);
  for (int i = 0; i < kN; ++i) {
    cs[static_cast<size_t>(i)] = std::cos(2 * M_PI * i / kN);
    sn[static_cast<size_t>(i)] = std::sin(2 * M_PI * i / kN);
  }
  const long frames = static_cast<long>(ref.size()) / ch;
  for (long start = 4096; start + kN + lag < static_cast<long>(ours.size()) / ch && start + kN < frames; start += 4 * kN) {
    for (int c = 0; c < ch; ++c)
      for (int k = 1; k < kN / 2; ++k) {
        double ar = 0, ai = 0, br = 0, bi = 0;
        for (int i = 0; i < kN; ++i) {
          const double w = 0.5 - 0.5 * cs[static_cast<size_t>(i)];
          const double x = w * ours[static_cast<size_t>((start + lag + i) * ch + c)];
          const double y = w * 32768.0 * ref[static_cast<size_t>((start + i) * ch + c)];
          const size_t t = static_cast<size_t>((k * i) % kN);
          ar += x * cs[t];
          ai -= x * sn[t];
          br += y * cs[t];
          bi -= y * sn[t];
        }
        ea[static_cast<size_t>(k / kBand)] += ar * ar + ai * ai;
        eb[static_cast<size_t>(k / kBand)] += br * br + bi * bi;
      }
  }
  double worst = 0, top = 0;
  for (double e : eb) top = std::max(top, e);
  for (size_t b = 0; b < ea.size(); ++b) {
    if (eb[b] < 3e-5 * top) continue;  // 45 dB down: nothing to speak of (above the cut-off)
    worst = std::max(worst, std::fabs(10 * std::log10((ea[b] + 1) / (eb[b] + 1))));
  }
  return worst;
}

// ffmpeg-made streams at the rates, channel counts and rates the encoder
// offers: ffmpeg starts one frame later and so outputs as many samples as
// we do; without noise coding we agree with its float output to the
// truncation of the last shift; with noise coding the bands' levels agree.
// The set holds streams whose first packet or last frame ends in a code word
// shorter than the decoder's look-ahead, and quiet version 1 passages.
TEST(WmaStreams, SampleCountsAndPrecision) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Row {
    const char *codec;
    int ch, rate;
    const char *br;
    bool noise;
  };
  const Row rows[] = {
      {"wmav1", 1, 8000, "24k", false},  {"wmav1", 1, 16000, "48k", true},  {"wmav1", 1, 22050, "48k", false},
      {"wmav1", 2, 32000, "64k", true},  {"wmav1", 1, 44100, "64k", false}, {"wmav1", 2, 44100, "192k", false},
      {"wmav1", 2, 48000, "192k", true}, {"wmav2", 1, 8000, "24k", false},  {"wmav2", 1, 16000, "24k", true},
      {"wmav2", 2, 22050, "64k", false}, {"wmav2", 1, 11025, "24k", true},  {"wmav2", 2, 48000, "160k", false},
  };
  for (const Row &c : rows) {
    const std::string tag = std::string(c.codec) + "_" + std::to_string(c.ch) + "_" + std::to_string(c.rate) + "_" + c.br;
    const std::string in = make_wma(c.codec, c.ch, c.rate, c.br);
    ASSERT_FALSE(in.empty()) << tag;
    const auto ref = decode_ffmpeg_float(in, tag);
    const auto ours = decode_ours(in, tag + "_counts");
    ASSERT_FALSE(ref.empty()) << tag;
    EXPECT_EQ(ours.size(), ref.size()) << tag;
    // ours[i + lag] pairs with ref[i]: lag is ffmpeg's start offset.
    long lag = 0;
    double best = -1;
    for (long l = 0; l <= 2048; l += 512) {
      double e = 0;
      for (long i = 0; i + l < static_cast<long>(ours.size()) / c.ch && i < 20000; ++i) {
        const double d = ours[static_cast<size_t>((i + l) * c.ch)] - 32768.0 * ref[static_cast<size_t>(i * c.ch)];
        e += d * d;
      }
      if (best < 0 || e < best) {
        best = e;
        lag = l;
      }
    }
    EXPECT_GT(lag, 0) << tag;
    if (c.noise) {
      const double db = worst_band_db(ours, ref, c.ch, lag);
      std::printf("%s: worst band %.2f dB\n", tag.c_str(), db);
      EXPECT_LT(db, 1.0) << tag;
      continue;
    }
    double sq = 0, mx = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(lag * c.ch); i < ours.size(); ++i, ++n) {
      const double d = ours[i] - 32768.0 * ref[i - static_cast<size_t>(lag * c.ch)];
      sq += d * d;
      mx = std::max(mx, std::fabs(d));
    }
    const double rms = std::sqrt(sq / static_cast<double>(n));
    std::printf("%s: max %.2f rms %.3f LSB\n", tag.c_str(), mx, rms);
    EXPECT_LE(mx, wma_tolerance::kMaxLsb) << tag;
    EXPECT_LE(rms, wma_tolerance::kMaxRmsLsb) << tag;
  }
}

// A -45 dBFS chord: version 1 codes it with quantisation steps below the
// table of steps, which must keep the level.
TEST(WmaStreams, QuietPassagesKeepTheirLevel) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const char *codec : {"wmav1", "wmav2"}) {
    const std::string tag = std::string("wma_quiet_") + codec;
    const std::string in = olmk_test::make_stream(
        tag + ".wma", std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                  "'aevalsrc=exprs=0.0028*sin(2*PI*220*t)+0.0028*sin(2*PI*277*t)+0.0028*sin(2*PI*330*t):s=44100:d=1' "
                                  "-c:a ") + codec + " -b:a 128k -f asf {out}");
    ASSERT_FALSE(in.empty());
    const auto ref = decode_ffmpeg_float(in, tag);
    const auto ours = decode_ours(in, tag);
    ASSERT_EQ(ours.size(), ref.size()) << codec;
    double sq = 0, mx = 0;
    for (size_t i = 2048; i < ours.size(); ++i) {
      const double d = ours[i] - 32768.0 * ref[i - 2048];
      sq += d * d;
      mx = std::max(mx, std::fabs(d));
    }
    EXPECT_LE(mx, wma_tolerance::kMaxLsb) << codec;
    EXPECT_LE(std::sqrt(sq / static_cast<double>(ours.size() - 2048)), wma_tolerance::kMaxRmsLsb) << codec;
  }
}

TEST(WmaStreams, DigitalSilenceStaysSilent) {
  const std::string in = olmk_test::testdata("wma/quodlibet_silence-1.wma");
  const auto ours = decode_ours(in, "wma_silence1");
  ASSERT_GT(ours.size(), 300000u);
  for (int16_t v : ours) ASSERT_EQ(v, 0);
  if (olmk_test::have_tool("ffmpeg")) {
    EXPECT_EQ(ours.size(), decode_ffmpeg(in, "wma_silence1").size());
  }
}

// ffmpeg-made streams of digital silence: the silent first frame is audio
// (streams without packet headers carry no priming frame), so every frame
// comes out, as many samples as ffmpeg gives.
TEST(WmaStreams, MadeSilenceKeepsEveryFrame) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const char *codec : {"wmav1", "wmav2"})
    for (int rate : {22050, 44100}) {
      const std::string tag = std::string("wma_made_silence_") + codec + "_" + std::to_string(rate);
      const std::string in = olmk_test::make_stream(
          tag + ".wma", "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i anullsrc=r=" + std::to_string(rate) +
                            ":cl=stereo -t 1 -c:a " + codec + " -b:a 64k -f asf {out}");
      ASSERT_FALSE(in.empty()) << tag;
      const auto ours = decode_ours(in, tag);
      const auto ref = decode_ffmpeg(in, tag);
      ASSERT_GT(ref.size(), 40000u) << tag;
      EXPECT_EQ(ours.size(), ref.size()) << tag;
      EXPECT_TRUE(std::all_of(ours.begin(), ours.end(), [](int16_t v) { return v == 0; })) << tag;
    }
}

TEST(WmaStreams, DamagedPacketNearTheEnd) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string in = olmk_test::testdata("wma/quodlibet_issue_29.wma");
  const auto ours = decode_ours(in, "wma_issue29", "--keep-going");
  const auto ref = decode_ffmpeg(in, "wma_issue29");
  ASSERT_GT(ours.size(), 60000u);
  ASSERT_GE(ref.size(), ours.size());
  std::vector<int16_t> cut(ref.begin(), ref.begin() + static_cast<long>(ours.size()));
  const auto d = olmk_test::compare_s16(ours, cut);
  std::printf("issue_29: %s\n", olmk_test::describe(d).c_str());
  EXPECT_GE(d.snr_db, 65.0);
  EXPECT_LE(d.max_abs, wma_tolerance::kMaxLsb);
}

// Damaged files never crash the decoder (the sanitizer build checks memory).
TEST(WmaStreams, DamagedInputDoesNotCrash) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  const std::string srcs[] = {make_wma("wmav2", 2, 44100, "128k"), make_wma("wmav1", 1, 22050, "32k"),
                              olmk_test::testdata("wma/quodlibet_issue_29.wma")};
  int k = 0;
  for (const std::string &src : srcs) {
    const auto orig = olmk_test::read_bytes(src);
    ASSERT_GT(orig.size(), 6000u);
    for (int v = 0; v < 6; ++v, ++k) {
      std::vector<uint8_t> bytes = orig;
      const auto noise = olmk_test::random_bytes(bytes.size(), 77u + static_cast<uint32_t>(k));
      if (v < 3) {
        // Flip bits in the data object, away from the header.
        for (size_t i = 6000; i < bytes.size(); i += 97 + 31 * v) bytes[i] ^= static_cast<uint8_t>(1u << (noise[i] & 7));
      } else if (v == 3) {
        for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = noise[i];
      } else {
        bytes.resize(bytes.size() * static_cast<size_t>(v) / 7);
      }
      const std::string path = olmk_test::work_path("wma_damaged_" + std::to_string(k) + ".wma");
      FILE *f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      const int rc = olmk_test::run("'" + tool() + "' '" + path + "' '" + path + ".wav' --keep-going >/dev/null 2>&1");
      EXPECT_TRUE(rc == 0 || rc == 1 << 8 || rc == 1) << path << " status " << rc;
    }
  }
}

}  // namespace
