#!/usr/bin/env bash
# The main job on the bundled sample data: installs what is missing, builds pack and unpack,
# packs samples/ into one packed file and into one packed file per source, restores both
# into fresh folders and compares every restored file with its original.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release -G Ninja >/dev/null
cmake --build --preset release -j "$(nproc)" --target pack unpack
pack=$PWD/build/release/pack/cli/pack
unpack=$PWD/build/release/unpack/unpack
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Drive D: is the sample folder, drive E: the output folder.
export KURV_DRIVES="C=/,D=$PWD/samples,E=$out"
mkdir -p "$out/each"

echo "== pack D:\\*.* E:\\SAMPLES.PAK  (all sources into one packed file)"
"$pack" 'D:\*.*' 'E:\SAMPLES.PAK'
echo "== pack D:\\*.* E:\\each\\  (one packed file per source, named by the @ rule)"
"$pack" 'D:\*.*' 'E:\each\'
ls -l "$out/each"

echo "== unpack --list SAMPLES.PAK"
"$unpack" --list "$out/SAMPLES.PAK"

echo "== restore and compare"
"$unpack" -d "$out/restored" "$out/SAMPLES.PAK"
diff -r samples "$out/restored"
for packed in "$out"/each/*; do
  "$unpack" -d "$out/restored-each" "$packed"
done
diff -r samples "$out/restored-each"
echo "All sample files restored byte for byte."
