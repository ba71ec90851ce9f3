// Layer I and Layer II audio data: bit allocation, scale-factor selection,
// scale factors and samples, dequantised straight into the sample block as
// Q27 subband samples. A frame whose data runs out is parsed to its end: the
// reader then answers all ones, which the arithmetic below keeps inside its
// tables.
#include <cstring>

#include "common/bitreader_inline.h"
#include "common/bitreader_local.h"
#include "mpeg_audio/records.h"

namespace {

constexpr uint32_t kNoData = 0xFFFFFFFFu;

// Per-frame allocation and scale-factor state; nothing survives the call.
struct L2Scratch {
  uint8_t bound;
  uint8_t joint_sb;
  uint8_t alloc_class[60];
  uint8_t sf_rec[60][4];  // scfsi, then scale-factor index of parts 0..2
};
struct L1Scratch {
  uint8_t l1_bits[64];
  uint8_t l1_sf_rec[64][2];  // exponent, table index
};

int joint_bound(const kmp123d_hdl *h) {
  if (h->mode == 3) return 0;
  if (h->mode == 1) return 4 * static_cast<int>(h->mode_ext) + 4;
  return 32;
}

// 2^27 times the standard's dequantised sample: (x * factor) >> shift, low 32
// bits, for one channel's scale factor.
struct PartScale {
  int32_t factor;
  int shift;
  int32_t apply(int32_t x) const {
    const int64_t p = static_cast<int64_t>(x) * factor;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p >> shift)));
  }
};
// The factor and shift of exponent e and table index i: (x * T[i]) >> (e + 3).
inline PartScale sf_scale(int e, int i) { return {kmp123d_tbl_l12_dequant[i], (e + 3) & 63}; }
inline int32_t scale(int32_t x, int e, int i) { return sf_scale(e, i).apply(x); }

// Exponent and table index of scale-factor index s for class c, each kept in a byte.
inline void split_sf(uint8_t s, int cls, uint8_t *e_out, uint8_t *i_out) {
  const int e = (s * 43) >> 7;
  const int k = s - 3 * e;
  *e_out = static_cast<uint8_t>(e);
  *i_out = static_cast<uint8_t>(3 * cls - 6 + k);
}

// A record's exponent and table index for part p (as split_sf left them).
inline PartScale part_scale(const uint8_t *rec, int p) { return sf_scale(rec[p], rec[p + 1]); }

enum L2FieldKind : uint8_t { kOneChannel, kJointOne, kJointTwo };
struct L2Field {
  int32_t offset;  // of the field's subband row in the part's block
  uint8_t cls;
  L2FieldKind kind;
  PartScale s0, s1;
};

void clear_block(kmp123d_work *w, int b) {
  for (int c = 0; c < 2; ++c)
    for (int sb = 0; sb < 32; ++sb) std::memset(&w->pcm[b * 1152 + c * 576 + 18 * sb], 0, 12 * sizeof(int32_t));
}

}  // namespace

