#!/usr/bin/env python3
"""Draws the program's icon and writes it as quillmarsh.ico beside this script.

Run by hand after changing the icon; the build only uses the committed file. Needs nothing
but Python's standard library.

The motif follows the box art: a cream quill dipping its nib into a misty marsh at dawn, on
a rounded tile. The file holds, in this order, 48, 32 and 16 pixel images with a 256-colour
palette and a transparency mask (for old displays), the 256 pixel image as PNG, then 48, 32
and 16 pixel images with an alpha channel. Each size is drawn on its own pixel grid rather
than scaled from a big one, so the small ones stay crisp.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "quillmarsh.ico")

# (size, bits per pixel, stored as PNG)
IMAGES = [(48, 8, False), (32, 8, False), (16, 8, False), (256, 32, True),
          (48, 32, False), (32, 32, False), (16, 32, False)]

HORIZON = 0.60
NIB = (0.30, 0.80)
TIP = (0.84, 0.13)


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


SKY_TOP, SKY_HORIZON = hex_colour("#2b4252"), hex_colour("#d6d3bf")
WATER_TOP, WATER_BOTTOM = hex_colour("#a8b6ae"), hex_colour("#15292a")
TREES = hex_colour("#5f7472")
VANE, VANE_EDGE, BARB = hex_colour("#f3ecd8"), hex_colour("#b9aa82"), hex_colour("#d8ccaa")
SHAFT, BARREL, INK = hex_colour("#8a6a3c"), hex_colour("#d9c9a0"), hex_colour("#141c1b")
RIPPLE = hex_colour("#eceee2")


def mix(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def inside_tile(x, y, size):
    """A rounded square filling the icon, with a margin of about one pixel."""
    margin = math.floor(0.04 * size) / size  # whole pixels, so the edge stays sharp
    radius = 0.19
    lo, hi = margin, 1.0 - margin
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def background(x, y):
    if y < HORIZON:
        colour = mix(SKY_TOP, SKY_HORIZON, (y / HORIZON) ** 1.4)
        # A line of distant trees just above the water.
        crowns = HORIZON - 0.035 - 0.02 * (1 + math.sin(x * 37.0) * math.cos(x * 13.0))
        if y > crowns:
            colour = mix(colour, TREES, 0.8)
    else:
        colour = mix(WATER_TOP, WATER_BOTTOM, ((y - HORIZON) / (1 - HORIZON)) ** 0.8)
    # Mist lying on the water.
    mist = math.exp(-((y - HORIZON - 0.02) / 0.07) ** 2)
    return mix(colour, (0.93, 0.94, 0.91), 0.55 * mist)


def quill(x, y, size):
    """The feather's colour at (x, y), or None where the feather is not."""
    length = math.hypot(TIP[0] - NIB[0], TIP[1] - NIB[1])
    ux, uy = (TIP[0] - NIB[0]) / length, (TIP[1] - NIB[1]) / length
    dx, dy = x - NIB[0], y - NIB[1]
    u = (dx * ux + dy * uy) / length
    v = (-dx * uy + dy * ux) / length - 0.04 * math.sin(math.pi * min(max(u, 0.0), 1.0))
    if u < 0.0 or u > 1.0:
        return None
    pixel = 1.0 / (size * length)  # one pixel, in units of the feather's length
    # Below 32 pixels there is no room for a shaft beside the vane: the feather is one shape.
    shaft = max(0.012, 0.35 * pixel) if size >= 32 else 0.012
    if u < 0.09:
        # The cut nib, dark with ink, widening towards the barrel.
        return INK if abs(v) < max(shaft, 0.035 * u / 0.09) else None
    if u < 0.26 and abs(v) < max(shaft * 1.6, 0.022):
        return BARREL
    if abs(v) < shaft and u < 0.985:
        return SHAFT
    if u < 0.24:
        return None
    s = (u - 0.24) / 0.76
    width = (0.14 if v > 0 else 0.10) * (1.0 + 6.0 / size)
    half = width * (math.sin(math.pi * s) ** 0.6) * (1.0 - 0.3 * s)
    if abs(v) >= half:
        return None
    edge = max(0.22, 0.8 * pixel / max(half, 1e-6))
    if size >= 32 and abs(v) > half * (1.0 - edge):
        return VANE_EDGE
    if size >= 48:
        # Barbs sweeping from the shaft towards the tip.
        if ((u - abs(v) * 0.9) * 38.0) % 1.0 < 0.28:
            return BARB
    return VANE


