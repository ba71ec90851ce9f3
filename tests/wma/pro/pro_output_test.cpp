// WMA Pro output of real signals from the test-side writer: the library
// against ffmpeg's floating-point decoder, the downmix of 5.1 to stereo
// against the gains computed here, the 24- to 16-bit reduction and the
// one-buffer-per-channel layout.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/support/pro_cases.h"
#include "wma/tolerance.h"

namespace {

using namespace wma_writer;

// Interleaved samples of `bytes` each, as signed integers.
std::vector<int32_t> samples(const std::vector<uint8_t> &b, int bytes) {
  std::vector<int32_t> v(b.size() / static_cast<size_t>(bytes));
  for (size_t i = 0; i < v.size(); ++i) {
    const uint8_t *p = &b[i * static_cast<size_t>(bytes)];
    v[i] = bytes == 2 ? static_cast<int16_t>(p[0] | p[1] << 8) : ((p[0] | p[1] << 8 | p[2] << 16) ^ 0x800000) - 0x800000;
  }
  return v;
}

std::vector<int32_t> decode(const std::string &file, const std::string &tag, const std::string &opts, int bytes) {
  const std::string out = olmk_test::work_path(tag + ".raw");
  std::remove(out.c_str());
  olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + file + "' '" + out + "' --raw " + opts + " 2>/dev/null");
  return samples(olmk_test::read_bytes(out), bytes);
}

const ProCase *find_case(const std::vector<ProCase> &cases, const std::string &name) {
  for (const ProCase &c : cases)
    if (name == c.name) return &c;
  return nullptr;
}

TEST(WmaProOutput, WriterStreamsMatchFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const ProCase &c : pro_cases()) {
    SCOPED_TRACE(c.name);
    const ProStream ps = make_case(c);
    const int C = c.rc.fmt.channels, bits = c.rc.fmt.bits, B = bits / 8;
    const FfDecode ff = ffmpeg_decode(ps.file, std::string("out_") + c.name, C, bits);
    ASSERT_EQ(ff.status, 0);
    const std::string in = write_work_file(ps.file, std::string("out_") + c.name + ".wma");
    const auto ours = decode(in, std::string("out_") + c.name, "", B);
    ASSERT_EQ(ours.size(), ff.pcm[0].size() * static_cast<size_t>(C));
    EXPECT_EQ(static_cast<int64_t>(ff.pcm[0].size()), ps.samples);
    const double lsb16 = std::ldexp(1.0, bits - 16);
    double worst = 0, sum2 = 0, sig2 = 0;
    for (size_t i = 0; i < ff.pcm[0].size(); ++i)
      for (int ch = 0; ch < C; ++ch) {
        const double f = ff.pcm[static_cast<size_t>(ch)][i] / lsb16;
        const double d = ours[i * static_cast<size_t>(C) + static_cast<size_t>(ch)] / lsb16 - f;
        worst = std::max(worst, std::fabs(d));
        sum2 += d * d;
        sig2 += f * f;
      }
    const double rms = std::sqrt(sum2 / static_cast<double>(ours.size()));
    const double snr = 10 * std::log10(sig2 / (sum2 > 0 ? sum2 : 1e-9));
    bool rotations = false;
    for (Xform x : c.rc.xforms) rotations = rotations || x == Xform::kRotation;
    if (rotations) {
      // The matrices of coded rotations are rounded to eight fraction bits,
      // ffmpeg's are not: the difference is that rounding, 50 to 60 dB down
      // (without it these streams come within 2 LSB of ffmpeg as well).
      EXPECT_GT(snr, 48.0);
    } else {
      EXPECT_LE(worst, wma_tolerance::kMaxLsbPro);
      EXPECT_LE(rms, wma_tolerance::kMaxRmsLsbPro);
    }
    std::printf("%-22s max %.2f LSB16, rms %.3f LSB16, %.1f dB below the signal\n", c.name, worst, rms, snr);
  }
}

