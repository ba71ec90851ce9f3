#!/bin/sh
# Makes the PCM/ADPCM test streams and their reference decodes.
#   streams.sh source CHANNELS RATE SECONDS OUT   music-like 16-bit WAVE (chords, vibrato,
#                                                 plucked notes, a little noise)
#   streams.sh ffmpeg SRC OUT ARGS...             encode SRC with ffmpeg's ARGS (e.g. -c:a pcm_alaw)
#   streams.sh sox SRC OUT ARGS...                encode SRC with sox's output ARGS (e.g. -e a-law)
#   streams.sh ref IN OUT [ARGS...]               ffmpeg's decode of IN as s16le (ARGS before -i)
set -eu
cmd=$1; shift
q="-hide_banner -loglevel error -nostdin -y"
case "$cmd" in
source)
  ch=$1 rate=$2 secs=$3 out=$4
  left="0.25*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*2.5*t))+0.18*sin(2*PI*(330+12*sin(2*PI*5*t))*t)+0.22*sin(2*PI*(880*(1+floor(mod(t*4\\,4))/4))*t)*exp(-6*mod(t\\,0.25))+0.05*sin(2*PI*2900*t)"
  right="0.2*sin(2*PI*277*t+1)*(0.5+0.5*sin(2*PI*0.7*t))+0.25*sin(2*PI*(165+3*sin(2*PI*6*t))*t)+0.3*sin(2*PI*(1320*(1+floor(mod(t*3\\,3))/5))*t)*exp(-4*mod(t\\,0.333))+0.04*sin(2*PI*3500*t)"
  if [ "$ch" = 2 ]; then expr="$left|$right"; else expr="$left"; fi
  ffmpeg $q -f lavfi -i "aevalsrc=$expr:s=$rate:d=$secs" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.03:seed=7:r=$rate:d=$secs" \
    -filter_complex "[1]aformat=channel_layouts=$( [ "$ch" = 2 ] && echo stereo || echo mono )[n];[0][n]amix=inputs=2:normalize=0" \
    -c:a pcm_s16le -f wav "$out"
  ;;
ffmpeg)
  src=$1 out=$2; shift 2
  ffmpeg $q -i "$src" "$@" -f wav "$out"
  ;;
sox)
  src=$1 out=$2; shift 2
  sox "$src" -t wav "$@" "$out"
  ;;
ref)
  in=$1 out=$2; shift 2
  ffmpeg $q "$@" -i "$in" -f s16le "$out"
  ;;
*)
  echo "streams.sh: unknown command $cmd" >&2; exit 2 ;;
esac
