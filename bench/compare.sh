#!/usr/bin/env bash
# Decode speed of libolmkac beside the reference decoders, both timed the same
# way: whole processes (olmk-decode writing bare PCM to /dev/null against
# ffmpeg -threads 1 ... -f null -, flac -d, mpg123, faad), CPU time (user +
# system) of each, the runs of every pair interleaved, the least CPU time of
# RUNS runs kept. Makes its test streams with Debian's encoders, then prints
# one row per pair: both CPU times and their ratio (olmk / peer; above 1 the
# library is slower).
#
#   bench/compare.sh [BUILD_DIR] [SECONDS_OF_AUDIO] [RUNS]
#
# BUILD_DIR (default: build) must hold olmk-decode, built as the README says.
# OLMK_BENCH_ONLY, when set, is an extended regular expression: only the rows
# whose "stream peer" label matches it run (OLMK_BENCH_ONLY='MP3|MP2|WMA').
# The CPU is often shared: keep SECONDS short there and read the ratios, which
# suffer less from load than the times do.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
secs="${2:-30}"
runs="${3:-3}"
tool="$build/olmk-decode"
[ -x "$tool" ] || { echo "no $tool: build the library and its tools first" >&2; exit 1; }
shared="${OLMK_SHARED_DIR:-$here/../../shared}"
work="$build/bench-work"
mkdir -p "$work"
cd "$work"

have() { command -v "$1" >/dev/null 2>&1; }
# A /dev/null that is a plain file (as a stray rm or mv leaves it) makes the
# library's side pay for writing its PCM to a file while ffmpeg's null muxer
# writes nothing: the ratios would be wrong, so nothing is timed.
[ -c /dev/null ] || { echo "compare.sh: /dev/null is not the null device (a plain file?); not timing" >&2; exit 1; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Music-like test signal: drifting tones over pink noise.
signal() { # rate channels out.wav
  [ -s "$3" ] && return 0
  local expr="0.25*sin(2*PI*(220+20*sin(t))*t)+0.15*sin(2*PI*1375*t)*sin(PI*t/3)+0.1*sin(2*PI*5230*t)"
  local ch="$expr"
  [ "$2" = 2 ] && ch="$expr|0.25*sin(2*PI*(330+30*sin(1.3*t))*t)+0.12*sin(2*PI*2750*t)"
  ff -f lavfi -i "aevalsrc=$ch:s=$1:d=$secs" -f lavfi -i "anoisesrc=c=pink:r=$1:a=0.05:d=$secs:seed=3" \
     -filter_complex "[0][1]amix=inputs=2:normalize=0" -ac "$2" -c:a pcm_s${4:-16}le -map_metadata -1 -bitexact "$3"
}
once() { # out command...: runs the command once, when out is missing
  local out=$1; shift
  [ -s "$out" ] || "$@"
}

tag="$secs"
signal 8000 1 src8k-$tag.wav
signal 44100 2 src44k-$tag.wav
signal 48000 2 src48k-$tag.wav
signal 96000 2 src96k24-$tag.wav 24

once a-$tag.mp3 lame --quiet -b 128 src44k-$tag.wav a-$tag.mp3
once a-$tag.mp2 twolame --quiet -b 192 src48k-$tag.wav a-$tag.mp2
once a-lc-$tag.aac ff -i src44k-$tag.wav -c:a aac -b:a 128k -f adts a-lc-$tag.aac
once a5-$tag.flac flac --silent -f -5 -o a5-$tag.flac src44k-$tag.wav
once a8-$tag.flac flac --silent -f -8 -o a8-$tag.flac src44k-$tag.wav
once a24-$tag.flac flac --silent -f -8 -o a24-$tag.flac src96k24-$tag.wav
once a-$tag.wma ff -i src44k-$tag.wav -c:a wmav2 -b:a 128k -f asf a-$tag.wma
once a-g726-$tag.wav ff -i src8k-$tag.wav -c:a g726 -code_size 4 a-g726-$tag.wav
# HE-AAC v2: no Debian encoder makes it; the shared stream (ADTS) repeated.
heaac="$shared/testdata/aac/shaka_id3-metadata_heaacv2.adts.aac"
if [ -s "$heaac" ] && [ ! -s a-he2-$tag.aac ]; then
  for _ in $(seq $(( (secs + 4) / 5 ))); do cat "$heaac"; done > a-he2-$tag.aac
fi

# label | file | olmk-decode options | peer label | peer command (FILE is replaced)
rows=()
only="${OLMK_BENCH_ONLY:-}"
add() {
  [ -z "$only" ] || [[ "$1 $4" =~ $only ]] || return 0
  [ -s "$2" ] && have "${5%% *}" && rows+=("$1|$2|$3|$4|$5") || true
}
F="ffmpeg -nostdin -hide_banner -loglevel error -threads 1"
add "MP3 128k" a-$tag.mp3 "" "ffmpeg mp3" "$F -c:a mp3 -i FILE -f null -"
add "MP3 128k" a-$tag.mp3 "" "ffmpeg mp3float" "$F -c:a mp3float -i FILE -f null -"
add "MP3 128k" a-$tag.mp3 "" "mpg123" "mpg123 -q -s FILE"
add "MP2 192k" a-$tag.mp2 "--mpeg" "ffmpeg mp2" "$F -c:a mp2 -i FILE -f null -"
add "MP2 192k" a-$tag.mp2 "--mpeg" "mpg123" "mpg123 -q -s FILE"
add "AAC LC 128k" a-lc-$tag.aac "" "ffmpeg aac_fixed" "$F -c:a aac_fixed -i FILE -f null -"
add "AAC LC 128k" a-lc-$tag.aac "" "ffmpeg aac" "$F -c:a aac -i FILE -f null -"
add "AAC LC 128k" a-lc-$tag.aac "" "faad" "faad -q -w FILE"
add "HE-AAC v2" a-he2-$tag.aac "" "ffmpeg aac_fixed" "$F -c:a aac_fixed -i FILE -f null -"
add "HE-AAC v2" a-he2-$tag.aac "" "ffmpeg aac" "$F -c:a aac -i FILE -f null -"
add "HE-AAC v2" a-he2-$tag.aac "" "faad" "faad -q -w FILE"
add "FLAC -5 16-bit" a5-$tag.flac "" "flac -d" "flac -s -d -c FILE"
add "FLAC -5 16-bit" a5-$tag.flac "" "ffmpeg flac" "$F -i FILE -f null -"
add "FLAC -8 16-bit" a8-$tag.flac "" "flac -d" "flac -s -d -c FILE"
add "FLAC -8 16-bit" a8-$tag.flac "" "ffmpeg flac" "$F -i FILE -f null -"
add "FLAC -8 24/96" a24-$tag.flac "" "flac -d" "flac -s -d -c FILE"
add "FLAC -8 24/96" a24-$tag.flac "" "ffmpeg flac" "$F -i FILE -f null -"
add "WMA v2 128k" a-$tag.wma "" "ffmpeg wmav2" "$F -i FILE -f null -"
add "G.726 32k" a-g726-$tag.wav "" "ffmpeg g726" "$F -i FILE -f null -"

# CPU seconds (user + system) of one run of a command, output discarded.
cpu() {
  local TIMEFORMAT='%U %S' t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 ) || return 1
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }

