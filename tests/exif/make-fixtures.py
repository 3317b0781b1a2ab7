#!/usr/bin/python3
"""Makes orientation-N.jpg for N = 1 to 8: the same upright 32x16 picture
(four quadrants in four C64 colors), stored as a camera would store it for
each EXIF orientation, with the orientation tag that turns it upright.

Run from this directory: ./make-fixtures.py
"""
from PIL import Image

QUADRANTS = [(136, 0, 0), (255, 255, 255), (0, 0, 170), (238, 238, 119)]  # TL, TR, BL, BR

upright = Image.new("RGB", (32, 16))
for i, color in enumerate(QUADRANTS):
    x, y = (i % 2) * 16, (i // 2) * 8
    upright.paste(color, (x, y, x + 16, y + 8))

# The stored picture is the upright one put through the inverse of the
# transform a viewer applies for the tag.
INVERSE = {
    1: None,
    2: Image.Transpose.FLIP_LEFT_RIGHT,
    3: Image.Transpose.ROTATE_180,
    4: Image.Transpose.FLIP_TOP_BOTTOM,
    5: Image.Transpose.TRANSPOSE,
    6: Image.Transpose.ROTATE_90,   # a viewer turns it a quarter clockwise
    7: Image.Transpose.TRANSVERSE,
    8: Image.Transpose.ROTATE_270,  # a viewer turns it a quarter anticlockwise
}

for orientation, transform in INVERSE.items():
    stored = upright if transform is None else upright.transpose(transform)
    exif = Image.Exif()
    exif[0x0112] = orientation
    stored.save(f"orientation-{orientation}.jpg", quality=95, subsampling=0, exif=exif.tobytes())
