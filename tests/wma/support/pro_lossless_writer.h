// Test-side lossless sub-frames of WMA Pro frames:
//   LosslessSyntax   the plain values of one lossless sub-frame (flags,
//                    first-order or LPC parameters, quantisation factor,
//                    cascade parameters, Rice parameters, coded values);
//   write_lossless   its bits, from the lossless-mode bit to the last channel;
//   LosslessModel    an encoder that keeps the decoder's prediction state
//                    (sign-sign LMS cascades, first-order and LPC histories)
//                    from sub-frame to sub-frame, written from the stream
//                    syntax on its own: it finds the coded values of given
//                    samples and gives back the samples a decoder rebuilds
//                    (the input itself unless a quantisation factor above 1
//                    makes the sub-frame near-lossless).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "wma/pro_encoder.h"

namespace wma_writer {

struct CascadeFilter {
  int order = 16;   // 8 .. 256, a multiple of 8
  int scaling = 4;  // 1 .. 12 (0 would add -2^31 to every prediction)
};

struct LosslessSyntax {
  bool sfrm_flag = true;   // lossless sub-frame: collapses the window, predicts
  bool keep_start = false, keep_end = false;  // overlaps kept: no prediction
  bool reset = true;       // always a reset without the sub-frame flag
  bool verbatim = false;   // no quantisation: the samples as they are
  std::vector<bool> coded; // per channel; empty: every channel
  int c = 0;               // first-order coefficient 0..63 (LPC syntax off)
  int q = 1;               // quantisation factor 1..256 (reset sub-frames)
  bool lpc = false;        // LPC filter (LPC syntax on)
  int lpc_order = 1, lpc_scaling = 0, lpc_int_bits = 1;
  std::vector<std::vector<int32_t>> lpc_coef;       // per channel, lpc_order each
  std::vector<std::vector<CascadeFilter>> cascade;  // per channel, 1..4 (predicted reset sub-frames)
  std::vector<int> rice_k;                          // per channel
  std::vector<std::vector<int32_t>> values;         // per channel, in coded order (the model fills them)

