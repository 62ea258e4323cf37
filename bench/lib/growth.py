#!/usr/bin/env python3
"""Samples how a download grows and turns the samples into window rates.

  growth.py sample FILE SAMPLES TIMEOUT STOP -- COMMAND...
      Runs COMMAND under /usr/bin/time, writes "seconds bytes" lines to SAMPLES
      (the size of FILE every 10 ms, by the monotonic clock) and the time line
      ("user sys wall maxrss_kib") to SAMPLES.time. Exits with COMMAND's
      status; with 124 when it was killed after TIMEOUT seconds. STOP > 0 ends
      the run (SIGINT, 0 as status) STOP seconds after the first byte.

  growth.py windows CAP SAMPLES
      Prints one line for the transfer in SAMPLES, as percentages of CAP (B/s):
      "avg p5_100 p50_100 p95_100 max_100 min_1s p5_1s p95_1s max_1s", the window
      rates of every 100 ms and 1 s window that starts at a sample (the size at
      its end interpolated between samples) and lies between the first and the
      last byte, less 100 ms at either end (where a
      transfer starts and where its last, partial share arrives). avg is the
      whole transfer's.
"""

import os
import signal
import subprocess
import sys
import time

SAMPLE_SECONDS = 0.010


def sample(path, samples_path, timeout, stop, command):
    with open(samples_path, "w") as out:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %e %M", "-o", samples_path + ".time"] + command,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        start = time.monotonic()
        next_at = start
        first_byte = None
        while proc.poll() is None:
            now = time.monotonic()
            if now - start > timeout:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                return 124
            try:
                size = os.stat(path).st_size
            except OSError:
                size = 0
            out.write(f"{now - start:.6f} {size}\n")
            if size > 0 and first_byte is None:
                first_byte = now
            if stop > 0 and first_byte is not None and now - first_byte >= stop:
                # The time wrapper passes the interrupt on and still reports.
                os.killpg(proc.pid, signal.SIGINT)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                return 0
            next_at += SAMPLE_SECONDS
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                next_at = time.monotonic()
        return proc.returncode


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = (len(ordered) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def window_rates(points, length):
    """Rates (B/s) of the windows of `length` seconds that start at each sample;
    the size at a window's end is interpolated between the samples around it."""
    rates = []
    j = 0
    for t, b in points:
        end = t + length
        while j < len(points) and points[j][0] < end:
            j += 1
        if j == len(points):
            break
        (t0, b0), (t1, b1) = points[j - 1], points[j]
        at_end = b0 + (b1 - b0) * (end - t0) / (t1 - t0)
        rates.append((at_end - b) / length)
    return rates


def windows(cap, samples_path):
    points = []
    with open(samples_path) as f:
        for line in f:
            t, b = line.split()
            points.append((float(t), int(b)))
    final = points[-1][1] if points else 0
    # From the last sample without bytes to the first that shows the whole file.
    first = next((i for i, (_, b) in enumerate(points) if b > 0), None)
    last = next((i for i, (_, b) in enumerate(points) if b == final), None)
    if first is None or last is None or last <= first:
        print("nan nan nan nan nan nan nan nan nan")
        return
    points = points[max(first - 1, 0):last + 1]
    average = (points[-1][1] - points[0][1]) / (points[-1][0] - points[0][0])
    begin, end = points[0][0] + 0.1, points[-1][0] - 0.1
    inner = [p for p in points if begin <= p[0] <= end]
    short = window_rates(inner, 0.1)
    long = window_rates(inner, 1.0)
    figures = [average, percentile(short, 5), percentile(short, 50), percentile(short, 95), max(short, default=0),
               min(long, default=float("nan")), percentile(long, 5), percentile(long, 95),
               max(long, default=float("nan"))]
    print(" ".join(f"{100.0 * v / cap:.1f}" for v in figures))


def main(argv):
    if len(argv) >= 7 and argv[1] == "sample" and argv[6] == "--":
        return sample(argv[2], argv[3], float(argv[4]), float(argv[5]), argv[7:])
    if len(argv) == 4 and argv[1] == "windows":
        windows(float(argv[2]), argv[3])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
