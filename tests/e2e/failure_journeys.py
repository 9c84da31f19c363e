# Tunnel failures as the user meets them: service refusals of the configuration download, a
# missing OpenVPN, OpenVPN's own refusal of the user name and password, and an OpenVPN that
# cannot start the tunnel at all.
import json
import os
import time

from connect_journeys import needs_root
from harness.journey import Journey

NOT_FOUND_BODY = {"message": "No such server."}


class FailureJourneys(Journey):
    def connect_to_default(self, sandbox, **app):
        server = sandbox.default_server()
        self.start_app(**app)
        self.see("label", "CONNECT")
        self.sign_in_as_demo()
        return server

    def click_beside(self, dialog):
        """A pointer click on the dimmed window left of the dialog."""
        x, _, _, _ = self.app.extents(self.see("frame"))
        dx, dy, _, dh = self.app.extents(dialog)
        self.assertGreater(dx - x, 20, "room beside the dialog to click on")
        self.app.click_at(x + 10, dy + dh // 2)

    def click_connect(self):
        self.app.click(self.see("push button", "Connect"))

    def test_server_not_found(self):
        sandbox = self.start_sandbox()
        server = self.connect_to_default(sandbox)
        sandbox.script("GET", sandbox.config_path(server), status=404, body=NOT_FOUND_BODY,
                       times=2)
        # Left alone, the notice goes by itself after 5 s.
        self.click_connect()
        self.see("label", "Server not found")
        shown = time.monotonic()
        self.shot("server-not-found")
        self.app.wait_gone("label", "Server not found", timeout=15)
        self.assertGreater(time.monotonic() - shown, 3.5, "the notice stays about 5 s")
        self.shot("notice-gone")

        # "contact us" opens the contact page and closes the notice at once.
        self.click_connect()
        self.app.click(self.see("push button", "contact us"))
        self.wait_opened(self.config["maker_site_url"] + "/contacts")
        self.app.wait_gone("label", "Server not found", timeout=3)

    def test_forced_update(self):
        sandbox = self.start_sandbox()
        server = self.connect_to_default(sandbox)
        sandbox.script("GET", sandbox.config_path(server), status=463,
                       body={"message": "Update the app."})
        self.click_connect()
        alert = self.see("dialog", "Your version is outdated")
        self.see("label", "To use the app, please update.", within=alert)
        self.shot("forced-update")

        # A click on the dimmed window beside the alert does nothing.
        self.click_beside(alert)
        self.assertTrue(self.app.shows("dialog", "Your version is outdated"))

        self.app.click(self.see("push button", "Update", within=alert))
        self.app.wait_until("the browser asked to open the service's website",
                            lambda: any(a.rstrip("/") == self.config["vpn_site_url"].rstrip("/")
                                        for a in self.browser.opened()))
        self.assertTrue(self.app.shows("dialog", "Your version is outdated"), "Update keeps it")
        self.app.click(self.see("push button", "Exit", within=alert))
        self.assertEqual(self.app.wait_exit(), 0)

    def test_openvpn_missing(self):
        sandbox = self.start_sandbox()
        # PATH without the sbin folders: `which openvpn` finds nothing, and the bundle has none.
        path = ":".join(d for d in os.environ["PATH"].split(":") if not d.endswith("sbin"))
        self.connect_to_default(sandbox, path=path)
        self.click_connect()
        dialog = self.see("dialog", "Error")
        self.see("label", "OpenVpn Client Not found!", within=dialog)
        self.app.find_text("Please install OpenVpn 2.5+", within=dialog)
        self.shot("openvpn-missing")
        self.app.click(self.see("push button", "OK", within=dialog))
        self.app.wait_gone("dialog", "Error")

    def test_vpn_credentials_refused(self):
        needs_root(self)
        sandbox = self.start_sandbox(openvpn=True)
        # The stored current server carries a password the OpenVPN server does not accept.
        server = dict(sandbox.default_server(), userPassword="not-the-vpn-password")
        prefs = {"linux_priv_method": "sudo",
                 "current_vpn_server": json.dumps(server, separators=(",", ":"))}
        self.start_app(prefs=prefs)
        self.see("label", "CONNECT")
        self.sign_in_as_demo()
        self.click_connect()
        dialog = self.see("dialog", "Error", timeout=60)
        self.see("label", "The VPN server refused the user name or password.", within=dialog)
        self.app.find_text("AUTH_FAILED", within=dialog)  # the state's message, as details
        self.shot("vpn-credentials-refused")
        # The error dialog is one that a click beside it closes.
        self.click_beside(dialog)
        self.app.wait_gone("dialog", "Error")

    def test_openvpn_cannot_start(self):
        needs_root(self)
        sandbox = self.start_sandbox()
        server = sandbox.default_server()
        with open(sandbox.info["CA"]) as f:
            ca = f.read()
        # Nothing listens on TCP port 9: the real OpenVPN tries once, gives up and exits with an
        # error, which is no fault of the account.
        config = ("client\ndev null\nifconfig-noexec\nroute-noexec\nproto tcp-client\n"
                  "remote 127.0.0.1 9\nconnect-retry-max 1\nnobind\nauth-user-pass\n"
                  f"<ca>\n{ca.rstrip()}\n</ca>\nverb 3\n")
        sandbox.script("GET", sandbox.config_path(server), status=200, body=config,
                       content_type="application/x-openvpn-profile")
        self.start_app(prefs={"linux_priv_method": "sudo"})
        self.see("label", "CONNECT")
        self.sign_in_as_demo()
        self.click_connect()
        dialog = self.see("dialog", "Error", timeout=60)
        self.see("label", "The VPN connection could not be started.", within=dialog)
        # OpenVPN's own last word, as the technical details.
        self.app.find_text("connect-retry-max (1) times unsuccessful", within=dialog)
        self.assertFalse(self.app.shows("label", "The VPN server refused the user name or password."))
        self.see("label", "ERROR")
        self.shot("openvpn-cannot-start")
        self.app.click(self.see("push button", "OK", within=dialog))
        self.app.wait_gone("dialog", "Error")
