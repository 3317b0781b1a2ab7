#!/usr/bin/python3
"""How close a C64 picture looks to the photo it was made from.

    bench/c64_quality.py score ORIGINAL.png PREVIEW.png

The score is the mean CIELAB difference (deltaE76, D65 white) between the
two pictures after both are blurred by a Gaussian of sigma = 1 pixel in
linear light: sRGB decoded to linear, blurred, re-encoded, then converted
to CIELAB. The blur stands in for the eye at viewing distance, so that a
dither which averages to the right color scores as close as it looks.
Lower is better; the two pictures must have the same size.
"""
import os
import sys

PYTHON = "/usr/bin/python3"  # Debian's, which has numpy and Pillow

try:
    import numpy as np
    from PIL import Image
except ImportError:
    # Run from another interpreter (a pyenv shim, a venv): Debian's has them.
    if os.path.realpath(sys.executable) != os.path.realpath(PYTHON) and os.access(PYTHON, os.X_OK):
        os.execv(PYTHON, [PYTHON] + sys.argv)
    raise

SIGMA = 1.0


def srgb_to_linear(v):
    """sRGB values in 0..1 to linear light."""
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(v, 0.0, 1.0)
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


def gaussian_kernel(sigma):
    radius = int(np.ceil(4 * sigma))
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    k = np.exp(-0.5 * (x / sigma) ** 2)
    return k / k.sum()


def blur(image, sigma=SIGMA):
    """Separable Gaussian over an (h, w, c) array; the edges mirror, so a
    flat border stays flat."""
    k = gaussian_kernel(sigma)
    r = len(k) // 2
    out = image
    for axis in (0, 1):
        pad = [(0, 0)] * out.ndim
        pad[axis] = (r, r)
        padded = np.pad(out, pad, mode="symmetric")
        n = out.shape[axis]
        acc = np.zeros_like(out)
        for i, weight in enumerate(k):
            acc += weight * np.take(padded, np.arange(i, i + n), axis=axis)
        out = acc
    return out


def srgb_to_lab(srgb):
    """sRGB in 0..1, shape (h, w, 3), to CIELAB under D65."""
    lin = srgb_to_linear(srgb)
    m = np.array([[0.4124564, 0.3575761, 0.1804375],
                  [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = lin @ m.T
    xyz = xyz / np.array([0.95047, 1.0, 1.08883])
    eps, kappa = 216 / 24389, 24389 / 27
    f = np.where(xyz > eps, np.cbrt(xyz), (kappa * xyz + 16) / 116)
    lab = np.empty_like(f)
    lab[..., 0] = 116 * f[..., 1] - 16
    lab[..., 1] = 500 * (f[..., 0] - f[..., 1])
    lab[..., 2] = 200 * (f[..., 1] - f[..., 2])
    return lab


def load_rgb(path):
    """A picture as sRGB in 0..1, (h, w, 3); an indexed or gray PNG through
    its palette, alpha dropped."""
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"), dtype=np.float64) / 255.0


def seen_lab(srgb):
    """What the eye takes from a picture: blurred in linear light, in CIELAB."""
    return srgb_to_lab(linear_to_srgb(blur(srgb_to_linear(srgb))))


def score_arrays(original, preview):
    if original.shape != preview.shape:
        raise ValueError(f"sizes differ: {original.shape[1]}x{original.shape[0]} "
                         f"and {preview.shape[1]}x{preview.shape[0]}")
    diff = seen_lab(original) - seen_lab(preview)
    return float(np.sqrt((diff ** 2).sum(axis=-1)).mean())


def score(original_png, preview_png):
    """Mean deltaE76 between the two pictures as a person sees them."""
    return score_arrays(load_rgb(original_png), load_rgb(preview_png))


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("score", help="print the score of PREVIEW against ORIGINAL")
    p.add_argument("original")
    p.add_argument("preview")
    args = parser.parse_args(argv)
    if args.command == "score":
        try:
            print(f"{score(args.original, args.preview):.3f}")
        except (OSError, ValueError) as e:
            sys.exit(f"c64_quality: {e}")


if __name__ == "__main__":
    main(sys.argv[1:])
