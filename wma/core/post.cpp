// Version 3 output stages: the frame's fold-down matrix on the reconstructed
// samples (gliding from the previous frame's matrix), the decoder downmix to
// the requested layout on the packed PCM, the 24- to 16-bit reduction, and the
// set-up of the downmix matrix.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wma/core/records.h"
#include "common/fixed.h"

namespace olmk::wma {
namespace {

constexpr uint32_t kLfeBit = 1u << 3;

using olmk::add_wrap;
using olmk::mul_wrap;
using olmk::shl_wrap;

int32_t popcount(uint32_t v) { return __builtin_popcount(v); }

// Channel index of a speaker bit: the set bits below it.
int32_t index_of(uint32_t mask, int bit) { return popcount(mask & ((1u << bit) - 1u)); }

// Saturating conversion to 23 fraction bits, so 1.0 becomes 0x800000. The negated comparison is
// also true for NaN, which yields 0.
int32_t to_q23(float v) {
  const double x = static_cast<double>(v) * 8388608.0;
  if (!(x < 2147483647.0)) return x != x ? 0 : 2147483647;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// n must be the allocated row count. Rows that were never allocated are null and pass through free
// unharmed, so a half-built matrix can be released too.
void free_rows(void **rows, int32_t n) {
  if (rows == nullptr) return;
  for (int32_t i = 0; i < n; ++i) std::free(rows[i]);
  std::free(rows);
}

// Degrees by speaker bit. The value for bit 3, the LFE, is a filler that speakers() skips.
const float kAngle[11] = {330, 30, 0, 0, 225, 135, 345, 15, 180, 250, 110};

// idx keeps the position in mask order, which is the matrix row or column, while the entries are
// sorted by angle.
struct Spk {
  float angle;
  int32_t idx;
};

// Non-LFE speakers of a mask in mask order, then sorted by angle.
int32_t speakers(uint32_t mask, Spk *out) {
  int32_t n = 0;
  for (int b = 0; b <= 10; ++b)
    if ((mask >> b) & 1u && b != 3) {
      out[n] = {kAngle[b], n};
      ++n;
    }
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t i = 0; i + 1 < n; ++i)
      if (out[i].angle > out[i + 1].angle) {
        const Spk t = out[i];
        out[i] = out[i + 1];
        out[i + 1] = t;
        swapped = true;
      }
  }
  return n;
}

// Places each input between its two neighbouring outputs on the circle with cosine and sine gains.
// work must be zero on entry, because the cells not written here are still summed. Centre at 0
// into outputs at 30 and 330: d = 30, arc = 60, x = pi / 4, so both gains are 0.7071.
void pan(float **work, uint32_t in_mask, uint32_t out_mask) {
  Spk in[11], out[11];
  const int32_t ni = speakers(in_mask, in), no = speakers(out_mask, out);
  float arc[11];
  for (int32_t j = 0; j + 1 < no; ++j) arc[j] = out[j + 1].angle - out[j].angle;
  // The last arc closes the circle, hence the 360; with a single output it is the whole circle.
  arc[no - 1] = (out[0].angle - out[no - 1].angle) + 360.0f;
  for (int32_t i = 0; i < ni; ++i) {
    const float a = in[i].angle;
    int32_t k = 0;
    while (k < no && out[k].angle < a) ++k;
    int32_t lo, up;
    // An input before the first or after the last output lies in the closing arc, between the last
    // output and the first.
    if (k == 0 || k == no) {
      lo = no - 1;
      up = 0;
    } else {
      lo = k - 1;
      up = k;
    }
    float d = a - out[lo].angle;
    while (d < 0.0f) d += 360.0f;
    const float x = ((d / arc[lo]) * 3.1415927f) * 0.5f;
    float gl = 1.0f, gu = 1.0f;
    // A lone output is its own neighbour on both sides and takes each input at full gain.
    if (no > 1) {
      gl = static_cast<float>(std::cos(static_cast<double>(x)));
      gu = static_cast<float>(std::sin(static_cast<double>(x)));
      // An input exactly on an output can give x slightly above pi / 2 in float, and so a tiny
      // negative cosine.
      if (gl < 0.0f) gl = 0.0f;
      if (gu < 0.0f) gu = 0.0f;
    }
    work[out[lo].idx][in[i].idx] = gl;
    work[out[up].idx][in[i].idx] = gu;
  }
  // Dividing by the largest row sum keeps full-scale inputs from exceeding full scale, apart from
  // rounding to thousandths. For left, right and centre into stereo the largest sum is 1.7071, so
  // the gains become 0.586 and 0.414.
  float m = 0.0f;
  for (int32_t r = 0; r < no; ++r) {
    float s = 0.0f;
    for (int32_t c = 0; c < ni; ++c) s += work[r][c];
    if (s > m) m = s;
  }
  for (int32_t r = 0; r < no; ++r)
    for (int32_t c = 0; c < ni; ++c) work[r][c] = std::trunc(work[r][c] * 1000.0f / m + 0.5f) / 1000.0f;
}

// Replaces the context's matrix by one of three kinds: the caller's decibel table, the identity
// when downmixing is off, or gains panned from the speaker masks. After a failure the partly built
// rows stay in the context for the next call or free_v3_out to release.
uint32_t init_dnmix(DecCtx *ctx, const int32_t *fold, uint32_t in_ch, uint32_t in_mask, int32_t out_ch,
                    uint32_t out_mask) {
  if (ctx == nullptr || ctx->obj == nullptr) return static_cast<uint32_t>(kErrInvalidArg);
  V3Out &v = ctx->v3;
  free_rows(reinterpret_cast<void **>(v.dnmix), v.dnmix_rows);
  free_rows(reinterpret_cast<void **>(v.dnmix_work), v.dnmix_rows);
  v.dnmix = nullptr;
  v.dnmix_work = nullptr;
  v.dnmix_rows = 0;
  v.dnmix_cols = 0;
  // Counts beyond any layout would only make the allocations below fail or
  // overflow; no matrix is built for them.
  if (out_ch < 1 || out_ch > 32 || in_ch < 1 || in_ch > 32) return static_cast<uint32_t>(kErrNotSupported);
  const size_t rows = static_cast<size_t>(out_ch), cols = in_ch;
  v.dnmix = static_cast<int32_t **>(std::calloc(rows, sizeof(int32_t *)));
  if (v.dnmix == nullptr) return static_cast<uint32_t>(kErrNoMemory);
  // Set before the rows are allocated, so that a failure among them still leaves the right count
  // for free_rows.
  v.dnmix_rows = out_ch;
  v.dnmix_cols = static_cast<int32_t>(in_ch);
  for (size_t r = 0; r < rows; ++r)
    if ((v.dnmix[r] = static_cast<int32_t *>(std::calloc(cols, sizeof(int32_t)))) == nullptr)
      return static_cast<uint32_t>(kErrNoMemory);
  v.dnmix_work = static_cast<float **>(std::calloc(rows, sizeof(float *)));
  if (v.dnmix_work == nullptr) return static_cast<uint32_t>(kErrNoMemory);
  for (size_t r = 0; r < rows; ++r)
    if ((v.dnmix_work[r] = static_cast<float *>(std::calloc(cols, sizeof(float)))) == nullptr)
      return static_cast<uint32_t>(kErrNoMemory);

  if (fold != nullptr) {
    for (size_t r = 0; r < rows; ++r)
      for (size_t c = 0; c < cols; ++c) {
        // The table is stored input by input. Gains are decibels with 16 fraction bits, and
        // 1310720 is 20 * 65536: -6 dB is -393216, which gives 10^-0.3, about 0.501. INT32_MIN
        // stands for silence.
        const int32_t g = fold[c * rows + r];
        v.dnmix[r][c] = g == INT32_MIN ? 0 : to_q23(static_cast<float>(std::pow(10.0, g / 1310720.0)));
      }
    v.dnmix_from_fold = 1;
    return 0;
  }
  if (!v.dnmix_on) {
    if (static_cast<uint32_t>(out_ch) != in_ch) return static_cast<uint32_t>(kErrNotSupported);
    for (size_t r = 0; r < rows; ++r) v.dnmix[r][r] = 0x800000;
    return 0;
  }
  v.dnmix_from_fold = 0;
  if ((in_mask | out_mask) > 0x7FFu || in_mask == 0 || out_mask == 0) return static_cast<uint32_t>(kErrNotSupported);
  // The masks must name exactly as many speakers as there are channels, or the indices below would
  // not fit the matrix.
  if (popcount(in_mask) != static_cast<int32_t>(in_ch) || popcount(out_mask) != out_ch)
    return static_cast<uint32_t>(kErrInvalidArg);
  const bool in_lfe = (in_mask & kLfeBit) != 0, out_lfe = (out_mask & kLfeBit) != 0;
  const int32_t ni = static_cast<int32_t>(in_ch) - in_lfe, no = out_ch - out_lfe;
  if (ni < 1 || no < 1) return static_cast<uint32_t>(kErrNotSupported);

  const uint32_t ia = in_mask & ~kLfeBit, oa = out_mask & ~kLfeBit;
  if (ni == 5 && no == 5 && ((ia == 0x607u && oa == 0x37u) || (ia == 0x37u && oa == 0x607u))) {
    // Side and back surrounds stand in for each other one to one.
    for (int32_t i = 0; i < 5; ++i) v.dnmix_work[i][i] = 1.0f;
  } else {
    pan(v.dnmix_work, in_mask, out_mask);
  }

  const int32_t iL = in_lfe ? index_of(in_mask, 3) : -1, oL = out_lfe ? index_of(out_mask, 3) : -1;
  const float N = static_cast<float>(out_ch);
  for (int32_t r = 0; r < out_ch; ++r) {
    if (r == oL) continue;
    // dnmix_work has no LFE row or column, so indices behind the LFE move down by one.
    const int32_t wr = r - (out_lfe && r > oL);
    for (int32_t c = 0; c < static_cast<int32_t>(in_ch); ++c) {
      if (c == iL) continue;
      const int32_t wc = c - (in_lfe && c > iL);
      float g = v.dnmix_work[wr][wc];
      // An LFE without an output of its own is spread over the other outputs. With N = 2 the main
      // gains are scaled by 2 / 2.2 and the LFE adds 0.2 / 2.2, so a row that summed to 1 still
      // does.
      if (in_lfe && !out_lfe) g = g * N / (N + 0.2f);
      v.dnmix[r][c] = to_q23(g);
    }
    if (in_lfe && !out_lfe) v.dnmix[r][iL] = to_q23(0.2f / (N + 0.2f));
  }
  if (in_lfe && out_lfe) v.dnmix[oL][iL] = 0x800000;
  return 0;
}

int32_t rd(const uint8_t *p, int32_t width) {
  if (width == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
  // Little-endian 24 bits; the xor and subtraction extend the sign, turning 0xFFFFFF into -1.
  const int32_t u = p[0] | (p[1] << 8) | (p[2] << 16);
  return (u ^ 0x800000) - 0x800000;
}

void wr(uint8_t *p, int32_t width, int32_t v) {
  const int32_t lim = width == 2 ? 32767 : 8388607;
  if (v > lim) v = lim;
  if (v < -lim - 1) v = -lim - 1;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  if (width == 3) p[2] = static_cast<uint8_t>(v >> 16);
}

}  // namespace

// The matrices go first since dnmix_rows is needed to free them. Clearing the structure leaves
// null pointers, so a second call frees nothing.
void free_v3_out(DecCtx *ctx) {
  V3Out &v = ctx->v3;
  free_rows(reinterpret_cast<void **>(v.dnmix), v.dnmix_rows);
  free_rows(reinterpret_cast<void **>(v.dnmix_work), v.dnmix_rows);
  std::free(v.fold_prev);
  std::free(v.fold_cur);
  std::free(v.fold);
  std::memset(&v, 0, sizeof v);
}

// Applies the fold-down matrix in place, sample by sample. With a previous matrix the weights run
// from N : 0 at the first sample to 1 : N - 1 at the last, so the new matrix is approached but not
// quite reached in this block.
int32_t post_process_pre_pcm(DecCtx *ctx, int32_t *count) {
  if (count == nullptr) return KCMN_ERR_ARG;
  const int32_t N = *count;
  V3Out &v = ctx->v3;
  AudObj *o = ctx->obj;
  if (!v.fold_present) return 0;
  const int32_t C = o->channels;
  if (C > 8 || v.fold == nullptr || v.fold_cur == nullptr || (v.prev_fold_present && v.fold_prev == nullptr)) return 0;
  for (int32_t c = 0; c < C; ++c) v.ch_ptr[c] = o->pc[c].out_samples;
  if (N < 1) return 0;
  for (int32_t c = 0; c < C; ++c)
    if (v.ch_ptr[c] == nullptr) return 0;
  const int32_t cc = C * C;
  for (int32_t n = 0; n < N; ++n) {
    if (!v.prev_fold_present) {
      if (n == 0) std::memcpy(v.fold_cur, v.fold, sizeof(int32_t) * static_cast<size_t>(cc));
    } else {
      // The shift by 13 before the multiplication makes room for the factor of up to N and is
      // undone after the division.
      for (int32_t k = 0; k < cc; ++k)
        v.fold_cur[k] = shl_wrap(add_wrap(mul_wrap(v.fold_prev[k] >> 13, N - n), mul_wrap(v.fold[k] >> 13, n)) / N, 13);
    }
    // All channels are read before the first is written back, as every output depends on every
    // input. The five extra bits reduce rounding loss and are removed on storing.
    for (int32_t c = 0; c < C; ++c) v.work[c] = shl_wrap(*v.ch_ptr[c], 5);
    for (int32_t i = 0; i < C; ++i) {
      int32_t y = 0;
      for (int32_t j = 0; j < C; ++j)
        y = add_wrap(y, static_cast<int32_t>((static_cast<int64_t>(v.fold_cur[i * C + j]) * v.work[j]) >> 30));
      *v.ch_ptr[i]++ = y >> 5;
    }
  }
  *count = N;
  return 0;
}

uint32_t post_process_post_pcm_pro(DecCtx *ctx, int32_t *count, uint8_t *buf) {
  if (count == nullptr) return static_cast<uint32_t>(kErrInvalidArg);
  const int32_t N = *count;
  V3Out &v = ctx->v3;
  const AudObj *o = ctx->obj;
  const int32_t W = v.out_channels;
  // N is bounded on its own before the product is formed, and the output may take at most 0x60000
  // bytes.
  if (N < 0 || N > 0x60000 ||
      static_cast<uint32_t>(v.out_bytes) * static_cast<uint32_t>(N) * static_cast<uint32_t>(W) > 0x60000u)
    return static_cast<uint32_t>(kErrFail);
  const int32_t C = o->channels;
  const int32_t width = o->bytes_per_sample == 3 ? 3 : 2;
  if (v.dnmix_on == 1 && (o->valid_bits == 16 || o->valid_bits == 24) && N >= 1 && v.dnmix != nullptr &&
      v.dnmix_rows == W && v.dnmix_cols == C && W >= 1 && W <= 8 && C <= 8) {
    // Wider output frames would overwrite input not yet read, so they are made from the last to
    // the first. Going from 2 to 6 channels of 16 bits, frame 0 writes bytes 0 to 11 while frame 1
    // still has to read bytes 4 to 7.
    const bool backwards = C < W;
    for (int32_t i = 0; i < N; ++i) {
      const int32_t n = backwards ? N - 1 - i : i;
      const uint8_t *in = buf + static_cast<size_t>(n) * static_cast<size_t>(C * width);
      int32_t s[8];
      for (int32_t c = 0; c < C; ++c) s[c] = rd(in + c * width, width);
      for (int32_t r = 0; r < W; ++r) {
        int32_t acc = 0;
        for (int32_t c = 0; c < C; ++c)
          acc = add_wrap(acc, static_cast<int32_t>((static_cast<int64_t>(s[c]) * v.dnmix[r][c]) >> 23));
        v.work[r] = acc;
      }
      uint8_t *out = buf + static_cast<size_t>(n) * static_cast<size_t>(W * width);
      for (int32_t r = 0; r < W; ++r) wr(out + r * width, width, v.work[r]);
    }
  }
  // Drops the low byte of each sample after the mix. Going forwards in place works because the
  // write position 2i never passes the read position 3i + 1.
  if (v.out_bytes == 2 && o->bytes_per_sample == 3) {
    const size_t n = static_cast<size_t>(N) * static_cast<size_t>(W);
    for (size_t i = 0; i < n; ++i) {
      buf[2 * i] = buf[3 * i + 1];
      buf[2 * i + 1] = buf[3 * i + 2];
    }
  }
  *count = N;
  return 0;
}

namespace {

// A matrix for a running decoder: it must take the decoded channels to the
// layout the handle was created for (the caller's buffers are laid out for
// it), and a refused call leaves the matrix in use as it was. A caller's
// decibel matrix applies whatever the two layouts are.
uint32_t install_dnmix(DecCtx *ctx, const int32_t *fold, uint32_t in_ch, uint32_t in_mask, int32_t out_ch,
                       uint32_t out_mask) {
  V3Out &v = ctx->v3;
  if (in_ch != ctx->obj->channels || out_ch != v.out_channels) return static_cast<uint32_t>(kErrInvalidArg);
  int32_t **const kept = v.dnmix;
  float **const kept_work = v.dnmix_work;
  const int32_t kept_rows = v.dnmix_rows, kept_cols = v.dnmix_cols;
  const uint8_t kept_from_fold = v.dnmix_from_fold;
  // The current matrix is detached first, since init_dnmix frees whatever the context holds; it
  // can then be put back if the new one is refused.
  v.dnmix = nullptr;
  v.dnmix_work = nullptr;
  v.dnmix_rows = v.dnmix_cols = 0;
  const uint32_t r = init_dnmix(ctx, fold, in_ch, in_mask, out_ch, out_mask);
  if (r != 0) {
    free_rows(reinterpret_cast<void **>(v.dnmix), v.dnmix_rows);
    free_rows(reinterpret_cast<void **>(v.dnmix_work), v.dnmix_rows);
    v.dnmix = kept;
    v.dnmix_work = kept_work;
    v.dnmix_rows = kept_rows;
    v.dnmix_cols = kept_cols;
    v.dnmix_from_fold = kept_from_fold;
    return r;
  }
  // The old matrix is released only now that its replacement is complete.
  free_rows(reinterpret_cast<void **>(kept), kept_rows);
  free_rows(reinterpret_cast<void **>(kept_work), kept_rows);
  if (fold != nullptr) v.dnmix_on = 1;
  return 0;
}

}  // namespace
}  // namespace olmk::wma

extern "C" KCMN_API uint32_t kwmad_init_ch_dnmix(kwmad_dec_ctx *ctx, const int32_t *fold, uint32_t in_channels,
                                                 uint32_t in_mask, int32_t out_channels, uint32_t out_mask) {
  olmk::wma::DecCtx *c = reinterpret_cast<olmk::wma::DecCtx *>(ctx);
  // A context of a created decoder has its layouts; a bare one only gets the
  // matrix built.
  if (c != nullptr && c->obj != nullptr && c->obj->channels > 0 && c->v3.out_channels > 0)
    return olmk::wma::install_dnmix(c, fold, in_channels, in_mask, out_channels, out_mask);
  return olmk::wma::init_dnmix(c, fold, in_channels, in_mask, out_channels, out_mask);
}
