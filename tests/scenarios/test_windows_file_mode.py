"""The cross-built Windows program in file mode under Wine, headless, as a user runs it: on
files in a folder with a non-ASCII name reached through Wine's Z: drive. Without a display
the message box cannot be shown, so its text arrives on standard error. With a native build,
every preset's output must equal the native program's byte for byte (same code, same fixed
dither seed)."""

import os
import shutil
import subprocess

import pytest

from scenario import PRESETS, wav_header24, winpath
from windows import Program

TRIANGLE_FRAMES = 88200
MIX_FRAMES = 6 * 44100


@pytest.fixture(scope="module")
def program(wine, exe, work):
    logs = work / "logs"
    logs.mkdir()
    return Program(wine, exe, logs)


@pytest.fixture(scope="module")
def music(work, triangle_wav):
    """The folder "Música" holding tema.wav, the triangle wave."""
    folder = work / "Música"
    folder.mkdir()
    shutil.copy(triangle_wav, folder / "tema.wav")
    return folder


def problems_of_24bit(path, frames=TRIANGLE_FRAMES):
    """What is wrong with a master's output: it must be the 24-bit stereo WAV at 44.1 kHz
    of `frames` frames."""
    if not path.is_file():
        return f"no output {path}"
    data = path.read_bytes()
    if data[:44] != wav_header24(frames):
        return f"{path}: not the 24-bit stereo header expected: {data[:44]!r}"
    if len(data) != 44 + frames * 6:
        return f"{path}: {len(data)} bytes, want {44 + frames * 6}"
    return None


def listing(folder, recursive=False):
    """Names and sizes in a folder (the whole tree when recursive)."""
    paths = folder.rglob("*") if recursive else folder.iterdir()
    return sorted((str(p.relative_to(folder)), p.stat().st_size if p.is_file() else -1) for p in paths)


@pytest.fixture(scope="module")
def dropped(program, music):
    """Dropped on the icon: one path, club preset, output beside the input. Its output is
    kept as the club master every later check compares with."""
    run = program.run("drop", winpath(music / "tema.wav"))
    expected = music.parent / "expected-club.wav"
    if (music / "tema-qv7-club.wav").is_file():
        shutil.copy(music / "tema-qv7-club.wav", expected)
    return run, expected


def test_a_dropped_file_is_mastered_with_club_beside_the_input(dropped, music):
    run, _ = dropped
    assert run.status == 0, run
    assert problems_of_24bit(music / "tema-qv7-club.wav") is None
    assert run.box_says("Master CLUB terminado"), run
    assert run.line(5) == "tema-qv7-club.wav", run


def test_a_key_outside_the_table_names_the_file_and_the_box_says_club_was_used(program, music):
    # A preset key outside ASCII that the table does not have: the name keeps it, the box
    # names the preset that made the master and the key as typed.
    run = program.run("key", "--file", winpath(music / "tema.wav"), "dinámico")
    assert run.status == 0, run
    assert problems_of_24bit(music / "tema-qv7-dinámico.wav") is None
    assert run.box_says("Master CLUB terminado"), run
    assert run.line(5) == "“dinámico” no es un preset: se ha usado CLUB.", run


def test_a_folder_past_260_characters_in_plain_and_device_form(program, music, dropped):
    _, expected = dropped
    deep = music
    for i in range(1, 8):
        deep = deep / f"carpeta-con-un-nombre-bastante-largo-número-{i}"
    deep.mkdir(parents=True)
    shutil.copy(music / "tema.wav", deep / "tema.wav")
    assert len(winpath(deep / "tema.wav")) > 260

    run = program.run("deep", winpath(deep / "tema.wav"))
    assert run.status == 0, run
    assert (deep / "tema-qv7-club.wav").read_bytes() == expected.read_bytes(), "deep: output differs"

    # The same file in the device form (\\.\Z:\...), past the limit too.
    (deep / "tema-qv7-club.wav").unlink()
    run = program.run("device", "--file", "\\\\.\\" + winpath(deep / "tema.wav"))
    assert run.status == 0, run
    assert (deep / "tema-qv7-club.wav").read_bytes() == expected.read_bytes(), "device form: output differs"


def test_an_existing_output_is_replaced_whole(program, music, dropped):
    _, expected = dropped
    (music / "tema-qv7-club.wav").write_bytes(b"an older, longer result " * 5000)
    run = program.run("replace", winpath(music / "tema.wav"))
    assert run.status == 0, run
    assert (music / "tema-qv7-club.wav").read_bytes() == expected.read_bytes(), (
        "the earlier output was not replaced by the new master"
    )


