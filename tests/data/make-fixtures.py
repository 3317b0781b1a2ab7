#!/usr/bin/python3
"""Writes the small pictures that src/codec/decode_test.cpp decodes.

Run from anywhere: ./tests/data/make-fixtures.py. PNG, GIF, TIFF and PNM files
are written byte by byte here, so that every field is the one the test
expects; JPEG, WebP, BMP and TGA go through PIL; HEIC and AVIF through
heif-enc (Debian's libheif-examples), and one JPEG through cjpeg (Debian's
libjpeg-turbo-progs), each only rewritten when its tool is installed. The
damaged JPEGs are spliced from jpeg-baseline.jpg. The pixel formulas are
repeated in the tests on purpose (src/testing/fixture_pixels.cpp for the
damaged and unusual files).
"""
import io
import math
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


def with_bad_crc(png_bytes, tag):
    """The PNG with the checksum of its first chunk of the given type spoiled."""
    at = 8
    while at < len(png_bytes):
        length = struct.unpack(">I", png_bytes[at:at + 4])[0]
        if png_bytes[at + 4:at + 8] == tag:
            end = at + 8 + length
            crc = struct.unpack(">I", png_bytes[end:end + 4])[0] ^ 0x01020304
            return png_bytes[:end] + struct.pack(">I", crc) + png_bytes[end + 4:]
        at += 12 + length
    raise ValueError("no %s chunk" % tag)


def make_png_checksums():
    # png-grey8.png's pixels. With a wrong IDAT checksum the file is broken,
    # as libpng has it (PngSuite's xcsn0g01 is such a file); a text chunk
    # after the pixels with a wrong one is dropped and the picture stands.
    grey8 = png(4, 2, 0, 8, lambda x, y: (x * 60 + y * 7,))
    write("png-bad-idat-crc.png", with_bad_crc(grey8, b"IDAT"))
    iend = grey8.rindex(b"IEND") - 4
    text = png_chunk(b"tEXt", b"Comment\0after the pixels")
    write("png-bad-text-crc.png", with_bad_crc(grey8[:iend] + text + grey8[iend:], b"tEXt"))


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


def splice(data, at, insert=b"", remove=0):
    return data[:at] + insert + data[at + remove:]


def make_jpeg_damaged():
    # jpeg-baseline.jpg with damage that leaves every coded pixel in place.
    # Each must decode to exactly the pixels of the undamaged file.
    baseline = open(path("jpeg-baseline.jpg"), "rb").read()
    # Stray bytes where markers should be: five before the first DQT marker
    # ("5 extraneous bytes before marker 0xdb"), and a stuffed zero, which is
    # stray there too, before the frame header.
    stray = splice(baseline, baseline.index(b"\xff\xdb"), b"\x01\x02\x03\x04\x05")
    stray = splice(stray, stray.index(b"\xff\xc0"), b"\xff\x00")
    write("jpeg-stray-bytes.jpg", stray)
    # An APP1 segment whose length says 6 bytes fewer than it holds: its
    # tail is left between the markers.
    app1 = b"\xff\xe1" + struct.pack(">H", 2 + 20 - 6) + b"Exif\0\0" + bytes(range(1, 15))
    at = baseline.index(b"\xff\xdb")
    write("jpeg-damaged-app.jpg", splice(baseline, at, app1))
    # Every byte but the end-of-image marker.
    assert baseline.endswith(b"\xff\xd9")
    write("jpeg-no-end-marker.jpg", baseline[:-2])


def make_jpeg_odd_sampling():
    # Luma sampled three times across the chroma: TurboJPEG has no name for
    # the subsampling, libjpeg decodes it all the same.
    if not shutil.which("cjpeg"):
        print("cjpeg is missing (apt-get install libjpeg-turbo-progs): jpeg-sampling-3x1.jpg kept as it is")
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.ppm")
        quadrant_image(48, 32).save(src)
        subprocess.run(["cjpeg", "-quality", "92", "-sample", "3x1", "-outfile", path("jpeg-sampling-3x1.jpg"), src],
                       check=True)


