// The WMA Pro oracle streams: what each covers is in its recipe.
#include "wma/support/pro_cases.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/test_support.h"

namespace wma_writer {

// Turns stream recipes into encoded WMA Pro streams and decodes such streams in two ways, so that
// the results can be compared. recipe() fills a ProCase, the two case lists adjust it, and
// make_case() synthesises the signal and encodes it. ffmpeg_decode() goes through work files and
// gives one vector of doubles per channel in sample units, while decode_packets() runs the kwmad
// decoder, set up by pro_cfg(), over packets in memory and gives interleaved integers.
// feed_packet() holds the decode loop and carries error state from packet to packet through its
// pointers.
std::string write_work_file(const std::vector<uint8_t> &file, const std::string &name) {
  const std::string path = olmk_test::work_path(name);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// ffmpeg's float output of a file, scaled to the stream's sample units.
FfDecode ffmpeg_decode(const std::vector<uint8_t> &file, const std::string &tag, int channels, int bits) {
  FfDecode d;
  const std::string in = write_work_file(file, tag + ".wma"), out = olmk_test::work_path(tag + ".ff.f32"),
                    log = olmk_test::work_path(tag + ".ff.log");
  // Output left by an earlier run under the same tag must go first, or a failing ffmpeg could have
  // its old samples read as new ones.
  std::remove(out.c_str());
  // The codec option stands before -i, so it picks the decoder. The paths are in single quotes, so
  // the tag must not contain one.
  d.status = olmk_test::run("ffmpeg -hide_banner -nostdin -y -loglevel error -c:a wmapro -i '" + in + "' -f f32le '" + out +
                            "' 2>'" + log + "'");
  const std::vector<uint8_t> l = olmk_test::read_bytes(log);
  d.log.assign(l.begin(), l.end());
  const std::vector<uint8_t> b = olmk_test::read_bytes(out);
  // Whole sample frames only: a partial one at the end is dropped. channels must be nonzero and
  // match the file, as the samples are interleaved.
  const size_t n = b.size() / 4 / static_cast<size_t>(channels);
  d.pcm.assign(static_cast<size_t>(channels), std::vector<double>(n));
  // Full scale 1.0 becomes 2^(bits-1): at 16 bits a float of 0.5 gives 16384.
  const double scale = std::ldexp(1.0, bits - 1);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) {
      float v;
      std::memcpy(&v, &b[(i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 4], 4);
      d.pcm[static_cast<size_t>(c)][i] = static_cast<double>(v) * scale;
    }
  return d;
}

ProCase recipe(const char *name, int ch, uint32_t mask, uint32_t rate, int bits, int M, uint16_t block_align, Tiling t,
               std::vector<Xform> x, int q, Signal sig, double secs) {
  ProCase c;
  c.name = name;
  c.rc.fmt.channels = ch;
  c.rc.fmt.mask = mask;
  c.rc.fmt.rate = rate;
  c.rc.fmt.bits = bits;
  c.rc.fmt.max_sfrm = M;
  c.rc.fmt.block_align = block_align;
  // Needs the format fields above, since frame() is asked only once they are set. The product is
  // formed first in 32 bits: 24576 * 48000 = 1179648000 still fits.
  c.rc.fmt.avg_bytes = static_cast<uint32_t>(block_align) * rate / static_cast<uint32_t>(c.rc.fmt.frame()) / 3;
  c.rc.tiling = t;
  c.rc.xforms = x;
  c.rc.qstep = q;
  c.signal = sig;
  c.seconds = secs;
  return c;
}

// The streams of the oracle tests, shared with the library comparisons.
std::vector<ProCase> pro_cases() {
  std::vector<ProCase> v;
  auto add = [&](const char *name, int ch, uint32_t mask, uint32_t rate, int bits, int M, Tiling t,
                 std::vector<Xform> x, int q, Signal sig, double secs) {
    // More than two channels get the larger block_align.
    v.push_back(recipe(name, ch, mask, rate, bits, M, static_cast<uint16_t>(ch > 2 ? 24576 : 8192), t, x, q, sig, secs));
    // The pointer is good only until the next add(), because push_back may move the elements;
    // finish adjusting a case before adding another.
    return &v.back();
  };
  using X = Xform;
  add("stereo_one_sfrm", 2, 0x3, 44100, 16, 1, Tiling::kFull, {X::kIdentity}, 55, Signal::kMusic, 2.0);
  {
    ProCase *c = add("stereo_ms_masks", 2, 0x3, 44100, 16, 8, Tiling::kRandomShared, {X::kMidSide, X::kIdentity}, 56,
                     Signal::kMusic, 2.0);
    c->rc.partial_bands = c->rc.masks = c->rc.vec_counts = c->rc.both_rl_sets = true;
    c->rc.qstep_spread = 8;
    c->rc.seed = 5;
  }
  {
    ProCase *c = add("stereo_every_size", 2, 0x3, 48000, 16, 16, Tiling::kEverySize, {X::kMidSide}, 50, Signal::kSpeech, 2.0);
    c->rc.masks = true;
    c->rc.max_modifier = 3;
    c->rc.seed = 7;
  }
  {
    ProCase *c = add("stereo_split_tiles", 2, 0x3, 44100, 16, 4, Tiling::kRandomPerChannel, {X::kMidSide, X::kIdentity}, 56,
                     Signal::kTransients, 2.0);
    c->rc.vec_counts = c->rc.fill = c->rc.fmt.drc = true;
    c->rc.seed = 9;
  }
  add("mono_32k", 1, 0x4, 32000, 16, 16, Tiling::kRandomShared, {X::kIdentity}, 54, Signal::kSpeech, 2.0)->rc.masks = true;
  {
    ProCase *c = add("surround51_24bit", 6, 0x3F, 48000, 24, 8, Tiling::kRandomPerChannel,
                     {X::kPredefined, X::kMidSide, X::kIdentity}, 102, Signal::kMusic, 1.5);
    c->rc.partial_bands = c->rc.masks = c->rc.vec_counts = true;
    c->rc.max_modifier = 4;
    c->rc.seed = 11;
  }
  {
    ProCase *c = add("surround51_rotations", 6, 0x3F, 44100, 16, 16, Tiling::kRandomShared, {X::kRotation}, 36,
                     Signal::kSpeech, 1.5);
    c->rc.masks = c->rc.both_rl_sets = true;
    c->rc.rotation_step = 32;
    c->rc.seed = 13;
  }
  {
    ProCase *c = add("surround51_fine_rotations", 6, 0x3F, 44100, 16, 8, Tiling::kRandomShared, {X::kRotation}, 36,
                     Signal::kMusic, 1.0);
    c->rc.seed = 23;
    // The only case in this list that clears library. It also keeps the default rotation_step,
    // where the other kRotation cases set 32.
    c->library = false;
  }
  {
    ProCase *c = add("surround71", 8, 0x63F, 48000, 16, 8, Tiling::kRandomPerChannel,
                     {X::kPredefined, X::kRotation, X::kMidSide, X::kIdentity}, 58, Signal::kMusic, 1.2);
    c->rc.partial_bands = c->rc.masks = c->rc.vec_counts = true;
    c->rc.max_modifier = 2;
    c->rc.rotation_step = 32;
    c->rc.seed = 17;
  }
  {
    ProCase *c = add("stereo_96k_24bit", 2, 0x3, 96000, 24, 32, Tiling::kEverySize, {X::kMidSide, X::kIdentity}, 100,
                     Signal::kTransients, 1.2);
    c->rc.masks = c->rc.vec_counts = true;
    // Set after recipe() has derived avg_bytes, which therefore keeps the value worked out from
    // 8192.
    c->rc.fmt.block_align = 32768;
    c->rc.seed = 19;
  }
  return v;
}

// Short streams kept as seeds of the WMA fuzz target.
std::vector<ProCase> pro_seed_cases() {
  std::vector<ProCase> v;
  auto add = [&](const char *name, int ch, uint32_t mask, uint32_t rate, int bits, int M, uint16_t ba, int q) {
    ProCase c = recipe(name, ch, mask, rate, bits, M, ba, Tiling::kRandomPerChannel, {Xform::kIdentity}, q,
                       Signal::kMusic, 0.3);
    c.rc.masks = c.rc.vec_counts = c.rc.both_rl_sets = c.rc.partial_bands = true;
    c.rc.max_modifier = 2;
    // Replaces the rate that recipe() derived, so all seeds carry the same one.
    c.rc.fmt.avg_bytes = 16000;
    v.push_back(c);
    return &v.back();
  };
  ProCase *c = add("pro_stereo_m8.wma", 2, 0x3, 44100, 16, 8, 2048, 92);
  c->rc.xforms = {Xform::kMidSide, Xform::kIdentity};
  c->rc.fill = c->rc.fmt.drc = true;
  // c is pointed at the new element here; the old pointer may be dangling after the push_back.
  c = add("pro_51_m16_24bit.wma", 6, 0x3F, 48000, 24, 16, 4096, 140);
  c->rc.xforms = {Xform::kPredefined, Xform::kRotation, Xform::kMidSide};
  c->rc.rotation_step = 32;
  c->signal = Signal::kTransients;
  c = add("pro_mono_m4.wma", 1, 0x4, 32000, 16, 4, 1024, 90);
  c->signal = Signal::kSpeech;
  c = add("pro_71_m8.wma", 8, 0x63F, 48000, 16, 8, 6144, 92);
  c->rc.xforms = {Xform::kPredefined, Xform::kRotation, Xform::kIdentity};
  c->rc.rotation_step = 32;
  c->seconds = 0.2;
  return v;
}


ProStream make_case(const ProCase &c) {
  // The recipe's seed feeds the signal too, so changing it alters the source samples as well as
  // what the encoder draws from it.
  const auto src = make_signal(c.signal, c.rc.fmt.channels, c.rc.fmt.rate, c.seconds, c.rc.fmt.bits, 0.5, c.rc.fmt.lfe(),
                               c.rc.seed);
  ProStream ps = encode_pro(c.rc, src);
  // The source stays with the stream so that decoded output can be measured against it.
  ps.source = src;
  return ps;
}


kwmad_cfg pro_cfg(const ProFormat &f, uint32_t out_bytes, uint16_t adv) {
  kwma_init();
  kwmad_cfg c{};
  c.layout = 1;
  c.channels = static_cast<uint32_t>(f.channels);
  c.sample_rate = f.rate;
  c.avg_bytes = f.avg_bytes;
  c.block_align = f.block_align;
  c.bits = static_cast<uint32_t>(f.bits);
  c.full_rate = 1;
  c.out_bytes = out_bytes;
  c.enc_options = f.enc_options();
  c.channel_mask = f.mask;
  c.adv_options = adv;
  c.format_tag = 0x162;
  return c;
}

// Offers the rest of the packet again after each call, moving on by what was consumed. first_bad,
// worst and after_each_call may be null or empty; buf must hold the largest output of one call, as
// its size is not passed on.
void feed_packet(kwmad_hdl *h, const std::vector<uint8_t> &p, int channels, uint32_t out_bytes,
                 std::vector<uint8_t> &buf, std::vector<int32_t> &pcm, int32_t *first_bad, int32_t *worst,
                 const std::function<void()> &after_each_call) {
  size_t pos = 0;
  for (int idle = 0; pos < p.size() && idle < 4;) {
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(p.data()) + pos;
    in.size = static_cast<int32_t>(p.size() - pos);
    kcmn_pcm_out out{};
    out.buf[0] = buf.data();
    kcmn_frame_info info{};
    const int32_t rc = kwmad_decode(h, &in, &out, &info);
    // Keeps the first error across packets, so the caller must start it at 0.
    if (first_bad && rc < 0 && *first_bad == 0) *first_bad = rc;
    if (worst && rc > *worst) *worst = rc;
    if (after_each_call) after_each_call();
    // Samples are taken before rc is tested, so output reported by a failing call is kept too.
    const size_t n = static_cast<size_t>(out.count[0]) * static_cast<size_t>(channels);
    for (size_t i = 0; i < n; ++i) {
      if (out_bytes == 2) {
        pcm.push_back(reinterpret_cast<const int16_t *>(buf.data())[i]);
      } else {
        const uint8_t *b = &buf[3 * i];
        // The three little-endian bytes go to the top of the word, and the signed shift back
        // extends the sign: 00 00 80 becomes 0x80000000, then -8388608.
        pcm.push_back(static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
                                           static_cast<uint32_t>(b[2]) << 24) >> 8);
      }
    }
    pos += info.consumed;
    // Output without consumption counts as progress. Four calls in a row with neither end the
    // loop, which prevents an endless one.
    idle = info.consumed == 0 && !info.has_output ? idle + 1 : 0;
    // Gives up only this packet; decode_packets() still feeds the next one to the same handle.
    if (rc < 0) break;
  }
}

std::vector<int32_t> decode_packets(const std::vector<std::vector<uint8_t>> &packets, const kwmad_cfg &cfg,
                                    int channels, int32_t *first_bad, int32_t *worst) {
  std::vector<int32_t> pcm;
  *first_bad = 0;
  kwmad_hdl *h = kwmad_create(&cfg, nullptr);
  if (h == nullptr) {
    *first_bad = -1;
    // A failed create shows as -1 with no samples. worst is not reset here or elsewhere, so the
    // caller must initialise it.
    return pcm;
  }
  // Room for 8192 samples of 8 channels at 3 bytes, plus 64: 196672 bytes.
  std::vector<uint8_t> buf(8 * 8192 * 3 + 64);
  for (const auto &p : packets) feed_packet(h, p, channels, cfg.out_bytes, buf, pcm, first_bad, worst);
  kwmad_delete(h);
  return pcm;
}

}  // namespace wma_writer
