#!/usr/bin/python3
"""Writes the small pictures that src/raster/decode_test.cpp decodes.

Run from anywhere: ./tests/data/make-fixtures.py. PNG, GIF, TIFF and PNM files
are written byte by byte here, so that every field is the one the test
expects; JPEG, WebP, BMP and TGA go through PIL; HEIC and AVIF through
heif-enc (Debian's libheif-examples), and are only rewritten when it is
installed. The pixel formulas are repeated in the test on purpose.
"""
import io
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


# --- the pictures ---------------------------------------------------------

# Four flat quadrants, for lossy formats: compared with a tolerance.
QUADRANTS = [(220, 30, 30), (30, 200, 60), (40, 60, 210), (240, 220, 40)]


def quadrant_image(width, height, mode="RGB", alpha=None):
    im = Image.new(mode, (width, height))
    for y in range(height):
        for x in range(width):
            q = (1 if x >= width // 2 else 0) + (2 if y >= height // 2 else 0)
            c = QUADRANTS[q]
            if mode == "RGBA":
                c = c + (alpha[q],)
            im.putpixel((x, y), c)
    return im


# Small exact pictures: channel values from the position.
def grid_rgba(x, y):
    return (x * 50, y * 100, 200 - x * 40, 255 - x * 30)


def grid_rgb(x, y):
    return grid_rgba(x, y)[:3]


# --- PNG, written by hand ---------------------------------------------------


def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, color_type, depth, pixel, plte=None, trns=None, interlace=False):
    """pixel(x, y) gives the tuple of samples of one pixel."""
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = range(x0, width, dx)
        if not xs:
            continue
        for y in range(y0, height, dy):
            samples = [s for x in xs for s in pixel(x, y)]
            raw += b"\0" + pack_row(samples, depth)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlace else 0)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
    if plte:
        out += png_chunk(b"PLTE", bytes(c for rgb in plte for c in rgb))
    if trns:
        out += png_chunk(b"tRNS", bytes(trns))
    return out + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b"")


# 16-bit samples whose low byte differs from the high one but is close
# enough that dropping it and rounding agree on the high byte.
RGBA16 = [
    [(0x12, 0x34, 0x56, 0xFF), (0xF0, 0x80, 0x00, 0x80), (0x00, 0x00, 0x00, 0x00), (0xFF, 0xFF, 0xFF, 0x40)],
    [(0x01, 0x02, 0x03, 0xFE), (0x7F, 0x80, 0x81, 0xFF), (0xAA, 0x55, 0xAA, 0x55), (0x33, 0x66, 0x99, 0xCC)],
]


def wide(hi):
    lo = hi - 0x11 if hi >= 0x11 else hi + 0x11
    return hi << 8 | lo


def make_png():
    write("png-rgba16.png", png(4, 2, 6, 16, lambda x, y: tuple(wide(c) for c in RGBA16[y][x])))
    # Grey at 1, 2 and 4 bits: the sample is (x + 3y) modulo the depth's range.
    for depth in (1, 2, 4):
        write("png-grey%d.png" % depth, png(9, 2, 0, depth, lambda x, y, d=depth: ((x + 3 * y) % (1 << d),)))
    write("png-grey8.png", png(4, 2, 0, 8, lambda x, y: (x * 60 + y * 7,)))
    # A 2-bit palette with a tRNS shorter than the palette: entry 3 is opaque.
    plte = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 250)]
    write("png-palette-trns.png", png(4, 2, 3, 2, lambda x, y: ((x + y) % 4,), plte=plte, trns=[0, 128, 255]))
    write("png-grey-alpha.png", png(4, 2, 4, 8, lambda x, y: (x * 80, 255 - y * 100 - x * 10)))
    write("png-interlaced.png",
          png(8, 8, 6, 8, lambda x, y: (x * 32, y * 32, (x ^ y) * 16, 255 - (x + y) * 8), interlace=True))


# --- JPEG, WebP, BMP, TGA through PIL ----------------------------------------


