// How close the FLAC decoder must come to the reference decoders. FLAC is
// lossless, so against flac -d and ffmpeg every sample is the same, bit for
// bit, as the stream's MD5 signature also demands; every FLAC test that
// compares with a reference says so through matches().
#pragma once

namespace flac_tolerance {

// The decoded samples (or their bytes) equal the reference's: same count,
// same values.
template <typename Got, typename Want>
bool matches(const Got &got, const Want &want) {
  return got == want;
}

}  // namespace flac_tolerance
