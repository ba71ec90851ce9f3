// FLAC: hands the whole file to the decoder, advancing by the bytes each call
// consumed, as a framework feeding a FLAC byte stream does. Options:
// --channels 2 (stereo downmix of 6 and 8 channels, or mono duplicated),
// --bytes 2 (16-bit output).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "olmk-decode/registry.h"
#include "olmkac/flac.h"

namespace {

using olmk_decode::Input;
using olmk_decode::Options;
using olmk_decode::Output;

const olmk_decode::OptionDef kOptions[] = {
    olmk_tool::int_opt("--channels", 0, 2, "output channels (0: as coded; 2 mixes 6 and 8 channels down)"),
    olmk_tool::int_opt("--bytes", 0, 2, "bytes per output sample (0: as coded)"),
    {},
};

bool probe(const Options &opt, const Input &file) {
  if (file.size() >= 4 && std::memcmp(file.data(), "fLaC", 4) == 0) return true;
  const std::string &p = opt.in_path;
  return p.size() >= 5 && (p.compare(p.size() - 5, 5, ".flac") == 0 || p.compare(p.size() - 5, 5, ".FLAC") == 0);
}

// Largest frame the decoder delivers: 65535 samples of 8 channels of 3 bytes.
constexpr size_t kMaxBlock = 65536;

// Next byte that may start a frame header, or the end of the file.
size_t next_sync(const Input &file, size_t from) {
  for (size_t i = from; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] & 0xFE) == 0xF8) return i;
  return file.size();
}

int decode(const Options &opt, const Input &file, Output &pcm) {
  kflac_init();
  if (file.empty() || file.size() > 0x7FFFFFFF) return olmk_decode::refuse(opt, "FLAC: empty or larger than 2 GB");
  kcmn_bs_in in{};
  in.data = const_cast<uint8_t *>(file.data());
  in.size = static_cast<int32_t>(file.size());
  kflacd_stream_info si{};
  const int32_t irc = kflacd_info(nullptr, &in, &si);
  if (irc != 0) return olmk_decode::refuse(opt, "FLAC: no usable STREAMINFO block (code " + std::to_string(irc) + ")");
  kcmn_cfg cfg{};
  const std::string och = olmk_decode::option_value(opt, "--channels");
  const std::string ob = olmk_decode::option_value(opt, "--bytes");
  cfg.out_channels = och.empty() ? 0 : static_cast<uint32_t>(std::atoi(och.c_str()));
  cfg.out_bytes = ob.empty() ? 0 : static_cast<uint32_t>(std::atoi(ob.c_str()));
  // Interleaved output exists for one, two, six and eight channels; the
  // others come one buffer per channel and are interleaved here.
  const bool packed = si.channels == 1 || si.channels == 2 || si.channels == 6 || si.channels == 8;
  cfg.layout = packed ? 1 : 0;
  int32_t err = 0;
  kflacd_hdl *h = kflacd_create(&cfg, &err);
  if (h == nullptr) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "FLAC: %u channels of %u bits with these output options are not supported (code %d)",
                  si.channels, si.bits, err);
    return olmk_decode::refuse(opt, msg);
  }
  std::vector<uint8_t> bufs[8];
  kcmn_pcm_out out{};
  for (int c = 0; c < 8; ++c) {
    bufs[c].resize(kMaxBlock * (packed ? 8 : 1) * 3);
    out.buf[c] = bufs[c].data();
  }
  bool have_format = false;
  uint64_t last_frames = 0;
  std::vector<uint8_t> inter;
  size_t pos = 0;
  while (pos < file.size()) {
    in.data = const_cast<uint8_t *>(file.data()) + pos;
    in.size = static_cast<int32_t>(file.size() - pos);
    kflacd_frame_info info{};
    const int32_t rc = kflacd_decode(h, &in, &out, &info);
    if (rc != 0) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "decoder error %d at byte %zu", rc, pos);
      // The damaged frame is taken to be as long as the one before it.
      if (!pcm.unit_failed(last_frames, msg)) break;
      pos = next_sync(file, pos + 1);  // skip the damaged frame
      continue;
    }
    if (info.consumed == 0) break;
    pos += info.consumed;
    file.release_before(pos);
    if (info.status != KFLACD_STATUS_FRAME && info.status != KFLACD_STATUS_META_FRAME) continue;
    pcm.unit_decoded();
    const uint32_t k = out.channels;
    const uint32_t bps = out.count[0] ? out.bytes[0] / out.count[0] : 0;
    // WAVE wants samples left-justified in whole bytes, as 12 bits in 16.
    const uint32_t container = (out.bits + 7u) / 8u * 8u;
    if (!pcm.format(static_cast<uint16_t>(k), out.sample_rate, static_cast<uint16_t>(container),
                    static_cast<uint16_t>(out.bits)))
      break;
    have_format = true;
    if (k && bps) last_frames = out.interleaved ? out.bytes[0] / (k * bps) : out.count[0];
    bool ok;
    if (out.interleaved) {
      ok = pcm.write(bufs[0].data(), out.bytes[0]);
    } else {
      const size_t n = out.count[0];
      inter.resize(n * k * bps);
      for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < k; ++c) std::memcpy(&inter[(i * k + c) * bps], &bufs[c][i * bps], bps);
      ok = pcm.write(inter.data(), inter.size());
    }
    if (!ok) break;
  }
  kflacd_delete(h);
  if (!have_format && pcm.failed() == 0) return olmk_decode::refuse(opt, "FLAC: the stream holds no audio frame");
  return 0;
}

const olmk_decode::Register reg({"flac", "FLAC", 0, kOptions, probe, decode});

}  // namespace
