#!/usr/bin/env bash
# unpack on all cores against one thread: the shared corpus's files packed into one packed
# file (pack 'D:\*.*' with KURV_DRIVES), then tested and restored with -T 1 and -T 0 (one
# worker per core), best of five runs each (the disk synced before each); prints the times,
# the speed-up and the peak memory of each run (GNU time's maximum resident set size, from
# getrusage). Then the disk's floor for the restore: the same files written durably on one
# thread per core with no decoding (bench/durable_floor), and the restore's time against it.
# Usage: bench/unpack_threads.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR: a build with pack and unpack (default build/release, configured and built
#   when missing); WORK_DIR: default /tmp/kurv-unpack-bench.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
TREE=$(cd "$HERE/.." && pwd)
BUILD=$(mkdir -p "${1:-$TREE/build/release}" && cd "${1:-$TREE/build/release}" && pwd)
WORK=${2:-/tmp/kurv-unpack-bench}
CORPUS=${CORPUS:-/tmp/kurv-corpus}
MAKE_CORPUS=${MAKE_CORPUS:-$TREE/../shared/bench/make-corpus.sh}
[ -d "$CORPUS" ] || bash "$MAKE_CORPUS" "$CORPUS" >/dev/null
if [ ! -x "$BUILD/unpack/unpack" ] || [ ! -x "$BUILD/bench/durable_floor" ]; then
  cmake -S "$TREE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKURV_BUILD_WIZARD=OFF \
        -DKURV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target pack unpack unpack_memory durable_floor >/dev/null
fi
PACK=$BUILD/pack/cli/pack
UNPACK=$BUILD/unpack/unpack
mkdir -p "$WORK"
PAK=$WORK/corpus.pak
(cd "$WORK" && KURV_DRIVES="D=$CORPUS,C=$WORK" "$PACK" 'D:\*.*' 'C:\corpus.pak' >/dev/null)
members=$("$UNPACK" -l "$PAK" | tail -n 1)
echo "machine: $(nproc) cores; packed file: $(du -m "$PAK" | cut -f1) MB; $members"

# Best wall time of five runs, and the peak RSS of the last, for: label, arguments... The time
# is taken by the shell around the run (to the microsecond, where GNU time's own is to the
# hundredth of a second, a tenth of a run on every core); it includes starting GNU time.
best() {
  local label=$1 best_time="" rss="" t start
  shift
  for _ in 1 2 3 4 5; do
    rm -rf "$WORK/out"
    sync
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$WORK/time" "$UNPACK" "$@" >/dev/null
    t=$(awk "BEGIN{print $EPOCHREALTIME - $start}")
    read -r rss <"$WORK/time"
    if [ -z "$best_time" ] || awk "BEGIN{exit !($t < $best_time)}"; then best_time=$t; fi
  done
  printf '%-22s %7.3f s  peak RSS %6.1f MB\n' "$label" "$best_time" "$(awk "BEGIN{print $rss/1024}")"
  echo "$best_time" >"$WORK/last"
}

for job in "-t" "-d $WORK/out"; do
  # shellcheck disable=SC2086
  best "unpack $job -T 1" $job -T 1 "$PAK"
  one=$(cat "$WORK/last")
  # shellcheck disable=SC2086
  best "unpack $job -T 0" $job -T 0 "$PAK"
  all=$(cat "$WORK/last")
  echo "speed-up of ${job%% *}: $(awk "BEGIN{printf \"%.2f\", $one/$all}")"
done
floor=$("$BUILD/bench/durable_floor" "$CORPUS" "$WORK/floor")
echo "the disk's floor: $floor"
floor_time=$(echo "$floor" | sed -n 's/.*: \([0-9.]*\) s .*/\1/p')
echo "restore on all cores: $(awk "BEGIN{printf \"%.2f\", $all/$floor_time}") x the floor; one thread's restore $(awk "BEGIN{printf \"%.2f\", $one/$floor_time}") x"
rm -rf "$WORK/out"