def test_failures_leave_the_folder_as_it_was(program, music):
    notes = music / "notas.wav"
    notes.write_text("Lista de temas para el viernes\n")
    try:
        # A text file.
        before = listing(music)
        run = program.run("text", "--file", winpath(notes))
        assert run.status == 1, run
        assert run.box_says("No se pudo masterizar:"), run
        assert listing(music) == before, "text: the folder changed"

        # An output name taken by a folder.
        (music / "tema-qv7-loud.wav").mkdir()
        before = listing(music)
        run = program.run("taken", "--file", winpath(music / "tema.wav"), "loud")
        assert run.status == 1, run
        assert run.box_says("No se pudo masterizar:"), run
        assert listing(music) == before, "taken: the folder changed"
        (music / "tema-qv7-loud.wav").rmdir()

        # A result that cannot be written is told before the master, naming the output: the
        # input here is no WAV at all, and it is the output's name that is reported.
        (music / "notas-qv7-club.wav").mkdir()
        run = program.run("early", winpath(notes))
        assert run.status == 1, run
        assert run.box_says("No se pudo masterizar:"), run
        assert any(line.startswith("no se puede escribir notas-qv7-club.wav: ") for line in run.lines), (
            f"the output's problem is not told first: {run}"
        )
    finally:
        for folder in ("tema-qv7-loud.wav", "notas-qv7-club.wav"):
            if (music / folder).is_dir():
                (music / folder).rmdir()
        notes.unlink()


def test_several_files_are_mastered_in_order_each_with_its_own_box(program, music):
    # Several files dropped on the icon at once: each is mastered in the order given, and a
    # file that is no WAV gets its own box, naming it, while the others go on.
    shutil.copy(music / "tema.wav", music / "b.wav")
    shutil.copy(music / "tema.wav", music / "a.wav")
    (music / "letra.txt").write_text("texto\n")
    run = program.run(
        "several", winpath(music / "b.wav"), winpath(music / "letra.txt"), winpath(music / "a.wav")
    )
    assert run.status == 1, run
    assert problems_of_24bit(music / "b-qv7-club.wav") is None
    assert problems_of_24bit(music / "a-qv7-club.wav") is None
    order = [
        line
        for line in run.lines
        if "b-qv7-club.wav" in line or line == "letra.txt: no es un archivo WAV" or "a-qv7-club.wav" in line
    ]
    assert order == ["b-qv7-club.wav", "letra.txt: no es un archivo WAV", "a-qv7-club.wav"], run
    for name in ("a.wav", "b.wav", "a-qv7-club.wav", "b-qv7-club.wav", "letra.txt"):
        (music / name).unlink()


@pytest.mark.parametrize(
    "name, args, status, stream, start",
    [
        ("help", ["--help"], 0, "out", "Uso:"),
        ("version", ["--version"], 0, "out", "QV7 Render Engine "),
        # A mistyped command line is told, with status 2, and starts no service.
        ("misuse", ["--verbose"], 2, "err", "QV7RenderEngine.exe: "),
    ],
)
def test_help_version_and_a_mistyped_command_line(program, name, args, status, stream, start):
    run = program.run(name, *args)
    assert run.status == status, run
    text = run.out if stream == "out" else run.err
    assert any(line.startswith(start) for line in text.split("\n")), f"{name}: {text[:200]!r}"


KEY_ERROR = (
    'el nombre del preset no puede llevar / \\ : * ? " < > | ni caracteres de control: '
    "forma parte del nombre del archivo de salida"
)


def test_preset_keys_that_would_name_another_file_are_refused_before_any_work(program, work, music):
    # The input stays, nothing is written here or above.
    shutil.copy(music / "tema.wav", music / "x.wav")
    before = listing(work, recursive=True)
    for k, key in enumerate(["..\\..\\x", "\\..\\..\\escaped", "../x", "club:stream", "a*", "a|b"], 1):
        run = program.run(f"key{k}", "--file", winpath(music / "x.wav"), key)
        assert run.status == 1, (key, run)
        assert run.box_says("No se pudo masterizar:"), (key, run)
        assert run.line(5) == KEY_ERROR, (key, run)
    assert [entry for entry in listing(work, recursive=True) if not entry[0].startswith("logs/key")] == [
        entry for entry in before if not entry[0].startswith("logs/key")
    ], "refused keys changed files"
    assert (music / "x.wav").read_bytes() == (music / "tema.wav").read_bytes(), "refused keys: the input changed"
    assert not (work / "escaped.wav").exists() and not (work.parent / "escaped.wav").exists()
    (music / "x.wav").unlink()


def test_a_missing_input_is_told_naming_the_file_only(program, music):
    run = program.run("missing", "--file", winpath(music / "nada.wav"))
    assert run.status == 1, run
    assert run.box_says("No se pudo masterizar:"), run
    assert any(line.startswith("no se puede leer nada.wav: ") and len(line) > 27 for line in run.lines), run


@pytest.mark.parametrize("preset", PRESETS)
def test_every_preset_gives_the_native_programs_bytes(preset, mix_masters, native_program, work, mix_wav):
    run, output = mix_masters[preset]
    assert run.status == 0, run
    assert problems_of_24bit(output, MIX_FRAMES) is None
    if native_program is None:
        return
    native = work / "native"
    native.mkdir(exist_ok=True)
    if not (native / "mezcla.wav").exists():
        shutil.copy(mix_wav, native / "mezcla.wav")
    done = subprocess.run(
        [native_program, "--file", native / "mezcla.wav", preset],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env={**os.environ, "DISPLAY": "", "WAYLAND_DISPLAY": ""},
    )
    assert done.returncode == 0, f"native program failed on {preset}"
    assert (native / f"mezcla-qv7-{preset}.wav").read_bytes() == output.read_bytes(), (
        f"{preset}: Windows and native outputs differ"
    )
