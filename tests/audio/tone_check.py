"""The sound-server test's recorder and judge.

  tone_check.py record RAW TIMES SOURCE
      runs parec on SOURCE, writes the raw 48 kHz mono s16le samples to RAW and,
      per chunk read, "CLOCK_MONOTONIC-seconds total-bytes" to TIMES; ends on
      SIGTERM.
  tone_check.py check RAW TIMES PLAYER_OUTPUT
      checks that the recording holds a tone of the player's slot (within one
      slot) that is not silent, and prints the latency from the NoteOn to the
      tone's first sample at the sink.
"""
import array
import math
import os
import signal
import subprocess
import sys
import time

RATE = 48000


class Stop(Exception):
    pass


def record(raw_path, times_path, source):
    def on_term(*_):
        raise Stop()

    signal.signal(signal.SIGTERM, on_term)
    parec = subprocess.Popen(
        ["parec", "-d", source, "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
         "--latency-msec=2"], stdout=subprocess.PIPE, bufsize=0)
    total = 0
    try:
        with open(raw_path, "wb") as raw, open(times_path, "w") as times:
            while True:
                chunk = os.read(parec.stdout.fileno(), 4096)
                now = time.monotonic()
                if not chunk:
                    break
                raw.write(chunk)
                total += len(chunk)
                times.write("%.6f %d\n" % (now, total))
                times.flush()
    except Stop:
        pass
    finally:
        parec.terminate()
        try:
            parec.wait(5)
        except subprocess.TimeoutExpired:
            parec.kill()


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def frequency(s, start, end):
    """The median of the single periods between rising zero crossings
    (interpolated between samples): a dropout on a loaded machine (a gap, a
    repeated block) spoils the periods it touches, not the measurement."""
    crossings = []
    for i in range(start + 1, end):
        if s[i - 1] < 0 < s[i] or (s[i - 1] < 0 and s[i] == 0 and i + 1 < end and s[i + 1] > 0):
            crossings.append((i - 1) + (-s[i - 1]) / (s[i] - s[i - 1]))
    periods = sorted(b - a for a, b in zip(crossings, crossings[1:]))
    if not periods:
        return 0.0
    return RATE / periods[len(periods) // 2]


def check(raw_path, times_path, player_path):
    player = {}
    with open(player_path) as f:
        for line in f:
            if "=" in line:
                k, v = line.strip().split("=", 1)
                player[k] = v
    for key in ("f_low", "f", "f_high", "noteon"):
        if key not in player:
            fail("the player printed no %s" % key)
    with open(raw_path, "rb") as f:
        data = f.read()
    s = array.array("h")
    s.frombytes(data[: len(data) // 2 * 2])
    if len(s) < RATE:
        fail("only %d samples recorded" % len(s))
    peak = max(abs(x) for x in s)
    if peak < 500:
        fail("the recording is silent (peak %d)" % peak)
    threshold = peak / 32
    onset = next(i for i, x in enumerate(s) if abs(x) >= threshold)
    end = len(s) - next(i for i, x in enumerate(reversed(s)) if abs(x) >= threshold)
    length = (end - onset) / RATE
    seconds = float(player.get("seconds", "1"))
    if not seconds - 0.3 < length < seconds + 0.6:
        fail("the tone lasts %.3f s, not about %.1f s" % (length, seconds))
    steady = s[onset + RATE // 10: end - RATE // 10]
    rms = math.sqrt(sum(x * x for x in steady) / len(steady))
    if rms < 0.5 * peak / math.sqrt(2):
        fail("the tone is not steady (rms %.0f, peak %d)" % (rms, peak))
    f = frequency(s, onset + RATE // 10, end - RATE // 10)
    gaps = 0
    run = 0
    for x in s[onset:end]:
        run = run + 1 if x == 0 else 0
        if run == 48:  # a millisecond of silence inside the tone
            gaps += 1
    f_low, f_slot, f_high = float(player["f_low"]), float(player["f"]), float(player["f_high"])
    print("tone: %.3f Hz (slot %s at %.3f Hz, neighbours %.3f and %.3f), peak %d, rms %.0f, %.3f s, %d gaps"
          % (f, player.get("slot"), f_slot, f_low, f_high, peak, rms, length, gaps))
    if not f_low < f < f_high:
        fail("the tone is %.3f Hz, more than one slot away from %.3f Hz" % (f, f_slot))
    # Sample i reached us at the earliest chunk time minus what followed it;
    # the smallest such offset is the one least delayed by the pipe. Only
    # chunks from a quarter second before the tone on count: a server that
    # changes its period when the player's stream joins (PipeWire does)
    # shifts the recorder's timeline there, by up to a period's samples.
    offset = None
    with open(times_path) as t:
        for line in t:
            when, total = line.split()
            if int(total) // 2 < onset - RATE // 4:
                continue
            o = float(when) - (int(total) // 2) / RATE
            offset = o if offset is None else min(offset, o)
    latency = offset + onset / RATE - float(player["noteon"])
    print("latency: %.1f ms from NoteOn to the first sample at the sink" % (latency * 1000))
    # The small-block settings promise a note well inside 40 ms (the target
    # is 15; the bound leaves room for a loaded machine) and a render that is
    # never late. Gaps are printed, not judged: on a shared machine the server
    # alone loses periods, as often for a minimal client with the same
    # buffering (docs/latency.md); bench/soak/latency_soak.py sets them side by side.
    if player.get("latency", "standard") != "standard":
        if latency > 0.040:
            fail("a note took %.1f ms to reach the sink" % (latency * 1000))
        if player.get("late_blocks", "0") != "0":
            fail("%s blocks rendered late" % player["late_blocks"])
    print("PASS")


if __name__ == "__main__":
    if sys.argv[1] == "record":
        record(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown mode " + sys.argv[1])