  bool predicted() const { return sfrm_flag && !keep_start && !keep_end; }
  bool is_reset() const { return !sfrm_flag || reset; }
  bool is_coded(size_t ch) const { return coded.empty() || coded[ch]; }
};

inline void lossless_check(bool ok, const char *what) {
  if (!ok) throw std::logic_error(what);
}

// One lossless sub-frame holding all `channels` channels; `lpc_syntax` is the
// stream's LPC-syntax option.
inline void write_lossless(pro_test::BitWriter &w, int bits, int channels, bool lpc_syntax, const LosslessSyntax &s) {
  const bool reset = s.is_reset();
  const bool params = s.predicted() && reset && !s.verbatim;  // the cascade fields are sent
  w.put(1, 1);  // lossless mode
  w.put(s.sfrm_flag, 1);
  if (s.sfrm_flag) {
    w.put(s.keep_start, 1);
    w.put(s.keep_end, 1);
    w.put(s.reset, 1);
  }
  w.put(s.verbatim, 1);
  for (int c = 0; c < channels; ++c) w.put(s.is_coded(static_cast<size_t>(c)), 1);
  if (params) w.put(0, 1);  // must be zero
  if (lpc_syntax) w.put(s.lpc, 1);
  if (lpc_syntax && s.lpc) {
    lossless_check(s.lpc_order >= 1 && s.lpc_order <= 32 && s.lpc_scaling >= 0 && s.lpc_scaling <= 12 &&
                       s.lpc_int_bits >= 1 && s.lpc_int_bits <= 8,
                   "LPC parameters");
    w.put(static_cast<uint32_t>(s.lpc_order - 1), 5);
    w.put(static_cast<uint32_t>(s.lpc_scaling), 4);
    w.put(static_cast<uint32_t>(s.lpc_int_bits - 1), 3);
  } else if (!lpc_syntax && reset && !s.verbatim) {
    lossless_check(s.c >= 0 && s.c < 64, "first-order coefficient");
    w.put(static_cast<uint32_t>(s.c), 6);
  }
  if (reset && !s.verbatim) {
    lossless_check(s.q >= 1 && s.q <= 256, "quantisation factor");
    w.put(static_cast<uint32_t>(s.q - 1), 8);
  }
  if (s.sfrm_flag) {
    if (params) {
      w.put(0, 3);  // three must-be-zero bits, the last the coefficient-copy flag
      lossless_check(static_cast<int>(s.cascade.size()) == channels, "cascade per channel");
      for (const std::vector<CascadeFilter> &cf : s.cascade) {
        lossless_check(cf.size() >= 1 && cf.size() <= 4, "cascade count");
        w.put(static_cast<uint32_t>(cf.size() - 1), 3);
        for (const CascadeFilter &f : cf) {
          lossless_check(f.order >= 8 && f.order <= 256 && f.order % 8 == 0, "cascade order");
          w.put(static_cast<uint32_t>(f.order / 8 - 1), 7);
        }
        for (const CascadeFilter &f : cf) {
          lossless_check(f.scaling >= 0 && f.scaling <= 12, "cascade scaling");
          w.put(static_cast<uint32_t>(f.scaling), 4);
        }
      }
    }
  } else {
    for (int c = 0; c < channels; ++c) w.put(0, 1);  // no band-mask update
  }
  const uint32_t bmask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
  for (int c = 0; c < channels; ++c) {
    const size_t ch = static_cast<size_t>(c);
    if (!s.is_coded(ch)) continue;
    const std::vector<int32_t> &v = s.values.at(ch);
    if (s.verbatim) {
      for (int32_t x : v) {
        lossless_check(x >= -(int32_t{1} << (bits - 1)) && x < (int32_t{1} << (bits - 1)), "verbatim sample range");
        w.put(static_cast<uint32_t>(x) & bmask, bits);
      }
      continue;
    }
    if (lpc_syntax && s.lpc) {
      const int width = s.lpc_int_bits + s.lpc_scaling;
      for (int32_t a : s.lpc_coef.at(ch)) {
        lossless_check(a >= -(int32_t{1} << (width - 1)) && a < (int32_t{1} << (width - 1)), "LPC coefficient range");
        w.put(static_cast<uint32_t>(a) & ((1u << width) - 1u), width);
      }
    }
    const int k = s.rice_k.at(ch);
    lossless_check(k >= 0 && k <= bits, "Rice parameter");
    w.put(static_cast<uint32_t>(k), 5);
    size_t i = 0;
    if (reset && !v.empty()) {
      lossless_check(v[0] >= -(int32_t{1} << bits) && v[0] < (int32_t{1} << bits), "first sample range");
      w.put(v[0] < 0, 1);
      w.put(static_cast<uint32_t>(v[0]) & bmask, bits);
      i = 1;
    }
    for (; i < v.size(); ++i) {
      const int64_t r = v[i];
      const uint64_t z = r >= 0 ? 2 * static_cast<uint64_t>(r) : 2 * static_cast<uint64_t>(-r) - 1;
      const uint64_t ones = z >> k;
      lossless_check(ones < 20000, "residual too large for a Rice code");
      for (uint64_t n = 0; n < ones; ++n) w.put(1, 1);
      w.put(0, 1);
      if (k) w.put(static_cast<uint32_t>(z) & ((1u << k) - 1u), k);
    }
  }
}

// The smallest Rice parameter whose code of the values is shortest.
inline int best_rice(const std::vector<int32_t> &v, bool reset, int bits) {
  int best = 0;
  uint64_t best_len = UINT64_MAX;
  for (int k = 0; k <= bits; ++k) {
    uint64_t len = 0;
    for (size_t i = reset ? 1 : 0; i < v.size(); ++i) {
      const int64_t r = v[i];
      const uint64_t z = r >= 0 ? 2 * static_cast<uint64_t>(r) : 2 * static_cast<uint64_t>(-r) - 1;
      len += (z >> k) + 1 + static_cast<uint64_t>(k);
    }
    if (len < best_len) best_len = len, best = k;
  }
  return best;
}

// Encoder-side state of the decoder's lossless prediction for one stream.
class LosslessModel {
 public:
  LosslessModel(int channels, int bits, bool lpc_syntax)
      : bits_(bits), lpc_syntax_(lpc_syntax), ch_(static_cast<size_t>(channels)) {}