// Stereo gains of 5.1 (FL FR FC LFE BL BR): each speaker panned between
// the two front speakers at +-30 degrees enclosing it (constant power), the
// rows normalised to thousandths with the louder row summing to one, then
// the LFE mixed in at 0.2 / (2 + 0.2) with the rest scaled by 2 / (2 + 0.2).
std::array<std::array<double, 6>, 2> stereo_gains_51() {
  const double pi = 3.14159265358979;
  const double angle[5] = {330, 30, 0, 225, 135};  // FL FR FC BL BR
  double g[2][5] = {};
  for (int k = 0; k < 5; ++k) {
    // Output order by angle: FR (30), FL (330); arcs 300 (FR->FL) and 60.
    double d, arc;
    int lower, upper;
    if (angle[k] >= 30 && angle[k] < 330) {
      d = angle[k] - 30, arc = 300, lower = 1, upper = 0;
    } else {
      d = angle[k] >= 330 ? angle[k] - 330 : angle[k] + 30, arc = 60, lower = 0, upper = 1;
    }
    const double x = d / arc * pi / 2;
    g[lower][k] = std::max(0.0, std::cos(x));
    g[upper][k] = std::max(0.0, std::sin(x));
    if (std::fabs(std::cos(x)) < 1e-6) g[lower][k] = 0;
  }
  double m = 0;
  for (auto &row : g) m = std::max(m, row[0] + row[1] + row[2] + row[3] + row[4]);
  const int map[6] = {0, 1, 2, -1, 3, 4};  // channel -> speaker (LFE -1)
  std::array<std::array<double, 6>, 2> gain{};
  for (int r = 0; r < 2; ++r)
    for (int ch = 0; ch < 6; ++ch)
      gain[static_cast<size_t>(r)][static_cast<size_t>(ch)] =
          map[ch] < 0 ? 0.2 / 2.2 : std::trunc(g[r][map[ch]] * 1000 / m + 0.5) / 1000 * 2 / 2.2;
  return gain;
}

TEST(WmaProOutput, DownmixDepthAndLayout) {
  const auto cases = pro_cases();
  const ProCase *c = find_case(cases, "surround51_24bit");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->rc.fmt.mask, 0x3Fu);
  const ProStream ps = make_case(*c);
  const std::string in = write_work_file(ps.file, "out_dnmix.wma");
  const auto six = decode(in, "out_dnmix_6", "--bytes 3", 3);
  const auto six16 = decode(in, "out_dnmix_6_16", "--bytes 2", 2);
  const auto planar = decode(in, "out_dnmix_planar", "--bytes 3 --planar", 3);
  const auto two = decode(in, "out_dnmix_2", "--channels 2 --bytes 3", 3);
  const auto mono = decode(in, "out_dnmix_1", "--channels 1 --bytes 2", 2);
  const size_t n = six.size() / 6;
  ASSERT_EQ(static_cast<int64_t>(n), ps.samples);
  ASSERT_EQ(two.size(), 2 * n);
  ASSERT_EQ(mono.size(), n);
  EXPECT_EQ(planar, six);
  // 16-bit output of a 24-bit stream: the upper 16 bits of every sample.
  ASSERT_EQ(six16.size(), six.size());
  for (size_t i = 0; i < six.size(); ++i) ASSERT_EQ(six16[i], six[i] >> 8) << i;

  const auto gain = stereo_gains_51();
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_NEAR(gain[r][0] + gain[r][1] + gain[r][2] + gain[r][3] + gain[r][4] + gain[r][5], 1.0, 0.002);
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
      double want = 0;
      for (size_t ch = 0; ch < 6; ++ch) want += gain[r][ch] * six[i * 6 + ch];
      want = std::max(-8388608.0, std::min(8388607.0, want));
      worst = std::max(worst, std::fabs(two[i * 2 + r] - want));
    }
    EXPECT_LT(worst, 8.0) << "row " << r;  // Q23 gains, truncated products
  }
  // Mono: every non-LFE speaker at a fifth (the LFE scaled like the rest).
  double worst = 0;
  for (size_t i = 0; i < n; ++i) {
    double want = 0;
    for (int ch = 0; ch < 6; ++ch) want += (ch == 3 ? 0.2 / 1.2 : 0.2 / 1.2) * six[i * 6 + static_cast<size_t>(ch)];
    worst = std::max(worst, std::fabs(mono[i] - std::floor(std::max(-8388608.0, std::min(8388607.0, want)) / 256)));
  }
  EXPECT_LT(worst, 2.0);
}

