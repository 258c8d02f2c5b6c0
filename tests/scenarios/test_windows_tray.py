"""The Windows program's notification-area icon on a virtual display, inside a Wine desktop
with a taskbar ("explorer /desktop=shell"): the running service shows its icon there; a right
click opens the menu "Abrir panel" / "Apagar motor"; "Apagar motor" stops the service (the
port is free again, the program ends with status 0) and the icon goes. File mode shows none:
while its result box is open, the notification area stays empty. The taskbar's corner is
compared with a picture of it taken before anything ran, so nothing here depends on how fast
anything is. Pictures land in WINDOWS_BUILD/tray/ for a person to look at. Serves on
127.0.0.1:8766: run it in a network namespace of its own (unshare -n)."""

import time

import pytest

import scenario
from scenario import port_taken, until

# A desktop of 800x600 with its taskbar along the bottom (20 px), the notification area at
# its right end.
SIZE = "800x600"
CORNER = "60x20+740+580"
ICON = (790, 590)
DETAIL = "200x60+600+540"
MENU = "260x120+540+470"
SHOTS = "tray"  # the pictures' folder in the Windows build


@pytest.fixture
def desktop(wine, display, processes):
    """The Wine desktop "shell" with its taskbar, in which every program of the prefix starts
    meanwhile; the prefix goes back to headless programs afterwards (it may be shared with
    checks that follow)."""
    if port_taken():
        pytest.fail("port 8766 is already served: run this in a private network namespace")
    try:
        wine.reg("add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "shell", "/d", SIZE, "/f")
        wine.reg("add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "shell", "/f")
        assert wine.desktop_gone(), "the Wine desktop of the checks before is still there"
        process = wine.start(["explorer", f"/desktop=shell,{SIZE}"], display=display)
        processes.append(process)
        assert until(60, lambda: display.windows_named("^shell - Wine desktop$") != []), "no Wine desktop came up"
        yield process
    finally:
        for process in reversed(processes):
            scenario.stop_process(process)
        wine.reg("delete", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/f")


def test_the_service_shows_an_icon_whose_menu_stops_it_and_file_mode_shows_none(
    wine, exe, display, desktop, shots, work, processes
):
    def corner():
        return display.picture(crop=CORNER)

    time.sleep(1)
    empty = [None]

    def settled():
        first = corner()
        time.sleep(0.5)
        empty[0] = corner()
        return first == empty[0]

    until(30, settled)
    empty = empty[0]
    display.screenshot(shots / "01-sin-motor.png")

    # File mode: its failure box (a file that is not there) stays open until a click, and
    # the notification area stays as it was.
    everything = display.picture()
    box = wine.start([exe, "--file", "Z:\\nada\\nada.wav", "club"], display=display)
    processes.append(box)
    assert until(30, lambda: display.picture() != everything), "file mode showed no box"
    time.sleep(1)
    display.screenshot(shots / "02-modo-archivo.png")
    assert corner() == empty, "file mode put something in the notification area"
    display.xdotool("key", "--clearmodifiers", "Return")
    assert until(30, lambda: box.poll() is not None), "file mode's box did not close"

    # The service: its icon appears.
    service = wine.start([exe, "--background"], work / "service.out", work / "service.err", display)
    processes.append(service)
    assert until(60, port_taken), "the service did not start"
    assert until(30, lambda: corner() != empty), "no icon in the notification area while the service runs"
    time.sleep(1)
    display.screenshot(shots / "03-icono.png")
    display.screenshot(shots / "03-icono-detalle.png", crop=DETAIL)

    # Its menu, by a right click on the icon.
    before_menu = display.picture()
    display.xdotool("mousemove", *ICON, "click", "3")
    assert until(20, lambda: display.picture() != before_menu), "no menu after a right click on the icon"
    time.sleep(1)
    display.screenshot(shots / "04-menu.png")
    display.screenshot(shots / "04-menu-detalle.png", crop=MENU)

    # "Apagar motor", the last entry, just above the point of the click (the menu opens
    # upwards from the taskbar), chosen with the mouse as a user does.
    display.xdotool("mousemove", ICON[0] - 40, ICON[1] - 30)
    time.sleep(0.3)
    display.xdotool("mousemove", ICON[0] - 50, ICON[1] - 21)
    time.sleep(1)
    display.screenshot(shots / "04-menu-apagar.png", crop=MENU)
    display.xdotool("click", "1")
    assert until(30, lambda: service.poll() is not None), 'the service still runs 30 s after "Apagar motor"'
    assert service.returncode == 0, f'the service ended with status {service.returncode} after "Apagar motor"'
    assert "Apagando" in (work / "service.out").read_text("utf-8", "replace"), "the service did not log its shutdown"
    assert not port_taken(), 'port 8766 is still served after "Apagar motor"'
    assert until(30, lambda: corner() == empty), "the icon stayed after the service ended"
    display.screenshot(shots / "05-apagado.png")
