# The base of every journey: a fresh home for the app, a stand-in browser, the sandbox and the
# bundle when asked for, a picture of every screen, and everything stopped again by its pid.
import json
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import actions
from harness.actions import DEMO_EMAIL, DEMO_PASSWORD
from harness.app import DEFAULT_TIMEOUT, App, JourneyError, Screenshots
from harness.sandbox import Sandbox
from harness.tunnel import TUNNEL_PID_FILE, tunnel_pid


def load_config():
    path = os.environ.get("VELMORA_E2E_CONFIG")
    if not path:
        raise unittest.SkipTest("VELMORA_E2E_CONFIG is not set: run the journeys through ctest")
    with open(path) as f:
        return json.load(f)


class BrowserStandIn:
    """An `xdg-open` first on the app's PATH that records the addresses it is asked to open."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "browser")
        self.record = os.path.join(self.folder, "opened.txt")
        os.makedirs(self.folder)
        open(self.record, "w").close()
        script = os.path.join(self.folder, "xdg-open")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> {shlex.quote(self.record)}\n")
        os.chmod(script, 0o755)

    def opened(self):
        with open(self.record) as f:
            return f.read().splitlines()


class Journey(unittest.TestCase):
    """One journey per test method; its pictures go to <shots>/<method name without test_>."""

    def setUp(self):
        self.config = load_config()
        self.name = self._testMethodName.removeprefix("test_")
        self.out = os.path.join(self.config["shots_dir"], self.name)
        # A journey may hand its second half to a run as another user (the outer run made the
        # folder for it and stops what it started).
        self.handed_over = os.environ.get("VELMORA_E2E_AS_TEST_USER") == "1"
        if not self.handed_over:
            shutil.rmtree(self.out, ignore_errors=True)
            os.makedirs(self.out)
        self.work = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.shots = Screenshots(self.out, os.environ["DISPLAY"])
        self.browser = BrowserStandIn(self.work)
        self.sandbox = None
        self.app = None
        self.started = time.time()
        pid = tunnel_pid()
        if pid is not None and not self.handed_over:
            self.fail(f"a tunnel of another run is up (openvpn {pid}, {TUNNEL_PID_FILE}); "
                      "the app would adopt it")
        if not self.handed_over:
            self.addCleanup(self._stop_own_tunnel)
        # The keyring is the session's: forget what an earlier journey signed in with.
        subprocess.run(["secret-tool", "clear", "application", self.config["package_name"]],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _stop_own_tunnel(self):
        """OpenVPN that the app started in this journey (its pid file is newer than the
        journey) is stopped by its pid; ending the app does not end it."""
        pid = tunnel_pid()
        if pid is None or os.stat(TUNNEL_PID_FILE).st_mtime < self.started - 1:
            return
        handle = os.pidfd_open(pid)  # not our child: a pidfd tells when it has ended
        try:
            os.kill(pid, signal.SIGTERM)
            select.select([handle], [], [], 15)
        finally:
            os.close(handle)

    # -- parts a journey starts -------------------------------------------------------------

    def start_sandbox(self, openvpn=False):
        self.sandbox = Sandbox(self.config["sandbox_program"], self.config["host"],
                               os.path.dirname(self.config["ca_file"]),
                               os.path.join(self.out, "sandbox.log"), openvpn=openvpn)
        self.addCleanup(self.sandbox.stop)
        self.sandbox.start()
        return self.sandbox

    def sandbox_of_outer_run(self):
        """The sandbox that the outer run of a handed-over journey started: its public side."""
        self.sandbox = Sandbox.attach(self.config["host"], self.config["ca_file"])
        return self.sandbox

    def app_env(self, path=None):
        """The environment of the app: the session's, with the accessibility bridge on, a home
        of its own and the stand-in browser first on PATH."""
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)
        home = os.path.join(self.work, "home")
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
                   XDG_CACHE_HOME=f"{home}/.cache",
                   PATH=self.browser.folder + os.pathsep + (path or os.environ["PATH"]))
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(env[key], exist_ok=True)
        return env

    def start_app(self, prefs=None, path=None):
        env = self.app_env(path)
        if prefs:
            folder = os.path.join(env["XDG_DATA_HOME"], self.config["package_name"])
            os.makedirs(folder, exist_ok=True)
            target = os.path.join(folder, "shared_preferences.json")
            with open(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
                json.dump(prefs, f)
        self.app = App(self.config["bundle_program"], env, os.path.join(self.out, "app.log"))
        self.app.on_timeout = lambda: self.shot("timed-out")
        self.addCleanup(self.app.stop)
        self.app.root()
        return self.app

    def sign_in(self, email=DEMO_EMAIL, password=DEMO_PASSWORD, dialog=None):
        return actions.sign_in(self.app, email, password, dialog)

    def sign_in_as_demo(self):
        actions.sign_in_as_demo(self.app)

    # -- checks -----------------------------------------------------------------------------

    def see(self, role, name=None, timeout=DEFAULT_TIMEOUT, within=None):
        return self.app.find(role, name, timeout, within)

    def shot(self, name):
        return self.shots.take(name)

    def wait_opened(self, address, timeout=DEFAULT_TIMEOUT):
        self.app.wait_until(f"the browser asked to open {address}",
                            lambda: address in self.browser.opened(), timeout)

    def requests_to(self, path_prefix):
        """The sandbox's record of requests below this path (the services are below /api/; the
        images the app fetches are not)."""
        return [r for r in self.sandbox.requests() if r["path"].startswith(path_prefix)]


__all__ = ["Journey", "JourneyError", "DEFAULT_TIMEOUT", "DEMO_EMAIL", "DEMO_PASSWORD"]