TEST(WmaProOutput, StereoDownmixAgainstFfmpeg) {
  // olmk-decode --channels 2 on 5.1 against ffmpeg's six channels with the
  // stereo gains applied here, at 16-bit scale. With 24-bit output the
  // downmix's own truncations are 1/256 of a 16-bit LSB, so the oracle
  // bounds hold. With 16-bit output each of the six products is truncated
  // by up to one LSB, about half an LSB each on average: up to 6 LSB more at
  // most and some 3 LSB of offset in the RMS.
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *stream;
    int bytes;
    double max, rms;
  } cases[] = {{"surround51_24bit", 3, wma_tolerance::kMaxLsbPro, wma_tolerance::kMaxRmsLsbPro},
               {"surround51_rotations", 2, wma_tolerance::kMaxLsbPro + 6, wma_tolerance::kMaxRmsLsbPro + 3}};
  const auto all = pro_cases();
  const auto gain = stereo_gains_51();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.stream);
    const ProCase *c = find_case(all, k.stream);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->rc.fmt.mask, 0x3Fu);
    const ProStream ps = make_case(*c);
    const std::string tag = std::string("out_dnmix_ff_") + k.stream;
    const FfDecode ff = ffmpeg_decode(ps.file, tag, 6, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    const auto two = decode(write_work_file(ps.file, tag + ".wma"), tag, "--channels 2 --bytes " + std::to_string(k.bytes), k.bytes);
    const size_t n = ff.pcm[0].size();
    ASSERT_EQ(static_cast<int64_t>(n), ps.samples);
    ASSERT_EQ(two.size(), 2 * n);
    const double unit = k.bytes == 3 ? 256.0 : 1.0;
    double worst = 0, sq = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t r = 0; r < 2; ++r) {
        double want = 0;
        for (size_t ch = 0; ch < 6; ++ch) want += gain[r][ch] * ff.pcm[ch][i];
        want = std::max(-32768.0, std::min(32767.0, want));
        const double d = std::fabs(two[2 * i + r] / unit - want);
        worst = std::max(worst, d);
        sq += d * d;
      }
    const double rms = std::sqrt(sq / static_cast<double>(2 * n));
    std::printf("%s to stereo, %d-bit out: max %.2f LSB16, rms %.3f LSB16 against ffmpeg's downmixed here\n", k.stream,
                8 * k.bytes, worst, rms);
    EXPECT_LE(worst, k.max);
    EXPECT_LE(rms, k.rms);
  }
}

TEST(WmaProOutput, HalfRateFollowsTheFullRateSignal) {
  // A 96 kHz music stream at half rate: half the samples, and each sample
  // the full-rate output band-limited to 24 kHz, halfway between the two
  // full-rate samples it replaces.
  const auto cases = pro_cases();
  const ProCase *base = find_case(cases, "stereo_96k_24bit");
  ASSERT_NE(base, nullptr);
  ProCase c = *base;
  c.signal = Signal::kMusic;
  const ProStream ps = make_case(c);
  const std::string in = write_work_file(ps.file, "out_half.wma");
  const auto full = decode(in, "out_half_full", "--bytes 3", 3);
  const auto half = decode(in, "out_half_half", "--bytes 3 --half-rate", 3);
  const size_t n = full.size() / 2, m = half.size() / 2;
  ASSERT_EQ(static_cast<int64_t>(n), ps.samples);
  ASSERT_EQ(m, n / 2);
  const double pi = 3.14159265358979;
  const int taps = 96;
  double e2 = 0, s2 = 0;
  for (size_t t = 200; t + 200 < m; ++t)
    for (int ch = 0; ch < 2; ++ch) {
      const double at = 2.0 * static_cast<double>(t) + 0.5;
      double want = 0;
      for (int j = -taps; j <= taps; ++j) {
        const long k = static_cast<long>(2 * t) + j;
        if (k < 0 || k >= static_cast<long>(n)) continue;
        const double x = (at - static_cast<double>(k)) / 2;  // lowpass at a quarter of the full rate
        const double w = 0.5 + 0.5 * std::cos(pi * (at - static_cast<double>(k)) / (taps + 1));
        want += full[static_cast<size_t>(k) * 2 + static_cast<size_t>(ch)] * 0.5 * (x == 0 ? 1 : std::sin(pi * x) / (pi * x)) * w;
      }
      const double d = half[t * 2 + static_cast<size_t>(ch)] - want;
      e2 += d * d;
      s2 += want * want;
    }
  const double snr = 10 * std::log10(s2 / e2);
  std::printf("half rate: %.1f dB below the band-limited full-rate signal\n", snr);
  EXPECT_GT(snr, 30.0);
}

