// 16-bit PCM packing of two channels in 32-bit words, shared by the
// families' output stages.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/fixed.h"

namespace olmk {

// Two 16-bit samples as the 32-bit word that holds them in memory order,
// left first; built in 32-bit lanes, the loops vectorise without shuffles
// of 16-bit words.
inline uint32_t pcm16_word_of_bits(uint32_t left, uint32_t right) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (left << 16) | (right & 0xFFFFu);
#else
  return (left & 0xFFFFu) | (right << 16);
#endif
}
inline uint32_t pcm16_word(int32_t left, int32_t right) {
  return pcm16_word_of_bits(static_cast<uint32_t>(olmk::sat16(left)), static_cast<uint32_t>(olmk::sat16(right)));
}

// A value v lies in the 16-bit range when v + 2^15 is below 2^16: the OR of
// those over a run has no bit from 16 on when every value is in range.
inline uint32_t pcm16_spill(int32_t v) { return static_cast<uint32_t>(v) + 0x8000u; }
constexpr uint32_t kPcm16OutOfRange = 0xFFFF0000u;

// Samples out of range are rare, so each chunk is first packed as if none
// were, with the test of the range on the side (no saturation in the
// loop); a chunk that held one is packed again with saturation.
template <typename Sample>
void pcm16_chunk(const int32_t *l, const int32_t *r, int32_t m, Sample sample, uint32_t *words) {
  uint32_t spill = 0;
  for (int32_t i = 0; i < m; ++i) {
    const int32_t a = sample(l[i]), b = sample(r[i]);
    spill |= pcm16_spill(a) | pcm16_spill(b);
    words[i] = pcm16_word_of_bits(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  }
  if (spill & kPcm16OutOfRange) {
    for (int32_t i = 0; i < m; ++i) words[i] = pcm16_word(sample(l[i]), sample(r[i]));
  }
}

// n pairs packed chunk by chunk (pcm16_chunk) into a buffer on the stack,
// each chunk then copied out whole: out need not be aligned for words.
template <typename Sample>
void pcm16_pairs(const int32_t *l, const int32_t *r, int64_t n, Sample sample, void *out) {
  constexpr int64_t kChunk = 256;
  uint32_t words[kChunk];
  unsigned char *dst = static_cast<unsigned char *>(out);
  for (int64_t i0 = 0; i0 < n; i0 += kChunk) {
    const int32_t m = static_cast<int32_t>(n - i0 < kChunk ? n - i0 : kChunk);
    pcm16_chunk(l + i0, r + i0, m, sample, words);
    std::memcpy(dst + 4 * i0, words, 4 * static_cast<size_t>(m));
  }
}

}  // namespace olmk