namespace olmk::mpa {

namespace {

// The grouped classes (3, 5 and 9 levels): three samples in one code of
// `bits` bits, its base-`levels` digits, each centred by `offset`.
// Within a code's range, (x * mul) >> shift is x / levels.
struct GroupedClass {
  int bits;
  uint32_t levels, offset;
  int first;  // of the class's codes in kGroupedDigits
  uint32_t mul;
  int shift;
};
constexpr GroupedClass kGroupedClasses[3] = {
    {5, 3, 1, 0, 86, 8}, {7, 5, 2, 32, 103, 9}, {10, 9, 4, 32 + 128, 911, 13}};
// Every code's three digits, a byte each from the lowest (a table rather
// than three dependent divisions a code). Codes past the largest legal one
// (and the all-ones of a read past the data end) wrap their top digit.
struct GroupedDigits {
  uint32_t d[32 + 128 + 1024];
};
constexpr GroupedDigits grouped_digits() {
  GroupedDigits t{};
  for (const GroupedClass &g : kGroupedClasses)
    for (uint32_t v = 0; v < (1u << g.bits); ++v) {
      const uint32_t n = g.levels;
      t.d[g.first + v] = v % n | (v / n % n) << 8 | (v / n / n % n) << 16;
    }
  return t;
}
constexpr GroupedDigits kGroupedDigits = grouped_digits();

// The body of l2_read_triple, inline in the sample loops (out of line, the
// call costs about as much as the reads); read(n) is the reader's
// kcmn_bsr_read, shared or local.
// cached(n, &v) takes n bits at once when the reader's cache holds them (as
// n reads of one bit would, or n / 3 three times), or returns false.
template <typename Read, typename Cached>
__attribute__((always_inline)) inline uint32_t read_triple(int32_t *out, Read &&read, Cached &&cached, uint8_t cls) {
  uint32_t v = 0;
  auto digits = [&](const GroupedClass &g) {
    v = read(g.bits);
    if (v >> g.bits) {
      // A read past the data end (all 32 bits set): the digits of the
      // division by multiply and shift, wrapping as it does on that word.
      const uint32_t q1 = (v * g.mul) >> g.shift, q2 = (q1 * g.mul) >> g.shift, q3 = (q2 * g.mul) >> g.shift;
      out[0] = static_cast<int32_t>(v - g.levels * q1 - g.offset);
      out[1] = static_cast<int32_t>(q1 - g.levels * q2 - g.offset);
      out[2] = static_cast<int32_t>(q2 - g.levels * q3 - g.offset);
      return;
    }
    const uint32_t d = kGroupedDigits.d[g.first + v];
    out[0] = static_cast<int32_t>((d & 0xFFu) - g.offset);
    out[1] = static_cast<int32_t>(((d >> 8) & 0xFFu) - g.offset);
    out[2] = static_cast<int32_t>((d >> 16) - g.offset);
  };
  if (cls >= 17 && cls <= 19) {
    digits(kGroupedClasses[cls - 17]);
  } else {
    const uint32_t off = (1u << (cls - 1)) - 1u;
    uint32_t all;
    if (3 * cls <= 31 && cached(3 * cls, &all)) {
      // The three samples from one take of the cache.
      const uint32_t mask = (1u << cls) - 1u;
      v = all & mask;
      out[0] = static_cast<int32_t>((all >> (2 * cls)) - off);
      out[1] = static_cast<int32_t>(((all >> cls) & mask) - off);
      out[2] = static_cast<int32_t>(v - off);
    } else {
      for (int j = 0; j < 3; ++j) {
        v = read(cls);
        out[j] = static_cast<int32_t>(v - off);
      }
    }
  }
  return v;
}

}  // namespace

uint32_t l2_read_triple(int32_t *out, kcmn_bsr *r, uint8_t cls) {
  return read_triple(
      out, [r](int n) { return olmk::bsr_read(r, n); }, [](int, uint32_t *) { return false; }, cls);
}

int l2_decode_audio(kmp123d_hdl *h, kmp123d_work *w) {
  kcmn_bsr *r = &h->bsr;
  L2Scratch scratch;
  L2Scratch *s = &scratch;

  const int8_t *runs;
  int sblimit;
  if (!h->mpeg1) {
    runs = kmp123d_tbl_l2_alloc_v2;
    sblimit = 30;
  } else {
    const int rate = h->bitrate_kbps >> (h->mono ? 0 : 1);
    if (h->fs_index == 1) {
      const bool ab = rate == 0 || (rate >= 56 && rate <= 192);
      runs = ab ? kmp123d_tbl_l2_alloc_ab : kmp123d_tbl_l2_alloc_cd;
      sblimit = ab ? 27 : 8;
    } else if (rate >= 56 && rate <= 80) {
      runs = kmp123d_tbl_l2_alloc_ab;
      sblimit = 27;
    } else if (rate == 0 || (rate >= 96 && rate <= 192)) {
      runs = kmp123d_tbl_l2_alloc_ab;
      sblimit = 30;
    } else {
      runs = kmp123d_tbl_l2_alloc_cd;
      sblimit = h->fs_index == 0 ? 8 : 12;
    }
  }
  // Expand the runs into the allocation bits and class row of every subband.
  uint8_t nbal[32], row[32];
  {
    int offset = 0, sb = 0;
    for (const int8_t *run = runs; sb < sblimit; run += 3) {
      offset += run[0];
      for (int k = 0; k < run[2] && sb < sblimit; ++k, ++sb) {
        nbal[sb] = static_cast<uint8_t>(run[1]);
        row[sb] = static_cast<uint8_t>(offset);
      }
    }
  }
  int bound = joint_bound(h);
  if (bound > sblimit) bound = sblimit;
  s->bound = static_cast<uint8_t>(bound);
  s->joint_sb = static_cast<uint8_t>(sblimit - bound);
  const bool two = h->channels == 2;

  skip_crc_field(h, r);

  int nfield = 0;
  auto read_class = [&](int sb) {
    const uint32_t a = olmk::bsr_read(r, nbal[sb]);
    s->alloc_class[nfield++] = a == kNoData ? 0 : kmp123d_tbl_l2_qclass[row[sb] + a];
  };
  for (int sb = 0; sb < bound; ++sb) {
    read_class(sb);
    read_class(sb);
  }
  for (int sb = bound; sb < sblimit; ++sb) read_class(sb);

  int nrec = 0;
  for (int f = 0; f < 2 * bound; ++f) nrec += s->alloc_class[f] != 0;
  for (int f = 2 * bound; f < nfield; ++f) nrec += s->alloc_class[f] != 0 ? 2 : 0;
  if (h->mono) nrec >>= 1;

  for (int q = 0; q < nrec; ++q) {
    const uint32_t v = olmk::bsr_read(r, 2);
    s->sf_rec[q][0] = v == kNoData ? 0 : static_cast<uint8_t>(v);
  }
  for (int q = 0; q < nrec; ++q) {
    uint8_t *rec = s->sf_rec[q];
    rec[1] = static_cast<uint8_t>(olmk::bsr_read(r, 6));
    switch (rec[0]) {
      case 0:
        rec[2] = static_cast<uint8_t>(olmk::bsr_read(r, 6));
        rec[3] = static_cast<uint8_t>(olmk::bsr_read(r, 6));
        break;
      case 1:
        rec[2] = rec[1];
        rec[3] = static_cast<uint8_t>(olmk::bsr_read(r, 6));
        break;
      case 2:
        rec[2] = rec[3] = rec[1];
        break;
      default:
        rec[2] = static_cast<uint8_t>(olmk::bsr_read(r, 6));
        rec[3] = rec[2];
        break;
    }
  }

  // The samples: the reader's state in locals (the sample stores could
  // otherwise alias it), handed back at the end.
  olmk::LocalBits bits(r);
  auto read = [&bits](int n) { return bits.read(n); };
  auto cached = [&bits](int n, uint32_t *v) { return bits.take_cached(n, v); };
  for (int p = 0; p < 3; ++p) {
    clear_block(w, p);
    // Turn part p's scale-factor index of every record into exponent and table index.
    {
      int q = 0;
      for (int f = 0; f < 2 * bound; ++f) {
        const int cls = s->alloc_class[f];
        if (!cls) continue;
        split_sf(s->sf_rec[q][p + 1], cls, &s->sf_rec[q][p], &s->sf_rec[q][p + 1]);
        ++q;
      }
      for (int f = 2 * bound; f < nfield; ++f) {
        const int cls = s->alloc_class[f];
        if (!cls) continue;
        for (int c = 0; c < (two ? 2 : 1); ++c, ++q)
          split_sf(s->sf_rec[q][p + 1], cls, &s->sf_rec[q][p], &s->sf_rec[q][p + 1]);
      }
    }
    // The part's fields with a class, in reading order, each with its
    // factors: the four sample groups then walk this list alone.
    L2Field fields[60];
    int nf = 0;
    {
      int q = 0, f = 0;
      for (int sb = 0; sb < bound; ++sb)
        for (int c = 0; c < 2; ++c, ++f) {
          const uint8_t cls = s->alloc_class[f];
          if (!cls) continue;
          fields[nf++] = {c * 576 + 18 * sb, cls, kOneChannel, part_scale(s->sf_rec[q++], p), {}};
        }
      for (int sb = bound; sb < sblimit; ++sb, ++f) {
        const uint8_t cls = s->alloc_class[f];
        if (!cls) continue;
        L2Field &d = fields[nf++];
        d = {18 * sb, cls, kJointOne, part_scale(s->sf_rec[q++], p), {}};
        if (two) {
          d.kind = kJointTwo;
          d.s1 = part_scale(s->sf_rec[q++], p);
        }
      }
    }
    int32_t *blk = &w->pcm[p * 1152];
    for (int g = 0; g < 4; ++g) {
      for (int k = 0; k < nf; ++k) {
        const L2Field &d = fields[k];
        int32_t v[3];
        read_triple(v, read, cached, d.cls);
        int32_t *o = blk + d.offset + 3 * g;
        for (int j = 0; j < 3; ++j) o[j] = d.s0.apply(v[j]);
        // A joint subband's samples go to both channels: scaled by the
        // second channel's factor, or as read when there is no second.
        if (d.kind == kJointTwo) {
          for (int j = 0; j < 3; ++j) o[576 + j] = d.s1.apply(v[j]);
        } else if (d.kind == kJointOne) {
          for (int j = 0; j < 3; ++j) o[576 + j] = v[j];
        }
      }
    }
  }
  return 0;
}

int l1_decode_audio(kmp123d_hdl *h, kmp123d_work *w) {
  kcmn_bsr *r = &h->bsr;
  L1Scratch scratch;
  L1Scratch *s = &scratch;
  const int bound = joint_bound(h) > 32 ? 32 : joint_bound(h);
  const bool two = h->channels == 2;

  skip_crc_field(h, r);

  const int nfield = 2 * bound + (32 - bound);
  for (int f = 0; f < nfield; ++f) {
    const uint32_t a = olmk::bsr_read(r, 4);
    s->l1_bits[f] = (a == kNoData || a == 0) ? 0 : static_cast<uint8_t>(a + 1);
  }
  int nrec = 0;
  auto add_record = [&](int bits) {
    const uint8_t sf = static_cast<uint8_t>(olmk::bsr_read(r, 6));
    split_sf(sf, bits, &s->l1_sf_rec[nrec][0], &s->l1_sf_rec[nrec][1]);
    ++nrec;
  };
  for (int f = 0; f < nfield; ++f) {
    if (!s->l1_bits[f]) continue;
    add_record(s->l1_bits[f]);
    if (f >= 2 * bound && two) add_record(s->l1_bits[f]);
  }

  clear_block(w, 0);
  olmk::LocalBits bits(r);
  for (int t = 0; t < 12; ++t) {
    int q = 0, f = 0;
    auto sample = [&](int n) {
      const uint32_t code = bits.read(n);
      return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(code + 1u - (1u << (n - 1)))));
    };
    for (int sb = 0; sb < bound; ++sb) {
      for (int c = 0; c < 2; ++c, ++f) {
        const int n = s->l1_bits[f];
        if (!n) continue;
        const uint8_t *rec = s->l1_sf_rec[q++];
        w->pcm[c * 576 + 18 * sb + t] = scale(sample(n), rec[0], rec[1]);
      }
    }
    for (int sb = bound; sb < 32; ++sb, ++f) {
      const int n = s->l1_bits[f];
      if (!n) continue;
      const int32_t x = sample(n);
      const uint8_t *rec0 = s->l1_sf_rec[q++];
      w->pcm[18 * sb + t] = scale(x, rec0[0], rec0[1]);
      if (two) {
        const uint8_t *rec1 = s->l1_sf_rec[q++];
        w->pcm[576 + 18 * sb + t] = scale(x, rec1[0], rec1[1]);
      }
    }
  }
  return 0;
}

}  // namespace olmk::mpa
