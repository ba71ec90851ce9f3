/*
 * Reads the fields the tests need from a FLAC header, runs a whole file through the decoder into
 * one interleaved PCM byte string, and reshapes PCM for comparison with WAVE data. decode_file
 * takes its output buffer sizes from stream_info, then repeats the decode call, moving forward by
 * the bytes consumed. Errors and format changes are recorded in the result rather than asserted,
 * so the calling test decides what they mean.
 */
#include "flac_util.h"

#include <cstring>
#include <memory>

#include "support/test_support.h"

namespace flac_test {

// The 42 bytes are the marker (4), a block header (4) and the STREAMINFO body (34). With b[12] =
// 0x42 and b[13] = 0xF0 this gives 2 channels and 16 bits.
StreamInfo stream_info(const std::vector<uint8_t> &f) {
  StreamInfo si;
  if (f.size() < 42 || std::memcmp(f.data(), "fLaC", 4) != 0 || (f[4] & 0x7F) != 0) return si;
  const uint8_t *b = f.data() + 8;
  si.present = true;
  si.max_block = (b[2] << 8) | b[3];
  si.channels = ((b[12] >> 1) & 7) + 1;
  si.bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
  std::memcpy(si.md5, b + 18, 16);
  return si;
}

Decoded decode_file(const std::vector<uint8_t> &file, kcmn_cfg cfg, bool resync) {
  Decoded d;
  kflac_init();
  const size_t size = file.size();
  // The copy is exactly as long as the file, so a sanitizer can catch a read past its end.
  std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(data.get(), file.data(), size);

  const StreamInfo si = stream_info(file);
  const uint32_t max_block = si.present ? si.max_block : 65535;
  const uint32_t coded = si.present ? si.channels : 8;
  const uint32_t k = cfg.out_channels ? cfg.out_channels : coded;
  const uint32_t bps = cfg.out_bytes ? cfg.out_bytes : (si.present ? (si.bits <= 8 ? 1 : si.bits <= 16 ? 2 : 3) : 3);
  std::vector<std::unique_ptr<uint8_t[]>> bufs;
  kcmn_pcm_out out{};
  // An interleaved buffer holds all channels: 1152 samples of 16-bit stereo need 1152 * 2 * 2 =
  // 4608 bytes.
  const size_t per = static_cast<size_t>(max_block) * bps * (cfg.layout ? k : 1);
  for (uint32_t c = 0; c < (cfg.layout ? 1 : k); ++c) {
    bufs.emplace_back(new uint8_t[per ? per : 1]);
    out.buf[c] = bufs.back().get();
  }

  int32_t err = 0;
  kflacd_hdl *h = kflacd_create(&cfg, &err);
  if (h == nullptr) {
    d.first_error = err;
    return d;
  }
  size_t pos = 0;
  int guard = 0;
  while (pos < size && guard++ < 200000) {
    kcmn_bs_in in{};
    in.data = data.get() + pos;
    in.size = static_cast<int32_t>(size - pos);
    kflacd_frame_info info{};
    const int32_t rc = kflacd_decode(h, &in, &out, &info);
    if (rc != 0) {
      if (d.errors++ == 0) {
        d.first_error = rc;
        d.error_offset = pos;
      }
      if (!resync) break;
      // Step past the failed position first, or the search would stop at the same sync again.
      pos += 1;
      while (pos + 1 < size && !(data[pos] == 0xFF && (data[pos + 1] & 0xFE) == 0xF8)) ++pos;
      continue;
    }
    // Without progress the same bytes would be decoded again.
    if (info.consumed == 0) break;
    pos += info.consumed;
    if (info.status != KFLACD_STATUS_FRAME && info.status != KFLACD_STATUS_META_FRAME) continue;
    // The first frame fixes the format; later frames that differ are counted but add no PCM.
    if (d.frames++ == 0) {
      d.channels = out.channels;
      d.bits = out.bits;
      d.rate = out.sample_rate;
      d.bytes_per_sample = (out.bits + 7) / 8;
    } else if (out.channels != d.channels || out.bits != d.bits || out.sample_rate != d.rate) {
      d.format_changed = true;
      continue;
    }
    const size_t b = d.bytes_per_sample;
    if (out.interleaved) {
      const uint8_t *p = static_cast<const uint8_t *>(out.buf[0]);
      d.pcm.insert(d.pcm.end(), p, p + out.bytes[0]);
    } else {
      const size_t n = out.count[0];
      const size_t at = d.pcm.size();
      d.pcm.resize(at + n * out.channels * b);
      for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < out.channels; ++c)
          std::memcpy(&d.pcm[at + (i * out.channels + c) * b], static_cast<const uint8_t *>(out.buf[c]) + i * b, b);
    }
  }
  kflacd_delete(h);
  return d;
}

std::vector<uint8_t> wav_data(const std::string &path) {
  olmk_tool::WavInfo w;
  std::vector<uint8_t> bytes = olmk_test::read_bytes(path);
  if (!olmk_tool::parse_wav(bytes, w)) ADD_FAILURE() << "not a WAVE file: " << path;
  return w.data;
}

std::vector<int32_t> samples(const std::vector<uint8_t> &pcm, size_t b) {
  std::vector<int32_t> s(pcm.size() / b);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t v = 0;
    for (size_t j = 0; j < b; ++j) v |= static_cast<uint32_t>(pcm[i * b + j]) << (8 * j);
    // Shifting up and back extends the sign: for b = 2, 0xFFFE becomes -2.
    const int sh = static_cast<int>(32 - 8 * b);
    s[i] = static_cast<int32_t>(v << sh) >> sh;
  }
  return s;
}

std::vector<uint8_t> left_justify(const std::vector<uint8_t> &pcm, uint32_t bits) {
  const size_t b = (bits + 7) / 8;
  // For 12 bits s is 4: 0x0ABC becomes 0xABC0, and sign bits pushed above the sample's bytes are
  // dropped.
  const int s = static_cast<int>(8 * b - bits);
  std::vector<uint8_t> out(pcm);
  for (size_t i = 0; i + b <= out.size(); i += b) {
    uint32_t v = 0;
    for (size_t j = 0; j < b; ++j) v |= static_cast<uint32_t>(out[i + j]) << (8 * j);
    v <<= s;
    for (size_t j = 0; j < b; ++j) out[i + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  if (b == 1)
    for (auto &x : out) x = static_cast<uint8_t>(x ^ 0x80);  // WAVE's 8-bit samples are unsigned
  return out;
}

}  // namespace flac_test
