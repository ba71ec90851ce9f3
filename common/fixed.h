// Fixed-point helpers shared by the codec families. C++ forbids what the
// hardware does happily (left shift of negatives, signed overflow), so wraps
// and saturation are written out here once.
#pragma once

#include <cstdint>

namespace olmk {

inline int32_t sat16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }
inline int64_t sat32_64(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
}
inline int32_t sat32(int64_t v) { return static_cast<int32_t>(sat32_64(v)); }

// Left shift with the two's-complement wrap the hardware gives.
inline int32_t shl_wrap(int32_t v, int s) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
}
inline int64_t shl_wrap64(int64_t v, int s) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) << s);
}
// Addition and subtraction that wrap like 32-bit registers.
inline int32_t add_wrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub_wrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Arithmetic right shift by any count: 64 and more leave the sign (0 or -1),
// a negative count shifts left, saturated to the 64-bit range.
inline int64_t shr_sat64(int64_t v, int s) {
  if (s >= 63) return v < 0 ? -1 : 0;
  if (s >= 0) return v >> s;
  if (v == 0) return 0;
  const int l = s <= -63 ? 63 : -s;
  const int64_t lim = INT64_MAX >> l;
  if (v > lim) return INT64_MAX;
  if (v < -lim) return INT64_MIN;
  return shl_wrap64(v, l);
}

// Low 32 bits of the product, as a 32-bit multiply gives them.
inline int32_t mul_wrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// floor(a * b / 2^s) of the full 64-bit product.
inline int32_t mul_shift(int32_t a, int32_t b, int s) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> s);
}
inline int32_t mul_q31(int32_t a, int32_t b) { return mul_shift(a, b, 31); }
inline int32_t mul_q30(int32_t a, int32_t b) { return mul_shift(a, b, 30); }
// Q31 product saturated at the one case that overflows: -1 x -1.
inline int32_t mul_q31_sat(int32_t a, int32_t b) {
  if (a == INT32_MIN && b == INT32_MIN) return INT32_MAX;
  return mul_q31(a, b);
}
// High word of the 64-bit product: a Q31 factor that halves the result.
inline int32_t mul_hi32(int32_t a, int32_t b) { return mul_shift(a, b, 32); }
// Q31 product taken from the high word and doubled (wrapping), as a
// multiply-high instruction gives it: the lowest bit is always clear.
inline int32_t mul_q31_hi(int32_t a, int32_t b) { return shl_wrap(mul_hi32(a, b), 1); }