declare -A best_olmk best_peer
for ((run = 1; run <= runs; ++run)); do
  for i in "${!rows[@]}"; do
    IFS='|' read -r label file opts plabel pcmd <<< "${rows[$i]}"
    # shellcheck disable=SC2086
    t=$(cpu "$tool" "$file" /dev/null --raw $opts) || { echo "olmk-decode failed on $file" >&2; continue; }
    best_olmk[$i]=$(least "$t" "${best_olmk[$i]:-}")
    # shellcheck disable=SC2086
    t=$(cpu ${pcmd//FILE/$file}) || { echo "peer failed: $pcmd on $file" >&2; continue; }
    best_peer[$i]=$(least "$t" "${best_peer[$i]:-}")
  done
done

echo "# ${secs} s of audio per stream, least CPU time of $runs interleaved runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-15s | %-16s | %8s | %8s | %8s |\n' stream peer "olmk s" "peer s" olmk/peer
printf '|%s|%s|%s|%s|%s|\n' ----------------- ------------------ ---------- ---------- ----------
for i in "${!rows[@]}"; do
  IFS='|' read -r label file opts plabel pcmd <<< "${rows[$i]}"
  o=${best_olmk[$i]:-}; p=${best_peer[$i]:-}
  [ -n "$o" ] && [ -n "$p" ] || continue
  printf '| %-15s | %-16s | %8.3f | %8.3f | %8.2f |\n' "$label" "$plabel" "$o" "$p" \
    "$(awk -v a="$o" -v b="$p" 'BEGIN { print (b > 0) ? a / b : 0 }')"
done
