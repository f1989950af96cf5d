"""Fixtures of the zel tests: small deterministic pictures, the C++ reference
tool and a video configuration of GStreamer's test pattern."""

import os
import subprocess

import numpy as np
import pytest


def make_picture(height, width, channels=1, seed=12345):
    """A ramp with noise on it, so that the picture is neither flat nor random."""
    y, x = np.mgrid[0:height, 0:width]
    noise = np.random.default_rng(seed).integers(0, 128, size=(height, width, channels))
    ramp = (((x + y) & 255) // 2)[..., None]
    picture = (ramp + noise).astype(np.uint8)
    return picture[..., 0] if channels == 1 else picture


@pytest.fixture(params=[1, 3], ids=["gray", "colour"])
def picture(request):
    """A 61 x 47 picture (odd sizes, so that centres fall between pixels), gray and colour."""
    return make_picture(47, 61, request.param)


class Reference:
    """Runs zel-reference: the same transform called from C++ on a ZelImage."""

    def __init__(self, tool, folder):
        self.tool = tool
        self.folder = folder

    def __call__(self, image, operation, *args):
        image = np.ascontiguousarray(image)
        channels = 1 if image.ndim == 2 else image.shape[2]
        source = self.folder / "in.raw"
        result = self.folder / "out.raw"
        header = np.array([image.shape[1], image.shape[0], channels], "<i4")
        source.write_bytes(header.tobytes() + image.tobytes())
        words = [str(float(a)) if isinstance(a, float) else str(int(a)) for a in args]
        subprocess.run([self.tool, source, result, operation, *words], check=True)
        data = result.read_bytes()
        width, height, channels = np.frombuffer(data[:12], "<i4")
        pixels = np.frombuffer(data[12:], np.uint8)
        shape = (height, width) if channels == 1 else (height, width, channels)
        return pixels.reshape(shape)


@pytest.fixture
def reference(tmp_path):
    tool = os.environ.get("ZEL_REFERENCE")
    if not tool:
        pytest.skip("ZEL_REFERENCE names no zel-reference tool (scripts/check_python.sh builds it)")
    return Reference(tool, tmp_path)


@pytest.fixture
def pattern_ini(tmp_path):
    """A video configuration of the moving test pattern at 64 x 48."""
    path = tmp_path / "pattern.ini"
    path.write_text("[Video]\nSource=test\nWidth=64\nHeight=48\nFrameRate=30\nTimeoutMs=5000\n")
    return path
