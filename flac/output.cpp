// Output writers: pack the decoded i32 channel buffers into the caller's PCM
// buffers, at the stream's width or 16 bits, interleaved or one buffer per
// channel, with the stereo downmix of six- and eight-channel streams. Each
// kernel is a straight loop over the block; the format is chosen once by the
// table slot and the bits per sample.
#include "common/fixed.h"
#include "flac/flac_internal.h"
#include "flac/kernels.h"

namespace {

// Writes channels as little-endian bytes, one pass per channel with a stride between samples, so
// interleaving k channels takes k passes that start one sample apart. The mux functions fix the
// channel layout and the inner writer: put_native for the stream's width, put16_plain or put16_sat
// for 16 bits, while stereo of 9 to 16 bits goes to a kernel that packs both channels together.
// The downmix variants first overwrite channels 0 and 1 in place and then pack those two, so the
// mix has to run once per block and before packing. The flags here select the byte widths that
// put_native clamps.
enum Sat : unsigned { kNoSat = 0, kSat2 = 1, kSat3 = 2, kSat23 = 3 };

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Bytes per native sample: 1 up to 8 bits, 2 up to 16, 3 up to 24.
inline int32_t native_bytes(int32_t bits) { return bits <= 8 ? 1 : (bits <= 16 ? 2 : 3); }

// One channel in native width into dst, step bytes between its samples.
template <unsigned S>
void put_native(const int32_t *x, int32_t n, int32_t bits, uint8_t *dst, int32_t step) {
  // Nothing is written for depths above 24 bits and dst keeps its old contents. The test has to
  // come first, because native_bytes answers 3 for such depths too.
  if (bits > 24) return;
  switch (native_bytes(bits)) {
    case 1:
      for (int32_t i = 0; i < n; ++i) dst[i * step] = static_cast<uint8_t>(x[i]);
      break;
    case 2:
      for (int32_t i = 0; i < n; ++i) {
        // The bounds are those of the two-byte container, not of bits: a 12-bit sample is neither
        // scaled nor held to 12 bits. Unclamped, 32768 would be stored as 00 80 and read back as
        // -32768.
        const int32_t v = (S & kSat2) ? clamp(x[i], -32768, 32767) : x[i];
        uint8_t *d = dst + i * step;
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    default:
      for (int32_t i = 0; i < n; ++i) {
        const int32_t v = (S & kSat3) ? clamp(x[i], -8388608, 8388607) : x[i];
        uint8_t *d = dst + i * step;
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v >> 16);
      }
      break;
  }
}

inline void put16(uint8_t *d, int32_t v) {
  d[0] = static_cast<uint8_t>(v);
  d[1] = static_cast<uint8_t>(v >> 8);
}

// 16-bit conversion of one and two channel streams: a plain shift to 16 bits.
void put16_plain(const int32_t *x, int32_t n, int32_t bits, uint8_t *dst, int32_t step) {
  if (bits <= 16) {
    // Scales up to the full 16-bit range: at 8 bits s is 8 and -128 becomes -32768. At 16 bits s
    // is 0 and samples pass unchanged.
    const int s = 16 - bits;
    for (int32_t i = 0; i < n; ++i) put16(dst + i * step, olmk::shl_wrap(x[i], s));
  } else {
    // The low bits are dropped without rounding or dither. The arithmetic shift goes towards minus
    // infinity, so at 24 bits both -1 and -256 give -1.
    const int s = bits - 16;
    for (int32_t i = 0; i < n; ++i) put16(dst + i * step, x[i] >> s);
  }
}

// 16-bit conversion of six and eight channel streams: 16- and 24-bit samples
// are saturated first, since a downmix may have left them out of range.
void put16_sat(const int32_t *x, int32_t n, int32_t bits, uint8_t *dst, int32_t step) {
  if (bits == 16) {
    for (int32_t i = 0; i < n; ++i) put16(dst + i * step, clamp(x[i], -32768, 32767));
  } else if (bits == 24) {
    // Clamping comes before the shift: 8388608 is held to 8388607 and gives 32767, where the bare
    // shift would give 32768 and wrap to -32768.
    for (int32_t i = 0; i < n; ++i) put16(dst + i * step, clamp(x[i], -8388608, 8388607) >> 8);
  } else {
    put16_plain(x, n, bits, dst, step);
  }
}

template <unsigned S>
void interleave_native(int32_t *const *ch, int32_t k, int32_t n, int32_t bits, void *out) {
  const int32_t b = native_bytes(bits);
  auto *d = static_cast<uint8_t *>(out);
  // Channel c starts c samples into the frame and steps over whole frames. With six 24-bit
  // channels b is 3, so channel 2 writes at bytes 6, 24, 42 and so on.
  for (int32_t c = 0; c < k; ++c) put_native<S>(ch[c], n, bits, d + c * b, k * b);
}

// Put is a template argument, so the plain or saturating writer is bound at compile time. The
// output takes 2 * k * n bytes whatever the source depth.
template <void (*Put)(const int32_t *, int32_t, int32_t, uint8_t *, int32_t)>
void interleave16(int32_t *const *ch, int32_t k, int32_t n, int32_t bits, void *out) {
  auto *d = static_cast<uint8_t *>(out);
  for (int32_t c = 0; c < k; ++c) Put(ch[c], n, bits, d + 2 * c, 2 * k);
}

// Q31 downmix weights.
constexpr int64_t kFront6 = 0x5A990000;   // -3.0 dB
constexpr int64_t kCentre6 = 0x40200000;  // -6.0 dB, also the same-side surround
constexpr int64_t kCentre8 = 0x4FFF0000;  // -4.1 dB
constexpr int64_t kSide8 = 0x3AAA0000;    // -6.8 dB

inline int32_t q31_result(int64_t sum) { return static_cast<int32_t>(sum >> 31); }

}  // namespace

