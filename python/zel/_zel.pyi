"""Type stubs of the extension module zel._zel (re-exported by zel)."""

import os
import pathlib
from types import TracebackType
from typing import ClassVar, Dict, Literal, Optional, Sequence, Tuple, Type, Union

import numpy as np
import numpy.typing as npt

Image = npt.NDArray[np.uint8]
"""(H, W) gray or (H, W, 3) R, G, B, uint8."""
ArrayLike = npt.ArrayLike
Path = Union[str, os.PathLike]
InterpolationLike = Union["Interpolation", Literal["linear", "area", "nearest"]]
Pair = Union[Tuple[float, float], Sequence[float]]

class Interpolation:
    """How a destination pixel is made from the source (a pybind11 enum)."""

    LINEAR: ClassVar["Interpolation"]
    AREA: ClassVar["Interpolation"]
    NEAREST: ClassVar["Interpolation"]
    __members__: ClassVar[Dict[str, "Interpolation"]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

def read(path: Path) -> Image:
    """Reads a BMP, PNG, TIFF or JPEG file into a new (H, W) or (H, W, 3) R, G, B array."""

def write(
    path: Path,
    image: ArrayLike,
    *,
    jpeg_quality: int = 95,
    png_compression: int = 6,
    tiff_deflate: bool = False,
) -> None:
    """Writes the picture in the format the extension names; an existing file is replaced atomically."""

def resize(
    image: ArrayLike, width: int, height: int, interpolation: InterpolationLike = ...
) -> Image:
    """The picture scaled to width x height pixels."""

def rotate(
    image: ArrayLike, angle: float, width: Optional[int] = None, height: Optional[int] = None
) -> Image:
    """The picture turned by angle degrees counter-clockwise about its centre."""

def warp(
    image: ArrayLike,
    matrix: ArrayLike,
    width: int,
    height: int,
    interpolation: InterpolationLike = ...,
) -> Image:
    """The picture mapped through the forward 2 x 3 matrix into width x height pixels."""

def zoom(image: ArrayLike, factor_x: float, factor_y: float, centre: Pair) -> Image:
    """ZelAffine::Zoom into a new picture of the source's size."""

def shift(image: ArrayLike, amount: Pair) -> Image:
    """ZelAffine::Shift into a new picture of the source's size."""

class Camera:
    """A capture device described by a video configuration file."""

    def __init__(self, config_path: Path) -> None: ...
    def grab(self) -> Image:
        """The newest frame as a new (H, W) uint8 array."""
    def close(self) -> None:
        """Stops and releases the device; harmless when closed."""
    @property
    def closed(self) -> bool: ...
    @property
    def config_path(self) -> pathlib.Path: ...
    def __enter__(self) -> "Camera": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None: ...

def _in_place(image: ArrayLike) -> bool: ...
