"""The GIL is released while the core works, so other Python threads run."""

import faulthandler
import os
import pty
import select
import threading
import tty

import numpy as np

import zel


def test_other_threads_run_while_the_core_writes(tmp_path):
    # zel.write into a terminal device blocks once its buffer is full until
    # someone reads the other end. Here the reader is Python code on this
    # thread: with the GIL held by the writer the two would wait on each
    # other forever. The format comes from the name: a link named .bmp.
    master, slave = pty.openpty()
    terminal = tmp_path / "terminal.bmp"
    terminal.symlink_to(os.ttyname(slave))
    tty.setraw(slave)
    picture = (np.arange(512 * 512) % 251).astype(np.uint8).reshape(512, 512)
    failures = []

    def write():
        try:
            zel.write(terminal, picture)
        except Exception as error:  # reported below, on the test's thread
            failures.append(error)

    # Should the GIL stay held, nothing on this thread could fail the test:
    # the watchdog, a thread of C, ends the run with every thread's stack.
    faulthandler.dump_traceback_later(60, exit=True)
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    received = bytearray()
    try:
        # Read until the writer has ended and its last bytes are taken.
        idle = 0
        while True:
            alive = writer.is_alive()
            if select.select([master], [], [], 0.1)[0]:
                received += os.read(master, 1 << 16)
                idle = 0
            elif not alive:
                break
            else:
                idle += 1
                assert idle < 100, "nothing came through the terminal in 10 s"
    finally:
        faulthandler.cancel_dump_traceback_later()
        os.close(master)
        os.close(slave)
    assert not failures, failures
    # What came through is the BMP of the picture: its pixels, bottom row first.
    (tmp_path / "through.bmp").write_bytes(bytes(received))
    np.testing.assert_array_equal(zel.read(tmp_path / "through.bmp"), picture)


def test_transforms_run_in_threads_at_once():
    # Many threads each transform their own picture while the others do: every
    # result is the one a lone call gives.
    pictures = [np.full((64, 80), 10 * i, np.uint8) + np.arange(80, dtype=np.uint8)
                for i in range(8)]
    expected = [zel.rotate(p, 30) for p in pictures]
    results = [None] * len(pictures)
    barrier = threading.Barrier(len(pictures))

    def work(i):
        barrier.wait()
        for _ in range(20):
            results[i] = zel.rotate(pictures[i], 30)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(pictures))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result, wanted in zip(results, expected):
        np.testing.assert_array_equal(result, wanted)
