#!/bin/sh
# make_signal.sh RATE CHANNELS OUT.wav: two seconds of a plucked-string chord
# over pink noise, 16-bit, as the source of the encoded test streams.
set -e
rate=$1 ch=$2 out=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -R -n -r "$rate" -c 2 -b 16 "$tmp/tone.wav" synth 2 pluck C3 pluck G4 fade 0 2 0.3
sox -R -n -r "$rate" -c 2 -b 16 "$tmp/noise.wav" synth 2 pinknoise gain -24
sox -m "$tmp/tone.wav" "$tmp/noise.wav" -c "$ch" "$out" gain -3
