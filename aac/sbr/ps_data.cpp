// Parametric-stereo bit stream and the decoding of its parameter indexes.
#include <algorithm>
#include <cstring>

#include "aac/sbr/ps.h"
#include "aac/sbr/sbr_tables.h"

using namespace olmk::aac;

namespace {

// Reads the parametric-stereo side information of a frame and turns its coded differences into
// parameter indexes per envelope. ps_data parses the bits: header fields go into the context,
// which lives on between frames, and raw Huffman values into the work area. ps_decode_params has
// to run after it; it adds up the differences, keeps the last envelope's rows for the next frame,
// settles the envelope borders and widens rows to 34 bands where needed. The two map_coeff
// functions move mixing coefficients between the 20- and 34-band grids.
constexpr uint8_t kNumPar[8] = {10, 20, 34, 10, 20, 34, 0, 0};
// Indexed by the IID mode, since the phases have no mode of their own in the stream. Modes 6 and 7
// get 0, and ps_data turns them down before any parameter loop.
constexpr uint8_t kNumIpd[8] = {5, 11, 17, 5, 11, 17, 0, 0};
// The row is the frame class, the column a 2-bit code. Class 0 alone can give zero envelopes,
// which makes ps_decode_params repeat the previous parameters.
constexpr int8_t kNumEnv[2][4] = {{0, 1, 2, 4}, {1, 2, 3, 4}};

enum { IID_DEF_DF, IID_DEF_DT, IID_FINE_DF, IID_FINE_DT, ICC_DF, ICC_DT, IPD_DF, IPD_DT, OPD_DF, OPD_DT };

// Offsets count nodes, and a node is two int8 entries, one per bit value, hence the factor 2.
const int8_t *tree(int i) { return kaacd_tbl_ps_huff + 2 * kaacd_tbl_ps_huff_off[i]; }

// Bytes fetched so far as bits, less those still waiting in the reader.
int32_t bits_done(const kcmn_bsr *r) { return static_cast<int32_t>(8 * (r->next - r->start)) - r->bits; }

void skip_bits(kcmn_bsr *r, int32_t n) {
  while (n >= 8) {
    kcmn_bsr_skip(r, 8);
    n -= 8;
  }
  if (n > 0) kcmn_bsr_skip(r, n);
}

// The mask keeps the result at 0 or 1 even when the read fails, as it selects table rows and
// flags.
uint32_t bit(kcmn_bsr *r) { return kcmn_bsr_read1(r) & 1u; }

// Rows coded on the 20-band grid (10-band rows already expanded) to 34 bands.
void map20_to_34(int8_t *row, int n) {
  int8_t o[20] = {0};
  // Copied first because the row is rewritten in place. A phase row has 17 entries, so no more are
  // read; its 17 outputs use nothing past o[10].
  std::memcpy(o, row, n == 34 ? 20 : 17);
  // The averages shift right and so round down: -3 and 0 give -2.
  int8_t v[34] = {o[0],  static_cast<int8_t>((o[0] + o[1]) >> 1), o[1], o[2], static_cast<int8_t>((o[2] + o[3]) >> 1),
                  o[3],  o[4],  o[4],  o[5],  o[5],  o[6],  o[7],  o[8],  o[8],  o[9],  o[9],  o[10],
                  o[11], o[12], o[13], o[14], o[14], o[15], o[15], o[16], o[16], o[17], o[17], o[18],
                  o[18], o[18], o[18], o[19], o[19]};
  std::memcpy(row, v, static_cast<size_t>(n));
}

// Turns envelope e's differences into indexes in place, for IID when param is 1 and for ICC
// otherwise. prev must be the already decoded row before it in time, so envelopes go in ascending
// order.
void diff_decode(int32_t e, uint32_t param, const int8_t *prev, kaacd_ps_ctx *ps, kaacd_ps_work *pw) {
  const bool iid = param == 1;
  int8_t *row = iid ? pw->iid[e] : pw->icc[e];
  const int mode = iid ? ps->iid_mode : ps->icc_mode;
  const int count = iid ? ps->n_iid : ps->n_icc;
  const bool en = iid ? ps->enable_iid : ps->enable_icc;
  const int lo = iid ? (mode < 3 ? -7 : -15) : 0, hi = iid ? -lo : 7;
  // Modes 0 and 3 code 10 bands, but rows are kept on the 20-band grid, so coded band i is found
  // at entry 2 * i of prev.
  const int stride = (mode == 0 || mode == 3) ? 2 : 1;
  const bool dt = (iid ? ps->iid_dt[e] : ps->icc_dt[e]) != 0;
  auto clamp = [&](int v) { return static_cast<int8_t>(std::max(lo, std::min(v, hi))); };
  if (!en) {
    std::memset(row, 0, 34);
    return;
  }
  if (!dt) {
    row[0] = clamp(row[0]);
    // Clamping at each step, not at the end, feeds the limited value into the next band: with a
    // limit of 7, differences 5, 4, -1 give 5, 7, 6.
    for (int i = 1; i < count; ++i) row[i] = clamp(row[i] + row[i - 1]);
  } else {
    for (int i = 0; i < count; ++i) row[i] = clamp(prev[std::min(i * stride, 33)] + row[i]);
  }
  if (stride == 2)
    for (int i = 2 * count - 1; i >= 1; --i) row[i] = row[i / 2];
}

// Phase indexes are cyclic with 8 steps, so sums wrap instead of being clamped: 6 + 5 = 11 becomes
// 3, and 0 - 1 becomes 7.
void phase_decode(int32_t e, int8_t *row, const int8_t *prev, bool dt, kaacd_ps_ctx *ps) {
  if (ps->enable_ipdopd != 1) {
    std::memset(row, 0, 17);
    return;
  }
  const int count = ps->n_ipd;
  if (!dt) {
    row[0] = static_cast<int8_t>(row[0] & 7);
    for (int i = 1; i < count; ++i) row[i] = static_cast<int8_t>((row[i] + row[i - 1]) & 7);
  } else {
    const int stride = ps->iid_mode == 0 ? 2 : 1;
    for (int i = 0; i < count; ++i) row[i] = static_cast<int8_t>((prev[std::min(i * stride, 16)] + row[i]) & 7);
  }
  (void)e;
}

}  // namespace