  // Fills s.values (and s.rice_k where it is empty) for the samples y of
  // every channel (time order, the sub-frame's size each) and returns the
  // samples the decoder rebuilds, in time order.
  std::vector<std::vector<int32_t>> encode(LosslessSyntax &s, const std::vector<std::vector<int32_t>> &y) {
    lossless_check(y.size() == ch_.size(), "samples per channel");
    if (s.is_reset()) reset(s);
    std::vector<std::vector<int32_t>> out(y.size());
    s.values.assign(y.size(), {});
    const bool fill_k = s.rice_k.empty();
    if (fill_k) s.rice_k.assign(y.size(), 0);
    for (size_t c = 0; c < y.size(); ++c) {
      const size_t n = y[c].size();
      if (!s.is_coded(c)) {
        out[c].assign(n, 0);
        continue;
      }
      if (s.verbatim) {
        s.values[c].assign(y[c].rbegin(), y[c].rend());  // coded order runs backwards
        out[c] = y[c];
        continue;
      }
      Chan &st = ch_[c];
      if (s.predicted()) {
        lossless_check(seen_reset_, "a predicted sub-frame needs an earlier reset");
        std::vector<int32_t> e(n);
        out[c] = stage2(s, c, y[c], e, true);
        for (Lms &f : st.lms) f.residuals(e);  // the decoder runs them last to first
        s.values[c] = e;
      } else {
        lossless_check(s.is_reset(), "an unpredicted sub-frame is a reset one");
        const std::vector<int32_t> z(y[c].rbegin(), y[c].rend());
        std::vector<int32_t> e(n);
        const std::vector<int32_t> rec = stage2(s, c, z, e, false);
        out[c].assign(rec.rbegin(), rec.rend());
        s.values[c] = e;
      }
      if (fill_k) s.rice_k[c] = best_rice(s.values[c], s.is_reset(), bits_);
    }
    return out;
  }

 private:
  // One sign-sign LMS filter: newest history first.
  struct Lms {
    int N = 16, S = 4;
    bool wide = false;
    std::vector<int16_t> coef, upd;
    std::vector<int32_t> hist;
    void clear() {
      coef.assign(static_cast<size_t>(N), 0);
      upd.assign(static_cast<size_t>(N), 0);
      hist.assign(static_cast<size_t>(N), 0);
    }
    // The filter's outputs x in place become its inputs (the residuals).
    void residuals(std::vector<int32_t> &x) {
      const uint32_t round = S == 0 ? 0x80000000u : 1u << (S - 1);
      for (int32_t &v : x) {
        uint32_t acc = round;
        for (int j = 0; j < N; ++j)
          acc += static_cast<uint32_t>(static_cast<int32_t>(coef[static_cast<size_t>(j)])) *
                 static_cast<uint32_t>(hist[static_cast<size_t>(j)]);
        const int32_t pred = static_cast<int32_t>(acc) >> S;
        const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(pred));
        for (int j = 0; j < N; ++j) {
          const int32_t d = e > 0 ? upd[static_cast<size_t>(j)] : (e < 0 ? -upd[static_cast<size_t>(j)] : 0);
          coef[static_cast<size_t>(j)] = static_cast<int16_t>(static_cast<uint16_t>(coef[static_cast<size_t>(j)] + d));
        }
        const int32_t lim = wide ? 8388607 : 32767;
        hist.insert(hist.begin(), v > lim ? lim : (v < -lim - 1 ? -lim - 1 : v));
        hist.pop_back();
        upd.insert(upd.begin(), static_cast<int16_t>(v > 0 ? 8 : (v < 0 ? -8 : 0)));
        upd.pop_back();
        upd[static_cast<size_t>(N / 16)] = static_cast<int16_t>(upd[static_cast<size_t>(N / 16)] >> 2);
        upd[static_cast<size_t>(N / 8)] = static_cast<int16_t>(upd[static_cast<size_t>(N / 8)] >> 1);
        v = e;
      }
    }
  };
  struct Chan {
    std::vector<Lms> lms = std::vector<Lms>(4, Lms{256, 0, false, {}, {}, {}});  // the decoder's filters as created
    int32_t first_order = 0;        // last sample of the previous predicted sub-frame
    std::vector<int32_t> lpc_past;  // newest first, 40
  };

