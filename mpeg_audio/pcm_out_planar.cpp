// Planar output: output channel 0 in buffer 1, channel 1 in buffer 2.
#include "mpeg_audio/pcm_out.h"
#include "olmkac/exports/mpeg_audio.h"

using olmk::mpa::mux;

extern "C" {

// Same shape arguments as the interleaved counterpart; only the last one, true, selects the planar
// layout. The wrappers give each instantiation a plain C name and one common signature, so a table
// can hold them.
KCMN_API void kmp123d_mux_l3_1ch_unpck_1(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 18, 1, true>(p, c, b, o); }
KCMN_API void kmp123d_mux_l3_2ch_unpck_1(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 18, 2, true>(p, c, b, o); }
KCMN_API void kmp123d_mux_l3_1ch_unpck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<2, 18, 1, true>(p, c, b, o); }
KCMN_API void kmp123d_mux_l3_2ch_unpck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<2, 18, 2, true>(p, c, b, o); }
// With 12 slots, synthesis fills only slots 0..11 of each 18-word row of pcm, while blocks still
// lie 1152 words apart.
KCMN_API void kmp123d_mux_l2_1ch_unpck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<3, 12, 1, true>(p, c, b, o); }
KCMN_API void kmp123d_mux_l2_2ch_unpck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<3, 12, 2, true>(p, c, b, o); }
KCMN_API void kmp123d_mux_l1_1ch_unpck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 12, 1, true>(p, c, b, o); }
KCMN_API void kmp123d_mux_l1_2ch_unpck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 12, 2, true>(p, c, b, o); }

// Entry order must stay that of kmp123d_tbl_fn_mux_pck if one index is to pick the same shape in
// both: entry 6 is one-channel Layer I, 1 * 12 * 32 = 384 samples.
KCMN_API extern const kmp123d_mux_fn kmp123d_tbl_fn_mux_unpck[8] = {
    kmp123d_mux_l3_1ch_unpck_1, kmp123d_mux_l3_2ch_unpck_1, kmp123d_mux_l3_1ch_unpck, kmp123d_mux_l3_2ch_unpck,
    kmp123d_mux_l2_1ch_unpck,   kmp123d_mux_l2_2ch_unpck,   kmp123d_mux_l1_1ch_unpck, kmp123d_mux_l1_2ch_unpck,
};

}  // extern "C"
