"""The installer under Wine, as a user meets it, checked from the Linux side, in the run's
Wine prefix (see the `wine` fixture): without Wine, the setup program carries the engine's
icon and a version block of its own, and, when the build signed them, the setup, the program
and the uninstaller carry valid signatures of the build's certificate. Then a silent install
into a folder it cannot write, which must fail and change nothing; a silent install; the
program, the shortcuts, the Explorer verbs, the sign-in value and the uninstall entry, with
their exact command lines (read back with `wine reg query`); the verb commands run as
Explorer runs them, four at once on four WAVs in a folder named "Música", waiting while
another master holds the turn, going on when that one is killed, and mastering one after
another; the sign-in command serves /health; an upgrade while the engine runs, keeping the
earlier choices; upgrades and uninstalls that must give up (a master still running) and
leave everything, the running engine included, as it was; a newer version not replaced
without /FORCE; another folder refused while an install exists; the registered uninstall
command, run as Settings runs it, which must return only when the program, shortcuts and
keys are gone, with an install into the same folder right after it ending complete; an
install into a new nested folder, whose uninstall takes the folders it created along.
Serves on 127.0.0.1:8766: run it in a private network namespace (see `make installer-check`).
The checks build on each other, in this file's order."""

import getpass
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

import scenario
from scenario import FolderWatch, is_24bit_stereo, request, serving_health, until, winpath, write_triangle

UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV7RenderEngine"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
VERBS_KEY = "HKCU\\Software\\Classes\\SystemFileAssociations\\.wav\\shell\\QV7RenderEngine"
SIGN_IN = "QV7 Render Engine"
VERBS = [("1club", "club", "CLUB"), ("2stream", "stream", "STREAMING"), ("3dynamic", "dynamic", None),
         ("4loud", "loud", "LOUD")]
NAMES = ["tema uno", "tema dos", "tema tres", "tema cuatro"]


# ---- Reading what Windows would read --------------------------------------------------


