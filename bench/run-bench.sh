#!/usr/bin/env bash
# Builds the release programs, builds the benchmark corpus outside the tree and prints the
# table of pack beside gzip, pigz, xz and zstd (pack_compare), then the speed-up of pack on
# a file of more than 50 MB made of the corpus's real files.
# Usage: bench/run-bench.sh [WORK_DIR]   (default: /tmp/kurv-bench)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
TREE=$(cd "$HERE/.." && pwd)
WORK=${1:-/tmp/kurv-bench}
CORPUS="$WORK/corpus"
BUILD="$WORK/build-release"
# The corpus script lives in the shared folder beside the repository.
MAKE_CORPUS=${MAKE_CORPUS:-$TREE/../shared/bench/make-corpus.sh}

mkdir -p "$WORK"
if [ ! -f "$CORPUS/adv_zero.bin" ]; then
  bash "$MAKE_CORPUS" "$CORPUS" >/dev/null
fi
BIG="$WORK/real_concat.bin"
if [ ! -f "$BIG" ]; then
  cat "$CORPUS"/text_english.txt "$CORPUS"/src_headers.h "$CORPUS"/bin_gdb.elf \
      "$CORPUS"/struct_xml.xml "$CORPUS"/struct_json.json "$CORPUS"/struct_html.html > "$BIG"
fi

cmake -S "$TREE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKURV_BUILD_WIZARD=OFF \
      -DKURV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target pack_compare engine_bench >/dev/null

echo "machine: $(nproc) cores; $(date -u +%Y-%m-%d)"
"$BUILD/bench/pack_compare" "$CORPUS" "$BIG"
echo
"$BUILD/bench/engine_bench" --benchmark_min_time=0.2
