// Test-side WMA Pro encoder: forward lapped transform (float MDCT with the
// decoders' sine windows of the overlap between neighbouring sub-frames),
// channel transforms, quantisation by step, modifier and band mask, and the
// syntax of pro_writer.h. It is a valid encoder, not a good one: every choice
// (tiling, transforms, steps, masks, coefficient codes) comes from a recipe
// and a seed, so the streams cover the syntax rather than save bits. It also
// computes the output a float decoder should give, from the quantised values.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wma/support/pro_writer.h"

namespace wma_writer {

// ---- transforms ------------------------------------------------------------

// X[k] = sum u[n] cos(pi (2n + 1)(2k + 1) / 4n), through an n/2-point FFT.
inline std::vector<double> dct4(const std::vector<double> &u) {
  const size_t s = u.size(), h = s / 2;
  const double pi = 3.14159265358979323846;
  std::vector<std::complex<double>> z(h);
  for (size_t m = 0; m < h; ++m)
    z[m] = std::complex<double>(u[2 * m], u[s - 1 - 2 * m]) * std::polar(1.0, -pi * static_cast<double>(m) / static_cast<double>(s));
  // Iterative radix-2 FFT.
  for (size_t i = 1, j = 0; i < h; ++i) {
    size_t bit = h >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(z[i], z[j]);
  }
  for (size_t len = 2; len <= h; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, -2 * pi / static_cast<double>(len));
    for (size_t i = 0; i < h; i += len) {
      std::complex<double> wv(1, 0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> a = z[i + k], b = z[i + k + len / 2] * wv;
        z[i + k] = a + b;
        z[i + k + len / 2] = a - b;
        wv *= wl;
      }
    }
  }
  std::vector<double> x(s);
  for (size_t p = 0; p < h; ++p) {
    const std::complex<double> y = z[p] * std::polar(1.0, -pi * (4.0 * static_cast<double>(p) + 1) / (4.0 * static_cast<double>(s)));
    x[2 * p] = y.real();
    x[s - 1 - 2 * p] = -y.imag();
  }
  return x;
}

// The s-point block of 2s windowed samples that the DCT-IV turns into the MDCT.
inline std::vector<double> fold(const std::vector<double> &a) {
  const size_t s = a.size() / 2, q = s / 2;
  std::vector<double> u(s);
  for (size_t n = 0; n < q; ++n) u[n] = -a[3 * q - 1 - n] - a[3 * q + n];
  for (size_t n = q; n < s; ++n) u[n] = a[n - q] - a[3 * q - 1 - n];
  return u;
}

// MDCT of 2s windowed samples: X[k] = sum a[m] cos(pi/s (m + 1/2 + s/2)(k + 1/2)).
inline std::vector<double> mdct(const std::vector<double> &a) { return dct4(fold(a)); }

// The 2s samples that an s-point DCT-IV output v unfolds to.
inline std::vector<double> unfold(const std::vector<double> &v) {
  const size_t s = v.size(), q = s / 2;
  std::vector<double> y(2 * s);
  for (size_t m = 0; m < q; ++m) y[m] = v[q + m];
  for (size_t m = q; m < 3 * q; ++m) y[m] = -v[3 * q - 1 - m];
  for (size_t m = 3 * q; m < 2 * s; ++m) y[m] = -v[m - 3 * q];
  return y;
}

// The 2s outputs of sum X[k] cos(pi/s (m + 1/2 + s/2)(k + 1/2)).
inline std::vector<double> imdct(const std::vector<double> &x) { return unfold(dct4(x)); }

// Window of a sub-frame of size s between neighbours of sizes p and n: the
// slopes are sine windows as wide as the smaller neighbour, centred on the
// sub-frame's edges (at s/2 and 3s/2 of the 2s window).
// With a cap, an overlap wider than cap samples is narrowed about its centre
// by a quarter of its width at a time, as base plus asks the decoder to.
inline int capped_overlap(int w, int cap) {
  while (cap > 0 && w > cap && w / 4 > 0) w -= 2 * (w / 4);
  return w;
}
inline std::vector<double> window(int s, int p, int n, int cap = 0) {
  const double pi = 3.14159265358979323846;
  std::vector<double> w(static_cast<size_t>(2 * s), 0.0);
  const int wl = capped_overlap(std::min(p, s), cap), wr = capped_overlap(std::min(n, s), cap);
  for (int i = 0; i < 2 * s; ++i) {
    double v = 0;
    const int a = i - (s / 2 - wl / 2);
    const int b = i - (3 * s / 2 - wr / 2);
    if (i < s) v = a < 0 ? 0 : (a >= wl ? 1 : std::sin(pi / (2.0 * wl) * (a + 0.5)));
    else v = b < 0 ? 1 : (b >= wr ? 0 : std::cos(pi / (2.0 * wr) * (b + 0.5)));
    w[static_cast<size_t>(i)] = v;
  }
  return w;
}

// ---- channel transforms ------------------------------------------------------

using Matrix = std::vector<std::vector<double>>;

