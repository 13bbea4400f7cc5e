#!/usr/bin/env python3
"""make windows-test: the Windows programs (the download of make windows) run under Wine
against the loopback HTTP server and SRT listener of the Linux tests: the engine on its
own, then the unpacked zip as a user starts it: the window on a virtual X server, driven
with the mouse, and the headless relay.

    scripts/windows_test.py <linux build dir> <windows out dir> [word]

With a word, only the cases whose name contains it run.

The engine runs as the window runs it: the FFmpeg library folder of the download folder
first on the search path (WINEPATH). Every case gets its own listener; every wait has a
limit, and Wine processes left over by a failed case are ended with the test's own Wine
prefix (wineserver -k). The window's screenshot is kept as <windows out dir>/nuvix-window.png.
Exit code 0 when every case passed.
"""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def win_path(path):
    """The Wine name (drive Z: is the Linux root) of a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def closed_loopback_port():
    """A loopback port that nobody listens on (bound and released again)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Failure(Exception):
    pass


def check(condition, what, detail=""):
    if not condition:
        raise Failure(what + (("\n" + detail) if detail else ""))


class Process:
    """A child whose standard output is read line by line as it arrives."""

    def __init__(self, args, env=None, stderr_file=None, stdin_pipe=False):
        self.lines = []
        self.cond = threading.Condition()
        self.err = stderr_file
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin_pipe else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=stderr_file or subprocess.DEVNULL, env=env)
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_line(self, pattern, seconds):
        """The first line matching pattern, or None after seconds or at the end of output."""
        deadline = time.monotonic() + seconds
        rx = re.compile(pattern)
        with self.cond:
            while True:
                for line in self.lines:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or (not self.reader.is_alive() and self.proc.poll() is not None):
                    return None
                self.cond.wait(min(left, 0.2))

    def write(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def close_stdin(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()

    def wait(self, seconds):
        try:
            code = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(timeout=5)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.close_stdin()
        self.reader.join(timeout=5)


class VirtualDisplay:
    """An Xvfb server on a display number of its own (several may run side by side)."""

    def __init__(self, width=1024, height=768):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                      "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                                     pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1.0)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self.close()
            raise Failure("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def run(self, args, timeout=30):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(args, env=env, capture_output=True, timeout=timeout)

    def find_window(self, title, seconds):
        """The id and geometry (x, y, width, height) of the largest window of that title."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            r = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title.replace(".", "[.]")])
            best = None
            for wid in r.stdout.decode().split():
                g = self.run(["xdotool", "getwindowgeometry", "--shell", wid]).stdout.decode()
                v = dict(line.split("=", 1) for line in g.split() if "=" in line)
                if {"X", "Y", "WIDTH", "HEIGHT"} <= v.keys():
                    geo = tuple(int(v[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
                    if best is None or geo[2] * geo[3] > best[1][2] * best[1][3]:
                        best = (wid, geo)
            if best and best[1][2] > 100 and best[1][3] > 100:
                return best
            time.sleep(0.5)
        return None

    def grab(self):
        """The screen as (width, height, RGB bytes)."""
        r = self.run(["import", "-window", "root", "-depth", "8", "ppm:-"], timeout=60)
        check(r.returncode == 0, "screen grab failed", r.stderr.decode("utf-8", "replace"))
        return parse_ppm(r.stdout)

    def click(self, x, y):
        r = self.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
        check(r.returncode == 0, "xdotool click failed", r.stderr.decode("utf-8", "replace"))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary PPM with 8-bit samples."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    check(fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM: %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + 3 * width * height]


def is_light_grey(p):
    return min(p) > 170 and max(p) - min(p) < 30


def is_red(p):
    return p[0] > 170 and p[1] < 90 and p[2] < 90


def share(screen, box, test):
    """The share of the pixels in box (x, y, width, height) that pass test."""
    width, _, rgb = screen
    x0, y0, w, h = box
    hits = 0
    for y in range(y0, y0 + h):
        row = 3 * (y * width)
        for x in range(x0, x0 + w):
            i = row + 3 * x
            hits += test(rgb[i:i + 3])
    return hits / float(max(1, w * h))


def light_boxes(screen, area):
    """Bounding boxes of the solid light-grey areas (button faces) inside area: connected
    light pixels that fill most of a box of at least 40 x 14 pixels. The window's own
    look is dark; its line edits and lists too."""
    width, _, rgb = screen
    ax, ay, aw, ah = area
    light = bytearray(aw * ah)
    for y in range(ah):
        row = 3 * ((ay + y) * width + ax)
        for x in range(aw):
            i = row + 3 * x
            light[y * aw + x] = is_light_grey(rgb[i:i + 3])
    boxes = []
    seen = bytearray(aw * ah)
    for start in range(aw * ah):
        if not light[start] or seen[start]:
            continue
        seen[start] = 1
        stack, count = [start], 0
        x_min = x_max = start % aw
        y_min = y_max = start // aw
        while stack:
            i = stack.pop()
            count += 1
            x, y = i % aw, i // aw
            x_min, x_max, y_min, y_max = min(x_min, x), max(x_max, x), min(y_min, y), max(y_max, y)
            for j in (i - 1 if x > 0 else -1, i + 1 if x < aw - 1 else -1, i - aw, i + aw):
                if 0 <= j < aw * ah and light[j] and not seen[j]:
                    seen[j] = 1
                    stack.append(j)
        w, h = x_max - x_min + 1, y_max - y_min + 1
        if w >= 40 and h >= 14 and count >= 0.5 * w * h:
            boxes.append((ax + x_min, ay + y_min, w, h))
    return boxes


def wine_processes(prefix, name):
    """Linux ids of the processes of Wine prefix prefix whose command line names name."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().decode("utf-8", "replace")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if name in cmdline and ("WINEPREFIX=" + prefix).encode() in environ:
            found.append(int(pid))
    return found


class Suite:
    def __init__(self, linux_build, win_out, only=""):
        self.only = only
        linux_build, win_out = os.path.abspath(linux_build), os.path.abspath(win_out)
        self.linux_bin = os.path.join(linux_build, "bin")
        self.package = os.path.join(win_out, "package", "nuvix-win64")
        self.engine = os.path.join(self.package, "bin", "win64", "kby_nuvix.exe")
        self.stopper = os.path.join(self.package, "bin", "win64", "kby_nuvix_stop.exe")
        self.helper = os.path.join(win_out, "programs", "bin", "wine_test_process.exe")
        self.fake_yt_dlp = os.path.join(win_out, "programs", "bin", "fake_yt_dlp.exe")
        self.zip = os.path.join(win_out, "nuvix-win64.zip")
        self.screenshot = os.path.join(win_out, "nuvix-window.png")
        self.lib_dir = os.path.join(self.package, "ffmpeg-lib", "win", "lib")
        # The last run's logs and received streams stay until the next run.
        self.work = os.path.join(win_out, "test-run")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # The zip unpacked as a user would, with yt-dlp's stand-in beside the programs.
        self.unpacked = os.path.join(self.work, "unpacked", "nuvix-win64", "bin", "win64")
        self.media_dir = os.path.join(win_out, "test-media")
        os.makedirs(self.media_dir, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(win_out, "wineprefix"),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "WINEPATH": win_path(self.lib_dir),
        })
        self.env.pop("DISPLAY", None)
        self.wine = self._find_wine()
        self.http = None
        self.http_port = 0

    @staticmethod
    def _find_wine():
        # Without Debian's package wine, wine64 installs its program off the search path.
        for path in (shutil.which("wine"), "/usr/lib/wine/wine64"):
            if path and os.access(path, os.X_OK):
                return path
        raise Failure("no wine program (install the packages wine and wine64)")

    # ---- helpers ------------------------------------------------------------------
    def kill_wine(self):
        """Ends every process of the test's own Wine prefix, and its wineserver."""
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        if os.access(server, os.X_OK):
            subprocess.run([server, "-k"], env=self.env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ffmpeg(self, name, args):
        path = os.path.join(self.media_dir, name)
        if not os.path.exists(path):
            part = path + ".part" + os.path.splitext(name)[1]
            subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + args + [part],
                           check=True, timeout=120)
            os.replace(part, path)
        return path

    def make_media(self):
        video = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=%s"]
        audio = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%s"]
        h264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0", "-b:v", "400k"]
        aac = ["-c:a", "aac", "-b:a", "64k", "-ac", "2"]

        def src(parts, seconds):
            return [a % seconds if "%s" in a else a for a in parts]

        self.ffmpeg("av_4s.mp4", src(video, 4) + src(audio, 4) + h264 + aac + ["-shortest"])
        self.ffmpeg("av_30s.mp4", src(video, 30) + src(audio, 30) + h264 + aac + ["-shortest"])
        self.ffmpeg("av_6s.ts", src(video, 6) + src(audio, 6) + h264 + aac + ["-shortest", "-f", "mpegts"])
        self.ffmpeg("av_8s_640x360.mp4", src(video, 8) + src(audio, 8) + ["-s", "640x360"] + h264 + aac
                    + ["-shortest"])
        self.ffmpeg("v_4s.mp4", src(video, 4) + h264)
        self.ffmpeg("a_4s.m4a", src(audio, 4) + aac)
        hls = os.path.join(self.media_dir, "hls_4s")
        if not os.path.exists(os.path.join(hls, "index.m3u8")):
            part = hls + ".part"
            shutil.rmtree(part, ignore_errors=True)
            os.makedirs(part)
            subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + src(video, 4)
                           + src(audio, 4) + h264 + aac + ["-shortest", "-f", "hls", "-hls_time", "1",
                           "-hls_playlist_type", "vod", "-hls_segment_filename", part + "/seg%03d.ts",
                           part + "/index.m3u8"], check=True, timeout=120)
            os.replace(part, hls)

    def url(self, name, fault=""):
        return "http://127.0.0.1:%d/%s%s" % (self.http_port, fault, name)

    def start_http(self):
        self.http = Process([sys.executable, os.path.join(ROOT, "engine/tests/support/http_server.py"),
                             self.media_dir, "--max-seconds", "1200"])
        m = self.http.wait_line(r"^listening (\d+)$", 10)
        check(m is not None, "the HTTP server did not start")
        self.http_port = int(m.group(1))

    def start_listener(self, out_file, extra=()):
        listener = Process([os.path.join(self.linux_bin, "srt_test_listener"), "--out", out_file,
                            "--accepts", "1", "--max-seconds", "120"] + list(extra))
        m = listener.wait_line(r"^listening (\d+)$", 10)
        check(m is not None, "the SRT listener did not start")
        return listener, "srt://127.0.0.1:%s?streamid=wine" % m.group(1)

    def run_engine(self, args, log_name, via_helper=None, helper_mode="run", stdin_pipe=False):
        """Starts the engine under Wine; with via_helper (a pid file), through the helper
        that reports its Windows process id."""
        err = open(os.path.join(self.work, log_name), "wb")
        cmd = [self.wine]
        if via_helper:
            cmd += [self.helper, helper_mode, win_path(via_helper)]
        cmd += [self.engine] + args
        return Process(cmd, env=self.env, stderr_file=err, stdin_pipe=stdin_pipe)

    def log_text(self, log_name):
        with open(os.path.join(self.work, log_name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    @staticmethod
    def events(proc):
        out = []
        for line in proc.lines:
            if line.startswith("{"):
                out.append(json.loads(line))
        return out

    def probe(self, ts_file):
        r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type,width,height,"
                            "sample_rate:format=format_name,duration", "-of", "json", ts_file],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "ffprobe could not read the received stream", r.stderr)
        return json.loads(r.stdout)

    def check_received(self, ts_file, want, seconds):
        info = self.probe(ts_file)
        check(info["format"]["format_name"] == "mpegts", "received stream is not MPEG-TS", str(info))
        codecs = sorted(s["codec_name"] for s in info["streams"])
        check(codecs == sorted(want), "received streams %s, expected %s" % (codecs, want))
        duration = float(info["format"].get("duration", 0))
        check(abs(duration - seconds) < 0.6, "received %.2f s, expected about %.1f s" % (duration, seconds))
        for s in info["streams"]:
            if s["codec_type"] == "video":
                check((s.get("width"), s.get("height")) == (320, 240), "picture size %s" % s)

    # ---- cases --------------------------------------------------------------------
    def case_usage(self):
        p = self.run_engine([], "usage.log")
        code = p.wait(60)
        check(code == 1, "exit code %s, expected 1" % code)
        check(p.lines[:4] == ["Usage:",
                              "  kby_nuvix --input-file <json> --srt-url <url> [--line N] [--watch-pid PID]",
                              "  kby_nuvix --media-url <url> --srt-url <url>",
                              "  kby_nuvix --video-url <url> --audio-url <url> --srt-url <url>"],
              "usage text", "\n".join(p.lines))
        check(self.events(p) == [{"event": "error", "detail": "bad_arguments"}], "events", "\n".join(p.lines))
        check("--srt-url is required" in self.log_text("usage.log"), "log", self.log_text("usage.log"))

    def relay(self, name, inputs, want, seconds, listener_args=(), query=""):
        out = os.path.join(self.work, name + ".ts")
        listener, srt = self.start_listener(out, listener_args)
        try:
            p = self.run_engine(inputs + ["--srt-url", srt + query], name + ".log")
            code = p.wait(seconds + 60)
            check(code == 0, "exit code %s, expected 0" % code, self.log_text(name + ".log"))
            names = [e["event"] for e in self.events(p)]
            check(names == ["opening_inputs", "srt_connected", "running", "eof"], "events %s" % names)
            check(listener.wait(30) == 0, "the listener did not see the stream end")
        finally:
            listener.stop()
        self.check_received(out, want, seconds)

    def case_combined(self):
        self.relay("combined", ["--media-url", self.url("av_4s.mp4")], ["h264", "aac"], 4)

    def case_combined_hls(self):
        self.relay("combined_hls", ["--media-url", self.url("hls_4s/index.m3u8")], ["h264", "aac"], 4)

    def case_split(self):
        self.relay("split", ["--video-url", self.url("v_4s.mp4"), "--audio-url", self.url("a_4s.m4a")],
                   ["h264", "aac"], 4)

    def case_encrypted(self):
        # libsrt's encryption comes from the mbedtls built into libsrt.dll.
        secret = "wine-relay-secret"
        self.relay("encrypted", ["--media-url", self.url("av_4s.mp4")], ["h264", "aac"], 4,
                   ["--passphrase", secret], "&passphrase=" + secret + "&pbkeylen=32")

    def case_window_launch(self):
        # As the window starts it: an ingest input file in the temporary folder (the
        # engine reads and deletes it), --line 1 and --watch-pid of a living process.
        parent = Process([self.wine, self.helper, "sleep", "60000"], env=self.env)
        try:
            m = parent.wait_line(r"^pid (\d+)$", 60)
            check(m is not None, "the window stand-in did not start")
            input_file = os.path.join(self.work, "kby-nuvix-1.json")
            with open(input_file, "w") as f:
                f.write('{\n  "page_url": "https://example.invalid/watch",\n  "media_url": "%s"\n}\n'
                        % self.url("av_4s.mp4"))
            self.relay("window", ["--input-file", win_path(input_file), "--line", "1", "--watch-pid", m.group(1)],
                       ["h264", "aac"], 4)
            check(not os.path.exists(input_file), "the engine left the ingest input file behind")
            check("kby_nuvix start line=1 combined" in self.log_text("window.log"), "start line",
                  self.log_text("window.log"))
        finally:
            parent.stop()

    def failure(self, name, args, code, detail, log_text):
        p = self.run_engine(args, name + ".log")
        got = p.wait(90)
        log = self.log_text(name + ".log")
        check(got == code, "exit code %s, expected %d" % (got, code), log)
        events = self.events(p)
        check(events and events[-1] == {"event": "error", "detail": detail}, "last event %s" % events[-1:])
        check(re.search(log_text, log) is not None, "log has no %r" % log_text, log)

    def case_unreachable_input(self):
        listener, srt = self.start_listener(os.path.join(self.work, "unreachable.ts"))
        try:
            nobody = "http://127.0.0.1:%d/a.mp4" % closed_loopback_port()
            self.failure("unreachable", ["--media-url", nobody, "--srt-url", srt], 2, "input_open_failed",
                         r"avformat_open_input: ")
        finally:
            listener.stop()

    def case_no_listener(self):
        srt = "srt://127.0.0.1:%d?streamid=x" % closed_loopback_port()
        self.failure("no_listener", ["--media-url", self.url("av_4s.mp4"), "--srt-url", srt], 3,
                     "mux_open_failed", r"SRT connect failed: .*\n(.*\n)*.*SRT connection failed")

    def case_name_lookup(self):
        # A service name that no system knows: the lookup fails without asking any server.
        # Wine's message table has no text for that code (real Windows has), so the engine
        # names the code; a code it knows shows the system's text, without its line break.
        srt = "srt://127.0.0.1:no-such-service-nuvix?streamid=x"
        self.failure("name_lookup", ["--media-url", self.url("av_4s.mp4"), "--srt-url", srt], 3,
                     "mux_open_failed", r"SRT connect failed: getaddrinfo: \S[^\r\n]*\S")
        text = subprocess.run([self.wine, self.helper, "lookup-text", "11001"], env=self.env, timeout=60,
                              capture_output=True, text=True).stdout.strip()
        check(text == "[Host not found.]", "Winsock's text for WSAHOST_NOT_FOUND: %r" % text)

    def case_source_cut(self):
        out = os.path.join(self.work, "cut.ts")
        listener, srt = self.start_listener(out)
        try:
            self.failure("cut", ["--media-url", self.url("av_6s.ts", "cut/120000/"), "--srt-url", srt], 5,
                         "stream_failed", r"Input read failed: ")
        finally:
            listener.stop()

    def case_stop_event(self):
        out = os.path.join(self.work, "stop.ts")
        pid_file = os.path.join(self.work, "engine.pid")
        listener, srt = self.start_listener(out)
        try:
            p = self.run_engine(["--media-url", self.url("av_30s.mp4"), "--srt-url", srt], "stop.log", pid_file)
            check(p.wait_line(r'"event":"running"', 60) is not None, "the engine did not start running",
                  self.log_text("stop.log"))
            time.sleep(1.0)
            with open(pid_file) as f:
                pid = f.read().strip()
            # An event named after another number leaves the engine alone.
            wrong = subprocess.run([self.wine, self.stopper, "1" + pid], env=self.env, timeout=60,
                                   capture_output=True)
            check(wrong.returncode == 1, "setting a stop event that does not exist gave %d" % wrong.returncode)
            started = time.monotonic()
            setter = subprocess.run([self.wine, self.stopper, pid], env=self.env, timeout=60, capture_output=True)
            check(setter.returncode == 0, "kby_nuvix_stop %s: %d %s" % (pid, setter.returncode, setter.stderr))
            code = p.wait(20)
            took = time.monotonic() - started
            log = self.log_text("stop.log")
            check(code == 0, "exit code %s, expected 0" % code, log)
            check(re.search(r"exit 0x00000000", log) is not None, "Windows exit code", log)
            names = [e["event"] for e in self.events(p)]
            check(names == ["opening_inputs", "srt_connected", "running"], "events %s" % names)
            check("SRT closed, buffered TS dropped" in log, "no abort line", log)
            check(took < 10, "the stop took %.1f s" % took)
            listener.wait(30)
        finally:
            listener.stop()
        check(os.path.getsize(out) > 0, "nothing arrived before the stop")

    def case_held_stdin(self):
        """A held run takes over a new source whose ingest file is named on its standard
        input: a Windows pipe, made by the helper as the window's QProcess makes one. (A
        Linux pipe handed through Wine is no use here: Wine cannot peek at it.)"""
        name = "held_stdin"
        out = os.path.join(self.work, name + ".ts")
        pid_file = os.path.join(self.work, name + ".pid")
        ingest = os.path.join(self.work, name + ".json")
        with open(ingest, "w") as f:
            f.write('{"media_url": "%s"}\n' % self.url("av_8s_640x360.mp4"))
        listener, srt = self.start_listener(out)
        p = None
        try:
            p = self.run_engine(["--media-url", self.url("av_4s.mp4"), "--srt-url", srt, "--hold-output"],
                                name + ".log", pid_file, "run-piped", stdin_pipe=True)
            check(p.wait_line(r'"event":"running"', 60) is not None, "the engine did not start running",
                  self.log_text(name + ".log"))
            # Handed over while the first source plays: the try after its end opens it.
            p.write(win_path(ingest) + "\r\n")
            check(p.wait_line(r'"event":"source_restored"', 60) is not None, "the new source did not take over",
                  self.log_text(name + ".log"))
            # A stop drops what the engine still holds, and under Wine the stream can reach
            # the listener seconds late: stop once the new pictures are there.
            deadline = time.monotonic() + 30
            while not self.SIZES <= self.decoded_sizes(out) and time.monotonic() < deadline:
                time.sleep(1.0)
            with open(pid_file) as f:
                pid = f.read().strip()
            # The stop must end the reader waiting on a pipe that is still open.
            started = time.monotonic()
            setter = subprocess.run([self.wine, self.stopper, pid], env=self.env, timeout=60, capture_output=True)
            check(setter.returncode == 0, "kby_nuvix_stop %s: %d %s" % (pid, setter.returncode, setter.stderr))
            check(listener.wait(30) == 0, "the listener did not see the stream end")
            took = time.monotonic() - started
            p.close_stdin()  # lets the helper go on to wait for the engine
            code = p.wait(30)
            log = self.log_text(name + ".log")
            check(code == 0 and "exit 0x00000000" in log, "exit code %s, expected 0" % code, log)
            names = [(e["event"], e.get("detail")) for e in self.events(p)]
            check(names == [("opening_inputs", None), ("srt_connected", None), ("running", None),
                            ("source_lost", "ended"), ("source_restored", None)], "events %s" % names)
            check("New source addresses from " + win_path(ingest) + "\n" in log.replace("\r", ""),
                  "no log line for the new addresses", log)
            check(not os.path.exists(ingest), "the engine left the ingest input file behind")
            check(took < 20, "the stop took %.1f s" % took)
        finally:
            if p:
                p.stop()
            listener.stop()
        sizes = self.decoded_sizes(out)
        check(self.SIZES <= sizes, "picture sizes decoded: %s" % sorted(sizes))

    SIZES = {"320x240", "640x360"}  # of the first source and of the one that takes over

    @staticmethod
    def decoded_sizes(ts_file):
        """The picture sizes ("320x240") of the frames ffprobe decodes from a TS file."""
        frames = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "frame=width,height", "-of", "csv=p=0:s=x", ts_file],
                                capture_output=True, text=True, timeout=60).stdout
        # A frame with side data has more fields after the two asked for.
        return set(re.findall(r"^(\d+x\d+)", frames, re.M))

    def case_watch_pid(self):
        out = os.path.join(self.work, "watch.ts")
        parent = Process([self.wine, self.helper, "sleep", "4000"], env=self.env)
        listener, srt = self.start_listener(out)
        try:
            m = parent.wait_line(r"^pid (\d+)$", 60)
            check(m is not None, "the process to watch did not start")
            p = self.run_engine(["--media-url", self.url("av_30s.mp4"), "--srt-url", srt, "--watch-pid", m.group(1)],
                            "watch.log")
            check(parent.wait(30) == 0, "the watched process did not end")
            ended = time.monotonic()
            code = p.wait(20)
            took = time.monotonic() - ended
            log = self.log_text("watch.log")
            check(code == 0, "exit code %s, expected 0" % code, log)
            names = [e["event"] for e in self.events(p)]
            check(names == ["opening_inputs", "srt_connected", "running"], "events %s" % names)
            check(took < 10, "the engine ended %.1f s after the watched process" % took)
            listener.wait(30)
        finally:
            parent.stop()
            listener.stop()

    def case_missing_libraries(self):
        # Without the library folder on the search path Windows refuses to start the engine
        # with 0xC0000135, the status the window recognises.
        env = dict(self.env)
        env.pop("WINEPATH")
        pid_file = os.path.join(self.work, "nolib.pid")
        err = open(os.path.join(self.work, "nolib.log"), "wb")
        p = Process([self.wine, self.helper, "run", win_path(pid_file), self.engine], env=env, stderr_file=err)
        p.wait(60)
        log = self.log_text("nolib.log")
        check("exit 0xc0000135" in log, "the engine started without its libraries", log)
        # kby_nuvix.cmd puts the library folder on PATH itself.
        script = os.path.join(os.path.dirname(self.engine), "kby_nuvix.cmd")
        r = subprocess.run([self.wine, "cmd", "/c", win_path(script), "--line=2"], env=env, timeout=60,
                           capture_output=True)
        out = r.stdout.decode("utf-8", "replace")
        check(r.returncode == 1 and out.startswith("Usage:"), "kby_nuvix.cmd: exit %d" % r.returncode,
              out + r.stderr.decode("utf-8", "replace"))

    # ---- the programs of the zip, as a user starts them ------------------------------
    SETTINGS_KEY = r"HKCU\Software\Orvanta\Nuvix"
    WINDOW_TITLE = "Nuvix   ver 1.0 BETA"

    def unpack(self):
        """The zip into the work folder, with yt-dlp's stand-in beside the programs."""
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(os.path.join(self.work, "unpacked"))
        shutil.copy(self.fake_yt_dlp, os.path.join(self.unpacked, "yt-dlp.exe"))

    def program_env(self, calls_file, media_url):
        # No WINEPATH: the programs must find their DLLs as on Windows, Qt's beside them and
        # the engine's through the PATH the front-end gives the engine.
        env = dict(self.env)
        env.pop("WINEPATH")
        env.update({
            "FAKE_YT_DLP_MEDIA_URL": media_url,
            "FAKE_YT_DLP_CALLS": win_path(calls_file),
            # The update check goes to a closed loopback port and fails silently.
            "NUVIX_UPDATE_HOST": "127.0.0.1:%d" % closed_loopback_port(),
        })
        return env

    def reg(self, args):
        return subprocess.run([self.wine, "reg"] + args, env=self.env, timeout=60, capture_output=True)

    def settings_in_registry(self):
        r = self.reg(["query", self.SETTINGS_KEY])
        check(r.returncode == 0, "reg query %s: %d" % (self.SETTINGS_KEY, r.returncode))
        values = {}
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s*(.*?)\s*$", line)
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def seed_settings(self, values):
        self.reg(["delete", self.SETTINGS_KEY, "/f"])
        for name, value in values.items():
            r = self.reg(["add", self.SETTINGS_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f"])
            check(r.returncode == 0, "reg add %s: %d" % (name, r.returncode))

    @staticmethod
    def extractor_calls(calls_file):
        with open(calls_file) as f:
            text = f.read()
        return [c.strip("\n").split("\n") for c in text.split("--end--\n") if c.strip("\n")]

    def check_decodes(self, ts_file, at_least):
        """A stream cut short by a stop: MPEG-TS with H.264 and AAC that decodes without an
        error, at least at_least seconds of it."""
        info = self.probe(ts_file)
        check(info["format"]["format_name"] == "mpegts", "received stream is not MPEG-TS", str(info))
        codecs = sorted(s["codec_name"] for s in info["streams"])
        check(codecs == ["aac", "h264"], "received streams %s" % codecs)
        duration = float(info["format"].get("duration", 0))
        check(duration >= at_least, "received %.2f s, expected at least %.1f s" % (duration, at_least))
        # A stop drops what the engine still held, so the last frames may be cut short;
        # everything before them must decode.
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-t", "%.1f" % (duration - 1.0), "-i", ts_file,
                            "-f", "null", "-"],
                           capture_output=True, text=True, timeout=120)
        check(r.returncode == 0 and not r.stderr.strip(), "the received stream does not decode cleanly",
              r.stderr[-2000:])

    @staticmethod
    def wait_size(path, size, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(path) and os.path.getsize(path) >= size:
                return True
            time.sleep(0.2)
        return False

    def case_window(self):
        out = os.path.join(self.work, "gui.ts")
        calls = os.path.join(self.work, "gui-calls.txt")
        link = "https://video.example/watch?v=wine-window"
        listener, srt = self.start_listener(out)
        port = re.search(r":(\d+)\?", srt).group(1)
        # What a user typed last time; yt-dlp is not among it (found beside the program).
        self.seed_settings({"NUVIX_URL": link, "NUVIX_SRTHOST": "127.0.0.1", "NUVIX_SRTPORT": port,
                            "NUVIX_STREAMID": "wine-window"})
        # Wine's desktop process belongs to the first program of a session; one started by
        # the console cases has no display, so the window starts a session of its own.
        self.kill_wine()
        display = VirtualDisplay()
        env = self.program_env(calls, self.url("av_30s.mp4"))
        env["DISPLAY"] = display.name
        err = open(os.path.join(self.work, "gui.log"), "wb")
        window = Process([self.wine, os.path.join(self.unpacked, "nuvix.exe")], env=env, stderr_file=err)
        try:
            found = display.find_window(self.WINDOW_TITLE, 120)
            check(found is not None, "the main window did not appear", self.log_text("gui.log"))
            wid, area = found
            # The first paint, and the answer to the yt-dlp version probe.
            time.sleep(3)
            shot = display.run(["import", "-window", wid, self.screenshot], timeout=60)
            check(shot.returncode == 0, "screenshot failed", shot.stderr.decode("utf-8", "replace"))
            screen = display.grab()
            background = share(screen, area, lambda p: abs(p[0] - 5) + abs(p[1] - 15) + abs(p[2] - 21) < 20)
            check(background > 0.15, "the window does not show its dark look (%.0f %%)" % (100 * background))
            # Two plain buttons have a light face: Start in the upper half, Show Logs at the
            # bottom.
            buttons = sorted(light_boxes(screen, area), key=lambda b: b[1])
            check(buttons and buttons[0][1] < area[1] + area[3] // 2, "no Start button found: %s" % buttons)
            x, y, w, h = buttons[0]
            face = (x + 4, y + 4, w - 8, h - 8)
            centre = (x + w // 2, y + h // 2)

            display.click(*centre)
            check(self.wait_size(out, 150000, 90), "no stream arrived after Start",
                  self.log_text("gui.log"))
            running = share(display.grab(), face, is_red)
            check(running > 0.3, "Start did not turn into the red Stop (%.0f %% red)" % (100 * running))
            engines = wine_processes(self.env["WINEPREFIX"], "kby_nuvix.exe")
            check(len(engines) == 1, "engine processes: %s" % engines)

            stopped_at = time.monotonic()
            display.click(*centre)
            code = listener.wait(60)
            took = time.monotonic() - stopped_at
            check(code == 0, "the listener did not see the stream end after Stop")
            print("        the stream ended %.1f s after Stop" % took, flush=True)
            deadline = time.monotonic() + 15
            while wine_processes(self.env["WINEPREFIX"], "kby_nuvix.exe") and time.monotonic() < deadline:
                time.sleep(0.2)
            check(not wine_processes(self.env["WINEPREFIX"], "kby_nuvix.exe"), "the engine is still running")
            deadline = time.monotonic() + 10
            idle = 0.0
            while time.monotonic() < deadline:
                idle = share(display.grab(), face, is_light_grey)
                if idle > 0.5:
                    break
                time.sleep(0.5)
            check(idle > 0.5, "the button did not go back to Start (%.0f %% light)" % (100 * idle))
            # The log as a user reads it: Show Logs, select all, copy (Wine hands the
            # clipboard to X).
            x, y, w, h = sorted(light_boxes(display.grab(), area), key=lambda b: b[1])[-1]
            display.click(x + w // 2, y + h // 2)
            logs = display.find_window("Nuvix logs", 30)
            check(logs is not None, "the logs window did not open")
            lx, ly, lw, lh = logs[1]
            display.click(lx + lw // 2, ly + lh // 2)
            display.run(["xdotool", "key", "ctrl+a", "ctrl+c"])
            time.sleep(1)
            log = display.run(["xclip", "-o", "-selection", "clipboard"]).stdout.decode("utf-8", "replace")
            with open(os.path.join(self.work, "gui-window-log.txt"), "w") as f:
                f.write(log)
            # "stop: closing SRT" is written only when the stop event was opened and set.
            for line in ("DLL path: ", "kby_nuvix start line=1 combined", "stop: closing SRT",
                         "SRT closed, buffered TS dropped", "kby_nuvix exit 0"):
                check(line in log, "the window's log has no %r" % line, log)
            check(re.search(r"^DLL path: .*/ffmpeg-lib/win/lib$", log, re.M) is not None, "library folder", log)
            check(window.proc.poll() is None, "the window ended")
            # The window stored what it started with in the registry (QSettings' native
            # format), the fields that were not seeded too.
            values = self.settings_in_registry()
            for name, want in (("NUVIX_URL", link), ("NUVIX_SRTPORT", port), ("NUVIX_STREAMID", "wine-window"),
                               ("NUVIX_ALWAYS_ON", "false")):
                check(values.get(name, (None, None))[1] == want, "registry %s: %s" % (name, (values.get(name),)))
            check(values.get("NUVIX_MAX_HEIGHT", (None,))[0] == "REG_DWORD", "registry NUVIX_MAX_HEIGHT: %s"
                  % (values.get("NUVIX_MAX_HEIGHT"),))
        finally:
            window.stop()
            listener.stop()
            display.close()
            self.kill_wine()
        self.check_decodes(out, 2.0)
        # yt-dlp.exe beside the program: its version at start, then the link from the registry.
        got = self.extractor_calls(calls)
        check(len(got) == 2 and got[0] == ["--version"] and got[1][0] == "-g" and got[1][-1] == link,
              "yt-dlp calls %s" % got)

    def run_relay_program(self, name, media, srt, calls):
        err = open(os.path.join(self.work, name + ".log"), "wb")
        link = "https://video.example/watch?v=" + name
        return link, Process([self.wine, os.path.join(self.unpacked, "nuvix-relay.exe"), "--link", link,
                              "--srt-url", srt], env=self.program_env(calls, media), stderr_file=err)

    @staticmethod
    def statuses(proc):
        return [line.split(" ", 1)[1] for line in proc.lines if " " in line]

    def case_relay_program(self):
        out = os.path.join(self.work, "relay.ts")
        calls = os.path.join(self.work, "relay-calls.txt")
        listener, srt = self.start_listener(out)
        try:
            link, p = self.run_relay_program("relay", self.url("av_4s.mp4"), srt, calls)
            code = p.wait(120)
            log = self.log_text("relay.log").replace("\r\n", "\n")
            check(code == 0, "exit code %s, expected 0" % code, log + "\n".join(p.lines))
            got = self.statuses(p)
            check(got[:1] == ["extracting..."] and "running" in got and got[-1] == "finished",
                  "statuses %s" % got)
            check(listener.wait(30) == 0, "the listener did not see the stream end")
        finally:
            listener.stop()
        self.check_received(out, ["h264", "aac"], 4)
        check(re.search(r"^DLL path: .*[/\\]ffmpeg-lib[/\\]win[/\\]lib$", log, re.M) is not None,
              "no library folder for the engine", log)
        beside = re.search(r"^yt-dlp 2099\.01\.01\n(.*)$", log, re.M)
        check(beside is not None and beside.group(1).lower().replace("\\", "/").endswith("/bin/win64/yt-dlp.exe"),
              "yt-dlp beside the program", log)
        check(self.extractor_calls(calls)[-1][-1] == link, "the link did not reach yt-dlp")

    def case_relay_program_stop(self):
        out = os.path.join(self.work, "relay-stop.ts")
        listener, srt = self.start_listener(out)
        try:
            _, p = self.run_relay_program("relay-stop", self.url("av_30s.mp4"), srt,
                                          os.path.join(self.work, "relay-stop-calls.txt"))
            check(p.wait_line(r" running$", 90) is not None, "the relay did not start running",
                  self.log_text("relay-stop.log"))
            check(self.wait_size(out, 150000, 30), "no stream arrived")
            # Ctrl+C: Wine hands SIGINT to the program's console handler.
            stopped_at = time.monotonic()
            p.proc.send_signal(signal.SIGINT)
            code = p.wait(20)
            listener_code = listener.wait(20)
            took = time.monotonic() - stopped_at
            log = self.log_text("relay-stop.log")
            check(code == 0, "exit code %s, expected 0" % code, log)
            check(self.statuses(p)[-1:] == ["stopped"], "statuses %s" % self.statuses(p))
            check("stop: closing SRT" in log, "the stop event was not set", log)
            check("SRT closed, buffered TS dropped" in log, "the engine did not close SRT", log)
            check(listener_code == 0 and took < 4, "the stream ended %.1f s after Ctrl+C" % took)
        finally:
            listener.stop()
        self.check_decodes(out, 2.0)

    def run(self):
        cases = [
            ("usage text and exit 1", self.case_usage),
            ("combined relay (mp4)", self.case_combined),
            ("combined relay (HLS)", self.case_combined_hls),
            ("split relay", self.case_split),
            ("encrypted relay (passphrase)", self.case_encrypted),
            ("launch as the window does (input file)", self.case_window_launch),
            ("unreachable input: exit 2", self.case_unreachable_input),
            ("no SRT listener: exit 3", self.case_no_listener),
            ("name lookup failure: Winsock text, exit 3", self.case_name_lookup),
            ("source cut: exit 5", self.case_source_cut),
            ("stop through the named event", self.case_stop_event),
            ("--watch-pid of a Windows process that ends", self.case_watch_pid),
            ("held: a new source named on standard input takes over", self.case_held_stdin),
            ("libraries missing: 0xC0000135; kby_nuvix.cmd", self.case_missing_libraries),
            ("nuvix-relay.exe: a whole relay", self.case_relay_program),
            ("nuvix-relay.exe: Ctrl+C stops through the event", self.case_relay_program_stop),
            ("nuvix.exe: window, Start, relay, Stop, registry", self.case_window),
        ]
        for path in (self.engine, self.stopper, self.helper, self.zip, self.fake_yt_dlp,
                     os.path.join(self.linux_bin, "srt_test_listener")):
            check(os.path.exists(path), "missing %s (run make windows first)" % path)
        began = time.monotonic()
        print("windows-test: Wine prefix and test media", flush=True)
        prefix = subprocess.run([self.wine, "cmd", "/c", "exit"], env=self.env, timeout=300,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        check(prefix.returncode == 0, "Wine does not run", prefix.stderr.decode("utf-8", "replace"))
        self.make_media()
        self.unpack()
        self.start_http()
        failed = 0
        try:
            cases = [(name, case) for name, case in cases if self.only in name]
            for name, case in cases:
                t = time.monotonic()
                try:
                    case()
                    print("  ok    %-45s %5.1f s" % (name, time.monotonic() - t), flush=True)
                except (Failure, subprocess.TimeoutExpired, OSError) as e:
                    failed += 1
                    print("  FAIL  %-45s %5.1f s\n%s" % (name, time.monotonic() - t, e), flush=True)
                    self.kill_wine()
        finally:
            self.http.stop()
            self.kill_wine()
        print("windows-test: %d of %d cases passed in %.0f s (logs in %s)"
              % (len(cases) - failed, len(cases), time.monotonic() - began, self.work), flush=True)
        return 1 if failed else 0


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        return Suite(*sys.argv[1:]).run()
    except Failure as e:
        print("windows-test: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