// Low 32 bits of a 64-bit value, as a 32-bit register keeps them.
inline int32_t wrap32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
// Negation that wraps: INT32_MIN stays INT32_MIN.
inline int32_t neg_wrap(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }
// Left shift by s (wrapping; 32 and more give 0), or arithmetic right shift
// by -s (32 and more leave the sign, 0 or -1).
inline int32_t shift_wrap(int32_t v, int s) {
  if (s >= 0) return s >= 32 ? 0 : shl_wrap(v, s);
  return s <= -32 ? (v < 0 ? -1 : 0) : v >> -s;
}
// The 64-bit value shifted left by s (wrapping; 32 and more give 0) or
// arithmetically right by -s (63 and more leave the sign), low 32 bits kept:
// a wide product brought to its output scale in one step.
inline int32_t shift_wrap32(int64_t v, int s) {
  if (s >= 0) return shift_wrap(wrap32(v), s);
  return wrap32(s <= -63 ? (v < 0 ? -1 : 0) : v >> -s);
}
// Left shift by s modulo 32 (wrapping), as a 32-bit shift instruction takes
// its count from the low five bits.
inline int32_t shl_wrap_mod32(int32_t v, int s) { return shl_wrap(v, s & 31); }
// Q30 product taken from the high word and shifted up by two (wrapping):
// factors beyond 1.0 stored halved.
inline int32_t mul_q30_hi(int32_t a, int32_t b) { return shl_wrap(mul_hi32(a, b), 2); }
// Products rounded to nearest (half up) where a truncation bias would add up,
// as in the DC bin of an FFT.
inline int32_t mul_q31_round(int32_t a, int32_t b) {
  return wrap32((static_cast<int64_t>(a) * b + (int64_t{1} << 30)) >> 31);
}
inline int32_t mul_hi32_round(int32_t a, int32_t b) {
  return wrap32((static_cast<int64_t>(a) * b + (int64_t{1} << 31)) >> 32);
}
// mul_hi32 from the unsigned 32 x 32 -> 64 product: the signed product is
// the unsigned one less 2^32 times b (for a < 0) and a (for b < 0), which
// the high word takes off whole, so the bits are the same. Loops of these
// vectorise where the vector unit has only an unsigned widening multiply
// (x86-64's baseline); loops of mul_hi32 do not.
inline int32_t mul_hi32_by_unsigned(int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  const uint32_t hi = static_cast<uint32_t>((static_cast<uint64_t>(ua) * ub) >> 32);
  return static_cast<int32_t>(hi - (static_cast<uint32_t>(a >> 31) & ub) - (static_cast<uint32_t>(b >> 31) & ua));
}
// Bits s..s+31 (0 < s <= 32) of the signed product from the unsigned one:
// the correction mul_hi32_by_unsigned takes off at bit 32 sits at bit
// 32 - s here, so the bits are those of mul_shift (wrapped to 32 bits).
inline int32_t mul_shift_by_unsigned(int32_t a, int32_t b, int s) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  const uint32_t bits = static_cast<uint32_t>((static_cast<uint64_t>(ua) * ub) >> s);
  const uint32_t fix = (static_cast<uint32_t>(a >> 31) & ub) + (static_cast<uint32_t>(b >> 31) & ua);
  return static_cast<int32_t>(bits - (fix << (32 - s)));
}
// The same where b is known not to be negative (a table of factors in
// [0, 2^31)): only a's sign takes anything off, one mask and one
// subtraction fewer for the vector loops.
inline int32_t mul_hi32_by_unsigned_nonneg_b(int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  const uint32_t hi = static_cast<uint32_t>((static_cast<uint64_t>(ua) * ub) >> 32);
  return static_cast<int32_t>(hi - (static_cast<uint32_t>(a >> 31) & ub));
}
// mul_hi32 from the unsigned product of the operands with their sign bits
// flipped, a's given flipped (fa = a ^ 2^31, as a table can be stored):
// fa fb is ab + 2^31 (a + b) + 2^62, so its bits 31..62 less fa and b are
// floor(ab / 2^31) modulo 2^32, which fits 32 bits unless both operands are
// -2^31 (not allowed), and that halved is the high word. No sign masks:
// loops of these vectorise with fewer steps than of mul_hi32_by_unsigned.
inline int32_t mul_hi32_by_flipped(uint32_t fa, int32_t b) {
  constexpr uint32_t kFlip = 0x80000000u;
  const uint32_t fb = static_cast<uint32_t>(b) ^ kFlip;
  const uint32_t bits = static_cast<uint32_t>((static_cast<uint64_t>(fa) * fb) >> 31);
  return static_cast<int32_t>(bits - fa - static_cast<uint32_t>(b)) >> 1;
}
// Bits 30..61 of the unsigned product of the operands with their sign bits
// flipped: (a + 2^31)(b + 2^31) is ab + 2^31 (a + b) + 2^62, whose extra
// terms are whole multiples of 2^30, so bits 30..61 of ab are these less
// 2 (a + b) (twice_sum), modulo 2^32. The wrapping sum and difference of
// two mul_q30 products below take them with the corrections summed, and
// loops of those vectorise cheaper than of two products corrected apart.
inline uint32_t q30_of_flipped(int32_t a, int32_t b) {
  constexpr uint32_t kFlip = 0x80000000u;
  return static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(a) ^ kFlip) *
                                (static_cast<uint32_t>(b) ^ kFlip)) >> 30);
}
// mul_q31_hi less 2^31, modulo 2^32, from the same flipped product: its
// bits 31..62 less a + b are bits 31..62 of ab, and the doubled high word is
// those with bit 0 cleared. The 2^31 drops out of a sum or difference of two
// (as in mul_q31_hi_sum_by_unsigned), which then needs no sign masks at all.
// The same from operands given flipped (fa = a ^ 2^31, fb = b ^ 2^31): a
// chain of such products can keep its values flipped, since mul_q31_hi less
// 2^31 is its value flipped, and a sum with a flipped value flips the sum.
inline uint32_t flip_sign_bit(int32_t a) { return static_cast<uint32_t>(a) ^ 0x80000000u; }
inline uint32_t q31_hi_less_half_of_flipped(uint32_t fa, uint32_t fb) {
  const uint32_t bits = static_cast<uint32_t>((static_cast<uint64_t>(fa) * fb) >> 31);
  // fa + fb is a + b modulo 2^32: the flips' 2^32 wraps away.
  return (bits - (fa + fb)) & ~1u;
}
inline uint32_t q31_hi_of_flipped_less_half(int32_t a, int32_t b) {
  return q31_hi_less_half_of_flipped(flip_sign_bit(a), flip_sign_bit(b));
}
inline int32_t mul_q31_hi_sum_by_unsigned(int32_t a, int32_t b, int32_t c, int32_t d) {
  return static_cast<int32_t>(q31_hi_of_flipped_less_half(a, b) + q31_hi_of_flipped_less_half(c, d));
}
inline int32_t mul_q31_hi_diff_by_unsigned(int32_t a, int32_t b, int32_t c, int32_t d) {
  return static_cast<int32_t>(q31_hi_of_flipped_less_half(a, b) - q31_hi_of_flipped_less_half(c, d));
}
inline uint32_t twice_sum(int32_t a, int32_t b) { return 2u * (static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t mul_q30_sum_by_unsigned(int32_t a, int32_t b, int32_t c, int32_t d) {
  return static_cast<int32_t>(q30_of_flipped(a, b) + q30_of_flipped(c, d) - twice_sum(a, b) - twice_sum(c, d));
}
// ab - cd the same way (the corrections' signs follow the products').
inline int32_t mul_q30_diff_by_unsigned(int32_t a, int32_t b, int32_t c, int32_t d) {
  return static_cast<int32_t>(q30_of_flipped(a, b) - q30_of_flipped(c, d) - twice_sum(a, b) + twice_sum(c, d));
}
// Where the sign of b is known ahead (a table of rotations), only a's sign
// bit is flipped and b is taken by its magnitude: a + 2^31 times |b| is
// a|b| + 2^31 |b|, so bits 30..61 of a|b| are those of it less 2|b|, a
// correction of b's alone that a loop adds once. A negative b's product is
// the one of |b| and -a (which must fit in 32 bits).
inline uint32_t magnitude_u32(int32_t b) {
  const uint32_t m = static_cast<uint32_t>(b >> 31);  // without a branch, so loops of it vectorise
  return (static_cast<uint32_t>(b) ^ m) - m;
}
// mul_q31_hi the same way: bits 31..62 of a|b| are those of (a + 2^31)|b|
// less |b|, and the doubled high word is them with bit 0 cleared. For a
// negative b, the high word of -a|b| is the complement of the one of
// a|b| - 1 (floor(-P / 2^31) is ~floor((P - 1) / 2^31)), which holds for
// a = -2^31 too, whose negation has no 32-bit form. b_magnitude: 0..2^31.
inline uint32_t q31_hi_of_flipped_by_nonneg(uint32_t a_flipped, uint32_t b_magnitude) {
  return (static_cast<uint32_t>((static_cast<uint64_t>(a_flipped) * b_magnitude) >> 31) - b_magnitude) & ~1u;
}
inline uint32_t q31_hi_of_flipped_by_nonpos(uint32_t a_flipped, uint32_t b_magnitude) {
  return ~(static_cast<uint32_t>((static_cast<uint64_t>(a_flipped) * b_magnitude - 1u) >> 31) - b_magnitude) & ~1u;
}
inline uint32_t q30_of_flipped_by_magnitude(uint32_t a_flipped, uint32_t b_magnitude) {
  return static_cast<uint32_t>((static_cast<uint64_t>(a_flipped) * b_magnitude) >> 30);
}
// mul_q30 of a and b, and of a and -b, for b in [0, 2^31), from a with its
// sign bit flipped: the product with -b is the complement of the one with b
// less one (floor(-P / 2^30) is ~floor((P - 1) / 2^30)), which holds for
// a = -2^31 too, whose negation has no 32-bit form.
inline uint32_t q30_of_flipped_by_nonneg(uint32_t a_flipped, uint32_t b) {
  return q30_of_flipped_by_magnitude(a_flipped, b) - 2u * b;
}
inline uint32_t q30_of_flipped_by_negated(uint32_t a_flipped, uint32_t b) {
  return ~(static_cast<uint32_t>((static_cast<uint64_t>(a_flipped) * b - 1u) >> 30) - 2u * b);
}
inline int32_t mul_q30_by_magnitude(int32_t a, int32_t b) {
  const uint32_t m = magnitude_u32(b);
  const uint32_t x = b < 0 ? flip_sign_bit(static_cast<int32_t>(0u - static_cast<uint32_t>(a))) : flip_sign_bit(a);
  return static_cast<int32_t>(q30_of_flipped_by_magnitude(x, m) - 2u * m);
}
// mul_hi32_round the same way, 2^31 added to the unsigned product (which
// cannot overflow: the product is at most 2^64 - 2^33 + 1). The vectorised
// loops add it to each 64-bit lane of the widening multiply, one add where
// taking bit 31 apart cost a shift, a mask, an add and a shuffle.
inline int32_t mul_hi32_round_by_unsigned(int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  const uint64_t p = static_cast<uint64_t>(ua) * ub + (uint64_t{1} << 31);
  const uint32_t hi = static_cast<uint32_t>(p >> 32);
  return static_cast<int32_t>(hi - (static_cast<uint32_t>(a >> 31) & ub) - (static_cast<uint32_t>(b >> 31) & ua));
}
// The same where b lies in [0, 2^31), as mul_hi32_by_unsigned_nonneg_b.
inline int32_t mul_hi32_round_by_unsigned_nonneg_b(int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  const uint64_t p = static_cast<uint64_t>(ua) * ub + (uint64_t{1} << 31);
  return static_cast<int32_t>(static_cast<uint32_t>(p >> 32) - (static_cast<uint32_t>(a >> 31) & ub));
}
// Low 16 bits as a signed value, as a 16-bit register keeps them.
inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
// Q28 product taken from the high word and shifted up by four (wrapping).
inline int32_t mul_q28_hi(int32_t a, int32_t b) { return shl_wrap(mul_hi32(a, b), 4); }

// Unsigned shifts in which a count of 32 or more clears the word (a plain
// shift by 32 is undefined), and the mask of the low n bits (all for n >= 32).
inline uint32_t shl_u32(uint32_t v, int n) { return n >= 32 ? 0u : v << n; }
inline uint32_t shr_u32(uint32_t v, int n) { return n >= 32 ? 0u : v >> n; }
inline uint32_t low_mask32(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

// Saturating sums: an overflow has the sign opposite to a's, so the bound is
// INT32_MAX for a >= 0 and INT32_MIN below (INT32_MAX ^ (a >> 31)).
inline int32_t sat_add(int32_t a, int32_t b) {
  int32_t r;
  return __builtin_add_overflow(a, b, &r) ? INT32_MAX ^ (a >> 31) : r;
}
inline int32_t sat_sub(int32_t a, int32_t b) {
  int32_t r;
  return __builtin_sub_overflow(a, b, &r) ? INT32_MAX ^ (a >> 31) : r;
}
// Left shift by s (0..31) clamped to the int32 range.
inline int32_t sat_shl(int32_t v, int s) {
  const int64_t r = static_cast<int64_t>(v) * (int64_t{1} << s);
  return r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r));
}

}  // namespace olmk
