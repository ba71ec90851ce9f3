// AAC in ADTS and in MP4 (M4A, 3GP, fragmented): the demo splits the
// container into raw access units (common/aac_container) and feeds them one
// per call, as a media framework does; the MP4 edit list trims the output.
//   options: --channels 0|1|2  --format 0|1|2|3 (16, 8, 16, 24 bit)
//            --planar  --sbr-mode N
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/aac_container.h"
#include "olmk-decode/registry.h"
#include "olmkac/aac.h"

namespace {

using olmk_decode::Input;
using olmk_decode::Options;
using olmk_decode::Output;

const olmk_decode::OptionDef kOptions[] = {
    olmk_tool::int_opt("--channels", 0, 2, "output channels (0: as coded)"),
    olmk_tool::int_opt("--format", 0, 3, "output samples: 0 and 2 16-bit, 1 8-bit, 3 24-bit"),
    olmk_tool::flag_opt("--planar", "ask the decoder for one buffer per channel"),
    olmk_tool::choice_opt("--sbr-mode", "0|1|3", "0 SBR and PS, 1 SBR without PS, 3 core only"),
    {},
};

bool probe(const Options &, const Input &file) {
  return olmk_tool::is_adts(file.data(), file.size()) || olmk_tool::is_mp4(file.data(), file.size());
}

// The part of the decoded output that is played: the MP4 edit list's
// media time (or an iTunes gapless note's delay) is the encoder delay at
// the start, dropped as ffmpeg and faad drop it. Like them the demo keeps
// the end of the last frame. Counts are in output sample frames.
struct Trim {
  uint64_t skip = 0, keep = UINT64_MAX, done = 0;
  bool set = false;

  void from(const olmk_tool::AacTrack &t, uint32_t rate) {
    set = true;
    if (t.media_time >= 0 && t.media_timescale)
      skip = static_cast<uint64_t>(t.media_time) * rate / t.media_timescale;
    else if (t.itunes_delay)
      skip = t.itunes_delay;
  }
  // Of `frames` frames that follow, the first one to play and how many.
  void cut(uint64_t frames, uint64_t &first, uint64_t &count) {
    const uint64_t start = done, end = done + frames;
    done = end;
    const uint64_t lo = std::max(start, skip), hi = keep == UINT64_MAX ? end : std::min(end, skip + keep);
    first = lo - start;
    count = hi > lo ? hi - lo : 0;
    if (lo > end) first = frames, count = 0;
  }
};

int decode(const Options &opt, const Input &file, Output &pcm) {
  olmk_tool::AacTrack t;
  std::string why;
  const bool adts = olmk_tool::is_adts(file.data(), file.size());
  // ADTS frames are found as they are decoded, so that no list of them
  // grows with the file; the first one gives the configuration.
  size_t adts_pos = 0;
  olmk_tool::AacUnit first_unit;
  bool ok;
  if (adts) {
    adts_pos = olmk_tool::adts_begin(file.data(), file.size(), t);
    ok = olmk_tool::adts_next(file.data(), file.size(), adts_pos, t, first_unit);
    if (!ok) why = olmk_tool::kNoAdtsFrame;
  } else {
    ok = olmk_tool::split_mp4(file.data(), file.size(), t, &why);
  }
  if (!ok) return olmk_decode::refuse(opt, "AAC: " + why);
  kaac_init();
  kaacd_cfg cfg{};
  // ER BSAC frames say nothing about themselves: the configuration tells.
  const unsigned aot = t.asc.empty() ? 0u : (t.asc[0] >> 3 == 31 && t.asc.size() > 1
                                                ? 32u + (((t.asc[0] & 7u) << 3) | (t.asc[1] >> 5))
                                                : t.asc[0] >> 3);
  cfg.bsac = aot == 22 ? 1 : 0;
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
  Trim trim;
  bool stop = false;
  size_t ui = 0;
  bool have_first = adts;
  auto next_unit = [&](olmk_tool::AacUnit &u) {
    if (!adts) {
      if (ui >= t.units.size()) return false;
      u = t.units[ui++];
      return true;
    }
    if (have_first) {
      u = first_unit;
      have_first = false;
      return true;
    }
    return olmk_tool::adts_next(file.data(), file.size(), adts_pos, t, u);
  };
  for (olmk_tool::AacUnit u; !stop && next_unit(u);) {
    file.release_before(u.offset);
    size_t at = u.offset;
    const size_t end = u.offset + u.size;
    for (unsigned blk = 0; blk < u.blocks && !stop; ++blk) {
      kcmn_bs_in in{};
      in.data = const_cast<uint8_t *>(file.data() + at);
      in.size = static_cast<int32_t>(end - at);
      kcmn_pcm_out out{};
      if (cfg.common.layout)
        out.buf[0] = inter.data();
      else
        for (int k = 0; k < 8; ++k) out.buf[k] = planes[k].data();
      const int rc = kaacd_decode(h, &in, &out, &fi);
      if (rc != 0) {
        // The failed unit is taken to be as long as the one before it; the
        // rest of a frame of several blocks cannot be found after it.
        if (!pcm.unit_failed(last_frames, "decoder error " + std::to_string(rc))) stop = true;
        break;
      }
      at += fi.consumed + u.crc_after_block;
      pcm.unit_decoded();
      if (!pcm.format(static_cast<uint16_t>(out.channels), out.sample_rate, static_cast<uint16_t>(out.bits))) {
        stop = true;
        break;
      }
      if (!trim.set) trim.from(t, out.sample_rate);
      const size_t b = out.bits / 8;
      const size_t fb = b * out.channels;  // bytes per sample frame
      bool wrote;
      uint64_t first = 0, count = 0;
      if (cfg.common.layout) {
        const uint64_t frames = fb ? out.bytes[0] / fb : 0;
        trim.cut(frames, first, count);
        wrote = pcm.write(inter.data() + first * fb, count * fb);
        last_frames = frames;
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
        trim.cut(frames, first, count);
        wrote = pcm.write(planar_out.data() + first * fb, count * fb);
        last_frames = frames;
      }
      if (!wrote) stop = true;
      if (at >= end) break;
    }
  }
  kaacd_delete(h);
  // The counts --verbose gives cover the whole file, also where decoding stopped.
  if (adts && opt.verbose && stop)
    for (olmk_tool::AacUnit u; olmk_tool::adts_next(file.data(), file.size(), adts_pos, t, u);)
      file.release_before(u.offset);
  if (opt.verbose && (t.id3_bytes || t.resyncs))
    std::fprintf(stderr, "olmk-decode: ADTS: %zu bytes of ID3v2 tag skipped, %zu damaged stretches passed over\n",
                 t.id3_bytes, t.resyncs);
  // As the reference decoders do, and as for MPEG audio: the cut frame is
  // not decoded, and the user is told.
  if (!stop && t.cut_bytes)
    std::fprintf(stderr,
                 "olmk-decode: %s: the stream ends inside its last frame (%zu of %zu bytes); that frame is left out\n",
                 opt.in_path.c_str(), t.cut_bytes, t.cut_length);
  return 0;
}

const olmk_decode::Register reg({"aac", "AAC in ADTS or MP4", 0, kOptions, probe, decode});

}  // namespace