def ripple(x, y, size):
    """A thin ring on the water around the nib, about a pixel wide at every size."""
    if size < 48:
        return False
    rx, ry = 0.22 * size, 0.055 * size
    ex, ey = (x - NIB[0]) * size / rx, (y - NIB[1] - 0.01) * size / ry
    ring = math.hypot(ex, ey)
    if ring == 0:
        return False
    slope = math.hypot(ex / (ring * rx), ey / (ring * ry))  # change of ring per pixel
    return abs(ring - 1.0) / slope < max(0.55, size / 180.0)


def render(size):
    """RGBA rows (top first), each a list of (r, g, b, a) bytes; 4x4 samples a pixel."""
    samples = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour = quill(x, y, size)
                    if colour is None and inside_tile(x, y, size):
                        colour = background(x, y)
                        if ripple(x, y, size):
                            colour = mix(colour, RIPPLE, 0.7)
                    if colour is None:
                        continue
                    acc[0] += colour[0]
                    acc[1] += colour[1]
                    acc[2] += colour[2]
                    acc[3] += 1.0
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(255 * c / acc[3])) for c in acc[:3])
                           + (int(round(255 * alpha)),))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def and_mask(rows):
    """One bit a pixel, set where the pixel is transparent; rows bottom first, 32-bit aligned."""
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, pixel in enumerate(row):
            if pixel[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def bitmap_header(size, bits, image_bytes):
    # The height counts the colour image and the mask together.
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, image_bytes, 0, 0, 0, 0)


def bitmap32(rows):
    size = len(rows)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask = and_mask(rows)
    return bitmap_header(size, 32, len(pixels) + len(mask)) + pixels + mask


def median_cut(colours, count):
    boxes = [sorted(set(colours))]
    while len(boxes) < count:
        def spread(box):
            return max(max(c[i] for c in box) - min(c[i] for c in box) for i in range(3))
        splittable = [b for b in boxes if len(b) > 1]
        if not splittable:
            break
        box = max(splittable, key=spread)
        channel = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: c[channel])
        half = len(box) // 2
        boxes.remove(box)
        boxes += [box[:half], box[half:]]
    return [tuple(sum(c[i] for c in box) // len(box) for i in range(3)) for box in boxes]


def bitmap8(rows):
    """256-colour palette; entry 0 is black, for transparent pixels, as the mask expects."""
    size = len(rows)
    opaque = [pixel[:3] for row in rows for pixel in row if pixel[3] >= 128]
    palette = [(0, 0, 0)] + median_cut(opaque, 255)
    palette += [(0, 0, 0)] * (256 - len(palette))
    cache = {}

    def index(colour):
        if colour not in cache:
            cache[colour] = min(range(1, 256), key=lambda i: sum(
                (a - b) ** 2 for a, b in zip(colour, palette[i])))
        return cache[colour]

    stride = (size + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, pixel in enumerate(row):
            line[x] = index(pixel[:3]) if pixel[3] >= 128 else 0
        pixels += line
    mask = and_mask(rows)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return bitmap_header(size, 8, len(pixels) + len(mask)) + table + bytes(pixels) + mask


def main():
    drawn = {}
    images = []
    for size, bits, as_png in IMAGES:
        if size not in drawn:
            drawn[size] = render(size)
        rows = drawn[size]
        if as_png:
            images.append(png(rows))
        elif bits == 8:
            images.append(bitmap8(rows))
        else:
            images.append(bitmap32(rows))

    directory = struct.pack("<HHH", 0, 1, len(IMAGES))
    offset = len(directory) + 16 * len(IMAGES)
    entries = b""
    for (size, bits, _), data in zip(IMAGES, images):
        # A width or height of 256 is written as 0; 256 colours as 0 too.
        side = size % 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(OUTPUT, "wb") as f:
        f.write(directory + entries + b"".join(images))
    print(OUTPUT)


if __name__ == "__main__":
    sys.exit(main())
