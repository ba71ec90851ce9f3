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

using olmk_decode::Options;
using olmk_decode::Pcm;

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

bool is_adts(const std::vector<uint8_t> &f) { return f.size() >= 7 && f[0] == 0xFF && (f[1] & 0xF6) == 0xF0; }

bool is_mp4(const std::vector<uint8_t> &f) { return f.size() >= 8 && std::memcmp(f.data() + 4, "ftyp", 4) == 0; }

// ADTS: each header gives profile, rate index and channel configuration,
// from which a two-byte AudioSpecificConfig is built for the decoder.
bool split_adts(const std::vector<uint8_t> &f, Track &t) {
  size_t pos = 0;
  while (pos + 7 <= f.size()) {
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
  const std::vector<uint8_t> &f;
  std::vector<uint8_t> asc;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunks;
  std::vector<uint32_t> stsc;  // triples: first chunk, samples per chunk, description
  bool in_audio = false, done = false;

  explicit Mp4(const std::vector<uint8_t> &file) : f(file) {}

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

bool split_mp4(const std::vector<uint8_t> &f, Track &t) {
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

bool probe(const Options &opt, const std::vector<uint8_t> &file) {
  if (ends_with(opt.in_path, ".aac") || ends_with(opt.in_path, ".adts")) return is_adts(file);
  if (ends_with(opt.in_path, ".m4a") || ends_with(opt.in_path, ".mp4")) return is_mp4(file);
  return false;
}

int decode(const Options &opt, const std::vector<uint8_t> &file, Pcm &pcm) {
  Track t;
  const bool ok = is_adts(file) ? split_adts(file, t) : split_mp4(file, t);
  if (!ok) {
    std::fprintf(stderr, "olmk-decode: no AAC access units found in %s\n", opt.in_path.c_str());
    return 1;
  }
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
  if (!h) {
    std::fprintf(stderr, "olmk-decode: kaacd_create failed (%d)\n", err);
    return 1;
  }
  if (int rc = kaacd_decode_asi(h, t.asc.data(), static_cast<uint32_t>(t.asc.size()))) {
    std::fprintf(stderr, "olmk-decode: AudioSpecificConfig refused (%d)\n", rc);
    kaacd_delete(h);
    return 1;
  }
  std::vector<uint8_t> planes[8];
  std::vector<uint8_t> inter(8 * 2048 * 3);
  for (auto &p : planes) p.resize(2048 * 3);
  kcmn_frame_info fi{};
  size_t bad = 0;
  for (const auto &u : t.units) {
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
      if (bad++ == 0) std::fprintf(stderr, "olmk-decode: access unit %llu: error %d\n",
                                   static_cast<unsigned long long>(fi.frame_count), rc);
      continue;
    }
    pcm.channels = static_cast<uint16_t>(out.channels);
    pcm.sample_rate = out.sample_rate;
    pcm.bits = static_cast<uint16_t>(out.bits);
    const size_t b = out.bits / 8;
    if (cfg.common.layout) {
      pcm.data.insert(pcm.data.end(), inter.begin(), inter.begin() + out.bytes[0]);
    } else {
      // Planar slots to the WAVE order of the interleaved output.
      static const uint8_t slot_of_pos[9][8] = {{0}, {0}, {0, 1}, {1, 2, 0}, {1, 2, 0, 4},
                                                {1, 2, 0, 4, 5}, {1, 2, 0, 6, 4, 5}, {1, 2, 0, 3, 4, 5, 6},
                                                {4, 5, 0, 7, 6, 3, 1, 2}};
      const unsigned n = out.channels;
      const uint32_t frames = out.count[n == 1 ? 0 : slot_of_pos[n][0]];
      for (uint32_t i = 0; i < frames; ++i)
        for (unsigned k = 0; k < n; ++k) {
          const uint8_t s = n <= 2 ? static_cast<uint8_t>(k) : slot_of_pos[n][k];
          const uint8_t *src = planes[s].data() + i * b;
          pcm.data.insert(pcm.data.end(), src, src + b);
        }
    }
  }
  kaacd_delete(h);
  if (bad) std::fprintf(stderr, "olmk-decode: %zu of %zu access units failed\n", bad, t.units.size());
  return pcm.data.empty() ? 1 : 0;
}

const olmk_decode::Register reg({"aac", probe, decode});

}  // namespace