// Matrix of coded rotations as the decoders build it: a signed identity
// rotated pair by pair, out = M in.
// With `round8` every entry is then rounded to a multiple of 1/256, halves
// away from zero, as the library does (ffmpeg keeps the exact products).
inline Matrix rotation_matrix(int t, const std::vector<int> &rot, const std::vector<int> &sign, bool round8 = false) {
  const double pi = 3.14159265358979323846;
  Matrix m(static_cast<size_t>(t), std::vector<double>(static_cast<size_t>(t), 0.0));
  for (int c = 0; c < t; ++c) m[static_cast<size_t>(c)][static_cast<size_t>(c)] = sign[static_cast<size_t>(c)] ? 1.0 : -1.0;
  size_t next = 0;
  for (int i = 1; i < t; ++i)
    for (int j = 0; j < i; ++j) {
      const double r = rot[next++];
      const double C = std::cos(pi * r / 64), S = std::sin(pi * r / 64);
      const std::vector<double> a = m[static_cast<size_t>(j)], b = m[static_cast<size_t>(i)];
      for (int k = 0; k <= i; ++k) {
        m[static_cast<size_t>(j)][static_cast<size_t>(k)] = a[static_cast<size_t>(k)] * C + b[static_cast<size_t>(k)] * S;
        m[static_cast<size_t>(i)][static_cast<size_t>(k)] = b[static_cast<size_t>(k)] * C - a[static_cast<size_t>(k)] * S;
      }
    }
  if (round8)
    for (auto &row : m)
      for (double &v : row) v = std::round(v * 256) / 256;
  return m;
}

inline Matrix invert(Matrix a) {
  const size_t n = a.size();
  Matrix inv(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
  for (size_t c = 0; c < n; ++c) {
    size_t piv = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    std::swap(inv[c], inv[piv]);
    const double d = a[c][c];
    check(std::fabs(d) > 1e-9, "singular channel transform");
    for (size_t k = 0; k < n; ++k) a[c][k] /= d, inv[c][k] /= d;
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (size_t k = 0; k < n; ++k) a[r][k] -= f * a[c][k], inv[r][k] -= f * inv[c][k];
    }
  }
  return inv;
}

// ---- recipe ------------------------------------------------------------------

enum class Tiling { kFull, kUniform, kRandomShared, kRandomPerChannel, kEverySize };

struct Recipe {
  ProFormat fmt;
  Tiling tiling = Tiling::kFull;
  int uniform_size = 0;            // kUniform
  // Channel transforms: the kinds a group may take (chosen per sub-frame).
  std::vector<Xform> xforms{Xform::kIdentity};
  bool partial_bands = false;      // band flags of transformed groups
  // Rotation angles in steps of pi/64 x this. The library rounds the
  // product matrix to 8 fraction bits and ffmpeg does not: with steps of 32
  // (signed permutations) the two read the same matrix.
  int rotation_step = 1;
  bool round_rotations = false;    // the writer's matrices rounded as the library's
  bool pair_rotations = false;     // groups of two may take coded rotations too
  std::vector<double> fold;        // fold-down matrix in every frame (see FrameSyntax)
  bool fold_default = false;
  int qstep = 20;                  // absolute step index (before modifiers)
  int qstep_spread = 0;            // + 0..spread per sub-frame
  int max_modifier = 0;            // per-channel modifiers 0..max
  bool masks = false;              // shaped band masks (else flat)
  bool mask_updates = true;        // later sub-frames send new masks (else carry over)
  bool vec_counts = false;         // explicit vector-coded counts in some sub-frames
  bool both_rl_sets = false;       // ss and sm run-level tables
  bool fill = false;               // fill bits in some sub-frame headers
  bool uncoded_first = false;      // also in a channel's first sub-frame of a frame
  bool uncoded = false;            // channels sent uncoded now and then, signal or not
                                   // (silent ones are, always)
  // Decoded coefficients against this MDCT's: the decoders' inverse
  // transform has the opposite sign.
  double gain = -1.0;
  uint32_t seed = 1;
  bool make_file = true;           // false: syntax and expected output only
  bool full_last_frames = true;    // the last two frames one full sub-frame per channel
  bool half_rate_expected = false; // also the output at half the sample rate (ProStream)
  // Writer of the plus layer of a sub-frame: fills s.fill_data and adds what
  // it codes to the decoded coefficients (per listed channel).
  std::function<void(struct PlusSfrm &)> plus;
  // Every window overlap at most this wide (0: as wide as the smaller
  // neighbour): what a plus layer whose every frame codes base plus with an
  // overlap limit of cap x 100 / rate hundredths of a second asks for.
  int overlap_cap = 0;
  // Lossless sub-frames among the lossy ones, by this pattern cycled over
  // the sub-frames that hold every channel: '.' lossy; '0' lossless without
  // the sub-frame flag; with it, 'B' both overlaps kept, 'S' the start
  // overlap kept, 'P' predicted (no overlap), 'E' the end overlap kept. An
  // edge without overlap needs one on the neighbour's side too ("SPPE").
  std::string lossless;
  int lossless_c = 0, lossless_q = 1;   // first-order coefficient, quantisation factor
  std::vector<CascadeFilter> lossless_cascade{{16, 4}};
};

struct PlusSfrm {
  int64_t frame;
  int tile, tiles;  // base tile of the frame (one channel: its sub-frame)
  SubframeSyntax *s;
  const std::vector<std::vector<double>> *Q;  // step per channel and band
  const std::vector<int> *edges;
  std::vector<std::vector<double>> *dec;
};