def save(im, fmt, **options):
    buf = io.BytesIO()
    im.save(buf, fmt, **options)
    return buf.getvalue()


def without_adobe_marker(jpeg):
    """The JPEG with its APP14 segments left out."""
    out, at = bytearray(jpeg[:2]), 2
    while at + 4 <= len(jpeg) and jpeg[at] == 0xFF and jpeg[at + 1] not in (0xDA, 0xD9):
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if jpeg[at + 1] != 0xEE:
            out += jpeg[at:at + 2 + length]
        at += 2 + length
    return bytes(out + jpeg[at:])


# Amounts of ink per quadrant of the CMYK pictures.
CMYK_INK = [(0, 200, 200, 30), (200, 0, 100, 0), (0, 0, 0, 100), (60, 60, 0, 60)]


def make_jpeg():
    im = quadrant_image(64, 48)
    write("jpeg-baseline.jpg", save(im, "JPEG", quality=92))
    write("jpeg-progressive.jpg", save(im, "JPEG", quality=92, progressive=True))
    grey = Image.new("L", (32, 32))
    for y in range(32):
        for x in range(32):
            grey.putpixel((x, y), (30, 100, 170, 240)[(x >= 16) + 2 * (y >= 16)])
    write("jpeg-grey.jpg", save(grey, "JPEG", quality=92))
    cmyk = Image.new("CMYK", (32, 32))
    for y in range(32):
        for x in range(32):
            cmyk.putpixel((x, y), CMYK_INK[(x >= 16) + 2 * (y >= 16)])
    # PIL stores CMYK inverted behind an Adobe marker, as Photoshop does.
    adobe = save(cmyk, "JPEG", quality=95)
    assert b"Adobe" in adobe
    write("jpeg-cmyk-adobe.jpg", adobe)
    # The plain kind: the amounts of ink as they are, and no Adobe marker.
    write("jpeg-cmyk-plain.jpg", without_adobe_marker(save(ImageChops.invert(cmyk), "JPEG", quality=95)))


def make_webp():
    write("webp-lossy.webp", save(quadrant_image(32, 32), "WEBP", quality=90))
    im = Image.new("RGBA", (4, 4))
    for y in range(4):
        for x in range(4):
            im.putpixel((x, y), (x * 60, y * 60, 255 - x * 40, 255 - (x + 4 * y) * 15))
    write("webp-lossless-alpha.webp", save(im, "WEBP", lossless=True, exact=True))
    first = Image.new("RGBA", (8, 8), (0, 0, 0, 0))
    for y in range(2, 6):
        for x in range(1, 7):
            first.putpixel((x, y), (200, 40 * y, 20 * x, 255))
    second = Image.new("RGBA", (8, 8), (10, 250, 10, 255))
    write("webp-anim.webp",
          save(first, "WEBP", save_all=True, append_images=[second], lossless=True, duration=100, loop=0))


