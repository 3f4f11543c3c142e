#!/usr/bin/env python3
"""A short clip of a known movement, for the webcam input's tests and benchmark.

    moving_square.py OUT.avi

A bright square of 24 pixels on black, 320 x 240 at 30 frames a second:
from the lower right it moves to the upper left (4 columns and 2 rows a
frame, 60 frames), rests (15 frames), sinks straight down into the bottom
quarter (3 rows a frame, 50 frames) and rests there (15 frames). Seen by the
tracker, which takes the picture's left as high (the camera faces the player):
the note starts and rises in pitch and loudness, holds its pitch while it
gets quieter, and ends in the silence zone.

The frames are encoded by GStreamer (gst-launch-1.0) as Motion JPEG in AVI:
every frame a picture of its own, so a still square decodes to the same
pixels frame after frame. Both of Qt's media backends on Debian read it.
"""
import subprocess
import sys

W, H, FPS, SIZE = 320, 240, 30, 24


def path():
    """The square's top left corner, frame by frame."""
    x, y = 276, 170
    for _ in range(60):
        yield x, y
        x, y = x - 4, y - 2
    for _ in range(15):
        yield x, y
    for _ in range(50):
        y += 3
        yield x, y
    for _ in range(15):
        yield x, y


def frame(x, y):
    rows = bytearray(W * H * 3)
    line = b"\xf0" * (SIZE * 3)
    for r in range(y, y + SIZE):
        start = (r * W + x) * 3
        rows[start:start + len(line)] = line
    return bytes(rows)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: moving_square.py OUT.avi")
    encoder = subprocess.Popen(
        ["gst-launch-1.0", "-q", "fdsrc", "fd=0", f"blocksize={W * H * 3}", "!",
         "rawvideoparse", f"width={W}", f"height={H}", "format=rgb", f"framerate={FPS}/1", "!",
         "videoconvert", "!", "jpegenc", "quality=95", "!", "avimux", "!",
         "filesink", f"location={sys.argv[1]}"],
        stdin=subprocess.PIPE)
    try:
        for x, y in path():
            encoder.stdin.write(frame(x, y))
        encoder.stdin.close()
    except BrokenPipeError:
        pass
    sys.exit(encoder.wait(timeout=60))


if __name__ == "__main__":
    main()