// Walks the tree one bit at a time. Leaves are negative and hold the value less 64, so a leaf of
// -67 returns -3.
uint32_t olmk::aac::sbr_huff_decode(const int8_t *t, kcmn_bsr *r) {
  int32_t node = 0;
  for (;;) {
    uint32_t b = kcmn_bsr_read1(r);
    // A failed read ends the walk. The node is not negative here, so the result is 64 or more,
    // which no leaf can give, and the later clamp or mask brings it into range.
    if (b > 1u) return static_cast<uint32_t>(node + 64);
    node = t[2 * node + static_cast<int32_t>(b)];
    if (node < 0) return static_cast<uint32_t>(node + 64);
  }
}

// Returns the bits consumed, also when the frame is rejected. bits is the caller's allowance and
// limits only the extension part.
uint32_t olmk::aac::ps_data(int32_t bits, kcmn_bsr *r, kaacd_ps_ctx *ps, kaacd_ps_work *pw) {
  const int32_t p0 = bits_done(r);
  auto consumed = [&] { return static_cast<uint32_t>(bits_done(r) - p0); };
  // Without a header the modes, counts and enable flags of an earlier frame stay in force.
  if (bit(r)) {
    ps->header_seen = 1;
    ps->band34 = 0;
    ps->enable_iid = static_cast<uint8_t>(bit(r));
    if (ps->enable_iid) {
      ps->iid_mode = static_cast<int8_t>(kcmn_bsr_read(r, 3) & 7u);
      ps->n_iid = kNumPar[ps->iid_mode];
      ps->n_ipd = kNumIpd[ps->iid_mode];
      ps->ipd_mode = static_cast<uint8_t>(ps->iid_mode);
      if (ps->iid_mode == 2 || ps->iid_mode == 5) ps->band34 = 1;
    }
    ps->enable_icc = static_cast<uint8_t>(bit(r));
    if (ps->enable_icc) {
      ps->icc_mode = static_cast<int8_t>(kcmn_bsr_read(r, 3) & 7u);
      ps->n_icc = kNumPar[ps->icc_mode];
      if (ps->icc_mode == 2 || ps->icc_mode == 5) ps->band34 = 1;
    }
    ps->enable_ext = static_cast<uint8_t>(bit(r));
  }
  pw->frame_class = static_cast<int8_t>(bit(r));
  pw->num_env = kNumEnv[pw->frame_class][kcmn_bsr_read(r, 2) & 3u];
  // Borders are sent less 1, so they lie in 1 to 32; border[0] is set later by ps_decode_params.
  if (pw->frame_class)
    for (int e = 0; e < pw->num_env; ++e) pw->border[e + 1] = static_cast<int8_t>((kcmn_bsr_read(r, 5) & 31u) + 1);
  // Modes 6 and 7 are rejected here. The mode stays in the context, so frames keep being rejected
  // until a header replaces it; ps_decode_params then repeats the last rows.
  if (ps->iid_mode > 5 || ps->icc_mode > 5 || ps->iid_mode < 0 || ps->icc_mode < 0) {
    pw->valid = 0;
    return consumed();
  }
  pw->mix_b = ps->icc_mode > 2 ? 1 : 0;
  // One 34-band parameter set is enough to put the whole frame on the 34-band grid;
  // ps_decode_params widens the other set.
  if (ps->enable_iid || ps->enable_icc)
    ps->band34 = ((ps->enable_iid && (ps->iid_mode == 2 || ps->iid_mode == 5)) ||
                  (ps->enable_icc && (ps->icc_mode == 2 || ps->icc_mode == 5)))
                     ? 1
                     : 0;
  if (ps->enable_iid) {
    for (int e = 0; e < pw->num_env; ++e) {
      ps->iid_dt[e] = static_cast<uint8_t>(bit(r));
      const int8_t *t = tree(ps->iid_mode < 3 ? (ps->iid_dt[e] ? IID_DEF_DT : IID_DEF_DF)
                                              : (ps->iid_dt[e] ? IID_FINE_DT : IID_FINE_DF));
      for (int i = 0; i < ps->n_iid; ++i) pw->iid[e][i] = static_cast<int8_t>(sbr_huff_decode(t, r));
    }
  }
  if (ps->enable_icc) {
    for (int e = 0; e < pw->num_env; ++e) {
      ps->icc_dt[e] = static_cast<uint8_t>(bit(r));
      const int8_t *t = tree(ps->icc_dt[e] ? ICC_DT : ICC_DF);
      for (int i = 0; i < ps->n_icc; ++i) pw->icc[e][i] = static_cast<int8_t>(sbr_huff_decode(t, r));
    }
  }
  if (ps->enable_ext) {
    int32_t cnt = static_cast<int32_t>(kcmn_bsr_read(r, 4) & 15u);
    // 15 is an escape: a further byte is added, for at most 270 bytes.
    if (cnt == 15) cnt += static_cast<int32_t>(kcmn_bsr_read(r, 8) & 255u);
    int32_t budget = std::min(8 * cnt, bits - static_cast<int32_t>(consumed()));
    // The budget counts down by what was really read. With 8 bits, the id, a cleared enable flag
    // and the spare bit use 4, and the remaining 4 are skipped below.
    while (budget > 7) {
      const uint32_t id = kcmn_bsr_read(r, 2) & 3u;
      budget -= 2;
      const int32_t p1 = bits_done(r);
      if (id == 0) {
        ps->enable_ipdopd = static_cast<uint8_t>(bit(r));
        if (ps->enable_ipdopd) {
          for (int e = 0; e < pw->num_env; ++e) {
            ps->ipd_dt[e] = static_cast<uint8_t>(bit(r));
            const int8_t *t = tree(ps->ipd_dt[e] ? IPD_DT : IPD_DF);
            for (int i = 0; i < ps->n_ipd; ++i) pw->ipd[e][i] = static_cast<int8_t>(sbr_huff_decode(t, r));
            ps->opd_dt[e] = static_cast<uint8_t>(bit(r));
            t = tree(ps->opd_dt[e] ? OPD_DT : OPD_DF);
            for (int i = 0; i < ps->n_ipd; ++i) pw->opd[e][i] = static_cast<int8_t>(sbr_huff_decode(t, r));
          }
        }
        kcmn_bsr_skip(r, 1);
      }
      budget -= bits_done(r) - p1;
    }
    if (budget > 0) skip_bits(r, budget);
  }
  pw->valid = 1;
  return consumed();
}

