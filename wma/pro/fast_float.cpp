// The WMA number format (mantissa / 2^fraction bits): construction,
// normalisation, sums, products, quotients and square roots, plus two exact
// integer square roots. Everything here is a pure function of its arguments.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "wma/pro/pro.h"

namespace olmk::wma {
namespace {

// Subtracting from 0u in unsigned arithmetic gives INT32_MIN the magnitude 0x80000000, where a
// signed negation would overflow.
uint32_t mag(int32_t m) { return m < 0 ? 0u - static_cast<uint32_t>(m) : static_cast<uint32_t>(m); }

int32_t asr(int32_t v, int32_t s) {  // arithmetic shift right by 0..31 and more
  if (s <= 0) return v;
  return s >= 31 ? (v < 0 ? -1 : 0) : v >> s;
}

FastFloat from_float(float f, void (*norm)(int32_t *, int32_t *)) {
  if (f > FLT_MAX) f = FLT_MAX;
  if (f < FLT_MIN) f = FLT_MIN;  // negative values and zero; a NaN falls through
  // Values below 128 times 2^24 stay under 2^31, and each doubling of b gives up one fraction bit.
  // For 300 the loop ends at b = 512 with F = 22, and 300 * 2^22 = 1258291200 still fits.
  int32_t F = 24;
  if (f >= 128.0f) {
    double b = 128.0;
    do {
      b *= 2.0;
      --F;
    } while (!(static_cast<double>(f) < b));
  }
  FastFloat r{F, 0};
  if (!std::isnan(f)) r.m = static_cast<int32_t>(std::ldexp(static_cast<double>(f), F));
  norm(&r.m, &r.f);
  return r;
}

FastFloat div_q(FastFloat a, int32_t n, int32_t k) {
  // The quotient gains 32 fraction bits, then drops whole bytes until it fits 31 bits. For 3 / 2
  // with all fractions 0, q = 0x180000000 and s = 8, which leaves 0x1800000 with 24 fraction bits,
  // or 1.5. The result is not normalised, and a zero divisor gives mantissa 0.
  int64_t q = n == 0 ? 0 : (static_cast<int64_t>(a.m) * 4294967296LL) / n;
  const uint64_t aq = q < 0 ? 0u - static_cast<uint64_t>(q) : static_cast<uint64_t>(q);
  int32_t s = 0;
  while (s < 32 && (aq >> s) >= 0x80000000u) s += 8;
  q >>= s;
  return FastFloat{a.f - s + 32 - k, static_cast<int32_t>(q)};
}

}  // namespace

FastFloat fast_float_from_int(int32_t v) {
  FastFloat r{0, v};
  kwmadp_norm_ff_rev(&r.m, &r.f);
  return r;
}

FastFloat fast_float_from_float_pro(float f) { return from_float(f, kwmadp_norm_ff_rev); }
FastFloat fast_float_from_float_std(float f) { return from_float(f, norm_ff); }

FastFloat fflt_add(FastFloat a, FastFloat b) {
  // Operands of magnitude 2^30 and more are halved first, so the sum of two mantissas cannot
  // overflow. The operand with more fraction bits is then shifted down to the other's format, and
  // a zero mantissa has no say in that format.
  if (mag(a.m) > 0x3FFFFFFFu) {
    a.m >>= 1;
    a.f -= 1;
  }
  if (mag(b.m) > 0x3FFFFFFFu) {
    b.m >>= 1;
    b.f -= 1;
  }
  FastFloat r;
  if (a.m == 0 || (b.m != 0 && a.f >= b.f)) {
    r.f = b.f;
    r.m = b.m + (a.m == 0 ? 0 : asr(a.m, a.f - b.f));
  } else {
    r.f = a.f;
    r.m = a.m + (b.m == 0 ? 0 : asr(b.m, b.f - a.f));
  }
  kwmadp_norm_ff_rev(&r.m, &r.f);
  return r;
}

FastFloat fflt_mpy(FastFloat a, int32_t n, uint32_t k) {
  const int64_t p = static_cast<int64_t>(a.m) * n;
  // Only the low 32 bits survive, so k, the fraction bits of n, must be large enough for p >> k to
  // fit.
  FastFloat r{a.f, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> (k & 63u))))};
  kwmadp_norm_ff_rev(&r.m, &r.f);
  return r;
}

