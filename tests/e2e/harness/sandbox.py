# The velmora-sandbox process of one journey: started on the address the bundle was built for,
# scripted and inspected through its control routes, stopped by its pid.
import json
import os
import selectors
import signal
import ssl
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request


class SandboxError(RuntimeError):
    pass


class Sandbox:
    def __init__(self, program, host, state_dir, log_path, openvpn=False):
        self.program = program
        self.host = host  # "127.0.0.1:PORT": the address compiled into the bundle
        self.state_dir = state_dir
        self.log_path = log_path
        self.openvpn = openvpn
        self.process = None
        self.info = {}
        self._control_key = None
        self._tls = None

    @classmethod
    def attach(cls, host, ca_file):
        """A sandbox that someone else started: its public routes only."""
        sandbox = cls(None, host, os.path.dirname(ca_file), None)
        sandbox.info["CA"] = ca_file
        sandbox._tls = ssl.create_default_context(cafile=ca_file)
        return sandbox

    # -- life cycle -------------------------------------------------------------------------

    def start(self, timeout=60):
        port = self.host.rsplit(":", 1)[1]
        args = [self.program, "--port", port, "--state-dir", self.state_dir,
                "--openvpn" if self.openvpn else "--no-openvpn"]
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self._log)
        lines = self._read_until_ready(timeout)
        for line in lines:
            key, _, value = line.partition(" ")
            self.info[key] = value
        if self.info.get("PORT") != port:
            raise SandboxError(f"sandbox took port {self.info.get('PORT')}, not {port}")
        with open(self.info["CONTROL-KEY-FILE"]) as f:
            self._control_key = f.read().strip()
        self._tls = ssl.create_default_context(cafile=self.info["CA"])
        return self

    def _read_until_ready(self, timeout):
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + timeout
        buffer = b""
        while b"READY\n" not in buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                self.stop()
                raise SandboxError(f"sandbox not READY within {timeout} s; see {self.log_path}")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                self.process.wait()
                raise SandboxError(
                    f"sandbox ended with {self.process.returncode} before READY "
                    f"(is {self.host} taken by another sandbox?); see {self.log_path}:\n"
                    + open(self.log_path, errors="replace").read()[-2000:])
            buffer += chunk
        selector.close()
        return buffer.decode().splitlines()[:-1]

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._log.close()

    @property
    def base_url(self):
        return f"https://{self.host}"

    @property
    def openvpn_running(self):
        return self.info.get("OPENVPN", "off").startswith("127.0.0.1")

    # -- HTTP -------------------------------------------------------------------------------

    def call(self, method, path, body=None, control=True):
        """One request; answers (status, decoded JSON or text).  Control calls carry the key."""
        data = None
        headers = {}
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        if control:
            headers["X-Sandbox-Key"] = self._control_key
            path = "/__control" + path
        request = urllib.request.Request(self.base_url + path, data=data, method=method,
                                         headers=headers)
        try:
            with urllib.request.urlopen(request, context=self._tls, timeout=30) as answer:
                status, raw = answer.status, answer.read()
        except urllib.error.HTTPError as e:
            status, raw = e.code, e.read()
        text = raw.decode(errors="replace")
        try:
            return status, json.loads(text)
        except ValueError:
            return status, text

    def control(self, method, path, body=None):
        status, answer = self.call(method, path, body)
        if status != 200:
            raise SandboxError(f"control {method} {path}: {status} {answer}")
        return answer

    # -- what the journeys use --------------------------------------------------------------

    def script(self, method, path, status=None, body=None, times=1, delay_ms=None,
               content_type=None, query=None):
        """The next `times` requests to method+path (with these query fields, when given) get
        this answer."""
        call = {"method": method, "path": path, "times": times}
        if query is not None:
            call["query"] = query
        if status is not None:
            call["status"] = status
        if body is not None:
            call["body"] = body
        if content_type is not None:
            call["contentType"] = content_type
        if delay_ms is not None:
            call["delayMs"] = delay_ms
        self.control("POST", "/script", call)

    def openvpn_pid(self):
        """The pid of the sandbox's OpenVPN server; None while it does not run."""
        info = self.control("GET", "/openvpn")
        return info.get("pid") if info.get("running") else None

    def expire_tokens(self):
        """Every token issued so far is expired now (a refresh may still exchange it)."""
        self.control("POST", "/tokens/expire")

    def set_settings(self, settings):
        self.control("POST", "/settings", settings)

    def requests(self):
        """The request record in arrival order (method, path, query, headers, body, time)."""
        return self.control("GET", "/requests")["requests"]

    def clear_requests(self):
        self.control("POST", "/requests/clear")

    def servers(self):
        return self.control("GET", "/servers")["servers"]

    def first_page(self):
        status, page = self.call("POST", "/api/v1/servers?page=1&search=", control=False)
        if status != 200:
            raise SandboxError(f"first page: {status} {page}")
        return page

    def default_server(self):
        """The server the app connects to while no current server is stored: the first one of
        the first page that is neither sign-in-only nor premium."""
        for server in self.first_page()["servers"]:
            if not server.get("onlyAuth") and server.get("type") != "PREMIUM":
                return server
        raise SandboxError("the first page has no free server")

    def config_path(self, server):
        """The path that a script for the server's configuration download names."""
        return urllib.parse.urlsplit(server["vpnConfigUrl"]).path
