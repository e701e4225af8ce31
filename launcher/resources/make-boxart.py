#!/usr/bin/env python3
"""Draws the Quillmarsh box art and writes it as boxart.jpg beside this script.

Run by hand after changing the picture; the build only compiles the committed JPEG.
Needs ImageMagick's `convert` and the DejaVu fonts (fonts-dejavu-core).

The picture: a misty marsh at dawn, a quill dipping its nib into the still water, and the
title above. It is drawn four times larger than it is stored, then scaled down, so that
thin lines come out smooth.
"""

import math
import os
import random
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 171, 241
SCALE = 4
W, H = WIDTH * SCALE, HEIGHT * SCALE
HORIZON = int(H * 0.60)
NIB = (int(W * 0.43), int(H * 0.80))
TIP = (int(W * 0.83), int(H * 0.215))

TITLE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"
BYLINE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "boxart.jpg")


def convert(*args):
    subprocess.run(["convert", *map(str, args)], check=True)


def mvg(lines):
    # Handed over inline: ImageMagick's default policy refuses "@file" arguments.
    return "\n".join(lines)


def along(t, a, b):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)


def treeline(rng):
    """A low band of distant alders and willows: overlapping round crowns on the horizon."""
    lines = ["fill '#5f7472'", f"rectangle 0,{HORIZON - 12} {W},{HORIZON}"]
    x = -10.0
    while x < W + 10:
        radius = rng.uniform(9, 22) if rng.random() < 0.75 else rng.uniform(24, 36)
        y = HORIZON - 10 - radius * rng.uniform(0.3, 0.8)
        lines.append(f"ellipse {x:.1f},{y:.1f} {radius:.1f},{radius * 0.9:.1f} 0,360")
        x += radius * rng.uniform(0.8, 1.4)
    return lines


def reeds(rng):
    """Dark reeds and bulrushes framing the lower corners."""
    lines = ["stroke-linecap round", "fill none"]
    clumps = [(W * 0.06, 1.0), (W * 0.17, 0.8), (W * 0.90, 1.05), (W * 0.97, 0.85),
              (W * 0.70, 0.55)]
    heads = []
    for base_x, size in clumps:
        for _ in range(int(9 * size) + 3):
            x0 = base_x + rng.uniform(-26, 26)
            y0 = H + 10
            height = rng.uniform(0.22, 0.40) * H * size
            lean = rng.uniform(-40, 40)
            x1, y1 = x0 + lean, y0 - height
            cx, cy = x0 + lean * 0.2, y0 - height * 0.6
            width = rng.uniform(2.5, 5.0)
            shade = rng.choice(["#1a2b28", "#21342f", "#16241f", "#2a3b30"])
            lines.append(f"stroke '{shade}' stroke-width {width:.1f}")
            lines.append(f"path 'M {x0:.1f},{y0:.1f} Q {cx:.1f},{cy:.1f} {x1:.1f},{y1:.1f}'")
            if rng.random() < 0.35:
                heads.append((x1 + (cx - x1) * 0.12, y1 + (cy - y1) * 0.12, x1, y1))
    for hx, hy, x1, y1 in heads:
        # A bulrush head: a short brown cigar just below the tip of its stem.
        dx, dy = hx - x1, hy - y1
        norm = math.hypot(dx, dy) or 1.0
        ux, uy = dx / norm, dy / norm
        ax, ay = x1 + ux * 10, y1 + uy * 10
        bx, by = x1 + ux * 42, y1 + uy * 42
        lines.append("stroke '#3b2a1b' stroke-width 11")
        lines.append(f"line {ax:.1f},{ay:.1f} {bx:.1f},{by:.1f}")
    return lines


