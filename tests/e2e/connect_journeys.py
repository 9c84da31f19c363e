# Connecting through the sandbox's real OpenVPN server: as root (sudo asks root nothing), as
# the unprivileged user of scripts/setup-test-user, whose real sudo wants its password, after
# the service has ended the session, and through a restart of the server.
import os
import pwd
import signal
import subprocess
import sys

from harness.app import NameLog
from harness.journey import Journey
from harness.tunnel import (SUDO_PROMPT, TEST_USER, TEST_USER_PASSWORD_FILE,
                            connect_and_disconnect, needs_root, speed, tunnel_pid)

AS_TEST_USER = "VELMORA_E2E_AS_TEST_USER"


class ConnectJourneys(Journey):
    def start_signed_in(self, sandbox):
        """Starts the app on the sudo privilege method, signed in as the demo user, and returns
        the sandbox's default server."""
        server = sandbox.default_server()
        self.start_app(prefs={"linux_priv_method": "sudo"})
        self.sign_in_as_demo()
        return server

    def test_connect_through_openvpn(self):
        needs_root(self)
        sandbox = self.start_sandbox(openvpn=True)
        server = self.start_signed_in(sandbox)
        self.shot("main")
        connect_and_disconnect(self, server)

    def test_reconnecting_after_a_server_restart(self):
        needs_root(self)
        sandbox = self.start_sandbox(openvpn=True)
        server = self.start_signed_in(sandbox)

        def restart_the_server(pid):
            names = NameLog()
            self.addCleanup(names.close)
            # The server restarts in place; its explicit-exit-notify tells the client at once.
            server_pid = sandbox.openvpn_pid()
            self.assertIsNotNone(server_pid, "the sandbox's OpenVPN server does not run")
            os.kill(server_pid, signal.SIGHUP)
            self.see("label", "RECONNECTING", timeout=30)
            self.shot("reconnecting")
            self.see("label", "CONNECTED", timeout=90)
            self.assertNotIn("CONNECT", names.names, f"the tunnel went down: {names.names}")
            self.assertNotIn("CONNECTING", names.names,
                             f"a reconnect shown as a new connect: {names.names}")
            self.assertEqual(tunnel_pid(), pid, "the same OpenVPN rebuilt its tunnel")
            self.shot("connected-again")

        connect_and_disconnect(self, server, on_connected=restart_the_server)

    def test_connect_after_the_session_ended(self):
        needs_root(self)
        sandbox = self.start_sandbox(openvpn=True)
        server = self.start_signed_in(sandbox)
        # The service no longer takes the token and refuses to refresh it: the download fails
        # with 401 and the app has signed the user out.
        sandbox.expire_tokens()
        sandbox.script("POST", "/api/oauth/token/refresh", status=401,
                       body={"message": "The token cannot be refreshed."})
        self.app.click(self.see("push button", "Connect"))
        dialog = self.see("dialog", "Sign in")
        self.see("label", "Your session has ended. Please sign in again.", within=dialog)
        self.assertFalse(self.app.shows(
            "label", lambda name: name.startswith("Your version is not supported")))
        self.assertFalse(self.app.shows("push button", "Profile"), "signed out")
        self.shot("session-ended")

        # Signing in goes on with the connect the user asked for.
        self.sign_in(dialog=dialog)
        self.app.wait_gone("dialog", "Sign in")
        self.see("label", "CONNECTED", timeout=60)
        self.see("label", f"⇩{speed(server['downloadSpeed'])}Mbps")
        self.see("push button", "Profile")
        self.shot("connected-after-sign-in")
        self.app.click(self.see("push button", "Connect"))
        self.see("label", "CONNECT", timeout=60)
        self.shot("disconnected")

    def test_connect_with_sudo_password(self):
        if os.environ.get(AS_TEST_USER) == "1":
            return self.sudo_journey_as_test_user()
        needs_root(self, test_user=True)
        self.start_sandbox(openvpn=True)
        user = pwd.getpwnam(TEST_USER)
        os.chown(self.out, user.pw_uid, user.pw_gid)
        with open(TEST_USER_PASSWORD_FILE) as f:
            password = f.read().strip()
        # The user's own session (display, bus, keyring): a session bus admits only its owner.
        # The journey itself runs there as that user; its password arrives on standard input.
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "VELMORA_E2E_CONFIG")}
        env[AS_TEST_USER] = "1"
        command = ["runuser", "-u", TEST_USER, "--", "env", "-i",
                   *[f"{k}={v}" for k, v in env.items()],
                   os.path.join(self.config["source_dir"], "scripts", "with-test-session"),
                   sys.executable, os.path.join(os.path.dirname(__file__), "run_journey.py"),
                   f"{type(self).__module__}.{type(self).__name__}.{self._testMethodName}"]
        run = subprocess.run(command, input=password + "\n", text=True, capture_output=True,
                             timeout=200)
        print(run.stdout, run.stderr, sep="\n")
        self.assertEqual(run.returncode, 0, "the journey as the test user failed (output above)")

    def sudo_journey_as_test_user(self):
        password = sys.stdin.readline().rstrip("\n")
        sandbox = self.sandbox_of_outer_run()
        server = self.start_signed_in(sandbox)
        self.shot("main")

        def answer_prompts():
            # The first try goes without a password and is refused; a wrong one is refused too.
            for attempt, text in (("wrong", "not-" + password), ("right", password)):
                dialog = self.see("dialog", SUDO_PROMPT, timeout=60)
                self.app.type_into(self.see("password text", "Password", within=dialog), text)
                self.shot(f"sudo-password-{attempt}")
                self.app.click(self.see("push button", "OK", within=dialog))
                self.app.wait_gone("dialog", SUDO_PROMPT)

        connect_and_disconnect(self, server, between=answer_prompts)