void olmk::aac::ps_decode_params(kaacd_ps_ctx *ps, kaacd_ps_work *pw) {
  // With nothing usable, a single envelope repeats the last rows, or zeros for a parameter that is
  // switched off.
  if (!pw->valid || pw->num_env < 1) {
    pw->num_env = 1;
    if (ps->enable_iid) std::memcpy(pw->iid[0], ps->iid_prev, 34); else std::memset(pw->iid[0], 0, 34);
    if (ps->enable_icc) std::memcpy(pw->icc[0], ps->icc_prev, 34); else std::memset(pw->icc[0], 0, 34);
    if (ps->enable_ipdopd == 1) {
      std::memcpy(pw->ipd[0], ps->ipd_prev, 17);
      std::memcpy(pw->opd[0], ps->opd_prev, 17);
    } else {
      std::memset(pw->ipd[0], 0, 17);
      std::memset(pw->opd[0], 0, 17);
    }
  } else {
    for (int e = 0; e < pw->num_env; ++e) {
      diff_decode(e, 1, e == 0 ? ps->iid_prev : pw->iid[e - 1], ps, pw);
      diff_decode(e, 2, e == 0 ? ps->icc_prev : pw->icc[e - 1], ps, pw);
      phase_decode(e, pw->ipd[e], e == 0 ? ps->ipd_prev : pw->ipd[e - 1], ps->ipd_dt[e] != 0, ps);
      phase_decode(e, pw->opd[e], e == 0 ? ps->opd_prev : pw->opd[e - 1], ps->opd_dt[e] != 0, ps);
    }
  }
  const int last = pw->num_env - 1;
  // Saved before the widening to 34 bands below, because the next frame's time differences refer
  // to the grid the rows were coded on.
  std::memcpy(ps->iid_prev, pw->iid[last], 34);
  std::memcpy(ps->icc_prev, pw->icc[last], 34);
  std::memcpy(ps->ipd_prev, pw->ipd[last], 17);
  std::memcpy(ps->opd_prev, pw->opd[last], 17);
  // Parameters are used once: unless ps_data sets this again, the next call repeats the saved
  // rows.
  pw->valid = 0;

  int8_t *b = pw->border;
  b[0] = 0;
  if (pw->frame_class == 0) {
    // Class 0 splits the 32 slots evenly: 4 envelopes end at 8, 16, 24 and 32.
    for (int e = 1; e <= pw->num_env; ++e) b[e] = static_cast<int8_t>(e * 32 / pw->num_env);
  } else {
    // If the last sent border falls short of slot 32, one more envelope with the same indexes
    // fills the rest, so up to 5 can exist.
    if (b[pw->num_env] < 32) {
      const int n = pw->num_env;
      std::memcpy(pw->iid[n], pw->iid[n - 1], 34);
      std::memcpy(pw->icc[n], pw->icc[n - 1], 34);
      std::memcpy(pw->ipd[n], pw->ipd[n - 1], 17);
      std::memcpy(pw->opd[n], pw->opd[n - 1], 17);
      pw->num_env = static_cast<int8_t>(n + 1);
      b[n + 1] = 32;
    }
    if (b[pw->num_env] > 32) b[pw->num_env] = 32;
    for (int e = 1; e < pw->num_env; ++e) {
      // Each border leaves at least one slot for every later envelope and lies above the one
      // before. With 4 envelopes b[1] is at most 29; borders 5, 5, 32 become 5, 6, 32.
      if (b[e] > 32 - pw->num_env + e)
        b[e] = static_cast<int8_t>(32 - pw->num_env + e);
      else if (b[e] <= b[e - 1])
        b[e] = static_cast<int8_t>(b[e - 1] + 1);
    }
  }
  if (ps->band34) {
    for (int e = 0; e < pw->num_env; ++e) {
      // The phase rows follow the IID mode, so they are widened along with the IID row.
      if (ps->iid_mode != 2 && ps->iid_mode != 5) {
        map20_to_34(pw->iid[e], 34);
        map20_to_34(pw->ipd[e], 17);
        map20_to_34(pw->opd[e], 17);
      }
      if (ps->icc_mode != 2 && ps->icc_mode != 5) map20_to_34(pw->icc[e], 34);
    }
  }
}

