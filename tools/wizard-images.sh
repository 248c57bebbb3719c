#!/usr/bin/env bash
# Draws the wizard's two images and writes them as bitmap files under setup/:
#   qlsreg2_picture.bmp  picture of the client window (bitmap 6): 145 x 260, 8 bits per pixel
#   qlsreg2_icon.bmp     icon of the main window (icon 16): 32 x 32, 16 colours
# The drawings are ours: a dusk sky over layered hills with a curve of light, and a ring on
# a blue tile. The files are committed; run this again only to change the drawings.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 - <<'PY'
import math, struct

def bmp(path, width, height, bits, palette, pixel):
    colours = len(palette)
    row_bits = width * bits
    stride = ((row_bits + 31) // 32) * 4
    rows = []
    for y in range(height - 1, -1, -1):          # bottom row first
        if bits == 8:
            row = bytes(pixel(x, y) for x in range(width))
        else:
            row = bytearray()
            for x in range(0, width, 2):
                row.append((pixel(x, y) << 4) | (pixel(x + 1, y) if x + 1 < width else 0))
            row = bytes(row)
        rows.append(row + b"\0" * (stride - len(row)))
    data = b"".join(rows)
    offset = 14 + 40 + 4 * colours
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                       colours, colours)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    with open(path, "wb") as f:
        f.write(header + info + pal + data)

# The picture: palette 0-127 sky from deep blue to amber, 128-191 hills, 192-255 the curve.
def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))

palette = [mix((18, 24, 72), (250, 170, 90), i / 127) for i in range(128)]
palette += [mix((20, 60, 50), (90, 140, 90), i / 63) for i in range(64)]
palette += [mix((255, 250, 220), (240, 200, 120), i / 63) for i in range(64)]

W, H = 145, 260
def picture(x, y):
    # y counts from the top row here
    hills = [H - 60 - 18 * math.sin(x / 23.0 + 0.7),
             H - 35 - 12 * math.sin(x / 15.0 + 2.1),
             H - 15 - 6 * math.sin(x / 9.0)]
    for level, top in enumerate(hills):
        if y >= top and (level == 2 or y < hills[level + 1]):
            return 128 + min(63, 20 * level + int((y - top) / 3))
    # the curve of light: an arc that rises from the lower left
    cx, cy, r = -40.0, H + 40.0, 190.0
    d = abs(math.hypot(x - cx, y - cy) - r)
    if d < 3.0:
        return 192 + int(d * 20)
    # stars in the upper sky
    if y < 90 and (x * 7 + y * 13) % 211 == 0:
        return 192
    return min(127, int(y / (H - 60) * 127))

bmp("setup/qlsreg2_picture.bmp", W, H, 8, palette, picture)

# The icon: the 16 standard colours; a white ring with a gap on a blue tile.
icon_palette = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
                (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
                (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
def icon(x, y):
    if x in (0, 31) or y in (0, 31):
        return 8
    d = math.hypot(x - 15.5, y - 15.5)
    if 8.0 <= d <= 12.0 and not (x > 19 and y > 19):
        return 15
    if x > 20 and y > 20 and abs((x - 20) - (y - 20)) <= 1 and x < 29:
        return 11
    return 4

bmp("setup/qlsreg2_icon.bmp", 32, 32, 4, icon_palette, icon)
PY
echo "wrote setup/qlsreg2_picture.bmp and setup/qlsreg2_icon.bmp"
