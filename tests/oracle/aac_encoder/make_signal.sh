#!/bin/sh
# make_signal.sh OUT KIND RATE CHANNELS SECONDS
# Writes raw interleaved s16le test input for the AAC encoder. Stereo signals
# differ between the channels. Kinds:
#   tone      sine 440 Hz (660 Hz right) at -6 dBFS
#   sweep     sine sweep 100 Hz to 4 kHz (4 kHz down to 100 Hz right)
#   noise     pink noise at -10 dBFS
#   bursts    a low chord with decaying noise bursts every 0.37 s (transients)
#   square    full-scale 100 Hz square wave
#   clipnoise white noise driven far into clipping
#   silence   digital zero
set -e
out=$1; kind=$2; rate=$3; ch=$4; sec=$5
raw="-t raw -e signed -b 16 -r $rate -c $ch"
two() { if [ "$ch" = 2 ]; then echo "$1 $2"; else echo "$1"; fi; }
case $kind in
  tone) sox -R -D -n $raw "$out" synth "$sec" $(two "sine 440" "sine 660") vol 0.5 ;;
  sweep) sox -R -D -n $raw "$out" synth "$sec" $(two "sine 100-4000" "sine 4000-100") vol 0.6 ;;
  noise) sox -R -D -n $raw "$out" synth "$sec" $(two pinknoise pinknoise) vol 0.3 ;;
  square) sox -R -D -n $raw "$out" synth "$sec" $(two "square 100" "square 150") ;;
  clipnoise) sox -V1 -R -D -n $raw "$out" synth "$sec" $(two whitenoise whitenoise) vol 8 ;;
  silence) sox -R -D -n $raw "$out" trim 0 "$sec" ;;
  bursts)
    expr=""
    c=0
    while [ $c -lt "$ch" ]; do
      e="0.2*sin(2*PI*(196+50*$c)*t)+0.1*sin(2*PI*(294+70*$c)*t)"
      e="$e+0.6*(random($c)-0.5)*exp(-25*mod(t+0.11*$c\,0.37))"
      if [ -z "$expr" ]; then expr="$e"; else expr="$expr|$e"; fi
      c=$((c + 1))
    done
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "aevalsrc=exprs=$expr:s=$rate:d=$sec" \
      -f s16le -c:a pcm_s16le "$out" ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
