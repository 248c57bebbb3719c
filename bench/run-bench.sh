#!/usr/bin/env bash
# Builds the release programs and the benchmark corpus outside the tree, installs the
# compressors it compares with when they are missing (Debian packages), and prints every
# figure of the benchmark in one run (run_bench.py): pack and unpack beside gzip, pigz,
# libdeflate, zstd and xz, the goal figures and the engine's micro-benchmarks.
# Usage: bench/run-bench.sh [WORK_DIR]   (default: /tmp/kurv-bench; REPEAT=N runs per figure)
set -eu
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
cmake --build "$BUILD" -j 6 --target pack unpack engine_bench >/dev/null

python3 "$HERE/run_bench.py" "$BUILD/pack/cli/pack" "$BUILD/unpack/unpack" "$CORPUS" "$WORK"
echo
"$BUILD/bench/engine_bench" --benchmark_min_time=0.2
