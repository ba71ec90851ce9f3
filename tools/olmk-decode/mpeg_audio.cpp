// MPEG audio as a player feeds it: skip ID3v2 tags, find the first frame
// (confirmed by the header after it), hand the decoder one whole frame per
// call, resynchronise over junk, stop at ID3v1/APE tags. Free-format frames
// get their length from the distance between the first two headers. The
// Xing/Info/VBRI frame is no audio and is skipped; with a LAME tag the
// encoder's delay and padding are trimmed (gapless) unless --no-gapless.
#include "olmkac/mpeg_audio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mpeg_framing.h"
#include "olmk-decode/registry.h"

namespace {

using namespace olmk_decode;
namespace mpa = olmk_tool::mpa;

const OptionDef kOptions[] = {
    olmk_tool::flag_opt("--planar", "ask the decoder for one buffer per channel"),
    olmk_tool::int_opt("--channels", 0, 2, "output channels (0: as coded; 1 mixes stereo down)"),
    olmk_tool::flag_opt("--8bit", "8-bit output samples"),
    olmk_tool::flag_opt("--no-gapless", "keep the encoder's delay and padding that a LAME tag records"),
    olmk_tool::flag_opt("--mpeg", "take an input that no other format recognises as MPEG audio"),
    {},
};

bool has_ext(const std::string &p, const char *ext) {
  const size_t n = std::strlen(ext);
  if (p.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(p[p.size() - n + i])) != ext[i]) return false;
  return true;
}

bool probe(const Options &opt, const Input &f) {
  if (has_option(opt, "--mpeg") || mpa::looks_like_mpeg_audio(f.data(), f.size())) return true;
  // ID3v2 tags belong to MPEG audio files: one without frames is refused here in words.
  if (f.size() >= 10 && std::memcmp(f.data(), "ID3", 3) == 0) return true;
  // By name only when the content says nothing else: the decoder then says why it fails.
  return has_ext(opt.in_path, ".mp1") || has_ext(opt.in_path, ".mp2") || has_ext(opt.in_path, ".mpa") ||
         has_ext(opt.in_path, ".mp3");
}

// Drops the first `skip` sample frames and holds back the last `hold`, so
// that what is left at the end can be discarded.
class Trim {
 public:
  Trim(Output &out, uint64_t skip, uint64_t hold) : out_(out), skip_(skip), hold_(hold) {}
  bool write(const uint8_t *p, size_t bytes, size_t frame_bytes) {
    if (frame_bytes == 0) return true;
    size_t frames = bytes / frame_bytes;
    const uint64_t drop = skip_ < frames ? skip_ : frames;
    skip_ -= drop;
    p += drop * frame_bytes;
    frames -= static_cast<size_t>(drop);
    if (hold_ == 0) return out_.write(p, frames * frame_bytes);
    held_.insert(held_.end(), p, p + frames * frame_bytes);
    const size_t keep = static_cast<size_t>(hold_) * frame_bytes;
    if (held_.size() <= keep) return true;
    const size_t n = held_.size() - keep;
    const bool ok = out_.write(held_.data(), n);
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(n));
    return ok;
  }
  // Before silence for a failed frame: what is held is no longer the end.
  bool flush() {
    const bool ok = held_.empty() || out_.write(held_.data(), held_.size());
    held_.clear();
    return ok;
  }

 private:
  Output &out_;
  uint64_t skip_, hold_;
  std::vector<uint8_t> held_;
};

std::string describe(const mpa::Header &h) {
  static const char *const kVersion[4] = {"MPEG-2.5", "", "MPEG-2", "MPEG-1"};
  char s[96];
  std::snprintf(s, sizeof s, "%s Layer %s, %u Hz", kVersion[h.version],
                h.layer == 1   ? "I"
                : h.layer == 2 ? "II"
                               : "III",
                h.sample_rate);
  return s;
}

// A frame of the stream starts at pos: its header matches the stream's, and
// (reached by resynchronising) the header after it matches too.
bool frame_at(const Input &f, size_t pos, size_t end, const mpa::Header &lock, uint32_t free_base, bool confirm,
              mpa::Header &h, uint32_t &len) {
  if (pos + 4 > end || f[pos] != 0xFF || (f[pos + 1] & 0xE0) != 0xE0) return false;
  if (!mpa::parse_header(f.data() + pos, end - pos, h) || !mpa::same_stream(lock, h)) return false;
  len = mpa::frame_length(h, free_base);
  if (len == 0) return false;
  if (!confirm || pos + len >= end || mpa::tag_at(f.data() + pos + len, end - pos - len)) return true;
  mpa::Header next;
  return mpa::parse_header(f.data() + pos + len, end - pos - len, next) && mpa::same_stream(lock, next);
}

