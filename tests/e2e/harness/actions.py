# What a person does with the app more than once across journeys (and the probes).
import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, Gdk  # noqa: E402

# The sandbox's seeded demo account (test values of a test tool, not secrets).
DEMO_EMAIL = "user@velmora.test"
DEMO_PASSWORD = "secret-pass-1"


def sign_in(app, email=DEMO_EMAIL, password=DEMO_PASSWORD, dialog=None):
    """Types into the sign-in dialog (opened from the user button unless given) and presses its
    button; answers the dialog."""
    if dialog is None:
        app.click(app.find("push button", "Sign in"))
        dialog = app.find("dialog", "Sign in")
    # The dialog puts the saved e-mail address (or nothing) into its field just after it opens.
    app.type_and_keep(app.find("text", "Email", within=dialog), email)
    app.type_into(app.find("password text", "Password", within=dialog), password)
    app.click(app.find("push button", "Sign in", within=dialog))
    return dialog


def sign_in_as_demo(app):
    """Signed in with the demo account: the download of a configuration needs an account."""
    sign_in(app)
    app.wait_gone("dialog", "Sign in")
    app.find("push button", "Profile")


def press_key(name):
    """A real key press (through XTest) to whatever has the keyboard focus."""
    Atspi.generate_keyboard_event(Gdk.keyval_from_name(name), None, Atspi.KeySynthType.SYM)


def activate_row(app, row):
    """A list row (which offers no action to the accessibility bus) chosen as a keyboard user
    does: focused, then Return."""
    row.queryComponent().grabFocus()
    app.wait_until("the row has the focus",
                   lambda: row.getState().contains(pyatspi.STATE_FOCUSED))
    press_key("Return")