def split_command(line):
    """The arguments a Windows program gets from a command line, by the rules of
    CommandLineToArgvW: quotes group; backslashes are literal except before a quote."""
    args, arg, quoted, have, i = [], "", False, False, 0
    while i < len(line):
        c = line[i]
        if c == "\\":
            n = 0
            while i < len(line) and line[i] == "\\":
                n, i = n + 1, i + 1
            if i < len(line) and line[i] == '"':
                arg += "\\" * (n // 2)
                if n % 2:
                    arg += '"'
                    i += 1
            else:
                arg += "\\" * n
            have = True
            continue
        if c == '"':
            quoted, have = not quoted, True
        elif c in " \t" and not quoted:
            if have:
                args.append(arg)
            arg, have = "", False
        else:
            arg, have = arg + c, True
        i += 1
    if have:
        args.append(arg)
    return args


def test_split_command_follows_the_windows_rules():
    assert split_command('"C:\\a b\\x.exe" --file "Z:\\m\\t.wav" club') == ["C:\\a b\\x.exe", "--file", "Z:\\m\\t.wav",
                                                                             "club"]
    assert split_command('a\\\\"b c" d\\e "f\\"g"') == ['a\\b c', "d\\e", 'f"g']


def reg_values(wine, key, *options):
    """{key: {name: (type, value)}} of one `wine reg query` (the default value named
    "(Default)"); keys written with HKEY_CURRENT_USER. Empty when the key is not there."""
    status, out = wine.output(["reg", "query", key, *options])
    found, current = {}, None
    if status != 0:
        return found
    for line in out.decode("utf-8", "replace").replace("\r", "").split("\n"):
        if line.startswith("HKEY_"):
            current = found.setdefault(line, {})
        elif line.startswith("    ") and current is not None:
            name, _, rest = line[4:].partition("    REG_")
            kind, _, value = rest.partition("    ")
            current[name] = ("REG_" + kind, value)
    return found


def full(key):
    return key.replace("HKCU", "HKEY_CURRENT_USER", 1)


def value(wine, key, name, *options):
    """One value of a key, or None."""
    entry = reg_values(wine, key, *options).get(full(key), {}).get(name)
    return entry[1] if entry else None


def key_exists(wine, key):
    return wine.reg("query", key) == 0


def sign_in_exists(wine):
    return wine.reg("query", RUN_KEY, "/v", SIGN_IN) == 0


def version_strings(exe):
    """The strings of a program's version block, in order."""
    raw = subprocess.run(["wrestool", "-x", "--type=16", "--raw", exe], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    text = raw[: len(raw) // 2 * 2].decode("utf-16-le", "ignore")
    return [s for s in text.split("\0") if s]


def version_string(strings, key):
    """The value after a key; keys may follow a padding character."""
    for i, s in enumerate(strings[:-1]):
        if s.endswith(key):
            return strings[i + 1]
    return None


# ---- The run's set-up -----------------------------------------------------------------


class Installer:
    """What the checks share: the Wine prefix, the paths of an install, the running things."""

    def __init__(self, wine, build, work):
        self.wine, self.build, self.work = wine, build, work
        self.setup = build / "QV7RenderEngine-Setup.exe"
        cache = (build / "CMakeCache.txt").read_text()
        self.cache = dict(re.findall(r"^([A-Za-z0-9_]+):[A-Z]*=(.*)$", cache, re.M))
        user = os.environ.get("USER") or getpass.getuser()
        users = wine.prefix / "drive_c" / "users" / user
        self.folder_win = f"C:\\users\\{user}\\AppData\\Local\\Programs\\QV7 Render Engine"
        self.folder = users / "AppData" / "Local" / "Programs" / "QV7 Render Engine"
        self.exe_win = self.folder_win + "\\QV7RenderEngine.exe"
        self.uninstaller_win = self.folder_win + "\\Desinstalar.exe"
        self.shortcuts = [users / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/QV7 Render Engine.lnk",
                          users / "Desktop" / "QV7 Render Engine.lnk"]
        self.user = user
        self.users = users
        self.sign_cert = self.cache.get("QV7_SIGN_CERT", "")
        # The program as packed: the signed copy when the build signs.
        self.packed = build / ("signed/QV7RenderEngine.exe" if self.sign_cert else "QV7RenderEngine.exe")
        self.music = work / "Música"
        self.watch = None
        self.background = []
        self.engine = None
        self.programs_existed = True  # whether the folder above the default one was there

    def run(self, *args, log=None):
        """The setup (or another program) run to its end: its exit status."""
        return self.wine.run(list(args), self.work / f"{log}.out" if log else None,
                             self.work / f"{log}.err" if log else None)

    def command_line(self, line, log):
        """Runs a command line as Windows starts it, the whole line handed to the program
        unchanged (a wine command line of separate arguments would quote them anew, and a
        quoted /D= or _?= is no longer one), and waits for that process: its exit status. A
        batch file does that: cmd hands a line's program its arguments as written."""
        bat = self.work / "command.bat"
        bat.write_bytes(f"@{line}\r\n@exit /b %ERRORLEVEL%\r\n".encode())
        return self.run("cmd", "/c", winpath(bat), log=log)

    def start(self, args, log):
        process = self.wine.start(args, self.work / f"{log}.out", self.work / f"{log}.err")
        self.background.append(process)
        return process

    def verb_command(self, key, wav):
        """The registered command of verb KEY for a file, split as Windows splits it."""
        line = value(self.wine, f"{VERBS_KEY}\\shell\\{key}\\command", "(Default)", "/s")
        assert line, f"no command for verb {key}"
        return split_command(line.replace("%1", winpath(wav)))

    def quiet_uninstall(self):
        return value(self.wine, UNINSTALL_KEY, "QuietUninstallString")

    def stamp(self):
        return (self.folder / "QV7RenderEngine.exe").stat().st_mtime

    def install_problems(self, when, sign_in=True):
        """What differs from a complete install in the default folder."""
        problems = []
        program = self.folder / "QV7RenderEngine.exe"
        if not program.is_file() or program.read_bytes() != self.packed.read_bytes():
            problems.append(f"{program} is not the built program ({self.packed})")
        if not (self.folder / "Desinstalar.exe").is_file():
            problems.append(f"no uninstaller in {self.folder}")
        target = "QV7 Render Engine\\QV7RenderEngine.exe"
        for link in self.shortcuts:
            if not link.is_file():
                problems.append(f"no shortcut {link}")
            elif target.encode("utf-16-le") not in link.read_bytes() and target.encode() not in link.read_bytes():
                problems.append(f"{link} does not lead to the program")

        entry = {name: v for name, (_, v) in reg_values(self.wine, UNINSTALL_KEY).get(full(UNINSTALL_KEY), {}).items()}
        want = {
            "DisplayName": "QV7 Render Engine",
            "DisplayVersion": self.cache["CMAKE_PROJECT_VERSION"],
            "Publisher": self.cache["QV7_COMPANY"],
            "DisplayIcon": f"{self.exe_win},0",
            "InstallLocation": self.folder_win,
            "NoModify": "0x1",
            "NoRepair": "0x1",
            "UninstallString": f'"{self.uninstaller_win}" _?={self.folder_win}',
            "QuietUninstallString": f'"{self.uninstaller_win}" /S _?={self.folder_win}',
        }
        got = {name: entry.get(name) for name in want}
        if got != want:
            problems.append(f"uninstall entry {got}, want {want}")
        # The size in KB: at least the program's.
        size = entry.get("EstimatedSize", "")
        if not re.fullmatch(r"0x[0-9a-f]+", size) or int(size, 16) * 1024 < (self.build / "QV7RenderEngine.exe").stat().st_size:
            problems.append(f"uninstall entry EstimatedSize is {size!r}")

        if sign_in:
            command = value(self.wine, RUN_KEY, SIGN_IN, "/v", SIGN_IN)
            if command != f'"{self.exe_win}" --background':
                problems.append(f"sign-in is {command!r}")
        elif sign_in_exists(self.wine):
            problems.append("the sign-in value is back though it was left out")

        verbs = reg_values(self.wine, VERBS_KEY, "/s")
        top = verbs.get(full(VERBS_KEY), {})
        if top.get("MUIVerb", (0, None))[1] != "Masterizar con QV7" or top.get("Icon", (0, None))[1] != f"{self.exe_win},0":
            problems.append(f"Explorer menu {top}")
        for key, preset, label in VERBS:
            command = verbs.get(full(f"{VERBS_KEY}\\shell\\{key}\\command"), {}).get("(Default)", (0, None))[1]
            if command != f'"{self.exe_win}" --file "%1" {preset}':
                problems.append(f"verb {key} runs {command!r}")
            # `wine reg query` writes through the console code page; the label with an accent
            # is read from an export, which keeps it.
            if label and verbs.get(full(f"{VERBS_KEY}\\shell\\{key}"), {}).get("MUIVerb", (0, None))[1] != label:
                problems.append(f"verb {key} is not labelled {label}")
        export = self.work / "dynamic.reg"
        # An export that reg.exe could not write (a failed status, no file) is tried again: the
        # check is of what the registry holds, not of reg.exe. A written export counts as read.
        for _ in range(3):
            export.unlink(missing_ok=True)
            exported = self.wine.reg("export", f"{VERBS_KEY}\\shell\\3dynamic", winpath(export), "/y")
            text = export.read_bytes().decode("utf-16", "replace").replace("\r", "") if export.exists() else ""
            if exported == 0 and text:
                break
        if '"MUIVerb"="DINÁMICO"' not in text.split("\n"):
            found = [line for line in text.split("\n") if "MUIVerb" in line]
            problems.append(f"verb 3dynamic is not labelled DINÁMICO (export exit {exported}, "
                            f"{len(text)} characters, {found})")
        return [f"{when}: {p}" for p in problems]

    def nothing_installed_problems(self, when):
        """Traces of the engine in the prefix (the folder: within 30 s, as the uninstaller's
        own file and the empty folders go once it has ended)."""
        problems = [f"{when}: the key {key} exists" for key in (UNINSTALL_KEY, VERBS_KEY) if key_exists(self.wine, key)]
        if sign_in_exists(self.wine):
            problems.append(f"{when}: the sign-in value exists")
        problems += [f"{when}: {link} exists" for link in self.shortcuts if os.path.lexists(link)]
        if not until(30, lambda: not self.folder.exists()):
            problems.append(f"{when}: {self.folder} exists: {os.listdir(self.folder)}")
        return problems

    def close(self):
        for process in reversed(self.background):
            scenario.stop_process(process)
        if self.watch:
            self.watch.close()


@pytest.fixture(scope="module")
def installer(wine, windows_build, work):
    if not (windows_build / "QV7RenderEngine-Setup.exe").is_file():
        pytest.fail(f"{windows_build / 'QV7RenderEngine-Setup.exe'} is missing (make installer)")
    state = Installer(wine, windows_build, work)
    if key_exists(wine, UNINSTALL_KEY):
        pytest.fail(f"{wine.prefix} already holds an install of the engine")
    yield state
    state.close()
    # The server may have been restarted with a trace: a plain one again for what follows.
    wine.stop_server()
    wine.start_server()


def verify_signature(installer, path, what):
    if not installer.sign_cert:
        return
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", installer.sign_cert, "-in", path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    told = [line for line in done.stdout.decode("utf-8", "replace").splitlines()
            if re.search(r"fail|error|no signature", line, re.I)]
    assert done.returncode == 0, f"{what} has no valid signature of {installer.sign_cert}: {told[:3]}"


# ---- 0. The setup program: the engine's icon, a version block of its own ----------------


def test_the_setup_carries_the_engines_icon(installer, work):
    icons = {}
    for exe in (installer.setup, installer.build / "QV7RenderEngine.exe"):
        ico = work / f"{exe.name}.ico"
        subprocess.run(["wrestool", "-x", "--type=14", "-o", ico, exe], stderr=subprocess.DEVNULL)
        assert ico.is_file() and ico.stat().st_size > 0, f"{exe.name} has no icon"
        icons[exe.name] = subprocess.run(["icotool", "-l", ico], stdout=subprocess.PIPE).stdout
    assert icons["QV7RenderEngine-Setup.exe"] == icons["QV7RenderEngine.exe"], "the setup program's icon is not the engine's"


def test_the_setup_has_a_version_block_of_its_own_and_its_signature(installer):
    strings = version_strings(installer.setup)
    version = installer.cache["CMAKE_PROJECT_VERSION"]
    want = {
        "ProductName": "QV7 Render Engine",
        "CompanyName": installer.cache["QV7_COMPANY"],
        "LegalCopyright": installer.cache["QV7_COPYRIGHT"],
        "FileDescription": "Instalación y desinstalación de QV7 Render Engine",
        "FileVersion": version,
        "ProductVersion": version,
    }
    assert {key: version_string(strings, key) for key in want} == want
    # Signatures: the build signs when given a certificate (QV7_SIGN_CERT), which then is the
    # one trusted root here. The program and the uninstaller are checked once installed.
    verify_signature(installer, installer.setup, "the setup program")


# ---- 1. A folder it cannot write, then the silent install -----------------------------------


@pytest.fixture(scope="module")
def readonly_folder(work):
    """Read-only for everyone, root included (immutable where the file system allows it)."""
    folder = work / "Carpeta protegida"
    folder.mkdir()
    folder.chmod(0o555)
    immutable = subprocess.run(["chattr", "+i", folder], stderr=subprocess.DEVNULL).returncode == 0
    if not immutable and os.geteuid() == 0:
        print(f"cannot make {folder} immutable: root may still write there")
    yield folder
    subprocess.run(["chattr", "-i", folder], stderr=subprocess.DEVNULL)
    folder.chmod(0o755)


@pytest.mark.parametrize("below", ["", "QV7 Render Engine"])
def test_a_silent_install_into_a_folder_it_cannot_write_fails_and_leaves_no_trace(installer, readonly_folder, below):
    target = readonly_folder / below if below else readonly_folder
    status = installer.command_line(f'"{winpath(installer.setup)}" /S /D={winpath(target)}', "readonly")
    assert status != 0, f"install into the read-only {target}: exit status 0"
    assert installer.nothing_installed_problems(f"install into the read-only {target}") == []
    assert os.listdir(readonly_folder) == [], f"install into the read-only {target} left files"


def test_the_silent_install(installer):
    installer.programs_existed = installer.folder.parent.is_dir()
    started = time.monotonic()
    status = installer.run(installer.setup, "/S")
    print(f"silent install: exit {status} in {time.monotonic() - started:.1f} s")
    assert status == 0


# ---- 2. What the install left --------------------------------------------------------


def test_the_install_leaves_the_program_shortcuts_and_keys(installer):
    assert installer.install_problems("install") == []
    verify_signature(installer, installer.folder / "QV7RenderEngine.exe", "the installed program")
    verify_signature(installer, installer.folder / "Desinstalar.exe", "the uninstaller")


def test_the_uninstallers_version_block_does_not_call_it_the_installer(installer):
    # The uninstaller shares the setup program's version block, which must not call it an
    # installer, nor name the setup's file.
    strings = version_strings(installer.folder / "Desinstalar.exe")
    want = {
        "ProductName": "QV7 Render Engine",
        "FileDescription": "Instalación y desinstalación de QV7 Render Engine",
        "FileVersion": installer.cache["CMAKE_PROJECT_VERSION"],
    }
    assert {key: version_string(strings, key) for key in want} == want
    assert [s for s in strings if re.search(r"Instalador|Setup\.exe", s)] == []


# ---- 3. The verbs, as Explorer runs them; masters take turns ---------------------------


def waiting_threads(trace, mark):
    """How many threads, in the server trace after line `mark`, have found a ticket ahead of
    their own more than once. A file-mode process draws a numbered ticket (a named event)
    and, while an earlier number's event still exists, opens it again every tenth of a
    second; only then does it try the turn's mutex."""
    asked, found = set(), {}
    lines = trace.read_bytes().decode("utf-8", "replace").split("\n")[mark:]
    for line in lines:
        words = line.split()
        if not words:
            continue
        thread = words[0]
        if re.search(r": open_event\(.*QV7RenderEngine-MasterTicket-", line):
            asked.add(thread)
        elif thread in asked and ": open_event() = " in line:
            if ": open_event() = 0 " in line:
                found[thread] = found.get(thread, 0) + 1
            asked.discard(thread)
    return sum(1 for n in found.values() if n >= 2)


def line_count(path):
    return len(path.read_bytes().split(b"\n")) - 1


def test_the_verbs_wait_for_a_killed_masters_turn_then_master_one_after_another(installer, work):
    # A long master holds the turn while the four verb commands start at once on four WAVs in
    # "Música"; each must be seen waiting for the turn (the Wine server's trace shows it
    # finding the long master's ticket ahead of its own, again and again). The long master is
    # then killed: the four must go on regardless, one after another. Turns are read from the
    # folder (inotifywait): a turn runs from the first open of an input to its output
    # appearing, and no two may overlap.
    music = installer.music
    music.mkdir()
    write_triangle(music / f"{NAMES[0]}.wav", 2 * 44100)
    for name in NAMES[1:]:
        shutil.copy(music / f"{NAMES[0]}.wav", music / f"{name}.wav")
    # Long enough to be still mastering once four Wine processes have started on a busy machine.
    write_triangle(music / "larga.wav", 120 * 44100)
    installer.watch = watch = FolderWatch(music, "open,moved_to,close_write", work / "events")

    trace = work / "server.trace"
    installer.wine.stop_server()
    installer.wine.start_server(trace)
    started = time.monotonic()
    holder = installer.start(installer.verb_command("1club", music / "larga.wav"), "long")
    assert until(60, lambda: watch.opened("larga.wav")), "the long master never opened its file"
    # Held still where it stands, with the turn, so that it is still mastering however long
    # the four take to start on a busy machine; killed below all the same.
    holder.send_signal(signal.SIGSTOP)
    mark = line_count(trace)
    verbs = [installer.start(installer.verb_command(key, music / f"{name}.wav"), f"verb{i}")
             for i, ((key, _, _), name) in enumerate(zip(VERBS, NAMES))]
    assert until(120, lambda: waiting_threads(trace, mark) >= 4), (
        f"only {waiting_threads(trace, mark)} of the four verb commands were seen waiting for their turn"
    )
    assert holder.poll() is None, "the long master ended before it could be killed"
    # Everything seen in the folder so far happened during the long master's turn.
    killed = len(watch.lines())
    holder.kill()
    holder.wait()
    problems = []
    for i, ((key, preset, _), name, verb) in enumerate(zip(VERBS, NAMES, verbs)):
        status = verb.wait(timeout=900)
        if status != 0:
            problems.append(f"verb {key}: exit status {status}: {(work / f'verb{i}.err').read_bytes()[:300]!r}")
        if not is_24bit_stereo(music / f"{name}-qv7-{preset}.wav"):
            problems.append(f"verb {key}: no 24-bit stereo output")
    print(f"a killed master and four verbs at once: {time.monotonic() - started:.1f} s")
    if (music / "larga-qv7-club.wav").exists():
        problems.append("the killed master left an output")

    events = [line.partition("|") for line in watch.lines()]
    turns = []
    for (key, preset, _), name in zip(VERBS, NAMES):
        begin = next((n for n, (e, _, f) in enumerate(events, 1) if f == f"{name}.wav" and "OPEN" in e), None)
        end = next((n for n, (e, _, f) in enumerate(events, 1)
                    if f == f"{name}-qv7-{preset}.wav" and ("MOVED_TO" in e or "CLOSE_WRITE" in e)), None)
        if begin is None or end is None:
            problems.append(f"verb {key}: its file was not seen opened and written")
        else:
            turns.append((begin, end, name))
    previous_end, previous = killed, "the killed long master"
    for begin, end, name in sorted(turns):
        if begin <= previous_end:
            problems.append(f"'{name}' began before {previous} was done")
        previous_end, previous = end, f"'{name}'"
    installer.wine.stop_server()
    installer.wine.start_server()
    assert problems == []


# ---- 4. The sign-in command serves the companion application ---------------------------


def test_the_sign_in_command_serves_the_companion_application(installer):
    assert not scenario.port_taken(), "port 8766 is already served: run this in a private network namespace"
    started = time.monotonic()
    installer.engine = installer.start(split_command(value(installer.wine, RUN_KEY, SIGN_IN, "/v", SIGN_IN)), "signin")
    assert until(120, serving_health), "sign-in command: nothing serves /health"
    print(f"sign-in command serving after {time.monotonic() - started:.1f} s")
    assert '"msg":"QV7 RENDER ENGINE 2.1.0 en marcha' in request("GET", "/health").body.decode(), (
        "sign-in: /health without the banner"
    )


# ---- 5. Upgrade while the engine runs: stopped, replaced, started again -------------------


def test_an_upgrade_while_the_engine_runs_stops_it_and_starts_it_again_keeping_the_choices(installer):
    # The earlier choices stay: the start at sign-in, left out here, must stay out.
    assert installer.wine.reg("delete", RUN_KEY, "/v", SIGN_IN, "/f") == 0, "cannot remove the sign-in value"
    status = installer.run(installer.setup, "/S", log="upgrade")
    assert status == 0, f"upgrade: exit status {status}"
    assert installer.engine.poll() is not None, "upgrade: the running engine was not stopped"
    assert until(120, serving_health), "upgrade: the engine did not start again"
    assert installer.install_problems("upgrade", sign_in=False) == []


# ---- 6. Given up while a master runs: everything as it was, the engine running again -------


def test_an_upgrade_and_an_uninstall_give_up_while_a_master_holds_the_program(installer, work):
    # A master in file mode keeps the program file open and is held still; the service runs
    # beside it. The upgrade and the registered uninstall stop the service, wait for the
    # file, give up, and must start the service again and change nothing.
    os.utime(installer.folder / "QV7RenderEngine.exe", (981173106, 981173106))  # 2001-02-03 04:05:06
    stamp = installer.stamp()
    mark = len(installer.watch.lines())
    (installer.music / "larga-qv7-club.wav").unlink(missing_ok=True)
    held = installer.start(installer.verb_command("1club", installer.music / "larga.wav"), "held")
    try:
        assert until(60, lambda: installer.watch.opened("larga.wav", since=mark)), "the held master never opened its file"
        held.send_signal(signal.SIGSTOP)
        status = installer.run(installer.setup, "/S", log="held-upgrade")
        assert status != 0, "upgrade while a master runs: exit status 0"
        assert until(60, serving_health), "upgrade given up: the engine was not started again"
        assert installer.stamp() == stamp, "upgrade given up: the program was replaced"
        assert installer.install_problems("upgrade given up", sign_in=False) == []
        status = installer.command_line(installer.quiet_uninstall(), "held-uninstall")
        assert status != 0, "uninstall while a master runs: exit status 0"
        assert until(60, serving_health), "uninstall given up: the engine was not started again"
        assert installer.stamp() == stamp, "uninstall given up: the program changed"
        assert installer.install_problems("uninstall given up", sign_in=False) == []
    finally:
        scenario.stop_process(held)
        (installer.music / "larga-qv7-club.wav").unlink(missing_ok=True)


# ---- 7. A newer version stays unless forced; another folder is refused -----------------------


def test_a_newer_version_stays_unless_forced(installer):
    assert installer.wine.reg("add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "9.0.0", "/f") == 0
    stamp = installer.stamp()
    status = installer.run(installer.setup, "/S", log="downgrade")
    assert status != 0, "silent downgrade from 9.0.0: exit status 0"
    assert value(installer.wine, UNINSTALL_KEY, "DisplayVersion") == "9.0.0", "silent downgrade: the version entry changed"
    assert installer.stamp() == stamp, "silent downgrade: the program was replaced"
    assert serving_health(), "silent downgrade: the engine no longer serves"
    status = installer.run(installer.setup, "/S", "/FORCE", log="forced")
    assert status == 0, f"downgrade with /FORCE: exit status {status}"
    assert until(60, serving_health), "downgrade with /FORCE: the engine did not start again"
    assert installer.install_problems("downgrade with /FORCE", sign_in=False) == []


def test_an_upgrade_into_another_folder_is_refused(installer):
    other_win = f"C:\\users\\{installer.user}\\Otra carpeta\\QV7 Render Engine"
    other = installer.users / "Otra carpeta"
    status = installer.command_line(f'"{winpath(installer.setup)}" /S /D={other_win}', "other")
    assert status != 0, "upgrade into another folder: exit status 0"
    assert not other.exists(), f"upgrade into another folder: {other} was made"
    assert installer.install_problems("upgrade into another folder", sign_in=False) == []
    assert serving_health(), "upgrade into another folder: the engine no longer serves"


# ---- 8. The registered uninstall command, then an install at once -----------------------------
# Run as Settings runs it, the command returns when the work is done: the moment it has
# returned, no program, shortcut or key may be left (the uninstaller's own file and the
# folders go once it has ended). An install started at that moment, into the same folder,
# must end complete; so must its own uninstall, the folder above that the install created
# included.


def uninstall_now(installer, what):
    """The registered quiet uninstall command, checked the moment it returns."""
    started = time.monotonic()
    status = installer.command_line(installer.quiet_uninstall(), "uninstall")
    print(f"{what}: exit {status} in {time.monotonic() - started:.1f} s")
    problems = [] if status == 0 else [f"exit status {status}"]
    if (installer.folder / "QV7RenderEngine.exe").exists():
        problems.append("the program is still there when the command returns")
    problems += [f"the key {key} is still there when the command returns"
                 for key in (UNINSTALL_KEY, VERBS_KEY) if key_exists(installer.wine, key)]
    if sign_in_exists(installer.wine):
        problems.append("the sign-in value is still there when the command returns")
    problems += [f"{link} is still there when the command returns" for link in installer.shortcuts
                 if os.path.lexists(link)]
    return [f"{what}: {p}" for p in problems]


def test_the_registered_uninstall_then_an_install_at_once_then_its_uninstall(installer):
    assert uninstall_now(installer, "registered uninstall while the engine runs") == []
    assert not serving_health(), "uninstall: the engine still serves"
    status = installer.run(installer.setup, "/S", log="again")
    assert status == 0, f"install right after the uninstall: exit status {status}"
    assert installer.install_problems("install right after the uninstall") == []
    assert uninstall_now(installer, "registered uninstall") == []
    assert installer.nothing_installed_problems("after the registered uninstall") == []
    assert not key_exists(installer.wine, "HKCU\\Software\\Classes\\SystemFileAssociations\\.wav"), (
        "uninstall left the key HKCU\\Software\\Classes\\SystemFileAssociations\\.wav"
    )
    parent = installer.folder.parent
    if not installer.programs_existed:
        assert until(30, lambda: not parent.exists()), f"uninstall left {parent}, which the install created"


def test_an_install_into_a_new_nested_folder_and_its_uninstall_taking_the_folders_along(installer):
    nested_win = "C:\\Mis programas\\Audio\\QV7 Render Engine"
    nested = installer.wine.prefix / "drive_c" / "Mis programas"
    folder = nested / "Audio" / "QV7 Render Engine"
    status = installer.command_line(f'"{winpath(installer.setup)}" /S /D={nested_win}', "nested")
    assert status == 0, f"install into a new nested folder: exit status {status}"
    assert (folder / "QV7RenderEngine.exe").read_bytes() == installer.packed.read_bytes()
    assert (folder / "Desinstalar.exe").is_file(), f"no uninstaller in {nested_win}"
    quiet = installer.quiet_uninstall()
    assert value(installer.wine, UNINSTALL_KEY, "InstallLocation") == nested_win
    assert quiet == f'"{nested_win}\\Desinstalar.exe" /S _?={nested_win}'
    assert value(installer.wine, RUN_KEY, SIGN_IN, "/v", SIGN_IN) == f'"{nested_win}\\QV7RenderEngine.exe" --background'
    status = installer.command_line(quiet, "uninstall2")
    assert status == 0, f"uninstall from {nested_win}: exit status {status}"
    assert not (folder / "QV7RenderEngine.exe").exists(), f"uninstall from {nested_win} left the program"
    assert until(30, lambda: not nested.exists()), f"uninstall from {nested_win} left {list(nested.rglob('*'))}"
    assert installer.nothing_installed_problems("after the second uninstall") == []
