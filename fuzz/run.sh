#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR (cmake -DOLMK_FUZZ=ON with clang)
# for SECONDS each, all targets at once, then replays each target's whole
# corpus (seeds, committed regression inputs and what the run found) one input
# at a time. Any crash, sanitizer report, leak or timeout fails the script and
# leaves the offending input in BUILD_DIR/fuzz-artifacts/<family>/.
#
#   fuzz/run.sh BUILD_DIR [SECONDS] [FAMILY...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR [SECONDS] [FAMILY...]}" && pwd)"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))
shared="${OLMK_SHARED_DIR:-$here/../../shared}"

declare -A max_len=([pcm]=8192 [mpeg_audio]=16384 [flac]=16384 [aac]=16384 [wma]=32768
                      [asf_reader]=65536 [flac_reader]=32768 [mp4_reader]=32768)

families=("$@")
if [ ${#families[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/olmk_fuzz_*; do
    [ -x "$bin" ] && families+=("${bin##*/olmk_fuzz_}")
  done
fi
if [ ${#families[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz"
  exit 0
fi

# libFuzzer's own settings decide; a sanitizer report must end the process.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

failed=0
declare -A pid
for f in "${families[@]}"; do
  bin="$build/fuzz/olmk_fuzz_$f"
  seeds="$build/fuzz-seeds/$f"
  corpus="$build/fuzz-corpus/$f"
  art="$build/fuzz-artifacts/$f"
  rm -rf "$seeds" "$art"
  mkdir -p "$corpus" "$art"
  python3 "$here/make_seeds.py" "$f" "$seeds" "$shared" || { echo "seeds for $f failed"; failed=1; continue; }
  dirs=("$corpus" "$seeds")
  [ -d "$here/corpus/$f" ] && dirs+=("$here/corpus/$f")
  "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len="${max_len[$f]:-16384}" \
    -print_final_stats=1 -artifact_prefix="$art/" "${dirs[@]}" > "$build/fuzz-$f.log" 2>&1 &
  pid[$f]=$!
done

for f in "${!pid[@]}"; do
  if wait "${pid[$f]}"; then
    echo "fuzz $f: $(grep -m1 -E '^stat::number_of_executed_units' "$build/fuzz-$f.log" | awk '{print $2}') runs, no crash"
  else
    echo "fuzz $f: FAILED (log $build/fuzz-$f.log, inputs in $build/fuzz-artifacts/$f/)"
    grep -E -A40 'ERROR: |runtime error|deadly signal|Test unit written' "$build/fuzz-$f.log" | head -80
    failed=1
  fi
done

# Replay: every input once, so a crash that needs a corpus file of its own
# (not only the mutations reached in the timed run) fails too.
for f in "${families[@]}"; do
  bin="$build/fuzz/olmk_fuzz_$f"
  dirs=("$build/fuzz-corpus/$f" "$build/fuzz-seeds/$f")
  [ -d "$here/corpus/$f" ] && dirs+=("$here/corpus/$f")
  n=$(find "${dirs[@]}" -type f | wc -l)
  if find "${dirs[@]}" -type f -print0 |
      xargs -0 -r "$bin" -timeout=20 -rss_limit_mb=2560 -artifact_prefix="$build/fuzz-artifacts/$f/replay-" \
        > "$build/fuzz-$f-replay.log" 2>&1; then
    echo "replay $f: $n inputs, no crash"
  else
    echo "replay $f: FAILED (log $build/fuzz-$f-replay.log)"
    grep -E -B2 -A40 'ERROR: |runtime error|deadly signal' "$build/fuzz-$f-replay.log" | head -80
    failed=1
  fi
done
exit $failed
