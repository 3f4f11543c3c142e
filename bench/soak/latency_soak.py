#!/usr/bin/env python3
"""Note-to-sink latency and gaps of `harmoven-cli play` on a private PulseAudio
server (or a private PipeWire, through either of its doors), beside a minimal
pull-model client with the same buffering.

    latency_soak.py BUILD_DIR [--seconds S] [--notes N] [--settings standard,low,lowest] [--server-realtime]
                    [--no-client] [--server pulse|pipewire] [--door default|pulse|jack|pw-jack] [--loads 0,2]

--server pipewire starts a session bus, pipewire, wireplumber and pipewire-pulse
in a folder of their own (the recorder on the null sink's monitor is another
client in the graph, as on a desktop); --door picks the way the program plays:
its own choice, --api pulse, --api jack, or --api jack under pw-jack.

For each setting: N notes played with --events; each note's latency is the
time from its `note-on ID at NS` line to its first sample at the null sink's
monitor (dated by parec's least-delayed chunk, so an upper bound that includes
a few ms of capture pipe). Then a note held S seconds, idle and with two busy
processes, and the minimal client for S seconds under the same two loads;
gaps are runs of 1 ms of zeros inside the tone, reported per minute with the
longest.
Not for CI: it takes minutes. Prints a Markdown table."""
import argparse, array, os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

RATE = 48000


