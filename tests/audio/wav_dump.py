"""Reads a WAV file as a strict reader would, then with Python's wave module:
every field of the header is checked against the others and against the
file's length, and the sample frames are written to a raw file.

  wav_dump.py FILE RAW_OUT [--complete]

Without --complete the file may still be growing (a recording between two
updates of its header, or one whose program was killed): the header may count
fewer bytes than the file holds, never more. With it, the header must count
every byte of the file.

Prints one line: channels sample_width rate frames riff_size data_size
fmt_size format_tag byte_rate block_align bits file_size data_offset.
A header that does not hold together exits with status 1 and its faults on
stderr, one a line."""
import struct
import sys
import wave

args = [a for a in sys.argv[1:] if not a.startswith("--")]
complete = "--complete" in sys.argv[1:]
path, raw_out = args[0], args[1]

with open(path, "rb") as f:
    data = f.read()
length = len(data)
faults = []


def fail(text):
    faults.append(text)


if length < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
    sys.exit("not a RIFF WAVE file: " + repr(data[0:12]))
riff_size = struct.unpack_from("<I", data, 4)[0]
riff_end = 8 + riff_size
if complete and riff_end != length:
    fail("RIFF size %d says the file ends at %d, it is %d bytes long" % (riff_size, riff_end, length))
if riff_end > length:
    fail("RIFF size %d counts %d bytes the file does not hold" % (riff_size, riff_end - length))

# The chunks inside the RIFF chunk, each with its pad byte; they must fill it
# exactly.
chunks = []
at = 12
end = min(riff_end, length)
while at + 8 <= end:
    cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
    chunks.append((cid, at + 8, size))
    at += 8 + size + (size & 1)
if at != riff_end:
    fail("the chunks end at %d, the RIFF size says %d" % (at, riff_end))

ids = [c[0] for c in chunks]
if ids.count(b"fmt ") != 1 or ids.count(b"data") != 1:
    sys.exit("expected one fmt chunk and one data chunk, found %r" % ids)
if ids.index(b"fmt ") > ids.index(b"data"):
    fail("the fmt chunk comes after the data chunk")
_, fmt_at, fmt_size = chunks[ids.index(b"fmt ")]
_, data_offset, data_size = chunks[ids.index(b"data")]

tag, channels, rate, byte_rate, block_align, bits = struct.unpack_from("<HHIIHH", data, fmt_at)
if tag != 1:
    fail("format tag %d, not 1 (PCM)" % tag)
if fmt_size != 16:
    fail("a PCM fmt chunk is 16 bytes, this one says %d" % fmt_size)
if channels < 1:
    fail("%d channels" % channels)
if bits not in (8, 16, 24, 32):
    fail("%d bits per sample" % bits)
if rate < 1:
    fail("sample rate %d" % rate)
if block_align != channels * bits // 8:
    fail("block align %d, not channels x bytes per sample = %d" % (block_align, channels * bits // 8))
if byte_rate != rate * block_align:
    fail("byte rate %d, not rate x block align = %d" % (byte_rate, rate * block_align))
if block_align and data_size % block_align:
    fail("data size %d is not a whole number of %d-byte frames" % (data_size, block_align))
if data_offset + data_size > length:
    fail("data size %d runs %d bytes past the end of the file" % (data_size, data_offset + data_size - length))
if complete and data_offset + data_size + (data_size & 1) != length:
    fail("data size %d leaves %d bytes of the file uncounted" % (data_size, length - data_offset - data_size))

if faults:
    sys.stderr.write("\n".join(faults) + "\n")
    sys.exit(1)

with wave.open(path, "rb") as w:
    frames = w.readframes(w.getnframes())
    got = (w.getnchannels(), w.getsampwidth() * 8, w.getframerate(), w.getnframes())
if got != (channels, bits, rate, data_size // block_align) or len(frames) != data_size:
    sys.exit("Python's wave module reads %r, the header says %r" % (got, (channels, bits, rate, data_size // block_align)))
print(channels, bits // 8, rate, data_size // block_align, riff_size, data_size, fmt_size, tag, byte_rate,
      block_align, bits, length, data_offset)
with open(raw_out, "wb") as f:
    f.write(frames)
