#!/usr/bin/python3
"""Draws the client's icons and logo, and copies its reaction-emoji sheet and fonts.

Usage: make_assets.py OUTDIR [OUTDIR...]. The icons are drawn here from simple shapes; the emoji
sheet lies beside this file; the fonts are Debian's DejaVu files (fonts-dejavu-core).
make_assets.py --icons NAME OUTDIR draws the logo into OUTDIR/SIZExSIZE/apps/NAME.png, the
desktop's icon theme layout, at the sizes menus and task bars ask for.
"""
import math
import os
import shutil
import struct
import sys
import zlib


def png(width, height, pixels):
    """pixels: bytearray of RGBA rows, top row first."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)
        raw += pixels[y * stride:(y + 1) * stride]

    def chunk(tag, data):
        c = tag + data
        return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.p = bytearray(w * h * 4)

    def blend(self, x, y, rgb, a):
        if not (0 <= x < self.w and 0 <= y < self.h) or a <= 0:
            return
        i = (y * self.w + x) * 4
        da = self.p[i + 3] / 255.0
        out_a = a + da * (1 - a)
        for k in range(3):
            self.p[i + k] = int(round((rgb[k] * a + self.p[i + k] * da * (1 - a)) / out_a)) if out_a else 0
        self.p[i + 3] = int(round(out_a * 255))

    def shape(self, inside, rgb, box=None):
        """inside(fx, fy) -> coverage 0..1 at pixel centre; 4x4 supersampling."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        if inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                            hits += 1
                self.blend(x, y, rgb, hits / 16.0)


def rounded_rect(x0, y0, x1, y1, r):
    def f(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return f


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1, a0=0.0, a1=2 * math.pi):
    def f(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        if not (r0 * r0 <= d <= r1 * r1):
            return False
        a = math.atan2(y - cy, x - cx) % (2 * math.pi)
        return a0 <= a <= a1
    return f


def logo(side):
    """A lichen-green rounded tile with a speech bubble and a J in it."""
    c = Canvas(side, side)
    s = side / 128.0
    c.shape(rounded_rect(4 * s, 4 * s, 124 * s, 124 * s, 26 * s), (58, 120, 88))
    c.shape(rounded_rect(22 * s, 24 * s, 106 * s, 88 * s, 18 * s), (236, 244, 226))
    tail = lambda x, y: 36 * s <= x <= 60 * s and 84 * s <= y <= 108 * s and (x - 36 * s) >= (y - 84 * s) * 0.9
    c.shape(tail, (236, 244, 226))
    # The J: a stem and a hook.
    c.shape(rounded_rect(66 * s, 34 * s, 78 * s, 66 * s, 5 * s), (58, 120, 88))
    c.shape(ring(60 * s, 64 * s, 6 * s, 18 * s, 0.0, math.pi), (58, 120, 88))
    c.shape(rounded_rect(56 * s, 34 * s, 84 * s, 42 * s, 4 * s), (58, 120, 88))
    return png(side, side, c.p)


# The reaction sheet is OpenMoji artwork made by scripts/make-emoji-sheet and kept beside this
# file with its licence; it is copied as it is.
COPIED = ['emoji_reactions.png', 'emoji_reactions_LICENSE.txt']
HERE = os.path.dirname(os.path.abspath(__file__))


FONTS = {
    'monospace.ttf': 'DejaVuSansMono.ttf',
    'Bold.ttf': 'DejaVuSansMono-Bold.ttf',
    'Italic.ttf': 'DejaVuSansMono-Oblique.ttf',
}
FONT_DIR = '/usr/share/fonts/truetype/dejavu'


ICON_SIZES = [16, 32, 48, 64, 128, 256]


def icons(name, outdir):
    for side in ICON_SIZES:
        folder = os.path.join(outdir, f'{side}x{side}', 'apps')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + '.png'), 'wb') as f:
            f.write(logo(side))


def main(outdirs):
    files = {
        'jev_logo_16_16.png': logo(16),
        'jev_32_32.png': logo(32),
        'jev_128_128.png': logo(128),
    }
    for out in outdirs:
        os.makedirs(os.path.join(out, 'fonts'), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(out, name), 'wb') as f:
                f.write(data)
        for name in COPIED:
            shutil.copyfile(os.path.join(HERE, name), os.path.join(out, name))
        for name, src in FONTS.items():
            path = os.path.join(FONT_DIR, src)
            if os.path.exists(path):
                shutil.copyfile(path, os.path.join(out, 'fonts', name))
            else:
                print(f'make_assets: {path} missing; the client falls back to the built-in font', file=sys.stderr)


if __name__ == '__main__':
    if len(sys.argv) < 2 or sys.argv[1] in ('-h', '--help'):
        print(__doc__)
        sys.exit(0 if len(sys.argv) >= 2 else 2)
    if sys.argv[1] == '--icons':
        if len(sys.argv) != 4:
            print(__doc__)
            sys.exit(2)
        icons(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1:])