TEST(WmaProOutput, HalfRateAgainstHalfSizeTransforms) {
  // ffmpeg decodes only at the full rate, where it gives the writer's own
  // synthesis of the stream's coefficients. The same synthesis with the
  // lower half of each sub-frame's coefficients through half-size
  // transforms and windows is what half-rate output is; the library's
  // half-rate output (olmk-decode --half-rate) is held to it with the
  // oracle bounds, at 16-bit scale.
  OLMK_REQUIRE_TOOL("ffmpeg");
  const auto cases = pro_cases();
  const ProCase *c96 = find_case(cases, "stereo_96k_24bit");
  ASSERT_NE(c96, nullptr);
  ProCase c88 = recipe("surround51_88k", 6, 0x3F, 88200, 16, 16, 49152, Tiling::kRandomPerChannel,
                       {Xform::kPredefined, Xform::kMidSide, Xform::kIdentity}, 56, Signal::kSpeech, 0.8);
  c88.rc.masks = c88.rc.vec_counts = true;
  c88.rc.max_modifier = 2;
  c88.rc.seed = 31;
  for (ProCase c : {*c96, c88}) {
    const char *name = c.name;
    SCOPED_TRACE(name);
    c.rc.half_rate_expected = true;
    const ProStream ps = make_case(c);
    const int C = c.rc.fmt.channels;
    const std::string tag = std::string("out_halfsize_") + name;
    const FfDecode ff = ffmpeg_decode(ps.file, tag, C, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    ASSERT_EQ(static_cast<int64_t>(ff.pcm[0].size()), ps.samples);
    const double lsb16 = std::ldexp(1.0, c.rc.fmt.bits - 16);
    double ff_worst = 0;
    for (size_t ch = 0; ch < static_cast<size_t>(C); ++ch)
      for (size_t i = 0; i < ff.pcm[ch].size(); ++i) ff_worst = std::max(ff_worst, std::fabs(ff.pcm[ch][i] - ps.expected[ch][i] / lsb16));
    EXPECT_LT(ff_worst, 0.1);
    const auto half = decode(write_work_file(ps.file, tag + ".wma"), tag, "--bytes 3 --half-rate", 3);
    const size_t m = ps.expected_half[0].size();
    ASSERT_EQ(half.size(), m * static_cast<size_t>(C));
    double worst = 0, sq = 0;
    for (size_t i = 0; i < m; ++i)
      for (size_t ch = 0; ch < static_cast<size_t>(C); ++ch) {
        const double d = std::fabs(half[i * static_cast<size_t>(C) + ch] / 256.0 - ps.expected_half[ch][i] / lsb16);
        worst = std::max(worst, d);
        sq += d * d;
      }
    const double rms = std::sqrt(sq / static_cast<double>(m * static_cast<size_t>(C)));
    std::printf("%s at half rate: max %.2f LSB16, rms %.3f LSB16 against half-size transforms (ffmpeg at full rate within %.3f)\n",
                name, worst, rms, ff_worst);
    EXPECT_LE(worst, wma_tolerance::kMaxLsbPro);
    EXPECT_LE(rms, wma_tolerance::kMaxRmsLsbPro);
  }
}

TEST(WmaProOutput, CallersFoldDownMatrix) {
  // A caller's 5.1-to-stereo matrix in 1/65536 dB through the decoder
  // context: fronts at 0 dB, centre at -6 dB to both, surrounds at -3 dB to
  // their side, the LFE left out.
  const auto cases = pro_cases();
  const ProCase *c = find_case(cases, "surround51_24bit");
  ASSERT_NE(c, nullptr);
  const ProStream ps = make_case(*c);
  const std::string in = write_work_file(ps.file, "out_fold.wma");
  const auto six = decode(in, "out_fold_6", "--bytes 3", 3);
  const int32_t none = INT32_MIN, m6 = -6 * 65536, m3 = -3 * 65536;
  const int32_t fold[6 * 2] = {0, none, none, 0, m6, m6, none, none, m3, none, none, m3};
  kwma_init();
  kwmad_cfg cfg{};
  cfg.layout = 1;
  cfg.out_channels = 2;
  cfg.out_bytes = 3;
  cfg.channels = 6;
  cfg.sample_rate = c->rc.fmt.rate;
  cfg.avg_bytes = c->rc.fmt.avg_bytes;
  cfg.block_align = c->rc.fmt.block_align;
  cfg.bits = 24;
  cfg.full_rate = 1;
  cfg.enc_options = c->rc.fmt.enc_options();
  cfg.channel_mask = 0x3F;
  cfg.format_tag = 0x162;
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  ASSERT_NE(h, nullptr);
  kwmad_dec_ctx *ctx = kwmad_dec_context(h);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(kwmad_init_ch_dnmix(ctx, fold, 6, 0x3F, 2, 0x3), 0u);
  std::vector<uint8_t> buf(1 << 20), got;
  for (const auto &pk : ps.packets) {
    size_t pos = 0;
    for (int idle = 0; pos < pk.size() && idle < 4;) {
      kcmn_bs_in bin{};
      bin.data = const_cast<uint8_t *>(pk.data()) + pos;
      bin.size = static_cast<int32_t>(pk.size() - pos);
      kcmn_pcm_out out{};
      out.buf[0] = buf.data();
      kcmn_frame_info info{};
      ASSERT_EQ(kwmad_decode(h, &bin, &out, &info), 0);
      got.insert(got.end(), buf.begin(), buf.begin() + out.bytes[0]);
      pos += info.consumed;
      idle = info.consumed == 0 && !info.has_output ? idle + 1 : 0;
    }
  }
  kwmad_delete(h);
  const auto two = samples(got, 3);
  const size_t n = six.size() / 6;
  ASSERT_EQ(two.size(), 2 * n);
  const double g6 = std::pow(10.0, -6 / 20.0), g3 = std::pow(10.0, -3 / 20.0);
  double worst = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t *x = &six[i * 6];
    const double l = x[0] + g6 * x[2] + g3 * x[4], r = x[1] + g6 * x[2] + g3 * x[5];
    const double want[2] = {std::max(-8388608.0, std::min(8388607.0, l)), std::max(-8388608.0, std::min(8388607.0, r))};
    for (int k = 0; k < 2; ++k) worst = std::max(worst, std::fabs(two[i * 2 + static_cast<size_t>(k)] - want[k]));
  }
  EXPECT_LT(worst, 4.0);
}

