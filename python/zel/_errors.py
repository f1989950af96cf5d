"""zel.Error and its subclasses: the core's errors as Python exceptions."""

import builtins
import enum
import errno as _errno


class ErrorCode(enum.IntEnum):
    """What went wrong, as zel::ErrorCode in C++."""

    NONE = 0
    NOT_FOUND = 1
    PERMISSION_DENIED = 2
    CANNOT_OPEN = 3
    UNKNOWN_FORMAT = 4
    UNSUPPORTED = 5
    DAMAGED = 6
    TOO_LARGE = 7
    OUT_OF_MEMORY = 8
    INVALID_ARGUMENT = 9
    CANNOT_WRITE = 10


class Error(Exception):
    """An error of the imaging core.

    code: a zel.ErrorCode; reason: why, in words; path: the file concerned
    ("" when none); device_code: the capture component's own code for a
    zel.Camera error (0 otherwise). str() is "PATH: REASON".
    """

    def __init__(self, code, reason, path="", device_code=0):
        super().__init__(f"{path}: {reason}" if path else reason)
        self._set(code, reason, path, device_code)

    def _set(self, code, reason, path, device_code):
        self.code = ErrorCode(code)
        self.reason = reason
        self.path = path
        self.device_code = device_code

    def __str__(self):
        return f"{self.path}: {self.reason}" if self.path else self.reason


class _OSError(Error):
    # An Error that is also one of Python's OSError subclasses, with errno,
    # strerror and filename set as Python's own file calls set them.
    _errno = 0

    def __init__(self, code, reason, path="", device_code=0):
        builtins.OSError.__init__(self, self._errno, reason, *([path] if path else []))
        self._set(code, reason, path, device_code)


class FileNotFoundError(_OSError, builtins.FileNotFoundError):
    """The file or its folder does not exist (code NOT_FOUND)."""

    _errno = _errno.ENOENT


class PermissionError(_OSError, builtins.PermissionError):
    """The operating system refused access (code PERMISSION_DENIED)."""

    _errno = _errno.EACCES


class TimeoutError(Error, builtins.TimeoutError):
    """A camera did not start or give a frame within its time-out."""


class InvalidArgumentError(Error, builtins.ValueError):
    """An argument out of range, or a map that cannot be inverted (code INVALID_ARGUMENT)."""


class OutOfMemoryError(Error, builtins.MemoryError):
    """Not enough memory for the picture (code OUT_OF_MEMORY); nothing was changed."""


_BY_CODE = {
    ErrorCode.NOT_FOUND: FileNotFoundError,
    ErrorCode.PERMISSION_DENIED: PermissionError,
    ErrorCode.INVALID_ARGUMENT: InvalidArgumentError,
    ErrorCode.OUT_OF_MEMORY: OutOfMemoryError,
}
# The capture component's time-outs: opening and waiting for a frame.
_DEVICE_TIMEOUTS = {109, 110}


def _make_error(code, reason, path, device_code):
    if device_code in _DEVICE_TIMEOUTS:
        kind = TimeoutError
    else:
        kind = _BY_CODE.get(code, Error)
    return kind(code, reason, path, device_code)


for _kind in (ErrorCode, Error, FileNotFoundError, PermissionError, TimeoutError,
              InvalidArgumentError, OutOfMemoryError):
    _kind.__module__ = "zel"
