# The app under test: the bundle started as a person would start it, driven through the
# accessibility bus by role and accessible name, photographed after every screen.
import os
import signal
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

# How long a journey waits for something a person would see; generous, because the machine
# may be shared and the app is a debug build.
DEFAULT_TIMEOUT = 30


class JourneyError(AssertionError):
    pass


def pump(timeout_ms=50):
    """Lets the accessibility signals queued for this process in, waiting at most timeout_ms
    for one to arrive."""
    context = GLib.MainContext.default()
    fired = []
    source = GLib.timeout_add(timeout_ms, lambda: fired.append(True) or False)
    context.iteration(True)
    while context.pending():
        context.iteration(False)
    if not fired:
        GLib.source_remove(source)


def _showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except GLib.Error:
        return False  # gone while being looked at


def _children(acc):
    """The children of an accessible; widgets that go away meanwhile are passed over."""
    try:
        count = acc.childCount
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except GLib.Error:
            continue
        if child is not None:
            yield child


def _find_all(root, predicate):
    """Every descendant that satisfies the predicate."""
    found = []

    def walk(acc):
        for child in _children(acc):
            if predicate(child):
                found.append(child)
            walk(child)

    walk(root)
    return found


def _matches(acc, role, name):
    try:
        if role is not None and acc.getRoleName() != role:
            return False
        if name is None:
            return True
        actual = acc.name or ""
        return name(actual) if callable(name) else actual == name
    except GLib.Error:
        return False


class NameLog:
    """Every accessible name that appears or changes while it listens, in order: states that
    last only a moment (a tunnel's "CONNECTING") are caught here even when no poll sees them."""

    EVENTS = ("object:property-change:accessible-name", "object:state-changed:showing")

    def __init__(self):
        self.names = []
        pyatspi.Registry.registerEventListener(self._on_event, *self.EVENTS)

    def _on_event(self, event):
        try:
            if event.type.startswith("object:state-changed"):
                if not event.detail1:
                    return
                name = event.source.name
            else:
                # The event carries the name it announces; asking the source now could already
                # give the next one.
                name = event.any_data if isinstance(event.any_data, str) else event.source.name
        except GLib.Error:
            return
        if name and (not self.names or self.names[-1] != name):
            self.names.append(name)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, *self.EVENTS)

    def saw(self, name):
        return name in self.names

    def order(self, *names):
        """The positions at which these names were first seen (None for a name never seen)."""
        return [self.names.index(n) if n in self.names else None for n in names]