// What the writer made: the file, the stream's decoded length, and the
// output a float decoder should give (per channel, in sample units of the
// stream's depth) from the quantised values.
struct ProStream {
  std::vector<uint8_t> file;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<FrameSyntax> frames;
  int64_t samples = 0;
  std::vector<std::vector<double>> expected;
  // With Recipe::half_rate_expected: what a decoder at half the sample rate
  // should give.
  std::vector<std::vector<double>> expected_half;
  std::vector<std::vector<double>> source;  // filled by the caller that has it
};

inline std::vector<int> random_tiling(std::mt19937 &rng, int N, int minsz) {
  std::vector<int> sizes;
  int left = N;
  while (left > 0) {
    // Sizes that keep the rest coverable by a power-of-two tiling aligned
    // to the size itself.
    std::vector<int> ok;
    const int pos = N - left;
    for (int s = N; s >= minsz; s >>= 1)
      if (s <= left && pos % s == 0) ok.push_back(s);
    const int s = ok[rng() % ok.size()];
    sizes.push_back(s);
    left -= s;
  }
  return sizes;
}

// Every size from N/M to N within a few frames: frame i uses sizes N >> (i mod levels).
inline std::vector<int> every_size_tiling(int frame_index, int N, int minsz) {
  int levels = 0;
  for (int s = N; s >= minsz; s >>= 1) ++levels;
  const int s = N >> (frame_index % levels);
  // Mix the size with its neighbours: s, then s/2 pairs, then s again.
  std::vector<int> sizes;
  if (s < N && (s >> 1) >= minsz && frame_index % 2) {
    for (int left = N; left > 0;) {
      if (left >= 2 * s) sizes.push_back(s), sizes.push_back(s / 2), sizes.push_back(s / 2), left -= 2 * s;
      else sizes.push_back(s), left -= s;
    }
  } else {
    for (int left = N; left > 0; left -= s) sizes.push_back(s);
  }
  return sizes;
}

