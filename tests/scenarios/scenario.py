"""What the scenario checks share: waiting on events, Wine paths, WAV files, the service's
port, a virtual display, a folder watcher and Wine itself.

Nothing here decides on the machine's speed: every wait ends as soon as what it waits for
happens, and its limit is many times the usual time.
"""

import hashlib
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import wave
from pathlib import Path

PORT = 8766
PRESETS = ("club", "stream", "dynamic", "loud")


def until(seconds, predicate, interval=0.1):
    """True as soon as predicate() is true, False once `seconds` have gone by without it."""
    deadline = time.monotonic() + seconds
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)


def winpath(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + str(path).replace("/", "\\")


def stop_process(process):
    """Kills a process started here (if it still runs) and reaps it."""
    if process is None:
        return
    if process.poll() is None:
        try:
            process.send_signal(signal.SIGCONT)
            process.kill()
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass


# ---- WAV files ------------------------------------------------------------------------


def write_wav(path, frames, rate=44100, channels=2):
    """A 16-bit PCM WAV with a plain 44-byte header holding the given frame bytes."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)
    return Path(path)


def triangle_frames(count):
    """A stereo triangle wave of `count` frames at a 100-frame period: left at -12 dBFS,
    right at half that and inverted."""
    period = bytearray()
    for i in range(100):
        tri = i * 328 - 8192 if i < 50 else (100 - i) * 328 - 8192
        period += struct.pack("<hh", tri, -tri // 2)
    whole, rest = divmod(count, 100)
    return bytes(period) * whole + bytes(period[: rest * 4])


def write_triangle(path, frames):
    return write_wav(path, triangle_frames(frames))


def mix_frames(count, rate=44100):
    """A music-like stereo mix (kick, bass, pad, noise hats), loud enough for every stage of
    the master to work."""
    seed, pi = 12345, 3.14159265358979
    out = bytearray()
    for i in range(count):
        t = i / rate
        beat = t - int(t * 2) / 2
        kick = 0.9 * math.exp(-beat * 18) * math.sin(2 * pi * (50 + 120 * math.exp(-beat * 30)) * beat)
        seed = (seed * 1103515245 + 12345) % 2147483648
        noise = seed / 1073741824 - 1
        hat = 0.25 * noise * math.exp(-(t * 4 - int(t * 4)) * 40)
        pad = 0.2 * math.sin(2 * pi * 220 * t) * (0.6 + 0.4 * math.sin(pi * t)) + 0.12 * math.sin(
            2 * pi * 329.63 * t
        )
        bass = 0.3 * math.sin(2 * pi * 55 * t)
        for x in (kick + hat + pad + bass, kick + 0.8 * hat + 0.9 * pad + bass - 0.05 * noise):
            out += struct.pack("<h", max(-32768, min(32767, int(x * 32767))))
    return bytes(out)


def wav_header24(frames, rate=44100):
    """The 44-byte header of a 24-bit stereo WAV holding `frames` frames (the master's form)."""
    data = frames * 6
    return (
        b"RIFF"
        + struct.pack("<I", 36 + data)
        + b"WAVEfmt "
        + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 6, 6, 24)
        + b"data"
        + struct.pack("<I", data)
    )


def is_24bit_stereo(path):
    """Whether the file is a WAV of two channels at 24 bits."""
    try:
        head = Path(path).read_bytes()[:36]
    except OSError:
        return False
    return len(head) == 36 and head[:4] == b"RIFF" and head[8:16] == b"WAVEfmt " and (
        struct.unpack_from("<H", head, 22)[0] == 2 and struct.unpack_from("<H", head, 34)[0] == 24
    )


# ---- The service's port ---------------------------------------------------------------


class Answer:
    def __init__(self, raw):
        self.raw = raw
        head, _, rest = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        parts = self.status_line.split(" ")
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.setdefault(name.strip().lower(), value.strip())
        length = self.headers.get("content-length")
        self.body = rest[: int(length)] if length and length.isdigit() else rest

    def __repr__(self):
        return f"<{self.status_line}: {self.body[:300]!r}>"


def request(method, path, body=None, origin=None, timeout=300):
    """One request to 127.0.0.1:8766 on a connection of its own (Connection: close); the whole
    answer, read until the engine closes. Raises OSError when nothing answers."""
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: close\r\n"
    if origin:
        head += f"Origin: {origin}\r\n"
    if body is not None:
        head += f"Content-Type: audio/wav\r\nContent-Length: {len(body)}\r\n"
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        s.sendall(head.encode() + b"\r\n" + (body or b""))
        chunks = []
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
    return Answer(b"".join(chunks))


def port_taken():
    """Whether anything accepts connections on 127.0.0.1:8766."""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=5):
            return True
    except OSError:
        return False


def serving_health():
    """Whether /health answers 200."""
    try:
        return request("GET", "/health", timeout=10).status == 200
    except OSError:
        return False


# ---- A virtual display ----------------------------------------------------------------


