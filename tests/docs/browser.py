"""Headless Chromium driven over its DevTools pipe: opens a page, collects
what the page reports as errors, reads its text and takes a screenshot.

No driver package is needed: Chromium speaks the DevTools protocol as JSON
messages ended by a NUL byte on file descriptors 3 (in) and 4 (out) when
started with --remote-debugging-pipe.
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

BINARIES = ("chromium-headless-shell", "chromium")
LOAD_TIMEOUT = 60.0
# Errors that come late (a script that fails once the page has loaded) show
# within this time after the load event.
SETTLE = 1.0


def find_chromium():
    for name in BINARIES:
        path = shutil.which(name)
        if path:
            return path
    return None


@dataclass
class Visit:
    text: str
    png: bytes
    errors: list = field(default_factory=list)


class Chromium:
    def __init__(self, binary):
        self._profile = tempfile.TemporaryDirectory()
        to_browser, self._send_fd = os.pipe()
        self._receive_fd, from_browser = os.pipe()

        def wire_pipes():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        self._process = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--remote-debugging-pipe", "--window-size=1280,900",
             f"--user-data-dir={self._profile.name}", "about:blank"],
            pass_fds=(3, 4), preexec_fn=wire_pipes,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self._buffer = b""
        self._next_id = 0
        self._events = []

    def close(self):
        try:
            self.call("Browser.close")
        except (OSError, RuntimeError):
            pass
        try:
            self._process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        os.close(self._send_fd)
        os.close(self._receive_fd)
        self._profile.cleanup()

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise RuntimeError("Chromium did not answer in time")
            chunk = os.read(self._receive_fd, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, timeout=LOAD_TIMEOUT, **params):
        self._next_id += 1
        request = {"id": self._next_id, "method": method, "params": params}
        if session:
            request["sessionId"] = session
        os.write(self._send_fd, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            message = self._receive(deadline)
            if message.get("id") == self._next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self._events.append(message)

    def _wait_for(self, method, session, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for event in self._events:
                if event.get("method") == method and event.get("sessionId") == session:
                    return
            self._events.append(self._receive(deadline))

    def visit(self, url):
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(f"{domain}.enable", session)
        self._events.clear()
        self.call("Page.navigate", session, url=url)
        self._wait_for("Page.loadEventFired", session, LOAD_TIMEOUT)
        time.sleep(SETTLE)
        self.call("Runtime.evaluate", session, expression="1")  # gathers queued events
        text = self.call("Runtime.evaluate", session, expression="document.body.innerText",
                         returnByValue=True)["result"]["value"]
        png = base64.b64decode(self.call("Page.captureScreenshot", session, format="png")["data"])
        errors = [describe(event) for event in self._events
                  if event.get("sessionId") == session and is_error(event)]
        self.call("Target.closeTarget", targetId=target)
        return Visit(text=text, png=png, errors=errors)


def is_error(event):
    method, params = event.get("method"), event.get("params", {})
    if method == "Runtime.exceptionThrown":
        return True
    if method == "Runtime.consoleAPICalled":
        return params.get("type") in ("error", "assert")
    if method == "Log.entryAdded":
        return params.get("entry", {}).get("level") == "error"
    return False


def describe(event):
    params = event["params"]
    if event["method"] == "Runtime.exceptionThrown":
        return params["exceptionDetails"].get("exception", {}).get("description", str(params))
    if event["method"] == "Runtime.consoleAPICalled":
        return " ".join(str(arg.get("value", arg.get("description"))) for arg in params["args"])
    entry = params["entry"]
    return f"{entry.get('text')} {entry.get('url', '')}".strip()
