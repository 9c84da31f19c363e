#!/usr/bin/python3
# Main-screen probe: exec of the launcher until its main screen shows the connect button
# (against velmora-sandbox), and its RSS then, as ratios against a bare gtkmm window's exec
# until its first frame, measured in the same run; then the app's CPU use over 20 s during
# the splash's pulse, on the idle main screen, and (as root, through the sandbox's OpenVPN)
# on the idle main screen while connected.
#
# A first frame is the window's MapNotify on the X server (as in startup_probe).  The main
# screen is seen through the accessibility bus, at the moment the connect button's "showing"
# event reaches the probe: the counterpart of the bare window's map.  For the first seconds
# after exec (--listen-seconds) the probe only takes events in and calls nothing: a call to the
# app waits its turn on the app's loop, and the events queued behind its answer would be taken
# in late.  A run without the event is timed afterwards by a Collection call every 100 ms.
# Both can only be later than the truth.  Both programs run with the accessibility bridge
# loaded and with the event listener registered; nothing polls during a CPU window.
#
#   main_screen_probe.py --launcher P --baseline P --sandbox P --host 127.0.0.1:PORT --ca F
#                        [--runs N] [--cpu-seconds S]
import argparse
import ctypes
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

from harness.actions import sign_in_as_demo  # noqa: E402
from harness.app import App, pump  # noqa: E402
from harness.sandbox import Sandbox  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class MapWatch:
    """The X server's MapNotify of the next top-level window, through Xlib (ctypes)."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    class MapEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                    ("override_redirect", ctypes.c_int)]

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        for name in ("XPending", "XConnectionNumber"):
            getattr(self.x, name).argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.x.XSelectInput(self.display, self.x.XDefaultRootWindow(self.display),
                            self.SUBSTRUCTURE_NOTIFY_MASK)
        self.fd = self.x.XConnectionNumber(self.display)
        self.buffer = ctypes.create_string_buffer(192)  # sizeof(XEvent)

    def arm(self):
        self.x.XSync(self.display, 1)  # forget the maps of earlier runs

    def wait_map(self, timeout=60):
        """Monotonic time of the next top-level (not override-redirect) map."""
        deadline = time.monotonic() + timeout
        while True:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, self.buffer)
                event = self.MapEvent.from_buffer(self.buffer)
                if event.type == self.MAP_NOTIFY and not event.override_redirect:
                    return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no window mapped")
            select.select([self.fd], [], [], left)


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime


class ShowingEvents:
    """Arrival times of "showing" events, with their sources.  The handler only notes them: who
    sent one is asked after the measure, so the app is not queried while it starts."""

    EVENT = "object:state-changed:showing"

    def __init__(self):
        self.seen = []
        pyatspi.Registry.registerEventListener(self._on_event, self.EVENT)

    def _on_event(self, event):
        if event.detail1:
            self.seen.append((time.monotonic(), event.source))

    def clear(self):
        self.seen = []

    def first(self, pid, role, name):
        """Arrival time of the first event for a showing accessible of this pid, role and name."""
        for arrived, source in self.seen:
            try:
                if (source.get_process_id() == pid and source.get_role() == role
                        and source.get_name() == name):
                    return arrived
            except GLib.Error:
                continue  # gone meanwhile
        return None


def showing_match(root, role, name):
    """One Collection call: is an accessible of this role and name showing?"""
    states = Atspi.StateSet.new([Atspi.StateType.SHOWING])
    rule = Atspi.MatchRule.new(states, Atspi.CollectionMatchType.ALL, {},
                               Atspi.CollectionMatchType.ALL, [role],
                               Atspi.CollectionMatchType.ANY, [], Atspi.CollectionMatchType.ALL,
                               False)
    root.clear_cache()
    found = Atspi.Collection.get_matches(root, rule, Atspi.CollectionSortOrder.CANONICAL, 0, True)
    return any(name is None or a.get_name() == name for a in found)


class Probe:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="velmora-probe-")
        self.maps = MapWatch()
        self.showing = ShowingEvents()
        self.by_event = 0  # launcher runs whose time came from the event

    def env(self, run):
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)  # both programs carry the accessibility bridge
        home = os.path.join(self.work, f"home-{run}")
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache")
        return env

    def start(self, program, run, prefs=None):
        env = self.env(run)
        if prefs:
            folder = os.path.join(env["XDG_DATA_HOME"], self.args.package)
            os.makedirs(folder)
            with open(os.path.join(folder, "shared_preferences.json"), "w") as f:
                json.dump(prefs, f)
        self.maps.arm()
        self.showing.clear()
        started = time.monotonic()
        app = App(program, env, os.path.join(self.work, f"log-{run}.txt"))
        return app, started

    def until_mapped(self, app, started):
        shown = (self.maps.wait_map() - started) * 1000
        time.sleep(0.5)  # RSS once the first frames are drawn
        return shown, rss_mib(app.pid)

    def until_shown(self, app, started, role, name):
        # First only takes the events in, for as long as a start takes: a call to the app
        # would wait its turn on the app's loop, and every event behind its answer would be
        # taken in late.
        quiet_until = started + self.args.listen_seconds
        while time.monotonic() < quiet_until:
            pump(20)
        event = self.showing.first(app.pid, role, name)
        if event is not None:
            self.by_event += 1
        else:
            root = app.root(timeout=60)
            app.wait_until(f"{role} {name!r}", lambda: showing_match(root, role, name),
                           timeout=60, interval_ms=100)
            event = time.monotonic()
        shown = (event - started) * 1000
        time.sleep(0.5)  # RSS once the first frames are drawn
        return shown, rss_mib(app.pid)

    def cpu_percent(self, app, what):
        time.sleep(2)  # let the last redraws and requests of the change settle
        before, t0 = cpu_seconds(app.pid), time.monotonic()
        time.sleep(self.args.cpu_seconds)
        used = cpu_seconds(app.pid) - before
        percent = 100 * used / (time.monotonic() - t0)
        print(f"  CPU {what}: {percent:.2f} % of one core over {self.args.cpu_seconds} s")
        return percent

    def run(self):
        a = self.args
        sandbox = Sandbox(a.sandbox, a.host, os.path.dirname(a.ca),
                          os.path.join(self.work, "sandbox.log"),
                          openvpn=os.geteuid() == 0).start()
        try:
            return self.measure(sandbox)
        finally:
            sandbox.stop()

    def measure(self, sandbox):
        a = self.args
        launcher, baseline = {"ms": [], "rss": []}, {"ms": [], "rss": []}
        # One unrecorded start of each warms the caches; then they alternate.
        for i in range(a.runs + 1):
            app, started = self.start(a.baseline, f"baseline-{i}")
            try:
                ms, rss = self.until_mapped(app, started)
            finally:
                app.stop()
            if i > 0:
                baseline["ms"].append(ms)
                baseline["rss"].append(rss)
            app, started = self.start(a.launcher, f"launcher-{i}")
            try:
                ms, rss = self.until_shown(app, started, Atspi.Role.PUSH_BUTTON, "Connect")
            finally:
                app.stop()
            if i > 0:
                launcher["ms"].append(ms)
                launcher["rss"].append(rss)
        med = {k: statistics.median(v) for k, v in launcher.items()}
        base = {k: statistics.median(v) for k, v in baseline.items()}
        print(f"main-screen probe: {a.runs} runs each, alternating, medians; the launcher's "
              f"time came from the button's event in {self.by_event} of {a.runs + 1} runs, "
              "from the poll in the others")
        print(f"{'program':<34}{'shown (ms)':>12}{'RSS (MiB)':>12}")
        print(f"{'launcher, main screen + Connect':<34}{med['ms']:>12.1f}{med['rss']:>12.1f}")
        print(f"{'bare gtkmm window, first frame':<34}{base['ms']:>12.1f}{base['rss']:>12.1f}")
        print(f"ratio exec -> main screen / exec -> bare window: {med['ms'] / base['ms']:.2f} "
              "(target <= 2.0)")
        print(f"ratio RSS main screen / bare window: {med['rss'] / base['rss']:.2f} "
              "(guard <= 2.0)")

        # The splash pulses for as long as the settings answer is held back.
        sandbox.script("GET", "/api/v1/settings", delay_ms=int(a.cpu_seconds + 15) * 1000)
        app, _ = self.start(a.launcher, "cpu-splash")
        try:
            app.root(timeout=60)
            splash = self.cpu_percent(app, "splash pulse (target <= 10)")
        finally:
            app.stop()

        connected = None
        app, started = self.start(a.launcher, "cpu-main", prefs={"linux_priv_method": "sudo"})
        try:
            self.until_shown(app, started, Atspi.Role.PUSH_BUTTON, "Connect")
            idle = self.cpu_percent(app, "idle main screen, disconnected (target <= 1)")
            if sandbox.openvpn_running:
                sign_in_as_demo(app)
                app.click(app.find("push button", "Connect"))
                app.find("label", "CONNECTED", timeout=60)
                connected = self.cpu_percent(app, "idle main screen, connected (target <= 1)")
                app.click(app.find("push button", "Connect"))
                app.find("label", "CONNECT", timeout=60)
            else:
                print("  CPU connected: not measured (the sandbox's OpenVPN needs root)")
        finally:
            app.stop()
        return med, base, splash, idle, connected


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--sandbox", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--package", default="com.velmora.openvpnclient")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--cpu-seconds", type=float, default=20)
    parser.add_argument("--listen-seconds", type=float, default=3,
                        help="how long after exec only events are taken in")
    Probe(parser.parse_args()).run()


if __name__ == "__main__":
    main()
