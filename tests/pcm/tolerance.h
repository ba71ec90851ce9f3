// How close the PCM and ADPCM codecs must come to the reference codecs; every
// PCM test that compares with one uses these. Where the reference computes
// as this library does (sox's IMA and Microsoft ADPCM decoders, ffmpeg's and
// sox's G.711, ffmpeg's Microsoft ADPCM on its own files, the ITU-T G.191 and
// G.726 reference files) the samples must match bit for bit. ffmpeg's IMA
// decoder (one step product), its Microsoft ADPCM predictor elsewhere (a
// division) and its G.726 codec (not bit-exact to the Recommendation) compute
// their own way and are held to a signal-to-noise bound in dB.
#pragma once

namespace pcm_tolerance {

// The samples equal the reference's: same count, same values.
template <typename Got, typename Want>
bool matches(const Got &got, const Want &want) {
  return got == want;
}

// ffmpeg's IMA and Microsoft ADPCM decoders against sox's or this decoder.
constexpr double kMinSnrDbFfmpegAdpcm = 40.0;
// This decoder against ffmpeg's G.726 decoder on ffmpeg's own streams.
constexpr double kMinSnrDbFfmpegG726 = 30.0;
// ffmpeg's G.726 decoder on this encoder's streams (16 to 32 kbit/s; at 40
// kbit/s ffmpeg uses a code assignment of its own).
constexpr double kMinSnrDbFfmpegG726OurStreams = 20.0;
// How far below ffmpeg's own codec this one's SNR against the source may be.
constexpr double kMaxSnrDbBelowFfmpeg = 1.0;

}  // namespace pcm_tolerance
