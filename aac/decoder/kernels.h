// The AAC decoder's hot loops, reached through one table per process: filled
// once from the portable forms and, on AArch64, from the NEON forms; on
// x86-64, from the 128-bit forms every such processor runs and, on
// processors with 256-bit vectors, from the IMDCT's kernels, the PCM
// packing, the SBR QMF kernels, the SBR slot adjustment and the
// parametric-stereo mixing written for them (the other parametric-stereo
// kernels the portable code compiled for them).
// Every form of a kernel gives the same output bits for every input its contract
// allows (the kernel harness in the tests holds them to that).
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "olmkac/exports/common.h"

namespace olmk::aac {

// The all-pass decorrelator's constants band by band: the fractional
// delay's phase, each link's phase and decay (links 0, 1, 2).
struct PsAllpassBands {
  int32_t phase_re[64], phase_im[64];
  int32_t link_re[3][64], link_im[3][64], decay[3][64];
};

// The SBR patch predictor's coefficients band by band (the first and the
// second lag's, real and imaginary parts).
struct SbrLpcBands {
  int32_t a0r[64], a0i[64], a1r[64], a1i[64];
};

// The SBR synthesis delay line holds each slot's words twice, this far
// apart, so that every slot's window is one run.
constexpr int32_t kSbrSynDelayCopy = 1280;

struct Kernels {
  // One radix-4 pass of the IMDCT's complex FFT: m points (512 or 64) in
  // groups of len (m, m/4, ... down to 8 for 512 points, 16 for 64), x
  // interleaved re/im; tw holds the pass's twiddles (six words per
  // butterfly, in runs of min(4, len/4)). Passes with len 4 take no twiddles.
  void (*rad4_pass)(int32_t *x, int m, int len, const int32_t *tw);
  // The 64 sums of ten taps of the SBR synthesis window (in vector order,
  // no tap -2^31) over the delay line g (1280 words): sums[n], 2^3 times
  // the 16-bit sample.
  void (*sbr_syn_sums)(const int32_t *win, const int32_t *g, int32_t *sums);
  // The 64 sums of five taps of the SBR analysis window (in vector order,
  // no tap -2^31) over the delay line x (320 words): u[n], the sum over j
  // of the high words of c(2n + 128j) x(n + 64j).
  void (*sbr_ana_sums)(const int32_t *win, const int32_t *x, int32_t *u);
  // One slot of the parametric-stereo mixing: bands (0..64) complex values
  // of l and r (interleaved re/im) through the matrix h (real parts h[0..3],
  // imaginary h[4..7]), in place.
  void (*ps_mix_slot)(int32_t bands, const int32_t *h, int32_t *l, int32_t *r);
  // Four 32-point complex FFTs of the SBR QMF banks, in place, each exactly
  // as fft_32point. In, the transforms side by side (point i of transform l
  // at 8i + l, its imaginary part at 8i + 4 + l); out, one after another
  // (transform l at z + 64 l, re/im interleaved).
  void (*sbr_fft32_x4)(int32_t *z);
  // The SBR synthesis pre-twiddle of one slot: the first nb (0..64) bands
  // of row (64 complex values, all readable; the rest taken as zero) split
  // into the real vector a and imaginary vector b, twiddled, each product
  // the 64-bit product shifted down by 33; a and b are lanes of the FFT
  // kernel's input (point k at 8k, its imaginary part at 8k + 4).
  void (*sbr_syn_pre_tw)(const int32_t *row, int32_t nb, int32_t *a, int32_t *b);
  // The SBR synthesis post-twiddle of one slot: the transformed a and b
  // (64 words each, re/im interleaved) into the 128 words v of the delay
  // line and into their second copy kSbrSynDelayCopy words on (the words
  // between untouched), products as above.
  void (*sbr_syn_post_tw)(const int32_t *a, const int32_t *b, int32_t *v);
  // The SBR analysis post-twiddle of one slot: the transform t (32 complex
  // values F(h), re/im interleaved) into the slot's row (64 complex bands,
  // all 128 words written): band 2h is F(h) turned by kaacd_tbl_sbr_post_tw's
  // pair h, band 2h + 1 the conjugate of F(31 - h) turned by pair h + 1,
  // products as above; the bands from nb (0..32) on are zero.
  void (*sbr_ana_post_tw)(const int32_t *t, int32_t nb, int32_t *row);
  // The SBR analysis pre-twiddle of four slots: their window sums u (slot l
  // at u + 64 l, as sbr_ana_sums leaves them) halved and folded (point k's
  // real part v(0) for k = 0, else -v(64 - k), its imaginary part
  // v(32 - k)), turned by kaacd_tbl_sbr_pre_tw's pair k, products as above,
  // into the FFT kernel's input t (all 256 words; slot l is transform l).
  void (*sbr_ana_pre_tw)(const int32_t *u, int32_t *t);
  // One slot of the parametric-stereo all-pass decorrelator over bands
  // (1..64) side by side, complex values interleaved re/im: each band's
  // source s into its delay d (whose old value it takes), the fractional
  // delay and three all-pass links (w2, w1, w0, run in that order, each
  // updated) with the band's constants k, then the gain g into o. The
  // pointers start at the first band; k's arrays are indexed by band.
  void (*ps_allpass_slot)(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                          int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g);
  // One sub-band of the parametric-stereo complex hybrid filter over a
  // frame: the 13 taps' modulation c + js and the symmetric prototype g
  // (7 words, tap k and 12 - k share g[min(k, 12 - k)]) over x (44 complex
  // values, re/im interleaved), the 32 slots' outputs into out (64 words).
  void (*ps_hybrid_band)(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x, int32_t *out);
  // The IMDCT's rotation before its FFT: n (2048, 256, 1024 or 960) the
  // block length; value p (0..n/4) of out, re/im interleaved, is spectrum
  // values 2p and n/2 - 1 - 2p turned by (cos_t[p], sin_t[p]), products
  // rounded to nearest, then shifted by shift (left wrapping for shift >= 0,
  // right rounded to nearest below; any value).
  void (*imdct_pre_tw)(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                       const int32_t *sin_t);
  // The rotation after it: n/4 complex values of in turned by the same
  // tables, products truncated, shifted right by shift (arithmetic; left
  // wrapping below 0; any value) and unfolded into the n words of out.
  void (*imdct_post_tw)(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                        const int32_t *sin_t);
  // Windowed overlap-add of n (64, 128, 480, 512 or 1024) values: out[i]
  // is ovl[i] plus the high word of w[i] y[i], wrapping; ovl may be out. In
  // this and the two below, the window taps lie in [0, 2^31) as every
  // window's do.
  void (*win_ola_rise)(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
  // The same with the window run backwards: w[n - 1 - i] for w[i].
  void (*win_ola_fall)(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
  // The falling half alone: out[i] the high word of w[n - 1 - i] y[i].
  void (*win_fall)(int32_t n, const int32_t *w, const int32_t *y, int32_t *out);
  // One slot of the SBR high band's adjustment (kaacd_gen_qmf_matrix): m
  // (0..64) bands of x (re/im interleaved, in place) times their gains gf
  // (the 64-bit products' bits 19..50), plus the noise table's values from
  // noise_idx (any; two words a band, wrapping at 1024; the decoder's are
  // even, and a form may take others the portable way) times qf
  // (high words shifted down by 6), plus the sinusoid levels s in the part
  // and with the sign phase (0..3) and the band's parity from k0 give, all
  // wrapping; returns the next noise index.
  int32_t (*sbr_adjust_slot)(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                             const int32_t *qf, const int32_t *s, int32_t *x);
  // The 512-point FFT's last pass, radix 2, into natural order: the 512
  // complex values of fft (re/im interleaved, groups of eight in the
  // order of kaacd_tbl_bit_rev_l) into dst.
  void (*fft_last_long)(const int32_t *fft, int32_t *dst);
  // The lag sums of an SBR source band's covariance: re and im its rows
  // (0..64) values, each shifted left by sh (0..31, wrapping) first;
  // sums[0..4] the wrapping sums over n = 2 .. rows - 1 of the products'
  // high words, re_n re_n-1 + im_n im_n-1, im_n re_n-1 - re_n im_n-1, the
  // same two at lag 2, and re_n-1 re_n-1 + im_n-1 im_n-1.
  void (*sbr_cov_lags)(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums);
  // The patch predictor over bands (1..64) neighbouring bands and n (0..40)
  // slots: slot l of band b of dst is x2 plus, shifted up by 4, a0 x1 + a1 x0
  // (complex, each product's high word, all wrapping), x0, x1, x2 band b of
  // src in slots l, l + 1, l + 2 (rows of 128 words, re/im interleaved) and
  // a0, a1 the band's coefficients in k. The bands written are none of those
  // read, except that a single band may be its own source (its slots then
  // taken in order).
  void (*sbr_lpc_apply)(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src, int32_t *dst);
  // The energies of bands (0..64) neighbouring bands of the SBR QMF matrix
  // over rows (0..40) slots (x at the first band of the first slot, rows
  // of 128 words, re/im interleaved): e[b] the exact sum of the squares of
  // the band's values shifted down by 5.
  void (*sbr_band_energies)(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e);
  // Two channels to interleaved 16-bit PCM: n (any) values of l and of r,
  // each shifted right by s (1..31), rounded to nearest with halves away
  // from zero when round is set, else arithmetically, then saturated, into
  // out (4 n bytes, any alignment) as int16_t values l r l r ...
  void (*pcm16_pair)(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out);
  // One slot of the parametric-stereo plain delays over bands (1..64),
  // complex values interleaved re/im: each band's delayed value d goes out
  // through the gain g (the high words of the products) into o, and the
  // source s, shifted up by 4 (wrapping), takes its place in d.
  void (*ps_delay_slot)(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g);
  // The parametric-stereo mixing of narrow groups: bands (1..3) values of
  // l and r a slot over slots (0..32) slots, stride words apart; before
  // each slot the matrix h steps by inc (wrapping), then the slot is mixed
  // as ps_mix_slot mixes it. h is left at its last step.
  void (*ps_mix_narrow)(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                        int32_t *r);
  // The running power of bands (1..64) complex values of a parametric-
  // stereo row (re/im interleaved): prefix[0] is 0 and prefix[j + 1]
  // prefix[j] plus both parts' magnitudes, rounded to 2^-10, squared, all
  // modulo 2^32; a group's power is the difference of two of them.
  void (*ps_power_prefix)(const int32_t *row, int32_t bands, uint32_t *prefix);
  // The complex hybrid filter of one QMF band's frame into bands (1..12)
  // sub-bands: sub-band q is ps_hybrid_band's with the modulation c + 13 q,
  // s + 13 q; its slot n goes to out[64 n + 2 q] and out[64 n + 2 q + 1].
  void (*ps_hybrid_bands)(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                          int32_t *out);
  // ps_mix_narrow for a real matrix (h[4..7] and inc[4..7] zero, not read
  // nor written) and any bands (1..64): before each slot h[0..3] steps by
  // inc[0..3]; then each word (both parts) of l and r becomes
  // (mul_hi32(l, h0) + mul_hi32(r, h2)) << 4 and (mul_hi32(l, h1) +
  // mul_hi32(r, h3)) << 4, wrapping.
  void (*ps_mix_real)(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                      int32_t *r);
  // The 512-point FFT's last two passes: rad4_pass's eight-point pass on
  // fft with its twiddles tw, then fft_last_long into dst; fft is left
  // undefined (a form may do both in one pass and leave it as it was).
  void (*fft_tail_long)(int32_t *fft, const int32_t *tw, int32_t *dst);
};

// First-level look-up of the Huffman books of kaacd_tbl_huff: for each
// 8-bit prefix, the leaf and its length when the codeword ends within it,
// else (bits 0) the tree node reached after the 8 bits.
// For the spectral books (1..11), `line` gives a kLineBits prefix's
// quantised values with their signs already put on, when the codeword and
// its sign bits all end within the prefix: `bits` counts both (0 when they
// do not end there), `escape` is set when a value of book 11 is +-16 and an
// escape follows. When the next
// codeword and its signs end within the prefix too and neither has an
// escape, `bits2` counts them (else 0) and v[2], v[3] are its values; in
// the books of four values (1..4), `next` holds those of the next codeword.
// Its prefix is the longer one because a section's codeword that misses it
// takes the slow walk, while the scale factors' book 0 rarely does.
struct HuffFirstLevel {
  static constexpr int kBits = 8;
  static constexpr int kLineBits = 10;
  struct Lines {
    int8_t v[4];
    uint8_t bits, escape, bits2, unused;
  };
  int32_t value[12][1 << kBits];
  int8_t bits[12][1 << kBits];
  Lines line[12][1 << kLineBits];
  Lines next[5][1 << kLineBits];
};
const HuffFirstLevel &huff_first_level();
// huff_walk over book `book` (0..11) of kaacd_tbl_huff, through the table.
int32_t huff_walk_book(kcmn_bsr *r, int book);

// Builds the tables above once (a decoder calls it when created, so no
// decode call pays for it).
void prepare();

// The selected forms.
const Kernels &kernels();
// The portable forms, the reference the others are held to.
const Kernels &portable_kernels();

// Every form this processor can run (a build can keep the vector forms out
// of the selection to measure the others, yet still check them).
using KernelForms = olmk::KernelForms<Kernels>;
using olmk::kMaxKernelForms;
int runnable_kernels(KernelForms out[kMaxKernelForms]);

void rad4_pass_portable(int32_t *x, int m, int len, const int32_t *tw);
void sbr_syn_sums_portable(const int32_t *win, const int32_t *g, int32_t *sums);
void ps_mix_slot_portable(int32_t bands, const int32_t *h, int32_t *l, int32_t *r);
void sbr_ana_sums_portable(const int32_t *win, const int32_t *x, int32_t *u);
void sbr_fft32_x4_portable(int32_t *z);
void sbr_syn_pre_tw_portable(const int32_t *row, int32_t nb, int32_t *a, int32_t *b);
void sbr_syn_post_tw_portable(const int32_t *a, const int32_t *b, int32_t *v);
void sbr_ana_post_tw_portable(const int32_t *t, int32_t nb, int32_t *row);
void sbr_ana_pre_tw_portable(const int32_t *u, int32_t *t);
void ps_allpass_slot_portable(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                              int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g);
void ps_hybrid_band_portable(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x, int32_t *out);
void ps_delay_slot_portable(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g);
void ps_mix_narrow_portable(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                            int32_t *r);
void ps_power_prefix_portable(const int32_t *row, int32_t bands, uint32_t *prefix);
void ps_hybrid_bands_portable(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                              int32_t *out);
void ps_mix_real_portable(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                          int32_t *r);
int32_t sbr_adjust_slot_portable(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                                 const int32_t *qf, const int32_t *s, int32_t *x);
// The same band by band: the model the portable form is held to.
int32_t sbr_adjust_slot_bands_portable(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                                       const int32_t *qf, const int32_t *s, int32_t *x);
void imdct_pre_tw_portable(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                           const int32_t *sin_t);
void imdct_post_tw_portable(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                            const int32_t *sin_t);
void win_ola_rise_portable(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
void win_fall_portable(int32_t n, const int32_t *w, const int32_t *y, int32_t *out);
void fft_last_long_portable(const int32_t *fft, int32_t *dst);
void fft_tail_long_portable(int32_t *fft, const int32_t *tw, int32_t *dst);
void win_ola_fall_portable(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
void pcm16_pair_portable(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out);
void sbr_cov_lags_portable(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums);
void sbr_lpc_apply_portable(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src, int32_t *dst);
// Bands from .. bands - 1 of the same (src and dst at band 0): the vector
// forms' remainder.
void sbr_lpc_apply_bands_portable(int32_t from, int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src,
                                  int32_t *dst);
void sbr_band_energies_portable(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e);
// Bands from .. bands - 1 of the same: the vector forms' remainder.
void sbr_band_energies_from_portable(int32_t from, const int32_t *x, int32_t bands, int32_t rows, uint64_t *e);
#if defined(__x86_64__) && defined(__SSE2__)
#define OLMK_AAC_SSE2 1
void sbr_fft32_x4_sse2(int32_t *z);
void ps_mix_slot_sse2(int32_t bands, const int32_t *h, int32_t *l, int32_t *r);
void ps_allpass_slot_sse2(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                          int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g);
void ps_hybrid_band_sse2(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x, int32_t *out);
void ps_delay_slot_sse2(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g);
void ps_power_prefix_sse2(const int32_t *row, int32_t bands, uint32_t *prefix);
void ps_hybrid_bands_sse2(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                          int32_t *out);
void ps_mix_real_sse2(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                      int32_t *r);
void ps_mix_narrow_sse2(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                        int32_t *r);
int32_t sbr_adjust_slot_sse2(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                             const int32_t *qf, const int32_t *s, int32_t *x);
void sbr_syn_sums_sse2(const int32_t *win, const int32_t *g, int32_t *sums);
void sbr_ana_sums_sse2(const int32_t *win, const int32_t *x, int32_t *u);
void sbr_syn_pre_tw_sse2(const int32_t *row, int32_t nb, int32_t *a, int32_t *b);
void sbr_syn_post_tw_sse2(const int32_t *a, const int32_t *b, int32_t *v);
void sbr_ana_pre_tw_sse2(const int32_t *u, int32_t *t);
void rad4_pass_sse2(int32_t *x, int m, int len, const int32_t *tw);
void imdct_pre_tw_sse2(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                       const int32_t *sin_t);
void imdct_post_tw_sse2(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                        const int32_t *sin_t);
void win_ola_rise_sse2(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
void win_ola_fall_sse2(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
void win_fall_sse2(int32_t n, const int32_t *w, const int32_t *y, int32_t *out);
void fft_last_long_sse2(const int32_t *fft, int32_t *dst);
void pcm16_pair_sse2(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out);
void sbr_cov_lags_sse2(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums);
void sbr_lpc_apply_sse2(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src, int32_t *dst);
void sbr_band_energies_sse2(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define OLMK_AAC_X86 1
void rad4_pass_avx2(int32_t *x, int m, int len, const int32_t *tw);
void imdct_pre_tw_avx2(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                       const int32_t *sin_t);
void imdct_post_tw_avx2(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                        const int32_t *sin_t);
void win_ola_rise_avx2(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
void win_ola_fall_avx2(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
void win_fall_avx2(int32_t n, const int32_t *w, const int32_t *y, int32_t *out);
void pcm16_pair_avx2(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out);
void sbr_syn_sums_avx2(const int32_t *win, const int32_t *g, int32_t *sums);
void sbr_ana_sums_avx2(const int32_t *win, const int32_t *x, int32_t *u);
void ps_mix_slot_avx2(int32_t bands, const int32_t *h, int32_t *l, int32_t *r);
void sbr_fft32_x4_avx2(int32_t *z);
void sbr_syn_pre_tw_avx2(const int32_t *row, int32_t nb, int32_t *a, int32_t *b);
void sbr_syn_post_tw_avx2(const int32_t *a, const int32_t *b, int32_t *v);
void sbr_ana_post_tw_avx2(const int32_t *t, int32_t nb, int32_t *row);
void sbr_ana_pre_tw_avx2(const int32_t *u, int32_t *t);
void ps_allpass_slot_avx2(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                          int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g);
void ps_hybrid_band_avx2(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x, int32_t *out);
void ps_delay_slot_avx2(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g);
void ps_mix_narrow_avx2(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                        int32_t *r);
void ps_power_prefix_avx2(const int32_t *row, int32_t bands, uint32_t *prefix);
void ps_hybrid_bands_avx2(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                          int32_t *out);
void ps_mix_real_avx2(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                      int32_t *r);
int32_t sbr_adjust_slot_avx2(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                             const int32_t *qf, const int32_t *s, int32_t *x);
void sbr_cov_lags_avx2(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums);
void sbr_lpc_apply_avx2(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src, int32_t *dst);
void sbr_band_energies_avx2(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e);
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define OLMK_AAC_NEON 1
void rad4_pass_neon(int32_t *x, int m, int len, const int32_t *tw);
void sbr_syn_sums_neon(const int32_t *win, const int32_t *g, int32_t *sums);
void ps_mix_slot_neon(int32_t bands, const int32_t *h, int32_t *l, int32_t *r);
void sbr_ana_sums_neon(const int32_t *win, const int32_t *x, int32_t *u);
void sbr_fft32_x4_neon(int32_t *z);
void sbr_syn_pre_tw_neon(const int32_t *row, int32_t nb, int32_t *a, int32_t *b);
void sbr_syn_post_tw_neon(const int32_t *a, const int32_t *b, int32_t *v);
void sbr_ana_post_tw_neon(const int32_t *t, int32_t nb, int32_t *row);
void sbr_ana_pre_tw_neon(const int32_t *u, int32_t *t);
void ps_allpass_slot_neon(int32_t bands, const PsAllpassBands *k, const int32_t *s, int32_t *o, int32_t *d,
                          int32_t *w2, int32_t *w1, int32_t *w0, const int32_t *g);
void ps_hybrid_band_neon(const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x, int32_t *out);
void ps_delay_slot_neon(int32_t bands, const int32_t *s, int32_t *o, int32_t *d, const int32_t *g);
void ps_mix_narrow_neon(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                        int32_t *r);
void ps_power_prefix_neon(const int32_t *row, int32_t bands, uint32_t *prefix);
void ps_hybrid_bands_neon(int32_t bands, const int32_t *c, const int32_t *s, const int32_t *g, const int32_t *x,
                          int32_t *out);
void ps_mix_real_neon(int32_t stride, int32_t slots, int32_t bands, const int32_t *inc, int32_t *h, int32_t *l,
                      int32_t *r);
void imdct_pre_tw_neon(int32_t n, int32_t shift, const int32_t *spectrum, int32_t *out, const int32_t *cos_t,
                       const int32_t *sin_t);
void imdct_post_tw_neon(int32_t n, int32_t shift, const int32_t *in, int32_t *out, const int32_t *cos_t,
                        const int32_t *sin_t);
void win_ola_rise_neon(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
void win_fall_neon(int32_t n, const int32_t *w, const int32_t *y, int32_t *out);
void fft_last_long_neon(const int32_t *fft, int32_t *dst);
void pcm16_pair_neon(const int32_t *l, const int32_t *r, int32_t n, int32_t s, int32_t round, uint8_t *out);
void win_ola_fall_neon(int32_t n, const int32_t *w, const int32_t *y, const int32_t *ovl, int32_t *out);
int32_t sbr_adjust_slot_neon(int32_t k0, int32_t phase, int32_t noise_idx, int32_t m, const int32_t *gf,
                             const int32_t *qf, const int32_t *s, int32_t *x);
void sbr_cov_lags_neon(const int32_t *re, const int32_t *im, int32_t rows, int32_t sh, int32_t *sums);
void sbr_lpc_apply_neon(int32_t bands, int32_t n, const SbrLpcBands *k, const int32_t *src, int32_t *dst);
void sbr_band_energies_neon(const int32_t *x, int32_t bands, int32_t rows, uint64_t *e);
#endif

}  // namespace olmk::aac
