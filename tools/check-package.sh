#!/usr/bin/env bash
# Builds the release preset in full (every target, tests and benchmarks too) and runs its
# test suite; installs it into a scratch prefix and checks what is there; checks the manual
# pages with groff; makes the Debian package and runs the programs from the unpacked package.
#   tools/check-package.sh
# KURV_WERROR=ON turns warnings into errors in this build too (CI sets it; a user's release
# build never stops on a warning). KURV_JOBS sets the number of build jobs (default: the
# number of cores). The package is left in build/release/kurv-pack_*.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

build=build/release
jobs=${KURV_JOBS:-$(nproc)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

step() { echo "== check-package: $*"; }
fail() { echo "check-package: FAILED: $*" >&2; exit 1; }

step "build the release preset (warnings are errors: ${KURV_WERROR:-OFF})"
cmake --preset release -G Ninja -DKURV_WERROR="${KURV_WERROR:-OFF}" >/dev/null
cmake --build --preset release -j "$jobs"

step "the test suite on the release build"
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 QT_STYLE_OVERRIDE=Fusion \
  ctest --preset release -j "$jobs" --output-on-failure >"$scratch/ctest.log" 2>&1 ||
  { tail -n 80 "$scratch/ctest.log" >&2; fail "ctest --preset release"; }
grep -E 'tests passed' "$scratch/ctest.log"

programs=(pack unpack qlsreg2)
expected=(share/doc/kurv-pack/README.md.gz share/bash-completion/completions/unpack)
for p in "${programs[@]}"; do
  expected+=("bin/$p" "share/man/man1/$p.1.gz")
done

step "install into a scratch prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$installed" != "$wanted" ]; then
  diff <(echo "$wanted") <(echo "$installed") >&2 || true
  fail "the installed files are not the expected ones (< expected, > installed)"
fi
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
  # Compressed with gzip -9n from the page in the tree: same bytes, no name, no time stamp.
  cmp -s <(gzip -9nc "docs/man/$p.1") "$prefix/share/man/man1/$p.1.gz" ||
    fail "share/man/man1/$p.1.gz is not docs/man/$p.1 compressed with gzip -9n"
done
cmp -s tools/completion/unpack.bash "$prefix/share/bash-completion/completions/unpack" ||
  fail "share/bash-completion/completions/unpack is not tools/completion/unpack.bash"
bash -c "source '$prefix/share/bash-completion/completions/unpack' && complete -p unpack" >/dev/null ||
  fail "the bash completion of unpack does not load"
echo "installed: $(echo "$installed" | tr '\n' ' ')"

step "manual pages: groff -man -ww -z, no warning"
mkdir -p "$scratch/man"
for p in "${programs[@]}"; do
  gzip -dc "$prefix/share/man/man1/$p.1.gz" >"$scratch/man/$p.1"
done
bash tools/check-manpages.sh "$scratch"/man/*.1

step "make the Debian package"
rm -f "$build"/kurv-pack_*.deb
(cd "$build" && cpack -G DEB) >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
debs=("$build"/kurv-pack_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "no single kurv-pack_*.deb in $build"
deb=${debs[0]}
echo "package: $deb"
dpkg-deb -c "$deb" | tee "$scratch/contents"
for f in "${expected[@]}"; do
  f=${f/#share\//usr\/share\/}
  f=${f/#bin\//usr\/bin\/}
  grep -qE " \./$f\$" "$scratch/contents" || fail "not in the package: /$f"
done
if grep -E '/(tests?|bench|fuzz)/|_test$|_bench$' "$scratch/contents"; then
  fail "tests or benchmarks in the package"
fi
dpkg-deb -f "$deb" Package Version Architecture Maintainer Section Priority Depends \
  Recommends Description | tee "$scratch/control"
[ "$(dpkg-deb -f "$deb" Package)" = kurv-pack ] || fail "package name is not kurv-pack"
for field in Maintainer Section Priority Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field field"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -qE '(^|[ ,])libqt6[a-z]+6' <<<"$depends" || fail "Depends names no libQt6 package: $depends"
grep -qE '(^|[ ,])libc6' <<<"$depends" || fail "Depends names no libc6: $depends"

step "run the programs from the unpacked package"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
for p in "${programs[@]}"; do
  file "$bin/$p" | grep -q ', stripped' || fail "$p is not stripped: $(file "$bin/$p")"
done

# pack without arguments: the syntax message and the usage text, status 4.
status=0
"$bin/pack" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" = 4 ] || fail "pack without arguments ended with $status, not 4"
grep -q 'SYS1003: The syntax of the command is incorrect.' "$scratch/err" ||
  fail "pack without arguments: no SYS1003 on standard error: $(cat "$scratch/err")"
grep -q 'PACK \[d:\]\[path\]source_filename' "$scratch/err" || fail "pack: no usage text"
echo "pack without arguments: SYS1003 and usage, status 4"

version=$(dpkg-deb -f "$deb" Version)
"$bin/unpack" --help >"$scratch/out" || fail "unpack --help ended with $?"
grep -q '^Usage: unpack ' "$scratch/out" || fail "unpack --help shows no usage"
"$bin/unpack" --version >"$scratch/out" || fail "unpack --version ended with $?"
[ "$(cat "$scratch/out")" = "unpack $version" ] || fail "unpack --version: $(cat "$scratch/out")"
echo "unpack --help, --version: status 0 ($(cat "$scratch/out"))"

# A small file packed and restored by the programs of the package.
work=$scratch/work
mkdir -p "$work"
{ cat README.md; head -c 3000 "$bin/unpack"; } >"$work/SMALL.TXT"
(cd "$work" && KURV_DRIVES="C=$work" "$bin/pack" SMALL.TXT SMALL.PAK >"$scratch/out") ||
  fail "pack SMALL.TXT SMALL.PAK: $(cat "$scratch/out")"
grep -q '1 file(s) packed.' "$scratch/out" || fail "pack: no count line"
"$bin/unpack" --test "$work/SMALL.PAK" >"$scratch/out" || fail "unpack --test: $(cat "$scratch/out")"
"$bin/unpack" -d "$work/out" "$work/SMALL.PAK" >/dev/null || fail "unpack -d"
cmp "$work/SMALL.TXT" "$work/out/SMALL.TXT" || fail "restored file differs"
echo "round trip of $(stat -c %s "$work/SMALL.TXT") bytes: packed to $(stat -c %s "$work/SMALL.PAK"), restored byte for byte"

# The wizard without a display: its start-up failure text, status 255 (-1), no profile.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KURV_SYSTEM_DIR="$scratch/profile" \
  timeout 60 "$bin/qlsreg2" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" = 255 ] || fail "qlsreg2 without a display ended with $status, not 255: $(cat "$scratch/err")"
grep -qx 'Quenlo Suite for Kurv: Ошибка инициализации приложения' "$scratch/err" ||
  fail "qlsreg2 without a display: no start-up failure text: $(cat "$scratch/err")"
[ ! -e "$scratch/profile" ] || fail "qlsreg2 without a display wrote a profile"
echo "qlsreg2 without a display: start-up failure text, status 255"

echo "check-package: all checks passed ($deb)"
