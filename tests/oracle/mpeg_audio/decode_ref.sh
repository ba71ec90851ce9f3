#!/bin/sh
# decode_ref.sh DECODER IN OUT: reference decode of an MPEG audio stream to
# signed 16-bit little-endian interleaved PCM with mpg123 or ffmpeg.
set -e
dec=$1 in=$2 out=$3
case "$dec" in
  mpg123) mpg123 -q -e s16 -s "$in" > "$out" ;;
  ffmpeg) ffmpeg -v error -y -c:a mp2float -i "$in" -f s16le -c:a pcm_s16le "$out" ;;
  *) echo "unknown decoder $dec" >&2; exit 2 ;;
esac
