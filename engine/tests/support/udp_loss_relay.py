#!/usr/bin/env python3
"""Lossy UDP link on loopback for tests.

Forwards datagrams between one caller and a target port on 127.0.0.1, losing some of
them on the way. Usage:

    udp_loss_relay.py TARGET_PORT [--port N] [--seed S] [--loss P] [--burst N]
                      [--delay-ms D] [--rate-kbps R] [--cut-after-bytes N]
                      [--max-seconds S]

The relay binds 127.0.0.1:<port> (0, the default, lets the system choose) and prints
"listening <port>" on the first line of standard output. The first address that sends
to it is the caller; what the caller sends goes to the target, what the target answers
goes back to the caller.

    --loss P            each datagram, either way, is lost with probability P
                        (a pseudo-random pattern fixed by --seed)
    --burst N           a loss takes the next N-1 datagrams of that direction too
    --delay-ms D        every forwarded datagram waits D milliseconds
    --rate-kbps R       the caller's datagrams leave at most at R kbit/s, as through a
                        narrow link: those that would wait more than 200 ms in its
                        queue are dropped
    --cut-after-bytes N once N payload bytes went from the caller to the target,
                        nothing more passes in either direction: the tail of a
                        transfer is never delivered nor acknowledged

On exit (SIGTERM, or --max-seconds, default 600) it prints one summary line:
"forwarded <n> dropped <n> bytes <n>".
"""

import argparse
import heapq
import random
import select
import signal
import socket
import sys
import time

LOOPBACK = "127.0.0.1"
# The longest a datagram waits in the queue of a --rate-kbps link before it is dropped.
LINK_QUEUE_SECONDS = 0.2


class Direction:
    def __init__(self, rng, loss, burst):
        self.rng = rng
        self.loss = loss
        self.burst = burst
        self.burst_left = 0

    def drops(self):
        if self.burst_left > 0:
            self.burst_left -= 1
            return True
        if self.loss > 0 and self.rng.random() < self.loss:
            self.burst_left = max(0, self.burst - 1)
            return True
        return False


def main():
    parser = argparse.ArgumentParser(description="lossy UDP relay on loopback")
    parser.add_argument("target_port", type=int)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--burst", type=int, default=1)
    parser.add_argument("--delay-ms", type=float, default=0.0)
    parser.add_argument("--rate-kbps", type=float, default=0.0)
    parser.add_argument("--cut-after-bytes", type=int, default=-1)
    parser.add_argument("--max-seconds", type=float, default=600.0)
    args = parser.parse_args()

    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind((LOOPBACK, args.port))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.bind((LOOPBACK, 0))
    target = (LOOPBACK, args.target_port)
    rng = random.Random(args.seed)
    upstream = Direction(rng, args.loss, args.burst)
    downstream = Direction(rng, args.loss, args.burst)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    print("listening %d" % front.getsockname()[1], flush=True)

    caller = None
    forwarded = dropped = upstream_bytes = 0
    pending = []  # (due, sequence, socket, data, address)
    sequence = 0
    deadline = time.monotonic() + args.max_seconds
    delay = args.delay_ms / 1000.0
    bytes_per_second = args.rate_kbps * 1000.0 / 8.0
    link_free_at = 0.0  # when the narrow link has sent what it already holds
    while not stopping and time.monotonic() < deadline:
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, sock, data, address = heapq.heappop(pending)
            sock.sendto(data, address)
        timeout = 0.1 if not pending else max(0.0, min(0.1, pending[0][0] - now))
        readable, _, _ = select.select([front, back], [], [], timeout)
        for sock in readable:
            data, source = sock.recvfrom(65536)
            if sock is front:
                if caller is None:
                    caller = source
                if source != caller:
                    continue
                direction, out, address = upstream, back, target
            else:
                if source != target or caller is None:
                    continue
                direction, out, address = downstream, front, caller
            cut = args.cut_after_bytes >= 0 and upstream_bytes >= args.cut_after_bytes
            if cut or direction.drops():
                dropped += 1
                continue
            due = time.monotonic() + delay
            if sock is front and bytes_per_second > 0:
                now = time.monotonic()
                start = max(now, link_free_at)
                if start - now > LINK_QUEUE_SECONDS:
                    dropped += 1
                    continue
                link_free_at = start + len(data) / bytes_per_second
                due = link_free_at + delay
            if sock is front:
                upstream_bytes += len(data)
            forwarded += 1
            if due > time.monotonic():
                sequence += 1
                heapq.heappush(pending, (due, sequence, out, data, address))
            else:
                out.sendto(data, address)
    print("forwarded %d dropped %d bytes %d" % (forwarded, dropped, upstream_bytes), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
