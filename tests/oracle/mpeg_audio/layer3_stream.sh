#!/bin/sh
# Makes a short music-like signal (plucked notes with sharp attacks, so the
# encoder switches to short blocks; a noise burst; a held chord) at the given
# rate and encodes it with lame, without the Info tag so every decoder starts
# at the first frame.
#   layer3_stream.sh OUT.mp3 RATE CHANNELS [lame options...]
set -e
out=$1
rate=$2
ch=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -R -V1 -n -b 16 -r "$rate" -c "$ch" "$tmp/sig.wav" \
  synth 0.3 pluck C3 pluck G3 : synth 0.3 pluck E4 pluck C4 : synth 0.2 noise fade 0 0.2 0.15 : \
  synth 0.3 pluck A3 pluck E3 : synth 0.4 sine 440 sine 660 : synth 0.3 pluck D4 pluck F4 gain -6
lame --quiet -t "$@" "$tmp/sig.wav" "$out"
