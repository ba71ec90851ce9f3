// FLAC: hands the whole file to the decoder, advancing by the bytes each call
// consumed, as a framework feeding a FLAC byte stream does. Options:
// --channels 2 (stereo downmix of 6 and 8 channels, or mono duplicated),
// --bytes 2 (16-bit output), --keep-going (write what decoded despite errors).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "olmk-decode/registry.h"
#include "olmkac/flac.h"

namespace {

using olmk_decode::Options;
using olmk_decode::Pcm;

bool probe(const Options &opt, const std::vector<uint8_t> &file) {
  if (file.size() >= 4 && std::memcmp(file.data(), "fLaC", 4) == 0) return true;
  const std::string &p = opt.in_path;
  return p.size() >= 5 && (p.compare(p.size() - 5, 5, ".flac") == 0 || p.compare(p.size() - 5, 5, ".FLAC") == 0);
}

// Largest frame the decoder delivers: 65535 samples of 8 channels of 3 bytes.
constexpr size_t kMaxBlock = 65536;

// Next byte that may start a frame header, or the end of the file.
size_t next_sync(const std::vector<uint8_t> &file, size_t from) {
  for (size_t i = from; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] & 0xFE) == 0xF8) return i;
  return file.size();
}

int decode(const Options &opt, const std::vector<uint8_t> &file, Pcm &pcm) {
  kflac_init();
  if (file.empty() || file.size() > 0x7FFFFFFF) {
    std::fprintf(stderr, "olmk-decode: flac: empty or oversized input\n");
    return 1;
  }
  kcmn_bs_in in{};
  in.data = const_cast<uint8_t *>(file.data());
  in.size = static_cast<int32_t>(file.size());
  kflacd_stream_info si{};
  const int32_t irc = kflacd_info(nullptr, &in, &si);
  if (irc != 0) {
    std::fprintf(stderr, "olmk-decode: flac: no stream information (%d)\n", irc);
    return 1;
  }
  kcmn_cfg cfg{};
  const std::string och = olmk_decode::option_value(opt, "--channels");
  const std::string ob = olmk_decode::option_value(opt, "--bytes");
  cfg.out_channels = och.empty() ? 0 : static_cast<uint32_t>(std::atoi(och.c_str()));
  cfg.out_bytes = ob.empty() ? 0 : static_cast<uint32_t>(std::atoi(ob.c_str()));
  // Interleaved output exists for one, two, six and eight channels; the
  // others come one buffer per channel and are interleaved here.
  const bool packed = si.channels == 1 || si.channels == 2 || si.channels == 6 || si.channels == 8;
  cfg.layout = packed ? 1 : 0;
  const bool keep_going = olmk_decode::has_option(opt, "--keep-going");

  int32_t err = 0;
  kflacd_hdl *h = kflacd_create(&cfg, &err);
  if (h == nullptr) {
    std::fprintf(stderr, "olmk-decode: flac: configuration refused (%d)\n", err);
    return 1;
  }
  std::vector<uint8_t> bufs[8];
  kcmn_pcm_out out{};
  for (int c = 0; c < 8; ++c) {
    bufs[c].resize(kMaxBlock * (packed ? 8 : 1) * 3);
    out.buf[c] = bufs[c].data();
  }
  int errors = 0;
  bool have_format = false;
  size_t pos = 0;
  while (pos < file.size()) {
    in.data = const_cast<uint8_t *>(file.data()) + pos;
    in.size = static_cast<int32_t>(file.size() - pos);
    kflacd_frame_info info{};
    const int32_t rc = kflacd_decode(h, &in, &out, &info);
    if (rc != 0) {
      ++errors;
      if (errors <= 10) std::fprintf(stderr, "olmk-decode: flac: error %d at byte %zu\n", rc, pos);
      if (!keep_going) break;
      pos = next_sync(file, pos + 1);  // skip the damaged frame
      continue;
    }
    if (info.consumed == 0) break;
    pos += info.consumed;
    if (info.status != KFLACD_STATUS_FRAME && info.status != KFLACD_STATUS_META_FRAME) continue;
    const uint32_t k = out.channels;
    const uint32_t bps = out.count[0] ? out.bytes[0] / out.count[0] : 0;
    if (!have_format) {
      pcm.channels = static_cast<uint16_t>(k);
      pcm.sample_rate = out.sample_rate;
      pcm.bits = static_cast<uint16_t>(out.bits);
      have_format = true;
    } else if (k != pcm.channels || out.sample_rate != pcm.sample_rate || out.bits != pcm.bits) {
      ++errors;
      std::fprintf(stderr, "olmk-decode: flac: format changes at byte %zu; stopping\n", pos);
      break;
    }
    if (out.interleaved) {
      pcm.data.insert(pcm.data.end(), bufs[0].begin(), bufs[0].begin() + out.bytes[0]);
    } else {
      const size_t n = out.count[0];
      const size_t at = pcm.data.size();
      pcm.data.resize(at + n * k * bps);
      for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < k; ++c)
          std::memcpy(&pcm.data[at + (i * k + c) * bps], &bufs[c][i * bps], bps);
    }
  }
  kflacd_delete(h);
  if (!have_format) {
    std::fprintf(stderr, "olmk-decode: flac: no frame decoded\n");
    return 1;
  }
  // WAVE wants samples left-justified in whole bytes, as 12 bits in 16.
  const uint32_t container = (pcm.bits + 7u) / 8u * 8u;
  if (!opt.raw && container != pcm.bits) {
    const int s = static_cast<int>(container - pcm.bits);
    const size_t bps = container / 8;
    for (size_t i = 0; i + bps <= pcm.data.size(); i += bps) {
      uint32_t v = 0;
      for (size_t b = 0; b < bps; ++b) v |= static_cast<uint32_t>(pcm.data[i + b]) << (8 * b);
      v <<= s;
      for (size_t b = 0; b < bps; ++b) pcm.data[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  pcm.bits = static_cast<uint16_t>(container);
  if (errors) std::fprintf(stderr, "olmk-decode: flac: %d error(s)\n", errors);
  return errors && !keep_going ? 1 : 0;
}

const olmk_decode::Register reg({"flac", probe, decode});

}  // namespace
