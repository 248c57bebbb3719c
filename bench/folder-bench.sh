#!/usr/bin/env bash
# A folder of files packed with one thread and with every core: into one packed file, one
# packed file per source, and a list run naming every file. Prints the lowest wall time of
# RUNS runs of each (the machine may be shared: the lowest is the least disturbed), the
# speed-up as a multiple of the cores, the peak memory of each run and the memory per thread
# beyond one thread's, and checks that both thread counts wrote the same bytes. The disk is
# synced before each run, outside its time, so that the syncs of its packed files do not
# also wait for what an earlier run or an earlier part of the benchmark left to be written.
# Usage: bench/folder-bench.sh PACK FOLDER [RUNS]   (RUNS defaults to 5; THREADS to nproc)
set -eu
PACK=$(realpath "${1:?usage: folder-bench.sh PACK FOLDER [RUNS]}")
FOLDER=$(realpath "${2:?usage: folder-bench.sh PACK FOLDER [RUNS]}")
RUNS=${3:-5}
THREADS=${THREADS:-$(nproc)}
WORK=$(mktemp -d /tmp/kurv-folder-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

export KURV_DRIVES="C=/,D=$FOLDER,E=$WORK"
files=0
bytes=0
: > "$WORK/LIST.TXT"
for path in "$FOLDER"/*; do
  [ -f "$path" ] || continue
  name=$(basename "$path")
  case "$name" in .*) continue ;; esac
  printf 'D:\\%s\r\n' "$name" >> "$WORK/LIST.TXT"
  files=$((files + 1))
  bytes=$((bytes + $(stat -c %s "$path")))
done
echo "a folder of $files files, $((bytes / 1000000)) MB, $THREADS cores; lowest of $RUNS runs"

# run_layout LABEL OUTPUT ARGS...: times one layout with 1 and THREADS threads.
run_layout() {
  local label=$1 output=$2
  shift 2
  local best=() peak=()
  for threads in 1 "$THREADS"; do
    local lowest="" most=0
    for _ in $(seq "$RUNS"); do
      rm -rf "$WORK/OUT" && mkdir -p "$WORK/OUT"
      sync
      local start end
      start=$(date +%s.%N)
      PACK_THREADS=$threads /usr/bin/time -f %M -o "$WORK/peak" "$PACK" "$@" >/dev/null 2>&1 || true
      end=$(date +%s.%N)
      local seconds
      seconds=$(echo "$end - $start" | bc)
      if [ -z "$lowest" ] || [ "$(echo "$seconds < $lowest" | bc)" = 1 ]; then lowest=$seconds; fi
      local kb
      kb=$(tail -1 "$WORK/peak")
      [ "$kb" -gt "$most" ] && most=$kb
    done
    best+=("$lowest")
    peak+=("$most")
    rm -rf "$WORK/written-$threads" && cp -r "$WORK/OUT" "$WORK/written-$threads"
  done
  local same="same bytes"
  diff -r "$WORK/written-1" "$WORK/written-$THREADS" >/dev/null || same="OTHER BYTES"
  awk -v label="$label" -v one="${best[0]}" -v many="${best[1]}" -v cores="$THREADS" \
      -v bytes="$bytes" -v p1="${peak[0]}" -v pn="${peak[1]}" -v same="$same" -v output="$output" 'BEGIN {
    s = one / many
    printf "%-28s 1 thread %6.2f s %6.1f MB/s, %d threads %5.2f s %6.1f MB/s: speed-up %5.2f = %.2f x the cores\n",
           label, one, bytes / one / 1e6, cores, many, bytes / many / 1e6, s, s / cores
    printf "%-28s peak memory %5.1f MB and %5.1f MB: %.1f MB per thread; %s (%s)\n",
           "", p1 / 1024, pn / 1024, (pn - p1) / 1024 / cores, same, output
  }'
}

run_layout "into one packed file" "E:\\OUT\\ALL.PAK" 'D:\*.*' 'E:\OUT\ALL.PAK'
run_layout "one packed file per source" "E:\\OUT\\" 'D:\*.*' 'E:\OUT\'
run_layout "a list of every file" "E:\\OUT\\LIST.PAK" 'E:\LIST.TXT' 'E:\OUT\LIST.PAK' /L
