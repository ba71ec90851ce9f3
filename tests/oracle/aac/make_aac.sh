#!/bin/sh
# make_aac.sh OUT CHANNELS RATE BITRATE [ffmpeg encoder options...]
# Encodes two seconds of a test signal with ffmpeg's native AAC encoder: per
# channel a different chord with vibrato plus decaying noise bursts every
# 0.37 s (transients, so short windows and grouping occur). The container
# follows OUT's extension (.aac ADTS, .m4a MP4).
set -e
out=$1; ch=$2; rate=$3; br=$4; shift 4
expr=""
c=0
while [ $c -lt "$ch" ]; do
  f1=$((110 + 37 * c)); f2=$((277 + 53 * c)); f3=$((1320 + 411 * c))
  e="0.22*sin(2*PI*$f1*t+3*sin(2*PI*5*t))+0.15*sin(2*PI*$f2*t)+0.05*sin(2*PI*$f3*t)"
  e="$e+0.5*(random($c)-0.5)*exp(-30*mod(t+0.05*$c\,0.37))"
  if [ -z "$expr" ]; then expr="$e"; else expr="$expr|$e"; fi
  c=$((c + 1))
done
exec ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "aevalsrc=exprs=$expr:s=$rate:d=2" \
  -c:a aac -b:a "$br" "$@" "$out"