def make_jpeg_rows():
    # A picture whose fit keeps fewer than half of its rows, to decode in
    # part: 900x1170 in 4:2:0 (16-row blocks, 1170 is no multiple of 16),
    # with an EXIF orientation for the tests to rewrite. Stripes and waves
    # both ways, so that a row taken from the wrong place shows.
    w, h = 900, 1170
    im = Image.new("RGB", (w, h))
    im.putdata([(int(128 + 100 * math.sin(x / 37.0 + y / 53.0)),
                 int(128 + 100 * math.sin(y / 9.0) * math.cos(x / 61.0)),
                 int(128 + 90 * math.cos(x / 23.0)) if (y // 24) % 2 else 60)
                for y in range(h) for x in range(w)])
    exif = Image.Exif()
    exif[0x0112] = 1
    write("jpeg-rows.jpg", save(im, "JPEG", quality=60, subsampling=2, exif=exif.tobytes()))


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


def make_gif_no_color_table():
    # No global and no local color table: index i reads as grey level i.
    # (gif() always writes a global table, so the header is written here.)
    frame = gif_frame(0, 0, 8, 4, lambda x, y: x * 32 + y * 8)
    write("gif-no-color-table.gif", b"GIF89a" + struct.pack("<HH", 8, 4) + bytes([0x70, 0, 0]) + frame + b"\x3b")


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


# The directory entry types used below: SHORT, LONG, UNDEFINED, DOUBLE.
TIFF_TYPES = {3: ("H", 2), 4: ("I", 4), 7: ("B", 1), 12: ("d", 8)}


def tiff_file(width, height, entries, blocks, tile=None, big_endian=False):
    """A TIFF of the given directory entries (tag, type, values) whose pixels
    are blocks: strips, or tiles when tile gives their width and length, in
    the order of their index (all of a plane before the next one). The
    entries for their places and sizes are added here."""
    e = ">" if big_endian else "<"
    if tile:
        entries = entries + [(322, 4, [tile[0]]), (323, 4, [tile[1]]), (324, 4, [0] * len(blocks)),
                             (325, 4, [len(b) for b in blocks])]
    else:
        entries = entries + [(273, 4, [0] * len(blocks)), (279, 4, [len(b) for b in blocks])]
    entries = sorted([(256, 4, [width]), (257, 4, [height])] + entries)
    ifd_size = 2 + 12 * len(entries) + 4
    outside = 8 + ifd_size + sum(len(v) * TIFF_TYPES[t][1] for _, t, v in entries if len(v) * TIFF_TYPES[t][1] > 4)
    offsets = []
    for b in blocks:
        offsets.append(outside)
        outside += len(b)
    ifd, values = struct.pack(e + "H", len(entries)), b""
    for tag, kind, v in entries:
        if tag in (273, 324):
            v = offsets
        packed = struct.pack(e + TIFF_TYPES[kind][0] * len(v), *v)
        if len(packed) <= 4:
            ifd += struct.pack(e + "HHI", tag, kind, len(v)) + packed.ljust(4, b"\0")
        else:
            ifd += struct.pack(e + "HHII", tag, kind, len(v), 8 + ifd_size + len(values))
            values += packed
    ifd += struct.pack(e + "I", 0)
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    return head + ifd + values + b"".join(blocks)


def float24(v):
    """Adobe's 24-bit float (1 sign, 7 exponent bits biased by 63, 16
    mantissa bits) as an integer."""
    if v == 0:
        return 0
    m, e = math.frexp(abs(v))  # v = m * 2**e, 0.5 <= m < 1
    mantissa = round((2 * m - 1) * 65536)
    if mantissa == 65536:
        mantissa, e = 0, e + 1
    return (0x800000 if v < 0 else 0) | (e - 1 + 63) << 16 | mantissa


def float_predicted(row_words, bytes_per_sample, samples):
    """One row of big-endian samples under the floating-point predictor
    (predictor 3): the samples' bytes regrouped by significance, most
    significant first, then each byte less the one a pixel before it."""
    n = len(row_words) // bytes_per_sample
    planes = bytearray(row_words[i * bytes_per_sample + b] for b in range(bytes_per_sample) for i in range(n))
    out = bytearray(planes)
    for i in range(len(planes) - 1, samples - 1, -1):
        out[i] = (planes[i] - planes[i - samples]) & 0xFF
    return bytes(out)


# The levels of the floating-point grey picture, row by row: 0 to 1 in
# sevenths, then values outside 0..1 (clamped), NaN (none) and infinities.
FLOAT_GREY = [[x / 7 for x in range(8)],
              [-0.5, 1.5, float("nan"), float("inf"), float("-inf"), 0.25, 0.5, 1.0]]


def make_tiff_float():
    # 32-bit grey, little-endian; its orientation entry says 1, so that a
    # test can turn the picture by rewriting it.
    data = b"".join(struct.pack("<f", v) for row in FLOAT_GREY for v in row)
    entries = [(258, 3, [32]), (259, 3, [1]), (262, 3, [1]), (274, 3, [1]), (277, 3, [1]), (278, 4, [2]),
               (339, 3, [3])]
    write("tiff-float32-grey.tif", tiff_file(8, 2, entries, [data]))
    # RGB in 16-bit half floats and in 24-bit floats, big-endian, each
    # channel the grid's level / 255.
    rgb = [c / 255 for y in range(3) for x in range(5) for c in grid_rgb(x, y)]
    entries = [(258, 3, [16] * 3), (259, 3, [1]), (262, 3, [2]), (277, 3, [3]), (278, 4, [3]), (339, 3, [3] * 3)]
    write("tiff-float16-rgb-be.tif", tiff_file(5, 3, entries, [struct.pack(">%de" % len(rgb), *rgb)], big_endian=True))
    entries = [(258, 3, [24] * 3), (259, 3, [1]), (262, 3, [2]), (277, 3, [3]), (278, 4, [3]), (339, 3, [3] * 3)]
    data = b"".join(struct.pack(">I", float24(v))[1:] for v in rgb)
    write("tiff-float24-rgb-be.tif", tiff_file(5, 3, entries, [data], big_endian=True))
    # 32-bit RGB compressed with Deflate under the floating-point predictor,
    # in two strips of two rows and one.
    rows = [b"".join(struct.pack(">fff", *(c / 255 for c in grid_rgb(x, y))) for x in range(5)) for y in range(3)]
    strips = [zlib.compress(b"".join(float_predicted(r, 4, 3) for r in rows[:2])),
              zlib.compress(float_predicted(rows[2], 4, 3))]
    entries = [(258, 3, [32] * 3), (259, 3, [8]), (262, 3, [2]), (277, 3, [3]), (278, 4, [2]), (317, 3, [3]),
               (339, 3, [3] * 3)]
    write("tiff-float32-deflate.tif", tiff_file(5, 3, entries, strips))
    # 64-bit RGBA with straight alpha, each channel in a plane of its own,
    # in Deflate-compressed 16x16 tiles over 20x18 pixels: the tiles at the
    # right and the bottom reach past the picture, filled there with 0.77.
    def rgba64(x, y):
        return (x * 12, y * 14, 255 - x * 12, 255 - y * 10)
    tiles = []
    for plane in range(4):
        for ty in (0, 16):
            for tx in (0, 16):
                tiles.append(zlib.compress(b"".join(
                    struct.pack("<d", rgba64(x, y)[plane] / 255 if x < 20 and y < 18 else 0.77)
                    for y in range(ty, ty + 16) for x in range(tx, tx + 16)), 9))
    entries = [(258, 3, [64] * 4), (259, 3, [8]), (262, 3, [2]), (277, 3, [4]), (284, 3, [2]), (338, 3, [2]),
               (339, 3, [3] * 4)]
    write("tiff-float64-rgba-tiled.tif", tiff_file(20, 18, entries, tiles, tile=(16, 16)))
    # Grey from -100 (none) to 300 (full) as SMinSampleValue and
    # SMaxSampleValue say, white at zero (MinIsWhite): level L is stored as
    # -100 + L * 400 / 255, the last two past both ends.
    levels = [0, 51, 102, 153, 204, 255]
    values = [-100 + L * 400 / 255 for L in levels] + [-500, 1000]
    entries = [(258, 3, [32]), (259, 3, [1]), (262, 3, [0]), (277, 3, [1]), (278, 4, [1]), (339, 3, [3]),
               (340, 12, [-100.0]), (341, 12, [300.0])]
    write("tiff-float32-range.tif", tiff_file(8, 1, entries, [struct.pack("<8f", *values)]))


def make_tiff_cmyk():
    # 16-bit CMYK: the amounts of ink of CMYK_INK, one quadrant a pixel
    # pair, in 4x2 pixels.
    def ink(x, y):
        return CMYK_INK[(x >= 2) + 2 * y]
    data = b"".join(struct.pack("<4H", *(wide(c) for c in ink(x, y))) for y in range(2) for x in range(4))
    entries = [(258, 3, [16] * 4), (259, 3, [1]), (262, 3, [5]), (277, 3, [4]), (278, 4, [2])]
    write("tiff-cmyk16.tif", tiff_file(4, 2, entries, [data]))
    # JPEG-compressed CMYK in two strips of 16 rows, as Photoshop-style
    # writers store it: each strip a JPEG of inverted CMYK behind an Adobe
    # marker, the first component subsampled, and the tables shared in
    # JPEGTables, the strips keeping only their frame and scan.
    cmyk = Image.new("CMYK", (32, 32))
    for y in range(32):
        for x in range(32):
            cmyk.putpixel((x, y), CMYK_INK[(x >= 16) + 2 * (y >= 16)])
    tables, strips = None, []
    for top in (0, 16):
        jpeg = save(cmyk.crop((0, top, 32, top + 16)), "JPEG", quality=95, subsampling=2)
        head, frame = jpeg_tables_split(jpeg)
        assert tables in (None, head)
        tables = head
        strips.append(frame)
    entries = [(258, 3, [8] * 4), (259, 3, [7]), (262, 3, [5]), (277, 3, [4]), (278, 4, [16]),
               (347, 7, list(tables))]
    write("tiff-cmyk-jpeg.tif", tiff_file(32, 32, entries, strips))


def jpeg_tables_split(jpeg):
    """A JPEG as JPEGTables (SOI, its DQT and DHT segments, EOI) and the
    abbreviated stream that is left (SOI, the other segments, the scan)."""
    tables, rest, at = bytearray(b"\xff\xd8"), bytearray(b"\xff\xd8"), 2
    while jpeg[at + 1] != 0xDA:
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        (tables if jpeg[at + 1] in (0xDB, 0xC4) else rest).extend(jpeg[at:at + 2 + length])
        at += 2 + length
    return bytes(tables + b"\xff\xd9"), bytes(rest + jpeg[at:])


# Six C64 colors in a 3x2 picture as it is to be shown, so that the
# converted picture holds them exactly.
ORIENTED = [[(136, 0, 0), (255, 255, 255), (0, 0, 170)], [(238, 238, 119), (0, 204, 85), (221, 136, 85)]]


def stored_position(orientation, x, y, width, height):
    """Where the pixel shown at (x, y) of a width x height picture is stored,
    by the TIFF definitions: orientation 6, for one, has the 0th row at
    the shown right-hand side and the 0th column at the shown top."""
    return {
        1: (x, y), 2: (width - 1 - x, y), 3: (width - 1 - x, height - 1 - y), 4: (x, height - 1 - y),
        5: (y, x), 6: (y, width - 1 - x), 7: (height - 1 - y, width - 1 - x), 8: (height - 1 - y, x),
    }[orientation]


def make_tiff_orientation():
    for orientation in range(1, 9):
        sw, sh = (2, 3) if orientation >= 5 else (3, 2)
        stored = [[None] * sw for _ in range(sh)]
        for y in range(2):
            for x in range(3):
                sx, sy = stored_position(orientation, x, y, 3, 2)
                stored[sy][sx] = ORIENTED[y][x]
        data = bytes(c for row in stored for px in row for c in px)
        entries = [(258, 3, [8] * 3), (259, 3, [1]), (262, 3, [2]), (274, 3, [orientation]), (277, 3, [3]),
                   (278, 4, [sh])]
        write("tiff-orientation-%d.tif" % orientation, tiff_file(sw, sh, entries, [data]))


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


# --- BMP, by hand ------------------------------------------------------------
# One file for each kind of header, depth, compression and mask. Palette
# pictures use C64 colors, so that a whole-program run keeps them as they
# are; src/testing/bmp_fixtures.cpp repeats every formula.

C64_LEVELS = [(0, 0, 0), (15, 15, 15), (8, 0, 0), (10, 15, 14), (12, 4, 12), (0, 12, 5), (0, 0, 10), (14, 14, 7),
              (13, 8, 5), (6, 4, 0), (15, 7, 7), (3, 3, 3), (7, 7, 7), (10, 15, 6), (0, 8, 15), (11, 11, 11)]
C64 = [tuple(17 * k for k in levels) for levels in C64_LEVELS]
BMP_W, BMP_H = 9, 3  # odd: every depth pads its rows


def bmp_color(i):
    """Palette entry i of every palette picture."""
    return C64[(5 * i + 3) % 16]


def bmp_index(x, y, n):
    return (x * 29 + y * 87) % n


def bmp_level(x, y, c, top):
    """Channel c (0 red, 1 green, 2 blue, 3 alpha) of a direct-color pixel, 0..top."""
    return ((x + 9 * y) * 7 + c * 5) % (top + 1)


def bmp_file(info, extra, pixels, off_bits=None):
    """The file header, the info header, what lies between it and the pixels
    (masks, palette), and the pixels."""
    if off_bits is None:
        off_bits = 14 + len(info) + len(extra)
    size = 14 + len(info) + len(extra) + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, off_bits) + info + extra + pixels


def bmp_info(width, height, bits, compression=0, colors=0, size=40, masks=()):
    """A Windows info header of size bytes; masks from byte 40 on (52, 56,
    V4 and V5), then an sRGB color space for V4 and V5."""
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 2835, 2835, colors, 0)
    head += b"".join(struct.pack("<I", m) for m in masks)
    if size >= 108:
        head = head.ljust(56, b"\0") + b"BGRs"
    if size >= 124:
        head = head.ljust(108, b"\0") + struct.pack("<I", 4)  # LCS_GM_IMAGES
    return head.ljust(size, b"\0")


