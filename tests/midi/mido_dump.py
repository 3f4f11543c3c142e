"""Reads a MIDI file with mido, an independent reader, and prints what it
holds, one message a line, times in 48 kHz frames (the tempo map applied to
mido's ticks exactly, rounded to the nearest frame):
  file TYPE TRACKS TICKS_PER_BEAT
  on FRAME CHANNEL KEY VELOCITY | off FRAME CHANNEL KEY
  bend FRAME CHANNEL 0..16383 | pressure FRAME CHANNEL VALUE
  cc FRAME CHANNEL NUMBER VALUE | tempo FRAME US | text FRAME TEXT
  record FRAME BYTES (sequencer-specific) | end FRAME | other FRAME TYPE
Channels count from 1."""
import sys
from fractions import Fraction

import mido

f = mido.MidiFile(sys.argv[1])
print("file", f.type, len(f.tracks), f.ticks_per_beat)
tempo = 500000
seconds = Fraction(0)
for msg in mido.merge_tracks(f.tracks):
    seconds += Fraction(msg.time * tempo, f.ticks_per_beat * 1000000)
    frame = int(seconds * 48000 + Fraction(1, 2))
    t = msg.type
    if t == "set_tempo":
        tempo = msg.tempo
        print("tempo", frame, msg.tempo)
    elif t == "note_on" and msg.velocity > 0:
        print("on", frame, msg.channel + 1, msg.note, msg.velocity)
    elif t in ("note_on", "note_off"):
        print("off", frame, msg.channel + 1, msg.note)
    elif t == "pitchwheel":
        print("bend", frame, msg.channel + 1, msg.pitch + 8192)
    elif t == "aftertouch":
        print("pressure", frame, msg.channel + 1, msg.value)
    elif t == "control_change":
        print("cc", frame, msg.channel + 1, msg.control, msg.value)
    elif t == "text":
        print("text", frame, msg.text)
    elif t == "sequencer_specific":
        print("record", frame, len(msg.data))
    elif t == "end_of_track":
        print("end", frame)
    else:
        print("other", frame, t)
