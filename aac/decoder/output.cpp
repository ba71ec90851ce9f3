// PCM output: Lo/Ro downmix of three or more channels, conversion to 8-,
// 16- or 24-bit samples, mono/stereo conversion and the caller's layout.
#include <cstring>

#include "aac/decoder/aacd_stages.h"
#include "aac/decoder/kernels.h"
#include "common/fixed.h"
#include "common/pcm16.h"

namespace {

constexpr int64_t kLoRoGain = 190037749;  // 10^(-3/20) in Q28

const uint8_t kPlanarSlot[8] = {0, 1, 2, 4, 5, 6, 3, 7};

// Decoded channel at each interleaved output position, by channel count.
const uint8_t kOrder[9][8] = {{0},
                              {0},
                              {0, 1},
                              {1, 2, 0},
                              {1, 2, 0, 3},
                              {1, 2, 0, 3, 4},
                              {1, 2, 0, 5, 3, 4},
                              {1, 2, 0, 6, 3, 4, 5},
                              {3, 4, 0, 7, 5, 6, 1, 2}};

// Rounds x / 2^s to the nearest integer, halves away from zero, the same
// for both signs.
inline int32_t round_shift(int32_t x, int s) {
  if (s <= 0) return x;
  const int64_t half = int64_t{1} << (s - 1);
  const int64_t v = x;
  return static_cast<int32_t>(v >= 0 ? (v + half) >> s : -((-v + half) >> s));
}

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

int bytes_of(uint32_t fmt) { return fmt == 1 ? 1 : (fmt == 3 ? 3 : 2); }

inline int32_t load(const uint8_t *p, uint32_t fmt) {
  if (fmt == 1) return static_cast<int8_t>(p[0]);
  if (fmt == 3) {
    uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
  }
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void store(uint8_t *p, uint32_t fmt, int32_t v) {
  if (fmt == 1) {
    p[0] = static_cast<uint8_t>(v);
  } else if (fmt == 3) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  } else {
    const int16_t s = static_cast<int16_t>(v);
    std::memcpy(p, &s, 2);
  }
}

// The whole 16-bit part of a signal from the SBR synthesis (the value with
// its fraction bits below the shift cleared), which the 8- and 16-bit forms
// and the downmix take as they did before the fraction was kept.
inline int32_t sbr_whole(int32_t x, int s) { return s > 0 ? static_cast<int32_t>(static_cast<uint32_t>(x >> s) << s) : x; }

// Converts n samples in place, packing them from the start of the buffer.
void convert(int32_t *buf, int32_t n, uint32_t fmt, int s, bool fraction) {
  uint8_t *o = reinterpret_cast<uint8_t *>(buf);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = fraction && fmt != 3 ? sbr_whole(buf[i], s) : buf[i];
    int32_t v;
    if (fmt == 1) {
      v = clamp(round_shift(x, s + 8), -128, 127);
    } else if (fmt == 3) {
      if (s - 8 > 0) {
        v = round_shift(x, s - 8);
      } else {
        const int64_t m = static_cast<int64_t>(x) * (int64_t{1} << (8 - s));
        v = static_cast<int32_t>(m > 8388607 ? 8388607 : (m < -8388608 ? -8388608 : m));
      }
      v = clamp(v, -8388608, 8388607);
    } else {
      v = olmk::sat16(round_shift(x, s));
    }
    store(o + static_cast<size_t>(i) * bytes_of(fmt), fmt, v);
  }
}

// The 16-bit sample convert() gives, for a 16-bit format. With the SBR
// fraction cleared the rounding shift has nothing to round.
inline int32_t pcm16(int32_t x, int s, bool fraction) {
  if (fraction && s > 0) return olmk::sat16(x >> s);
  return olmk::sat16(round_shift(x, s));
}

// round_shift for 0 < s < 32 on the magnitude in 32 unsigned bits (|x| +
// half stays below 2^32), the sign put back after: the same value without a
// branch or a 64-bit step, so a loop of them vectorises.
inline int32_t round_shift_u32(int32_t x, int s, uint32_t half) {
  const uint32_t sign = static_cast<uint32_t>(x >> 31);
  const uint32_t mag = (static_cast<uint32_t>(x) ^ sign) - sign;
  return static_cast<int32_t>((((mag + half) >> s) ^ sign) - sign);
}

