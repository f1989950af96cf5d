"""The transforms: the bytes of the C++ calls, a NumPy reference, and inputs
of every layout."""

import math

import numpy as np
import pytest

import zel

# (name, Python call, the same call's zel-reference words)
CASES = [
    ("resize-half-linear", lambda a: zel.resize(a, 30, 23), ("resize", 30, 23, 0)),
    ("resize-third-area", lambda a: zel.resize(a, 20, 16, "area"), ("resize", 20, 16, 1)),
    ("resize-up-nearest", lambda a: zel.resize(a, 122, 90, zel.Interpolation.NEAREST),
     ("resize", 122, 90, 2)),
    ("resize-up-linear", lambda a: zel.resize(a, 100, 100), ("resize", 100, 100, 0)),
    ("rotate-30", lambda a: zel.rotate(a, 30), ("rotate", 30)),
    ("rotate-90-sized", lambda a: zel.rotate(a, 90, 47, 61), ("rotate", 90, 47, 61)),
    ("rotate-minus-17-larger", lambda a: zel.rotate(a, -17.5, 80, 70), ("rotate", -17.5, 80, 70)),
    ("warp-shear", lambda a: zel.warp(a, [[1, 0.2, 0], [0, 1, 0]], 71, 47),
     ("warp", 1, 0.2, 0, 0, 1, 0, 71, 47, 0)),
    ("warp-scale-area", lambda a: zel.warp(a, np.array([[0.4, 0, 1.5], [0, 0.5, -2]]), 30, 30, "area"),
     ("warp", 0.4, 0, 1.5, 0, 0.5, -2, 30, 30, 1)),
    ("zoom-2", lambda a: zel.zoom(a, 2, 2, (-30.5, -23.5)), ("zoom", 2, 2, -30.5, -23.5)),
    ("zoom-half", lambda a: zel.zoom(a, 0.5, 0.5, (30.5, 0)), ("zoom", 0.5, 0.5, 30.5, 0)),
    ("zoom-uneven", lambda a: zel.zoom(a, 5.12, 4.8, (0, 0)), ("zoom", 5.12, 4.8, 0, 0)),
    ("shift-fraction", lambda a: zel.shift(a, (12.5, -3)), ("shift", 12.5, -3)),
    ("shift-whole", lambda a: zel.shift(a, (-10, 7)), ("shift", -10, 7)),
]


@pytest.mark.parametrize("call, words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_same_bytes_as_cpp(picture, reference, call, words):
    # The C++ tool sees the R, G, B array as its B, G, R picture: channels are
    # independent, so the bytes must agree as they are.
    np.testing.assert_array_equal(call(picture), reference(picture, *words))


def bilinear(source, inverse, height, width):
    """NumPy reference of a 1 x 1 box: bilinear between the four nearest
    pixels, the edge pixels repeated, 0 where the position is off the picture."""
    y, x = np.mgrid[0:height, 0:width].astype(float)
    sx, sy = inverse(x, y)
    h, w = source.shape[:2]
    inside = (sx >= -0.5) & (sx < w - 0.5) & (sy >= -0.5) & (sy < h - 0.5)
    x0 = np.floor(sx)
    y0 = np.floor(sy)
    fx = (sx - x0)[..., None]
    fy = (sy - y0)[..., None]
    src = source.reshape(h, w, -1).astype(float)

    def at(yy, xx):
        return src[np.clip(yy, 0, h - 1).astype(int), np.clip(xx, 0, w - 1).astype(int)]

    value = ((1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1))
             + fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1)))
    value[~inside] = 0
    return value.reshape((height, width) + source.shape[2:])


def rotation(angle, source_shape, size):
    a = math.radians(angle)
    cx, cy = (source_shape[1] - 1) / 2, (source_shape[0] - 1) / 2
    ox, oy = (size[0] - 1) / 2, (size[1] - 1) / 2
    return lambda x, y: (cx + math.cos(a) * (x - ox) - math.sin(a) * (y - oy),
                         cy + math.sin(a) * (x - ox) + math.cos(a) * (y - oy))


def assert_within_one(result, expected):
    difference = np.abs(result.astype(int) - np.rint(expected).astype(int))
    assert difference.max() <= 1, f"{np.count_nonzero(difference > 1)} pixels differ by more than 1"


def test_bilinear_transforms_match_numpy(picture):
    h, w = picture.shape[:2]
    assert_within_one(zel.rotate(picture, 30), bilinear(picture, rotation(30, picture.shape, (w, h)), h, w))
    assert_within_one(zel.rotate(picture, -40, 90, 80),
                      bilinear(picture, rotation(-40, picture.shape, (90, 80)), 80, 90))
    assert_within_one(zel.shift(picture, (12.5, -3.25)),
                      bilinear(picture, lambda x, y: (x + 12.5, y - 3.25), h, w))
    assert_within_one(zel.zoom(picture, 2, 3, (-20, 5)),
                      bilinear(picture, lambda x, y: ((x + 20) / 2, (y - 5) / 3), h, w))
    forward = np.array([[1.0, 0.3, 2.0], [-0.2, 1.1, 4.0], [0, 0, 1]])
    inverse = np.linalg.inv(forward)
    assert_within_one(
        zel.warp(picture, forward[:2], 70, 60),
        bilinear(picture, lambda x, y: (inverse[0, 0] * x + inverse[0, 1] * y + inverse[0, 2],
                                        inverse[1, 0] * x + inverse[1, 1] * y + inverse[1, 2]), 60, 70))
    # Growing: each destination pixel's share of the source, bilinearly.
    assert_within_one(zel.resize(picture, 2 * w, 3 * h),
                      bilinear(picture, lambda x, y: ((x + 0.5) / 2 - 0.5, (y + 0.5) / 3 - 0.5),
                               3 * h, 2 * w))


