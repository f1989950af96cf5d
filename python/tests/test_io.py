"""Reading and writing files: round trips, the channel order, and errors as
Python users expect them."""

import os

import numpy as np
import pytest

import zel
from conftest import make_picture

cv2 = pytest.importorskip("cv2")


def formats():
    """The formats the installed SDK writes: BMP always, the others with its formats component."""
    found = ["bmp"]
    probe = np.zeros((2, 2), np.uint8)
    for extension in ("png", "tif", "jpg"):
        try:
            zel.write(os.devnull + "." + extension, probe)
        except zel.Error as error:
            if error.code == zel.ErrorCode.UNKNOWN_FORMAT:
                continue
        found.append(extension)
    return found


@pytest.mark.parametrize("extension", ["bmp", "png", "tif"])
def test_round_trip_is_exact(picture, tmp_path, extension):
    if extension not in formats():
        pytest.skip(f"the SDK writes no .{extension}")
    path = tmp_path / f"picture.{extension}"
    zel.write(path, picture)
    again = zel.read(path)
    np.testing.assert_array_equal(again, picture)
    assert again.flags.c_contiguous and again.flags.writeable


@pytest.mark.parametrize("extension", ["bmp", "png", "tif", "jpg"])
def test_channels_are_red_green_blue(tmp_path, extension):
    if extension not in formats():
        pytest.skip(f"the SDK writes no .{extension}")
    # Pure red, green and blue stripes: cv2 reads them back as B, G, R.
    rgb = np.zeros((16, 24, 3), np.uint8)
    rgb[:, 0:8, 0] = rgb[:, 8:16, 1] = rgb[:, 16:24, 2] = 255
    path = tmp_path / f"stripes.{extension}"
    zel.write(path, rgb, jpeg_quality=100)
    # JPEG blurs colour edges: it is compared in the stripes' middles.
    tolerance, columns = (8, np.r_[2:6, 10:14, 18:22]) if extension == "jpg" else (0, np.s_[:])
    bgr = cv2.imread(str(path))
    assert np.abs(bgr[:, columns].astype(int) - rgb[:, columns, ::-1]).max() <= tolerance
    cv2.imwrite(str(path), rgb[..., ::-1].copy())
    assert np.abs(zel.read(path)[:, columns].astype(int) - rgb[:, columns]).max() <= tolerance


def test_write_reads_strided_arrays(tmp_path):
    picture = make_picture(40, 50, 3)
    view = picture[::-2, 5:45]
    zel.write(tmp_path / "view.bmp", view)
    np.testing.assert_array_equal(zel.read(tmp_path / "view.bmp"), view)
    zel.write(str(tmp_path / "transposed.bmp"), picture.swapaxes(0, 1))
    np.testing.assert_array_equal(zel.read(str(tmp_path / "transposed.bmp")),
                                  picture.swapaxes(0, 1))


def test_missing_file_is_file_not_found(tmp_path):
    missing = tmp_path / "missing.bmp"
    with pytest.raises(FileNotFoundError) as raised:
        zel.read(missing)
    error = raised.value
    assert isinstance(error, zel.Error)
    assert error.code == zel.ErrorCode.NOT_FOUND
    assert error.path == str(missing) and error.filename == str(missing)
    assert error.errno == 2 and error.reason and str(missing) in str(error)
    target = tmp_path / "no" / "such" / "folder.png"
    with pytest.raises(FileNotFoundError) as raised:
        zel.write(target, np.zeros((4, 4), np.uint8))
    assert raised.value.path == str(target) and raised.value.reason


@pytest.mark.parametrize(
    "content, code",
    [
        (b"BM" + bytes(10), zel.ErrorCode.DAMAGED),
        (b"plain text, no picture", zel.ErrorCode.UNKNOWN_FORMAT),
    ],
    ids=["cut-bmp", "no-picture"],
)
def test_bad_file_is_error_with_code(tmp_path, content, code):
    path = tmp_path / "bad.bmp"
    path.write_bytes(content)
    with pytest.raises(zel.Error) as raised:
        zel.read(path)
    assert raised.value.code == code
    assert raised.value.path == str(path)


def test_unknown_extension_writes_nothing(tmp_path):
    path = tmp_path / "picture.xyz"
    with pytest.raises(zel.Error) as raised:
        zel.write(path, np.zeros((4, 4), np.uint8))
    assert raised.value.code == zel.ErrorCode.UNKNOWN_FORMAT
    assert not path.exists()


def test_folder_is_not_a_picture(tmp_path):
    with pytest.raises(zel.Error) as raised:
        zel.read(tmp_path)
    assert not isinstance(raised.value, FileNotFoundError)


REFUSALS = r"""
import json, os, tempfile
import numpy as np
import zel

folder = tempfile.mkdtemp()
locked = os.path.join(folder, "locked.bmp")
zel.write(locked, np.zeros((4, 4), np.uint8))
os.chmod(locked, 0)
closed = os.path.join(folder, "closed")
os.mkdir(closed, 0o500)
found = {}
for name, call in (("read", lambda: zel.read(locked)),
                   ("write", lambda: zel.write(os.path.join(closed, "new.png"), np.zeros((4, 4), np.uint8)))):
    try:
        call()
        found[name] = None
    except zel.Error as error:
        found[name] = [type(error).__name__, isinstance(error, PermissionError), int(error.code), error.path]
os.chmod(closed, 0o700)
os.chmod(locked, 0o600)
os.remove(locked)
os.rmdir(closed)
os.rmdir(folder)
print(json.dumps(found))
"""


def test_refused_files_are_permission_errors():
    # Root may read and write anything: the calls run as nobody then.
    import json
    import subprocess
    import sys

    def drop():
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)

    run = subprocess.run([sys.executable, "-c", REFUSALS], preexec_fn=drop, cwd="/",
                         capture_output=True, text=True, check=True)
    found = json.loads(run.stdout)
    for name in ("read", "write"):
        kind, is_permission_error, code, path = found[name]
        assert is_permission_error and code == zel.ErrorCode.PERMISSION_DENIED, found
        assert path.endswith((".bmp", ".png"))


def test_write_options_reach_the_encoders(tmp_path):
    if formats() == ["bmp"]:
        pytest.skip("the SDK writes BMP only")
    picture = make_picture(96, 128, 3)
    sizes = {}
    for name, options in {
        "plain.png": {"png_compression": 0}, "small.png": {"png_compression": 9},
        "plain.jpg": {"jpeg_quality": 100}, "small.jpg": {"jpeg_quality": 10},
        "plain.tif": {}, "small.tif": {"tiff_deflate": True},
    }.items():
        zel.write(tmp_path / name, picture, **options)
        sizes[name] = (tmp_path / name).stat().st_size
    for extension in ("png", "jpg", "tif"):
        assert sizes[f"small.{extension}"] < sizes[f"plain.{extension}"], sizes
    np.testing.assert_array_equal(zel.read(tmp_path / "small.tif"), picture)
    with pytest.raises(zel.InvalidArgumentError):
        zel.write(tmp_path / "bad.jpg", picture, jpeg_quality=0)
    assert not (tmp_path / "bad.jpg").exists()
