# Connecting through the sandbox's real OpenVPN server, for any journey that needs a tunnel.
import os
import pwd

from harness.app import NameLog

TEST_USER = "velmora-sudo-test"  # made by scripts/setup-test-user
TEST_USER_PASSWORD_FILE = "/etc/velmora-test-user.pw"
# Written by OpenVPN in the run folder that the root-side helper keeps for this account.
TUNNEL_PID_FILE = f"/run/velmora/{os.getuid()}/openvpn.pid"
# The title of the dialog that asks for the sudo password.
SUDO_PROMPT = "Enter sudo password"


def speed(value):
    """A speed as the main screen writes it: the shortest decimal form, one digit after the
    point at least (100 -> 100.0, 12.5 -> 12.5)."""
    return repr(float(value))


def needs_root(journey, *, test_user=False):
    if os.geteuid() != 0:
        journey.skipTest("the sandbox's OpenVPN server needs root (a tun device)")
    if not os.path.exists("/dev/net/tun"):
        journey.skipTest("no /dev/net/tun on this machine")
    if test_user:
        try:
            pwd.getpwnam(TEST_USER)
        except KeyError:
            journey.skipTest("scripts/setup-test-user has not been run")
        if not os.path.exists(TEST_USER_PASSWORD_FILE):
            journey.skipTest("scripts/setup-test-user has not been run")


def tunnel_pid():
    """The pid of the OpenVPN that the app's pid file names, while it runs."""
    try:
        with open(TUNNEL_PID_FILE) as f:
            pid = int(f.read().strip())
        with open(f"/proc/{pid}/comm") as f:
            return pid if f.read().strip() == "openvpn" else None
    except (OSError, ValueError):
        return None


def connect_and_disconnect(journey, server, between=None, on_connected=None):
    """Connect, see every state on the way to CONNECTED with the server's speeds, then
    disconnect.  `between` runs after the click, for journeys that must answer a prompt;
    `on_connected` gets the tunnel's OpenVPN pid while it is up."""
    names = NameLog()
    journey.addCleanup(names.close)
    journey.see("label", "CONNECT")
    journey.app.click(journey.see("push button", "Connect"))
    if between:
        between()
    journey.see("label", "CONNECTED", timeout=60)
    journey.see("label", f"⇩{speed(server['downloadSpeed'])}Mbps")
    journey.see("label", f"⇧{speed(server['uploadSpeed'])}Mbps")
    connecting, connected = names.order("CONNECTING", "CONNECTED")
    journey.assertIsNotNone(connecting, f"CONNECTING was never shown: {names.names}")
    journey.assertLess(connecting, connected)
    journey.shot("connected")
    if on_connected:
        pid = tunnel_pid()
        journey.assertIsNotNone(pid, f"no OpenVPN named by {TUNNEL_PID_FILE}")
        on_connected(pid)

    stop_asked = len(names.names)
    journey.app.click(journey.see("push button", "Connect"))
    journey.see("label", "CONNECT", timeout=60)
    journey.see("label", "⇩0.0Mbps")
    # The disconnect goes over the tunnel's management socket: nothing is run elevated, so
    # nothing asks for a password.
    journey.assertNotIn(SUDO_PROMPT, names.names[stop_asked:], "the disconnect asked again")
    journey.assertFalse(journey.app.shows("dialog", SUDO_PROMPT))
    journey.shot("disconnected")
