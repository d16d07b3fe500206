#!/usr/bin/python3
"""Brisel, the Plasma applet, used as a person would: hosted by plasmawindowed on a virtual display
with a private session bus, clicked with the pointer and pressed through the accessibility bus.
Both must make the system open exactly "quedra://qd", seen by a test handler registered for the
scheme with xdg-mime. Run inside `xvfb-run -a dbus-run-session --`.

  tst_brisel_applet.py --package <applet dir> --screenshot <png> [--wait SECONDS]

Every process it starts, and every helper the bus started for them, is ended by its id before it
returns, also when it fails."""

import argparse
import json
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

LINK = "quedra://qd"
BUTTON_NAME = "Iniciar grabación de incidencia"
WINDOW_TITLE = "Grabar incidencia"
HANDLER_ID = "quedra-test-handler.desktop"
MARKER = "BRISEL_TEST_RUN"


class TestFailure(Exception):
    pass


def run(command, wait, **kwargs):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True, timeout=wait, **kwargs).stdout
    except subprocess.CalledProcessError as error:
        raise TestFailure(f"{shlex.join(command)} failed ({error.returncode}): {error.stderr.strip()}") from None
    except subprocess.TimeoutExpired:
        raise TestFailure(f"{shlex.join(command)} did not finish within {wait} s") from None


class LinkHandler:
    """The desktop entry the system opens quedra:// links with. It writes its arguments into a
    FIFO, so the test waits on the write itself."""

    def __init__(self, directory, wait):
        self.wait = wait
        self.fifo = os.path.join(directory, "opened.fifo")
        os.mkfifo(self.fifo)
        script = os.path.join(directory, "record-link")
        with open(script, "w") as file:
            file.write(f"#!/bin/sh\nprintf '%s\\0' \"$@\" > {shlex.quote(self.fifo)}\n")
        os.chmod(script, 0o755)
        applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, HANDLER_ID), "w") as file:
            file.write("[Desktop Entry]\nType=Application\nName=Quedra test handler\nNoDisplay=true\n"
                       f"Exec={script} %u\nMimeType=x-scheme-handler/quedra;\n")
        run(["xdg-mime", "default", HANDLER_ID, "x-scheme-handler/quedra"], wait)
        chosen = run(["xdg-mime", "query", "default", "x-scheme-handler/quedra"], wait).strip()
        if chosen != HANDLER_ID:
            raise TestFailure(f"xdg-mime chose {chosen!r} for quedra:// links, not the test handler")

    def listen(self):
        # Opened before the press, so the handler's write finds a reader; no writer yet means no
        # readiness, so select waits for the handler.
        return os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)

    def received(self, reader, what):
        try:
            ready, _, _ = select.select([reader], [], [], self.wait)
            if not ready:
                raise TestFailure(f"{what}: no link reached the handler within {self.wait} s")
            data = b""
            while True:
                select.select([reader], [], [], self.wait)
                chunk = os.read(reader, 4096)
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(reader)
        return [argument.decode() for argument in data.split(b"\0")[:-1]]


def end_process(pid, wait):
    """SIGTERM, then SIGKILL when it does not go within `wait` s; waits on the process's pidfd."""
    try:
        pidfd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                signal.pidfd_send_signal(pidfd, sig)
            except ProcessLookupError:
                return
            if select.select([pidfd], [], [], wait)[0]:
                return
    finally:
        os.close(pidfd)


def bus_connection(address):
    from gi.repository import Gio
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def bus_call(connection, method, arguments=None, reply="(as)"):
    from gi.repository import GLib
    return connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                arguments, GLib.VariantType(reply), 0, -1, None).unpack()


def bus_peer_pids(address):
    """The processes connected to the bus at `address`, with the bus daemon's own as the second value."""
    from gi.repository import GLib
    connection = bus_connection(address)
    try:
        pids = set()
        for name in bus_call(connection, "ListNames")[0]:
            if name.startswith(":"):
                try:
                    pids.add(bus_call(connection, "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0])
                except GLib.Error:
                    pass  # gone between the two calls
        daemon = bus_call(connection, "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.freedesktop.DBus",)),
                          "(u)")[0]
        return pids, daemon
    finally:
        connection.close_sync(None)


def accessibility_bus_address(start):
    """The accessibility bus's address; with `start`, the bus is started when it is not running."""
    from gi.repository import Gio, GLib
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    flags = Gio.DBusCallFlags.NONE if start else Gio.DBusCallFlags.NO_AUTO_START
    try:
        return session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                 GLib.VariantType("(s)"), flags, -1, None).unpack()[0]
    except GLib.Error:
        if start:
            raise
        return None