  static int32_t div_round(int32_t a, int32_t q) {
    const int64_t h = q / 2;
    return static_cast<int32_t>(a >= 0 ? (a + h) / q : -((-static_cast<int64_t>(a) + h) / q));
  }

  void reset(const LosslessSyntax &s) {
    seen_reset_ = true;
    q_ = s.verbatim ? q_ : s.q;
    if (!s.verbatim && !lpc_syntax_) c_ = s.c;
    const bool params = s.predicted() && !s.verbatim;
    for (size_t c = 0; c < ch_.size(); ++c) {
      Chan &st = ch_[c];
      if (params) {
        st.lms.clear();
        for (const CascadeFilter &f : s.cascade.at(c)) {
          Lms l;
          l.N = f.order;
          l.S = f.scaling;
          l.wide = bits_ > 16;
          st.lms.push_back(l);
        }
      }
      for (Lms &l : st.lms) {
        l.wide = bits_ > 16;
        l.clear();
      }
      st.first_order = 0;
      st.lpc_past.assign(40, 0);
    }
  }

  // The stage after the cascade, in coded order over t: the first-order
  // predictor (LPC syntax off) or the quantisation factor and LPC filter.
  // Returns the rebuilt samples; e receives the cascade's output.
  std::vector<int32_t> stage2(const LosslessSyntax &s, size_t c, const std::vector<int32_t> &t, std::vector<int32_t> &e,
                              bool predicted) {
    Chan &st = ch_[c];
    const size_t n = t.size();
    std::vector<int32_t> out(n);
    const bool reset = s.is_reset();
    if (!lpc_syntax_) {
      const int32_t q = predicted ? 1 : q_;
      for (size_t i = 0; i < n; ++i) {
        int32_t pred = 0;
        if (i > 0) pred = (c_ * out[i - 1] + 32) >> 6;
        else if (predicted && !reset) pred = (c_ * st.first_order + 32) >> 6;
        e[i] = div_round(t[i] - pred, q);
        out[i] = q * e[i] + pred;
      }
      if (predicted && n > 0) st.first_order = out[n - 1];
      return out;
    }
    const int L = s.lpc ? s.lpc_order : 0;
    for (size_t i = 0; i < n; ++i) {
      if (!s.lpc) {
        e[i] = div_round(t[i], q_);
        out[i] = q_ * e[i];
        continue;
      }
      int32_t base;  // out[i] = q e[i] + base
      if (reset && static_cast<int>(i) < L) {
        base = i == 0 ? 0 : (i == 1 ? out[0] : 2 * out[i - 1] - out[i - 2]);
      } else {
        uint32_t acc = 0;
        for (int j = 0; j < L; ++j) {
          const int32_t past = static_cast<int>(i) > j ? out[i - 1 - static_cast<size_t>(j)]
                                                        : st.lpc_past[static_cast<size_t>(j - static_cast<int>(i))];
          acc += static_cast<uint32_t>(s.lpc_coef.at(c)[static_cast<size_t>(j)]) * static_cast<uint32_t>(past);
        }
        base = -(static_cast<int32_t>(acc) >> s.lpc_scaling);
      }
      e[i] = div_round(t[i] - base, q_);
      out[i] = q_ * e[i] + base;
    }
    if (s.lpc)
      for (size_t i = 0; i < n; ++i) {
        st.lpc_past.insert(st.lpc_past.begin(), out[i]);
        st.lpc_past.pop_back();
      }
    return out;
  }

  int bits_;
  bool lpc_syntax_;
  std::vector<Chan> ch_;
  bool seen_reset_ = false;
  int32_t q_ = 1, c_ = 0;
};

}  // namespace wma_writer