def bmp_os2v2_info(width, height, bits, compression=0, colors=0, size=64):
    head = struct.pack("<IIIHHIIIIII", size, width, height, 1, bits, compression, 0, 2835, 2835, colors, 0)
    return (head + struct.pack("<HHHHIIII", 0, 0, 0, 0, 0, 0, 0, 0))[:size]


def bmp_palette(n, entry=4):
    return b"".join(bytes([b, g, r, 0][:entry]) for r, g, b in (bmp_color(i) for i in range(n)))


def bmp_rows(row, top_down=False, height=BMP_H):
    """row(y) gives the bytes of picture row y, 0 at the top; rows padded to 4 bytes."""
    out = b""
    for y in (range(height) if top_down else range(height - 1, -1, -1)):
        r = row(y)
        out += r + b"\0" * (-len(r) % 4)
    return out


def bmp_indexed(bits, n, top_down=False):
    return bmp_rows(lambda y: pack_row([bmp_index(x, y, n) for x in range(BMP_W)], bits), top_down)


def bmp_direct(bits, pack, tops):
    """pack(levels) gives the pixel value of one pixel's levels, each 0..tops[c]."""
    def row(y):
        values = [pack(x, [bmp_level(x, y, c, t) for c, t in enumerate(tops)]) for x in range(BMP_W)]
        return b"".join(struct.pack("<I", v)[:bits // 8] for v in values)
    return bmp_rows(row)


def make_bmp_palette():
    for bits in (1, 2):
        n = 1 << bits
        write("bmp-pal%d.bmp" % bits, bmp_file(bmp_info(BMP_W, BMP_H, bits, colors=n), bmp_palette(n),
                                               bmp_indexed(bits, n)))
    # Ten entries for sixteen indices: the others are black.
    write("bmp-pal4-short.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 4, colors=10), bmp_palette(10), bmp_indexed(4, 16)))
    # No count of colors: all 256.
    write("bmp-pal8-0.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 8), bmp_palette(256), bmp_indexed(8, 256)))
    write("bmp-pal8-topdown.bmp", bmp_file(bmp_info(BMP_W, -BMP_H, 8), bmp_palette(256), bmp_indexed(8, 256, True)))
    write("bmp-pal8-v4.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 8, size=108), bmp_palette(256), bmp_indexed(8, 256)))
    write("bmp-pal8-v5.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 8, size=124), bmp_palette(256), bmp_indexed(8, 256)))


def make_bmp_os2():
    # OS/2 1.x: a 12-byte header with 16-bit sizes, three-byte palette entries.
    core = struct.pack("<IHHHH", 12, BMP_W, BMP_H, 1, 8)
    write("bmp-pal8-os2.bmp", bmp_file(core, bmp_palette(256, 3), bmp_indexed(8, 256)))
    # OS/2 2.x: the full 64-byte header, and the shortest, of 16 bytes.
    write("bmp-pal8-os2v2.bmp", bmp_file(bmp_os2v2_info(BMP_W, BMP_H, 8), bmp_palette(256), bmp_indexed(8, 256)))
    write("bmp-pal4-os2v2-16.bmp",
          bmp_file(bmp_os2v2_info(BMP_W, BMP_H, 4, size=16), bmp_palette(16), bmp_indexed(4, 16)))


# Run-length pictures, 9 x 4: the codes of each row from the bottom. The
# skipped pixels (-1 in src/testing/bmp_fixtures.cpp) are transparent.
BMP_RLE8 = (
    b"\x04\x01" b"\x00\x03\x02\x03\x04\x00" b"\x02\x05" b"\x00\x00"  # run, odd absolute run, run, end of line
    b"\x02\x06" b"\x00\x02\x03\x01"  # a run, then a delta 3 right and 1 up
    b"\x00\x04\x07\x08\x0a\x0b" b"\x00\x00"  # an even absolute run from x = 5
    b"\x03\x0c" b"\x00\x01"  # a run, then the end of the picture
)
BMP_RLE4 = (
    b"\x03\x12" b"\x00\x05\x34\x56\x70\x00" b"\x01\xe0" b"\x00\x00"
    b"\x02\x88" b"\x00\x02\x03\x01"
    b"\x00\x04\xab\xcd" b"\x00\x00"
    b"\x03\xf1" b"\x00\x01"
)


def make_bmp_rle():
    write("bmp-rle8.bmp", bmp_file(bmp_info(9, 4, 8, compression=1, colors=16), bmp_palette(16), BMP_RLE8))
    write("bmp-rle4.bmp", bmp_file(bmp_info(9, 4, 4, compression=2, colors=16), bmp_palette(16), BMP_RLE4))
    # The data stops in the second row, inside a delta, without an end of picture.
    write("bmp-rle8-cut.bmp", bmp_file(bmp_info(9, 4, 8, compression=1, colors=16), bmp_palette(16), BMP_RLE8[:16]))
    # OS/2 2.x's RLE24 (compression 4): runs and absolute runs of BGR triples.
    def bgr(i):
        r, g, b = bmp_color(i)
        return bytes([b, g, r])
    data = (b"\x04" + bgr(1) + b"\x00\x03" + bgr(2) + bgr(3) + bgr(4) + b"\x00" + b"\x02" + bgr(5) + b"\x00\x00"
            + b"\x05" + bgr(6) + b"\x00\x01")
    write("bmp-rle24-os2.bmp", bmp_file(bmp_os2v2_info(9, 2, 24, compression=4), b"", data))


def make_bmp_masks():
    # 16 bits, 5-5-5 by default; the top bit is unused.
    rgb555 = bmp_direct(16, lambda x, l: (x % 2) << 15 | l[0] << 10 | l[1] << 5 | l[2], (31, 31, 31))
    write("bmp-rgb16.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 16), b"", rgb555))
    # 5-6-5 masks after the header, or in a 52-byte one; and with a palette
    # that the pixels do not use.
    masks = (0xF800, 0x07E0, 0x001F)
    rgb565 = bmp_direct(16, lambda x, l: l[0] << 11 | l[1] << 5 | l[2], (31, 63, 31))
    after = b"".join(struct.pack("<I", m) for m in masks)
    write("bmp-rgb16-565.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 16, compression=3), after, rgb565))
    write("bmp-rgb16-565pal.bmp",
          bmp_file(bmp_info(BMP_W, BMP_H, 16, compression=3, colors=4), after + bmp_palette(4), rgb565))
    write("bmp-rgb16-565-w52.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 16, compression=3, size=52, masks=masks), b"",
                                            rgb565))
    # 4-4-4-4 with BI_ALPHABITFIELDS: four masks after the header.
    rgba4444 = bmp_direct(16, lambda x, l: l[3] << 12 | l[0] << 8 | l[1] << 4 | l[2], (15, 15, 15, 15))
    after = b"".join(struct.pack("<I", m) for m in (0x0F00, 0x00F0, 0x000F, 0xF000))
    write("bmp-rgba16-abf.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 16, compression=6), after, rgba4444))
    # 24 bits with a palette that the pixels do not use.
    rgb24 = bmp_direct(24, lambda x, l: l[0] << 16 | l[1] << 8 | l[2], (255, 255, 255))
    write("bmp-rgb24pal.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 24, colors=3), bmp_palette(3), rgb24))
    # 32 bits without masks: the fourth byte, not 0 here, is no alpha.
    rgb32 = bmp_direct(32, lambda x, l: (x * 30 + 1) << 24 | l[0] << 16 | l[1] << 8 | l[2], (255, 255, 255))
    write("bmp-rgb32.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 32), b"", rgb32))
    # 10-10-10 masks, the top two bits unused.
    rgb101010 = bmp_direct(32, lambda x, l: (x % 4) << 30 | l[0] << 20 | l[1] << 10 | l[2], (1023, 1023, 1023))
    after = b"".join(struct.pack("<I", m) for m in (0x3FF00000, 0x000FFC00, 0x000003FF))
    write("bmp-rgb32bf.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 32, compression=3), after, rgb101010))
    # Alpha: V5 with BI_BITFIELDS in the usual order; a 56-byte header with
    # the bytes in the order red, green, blue, alpha.
    argb = bmp_direct(32, lambda x, l: l[3] << 24 | l[0] << 16 | l[1] << 8 | l[2], (255, 255, 255, 255))
    write("bmp-rgba32-v5.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 32, compression=3, size=124,
                                                 masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)), b"", argb))
    abgr = bmp_direct(32, lambda x, l: l[3] << 24 | l[2] << 16 | l[1] << 8 | l[0], (255, 255, 255, 255))
    write("bmp-rgba32-w56.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 32, compression=3, size=56,
                                                  masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000)), b"", abgr))
    # A V4 header's alpha mask with BI_RGB, but alpha 0 everywhere: opaque.
    xrgb = bmp_direct(32, lambda x, l: l[0] << 16 | l[1] << 8 | l[2], (255, 255, 255))
    write("bmp-rgba32-v4-alpha0.bmp", bmp_file(bmp_info(BMP_W, BMP_H, 32, size=108,
                                                        masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)), b"", xrgb))


def make_bmp():
    make_bmp_palette()
    make_bmp_os2()
    make_bmp_rle()
    make_bmp_masks()


if __name__ == "__main__":
    make_png()
    make_png_checksums()
    make_jpeg()
    make_jpeg_damaged()
    make_jpeg_odd_sampling()
    make_jpeg_rows()
    make_webp()
    make_bmp_tga()
    make_pnm()
    make_gif()
    make_gif_no_color_table()
    make_tiff()
    make_tiff_float()
    make_tiff_cmyk()
    make_tiff_orientation()
    make_heif()
    make_bmp()
