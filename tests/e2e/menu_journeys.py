# Menu journeys: the menu sheet's entries (settings, speed test, news, about) and the profile
# menu's links, walked from the main screen.
import pyatspi

from harness.actions import activate_row
from harness.journey import Journey
from harness.tunnel import connect_and_disconnect, needs_root

SUDO = "sudo (terminal)"


def site_page(site, path_and_query):
    """A page of one of the build's sites: the site without its trailing slashes, then the path."""
    return site.rstrip("/") + path_and_query


def is_checked(acc):
    return acc.getState().contains(pyatspi.STATE_CHECKED)


def parent_command(pid):
    """The command name of a process's parent."""
    with open(f"/proc/{pid}/status") as f:
        ppid = next(int(line.split()[1]) for line in f if line.startswith("PPid:"))
    with open(f"/proc/{ppid}/comm") as f:
        return f.read().strip()


class MenuJourneys(Journey):
    def open_menu(self):
        self.app.click(self.see("push button", "Menu"))
        return self.see("dialog", "Menu")

    def choose_in_menu(self, entry):
        sheet = self.open_menu()
        self.app.click(self.see(None, entry, within=sheet))
        self.app.wait_gone("dialog", "Menu")

    def open_system_settings(self):
        self.choose_in_menu("Settings")
        activate_row(self.app, self.see("list item", "System"))
        self.see("label", "Privilege Method")
        return self.see("radio button", SUDO)

    def back_to_main(self):
        # Settings detail -> settings -> main screen, each page gone before the next click.
        self.app.click(self.see("push button", "Back"))
        self.app.wait_gone("label", "Privilege Method")
        self.app.click(self.see("push button", "Back"))
        self.see("push button", "Connect")

    def test_sudo_chosen_in_settings_survives_a_restart(self):
        needs_root(self)
        sandbox = self.start_sandbox(openvpn=True)
        server = sandbox.default_server()
        self.start_app()
        sudo = self.open_system_settings()
        self.assertFalse(is_checked(sudo), "pkexec is the method of a fresh install")
        self.shot("system-settings")
        self.app.click(sudo)
        self.app.wait_until("sudo is marked", lambda: is_checked(sudo))
        self.shot("system-settings-sudo")
        self.back_to_main()
        self.shot("main-after-settings")

        self.app.stop()
        self.start_app()
        sudo = self.open_system_settings()
        self.assertTrue(is_checked(sudo), "the choice is kept across a restart")
        self.assertFalse(is_checked(self.see("radio button", "pkexec (GUI recommended)")))
        self.back_to_main()
        self.sign_in_as_demo()
        connect_and_disconnect(
            self, server, on_connected=lambda pid: self.assertEqual(
                parent_command(pid), "sudo", "OpenVPN was started through sudo"))

    def test_speedtest_and_news_open_their_addresses(self):
        sandbox = self.start_sandbox()
        server = sandbox.default_server()
        self.start_app()
        self.see("push button", lambda name: server["country"] in name)
        self.open_menu()
        self.shot("menu-sheet")
        self.app.click(self.see(None, "Speedtest"))
        # The shown server and the tunnel's state: no tunnel is up at start.
        self.wait_opened(site_page(
            self.config["speedtest_site_url"],
            f"/example-singleServer-progressBar.html?vpn_server_id={server['id']}"
            "&vpn_state=VpnDisconnected&utm_source=linux_app"))
        self.app.wait_gone("dialog", "Menu")
        self.choose_in_menu("News")
        self.wait_opened(site_page(self.config["news_site_url"],
                                   "/?utm_source=linux_app&app=velmora"))
        self.assertEqual(len(self.browser.opened()), 2, self.browser.opened())
        self.see("push button", "Connect")

    def test_about_shows_the_version_and_opens_the_privacy_policy(self):
        self.start_sandbox()
        self.start_app()
        # A version of its own, so that the build's cannot be mistaken for the fallback.
        self.assertNotEqual(self.config["version"], "1.0.0")
        self.choose_in_menu("About")
        self.see("list item", "Developer")
        self.shot("about")
        activate_row(self.app, self.see("list item", "Privacy Policy"))
        self.wait_opened(site_page(self.config["vpn_site_url"], "/privacy-policy"))
        self.assertEqual(len(self.browser.opened()), 1, self.browser.opened())
        # Still on the about screen.  The version line is the page's last, below the fold of a
        # 720 px window.
        self.app.scroll_down(self.see("list item", "Developer"))
        self.see("label", "Version " + self.config["version"])
        self.shot("about-scrolled")
        self.app.click(self.see("push button", "Back"))
        self.see("push button", "Connect")

    def test_profile_page_with_the_issued_token_then_logout(self):
        self.start_sandbox()
        self.start_app()
        self.sign_in_as_demo()
        # The token the sandbox issued is the bearer of the app's requests since the sign-in.
        bearers = {h["value"] for r in self.requests_to("/api/v1/profile") for h in r["headers"]
                   if h["name"].lower() == "authorization" and h["value"] != "Bearer"}
        self.assertEqual(len(bearers), 1, bearers)
        token = bearers.pop().removeprefix("Bearer ")
        self.assertTrue(token)

        self.app.click(self.see("push button", "Profile"))
        self.shot("profile-menu")
        self.app.click(self.see("menu item", "Profile"))
        self.wait_opened(f"https://{self.config['host']}/jwt/login/?authorization={token}")

        self.app.click(self.see("push button", "Profile"))
        self.app.click(self.see("menu item", "Logout"))
        self.see("push button", "Sign in")
        self.assertFalse(self.app.shows("push button", "Profile"))
        self.shot("signed-out")
