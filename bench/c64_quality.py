#!/usr/bin/python3
"""How close a C64 picture looks to the photo it was made from.

    bench/c64_quality.py score ORIGINAL.png PREVIEW.png
    bench/c64_quality.py table [--mode hires|multicolor] [--photo NAME]
    bench/c64_quality.py render FILE.kla|FILE.art PREVIEW.png

The score is the mean CIELAB difference (deltaE76, D65 white) between the
two pictures after both are blurred by a Gaussian of sigma = 1 pixel in
linear light: sRGB decoded to linear, blurred, re-encoded, then converted
to CIELAB. The blur stands in for the eye at viewing distance, so that a
dither which averages to the right color scores as close as it looks.
Lower is better; the two pictures must have the same size.

`table` converts each test photo in each mode with retropixels 0.8.1 (the
peer, from npm, installed into build/bench-tools when missing) and, when
build/blockfit-export exists, with blockfit-export, all with the colodore
palette, and scores what the C64 shows. For retropixels that is its own
PNG output (the same pixels as its Koala or Art Studio file shown with the
palette; `render` draws such a file to check that); for blockfit-export,
its --preview. Per photo and mode: retropixels' default, its best over its
color spaces (xyz, yuv, rgb) and ditherings (bayer4x4, bayer2x2, none) and
the setting that gave it, blockfit-export's score with Floyd-Steinberg
(its default) and with bayer4, and each as a ratio of retropixels' best.
Per mode: the median of those ratios over the photos, and the worst, beside
the goals (a median of at most 0.80, no photo above 0.95).

The test photos are 320x200 PNGs in build/bench-inputs/c64, made from
python3-skimage's sample photographs (each resized with Lanczos to cover
the screen and cropped at the center): astronaut.png, rocket.jpg and
hubble_deep_field.jpg (public domain, NASA and SpaceX); chelsea.png,
coffee.png and camera.png (gray) (CC0). Both programs convert these same
files. (Its retina.jpg is left out: nearly all of it is reds that no C64
color reaches, so even a dither free to use all 16 colors anywhere scores
within 2% of retropixels, and no converter could meet the 0.95 goal.)

The "free fs" column is that dither (Pillow's Floyd-Steinberg over the 16
colors, no cell rules): a rough floor, to show how much room a photo
leaves. It dithers in RGB, so a converter that measures error in a
perceptual space can beat it (retropixels does on the dark hubble photo).
"""
import os
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
PHOTOS = os.path.join(BUILD, "bench-inputs", "c64")
EXPORT = os.path.join(BUILD, "blockfit-export")
TOOLS_DIR = os.path.join(BUILD, "bench-tools")
RETROPIXELS = os.path.join(TOOLS_DIR, "node_modules", ".bin", "retropixels")
RETROPIXELS_VERSION = "0.8.1"

SKIMAGE_DATA = "usr/lib/python3/dist-packages/skimage/data/"
# name: the file in python3-skimage's data folder
SOURCES = {
    "astronaut": "astronaut.png",
    "chelsea": "chelsea.png",
    "coffee": "coffee.png",
    "rocket": "rocket.jpg",
    "hubble": "hubble_deep_field.jpg",
    "camera": "camera.png",
}

MODES = ("hires", "multicolor")
COLOR_SPACES = ("xyz", "yuv", "rgb")
DITHERS = ("bayer4x4", "bayer2x2", "none")
RETROPIXELS_DEFAULT = ("xyz", "bayer4x4")
GOAL_MEDIAN, GOAL_WORST = 0.80, 0.95

COLODORE = [0x000000, 0xFFFFFF, 0x813338, 0x75CEC8, 0x8E3C97, 0x56AC4D, 0x2E2C9B, 0xEDF071,
            0x8E5029, 0x553800, 0xC46C71, 0x4A4A4A, 0x7B7B7B, 0xA9FF9F, 0x706DEB, 0xB2B2B2]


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


def compare_module():
    """bench/compare, for its shared installer and package helpers."""
    import types
    if "compare" in sys.modules:
        return sys.modules["compare"]
    # The script has no .py ending, so it is run into a module of its own.
    path = os.path.join(ROOT, "bench", "compare")
    module = types.ModuleType("compare")
    module.__file__ = path
    sys.modules["compare"] = module
    with open(path) as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module


