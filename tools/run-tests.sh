#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
#   tools/run-tests.sh [preset]      (default: default; also release, asan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash tools/install-deps.sh
cmake --preset "$preset" -G Ninja >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 QT_STYLE_OVERRIDE=Fusion
ctest --preset "$preset" -j "$(nproc)"
