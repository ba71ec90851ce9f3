// Polyphase synthesis: a 32-point fast DCT per slot into the channel's ring,
// then a 16-tap window per output over the ring. Stage 1 and the output sums
// of the DCT wrap, stages 2 to 5 saturate: the PCM depends on exactly these
// truncations.
#include <cstdint>
#include <initializer_list>

#include "mpeg_audio/fixed_point.h"
#include "mpeg_audio/records.h"

using namespace olmk::mpa;

namespace {

// floor(v * c / 2^31); the factors are below 1 so the doubled product never saturates.
inline int32_t mulc(int32_t v, int32_t c) { return static_cast<int32_t>((static_cast<int64_t>(v) * c) >> 31); }

constexpr int kRingHalf = 17 * 16;       // values per half
constexpr int kRingChannel = 2 * kRingHalf;

}  // namespace

extern "C" {

// Block contract: 32 inputs at stride 18; A[0..15] and B[0..16] at stride 16.
KCMN_API void kmp123d_sf_dct64(const int32_t *in, int32_t *out_a, int32_t *out_b) {
  const int32_t *C = kmp123d_tbl_sf_dct64_coef;
  int32_t x[32], y[32];
  for (int k = 0; k < 32; ++k) x[k] = in[18 * k];

  for (int i = 0; i < 16; ++i) {
    y[i] = wrap_add(x[i], x[31 - i]);
    y[16 + i] = shl32(mulc(wrap_sub(x[i], x[31 - i]), C[i]), kmp123d_tbl_sf_dct64_shf16[i]);
  }
  for (int g = 0; g < 32; g += 16) {
    for (int i = 0; i < 8; ++i) {
      x[g + i] = sat_add(y[g + i], y[g + 15 - i]);
      x[g + 8 + i] = shl32(mulc(sat_sub(y[g + i], y[g + 15 - i]), C[16 + i]), kmp123d_tbl_sf_dct64_shf8[i]);
    }
  }
  for (int g = 0; g < 32; g += 8) {
    for (int i = 0; i < 4; ++i) {
      y[g + i] = sat_add(x[g + i], x[g + 7 - i]);
      y[g + 4 + i] = sat_shl(mulc(sat_sub(x[g + i], x[g + 7 - i]), C[24 + i]), kmp123d_tbl_sf_dct64_shf4[i]);
    }
  }
  for (int g = 0; g < 32; g += 4) {
    for (int i = 0; i < 2; ++i) {
      x[g + i] = sat_add(y[g + i], y[g + 3 - i]);
      x[g + 2 + i] = sat_shl(mulc(sat_sub(y[g + i], y[g + 3 - i]), C[28 + i]), i);
    }
  }
  // Pair p (branch bits of stages 1..4 from the top) sits at 2p, 2p + 1.
  int32_t S[16], D[16];
  for (int p = 0; p < 16; ++p) {
    const int32_t u = x[2 * p], v = x[2 * p + 1];
    S[p] = sat_add(u, v);
    D[p] = (p & 1) ? mulc(sat_sub(v, u), C[31]) : mulc(sat_sub(u, v), C[30]);
  }

  auto add = [](std::initializer_list<int32_t> l) {
    uint32_t s = 0;
    for (int32_t v : l) s += static_cast<uint32_t>(v);
    return static_cast<int32_t>(s);
  };
  int32_t A[16];
  A[0] = D[0];
  A[1] = add({D[15], D[14], D[12], D[8]});
  A[2] = add({D[7], D[6], D[4]});
  A[3] = add({D[15], D[14], D[12], D[11], D[10]});
  A[4] = add({D[3], D[2]});
  A[5] = add({D[15], D[14], D[13], D[11], D[10]});
  A[6] = add({D[7], D[6], D[5]});
  A[7] = add({D[15], D[14], D[13], D[9]});
  A[8] = D[1];
  A[9] = add({D[15], D[13], D[9]});
  A[10] = add({D[7], D[5]});
  A[11] = add({D[15], D[13], D[11]});
  A[12] = D[3];
  A[13] = add({D[15], D[11]});
  A[14] = D[7];
  A[15] = D[15];
  int32_t B[17];
  B[0] = D[0];
  B[1] = add({A[1], S[15]});
  B[2] = add({A[2], S[7]});
  B[3] = add({A[3], S[15], S[11]});
  B[4] = add({A[4], S[3]});
  B[5] = add({A[5], S[15], S[13], S[11]});
  B[6] = add({A[6], S[7], S[5]});
  B[7] = add({A[7], S[15], S[13], S[9]});
  B[8] = add({A[8], S[1]});
  B[9] = add({A[9], S[15], S[14], S[13], S[9]});
  B[10] = add({A[10], S[7], S[6], S[5]});
  B[11] = add({A[11], S[15], S[14], S[13], S[11], S[10]});
  B[12] = add({A[12], S[3], S[2]});
  B[13] = add({A[13], S[15], S[14], S[12], S[11], S[10]});
  B[14] = add({A[14], S[7], S[6], S[4]});
  B[15] = add({A[15], S[15], S[14], S[12], S[8]});
  B[16] = S[0];
  for (int r = 0; r < 16; ++r) out_a[16 * r] = A[r];
  for (int r = 0; r < 17; ++r) out_b[16 * r] = B[r];
}

// Block contract: a ring half of 17 rows x 16 columns, index 0..15, 32 outputs at stride 18.
KCMN_API void kmp123d_sf_wndowing(const int32_t *half, int32_t index, int32_t *out) {
  const int i = index & 15;
  const int32_t *W = kmp123d_tbl_sf_win;
  auto fin = [](int64_t s) { return sat_shl(static_cast<int32_t>(s >> 32), 6); };
  for (int r = 0; r < 16; ++r) {
    const int32_t *row = half + 16 * r;
    const int32_t *w0 = W + 32 * r + 16 - i;
    int64_t s0 = 0, s1 = 0;
    for (int j = 0; j < 16; ++j) s0 += static_cast<int64_t>(row[j]) * w0[j];
    out[18 * r] = fin(s0);
    if (r == 0) continue;
    const int32_t *w1 = W + 32 * (16 + r) + 16 - i;
    for (int j = 0; j < 16; ++j) s1 += static_cast<int64_t>(row[j]) * w1[j];
    out[18 * (32 - r)] = fin(s1);
  }
  const int32_t *row16 = half + 16 * 16;
  const int32_t *w16 = W + 512 + 16 - i;
  int64_t s = 0;
  for (int j = 0; j < 16; ++j)
    if (((j - i) & 1) != 0) s += static_cast<int64_t>(row16[j]) * w16[j];
  out[18 * 16] = fin(s);
}

// The ring index lives in bits 2..5 of sf_ring, so the base must be 64-byte aligned.
int32_t *kmp123d_sf_ring_base(kmp123d_work *w) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(w->sf_ring_buf);
  const uintptr_t base = (a + 60) & ~uintptr_t{63};
  return w->sf_ring_buf + (base - a) / sizeof(int32_t);
}

void kmp123d_sf(kmp123d_hdl *h, kmp123d_work *w) {
  const int blocks = h->layer_id == 2 ? 3 : h->granules;
  const int slots = h->layer_id == 1 ? 18 : 12;
  const int nch = h->channels == 2 ? 2 : 1;
  int32_t *base = kmp123d_sf_ring_base(w);
  for (int b = 0; b < blocks; ++b) {
    const int i0 = static_cast<int>((w->sf_ring - base) & 15);
    for (int c = 0; c < nch; ++c) {
      int32_t *ring = base + c * kRingChannel;
      int i = i0;
      for (int t = 0; t < slots; ++t) {
        i = (i + 15) & 15;
        int32_t *p = ring + (i & 1) * kRingHalf;
        int32_t *q = ring + ((i & 1) ^ 1) * kRingHalf;
        int32_t *col = w->pcm + b * 1152 + c * 576 + t;
        kmp123d_sf_dct64(col, p + i, q + i);
        kmp123d_sf_wndowing(p, i, col);
      }
      if (c == 0) w->sf_ring = base + ((i0 - slots) & 15);
    }
  }
}

}  // extern "C"