extern "C" {

// Channel 3, the low-frequency one in FLAC's channel order, is not read. The weights of one output
// add up to about 1.71, so three inputs of 32767 give 56023, which is why the writers that follow
// a downmix use their saturating forms.
KCMN_API void dnmix_6ch_to_2ch(int32_t n, int32_t **c) {
  int32_t *l = c[0], *r = c[1];
  const int32_t *ce = c[2], *ls = c[4], *rs = c[5];
  for (int32_t i = 0; i < n; ++i) {
    const int64_t centre = kCentre6 * ce[i];
    const int32_t left = q31_result(kFront6 * l[i] + centre + kCentre6 * ls[i]);
    const int32_t right = q31_result(kFront6 * r[i] + centre + kCentre6 * rs[i]);
    l[i] = left;
    r[i] = right;
  }
}

KCMN_API void dnmix_8ch_to_2ch(int32_t n, int32_t **c) {
  int32_t *l = c[0], *r = c[1];
  const int32_t *ce = c[2], *bl = c[4], *br = c[5], *sl = c[6], *sr = c[7];
  for (int32_t i = 0; i < n; ++i) {
    const int64_t centre = kCentre8 * ce[i];
    // Back and side share one weight with the front, so they are added first and multiplied once.
    // Widening before the addition keeps three large samples from overflowing 32 bits.
    const int64_t lsum = static_cast<int64_t>(l[i]) + bl[i] + sl[i];
    const int64_t rsum = static_cast<int64_t>(r[i]) + br[i] + sr[i];
    l[i] = q31_result(centre + kSide8 * lsum);
    r[i] = q31_result(centre + kSide8 * rsum);
  }
}

// The unnamed argument stands where kflacd_mux_nch_to_unpck takes its channel count. Here the
// function itself fixes the count, so the value passed is ignored.
KCMN_API void kflacd_mux_1ch_to_pck(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  interleave_native<kNoSat>(ch, 1, n, bits, out[0]);
}

KCMN_API void kflacd_mux_1ch_to_pck_2ch(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  // Both entries name the same buffer, which works because the writers only read from the
  // channels.
  int32_t *twice[2] = {ch[0], ch[0]};
  interleave_native<kNoSat>(twice, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_2ch_to_pck(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  // The kernel is not told the depth, so just the depths stored in two bytes may reach it. Empty
  // blocks take the other branch, whose loops then do nothing.
  if (native_bytes(bits) == 2 && n > 0)
    olmk::flac::kernels().pack2_s16(ch[0], ch[1], n, static_cast<uint8_t *>(out[0]));
  else
    interleave_native<kSat3>(ch, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_6ch_to_pck6ch(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  interleave_native<kSat23>(ch, 6, n, bits, out[0]);
}

KCMN_API void kflacd_mux_8ch_to_pck8ch(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  interleave_native<kSat23>(ch, 8, n, bits, out[0]);
}

KCMN_API void kflacd_mux_6ch_to_pck2ch(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  // Changes the caller's channels 0 and 1, so sending the same block through a downmix again would
  // mix it twice. The other channels stay as decoded.
  dnmix_6ch_to_2ch(n, ch);
  interleave_native<kSat23>(ch, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_8ch_to_pck(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  dnmix_8ch_to_2ch(n, ch);
  interleave_native<kSat23>(ch, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_nch_to_unpck(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out) {
  const int32_t b = native_bytes(bits);
  // Each channel has its own buffer in out, so the step is a single sample and the buffers are
  // filled without gaps.
  for (int32_t c = 0; c < channels; ++c) put_native<kNoSat>(ch[c], n, bits, static_cast<uint8_t *>(out[c]), b);
}

KCMN_API void kflacd_mux_1ch_pck_1ch16b(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  interleave16<put16_plain>(ch, 1, n, bits, out[0]);
}

KCMN_API void kflacd_mux_1ch_pck_2ch16b(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  int32_t *twice[2] = {ch[0], ch[0]};
  interleave16<put16_plain>(twice, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_2ch_to_pck2ch16b(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  interleave16<put16_plain>(ch, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_6ch_to_pck6ch16b(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  interleave16<put16_sat>(ch, 6, n, bits, out[0]);
}

KCMN_API void kflacd_mux_8ch_to_pck8ch16b(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  interleave16<put16_sat>(ch, 8, n, bits, out[0]);
}

KCMN_API void kflacd_mux_6ch_to_pck2ch16b(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  dnmix_6ch_to_2ch(n, ch);
  interleave16<put16_sat>(ch, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_8ch_to_pck2ch16b(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  dnmix_8ch_to_2ch(n, ch);
  interleave16<put16_sat>(ch, 2, n, bits, out[0]);
}

KCMN_API void kflacd_mux_nch_to_unpck16b(int32_t **ch, int32_t n, int32_t channels, int32_t bits, void **out) {
  // The saturating writer serves any channel count here: samples within range come out just as
  // put16_plain would write them.
  for (int32_t c = 0; c < channels; ++c) put16_sat(ch[c], n, bits, static_cast<uint8_t *>(out[c]), 2);
}

}  // extern "C"

namespace olmk::flac {

void mux_6ch_to_unpck2ch(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  dnmix_6ch_to_2ch(n, ch);
  // Two separate buffers, hence a step of one sample. Clamping covers both the two- and three-byte
  // widths because the mix can exceed either.
  for (int32_t c = 0; c < 2; ++c) put_native<kSat23>(ch[c], n, bits, static_cast<uint8_t *>(out[c]), native_bytes(bits));
}

void mux_8ch_to_unpck2ch(int32_t **ch, int32_t n, int32_t, int32_t bits, void **out) {
  dnmix_8ch_to_2ch(n, ch);
  for (int32_t c = 0; c < 2; ++c) put_native<kSat23>(ch[c], n, bits, static_cast<uint8_t *>(out[c]), native_bytes(bits));
}

}  // namespace olmk::flac

namespace olmk::flac {

// Produces the bytes interleave_native<kNoSat> would give for two channels of 9 to 16 bits, but in
// one pass: each frame is 4 bytes, a before b, and just the low 16 bits of a sample are kept.
void pack2_s16_portable(const int32_t *a, const int32_t *b, int32_t n, uint8_t *dst) {
  for (int32_t i = 0; i < n; ++i) {
    put16(dst + 4 * i, a[i]);
    put16(dst + 4 * i + 2, b[i]);
  }
}

}  // namespace olmk::flac
