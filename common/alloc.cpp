// 32-byte-aligned allocator. The pointer malloc returned is kept in the
// word just below the aligned address so the release needs no bookkeeping.
#include <cstdlib>
#include <cstring>

#include "olmkac/exports/common.h"

extern "C" {

KCMN_API void *kcmn_malloc_align32(uint32_t n) {
  // 64-bit size: a request near 4 GiB must fail, not get a short block.
  const uint64_t total = static_cast<uint64_t>(n) + 40u;
  if (total > SIZE_MAX) return nullptr;
  void *raw = std::malloc(static_cast<size_t>(total));
  if (!raw) return nullptr;
  uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + 8u + 31u) & ~static_cast<uintptr_t>(31u);
  void **slot = reinterpret_cast<void **>(a) - 1;
  std::memcpy(slot, &raw, sizeof raw);
  return reinterpret_cast<void *>(a);
}

KCMN_API void *kcmn_malloc_fast_align32(uint32_t n) { return kcmn_malloc_align32(n); }

KCMN_API void kcmn_mfree_align32(void *p) {
  if (!p) return;
  void *raw;
  std::memcpy(&raw, static_cast<void **>(p) - 1, sizeof raw);
  std::free(raw);
}

KCMN_API void kcmn_mfree_fast_align32(void *p) { kcmn_mfree_align32(p); }

}  // extern "C"
