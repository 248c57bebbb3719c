#!/usr/bin/env bash
# Installs what is missing, builds pack, and packs the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release -G Ninja >/dev/null
cmake --build --preset release -j "$(nproc)" --target pack
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bin=$PWD/build/release/pack/cli/pack
cd samples
echo "== pack readme.txt into $out (one packed file)"
"$bin" readme.txt "C:$out/readme.tx@" || exit $?
ls -l "$out"