def test_exact_cases_match_numpy(picture):
    h, w = picture.shape[:2]
    # Quarter turns are exact, and whole-pixel shifts copy.
    np.testing.assert_array_equal(zel.rotate(picture, 90, h, w), np.rot90(picture))
    np.testing.assert_array_equal(zel.rotate(picture, 180), picture[::-1, ::-1])
    shifted = np.zeros_like(picture)
    shifted[:h - 7, 10:] = picture[7:, :w - 10]
    np.testing.assert_array_equal(zel.shift(picture, (-10, 7)), shifted)
    # Area means over 2 x 2 boxes, rounded to nearest.
    even = picture[:46, :60].astype(float)
    means = (even[0::2, 0::2] + even[1::2, 0::2] + even[0::2, 1::2] + even[1::2, 1::2]) / 4
    assert_within_one(zel.resize(picture[:46, :60], 30, 23, "area"), means)
    # Nearest by 3 repeats every pixel three times an axis.
    np.testing.assert_array_equal(zel.resize(picture, 3 * w, 3 * h, "nearest"),
                                  picture.repeat(3, axis=0).repeat(3, axis=1))


LAYOUTS = [
    ("rows-sliced", lambda a: a[5:40], True),
    ("columns-sliced", lambda a: a[:, 3:50], True),
    ("rows-reversed", lambda a: a[::-1], True),
    ("every-other-row", lambda a: a[::2], True),
    ("every-other-column", lambda a: a[:, ::2], False),
    ("columns-reversed", lambda a: a[:, ::-1], False),
    ("transposed", lambda a: a.swapaxes(0, 1), False),
    ("fortran-order", lambda a: np.asfortranarray(a), False),
]


@pytest.mark.parametrize("layout, in_place", [c[1:] for c in LAYOUTS], ids=[c[0] for c in LAYOUTS])
def test_any_layout_gives_the_bytes_of_its_copy(picture, layout, in_place):
    view = layout(picture)
    copy = np.ascontiguousarray(view)
    assert zel._zel._in_place(view) == in_place
    for call in (lambda a: zel.rotate(a, 30), lambda a: zel.resize(a, 20, 30, "area"),
                 lambda a: zel.shift(a, (2.5, 1)), lambda a: zel.zoom(a, 1.5, 0.75, (3, 4)),
                 lambda a: zel.warp(a, [[0.5, 0.1, 3], [0, 1.5, 2]], 25, 35)):
        np.testing.assert_array_equal(call(view), call(copy))


def test_other_inputs():
    gray = np.arange(12 * 10, dtype=np.uint8).reshape(12, 10)
    # (H, W, 1) is gray; nested lists are arrays; a read-only array is read in place.
    np.testing.assert_array_equal(zel.rotate(gray[..., None], 90, 12, 10), np.rot90(gray))
    np.testing.assert_array_equal(zel.shift(gray.tolist(), (0, 0)), gray)
    frozen = gray.copy()
    frozen.flags.writeable = False
    assert zel._zel._in_place(frozen)
    np.testing.assert_array_equal(zel.shift(frozen, (1, 0))[:, :-1], gray[:, 1:])


def test_results_own_their_memory(picture):
    result = zel.rotate(picture, 30)
    assert result.dtype == np.uint8 and result.shape == picture.shape
    assert result.flags.c_contiguous and result.flags.writeable and result.flags.aligned
    assert not np.shares_memory(result, picture)
    # The pixels live as long as the array: a view of it outlives the call's picture.
    kept = result[10:20]
    expected = kept.copy()
    del result
    for _ in range(3):
        zel.rotate(picture, 45)
    np.testing.assert_array_equal(kept, expected)
    kept[:] = 7  # writable, and owned by nobody else


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda a: zel.resize(a, 0, 10), ValueError),
        (lambda a: zel.resize(a, 10, -1), ValueError),
        (lambda a: zel.resize(a, 10, 10, "cubic"), ValueError),
        (lambda a: zel.rotate(a, 30, 10), ValueError),
        (lambda a: zel.rotate(a, float("nan")), zel.InvalidArgumentError),
        (lambda a: zel.warp(a, [[1, 2, 0], [2, 4, 0]], 10, 10), zel.InvalidArgumentError),
        (lambda a: zel.warp(a, [[1, 0], [0, 1]], 10, 10), ValueError),
        (lambda a: zel.zoom(a, 0, 1, (0, 0)), zel.InvalidArgumentError),
        (lambda a: zel.zoom(a, 1, 1, (0,)), TypeError),
        (lambda a: zel.shift(a, (float("inf"), 0)), zel.InvalidArgumentError),
        (lambda a: zel.shift(a.astype(np.float32), (1, 0)), TypeError),
        (lambda a: zel.shift(a[..., None].repeat(2, axis=-1), (1, 0)), ValueError),
        (lambda a: zel.shift(a[:0], (1, 0)), ValueError),
    ],
)
def test_bad_arguments_raise(call, error):
    gray = np.zeros((8, 8), np.uint8)
    with pytest.raises(error) as raised:
        call(gray)
    if isinstance(raised.value, zel.Error):
        assert raised.value.code == zel.ErrorCode.INVALID_ARGUMENT
        assert isinstance(raised.value, ValueError) and raised.value.reason


def test_help_explains():
    for call in (zel.read, zel.write, zel.resize, zel.rotate, zel.warp, zel.zoom, zel.shift,
                 zel.Camera.grab):
        assert len(call.__doc__.splitlines()) >= 3, call
    assert "counter-clockwise" in zel.rotate.__doc__
