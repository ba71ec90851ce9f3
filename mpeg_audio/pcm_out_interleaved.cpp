// Interleaved output: every output channel in buffer 0.
#include "mpeg_audio/pcm_out.h"
#include "olmkac/exports/mpeg_audio.h"

using olmk::mpa::mux;

extern "C" {

// The template arguments fix the frame shape at compile time: blocks, slots per block, channels,
// and false for interleaved. One block of 18 slots at 32 samples a slot gives 576 samples per
// channel.
KCMN_API void kmp123d_mux_l3_1ch_pck_1(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 18, 1, false>(p, c, b, o); }
KCMN_API void kmp123d_mux_l3_2ch_pck_1(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 18, 2, false>(p, c, b, o); }
KCMN_API void kmp123d_mux_l3_1ch_pck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<2, 18, 1, false>(p, c, b, o); }
KCMN_API void kmp123d_mux_l3_2ch_pck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<2, 18, 2, false>(p, c, b, o); }
// Three blocks of 12 slots give 3 * 12 * 32 = 1152 samples per channel, the shape
// polyphase_synthesis produces for layer_id 2.
KCMN_API void kmp123d_mux_l2_1ch_pck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<3, 12, 1, false>(p, c, b, o); }
KCMN_API void kmp123d_mux_l2_2ch_pck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<3, 12, 2, false>(p, c, b, o); }
KCMN_API void kmp123d_mux_l1_1ch_pck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 12, 1, false>(p, c, b, o); }
KCMN_API void kmp123d_mux_l1_2ch_pck(const int32_t *p, int32_t c, int32_t b, void *const *o) { mux<1, 12, 2, false>(p, c, b, o); }

// Each shape takes two entries, 1ch before 2ch, so Layer II with two channels is entry 2 * 2 + 1 =
// 5.
KCMN_API extern const kmp123d_mux_fn kmp123d_tbl_fn_mux_pck[8] = {
    kmp123d_mux_l3_1ch_pck_1, kmp123d_mux_l3_2ch_pck_1, kmp123d_mux_l3_1ch_pck, kmp123d_mux_l3_2ch_pck,
    kmp123d_mux_l2_1ch_pck,   kmp123d_mux_l2_2ch_pck,   kmp123d_mux_l1_1ch_pck, kmp123d_mux_l1_2ch_pck,
};

}  // extern "C"
