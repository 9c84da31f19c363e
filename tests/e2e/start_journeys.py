# Start-up journeys: the splash hands over to the main screen, the update notice, a service
# that cannot be reached, and "Try again" once it can.
from harness.journey import Journey

UPDATE_URL = "https://www.velmora.test/download/linux-1510"


class StartJourneys(Journey):
    def see_main_screen(self, server):
        self.see("label", "CONNECT")
        self.see("push button", "Connect")
        self.see("label", "⇩0.0Mbps")
        self.see("label", "⇧0.0Mbps")
        card = self.see("push button", lambda name: server["country"] in name
                        and f"{server['ping']}ms" in name)
        return card

    def test_splash_to_main(self):
        sandbox = self.start_sandbox()
        server = sandbox.default_server()
        # A slow settings answer keeps the splash up long enough to be seen.
        sandbox.script("GET", "/api/v1/settings", delay_ms=2500)
        self.start_app()
        self.app.wait_until("the settings request", lambda: self.requests_to("/api/v1/settings"))
        self.assertFalse(self.app.shows("push button", "Connect"), "no main screen yet")
        self.shot("splash")
        self.see_main_screen(server)
        self.shot("main")

    def test_update_notice(self):
        sandbox = self.start_sandbox()
        server = sandbox.default_server()
        sandbox.set_settings({"current_version": "1.5.10", "current_version_code": "1510",
                              "current_version_url": UPDATE_URL, "type": "optional",
                              "show_update_dialog": True})
        self.start_app()
        self.see("dialog", "An update is available")
        self.see("label", lambda name: "Version: 1510" in name)
        self.shot("update-notice")
        self.app.click(self.see("push button", "Update"))
        self.wait_opened(UPDATE_URL)
        self.see("dialog", "An update is available")
        self.assertFalse(self.app.shows("push button", "Connect"), "the notice stays on the splash")
        self.app.click(self.see("push button", "Continue"))
        self.app.wait_gone("dialog", "An update is available")
        self.see_main_screen(server)
        self.shot("main")

    def test_service_unreachable(self):
        # No sandbox at all: nothing listens on the services' address.
        self.start_app()
        notice = self.see("label", lambda name: name.startswith("Error: "))
        self.assertIn("connection error", notice.name)
        self.shot("error-notice")
        self.assertFalse(self.app.shows("push button", "Connect"), "the splash stays")
        # Nothing follows the notice by itself while the network stays as it is: no main screen,
        # the app goes on running, and "Try again" waits under the logo.
        self.app.wait_gone("label", notice.name)
        self.assertFalse(self.app.shows("push button", "Connect"), "the splash stays")
        self.assertTrue(self.app.running())
        self.see("push button", "Try again")
        self.shot("splash-stays")

    def test_try_again_once_the_service_is_up(self):
        # The app starts before the service: nothing listens on its address yet.
        self.start_app()
        self.see("label", lambda name: name.startswith("Error: "))
        self.see("label", "Could not load the service's settings.")
        retry = self.see("push button", "Try again")
        self.shot("try-again")
        sandbox = self.start_sandbox()
        server = sandbox.default_server()
        self.app.click(retry)
        self.see_main_screen(server)
        self.assertFalse(self.app.shows("push button", "Try again"))
        self.assertEqual(len(self.requests_to("/api/v1/settings")), 1)
        self.shot("main")
