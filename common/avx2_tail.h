// The tail of a 256-bit kernel form handed to the portable form. The
// compiler may make that call a jump without clearing the vector registers'
// upper halves, and the portable form's 128-bit code then runs several times
// slower; clearing them costs a cycle.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <utility>

namespace olmk {

template <typename F, typename... Args>
__attribute__((target("avx2"), always_inline)) inline auto portable_tail(F &&form, Args &&...args) {
  _mm256_zeroupper();
  return std::forward<F>(form)(std::forward<Args>(args)...);
}

}  // namespace olmk

#endif
