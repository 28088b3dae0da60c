#!/usr/bin/python3
"""Writes the root window of the X display ($DISPLAY) to a PNG file: screenshot.py OUT.png

Reads the pixels with Xlib's XGetImage (through ctypes) and writes them with Pillow, so it needs
nothing beyond the packages the tests install."""
import ctypes
import ctypes.util
import sys

from PIL import Image


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as they are read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: screenshot.py OUT.png")
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    all_planes, z_pixmap = 0xFFFFFFFF, 2
    image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, width, height, all_planes, z_pixmap)
    if not image or image.contents.bits_per_pixel != 32:
        sys.exit("cannot read the screen as 32-bit pixels")
    pixels = image.contents
    data = ctypes.string_at(pixels.data, pixels.bytes_per_line * pixels.height)
    Image.frombuffer("RGB", (pixels.width, pixels.height), data, "raw", "BGRX", pixels.bytes_per_line, 1) \
        .save(sys.argv[1])
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
