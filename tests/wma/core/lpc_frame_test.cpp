// Version 2 low-rate (LPC envelope) frames written here, as no encoder
// here writes that mode: one coded frame of a few levels under an LSP
// envelope between uncoded frames, decoded through the library (and by
// ffmpeg) and compared with the samples computed independently in double
// precision: LSP indices
// to the inverse filter A(z), the envelope |A|^-1/2 normalised to its
// largest value, levels times the quantisation step, DCT-IV and the sine
// window of the overlap.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "olmkac/wma.h"
#include "support/test_support.h"
#include "wma/core/records.h"
#include "wma/asf_writer.h"
#include "wma/lpc_reference.h"
#include "wma/packet_pack.h"
#include "wma/tolerance.h"

namespace {

using wma_test::Bits;

// Code words of a version 1/2 code (the coefficient code of mono low-rate
// streams unless named).
std::string code_word(int sym, const char *table = "kwmads_tbl_rgi_huff_16smob",
                      const char *file = "wma/v12_coef_huffman.txt") {
  FILE *f = std::fopen(olmk_test::tables(file).c_str(), "r");
  if (f == nullptr) return "";
  char line[256];
  bool in = false;
  std::string out;
  while (std::fgets(line, sizeof line, f)) {
    char name[128];
    int n, s, len;
    char bits[64];
    if (std::sscanf(line, "code %127s symbols %d", name, &n) == 2) {
      in = std::strcmp(name, table) == 0;
      continue;
    }
    if (in && std::sscanf(line, "%d %d %63s", &s, &len, bits) == 3 && s == sym) {
      out = bits;
      break;
    }
  }
  std::fclose(f);
  return out;
}

constexpr int kN = 512;  // frame size at 8 kHz
constexpr int kQ = 81;   // quantisation step index: 1 + one 7-bit increment of 80
constexpr int kLevelBits = 9;

struct Level {
  int pos, level;
};

// Noise substitution of a frame: a flag per band from the first noise
// band, the first substituted band's step index and the changes of the others.
struct Noise {
  std::vector<int> flags;
  std::vector<int> index;
};

// A frame: coded flag, step, noise bands, ten LSP indices, escaped levels,
// end of block.
std::vector<uint8_t> coded_frame(const uint8_t *lsp, const std::vector<Level> &levels, size_t packet,
                                 const Noise *noise = nullptr) {
  Bits w;
  w.put(1, 1);
  w.put(kQ - 1, 7);
  if (noise) {
    for (int f : noise->flags) w.put(static_cast<uint32_t>(f), 1);
    for (size_t i = 0; i < noise->index.size(); ++i) {
      const int change = i == 0 ? 0 : noise->index[i] - noise->index[i - 1];
      if (i == 0) w.put(static_cast<uint32_t>(noise->index[0] + 19), 7);
      else w.code(code_word(change + 18, "kwmads_tbl_rgi_huff_noise_pwr", "wma/v12_misc.txt"));
    }
  }
  for (int k = 0; k < 10; ++k) w.put(lsp[k], k == 0 || k >= 8 ? 3 : 4);
  int at = 0;
  for (const Level &l : levels) {
    w.code(code_word(0));
    w.put(static_cast<uint32_t>(std::abs(l.level)), kLevelBits);
    w.put(static_cast<uint32_t>(((l.pos - at) << 1) | (l.level > 0 ? 1 : 0)), 10);
    at = l.pos + 1;
  }
  w.code(code_word(1));
  w.b.resize(packet, 0);
  return w.b;
}

std::vector<uint8_t> uncoded_frame(size_t packet) {
  std::vector<uint8_t> b(packet, 0);  // coded flag 0, then only padding
  return b;
}

// Envelope of the LSP indices: |A(e^{i pi p / N})|^-1/2, A from the
// products of the sum and difference polynomials of the line spectral pairs.
std::vector<double> envelope(const uint8_t *idx) {
  double a[11];
  wma_test::lsp_inverse_filter(idx, a);
  std::vector<double> e(kN);
  double top = 0;
  for (int p = 0; p < kN; ++p) {
    double re = 0, im = 0;
    for (int i = 0; i <= 10; ++i) {
      re += a[i] * std::cos(M_PI * p / kN * i);
      im -= a[i] * std::sin(M_PI * p / kN * i);
    }
    e[static_cast<size_t>(p)] = 1.0 / std::sqrt(std::sqrt(re * re + im * im));
    top = std::max(top, e[static_cast<size_t>(p)]);
  }
  for (double &v : e) v /= top;
  return e;
}

// Feeds the packets one call at a time; the PCM of every call with output.
std::vector<int16_t> decode_all(kwmad_hdl *h, std::vector<uint8_t> data, uint32_t block_align) {
  std::vector<uint8_t> buf(KWMAD_MAX_BYTES);
  kcmn_pcm_out out{};
  out.buf[0] = buf.data();
  std::vector<int16_t> pcm;
  for (size_t pos = 0; pos < data.size();) {
    kcmn_bs_in in{};
    in.data = data.data() + pos;
    in.size = static_cast<int32_t>(block_align - pos % block_align);
    kcmn_frame_info info{};
    EXPECT_EQ(kwmad_decode(h, &in, &out, &info), 0);
    if (info.has_output) {
      const int16_t *s = static_cast<const int16_t *>(out.buf[0]);
      pcm.insert(pcm.end(), s, s + out.count[0]);
    }
    if (info.consumed == 0 && !info.has_output) break;
    pos += info.consumed;
  }
  return pcm;
}

// The samples of one block of coefficients X (output units) between silent
// blocks: DCT-IV scaled by 2/N, then the block's second half (reversed)
// fades in over the overlap with the block before and its first half fades
// out over the overlap with the next.
std::vector<double> synthesis(const std::vector<double> &X) {
  std::vector<double> y(kN, 0.0);
  for (int n = 0; n < kN; ++n) {
    double s = 0;
    for (int m = 0; m < kN; ++m) s += X[static_cast<size_t>(m)] * std::cos(M_PI / kN * (m + 0.5) * (n + 0.5));
    y[static_cast<size_t>(n)] = 2.0 / kN * s;
  }
  const int h2 = kN / 2;
  std::vector<double> want(2 * kN, 0.0);
  for (int j = 0; j < h2; ++j) {
    const double c = std::cos((2 * j + 1) * M_PI / (4 * kN)), s = std::sin((2 * j + 1) * M_PI / (4 * kN));
    const double a = y[static_cast<size_t>(kN - h2 + j)], b = y[static_cast<size_t>(h2 - 1 - j)];
    want[static_cast<size_t>(j)] = -a * s;
    want[static_cast<size_t>(kN - 1 - j)] = a * c;
    want[static_cast<size_t>(kN + j)] = b * c;
    want[static_cast<size_t>(2 * kN - 1 - j)] = b * s;
  }
  return want;
}

// Where the block sits in the output (the decoder delay is not at stake
// here) and the largest difference there.
std::pair<long, double> best_match(const std::vector<int16_t> &pcm, const std::vector<double> &want) {
  long best = -1;
  double best_err = 0;
  for (long at = 0; at + static_cast<long>(want.size()) <= static_cast<long>(pcm.size()); ++at) {
    double e = 0;
    for (size_t i = 0; i < want.size(); ++i) e = std::max(e, std::fabs(pcm[static_cast<size_t>(at) + i] - want[i]));
    if (best < 0 || e < best_err) {
      best = at;
      best_err = e;
    }
  }
  return {best, best_err};
}

// The packets in an ASF file for ffmpeg, under the header of an ffmpeg-made
// 8 kHz mono file with this stream's rate, packet size and options; ffmpeg's
// samples, which start one frame later than ours.
std::vector<int16_t> ffmpeg_decode(const kwmad_cfg &cfg, const std::vector<uint8_t> &data, const std::string &name) {
  wma_test::Source src = wma_test::source("wmav2", 1, 8000, "24k");
  if (src.format == 0) return {};
  uint8_t *w = src.header.data() + src.format;
  for (int i = 0; i < 4; ++i) w[8 + i] = static_cast<uint8_t>(cfg.avg_bytes >> (8 * i));
  w[12] = static_cast<uint8_t>(cfg.block_align);
  w[13] = static_cast<uint8_t>(cfg.block_align >> 8);
  w[18 + 4] = static_cast<uint8_t>(cfg.enc_options);
  w[18 + 5] = static_cast<uint8_t>(cfg.enc_options >> 8);
  std::vector<std::vector<uint8_t>> pk;
  for (size_t i = 0; i < data.size() / cfg.block_align; ++i) {
    wma_test::Packet p;
    p.add(src.stream, static_cast<uint32_t>(i), 0, wma_test::rep_of(cfg.block_align), data.data() + i * cfg.block_align,
          cfg.block_align);
    pk.push_back(p.bytes(cfg.block_align + 40));
  }
  const std::string in = wma_test::write_asf(src, name + ".wma", cfg.block_align + 40, pk);
  const std::string out = olmk_test::work_path(name + ".ffmpeg.raw");
  std::remove(out.c_str());
  olmk_test::run("ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" + in + "' -f s16le '" + out + "'");
  return olmk_test::read_s16le(out);
}

// A version 2 mono 8 kHz stream in the low-rate mode (band weighting off).
kwmad_cfg low_rate_cfg(uint32_t avg_bytes, uint32_t block_align, uint32_t options) {
  kwmad_cfg cfg{};
  cfg.layout = 1;
  cfg.format_tag = 0x161;
  cfg.channels = 1;
  cfg.sample_rate = 8000;
  cfg.avg_bytes = avg_bytes;
  cfg.block_align = block_align;
  cfg.bits = 16;
  cfg.enc_options = options;
  cfg.channel_mask = 4;
  return cfg;
}

double peak_of(const std::vector<double> &v) {
  double peak = 0;
  for (double x : v) peak = std::max(peak, std::fabs(x));
  return peak;
}

TEST(WmaLowRate, LpcFrameMatchesIndependentSynthesis) {
  const kwmad_cfg cfg = low_rate_cfg(3000, 192, 0);  // 3 bits a sample: no noise substitution; no packet headers
  ASSERT_FALSE(code_word(0).empty());
  const uint8_t lsp_sets[2][10] = {{3, 7, 8, 9, 5, 6, 4, 10, 2, 7}, {1, 3, 12, 5, 9, 2, 14, 6, 5, 1}};
  const std::vector<Level> levels = {{5, 60}, {37, -45}, {120, 80}, {200, -30}, {333, 70}, {460, 25}};
  for (const auto &lsp : lsp_sets) {
    std::vector<uint8_t> data;
    for (int f = 0; f < 6; ++f) {
      const auto p = f == 2 ? coded_frame(lsp, levels, cfg.block_align) : uncoded_frame(cfg.block_align);
      data.insert(data.end(), p.begin(), p.end());
    }
    kwma_init();
    int32_t err = 0;
    kwmad_hdl *h = kwmad_create(&cfg, &err);
    ASSERT_NE(h, nullptr) << err;
    auto *hdl = reinterpret_cast<olmk::wma::Hdl *>(h);
    ASSERT_EQ(hdl->ctx->obj->frame, kN);
    ASSERT_EQ(hdl->ctx->obj->noise_subst, 0);
    ASSERT_EQ(hdl->ctx->pc[0].huff, kwmads_tbl_rgi_huff_16smob);
    const auto pcm = decode_all(h, data, cfg.block_align);
    kwmad_delete(h);

    // The coded block: coefficients in output units, DCT-IV scaled by 2/N.
    const auto env = envelope(lsp);
    const double step = std::pow(10.0, kQ / 20.0);
    std::vector<double> X(kN, 0.0);
    for (const Level &l : levels) X[static_cast<size_t>(l.pos)] = l.level * step * env[static_cast<size_t>(l.pos)];
    const auto want = synthesis(X);
    const double peak = peak_of(want);
    ASSERT_GT(peak, 500.0);
    const auto [best, best_err] = best_match(pcm, want);
    std::printf("peak %.0f, largest difference %.2f at output %ld\n", peak, best_err, best);
    EXPECT_LT(best_err, 2.0);
    // ffmpeg reads the frames to the same samples.
    if (olmk_test::have_tool("ffmpeg")) {
      const auto ff = ffmpeg_decode(cfg, data, "wma_lpc_frame_" + std::to_string(lsp[0]));
      ASSERT_EQ(ff.size(), pcm.size());
      int worst = 0;
      for (size_t i = 0; i + kN < ff.size(); ++i) worst = std::max(worst, std::abs(ff[i] - pcm[i + kN]));
      EXPECT_LE(worst, wma_tolerance::kMaxLsb);
    }
    // Nothing else sounds: the uncoded frames are silent.
    for (long i = 0; i < static_cast<long>(pcm.size()); ++i)
      if (i < best || i >= best + 2 * kN) {
        EXPECT_EQ(pcm[static_cast<size_t>(i)], 0) << i;
      }
  }
}

// With noise substitution (8 kHz at 0.75 bits a sample): the substituted
// bands get the generator's noise at the band's step and its share of the
// envelope energy, the coded and the other bands a dither of the step, the
// positions above the cut-off a faint noise; the generator and the weights
// follow the envelope, and the reference computes it all in doubles.
TEST(WmaLowRate, NoiseBandsMatchIndependentSynthesis) {
  const kwmad_cfg cfg = low_rate_cfg(750, 48, 0);
  const uint8_t lsp[10] = {3, 7, 8, 9, 5, 6, 4, 10, 2, 7};
  const std::vector<Level> levels = {{5, 30}, {37, -20}, {120, 40}, {200, -25}};
  kwma_init();
  int32_t err = 0;
  kwmad_hdl *h = kwmad_create(&cfg, &err);
  ASSERT_NE(h, nullptr) << err;
  const olmk::wma::AudObj *o = reinterpret_cast<olmk::wma::Hdl *>(h)->ctx->obj;
  ASSERT_EQ(o->noise_subst, 1);
  ASSERT_EQ(o->frame, kN);
  // The band layout of the stream's single sub-frame size.
  const int32_t *edge = o->band_edges[0];
  const int bands = o->band_counts[0], first = o->first_noise_band_of[0], high = kN - kN * 9 / 100;
  const int ns = static_cast<int>(0.65f * 4000.0f * kN * 2 / 8000.0f + 0.5f);
  Noise nz;
  std::vector<std::pair<int, int>> sub;  // substituted bands: [lo, hi)
  for (int b = first; b < bands; ++b) {
    const int lo = std::max(ns, edge[b]);
    if (lo >= high) break;
    const int f = (b - first) % 3 != 1;
    nz.flags.push_back(f);
    if (f) {
      sub.push_back({lo, std::min(edge[b + 1], high)});
      nz.index.push_back(nz.index.empty() ? 75 : nz.index.back() + (nz.index.size() % 2 ? 2 : -1));
    }
  }
  ASSERT_GE(sub.size(), 2u);
  std::vector<uint8_t> data;
  for (int f = 0; f < 5; ++f) {
    const auto p = f == 1 ? coded_frame(lsp, levels, cfg.block_align, &nz) : uncoded_frame(cfg.block_align);
    data.insert(data.end(), p.begin(), p.end());
  }
  const auto pcm = decode_all(h, data, cfg.block_align);
  kwmad_delete(h);

  // The reference spectrum, position by position in generator order.
  const auto env = envelope(lsp);
  std::vector<double> pwr;
  {
    std::vector<double> e;
    for (const auto &b : sub) {
      double s = 0;
      for (int k = b.first; k < b.second; ++k) s += env[static_cast<size_t>(k)] * env[static_cast<size_t>(k)];
      e.push_back(s / (b.second - b.first));
    }
    for (double v : e) pwr.push_back(std::sqrt(v / e.back()));
  }
  uint32_t seed = 0;
  int32_t last = 0;
  auto noise = [&]() {
    seed = seed * 1664525u + 1013904223u;
    const int32_t r = (static_cast<int32_t>(seed) >> 2) + (static_cast<int32_t>(seed) >> 4);
    const double dn = static_cast<int32_t>(static_cast<uint32_t>(r) - static_cast<uint32_t>(last));
    last = r;
    return dn;
  };
  const double qs = std::pow(10.0, kQ / 20.0);
  std::vector<double> X(kN, 0.0);
  for (int p = 0; p < kN; ++p) {
    const double w = env[static_cast<size_t>(p)];
    size_t in_sub = sub.size();
    for (size_t i = 0; i < sub.size(); ++i)
      if (p >= sub[i].first && p < sub[i].second) in_sub = i;
    const double dn = noise();
    if (p >= high) {
      X[static_cast<size_t>(p)] = 0.04 * qs * env[static_cast<size_t>(high - 1)] * dn * std::ldexp(1.0, -29);
    } else if (in_sub < sub.size()) {
      const double qn = std::pow(10.0, nz.index[in_sub] / 20.0);
      X[static_cast<size_t>(p)] = dn * qn * pwr[in_sub] * w * std::ldexp(1.0, -29);
    } else {
      int lev = 0;
      for (const Level &l : levels)
        if (l.pos == p) lev = l.level;
      X[static_cast<size_t>(p)] = lev * qs * w + 0.64 * dn * qs * w * std::ldexp(1.0, -33);
    }
  }
  const auto want = synthesis(X);
  const double peak = peak_of(want);
  const auto [best, best_err] = best_match(pcm, want);
  std::printf("peak %.0f, largest difference %.2f at output %ld\n", peak, best_err, best);
  ASSERT_GT(peak, 300.0);
  EXPECT_LT(best_err, 2.0);
}

// Variable sub-frame sizes in packets with headers: frames of one to three
// sub-frames of 512, 256 and 128 samples laid over packets with frames
// running across them. The first frame that starts in a packet codes its
// sizes anew. Every frame decodes: both packet sizes give the same samples,
// one frame per frame written, and ffmpeg reads the files to those samples
// (but for the last frame, which it counts differently).
TEST(WmaLowRate, VariableSizesAcrossPacketsAllDecode) {
  kwmad_cfg cfg = low_rate_cfg(3000, 0, 2 | 4 | 8);  // packet headers, variable sizes of 512 down to 128
  const uint8_t lsp[10] = {3, 7, 8, 9, 5, 6, 4, 10, 2, 7};
  const std::vector<std::vector<int>> frames = {{512}, {256, 256}, {128, 128, 256}, {512}, {256, 128, 128},
                                                {512}, {128, 128, 256}, {256, 256}, {512}, {512}};
  auto code = [](int size) {
    int c = 0;
    while ((kN >> c) > size) ++c;
    return static_cast<uint32_t>(c);
  };
  std::vector<std::vector<int16_t>> outs;
  for (const uint32_t ba : {150u, 420u}) {
    cfg.block_align = ba;
    kwma_init();
    int32_t err = 0;
    kwmad_hdl *h = kwmad_create(&cfg, &err);
    ASSERT_NE(h, nullptr) << err;
    const olmk::wma::AudObj *o = reinterpret_cast<olmk::wma::Hdl *>(h)->ctx->obj;
    ASSERT_EQ(o->max_sfrm, 4);
    ASSERT_EQ(o->noise_subst, 0);
    const size_t cap = wma_test::payload_bits(ba, o->hdr_width);
    Bits all;
    std::vector<size_t> end;
    size_t prev_start = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      // Sizes anew in the stream's first frame and the first that starts in a packet.
      if (f == 0 || all.n / cap != prev_start / cap) {
        all.put(code(f == 0 ? kN : frames[f - 1].back()), 2);
        all.put(code(frames[f][0]), 2);
      }
      prev_start = all.n;
      const auto &sf = frames[f];
      for (size_t i = 0; i < sf.size(); ++i) {
        const int next = i + 1 < sf.size() ? sf[i + 1] : (f + 1 < frames.size() ? frames[f + 1][0] : kN);
        all.put(code(next), 2);
        all.put(1, 1);  // coded
        all.put(kQ - 1, 7);
        if (sf.size() > 1) all.put(1, 1);  // envelope update
        for (int k = 0; k < 10; ++k) all.put(lsp[k], k == 0 || k >= 8 ? 3 : 4);
        // One level a sub-frame, a different one in each.
        all.code(code_word(0));
        all.put(static_cast<uint32_t>(20 + 7 * ((f + i) % 5)), kLevelBits);
        all.put(static_cast<uint32_t>((static_cast<uint32_t>(3 + (f * 5 + i * 3) % 40) << 1) | 1u), 10);
        all.code(code_word(1));
      }
      end.push_back(all.n);
    }
    const auto data = wma_test::pack(all, end, ba, o->hdr_width);
    const auto pcm = decode_all(h, data, ba);
    kwmad_delete(h);
    EXPECT_EQ(pcm.size(), (frames.size() - 1) * kN) << ba;  // less the decoder delay
    if (olmk_test::have_tool("ffmpeg")) {
      const auto ff = ffmpeg_decode(cfg, data, "wma_var_sizes_" + std::to_string(ba));
      ASSERT_GE(ff.size() + kN, pcm.size()) << ba;
      int worst = 0;
      for (size_t i = 0; i + kN < ff.size() && i + kN < pcm.size(); ++i)
        worst = std::max(worst, std::abs(ff[i] - pcm[i + kN]));
      EXPECT_LE(worst, 2) << ba;
      std::printf("packets of %u bytes: %zu samples, ffmpeg %zu, largest difference %d\n", ba, pcm.size(), ff.size(),
                  worst);
    }
    outs.push_back(pcm);
  }
  EXPECT_TRUE(outs[0] == outs[1]);
  double peak = 0;
  for (int16_t v : outs[0]) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  EXPECT_GT(peak, 500.0);
}

}  // namespace
