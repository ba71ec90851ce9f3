#!/bin/sh
# make_mp2.sh ENCODER RATE MODE KBPS CRC OUT
# Encodes the test signal of make_signal.sh (stereo, or its mono mix for
# mode m) as MPEG Layer II with twolame or ffmpeg.
#   ENCODER twolame | ffmpeg;  MODE s (stereo), j (joint), d (dual), m (mono)
#   CRC 1 adds the error-protection word (twolame only).
set -e
enc=$1 rate=$2 mode=$3 kbps=$4 crc=$5 out=$6
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ch=2
[ "$mode" = m ] && ch=1
"$(dirname "$0")/make_signal.sh" "$rate" "$ch" "$tmp/src.wav"
case "$enc" in
  twolame)
    p=""
    [ "$crc" = 1 ] && p="--protect"
    twolame --quiet -m "$mode" -b "$kbps" $p "$tmp/src.wav" "$tmp/out.mp2" ;;
  ffmpeg)
    ffmpeg -v error -y -i "$tmp/src.wav" -c:a mp2 -b:a "${kbps}k" -f mp2 "$tmp/out.mp2" ;;
  *) echo "unknown encoder $enc" >&2; exit 2 ;;
esac
mv "$tmp/out.mp2" "$out"