def start_accessibility_bus(wait):
    """The accessibility bus and its registry, up before the host, and the bus's address on the
    root window as the bus launcher publishes it in a desktop session. Plasma's Qt 5 reads it there
    at once; asked over the session bus instead, it answers too late for the host's first widgets,
    which then never reach the registry."""
    from gi.repository import GLib
    address = accessibility_bus_address(start=True)
    connection = bus_connection(address)
    try:
        bus_call(connection, "StartServiceByName", GLib.Variant("(su)", ("org.a11y.atspi.Registry", 0)), "(u)")
    finally:
        connection.close_sync(None)
    run(["xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", address], wait)


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        with open(f"/proc/{pid}/stat") as stat:
            pid = int(stat.read().rsplit(")", 1)[1].split()[1])
    return pids


def marked_processes(token):
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if f"{MARKER}={token}".encode() in environ.read().split(b"\0"):
                        found.add(int(entry))
            except OSError:
                pass
    return found


def end_everything(started, token, wait):
    """Ends the host, then every other peer of the session and accessibility buses (the helpers
    the bus started), then anything else that carries this run's marker."""
    for process in started:
        end_process(process.pid, wait)
        process.wait()
    keep = ancestors()
    session_address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    a11y_address = accessibility_bus_address(start=False)
    pids = set()
    if a11y_address:
        a11y_peers, a11y_daemon = bus_peer_pids(a11y_address)
        pids |= a11y_peers | {a11y_daemon}
    session_peers, session_daemon = bus_peer_pids(session_address)
    keep.add(session_daemon)  # dbus-run-session ends its own bus
    pids |= session_peers
    for pid in sorted(pids - keep):
        end_process(pid, wait)
    for pid in sorted(marked_processes(token) - keep):
        end_process(pid, wait)


def find_button():
    """The applet's one button: the host shows no other, so the whole widget is that button."""
    import pyatspi
    buttons = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == "plasmawindowed":
            buttons += pyatspi.findAllDescendants(application,
                                                  lambda node: node is not None and node.getRoleName() == "push button")
    names = [button.name for button in buttons]
    if names != [BUTTON_NAME]:
        raise TestFailure(f"the accessibility bus shows the host's buttons {names}, not one named {BUTTON_NAME!r}")
    return buttons[0]


def press(button):
    actions = button.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == "Press":
            actions.doAction(index)
            return
    raise TestFailure("the button offers no Press action")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--wait", type=float, default=60)
    options = parser.parse_args()
    wait = options.wait

    for variable in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        if not os.environ.get(variable):
            raise TestFailure(f"{variable} is not set: run inside xvfb-run and dbus-run-session, in a sandbox")
    with open(os.path.join(options.package, "metadata.json")) as file:
        applet_id = json.load(file)["KPlugin"]["Id"]

    token = str(uuid.uuid4())
    os.environ[MARKER] = token
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    # What a screen reader's presence would do: the host's widgets go onto the accessibility bus.
    os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    from gi.repository import GLib
    session = bus_connection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    bus_call(session, "UpdateActivationEnvironment", GLib.Variant("(a{ss})", ({MARKER: token},)), "()")
    session.close_sync(None)

    started = []
    work = tempfile.mkdtemp(prefix="brisel.")
    log_path = os.path.join(work, "plasmawindowed.log")
    try:
        handler = LinkHandler(work, wait)
        run(["kpackagetool5", "--type", "Plasma/Applet", "--install", options.package], wait)

        start_accessibility_bus(wait)
        with open(log_path, "w") as log:
            started.append(subprocess.Popen(["plasmawindowed", applet_id], stdout=log, stderr=subprocess.STDOUT))
        window = run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$"],
                     wait).split()[0]
        geometry = dict(line.split("=") for line in run(["xdotool", "getwindowgeometry", "--shell", window],
                                                        wait).split())
        centre = (int(geometry["WIDTH"]) // 2, int(geometry["HEIGHT"]) // 2)

        reader = handler.listen()
        run(["xdotool", "mousemove", "--window", window, str(centre[0]), str(centre[1]), "click", "1"], wait)
        opened = handler.received(reader, "click")
        if opened != [LINK]:
            raise TestFailure(f"a click opened {opened}, not [{LINK!r}]")

        # Taken once the click proved the applet live, so the picture shows it drawn.
        os.makedirs(os.path.dirname(os.path.abspath(options.screenshot)), exist_ok=True)
        run(["import", "-window", window, options.screenshot], wait)
        colours = int(run(["identify", "-format", "%k", options.screenshot], wait))
        if colours < 3:
            raise TestFailure(f"the screenshot has {colours} colours: the circle and its letters are not drawn")

        button = find_button()
        reader = handler.listen()
        press(button)
        opened = handler.received(reader, "accessible press")
        if opened != [LINK]:
            raise TestFailure(f"the accessible press opened {opened}, not [{LINK!r}]")
    except TestFailure as failure:
        if os.path.exists(log_path):
            with open(log_path) as log:
                sys.stderr.write(log.read()[-4000:])
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        end_everything(started, token, wait=10)
        shutil.rmtree(work, ignore_errors=True)
    print(f"PASS: click and accessible press opened {LINK}; screenshot {options.screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