class Pulse:
    def __init__(self, realtime=False):
        self.work = tempfile.mkdtemp(prefix="harmoven-soak.")
        run = os.path.join(self.work, "run")
        os.makedirs(os.path.join(run, "pulse"))
        os.makedirs(os.path.join(self.work, "state"))
        os.makedirs(os.path.join(self.work, "home"))
        os.chmod(run, 0o700)
        os.chmod(os.path.join(run, "pulse"), 0o700)
        conf = os.path.join(self.work, "client.conf")
        open(conf, "w").write("autospawn = no\n")
        os.environ.update(XDG_RUNTIME_DIR=run, PULSE_RUNTIME_PATH=os.path.join(run, "pulse"),
                          PULSE_STATE_PATH=os.path.join(self.work, "state"), HOME=os.path.join(self.work, "home"),
                          PULSE_SERVER="unix:" + os.path.join(run, "pulse", "native"), PULSE_CLIENTCONFIG=conf)
        # A desktop's server runs at real-time priority (rtkit); --server-realtime asks for that here.
        rt = ["--realtime=yes", "--high-priority=yes"] if realtime else ["--realtime=no", "--high-priority=no"]
        subprocess.run(["pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--use-pid-file=yes"] + rt + [
                        "--log-target=file:" + os.path.join(self.work, "pulse.log"),
                        "--load=module-null-sink sink_name=harmoven_null rate=48000 channels=1 format=s16le",
                        "--load=module-native-protocol-unix"], timeout=20)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        subprocess.run(["pactl", "set-default-sink", "harmoven_null"], check=True)
        self._record()

    def _record(self):
        self.chunks = []  # (monotonic seconds, total bytes)
        self.data = bytearray()
        self.rec = subprocess.Popen(["parec", "-d", "harmoven_null.monitor", "--raw", "--format=s16le",
                                     "--rate=48000", "--channels=1", "--latency-msec=2"], stdout=subprocess.PIPE,
                                    bufsize=0)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        time.sleep(0.5)

    def _read(self):
        fd = self.rec.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            now = time.monotonic()
            if not chunk:
                return
            self.data += chunk
            self.chunks.append((now, len(self.data)))

    def mark(self):
        return len(self.data) // 2, len(self.chunks)

    def since(self, mark, settle=0.0):
        """Samples recorded since mark, and the monotonic time of their first.
        The recorder's timeline is taken from the chunks read from settle
        seconds after mark on: PipeWire changes its period when a stream
        joins, which shifts the recorder's timeline there."""
        first, c = mark
        s = array.array("h")
        s.frombytes(bytes(self.data[first * 2: len(self.data) // 2 * 2]))
        chunks = [(w, t) for w, t in self.chunks[c:] if (t // 2) - first >= settle * RATE] or self.chunks[c:]
        offset = min(when - (total // 2) / RATE for when, total in chunks)
        return s, offset + first / RATE

    def stop(self):
        self.rec.send_signal(signal.SIGTERM)
        self.rec.wait()
        subprocess.run(["pulseaudio", "--kill"], capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)


class PipeWire(Pulse):
    """A private PipeWire with a null sink, recorded through its PulseAudio door."""

    def __init__(self, realtime=False):
        self.work = tempfile.mkdtemp(prefix="harmoven-soak-pw.")
        run = os.path.join(self.work, "run")
        for d in ("run", "home", "config", "state", "data"):
            os.makedirs(os.path.join(self.work, d))
        os.chmod(run, 0o700)
        conf = os.path.join(self.work, "client.conf")
        open(conf, "w").write("autospawn = no\n")
        for k in ("PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PIPEWIRE_REMOTE", "PIPEWIRE_LATENCY", "JACK_DEFAULT_SERVER"):
            os.environ.pop(k, None)
        os.environ.update(XDG_RUNTIME_DIR=run, PIPEWIRE_RUNTIME_DIR=run, HOME=os.path.join(self.work, "home"),
                          XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                          XDG_STATE_HOME=os.path.join(self.work, "state"),
                          XDG_DATA_HOME=os.path.join(self.work, "data"),
                          DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(run, "bus"),
                          PULSE_SERVER="unix:" + os.path.join(run, "pulse", "native"), PULSE_CLIENTCONFIG=conf)
        log = open(os.path.join(self.work, "servers.log"), "w")
        self.procs = [subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--address=" + os.environ["DBUS_SESSION_BUS_ADDRESS"]], stdout=log, stderr=log)]
        self._wait(["dbus-send", "--session", "--dest=org.freedesktop.DBus", "--type=method_call", "--print-reply", "/",
                    "org.freedesktop.DBus.GetId"])
        self.procs.append(subprocess.Popen(["pipewire"], stdout=log, stderr=log))
        self._wait(["pw-cli", "info", "0"])
        self.procs.append(subprocess.Popen(["wireplumber"], stdout=log, stderr=log))
        self.procs.append(subprocess.Popen(["pipewire-pulse"], stdout=log, stderr=log))
        self._wait(["pactl", "info"])
        subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=harmoven_null", "rate=48000", "channels=1",
                        "format=s16le"], check=True, capture_output=True)
        self._wait(["sh", "-c", "pactl list short sinks | grep -q harmoven_null"])
        subprocess.run(["pactl", "set-default-sink", "harmoven_null"], check=True)
        self._record()

    @staticmethod
    def _wait(cmd):
        for _ in range(200):
            if subprocess.run(cmd, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        sys.exit("no answer from: " + " ".join(cmd))

    def stop(self):
        self.rec.send_signal(signal.SIGTERM)
        self.rec.wait()
        for p in reversed(self.procs):
            p.terminate()
            p.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def busy(n):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(n)]


def gaps(s):
    loud = [i for i in range(0, len(s), 16) if abs(s[i]) > 1000]
    if not loud:
        return None, 0.0
    run = count = longest = 0
    for x in s[loud[0]:loud[-1]]:
        run = run + 1 if x == 0 else 0
        count += run == 48
        longest = max(longest, run)
    gaps.longest_ms = longest * 1000.0 / RATE if count else 0.0
    return count, (loud[-1] - loud[0]) / RATE


DOORS = {"default": ([], []), "pulse": ([], ["--api", "pulse"]), "jack": ([], ["--api", "jack"]),
         "pw-jack": (["pw-jack"], ["--api", "jack"])}


def play(cli, pulse, score, setting, events=False, door="default", settle=0.0):
    path = os.path.join(pulse.work, "score.txt")
    open(path, "w").write(score)
    mark = pulse.mark()
    before, after = DOORS[door]
    cmd = before + [cli, "play", "sine", path, "--latency", setting] + after + (["--events"] if events else [])
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=3600)
    if done.stderr:
        print(done.stderr.strip(), file=sys.stderr)
    time.sleep(0.3)
    return done.stdout, pulse.since(mark, settle)


def latencies(cli, pulse, setting, notes, door="default"):
    # A second's lead-in: while the server fills a new stream's buffer, the
    # monitor's timeline settles and would misdate the first notes.
    score = "".join("%d on 1 535.714 0.5\n%d off 1\n" % (50 + 30 * k, 50 + 30 * k + 12) for k in range(notes))
    score += "%d end\n" % (50 + 30 * notes + 10)
    mark = pulse.mark()
    out, (s, t0) = play(cli, pulse, score, setting, events=True, door=door, settle=0.8)
    ons = [int(line.split()[-1]) / 1e9 for line in out.splitlines() if line.startswith("note-on")]
    # Each note is dated by the recorder's chunks of the half second before
    # it: a recorder that loses samples on the way (PipeWire's PulseAudio door
    # at a 128-frame period does, now and then) would misdate every later
    # note by what it lost.
    chunks = [(w, t // 2 - mark[0]) for w, t in pulse.chunks[mark[1]:]]
    result = []
    for t in ons:
        i = max(0, int((t - t0) * RATE) - RATE // 100)
        while i < len(s) and abs(s[i]) < 100:
            i += 1
        if i < len(s):
            near = [w - n / RATE for w, n in chunks if i - RATE // 2 <= n <= i + RATE // 10]
            local = min(near) if near else t0
            result.append((local + i / RATE - t) * 1000)
    return result, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--notes", type=int, default=20)
    ap.add_argument("--settings", default="standard,low,lowest")
    ap.add_argument("--server-realtime", action="store_true")
    ap.add_argument("--no-client", action="store_true", help="skip the minimal client (a rerun of one setting)")
    ap.add_argument("--server", choices=("pulse", "pipewire"), default="pulse")
    ap.add_argument("--door", choices=sorted(DOORS), default="default")
    ap.add_argument("--loads", default="0,2", help="busy processes beside each held note, in turn")
    a = ap.parse_args()
    loads = [int(x) for x in a.loads.split(",") if x != ""]
    cli = os.path.join(a.build, "src/cli/harmoven-cli")
    client = os.path.join(a.build, "bench/harmoven-bench-pull-client")
    pulse = (PipeWire if a.server == "pipewire" else Pulse)(a.server_realtime)
    rows = []
    try:
        for setting in a.settings.split(","):
            lat, _ = latencies(cli, pulse, setting, a.notes, a.door)
            print("%s, each note (ms): %s" % (setting, " ".join("%.1f" % x for x in lat)), file=sys.stderr)
            row = [setting, "%.1f (%.1f-%.1f, %d notes)" % (statistics.median(lat), min(lat), max(lat), len(lat))]
            blocks = int(a.seconds * RATE / 1024)
            for load in loads:
                hogs = busy(load)
                try:
                    out, (s, _) = play(cli, pulse, "0 on 1 535.714 0.5\n%d end\n" % blocks, setting, door=a.door)
                finally:
                    for h in hogs:
                        h.kill()
                        h.wait()
                n, length = gaps(s)
                counts = " ".join(l.split(": ")[1] for l in out.splitlines() if ": " in l)
                row.append("%.1f (%d in %.0f s, longest %.0f ms; underruns, late: %s)" % (
                    n * 60 / max(length, 1e-9), n, length, gaps.longest_ms, counts))
            rows.append(row)
        row = ["minimal client, 3 x 256", "-"]
        for load in () if a.no_client else loads:
            hogs = busy(load)
            mark = pulse.mark()
            try:
                subprocess.run([client, str(a.seconds), "256", "3"], capture_output=True, timeout=3600)
            finally:
                for h in hogs:
                    h.kill()
                    h.wait()
            time.sleep(0.3)
            n, length = gaps(pulse.since(mark)[0])
            row.append("%.1f (%d in %.0f s, longest %.0f ms)" % (n * 60 / max(length, 1e-9), n, length, gaps.longest_ms))
        if not a.no_client:
            rows.append(row)
    finally:
        pulse.stop()
    print("| setting (%s, %s) | note to sink, ms: median (range) | %s |" % (
        a.server, a.door, " | ".join("gaps a minute, %s" % ("idle" if n == 0 else "%d busy" % n) for n in loads)))
    print("|---|---|" + "---|" * len(loads))
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
