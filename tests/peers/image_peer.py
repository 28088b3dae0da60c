"""Pictures written and read by Pillow, an encoder and decoder independent of ours.

  image_peer.py write DIR   writes the test pictures into DIR, each with a file NAME.rgba of its
                            expected pixels (straight RGBA, rows top-down) where one is known
  image_peer.py read FILE   prints "WIDTH HEIGHT" and then one line of RRGGBBAA words per row
"""
import io
import sys

from PIL import Image

W, H = 16, 16


def palette_picture():
    # 12 colours, exactly representable in every lossless format, GIF's palette included.
    colours = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
               (0, 255, 255), (255, 0, 255), (128, 64, 32), (17, 34, 51), (200, 150, 100), (90, 90, 90)]
    picture = Image.new("P", (W, H))
    flat = [c for colour in colours for c in colour]
    picture.putpalette(flat + [0] * (768 - len(flat)))
    picture.putdata([(x * 3 + y * 5 + (x * y) % 7) % len(colours) for y in range(H) for x in range(W)])
    return picture


def save_rgba(path, picture):
    with open(path, "wb") as f:
        f.write(picture.convert("RGBA").tobytes())


def write(folder):
    p = palette_picture()
    rgb = p.convert("RGB")
    save_rgba(f"{folder}/picture.rgba", rgb)
    rgb.save(f"{folder}/picture.bmp")
    p.save(f"{folder}/picture.gif")
    rgb.save(f"{folder}/picture.png")
    rgb.save(f"{folder}/picture.tiff")                               # uncompressed
    rgb.save(f"{folder}/picture-lzw.tiff", compression="tiff_lzw")
    rgb.save(f"{folder}/picture.ico", sizes=[(W, H)])                # PNG inside
    rgb.save(f"{folder}/picture-bmp.ico", sizes=[(W, H)], bitmap_format="bmp")
    rgb.save(f"{folder}/picture.jpg", quality=100, subsampling=0)

    # Straight alpha in a PNG: the decoder must premultiply it.
    alpha = Image.new("RGBA", (4, 2))
    alpha.putdata([(200, 100, 50, 128), (255, 255, 255, 0), (10, 20, 30, 255), (255, 0, 0, 1),
                   (0, 255, 0, 254), (99, 99, 99, 77), (1, 2, 3, 4), (250, 251, 252, 253)])
    alpha.save(f"{folder}/alpha.png")
    save_rgba(f"{folder}/alpha.rgba", alpha)
    # The same in TIFF files (unassociated alpha, as Pillow writes it), and white at half opacity.
    alpha.save(f"{folder}/alpha.tiff")
    alpha.save(f"{folder}/alpha-lzw.tiff", compression="tiff_lzw")
    half_white = Image.new("RGBA", (2, 1))
    half_white.putdata([(255, 255, 255, 128), (255, 255, 255, 128)])
    half_white.save(f"{folder}/half-white.png")
    half_white.save(f"{folder}/half-white.tiff")

    # Two frames: only the first is the picture.
    second = Image.new("P", (W, H))
    second.putpalette(p.getpalette())
    second.putdata([2] * (W * H))
    p.save(f"{folder}/anim.gif", save_all=True, append_images=[second], duration=100, loop=0)

    # An orientation tag that would turn the picture: it must not be applied.
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.new("RGB", (16, 8), (0, 0, 255)).save(f"{folder}/turned.jpg", exif=exif.tobytes(), quality=95)

    # BMP files of several depths for the DIB section's reader (bottom-up, as Pillow writes them).
    rgb.crop((0, 0, 5, 3)).save(f"{folder}/rgb24.bmp")
    save_rgba(f"{folder}/rgb24.rgba", rgb.crop((0, 0, 5, 3)))
    p.crop((0, 0, 7, 3)).save(f"{folder}/pal8.bmp")
    save_rgba(f"{folder}/pal8.rgba", p.crop((0, 0, 7, 3)))
    mono = Image.new("1", (11, 3))
    mono.putdata([255 if (x + y) % 3 == 0 else 0 for y in range(3) for x in range(11)])
    mono.save(f"{folder}/mono1.bmp")
    save_rgba(f"{folder}/mono1.rgba", mono)


def read(path):
    picture = Image.open(path)
    picture.load()
    picture = picture.convert("RGBA")
    print(picture.width, picture.height)
    for y in range(picture.height):
        print(" ".join("%02x%02x%02x%02x" % picture.getpixel((x, y)) for x in range(picture.width)))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    elif sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit("unknown mode")
