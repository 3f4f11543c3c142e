#!/usr/bin/env python3
"""Launch to first paint of the main window, against a minimal Qt window.

Starts a private Xvfb, then launches the program and the minimal Qt window in
turn, each several times, and times each launch until the window reports its
first paint (HARMOVEN_REPORT_FIRST_PAINT). Prints best and median of both and
the ratio program / minimal window, all from the same run.

  bench/startup.py BUILD_DIR [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def first_paint_seconds(cmd, env):
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        for line in proc.stdout:
            if line.strip() == "first paint":
                return time.monotonic() - t0
        raise RuntimeError(f"{cmd[0]} ended without painting")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    program = [os.path.join(build, "src/app/harmoven-synth")]
    minimal = [os.path.join(build, "bench/harmoven-bench-minimal-window")]
    for p in (program[0], minimal[0]):
        if not os.access(p, os.X_OK):
            sys.exit(f"missing {p}: build harmoven-synth and harmoven-bench-minimal-window")
    if not shutil.which("Xvfb"):
        sys.exit("Xvfb is missing (package xvfb)")

    work = tempfile.mkdtemp(prefix="harmoven-startup.")
    os.chmod(work, 0o700)
    display = ":%d" % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        sock = "/tmp/.X11-unix/X" + display[1:]
        for _ in range(100):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work,
                   HARMOVEN_REPORT_FIRST_PAINT="1")
        # One unmeasured launch of each warms the file cache.
        first_paint_seconds(minimal, env)
        first_paint_seconds(program, env)
        times = {"program": [], "minimal": []}
        for _ in range(runs):
            times["minimal"].append(first_paint_seconds(minimal, env))
            times["program"].append(first_paint_seconds(program, env))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    for name, label in (("program", "harmoven-synth main window"), ("minimal", "minimal Qt window")):
        t = times[name]
        print(f"{label:28s} best {min(t) * 1000:6.1f} ms  median {statistics.median(t) * 1000:6.1f} ms  ({runs} runs)")
    print(f"ratio program / minimal      best {min(times['program']) / min(times['minimal']):.2f}  "
          f"median {statistics.median(times['program']) / statistics.median(times['minimal']):.2f}")
    print("load average: " + open("/proc/loadavg").read().split(" ", 3)[:3].__str__())


if __name__ == "__main__":
    main()
