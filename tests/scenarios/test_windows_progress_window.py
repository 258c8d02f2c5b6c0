"""The Windows program's progress window on a virtual display, as a user sees it: a file-mode
process that waits for its turn behind another master shows the window saying so; once it
has the turn the window follows its own master, and a click on "Cancelar" ends it with exit
status 1 and no output file. The master ahead is held still (stopped) while it has the turn,
then killed, which hands the turn over: nothing here depends on how fast a master runs. Then
a late "Cancelar", pressed while the program is held still in the middle of writing its
result, changes nothing. Pictures of the window land in WINDOWS_BUILD/progress-window/ for a
person to look at."""

import os
import signal
import time
import wave

import pytest

import scenario
from scenario import FolderWatch, until, winpath

TITLE = "^QV7 Render Engine$"
CANCEL = (360, 87)  # "Cancelar"'s middle in the window's own coordinates (no window manager)
SHOTS = "progress-window"  # the pictures' folder in the Windows build


@pytest.fixture(scope="module")
def music(work, mix_wav):
    """"Música" with largo.wav, five minutes (the mix fifty times over: mastering it takes
    seconds), and primero.wav, the same bytes under another name for the master ahead."""
    folder = work / "Música"
    folder.mkdir()
    with wave.open(str(mix_wav), "rb") as source:
        frames = source.readframes(source.getnframes())
    scenario.write_wav(folder / "largo.wav", frames * 50)
    os.link(folder / "largo.wav", folder / "primero.wav")
    return folder


@pytest.fixture(scope="module")
def watch(music, work):
    """Which file was opened when."""
    watcher = FolderWatch(music, "open", work / "opened")
    yield watcher
    watcher.close()


def contents(folder):
    return sorted(p.name for p in folder.iterdir())


class Screen:
    """The display as the checks look at it: the program's windows, pictures of them."""

    def __init__(self, display, shots):
        self.display, self.shots = display, shots
        self.window = None

    def find_window(self, besides=()):
        found = [w for w in self.display.windows_named(TITLE) if w not in besides]
        self.window = found[0] if found else None
        return self.window is not None

    def picture(self):
        return self.display.picture(self.window)

    def shot(self, name):
        self.display.screenshot(self.shots / name)

    def click_cancel(self):
        self.display.xdotool("mousemove", "--window", self.window, *CANCEL, "click", "1")


def test_a_waiting_master_shows_its_window_and_cancel_ends_it(wine, exe, display, music, watch, work, shots,
                                                                processes):
    screen = Screen(display, shots)
    assert wine.desktop_gone(), "the headless Wine desktop of the checks before is still there"
    # The master ahead, on the display too: it opens its input once it has the turn, and is
    # then stopped where it stands, holding the turn. (Without a display it would make Wine's
    # desktop one that shows no window, the waiting one's included.)
    ahead = wine.start([exe, "--file", winpath(music / "primero.wav"), "club"], display=display)
    processes.append(ahead)
    assert until(60, lambda: watch.opened("primero.wav")), "the first master never opened its input"
    ahead.send_signal(signal.SIGSTOP)
    # Its window, if it came up before it was stopped, is not the one looked for.
    ahead_windows = display.windows_named(TITLE)

    # The second one: it waits, and its window says so after about a second.
    started = time.monotonic()
    waiter = wine.start([exe, "--file", winpath(music / "largo.wav"), "club"], work / "waiter.out",
                        work / "waiter.err", display)
    processes.append(waiter)
    assert until(30, lambda: screen.find_window(ahead_windows)), 'no window named "QV7 Render Engine" within 30 s'
    print(f"window up {time.monotonic() - started:.1f} s after the start")
    assert not watch.opened("largo.wav"), "the second master read its input while the first had the turn"
    waiting = screen.picture()
    screen.shot("01-en-espera.png")

    # The master ahead ends (killed, so the turn is handed over by the system): the window
    # turns to the file's own master, its text first, then its bar.
    ahead.kill()
    ahead.wait()
    assert until(30, lambda: watch.opened("largo.wav")), "the second master did not start once the first had gone"
    assert until(30, lambda: screen.picture() != waiting), "the window still says it waits"
    underway = screen.picture()
    until(3, lambda: screen.picture() != underway)  # a first figure, if it comes soon
    screen.shot("02-en-curso.png")

    screen.click_cancel()
    if not until(30, lambda: waiter.poll() is not None):
        # A box of its own (a finished or failed master) would wait for a person forever.
        screen.shot("03-sin-cancelar.png")
        pytest.fail(f"still running 30 s after Cancelar (the screen then: {shots / '03-sin-cancelar.png'})")
    assert waiter.returncode == 1, f"exit status {waiter.returncode} after Cancelar, want 1"
    assert (work / "waiter.err").read_bytes() == b"", "after Cancelar, standard error has text"
    assert contents(music) == ["largo.wav", "primero.wav"], "files left in the folder"
    assert display.windows_named(TITLE) == [], "a window is still open"


def test_a_late_cancel_while_the_result_is_written_changes_nothing(wine, exe, display, music, work, shots,
                                                                     processes):
    # Once the result is being written the button goes insensitive and a press changes
    # nothing; the result replaces the earlier one, the box says so and the status is 0. The
    # program is held still while its hidden temporary has content, the button pressed
    # meanwhile, and the program let go again.
    screen = Screen(display, shots)
    (music / "largo-qv7-club.wav").write_bytes(b"an earlier result")
    waiter = wine.start([exe, "--file", winpath(music / "largo.wav"), "club"], work / "late.out",
                        work / "late.err", display)
    processes.append(waiter)

    def writing():
        for temporary in music.glob(".qv7-*.tmp"):
            try:
                if temporary.stat().st_size > 0:
                    return True
            except FileNotFoundError:  # gone between the listing and the look
                pass
        return False

    assert until(120, writing), "the late master's temporary never had content"
    waiter.send_signal(signal.SIGSTOP)
    window_seen = screen.find_window()
    if window_seen:
        screen.shot("04-escribiendo.png")
        screen.click_cancel()
    waiter.send_signal(signal.SIGCONT)
    assert window_seen, "no progress window while the result was written"

    # The progress window goes before the box comes: wait for the master to end its write,
    # then answer the box with Return.
    for _ in range(60):
        if waiter.poll() is not None:
            break
        if screen.find_window():
            display.xdotool("windowfocus", screen.window, "key", "--window", screen.window, "Return")
        time.sleep(1)
    if waiter.poll() is None:
        screen.shot("05-tarde.png")
        pytest.fail(f"late Cancelar: still running after 60 s (the screen: {shots / '05-tarde.png'})")
    assert waiter.returncode == 0, f"late Cancelar: exit status {waiter.returncode}, want 0"
    size = (music / "largo-qv7-club.wav").stat().st_size
    want = 44 + ((music / "largo.wav").stat().st_size - 44) // 4 * 6
    assert size == want, f"late Cancelar: the result has {size} bytes, want {want}"
    assert contents(music) == ["largo-qv7-club.wav", "largo.wav", "primero.wav"], "late Cancelar: files left"
