// WMA Pro streams of the test-side writer decoded by the library (public
// API and olmk-decode) against ffmpeg's float wmapro decoder: equal sample
// counts, within 4 LSB at most and 1 LSB RMS at 16 bits (24-bit output is
// compared after dropping its low 8 bits' worth of scale).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/support/pro_cases.h"
#include "wma/tolerance.h"

namespace {

using namespace wma_writer;

struct Decoded {
  std::vector<int32_t> pcm;  // interleaved, in units of the output depth
  int32_t first_bad = 0;
  int32_t worst = 0;  // the largest result code seen
  int32_t create_err = 0;
  bool created = false;
};

// What happens before each packet: 0 feed it, 1 reset then feed it, 2 drop it.
enum PacketFate { kFeed, kResetFirst, kDrop };

// Every packet through the public API, each call fed the rest of its packet.
Decoded decode_api(const ProStream &ps, const ProFormat &f, uint32_t out_bytes,
                   PacketFate (*fate)(size_t) = [](size_t) { return kFeed; },
                   const std::vector<std::vector<uint8_t>> *packets = nullptr) {
  Decoded d;
  const kwmad_cfg cfg = pro_cfg(f, out_bytes);
  kwmad_hdl *h = kwmad_create(&cfg, &d.create_err);
  d.created = h != nullptr;
  if (!h) return d;
  std::vector<uint8_t> buf(393216 + 64);
  const auto &pk = packets ? *packets : ps.packets;
  for (size_t k = 0; k < pk.size(); ++k) {
    const auto &p = pk[k];
    const PacketFate what = fate(k);
    if (what == kDrop) continue;
    if (what == kResetFirst) {
      EXPECT_EQ(kwmad_reset(h), 0);
    }
    feed_packet(h, p, f.channels, out_bytes, buf, d.pcm, &d.first_bad, &d.worst);
  }
  kwmad_delete(h);
  return d;
}

// The whole stream at 16 bits through the API: created, no negative code,
// every sample.
::testing::AssertionResult decoded_whole(const ProStream &ps, const ProFormat &f, Decoded *d) {
  *d = decode_api(ps, f, 2);
  if (!d->created) return ::testing::AssertionFailure() << "not created: " << d->create_err;
  if (d->first_bad != 0) return ::testing::AssertionFailure() << "code " << d->first_bad;
  if (static_cast<int64_t>(d->pcm.size()) != ps.samples * f.channels)
    return ::testing::AssertionFailure() << d->pcm.size() << " samples, not " << ps.samples * f.channels;
  return ::testing::AssertionSuccess();
}

struct Diff {
  int64_t max = 0;
  double rms = 0;
};

// Ours (interleaved, `scale` output units per 16-bit LSB) against ffmpeg's
// float output scaled to 16 bits.
Diff diff16(const std::vector<int32_t> &ours, const FfDecode &ff, int channels, double scale) {
  Diff r;
  double sq = 0;
  size_t n = 0;
  for (size_t i = 0; i < ff.pcm[0].size(); ++i)
    for (int c = 0; c < channels; ++c, ++n) {
      const double ref = ff.pcm[static_cast<size_t>(c)][i];
      const double d = std::fabs(static_cast<double>(ours[i * static_cast<size_t>(channels) + static_cast<size_t>(c)]) / scale - ref);
      r.max = std::max<int64_t>(r.max, static_cast<int64_t>(std::ceil(d - 0.5)));
      sq += d * d;
    }
  r.rms = n ? std::sqrt(sq / static_cast<double>(n)) : 0;
  return r;
}

TEST(WmaProOracle, WriterStreamsMatchFfmpeg) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const ProCase &c : pro_cases()) {
    if (!c.library) continue;
    SCOPED_TRACE(c.name);
    const ProFormat &f = c.rc.fmt;
    const ProStream ps = make_case(c);
    const std::string tag = std::string("pro_oracle_") + c.name;
    // ffmpeg's output in 16-bit units.
    FfDecode ff = ffmpeg_decode(ps.file, tag, f.channels, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    ASSERT_EQ(static_cast<int64_t>(ff.pcm[0].size()), ps.samples);
    for (uint32_t bytes : {2u, 3u}) {
      if (bytes == 3 && f.bits != 24) continue;
      SCOPED_TRACE(bytes == 2 ? "16-bit output" : "24-bit output");
      const Decoded ours = decode_api(ps, f, bytes);
      ASSERT_TRUE(ours.created) << ours.create_err;
      EXPECT_EQ(ours.first_bad, 0);
      EXPECT_EQ(static_cast<int64_t>(ours.pcm.size()), ps.samples * f.channels);
      if (static_cast<int64_t>(ours.pcm.size()) != ps.samples * f.channels) continue;
      const Diff d = diff16(ours.pcm, ff, f.channels, bytes == 2 ? 1.0 : 256.0);
      std::printf("%-22s %d-bit out: max %lld LSB16, rms %.3f LSB16\n", c.name, 8 * static_cast<int>(bytes),
                  static_cast<long long>(d.max), d.rms);
      EXPECT_LE(d.max, wma_tolerance::kMaxLsbPro);
      EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
      // The demo tool gives the API's samples, from the file.
      const std::string in = olmk_test::work_path(tag + ".wma"), out = olmk_test::work_path(tag + ".ours.raw");
      std::remove(out.c_str());
      EXPECT_EQ(olmk_test::run("'" + std::string(OLMK_DECODE_TOOL) + "' '" + in + "' '" + out + "' --raw --bytes " +
                               std::to_string(bytes) + " 2>/dev/null"),
                0);
      const std::vector<uint8_t> raw = olmk_test::read_bytes(out);
      ASSERT_EQ(raw.size(), ours.pcm.size() * bytes);
      size_t mismatches = 0;
      for (size_t i = 0; i < ours.pcm.size(); ++i) {
        int32_t v = 0;
        if (bytes == 2) v = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        else v = static_cast<int32_t>(static_cast<uint32_t>(raw[3 * i]) << 8 | static_cast<uint32_t>(raw[3 * i + 1]) << 16 |
                                      static_cast<uint32_t>(raw[3 * i + 2]) << 24) >> 8;
        mismatches += v != ours.pcm[i];
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
}

// Coded rotations of any angle: the library rounds the product matrix to
// eight fraction bits (ffmpeg does not, so the two differ by up to about a
// hundred LSB on loud signals). A stream written for the rounded matrices
// must decode to the writer's own synthesis of its quantised values.
TEST(WmaProOracle, CodedRotationsWithRoundedMatrices) {
  for (ProCase c : pro_cases()) {
    if (std::string(c.name) != "surround51_fine_rotations") continue;
    c.rc.round_rotations = true;
    const ProFormat &f = c.rc.fmt;
    const ProStream ps = make_case(c);
    Decoded ours;
    ASSERT_TRUE(decoded_whole(ps, f, &ours));
    FfDecode want;
    want.pcm = ps.expected;
    const Diff d = diff16(ours.pcm, want, f.channels, 1.0);
    std::printf("rounded rotations: max %lld LSB, rms %.3f LSB against the writer\n", static_cast<long long>(d.max), d.rms);
    EXPECT_LE(d.max, wma_tolerance::kMaxLsbPro);
    EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
    return;
  }
  FAIL() << "no rotation case";
}

// Fold-down matrices in the frame headers: the library applies them to its
// output, ffmpeg skips them; the library's output is the matrix applied to
// ffmpeg's, within the same bounds. A 5.1 stream that sends the present flag
// without a matrix gets the default one (centre from the two fronts).
TEST(WmaProOracle, FoldDownMatrices) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Fold {
    ProCase c;
    std::vector<double> m;
  };
  std::vector<Fold> cases;
  {
    Fold f{recipe("fold_stereo", 2, 0x3, 44100, 16, 8, 8192, Tiling::kRandomShared, {Xform::kMidSide}, 56,
                  Signal::kMusic, 1.0),
           {0.5, 0.5, 0.75, -0.25}};
    f.c.rc.fold = f.m;
    cases.push_back(f);
  }
  {
    Fold f{recipe("fold_51_default", 6, 0x3F, 48000, 16, 8, 24576, Tiling::kRandomPerChannel, {Xform::kPredefined}, 56,
                  Signal::kMusic, 1.0),
           std::vector<double>(36, 0.0)};
    for (int c : {0, 1, 3, 4, 5}) f.m[static_cast<size_t>(c * 6 + c)] = 1.0;
    f.m[2 * 6 + 0] = f.m[2 * 6 + 1] = 0.5;
    f.c.rc.fold_default = true;
    cases.push_back(f);
  }
  for (const Fold &fc : cases) {
    SCOPED_TRACE(fc.c.name);
    const ProFormat &f = fc.c.rc.fmt;
    const int C = f.channels;
    const ProStream ps = make_case(fc.c);
    FfDecode ff = ffmpeg_decode(ps.file, std::string("pro_oracle_") + fc.c.name, C, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    ASSERT_EQ(static_cast<int64_t>(ff.pcm[0].size()), ps.samples);
    FfDecode folded = ff;
    for (size_t i = 0; i < ff.pcm[0].size(); ++i)
      for (int r = 0; r < C; ++r) {
        double y = 0;
        for (int k = 0; k < C; ++k) y += fc.m[static_cast<size_t>(r * C + k)] * ff.pcm[static_cast<size_t>(k)][i];
        folded.pcm[static_cast<size_t>(r)][i] = std::max(-32768.0, std::min(32767.0, y));
      }
    const Decoded ours = decode_api(ps, f, 2);
    ASSERT_TRUE(ours.created);
    EXPECT_EQ(ours.first_bad, 0);
    ASSERT_EQ(static_cast<int64_t>(ours.pcm.size()), ps.samples * C);
    const Diff d = diff16(ours.pcm, folded, C, 1.0);
    std::printf("%s: max %lld LSB, rms %.3f LSB against the matrix on ffmpeg's output\n", fc.c.name,
                static_cast<long long>(d.max), d.rms);
    EXPECT_LE(d.max, wma_tolerance::kMaxLsbPro);
    EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
  }
}

// Channels sent uncoded, also in their first sub-frame of a frame (the
// frame's first mask then comes with a later sub-frame, delta coded after
// its update bit): the library decodes them to ffmpeg's output and to the
// writer's synthesis.
TEST(WmaProOracle, UncodedChannels) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *name;
    std::vector<Xform> x;
    bool later;
  };
  // "uncoded_ms": mid/side groups whose one channel is uncoded in a later
  // sub-frame while the masks are shaped. Dropping one channel of a pair
  // whose steps differ by up to 28 dB makes the other come out far louder
  // than its source: the writer's synthesis peaks at about 43600, beyond
  // 16-bit full scale. ffmpeg's float output keeps such values; the
  // library's 16-bit output saturates them (a wrap would show as about
  // 65536 here), so both references are clipped to the output range.
  const Case cases[] = {{"uncoded_first_ms", {Xform::kMidSide, Xform::kIdentity}, false},
                        {"uncoded_identity", {Xform::kIdentity}, true},
                        {"uncoded_ms", {Xform::kMidSide, Xform::kIdentity}, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ProCase c = recipe(k.name, 2, 0x3, 44100, 16, 8, 8192, Tiling::kRandomPerChannel, k.x, 56, Signal::kMusic, 1.0);
    c.rc.masks = c.rc.uncoded_first = true;
    c.rc.uncoded = k.later;
    const ProStream ps = make_case(c);
    const FfDecode ff = ffmpeg_decode(ps.file, std::string("pro_oracle_") + k.name, 2, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    ASSERT_EQ(static_cast<int64_t>(ff.pcm[0].size()), ps.samples);
    const Decoded ours = decode_api(ps, c.rc.fmt, 2);
    ASSERT_TRUE(ours.created);
    EXPECT_EQ(ours.first_bad, 0);
    ASSERT_EQ(static_cast<int64_t>(ours.pcm.size()), ps.samples * 2);
    FfDecode clipped = ff, want;
    want.pcm = ps.expected;
    size_t over = 0;
    for (FfDecode *ref : {&clipped, &want}) {
      for (auto &ch : ref->pcm) {
        for (double &v : ch) {
          over += ref == &want && std::fabs(v) > 32767.0;
          v = std::max(-32768.0, std::min(32767.0, v));
        }
      }
    }
    if (std::string(k.name) == "uncoded_ms") {
      EXPECT_GT(over, 0u);  // the recipe still reaches saturation
    }
    for (const FfDecode *ref : std::vector<const FfDecode *>{&clipped, &want}) {
      const Diff d = diff16(ours.pcm, *ref, 2, 1.0);
      std::printf("%s: max %lld LSB, rms %.3f LSB against %s\n", k.name, static_cast<long long>(d.max), d.rms,
                  ref == &clipped ? "ffmpeg" : "the writer");
      EXPECT_LE(d.max, wma_tolerance::kMaxLsbPro);
      EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
    }
  }
}

// Every frame of a stream again, with each coded rotation of a channel pair
// replaced by the identity and the pair's coefficients rotated here. With
// quarter turns the rotation matrices are signed permutations, exact in any
// decoder, so both streams decode to the same values; ffmpeg reads only
// the second (it has no coded rotation of two channels).
std::vector<FrameSyntax> pair_rotations_applied(const ProFormat &f, std::vector<FrameSyntax> frames, size_t *count) {
  for (FrameSyntax &fr : frames)
    for (SubframeSyntax &s : fr.subframes)
      for (GroupSyntax &g : s.groups) {
        if (g.kind != Xform::kRotation || g.members.size() != 2) continue;
        ++*count;
        const Matrix M = rotation_matrix(2, g.rotations, g.signs);
        const std::vector<int> e = f.bands(s.size);
        const size_t a = static_cast<size_t>(g.members[0]), b = static_cast<size_t>(g.members[1]);
        for (size_t band = 0; band + 1 < e.size(); ++band) {
          if (!g.band_on.empty() && !g.band_on[band]) continue;
          for (int k = e[band]; k < e[band + 1]; ++k) {
            int32_t &x = s.coefs[a][static_cast<size_t>(k)], &y = s.coefs[b][static_cast<size_t>(k)];
            const double u = M[0][0] * x + M[0][1] * y, v = M[1][0] * x + M[1][1] * y;
            EXPECT_NEAR(u, std::round(u), 1e-9);
            x = static_cast<int32_t>(std::lround(u));
            y = static_cast<int32_t>(std::lround(v));
          }
        }
        // A channel sent uncoded may now carry the other's values.
        s.coded[a] = s.coded[b] = s.coded[a] || s.coded[b];
        g.kind = Xform::kIdentity;
        g.rotations.clear();
        g.signs.clear();
        g.band_on.clear();
      }
  return frames;
}

// Coded rotations of channel pairs (a group of two that is not mid/side):
// quarter turns against ffmpeg through the equivalent stream above, any
// angle against the writer's synthesis with the library's rounded matrices.
TEST(WmaProOracle, PairRotations) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char *name;
    int ch;
    uint32_t mask;
    int step;  // angle steps of pi/64 x step: 32 quarter turns, 1 any angle
  } cases[] = {{"pair_rot_stereo", 2, 0x3, 32}, {"pair_rot_51", 6, 0x3F, 32}, {"pair_rot_stereo_any", 2, 0x3, 1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ProCase c = recipe(k.name, k.ch, k.mask, 44100, 16, 8, static_cast<uint16_t>(k.ch > 2 ? 24576 : 8192),
                       Tiling::kRandomPerChannel, {Xform::kRotation, Xform::kMidSide, Xform::kIdentity}, 56,
                       Signal::kMusic, 1.0);
    c.rc.pair_rotations = true;
    c.rc.rotation_step = k.step;
    c.rc.round_rotations = k.step != 32;
    c.rc.partial_bands = c.rc.masks = true;
    c.rc.max_modifier = 2;
    c.rc.seed = 29;
    const ProFormat &f = c.rc.fmt;
    const ProStream ps = make_case(c);
    Decoded ours;
    ASSERT_TRUE(decoded_whole(ps, f, &ours));
    FfDecode want;
    if (k.step == 32) {
      size_t pairs = 0;
      const std::vector<FrameSyntax> plain = pair_rotations_applied(f, ps.frames, &pairs);
      EXPECT_GT(pairs, 10u);
      ProStream eq;
      eq.packets = packetize(f, plain);
      eq.file = asf_file(f.asf(static_cast<uint64_t>(ps.samples)), eq.packets);
      EXPECT_EQ(decode_api(eq, f, 2).pcm, ours.pcm);
      want = ffmpeg_decode(eq.file, std::string("pro_oracle_") + k.name, f.channels, 16);
      ASSERT_EQ(want.status, 0) << want.log;
      ASSERT_EQ(static_cast<int64_t>(want.pcm[0].size()), ps.samples);
    } else {
      want.pcm = ps.expected;
    }
    const Diff d = diff16(ours.pcm, want, f.channels, 1.0);
    std::printf("%s: max %lld LSB, rms %.3f LSB against %s\n", k.name, static_cast<long long>(d.max), d.rms,
                k.step == 32 ? "ffmpeg" : "the writer");
    EXPECT_LE(d.max, wma_tolerance::kMaxLsbPro);
    EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
  }
}

// Packet headers with 11 more bits (encode option bit 12), which ffmpeg
// does not read: the library decodes such a stream to the samples of the
// same frames in ordinary packets, which ffmpeg's output matches, and a lost
// packet resumes as in ordinary packets.
TEST(WmaProOracle, LongPacketHeaders) {
  OLMK_REQUIRE_TOOL("ffmpeg");
  for (const char *name : {"stereo_split_tiles", "surround51_24bit"}) {
    SCOPED_TRACE(name);
    ProCase c;
    for (const ProCase &k : pro_cases())
      if (std::string(k.name) == name) c = k;
    c.rc.fmt.long_pkt_hdr = true;
    const ProFormat &f = c.rc.fmt;
    ProFormat fs = f;
    fs.long_pkt_hdr = false;
    const ProStream ps = make_case(c);
    ProStream plain;
    plain.packets = packetize(fs, ps.frames);
    plain.file = asf_file(fs.asf(static_cast<uint64_t>(ps.samples)), plain.packets);
    Decoded ours;
    ASSERT_TRUE(decoded_whole(ps, f, &ours));
    EXPECT_EQ(decode_api(plain, fs, 2).pcm, ours.pcm);
    const FfDecode ff = ffmpeg_decode(plain.file, std::string("pro_oracle_long_") + name, f.channels, 16);
    ASSERT_EQ(ff.status, 0) << ff.log;
    ASSERT_EQ(static_cast<int64_t>(ff.pcm[0].size()), ps.samples);
    const Diff d = diff16(ours.pcm, ff, f.channels, 1.0);
    std::printf("%s, long packet headers: max %lld LSB, rms %.3f LSB against ffmpeg\n", name,
                static_cast<long long>(d.max), d.rms);
    EXPECT_LE(d.max, wma_tolerance::kMaxLsbPro);
    EXPECT_LE(d.rms, wma_tolerance::kMaxRmsLsbPro);
    const size_t tail = static_cast<size_t>(f.frame()) * 2 * static_cast<size_t>(f.channels);
    const Decoded cut = decode_api(ps, f, 2, [](size_t k) { return k == 2 ? kDrop : kFeed; });
    EXPECT_EQ(cut.first_bad, 0);
    ASSERT_GT(cut.pcm.size(), tail);
    EXPECT_LT(cut.pcm.size(), ours.pcm.size());
    EXPECT_TRUE(std::equal(cut.pcm.end() - static_cast<long>(tail), cut.pcm.end(), ours.pcm.end() - static_cast<long>(tail)));
  }
}

// A reset before a packet, or a lost packet: decoding resumes at the next
// frame and, once the overlap has filled again, gives the same samples as an
// uninterrupted run. Damaged packets give codes, never a crash.
TEST(WmaProOracle, ResetLossAndDamage) {
  for (const char *name : {"stereo_ms_masks", "surround51_24bit", "stereo_96k_24bit"}) {
    SCOPED_TRACE(name);
    ProCase c;
    for (const ProCase &k : pro_cases())
      if (std::string(k.name) == name) c = k;
    const ProFormat &f = c.rc.fmt;
    const ProStream ps = make_case(c);
    ASSERT_GE(ps.packets.size(), 6u);
    const Decoded whole = decode_api(ps, f, 2);
    ASSERT_EQ(static_cast<int64_t>(whole.pcm.size()), ps.samples * f.channels);
    // The last two frames' worth of samples (and more) lie past the packet
    // of the interruption.
    const size_t tail = static_cast<size_t>(f.frame()) * 2 * static_cast<size_t>(f.channels);
    for (PacketFate what : {kResetFirst, kDrop}) {
      SCOPED_TRACE(what == kResetFirst ? "reset" : "lost packet");
      const Decoded cut = decode_api(ps, f, 2, what == kResetFirst ? [](size_t k) { return k == 3 ? kResetFirst : kFeed; }
                                                                   : [](size_t k) { return k == 3 ? kDrop : kFeed; });
      EXPECT_EQ(cut.first_bad, 0);
      ASSERT_GT(cut.pcm.size(), tail);
      EXPECT_LT(cut.pcm.size(), whole.pcm.size());
      EXPECT_TRUE(std::equal(cut.pcm.end() - static_cast<long>(tail), cut.pcm.end(), whole.pcm.end() - static_cast<long>(tail)));
    }
    // Bit flips, truncation and random bytes in every packet.
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) {
      std::vector<std::vector<uint8_t>> bad = ps.packets;
      for (auto &p : bad) {
        if (round == 0)
          for (int i = 0; i < 4; ++i) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        else if (round == 1)
          std::fill(p.begin() + static_cast<long>(rng() % p.size()), p.end(), 0);
        else
          for (size_t i = 4; i < p.size(); ++i) p[i] = static_cast<uint8_t>(rng());
      }
      const Decoded d = decode_api(ps, f, 2, [](size_t) { return kFeed; }, &bad);
      EXPECT_LE(d.worst, 0);  // negative codes or nothing, never a positive one
    }
  }
}

}  // namespace