// Same layout as map20_to_34, for the four coefficients of each band. c must have room for 34
// rows.
void olmk::aac::map_coeff_20_to_34(int32_t (*c)[4]) {
  for (int w = 0; w < 4; ++w) {
    int32_t o[20];
    for (int i = 0; i < 20; ++i) o[i] = c[i][w];
    auto h = [](int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) + b) >> 1); };
    const int32_t v[34] = {o[0],  h(o[0], o[1]), o[1],  o[2],  h(o[2], o[3]), o[3],  o[4],  o[4],  o[5],
                           o[5],  o[6],  o[7],  o[8],  o[8],  o[9],  o[9],  o[10], o[11], o[12], o[13],
                           o[14], o[14], o[15], o[15], o[16], o[16], o[17], o[17], o[18], o[18], o[18],
                           o[18], o[19], o[19]};
    for (int i = 0; i < 34; ++i) c[i][w] = v[i];
  }
}

void olmk::aac::map_coeff_34_to_20(int32_t (*c)[4]) {
  for (int w = 0; w < 4; ++w) {
    int64_t o[34];
    for (int i = 0; i < 34; ++i) o[i] = c[i][w];
    // 10923 / 32768 is close to 1/3, for the weighted means: 2 * 3000 + 3000 gives 3000. The
    // 64-bit sums cannot overflow.
    auto t3 = [](int64_t x) { return static_cast<int32_t>((x * 10923) >> 15); };
    auto h = [](int64_t x) { return static_cast<int32_t>(x >> 1); };
    const int32_t v[20] = {t3(2 * o[0] + o[1]), t3(o[1] + 2 * o[2]), t3(2 * o[3] + o[4]), t3(o[4] + 2 * o[5]),
                           h(o[6] + o[7]),      h(o[8] + o[9]),      static_cast<int32_t>(o[10]),
                           static_cast<int32_t>(o[11]), h(o[12] + o[13]), h(o[14] + o[15]),
                           static_cast<int32_t>(o[16]), static_cast<int32_t>(o[17]), static_cast<int32_t>(o[18]),
                           static_cast<int32_t>(o[19]), h(o[20] + o[21]), h(o[22] + o[23]), h(o[24] + o[25]),
                           h(o[26] + o[27]),    static_cast<int32_t>((o[28] + o[29] + o[30] + o[31]) >> 2),
                           h(o[32] + o[33])};
    for (int i = 0; i < 20; ++i) c[i][w] = v[i];
  }
}
