#!/usr/bin/env python3
"""Runs harmoven-bench and prints, per benchmark, the best and the median of
its repetitions: real time, CPU time and the bandwidth share (table bytes per
second over the memory floor, the better of its measurements at the start and
at the end of the same run), with the machine's load. The plugin's calls
(PluginRun) get their share of a core and their time per frame against the
1024-frame call of the same instrument and rate in the same run.

  bench/summary.py BUILD_DIR [FILTER]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile


def plugin_table(runs):
    calls = {}
    for name, reps in runs.items():
        if not name.startswith("BM_PluginRun/"):
            continue
        args = name.split("/")[1:4]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[reps[0]["time_unit"]]
        real = sorted(r["real_time"] * scale for r in reps)
        slow = statistics.median(r.get("slow_call", 0.0) * 1e6 for r in reps)
        calls[(reps[0].get("label", args[0]), int(args[2]), int(args[1]))] = (real, slow)
    if not calls:
        return
    # Each call's time per frame against the 1024-frame call of the same
    # instrument, rate and rendering: 1.0 is a call that costs its share.
    print(f"\n{'plugin call':34s} {'best us':>8s} {'median':>8s} {'core med':>8s} "
          f"{'per frame / 1024 best':>21s} {'median':>7s} {'p99 us':>8s}")
    for (label, rate, frames), (real, slow) in calls.items():
        ref = calls.get((label, rate, 1024))
        line = (f"{label + ' ' + str(frames) + ' @' + str(rate):34s} {real[0]:8.2f} {statistics.median(real):8.2f} "
                f"{statistics.median(real) / (frames / rate * 1e6) * 100:7.2f}%")
        if ref:
            line += (f" {real[0] / frames / (ref[0][0] / 1024):21.2f}"
                     f" {statistics.median(real) / frames / (statistics.median(ref[0]) / 1024):7.2f}")
        else:
            line += " " * 30
        print(line + f" {slow:8.1f}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    filt = sys.argv[2] if len(sys.argv) > 2 else "Block|SumKernels"
    load_before = open("/proc/loadavg").read().split()[:3]
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        # Every repetition goes to the file; the console shows only aggregates.
        out = subprocess.run([os.path.join(build, "bench/harmoven-bench"), "--benchmark_filter=" + filt,
                              "--benchmark_out=" + f.name, "--benchmark_out_format=json"],
                             check=True, capture_output=True, text=True).stdout
        data = json.load(open(f.name))
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"], []).append(b)
    lines = out.splitlines()
    # The floor for 1 and 2 threads: the better of the two measurements, at the
    # start and at the end, so that a floor caught at a busy moment does not
    # flatter the benchmarks; beside it the plain stream over 256 MiB, the
    # floor as it was once measured, to compare with older figures.
    def floors_of(prefix):
        found = {1: 0.0, 2: 0.0}
        for line in lines:
            if line.startswith(prefix):
                threads = int(line.split(" thread")[0].split()[-1])
                found[threads] = max(found[threads], float(line.split(": ")[1].split()[0]))
        return found
    floor, plain = floors_of("memory floor"), floors_of("plain stream floor")
    print("\n".join(line for line in lines if line.startswith(("memory floor", "plain stream floor"))))
    print(f"{'benchmark':38s} {'best ms':>8s} {'median':>8s} {'cpu med':>8s} {'share best':>10s} {'median':>7s}"
          f" {'plain best':>10s} {'median':>7s}")
    for name, reps in runs.items():
        if name.startswith("BM_PluginRun/"):
            continue  # in their own table below
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[reps[0]["time_unit"]]
        real = [r["real_time"] * scale for r in reps]
        cpu = [r["cpu_time"] * scale for r in reps]
        if "table_GBps" in reps[0]:
            share = [r["table_GBps"] / floor[int(r["floor_threads"])] for r in reps]
            old = [r["table_GBps"] / plain[int(r["floor_threads"])] if plain[int(r["floor_threads"])] else 0.0
                   for r in reps]
        else:
            share = old = [0.0]
        label = name.split("/min_time")[0] + (" " + reps[0]["label"] if reps[0].get("label") else "")
        print(f"{label:38s} {min(real):8.3f} {statistics.median(real):8.3f} {statistics.median(cpu):8.3f} "
              f"{max(share) * 100:9.0f}% {statistics.median(share) * 100:6.0f}%"
              f" {max(old) * 100:9.0f}% {statistics.median(old) * 100:6.0f}%")
    plugin_table(runs)
    print("load average before and after:", " ".join(load_before), "/",
          " ".join(open("/proc/loadavg").read().split()[:3]), f"({os.cpu_count()} processors)")


if __name__ == "__main__":
    main()
