"""The Windows program's service under Wine, talked to from the Linux side on
127.0.0.1:8766: banner, status query, page, a master for every preset (file mode's bytes)
and a refused origin, a second start that leaves it alone, the stop command, and a second
life ended by the quit request. Run it in a network namespace of its own (unshare -n, see
the Makefile): the port is one for the whole machine."""

import pytest

import scenario
from scenario import PRESETS, port_taken, request, until
from windows import Program

BANNER = "QV7 RENDER ENGINE 2.1.0 en marcha · tu audio no sale de este PC"


def health():
    try:
        return request("GET", "/health", timeout=10)
    except OSError:
        return None


@pytest.fixture(scope="module")
def program(wine, exe, work):
    return Program(wine, exe, work)


@pytest.fixture(scope="module")
def service(wine, program):
    """The program started with --background, once /health answers (the first answer kept)."""
    if port_taken():
        pytest.fail("port 8766 is taken by another program: service not tried")
    # A desktop lingering from a check on a display would take this headless program in.
    assert wine.desktop_gone(), "the Wine desktop of the checks before is still there"
    process = program.start("service", "--background")
    answers = [None]

    def answered():
        answers.append(health())
        return answers[-1] is not None or process.poll() is not None

    try:
        until(60, answered)
        assert answers[-1] is not None, f"the service did not answer /health (exit {process.poll()})"
        yield process, answers[-1]
    finally:
        scenario.stop_process(process)


def test_the_status_query_shows_the_banner(service):
    _, answer = service
    assert answer.status == 200, answer
    body = answer.body.decode()
    assert '"activity":[{"t":' in body and f'"msg":"{BANNER}"}}' in body, f"no banner in the activity: {answer}"


def test_the_page(service):
    answer = request("GET", "/")
    assert answer.status == 200, answer
    assert answer.headers.get("content-type", "").startswith("text/html"), answer
    assert b"</html>" in answer.body, "not the status page"


@pytest.mark.parametrize("preset", PRESETS)
def test_a_master_over_http_gives_file_modes_bytes(service, preset, mix_wav, mix_masters):
    answer = request("POST", f"/master?preset={preset}", mix_wav.read_bytes())
    assert answer.status == 200, answer
    assert answer.headers.get("x-qv7-report", "").startswith("{"), "no report header"
    # File mode's bytes, which equal the native program's when there is one.
    _, output = mix_masters[preset]
    assert answer.body == output.read_bytes(), f"{preset}: the service's WAV differs from file mode's"


def test_another_origin_is_refused(service, triangle_wav):
    answer = request("POST", "/master?preset=club", triangle_wav.read_bytes(), origin="https://elsewhere.example")
    assert answer.status == 403, answer
    assert answer.body == b'{"error":"origin"}', answer


def test_a_second_start_leaves_the_service_alone(service, program):
    run = program.run("second", "--background")
    assert run.status == 0, run
    answer = health()
    assert answer is not None and answer.status == 200, "second start disturbed the service"


def test_the_stop_command_ends_it(service, program, work):
    process, _ = service
    run = program.run("stop", "--stop")
    assert run.status == 0, run
    assert until(60, lambda: process.poll() is not None), "service still running after --stop"
    assert process.returncode == 0, f"service exit status {process.returncode}"
    lines = (work / "service.out").read_text("utf-8", "replace").splitlines()
    told = [line for line in lines if not line.startswith(("  > ", "  OK ", "  x "))]
    assert told == [f"  {BANNER}", "  Apagando..."], lines
    assert sum(line.startswith("  OK WAV 24 listo") for line in lines) == len(PRESETS), (
        f"not one OK line per master: {lines}"
    )


def test_a_second_life_ends_by_the_quit_request(program, processes):
    # Started again, and ended by the quit request from the page's own origin.
    assert not port_taken(), "the first life still holds the port"
    process = program.start("service2", "--background")
    processes.append(process)
    assert until(60, lambda: process.poll() is None and health() is not None), "the service did not start again"
    answer = request("POST", "/quit", origin="http://127.0.0.1:8766")
    assert answer.status == 200, answer
    assert until(60, lambda: process.poll() is not None), "service still running after /quit"
    assert process.returncode == 0, f"service exit status {process.returncode} after /quit"
