"""zel.Camera on GStreamer's moving test pattern."""

import numpy as np
import pytest

import zel


def test_grab_frames_of_the_test_pattern(pattern_ini):
    with zel.Camera(pattern_ini) as camera:
        assert not camera.closed
        frames = [camera.grab() for _ in range(3)]
    assert camera.closed
    for frame in frames:
        assert frame.shape == (48, 64) and frame.dtype == np.uint8
        assert frame.flags.c_contiguous and frame.flags.writeable
    # The pattern has more than one gray level, and each frame is an array of its own.
    assert len(np.unique(frames[0])) > 2
    assert not np.shares_memory(frames[0], frames[1])
    # A frame is a picture like any other.
    assert zel.rotate(frames[0], 90, 48, 64).shape == (64, 48)


def test_closed_camera_refuses_to_grab(pattern_ini):
    camera = zel.Camera(pattern_ini)
    camera.close()
    camera.close()  # harmless twice
    with pytest.raises(zel.Error) as raised:
        camera.grab()
    assert raised.value.device_code == 101 and raised.value.reason


def test_missing_configuration_is_file_not_found(tmp_path):
    missing = tmp_path / "none.ini"
    with pytest.raises(FileNotFoundError) as raised:
        zel.Camera(missing)
    assert isinstance(raised.value, zel.Error) and raised.value.path == str(missing)


def test_faulty_configuration_names_file_and_line(tmp_path):
    path = tmp_path / "bad.ini"
    path.write_text("[Video]\nSource=test\nWidth=0\n")
    with pytest.raises(zel.Error) as raised:
        zel.Camera(path)
    error = raised.value
    assert error.path == str(path) and "Width=0" in error.reason and "line 3" in error.reason
    assert error.device_code == 11  # a number out of range
