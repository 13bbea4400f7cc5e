#!/usr/bin/env python3
"""Several receivers: one relay to three receivers against three relays, and against ffmpeg's tee.

The source is the mp4 of bench.py (1920x1080 30 fps H.264 at 6 Mbit/s + AAC), served by
the loopback HTTP server. Every receiver is bin/srt_test_listener in file transfer mode
(the engine's default), one per target, reading everything. Cases, each to three
receivers unless it says otherwise:

    one target     kby_nuvix --srt-url A                              (one receiver: the base)
    fan-out        kby_nuvix --srt-url A --also-srt-url B --also-srt-url C
    three relays   three kby_nuvix processes, one per receiver, started together
    ffmpeg tee     ffmpeg -re -i URL -map 0 -c copy -f tee
                     "[f=mpegts]srt://...A|[f=mpegts]srt://...B|[f=mpegts]srt://...C"

Measured per case: CPU time (user + system of every sender process, wait4 rusage), peak
RSS (of the one sender; for three relays the sum and the largest of the three), and the
bytes each receiver got (every receiver must get the whole stream).

Targets: the fan-out under half the CPU of three relays; its memory per further output
(peak RSS over the one-target relay's, per output) under 20 MB, which bounds the output's
queue (658,000 bytes) and libsrt's own send buffer together.

Usage: multi_output_bench.py --build BUILD_DIR [--runs N] [--seconds S]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import bench  # noqa: E402  (the same source files and helpers)

CPU_SHARE = 0.5       # fan-out CPU / three relays' CPU at most
PER_OUTPUT_KB = 20480  # peak RSS per further output at most
PEER_QUERY = "transtype=file&streamid=bench"


def start_receiver(bin_dir, seconds):
    proc = subprocess.Popen(
        [os.path.join(bin_dir, "srt_test_listener"), "--port", "0", "--max-seconds", str(seconds + 120)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, bench.read_port(proc, "srt_test_listener")


def received_bytes(proc):
    try:
        out, _ = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    total = 0
    for line in out.splitlines():
        if line.startswith("closed bytes="):
            total += int(line.split("=", 1)[1])
    return total


def commands(case, url, bin_dir, ports):
    engine = os.path.join(bin_dir, "kby_nuvix")
    target = ["srt://127.0.0.1:%d?streamid=bench" % p for p in ports]
    if case == "one target":
        return [[engine, "--media-url", url, "--srt-url", target[0]]]
    if case == "fan-out":
        return [[engine, "--media-url", url, "--srt-url", target[0], "--also-srt-url", target[1],
                 "--also-srt-url", target[2]]]
    if case == "three relays":
        return [[engine, "--media-url", url, "--srt-url", t] for t in target]
    tee = "|".join("[f=mpegts]srt://127.0.0.1:%d?%s" % (p, PEER_QUERY) for p in ports)
    return [["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i", url, "-map", "0", "-c", "copy",
             "-f", "tee", tee]]


def one_run(case, url, bin_dir, seconds):
    count = 1 if case == "one target" else 3
    receivers = [start_receiver(bin_dir, seconds) for _ in range(count)]
    senders = []
    try:
        t0 = time.monotonic()
        senders = [subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
                   for cmd in commands(case, url, bin_dir, [port for _, port in receivers])]
        cpu, rss, exits = 0.0, [], []
        for proc in senders:
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            exits.append(proc.returncode)
            cpu += usage.ru_utime + usage.ru_stime
            rss.append(usage.ru_maxrss)
        wall = time.monotonic() - t0
        got = [received_bytes(proc) for proc, _ in receivers]
    finally:
        for proc in senders:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for proc, _ in receivers:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    return {"cpu_s": cpu, "rss_kb": sum(rss), "rss_max_kb": max(rss), "exits": exits, "bytes": got, "wall_s": wall}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "2")))
    ap.add_argument("--seconds", type=int, default=int(os.environ.get("BENCH_SECONDS", "30")))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    work = os.path.join(build, "bench")
    os.makedirs(work, exist_ok=True)
    mp4 = bench.generate_source(work, args.seconds)
    http = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "engine", "tests", "support", "http_server.py"), work,
         "--port", "0", "--max-seconds", str(3600)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    cases = ("one target", "fan-out", "three relays", "ffmpeg tee")
    results = {c: [] for c in cases}
    try:
        url = "http://127.0.0.1:%d/%s" % (bench.read_port(http, "HTTP server"), os.path.basename(mp4))
        bench.log("[multi] source %s, %d run(s); load average %.1f" % (url, args.runs, os.getloadavg()[0]))
        for i in range(args.runs):
            order = cases if i % 2 == 0 else tuple(reversed(cases))
            for case in order:
                r = one_run(case, url, bin_dir, args.seconds)
                bench.log("[multi] run %d %-12s exit %s  cpu %.2f s  rss %d KB (largest %d KB)  bytes %s"
                          % (i + 1, case, r["exits"], r["cpu_s"], r["rss_kb"], r["rss_max_kb"], r["bytes"]))
                results[case].append(r)
    finally:
        http.terminate()
        http.wait(timeout=10)

    def median(case, key):
        return statistics.median(r[key] for r in results[case])

    print()
    print("[multi] %d s of 1080p H.264 6 Mbit/s + AAC to SRT receivers on loopback, file mode; medians of %d run(s)"
          % (args.seconds, args.runs))
    print("%-14s %10s %14s %16s" % ("case", "CPU (s)", "peak RSS (KB)", "receivers"))
    for case in cases:
        print("%-14s %10.2f %14d %16s" % (case, median(case, "cpu_s"), median(case, "rss_kb"),
                                          "1" if case == "one target" else "3"))
    share = median("fan-out", "cpu_s") / median("three relays", "cpu_s")
    per_output = (median("fan-out", "rss_kb") - median("one target", "rss_kb")) / 2
    ok = True
    full = max(r["bytes"][0] for r in results["one target"])
    for case in cases:
        for r in results[case]:
            if any(code != 0 for code in r["exits"]) or any(b < full * 0.98 for b in r["bytes"]):
                print("bench: [multi] %s: exits %s, bytes %s (a whole stream is about %d)"
                      % (case, r["exits"], r["bytes"], full))
                ok = ok and case == "ffmpeg tee"  # the peer's own faults are shown, not judged
    met = share < CPU_SHARE
    print("[multi] %-44s %-8s %.2f" % ("fan-out CPU under %.1f of three relays" % CPU_SHARE, "met" if met else "NOT MET",
                                      share))
    bounded = per_output < PER_OUTPUT_KB
    print("[multi] %-44s %-8s %+.0f KB" % ("memory per further output under %d KB" % PER_OUTPUT_KB,
                                          "met" if bounded else "NOT MET", per_output))
    print("[multi] %-44s %8s %.2f" % ("fan-out CPU against ffmpeg tee", "", median("fan-out", "cpu_s")
                                      / max(median("ffmpeg tee", "cpu_s"), 1e-9)))
    return 0 if ok and met and bounded else 1


if __name__ == "__main__":
    sys.exit(main())
