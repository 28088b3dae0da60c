#!/usr/bin/python3
"""Reference pictures for the drawing tests, computed independently of the client's renderer.

Usage: drawing_reference.py FOLDER

FOLDER holds cases.json, a list of cases, and for each case the client's picture as raw pixels
(FILE: width x height 32-bit words, bytes blue, green, red, alpha, premultiplied, rows top-down).
Each case is checked against its reference and one line is printed per case:
"NAME ok" or "NAME FAIL: what differs". The exit status is 0 when the script ran to the end.

Kinds of cases:
- "rounded": an anti-aliased box with rounded corners, filled and ringed. The reference is drawn
  by cairo (a second rasteriser): pixels well outside the shape must be transparent and pixels
  well inside the fill or the ring must hold the exact premultiplied colour (a translucent ring
  over a translucent fill within 1); edge pixels may differ by the edge tolerance; the total
  alpha within 1 %. Edge pixels may differ by 40 (of 255) per channel: the two rasterisers
  approximate arcs and measure coverage each in their own way.
- "gradient": a picture filled by a horizontal or vertical gradient over colour stops, the
  reference computed by the gradient's formula with numpy, within 2 per channel.
- "scene": a picture on which fills and blends were drawn; the reference is built by numpy from
  the list of operations (solid fills, gradients and pictures, each opaque or at a constant
  alpha) with their clip rectangles, compared with a tolerance per operation: exact for opaque
  fills and clip edges, 1 for constant-alpha blends, 2 for gradients (3 blended).
"""

import json
import math
import os
import sys

import cairo
import numpy as np


def load(folder, case):
    width, height = case["width"], case["height"]
    raw = np.fromfile(os.path.join(folder, case["file"]), dtype=np.uint8)
    if raw.size != width * height * 4:
        raise ValueError("picture has %d bytes, expected %d" % (raw.size, width * height * 4))
    return raw.reshape(height, width, 4).astype(np.int32)  # B, G, R, A


def premultiplied(rgba):
    """The premultiplied B, G, R, A of a straight (r, g, b, a), each rounded to nearest."""
    r, g, b, a = rgba
    return np.array([round(b * a / 255), round(g * a / 255), round(r * a / 255), a], dtype=np.int32)


# --- rounded boxes ---------------------------------------------------------------------------

