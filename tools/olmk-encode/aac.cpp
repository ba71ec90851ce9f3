// olmk-encode --codec aac: 16-bit mono or stereo PCM to AAC LC in ADTS, one
// raw data block per frame behind a seven-byte header, at --bitrate bit/s
// for the whole file (the headers' own bits are taken from the encoder's
// share, so the file comes out at the rate asked).
#include <cstring>

#include "olmk-encode/encode_job.h"
#include "olmkac/aac.h"

namespace olmk_encode {

const olmk_tool::OptionDef kAacOptions[] = {
    olmk_tool::int_opt("--bitrate", 8000, 320000,
                       "bit/s of the AAC file (default 64000 per channel; at most 6 bits per sample and channel)"),
    {},
};

namespace {

const uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr int kFrame = 1024;
constexpr uint32_t kAdtsHeader = 7;

int rate_index(uint32_t rate) {
  for (int i = 0; i < 12; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// ADTS header of an AAC LC frame without CRC; buffer fullness 0x7FF (VBR
// signalled, as ffmpeg writes it).
void adts_header(uint8_t *h, int sf, int channels, size_t frame_bytes) {
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  h[2] = static_cast<uint8_t>((1u << 6) | (static_cast<unsigned>(sf) << 2) | ((channels >> 2) & 1));
  h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((frame_bytes >> 11) & 3));
  h[4] = static_cast<uint8_t>(frame_bytes >> 3);
  h[5] = static_cast<uint8_t>(((frame_bytes & 7) << 5) | 0x1F);
  h[6] = 0xFC;
}

}  // namespace

int encode_aac(const Job &job) {
  const olmk_tool::WavInfo &w = job.info;
  const uint16_t tag = w.format_tag == 0xFFFE ? w.ext_format : w.format_tag;
  if (tag != 1 || w.bits_per_sample != 16)
    return fail(job.in_path + ": aac encodes 16-bit PCM; this file holds " + std::to_string(w.bits_per_sample) +
                "-bit samples of format tag " + std::to_string(tag));
  const uint16_t ch = w.channels;
  if (ch != 1 && ch != 2) return fail("aac encodes one or two channels; " + job.in_path + " has " + std::to_string(ch));
  const int sf = rate_index(w.sample_rate);
  if (sf < 0)
    return fail("aac encodes at 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200 or 96000 Hz; " +
                job.in_path + " is at " + std::to_string(w.sample_rate) + " Hz");
  const long asked = job.number("--bitrate", 64000L * ch);
  const long most = static_cast<long>(6 * w.sample_rate / 1000) * 1000 * ch;
  if (asked > most)
    return fail("--bitrate " + std::to_string(asked) + ": at " + std::to_string(w.sample_rate) + " Hz " +
                std::to_string(ch) + " channel(s) carry at most " + std::to_string(most) + " bit/s");
  const long header_rate = static_cast<long>(8 * kAdtsHeader * w.sample_rate / kFrame);

  kaace_cfg cfg{};
  cfg.bit_rate = static_cast<int32_t>(asked - header_rate);
  cfg.sample_rate = static_cast<int32_t>(w.sample_rate);
  cfg.channels = ch;
  int32_t err = 0;
  kaace_hdl *h = kaace_create(&cfg, &err);
  if (!h)
    return fail("the encoder refused --bitrate " + std::to_string(asked) + " at " + std::to_string(w.sample_rate) +
                " Hz (code " + std::to_string(err) + ")");

  bool ok = job.out->begin(olmk_tool::WavFormat{});
  std::vector<int16_t> pcm;
  std::vector<uint8_t> frame(kAdtsHeader + 6144 / 8 * 2 + 64);
  // The encoder's output lags its input by two frames: two frames of
  // silence after the end bring out the last samples.
  int tail = 2;
  bool ended = false;
  while (ok && tail > 0) {
    size_t n = 0;
    if (!ended) {
      n = read_frames(*job.in, ch, kFrame, pcm);
      if (n < static_cast<size_t>(kFrame)) ended = true;
    }
    if (n == 0) {
      pcm.assign(static_cast<size_t>(kFrame) * ch, 0);
      --tail;
    }
    kcmn_pcm_out in{};
    in.count[0] = static_cast<uint32_t>(kFrame * ch);
    in.buf[0] = pcm.data();
    kcmn_bs_in out{};
    out.data = frame.data() + kAdtsHeader;
    out.size = static_cast<int32_t>(frame.size() - kAdtsHeader);
    kcmn_frame_info fi{};
    const int rc = kaace_encode(h, &in, &out, &fi);
    if (rc != 0) {
      std::fprintf(stderr, "olmk-encode: encoder error %d\n", rc);
      ok = false;
      break;
    }
    const size_t bytes = kAdtsHeader + fi.consumed;
    adts_header(frame.data(), sf, ch, bytes);
    if (!job.out->write(frame.data(), bytes)) {
      std::fprintf(stderr, "olmk-encode: cannot write %s\n", job.out->path().c_str());
      ok = false;
    }
  }
  kaace_delete(h);
  return ok ? 0 : 1;
}

}  // namespace olmk_encode