FastFloat fflt_div(FastFloat a, int32_t n, uint32_t k) {
  if (a.m == 0) return a;
  return div_q(a, n, static_cast<int32_t>(k));
}

FastFloat ffltDivide(FastFloat a, FastFloat b) {
  if (a.m == 0) return a;
  if (b.f >= 0 && b.f <= 30 && b.m == (1 << b.f)) return a;
  return div_q(a, b.m, b.f);
}

FastFloat fflt_sqrt(FastFloat a) {
  int32_t F = a.f, M = a.m;
  // The root halves the exponent, so F has to be even; M then moves by factors of 4 into the range
  // isqrt accepts. For 4.0 as 0x40000000 with F = 28, M becomes 2^28 and F 26, and a root of 2^28
  // with 27 fraction bits is 2.0.
  if (F & 1) {
    if (M > 0x3FFFFFFF) {
      M >>= 1;
      F -= 1;
    } else {
      M = static_cast<int32_t>(static_cast<uint32_t>(M) << 1);
      F += 1;
    }
  }
  if (M <= 0) return FastFloat{F, 0};  // no caller passes a negative value
  if (M >= 0x40000000) {
    M >>= 2;
    F -= 2;
  } else {
    while (M < 0x10000000) {
      M <<= 2;
      F += 2;
    }
  }
  FastFloat r{F / 2 + 14, static_cast<int32_t>(isqrt(static_cast<uint32_t>(M)))};
  kwmadp_norm_ff_rev(&r.m, &r.f);
  return r;
}

// 2^14 * sqrt(x) for x in [2^28, 2^30): one Newton step from the nearest of
// 193 grid points 1 + i/64 of x / 2^28.
uint32_t isqrt(uint32_t x) {
  if (x == 0) return 0;
  // The offset is 2^28 less half a grid step of 2^22, so i rounds to the nearest grid point and
  // stays within 0 to 192 for x in range; a smaller nonzero x would wrap to a huge index.
  const uint32_t i = (x - 0x0FE00000u) >> 22;
  return ((x >> 15) + 128u * i + 8192u) * kwmad_tbl_fflt_inv_sqrt[i];
}

}  // namespace olmk::wma

extern "C" {

KCMN_API void kwmadp_norm_ff_rev(int32_t *m, int32_t *f) {
  if (*m == 0) {
    *f = 0;
    return;
  }
  if (*m == INT32_MIN) {  // |M| does not fit: one step right instead
    *m = -0x40000000;
    *f -= 1;
    return;
  }
  // The magnitude ends in [2^30, 2^31). Zero and INT32_MIN had to leave earlier, since clz is
  // undefined for 0 and the shift would be -1 for the other.
  const int s = __builtin_clz(olmk::wma::mag(*m)) - 1;
  *m = static_cast<int32_t>(static_cast<uint32_t>(*m) << s);
  *f += s;
}

KCMN_API void kwmadp_fflt_mpy(int32_t ma, int32_t fa, int32_t mb, int32_t fb, int32_t *m, int32_t *f) {
  const int64_t p = static_cast<int64_t>(ma) * mb;
  int32_t rm = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> 32)) << 1);
  int32_t rf = fa + fb - 31;
  if (rm == 0) rf = 0;
  else kwmadp_norm_ff_rev(&rm, &rf);
  *m = rm;
  *f = rf;
}

KCMN_API uint32_t kwmad_isqrt32(uint32_t x) {
  // Each round takes two bits of x and keeps rem equal to the bits taken so far minus root
  // squared, so the root is rounded down. For 10, root goes 1, 3 and rem ends at 1.
  uint32_t root = 0, rem = 0;
  for (int i = 30; i >= 0; i -= 2) {
    rem = (rem << 2) | ((x >> i) & 3u);
    const uint32_t trial = (root << 2) | 1u;
    root <<= 1;
    if (trial <= rem) {
      rem -= trial;
      root |= 1u;
    }
  }
  return root;
}

KCMN_API uint32_t kwmad_isqrt64(uint64_t x) {
  uint64_t root = 0, rem = 0;
  for (int i = 62; i >= 0; i -= 2) {
    rem = (rem << 2) | ((x >> i) & 3u);
    const uint64_t trial = (root << 2) | 1u;
    root <<= 1;
    if (trial <= rem) {
      rem -= trial;
      root |= 1u;
    }
  }
  return static_cast<uint32_t>(root);
}

}  // extern "C"