inline ProStream encode_pro(const Recipe &rc, const std::vector<std::vector<double>> &src) {
  const ProFormat &f = rc.fmt;
  const int C = f.channels, N = f.frame(), minsz = f.min_size();
  const int64_t L = static_cast<int64_t>(src[0].size());
  std::mt19937 rng(rc.seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const int lfe = f.lfe();

  // Tilings first: the windows need the neighbours' sizes.
  std::vector<std::vector<std::vector<int>>> tilings;  // [frame][channel]
  std::vector<bool> shared;
  auto make_tiling = [&](int fi) {
    std::vector<std::vector<int>> t(static_cast<size_t>(C));
    bool sh = true;
    switch (rc.tiling) {
      case Tiling::kFull: for (auto &c : t) c = {N}; break;
      case Tiling::kUniform: for (auto &c : t) c = std::vector<int>(static_cast<size_t>(N / rc.uniform_size), rc.uniform_size); break;
      case Tiling::kEverySize: for (auto &c : t) c = every_size_tiling(fi, N, minsz); break;
      case Tiling::kRandomShared: {
        const std::vector<int> s = random_tiling(rng, N, minsz);
        for (auto &c : t) c = s;
        break;
      }
      case Tiling::kRandomPerChannel:
        sh = false;
        for (auto &c : t) c = random_tiling(rng, N, minsz);
        // Some channels share a tiling so they can form transform groups.
        for (int c = 1; c < C; ++c)
          if (pick(3) == 0) t[static_cast<size_t>(c)] = t[static_cast<size_t>(c - 1)];
        break;
    }
    if (f.max_sfrm == 1) sh = false;
    if (sh) {
      // A shared tiling may still be sent channel by channel.
      sh = pick(4) != 0;
    }
    tilings.push_back(t);
    shared.push_back(sh);
  };
  make_tiling(0);
  // Frame time of source sample 0. Frame 0 yields no finished sample before
  // N/2 with any tiling; the stream says so with a start skip of N (ffmpeg
  // drops the whole first frame, which comes to the same).
  const int64_t D = N / 2;
  const int64_t F = (D + L + N / 2 + N - 1) / N;
  for (int fi = 1; fi < F; ++fi) make_tiling(fi);
  // The last two frames are one full sub-frame per channel unless the
  // recipe says otherwise. ffmpeg and the library both put out N samples per
  // frame, N/2 behind, and count the end skip from there; a last frame of
  // short sub-frames tests that.
  for (int64_t k = std::max<int64_t>(1, F - 2); rc.full_last_frames && k < F; ++k) {
    for (auto &t : tilings[static_cast<size_t>(k)]) t = {N};
    shared[static_cast<size_t>(k)] = f.max_sfrm > 1;
  }

  // Source in frame time, with room for the windows on both sides.
  const int64_t pad = N;
  const int64_t T = F * N + 2 * pad;
  std::vector<std::vector<double>> x(static_cast<size_t>(C), std::vector<double>(static_cast<size_t>(T), 0.0));
  for (int c = 0; c < C; ++c)
    for (int64_t i = 0; i < L; ++i) x[static_cast<size_t>(c)][static_cast<size_t>(pad + D + i)] = src[static_cast<size_t>(c)][static_cast<size_t>(i)];
  std::vector<std::vector<double>> y(static_cast<size_t>(C), std::vector<double>(static_cast<size_t>(T), 0.0));
  std::vector<std::vector<double>> yhalf(rc.half_rate_expected ? static_cast<size_t>(C) : 0,
                                         std::vector<double>(static_cast<size_t>(T / 2), 0.0));

  // Carried-over mask state per channel (the last transmitted mask).
  struct MaskState {
    std::vector<int> values;
    int size = 0, step = 1;
    bool in_frame = false;
  };
  std::vector<MaskState> ms(static_cast<size_t>(C));

  ProStream out;
  LosslessModel llm(C, f.bits, f.lpc_syntax);
  size_t ll_count = 0;
  char prev_kind = '.';
  bool last_predicted = false;
  for (int64_t fi = 0; fi < F; ++fi) {
    FrameSyntax fr;
    fr.tiling = tilings[static_cast<size_t>(fi)];
    fr.shared_tiling = shared[static_cast<size_t>(fi)];
    fr.drc = static_cast<int>(fi * 37 % 256);
    fr.fold = rc.fold;
    fr.fold_default = rc.fold_default;
    if (fi == 0) fr.start_skip = static_cast<int>(N / 2 + D);
    if (fi == F - 1) fr.end_skip = static_cast<int>(F * N - N / 2 - (D + L));
    // Sub-frames in decoding order: least samples done first, then the size
    // of the first such channel; all channels at that place and size.
    std::vector<int> done(static_cast<size_t>(C), 0), idx(static_cast<size_t>(C), 0);
    std::vector<int> seen(static_cast<size_t>(C), 0);
    for (MaskState &m : ms) m.in_frame = false;
    for (;;) {
      int mn = N;
      for (int c = 0; c < C; ++c) mn = std::min(mn, done[static_cast<size_t>(c)]);
      if (mn == N) break;
      int size = 0;
      SubframeSyntax s;
      for (int c = 0; c < C; ++c) {
        if (done[static_cast<size_t>(c)] != mn) continue;
        const int cs = fr.tiling[static_cast<size_t>(c)][static_cast<size_t>(idx[static_cast<size_t>(c)])];
        if (size == 0) size = cs;
        if (cs == size) s.channels.push_back(c);
      }
      s.size = size;
      const int n = static_cast<int>(s.channels.size());
      const std::vector<int> edges = f.bands(size);
      const int nb = static_cast<int>(edges.size()) - 1;
      const int64_t o = fi * N + mn;  // frame time of the sub-frame's start

      // The window of channel c's sub-frame: its neighbours' sizes, across
      // frame edges too (the stream's first sub-frames follow a full frame).
      // A lossless sub-frame's edge without overlap has a neighbour of 0.
      const char kind = !rc.lossless.empty() && n == C ? rc.lossless[ll_count++ % rc.lossless.size()] : '.';
      const bool keep_start = kind != 'P' && kind != 'E', keep_end = kind != 'S' && kind != 'P';
      check(keep_start == (prev_kind != 'S' && prev_kind != 'P'), "lossless pattern: an edge without overlap on one side");
      prev_kind = kind;
      auto window_of = [&](int c, int div = 1) {
        const auto &tc = fr.tiling[static_cast<size_t>(c)];
        const int j = idx[static_cast<size_t>(c)];
        int prev, next;
        if (j > 0) prev = tc[static_cast<size_t>(j - 1)];
        else prev = fi > 0 ? tilings[static_cast<size_t>(fi - 1)][static_cast<size_t>(c)].back() : N;
        if (j + 1 < static_cast<int>(tc.size())) next = tc[static_cast<size_t>(j + 1)];
        else next = fi + 1 < F ? tilings[static_cast<size_t>(fi + 1)][static_cast<size_t>(c)][0] : size;
        return window(size / div, (keep_start ? prev : 0) / div, (keep_end ? next : 0) / div, rc.overlap_cap / div);
      };
      if (kind != '.') {
        // The folded block of each channel, rounded, coded losslessly (or
        // near-losslessly); what it rebuilds unfolds into the synthesis.
        s.lossless = true;
        LosslessSyntax &ll = s.ll;
        ll.sfrm_flag = kind != '0';
        ll.keep_start = kind == 'S' || kind == 'B';
        ll.keep_end = kind == 'E' || kind == 'B';
        ll.reset = kind != 'P' || !last_predicted;
        last_predicted = kind == 'P';
        ll.c = rc.lossless_c;
        ll.q = rc.lossless_q;
        ll.cascade.assign(static_cast<size_t>(C), rc.lossless_cascade);
        const double lim = std::ldexp(1.0, f.bits) - 1;
        std::vector<std::vector<int32_t>> blocks(static_cast<size_t>(C));
        for (int c = 0; c < C; ++c) {
          const std::vector<double> w = window_of(c);
          std::vector<double> a(static_cast<size_t>(2 * size));
          for (int k = 0; k < 2 * size; ++k)
            a[static_cast<size_t>(k)] = w[static_cast<size_t>(k)] * x[static_cast<size_t>(c)][static_cast<size_t>(pad + o - size / 2 + k)];
          const std::vector<double> u = fold(a);
          // In time order: the decoder's blocks run backwards.
          for (auto it = u.rbegin(); it != u.rend(); ++it)
            blocks[static_cast<size_t>(c)].push_back(static_cast<int32_t>(std::lround(std::clamp(-*it, -lim, lim))));
        }
        const std::vector<std::vector<int32_t>> got = llm.encode(ll, blocks);
        for (int c = 0; c < C; ++c) {
          const std::vector<double> w = window_of(c);
          const std::vector<int32_t> &g = got[static_cast<size_t>(c)];
          std::vector<double> u(g.rbegin(), g.rend());  // the rebuilt fold
          for (double &e : u) e = -e;
          const std::vector<double> yy = unfold(u);
          for (int k = 0; k < 2 * size; ++k)
            y[static_cast<size_t>(c)][static_cast<size_t>(pad + o - size / 2 + k)] += w[static_cast<size_t>(k)] * yy[static_cast<size_t>(k)];
          done[static_cast<size_t>(c)] += size;
          ++idx[static_cast<size_t>(c)];
          ++seen[static_cast<size_t>(c)];
        }
        fr.subframes.push_back(std::move(s));
        continue;
      }
      last_predicted = false;
      // Analysis per channel.
      std::vector<std::vector<double>> X(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const int c = s.channels[static_cast<size_t>(i)];
        const std::vector<double> w = window_of(c);
        std::vector<double> a(static_cast<size_t>(2 * size));
        for (int k = 0; k < 2 * size; ++k)
          a[static_cast<size_t>(k)] = w[static_cast<size_t>(k)] * x[static_cast<size_t>(c)][static_cast<size_t>(pad + o - size / 2 + k)];
        X[static_cast<size_t>(i)] = mdct(a);
        for (double &v : X[static_cast<size_t>(i)]) v /= rc.gain;
        if (c == lfe) {
          // Below both decoders' low-pass of the LFE channel (at least four
          // bins, and about 440 Hz).
          const int cut = std::max(4, size * 400 / static_cast<int>(f.rate));
          for (int k = cut; k < size; ++k) X[static_cast<size_t>(i)][static_cast<size_t>(k)] = 0;
        }
      }

      // Channel groups: the LFE alone, the rest grouped by the recipe.
      std::vector<int> pool;
      for (int i = 0; i < n; ++i)
        if (s.channels[static_cast<size_t>(i)] != lfe) pool.push_back(i);
      std::vector<std::vector<int>> parts;
      while (!pool.empty()) {
        int t = static_cast<int>(pool.size());
        if (t >= 3 && pick(3) == 0) t = 1 + pick(t);  // split now and then
        parts.emplace_back(pool.begin(), pool.begin() + t);
        pool.erase(pool.begin(), pool.begin() + t);
      }
      if (lfe >= 0)
        for (int i = 0; i < n; ++i)
          if (s.channels[static_cast<size_t>(i)] == lfe) parts.push_back({i});
      // The reading rule: once fewer than three channels are left they form
      // one group. Merge trailing parts that break it.
      {
        std::vector<std::vector<int>> fixed;
        // Order groups as the decoder meets them: each group takes its
        // members among the ungrouped channels in sub-frame order, so
        // sort the parts by their first member.
        std::sort(parts.begin(), parts.end(), [](const std::vector<int> &a, const std::vector<int> &b) { return a[0] < b[0]; });
        int left = n;
        for (size_t p = 0; p < parts.size(); ++p) {
          if (left < 3) {
            std::vector<int> rest;
            for (size_t q = p; q < parts.size(); ++q) rest.insert(rest.end(), parts[q].begin(), parts[q].end());
            std::sort(rest.begin(), rest.end());
            fixed.push_back(rest);
            break;
          }
          left -= static_cast<int>(parts[p].size());
          fixed.push_back(parts[p]);
        }
        parts = fixed;
      }

      // Decoded value per coefficient: out = Q x (T c), T per band.
      struct GroupPlan {
        Matrix T, Tinv;
        std::vector<uint8_t> on;
        double off_scale = 1.0;
      };
      std::vector<GroupPlan> plans;
      for (const auto &p : parts) {
        GroupSyntax g;
        g.members = p;
        const int t = static_cast<int>(p.size());
        bool has_lfe = false;
        for (int m : p) has_lfe = has_lfe || s.channels[static_cast<size_t>(m)] == lfe;
        std::vector<Xform> kinds;
        for (Xform k : rc.xforms) {
          if (t == 1 || has_lfe) continue;
          if (k == Xform::kMidSide && t != 2) continue;
          if (k == Xform::kPredefined && (t < 3 || t > 6)) continue;
          if (k == Xform::kRotation && t < (rc.pair_rotations ? 2 : 3)) continue;
          kinds.push_back(k);
        }
        g.kind = kinds.empty() ? Xform::kIdentity : kinds[static_cast<size_t>(pick(static_cast<int>(kinds.size())))];
        GroupPlan gp;
        gp.T = Matrix(static_cast<size_t>(t), std::vector<double>(static_cast<size_t>(t), 0.0));
        for (int i = 0; i < t; ++i) gp.T[static_cast<size_t>(i)][static_cast<size_t>(i)] = 1;
        if (g.kind == Xform::kMidSide) {
          if (f.channels == 2) {
            gp.T = {{1, -1}, {1, 1}};
            gp.off_scale = 362.0 / 256;
          } else {
            gp.T = {{0.70703125, -0.70703125}, {0.70703125, 0.70703125}};
          }
        } else if (g.kind == Xform::kPredefined) {
          int start = 0;
          for (int k = 1; k < t; ++k) start += k * k;
          for (int r = 0; r < t; ++r)
            for (int k = 0; k < t; ++k)
              gp.T[static_cast<size_t>(r)][static_cast<size_t>(k)] =
                  kwmadp_tbl_g_rgflt_multi_xidct[start + r * t + k] / 1073741824.0;
        } else if (g.kind == Xform::kRotation) {
          for (int k = 0; k < t * (t - 1) / 2; ++k)
            g.rotations.push_back((pick(64) - 32) / rc.rotation_step * rc.rotation_step);
          for (int k = 0; k < t; ++k) g.signs.push_back(pick(2));
          gp.T = rotation_matrix(t, g.rotations, g.signs, rc.round_rotations);
        }
        if (g.kind != Xform::kIdentity && t > 1) {
          gp.on.assign(static_cast<size_t>(nb), 1);
          if (rc.partial_bands && pick(2)) {
            for (auto &b : gp.on) b = pick(3) != 0;
            g.band_on = gp.on;
          }
        } else {
          gp.on.assign(static_cast<size_t>(nb), 0);
        }
        if (g.kind == Xform::kIdentity) gp.off_scale = 1.0;
        gp.Tinv = invert(gp.T);
        s.groups.push_back(g);
        plans.push_back(gp);
      }

      // Quantisation: step, modifiers, masks. A sub-frame with nothing
      // coded sends no masks: the state is kept to restore then.
      const std::vector<MaskState> ms_before = ms;
      s.qstep = rc.qstep + (rc.qstep_spread ? pick(rc.qstep_spread + 1) : 0);
      s.mod_width = rc.max_modifier > 1 ? ilog2(static_cast<uint32_t>(rc.max_modifier - 1)) + 1 : 0;
      std::vector<std::vector<double>> Q(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(nb)));
      for (int i = 0; i < n; ++i) {
        const int c = s.channels[static_cast<size_t>(i)];
        const int mod = n > 1 && rc.max_modifier ? pick(rc.max_modifier + 1) : 0;
        s.modifiers.push_back(mod);
        ++seen[static_cast<size_t>(c)];
        MaskSyntax m;
        MaskState &st = ms[static_cast<size_t>(c)];
        // No mask sent yet in this frame (its first sub-frames may have had
        // nothing coded): a new delta-coded mask, never a carried-over one.
        m.dpcm = !st.in_frame;
        std::vector<int> base;
        if (!m.dpcm) {
          const std::vector<int> map = f.resample_map(st.size, size);
          for (int b = 0; b < nb; ++b) base.push_back(st.values[static_cast<size_t>(map[static_cast<size_t>(b)])]);
        }
        m.update = m.dpcm || (rc.mask_updates && pick(3) != 0);
        if (m.update) {
          m.step = m.dpcm ? 1 + (rc.masks ? pick(4) : 0) : st.step;
          std::vector<int> v(static_cast<size_t>(nb));
          const int top = 45 / m.step;
          for (int b = 0; b < nb; ++b) {
            int val = top;
            // Lower mask values give finer steps: favour the low bands.
            if (rc.masks) val = top - ((nb - 1 - b) * 5 / std::max(1, nb)) - pick(2);
            v[static_cast<size_t>(b)] = val;
          }
          if (!m.dpcm && rc.masks && pick(2)) {
            // Small changes against the carried-over mask (run-level coded).
            v = base;
            for (int b = 0; b < nb; ++b)
              if (pick(4) == 0) v[static_cast<size_t>(b)] += pick(5) - 2;
            if (pick(4) == 0)  // a shift of the whole mask: escaped levels
              for (int &e : v) e += 20;
          }
          m.values = v;
          m.base = base;
          st.values = v;
          st.size = size;
          if (m.dpcm) st.step = m.step;
          st.in_frame = true;
        } else {
          m.values = base;
          m.base = base;
        }
        const std::vector<int> &mv = m.values;
        const int mx = *std::max_element(mv.begin(), mv.end());
        const int step = st.step;
        for (int b = 0; b < nb; ++b) {
          const int e = s.qstep + mod - (mx - mv[static_cast<size_t>(b)]) * step;
          Q[static_cast<size_t>(i)][static_cast<size_t>(b)] = std::pow(10.0, e / 20.0);
        }
        s.masks.push_back(m);
      }

      // Coded values: c = T^-1 (X / Q), rounded.
      s.coefs.assign(static_cast<size_t>(n), std::vector<int32_t>(static_cast<size_t>(size), 0));
      for (size_t g = 0; g < parts.size(); ++g) {
        const auto &p = parts[g];
        const GroupPlan &gp = plans[g];
        const size_t t = p.size();
        for (int b = 0; b < nb; ++b) {
          const bool on = gp.on[static_cast<size_t>(b)] != 0;
          for (int k = edges[static_cast<size_t>(b)]; k < edges[static_cast<size_t>(b) + 1]; ++k) {
            std::vector<double> v(t);
            for (size_t r = 0; r < t; ++r)
              v[r] = X[static_cast<size_t>(p[r])][static_cast<size_t>(k)] / Q[static_cast<size_t>(p[r])][static_cast<size_t>(b)];
            for (size_t r = 0; r < t; ++r) {
              double acc = 0;
              if (on) for (size_t q = 0; q < t; ++q) acc += gp.Tinv[r][q] * v[q];
              else acc = v[r] / gp.off_scale;
              s.coefs[static_cast<size_t>(p[r])][static_cast<size_t>(k)] = static_cast<int32_t>(std::lround(acc));
            }
          }
        }
      }
      for (int i = 0; i < n; ++i) {
        bool nz = false;
        for (int32_t v : s.coefs[static_cast<size_t>(i)]) nz = nz || v != 0;
        const bool later = seen[static_cast<size_t>(s.channels[static_cast<size_t>(i)])] > 1;
        bool coded = true;
        if (later) coded = nz ? !(rc.uncoded && pick(4) == 0) : pick(2) != 0;
        else if (rc.uncoded_first) coded = pick(3) != 0;
        s.coded.push_back(coded);
        s.rl_set.push_back(rc.both_rl_sets ? pick(2) : 1);
      }
      if (std::find(s.coded.begin(), s.coded.end(), true) == s.coded.end()) ms = ms_before;
      // What decodes: an uncoded channel enters the inverse transform as
      // zeros, out = Q x (T c) per band.
      for (int i = 0; i < n; ++i)
        if (!s.coded[static_cast<size_t>(i)]) std::fill(s.coefs[static_cast<size_t>(i)].begin(), s.coefs[static_cast<size_t>(i)].end(), 0);
      std::vector<std::vector<double>> dec(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(size), 0.0));
      for (size_t g = 0; g < parts.size(); ++g) {
        const auto &p = parts[g];
        const GroupPlan &gp = plans[g];
        const size_t t = p.size();
        for (int b = 0; b < nb; ++b) {
          const bool on = gp.on[static_cast<size_t>(b)] != 0;
          for (int k = edges[static_cast<size_t>(b)]; k < edges[static_cast<size_t>(b) + 1]; ++k)
            for (size_t r = 0; r < t; ++r) {
              double acc = 0;
              if (on) for (size_t q = 0; q < t; ++q) acc += gp.T[r][q] * s.coefs[static_cast<size_t>(p[q])][static_cast<size_t>(k)];
              else acc = s.coefs[static_cast<size_t>(p[r])][static_cast<size_t>(k)] * gp.off_scale;
              dec[static_cast<size_t>(p[r])][static_cast<size_t>(k)] = acc * Q[static_cast<size_t>(p[r])][static_cast<size_t>(b)];
            }
        }
      }
      s.vec_counts = rc.vec_counts && pick(2);
      for (int i = 0; i < n; ++i) {
        int last = 0;
        const auto &cf = s.coefs[static_cast<size_t>(i)];
        for (int k = 0; k < size; ++k)
          if (cf[static_cast<size_t>(k)]) last = k;
        const int groups = size / 4;
        s.vec_groups.push_back(s.vec_counts ? std::min(groups, pick(last / 4 + 2)) : 0);
      }
      if (rc.fill && pick(3) == 0) s.fill_bits = 1 + pick(40);
      if (rc.plus) {
        const int c0 = s.channels[0];
        PlusSfrm ps{fi, idx[static_cast<size_t>(c0)], static_cast<int>(fr.tiling[static_cast<size_t>(c0)].size()), &s, &Q,
                    &edges, &dec};
        rc.plus(ps);
      }

      // Synthesis of what was coded, for the expected output.
      for (int i = 0; i < n; ++i) {
        const int c = s.channels[static_cast<size_t>(i)];
        const std::vector<double> w = window_of(c);
        std::vector<double> d = dec[static_cast<size_t>(i)];
        for (double &v : d) v *= rc.gain;
        const std::vector<double> yy = imdct(d);
        for (int k = 0; k < 2 * size; ++k)
          y[static_cast<size_t>(c)][static_cast<size_t>(pad + o - size / 2 + k)] += w[static_cast<size_t>(k)] * yy[static_cast<size_t>(k)] * 2.0 / size;
        if (rc.half_rate_expected) {
          // The lower half of the coefficients through half-size transforms
          // and windows at half the time positions, at the full-size scale.
          const int h = size / 2;
          const std::vector<double> wh = window_of(c, 2);
          const std::vector<double> yh = imdct(std::vector<double>(d.begin(), d.begin() + h));
          for (int k = 0; k < 2 * h; ++k)
            yhalf[static_cast<size_t>(c)][static_cast<size_t>((pad + o) / 2 - h / 2 + k)] +=
                wh[static_cast<size_t>(k)] * yh[static_cast<size_t>(k)] * 2.0 / size;
        }
      }
      for (int c : s.channels) {
        done[static_cast<size_t>(c)] += size;
        ++idx[static_cast<size_t>(c)];
      }
      fr.subframes.push_back(std::move(s));
    }
    out.frames.push_back(std::move(fr));
  }
  out.samples = L;
  out.expected.assign(static_cast<size_t>(C), std::vector<double>(static_cast<size_t>(L)));
  for (int c = 0; c < C; ++c)
    for (int64_t i = 0; i < L; ++i)
      out.expected[static_cast<size_t>(c)][static_cast<size_t>(i)] = y[static_cast<size_t>(c)][static_cast<size_t>(pad + D + i)];
  if (rc.half_rate_expected) {
    out.expected_half.assign(static_cast<size_t>(C), std::vector<double>(static_cast<size_t>(L / 2)));
    for (int c = 0; c < C; ++c)
      for (int64_t i = 0; i < L / 2; ++i)
        out.expected_half[static_cast<size_t>(c)][static_cast<size_t>(i)] =
            yhalf[static_cast<size_t>(c)][static_cast<size_t>((pad + D) / 2 + i)];
  }
  if (!rc.make_file) return out;
  std::vector<int> ends;
  out.packets = packetize(f, out.frames, &ends);
  // Packet times: the output of the frames finished in earlier packets (the
  // first frame gives none), rounded up so that they never run backwards.
  std::vector<uint32_t> times;
  int64_t finished = 0;
  for (int e : ends) {
    const int64_t samples = std::max<int64_t>(0, finished - 1) * N;
    times.push_back(static_cast<uint32_t>((samples * 1000 + f.rate - 1) / f.rate));
    finished += e;
  }
  out.file = asf_file(f.asf(static_cast<uint64_t>(L)), out.packets, times);
  return out;
}

