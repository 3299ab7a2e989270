#!/usr/bin/python3
"""End to end: the real program in self-test mode.

Runs build/tamsolix --smoke-test DIR under a virtual display, on the session
bus of tests/peers/keyring_session.sh (an unlocked keyring), with a private
dovecot on 127.0.0.1 and the AI stand-in, and checks report.json field by
field and the exit code:

  smoke_bed.py BUILD_DIR [unittest arguments...]
"""

import json
import os
import platform
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
from dovecot_peer import Dovecot  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
PROGRAM = os.path.join(BUILD, "tamsolix")
AI_PEER = os.path.join(BUILD, "ai_peer")
VIRTUAL_DISPLAY = os.path.join(HERE, "..", "support", "on_virtual_display.sh")
SERVICE = "com.ostrelvane.tamsolix"
SMOKE_SERVICE = SERVICE + ".smoke-test"

MESSAGES = [
    "From: Customer <customer@example.com>\r\nTo: smoke@example.com\r\n"
    "Subject: Question about my order\r\nMessage-ID: <q1@example.com>\r\n\r\n"
    "Hello, when will my order ship?\r\n",
    "From: Newsletter <news@example.org>\r\nTo: smoke@example.com\r\n"
    "Subject: Weekly news\r\nMessage-ID: <n1@example.org>\r\n\r\nNews of the week.\r\n",
]


def run_self_test(folder, timeout=240):
    """Runs the program in self-test mode on a display of its own; the exit code."""
    home = os.path.join(os.path.dirname(folder), "home")
    env = dict(os.environ, NO_AT_BRIDGE="1",
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    proc = subprocess.run(
        [VIRTUAL_DISPLAY, "99", PROGRAM, "--smoke-test", folder],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return proc.returncode, proc.stdout.decode(errors="replace")[-4000:]


def read_report(folder):
    with open(os.path.join(folder, "report.json"), "rb") as f:
        raw = f.read()
    return raw, json.loads(raw)


def secret_tool(*args, stdin=None):
    return subprocess.run(["secret-tool", *args], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()


def smoke_service_entries():
    """Every entry of the self-test's keychain service, as secret-tool lists it."""
    proc = subprocess.run(["secret-tool", "search", "--all", "service", SMOKE_SERVICE],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return proc.stdout.decode(errors="replace")


class AiPeer:
    def __enter__(self):
        self.proc = subprocess.Popen([AI_PEER, "--text", "ready"], stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())
        self.base_url = f"http://127.0.0.1:{self.port}/v1"
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class SmokeBed(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="tamsolix-smoke.")
        self.folder = os.path.join(self.top, "smoke")
        os.makedirs(self.folder)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def write_config(self, **config):
        with open(os.path.join(self.folder, "config.json"), "w") as f:
            json.dump(config, f)

    def connections(self):
        db = sqlite3.connect(os.path.join(self.folder, "data", "tamsolix.db"))
        try:
            return db.execute("SELECT kind, name FROM connections ORDER BY id").fetchall()
        finally:
            db.close()

    def check_common(self, report):
        """What every case shares: the checks that pass on this machine."""
        self.assertEqual(list(report), [
            "version", "os", "arch", "schemaVersion", "startupError", "keychain",
            "keychainMessage", "jobs", "tray", "ui", "dryRun", "failures", "ok"])
        self.assertEqual(report["version"], "0.1.0")
        self.assertEqual(report["os"], "linux")
        self.assertEqual(report["arch"], platform.machine())
        self.assertEqual(report["schemaVersion"], 6)
        self.assertIsNone(report["startupError"])
        self.assertIs(report["keychain"], True)
        self.assertIsNone(report["keychainMessage"])
        self.assertEqual(report["jobs"], ["ai-check", "inbox-triage", "invoice-chasing"])
        self.assertIs(report["tray"], True)
        self.assertIs(report["ui"], True)
        self.assertEqual(
            secret_tool("lookup", "service", SMOKE_SERVICE, "account", "mcp-access-key"), "")

    def test_without_config(self):
        secret_tool("clear", "service", SMOKE_SERVICE)
        code, output = run_self_test(self.folder)
        raw, report = read_report(self.folder)
        self.assertTrue(raw.startswith(b'{\n  "version": "0.1.0",\n'), raw[:40])
        self.assertFalse(raw.endswith(b"\n"))
        self.check_common(report)
        self.assertIsNone(report["dryRun"])
        self.assertEqual(report["failures"], [])
        self.assertIs(report["ok"], True)
        self.assertEqual(code, 0, output)
        # The process has ended, its exit included: nothing of it stays in
        # the keychain (the connection file written at the exit made a key).
        self.assertEqual(smoke_service_entries(), "")

    def test_with_config_keeps_the_owners_secrets(self):
        # The owner's own entry under the normal service, named as the
        # self-test's first connection would be.
        secret_tool("store", "--label=owner", "service", SERVICE, "account", "connection-1",
                    stdin=b"owner-password")
        try:
            # The self-test signs in with the address as its user name.
            with Dovecot({"smoke@example.com": "smokepw"},
                         {"smoke@example.com": MESSAGES}) as imap, AiPeer() as ai:
                self.write_config(email="smoke@example.com", password="smokepw",
                                  imap_port=imap.port, smtp_port=2525,
                                  ai_base_url=ai.base_url)
                code, output = run_self_test(self.folder)
            _, report = read_report(self.folder)
            self.check_common(report)
            self.assertEqual(report["failures"], [])
            self.assertIs(report["ok"], True)
            self.assertEqual(code, 0, output)
            # The AI stand-in answers "ready" to the sort, which is no array:
            # both messages are shown to the owner and nothing is drafted.
            self.assertEqual(report["dryRun"], {
                "status": "ok",
                "summary": "2 new: 2 need you, 0 worth knowing, 0 handled.",
                "error": None,
                "drafts": 0})
            # The dry run's mailbox is removed again, with its keychain entry.
            self.assertEqual(self.connections(), [("ai", "Smoke test AI")])
            self.assertEqual(
                secret_tool("lookup", "service", SERVICE, "account", "connection-1"),
                "owner-password")
            self.assertEqual(
                secret_tool("lookup", "service", SERVICE + ".smoke-test", "account",
                            "connection-2"), "")
        finally:
            secret_tool("clear", "service", SERVICE, "account", "connection-1")
            secret_tool("clear", "service", SERVICE + ".smoke-test", "account", "connection-2")

    def test_config_without_imap_port(self):
        self.write_config(email="smoke@example.com", password="smokepw", smtp_port=2525,
                          ai_base_url="http://127.0.0.1:9/v1")
        code, output = run_self_test(self.folder)
        _, report = read_report(self.folder)
        self.check_common(report)
        self.assertEqual(report["failures"], ["dry run: missing field `imap_port`"])
        self.assertIs(report["ok"], False)
        self.assertEqual(self.connections(), [])
        self.assertEqual(code, 1, output)

    def test_report_that_cannot_be_written(self):
        # A directory in its place; file permissions would not stop root.
        os.makedirs(os.path.join(self.folder, "report.json"))
        code, output = run_self_test(self.folder)
        self.assertEqual(code, 2, output)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
