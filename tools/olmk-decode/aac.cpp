// AAC in ADTS (.aac) and in MP4/M4A: the demo splits the container into raw
// access units and feeds them one per call, as a media framework does.
//   options: --channels 0|1|2  --format 0|1|2|3 (16, 8, 16, 24 bit)
//            --planar  --sbr-mode N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "olmk-decode/registry.h"
#include "olmkac/aac.h"

namespace {

using olmk_decode::Input;
using olmk_decode::Options;
using olmk_decode::Output;

const olmk_decode::OptSpec kOptions[] = {
    olmk_tool::int_opt("--channels", 0, 2, "output channels (0: as coded)"),
    olmk_tool::int_opt("--format", 0, 3, "output samples: 0 and 2 16-bit, 1 8-bit, 3 24-bit"),
    olmk_tool::flag_opt("--planar", "ask the decoder for one buffer per channel"),
    olmk_tool::choice_opt("--sbr-mode", "0|1|3", "0 SBR and PS, 1 SBR without PS, 3 core only"),
    {},
};

struct Track {
  std::vector<uint8_t> asc;
  std::vector<std::pair<size_t, size_t>> units;  // offset, size in the file
};

bool ends_with(const std::string &s, const char *suf) {
  size_t n = std::strlen(suf);
  return s.size() >= n && s.compare(s.size() - n, n, suf) == 0;
}

uint32_t be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool is_adts(const Input &f) { return f.size() >= 7 && f[0] == 0xFF && (f[1] & 0xF6) == 0xF0; }

bool is_mp4(const Input &f) { return f.size() >= 8 && std::memcmp(f.data() + 4, "ftyp", 4) == 0; }

// ADTS: each header gives profile, rate index and channel configuration,
// from which a two-byte AudioSpecificConfig is built for the decoder.
bool split_adts(const Input &f, Track &t) {
  size_t pos = 0;
  while (pos + 7 <= f.size()) {
    f.release_before(pos);
    const uint8_t *h = f.data() + pos;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
    const bool crc = (h[1] & 1) == 0;
    const unsigned profile = h[2] >> 6, sf = (h[2] >> 2) & 15, chcfg = ((h[2] & 1) << 2) | (h[3] >> 6);
    const size_t len = ((h[3] & 3u) << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
    const unsigned blocks = (h[6] & 3) + 1u;
    const size_t hdr = crc ? 9 : 7;
    if (len < hdr || pos + len > f.size()) break;  // a cut last frame is dropped
    if (blocks != 1) {
      std::fprintf(stderr, "olmk-decode: ADTS frames with several raw data blocks are not supported\n");
      return false;
    }
    if (t.asc.empty()) {
      const unsigned aot = profile + 1;
      t.asc = {static_cast<uint8_t>((aot << 3) | (sf >> 1)), static_cast<uint8_t>(((sf & 1) << 7) | (chcfg << 3))};
    }
    t.units.emplace_back(pos + hdr, len - hdr);
    pos += len;
  }
  return !t.units.empty();
}

// MP4: finds the first audio track's esds (AudioSpecificConfig) and its
// sample table (stsz, stsc, stco/co64).
struct Mp4 {
  const Input &f;
  std::vector<uint8_t> asc;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunks;
  std::vector<uint32_t> stsc;  // triples: first chunk, samples per chunk, description
  bool in_audio = false, done = false;

  explicit Mp4(const Input &file) : f(file) {}

  static size_t desc_len(const uint8_t *&p, const uint8_t *end) {
    size_t n = 0;
    for (int i = 0; i < 4 && p < end; ++i) {
      uint8_t b = *p++;
      n = (n << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return n;
  }

  void esds(const uint8_t *p, const uint8_t *end) {
    p += 4;  // version and flags
    while (p + 2 <= end) {
      const uint8_t tag = *p++;
      size_t n = desc_len(p, end);
      if (tag == 3) {
        p += 3;  // ES_ID, flags
        continue;
      }
      if (tag == 4) {
        p += 13;
        continue;
      }
      if (tag == 5) {
        if (p + n <= end && asc.empty()) asc.assign(p, p + n);
        return;
      }
      p += n;
    }
  }

  void walk(const uint8_t *p, const uint8_t *end) {
    while (!done && p + 8 <= end) {
      uint64_t size = be32(p);
      char type[5] = {0};
      std::memcpy(type, p + 4, 4);
      size_t hdr = 8;
      if (size == 1 && p + 16 <= end) {
        size = (uint64_t{be32(p + 8)} << 32) | be32(p + 12);
        hdr = 16;
      } else if (size == 0) {
        size = static_cast<uint64_t>(end - p);
      }
      if (size < hdr || size > static_cast<uint64_t>(end - p)) return;
      const uint8_t *b = p + hdr, *e = p + size;
      const std::string t = type;
      if (t == "moov" || t == "mdia" || t == "minf" || t == "stbl") {
        walk(b, e);
      } else if (t == "trak") {
        in_audio = false;
        sizes.clear();
        chunks.clear();
        stsc.clear();
        asc.clear();
        walk(b, e);
        if (in_audio && !asc.empty() && !sizes.empty()) done = true;
      } else if (t == "hdlr" && e - b >= 12) {
        in_audio = std::memcmp(b + 8, "soun", 4) == 0;
      } else if (t == "stsd" && e - b >= 16) {
        // One sample entry (mp4a): 8 bytes of box header, 28 of audio fields, then esds.
        const uint8_t *s = b + 8;
        if (e - s >= 36 && std::memcmp(s + 4, "mp4a", 4) == 0) walk(s + 36, s + std::min<uint64_t>(be32(s), e - s));
      } else if (t == "esds") {
        esds(b, e);
      } else if (t == "stsz" && e - b >= 12) {
        const uint32_t fixed = be32(b + 4), n = be32(b + 8);
        for (uint32_t i = 0; i < n; ++i) {
          if (fixed) {
            sizes.push_back(fixed);
          } else {
            if (b + 12 + 4 * (i + 1) > e) break;
            sizes.push_back(be32(b + 12 + 4 * i));
          }
        }
      } else if (t == "stsc" && e - b >= 8) {
        const uint32_t n = be32(b + 4);
        for (uint32_t i = 0; i < n && b + 8 + 12 * (i + 1) <= e; ++i)
          for (int k = 0; k < 3; ++k) stsc.push_back(be32(b + 8 + 12 * i + 4 * k));
      } else if ((t == "stco" || t == "co64") && e - b >= 8) {
        const uint32_t n = be32(b + 4);
        const size_t w = t == "co64" ? 8 : 4;
        for (uint32_t i = 0; i < n && b + 8 + w * (i + 1) <= e; ++i) {
          const uint8_t *q = b + 8 + w * i;
          chunks.push_back(w == 8 ? (uint64_t{be32(q)} << 32) | be32(q + 4) : be32(q));
        }
      }
      p = e;
    }
  }
};

bool split_mp4(const Input &f, Track &t) {
  Mp4 m(f);
  m.walk(f.data(), f.data() + f.size());
  if (!m.done || m.stsc.empty()) return false;
  t.asc = m.asc;
  size_t sample = 0;
  for (size_t c = 0; c < m.chunks.size() && sample < m.sizes.size(); ++c) {
    uint32_t per = 0;
    for (size_t i = 0; i + 2 < m.stsc.size(); i += 3)
      if (m.stsc[i] <= c + 1) per = m.stsc[i + 1];
    uint64_t off = m.chunks[c];
    for (uint32_t k = 0; k < per && sample < m.sizes.size(); ++k, ++sample) {
      if (off + m.sizes[sample] > f.size()) return !t.units.empty();
      t.units.emplace_back(static_cast<size_t>(off), m.sizes[sample]);
      off += m.sizes[sample];
    }
  }
  return !t.units.empty();
}

bool probe(const Options &opt, const Input &file) {
  if (ends_with(opt.in_path, ".aac") || ends_with(opt.in_path, ".adts")) return is_adts(file);
  if (ends_with(opt.in_path, ".m4a") || ends_with(opt.in_path, ".mp4")) return is_mp4(file);
  return false;
}

int decode(const Options &opt, const Input &file, Output &pcm) {
  Track t;
  const bool ok = is_adts(file) ? split_adts(file, t) : split_mp4(file, t);
  if (!ok) return olmk_decode::refuse(opt, "AAC: no access units found");
  kaac_init();
  kaacd_cfg cfg{};
  cfg.common.layout = olmk_decode::has_option(opt, "--planar") ? 0 : 1;
  const std::string ch = olmk_decode::option_value(opt, "--channels");
  const std::string fm = olmk_decode::option_value(opt, "--format");
  const std::string sm = olmk_decode::option_value(opt, "--sbr-mode");
  cfg.common.out_channels = ch.empty() ? 0 : static_cast<uint32_t>(std::atoi(ch.c_str()));
  cfg.common.out_bytes = fm.empty() ? 0 : static_cast<uint32_t>(std::atoi(fm.c_str()));
  cfg.sbr_mode = sm.empty() ? uint32_t{KAACD_SBR_AND_PS} : static_cast<uint32_t>(std::atoi(sm.c_str()));
  int err = 0;
  kaacd_hdl *h = kaacd_create(&cfg, &err);
  if (!h) return olmk_decode::refuse(opt, "AAC: the decoder refused the output options (code " + std::to_string(err) + ")");
  if (int rc = kaacd_decode_asi(h, t.asc.data(), static_cast<uint32_t>(t.asc.size()))) {
    kaacd_delete(h);
    char msg[160];
    std::snprintf(msg, sizeof msg, "AAC: the stream's configuration (object type %u) is not supported (code %d)",
                  t.asc.empty() ? 0u : static_cast<unsigned>(t.asc[0] >> 3), rc);
    return olmk_decode::refuse(opt, msg);
  }
  std::vector<uint8_t> planes[8];
  std::vector<uint8_t> inter(8 * 2048 * 3);
  for (auto &p : planes) p.resize(2048 * 3);
  kcmn_frame_info fi{};
  uint64_t last_frames = 0;
  std::vector<uint8_t> planar_out;
  for (const auto &u : t.units) {
    file.release_before(u.first);
    kcmn_bs_in in{};
    in.data = const_cast<uint8_t *>(file.data() + u.first);
    in.size = static_cast<int32_t>(u.second);
    kcmn_pcm_out out{};
    if (cfg.common.layout)
      out.buf[0] = inter.data();
    else
      for (int k = 0; k < 8; ++k) out.buf[k] = planes[k].data();
    const int rc = kaacd_decode(h, &in, &out, &fi);
    if (rc != 0) {
      // The failed unit is taken to be as long as the one before it.
      if (!pcm.unit_failed(last_frames, "decoder error " + std::to_string(rc))) break;
      continue;
    }
    pcm.unit_decoded();
    if (!pcm.format(static_cast<uint16_t>(out.channels), out.sample_rate, static_cast<uint16_t>(out.bits))) break;
    const size_t b = out.bits / 8;
    bool wrote;
    if (cfg.common.layout) {
      wrote = pcm.write(inter.data(), out.bytes[0]);
      if (out.channels && b) last_frames = out.bytes[0] / (out.channels * b);
    } else {
      // Planar slots to the WAVE order of the interleaved output.
      static const uint8_t slot_of_pos[9][8] = {{0}, {0}, {0, 1}, {1, 2, 0}, {1, 2, 0, 4},
                                                {1, 2, 0, 4, 5}, {1, 2, 0, 6, 4, 5}, {1, 2, 0, 3, 4, 5, 6},
                                                {4, 5, 0, 7, 6, 3, 1, 2}};
      const unsigned n = out.channels;
      const uint32_t frames = out.count[n == 1 ? 0 : slot_of_pos[n][0]];
      planar_out.clear();
      for (uint32_t i = 0; i < frames; ++i)
        for (unsigned k = 0; k < n; ++k) {
          const uint8_t s = n <= 2 ? static_cast<uint8_t>(k) : slot_of_pos[n][k];
          const uint8_t *src = planes[s].data() + i * b;
          planar_out.insert(planar_out.end(), src, src + b);
        }
      wrote = pcm.write(planar_out.data(), planar_out.size());
      last_frames = frames;
    }
    if (!wrote) break;
  }
  kaacd_delete(h);
  return 0;
}

const olmk_decode::Register reg({"aac", "AAC in ADTS or MP4", 0, kOptions, probe, decode});

}  // namespace
