#!/usr/bin/env bash
# Decode speed of libolmkac beside the reference decoders, on the same files in
# one run: makes test streams with Debian's encoders, times olmk-bench on each
# (decode through the public API, fastest of repeated passes) and each
# reference decoder (ffmpeg -benchmark ... -f null -, flac -d, mpg123 -t;
# fastest of three runs, whole process), and prints one row per pair with
# both speeds as multiples of real time and their ratio.
#
#   bench/compare.sh [BUILD_DIR] [SECONDS_OF_AUDIO]
#
# BUILD_DIR (default: build) must hold olmk-bench; build it with
#   cmake -S . -B build && cmake --build build -j8 --target olmk-bench
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
secs="${2:-20}"
bench="$build/olmk-bench"
[ -x "$bench" ] || { echo "no $bench: build the olmk-bench target first" >&2; exit 1; }
work="$build/bench-work"
mkdir -p "$work"
cd "$work"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Music-like test signal: a few drifting tones over coloured noise.
signal() { # rate channels out.wav
  local expr="0.25*sin(2*PI*(220+20*sin(t))*t)+0.15*sin(2*PI*1375*t)*sin(PI*t/3)+0.1*sin(2*PI*5230*t)"
  local ch="$expr"
  [ "$2" = 2 ] && ch="$expr|0.25*sin(2*PI*(330+30*sin(1.3*t))*t)+0.12*sin(2*PI*2750*t)"
  ff -f lavfi -i "aevalsrc=$ch:s=$1:d=$secs" -f lavfi -i "anoisesrc=c=pink:r=$1:a=0.05:d=$secs" \
     -filter_complex "[0][1]amix=inputs=2:normalize=0" -ac "$2" -c:a pcm_s16le -map_metadata -1 -bitexact "$3"
}

signal 8000 1 src8k.wav
signal 44100 2 src44k.wav
signal 22050 2 src22k.wav
signal 48000 2 src48k.wav

# stream | olmk-bench codec | reference label | reference command (FILE is replaced)
rows=()
add() { rows+=("$1|$2|$3|$4"); }

ff -i src8k.wav -f alaw a.alaw
add a.alaw g711 "ffmpeg pcm_alaw" "ffmpeg -nostdin -benchmark -f alaw -ar 8000 -ac 1 -i FILE -f null -"
ff -i src8k.wav -f mulaw a.mulaw
add a.mulaw g711 "ffmpeg pcm_mulaw" "ffmpeg -nostdin -benchmark -f mulaw -ar 8000 -ac 1 -i FILE -f null -"
for r in 16 32 40; do
  ff -i src8k.wav -c:a g726le -b:a ${r}k -f g726le a-${r}k.g726
  add a-${r}k.g726 g726 "ffmpeg g726le" \
    "ffmpeg -nostdin -benchmark -f g726le -code_size $((r / 8)) -sample_rate 8000 -i FILE -f null -"
done
ff -i src22k.wav -c:a adpcm_ima_wav a-ima.wav
add a-ima.wav adpcm "ffmpeg adpcm_ima_wav" "ffmpeg -nostdin -benchmark -i FILE -f null -"
ff -i src22k.wav -c:a adpcm_ms a-ms.wav
add a-ms.wav adpcm "ffmpeg adpcm_ms" "ffmpeg -nostdin -benchmark -i FILE -f null -"

twolame --quiet -b 192 src48k.wav a-l2.mp2
add a-l2.mp2 mpeg_audio "ffmpeg mp2" "ffmpeg -nostdin -benchmark -i FILE -f null -"
add a-l2.mp2 mpeg_audio "mpg123 -t" "mpg123 -q -t FILE"
lame --quiet -b 128 src44k.wav a-l3.mp3
add a-l3.mp3 mpeg_audio "ffmpeg mp3float" "ffmpeg -nostdin -benchmark -i FILE -f null -"
add a-l3.mp3 mpeg_audio "mpg123 -t" "mpg123 -q -t FILE"
lame --quiet -b 64 src22k.wav a-l3-22k.mp3
add a-l3-22k.mp3 mpeg_audio "mpg123 -t" "mpg123 -q -t FILE"

flac --silent -f -5 -o a.flac src44k.wav
add a.flac flac "flac -d" "flac -s -d -c FILE"
add a.flac flac "ffmpeg flac" "ffmpeg -nostdin -benchmark -i FILE -f null -"

ff -i src44k.wav -c:a aac -b:a 128k -f adts a-lc.aac
add a-lc.aac aac "ffmpeg aac" "ffmpeg -nostdin -benchmark -i FILE -f null -"

# Fastest of three runs of a reference command, in seconds. ffmpeg reports its
# own decode time (rtime of -benchmark); the others are timed as a process.
ref_time() {
  local cmd="$1" best="" t
  for _ in 1 2 3; do
    if [[ "$cmd" == ffmpeg* ]]; then
      t=$($cmd 2>&1 >/dev/null | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
    else
      local t0 t1
      t0=$(date +%s.%N)
      $cmd > /dev/null 2>&1
      t1=$(date +%s.%N)
      t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    fi
    [ -n "$t" ] || return 1
    best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$best"
}

codecs=$("$bench" 2>&1 | sed -n "s/^codecs://p" || true)
printf '%-12s %-14s %8s %10s %10s  %-20s %10s %9s\n' codec stream "audio s" "olmk xRT" "handle KiB" reference "ref xRT" "olmk/ref"
for row in "${rows[@]}"; do
  IFS='|' read -r file codec label cmd <<< "$row"
  [[ " $codecs " == *" $codec "* ]] || continue
  line=$("$bench" --tsv "$file") || { echo "olmk-bench failed on $file" >&2; continue; }
  IFS=$'\t' read -r _ _ audio _ xrt _ peak <<< "$line"
  rt=$(ref_time "${cmd//FILE/$file}") || { echo "reference failed: $cmd" >&2; continue; }
  rxrt=$(awk -v a="$audio" -v b="$rt" 'BEGIN { print a / b }')
  printf '%-12s %-14s %8.2f %10.1f %10.1f  %-20s %10.1f %9.2f\n' "$codec" "$file" "$audio" "$xrt" \
    "$(awk -v a="$peak" 'BEGIN { print a / 1024 }')" "$label" "$rxrt" "$(awk -v a="$xrt" -v b="$rxrt" 'BEGIN { print a / b }')"
done
