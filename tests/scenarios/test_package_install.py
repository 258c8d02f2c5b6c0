"""The Debian package installed for real and tried: the program on PATH masters a WAV in file
mode, the user unit's start command runs the service and the unit's way of stopping it ends
it, then the package is purged and nothing of it may be left. Changes the system: run it as
root on a machine you can spare, in a network namespace of its own (see `make
package-check`). Refuses when the package is installed already.
Usage: pytest tests/scenarios/test_package_install.py --package PACKAGE.deb"""

import glob
import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

import pytest

from scenario import port_taken, until, write_wav

NAME = "qv7-render-engine"
UNIT = Path(f"/usr/lib/systemd/user/{NAME}.service")
MAN_PAGE = f"/usr/share/man/man1/{NAME}.1.gz"
ES_PAGE = f"/usr/share/man/es/man1/{NAME}.1.gz"
MIME_CACHE = Path("/usr/share/applications/mimeinfo.cache")


def output(*args, env=None):
    """A command's standard output (empty when it fails)."""
    done = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    return done.stdout.decode("utf-8", "replace").strip() if done.returncode == 0 else ""


def installed():
    return output("dpkg-query", "-W", "-f=${Status}", NAME).endswith(" installed")


@pytest.fixture(scope="module")
def paths(pytestconfig):
    """The package installed with dpkg -i: the paths it lists. Purged at the end if it is
    still there, so that a failure half-way leaves nothing behind either."""
    deb = pytestconfig.getoption("package")
    if not deb or not Path(deb).is_file():
        pytest.fail(f"no package to install: --package {deb!r}")
    if os.geteuid() != 0:
        pytest.fail("needs root for dpkg -i")
    if installed():
        pytest.fail(f"{NAME} is installed already: remove it first")
    try:
        subprocess.run(["dpkg", "-i", Path(deb).resolve()], check=True)
        yield output("dpkg-query", "-L", NAME).splitlines()
    finally:
        if installed():
            subprocess.run(["dpkg", "-P", NAME], stdout=subprocess.DEVNULL)


def test_the_program_is_on_path_and_every_listed_path_is_on_disk(paths):
    assert shutil.which(NAME) == f"/usr/bin/{NAME}"
    assert [p for p in paths if not os.path.exists(p)] == [], "listed but not on disk"
    print(f"{len(paths)} paths installed")


def test_the_user_unit_is_installed_not_enabled(paths):
    assert UNIT.is_file()
    assert glob.glob(f"/etc/systemd/user/*.wants/{NAME}.service") == [], "the user unit was enabled"


def test_man_finds_the_page_and_in_spanish_the_spanish_one(paths):
    assert output("man", "-L", "C", "-w", NAME) == MAN_PAGE, "man does not find the page"
    assert output("man", "-L", "es_ES.UTF-8", "-w", NAME) == ES_PAGE
    if any(re.fullmatch(r"es_ES\.utf-?8", name, re.I) for name in output("locale", "-a").split()):
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
        env["LANG"] = "es_ES.UTF-8"
        assert output("man", "-w", NAME, env=env) == ES_PAGE, "man in LANG=es_ES.UTF-8 does not find the page"
    else:
        print("no es_ES.UTF-8 locale: the Spanish page checked with man -L only")
    # Its NAME line is in man's index.
    assert "motor local de masterización" in output("whatis", "-L", "es_ES.UTF-8", NAME), (
        "man's index lacks the Spanish page"
    )


def test_no_file_type_is_given_to_the_desktop_entry(paths):
    # The desktop database (rebuilt by desktop-file-utils' trigger) does not give WAVs to the
    # entry: as the only WAV application it would master a WAV on a double-click.
    cache = MIME_CACHE.read_text() if MIME_CACHE.exists() else ""
    assert f"{NAME}.desktop" not in cache, f"WAV files are given to {NAME}.desktop"