def rounded_path(ctx, x1, y1, x2, y2, r):
    if r <= 0:
        ctx.rectangle(x1, y1, x2 - x1, y2 - y1)
        return
    ctx.new_sub_path()
    ctx.arc(x2 - r, y1 + r, r, -math.pi / 2, 0)
    ctx.arc(x2 - r, y2 - r, r, 0, math.pi / 2)
    ctx.arc(x1 + r, y2 - r, r, math.pi / 2, math.pi)
    ctx.arc(x1 + r, y1 + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def box_geometry(case):
    """The box's shape as the client must draw it: the ring's width kept within 0 and half the
    smaller side, the shape inset by half the ring, the radius within half the shape."""
    width, height = case["width"], case["height"]
    ring = min(max(case["ring_width"], 0), min(width, height) / 2)
    inset = ring / 2
    shape_w, shape_h = width - 2 * inset, height - 2 * inset
    radius = min(max(case["radius"], 0), min(shape_w, shape_h) / 2)
    return ring, inset, radius


def cairo_box(case, fill, ring_colour):
    """(height, width, 4) B, G, R, A premultiplied, drawn by cairo."""
    width, height = case["width"], case["height"]
    ring, inset, radius = box_geometry(case)
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    ctx = cairo.Context(surface)
    rounded_path(ctx, inset, inset, width - inset, height - inset, radius)
    if fill is not None:
        ctx.set_source_rgba(*[c / 255 for c in fill])
        ctx.fill_preserve()
    if ring_colour is not None and ring > 0:
        ctx.set_line_width(ring)
        ctx.set_line_cap(cairo.LINE_CAP_BUTT)
        ctx.set_line_join(cairo.LINE_JOIN_MITER)
        ctx.set_miter_limit(4.0)
        ctx.set_source_rgba(*[c / 255 for c in ring_colour])
        ctx.stroke()
    surface.flush()
    stride = surface.get_stride()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(height, stride)[:, : width * 4]
    return data.reshape(height, width, 4).astype(np.int32)


def solid_everywhere(mask, value):
    """Pixels where the mask holds the value at the pixel and at its eight neighbours (edges of
    the picture count as 0)."""
    padded = np.pad(mask, 1, constant_values=0)
    result = np.ones(mask.shape, dtype=bool)
    height, width = mask.shape
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            result &= padded[dy : dy + height, dx : dx + width] == value
    return result


def check_rounded(ours, case):
    fill = case["fill"]
    ring_colour = case["ring"]
    ring, _, _ = box_geometry(case)
    if ring <= 0:
        ring_colour = None
    reference = cairo_box(case, fill, ring_colour)
    # Where the fill and the ring lie, each drawn alone in opaque white.
    fill_cover = cairo_box(case, (255, 255, 255, 255), None)[:, :, 3]
    ring_cover = (
        cairo_box(case, None, (255, 255, 255, 255))[:, :, 3] if ring_colour is not None else np.zeros_like(fill_cover)
    )
    problems = []

    outside = solid_everywhere(fill_cover, 0) & solid_everywhere(ring_cover, 0)
    if np.any(ours[outside] != 0):
        problems.append("%d pixels outside the shape not transparent" % np.count_nonzero(np.any(ours[outside] != 0, axis=1)))

    blank = np.zeros(4, dtype=np.int32)
    fill_value = premultiplied(fill) if fill is not None else blank
    in_fill = solid_everywhere(fill_cover, 255) & solid_everywhere(ring_cover, 0)
    if np.any(ours[in_fill] != fill_value):
        bad = ours[in_fill][np.any(ours[in_fill] != fill_value, axis=1)]
        problems.append("%d fill pixels differ, e.g. %s for %s" % (len(bad), bad[0].tolist(), fill_value.tolist()))

    if ring_colour is not None:
        ring_value = premultiplied(ring_colour)
        a = ring_colour[3] / 255
        # The ring over what lies under it: the fill inside the shape's outline, nothing outside.
        over_fill = np.array([ring_value[i] + fill_value[i] * (1 - a) for i in range(4)])
        in_ring = solid_everywhere(ring_cover, 255)
        under_fill = in_ring & solid_everywhere(fill_cover, 255)
        under_nothing = in_ring & solid_everywhere(fill_cover, 0)
        exact = ring_colour[3] == 255 or fill is None
        for where, value in ((under_fill, over_fill), (under_nothing, ring_value.astype(float))):
            if not np.any(where):
                continue
            difference = np.abs(ours[where] - value)
            allowed = 0.5 if exact else 1.0
            if np.any(difference > allowed):
                problems.append("%d ring pixels differ by up to %.1f" % (np.count_nonzero(np.any(difference > allowed, axis=1)), difference.max()))

    tolerance = case.get("edge_tolerance", 40)
    edge = ~(outside | in_fill | (solid_everywhere(ring_cover, 255) if ring_colour is not None else False))
    if np.any(edge):
        difference = np.abs(ours[edge] - reference[edge]).max()
        if os.environ.get("MOX_DRAWING_REFERENCE_VERBOSE"):
            print("# %s: edge pixels differ by up to %d" % (case["name"], difference))
        if difference > tolerance:
            problems.append("edge pixels differ by up to %d (tolerance %d)" % (difference, tolerance))

    ours_alpha, reference_alpha = ours[:, :, 3].sum(), reference[:, :, 3].sum()
    if reference_alpha == 0:
        if ours_alpha != 0:
            problems.append("total alpha %d where the reference is transparent" % ours_alpha)
    elif abs(ours_alpha - reference_alpha) > 0.01 * reference_alpha:
        problems.append("total alpha %d against %d" % (ours_alpha, reference_alpha))
    return problems


# --- gradients -------------------------------------------------------------------------------

def gradient_values(length, stops):
    """(length, 3) R, G, B along a gradient of `length` pixels over the stops: n - 1 segments,
    segment i from length * i // (n - 1) to length * (i + 1) // (n - 1), pixel x of a segment
    taking c1 + (c2 - c1) * (x - x1) / (x2 - x1)."""
    values = np.zeros((length, 3))
    if len(stops) == 0:
        return values
    if len(stops) == 1:
        values[:] = stops[0][:3]
        return values
    segments = len(stops) - 1
    for i in range(segments):
        x1, x2 = length * i // segments, length * (i + 1) // segments
        if x2 <= x1:
            continue
        c1, c2 = np.array(stops[i][:3], float), np.array(stops[i + 1][:3], float)
        for x in range(x1, x2):
            values[x] = c1 + (c2 - c1) * (x - x1) / (x2 - x1)
    return values


def gradient_picture(width, height, stops, horizontal):
    """(height, width, 4) B, G, R, A of an opaque gradient."""
    values = gradient_values(width if horizontal else height, stops)
    picture = np.zeros((height, width, 4))
    for channel, source in ((2, 0), (1, 1), (0, 2)):
        if horizontal:
            picture[:, :, channel] = values[:, source][np.newaxis, :]
        else:
            picture[:, :, channel] = values[:, source][:, np.newaxis]
    picture[:, :, 3] = 255
    return picture


def check_gradient(ours, case):
    expected = gradient_picture(case["width"], case["height"], case["stops"], case["horizontal"])
    difference = np.abs(ours - expected).max() if ours.size else 0
    if difference > 2:
        return ["differs by up to %.1f from the formula" % difference]
    return []


# --- scenes ----------------------------------------------------------------------------------

def clipped(rect, clip, width, height):
    left, top, right, bottom = rect
    if clip is not None:
        left, top = max(left, clip[0]), max(top, clip[1])
        right, bottom = min(right, clip[2]), min(bottom, clip[3])
    left, top = max(left, 0), max(top, 0)
    right, bottom = min(right, width), min(bottom, height)
    return left, top, max(left, right), max(top, bottom)


def over(picture, area, source, alpha):
    """Constant-alpha OVER of a straight colour picture (alpha 0..255) on an opaque picture."""
    left, top, right, bottom = area
    a = alpha / 255
    region = picture[top:bottom, left:right, :3]
    picture[top:bottom, left:right, :3] = source * a + region * (1 - a)


def check_scene(ours, case):
    width, height = case["width"], case["height"]
    expected = np.zeros((height, width, 4))
    expected[:, :, :3] = np.array(case["background"][2::-1], float)
    expected[:, :, 3] = 255
    tolerance = np.zeros((height, width))
    for op in case["operations"]:
        area = clipped(op["rect"], op.get("clip"), width, height)
        left, top, right, bottom = area
        if right <= left or bottom <= top:
            continue
        kind = op["kind"]
        if kind == "fill":
            colour = np.array(op["color"][2::-1], float)
            if op.get("alpha", 255) == 255:
                expected[top:bottom, left:right, :3] = colour
            else:
                over(expected, area, colour, op["alpha"])
                tolerance[top:bottom, left:right] = np.maximum(tolerance[top:bottom, left:right], 1)
        elif kind in ("hgradient", "vgradient"):
            horizontal = kind == "hgradient"
            full = op["rect"]
            picture = gradient_picture(full[2] - full[0], full[3] - full[1], op["stops"], horizontal)
            part = picture[top - full[1] : bottom - full[1], left - full[0] : right - full[0], :3]
            alpha = op.get("alpha", 255)
            if alpha == 255:
                expected[top:bottom, left:right, :3] = part
                tolerance[top:bottom, left:right] = np.maximum(tolerance[top:bottom, left:right], 2)
            else:
                over(expected, area, part, alpha)
                tolerance[top:bottom, left:right] = np.maximum(tolerance[top:bottom, left:right], 3)
        elif kind == "image":
            # A picture (straight R, G, B, A rows) from its source rectangle onto the rectangle,
            # each pixel taking the source pixel under its centre (the left or upper one on an
            # edge), premultiplied and composited over at the constant alpha.
            pixels = np.array(op["pixels"], float)  # (rows, columns, 4)
            sl, st, sr, sb = op["source"]
            dl, dt, dr, db = op["rect"]
            xs = sl + np.ceil((np.arange(left, right) - dl + 0.5) * (sr - sl) / (dr - dl)).astype(int) - 1
            ys = st + np.ceil((np.arange(top, bottom) - dt + 0.5) * (sb - st) / (db - dt)).astype(int) - 1
            source = pixels[ys][:, xs]
            a = op.get("alpha", 255) / 255 * source[:, :, 3:4] / 255
            colour = source[:, :, 2::-1]  # B, G, R
            region = expected[top:bottom, left:right, :3]
            expected[top:bottom, left:right, :3] = colour * a + region * (1 - a)
            exact = op.get("alpha", 255) == 255 and np.all((pixels[:, :, 3] == 0) | (pixels[:, :, 3] == 255))
            tolerance[top:bottom, left:right] = np.maximum(tolerance[top:bottom, left:right], 0 if exact else 1)
        else:
            return ["unknown operation %s" % kind]
    difference = np.abs(ours - expected).max(axis=2)
    bad = difference > tolerance + 0.5
    if np.any(bad):
        y, x = np.argwhere(bad)[0]
        return [
            "%d pixels differ, first at (%d, %d): %s for %s"
            % (np.count_nonzero(bad), x, y, ours[y, x].tolist(), np.round(expected[y, x], 1).tolist())
        ]
    return []


CHECKS = {"rounded": check_rounded, "gradient": check_gradient, "scene": check_scene}


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "cases.json")) as f:
        cases = json.load(f)
    for case in cases:
        try:
            problems = CHECKS[case["kind"]](load(folder, case), case)
        except Exception as error:  # a broken case is a failed case, not a broken run
            problems = ["%s: %s" % (type(error).__name__, error)]
        print("%s %s" % (case["name"], "ok" if not problems else "FAIL: " + "; ".join(problems)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
