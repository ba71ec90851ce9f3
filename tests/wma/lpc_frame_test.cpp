// Version 2 low-rate (LPC envelope) frames written here, as no encoder
// here writes that mode: one coded frame of a few levels under an LSP
// envelope between uncoded frames, decoded through the library and compared
// with the samples computed independently in double precision: LSP indices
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
#include "wma/lpc_reference.h"

namespace {

struct Bits {
  std::vector<uint8_t> b;
  size_t n = 0;
  void put(uint32_t v, int k) {
    for (int i = k - 1; i >= 0; --i) {
      if (n % 8 == 0) b.push_back(0);
      if ((v >> i) & 1u) b[n / 8] = static_cast<uint8_t>(b[n / 8] | (0x80u >> (n % 8)));
      ++n;
    }
  }
  void code(const std::string &bits) {
    for (char c : bits) put(c == '1', 1);
  }
};

// Code words of the coefficient code of mono low-rate streams.
std::string code_word(int sym) {
  FILE *f = std::fopen(olmk_test::tables("wma/v12_coef_huffman.txt").c_str(), "r");
  if (f == nullptr) return "";
  char line[256];
  bool in = false;
  std::string out;
  while (std::fgets(line, sizeof line, f)) {
    char name[128];
    int n, s, len;
    char bits[64];
    if (std::sscanf(line, "code %127s symbols %d", name, &n) == 2) {
      in = std::strcmp(name, "kwmads_tbl_rgi_huff_16smob") == 0;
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

// A frame: coded flag, step, ten LSP indices, escaped levels, end of block.
std::vector<uint8_t> coded_frame(const uint8_t *lsp, const std::vector<Level> &levels, size_t packet) {
  Bits w;
  w.put(1, 1);
  w.put(kQ - 1, 7);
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

TEST(WmaLowRate, LpcFrameMatchesIndependentSynthesis) {
  kwmad_cfg cfg{};
  cfg.layout = 1;
  cfg.format_tag = 0x161;
  cfg.channels = 1;
  cfg.sample_rate = 8000;
  cfg.avg_bytes = 3000;  // 3 bits a sample: no noise substitution
  cfg.block_align = 192;
  cfg.bits = 16;
  cfg.enc_options = 0;  // LPC envelope, no packet headers
  cfg.channel_mask = 4;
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
    auto *hdl = reinterpret_cast<wma::Hdl *>(h);
    ASSERT_EQ(hdl->ctx->obj->frame, kN);
    ASSERT_EQ(hdl->ctx->obj->noise_subst, 0);
    ASSERT_EQ(hdl->ctx->pc[0].huff, kwmads_tbl_rgi_huff_16smob);
    std::vector<uint8_t> buf(KWMAD_MAX_BYTES);
    kcmn_pcm_out out{};
    out.buf[0] = buf.data();
    std::vector<int16_t> pcm;
    for (size_t pos = 0; pos < data.size();) {
      kcmn_bs_in in{};
      in.data = data.data() + pos;
      in.size = static_cast<int32_t>(cfg.block_align - pos % cfg.block_align);
      kcmn_frame_info info{};
      ASSERT_EQ(kwmad_decode(h, &in, &out, &info), 0);
      if (info.has_output) {
        const int16_t *s = static_cast<const int16_t *>(out.buf[0]);
        pcm.insert(pcm.end(), s, s + out.count[0]);
      }
      ASSERT_TRUE(info.consumed > 0 || info.has_output);
      pos += info.consumed;
    }
    kwmad_delete(h);

    // The coded block: coefficients in output units, DCT-IV scaled by 2/N.
    const auto env = envelope(lsp);
    const double step = std::pow(10.0, kQ / 20.0);
    std::vector<double> X(kN, 0.0), y(kN, 0.0);
    for (const Level &l : levels) X[static_cast<size_t>(l.pos)] = l.level * step * env[static_cast<size_t>(l.pos)];
    for (int n = 0; n < kN; ++n) {
      double s = 0;
      for (int m = 0; m < kN; ++m) s += X[static_cast<size_t>(m)] * std::cos(M_PI / kN * (m + 0.5) * (n + 0.5));
      y[static_cast<size_t>(n)] = 2.0 / kN * s;
    }
    // Windowed halves: the block's second half (reversed) fades in over the
    // overlap with the block before, its first half fades out over the next.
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
    double peak = 0;
    for (double v : want) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 500.0);
    // Find the block in the output (the decoder delay is not at stake here).
    long best = -1;
    double best_err = 0;
    for (long at = 0; at + 2 * kN <= static_cast<long>(pcm.size()); ++at) {
      double e = 0;
      for (int i = 0; i < 2 * kN; ++i) e = std::max(e, std::fabs(pcm[static_cast<size_t>(at + i)] - want[static_cast<size_t>(i)]));
      if (best < 0 || e < best_err) {
        best = at;
        best_err = e;
      }
    }
    std::printf("peak %.0f, largest difference %.2f at output %ld\n", peak, best_err, best);
    EXPECT_LT(best_err, 2.0);
    // Nothing else sounds: the uncoded frames are silent.
    for (long i = 0; i < static_cast<long>(pcm.size()); ++i)
      if (i < best || i >= best + 2 * kN) {
        EXPECT_EQ(pcm[static_cast<size_t>(i)], 0) << i;
      }
  }
}

}  // namespace
