#!/usr/bin/env python3
"""Held-output benchmark: kby_nuvix --hold-output against a plain relay of the same source.

The source is the HLS VOD of bench.py (1920x1080 30 fps H.264 + AAC), served by the
loopback HTTP server; the receiver is bin/ts_arrival_receiver in live mode. The held run
relays for a while, then the HTTP server is frozen (SIGSTOP: every connection stays open
and silent) for --hold seconds, then thawed; the engine must put its slate on air and take
the source back by itself. The plain run relays the same source for the same wall time.

Measured:
  slate on air      from when the source packet after the last one was due to the first
                    slate picture at the receiver (largest gap between video PES arrivals
                    while the server is frozen, less one frame interval)
  source back       from the thaw to the engine's "source_restored" event
  slate CPU         the engine's own log line "Slate encoded, N ms CPU" (once per run)
  RSS while held    the engine's resident memory sampled every second on the slate:
                    first, largest and last sample
  CPU, peak RSS     of the whole run (wait4 rusage), next to the plain relay's

Usage: held_bench.py --build BUILD_DIR [--hold S] [--before S]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench  # noqa: E402  (the same source files and helpers)

TARGETS = {"slate_on_air_s": 1.0, "source_back_s": 1.0}


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Engine:
    """kby_nuvix with its event lines stamped on arrival (CLOCK_MONOTONIC, like the receiver)."""

    def __init__(self, cmd, err_path):
        self.events = []
        self.err_path = err_path
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=open(err_path, "w"), text=True)
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.events.append((time.monotonic_ns(), line.strip()))

    def wait_event(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for at, line in self.events:
                if text in line:
                    return at
            time.sleep(0.02)
        return None

    def stop(self):
        # Not Popen.send_signal: it polls first, and would reap an engine that already
        # ended (the plain relay of a VOD source does) before wait4 can take its usage.
        os.kill(self.proc.pid, signal.SIGTERM)
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.reader.join(timeout=10)
        return usage


def video_arrivals(record):
    out = []
    with open(record) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "dts":
                out.append(int(parts[1]))
    return out


def run(kind, url, bin_dir, work, http, args):
    record = os.path.join(work, "held_arrivals_%s.txt" % kind)
    receiver = subprocess.Popen(
        [os.path.join(bin_dir, "ts_arrival_receiver"), "--port", "0", "--record", record, "--max-seconds",
         str(int(args.before + args.hold + 120)), "--transtype", "live"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    result = {}
    try:
        port = bench.read_port(receiver, "ts_arrival_receiver")
        cmd = [os.path.join(bin_dir, "kby_nuvix"), "--media-url", url, "--srt-url",
               "srt://127.0.0.1:%d?streamid=bench&transtype=live" % port]
        if kind == "held":
            cmd.append("--hold-output")
        engine = Engine(cmd, os.path.join(work, "held_%s.err" % kind))
        if engine.wait_event('"running"', 30) is None:
            raise RuntimeError("%s: the engine did not start" % kind)
        time.sleep(args.before)
        samples = []
        frozen_at = thawed_at = restored_at = None
        if kind == "held":
            http.send_signal(signal.SIGSTOP)
            frozen_at = time.monotonic_ns()
            if engine.wait_event("source_lost", 30) is None:
                raise RuntimeError("held: no source_lost")
            end = time.monotonic() + args.hold
            while time.monotonic() < end:
                samples.append(rss_kb(engine.proc.pid))
                time.sleep(1.0)
            http.send_signal(signal.SIGCONT)
            thawed_at = time.monotonic_ns()
            restored_at = engine.wait_event("source_restored", 30)
        else:
            time.sleep(args.hold + 1.0)
        time.sleep(3.0)
        usage = engine.stop()
        receiver.wait(timeout=30)
        result.update(exit=engine.proc.returncode, cpu_s=usage.ru_utime + usage.ru_stime, rss_kb=usage.ru_maxrss)
        if kind == "held":
            arrivals = video_arrivals(record)
            frozen = [a for a in arrivals if frozen_at <= a <= (restored_at or thawed_at)]
            gaps = [b - a for a, b in zip(frozen, frozen[1:])]
            result["slate_on_air_s"] = (max(gaps) / 1e9 - 1 / 30.0) if gaps else float("nan")
            result["source_back_s"] = (restored_at - thawed_at) / 1e9 if restored_at else float("nan")
            with open(engine.err_path) as f:
                m = re.search(r"Slate encoded, (\d+) ms CPU", f.read())
            result["slate_cpu_ms"] = int(m.group(1)) if m else float("nan")
            result["rss_held"] = (samples[0], max(samples), samples[-1]) if samples else (0, 0, 0)
    finally:
        if receiver.poll() is None:
            receiver.kill()
            receiver.wait()
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--hold", type=int, default=int(os.environ.get("BENCH_HOLD_SECONDS", "20")),
                    help="seconds the source is away (600 for the memory soak)")
    ap.add_argument("--before", type=int, default=8, help="seconds relayed before the fault")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    work = os.path.join(build, "bench")
    os.makedirs(work, exist_ok=True)
    mp4 = bench.generate_source(work, 30)
    playlist = bench.generate_hls(work, mp4)
    http = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "engine", "tests", "support", "http_server.py"), work,
         "--port", "0", "--max-seconds", str(args.hold + 3600)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        http_port = bench.read_port(http, "HTTP server")
        url = "http://127.0.0.1:%d/%s" % (http_port, os.path.relpath(playlist, work))
        bench.log("[held] source %s, %d s relayed, then %d s away; load average %.1f"
                  % (url, args.before, args.hold, os.getloadavg()[0]))
        held = run("held", url, bin_dir, work, http, args)
        plain = run("plain", url, bin_dir, work, http, args)
    finally:
        http.send_signal(signal.SIGCONT)
        http.terminate()
        http.wait(timeout=10)

    print()
    print("[held] %d s relayed, %d s on the slate, 3 s back; plain relay for the same time" % (args.before, args.hold))
    print("%-28s %12s %12s" % ("metric", "plain", "held"))
    print("%-28s %12.2f %12.2f" % ("CPU time (s)", plain["cpu_s"], held["cpu_s"]))
    print("%-28s %12d %12d" % ("peak RSS (KB)", plain["rss_kb"], held["rss_kb"]))
    print("%-28s %12s %12.3f" % ("slate on air after due (s)", "-", held["slate_on_air_s"]))
    print("%-28s %12s %12.3f" % ("source back after thaw (s)", "-", held["source_back_s"]))
    print("%-28s %12s %12s" % ("slate encoding CPU (ms)", "-", held["slate_cpu_ms"]))
    first, most, last = held["rss_held"]
    print("%-28s %12s %12s" % ("RSS on slate first/max/last", "-", "%d/%d/%d KB" % (first, most, last)))
    ok = True
    for key, limit in TARGETS.items():
        met = held[key] < limit
        ok = ok and met
        print("[held] %-40s %-8s %.3f s" % ("%s under %.1f s" % (key, limit), "met" if met else "NOT MET", held[key]))
    flat = last - first <= max(2048, first // 20)
    print("[held] %-40s %-8s %+d KB" % ("RSS flat on the slate", "met" if flat else "NOT MET", last - first))
    if held["exit"] != 0 or plain["exit"] != 0:
        print("bench: [held] exit codes held %d, plain %d" % (held["exit"], plain["exit"]))
        ok = False
    return 0 if ok and flat else 1


if __name__ == "__main__":
    sys.exit(main())
