// The AAC kernel table: the one place that chooses each kernel's form.
#include "aac/decoder/kernels.h"

#include "common/cpu.h"

namespace olmk::aac {

namespace {

// The vector forms' last two passes: their own eight-point and last passes
// one after the other.
template <void (*Pass)(int32_t *, int, int, const int32_t *), void (*Last)(const int32_t *, int32_t *)>
void fft_tail_long_of(int32_t *fft, const int32_t *tw, int32_t *dst) {
  // The pass works in place on all 512 points in groups of 8, so fft holds the intermediate result
  // that Last then reads; the two calls cannot be swapped. Both kernels are template arguments, so
  // each instance has its own direct calls and still fits the plain function pointer in the table.
  Pass(fft, 512, 8, tw);
  Last(fft, dst);
}

}  // namespace

// Built on the first call and shared by reference from then on. The initialiser is positional: its
// entries must follow the order of the members of Kernels. Several members have the same signature
// (win_ola_rise and win_ola_fall, ps_mix_narrow and ps_mix_real), so swapping two of those would
// still compile and quietly run the wrong kernel. An entry left off the end would be a null
// pointer.
const Kernels &portable_kernels() {
  static const Kernels k = {rad4_pass_portable,      sbr_syn_sums_portable,    sbr_ana_sums_portable,
                            ps_mix_slot_portable,    sbr_fft32_x4_portable,    sbr_syn_pre_tw_portable,
                            sbr_syn_post_tw_portable, sbr_ana_post_tw_portable, sbr_ana_pre_tw_portable, ps_allpass_slot_portable,
                            ps_hybrid_band_portable,
                            imdct_pre_tw_portable,   imdct_post_tw_portable,   win_ola_rise_portable,
                            win_ola_fall_portable,   win_fall_portable,        sbr_adjust_slot_portable,
                            fft_last_long_portable,  sbr_cov_lags_portable,    sbr_lpc_apply_portable,
                            sbr_band_energies_portable, pcm16_pair_portable,        ps_delay_slot_portable,
                            ps_mix_narrow_portable,   ps_power_prefix_portable, ps_hybrid_bands_portable, ps_mix_real_portable,
                            fft_tail_long_portable};
  return k;
}

// Fills out from the narrowest form to the widest and returns how many entries are valid; those
// past the count are not written. Each table starts as a copy of the one before it, so a kernel
// without a form of its own keeps the widest earlier one. At most three entries are filled on
// x86-64 and two on AArch64.
int runnable_kernels(KernelForms out[kMaxKernelForms]) {
  int n = 0;
  out[n++] = {"portable", portable_kernels(), true};
#ifdef OLMK_AAC_SSE2
  {
    // sbr_ana_post_tw is not replaced below, so this table keeps the portable one.
    Kernels t = out[n - 1].forms;
    t.sbr_fft32_x4 = sbr_fft32_x4_sse2;
    t.ps_mix_slot = ps_mix_slot_sse2;
    t.ps_allpass_slot = ps_allpass_slot_sse2;
    t.ps_hybrid_band = ps_hybrid_band_sse2;
    t.ps_hybrid_bands = ps_hybrid_bands_sse2;
    t.ps_mix_real = ps_mix_real_sse2;
    t.ps_delay_slot = ps_delay_slot_sse2;
    t.ps_power_prefix = ps_power_prefix_sse2;
    t.ps_mix_narrow = ps_mix_narrow_sse2;
    t.sbr_adjust_slot = sbr_adjust_slot_sse2;
    t.sbr_syn_sums = sbr_syn_sums_sse2;
    t.sbr_ana_sums = sbr_ana_sums_sse2;
    t.sbr_syn_pre_tw = sbr_syn_pre_tw_sse2;
    t.sbr_syn_post_tw = sbr_syn_post_tw_sse2;
    t.sbr_ana_pre_tw = sbr_ana_pre_tw_sse2;
    t.rad4_pass = rad4_pass_sse2;
    t.imdct_pre_tw = imdct_pre_tw_sse2;
    t.imdct_post_tw = imdct_post_tw_sse2;
    t.win_ola_rise = win_ola_rise_sse2;
    t.win_ola_fall = win_ola_fall_sse2;
    t.win_fall = win_fall_sse2;
    t.fft_last_long = fft_last_long_sse2;
    // Set explicitly because the copied entry is the portable tail: replacing rad4_pass and
    // fft_last_long alone would not change what fft_tail_long runs.
    t.fft_tail_long = fft_tail_long_of<rad4_pass_sse2, fft_last_long_sse2>;
    t.pcm16_pair = pcm16_pair_sse2;
    t.sbr_cov_lags = sbr_cov_lags_sse2;
    t.sbr_lpc_apply = sbr_lpc_apply_sse2;
    t.sbr_band_energies = sbr_band_energies_sse2;
    out[n++] = {"sse2", t, kChooseSse2};
  }
#endif
#ifdef OLMK_AAC_X86
  // Asked at run time, since the build may target processors without these instructions; where
  // they are missing the list ends one entry earlier.
  if (x86_has_avx2()) {
    Kernels t = out[n - 1].forms;
    t.rad4_pass = rad4_pass_avx2;
#ifdef OLMK_AAC_SSE2
    // fft_last_long has no 256-bit form, so the tail pairs the wider pass with the 128-bit last
    // pass, or with the portable one when that is not built.
    t.fft_tail_long = fft_tail_long_of<rad4_pass_avx2, fft_last_long_sse2>;
#else
    t.fft_tail_long = fft_tail_long_of<rad4_pass_avx2, fft_last_long_portable>;
#endif
    t.imdct_pre_tw = imdct_pre_tw_avx2;
    t.imdct_post_tw = imdct_post_tw_avx2;
    t.win_ola_rise = win_ola_rise_avx2;
    t.win_ola_fall = win_ola_fall_avx2;
    t.win_fall = win_fall_avx2;
    t.pcm16_pair = pcm16_pair_avx2;
    t.sbr_syn_sums = sbr_syn_sums_avx2;
    t.sbr_ana_sums = sbr_ana_sums_avx2;
    t.ps_mix_slot = ps_mix_slot_avx2;
    t.sbr_fft32_x4 = sbr_fft32_x4_avx2;
    t.ps_allpass_slot = ps_allpass_slot_avx2;
    t.ps_hybrid_band = ps_hybrid_band_avx2;
    t.ps_hybrid_bands = ps_hybrid_bands_avx2;
    t.ps_mix_real = ps_mix_real_avx2;
    t.ps_delay_slot = ps_delay_slot_avx2;
    t.ps_mix_narrow = ps_mix_narrow_avx2;
    t.ps_power_prefix = ps_power_prefix_avx2;
    t.sbr_syn_pre_tw = sbr_syn_pre_tw_avx2;
    t.sbr_syn_post_tw = sbr_syn_post_tw_avx2;
    t.sbr_ana_post_tw = sbr_ana_post_tw_avx2;
    t.sbr_ana_pre_tw = sbr_ana_pre_tw_avx2;
    t.sbr_adjust_slot = sbr_adjust_slot_avx2;
    t.sbr_cov_lags = sbr_cov_lags_avx2;
    t.sbr_lpc_apply = sbr_lpc_apply_avx2;
    t.sbr_band_energies = sbr_band_energies_avx2;
    out[n++] = {"avx2", t, kChooseAvx2};
  }
#endif
#ifdef OLMK_AAC_NEON
  {
    // Every member is replaced here, so nothing of the portable table remains in this one.
    Kernels t = out[n - 1].forms;
    t.rad4_pass = rad4_pass_neon;
    t.sbr_syn_sums = sbr_syn_sums_neon;
    t.sbr_ana_sums = sbr_ana_sums_neon;
    t.ps_mix_slot = ps_mix_slot_neon;
    t.sbr_fft32_x4 = sbr_fft32_x4_neon;
    t.ps_allpass_slot = ps_allpass_slot_neon;
    t.ps_hybrid_band = ps_hybrid_band_neon;
    t.ps_hybrid_bands = ps_hybrid_bands_neon;
    t.ps_mix_real = ps_mix_real_neon;
    t.ps_delay_slot = ps_delay_slot_neon;
    t.ps_mix_narrow = ps_mix_narrow_neon;
    t.ps_power_prefix = ps_power_prefix_neon;
    t.sbr_syn_pre_tw = sbr_syn_pre_tw_neon;
    t.sbr_syn_post_tw = sbr_syn_post_tw_neon;
    t.sbr_ana_post_tw = sbr_ana_post_tw_neon;
    t.sbr_ana_pre_tw = sbr_ana_pre_tw_neon;
    t.imdct_pre_tw = imdct_pre_tw_neon;
    t.imdct_post_tw = imdct_post_tw_neon;
    t.win_ola_rise = win_ola_rise_neon;
    t.win_ola_fall = win_ola_fall_neon;
    t.win_fall = win_fall_neon;
    t.fft_last_long = fft_last_long_neon;
    t.fft_tail_long = fft_tail_long_of<rad4_pass_neon, fft_last_long_neon>;
    t.pcm16_pair = pcm16_pair_neon;
    t.sbr_adjust_slot = sbr_adjust_slot_neon;
    t.sbr_cov_lags = sbr_cov_lags_neon;
    t.sbr_lpc_apply = sbr_lpc_apply_neon;
    t.sbr_band_energies = sbr_band_energies_neon;
    // The last field says whether kernels() may select the form; here, as for the portable one, it
    // is constant.
    out[n++] = {"neon", t, true};
  }
#endif
  return n;
}

const Kernels &kernels() {
  static const Kernels k = [] {
    KernelForms all[kMaxKernelForms];
    // The lambda returns by value, so k is a copy that outlives the local array.
    return widest_selectable(all, runnable_kernels(all));
  }();
  return k;
}

// The results are dropped: the calls are made for the tables they build on first use.
void prepare() {
  (void)kernels();
  (void)huff_first_level();
}

}  // namespace olmk::aac
