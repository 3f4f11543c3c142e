#!/usr/bin/env python3
"""Note-to-driver latency of `harmoven-cli play --api jack` on a private jackd
with the dummy driver (`jackd -d dummy -r 48000 -p PERIOD`), or through a
private PipeWire's JACK door (--pipewire, a recorder on its null sink already in
the graph), per setting.

    jack_latency.py BUILD_DIR [--notes N] [--period 128] [--settings standard,low,lowest]
                    [--pipewire [--door default|pw-jack|pulse]]

The probe client (harmoven-bench-jack-probe) dates each note's first sample as
it reaches the driver, including system:playback_1's playback latency. On
PipeWire the probe runs under pw-jack and listens to the null sink's monitor,
so a note is dated in the graph's cycle that hands it to the sink, whichever
door it came through: the program's own choice (its JACK door, PipeWire's
libjack loaded by path), pw-jack (--api jack under pw-jack), or pulse (--api
pulse, its PulseAudio door)."""
import argparse, os, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_soak import PipeWire  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--notes", type=int, default=20)
    ap.add_argument("--period", type=int, default=128)
    ap.add_argument("--settings", default="standard,low,lowest")
    ap.add_argument("--pipewire", action="store_true")
    ap.add_argument("--door", choices=("default", "pw-jack", "pulse"), default="default")
    a = ap.parse_args()
    cli = os.path.join(a.build, "src/cli/harmoven-cli")
    probe = os.path.join(a.build, "bench/harmoven-bench-jack-probe")
    server = jackd = None
    probe_run, cli_run, api, source = [], [], ["--api", "jack"], []
    if a.pipewire:
        server = PipeWire()
        probe_run = ["pw-jack"]
        cli_run = ["pw-jack"] if a.door == "pw-jack" else []
        api = {"default": [], "pw-jack": ["--api", "jack"], "pulse": ["--api", "pulse"]}[a.door]
        ports = subprocess.run(["pw-jack", "jack_lsp"], capture_output=True, text=True).stdout.splitlines()
        source = [p for p in ports if p.startswith("harmoven_null") and "monitor" in p][:1]
        if not source:
            sys.exit("the null sink's monitor is not among the JACK ports: %s" % ports)
        print("| setting (PipeWire, door %s, a recorder in the graph) | note to sink, ms: median (range) | "
              "underruns, late blocks |" % a.door)
    else:
        os.environ.update(JACK_DEFAULT_SERVER="harmoven-soak-%d" % os.getpid(), JACK_NO_AUDIO_RESERVATION="1",
                          JACK_NO_START_SERVER="1")
        jackd = subprocess.Popen(["jackd", "-n", os.environ["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", "48000",
                                  "-p", str(a.period)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(["jack_lsp"], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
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
            p = subprocess.Popen(probe_run + [probe, str(seconds)] + source, stdout=subprocess.PIPE, text=True)
            out = subprocess.run(cli_run + [cli, "play", "sine", score] + api + ["--latency", setting, "--events"],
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
        if jackd:
            jackd.terminate()
            jackd.wait()
        if server:
            server.stop()


if __name__ == "__main__":
    main()