// Two channels converted to 16 bits and interleaved into out (any
// alignment) in one pass: the common stereo case, without the in-place
// packing and the per-sample copies of the general path. Shifts of 1..31
// go through the kernel table.
template <bool Fraction>
void interleave16(const int32_t *l, const int32_t *r, int32_t n, int s, uint8_t *out) {
  if (s > 0 && s < 32) {
    olmk::aac::kernels().pcm16_pair(l, r, n, s, !Fraction, out);
    return;
  }
  constexpr int32_t kChunk = 256;
  int16_t tmp[2 * kChunk];
  for (int32_t i0 = 0; i0 < n; i0 += kChunk) {
    const int32_t m = n - i0 < kChunk ? n - i0 : kChunk;
    for (int32_t i = 0; i < m; ++i) {
      tmp[2 * i] = static_cast<int16_t>(pcm16(l[i0 + i], s, Fraction));
      tmp[2 * i + 1] = static_cast<int16_t>(pcm16(r[i0 + i], s, Fraction));
    }
    std::memcpy(out + 4 * static_cast<size_t>(i0), tmp, 4 * static_cast<size_t>(m));
  }
}

// Lo = L + g(C + Ls), Ro = R + g(C + Rs) into buffers 0 and 1, with the
// channels taken where the output order places them. Channels beyond the
// 5.1 set (a back centre, the outer pair of eight) join their side.
void downmix(kaacd_work *w, int32_t n, int channels) {
  const uint8_t *ord = kOrder[channels];
  int32_t *L = w->sig[ord[0]], *R = w->sig[ord[1]], *C = w->sig[ord[2]];
  const int32_t *ls = nullptr, *rs = nullptr, *xl = nullptr, *xr = nullptr;
  switch (channels) {
    case 4: ls = rs = w->sig[ord[3]]; break;
    case 5: ls = w->sig[ord[3]]; rs = w->sig[ord[4]]; break;
    case 6: ls = w->sig[ord[4]]; rs = w->sig[ord[5]]; break;
    case 7: ls = w->sig[ord[4]]; rs = w->sig[ord[5]]; xl = xr = w->sig[ord[6]]; break;
    case 8: ls = w->sig[ord[4]]; rs = w->sig[ord[5]]; xl = w->sig[ord[6]]; xr = w->sig[ord[7]]; break;
    default: break;
  }
  int32_t *lo = w->sig[0], *ro = w->sig[1];
  for (int32_t i = 0; i < n; ++i) {
    int64_t sl = static_cast<int64_t>(C[i]) * kLoRoGain, sr = sl;
    if (ls) sl += static_cast<int64_t>(ls[i]) * kLoRoGain;
    if (rs) sr += static_cast<int64_t>(rs[i]) * kLoRoGain;
    if (xl) sl += static_cast<int64_t>(xl[i]) * kLoRoGain;
    if (xr) sr += static_cast<int64_t>(xr[i]) * kLoRoGain;
    const int32_t l = olmk::add_wrap(L[i], static_cast<int32_t>(sl >> 28));
    const int32_t r = olmk::add_wrap(R[i], static_cast<int32_t>(sr >> 28));
    lo[i] = l;
    ro[i] = r;
  }
}

