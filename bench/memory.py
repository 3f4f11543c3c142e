#!/usr/bin/env python3
"""Resident memory of the program with the main window, the instrument window
and a note playing.

Starts a private Xvfb and a private PulseAudio server with a null sink (so the
stream really runs), launches the program, opens the instrument window from
the toolbar, presses Play and holds the mouse on the playing surface, then
reads the program's resident memory (VmRSS) and its peak (VmHWM).

  bench/memory.py BUILD_DIR [LIMIT_MIB]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The toolbar of the 1300 x 704 main window: 64-pixel buttons in a 68-pixel bar.
INSTRUMENT_BUTTON = (96, 34)
PLAY_BUTTON = (1300 - 32, 34)
SURFACE_POINT = (650, 300)


def run(cmd, env, **kw):
    return subprocess.run(cmd, env=env, check=True, capture_output=True, text=True, timeout=20, **kw).stdout


def wait_for(what, test, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
    program = os.path.join(build, "src/app/harmoven-synth")
    for tool in ("Xvfb", "xdotool", "pulseaudio", "pactl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/deps.sh installs it)")

    work = tempfile.mkdtemp(prefix="harmoven-memory.")
    for d in ("run", "run/pulse", "state", "home"):
        os.makedirs(os.path.join(work, d), mode=0o700)
    display = ":%d" % (190 + os.getpid() % 100)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=f"{work}/run",
               PULSE_RUNTIME_PATH=f"{work}/run/pulse", PULSE_STATE_PATH=f"{work}/state", HOME=f"{work}/home",
               PULSE_SERVER=f"unix:{work}/run/pulse/native", PULSE_CLIENTCONFIG=f"{work}/client.conf",
               HARMOVEN_REPORT_FIRST_PAINT="1")
    with open(f"{work}/client.conf", "w") as f:
        f.write("autospawn = no\n")
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc = None
    try:
        subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--use-pid-file=yes",
                        "--log-target=file:" + f"{work}/pulse.log",
                        "--load=module-null-sink sink_name=harmoven_null rate=48000 channels=1 format=s16le",
                        "--load=module-native-protocol-unix"], env=env, check=True, timeout=20)
        wait_for("PulseAudio", lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0)
        run(["pactl", "set-default-sink", "harmoven_null"], env)
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]))

        proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if proc.stdout.readline().strip() != "first paint":
            raise RuntimeError("the program did not paint its window")
        main_window = wait_for("the main window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Brelvik Harmoven Synth$"], env=env,
            capture_output=True, text=True).stdout.split())[0]

        def click(x, y):
            run(["xdotool", "mousemove", "--window", main_window, str(x), str(y), "click", "1"], env)

        click(*INSTRUMENT_BUTTON)
        wait_for("the instrument window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Instrument$"], env=env,
            capture_output=True, text=True).stdout.strip())
        click(*PLAY_BUTTON)
        wait_for("the sound stream", lambda: run(["pactl", "list", "short", "sink-inputs"], env).strip())
        run(["xdotool", "mousemove", "--window", main_window, *map(str, SURFACE_POINT), "mousedown", "1"], env)
        time.sleep(2.0)  # about 90 blocks with the note sounding
        s = status(proc.pid)
        run(["xdotool", "mouseup", "1"], env)
    finally:
        if proc:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        subprocess.run(["pulseaudio", "--kill"], env=env, capture_output=True, timeout=10)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    rss = int(s["VmRSS"].split()[0]) / 1024
    hwm = int(s["VmHWM"].split()[0]) / 1024
    print(f"resident with main window, instrument window and a note playing: {rss:.1f} MiB "
          f"(peak {hwm:.1f} MiB; anonymous {int(s['RssAnon'].split()[0]) / 1024:.1f}, "
          f"files {int(s['RssFile'].split()[0]) / 1024:.1f}; limit {limit:.0f} MiB)")
    sys.exit(0 if rss <= limit else 1)


if __name__ == "__main__":
    main()
