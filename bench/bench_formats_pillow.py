"""Pillow's read and write of the 8-bit gray PNG, TIFF and JPEG files that
bench_formats times for zel and OpenCV, on the pictures it leaves in the folder
(/dev/shm, or ZEL_BENCH_DIR), at the same settings: PNG zlib level 6 with the
adaptive filter choice, TIFF uncompressed, JPEG quality 95 baseline without
optimised tables. Prints the median time of each, in milliseconds.
  /usr/bin/python3 bench/bench_formats_pillow.py
"""
import io
import os
import statistics
import time

from PIL import Image

FOLDER = os.environ.get("ZEL_BENCH_DIR", "/dev/shm")
SIZES = ((512, 480), (4096, 4096))
FORMATS = (("png", "PNG", {"compress_level": 6}),
           ("tif", "TIFF", {"compression": None}),
           ("jpg", "JPEG", {"quality": 95, "optimize": False}))


def median_ms(work, min_time=0.5, min_runs=5):
    times = []
    start = time.perf_counter()
    while len(times) < min_runs or time.perf_counter() - start < min_time:
        t = time.perf_counter()
        work()
        times.append(time.perf_counter() - t)
    return statistics.median(times) * 1000, len(times)


def main():
    print(f"{'benchmark':<44}{'ms':>10}{'runs':>8}")
    for width, height in SIZES:
        raw = f"{FOLDER}/zel_bench_formats_picture_{width}x{height}.gray"
        with open(raw, "rb") as f:
            picture = Image.frombytes("L", (width, height), f.read())
        for ext, name, options in FORMATS:
            path = f"{FOLDER}/zel_bench_formats_out_pillow_{width}x{height}.{ext}"
            source = f"{FOLDER}/zel_bench_formats_in_{width}x{height}.{ext}"
            with open(source, "rb") as f:
                encoded = f.read()

            def read():
                with Image.open(source) as img:
                    img.load()

            def write():
                picture.save(path, name, **options)

            def decode():
                with Image.open(io.BytesIO(encoded)) as img:
                    img.load()

            def encode():
                picture.save(io.BytesIO(), name, **options)

            for op, work in (("Read", read), ("Write", write), ("Decode", decode), ("Encode", encode)):
                ms, runs = median_ms(work)
                label = f"{op}_Pillow/w:{width}/h:{height}/{ext}"
                print(f"{label:<44}{ms:>10.3f}{runs:>8}")
            print(f"{'  bytes written':<44}{os.path.getsize(path):>10}")


if __name__ == "__main__":
    main()
