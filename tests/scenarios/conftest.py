"""Fixtures of the scenario checks: the builds, a scratch folder, one Wine prefix with one
persistent wineserver for the whole run, a virtual display per module, the test WAVs.

Options: --windows-build DIR (default build-windows), --native-build DIR (the Linux build,
whose program's bytes the Windows program must equal; without it that comparison is left
out), --package FILE.deb. KEEP=1 in the environment keeps the scratch folder.
"""

import os
import shutil
import signal
import tempfile
from pathlib import Path

import pytest

import scenario
from scenario import winpath
from windows import Program


def pytest_addoption(parser):
    parser.addoption("--windows-build", default="build-windows", help="the cross build's folder")
    parser.addoption("--native-build", default="", help="the Linux build's folder (bytes compared)")
    parser.addoption("--package", default="", help="the Debian package to install and try")


def pytest_configure(config):
    # A termination runs the teardown too (servers stopped, processes ended, folders removed).
    def interrupted(number, frame):
        raise KeyboardInterrupt(f"signal {number}")

    signal.signal(signal.SIGTERM, interrupted)


@pytest.fixture(scope="session")
def windows_build(pytestconfig):
    build = Path(pytestconfig.getoption("windows_build")).resolve()
    if not (build / "QV7RenderEngine.exe").is_file():
        pytest.fail(f"{build / 'QV7RenderEngine.exe'} is missing (make windows)")
    return build


@pytest.fixture(scope="session")
def exe(windows_build):
    return windows_build / "QV7RenderEngine.exe"


@pytest.fixture(scope="session")
def native_program(pytestconfig):
    """The Linux program, or None when no native build was given."""
    native = pytestconfig.getoption("native_build")
    if not native:
        return None
    program = Path(native).resolve() / "qv7-render-engine"
    if not program.is_file():
        pytest.fail(f"{program} is missing")
    return program


@pytest.fixture(scope="session")
def scratch():
    """The run's scratch folder, removed at the end unless KEEP is set."""
    root = Path(tempfile.mkdtemp(prefix="qv7-scenarios-"))
    yield root
    if os.environ.get("KEEP"):
        print(f"kept {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def work(scratch, request):
    """A folder of the module's own inside the scratch folder."""
    folder = scratch / request.module.__name__
    folder.mkdir()
    return folder


@pytest.fixture(scope="session")
def wine(windows_build):
    """The run's Wine prefix, windows_build/wine-prefix, made fresh with one persistent
    wineserver (later programs start in a fraction of a second), stopped at the end, failed or
    not; HOME for Wine's programs is windows_build/wine-home. Started from scripts/windows-tests.sh (QV7_WINE_READY set), the prefix and server
    made there are shared and left alone."""
    shared = os.environ.get("QV7_WINE_READY")
    if shared:
        yield scenario.Wine(shared)
        return
    wine = scenario.Wine(windows_build / "wine-prefix", home=windows_build / "wine-home")
    try:
        wine.make_prefix()
        yield wine
    finally:
        wine.stop_server()


@pytest.fixture(scope="module")
def display():
    """A virtual display (Xvfb, 1024x768: the screen a headless Wine believes in, so windows
    sit where they mean to), closed after the module."""
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is missing (bash scripts/install-deps.sh wine screens)")
    screen = scenario.Display()
    yield screen
    screen.close()


@pytest.fixture(scope="module")
def shots(windows_build, request):
    """The module's folder of pictures for a person to look at, WINDOWS_BUILD/<its SHOTS>,
    emptied first."""
    folder = windows_build / request.module.SHOTS
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    return folder


@pytest.fixture
def processes():
    """Background processes of one test, killed at its end if still running."""
    started = []
    yield started
    for process in reversed(started):
        scenario.stop_process(process)


@pytest.fixture(scope="session")
def triangle_wav(scratch):
    """Two seconds of a stereo 16-bit triangle wave at 44.1 kHz (long enough for the loudness
    gate to measure it)."""
    path = scenario.write_triangle(scratch / "triangle.wav", 88200)
    assert path.stat().st_size == 44 + 88200 * 4
    return path


@pytest.fixture(scope="session")
def mix_wav(scratch):
    """Six seconds of a music-like mix, made once so that every program reads the same bytes
    whatever its C library computes."""
    return scenario.write_wav(scratch / "mix.wav", scenario.mix_frames(6 * 44100))


@pytest.fixture(scope="session")
def mix_masters(wine, exe, scratch, mix_wav):
    """Every preset's file-mode master of the six-second mix, made by the Windows program in
    "Música": {preset: (run, output path)}. Shared with the service's check."""
    folder = scratch / "mix" / "Música"
    folder.mkdir(parents=True)
    logs = scratch / "mix"
    shutil.copy(mix_wav, folder / "mezcla.wav")
    program = Program(wine, exe, logs)
    return {
        preset: (
            program.run(f"preset-{preset}", "--file", winpath(folder / "mezcla.wav"), preset),
            folder / f"mezcla-qv7-{preset}.wav",
        )
        for preset in scenario.PRESETS
    }


def pytest_report_header(config):
    return [f"scenario checks: {Path(__file__).parent}"]
