#!/usr/bin/python3
"""The same jobs as blockfit's, done with Pillow, for bench/compare.

    pillow_job.py INPUT OUTPUT PALETTE_PNG [--fit] [--dither]
"""
import sys

from PIL import Image


def main():
    source, output, palette_png = sys.argv[1:4]
    fit = "--fit" in sys.argv
    dither = "--dither" in sys.argv
    image = Image.open(source).convert("RGB")
    if fit:
        width, height = image.size
        image = image.resize((320, max(1, height * 320 // width)), Image.LANCZOS)
        top = (image.size[1] - 200) // 2
        image = image.crop((0, top, 320, top + 200))
    palette = Image.open(palette_png)
    mode = Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE
    image.quantize(palette=palette, dither=mode).save(output)


main()