// The same Lo/Ro downmix for channels at the positions a program
// configuration element gave them: the front pair carries each side, the
// centres join both, the other channels of a side join theirs, LFE is
// dropped.
void downmix_speakers(kaacd_work *w, int32_t n, int channels, const uint8_t *speaker) {
  const int32_t *L = nullptr, *R = nullptr;
  const int32_t *both[KAACD_MAX_CH], *left[KAACD_MAX_CH], *right[KAACD_MAX_CH];
  int nb = 0, nl = 0, nr = 0;
  for (int c = 0; c < channels; ++c) {
    const int32_t *x = w->sig[c];
    switch (speaker[c]) {
      case KAACD_SPK_FL: if (!L) { L = x; break; } left[nl++] = x; break;
      case KAACD_SPK_FR: if (!R) { R = x; break; } right[nr++] = x; break;
      case KAACD_SPK_FC: case KAACD_SPK_BC: both[nb++] = x; break;
      case KAACD_SPK_BL: case KAACD_SPK_SL: case KAACD_SPK_FLC: left[nl++] = x; break;
      case KAACD_SPK_BR: case KAACD_SPK_SR: case KAACD_SPK_FRC: right[nr++] = x; break;
      default: break;
    }
  }
  int32_t *lo = w->sig[0], *ro = w->sig[1];
  for (int32_t i = 0; i < n; ++i) {
    int64_t sc = 0, sl = 0, sr = 0;
    for (int j = 0; j < nb; ++j) sc += static_cast<int64_t>(both[j][i]) * kLoRoGain;
    for (int j = 0; j < nl; ++j) sl += static_cast<int64_t>(left[j][i]) * kLoRoGain;
    for (int j = 0; j < nr; ++j) sr += static_cast<int64_t>(right[j][i]) * kLoRoGain;
    const int32_t l = olmk::add_wrap(L ? L[i] : 0, static_cast<int32_t>((sc + sl) >> 28));
    const int32_t r = olmk::add_wrap(R ? R[i] : 0, static_cast<int32_t>((sc + sr) >> 28));
    lo[i] = l;
    ro[i] = r;
  }
}

// Decoded channels in output order: by position, element order among equals.
void speaker_order(int channels, const uint8_t *speaker, uint8_t *order) {
  int k = 0;
  for (uint8_t spk = 0; spk <= KAACD_SPK_SR; ++spk)
    for (int c = 0; c < channels; ++c)
      if (speaker[c] == spk) order[k++] = static_cast<uint8_t>(c);
}

// Planar slots of positioned channels: the k-th channel of the output
// order takes the slot that the k-th interleaved channel of a channel
// configuration with as many channels takes, so planar and interleaved
// output agree for every layout.
void speaker_slots(int channels, const uint8_t *order, uint8_t *slot) {
  for (int k = 0; k < channels; ++k) slot[order[k]] = kPlanarSlot[kOrder[channels][k]];
}

}  // namespace

extern "C" {

KCMN_API int kaacd_recon_interleave_2ch(int32_t n, uint32_t fmt, const void *left, const void *right, void *out) {
  if (fmt > 3) return KCMN_ERR_CONFIG;
  const int b = bytes_of(fmt);
  const uint8_t *l = static_cast<const uint8_t *>(left), *r = static_cast<const uint8_t *>(right);
  uint8_t *o = static_cast<uint8_t *>(out);
  for (int32_t i = 0; i < n; ++i) {
    std::memcpy(o, l + i * b, static_cast<size_t>(b));
    std::memcpy(o + b, r + i * b, static_cast<size_t>(b));
    o += 2 * b;
  }
  return 0;
}

KCMN_API int kaacd_recon_interleave_2ch_eld(int32_t n, uint32_t fmt, const void *left, const void *right,
                                            void *out) {
  if (fmt > 3) return KCMN_ERR_CONFIG;
  const int b = bytes_of(fmt);
  const uint8_t *l = static_cast<const uint8_t *>(left), *r = static_cast<const uint8_t *>(right);
  uint8_t *o = static_cast<uint8_t *>(out);
  for (int32_t i = 0; i < n; i += 2) {
    std::memcpy(o, l + i * b, static_cast<size_t>(b));
    std::memcpy(o + b, r + i * b, static_cast<size_t>(b));
    o += 2 * b;
  }
  return 0;
}

KCMN_API void kaacd_output_to_pcm_16bitv2(int32_t n, const int32_t *in, int16_t *out, int32_t shift) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(olmk::sat16(round_shift(in[i], shift)));
}

KCMN_API void kaacd_output_to_pcm_16bit1(int32_t n, const int32_t *in, int16_t *out) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(olmk::sat16(static_cast<int32_t>((static_cast<int64_t>(in[i]) + 256) >> 9)));
}

