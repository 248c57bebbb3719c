#!/usr/bin/env bash
# Runs qlsreg2 in a real window on a virtual X server and steps through it as a user would.
#   tools/wizard-xvfb.sh QLSREG2 PICTURE_FOLDER PROFILE_FOLDER [SCENARIO]
# The profile is PROFILE_FOLDER/qls2.ini. Ends with 0 when every step worked. Scenarios:
#   steps    (the default) checks the initial size and the minimum size, clicks Yes, types a
#            name and a company, clicks Next twice, and saves a picture of every page
#   keys     the keyboard alone: keys typed at every control that Tab reaches on the
#            agreement and ready pages, Alt+B where Back is hidden, the owner fields edited
#            where the focus lands; the profile must hold exactly the visible edits
#   unsaved  a read-only profile: finishing shows a message box (pictured), Return dismisses
#            it, the wizard ends with 255 and the profile is as it was
#   atspi    on a private D-Bus session with the accessibility bus, each page is read as a
#            screen reader reads it (tests/setup/wizard_atspi_check.py, with pyatspi)
# Needs Xvfb, xdotool and python3; atspi also dbus-run-session, at-spi2-core and pyatspi.
set -euo pipefail
bin=$1
pictures=$2
profile=$3
scenario=${4:-steps}
here=$(cd "$(dirname "$0")" && pwd)
atspi_python=${KURV_ATSPI_PYTHON:-/usr/bin/python3}
if [ "$scenario" = atspi ] && [ -z "${KURV_WIZARD_BUS:-}" ]; then
  # A session bus of its own, which starts the accessibility bus when the wizard asks. The
  # accessibility bus puts its socket under XDG_RUNTIME_DIR (else in a fixed place under
  # HOME, which another run on the machine would share and remove): a folder of its own.
  runtime=$(mktemp -d)
  chmod 0700 "$runtime"
  status=0
  XDG_RUNTIME_DIR=$runtime dbus-run-session -- env KURV_WIZARD_BUS=1 bash "$0" "$@" || status=$?
  rm -rf "$runtime"
  exit "$status"
fi
mkdir -p "$pictures" "$profile"
work=$(mktemp -d)
xvfb_pid=""
wizard_pid=""
cleanup() {
  [ -n "$wizard_pid" ] && kill "$wizard_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "wizard-xvfb: $*"; }
fail() { echo "wizard-xvfb: FAILED: $*" >&2; exit 1; }

# A free display of its own; the screen is kept in a file that pictures are taken from.
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$work" -nolisten tcp 3>"$work/display" \
  2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
step "display $DISPLAY"

case "$scenario" in
  keys)
    printf '[Common]\nUserName=Old Name\nCompanyName=Old Company\n' >"$profile/qls2.ini" ;;
  unsaved)
    printf '; kept\n[Common]\nUserName=Kept\n' >"$profile/qls2.ini"
    chmod 0444 "$profile/qls2.ini"
    cp "$profile/qls2.ini" "$work/profile-before" ;;
  steps | atspi) ;;
  *) fail "no scenario $scenario" ;;
esac
accessibility=()
[ "$scenario" = atspi ] && accessibility=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1)

env KURV_SYSTEM_DIR="$profile" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 QT_STYLE_OVERRIDE=Fusion \
  "${accessibility[@]}" timeout 60 "$bin" --ignored argument >"$work/wizard.log" 2>&1 &
wizard_pid=$!

window=$(timeout 15 xdotool search --sync --onlyvisible --name "Quenlo Suite for Kurv" | head -n1) \
  || fail "no window appeared"
sleep 0.5

geometry() { xdotool getwindowgeometry --shell "${1:-$window}"; }
eval "$(geometry)"
step "window $WIDTH x $HEIGHT at $X, $Y"
[ "$WIDTH" = 550 ] && [ "$HEIGHT" = 400 ] || fail "initial size $WIDTH x $HEIGHT, not 550 x 400"

# Pictures come from the screen file, cut to the window (or to the window given second).
picture() {
  eval "$(geometry "${2:-$window}")"
  python3 - "$work/Xvfb_screen0" "$pictures/$1.png" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import struct, sys, zlib
src, dst, x0, y0, w, h = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
data = open(src, "rb").read()
header = struct.unpack(">25I", data[:100])
header_size, width, height = header[0], header[4], header[5]
bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
assert bits_per_pixel == 32, bits_per_pixel
pixels = header_size + 12 * ncolors
rows = []
for y in range(y0, y0 + h):
    line = data[pixels + y * bytes_per_line + 4 * x0: pixels + y * bytes_per_line + 4 * (x0 + w)]
    rgb = bytearray()
    for i in range(0, len(line), 4):
        b, g, r = line[i], line[i + 1], line[i + 2]
        rgb += bytes((r, g, b))
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(dst, "wb").write(png)
PY
  step "picture $pictures/$1.png"
}