class App:
    def __init__(self, program, env, log_path, args=()):
        self._log = open(log_path, "wb")
        self.log_path = log_path
        self.process = subprocess.Popen([program, *args], env=env, stdout=self._log,
                                        stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self._root = None
        self.on_timeout = None  # called before a wait gives up, e.g. to photograph the screen

    # -- life cycle -------------------------------------------------------------------------

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise JourneyError(f"the app did not end within {timeout} s") from None

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # -- the accessible tree ----------------------------------------------------------------

    def root(self, timeout=DEFAULT_TIMEOUT):
        """The app's accessible, found on the bus by the app's pid."""
        if self._root is None:
            self._root = self._wait("the app on the accessibility bus", self._find_root, timeout)
        return self._root

    def _find_root(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except GLib.Error:
                continue
        if not self.running():
            raise JourneyError(f"the app ended with {self.process.returncode}:\n{self.log()[-3000:]}")
        return None

    def _all(self, role, name, within=None):
        root = within or self.root()
        root.clear_cache()  # names and states change under us; ask the app afresh
        return [a for a in _find_all(root, lambda a: _matches(a, role, name)) if _showing(a)]

    def _wait(self, what, probe, timeout, interval_ms=50):
        deadline = time.monotonic() + timeout
        while True:
            pump(interval_ms)
            result = probe()
            if result:
                return result
            if time.monotonic() > deadline:
                if self.on_timeout:
                    self.on_timeout()
                raise JourneyError(f"{what}: not within {timeout} s.\nOn screen:\n{self.describe()}")

    def find(self, role, name=None, timeout=DEFAULT_TIMEOUT, within=None):
        """The first showing accessible of this role whose name equals `name` (or satisfies
        it, when it is a predicate), below `within` when given, waited for."""
        what = f"{role} {name!r}" if not callable(name) else f"{role} (by predicate)"
        return self._wait(what, lambda: (self._all(role, name, within) or [None])[0], timeout)

    def find_text(self, fragment, timeout=DEFAULT_TIMEOUT, within=None):
        """A showing accessible whose name or text holds `fragment` (a text view's words are
        its text, not its name)."""
        def holds(acc):
            try:
                if fragment in (acc.name or ""):
                    return True
                text = acc.queryText()
                return fragment in text.getText(0, text.characterCount)
            except (NotImplementedError, AttributeError, GLib.Error):
                return False

        def probe():
            root = within or self.root()
            root.clear_cache()
            return next((a for a in _find_all(root, holds) if _showing(a)), None)

        return self._wait(f"text {fragment!r}", probe, timeout)

    def find_all(self, role, name=None, within=None):
        return self._all(role, name, within)

    def shows(self, role, name=None, within=None):
        return bool(self._all(role, name, within))

    def wait_gone(self, role, name=None, timeout=DEFAULT_TIMEOUT):
        self._wait(f"{role} {name!r} to go away", lambda: not self._all(role, name), timeout)

    def wait_until(self, what, condition, timeout=DEFAULT_TIMEOUT, interval_ms=50):
        return self._wait(what, condition, timeout, interval_ms)

    def describe(self):
        """Every showing accessible with a role and name, indented by depth: what a person sees."""
        if self._root is None:
            return "(the app is not on the accessibility bus)"
        lines = []

        def walk(acc, depth):
            try:
                if depth > 0 and not _showing(acc):  # the application itself never "shows"
                    return
                if acc.name:
                    lines.append(f"{'  ' * depth}{acc.getRoleName()} {acc.name!r}")
            except GLib.Error:
                return
            for child in _children(acc):
                walk(child, depth + 1)

        self._root.clear_cache()
        walk(self._root, 0)
        return "\n".join(lines)

    # -- what a person does -----------------------------------------------------------------

    @staticmethod
    def click(acc):
        action = acc.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("click", "press", "activate"):
                action.doAction(i)
                return
        action.doAction(0)

    @staticmethod
    def type_into(acc, text):
        acc.queryEditableText().setTextContents(text)

    def type_and_keep(self, acc, text, settle=0.3, timeout=DEFAULT_TIMEOUT):
        """Types into a field that the app may still fill in by itself just after it appears
        (a dialog's prefill); types again until the text has stayed for `settle` seconds."""
        deadline = time.monotonic() + timeout
        kept_since = None
        while True:
            now = time.monotonic()
            if self.text_of(acc) != text:
                self.type_into(acc, text)
                kept_since = None
            elif kept_since is None:
                kept_since = now
            elif now - kept_since >= settle:
                return
            if now > deadline:
                raise JourneyError(f"the field keeps losing {text!r}")
            pump()

    @staticmethod
    def text_of(acc):
        if acc.getRoleName() in ("text", "password text", "entry"):
            return acc.queryText().getText(0, -1)
        return acc.name

    @staticmethod
    def extents(acc):
        """(x, y, width, height) on the screen."""
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    @staticmethod
    def click_at(x, y):
        """A real pointer click (through XTest), for places that have no accessible action."""
        Atspi.generate_mouse_event(x, y, "b1c")
        pump()

    @classmethod
    def scroll_down(cls, acc, steps=10):
        """Turns the mouse wheel down over the middle of an accessible, as a person scrolls."""
        x, y, width, height = cls.extents(acc)
        Atspi.generate_mouse_event(x + width // 2, y + height // 2, "abs")
        for _ in range(steps):
            Atspi.generate_mouse_event(x + width // 2, y + height // 2, "b5c")
            pump()


class Screenshots:
    """Numbered PNGs of the whole screen: <folder>/NN-name.png."""

    def __init__(self, folder, display):
        self.folder = folder
        self.display = display
        self.taken = []

    def take(self, name):
        path = os.path.join(self.folder, f"{len(self.taken) + 1:02d}-{name}.png")
        # Accessibility signals can run ahead of the paint: take the picture again until two
        # in a row agree (a pulsing splash never settles, hence the bound).
        previous = None
        for _ in range(4):
            subprocess.run(["import", "-display", self.display, "-window", "root", path],
                           check=True, stderr=subprocess.DEVNULL)
            with open(path, "rb") as f:
                current = f.read()
            if current == previous:
                break
            previous = current
            pump(100)
        self.taken.append(path)
        return path