def install_retropixels():
    if not os.access(RETROPIXELS, os.X_OK):
        os.makedirs(TOOLS_DIR, exist_ok=True)
        subprocess.run(["npm", "install", "--silent", "--no-audit", "--no-fund", "--prefix", TOOLS_DIR,
                        f"retropixels@{RETROPIXELS_VERSION}"], check=True)
    return RETROPIXELS


def to_screen(image):
    """Resized with Lanczos to cover 320x200, then cropped at the center."""
    w, h = image.size
    s = max(320 / w, 200 / h)
    nw, nh = max(320, round(w * s)), max(200, round(h * s))
    image = image.resize((nw, nh), Image.LANCZOS)
    left, top = (nw - 320) // 2, (nh - 200) // 2
    return image.crop((left, top, left + 320, top + 200))


def make_photos():
    """The test photos as 320x200 PNGs; returns {name: path}."""
    compare = compare_module()
    os.makedirs(PHOTOS, exist_ok=True)
    photos = {}
    for name, member in SOURCES.items():
        path = os.path.join(PHOTOS, f"{name}.png")
        if not os.path.exists(path):
            source = os.path.join(PHOTOS, "source-" + member)
            compare.unpack("python3-skimage", SKIMAGE_DATA + member, source)
            with Image.open(source) as im:
                to_screen(im.convert("RGB")).save(path)
        photos[name] = path
    return photos


def palette_rgb(colors=COLODORE):
    return np.array([[(c >> 16) & 255, (c >> 8) & 255, c & 255] for c in colors], dtype=np.uint8)


def render(data):
    """What the C64 shows for a Koala (10,003 bytes, loads at $6000) or Art
    Studio (9,009 bytes, loads at $2000) file, as a 320x200 RGB array in the
    colodore colors. Bitmap bytes go 8 to a cell, cells left to right."""
    if len(data) == 10003 and data[:2] == b"\x00\x60":
        kind = "koala"
    elif len(data) == 9009 and data[:2] == b"\x00\x20":
        kind = "art"
    else:
        raise ValueError("neither a Koala nor an Art Studio file")
    b = np.frombuffer(data, dtype=np.uint8)
    bitmap = b[2:8002].reshape(25, 40, 8)  # cell row, cell column, pixel row
    screen = b[8002:9002].reshape(25, 40)
    if kind == "koala":
        color, background = b[9002:10002].reshape(25, 40), b[10002] & 15
        pairs = np.stack([(bitmap >> s) & 3 for s in (6, 4, 2, 0)], axis=-1)  # (25, 40, 8, 4)
        choices = np.stack([np.full_like(screen, background), screen >> 4, screen & 15, color & 15], axis=-1)
        index = np.take_along_axis(choices[:, :, None, :], pairs, axis=-1)
        index = np.repeat(index, 2, axis=-1)  # wide pixels
    else:
        bits = np.stack([(bitmap >> (7 - i)) & 1 for i in range(8)], axis=-1)  # (25, 40, 8, 8)
        index = np.where(bits == 1, (screen >> 4)[:, :, None, None], (screen & 15)[:, :, None, None])
    index = index.transpose(0, 2, 1, 3).reshape(200, 320)
    return palette_rgb()[index]


def retropixels_command(photo, out, mode, space, dither, fmt="png"):
    command = [RETROPIXELS, "--overwrite", "-p", "colodore", "-c", space, "-f", fmt, "-o", out]
    if mode == "hires":
        command.append("-h")
    command += ["-r", "0"] if dither == "none" else ["-d", dither]
    return command + [photo]


def export_command(photo, out_prg, preview, mode, dither):
    return [EXPORT, "-p", "colodore", "-m", mode, "-d", dither, "--preview", preview, photo, out_prg]


def free_dither(photo, preview):
    """Floyd-Steinberg over all 16 colors, no cell rules, in Pillow."""
    palette = Image.new("P", (1, 1))
    palette.putpalette([int(c) for c in palette_rgb().flatten()])
    with Image.open(photo) as im:
        im.convert("RGB").quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(preview)
    return score(photo, preview)


def run_scored(original, command, preview):
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # retropixels prints its usage and still exits 0 on some errors: check the file too
    if result.returncode != 0 or not os.path.exists(preview):
        raise RuntimeError(f"failed ({result.returncode}): {' '.join(command)}\n{result.stderr}")
    return score(original, preview)