def test_file_mode_masters_a_wav_and_the_spanish_page_quotes_its_box(paths, work):
    # One second of 16-bit stereo noise at 48 kHz in a folder with a non-ASCII name.
    folder = work / "Música"
    folder.mkdir()
    source = write_wav(folder / "toma 1.wav", os.urandom(48000 * 4), rate=48000)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with open(work / "box", "wb") as box:
        done = subprocess.run([NAME, "--file", source], cwd="/", env=env, stderr=box, stdin=subprocess.DEVNULL)
    lines = (work / "box").read_text("utf-8", "replace").split("\n")
    print("\n".join(lines))
    assert done.returncode == 0, f"file mode ended with status {done.returncode}"
    result = folder / "toma 1-qv7-club.wav"
    assert result.is_file(), f"no output {result}"
    head = result.read_bytes()[:36]
    assert head[:4] == b"RIFF" and head[8:16] == b"WAVEfmt ", "the output is no WAV"
    assert int.from_bytes(head[22:24], "little") == 2, "the output is not stereo"
    assert int.from_bytes(head[34:36], "little") == 24, "the output is not 24-bit"
    assert "Master CLUB terminado" in lines, "no success box"
    assert sorted(p.name for p in folder.iterdir()) == ["toma 1-qv7-club.wav", "toma 1.wav"], "debris"
    # The box's title and first line are quoted as they are in the installed Spanish page.
    page = output("man", "-P", "cat", "-L", "es_ES.UTF-8", NAME, env={**os.environ, "MANWIDTH": "80"})
    page = " ".join(page.split())
    for line in (lines[0], lines[2]):
        assert line and line in page, f'the Spanish page does not quote "{line}"'


def test_the_units_command_serves_and_ends_on_sigterm(paths, work):
    text = UNIT.read_text()
    assert not re.search(r"^ExecStop", text, re.M), "the unit has an ExecStop, which can reach another engine"
    start = re.search(r"^ExecStart=(.*)$", text, re.M).group(1)
    # The words are run as they stand, without a shell, as systemd would, and stopped as
    # systemd stops the unit: SIGTERM to its own process (which systemd counts as a clean end).
    assert not port_taken(), "port 8766 is taken: run this in a network namespace of its own"
    with open(work / "service.log", "wb") as log:
        service = subprocess.Popen(start.split(), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        assert until(30, lambda: port_taken() or service.poll() is not None) and port_taken(), (
            "the service did not start"
        )
        service.terminate()
        assert until(30, lambda: service.poll() is not None), "the service did not stop"
        assert service.returncode in (0, -signal.SIGTERM), f"the service ended with status {service.returncode}"
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
        print((work / "service.log").read_text("utf-8", "replace"))
    print(f"started with '{start}', stopped with SIGTERM")


def test_purge_leaves_nothing_of_the_package(paths):
    subprocess.run(["dpkg", "-P", NAME], check=True)
    assert not installed(), "still installed after dpkg -P"
    status = output("dpkg-query", "-W", "-f=${Status}", NAME)
    assert status == "" or "not-installed" in status, f"dpkg still knows {NAME}"
    # Shared folders (/usr/share/icons/hicolor/48x48/apps...) stay for other packages.
    left = [p for p in paths if os.path.lexists(p) and (not os.path.isdir(p) or os.path.basename(p) == NAME)]
    assert left == [], "left after purge"
    assert glob.glob(f"/var/lib/dpkg/info/{NAME}.*") == [], "dpkg's records remain"
    assert NAME not in (MIME_CACHE.read_text() if MIME_CACHE.exists() else ""), (
        f"the desktop database still offers {NAME}.desktop"
    )
    for language in ("es_ES.UTF-8", "C"):
        assert output("man", "-L", language, "-w", NAME) == "", f"man -L {language} still finds a page of {NAME}"
    print(f"purged: none of the {len(paths)} paths of the package is left")
