// Test-side WMA Pro (version 3, format tag 0x162) bit-stream writer, in
// separable layers:
//   ProFormat        stream parameters and what the decoders derive from them
//                    (frame size, band edges, field widths, extra data);
//   write_subframe   one lossy sub-frame: header (fill, channel groups and
//                    transforms, coded flags, vector counts, quantisation step
//                    and modifiers, band masks) and coefficients through the
//                    coefficient writer (tests/wma/pro_encoder.h);
//   write_frame      length prefix, tiling, fold-down flag, dynamic-range byte,
//                    skip counts, the sub-frames, end bit and more-frames bit;
//   packetize        frames laid bit-contiguously into block-align packets
//                    with sequence number, frame-start flag and spill length;
//   asf_writer.h     the ASF file around the packets.
// Each layer takes the plain syntax values of the one below it, so a writer of
// other layers (the plus layer) can reuse them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "wma/support/asf_writer.h"
#include "wma/support/pro_lossless_writer.h"
#include "olmkac/exports/wma.h"
#include "wma/pro_encoder.h"

namespace wma_writer {

using pro_test::BitWriter;

inline int ilog2(uint32_t v) {
  int k = 0;
  while ((v >> k) > 1) ++k;
  return k;
}

inline void check(bool ok, const char *what) {
  if (!ok) throw std::logic_error(what);
}

struct ProFormat {
  uint32_t rate = 44100;
  int channels = 2;
  uint32_t mask = 0x3;
  int bits = 16;
  int max_sfrm = 8;          // M, a power of two
  bool drc = false;          // a dynamic-range byte in every frame header
  bool long_pkt_hdr = false; // 11 more bits in every packet header (encode option bit 12)
  uint16_t adv = 0;          // advanced options: the plus mode and its tools
  bool lpc_syntax = false;   // lossless sub-frames use the LPC syntax
  uint16_t block_align = 4096;
  uint32_t avg_bytes = 24000;

