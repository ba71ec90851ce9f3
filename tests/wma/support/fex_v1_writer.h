// Test-side writer of plus mode 1 (frequency extension in the mode-1
// syntax, one channel) for the WMA Pro writer: per coded sub-frame a fex
// tile with, once per frame, the end frequency and the quantiser
// resolutions, then the tile's switches, start index and band
// configuration (default or explicit sizes), and per band the scale
// (absolute first, then differential), mode, power, sign and motion vectors
// (plain or coded against a prediction), second scales and noise fill. A
// floating-point model of what each band rebuilds is added to the writer's
// decoded coefficients; the base coefficients from the fex start up are
// taken out of the base layer, as an encoder would.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "wma/support/fex_writer.h"

namespace wma_writer {

// The code of a tree in the decoder's node layout (symbol = index).
inline std::vector<Code> codes_of_tree(const int16_t *t, int symbols) {
  std::vector<Code> c(static_cast<size_t>(symbols), Code{0, 0});
  struct Walk {
    const int16_t *t;
    std::vector<Code> &c;
    void at(int base, uint32_t prefix, int depth) {
      const int w = depth < 16 ? 2 : 1;
      for (int b = 0; b < (1 << w); ++b) {
        const int16_t e = t[base + b];
        const uint32_t p = prefix << w | static_cast<uint32_t>(b);
        if (e < 0) {
          const int len = (static_cast<uint16_t>(e) >> 10) & 31, sym = static_cast<uint16_t>(e) & 1023;
          if (sym < static_cast<int>(c.size())) c[static_cast<size_t>(sym)] = {p >> (depth + w - len), len};
        } else {
          at(base + b + e, p, depth + w);
        }
      }
    }
  };
  Walk{t, c}.at(0, 0, 0);
  return c;
}

struct FexV1Setup {
  int n_bands = 4;           // bands of the configuration
  bool sizes_coded = false;  // explicit sizes (deltas against the default steps)
  bool size_flag = false;    // every default step one unit
  int start_code = 3;        // start index on the 128-position grid (16 x code)
  int end_code = 15;         // end frequency level
  int sc_mult_log = 0;       // scale resolution 234 x 2^k (k extra bits)
  int mv_mult_log = 0;       // vector bins 16 x 2^k
  bool pred_copy = false, pred_noise = false;  // vectors against their predictions
  bool mode2 = true, power = true, sign = true;
  bool no_mv2 = false;
  bool half = false;  // some tiles coded as two halves
  bool shared = false;    // several channels: some frames share one parameter set
  bool two_cfgs = false;  // several channels: some tiles give channels their own configurations
  int cb_extra = 1;
  int mv_range = 0;
  // One channel in from_last (0: none) starts its bands at its last coded
  // base coefficient (at 0 with start modes 2 and 3) instead of the index.
  int from_last = 0;
  // Where copy sources may lie: 0 below the fex start, 1 below the band,
  // 2 and 3 up to the end of the base (3: the valid mask not consulted).
  int start_mode = 0;
  bool base_above = false;  // some tiles keep base coefficients above the start index
  int zero_run_code = 1;    // shortest zero run a band below the last coded may fill: 1, 150, 300, 450 Hz
  // Starts from the last coded coefficient in some frames moved down to the
  // first zero run (never below 4000 Hz or half the last coded one).
  bool overlay = false;
  bool holes = false;  // runs of zeros cut into the base below its end
  uint32_t seed = 1;
};

struct FexV1Writer {
  FexV1Setup cfg;
  bool add_to_model = true;
  int cut_sfrm = -1;
  bool flip = false;
  int coded_sfrms = 0;
  bool damaged = false;
  const std::vector<int32_t> *noise;
  std::vector<Code> abs_code, diff_code;
  std::mt19937 rng;
  int64_t frame = -1;
  bool cb_written = false, run_read = false, overlay_read = false;
  bool overlay = false;  // the overlay start rule last read (it holds until read again)
  int ch0_start_mode = 0;  // the start mode channel 0's record holds
  int rate_ = 32000;
  int tiles = 0, bands = 0, modes[3] = {0, 0, 0}, predicted = 0, escapes = 0, uncoded_mv = 0, half_tiles = 0;
  int shared_tiles = 0, two_cfg_tiles = 0, copied_bands = 0;
  // Paths the tiles took: channels started at their last coded
  // coefficient, odd starts of half tiles with a kept coefficient below,
  // bands below the last coded through the valid mask (coded, skipped),
  // copy vectors predicted at the band itself, sources repeating below
  // their band, configurations read for a channel that did not claim them,
  // tiles with three or more configurations, overlay starts below the last
  // coded coefficient.
  int from_last_chs = 0, odd_held = 0, masked_bands = 0, masked_skipped = 0, self_predicted = 0, repeated = 0;
  int unclaimed_reads = 0, many_cfg_tiles = 0, overlay_starts = 0;
  bool shared = false;  // the frame's channels share one parameter set

