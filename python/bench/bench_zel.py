#!/usr/bin/env python3
"""The transforms from Python beside cv2 and Pillow, one thread, and the same
calls from C++ (zel-bench-calls) in the same run.

    python3 python/bench/bench_zel.py [--cpp build/bench-calls/libzel_bench_calls.so] [--cpu N]

The cases are those of bench/bench_affine.cpp (zoom by 2 and by 1/2, shifts,
rotate 30) and the calls that make a picture of another size (resize, warp),
on the 512 x 480 ramp with noise of bench_affine, plus the overhead of one
call on a 64 x 64 picture. Each figure is the median over rounds, in
microseconds a call; each round times a batch of calls of every library in
turn (C++ through ctypes, in this process), so that all meet the same load. cv2 and Pillow
get the closest equivalent call (cv2.warpAffine with a 0 border, cv2.resize,
Pillow's Image.transform, rotate and resize); Pillow works on an Image made
once, so its figures leave out the conversion from and to NumPy.
"""

import argparse
import ctypes
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--cpp", help="libzel_bench_calls.so, the same calls timed from C++")
parser.add_argument("--cpu", type=int, default=None,
                    help="the one processor to run on (default: the last one allowed)")
parser.add_argument("--rounds", type=int, default=21)
parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
args = parser.parse_args()

# One thread everywhere: the core's pool takes its size from the processors
# the process may use, so the process is pinned before zel does any work.
cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
os.sched_setaffinity(0, {cpu})

import numpy as np  # noqa: E402

import zel  # noqa: E402

try:
    import cv2  # noqa: E402

    cv2.setNumThreads(1)
except ImportError:
    cv2 = None
try:
    from PIL import Image  # noqa: E402
except ImportError:
    Image = None