def make_bmp_tga():
    rgb = Image.new("RGB", (5, 3))
    rgba = Image.new("RGBA", (5, 3))
    for y in range(3):
        for x in range(5):
            rgb.putpixel((x, y), grid_rgb(x, y))
            rgba.putpixel((x, y), grid_rgba(x, y))
    write("bmp-rgb24.bmp", save(rgb, "BMP"))  # 5 pixels: rows are padded
    pal = Image.new("P", (5, 3))
    pal.putpalette([c for i in range(16) for c in (i * 16, 255 - i * 16, 128)])
    for y in range(3):
        for x in range(5):
            pal.putpixel((x, y), (x + 5 * y) % 16)
    write("bmp-palette8.bmp", save(pal, "BMP"))
    write("tga-rgb.tga", save(rgb, "TGA", compression=None))
    # Runs of one color so that the run-length packets are used.
    rle = Image.new("RGBA", (40, 3))
    for y in range(3):
        for x in range(40):
            rle.putpixel((x, y), grid_rgba(x // 10, y))
    write("tga-rle.tga", save(rle, "TGA", compression="tga_rle"))


# --- PNM, by hand ------------------------------------------------------------


def make_pnm():
    write("pnm-rgb.ppm", b"P6\n# comment\n5 3\n255\n" + bytes(c for y in range(3) for x in range(5) for c in grid_rgb(x, y)))
    write("pnm-grey.pgm", b"P5 5 3 255\n" + bytes(x * 50 + y for y in range(3) for x in range(5)))
    write("pnm-grey16.pgm", b"P5 5 3 65535\n" + b"".join(struct.pack(">H", wide(x * 50 + y)) for y in range(3) for x in range(5)))


# --- GIF, by hand ------------------------------------------------------------


def lzw_literals(indices, min_code_size):
    """LZW data that sends every pixel as its own code, with a clear code
    often enough that the code size never grows."""
    clear = 1 << min_code_size
    size = min_code_size + 1
    codes = []
    for i, k in enumerate(indices):
        if i % (clear // 2) == 0:
            codes.append(clear)
        codes.append(k)
    codes.append(clear + 1)
    acc, bits, out = 0, 0, bytearray()
    for c in codes:
        acc |= c << bits
        bits += size
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    blocks = bytearray([min_code_size])
    for at in range(0, len(out), 255):
        chunk = out[at:at + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def color_table(colors):
    n = 2
    while n < len(colors):
        n *= 2
    return bytes(c for rgb in colors + [(0, 0, 0)] * (n - len(colors)) for c in rgb), n.bit_length() - 2


def gif_frame(left, top, width, height, pixel, interlace=False, transparent=None, local=None):
    out = b""
    if transparent is not None:
        out += b"\x21\xf9\x04" + bytes([1, 10, 0, transparent, 0])
    flags = 0x40 if interlace else 0
    table = b""
    if local:
        table, bits = color_table(local)
        flags |= 0x80 | bits
    out += b"\x2c" + struct.pack("<HHHH", left, top, width, height) + bytes([flags]) + table
    rows = list(range(height))
    if interlace:
        rows = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, height, step)]
    return out + lzw_literals([pixel(x, y) for y in rows for x in range(width)], 8)


def gif(width, height, colors, frames):
    table, bits = color_table(colors)
    out = b"GIF89a" + struct.pack("<HH", width, height) + bytes([0x80 | 0x70 | bits, 0, 0]) + table
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    out += b"\x21\xfe\x05hello\x00"  # a comment before the first frame
    return out + b"".join(frames) + b"\x3b"


GIF_COLORS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (1, 2, 3)]


def make_gif():
    # First frame: 6x5 at (2, 1) on a 10x8 screen, interlaced, index 3
    # transparent. Second frame: the whole screen in green.
    first = gif_frame(2, 1, 6, 5, lambda x, y: (x + y) % 4, interlace=True, transparent=3)
    second = gif_frame(0, 0, 10, 8, lambda x, y: 1)
    write("gif-anim.gif", gif(10, 8, GIF_COLORS, [first, second]))
    # A frame with its own color table that reaches past a 2x2 screen.
    local = [(10, 20, 30), (200, 100, 50)]
    write("gif-past-screen.gif", gif(2, 2, GIF_COLORS, [gif_frame(1, 0, 4, 3, lambda x, y: (x + y) % 2, local=local)]))


# --- TIFF, by hand -------------------------------------------------------------


def tiff(width, height, bits, photometric, samples, data, extra=(), big_endian=False):
    """An uncompressed one-strip TIFF; samples is the count per pixel."""
    e = ">" if big_endian else "<"
    entries = [
        (256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples), (259, 3, [1]),
        (262, 3, [photometric]), (273, 4, [0]), (277, 3, [samples]), (278, 4, [height]),
        (279, 4, [len(data)]), (284, 3, [1]),
    ]
    if extra:
        entries.append((338, 3, list(extra)))
    ifd_size = 2 + 12 * len(entries) + 4
    outside = bytearray()
    data_at = 8 + ifd_size
    # Values longer than four bytes go after the directory, then the pixels.
    for tag, kind, values in entries:
        if len(values) * (2 if kind == 3 else 4) > 4:
            data_at += len(values) * (2 if kind == 3 else 4)
    ifd = struct.pack(e + "H", len(entries))
    for tag, kind, values in entries:
        if tag == 273:
            values = [data_at]
        fmt = e + ("H" if kind == 3 else "I") * len(values)
        packed = struct.pack(fmt, *values)
        if len(packed) <= 4:
            ifd += struct.pack(e + "HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            ifd += struct.pack(e + "HHII", tag, kind, len(values), 8 + ifd_size + len(outside))
            outside += packed
    ifd += struct.pack(e + "I", 0)
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    return head + ifd + bytes(outside) + data


# Straight RGBA for the alpha TIFFs; alpha at least 128 so that a round
# trip through premultiplied values costs at most one step.
TIFF_RGBA = [(200, 100, 50, 255), (10, 250, 130, 128), (255, 255, 0, 200), (90, 60, 30, 160)]


def premultiply(c):
    return tuple((v * c[3] + 127) // 255 for v in c[:3]) + (c[3],)


def make_tiff():
    write("tiff-rgba-unassoc.tif", tiff(4, 1, 8, 2, 4, bytes(v for c in TIFF_RGBA for v in c), extra=[2]))
    write("tiff-rgba-assoc.tif", tiff(4, 1, 8, 2, 4, bytes(v for c in TIFF_RGBA for v in premultiply(c)), extra=[1]))
    # Grey with unassociated alpha: libtiff's reader passes it through as it is.
    write("tiff-grey-alpha.tif", tiff(4, 1, 8, 1, 2, bytes([0, 255, 100, 128, 200, 50, 255, 0]), extra=[2]))
    # 16-bit RGB, big-endian.
    rgb16 = b"".join(struct.pack(">HHH", *(wide(v) for v in grid_rgb(x, y))) for y in range(3) for x in range(5))
    write("tiff-rgb16-be.tif", tiff(5, 3, 16, 2, 3, rgb16, big_endian=True))
    # And one from PIL, LZW-compressed, for a codec.
    rgb = Image.new("RGB", (5, 3))
    for y in range(3):
        for x in range(5):
            rgb.putpixel((x, y), grid_rgb(x, y))
    write("tiff-rgb8-lzw.tif", save(rgb, "TIFF", compression="tiff_lzw"))


# --- HEIC and AVIF through heif-enc ---------------------------------------------


def make_heif():
    if not shutil.which("heif-enc"):
        print("heif-enc is missing (apt-get install libheif-examples): HEIC and AVIF kept as they are")
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.png")
        quadrant_image(64, 64).save(src)
        subprocess.run(["heif-enc", "-q", "90", "-o", path("heif-quadrants.heic"), src], check=True,
                       stdout=subprocess.DEVNULL)
        src = os.path.join(tmp, "alpha.png")
        quadrant_image(64, 64, "RGBA", alpha=(255, 255, 128, 0)).save(src)
        subprocess.run(["heif-enc", "-A", "-q", "90", "-o", path("heif-alpha.avif"), src], check=True,
                       stdout=subprocess.DEVNULL)
        # The same colors stored premultiplied, and marked so.
        src = os.path.join(tmp, "premultiplied.png")
        im = quadrant_image(64, 64, "RGBA", alpha=(255, 255, 128, 64))
        im.putdata([premultiply(c) for c in im.getdata()])
        im.save(src)
        subprocess.run(["heif-enc", "-A", "--premultiplied-alpha", "-q", "90", "-o", path("heif-premultiplied.avif"),
                        src], check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    make_png()
    make_jpeg()
    make_webp()
    make_bmp_tga()
    make_pnm()
    make_gif()
    make_tiff()
    make_heif()
