// Family flags, initialisation and platform stubs, strided copy and the
// integer logarithms.
#include <cstring>

#include "common/codec_frame.h"

extern "C" {

// Keeps one atomic flag per codec family, set to 1 by that family's init; of the deinit calls
// here, kwma_deinit alone clears its flag. The platform calls leave the flags untouched and report
// success. Beside them stand a row-by-row copy and two integer logarithms built on the
// leading-zero count.
std::atomic<uint32_t> kmp123_inited{0};
std::atomic<uint32_t> kaac_inited{0};
std::atomic<uint32_t> kflac_inited{0};
std::atomic<uint32_t> kwma_inited{0};
std::atomic<uint32_t> kxpcm_inited{0};

KCMN_API int kmp123_init(void) { kmp123_inited.store(1); return 0; }
KCMN_API int kaac_init(void) { kaac_inited.store(1); return 0; }
KCMN_API int kflac_init(void) { kflac_inited.store(1); return 0; }
KCMN_API int kwma_init(void) { kwma_inited.store(1); return 0; }
KCMN_API int kxpcm_init(void) { kxpcm_inited.store(1); return 0; }
KCMN_API void kwma_deinit(void) { kwma_inited.store(0); }

// The status pointer is optional: null is skipped, and the return value is 0 either way.
static int platform_init_status(int *status) {
  if (status) *status = 0;
  return 0;
}
KCMN_API int kaac_platform_init(int *status) { return platform_init_status(status); }
KCMN_API int kflac_platform_init(int *status) { return platform_init_status(status); }
KCMN_API int kmp123_platform_init(int *status) { return platform_init_status(status); }

KCMN_API void kaac_deinit(void) {}
KCMN_API void kaac_platform_deinit(void) {}
KCMN_API void kflac_deinit(void) {}
KCMN_API void kflac_platform_deinit(void) {}
KCMN_API void kmp123_deinit(void) {}
KCMN_API void kmp123_platform_deinit(void) {}
KCMN_API void kxpcm_deinit(void) {}
KCMN_API void kxpcm_platform_deinit(void) {}
KCMN_API int kxpcm_platform_init(void) { return 0; }

KCMN_API void kcmn_blk_mcpy(void *dst, const void *src, int32_t dst_stride, int32_t src_stride,
                            int32_t width, int32_t rows) {
  auto *d = static_cast<uint8_t *>(dst);
  auto *s = static_cast<const uint8_t *>(src);
  for (int32_t r = 0; r < rows; ++r) {
    // Without this test a negative width would become a huge size_t. Source and destination rows
    // must not overlap, as memcpy requires.
    if (width > 0) std::memcpy(d, s, static_cast<size_t>(width));
    d += dst_stride;
    s += src_stride;
  }
}

// Leading zeros of a 32-bit word, 32 for zero: one instruction where the
// processor has it.
KCMN_API int kcmn_bsr_clz_in_code(uint32_t x) { return x ? __builtin_clz(x) : 32; }

// Gives -1 for 0, whose leading-zero count is 32.
KCMN_API int kcmn_floor_log2(uint32_t x) { return 31 - kcmn_bsr_clz_in_code(x); }

KCMN_API int kcmn_ceil_log2(uint32_t x) {
  // Also keeps 0 away from the shift below, whose count would be -1.
  if (x <= 1) return 0;
  int c = kcmn_bsr_clz_in_code(x);
  // A power of two is its own ceiling: 8 and 9 both have c = 28, but 8 gives 3 and 9 gives 4.
  return x == (1u << (31 - c)) ? 31 - c : 32 - c;
}

}  // extern "C"
