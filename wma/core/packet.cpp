// Packet layer: makes the stream's packets one continuous bit stream, keeping
// up to 32 leftover bits of a packet in the reader's cache, skipping packet
// headers and spotting breaks in the sequence numbers. Also the numeric
// helpers every WMA stage uses.
#include <cmath>

#include "wma/core/records.h"

namespace olmk::wma {
namespace {

intptr_t bytes_left(const kcmn_bsr *r) {
  if (r->next == nullptr) return 0;
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(r->last) + 1u - reinterpret_cast<uintptr_t>(r->next));
}

// Appends the low k bits of v below the valid bits of the cache.
void append_bits(kcmn_bsr *r, uint32_t v, int k) {
  if (k <= 0) return;
  r->cache |= v << (32 - r->bits - k);
  r->bits += k;
}

}  // namespace

void bsr_init(PktReader *r, DecCtx *ctx) {
  r->ctx = ctx;
  r->prev_word = 0;
  r->prev_seq = 15;
  r->headers = ctx->obj ? ctx->obj->pkt_headers : 0;
  r->suppress_loss = 1;
}

// The bytes left do not fit in the reader's cache next to its bits.
constexpr int32_t kCodeTooLong = -1;

int32_t fill_code(kcmn_bsr *r) {
  const intptr_t k = bytes_left(r);
  if (k <= 0 || r->start == nullptr) return 0;
  if (r->bits + 8 * k > 32) return kCodeTooLong;
  for (intptr_t i = 0; i < k; ++i) append_bits(r, r->next[i], 8);
  r->next += k;
  return 0;
}

int32_t header_bits(const DecCtx *ctx) {
  const AudObj *o = ctx->obj;
  return o->pkt_headers ? 11 + o->hdr_width : 0;
}

int32_t attach(PktReader *p, const uint8_t *data, int32_t n, int32_t packet_start, int32_t no_input) {
  kcmn_bsr *r = &p->r;
  fill_code(r);
  if (n == 0 || no_input) p->no_input = 1;
  if (n < 1) return 0;
  p->no_input = 0;
  r->next = data;
  r->start = data;
  r->last = data + n - 1;
  r->size = n;
  r->fill = kcmn_bsr_flush;
  if (!p->headers) {
    if (packet_start) p->prev_word = (p->prev_word + 1) & 0x3FFu;
    return 0;
  }
  if (!packet_start) return 0;
  p->prev_word = p->cur_word;
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w = (w << 8) | (i < n ? data[i] : 0u);
  p->cur_word = w;
  const int32_t h = header_bits(p->ctx);
  const int32_t s = static_cast<int32_t>(w >> 28);
  const int32_t prev = p->prev_seq;
  p->prev_seq = s;
  if (p->suppress_loss) {
    p->suppress_loss = 0;
  } else if (s - prev != 1 && s - prev != -15) {
    p->ctx->resync = 1;
    r->cache = h >= 32 ? 0u : w << h;
    r->bits = h >= 32 ? 0 : 32 - h;
    if (n >= 4) {
      r->next = r->start = data + 4;
      r->size = n - 4;
    } else {
      // A packet shorter than its header holds no payload.
      r->bits = 0;
      r->cache = 0;
      r->next = r->last + 1;
    }
    return kSeqBreak;
  } else {
    p->ctx->resync = 0;
  }
  // The header stays out of the bit stream: whole bytes are passed over,
  // the rest of a partly used byte goes into the cache.
  if (h / 8 >= n) {
    r->next = r->last + 1;
    return 0;
  }
  r->next += h / 8;
  const int32_t rem = h % 8;
  if (rem && r->bits + 8 - rem <= 32) {
    append_bits(r, r->next[0] & ((1u << (8 - rem)) - 1u), 8 - rem);
    r->next += 1;
  }
  return 0;
}

int32_t roundf_1(float x) {
  if (std::isnan(x)) return 0;
  const float s = x >= 0.0f ? x + 0.5f : x - 0.5f;
  if (s >= 2147483648.0f) return 0x7FFFFFFF;
  if (s <= -2147483648.0f) return static_cast<int32_t>(0x80000000u);
  return static_cast<int32_t>(s);
}

