#!/usr/bin/env python3
"""Works out, apart from the C++ code, what error diffusion onto the C64
palette makes of a small fixed picture, and prints the input and the expected
outputs as C++ tables for dither_test.cpp: each pixel's C64 color number,
and each pixel as it stood when it was visited, which shows every share it
was given, stored.

    python3 src/color/dither_reference.py

Python floats are IEEE doubles; single precision is had by a round trip
through struct's 'f' format, which rounds to nearest. A channel is stored at
the nearest 8-bit value, halves away from zero, decided exactly with
Fraction so that no floating-point shortcut is shared with the C++ code.
"""

import struct
from fractions import Fraction

WIDTH, HEIGHT = 7, 5

# Greys between palette greys, the two ties of the nearest rule, colors near
# white and black where shares are clamped, pure palette colors, and a few
# pixels that are not opaque.
PICTURE = [
    (128, 128, 128, 255), (128, 128, 128, 255), (255, 187, 187, 255), (250, 10, 10, 255),
    (85, 85, 85, 255), (0, 170, 170, 255), (252, 252, 252, 255),
    (3, 3, 3, 255), (200, 100, 50, 128), (136, 0, 0, 255), (60, 200, 220, 255),
    (17, 34, 51, 0), (240, 240, 120, 255), (100, 100, 100, 255),
    (255, 255, 255, 255), (0, 0, 0, 255), (127, 127, 127, 10), (93, 160, 40, 255),
    (210, 70, 190, 255), (5, 130, 250, 255), (180, 180, 180, 255),
    (64, 32, 16, 255), (250, 250, 250, 200), (2, 2, 2, 255), (170, 255, 238, 255),
    (119, 119, 119, 255), (186, 186, 186, 255), (44, 88, 132, 255),
    (231, 143, 90, 255), (10, 240, 10, 255), (120, 60, 0, 255), (255, 120, 120, 1),
    (160, 160, 60, 255), (68, 68, 68, 255), (1, 254, 127, 255),
]

LEVELS = [
    (0, 0, 0), (15, 15, 15), (8, 0, 0), (10, 15, 14), (12, 4, 12), (0, 12, 5),
    (0, 0, 10), (14, 14, 7), (13, 8, 5), (6, 4, 0), (15, 7, 7), (3, 3, 3),
    (7, 7, 7), (10, 15, 6), (0, 8, 15), (11, 11, 11),
]
PALETTE = [(17 * r, 17 * g, 17 * b, 255) for r, g, b in LEVELS]


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def fraction(channel):
    return channel / 255.0


def distance(a, b):
    # Per channel: fractions times 255, difference in double, then single
    # precision for the difference, the squares and the sums (green + red,
    # then blue).
    d = [f32(fraction(a[i]) * 255.0 - fraction(b[i]) * 255.0) for i in range(3)]
    sq = [f32(x * x) for x in d]
    return f32(f32(sq[1] + sq[0]) + sq[2])


def closest(color):
    """The number of the nearest entry, or 1 (white) when none is closer
    than the start."""
    best, best_distance = 1, f32(195075.0)
    for number, entry in enumerate(PALETTE):
        d = distance(entry, color)
        if d < best_distance:
            best, best_distance = number, d
    return best


def stored(v):
    """The 8-bit channel for fraction v, clamped to [0, 1]."""
    if v > 1.0:
        v = 1.0
    if v < 0.0:
        v = 0.0
    x = Fraction(v * 255.0)  # the product rounded to double, then exactly
    whole = x.numerator // x.denominator
    return whole + 1 if x - whole >= Fraction(1, 2) else whole


def dither(pixels):
    """The numbers, and the pixels as they stood when visited."""
    pixels = [list(p) for p in pixels]
    numbers = []
    visited = []
    neighbours = [(1, 0, 7.0), (-1, 1, 3.0), (0, 1, 5.0), (1, 1, 1.0)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            p = pixels[y * WIDTH + x]
            number = closest(p)
            c = PALETTE[number]
            e = [f32((fraction(p[i]) - fraction(c[i])) * 0.0625) for i in range(3)]
            numbers.append(number)
            visited.append(tuple(p))
            pixels[y * WIDTH + x] = list(c)
            for dx, dy, w in neighbours:
                nx, ny = x + dx, y + dy
                if nx < 0 or ny < 0 or nx >= WIDTH or ny >= HEIGHT:
                    continue
                n = pixels[ny * WIDTH + nx]
                new = [stored(fraction(n[i]) + f32(f32(w) * e[i])) for i in range(3)]
                pixels[ny * WIDTH + nx] = new + [255]
    return numbers, visited


def table(name, pixels):
    lines = ['const std::vector<Color> %s = {' % name]
    for y in range(HEIGHT):
        row = pixels[y * WIDTH:(y + 1) * WIDTH]
        lines.append('    ' + ' '.join('{%d, %d, %d, %d},' % p for p in row))
    lines.append('};')
    return '\n'.join(lines)


def number_table(name, numbers):
    lines = ['const std::vector<uint8_t> %s = {' % name]
    for y in range(HEIGHT):
        row = numbers[y * WIDTH:(y + 1) * WIDTH]
        lines.append('    ' + ' '.join('%d,' % n for n in row))
    lines.append('};')
    return '\n'.join(lines)


if __name__ == '__main__':
    assert len(PICTURE) == WIDTH * HEIGHT
    numbers, visited = dither(PICTURE)
    print(table('kPicture', PICTURE))
    print(number_table('kDithered', numbers))
    print(table('kVisited', visited))
