"""The Windows program under Wine, run as a user runs it, for the Windows scenario checks."""

import time
from dataclasses import dataclass
from pathlib import Path


@dataclass
class Run:
    name: str
    status: int
    out: str
    err: str
    seconds: float

    @property
    def lines(self):
        return self.err.split("\n")

    def line(self, number):
        """Line `number` (from 1) of standard error, empty when there is none."""
        lines = self.lines
        return lines[number - 1] if len(lines) >= number else ""

    def box_says(self, first):
        """Whether the message box, whose text arrives on standard error without a display,
        opens with `first`: the title, an empty line, then the text."""
        lines = self.lines
        return len(lines) >= 3 and lines[0] == "QV7 Render Engine" and lines[1] == "" and lines[2] == first

    def __repr__(self):
        return f"<{self.name}: exit {self.status}, stderr {self.err[:300]!r}>"


class Program:
    """QV7RenderEngine.exe in a Wine prefix, its output kept in a folder as NAME.out/.err."""

    def __init__(self, wine, exe, logs):
        self.wine, self.exe, self.logs = wine, Path(exe), Path(logs)

    def run(self, name, *args, display=None):
        out, err = self.logs / f"{name}.out", self.logs / f"{name}.err"
        started = time.monotonic()
        status = self.wine.run([self.exe, *args], out, err, display)
        seconds = time.monotonic() - started
        result = Run(name, status, out.read_text("utf-8", "replace"), err.read_text("utf-8", "replace"), seconds)
        print(f"{name}: exit {status} in {seconds:.2f} s")
        return result

    def start(self, name, *args, display=None):
        return self.wine.start([self.exe, *args], self.logs / f"{name}.out", self.logs / f"{name}.err", display)