TEST(WmaProOutput, EndTrimAfterShortLastSubframes) {
  // A stream whose last frame ends in a sub-frame shorter than the frame:
  // the end trim still leaves exactly the source's samples, as in ffmpeg.
  OLMK_REQUIRE_TOOL("ffmpeg");
  const auto cases = pro_cases();
  const ProCase *base = find_case(cases, "stereo_ms_masks");
  ASSERT_NE(base, nullptr);
  bool tested = false;
  for (uint32_t seed = 1; seed < 12 && !tested; ++seed) {
    ProCase c = *base;
    c.rc.full_last_frames = false;
    c.rc.seed = seed;
    const ProStream ps = make_case(c);
    const int N = c.rc.fmt.frame();
    if (ps.frames.empty() || ps.frames.back().tiling[0].back() == N) continue;
    tested = true;
    const FfDecode ff = ffmpeg_decode(ps.file, "out_endtrim", 2, 16);
    const std::string in = write_work_file(ps.file, "out_endtrim.wma");
    const auto ours = decode(in, "out_endtrim", "", 2);
    EXPECT_EQ(static_cast<int64_t>(ff.pcm[0].size()), ps.samples);
    EXPECT_EQ(static_cast<int64_t>(ours.size() / 2), ps.samples);
  }
  EXPECT_TRUE(tested);
}

// A writer stream through kwmad_* with the handle's output layout, after an
// optional call that installs a matrix; `installed` gets that call's result.
std::vector<int32_t> decode_with(const ProStream &ps, const ProFormat &f, uint32_t out_ch, uint32_t bytes,
                                 const std::function<uint32_t(kwmad_dec_ctx *)> &install = nullptr,
                                 uint32_t *installed = nullptr) {
  kwmad_cfg cfg = pro_cfg(f, bytes);
  cfg.out_channels = out_ch;
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  EXPECT_NE(h, nullptr);
  std::vector<int32_t> pcm;
  if (h == nullptr) return pcm;
  if (install) {
    const uint32_t r = install(kwmad_dec_context(h));
    if (installed) *installed = r;
  }
  std::vector<uint8_t> buf(393216 + 64);
  int32_t bad = 0;
  const int W = out_ch ? static_cast<int>(out_ch) : f.channels;
  for (const auto &p : ps.packets) feed_packet(h, p, W, bytes, buf, pcm, &bad, nullptr);
  EXPECT_EQ(bad, 0);
  kwmad_delete(h);
  return pcm;
}