int decode(const Options &opt, const Input &f, Output &pcm) {
  const size_t begin = mpa::id3v2_size(f.data(), f.size());
  const size_t end = mpa::audio_end(f.data(), f.size(), begin);
  mpa::Frame first;
  uint32_t free_base = 0;
  if (!mpa::find_first_frame(f.data(), end, begin, end, first, free_base))
    return refuse(opt,
                  "MPEG audio: no frame found (no two frame headers in a row that belong together; a "
                  "free-format stream needs its first two frames whole)");
  const mpa::Header lock = first.header;

  kcmn_cfg cfg = {};
  cfg.layout = has_option(opt, "--planar") ? 0 : 1;
  cfg.out_channels = static_cast<uint32_t>(int_option(opt, "--channels", 0));
  // A WAVE file holds one channel count; a stream that switches between
  // mono and stereo keeps the count of its first frame.
  if (cfg.out_channels == 0 && !opt.raw) cfg.out_channels = static_cast<uint32_t>(lock.channels);
  cfg.out_bytes = has_option(opt, "--8bit") ? 1 : 0;
  kmp123_init();
  int err = 0;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  if (!h) return refuse(opt, "MPEG audio: the decoder refused the output options (code " + std::to_string(err) + ")");

  size_t pos = first.pos;
  uint64_t skip = 0, hold = 0;
  const mpa::InfoFrame info = mpa::parse_info_frame(f.data() + first.pos, first.length, lock);
  if (info.found) {
    pos += first.length;
    if (info.has_lame && !has_option(opt, "--no-gapless")) {
      skip = uint64_t{info.delay} + mpa::kLayer3DecoderDelay;
      hold = info.padding > mpa::kLayer3DecoderDelay ? info.padding - mpa::kLayer3DecoderDelay : 0;
    }
  }
  Trim trim(pcm, skip, hold);

  static int16_t buf0[2 * 1152], buf1[1152], buf2[1152];
  std::vector<uint8_t> inter, silence;
  uint32_t last_len = first.length;
  bool resynced = false;
  bool stop = false;
  while (pos < end && !stop) {
    f.release_before(pos);
    if (mpa::tag_at(f.data() + pos, end - pos)) break;
    if (end - pos >= 10 && std::memcmp(f.data() + pos, "ID3", 3) == 0) {  // a tag between two streams
      pos += mpa::id3v2_size(f.data() + pos, end - pos);
      continue;
    }
    mpa::Header fh;
    uint32_t len = 0;
    if (!frame_at(f, pos, end, lock, free_base, resynced, fh, len)) {
      // Junk: look for the next frame. A stretch as long as a frame stands
      // for frames lost in it.
      size_t next = pos + 1;
      while (next < end && !mpa::tag_at(f.data() + next, end - next) &&
             !frame_at(f, next, end, lock, free_base, true, fh, len))
        ++next;
      if (next >= end || mpa::tag_at(f.data() + next, end - next)) {
        // Nothing follows: trailing bytes, not frames lost between frames.
        std::fprintf(stderr, "olmk-decode: %s: the %zu bytes after the last frame are no audio; ignored\n",
                     opt.in_path.c_str(), next - pos);
        break;
      }
      const size_t lost = (next - pos) / (last_len ? last_len : 1);
      for (size_t k = 0; k < lost && !stop; ++k) {
        stop = !trim.flush() || !pcm.unit_failed(lock.samples, std::to_string(next - pos) + " bytes at " +
                                                                   std::to_string(pos) + " are no frame of the stream");
      }
      pos = next;
      resynced = true;
      continue;
    }
    resynced = false;
    if (pos + len > end) {
      // As the reference decoders do: the stream ends before this frame does.
      std::fprintf(stderr,
                   "olmk-decode: %s: the stream ends inside its last frame (%zu of %u bytes); that frame is left out\n",
                   opt.in_path.c_str(), end - pos, len);
      break;
    }
    kcmn_bs_in in = {};
    in.data = const_cast<uint8_t *>(f.data() + pos);
    in.size = static_cast<int32_t>(len);
    kcmn_pcm_out out = {};
    out.buf[0] = buf0;
    out.buf[1] = buf1;
    out.buf[2] = buf2;
    kcmn_frame_info fi = {};
    const int rc = kmp123d_decode(h, &in, &out, &fi);
    pos += len;
    last_len = len;
    if (rc != 0) {
      stop = !trim.flush() || !pcm.unit_failed(fh.samples, "MPEG audio frame at byte " + std::to_string(pos - len) +
                                                               ": decoder error " + std::to_string(rc));
      continue;
    }
    pcm.unit_decoded();
    // The format of this frame's output, also when the decoder waits.
    const uint32_t channels = cfg.out_channels ? cfg.out_channels : static_cast<uint32_t>(fh.channels);
    const uint32_t bits = cfg.out_bytes ? 8 : 16;
    const size_t bps = bits / 8;
    const size_t frame_bytes = bps * channels;
    if (!pcm.format(static_cast<uint16_t>(channels), fh.sample_rate, static_cast<uint16_t>(bits))) break;
    if (!fi.has_output) {
      // The frame's main data begins in frames that were never received (a
      // stream cut out of a longer one): a frame of silence keeps the timing,
      // as players do.
      silence.assign(fh.samples * frame_bytes, 0);
      stop = !trim.write(silence.data(), silence.size(), frame_bytes);
      continue;
    }
    if (out.interleaved) {
      stop = !trim.write(reinterpret_cast<const uint8_t *>(buf0), out.bytes[0], frame_bytes);
    } else {
      const uint8_t *p1 = reinterpret_cast<const uint8_t *>(buf1), *p2 = reinterpret_cast<const uint8_t *>(buf2);
      inter.clear();
      for (uint32_t n = 0; n < out.count[1]; ++n) {
        inter.insert(inter.end(), p1 + n * bps, p1 + (n + 1) * bps);
        if (out.channels == 2) inter.insert(inter.end(), p2 + n * bps, p2 + (n + 1) * bps);
      }
      stop = !trim.write(inter.data(), inter.size(), frame_bytes);
    }
  }
  kmp123d_delete(h);
  if (pcm.units() == 0)
    return refuse(opt, describe(lock) + (info.found ? ": the stream holds only a Xing/Info/VBRI frame, no audio"
                                                    : ": no frame decoded"));
  return 0;
}

const Register reg({"mpeg_audio", "MPEG audio", 100, kOptions, probe, decode});

}  // namespace
