// Exported Q31 helpers. Products are formed exactly in 64 bits and the kept
// bits taken through unsigned casts, so every wrap is defined.
#include "mpeg_audio/fixed_point.h"

#include "olmkac/exports/mpeg_audio.h"

using namespace olmk::mpa;
using olmk::add_wrap;
using olmk::sat_add;
using olmk::shl_wrap;
using olmk::sub_wrap;
using olmk::wrap32;

namespace {

// Offers scalar Q31 arithmetic: multiplies that differ in which product bits they keep,
// leading-bit counts, and table-driven logarithm and reciprocal approximations. kmp123_div and
// kmp123_log_approx first normalise their argument with the bit count below, which is 0 for 0 and
// 32 when the top bit is set, and then hand a scaling exponent back through a byte pointer. No
// state is kept between calls.
int bit_length(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

bool both_min(int32_t a, int32_t b) { return a == kMin && b == kMin; }

}  // namespace

extern "C" {

KCMN_API int32_t kmp123_mul(int32_t a, int32_t b) { return mul(a, b); }
KCMN_API int32_t kmp123_muldd(int32_t a, int32_t b) { return muldd(a, b); }
KCMN_API int32_t kmp123_square(int32_t a) { return muldd(a, a); }
KCMN_API int32_t kmp123_muldd_m(int32_t a, int32_t b) { return muldd_m(a, b); }

KCMN_API int32_t kmp123_mulddsr(int32_t a, int32_t b, int32_t s) {
  // muldd would wrap MIN times MIN to MIN, so that pair is caught first; its result ignores s.
  if (both_min(a, b)) return 0x3FFFFFFF;
  return muldd(a, b) >> (s & 31);
}

KCMN_API int32_t kmp123_mulddsr1(int32_t a, int32_t b) { return mul(a, b); }

KCMN_API int32_t kmp123_mulddsl(int32_t a, int32_t b, int32_t s) { return shl_wrap(muldd(a, b), s & 31); }

KCMN_API int32_t kmp123_mulddsl_m(int32_t a, int32_t b, int32_t s) {
  const uint32_t hi = static_cast<uint32_t>(bits_from(prod(a, b), 32));
  const int n = (s & 31) + 1;
  // For s = 31 the count n is 32, a shift that C++ leaves undefined on a 32-bit word, so 0 is
  // returned directly.
  return n >= 32 ? 0 : static_cast<int32_t>(hi << n);
}

KCMN_API int32_t kmp123_mulddsl1(int32_t a, int32_t b) { return shl_wrap(muldd(a, b), 1); }

KCMN_API int32_t kmp123_muldd64(int32_t a, int32_t b, uint32_t *lo) {
  if (both_min(a, b)) return 0x3FFFFFFF;
  const uint64_t p = static_cast<uint64_t>(prod(a, b));
  *lo = static_cast<uint32_t>(p);
  return static_cast<int32_t>(static_cast<uint32_t>(p >> 32));
}

KCMN_API int32_t kmp123_mladd64(uint32_t hi, int32_t a, int32_t b, uint32_t *lo) {
  if (both_min(a, b)) return 0x3FFFFFFF;
  // Treats hi and *lo as one 64-bit accumulator; the unsigned sum wraps modulo 2^64 and carries
  // from the low word into the high one.
  const uint64_t acc = (static_cast<uint64_t>(hi) << 32) + static_cast<uint64_t>(prod(a, b)) + *lo;
  *lo = static_cast<uint32_t>(acc);
  return static_cast<int32_t>(static_cast<uint32_t>(acc >> 32));
}

KCMN_API int32_t kmp123_round_off(int32_t x) { return round_off(x); }

KCMN_API int32_t kmp123_mul_ss_left_sft(int32_t a, int32_t b, int32_t s) {
  return bits_from(prod(a, b), 31 - (s & 31));
}

KCMN_API int32_t kmp123_mul_us(uint32_t a, int32_t b) {
  return bits_from(static_cast<int64_t>(a) * b, 31);
}

KCMN_API int32_t kmp123_mul_ss_1632(int32_t a, int32_t b) { return bits_from(prod(a, b), 23); }

KCMN_API int32_t kmp123_sadd(int32_t a, int32_t b) { return sat_add(a, b); }

KCMN_API int32_t kmp123_cls(int32_t x) {
  if (x < 0) return 0;
  return 31 - bit_length(static_cast<uint32_t>(x));
}

KCMN_API int32_t kmp123_clz(uint32_t x) { return 32 - bit_length(x); }

KCMN_API int32_t kmp123_loge(int32_t x) {
  const uint32_t ax = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  const int32_t *row = &kmp123_tbl_loge[4 * ((ax >> 25) & 31)];
  const int64_t t1 = bits_from(prod(row[0], x), 31);
  const int64_t t2 = row[1] + t1;
  // t2 is kept unwrapped and may need 33 bits, so its product with x is formed in 128 bits before
  // it is cut back to 32.
  const int32_t t3 = wrap32(static_cast<int64_t>((static_cast<__int128>(t2) * x) >> 31));
  const int32_t t4 = shl_wrap(add_wrap(row[2], t3), 1);
  const int32_t t5 = bits_from(prod(t4, x), 31);
  return shl_wrap(add_wrap(row[3], t5), 2);
}

KCMN_API int32_t kmp123_div(int32_t x, uint8_t *e) {
  const uint32_t m = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  // Shifts the magnitude until bit 30 is its top bit. Zero and a magnitude of 2^31 are handled
  // apart, the latter because 31 - 32 would be a negative shift.
  const int n = m == 0 ? 31 : (m >= 0x80000000u ? 0 : 31 - bit_length(m));
  const uint32_t d = m << n;
  int64_t g = kmp123_tbl_div_guess[(d >> 25) & 31];
  // Two Newton steps, g = g * (2 - d * g) in fixed point, pull the table's guess towards 2^61 / d.
  // For x = 0x30000000 (0.375), n is 1, d is 0.75, g tends to 2/3 in Q31 and *e is 2: 2/3 * 4 = 1
  // / 0.375.
  for (int step = 0; step < 2; ++step) {
    const int64_t h = static_cast<int64_t>((static_cast<uint64_t>(d) * static_cast<uint64_t>(g)) >> 31);
    const int64_t r = (int64_t{1} << 31) - h;
    g = static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint64_t>((g * r) >> 30)));
  }
  int32_t res = static_cast<int32_t>(static_cast<uint32_t>(g));
  if (x < 0) res = sub_wrap(0, res);
  *e = static_cast<uint8_t>(n + 1);
  return res;
}

KCMN_API int32_t kmp123_log_approx(uint32_t x, uint8_t *q) {
  const int n = x == 0 ? 31 : ((x & 0x80000000u) ? 0 : 31 - bit_length(x));
  const int8_t k = static_cast<int8_t>(static_cast<uint8_t>(*q - n));
  const uint32_t m = x << n;
  const uint32_t ak = static_cast<uint32_t>(k < 0 ? -k : k);
  const int b = bit_length(ak);
  // Scales k to the Q31 fraction k / 2^b, matching p >> b in the sum. With *q = 5 and x =
  // 0x10000000, n = 2, k = 3, b = 2 and kn = 0x60000000, which is 3/4; *q then becomes 2.
  const int32_t kn = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(k)) << (31 - b));
  const int32_t p = kmp123_loge(static_cast<int32_t>(m));
  *q = static_cast<uint8_t>(b);
  return add_wrap(p >> b, bits_from(prod(kn, 1488522236), 31));
}

}  // extern "C"
