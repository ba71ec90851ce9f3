// MPEG audio (.mp1/.mp2/.mpa/.mp3) as a player feeds it: skip an ID3v2 tag,
// find frame sync, hand the decoder one frame per call, advance by the bytes
// it consumed, resynchronise after a refused frame, stop at ID3v1/APE tags.
// Options: --planar (one buffer per channel), --channels N, --8bit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "olmk-decode/registry.h"
#include "olmkac/mpeg_audio.h"

namespace {

using namespace olmk_decode;

const OptSpec kOptions[] = {
    olmk_tool::flag_opt("--planar", "ask the decoder for one buffer per channel"),
    olmk_tool::int_opt("--channels", 0, 2, "output channels (0: as coded; 1 mixes stereo down)"),
    olmk_tool::flag_opt("--8bit", "8-bit output samples"),
    olmk_tool::flag_opt("--mpeg", "take the input as MPEG audio whatever its name and content"),
    {},
};

bool has_ext(const std::string &p, const char *ext) {
  const size_t n = std::strlen(ext);
  if (p.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(p[p.size() - n + i])) != ext[i]) return false;
  return true;
}

bool probe(const Options &opt, const Input &) {
  return has_ext(opt.in_path, ".mp1") || has_ext(opt.in_path, ".mp2") || has_ext(opt.in_path, ".mpa") ||
         has_ext(opt.in_path, ".mp3") || has_option(opt, "--mpeg");
}

size_t skip_id3v2(const Input &f) {
  size_t pos = 0;
  while (pos + 10 <= f.size() && std::memcmp(&f[pos], "ID3", 3) == 0) {
    const uint8_t *h = &f[pos];
    const size_t size = (size_t(h[6] & 0x7F) << 21) | (size_t(h[7] & 0x7F) << 14) | (size_t(h[8] & 0x7F) << 7) | (h[9] & 0x7F);
    pos += 10 + size + ((h[5] & 0x10) ? 10 : 0);
  }
  return pos;
}

// End of the audio: before a trailing ID3v1 tag and an APE tag.
size_t audio_end(const Input &f, size_t begin) {
  size_t end = f.size();
  if (end >= begin + 128 && std::memcmp(&f[end - 128], "TAG", 3) == 0) end -= 128;
  if (end >= begin + 32 && std::memcmp(&f[end - 32], "APETAGEX", 8) == 0) {
    const uint8_t *t = &f[end - 32];
    const size_t size = t[12] | (size_t(t[13]) << 8) | (size_t(t[14]) << 16) | (size_t(t[15]) << 24);
    const bool header = (t[23] & 0x80) != 0;
    const size_t total = size + (header ? 32 : 0);
    end = total <= end - begin ? end - total : begin;
  }
  return end;
}

bool is_tag(const uint8_t *p, size_t left) {
  return (left >= 3 && std::memcmp(p, "TAG", 3) == 0) || (left >= 8 && std::memcmp(p, "APETAGEX", 8) == 0);
}

bool sync_at(const uint8_t *p, size_t left) { return left >= 4 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

int decode(const Options &opt, const Input &f, Output &pcm) {
  kcmn_cfg cfg = {};
  const bool planar = has_option(opt, "--planar");
  cfg.layout = planar ? 0 : 1;
  const std::string ch = option_value(opt, "--channels");
  cfg.out_channels = ch.empty() ? 0 : static_cast<uint32_t>(std::atoi(ch.c_str()));
  cfg.out_bytes = has_option(opt, "--8bit") ? 1 : 0;
  kmp123_init();
  int err = 0;
  kmp123d_hdl *h = kmp123d_create(&cfg, &err);
  if (!h) return refuse(opt, "MPEG audio: the decoder refused the output options (code " + std::to_string(err) + ")");
  static int16_t buf0[2 * 1152], buf1[1152], buf2[1152];
  size_t pos = skip_id3v2(f);
  const size_t end = audio_end(f, pos);
  long refused = 0, frames = 0;
  std::vector<uint8_t> inter;
  while (pos < end) {
    if (is_tag(&f[pos], end - pos)) break;
    if (!sync_at(&f[pos], end - pos)) {
      ++pos;
      continue;
    }
    kcmn_bs_in in = {};
    in.data = const_cast<uint8_t *>(&f[pos]);
    const size_t left = end - pos;
    in.size = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(left);
    kcmn_pcm_out out = {};
    out.buf[0] = buf0;
    out.buf[1] = buf1;
    out.buf[2] = buf2;
    kcmn_frame_info info = {};
    const int rc = kmp123d_decode(h, &in, &out, &info);
    if (rc != 0) {
      ++refused;
      ++pos;  // resynchronise on the next sync word
      continue;
    }
    pos += info.consumed ? info.consumed : 1;
    f.release_before(pos);
    if (!info.has_output) continue;
    ++frames;
    pcm.unit_decoded();
    if (!pcm.format(static_cast<uint16_t>(out.channels), out.sample_rate, static_cast<uint16_t>(out.bits))) break;
    const size_t bps = out.bits == 16 ? 2 : 1;
    bool wrote;
    if (out.interleaved) {
      wrote = pcm.write(buf0, out.bytes[0]);
    } else {
      const uint8_t *p1 = reinterpret_cast<const uint8_t *>(buf1), *p2 = reinterpret_cast<const uint8_t *>(buf2);
      inter.clear();
      for (uint32_t n = 0; n < out.count[1]; ++n) {
        inter.insert(inter.end(), p1 + n * bps, p1 + (n + 1) * bps);
        if (out.channels == 2) inter.insert(inter.end(), p2 + n * bps, p2 + (n + 1) * bps);
      }
      wrote = pcm.write(inter.data(), inter.size());
    }
    if (!wrote) break;
  }
  kmp123d_delete(h);
  if (frames == 0 && pcm.failed() == 0) return refuse(opt, "MPEG audio: no frame decoded (" + std::to_string(refused) + " refused)");
  return 0;
}

const Register reg({"mpeg_audio", "MPEG audio", 100, kOptions, probe, decode});

}  // namespace