void norm_ff(int32_t *m, int32_t *f) {
  uint32_t a = *m < 0 ? 0u - static_cast<uint32_t>(*m) : static_cast<uint32_t>(*m);
  if (a == 0) {
    *f = 0;
    return;
  }
  int k = 0;
  while (a < 0x1FFFFFFFu) {
    a <<= 2;
    k += 2;
  }
  if (a < 0x3FFFFFFFu) k += 1;
  *m = static_cast<int32_t>(static_cast<uint32_t>(*m) << k);
  *f += k;
}

FastFloat mask_power10(int32_t v) {
  FastFloat r;
  if (v <= 0) {
    const int32_t a = v < -71 ? 71 : -v;
    r.m = kwmad_tbl_rgi_mask_minus_power10[a];
    r.f = 28 + (a >> 2);
  } else {
    const int32_t a = v > 62 ? 62 : v;
    r.m = kwmad_tbl_rgi_mask_plus_power10[a - 1];
    r.f = 28 - (a >> 2);
  }
  return r;
}

FastFloat calc_wquant(const AudObj *o, const PcInfo *pc, int32_t band) {
  int32_t d = pc->max_mask - pc->mask[band];
  if (d > 70) d = 71;
  if (d < 0) d = 0;  // a mask above the largest one cannot occur; keep the table index valid
  int32_t t = static_cast<int32_t>(((static_cast<int64_t>(o->qstep.m) * kwmad_tbl_rgi_mask_minus_power10[d]) >> 31) & ~int64_t{1});
  FastFloat r{0, 0};
  if (t == 0) return r;
  int32_t k = 0;
  norm_ff(&t, &k);
  r.m = t;
  r.f = o->qstep.f + (d >> 2) + k - 3;
  return r;
}

// Steps below 10^(-120/20) dequantise every level to 0 anyway.
constexpr int32_t kMinQstepIndex = -120;

FastFloat calc_qstep(int32_t q) {
  FastFloat r;
  if (q < 18) {
    // Below the table the step is 10^(q/20) as well (quiet passages of
    // version 1 streams and noise bands reach it): mantissa in [2^30, 2^31).
    if (q < kMinQstepIndex) q = kMinQstepIndex;
    const double d = std::pow(10.0, static_cast<double>(q) / 20.0);
    int32_t e = 0;
    const double m = std::frexp(d, &e);  // d = m * 2^e, m in [0.5, 1)
    r.f = 31 - e;
    r.m = static_cast<int32_t>(m * 2147483648.0);
    return r;
  }
  if (q <= 145) {
    r.m = static_cast<int32_t>(kwmad_tbl_rg_db_power10[q - 18]);
    r.f = 24 - (q >> 3);
    if (r.m == 0) return r;
    norm_ff(&r.m, &r.f);
    return r;
  }
  const double x = static_cast<double>(static_cast<float>(q) / 20.0f);
  const double d = std::pow(10.0, x);
  int32_t e = static_cast<int32_t>(x * 3.321928094887362 + 0.9999999999999998);
  if (e < 5) e = 5;
  int32_t f = 31 - e;
  if (f < 5) f = 5;
  const double v = d * std::ldexp(1.0, f);
  r.m = v >= 2147483647.0 ? 0x7FFFFFFF : static_cast<int32_t>(v);
  r.f = f;
  norm_ff(&r.m, &r.f);
  return r;
}

float ff_to_float(FastFloat v) {
  if (v.f <= 30) return v.f >= 0 ? static_cast<float>(v.m) / static_cast<float>(1 << v.f) : 0.0f;
  if (v.f > 50) return 0.0f;
  return static_cast<float>(v.m) / (static_cast<float>(1 << (v.f - 20)) * 1048576.0f);
}

}  // namespace olmk::wma

extern "C" {

KCMN_API uint32_t kwmad_log2(uint32_t v) {
  uint32_t k = 0;
  while ((v >> k) > 1u) ++k;
  return k;
}

KCMN_API int64_t kwmad_mul_32_shift(int32_t a, int32_t b, int32_t n) {
  return (static_cast<int64_t>(a) * b) >> (n & 63);
}

int32_t wmaiiround2ton(int32_t x, int32_t k) {
  if (k <= 0 || k > 30) return x;
  const int32_t m = 1 << k, h = m / 2;
  return x >= 0 ? ((x + h) & -m) : ((x - 1 + h) & -m);
}

}  // extern "C"
