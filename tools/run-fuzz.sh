#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers)
# and runs each for a given number of seconds. Fails when any target finds a fault.
#   tools/run-fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
# The seed corpus of a target is fuzz/corpus/<target>, its saved findings are
# fuzz/regressions/<target>; both are read, never written: what a run learns goes to a
# scratch folder. A finding is left in $KURV_FUZZ_FINDINGS (default build/fuzz-findings);
# copy it into fuzz/regressions/<target>/ once it is fixed, so that the test suite replays
# it. The build folder is $KURV_FUZZ_BUILD (default build/fuzz); KURV_FUZZ_NO_BUILD=1 runs
# the targets already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
all_targets=(list_reader option_values stream_reader packed_walker round_trip matcher_differential)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
case "$seconds" in (''|*[!0-9]*) echo "run-fuzz: SECONDS must be a whole number" >&2; exit 2;; esac

build=${KURV_FUZZ_BUILD:-build/fuzz}
findings=${KURV_FUZZ_FINDINGS:-build/fuzz-findings}
jobs=${KURV_FUZZ_JOBS:-4}

# Longest input per target: list files and packed files need room, option values do not.
max_len() {
  case "$1" in
    option_values) echo 1024 ;;
    list_reader) echo 8192 ;;
    *) echo 65536 ;;
  esac
}

if [ "${KURV_FUZZ_NO_BUILD:-0}" != 1 ]; then
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DKURV_SANITIZE=ON -DKURV_FUZZ=ON -DKURV_WERROR=ON \
  -DKURV_BUILD_WIZARD=OFF -DKURV_BUILD_TESTS=OFF -DKURV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"
fi

mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "run-fuzz: no target $target" >&2; exit 2; }
  mkdir -p "$scratch/$target"
  seeds=()
  for dir in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  echo "== fuzz $target for ${seconds}s"
  status=0
  # The scratch folder comes first: libFuzzer writes new inputs only to the first folder.
  "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -error_exitcode=77 -timeout_exitcode=77 \
    -max_len="$(max_len "$target")" -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$scratch/$target" "${seeds[@]}" \
    >"$scratch/$target.log" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 60 "$scratch/$target.log"
    echo "run-fuzz: $target FOUND A FAULT (status $status); inputs:" >&2
    ls -t "$findings/$target-"* 2>/dev/null | head -n 3 >&2 || true
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$scratch/$target.log" | tail -n 2 || true
  fi
done

if ((${#failed[@]})); then
  echo "run-fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "run-fuzz: every target ran clean"
