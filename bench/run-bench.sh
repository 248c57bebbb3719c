#!/usr/bin/env bash
# Builds the release programs and the benchmark corpus outside the tree, installs the
# compressors it compares with when they are missing (Debian packages), and prints every
# figure of the benchmark in one run: pack and unpack beside gzip, pigz, libdeflate, zstd and
# xz with the goal figures (run_bench.py), the reader alone and its memory (stream_decode),
# unpack's memory on one large member (unpack_memory), unpack on all cores
# (unpack_threads.sh), a folder on every core (folder-bench.sh) and the engine's
# micro-benchmarks. The whole output is also kept in WORK_DIR/bench-output.txt, which
# `python3 tools/readme-bench.py WORK_DIR/bench-output.txt` places into the README.
# Usage: bench/run-bench.sh [WORK_DIR]   (default: /tmp/kurv-bench; REPEAT=N runs per figure)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TREE=$(cd "$HERE/.." && pwd)
WORK=${1:-/tmp/kurv-bench}
CORPUS="$WORK/corpus"
BUILD="$WORK/build-release"
# The corpus script lives in the shared folder beside the repository.
MAKE_CORPUS=${MAKE_CORPUS:-$TREE/../shared/bench/make-corpus.sh}

missing=()
for tool in gzip:gzip pigz:pigz libdeflate-gzip:libdeflate-tools zstd:zstd xz:xz-utils \
            time:time python3:python3; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || [ -x "/usr/bin/${tool%%:*}" ] || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$WORK"
if [ ! -f "$CORPUS/adv_zero.bin" ]; then
  bash "$MAKE_CORPUS" "$CORPUS" >/dev/null
fi

cmake -S "$TREE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKURV_BUILD_WIZARD=OFF \
      -DKURV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 6 --target pack unpack engine_bench stream_decode unpack_memory durable_floor >/dev/null

# Every figure goes to standard output and to $WORK/bench-output.txt, which
# tools/readme-bench.py places into the README's Performance section.
{
  python3 "$HERE/run_bench.py" "$BUILD/pack/cli/pack" "$BUILD/unpack/unpack" "$CORPUS" "$WORK"
  echo
  echo "the reader alone beside gzip -d on one core (bench/stream_decode speed, 9 rounds)"
  taskset -c 0 "$BUILD/bench/stream_decode" speed "$CORPUS" 9
  echo
  echo "the reader's memory on a 300 MB stream (bench/stream_decode memory)"
  "$BUILD/bench/stream_decode" memory 300
  echo
  echo "unpack's memory on one 300 MB member (bench/unpack_memory)"
  "$BUILD/bench/unpack_memory" "$BUILD/pack/cli/pack" "$BUILD/unpack/unpack" "$WORK/unpack-memory" 300
  echo
  echo "unpack on all cores (bench/unpack_threads.sh)"
  CORPUS=$CORPUS bash "$HERE/unpack_threads.sh" "$BUILD" "$WORK/unpack-threads"
  echo
  echo "a folder on one thread and on every core (bench/folder-bench.sh, best of 3)"
  bash "$HERE/folder-bench.sh" "$BUILD/pack/cli/pack" "$CORPUS" 3
  echo
  echo "the engine's micro-benchmarks (bench/engine_bench)"
  "$BUILD/bench/engine_bench" --benchmark_min_time=0.2 2>&1
} | tee "$WORK/bench-output.txt"