class Display:
    """An Xvfb screen of its own, on a display number the server picks itself."""

    def __init__(self, size="1024x768x24"):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(write,),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        os.close(write)
        with os.fdopen(read) as number:
            line = number.readline().strip()  # written once the server accepts clients
        if not line.isdigit():
            stop_process(self.process)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + line

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.name
        return env

    def run(self, *args):
        return subprocess.run(list(args), env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def screenshot(self, path, window="root", crop=None):
        args = ["import", "-window", str(window)]
        if crop:
            args += ["-crop", crop]
        self.run(*args, str(path))

    def picture(self, window="root", crop=None):
        """A digest of what a window (or a part of the screen) shows."""
        args = ["import", "-window", str(window)]
        if crop:
            args += ["-crop", crop]
        return hashlib.md5(self.run(*args, "rgb:-").stdout).hexdigest()

    def windows_named(self, pattern):
        """The X windows whose name matches the pattern (xdotool's regular expression)."""
        return self.run("xdotool", "search", "--name", pattern).stdout.decode().split()

    def xdotool(self, *args):
        return self.run("xdotool", *map(str, args)).returncode == 0

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---- A folder watched -----------------------------------------------------------------


class FolderWatch:
    """inotifywait on one folder: its lines ("EVENTS|name"), in the order they happened."""

    def __init__(self, folder, events, log):
        self.log = Path(log)
        self.errors = self.log.with_suffix(".err")
        with open(self.log, "wb") as out, open(self.errors, "wb") as err:
            self.process = subprocess.Popen(
                ["inotifywait", "-m", "-e", events, "--format", "%e|%f", str(folder)],
                stdout=out,
                stderr=err,
                stdin=subprocess.DEVNULL,
            )
        if not until(20, lambda: b"Watches established" in self.errors.read_bytes()):
            self.close()
            raise RuntimeError("inotifywait did not start")

    def lines(self):
        return self.log.read_bytes().decode("utf-8", "replace").splitlines()

    def opened(self, name, since=0):
        """Whether `name` was opened after the first `since` lines."""
        return any(
            "OPEN" in event and file == name
            for event, _, file in (line.partition("|") for line in self.lines()[since:])
        )

    def close(self):
        stop_process(self.process)


# ---- Wine -----------------------------------------------------------------------------


class Wine:
    """One Wine prefix with a persistent wineserver. Programs run headless (no display: a
    message box falls back to standard error) unless given a display, in UTF-8, and make no
    menu entries or file associations in the Linux desktop. With `home`, Wine's programs get
    that folder as HOME, into which Wine links the prefix's Desktop: a shortcut made there
    stays out of the real home."""

    def __init__(self, prefix, home=None):
        self.prefix = Path(prefix)
        self.home = Path(home) if home else None
        self.env = dict(os.environ)
        if self.home:
            self.env["HOME"] = str(self.home)
        self.env.update(
            WINEPREFIX=str(self.prefix),
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
            LANG="C.UTF-8",
            LC_ALL="C.UTF-8",
            DISPLAY="",
            WAYLAND_DISPLAY="",
            QV7_NO_DESKTOP="1",
        )

    def environment(self, display=None):
        env = dict(self.env)
        if display is not None:
            env["DISPLAY"] = display.name
        return env

    def server(self, *args, **kwargs):
        return subprocess.run(
            ["wineserver", *args],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=kwargs.pop("stderr", subprocess.DEVNULL),
            **kwargs,
        )

    def start_server(self, trace=None):
        """The persistent wineserver, outside this session (it lives on its own until stopped);
        with `trace`, its -d1 trace of every request into that file."""
        if trace is None:
            self.server("-p", start_new_session=True)
        else:
            with open(trace, "wb") as out:
                self.server("-p", "-d1", start_new_session=True, stderr=out)

    def stop_server(self):
        self.server("-k")
        self.server("-w")

    def make_prefix(self):
        self.stop_server()  # a server left by an earlier run that was killed
        shutil.rmtree(self.prefix, ignore_errors=True)
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home.mkdir(parents=True)
        made = subprocess.run(
            ["wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        if made.returncode != 0:
            raise RuntimeError(f"wine: cannot make the prefix {self.prefix}")
        # The prefix's set-up goes on in the background for a while: let it finish first.
        self.server("-w")
        self.start_server()

    def start(self, args, out=None, err=None, display=None):
        """A Windows program started in the background. Its output goes to files, never to
        pipes: Wine's helper programs keep what they inherit open after the program ends."""
        out_file = open(out, "wb") if out else subprocess.DEVNULL
        err_file = open(err, "wb") if err else subprocess.DEVNULL
        try:
            return subprocess.Popen(
                ["wine", *map(str, args)],
                env=self.environment(display),
                stdin=subprocess.DEVNULL,
                stdout=out_file,
                stderr=err_file,
            )
        finally:
            for f in (out_file, err_file):
                if f is not subprocess.DEVNULL:
                    f.close()

    def run(self, args, out=None, err=None, display=None, timeout=900):
        """A Windows program run to its end: its exit status."""
        process = self.start(args, out, err, display)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop_process(process)
            raise

    def desktop_gone(self, seconds=30):
        """Waits until no desktop process of this prefix is left. The desktop is made by the
        first program that needs one and lingers a few seconds after the last one ends; it
        takes its display from that program. So a check that shows windows on a display,
        after programs that ran without one, waits for the headless desktop to go first, or
        Wine finds "no driver" for every window."""
        mark = f"WINEPREFIX={self.prefix}".encode()

        def gone():
            for proc in Path("/proc").iterdir():
                if not proc.name.isdigit():
                    continue
                try:
                    if b"explorer.exe" not in (proc / "cmdline").read_bytes():
                        continue
                    if mark in (proc / "environ").read_bytes().split(b"\0"):
                        return False
                except OSError:
                    continue
            return True

        return until(seconds, gone, 0.2)

    def output(self, args, display=None, timeout=900):
        """A Windows program run to its end: its exit status and its standard output (through a
        file, see start)."""
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(
                ["wine", *map(str, args)], env=self.environment(display), stdin=subprocess.DEVNULL,
                stdout=out, stderr=subprocess.DEVNULL,
            )
            try:
                status = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                stop_process(process)
                raise
            out.seek(0)
            return status, out.read()

    def reg(self, *args):
        """`wine reg ...`: its exit status."""
        return self.output(["reg", *args])[0]
