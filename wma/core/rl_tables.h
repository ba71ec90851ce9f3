// Look-up tables of the version 1/2 run-level codes (wma/core/rl_tables.cpp,
// written by tools/gen/gen_wma_tables.cpp from the shared code lists): the
// first kRlLookBits bits of a code word, its sign bit included, give the
// decoded pair, the end of the channel's coefficients or an escape at once;
// where longer words start, the entry points to a second-level block that
// the next bits (at most kRlSubMaxBits) index. Words longer still take the
// node walk.
#pragma once

#include <cstdint>

namespace olmk::wma {

constexpr int32_t kRlLookBits = 11;
constexpr int32_t kRlLookSize = 1 << kRlLookBits;
constexpr int32_t kRlSubMaxBits = 6;

// An entry: the bits the look takes (0: see below), then what they hold. A
// pair takes its code word and the sign bit after it; the end code and the
// escape only their words. run and level fit 9 bits in every code. With
// nothing to take, the entry either points to a second-level block (its
// offset in the run field, its index bits in the level field) or leaves the
// word to the walk.
constexpr uint32_t kRlLookTakeMask = 31u;
constexpr uint32_t kRlLookEnd = 1u << 5;       // the end code, or with kRlLookPositive the escape
constexpr uint32_t kRlLookPositive = 1u << 6;  // the sign bit read as 1
constexpr uint32_t kRlLookEscape = kRlLookEnd | kRlLookPositive;
constexpr uint32_t kRlLookSub = 1u << 5;       // with nothing to take
constexpr int32_t kRlLookLevelShift = 7;
constexpr uint32_t kRlLookLevelMask = 511u;
constexpr int32_t kRlLookRunShift = 16;

constexpr uint32_t rl_look_entry(uint32_t take, bool end, bool positive, uint32_t run, uint32_t level) {
  return take | (end ? kRlLookEnd : 0u) | (positive ? kRlLookPositive : 0u) | level << kRlLookLevelShift |
         run << kRlLookRunShift;
}
constexpr uint32_t rl_sub_entry(uint32_t offset, uint32_t bits) {
  return kRlLookSub | bits << kRlLookLevelShift | offset << kRlLookRunShift;
}
inline uint32_t rl_look_take(uint32_t e) { return e & kRlLookTakeMask; }
inline int32_t rl_look_run(uint32_t e) { return static_cast<int32_t>(e >> kRlLookRunShift); }
inline int32_t rl_look_level(uint32_t e) { return static_cast<int32_t>((e >> kRlLookLevelShift) & kRlLookLevelMask); }
// 0 for a positive level, -1 for a negative one (the walk's sign mask).
inline int32_t rl_look_sign(uint32_t e) { return (e & kRlLookPositive) ? 0 : -1; }

struct RlLookTable {
  const int16_t *nodes;   // the exported node table of the same code
  const uint32_t *look;   // kRlLookSize entries
  const uint32_t *sub;    // the second-level blocks
};

// The entry for w, the 23 bits at the read position (code word first).
inline uint32_t rl_look(const uint32_t *look, const uint32_t *sub, uint32_t w) {
  const uint32_t e = look[w >> (23 - kRlLookBits)];
  if ((e & (kRlLookTakeMask | kRlLookSub)) != kRlLookSub) return e;
  const int32_t bits = rl_look_level(e);
  return sub[static_cast<uint32_t>(rl_look_run(e)) + ((w << kRlLookBits & 0x7FFFFFu) >> (23 - bits))];
}

constexpr int32_t kRlLookCodes = 6;
extern const RlLookTable kRlLookTables[kRlLookCodes];

}  // namespace olmk::wma