def quill():
    """The feather: a curved shaft, an asymmetric vane with barbs, and an inked nib."""
    sx, sy = NIB
    tx, ty = TIP
    length = math.hypot(tx - sx, ty - sy)
    ux, uy = (tx - sx) / length, (ty - sy) / length  # along the shaft, towards the tip
    nx, ny = -uy, ux  # across it

    def point(t, offset):
        bend = math.sin(math.pi * t) * length * 0.045
        return (sx + ux * t * length + nx * (offset + bend),
                sy + uy * t * length + ny * (offset + bend))

    def vane_edge(side, width):
        pts = []
        for i in range(41):
            t = 0.24 + 0.76 * i / 40
            s = (t - 0.24) / 0.76
            half = width * (math.sin(math.pi * s) ** 0.65) * (1.0 - 0.35 * s)
            pts.append(point(t, side * half))
        return pts

    left = vane_edge(+1, length * 0.085)
    right = vane_edge(-1, length * 0.060)
    outline = left + list(reversed(right))
    poly = " ".join(f"{x:.1f},{y:.1f}" for x, y in outline)

    lines = [
        "stroke none", "fill '#f1ead6'", f"polygon {poly}",
    ]
    # Barbs: fine lines sweeping from the shaft towards the tip of the feather.
    lines += ["fill none", "stroke '#c9bc98' stroke-width 1.6"]
    for i in range(1, 46):
        t = 0.26 + 0.72 * i / 46
        for side, edge in ((+1, left), (-1, right)):
            index = min(40, max(0, int(round((t - 0.24) / 0.76 * 40))))
            ex, ey = edge[index]
            bx, by = point(t - 0.05, 0)
            lines.append(f"line {bx:.1f},{by:.1f} {ex:.1f},{ey:.1f}")
    # Two splits in the vane, as on a feather that has been used.
    lines += ["stroke '#8fa29c' stroke-width 2.2"]
    for t, side, edge in ((0.52, +1, left), (0.70, -1, right)):
        index = int(round((t - 0.24) / 0.76 * 40))
        ex, ey = edge[index]
        bx, by = point(t - 0.035, side * 8)
        lines.append(f"line {bx:.1f},{by:.1f} {ex:.1f},{ey:.1f}")
    # Shaft, thicker at the barrel.
    shaft = " ".join(f"{x:.1f},{y:.1f}" for x, y in (point(i / 40 * 0.985, 0) for i in range(41)))
    lines += ["stroke '#9b7b4b' stroke-width 5", f"polyline {shaft}"]
    barrel = " ".join(f"{x:.1f},{y:.1f}" for x, y in (point(0.02 + i / 20 * 0.24, 0)
                                                          for i in range(21)))
    lines += ["stroke '#d9c9a0' stroke-width 9", f"polyline {barrel}"]
    # The cut nib, dark with ink.
    a, b = point(0.0, 0), point(0.075, 0)
    c, d = point(0.075, 6), point(0.075, -6)
    lines += ["stroke none", "fill '#17201f'",
              f"polygon {a[0]:.1f},{a[1]:.1f} {c[0]:.1f},{c[1]:.1f} {d[0]:.1f},{d[1]:.1f}",
              "stroke '#17201f' stroke-width 6", f"line {b[0]:.1f},{b[1]:.1f} {a[0]:.1f},{a[1]:.1f}"]
    return lines


def ripples():
    x, y = NIB
    lines = ["fill none"]
    for i, (rx, alpha) in enumerate(((26, 0.75), (58, 0.55), (98, 0.38), (146, 0.22))):
        lines.append(f"stroke 'rgba(236,238,226,{alpha})' stroke-width {3.2 - i * 0.5:.1f}")
        lines.append(f"ellipse {x},{y + 4} {rx},{rx * 0.22:.1f} 0,360")
    return lines


