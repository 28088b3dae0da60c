#!/usr/bin/python3
"""Whole picture files of every format the station reads, written by encoders independent of ours
(Pillow, libjpeg-turbo's cjpeg, libtiff's tiffcp), for the tests of the picture-end check and of the
JPEG segment walk.

  picture_end_peer.py write DIR

writes the files into DIR and prints one line per file: its name, then key=value facts about it
that another reader found: for a JPEG file, from libjpeg's own trace of its markers (djpeg -verbose
-verbose), "scans" (its start-of-scan markers), "progressive" (1 for a progressive frame),
"restarts" (1 when it defines a restart interval) and "end" (the length of the picture itself,
before any bytes appended after its end marker); for a TIFF file, from tiffinfo, "tiled" (1 or 0)
and "pages".
"""
import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image


def noise(width, height, seed):
    r = random.Random(seed)
    return Image.frombytes("RGB", (width, height), bytes(r.randrange(256) for _ in range(width * height * 3)))


def run(*command, stdin=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)


def cjpeg(picture, *options):
    ppm = io.BytesIO()
    picture.save(ppm, "PPM")
    return run("cjpeg", *options, stdin=ppm.getvalue()).stdout


def jpeg_facts(path, end):
    trace = run("djpeg", "-verbose", "-verbose", "-outfile", os.devnull, path).stderr.decode()
    lines = trace.splitlines()
    return dict(scans=sum(line.startswith("Start Of Scan") for line in lines),
                progressive=int(any(line.startswith("Start Of Frame 0xc2") for line in lines)),
                restarts=int(any(line.startswith("Define Restart Interval") for line in lines)), end=end)


def tiff_facts(path):
    info = run("tiffinfo", path).stdout.decode()
    return dict(tiled=int("Tile Width:" in info), pages=info.count("TIFF Directory at offset"))


def exif_with_thumbnail(thumbnail):
    """An APP1 Exif segment whose second directory carries a whole JPEG thumbnail (Exif 2.3, §4.5.4),
    with its own start and end of image inside the segment."""
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHII", 0x0112, 3, 1, 1)  # Orientation 1
    ifd1_offset = 8 + len(ifd0) + 4
    ifd1_size = 2 + 2 * 12 + 4
    thumbnail_offset = ifd1_offset + ifd1_size
    ifd1 = (struct.pack("<H", 2) + struct.pack("<HHII", 0x0201, 4, 1, thumbnail_offset) +
            struct.pack("<HHII", 0x0202, 4, 1, len(thumbnail)) + struct.pack("<I", 0))
    tiff = b"II*\0" + struct.pack("<I", 8) + ifd0 + struct.pack("<I", ifd1_offset) + ifd1 + thumbnail
    payload = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def write(folder):
    facts = {}  # name: facts, in the order written

    def keep(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        facts[name] = {}
        return path

    def save(name, picture, form, **options):
        out = io.BytesIO()
        picture.save(out, form, **options)
        return keep(name, out.getvalue())

    picture = noise(24, 16, 1)
    save("picture.png", picture, "PNG")
    save("picture.gif", picture.convert("P"), "GIF")
    bmp = bytearray(open(save("picture.bmp", picture, "BMP"), "rb").read())
    bmp[2:6] = b"\0\0\0\0"  # the file size, as some writers leave it
    keep("size0.bmp", bytes(bmp))
    save("picture.ico", picture, "ICO", sizes=[(16, 16)])
    save("bmp-inside.ico", picture, "ICO", sizes=[(16, 16)], bitmap_format="bmp")

    jpegs = {}
    for seed, (name, options, size) in enumerate((
            ("baseline.jpg", (), (24, 16)), ("progressive.jpg", ("-progressive",), (24, 16)),
            ("restart.jpg", ("-restart", "1B"), (32, 32)),
            ("progressive-restart.jpg", ("-progressive", "-restart", "1"), (32, 48)))):
        jpegs[name] = cjpeg(noise(*size, 10 + seed), "-quality", "90", *options)
    baseline = jpegs["baseline.jpg"]
    # Segments whose length field is below 2, which libjpeg reads as their length field alone and
    # reads on after: an APP15 of length 0 before the first scan, a comment of length 1 before the
    # third.
    progressive = jpegs["progressive.jpg"]
    first = progressive.index(b"\xff\xda")
    third = progressive.index(b"\xff\xda", progressive.index(b"\xff\xda", first + 2) + 2)
    jpegs["progressive-bogus-lengths.jpg"] = (progressive[:first] + b"\xff\xef\x00\x00" + progressive[first:third] +
                                              b"\xff\xfe\x00\x01" + progressive[third:])
    jpegs["exif-thumbnail.jpg"] = baseline[:2] + exif_with_thumbnail(cjpeg(noise(8, 8, 9), "-quality", "50")) + \
        baseline[2:]
    # Bytes after the end marker, as phone cameras append them: two, and a second whole picture.
    appended = {"trailing.jpg": baseline + b"\0\0", "second-picture-after.jpg": baseline + jpegs["progressive.jpg"]}
    for name, data in list(jpegs.items()) + list(appended.items()):
        path = keep(name, data)
        facts[name] = jpeg_facts(path, len(baseline) if name in appended else len(data))

    # Pillow writes its directory first and the strip after it; libtiff (tiffcp) its strips first
    # and the directory after them.
    source = save("directory-first.tif", noise(24, 40, 3), "TIFF")
    second = os.path.join(folder, "second-page.tif")
    noise(8, 8, 4).save(second, "TIFF")
    for name, options in (("stripped.tif", ("-c", "none", "-r", "8", source)),
                          ("stripped-lzw-big-endian.tif", ("-B", "-c", "lzw", "-r", "4", source)),
                          ("tiled.tif", ("-c", "none", "-t", "-w", "16", "-l", "16", source)),
                          ("tiled-lzw.tif", ("-c", "lzw", "-t", "-w", "16", "-l", "16", source)),
                          ("two-pages.tif", ("-c", "none", source, second))):
        run("tiffcp", *options, os.path.join(folder, name))
        facts[name] = {}
    os.unlink(second)
    for name in facts:
        if name.endswith(".tif"):
            facts[name] = tiff_facts(os.path.join(folder, name))

    for name, known in facts.items():
        print(" ".join([name] + ["%s=%s" % item for item in sorted(known.items())]))


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "write":
        sys.exit(__doc__)
    write(sys.argv[2])


if __name__ == "__main__":
    main()