// ---- signals -----------------------------------------------------------------

enum class Signal { kMusic, kSpeech, kTransients };

// A few seconds of a real-like signal per channel, peak about `level` of
// full scale, in sample units of `bits`. The LFE channel gets low tones only.
inline std::vector<std::vector<double>> make_signal(Signal kind, int channels, uint32_t rate, double seconds, int bits,
                                                    double level, int lfe, uint32_t seed) {
  const double pi = 3.14159265358979323846;
  const double fs = std::ldexp(1.0, bits - 1) * level;
  const size_t L = static_cast<size_t>(seconds * rate);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<std::vector<double>> x(static_cast<size_t>(channels), std::vector<double>(L, 0.0));
  for (int c = 0; c < channels; ++c) {
    auto &v = x[static_cast<size_t>(c)];
    if (c == lfe) {
      for (size_t i = 0; i < L; ++i) {
        const double t = static_cast<double>(i) / rate;
        v[i] = fs * (0.25 * std::sin(2 * pi * 41 * t) + 0.15 * std::sin(2 * pi * 67 * t + 1));
      }
      continue;
    }
    double lp = 0, bp1 = 0, bp2 = 0;
    const double f0 = 110.0 * (1 + 0.37 * c);
    for (size_t i = 0; i < L; ++i) {
      const double t = static_cast<double>(i) / rate;
      double s = 0;
      if (kind == Signal::kMusic) {
        // A chord with vibrato and harmonics, plus filtered noise.
        for (int h = 1; h <= 6; ++h)
          s += (0.3 / h) * std::sin(2 * pi * f0 * h * t + 0.8 * std::sin(2 * pi * 5.3 * t) + h);
        s += 0.12 * std::sin(2 * pi * f0 * 1.498 * t) + 0.06 * std::sin(2 * pi * 3520 * t + c);
        lp += 0.2 * (gauss(rng) - lp);
        s += 0.15 * lp + 0.01 * gauss(rng);
      } else if (kind == Signal::kSpeech) {
        // Voiced bursts: a pulse train through two resonances, syllables of
        // about 180 ms with pauses, and unvoiced hiss between them.
        const double syl = std::fmod(t + 0.05 * c, 0.3);
        const double env = syl < 0.18 ? std::sin(pi * syl / 0.18) : 0.0;
        const double pitch = 120 + 30 * std::sin(2 * pi * 0.7 * t) + 20 * c;
        const double ph = std::fmod(t * pitch, 1.0);
        const double e = (ph < 0.02 ? 1.0 : 0.0) * env;
        bp1 += 0.06 * (e * 8 - bp1) + 0.0;
        bp2 = 0.97 * bp2 + 0.1 * bp1;
        s = 0.9 * std::sin(2 * pi * 700 * t) * bp2 + 0.6 * std::sin(2 * pi * 1500 * t) * bp2;
        if (syl >= 0.2 && syl < 0.26) s += 0.08 * gauss(rng);
      } else {
        // Clicks and decaying noise bursts over a quiet tone.
        const double period = 0.23 + 0.05 * c;
        const double since = std::fmod(t, period);
        s = 0.05 * std::sin(2 * pi * 440 * t) + 0.8 * std::exp(-since * 60) * gauss(rng);
        if (since * rate < 1) s += 0.9;
      }
      v[i] = fs * s;
    }
    // Peak normalisation per channel.
    double pk = 1e-9;
    for (double d : v) pk = std::max(pk, std::fabs(d));
    for (double &d : v) d *= fs / pk;
  }
  return x;
}

}  // namespace wma_writer
