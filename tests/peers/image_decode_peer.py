"""Pictures for the decoder's tests, written by encoders independent of ours: Pillow, zlib (the
interlaced PNG files, which Pillow does not write), libjpeg-turbo's jpegtran (a progressive JPEG of
many scans) and a run-length BMP file written here byte by byte (Pillow writes none).

  image_decode_peer.py write DIR   writes every picture into DIR, each as NAME.EXT
"""
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image


def picture(width, height, alpha=False, seed=1):
    # Gradients under noise, so that no format compresses it to nothing; varying alpha.
    y, x = np.mgrid[0:height, 0:width]
    rng = np.random.default_rng(seed)
    channels = [(x * 255 // max(1, width - 1)), (y * 255 // max(1, height - 1)), ((x ^ y) & 0xFF) // 2]
    channels = [(c + rng.integers(0, 48, size=(height, width))) & 0xFF for c in channels]
    if alpha:
        channels.append(np.where(x % 7 == 0, 255, np.where(y % 5 == 0, 0, (x * 3 + y) % 256)))
    return np.stack(channels, axis=-1).astype(np.uint8)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def interlaced_png(pixels):
    # Adam7 (the PNG standard, §8.2): seven passes of sub-images, each row led by filter byte 0.
    height, width, channels = pixels.shape
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        if x0 >= width:
            continue
        for y in range(y0, height, dy):
            raw += b"\0" + pixels[y, x0::dx].tobytes()
    colour_type = 6 if channels == 4 else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(raw), 6)) +
            png_chunk(b"IEND", b""))


def rle8_bmp(width, height):
    # 8-bit run-length BMP (compression 1), bottom-up: runs of eight pixels, an end of line after
    # each row and an end of bitmap after the last.
    palette = b"".join(struct.pack("<BBBB", i, 255 - i, (i * 7) & 0xFF, 0) for i in range(256))
    data = bytearray()
    for y in range(height):
        for x in range(0, width, 8):
            data += bytes([min(8, width - x), (x + 3 * y) & 0xFF])
        data += b"\0\0" if y < height - 1 else b"\0\1"
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + bytes(data)


def many_scans_script():
    # Every component's DC coefficient in ten scans of successive approximation, then each AC
    # coefficient of the luminance in a scan of its own and the chrominance's in one scan each:
    # 95 scans, within the 100 jpegtran reads.
    lines = []
    for component in range(3):
        lines.append(f"{component}: 0 0 0 9;")
        lines += [f"{component}: 0 0 {k} {k - 1};" for k in range(9, 0, -1)]
    lines += [f"0: {k} {k} 0 0;" for k in range(1, 64)]
    lines += ["1: 1 63 0 0;", "2: 1 63 0 0;"]
    return "\n".join(lines) + "\n"


def write(folder):
    opaque = Image.fromarray(picture(300, 200))
    with_alpha = Image.fromarray(picture(300, 200, alpha=True), "RGBA")
    with_alpha.save(f"{folder}/alpha.png")
    opaque.save(f"{folder}/opaque.png")
    opaque.save(f"{folder}/baseline.jpg", quality=90)
    opaque.save(f"{folder}/progressive.jpg", quality=90, progressive=True)
    opaque.quantize(256).save(f"{folder}/picture.gif")
    opaque.save(f"{folder}/picture.bmp")
    opaque.save(f"{folder}/picture.tiff", compression="tiff_lzw")
    opaque.resize((64, 48)).save(f"{folder}/bmp-icon.ico", sizes=[(64, 48)], bitmap_format="bmp")
    opaque.resize((64, 48)).save(f"{folder}/png-icon.ico", sizes=[(64, 48)])
    with open(f"{folder}/rle.bmp", "wb") as f:
        f.write(rle8_bmp(300, 200))
    for width, height in [(64, 64), (301, 201), (300, 200)]:
        with open(f"{folder}/interlaced-{width}x{height}.png", "wb") as f:
            f.write(interlaced_png(picture(width, height, alpha=True, seed=width)))

    # Large enough that the decoder is handed many pieces.
    Image.fromarray(picture(1200, 800, alpha=True), "RGBA").save(f"{folder}/large.png")
    Image.fromarray(picture(1600, 1200)).save(f"{folder}/large.jpg", quality=95)

    # A progressive JPEG whose every scan makes the decoder go over the whole picture again.
    Image.fromarray(picture(1024, 1024)).save(f"{folder}/scans-source.jpg", quality=90)
    with open(f"{folder}/scans.txt", "w") as f:
        f.write(many_scans_script())
    subprocess.run(["jpegtran", "-scans", f"{folder}/scans.txt", "-outfile", f"{folder}/many-scans.jpg",
                    f"{folder}/scans-source.jpg"], check=True)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        sys.exit(__doc__)
