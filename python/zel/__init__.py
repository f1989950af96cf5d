"""zel: the Zel imaging core from Python, with pictures as NumPy arrays.

Pictures are uint8 arrays: (H, W) for gray, (H, W, 3) for colour in
R, G, B order, as NumPy and Pillow users hold them (cv2 holds B, G, R:
image[..., ::-1] goes between the two). Arguments are read in place when
their rows hold pixels side by side (C-contiguous arrays, slices of rows and
columns, flipped rows); other layouts are copied once. Results are new
arrays that own their memory. The GIL is released while the core works.

    >>> import zel
    >>> image = zel.read("photo.png")
    >>> small = zel.resize(image, 320, 240, "area")
    >>> turned = zel.rotate(small, 30)
    >>> zel.write("turned.png", turned)
"""

from ._errors import (
    Error,
    ErrorCode,
    FileNotFoundError,
    InvalidArgumentError,
    OutOfMemoryError,
    PermissionError,
    TimeoutError,
)
from ._zel import Camera, Interpolation, read, resize, rotate, shift, warp, write, zoom

__all__ = [
    "Camera",
    "Error",
    "ErrorCode",
    "FileNotFoundError",
    "Interpolation",
    "InvalidArgumentError",
    "OutOfMemoryError",
    "PermissionError",
    "TimeoutError",
    "read",
    "resize",
    "rotate",
    "shift",
    "warp",
    "write",
    "zoom",
]