KCMN_API void kaacd_dnmix_3fr_2sr_lo_ro(int32_t n, int32_t stride, int32_t *base) {
  int32_t *C = base, *L = base + stride, *R = base + 2 * stride, *Ls = base + 3 * stride, *Rs = base + 4 * stride;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t c = static_cast<int64_t>(C[i]) * kLoRoGain;
    const int32_t lo = olmk::add_wrap(L[i], static_cast<int32_t>((c + static_cast<int64_t>(Ls[i]) * kLoRoGain) >> 28));
    const int32_t ro = olmk::add_wrap(R[i], static_cast<int32_t>((c + static_cast<int64_t>(Rs[i]) * kLoRoGain) >> 28));
    base[i] = lo;
    base[stride + i] = ro;
  }
}

KCMN_API void kaacd_dnmix_3fr_2sr_lo_ro1(int32_t n, int32_t stride, int32_t *base) {
  kaacd_dnmix_3fr_2sr_lo_ro(n, stride, base);
}

}  // extern "C"

int olmk::aac::write_pcm(int32_t n, uint32_t rate, kaacd_cfg *cfg, const uint8_t map_in[8], const uint8_t *speaker,
                kaacd_work *w, kcmn_pcm_out *out, int32_t *channels) {
  const uint32_t fmt = cfg->common.out_bytes;
  const uint32_t mode = cfg->common.out_channels;
  int ch = *channels;
  if (ch < 1 || ch > KAACD_MAX_CH || n < 1 || n > KAACD_SIG_LEN) return KCMN_ERR_ARG;
  if (fmt > 3) return KCMN_ERR_CONFIG;
  // Once channels are mixed, the mixed signals sit in buffers 0 and 1 and the
  // stream's map no longer names them.
  uint8_t map[8];
  std::memcpy(map, map_in, 8);
  auto identity = [&map]() {
    for (int k = 0; k < 8; ++k) map[k] = static_cast<uint8_t>(k);
  };
  const int coded = ch;
  const bool fraction = w->sbr_fraction != 0;
  if (mode != 0 && ch >= 3) {
    if (fraction && fmt != 3)
      for (int c = 0; c < ch; ++c)
        for (int32_t i = 0; i < n; ++i) w->sig[c][i] = sbr_whole(w->sig[c][i], w->out_shift);
    if (speaker)
      downmix_speakers(w, n, ch, speaker);
    else
      downmix(w, n, ch);
    ch = 2;
    identity();
  }
  const int s = w->out_shift;
  if (ch == 2 && coded == 2 && (mode == 0 || mode == 2) && (fmt == 0 || fmt == 2) && cfg->common.layout != 0 &&
      w->ds_sbr != 1 && out->buf[0] && map[0] <= 7 && map[1] <= 7) {
    out->channels = 2;
    out->bits = 16;
    out->sample_rate = rate;
    out->interleaved = 1;
    out->count[0] = static_cast<uint32_t>(2 * n);
    out->bytes[0] = static_cast<uint32_t>(4 * n);
    uint8_t *dst = static_cast<uint8_t *>(out->buf[0]);
    if (fraction)
      interleave16<true>(w->sig[map[0]], w->sig[map[1]], n, s, dst);
    else
      interleave16<false>(w->sig[map[0]], w->sig[map[1]], n, s, dst);
    return 0;
  }
  for (int c = 0; c < coded; ++c) convert(w->sig[c], n, fmt == 2 ? 0 : fmt, s, fraction);
  const int B = bytes_of(fmt);
  const uint32_t f = fmt == 2 ? 0 : fmt;
  if (mode == 2) {
    if (ch == 1) {
      std::memcpy(w->sig[1], w->sig[0], static_cast<size_t>(n) * B);
      ch = 2;
      identity();
    }
  } else if (mode == 1) {
    if (ch == 2) {
      uint8_t *l = reinterpret_cast<uint8_t *>(w->sig[map[0]]);
      const uint8_t *r = reinterpret_cast<const uint8_t *>(w->sig[map[1]]);
      for (int32_t i = 0; i < n; ++i)
        store(l + i * B, f, (load(l + i * B, f) + load(r + i * B, f) + 1) / 2);
      if (map[0] != 0) std::memcpy(w->sig[0], l, static_cast<size_t>(n) * B);
      ch = 1;
      identity();
    }
  } else if (mode != 0) {
    return KCMN_ERR_CONFIG;
  }
  // Every buffer and map entry the layout needs is checked before anything
  // is reported: a failed call never tells of samples.
  // Positioned channels that were not mixed keep their positions.
  const bool positioned = speaker && ch == coded && ch >= 3;
  uint8_t slot_of[8], order[8];
  for (int k = 0; k < ch; ++k) slot_of[k] = map[k] > 7 ? 0 : kPlanarSlot[map[k]];
  if (positioned) {
    speaker_order(ch, speaker, order);
    speaker_slots(ch, order, slot_of);
  }
  if (cfg->common.layout == 0) {
    for (int k = 0; k < ch; ++k) {
      if (map[k] > 7) return KCMN_ERR_UNSUPPORTED;
      if (!out->buf[slot_of[k]]) return KCMN_ERR_ARG;
    }
  } else {
    if (!out->buf[0]) return KCMN_ERR_ARG;
    const int limit = ch <= 2 ? 7 : (ch <= 6 ? 5 : ch - 1);
    for (int k = 0; k < ch; ++k)
      if (map[k] > limit) return KCMN_ERR_UNSUPPORTED;
  }
  out->channels = static_cast<uint32_t>(ch);
  out->bits = static_cast<uint32_t>(8 * B);
  out->sample_rate = rate;
  out->interleaved = cfg->common.layout != 0 ? 1u : 0u;
  const int step = w->ds_sbr == 1 ? 2 : 1;
  const int32_t frames = n / step;

  auto copy_channel = [&](const int32_t *src, uint8_t *dst) {
    const uint8_t *s8 = reinterpret_cast<const uint8_t *>(src);
    if (step == 1) {
      std::memcpy(dst, s8, static_cast<size_t>(frames) * B);
    } else {
      for (int32_t i = 0; i < frames; ++i) std::memcpy(dst + i * B, s8 + 2 * i * B, static_cast<size_t>(B));
    }
  };

  if (cfg->common.layout == 0) {
    for (int k = 0; k < ch; ++k) {
      const uint8_t slot = slot_of[k];
      out->count[slot] = static_cast<uint32_t>(frames);
      out->bytes[slot] = static_cast<uint32_t>(frames * B);
      copy_channel(w->sig[k], static_cast<uint8_t *>(out->buf[slot]));
    }
    return 0;
  }
  out->count[0] = static_cast<uint32_t>(ch * frames);
  out->bytes[0] = static_cast<uint32_t>(B * ch * frames);
  uint8_t *dst = static_cast<uint8_t *>(out->buf[0]);
  if (ch == 1) {
    copy_channel(w->sig[map[0]], dst);
    return 0;
  }
  if (ch == 2) {
    if (step == 2) return kaacd_recon_interleave_2ch_eld(n, f, w->sig[map[0]], w->sig[map[1]], dst);
    return kaacd_recon_interleave_2ch(n, f, w->sig[map[0]], w->sig[map[1]], dst);
  }
  const uint8_t *ord = positioned ? order : kOrder[ch];
  for (int32_t i = 0; i < frames; ++i) {
    for (int k = 0; k < ch; ++k) {
      const uint8_t *src = reinterpret_cast<const uint8_t *>(w->sig[ord[k]]) + static_cast<size_t>(i * step) * B;
      std::memcpy(dst, src, static_cast<size_t>(B));
      dst += B;
    }
  }
  return 0;
}

namespace olmk::aac {

void pcm16_pair_portable(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out) {
  const uint32_t half = uint32_t{1} << (s - 1);
  if (round)
    pcm16_pairs(l, r, n, [s, half](int32_t v) { return round_shift_u32(v, s, half); }, out);
  else
    pcm16_pairs(l, r, n, [s](int32_t v) { return v >> s; }, out);
}

}  // namespace olmk::aac
