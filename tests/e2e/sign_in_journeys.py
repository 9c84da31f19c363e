# Sign-in and logout from the main screen's user button.
from harness.journey import DEMO_EMAIL, DEMO_PASSWORD, Journey


class SignInJourneys(Journey):
    def test_sign_in_and_out(self):
        sandbox = self.start_sandbox()
        self.start_app()
        self.see("label", "CONNECT")
        self.app.click(self.see("push button", "Sign in"))
        dialog = self.see("dialog", "Sign in")
        self.shot("sign-in")

        sandbox.clear_requests()
        self.sign_in("a@b", DEMO_PASSWORD, dialog)
        self.see("label", "Email too short", within=dialog)
        self.assertEqual(self.requests_to("/api/"), [], "a too-short e-mail never reaches the service")
        self.shot("email-too-short")

        self.sign_in(DEMO_EMAIL, "not-the-password", dialog)
        self.see("label", "Wrong e-mail or password.", within=dialog)
        self.shot("wrong-password")

        sandbox.clear_requests()
        self.sign_in(DEMO_EMAIL, DEMO_PASSWORD, dialog)
        self.app.wait_gone("dialog", "Sign in")
        self.see("push button", "Profile")
        self.assertTrue(self.requests_to("/api/v1/profile"), "the profile is loaded again")
        self.shot("signed-in")

        sandbox.clear_requests()
        self.app.click(self.see("push button", "Profile"))
        self.app.click(self.see(None, "Logout"))
        self.see("push button", "Sign in")
        self.assertFalse(self.app.shows("push button", "Profile"))
        self.assertEqual(self.requests_to("/api/"), [], "logging out asks the service nothing")
        self.shot("signed-out")