TEST(WmaProOutput, InstalledMatrixOnEqualLayouts) {
  // A caller's matrix on a handle whose output layout is the coded one: it
  // applies all the same. Gains in 1/65536 dB, input-major; the output is
  // the matrix with the gains computed here applied to the plain decode.
  const int32_t none = INT32_MIN;
  struct Case {
    const char *stream;
    uint32_t bytes;
    std::vector<int32_t> db;  // in_channels x channels
  } cases[] = {
      // Left takes right at -6 dB, right takes left at +2 dB and itself at -3 dB.
      {"stereo_ms_masks", 2, {0, 2 * 65536, -6 * 65536, -3 * 65536}},
      // 5.1: the fronts swapped, centre into both fronts at -4.5 dB, the rest as is.
      {"surround51_24bit", 3, {none, 0, none, none, none, none,
                               0, none, none, none, none, none,
                               -294912, -294912, 0, none, none, none,
                               none, none, none, 0, none, none,
                               none, none, none, none, 0, none,
                               none, none, none, none, none, 0}},
  };
  const auto all = pro_cases();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.stream);
    const ProCase *c = find_case(all, k.stream);
    ASSERT_NE(c, nullptr);
    const ProFormat &f = c->rc.fmt;
    const int C = f.channels;
    const ProStream ps = make_case(*c);
    const std::vector<int32_t> plain = decode_with(ps, f, 0, k.bytes);
    uint32_t r = 1;
    const std::vector<int32_t> mixed = decode_with(
        ps, f, 0, k.bytes,
        [&](kwmad_dec_ctx *ctx) { return kwmad_init_ch_dnmix(ctx, k.db.data(), C, f.mask, C, f.mask); }, &r);
    EXPECT_EQ(r, 0u);
    ASSERT_EQ(plain.size(), static_cast<size_t>(ps.samples * C));
    ASSERT_EQ(mixed.size(), plain.size());
    const double lim = k.bytes == 2 ? 32767 : 8388607;
    double worst = 0;
    for (size_t t = 0; t < plain.size(); t += static_cast<size_t>(C))
      for (int o = 0; o < C; ++o) {
        double want = 0;
        for (int i = 0; i < C; ++i) {
          const int32_t g = k.db[static_cast<size_t>(i * C + o)];
          if (g != none) want += std::pow(10.0, g / (20.0 * 65536)) * plain[t + static_cast<size_t>(i)];
        }
        want = std::max(-lim - 1, std::min(lim, want));
        worst = std::max(worst, std::fabs(mixed[t + static_cast<size_t>(o)] - want));
      }
    std::printf("%s: installed matrix within %.2f of the gains applied here\n", k.stream, worst);
    // Gains truncated to 23 fraction bits, each product truncated.
    EXPECT_LE(worst, C + 1.0);
  }
}

TEST(WmaProOutput, InstalledMatrixOfAnotherShapeIsRefused) {
  // A 5.1 stream decoded to stereo: a matrix that does not take six channels
  // to two, or derived layouts that are refused, leave the handle's own
  // downmix in force.
  const auto all = pro_cases();
  const ProCase *c = find_case(all, "surround51_24bit");
  ASSERT_NE(c, nullptr);
  const ProFormat &f = c->rc.fmt;
  const ProStream ps = make_case(*c);
  const std::vector<int32_t> own = decode_with(ps, f, 2, 2);
  ASSERT_EQ(own.size(), static_cast<size_t>(ps.samples * 2));
  const std::vector<int32_t> zeros(6 * 2, 0);
  const std::function<uint32_t(kwmad_dec_ctx *)> calls[] = {
      [&](kwmad_dec_ctx *ctx) { return kwmad_init_ch_dnmix(ctx, zeros.data(), 2, 0x3, 2, 0x3); },   // two inputs
      [&](kwmad_dec_ctx *ctx) { return kwmad_init_ch_dnmix(ctx, zeros.data(), 6, 0x3F, 1, 0x4); },  // one output
      [&](kwmad_dec_ctx *ctx) { return kwmad_init_ch_dnmix(ctx, nullptr, 6, 0x3F, 2, 0x7); },        // mask of three
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    uint32_t r = 0;
    const std::vector<int32_t> got = decode_with(ps, f, 2, 2, calls[i], &r);
    EXPECT_EQ(r, 0x80070057u);
    EXPECT_EQ(got, own);
  }
}

}  // namespace