def picture(width, height):
    """bench_affine's picture: a ramp with the noise of its generator."""
    state = np.empty(width * height, np.uint64)
    s = 12345
    # The same linear congruential generator, row by row.
    for i in range(width * height):
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        state[i] = s
    y, x = np.mgrid[0:height, 0:width]
    noise = (state.reshape(height, width) >> 25).astype(np.int64)
    return ((((x + y) & 255) // 2) + noise).astype(np.uint8)


def batch_size(call, target=0.005):
    """Calls that take about `target` seconds together."""
    call()
    n = 1
    while True:
        start = time.perf_counter()
        for _ in range(n):
            call()
        if time.perf_counter() - start > target:
            return n
        n *= 2


def batch(call, n):
    """Seconds a call, over n calls."""
    start = time.perf_counter()
    for _ in range(n):
        call()
    return (time.perf_counter() - start) / n


big = picture(512, 480)
small = picture(64, 64)
H, W = big.shape
pil_big = Image.fromarray(big) if Image else None
pil_small = Image.fromarray(small) if Image else None


def warp_cv(a, m, size):
    return cv2.warpAffine(a, np.array(m, np.float64), size, flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=0)


# name: (zel, cv2, Pillow); cv2 and Pillow take the forward and inverse maps.
CASES = {
    "zoom*2": (lambda: zel.zoom(big, 2, 2, (0, 0)),
               lambda: warp_cv(big, [[2, 0, 0], [0, 2, 0]], (W, H)),
               lambda: pil_big.transform((W, H), Image.AFFINE, (0.5, 0, 0, 0, 0.5, 0),
                                         Image.BILINEAR)),
    "zoom*1/2": (lambda: zel.zoom(big, 0.5, 0.5, (0, 0)),
                 lambda: warp_cv(big, [[0.5, 0, 0], [0, 0.5, 0]], (W, H)),
                 lambda: pil_big.transform((W, H), Image.AFFINE, (2, 0, 0, 0, 2, 0),
                                           Image.BILINEAR)),
    "shift 12.5,-3": (lambda: zel.shift(big, (12.5, -3)),
                      lambda: warp_cv(big, [[1, 0, -12.5], [0, 1, 3]], (W, H)),
                      lambda: pil_big.transform((W, H), Image.AFFINE, (1, 0, 12.5, 0, 1, -3),
                                                Image.BILINEAR)),
    "shift 100,100": (lambda: zel.shift(big, (100, 100)),
                      lambda: warp_cv(big, [[1, 0, -100], [0, 1, -100]], (W, H)),
                      lambda: pil_big.transform((W, H), Image.AFFINE, (1, 0, 100, 0, 1, 100),
                                                Image.BILINEAR)),
    "rotate 30": (lambda: zel.rotate(big, 30),
                  lambda: warp_cv(big, cv2.getRotationMatrix2D(((W - 1) / 2, (H - 1) / 2), 30, 1),
                                  (W, H)),
                  lambda: pil_big.rotate(30, Image.BILINEAR)),
    "resize 1/2 linear": (lambda: zel.resize(big, 256, 240),
                          lambda: cv2.resize(big, (256, 240), interpolation=cv2.INTER_LINEAR),
                          lambda: pil_big.resize((256, 240), Image.BILINEAR)),
    "resize 1/2 area": (lambda: zel.resize(big, 256, 240, "area"),
                        lambda: cv2.resize(big, (256, 240), interpolation=cv2.INTER_AREA),
                        lambda: pil_big.resize((256, 240), Image.BOX)),
    "resize *2 linear": (lambda: zel.resize(big, 1024, 960),
                         lambda: cv2.resize(big, (1024, 960), interpolation=cv2.INTER_LINEAR),
                         lambda: pil_big.resize((1024, 960), Image.BILINEAR)),
    "warp shear": (lambda: zel.warp(big, [[1, 0.2, 0], [0, 1, 0]], W + 100, H),
                   lambda: warp_cv(big, [[1, 0.2, 0], [0, 1, 0]], (W + 100, H)),
                   lambda: pil_big.transform((W + 100, H), Image.AFFINE, (1, -0.2, 0, 0, 1, 0),
                                             Image.BILINEAR)),
    "64x64 shift 0.5,0.5": (lambda: zel.shift(small, (0.5, 0.5)),
                            lambda: warp_cv(small, [[1, 0, -0.5], [0, 1, -0.5]], (64, 64)),
                            lambda: pil_small.transform((64, 64), Image.AFFINE,
                                                        (1, 0, 0.5, 0, 1, 0.5), Image.BILINEAR)),
}

cpp = None
if args.cpp:
    cpp = ctypes.CDLL(os.path.abspath(args.cpp))
    cpp.zel_bench_seconds.restype = ctypes.c_double
    cpp.zel_bench_seconds.argtypes = [ctypes.c_char_p, ctypes.c_int]

times = {name: {"C++": [], "zel": [], "cv2": [], "Pillow": []} for name in CASES}
for name, (ours, theirs, pillow) in CASES.items():
    calls = {"zel": ours}
    if cpp is not None:
        key = name.encode()
        if cpp.zel_bench_seconds(key, 1) < 0:
            sys.exit(f"{args.cpp} has no case {name!r}")
        calls["C++"] = lambda key=key: cpp.zel_bench_seconds(key, 1)
    if cv2 is not None:
        calls["cv2"] = theirs
    if Image is not None:
        calls["Pillow"] = pillow
    sizes = {library: batch_size(call) for library, call in calls.items()}
    if cpp is not None:
        # The C++ batch is one call into the library, its loop in C++.
        cpp_calls = sizes["C++"]
        calls["C++"] = lambda key=key, n=cpp_calls: cpp.zel_bench_seconds(key, n) / n
    for _ in range(args.rounds):
        for library, call in calls.items():
            if library == "C++":
                times[name]["C++"].append(call())
            else:
                times[name][library].append(batch(call, sizes[library]))


def us(values):
    return statistics.median(values) * 1e6 if values else float("nan")


columns = ["case", "zel (Python)", "C++", "Python / C++", "cv2", "Pillow"]
rows = []
for name, t in times.items():
    z, c = us(t["zel"]), us(t["C++"])
    rows.append([name, f"{z:.1f}", f"{c:.1f}", f"{z / c:.2f}" if c == c else "-",
                 f"{us(t['cv2']):.1f}", f"{us(t['Pillow']):.1f}"])
print(f"# one thread (cpu {cpu}), median of {args.rounds} rounds, microseconds a call, "
      f"512 x 480 gray unless named; numpy {np.__version__}"
      + (f", cv2 {cv2.__version__}" if cv2 else "")
      + (f", Pillow {Image.__version__}" if Image else ""), file=sys.stderr)
if args.markdown:
    print("| " + " | ".join(columns) + " |")
    print("|" + "---|" * len(columns))
    for row in rows:
        print("| " + " | ".join(row) + " |")
else:
    widths = [max(len(r[i]) for r in rows + [columns]) for i in range(len(columns))]
    for row in [columns] + rows:
        print("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                        for i, cell in enumerate(row)))
