// One-look tables of the version 1/2 run-level codes (wma/core/rl_tables.cpp,
// written by tools/gen/gen_wma_tables.cpp from the shared code lists): the
// first kRlLookBits bits of a code word, its sign bit included, give the
// decoded pair (or the end of the channel's coefficients) at once. Words too
// long for the table and escapes take the node walk.
#pragma once

#include <cstdint>

namespace olmk::wma {

constexpr int32_t kRlLookBits = 11;
constexpr int32_t kRlLookSize = 1 << kRlLookBits;

// An entry: the bits the look takes (0: the walk decides), then what they
// hold. A pair takes its code word and the sign bit after it; the end code
// only its word. run and level fit 9 bits in every code.
constexpr uint32_t kRlLookTakeMask = 31u;
constexpr uint32_t kRlLookEnd = 1u << 5;
constexpr uint32_t kRlLookPositive = 1u << 6;  // the sign bit read as 1
constexpr int32_t kRlLookLevelShift = 7;
constexpr uint32_t kRlLookLevelMask = 511u;
constexpr int32_t kRlLookRunShift = 16;

constexpr uint32_t rl_look_entry(uint32_t take, bool end, bool positive, uint32_t run, uint32_t level) {
  return take | (end ? kRlLookEnd : 0u) | (positive ? kRlLookPositive : 0u) | level << kRlLookLevelShift |
         run << kRlLookRunShift;
}
inline uint32_t rl_look_take(uint32_t e) { return e & kRlLookTakeMask; }
inline int32_t rl_look_run(uint32_t e) { return static_cast<int32_t>(e >> kRlLookRunShift); }
inline int32_t rl_look_level(uint32_t e) { return static_cast<int32_t>((e >> kRlLookLevelShift) & kRlLookLevelMask); }
// 0 for a positive level, -1 for a negative one (the walk's sign mask).
inline int32_t rl_look_sign(uint32_t e) { return (e & kRlLookPositive) ? 0 : -1; }

struct RlLookTable {
  const int16_t *nodes;   // the exported node table of the same code
  const uint32_t *look;   // kRlLookSize entries
};

constexpr int32_t kRlLookCodes = 6;
extern const RlLookTable kRlLookTables[kRlLookCodes];

}  // namespace olmk::wma