  FexV1Writer(const FexV1Setup &c, const std::vector<int32_t> *nz, const int16_t *abs_tree, const int16_t *diff_tree)
      : cfg(c), noise(nz), abs_code(codes_of_tree(abs_tree, 156)), diff_code(codes_of_tree(diff_tree, 108)) {
    rng.seed(c.seed);
  }

  // Bits of the end frequency code: 4 at 32 kHz, 6 at 96 kHz.
  int freq_width() const {
    const int k = (rate_ / 2 - 4000) / 1000 - 1;
    return rate_ >= 12000 && k >= 1 ? 32 - __builtin_clz(static_cast<unsigned>(k)) : 0;
  }

  int pick(int n) { return n <= 1 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  static int width(int64_t n) { return n >= 2 ? 64 - __builtin_clzll(static_cast<unsigned long long>(n - 1)) : 0; }
  double noise_at(int i) const { return (*noise)[static_cast<size_t>(((i % 1024) + 1024) % 1024)] / 134217728.0; }

  // An index of the scale codes: symbol 0 escapes to esc bits, the top
  // symbol to 170 + 6 bits, the others are index - (n - 1).
  void put_idx(std::vector<uint8_t> &b, const std::vector<Code> &code, int n, int esc, int idx, int extra_bits,
               int extra) {
    const int o = n - 1, top = 170 - o;
    if (idx <= o) {
      put_code(b, code[0]);
      put_bits(b, static_cast<uint32_t>(idx), esc);
      ++escapes;
    } else if (idx >= 170) {
      put_code(b, code[static_cast<size_t>(top)]);
      put_bits(b, static_cast<uint32_t>(idx - 170), 6);
      ++escapes;
    } else {
      put_code(b, code[static_cast<size_t>(idx - o)]);
    }
    put_bits(b, static_cast<uint32_t>(extra), extra_bits);
  }

  static int quant(int64_t x, int64_t n, int64_t lo, int64_t hi) {
    const int64_t R = hi - lo;
    const int64_t v = R >= n ? (x - lo) * n / (R + 1) : x - lo;
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, 0), n - 1));
  }

  // The running positions of a band loop, and where the loop stands: the
  // fex start, the last coded coefficient, the band, the (half) tile size.
  struct Run {
    int copy_next = 0, noise_next = 0, second_next = 0;
    bool first_copy_pending = true;
    int start = 0, C = 0, S = 0, N = 0;
    bool overlap = false;
    // Below the last coded coefficient with overlapping sources the copy
    // positions do not move on.
    bool moves() const { return S >= C || !overlap; }
  };

  // The admissible top of a vector's source for a band of size L.
  int copy_top(const Run &run, int L) const {
    const int sm = cfg.start_mode;
    int64_t h0 = sm >= 2 ? run.N : (sm == 1 ? run.S : run.start);
    h0 = std::min<int64_t>(h0, std::max<int64_t>(static_cast<int64_t>(run.C) + (run.overlap ? L : 0), run.S));
    return static_cast<int>(std::min<int64_t>(h0, run.N) - L);
  }

  // One vector of kind k for a band of size L: the window, then the bin
  // (plain, or against the prediction); returns the position.
  int put_mv(std::vector<uint8_t> &b, Run &run, int kind, int L, int M) {
    const bool copy = kind == 0 || kind == 2;
    int64_t hi, span;
    if (kind & 1) {
      hi = span = 255;
    } else {
      hi = copy_top(run, L);
      span = cfg.mv_range == 0 ? hi : cfg.mv_range == 1 ? hi / 2 : cfg.mv_range == 2 ? 2 * M - 1 : 4 * M - 1;
      span = std::min<int64_t>(std::max<int64_t>(span, M), hi);
    }
    // Copies below the last coded coefficient with overlapping sources are
    // always coded against the band's own position.
    const bool at_self = copy && run.S < run.C && run.overlap;
    const bool P = at_self || (run.first_copy_pending ? (!copy && cfg.pred_noise) : (copy ? cfg.pred_copy : cfg.pred_noise));
    int64_t lo = hi - span, top = hi, p = 0;
    if (P) {
      if (at_self) ++self_predicted;
      p = at_self ? run.S
          : copy  ? std::min<int64_t>(std::max<int64_t>(run.copy_next, 0), hi)
                  : (kind == 1 ? run.noise_next : run.second_next) % (hi + 1);
      const int64_t a = p - (span >> 1), z = p + ((span + 1) >> 1);
      if (a < 0) lo = 0, top = span;
      else if (z > hi) lo = hi - span, top = hi;
      else lo = a, top = z;
    } else if (lo < 0) {
      lo = 0, top = span;
    }
    int64_t v;
    if (!P) {
      const int64_t n = top - lo + 1;
      const int w = n >= M ? width(M) : width(n);
      const int q = n >= M ? pick(M) : pick(static_cast<int>(n));
      put_bits(b, static_cast<uint32_t>(q), w);
      v = inv_quant_cter(q, M, static_cast<int>(lo), static_cast<int>(top));
    } else {
      ++predicted;
      const int pb = quant(p, M, lo, top);
      const int64_t R = top - lo;
      // Bins that stay inside the window when dequantised.
      const int nb = static_cast<int>(std::min<int64_t>(M, R + 1));
      int q = pb;
      const int choice = pick(3);
      if (choice == 0 || nb < 2) {
        put_bits(b, 0, 1);
      } else {
        put_bits(b, 1, 1);
        int base, wtop;
        if (pb + M / 16 + 1 < M) {
          base = pb - (M / 16 - 1), wtop = pb + M / 16;
          if (base <= 0) base = 0, wtop = M / 8 - 1;
        } else {
          wtop = M - 1, base = wtop - (M / 8 - 1);
        }
        const int rbits = width(M) - 3;
        // A bin of the window other than the predicted one, or an escape.
        std::vector<int> in, out;
        for (int j = 0; j < nb; ++j) (j >= base && j <= wtop ? in : out).push_back(j);
        in.erase(std::remove(in.begin(), in.end(), pb), in.end());
        if (choice == 1 && !in.empty()) {
          q = in[static_cast<size_t>(pick(static_cast<int>(in.size())))];
          const int r = q - base - (q > pb ? 1 : 0);
          put_bits(b, static_cast<uint32_t>(r), rbits);
        } else if (!out.empty()) {
          q = out[static_cast<size_t>(pick(static_cast<int>(out.size())))];
          put_bits(b, static_cast<uint32_t>(M / 8 - 1), rbits);
          const int u = q >= base ? q - (wtop - base + 1) : q;
          const int V = 7 * (M / 8), w = width(V), t = (1 << w) - V;
          if (u < t) put_bits(b, static_cast<uint32_t>(u), w - 1);
          else put_bits(b, static_cast<uint32_t>(u + t), w);
        } else {
          // Nothing else in reach: the predicted bin after all, as an
          // in-window code cannot name it.
          b.back() = 0;
        }
      }
      // The decoder keeps the prediction's place inside its bin.
      const int64_t u = p - lo;
      if (M > R) {
        v = lo + q;
      } else {
        const int qp = quant(u, M, 0, R);
        auto cl = [&](int64_t x) { return std::min<int64_t>(std::max<int64_t>(x, 0), R); };
        auto first = [&](int64_t j) { return cl(((M - 1) + j * (R + 1)) / M); };
        auto last = [&](int64_t j) { return cl(((j + 1) * (R + 1) - 1) / M); };
        int64_t d;
        if (u == first(qp)) d = first(q);
        else if (u == last(qp)) d = last(q);
        else d = (M + 2 * int64_t{M} * u + (q - qp) * (2 * R + 2)) / (2 * int64_t{M});
        v = std::max<int64_t>(lo + d, lo);
      }
    }
    check(v >= lo && v <= top, "fex vector outside its window");
    advance(run, kind, L, static_cast<int>(v));
    return static_cast<int>(v);
  }

  // The running positions a vector of kind k moves.
  static void advance(Run &run, int kind, int L, int v) {
    if ((kind == 0 || kind == 2) && run.moves()) run.copy_next = L + v;
    if (kind == 1) {
      if (run.moves()) run.copy_next += L;
      run.noise_next = L + v;
    }
    if (kind == 3) run.second_next = L + v;
  }

  // What the first channel decoded for a band, for channels sharing it.
  struct BandParams {
    bool done = false;
    int mode = 1, mv = 0, mv2 = 0, power = 2, sign = 1;
  };

  // A band configuration as coded: the count and the sizes' rules.
  struct Config {
    int n_bands = 1;
    std::vector<int> units;  // explicit sizes, when coded
  };

  // Bit p of the valid mask: p lies in a run of at least min_run positions
  // whose marks are clear.
  static std::vector<bool> valid_of(const std::vector<bool> &marks, int min_run) {
    const int n = static_cast<int>(marks.size());
    std::vector<bool> v(static_cast<size_t>(n), false);
    for (int p = 0; p < n;) {
      if (marks[static_cast<size_t>(p)]) {
        ++p;
        continue;
      }
      int q = p;
      while (q < n && !marks[static_cast<size_t>(q)]) ++q;
      if (q - p >= min_run)
        for (int k = p; k < q; ++k) v[static_cast<size_t>(k)] = true;
      p = q;
    }
    return v;
  }

  void operator()(PlusSfrm &p) {
    SubframeSyntax &s = *p.s;
    std::vector<uint8_t> &b = s.fill_data;
    b.clear();
    // The channels that take part: the coded ones (no channel couples another).
    std::vector<int> fch;
    for (size_t c = 0; c < s.coded.size(); ++c)
      if (s.coded[c]) fch.push_back(static_cast<int>(c));
    if (fch.empty()) return;  // no bits at all
    const int nf = static_cast<int>(fch.size());
    const bool first_of_frame = p.frame != frame;
    frame = p.frame;
    if (first_of_frame) run_read = overlay_read = false;
    const int N = s.size, rate = rate_;
    // The start index on its grid, in coefficients of the sub-frame.
    const int grid = (cfg.start_code * 128 + 7) / 8;
    const int start_idx = 128 < N ? (N * grid + 127) / 128 : grid;
    // The end frequency, and the end of the fex in coefficients.
    const int half_rate = rate / 2;
    const int end_hz = inv_quant_cter(cfg.end_code, 1 << freq_width(), 4000, half_rate);
    const int end = std::min(N, static_cast<int>(static_cast<int64_t>(end_hz) * N / half_rate));
    // Half tiles: sums and differences of the coefficient pairs, each half
    // with its own bands. Where the base stops: at the start index (two
    // below in half tiles, so that the halved last coded coefficient lies
    // below the halved start); a few below it, odd or even, for starts from
    // the last coded coefficient; or above it, so that bands below the last
    // coded coefficient fill only the runs of zeros the base left.
    const bool half = cfg.half && pick(3) != 0;
    for (int c : fch) {
      int cut = half ? start_idx - 2 : start_idx;
      if (cfg.from_last) cut = start_idx - pick(9);
      if (cfg.base_above && pick(2)) cut = start_idx + pick(std::max(1, (end - start_idx) / 2));
      for (int k = cut; k < N; ++k) {
        s.coefs[static_cast<size_t>(c)][static_cast<size_t>(k)] = 0;
        (*p.dec)[static_cast<size_t>(c)][static_cast<size_t>(k)] = 0;
      }
      // Holes in the base below its end, as a coarser base would leave.
      const int holes = cfg.holes && cut > N / 16 + 48 ? pick(4) : 0;
      for (int r = 0; r < holes; ++r) {
        const int a = N / 16 + pick(cut - N / 16 - 48), len = 6 + pick(36);
        for (int k = a; k < a + len; ++k) {
          s.coefs[static_cast<size_t>(c)][static_cast<size_t>(k)] = 0;
          (*p.dec)[static_cast<size_t>(c)][static_cast<size_t>(k)] = 0;
        }
      }
    }
    // Each listed channel's last coded coefficient as the decoder counts
    // it: one past the last non-zero value, 1 for a channel sent uncoded.
    std::vector<int> last(s.coefs.size(), 1);
    for (size_t c = 0; c < s.coefs.size(); ++c)
      if (s.coded[c]) {
        last[c] = 0;
        for (int k = 0; k < N; ++k)
          if (s.coefs[c][static_cast<size_t>(k)] != 0) last[c] = k + 1;
      }
    put_bits(b, 0, 1);  // the bit plus mode 1 keeps at 0
    const size_t tile_at = b.size();
    if (pick(6) == 0 && !first_of_frame) {
      put_bits(b, 0, 1);  // no fex in this sub-frame
      return;
    }
    put_bits(b, 1, 1);
    const int S = 234 << cfg.sc_mult_log, B = cfg.sc_mult_log, M = 16 << cfg.mv_mult_log;
    if (first_of_frame) {
      put_bits(b, static_cast<uint32_t>(cfg.end_code), freq_width());
      shared = false;
      if (nf >= 2) {
        shared = cfg.shared && pick(2) != 0;
        put_bits(b, shared, 1);
      }
      for (int i = 0; i < cfg.sc_mult_log; ++i) put_bits(b, 1, 1);
      put_bits(b, 0, 1);
      for (int i = 0; i < cfg.mv_mult_log; ++i) put_bits(b, 1, 1);
      put_bits(b, 0, 1);
      cb_written = false;
    }
    const int ncoded = shared ? 1 : nf;
    shared_tiles += shared && nf >= 2;
    put_bits(b, half, 1);
    if (half) ++half_tiles;
    // Per fex channel its switches: power, mode 2 allowed, sign.
    std::vector<std::array<bool, 3>> sw(static_cast<size_t>(nf));
    bool any_mode2 = false;
    for (int i = 0; i < nf; ++i) {
      if (i < ncoded) {
        sw[static_cast<size_t>(i)] = {cfg.power && pick(4) != 0, cfg.mode2 && pick(4) != 0, cfg.sign && pick(4) != 0};
        for (bool f : sw[static_cast<size_t>(i)]) put_bits(b, f, 1);
        any_mode2 = any_mode2 || sw[static_cast<size_t>(i)][1];
      } else {
        sw[static_cast<size_t>(i)] = sw[0];
      }
    }
    if (any_mode2 && !cb_written) {
      put_bits(b, cfg.no_mv2, 1);
      put_bits(b, static_cast<uint32_t>(cfg.cb_extra), 2);
      cb_written = true;
    }
    put_bits(b, static_cast<uint32_t>(cfg.start_mode), 2);
    put_bits(b, cfg.pred_copy, 1);
    put_bits(b, cfg.pred_noise, 1);
    // The overlap rules follow channel 0's record, which keeps its start
    // mode while it takes no part.
    if (s.channels[0] == 0 && s.coded[0]) ch0_start_mode = cfg.start_mode;
    const bool overlap = ch0_start_mode >= 2, mode3 = ch0_start_mode == 3;
    // Which channels start from their last coded coefficient. The shortest
    // zero run comes with the start index or with start mode 2, once per
    // frame; a tile that reads neither keeps one channel on the index until
    // the frame has read it, so that no band meets a valid mask without it.
    std::vector<bool> from_last(static_cast<size_t>(nf), false);
    bool all_last = true;
    for (int i = 0; i < ncoded; ++i) {
      from_last[static_cast<size_t>(i)] = cfg.from_last && pick(cfg.from_last) == 0;
      all_last = all_last && from_last[static_cast<size_t>(i)];
    }
    if (all_last && cfg.start_mode != 2 && !run_read) from_last[0] = false, all_last = false;
    for (int i = 0; i < ncoded; ++i) {
      put_bits(b, from_last[static_cast<size_t>(i)], 1);
      if (from_last[static_cast<size_t>(i)] && !overlap && !overlay_read) {
        overlay = cfg.overlay && pick(2) != 0;
        put_bits(b, overlay, 1);
        overlay_read = true;
      }
    }
    for (int i = ncoded; i < nf; ++i) from_last[static_cast<size_t>(i)] = from_last[0];
    if (!all_last) put_bits(b, static_cast<uint32_t>(cfg.start_code), 3);
    if ((!all_last || cfg.start_mode == 2) && !run_read) {
      put_bits(b, static_cast<uint32_t>(cfg.zero_run_code), 2);
      run_read = true;
    }
    const int Nh = half ? N / 2 : N, end_h = half ? (end + 1) >> 1 : end;
    const int min_run = cfg.zero_run_code == 0 ? 1 : std::max(150 * cfg.zero_run_code * Nh / half_rate, 2);
    // Band configurations: one for all, or several, each read for the first
    // channel not yet claimed and claimed by one or more of the others.
    std::vector<int> cfg_of(static_cast<size_t>(nf), 0);
    std::vector<Config> configs;
    if (ncoded >= 2 && cfg.two_cfgs && pick(3) != 0) {
      std::vector<int> want(static_cast<size_t>(ncoded));
      for (int &w : want) w = pick(ncoded);
      std::vector<bool> claimed(static_cast<size_t>(ncoded), false);
      for (;;) {
        std::vector<int> open;
        for (int i = 0; i < ncoded; ++i)
          if (!claimed[static_cast<size_t>(i)]) open.push_back(i);
        if (open.empty()) break;
        const int group = want[static_cast<size_t>(open[static_cast<size_t>(pick(static_cast<int>(open.size())))])];
        const bool k_takes = want[static_cast<size_t>(open[0])] == group;
        unclaimed_reads += !k_takes;
        configs.push_back(put_config(b, configs.empty() ? cfg.n_bands : std::max(1, cfg.n_bands - 1 - pick(2))));
        int takers = 0;
        for (int i : open) takers += want[static_cast<size_t>(i)] == group;
        if (open.size() > 1) {
          const bool all = takers == static_cast<int>(open.size());
          put_bits(b, all, 1);
          if (!all)
            for (int i : open) put_bits(b, want[static_cast<size_t>(i)] == group, 1);
        }
        for (int i : open)
          if (want[static_cast<size_t>(i)] == group) {
            claimed[static_cast<size_t>(i)] = true;
            cfg_of[static_cast<size_t>(i)] = static_cast<int>(configs.size()) - 1;
          }
      }
      ++two_cfg_tiles;
      many_cfg_tiles += configs.size() >= 3;
    } else {
      configs.push_back(put_config(b, cfg.n_bands));
      if (ncoded > 1) put_bits(b, 1, 1);  // for every channel
    }
    int first_q = 0, start_full = 0;
    bool first_tile_band = true;
    bool range_read = false;
    std::vector<BandParams> firsts;
    for (int ord = 0; ord < nf; ++ord) {
      const int ch = fch[static_cast<size_t>(ord)];
      std::vector<double> &x = (*p.dec)[static_cast<size_t>(ch)];
      // The last coded coefficient over the channels this one depends on:
      // all listed channels when they share parameters, else its own.
      int C_full = last[static_cast<size_t>(ch)];
      if (shared) C_full = *std::max_element(last.begin(), last.end());
      // The valid mask: positions in long enough runs of zero base values,
      // of pairs in half tiles (whose whole rows take runs twice as long).
      std::vector<bool> marks(static_cast<size_t>(N)), pair_marks(static_cast<size_t>(N / 2));
      for (int k = 0; k < N; ++k) marks[static_cast<size_t>(k)] = s.coefs[static_cast<size_t>(ch)][static_cast<size_t>(k)] != 0;
      for (int k = 0; k < N / 2; ++k)
        pair_marks[static_cast<size_t>(k)] = marks[static_cast<size_t>(2 * k)] || marks[static_cast<size_t>(2 * k + 1)];
      const std::vector<bool> valid_full = valid_of(marks, half ? 2 * min_run : min_run);
      const std::vector<bool> valid = half ? valid_of(pair_marks, min_run) : valid_full;
      if (ord == 0 || !shared) {
        start_full = !from_last[static_cast<size_t>(ord)] ? start_idx : (overlap ? 0 : C_full);
        if (from_last[static_cast<size_t>(ord)] && !overlap && overlay) {
          // The overlay start: the first fillable position, but not below
          // 4000 Hz nor half the last coded coefficient, whichever is lower.
          int first_valid = mode3 ? 0 : N;
          if (!mode3)
            for (int k = N - 1; k >= 0; --k)
              if (valid_full[static_cast<size_t>(k)]) first_valid = k;
          start_full = std::max(std::min(N * 4000 / half_rate, C_full / 2), first_valid);
          overlay_starts += start_full < C_full;
        }
        from_last_chs += from_last[static_cast<size_t>(ord)];
      }
      const int st0 = half ? start_full / 2 : start_full, C = half ? C_full / 2 : C_full;
      const Config &cf = configs[static_cast<size_t>(cfg_of[static_cast<size_t>(ord)])];
      // The layout: leading bands of one unit are added while they stop
      // short of the last coded coefficient and the count allows.
      const int m1[4] = {1, 2, 4, 8};
      std::vector<int> sizes;
      for (int j = 0;; ++j) {
        int fixed_end = st0;
        sizes = fex_layout(cf.n_bands, st0, end_h, m1, cfg.sizes_coded ? &cf.units : nullptr, cfg.size_flag, j,
                           &fixed_end);
        if (fixed_end >= C || static_cast<int>(sizes.size()) <= j) break;
      }
      // An odd start of a half tile keeps the value below it out of the pairs.
      double held = 0;
      const bool holds = half && (start_full & 1);
      if (holds) {
        held = x[static_cast<size_t>(start_full - 1)];
        x[static_cast<size_t>(start_full - 1)] = 0;
        odd_held += s.coefs[static_cast<size_t>(ch)][static_cast<size_t>(start_full - 1)] != 0;
      }
      const bool sw_power = sw[static_cast<size_t>(ord)][0], sw_mode2 = sw[static_cast<size_t>(ord)][1],
                 sw_sign = sw[static_cast<size_t>(ord)][2];
      std::vector<std::vector<double>> parts;
      if (half) {
        parts.assign(2, std::vector<double>(static_cast<size_t>(Nh)));
        for (int i = 0; i < Nh; ++i) {
          parts[0][static_cast<size_t>(i)] = (x[static_cast<size_t>(2 * i)] + x[static_cast<size_t>(2 * i + 1)]) / 2;
          parts[1][static_cast<size_t>(i)] = (x[static_cast<size_t>(2 * i)] - x[static_cast<size_t>(2 * i + 1)]) / 2;
        }
      }
      if (ord == 0) firsts.assign(sizes.size() * 2 + 32, BandParams{});
      for (int h = 0; h < (half ? 2 : 1); ++h) {
        std::vector<double> &xv = half ? parts[static_cast<size_t>(h)] : x;
        BandParams *first_bands = firsts.data() + h * (firsts.size() / 2);
        // Scales near the level of the coefficients below the start.
        double e = 0;
        for (int k = std::max(st0 - 16, 0); k < st0; ++k) e += xv[static_cast<size_t>(k)] * xv[static_cast<size_t>(k)];
        const double level_db = e > 0 ? 10.0 * std::log10(e / std::min(st0, 16)) : 20.0;
        const int q_level = std::max(static_cast<int>(level_db * 512.0 * (1 << B) / 180.0), 8);
        // Bands, lowest first; each source read from the spectrum as rebuilt so far.
        Run run;
        run.start = st0, run.C = C, run.N = Nh, run.overlap = overlap;
        int prev = first_q, band_start = st0;
        for (size_t bi = 0; bi < sizes.size(); ++bi) {
          const int L = sizes[bi];
          run.S = band_start;
          // Below the last coded coefficient (at it, in half tiles) only the
          // valid positions are filled, and a band without one codes nothing.
          const bool masked = band_start < C || (half && band_start == C);
          std::vector<int> at;
          for (int k = 0; k < L; ++k)
            if (!masked || mode3 || valid[static_cast<size_t>(band_start + k)]) at.push_back(k);
          const bool coded = !at.empty();
          if (masked) {
            masked_bands += coded;
            masked_skipped += !coded;
          }
          int q = 0;
          if (coded) {
            const int want = std::max(q_level - (20 << B) - pick(30 << B), 1);
            if (first_tile_band) {
              // Odd indices 2v + 1; small ones through the code's escape.
              const int full = pick(10) == 0 ? pick(16 << B) : std::min((want - 1) / 2, (233 << B));
              put_idx(b, abs_code, 16, 4, full >> B, B, full & ((1 << B) - 1));
              q = 2 * full + 1;
              first_tile_band = false;
              first_q = q;
            } else {
              int full = (want - prev - 2 + 2 * S) / 4;
              if (pick(10) == 0) full = pick(64 << B);  // the escape of the largest steps down: silence
              full = std::min(std::max(full, 0), (233 << B));
              put_idx(b, diff_code, 64, 6, full >> B, B, full & ((1 << B) - 1));
              q = std::min(std::max(4 * full + 2 - 2 * S + prev, 0), 2 * S);
            }
            prev = q;
          }
          const double g = coded ? std::pow(10.0, 9.0 * q / (512.0 * (1 << B))) : 0.0;
          int mode = 1, mv = 0, mv2 = 0, power = 2, sign = 1;
          double gn = 0;
          const bool need_mv = 2 * q >= 5;
          const bool can_copy = copy_top(run, L) >= 0;
          BandParams &fb = first_bands[bi];
          const bool copied = shared && ord > 0 && fb.done;
          if (need_mv && copied) {
            mode = fb.mode, mv = fb.mv, mv2 = fb.mv2, power = fb.power, sign = fb.sign;
            advance(run, mode, L, mv);
            if (mode == 2 && !cfg.no_mv2) advance(run, 3, L, mv2);
            ++copied_bands;
          } else if (need_mv) {
            std::vector<int> options{1};
            if (can_copy) options.push_back(0);
            if (can_copy && sw_mode2 && L <= 769) options.push_back(2);
            mode = options[static_cast<size_t>(pick(static_cast<int>(options.size())))];
            put_bits(b, mode == 1, 1);
            if (mode != 1 && sw_mode2) put_bits(b, mode == 2, 1);
            if (mode != 1 && !range_read) {
              put_bits(b, static_cast<uint32_t>(cfg.mv_range), 2);
              range_read = true;
            }
            if (mode != 2 && sw_power) {
              power = 1 << pick(3);  // 0.5, 1.0, 2.0 as 1, 2, 4
              if (power == 1) put_bits(b, 0, 1);
              else put_bits(b, power == 4 ? 3 : 2, 2);
            }
            if (sw_sign) {
              sign = pick(2) ? -1 : 1;
              put_bits(b, sign < 0, 1);
            }
            mv = put_mv(b, run, mode, L, M);
            check(mode != 1 || L + mv <= 1024, "fex noise band past the table");
            if (mode == 2 && !cfg.no_mv2) mv2 = put_mv(b, run, 3, L, M);
            // Whichever channel reads a band's parameters leaves them for
            // the channels after it.
            if (shared) fb = {true, mode, mv, mv2, power, sign};
          } else {
            if (copied) {
              advance(run, fb.mode, L, fb.mv);
              if (fb.mode == 2 && !cfg.no_mv2) advance(run, 3, L, fb.mv2);
            } else if (run.moves()) {
              run.copy_next += L;
            }
            ++uncoded_mv;
          }
          if (need_mv && mode == 2) {
            // Noise a few dB below the band.
            const int full = std::max((-(6 << B) - pick(20 << B) - 2 + 2 * S) / 4, 0);
            put_idx(b, diff_code, 64, 6, full >> B, B, full & ((1 << B) - 1));
            const int q2 = std::min(std::max(4 * full + 2 - 2 * S + q, 0), 2 * S);
            gn = std::pow(10.0, 9.0 * q2 / (512.0 * (1 << B)));
          }
          if (need_mv && (mode == 0 || mode == 2) && run.moves()) run.first_copy_pending = false;
          ++modes[mode];
          ++bands;
          // The source of the filled positions: noise from the offset, or
          // the spectrum from the vector; one that starts below the band
          // and runs into it repeats the part below the band.
          const int W = band_start - mv;
          if (mode != 1 && need_mv && W > 0 && W < L) ++repeated;
          std::vector<double> v;
          for (int k : at) {
            const int from = mode == 1 ? 0 : mv + (W > 0 && W < L ? k % W : k);
            v.push_back(mode == 1 ? noise_at(mv + k) : xv[static_cast<size_t>(from)]);
          }
          const int derived_from = band_start;
          const std::vector<double> out = fex_model_fill(
              mode, v, g, power, sign, thresh(), gn,
              [&](int K) {
                return cfg.no_mv2 ? (((K + mv) % 10) + 10 * (L % 10) + 100 * (derived_from % 10)) % (1024 + 1 - L)
                                  : mv2;
              },
              [&](int o, int k) { return noise_at(o + at[static_cast<size_t>(k)]); });
          if (add_to_model || half)
            for (size_t i = 0; i < at.size(); ++i) xv[static_cast<size_t>(band_start + at[i])] = out[i];
          band_start += L;
        }
      }
      if (half && add_to_model)
        for (int i = 0; i < Nh; ++i) {
          x[static_cast<size_t>(2 * i)] = parts[0][static_cast<size_t>(i)] + parts[1][static_cast<size_t>(i)];
          x[static_cast<size_t>(2 * i + 1)] = parts[0][static_cast<size_t>(i)] - parts[1][static_cast<size_t>(i)];
        }
      // The kept value goes back (the base alone keeps it in any case); a
      // zero one, or one under start mode 3, leaves what the halves rebuilt.
      const bool kept = holds && s.coefs[static_cast<size_t>(ch)][static_cast<size_t>(start_full - 1)] != 0;
      if (holds && (!add_to_model || (kept && !mode3))) x[static_cast<size_t>(start_full - 1)] = held;
    }
    ++tiles;
    if (coded_sfrms++ == cut_sfrm) {
      damaged = true;
      damage_field(b, tile_at, 1, flip, [&](int n) { return pick(n); });
    }
  }

  // One band configuration: its flags, count and (coded) sizes.
  Config put_config(std::vector<uint8_t> &b, int n_bands) {
    put_bits(b, cfg.size_flag, 1);
    put_bits(b, cfg.sizes_coded, 1);
    put_bits(b, static_cast<uint32_t>(n_bands - 1), 3);
    const int m1[4] = {1, 2, 4, 8};
    Config c;
    c.n_bands = n_bands;
    if (cfg.sizes_coded) {
      put_bits(b, 0, 1);  // smallest step 1
      // Each band its default step or that step changed by a coded delta;
      // the next band's step takes up the difference.
      int idx = 0, st = cfg.size_flag ? 1 : m1[0];
      auto step_at = [&](int i) {
        const int k = i < 2 ? 0 : (i < 4 ? 1 : (i < 8 ? 2 : 3));
        return cfg.size_flag ? 1 : m1[k];
      };
      for (int i = 0; i < n_bands; ++i) {
        const int lo = std::max(1 - st, -8);
        int d = 0;
        if (pick(2)) {
          const int t = pick(15);
          d = t + lo + (t + lo >= 0 ? 1 : 0);
          put_bits(b, 1, 1);
          put_bits(b, static_cast<uint32_t>(t), 4);
        } else {
          put_bits(b, 0, 1);
        }
        c.units.push_back(st + d);
        st = -d;
        while (st < 1) st += step_at(++idx);
      }
    }
    return c;
  }

  double thresh() const {
    static const int64_t t[4] = {0x3EB8520, 0x1EB851E, 0xEB851F, 0};
    return static_cast<double>(t[cfg.cb_extra]) / 134217728.0;
  }
};

}  // namespace wma_writer
