"""Reads a WAV file with Python's wave module: prints its format and the two
RIFF size fields, and writes the sample frames to a raw file."""
import struct
import sys
import wave

path, raw_out = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    head = f.read(44)
riff_size = struct.unpack_from("<I", head, 4)[0]
data_size = struct.unpack_from("<I", head, 40)[0]
with wave.open(path, "rb") as w:
    frames = w.readframes(w.getnframes())
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), riff_size, data_size)
with open(raw_out, "wb") as f:
    f.write(frames)