def measure(photos, modes, work):
    """Scores keyed by (photo, mode, tool, setting)."""
    tasks = {}
    for name, path in photos.items():
        for mode in modes:
            for space in COLOR_SPACES:
                for dither in DITHERS:
                    out = os.path.join(work, f"{name}-{mode}-rp-{space}-{dither}.png")
                    tasks[(name, mode, "retropixels", f"{space}/{dither}")] = (
                        path, retropixels_command(path, out, mode, space, dither), out)
            if os.access(EXPORT, os.X_OK):
                for dither in ("fs", "bayer4"):
                    stem = os.path.join(work, f"{name}-{mode}-bf-{dither}")
                    tasks[(name, mode, "blockfit-export", dither)] = (
                        path, export_command(path, stem + ".prg", stem + ".png", mode, dither), stem + ".png")
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = {key: pool.submit(run_scored, *task) for key, task in tasks.items()}
        for name, path in photos.items():
            futures[(name, None, "free fs", "")] = pool.submit(
                free_dither, path, os.path.join(work, f"{name}-free-fs.png"))
        return {key: f.result() for key, f in futures.items()}


def table(photos, modes, work, out=sys.stdout):
    scores = measure(photos, modes, work)
    default = "/".join(RETROPIXELS_DEFAULT)
    have_export = any(k[2] == "blockfit-export" for k in scores)
    print(f"{'photo':10} {'mode':10} {'free fs':>7} {'rp default':>10} {'rp best':>8} {'best setting':14}"
          + (f" {'bf fs':>7} {'fs/best':>8} {'bf bayer4':>9} {'b4/best':>8}" if have_export else ""), file=out)
    ratios = {(mode, d): [] for mode in modes for d in ("fs", "bayer4")}
    for mode in modes:
        for name in photos:
            rp = {k[3]: v for k, v in scores.items() if k[:3] == (name, mode, "retropixels")}
            setting = min(rp, key=rp.get)
            floor = scores[(name, None, "free fs", "")]
            line = f"{name:10} {mode:10} {floor:7.2f} {rp[default]:10.2f} {rp[setting]:8.2f} {setting:14}"
            if have_export:
                for d in ("fs", "bayer4"):
                    ours = scores[(name, mode, "blockfit-export", d)]
                    ratios[(mode, d)].append(ours / rp[setting])
                    line += f" {ours:{7 if d == 'fs' else 9}.2f} {ours / rp[setting]:8.3f}"
            print(line, file=out)
    if have_export:
        print(file=out)
        print(f"{'mode':10} {'dither':7} {'median ratio':>12} {'worst':>7}   goals: median <= {GOAL_MEDIAN:.2f},"
              f" worst <= {GOAL_WORST:.2f}", file=out)
        for (mode, d), values in ratios.items():
            median, worst = statistics.median(values), max(values)
            verdict = "met" if median <= GOAL_MEDIAN and worst <= GOAL_WORST else "not met"
            print(f"{mode:10} {d:7} {median:12.3f} {worst:7.3f}   {verdict}", file=out)
    return scores


def run_table(modes=MODES, only=None, out=sys.stdout):
    """Everything `table` needs, installed or made first; for bench/compare too."""
    compare = compare_module()
    compare.install_missing()
    install_retropixels()
    photos = make_photos()
    if only:
        photos = {k: v for k, v in photos.items() if k in only}
    with tempfile.TemporaryDirectory() as work:
        return table(photos, modes, work, out)


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("score", help="print the score of PREVIEW against ORIGINAL")
    p.add_argument("original")
    p.add_argument("preview")
    p = sub.add_parser("table", help="score both programs on the test photos")
    p.add_argument("--mode", choices=MODES, action="append", help="only this mode (may repeat)")
    p.add_argument("--photo", action="append", help="only this photo (may repeat): " + ", ".join(SOURCES))
    p = sub.add_parser("render", help="draw a Koala or Art Studio file as the C64 shows it")
    p.add_argument("file")
    p.add_argument("preview")
    args = parser.parse_args(argv)
    if args.command == "table":
        run_table(tuple(args.mode or MODES), args.photo)
    elif args.command == "render":
        with open(args.file, "rb") as f:
            try:
                image = render(f.read())
            except ValueError as e:
                sys.exit(f"c64_quality: {args.file}: {e}")
        Image.fromarray(image).save(args.preview)
    elif args.command == "score":
        try:
            print(f"{score(args.original, args.preview):.3f}")
        except (OSError, ValueError) as e:
            sys.exit(f"c64_quality: {e}")


if __name__ == "__main__":
    main(sys.argv[1:])
