// What the processor offers beyond its architecture's baseline, and which
// of the vector forms a build may choose, asked where a family fills its
// kernel table.
#pragma once

namespace olmk {

#if defined(__x86_64__) && defined(__GNUC__)
inline bool x86_has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

// A build can keep the vector forms out of the tables to measure the others
// (-DOLMK_X86_SSE2=OFF, -DOLMK_X86_AVX2=OFF); the harness still checks them.
#ifdef OLMK_NO_SSE2
constexpr bool kChooseSse2 = false;
#else
constexpr bool kChooseSse2 = true;
#endif
#ifdef OLMK_NO_AVX2
constexpr bool kChooseAvx2 = false;
#else
constexpr bool kChooseAvx2 = true;
#endif

}  // namespace olmk
