#!/usr/bin/env python3
"""The first note after a stream starts: `harmoven-cli play` hands a note about
40 ms after the stream has started (block 2 of its score) and holds it for a
second; the private PulseAudio server's null sink is recorded from before the
start. Prints, per run, the time from the hand-over to the note's first sample
at the sink, and how much of the held note the take (the program's own
recording) holds.

    first_note.py BUILD_DIR [--runs N] [--settings standard,low,lowest] [--server-realtime]

The server gets one short client first: a fresh PulseAudio server holds
back its first client's stream by about a second, which no player of a
desktop meets. Not for CI: it starts a sound server. Prints a Markdown table."""
import argparse, os, statistics, subprocess, sys, tempfile, time, wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_soak import Pulse, RATE  # noqa: E402

HOLD_BLOCKS = 47  # a second of note, in 1024-frame blocks
SCORE = "2 on 1 535.714 0.5\n%d off 1\n%d end\n" % (2 + HOLD_BLOCKS, 2 + HOLD_BLOCKS + 20)


def one_run(cli, pulse, setting):
    work = tempfile.mkdtemp(prefix="harmoven-first.")
    score = os.path.join(work, "score.txt")
    take = os.path.join(work, "take.wav")
    open(score, "w").write(SCORE)
    mark = pulse.mark()
    out = subprocess.run([cli, "play", "sine", score, "--latency", setting, "--events", "--record", take],
                         capture_output=True, text=True, timeout=60).stdout
    time.sleep(0.3)
    s, t0 = pulse.since(mark)
    handed = [int(line.split()[-1]) / 1e9 for line in out.splitlines() if line.startswith("note-on")]
    if not handed:
        return None, None
    i = max(0, int((handed[0] - t0) * RATE) - RATE // 100)
    while i < len(s) and abs(s[i]) < 100:
        i += 1
    latency = (t0 + i / RATE - handed[0]) * 1000 if i < len(s) else None
    with wave.open(take) as w:
        frames = w.readframes(w.getnframes())
    samples = [int.from_bytes(frames[k:k + 2], "little", signed=True) for k in range(0, len(frames), 2)]
    loud = [k for k in range(0, len(samples), 16) if abs(samples[k]) > 100]
    held = (loud[-1] - loud[0]) / RATE if loud else 0.0
    return latency, held


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--settings", default="standard,low,lowest")
    ap.add_argument("--server-realtime", action="store_true")
    a = ap.parse_args()
    cli = os.path.join(a.build, "src/cli/harmoven-cli")
    pulse = Pulse(a.server_realtime)
    rows = []
    # A fresh server holds its first client's stream back for about a second
    # (a 0.1 s paplay takes 1.5 s); a desktop's server has long been running.
    warm = tempfile.mkdtemp(prefix="harmoven-warm.")
    silence = os.path.join(warm, "silence.wav")
    with wave.open(silence, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(2 * RATE // 10))
    subprocess.run(["paplay", silence], timeout=30)
    try:
        for setting in a.settings.split(","):
            lat, held = [], []
            for _ in range(a.runs):
                l, h = one_run(cli, pulse, setting)
                if l is not None:
                    lat.append(l)
                held.append(h)
            print("%s: first note (ms) %s; held (s) %s" % (setting, " ".join("%.1f" % x for x in lat),
                                                         " ".join("%.2f" % x for x in held)), file=sys.stderr)
            rows.append([setting, "%.1f (%.1f-%.1f)" % (statistics.median(lat), min(lat), max(lat)) if lat else "-",
                         "%.2f-%.2f of %.2f" % (min(held), max(held), HOLD_BLOCKS * 1024 / RATE)])
    finally:
        pulse.stop()
    print("| setting | first note, handed 43 ms after the start, to the sink: median (range), ms | the take holds, s |")
    print("|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