  uint16_t enc_options() const {
    return static_cast<uint16_t>((ilog2(static_cast<uint32_t>(max_sfrm)) << 3) | 0x40 | (drc ? 0x80 : 0) |
                                 (lpc_syntax ? 0x100 : 0) | (long_pkt_hdr ? 0x1000 : 0));
  }
  int frame() const {
    if (rate <= 16000) return 512;
    if (rate <= 22050) return 1024;
    if (rate <= 48000) return 2048;
    return 4096;
  }
  int min_size() const { return frame() / max_sfrm; }
  int level(int size) const { return ilog2(static_cast<uint32_t>(frame() / size)); }
  int len_width() const { return ilog2(8u * block_align) + 1; }
  int pkt_hdr_bits() const { return (long_pkt_hdr ? 17 : 6) + len_width(); }
  int skip_width() const { return ilog2(2u * static_cast<uint32_t>(frame())); }
  int lfe() const {
    if (!(mask & 8u)) return -1;
    int n = 0;
    for (int b = 0; b < 4; ++b) n += (mask >> b) & 1u;
    return n - 1;
  }
  // Band edges of a sub-frame size: band b spans [e[b], e[b + 1]).
  std::vector<int> bands(int size) const {
    static const uint32_t kBark[28] = {100,  200,  300,  400,  510,  630,  770,   920,   1080,  1270,
                                       1480, 1720, 2000, 2320, 2700, 3150, 3700,  4400,  5300,  6400,
                                       7700, 9500, 12000, 15500, 20675, 28575, 41375, 63875};
    std::vector<int> e{0};
    for (int i = 0; i < 28 && e.back() < size; ++i) {
      const int v = static_cast<int>(((kBark[i] * 2u * static_cast<uint32_t>(size)) / rate + 2) & ~3u);
      if (v > e.back()) e.push_back(v);
    }
    e.back() = size;
    return e;
  }
  // The band of the last transmitted mask (at size `from`) that a band of
  // size `to` takes when the mask is carried over.
  std::vector<int> resample_map(int from, int to) const {
    const std::vector<int> et = bands(to), ef = bands(from);
    const int lt = level(to), lf = level(from);
    std::vector<int> m;
    for (size_t b = 0; b + 1 < et.size(); ++b) {
      const int c = ((et[b] + et[b + 1] - 1) << lt) / 2;
      int j = 0;
      while (j < static_cast<int>(ef.size()) - 2 && j < 27 && (ef[static_cast<size_t>(j) + 1] << lf) < c) ++j;
      m.push_back(j);
    }
    return m;
  }
  std::vector<uint8_t> extra() const {
    ByteSink s;
    s.u16(static_cast<uint32_t>(bits));
    s.u32(mask);
    s.u32(0), s.u32(0);
    s.u16(enc_options());
    s.u16(adv);
    return s.b;
  }
  AsfAudio asf(uint64_t samples) const {
    AsfAudio a;
    a.channels = static_cast<uint16_t>(channels);
    a.sample_rate = rate;
    a.avg_bytes = avg_bytes;
    a.block_align = block_align;
    a.bits = static_cast<uint16_t>(bits);
    a.extra = extra();
    a.duration_samples = samples;
    return a;
  }
};

// Channel transform of one group of a sub-frame.
enum class Xform { kIdentity, kMidSide, kPredefined, kRotation };

struct GroupSyntax {
  std::vector<int> members;     // positions in the sub-frame's channel list
  Xform kind = Xform::kIdentity;
  std::vector<int> rotations;   // -32..31, t(t-1)/2 of them, for kRotation
  std::vector<int> signs;       // 0/1, t of them, for kRotation
  std::vector<uint8_t> band_on; // empty: all bands
};

struct MaskSyntax {
  bool update = true;           // written only after the channel's first sub-frame
  bool dpcm = true;             // a new mask (the frame's first sent), else deltas
  int step = 1;                 // 1..4, the first mask of a frame only
  std::vector<int> values;      // the new mask (first of frame), or
  std::vector<int> base;        // ... the carried-over mask the deltas apply to
};

struct SubframeSyntax {
  int size = 0;
  std::vector<int> channels;    // decoder channels, ascending
  std::vector<GroupSyntax> groups;
  std::vector<bool> coded;
  bool vec_counts = false;
  std::vector<int> vec_groups;  // groups of four vector-coded, per channel
  int qstep = 90;               // absolute quantisation step index
  int mod_width = 0;
  std::vector<int> modifiers;   // per channel, 0 = none
  std::vector<MaskSyntax> masks;
  std::vector<int> rl_set;      // run-level table per channel (1 ss, 0 sm)
  std::vector<std::vector<int32_t>> coefs;
  int fill_bits = 0;            // fill data in the header (skipped by the decoders)
  std::vector<uint8_t> fill_data;  // else these bits (0 or 1 each): the plus layer of plus-mode streams
  // A lossless sub-frame of every channel instead (pro_lossless_writer.h).
  bool lossless = false;
  LosslessSyntax ll;
};

inline void write_qstep(BitWriter &w, int delta) {
  if (delta >= -31 && delta <= 30) {
    w.put(static_cast<uint32_t>(delta) & 63u, 6);
    return;
  }
  const bool up = delta > 0;
  w.put(up ? 31u : 32u, 6);
  int rest = up ? delta - 31 : -32 - delta;
  check(rest >= 0, "quantisation step escape");
  while (rest >= 31) w.put(31, 5), rest -= 31;
  w.put(static_cast<uint32_t>(rest), 5);
}

inline void write_mask_dpcm(BitWriter &w, const MaskSyntax &m) {
  static const pro_test::CodeList &cl = pro_test::code_list();
  const auto &code = cl.codes.at("kwmadp_tbl_g_rgun_huff_dec_tbl_mask_vlcv3");
  w.put(static_cast<uint32_t>(m.step - 1), 2);
  int prev = 45 / m.step;
  for (int v : m.values) {
    const int d = v - prev;
    check(d >= -60 && d <= 60, "mask delta out of range");
    w.put(code[static_cast<size_t>(d + 60)]);
    prev = v;
  }
}

inline void write_mask_rl(BitWriter &w, const MaskSyntax &m) {
  static const pro_test::CodeList &cl = pro_test::code_list();
  const auto &code = cl.codes.at("kwmad_tbl_g_rgun_huff_dec_tbl_mask_rlcv3");
  const int bands = static_cast<int>(m.values.size());
  int pos = 0;
  for (int b = 0; b < bands; ++b) {
    int d = m.values[static_cast<size_t>(b)] - m.base[static_cast<size_t>(b)];
    if (d == 0) continue;
    while (b - pos > 31) {  // a zero step to shorten the run
      w.put(code[0]);
      w.put((31u << 1) | 1u, 14);
      pos += 32;
    }
    const int run = b - pos, lv = std::abs(d);
    check(lv < 256, "mask level out of range");
    int sym = -1;
    for (int i = 0; i < 118; ++i)
      if (kwmad_tbl_g_rgun_run_mask_v3[i] == run && kwmad_tbl_g_rgun_level_mask_v3[i] == lv) sym = i + 2;
    if (sym >= 0) {
      w.put(code[static_cast<size_t>(sym)]);
      w.put(d > 0, 1);
    } else {
      w.put(code[0]);
      w.put(static_cast<uint32_t>((lv << 6) | (run << 1) | (d > 0 ? 1 : 0)), 14);
    }
    pos = b + 1;
  }
  if (pos < bands) w.put(code[1]);
}

// The header and coefficients of one lossy sub-frame. `first` tells per
// channel whether this is its first sub-frame of the frame.
inline void write_subframe(BitWriter &w, const ProFormat &f, const SubframeSyntax &s, const std::vector<bool> &first) {
  const int n = static_cast<int>(s.channels.size());
  const int nbands = static_cast<int>(f.bands(s.size).size()) - 1;
  if (s.fill_bits > 0 || !s.fill_data.empty()) {
    w.put(1, 1);
    const int v = s.fill_data.empty() ? s.fill_bits : static_cast<int>(s.fill_data.size());
    if (v <= 3) {
      w.put(static_cast<uint32_t>(v), 2);
    } else {
      w.put(0, 2);
      const int width = ilog2(static_cast<uint32_t>(v - 1)) + 1;
      w.put(static_cast<uint32_t>(width), 4);
      w.put(static_cast<uint32_t>(v - 1), width);
    }
    for (int i = 0; i < v; ++i) w.put(s.fill_data.empty() ? (i & 1) : s.fill_data[static_cast<size_t>(i)], 1);
  } else {
    w.put(0, 1);
  }
  if (s.lossless) {
    check(n == f.channels, "a lossless sub-frame holds every channel");
    return write_lossless(w, f.bits, f.channels, f.lpc_syntax, s.ll);
  }
  w.put(0, 1);  // not a lossless sub-frame
  if (f.channels > 1) {
    w.put(0, 1);  // one stage of groups
    std::vector<bool> grouped(static_cast<size_t>(n), false);
    int left = n;
    for (const GroupSyntax &g : s.groups) {
      std::vector<bool> in(static_cast<size_t>(n), false);
      for (int m : g.members) in[static_cast<size_t>(m)] = true;
      for (int i = 0; i < n; ++i) {
        if (grouped[static_cast<size_t>(i)]) continue;
        if (left >= 3) w.put(in[static_cast<size_t>(i)], 1);
        else check(in[static_cast<size_t>(i)], "the last two channels form one group");
      }
      const int t = static_cast<int>(g.members.size());
      for (int m : g.members) grouped[static_cast<size_t>(m)] = true;
      left -= t;
      bool bands_coded = false;
      if (t == 2) {
        check(g.kind == Xform::kMidSide || g.kind == Xform::kIdentity || g.kind == Xform::kRotation, "pair transform");
        if (g.kind == Xform::kMidSide) w.put(0, 1), bands_coded = true;
        else if (g.kind == Xform::kIdentity) w.put(2, 2);
        else w.put(3, 2), bands_coded = true;
      } else if (t > 2) {
        if (g.kind == Xform::kIdentity) w.put(0, 1);
        else if (g.kind == Xform::kRotation) w.put(3, 2), bands_coded = true;
        else w.put(2, 2), bands_coded = true;
      }
      if (g.kind == Xform::kRotation) {
        check(static_cast<int>(g.rotations.size()) == t * (t - 1) / 2 && static_cast<int>(g.signs.size()) == t, "rotation");
        for (int r : g.rotations) w.put(static_cast<uint32_t>(r + 32), 6);
        for (int sg : g.signs) w.put(static_cast<uint32_t>(sg), 1);
      }
      if (bands_coded) {
        if (g.band_on.empty()) {
          w.put(1, 1);
        } else {
          check(static_cast<int>(g.band_on.size()) == nbands, "band flags");
          w.put(0, 1);
          for (uint8_t b : g.band_on) w.put(b, 1);
        }
      }
    }
    check(left == 0, "every channel in a group");
  }
  bool any = false;
  for (int i = 0; i < n; ++i) {
    w.put(s.coded[static_cast<size_t>(i)], 1);
    any = any || s.coded[static_cast<size_t>(i)];
  }
  if (!any) return;
  w.put(s.vec_counts, 1);
  if (s.vec_counts) {
    const int width = ilog2(static_cast<uint32_t>((s.size + 3) >> 2)) + 1;
    for (int i = 0; i < n; ++i) w.put(static_cast<uint32_t>(s.vec_groups[static_cast<size_t>(i)]), width);
  }
  write_qstep(w, s.qstep - ((f.bits * 90) >> 4));
  if (n > 1) {
    w.put(static_cast<uint32_t>(s.mod_width), 3);
    for (int i = 0; i < n; ++i) {
      const int m = s.modifiers[static_cast<size_t>(i)];
      if (m == 0) {
        w.put(0, 1);
      } else {
        w.put(1, 1);
        if (s.mod_width == 0) check(m == 1, "modifier width");
        else check(m - 1 < (1 << s.mod_width), "modifier width"), w.put(static_cast<uint32_t>(m - 1), s.mod_width);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const MaskSyntax &m = s.masks[static_cast<size_t>(i)];
    check(static_cast<int>(m.values.size()) == nbands, "mask bands");
    if (first[static_cast<size_t>(i)]) check(m.update && m.dpcm, "a frame's first mask");
    else w.put(m.update, 1);
    if (m.update) {
      if (m.dpcm) write_mask_dpcm(w, m);
      else write_mask_rl(w, m);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (!s.coded[static_cast<size_t>(i)]) continue;
    pro_test::Encoder e;
    e.rl_set = s.rl_set.empty() ? 1 : s.rl_set[static_cast<size_t>(i)];
    e.encode(s.coefs[static_cast<size_t>(i)], s.vec_counts, s.vec_counts ? s.vec_groups[static_cast<size_t>(i)] : 0,
             ilog2(static_cast<uint32_t>(s.size - 1)) + 1);
    for (int b = 0; b < e.w.used; ++b) w.put((e.w.bytes[static_cast<size_t>(b / 8)] >> (7 - b % 8)) & 1u, 1);
  }
}

struct FrameSyntax {
  std::vector<std::vector<int>> tiling;  // per channel: sub-frame sizes summing to N
  bool shared_tiling = false;
  int drc = 0;
  // Fold-down matrix (channels x channels, row-major, out = M in, entries
  // -0.875..1.0 in eighths); empty: none. `fold_default` sends the present
  // flag without a new matrix (5.1 streams then take the default one).
  std::vector<double> fold;
  bool fold_default = false;
  int start_skip = -1;                   // -1: none
  int end_skip = -1;
  std::vector<SubframeSyntax> subframes; // in decoding order
};

// Tiling bits as the decoders read them.
inline void write_tiling(BitWriter &w, const ProFormat &f, const FrameSyntax &fr) {
  const int C = f.channels, N = f.frame(), M = f.max_sfrm;
  if (M == 1) return;
  std::vector<int> assigned(static_cast<size_t>(C), 0), index(static_cast<size_t>(C), 0);
  int missing = N * C;
  const int w_plain = ilog2(static_cast<uint32_t>(ilog2(static_cast<uint32_t>(M)))) + 1;
  while (missing > 0) {
    if (missing == N * C) w.put(fr.shared_tiling, 1);
    int mn = N;
    for (int c = 0; c < C; ++c) mn = std::min(mn, assigned[static_cast<size_t>(c)]);
    std::vector<int> cand;
    for (int c = 0; c < C; ++c)
      if (assigned[static_cast<size_t>(c)] == mn) cand.push_back(c);
    const int size = fr.tiling[static_cast<size_t>(cand[0])][static_cast<size_t>(index[static_cast<size_t>(cand[0])])];
    std::vector<int> contained;
    for (int c : cand)
      if (fr.tiling[static_cast<size_t>(c)][static_cast<size_t>(index[static_cast<size_t>(c)])] == size) contained.push_back(c);
    const int k = fr.shared_tiling ? C : static_cast<int>(cand.size());
    if (missing / k == f.min_size()) {
      check(contained.size() == cand.size() && size == f.min_size(), "last slot");
    } else {
      if (fr.shared_tiling) check(contained.size() == static_cast<size_t>(C), "shared tiling");
      else if (k > 1)
        for (int c : cand) w.put(fr.tiling[static_cast<size_t>(c)][static_cast<size_t>(index[static_cast<size_t>(c)])] == size, 1);
      const int code = ilog2(static_cast<uint32_t>(N / size));
      check(N >> code == size && size >= f.min_size(), "sub-frame size");
      if (M == 4 || M == 16) {
        if (code == 0) w.put(0, 1);
        else w.put(1, 1), w.put(static_cast<uint32_t>(code - 1), M == 4 ? 1 : 2);
      } else {
        w.put(static_cast<uint32_t>(code), w_plain);
      }
    }
    for (int c : contained) {
      assigned[static_cast<size_t>(c)] += size;
      ++index[static_cast<size_t>(c)];
      missing -= size;
    }
  }
}

// One frame, length prefix included. `more` is the frame's last bit: another
// frame starts in the packet where this one ends.
inline BitWriter write_frame(const ProFormat &f, const FrameSyntax &fr, bool more) {
  BitWriter body;
  write_tiling(body, f, fr);
  if (f.channels > 1) {
    body.put(!fr.fold.empty() || fr.fold_default, 1);
    if (fr.fold_default) {
      body.put(0, 1);
    } else if (!fr.fold.empty()) {
      check(fr.fold.size() == static_cast<size_t>(f.channels * f.channels), "fold-down matrix size");
      body.put(1, 1);
      for (double e : fr.fold) {
        const long s8 = std::lround(-8 * e);
        check(s8 >= -8 && s8 <= 7 && std::fabs(-8 * e - static_cast<double>(s8)) < 1e-9, "fold-down entry");
        body.put(static_cast<uint32_t>(s8) & 15u, 4);
      }
    }
  }
  if (f.drc) body.put(static_cast<uint32_t>(fr.drc), 8);
  if (fr.start_skip >= 0 || fr.end_skip >= 0) {
    body.put(1, 1);
    body.put(fr.start_skip >= 0, 1);
    if (fr.start_skip >= 0) body.put(static_cast<uint32_t>(fr.start_skip), f.skip_width());
    body.put(fr.end_skip >= 0, 1);
    if (fr.end_skip >= 0) body.put(static_cast<uint32_t>(fr.end_skip), f.skip_width());
  } else {
    body.put(0, 1);
  }
  std::vector<int> seen(static_cast<size_t>(f.channels), 0);
  for (const SubframeSyntax &s : fr.subframes) {
    std::vector<bool> first;
    for (int c : s.channels) first.push_back(seen[static_cast<size_t>(c)]++ == 0);
    write_subframe(body, f, s, first);
  }
  body.put(1, 1);  // end of the frame's data
  body.put(more, 1);
  BitWriter out;
  const int lw = f.len_width();
  const int64_t total = lw + body.used;
  check(total < (int64_t{1} << lw), "frame length field");
  out.put(static_cast<uint32_t>(total), lw);
  for (int b = 0; b < body.used; ++b) out.put((body.bytes[static_cast<size_t>(b / 8)] >> (7 - b % 8)) & 1u, 1);
  return out;
}

inline int payload_bits(const ProFormat &f) { return 8 * f.block_align - f.pkt_hdr_bits(); }

// Frames laid end to end into packets. The more-frames bit of each frame
// depends on where it ends, so frames are written here from their syntax.
// `ends`, when given, receives per packet the number of frames that end in it.
inline std::vector<std::vector<uint8_t>> packetize(const ProFormat &f, const std::vector<FrameSyntax> &frames,
                                                   std::vector<int> *ends = nullptr) {
  const int cap = payload_bits(f);
  // First pass: lengths (the more-frames bit does not change them).
  std::vector<int64_t> start, len;
  int64_t pos = 0;
  for (const FrameSyntax &fr : frames) {
    const BitWriter b = write_frame(f, fr, false);
    check(b.used < cap, "a frame longer than a packet");
    start.push_back(pos);
    len.push_back(b.used);
    pos += b.used;
  }
  const int64_t total = pos;
  BitWriter stream;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int64_t end_pkt = (start[i] + len[i] - 1) / cap;
    const bool more = i + 1 < frames.size() && start[i + 1] / cap == end_pkt;
    const BitWriter b = write_frame(f, frames[i], more);
    for (int k = 0; k < b.used; ++k) stream.put((b.bytes[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1u, 1);
  }
  const int64_t npkt = (total + cap - 1) / cap;
  if (ends) {
    ends->assign(static_cast<size_t>(npkt), 0);
    for (size_t i = 0; i < start.size(); ++i) ++(*ends)[static_cast<size_t>((start[i] + len[i] - 1) / cap)];
  }
  std::vector<std::vector<uint8_t>> packets;
  size_t next_frame = 0;
  for (int64_t p = 0; p < npkt; ++p) {
    const int64_t from = p * cap, to = from + cap;
    while (next_frame < start.size() && start[next_frame] < from) ++next_frame;
    const bool starts = next_frame < start.size() && start[next_frame] < to;
    int64_t spill = 0;
    if (next_frame > 0 && start[next_frame - 1] < from) {
      const int64_t end = start[next_frame - 1] + len[next_frame - 1];
      spill = end > from ? std::min(end, to) - from : 0;
    }
    BitWriter w;
    w.put(static_cast<uint32_t>(p & 15), 4);
    w.put(starts, 1);
    w.put(0, 1);
    w.put(static_cast<uint32_t>(spill), f.len_width());
    // The long header's last 11 bits carry nothing a decoder reads: a
    // pattern that changes per packet shows that they are skipped.
    if (f.long_pkt_hdr) w.put(static_cast<uint32_t>(0x5A3 ^ (p * 0x13D)) & 0x7FFu, 11);
    for (int64_t k = from; k < to; ++k) {
      const uint32_t bit = k < total ? (stream.bytes[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1u : 0u;
      w.put(bit, 1);
    }
    w.bytes.resize(f.block_align, 0);
    packets.push_back(w.bytes);
  }
  return packets;
}

}  // namespace wma_writer
