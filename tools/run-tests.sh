#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
#   tools/run-tests.sh [preset]      (default: default; also release, asan)
# KURV_JOBS sets the number of build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
jobs=${KURV_JOBS:-$(nproc)}
bash tools/install-deps.sh
cmake --preset "$preset" -G Ninja >/dev/null
cmake --build --preset "$preset" -j "$jobs"
export QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 QT_STYLE_OVERRIDE=Fusion
ctest --preset "$preset" -j "$jobs"