def main():
    rng = random.Random(1994)
    with tempfile.TemporaryDirectory() as tmp:
        def layer(name):
            return os.path.join(tmp, name + ".png")

        # Sky and water: a cold dusk above, a pale dawn on the horizon, dark peat water.
        convert("-size", f"{W}x{HORIZON}", "gradient:#2b4252-#d6d3bf", layer("sky"))
        convert("-size", f"{W}x{H - HORIZON}", "gradient:#a8b6ae-#15292a", layer("water"))
        convert(layer("sky"), layer("water"), "-append", layer("base"))

        # A low sun behind the mist.
        convert("-size", f"{W}x{H}", "xc:none", "-fill", "#fff6dc",
                "-draw", f"circle {W * 0.30:.0f},{HORIZON - 70} {W * 0.30 + 46:.0f},{HORIZON - 70}",
                "-blur", "0x30", layer("sun"))

        # Distant trees and their reflection, softened by distance.
        convert("-size", f"{W}x{H}", "xc:none",
                "-draw", mvg(treeline(rng)),
                "-blur", "0x2.5", layer("trees"))
        convert(layer("trees"), "-flip", "-roll", f"+0+{2 * HORIZON - H}",
                "-channel", "A", "-evaluate", "multiply", "0.35", "+channel",
                "-blur", "0x6", layer("trees-reflected"))

        # Banks of mist lying over the water.
        mist = ["fill 'rgba(238,240,232,0.85)'"]
        for cx, cy, rx, ry in ((W * 0.2, HORIZON - 6, 260, 26), (W * 0.75, HORIZON + 10, 300, 30),
                               (W * 0.45, HORIZON + 70, 340, 22), (W * 0.1, HORIZON + 150, 220, 20),
                               (W * 0.85, HORIZON - 40, 200, 18)):
            mist.append(f"ellipse {cx:.0f},{cy:.0f} {rx},{ry} 0,360")
        convert("-size", f"{W}x{H}", "xc:none", "-draw", mvg(mist),
                "-blur", "0x22", layer("mist"))

        # The quill and its faint reflection under the nib.
        convert("-size", f"{W}x{H}", "xc:none", "-draw", mvg(quill()),
                layer("quill"))
        convert(layer("quill"), "-fill", "black", "-colorize", "100", "-channel", "A",
                "-evaluate", "multiply", "0.5", "+channel", "-blur", "0x8", "-roll", "+10+12",
                layer("quill-shadow"))
        convert("-size", f"{W}x{H}", "xc:none",
                "(", layer("quill"), "-crop", f"{W}x{NIB[1]}+0+0", "+repage", "-flip",
                "-channel", "A", "-evaluate", "multiply", "0.22", "+channel", "-blur", "0x5", ")",
                "-geometry", f"+0+{NIB[1]}", "-composite", layer("quill-reflected"))

        convert("-size", f"{W}x{H}", "xc:none",
                "-draw", mvg(ripples()), "-blur", "0x1",
                layer("ripples"))
        convert("-size", f"{W}x{H}", "xc:none",
                "-draw", mvg(reeds(rng)), layer("reeds"))

        # Title with a soft shadow, and the publisher's line at the foot.
        title = ["-font", TITLE_FONT, "-pointsize", "78", "-kerning", "1", "-gravity", "north"]
        convert("-size", f"{W}x{H}", "xc:none", *title, "-fill", "rgba(10,20,24,0.9)",
                "-annotate", "+4+52", "QUILLMARSH", "-blur", "0x6", layer("title-shadow"))
        convert("-size", f"{W}x{H}", "xc:none", *title, "-fill", "#f3ead0",
                "-stroke", "#3d3222", "-strokewidth", "1.5",
                "-annotate", "+0+46", "QUILLMARSH",
                "-stroke", "none", "-fill", "#d8cba6", "-font", BYLINE_FONT,
                "-pointsize", "25", "-kerning", "7", "-annotate", "+0+140",
                "AN ADVENTURE IN THE FENS", layer("title"))
        convert("-size", f"{W}x{H}", "xc:none", "-gravity", "south", "-font", BYLINE_FONT,
                "-pointsize", "24", "-kerning", "9", "-fill", "rgba(226,220,200,0.8)",
                "-annotate", "+0+22", "VARNOK", layer("publisher"))

        # Darkened corners and a thin gilt frame pull the eye to the middle.
        convert("-size", f"{W}x{H}", "radial-gradient:none-rgba(0,0,0,0.55)",
                layer("vignette"))
        frame = ["fill none", "stroke '#c7b688' stroke-width 3",
                 f"rectangle 14,14 {W - 15},{H - 15}"]
        convert("-size", f"{W}x{H}", "xc:none",
                "-draw", mvg(frame), layer("frame"))

        stack = ["sun", "trees", "trees-reflected", "mist", "quill-reflected", "ripples",
                 "quill-shadow", "quill", "reeds", "vignette", "title-shadow", "title",
                 "publisher", "frame"]
        args = [layer("base")]
        for name in stack:
            args += [layer(name), "-composite"]
        # Baseline JFIF, YCbCr with 2x2 chroma subsampling, no metadata.
        convert(*args, "-filter", "Lanczos", "-resize", f"{WIDTH}x{HEIGHT}!",
                "-colorspace", "sRGB", "-type", "TrueColor", "-strip", "-interlace", "none",
                "-sampling-factor", "2x2,1x1,1x1", "-quality", "88", f"jpeg:{OUTPUT}")
    print(OUTPUT)


if __name__ == "__main__":
    sys.exit(main())
