#!/bin/sh
# make_mp3.sh RATE MODE KBPS OUT: the test signal of make_signal.sh encoded by
# lame at RATE (its MPEG version follows: 32-48 kHz MPEG-1, 16-24 kHz MPEG-2,
# 8-12 kHz MPEG-2.5). MODE s, j or m; KBPS 0 means VBR -V 4.
set -e
rate=$1 mode=$2 kbps=$3 out=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ch=2
[ "$mode" = m ] && ch=1
"$(dirname "$0")/make_signal.sh" "$rate" "$ch" "$tmp/src.wav"
if [ "$kbps" = 0 ]; then rc="-V 4"; else rc="-b $kbps"; fi
lame --quiet -m "$mode" $rc --resample "$rate" "$tmp/src.wav" "$tmp/out.mp3"
mv "$tmp/out.mp3" "$out"
