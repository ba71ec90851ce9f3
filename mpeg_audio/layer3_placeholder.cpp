// PLACEHOLDER until the Layer III audio-data stages land: weak definitions so
// the frame driver links. A Layer III frame is refused (-8) here; the real
// stages (strong definitions in layer3_*.cpp) replace these, and this file is
// then deleted.
#include "mpeg_audio/records.h"

extern "C" {

__attribute__((weak)) int kmp123d_vld_adata_l3(kmp123d_hdl *, kmp123d_work *) { return KCMN_ERR_UNSUPPORTED; }
__attribute__((weak)) void kmp123d_joint_stereo_v1(kmp123d_work *) {}
__attribute__((weak)) void kmp123d_joint_stereo_v2(kmp123d_work *) {}
__attribute__((weak)) void kmp123d_ro(kmp123d_work *, int32_t) {}
__attribute__((weak)) void kmp123d_ar(kmp123d_work *, int32_t) {}
__attribute__((weak)) void kmp123d_imdct(kmp123d_work *, int32_t) {}

}  // extern "C"
