#!/bin/sh
# make_wma.sh OUT CODEC CHANNELS RATE BITRATE
# Encodes two seconds of a test signal (a chord with vibrato per channel plus
# decaying noise bursts) with ffmpeg's WMA encoder (wmav1 or wmav2) into ASF.
set -e
out=$1; codec=$2; ch=$3; rate=$4; br=$5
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
  -c:a "$codec" -b:a "$br" -f asf "$out"
