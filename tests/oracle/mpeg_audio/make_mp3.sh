#!/bin/sh
# make_mp3.sh RATE MODE KBPS OUT: two seconds of a plucked chord over pink
# noise encoded by lame at RATE (its MPEG version follows: 32-48 kHz MPEG-1,
# 16-24 kHz MPEG-2, 8-12 kHz MPEG-2.5). MODE s, j or m; KBPS 0 means VBR -V 4.
set -e
rate=$1 mode=$2 kbps=$3 out=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r "$rate" -c 2 -b 16 "$tmp/tone.wav" synth 2 pluck C3 pluck G4 fade 0 2 0.3
sox -n -r "$rate" -c 2 -b 16 "$tmp/noise.wav" synth 2 pinknoise gain -24
ch=2
[ "$mode" = m ] && ch=1
sox -m "$tmp/tone.wav" "$tmp/noise.wav" -c "$ch" "$tmp/src.wav" gain -3
if [ "$kbps" = 0 ]; then rc="-V 4"; else rc="-b $kbps"; fi
lame --quiet -m "$mode" $rc --resample "$rate" "$tmp/src.wav" "$tmp/out.mp3"
mv "$tmp/out.mp3" "$out"
