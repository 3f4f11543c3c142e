#!/usr/bin/env python3
"""Note-to-driver latency of `harmoven-cli play --api jack` on a private jackd
with the dummy driver (`jackd -d dummy -r 48000 -p PERIOD`), per setting.

    jack_latency.py BUILD_DIR [--notes N] [--period 128] [--settings standard,low,lowest]

The probe client (harmoven-bench-jack-probe) dates each note's first sample as
it reaches the driver, including system:playback_1's playback latency."""
import argparse, os, statistics, subprocess, sys, tempfile, time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--notes", type=int, default=20)
    ap.add_argument("--period", type=int, default=128)
    ap.add_argument("--settings", default="standard,low,lowest")
    a = ap.parse_args()
    cli = os.path.join(a.build, "src/cli/harmoven-cli")
    probe = os.path.join(a.build, "bench/harmoven-bench-jack-probe")
    os.environ.update(JACK_DEFAULT_SERVER="harmoven-soak-%d" % os.getpid(), JACK_NO_AUDIO_RESERVATION="1",
                      JACK_NO_START_SERVER="1")
    jackd = subprocess.Popen(["jackd", "-n", os.environ["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", "48000",
                              "-p", str(a.period)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    print("| setting (JACK, dummy driver, %d-frame period) | note to driver, ms: median (range) | underruns, late blocks |"
          % a.period)
    print("|---|---|---|")
    try:
        for setting in a.settings.split(","):
            with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
                for k in range(a.notes):
                    f.write("%d on 1 535.714 0.5\n%d off 1\n" % (10 + 30 * k, 10 + 30 * k + 12))
                f.write("%d end\n" % (10 + 30 * a.notes + 10))
                score = f.name
            seconds = (10 + 30 * a.notes + 10) * 1024 / 48000 + 3
            p = subprocess.Popen([probe, str(seconds)], stdout=subprocess.PIPE, text=True)
            out = subprocess.run([cli, "play", "sine", score, "--api", "jack", "--latency", setting, "--events"],
                                 capture_output=True, text=True).stdout
            onsets = [int(l.split()[1]) for l in p.communicate()[0].splitlines() if l.startswith("onset")]
            ons = [int(l.split()[-1]) for l in out.splitlines() if l.startswith("note-on")]
            lat = []
            for t in ons:
                after = [o for o in onsets if o > t]
                if after:
                    lat.append((after[0] - t) / 1e6)
            counts = ", ".join(l.split(": ")[1] for l in out.splitlines() if ": " in l)
            if lat:
                print("| %s | %.1f (%.1f-%.1f, %d notes) | %s |" % (setting, statistics.median(lat), min(lat), max(lat),
                                                                    len(lat), counts))
            else:
                print("| %s | no onsets found | %s |" % (setting, counts))
            os.unlink(score)
    finally:
        jackd.terminate()
        jackd.wait()


if __name__ == "__main__":
    main()