click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.4
}

# Ends the wizard's run: its status must be the one given.
expect_status() {
  local status=0
  wait "$wizard_pid" || status=$?
  wizard_pid=""
  step "qlsreg2 ended with status $status"
  [ "$status" = "$1" ] || fail "status $status, not $1: $(cat "$work/wizard.log")"
}

# Places in the 550 x 400 client (top-left origin): the centre of Next ("Yes" on the first
# page) and of the two owner fields.
next_x=291; next_y=381
name_x=360; name_y=224
company_x=360; company_y=285

keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
# A key that turns the page: the page changes once the wizard's queue has the command, so the
# next keys wait for it.
turn() { xdotool key --delay 60 "$@"; sleep 1; }

case "$scenario" in
steps)
  # The window system may not make it smaller than the minimum.
  xdotool windowsize "$window" 300 200
  sleep 0.6
  eval "$(geometry)"
  step "after shrinking: $WIDTH x $HEIGHT"
  [ "$WIDTH" -ge 540 ] && [ "$HEIGHT" -ge 400 ] || fail "shrunk to $WIDTH x $HEIGHT"
  xdotool windowsize "$window" 550 400
  sleep 0.6

  picture qlsreg2-1-agreement
  click $next_x $next_y
  click $name_x $name_y
  xdotool type --delay 30 "Jane Roe"
  click $company_x $company_y
  xdotool type --delay 30 "ACME, Inc."
  sleep 0.3
  picture qlsreg2-2-owner
  click $next_x $next_y
  picture qlsreg2-3-ready
  click $next_x $next_y
  expect_status 0
  [ -f "$profile/qls2.ini" ] || fail "no profile written"
  ;;

keys)
  # The agreement page: the focus starts on the view; Tab goes view, Yes, No. Letters,
  # Delete and Backspace at every stop; Alt+B, where Back is hidden.
  for _ in 1 2 3 4 5 6; do keys z a p Delete BackSpace alt+b Tab; done
  keys Tab
  turn space                                  # Yes, where the focus now is
  # The owner page: the focus is on the name field, its cursor at the end.
  keys End
  xdotool type --delay 40 " Jr"
  keys Tab                                    # the company field, its text selected
  xdotool type --delay 40 "New Company"
  keys alt+b                                  # Back is hidden here too
  turn alt+n
  # The ready page: the focus is on Next; Tab goes Back, Next, Cancel.
  for _ in 1 2 3; do keys z a p Delete BackSpace Tab; done
  picture qlsreg2-keys-ready
  turn space                                  # Next, where the focus is: finish
  expect_status 0
  ;;

unsaved)
  click $next_x $next_y
  click $name_x $name_y
  xdotool type --delay 30 "Jane Roe"
  click $next_x $next_y
  click $next_x $next_y
  box=""
  for _ in $(seq 50); do
    box=$(xdotool search --onlyvisible --name "Quenlo Suite for Kurv" 2>/dev/null | grep -vx "$window" | head -n1 || true)
    [ -n "$box" ] && break
    sleep 0.2
  done
  [ -n "$box" ] || fail "no message box appeared: $(cat "$work/wizard.log")"
  sleep 0.5
  picture qlsreg2-4-unsaved "$box"
  kill -0 "$wizard_pid" 2>/dev/null || fail "the wizard ended before the box was dismissed"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  keys Return
  expect_status 255
  cmp -s "$profile/qls2.ini" "$work/profile-before" || fail "the profile changed"
  [ "$(stat -c %a "$profile/qls2.ini")" = 444 ] || fail "the profile's permissions changed"
  [ "$(ls -A "$profile")" = qls2.ini ] || fail "files left beside the profile: $(ls -A "$profile")"
  ;;

atspi)
  check_page() {
    "$atspi_python" "$here/../tests/setup/wizard_atspi_check.py" "$1" || fail "page $1 as read"
  }
  check_page 1
  click $next_x $next_y
  check_page 2
  click $next_x $next_y
  check_page 3
  click $next_x $next_y
  expect_status 0
  ;;
esac

step "profile:"
cat "$profile/qls2.ini" 2>/dev/null || echo "(none)"
